// The data-set layer of the class library: field definitions and field objects, the record
// buffers a cursor keeps for the controls that show it, the edit states, and the data sources
// and data links through which controls follow a data set. A descendant supplies the record
// store by overriding the protected Internal* operations.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/datetime.h"
#include "platform/sysutils.h"

namespace zemlo {

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter };

enum TFieldType {
  ftUnknown,
  ftString,
  ftFixedChar,
  ftSmallint,
  ftWord,
  ftBoolean,
  ftInteger,
  ftAutoInc,
  ftLargeint,
  ftFloat,
  ftCurrency,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftMemo,
  ftBlob,
};

// The type's name as messages show it: "String", "Integer", "Memo".
std::string FieldTypeName(TFieldType type);

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction { daFail, daAbort, daRetry };

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = std::bitset<2>;
TLocateOptions LocateOptions(std::initializer_list<TLocateOption> options);

enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = std::bitset<2>;

// A value for keys and AsVariant: null, a boolean, a whole number, a real number or a text.
using TFieldValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;
// Several values, one per key field of a Locate or Lookup on more than one field.
using TFieldValues = std::vector<TFieldValue>;
// What Locate and Lookup take as key values: one value, or an array of them.
using TKeyValues = std::variant<TFieldValue, TFieldValues>;

// One record buffer: a block of the descendant's record size.
using TRecordBuffer = std::uint8_t*;
// A record's bookmark, as the descendant's bookmark data bytes; empty when there is none.
using TBookmark = std::vector<std::uint8_t>;

// Errors of data sets and their fields.
class EDatabaseError : public Exception {
  ZEMLO_CLASS(EDatabaseError, Exception)
 public:
  using Exception::Exception;
};

// The silent exception: ends an operation without a message (an event's daAbort).
class EAbort : public Exception {
  ZEMLO_CLASS(EAbort, Exception)
 public:
  EAbort() : Exception("Operation aborted") {}
};

class TDataSet;
class TDataSource;
class TDataLink;
class TField;

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType type, int size, bool required)
      : Name(std::move(name)), DataType(type), Size(size), Required(required) {}

  std::string Name;
  TFieldType DataType;
  int Size;
  bool Required;
};

class TFieldDefs {
 public:
  TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
  void Clear() { FItems.clear(); }
  // Removes the definition of that name (case-insensitive); nothing when there is none.
  void Remove(std::string_view name);
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TFieldDef& operator[](int index) { return FItems.at(index); }
  const TFieldDef& operator[](int index) const { return FItems.at(index); }
  int IndexOf(std::string_view name) const noexcept;
  const TFieldDef* Find(std::string_view name) const noexcept;

 private:
  std::vector<TFieldDef> FItems;
};

// A field of the current record. Reading goes through the data set's GetFieldData into a small
// buffer and writing through SetFieldData, so the descendant's store decides the layout.
class TField {
 public:
  TField(TDataSet& dataSet, std::string fieldName, TFieldType type, int size = 0,
         TFieldKind kind = fkData);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const noexcept { return FFieldName; }
  TFieldType DataType() const noexcept { return FDataType; }
  int Size() const noexcept { return FSize; }
  TFieldKind FieldKind() const noexcept { return FFieldKind; }
  bool Calculated() const noexcept { return FFieldKind == fkCalculated; }
  // The position in the data set's field list.
  int Index() const noexcept { return FIndex; }
  TDataSet* DataSet() const noexcept { return FDataSet; }
  bool Required = false;
  // A field made by the data set from its definitions at open, destroyed at close.
  bool IsDefault() const noexcept { return FDefault; }
  // The bytes the field's value takes in a record: Size + 1 for texts (with the terminating
  // zero), Size for bytes, the number's width otherwise; 0 for types without a fixed width.
  int DataSize() const noexcept;

  bool IsNull() const;
  void Clear();

  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t value);
  std::int64_t AsLargeInt() const;
  void SetAsLargeInt(std::int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double value) { SetAsFloat(value); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  std::string AsString() const;
  void SetAsString(std::string_view value);
  TFieldValue AsVariant() const;
  void SetAsVariant(const TFieldValue& value);
  // The value as a control shows it; empty for null.
  std::string DisplayText() const { return AsString(); }

  // Reads the raw value bytes (DataSize of them) into `buffer`; false for null.
  bool GetData(void* buffer) const;
  // Writes the raw value bytes; null `buffer` makes the value null.
  void SetData(const void* buffer);

 private:
  friend class TDataSet;
  void CheckType(bool fits, const char* wanted) const;
  std::uint8_t* Scratch() const;
  void CheckCanWrite() const;

  TDataSet* FDataSet;
  std::string FFieldName;
  TFieldType FDataType;
  int FSize;
  TFieldKind FFieldKind;
  int FIndex = -1;
  bool FDefault = false;
  // Room for one value; texts and bytes longer than the number buffer use FText.
  mutable std::uint64_t FNumber = 0;
  mutable std::vector<std::uint8_t> FText;
};

