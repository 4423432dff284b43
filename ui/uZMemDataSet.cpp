/*
 * Stores a table's records in memory behind the dataset interface, and sorts, filters and searches
 * them. A record is a header followed by a null flag and a value for each stored field; an index
 * holds positions in the record list, or in the filtered list while a filter is on. Opening builds
 * the layout that later reads and writes use. Storing or deleting a record moves one entry of the
 * built current index if no filter is on; other indexes and the filtered list are rebuilt when
 * next needed. The cursor counts in the current order.
 */
#include "ui/uZMemDataSet.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace zemlo {

using platform::AnsiCompareStr;
using platform::AnsiCompareText;
using platform::AnsiSortKey;

namespace {

const char* const kLineNumberField = "LINENUMBER";
// The working buffer a string locate copies a record's text into; a longer text is refused.
constexpr std::size_t kLocateBufferSize = 16384;

TZRecordHeader& HeaderOf(TRecordBuffer buffer) {
  return *reinterpret_cast<TZRecordHeader*>(buffer);
}

[[noreturn]] void TypeNotSupported(TFieldType type) {
  DatabaseError("Field type " + FieldTypeName(type) + " not supported");
}

bool IsStringType(TFieldType type) { return type == ftString || type == ftFixedChar; }

// Whether an index can order a field of this type (the types CompareValues knows): texts,
// and the numbers from small integer to date-time.
bool IsIndexable(TFieldType type) {
  return IsStringType(type) || (type >= ftSmallint && type <= ftDateTime);
}

// The value bytes a field's slot holds; raises for a type the store cannot hold (those the
// field objects give no fixed width).
int ValueSize(const TField& field) {
  const int size = field.DataSize();
  if (size == 0 && field.DataType() != ftBytes) TypeNotSupported(field.DataType());
  return size;
}

// The text ends at its first zero byte, or at `size` when it fills the slot, so a full-width text
// needs no terminator to be read.
std::string_view SlotText(const std::uint8_t* value, int size) {
  const char* text = reinterpret_cast<const char*>(value);
  return {text, strnlen(text, static_cast<std::size_t>(size))};
}

// A stored record's data area, which always follows its header: computing it saves the load
// of the header's data reference in the tight search loops.
const std::uint8_t* StoredData(const TZRecordHeader& record) {
  return reinterpret_cast<const std::uint8_t*>(&record + 1);
}

// Values of which neither is less come out equal; for real numbers that includes a NaN against
// anything.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Compares two value slots of a field type as an index sorts them. Null flags are not
// consulted: a missing value is zero-filled and compares as zero or empty.
int CompareValues(const TField& field, const std::uint8_t* a, const std::uint8_t* b,
                  bool ignoreCase) {
  switch (field.DataType()) {
    case ftString:
    case ftFixedChar: {
      const std::string_view left = SlotText(a, field.Size()), right = SlotText(b, field.Size());
      return ignoreCase ? AnsiCompareText(left, right) : AnsiCompareStr(left, right);
    }
    case ftSmallint:
    case ftBoolean:
      // Every value follows a one-byte null flag, so slots lie at arbitrary addresses and are read
      // through LoadUnaligned instead of a typed pointer.
      return Order(LoadUnaligned<std::int16_t>(a), LoadUnaligned<std::int16_t>(b));
    case ftWord:
      return Order(LoadUnaligned<std::uint16_t>(a), LoadUnaligned<std::uint16_t>(b));
    case ftInteger:
    case ftAutoInc:
      return Order(LoadUnaligned<std::int32_t>(a), LoadUnaligned<std::int32_t>(b));
    case ftLargeint:
      return Order(LoadUnaligned<std::int64_t>(a), LoadUnaligned<std::int64_t>(b));
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return Order(LoadUnaligned<double>(a), LoadUnaligned<double>(b));
    default:
      TypeNotSupported(field.DataType());
  }
}

// An order-preserving 96-bit prefix of a record's sort value and the record's position:
// sorting these compares two integers instead of following record pointers.
struct SortEntry {
  // High takes the first 8 bytes of a text's sort key and Low the next 4. A number fits in High
  // alone and leaves Low at 0.
  std::uint64_t High;
  std::uint32_t Low;
  std::uint32_t Position;
};

// Equal prefixes keep the records' order, as every index does for equal keys: a record is
// then found in an index by its key and position alone.
bool PrefixLess(const SortEntry& a, const SortEntry& b) {
  if (a.High != b.High) return a.High < b.High;
  return a.Low != b.Low ? a.Low < b.Low : a.Position < b.Position;
}

bool SamePrefix(const SortEntry& a, const SortEntry& b) {
  return a.High == b.High && a.Low == b.Low;
}

// Packs key bytes with the first one highest, so that comparing integers gives the order of the
// bytes. A key that ends early is padded with zeros: "AB" over 8 bytes gives 0x4142000000000000.
// Keys that differ only past the prefix, or only by trailing zeros, therefore tie here and are
// settled by SortTies.
std::uint64_t BigEndian(const std::string& key, std::size_t from, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::size_t at = from + i;
    value = (value << 8) | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0u);
  }
  return value;
}

// Maps a double to an unsigned integer that sorts the same way. A positive number gets its top bit
// set, which puts it above the negatives; a negative one has all bits inverted, because a larger
// magnitude must sort lower. -0.0 lands just below 0.0, and a NaN gets a fixed place, which
// comparing with < would not give it.
std::uint64_t OrderedDouble(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return bits & (1ull << 63) ? ~bits : bits | (1ull << 63);
}

// The prefix of a number slot; exact, since the whole value fits.
std::uint64_t NumberPrefix(TFieldType type, const std::uint8_t* value) {
  switch (type) {
    case ftSmallint:
    case ftBoolean:
      // Flipping the sign bit puts negatives first: -1 becomes 0x7FFF, 0 becomes 0x8000 and 1
      // becomes 0x8001. The shift to the top leaves the low 32 bits zero, where SortNarrow stores
      // the position.
      return std::uint64_t(std::uint16_t(LoadUnaligned<std::int16_t>(value)) ^ 0x8000u) << 48;
    case ftWord:
      return std::uint64_t(LoadUnaligned<std::uint16_t>(value)) << 48;
    case ftInteger:
    case ftAutoInc:
      return std::uint64_t(std::uint32_t(LoadUnaligned<std::int32_t>(value)) ^ 0x80000000u) << 32;
    case ftLargeint:
      return std::uint64_t(LoadUnaligned<std::int64_t>(value)) ^ (1ull << 63);
    default:
      return OrderedDouble(LoadUnaligned<double>(value));
  }
}

// Cuts every byte up to 32 from both ends, control characters as well as spaces. The unsigned cast
// keeps bytes from 128 up, which a signed char would make negative and so cut.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

// Compares byte by byte without regard to case. The casts matter because toupper is undefined for
// a negative char.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Rounds to 15 significant digits, the precision at which locate calls two numbers equal.
double RoundTo15Digits(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  return std::strtod(text, nullptr);
}

// Orders two real numbers for locate: whole numbers exactly; others at 15 significant digits
// (numerically: as texts "10.5" would sort before "9.5").
int CompareReal(double a, double b) {
  // 0.1 + 0.2 and 0.3 differ in their last bits but both round to 0.3, so they come out equal. Two
  // whole numbers never get that far: 1000000000000001 and 1000000000000000 stay different
  // although 15 digits could not tell them apart.
  if (a == b) return 0;
  if (std::trunc(a) == a && std::trunc(b) == b) return a < b ? -1 : 1;
  // Numbers this far apart stay apart, in the same order, after the rounding.
  if (std::fabs(a - b) > 1e-13 * std::max(std::fabs(a), std::fabs(b))) return a < b ? -1 : 1;
  return Order(RoundTo15Digits(a), RoundTo15Digits(b));
}

}  // namespace

TZIndexOptions IndexOptions(std::initializer_list<TZIndexOption> options) {
  TZIndexOptions set;
  for (const TZIndexOption option : options) set.set(option);
  return set;
}

// ---- Index order ----

bool TZIndexOrder::Holds(std::size_t block, std::size_t rank) const noexcept {
  // Unsigned: a rank before the block's start wraps above its size.
  return block < FBlocks.size() && rank - FStarts[block] < FBlocks[block].size();
}

// The block last found first; then the block the rank falls in when every block is as a build
// fills it, which holds it until changes have moved many positions between blocks.
std::size_t TZIndexOrder::BlockOf(std::size_t rank) const noexcept {
  // The remembered block may be out of date after blocks were split, joined or removed. Holds
  // checks its bounds and range first, so an old value costs a search and never gives a wrong
  // block.
  if (Holds(FLastBlock, rank)) return FLastBlock;
  // Append starts a new block once the last one has kBlockFill entries, so right after a build
  // rank r lies in block r / kBlockFill.
  const std::size_t built = rank / kBlockFill;
  // The first block that starts past the rank comes right after the one that holds it: with starts
  // 0, 5 and 9, rank 7 finds the block starting at 9 and steps back to the one starting at 5. The
  // order must not be empty, or there is no block to step back to.
  FLastBlock = Holds(built, rank)
                   ? built
                   : static_cast<std::size_t>(
                         std::upper_bound(FStarts.begin(), FStarts.end(), rank) - FStarts.begin()) -
                         1;
  return FLastBlock;
}

// The blocks, their starting ranks and their first entries are three parallel vectors and must
// lose the same element together. The later starts are not touched, so the block's entries must
// already be gone from the count or moved into the block before it.
void TZIndexOrder::RemoveBlock(std::size_t block) noexcept {
  const auto at = static_cast<std::ptrdiff_t>(block);
  FBlocks.erase(FBlocks.begin() + at);
  FStarts.erase(FStarts.begin() + at);
  FFirsts.erase(FFirsts.begin() + at);
}

void TZIndexOrder::MoveStarts(std::size_t after, int delta) noexcept {
  // A delta of -1 becomes 4294967295, and unsigned addition wraps, so a start of 10 still becomes
  // 9.
  const auto step = static_cast<std::uint32_t>(delta);
  for (std::size_t block = after + 1; block < FStarts.size(); ++block) FStarts[block] += step;
}

