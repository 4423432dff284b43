// Win32 clock and time zone.
#include <windows.h>

#include "platform/datetime.h"
#include "platform/win32/filetime.h"

namespace zemlo::platform {

namespace {

// File times count 100 ns ticks from 1601-01-01 UTC.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kUnixEpochInTicks = 116'444'736'000'000'000;

TDateTimeParts PartsOf(const SYSTEMTIME& time) {
  TDateTimeParts parts;
  parts.Year = time.wYear;
  parts.Month = time.wMonth;
  parts.Day = time.wDay;
  parts.Hour = time.wHour;
  parts.Minute = time.wMinute;
  parts.Second = time.wSecond;
  parts.Millisecond = time.wMilliseconds;
  return parts;
}

}  // namespace

TDateTimeParts win32::LocalTimeFromFileTime(const FILETIME& time) {
  SYSTEMTIME universal{};
  SYSTEMTIME local{};
  // Both fail only for times beyond the year 30827, which no clock or file reaches.
  FileTimeToSystemTime(&time, &universal);
  SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local);
  return PartsOf(local);
}

TDateTime Now() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return EncodeDateTime(PartsOf(local));
}

TDateTimeParts LocalTimeFromUnix(std::int64_t seconds, std::int32_t nanoseconds) {
  ULARGE_INTEGER ticks{};
  ticks.QuadPart = static_cast<ULONGLONG>(seconds * kTicksPerSecond + kUnixEpochInTicks);
  const FILETIME time{ticks.LowPart, ticks.HighPart};
  TDateTimeParts parts = win32::LocalTimeFromFileTime(time);
  parts.Millisecond = nanoseconds / 1000000;
  return parts;
}

}  // namespace zemlo::platform
