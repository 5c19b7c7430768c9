// Booleans (with the old 16-bit form), void, the pointer kinds and the null
// handles.
#include <gtest/gtest.h>

#include <cstring>

#include "TestStreams.h"
#include "TestSupport.h"
#include "typhold/TDOther.h"
#include "typhold/TypeManager.h"

using namespace qxtest;

namespace {

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

class TDScalarData : public ::testing::Test {
 protected:
};

TEST_F(TDScalarData, OldStreamsCarryOneWord) {
  ReportCapture capture;
  const TDRBoolean b;
  uint8_t data[3] = {9, 9, 9};
  TestReader old(Bytes("80 00 00 00 01"), 0x04502003);
  int32_t err = 0;
  EXPECT_EQ(b.ReadData(old.Get(), data, 3, &err), 2);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[1], 9);
  EXPECT_TRUE(capture.Has(0xb27bb3c0, "should not be doing multiple old bools"));

  TestReader now(Bytes("01 00 01"), 0x04502004);
  EXPECT_EQ(b.ReadData(now.Get(), data, 3, &err), 3);
  EXPECT_EQ(Hex(data, 3), "01 00 01");

  TestWriter oldWriter(0x04502003);
  EXPECT_EQ(b.FlatDataSize(oldWriter.Get(), data), 2u);
  EXPECT_EQ(b.WriteData(oldWriter.Get(), data, 1, &err), 2);
  EXPECT_EQ(Hex(oldWriter.Bytes()), "80 00");
  TestWriter newWriter;
  EXPECT_EQ(b.FlatDataSize(newWriter.Get(), data), 1u);
  EXPECT_EQ(b.WriteData(newWriter.Get(), data, 2, &err), 2);
  EXPECT_EQ(Hex(newWriter.Bytes()), "01 00");

  // A short old stream leaves false.
  TestReader shortOld(Bytes("80"), 0x04502003);
  data[0] = 1;
  b.ReadData(shortOld.Get(), data, 1, &err);
  EXPECT_EQ(err, kOutOfRange);
  EXPECT_EQ(data[0], 0);
}

TEST(TDBooleanKinds, CopiesAndConversions) {
  uint8_t byte = 5, out[2] = {};
  EXPECT_EQ(TDRBoolean().GetImp()->CopyData(&byte, out, 0x1, nullptr), kNoError);
  uint16_t word;
  memcpy(&word, out, 2);
  EXPECT_EQ(word, 0x8000);
  for (uint16_t w : {uint16_t(0x8000), uint16_t(0x7FFF)}) {
    uint8_t b = 9;
    EXPECT_EQ(TDRBooleanU16().CopyData(&w, &b), kNoError);
    EXPECT_EQ(b, w == 0x8000 ? 1 : 0);
  }
  ReportCapture capture;
  uint8_t dst = 0;
  EXPECT_EQ(TDRBoolean().CopyDataConvert(TDRBoolean(), &byte, &dst, 0), kNoError);
  EXPECT_EQ(dst, 5);
  EXPECT_EQ(TDRBoolean().CopyDataConvert(TDRVoid(), &byte, &dst, 0), kBadArgument);
  EXPECT_TRUE(capture.Has(0xfb30c5d5, "CopyDataConvert tcDst=0x0000, tcSrc=0x0021"));
  EXPECT_EQ(TDRVoid().CopyDataConvert(TDRBoolean(), &byte, &dst, 0), kBadArgument);
  EXPECT_TRUE(capture.Has(0xaaf9cd4d, "CopyDataConvert:  cannot convert void type to non void type"));
  EXPECT_EQ(TDRVoid().CopyDataConvert(TDRVoid(), &byte, &dst, 0), kNoError);
}

