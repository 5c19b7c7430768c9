// Helpers of the tests of OMIds and refnum kinds: the bytes one OMId record
// writes (its member types' records left out) with the size it counted, an
// OMId record read back over a load table of given types, the bytes one
// type record writes (its members' records first), and a type record read
// back; and whether a variant library is installed, for the tests of user
// data that need real variants.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOMId.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/Endianizer.h"

namespace qxtest {

// What one OMId writes: the member type records ahead of it are left out,
// so that the bytes are the OMId record alone.
struct WrittenOMId {
  ZvErr err;
  std::string hex;
  int32_t size;
};

inline WrittenOMId WriteOMId(const TDOMId& omId, uint32_t version) {
  PersistTDData context(version, nullptr);
  HandleOutputBuf out(16);
  TDDataWriter writer(&context, &out, BigEndianizer());
  TDOMIdImp* imp = omId.GetImp();
  WrittenOMId w{imp->FlattenOMIdForSaving(&writer), "", -1};
  const uint32_t start = out.GetPosition();
  if (w.err == kNoError) w.err = imp->GetFlatSizeForSaving(&w.size, &writer);
  if (w.err == kNoError) w.err = imp->FlattenOMIdPartsForSaving(&writer);
  EXPECT_EQ(writer.GetError(), kNoError);
  std::vector<uint8_t> bytes = TakeBytes(out);
  w.hex = Hex(std::vector<uint8_t>(bytes.begin() + start, bytes.end()));
  return w;
}

// Reads an OMId record whose member indices name `members` (index 0 first).
inline TDOMIdImpPtr ReadOMId(const std::string& hex, uint32_t version, const std::vector<TDR>& members = {},
                             ZvErr* readerError = nullptr) {
  const std::vector<uint8_t> bytes = Bytes(hex);
  PersistTDData context(version, nullptr);
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  TDDataReader reader(&context, &in, BigEndianizer(), 0);
  for (const TDR& m : members) reader.AppendTDToLoadTable(m.GetImpPtr());
  TDOMIdImpPtr result = ConstructEltOMId(&reader);
  if (readerError) *readerError = reader.GetError();
  return result;
}

// The record one type writes (the records of its members, when it has any,
// come first).
inline std::string TypeRecord(const TDR& type, uint32_t version, ZvErr* err = nullptr) {
  PersistTDData context(version, nullptr);
  HandleOutputBuf out(16);
  TDDataWriter writer(&context, &out, BigEndianizer());
  const ZvErr e = type.GetImp()->FlattenTDForSaving(&writer, nullptr);
  if (err) *err = e;
  return Hex(TakeBytes(out));
}

// One type record read back, with the reader's status.
inline TDR ReadTypeRecord(const std::string& hex, uint32_t version, ZvErr* readerError) {
  const std::vector<uint8_t> bytes = Bytes(hex);
  PersistTDData context(version, nullptr);
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  TDDataReader reader(&context, &in, BigEndianizer(), 0);
  const TDR type = reader.ConstructEltTD();
  *readerError = reader.GetError();
  return type;
}

}  // namespace qxtest
