// The keyed hashes of the tables whose keys come from outside.
#include <gtest/gtest.h>

#include <string>

#include "zorvik/KeyedHash.h"

namespace {

uint64_t HashOfTexts(std::initializer_list<std::string> texts) {
  ZVKeyedHasher h;
  for (const std::string& t : texts) h.AddBytes(t.data(), t.size());
  return h.Finish();
}

// Texts carry their lengths: a sequence of texts hashes apart from the same
// bytes cut elsewhere, and zero bytes at the end of a text still count.
TEST(KeyedHash, TextsAddedInARowDoNotRunIntoEachOther) {
  EXPECT_EQ(HashOfTexts({"ab", "c"}), HashOfTexts({"ab", "c"}));
  struct Case {
    std::initializer_list<std::string> a, b;
  } cases[] = {
      {{"ab", "c"}, {"a", "bc"}},
      {{"abcdefgh"}, {"abcdefgh", ""}},
      {{std::string("a\0", 2)}, {"a"}},
      {{"abcdefghi"}, {"abcdefgh", "i"}},
  };
  for (const Case& c : cases) EXPECT_NE(HashOfTexts(c.a), HashOfTexts(c.b));
}

// Keys that differ in one word of thousands, or in one bit of one word,
// spread over the low bits a table takes its slots from.
TEST(KeyedHash, NearbyWordsSpreadOverTheLowBits) {
  constexpr uint32_t kSlots = 1024;
  bool hit[kSlots] = {};
  uint32_t distinct = 0;
  for (uint32_t i = 0; i < kSlots / 2; ++i) {
    ZVKeyedHasher h;
    h.AddWord(uint64_t{1} << (i % 64) | (uint64_t{i / 64} << 32));
    const uint32_t slot = h.Finish32() & (kSlots - 1);
    if (!hit[slot]) ++distinct;
    hit[slot] = true;
  }
  // Random slots fill about 393 of 1024 with 512 keys; a hash that ignored
  // most bits would fill far fewer.
  EXPECT_GT(distinct, 300u);
}

}  // namespace
