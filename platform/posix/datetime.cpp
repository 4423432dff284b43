// POSIX clock and time zone: clock_gettime and localtime_r.
#include <time.h>

#include <algorithm>

#include "platform/datetime.h"

namespace zemlo::platform {

// Splits the wall-clock time into local calendar fields through the conversion below, then encodes
// those fields as one value.
TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return EncodeDateTime(LocalTimeFromUnix(now.tv_sec, static_cast<std::int32_t>(now.tv_nsec)));
}

TDateTimeParts LocalTimeFromUnix(std::int64_t seconds, std::int32_t nanoseconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&t, &local);
  TDateTimeParts parts;
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  parts.Year = local.tm_year + 1900;
  parts.Month = local.tm_mon + 1;
  parts.Day = local.tm_mday;
  parts.Hour = local.tm_hour;
  parts.Minute = local.tm_min;
  parts.Second = std::min(local.tm_sec, 59);  // a leap second shows as :59
  // Truncates, so 999999999 ns gives 999 and not 1000.
  parts.Millisecond = nanoseconds / 1000000;
  return parts;
}

}  // namespace zemlo::platform
