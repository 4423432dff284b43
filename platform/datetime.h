// Local date and time as days since 1899-12-30 (fraction = time of day), and the
// packed file date-time (date in the high 16 bits, time in the low 16 bits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zemlo::platform {

using TDateTime = double;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The current local date-time.
TDateTime Now();

TDateTime EncodeDateTime(const TDateTimeParts& parts);
TDateTimeParts DecodeDateTime(TDateTime value);

// Local date-time of a point in time given as seconds (and nanoseconds) since the Unix epoch,
// with the daylight-saving rule of that date (localtime_r; SystemTimeToTzSpecificLocalTime).
TDateTimeParts LocalTimeFromUnix(std::int64_t seconds, std::int32_t nanoseconds = 0);

// Formats with the patterns the system uses: yyyy, mm (minutes right after hh), dd, hh, nn,
// ss, zzz; every other character is copied ("yyyy-mm-dd hh:nn:ss.zzz", "yyyymmdd-hhmmss").
std::string FormatDateTime(std::string_view pattern, TDateTime value);
std::string FormatDateTime(std::string_view pattern, const TDateTimeParts& parts);

// Packed file date-time: bits 25-31 year-1980, 21-24 month, 16-20 day, 11-15 hour,
// 5-10 minute, 0-4 seconds/2. Years outside 1980-2107 are clamped to that range.
std::int32_t PackFileDate(const TDateTimeParts& parts);
TDateTimeParts UnpackFileDate(std::int32_t packed);

}  // namespace zemlo::platform

namespace zemlo {
using platform::TDateTime;
}  // namespace zemlo
