// The 128-bit time format: doubles become signed 64.64 values, truncated
// toward zero, with infinities and NaN saturated by their sign.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "typhold/dataptr.h"

namespace {

TEST(DoubleToATime128, SixtyFourIntegerAndSixtyFourFractionBits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double x;
    uint32_t words[4];  // least significant first
  } cases[] = {
      {"0.5", 0.5, {0, 0x80000000u, 0, 0}},
      {"1", 1.0, {0, 0, 1, 0}},
      {"3.25", 3.25, {0, 0x40000000u, 3, 0}},
      {"-0.5", -0.5, {0, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      {"-1", -1.0, {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      {"2^-64", std::ldexp(1.0, -64), {1, 0, 0, 0}},
      {"2^-65 truncates", std::ldexp(1.0, -65), {0, 0, 0, 0}},
      {"zero", 0.0, {0, 0, 0, 0}},
      {"2^40 + 2^-12", std::ldexp(1.0, 40) + std::ldexp(1.0, -12), {0, 0x00100000u, 0, 0x100}},
      {"2^70 moves out", std::ldexp(1.0, 70), {0, 0, 0, 0}},
      {"infinity", inf, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
      {"-infinity", -inf, {0, 0, 0, 0x80000000u}},
      {"NaN", nan, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
      {"-NaN", -nan, {0, 0, 0, 0x80000000u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ATime128 t;
    DoubleToATime128(c.x, &t);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.words[i], c.words[i]) << "word " << i;
  }
}

}  // namespace
