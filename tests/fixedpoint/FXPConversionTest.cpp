// Fixed-point values: construction, the assertion callback, and conversion
// between formats checked against exact rational arithmetic.
#include "FXPTestSupport.h"

#include <cmath>
#include <limits>

using namespace fxptest;
using typhold::FXPMeta;

namespace {

// Checks FXP storage size, construction from integers and doubles, bit and range queries,
// FXPMeta's derived quantities, assertion-callback reports, and conversion between formats. The
// hand cases each show one rule. FXPConversionOracle then converts every word of each small source
// format into every small target format, under quantization modes 0..6 and overflow modes 0..2.
// From exact Rational arithmetic it derives the expected word, overflow flag and report count.
// AssertionCapture collects the reports, is queried with has for a condition text and message, and
// is cleared before each conversion.
TEST(FXPConstruction, LayoutIsPackedFourFields) {
  EXPECT_EQ(sizeof(FXP), 17u);
  EXPECT_EQ(sizeof(FXPMeta), 9u);
}

TEST(FXPConstruction, IntegersOfEveryTypeBecomeSixtyFourBitIntegers) {
  // Each integer type gives a 64-bit integer, signed for signed types; the default value is a
  // signed 64-bit zero.
  EXPECT_TRUE(hasFormat(FXP(), 64, 64, true, 0));
  EXPECT_TRUE(hasFormat(FXP(5), 64, 64, true, 5));
  EXPECT_TRUE(hasFormat(FXP(-5L), 64, 64, true, int64_t(-5)));
  EXPECT_TRUE(hasFormat(FXP(-5LL), 64, 64, true, int64_t(-5)));
  EXPECT_TRUE(hasFormat(FXP(5u), 64, 64, false, 5));
  EXPECT_TRUE(hasFormat(FXP(5UL), 64, 64, false, 5));
  EXPECT_TRUE(hasFormat(FXP(~0ULL), 64, 64, false, ~uint64_t(0)));
  EXPECT_TRUE(hasFormat(FXP(INT64_MIN), 64, 64, true, INT64_MIN));
}

TEST(FXPConstruction, SharedConstants) {
  EXPECT_TRUE(hasFormat(typhold::FXPZero_(), 1, 1, false, 0));
  EXPECT_TRUE(hasFormat(typhold::FXPOne_(), 1, 1, false, 1));
  // Both calls return one object, so the constant is a single shared instance.
  EXPECT_EQ(&typhold::FXPZero_(), &typhold::FXPZero_());
  // The integer word length is bounded to the 16-bit signed range.
  EXPECT_EQ(typhold::FXPMetaMaxIWL(), 32767);
  EXPECT_EQ(typhold::FXPMetaMinIWL(), -32768);
}

TEST(FXPConstruction, DoublesAreExact) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each double is held exactly: −0.75 is −3·2^(1−3), −6 is −3·2^(4−3), and 2^-1074 is one bit at
  // iwl −1073. Zeros come out signed, but NaN comes out as an unsigned zero. ±∞ saturate to the
  // extreme 64-bit words at the top iwl, 32767.
  struct Case {
    double x;
    int wl, iwl;
    bool isSigned;
    uint64_t bits;
  } cases[] = {
      {0.75, 2, 0, false, 3},
      {1.0, 1, 1, false, 1},
      {-0.75, 3, 1, true, uint64_t(-3)},
      {-1.0, 1, 1, true, ~uint64_t(0)},
      {0.0, 1, 1, true, 0},
      {-0.0, 1, 1, true, 0},
      {std::nan(""), 1, 1, false, 0},
      {inf, 64, 32767, false, ~uint64_t(0)},
      {-inf, 64, 32767, true, uint64_t(1) << 63},
      {0.1, 52, -3, false, 0xCCCCCCCCCCCCDull},
      {std::ldexp(1.0, -1074), 1, -1073, false, 1},
      {-6.0, 3, 4, true, uint64_t(-3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const FXP v(c.x);
    EXPECT_TRUE(hasFormat(v, c.wl, c.iwl, c.isSigned, c.bits));
    // Only finite inputs must round-trip through to_float64.
    if (std::isfinite(c.x)) {
      EXPECT_EQ(v.to_float64(), c.x);
    }
  }
}

TEST(FXPConstruction, ToFloat64OfZeroIsZeroAtAnyScale) {
  // 0 * 2^5000 must not become NaN, and a tiny scale must not flush a value
  // that a double can still hold.
  EXPECT_EQ(FXP(uint64_t(0), 8, 5008, false).to_float64(), 0.0);
  // 2^60·2^(−1039−61) = 2^-1040, a subnormal double.
  EXPECT_EQ(FXP(uint64_t(1) << 60, 61, -1039, false).to_float64(), std::ldexp(1.0, -1040));
  // 2^1099 lies past the double range and gives +∞.
  EXPECT_EQ(FXP(uint64_t(1), 1, 1100, false).to_float64(), std::numeric_limits<double>::infinity());
}

TEST(FXPConstruction, BitQueriesAndLimits) {
  const FXP pos(int64_t(5), 4, 2);    // 1.25, signed
  const FXP neg(int64_t(-3), 4, 2);   // -0.75
  const FXP uns(uint64_t(5), 4, 2, false);
  // Positions above the word read as the sign extension, so they are set only for a negative
  // signed value.
  EXPECT_FALSE(pos.bit(10));
  EXPECT_TRUE(neg.bit(10));
  EXPECT_FALSE(uns.bit(10));
  // The lowest position of <4,2> is −2, so −3 lies below the word and reads clear.
  EXPECT_FALSE(neg.bit(-3));  // below the word
  EXPECT_TRUE(pos.bit(0));
  EXPECT_FALSE(pos.bit(-1));
  EXPECT_TRUE(pos.bit(-2));
  // minValue and maxValue keep the format: signed 4-bit words span −8..7, unsigned ones 0..15.
  EXPECT_TRUE(hasFormat(pos.minValue(), 4, 2, true, int64_t(-8)));
  EXPECT_TRUE(hasFormat(pos.maxValue(), 4, 2, true, 7));
  EXPECT_TRUE(hasFormat(uns.maxValue(), 4, 2, false, 15));
  EXPECT_TRUE(hasFormat(uns.deltaValue(), 1, -1, false, 1));  // 0.25
  EXPECT_TRUE(hasFormat(uns.scaleValue(), 1, 3, false, 1));   // 4
  EXPECT_EQ(FXP::smax(8), 127);
  EXPECT_EQ(FXP::smin(8), -128);
  EXPECT_EQ(FXP::umax(64), ~uint64_t(0));
  // Word lengths past 64 and shifts of 64 or more still give defined numbers: smax(65) is −1, and
  // a long shift leaves only the sign fill.
  EXPECT_EQ(FXP::smax(65), -1);
  EXPECT_EQ(FXP::asr(int64_t(-8), 70), -1);
  EXPECT_EQ(FXP::asr(uint64_t(8), 64), 0u);
}

TEST(FXPMetaTest, DerivedQuantities) {
  // In <8,4,s>, fwl = 8 − 4 = 4, so bit positions run −4..3, delta is 2^-4 and scale is 2^4.
  const FXPMeta s(8, 4, true), u(8, 4, false);
  EXPECT_EQ(s.fwl(), 4);
  EXPECT_EQ(s.minBitPos(), -4);
  EXPECT_EQ(s.maxBitPos(), 3);
  EXPECT_EQ(s.deltaF64(), 0.0625);
  EXPECT_EQ(s.scaleF64(), 16.0);
  // Argument 0 gives the bounds one delta outside the held values (8 and −8.0625); argument 1
  // gives the held extremes.
  EXPECT_EQ(s.rangeMaxF64(0), 8.0);
  EXPECT_EQ(s.rangeMaxF64(1), 8.0 - 0.0625);
  EXPECT_EQ(s.rangeMinF64(1), -8.0);
  EXPECT_EQ(s.rangeMinF64(0), -8.0625);
  EXPECT_EQ(u.rangeMaxF64(0), 16.0);
  EXPECT_EQ(u.rangeMinF64(1), 0.0);
  // A scale past the double range gives +∞ for a bound and 0 for delta.
  EXPECT_EQ(FXPMeta(1, 1100, false).rangeMaxF64(0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(FXPMeta(1, -1100, false).deltaF64(), 0.0);
}

// ---------------------------------------------------------------------------
// The assertion callback

TEST(FXPAssertions, WithoutCallbackNothingIsChecked) {
  // With the callback set to nullptr, a word length of 0 is stored as given.
  FXP::registerAssertFunction(nullptr);
  const FXP bad(uint64_t(0), 0, 0, false);  // accepted silently
  EXPECT_EQ(bad.wl(), 0);
}

TEST(FXPAssertions, ConstructorAndInvariantTexts) {
  AssertionCapture capture;
  // Word length 0 is reported twice, from two different conditions, and both reports name FXP.cpp.
  FXP(uint64_t(0), 0, 0, false);
  EXPECT_TRUE(capture.has("m_wl >= 1", "Wordlenth out of range"));
  EXPECT_TRUE(capture.has("!(m_wl <= 0 || kMaxWordLength < m_wl)", "Wordlength out of range"));
  EXPECT_EQ(capture.all().front().file, "FXP.cpp");

  capture.clear();
  // 200 exceeds the signed 8-bit maximum 127; signed and unsigned words are checked by different
  // condition texts.
  FXP(int64_t(200), 8, 8);
  EXPECT_TRUE(capture.has("!(m_bits.s < sBits(minValueBits()) || sBits(maxValueBits()) < m_bits.s)",
                          "Value out of range"));
  capture.clear();
  FXP(uint64_t(300), 8, 8, false);
  EXPECT_TRUE(capture.has("maxValueBits() >= m_bits.u", "Value out of range"));
  capture.clear();
  FXP(uint64_t(255), 8, 8, false);
  EXPECT_TRUE(capture.all().empty());
}

TEST(FXPAssertions, ConversionTexts) {
  AssertionCapture capture;
  // 1.0 held with seven fraction bits into an integer format: fires although
  // no set bit is dropped.
  FXP(FXP(uint64_t(128), 8, 1, false), 8, 8, false, FXP::kSaturate, FXP::kShouldntQuantize);
  EXPECT_TRUE(capture.has("that.m_bits.u == 0", "Quantization possible though caller didn't think so."));
  capture.clear();
  // A source without fraction bits cannot quantize into an integer format, so nothing is reported.
  FXP(FXP(uint64_t(1), 1, 1, false), 8, 8, false, FXP::kSaturate, FXP::kShouldntQuantize);
  EXPECT_TRUE(capture.all().empty());

  bool over = false;
  // Under kShouldntOverflow the value is reported, then saturated to 255 and flagged.
  const FXP sat(FXP(300), 8, 8, false, FXP::kShouldntOverflow, FXP::kConvergent, nullptr, nullptr,
                &over);
  EXPECT_TRUE(capture.has("oMode != kShouldntOverflow", "Overflow possible though caller didn't think so."));
  EXPECT_TRUE(hasFormat(sat, 8, 8, false, 255));
  EXPECT_TRUE(over);

  capture.clear();
  // The invalid mode values 7 and 9 are each reported with the condition text false.
  FXP(FXP(0.3), 4, 0, false, FXP::OverflowMode(7), FXP::QuantizationMode(9));
  EXPECT_TRUE(capture.has("false", "Unexpected Quantization Mode"));
  EXPECT_TRUE(capture.has("false", "Unexpected Overflow Mode"));
}

// ---------------------------------------------------------------------------
// Conversion: the cases that show each rule

TEST(FXPConversion, QuantizationModes) {
  const FXP v03(uint64_t(77), 8, 0, false);  // 0.30078125
  const FXP five(uint64_t(5), 3, 3, false), seven(uint64_t(7), 3, 3, false);
  const FXP minusFive(int64_t(-5), 4, 4);
  // The target step is 1/16 for 0.3 and 2 for the integers. 77/256·16 = 4.8125 gives 4 downward
  // and 5 otherwise. 5/2 = 2.5 ties: convergent picks the even 2, half up picks 3. −5/2 gives −2
  // in every mode except kTruncate, which floors to −3.
  struct Case {
    const char* name;
    const FXP& src;
    int wl, iwl;
    bool isSigned;
    FXP::QuantizationMode q;
    int64_t bits;
  } cases[] = {
      {"0.3 floor", v03, 4, 0, false, FXP::kRoundTowardNegInf, 4},
      {"0.3 ceil", v03, 4, 0, false, FXP::kRoundTowardPosInf, 5},
      {"0.3 half up", v03, 4, 0, false, FXP::kRoundHalfUp, 5},
      {"0.3 convergent", v03, 4, 0, false, FXP::kConvergent, 5},
      {"5 convergent", five, 3, 4, false, FXP::kConvergent, 2},
      {"5 half up", five, 3, 4, false, FXP::kRoundHalfUp, 3},
      {"7 convergent", seven, 3, 4, false, FXP::kConvergent, 4},
      {"7 half up", seven, 3, 4, false, FXP::kRoundHalfUp, 4},
      {"-5 convergent", minusFive, 3, 4, true, FXP::kConvergent, -2},
      {"-5 half up", minusFive, 3, 4, true, FXP::kRoundHalfUp, -2},
      {"-5 toward zero", minusFive, 3, 4, true, FXP::kRoundTowardZero, -2},
      {"5 toward zero", five, 3, 4, false, FXP::kRoundTowardZero, 2},
      {"-5 truncate", minusFive, 3, 4, true, FXP::kTruncate, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FXP r(c.src, c.wl, c.iwl, c.isSigned, FXP::kSaturate, c.q);
    EXPECT_TRUE(hasFormat(r, c.wl, c.iwl, c.isSigned, c.bits));
  }
}

TEST(FXPConversion, ShiftsOfSixtyFourOrMore) {
  // −2^-70 in steps of 1 floors to −1, while ceiling and nearest give 0, even though the shift
  // exceeds 64.
  const FXP tiny(int64_t(-1), 1, -69);  // -2^-70
  EXPECT_TRUE(hasFormat(FXP(tiny, 8, 8, true, FXP::kSaturate, FXP::kRoundTowardNegInf), 8, 8, true, -1));
  EXPECT_TRUE(hasFormat(FXP(tiny, 8, 8, true, FXP::kSaturate, FXP::kRoundTowardPosInf), 8, 8, true, 0));
  EXPECT_TRUE(hasFormat(FXP(tiny, 8, 8, true, FXP::kSaturate, FXP::kConvergent), 8, 8, true, 0));
  // A 64-bit word dropped whole: the top bit is exactly the half.
  const FXP half(uint64_t(1) << 63, 64, 0, false);  // 0.5
  EXPECT_TRUE(hasFormat(FXP(half, 8, 8, false, FXP::kSaturate, FXP::kRoundHalfUp), 8, 8, false, 1));
  EXPECT_TRUE(hasFormat(FXP(half, 8, 8, false, FXP::kSaturate, FXP::kConvergent), 8, 8, false, 0));
  // Moving a value 100 positions up leaves no bit in the word.
  bool over = false;
  // 2^-100 rounds to zero in an integer format, and that is not an overflow.
  FXP(FXP(uint64_t(1), 1, -99, false), 8, 8, false, FXP::kWrap, FXP::kConvergent, nullptr, nullptr,
      &over);
  EXPECT_FALSE(over);
  const FXP big(uint64_t(1), 1, 101, false);  // 2^100
  const FXP wrapped(big, 8, 8, false, FXP::kWrap, FXP::kConvergent, nullptr, nullptr, &over);
  EXPECT_TRUE(hasFormat(wrapped, 8, 8, false, 0));
  EXPECT_TRUE(over);
}

TEST(FXPConversion, OverflowModes) {
  bool over = false;
  // −0.5 floors to −1, which is below the unsigned minimum, so it saturates to 0 and is flagged.
  const FXP neg(FXP(-0.5), 8, 8, false, FXP::kSaturate, FXP::kRoundTowardNegInf, nullptr, nullptr, &over);
  EXPECT_TRUE(hasFormat(neg, 8, 8, false, 0));
  EXPECT_TRUE(over);

  const FXP one(1), three(3);
  // The bounds 1 and 3 replace the format's range: 7.9 clamps to 3 and 0.2 to 1.
  const FXP hi(FXP(7.9), 8, 8, false, FXP::kSaturate, FXP::kConvergent, &one, &three, &over);
  EXPECT_TRUE(hasFormat(hi, 8, 8, false, 3));
  EXPECT_TRUE(over);
  const FXP lo(FXP(0.2), 8, 8, false, FXP::kSaturate, FXP::kConvergent, &one, &three, &over);
  EXPECT_TRUE(hasFormat(lo, 8, 8, false, 1));
  EXPECT_TRUE(over);
  // A bound between two target steps rounds toward the inside.
  const FXP bound(2.5);
  const FXP in(FXP(2.9), 8, 8, false, FXP::kSaturate, FXP::kConvergent, nullptr, &bound, &over);
  EXPECT_TRUE(hasFormat(in, 8, 8, false, 2));

  // 300 mod 256 = 44, and 200 read as signed 8-bit is 200 − 256 = −56. Values already in range
  // stay unchanged and unflagged.
  struct Wrap {
    int value;
    bool isSigned;
    int64_t bits;
    bool over;
  } wraps[] = {{300, false, 44, true}, {200, true, -56, true}, {100, true, 100, false},
               {-1, false, 255, true}, {-128, true, -128, false}};
  for (const Wrap& w : wraps) {
    SCOPED_TRACE(w.value);
    const FXP r(FXP(w.value), 8, 8, w.isSigned, FXP::kWrap, FXP::kConvergent, nullptr, nullptr, &over);
    EXPECT_TRUE(hasFormat(r, 8, 8, w.isSigned, w.bits));
    EXPECT_EQ(over, w.over);
  }
}

TEST(FXPConversion, RoundingBeforeRangeTest) {
  // 255.4 rounds onto the maximum 255 and does not overflow.
  bool over = true;
  const FXP r(FXP(255.4), 8, 8, false, FXP::kSaturate, FXP::kConvergent, nullptr, nullptr, &over);
  EXPECT_TRUE(hasFormat(r, 8, 8, false, 255));
  EXPECT_FALSE(over);
}

// ---------------------------------------------------------------------------
// Conversion: every pair of small formats against the rational oracle

struct SmallFormat {
  int wl, iwl;
  bool isSigned;
};

// Word lengths 1..6, seven integer word lengths and both signs give 84 formats.
std::vector<SmallFormat> smallFormats() {
  std::vector<SmallFormat> f;
  for (int wl = 1; wl <= 6; ++wl)
    for (int iwl : {-3, -1, 0, 1, 3, 6, 8})
      for (bool s : {false, true}) f.push_back({wl, iwl, s});
  return f;
}

// Truncating division, lowered by one for inexact negatives, gives the floor.
BigInt floorOf(const Rational& x) {
  const BigInt n = boost::multiprecision::numerator(x), d = boost::multiprecision::denominator(x);
  BigInt q = n / d;
  if (n < 0 && q * d != n) q -= 1;
  return q;
}

class FXPConversionOracle : public ::testing::TestWithParam<int> {};

TEST_P(FXPConversionOracle, MatchesExactRounding) {
  const int srcWl = GetParam();
  AssertionCapture capture;
  const std::vector<SmallFormat> formats = smallFormats();
  int failures = 0;
  for (const SmallFormat& sf : formats) {
    if (sf.wl != srcWl) continue;
    const int64_t count = int64_t(1) << sf.wl;
    for (int64_t raw = 0; raw < count; ++raw) {
      uint64_t word = uint64_t(raw);
      // Signed words with the top bit set are sign-extended: at wl 3, raw 5 (101) becomes −3.
      if (sf.isSigned && (word >> (sf.wl - 1)) != 0) word |= ~uint64_t(0) << sf.wl;
      const FXP src(word, sf.wl, sf.iwl, sf.isSigned);
      const Rational v = valueOf(src);
      const bool vNeg = v < 0;
      for (const SmallFormat& tf : formats) {
        // tMin is the target's lowest bit position, so scaled is v counted in target steps.
        const int tMin = tf.iwl - tf.wl;
        const Rational scaled = v * pow2(-tMin);
        const BigInt fl = floorOf(scaled);
        const Rational frac = scaled - Rational(fl);
        // The source has more fraction bits than the target; this is when kShouldntQuantize
        // reports for a nonzero word.
        const bool dropsBits = (sf.wl - sf.iwl) > (tf.wl - tf.iwl);
        const BigInt lo = tf.isSigned ? -(BigInt(1) << (tf.wl - 1)) : BigInt(0);
        const BigInt hi = tf.isSigned ? (BigInt(1) << (tf.wl - 1)) - 1 : (BigInt(1) << tf.wl) - 1;
        // kShouldntQuantize is expected to round like kConvergent, and modes not listed keep the
        // floor.
        for (int q = 0; q <= 6; ++q) {
          bool inc = false;
          const Rational half(1, 2);
          switch (q) {
            case FXP::kRoundTowardPosInf: inc = frac != 0; break;
            case FXP::kRoundHalfUp: inc = frac >= half; break;
            case FXP::kShouldntQuantize:
            case FXP::kConvergent: inc = frac > half || (frac == half && (fl & 1) != 0); break;
            case FXP::kRoundTowardZero: inc = vNeg && frac != 0; break;
            default: break;
          }
          const BigInt r = fl + (inc ? 1 : 0);
          for (int o = 0; o <= 2; ++o) {
            BigInt expect = r;
            // Wrap reduces modulo 2^wl, into the signed range when signed; the other two modes
            // clamp to [lo, hi]. In a signed 3-bit target, r = 5 becomes 5 − 8 = −3.
            if (o == FXP::kWrap) {
              const BigInt mod = BigInt(1) << tf.wl;
              expect = r % mod;
              if (expect < 0) expect += mod;
              if (tf.isSigned && expect > hi) expect -= mod;
            } else {
              if (expect < lo) expect = lo;
              if (expect > hi) expect = hi;
            }
            const bool expectOver = expect != r;
            capture.clear();
            // over is preset opposite to the expectation, so a conversion that never writes it
            // fails.
            bool over = !expectOver;
            const FXP got(src, tf.wl, tf.iwl, tf.isSigned, FXP::OverflowMode(o),
                          FXP::QuantizationMode(q), nullptr, nullptr, &over);
            // The number of reports must equal exactly what these two conditions predict.
            const bool quantAssert = q == FXP::kShouldntQuantize && dropsBits && word != 0;
            const bool overAssert = o == FXP::kShouldntOverflow && expectOver;
            const size_t expectAsserts = (quantAssert ? 1 : 0) + (overAssert ? 1 : 0);
            const bool ok = got.wl() == tf.wl && got.iwl() == tf.iwl &&
                            got.isSigned() == tf.isSigned && wordOf(got) == expect &&
                            over == expectOver && capture.all().size() == expectAsserts &&
                            (!quantAssert || capture.has("that.m_bits.u == 0",
                                                         "Quantization possible though caller didn't think so.")) &&
                            (!overAssert || capture.has("oMode != kShouldntOverflow",
                                                        "Overflow possible though caller didn't think so."));
            // Every failure is counted, but only the first ten are printed.
            if (!ok && ++failures <= 10) {
              ADD_FAILURE() << describe(src) << " -> <" << tf.wl << "," << tf.iwl << ","
                            << (tf.isSigned ? "s" : "u") << "> q " << q << " o " << o << ": got "
                            << describe(got) << " overflowed " << over << " with "
                            << capture.all().size() << " assertions; expected word " << expect
                            << " overflowed " << expectOver;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(SourceWordLength, FXPConversionOracle, ::testing::Range(1, 7));

}  // namespace
