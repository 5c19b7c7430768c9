// The VI flex-data writer: the exact bytes of scalars, strings, arrays,
// clusters, variants with their attributes, measurement data, fixed point,
// paths and image refnums, the fast path against the general one, and the
// values that cannot be written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "FlexTestSupport.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TDVariant.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PathRef.h"

namespace qxtest {
namespace {

class FlexWriter : public FlexTest {};

// A variant datum holding a copy of the datum: writing it (not
// self-describing) takes the general path for the same value.
struct InVariant {
  InVariant(const TDR& type, const void* data) { EXPECT_EQ(ConvertGDataToQxVariantEx(data, type, &variant, 0, 0, nullptr), kNoError); }
  ~InVariant() { QxVariantDestroy(variant); }
  QxVariant* variant = nullptr;
};

TEST_F(FlexWriter, ScalarsAndStringsByBothPaths) {
  TDWUnits metres;
  metres.SetUnit(3, 1);
  const TDR withUnits = TDRFloat32(TDRUnits(metres.CheckIn()), nullptr);
  ASSERT_EQ(withUnits.GetTypeCode(), kTDFloat32UnitsCode);
  struct Case {
    const char* what;
    TDR type;
    std::vector<uint8_t> value;
    bool withTypes;
    const char* bytes;
  } cases[] = {
      {"int8 5", GetiB(), {5}, true, "08 00 00 00 00 01 05 00"},
      {"int8 5, data only", GetiB(), {5}, false, "06 00 00 00 05 00"},
      {"Boolean true", GetBoolTD(), {1}, true, "08 00 00 00 02 01 FF 00"},
      {"uint16", GetuW(), {0x34, 0x12}, true, "08 00 00 00 01 02 34 12"},
      {"float32 with units", withUnits, {0, 0, 0x80, 0x3F}, true, "0A 00 00 00 02 03 00 00 80 3F"},
      {"float64 1.0", GetfD(), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, true, "0E 00 00 00 02 04 00 00 00 00 00 00 F0 3F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hex(FlexBytes(c.type, c.value.data(), c.withTypes, true)), c.bytes);
    if (!c.withTypes) continue;
    InVariant general(c.type, c.value.data());
    EXPECT_EQ(Hex(FlexBytes(GetQxVariantTD(), &general.variant)), c.bytes);
  }

  Datum abc(GetStringTD());
  PutText(abc.Data(), "abc");
  EXPECT_EQ(Hex(FlexBytes(GetStringTD(), abc.Data())), "0E 00 00 00 00 09 03 00 00 00 61 62 63 00");
  EXPECT_EQ(Hex(FlexBytes(GetStringTD(), abc.Data(), false, true)), "0C 00 00 00 03 00 00 00 61 62 63 00");
  InVariant general(GetStringTD(), abc.Data());
  EXPECT_EQ(Hex(FlexBytes(GetQxVariantTD(), &general.variant)), "0E 00 00 00 00 09 03 00 00 00 61 62 63 00");
  // A null string handle is the empty string; a picture is a string of its own tag.
  Datum empty(GetPictTD());
  EXPECT_EQ(Hex(FlexBytes(GetPictTD(), empty.Data())), "0A 00 00 00 04 09 00 00 00 00");
}

TEST_F(FlexWriter, ArraysListTheFirstIndexFastest) {
  const TDR type = TDRArray(2, GetiW(), nullptr);
  Datum array(type);
  const int16_t rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
  PutArray(array.Data(), type, {2, 3}, rows);
  EXPECT_EQ(Hex(FlexBytes(type, array.Data())),
            "22 00 00 00 00 08 02 00 06 00 00 00 00 02 "
            "02 00 00 00 03 00 00 00 01 00 04 00 02 00 05 00 03 00 06 00");
  EXPECT_EQ(Hex(FlexBytes(type, array.Data(), true, false)), "0E 00 00 00 00 08 02 00 06 00 00 00 00 02");

  // A null handle: sizes 0 and no elements. A 1-D numeric array takes the
  // fast path with the same bytes as the general one.
  Datum none(type);
  EXPECT_EQ(Hex(FlexBytes(type, none.Data(), false, true)), "0C 00 00 00 00 00 00 00 00 00 00 00");
  const TDR bytes1D = TDRArray(1, GetuB(), nullptr);
  Datum odd(bytes1D);
  const uint8_t three[3] = {7, 8, 9};
  PutArray(odd.Data(), bytes1D, {3}, three);
  const char* expected = "16 00 00 00 00 08 01 00 06 00 00 00 01 01 03 00 00 00 07 08 09 00";
  EXPECT_EQ(Hex(FlexBytes(bytes1D, odd.Data())), expected);
  InVariant general(bytes1D, odd.Data());
  EXPECT_EQ(Hex(FlexBytes(GetQxVariantTD(), &general.variant)), expected);
}

TEST_F(FlexWriter, FlatClusterElementsAreRecordsAndOthersOneByOne) {
  TDWCluster pair(U(""));
  pair.AppendEltTD(GetBoolTD());
  pair.AppendEltTD(GetiL());
  const TDR pairs = TDRArray(1, pair.CheckIn(), nullptr);
  Datum array(pairs);
  const TDRCluster layout(TDRArrayBase(pairs).GetEltTD());
  std::vector<uint8_t> elements(2 * static_cast<size_t>(layout.DataSizeCore(nullptr)), 0);
  uint8_t* second = elements.data() + layout.DataSizeCore(nullptr);
  elements[0] = 7;  // a Boolean byte that is not 1
  Put(static_cast<uint8_t*>(layout.GetEltPtr(1, static_cast<void*>(elements.data()))), int32_t{2});
  Put(static_cast<uint8_t*>(layout.GetEltPtr(1, static_cast<void*>(second))), int32_t{3});
  PutArray(array.Data(), pairs, {2}, elements.data());
  EXPECT_EQ(Hex(FlexBytes(pairs, array.Data(), false, true)),
            "14 00 00 00 02 00 00 00 FF 00 02 00 00 00 00 00 03 00 00 00");

  const TDR texts = TDRArray(1, GetStringTD(), nullptr);
  Datum strings(texts);
  PutArray(strings.Data(), texts, {2}, nullptr);
  ArrayDataIter it = QXDataPtr(texts, strings.Data()).beginArray();
  PutText(it.GetAddress(), "a");
  PutText((it + 1).GetAddress(), "bc");
  EXPECT_EQ(Hex(FlexBytes(texts, strings.Data(), false, true)),
            "14 00 00 00 02 00 00 00 01 00 00 00 61 00 02 00 00 00 62 63");
}

TEST_F(FlexWriter, SubArraysFollowTheirStrides) {
  // The corner 2 x 2 of a 3 x 3 int32 array.
  const TDR full = TDRArray(2, GetiL(), nullptr);
  Datum array(full);
  const int32_t values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  PutArray(array.Data(), full, {3, 3}, values);
  const TDRSubArray view = TDRArray(full).ConvertToSubArray();
  std::vector<uint8_t> record(static_cast<size_t>(view.DataSizeCore(nullptr)), 0);
  Put(record.data() + view.GetArrayPtrOffset(nullptr), TDRArray(full).GetFirstElementPtr(Get<UHandle>(array.Data()), nullptr));
  for (uint32_t d = 0; d < 2; ++d) {
    Put(record.data() + view.GetDimSizeOffset(d, nullptr), int32_t{2});
    Put(record.data() + view.GetStrideOffset(d, nullptr), static_cast<intptr_t>(d == 0 ? 12 : 4));
  }
  EXPECT_EQ(Hex(FlexBytes(view, record.data(), false, true)),
            "1C 00 00 00 02 00 00 00 02 00 00 00 01 00 00 00 04 00 00 00 02 00 00 00 05 00 00 00");
}

TEST_F(FlexWriter, VariantsWriteTheirContentOrDescribeThemselves) {
  const int32_t five = 5;
  InVariant held(GetiL(), &five);
  EXPECT_EQ(Hex(FlexBytes(GetQxVariantTD(), &held.variant)), "0A 00 00 00 00 03 05 00 00 00");
  EXPECT_EQ(Hex(FlexBytes(GetQxVariantTD(), &held.variant, true, true, true)),
            "10 00 00 00 02 09 0A 00 00 00 00 03 05 00 00 00");

  // An element of a cluster is self-describing; a null variant is the empty tag.
  TDWCluster w(U(""));
  w.AppendEltTD(GetQxVariantTD());
  const TDR cluster = w.CheckIn();
  Datum value(cluster);
  EXPECT_EQ(Hex(FlexBytes(cluster, value.Data())),
            "18 00 00 00 01 08 01 00 06 00 00 00 02 09 0A 00 00 00 05 03 00 00 00 00");
  Put(value.Data(), held.variant);
  EXPECT_EQ(Hex(FlexBytes(cluster, value.Data())),
            "18 00 00 00 01 08 01 00 06 00 00 00 02 09 0A 00 00 00 00 03 05 00 00 00");
  Put(value.Data(), static_cast<QxVariant*>(nullptr));
}

TEST_F(FlexWriter, AttributesGoFromTheGreatestName) {
  const int32_t five = 5;
  InVariant held(GetiL(), &five);
  ASSERT_EQ(QxVariantCStrSetI32Attr(&held.variant, "alpha", 1), kNoError);
  ASSERT_EQ(QxVariantCStrSetI32Attr(&held.variant, "beta", 2), kNoError);
  const std::string beta = "02 40 1A 00 00 00 03 40 0E 00 00 00 00 09 04 00 00 00 62 65 74 61 00 03 02 00 00 00";
  const std::string alpha =
      "02 40 1C 00 00 00 03 40 10 00 00 00 00 09 05 00 00 00 61 6C 70 68 61 00 00 03 01 00 00 00";
  EXPECT_EQ(Hex(FlexBytes(GetQxVariantTD(), &held.variant)), "44 00 00 00 " + beta + " " + alpha + " 00 03 05 00 00 00");
  // Self-describing, the attributes travel inside the content.
  EXPECT_EQ(Hex(FlexBytes(GetQxVariantTD(), &held.variant, true, true, true)),
            "4A 00 00 00 02 09 44 00 00 00 " + beta + " " + alpha + " 00 03 05 00 00 00");
}

// A variant without a value but with attributes is written as an empty
// variant that carries them, and read back so.
TEST_F(FlexWriter, AnEmptyVariantKeepsItsAttributes) {
  QxVariant* empty = QxVariant::Create();
  ASSERT_EQ(QxVariantCStrSetI32Attr(&empty, "a", 1), kNoError);
  const std::vector<uint8_t> bytes = FlexBytes(GetQxVariantTD(), &empty);
  EXPECT_EQ(Hex(bytes),
            "2A 00 00 00 02 09 24 00 00 00 "
            "02 40 18 00 00 00 03 40 0C 00 00 00 00 09 01 00 00 00 61 00 00 03 01 00 00 00 "
            "05 03 00 00 00 00");
  ReadBack back(bytes);
  ASSERT_EQ(back.status, kNoError);
  const QxVariant* read = Get<QxVariant*>(back.block);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(QxVariant::GetTDROrVoid(read).IsVoid());
  EXPECT_EQ(QxVariantCompare(read, empty), 0);
  QxVariantDestroy(empty);
}

TEST_F(FlexWriter, MeasurementDataStartWithTheirHeader) {
  const TDR waveform = TDRFloat64Waveform();
  Datum value(waveform);
  const std::vector<uint8_t> bytes = FlexBytes(waveform, value.Data());
  ASSERT_GT(bytes.size(), 60u);
  const std::string header =
      "02 40 32 00 00 00 03 40 12 00 00 00 00 09 07 00 00 00 5F 56 59 5F 4D 44 54 00 "
      "01 08 02 00 06 00 00 00 00 09 06 00 00 00 00 02 03 00 00 00 4D 44 54 00 03 00";
  EXPECT_EQ(Hex(bytes.data() + 4, 52), header);
  EXPECT_EQ(Hex(bytes.data() + 56, 2), "01 08");
  // Without types no header is written; a timestamp is a tag of its own.
  EXPECT_EQ(Hex(FlexBytes(waveform, value.Data(), false, true)).find("5F 56 59 5F 4D 44 54"), std::string::npos);
  Datum time(GetAbsTimeTD());
  Put(time.Data(), uint64_t{0x1122334455667788});
  EXPECT_EQ(Hex(FlexBytes(GetAbsTimeTD(), time.Data())),
            "16 00 00 00 04 05 88 77 66 55 44 33 22 11 00 00 00 00 00 00 00 00");

  // A measurement value inside the element cluster writes no header.
  const TDR digital = TDRDigitalWaveform();
  Datum dw(digital);
  const std::vector<uint8_t> nested = FlexBytes(digital, dw.Data(), true, false);
  const std::string text = Hex(nested);
  EXPECT_EQ(text.find("5F 56 59 5F 4D 44 54"), 3u * 22u) << "the header of the digital waveform";
  EXPECT_EQ(text.find("5F 56 59 5F 4D 44 54", 3u * 23u), std::string::npos) << "none for its digital table";
}

TEST_F(FlexWriter, FixedPointWritesItsFormatAndBits) {
  const TDRFixedPoint fxp = FixedPointWithStatus();
  ASSERT_TRUE(fxp.RangeAndDeltaAreDefault());
  Datum value(fxp);
  Put(value.Data(), uint64_t{0xFFFFFFFFFFFFF801});
  fxp.SetOverflowStatus(value.Data(), true);
  // Types: signed, status allocated, word length 12, integer word length 4;
  // data: two bytes of bits, the status byte and a pad byte.
  EXPECT_EQ(Hex(FlexBytes(fxp, value.Data())), "12 00 00 00 02 08 FF FF 0C 00 04 00 00 00 01 F8 FF 00");

  const TDRFixedPoint r = RangedFixedPoint();
  ASSERT_FALSE(r.RangeAndDeltaAreDefault());
  const std::vector<uint8_t> bytes = FlexBytes(r, nullptr, true, false);
  EXPECT_EQ(Hex(bytes.data() + 4, 2), "03 08");
  // Three range values of 8 + 1 + 1 bytes follow the 10-byte format.
  EXPECT_EQ(bytes.size(), 4u + 10u + 3 * 10u);
}

TEST_F(FlexWriter, PathsWriteTypeCountAndNames) {
  Datum value(GetPathTD());
  Path p = FEmptyPath(nullptr);
  ASSERT_NE(p, nullptr);
  FAppendName(p, reinterpret_cast<const unsigned char*>("\1a"));
  FAppendName(p, reinterpret_cast<const unsigned char*>("\2bc"));
  Path old = Get<Path>(value.Data());
  FDestroyPath(&old);
  Put(value.Data(), p);
  EXPECT_EQ(Hex(FlexBytes(GetPathTD(), value.Data())), "10 00 00 00 05 09 00 00 02 00 01 61 02 62 63 00");
}

TEST_F(FlexWriter, ImageRefnumsGoThroughTheVisionHelper) {
  const TDR image = TDRDeviceRefnum();
  Datum value(image);
  Put(value.Data(), uint32_t{123});
  ZvErr status = kNoError;
  FlexBytes(image, value.Data(), true, true, false, &status);
  EXPECT_EQ(status, kGenericFailure) << "no helper: not representable";
  StandInVisionHelper helper(image);
  EXPECT_EQ(Hex(FlexBytes(image, value.Data())), "0E 00 00 00 06 09 03 00 00 00 31 32 33 00");
  FlexBytes(TDROccurrenceRefnum(), value.Data(), true, true, false, &status);
  EXPECT_EQ(status, kGenericFailure) << "another refnum";
  helper.writeStatus = kNotSupported;
  FlexBytes(image, value.Data(), true, true, false, &status);
  EXPECT_EQ(status, kGenericFailure);
}

TEST_F(FlexWriter, WhatCannotBeWrittenLeavesTheBlobAlone) {
  CVYLBlobNoDispose blob;
  const int32_t five = 5;
  EXPECT_EQ(FlattenToVIFlexData(&blob, GetiL(), &five, 0, 0, 0), kBadArgument);
  EXPECT_EQ(FlattenToVIFlexData(&blob, GetVoidTD(), nullptr, 1, 1, 0), kGenericFailure);
  EXPECT_EQ(FlattenToVIFlexData(&blob, GetiL(), nullptr, 1, 1, 0), kGenericFailure);
  EXPECT_EQ(blob.m_block, nullptr);

  // The blob's refusal comes back through the host's procedure.
  uint8_t mine[4] = {};
  CVYLBlobNoDispose foreign;
  foreign.m_block = mine;
  foreign.m_size = 4;
  foreign.m_notOurs = 1;
  EXPECT_EQ(FlattenToVIFlexData(&foreign, GetiL(), &five, 1, 1, 0), TestHResultToZvErr(typhold::E_FAIL));
  const TDR cluster = GetErrorIOCTD();
  Datum error(cluster);
  EXPECT_EQ(FlattenToVIFlexData(&foreign, cluster, error.Data(), 1, 1, 0), TestHResultToZvErr(typhold::E_FAIL));
  EXPECT_EQ(Hex(mine, 4), "00 00 00 00");
}

// The int32 variant 5 with `count` attributes, attribute i a variant of the
// cluster {int32 x (i + 1), D_k}, where D_0 = {} and D_k = {D_k-1, D_k-1}:
// a few kilobytes of distinct types that all share D_k, which the flex
// format writes out in full for each of them.
QxVariant* AttributesOverSharedTypes(int32_t count, int32_t k) {
  TDR shared = TDWCluster(U("")).CheckIn();
  for (int32_t level = 1; level <= k; ++level) {
    TDWCluster w(U(""));
    w.AppendEltTD(shared);
    w.AppendEltTD(shared);
    shared = w.CheckIn();
  }
  QxVariant* top = nullptr;
  const int32_t five = 5;
  EXPECT_EQ(ConvertGDataToQxVariantEx(&five, GetiL(), &top, 0, 0, nullptr), kNoError);
  const std::vector<int32_t> zeros(static_cast<size_t>(count) + 1, 0);
  for (int32_t i = 0; i < count; ++i) {
    TDWCluster w(U(""));
    for (int32_t j = 0; j <= i; ++j) w.AppendEltTD(GetiL());
    w.AppendEltTD(shared);
    char name[16];
    std::snprintf(name, sizeof name, "a%06d", static_cast<int>(i));
    EXPECT_EQ(QxVariantSetAttributeTD(&top, name, const_cast<int32_t*>(zeros.data()), w.CheckIn(), nullptr),
              kNoError);
  }
  return top;
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// One write counts every type it writes toward the bound of element types
// that one type read from records may expand to: 16 attributes over D_10 write
// as they always did; 128 over D_18 would be hundreds of megabytes of types
// and are refused before anything is allocated for them.
TEST_F(FlexWriter, OneWriteWritesAtMostTheBoundOfElementTypes) {
  QxVariant* within = AttributesOverSharedTypes(16, 10);
  ZvErr status = kGenericFailure;
  const std::vector<uint8_t> bytes = FlexBytes(GetQxVariantTD(), &within, true, true, false, &status);
  EXPECT_EQ(status, kNoError);
  EXPECT_EQ(bytes.size(), 263866u);
  EXPECT_EQ(Fnv1a(bytes), 0x886f7eedc6ac10a5ull);
  QxVariantDestroy(within);

  QxVariant* beyond = AttributesOverSharedTypes(128, 18);
  const uint32_t handles = MMLiveHandleCount();
  ReportCapture capture;
  CVYLBlobNoDispose blob;
  EXPECT_EQ(FlattenToVIFlexData(&blob, GetQxVariantTD(), &beyond, 1, 1, 0), kCorruptData);
  EXPECT_EQ(blob.m_block, nullptr);
  EXPECT_EQ(MMLiveHandleCount(), handles);
  const auto reports = capture.WithId(0xA4DFE379);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, kDbgInfo2);
  EXPECT_EQ(reports[0].text, "A flex write expands its types to more than 1048576 element types");
  QxVariantDestroy(beyond);
}

TEST_F(FlexWriter, ThirtyTwoDimensionsAreRefused) {
  ReportCapture capture;
  const TDR many = TDRArray(32, GetiB(), nullptr);
  ZvErr status = kNoError;
  FlexBytes(many, nullptr, true, false, false, &status);
  EXPECT_EQ(status, kGenericFailure);
  EXPECT_TRUE(capture.Has(0x161282B5, "QxVariantFlattenHelper: nDims too large."));
  const TDR most = TDRArray(31, GetiB(), nullptr);
  Datum value(most);
  EXPECT_EQ(FlexBytes(most, value.Data()).size(), 4u + 10u + 31u * 4u);
}

TEST_F(FlexWriter, FunctionTypesAreReportedNotWritten) {
  ReportCapture capture;
  TDWCluster w(U(""));
  w.AppendEltTD(TDRPolyVI(7));
  ZvErr status = kNoError;
  FlexBytes(w.CheckIn(), nullptr, true, false, false, &status);
  EXPECT_EQ(status, kGenericFailure);
  EXPECT_TRUE(capture.Has(0xAD0274CE, "Really? There's a polyVICode in here?"));
}

}  // namespace
}  // namespace qxtest
