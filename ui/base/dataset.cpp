/*
 * Keeps a window of record buffers over a database cursor, converts the bytes of fields to and
 * from C++ values, and tells linked controls what changed. Navigation and editing calls run in the
 * data set, which drives the cursor through GetRecord and the Internal methods. Its events then go
 * to the data sources and from there to their data links, each of which shows a stretch of the
 * buffers. The state decides what may be written and which buffer fields read. One spare buffer
 * beyond the window receives each fetch, so a failed one leaves the visible rows alone. Pending
 * edits are posted or cancelled before the data set moves.
 */
#include "ui/base/dataset.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ui/base/application.h"

namespace zemlo {

namespace {

const char* const kClosedDataSet = "Cannot perform this operation on a closed dataset";
const char* const kEmptyDataSet = "Cannot perform this operation on an empty dataset";
const char* const kReadOnlyDataSet = "Cannot modify a read-only dataset";
const char* const kNotEditing = "Dataset not in edit or insert mode";

// Names are compared in this form, which makes field lookup ignore case. The cast to unsigned char
// is needed because toupper is undefined for negative char values.
std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool IsTextType(TFieldType type) { return type == ftString || type == ftFixedChar; }

bool IsWholeType(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftWord:
    case ftBoolean:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

bool IsRealType(TFieldType type) {
  return type == ftFloat || type == ftCurrency || type == ftDate || type == ftTime ||
         type == ftDateTime;
}

// dsSetKey counts as editing, since search key values are typed into fields just as record values
// are.
bool IsEditState(TDataSetState state) {
  return state == dsEdit || state == dsInsert || state == dsSetKey;
}

// The type decides how many bytes are read: a boolean is a 16-bit number, like a smallint. This
// must match StoreWhole and DataSize. Unaligned loads are used because a byte buffer promises no
// alignment.
std::int64_t LoadWhole(TFieldType type, const std::uint8_t* data) {
  switch (type) {
    case ftSmallint:
    case ftBoolean:
      return LoadUnaligned<std::int16_t>(data);
    case ftWord:
      return LoadUnaligned<std::uint16_t>(data);
    case ftInteger:
    case ftAutoInc:
      return LoadUnaligned<std::int32_t>(data);
    default:
      return LoadUnaligned<std::int64_t>(data);
  }
}

struct WholeRange {
  std::int64_t Min, Max;
};

// A boolean falls into the full 64-bit range here, which does not matter because SetAsLargeInt has
// already reduced it to 0 or 1.
WholeRange RangeOf(TFieldType type) {
  switch (type) {
    case ftSmallint:
      return {INT16_MIN, INT16_MAX};
    case ftWord:
      return {0, UINT16_MAX};
    case ftInteger:
    case ftAutoInc:
      return {INT32_MIN, INT32_MAX};
    default:
      return {INT64_MIN, INT64_MAX};
  }
}

void StoreWhole(TFieldType type, std::int64_t value, std::uint8_t* data) {
  switch (type) {
    case ftSmallint:
    case ftBoolean:
      return StoreUnaligned(data, static_cast<std::int16_t>(value));
    case ftWord:
      return StoreUnaligned(data, static_cast<std::uint16_t>(value));
    case ftInteger:
    case ftAutoInc:
      return StoreUnaligned(data, static_cast<std::int32_t>(value));
    default:
      return StoreUnaligned(data, value);
  }
}

// Fifteen significant digits hide binary rounding, so 0.1 prints as "0.1". The longest result,
// with sign, point and a three-digit exponent, is 22 characters and fits the buffer.
std::string FormatReal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::string_view TrimmedText(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The whole trimmed text must be used up: " 12 " gives 12, while "12a", "+5", an empty text and a
// number beyond 64 bits raise EConvertError. from_chars ignores the locale.
std::int64_t ParseWhole(std::string_view text) {
  const std::string_view trimmed = TrimmedText(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (error != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty())
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

// Follows the same rules as ParseWhole. The decimal separator is a point whatever the locale, so
// "1,5" raises.
double ParseReal(std::string_view text) {
  const std::string_view trimmed = TrimmedText(text);
  double value = 0;
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (error != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty())
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return value;
}

bool ParseBoolean(std::string_view text) {
  const std::string upper = UpperName(TrimmedText(text));
  if (upper == "TRUE") return true;
  if (upper == "FALSE") return false;
  throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
}

std::string FormatDateValue(TFieldType type, TDateTime value) {
  switch (type) {
    case ftDate:
      return platform::FormatDateTime("yyyy-mm-dd", value);
    case ftTime:
      return platform::FormatDateTime("hh:nn:ss", value);
    default:
      return platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
  }
}

// Texts and byte fields up to a mebibyte: enough for any record, and far from the sizes at
// which a record's size would overflow.
void CheckFieldSize(int size) {
  constexpr int kMaxFieldSize = 1 << 20;
  if (size < 0 || size > kMaxFieldSize) DatabaseError("Invalid field size " + std::to_string(size));
}

}  // namespace

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

std::string FieldTypeName(TFieldType type) {
  static const char* const names[] = {"Unknown",  "String",  "FixedChar", "Smallint", "Word",
                                      "Boolean",  "Integer", "AutoInc",   "Largeint", "Float",
                                      "Currency", "Date",    "Time",      "DateTime", "Bytes",
                                      "Memo",     "Blob"};
  const auto index = static_cast<std::size_t>(type);
  return index < std::size(names) ? names[index] : "Unknown";
}

TLocateOptions LocateOptions(std::initializer_list<TLocateOption> options) {
  TLocateOptions set;
  for (const TLocateOption option : options) set.set(option);
  return set;
}

// ---- Field definitions ----

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  if (name.empty()) DatabaseError("Field name missing");
  CheckFieldSize(size);
  // The checks come before the insertion, so a refused definition leaves the list as it was.
  // IndexOf ignores case: "Id" clashes with "ID".
  if (IndexOf(name) >= 0) DatabaseError("Duplicate name '" + name + "' in field definitions");
  return FItems.emplace_back(std::move(name), type, size, required);
}

void TFieldDefs::Remove(std::string_view name) {
  const int index = IndexOf(name);
  if (index >= 0) FItems.erase(FItems.begin() + index);
}

int TFieldDefs::IndexOf(std::string_view name) const noexcept {
  const std::string upper = UpperName(name);
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (UpperName(FItems[i].Name) == upper) return static_cast<int>(i);
  return -1;
}

const TFieldDef* TFieldDefs::Find(std::string_view name) const noexcept {
  const int index = IndexOf(name);
  return index < 0 ? nullptr : &FItems[index];
}

// ---- Fields ----

TField::TField(TDataSet& dataSet, std::string fieldName, TFieldType type, int size, TFieldKind kind)
    : FDataSet(&dataSet),
      FFieldName(std::move(fieldName)),
      FDataType(type),
      FSize(size),
      FFieldKind(kind) {}

// The bytes a value takes in a buffer. A text has one more for its closing zero, so a string of
// size 20 takes 21, while a byte field has no terminator. Types without a fixed-size value, such
// as memos, give 0.
int TField::DataSize() const noexcept {
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
      return FSize + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return 8;
    case ftBytes:
      return FSize;
    default:
      return 0;
  }
}

// Working space for one value, shared by the getters and setters of this field: the pointer holds
// good until the next of them runs. Small values use FNumber; longer ones use FText, which grows
// and is then reused.
std::uint8_t* TField::Scratch() const {
  const auto size = static_cast<std::size_t>(DataSize());
  if (size <= sizeof FNumber) return reinterpret_cast<std::uint8_t*>(&FNumber);
  if (FText.size() < size) FText.resize(size);
  return FText.data();
}

bool TField::GetData(void* buffer) const { return FDataSet->GetFieldData(*this, buffer); }

// Besides the editing states, writing is allowed while calculated fields are being worked out, but
// then not to fkData fields, so an OnCalcFields handler cannot alter the stored record.
void TField::CheckCanWrite() const {
  const TDataSetState state = FDataSet->State();
  if (IsEditState(state)) return;
  if (state == dsCalcFields && FFieldKind != fkData) return;
  DatabaseError(kNotEditing);
}

void TField::SetData(const void* buffer) {
  CheckCanWrite();
  FDataSet->SetFieldData(*this, buffer);
}

// A null buffer asks just whether there is a value, without copying it.
bool TField::IsNull() const { return !GetData(nullptr); }

void TField::Clear() { SetData(nullptr); }

void TField::CheckType(bool fits, const char* wanted) const {
  if (!fits)
    throw EConvertError("Field '" + FFieldName + "' of type " + FieldTypeName(FDataType) +
                        " cannot be used as " + wanted);
}

// Converts from whatever the field holds: texts are parsed, reals are rounded with halves away
// from zero (2.5 gives 3, -2.5 gives -3). A null or an empty text gives 0, so a caller that must
// tell null from zero asks IsNull first.
std::int64_t TField::AsLargeInt() const {
  if (IsTextType(FDataType)) {
    const std::string text = AsString();
    return text.empty() ? 0 : ParseWhole(text);
  }
  if (IsRealType(FDataType)) return std::llround(AsFloat());
  CheckType(IsWholeType(FDataType), "an integer");
  std::uint8_t* data = Scratch();
  return GetData(data) ? LoadWhole(FDataType, data) : 0;
}

std::int32_t TField::AsInteger() const { return static_cast<std::int32_t>(AsLargeInt()); }

// Whole fields go through AsLargeInt and real fields are read here, dates included, as those are
// stored as doubles. The two methods hand over to each other by type, and the type groups do not
// overlap, so the calls cannot go round in a circle.
double TField::AsFloat() const {
  if (IsTextType(FDataType)) {
    const std::string text = AsString();
    return text.empty() ? 0 : ParseReal(text);
  }
  if (IsWholeType(FDataType)) return static_cast<double>(AsLargeInt());
  CheckType(IsRealType(FDataType), "a number");
  std::uint8_t* data = Scratch();
  return GetData(data) ? LoadUnaligned<double>(data) : 0;
}

TDateTime TField::AsDateTime() const { return AsFloat(); }

// A text must read TRUE or FALSE in any case, or EConvertError is raised; an empty or null text is
// false. Numbers are true when they are not zero.
bool TField::AsBoolean() const {
  if (IsTextType(FDataType)) {
    const std::string text = AsString();
    return !text.empty() && ParseBoolean(text);
  }
  if (IsRealType(FDataType)) return AsFloat() != 0;
  return AsLargeInt() != 0;
}

std::string TField::AsString() const {
  std::uint8_t* data = Scratch();
  if (!GetData(data)) return {};
  if (IsTextType(FDataType)) {
    const char* text = reinterpret_cast<const char*>(data);
    // The length is bounded by the field size, so a text that fills its field without a closing
    // zero is still read within the buffer.
    return std::string(text, strnlen(text, static_cast<std::size_t>(FSize)));
  }
  // Byte fields keep their full size and may contain zeros, so they are not cut at the first one
  // as texts are.
  if (FDataType == ftBytes)
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(FSize));
  if (FDataType == ftBoolean) return LoadWhole(FDataType, data) != 0 ? "True" : "False";
  if (IsWholeType(FDataType)) return std::to_string(LoadWhole(FDataType, data));
  if (FDataType == ftFloat || FDataType == ftCurrency)
    return FormatReal(LoadUnaligned<double>(data));
  // Types with no text form raise here, but a null value has already returned an empty text above.
  CheckType(IsRealType(FDataType), "a text");
  return FormatDateValue(FDataType, LoadUnaligned<double>(data));
}

TFieldValue TField::AsVariant() const {
  // Null must be tested first, because the getters below turn it into 0, false or an empty text.
  if (IsNull()) return std::monostate();
  if (FDataType == ftBoolean) return AsBoolean();
  if (IsWholeType(FDataType)) return AsLargeInt();
  if (IsRealType(FDataType)) return AsFloat();
  return AsString();
}

void TField::SetAsLargeInt(std::int64_t value) {
  if (IsTextType(FDataType)) return SetAsString(std::to_string(value));
  if (IsRealType(FDataType)) return SetAsFloat(static_cast<double>(value));
  CheckType(IsWholeType(FDataType), "an integer");
  // Any nonzero number becomes 1 before the range check, so 5 written to a boolean is stored as 1.
  if (FDataType == ftBoolean) value = value != 0;
  const WholeRange range = RangeOf(FDataType);
  // An out-of-range value raises before anything is stored: 40000 does not fit a smallint, whose
  // upper limit is 32767, but it does fit a word.
  if (value < range.Min || value > range.Max)
    throw EDatabaseError(std::to_string(value) + " is not a valid value for field '" + FFieldName +
                         "'. The allowed range is " + std::to_string(range.Min) + " to " +
                         std::to_string(range.Max));
  std::uint8_t* data = Scratch();
  StoreWhole(FDataType, value, data);
  SetData(data);
}

void TField::SetAsInteger(std::int32_t value) { SetAsLargeInt(value); }

void TField::SetAsFloat(double value) {
  if (IsTextType(FDataType)) return SetAsString(FormatReal(value));
  if (IsWholeType(FDataType)) {
    // The limit lies just below 2 to the power 63, about 9.223e18, so llround cannot overflow.
    // Infinities and NaN are refused too. The narrower range of the field's own type is checked by
    // SetAsLargeInt.
    if (!std::isfinite(value) || std::fabs(value) > 9.2e18)
      throw EDatabaseError(FormatReal(value) + " is not a valid value for field '" + FFieldName +
                           "'");
    return SetAsLargeInt(std::llround(value));
  }
  CheckType(IsRealType(FDataType), "a number");
  std::uint8_t* data = Scratch();
  StoreUnaligned(data, value);
  SetData(data);
}

void TField::SetAsDateTime(TDateTime value) { SetAsFloat(value); }

void TField::SetAsBoolean(bool value) {
  if (IsTextType(FDataType)) return SetAsString(value ? "True" : "False");
  if (IsRealType(FDataType)) return SetAsFloat(value ? 1 : 0);
  SetAsLargeInt(value ? 1 : 0);
}

void TField::SetAsString(std::string_view value) {
  if (IsTextType(FDataType) || FDataType == ftBytes) {
    const auto size = static_cast<std::size_t>(DataSize());
    std::uint8_t* data = Scratch();
    // Text beyond the field size is dropped silently and the rest of the buffer is zeroed, which
    // also writes the terminator. With size 5, "abcdefg" stores "abcde" and one zero byte; "ab"
    // stores two letters and four zeros.
    const std::size_t length = std::min(value.size(), static_cast<std::size_t>(FSize));
    if (length > 0) std::memcpy(data, value.data(), length);
    std::memset(data + length, 0, size - length);
    return SetData(data);
  }
  // A blank text means null for numbers and booleans. Text and byte fields have returned above and
  // store it as a value.
  if (TrimmedText(value).empty()) return Clear();
  if (FDataType == ftBoolean) return SetAsBoolean(ParseBoolean(value));
  if (IsWholeType(FDataType)) return SetAsLargeInt(ParseWhole(value));
  // Dates and times are refused here although AsString can format them; they are written through
  // SetAsDateTime.
  CheckType(FDataType == ftFloat || FDataType == ftCurrency, "a text");
  SetAsFloat(ParseReal(value));
}

// The counterpart of AsVariant: the empty alternative clears the field, and the others go to the
// setter of their type, which converts to the field's own. The last branch takes texts.
void TField::SetAsVariant(const TFieldValue& value) {
  std::visit(
      [this](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          Clear();
        else if constexpr (std::is_same_v<T, bool>)
          SetAsBoolean(item);
        else if constexpr (std::is_same_v<T, std::int64_t>)
          SetAsLargeInt(item);
        else if constexpr (std::is_same_v<T, double>)
          SetAsFloat(item);
        else
          SetAsString(item);
      },
      value);
}

TField* TFields::Find(std::string_view name) const noexcept {
  const auto found = FByName.find(UpperName(name));
  return found == FByName.end() ? nullptr : found->second;
}

// ---- Data set: fields ----

TDataSet::TDataSet() = default;

// Two passes, because UpdateState runs handlers: by then no source points to this object any more.
// A handler that gives its source another data set therefore does not change the list being
// walked.
TDataSet::~TDataSet() {
  for (TDataSource* source : FDataSources) source->FDataSet = nullptr;
  for (TDataSource* source : FDataSources) source->UpdateState();
}

// Must follow a change to the field list, as it renews the positions, the lookup by upper-case
// name and the count of calculated and lookup fields together. The map holds plain pointers, so a
// removed field would otherwise stay reachable.
void TDataSet::RebuildFieldIndexes() {
  FFields.FByName.clear();
  FCalcFieldCount = 0;
  for (std::size_t i = 0; i < FFields.FItems.size(); ++i) {
    TField& field = *FFields.FItems[i];
    field.FIndex = static_cast<int>(i);
    FFields.FByName.emplace(UpperName(field.FieldName()), &field);
    if (field.FieldKind() == fkCalculated || field.FieldKind() == fkLookup) ++FCalcFieldCount;
  }
}

TField& TDataSet::AddField(std::string name, TFieldType type, int size, TFieldKind kind) {
  // Fields are added while the data set is closed; once it is open, its records have been laid out
  // for the existing ones.
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  if (name.empty()) DatabaseError("Field name missing");
  if (FindField(name)) DatabaseError("Duplicate field name '" + name + "'");
  CheckFieldSize(size);
  FFields.FItems.push_back(std::make_unique<TField>(*this, std::move(name), type, size, kind));
  RebuildFieldIndexes();
  return *FFields.FItems.back();
}

TField* TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (!field) DatabaseError("Field '" + std::string(name) + "' not found");
  return field;
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view fieldNames) const {
  std::vector<TField*> fields;
  while (!fieldNames.empty()) {
    // With no further semicolon, find returns npos and the minimum makes it the end of the text.
    // For "ID;Name" the first pass takes "ID" and removes three characters, and the second takes
    // "Name" and removes all four. Empty parts are skipped; an unknown name raises.
    const std::size_t end = std::min(fieldNames.find(';'), fieldNames.size());
    const std::string_view name = TrimmedText(fieldNames.substr(0, end));
    if (!name.empty()) fields.push_back(FieldByName(name));
    fieldNames.remove_prefix(std::min(end + 1, fieldNames.size()));
  }
  return fields;
}

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& def = FFieldDefs[i];
    // A field the program added itself wins over the definition of the same name. The ones made
    // here are marked as default, so DestroyDefaultFields removes them and leaves the program's
    // own.
    if (FindField(def.Name)) continue;
    auto field = std::make_unique<TField>(*this, def.Name, def.DataType, def.Size);
    field->Required = def.Required;
    field->FDefault = true;
    FFields.FItems.push_back(std::move(field));
  }
  RebuildFieldIndexes();
  FDefaultFields = true;
}

