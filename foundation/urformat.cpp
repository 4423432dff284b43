/*
 * Expands printf-like directives into text, either into a growing string or into a caller's fixed
 * buffer. A scanner copies plain text, parses a directive at a time into a small record, takes its
 * argument from a shared running index and hands both to the writer for that type. Floating-point
 * and currency values are first rounded into digit records, then laid out with the user's
 * separators, and padded last. Output goes through one object whose final step must run before a
 * growing result is used, since that string is sized by a guess beforehand. With no arguments the
 * string variant skips the scanner and only patches line breaks.
 */
#include "foundation/urformat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/cpu.h"

namespace zemlo {

namespace {

// Indexed by the two constants below, so the order must match theirs. These texts are formats
// themselves: Fail passes them back to Format with a single string argument.
constexpr const char* kErrorTexts[] = {
    "Format '%s' invalid or incompatible with argument",
    "No argument for format '%s'",
};
constexpr int kInvalidFormat = 0;
constexpr int kNoArgument = 1;

// Longest directive text an error message names.
constexpr std::size_t kMaxDirectiveInMessage = 31;
// Precisions above these limits fall back to the defaults.
constexpr int kMaxIntegerPrecision = 16;
// The digit buffers rely on this limit: raising it means checking the sizes of TSignificantDigits,
// TFixedDigits, TNumberText and the local to_chars buffers.
constexpr int kMaxFloatPrecision = 18;
constexpr int kDefaultDecimals = 2;
constexpr int kDefaultSignificantDigits = 15;
// Fixed forms switch to the exponent form from this magnitude on, as the platform's own
// conversion does beyond 18 integer digits; it also bounds the size of every converted number.
constexpr long double kFixedFormLimit = 1e18L;
// Currency values are integers scaled by 10^4.
constexpr int kCurrencyDecimals = 4;
// Indexed by the number of currency decimals to drop, 0 to kCurrencyDecimals.
constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000};

// Length of `text` without a final UTF-8 sequence that was cut short, so a text cut at a
// byte count still ends on a whole character.
std::size_t CompleteUtf8Length(std::string_view text) {
  // Steps back over the trailing continuation bytes to the byte that should lead them, then
  // compares the length it announces with the bytes present. E2 82, the start of a three-byte
  // character, has one continuation byte; 1 + 1 < 3, so the result is 0.
  std::size_t start = text.size();
  std::size_t continuations = 0;
  // A sequence has at most three continuation bytes, so looking further back would tell nothing
  // more.
  while (start > 0 && continuations < 3 &&
         (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
    ++continuations;
  }
  // Continuation bytes with no lead before them are malformed rather than cut short, and are kept.
  if (start == 0) return text.size();
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  std::size_t sequenceLength = 0;
  if (lead >= 0xC0 && lead < 0xE0) {
    sequenceLength = 2;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    sequenceLength = 3;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    sequenceLength = 4;
  }
  // The length stays 0 for ASCII and for bytes that cannot lead a sequence, so such text is kept
  // whole.
  return continuations + 1 < sequenceLength ? start - 1 : text.size();
}

// The result is a view into the same storage and can be up to three bytes shorter than maxLength.
// Text that already fits is returned untouched, even if it ends in a partial sequence.
std::string_view CutToCompleteUtf8(std::string_view text, std::size_t maxLength) {
  if (text.size() <= maxLength) return text;
  text = text.substr(0, maxLength);
  return text.substr(0, CompleteUtf8Length(text));
}

// The lead byte tells the sequence length and each following byte carries six bits: U+20AC becomes
// E2 82 AC. There is no check for surrogates here; WideToUtf8 replaces them beforehand.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// 16-bit text as UTF-8; a surrogate without its partner becomes U+FFFD.
std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  // One byte per unit is exact for ASCII; other text makes the string grow, as a single unit can
  // need three bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    const bool high = c >= 0xD800 && c < 0xDC00;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // low half is used up here, hence the extra step of i.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // Reached for a lone low half and for a high half that is last or not followed by a low one.
      // The following unit is not skipped, so it is still converted by itself.
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// "00" "01" ... "99": two decimal digits per division halves the divisions.
constexpr std::array<char, 200> kDigitPairs = [] {
  // The pair for n stands at 2n and 2n + 1, so 42 is found at positions 84 and 85.
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Enough for the digits of any 64-bit value in any base used here.
constexpr std::size_t kIntegerDigitsCapacity = 24;

// Writes the decimal digits of `value` so that they end at `end`; returns where they start.
char* WriteDecimalDigits(std::uint64_t value, char* end) {
  // Works from the right: 12345 writes "45", then "23", and leaves 1 for the single-digit branch.
  // The caller must provide 20 bytes before `end` for the largest value; no terminator is written.
  while (value >= 100) {
    const std::uint64_t pair = value % 100;
    value /= 100;
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * pair], 2);
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * value], 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// Testing after the first digit makes zero come out as "0". At most 16 bytes before `end` are
// used.
char* WriteHexDigits(std::uint64_t value, char* end) {
  do {
    *--end = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return end;
}

// The first per-cent sign in [position, end), or end.
const char* FindPercentSign(const char* position, const char* end) {
  return platform::FindByte(position, end, '%');
}

// Where the formatting path writes: a std::string that grows as needed, or a caller's buffer
// whose end silently drops whatever does not fit.
class TOutput {
 public:
  // Until Finish cuts it, the target holds filler beyond the written part. It must outlive this
  // object, and nobody else may resize it meanwhile, as the positions point into its storage.
  TOutput(std::string& target, std::size_t estimate) : FTarget(&target) {
    target.resize(estimate);
    Rebase(0);
  }
  // FTarget stays null here, which is how Room and Finish recognize a buffer that cannot grow.
  TOutput(char* buffer, std::size_t length)
      : FBegin(buffer), FPosition(buffer), FEnd(buffer + length) {}

  void Put(char c) {
    // Room is asked only when the space is used up, so the usual case costs one comparison.
    if (FPosition == FEnd && Room(1) == 0) return;
    *FPosition++ = c;
  }
  void Put(std::string_view text) {
    std::size_t length = text.size();
    // An empty view may hold a null pointer, which memcpy must not be given even for a length of
    // zero.
    if (length == 0) return;
    // A fixed buffer takes the part that fits and is then full, so later pieces are dropped too
    // and the content stays an exact prefix of the whole result.
    if (static_cast<std::size_t>(FEnd - FPosition) < length) length = Room(length);
    if (length == 0) return;
    std::memcpy(FPosition, text.data(), length);
    FPosition += length;
  }
  void Fill(char c, std::size_t count) {
    if (count == 0) return;
    if (static_cast<std::size_t>(FEnd - FPosition) < count) count = Room(count);
    if (count == 0) return;
    std::memset(FPosition, c, count);
    FPosition += count;
  }
  // The number of characters written; a growing target is cut to exactly those.
  std::size_t Finish() {
    const auto length = static_cast<std::size_t>(FPosition - FBegin);
    if (FTarget != nullptr) FTarget->resize(length);
    return length;
  }

 private:
  // Makes room for `wanted` more characters where the target can grow; returns how many fit.
  std::size_t Room(std::size_t wanted) {
    const auto used = static_cast<std::size_t>(FPosition - FBegin);
    if (FTarget != nullptr) {
      // Doubling keeps the number of reallocations low; used + wanted covers an empty target and
      // pieces larger than the doubled size. The resize may move the characters, so the three
      // positions must be set anew from the offset saved above.
      FTarget->resize(std::max(FTarget->size() * 2, used + wanted));
      Rebase(used);
    }
    return std::min(wanted, static_cast<std::size_t>(FEnd - FPosition));
  }
  void Rebase(std::size_t used) {
    FBegin = FTarget->data();
    FPosition = FBegin + used;
    FEnd = FBegin + FTarget->size();
  }

  std::string* FTarget = nullptr;
  // FBegin <= FPosition <= FEnd holds throughout; everything before FPosition has been written.
  char* FBegin = nullptr;
  char* FPosition = nullptr;
  char* FEnd = nullptr;
};

// A converted number: short enough for a fixed buffer, whose end is guarded anyway.
class TNumberText {
 public:
  void Put(char c) {
    // The longest fixed form has 19 integer digits, 6 separators, a decimal separator and 18
    // decimals, 44 characters in all, so the guard does not cut a number with the present limits.
    if (FLength < FText.size()) FText[FLength++] = c;
  }
  void Put(std::string_view text) {
    for (char c : text) Put(c);
  }
  void Fill(char c, int count) {
    // The count is signed because the layout functions pass differences that can be negative;
    // those write nothing.
    for (int i = 0; i < count; ++i) Put(c);
  }
  std::string_view View() const { return {FText.data(), FLength}; }

 private:
  std::array<char, 64> FText{};
  std::size_t FLength = 0;
};

// A number rounded to a count of significant digits: Digits[0].Digits[1..] * 10^Exponent.
struct TSignificantDigits {
  // Kept apart from the digits: the layout functions leave the sign out and WriteFloat puts it in
  // front.
  bool Negative = false;
  std::array<char, 24> Digits{};
  int Count = 0;
  // Counts from the first digit: 1234.5 has the digits 12345 and exponent 3.
  int Exponent = 0;
};

// A number rounded to a count of decimals: IntegerCount digits, then the decimals.
struct TFixedDigits {
  bool Negative = false;
  // Holds integer digits and decimals without a separator. At most 19 + 18 = 37 are needed, the
  // 19th integer digit arising when a value just below kFixedFormLimit rounds up.
  std::array<char, 48> Digits{};
  int IntegerCount = 0;
  int DecimalCount = 0;
};

bool AllZero(const char* digits, int count) {
  return std::all_of(digits, digits + count, [](char c) { return c == '0'; });
}

// The value of a float directive's argument: a floating-point number, or a currency kept
// as its exact scaled integer so its decimals round exactly.
struct TFloatValue {
  // Selects which of the next two fields counts; the other one keeps its zero.
  bool IsCurrency = false;
  long double Float = 0;
  std::int64_t Scaled = 0;

  bool IsFinite() const { return IsCurrency || std::isfinite(Float); }
  // The sign bit also marks -0.0 as negative; the digit functions clear the flag again once all
  // digits are zero.
  bool IsNegative() const { return IsCurrency ? Scaled < 0 : std::signbit(Float); }
  std::uint64_t ScaledMagnitude() const {
    // Negating in unsigned arithmetic is defined for the smallest 64-bit value too, whose
    // magnitude 2^63 has no signed counterpart.
    return Scaled < 0 ? 0 - static_cast<std::uint64_t>(Scaled) : static_cast<std::uint64_t>(Scaled);
  }
};

// Parses std::to_chars' "[-]d[.ddd]e(+|-)dd" into digits and exponent.
void ParseScientific(std::string_view text, TSignificantDigits& out) {
  // "-1.25e+03" gives the digits 125, count 3 and exponent 3. The minus is skipped because the
  // caller sets Negative, and infinities and NAN must have been sorted out before.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] != '.' && out.Count < static_cast<int>(out.Digits.size())) {
      out.Digits[out.Count++] = text[i];
    }
  }
  bool negativeExponent = false;
  // The first step passes the 'e', the second the exponent's sign.
  if (++i < text.size()) negativeExponent = text[i++] == '-';
  int exponent = 0;
  for (; i < text.size(); ++i) exponent = exponent * 10 + (text[i] - '0');
  out.Exponent = negativeExponent ? -exponent : exponent;
}

void CurrencySignificantDigits(std::uint64_t magnitude, int significant, TSignificantDigits& out) {
  // The digits start as zeros, so a number shorter than `significant` is already padded and a zero
  // amount needs nothing more. `significant` must be at least 1 and fit into Digits.
  out.Count = significant;
  std::fill_n(out.Digits.begin(), significant, '0');
  if (magnitude == 0) return;
  char buffer[kIntegerDigitsCapacity];
  char* end = buffer + sizeof buffer;
  const char* start = WriteDecimalDigits(magnitude, end);
  const int length = static_cast<int>(end - start);
  // Moves the point back by the currency scale: 12.5 is stored as 125000, six digits, so the
  // exponent is 6 - 1 - 4 = 1.
  out.Exponent = length - 1 - kCurrencyDecimals;
  std::copy_n(start, std::min(length, significant), out.Digits.begin());
  // The first dropped digit alone decides, since a half already rounds up and what follows it
  // cannot change that.
  if (length <= significant || start[significant] < '5') return;
  // Round half away from zero; a carry through every digit gives 10^(Exponent + 1).
  for (int i = significant - 1; i >= 0; --i) {
    if (out.Digits[i] != '9') {
      ++out.Digits[i];
      return;
    }
    out.Digits[i] = '0';
  }
  // 9.9996 at four digits is stored as 99996: the 6 rounds 9999 up, all digits turn to 0, and this
  // makes it 1000 with exponent 1, that is 10.00.
  out.Digits[0] = '1';
  ++out.Exponent;
}

TSignificantDigits SignificantDigits(const TFloatValue& value, int significant) {
  TSignificantDigits digits;
  if (value.IsCurrency) {
    digits.Negative = value.Scaled < 0;
    CurrencySignificantDigits(value.ScaledMagnitude(), significant, digits);
  } else {
    char buffer[48];
    // The precision of to_chars counts digits after the point, one fewer than the significant
    // ones. Its output ignores the locale and has no terminator, so result.ptr marks the end and
    // the user's separator comes in later.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.Float,
                                      std::chars_format::scientific, significant - 1);
    digits.Negative = value.IsNegative();
    ParseScientific({buffer, static_cast<std::size_t>(result.ptr - buffer)}, digits);
  }
  // Negative zero is shown without a minus.
  if (AllZero(digits.Digits.data(), digits.Count)) digits.Negative = false;
  return digits;
}

