// Calendar time of the platform layer: the local date and time, as the
// system's time-stamped reports print it.
#pragma once

#include <cstdint>

#include "zorvik/PlatformNamespace.h"

namespace qxplatform {

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;  // 0 Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// The current local date and time, to the millisecond.
void GetLocalTime(SYSTEMTIME* time);

}  // namespace qxplatform
