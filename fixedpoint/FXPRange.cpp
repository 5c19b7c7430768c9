// Fixed-point formats described by a range: the smallest signedness, word
// length and integer word length that hold [min, max] at a resolution delta,
// derived exactly from FXP values or approximately from doubles; the range
// texts "<s,WL,IWL>" and "[min,max]:delta"; values built in a derived format;
// and the number of decimal digits a format needs.
#include "typhold/FXP.h"

#include "FXPInternal.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace typhold {

// ---------------------------------------------------------------------------
// FXPMeta

FXPMeta::FXPMeta(int wl, int iwl, bool isSigned) : m_wl(wl), m_iwl(iwl), m_signed(isSigned) {
  FXP_CHECK(m_wl >= 1, "m_wl >= 1", "Wordlenth out of range");
}

FXPMeta::FXPMeta(double min, double max, double delta) : m_wl(64), m_iwl(64), m_signed(true) {
  bool isSigned = true;
  int wl = 64, iwl = 64;
  signAndLengthsForRangeAndDeltaF64(min, max, delta, &isSigned, &wl, &iwl);
  m_wl = wl;
  m_iwl = iwl;
  m_signed = isSigned;
  FXP_CHECK(m_wl >= 1, "m_wl >= 1", "Wordlenth out of range");
}

double FXPMeta::powerOf2(int n) {
  if (n < -1074) return 0.0;
  if (n >= 1024) return HUGE_VAL;
  return std::ldexp(1.0, n);  // exact, subnormal below -1022
}

static int clampToInt(int64_t v) { return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : int(v)); }

double FXPMeta::deltaF64() const { return powerOf2(clampToInt(int64_t(m_iwl) - m_wl)); }
double FXPMeta::scaleF64() const { return powerOf2(clampToInt(int64_t(m_wl) - m_iwl)); }

double FXPMeta::rangeMaxF64(int inclusive) const {
  const double bound = m_signed ? powerOf2(clampToInt(int64_t(m_iwl) - 1)) : powerOf2(m_iwl);
  return inclusive ? bound - deltaF64() : bound;
}

double FXPMeta::rangeMinF64(int inclusive) const {
  const double bound = m_signed ? -powerOf2(clampToInt(int64_t(m_iwl) - 1)) : 0.0;
  return inclusive ? bound : bound - deltaF64();
}

// Exponent e of x = m * 2^e with 0.5 <= m < 1, one less when m is exactly 0.5
// (a power of two), so 2^e is the largest power of two below x.
static int exponentBelow(double x) {
  int e = 0;
  const double m = std::frexp(x, &e);
  return m == 0.5 ? e - 1 : e;
}

void FXPMeta::signAndLengthsForRangeAndDeltaF64(double min, double max, double delta,
                                                bool* isSigned, int* wl, int* iwl) {
  // A delta that is not positive and finite, or a bound that is not finite,
  // describes no format; it gets the widest one instead of a division by zero.
  const bool usable = delta > 0 && std::isfinite(delta) && std::isfinite(min) && std::isfinite(max);
  FXP_CHECK(usable, "delta > 0 && isfinite(delta) && isfinite(min) && isfinite(max)",
            "Range cannot describe a format");
  if (!usable) {
    *isSigned = true;
    *wl = 64;
    *iwl = 64;
    return;
  }
  int b;
  if (delta >= 1) {
    int e = 0;
    std::frexp(delta, &e);
    b = 1 - e;
  } else {
    // 2^-b <= delta: a power-of-two delta is its own resolution.
    b = exponentBelow(1 / delta);
    int e = 0;
    if (std::frexp(1 / delta, &e) != 0.5) b = e;
  }
  const double p = std::ldexp(1.0, -b);
  const bool sgn = min < 0;
  *isSigned = sgn;
  if (max <= 0) min = std::fmin(min, -delta);
  if (max > 0) max = std::fmax(max, delta);

  int lo = 0, hi;
  if (!sgn || -min <= max) {
    hi = b + 1 + (max > 0 ? exponentBelow(max) : 0);
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      if (std::ldexp(1.0, mid - b) - max < p)
        lo = mid;
      else
        hi = mid;
    }
    if (sgn) ++hi;
  } else {
    hi = b + 2 + exponentBelow(-min);
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      if (min < -std::ldexp(1.0, mid - b - 1))
        lo = mid;
      else
        hi = mid;
    }
  }
  *wl = hi;
  *iwl = hi - b;
}