// Splits "[-]iii[.ddd]" into integer digits and decimals.
void ParseFixed(std::string_view text, TFixedDigits& out) {
  // "-12.50" gives the digits 1250 with two integer digits and two decimals. As in
  // ParseScientific, the sign is the caller's business.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  int count = 0;
  for (char c : text) {
    if (c == '.') {
      out.IntegerCount = count;
    } else if (count < static_cast<int>(out.Digits.size())) {
      out.Digits[count++] = c;
    }
  }
  // With zero decimals to_chars writes no point, so the loop never set the integer count.
  if (text.find('.') == std::string_view::npos) out.IntegerCount = count;
  out.DecimalCount = count - out.IntegerCount;
}

void CurrencyFixedDigits(std::uint64_t magnitude, int decimals, TFixedDigits& out) {
  int scaledDecimals = kCurrencyDecimals;
  if (decimals < kCurrencyDecimals) {
    // Round half away from zero by integer arithmetic: no binary fraction gets in the way.
    const std::uint64_t divisor = kPowersOfTen[kCurrencyDecimals - decimals];
    // 12.345 is stored as 123450; for two decimals the divisor is 100, the remainder 50 rounds
    // 1234 up to 1235, and the result reads 12.35.
    const std::uint64_t remainder = magnitude % divisor;
    magnitude = magnitude / divisor + (remainder * 2 >= divisor ? 1 : 0);
    scaledDecimals = decimals;
  }
  char buffer[kIntegerDigitsCapacity];
  char* end = buffer + sizeof buffer;
  // Zeros are then put in front until there is one digit before the decimals: 0.05 at two decimals
  // leaves just 5, which becomes 005 and reads 0.05.
  char* start = WriteDecimalDigits(magnitude, end);
  while (end - start < scaledDecimals + 1) *--start = '0';
  const int length = static_cast<int>(end - start);
  std::copy(start, end, out.Digits.begin());
  // A currency has nothing beyond its fourth decimal, so further ones are plain zeros. After
  // rounding to fewer decimals the count is zero.
  std::fill_n(out.Digits.begin() + length, decimals - scaledDecimals, '0');
  out.IntegerCount = length - scaledDecimals;
  out.DecimalCount = decimals;
}

