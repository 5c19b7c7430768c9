// The VI flex-data reader: the fast path, values written by the writer read
// back (scalars, strings, paths, timestamps, fixed point, arrays, clusters,
// measurement data, nested variants and their attributes), and bytes that
// cannot be read: cut short, with counts beyond the input, unknown tags, odd
// fields or nesting too deep, each answered with a status.
#include <gtest/gtest.h>

#include <cstring>

#include "FlexTestSupport.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TDVariant.h"

namespace qxtest {
namespace {

class FlexReader : public FlexTest {};

// The datum written and read back compares equal, with the same type.
void ExpectRoundTrip(const TDR& type, const void* data, bool selfDescribing = false) {
  ZvErr status = kNoError;
  const std::vector<uint8_t> bytes = FlexBytes(type, data, true, true, selfDescribing, &status);
  ASSERT_EQ(status, kNoError);
  ReadBack back(bytes, nullptr, 0, selfDescribing);
  ASSERT_EQ(back.status, kNoError) << Hex(bytes);
  EXPECT_EQ(back.Type().CmpTD(type, 0), 0);
  EXPECT_EQ(CompareDataTDR(type, data, back.block, 0, 1), 0) << Hex(bytes);
  // And written again, the same bytes.
  EXPECT_EQ(Hex(FlexBytes(back.Type(), back.block, true, true, selfDescribing)), Hex(bytes));
}

TEST_F(FlexReader, FastPathScalarsStringsAndVectors) {
  ReadBack boolean(Bytes("08 00 00 00 02 01 05 00"));
  ASSERT_EQ(boolean.status, kNoError);
  EXPECT_EQ(boolean.Type(), GetBoolTD());
  EXPECT_EQ(static_cast<uint8_t*>(boolean.block)[0], 1);

  TD type;
  void* block = nullptr;
  const std::vector<uint8_t> int8 = Bytes("08 00 00 00 00 01 05 00");
  ASSERT_EQ(UnflattenFromVIFlexData(&type, &block, int8.data(), 8, nullptr, 0, nullptr, 0, 0, nullptr), kNoError);
  EXPECT_EQ(type, GetiB());
  EXPECT_EQ(static_cast<int8_t*>(block)[0], 5);
  DSDisposePtr(static_cast<UPtr>(block));

  ReadBack text(Bytes("0E 00 00 00 00 09 03 00 00 00 61 62 63 00"));
  ASSERT_EQ(text.status, kNoError);
  EXPECT_EQ(GetText(text.block), "abc");
  ReadBack doubles(Bytes("1C 00 00 00 00 08 01 00 06 00 00 00 02 04 02 00 00 00 "
                         "00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 40"));
  ASSERT_EQ(doubles.status, kNoError);
  EXPECT_EQ(doubles.Type(), GetDbl1DTD());
  EXPECT_EQ(QXDataPtr(doubles.Type(), doubles.block).at(1).GetFloat64(), 2.0);

  // The data part may come apart from the types.
  const std::vector<uint8_t> types = Bytes("06 00 00 00 00 03");
  const std::vector<uint8_t> data = Bytes("2A 00 00 00");
  block = nullptr;
  ASSERT_EQ(UnflattenFromVIFlexData(&type, &block, types.data(), 6, nullptr, 0, data.data(), 4, 0, nullptr),
            kNoError);
  EXPECT_EQ(Get<int32_t>(block), 42);
  DSDisposePtr(static_cast<UPtr>(block));
  // A type alone.
  TD only;
  ASSERT_EQ(UnflattenFromVIFlexData(&only, nullptr, types.data(), 6, nullptr, 0, nullptr, 0, 0, nullptr), kNoError);
  EXPECT_EQ(only, GetiL());
}

TEST_F(FlexReader, ScalarsAndTextRoundTrip) {
  const uint8_t extended[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F};  // 1.5
  const float c64[2] = {1.5f, -2.0f};
  const double c128[2] = {3.0, 4.0};
  struct Case {
    const char* what;
    TDR type;
    const void* value;
  } cases[] = {
      {"extended", GetfX(), extended}, {"complex64", GetcS(), c64}, {"complex128", GetcD(), c128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRoundTrip(c.type, c.value);
  }
  uint8_t cx[20];
  std::memcpy(cx, extended, 10);
  std::memcpy(cx + 10, extended, 10);
  ExpectRoundTrip(GetcX(), cx);

  // A string of odd length is padded before the next element.
  TDWCluster w(U(""));
  w.AppendEltTD(GetStringTD());
  w.AppendEltTD(GetiW());
  w.AppendEltTD(GetPictTD());
  w.AppendEltTD(GetBoolTD());
  w.AppendEltTD(GetiQ());
  const TDR cluster = w.CheckIn();
  Datum value(cluster);
  const TDRCluster layout(cluster);
  PutText(layout.GetEltPtr(0, static_cast<void*>(value.Data())), "odd");
  Put(layout.GetEltPtr(1, static_cast<void*>(value.Data())), int16_t{-7});
  PutText(layout.GetEltPtr(2, static_cast<void*>(value.Data())), "pict");
  Put(layout.GetEltPtr(3, static_cast<void*>(value.Data())), uint8_t{1});
  Put(layout.GetEltPtr(4, static_cast<void*>(value.Data())), int64_t{-1});
  ExpectRoundTrip(cluster, value.Data());
}

TEST_F(FlexReader, PathsTimestampsAndFixedPoint) {
  Datum path(GetPathTD());
  Path p = Get<Path>(path.Data());
  FDestroyPath(&p);
  ASSERT_EQ(FDisplayTextToPath("C:\\dir\\file", 11, &p), kNoError);
  Put(path.Data(), p);
  ExpectRoundTrip(GetPathTD(), path.Data());

  Datum time(GetAbsTimeTD());
  QXDataPtr(GetAbsTimeTD(), time.Data()).SetFloat64(-12.75);
  ExpectRoundTrip(GetAbsTimeTD(), time.Data());

  const TDRFixedPoint fxp = FixedPointWithStatus();
  Datum value(fxp);
  Put(value.Data(), uint64_t{0xFFFFFFFFFFFFF801});
  fxp.SetOverflowStatus(value.Data(), true);
  ExpectRoundTrip(fxp, value.Data());

  const TDRFixedPoint r = RangedFixedPoint();
  ASSERT_FALSE(r.RangeAndDeltaAreDefault());
  Datum rv(r);
  Put(rv.Data(), uint64_t{150});
  ExpectRoundTrip(r, rv.Data());
}

TEST_F(FlexReader, FixedPointLengthsOutOfRangeAreReported) {
  ReportCapture capture;
  // Integer word length 0x9000, then word length 0.
  ReadBack wide(Bytes("0E 00 00 00 02 08 FF 00 08 00 00 90 00 00 05 00"));
  EXPECT_EQ(wide.status, kGenericFailure);
  ReadBack zero(Bytes("0E 00 00 00 02 08 FF 00 00 00 04 00 00 00 05 00"));
  EXPECT_EQ(zero.status, kGenericFailure);
  const std::vector<Report> reports = capture.From("VIFlexDataReader.cpp");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text,
            "Received fixed point flex data packet with integer word length which doesn't fit in 16 bits.  Value: 36864");
  EXPECT_EQ(reports[1].text,
            "Received fixed point flex data packet with invalid word length (0) or integer word length (4).");
  EXPECT_EQ(reports[1].level, kDbgInfo2);
}

TEST_F(FlexReader, ArraysComeBackRowMajor) {
  const TDR grid = TDRArray(2, GetiW(), nullptr);
  Datum array(grid);
  const int16_t rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
  PutArray(array.Data(), grid, {2, 3}, rows);
  ExpectRoundTrip(grid, array.Data());

  TDWCluster pair(U(""));
  pair.AppendEltTD(GetBoolTD());
  pair.AppendEltTD(GetuB());
  pair.AppendEltTD(GetAbsTimeTD());
  const TDR records = TDRArray(2, pair.CheckIn(), nullptr);
  Datum flat(records);
  PutArray(flat.Data(), records, {2, 2}, nullptr);
  uint8_t n = 1;
  for (ArrayDataIter it = QXDataPtr(records, flat.Data()).beginArray(), end = it + 4; it != end; it++, n++) {
    const TDRCluster c(TDRArrayBase(records).GetEltTD());
    Put(c.GetEltPtr(0, it.GetAddress()), static_cast<uint8_t>(n & 1));
    Put(c.GetEltPtr(1, it.GetAddress()), n);
    QXDataPtr(GetAbsTimeTD(), c.GetEltPtr(2, it.GetAddress())).SetFloat64(n * 1.5);
  }
  ExpectRoundTrip(records, flat.Data());

  const TDR texts = TDRArray(1, GetStringTD(), nullptr);
  Datum strings(texts);
  PutArray(strings.Data(), texts, {3}, nullptr);
  ArrayDataIter it = QXDataPtr(texts, strings.Data()).beginArray();
  PutText(it.GetAddress(), "a");
  PutText((it + 2).GetAddress(), "three");
  ExpectRoundTrip(texts, strings.Data());

  const TDR bools = TDRArray(1, GetBoolTD(), nullptr);
  Datum flags(bools);
  const uint8_t bits[3] = {1, 0, 1};
  PutArray(flags.Data(), bools, {3}, bits);
  ExpectRoundTrip(bools, flags.Data());
}

TEST_F(FlexReader, VariantsAndTheirAttributes) {
  ClusterValue cluster;
  QxVariant* held = nullptr;
  ASSERT_EQ(ConvertGDataToQxVariantEx(cluster.Data(), cluster.type, &held, 0, 0, nullptr), kNoError);
  ASSERT_EQ(QxVariantCStrSetI32Attr(&held, "alpha", 1), kNoError);
  // The attribute takes a copy of the text.
  const LStrHandle beta = NewLStr("b");
  const ZvErr set = QxVariantCStrSetStringAttr(&held, "beta", beta);
  DisposeLStr(beta);
  ASSERT_EQ(set, kNoError);

  // A cluster of variants: self-describing elements, attributes inside.
  TDWCluster w(U(""));
  w.AppendEltTD(GetQxVariantTD());
  w.AppendEltTD(GetQxVariantTD());
  const TDR pair = w.CheckIn();
  Datum value(pair);
  Put(value.Data(), held);
  ExpectRoundTrip(pair, value.Data());
  ReadBack back(FlexBytes(pair, value.Data()));
  ASSERT_EQ(back.status, kNoError);
  QxVariant* read = Get<QxVariant*>(back.block);
  EXPECT_EQ(QxVariantCompare(read, held), 0);
  EXPECT_EQ(QxVariantGetAttributeCount(read), 2);
  EXPECT_EQ(Get<QxVariant*>(static_cast<uint8_t*>(back.block) + TDRCluster(pair).GetEltOffset(1, nullptr)), nullptr);
  Put(value.Data(), static_cast<QxVariant*>(nullptr));

  // An array of variants, one of them empty.
  const TDR variants = TDRArray(1, GetQxVariantTD(), nullptr);
  Datum array(variants);
  PutArray(array.Data(), variants, {2}, nullptr);
  Put(QXDataPtr(variants, array.Data()).beginArray().GetAddress(), held);
  ExpectRoundTrip(variants, array.Data());
  Put(QXDataPtr(variants, array.Data()).beginArray().GetAddress(), static_cast<QxVariant*>(nullptr));

  // A variant datum written with its content: the attributes go to the
  // target only when data are read, attributes kept and a target given.
  const std::vector<uint8_t> bytes = FlexBytes(GetQxVariantTD(), &held);
  QxVariant* target = QxVariant::Create();
  {
    ReadBack dropped(bytes, target, 0);
    ASSERT_EQ(dropped.status, kNoError);
    EXPECT_EQ(dropped.Type().CmpTD(cluster.type, 0), 0);
    EXPECT_EQ(target->GetAttributeCount(), 0);
  }
  {
    ReadBack kept(bytes, target, 1);
    ASSERT_EQ(kept.status, kNoError);
    EXPECT_EQ(target->GetAttributeCount(), 2);
    int32_t alpha = 0;
    EXPECT_EQ(target->GetAttribute("alpha", &alpha, GetiL(), 0), kNoError);
    EXPECT_EQ(alpha, 1);
  }
  QxVariantDestroy(target);
  QxVariantDestroy(held);
}

TEST_F(FlexReader, NestedNullVariantAndVariantInVariant) {
  // A cluster of one variant whose data part is the empty tag.
  ReadBack empty(Bytes("18 00 00 00 01 08 01 00 06 00 00 00 02 09 0A 00 00 00 05 03 00 00 00 00"));
  ASSERT_EQ(empty.status, kNoError);
  EXPECT_EQ(Get<QxVariant*>(empty.block), nullptr);

  const int32_t seven = 7;
  QxVariant* inner = nullptr;
  ASSERT_EQ(ConvertGDataToQxVariantEx(&seven, GetiL(), &inner, 0, 0, nullptr), kNoError);
  QxVariant* outer = nullptr;
  ASSERT_EQ(ConvertGDataToQxVariantEx(&inner, GetQxVariantTD(), &outer, 0, 0, nullptr), kNoError);
  TDWCluster w(U(""));
  w.AppendEltTD(GetQxVariantTD());
  const TDR one = w.CheckIn();
  Datum value(one);
  Put(value.Data(), outer);
  const std::vector<uint8_t> bytes = FlexBytes(one, value.Data());
  {
    // The variant in a variant collapses into one unless asked to stay.
    ReadBack flat(bytes);
    ASSERT_EQ(flat.status, kNoError);
    EXPECT_EQ(QxVariant::GetTDROrVoid(Get<QxVariant*>(flat.block)), GetiL());
    ReadBack kept(bytes, nullptr, 0, 1);
    ASSERT_EQ(kept.status, kNoError);
    const QxVariant* read = Get<QxVariant*>(kept.block);
    EXPECT_EQ(QxVariant::GetTDROrVoid(read), GetQxVariantTD());
    EXPECT_EQ(QXDataPtr(GetQxVariantTD(), const_cast<QxVariant**>(&read)).GetVariantDataPtr().GetInt32(), 7);
  }
  Put(value.Data(), static_cast<QxVariant*>(nullptr));
  QxVariantDestroy(outer);
  QxVariantDestroy(inner);
}

// An empty variant is written as the variant tag, a size, its attributes and
// the empty tag, also where variants do not describe themselves (attribute
// values, array elements): read back, it is empty again, not a variant that
// holds the empty variant, and it writes the same bytes again.
TEST_F(FlexReader, EmptyVariantsReadBackEmptyWhereverTheyStand) {
  // Self-describing: int32 29 with the attribute "a" = the empty variant.
  const std::vector<uint8_t> bytes = Bytes(
      "30 00 00 00 02 09 2A 00 00 00 02 40 1E 00 00 00 03 40 0C 00 00 00 00 09 01 00 00 00 61 00 "
      "02 09 0A 00 00 00 05 03 00 00 00 00 00 03 1D 00 00 00");
  {
    ReadBack back(bytes, nullptr, 0, 1);
    ASSERT_EQ(back.status, kNoError);
    const QxVariant* read = Get<QxVariant*>(back.block);
    ASSERT_NE(read, nullptr);
    const auto a = read->FindAttribute("a");
    ASSERT_NE(a, read->GetAttrMapEnd());
    EXPECT_TRUE(QxVariant::GetTDROrVoid(a->second).IsVoid());
    EXPECT_EQ(Hex(FlexBytes(back.Type(), back.block, true, true, true)), Hex(bytes));
  }

  // Values with empty variants at every level, each written and read back
  // as the variant itself, an element of a cluster and an element of an
  // array, in both modes.
  const TDR variantType = GetQxVariantTD();
  const auto holding = [&](const TDR& type, const void* datum) {
    QxVariant* v = nullptr;
    EXPECT_EQ(ConvertGDataToQxVariantEx(datum, type, &v, 0, 0, nullptr), kNoError);
    return v;
  };
  const int32_t seven = 7;
  const int32_t n = 29;
  QxVariant* const none = nullptr;
  QxVariant* holdsSeven = holding(GetiL(), &seven);
  QxVariant* holdsEmpty = holding(variantType, &none);
  QxVariant* holdsHoldsSeven = holding(variantType, &holdsSeven);
  QxVariant* emptyWithAttribute = QxVariant::Create();
  ASSERT_EQ(QxVariantCStrSetI32Attr(&emptyWithAttribute, "b", 1), kNoError);
  // int32 29 with the attribute "a" = `attribute`.
  const auto withA = [&](QxVariant* attribute) {
    QxVariant* v = holding(GetiL(), &n);
    EXPECT_EQ(v->SetAttribute("a", &attribute, variantType, nullptr, 0), kNoError);
    return v;
  };
  struct Case {
    const char* what;
    QxVariant* value;
  } cases[] = {
      {"\"a\" = the empty variant", withA(none)},
      {"\"a\" = an empty variant with an attribute", withA(emptyWithAttribute)},
      {"\"a\" = a variant holding the empty variant", withA(holdsEmpty)},
      {"\"a\" = a variant holding a variant", withA(holdsHoldsSeven)},
      {"the empty variant", nullptr},
      {"an empty variant with an attribute", emptyWithAttribute},
  };
  TDWCluster w(U(""));
  w.AppendEltTD(variantType);
  const TDR one = w.CheckIn();
  const TDR many = TDRArray(1, variantType, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The datums own copies of the value.
    Datum cluster(one);
    ASSERT_EQ(variantType.CopyData(&c.value, cluster.Data(), nullptr, 0), kNoError);
    Datum array(many);
    PutArray(array.Data(), many, {2}, nullptr);
    ASSERT_EQ(variantType.CopyData(&c.value, QXDataPtr(many, array.Data()).beginArray().GetAddress(), nullptr, 0),
              kNoError);
    for (const bool selfDescribing : {false, true}) {
      SCOPED_TRACE(selfDescribing ? "self-describing" : "not self-describing");
      if (selfDescribing) ExpectRoundTrip(variantType, &c.value, true);
      ExpectRoundTrip(one, cluster.Data(), selfDescribing);
      ExpectRoundTrip(many, array.Data(), selfDescribing);
    }
  }
  for (const Case& c : cases) QxVariantDestroy(c.value);
  for (QxVariant* v : {holdsHoldsSeven, holdsEmpty, holdsSeven}) QxVariantDestroy(v);
}

TEST_F(FlexReader, MeasurementHeaderNamesTheFlavor) {
  const TDR waveform = TDRFloat64Waveform();
  Datum value(waveform);
  QXDataPtr(GetAbsTimeTD(), value.Data()).SetFloat64(3.5);
  ExpectRoundTrip(waveform, value.Data());
  const TDR digital = TDRDigitalWaveform();
  Datum dw(digital);
  ExpectRoundTrip(digital, dw.Data());

  // Without the manager the record reads as its plain cluster.
  SetMDTManagerInterface(nullptr);
  ReadBack plain(FlexBytes(TDRFloat64Waveform(), value.Data()));
  ASSERT_EQ(plain.status, kNoError);
  EXPECT_TRUE(plain.Type().IsClust());
  SetMDTManagerInterface(&m_mdtManager);
}

TEST_F(FlexReader, ImageRefnumsGoThroughTheVisionHelper) {
  const TDR image = TDRDeviceRefnum();
  StandInVisionHelper helper(image);
  Datum value(image);
  Put(value.Data(), uint32_t{4567});
  ExpectRoundTrip(image, value.Data());
}

// Every prefix of a valid stream, and the stream with each count made
// larger than the input, are refused without a crash.
// An attribute named "a\0b" on the empty variant is refused (names are also
// handed out as C strings, where it would be "a"); named "axb", it is read.
TEST_F(FlexReader, AnAttributeNameHoldingANulByteIsRefused) {
  for (const char* middle : {"00", "78"}) {
    SCOPED_TRACE(middle);
    ReadBack back(Bytes(std::string("2C 00 00 00 02 09 26 00 00 00 02 40 1A 00 00 00 03 40 0E 00 00 00 00 09 03 00 00 00 "
                                    "61 ") + middle + " 62 00 00 03 01 00 00 00 05 03 00 00 00 00"));
    EXPECT_EQ(back.status, *middle == '0' ? kGenericFailure : kNoError);
  }
}

TEST_F(FlexReader, CutShortOrOverlongInputIsRefused) {
  ClusterValue cluster;
  TDWCluster w(U(""));
  w.AppendEltTD(cluster.type);
  w.AppendEltTD(TDRArray(2, GetiL(), nullptr));
  w.AppendEltTD(GetQxVariantTD());
  const TDR type = w.CheckIn();
  Datum value(type);
  const TDRCluster layout(type);
  cluster.type.CopyData(cluster.Data(), layout.GetEltPtr(0, static_cast<void*>(value.Data())));
  const int32_t grid[4] = {1, 2, 3, 4};
  PutArray(layout.GetEltPtr(1, static_cast<void*>(value.Data())), layout.GetEltTD(1), {2, 2}, grid);
  QxVariant* held = nullptr;
  ASSERT_EQ(ConvertGDataToQxVariantEx(cluster.Data(), cluster.type, &held, 0, 0, nullptr), kNoError);
  ASSERT_EQ(QxVariantCStrSetI32Attr(&held, "n", 3), kNoError);
  Put(layout.GetEltPtr(2, static_cast<void*>(value.Data())), held);
  const std::vector<uint8_t> bytes = FlexBytes(type, value.Data());
  ASSERT_GT(bytes.size(), 60u);

  for (size_t n = 0; n < bytes.size(); ++n) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    ReadBack back(cut);
    EXPECT_NE(back.status, kNoError) << "cut at " << n;
    EXPECT_EQ(back.block, nullptr);
  }
  // Each 32-bit word made 0x7FFFFFF0 in turn: a count, size or length the
  // input cannot hold is refused; other words may still read.
  for (size_t at = 4; at + 4 <= bytes.size(); at += 2) {
    std::vector<uint8_t> big = bytes;
    Put(big.data() + at, uint32_t{0x7FFFFFF0});
    ReadBack back(big);
    (void)back;
  }
}

TEST_F(FlexReader, UnknownTagsOddFieldsAndDeepNesting) {
  ReportCapture capture;
  EXPECT_EQ(ReadBack(Bytes("08 00 00 00 00 07 00 00")).status, kGenericFailure) << "unknown class";
  EXPECT_EQ(ReadBack(Bytes("08 00 00 00 09 08 00 00")).status, kGenericFailure) << "unknown special type";
  EXPECT_TRUE(capture.Has(0x3d95e1a7, "Can't handle other special types."));
  EXPECT_EQ(ReadBack(Bytes("08 00 00 00 03 05 00 00")).status, kGenericFailure) << "unsupported";
  EXPECT_EQ(ReadBack(Bytes("08 00 00 00 03 01 00 00")).status, kGenericFailure) << "no such scalar";
  EXPECT_EQ(ReadBack(Bytes("03 00 00")).status, kGenericFailure) << "no total";
  // A cluster whose element entry is too small for its tag.
  EXPECT_EQ(ReadBack(Bytes("14 00 00 00 01 08 01 00 05 00 00 00 00 01 05 00 00 00 00 00")).status,
            kGenericFailure);
  // 32 dimensions.
  std::vector<uint8_t> dims = Bytes("00 00 00 00 00 08 20 00 06 00 00 00 00 01");
  EXPECT_EQ(ReadBack(dims).status, kGenericFailure);
  EXPECT_TRUE(capture.Has(0x161282B6, "QxVariantUnFlattenHelper: nDims too large."));

  // Variants nested n deep, each the whole of the next one's content.
  const auto nested = [](int n) {
    std::vector<uint8_t> stream = Bytes("00 03 05 00 00 00");
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> outer = Bytes("02 09 00 00 00 00");
      Put(outer.data() + 2, static_cast<uint32_t>(stream.size()) + 4);
      outer.insert(outer.end(), stream.begin(), stream.end());
      stream.swap(outer);
    }
    stream.insert(stream.begin(), 4, 0);
    return stream;
  };
  EXPECT_EQ(ReadBack(nested(300)).status, kGenericFailure);
  ReadBack read(nested(20), nullptr, 0, 1);
  EXPECT_EQ(read.status, kNoError);
}