// The data set's field objects, in field order. The data set owns them.
class TFields {
 public:
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TField* operator[](int index) const { return FItems.at(index).get(); }
  TField* Find(std::string_view name) const noexcept;
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  friend class TDataSet;
  std::vector<std::unique_ptr<TField>> FItems;
  // Upper-cased name → field, built when the data set binds its fields at open; looked up
  // linearly before that.
  std::unordered_map<std::string, TField*> FByName;
};

enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
};

class TDataSet {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TDataSetErrorEvent =
      std::function<void(const EDatabaseError& error, TDataSet&, TDataAction& action)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // Opening and closing.
  bool Active() const noexcept { return FState != dsInactive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const noexcept { return FState; }
  void CheckActive() const;
  void CheckBrowseMode();

  // Fields.
  TFieldDefs& FieldDefs() noexcept { return FFieldDefs; }
  TFields& Fields() noexcept { return FFields; }
  int FieldCount() const noexcept { return FFields.Count(); }
  // Adds a persistent field object (a calculated one, or a data field chosen before open).
  TField& AddField(std::string name, TFieldType type, int size = 0, TFieldKind kind = fkData);
  TField* FindField(std::string_view name) const noexcept { return FFields.Find(name); }
  // Raises EDatabaseError "Field 'X' not found". Field objects made from the field definitions
  // at open (IsDefault) are destroyed at close: look them up again after reopening.
  TField* FieldByName(std::string_view name) const;
  // The fields named in a ";"-separated list; raises for an unknown name.
  std::vector<TField*> GetFieldList(std::string_view fieldNames) const;
  bool AutoCalcFields = true;

  // Moving.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Eof() const noexcept { return FEOF; }
  bool Bof() const noexcept { return FBOF; }
  bool IsEmpty() const noexcept { return FActiveRecord >= FRecordCount; }
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int value) { DoSetRecNo(value); }
  int RecordCount() { return GetRecordCount(); }
  void Refresh();
  // Fills the buffers again around the cursor's record.
  void Resync() { DoResync(false, false); }

  // Bookmarks.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // Changing.
  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  void AppendRecord(const TFieldValues& values);
  bool CanModify() { return GetCanModify(); }
  bool Modified() const noexcept { return FModified; }

  // Finding.
  virtual bool Locate(std::string_view keyFields, const TKeyValues& keyValues,
                      TLocateOptions options);
  // The result fields' values of the record the keys find (one value, or an array of them
  // for several result fields); null when nothing is found.
  virtual TKeyValues Lookup(std::string_view keyFields, const TKeyValues& keyValues,
                            std::string_view resultFields);

  // Filtering.
  bool Filtered() const noexcept { return FFiltered; }
  virtual void SetFiltered(bool value);
  const std::string& Filter() const noexcept { return FFilterText; }
  virtual void SetFilter(std::string text);
  TFilterOptions FilterOptions() const noexcept { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions options);

  // Controls.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const noexcept { return FDisableCount != 0; }

  // The record buffers the controls see.
  int BufferCount() const noexcept { return FBufferCount; }
  int ActiveRecord() const noexcept { return FActiveRecord; }
  // How many of the buffers hold records.
  int BufferedRecordCount() const noexcept { return FRecordCount; }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
  TFilterRecordEvent OnFilterRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

  // Field access for the field objects: reads the value of `field` in the record the state
  // selects (the active record, the calculation record, the filter record) into `buffer`
  // when given; false when the value is null.
  virtual bool GetFieldData(const TField& field, void* buffer) = 0;
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  // Sends the data event to the data sources and, through them, to their data links.
  virtual void DataEvent(TDataEvent event, std::intptr_t info = 0);

 protected:
  // The record store of a descendant.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual int GetRecordSize() const = 0;
  virtual int GetRecordCount();
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalPost() = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalDelete() = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual int GetRecNo();
  virtual void DoSetRecNo(int value);
  virtual bool GetCurrentRecord(TRecordBuffer buffer);
  virtual bool GetCanModify() { return true; }
  // The application's exception handling: the application object's ShowException, or a report
  // on the error stream when there is none.
  virtual void InternalHandleException(const std::exception& error);
  virtual void InternalInitFieldDefs() {}
  virtual void InternalCancel() {}
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalRefresh() {}
  // Marks the calculated fields of `buffer` empty before OnCalcFields fills them.
  virtual void ClearCalcFields(TRecordBuffer) {}

