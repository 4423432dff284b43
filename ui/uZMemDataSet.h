// The memory table: a data set whose records live only in process memory. It is filled by
// appending records, presents them sorted by named index definitions, filters them with the
// record-filter event and finds records by key values, through an index's binary search when
// one fits the keys.
#pragma once

#include <QObject>
#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/base/dataset.h"
#include "ui/uZVclUtils.h"

namespace zemlo {

// A record store error.
class EMemTableError : public Exception {
  ZEMLO_CLASS(EMemTableError, Exception)
 public:
  using Exception::Exception;
};

enum TZIndexOption { ixDescending, ixInCaseSensitive };
using TZIndexOptions = std::bitset<2>;
TZIndexOptions IndexOptions(std::initializer_list<TZIndexOption> options);

class TZCustomMemTable;
class TZMemTableRecords;

// The header that starts every record and every record buffer; the data area follows it.
struct TZRecordHeader {
  std::int32_t UniqueId;
  // Equal to UniqueId once the record is stored.
  std::int32_t Bookmark;
  std::int32_t BookmarkFlag;
  // A stored record's place in the record list, kept by the store (in the header's padding).
  std::int32_t ListPosition;
  std::uint8_t* Data;
};

// An index's record positions in order, held in blocks of bounded size: an insertion or
// removal moves the entries of one block and renumbers the blocks' starting ranks, where one
// array would move half the positions of a million-record table. The k-th entry is found
// through the starting ranks, and a search passes over the blocks by their first entries,
// kept side by side, before it reads the one block that holds its answer.
class TZIndexOrder {
 public:
  // A block holds at most a page of positions and has room for them all from the start, so
  // that an insertion never reallocates it; a full one splits in two, and one that falls to a
  // quarter joins a neighbour, so that blocks stay few and each is short. A build leaves a few
  // entries free in each block: the first insertions after it split none.
  static constexpr std::size_t kBlockMax = 1024;
  static constexpr std::size_t kBlockFill = kBlockMax - kBlockMax / 32;
  static constexpr std::size_t kBlockMin = kBlockMax / 4;

  std::size_t Count() const noexcept { return FCount; }
  // The position at that rank (0 ... Count − 1).
  std::uint32_t At(std::size_t rank) const noexcept {
    const std::size_t block = BlockOf(rank);
    return FBlocks[block][rank - FStarts[block]];
  }
  // Puts `position` at that rank (0 ... Count); the entries from it on move one rank up.
  void Insert(std::size_t rank, std::uint32_t position);
  void Erase(std::size_t rank);
  // Takes the entry at rank `from` out and puts it back so that it ends at rank `to`.
  void Move(std::size_t from, std::size_t to);
  // Adds a position after the last, filling blocks as a build does.
  void Append(std::uint32_t position);
  // Adds `delta` to every position from `from` on, as records behind an insertion or a
  // deletion in the record list move.
  void Shift(std::uint32_t from, int delta) noexcept;
  void Clear() noexcept;
  std::vector<std::uint32_t> ToVector() const;
  std::size_t BlockCount() const noexcept { return FBlocks.size(); }

  // The first rank whose position is not `below`, for a `below` true of a leading run of the
  // order. `touch(position)` hears of the positions the step after the current one may
  // compare, both of them, so that it can start loading their records while the current one
  // loads: each step of a search over a large table waits on memory. The block searched is
  // remembered: the rank found is usually read next.
  template <typename Below, typename Touch>
  std::size_t PartitionPoint(Below below, Touch touch) const {
    if (FBlocks.empty()) return 0;
    const std::size_t block = Search(FFirsts.data() + 1, FFirsts.size() - 1, below, touch);
    FLastBlock = block;
    const std::vector<std::uint32_t>& entries = FBlocks[block];
    return FStarts[block] + Search(entries.data(), entries.size(), below, touch);
  }

 private:
  // The partition point of `count` positions from `first`.
  template <typename Below, typename Touch>
  static std::size_t Search(const std::uint32_t* first, std::size_t count, Below below,
                            Touch touch) {
    const std::uint32_t* const begin = first;
    while (count > 0) {
      const std::size_t half = count / 2, after = count - half - 1;
      if (half > 0) touch(first[half / 2]);
      if (after > 0) touch(first[half + 1 + after / 2]);
      if (below(first[half])) {
        first += half + 1;
        count = after;
      } else {
        count = half;
      }
    }
    return static_cast<std::size_t>(first - begin);
  }
  bool Holds(std::size_t block, std::size_t rank) const noexcept;
  std::size_t BlockOf(std::size_t rank) const noexcept;
  void RemoveBlock(std::size_t block) noexcept;
  void MoveStarts(std::size_t after, int delta) noexcept;
  void Split(std::size_t block);
  void Merge(std::size_t block);

  std::vector<std::vector<std::uint32_t>> FBlocks;
  // Each block's first rank and first position.
  std::vector<std::uint32_t> FStarts;
  std::vector<std::uint32_t> FFirsts;
  std::size_t FCount = 0;
  // The block the last rank was found in: walks through the order stay in one block for many
  // ranks.
  mutable std::size_t FLastBlock = 0;
};

// One index definition: the fields it sorts by and, once built, the sorted record positions.
class TZIndexDef {
 public:
  TZIndexDef(std::string name, std::string fields, TZIndexOptions options)
      : FName(std::move(name)), FFields(std::move(fields)), FOptions(options) {}

  const std::string& Name() const noexcept { return FName; }
  const std::string& Fields() const noexcept { return FFields; }
  // Changing the fields or options drops the built order.
  void SetFields(std::string fields);
  TZIndexOptions Options() const noexcept { return FOptions; }
  void SetOptions(TZIndexOptions options);
  // Whether the sorted positions are built.
  bool Active() const noexcept { return FBuilt; }
  // The positions in the underlying list (the filtered list when filtering, else all records)
  // in ascending order of the index's fields; descending indexes read them from the end.
  const TZIndexOrder& Order() const noexcept { return FOrder; }
  // How many times the order was sorted from the records; changes the store keeps the order
  // through leave it as it is.
  int BuildCount() const noexcept { return FBuildCount; }
  void Reset() noexcept;

 private:
  friend class TZMemTableRecords;
  std::string FName;
  std::string FFields;
  TZIndexOptions FOptions;
  TZIndexOrder FOrder;
  // The fields the positions are sorted by, resolved when built.
  std::vector<TField*> FFieldList;
  bool FBuilt = false;
  int FBuildCount = 0;
};

// The table's index definitions; knows the current one.
class TZIndexDefs {
 public:
  explicit TZIndexDefs(TZCustomMemTable& table) : FTable(table) {}

  TZIndexDef& Add(std::string name, std::string fields, TZIndexOptions options = {});
  void Clear();
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TZIndexDef& operator[](int index) { return *FItems.at(index); }
  // The definition of that name (case-insensitive), or null.
  TZIndexDef* Find(std::string_view name) const noexcept;
  TZIndexDef* Current() const noexcept { return FCurrent; }
  // Makes `index` (or none) current, building it at once when the table is open.
  void SetCurrent(TZIndexDef* index);
  // Drops every index's sorted positions.
  void ResetAll() noexcept;

 private:
  TZCustomMemTable& FTable;
  std::vector<std::unique_ptr<TZIndexDef>> FItems;
  TZIndexDef* FCurrent = nullptr;
};

// Where a field's slot lies in a record's data area.
struct TZFieldSlot {
  std::string Name;
  int Offset;
};

// The record store: records from a pool of fixed-size slots, the record list in insertion
// order, the filtered list, the layout and the index builds.
class TZMemTableRecords {
 public:
  explicit TZMemTableRecords(TZCustomMemTable& table);
  ~TZMemTableRecords();
  TZMemTableRecords(const TZMemTableRecords&) = delete;
  TZMemTableRecords& operator=(const TZMemTableRecords&) = delete;

  // Builds the layout from the table's fields: raises "Field type %s not supported".
  void BuildLayout();
  // Frees every record and forgets the layout.
  void Clear();
  int DataSize() const noexcept { return FDataSize; }
  int RecordSize() const noexcept { return FDataSize + static_cast<int>(sizeof(TZRecordHeader)); }
  // The layout, sorted by upper-cased field name.
  const std::vector<TZFieldSlot>& Layout() const noexcept { return FLayout; }
  // The data-area offset of the field's slot (null flag first, value after it); -1 when none.
  int SlotOffset(const TField& field) const noexcept;
  // Marks the calculated fields' slots of a data area empty.
  void ClearCalcSlots(std::uint8_t* data) const noexcept;

