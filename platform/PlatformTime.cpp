// Local calendar time from the C library's clock and time-zone rules.
#include "zorvik/PlatformTime.h"

#include <sys/time.h>
#include <time.h>

namespace qxplatform {

// Splits the real-time clock into seconds, which localtime_r turns into local calendar fields, and
// nanoseconds, which become milliseconds (123456789 ns gives 123). tm_year counts from 1900 and
// tm_mon from 0. A null out does nothing.
void GetLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  out->wYear = static_cast<uint16_t>(local.tm_year + 1900);
  out->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  out->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  out->wDay = static_cast<uint16_t>(local.tm_mday);
  out->wHour = static_cast<uint16_t>(local.tm_hour);
  out->wMinute = static_cast<uint16_t>(local.tm_min);
  out->wSecond = static_cast<uint16_t>(local.tm_sec);
  out->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

}  // namespace qxplatform
