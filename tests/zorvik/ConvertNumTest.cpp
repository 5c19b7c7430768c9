// ConvertNum over every pair of the fourteen numeric codes, the sizes and
// classes of the codes, and the extended value's arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "zorvik/NumericSupport.h"

namespace {

// A source value: an integer (exact in 64 bits) or a real (exact in a double).
struct Model {
  // Selects the field that holds the value: when true, `isSigned` chooses between `i` and `u`;
  // when false, `d` (and `im` for complex sources) hold it.
  bool isInteger;
  bool isSigned;
  int64_t i;
  uint64_t u;
  double d;
  double im;  // the imaginary part of a complex source
};

// Forces a value to its type's precision (the x87 keeps excess precision in
// registers on the 32-bit target).
template <class T>
T Rounded(T v) {
  // Storing through a volatile object makes the compiler write the value out at T's width, so it
  // is read back already rounded.
  volatile T x = v;
  return x;
}

// Codes 1 to 4 are signed integers, 5 to 8 unsigned integers, 9 to 11 single reals and 12 to 14
// complex values.
bool IsInt(int32_t c) { return c >= 1 && c <= 8; }
bool IsSignedInt(int32_t c) { return c >= 1 && c <= 4; }
bool IsComplex(int32_t c) { return c >= 12; }

template <class T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
  // memcpy keeps the access valid at any offset, such as the unaligned offset 10 that the extended
  // complex form uses.
  std::memcpy(b.data() + at, &v, sizeof v);
}
template <class T>
T Get(const std::vector<uint8_t>& b, size_t at = 0) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// The bytes of a model in the source code's form.
std::vector<uint8_t> Encode(int32_t code, const Model& m) {
  // Twenty bytes is the largest code's size (14); bytes that a source does not use keep the 0xCC
  // filler.
  std::vector<uint8_t> b(20, 0xCC);
  // Kind 9 stores a float, 10 a double and 11 an Extended80; the complex cases reuse this with
  // their part's kind.
  auto real = [&](size_t at, double v, int32_t kind) {
    if (kind == 9) Put(b, at, static_cast<float>(v));
    if (kind == 10) Put(b, at, v);
    if (kind == 11) Put(b, at, ExtendedFromDouble(v));
  };
  switch (code) {
    case 1: Put(b, 0, static_cast<int8_t>(m.i)); break;
    case 2: Put(b, 0, static_cast<int16_t>(m.i)); break;
    case 3: Put(b, 0, static_cast<int32_t>(m.i)); break;
    case 4: Put(b, 0, m.i); break;
    case 5: Put(b, 0, static_cast<uint8_t>(m.u)); break;
    case 6: Put(b, 0, static_cast<uint16_t>(m.u)); break;
    case 7: Put(b, 0, static_cast<uint32_t>(m.u)); break;
    case 8: Put(b, 0, m.u); break;
    case 9: case 10: case 11: real(0, m.d, code); break;
    // Each imaginary part starts at half the complex size: offset 4 of 8, 8 of 16 and 10 of 20.
    case 12: real(0, m.d, 9); real(4, m.im, 9); break;
    case 13: real(0, m.d, 10); real(8, m.im, 10); break;
    case 14: real(0, m.d, 11); real(10, m.im, 11); break;
  }
  return b;
}