// Moves the upper half into a new block behind this one. Seven entries starting at rank 20 become
// three at 20 and four at 23; the later starts stay right because the total is unchanged.
void TZIndexOrder::Split(std::size_t block) {
  std::vector<std::uint32_t>& entries = FBlocks[block];
  const std::size_t half = entries.size() / 2;
  std::vector<std::uint32_t> upper;
  // Reserved before the copy so that the new block can grow to kBlockMax without allocating again.
  upper.reserve(kBlockMax);
  upper.assign(entries.begin() + static_cast<std::ptrdiff_t>(half), entries.end());
  entries.resize(half);
  // Inserting into FBlocks may move its elements, so `entries` must not be used after the
  // insertions below.
  const auto at = static_cast<std::ptrdiff_t>(block + 1);
  FStarts.insert(FStarts.begin() + at, FStarts[block] + static_cast<std::uint32_t>(half));
  FFirsts.insert(FFirsts.begin() + at, upper.front());
  FBlocks.insert(FBlocks.begin() + at, std::move(upper));
}

// Joins the block with its next neighbour (the previous one for the last block), splitting
// the two again when together they are too long.
void TZIndexOrder::Merge(std::size_t block) {
  // Needs at least two blocks, which Erase checks; with a single one there would be no neighbour
  // on either side.
  const std::size_t low = block + 1 < FBlocks.size() ? block : block - 1;
  std::vector<std::uint32_t>& entries = FBlocks[low];
  const std::vector<std::uint32_t>& next = FBlocks[low + 1];
  entries.insert(entries.end(), next.begin(), next.end());
  RemoveBlock(low + 1);
  if (FBlocks[low].size() > kBlockMax) Split(low);
}

// Accepts ranks from 0 to FCount. A rank equal to FCount lies in no block yet, so it goes to the
// end of the last one.
void TZIndexOrder::Insert(std::size_t rank, std::uint32_t position) {
  if (FBlocks.empty()) return Append(position);
  std::size_t block = rank == FCount ? FBlocks.size() - 1 : BlockOf(rank);
  if (FBlocks[block].size() == kBlockMax) {
    Split(block);
    // After a split, a rank right on the border goes to the end of the lower half. With 100
    // entries from rank 0 split into 50 and 50, rank 50 is appended to the lower block and rank 51
    // goes to offset 1 of the upper one.
    if (rank - FStarts[block] > FBlocks[block].size()) ++block;
  }
  std::vector<std::uint32_t>& entries = FBlocks[block];
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(rank - FStarts[block]), position);
  FFirsts[block] = entries.front();
  ++FCount;
  MoveStarts(block, 1);
}

void TZIndexOrder::Erase(std::size_t rank) {
  const std::size_t block = BlockOf(rank);
  std::vector<std::uint32_t>& entries = FBlocks[block];
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(rank - FStarts[block]));
  --FCount;
  MoveStarts(block, -1);
  // An emptied block goes at once: Shift reads the first entry of each block, so no block may stay
  // empty.
  if (entries.empty()) return RemoveBlock(block);
  FFirsts[block] = entries.front();
  if (entries.size() < kBlockMin && FBlocks.size() > 1) Merge(block);
}

// `to` is a rank in the order without the moved entry, since the erase comes first: in A B C D,
// Move(1, 2) leaves A C D and then A C B D. PlaceIn returns its result in the same terms.
void TZIndexOrder::Move(std::size_t from, std::size_t to) {
  const std::uint32_t position = At(from);
  Erase(from);
  Insert(to, position);
}

void TZIndexOrder::Append(std::uint32_t position) {
  if (FBlocks.empty() || FBlocks.back().size() >= kBlockFill) {
    // Reserves the largest size a block reaches before it is split, so that single inserts later
    // do not reallocate it.
    FBlocks.emplace_back().reserve(kBlockMax);
    FStarts.push_back(static_cast<std::uint32_t>(FCount));
    FFirsts.push_back(position);
  }
  FBlocks.back().push_back(position);
  ++FCount;
}

// Renumbers positions after a record entered or left the list; ranks stay as they are. With from 2
// and delta 1 the positions 0, 3, 1, 2 become 0, 4, 1, 3. Every block has to be visited because
// positions lie in key order and not in rising order.
void TZIndexOrder::Shift(std::uint32_t from, int delta) noexcept {
  for (std::size_t block = 0; block < FBlocks.size(); ++block) {
    for (std::uint32_t& position : FBlocks[block])
      if (position >= from)
        position = static_cast<std::uint32_t>(static_cast<int>(position) + delta);
    FFirsts[block] = FBlocks[block].front();
  }
}

void TZIndexOrder::Clear() noexcept {
  FBlocks.clear();
  FStarts.clear();
  FFirsts.clear();
  FCount = 0;
}

std::vector<std::uint32_t> TZIndexOrder::ToVector() const {
  std::vector<std::uint32_t> positions;
  positions.reserve(FCount);
  for (const std::vector<std::uint32_t>& entries : FBlocks)
    positions.insert(positions.end(), entries.begin(), entries.end());
  return positions;
}

// ---- Index definitions ----

void TZIndexDef::SetFields(std::string fields) {
  FFields = std::move(fields);
  Reset();
}

void TZIndexDef::SetOptions(TZIndexOptions options) {
  FOptions = options;
  Reset();
}

// Forgets the sorted positions and the resolved fields but keeps the definition. The next access
// that needs the order sees an inactive index and builds it again.
void TZIndexDef::Reset() noexcept {
  FOrder.Clear();
  FFieldList.clear();
  FBuilt = false;
}

TZIndexDef& TZIndexDefs::Add(std::string name, std::string fields, TZIndexOptions options) {
  // Find ignores case, so names that differ only in case count as duplicates.
  if (Find(name)) DatabaseError("Duplicate name '" + name + "' in index definitions");
  FItems.push_back(std::make_unique<TZIndexDef>(std::move(name), std::move(fields), options));
  return *FItems.back();
}

void TZIndexDefs::Clear() {
  // The current index points into FItems, so it is cleared before the definitions are freed.
  FCurrent = nullptr;
  FItems.clear();
}

TZIndexDef* TZIndexDefs::Find(std::string_view name) const noexcept {
  for (const auto& index : FItems)
    if (SameName(index->Name(), name)) return index.get();
  return nullptr;
}

void TZIndexDefs::SetCurrent(TZIndexDef* index) {
  // Choosing another index builds it even if it has been built before, while choosing the current
  // one again builds it only when it was reset. On a closed table the choice is only remembered
  // and RecordInOrder builds on first use. The build comes before the assignment, so when it
  // raises, the former index stays current.
  if (index && (index != FCurrent || !index->Active()) && FTable.IsCursorOpen())
    FTable.Records().BuildIndex(*index);
  FCurrent = index;
}

void TZIndexDefs::ResetAll() noexcept {
  for (const auto& index : FItems) index->Reset();
}

// ---- The record store ----

// Fixed-size record slots carved from large slabs: one allocation per many thousand records,
// backed by huge pages where the system has them, and deleted records' slots are reused.
struct TZMemTableRecords::SlotPool {
  static constexpr std::size_t kSlabSize = std::size_t{2} << 20;

  // Slot sizes are rounded up to 8 bytes so that every header in a slab is aligned: a record of 61
  // bytes takes 64, which gives 2097152 / 64 = 32768 slots per slab. A record larger than a slab
  // gets a slab of its own size with one slot.
  explicit SlotPool(std::size_t slotSize)
      : SlotSize((slotSize + 7) / 8 * 8),
        SlotsPerSlab(std::max<std::size_t>(1, kSlabSize / SlotSize)) {}
  // Frees the slabs as raw memory. Every record pointer taken from this pool is dead afterwards,
  // wherever it is still held.
  ~SlotPool() {
    for (void* slab : Slabs) platform::FreeLargeBlock(slab, SlabBytes());
  }
  SlotPool(const SlotPool&) = delete;
  SlotPool& operator=(const SlotPool&) = delete;

  std::size_t SlabBytes() const noexcept { return SlotSize * SlotsPerSlab; }

  std::uint8_t* Take() {
    // The slot given back last is used first. From the first reuse on, slot numbers no longer
    // follow the order in which slots are handed out, which is why At is limited to a pool that
    // got nothing back.
    if (!Free.empty()) {
      std::uint8_t* slot = Free.back();
      Free.pop_back();
      return slot;
    }
    if (Slabs.empty() || Used == SlotsPerSlab) {
      // Room for the pointer is made before the slab is allocated, so that push_back cannot fail
      // and leave the new slab without an owner.
      Slabs.reserve(Slabs.size() + 1);
      Slabs.push_back(static_cast<std::uint8_t*>(platform::AllocateLargeBlock(SlabBytes())));
      Used = 0;
    }
    return Slabs.back() + SlotSize * Used++;
  }
  void Give(std::uint8_t* slot) { Free.push_back(slot); }
  // The slot handed out `index`-th, while none has been given back.
  std::uint8_t* At(std::uint32_t index) const noexcept {
    const auto perSlab = static_cast<std::uint32_t>(SlotsPerSlab);
    // With 32768 slots per slab, index 40000 is slot 7232 of the second slab.
    return Slabs[index / perSlab] + SlotSize * (index % perSlab);
  }

  std::size_t SlotSize;
  std::size_t SlotsPerSlab;
  std::vector<std::uint8_t*> Slabs;
  // Slots already handed out of the last slab; all earlier slabs are used up.
  std::size_t Used = 0;
  std::vector<std::uint8_t*> Free;
};

TZMemTableRecords::TZMemTableRecords(TZCustomMemTable& table) : FTable(table) {}

// Defined here because destroying the pool pointer needs the full SlotPool type, which only this
// file has.
TZMemTableRecords::~TZMemTableRecords() = default;