// False when the number is too large for a fixed form.
bool FixedDigits(const TFloatValue& value, int decimals, TFixedDigits& digits) {
  // No limit is needed for a currency: a scaled 64-bit value has at most 15 integer digits.
  if (value.IsCurrency) {
    digits.Negative = value.Scaled < 0;
    CurrencyFixedDigits(value.ScaledMagnitude(), decimals, digits);
  } else {
    // Checked before conversion because the buffers below are sized for it.
    if (std::fabs(value.Float) >= kFixedFormLimit) return false;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.Float,
                                      std::chars_format::fixed, decimals);
    digits.Negative = value.IsNegative();
    ParseFixed({buffer, static_cast<std::size_t>(result.ptr - buffer)}, digits);
  }
  const int count = digits.IntegerCount + digits.DecimalCount;
  // A value that rounds to zero loses its sign: -0.001 at two decimals reads 0.00, not -0.00.
  if (AllZero(digits.Digits.data(), count)) digits.Negative = false;
  return true;
}

// "d.dddE+ddd": all significant digits, an exponent of at least three digits.
void LayoutExponent(const TSignificantDigits& digits, char decimalSeparator, TNumberText& text) {
  // 1234.5 at 15 digits becomes 1.23450000000000E+003.
  text.Put(digits.Digits[0]);
  if (digits.Count > 1) {
    text.Put(decimalSeparator);
    text.Put({digits.Digits.data() + 1, static_cast<std::size_t>(digits.Count - 1)});
  }
  text.Put('E');
  text.Put(digits.Exponent < 0 ? '-' : '+');
  char buffer[kIntegerDigitsCapacity];
  char* end = buffer + sizeof buffer;
  const char* start =
      WriteDecimalDigits(static_cast<std::uint64_t>(std::abs(digits.Exponent)), end);
  // A four-digit exponent makes this count negative, which Fill treats as none.
  text.Fill('0', 3 - static_cast<int>(end - start));
  text.Put({start, static_cast<std::size_t>(end - start)});
}

