// Names that the weak string hash (GetNarrowStrHashValue, a rotate-add over
// the bytes) does not tell apart, or hardly: what the interning tables and
// their benchmarks are fed to show that the weak hash does not decide their
// cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "typhold/TDUtility.h"

namespace qxtest {

inline constexpr int kCollidingNameLength = 255;

inline uint32_t WeakNameHash(const std::string& text) { return static_cast<uint32_t>(GetNarrowStrHashValue(text)); }

// Names of 255 bytes of 'a' with one 'b' among each class of positions whose
// bytes the string hash rotates by the same amount in all: such bytes trade
// places without changing the hash (a carry aside). The k-th name takes the
// digits of k as the positions in the classes; only names of the hash most
// of them share are kept.
inline std::vector<std::string> OneHashNames(size_t count) {
  constexpr int kLength = kCollidingNameLength;
  std::vector<int> classes[32];
  for (int i = 0; i < kLength; ++i) {
    int rotation = 0;
    for (int k = i; k < kLength; ++k) rotation += k + 1;
    classes[rotation % 32].push_back(i);
  }
  auto name = [&](size_t k) {
    std::string text(kLength, 'a');
    for (const std::vector<int>& positions : classes) {
      text[static_cast<size_t>(positions[k % positions.size()])] = 'b';
      k /= positions.size();
    }
    return text;
  };
  std::map<uint32_t, int> seen;
  for (size_t k = 0; k < 64; ++k) ++seen[WeakNameHash(name(k))];
  uint32_t common = 0;
  int most = 0;
  for (const auto& [hash, n] : seen) {
    if (n > most) {
      most = n;
      common = hash;
    }
  }
  std::vector<std::string> names;
  for (size_t k = 0; names.size() < count; ++k) {
    std::string text = name(k);
    if (WeakNameHash(text) == common) names.push_back(std::move(text));
  }
  return names;
}

// "Numeric 1", "Numeric 2" ...: their weak hashes differ, but in few low bits.
inline std::vector<std::string> NumberedNames(size_t count) {
  std::vector<std::string> names;
  for (size_t k = 1; k <= count; ++k) names.push_back("Numeric " + std::to_string(k));
  return names;
}

}  // namespace qxtest
