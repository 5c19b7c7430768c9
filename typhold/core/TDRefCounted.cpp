// Counted objects: the cached hash and the shared null type pointer.
#include "typhold/TDRefCounted.h"

#include <new>

int32_t TDRefCountedHashedObj::GetHashValue() const {
  if (HashIsValid()) return CachedHashValue();
  return StoreHashValue(ComputeHashValue());
}

const TDImpPtr& GNullImpPtr() {
  // Never written after construction; every empty handle copies it.
  static const TDImpPtr nullPtr;
  return nullPtr;
}
