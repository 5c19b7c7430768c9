// Fixed-point text output: binary, octal and hexadecimal digits, decimal text
// in its four notations, buffer truncation and returned counts, debug dump.
#include "FXPTestSupport.h"

#include <cmath>
#include <cstring>

using namespace fxptest;

namespace {

// One value with the expected text of each base-2 writer and the count each returns. The binary
// count includes the terminator ("1010.0101" is 9 characters, count 10); the hexadecimal and octal
// counts do not ("A5x2^-4" is 7 characters, count 7).
struct Base2Case {
  FXP value;
  const char* binary;
  int binaryCount;
  const char* hex;
  int hexCount;
  const char* octal;
  int octalCount;
};

std::vector<Base2Case> base2Cases() {
  // Static so its c_str() stays valid after the returned vector, which holds only the pointer,
  // leaves this function.
  static const std::string kOnes(64, '1');
  return {
      {FXP(uint64_t(0xA5), 8, 4, false), "1010.0101", 10, "A5x2^-4", 7, "245x2^-4", 8},
      {FXP(int64_t(-1), 4, 2), "11.11", 6, "Fx2^-2", 6, "77x2^-2", 7},
      {FXP(uint64_t(5), 4, -1, false), "0.00101", 8, "5x2^-5", 6, "05x2^-5", 7},
      {FXP(uint64_t(5), 4, 8, false), "01010000", 9, "5x2^4", 5, "05x2^4", 6},
      {FXP(uint64_t(0), 1, 1, false), "0", 2, "0x2^0", 5, "0x2^0", 5},
      {FXP(int64_t(-1), 6, 3), "111.111", 8, "FFx2^-3", 7, "77x2^-3", 7},
      // The top octal digit reaches two bits above the word: they repeat the
      // sign, so that the text reads back as -1.
      {FXP(int64_t(-1), 64, 64), kOnes.c_str(), 65, "FFFFFFFFFFFFFFFFx2^0", 20,
       "7777777777777777777777x2^0", 26},
  };
}

TEST(FXPWrite, BinaryOctalHexadecimal) {
  for (const Base2Case& c : base2Cases()) {
    SCOPED_TRACE(c.binary);
    char buf[128];
    EXPECT_EQ(c.value.toBinaryString(sizeof buf, buf, '.', true), c.binaryCount);
    EXPECT_STREQ(buf, c.binary);
    EXPECT_EQ(c.value.toHexadecimalString(sizeof buf, buf), c.hexCount);
    EXPECT_STREQ(buf, c.hex);
    EXPECT_EQ(c.value.toOctalString(sizeof buf, buf), c.octalCount);
    EXPECT_STREQ(buf, c.octal);
    // Measuring alone gives the same counts.
    EXPECT_EQ(c.value.toBinaryString(0, nullptr, '.', true), c.binaryCount);
    EXPECT_EQ(c.value.toHexadecimalString(0, nullptr), c.hexCount);
  }
}

// The count stays 10 although "10100101" has 8 characters: it is counted as if the radix point had
// been written.
TEST(FXPWrite, BinaryWithoutRadixStillCountsIt) {
  const FXP v(uint64_t(0xA5), 8, 4, false);
  char buf[32];
  EXPECT_EQ(v.toBinaryString(sizeof buf, buf, '.', false), 10);
  EXPECT_STREQ(buf, "10100101");
}

// The 'Z' fill shows that no byte past the given size is touched: size 5 keeps 4 characters and
// the terminator, and size 1 keeps only the terminator, while each count stays the full length.
TEST(FXPWrite, ShortBuffersCutTheTextAndKeepTheCount) {
  const FXP v(uint64_t(0xA5), 8, 4, false);
  char buf[16];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(v.toBinaryString(5, buf, '.', true), 10);
  EXPECT_STREQ(buf, "1010");
  EXPECT_EQ(buf[5], 'Z');  // nothing past the buffer
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(v.toHexadecimalString(4, buf), 7);
  EXPECT_STREQ(buf, "A5x");
  EXPECT_EQ(buf[4], 'Z');
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(v.toOctalString(1, buf), 8);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(buf[1], 'Z');
}

// A one-bit word 1 with iwl n + 1 is 1 × 2^(iwl − wl) = 2^n; e.g. n = -10 gives iwl -9 and
// 2^(-9−1).
FXP pow2Value(int n) { return FXP(uint64_t(1), 1, n + 1, false); }

struct DecimalCase {
  FXP value;
  // The first index is cast to DecimalFormat: by the expected texts, 0 is plain, 1 scientific, 2
  // exponent a multiple of three, 3 SI prefixes. Digit count -1 prints every digit exactly.
  const char* text[4][3];  // [format][digits -1, 0, 2]
};

TEST(FXPWrite, DecimalNotations) {
  const DecimalCase cases[] = {
      {FXP(10.3125),
       {{"10.3125", "10", "10.31"},
        {"1.03125E+1", "1E+1", "1.03E+1"},
        {"10.3125E+0", "10E+0", "10.31E+0"},
        {"10.3125E+0", "10E+0", "10.31E+0"}}},
      {FXP(-18.203125),
       {{"-18.203125", "-18", "-18.20"},
        {"-1.8203125E+1", "-2E+1", "-1.82E+1"},
        {"-18.203125E+0", "-18E+0", "-18.20E+0"},
        {"-18.203125E+0", "-18E+0", "-18.20E+0"}}},
      {pow2Value(-10),
       {{"0.0009765625", "0", "0.00"},
        {"9.765625E-4", "1E-3", "9.77E-4"},
        {"976.5625E-6", "977E-6", "976.56E-6"},
        {"976.5625u", "977u", "976.56u"}}},
      {FXP(1024),
       {{"1024", "1024", "1024.00"},
        {"1.024E+3", "1E+3", "1.02E+3"},
        {"1.024E+3", "1E+3", "1.02E+3"},
        {"1.024k", "1k", "1.02k"}}},
      {FXP(0),
       {{"0", "0", "0.00"},
        {"0E+0", "0E+0", "0.00E+0"},
        {"0E+0", "0E+0", "0.00E+0"},
        {"0E+0", "0E+0", "0.00E+0"}}},
  };
  const int digits[3] = {-1, 0, 2};
  for (const DecimalCase& c : cases) {
    for (int f = 0; f < 4; ++f) {
      for (int d = 0; d < 3; ++d) {
        SCOPED_TRACE(::testing::Message() << c.text[0][0] << " format " << f << " digits " << digits[d]);
        EXPECT_EQ(c.value.toDecimalString(digits[d], FXP::DecimalFormat(f), '.'), c.text[f][d]);
      }
    }
  }
}

// Ties go to even digits (2.5 → "2", 3.5 → "4", 0.125 → "0.12"), and a tiny negative value keeps
// its minus sign after rounding to zero.
TEST(FXPWrite, DecimalRounding) {
  struct Case {
    FXP value;
    int digits;
    FXP::DecimalFormat format;
    const char* text;
  } cases[] = {
      {FXP(2.5), 0, FXP::kDecimalPlain, "2"},
      {FXP(3.5), 0, FXP::kDecimalPlain, "4"},
      {FXP(-2.5), 0, FXP::kDecimalPlain, "-2"},
      {FXP(0.125), 1, FXP::kDecimalPlain, "0.1"},
      {FXP(0.125), 2, FXP::kDecimalPlain, "0.12"},
      {FXP(0.375), 1, FXP::kDecimalPlain, "0.4"},
      {FXP(0.375), 2, FXP::kDecimalPlain, "0.38"},
      {FXP(99), 0, FXP::kDecimalScientific, "1E+2"},
      {FXP(9.5), 0, FXP::kDecimalScientific, "1E+1"},
      {FXP(-std::ldexp(1.0, -8)), 0, FXP::kDecimalPlain, "-0"},
      {FXP(-std::ldexp(1.0, -8)), 1, FXP::kDecimalPlain, "-0.0"},
      {FXP(-std::ldexp(1.0, -8)), 2, FXP::kDecimalPlain, "-0.00"},
      {FXP(255.99609375), 2, FXP::kDecimalPlain, "256.00"},
      {FXP(5), 3, FXP::kDecimalPlain, "5.000"},
      {pow2Value(30), -1, FXP::kDecimalSI, "1.073741824G"},
      {pow2Value(79), -1, FXP::kDecimalSI, "604.462909807314587353088Z"},
      {FXP(2.25), -1, FXP::kDecimalSI, "2.25E+0"},
      // A carry into a new top digit keeps the exponent a multiple of three.
      {FXP(999.75), 0, FXP::kDecimalEngineering, "1E+3"},
      {FXP(999.96), 1, FXP::kDecimalSI, "1.0k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value.toDecimalString(c.digits, c.format, '.'), c.text);
  }
  // 2^-81 is about 4.136E-25, beyond the SI prefixes used, so the SI text falls back to an
  // exponent that is a multiple of three: 413.59...E-27.
  const std::string tiny = pow2Value(-81).toDecimalString(-1, FXP::kDecimalSI, '.');
  EXPECT_EQ(tiny.substr(tiny.size() - 4), "E-27");
}

// A short buffer cuts the text wherever it ends, even right after the separator ("-18,"); a size
// of 1 leaves only the terminator, and a size of 0 with nullptr writes nothing at all.
TEST(FXPWrite, DecimalBuffers) {
  char buf[16];
  std::memset(buf, 'Z', sizeof buf);
  FXP(-18.203125).toDecimalString(5, buf, -1, FXP::kDecimalPlain, ',');
  EXPECT_STREQ(buf, "-18,");
  FXP(18.203125).toDecimalString(5, buf, -1, FXP::kDecimalPlain, ',');
  EXPECT_STREQ(buf, "18,2");
  std::memset(buf, 'Z', sizeof buf);
  FXP(18.203125).toDecimalString(1, buf, -1, FXP::kDecimalPlain, '.');
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(buf[1], 'Z');
  FXP(-3).toDecimalString(2, buf, -1, FXP::kDecimalPlain, '.');
  EXPECT_STREQ(buf, "-");
  FXP(3).toDecimalString(0, nullptr, -1, FXP::kDecimalPlain, '.');  // nothing to write to
}

// These exact texts need more than 64-bit arithmetic: 2^-70 has 70 fraction digits and 2^100 has
// 31 integer digits.
TEST(FXPWrite, ExactDecimalOfWideFormats) {
  // Fractions and integers wider than a word.
  EXPECT_EQ(pow2Value(-70).toDecimalString(-1, FXP::kDecimalScientific, '.'),
            "8.470329472543003390683225006796419620513916015625E-22");
  EXPECT_EQ(pow2Value(100).toDecimalString(-1, FXP::kDecimalPlain, '.'),
            "1267650600228229401496703205376");
  // INT64_MIN in wl 64, iwl 0 is -2^63 × 2^-64 = -0.5.
  EXPECT_EQ(FXP(int64_t(INT64_MIN), 64, 0).toDecimalString(-1, FXP::kDecimalPlain, '.'), "-0.5");
  EXPECT_EQ(FXP(int64_t(INT64_MIN)).toDecimalString(-1, FXP::kDecimalPlain, '.'),
            "-9223372036854775808");
}

// A zero word has 64 leading zero bits, so a zero whose binary point lies
// exactly 64 bits above its word passes the "integer part fits a word" test
// with a shift of 64 (undefined for a 64-bit word).
TEST(FXPWrite, ZeroWithItsPointSixtyFourBitsAboveTheWord) {
  struct Case {
    const char* what;
    FXP value;
    const char* plain;
    const char* scientific;
  } cases[] = {
      {"(16, 80, unsigned)", FXP(uint64_t(0), 16, 80, false), "0", "0E+0"},
      {"(1, 65, signed)", FXP(int64_t(0), 1, 65), "0", "0E+0"},
      {"(64, 128, signed)", FXP(int64_t(0), 64, 128), "0", "0E+0"},
      {"3 in the format of \"<s,16,80>\"", FXP(FXP(3), "<s,16,80>", FXP::kSaturate, FXP::kConvergent), "0",
       "0E+0"},
      {"its neighbour 2^64", FXP(uint64_t(1), 16, 80, false), "18446744073709551616",
       "1.8446744073709551616E+19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.toDecimalString(-1, FXP::kDecimalPlain, '.'), c.plain);
    EXPECT_EQ(c.value.toDecimalString(-1, FXP::kDecimalScientific, '.'), c.scientific);
    // Asking for two digits must append ".00" to the same integer text, without the shift problem
    // described above.
    EXPECT_EQ(c.value.toDecimalString(2, FXP::kDecimalPlain, '.'), std::string(c.plain) + ".00");
  }
}

TEST(FXPWrite, UnexpectedFormatIsReportedAndPrintedPlain) {
  AssertionCapture capture;
  // Format 9 is outside the four notations: it is reported through the assertion callback and
  // printed plain.
  EXPECT_EQ(FXP(2.5).toDecimalString(-1, FXP::DecimalFormat(9), '.'), "2.5");
  EXPECT_TRUE(capture.has("false", "Unexpected format type"));
}

// debugDump prints the value, its binary digits, the format and the range with its step; for -37
// in <s,8,4> that is -37 × 2^-4 = -2.3125, range [-2^3, 2^3), step 2^-4 = 0.0625.
TEST(FXPWrite, DebugDump) {
  ::testing::internal::CaptureStdout();
  FXP(int64_t(-37), 8, 4).debugDump();
  FXP(int64_t(-1), 1, 1).debugDump();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "-2.3125 1101.1011 <s,8,4> [-8.000000000000,8.000000000000):0.062500000000\n"
            "- 1 <s,1,1> [-1.000000000000,1.000000000000):1.000000000000\n");
}

}  // namespace

namespace {

// Digit counts up to INT_MAX are accepted: the buffer form stops at its 15 characters, and the
// string form stops at 63.
TEST(FXPWrite, HugeDigitCountsStopAtTheBuffer) {
  char buf[16];
  FXP(2.5).toDecimalString(sizeof buf, buf, 1000000000, FXP::kDecimalPlain, '.');
  EXPECT_STREQ(buf, "2.5000000000000");
  EXPECT_EQ(FXP(2.5).toDecimalString(2000000000, FXP::kDecimalSI, '.').size(), 63u);
  EXPECT_EQ(FXP(0.375).toDecimalString(2147483647, FXP::kDecimalScientific, '.').substr(0, 6), "3.7500");
}

}  // namespace