// ---------------------------------------------------------------------------
// Exact derivation

// 2^k as the one-bit value.
static FXP powerOfTwo(int64_t k) { return FXP(uint64_t(1), 1, int(k + 1), false); }

void FXP::signAndLengthsForRangeAndDelta(const FXP& min, const FXP& max, const FXP& delta,
                                         bool* isSigned, int* wl, int* iwl, FXP* actualMin,
                                         FXP* actualMax, FXP* actualDelta) {
  FXP mn = min.normalize();
  FXP mx = max.normalize();
  const FXP dl = delta.normalize();
  if (actualDelta) *actualDelta = dl;
  const int64_t d = dl.iwl();
  const FXP p = powerOfTwo(d - 1);  // the largest power of two not above delta
  const int64_t lsb = d - 1;
  const bool sgn = mn.isNegative();
  *isSigned = sgn;
  const FXP zero = FXPZero_();
  if (mx <= zero && sgn) {
    const FXP negP = -p;
    if (negP < mn) mn = negP;
  }
  if (mx > zero && dl > mx) mx = dl;
  if (actualMin) *actualMin = mn;
  if (actualMax) *actualMax = mx;

  int64_t m;
  auto search = [](int64_t bound, auto fits) {
    if (bound <= 1) return bound;
    int64_t lo = 0, hi = bound;
    while (hi - lo > 1) {
      const int64_t mid = (lo + hi) / 2;
      if (fits(mid))
        hi = mid;
      else
        lo = mid;
    }
    return hi;
  };
  // max at most the largest unsigned m-bit value: 2^(m+lsb) - max >= P.
  auto maxFitsUnsigned = [&](int64_t bits) {
    return powerOfTwo(bits + lsb).sub(mx, kConvergent, nullptr) >= p;
  };
  // min at least the smallest signed m-bit value.
  auto minFitsSigned = [&](int64_t bits) { return mn >= -powerOfTwo(bits + lsb - 1); };
  auto maxFitsSigned = [&](int64_t bits) {
    return powerOfTwo(bits + lsb - 1).sub(mx, kConvergent, nullptr) >= p;
  };

  if (!sgn || -mn <= mx) {
    const FXP q = mx.normalize();
    const int64_t a = int64_t(q.iwl()) + (q.wl() != 1 ? 1 : 0) - d + 1;
    FXP_CHECK(a >= 0, "a >= 0", "Overflowed wl");
    m = search(a, maxFitsUnsigned);
    if (sgn) {
      ++m;
      while (!minFitsSigned(m)) ++m;
    }
  } else {
    const FXP q = (-mn).normalize();
    const int64_t a = int64_t(q.iwl()) + (q.wl() != 1 ? 1 : 0) - d + 2;
    FXP_CHECK(a >= 0, "a >= 0", "Overflowed wl");
    m = search(a, minFitsSigned);
    while (!maxFitsSigned(m)) ++m;
  }
  *wl = int(m);
  *iwl = int(m + lsb);
}

FXPMeta FXP::fxpMetaFor(const FXP& min, const FXP& max, const FXP& delta) {
  bool isSigned = true;
  int wl = 64, iwl = 64;
  signAndLengthsForRangeAndDelta(min, max, delta, &isSigned, &wl, &iwl, nullptr, nullptr, nullptr);
  return FXPMeta(wl, iwl, isSigned);
}

// ---------------------------------------------------------------------------
// Range texts

