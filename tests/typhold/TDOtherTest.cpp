// Booleans (with the old 16-bit form), void, the pointer kinds and the null
// handles.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "TestApp.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "typhold/GMap.h"
#include "typhold/GSet.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDMapCollection.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDSetCollection.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"

using namespace qxtest;

namespace {

// Reinterprets a C string as unsigned bytes for the constructors that take a name; the pointer
// still refers to the literal, so nothing is copied.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

class TDScalarData : public ::testing::Test {
 protected:
};

TEST_F(TDScalarData, OldStreamsCarryOneWord) {
  ReportCapture capture;
  const TDRBoolean b;
  // Prefilled with 9 so that any byte a read leaves alone stays visible.
  uint8_t data[3] = {9, 9, 9};
  TestReader old(Bytes("80 00 00 00 01"), 0x04502003);
  int32_t err = 0;
  // Three data are asked for, but an old stream holds one 16-bit word: the read consumes those 2
  // bytes, sets only data[0] (0x8000 becomes 1), leaves data[1] at 9 and reports the attempt.
  EXPECT_EQ(b.ReadData(old.Get(), data, 3, &err), 2);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[1], 9);
  EXPECT_TRUE(capture.Has(0xb27bb3c0, "should not be doing multiple old bools"));

  // At this version each Boolean is one byte, so three data take 3 bytes and are copied as they
  // stand.
  TestReader now(Bytes("01 00 01"), 0x04502004);
  EXPECT_EQ(b.ReadData(now.Get(), data, 3, &err), 3);
  EXPECT_EQ(Hex(data, 3), "01 00 01");

  TestWriter oldWriter(0x04502003);
  EXPECT_EQ(b.FlatDataSize(oldWriter.Get(), data), 2u);
  // An old writer spends one 2-byte word on a true Boolean, setting bit 15, which gives "80 00".
  EXPECT_EQ(b.WriteData(oldWriter.Get(), data, 1, &err), 2);
  EXPECT_EQ(Hex(oldWriter.Bytes()), "80 00");
  TestWriter newWriter;
  EXPECT_EQ(b.FlatDataSize(newWriter.Get(), data), 1u);
  // After the read above, data holds 01 00 01, so writing two data gives "01 00".
  EXPECT_EQ(b.WriteData(newWriter.Get(), data, 2, &err), 2);
  EXPECT_EQ(Hex(newWriter.Bytes()), "01 00");

  // A short old stream leaves false.
  TestReader shortOld(Bytes("80"), 0x04502003);
  // Set to 1 first, so the expected 0 shows that the failed read cleared it.
  data[0] = 1;
  b.ReadData(shortOld.Get(), data, 1, &err);
  EXPECT_EQ(err, kOutOfRange);
  EXPECT_EQ(data[0], 0);
}

