// The millisecond tick clock: a 32-bit count that wraps after about 49.7 days,
// so intervals are taken with MillisecsDiff, never by comparing ticks.
#pragma once

#include <cstdint>

uint32_t MillisecsNow();
// later - earlier, wrapping at 32 bits: right across a wrap of the count, and
// negative when `later` is in fact the earlier tick.
int32_t MillisecsDiff(uint32_t later, uint32_t earlier);