// Gives each stored field a slot of one flag byte and its value: data fields first, in the order
// of the field definitions, then the calculated and lookup ones. An integer of 4 bytes followed by
// a field of 21 bytes gets offsets 0 and 5, and the record data takes 27 bytes. Fields without a
// slot, such as aggregates, keep offset -1.
void TZMemTableRecords::BuildLayout() {
  FLayout.clear();
  FOffsetByField.assign(static_cast<std::size_t>(FTable.FieldCount()), -1);
  FCalcSlots.clear();
  int offset = 0;
  const auto place = [&](const TField& field) {
    const int size = ValueSize(field);
    FOffsetByField[static_cast<std::size_t>(field.Index())] = offset;
    FLayout.push_back({field.FieldName(), offset});
    offset += 1 + size;
    // Keeps record sizes, slot offsets and slab sizes far from overflowing.
    constexpr int kMaxDataSize = 64 << 20;
    if (offset > kMaxDataSize) DatabaseError("Record size too large");
  };
  TFieldDefs& defs = FTable.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i)
    if (const TField* field = FTable.FindField(defs[i].Name); field && field->FieldKind() == fkData)
      place(*field);
  for (const auto& field : FTable.Fields()) {
    const TFieldKind kind = field->FieldKind();
    if (kind != fkCalculated && kind != fkLookup && kind != fkInternalCalc) continue;
    place(*field);
    // The size includes the flag byte, so ClearCalcSlots clears one byte less after it.
    FCalcSlots.push_back(
        {FOffsetByField[static_cast<std::size_t>(field->Index())], 1 + field->DataSize()});
  }
  // Sorts the layout by name without regard to case. The offsets were fixed above, so this does
  // not move any value.
  std::sort(FLayout.begin(), FLayout.end(), [](const TZFieldSlot& a, const TZFieldSlot& b) {
    return std::lexicographical_compare(a.Name.begin(), a.Name.end(), b.Name.begin(), b.Name.end(),
                                        [](char x, char y) {
                                          return std::toupper(static_cast<unsigned char>(x)) <
                                                 std::toupper(static_cast<unsigned char>(y));
                                        });
  });
  FDataSize = offset;
  FPool = std::make_unique<SlotPool>(static_cast<std::size_t>(RecordSize()));
}

// Drops all records and the memory of the lists. The two order flags return to true because an
// empty list fulfils both. FNextUniqueId is left alone, so a bookmark kept from before a close
// does not match a record stored after the next open until the numbering has wrapped round.
void TZMemTableRecords::Clear() {
  FRecords.clear();
  FRecords.shrink_to_fit();
  FFiltered.clear();
  FFiltered.shrink_to_fit();
  FById.clear();
  FById.shrink_to_fit();
  FListInIdOrder = true;
  FListInSlotOrder = true;
  FNumbered = 0;
  FPool.reset();
  FLayout.clear();
  FOffsetByField.clear();
  FCalcSlots.clear();
  FDataSize = 0;
  FFilterDirty = true;
}

// Returns the offset of the flag byte, with the value one byte further, or -1 when the field has
// no slot. A negative field index turns into a huge unsigned number and also gives -1.
int TZMemTableRecords::SlotOffset(const TField& field) const noexcept {
  const auto index = static_cast<std::size_t>(field.Index());
  return index < FOffsetByField.size() ? FOffsetByField[index] : -1;
}

void TZMemTableRecords::ClearCalcSlots(std::uint8_t* data) const noexcept {
  for (const CalcSlot& slot : FCalcSlots) {
    // A flag of 1 marks a null value. The value bytes are zeroed too, because comparisons read
    // them without looking at the flag.
    data[slot.Offset] = 1;
    std::memset(data + slot.Offset + 1, 0, static_cast<std::size_t>(slot.Size - 1));
  }
}

// Call this after every change of the stored records. `kept` is the index whose order the caller
// corrects itself; null resets them all.
void TZMemTableRecords::ChangedRecords(const TZIndexDef* kept) noexcept {
  for (int i = 0; i < FTable.FIndexDefs.Count(); ++i)
    if (&FTable.FIndexDefs[i] != kept) FTable.FIndexDefs[i].Reset();
  FFilterDirty = true;
}

TZRecordHeader* TZMemTableRecords::NewRecord(const TZRecordHeader& buffer) {
  // -1 is never given to a record. Identifiers count up, wrap from 2147483647 to -2147483648
  // through the unsigned addition below, and stop when they reach -1.
  if (FNextUniqueId == -1) throw EMemTableError("No more unique bookmark can be created");
  auto* record = reinterpret_cast<TZRecordHeader*>(FPool->Take());
  record->UniqueId = FNextUniqueId;
  record->Bookmark = FNextUniqueId;
  record->BookmarkFlag = bfCurrent;
  record->ListPosition = -1;
  // The data must directly follow the header: StoredData computes its address on that rule and
  // does not read this pointer.
  record->Data = reinterpret_cast<std::uint8_t*>(record + 1);
  std::memcpy(record->Data, buffer.Data, static_cast<std::size_t>(FDataSize));
  FNextUniqueId = static_cast<std::int32_t>(static_cast<std::uint32_t>(FNextUniqueId) + 1u);
  return record;
}

namespace {

bool IdBelow(const TZRecordHeader* record, std::int32_t uniqueId) {
  return record->UniqueId < uniqueId;
}

}  // namespace

// FNumbered is how many leading records are known to have the right ListPosition. After an insert
// at 10 into 1000 numbered records it is 11, and the next call numbers positions 11 to 1000.
// Several changes in a row thus cost one pass.
void TZMemTableRecords::Renumber() noexcept {
  for (int position = FNumbered; position < Count(); ++position)
    FRecords[static_cast<std::size_t>(position)]->ListPosition = position;
  FNumbered = Count();
}

bool TZMemTableRecords::IsAt(const TZRecordHeader& record, int position) const noexcept {
  return position >= 0 && position < Count() &&
         FRecords[static_cast<std::size_t>(position)] == &record;
}

int TZMemTableRecords::ListPositionOf(const TZRecordHeader& record) {
  // A stored position may be out of date, so it counts only when the list really has this record
  // there. The renumbering pass runs only when that check fails; -1 means the record is not in the
  // list.
  if (IsAt(record, record.ListPosition)) return record.ListPosition;
  Renumber();
  return IsAt(record, record.ListPosition) ? record.ListPosition : -1;
}

// Gives the index that a change of one record can correct in place. With a filter on there is
// none, since the index then holds positions in the filtered list, which is rebuilt as a whole. An
// index that is not built has nothing to correct.
TZIndexDef* TZMemTableRecords::KeptIndex() noexcept {
  TZIndexDef* current = FTable.FIndexDefs.Current();
  return !FFilterOn && current && current->Active() ? current : nullptr;
}

// Keeps the current index in order by moving the one record, a binary search out and in,
// instead of sorting every record again on the next access; the other indexes are reset.
TZRecordHeader* TZMemTableRecords::Insert(int position, const TZRecordHeader& buffer,
                                          int& indexSlot) {
  // Taken first, so that running out of identifiers raises before a list or an index has changed.
  TZRecordHeader* record = NewRecord(buffer);
  position = std::clamp(position, 0, Count());
  TZIndexDef* kept = KeptIndex();
  // Only appending keeps list position n equal to pool slot n, which WithRecordAt relies on.
  // Nothing but Clear sets the flag again.
  if (position < Count()) FListInSlotOrder = false;
  // Makes room for the new position in the index before the list grows, so that its entries and
  // the list agree when IndexPlace compares records below.
  if (kept && position < Count()) kept->FOrder.Shift(static_cast<std::uint32_t>(position), 1);
  if (FListInIdOrder &&
      (position < Count() || (Count() > 0 && FRecords.back()->UniqueId > record->UniqueId))) {
    // While the list itself rises by identifier it serves FindById directly. The first record that
    // breaks this, either inserted in the middle or appended with a wrapped identifier below the
    // last one, makes the separate sorted list necessary, and from then on both are kept.
    FById = FRecords;
    FListInIdOrder = false;
  }
  if (!FListInIdOrder)
    FById.insert(std::upper_bound(FById.begin(), FById.end(), record->UniqueId,
                                  [](std::int32_t id, const TZRecordHeader* stored) {
                                    return id < stored->UniqueId;
                                  }),
                 record);
  FRecords.insert(FRecords.begin() + position, record);
  // The records behind it are numbered again when one of them is next looked up.
  record->ListPosition = position;
  // The new record is numbered, but those behind it moved by one, so the known part ends right
  // after it. If it ended before the new record already, it stays there.
  if (FNumbered >= position) FNumbered = position + 1;
  ChangedRecords(kept);
  indexSlot = -1;
  if (kept) {
    const auto at = static_cast<std::uint32_t>(position);
    // The record must already be in the list, because the search reads records by position. Among
    // equal keys the list position decides, so the new record goes behind equal records that
    // precede it in the list.
    indexSlot = IndexPlace(*kept, *record, at, -1);
    kept->FOrder.Insert(static_cast<std::size_t>(indexSlot), at);
  }
  return record;
}

int TZMemTableRecords::KeptSlot(const TZIndexDef* kept, const TZRecordHeader& record, int slot,
                                int& position) {
  // `slot` is the caller's guess. It is taken only if the index entry there leads to this very
  // record, which saves both searches; `position` is then set from that entry.
  if (kept && slot >= 0 && static_cast<std::size_t>(slot) < kept->FOrder.Count()) {
    const auto stored = static_cast<int>(kept->FOrder.At(static_cast<std::size_t>(slot)));
    if (IsAt(record, stored)) {
      position = stored;
      return slot;
    }
  }
  // The fallback finds the slot by the record's key, so it must run while the record still has the
  // values it was sorted by and is still in the list.
  if (!IsAt(record, position)) position = ListPositionOf(record);
  return kept && position >= 0 ? IndexSlot(*kept, record, static_cast<std::uint32_t>(position))
                               : -1;
}

