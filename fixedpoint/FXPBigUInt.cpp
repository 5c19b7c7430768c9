// The two number types behind the fixed-point text forms: an unbounded
// unsigned integer for literals and for fractions or integers wider than a
// word, and the decimal digit string that the decimal reader parses into and
// the decimal writer rounds and prints from.
#include "FXPInternal.h"

#include <algorithm>

namespace typhold {

// ---------------------------------------------------------------------------
// FXPBigUInt

FXPBigUInt::FXPBigUInt(uint64_t value, int shift) {
  // The low limb is always pushed, so a zero value still gets one zero limb; a second limb is
  // added only when the high 32 bits are set.
  m_limbs.push_back(uint32_t(value));
  if ((value >> 32) != 0) m_limbs.push_back(uint32_t(value >> 32));
  shiftLeft(shift);
}

// An empty vector counts as zero, since the loop finds no nonzero limb.
bool FXPBigUInt::isZero() const {
  for (uint32_t l : m_limbs)
    if (l != 0) return false;
  return true;
}

void FXPBigUInt::shiftLeft(int64_t n) {
  if (n <= 0 || m_limbs.empty()) return;
  // Splits the count into whole limbs and a bit remainder; for example n = 40 gives 1 whole limb
  // and 8 bits.
  const size_t whole = size_t(n / kBitsPerDigit);
  const int b = int(n % kBitsPerDigit);
  if (b != 0) {
    uint32_t carry = 0;
    for (uint32_t& l : m_limbs) {
      // Because b is between 1 and 31 here, the shift by 32 - b stays defined; these top bits
      // carry into the next limb.
      const uint32_t next = l >> (kBitsPerDigit - b);
      l = (l << b) | carry;
      carry = next;
    }
    if (carry != 0) m_limbs.push_back(carry);
  }
  // Whole-limb shifts insert zero limbs at the least significant end, after the bit shift.
  if (whole != 0) m_limbs.insert(m_limbs.begin(), whole, 0u);
}

void FXPBigUInt::shiftRight(int64_t n, bool arithmetic) {
  if (n <= 0 || m_limbs.empty()) return;
  // An arithmetic shift treats the top bit of the top limb as the sign and refills from above with
  // all ones when it is set.
  const uint32_t fill = (arithmetic && (m_limbs.back() >> 31) != 0) ? ~0u : 0u;
  const size_t whole = size_t(n / kBitsPerDigit);
  const int b = int(n % kBitsPerDigit);
  // Shifting past every limb leaves one limb of pure fill: 0, or ~0 for a negative arithmetic
  // shift.
  if (whole >= m_limbs.size()) {
    m_limbs.assign(1, fill);
    return;
  }
  m_limbs.erase(m_limbs.begin(), m_limbs.begin() + whole);
  if (b != 0) {
    for (size_t i = 0; i < m_limbs.size(); ++i) {
      // The top limb takes its incoming high bits from the fill rather than from a nonexistent
      // neighbour.
      const uint32_t above = i + 1 < m_limbs.size() ? m_limbs[i + 1] : fill;
      m_limbs[i] = (m_limbs[i] >> b) | (above << (kBitsPerDigit - b));
    }
  }
}

void FXPBigUInt::addSmall(uint32_t v) {
  uint64_t carry = v;
  for (size_t i = 0; i < m_limbs.size() && carry != 0; ++i) {
    const uint64_t s = uint64_t(m_limbs[i]) + carry;
    m_limbs[i] = uint32_t(s);
    carry = s >> 32;
  }
  if (carry != 0) m_limbs.push_back(uint32_t(carry));
}

// Computes this * a + b in one pass. For example, calling it with a = 10 and b as the next digit
// appends a decimal digit.
void FXPBigUInt::mulAdd(uint32_t a, uint32_t b) {
  uint64_t carry = b;
  for (uint32_t& l : m_limbs) {
    const uint64_t p = uint64_t(l) * a + carry;
    l = uint32_t(p);
    carry = p >> 32;
  }
  if (carry != 0) m_limbs.push_back(uint32_t(carry));
}

// Divides in place from the top limb down and returns the remainder, so repeated d = 10 peels off
// decimal digits, lowest first.
uint32_t FXPBigUInt::divSmall(uint32_t d, bool dropTopZeros) {
  uint64_t rem = 0;
  for (size_t i = m_limbs.size(); i-- > 0;) {
    const uint64_t cur = (rem << 32) | m_limbs[i];
    m_limbs[i] = uint32_t(cur / d);
    rem = cur % d;
  }
  if (dropTopZeros)
    while (m_limbs.size() > 1 && m_limbs.back() == 0) m_limbs.pop_back();
  return uint32_t(rem);
}

// Bits at or above the top limb, and negative positions, read as 0; there is no sign extension.
int FXPBigUInt::testBit(int64_t n) const {
  if (n < 0) return 0;
  const size_t limb = size_t(n / kBitsPerDigit);
  if (limb >= m_limbs.size()) return 0;
  return int((m_limbs[limb] >> (n % kBitsPerDigit)) & 1);
}

// Packs bits hi..lo inclusive with hi as the most significant bit; hi = 5 and lo = 2 gives a 4-bit
// value.
uint32_t FXPBigUInt::extractBits(int64_t hi, int64_t lo) const {
  const int64_t len = hi - lo + 1;
  FXP_CHECK(!(len < 1 || kBitsPerDigit < len), "!(len < 1 || kBitsPerDigit < len)",
            "Extracting invalid set of bits");
  if (len < 1 || len > kBitsPerDigit) return 0;
  uint32_t v = 0;
  for (int64_t i = hi; i >= lo; --i) v = (v << 1) | uint32_t(testBit(i));
  return v;
}

uint64_t FXPBigUInt::low64() const {
  uint64_t v = m_limbs.empty() ? 0 : m_limbs[0];
  if (m_limbs.size() > 1) v |= uint64_t(m_limbs[1]) << 32;
  return v;
}

// Keeps only bits 0..n-1. For example, n = 40 keeps 2 limbs and masks the upper one to its low 8
// bits.
void FXPBigUInt::keepBitsBelow(int64_t n) {
  if (n <= 0) {
    m_limbs.assign(1, 0u);
    return;
  }
  const size_t whole = size_t(n / kBitsPerDigit);
  const int b = int(n % kBitsPerDigit);
  if (whole >= m_limbs.size()) return;
  m_limbs.resize(whole + (b != 0 ? 1 : 0));
  if (b != 0) m_limbs.back() &= (1u << b) - 1;
  if (m_limbs.empty()) m_limbs.assign(1, 0u);
}

// Pads with zero limbs to hold n bits and never shrinks; n = 33 needs 2 limbs.
void FXPBigUInt::growToBits(int64_t n) {
  const size_t need = size_t((n + kBitsPerDigit - 1) / kBitsPerDigit);
  if (m_limbs.size() < need) m_limbs.resize(need, 0u);
}

int64_t FXPBigUInt::bitLength() const {
  for (size_t i = m_limbs.size(); i-- > 0;)
    if (m_limbs[i] != 0) return int64_t(i) * kBitsPerDigit + (64 - nlz(m_limbs[i]));
  return 0;
}

int64_t FXPBigUInt::trailingZeros() const {
  int64_t n = 0;
  for (uint32_t l : m_limbs) {
    if (l != 0) return n + ntz(l);
    n += kBitsPerDigit;
  }
  return n;
}

// Forms the two's complement within the current limb count; a carry out of the top limb is
// dropped, so the width never grows.
void FXPBigUInt::negate() {
  uint64_t carry = 1;
  for (uint32_t& l : m_limbs) {
    const uint64_t v = uint64_t(uint32_t(~l)) + carry;
    l = uint32_t(v);
    carry = v >> 32;
  }
}

// ---------------------------------------------------------------------------
// UnpackedDecimal

void UnpackedDecimal::reverse() { std::reverse(digits.begin(), digits.end()); }

// Digits are stored least significant first and digits[i] weighs 10^(exponent + i), so high zeros
// are popped from the back.
void UnpackedDecimal::trim(bool bottomToo) {
  while (digits.size() > 1 && digits.back() == 0) digits.pop_back();
  if (digits.empty() || (digits.size() == 1 && digits[0] == 0)) {
    digits.assign(1, 0);
    exponent = 0;
    return;
  }
  if (bottomToo) {
    size_t zeros = 0;
    while (zeros < digits.size() && digits[zeros] == 0) ++zeros;
    digits.erase(digits.begin(), digits.begin() + zeros);
    // Removing low zeros raises the exponent by the same count, which keeps the value unchanged.
    exponent += int32_t(zeros);
  }
}

// Returns the index of the tenths digit (position -1), clamped to the stored digits; exponent -3
// gives index 2.
size_t UnpackedDecimal::tenthsIndex() const {
  const int64_t idx = int64_t(-1) - exponent;
  if (idx >= int64_t(digits.size())) return digits.empty() ? 0 : digits.size() - 1;
  return size_t(idx < 0 ? 0 : idx);
}

void UnpackedDecimal::doubleDigits() {
  int carry = 0;
  for (uint8_t& d : digits) {
    const int v = d * 2 + carry;
    d = uint8_t(v % 10);
    carry = v / 10;
  }
  const bool noCarryOut = carry == 0;
  // A carry out of the top digit is lost, so callers need a top digit below 5.
  FXP_CHECK(noCarryOut, "!noCarryOut", "Unexpected carry out");
}

int UnpackedDecimal::digitAt(int32_t pos) const {
  const int64_t idx = int64_t(pos) - exponent;
  if (idx < 0 || idx >= int64_t(digits.size())) return 0;
  return digits[size_t(idx)];
}

// Adds value at decimal position pos and ripples the carry upward, appending digits when it passes
// the top.
void UnpackedDecimal::addAt(int32_t pos, int value) {
  const bool outside = pos < exponent || (exponent + int(digits.size())) <= pos;
  FXP_CHECK(!outside, "!(pos < exponent || (exponent + int(digits.size())) <= pos)",
            "Position out of range");
  if (outside) return;
  int carry = value;
  for (size_t i = size_t(pos - exponent); i < digits.size() && carry != 0; ++i) {
    const int v = digits[i] + carry;
    digits[i] = uint8_t(v % 10);
    carry = v / 10;
  }
  while (carry != 0) {
    digits.push_back(uint8_t(carry % 10));
    carry /= 10;
  }
}

// Truncates without rounding; if pos lies above every digit, the value becomes empty, i.e. zero.
void UnpackedDecimal::dropBelow(int32_t pos) {
  if (pos <= exponent) return;
  if (int64_t(pos) >= int64_t(exponent) + int64_t(digits.size())) {
    digits.clear();
    exponent = 0;
    return;
  }
  digits.erase(digits.begin(), digits.begin() + (pos - exponent));
  exponent = pos;
}

void UnpackedDecimal::roundAt(int32_t pos) {
  if (exponent >= pos) return;
  const int64_t topDigit = int64_t(exponent) + int64_t(digits.size()) - 1;
  // When every digit lies below pos - 1, the value is under half a unit at pos and rounds to zero.
  if (digits.empty() || topDigit < int64_t(pos) - 1) {
    digits.clear();
    exponent = 0;
    return;
  }
  // A zero digit at pos gives addAt a place to land the carry.
  if (topDigit == int64_t(pos) - 1) digits.push_back(0);
  // Rounds half to even. For 2.35 at pos -1, the tie adds 1 because 3 is odd, giving 2.4; 2.36
  // adds 5 at -2, making 2.41, and truncates to 2.4.
  bool tie = digitAt(pos - 1) == 5;
  for (int32_t p = exponent; tie && p < pos - 1; ++p)
    if (digitAt(p) != 0) tie = false;
  if (tie)
    addAt(pos, digitAt(pos) % 2);
  else
    addAt(pos - 1, 5);
  dropBelow(pos);
}

}  // namespace typhold
