// x87 floating-point support routines.
//
// The arithmetic is done in the host's x87 extended type (`long double` on
// both targets), which has exactly the layout of the ten-byte extended value;
// it never appears in an interface. The unit-state routines use the x87
// instructions themselves.
#include "zorvik/FloatingPointSupport.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#include "zorvik/FloatingPointConstants.h"

// Load and Store copy the bytes of an Extended80 straight into and out of a long double, which
// holds only if long double has the 64-bit significand and 15-bit exponent checked here.
static_assert(std::numeric_limits<long double>::digits == 64 && std::numeric_limits<long double>::max_exponent == 16384,
              "the host's long double is the x87 extended format");

namespace {

using LD = long double;
using CLD = std::complex<LD>;

LD Load(float x) { return x; }
LD Load(double x) { return x; }
// Starting at zero leaves any bytes past the copied ones zero.
LD Load(const Extended80& x) {
  LD v = 0;
  std::memcpy(&v, &x, sizeof x);
  return v;
}

// Keeps the leading bytes of the long double, which hold the whole value.
Extended80 Store(LD v) {
  Extended80 x;
  std::memcpy(&x, &v, sizeof x);
  return x;
}

ComplexExt80 Store(const CLD& z) { return ComplexExt80{Store(z.real()), Store(z.imag())}; }

// Integral exponents up to 2^31 - 1 use square and multiply: y = 5 is binary 101, so result takes
// x and then x^4, giving x^5; a negative y takes the reciprocal, so 0 to the power -2 is 1/0. Any
// x to the power 0 gives 1, even a NaN.
LD Power(LD x, LD y) {
  // An integral exponent multiplies exactly as often as its bits ask.
  if (std::isfinite(y) && std::nearbyint(y) == y && std::fabs(y) <= 2147483647.0L) {
    uint32_t n = static_cast<uint32_t>(std::fabs(y));
    LD result = 1, base = x;
    while (n) {
      if (n & 1) result *= base;
      base *= base;
      n >>= 1;
    }
    return y < 0 ? 1 / result : result;
  }
  return std::pow(x, y);
}

// Log of x to base y as a ratio of base-2 logs; y = 1 divides by zero.
LD LogBase(LD x, LD y) { return std::log2(x) / std::log2(y); }

// Reads z[0] as the real part and z[1] as the imaginary part.
template <class T>
CLD LoadComplex(const T* z) {
  return CLD(Load(z[0]), Load(z[1]));
}

template <class Int>
bool RoundTo(const Extended80* x, Int* out) {
  // Rounds in the current rounding mode; a NaN or a rounded value outside Int fails and leaves
  // *out untouched, so for int16_t 32767.4 gives 32767 but 32767.6 rounds to 32768 and fails under
  // round to nearest.
  LD v = std::nearbyint(Load(*x));
  // The bounds are exact in the extended format for every width used here.
  if (std::isnan(v) || v < static_cast<LD>(std::numeric_limits<Int>::min()) ||
      v > static_cast<LD>(std::numeric_limits<Int>::max()))
    return false;
  *out = static_cast<Int>(v);
  return true;
}

float FloatInfinity(bool negative) {
  // Falls back to the library's infinity whenever the stored constant is not infinite.
  float v = negative ? gFloatMinusInfinity : gFloatPlusInfinity;
  // Before the constants service has started they are still 0.
  if (!std::isinf(v)) v = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return v;
}

double DoubleInfinity(bool negative) {
  double v = negative ? gDoubleMinusInfinity : gDoublePlusInfinity;
  if (!std::isinf(v)) v = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  return v;
}

}  // namespace

// --- Unit state -----------------------------------------------------------------

void FPSaveState(FPUState* state) { asm volatile("fnsave %0" : "=m"(*state)); }

// Loads an image saved by FPSaveState; fnsave also reinitialises the unit after saving, so the
// saved state is out of the unit until it is restored.
void FPRestoreState(const FPUState* state) { asm volatile("frstor %0" : : "m"(*state)); }

// An all-ones tag word marks all eight registers empty.
bool FPStateIsEmpty(const FPUState* state) {
  // The tag word sits at byte 8 of the saved image.
  return state->bytes[8] == 0xff && state->bytes[9] == 0xff;
}

void FPResetUnit() {
  const uint16_t control = 0x037f;
  // fninit clears the register stack and pending exceptions without waiting on them; control is
  // then loaded as the control word.
  asm volatile("fninit\n\tfldcw %0" : : "m"(control));
}

// --- One-argument functions --------------------------------------------------------

