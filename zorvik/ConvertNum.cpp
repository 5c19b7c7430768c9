// Conversion of one numeric value between the numeric type codes, with the
// software arithmetic of the 80-bit extended value it needs.
//
// Every real value passes through the extended form, which holds every float,
// double and 64-bit integer exactly, so only the final step rounds. Integer to
// integer conversion follows C++ (modulo the width); real to integer rounds to
// nearest, ties to even, and saturates, with NaN giving 0.
#include <cmath>
#include <cstring>

#include "zorvik/NumericSupport.h"

namespace {

enum NumCode : int32_t {
  kI8 = 1, kI16, kI32, kI64, kU8, kU16, kU32, kU64, kF32, kF64, kFX, kC64, kC128, kCX,
};

int32_t Plain(int32_t code) { return (code >= 1 && code <= 30) ? (code & ~0x10) : 0; }
bool IsNumeric(int32_t code) { int32_t c = Plain(code); return c >= kI8 && c <= kCX; }

int Clz64(uint64_t v) {
  int n = 0;
  while (!(v & 0x8000000000000000ull)) {
    v <<= 1;
    ++n;
  }
  return n;
}

// Shifts right by `shift` (0 to 64), rounding to nearest with ties to even.
uint64_t ShiftRound(uint64_t v, int shift, bool* carry) {
  *carry = false;
  if (shift <= 0) return v;
  uint64_t q, rem, half;
  if (shift >= 64) {
    if (shift > 64) return 0;
    q = 0;
    rem = v;
    half = 0x8000000000000000ull;
  } else {
    q = v >> shift;
    rem = v & ((uint64_t(1) << shift) - 1);
    half = uint64_t(1) << (shift - 1);
  }
  if (rem > half || (rem == half && (q & 1))) {
    if (q == ~uint64_t(0)) *carry = true;
    ++q;
  }
  return q;
}

// The magnitude of an extended value rounded to an integer; *big when it does
// not fit in 64 bits. NaN gives *nan.
uint64_t ExtendedMagnitude(const Extended80& x, bool* negative, bool* big, bool* nan) {
  uint16_t se = x.SignExponent();
  uint64_t sig = x.Significand();
  *negative = (se & 0x8000) != 0;
  *big = false;
  *nan = false;
  int32_t exp = se & 0x7fff;
  if (exp == 0x7fff) {
    if (sig << 1) *nan = true;
    else *big = true;
    return 0;
  }
  if (sig == 0 || exp == 0) return 0;  // zero and denormals round to 0
  int32_t e = exp - 16383;             // value = sig * 2^(e - 63)
  if (e >= 64) {
    *big = true;
    return 0;
  }
  bool carry;
  uint64_t q = ShiftRound(sig, 63 - e, &carry);
  if (carry) *big = true;
  return q;
}

int64_t ExtendedToSigned(const Extended80& x, int bits) {
  bool neg, big, nan;
  uint64_t mag = ExtendedMagnitude(x, &neg, &big, &nan);
  if (nan) return 0;
  uint64_t limit = uint64_t(1) << (bits - 1);  // |min|
  if (neg) return (big || mag >= limit) ? -static_cast<int64_t>(limit - 1) - 1 : -static_cast<int64_t>(mag);
  return (big || mag >= limit) ? static_cast<int64_t>(limit - 1) : static_cast<int64_t>(mag);
}

uint64_t ExtendedToUnsigned(const Extended80& x, int bits) {
  bool neg, big, nan;
  uint64_t mag = ExtendedMagnitude(x, &neg, &big, &nan);
  if (nan || neg) return 0;
  uint64_t max = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
  return (big || mag > max) ? max : mag;
}

float DoubleToFloat(double d) {
  // Beyond the largest float by at least half its last place is infinite;
  // written out because the C++ conversion leaves it undefined.
  const double kOverflow = 0x1.ffffffp127;
  if (d >= kOverflow) return HUGE_VALF;
  if (d <= -kOverflow) return -HUGE_VALF;
  return static_cast<float>(d);
}

// One value in the widest form of its kind.
struct Value {
  bool isInteger;
  bool isSigned;
  uint64_t bits;  // the integer's two's-complement bits, sign-extended
  Extended80 re;
  Extended80 im;
};

template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

Value Read(int32_t code, const void* src) {
  Value v{};
  v.im = EZero;
  auto integer = [&](bool s, uint64_t b) {
    v.isInteger = true;
    v.isSigned = s;
    v.bits = b;
    v.re = s ? ExtendedFromInt64(static_cast<int64_t>(b)) : ExtendedFromUInt64(b);
  };
  switch (code) {
    case kI8: integer(true, static_cast<uint64_t>(static_cast<int64_t>(Load<int8_t>(src)))); break;
    case kI16: integer(true, static_cast<uint64_t>(static_cast<int64_t>(Load<int16_t>(src)))); break;
    case kI32: integer(true, static_cast<uint64_t>(static_cast<int64_t>(Load<int32_t>(src)))); break;
    case kI64: integer(true, static_cast<uint64_t>(Load<int64_t>(src))); break;
    case kU8: integer(false, Load<uint8_t>(src)); break;
    case kU16: integer(false, Load<uint16_t>(src)); break;
    case kU32: integer(false, Load<uint32_t>(src)); break;
    case kU64: integer(false, Load<uint64_t>(src)); break;
    case kF32: v.re = ExtendedFromDouble(Load<float>(src)); break;
    case kF64: v.re = ExtendedFromDouble(Load<double>(src)); break;
    case kFX: v.re = Load<Extended80>(src); break;
    case kC64:
      v.re = ExtendedFromDouble(Load<float>(src));
      v.im = ExtendedFromDouble(Load<float>(static_cast<const uint8_t*>(src) + 4));
      break;
    case kC128:
      v.re = ExtendedFromDouble(Load<double>(src));
      v.im = ExtendedFromDouble(Load<double>(static_cast<const uint8_t*>(src) + 8));
      break;
    case kCX:
      v.re = Load<Extended80>(src);
      v.im = Load<Extended80>(static_cast<const uint8_t*>(src) + 10);
      break;
  }
  return v;
}

template <class T>
void StoreInteger(void* dst, const Value& v, bool isSigned, int bits) {
  if (v.isInteger) {
    Store<T>(dst, static_cast<T>(v.bits));  // modulo the width, as C++ converts
  } else if (isSigned) {
    Store<T>(dst, static_cast<T>(ExtendedToSigned(v.re, bits)));
  } else {
    Store<T>(dst, static_cast<T>(ExtendedToUnsigned(v.re, bits)));
  }
}

float ToFloat(const Value& v, const Extended80& x) {
  if (v.isInteger && &x == &v.re)
    return v.isSigned ? static_cast<float>(static_cast<int64_t>(v.bits)) : static_cast<float>(v.bits);
  return DoubleToFloat(ExtendedToDouble(x));
}
double ToDouble(const Value& v, const Extended80& x) {
  if (v.isInteger && &x == &v.re)
    return v.isSigned ? static_cast<double>(static_cast<int64_t>(v.bits)) : static_cast<double>(v.bits);
  return ExtendedToDouble(x);
}

void Write(int32_t code, void* dst, const Value& v) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  switch (code) {
    case kI8: StoreInteger<int8_t>(dst, v, true, 8); break;
    case kI16: StoreInteger<int16_t>(dst, v, true, 16); break;
    case kI32: StoreInteger<int32_t>(dst, v, true, 32); break;
    case kI64: StoreInteger<int64_t>(dst, v, true, 64); break;
    case kU8: StoreInteger<uint8_t>(dst, v, false, 8); break;
    case kU16: StoreInteger<uint16_t>(dst, v, false, 16); break;
    case kU32: StoreInteger<uint32_t>(dst, v, false, 32); break;
    case kU64: StoreInteger<uint64_t>(dst, v, false, 64); break;
    case kF32: Store<float>(dst, ToFloat(v, v.re)); break;
    case kF64: Store<double>(dst, ToDouble(v, v.re)); break;
    case kFX: Store<Extended80>(dst, v.re); break;
    case kC64:
      Store<float>(d, ToFloat(v, v.re));
      Store<float>(d + 4, ToFloat(v, v.im));
      break;
    case kC128:
      Store<double>(d, ToDouble(v, v.re));
      Store<double>(d + 8, ToDouble(v, v.im));
      break;
    case kCX:
      Store<Extended80>(d, v.re);
      Store<Extended80>(d + 10, v.im);
      break;
  }
}

}  // namespace

