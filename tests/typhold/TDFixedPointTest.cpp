// The fixed-point kinds: formats and their lengths, data layout, record
// payloads and flattened data as bytes, reading back, conversions to and from
// the other numeric kinds, data and type comparison and the text of values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "VariantTestSupport.h"
#include "typhold/PersistTDData.h"
#include "typhold/QxVariant.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDDataType.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"

using namespace qxtest;
using typhold::FXP;

namespace {

// Ids of the reports these tests look for among the captured ones.
constexpr uint32_t kIdNoStatus = 0x46785006;
constexpr uint32_t kIdConvertNotHandled = 0x46785004;
constexpr uint32_t kIdZeroBits = 0x46785001;
constexpr uint32_t kIdBadTypeRecord = 0x4678500e;
constexpr uint32_t kIdComplexNotForVersion = 0x4678500f;
// A failed check of the fixed-point arithmetic, as the type manager reports it.
constexpr uint32_t kIdFXPAssertion = 0x2b7f0104;

// A datum of the real kind: bits, then the status byte.
struct Datum {
  // bits holds the datum's word; status is the byte right after it, where a type with overflow
  // status keeps its flag.
  uint64_t bits = 0;
  uint8_t status = 0;
  uint8_t pad[7] = {};
};
// Sixteen bytes also hold the two 8-byte parts of a complex datum.
static_assert(sizeof(Datum) == 16, "two parts fit");

// The fraction length is passed as invalid, so the word and integer lengths alone fix the format.
// The result is interned.
TDRFixedPoint Format(bool isSigned, uint16_t wl, int16_t iwl, bool status = false) {
  TDWFixedPoint w;
  w.SetSignAndLengths(isSigned ? 1 : 0, wl, iwl, FXPInvalidPartLength());
  w.SetAllocateOverflowStatus(status ? 1 : 0);
  return w.CheckIn();
}

// A signed 16-bit word with 8 fraction bits whose stored range is [lo, hi].
TDRFixedPoint Ranged(double lo, double hi, bool status) {
  TDWFixedPoint w;
  w.SetSignAndLengths(1, 16, 8, FXPInvalidPartLength());
  w.ConfigureLengths(16, 8, lo, hi, 1.0 / 256);
  w.SetAllocateOverflowStatus(status ? 1 : 0);
  return w.CheckIn();
}

class FixedPointTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  // Writes only the type's own parts under the given writer version. GetFlatSizeForSaving adds 4
  // bytes for the record's size and header words: the 56-byte payload of <+/-,16,8> with its range
  // records counts as 60.
  std::vector<uint8_t> Payload(const TD& type, uint32_t version) {
    PersistTDData context(version, nullptr);
    HandleOutputBuf out(16);
    TDDataWriter writer(&context, &out, BigEndianizer());
    EXPECT_EQ(type.GetImp()->FlattenTDPartsForSaving(&writer), kNoError);
    int32_t size = 0;
    EXPECT_EQ(type.GetImp()->GetFlatSizeForSaving(&size, &writer, nullptr), kNoError);
    EXPECT_EQ(static_cast<uint32_t>(size), out.GetPosition() + 4);  // the record's size and header words
    return TakeBytes(out);
  }
  // The whole one-type list as hex, or an empty string when flattening yields no handle. The
  // handle is disposed after copying.
  std::string Record(const TDR& type) {
    UHandle h = nullptr;
    EXPECT_EQ(FlattenOneType(&m_context, type, &h, nullptr), kNoError);
    if (!h) return std::string();
    std::string text = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
    DSDisposeHandle(h);
    return text;
  }
  // Flattens and reads back under m_context. The caller compares interned imps, so a match means
  // the record rebuilt exactly the same type.
  TDR RoundTrip(const TDR& type) {
    UHandle h = nullptr;
    EXPECT_EQ(FlattenOneType(&m_context, type, &h, nullptr), kNoError);
    TDR back;
    EXPECT_EQ(UnFlattenOneType(&m_context, h, &back, nullptr), kNoError);
    DSDisposeHandle(h);
    return back;
  }
  // A fixed-point record of the given payload, read as a one-type list.
  TDR FromPayload(const std::string& payload) {
    const std::vector<uint8_t> body = Bytes(payload.c_str());
    std::vector<uint8_t> list = Bytes("00 00 00 01");
    const size_t size = body.size() + 4;
    list.push_back(static_cast<uint8_t>(size >> 8));
    list.push_back(static_cast<uint8_t>(size));
    list.push_back(0x00);
    list.push_back(kTDFixedPointCode);
    list.insert(list.end(), body.begin(), body.end());
    for (uint8_t b : Bytes("00 01 00 00")) list.push_back(b);
    UHandle h = DSNewHandle(static_cast<uint32_t>(list.size()));
    if (!h) return TDR();
    std::memcpy(*h, list.data(), list.size());
    TDR type;
    EXPECT_EQ(UnFlattenOneType(&m_context, h, &type, nullptr), kNoError);
    DSDisposeHandle(h);
    return type;
  }
  // Besides the bytes, checks three things: the returned count matches the bytes written, no error
  // is set, and FlatDataSize times the count agrees with the total.
  std::vector<uint8_t> WriteData(const TD& type, const void* data, int32_t count, uint32_t version) {
    HandleOutputBuf out(16);
    QXDataWriter writer(&out, version, BigEndianizer(), 0);
    int32_t error = 0;
    const int32_t n = type.WriteData(&writer, data, count, &error);
    EXPECT_EQ(error, kNoError);
    std::vector<uint8_t> bytes = TakeBytes(out);
    EXPECT_EQ(static_cast<size_t>(n), bytes.size());
    EXPECT_EQ(type.GetImp()->FlatDataSize(&writer, data) * static_cast<uint32_t>(count), bytes.size());
    return bytes;
  }
  // Returns the byte count the type reports as read. The error word is not checked, so cases that
  // expect a refusal look at the count and the data.
  int32_t ReadData(const TD& type, const char* hex, void* data, int32_t count) {
    const std::vector<uint8_t> bytes = Bytes(hex);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, ScopedTestApp::kVersion, nullptr, BigEndianizer(), 0);
    int32_t error = 0;
    return type.ReadData(&reader, data, count, &error);
  }

  // m_app is declared before m_context, so the app exists before the context is built and outlives
  // it.
  ScopedTestApp m_app;
  PersistTDData m_context{ScopedTestApp::kVersion, nullptr};
};

// --- Formats ------------------------------------------------------------------------

TEST_F(FixedPointTest, ANewTypeHasTheStartupFormat) {
  // One word bit and no integer bits leave only the values 0 and 0.5, which is why the range is
  // [0, 0.5] with a delta of 0.5. This format is interned, and it is also what GetFixedPointTD and
  // the type-code default return.
  const TDRFixedPoint t;
  ASSERT_FALSE(t.IsNull());
  EXPECT_EQ(t.GetTypeCode(), kTDFixedPointCode);
  EXPECT_EQ(t.WordLength(), 1u);
  EXPECT_EQ(t.IntegerWordLength(), 0);
  EXPECT_EQ(t.IsSigned(), 0);
  EXPECT_EQ(t.RangeMin().to_float64(), 0.0);
  EXPECT_EQ(t.RangeMax().to_float64(), 0.5);
  EXPECT_EQ(t.Delta().to_float64(), 0.5);
  EXPECT_EQ(t.GetFlags(), 0x311);
  EXPECT_EQ(t.GetDataUnit(), 64);
  EXPECT_EQ(t.GetVersion(), 1);
  EXPECT_EQ(t.RangeAndDeltaAreDefault(), 1);
  EXPECT_EQ(GetFixedPointTD().GetImp(), t.GetImp());
  EXPECT_EQ(MakeDefaultTDRForTypeCode(kTDFixedPointCode).GetImp(), t.GetImp());
  // The writable view does not report the unit and byte order.
  EXPECT_EQ(TDWFixedPoint().GetDataUnit(), 0);

  // The configured default applies to types made afterwards. It is put back to (1, 0, 0) straight
  // away so that later tests, which expect the startup format, are not affected.
  SetFixedPointConfig(16, 4, 1);
  const TDRFixedPoint configured;
  SetFixedPointConfig(1, 0, 0);
  EXPECT_EQ(configured.WordLength(), 16u);
  EXPECT_EQ(configured.IntegerWordLength(), 4);
  EXPECT_EQ(configured.IsSigned(), 1);
}

