// Sibling names for the path tree, whose nodes keep their children sorted by
// the string hash of their names (StringUtils::Hash, a shift-and-fold of four
// bits a byte): names that all have one hash, and names of the same length
// and letters whose hashes differ. What the path tests and benchmarks are fed
// to show that the weak hash does not decide what finding a child costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

// 32 letters: sixteen blocks, "aq" or "ba" as the bits of k say. The two
// blocks move the hash alike ('a' * 16 + 'q' == 'b' * 16 + 'a'), so every such
// name has one hash; 65,536 of them exist.
inline std::string OneHashPathName(uint32_t k) {
  std::string name;
  for (int bit = 0; bit < 16; ++bit) name += (k >> bit & 1) ? "ba" : "aq";
  return name;
}

// 32 letters drawn from k: their hashes differ, but for a few pairs in
// 64,000.
inline std::string SpreadPathName(uint32_t k) {
  std::string name;
  uint64_t x = uint64_t{k} * 2654435761u + 12345;
  for (int i = 0; i < 32; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    name += static_cast<char>('a' + (x >> 33) % 26);
  }
  return name;
}

inline std::vector<std::string> PathNames(size_t count, bool oneHash) {
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t k = 0; k < count; ++k)
    names.push_back(oneHash ? OneHashPathName(static_cast<uint32_t>(k)) : SpreadPathName(static_cast<uint32_t>(k)));
  return names;
}

}  // namespace qxtest
