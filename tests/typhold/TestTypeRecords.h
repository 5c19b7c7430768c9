// Helpers of the tests that store types as one-type blocks of type records:
// the flatten-and-read-back round trip, and the flattened-type cache switched
// on for a fixture's lifetime.
#pragma once

#include <gtest/gtest.h>

#include "typhold/FlattenedTypeCache.h"
#include "typhold/PersistTDData.h"
#include "typhold/TD.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "zorvik/MemoryManager.h"

namespace qxtest {

// The type read back from its own one-type block; each step is expected to
// succeed.
inline TDR RoundTripOneType(PersistTDData* context, const TDR& type) {
  UHandle h = nullptr;
  EXPECT_EQ(FlattenOneType(context, type, &h, nullptr), kNoError);
  TDR back;
  EXPECT_EQ(UnFlattenOneType(context, h, &back, nullptr), kNoError);
  DSDisposeHandle(h);
  return back;
}

// A fixture's SetUp / TearDown halves: the cache made and switched on, then
// switched off, the dictionaries emptied and the cache destroyed.
inline void StartFlatTypeCache() {
  InitFlatTypeCache();
  TDEnableFlatTypeCache(true);
}
inline void StopFlatTypeCache() {
  TDEnableFlatTypeCache(false);
  EmptyingTypeDictionaries();
  DestroyFlatTypeCache();
}

}  // namespace qxtest