void TDataSet::DestroyDefaultFields() {
  std::erase_if(FFields.FItems, [](const auto& field) { return field->IsDefault(); });
  RebuildFieldIndexes();
  FDefaultFields = false;
}

void TDataSet::BindFields(bool binding) {
  if (binding) RebuildFieldIndexes();
}

void TDataSet::InitFieldDefsFromFields() {
  for (const auto& field : FFields)
    if (field->FieldKind() == fkData && !FFieldDefs.Find(field->FieldName()))
      FFieldDefs.Add(field->FieldName(), field->DataType(), field->Size(), field->Required);
}

// Chooses the record that field access works on. Calculation and filtering look at a record that
// need not be the active one, so they set their own buffer. Null means browsing an empty data set.
TRecordBuffer TDataSet::FieldRecordBuffer() const noexcept {
  switch (FState) {
    case dsCalcFields:
      return FCalcBuffer;
    case dsFilter:
      return FFilterBuffer;
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    default:
      return ActiveBuffer();
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (!HasCalcFields()) return;
  // The temporary state lets CheckCanWrite accept calculated fields, and its raised disable count
  // keeps their changes from reaching the controls. Both must be undone on failure as well, hence
  // the catch.
  const TDataSetState saved = SetTempState(dsCalcFields);
  FCalcBuffer = buffer;
  try {
    // Buffers are reused, so results left from another record are wiped before the handler runs;
    // it may not set every field.
    ClearCalcFields(buffer);
    if (OnCalcFields) OnCalcFields(*this);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// Changes the state without sending deUpdateState, so controls do not notice. Each call needs its
// RestoreState with the returned value, or the controls stay disabled.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState previous = FState;
  FState = value;
  ++FDisableCount;
  return previous;
}

void TDataSet::RestoreState(TDataSetState value) {
  FState = value;
  --FDisableCount;
}

// ---- Data set: opening and closing ----

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError(kClosedDataSet);
}

void TDataSet::SetState(TDataSetState value) {
  if (FState == value) return;
  FState = value;
  // A new state starts with no changes, so FModified tells what happened since entering it.
  FModified = false;
  DataEvent(deUpdateState);
}

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen);
    OpenCursor();
    SetState(dsBrowse);
    Fire(AfterOpen);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    Fire(BeforeClose);
    // The state changes before the cursor closes, so links learn that the data set is inactive
    // while the record buffers still exist.
    SetState(dsInactive);
    CloseCursor();
    Fire(AfterClose);
  }
}