  // All records in insertion order.
  int Count() const noexcept { return static_cast<int>(FRecords.size()); }
  TZRecordHeader* Record(int position) const { return FRecords[position]; }
  // Stores a copy of `buffer` at `position` (clamped to 0 … count) with the next unique
  // identifier; returns the stored record. `indexSlot` receives the record's slot in the
  // current index when the store keeps that index through the change, else -1.
  TZRecordHeader* Insert(int position, const TZRecordHeader& buffer, int& indexSlot);
  // Copies the buffer's data area into the stored record. `indexSlot`, where known, is the
  // record's slot in the current index; -1 has it searched. Returns the record's slot in the
  // current index afterwards when the store keeps that index through the change, else -1.
  int Replace(TZRecordHeader& record, const TZRecordHeader& buffer, int indexSlot = -1);
  // Frees the record; its list position and index slot, where known, save their searches.
  void Delete(TZRecordHeader* record, int listPosition = -1, int indexSlot = -1);
  // The record's position in the record list, or -1 when it is not there.
  int ListPositionOf(const TZRecordHeader& record);
  // The stored record with that identifier, or null.
  TZRecordHeader* FindById(std::int32_t uniqueId) const;
  // The record's position in the underlying list, or -1 when it is not there.
  int UnderlyingPosition(const TZRecordHeader& record);
  // Where a built index holds the record at that underlying position, or -1.
  int IndexSlot(const TZIndexDef& index, const TZRecordHeader& record,
                std::uint32_t position) const;

  bool FilterOn() const noexcept { return FFilterOn; }
  void SetFilterOn(bool value) noexcept { FFilterOn = value; }
  void MarkFilterDirty() noexcept { FFilterDirty = true; }
  // The records the current order ranges over: the filtered list when filtering, else all.
  const std::vector<TZRecordHeader*>& Underlying();

  // The next identifier to hand out; for tests, so that they can reach the end of the range.
  std::int32_t NextUniqueId() const noexcept { return FNextUniqueId; }
  void SetNextUniqueId(std::int32_t value) noexcept { FNextUniqueId = value; }

  // Sorts the index over the underlying list; raises "Field name missing" for an index
  // without fields.
  void BuildIndex(TZIndexDef& index);
  // Compares two records by the index's fields: negative, zero or positive.
  int CompareRecords(const TZRecordHeader& a, const TZRecordHeader& b,
                     const std::vector<TField*>& fields, bool ignoreCase) const;

 private:
  struct SlotPool;
  struct CalcSlot {
    int Offset;
    int Size;
  };
  // Resets every index but `kept` and marks the filtered list dirty.
  void ChangedRecords(const TZIndexDef* kept = nullptr) noexcept;
  void RebuildFilteredList();
  TZRecordHeader* NewRecord(const TZRecordHeader& buffer);
  // Writes the list positions into the records not numbered since the last insertion or
  // deletion before them.
  void Renumber() noexcept;
  bool IsAt(const TZRecordHeader& record, int position) const noexcept;
  // The record's slot in the kept index (from `slot` when that holds it), or -1; sets
  // `position`, which may come in right, to the record's list position.
  int KeptSlot(const TZIndexDef* kept, const TZRecordHeader& record, int slot, int& position);
  // The current index when the store keeps it in order through a change (a built index over
  // the whole record list); the other indexes are reset, as are all while filtering.
  TZIndexDef* KeptIndex() noexcept;
  // Orders two records as the index does; equal keys by their underlying positions.
  int IndexOrder(const TZIndexDef& index, const TZRecordHeader& a, std::uint32_t aPosition,
                 const TZRecordHeader& b, std::uint32_t bPosition) const;
  // The slot of the index's positions where the record at `position` belongs, the slot
  // `skip` left out.
  int IndexPlace(const TZIndexDef& index, const TZRecordHeader& record, std::uint32_t position,
                 int skip) const;
  // Hands `use` the way from a position of the underlying list to its record.
  template <typename Use>
  int WithRecordAt(Use use) const;

  TZCustomMemTable& FTable;
  std::unique_ptr<SlotPool> FPool;
  std::vector<TZRecordHeader*> FRecords;
  std::vector<TZRecordHeader*> FFiltered;
  // The records by identifier, once an insertion has taken the record list out of identifier
  // order; until then the record list itself is searched.
  std::vector<TZRecordHeader*> FById;
  bool FListInIdOrder = true;
  // Whether every record sits in the pool's slot of its list position: true while records have
  // only been appended, so that a position's record is found without reading the record list.
  bool FListInSlotOrder = true;
  // The records before this list position carry their right list positions.
  int FNumbered = 0;
  std::int32_t FNextUniqueId = 1;
  std::vector<TZFieldSlot> FLayout;
  // Slot offsets by field index, for the field objects' reads and writes.
  std::vector<int> FOffsetByField;
  std::vector<CalcSlot> FCalcSlots;
  int FDataSize = 0;
  bool FFilterOn = false;
  bool FFilterDirty = true;
};

class TZCustomMemoryTable : public TDataSet {
 public:
  bool ReadOnly() const noexcept { return FReadOnly; }
  // Turning it on cancels a pending change.
  void SetReadOnly(bool value);
  // Adds a "LINENUMBER" integer field that reads the record number; off by default.
  bool LineNumberField() const noexcept { return FLineNumberField; }
  void SetLineNumberField(bool value) noexcept { FLineNumberField = value; }
  // Filter texts and options are not supported: raise "not supported".
  void SetFilter(std::string text) override;
  void SetFilterOptions(TFilterOptions options) override;