std::vector<Model> Samples(int32_t code) {
  std::vector<Model> out;
  if (IsInt(code)) {
    // Widths repeat every four codes, e.g. code 7 gives (7-1)%4 = 2 and 8<<2 = 32 bits.
    int bits = 8 << ((code - 1) % 4);
    if (IsSignedInt(code)) {
      // Shifting 1 by 63 would overflow int64_t, so the 64-bit maximum is taken from
      // numeric_limits.
      int64_t max = bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << (bits - 1)) - 1;
      for (int64_t v : {int64_t(0), int64_t(1), int64_t(-1), int64_t(100), max, -max - 1})
        out.push_back({true, true, v, static_cast<uint64_t>(v), 0, 0});
    } else {
      uint64_t max = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
      for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(200), max})
        out.push_back({true, false, static_cast<int64_t>(v), v, 0, 0});
    }
    return out;
  }
  // Every value here is exact in a float, so a float source holds the model's value unchanged.
  std::vector<double> reals = {0.0, 1.0, -1.0, 100.0, 127.0, -128.0, 255.0, 65535.0, 1.5, -2147483648.0, 16777216.0};
  // These values are not exact in a float, and CheckInt compares against `m.d` rather than the
  // stored float, so float sources (9 and 12) leave them out.
  if (code != 9 && code != 12) {
    for (double d : {2147483647.0, 4294967295.0, -9007199254740992.0, 1e300, 1.0 / 3.0}) reals.push_back(d);
  }
  // Complex sources get an imaginary part of -d/2, e.g. 100 gives -50, so both halves are checked
  // separately.
  for (double d : reals) out.push_back({false, true, 0, 0, d, IsComplex(code) ? -d / 2 : 0.0});
  return out;
}

// The destination's real value as a double, for real destinations.
double RealOf(int32_t code, const std::vector<uint8_t>& b, size_t at) {
  // Complex codes map onto their part's real kind, e.g. 13 becomes 10 (double).
  int32_t kind = code >= 12 ? code - 3 : code;
  if (kind == 9) return Get<float>(b, at);
  if (kind == 10) return Get<double>(b, at);
  return ExtendedToDouble(Get<Extended80>(b, at));
}

// What C++ gives for a real into a real destination of this kind.
double CppReal(int32_t code, double v) {
  int32_t kind = code >= 12 ? code - 3 : code;
  // Only the float kind loses precision; double and extended destinations keep any double exactly.
  return kind == 9 ? static_cast<double>(Rounded(static_cast<float>(v))) : v;
}

template <class T>
bool InRange(double d) {
  // The limits go through double, so uint64_t's maximum becomes 2^64 and passes a value that
  // static_cast could not convert.
  return d >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
         d <= static_cast<double>(std::numeric_limits<T>::max());
}

// Checks an integer destination against the C++ conversion of the model; a
// real that the destination cannot hold is left to the saturation table.
template <class T>
void CheckInt(const Model& m, const std::vector<uint8_t>& out) {
  if (m.isInteger) {
    // Integer models take C++'s modular conversion, e.g. int64 -1 into uint8_t gives 255.
    T expect = m.isSigned ? static_cast<T>(m.i) : static_cast<T>(m.u);
    EXPECT_EQ(Get<T>(out), expect);
  } else if (m.d == std::floor(m.d) && InRange<T>(m.d) && m.d < 18446744073709551615.0) {
    EXPECT_EQ(Get<T>(out), static_cast<T>(m.d));
  }
}

}  // namespace