  // For descendants.
  int BookmarkSize = 0;
  TRecordBuffer ActiveBuffer() const noexcept {
    return FBuffers.empty() ? nullptr : FBuffers[FActiveRecord];
  }
  // The record the field objects read and write in the current state.
  TRecordBuffer FieldRecordBuffer() const noexcept;
  // Set by a descendant before it calls OnFilterRecord in the filter state.
  TRecordBuffer FFilterBuffer = nullptr;
  // Enters a passing state (filter, calculation) and goes back to the previous one.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void CreateFields();
  void DestroyDefaultFields();
  // Makes the field list ready for use (the name map), or unbinds it.
  void BindFields(bool binding);
  // Derives missing field definitions from the data fields that exist.
  void InitFieldDefsFromFields();
  bool DefaultFields() const noexcept { return FDefaultFields; }
  void CursorPosChanged() noexcept { FCurrentRecord = -1; }
  void UpdateCursorPos();
  void ClearBuffers() noexcept;
  void CheckCanModify();
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }
  bool HasCalcFields() const noexcept { return FCalcFieldCount > 0; }
  void GetCalcFields(TRecordBuffer buffer);

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;

  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void SetState(TDataSetState value);
  void OpenCursor();
  void CloseCursor();
  void SetBufferCount(int value);
  void UpdateBufferCount();
  void FreeBuffers();
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void ActivateBuffers() noexcept;
  void MoveBuffer(int from, int to);
  bool FetchRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck);
  void InitRecord(TRecordBuffer buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void UpdateRecord();
  void ReturnToBrowse();
  void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& onError);
  void ShiftLinks(int distance);
  void DoResync(bool exact, bool center);
  void RebuildFieldIndexes();

  TDataSetState FState = dsInactive;
  TFieldDefs FFieldDefs;
  TFields FFields;
  int FCalcFieldCount = 0;
  bool FDefaultFields = false;
  std::vector<TRecordBuffer> FBuffers;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFiltered = false;
  std::string FFilterText;
  TFilterOptions FFilterOptions;
  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;
  TRecordBuffer FCalcBuffer = nullptr;
  std::vector<TDataSource*> FDataSources;
};

// Keeps a data set's controls from following it while in scope.
class TDisabledControls {
 public:
  explicit TDisabledControls(TDataSet& dataSet) : FDataSet(dataSet) { FDataSet.DisableControls(); }
  ~TDisabledControls() { FDataSet.EnableControls(); }
  TDisabledControls(const TDisabledControls&) = delete;
  TDisabledControls& operator=(const TDisabledControls&) = delete;

 private:
  TDataSet& FDataSet;
};

// Connects data links (controls) to a data set.
class TDataSource {
 public:
  using TNotifyEvent = std::function<void(TDataSource&)>;
  using TDataChangeEvent = std::function<void(TDataSource&, TField* field)>;

  explicit TDataSource(TDataSet* dataSet = nullptr);
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const noexcept { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool value);
  TDataSetState State() const noexcept { return FState; }

  TDataChangeEvent OnDataChange;
  TNotifyEvent OnStateChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void NotifyLinks(TDataEvent event, std::intptr_t info);
  void UpdateState();

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FLinks;
};

// A control's view of a data set through a data source: a window of BufferCount records
// around the data set's active record.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const noexcept { return FDataSource; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const noexcept { return FDataSource ? FDataSource->DataSet() : nullptr; }
  bool Active() const noexcept { return FActive; }
  bool Editing() const noexcept { return FEditing; }
  int BufferCount() const noexcept { return FBufferCount; }
  // Grows (or shrinks) the data set's record buffers to at least this many.
  void SetBufferCount(int value);
  // The active record's place in the window, 0 … RecordCount − 1.
  int ActiveRecord() const noexcept;
  // Moves the data set's active record to that place of the window (a grid row's record).
  void SetActiveRecord(int value);
  // How many records the window holds.
  int RecordCount() const noexcept;
  // Puts the data set into edit state; false when it cannot be edited.
  bool Edit();

 protected:
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void UpdateState();

  TDataSource* FDataSource = nullptr;
  int FBufferCount = 1;
  int FFirstRecord = 0;
  bool FActive = false;
  bool FEditing = false;
  bool FUpdating = false;
};

// Reads and writes a value at an address of a record buffer, which need not be aligned.
template <typename T>
T LoadUnaligned(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

template <typename T>
void StoreUnaligned(void* data, T value) {
  std::memcpy(data, &value, sizeof value);
}

// Raises EDatabaseError with `message`.
[[noreturn]] void DatabaseError(const std::string& message);

}  // namespace zemlo
