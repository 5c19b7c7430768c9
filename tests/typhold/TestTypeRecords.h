// Helpers of the tests that store types as one-type blocks of type records:
// the block as bytes and a type read from bytes, the flatten-and-read-back
// round trip, and the flattened-type cache switched on for a fixture's
// lifetime.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "typhold/FlattenedTypeCache.h"
#include "typhold/PersistTDData.h"
#include "typhold/TD.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "zorvik/MemoryManager.h"

namespace qxtest {

// The one-type block of the type, as bytes; writing is expected to succeed.
inline std::vector<uint8_t> FlattenedOneType(PersistTDData* context, const TDR& type) {
  UHandle h = nullptr;
  EXPECT_EQ(FlattenOneType(context, type, &h, nullptr), kNoError);
  if (!h) return {};
  std::vector<uint8_t> bytes(*h, *h + DSGetHandleSize(h));
  DSDisposeHandle(h);
  return bytes;
}

// Reads a one-type block from bytes: the status, and the type in *out.
inline ZvErr UnFlattenOneTypeFrom(PersistTDData* context, const std::vector<uint8_t>& bytes, TDR* out) {
  UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
  if (!h) return kOutOfMemory;
  std::copy(bytes.begin(), bytes.end(), *h);
  const ZvErr err = UnFlattenOneType(context, h, out, nullptr);
  DSDisposeHandle(h);
  return err;
}

// The same, expected to succeed: the type read.
inline TDR ReadOneTypeFrom(PersistTDData* context, const std::vector<uint8_t>& bytes) {
  TDR type;
  EXPECT_EQ(UnFlattenOneTypeFrom(context, bytes, &type), kNoError);
  return type;
}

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