int TZMemTableRecords::Replace(TZRecordHeader& record, const TZRecordHeader& buffer, int slot) {
  TZIndexDef* kept = KeptIndex();
  int position = -1;
  // The old slot is looked up before the new values overwrite the key it may have to be found by.
  const int from = KeptSlot(kept, record, slot, position);
  const auto at = static_cast<std::uint32_t>(position);
  std::memcpy(record.Data, buffer.Data, static_cast<std::size_t>(FDataSize));
  // Without a known slot the index cannot be corrected, so it is reset with the others and -1
  // tells the caller to search for the record.
  if (from < 0) kept = nullptr;
  ChangedRecords(kept);
  if (!kept) return -1;
  const int to = IndexPlace(*kept, record, at, from);
  // `to` was found with the old entry left out, which is the rank that Move expects.
  if (to != from) kept->FOrder.Move(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
  return to;
}

void TZMemTableRecords::Delete(TZRecordHeader* record, int listPosition, int indexSlot) {
  TZIndexDef* kept = KeptIndex();
  int position = listPosition;
  // Slot and position are found while the record is still in the list, since both lookups go
  // through it.
  const int slot = KeptSlot(kept, *record, indexSlot, position);
  if (position < 0) return;
  const auto at = static_cast<std::uint32_t>(position);
  if (slot < 0) kept = nullptr;
  if (!FListInIdOrder) {
    const auto found = std::lower_bound(FById.begin(), FById.end(), record->UniqueId, IdBelow);
    if (found != FById.end() && *found == record) FById.erase(found);
  }
  FRecords.erase(FRecords.begin() + position);
  // The freed slot will be reused out of turn, so addresses can no longer be computed from list
  // positions.
  FListInSlotOrder = false;
  FNumbered = std::min(FNumbered, position);
  // From here on the slot may be handed out again, so `record` must not be read any more.
  FPool->Give(reinterpret_cast<std::uint8_t*>(record));
  ChangedRecords(kept);
  if (kept) {
    // The entry goes before the shift. Done the other way round, it would be lowered too and point
    // at the record in front.
    kept->FOrder.Erase(static_cast<std::size_t>(slot));
    kept->FOrder.Shift(at, -1);
  }
}

TZRecordHeader* TZMemTableRecords::FindById(std::int32_t uniqueId) const {
  const std::vector<TZRecordHeader*>& byId = FListInIdOrder ? FRecords : FById;
  if (byId.empty()) return nullptr;
  // Identifiers rise by one per stored record, so a record sits as far from the first as its
  // identifier, less the records deleted between them: the search is over that many.
  const std::int64_t first = byId.front()->UniqueId, last = byId.back()->UniqueId;
  if (uniqueId < first || uniqueId > last) return nullptr;
  const auto count = static_cast<std::int64_t>(byId.size());
  // With identifiers 10, 11, 13 and 14 one is missing. Identifier 13 can be at most at index 3,
  // and at least at 3 - 1 = 2, so only those two places are searched.
  const std::int64_t missing = std::max<std::int64_t>(0, last - first + 1 - count);
  const std::int64_t highest = std::min(uniqueId - first, count - 1);
  const std::int64_t lowest = std::max<std::int64_t>(0, highest - missing);
  const auto found =
      std::lower_bound(byId.begin() + lowest, byId.begin() + highest + 1, uniqueId, IdBelow);
  // The search may stop at the end of the list or at a neighbour, so the identifier has to be
  // checked for a record that was deleted.
  return found != byId.end() && (*found)->UniqueId == uniqueId ? *found : nullptr;
}

int TZMemTableRecords::UnderlyingPosition(const TZRecordHeader& record) {
  const int position = ListPositionOf(record);
  if (position < 0 || !FFilterOn) return position;
  // The filtered list keeps the record list's order.
  const std::vector<TZRecordHeader*>& filtered = Underlying();
  // The search reads the ListPosition of whichever records it meets, so all of them must be right
  // and not just the one sought.
  Renumber();
  const auto found = std::lower_bound(
      filtered.begin(), filtered.end(), position,
      [](const TZRecordHeader* stored, int at) { return stored->ListPosition < at; });
  return found != filtered.end() && *found == &record ? static_cast<int>(found - filtered.begin())
                                                      : -1;
}

int TZMemTableRecords::IndexOrder(const TZIndexDef& index, const TZRecordHeader& a,
                                  std::uint32_t aPosition, const TZRecordHeader& b,
                                  std::uint32_t bPosition) const {
  const std::vector<TField*>& fields = index.FFieldList;
  const TField& first = *fields.front();
  // One past the slot's offset, to step over the null flag.
  const int offset = SlotOffset(first) + 1;
  int order = 0;
  // The first field as the build sorts it: texts by the locale, numbers by their prefixes.
  if (IsStringType(first.DataType())) {
    const std::string_view left = SlotText(a.Data + offset, first.Size());
    const std::string_view right = SlotText(b.Data + offset, first.Size());
    order = index.Options().test(ixInCaseSensitive) ? AnsiCompareText(left, right)
                                                    : AnsiCompareStr(left, right);
  } else {
    // The prefix and not the plain value, so that a search agrees with the build where the two
    // differ: -0.0 sorts before 0.0 here, while comparing them as doubles calls them equal.
    order = Order(NumberPrefix(first.DataType(), a.Data + offset),
                  NumberPrefix(first.DataType(), b.Data + offset));
  }
  for (std::size_t i = 1; order == 0 && i < fields.size(); ++i) {
    const int at = SlotOffset(*fields[i]) + 1;
    order = CompareValues(*fields[i], a.Data + at, b.Data + at,
                          index.Options().test(ixInCaseSensitive));
  }
  // Positions decide between equal keys, so two different entries never compare equal and a search
  // ends at exactly one slot.
  return order != 0 ? order : Order(aPosition, bPosition);
}

namespace {

// A position's record, read from a record list.
auto ListRecords(const std::vector<TZRecordHeader*>& records) {
  // Holds the raw array of the list, so it is valid only until the list next changes.
  return [stored = records.data()](std::uint32_t position) -> const TZRecordHeader* {
    return stored[position];
  };
}

// Starts loading a record an index search is about to compare.
template <typename RecordAt>
auto Toucher(RecordAt recordAt) {
  // Only a hint to the processor; leaving it out would change the speed and not the result.
  return [recordAt](std::uint32_t position) { __builtin_prefetch(recordAt(position)); };
}

// The slot of the sorted positions before which every position is `below`, the slot `skip`
// (whose record has changed) left out of the search; -1 skips none. The skipped entry counts
// as below when the place is after it, so that the order searched stays partitioned.
template <typename RecordAt, typename Below>
int PlaceIn(const TZIndexOrder& order, int skip, RecordAt recordAt, Below below) {
  const auto touch = Toucher(recordAt);
  if (skip < 0) return static_cast<int>(order.PartitionPoint(below, touch));
  const std::uint32_t skipped = order.At(static_cast<std::size_t>(skip));
  // If the entry in front of the skipped one does not sort below the new key, the record has to
  // move towards the front, and the skipped entry counts as not below.
  const bool before = skip > 0 && !below(order.At(static_cast<std::size_t>(skip - 1)));
  const auto point = static_cast<int>(order.PartitionPoint(
      [&](std::uint32_t stored) { return stored == skipped ? !before : below(stored); }, touch));
  // In 10, 20, 30, 40 let slot 1 change from 20 to 35. 10 is below 35, so the skipped entry counts
  // as below and the point is 3; taking the skipped entry off gives 2, and Move(1, 2) yields 10,
  // 30, 35, 40.
  return before ? point : point - 1;
}

}  // namespace

// While records have only been appended, slot n of the pool holds the record at list position
// n: its address is computed, and a search step waits on the record alone, not on the record
// list's entry first.
template <typename Use>
int TZMemTableRecords::WithRecordAt(Use use) const {
  if (!FFilterOn && FListInSlotOrder)
    return use([pool = FPool.get()](std::uint32_t position) {
      return reinterpret_cast<const TZRecordHeader*>(pool->At(position));
    });
  return use(ListRecords(FFilterOn ? FFiltered : FRecords));
}

int TZMemTableRecords::IndexPlace(const TZIndexDef& index, const TZRecordHeader& record,
                                  std::uint32_t position, int skip) const {
  const TZIndexOrder& positions = index.FOrder;
  const TField& first = *index.FFieldList.front();
  return WithRecordAt([&](auto recordAt) {
    if (index.FFieldList.size() == 1 && !IsStringType(first.DataType())) {
      // One number field: its prefix is the whole value, compared inline in the search loop.
      const int offset = SlotOffset(first) + 1;
      const TFieldType type = first.DataType();
      // Taken from the record once, before the search, so that each step builds only the stored
      // record's prefix.
      const std::uint64_t key = NumberPrefix(type, record.Data + offset);
      return PlaceIn(
          positions, skip, recordAt, [recordAt, offset, type, key, position](std::uint32_t stored) {
            const std::uint64_t value = NumberPrefix(type, StoredData(*recordAt(stored)) + offset);
            return value != key ? value < key : stored < position;
          });
    }
    return PlaceIn(positions, skip, recordAt, [&](std::uint32_t stored) {
      return IndexOrder(index, *recordAt(stored), stored, record, position) < 0;
    });
  });
}

int TZMemTableRecords::IndexSlot(const TZIndexDef& index, const TZRecordHeader& record,
                                 std::uint32_t position) const {
  if (!index.Active() || index.FFieldList.empty()) return -1;
  const auto slot = static_cast<std::size_t>(IndexPlace(index, record, position, -1));
  const TZIndexOrder& order = index.FOrder;
  // The place found is where this key and position would go. The record is in the index only if
  // the entry there has the same position.
  return slot < order.Count() && order.At(slot) == position ? static_cast<int>(slot) : -1;
}

const std::vector<TZRecordHeader*>& TZMemTableRecords::Underlying() {
  if (!FFilterOn) return FRecords;
  static const std::vector<TZRecordHeader*> none;
  // With a filter on but no handler to ask, no record passes. The shared empty list allows
  // returning a reference here as well.
  if (!FTable.OnFilterRecord) return none;
  if (FFilterDirty) RebuildFilteredList();
  return FFiltered;
}

void TZMemTableRecords::RebuildFilteredList() {
  FFiltered.clear();
  // The dataset stays in the filter state for the whole pass. The state is restored on both ways
  // out, because the handler's calls may raise.
  const TDataSetState saved = FTable.SetTempState(dsFilter);
  try {
    for (TZRecordHeader* record : FRecords)
      if (FTable.FilterAccepts(*record)) FFiltered.push_back(record);
  } catch (...) {
    FTable.RestoreState(saved);
    throw;
  }
  FTable.RestoreState(saved);
  // Cleared only after a full pass: if one is cut short by an exception, the list is partly filled
  // and the next call starts over.
  FFilterDirty = false;
  // A cursor counted in the former list means nothing in the new one. Callers that need the cursor
  // after a call that can end up here save it first.
  FTable.InternalFirst();
}

int TZMemTableRecords::CompareRecords(const TZRecordHeader& a, const TZRecordHeader& b,
                                      const std::vector<TField*>& fields, bool ignoreCase) const {
  for (const TField* field : fields) {
    const int offset = SlotOffset(*field) + 1;
    if (const int order = CompareValues(*field, a.Data + offset, b.Data + offset, ignoreCase))
      return order;
  }
  return 0;
}

namespace {

// Sort entries in a block of their own that shrinks in place to the sorted positions, so that
// a build never holds the entries and the index's order at once.
class EntryBlock {
 public:
  // Asks for at least one entry, since malloc(0) may return null, which would be taken for a lack
  // of memory.
  explicit EntryBlock(std::size_t count)
      : FCount(count),
        FEntries(static_cast<SortEntry*>(
            std::malloc(std::max<std::size_t>(count, 1) * sizeof(SortEntry)))) {
    if (!FEntries) throw std::bad_alloc();
  }
  ~EntryBlock() { std::free(FEntries); }
  EntryBlock(const EntryBlock&) = delete;
  EntryBlock& operator=(const EntryBlock&) = delete;

  SortEntry* begin() const noexcept { return FEntries; }
  SortEntry* end() const noexcept { return FEntries + FCount; }
  SortEntry& operator[](std::size_t index) const noexcept { return FEntries[index]; }

  // The entries' positions in order; the block keeps only them afterwards.
  TZIndexOrder TakeOrder() {
    auto* bytes = reinterpret_cast<unsigned char*>(FEntries);
    // Position i lands on bytes before entry i: no entry is overwritten before it is read.
    for (std::size_t i = 0; i < FCount; ++i) {
      const std::uint32_t position = FEntries[i].Position;
      std::memcpy(bytes + i * sizeof position, &position, sizeof position);
    }
    const std::size_t size = std::max<std::size_t>(FCount, 1) * sizeof(std::uint32_t);
    // An entry takes 16 bytes and a position 4, so the block shrinks to a quarter before the order
    // is allocated. If the shrinking fails, the old block is still valid and is used as it is.
    if (void* shrunk = std::realloc(FEntries, size)) FEntries = static_cast<SortEntry*>(shrunk);
    const auto* positions = reinterpret_cast<const std::uint32_t*>(FEntries);
    TZIndexOrder order;
    for (std::size_t i = 0; i < FCount; ++i) order.Append(positions[i]);
    return order;
  }

 private:
  std::size_t FCount;
  SortEntry* FEntries;
};

void FillPrefixes(EntryBlock& entries, const TZMemTableRecords& store,
                  const std::vector<TZRecordHeader*>& records, const TField& field,
                  bool ignoreCase) {
  const int offset = store.SlotOffset(field) + 1;
  const TFieldType type = field.DataType();
  if (IsStringType(type)) {
    // One string serves all records, so its memory is reused from key to key.
    std::string key;
    for (std::size_t i = 0; i < records.size(); ++i) {
      AnsiSortKey(SlotText(records[i]->Data + offset, field.Size()), ignoreCase, key);
      entries[i] = {BigEndian(key, 0, 8), static_cast<std::uint32_t>(BigEndian(key, 8, 4)),
                    static_cast<std::uint32_t>(i)};
    }
  } else {
    for (std::size_t i = 0; i < records.size(); ++i)
      entries[i] = {NumberPrefix(type, records[i]->Data + offset), 0,
                    static_cast<std::uint32_t>(i)};
  }
}

using SortRange = SortEntry*;

// Orders a run of entries with equal prefixes by the records' full values.
void SortRun(const TZMemTableRecords& store, SortRange begin, SortRange end,
             const std::vector<TZRecordHeader*>& records, const std::vector<TField*>& fields,
             bool ignoreCase) {
  const TField& first = *fields.front();
  const std::vector<TField*> rest(fields.begin() + 1, fields.end());
  const auto restOrder = [&](std::uint32_t a, std::uint32_t b) {
    return store.CompareRecords(*records[a], *records[b], rest, ignoreCase);
  };
  // A number's prefix is its whole value, so the first field is truly equal within the run and
  // only the remaining fields and the position can decide.
  if (!IsStringType(first.DataType())) {
    std::sort(begin, end, [&](const SortEntry& a, const SortEntry& b) {
      const int order = restOrder(a.Position, b.Position);
      return order != 0 ? order < 0 : a.Position < b.Position;
    });
    return;
  }
  // Full keys only for the records of this run: all of them at once would take far more
  // memory than the records themselves.
  const int offset = store.SlotOffset(first) + 1;
  std::vector<std::pair<std::string, std::uint32_t>> keyed;
  keyed.reserve(static_cast<std::size_t>(end - begin));
  for (auto entry = begin; entry != end; ++entry) {
    keyed.emplace_back(std::string(), entry->Position);
    AnsiSortKey(SlotText(records[entry->Position]->Data + offset, first.Size()), ignoreCase,
                keyed.back().first);
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    // The keys compare as unsigned bytes, the same order that the packed prefixes follow.
    if (const int order = a.first.compare(b.first)) return order < 0;
    const int order = restOrder(a.second, b.second);
    return order != 0 ? order < 0 : a.second < b.second;
  });
  // Only the positions are written back, since all entries of the run have the same prefix.
  for (std::size_t i = 0; i < keyed.size(); ++i)
    begin[static_cast<long>(i)].Position = keyed[i].second;
}

void SortTies(const TZMemTableRecords& store, EntryBlock& entries,
              const std::vector<TZRecordHeader*>& records, const std::vector<TField*>& fields,
              bool ignoreCase) {
  // Equal prefixes lie side by side after the sort, so one pass finds every run; a run of one is
  // already in place.
  for (auto run = entries.begin(); run != entries.end();) {
    const auto end = std::find_if_not(
        run, entries.end(), [&](const SortEntry& entry) { return SamePrefix(entry, *run); });
    if (end - run > 1) SortRun(store, run, end, records, fields, ignoreCase);
    run = end;
  }
}

}  // namespace

