// Date arithmetic, formatting and packing, the same on every system; the clock and the time
// zone are asked in platform/posix/datetime.cpp and platform/win32/datetime.cpp.
#include "platform/datetime.h"

#include <cmath>

namespace zemlo::platform {

namespace {

// Calendar fields in TDateTimeParts are the hub here: a day-count double and a packed 32-bit value
// are each built from them and turned back into them, and text is made from them. The double goes
// through DaysFromCivil and CivilFromDays, which count days from a 1 March so that a leap day ends
// its year; DateDelta shifts that count to the double's own day zero. Nothing is shared between
// calls, and fields are not checked, so callers must pass a real month and day.
constexpr std::int64_t MSecsPerDay = 24LL * 60 * 60 * 1000;
// Days from 0000-03-01 (the epoch of the civil-day arithmetic below) to 1899-12-30.
constexpr std::int64_t DateDelta = 693899;

// Civil date <-> day number, valid for every proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March = 0, and (153 * month + 2) / 5 gives the days before each: 31 for April,
  // 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1899-12-30 gives era 4 and doe 109511, so 584388 + 109511 = 693899, which is DateDelta.
  return era * 146097 + static_cast<std::int64_t>(doe);
}

void CivilFromDays(std::int64_t z, TDateTimeParts& parts) {
  // Rounds down for negative z too, which keeps doe within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing. On an era's last day, 146096, this is 145999 / 365 =
  // 399; without the last term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  parts.Year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
  parts.Month = static_cast<int>(m);
  parts.Day = static_cast<int>(d);
}

// Pads to at least `digits` and never cuts a longer number; the sign is not counted, so -5 with 4
// digits gives "-0005".
void AppendDigits(std::string& out, int value, int digits) {
  char buffer[12];
  int length = 0;
  unsigned v = static_cast<unsigned>(value < 0 ? -value : value);
  do {
    buffer[length++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && length < static_cast<int>(sizeof buffer));
  if (value < 0) out.push_back('-');
  for (int i = length; i < digits; ++i) out.push_back('0');
  while (length > 0) out.push_back(buffer[--length]);
}

// `token` must be lower-case letters, as only the text is folded; `at` must not exceed the text's
// size, or the subtraction wraps.
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view token) {
  if (text.size() - at < token.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = text[at + i];
    if ((c | 0x20) != token[i]) return false;
  }
  return true;
}

}  // namespace

TDateTime EncodeDateTime(const TDateTimeParts& p) {
  const std::int64_t days =
      DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) -
      DateDelta;
  const std::int64_t msecs =
      ((static_cast<std::int64_t>(p.Hour) * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
  // 06:00 on 1899-12-29 is day -1 with fraction 0.25, stored as -1.25.
  const double fraction = static_cast<double>(msecs) / MSecsPerDay;
  // Before 1899-12-30 the fraction still counts forward from midnight.
  return days >= 0 ? days + fraction : days - fraction;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  double days = std::trunc(value);
  // Rounds because most milliseconds have no exact binary fraction; truncating could lose one.
  std::int64_t msecs = std::llround(std::fabs(value - days) * MSecsPerDay);
  if (msecs >= MSecsPerDay) {  // rounding reached the next midnight
    // 0.999999999999 rounds to 86400000 ms, which would read as hour 24; the carry makes it
    // 1899-12-31 00:00.
    msecs -= MSecsPerDay;
    days += value >= 0 ? 1 : -1;
  }
  TDateTimeParts parts;
  CivilFromDays(static_cast<std::int64_t>(days) + DateDelta, parts);
  parts.Millisecond = static_cast<int>(msecs % 1000);
  parts.Second = static_cast<int>(msecs / 1000 % 60);
  parts.Minute = static_cast<int>(msecs / 60000 % 60);
  parts.Hour = static_cast<int>(msecs / 3600000);
  return parts;
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  return FormatDateTime(pattern, DecodeDateTime(value));
}

std::string FormatDateTime(std::string_view pattern, const TDateTimeParts& parts) {
  struct Token {
    std::string_view Text;
    int TDateTimeParts::*Field;
    int Digits;
  };
  static constexpr Token tokens[] = {
      {"yyyy", &TDateTimeParts::Year, 4},       {"mm", &TDateTimeParts::Month, 2},
      {"dd", &TDateTimeParts::Day, 2},          {"hh", &TDateTimeParts::Hour, 2},
      {"nn", &TDateTimeParts::Minute, 2},       {"ss", &TDateTimeParts::Second, 2},
      {"zzz", &TDateTimeParts::Millisecond, 3},
  };
  std::string out;
  out.reserve(pattern.size() + 4);
  // Copied characters leave this set, so the "mm" in "hh:mm" is still minutes; any other token
  // clears it.
  bool lastWasHour = false;
  for (std::size_t at = 0; at < pattern.size();) {
    const Token* match = nullptr;
    for (const Token& token : tokens) {
      if (StartsWithNoCase(pattern, at, token.Text)) {
        match = &token;
        break;
      }
    }
    // Incomplete tokens such as "yy" are copied as they stand.
    if (match == nullptr) {
      out.push_back(pattern[at++]);
      continue;
    }
    // As in the usual date-time patterns, "mm" right after an hour means minutes.
    const bool minutes = match->Field == &TDateTimeParts::Month && lastWasHour;
    AppendDigits(out, parts.*(minutes ? &TDateTimeParts::Minute : match->Field), match->Digits);
    lastWasHour = match->Field == &TDateTimeParts::Hour;
    at += match->Text.size();
  }
  return out;
}

std::int32_t PackFileDate(const TDateTimeParts& p) {
  TDateTimeParts c = p;
  // The whole value is clamped, not just the year: 1979-12-31 becomes 1980-01-01, not 1980-12-31.
  if (c.Year < 1980) c = {1980, 1, 1, 0, 0, 0, 0};
  if (c.Year > 2107) c = {2107, 12, 31, 23, 59, 58, 0};
  const std::uint32_t packed =
      static_cast<std::uint32_t>(c.Year - 1980) << 25 | static_cast<std::uint32_t>(c.Month) << 21 |
      static_cast<std::uint32_t>(c.Day) << 16 | static_cast<std::uint32_t>(c.Hour) << 11 |
      static_cast<std::uint32_t>(c.Minute) << 5 | static_cast<std::uint32_t>(c.Second / 2);
  // From 2044 on the year reaches the top bit, so the result is negative.
  return static_cast<std::int32_t>(packed);
}

TDateTimeParts UnpackFileDate(std::int32_t packed) {
  // Unsigned, so that shifting a negative value brings in no sign bits.
  const auto u = static_cast<std::uint32_t>(packed);
  TDateTimeParts p;
  p.Year = static_cast<int>(u >> 25) + 1980;
  p.Month = static_cast<int>(u >> 21 & 0x0F);
  p.Day = static_cast<int>(u >> 16 & 0x1F);
  p.Hour = static_cast<int>(u >> 11 & 0x1F);
  p.Minute = static_cast<int>(u >> 5 & 0x3F);
  // An odd second comes back one lower: 59 is packed as 29 and read as 58.
  p.Second = static_cast<int>(u & 0x1F) * 2;
  p.Millisecond = 0;
  return p;
}

}  // namespace zemlo::platform
