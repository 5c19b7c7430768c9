// Reading fixed-point values from text: binary, octal and hexadecimal
// literals with a binary exponent ("A.8x2^+2"), and decimal numbers with an
// exponent, an SI prefix or a special name ("nan", "inf"). The format of the
// result follows from the text. Both readers take a length-limited range,
// need no NUL and report where they stopped.
//
// Texts may be untrusted: exponents saturate, values beyond the format limits
// become infinities or zero (see FXP.h), and the work is bounded by the text
// length and those limits.
#include "typhold/FXP.h"

#include "FXPInternal.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

namespace typhold {

using fxpdetail::lowMask;

namespace {

constexpr int64_t kExponentSaturation = 999999999;
// 10^9864 > 2^32767: no format reaches that high. The lowest bit a format
// has is 2^-32832 (64 bits below the lowest integer word length), so values
// down to half of it, 2^-32833 = 1.91...E-9884, still round to a bit there;
// below 10^-9884 everything rounds to zero.
constexpr int64_t kMaxDecimalTop = 9863;
constexpr int64_t kMinDecimalTop = -9884;

FXP infinityOf(bool negative) {
  return FXP(negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity());
}

FXP zeroOf(bool isSigned) { return FXP(uint64_t(0), 1, 1, isSigned); }

// Makes every limb bit from position n upward equal to the sign, with the
// limbs covering at least `cover` bits.
void extendSign(FXPBigUInt& N, int64_t n, bool negative, int64_t cover) {
  N.growToBits(cover);
  if (!negative) return;
  std::vector<uint32_t>& l = N.limbs();
  for (size_t i = 0; i < l.size(); ++i) {
    const int64_t lo = int64_t(i) * 32;
    if (lo + 32 <= n) continue;
    if (lo >= n)
      l[i] = ~0u;
    else
      l[i] |= ~uint32_t(lowMask(n - lo));
  }
}

// A big integer of n bits with integer word length iwl into an FXP of at most
// 64 bits, rounding convergently; fracLimit > 0 caps the fraction bits.
// `negative` means the bits are a magnitude and the text had a minus sign.
FXP bigToFXP(FXPBigUInt N, int64_t n, int64_t iwl, bool isSigned, bool negative,
             int64_t fracLimit) {
  // The negation of a zero magnitude ("-0") is zero: no sign bits may be
  // filled in above it, which would make it -2^n.
  bool neg = negative && !N.isZero();
  if (!negative && isSigned && N.testBit(n - 1)) {
    neg = true;  // a two's-complement literal with its sign bit set
    extendSign(N, n, true, n + 64);
  } else if (neg) {
    N.growToBits(n);
    // 2^(n-1) is the one magnitude with its top bit set that n signed bits hold.
    if (N.testBit(n - 1) && N.trailingZeros() != n - 1) {
      ++n;
      ++iwl;
    }
    N.growToBits(n + 64);
    N.negate();
  } else {
    N.growToBits(n + 64);
  }

  // Leading digits that only repeat the sign must not push significant bits
  // out of a 64-bit word: "0000.0001x2^0" keeps its last bit.
  if (n > 64) {
    int64_t significant = 1;
    for (int64_t b = n - 2; b >= 0; --b) {
      if ((N.testBit(b) != 0) != neg) {
        significant = b + (neg ? 2 : 1);
        break;
      }
    }
    if (!neg && N.testBit(n - 1)) significant = n;
    int64_t drop = n - (significant > 64 ? significant : 64);
    // Never below the lowest integer word length a format has.
    if (drop > iwl - FXPMetaMinIWL()) drop = iwl - FXPMetaMinIWL();
    if (drop > 0) {
      n -= drop;
      iwl -= drop;
    }
  }

  // The bits the fraction limit drops, counted from bit 0 of the value's own
  // word (for a value below one the limit counts its significant bits).
  int64_t fwl = n - iwl;
  int64_t k = 0;
  if (fracLimit > 0 && fracLimit < fwl) k = (fwl < n ? fwl : n) - fracLimit;

  // A value whose word lies below the lowest integer word length takes sign
  // bits on top (the limbs above bit n hold them already) and loses low bits
  // to rounding below; one that lies wholly 64 bits below rounds to zero. The
  // sign bits on top are not significant bits: they leave k as it is.
  if (iwl < FXPMetaMinIWL()) {
    const int64_t d = FXPMetaMinIWL() - iwl;
    if (d > 64) return zeroOf(isSigned);
    n += d;
    iwl += d;
  }

  if (n - k > 64) k = n - 64;
  if (k > 0) {
    int roundBit = N.testBit(k - 1);
    if (roundBit != 0 && N.trailingZeros() >= k - 1) roundBit = N.testBit(k);  // a tie: to even
    const size_t limbs = N.limbs().size();
    N.shiftRight(k, neg);
    if (roundBit != 0) {
      N.addSmall(1);
      if (N.limbs().size() > limbs) N.limbs().pop_back();  // carry out of a sign fill
    }
    n -= k;
    fwl -= k;
    if ((N.testBit(n) != 0) != neg) {  // the rounding carried into bit n
      N.shiftRight(1, neg);
      --fwl;
    }
  }
  iwl = n - fwl;
  // Rounding carried past the highest integer word length a format has.
  if (iwl > FXPMetaMaxIWL()) return infinityOf(neg);
  uint64_t low = N.low64();
  if (n < 64) low = neg ? (low | ~lowMask(n)) : (low & lowMask(n));
  // "-0" stays signed, as the sign made the reading.
  return FXP(low, int(n), int(iwl), isSigned && (neg || negative));
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an exponent from text[i..len): an optional sign, then decimal digits
// whose value saturates. Returns the index after it.
int scanExponent(const char* text, int i, int len, bool* negative, int64_t* value) {
  if (i < len && (text[i] == '-' || text[i] == '+')) {
    *negative = text[i] == '-';
    ++i;
  }
  for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
    *value = *value * 10 + (text[i] - '0');
    if (*value > kExponentSaturation) *value = kExponentSaturation;
  }
  return i;
}

}  // namespace

// ---------------------------------------------------------------------------
// Base-2^k literals

FXP FXP::fromBinaryString(int len, const char* text, const char** end, bool isSigned) {
  return fromBase2String(len, text, 1, end, isSigned);
}

FXP FXP::fromOctalString(int len, const char* text, const char** end, bool isSigned) {
  return fromBase2String(len, text, 3, end, isSigned);
}

FXP FXP::fromHexadecimalString(int len, const char* text, const char** end, bool isSigned) {
  return fromBase2String(len, text, 4, end, isSigned);
}

FXP FXP::fromBase2String(int len, const char* text, int bitsPerDigit, const char** end,
                         bool isSigned) {
  if (len <= 0 || text == nullptr) {
    if (end) *end = text;
    return FXP(int64_t(0));
  }
  const int k = bitsPerDigit;
  int i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    isSigned = true;
    negative = text[0] == '-';
    i = 1;
  }
  bool inFraction = false;
  const int firstDigitScan = i;
  int64_t digits = 0, intBits = 0, exponent = 0;
  bool exponentNegative = false;
  while (i < len) {
    const char c = text[i];
    const int v = digitValue(c);
    if (v >= 0 && v < (1 << k)) {
      ++digits;
      if (!inFraction) intBits += k;
      ++i;
      continue;
    }
    if (c == '.' && !inFraction) {
      inFraction = true;
      ++i;
      continue;
    }
    if (len - i >= 3 && c == 'x' && text[i + 1] == '2' && text[i + 2] == '^')
      i = scanExponent(text, i + 3, len, &exponentNegative, &exponent);
    break;
  }
  if (end) *end = text + i;
  if (digits == 0) return zeroOf(isSigned);

