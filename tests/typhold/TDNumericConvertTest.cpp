// Converting numeric data between kinds: every pair of representations, enum
// mapping and clamping, units, lossless conversion, attribute copying and
// the representation and event-type enums.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestApp.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/TDNumeric.h"
#include "typhold/TypeManager.h"
#include "zorvik/NumericSupport.h"

using namespace qxtest;

namespace {

// Lets string literals be passed where the handle constructors and name checks take unsigned byte
// strings.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Appends the items in list order, so each item's index is its position in the list; an empty list
// gives an enum with no items.
TDWEnum EnumOf(std::initializer_list<const char*> items) {
  TDWEnum e;
  for (const char* item : items) e << item;
  return e;
}

// Checks the enum in, giving the read-only form that the read-only numeric constructors take.
TDREnum REnumOf(std::initializer_list<const char*> items) { return EnumOf(items).CheckIn(); }

// A type of any numeric code: the plain kinds, the enum codes with an enum of
// five items, the units codes with metres.
TDR TypeOfCode(int16_t code) {
  // The enum codes receive a five-item enum and the codes from 0x19 up receive units; the
  // expectation below confirms that the attribute moved the type code to the requested one.
  TDWBasicNumeric t(MakeBasicNumericImpForCode(TDImpPtr(), code), 1);
  if (code >= 0x15 && code <= 0x17) t.SetEnum(EnumOf({"a", "b", "c", "d", "e"}));
  if (code >= 0x19) {
    TDWUnits metres;
    metres.SetUnit(3, 1);
    t.SetUnits(metres);
  }
  EXPECT_EQ(t.GetTypeCode(), code);
  return t.CheckIn();
}

// Reads a datum of any numeric code as a Float64 (code 0x0A). The result starts at 0, so a
// conversion that writes nothing reads as 0 and fails a comparison with 3.0.
double AsDouble(int16_t code, const void* datum) {
  double v = 0;
  ConvertNum(code, datum, 0x0A, &v);
  return v;
}

class NumericConvertTest : public ::testing::Test {
 protected:
  ScopedTestApp m_app;
};

TEST_F(NumericConvertTest, EveryRepresentationConvertsIntoEveryOther) {
  // These are the plain kinds 0x01 to 0x0E, the enum codes 0x15 to 0x17 and the units codes 0x19
  // to 0x1E; 0x18 has no factory, as TDNumericTest shows.
  const int16_t codes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                           0x0C, 0x0D, 0x0E, 0x15, 0x16, 0x17, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E};
  for (int16_t s : codes) {
    const TDR source = TypeOfCode(s);
    // Twenty bytes holds the widest datum, a 20-byte ComplexExt, and zero fill covers the kinds
    // that take fewer bytes.
    uint8_t src[20] = {};
    const int32_t three = 3;
    // Seeds the source from an Int32 3. Three fits every kind, including the five-item enums
    // (index 3 of 0 to 4), so no pair clamps and every destination must read back exactly 3.0.
    ConvertNum(0x03, &three, s, src);
    for (int16_t d : codes) {
      SCOPED_TRACE(testing::Message() << std::hex << "0x" << s << " into 0x" << d);
      const TDR destination = TypeOfCode(d);
      uint8_t dst[24];
      // The 0xCD fill sets a mark just past the destination's size; for an Int8 destination,
      // dst[1] must still hold 0xCD after the copy.
      std::memset(dst, 0xCD, sizeof dst);
      EXPECT_EQ(source.CopyDataConvert(destination, src, dst, 0), kNoError);
      EXPECT_EQ(AsDouble(d, dst), 3.0);
      // Exactly the destination's bytes are written.
      EXPECT_EQ(dst[destination.DataSizeCore(nullptr)], 0xCD);
    }
  }
}

TEST_F(NumericConvertTest, ConversionIntoAnEnumClampsToItsItems) {
  const TDR five = TDRUInt16(REnumOf({"a", "b", "c", "d", "e"}), nullptr);
  struct Case {
    TDR source;
    double value;
    uint16_t expected;
  };
  // Against five items, anything below 0 becomes 0 and anything above the last index becomes 4:
  // 70, 5, 1e12 and 255 all give 4, and -3 and -1e9 give 0. Float64 3.4 gives 3, so the fraction
  // is dropped before the index is chosen.
  const Case cases[] = {
      {TDRInt32(), 70, 4},      {TDRInt32(), -3, 0},   {TDRInt32(), 2, 2},
      {TDRInt32(), 5, 4},       {TDRInt32(), 4, 4},
      {TDRFloat64(), 3.4, 3},   {TDRFloat64(), -1e9, 0}, {TDRUInt64(), 1e12, 4},
      {TDRUInt8(), 255, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t src[16] = {};
    // Each value is first stored in the source's own kind, so the copy starts from a real Int32,
    // Float64, UInt64 or UInt8 datum; sixteen bytes covers all of these.
    ConvertNum(0x0A, &c.value, c.source.GetTypeCode(), src);
    // The 0xEEEE preset is no valid result, so a copy that writes nothing cannot pass.
    uint16_t dst = 0xEEEE;
    EXPECT_EQ(c.source.CopyDataConvert(five, src, &dst, 0), kNoError);
    EXPECT_EQ(dst, c.expected);
  }
  // An enum of no items clamps to the all-ones value of its width.
  const TDR empty = TDRUInt8(REnumOf({}), nullptr);
  // Even 1, the smallest value past index 0, has no item to land on when the enum is empty.
  const int32_t one = 1;
  uint8_t out = 0;
  EXPECT_EQ(TDRInt32().CopyDataConvert(empty, &one, &out, 0), kNoError);
  EXPECT_EQ(out, 0xFF);
}

TEST_F(NumericConvertTest, EnumsWhoseItemsDifferAreMappedByName) {
  const TDR abc = TDRUInt16(REnumOf({"a", "b", "c"}), nullptr);
  const TDR ca = TDRUInt32(REnumOf({"c", "a"}), nullptr);
  const TDR ab = TDRUInt8(REnumOf({"a", "b"}), nullptr);
  const TDR abcd = TDRUInt8(REnumOf({"a", "b", "c", "d"}), nullptr);
  const TDR xb = TDRUInt8(REnumOf({"x", "b"}), nullptr);
  const TDR yb = TDRUInt8(REnumOf({"y", "b"}), nullptr);
  struct Case {
    const char* name;
    TDR from, to;
    uint16_t value;
    uint32_t expected;
  };
  // For abc into ca, c (index 2) is item 0 of ca and maps to 0. For b, which ca lacks, the value 1
  // is kept because it is below ca's count of two. A value of 5 lies past abc's three items and
  // becomes 0. When the shorter list's items match the longer one's leading items, the value is
  // clamped rather than mapped, so 3 from abcd becomes 1 in ab.
  const Case cases[] = {
      {"c is item 0 there", abc, ca, 2, 0},
      {"b is absent but below the count", abc, ca, 1, 1},
      {"beyond the source's items", abc, ca, 5, 0},
      {"agreeing items are clamped, not mapped", abcd, ab, 3, 1},
      {"agreeing items keep the value", ab, abcd, 1, 1},
      {"only the first item differs: x is absent", xb, yb, 0, 0},
      {"only the first item differs: b is found", xb, yb, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t src[4] = {};
    // The value is stored through a UInt16 (code 0x06) into whatever width the source enum has.
    ConvertNum(0x06, &c.value, c.from.GetTypeCode(), src);
    uint8_t dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(c.from.CopyDataConvert(c.to, src, dst, 0), kNoError);
    uint32_t got = 0;
    // The result is read back as a UInt32 (code 0x07), so one expected value serves the 8-, 16-
    // and 32-bit destinations.
    ConvertNum(c.to.GetTypeCode(), dst, 0x07, &got);
    EXPECT_EQ(got, c.expected);
  }
}

// The all-ones value means the procedure has not been called since it was last reset.
uint32_t g_lastEvent = 0xFFFFFFFF;
// Records the event it receives and answers event + 40. A result of 47 for an input of 7 therefore
// shows that the value passed through this procedure.
void MapEvent(uint32_t event, uint32_t* eventType) {
  g_lastEvent = event;
  *eventType = event + 40;
}

TEST_F(NumericConvertTest, OldEventEnumsGoThroughTheHostsEventMap) {
  // The event type is one shared object: the address check below expects the same reference on
  // every call.
  const TDR& eventType = GetEventTypeEnumTD();
  ASSERT_FALSE(eventType.IsNull());
  EXPECT_EQ(eventType.GetTypeCode(), 0x17);
  // The name is length-prefixed: byte 0 holds the count and the characters follow it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(eventType.GetNamePStr() + 1), eventType.GetNamePStr()[0]),
            "Event Type");
  EXPECT_EQ(TDRBasicNumeric(eventType).GetEnum().GetNumStrings(), 59);
  EXPECT_TRUE(&eventType == &GetEventTypeEnumTD());

  // The procedure stays installed until it is cleared at the end of the test.
  SetEventToEventTypeEnumProc(MapEvent);
  TDWEnum fifteen;
  for (int i = 0; i < 15; ++i) fifteen << (std::string("old event ") + std::to_string(i)).c_str();
  const TDR old = TDRUInt16(fifteen.CheckIn(), nullptr);
  const uint16_t seven = 7;
  uint32_t out = 0;
  // A fifteen-item source goes through the host's procedure: 7 is passed on unchanged and comes
  // back as 47.
  EXPECT_EQ(old.CopyDataConvert(eventType, &seven, &out, 0), kNoError);
  EXPECT_EQ(g_lastEvent, 7u);
  EXPECT_EQ(out, 47u);

  // A longer enum is mapped by name instead: "Mouse Up" is item 37.
  g_lastEvent = 0xFFFFFFFF;
  TDWEnum thirty;
  // This builds 29 filler items and then "Mouse Up" at index 29, making thirty items in all.
  for (int i = 0; i < 29; ++i) thirty << (std::string("x") + std::to_string(i)).c_str();
  thirty << "Mouse Up";
  const TDR longer = TDRUInt16(thirty.CheckIn(), nullptr);
  const uint16_t last = 29;
  EXPECT_EQ(longer.CopyDataConvert(eventType, &last, &out, 0), kNoError);
  // The sentinel remains unchanged, showing that the procedure was not called for the longer enum.
  EXPECT_EQ(g_lastEvent, 0xFFFFFFFFu);
  EXPECT_EQ(out, 37u);
  SetEventToEventTypeEnumProc(nullptr);
}

// Metres into seconds, and metres into a Float32 with no units, both copy 2.5 unchanged, so
// neither differing units nor absent units scale the value.
TEST_F(NumericConvertTest, UnitsNeverTakePartInTheConversion) {
  TDWUnits metres, seconds;
  metres.SetUnit(3, 1);
  seconds.SetUnit(2, 1);
  const TDR m = TDRFloat64(metres.CheckIn(), nullptr);
  const TDR s = TDRFloat64(seconds.CheckIn(), nullptr);
  const double v = 2.5;
  double out = 0;
  EXPECT_EQ(m.CopyDataConvert(s, &v, &out, 0), kNoError);
  EXPECT_EQ(out, 2.5);
  float f = 0;
  EXPECT_EQ(m.CopyDataConvert(TDRFloat32(), &v, &f, 0), kNoError);
  EXPECT_EQ(f, 2.5f);
}

TEST_F(NumericConvertTest, ANonNumericDestinationIsRefusedWithAReport) {
  ReportCapture capture;
  const TDR cluster = NewCluster({NewLeaf(kTDInt32Code, 5001)}).CheckIn();
  const int32_t v = 1;
  uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE};
  // The refusal leaves the destination bytes untouched and files exactly one error report. The
  // report's text gives the destination code (the cluster) before the source code (Int32, 0x03).
  EXPECT_EQ(TDRInt32().CopyDataConvert(cluster, &v, out, 0), kBadArgument);
  EXPECT_EQ(out[0], 0xEE);
  ASSERT_EQ(capture.WithId(0x4e750004).size(), 1u);
  EXPECT_EQ(capture.WithId(0x4e750004)[0].text, "CopyDataConvert tcDst=0x00000050, tcSrc=0x00000003");
  EXPECT_EQ(capture.WithId(0x4e750004)[0].level, kDbgError);
}

TEST_F(NumericConvertTest, LosslessConversions) {
  struct Case {
    const char* name;
    TDR from, to;
    bool lossless;
  };
  // Each row records whether every value of the source survives in the destination. Narrowing,
  // sign changes and any move between floating and integer kinds answer false, as does real into
  // complex.
  const Case cases[] = {
      {"int8 into int16", TDRInt8(), TDRInt16(), true},
      {"int16 into int8", TDRInt16(), TDRInt8(), false},
      {"uint32 into int64", TDRUInt32(), TDRInt64(), true},
      {"int8 into uint64", TDRInt8(), TDRUInt64(), false},
      {"uint64 into int64", TDRUInt64(), TDRInt64(), false},
      {"int32 into float64", TDRInt32(), TDRFloat64(), false},
      {"float32 into float64", TDRFloat32(), TDRFloat64(), true},
      {"float64 into float32", TDRFloat64(), TDRFloat32(), false},
      {"float64 into extended", TDRFloat64(), TDRFloatExt(), true},
      {"complex64 into complex128", TDRComplex64(), TDRComplex128(), true},
      {"float64 into complex128", TDRFloat64(), TDRComplex128(), false},
      {"float32 into int32", TDRFloat32(), TDRInt32(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.from.ConversionIsLossless(c.to), c.lossless);
  }
  const TDR cluster = NewCluster({NewLeaf(kTDInt32Code, 5002)}).CheckIn();
  // A cluster destination is never counted as lossless.
  EXPECT_FALSE(TDRInt32().ConversionIsLossless(cluster));
}

TEST_F(NumericConvertTest, ConvertToAndFromNumericThroughTheHandles) {
  const int16_t s = -5;
  double d = 0;
  // Both directions return 1 when they convert. Default-constructed TDRNumeric handles are null,
  // and with a null handle on either side the call returns 0.
  EXPECT_EQ(TDRInt16().ConvertToNumeric(&s, TDRFloat64(), &d, 0), 1);
  EXPECT_EQ(d, -5.0);
  int64_t q = 0;
  EXPECT_EQ(TDRInt64().ConvertFromNumeric(TDRInt16(), &s, &q, 0), 1);
  EXPECT_EQ(q, -5);
  EXPECT_EQ(TDRInt16().ConvertToNumeric(&s, TDRNumeric(), &d, 0), 0);
  EXPECT_EQ(TDRNumeric().ConvertFromNumeric(TDRInt16(), &s, &d, 0), 0);
}

TEST_F(NumericConvertTest, CopyAttributes) {
  TDWEnum items = EnumOf({"p", "q"});
  // The source carries a two-item enum, the six-character name "source" and a no-select mask.
  TDWUInt32 from(items, U("source"));
  from.SetNoSelectMask(1);
  const TDR source = from.CheckIn();

  TDWUInt32 to;
  // Option 1 copies the enum, which moves the destination to code 0x17. It also copies the
  // no-select state and the six-character name.
  EXPECT_EQ(to.CopyAttributes(source, 1), 1);
  EXPECT_EQ(to.GetTypeCode(), 0x17);
  EXPECT_EQ(to.IsNoSelectTD(), 0x8);
  EXPECT_EQ(to.GetNamePStr()[0], 6);
  // Bit 1 reports success even when there is no typedef to take.
  TDWUInt32 other;
  // Option 2 takes no enum, and it returns 1 even though the source has no typedef to give.
  EXPECT_EQ(other.CopyAttributes(source, 2), 1);
  EXPECT_EQ(other.HasTypedef(), 0);
  EXPECT_EQ(other.HasEnum(), 0);
  const TDR cluster = NewCluster({NewLeaf(kTDInt32Code, 5003)}).CheckIn();
  // Copying returns 0 for a cluster source, for a null destination and for a null source.
  EXPECT_EQ(other.CopyAttributes(cluster, 3), 0);
  EXPECT_EQ(TDWNumeric().CopyAttributes(source, 3), 0);
  EXPECT_EQ(other.CopyAttributes(TDR(), 3), 0);
}

TEST_F(NumericConvertTest, RepresentationEnum) {
  const TDRNumeric rep = TDRNumeric::BuildRepresentationEnum();
  ASSERT_FALSE(rep.IsNull());
  // Building the enum twice yields equal handles, so the representation enum is interned.
  EXPECT_TRUE(rep == TDRNumeric::BuildRepresentationEnum());
  EXPECT_EQ(rep.GetTypeCode(), 0x17);
  const TDREnum items = TDRBasicNumeric(rep).GetEnum();
  ASSERT_EQ(items.GetNumStrings(), 15);
  // The items are length-prefixed, so the comparison covers the count byte plus the text: 1 + 11 =
  // 12 bytes for "Fixed-Point".
  EXPECT_EQ(std::memcmp(items.GetEltPStr(14), "\x0b" "Fixed-Point", 12), 0);
  EXPECT_EQ(std::memcmp(items.GetEltPStr(0), "\x12" "Extended Precision", 19), 0);

  const TDRUInt8 withEnum(REnumOf({"a"}), nullptr);
  // The enum does not change the index: a UInt8 with an enum still answers 8. A null handle
  // answers -1.
  EXPECT_EQ(withEnum.GetNumericRepEnumIndex(), 8);
  EXPECT_EQ(TDRInt64().GetNumericRepEnumIndex(), 12);
  EXPECT_EQ(TDRNumeric().GetNumericRepEnumIndex(), -1);
  // Index 0, "Extended Precision", maps back to the FloatExt code 0x0B. Indexes outside 0 to 14,
  // such as 15 and -1, give code 0.
  EXPECT_EQ(TDRNumeric::GetTCForNumericRepEnumIndex(0), 0x0B);
  EXPECT_EQ(TDRNumeric::GetTCForNumericRepEnumIndex(14), 0x5F);
  EXPECT_EQ(TDRNumeric::GetTCForNumericRepEnumIndex(15), 0);
  EXPECT_EQ(TDRNumeric::GetTCForNumericRepEnumIndex(-1), 0);

  int16_t out = -1;
  // The receiver's index is written in the output handle's kind: Complex64 is index 11 and lands
  // in an Int16, while UInt16 is 7 and lands in a double as 7.0.
  TDRComplex64().GetRepresentationEnumValue(TDRInt16(), &out);
  EXPECT_EQ(out, 11);
  double asDouble = 0;
  TDRUInt16().GetRepresentationEnumValue(TDRFloat64(), &asDouble);
  EXPECT_EQ(asDouble, 7.0);

  ReportCapture capture;
  out = -1;
  const TDR cluster = NewCluster({NewLeaf(kTDInt32Code, 5004)}).CheckIn();
  // A non-numeric output leaves the destination at its preset -1 and files a report instead.
  TDRInt32().GetRepresentationEnumValue(cluster, &out);
  EXPECT_EQ(out, -1);
  EXPECT_TRUE(capture.Has(0x4e750005, "Output of numeric representation must be a numeric"));
}

}  // namespace