// atoi without its undefined overflow: saturates at the int range.
static int readInt(const char* text) {
  errno = 0;
  const long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

bool FXP::signAndLengthsForRangeSpec(const char* spec, bool* isSigned, int* wl, int* iwl) {
  *isSigned = true;
  *wl = 64;
  *iwl = 64;
  if (spec == nullptr) return false;
  const char* open = std::strpbrk(spec, "<[(");
  if (open == nullptr) return false;

  if (*open == '<') {
    bool sgn = true;
    int w = 64, i = 64;
    const char* p = open + 1;
    if (*p != '\0') sgn = *p == 's';
    const char* comma = std::strchr(p, ',');
    if (comma) {
      w = readInt(comma + 1);
      if (w > 64) w = 64;
      comma = std::strchr(comma + 1, ',');
      if (comma) i = readInt(comma + 1);
    }
    if (w < 1) return false;  // no format has fewer than one bit
    if (i < FXPMetaMinIWL() || i > FXPMetaMaxIWL()) return false;
    *isSigned = sgn;
    *wl = w;
    *iwl = i;
    return true;
  }

  // "[min,max]:delta"; '(' and ')' exclude their bound.
  if (open[1] == '\0') return false;
  double min = std::atof(open + 1);
  const char* comma = std::strchr(open + 1, ',');
  if (comma == nullptr) return false;
  double max = std::atof(comma + 1);
  const char* close = std::strpbrk(comma + 1, ")]");
  if (close == nullptr || close[1] != ':') return false;
  const double delta = std::atof(close + 2);
  if (!(delta > 0) || !std::isfinite(delta) || !std::isfinite(min) || !std::isfinite(max))
    return false;
  if (*open == '(') min += delta;
  if (*close == ')') max -= delta;
  bool sgn = true;
  int w = 64, i = 64;
  FXPMeta::signAndLengthsForRangeAndDeltaF64(min, max, delta, &sgn, &w, &i);
  if (w < 1 || w > 64) return false;
  *isSigned = sgn;
  *wl = w;
  *iwl = i;
  return true;
}

// ---------------------------------------------------------------------------
// Values in a derived format

FXP::FXP(const FXP& value, const FXP& min, const FXP& max, const FXP& delta, OverflowMode oMode,
         QuantizationMode qMode)
    : FXP(RawTag(), 0, 64, 64, true) {
  bool sgn = true;
  int wl = 64, iwl = 64;
  signAndLengthsForRangeAndDelta(min, max, delta, &sgn, &wl, &iwl, nullptr, nullptr, nullptr);
  m_wl = wl > 64 ? 64 : wl;
  m_iwl = iwl;
  m_signed = sgn;
  convertFrom(value, oMode, qMode, nullptr, nullptr, nullptr);
  check_invariant();
}

FXP::FXP(const FXP& value, const char* spec, OverflowMode oMode, QuantizationMode qMode)
    : FXP(RawTag(), 0, 64, 64, true) {
  bool sgn = true;
  int wl = 64, iwl = 64;
  signAndLengthsForRangeSpec(spec, &sgn, &wl, &iwl);
  m_wl = wl;
  m_iwl = iwl;
  m_signed = sgn;
  convertFrom(value, oMode, qMode, nullptr, nullptr, nullptr);
  check_invariant();
}

FXP::FXP(uint64_t bits, const FXP& min, const FXP& max, const FXP& delta, OverflowMode oMode,
         QuantizationMode qMode, bool* overflowed)
    : FXP(RawTag(), 0, 64, 64, true) {
  bool sgn = true;
  int wl = 64, iwl = 64;
  signAndLengthsForRangeAndDelta(min, max, delta, &sgn, &wl, &iwl, nullptr, nullptr, nullptr);
  const FXP source(bits, wl, iwl, sgn);
  m_wl = wl;
  m_iwl = iwl;
  m_signed = sgn;
  convertFrom(source, oMode, qMode, &min, &max, overflowed);
  check_invariant();
}

// ---------------------------------------------------------------------------
// Decimal digits of a format

int FXP::maxSignificantDecimalDigits() const {
  const int wl = m_wl, iwl = m_iwl;
  int r = 0;
  if (iwl > 0) r = int(std::ceil(std::log10(std::ldexp(1.0, wl < iwl ? wl : iwl))));
  const int64_t fwl = int64_t(wl) - iwl;
  if (fwl <= 0) return r;
  if (iwl >= 0) return int(r + fwl);
  const double digits =
      std::ceil(std::log10((std::ldexp(1.0, wl) - 1) * std::pow(5.0, double(fwl))));
  if (std::isinf(digits) || digits > double(INT32_MAX)) return INT32_MAX;
  return int(digits);
}

}  // namespace typhold