const Extended80 EZero = {};

Extended80 ExtendedFromUInt64(uint64_t v) {
  Extended80 x{};
  if (!v) return x;
  int lz = Clz64(v);
  x.Set(static_cast<uint16_t>(16383 + 63 - lz), v << lz);
  return x;
}

Extended80 ExtendedFromInt64(int64_t v) {
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  Extended80 x = ExtendedFromUInt64(mag);
  if (v < 0) x.bytes[9] |= 0x80;
  return x;
}

Extended80 ExtendedFromDouble(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  int32_t exp = static_cast<int32_t>((bits >> 52) & 0x7ff);
  uint64_t frac = bits & 0xFFFFFFFFFFFFFull;
  Extended80 x{};
  if (exp == 0x7ff) {
    x.Set(static_cast<uint16_t>(sign | 0x7fff), 0x8000000000000000ull | (frac << 11));
  } else if (exp == 0) {
    if (frac) {
      int lz = Clz64(frac);  // value = frac * 2^-1074
      x.Set(static_cast<uint16_t>(sign | (16383 - 1011 - lz)), frac << lz);
    } else {
      x.Set(sign, 0);
    }
  } else {
    x.Set(static_cast<uint16_t>(sign | (exp - 1023 + 16383)), 0x8000000000000000ull | (frac << 11));
  }
  return x;
}

