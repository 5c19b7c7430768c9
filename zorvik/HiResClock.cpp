// The high-resolution clock over the performance counter.
#include "zorvik/HiResClock.h"

#include "zorvik/PlatformSync.h"

namespace {

double ComputePeriod() {
  LARGE_INTEGER frequency{0};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart > 0 ? 1.0 / static_cast<double>(frequency.QuadPart) : 0.0;
}

// Computed at load so that it is ready before any clock is read; the
// function-local copy covers readers in static initialisers of other files.
[[maybe_unused]] const double gLoadTimePeriod = HiResClock::Period();

}  // namespace

double HiResClock::Period() {
  static const double period = ComputePeriod();
  return period;
}

void HiResClock::SetToNow() {
  LARGE_INTEGER now{0};
  QueryPerformanceCounter(&now);
  uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  m_high = static_cast<int32_t>(static_cast<uint32_t>(ticks >> 32));
  m_low = static_cast<uint32_t>(ticks);
}

double HiResClock::ToSeconds() const {
  double ticks = static_cast<double>(m_high) * 4294967296.0 + static_cast<double>(m_low);
  return ticks * Period();
}
