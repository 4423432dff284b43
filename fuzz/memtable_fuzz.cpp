// Drives a memory table with operation sequences read from the input: appends, inserts, edits
// and deletes, cursor moves, index and filter choices, locates and lookups with keys of any
// bytes and length. Every operation ends normally or with one of the table's documented
// errors, and the record count always matches the records a walk from the first reaches.
//
// Input: the Name field's size (one byte), then operations: an opcode byte and its operands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/uZMemDataSet.h"

namespace zemlo {
namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class TInput {
 public:
  TInput(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
  bool Empty() const noexcept { return FAt >= FSize; }
  std::uint8_t Byte() { return Empty() ? 0 : FData[FAt++]; }
  std::int32_t Integer() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    // Mostly small numbers, so that keys meet records; sometimes the whole range.
    return value & 0x80 ? static_cast<std::int32_t>(value) : static_cast<std::int32_t>(value % 16);
  }
  // A text of the input's bytes; a length byte above 250 repeats the text to a long one.
  std::string Text() {
    const std::uint8_t length = Byte();
    std::string text;
    for (int i = 0; i < length % 32 && !Empty(); ++i) text.push_back(static_cast<char>(Byte()));
    if (length > 250 && !text.empty()) {
      while (text.size() < 20000) text += text;
    }
    return text;
  }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FAt = 0;
};

constexpr const char* IndexNames[] = {"", "ByID", "ByIDDesc", "ByName", "ByIDName", "Missing"};

class TFuzzTable {
 public:
  explicit TFuzzTable(int nameSize) {
    FTable.FieldDefs().Add("ID", ftInteger);
    FTable.FieldDefs().Add("Name", ftString, nameSize);
    FTable.FieldDefs().Add("Amount", ftFloat);
    FTable.IndexDefs().Add("ByID", "ID");
    FTable.IndexDefs().Add("ByIDDesc", "ID", IndexOptions({ixDescending}));
    FTable.IndexDefs().Add("ByName", "Name", IndexOptions({ixInCaseSensitive}));
    FTable.IndexDefs().Add("ByIDName", "ID;Name");
    FTable.Open();
  }

  void Operate(TInput& input) {
    try {
      Dispatch(input);
    } catch (const EDatabaseError&) {
    } catch (const EMemTableError&) {
    }
    if (FTable.State() == dsEdit || FTable.State() == dsInsert) FTable.Cancel();
    CheckWalk();
  }

 private:
  void Dispatch(TInput& input) {
    switch (input.Byte() % 12) {
      case 0:
        Write(input, [&] { FTable.Append(); });
        break;
      case 1:
        Write(input, [&] { FTable.Insert(); });
        break;
      case 2:
        Write(input, [&] { FTable.Edit(); });
        break;
      case 3:
        DeleteCurrent();
        break;
      case 4:
        Move(input.Byte());
        break;
      case 5:
        FTable.SetRecNo(input.Integer());
        break;
      case 6:
        FTable.SetIndexName(IndexNames[input.Byte() % std::size(IndexNames)]);
        break;
      case 7:
        ChooseFilter(input.Byte());
        break;
      case 8:
        FTable.Locate("ID", TFieldValue(std::int64_t{input.Integer()}), {});
        break;
      case 9:
        LocateName(input);
        break;
      case 10:
        FTable.Lookup("ID", TFieldValue(std::int64_t{input.Integer()}), "Name;Amount");
        break;
      default:
        FTable.Locate("ID;Name",
                      TFieldValues{TFieldValue(std::int64_t{input.Integer()}), input.Text()}, {});
        break;
    }
  }

  template <class TStart>
  void Write(TInput& input, TStart start) {
    const std::int32_t id = input.Integer();
    const std::string name = input.Text();
    const bool leaveNameNull = input.Byte() % 8 == 0;
    start();
    FTable.FieldByName("ID")->SetAsInteger(id);
    if (!leaveNameNull) FTable.FieldByName("Name")->SetAsString(name);
    FTable.FieldByName("Amount")->SetAsFloat(id / 7.0);
    FTable.Post();
  }

  void DeleteCurrent() {
    if (FTable.RecordCount() > 0) FTable.Delete();
  }

  void Move(std::uint8_t how) {
    switch (how % 4) {
      case 0:
        FTable.First();
        break;
      case 1:
        FTable.Last();
        break;
      case 2:
        FTable.Next();
        break;
      default:
        FTable.Prior();
        break;
    }
  }

  void ChooseFilter(std::uint8_t how) {
    FTable.SetFiltered(false);
    FTable.OnFilterRecord = nullptr;
    if (how % 3 == 1) {
      FTable.OnFilterRecord = [](TDataSet& dataSet, bool& accept) {
        accept = dataSet.FieldByName("ID")->AsInteger() % 3 != 0;
      };
    }
    if (how % 3 != 0) FTable.SetFiltered(true);
  }

  void LocateName(TInput& input) {
    const std::uint8_t how = input.Byte();
    TLocateOptions options;
    options[loCaseInsensitive] = how & 1;
    options[loPartialKey] = how & 2;
    const std::string key = input.Text();
    if (how & 4) {
      // Key values that do not match the key fields: a documented error.
      FTable.Locate("Name", TFieldValues{key, key}, options);
    } else {
      FTable.Locate("Name", TFieldValue(key), options);
    }
  }

  // Small tables only, so that long inputs stay fast. The cursor goes back after the walk.
  void CheckWalk() {
    const int count = FTable.RecordCount();
    if (count > 64) return;
    const int recNo = FTable.RecNo();
    Check(count == 0 ? recNo == -1 : recNo >= 1 && recNo <= count);
    int reached = 0;
    for (FTable.First(); !FTable.Eof(); FTable.Next()) ++reached;
    Check(reached == count);
    if (recNo > 0) FTable.SetRecNo(recNo);
  }

  TZMemTable FTable;
};

}  // namespace
}  // namespace zemlo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zemlo::TInput input(data, size);
  zemlo::TFuzzTable table(1 + input.Byte() % 40);
  while (!input.Empty()) table.Operate(input);
  return 0;
}
