// Feeds Format and FormatBuf a format text and an argument list of every kind made from the
// input, and checks that each call ends in a result or an EConvertError, that the literal
// path keeps the text's length, and that FormatBuf writes a prefix of Format's result (or
// raises the same error).
//
// Input: one byte with the number of arguments, the arguments (a kind byte, then the bytes
// of the value), then the format text.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/urformat.h"

namespace {

using zemlo::TVarRec;
using TKind = zemlo::TVarRec::TKind;

class TInput {
 public:
  TInput(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}

  std::uint8_t Byte() { return FPosition < FSize ? FData[FPosition++] : 0; }
  template <class T>
  T Value() {
    T value{};
    const std::size_t length = std::min(sizeof value, FSize - FPosition);
    std::memcpy(&value, FData + FPosition, length);
    FPosition += length;
    return value;
  }
  std::string Text(std::size_t length) {
    length = std::min(length, FSize - FPosition);
    std::string text(reinterpret_cast<const char*>(FData + FPosition), length);
    FPosition += length;
    return text;
  }
  std::string_view Rest() const {
    return {reinterpret_cast<const char*>(FData + FPosition), FSize - FPosition};
  }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPosition = 0;
};

// Owns what the argument records point to.
class TArguments {
 public:
  void Add(TInput& input) {
    switch (input.Byte() % 17) {
      case 0:
        FRecords.emplace_back(input.Value<std::int32_t>());
        break;
      case 1:
        FRecords.emplace_back(input.Value<long long>());
        break;
      case 2: {
        // Scaling a double reaches the whole long double range without the x87 encodings
        // that no arithmetic produces.
        const auto mantissa = input.Value<double>();
        const int exponent = input.Value<std::int16_t>() % 16500;
        FRecords.emplace_back(std::ldexp(static_cast<long double>(mantissa), exponent));
        break;
      }
      case 3:
        FRecords.emplace_back(zemlo::TCurrency{input.Value<std::int64_t>()});
        break;
      case 4:
        FRecords.emplace_back(static_cast<char>(input.Byte()));
        break;
      case 5: {
        const std::string& text = FStrings.emplace_back(input.Text(input.Byte()));
        std::string& shortString = FStrings.emplace_back(1, static_cast<char>(text.size()));
        shortString += text;
        FRecords.emplace_back(
            zemlo::TShortString{reinterpret_cast<const unsigned char*>(shortString.data())});
        break;
      }
      case 6:
        FRecords.emplace_back(std::string_view(FStrings.emplace_back(input.Text(input.Byte()))));
        break;
      case 7: {
        const std::uint8_t length = input.Byte();
        FRecords.emplace_back(length == 255 ? nullptr
                                            : FStrings.emplace_back(input.Text(length)).c_str());
        break;
      }
      case 8:
        FRecords.emplace_back(AddWide(input));
        break;
      case 9:
        FRecords.emplace_back(input.Byte() == 255 ? nullptr : AddWide(input).c_str());
        break;
      case 10:
        FRecords.emplace_back(AddVariant(input));
        break;
      case 11:
        FRecords.emplace_back(reinterpret_cast<const void*>(input.Value<std::uintptr_t>()));
        break;
      case 12:
        FRecords.emplace_back(input.Byte() % 2 == 1);
        break;
      case 13:
        FRecords.emplace_back(&FObject);
        break;
      case 14:
        FRecords.emplace_back(zemlo::TObject::StaticClass());
        break;
      case 15:
        FRecords.emplace_back(input.Value<char16_t>());
        break;
      default:
        FRecords.emplace_back(TVarRec::Interface(&FObject));
    }
  }

  // An asterisk turns an integer argument into a width: a width in the billions would have
  // every run allocate gigabytes, so integers stay small when the format has an asterisk.
  void KeepIntegersSmall() {
    constexpr std::int64_t kLimit = 9999;
    for (TVarRec& record : FRecords) {
      if (record.Kind() != TKind::Integer && record.Kind() != TKind::Int64) continue;
      const std::int64_t value = std::clamp(record.AsInt(), -kLimit, kLimit);
      record = record.Kind() == TKind::Integer ? TVarRec(static_cast<std::int32_t>(value))
                                               : TVarRec(static_cast<long long>(value));
    }
  }

  zemlo::TVarRecs Records() const { return FRecords; }

 private:
  const std::u16string& AddWide(TInput& input) {
    std::u16string& text = FWides.emplace_back();
    for (std::uint8_t length = input.Byte(); length > 0; --length) {
      text += input.Value<char16_t>();
    }
    return text;
  }

  const zemlo::TVariant& AddVariant(TInput& input) {
    switch (input.Byte() % 5) {
      case 0:
        return FVariants.emplace_back();
      case 1:
        return FVariants.emplace_back(zemlo::platform::TNull{});
      case 2:
        return FVariants.emplace_back(input.Value<std::int64_t>());
      case 3:
        return FVariants.emplace_back(input.Byte());
      default:
        return FVariants.emplace_back(input.Text(input.Byte()));
    }
  }

  // Deques: adding an element never moves the ones the records already point to.
  std::deque<std::string> FStrings;
  std::deque<std::u16string> FWides;
  std::deque<zemlo::TVariant> FVariants;
  zemlo::TObject FObject;
  std::vector<TVarRec> FRecords;
};

// Widths and precisions written as digits are as large as the digits say; more than four
// digits in a row could ask for gigabytes of blanks, which only FormatBuf (that clips them)
// is given.
bool HasLongDigitRun(std::string_view format) {
  int run = 0;
  for (char c : format) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run > 4) return true;
  }
  return false;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TOutcome {
  std::string Text;
  std::optional<std::string> Error;
};

template <class TCall>
TOutcome Outcome(TCall call) {
  TOutcome outcome;
  try {
    outcome.Text = call();
  } catch (const zemlo::EConvertError& error) {
    outcome.Error = error.Message();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TInput input(data, size);
  TArguments arguments;
  const int count = input.Byte() % 12;
  for (int i = 0; i < count; ++i) arguments.Add(input);
  const std::string_view format = input.Rest();
  if (format.find('*') != std::string_view::npos) arguments.KeepIntegersSmall();
  const zemlo::TVarRecs records = arguments.Records();

  char buffer[96];
  const std::size_t bufferLength = size % sizeof buffer;
  const TOutcome clipped = Outcome(
      [&] { return std::string(buffer, zemlo::FormatBuf(buffer, bufferLength, format, records)); });
  Check(clipped.Text.size() <= bufferLength);
  if (HasLongDigitRun(format)) return 0;

  if (records.empty()) {
    Check(zemlo::Format(format, records).size() == format.size());
    return 0;
  }
  const TOutcome whole = Outcome([&] { return zemlo::Format(format, records); });
  Check(whole.Error == clipped.Error);
  if (!whole.Error) Check(whole.Text.substr(0, bufferLength) == clipped.Text);
  return 0;
}