namespace {

// Whether a field's sort value fits in 32 bits, so that value and position pack into one
// 64-bit word: half the memory of a wide entry while sorting, and a plain integer sort.
bool IsNarrowNumber(TFieldType type) {
  return type == ftSmallint || type == ftWord || type == ftBoolean || type == ftInteger ||
         type == ftAutoInc;
}

TZIndexOrder SortNarrow(const std::vector<TZRecordHeader*>& records, int offset, TFieldType type) {
  // Value in the upper half and position in the lower: integer 5 at position 2 packs to
  // 0x8000000500000002. Equal values then sort by position, and cutting the word to 32 bits gives
  // the position back.
  std::vector<std::uint64_t> packed(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    packed[i] = NumberPrefix(type, records[i]->Data + offset) | i;
  std::sort(packed.begin(), packed.end());
  TZIndexOrder order;
  for (const std::uint64_t entry : packed) order.Append(static_cast<std::uint32_t>(entry));
  return order;
}

}  // namespace

void TZMemTableRecords::BuildIndex(TZIndexDef& index) {
  // On a closed table nothing is built and the index stays inactive.
  if (!FTable.IsCursorOpen()) return;
  if (Trimmed(index.Fields()).empty()) DatabaseError("Field name missing");
  const std::vector<TField*> fields = FTable.GetFieldList(index.Fields());
  // Checked before sorting: a type the comparison does not know would otherwise be met only
  // where keys tie, or read as a number past a short slot.
  for (const TField* field : fields)
    if (SlotOffset(*field) < 0 || !IsIndexable(field->DataType()))
      TypeNotSupported(field->DataType());
  // Despite its name, the option ixInCaseSensitive being set makes the index ignore case.
  const bool ignoreCase = index.Options().test(ixInCaseSensitive);
  // With a filter on, this may first rebuild the filtered list; the positions sorted below refer
  // to the list returned here.
  const std::vector<TZRecordHeader*>& records = Underlying();
  const TField& first = *fields.front();
  if (fields.size() == 1 && IsNarrowNumber(first.DataType())) {
    index.FOrder = SortNarrow(records, SlotOffset(first) + 1, first.DataType());
  } else {
    EntryBlock entries(records.size());
    FillPrefixes(entries, *this, records, first, ignoreCase);
    std::sort(entries.begin(), entries.end(), PrefixLess);
    // For a single number field the prefix says everything and ties are already in position order.
    // A text can differ past its prefix, and further fields are not in it at all.
    const bool exact = fields.size() == 1 && !IsStringType(first.DataType());
    if (!exact) SortTies(*this, entries, records, fields, ignoreCase);
    index.FOrder = entries.TakeOrder();
  }
  index.FFieldList = fields;
  // Set only after the order is complete, so an exception while sorting does not leave a
  // half-built index marked as usable.
  index.FBuilt = true;
  ++index.FBuildCount;
}

// ---- The memory table's switches ----

void TZCustomMemoryTable::SetReadOnly(bool value) {
  // An edit, insert or key entry under way is cancelled first, so that none is left open on a
  // read-only table.
  if (value && (State() == dsEdit || State() == dsInsert || State() == dsSetKey)) Cancel();
  FReadOnly = value;
}

void TZCustomMemoryTable::SetFilter(std::string text) {
  if (!text.empty()) DatabaseError("not supported");
}

void TZCustomMemoryTable::SetFilterOptions(TFilterOptions options) {
  if (options.any()) DatabaseError("not supported");
}

void TZCustomMemoryTable::InternalInitFieldDefs() {
  if (FLineNumberField && !FieldDefs().Find(kLineNumberField))
    FieldDefs().Add(kLineNumberField, ftInteger);
}

void TZCustomMemoryTable::RemoveLineNumberField() {
  // Takes back what InternalInitFieldDefs added at opening, which then finds the name missing
  // again at the next open.
  if (FLineNumberField) FieldDefs().Remove(kLineNumberField);
}

// ---- The memory table ----

TZCustomMemTable::TZCustomMemTable()
    : FIndexDefs(*this), FRecords(std::make_unique<TZMemTableRecords>(*this)) {}

TZCustomMemTable::~TZCustomMemTable() {
  // Closing has to happen here: in the base class's destructor, calls to InternalClose would no
  // longer reach this class. An exception is reported and not passed on, because leaving a
  // destructor with one ends the program.
  try {
    Close();
  } catch (const std::exception& error) {
    InternalHandleException(error);
  }
}

void TZCustomMemTable::InternalOpen() {
  BookmarkSize = sizeof(std::int32_t);
  InitFieldDefsFromFields();
  InternalInitFieldDefs();
  // Also true for a table without fields, so both an empty table and one with only calculated or
  // lookup fields get their fields created from the definitions.
  const bool onlyCalculated = std::all_of(Fields().begin(), Fields().end(), [](const auto& field) {
    return field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup;
  });
  if (onlyCalculated) CreateFields();
  // Comes after the fields are created, since the layout looks up the field objects and their
  // sizes.
  FRecords->BuildLayout();
  FIndexDefs.ResetAll();
  FCursor = -1;
  BindFields(true);
  FLineNumber = LineNumberField() ? FindField(kLineNumberField) : nullptr;
  FOpen = true;
  FRecords->SetFilterOn(Filtered());
}

void TZCustomMemTable::InternalClose() {
  FOpen = false;
  FCursor = -1;
  FRecords->Clear();
  // A built index keeps pointers to the field objects, so it is reset before the default fields
  // are destroyed below; FLineNumber is cleared for the same reason.
  FIndexDefs.ResetAll();
  BindFields(false);
  FLineNumber = nullptr;
  if (DefaultFields()) DestroyDefaultFields();
  RemoveLineNumberField();
}

TRecordBuffer TZCustomMemTable::AllocRecordBuffer() {
  // Allocated in 8-byte words so that the header is aligned: 61 bytes take 8 words.
  // FreeRecordBuffer has to delete it as the same word type.
  const auto words = (static_cast<std::size_t>(GetRecordSize()) + 7) / 8;
  auto* buffer = reinterpret_cast<TRecordBuffer>(new std::uint64_t[words]());
  HeaderOf(buffer).Data = buffer + sizeof(TZRecordHeader);
  return buffer;
}

void TZCustomMemTable::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] reinterpret_cast<std::uint64_t*>(buffer);
  buffer = nullptr;
}