// The shorter of the fixed and the exponent form, without trailing zeros.
void LayoutGeneral(const TSignificantDigits& digits, int significant, char decimalSeparator,
                   TNumberText& text) {
  // Trailing zeros are dropped from the count only; at least one digit remains, so zero can be
  // recognized by a single '0'.
  int count = digits.Count;
  while (count > 1 && digits.Digits[count - 1] == '0') --count;
  const char* d = digits.Digits.data();
  const int exponent = digits.Exponent;
  if (count == 1 && d[0] == '0') {
    text.Put('0');
  } else if (exponent >= significant || exponent < -5) {
    // At this size the fixed form would need zeros past the digits known, or more than four zeros
    // after the point. With 15 digits 1e15 becomes 1E15; 0.00001 stays fixed, while 0.000001
    // becomes 1E-6.
    text.Put(d[0]);
    if (count > 1) {
      text.Put(decimalSeparator);
      text.Put({d + 1, static_cast<std::size_t>(count - 1)});
    }
    text.Put('E');
    // Unlike LayoutExponent, this form has neither a plus sign nor padding zeros in the exponent.
    if (exponent < 0) text.Put('-');
    char buffer[kIntegerDigitsCapacity];
    char* end = buffer + sizeof buffer;
    const char* start = WriteDecimalDigits(static_cast<std::uint64_t>(std::abs(exponent)), end);
    text.Put({start, static_cast<std::size_t>(end - start)});
  } else if (exponent >= 0) {
    const int integerCount = exponent + 1;
    text.Put({d, static_cast<std::size_t>(std::min(count, integerCount))});
    // Restores the zeros stripped above: 1200 has the digits 12 and four integer places, so two
    // are added. With decimals present the count is zero or negative and nothing is written.
    text.Fill('0', integerCount - count);
    if (count > integerCount) {
      text.Put(decimalSeparator);
      text.Put({d + integerCount, static_cast<std::size_t>(count - integerCount)});
    }
  } else {
    text.Put('0');
    text.Put(decimalSeparator);
    // 0.0012 has exponent -3, which puts two zeros between the separator and the digits 12.
    text.Fill('0', -exponent - 1);
    text.Put({d, static_cast<std::size_t>(count)});
  }
}

