// Type questions, default types by code, the Boolean mutation, packing of
// old-style Boolean arrays and the short text forms.
#include <gtest/gtest.h>

#include "TestAggregates.h"
#include "TestSupport.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TypeManager.h"

using namespace qxtest;

namespace {

// Each code must give the same read-only type as its getter, so code 0x15 yields GetuB() and 0x1D
// yields GetcD(); the writable variant is checked only by type code, since a fresh TDW is not the
// shared TDR.
TEST(TDUtilityDefaults, DefaultTypesByCodeUseTheBaseOfEnumAndUnitsCodes) {
  const struct {
    int32_t code;
    const TDR& expected;
  } cases[] = {{0x00, GetVoidTD()},      {0x01, GetiB()},      {0x03, GetiL()},      {0x08, GetuQ()},
               {0x0B, GetfX()},         {0x0E, GetcX()},      {0x15, GetuB()},      {0x17, GetuL()},
               {0x1A, GetfD()},         {0x1D, GetcD()},      {0x21, GetBoolTD()},  {0x30, GetStringTD()},
               {0x32, GetPathTD()},     {0x33, GetPictTD()},  {0x3F, GetSubStringTD()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(MakeDefaultTDRForTypeCode(c.code), c.expected);
    const TDW w = MakeDefaultTDWForTypeCode(c.code);
    EXPECT_EQ(w.GetTypeCode(), c.expected.GetTypeCode());
    EXPECT_EQ(w.IsReadOnlyTD(), 0);
  }
}

// An unsupported code such as 0x40 yields a null type from both the TDR and TDW makers, and the
// TDR maker also files a report naming the code.
TEST(TDUtilityDefaults, UnsupportedCodesReportAndGiveTheNullType) {
  ReportCapture reports;
  EXPECT_TRUE(MakeDefaultTDRForTypeCode(0x40).IsNull());
  EXPECT_TRUE(reports.Has(0x7d4c0302, "MakeDefault for type 0x00000040 not supported yet"));
  EXPECT_TRUE(MakeDefaultTDWForTypeCode(0x40).IsNull());
}

// GetErrorIOCTD hands back one shared read-only cluster of three named elements; a second call
// must return the same implementation pointer, which is what shows it is built once.
TEST(TDUtilityDefaults, TheErrorClusterIsBuiltOnceAndRegistered) {
  const TDR& error = GetErrorIOCTD();
  ASSERT_TRUE(error.IsClust());
  EXPECT_EQ(error.IsReadOnlyTD(), 1);
  std::string name;
  error.GetName(&name);
  EXPECT_EQ(name, "error IO");
  const TDRCluster cluster(error.GetImpPtr(), 1);
  ASSERT_EQ(cluster.GetNumElts(), 3u);
  const struct {
    int16_t code;
    const char* name;
  } elts[] = {{kTDBooleanCode, "status"}, {kTDInt32Code, "code"}, {kTDStringCode, "source"}};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cluster.GetEltTD(i).GetTypeCode(), elts[i].code);
    cluster.GetEltTD(i).GetName(&name);
    EXPECT_EQ(name, elts[i].name);
  }
  // A length of -1 marks the "source" string as unbounded.
  EXPECT_EQ(TDStringLen(cluster.GetEltTD(2)), -1);
  EXPECT_EQ(GetErrorIOCTD().GetImp(), error.GetImp());
}

TEST(TDUtilityQuestions, ClustersWithPaddingAreNotOneBlock) {
  // A cluster keeps its layout once computed: each alignment gets its own.
  const auto build = [](const char* name) {
    TDWCluster w(reinterpret_cast<const unsigned char*>(name));
    w << GetiB() << GetiL();
    return TDR(w.CheckIn());
  };
  const int32_t previous = TDGetDSAlign();
  SetDSAlign(1);
  // With alignment 1 the int8 and int32 sit back to back, 1 + 4 = 5 bytes. With alignment 4 the
  // int32 moves to offset 4, leaving a three-byte gap, so the cluster is no longer one block and
  // the size reads 0.
  EXPECT_EQ(BlockCopyableClusterSize(build("packed")), 5);
  SetDSAlign(4);
  EXPECT_EQ(BlockCopyableClusterSize(build("padded")), 0);
  SetDSAlign(previous);
}

