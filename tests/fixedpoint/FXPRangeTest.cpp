// Fixed-point formats derived from ranges: exact and double derivations,
// range texts, values built in a derived format, and the digit estimate.
#include "FXPTestSupport.h"

#include <cmath>

using namespace fxptest;
using typhold::FXPMeta;

namespace {

// Checks how FXP derives signedness, word length and integer word length from a range and a step.
// The derivation is reached three ways: from FXP bounds, from FXPMeta's double constructor and
// from range texts. It then builds values in derived formats and checks the decimal digit
// estimate. The FXP-bound and double derivations share the kDerivations table, whose rows hold the
// range and step with the expected sign, wl and iwl. Captured assertion reports show which
// derivations are refused or overflow.
struct Derivation {
  double min, max, delta;
  bool isSigned;
  int wl, iwl;
};

// In [0,1000] with step 10, the step becomes 8 = 2^3 and 2^10 = 1024 covers 1000, so wl = 10 + 3 =
// 7. A signed [−1,1] needs iwl 2, since iwl 1 stops just below 1.
const Derivation kDerivations[] = {
    {0, 1, 0.25, false, 3, 1},     {0, 255, 1, false, 8, 8},     {-128, 127, 1, true, 8, 8},
    {-128, 128, 1, true, 9, 9},    {-1, 1, 0.125, true, 5, 2},   {-1, 0.5, 0.125, true, 4, 1},
    {0, 0, 1, false, 1, 1},        {-5, -1, 1, true, 4, 4},      {-3, -3, 0.25, true, 5, 3},
    {1, 3, 0.5, false, 3, 2},      {0, 1000, 10, false, 7, 10},  {-100, 0, 0.5, true, 9, 8},
    {0, 10, 0.3, false, 6, 4},     {-10, 5, 0.3, true, 7, 5},
};

TEST(FXPRange, ExactDerivation) {
  for (const Derivation& c : kDerivations) {
    SCOPED_TRACE(::testing::Message() << "[" << c.min << "," << c.max << "]:" << c.delta);
    // The outputs start opposite to the expectation, so the call must write them.
    bool isSigned = !c.isSigned;
    int wl = 0, iwl = 0;
    FXP::signAndLengthsForRangeAndDelta(FXP(c.min), FXP(c.max), FXP(c.delta), &isSigned, &wl, &iwl,
                                        nullptr, nullptr, nullptr);
    EXPECT_EQ(isSigned, c.isSigned);
    EXPECT_EQ(wl, c.wl);
    EXPECT_EQ(iwl, c.iwl);
    const FXPMeta meta = FXP::fxpMetaFor(FXP(c.min), FXP(c.max), FXP(c.delta));
    EXPECT_EQ(meta.wl(), c.wl);
    EXPECT_EQ(meta.iwl(), c.iwl);
    EXPECT_EQ(meta.isSigned(), c.isSigned);
  }
}

TEST(FXPRange, DoubleDerivation) {
  for (const Derivation& c : kDerivations) {
    SCOPED_TRACE(::testing::Message() << "[" << c.min << "," << c.max << "]:" << c.delta);
    const FXPMeta meta(c.min, c.max, c.delta);
    EXPECT_EQ(meta.isSigned(), c.isSigned);
    EXPECT_EQ(meta.wl(), c.wl);
    EXPECT_EQ(meta.iwl(), c.iwl);
  }
}

TEST(FXPRange, ActualBoundsAndDelta) {
  bool isSigned = false;
  int wl = 0, iwl = 0;
  FXP aMin, aMax, aDelta;
  // A non-positive signed range reaches at least one step below zero; a
  // positive one at least one delta above.
  FXP::signAndLengthsForRangeAndDelta(FXP(-3), FXP(-3), FXP(0.3), &isSigned, &wl, &iwl, &aMin, &aMax,
                                      &aDelta);
  // The reported delta equals the requested 0.3 by value, not a power-of-two step.
  EXPECT_TRUE(aMin == FXP(-3));
  EXPECT_TRUE(aDelta == FXP(0.3).normalize());
  FXP::signAndLengthsForRangeAndDelta(FXP(-0.1), FXP(0), FXP(0.5), &isSigned, &wl, &iwl, &aMin, &aMax,
                                      &aDelta);
  EXPECT_TRUE(aMin == FXP(-0.5));
  FXP::signAndLengthsForRangeAndDelta(FXP(0), FXP(0.1), FXP(0.5), &isSigned, &wl, &iwl, &aMin, &aMax,
                                      &aDelta);
  EXPECT_TRUE(aMax == FXP(0.5));
}

TEST(FXPRange, OverflowedWordLengthIsReported) {
  AssertionCapture capture;
  bool isSigned = false;
  int wl = 0, iwl = 0;
  FXP::signAndLengthsForRangeAndDelta(FXP(0), FXP(0), FXP(1024), &isSigned, &wl, &iwl, nullptr,
                                      nullptr, nullptr);
  // A step of 1024 over [0,0] derives a negative word length, which is reported and returned as it
  // is.
  EXPECT_TRUE(capture.has("a >= 0", "Overflowed wl"));
  EXPECT_LT(wl, 0);
}

TEST(FXPRange, RangeTexts) {
  // Refused texts still set the outputs to signed, 64, 64. An unknown sign letter reads as
  // unsigned, word lengths above 64 are limited to 64, and omitted lengths default to 64. An open
  // lower bound changes nothing, while an open upper bound, as in [0,1), saves one bit.
  struct Case {
    const char* text;
    bool accepted;
    bool isSigned;
    int wl, iwl;
  } cases[] = {
      {"<s,16,8>", true, true, 16, 8},
      {"<x,99,3>", true, false, 64, 3},
      {"<s>", true, true, 64, 64},
      {"<s,12>", true, true, 12, 64},
      {"x<u,5,5>", true, false, 5, 5},
      {"[0,1]:0.25", true, false, 3, 1},
      {"(0,1]:0.25", true, false, 3, 1},
      {"[0,1):0.25", true, false, 2, 0},
      {"[-10,10]:0.1", true, true, 9, 5},
      {"[0,1]", false, true, 64, 64},
      {"abc", false, true, 64, 64},
      // Texts that name no format are refused, never divided by.
      {"<s,-5,3>", false, true, 64, 64},
      {"<s,0,3>", false, true, 64, 64},
      {"[0,1]:0", false, true, 64, 64},
      {"[0,1]:-0.5", false, true, 64, 64},
      {"[0,1]:nan", false, true, 64, 64},
      {"[0,1e300]:1e-300", false, true, 64, 64},
      {"[0,1e999]:1", false, true, 64, 64},
      {"<s,99999999999999999999,3>", true, true, 64, 3},
      {"<s,8,2147483647>", false, true, 64, 64},
      {"<u,8,-32768>", true, false, 8, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool isSigned = !c.isSigned;
    int wl = 0, iwl = 0;
    EXPECT_EQ(FXP::signAndLengthsForRangeSpec(c.text, &isSigned, &wl, &iwl), c.accepted);
    EXPECT_EQ(isSigned, c.isSigned);
    EXPECT_EQ(wl, c.wl);
    EXPECT_EQ(iwl, c.iwl);
  }
}

TEST(FXPRange, DoubleDerivationRefusesAZeroDelta) {
  AssertionCapture capture;
  const FXPMeta meta(0.0, 1.0, 0.0);
  // A zero step gives wl 64 along with at least one report.
  EXPECT_EQ(meta.wl(), 64);
  EXPECT_FALSE(capture.all().empty());
}

TEST(FXPRange, ValuesInADerivedFormat) {
  const FXP v(uint64_t(691), 16, 8, false);  // 2.69921875
  // 691/256 is 5.398 steps of 0.5, rounded to 5 in the derived <5,4,u>. In <u,4,2> it is 10.797
  // quarter steps, rounded to 11, and the negated value saturates to 0.
  const FXP r(v, FXP(0), FXP(10), FXP(0.5), FXP::kSaturate, FXP::kConvergent);
  EXPECT_TRUE(hasFormat(r, 5, 4, false, 5));
  EXPECT_TRUE(hasFormat(FXP(v, "<u,4,2>", FXP::kSaturate, FXP::kConvergent), 4, 2, false, 11));
  EXPECT_TRUE(hasFormat(FXP(-v, "<u,4,2>", FXP::kSaturate, FXP::kConvergent), 4, 2, false, 0));
  // A derived word length above 64 is limited, the integer word length kept.
  const FXP wide(FXP(1), FXP(0), FXP(std::ldexp(1.0, 80)), FXP(1), FXP::kSaturate, FXP::kConvergent);
  EXPECT_EQ(wide.wl(), 64);
  EXPECT_EQ(wide.iwl(), 81);

  // [1,3] with step 0.5 gives <3,2,u>. Raw word 7 is 3.5 and saturates to 6 (3.0), and word 1 is
  // 0.5 and rises to 2 (1.0). kWrap keeps 7 unflagged because it fits three bits.
  struct Raw {
    uint64_t bits;
    FXP::OverflowMode o;
    uint64_t expect;
    bool over;
  } raws[] = {{7, FXP::kSaturate, 6, true},
              {1, FXP::kSaturate, 2, true},
              {5, FXP::kSaturate, 5, false},
              {7, FXP::kWrap, 7, false}};
  for (const Raw& c : raws) {
    SCOPED_TRACE(c.bits);
    bool over = !c.over;
    const FXP x(c.bits, FXP(1), FXP(3), FXP(0.5), c.o, FXP::kConvergent, &over);
    EXPECT_TRUE(hasFormat(x, 3, 2, false, c.expect));
    EXPECT_EQ(over, c.over);
  }
}

TEST(FXPRange, DigitEstimates) {
  // <64,−2000> has its lowest bit 2064 positions below the point and is expected to return
  // INT_MAX.
  struct Case {
    int wl, iwl, digits;
  } cases[] = {{8, 8, 3},   {8, 4, 6},    {8, 0, 8},   {8, -4, 11},          {8, 12, 3},
               {1, 1, 1},   {64, 0, 64},  {16, -100, 86}, {64, -2000, 2147483647}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.wl << "," << c.iwl);
    EXPECT_EQ(FXP(uint64_t(0), c.wl, c.iwl, false).maxSignificantDecimalDigits(), c.digits);
  }
}

}  // namespace