// Old-style Boolean words lie in memory in the host's order, which no reader
// can undo: their data are refused on writing as on reading, alone and inside
// a cluster, for old streams and new, so that no write answers success with
// bytes nothing reads.
TEST(TDBooleanKinds, OldStyleBooleanDataAreNeitherWrittenNorRead) {
  // The type manager service is held for the whole test and released at its end.
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  {
    TDWCluster w(nullptr);
    // An int32 followed by a 16-bit Boolean, which flattens to 6 bytes.
    w << GetiL() << TDRBooleanU16();
    const struct {
      const char* what;
      TDR type;
      uint32_t version;
      const char* stream;  // what such a datum would have been written as
    } cases[] = {
        {"alone", TDRBooleanU16(), kCurrentVersion, "80 00"},
        {"alone, an old stream", TDRBooleanU16(), 0x04502003, "80 00"},
        {"after an int32 in a cluster", w.CheckIn(), kCurrentVersion, "00 00 00 05 80 00"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // Two 64-bit words give room for the largest case, the cluster.
      std::vector<uint64_t> datum(2, 0);
      ASSERT_EQ(c.type.InflateDefData(datum.data(), 0, 1, 0), kNoError);
      ReportCapture capture;
      TestWriter writer(c.version);
      EXPECT_EQ(writer.Get()->WriteData(c.type, datum.data(), 1), kNotSupported);
      EXPECT_TRUE(capture.Has(0x7d4a0105, "Can't flatten old style boolean."));
      // The reader gets the bytes such a datum would have been written as, so a refusal comes from
      // the type and not from short input.
      TestReader reader(Bytes(c.stream), c.version);
      EXPECT_EQ(reader.Get()->ReadData(c.type, datum.data(), 1), kNotSupported);
      EXPECT_TRUE(capture.Has(0x7d4a0104, "Can't unflatten old style boolean."));
    }
  }
  TypeManagerService()->Release();
}

TEST(TDBooleanKinds, CopiesAndConversions) {
  uint8_t byte = 5, out[2] = {};
  // Converting a nonzero byte (5) into the 16-bit form gives the word 0x8000, read here in host
  // order.
  EXPECT_EQ(TDRBoolean().GetImp()->CopyData(&byte, out, 0x1, nullptr), kNoError);
  uint16_t word;
  memcpy(&word, out, 2);
  EXPECT_EQ(word, 0x8000);
  // The Boolean conversion takes bit 15 into one byte; a copy within the
  // 16-bit kind keeps the word, whatever it holds.
  for (uint16_t w : {uint16_t(0x8000), uint16_t(0x7FFF), uint16_t(0x00F8)}) {
    uint8_t b = 9;
    EXPECT_EQ(TDRBooleanU16().CopyData(&w, &b, nullptr, 0x1), kNoError);
    // Only a word equal to 0x8000 becomes 1; 0x7FFF and 0x00F8 both become 0.
    EXPECT_EQ(b, w == 0x8000 ? 1 : 0);
    uint16_t copy = 0x1234;
    EXPECT_EQ(TDRBooleanU16().CopyData(&w, &copy), kNoError);
    EXPECT_EQ(copy, w);
  }
  ReportCapture capture;
  uint8_t dst = 0;
  // Within the same kind the byte is copied unchanged, so 5 is not turned into 1.
  EXPECT_EQ(TDRBoolean().CopyDataConvert(TDRBoolean(), &byte, &dst, 0), kNoError);
  EXPECT_EQ(dst, 5);
  // A void source cannot go into a Boolean, nor a Boolean into void; each refusal raises its own
  // report, while void to void succeeds.
  EXPECT_EQ(TDRBoolean().CopyDataConvert(TDRVoid(), &byte, &dst, 0), kBadArgument);
  EXPECT_TRUE(capture.Has(0xfb30c5d5, "CopyDataConvert tcDst=0x0000, tcSrc=0x0021"));
  EXPECT_EQ(TDRVoid().CopyDataConvert(TDRBoolean(), &byte, &dst, 0), kBadArgument);
  EXPECT_TRUE(capture.Has(0xaaf9cd4d, "CopyDataConvert:  cannot convert void type to non void type"));
  EXPECT_EQ(TDRVoid().CopyDataConvert(TDRVoid(), &byte, &dst, 0), kNoError);
}

TEST(TDBooleanKinds, EventDiscardMaskAndMutation) {
  TDWBoolean w(U("flag"));
  // With no mask the query answers 0; after a mask of 1 it answers 2.
  EXPECT_EQ(w.IsEventDiscardTD(), 0);
  EXPECT_EQ(w.SetEventDiscardMask(1), kNoError);
  EXPECT_EQ(w.IsEventDiscardTD(), 2);
  const TDRBoolean masked = w.CheckIn();
  // The mask survives CheckIn and makes the type unequal to an unmasked Boolean of the same name.
  EXPECT_EQ(masked.IsEventDiscardTD(), 2);
  EXPECT_TRUE(masked != TDRBoolean(U("flag")));
  // On a handle with an empty implementation the setter fails and the query answers 0.
  EXPECT_EQ(TDWBoolean(TDImpPtr(), 1).SetEventDiscardMask(1), kGenericFailure);
  EXPECT_EQ(TDRBoolean(TDImpPtr(), 1).IsEventDiscardTD(), 0);

  // To the old form: the name stays, the mask goes.
  TDImpPtr p = w.GetImpPtr();
  // The call replaces p and returns 1 when it changed the form, 0 when p was already in the form
  // asked for.
  EXPECT_EQ(p->MutateBooleanTD(&p, 1), 1);
  ASSERT_EQ(p->GetTypeCode(), kTDBooleanU16Code);
  // The name is a length-prefixed string, so "flag" gives a first byte of 4.
  EXPECT_EQ(p->GetNamePStr()[0], 4);
  EXPECT_EQ(p->GetFlags() & kTDFlagKind, 0u);
  EXPECT_EQ(p->MutateBooleanTD(&p, 1), 0);
  EXPECT_EQ(p->MutateBooleanTD(&p, 0), 1);
  EXPECT_EQ(p->GetTypeCode(), kTDBooleanCode);
}

TEST(TDOtherKinds, HandlesAndSharedTypes) {
  // Creates the register mutex before the shared types are used.
  ASSERT_EQ(TDCreateRegisterMutex(), kNoError);
  const TDRBoolean b;
  // Each of these three handles, built over an existing implementation with the flag shown, is
  // null.
  EXPECT_TRUE(TDRBoolean(b.GetImpPtr(), 0).IsNull());
  EXPECT_TRUE(TDWBoolean(b.GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRBoolean(TDRVoid().GetImpPtr(), 1).IsNull());
  // Each call returns the same object, and it equals a default Boolean.
  EXPECT_TRUE(&GetBoolTD() == &GetBoolTD());
  EXPECT_TRUE(GetBoolTD() == b);
  EXPECT_EQ(GetVoidTD().DefinedType(0), 0);
  // The shared pointer-to type has no element type, so GetEltTD gives the null type.
  EXPECT_TRUE(TDRPtrTo(GetPtrToTD().GetImpPtr(), 1).GetEltTD() == GNullTD());

  TDWPtrTo to(U("p"));
  EXPECT_EQ(to.SetEltTD(b), kNoError);
  const TDRPtrTo checked = to.CheckIn();
  EXPECT_TRUE(checked.GetEltTD() == b);
  // Setting the element on a writable type matches building the pointer-to from the element and
  // the name directly.
  EXPECT_TRUE(checked == TDRPtrTo(b, U("p")));
  EXPECT_EQ(to.RemoveEltTD(), kNoError);
  // Removing the element makes the next CheckIn differ from the first.
  EXPECT_TRUE(to.CheckIn() != checked);

  const TDWNull null;
  EXPECT_TRUE(TDWNull(null).IsNull());
  EXPECT_TRUE(TDRNull().IsNull());
  EXPECT_TRUE(TDWVoid().CheckIn() == TDRVoid());
  EXPECT_TRUE(TDWBoolean(TDImpPtr(), 0).CheckIn().IsNull());
}

TEST(TDOtherKinds, PointerSizes) {
  // The in-memory size of every pointer kind below.
  const int32_t ptr = static_cast<int32_t>(sizeof(void*));
  // Without a writer, the bytes written at the running version: none for
  // the untyped pointer.
  struct Case {
    TDR type;
    uint32_t flat;
  };
  for (const Case& c : {Case{TDRPtr(), 0}, Case{TDRCStr(), 4}, Case{TDRPStr(), 4}, Case{TDRPtrTo(), 4}}) {
    SCOPED_TRACE(c.type.GetTypeCode());
    // All four kinds take one host pointer in memory, yet flatten to 0 or 4 bytes as listed.
    EXPECT_EQ(c.type.DataSizeCore(nullptr), ptr);
    EXPECT_EQ(c.type.FlatDataSize(nullptr, nullptr), c.flat);
  }
  EXPECT_EQ(TDRCStr().DataShape(), static_cast<DataShapes>(2));
}

TEST_F(TDScalarData, PointersNeverComeBackFromAStream) {
  const TDRPtr p;
  void* data[2] = {&data, &data};
  // At this version an untyped pointer writes nothing at all; at the version just below it writes
  // 4 zero bytes per datum, 8 for two.
  TestWriter now(0x08602026);
  int32_t err = 0;
  EXPECT_EQ(p.WriteData(now.Get(), data, 2, &err), 0);
  TestWriter old(0x08602025);
  EXPECT_EQ(p.WriteData(old.Get(), data, 2, &err), 8);
  EXPECT_EQ(Hex(old.Bytes()), "00 00 00 00 00 00 00 00");
  TestReader reader(old.Bytes(), 0x08602025);
  // Reading those 8 bytes replaces both pointers with null, even though they pointed at data.
  EXPECT_EQ(p.ReadData(reader.Get(), data, 2, &err), 8);
  EXPECT_EQ(data[0], nullptr);
  EXPECT_EQ(data[1], nullptr);

  // A pointer-to reads 4 bytes per datum and stores null.
  void* target = &data;
  // Whatever the 4 bytes hold, the stored pointer is null.
  TestReader raw(Bytes("12 34 56 78"));
  EXPECT_EQ(TDRPtrTo().ReadData(raw.Get(), &target, 1, &err), 4);
  EXPECT_EQ(target, nullptr);
}

// Aggregates of untyped pointers, whose readers check a count against the
// input by the least flattened size of an element: the pointer's flattened
// size is what it writes, so that what is written reads back.
class PointerAggregates : public ::testing::Test {
 protected:
  // Each test holds the service between SetUp and TearDown.
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  ScopedTestApp m_app;
};

TEST_F(PointerAggregates, WriteWhatTheirFlatSizeSaysAndReadBackWhatTheyWrote) {
  const TDR pointer = TDRPtr();
  TDWArray fixed(1, pointer.CheckOut(), nullptr);
  // The case table below expects this array to write a dimension of 2 and, at the old version, two
  // 4-byte pointers.
  ASSERT_EQ(fixed.SetDimSize(0, static_cast<int32_t>(0x80000002u)), kNoError);
  TDWCluster record(nullptr);
  ASSERT_EQ(record.AppendEltTD(GetiL()), kNoError);
  ASSERT_EQ(record.AppendEltTD(pointer), kNoError);
  const TDRArray variable(1, pointer, nullptr);
  const TDRMapCollection map(GetiL(), pointer, nullptr);
  const TDRSetCollection set(pointer, nullptr);

  struct Case {
    const char* what;
    TDR type;
    // Puts a value into the default datum.
    std::function<void(void*)> fill;
    const char* current;
    const char* old;
  };
  const Case cases[] = {
      {"the default fixed array of 2 pointers", fixed.CheckIn(), [](void*) {}, "00 00 00 02",
       "00 00 00 02 00 00 00 00 00 00 00 00"},
      {"a variable array of 3 pointers", variable,
       [&](void* datum) {
         // The datum is a handle; after resizing, the first 4 bytes of its block get the count 3,
         // which the stream then carries as 00 00 00 03.
         auto* h = static_cast<UHandle*>(datum);
         ASSERT_EQ(variable.SetArraySize(h, 3), kNoError);
         const int32_t count = 3;
         std::memcpy(**h, &count, sizeof count);
       },
       "00 00 00 03", "00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"the default cluster {int32, pointer}", record.CheckIn(), [](void*) {}, "00 00 00 00",
       "00 00 00 00 00 00 00 00"},
      {"a map from int32 to pointer with one entry", map,
       [&](void* datum) {
         GMap*& m = *static_cast<GMap**>(datum);
         // The default datum can hold no map yet, so one is made on first use.
         if (!m) m = GMap::Factory(kMapSpecializationFind, GetiL(), pointer, nullptr, nullptr, nullptr);
         int32_t key = 5;
         void* value = nullptr;
         // One entry, key 5 with a null value: the current stream has the count and the key, and
         // the old stream adds 4 zero bytes for the pointer.
         ASSERT_EQ(m->Insert(&key, kDataOwnershipCopy, &value, kDataOwnershipCopy, nullptr, nullptr), kNoError);
       },
       "00 00 00 01 00 00 00 05", "00 00 00 01 00 00 00 05 00 00 00 00"},
      {"a set of pointers with one element", set,
       [&](void* datum) {
         GSet*& s = *static_cast<GSet**>(datum);
         // As with the map, the set is made only if the default datum has none.
         if (!s) s = GSet::Factory(kSetSpecializationFind, pointer, nullptr, nullptr);
         void* element = nullptr;
         ASSERT_EQ(s->Insert(&element, kDataOwnershipCopy, nullptr), kNoError);
       },
       "00 00 00 01", "00 00 00 01 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.type.IsNull());
    // Both buffers get the in-memory size of one datum.
    const size_t size = static_cast<size_t>(c.type.DataSizeCore(nullptr));
    std::vector<uint8_t> datum(size), back(size);
    ASSERT_EQ(c.type.InflateDefData(datum.data(), 0, 1, 0), kNoError);
    c.fill(datum.data());
    // The release that stopped writing the pointer, and the one before it.
    for (uint32_t version : {0x08602026u, kCurrentVersion, 0x08602025u}) {
      SCOPED_TRACE(version);
      TestWriter writer(version);
      int32_t err = kNoError;
      // The return is ignored; err alone tells whether the write worked.
      c.type.WriteData(writer.Get(), datum.data(), 1, &err);
      ASSERT_EQ(err, kNoError);
      EXPECT_EQ(Hex(writer.Bytes()), version == 0x08602025u ? c.old : c.current);
      // Flat size must match what was written at each version, since the readers check a count
      // against the input by that size.
      EXPECT_EQ(c.type.FlatDataSize(writer.Get(), datum.data()), writer.Bytes().size());

      ASSERT_EQ(c.type.InflateDefData(back.data(), 0, 1, 0), kNoError);
      TestReader reader(writer.Bytes(), version);
      c.type.ReadData(reader.Get(), back.data(), 1, &err);
      EXPECT_EQ(err, kNoError);
      // The reader must consume exactly the written bytes, no more and no less.
      EXPECT_EQ(reader.Position(), writer.Bytes().size());
      EXPECT_EQ(CompareDataTDR(c.type, datum.data(), back.data(), 0, 0), 0);
      // back is inflated afresh on each pass, so its inner storage is released here; datum is
      // released once, after all versions.
      c.type.DeflateData(back.data(), 1);
    }
    c.type.DeflateData(datum.data(), 1);
  }
}

TEST(TDOtherKinds, DebugText) {
  ReportCapture capture;
  // With the prefix "#" the text is the prefix, a tab and "type = void"; the name "v" does not
  // appear in it.
  TDRVoid(U("v")).GetImp()->PrintDebugStr(U("#"));
  ASSERT_FALSE(capture.Under("typhold/").empty());
  EXPECT_EQ(capture.Under("typhold/")[0].text, "#\ttype = void");
}

}  // namespace
