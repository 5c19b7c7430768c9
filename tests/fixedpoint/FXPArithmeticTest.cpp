// Fixed-point arithmetic and comparison: the rules shown by their cases, and
// random operands of up to 64 bits checked against exact rational arithmetic.
#include "FXPTestSupport.h"

using namespace fxptest;

namespace {

// Checks FXP arithmetic and comparison, first on hand-picked cases and then with random operands
// whose exact values valueOf gives as Rationals. Each hand case is traced through the value rule
// bits·2^(iwl−wl). In the random test, randomValue draws both operands, and roundTo64Bits rounds
// the exact sum, difference or product into a 64-bit window under the same quantization mode.
// wellFormedResult then checks the result's shape, and the lost flag must match as well. hasFormat
// checks word length, integer word length, signedness and raw word together. kAll is the all-ones
// 64-bit word.
const uint64_t kAll = ~uint64_t(0);

TEST(FXPArithmetic, SumsAndDifferences) {
  // lost starts true, so the later check proves add clears it when nothing is dropped.
  bool lost = true;
  const FXP half(uint64_t(1), 1, 0, false), quarter(uint64_t(1), 1, -1, false);
  // half is 1·2^-1 and quarter is 1·2^-2; the sum 0.75 comes back with the fewest bits, as
  // 3·2^(0−2).
  EXPECT_TRUE(hasFormat(half.add(quarter, FXP::kConvergent, &lost), 2, 0, false, 3));
  EXPECT_FALSE(lost);
  const FXP one(uint64_t(1), 1, 1, false);
  EXPECT_TRUE(hasFormat(one.sub(one, FXP::kConvergent, &lost), 1, 1, false, 0));
  // A sum whose rounding carries out of the 64-bit window.
  const FXP max64(kAll);
  // 2^64−1 + 0.5 needs 65 bits. Half-up turns the 0.5 into a carry, giving 2^64 as one bit at iwl
  // 65, and the dropped half sets lost.
  EXPECT_TRUE(hasFormat(max64.add(half, FXP::kRoundHalfUp, &lost), 1, 65, false, 1));
  EXPECT_TRUE(lost);
}

TEST(FXPArithmetic, Products) {
  bool lost = true;
  const FXP p63(uint64_t(1) << 63);
  // 2^63·2^63 = 2^126 is a single set bit, so the product is exact as <1,127>.
  EXPECT_TRUE(hasFormat(p63.mul(p63, FXP::kConvergent, &lost), 1, 127, false, 1));
  EXPECT_FALSE(lost);
  const FXP max64(kAll);
  // (2^64−1)^2 = 2^128 − 2^65 + 1. In the window at iwl 128 this is 2^64−2 units of 2^64 with a
  // tiny remainder. Flooring modes keep 2^64−2, normalized to 2^63−1 with wl 63; rounding up gives
  // 2^64−1 with wl 64.
  struct Case {
    FXP::QuantizationMode q;
    int wl;
    uint64_t bits;
  } cases[] = {{FXP::kConvergent, 63, kAll >> 1},
               {FXP::kRoundHalfUp, 63, kAll >> 1},
               {FXP::kRoundTowardNegInf, 63, kAll >> 1},
               {FXP::kRoundTowardPosInf, 64, kAll}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    // Reset before each call, so the check proves mul sets it.
    lost = false;
    EXPECT_TRUE(hasFormat(max64.mul(max64, c.q, &lost), c.wl, 128, false, c.bits));
    EXPECT_TRUE(lost);
  }
  // Without a flag pointer the shared flag is written.
  FXP::nullPrecisionLost = false;
  max64.mul(max64, FXP::kConvergent);
  EXPECT_TRUE(FXP::nullPrecisionLost);
}

TEST(FXPArithmetic, OperandsFarApartRoundInTheWindowOfTheResult) {
  const FXP big(uint64_t(1), 1, 101, false);     // 2^100
  const FXP tiny(uint64_t(1), 1, -29, false);    // 2^-30
  bool lost = false;
  // Nearest: the tiny operand vanishes, and the flag says so.
  EXPECT_TRUE(hasFormat(big.add(tiny, FXP::kConvergent, &lost), 1, 101, false, 1));
  EXPECT_TRUE(lost);
  // Upward: one unit of the 64-bit window, not of the operand's own delta.
  EXPECT_TRUE(hasFormat(big.add(tiny, FXP::kRoundTowardPosInf, &lost), 64, 101, false,
                        (uint64_t(1) << 63) | 1));
  EXPECT_TRUE(lost);
  // 2^100 − 2^-30 lies just below 2^100, so the window's top drops to bit 99. The floor is 2^100 −
  // 2^36: all 64 bits set, at iwl 100.
  EXPECT_TRUE(hasFormat(big.sub(tiny, FXP::kRoundTowardNegInf, &lost), 64, 100, false, kAll));
  EXPECT_TRUE(lost);
  // 1 + 0.25 held 128 positions below the top of a 64-bit integer: exact.
  const FXP one(uint64_t(1));
  const FXP q(uint64_t(1) << 63, 64, -1, false);  // 0.25
  EXPECT_TRUE(hasFormat(one.add(q, FXP::kConvergent, &lost), 3, 1, false, 5));
  EXPECT_FALSE(lost);
  // A zero operand far above leaves the other one.
  const FXP zeroHigh(uint64_t(0), 1, 300, false);
  // 0 − 2^-30 comes back as one signed bit, −1·2^(−29−1).
  EXPECT_TRUE(hasFormat(zeroHigh.sub(tiny, FXP::kConvergent, &lost), 1, -29, true, -1));
}

TEST(FXPArithmetic, Negation) {
  // −(2^64−1) does not fit 64 signed bits; it becomes −2^63·2^(65−64) = −2^64, in a window one
  // position higher.
  EXPECT_TRUE(hasFormat(-FXP(kAll), 64, 65, true, int64_t(INT64_MIN)));
  EXPECT_TRUE(hasFormat(-FXP(uint64_t(0x8000000000000001ull)), 64, 65, true, -(int64_t(1) << 62)));
  // Negating −128 in <8,8,s> gives 128 by switching to unsigned in the same eight bits instead of
  // widening.
  EXPECT_TRUE(hasFormat(-FXP(int64_t(-128), 8, 8), 8, 8, false, 128));
  EXPECT_TRUE(hasFormat(-FXP(int64_t(5), 8, 8), 8, 8, true, -5));
  // An unsigned 8-bit 5 is widened to a signed 9-bit word, while the 64-bit unsigned 5 on the next
  // line keeps 64 bits.
  EXPECT_TRUE(hasFormat(-FXP(uint64_t(5), 8, 8, false), 9, 9, true, -5));
  EXPECT_TRUE(hasFormat(-FXP(uint64_t(5)), 64, 64, true, -5));
  EXPECT_TRUE(hasFormat(-FXP(uint64_t(0), 8, 8, false), 1, 1, false, 0));
  EXPECT_TRUE(hasFormat(FXP(int64_t(-128), 8, 8).abs(), 8, 8, false, 128));
  EXPECT_TRUE(hasFormat(FXP(uint64_t(200), 8, 8, false).abs(), 8, 8, false, 200));
}

TEST(FXPArithmetic, CompareAcrossFormats) {
  EXPECT_TRUE(FXP(uint64_t(1), 1, 1, false) == FXP(int64_t(1), 64, 64));
  EXPECT_TRUE(FXP(-0.5) < FXP(uint64_t(0), 1, 1, false));
  EXPECT_TRUE(FXP(-0.5) < FXP(0.25));
  EXPECT_TRUE(FXP(uint64_t(1), 1, 200, false) > FXP(kAll));
  EXPECT_TRUE(FXP(int64_t(-1), 1, 200) < FXP(INT64_MIN));
  // Zeros compare equal whatever their scale.
  EXPECT_TRUE(FXP(uint64_t(0), 1, 200, false) == FXP(int64_t(0), 8, -100));
  EXPECT_TRUE(FXP(2.5) != FXP(2.0));
  EXPECT_TRUE(FXP(2.5) >= FXP(2.5));
  EXPECT_TRUE(FXP(3.0) <= FXP(uint64_t(3)));
  // Straddling ranges that agree on their overlap: the bits below decide.
  EXPECT_TRUE(FXP(uint64_t(0xF1), 8, 4, false) > FXP(uint64_t(0xF), 4, 4, false));
}

TEST(FXPArithmetic, Normalize) {
  // 1536·2^-8 = 6 = 3·2^1. The trailing zeros go, and the non-negative signed value becomes
  // unsigned.
  EXPECT_TRUE(hasFormat(FXP(int64_t(1536), 16, 8).normalize(), 2, 3, false, 3));
  EXPECT_TRUE(hasFormat(FXP(int64_t(-1), 16, 8).normalize(), 1, -7, true, -1));
  EXPECT_TRUE(hasFormat(FXP(int64_t(-1)).normalize(), 1, 1, true, -1));
  EXPECT_TRUE(hasFormat(FXP(int64_t(0), 16, 8).normalize(), 1, 1, false, 0));
  EXPECT_TRUE(hasFormat(FXP(int64_t(-128), 8, 8).normalize(), 1, 8, true, -1));
}

TEST(FXPArithmetic, RoundingAtABitPosition) {
  uint64_t rem = 0;
  // truncate(p) drops bit positions p and below, rounding toward −∞. −0.25 becomes −1, and rem
  // holds the dropped 0.75 as a 64-bit fraction of the unit 2^(p+1).
  EXPECT_TRUE(hasFormat(FXP(int64_t(-1), 2, 0).truncate(-1, &rem), 1, 1, true, -1));
  EXPECT_EQ(rem, uint64_t(3) << 62);  // -0.25 is three quarters above -1
  // 0xA5 in <8,4,u> is 10.3125. Dropping positions −3 and −4 keeps 10.25 (0x29 in units of 1/4)
  // and leaves 0.0625, a quarter of that unit.
  EXPECT_TRUE(hasFormat(FXP(uint64_t(0xA5), 8, 4, false).truncate(-3, &rem), 6, 4, false, 0x29));
  EXPECT_EQ(rem, uint64_t(1) << 62);
  EXPECT_TRUE(hasFormat(FXP(uint64_t(0xA5), 8, 4, false).truncate(-9, &rem), 8, 4, false, 0xA5));
  EXPECT_EQ(rem, 0u);

  // Each case rounds to multiples of 2^(pos+1). On ties, convergent sends 2.5 to the even 2 but
  // roundToNearest sends it to 3, and both send −2.5 to −2. At pos 3, 8 is half of 16 and goes to
  // 0 or 16.
  struct Case {
    double value;
    int pos;
    double convergent, nearest;
  } cases[] = {
      {2.5, -1, 2, 3},   {3.5, -1, 4, 4},   {-2.5, -1, -2, -2}, {2.25, -1, 2, 2},
      {2.75, -1, 3, 3},  {10, 3, 16, 16},   {8, 3, 0, 16},      {0.75, -1, 1, 1},
      {-0.75, -1, -1, -1}, {-3, 1, -4, -4}, {6, 1, 8, 8},       {255.5, -1, 256, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " at " << c.pos);
    EXPECT_TRUE(FXP(c.value).convergentRound(c.pos) == FXP(c.convergent));
    EXPECT_TRUE(FXP(c.value).roundToNearest(c.pos) == FXP(c.nearest));
  }
}

TEST(FXPArithmetic, AddDeltaAndFraction) {
  // 255 + 1 = 256 = 1·2^8, normalized to one unsigned bit at iwl 9.
  EXPECT_TRUE(hasFormat(FXP(uint64_t(255), 8, 8, false).addDelta(), 1, 9, false, 1));
  EXPECT_TRUE(hasFormat(FXP(int64_t(127), 8, 8).addDelta(), 1, 8, false, 1));
  // −1 + 1 = 0 keeps the <8,8,s> format rather than the one-bit zero.
  EXPECT_TRUE(hasFormat(FXP(int64_t(-1), 8, 8).addDelta(), 8, 8, true, 0));
  EXPECT_TRUE(hasFormat(FXP(5.75).fracValue(), 2, 0, false, 3));
  EXPECT_TRUE(hasFormat(FXP(0.375).fracValue(), 2, -1, false, 3));
  // The fraction keeps the sign: −2.25 gives −0.25, not 0.75.
  EXPECT_TRUE(FXP(-2.25).fracValue() == FXP(-0.25));
  EXPECT_TRUE(hasFormat(FXP(7.0).fracValue(), 1, 1, false, 0));
}

// ---------------------------------------------------------------------------
// Random operands against the oracle

// The exact value x rounded to at most 64 significant bits as the result rule
// does: an unsigned window for x >= 0, a two's-complement one for x < 0.
Rational roundTo64Bits(const Rational& x, FXP::QuantizationMode q, bool* lost) {
  *lost = false;
  // Zero has no top bit for msb, so it returns at once with lost false.
  if (x == 0) return x;
  // x = n / 2^k with n an integer.
  const BigInt num = boost::multiprecision::numerator(x);
  const BigInt den = boost::multiprecision::denominator(x);
  // valueOf values are dyadic, so den is a power of two with msb k.
  const int64_t k = int64_t(boost::multiprecision::msb(den));
  int64_t window;  // position of the lowest bit kept
  if (num > 0) {
    // The top set bit sits at msb(num)−k, and keeping 64 bits puts the lowest one 63 below it. For
    // x = (2^65−1)/2 the window is 64−1−63 = 0.
    window = int64_t(boost::multiprecision::msb(num)) - k - 63;
  } else {
    const BigInt a = -num;
    const int64_t m = int64_t(boost::multiprecision::msb(a));
    // −2^m fits with its sign bit at m; any other negative value needs the sign bit one higher.
    // For x = −1, m is 0 and the window is −63.
    const bool power = boost::multiprecision::lsb(a) == unsigned(m);
    window = (power ? m : m + 1) - k - 63;
  }
  const Rational scaled = x * pow2(-window);
  const BigInt n = boost::multiprecision::numerator(scaled), d = boost::multiprecision::denominator(scaled);
  // Division truncates toward zero, so an inexact negative quotient is lowered by one to make fl
  // the floor.
  BigInt fl = n / d;
  if (n < 0 && fl * d != n) fl -= 1;
  const Rational frac = scaled - Rational(fl);
  *lost = frac != 0;
  const Rational half(1, 2);
  bool inc = false;
  switch (q) {
    case FXP::kRoundHalfUp: inc = frac >= half; break;
    case FXP::kConvergent: inc = frac > half || (frac == half && (fl & 1) != 0); break;
    // fl is already the floor, so toward zero rounds up only for inexact negative values.
    case FXP::kRoundTowardZero: inc = x < 0 && frac != 0; break;
    case FXP::kRoundTowardPosInf: inc = frac != 0; break;
    // Any mode not listed keeps the floor.
    default: break;
  }
  return Rational(fl + (inc ? 1 : 0)) * pow2(window);
}

FXP randomValue(std::mt19937_64& rng, int iwlSpread) {
  // iwl lies in [−spread, spread], so the parameter sets how far apart the two operands' scales
  // can be.
  const int wl = 1 + int(rng() % 64);
  const bool isSigned = (rng() & 1) != 0;
  const int iwl = int(int64_t(rng() % uint64_t(2 * iwlSpread + 1)) - iwlSpread);
  return FXP(randomWord(rng, wl, isSigned), wl, iwl, isSigned);
}

::testing::AssertionResult wellFormedResult(const FXP& r) {
  if (r.wl() < 1 || r.wl() > 64) return ::testing::AssertionFailure() << "word length " << r.wl();
  if (r.bits() == 0) return ::testing::AssertionSuccess();
  // A nonzero result must be normalized; an even word would still have a trailing zero to drop.
  if ((r.bits() & 1) == 0) return ::testing::AssertionFailure() << "trailing zero bit";
  if (r.isSigned() != (valueOf(r) < 0)) return ::testing::AssertionFailure() << "signedness";
  return ::testing::AssertionSuccess();
}

class FXPArithmeticOracle : public ::testing::TestWithParam<int> {};

TEST_P(FXPArithmeticOracle, AddSubMulCompareMatchExactArithmetic) {
  const int spread = GetParam();
  // Seeded from the spread, so each instantiation replays the same operands.
  std::mt19937_64 rng(0x5EED0000u + unsigned(spread));
  AssertionCapture capture;  // every invariant check runs
  int failures = 0;
  for (int i = 0; i < 1500 && failures < 10; ++i) {
    const FXP a = randomValue(rng, spread), b = randomValue(rng, spread);
    const Rational va = valueOf(a), vb = valueOf(b);
    const int cmp = va < vb ? -1 : (va > vb ? 1 : 0);
    const int got = a < b ? -1 : (a > b ? 1 : 0);
    // Every relation operator must agree with the exact ordering of the two Rationals.
    if (got != cmp || (a == b) != (cmp == 0) || (a <= b) != (cmp <= 0) || (a >= b) != (cmp >= 0)) {
      ++failures;
      ADD_FAILURE() << "compare " << describe(a) << " " << describe(b) << ": " << got << " vs " << cmp;
    }
    const FXP::QuantizationMode q = FXP::QuantizationMode(rng() % 7);
    struct Op {
      const char* name;
      FXP result;
      Rational exact;
      bool lost;
    };
    Op ops[3] = {{"add", FXP(), va + vb, false}, {"sub", FXP(), va - vb, false},
                 {"mul", FXP(), va * vb, false}};
    ops[0].result = a.add(b, q, &ops[0].lost);
    ops[1].result = a.sub(b, q, &ops[1].lost);
    ops[2].result = a.mul(b, q, &ops[2].lost);
    for (const Op& op : ops) {
      bool expectLost = false;
      const Rational expect = roundTo64Bits(op.exact, q, &expectLost);
      const ::testing::AssertionResult formed = wellFormedResult(op.result);
      if (valueOf(op.result) != expect || op.lost != expectLost || !formed) {
        ++failures;
        ADD_FAILURE() << op.name << " q " << q << " " << describe(a) << " " << describe(b)
                      << " -> " << describe(op.result) << " lost " << op.lost << " expected lost "
                      << expectLost << " " << formed.message();
      }
    }
    // Negation and abs are exact except for the one 65-bit case.
    if (!(a.bits() >= (uint64_t(1) << 63) && !a.isSigned() && a.wl() == 64)) {
      // Unsigned 64-bit words with the top bit set are skipped, because their negation needs 65
      // bits and is rounded.
      if (valueOf(-a) != -va || valueOf(a.abs()) != boost::multiprecision::abs(va)) {
        ++failures;
        ADD_FAILURE() << "negation of " << describe(a);
      }
    }
  }
  // The streamed front() is evaluated only when the expectation fails, that is, only when capture
  // holds a report.
  EXPECT_TRUE(capture.all().empty()) << capture.all().front().message;
}

// Exponent spreads: operands overlapping, near, and far apart.
INSTANTIATE_TEST_SUITE_P(IwlSpread, FXPArithmeticOracle, ::testing::Values(4, 40, 130, 400));

}  // namespace