  // Second pass: place each digit's bits directly, most significant first.
  const int64_t n = k * digits;
  FXPBigUInt N(0, 0);
  N.growToBits(n);
  std::vector<uint32_t>& limbs = N.limbs();
  int64_t pos = n;
  for (int j = firstDigitScan; pos > 0; ++j) {
    const int v = digitValue(text[j]);
    if (v < 0) continue;  // the radix point
    pos -= k;
    for (int b = 0; b < k; ++b)
      if ((v >> b) & 1) limbs[size_t((pos + b) / 32)] |= 1u << ((pos + b) % 32);
  }
  int64_t iwl = intBits + (exponentNegative ? -exponent : exponent);
  // Leading digits that only repeat the sign (zeros, for an unsigned literal
  // or a magnitude after a minus sign) add to the integer word length but not
  // to the value: a word at the highest integer word length whose length is
  // no multiple of the digit's bits is printed with some. Enough of them go
  // before the limit is judged; otherwise the format follows the text.
  int64_t bits = n;
  const auto topRepeatsSign = [&]() {
    if (bits < 2) return false;
    const int top = N.testBit(bits - 1), next = N.testBit(bits - 2);
    if (negative) return top == 0 && next == 0;
    return isSigned ? top == next : top == 0;
  };
  while (iwl > FXPMetaMaxIWL() && topRepeatsSign()) {
    --bits;
    --iwl;
  }
  if (iwl > FXPMetaMaxIWL()) {
    if (N.isZero()) return zeroOf(isSigned);
    return infinityOf(negative || (isSigned && N.testBit(n - 1)));
  }
  if (iwl < FXPMetaMinIWL()) return zeroOf(isSigned);
  return bigToFXP(N, bits, iwl, isSigned, negative, 0);
}