TEST(ConvertNum, EveryPairOfTheFourteenCodes) {
  // Every sample of every source code goes into each of the fourteen destinations.
  for (int32_t src = 1; src <= 14; ++src) {
    for (const Model& m : Samples(src)) {
      std::vector<uint8_t> in = Encode(src, m);
      for (int32_t dst = 1; dst <= 14; ++dst) {
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << src << " -> 0x" << dst << std::dec << " of "
                                        << (m.isInteger ? static_cast<double>(m.i) : m.d));
        // The buffer is larger than the largest code (20 bytes), and its 0xEE filler shows any
        // byte written past the destination's size.
        std::vector<uint8_t> out(24, 0xEE);
        ASSERT_EQ(ConvertNum(src, in.data(), dst, out.data()), kNoError);
        // Exactly NumSize bytes are written.
        EXPECT_EQ(out[NumSize(dst)], 0xEE);
        switch (dst) {
          case 1: CheckInt<int8_t>(m, out); break;
          case 2: CheckInt<int16_t>(m, out); break;
          case 3: CheckInt<int32_t>(m, out); break;
          case 4: CheckInt<int64_t>(m, out); break;
          case 5: CheckInt<uint8_t>(m, out); break;
          case 6: CheckInt<uint16_t>(m, out); break;
          case 7: CheckInt<uint32_t>(m, out); break;
          case 8: CheckInt<uint64_t>(m, out); break;
          default: {
            double expect;
            // Integer sources round through float for codes 9 and 12; for double and extended they
            // are expected as the double cast, because RealOf reads extended values back through
            // ExtendedToDouble.
            if (m.isInteger && dst != 11 && dst != 14)
              expect = (dst == 9 || dst == 12)
                           ? (m.isSigned ? Rounded(static_cast<float>(m.i)) : Rounded(static_cast<float>(m.u)))
                           : (m.isSigned ? static_cast<double>(m.i) : static_cast<double>(m.u));
            else if (m.isInteger)
              expect = m.isSigned ? static_cast<double>(m.i) : static_cast<double>(m.u);
            else
              expect = CppReal(dst, CppReal(src, m.d));
            EXPECT_EQ(RealOf(dst, out, 0), expect);
            if (IsComplex(dst)) {
              size_t half = static_cast<size_t>(NumSize(dst) / 2);
              // A real source gives the complex destination a zero imaginary part.
              double im = IsComplex(src) ? CppReal(dst, CppReal(src, m.im)) : 0.0;
              EXPECT_EQ(RealOf(dst, out, half), im);
            }
          }
        }
      }
    }
  }
}

TEST(ConvertNum, LargeIntegersKeepEveryBitInTheExtendedForm) {
  struct Case {
    int32_t code;
    uint64_t bits;
  } cases[] = {{8, ~uint64_t(0)}, {4, 0x8000000000000000ull}, {4, 0x7FFFFFFFFFFFFFFFull}, {8, 0x123456789ABCDEF1ull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Extended80 x;
    ASSERT_EQ(ConvertNum(c.code, &c.bits, 11, &x), kNoError);
    uint64_t back = 0;
    ASSERT_EQ(ConvertNum(11, &x, c.code, &back), kNoError);
    EXPECT_EQ(back, c.bits);
  }
  Extended80 max = ExtendedFromUInt64(~uint64_t(0));
  // The all-ones value's top set bit is bit 63, so its exponent is the bias 16383 plus 63, and the
  // explicit significand holds every bit.
  EXPECT_EQ(max.SignExponent(), 16383 + 63);
  EXPECT_EQ(max.Significand(), ~uint64_t(0));
}

// Halves round to even (2.5 gives 2, 3.5 gives 4), values beyond the destination clamp to its
// limits, and NaN becomes 0.
TEST(ConvertNum, RealsIntoIntegersRoundSaturateAndTakeNaNAsZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int32_t dst;
    int64_t expect;  // the bits read back as the destination's type
  } cases[] = {
      {2.5, 3, 2},      {3.5, 3, 4},       {-2.5, 3, -2},         {2.4999, 3, 2},         {-0.4, 5, 0},
      {300.0, 5, 255},  {-5.0, 5, 0},      {-129.0, 1, -128},     {1e10, 3, 2147483647},  {-1e10, 3, -2147483647 - 1},
      {inf, 2, 32767},  {-inf, 2, -32768}, {inf, 8, -1},          {-inf, 8, 0},           {nan, 3, 0},
      {nan, 8, 0},      {1e30, 4, std::numeric_limits<int64_t>::max()}, {-1e30, 4, std::numeric_limits<int64_t>::min()},
      {9223372036854775808.0, 4, std::numeric_limits<int64_t>::max()},  {65535.5, 6, 65535},
  };
  for (const Case& c : cases) {
    // Every case runs from a double source (10) and from an extended source (11).
    for (int32_t src : {10, 11}) {
      SCOPED_TRACE(testing::Message() << c.value << " from code " << src << " into code " << c.dst);
      std::vector<uint8_t> in = Encode(src, {false, true, 0, 0, c.value, 0});
      // Eight zeroed bytes cover the widest destination, and narrower reads take only their own
      // bytes.
      std::vector<uint8_t> out(8, 0);
      ASSERT_EQ(ConvertNum(src, in.data(), c.dst, out.data()), kNoError);
      int64_t got = 0;
      switch (c.dst) {
        case 1: got = Get<int8_t>(out); break;
        case 2: got = Get<int16_t>(out); break;
        case 3: got = Get<int32_t>(out); break;
        case 4: got = Get<int64_t>(out); break;
        case 5: got = Get<uint8_t>(out); break;
        case 6: got = Get<uint16_t>(out); break;
        // Saturating +inf into uint64_t gives all ones, which reads back as -1 through int64_t.
        case 8: got = static_cast<int64_t>(Get<uint64_t>(out)); break;
      }
      EXPECT_EQ(got, c.expect);
    }
  }
}