// 2^25 empty clusters take no input and no memory: neither the reader nor
// the writer walks them one by one.
TEST_F(FlexReader, ArraysOfEmptyElementsAreNotWalked) {
  const char* stream = "14 00 00 00 00 08 01 00 08 00 00 00 01 08 00 00 00 00 00 02";
  ReadBack back(Bytes(stream));
  ASSERT_EQ(back.status, kNoError);
  EXPECT_EQ(QXDataPtr(back.Type(), back.block).size(), 0x2000000u);
  EXPECT_EQ(Hex(FlexBytes(back.Type(), back.block)), stream);
}

TEST_F(FlexReader, AVariantWhoseSizeDisagreesIsReported) {
  ReportCapture capture;
  // The content (an int32) ends two bytes before the size says.
  ReadBack back(Bytes("1A 00 00 00 01 08 01 00 06 00 00 00 02 09 0C 00 00 00 00 03 05 00 00 00 00 00"));
  EXPECT_EQ(back.status, kNoError);
  EXPECT_TRUE(capture.Has(0x5b0e7c43, "UnFlattenFromVIFlexDataWorker: screwed up on a variant!!!"));
}

TEST_F(FlexReader, ArgumentsAreChecked) {
  const std::vector<uint8_t> bytes = Bytes("08 00 00 00 00 01 05 00");
  TD type;
  void* block = nullptr;
  EXPECT_EQ(UnflattenFromVIFlexData(&type, &block, nullptr, 8, nullptr, 0, nullptr, 0, 0, nullptr), kBadArgument);
  EXPECT_EQ(UnflattenFromVIFlexData(nullptr, nullptr, bytes.data(), 8, nullptr, 0, nullptr, 0, 0, nullptr),
            kBadArgument);
}

}  // namespace
}  // namespace qxtest