void TZCustomMemTable::InternalInitRecord(TRecordBuffer buffer) {
  TZRecordHeader& header = HeaderOf(buffer);
  header.UniqueId = 0;
  header.Bookmark = 0;
  header.BookmarkFlag = 0;
  header.Data = buffer + sizeof(TZRecordHeader);
  std::memset(header.Data, 0, static_cast<std::size_t>(FRecords->DataSize()));
}

int TZCustomMemTable::GetRecordSize() const { return FRecords->RecordSize(); }

int TZCustomMemTable::GetRecordCount() {
  return FOpen ? static_cast<int>(FRecords->Underlying().size()) : 0;
}

// One past the last record, so that a following gmPrior reads the last one.
void TZCustomMemTable::InternalLast() { FCursor = GetRecordCount(); }

TZRecordHeader* TZCustomMemTable::RecordInOrder(int position) {
  const std::vector<TZRecordHeader*>& records = FRecords->Underlying();
  TZIndexDef* index = FIndexDefs.Current();
  // at() turns a bad position into an exception; a negative one becomes a huge unsigned number and
  // raises as well.
  if (!index) return records.at(static_cast<std::size_t>(position));
  if (!index->Active()) FRecords->BuildIndex(*index);
  const TZIndexOrder& order = index->Order();
  const auto at = static_cast<std::size_t>(position);
  if (at >= order.Count()) throw std::out_of_range("No record at that position of the order");
  const bool descending = index->Options().test(ixDescending);
  // One sorted order serves both directions. Of 5 entries, position 0 of a descending index reads
  // rank 4, so equal keys also appear in reverse list order.
  return records.at(order.At(descending ? order.Count() - 1 - at : at));
}

int TZCustomMemTable::PositionInOrder(const TZRecordHeader* record) {
  if (!record) return -1;
  const int position = FRecords->UnderlyingPosition(*record);
  if (position < 0) return -1;
  TZIndexDef* index = FIndexDefs.Current();
  if (!index) return position;
  if (!index->Active()) FRecords->BuildIndex(*index);
  const int slot = FRecords->IndexSlot(*index, *record, static_cast<std::uint32_t>(position));
  if (slot < 0) return -1;
  // Undoes the mirroring of RecordInOrder; the same subtraction works in both directions.
  return index->Options().test(ixDescending) ? static_cast<int>(index->Order().Count()) - 1 - slot
                                             : slot;
}

// The record sought is nearly always one of the buffered records round the cursor, so those
// are looked at first; any other is found by its identifier and its key in the index.
int TZCustomMemTable::PositionOfId(std::int32_t uniqueId) {
  const int count = GetRecordCount();
  // A cursor before the first or after the last record is moved inside, so the search round it
  // always starts at a real record.
  const int from = std::clamp(FCursor, 0, std::max(count - 1, 0));
  const int reach = std::min(BufferCount() + 1, count);
  for (int distance = 0; distance < reach; ++distance) {
    const int after = from + distance;
    const int before = from - distance;
    // Looks outward to both sides: from 5 it tries 5, 6, 4, 7, 3.
    if (after < count && RecordInOrder(after)->UniqueId == uniqueId) return after;
    if (distance > 0 && before >= 0 && RecordInOrder(before)->UniqueId == uniqueId) return before;
  }
  return PositionInOrder(FRecords->FindById(uniqueId));
}

void TZCustomMemTable::CopyRecord(const TZRecordHeader& from, TRecordBuffer to) {
  TZRecordHeader& header = HeaderOf(to);
  // The header is copied field by field because its Data pointer must stay on the buffer's own
  // bytes. Copied whole, the buffer would share the stored record's data, and an edit would change
  // the store before it is posted.
  header.UniqueId = from.UniqueId;
  header.Bookmark = from.Bookmark;
  header.BookmarkFlag = bfCurrent;
  std::memcpy(header.Data, from.Data, static_cast<std::size_t>(FRecords->DataSize()));
}

TGetResult TZCustomMemTable::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  const int count = GetRecordCount();
  // Records may have gone since the cursor was set, so it is brought back to at most one past the
  // last.
  FCursor = std::min(FCursor, count);
  TGetResult result = grOK;
  switch (mode) {
    case gmNext:
      // From -1 the first step leads to record 0. On the last record the cursor stays where it is
      // and only the result says there are no more.
      if (FCursor < count - 1)
        ++FCursor;
      else
        result = grEOF;
      break;
    case gmPrior:
      if (FCursor > 0)
        --FCursor;
      else
        result = grBOF;
      break;
    case gmCurrent:
      if (FCursor < 0)
        result = grBOF;
      else if (FCursor >= count)
        result = grEOF;
      break;
  }
  // Also wipes what the buffer held, so a buffer returned at either end shows no values of an
  // earlier record.
  InternalInitRecord(buffer);
  if (result == grOK)
    CopyRecord(*RecordInOrder(FCursor), buffer);
  else
    SetBookmarkFlag(buffer, result == grBOF ? bfBOF : bfEOF);
  return result;
}

bool TZCustomMemTable::GetFieldData(const TField& field, void* buffer) {
  if (field.FieldKind() == fkAggregate) return false;
  const TRecordBuffer record = FieldRecordBuffer();
  const int offset = FRecords->SlotOffset(field);
  if (!record || offset < 0) return false;
  const std::uint8_t* slot = HeaderOf(record).Data + offset;
  // A null buffer only asks whether the field has a value.
  if (buffer) {
    // The line number is not kept in the slot but computed as the record's current number, so it
    // follows every change of order.
    if (&field == FLineNumber)
      StoreUnaligned(buffer, static_cast<std::int32_t>(GetRecNo()));
    else
      std::memcpy(buffer, slot + 1, static_cast<std::size_t>(field.DataSize()));
  }
  return slot[0] == 0;
}

void TZCustomMemTable::SetFieldData(TField& field, const void* buffer) {
  if (field.FieldKind() == fkAggregate) return;
  const TRecordBuffer record = FieldRecordBuffer();
  const int offset = FRecords->SlotOffset(field);
  if (!record || offset < 0) return;
  std::uint8_t* slot = HeaderOf(record).Data + offset;
  const auto size = static_cast<std::size_t>(field.DataSize());
  slot[0] = buffer ? 0 : 1;
  if (!buffer) {
    std::memset(slot + 1, 0, size);
  } else if (&field != FLineNumber) {
    std::memcpy(slot + 1, buffer, size);
    // The value lies in slot[1] to slot[size], so this is its last byte: the text is ended even if
    // the caller's buffer was not.
    if (IsStringType(field.DataType())) slot[size] = 0;
  }
  DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

void TZCustomMemTable::ClearCalcFields(TRecordBuffer buffer) {
  FRecords->ClearCalcSlots(HeaderOf(buffer).Data);
}

// Leaves the cursor on a record just stored, at its place in the current order; when the
// record no longer belongs to the order (filtered out), on the same record number.
void TZCustomMemTable::MoveToStoredRecord(const TZRecordHeader* record, int listPosition,
                                          int indexSlot) {
  // Without an index or a filter, the order and the record list are the same.
  if (!FIndexDefs.Current() && !FRecords->FilterOn()) {
    FCursor = listPosition;
    return;
  }
  if (indexSlot >= 0) {
    // IndexSlotAt mirrors for a descending index, and since the mirroring undoes itself it also
    // turns a slot back into a position. The index count already includes the stored record here.
    FCursor = IndexSlotAt(indexSlot);
    return;
  }
  // Finding the record may rebuild the filtered list, which moves the cursor to the start.
  const int cursor = FCursor;
  const int position = PositionInOrder(record);
  // In an empty list this gives -1, the place before the first record.
  FCursor = position >= 0 ? position : std::min(std::max(cursor, 0), GetRecordCount() - 1);
}

int TZCustomMemTable::ListPosition(int orderPosition) {
  const int count = GetRecordCount();
  // A cursor past either end means the new record goes to the end of the list.
  if (orderPosition < 0 || orderPosition >= count) return FRecords->Count();
  if (!FIndexDefs.Current() && !FRecords->FilterOn()) return orderPosition;
  // The new record goes in front of the current one in the record list, even if an index then
  // shows it elsewhere.
  return FRecords->ListPositionOf(*RecordInOrder(orderPosition));
}

int TZCustomMemTable::IndexSlotAt(int orderPosition) {
  const TZIndexDef* index = FIndexDefs.Current();
  // The same conditions as in KeptIndex: a slot is worth passing on only for an index that the
  // store will correct.
  if (!index || !index->Active() || FRecords->FilterOn()) return -1;
  return index->Options().test(ixDescending)
             ? static_cast<int>(index->Order().Count()) - 1 - orderPosition
             : orderPosition;
}

void TZCustomMemTable::InternalPost() {
  const TZRecordHeader& buffer = HeaderOf(ActiveBuffer());
  if (State() == dsEdit) {
    if (FCursor < 0 || FCursor >= GetRecordCount()) DatabaseError("Record not found");
    TZRecordHeader* record = RecordInOrder(FCursor);
    // Without an index or a filter, the only case that reads it, the list position is the
    // cursor.
    const int cursor = FCursor;
    const int slot = FRecords->Replace(*record, buffer, IndexSlotAt(cursor));
    MoveToStoredRecord(record, cursor, slot);
    return;
  }
  const int listPosition = ListPosition(FCursor);
  int slot = -1;
  const TZRecordHeader* record = FRecords->Insert(listPosition, buffer, slot);
  MoveToStoredRecord(record, listPosition, slot);
}

void TZCustomMemTable::InternalAddRecord(TRecordBuffer buffer, bool append) {
  const int listPosition = append ? FRecords->Count() : ListPosition(std::max(FCursor, 0));
  int slot = -1;
  const TZRecordHeader* record = FRecords->Insert(listPosition, HeaderOf(buffer), slot);
  MoveToStoredRecord(record, listPosition, slot);
}

void TZCustomMemTable::InternalDelete() {
  if (FCursor < 0 || FCursor >= GetRecordCount()) DatabaseError("Record not found");
  // Counting may rebuild the filtered list, which moves the cursor to the start.
  const int cursor = FCursor;
  const bool plain = !FIndexDefs.Current() && !FRecords->FilterOn();
  // The list position is known only in the plain case; otherwise -1 makes the store find it.
  FRecords->Delete(RecordInOrder(cursor), plain ? cursor : -1, IndexSlotAt(cursor));
  const int count = GetRecordCount();
  // The next record moves up to the cursor. Deleting the last of 5, at 4, leaves the cursor at 3,
  // and deleting the only record leaves it at -1.
  FCursor = cursor >= count ? cursor - 1 : cursor;
}

void TZCustomMemTable::GetBookmarkData(TRecordBuffer buffer, void* data) {
  StoreUnaligned(data, HeaderOf(buffer).Bookmark);
}

void TZCustomMemTable::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  HeaderOf(buffer).Bookmark = LoadUnaligned<std::int32_t>(data);
}