namespace {
// Each NameOf kernel works in long double and is paired with its public Name by the macro below
// through token pasting.
LD FPFloorOf(LD x) { return std::floor(x); }
LD FPCeilOf(LD x) { return std::ceil(x); }
LD FPExp2Of(LD x) { return std::exp2(x); }
LD FPExpOf(LD x) { return std::exp(x); }
// Powers of ten go through pow, the standard library having no exp10.
LD FPExp10Of(LD x) { return std::pow(10.0L, x); }
LD FPExpM1Of(LD x) { return std::expm1(x); }
LD FPLog2Of(LD x) { return std::log2(x); }
LD FPLnOf(LD x) { return std::log(x); }
LD FPLog10Of(LD x) { return std::log10(x); }
LD FPSinOf(LD x) { return std::sin(x); }
LD FPCosOf(LD x) { return std::cos(x); }
LD FPTanOf(LD x) { return std::tan(x); }
LD FPArcTanOf(LD x) { return std::atan(x); }
LD FPArcSinOf(LD x) { return std::asin(x); }
LD FPArcCosOf(LD x) { return std::acos(x); }
LD FPSinhOf(LD x) { return std::sinh(x); }
LD FPCoshOf(LD x) { return std::cosh(x); }
LD FPTanhOf(LD x) { return std::tanh(x); }
LD FPArcSinhOf(LD x) { return std::asinh(x); }
LD FPArcCoshOf(LD x) { return std::acosh(x); }
LD FPArcTanhOf(LD x) { return std::atanh(x); }
}  // namespace