void TDataSet::OpenCursor() {
  try {
    InternalOpen();
    UpdateBufferCount();
  } catch (...) {
    // A failure halfway through opening still frees the buffers and closes the cursor, leaving the
    // data set closed as before.
    CloseCursor();
    throw;
  }
  // Filling the buffers cleared the flag, yet the active record is the first one.
  FBOF = true;
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  ClearBuffers();
  InternalClose();
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& buffer : FBuffers) FreeRecordBuffer(buffer);
  FBuffers.clear();
  FBufferCount = 0;
}

// ---- Data set: the buffer ring ----

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  // The window must serve the most demanding link: with a grid of 10 rows and an edit of 1, it
  // holds 10. Without links one record is enough.
  int wanted = 1;
  for (const TDataSource* source : FDataSources)
    for (const TDataLink* link : source->FLinks) wanted = std::max(wanted, link->BufferCount());
  SetBufferCount(wanted);
}

// When rows change their index in the window, each link's first row moves along with them, so the
// link keeps showing the same records.
void TDataSet::ShiftLinks(int distance) {
  if (distance == 0) return;
  for (TDataSource* source : FDataSources)
    for (TDataLink* link : source->FLinks)
      if (link->Active()) link->FFirstRecord = std::max(0, link->FFirstRecord + distance);
}

