// Counted objects: the cached hashes and the shared null type pointer.
#include "typhold/TDRefCounted.h"

#include <new>

int32_t TDRefCountedHashedObj::GetHashValue() const {
  if (HashIsValid()) return CachedHashValue();
  return StoreHashValue(ComputeHashValue());
}

std::atomic<uint32_t> gTDTableHashGeneration{0};

void TDStartTableHashGeneration() {
  // The generation sits above the four state bits of a hash state word.
  gTDTableHashGeneration.fetch_add(0x10, std::memory_order_relaxed);
}

uint32_t TDRefCountedHashedObj::GetTableHash() const {
  if (TableHashIsValid()) return CachedTableHash();
  const uint32_t generation = TDTableHashGeneration();
  return StoreTableHash(ComputeTableHash(GetHashValue()), generation);
}

uint32_t TDRefCountedHashedObj::ComputeTableHash(int32_t hash) const {
  ZVKeyedHasher hasher;
  hasher.AddWord(static_cast<uint32_t>(hash));
  AddTableHashContent(hasher);
  return hasher.Finish32();
}

const TDImpPtr& GNullImpPtr() {
  // Never written after construction; every empty handle copies it.
  static const TDImpPtr nullPtr;
  return nullPtr;
}