// 0xFFFF as the word length and -32768 for either length mean "not given". Example: a signed word
// with 3 integer and 5 fraction bits gets WL 8, range [-4, 4 - 1/32] and delta 1/32. When all
// three are given, the word and integer lengths win: the fraction length of 100 is ignored.
// Integer bits beyond the word scale the step: 8 bits with IWL 12 step by 2^(12-8) = 16.
TEST_F(FixedPointTest, SignAndLengthsFromAnyTwoOfTheThreeLengths) {
  struct Case {
    int32_t isSigned;
    uint16_t wl;
    int16_t iwl, fwl;
    uint32_t expectWl;
    int16_t expectIwl;
    double min, max, delta;
  } cases[] = {
      {1, 0xFFFF, 3, 5, 8, 3, -4.0, 3.96875, 1.0 / 32},
      {0, 16, -32768, 4, 16, 12, 0.0, 4095.9375, 1.0 / 16},
      {0, 16, 4, 100, 16, 4, 0.0, 16.0 - 1.0 / 4096, 1.0 / 4096},
      {1, 64, 64, -32768, 64, 64, -9223372036854775808.0, 9223372036854775807.0, 1.0},
      {0, 8, 12, -32768, 8, 12, 0.0, 255.0 * 16, 16.0},  // integer bits beyond the word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectWl);
    const TDRFixedPoint t(c.isSigned, c.wl, c.iwl, c.fwl);
    EXPECT_EQ(t.WordLength(), c.expectWl);
    EXPECT_EQ(t.IntegerWordLength(), c.expectIwl);
    EXPECT_EQ(t.IsSigned(), c.isSigned);
    EXPECT_EQ(t.RangeMin().to_float64(), c.min);
    EXPECT_EQ(t.RangeMax().to_float64(), c.max);
    EXPECT_EQ(t.Delta().to_float64(), c.delta);
    EXPECT_EQ(t.FractionalWordLength(), static_cast<int16_t>(c.expectWl - c.expectIwl));
  }
}

// A compile target that allows words of at most `largest` bits.
class TargetOf : public ICompilerTargetInfo {
 public:
  explicit TargetOf(int32_t largest) : m_largest(largest) {}
  int32_t GetMaxFixedPointWordLength() const override { return m_largest; }

 private:
  int32_t m_largest;
};

// A word length of 0 becomes 1 and anything over 64 becomes 64. The integer length is clamped to
// [-2048, 2047]. A target that allows 32 bits cuts 40 to 32. The return value tells whether
// anything changed.
TEST_F(FixedPointTest, LengthValidationBringsLengthsIntoTheirLimits) {
  const TargetOf small(32);
  struct Case {
    const ICompilerTargetInfo* target;
    uint16_t wl;
    int16_t iwl;
    bool changed;
    uint16_t expectWl;
    int16_t expectIwl;
  } cases[] = {
      {nullptr, 0, 0, true, 1, 0},          {nullptr, 80, 0, true, 64, 0},
      {nullptr, 16, -3000, true, 16, -2048}, {nullptr, 16, 3000, true, 16, 2047},
      {nullptr, 64, 0, false, 64, 0},       {&small, 40, 8, true, 32, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wl << "," << c.iwl);
    uint16_t wl = c.wl;
    int16_t iwl = c.iwl;
    EXPECT_EQ(TDWFixedPoint::ValidateAndTightenLengths(c.target, &wl, &iwl), c.changed);
    EXPECT_EQ(wl, c.expectWl);
    EXPECT_EQ(iwl, c.expectIwl);
  }
  // The long form hands out the tightened format's range.
  uint16_t wl = 80;
  int16_t iwl = 8;
  FXP min, max, delta;
  EXPECT_TRUE(TDWFixedPoint::ValidateAndTightenLengths(nullptr, 1, &wl, &iwl, &min, &max, &delta));
  EXPECT_EQ(min.to_float64(), -128.0);
  EXPECT_EQ(delta.to_float64(), std::ldexp(1.0, -56));
  // A null rangeMax makes the call fail. The report lists each pointer, with a "!" before the one
  // that was null.
  ReportCapture capture;
  wl = 8;
  EXPECT_FALSE(TDWFixedPoint::ValidateAndTightenLengths(nullptr, 1, &wl, &iwl, &min, nullptr, &delta));
  EXPECT_TRUE(capture.Has(0x46785009, "All ValidateAndTightenLengths pointer args must be valid!  wl  iwl  rangeMin "
                                      "!rangeMax  delta "));
}

// A zero delta is refused and leaves the format untouched, so the word length is still 1. Covering
// [-2, 3.5] in steps of 0.25 gives a signed format whose bits span positions -2 to 2.
TEST_F(FixedPointTest, RangeAndDeltaChooseTheSmallestFormat) {
  TDWFixedPoint w;
  EXPECT_FALSE(w.SetRangeAndDelta(FXP(0.0), FXP(1.0), FXP(0.0), nullptr, true, false, false));
  EXPECT_EQ(w.WordLength(), 1u);
  ASSERT_TRUE(w.SetRangeAndDelta(FXP(-2.0), FXP(3.5), FXP(0.25), nullptr, true, false, false));
  EXPECT_EQ(w.IsSigned(), 1);
  EXPECT_EQ(w.Delta().to_float64(), 0.25);
  EXPECT_LE(w.RangeMin(), FXP(-2.0));
  EXPECT_GE(w.RangeMax(), FXP(3.5));
  EXPECT_EQ(w.MinBitPos(), -2);
  EXPECT_EQ(w.MaxBitPos(), 2);

}

// --- Layout ---------------------------------------------------------------------------

TEST_F(FixedPointTest, DataLayoutOfTheFormats) {
  struct Case {
    const char* what;
    TDR type;
    int32_t size, alignment, imaginaryOffset;
  } cases[] = {
      {"<+,1,0>", Format(false, 1, 0), 8, 8, 0},
      {"<+/-,64,64> with status", Format(true, 64, 64, true), 9, 8, 0},
      {"<+/-,24,-3000> (iwl below the limits)", Format(true, 24, -3000), 8, 8, 0},
      {"<+,12,3000> (iwl above the limits) with status", Format(false, 12, 3000, true), 9, 8, 0},
      {"complex <+,16,8>", TDRComplexFixedPoint(0, 16, 8, -32768), 16, 16, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.type.IsNull());
    EXPECT_EQ(c.type.DataSizeCore(nullptr), c.size);
    EXPECT_EQ(c.type.GetImp()->GetAlignment(nullptr), c.alignment);
    EXPECT_EQ(c.type.DefinedType(0), 1);
    if (c.imaginaryOffset) {
      EXPECT_EQ(TDRComplexFixedPoint(c.type.GetImpPtr(), 1).GetOffsetOfImaginaryData(), c.imaginaryOffset);
    }
  }
  // Under a 4-byte target alignment the status byte pads to 12.
  class Align4 : public ITargetPlatformAlignment {
   public:
    int32_t GetDataAlignment() const override { return 4; }
    int32_t GetAggregateAlignmentMode() const override { return 0; }
    int32_t GetPointerSize() const override { return 4; }
    uint32_t GetPlatformCode() const override { return 0; }
    int32_t GetNumericSize(int16_t) const override { return 0; }
  } align4;
  EXPECT_EQ(Format(true, 16, 8, true).DataSizeCore(&align4), 12);
  // A complex datum with status takes 18 bytes unpadded and 24 under 4-byte alignment. The status
  // of part 1 sits at byte 8 and that of part 0 at byte 17.
  TDWFixedPoint w(TDRComplexFixedPoint(1, 16, 8, -32768).CheckOut().GetImpPtr(), 1);
  w.SetAllocateOverflowStatus(1);
  const TDRComplexFixedPoint c(w.CheckIn().GetImpPtr(), 1);
  EXPECT_EQ(c.GetTypeCode(), kTDComplexFixedPointCode);
  EXPECT_EQ(c.DataSizeCore(&align4), 24);
  EXPECT_EQ(c.DataSizeCore(nullptr), 18);
  uint8_t datum[24] = {};
  EXPECT_EQ(c.GetPtrToOverflow(1, datum), datum + 8);
  EXPECT_EQ(c.GetPtrToOverflow(0, datum), datum + 17);

  // A word length of 0 names no format.
  ReportCapture capture;
  TDWFixedPoint zero;
  zero.ConfigureLengths(0, 0, 0, 0, 1);
  EXPECT_EQ(zero.DefinedType(0), 0);
  EXPECT_TRUE(capture.Has(kIdZeroBits, "Can't have 0 significant bits!"));
}

// The default datum is the lowest value of the stored range: 1.0 = 0x100 for [1, 2], and 0 for the
// full range of <+/-,16,8>. Inflating also clears the status byte.
TEST_F(FixedPointTest, TheDefaultDatumLiesInTheStoredRange) {
  Datum d;
  d.bits = 0x1234;
  d.status = 1;
  const TDRFixedPoint positive = Ranged(1.0, 2.0, true);
  ASSERT_EQ(positive.InflateDefData(&d, 0, 1, 0), kNoError);
  EXPECT_EQ(d.bits, 0x100u);  // 1.0
  EXPECT_EQ(d.status, 0);
  ASSERT_EQ(Format(true, 16, 8).InflateDefData(&d, 0, 1, 0), kNoError);
  EXPECT_EQ(d.bits, 0u);
}

// --- Type records ---------------------------------------------------------------------------