// Numerics and strings count as scalar. Arrays, clusters, repeated blocks and measurement wrappers
// over clusters do not.
TEST(TDUtilityQuestions, ScalarTypesAreThoseWithoutElements) {
  const struct {
    const char* name;
    TDR type;
    int32_t scalar;
  } cases[] = {
      {"numeric", GetiL(), 1},
      {"string", StringOf(-1), 1},
      {"array", ArrayOf(GetiL(), {-1}), 0},
      {"cluster", ClusterOf({GetiL()}), 0},
      {"repeated block", Wrapper(kTDRepeatedBlockCode, GetiL(), 3), 0},
      {"measurement data of a cluster", Wrapper(kTDMeasureDataCode, ClusterOf({GetfD()})), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsScalarType(c.type), c.scalar);
  }
}

TEST(TDUtilityQuestions, AnalogWaveformFlavors) {
  for (int16_t flavor = 0; flavor <= 22; ++flavor) {
    SCOPED_TRACE(flavor);
    // Flavors 1, 2, 3 and 5, and 10 through 20, are analog. Every other flavor from 0 to 22 must
    // report 0.
    const bool analog = flavor == 1 || flavor == 2 || flavor == 3 || flavor == 5 || (flavor >= 10 && flavor <= 20);
    EXPECT_EQ(IsMDTAnalogWaveformFlavor(flavor), analog ? 1 : 0);
  }
}