// Integer digits (grouped by thousands when a separator is given), then the decimals.
void LayoutFixed(const TFixedDigits& digits, char thousandSeparator, char decimalSeparator,
                 TNumberText& text) {
  for (int i = 0; i < digits.IntegerCount; ++i) {
    // Counts the digits still to come, so groups line up from the right: 1234567 gets separators
    // before its second and fifth digits. The test for i > 0 keeps one from leading 123456.
    if (thousandSeparator != '\0' && i > 0 && (digits.IntegerCount - i) % 3 == 0) {
      text.Put(thousandSeparator);
    }
    text.Put(digits.Digits[i]);
  }
  if (digits.DecimalCount > 0) {
    text.Put(decimalSeparator);
    text.Put({digits.Digits.data() + digits.IntegerCount,
              static_cast<std::size_t>(digits.DecimalCount)});
  }
}

// One parsed directive: %[index:][-][width][.precision]type.
struct TDirective {
  const char* Start = nullptr;  // the per-cent sign
  const char* End = nullptr;    // just after the type letter
  char Type = 0;                // lower case
  bool LeftJustify = false;
  int Width = -1;      // -1: none
  int Precision = -1;  // -1: none

  // Valid only after ParseDirective has returned true, since End is null until then.
  std::string_view Text() const { return {Start, static_cast<std::size_t>(End - Start)}; }
};

int ClampToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// Scans the format, copies its text and converts each directive.
class TFormatter {
 public:
  // Keeps views of the format and the arguments and a reference to the output, so all three must
  // outlive the formatter.
  TFormatter(std::string_view format, TVarRecs args, TOutput& out)
      : FPosition(format.data()), FEnd(format.data() + format.size()), FArgs(args), FOut(out) {}

  void Run() {
    while (FPosition < FEnd) {
      const char* percent = FindPercentSign(FPosition, FEnd);
      // Plain text up to the per-cent sign goes out as one piece.
      FOut.Put({FPosition, static_cast<std::size_t>(percent - FPosition)});
      if (percent == FEnd) return;
      FPosition = percent + 1;
      if (FPosition == FEnd) return;
      const char next = *FPosition;
      // Recognized only directly after the per-cent sign, and takes no argument. With a width, as
      // in "%5b", the letter reaches Convert as an unknown type and raises an error.
      if (next == 'b' || next == 'B') {
        FOut.Put("\r\n");
        ++FPosition;
      } else if (next == '%') {
        FOut.Put('%');
        ++FPosition;
      } else {
        TDirective directive;
        directive.Start = percent;
        // Text written so far stays in the result; the unfinished directive adds nothing.
        if (!ParseDirective(directive)) return;
        Convert(directive);
      }
    }
  }

 private:
  // False when the format ends inside the directive.
  bool ParseDirective(TDirective& directive) {
    // A leading number is an index or a width, and only the character after it tells which.
    // "%1:-8.3f" reads 1, sees the colon, then takes '-', width 8, precision 3 and type f.
    int number = 0;
    bool hasNumber = ParseNumber(number);
    // Reading a number can use up the format, so the end is tested before each further character
    // is looked at.
    if (FPosition == FEnd) return false;
    if (hasNumber && *FPosition == ':') {
      // Set for good, not just for this directive: the next ones go on from here. An index out of
      // range is noticed only when an argument is fetched.
      FArgIndex = number;
      hasNumber = false;
      if (++FPosition == FEnd) return false;
    }
    // Skipped when the first number was already the width, so '-' must come before it: in "%5-d"
    // the '-' is taken as the type and rejected.
    if (!hasNumber) {
      if (*FPosition == '-') {
        directive.LeftJustify = true;
        if (++FPosition == FEnd) return false;
      }
      hasNumber = ParseNumber(number);
      if (FPosition == FEnd) return false;
    }
    if (hasNumber) directive.Width = number < 0 ? -1 : number;
    if (*FPosition == '.') {
      if (++FPosition == FEnd) return false;
      number = 0;
      // The result is ignored on purpose of the syntax: a point with no number after it, as in
      // "%.f", means precision 0.
      ParseNumber(number);
      if (FPosition == FEnd) return false;
      directive.Precision = number < 0 ? -1 : number;
    }
    const char type = *FPosition++;
    // Folds ASCII letters by hand, independent of the locale; other bytes pass unchanged.
    directive.Type = type >= 'A' && type <= 'Z' ? static_cast<char>(type - 'A' + 'a') : type;
    directive.End = FPosition;
    return true;
  }

