// Fixed-point text input: decimal numbers with exponents, SI prefixes and
// special names; binary, octal and hexadecimal literals; where reading stops;
// untrusted texts; and round trips through the writers.
#include "FXPTestSupport.h"

#include <cstring>

using namespace fxptest;

namespace {

const uint64_t kAll = ~uint64_t(0);

struct DecimalCase {
  const char* text;
  int fracBits;
  int wl, iwl;
  bool isSigned;
  uint64_t bits;
  int end;  // -1: the whole text
};

uint64_t pow5(int n) {
  uint64_t v = 1;
  while (n-- > 0) v *= 5;
  return v;
}

TEST(FXPRead, DecimalNumbers) {
  const DecimalCase cases[] = {
      {"1.5", -1, 2, 1, false, 3, -1},
      {"0.1", -1, 5, -3, false, 26, -1},
      {"12.05", -1, 12, 4, false, 3085, -1},
      {"0.001", -1, 5, -9, false, 16, -1},
      {"5E3", -1, 10, 13, false, 625, -1},
      {"1.25E-1", -1, 1, -2, false, 1, -1},
      {"-2.5", -1, 4, 3, true, uint64_t(-5), -1},
      {"1.7", -1, 6, 1, false, 54, -1},
      {"1.0", -1, 2, 1, false, 2, -1},
      {"100", -1, 5, 7, false, 25, -1},
      {"255.999", -1, 19, 8, false, 524286, -1},
      {"1k", -1, 7, 10, false, 125, -1},
      {"3m", -1, 5, -8, false, 25, -1},
      {"1da", -1, 3, 4, false, 5, -1},
      {"2E", -1, 42, 61, false, pow5(18), -1},
      {"1E+", -1, 1, 1, false, 1, -1},
      {"1e5k", -1, 12, 17, false, 3125, 3},
      {"12abc", -1, 2, 4, false, 3, 2},
      {"1.2.3", -1, 6, 1, false, 38, 3},
      {".5", -1, 1, 0, false, 1, -1},
      {"-.25", -1, 1, -1, true, kAll, -1},
      {"-0", -1, 1, 1, true, 0, -1},
      {"-nan", -1, 1, 1, true, 0, 1},
      {"nan", -1, 1, 1, false, 0, -1},
      {"NaN", -1, 1, 1, false, 0, -1},
      {"", -1, 1, 1, false, 0, -1},
      {"inf", -1, 64, 32767, false, kAll, -1},
      {"in", -1, 64, 32767, false, kAll, -1},
      {"+", -1, 64, 32767, false, kAll, -1},
      {"-inf", -1, 64, 32767, true, uint64_t(1) << 63, -1},
      {"-", -1, 64, 32767, true, uint64_t(1) << 63, -1},
      {"1E30", -1, 64, 100, false, 14551915228366851807ull, -1},
      {"1kV", -1, 1, 1, false, 1, 1},
      {"5da0", -1, 5, 6, false, 25, 3},
      {"2Ex", -1, 1, 2, false, 1, 2},
      // Fraction bits asked for.
      {"12.05", 4, 8, 4, false, 193, -1},
      {"255.999", 4, 12, 9, false, 2048, -1},
      {"0.1", 30, 30, -3, false, 858993459, -1},
      {"2.5", 0, 1, 2, false, 1, -1},
      {"0.7", 0, 1, 1, false, 0, -1},
      {"-2.5", 0, 1, 2, true, kAll, -1},
      {"0.875", 2, 2, 1, false, 2, -1},
      {"0.625", 2, 2, 0, false, 2, -1},
      {"3.75", 1, 3, 3, false, 4, -1},
      {"1.5", 1, 2, 1, false, 3, -1},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.text << "\" fracBits " << c.fracBits);
    const char* end = nullptr;
    const int len = int(std::strlen(c.text));
    const FXP v = FXP::fromDecimalString(len, c.text, &end, c.fracBits);
    EXPECT_TRUE(hasFormat(v, c.wl, c.iwl, c.isSigned, c.bits));
    EXPECT_EQ(end - c.text, c.end < 0 ? len : c.end);
  }
}