// ---------------------------------------------------------------------------
// Decimal numbers

namespace {

const fxpdetail::SIPrefix* findPrefix(const fxpdetail::SIPrefix* table, const char* text,
                                      size_t len) {
  for (; table->text[0] != '\0'; ++table)
    if (std::strlen(table->text) == len && std::memcmp(table->text, text, len) == 0) return table;
  return nullptr;
}

// Fraction bits that resolve half a unit of the last of nfrac decimal places.
int64_t autoFractionBits(int64_t nfrac) {
  if (nfrac > 60) return 1000;  // far more than any result keeps
  const double r = 1 / (0.5 * std::pow(10.0, -double(nfrac)));
  int e = 0;
  const double m = std::frexp(r, &e);
  return m == 0.5 ? e - 1 : e;
}

}  // namespace

FXP FXP::fromDecimalString(int len, const char* text, const char** end, int fracBits) {
  if (text == nullptr || len < 0) len = 0;

  struct Special {
    const char* name;
    double value;
  };
  static const Special kSpecials[] = {{"nan", std::numeric_limits<double>::quiet_NaN()},
                                      {"inf", std::numeric_limits<double>::infinity()},
                                      {"+inf", std::numeric_limits<double>::infinity()},
                                      {"-inf", -std::numeric_limits<double>::infinity()}};
  for (const Special& s : kSpecials) {
    int i = 0;
    bool agrees = true;
    while (i < len && s.name[i] != '\0' && text[i] != '\0') {
      if (std::tolower(static_cast<unsigned char>(text[i])) != s.name[i]) {
        agrees = false;
        break;
      }
      ++i;
    }
    if (agrees) {
      if (end) *end = text + i;
      return FXP(s.value);
    }
  }

  UnpackedDecimal u;
  int i = 0;
  if (text[0] == '-' || text[0] == '+') {
    u.negative = text[0] == '-';
    i = 1;
  }
  bool inFraction = false;
  int64_t fractionDigits = 0, exponentValue = 0, prefixPower = 0;
  bool exponentNegative = false;
  while (i < len) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      u.appendDigit(uint8_t(c - '0'));
      if (inFraction) ++fractionDigits;
      ++i;
      continue;
    }
    if (c == '.' && !inFraction) {
      inFraction = true;
      ++i;
      continue;
    }
    if (c == 'E' || c == 'e') {
      ++i;
      if (i == len && c == 'E')
        exponentValue = 18;  // a trailing "E" is exa
      else
        i = scanExponent(text, i, len, &exponentNegative, &exponentValue);
      break;
    }
    const size_t m = len - i >= 2 ? 2 : 1;
    const fxpdetail::SIPrefix* p = findPrefix(fxpdetail::kSmallPrefixes, text + i, m);
    if (!p) p = findPrefix(fxpdetail::kLargePrefixes, text + i, m);
    if (!p) p = findPrefix(fxpdetail::kNearUnityPrefixes, text + i, m);
    if (p) {
      prefixPower = p->power;
      i += int(m);
    }
    break;
  }
  if (end) *end = text + i;

  const bool negative = u.negative;
  if (u.digits.empty()) return zeroOf(negative);
  u.reverse();
  int64_t exponent =
      -fractionDigits + (exponentNegative ? -exponentValue : exponentValue) + prefixPower;
  // Leading zeros go (at least one digit stays).
  while (u.digits.size() > 1 && u.digits.back() == 0) u.digits.pop_back();
  if (u.digits.size() == 1 && u.digits[0] == 0) return zeroOf(negative);
  const int64_t top = exponent + int64_t(u.digits.size()) - 1;
  if (top > kMaxDecimalTop) return infinityOf(negative);
  if (top < kMinDecimalTop) return zeroOf(negative);

  // Integer part N from the digits at positions 0 and above, nine at a time.
  FXPBigUInt N(0, 0);
  std::vector<uint8_t>& d = u.digits;
  size_t fracCount = 0;  // digits below position 0
  if (exponent <= 0) fracCount = size_t(-exponent) < d.size() ? size_t(-exponent) : d.size();
  {
    size_t idx = d.size();
    while (idx > fracCount) {
      uint32_t chunk = 0, scale = 1;
      int taken = 0;
      while (idx > fracCount && taken < 9) {
        chunk = chunk * 10 + d[--idx];
        scale *= 10;
        ++taken;
      }
      N.mulAdd(scale, chunk);
    }
  }
  d.resize(fracCount);  // the fraction digits remain, least significant first
  const int64_t nfrac = int64_t(fracCount);
  const int64_t f = fracBits >= 0 ? fracBits : autoFractionBits(nfrac);
  const int64_t z = -(exponent + nfrac);  // places between the point and the first fraction digit
  const int64_t intBits = N.bitLength();

  // Digits far below the first cannot move the rounding of 64 bits except as
  // a sticky non-zero digit.
  constexpr size_t kKeptFractionDigits = 100;
  if (d.size() > kKeptFractionDigits) {
    const size_t drop = d.size() - kKeptFractionDigits;
    bool sticky = false;
    for (size_t j = 0; j < drop && !sticky; ++j) sticky = d[j] != 0;
    d.erase(d.begin(), d.begin() + drop);
    d.insert(d.begin(), uint8_t(sticky ? 1 : 0));
  }

  int64_t produced = 0, leadingZeros = 0;
  if (nfrac > 0 && f > 0) {
    // No result keeps more than 64 bits; a fraction that starts z places
    // below the tenths is divided by 5^z afterwards and needs 2.33 bits more
    // a place to stay exact.
    const int64_t cap = 66 + 3 * (z > 0 ? z : 0);
    const int64_t wanted = f < cap ? f : cap;
    bool nonZero = intBits > 0;
    bool exact = false;
    while (produced - leadingZeros < wanted) {
      N.shiftLeft(1);
      uint8_t& tenths = d.back();
      if (tenths >= 5) {
        N.limbs()[0] |= 1;
        tenths = uint8_t(tenths - 5);
        nonZero = true;
      } else if (!nonZero) {
        ++leadingZeros;
      }
      ++produced;
      bool allZero = true;
      for (uint8_t x : d)
        if (x != 0) {
          allZero = false;
          break;
        }
      if (allZero) {
        exact = true;
        break;
      }
      u.doubleDigits();
    }
    if (!exact) {
      // Two guard bits: 01 below half, 11 above, 10 exactly half.
      const uint8_t tenths = d.back();
      bool rest = false;
      for (size_t j = 0; j + 1 < d.size() && !rest; ++j) rest = d[j] != 0;
      uint32_t guard;
      if (tenths < 5)
        guard = 1;
      else if (tenths > 5 || rest)
        guard = 3;
      else
        guard = 2;
      N.shiftLeft(2);
      N.limbs()[0] |= guard;
      produced += 2;
    }
  }
  if (N.isZero()) return zeroOf(negative);

  int64_t n, iwl;
  if (exponent > 0) {
    const int64_t t = N.trailingZeros();
    N.shiftRight(t, false);
    for (int64_t e = exponent; e > 0;) {
      const int64_t step = e < 13 ? e : 13;
      uint32_t p = 1;
      for (int64_t j = 0; j < step; ++j) p *= 5;
      N.mulAdd(p, 0);
      e -= step;
    }
    n = N.bitLength();
    iwl = n + exponent + t;
  } else if (z > 0) {
    // The fraction began z places below the tenths: divide by 10 z times in a
    // number twice as wide as the bits produced.
    int64_t lowPos = -produced;
    auto fillTop = [&]() {
      const int s = nlz(N.limbs().back()) - 32;
      N.shiftLeft(s);
      lowPos -= s;
    };
    while (N.limbs().size() > 1 && N.limbs().back() == 0) N.limbs().pop_back();
    fillTop();
    const int64_t width = int64_t(N.limbs().size()) * 32;
    N.shiftLeft(width);
    lowPos -= width;
    for (int64_t j = 0; j < z; ++j) {
      N.divSmall(5, false);
      lowPos -= 1;
      fillTop();
    }
    n = int64_t(N.limbs().size()) * 32;
    iwl = n + lowPos;
  } else {
    n = intBits + produced - leadingZeros;
    iwl = intBits - leadingZeros;
    if (produced == 0) {
      // No fraction bit: trailing zero bits go into the exponent.
      const int64_t t = N.trailingZeros();
      N.shiftRight(t, false);
      n -= t;
    }
  }
  return bigToFXP(N, n, iwl, negative, negative, f);
}

}  // namespace typhold
