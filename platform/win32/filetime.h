// File times of the Win32 API as the local date-time the rest of the system reads.
#pragma once

#include <windows.h>

#include "platform/datetime.h"

namespace zemlo::platform::win32 {

// The local date-time of a file time (UTC), with the daylight-saving rule of that date, as
// POSIX's localtime_r gives it.
TDateTimeParts LocalTimeFromFileTime(const FILETIME& time);

}  // namespace zemlo::platform::win32