TEST(FXPRead, DecimalTiesRoundToEvenWhateverTheValueAbove) {
  // A 64-bit integer part leaves no fraction bit: .5625 is above the half,
  // .5 exactly is a tie, and the guard bits must tell them apart.
  const char* above = "18446744073709551614.5625";  // 2^64 - 2 + 0.5625
  const char* tie = "18446744073709551614.5";
  const FXP a = FXP::fromDecimalString(int(std::strlen(above)), above, nullptr, 3);
  const FXP t = FXP::fromDecimalString(int(std::strlen(tie)), tie, nullptr, 3);
  EXPECT_TRUE(a == FXP(kAll));
  EXPECT_TRUE(t == FXP(kAll - 1));
}

TEST(FXPRead, FractionLimitedToSixtyFourBits) {
  const FXP v = FXP::fromDecimalString(3, "0.1", nullptr, 70);
  EXPECT_EQ(v.wl(), 64);
  EXPECT_EQ(v.iwl(), -3);
  // Far more decimal places than any result keeps, rounding the same way.
  std::string many = "0.1";
  many.append(5000, '0');
  many += "1";
  const FXP w = FXP::fromDecimalString(int(many.size()), many.c_str(), nullptr, -1);
  EXPECT_EQ(w.wl(), 64);
  EXPECT_TRUE(w == FXP::fromDecimalString(3, "0.1", nullptr, 64));
}

struct Base2Case {
  int bitsPerDigit;
  const char* text;
  bool isSigned;
  int wl, iwl;
  bool resultSigned;
  uint64_t bits;
  int end;
};

// The case's text read by the reader of its digit size.
FXP readBase2(const Base2Case& c, const char** end) {
  const int len = int(std::strlen(c.text));
  if (c.bitsPerDigit == 1) return FXP::fromBinaryString(len, c.text, end, c.isSigned);
  if (c.bitsPerDigit == 3) return FXP::fromOctalString(len, c.text, end, c.isSigned);
  return FXP::fromHexadecimalString(len, c.text, end, c.isSigned);
}

TEST(FXPRead, Base2Literals) {
  const Base2Case cases[] = {
      {1, "101.1", false, 4, 3, false, 11, -1},
      {1, "101.1", true, 4, 3, true, uint64_t(-5), -1},
      {1, "1x2^3", false, 1, 4, false, 1, -1},
      {1, "1x2^3", true, 1, 4, true, kAll, -1},
      {1, "1.1x2^-3", false, 2, -2, false, 3, -1},
      {1, "1.1x2^-3", true, 2, -2, true, kAll, -1},
      {1, "12z", false, 1, 1, false, 1, 1},
      {1, "1x2", false, 1, 1, false, 1, 1},
      {1, "1x2^", false, 1, 1, false, 1, 4},
      {4, "F", false, 4, 4, false, 15, -1},
      {4, "F", true, 4, 4, true, kAll, -1},
      {4, "+F", false, 4, 4, true, kAll, -1},
      {4, "+F", true, 4, 4, true, kAll, -1},
      {4, "-F", false, 5, 5, true, uint64_t(-15), -1},
      {4, "-F", true, 5, 5, true, uint64_t(-15), -1},
      {4, "101.1", false, 16, 12, false, 4113, -1},
      {4, "101.1", true, 16, 12, false, 4113, -1},
      {4, "0.8", false, 8, 4, false, 8, -1},
      {4, "A.8x2^+2", false, 8, 6, false, 168, -1},
      {4, "A.8x2^+2", true, 8, 6, true, uint64_t(-88), -1},
      {3, "7.7", false, 6, 3, false, 63, -1},
      {3, "7.7", true, 6, 3, true, kAll, -1},
      {3, "8", false, 1, 1, false, 0, 0},
      {1, "", false, 64, 64, true, 0, -1},
      {4, "", true, 64, 64, true, 0, -1},
      {4, "-", false, 1, 1, true, 0, -1},
      {4, "-8", false, 4, 4, true, uint64_t(-8), -1},
      // More than 64 bits are rounded convergently to 64.
      {4, "1FFFFFFFFFFFFFFFF", false, 64, 66, false, uint64_t(1) << 63, -1},
  };
  for (const Base2Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.text << "\" k " << c.bitsPerDigit << " signed "
                                      << c.isSigned);
    const char* end = nullptr;
    const int len = int(std::strlen(c.text));
    const FXP v = readBase2(c, &end);
    EXPECT_TRUE(hasFormat(v, c.wl, c.iwl, c.resultSigned, c.bits));
    EXPECT_EQ(end - c.text, c.end < 0 ? len : c.end);
  }
}