// Gives each name in QX_FP_UNARY_FUNCTIONS three overloads that widen the argument to long double,
// call its kernel and store the result as an Extended80; every listed name needs a kernel above.
#define QX_FP_DEFINE_UNARY(name)                                         \
  Extended80 name(const float* x) { return Store(name##Of(Load(*x))); }  \
  Extended80 name(const double* x) { return Store(name##Of(Load(*x))); } \
  Extended80 name(const Extended80* x) { return Store(name##Of(Load(*x))); }
QX_FP_UNARY_FUNCTIONS(QX_FP_DEFINE_UNARY)
#undef QX_FP_DEFINE_UNARY

Extended80 FPLogBase(const float* x, const float* y) { return Store(LogBase(Load(*x), Load(*y))); }
Extended80 FPLogBase(const double* x, const double* y) { return Store(LogBase(Load(*x), Load(*y))); }
Extended80 FPLogBase(const Extended80* x, const Extended80* y) { return Store(LogBase(Load(*x), Load(*y))); }
Extended80 FPPower(const float* x, const float* y) { return Store(Power(Load(*x), Load(*y))); }
Extended80 FPPower(const double* x, const double* y) { return Store(Power(Load(*x), Load(*y))); }
Extended80 FPPower(const Extended80* x, const Extended80* y) { return Store(Power(Load(*x), Load(*y))); }

// --- Complex arithmetic --------------------------------------------------------------

namespace {
// Complex kernels over std::complex<long double>, each paired with its public name by the macros
// below.
CLD FPComplexExpOf(const CLD& z) { return std::exp(z); }
CLD FPComplexLnOf(const CLD& z) { return std::log(z); }
CLD FPComplexLog10Of(const CLD& z) { return std::log10(z); }
CLD FPComplexSqrtOf(const CLD& z) { return std::sqrt(z); }
CLD FPComplexSinOf(const CLD& z) { return std::sin(z); }
CLD FPComplexCosOf(const CLD& z) { return std::cos(z); }
CLD FPComplexTanOf(const CLD& z) { return std::tan(z); }
CLD FPComplexArcSinOf(const CLD& z) { return std::asin(z); }
CLD FPComplexArcCosOf(const CLD& z) { return std::acos(z); }
CLD FPComplexArcTanOf(const CLD& z) { return std::atan(z); }
CLD FPComplexSinhOf(const CLD& z) { return std::sinh(z); }
CLD FPComplexCoshOf(const CLD& z) { return std::cosh(z); }
CLD FPComplexTanhOf(const CLD& z) { return std::tanh(z); }
CLD FPComplexArcSinhOf(const CLD& z) { return std::asinh(z); }
CLD FPComplexArcCoshOf(const CLD& z) { return std::acosh(z); }
CLD FPComplexArcTanhOf(const CLD& z) { return std::atanh(z); }
CLD FPComplexMultiplyOf(const CLD& a, const CLD& b) { return a * b; }
CLD FPComplexDivideOf(const CLD& a, const CLD& b) { return a / b; }
CLD FPComplexPowerOf(const CLD& a, const CLD& b) { return std::pow(a, b); }
}  // namespace

// Each argument pointer names two values, real part then imaginary part, and the result is stored
// as two Extended80 values in the same order.
#define QX_FP_DEFINE_COMPLEX_UNARY(name)                                          \
  ComplexExt80 name(const float* z) { return Store(name##Of(LoadComplex(z))); }  \
  ComplexExt80 name(const double* z) { return Store(name##Of(LoadComplex(z))); } \
  ComplexExt80 name(const Extended80* z) { return Store(name##Of(LoadComplex(z))); }
QX_FP_COMPLEX_UNARY_FUNCTIONS(QX_FP_DEFINE_COMPLEX_UNARY)
#undef QX_FP_DEFINE_COMPLEX_UNARY

#define QX_FP_DEFINE_COMPLEX_BINARY(name)                                                                    \
  ComplexExt80 name(const float* a, const float* b) { return Store(name##Of(LoadComplex(a), LoadComplex(b))); } \
  ComplexExt80 name(const double* a, const double* b) {                                                       \
    return Store(name##Of(LoadComplex(a), LoadComplex(b)));                                                   \
  }                                                                                                           \
  ComplexExt80 name(const Extended80* a, const Extended80* b) {                                               \
    return Store(name##Of(LoadComplex(a), LoadComplex(b)));                                                   \
  }
QX_FP_COMPLEX_BINARY_FUNCTIONS(QX_FP_DEFINE_COMPLEX_BINARY)
#undef QX_FP_DEFINE_COMPLEX_BINARY

// --- Conversions ------------------------------------------------------------------------

bool FPRoundToInt16(const Extended80* x, int16_t* out) { return RoundTo(x, out); }
bool FPRoundToInt32(const Extended80* x, int32_t* out) { return RoundTo(x, out); }
bool FPRoundToInt64(const Extended80* x, int64_t* out) { return RoundTo(x, out); }

// Stores 18 decimal digits two to a byte, lower digit in the low nibble, from byte 0 up, with the
// sign in the top bit of byte 9: 1234 gives bytes[0] = 0x34, bytes[1] = 0x12 and zeros above. The
// value is rounded first; a NaN, an infinity or more than 18 digits fails.
bool FPToPackedDecimal(const Extended80* x, PackedDecimal80* out) {
  LD v = std::nearbyint(Load(*x));
  if (!std::isfinite(v) || std::fabs(v) > 999999999999999999.0L) return false;
  // signbit keeps the sign of -0, so a negative value that rounds to zero is stored with the sign
  // bit set.
  bool negative = std::signbit(v);
  uint64_t n = static_cast<uint64_t>(std::fabs(v));
  PackedDecimal80 p;
  for (int i = 0; i < 9; ++i) {
    uint8_t low = static_cast<uint8_t>(n % 10);
    n /= 10;
    uint8_t high = static_cast<uint8_t>(n % 10);
    n /= 10;
    p.bytes[i] = static_cast<uint8_t>((high << 4) | low);
  }
  p.bytes[9] = negative ? 0x80 : 0x00;
  *out = p;
  return true;
}

bool FPFromPackedDecimal(const PackedDecimal80* p, Extended80* out) {
  // Reads from byte 8 down to byte 0, two digits per byte, so bytes 0x34, 0x12 give 12 and then
  // 1234; a nibble above 9 fails, leaving *out untouched, and only the top bit of byte 9 is read.
  uint64_t n = 0;
  for (int i = 8; i >= 0; --i) {
    uint8_t high = p->bytes[i] >> 4, low = p->bytes[i] & 0x0f;
    if (high > 9 || low > 9) return false;
    n = n * 100 + high * 10 + low;
  }
  LD v = static_cast<LD>(n);  // at most 18 digits: exact in 64 bits
  if (p->bytes[9] & 0x80) v = -v;
  *out = Store(v);
  return true;
}

// --- Narrowing stores ---------------------------------------------------------------------

void FPStoreFloat(const Extended80* x, float* out) {
  // Infinities are stored through FloatInfinity, other values by the host's conversion.
  LD v = Load(*x);
  *out = std::isinf(v) ? FloatInfinity(std::signbit(v)) : static_cast<float>(v);
}

// As FPStoreFloat, for double.
void FPStoreDouble(const Extended80* x, double* out) {
  LD v = Load(*x);
  *out = std::isinf(v) ? DoubleInfinity(std::signbit(v)) : static_cast<double>(v);
}