void TDataSet::SetBufferCount(int value) {
  constexpr int kMaxBufferCount = 1024;
  value = std::clamp(value, 1, kMaxBufferCount);
  if (value == FBufferCount) return;
  if (FRecordCount > value) {
    // Shrinking must keep the active record. With 10 rows, row 7 active and a new size of 5, three
    // rows are dropped from the front; the active index becomes 4, the count 5, and the links move
    // back by 3.
    const int dropped = std::max(0, FActiveRecord - (value - 1));
    std::rotate(FBuffers.begin(), FBuffers.begin() + dropped, FBuffers.end());
    FActiveRecord -= dropped;
    FRecordCount = std::min(FRecordCount - dropped, value);
    ShiftLinks(-dropped);
  }
  // One buffer more than the window is kept, because a fetch writes to FBuffers[FRecordCount], and
  // that index equals the window size when the window is full.
  while (static_cast<int>(FBuffers.size()) > value + 1) {
    FreeRecordBuffer(FBuffers.back());
    FBuffers.pop_back();
  }
  while (static_cast<int>(FBuffers.size()) < value + 1) FBuffers.push_back(AllocRecordBuffer());
  const bool growing = value > FBufferCount;
  FBufferCount = value;
  CursorPosChanged();
  // A larger window is filled from below first, then from above. Rows added above raise the active
  // index, so the links are shifted by the difference. During an edit nothing is fetched, which
  // leaves the edited row in its place.
  if (growing && !IsEditState(FState)) {
    GetNextRecords();
    const int activeBefore = FActiveRecord;
    GetPriorRecords();
    ShiftLinks(FActiveRecord - activeBefore);
  }
}

