// The millisecond tick clock.
#include "zorvik/Millisecs.h"

#include "zorvik/Platform.h"

uint32_t MillisecsNow() { return GetTickCount(); }

// The subtraction wraps modulo 2^32: later 3, earlier 0xFFFFFFFE gives 5.
int32_t MillisecsDiff(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }
