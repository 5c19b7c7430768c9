// Helpers of the fixed-point tests: exact values as Boost rationals, format
// checks, and the capture of assertion-callback reports.
#pragma once

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "typhold/FXP.h"

namespace fxptest {

using BigInt = boost::multiprecision::cpp_int;
using Rational = boost::multiprecision::cpp_rational;
using typhold::FXP;

// The word of x as the exact integer it stands for.
inline BigInt wordOf(const FXP& x) {
  // A signed word is held sign-extended across all 64 bits, so reading it as int64_t gives its
  // negative integer directly: a 4-bit -5 held as uint64_t(-5) becomes -5, not 11.
  if (x.isSigned()) return BigInt(int64_t(x.bits()));
  return BigInt(x.bits());
}

// Exact 2^n for any n; BigInt shifts have no width limit, so n = 100 works, and a negative n gives
// the reciprocal, e.g. n = -3 yields 1/8.
inline Rational pow2(int64_t n) {
  BigInt one = 1;
  if (n >= 0) return Rational(BigInt(one << unsigned(n)));
  return Rational(BigInt(1), BigInt(one << unsigned(-n)));
}

// The exact value of x.
inline Rational valueOf(const FXP& x) { return Rational(wordOf(x)) * pow2(int64_t(x.iwl()) - x.wl()); }

inline std::string describe(const FXP& x) {
  char hex[40];
  // The raw 64-bit word in hex, so a signed word shows its sign-extended top bits.
  snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(x.bits()));
  return "(wl " + std::to_string(x.wl()) + ", iwl " + std::to_string(x.iwl()) + ", " +
         (x.isSigned() ? "signed" : "unsigned") + ", bits 0x" + hex + ")";
}

// Checks all four fields.
inline ::testing::AssertionResult hasFormat(const FXP& x, int wl, int iwl, bool isSigned,
                                            uint64_t bits) {
  // The word is compared in full, so an expected signed value must be given sign-extended, as the
  // tests do with uint64_t(-5) or kAll.
  if (x.wl() == wl && x.iwl() == iwl && x.isSigned() == isSigned && x.bits() == bits)
    return ::testing::AssertionSuccess();
  // Built only so that the failure message prints the expected format the same way as the value
  // received.
  FXP expected(bits, wl, iwl, isSigned);
  return ::testing::AssertionFailure() << "got " << describe(x) << ", expected "
                                       << describe(expected);
}

inline ::testing::AssertionResult hasFormat(const FXP& x, int wl, int iwl, bool isSigned,
                                            int64_t bits) {
  return hasFormat(x, wl, iwl, isSigned, uint64_t(bits));
}
// An int overload is needed because a plain literal such as 3 converts equally well to uint64_t
// and int64_t, which would make the call ambiguous; going through int64_t sign-extends negative
// literals.
inline ::testing::AssertionResult hasFormat(const FXP& x, int wl, int iwl, bool isSigned,
                                            int bits) {
  return hasFormat(x, wl, iwl, isSigned, uint64_t(int64_t(bits)));
}

struct Assertion {
  std::string file;
  uint32_t line;
  std::string condition;
  std::string message;
};

// Installs a recording assertion callback for the fixture's lifetime.
class AssertionCapture {
 public:
  // The list is shared by every capture, so clearing it here makes each capture start empty before
  // the callback is installed.
  AssertionCapture() {
    records().clear();
    FXP::registerAssertFunction(&record);
  }
  // Hands nullptr to FXP when the capture ends, so later tests run without the recording callback.
  ~AssertionCapture() { FXP::registerAssertFunction(nullptr); }
  // Copies are forbidden because each copy's destructor would hand nullptr to FXP again.
  AssertionCapture(const AssertionCapture&) = delete;
  AssertionCapture& operator=(const AssertionCapture&) = delete;

  const std::vector<Assertion>& all() const { return records(); }
  void clear() { records().clear(); }
  bool has(const std::string& condition, const std::string& message) const {
    for (const Assertion& a : records())
      if (a.condition == condition && a.message == message) return true;
    return false;
  }

 private:
  // One function-local list serves every capture; record is a plain static function, so it can
  // reach the list only through here.
  static std::vector<Assertion>& records() {
    static std::vector<Assertion> r;
    return r;
  }
  static void record(const char* file, uint32_t line, const char* condition, const char* message) {
    records().push_back({file, line, condition, message});
  }
};

// A random word that fits (wl, isSigned).
inline uint64_t randomWord(std::mt19937_64& rng, int wl, bool isSigned) {
  uint64_t w = rng();
  // Bias toward the interesting corners: zero, the limits, one bit.
  switch (rng() % 8) {
    case 0: w = 0; break;
    case 1: w = ~uint64_t(0); break;
    case 2: w = uint64_t(1) << (rng() % 64); break;
    case 3: w = ~uint64_t(0) >> 1; break;
    default: break;
  }
  // For wl < 64 the word is cut to wl bits, then sign-extended if signed and its top bit is set:
  // with wl 4, 0xC becomes ~uint64_t(0) << 4 | 0xC, i.e. -4. A 64-bit word is left as drawn.
  if (wl < 64) {
    w &= (uint64_t(1) << wl) - 1;
    if (isSigned && (w >> (wl - 1)) != 0) w |= ~uint64_t(0) << wl;
  }
  return w;
}

}  // namespace fxptest