// <+/-,16,8> with status and its full range: flags 0x0B51, WL 16, IWL 8, then
// minimum, maximum and delta as (signed, wl, iwl, bits) records.
constexpr const char* kRangeRecords =
    "00 01 00 10 00 00 00 08 FF FF FF FF FF FF 80 00 "
    "00 01 00 10 00 00 00 08 00 00 00 00 00 00 7F FF "
    "00 00 00 01 FF FF FF F9 00 00 00 00 00 00 00 01";

// From 0x08508003 on, the configuration word starts 0B 51. At 0x08508002 and 0x08208003 it starts
// 03 51 with the same records. Writers at 0x08208002 or older get no payload at all. The whole
// record's size word 00 3C is 60: the 56-byte payload plus 4.
TEST_F(FixedPointTest, RecordPayloadByWriterVersion) {
  const TDRFixedPoint t = Format(true, 16, 8, true);
  EXPECT_EQ(Hex(Payload(t, ScopedTestApp::kVersion)),
            Hex(Bytes((std::string("0B 51 00 10 00 00 00 08 ") + kRangeRecords).c_str())));
  EXPECT_EQ(Hex(Payload(t, 0x08508003)), Hex(Payload(t, ScopedTestApp::kVersion)));
  EXPECT_EQ(Hex(Payload(t, 0x08508002)), Hex(Bytes((std::string("03 51 00 10 00 00 00 08 ") + kRangeRecords).c_str())));
  EXPECT_EQ(Hex(Payload(t, 0x08208003)), Hex(Payload(t, 0x08508002)));
  EXPECT_EQ(Hex(Payload(t, 0x08208002)), "");

  // The whole record, in the one-type list's frame.
  EXPECT_EQ(Record(t), Hex(Bytes((std::string("00 00 00 01 00 3C 00 5F 0B 51 00 10 00 00 00 08 ") + kRangeRecords +
                                  " 00 01 00 00")
                                     .c_str())));
}

// Each type must read back as the very same interned imp, which covers unit, sign, range and
// complex forms, including lengths at the edges of FXP.
TEST_F(FixedPointTest, RecordsOfManyFormatsReadBackAsTheSameType) {
  TDWFixedPoint unitAndEndian(reinterpret_cast<const unsigned char*>("volts"));
  unitAndEndian.SetSignAndLengths(0, 40, -6, -32768);
  unitAndEndian.SetDataUnit(64);
  unitAndEndian.SetAllocateOverflowStatus(1);
  TDWFixedPoint ranged;
  ranged.SetRangeAndDelta(FXP(-3.0), FXP(100.0), FXP(0.125), nullptr, true, false, false);
  const TDR cases[] = {
      TDRFixedPoint(),
      Format(true, 16, 8, true),
      Format(false, 64, 0),
      Format(true, 64, 64, true),
      Format(true, 24, -3000),
      Format(false, 12, 3000, true),
      // Near the limits of FXP: the smallest form of the delta lies below the
      // lowest integer word length (-32768 itself means "not given" here).
      Format(true, 64, -32767),
      Format(false, 64, -32767),
      Format(true, 1, 32767),
      Ranged(-1.0, 1.0, true),
      unitAndEndian.CheckIn(),
      ranged.CheckIn(),
      TDRComplexFixedPoint(1, 16, 8, -32768),
  };
  for (const TDR& t : cases) {
    SCOPED_TRACE(ToString(t));
    ASSERT_FALSE(t.IsNull());
    const TDR back = RoundTrip(t);
    EXPECT_EQ(back.GetImp(), t.GetImp());
  }
}

// A stored version of 5 and an 8-bit data unit are not kept: flags come back as 0x0351. The bytes
// consumed are 8 + 3 × 16 = 56 for range records and 8 + 3 × 8 = 32 for doubles or bare patterns.
// The format <+/-,8,4> tops out at 8 - 1/16 = 7.9375, so a stored maximum of 100 is capped there.
TEST_F(FixedPointTest, ReadingNormalisesTheConfigurationWord) {
  PersistTDData context(ScopedTestApp::kVersion, nullptr);
  struct Case {
    const char* what;
    const char* payload;
    uint16_t flags;
    double min, max, delta;
    uint32_t consumed;
  } cases[] = {
      // Version 5 and a 8-bit data unit are stored; version 1 and 64 bits come back.
      {"range records", "00 55 00 08 00 00 00 04 00 01 00 08 00 00 00 04 FF FF FF FF FF FF FF F0 "
                        "00 01 00 08 00 00 00 04 00 00 00 00 00 00 00 30 00 00 00 01 FF FF FF FE "
                        "00 00 00 00 00 00 00 01",
       0x0351, -1.0, 3.0, 0.125, 56},
      // Doubles: the maximum is capped at the format's and the range format becomes 1.
      {"doubles", "00 40 00 08 00 00 00 04 BF F0 00 00 00 00 00 00 40 59 00 00 00 00 00 00 "
                  "3F B0 00 00 00 00 00 00",
       0x0351, -1.0, 7.9375, 0.0625, 32},
      // Version 0: bare bit patterns in the type's format (the delta unsigned).
      {"bare patterns", "00 50 00 08 00 00 00 04 FF FF FF FF FF FF FF F0 00 00 00 00 00 00 00 30 "
                        "00 00 00 00 00 00 00 02",
       0x0351, -1.0, 3.0, 0.125, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = Bytes(c.payload);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TDDataReader reader(&context, &in, BigEndianizer(), 0);
    // The factory creates an empty imp, and ConstructTD then reads the payload into it. Both steps
    // are needed before the imp describes a type.
    const TDImpPtr imp = kTDFixedPointFactory.CreateTD(&reader, kTDFixedPointCode, nullptr);
    ASSERT_TRUE(imp);
    ASSERT_EQ(imp->ConstructTD(&reader), kNoError);
    const TDRFixedPoint t(imp, 1);
    EXPECT_EQ(t.GetFlags(), c.flags);
    EXPECT_EQ(t.WordLength(), 8u);
    EXPECT_EQ(t.IntegerWordLength(), 4);
    EXPECT_EQ(t.RangeMin().to_float64(), c.min);
    EXPECT_EQ(t.RangeMax().to_float64(), c.max);
    EXPECT_EQ(t.Delta().to_float64(), c.delta);
    EXPECT_EQ(in.GetPosition(), c.consumed);
  }
}

// Reading keeps bits 12-15 of the configuration word, which the comparison
// of types ignores: types that differ only there are one interned type.
TEST_F(FixedPointTest, WordBitsThatEqualityIgnoresMakeNoOtherType) {
  const std::string range =
      " 00 10 00 00 00 08 00 01 00 10 00 00 00 08 FF FF FF FF FF FF 80 00 00 01 00 10 00 00 00 08 "
      "00 00 00 00 00 00 7F FF 00 00 00 01 FF FF FF F9 00 00 00 00 00 00 00 01";
  // F3 and 03 differ only in bits 12 to 15. Both records must give the interned <+/-,16,8>.
  const TDR plain = FromPayload("03 51" + range);
  const TDR marked = FromPayload("F3 51" + range);
  ASSERT_FALSE(plain.IsNull());
  EXPECT_EQ(plain.GetImp(), TDRFixedPoint(1, 16, 8, -32768).GetImp());
  EXPECT_EQ(marked.GetImp(), plain.GetImp());
}

// The writer always stores the range as records (range format 1): a record
// whose word says the range is not stored (2 or 3) reads as the full range of
// its own format and as range format 1, so that writing it back and reading
// that gives the same type.
TEST_F(FixedPointTest, ARecordWithoutItsRangeHoldsTheFullRangeOfItsFormat) {
  // The default is set unlike the record's own format, so a match shows that the range comes from
  // the record. It is reset before any check, so a failing assertion cannot leave it changed.
  SetFixedPointConfig(8, 2, 0);  // a default format unlike the record's
  const TDR cases[] = {FromPayload("00 61 00 10 00 00 00 08"), FromPayload("00 71 00 10 00 00 00 08")};
  SetFixedPointConfig(1, 0, 0);
  for (const TDR& type : cases) {
    SCOPED_TRACE(ToString(type));
    const TDRFixedPoint t(type.GetImpPtr(), 1);
    ASSERT_FALSE(t.IsNull());
    EXPECT_EQ(t.GetFlags(), 0x0351);
    EXPECT_EQ(t.RangeAndDeltaAreDefault(), 1);
    EXPECT_EQ(t.RangeMin().to_float64(), -128.0);
    EXPECT_EQ(t.Delta().to_float64(), 1.0 / 256);
    EXPECT_EQ(RoundTrip(t).GetImp(), t.GetImp());
    EXPECT_EQ(t.GetImp(), Format(true, 16, 8).GetImp());
  }
}

// Records that name no format (lengths FXP does not know) or a range no
// datum fits are brought into a valid format with a report before any datum
// is fitted: data then keep their value through writing and reading, no
// check of the fixed-point arithmetic fails, and the type writes back as
// itself.
TEST_F(FixedPointTest, DamagedRecordsAreBroughtIntoAValidFormat) {
  // Range records of <+/-,16,8>: (signed, wl, iwl, bits).
  const std::string kMin = "00 01 00 10 00 00 00 08 FF FF FF FF FF FF 80 00 ";
  // Each range record is (signed, wl, iwl, bits): a 16-bit sign flag, a 16-bit word length, a
  // 32-bit integer length and 64 bits. kBig and kMinusBig use IWL 24, which reaches far beyond
  // <+/-,16,8>.
  const std::string kMax = "00 01 00 10 00 00 00 08 00 00 00 00 00 00 7F FF ";
  const std::string kDelta = "00 00 00 01 FF FF FF F9 00 00 00 00 00 00 00 01";
  const std::string k100 = "00 01 00 10 00 00 00 08 00 00 00 00 00 00 64 00 ";
  const std::string kMinus100 = "00 01 00 10 00 00 00 08 FF FF FF FF FF FF 9C 00 ";
  const std::string kBig = "00 00 00 10 00 00 00 18 00 00 00 00 00 00 FF FF ";  // 65535 * 2^8
  const std::string kMinusBig = "00 01 00 10 00 00 00 18 FF FF FF FF FF FF 80 00 ";  // -2^23
  struct Case {
    const char* what;
    std::string payload;
    uint32_t wl;
    int16_t iwl;
    double min, max, delta;
  } cases[] = {
      {"word length 43265", "00 51 A9 01 00 00 00 08 " + kMin + kMax + kDelta, 64, 8, -128.0, 127.99609375,
       1.0 / 256},
      {"word length 0", "00 51 00 00 00 00 00 08 " + kMin + kMax + kDelta, 1, 8, -128.0, 0.0, 1.0 / 256},
      {"integer word length 2^31 - 1", "00 51 00 10 7F FF FF FF " + kMin + kMax + kDelta, 16, 32767, -128.0,
       127.99609375, 1.0 / 256},
      {"minimum above the maximum", "00 51 00 10 00 00 00 08 " + k100 + kMinus100 + kDelta, 16, 8, -128.0,
       127.99609375, 1.0 / 256},
      {"range beyond the format", "00 51 00 10 00 00 00 08 " + kMinusBig + kBig + kDelta, 16, 8, -128.0,
       127.99609375, 1.0 / 256},
      {"zero delta", "00 51 00 10 00 00 00 08 " + kMin + kMax + "00 00 00 01 FF FF FF F9 00 00 00 00 00 00 00 00",
       16, 8, -128.0, 127.99609375, 1.0 / 256},
      {"negative delta", "00 51 00 10 00 00 00 08 " + kMin + kMax + "00 01 00 01 FF FF FF F9 FF FF FF FF FF FF FF FF",
       16, 8, -128.0, 127.99609375, 1.0 / 256},
      {"doubles: minimum above the maximum", "00 40 00 10 00 00 00 08 40 59 00 00 00 00 00 00 "
                                             "C0 59 00 00 00 00 00 00 3F 70 00 00 00 00 00 00",
       16, 8, -128.0, 127.99609375, 1.0 / 256},
      {"bare patterns: minimum above the maximum", "00 50 00 10 00 00 00 08 00 00 00 00 00 00 64 00 "
                                                   "FF FF FF FF FF FF 9C 00 00 00 00 00 00 00 00 00",
       16, 8, -128.0, 127.99609375, 1.0 / 256},
  };
  // Words at and past the edges of a signed 16-bit field. After the first read fits them, writing
  // and reading again must keep the same bits.
  const uint64_t data[] = {0, 1, 0x7FFF, static_cast<uint64_t>(-0x8000), static_cast<uint64_t>(-1), 0x100};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    const TDRFixedPoint t(FromPayload(c.payload).GetImpPtr(), 1);
    ASSERT_FALSE(t.IsNull());
    EXPECT_FALSE(capture.WithId(kIdBadTypeRecord).empty());
    EXPECT_EQ(t.WordLength(), c.wl);
    EXPECT_EQ(t.IntegerWordLength(), c.iwl);
    EXPECT_EQ(t.RangeMin().to_float64(), c.min);
    EXPECT_EQ(t.RangeMax().to_float64(), c.max);
    EXPECT_EQ(t.Delta().to_float64(), c.delta);
    EXPECT_EQ(RoundTrip(t).GetImp(), t.GetImp());
    for (uint64_t bits : data) {
      Datum once, twice;
      EXPECT_EQ(ReadData(t, Hex(&bits, 8).c_str(), &once, 1), 8);
      const std::vector<uint8_t> written = WriteData(t, &once, 1, ScopedTestApp::kVersion);
      EXPECT_EQ(ReadData(t, Hex(written).c_str(), &twice, 1), 8);
      EXPECT_EQ(twice.bits, once.bits) << Hex(&bits, 8);
    }
    // No case may trip a check of the fixed-point arithmetic while a datum is fitted or converted.
    EXPECT_TRUE(capture.WithId(kIdFXPAssertion).empty());
  }
}