  // Digits (saturating at INT_MAX) or '*', which takes the next argument's integer value.
  bool ParseNumber(int& number) {
    // The caller must make sure that a character is left to read.
    if (*FPosition == '*') {
      ++FPosition;
      // Arguments are used up in reading order: "%*d" with 5 and 42 takes 5 as the width, then
      // prints 42. An argument of another kind is used up too, but counts as 0.
      const TVarRec* arg = NextArgument();
      const bool isInteger = arg != nullptr && (arg->Kind() == TVarRec::TKind::Integer ||
                                                arg->Kind() == TVarRec::TKind::Int64);
      number = isInteger ? ClampToInt(arg->AsInt()) : 0;
      return true;
    }
    if (*FPosition < '0' || *FPosition > '9') return false;
    number = 0;
    for (; FPosition < FEnd && *FPosition >= '0' && *FPosition <= '9'; ++FPosition) {
      const int digit = *FPosition - '0';
      // Tested before multiplying so the int cannot overflow: 214748364 followed by 8 exceeds
      // (INT_MAX - 8) / 10 and becomes INT_MAX, which further digits leave as it is.
      number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
    }
    return true;
  }

  const TVarRec* NextArgument() {
    // '*' can supply a negative index, hence the first test. The index does not move when nothing
    // is found.
    if (FArgIndex < 0 || static_cast<std::size_t>(FArgIndex) >= FArgs.size()) return nullptr;
    return &FArgs[static_cast<std::size_t>(FArgIndex++)];
  }

  void Convert(const TDirective& directive) {
    const TVarRec* arg = NextArgument();
    // Fetching comes before the look at the type, so an unknown type with no argument left reports
    // the missing argument. Fail does not return, which is what allows the dereferences below.
    if (arg == nullptr) Fail(kNoArgument, directive);
    switch (directive.Type) {
      case 'd':
      case 'u':
      case 'x':
        WriteInteger(directive, *arg);
        return;
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm':
        WriteFloat(directive, *arg);
        return;
      case 'p':
        WritePointer(directive, *arg);
        return;
      case 's':
        WriteString(directive, *arg);
        return;
      default:
        Fail(kInvalidFormat, directive);
    }
  }