TBookmarkFlag TZCustomMemTable::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(HeaderOf(buffer).BookmarkFlag);
}

void TZCustomMemTable::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  HeaderOf(buffer).BookmarkFlag = flag;
}

void TZCustomMemTable::InternalGotoBookmark(const void* bookmark) {
  FCursor = PositionOfId(LoadUnaligned<std::int32_t>(bookmark));
}

void TZCustomMemTable::InternalSetToRecord(TRecordBuffer buffer) {
  FCursor = PositionOfId(HeaderOf(buffer).Bookmark);
}

int TZCustomMemTable::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark sorts after any other, and two empty ones are equal.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  if (a.size() != sizeof(std::int32_t) || b.size() != sizeof(std::int32_t))
    DatabaseError("Invalid bookmark");
  // Compares identifiers, which tells the order in which the records were stored and not the order
  // in which they are shown.
  return Order(LoadUnaligned<std::int32_t>(a.data()), LoadUnaligned<std::int32_t>(b.data()));
}

bool TZCustomMemTable::BookmarkValid(const TBookmark& bookmark) {
  if (!FOpen || bookmark.size() != sizeof(std::int32_t)) return false;
  return FRecords->FindById(LoadUnaligned<std::int32_t>(bookmark.data())) != nullptr;
}

int TZCustomMemTable::GetRecNo() {
  if (!FOpen || !ActiveBuffer() || IsEmpty() || GetRecordCount() == 0) return -1;
  // Asking for the number moves the cursor to the current record, so the cursor may have changed
  // after any read of the line number field.
  UpdateCursorPos();
  return FCursor < 0 ? 1 : FCursor + 1;
}

void TZCustomMemTable::DoSetRecNo(int value) {
  CheckBrowseMode();
  const int count = GetRecordCount();
  // In a table of 10 records, 12 becomes 10 and 0 or less becomes 1.
  value = std::min(std::max(value, 1), count);
  if (value == GetRecNo()) return;
  DoBeforeScroll();
  FCursor = value - 1;
  Resync();
  DoAfterScroll();
}

bool TZCustomMemTable::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  if (FCursor < 0 || FCursor >= GetRecordCount()) return false;
  CopyRecord(*RecordInOrder(FCursor), buffer);
  return true;
}

bool TZCustomMemTable::FilterAccepts(TZRecordHeader& record) {
  // The handler reads the stored record itself and not a copy.
  FFilterBuffer = reinterpret_cast<TRecordBuffer>(&record);
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (const std::exception& error) {
    InternalHandleException(error);
  }
  return accept;
}

std::string TZCustomMemTable::IndexName() const {
  const TZIndexDef* index = FIndexDefs.Current();
  return index ? index->Name() : std::string();
}

void TZCustomMemTable::SetIndexName(std::string_view name) {
  // Find gives null for an unknown or empty-handed search, and a null index means the plain order
  // of the record list.
  if (!Active()) return FIndexDefs.SetCurrent(FIndexDefs.Find(name));
  CheckBrowseMode();
  DoBeforeScroll();
  // The cursor is wherever the last buffer fill or painted record number left it: the new
  // order starts from the current record's number, as a refresh does.
  CursorPosChanged();
  UpdateCursorPos();
  FIndexDefs.SetCurrent(FIndexDefs.Find(name));
  CursorPosChanged();
  Resync();
  DoAfterScroll();
}

void TZCustomMemTable::SetFiltered(bool value) {
  if (Active()) {
    CheckBrowseMode();
    FRecords->SetFilterOn(value);
    FRecords->MarkFilterDirty();
    // All index positions refer to the list that was in use so far, so none survives switching
    // between the full and the filtered list.
    FIndexDefs.ResetAll();
    // The refresh finds the current record again in the new list; without one, or when the
    // filter took it away, it starts at the first record.
    FCursor = -1;
    CursorPosChanged();
    Refresh();
  }
  TDataSet::SetFiltered(value);
}

bool TZCustomMemTable::Locate(std::string_view keyFields, const TKeyValues& keyValues,
                              TLocateOptions options) {
  CheckBrowseMode();
  TLocateObject locate(*this, keyFields, keyValues, options);
  const int position = locate.Execute();
  if (position < 0) return false;
  // Positions found count from 0 and record numbers from 1.
  SetRecNo(position + 1);
  return true;
}

TKeyValues TZCustomMemTable::Lookup(std::string_view keyFields, const TKeyValues& keyValues,
                                    std::string_view resultFields) {
  CheckBrowseMode();
  // A single null key finds nothing by definition here; without this test it would be turned into
  // an empty text or 0 and could match.
  if (const auto* single = std::get_if<TFieldValue>(&keyValues);
      single && std::holds_alternative<std::monostate>(*single))
    return TFieldValue();
  const int position = TLocateObject(*this, keyFields, keyValues, {}).Execute();
  if (position < 0) return TFieldValue();
  // The result fields are resolved before the record changes, so a bad name raises with the table
  // still in place.
  const std::vector<TField*> fields = GetFieldList(resultFields);
  // The values can only be read from the current record, so the table goes to the match and back;
  // the controls are held meanwhile so that they do not follow.
  const TDisabledControls disabled(*this);
  const TBookmark bookmark = GetBookmark();
  SetRecNo(position + 1);
  TFieldValues values;
  for (const TField* field : fields) values.push_back(field->AsVariant());
  GotoBookmark(bookmark);
  if (values.size() == 1) return values.front();
  return values;
}

// ---- Locate ----

struct TLocateObject::Key {
  // A key value converted once to the form its field is compared in. Offset points past the null
  // flag. Whole serves the integer and boolean types and currency in ten-thousandths, Real the
  // floats and dates, and Text the strings.
  TFieldType Type;
  int Offset;
  int Size;
  std::int64_t Whole = 0;
  double Real = 0;
  std::string Text;
};

namespace {

std::string ValueText(const TFieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return std::to_string(*whole);
  if (const auto* real = std::get_if<double>(&value)) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", *real);
    return text;
  }
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "True" : "False";
  return {};
}

double ValueReal(const TFieldValue& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1 : 0;
  if (const auto* text = std::get_if<std::string>(&value)) {
    const std::string_view trimmed = Trimmed(*text);
    // An empty text counts as 0, and so does a null value at the end; any other text must be a
    // number from its first to its last character.
    if (trimmed.empty()) return 0;
    char* end = nullptr;
    const std::string copy(trimmed);
    const double number = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size())
      throw EConvertError("'" + *text + "' is not a valid floating point value");
    return number;
  }
  return 0;
}

std::int64_t ValueWhole(const TFieldValue& value) {
  // Returned directly, since the way through a double would lose digits above 2 to the 53rd.
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return *whole;
  if (const auto* text = std::get_if<std::string>(&value)) {
    const double number = ValueReal(value);
    // The text "7.0" is accepted as 7 and "7.5" is refused, while a real value of 7.5 is rounded
    // by the last line to 8.
    if (std::trunc(number) != number)
      throw EConvertError("'" + *text + "' is not a valid integer value");
  }
  const double number = ValueReal(value);
  // The limit lies just under the largest 64-bit integer, about 9.223e18, so the rounding below
  // cannot overflow. Infinity and NaN are refused as well.
  if (!std::isfinite(number) || std::fabs(number) > 9.2e18)
    throw EConvertError(ValueText(value) + " is not a valid integer value");
  return std::llround(number);
}

// A boolean key: true and false by name in any case, or a number (non-zero is true).
bool ValueBoolean(const TFieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    const std::string_view trimmed = Trimmed(*text);
    if (SameName(trimmed, "True")) return true;
    if (SameName(trimmed, "False")) return false;
    try {
      return ValueReal(value) != 0;
    } catch (const EConvertError&) {
      throw EConvertError("'" + *text + "' is not a valid boolean value");
    }
  }
  return ValueReal(value) != 0;
}

}  // namespace

TLocateObject::TLocateObject(TZCustomMemTable& table, std::string_view keyFields,
                             const TKeyValues& keyValues, TLocateOptions options)
    : FTable(table), FOptions(options) {
  FTable.CheckActive();
  FFields = FTable.GetFieldList(keyFields);
  const auto* values = std::get_if<TFieldValues>(&keyValues);
  // A single value goes with exactly one field. A list needs at least two fields and a value for
  // each; values beyond the fields are ignored.
  const bool fits =
      values ? FFields.size() > 1 && values->size() >= FFields.size() : FFields.size() == 1;
  if (!fits) DatabaseError("Key field count and value count does not match");
  FKeys.reserve(FFields.size());
  for (std::size_t i = 0; i < FFields.size(); ++i)
    FKeys.push_back(MakeKey(*FFields[i], values ? (*values)[i] : std::get<TFieldValue>(keyValues)));
}