// With both end flags true the data set counts as empty, and -1 says that the cursor stands on no
// buffered row.
void TDataSet::ClearBuffers() noexcept {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() noexcept {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Takes one buffer to another place and closes the gap: moving 0 to 3 turns A B C D into B C D A,
// and moving 3 to 0 gives D A B C. Just the pointers move, so record contents are not copied.
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  const auto begin = FBuffers.begin();
  if (from < to)
    std::rotate(begin + from, begin + from + 1, begin + to + 1);
  else
    std::rotate(begin + to, begin + from, begin + from + 1);
}

void TDataSet::SetCurrentRecord(int index) {
  if (FCurrentRecord == index) return;
  TRecordBuffer buffer = FBuffers[index];
  // The cursor is put where the buffer says it belongs: at the record it carries a bookmark for,
  // or at one end for a new row that has no neighbour to refer to.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Calculated fields are worked out for each record on arrival, so a buffered row is complete
// before it is shown. An end of data and a failed read both return false.
bool TDataSet::FetchRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (GetRecord(buffer, mode, doCheck) != grOK) return false;
  GetCalcFields(buffer);
  return true;
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  // The fetch goes into the spare buffer. In a full window of A B C, a new D then gives B C D, and
  // A becomes the spare; the active index stays and so points one record further, which MoveBy
  // relies on.
  if (!FetchRecord(FBuffers[FRecordCount], mode, true)) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0)
    ActivateBuffers();
  else if (FRecordCount < FBufferCount)
    ++FRecordCount;
  else
    MoveBuffer(0, FRecordCount);
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  if (!FetchRecord(FBuffers[FRecordCount], gmPrior, true)) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(FRecordCount, 0);
    if (FRecordCount < FBufferCount) {
      ++FRecordCount;
      // A row was put in front of the active one, so its index rises to keep the same record
      // active. In a full window the index stays, and the last row becomes the spare.
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int fetched = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++fetched;
  return fetched;
}

int TDataSet::GetPriorRecords() {
  int fetched = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++fetched;
  return fetched;
}

// Rebuilds the window around the cursor's record. An exact resync raises when that record is gone;
// otherwise the next record and then the previous one take its place, and if neither exists the
// data set is shown empty.
void TDataSet::DoResync(bool exact, bool center) {
  TRecordBuffer spare = FBuffers[FRecordCount];
  if (exact) {
    CursorPosChanged();
    if (!FetchRecord(spare, gmCurrent, true)) DatabaseError("Record not found");
  } else if (!FetchRecord(spare, gmCurrent, false) && !FetchRecord(spare, gmNext, false) &&
             !FetchRecord(spare, gmPrior, false)) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  // Read before ActivateBuffers resets the active index. Centring 10 rows asks for 4 above the
  // record; otherwise it returns to the row it had.
  int before = center ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (before > 0 && GetPriorRecord()) --before;
    GetNextRecords();
    // Near the end of the data too few rows follow, so the space left over is filled with earlier
    // ones.
    GetPriorRecords();
  } catch (...) {
    // The old rows are already gone from the window, so the links must redraw even when filling it
    // failed.
    DataEvent(deDataSetChange);
    throw;
  }
  DataEvent(deDataSetChange);
}

