// The process's key of the keyed hashes (KeyedHash.h).
#include "zorvik/KeyedHash.h"

#include "zorvik/Platform.h"

namespace {

// A mix of 64 bits whose every input bit reaches every output bit.
uint64_t Scramble(uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  v *= 0xc4ceb9fe1a85ec53ull;
  v ^= v >> 33;
  return v;
}

ZVHashKey DrawKey() {
  ZVHashKey key{};
  if (qxplatform::RtlGenRandom(&key, sizeof key)) return key;
  // Without the random source the key still differs from process to
  // process and from run to run: where this process and its stack lie, and
  // when it asked.
  int local = 0;
  const auto here = reinterpret_cast<uintptr_t>(&local);
  const auto code = reinterpret_cast<uintptr_t>(&DrawKey);
  key.k0 = Scramble(key.k0 ^ here ^ (uint64_t{qxplatform::GetTickCount()} << 32));
  key.k1 = Scramble(key.k1 ^ code ^ key.k0);
  return key;
}

}  // namespace

const ZVHashKey& ZVProcessHashKey() {
  // Drawn once, even when threads meet at the first use.
  static const ZVHashKey key = DrawKey();
  return key;
}