// Extended floats, in plain or complex form, keep an array or cluster from being one block, and so
// do strings. An empty cluster is refused too, even though it holds no such element.
TEST(TDUtilityQuestions, ArraysOfFixedSizeNumericsAreWrittenAsOneBlock) {
  const struct {
    const char* name;
    TDR elt;
    int32_t copyable;
  } cases[] = {
      {"int32", GetiL(), 1},
      {"complex double", GetcD(), 1},
      {"extended float", GetfX(), 0},
      {"complex extended", GetcX(), 0},
      {"string", StringOf(-1), 0},
      {"cluster of numerics", ClusterOf({GetiL(), GetfD()}), 1},
      {"cluster with an extended", ClusterOf({GetiL(), GetfX()}), 0},
      {"empty cluster", ClusterOf({}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsBlockCopyableType(c.elt), c.copyable);
    EXPECT_EQ(OptimizeArrayWrite(ArrayOf(c.elt, {-1}), nullptr), c.copyable);
  }
  // 12 = 4 + 8: the double follows the int32 with no gap under the alignment in force here.
  EXPECT_EQ(BlockCopyableClusterSize(ClusterOf({GetiL(), GetfD()})), 12);
  // A scalar type is not an array, so there is no array write to optimize.
  EXPECT_EQ(OptimizeArrayWrite(GetiL(), nullptr), 0);

  // A sub-array's record: one word, then (size, stride) pairs.
  const TDR sub = ArrayOf(GetiL(), {-1, -1}, kTDSubArrayCode);
  // Here the inner pair has stride 4, the size of an int32, and the outer pair has stride 16 = 4 ×
  // 4, so the elements are contiguous. In the strided record, stride 8 leaves gaps between the two
  // inner elements.
  const int32_t compact[] = {0, 3, 16, 4, 4};
  const int32_t strided[] = {0, 3, 16, 2, 8};
  EXPECT_EQ(OptimizeArrayWrite(sub, compact), 1);
  EXPECT_EQ(OptimizeArrayWrite(sub, strided), 0);
}

// A leaf that carries a context pointer.
class ContextLeafImp : public TestLeafImp {
 public:
  // The leaf reports whatever pointer it was given as its context.
  ContextLeafImp(const QXContext* context) : TestLeafImp(kTDInt32Code), m_context(context) {}
  const QXContext* GetContext() const override { return m_context; }

 private:
  const QXContext* m_context;
};

TEST(TDUtilityQuestions, TheFirstRealContextInTheTreeIsFound) {
  // The all-ones pointer is passed over as no context, so the search continues into the nested
  // cluster and finds the real one. A tree holding only all-ones contexts, and the null type, both
  // give nullptr.
  const auto* allBits = reinterpret_cast<const QXContext*>(~static_cast<uintptr_t>(0));
  const auto* real = reinterpret_cast<const QXContext*>(static_cast<uintptr_t>(0x1000));
  const TDR tree = ClusterOf({GetiL(), TDR(TDImpPtr(new ContextLeafImp(allBits)), 1),
                              ClusterOf({TDR(TDImpPtr(new ContextLeafImp(real)), 1)})});
  EXPECT_EQ(TDRGetContextIfAvailable(tree), real);
  EXPECT_EQ(TDRGetContextIfAvailable(ClusterOf({TDR(TDImpPtr(new ContextLeafImp(allBits)), 1)})), nullptr);
  EXPECT_EQ(TDRGetContextIfAvailable(TDR()), nullptr);
}

class RecursiveLeafImp : public TestLeafImp {
 public:
  RecursiveLeafImp() : TestLeafImp(kTDFunctionCode) {}
  int32_t IsRecursiveType() const override { return 1; }
};

// IsReferenceToType answers 1 for a recursive type only while the process-wide switch is on; a
// plain numeric is never a reference. The switch is restored so later tests see its prior state.
TEST(TDUtilityQuestions, ReferencesToTypesOnlyWhileRecursiveTypesAreOn) {
  const TDR recursive(TDImpPtr(new RecursiveLeafImp()), 1);
  const bool was = TDRecursiveTypesEnabled();
  TDEnableRecursiveTypes(false);
  EXPECT_EQ(IsReferenceToType(recursive), 0);
  TDEnableRecursiveTypes(true);
  EXPECT_EQ(IsReferenceToType(recursive), 1);
  EXPECT_EQ(IsReferenceToType(GetiL()), 0);
  TDEnableRecursiveTypes(was);
}

// Unwrapping leaves types without a measurement wrapper unchanged. A substring becomes a string of
// unbounded length, and a null implementation gives the null type.
TEST(TDUtilityConversions, SubTypesAndMeasurementDataAsTheirFullTypes) {
  const TDR cluster = ClusterOf({GetfD()});
  EXPECT_EQ(IgnoreMDTWrapper(Wrapper(kTDMeasureDataCode, cluster)), cluster);
  EXPECT_EQ(IgnoreMDTWrapper(GetiL()), GetiL());
  EXPECT_EQ(TDRFromSubType(GetiL()), GetiL());
  const TDR full = TDRFromSubType(GetSubStringTD());
  EXPECT_EQ(full.GetTypeCode(), kTDStringCode);
  EXPECT_EQ(TDStringLen(full), -1);
  EXPECT_EQ(MakeTDRFromTDImp(GetiL().GetImp()), GetiL());
  EXPECT_TRUE(MakeTDRFromTDImp(nullptr).IsNull());
}

// A writable Boolean-like kind whose mutation replaces itself.
class MutatingImp : public TestLeafImp {
 public:
  MutatingImp() : TestLeafImp(kTDBooleanU16Code) {}
  // Records the argument, swaps in a plain Boolean leaf through the out-pointer, and returns 1 to
  // report the change.
  ZvErr MutateBooleanTD(TDImpPtr* imp, int32_t arg) override {
    lastArg = arg;
    *imp = TDImpPtr(new TestLeafImp(kTDBooleanCode));
    return 1;
  }
  // Shared by every instance, so the test can read the argument after the handle has replaced the
  // implementation.
  static inline int32_t lastArg = 0;
};

TEST(TDUtilityMutation, TheHandleFollowsTheMutatedImplementation) {
  TDW type(TDImpPtr(new MutatingImp()), 1);
  EXPECT_TRUE(MutateBooleanTD(&type, 7));
  EXPECT_EQ(MutatingImp::lastArg, 7);
  EXPECT_EQ(type.GetTypeCode(), kTDBooleanCode);
  // The replacement's own mutation does nothing.
  EXPECT_FALSE(MutateBooleanTD(&type, 1));
  EXPECT_EQ(type.GetTypeCode(), kTDBooleanCode);
}

// After CheckIn the implementation is read-only: mutation returns 0, leaves the pointer untouched
// and files a report.
TEST(TDUtilityMutation, ACheckedInImplementationIsNotMutated) {
  ReportCapture reports;
  TDImpPtr imp = TDW(TDImpPtr(new MutatingImp()), 1).CheckIn().GetImpPtr();
  const TDImpPtr before = imp;
  EXPECT_EQ(MutateBooleanTD(&imp, 1), 0);
  EXPECT_EQ(imp, before);
  EXPECT_TRUE(reports.Has(0x7d4c0303, "What are you doing?  This TDImpPtr is readonly!"));
}

TEST(TDUtilityBooleans, RowsArePackedFromBit15AndStartInANewWord) {
  // 20 Booleans in rows of 10: each row in bits 15..6 of its own word.
  uint8_t bytes[20];
  // Any nonzero byte counts as true; 0x7F marks elements 0, 3, 6 and so on.
  for (int i = 0; i < 20; ++i) bytes[i] = (i % 3 == 0) ? 0x7F : 0;
  uint16_t words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  ASSERT_EQ(ConvertBoolArrayElts(words, bytes, 20, 10, kTDBooleanU16Code), 0);
  // Row 1: elements 0, 3, 6, 9 -> bits 15, 12, 9, 6; row 2: 12, 15, 18 -> 13, 10, 7.
  EXPECT_EQ(words[0], 0x9240);
  EXPECT_EQ(words[1], 0x2480);
  // Two rows need only two words, so the third is never written.
  EXPECT_EQ(words[2], 0xFFFF);

  uint8_t back[20];
  std::memset(back, 0x55, sizeof back);
  // Unpacking writes exactly 1 or 0 into every byte, overwriting the 0x55 fill.
  ASSERT_EQ(ConvertBoolArrayElts(words, back, 20, 10, kTDBooleanCode), 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(back[i], (i % 3 == 0) ? 1 : 0) << i;
}

TEST(TDUtilityBooleans, AWordIsLeftWhenItsLastBitIsUsed) {
  uint8_t bytes[17];
  std::memset(bytes, 1, sizeof bytes);
  uint16_t words[2] = {0, 0x1234};
  // A row length of 0 packs the 17 elements without breaks: 16 fill word 0 and the 17th takes bit
  // 15 of word 1. The other bits of word 1 are cleared, which turns 0x1234 into 0x8000.
  ASSERT_EQ(ConvertBoolArrayElts(words, bytes, 17, 0, kTDBooleanU16Code), 0);
  EXPECT_EQ(words[0], 0xFFFF);
  EXPECT_EQ(words[1], 0x8000);
  // NArrayBinwds agrees that 17 Booleans take 2 words.
  EXPECT_EQ(NArrayBinwds(1, std::vector<int32_t>{17}.data(), nullptr), 2);
}

TEST(TDUtilityBooleans, OtherCodesAreRefusedAndEmptyCountsDoNothing) {
  ReportCapture reports;
  uint16_t word = 0x1234;
  uint8_t byte = 1;
  // A code other than the two Boolean codes returns 1 and reports the code. Counts of zero or
  // below return 0 and write nothing.
  EXPECT_EQ(ConvertBoolArrayElts(&word, &byte, 1, 1, kTDInt32Code), 1);
  EXPECT_TRUE(reports.Has(0x7d4c0304, "ConvertBoolArrayElts bad type=0x00000003"));
  EXPECT_EQ(ConvertBoolArrayElts(&word, &byte, 0, 1, kTDBooleanU16Code), 0);
  EXPECT_EQ(ConvertBoolArrayElts(&word, &byte, -4, 1, kTDBooleanU16Code), 0);
  EXPECT_EQ(word, 0x1234);
}

TEST(TDUtilityText, ShortNamesOfTypes) {
  const struct {
    int16_t code;
    const char* text;
  } cases[] = {{0x00, "void"},   {0x01, "i8"},         {0x04, "i64"},     {0x08, "u64"},
               {0x0B, "f80"},    {0x0C, "complex32"},  {0x0D, "complex64"}, {0x0E, "?"},
               {0x15, "enum8"},  {0x17, "enum32"},     {0x1B, "?"},       {0x1C, "complex32Units"},
               {0x1D, "complex32Units"}, {0x21, "bool"}, {0x30, "string"}, {0x40, "array"},
               {0x50, "cluster"}, {0x53, "variant"},   {0x54, "WFMDT"},   {0x70, "refnum"},
               {0x80, "?"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // These strings pin the current text of each code. Codes with no short form print "?", and
    // 0x1C and 0x1D share one name.
    EXPECT_EQ(ToString(TDR(TDImpPtr(new TestLeafImp(c.code)), 1)), c.text);
  }
  EXPECT_EQ(ToString(TDR()), "null");
  EXPECT_EQ(ToString(GetiL()), "i32");
}

TEST(TDUtilityText, ValuesAsTheStandardStreamWritesThem) {
  const int8_t i8 = -5;
  const uint8_t u8 = 200;
  const int16_t i16 = -300;
  const uint32_t u32 = 4000000000u;
  const int64_t i64 = -9000000000LL;
  const double d = 2.5;
  const float f = 0.25f;
  // A Boolean byte of 2 prints as 1.
  const uint8_t truth = 2;
  EXPECT_EQ(ValueToString(GetiB(), &i8), "-5");
  EXPECT_EQ(ValueToString(GetuB(), &u8), "200");
  EXPECT_EQ(ValueToString(GetiW(), &i16), "-300");
  EXPECT_EQ(ValueToString(GetuL(), &u32), "4000000000");
  EXPECT_EQ(ValueToString(GetiQ(), &i64), "-9000000000");
  EXPECT_EQ(ValueToString(GetfD(), &d), "2.5");
  EXPECT_EQ(ValueToString(GetfS(), &f), "0.25");
  EXPECT_EQ(ValueToString(TDR(TDImpPtr(new TestLeafImp(kTDBooleanCode)), 1), &truth), "1");
  // Enum and extended values have no text form and print "?". A null type prints "NULL", unlike
  // ToString's "null".
  EXPECT_EQ(ValueToString(TDR(TDImpPtr(new TestLeafImp(kTDEnumUInt8Code)), 1), &u8), "?");
  EXPECT_EQ(ValueToString(GetfX(), &d), "?");
  EXPECT_EQ(ValueToString(TDR(), &d), "NULL");
}

}  // namespace

namespace {

// A stand-in fixed-point kind of the format <+/-,16,8>: range [-128,
// 127.99609375], delta 1/256; the datum is 8 value bytes and a status byte.
class TestFixedPointImp : public TDNumericImp {
 public:
  // The format <+/-,16,8> is a signed 16-bit word with 8 integer bits. Delta 2^-8 = 0.00390625
  // matches MinBitPos -8, and the range runs from -128 to 128 - 2^-8.
  TestFixedPointImp() : TDNumericImp(TDNameImpPtr(), TDTypedefImpPtr()) {}
  int16_t GetTypeCode() const override { return kTDFixedPointCode; }
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) TestFixedPointImp()); }
  // 16 bytes hold the 8 value bytes, the status byte at index 8, and padding.
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 16; }
  int32_t IsFixedPoint() const override { return 1; }
  int32_t IsFractional() const override { return 1; }
  uint32_t WordLength() const override { return 16; }
  int16_t IntegerWordLength() const override { return 8; }
  double RangeMinF64() const override { return -128.0; }
  double RangeMaxF64() const override { return 127.99609375; }
  typhold::FXP RangeMin() const override { return typhold::FXP(-128.0); }
  typhold::FXP RangeMax() const override { return typhold::FXP(127.99609375); }
  typhold::FXP Delta() const override { return typhold::FXP(0.00390625); }
  int16_t MinBitPos() const override { return -8; }
  void InitializeData(void* datum) const override { std::memset(datum, 0, 16); }
  int32_t CompareData(const void*, const void*) const override { return 0; }
  int32_t MSDecimalDigitPos(const void*) const override { return 0; }
  int32_t DecimalDigitsForAutoPrecision() const override { return 0; }
  // The static flag lets a test switch overflow-status allocation on and off without building a
  // new type.
  int32_t AllocatesOverflowStatus() const override { return overflowStatus ? 1 : 0; }

  static inline bool overflowStatus = false;
};