// ---- Data set: moving ----

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  if (FState == dsEdit || FState == dsInsert) {
    // Controls write their pending input into the fields here, and that may set FModified. The
    // flag is therefore tested afterwards: a changed record is posted and an untouched one is
    // cancelled.
    UpdateRecord();
    if (FModified)
      Post();
    else
      Cancel();
  } else if (FState == dsSetKey) {
    Post();
  }
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    // InternalFirst has to leave the cursor before the first record, because GetNextRecord then
    // steps onto it.
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange);
    throw;
  }
  // Fetching the first record cleared the flag, so it is set again once the window is full.
  FBOF = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    // The mirror of First: the cursor goes behind the last record and the window fills backwards,
    // which leaves the last record active.
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  // A move past an end already reached, or by 0, does not touch the window and sends no event to
  // the links.
  if ((distance > 0 && FEOF) || (distance < 0 && FBOF) || distance == 0) return 0;
  FBOF = false;
  FEOF = false;
  int scrolled = 0;
  try {
    for (; distance > 0; --distance, ++moved) {
      if (FActiveRecord < FRecordCount - 1) {
        ++FActiveRecord;
        continue;
      }
      // Worked out before the fetch, which may itself fill the window. A full window of 3 with its
      // last row active, moved by 2, shifts twice: scrolled is -2, the active index stays 2, and 2
      // is returned.
      const int rotates = FRecordCount < FBufferCount ? 0 : 1;
      if (!GetNextRecord()) {
        // The move stops at the end, so the result may be shorter than asked: MoveBy(5) with two
        // records left returns 2 and sets the end flag.
        FEOF = true;
        break;
      }
      scrolled -= rotates;
      if (FActiveRecord < FRecordCount - 1) ++FActiveRecord;
    }
    for (; distance < 0; ++distance, --moved) {
      if (FActiveRecord > 0) {
        --FActiveRecord;
        continue;
      }
      const int rotates = FRecordCount < FBufferCount ? 0 : 1;
      if (!GetPriorRecord()) {
        FBOF = true;
        break;
      }
      scrolled += rotates;
      if (FActiveRecord > 0) --FActiveRecord;
    }
  } catch (...) {
    DataEvent(deDataSetScroll, scrolled);
    throw;
  }
  DataEvent(deDataSetScroll, scrolled);
  DoAfterScroll();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // The cursor may stand on another buffered row after earlier fetches, so it is brought back to
  // the active record before the refresh.
  UpdateCursorPos();
  Fire(BeforeRefresh);
  InternalRefresh();
  Resync();
  Fire(AfterRefresh);
}

// -1 means that the count is not known, which keeps it apart from the 0 of an empty data set.
int TDataSet::GetRecordCount() { return -1; }

int TDataSet::GetRecNo() { return -1; }

void TDataSet::DoSetRecNo(int) {}

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

