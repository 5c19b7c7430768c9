// Writing fixed-point values as text: exact binary digits with a radix
// character, octal and hexadecimal digits of the word with a binary exponent,
// and decimal text (plain, scientific, engineering, SI prefixes) rounded half
// to even or exact. Every writer fills a caller's buffer without passing its
// end and tells how long the full text is.
#include "typhold/FXP.h"

#include "FXPInternal.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace typhold {

using fxpdetail::lowMask;

namespace {

// Writes only while fewer than len - 1 characters are written; counts all.
struct TextOut {
  char* buf;
  int len;
  int64_t count = 0;

  TextOut(char* b, int l) : buf(b), len(l) {}
  void put(char c) {
    if (buf != nullptr && len >= 1 && count < len - 1) buf[count] = c;
    ++count;
  }
  // Nothing more can be written (the decimal writer needs no full count).
  bool full() const { return buf == nullptr || len < 1 || count >= len - 1; }
  void finish() const {
    if (buf != nullptr && len >= 1) buf[count < len - 1 ? count : len - 1] = '\0';
  }
};

// Bounded formatted printing into the rest of the buffer; returns the
// formatter's count (-1 on failure).
int printInto(TextOut& out, const char* format, ...) {
  char scratch[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  const bool fits = n >= 0 && n < int(sizeof scratch);
  const char* buffer = out.buf;
  FXP_CHECK(fits || buffer != NULL, "buffer != NULL",
            "Our fixed size buffer was unexpectedly too small.  This function is being used for "
            "longer strings than anticipated, so perhaps the buffer size should be increased");
  if (n < 0) return -1;
  for (int i = 0; i < n && i < int(sizeof scratch) - 1; ++i) out.put(scratch[i]);
  return n;
}

char digitChar(unsigned v) { return char(v < 10 ? '0' + v : 'A' + (v - 10)); }

}  // namespace

// ---------------------------------------------------------------------------
// Binary, octal, hexadecimal

int FXP::toBinaryString(int bufLen, char* buf, char radix, bool showRadix) const {
  TextOut out(buf, bufLen);
  const char fill = isNegative() ? '1' : '0';
  const int64_t iwl = m_iwl, lo = int64_t(m_iwl) - m_wl;
  bool belowPoint = false;
  if (iwl <= 0) {
    out.put(fill);  // the units position
    if (iwl < 0) {
      belowPoint = true;
      if (showRadix) out.put(radix);
      for (int64_t p = -1; p >= iwl; --p) out.put(fill);
    }
  }
  for (int64_t p = iwl - 1; p >= lo; --p) {
    if (p == -1) {
      belowPoint = true;
      if (showRadix) out.put(radix);
    }
    const int64_t idx = p - lo;
    out.put(idx < 64 && ((m_bits.u >> idx) & 1) != 0 ? '1' : '0');
  }
  for (int64_t p = lo; p > 0; --p) out.put('0');  // implied trailing zeros
  out.finish();
  return int(out.count + (belowPoint && !showRadix ? 1 : 0) + 1);
}

static int base2kString(const FXP& v, int k, int bufLen, char* buf) {
  TextOut out(buf, bufLen);
  const int64_t digits = (int64_t(v.wl()) + k - 1) / k;
  // The word is held sign-extended to 64 bits; digits that reach above them
  // (octal digits of a 64-bit word) repeat its sign there too, or a negative
  // word would be printed as a positive one.
  const bool negative = v.isSigned() && (v.bits() >> 63) != 0;
  for (int64_t i = digits - 1; i >= 0; --i) {
    const int64_t shift = k * i;
    uint64_t bits = shift >= 64 ? 0 : v.bits() >> shift;
    if (negative && shift + k > 64) bits |= ~uint64_t(0) << (shift >= 64 ? 0 : 64 - shift);
    out.put(digitChar(unsigned(bits & lowMask(k))));
  }
  const int expLen = printInto(out, "x2^%d", v.iwl() - v.wl());
  out.finish();
  return int(digits + expLen);
}

int FXP::toOctalString(int bufLen, char* buf) const { return base2kString(*this, 3, bufLen, buf); }

int FXP::toHexadecimalString(int bufLen, char* buf) const {
  return base2kString(*this, 4, bufLen, buf);
}

// ---------------------------------------------------------------------------
// Decimal

void FXP::toUnpackedDecimal(UnpackedDecimal* out) const {
  const bool neg = isNegative();
  out->negative = neg;
  out->exponent = 0;
  out->digits.clear();
  const uint64_t m = neg ? 0 - m_bits.u : m_bits.u;  // up to 2^63
  const int64_t fwl = int64_t(m_wl) - m_iwl;

  // Fraction digits, most significant first: multiply the fraction by ten and
  // take what rises above the binary point. Ends exactly (fwl digits at most).
  std::vector<uint8_t> fraction;
  if (fwl > 0) {
    if (fwl <= 60) {
      uint64_t f = m & lowMask(fwl);
      while (f != 0) {
        f *= 10;
        fraction.push_back(uint8_t(f >> fwl));
        f &= lowMask(fwl);
      }
    } else {
      FXPBigUInt f(m, 0);
      f.keepBitsBelow(fwl);
      while (!f.isZero()) {
        f.mulAdd(10, 0);
        fraction.push_back(uint8_t(f.extractBits(fwl + 3, fwl)));
        f.keepBitsBelow(fwl);
      }
    }
  }

  // Integer digits, least significant first, nine at a time.
  std::vector<uint8_t>& digits = out->digits;
  for (size_t i = fraction.size(); i-- > 0;) digits.push_back(fraction[i]);
  auto pushChunk = [&](uint32_t chunk, bool last) {
    for (int j = 0; j < 9 && (!last || chunk != 0); ++j) {
      digits.push_back(uint8_t(chunk % 10));
      chunk /= 10;
    }
  };
  // nlz(0) is 64: a zero word whose point lies 64 bits above it gets here
  // with a shift of 64, which the helpers keep defined.
  if (fwl < 64 && (fwl >= 0 || nlz(m) >= -fwl)) {
    uint64_t ip = fwl >= 0 ? fxpdetail::lsr(m, fwl) : fxpdetail::shl(m, -fwl);
    while (ip >= 1000000000u) {
      pushChunk(uint32_t(ip % 1000000000u), false);
      ip /= 1000000000u;
    }
    pushChunk(uint32_t(ip), true);
  } else if (fwl < 0) {
    FXPBigUInt ip(m, int(-fwl));
    for (;;) {
      const uint32_t chunk = ip.divSmall(1000000000u, true);
      const bool last = ip.isZero();
      pushChunk(chunk, last);
      if (last) break;
    }
  }
  out->exponent = -int32_t(fraction.size());
  out->trim(true);
}

static int64_t engineeringExtraDigits(int64_t top) {
  return top >= 0 ? top % 3 : (3 - (-top % 3)) % 3;
}

void FXP::toDecimalString(int bufLen, char* buf, int digits, DecimalFormat format,
                          char radix) const {
  TextOut out(buf, bufLen);
  try {
    UnpackedDecimal u;
    toUnpackedDecimal(&u);
    const int64_t E = int64_t(u.topPosition()) - 1;
    if (format < kDecimalPlain || format > kDecimalSI) {
      FXP_CHECK(false, "false", "Unexpected format type");
      format = kDecimalPlain;
    }
    int64_t g = 0, d = -int64_t(digits);
    if (format == kDecimalScientific) d = E - digits;
    if (format == kDecimalEngineering || format == kDecimalSI) {
      g = engineeringExtraDigits(E);
      d = E - g - digits;
    }
    // Positions beyond +-2^30 lie outside every value's digits.
    const int64_t kFar = int64_t(1) << 30;
    if (digits >= 0) u.roundAt(int32_t(d < -kFar ? -kFar : (d > kFar ? kFar : d)));

    int64_t topNonZero = INT64_MIN, lowNonZero = INT64_MAX;
    for (size_t i = 0; i < u.digits.size(); ++i) {
      if (u.digits[i] == 0) continue;
      const int64_t p = int64_t(u.exponent) + int64_t(i);
      if (p > topNonZero) topNonZero = p;
      if (p < lowNonZero) lowNonZero = p;
    }
    const bool isZero = topNonZero == INT64_MIN;
    if (u.negative) out.put('-');

    if (format == kDecimalPlain) {
      const int64_t start = !isZero && topNonZero > 0 ? topNonZero : 0;
      for (int64_t p = start; p >= 0 && !out.full(); --p) out.put(char('0' + u.digitAt(int32_t(p))));
      const int64_t low = digits >= 0 ? -int64_t(digits) : (isZero ? 0 : lowNonZero);
      if (low < 0) {
        out.put(radix);
        for (int64_t p = -1; p >= low && !out.full(); --p) out.put(char('0' + u.digitAt(int32_t(p))));
      }
    } else {
      const int64_t top = isZero ? 0 : topNonZero;
      // Rounding may carry into a new top digit (999.6 -> 1000); the exponent
      // must then still be a multiple of three.
      if (top != E && format != kDecimalScientific) g = engineeringExtraDigits(top);
      const int64_t lastInt = top - g;
      for (int64_t p = top; p >= lastInt && !out.full(); --p) out.put(char('0' + u.digitAt(int32_t(p))));
      const int64_t low =
          digits >= 0 ? lastInt - digits : (isZero || lowNonZero >= lastInt ? lastInt : lowNonZero);
      if (low < lastInt) {
        out.put(radix);
        for (int64_t p = lastInt - 1; p >= low && !out.full(); --p)
          out.put(char('0' + u.digitAt(int32_t(p))));
      }
      const int64_t e = lastInt;
      const char* prefix = nullptr;
      if (format == kDecimalSI) {
        FXP_CHECK((e % 3) == 0, "(e % 3) == 0", "Exponent should be a multiple of 3 for SI notation");
        const fxpdetail::SIPrefix* table =
            e <= 0 ? fxpdetail::kSmallPrefixes : fxpdetail::kLargePrefixes;
        for (; table->text[0] != '\0'; ++table)
          if (table->power == e) prefix = table->text;
      }
      if (prefix != nullptr) {
        for (const char* c = prefix; *c; ++c) out.put(*c);
      } else {
        printInto(out, "E%c%u", e < 0 ? '-' : '+', unsigned(e < 0 ? -e : e));
      }
    }
  } catch (...) {
    // An allocation failed: the text written so far stays.
  }
  out.finish();
}

std::string FXP::toDecimalString(int digits, DecimalFormat format, char radix) const {
  char buf[64];
  toDecimalString(int(sizeof buf), buf, digits, format, radix);
  return std::string(buf);
}

void FXP::debugDump() {
  const int len = toBinaryString(0, nullptr, '.', true);
  std::vector<char> text(size_t(len > 0 ? len : 1), '\0');
  toDecimalString(len, text.data(), -1, kDecimalPlain, '.');
  std::printf("%s ", text.data());
  toBinaryString(len, text.data(), '.', true);
  const FXPMeta meta(m_wl, m_iwl, m_signed);
  std::printf("%s <%c,%d,%d> [%.12f,%.12f):%.12f\n", text.data(), m_signed ? 's' : 'u', m_wl,
              m_iwl, meta.rangeMinF64(1), meta.rangeMaxF64(0), meta.deltaF64());
}

}  // namespace typhold