// Defined here because the list of keys needs the full Key type, which only this file has.
TLocateObject::~TLocateObject() = default;

TLocateObject::Key TLocateObject::MakeKey(const TField& field, const TFieldValue& value) const {
  Key key{field.DataType(), FTable.Records().SlotOffset(field) + 1, field.Size(), 0, 0, {}};
  // A field without a slot has offset -1, which the added 1 turns into 0, so 0 means there is
  // nothing to compare.
  if (key.Offset <= 0) TypeNotSupported(field.DataType());
  switch (field.DataType()) {
    case ftString:
    case ftFixedChar: {
      std::string text = ValueText(value);
      // The key is cut to what the field can hold before it is trimmed: in a field of size 5,
      // "abcdefg" looks for "abcde".
      text.resize(std::min(text.size(), static_cast<std::size_t>(field.Size())));
      key.Text = std::string(Trimmed(text));
      break;
    }
    case ftSmallint:
    case ftWord:
    case ftInteger:
      key.Whole = ValueWhole(value);
      break;
    case ftBoolean:
      key.Whole = ValueBoolean(value) ? 1 : 0;
      break;
    case ftCurrency:
      // Kept in ten-thousandths, which rounds the key to four decimals: 12.34567 becomes 123457
      // and is compared as 12.3457.
      key.Whole = std::llround(ValueReal(value) * 10000);
      break;
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime:
      key.Real = ValueReal(value);
      break;
    default:
      TypeNotSupported(field.DataType());
  }
  return key;
}

int TLocateObject::CompareText(const std::uint8_t* value, const Key& key) const {
  const char* text = reinterpret_cast<const char*>(value);
  const std::size_t length = strnlen(text, static_cast<std::size_t>(key.Size));
  if (length > kLocateBufferSize) DatabaseError("String buffer size too small");
  std::string_view recordText = Trimmed({text, length});
  // The record's text is cut to the key's length, so "Sm" matches "Smith", and an empty key
  // matches every record.
  if (FOptions.test(loPartialKey) && key.Text.size() < recordText.size())
    recordText = recordText.substr(0, key.Text.size());
  return AnsiCompareText(recordText, key.Text);
}

int TLocateObject::CompareRecord(const TZRecordHeader& record) const {
  // The first differing field decides, as in an index. Null flags are not read, so a null number
  // matches a key of 0.
  for (const Key& key : FKeys) {
    const std::uint8_t* value = record.Data + key.Offset;
    int order = 0;
    switch (key.Type) {
      case ftString:
      case ftFixedChar:
        order = CompareText(value, key);
        break;
      case ftSmallint:
        order = Order<std::int64_t>(LoadUnaligned<std::int16_t>(value), key.Whole);
        break;
      case ftWord:
        order = Order<std::int64_t>(LoadUnaligned<std::uint16_t>(value), key.Whole);
        break;
      case ftInteger:
        order = Order<std::int64_t>(LoadUnaligned<std::int32_t>(value), key.Whole);
        break;
      case ftBoolean:
        order = Order<std::int64_t>(LoadUnaligned<std::int16_t>(value), key.Whole);
        break;
      case ftCurrency:
        order = CompareReal(LoadUnaligned<double>(value), static_cast<double>(key.Whole) / 10000);
        break;
      case ftFloat:
      case ftDate:
      case ftTime:
      case ftDateTime:
        order = CompareReal(LoadUnaligned<double>(value), key.Real);
        break;
      default:
        break;
    }
    if (order != 0) return order;
  }
  return 0;
}

// An index fits when its field list starts with the key fields, as whole names: a binary
// search over an index sorted by other leading fields would miss records.
TZIndexDef* TLocateObject::FittingIndex() const {
  TZIndexDefs& indexes = FTable.IndexDefs();
  for (int i = 0; i < indexes.Count(); ++i) {
    std::string_view names = indexes[i].Fields();
    bool fits = true;
    for (const TField* field : FFields) {
      // Takes one name from the list per key field. "City;Name" fits a search by City or by City
      // and Name, but not by Name alone. When the list runs out, the empty rest equals no field
      // name and the index is passed over.
      const std::size_t end = std::min(names.find(';'), names.size());
      fits = SameName(Trimmed(names.substr(0, end)), field->FieldName());
      if (!fits) break;
      names.remove_prefix(std::min(end + 1, names.size()));
    }
    if (fits) return &indexes[i];
  }
  return nullptr;
}

int TLocateObject::Execute() {
  if (TZIndexDef* index = FittingIndex()) return BinarySearch(*index);
  return Scan();
}

namespace {

// The first of the sorted positions whose record is not `below`: a step's comparison is its
// only work besides touching the records the next step may compare.
template <typename Below>
int PartitionPoint(const std::vector<TZRecordHeader*>& records, const TZIndexOrder& positions,
                   Below below) {
  TZRecordHeader* const* const stored = records.data();
  return static_cast<int>(positions.PartitionPoint(
      [stored, below](std::uint32_t position) { return below(*stored[position]); },
      Toucher(ListRecords(records))));
}

// The first of the sorted positions whose record does not order below the key, when that
// record equals the key; -1 otherwise: the same position as halving until the range is empty
// and remembering an equal middle.
template <typename OrderOf>
int LowerBound(const std::vector<TZRecordHeader*>& records, const TZIndexOrder& positions,
               OrderOf orderOf) {
  // In 10, 20, 20, 30 a key of 20 gives 1. A key of 25 stops at 30, which differs, so the result
  // is -1.
  const int first = PartitionPoint(
      records, positions, [orderOf](const TZRecordHeader& record) { return orderOf(record) < 0; });
  if (first == static_cast<int>(positions.Count()) ||
      orderOf(*records[positions.At(static_cast<std::size_t>(first))]) != 0)
    return -1;
  return first;
}

// The first of the sorted positions whose record orders above the key.
template <typename OrderOf>
int UpperBound(const std::vector<TZRecordHeader*>& records, const TZIndexOrder& positions,
               OrderOf orderOf) {
  // In 10, 20, 20, 30 a key of 20 gives 3, one past the last equal record.
  return PartitionPoint(records, positions,
                        [orderOf](const TZRecordHeader& record) { return orderOf(record) <= 0; });
}

template <typename RecordAt, typename OrderOf>
int FirstEqual(int count, RecordAt recordAt, OrderOf orderOf) {
  for (int position = 0; position < count; ++position)
    if (orderOf(recordAt(position)) == 0) return position;
  return -1;
}

}  // namespace

// Hands `use` the record-against-key order: for the common single number key a direct
// comparison, so that searches run as tight loops; otherwise the general one.
template <typename Use>
int TLocateObject::WithComparison(Use use) const {
  if (FKeys.size() == 1) {
    const Key& key = FKeys.front();
    switch (key.Type) {
      case ftInteger:
        return use([offset = key.Offset, whole = key.Whole](const TZRecordHeader& record) {
          return Order<std::int64_t>(LoadUnaligned<std::int32_t>(StoredData(record) + offset),
                                     whole);
        });
      case ftFloat:
      case ftDate:
      case ftTime:
      case ftDateTime: {
        // Values outside this window cannot meet the key even at 15 significant digits.
        const double slack = std::fabs(key.Real) * 1e-13;
        const double lowest = key.Real - slack, highest = key.Real + slack;
        // The key is held by reference, so the comparison must not outlive this object; `use` runs
        // before WithComparison returns.
        return use([&key, lowest, highest](const TZRecordHeader& record) {
          const auto value = LoadUnaligned<double>(StoredData(record) + key.Offset);
          if (value < lowest) return -1;
          if (value > highest) return 1;
          return CompareReal(value, key.Real);
        });
      }
      default:
        break;
    }
  }
  return use([this](const TZRecordHeader& record) { return CompareRecord(record); });
}

int TLocateObject::BinarySearch(TZIndexDef& index) {
  TZMemTableRecords& store = FTable.Records();
  // An index that is not current is built on demand and then serves later searches until a change
  // of the records resets it.
  if (!index.Active()) store.BuildIndex(index);
  const std::vector<TZRecordHeader*>& records = store.Underlying();
  const TZIndexOrder& positions = index.Order();
  const int low =
      WithComparison([&](auto orderOf) { return LowerBound(records, positions, orderOf); });
  if (low < 0) return -1;
  const TZIndexDef* current = FTable.IndexDefs().Current();
  // Without a current index, the order number is the position in the underlying list, which is
  // what an index entry holds.
  if (!current) return static_cast<int>(positions.At(static_cast<std::size_t>(low)));
  if (current == &index && index.Options().test(ixDescending)) {
    // Presented from the end, the equal records' first is the last of them in the positions.
    const int end =
        WithComparison([&](auto orderOf) { return UpperBound(records, positions, orderOf); });
    // In 10, 20, 20, 30 the end for key 20 is 3, so the result is 4 - 3 = 1, the first 20 when
    // shown as 30, 20, 20, 10.
    return static_cast<int>(positions.Count()) - end;
  }
  if (current == &index) return low;
  // The record was found through one index but is shown by another, so its number has to be looked
  // up in the current one.
  return FTable.PositionInOrder(records[positions.At(static_cast<std::size_t>(low))]);
}

int TLocateObject::Scan() {
  const int count = FTable.GetRecordCount();
  if (FTable.IndexDefs().Current()) {
    // Goes through the current order, so that the first match is the first one shown and its
    // position can be used as a record number.
    const auto inOrder = [this](int position) -> const TZRecordHeader& {
      return *FTable.RecordInOrder(position);
    };
    return WithComparison([&](auto orderOf) { return FirstEqual(count, inOrder, orderOf); });
  }
  const std::vector<TZRecordHeader*>& records = FTable.Records().Underlying();
  const auto inList = [&records](int position) -> const TZRecordHeader& {
    return *records[static_cast<std::size_t>(position)];
  };
  return WithComparison([&](auto orderOf) { return FirstEqual(count, inList, orderOf); });
}

}  // namespace zemlo