TEST(TDUtilityText, FixedPointTypesAndValues) {
  const TDR type(TDImpPtr(new TestFixedPointImp()), 1);
  uint8_t datum[16] = {};
  // 0x180 = 384, and 384 / 256 = 1.5 with 8 fractional bits.
  const uint64_t bits = 0x180;  // 1.5
  std::memcpy(datum, &bits, 8);
  // The status byte is set, but it affects the text only while the type allocates overflow status.
  datum[8] = 1;

  TestFixedPointImp::overflowStatus = false;
  // The range maximum appears rounded to 127.996, while the delta is printed in full.
  EXPECT_EQ(ToString(type), "fxp(<+/-,16,8> [-128,127.996]:0.00390625)");
  const std::string plain = FixedPointValueToString(type, datum);
  EXPECT_EQ(plain, "1.5");
  EXPECT_EQ(ValueToString(type, datum), plain);

  TestFixedPointImp::overflowStatus = true;
  // With overflow status allocated the type text gains "ov?". A set status byte prefixes the value
  // with "OV:", and clearing that byte brings back the plain text.
  EXPECT_EQ(ToString(type), "fxp(ov?<+/-,16,8> [-128,127.996]:0.00390625)");
  EXPECT_EQ(FixedPointValueToString(type, datum), "OV:" + plain);
  datum[8] = 0;
  EXPECT_EQ(FixedPointValueToString(type, datum), plain);
}

}  // namespace