TEST(TDBooleanKinds, EventDiscardMaskAndMutation) {
  TDWBoolean w(U("flag"));
  EXPECT_EQ(w.IsEventDiscardTD(), 0);
  EXPECT_EQ(w.SetEventDiscardMask(1), kNoError);
  EXPECT_EQ(w.IsEventDiscardTD(), 2);
  const TDRBoolean masked = w.CheckIn();
  EXPECT_EQ(masked.IsEventDiscardTD(), 2);
  EXPECT_TRUE(masked != TDRBoolean(U("flag")));
  EXPECT_EQ(TDWBoolean(TDImpPtr(), 1).SetEventDiscardMask(1), kGenericFailure);
  EXPECT_EQ(TDRBoolean(TDImpPtr(), 1).IsEventDiscardTD(), 0);

  // To the old form: the name stays, the mask goes.
  TDImpPtr p = w.GetImpPtr();
  EXPECT_EQ(p->MutateBooleanTD(&p, 1), 1);
  ASSERT_EQ(p->GetTypeCode(), kTDBooleanU16Code);
  EXPECT_EQ(p->GetNamePStr()[0], 4);
  EXPECT_EQ(p->GetFlags() & kTDFlagKind, 0u);
  EXPECT_EQ(p->MutateBooleanTD(&p, 1), 0);
  EXPECT_EQ(p->MutateBooleanTD(&p, 0), 1);
  EXPECT_EQ(p->GetTypeCode(), kTDBooleanCode);
}

TEST(TDOtherKinds, HandlesAndSharedTypes) {
  ASSERT_EQ(TDCreateRegisterMutex(), kNoError);
  const TDRBoolean b;
  EXPECT_TRUE(TDRBoolean(b.GetImpPtr(), 0).IsNull());
  EXPECT_TRUE(TDWBoolean(b.GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRBoolean(TDRVoid().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(&GetBoolTD() == &GetBoolTD());
  EXPECT_TRUE(GetBoolTD() == b);
  EXPECT_EQ(GetVoidTD().DefinedType(0), 0);
  EXPECT_TRUE(TDRPtrTo(GetPtrToTD().GetImpPtr(), 1).GetEltTD() == GNullTD());

  TDWPtrTo to(U("p"));
  EXPECT_EQ(to.SetEltTD(b), kNoError);
  const TDRPtrTo checked = to.CheckIn();
  EXPECT_TRUE(checked.GetEltTD() == b);
  EXPECT_TRUE(checked == TDRPtrTo(b, U("p")));
  EXPECT_EQ(to.RemoveEltTD(), kNoError);
  EXPECT_TRUE(to.CheckIn() != checked);

  const TDWNull null;
  EXPECT_TRUE(TDWNull(null).IsNull());
  EXPECT_TRUE(TDRNull().IsNull());
  EXPECT_TRUE(TDWVoid().CheckIn() == TDRVoid());
  EXPECT_TRUE(TDWBoolean(TDImpPtr(), 0).CheckIn().IsNull());
}

TEST(TDOtherKinds, PointerSizes) {
  const int32_t ptr = static_cast<int32_t>(sizeof(void*));
  for (const TDR& t : {TDR(TDRPtr()), TDR(TDRCStr()), TDR(TDRPStr()), TDR(TDRPtrTo())}) {
    SCOPED_TRACE(t.GetTypeCode());
    EXPECT_EQ(t.DataSizeCore(nullptr), ptr);
    EXPECT_EQ(t.FlatDataSize(nullptr, nullptr), 4u);
  }
  EXPECT_EQ(TDRCStr().DataShape(), static_cast<DataShapes>(2));
}

TEST_F(TDScalarData, PointersNeverComeBackFromAStream) {
  const TDRPtr p;
  void* data[2] = {&data, &data};
  TestWriter now(0x08602026);
  int32_t err = 0;
  EXPECT_EQ(p.WriteData(now.Get(), data, 2, &err), 0);
  TestWriter old(0x08602025);
  EXPECT_EQ(p.WriteData(old.Get(), data, 2, &err), 8);
  EXPECT_EQ(Hex(old.Bytes()), "00 00 00 00 00 00 00 00");
  TestReader reader(old.Bytes(), 0x08602025);
  EXPECT_EQ(p.ReadData(reader.Get(), data, 2, &err), 8);
  EXPECT_EQ(data[0], nullptr);
  EXPECT_EQ(data[1], nullptr);

  // A pointer-to reads 4 bytes per datum and stores null.
  void* target = &data;
  TestReader raw(Bytes("12 34 56 78"));
  EXPECT_EQ(TDRPtrTo().ReadData(raw.Get(), &target, 1, &err), 4);
  EXPECT_EQ(target, nullptr);
}

TEST(TDOtherKinds, DebugText) {
  ReportCapture capture;
  TDRVoid(U("v")).GetImp()->PrintDebugStr(U("#"));
  ASSERT_FALSE(capture.Under("typhold/").empty());
  EXPECT_EQ(capture.Under("typhold/")[0].text, "#\ttype = void");
}

}  // namespace