TEST(ConvertNum, NarrowingRealsOverflowToInfinityAndKeepNaN) {
  double big = 1e300, nan = std::numeric_limits<double>::quiet_NaN();
  float f = 0;
  // 1e300 is beyond float's range, so narrowing it gives +infinity rather than a clamped maximum.
  ConvertNum(10, &big, 9, &f);
  EXPECT_TRUE(std::isinf(f) && f > 0);
  ConvertNum(10, &nan, 9, &f);
  EXPECT_TRUE(std::isnan(f));
  Extended80 x;
  ConvertNum(10, &nan, 11, &x);
  EXPECT_TRUE(isnan(x));
  double back = 0;
  ConvertNum(11, &x, 10, &back);
  EXPECT_TRUE(std::isnan(back));
  // The smallest denormal double survives the extended form.
  double tiny = std::numeric_limits<double>::denorm_min();
  ConvertNum(10, &tiny, 11, &x);
  ConvertNum(11, &x, 10, &back);
  // The extended form's wider exponent range holds the denormal as a normal value, so converting
  // back recovers it exactly.
  EXPECT_EQ(back, tiny);
}

// The double keeps the top 53 of the 64 significand bits, so the 11 low bits decide rounding and
// 0x400 is exactly half an ulp.
TEST(ConvertNum, ExtendedToDoubleRoundsToNearestEven) {
  struct Case {
    uint64_t significand;
    double expect;
  } cases[] = {
      {0x8000000000000400ull, 1.0},                           // exactly half an ulp: stays even
      {0x8000000000000C00ull, 1.0 + 2 * 0x1p-52},             // half an ulp above an odd one: up
      {0x8000000000000401ull, 1.0 + 0x1p-52},                 // above half: up
      {0xFFFFFFFFFFFFFC00ull, 2.0},                           // carries into the exponent
  };
  for (const Case& c : cases) {
    Extended80 x;
    // Exponent 0x3fff is the bias, so each case lies in [1, 2) and its rounded result reads
    // directly from the significand.
    x.Set(0x3fff, c.significand);
    EXPECT_EQ(ExtendedToDouble(x), c.expect) << std::hex << c.significand;
  }
  Extended80 huge;
  // An exponent 2000 above the bias is far past double's largest exponent, so the conversion
  // overflows to infinity.
  huge.Set(0x3fff + 2000, 0x8000000000000000ull);
  EXPECT_TRUE(std::isinf(ExtendedToDouble(huge)));
}

TEST(ConvertNum, Bit0x10IsIgnoredAndOtherCodesAreRefused) {
  int32_t v = -7;
  double d = 0;
  // 0x13 and 0x1A act as codes 3 and 10, so an int32 -7 converts into a double.
  EXPECT_EQ(ConvertNum(0x13, &v, 0x1A, &d), kNoError);
  EXPECT_EQ(d, -7.0);
  uint8_t untouched = 0xAB;
  // A code refused as either source or destination leaves the destination byte unchanged.
  for (int32_t bad : {0, 0x0F, 0x10, 0x1F, 31, 0x20, -1}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ConvertNum(bad, &v, 3, &untouched), kBadArgument);
    EXPECT_EQ(ConvertNum(3, &v, bad, &untouched), kBadArgument);
    EXPECT_EQ(untouched, 0xAB);
  }
}