double ExtendedToDouble(const Extended80& x) {
  uint16_t se = x.SignExponent();
  uint64_t sig = x.Significand();
  uint64_t sign = uint64_t(se >> 15) << 63;
  int32_t exp = se & 0x7fff;
  uint64_t bits;
  if (exp == 0x7fff) {
    // Infinity keeps its sign; every NaN becomes a quiet NaN with the top of
    // its payload.
    bits = sign | 0x7ff0000000000000ull;
    if (sig << 1) bits |= 0x8000000000000ull | ((sig << 1) >> 12);
  } else if (sig == 0) {
    bits = sign;
  } else {
    int lz = Clz64(sig);
    int32_t e = (exp ? exp : 1) - 16383 - lz;  // value = (sig << lz) * 2^(e - 63)
    sig <<= lz;
    if (e > 1023) {
      bits = sign | 0x7ff0000000000000ull;
    } else if (e >= -1022) {
      bool carry;
      uint64_t m = ShiftRound(sig, 11, &carry);  // 53 bits, maybe 2^53
      if (m >> 53) {
        m >>= 1;
        ++e;
      }
      bits = e > 1023 ? (sign | 0x7ff0000000000000ull)
                      : (sign | (uint64_t(e + 1023) << 52) | (m & 0xFFFFFFFFFFFFFull));
    } else {
      bool carry;
      uint64_t m = ShiftRound(sig, 11 + (-1022 - e), &carry);  // a denormal, maybe the smallest normal
      bits = sign | m;
    }
  }
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

ZvErr ConvertNum(int32_t srcCode, const void* src, int32_t dstCode, void* dst) {
  if (!IsNumeric(srcCode) || !IsNumeric(dstCode) || !src || !dst) return kBadArgument;
  Write(Plain(dstCode), dst, Read(Plain(srcCode), src));
  return kNoError;
}

int32_t NumSize(int32_t code) {
  static const int8_t kSizes[] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 10, 8, 16, 20};
  return IsNumeric(code) ? kSizes[Plain(code)] : 0;
}

int32_t NumClass(int32_t code) {
  switch (Plain(code)) {
    case kI8: case kI16: case kI32: case kI64: return 0;
    case kU8: case kU16: case kU32: case kU64: return 1;
    case kF32: case kF64: case kFX: return 2;
    case kC64: case kC128: case kCX: return 3;
    default: return -1;
  }
}
