// The high-resolution clock: a reading of the performance counter, kept as
// two 32-bit words, that converts to seconds. The type library times its
// garbage collection with it.
#pragma once

#include <cstdint>

class HiResClock {
 public:
  HiResClock() : m_high(0), m_low(0) {}
  // Reads the performance counter into the clock.
  void SetToNow();
  // The tick count (high * 2^32 + low) in seconds.
  double ToSeconds() const;
  // Seconds per tick of the performance counter.
  static double Period();

  int32_t High() const { return m_high; }
  uint32_t Low() const { return m_low; }

 private:
  int32_t m_high;
  uint32_t m_low;
};