  void WriteInteger(const TDirective& directive, const TVarRec& arg) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    const std::int64_t value = arg.AsInt();
    if (arg.Kind() == TVarRec::TKind::Integer) {
      negative = directive.Type == 'd' && value < 0;
      // Cutting to 32 bits first makes u show -1 as 4294967295 and x as FFFFFFFF instead of their
      // 64-bit forms.
      magnitude = static_cast<std::uint32_t>(value);
    } else if (arg.Kind() == TVarRec::TKind::Int64) {
      negative = directive.Type == 'd' && value < 0;
      magnitude = static_cast<std::uint64_t>(value);
    } else {
      Fail(kInvalidFormat, directive);
    }
    // Unsigned negation gives the right magnitude even for the smallest 64-bit value.
    if (negative) magnitude = 0 - static_cast<std::uint64_t>(value);
    char buffer[kIntegerDigitsCapacity];
    char* end = buffer + sizeof buffer;
    const char* start =
        directive.Type == 'x' ? WriteHexDigits(magnitude, end) : WriteDecimalDigits(magnitude, end);
    const std::string_view digits(start, static_cast<std::size_t>(end - start));
    // The precision counts digits without the sign: "%.5d" of -42 adds three zeros and gives
    // -00042. A precision above the limit is ignored, not reduced to it.
    std::size_t zeros = 0;
    if (directive.Precision >= 0 && directive.Precision <= kMaxIntegerPrecision &&
        static_cast<std::size_t>(directive.Precision) > digits.size()) {
      zeros = static_cast<std::size_t>(directive.Precision) - digits.size();
    }
    const std::size_t length = (negative ? 1 : 0) + zeros + digits.size();
    const std::size_t padding = Padding(directive, length);
    if (!directive.LeftJustify) FOut.Fill(' ', padding);
    if (negative) FOut.Put('-');
    FOut.Fill('0', zeros);
    FOut.Put(digits);
    if (directive.LeftJustify) FOut.Fill(' ', padding);
  }

  void WritePointer(const TDirective& directive, const TVarRec& arg) {
    if (arg.Kind() != TVarRec::TKind::Pointer) Fail(kInvalidFormat, directive);
    char buffer[2 * sizeof(void*)];
    auto value = reinterpret_cast<std::uintptr_t>(arg.AsPointer());
    // Fills from the last digit and runs through the whole buffer, so leading zeros are kept. The
    // precision has no effect here.
    for (std::size_t i = sizeof buffer; i > 0; --i, value >>= 4) {
      buffer[i - 1] = "0123456789ABCDEF"[value & 0xF];
    }
    WriteJustified(directive, std::string_view(buffer, sizeof buffer));
  }

  void WriteString(const TDirective& directive, const TVarRec& arg) {
    switch (arg.Kind()) {
      case TVarRec::TKind::Char: {
        const char c = arg.AsChar();
        WriteLimited(directive, {&c, 1});
        return;
      }
      case TVarRec::TKind::ShortString: {
        // The first byte is the length and the text follows it, so no terminator is needed and
        // zero bytes inside are kept.
        const auto* text = static_cast<const unsigned char*>(arg.AsPointer());
        WriteLimited(directive,
                     text == nullptr
                         ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text + 1), text[0]));
        return;
      }
      case TVarRec::TKind::String:
        WriteLimited(directive, arg.AsStringView());
        return;
      case TVarRec::TKind::PChar: {
        const auto* text = static_cast<const char*>(arg.AsPointer());
        // A string_view must not be built from a null pointer, so null is shown as empty text.
        WriteLimited(directive, text == nullptr ? std::string_view() : std::string_view(text));
        return;
      }
      case TVarRec::TKind::WideString:
        // The converted string is a temporary that lives until the call has returned, long enough
        // for the view passed on.
        WriteLimited(directive, WideToUtf8(arg.AsWideView()));
        return;
      case TVarRec::TKind::PWideChar: {
        const auto* text = static_cast<const char16_t*>(arg.AsPointer());
        WriteLimited(directive, text == nullptr ? std::string() : WideToUtf8(text));
        return;
      }
      case TVarRec::TKind::Variant:
        WriteLimited(directive, static_cast<const TVariant*>(arg.AsPointer())->AsString());
        return;
      default:
        Fail(kInvalidFormat, directive);
    }
  }

  void WriteFloat(const TDirective& directive, const TVarRec& arg) {
    // Integers are not converted: "%f" with an integer argument raises the format error.
    TFloatValue value;
    if (arg.Kind() == TVarRec::TKind::Extended) {
      value.Float = arg.AsFloat();
    } else if (arg.Kind() == TVarRec::TKind::Currency) {
      value.IsCurrency = true;
      value.Scaled = arg.AsInt();
    } else {
      Fail(kInvalidFormat, directive);
    }
    if (!value.IsFinite()) {
      // Width and justification apply here, but precision and the currency string do not.
      WriteJustified(directive, std::isnan(value.Float) ? "NAN" : value.Float < 0 ? "-INF" : "INF");
      return;
    }
    const platform::TFormatSettings& settings = platform::FormatSettings();
    const bool inRange = directive.Precision >= 0 && directive.Precision <= kMaxFloatPrecision;
    const int decimals = inRange ? directive.Precision : kDefaultDecimals;
    // At least one digit, as a precision of 0 would otherwise ask to_chars for -1 decimals.
    const int significant = std::max(inRange ? directive.Precision : kDefaultSignificantDigits, 1);
    TNumberText text;
    bool negative = false;
    if (directive.Type == 'e' || directive.Type == 'g') {
      const TSignificantDigits digits = SignificantDigits(value, significant);
      negative = digits.Negative;
      if (directive.Type == 'e') {
        LayoutExponent(digits, settings.DecimalSeparator, text);
      } else {
        LayoutGeneral(digits, significant, settings.DecimalSeparator, text);
      }
    } else {
      const char thousandSeparator = directive.Type == 'f' ? '\0' : settings.ThousandSeparator;
      TFixedDigits digits;
      if (FixedDigits(value, decimals, digits)) {
        negative = digits.Negative;
        LayoutFixed(digits, thousandSeparator, settings.DecimalSeparator, text);
      } else {
        // Too large for the fixed form: the requested decimals are dropped in favour of the
        // default digit count. For type m the currency string is still added below.
        const TSignificantDigits exponentDigits =
            SignificantDigits(value, kDefaultSignificantDigits);
        negative = exponentDigits.Negative;
        LayoutExponent(exponentDigits, settings.DecimalSeparator, text);
      }
    }
    const std::string_view sign = negative ? "-" : "";
    if (directive.Type != 'm') {
      WriteJustified(directive, {sign, text.View()});
      return;
    }
    const std::string_view currency = settings.CurrencyString;
    // With "$" and 1.50, the default gives $1.50, case 1 gives 1.50$, case 2 gives $ 1.50 and case
    // 3 gives 1.50 $. The minus comes first in all of them.
    switch (settings.CurrencyFormat) {
      case 1:
        WriteJustified(directive, {sign, text.View(), currency});
        break;
      case 2:
        WriteJustified(directive, {sign, currency, " ", text.View()});
        break;
      case 3:
        WriteJustified(directive, {sign, text.View(), " ", currency});
        break;
      default:
        WriteJustified(directive, {sign, currency, text.View()});
    }
  }

  // The text cut to the precision, never in the middle of a UTF-8 character.
  void WriteLimited(const TDirective& directive, std::string_view text) {
    // Precision 0 is a real limit and yields empty text; only -1 means no limit.
    if (directive.Precision >= 0) {
      text = CutToCompleteUtf8(text, static_cast<std::size_t>(directive.Precision));
    }
    WriteJustified(directive, text);
  }

  void WriteJustified(const TDirective& directive, std::string_view text) {
    // The width counts bytes, so text with multi-byte characters gets fewer blanks than its
    // visible length suggests.
    const std::size_t padding = Padding(directive, text.size());
    if (!directive.LeftJustify) FOut.Fill(' ', padding);
    FOut.Put(text);
    if (directive.LeftJustify) FOut.Fill(' ', padding);
  }

  // Measures all parts before writing so that they are padded as one text, without joining them in
  // a temporary string.
  void WriteJustified(const TDirective& directive, std::initializer_list<std::string_view> parts) {
    std::size_t length = 0;
    for (std::string_view part : parts) length += part.size();
    const std::size_t padding = Padding(directive, length);
    if (!directive.LeftJustify) FOut.Fill(' ', padding);
    for (std::string_view part : parts) FOut.Put(part);
    if (directive.LeftJustify) FOut.Fill(' ', padding);
  }

  static std::size_t Padding(const TDirective& directive, std::size_t length) {
    // The absent width -1 counts as 0; the comparison avoids an unsigned wrap when the text is
    // wider.
    const auto width = static_cast<std::size_t>(std::max(directive.Width, 0));
    return width > length ? width - length : 0;
  }

  [[noreturn]] static void Fail(int errorIndex, const TDirective& directive) {
    // The type letter may be the first byte of a multi-byte character: name whole ones only.
    std::string_view named = directive.Text().substr(0, kMaxDirectiveInMessage);
    // Cutting at 31 bytes can split a character as well, so this runs after the cut.
    named = named.substr(0, CompleteUtf8Length(named));
    throw EConvertError(Format(kErrorTexts[errorIndex], {named}));
  }

  const char* FPosition;
  const char* FEnd;
  TVarRecs FArgs;
  // Next argument to take, shared by '*' and the directives' own values; an index in the format
  // overwrites it.
  int FArgIndex = 0;
  TOutput& FOut;
};