void TDataSet::InternalHandleException(const std::exception& error) {
  if (TApplication* application = TApplication::Instance()) {
    if (application->OnException)
      application->OnException(error);
    else
      application->ShowException(error);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", platform::ExceptionClassName(error).c_str(), error.what());
}

// ---- Data set: bookmarks ----

TBookmark TDataSet::GetBookmark() {
  // A row not yet stored has no place to return to, so it gives an empty bookmark, as does an
  // empty or closed data set. GotoBookmark ignores an empty one.
  if (FState == dsInactive || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return {};
  TBookmark bookmark(static_cast<std::size_t>(BookmarkSize));
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // InternalGotoBookmark receives a bare pointer without a length, so the size has to be checked
  // here.
  if (static_cast<int>(bookmark.size()) != BookmarkSize) DatabaseError("Invalid bookmark");
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  DoResync(true, true);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// ---- Data set: changing ----

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(kReadOnlyDataSet);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    Fire(OnNewRecord);
  } catch (...) {
    // A failing OnNewRecord handler abandons the new row: the cursor is set first, then the window
    // is read again in browse state.
    UpdateCursorPos();
    ReturnToBrowse();
    throw;
  }
  // Defaults filled in by OnNewRecord do not count as changes. A new row that the user leaves
  // untouched is therefore cancelled by CheckBrowseMode, not posted.
  FModified = false;
  DataEvent(deDataSetChange);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::ReturnToBrowse() {
  SetState(dsBrowse);
  Resync();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  // The flag sends the cursor to the end whenever this row is made current. GetPriorRecords
  // depends on it: it starts from the new row and reads the last stored records in above it.
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  GetPriorRecords();
  InternalLast();
  EndInsertAppend();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the spare buffer moves in, because ActiveBuffer then means the new row. With A B
  // C and B active, the window becomes A, new, B, C, and the new row carries B's bookmark so the
  // cursor can find its place.
  const TBookmark current = GetBookmark();
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (FRecordCount == 0 || current.empty())
    SetBookmarkFlag(buffer, bfBOF);
  else
    SetBookmarkData(buffer, current.data());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  CheckActive();
  // An empty data set has no record to edit, so editing starts a new one.
  if (FRecordCount == 0) return Insert();
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::UpdateRecord() {
  if (FState == dsEdit || FState == dsInsert || FState == dsSetKey) DataEvent(deUpdateRecord);
}

// Runs a cursor operation until it succeeds or the handler gives up. An action other than daFail
// or daAbort tries again; daFail, the preset answer, passes the error on, and daAbort replaces it
// with EAbort. Exceptions that are not EDatabaseError skip the handler.
void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& onError) {
  for (;;) {
    try {
      // Repeated for each try, since the error handler may have moved the cursor.
      UpdateCursorPos();
      (this->*operation)();
      return;
    } catch (const EDatabaseError& error) {
      TDataAction action = daFail;
      if (onError) onError(error, *this, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::Post() {
  CheckActive();
  // Comes before the state test, so controls also hand over their input when search keys are being
  // entered.
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforePost);
  // When this fails the exception leaves here, so the state remains edit or insert and the user's
  // input can be corrected and posted again.
  CheckOperation(&TDataSet::InternalPost, OnPostError);
  ReturnToBrowse();
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforeCancel);
  // Giving up an inserted row makes another record active, so the scroll events fire; cancelling
  // an edit stays on its record. Noted now because the state changes below.
  const bool scrolls = FState == dsInsert;
  if (scrolls) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  ReturnToBrowse();
  Fire(AfterCancel);
  if (scrolls) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A row being inserted is not stored yet, so discarding it is all there is to do.
  if (FState == dsInsert || FState == dsSetKey) return Cancel();
  if (FRecordCount == 0) DatabaseError(kEmptyDataSet);
  DataEvent(deCheckBrowseMode);
  CheckCanModify();
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  ReturnToBrowse();
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::AppendRecord(const TFieldValues& values) {
  BeginInsertAppend();
  const TDisabledControls disabled(*this);
  // The spare buffer takes the active place so that fields write to it, but FRecordCount is not
  // raised. The catch moves it back, which restores the order of the rows.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  try {
    InitRecord(buffer);
    // Set directly, without SetState, so no state event goes out for a row that controls are not
    // meant to see.
    FState = dsInsert;
    Fire(OnNewRecord);
    Fire(AfterInsert);
    const std::size_t count = std::min(values.size(), FFields.FItems.size());
    // Values match fields by position: if the second field is calculated, the second value is
    // skipped, not passed to the third field. Surplus values are ignored, and fields without a
    // value keep what the new record gave them.
    for (std::size_t i = 0; i < count; ++i)
      if (FFields.FItems[i]->FieldKind() == fkData) FFields.FItems[i]->SetAsVariant(values[i]);
    Fire(BeforePost);
    InternalAddRecord(buffer, true);
  } catch (...) {
    FState = dsBrowse;
    FModified = false;
    MoveBuffer(FActiveRecord, FRecordCount);
    throw;
  }
  FState = dsBrowse;
  FModified = false;
  Resync();
  Fire(AfterPost);
}

// ---- Data set: finding and filtering ----

bool TDataSet::Locate(std::string_view, const TKeyValues&, TLocateOptions) { return false; }

TKeyValues TDataSet::Lookup(std::string_view, const TKeyValues&, std::string_view) {
  return TFieldValue();
}

void TDataSet::SetFiltered(bool value) {
  if (!Active()) {
    FFiltered = value;
    return;
  }
  CheckBrowseMode();
  if (FFiltered == value) return;
  FFiltered = value;
  // The window may hold rows the new setting leaves out, so it is read again from the start.
  First();
}

void TDataSet::SetFilter(std::string text) { FFilterText = std::move(text); }

void TDataSet::SetFilterOptions(TFilterOptions options) { FFilterOptions = options; }

// ---- Data set: controls ----

void TDataSet::DisableControls() {
  // Calls nest, and the outermost one alone records the state, which EnableControls compares with
  // the state at the end.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount != 0) return;
  // Events held back meanwhile are not replayed one by one: links get a state event if the state
  // differs and then one event that makes them read everything again, provided the data set was
  // open before and still is.
  if (FDisableState != FState) DataEvent(deUpdateState);
  if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent);
}

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  // The field's address travels in info. Writes made while calculating are left out, so they do
  // not mark the record as changed or start another calculation.
  if (event == deFieldChange && FState != dsCalcFields && FState != dsFilter) {
    const TField* field = reinterpret_cast<const TField*>(info);
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
    if (AutoCalcFields && HasCalcFields() && (FState == dsEdit || FState == dsInsert) &&
        field->FieldKind() == fkData)
      GetCalcFields(ActiveBuffer());
  }
  if (FDataSources.empty()) return;
  if (!ControlsDisabled()) {
    for (TDataSource* source : FDataSources) source->DataEvent(event, info);
  } else if ((event == deUpdateState && FState == dsInactive) || event == deLayoutChange) {
    // Closing or a new layout needs more than fresh data, so it raises the event that
    // EnableControls will send.
    FEnableEvent = deLayoutChange;
  }
}

// ---- Data sources ----

TDataSource::TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // Walks a copy, because each SetDataSource(nullptr) removes that link from FLinks.
  for (TDataLink* link : std::vector<TDataLink*>(FLinks)) link->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (FDataSet == dataSet) return;
  if (FDataSet) std::erase(FDataSet->FDataSources, this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->FDataSources.push_back(this);
  UpdateState();
  // The links of this source may need more rows than the new data set buffers so far.
  if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::SetEnabled(bool value) {
  FEnabled = value;
  UpdateState();
}

void TDataSource::UpdateState() {
  // A disabled source looks closed to its links, whatever the data set does.
  const TDataSetState state = FEnabled && FDataSet ? FDataSet->State() : dsInactive;
  if (FState == state) return;
  const TDataSetState prior = FState;
  FState = state;
  NotifyLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(*this);
  // On becoming active the whole record is new to the handler, which the null field says.
  if (prior == dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::NotifyLinks(TDataEvent event, std::intptr_t info) {
  // A copy is walked because a link may attach or detach while it handles the event.
  for (TDataLink* link : std::vector<TDataLink*>(FLinks)) link->DataEvent(event, info);
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == deUpdateState) return UpdateState();
  if (FState == dsInactive) return;
  NotifyLinks(event, info);
  switch (event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

// ---- Data links ----

TDataLink::~TDataLink() {
  // Leaves the list directly, not through SetDataSource, which could call ActiveChanged after the
  // derived part of the link is gone.
  if (FDataSource) std::erase(FDataSource->FLinks, this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (FDataSource == source) return;
  if (FDataSource) std::erase(FDataSource->FLinks, this);
  FDataSource = source;
  if (FDataSource) {
    FDataSource->FLinks.push_back(this);
    // The window grows before the link becomes active, so the rows it needs are there when
    // ActiveChanged runs.
    if (TDataSet* dataSet = DataSet()) dataSet->UpdateBufferCount();
  }
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  value = std::max(1, value);
  if (FBufferCount == value) return;
  FBufferCount = value;
  if (TDataSet* dataSet = DataSet()) dataSet->UpdateBufferCount();
  if (FActive) {
    const TDataSet* dataSet = DataSet();
    // The active record must stay within the link's rows: with record 7 active and 5 rows, the
    // first row may lie from 3 to 7, so a first row of 0 moves to 3.
    FFirstRecord = std::clamp(FFirstRecord, std::max(0, dataSet->FActiveRecord - value + 1),
                              dataSet->FActiveRecord);
  }
}

// The data set counts from the start of the window and the link from its own first row. While
// search keys are entered there is one row, numbered 0.
int TDataLink::ActiveRecord() const noexcept {
  if (!FActive || FDataSource->State() == dsSetKey) return 0;
  return DataSet()->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int value) {
  if (!FActive || FDataSource->State() == dsSetKey) return;
  TDataSet* dataSet = DataSet();
  // Moves the active index without an event or a cursor move. A caller that uses it to read
  // another row must set the old index back afterwards.
  dataSet->FActiveRecord =
      std::clamp(value + FFirstRecord, 0, std::max(0, dataSet->FRecordCount - 1));
}

int TDataLink::RecordCount() const noexcept {
  if (!FActive) return 0;
  if (FDataSource->State() == dsSetKey) return 1;
  return std::min(DataSet()->FRecordCount - FFirstRecord, FBufferCount);
}

bool TDataLink::Edit() {
  if (TDataSet* dataSet = DataSet(); dataSet && FDataSource->State() == dsBrowse) dataSet->Edit();
  // FEditing follows the state events sent during Edit, so the result says whether editing really
  // began or was already under way.
  return FEditing;
}

void TDataLink::UpdateState() {
  const bool active = FDataSource && FDataSource->State() != dsInactive;
  if (active != FActive) {
    // The flag and first row are set before the notification, so an override of ActiveChanged sees
    // the new situation. Activity comes before editing, as a link is editing only while active.
    FActive = active;
    FFirstRecord = 0;
    ActiveChanged();
  }
  const bool editing = active && IsEditState(FDataSource->State());
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == deUpdateState) return UpdateState();
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      // While UpdateData copies a control's input into fields, the resulting change is not sent
      // back to the control it came from.
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int distance = 0;
      if (FDataSource->State() != dsSetKey) {
        const int active = DataSet()->FActiveRecord;
        // The scroll from MoveBy first moves the link with its records, then distance brings the
        // active one into view. With 5 rows from 5, active record 9 and a scroll of -1, the rows
        // start at 4 and end at 8; distance is 1, so they start at 5 again and the control scrolls
        // by one.
        const int first = FFirstRecord + static_cast<int>(info);
        const int last = first + FBufferCount - 1;
        if (active > last)
          distance = active - last;
        else if (active < first)
          distance = active - first;
        FFirstRecord = std::max(0, first + distance);
      }
      if (event == deDataSetChange)
        DataSetChanged();
      else if (event == deDataSetScroll)
        DataSetScrolled(distance);
      else
        LayoutChanged();
      break;
    }
    case deUpdateRecord:
      FUpdating = true;
      try {
        UpdateData();
      } catch (...) {
        // Cleared on failure too, or the link would ignore later field changes.
        FUpdating = false;
        throw;
      }
      FUpdating = false;
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

}  // namespace zemlo
