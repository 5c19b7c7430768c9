// Classification and comparison of float, double and extended values, and the
// infinity constants the type library's numeric kinds use.
#include <cmath>
#include <cstring>
#include <limits>

#include "zorvik/NumericSupport.h"

const double DInfinity = std::numeric_limits<double>::infinity();
const double DNegInfinity = -std::numeric_limits<double>::infinity();

namespace {

// Order of extended values: -1, 0, 1, or 2 when either is NaN.
int CompareExtended(const Extended80& a, const Extended80& b) {
  // Returning 2 for NaN keeps both RTfLTX and RTfGTX false for unordered values.
  if (isnan(a) || isnan(b)) return 2;
  const ExtendedOrderKey ka = ExtendedOrderKeyOf(a);
  const ExtendedOrderKey kb = ExtendedOrderKeyOf(b);
  // Zeros of either sign get a non-negative key, so -0 and +0 compare equal.
  if (ka.negative != kb.negative) return ka.negative ? -1 : 1;
  const int mag = ka.exponent != kb.exponent       ? (ka.exponent < kb.exponent ? -1 : 1)
                  : ka.significand != kb.significand ? (ka.significand < kb.significand ? -1 : 1)
                                                     : 0;
  // For negative values a larger magnitude is the smaller number, so the order flips.
  return ka.negative ? -mag : mag;
}

// The class codes are 0 for zero, 1 for finite nonzero, 2 for infinity and 3 for NaN.
int32_t ClassOf(double d) {
  if (std::isnan(d)) return 3;
  if (std::isinf(d)) return 2;
  return d == 0 ? 0 : 1;
}

}  // namespace

bool isinf(const Extended80& x) {
  // The shift drops bit 63, the explicit integer bit, so only the fraction bits decide between
  // infinity and NaN.
  return (x.SignExponent() & 0x7fff) == 0x7fff && !(x.Significand() << 1);
}

bool isnan(const Extended80& x) {
  return (x.SignExponent() & 0x7fff) == 0x7fff && (x.Significand() << 1) != 0;
}

int32_t ClassifyFloatNumber(const void* value, int32_t code) {
  if (!value) return -1;
  // Codes 17 to 30 fold onto 1 to 14 by clearing 0x10, so 25, 26 and 27 act as 9, 10 and 11; codes
  // outside 1 to 30 become 0 and give -1.
  switch (code >= 1 && code <= 30 ? code & ~0x10 : 0) {
    case 9: {
      float f;
      std::memcpy(&f, value, sizeof f);
      return ClassOf(f);
    }
    case 10: {
      double d;
      std::memcpy(&d, value, sizeof d);
      return ClassOf(d);
    }
    case 11: {
      Extended80 x;
      std::memcpy(&x, value, sizeof x);
      if (isnan(x)) return 3;
      if (isinf(x)) return 2;
      // A zero significand counts as zero whatever the exponent holds.
      return x.Significand() == 0 ? 0 : 1;
    }
    default:
      return -1;
  }
}

ExtendedOrderKey ExtendedOrderKeyOf(const Extended80& x) {
  const uint16_t se = x.SignExponent();
  ExtendedOrderKey key{(se & 0x8000) != 0, se & 0x7fff, x.Significand()};
  // The lowest exponent puts zero below every nonzero magnitude.
  if (!key.significand) return {false, -0x10000, 0};  // zero, either sign
  // The exponent above any finite one orders infinity last; the zeroed significand makes every
  // infinity of one sign equal.
  if (key.exponent == 0x7fff) return {key.negative, 0x10000, 0};  // infinity
  // Unnormal and denormal forms: the leading one moves to the top.
  const int shift = __builtin_clzll(key.significand);
  key.significand <<= shift;
  // A denormal's exponent 0 is read as 1 before the shift: exponent 0 with significand 1 shifts by
  // 63, giving exponent -62 and significand 0x8000000000000000.
  key.exponent = (key.exponent ? key.exponent : 1) - shift;
  return key;
}

bool RTfLTX(const Extended80* a, const Extended80* b) { return CompareExtended(*a, *b) == -1; }
bool RTfGTX(const Extended80* a, const Extended80* b) { return CompareExtended(*a, *b) == 1; }
