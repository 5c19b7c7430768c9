// Helpers of the tests that store types as one-type blocks of type records:
// the block as bytes and a type read from bytes, the flatten-and-read-back
// round trip, a type's records as a writer writes them and read back one by
// one, and the flattened-type cache switched on for a fixture's lifetime.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "typhold/FlattenedTypeCache.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TD.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "zorvik/DataBuffers.h"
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

// A big-endian variable-size count at `at`: its value and width, or a width
// of 0 when the bytes end first.
struct VariableSizeCount {
  uint32_t value;
  uint32_t width;
};
inline VariableSizeCount VariableSizeCountAt(const std::vector<uint8_t>& bytes, size_t at) {
  if (at + 2 > bytes.size()) return {0, 0};
  const uint32_t first = (static_cast<uint32_t>(bytes[at]) << 8) | bytes[at + 1];
  if (!(first & 0x8000)) return {first, 2};
  if (at + 4 > bytes.size()) return {0, 0};
  return {((first & 0x7FFF) << 16) | (static_cast<uint32_t>(bytes[at + 2]) << 8) | bytes[at + 3], 4};
}

// The records a writer on the context writes for the type (big-endian):
// those of the types it names first, its own last. Writing is expected to
// succeed.
inline std::vector<uint8_t> RecordsWritten(PersistTDData* context, const TDR& type) {
  HandleOutputBuf out(16);
  {
    TDDataWriter writer(context, &out, BigEndianizer());
    EXPECT_EQ(type.GetImp()->FlattenTDForSaving(&writer, nullptr), kNoError);
  }
  const uint32_t size = out.GetPosition();
  UHandle h = out.GetHandle(1);
  std::vector<uint8_t> bytes;
  if (h) bytes.assign(*h, *h + size);
  DSDisposeHandle(h);
  return bytes;
}

// Reads such records one by one with a reader on the context and answers
// what is wrong, or nothing: each must end where the size it announces says,
// the last one where the bytes end, and the last must read back as `type`.
inline std::string ReadRecordsBySize(PersistTDData* context, const std::vector<uint8_t>& bytes, const TDR& type) {
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  TDDataReader reader(context, &in, BigEndianizer(), 0);
  TDR last;
  while (in.GetPosition() < bytes.size()) {
    const uint32_t at = in.GetPosition();
    const VariableSizeCount size = VariableSizeCountAt(bytes, at);
    last = reader.ConstructEltTD();
    if (last.IsNull() || reader.GetError() != kNoError) return "no record read at offset " + std::to_string(at);
    if (in.GetPosition() != at + size.value) {
      return "the record at offset " + std::to_string(at) + " announces " + std::to_string(size.value) +
             " bytes and takes " + std::to_string(in.GetPosition() - at);
    }
  }
  if (last.GetImp() != type.GetImp()) return "the last record read is not the type written";
  return "";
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