// Records of every range format with lengths and range records drawn from
// the limits and beyond: whatever is read writes back as a record that reads
// as the same type, and its data keep their value through writing and reading
// without a failed check of the fixed-point arithmetic.
TEST_F(FixedPointTest, AnyRecordReadWritesBackAsItself) {
  // A fixed seed makes every run build the same 1500 records, so a failure can be replayed from
  // its traced payload.
  std::mt19937_64 rng(20240611);
  auto pick = [&rng](std::initializer_list<int64_t> values) {
    return *(values.begin() + static_cast<ptrdiff_t>(rng() % values.size()));
  };
  std::vector<uint8_t> p;
  auto put = [&p](uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Edge word lengths, with 43265 among them, plus a random 16-bit value.
  auto wordLength = [&]() { return pick({0, 1, 2, 16, 63, 64, 65, 43265, static_cast<int64_t>(rng() % 65536)}); };
  // Integer lengths around the int16 limits and down to INT32_MIN, plus a random 32-bit value.
  auto integerWordLength = [&]() {
    return pick({-2147483647 - 1, -32833, -32832, -32769, -32768, -2048, -64, 0, 8, 80, 2047, 32767, 32768,
                 static_cast<int32_t>(rng())});
  };
  // NaN, both infinities, -0.0, a denormal and huge values for range format 0, which stores
  // doubles.
  const double kDoubles[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 0.0, -0.0, 1e300, -1e300, 5e-324, 0.75, -3.5};
  ReportCapture capture;
  for (int i = 0; i < 1500; ++i) {
    p.clear();
    const uint16_t flags = static_cast<uint16_t>(rng());
    const int64_t wl = wordLength();
    put(flags, 2);
    put(static_cast<uint64_t>(wl), 2);
    put(static_cast<uint64_t>(integerWordLength()), 4);
    // Only range formats 0 and 1 store range data. Format 0 stores three doubles; format 1 stores
    // three (signed, wl, iwl, bits) records, except that version 0 with a word of at most 64 bits
    // stores only the 8-byte bits. Formats 2 and 3 store nothing past the lengths.
    const int rangeFormat = (flags & kFXPFlagRangeFormatMask) >> 4;
    const bool barePatterns = rangeFormat == 1 && (flags & kFXPFlagVersionMask) == 0 && wl <= 64;
    for (int r = 0; r < 3 && rangeFormat < 2; ++r) {
      if (rangeFormat == 0) {
        const double d = kDoubles[rng() % (sizeof kDoubles / sizeof kDoubles[0])];
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        put(bits, 8);
        continue;
      }
      if (!barePatterns) {
        // The low bit of a random number is the record's sign flag.
        put(rng() & 1, 2);
        put(static_cast<uint64_t>(wordLength()), 2);
        put(static_cast<uint64_t>(integerWordLength()), 4);
      }
      put(static_cast<uint64_t>(pick({0, 1, -1, INT64_MIN, INT64_MAX, static_cast<int64_t>(rng())})), 8);
    }
    const std::string payload = Hex(p);
    SCOPED_TRACE(payload);
    const TDRFixedPoint t(FromPayload(payload).GetImpPtr(), 1);
    ASSERT_FALSE(t.IsNull());
    // ASSERT stops this record's data checks if it does not write back as itself.
    ASSERT_EQ(RoundTrip(t).GetImp(), t.GetImp()) << ToString(t);
    EXPECT_LE(t.RangeMin(), t.RangeMax());
    for (int d = 0; d < 3; ++d) {
      const uint64_t bits = pick({0, -1, INT64_MIN, static_cast<int64_t>(rng())});
      Datum once, twice;
      // The first read is not checked: only a second pass through writing and reading must keep
      // the bits it produced.
      ReadData(t, Hex(&bits, 8).c_str(), &once, 1);
      const std::vector<uint8_t> written = WriteData(t, &once, 1, ScopedTestApp::kVersion);
      ReadData(t, Hex(written).c_str(), &twice, 1);
      ASSERT_EQ(twice.bits, once.bits) << ToString(t) << " " << Hex(&bits, 8);
    }
    const std::vector<Report> failed = capture.WithId(kIdFXPAssertion);
    // gtest evaluates the streamed message only when the assertion fails, so front() is reached
    // only when the list is not empty.
    ASSERT_TRUE(failed.empty()) << ToString(t) << ": " << failed.front().text;
  }
}

// --- Flattened data ------------------------------------------------------------------------

TEST_F(FixedPointTest, DataByWriterVersion) {
  // Data is packed in 9-byte steps, so each datum is copied without its padding. The current
  // writer stores 8 bits and the status byte. 0x08508002 drops the status. 0x08208002 writes
  // doubles: 0x180 / 256 = 1.5 as 3FF8... and -0.5 as BFE0....
  const TDRFixedPoint t = Format(true, 16, 8, true);
  Datum d[2];
  d[0].bits = 0x180;  // 1.5
  d[0].status = 1;
  d[1].bits = static_cast<uint64_t>(-0x80);  // -0.5
  const size_t step = static_cast<size_t>(t.DataSizeCore(nullptr));
  ASSERT_EQ(step, 9u);
  uint8_t packed[18] = {};
  std::memcpy(packed, &d[0], 9);
  std::memcpy(packed + 9, &d[1], 9);
  EXPECT_EQ(Hex(WriteData(t, packed, 2, ScopedTestApp::kVersion)),
            "00 00 00 00 00 00 01 80 01 FF FF FF FF FF FF FF 80 00");
  EXPECT_EQ(Hex(WriteData(t, packed, 2, 0x08508002)), "00 00 00 00 00 00 01 80 FF FF FF FF FF FF FF 80");
  EXPECT_EQ(Hex(WriteData(t, packed, 2, 0x08208002)), "3F F8 00 00 00 00 00 00 BF E0 00 00 00 00 00 00");

  uint8_t back[18] = {};
  EXPECT_EQ(ReadData(t, "00 00 00 00 00 00 01 80 01 FF FF FF FF FF FF FF 80 00", back, 2), 18);
  EXPECT_EQ(Hex(back, 18), Hex(packed, 18));
  // A status byte keeps only its flag.
  EXPECT_EQ(ReadData(t, "00 00 00 00 00 00 01 80 FF", back, 1), 9);
  EXPECT_EQ(back[8], 1);

  // A set error does no stream work and clears the destination.
  int32_t error = kGenericFailure;
  HandleOutputBuf out(16);
  QXDataWriter writer(&out, ScopedTestApp::kVersion, BigEndianizer(), 0);
  EXPECT_EQ(t.GetImp()->WriteData(&writer, packed, 2, &error), 0);
  EXPECT_EQ(out.GetPosition(), 0u);
  const std::vector<uint8_t> bytes = Bytes("00 00 00 00 00 00 01 80 01");
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  QXDataReader reader(&in, ScopedTestApp::kVersion, nullptr, BigEndianizer(), 0);
  EXPECT_EQ(t.GetImp()->ReadData(&reader, back, 1, &error), 0);
  EXPECT_EQ(in.GetPosition(), 0u);
  EXPECT_EQ(Hex(back, 9), "00 00 00 00 00 00 00 00 00");
}

// Bits above the word are dropped, then sign-extended: 0x1F0 in 8 bits becomes F0, which is -16
// when signed. A value outside the stored range is clamped to it: 0x7F00 (127.0) becomes 1.0 and
// 0x8000 becomes -1.0.
TEST_F(FixedPointTest, ReadDataIsFittedIntoTheFormatAndTheRange) {
  struct Case {
    const char* what;
    TDR type;
    const char* bytes;
    uint64_t bits;
  } cases[] = {
      {"bits above the word, signed", Format(true, 8, 4), "00 00 00 00 00 00 01 F0", 0xFFFFFFFFFFFFFFF0u},
      {"bits above the word, unsigned", Format(false, 8, 4), "FF 00 00 00 00 00 01 F0", 0xF0u},
      {"above the range", Ranged(-1.0, 1.0, false), "00 00 00 00 00 00 7F 00", 0x100u},
      {"below the range", Ranged(-1.0, 1.0, false), "FF FF FF FF FF FF 80 00", static_cast<uint64_t>(-0x100)},
      {"64-bit word", Format(false, 64, 0), "FF FF FF FF FF FF FF FF", ~uint64_t(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Datum d;
    EXPECT_EQ(ReadData(c.type, c.bytes, &d, 1), 8);
    EXPECT_EQ(d.bits, c.bits);
  }
}

// Complex data goes out as its raw 16-byte memory image, unchanged even though the writer is
// big-endian.
TEST_F(FixedPointTest, ComplexDataTravelsAsItsMemoryImage) {
  const TDRComplexFixedPoint t(1, 16, 8, -32768);
  uint64_t parts[2] = {0x180, static_cast<uint64_t>(-0x80)};
  const std::vector<uint8_t> bytes = WriteData(t, parts, 1, ScopedTestApp::kVersion);
  EXPECT_EQ(Hex(bytes), Hex(parts, 16));
  uint64_t back[2] = {};
  EXPECT_EQ(ReadData(t, Hex(bytes).c_str(), back, 1), 16);
  EXPECT_EQ(back[0], parts[0]);
  EXPECT_EQ(back[1], parts[1]);
}

// --- Writers before fixed point ---------------------------------------------------------------
//
// Writers up to 0x08208002 know no fixed point. A real type is written for
// them as a 64-bit float (its data as doubles) and the host is warned; a
// complex one has no form they could read, and its types and data are
// refused with 116 before anything is written.

namespace {

// Records each warning code the save sends, in order.
class CountingSink : public SaveForPrevWarningSink {
 public:
  void LogSaveForPrevWarning(int32_t code) override { codes.push_back(code); }
  std::vector<int32_t> codes;
};

// A one-type list as a writer of `version` writes it, and what the same
// version reads from it.
struct OldWrite {
  // Results start at -1 so a step that never ran cannot pass for kNoError. readStatus and back
  // stay unset when no handle was made.
  ZvErr status = -1;
  std::string bytes;
  bool handle = false;
  std::vector<int32_t> warnings;
  ZvErr readStatus = -1;
  TDR back;
};

// Flattens under `version` with a counting sink, then reads the handle back under that same
// version.
OldWrite WriteForVersion(const TDR& type, uint32_t version) {
  OldWrite w;
  CountingSink sink;
  PersistTDData context(version, nullptr);
  context.SetSaveForPrevWarningSink(&sink);
  UHandle h = nullptr;
  w.status = FlattenOneType(&context, type, &h, nullptr);
  w.warnings = sink.codes;
  w.handle = h != nullptr;
  if (!h) return w;
  w.bytes = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
  w.readStatus = UnFlattenOneType(&context, h, &w.back, nullptr);
  DSDisposeHandle(h);
  return w;
}

// Copies the hex into a new handle and reads it as a one-type list under `version`.
TDR ReadOneType(const std::string& hex, uint32_t version, ZvErr* status) {
  const std::vector<uint8_t> bytes = Bytes(hex);
  UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
  if (!h) return TDR();
  std::memcpy(*h, bytes.data(), bytes.size());
  PersistTDData context(version, nullptr);
  TDR type;
  *status = UnFlattenOneType(&context, h, &type, nullptr);
  DSDisposeHandle(h);
  return type;
}

// The exact refusal text, with the version printed as 8 hex digits.
std::string Refusal(const char* what, uint32_t version) {
  char text[160];
  std::snprintf(text, sizeof text,
                "Complex fixed-point %s cannot be saved for version 0x%08x: releases up to 0x08208002 know no complex "
                "fixed point",
                what, static_cast<unsigned>(version));
  return text;
}

// Two writer versions that know no fixed point.
constexpr uint32_t kOldVersions[] = {0x08008005, 0x08208002};

}  // namespace

// For these writers the type becomes a 12-byte float64 record that reads back as fD, with one
// warning of code 1. At 0x08208003 the full record is written with the 03 51 word and reads back
// as the original type, with no warning.
TEST_F(FixedPointTest, ARealTypeIsSavedForWritersBeforeFixedPointAsAFloat64) {
  const TDRFixedPoint t = Format(true, 16, 8);
  for (uint32_t version : kOldVersions) {
    SCOPED_TRACE(version);
    const OldWrite w = WriteForVersion(t, version);
    EXPECT_EQ(w.status, kNoError);
    EXPECT_EQ(w.bytes, "00 00 00 01 00 04 00 0A 00 01 00 00");
    EXPECT_EQ(w.warnings, std::vector<int32_t>{1});
    EXPECT_EQ(w.readStatus, kNoError);
    EXPECT_EQ(w.back.GetImp(), GetfD().GetImp());
  }
  const OldWrite own = WriteForVersion(t, 0x08208003);
  EXPECT_EQ(own.status, kNoError);
  EXPECT_EQ(own.bytes, Hex(Bytes((std::string("00 00 00 01 00 3C 00 5F 03 51 00 10 00 00 00 08 ") + kRangeRecords +
                                  " 00 01 00 00")
                                     .c_str())));
  EXPECT_TRUE(own.warnings.empty());
  EXPECT_EQ(own.back.GetImp(), t.GetImp());
}

TEST_F(FixedPointTest, AComplexTypeIsRefusedForWritersBeforeFixedPoint) {
  const TDRComplexFixedPoint made(1, 16, 8, -32768);
  // A type read from a record whose header carries the no-select, ephemeral
  // and column-vector bits, as fuzzed input gave it.
  ZvErr status = -1;
  // Same payload as `made` but with 8A in the header byte instead of 00, so the refusal must not
  // depend on those bits.
  const TDR flagged = ReadOneType(std::string("00 00 00 01 00 3C 8A 5E 03 51 00 10 00 00 00 08 ") + kRangeRecords +
                                      " 00 01 00 00",
                                  ScopedTestApp::kVersion, &status);
  ASSERT_EQ(status, kNoError);
  ASSERT_TRUE(flagged.IsComplex() && flagged.IsFixedPoint());
  for (const TDR& t : {static_cast<const TDR&>(made), flagged}) {
    for (uint32_t version : kOldVersions) {
      SCOPED_TRACE(version);
      ReportCapture capture;
      const OldWrite w = WriteForVersion(t, version);
      EXPECT_EQ(w.status, kOutOfRange);
      EXPECT_FALSE(w.handle);
      EXPECT_TRUE(w.warnings.empty());
      const std::vector<Report> refused = capture.WithId(kIdComplexNotForVersion);
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].level, kDbgInfo2);
      EXPECT_EQ(refused[0].text, Refusal("type", version));

      PersistTDData context(version, nullptr);
      // Preset to 99 so the test shows that the refused sizing writes 0.
      uint32_t size = 99;
      EXPECT_EQ(FlatSizeOfOneType(&context, t, &size, nullptr), kOutOfRange);
      EXPECT_EQ(size, 0u);
      // The payload alone writes nothing either.
      HandleOutputBuf out(16);
      TDDataWriter writer(&context, &out, BigEndianizer());
      EXPECT_EQ(t.GetImp()->FlattenTDPartsForSaving(&writer), kOutOfRange);
      EXPECT_EQ(out.GetPosition(), 0u);
    }
  }
  // What such a writer used to answer success for does not read under its own
  // version.
  EXPECT_EQ((ReadOneType("00 00 00 01 00 04 8A 5E 00 01 00 00", 0x08008005, &status), status), kOutOfRange);

  // From the release that gave fixed point its own code, unchanged.
  const OldWrite own = WriteForVersion(made, 0x08208003);
  EXPECT_EQ(own.status, kNoError);
  EXPECT_EQ(own.bytes, Hex(Bytes((std::string("00 00 00 01 00 3C 00 5E 03 51 00 10 00 00 00 08 ") + kRangeRecords +
                                  " 00 01 00 00")
                                     .c_str())));
  EXPECT_TRUE(own.warnings.empty());
  EXPECT_EQ(own.readStatus, kNoError);
  EXPECT_EQ(own.back.GetImp(), made.GetImp());
}

// Every road to a record sizes it first: a complex type inside a cluster, an
// array or a list of types is refused alike, and nothing is handed out.
TEST_F(FixedPointTest, TypesHoldingAComplexTypeAreRefusedForWritersBeforeFixedPoint) {
  const TDRComplexFixedPoint complex(1, 16, 8, -32768);
  TDWCluster cluster(reinterpret_cast<const unsigned char*>(""));
  cluster.AppendEltTD(GetiL());
  cluster.AppendEltTD(complex);
  const TDR clusterType = cluster.CheckIn();
  const TDRArray arrayType(1, complex, nullptr);
  TMTypeList list;
  uint32_t index = 0;
  ASSERT_EQ(list.AppendType(GetiL(), &index), kNoError);
  ASSERT_EQ(list.AppendType(complex, &index), kNoError);
  for (uint32_t version : kOldVersions) {
    SCOPED_TRACE(version);
    for (const TDR& t : {clusterType, static_cast<const TDR&>(arrayType)}) {
      const OldWrite w = WriteForVersion(t, version);
      EXPECT_EQ(w.status, kOutOfRange);
      EXPECT_FALSE(w.handle);
    }
    PersistTDData context(version, nullptr);
    UHandle h = nullptr;
    EXPECT_EQ(FlattenListOfTypes(&context, &list, nullptr, &h, 0, nullptr, 0), kOutOfRange);
    EXPECT_EQ(h, nullptr);
  }
  for (const TDR& t : {clusterType, static_cast<const TDR&>(arrayType)}) {
    const OldWrite own = WriteForVersion(t, 0x08208003);
    EXPECT_EQ(own.status, kNoError);
    EXPECT_EQ(own.readStatus, kNoError);
    EXPECT_EQ(own.back.GetImp(), t.GetImp());
  }
}

// The refusal sets both the call's error and the writer's, writes nothing, sizes the data as 0 and
// reports once.
TEST_F(FixedPointTest, ComplexDataIsRefusedForWritersBeforeFixedPoint) {
  const TDRComplexFixedPoint t(1, 16, 8, -32768);
  const uint64_t parts[2] = {0x180, static_cast<uint64_t>(-0x80)};
  for (uint32_t version : kOldVersions) {
    SCOPED_TRACE(version);
    ReportCapture capture;
    HandleOutputBuf out(16);
    QXDataWriter writer(&out, version, BigEndianizer(), 0);
    int32_t error = kNoError;
    EXPECT_EQ(t.WriteData(&writer, parts, 1, &error), 0);
    EXPECT_EQ(error, kOutOfRange);
    EXPECT_EQ(writer.GetError(), kOutOfRange);
    EXPECT_EQ(out.GetPosition(), 0u);
    EXPECT_EQ(t.GetImp()->FlatDataSize(&writer, parts), 0u);
    const std::vector<Report> refused = capture.WithId(kIdComplexNotForVersion);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, kDbgInfo2);
    EXPECT_EQ(refused[0].text, Refusal("data", version));
  }
  // From the release that gave fixed point its own code, its memory image.
  EXPECT_EQ(Hex(WriteData(t, parts, 1, 0x08208003)), Hex(parts, 16));
}

// The data of types that hold a complex datum go through its writer on every
// road: a cluster's elements, an array's elements and the blocks a sub-array
// writes where its elements lie compact.
TEST_F(FixedPointTest, DataHoldingComplexDataAreRefusedForWritersBeforeFixedPoint) {
  const TDRComplexFixedPoint complex(1, 16, 8, -32768);
  const uint64_t parts[4] = {0x180, static_cast<uint64_t>(-0x80), 0x100, 0x40};

  TDWCluster w(reinterpret_cast<const unsigned char*>(""));
  w.AppendEltTD(GetiL());
  w.AppendEltTD(complex);
  const TDRCluster cluster(w.CheckIn().GetImpPtr(), 1);
  // The complex element needs 16-byte alignment, and GetEltPtr places it within this buffer.
  alignas(16) uint8_t record[64] = {};
  ASSERT_LE(cluster.DataSizeCore(nullptr), static_cast<int32_t>(sizeof record));
  const int32_t five = 5;
  std::memcpy(cluster.GetEltPtr(0, static_cast<void*>(record)), &five, sizeof five);
  std::memcpy(cluster.GetEltPtr(1, static_cast<void*>(record)), parts, 16);

  const TDRArray array(1, complex, nullptr);
  UHandle elements = nullptr;
  // Allocates a handle for two complex elements. Its leading 32-bit count is then set to 2 by
  // hand, before the parts are copied in.
  ASSERT_EQ(SetArraySizeFromTDR(complex, 1, &elements, 2, 0), kNoError);
  ASSERT_NE(elements, nullptr);
  const int32_t two = 2;
  std::memcpy(*elements, &two, sizeof two);
  std::memcpy(array.GetFirstElementPtr(elements, nullptr), parts, sizeof parts);

  // A sub-array's descriptor: the first element, then (size, stride) for its
  // one dimension.
  struct {
    const uint64_t* first;
    int32_t size;
    intptr_t stride;
  } view = {parts, 2, 16};
  const TDRSubArray sub(1, complex, nullptr);
  ASSERT_EQ(sub.DataSizeCore(nullptr), static_cast<int32_t>(sizeof view));

  struct Case {
    const char* what;
    TDR type;
    const void* datum;
    const Endianizer* endianizer;
    std::string bytes;  // written for 0x08208003
  } cases[] = {
      {"cluster", cluster, record, BigEndianizer(), "00 00 00 05 " + Hex(parts, 16)},
      {"array", array, &elements, BigEndianizer(), "00 00 00 02 " + Hex(parts, 32)},
      {"sub-array in memory order", sub, &view, NativeEndianizerInstance(), "02 00 00 00 " + Hex(parts, 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t version : kOldVersions) {
      SCOPED_TRACE(version);
      HandleOutputBuf out(16);
      QXDataWriter writer(&out, version, c.endianizer, 0);
      EXPECT_EQ(writer.WriteData(c.type, c.datum, 1), kOutOfRange);
    }
    HandleOutputBuf out(16);
    QXDataWriter writer(&out, 0x08208003, c.endianizer, 0);
    EXPECT_EQ(writer.WriteData(c.type, c.datum, 1), kNoError);
    EXPECT_EQ(Hex(TakeBytes(out)), c.bytes);
  }
  // The element handle is not owned by any type, so the test frees it.
  DSDisposeHandle(elements);
}

// A variant holding a complex datum: its type and its data are refused alike.
class ComplexFixedPointVariantTest : public qxtest::VariantTest {};

// The same refusal reaches the writer through a variant holding the complex datum. At 0x08208003
// the flatten writes bytes and leaves the error clear.
TEST_F(ComplexFixedPointVariantTest, AVariantHoldingComplexFixedPointIsRefusedForWritersBeforeFixedPoint) {
  const TDRComplexFixedPoint complex(1, 16, 8, -32768);
  uint64_t parts[2] = {0x180, static_cast<uint64_t>(-0x80)};
  QxVariant* v = QxVariant::Create();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->SetContents(parts, complex, 0, 0, 0, 0, 0, nullptr), kNoError);
  for (uint32_t version : kOldVersions) {
    SCOPED_TRACE(version);
    HandleOutputBuf out(16);
    QXDataWriter writer(&out, version, BigEndianizer(), 0);
    QxVariantFlatten(v, &writer);
    EXPECT_EQ(writer.GetError(), kOutOfRange);
  }
  HandleOutputBuf out(16);
  QXDataWriter writer(&out, 0x08208003, BigEndianizer(), 0);
  EXPECT_GT(QxVariantFlatten(v, &writer), 0u);
  EXPECT_EQ(writer.GetError(), kNoError);
  delete v;
}