// A minus sign before a zero magnitude negates nothing: the result is a
// signed zero of the digits' format, never -2^n outside it.
TEST(FXPRead, MinusZeroIsZeroInEveryBase) {
  AssertionCapture capture;
  const std::string longZero = "-" + std::string(20, '0');  // 80 bits
  const Base2Case cases[] = {
      {1, "-0", false, 1, 1, true, 0, -1},
      {3, "-0", false, 3, 3, true, 0, -1},
      {4, "-0", false, 4, 4, true, 0, -1},
      {1, "-0.0", false, 2, 1, true, 0, -1},
      {3, "-00x2^5", true, 6, 11, true, 0, -1},
      {4, "-0.0x2^-3", false, 8, 1, true, 0, -1},
      {4, longZero.c_str(), false, 64, 64, true, 0, -1},
  };
  for (const Base2Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.text << "\" k " << c.bitsPerDigit);
    const char* end = nullptr;
    const int len = int(std::strlen(c.text));
    const FXP v = readBase2(c, &end);
    EXPECT_TRUE(hasFormat(v, c.wl, c.iwl, c.resultSigned, c.bits));
    EXPECT_EQ(end - c.text, len);
    EXPECT_TRUE(v == typhold::FXPZero_());
  }
  EXPECT_TRUE(capture.all().empty()) << capture.all().front().message;
}

TEST(FXPRead, LengthLimitsTheText) {
  const char* end = nullptr;
  const FXP v = FXP::fromDecimalString(2, "12345", &end, -1);
  EXPECT_TRUE(v == FXP(12));
  const FXP h = FXP::fromHexadecimalString(1, "FF", &end, false);
  EXPECT_TRUE(hasFormat(h, 4, 4, false, 15));
}

