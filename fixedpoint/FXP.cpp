// Fixed-point values: construction, conversion between formats, and exact
// arithmetic and comparison.
//
// Sums, differences and products are formed exactly in a 192-bit accumulator
// on the stack and then rounded to at most 64 significant bits; nothing here
// allocates. Conversion rounds before it checks the range, so a value that
// rounds onto the maximum does not overflow.
#include "typhold/FXP.h"

#include "FXPInternal.h"

#include <cmath>

namespace typhold {

using fxpdetail::asr;
using fxpdetail::lowMask;
using fxpdetail::lsr;
using fxpdetail::shl;

FXPAssertFunction fxpdetail::gAssertFunction = nullptr;
bool FXP::nullPrecisionLost = false;

int32_t FXPMetaMaxIWL() { return 32767; }
int32_t FXPMetaMinIWL() { return -32768; }

const FXP& FXPZero_() {
  static const FXP zero(uint64_t(0), 1, 1, false);
  return zero;
}

const FXP& FXPOne_() {
  static const FXP one(uint64_t(1), 1, 1, false);
  return one;
}

void FXP::registerAssertFunction(FXPAssertFunction f) { fxpdetail::gAssertFunction = f; }

// ---------------------------------------------------------------------------
// Word helpers

int64_t FXP::smax(int wl) {
  if (wl > 64) return -1;  // all bits set
  if (wl < 1) return 0;
  return int64_t((uint64_t(1) << (wl - 1)) - 1);
}

int64_t FXP::smin(int wl) {
  if (wl > 64 || wl < 1) return 0;
  return int64_t(~uint64_t(0) << (wl - 1));
}

uint64_t FXP::umax(int wl) { return lowMask(wl); }

int64_t FXP::asr(int64_t v, int n) { return fxpdetail::asr(v, n); }
uint64_t FXP::asr(uint64_t v, int n) { return lsr(v, n); }

uint64_t FXP::maxValueBits() const { return m_signed ? uint64_t(smax(m_wl)) : umax(m_wl); }
uint64_t FXP::minValueBits() const { return m_signed ? uint64_t(smin(m_wl)) : 0; }
uint64_t FXP::wbm() const { return lowMask(m_wl); }

uint64_t FXP::frac() const {
  const int64_t fwl = int64_t(m_wl) - m_iwl;
  uint64_t mask;
  if (m_iwl < 0)
    mask = wbm();
  else if (fwl <= 0)
    mask = 0;
  else
    mask = lowMask(fwl);
  return m_bits.u & mask;
}

// ---------------------------------------------------------------------------
// Construction

FXP::FXP() : FXP(RawTag(), 0, 64, 64, true) {}
FXP::FXP(int v) : FXP(RawTag(), uint64_t(int64_t(v)), 64, 64, true) {}
FXP::FXP(long v) : FXP(RawTag(), uint64_t(int64_t(v)), 64, 64, true) {}
FXP::FXP(long long v) : FXP(RawTag(), uint64_t(int64_t(v)), 64, 64, true) {}
FXP::FXP(unsigned int v) : FXP(RawTag(), uint64_t(v), 64, 64, false) {}
FXP::FXP(unsigned long v) : FXP(RawTag(), uint64_t(v), 64, 64, false) {}
FXP::FXP(unsigned long long v) : FXP(RawTag(), uint64_t(v), 64, 64, false) {}

FXP::FXP(int64_t bits, int wl, int iwl) : FXP(RawTag(), uint64_t(bits), wl, iwl, true) {
  FXP_CHECK(m_wl >= 1, "m_wl >= 1", "Wordlenth out of range");
  check_invariant();
}

FXP::FXP(uint64_t bits, int wl, int iwl, bool isSigned) : FXP(RawTag(), bits, wl, iwl, isSigned) {
  FXP_CHECK(m_wl >= 1, "m_wl >= 1", "Wordlenth out of range");
  check_invariant();
}

FXP::FXP(double x) : FXP(RawTag(), 0, 1, 1, false) {
  if (std::isnan(x)) return;  // zero
  if (std::isinf(x)) {
    m_wl = 64;
    m_iwl = FXPMetaMaxIWL();
    m_signed = x < 0;
    m_bits.u = x > 0 ? ~uint64_t(0) : uint64_t(1) << 63;
    return;
  }
  if (x == 0) {
    m_signed = true;
    return;
  }
  int e = 0;
  const double m = std::frexp(std::fabs(x), &e);  // 0.5 <= m < 1
  // The 53-bit significand with its leading one at the top of the word.
  uint64_t w = uint64_t(std::ldexp(m, 53)) << 11;
  const int t = ntz(w);
  w >>= t;
  m_wl = 64 - t;
  m_iwl = e;
  m_bits.u = w;
  if (x < 0) {
    m_signed = true;
    if (w != 1) {
      ++m_wl;
      ++m_iwl;
    }
    m_bits.u = 0 - w;
  }
}

FXP::FXP(const FXP& that) : FXP(RawTag(), that.m_bits.u, that.m_wl, that.m_iwl, that.m_signed) {
  check_invariant();
}

FXP& FXP::operator=(const FXP& that) {
  m_wl = that.m_wl;
  m_iwl = that.m_iwl;
  m_signed = that.m_signed;
  m_bits.u = that.m_bits.u;
  check_invariant();
  return *this;
}

FXP::FXP(const FXP& that, int wl, int iwl, bool isSigned, OverflowMode oMode,
         QuantizationMode qMode, const FXP* min, const FXP* max, bool* overflowed)
    : FXP(RawTag(), 0, wl, iwl, isSigned) {
  convertFrom(that, oMode, qMode, min, max, overflowed);
  check_invariant();
}

// Moves that into this object's format (already set in the fields).
void FXP::convertFrom(const FXP& that, OverflowMode oMode, QuantizationMode qMode, const FXP* min,
                      const FXP* max, bool* overflowed) {
  FXP_CHECK(m_wl >= 1, "m_wl >= 1", "Wordlenth out of range");
  FXP_CHECK(that.m_wl >= 1, "m_wl >= 1", "Wordlenth out of range");

  const bool srcSigned = that.m_signed;
  const bool srcNeg = that.isNegative();
  const uint64_t w = that.m_bits.u;
  if (qMode == kTruncate) qMode = kRoundTowardNegInf;
  if (qMode == kRoundTowardZero) qMode = srcNeg ? kRoundTowardPosInf : kRoundTowardNegInf;

  const int64_t targetMin = int64_t(m_iwl) - m_wl;
  const int64_t s = (int64_t(that.m_wl) - that.m_iwl) - (int64_t(m_wl) - m_iwl);

  // r: the source rounded to the target's least significant position (or the
  // source itself when no bit is dropped), a 64-bit word of the source's
  // signedness at position rPos.
  uint64_t r = w;
  int64_t rPos = int64_t(that.m_iwl) - that.m_wl;
  if (s > 0) {
    if (qMode == kShouldntQuantize) {
      FXP_CHECK(that.m_bits.u == 0, "that.m_bits.u == 0",
                "Quantization possible though caller didn't think so.");
      qMode = kConvergent;
    } else if (qMode < kShouldntQuantize || qMode > kRoundTowardPosInf) {
      FXP_CHECK(false, "false", "Unexpected Quantization Mode");
      qMode = kConvergent;
    }
    // Bits at indices 64 and above are copies of the sign.
    auto bitAt = [&](int64_t i) -> uint64_t { return i >= 64 ? (srcNeg ? 1 : 0) : (w >> i) & 1; };
    auto anyBelow = [&](int64_t n) -> bool { return n >= 64 ? w != 0 : (w & lowMask(n)) != 0; };
    const uint64_t floorWord =
        s >= 64 ? (srcNeg ? ~uint64_t(0) : 0)
                : (srcSigned ? uint64_t(int64_t(w) >> s) : w >> s);
    uint64_t inc = 0;
    switch (qMode) {
      case kRoundTowardPosInf:
        inc = anyBelow(s) ? 1 : 0;
        break;
      case kRoundHalfUp:
        inc = bitAt(s - 1);
        break;
      case kConvergent:
        inc = (bitAt(s - 1) && (anyBelow(s - 1) || (floorWord & 1))) ? 1 : 0;
        break;
      default:  // toward minus infinity
        break;
    }
    r = floorWord + inc;
    rPos = targetMin;
  }
  bool over = false;
  if (oMode == kWrap) {
    const FXP rValue = raw(r, 64, int(rPos + 64), srcSigned);
    uint64_t v = shl(r, rPos - targetMin);
    if (m_wl >= 1 && m_wl < 64) {
      if (m_signed)
        v = uint64_t(int64_t(v << (64 - m_wl)) >> (64 - m_wl));
      else
        v &= lowMask(m_wl);
    }
    m_bits.u = v;
    over = compare(rValue, *this) != 0;
  } else if (min == nullptr && max == nullptr && m_wl >= 1 && m_wl <= 64 &&
             (oMode == kSaturate || oMode == kShouldntOverflow)) {
    // The format's own limits: r fits when its bits, moved into place, fit
    // the word; otherwise it saturates at the limit on its side.
    const bool rNeg = srcSigned && int64_t(r) < 0;
    const int64_t shift = rPos - targetMin;
    int64_t need = 0;
    if (rNeg)
      need = m_signed ? 65 - nlz(~r) : INT64_MAX / 2;
    else if (r != 0)
      need = 64 - nlz(r) + (m_signed ? 1 : 0);
    if (r != 0 && need + shift > m_wl) {
      FXP_CHECK(oMode != kShouldntOverflow, "oMode != kShouldntOverflow",
                "Overflow possible though caller didn't think so.");
      m_bits.u = rNeg ? minValueBits() : maxValueBits();
      over = true;
    } else {
      m_bits.u = shl(r, shift);
    }
  } else {
    if (oMode != kSaturate && oMode != kShouldntOverflow) {
      FXP_CHECK(false, "false", "Unexpected Overflow Mode");
    }
    const FXP lo = min ? *min : minValue();
    const FXP hi = max ? *max : maxValue();
    const FXP rValue = raw(r, 64, int(rPos + 64), srcSigned);
    int violated = 0;
    if (compare(rValue, lo) < 0)
      violated = -1;
    else if (compare(rValue, hi) > 0)
      violated = 1;
    if (violated != 0) {
      FXP_CHECK(oMode != kShouldntOverflow, "oMode != kShouldntOverflow",
                "Overflow possible though caller didn't think so.");
      // The bound rounds toward the inside of the range.
      const FXP bound(violated < 0 ? lo : hi, m_wl, m_iwl, m_signed, kShouldntOverflow,
                      violated < 0 ? kRoundTowardPosInf : kRoundTowardNegInf, nullptr, nullptr,
                      nullptr);
      m_bits.u = bound.m_bits.u;
      over = true;
    } else {
      m_bits.u = shl(r, rPos - targetMin);
    }
  }
  if (overflowed) *overflowed = over;
}

// ---------------------------------------------------------------------------
// Queries

bool FXP::bit(int pos) const {
  const int64_t p = pos;
  const int64_t lo = int64_t(m_iwl) - m_wl;
  if (p < lo) return false;
  if (p > int64_t(m_iwl) - 1) return isNegative();
  return ((m_bits.u >> (p - lo)) & 1) != 0;
}

FXP FXP::minValue() const { return raw(minValueBits(), m_wl, m_iwl, m_signed); }
FXP FXP::maxValue() const { return raw(maxValueBits(), m_wl, m_iwl, m_signed); }
FXP FXP::deltaValue() const { return raw(1, 1, int(int64_t(m_iwl) - m_wl + 1), false); }
FXP FXP::scaleValue() const { return raw(1, 1, int(int64_t(m_wl) - m_iwl + 1), false); }

double FXP::to_float64() const {
  // A zero word is zero whatever its scale (a plain product with 2^n could
  // give NaN for a large n); ldexp scales without losing the tiny values.
  if (m_bits.u == 0) return 0.0;
  const double word = m_signed ? double(m_bits.s) : double(m_bits.u);
  const int64_t scale = int64_t(m_iwl) - m_wl;  // |scale| < 2^32: ldexp saturates
  return std::ldexp(word, scale < INT32_MIN ? INT32_MIN : (scale > INT32_MAX ? INT32_MAX : int(scale)));
}

void FXP::check_invariant() const {
  if (fxpdetail::gAssertFunction == nullptr) return;
  const bool wlOk = !(m_wl <= 0 || kMaxWordLength < m_wl);
  FXP_CHECK(wlOk, "!(m_wl <= 0 || kMaxWordLength < m_wl)", "Wordlength out of range");
  if (!wlOk) return;  // the value limits mean nothing without a word length
  if (m_signed) {
    auto sBits = [](uint64_t v) { return int64_t(v); };
    FXP_CHECK(!(m_bits.s < sBits(minValueBits()) || sBits(maxValueBits()) < m_bits.s),
              "!(m_bits.s < sBits(minValueBits()) || sBits(maxValueBits()) < m_bits.s)",
              "Value out of range");
  } else {
    FXP_CHECK(maxValueBits() >= m_bits.u, "maxValueBits() >= m_bits.u", "Value out of range");
  }
}

// ---------------------------------------------------------------------------
// 192-bit accumulator

namespace {

// 64 x 64 -> 128 bits from 32-bit partial products.
inline void mul64(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
  const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  *lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
  *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

// Two's-complement 192-bit integer, least significant limb first.
struct FXPAccumulator {
  uint64_t d[3];

  void load(uint64_t w, bool isSigned) {
    d[0] = w;
    d[1] = d[2] = (isSigned && int64_t(w) < 0) ? ~uint64_t(0) : 0;
  }
  bool isNegative() const { return (d[2] >> 63) != 0; }
  bool isZero() const { return (d[0] | d[1] | d[2]) == 0; }

  void shiftLeft(int64_t n) {
    if (n <= 0) return;
    if (n >= 192) {
      d[0] = d[1] = d[2] = 0;
      return;
    }
    const int limbs = int(n / 64), b = int(n % 64);
    uint64_t t[3] = {0, 0, 0};
    for (int i = 2; i >= limbs; --i) {
      uint64_t v = d[i - limbs] << b;
      if (b != 0 && i - limbs - 1 >= 0) v |= d[i - limbs - 1] >> (64 - b);
      t[i] = v;
    }
    d[0] = t[0];
    d[1] = t[1];
    d[2] = t[2];
  }

  // Arithmetic shift right; tells whether any set bit was shifted out.
  bool shiftRightSticky(int64_t n) {
    if (n <= 0) return false;
    const uint64_t fill = isNegative() ? ~uint64_t(0) : 0;
    if (n >= 192) {
      const bool lost = !isZero();
      d[0] = d[1] = d[2] = fill;
      return lost;
    }
    const int limbs = int(n / 64), b = int(n % 64);
    bool lost = false;
    for (int i = 0; i < limbs; ++i) lost |= d[i] != 0;
    if (b != 0) lost |= (d[limbs] & lowMask(b)) != 0;
    uint64_t t[3];
    for (int i = 0; i < 3; ++i) {
      const int src = i + limbs;
      const uint64_t cur = src < 3 ? d[src] : fill;
      const uint64_t next = src + 1 < 3 ? d[src + 1] : fill;
      t[i] = b == 0 ? cur : (cur >> b) | (next << (64 - b));
    }
    d[0] = t[0];
    d[1] = t[1];
    d[2] = t[2];
    return lost;
  }

  void add(const FXPAccumulator& y) {
    uint64_t carry = 0;
    for (int i = 0; i < 3; ++i) {
      const uint64_t s1 = d[i] + y.d[i];
      const uint64_t c1 = s1 < d[i] ? 1 : 0;
      const uint64_t s2 = s1 + carry;
      const uint64_t c2 = s2 < s1 ? 1 : 0;
      d[i] = s2;
      carry = c1 | c2;
    }
  }

  void negate() {
    uint64_t carry = 1;
    for (int i = 0; i < 3; ++i) {
      const uint64_t v = ~d[i] + carry;
      carry = (carry != 0 && v == 0) ? 1 : 0;
      d[i] = v;
    }
  }

  void multiply(FXPAccumulator y) {
    bool neg = false;
    if (isNegative()) {
      negate();
      neg = !neg;
    }
    if (y.isNegative()) {
      y.negate();
      neg = !neg;
    }
    FXP_CHECK(!(d[2] || d[1] || y.d[2] || y.d[1]), "!(d[2] || d[1] || y.d[2] || y.d[1])",
              "Operands contain more that 64 significant bits");
    mul64(d[0], y.d[0], &d[0], &d[1]);
    d[2] = 0;
    if (neg) negate();
  }

  int compare(const FXPAccumulator& y) const {
    if (int64_t(d[2]) != int64_t(y.d[2])) return int64_t(d[2]) < int64_t(y.d[2]) ? -1 : 1;
    for (int i = 1; i >= 0; --i)
      if (d[i] != y.d[i]) return d[i] < y.d[i] ? -1 : 1;
    return 0;
  }

  // Leading zero bits (non-negative) or leading one bits (negative) over 192 bits.
  int leadingSignBits() const {
    const uint64_t flip = isNegative() ? ~uint64_t(0) : 0;
    for (int i = 2; i >= 0; --i) {
      const uint64_t v = d[i] ^ flip;
      if (v != 0) return (2 - i) * 64 + nlz(v);
    }
    return 192;
  }
};

}  // namespace

// Rounds an exact accumulator value (acc * 2^base) to at most 64 significant
// bits: the smallest format, no trailing zero bits, unsigned unless negative.
static FXP resultFromAccumulator(FXPAccumulator acc, int64_t base, FXP::QuantizationMode q,
                                 bool* precisionLost) {
  *precisionLost = false;
  if (acc.isZero()) return FXPZero_();
  const bool neg = acc.isNegative();
  const int k = neg ? acc.leadingSignBits() - 1 : acc.leadingSignBits();
  acc.shiftLeft(k);
  base -= k;
  uint64_t top = acc.d[2];
  const bool below = (acc.d[0] | acc.d[1]) != 0;
  *precisionLost = below;
  const bool half = (acc.d[1] >> 63) != 0;
  uint64_t inc = 0;
  switch (q) {
    case FXP::kRoundHalfUp:
      inc = half ? 1 : 0;
      break;
    case FXP::kRoundTowardZero:
      inc = (neg && below) ? 1 : 0;
      break;
    case FXP::kRoundTowardPosInf:
      inc = below ? 1 : 0;
      break;
    case FXP::kShouldntQuantize:
    case FXP::kTruncate:
    case FXP::kRoundTowardNegInf:
      break;
    default:
      if (q != FXP::kConvergent) FXP_CHECK(false, "false", "Unexpected quantization mode: ");
      if (acc.d[1] == (uint64_t(1) << 63) && acc.d[0] == 0)
        inc = top & 1;
      else
        inc = half ? 1 : 0;
      break;
  }
  top += inc;
  int wl;
  int64_t o;
  if (!neg && inc != 0 && top == 0) {
    top = 1;  // carried out of the window
    wl = 1;
    o = 64;
  } else {
    o = ntz(top);
    top = neg ? uint64_t(int64_t(top) >> o) : top >> o;
    wl = int(64 - o);
  }
  const int64_t iwl = base + 128 + o + wl;
  return FXP(top, wl, int(iwl), neg);
}

// ---------------------------------------------------------------------------
// Arithmetic

// a + b, or a - b when negateB. Operands far apart are not aligned bit for
// bit: the lower one is cut just below the result's window and replaced by a
// sticky bit, which rounds exactly as the full sum would.
static FXP addOrSub(const FXP& a, const FXP& b, bool negateB, FXP::QuantizationMode q,
                    bool* precisionLost) {
  bool* flag = precisionLost ? precisionLost : &FXP::nullPrecisionLost;
  FXPAccumulator A, B;
  A.load(a.bits(), a.isSigned());
  B.load(b.bits(), b.isSigned());
  if (negateB) B.negate();
  const int64_t aMin = int64_t(a.iwl()) - a.wl();
  const int64_t bMin = int64_t(b.iwl()) - b.wl();
  if (a.bits() == 0) return resultFromAccumulator(B, bMin, q, flag);
  if (b.bits() == 0) return resultFromAccumulator(A, aMin, q, flag);

  FXPAccumulator* hi = &A;
  FXPAccumulator* lo = &B;
  int64_t hiMin = aMin, loMin = bMin;
  if (aMin < bMin) {
    hi = &B;
    lo = &A;
    hiMin = bMin;
    loMin = aMin;
  }
  const int64_t spread = hiMin - loMin;
  if (spread <= 126) {  // fits the accumulator bit for bit
    hi->shiftLeft(spread);
    hi->add(*lo);
    return resultFromAccumulator(*hi, loMin, q, flag);
  }
  // |lo| < 2^(hiMin - 63) while |hi| >= 2^hiMin, so the sum's window starts
  // at hiMin - 64 or above; everything of lo below hiMin - 65 only matters as
  // a sticky bit.
  int64_t base = hiMin - 65;
  hi->shiftLeft(65);
  const bool sticky = lo->shiftRightSticky(base - loMin);
  hi->add(*lo);
  if (sticky) {
    hi->shiftLeft(1);
    hi->d[0] |= 1;
    base -= 1;
  }
  return resultFromAccumulator(*hi, base, q, flag);
}

FXP FXP::add(const FXP& a, const FXP& b, QuantizationMode q, bool* precisionLost) {
  return addOrSub(a, b, false, q, precisionLost);
}

FXP FXP::sub(const FXP& a, const FXP& b, QuantizationMode q, bool* precisionLost) {
  return addOrSub(a, b, true, q, precisionLost);
}

FXP FXP::add(const FXP& that, QuantizationMode q, bool* precisionLost) const {
  return add(*this, that, q, precisionLost);
}

FXP FXP::sub(const FXP& that, QuantizationMode q, bool* precisionLost) const {
  return sub(*this, that, q, precisionLost);
}

FXP FXP::mul(const FXP& that, QuantizationMode q, bool* precisionLost) const {
  bool* flag = precisionLost ? precisionLost : &nullPrecisionLost;
  FXPAccumulator A, B;
  A.load(m_bits.u, m_signed);
  B.load(that.m_bits.u, that.m_signed);
  A.multiply(B);
  const int64_t base = (int64_t(m_iwl) - m_wl) + (int64_t(that.m_iwl) - that.m_wl);
  return resultFromAccumulator(A, base, q, flag);
}

FXP FXP::operator-() const {
  if (m_signed) return raw(0 - m_bits.u, m_wl, m_iwl, m_bits.s >= 0);
  const uint64_t b = m_bits.u;
  if (b == 0) return FXPZero_();
  if (m_wl < 64) return raw(0 - b, m_wl + 1, int(int64_t(m_iwl) + 1), true);
  if (b < (uint64_t(1) << 63)) return raw(0 - b, 64, m_iwl, true);
  // -b needs 65 bits: halve it at the doubled delta, ties to even.
  const uint64_t h = (b >> 1) + (b & 1);  // -h = floor(-b / 2)
  uint64_t bits = 0 - h;
  if ((b & 1) != 0 && (h & 1) != 0) bits += 1;
  return raw(bits, 64, int(int64_t(m_iwl) + 1), true);
}

FXP FXP::abs() const { return isNegative() ? -*this : *this; }

int FXP::compare(const FXP& a, const FXP& b) {
  const bool na = a.isNegative(), nb = b.isNegative();
  if (na != nb) return na ? -1 : 1;
  const uint64_t wa = a.m_bits.u, wb = b.m_bits.u;
  if (wa == 0 || wb == 0) {
    if (wa == wb) return 0;
    return wa == 0 ? -1 : 1;  // both non-negative here
  }
  const int64_t aMin = int64_t(a.m_iwl) - a.m_wl;
  const int64_t bMin = int64_t(b.m_iwl) - b.m_wl;
  if (aMin == bMin) {
    if (na) return a.m_bits.s < b.m_bits.s ? -1 : (a.m_bits.s > b.m_bits.s ? 1 : 0);
    return wa < wb ? -1 : (wa > wb ? 1 : 0);
  }
  const int64_t d = aMin - bMin;
  if (d > 127 || d < -127) {
    // The upper word's lowest bit alone outweighs the whole lower word.
    const bool aAbove = d > 0;
    return aAbove != na ? 1 : -1;
  }
  FXPAccumulator A, B;
  A.load(wa, a.m_signed);
  B.load(wb, b.m_signed);
  if (d > 0)
    A.shiftLeft(d);
  else
    B.shiftLeft(-d);
  return A.compare(B);
}

FXP FXP::normalize() const {
  if (m_bits.u == 0) return raw(0, 1, 1, false);
  const bool neg = isNegative();
  const int t = ntz(m_bits.u);
  const uint64_t w = neg ? uint64_t(m_bits.s >> t) : m_bits.u >> t;
  const int f = neg ? nlz(~w) - 1 : nlz(w);
  const int wl = 64 - f;
  const int iwl = int(int64_t(m_iwl) - m_wl + t + wl);
  return raw(w, wl, iwl, neg);
}

FXP FXP::truncate(int pos, uint64_t* remainder) const {
  const int64_t p = pos;
  const int64_t minPos = int64_t(m_iwl) - m_wl;
  const int64_t maxPos = int64_t(m_iwl) - 1;
  uint64_t rem = 0;
  FXP result = *this;
  if (p < minPos) {
    // nothing dropped
  } else if (p < maxPos) {
    const int e = int(p - minPos + 1);
    result = raw(m_signed ? uint64_t(m_bits.s >> e) : m_bits.u >> e, m_wl - e, m_iwl, m_signed);
    rem = m_bits.u << (64 - e);
  } else {
    const bool neg = isNegative();
    if (p == maxPos)
      rem = shl(m_bits.u, 64 - int64_t(m_wl));
    else
      rem = (neg ? uint64_t(m_bits.s >> 1) : m_bits.u >> 1) | (m_bits.u & 1);
    result = neg ? raw(~uint64_t(0), 1, int(p + 2), true) : FXPZero_();
  }
  if (remainder) *remainder = rem;
  return result;
}

// One unit of 2^(pos+1) added to a value that truncate(pos) gave back. A zero
// from the non-negative branch carries no position, so it is placed here.
static FXP addUnitAbove(const FXP& truncated, int pos) {
  if (truncated.bits() == 0) return FXP(uint64_t(1), 1, pos + 2, false);
  return truncated.addDelta();
}

FXP FXP::roundToNearest(int pos) const {
  uint64_t rem = 0;
  const FXP t = truncate(pos, &rem);
  if ((rem >> 63) != 0) return addUnitAbove(t, pos);
  return t;
}

FXP FXP::convergentRound(int pos) const {
  uint64_t rem = 0;
  const FXP t = truncate(pos, &rem);
  const uint64_t halfWord = uint64_t(1) << 63;
  if (rem > halfWord || (rem == halfWord && (t.bits() & 1) != 0)) return addUnitAbove(t, pos);
  return t;
}

FXP FXP::addDelta() const {
  if (m_bits.u != maxValueBits()) return raw(m_bits.u + 1, m_wl, m_iwl, m_signed);
  if (m_signed) return raw(1, 1, m_iwl, false);
  return raw(1, 1, int(int64_t(m_iwl) + 1), false);
}

FXP FXP::fracValue() const {
  const FXP n = normalize();
  if (n.m_iwl <= 0) return *this;
  const int fwl = n.m_wl - n.m_iwl;
  if (fwl <= 0) return FXPZero_();
  const FXP mag = n.abs();
  const FXP f = raw(mag.m_bits.u & lowMask(fwl), fwl, 0, false);
  return n.isNegative() ? -f : f;
}

}  // namespace typhold