 protected:
  bool GetCanModify() override { return !FReadOnly; }
  void InternalInitFieldDefs() override;
  void RemoveLineNumberField();

 private:
  bool FReadOnly = false;
  bool FLineNumberField = false;
};

class TZCustomMemTable : public TZCustomMemoryTable {
 public:
  TZCustomMemTable();
  ~TZCustomMemTable() override;

  TZIndexDefs& IndexDefs() noexcept { return FIndexDefs; }
  TZMemTableRecords& Records() noexcept { return *FRecords; }
  // The current index's name; empty when there is none.
  std::string IndexName() const;
  void SetIndexName(std::string_view name);

  void SetFiltered(bool value) override;
  bool Locate(std::string_view keyFields, const TKeyValues& keyValues,
              TLocateOptions options) override;
  TKeyValues Lookup(std::string_view keyFields, const TKeyValues& keyValues,
                    std::string_view resultFields) override;
  bool GetFieldData(const TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool BookmarkValid(const TBookmark& bookmark) override;

  // The record at a position of the current order (0 … RecordCount − 1).
  TZRecordHeader* RecordInOrder(int position);
  // The position of the record in the current order, or -1.
  int PositionInOrder(const TZRecordHeader* record);
  // The cursor: the current record's position in the current order; -1 before the first.
  int Cursor() const noexcept { return FCursor; }

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FOpen; }
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  int GetRecordSize() const override;
  int GetRecordCount() override;
  void InternalFirst() override { FCursor = -1; }
  void InternalLast() override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  int GetRecNo() override;
  void DoSetRecNo(int value) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;

 private:
  friend class TZMemTableRecords;
  friend class TZIndexDefs;
  friend class TLocateObject;
  void CopyRecord(const TZRecordHeader& from, TRecordBuffer to);
  // `indexSlot` is the record's slot in the kept current index, -1 when not kept.
  void MoveToStoredRecord(const TZRecordHeader* record, int listPosition, int indexSlot);
  // The record list position of the record at a position of the current order; the end of
  // the list when the position is outside the order.
  int ListPosition(int orderPosition);
  // The position in the current order of the record with that identifier, or -1.
  int PositionOfId(std::int32_t uniqueId);
  // The current index's slot of the record at that position of the order; -1 when the store
  // does not keep the index through changes. Slots and order positions map onto each other
  // the same way both ways, so this also gives a slot's position in the order.
  int IndexSlotAt(int orderPosition);
  // Runs the record-filter event for one stored record.
  bool FilterAccepts(TZRecordHeader& record);

  TZIndexDefs FIndexDefs;
  std::unique_ptr<TZMemTableRecords> FRecords;
  int FCursor = -1;
  bool FOpen = false;
  TField* FLineNumber = nullptr;
};

// The table with its properties published; a component of its owner, which frees it.
class TZMemTable : public QObject, public TZCustomMemTable {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName)
 public:
  explicit TZMemTable(QObject* owner = nullptr) : QObject(owner) {}
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
};

// One locate or lookup run: the resolved key fields, the key converted to their types, and
// the search through an index or by scan.
class TLocateObject {
 public:
  TLocateObject(TZCustomMemTable& table, std::string_view keyFields, const TKeyValues& keyValues,
                TLocateOptions options);
  ~TLocateObject();
  // The position of the first matching record in the current order, or -1.
  int Execute();

 private:
  struct Key;
  Key MakeKey(const TField& field, const TFieldValue& value) const;
  int BinarySearch(TZIndexDef& index);
  int Scan();
  template <typename Use>
  int WithComparison(Use use) const;
  TZIndexDef* FittingIndex() const;
  int CompareRecord(const TZRecordHeader& record) const;
  int CompareText(const std::uint8_t* value, const Key& key) const;

  TZCustomMemTable& FTable;
  std::vector<TField*> FFields;
  std::vector<Key> FKeys;
  TLocateOptions FOptions;
};

}  // namespace zemlo