// A first guess at the result's length that most calls never outgrow.
std::size_t EstimateLength(std::string_view format, TVarRecs args) {
  constexpr std::size_t kOtherArgument = 20;
  std::size_t length = format.size();
  for (const TVarRec& arg : args) {
    switch (arg.Kind()) {
      case TVarRec::TKind::String:
        length += arg.AsStringView().size();
        break;
      case TVarRec::TKind::WideString:
        // Two bytes per unit is a compromise, as UTF-8 can take one to three. Too low a guess
        // costs a reallocation, and Finish cuts off any excess.
        length += 2 * arg.AsWideView().size();
        break;
      default:
        length += kOtherArgument;
    }
  }
  return length;
}

// The message texts written without arguments: only "%b" means something. It has the
// length of its replacement, so the text is copied whole and then patched in place. The scan
// reads the source, not the fresh copy, whose just-written bytes would stall the loads.
std::string FormatLiteral(std::string_view format) {
  std::string result(format);
  const char* const source = format.data();
  const char* const end = source + format.size();
  for (const char* percent = FindPercentSign(source, end); percent != end;
       percent = FindPercentSign(percent + 1, end)) {
    // The first test keeps a per-cent sign at the very end from reading past the text. Doubled
    // signs are not special: "%%b" keeps its first '%' and turns the rest into a line break,
    // whereas the formatting path gives "%b".
    if (percent + 1 < end && percent[1] == 'b') {
      const auto offset = static_cast<std::size_t>(percent - source);
      result[offset] = '\r';
      result[offset + 1] = '\n';
    }
  }
  return result;
}

}  // namespace

std::string Format(std::string_view format, TVarRecs args) {
  if (args.empty()) return FormatLiteral(format);
  std::string result;
  TOutput out(result, EstimateLength(format, args));
  TFormatter(format, args, out).Run();
  // Without this the result would keep the estimated length, filler included.
  out.Finish();
  return result;
}

std::size_t FormatBuf(char* buffer, std::size_t bufferLength, std::string_view format,
                      TVarRecs args) {
  // An empty argument list goes through the formatter here as well, so "%%" shrinks to one sign
  // and "%d" raises the missing-argument error, where Format would copy both as they are.
  TOutput out(buffer, bufferLength);
  TFormatter(format, args, out).Run();
  return out.Finish();
}

}  // namespace zemlo
