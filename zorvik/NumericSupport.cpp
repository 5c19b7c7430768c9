// Classification and comparison of float, double and extended values, and the
// infinity constants the type library's numeric kinds use.
#include <cmath>
#include <cstring>
#include <limits>

#include "zorvik/NumericSupport.h"

const double DInfinity = std::numeric_limits<double>::infinity();
const double DNegInfinity = -std::numeric_limits<double>::infinity();

namespace {

// Order of extended values: -1, 0, 1, or 2 when either is NaN. Unnormal and
// denormal forms compare by value.
int CompareExtended(const Extended80& a, const Extended80& b) {
  if (isnan(a) || isnan(b)) return 2;
  auto key = [](const Extended80& x, bool* neg, int32_t* e, uint64_t* sig) {
    uint16_t se = x.SignExponent();
    *neg = (se & 0x8000) != 0;
    *sig = x.Significand();
    int32_t exp = se & 0x7fff;
    if (!*sig) {
      *e = -0x10000;  // zero, either sign
      *neg = false;
      return;
    }
    if (exp == 0x7fff) {
      *e = 0x10000;  // infinity
      *sig = 0;
      return;
    }
    int32_t shift = 0;
    while (!(*sig & 0x8000000000000000ull)) {
      *sig <<= 1;
      ++shift;
    }
    *e = (exp ? exp : 1) - shift;
  };
  bool na, nb;
  int32_t ea, eb;
  uint64_t sa, sb;
  key(a, &na, &ea, &sa);
  key(b, &nb, &eb, &sb);
  if (na != nb) return na ? -1 : 1;
  int mag = ea != eb ? (ea < eb ? -1 : 1) : (sa != sb ? (sa < sb ? -1 : 1) : 0);
  return na ? -mag : mag;
}

int32_t ClassOf(double d) {
  if (std::isnan(d)) return 3;
  if (std::isinf(d)) return 2;
  return d == 0 ? 0 : 1;
}

}  // namespace

bool isinf(const Extended80& x) {
  return (x.SignExponent() & 0x7fff) == 0x7fff && !(x.Significand() << 1);
}

bool isnan(const Extended80& x) {
  return (x.SignExponent() & 0x7fff) == 0x7fff && (x.Significand() << 1) != 0;
}

int32_t ClassifyFloatNumber(const void* value, int32_t code) {
  if (!value) return -1;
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
      return x.Significand() == 0 ? 0 : 1;
    }
    default:
      return -1;
  }
}

bool RTfLTX(const Extended80* a, const Extended80* b) { return CompareExtended(*a, *b) == -1; }
bool RTfGTX(const Extended80* a, const Extended80* b) { return CompareExtended(*a, *b) == 1; }
