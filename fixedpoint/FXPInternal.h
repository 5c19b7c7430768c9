// Helpers shared by the fixed-point source files: the assertion hook, bit
// counting, shifts that stay defined for any count, and the unbounded unsigned
// integer that the text readers and the decimal writer compute with.
#pragma once

#include "typhold/FXP.h"

#include <cstdint>
#include <vector>

namespace typhold {
namespace fxpdetail {

extern FXPAssertFunction gAssertFunction;

// Every check of the subsystem names this one source unit.
inline constexpr const char* kSourceFile = "FXP.cpp";

}  // namespace fxpdetail

// Runs a check only while a callback is installed; reports a failure and lets
// the caller continue.
#define FXP_CHECK(ok, conditionText, messageText)                                                \
  do {                                                                                           \
    if (::typhold::fxpdetail::gAssertFunction != nullptr && !(ok))                              \
      ::typhold::fxpdetail::gAssertFunction(::typhold::fxpdetail::kSourceFile, __LINE__,         \
                                            conditionText, messageText);                         \
  } while (0)

// Number of leading / trailing zero bits; 64 for 0.
inline int nlz(uint64_t v) { return v == 0 ? 64 : __builtin_clzll(v); }
inline int ntz(uint64_t v) { return v == 0 ? 64 : __builtin_ctzll(v); }

namespace fxpdetail {

inline uint64_t shl(uint64_t v, int64_t n) { return n >= 64 ? 0 : (n <= 0 ? v : v << n); }
inline uint64_t lsr(uint64_t v, int64_t n) { return n >= 64 ? 0 : (n <= 0 ? v : v >> n); }
inline int64_t asr(int64_t v, int64_t n) { return n >= 64 ? (v < 0 ? -1 : 0) : (n <= 0 ? v : v >> n); }
// The n lowest bits set.
inline uint64_t lowMask(int64_t n) { return n <= 0 ? 0 : (n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1); }

// SI prefixes, each table ended by power 0 and the empty text.
struct SIPrefix {
  int power;
  const char* text;
};
inline constexpr SIPrefix kSmallPrefixes[] = {{-3, "m"},   {-6, "u"},   {-9, "n"},
                                              {-12, "p"},  {-15, "f"},  {-18, "a"},
                                              {-21, "z"},  {-24, "y"},  {0, ""}};
inline constexpr SIPrefix kLargePrefixes[] = {{3, "k"},  {6, "M"},  {9, "G"},  {12, "T"}, {15, "P"},
                                              {18, "E"}, {21, "Z"}, {24, "Y"}, {0, ""}};
inline constexpr SIPrefix kNearUnityPrefixes[] = {{-2, "c"}, {-1, "d"}, {1, "da"}, {2, "h"}, {0, ""}};

}  // namespace fxpdetail

// Unbounded unsigned integer in 32-bit limbs, least significant first. An
// empty vector and a vector of zero limbs both mean zero.
class FXPBigUInt {
 public:
  static constexpr int kBitsPerDigit = 32;

  FXPBigUInt() = default;
  FXPBigUInt(uint64_t value, int shift);

  std::vector<uint32_t>& limbs() { return m_limbs; }
  const std::vector<uint32_t>& limbs() const { return m_limbs; }
  bool isZero() const;
  void shiftLeft(int64_t n);
  void shiftRight(int64_t n, bool arithmetic);
  void addSmall(uint32_t v);
  void mulAdd(uint32_t a, uint32_t b);
  uint32_t divSmall(uint32_t d, bool dropTopZeros);
  int testBit(int64_t n) const;
  uint32_t extractBits(int64_t hi, int64_t lo) const;
  uint64_t low64() const;
  void keepBitsBelow(int64_t n);
  void growToBits(int64_t n);
  int64_t bitLength() const;
  int64_t trailingZeros() const;
  void negate();

 private:
  std::vector<uint32_t> m_limbs;
};

}  // namespace typhold