TEST(FXPRead, UntrustedExponentsSaturateToInfinityOrZero) {
  struct Case {
    const char* text;
    bool infinite, negative;
  } cases[] = {
      {"1E999999999", true, false},          {"-1E999999999", true, true},
      {"1E-999999999", false, false},        {"-1E-999999999", false, true},
      {"1E99999999999999999999", true, false}, {"0E999999999", false, false},
      {"1E9864", true, false},               {"1E-9885", false, false},
      {"-1E-9885", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FXP v = FXP::fromDecimalString(int(std::strlen(c.text)), c.text, nullptr, -1);
    if (c.infinite) {
      EXPECT_EQ(v.iwl(), 32767);
      EXPECT_EQ(v.isSigned(), c.negative);
    } else {
      EXPECT_EQ(v.bits(), 0u);
    }
  }
  // Within the bound the value is computed.
  const FXP big = FXP::fromDecimalString(5, "1E300", nullptr, -1);
  EXPECT_EQ(big.wl(), 64);
  EXPECT_EQ(big.iwl(), 997);

  const FXP b1 = FXP::fromBinaryString(14, "1x2^9999999999", nullptr, false);
  EXPECT_EQ(b1.iwl(), 32767);
  const FXP b2 = FXP::fromBinaryString(15, "1x2^-9999999999", nullptr, false);
  EXPECT_EQ(b2.bits(), 0u);
}

TEST(FXPRead, RoundTripsThroughTheWriters) {
  std::mt19937_64 rng(20261210);
  for (int i = 0; i < 2000; ++i) {
    const int wl = 1 + int(rng() % 64);
    const bool isSigned = (rng() & 1) != 0;
    const int iwl = int(rng() % 161) - 80;
    const FXP x(randomWord(rng, wl, isSigned), wl, iwl, isSigned);
    SCOPED_TRACE(describe(x));

    char buf[256];
    const int n = x.toBinaryString(sizeof buf, buf, '.', true);
    ASSERT_LT(n, int(sizeof buf));
    const char* end = nullptr;
    const FXP b = FXP::fromBinaryString(n - 1, buf, &end, isSigned);
    EXPECT_TRUE(b == x) << buf << " -> " << describe(b);
    EXPECT_EQ(end, buf + n - 1);

    const int h = x.toHexadecimalString(sizeof buf, buf);
    const FXP y = FXP::fromHexadecimalString(h, buf, &end, isSigned);
    EXPECT_TRUE(y == x) << buf << " -> " << describe(y);
    EXPECT_EQ(end, buf + h);
  }
}

// Values at the limits of the integer word length, printed by each base-2
// writer, read back as themselves: a word at the lowest integer word length,
// and words at the highest whose leading digits only repeat their sign (a
// word length that is no multiple of the digit's bits).
TEST(FXPRead, Base2TextsAtTheLimitsOfTheIntegerWordLengthReadBack) {
  const int lowest = typhold::FXPMetaMinIWL(), highest = typhold::FXPMetaMaxIWL();
  const FXP values[] = {
      FXP(uint64_t(5), 4, lowest, false),
      FXP(uint64_t(1), 1, lowest, false),
      FXP(~uint64_t(8), 8, lowest, true),
      FXP(uint64_t(5), 3, highest, false),
      FXP(~uint64_t(2), 62, highest, true),
      FXP(uint64_t(3), 62, highest, true),
      FXP(~uint64_t(0), 64, highest, false),
      // Octal digits of a negative 64-bit word reach above the word: they
      // repeat its sign there.
      FXP(~uint64_t(4), 64, 10, true),
      FXP(uint64_t(1) << 63, 64, highest, true),
  };
  for (const FXP& x : values) {
    SCOPED_TRACE(describe(x));
    std::vector<char> binary(40000);
    const int b = x.toBinaryString(int(binary.size()), binary.data(), '.', true) - 1;
    const FXP fromBinary = FXP::fromBinaryString(b, binary.data(), nullptr, x.isSigned());
    char octal[64], hex[64];
    const int o = x.toOctalString(int(sizeof octal), octal);
    const FXP fromOctal = FXP::fromOctalString(o, octal, nullptr, x.isSigned());
    const int h = x.toHexadecimalString(int(sizeof hex), hex);
    const FXP fromHex = FXP::fromHexadecimalString(h, hex, nullptr, x.isSigned());
    for (const FXP& y : {fromBinary, fromOctal, fromHex}) {
      EXPECT_TRUE(y == x) << octal << " " << hex << " -> " << describe(y);
      EXPECT_GE(y.iwl(), lowest);
      EXPECT_LE(y.iwl(), highest);
    }
  }
}

TEST(FXPRead, ExactDecimalTextReadsBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300; ++i) {
    const int wl = 1 + int(rng() % 40);
    const int iwl = int(rng() % 41) - 10;
    const FXP x(randomWord(rng, wl, false), wl, iwl, false);
    const std::string text = x.toDecimalString(-1, FXP::kDecimalPlain, '.');
    if (text.size() >= 63) continue;  // the string form holds 63 characters
    const FXP y = FXP::fromDecimalString(int(text.size()), text.c_str(), nullptr, -1);
    EXPECT_TRUE(y == x) << text << " " << describe(x) << " -> " << describe(y);
  }
}

// Reads the exact decimal text of x, every digit, with the fraction bits the
// text implies; the whole text must be read.
FXP readExactDecimalBack(const FXP& x) {
  std::vector<char> buf(48 * 1024);
  x.toDecimalString(int(buf.size()), buf.data(), -1, FXP::kDecimalPlain, '.');
  const std::string text(buf.data());
  const char* end = nullptr;
  const FXP y = FXP::fromDecimalString(int(text.size()), text.c_str(), &end, -1);
  EXPECT_EQ(end, text.c_str() + text.size());
  return y;
}