// --- Conversions -------------------------------------------------------------------------------

TEST_F(FixedPointTest, ConversionsWithTheOtherNumericKinds) {
  const TDRFixedPoint s16_8 = Format(true, 16, 8, true);
  const TDRFixedPoint s32_24 = Format(true, 32, 24);
  const TDRFixedPoint u64 = Format(false, 64, 64);
  const TDRFixedPoint narrow = Ranged(-1.0, 1.0, true);
  const TDRFixedPoint narrowNoStatus = Ranged(-1.0, 1.0, false);
  struct Case {
    const char* what;
    TDR from, to;
    // Only outBytes bytes of the destination are read back. The rest of dst is prefilled with
    // 0xEE, so stray writes would show in the status check.
    uint64_t in;        // the source's first eight bytes
    uint8_t inStatus;   // the source's ninth byte
    uint64_t out;       // the destination's bytes, zero-extended
    int32_t outBytes;
    int32_t outStatus;  // -1: no status byte
    int32_t options;
  } cases[] = {
      {"1.5 to Int16 rounds to even", s16_8, GetiW(), 0x180, 0, 2, 2, -1, 0},
      {"2.5 to Int16 rounds to even", s16_8, GetiW(), 0x280, 0, 2, 2, -1, 0},
      {"40000.25 to Int16 saturates", s32_24, GetiW(), 10240064, 0, 0x7FFF, 2, -1, 0},
      {"-1.5 to UInt8 saturates", s16_8, GetuB(), static_cast<uint64_t>(-0x180), 0, 0, 1, -1, 0},
      {"1.5 to Float64", s16_8, GetfD(), 0x180, 0, 0x3FF8000000000000u, 8, -1, 0},
      {"1.5 to Float32", s16_8, GetfS(), 0x180, 0, 0x3FC00000u, 4, -1, 0},
      {"all ones to UInt64", u64, GetuQ(), ~uint64_t(0), 0, ~uint64_t(0), 8, -1, 0},
      {"Int32 -3", GetiL(), s16_8, static_cast<uint32_t>(-3), 0, static_cast<uint64_t>(-0x300), 8, 0, 0},
      {"Float64 0.30078125", GetfD(), s16_8, 0x3FD3400000000000u, 0, 77, 8, 0, 0},
      {"Float64 1000 saturates", GetfD(), s16_8, 0x408F400000000000u, 0, 0x7FFF, 8, 1, 0},
      {"Float64 1000 saturates, not reported", GetfD(), s16_8, 0x408F400000000000u, 0, 0x7FFF, 8, 0, 8},
      {"UInt64 all ones", GetuQ(), u64, ~uint64_t(0), 0, ~uint64_t(0), 8, -1, 0},
      {"into a narrower stored range", s16_8, narrow, 0x180, 0, 0x100, 8, 1, 0},
      {"the source's overflow carries over", s16_8, narrow, 0x80, 1, 0x80, 8, 1, 0},
      {"fits: no overflow", s16_8, narrow, static_cast<uint64_t>(-0x80), 0, static_cast<uint64_t>(-0x80), 8, 0, 0},
      {"narrower range without status", s16_8, narrowNoStatus, 0x180, 0, 0x100, 8, -1, 0},
      {"Int8 -128 is the format's minimum", GetiB(), s16_8, 0x80, 0, static_cast<uint64_t>(-0x8000), 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t src[16] = {}, dst[16] = {};
    std::memcpy(src, &c.in, 8);
    src[8] = c.inStatus;
    std::memset(dst, 0xEE, sizeof dst);
    ASSERT_EQ(c.from.CopyDataConvert(c.to, src, dst, c.options), kNoError);
    uint64_t out = 0;
    std::memcpy(&out, dst, static_cast<size_t>(c.outBytes));
    EXPECT_EQ(out, c.out);
    if (c.outStatus >= 0) {
      EXPECT_EQ(dst[8], c.outStatus);
    }
  }
  // A complex destination gets its real part only.
  float complex64[2] = {9.0f, 7.0f};
  const uint64_t bits = 0x180;
  ASSERT_EQ(s16_8.CopyDataConvert(GetcS(), &bits, complex64, 0), kNoError);
  EXPECT_EQ(complex64[0], 1.5f);
  EXPECT_EQ(complex64[1], 7.0f);
  // Nothing converts into a non-numeric type.
  ReportCapture capture;
  // A Boolean destination is refused with kBadArgument and a report naming both type codes.
  uint8_t flag = 0;
  EXPECT_EQ(s16_8.CopyDataConvert(GetBoolTD(), &bits, &flag, 0), kBadArgument);
  EXPECT_TRUE(capture.Has(kIdConvertNotHandled, "CopyDataConvert (from FXPDT) tcDst=0x0021, tcSrc=0x005f"));
}

TEST_F(FixedPointTest, FormatFromADatumOrAnotherType) {
  TDWFixedPoint w;
  // A single int16 of -300 gives a signed range of [-300, -300]. The double 0.375 = 3/8 needs bit
  // -3, so the delta becomes 0.125.
  const int16_t v = -300;
  EXPECT_EQ(w.SetNumericAttributesFromData(nullptr, GetiW(), &v), 1);
  EXPECT_EQ(w.RangeMin().to_float64(), -300.0);
  EXPECT_EQ(w.RangeMax().to_float64(), -300.0);
  EXPECT_EQ(w.IsSigned(), 1);
  const double d = 0.375;
  EXPECT_EQ(w.SetNumericAttributesFromData(nullptr, GetfD(), &d), 1);
  EXPECT_EQ(w.RangeMin().to_float64(), 0.375);
  EXPECT_EQ(w.Delta().to_float64(), 0.125);

  TDWFixedPoint copy;
  // Only a fixed-point source counts as copied; the format is taken either way.
  EXPECT_EQ(copy.CopyAttributes(GetiW(), kCopyAttrNumericFormat), 0);
  EXPECT_EQ(copy.WordLength(), 16u);
  EXPECT_EQ(copy.IntegerWordLength(), 16);
  EXPECT_EQ(copy.IsSigned(), 1);
  EXPECT_EQ(copy.CopyAttributes(GetfD(), kCopyAttrNumericFormat), 0);
  EXPECT_EQ(copy.WordLength(), 64u);
  EXPECT_EQ(copy.IntegerWordLength(), 32);

  // Expected integer type codes for signed 8 and 9 bits, unsigned 33 and 16 bits, and a null
  // fixed-point handle.
  struct Next {
    TDRFixedPoint type;
    int16_t code;
  } next[] = {{Format(true, 8, 0), 0x01},   {Format(true, 9, 0), 0x02},  {Format(false, 33, 0), 0x08},
              {Format(false, 16, 0), 0x06}, {TDRFixedPoint(TDImpPtr(), 0), 0x05}};
  for (const Next& n : next) EXPECT_EQ(TDRFixedPoint::MakeNextLargestInteger(n.type).GetTypeCode(), n.code);
  const TDRFixedPoint eq = TDRFixedPoint::MakeEquivalent(TDRBasicNumeric(GetuW()));
  EXPECT_EQ(eq.WordLength(), 16u);
  EXPECT_EQ(eq.IntegerWordLength(), 16);
  EXPECT_EQ(eq.IsSigned(), 0);
}

// --- Comparison ----------------------------------------------------------------------------------

TEST_F(FixedPointTest, DataComparesByStatusThenValue) {
  // The status byte is compared first, so a set overflow sorts above any value. Values then
  // compare signed or unsigned as the format says. Each case is also checked swapped, which must
  // negate the result.
  struct Case {
    const char* what;
    TDR type;
    uint64_t a;
    uint8_t sa;
    uint64_t b;
    uint8_t sb;
    int32_t result;
  } cases[] = {
      {"signed: -1 below 1", Format(true, 16, 8), static_cast<uint64_t>(-0x100), 0, 0x100, 0, -1},
      {"unsigned: all ones above 1", Format(false, 64, 0), ~uint64_t(0), 0, 1, 0, 1},
      {"equal", Format(true, 16, 8), 0x180, 0, 0x180, 0, 0},
      {"the overflow bit first", Format(true, 16, 8, true), 0x7FFF, 0, 0x1, 1, -1},
      {"then the value", Format(true, 16, 8, true), 0x7FFF, 1, 0x1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Datum a, b;
    a.bits = c.a;
    a.status = c.sa;
    b.bits = c.b;
    b.status = c.sb;
    EXPECT_EQ(CompareDataTDR(c.type, &a, &b, 0, 0), c.result);
    EXPECT_EQ(CompareDataTDR(c.type, &b, &a, 0, 0), -c.result);
  }
}

// A differing status gives 0x10. Option 0x2000 adds 0x80000 unless the left type holds every value
// of the right, which is why wider against a gives 0 but a against wider does not. Option 0x80
// ignores the status difference. A complex or string type against a real one gives 0x100.
TEST_F(FixedPointTest, TypeComparisonBits) {
  const TDR a = Format(true, 16, 8);
  const TDR withStatus = Format(true, 16, 8, true);
  const TDR wider = Format(true, 24, 16);
  const TDR complexType = TDRComplexFixedPoint(1, 16, 8, -32768);
  EXPECT_EQ(a.CmpTD(Format(true, 16, 8), 0), 0);
  EXPECT_EQ(a.CmpTD(withStatus, 0), 0x10);
  EXPECT_EQ(a.CmpTD(withStatus, 0x2000), 0x80010);
  EXPECT_EQ(a.CmpTD(withStatus, 0x80), 0);
  EXPECT_EQ(wider.CmpTD(a, 0x2000), 0);  // the wider type holds every value of a
  EXPECT_EQ(a.CmpTD(wider, 0x2000), 0x80010);
  EXPECT_EQ(a.CmpTD(GetiL(), 0), 0x10);
  EXPECT_EQ(a.CmpTD(GetiL(), 0x2000), 0x80010);
  EXPECT_EQ(GetiL().CmpTD(a, 0), 0x10);
  EXPECT_EQ(a.CmpTD(complexType, 0), 0x100);
  EXPECT_EQ(a.CmpTD(GetStringTD(), 0), 0x100);
  EXPECT_EQ(complexType.CmpTD(GetcD(), 0), 0x10);
  EXPECT_EQ(complexType.CmpTD(TDRComplexFixedPoint(1, 16, 8, -32768), 0), 0);
  EXPECT_LT(a.GetImp()->CompareForSorting(wider.GetImp()), 0);
  EXPECT_GT(withStatus.GetImp()->CompareForSorting(a.GetImp()), 0);
}

// Toggling a set status clears it and returns false. A status of 0x81 still reads as set, but the
// reserved bits are reported. A type without status gives no status pointer and reads false, with
// a report.
TEST_F(FixedPointTest, OverflowStatusAccess) {
  const TDRFixedPoint t = Format(true, 16, 8, true);
  Datum d;
  t.SetOverflowStatus(&d, true);
  EXPECT_TRUE(t.GetOverflowStatus(&d));
  EXPECT_FALSE(t.ToggleOverflowStatus(&d));
  EXPECT_EQ(t.PtrToStatus(&d), &d.status);
  ReportCapture capture;
  d.status = 0x81;
  EXPECT_TRUE(t.GetOverflowStatus(&d));
  EXPECT_TRUE(capture.Has(0x46785005, "Reserved status bits set: 129"));
  const TDRFixedPoint plain = Format(true, 16, 8);
  EXPECT_EQ(plain.PtrToStatus(&d), nullptr);
  EXPECT_FALSE(plain.GetOverflowStatus(&d));
  EXPECT_TRUE(capture.Has(kIdNoStatus, "Getting pointer to non-existent status"));
  EXPECT_EQ(TDAllocatesOverflowStatus(t), 1);
  EXPECT_EQ(TDAllocatesOverflowStatus(plain), 0);
}

// --- Text ------------------------------------------------------------------------------------------

TEST_F(FixedPointTest, TextOfValuesOfTheRealKind) {
  // A set status adds the OV: prefix. The value is the bits scaled by 2^(IWL - WL): unsigned <4,6>
  // with bits 3 gives 3 × 2^2 = 12.
  struct Case {
    const char* what;
    TDR type;
    uint64_t bits;
    uint8_t status;
    const char* text;
  } cases[] = {
      {"1.5", Format(true, 16, 8), 0x180, 0, "1.5"},
      {"negative", Format(true, 16, 8), static_cast<uint64_t>(-0x80), 0, "-0.5"},
      {"overflowed", Format(true, 16, 8, true), 0x180, 1, "OV:1.5"},
      {"not overflowed", Format(true, 16, 8, true), 0x180, 0, "1.5"},
      {"unsigned 64 bits", Format(false, 64, 64), ~uint64_t(0), 0, "18446744073709551615"},
      {"integer bits beyond the word", Format(false, 4, 6), 0x3, 0, "12"},
      {"zero, the point 64 bits above the word", Format(true, 16, 80), 0, 0, "0"},
      // The stored range is narrower than the format: the bits still read
      // in the type's own format.
      {"narrow range", Ranged(-1.0, 1.0, false), static_cast<uint64_t>(-0x80), 0, "-0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Datum d;
    d.bits = c.bits;
    d.status = c.status;
    EXPECT_EQ(FixedPointValueToString(c.type, &d), c.text);
    EXPECT_EQ(ValueToString(c.type, &d), c.text);
  }
  // "ov?" marks a type with status. The range is printed rounded and the delta exactly.
  EXPECT_EQ(ToString(Format(true, 16, 8, true)), "fxp(ov?<+/-,16,8> [-128,127.996]:0.00390625)");
}

// --- Handles and views --------------------------------------------------------------------------------

class FixedVisitor : public ITDVisitor {
 public:
  void VisitTDRFixedPoint(TDRFixedPoint& t) override { seen.push_back(t.WordLength()); }
  void VisitTDWFixedPoint(TDWFixedPoint& t) override { seen.push_back(t.WordLength() + 100); }
  void VisitTDW(TDW&) override { seen.push_back(0); }
  void VisitTDR(TDR&) override { seen.push_back(0); }
  std::vector<uint32_t> seen;
};

// Default complex handles carry the real fixed-point code, while a constructed one carries the
// complex code. A fixed-point view accepts the complex imp but not iL. A writable view of a
// checked-in imp is null.
TEST_F(FixedPointTest, HandlesAndViews) {
  EXPECT_EQ(TDRComplexFixedPoint().GetTypeCode(), kTDFixedPointCode);
  EXPECT_EQ(TDWComplexFixedPoint().GetTypeCode(), kTDFixedPointCode);
  const TDRComplexFixedPoint c(0, 16, 8, -32768);
  EXPECT_EQ(c.GetTypeCode(), kTDComplexFixedPointCode);
  EXPECT_EQ(c.WordLength(), 16u);
  EXPECT_EQ(c.IntegerWordLength(), 8);
  EXPECT_FALSE(TDRFixedPoint(c.GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRFixedPoint(GetiL().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDWFixedPoint(c.GetImpPtr(), 1).IsNull());  // checked in

  FixedVisitor v;
  Format(true, 12, 4).Accept(&v);
  TDWFixedPoint w;
  w.Accept(&v);
  c.Accept(&v);
  // 12 comes from the read-only visit, 101 from the writable startup type (word length 1 plus 100)
  // and 16 from the complex type, which goes through the read-only fixed-point visit.
  EXPECT_EQ(v.seen, (std::vector<uint32_t>{12, 101, 16}));

  ReportCapture capture;
  c.GetImp()->PrintDebugStr(reinterpret_cast<const unsigned char*>(">"));
  std::vector<std::string> texts;
  for (const Report& r : capture.Reports()) texts.push_back(r.text);
  ASSERT_GE(texts.size(), 14u);
  // Flags 785 are 0x311, the startup flags. The unsigned <16,8> tops out at 256 - 1/256. The
  // part's own type follows one tab deeper.
  EXPECT_EQ(texts[0], ">\ttype = complex fixed point");
  EXPECT_EQ(texts[1], ">\tflags = 785");
  EXPECT_EQ(texts[2], ">\tword length = 16");
  EXPECT_EQ(texts[3], ">\tinteger word length = 8");
  EXPECT_EQ(texts[4], ">\trange min = 0.000000");
  EXPECT_EQ(texts[5], ">\trange max = 255.996094");
  EXPECT_EQ(texts[6], ">\trange delta = 0.003906");
  EXPECT_EQ(texts[7], ">\t\ttype = fixed point");
}

}  // namespace