TEST(NumSize, AnswersTheSizeOfEveryCode) {
  struct Case {
    int32_t code;
    int32_t size;
    int32_t cls;
  } cases[] = {{0x01, 1, 0},  {0x05, 1, 1},  {0x02, 2, 0},  {0x06, 2, 1},  {0x03, 4, 0},  {0x07, 4, 1},
               {0x09, 4, 2},  {0x04, 8, 0},  {0x08, 8, 1},  {0x0A, 8, 2},  {0x0C, 8, 3},  {0x0B, 10, 2},
               {0x0D, 16, 3}, {0x0E, 20, 3}, {0x15, 1, 1},  {0x1B, 10, 2}, {0x1E, 20, 3}, {0x00, 0, -1},
               {0x0F, 0, -1}, {0x1F, 0, -1}, {0x21, 0, -1}, {0x30, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(NumSize(c.code), c.size);
    EXPECT_EQ(NumClass(c.code), c.cls);
  }
}

TEST(NumericSupport, ClassifiesAndComparesFloats) {
  const double inf = DInfinity, nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double v;
    int32_t cls;
  } cases[] = {{0.0, 0}, {-0.0, 0}, {1.5, 1}, {5e-324, 1}, {inf, 2}, {DNegInfinity, 2}, {nan, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    float f = static_cast<float>(c.v);
    Extended80 x = ExtendedFromDouble(c.v);
    EXPECT_EQ(ClassifyFloatNumber(&c.v, 10), c.cls);
    EXPECT_EQ(ClassifyFloatNumber(&x, 11), c.cls);
    // Floats are checked only where narrowing keeps the class; 5e-324 becomes zero as a float.
    if (c.v == 0 || c.v != c.v || std::isinf(c.v) || c.v > 1) {
      EXPECT_EQ(ClassifyFloatNumber(&f, 9), c.cls);
    }
  }
  // An integer code is not a float code, so classification answers -1.
  EXPECT_EQ(ClassifyFloatNumber(&inf, 3), -1);

  Extended80 one = ExtendedFromDouble(1), two = ExtendedFromDouble(2), mone = ExtendedFromDouble(-1);
  Extended80 xnan = ExtendedFromDouble(nan), xinf = ExtendedFromDouble(inf), nzero = ExtendedFromDouble(-0.0);
  Extended80 unnormal;  // 1.0 with the integer bit cleared and the exponent one lower: same value
  unnormal.Set(0x3ffe, 0x8000000000000000ull);
  EXPECT_TRUE(RTfLTX(&one, &two));
  EXPECT_FALSE(RTfLTX(&two, &one));
  EXPECT_TRUE(RTfGTX(&one, &mone));
  EXPECT_TRUE(RTfLTX(&two, &xinf));
  // Negative and positive zero compare equal, so neither is less or greater.
  EXPECT_FALSE(RTfLTX(&nzero, &EZero));
  EXPECT_FALSE(RTfGTX(&nzero, &EZero));
  // NaN is unordered, so both comparisons with it are false.
  EXPECT_FALSE(RTfLTX(&xnan, &one));
  EXPECT_FALSE(RTfGTX(&xnan, &one));
  EXPECT_TRUE(RTfLTX(&unnormal, &one));
  EXPECT_TRUE(isinf(xinf));
  EXPECT_FALSE(isinf(xnan));
  EXPECT_TRUE(isnan(xnan));
  EXPECT_FALSE(isnan(EZero));
  for (uint8_t b : EZero.bytes) EXPECT_EQ(b, 0);
  EXPECT_TRUE(std::isinf(DInfinity) && DInfinity > 0);
  EXPECT_TRUE(std::isinf(DNegInfinity) && DNegInfinity < 0);
}