// Values from 10^-9865 down to the lowest bit a format has (2^-32832, about
// 3.8E-9884): read from short texts, printed with every digit and read back,
// they are themselves.
TEST(FXPRead, ExactDecimalTextOfTheSmallestValuesReadsBack) {
  const struct {
    const char* text;
    int fracBits;
  } texts[] = {
      {"0001E-9865", 126}, {"1E-9865", 15},  {"1E-9866", 64},   {"-1E-9866", 64},
      {"9.99E-9866", 30},  {"1E-9875", -1},  {"-3E-9880", 126}, {"4E-9884", -1},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(::testing::Message() << '"' << t.text << "\" with " << t.fracBits);
    const FXP x = FXP::fromDecimalString(int(std::strlen(t.text)), t.text, nullptr, t.fracBits);
    EXPECT_FALSE(x == typhold::FXPZero_()) << describe(x);
    const FXP y = readExactDecimalBack(x);
    EXPECT_TRUE(y == x) << describe(x) << " -> " << describe(y);
  }
  // Words at the lowest integer word length, short and long, of both signs.
  std::mt19937_64 rng(32832);
  for (const int wl : {1, 33, 64}) {
    for (const bool isSigned : {false, true}) {
      const FXP x(randomWord(rng, wl, isSigned), wl, typhold::FXPMetaMinIWL(), isSigned);
      SCOPED_TRACE(describe(x));
      const FXP y = readExactDecimalBack(x);
      EXPECT_TRUE(y == x) << describe(y);
    }
  }
}

// Below the lowest integer word length a decimal value keeps the significant
// bits it asks for, as far as the lowest bit a format has, and rounds to
// nearest there: a value below half of that bit (2^-32833 =
// 1.91492762553324996317...E-9884) reads as zero, one above it as the bit.
TEST(FXPRead, DecimalTextsBelowTheLowestIntegerWordLength) {
  const int lowest = typhold::FXPMetaMinIWL();
  const DecimalCase cases[] = {
      {"2E-9884", -1, 64, lowest, false, 1, -1},
      {"-2E-9884", -1, 64, lowest, true, kAll, -1},
      {"1.914927625533249963177219961108160778400769810488196E-9884", -1, 64, lowest, false, 1, -1},
      {"1.914927625533249963177219961108160778400769810488195E-9884", -1, 1, 1, false, 0, -1},
      {"1E-9885", 126, 1, 1, false, 0, -1},
      // Fifteen significant bits (1E-9865 is 18552.73 x 2^-32785), with the
      // zero bits above them up to the lowest integer word length.
      {"1E-9865", 15, 17, lowest, false, 18553, -1},
      // Fifteen significant bits asked for, one bit left at the bottom.
      {"1.915E-9884", -1, 64, lowest, false, 1, -1},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.text << "\" with " << c.fracBits);
    const FXP v = FXP::fromDecimalString(int(std::strlen(c.text)), c.text, nullptr, c.fracBits);
    EXPECT_TRUE(hasFormat(v, c.wl, c.iwl, c.isSigned, c.bits));
  }
}

}  // namespace

namespace {

// Texts made of the characters the readers care about, at random: every
// reader stops inside the text, and whatever it reads writes back within the
// announced length.
TEST(FXPRead, RandomTextsStayWithinTheirBounds) {
  static const char kAlphabet[] = "0123456789abcdefABCDEFxX2^+-.eEkmunpMGTdahcyzZ(<[,]):s ";
  std::mt19937_64 rng(99);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const size_t len = rng() % 40;
    for (size_t j = 0; j < len; ++j) text += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    SCOPED_TRACE(text);
    const char* end = nullptr;
    const int n = int(text.size());
    const FXP values[] = {FXP::fromDecimalString(n, text.c_str(), &end, int(rng() % 80) - 10),
                          FXP::fromBinaryString(n, text.c_str(), &end, (rng() & 1) != 0),
                          FXP::fromOctalString(n, text.c_str(), &end, (rng() & 1) != 0),
                          FXP::fromHexadecimalString(n, text.c_str(), &end, (rng() & 1) != 0)};
    EXPECT_TRUE(end >= text.c_str() && end <= text.c_str() + n);
    for (const FXP& v : values) {
      EXPECT_GE(v.wl(), 1);
      EXPECT_LE(v.wl(), 64);
      char small[8];
      const int count = v.toBinaryString(sizeof small, small, '.', true);
      EXPECT_LE(std::strlen(small), std::min<size_t>(sizeof small - 1, size_t(count - 1)));
      v.toDecimalString(int(rng() % 12) - 2, FXP::DecimalFormat(rng() % 4), '.');
    }
    bool isSigned = false;
    int wl = 0, iwl = 0;
    if (FXP::signAndLengthsForRangeSpec(text.c_str(), &isSigned, &wl, &iwl)) {
      EXPECT_GE(wl, 1);
      EXPECT_LE(wl, 64);
    }
  }
}

}  // namespace
