// Keyed hashing for the tables whose keys come from outside the process.
//
// A table that picks its slots from a hash its input can steer can be made
// to put every key in one chain: each insertion and look-up then walks all
// the keys before it. The hashes here are SipHash-1-3 under a key drawn once
// per process from the system's random source, so that nobody who does not
// know the key can choose keys that meet more often than chance would have
// them meet. The values differ from one process to the next: nothing that is
// written, printed or compared across processes may depend on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The process's key, drawn at its first use and never changed.
struct ZVHashKey {
  uint64_t k0;
  uint64_t k1;
};
const ZVHashKey& ZVProcessHashKey();

// One keyed hash over a sequence of 64-bit words. Equal sequences give equal
// hashes within a process; the words of a key should be added in a fixed
// order and so that no two different keys make the same sequence (a text
// carries its length, see AddBytes).
class ZVKeyedHasher {
 public:
  ZVKeyedHasher() {
    const ZVHashKey& key = ZVProcessHashKey();
    m_v0 = key.k0 ^ 0x736f6d6570736575ull;
    m_v1 = key.k1 ^ 0x646f72616e646f6dull;
    m_v2 = key.k0 ^ 0x6c7967656e657261ull;
    m_v3 = key.k1 ^ 0x7465646279746573ull;
  }

  void AddWord(uint64_t word) {
    m_v3 ^= word;
    Round();
    m_v0 ^= word;
    ++m_words;
  }
  // Two 32-bit values as one word.
  void AddPair(uint32_t high, uint32_t low) { AddWord(uint64_t{high} << 32 | low); }
  // The length, then the bytes in whole words, the last one padded with
  // zeros: texts added one after another cannot run into each other.
  void AddBytes(const void* bytes, size_t length) {
    AddWord(length);
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (; length >= 8; p += 8, length -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      AddWord(word);
    }
    if (length) {
      uint64_t word = 0;
      std::memcpy(&word, p, length);
      AddWord(word);
    }
  }

  uint64_t Finish() const {
    ZVKeyedHasher h = *this;
    const uint64_t last = h.m_words << 56;
    h.m_v3 ^= last;
    h.Round();
    h.m_v0 ^= last;
    h.m_v2 ^= 0xff;
    h.Round();
    h.Round();
    h.Round();
    return h.m_v0 ^ h.m_v1 ^ h.m_v2 ^ h.m_v3;
  }
  uint32_t Finish32() const {
    const uint64_t h = Finish();
    return static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32);
  }

 private:
  static uint64_t Rotl(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }
  void Round() {
    m_v0 += m_v1;
    m_v1 = Rotl(m_v1, 13);
    m_v1 ^= m_v0;
    m_v0 = Rotl(m_v0, 32);
    m_v2 += m_v3;
    m_v3 = Rotl(m_v3, 16);
    m_v3 ^= m_v2;
    m_v0 += m_v3;
    m_v3 = Rotl(m_v3, 21);
    m_v3 ^= m_v0;
    m_v2 += m_v1;
    m_v1 = Rotl(m_v1, 17);
    m_v1 ^= m_v2;
    m_v2 = Rotl(m_v2, 32);
  }

  uint64_t m_v0, m_v1, m_v2, m_v3;
  uint64_t m_words = 0;
};

// The keyed hash of a run of bytes (its length included).
inline uint32_t ZVKeyedHash32(const void* bytes, size_t length) {
  ZVKeyedHasher h;
  h.AddBytes(bytes, length);
  return h.Finish32();
}
