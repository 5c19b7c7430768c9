// The text form of types: the printer's summary, the parser's richer
// notation and its failures, the round trip of the summary forms, the
// procedures of kinds that arrive later, and untrusted text.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/QualifiedName.h"
#include "typhold/TDAlignmentMarker.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDArray.h"
#include "typhold/TDBlock.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataType.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDFunction.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDTextFormSeams.h"
#include "typhold/TDVariant.h"

using namespace qxtest;

namespace {

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

constexpr uint32_t kMissingPrinterProcId = 0x5e3a0c71;
constexpr uint32_t kMissingKindId = 0x5e3a0c72;
constexpr uint32_t kTooDeepId = 0x5e3a0c73;

TDR Named(const TDR& t, const char* name) {
  TDW w = t.CheckOut();
  w.SetName(std::string(name));
  return w.CheckIn();
}

std::string NameOf(const TDR& t) {
  const unsigned char* pstr = t.GetNamePStr();
  return pstr ? std::string(reinterpret_cast<const char*>(pstr) + 1, pstr[0]) : std::string();
}

TDR Cluster(std::initializer_list<TDR> elements, const char* name = nullptr) {
  TDWCluster w(name ? U(name) : nullptr);
  for (const TDR& e : elements) w.AppendEltTD(e);
  return w.CheckIn();
}

TDREnum Enum(std::initializer_list<const char*> values) {
  TDWEnum e;
  for (const char* v : values) e << v;
  return e.CheckIn();
}

TDRUnits Metres() {
  TDWUnits u;
  u.SetUnit(3, 1);
  return u.CheckIn();
}

// A kind of a later part of the library, answering one kind predicate.
class FakeKindImp : public TDImp {
 public:
  enum Kind { kArray, kSubArray, kClassInst, kRefnum, kFixedPoint, kVariant, kAnalogWaveform };
  explicit FakeKindImp(Kind kind) : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_kind(kind) {}
  int16_t GetTypeCode() const override { return kTDRefnumCode; }
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) FakeKindImp(m_kind)); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 4; }
  int32_t ComputeHashValue() const override { return TDImp::ComputeHashValue() + m_kind; }
  int32_t IsSameAs(const TDImp& other) const override {
    const auto* o = dynamic_cast<const FakeKindImp*>(&other);
    return o && TDImp::IsSameAs(other) && o->m_kind == m_kind;
  }
  void MemberCheckIn(TDImpPtr& copy) const override {
    TDImp::MemberCheckIn(copy);
    static_cast<FakeKindImp*>(copy.get())->m_kind = m_kind;
  }
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override {
    TDImp::MemberCloneOrCheckOut(copy);
    static_cast<FakeKindImp*>(copy.get())->m_kind = m_kind;
  }
  int32_t IsArray() const override { return m_kind == kArray || m_kind == kSubArray; }
  int32_t IsArrayOnly() const override { return m_kind == kArray; }
  int32_t IsSubArrayOnly() const override { return m_kind == kSubArray; }
  int32_t IsUDClassInst() const override { return m_kind == kClassInst; }
  int32_t IsRefnum() const override { return m_kind == kRefnum; }
  int32_t IsFixedPoint() const override { return m_kind == kFixedPoint; }
  int32_t IsNumeric() const override { return m_kind == kFixedPoint; }
  int32_t IsQxVariant() const override { return m_kind == kVariant; }
  int32_t IsAnalogWaveform() const override { return m_kind == kAnalogWaveform; }

 private:
  Kind m_kind;
};

TDR Fake(FakeKindImp::Kind kind) { return TDR(TDImpPtr(new FakeKindImp(kind)), 1); }

// Installs a set of kind procedures for one test and restores the previous.
class ScopedKindProcs {
 public:
  explicit ScopedKindProcs(const TDTextFormKindProcs& procs) : m_previous(TDGetTextFormKindProcs()) {
    TDSetTextFormKindProcs(procs);
  }
  ~ScopedKindProcs() { TDSetTextFormKindProcs(m_previous); }

 private:
  TDTextFormKindProcs m_previous;
};

// ---------------------------------------------------------------------------
// Printer

TEST(TypeToInterpretedString, NumericCodes) {
  struct Case {
    TDR type;
    const char* text;
  } cases[] = {
      {GetiB(), "iB"},  {GetiW(), "iW"},  {GetiL(), "iL"},  {GetiQ(), "iQ"},  {GetuB(), "uB"},
      {GetuW(), "uW"},  {GetuL(), "uL"},  {GetuQ(), "uQ"},  {GetfS(), "fS"},  {GetfD(), "fD"},
      {GetfX(), "fX"},  {GetcS(), "cS"},  {GetcD(), "cD"},  {GetcX(), "cX"},
      // Enum values and units are not printed, only the code that carries them.
      {TDRUInt8(Enum({"red", "green"}), U("Colour")), "eB"},
      {TDRUInt16(Enum({"a"}), nullptr), "eW"},
      {TDRUInt32(Enum({"a"}), nullptr), "eL"},
      {TDRFloat32(Metres(), nullptr), "pfS"},
      {TDRFloat64(Metres(), nullptr), "pfD"},
      {TDRFloatExt(Metres(), nullptr), "pfX"},
      {TDRComplex64(Metres(), nullptr), "pcS"},
      {TDRComplex128(Metres(), nullptr), "pcD"},
      {TDRComplexExt(Metres(), nullptr), "pcX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TypeToInterpretedString(c.type), c.text);
  }
}

TEST(TypeToInterpretedString, OtherKindsAndCompositeForms) {
  const TDR fixedString = TDRString(nullptr, static_cast<int32_t>(0x80000010));
  struct Case {
    TDR type;
    const char* text;
  } cases[] = {
      {GetStringTD(), "S"},
      {fixedString, "S"},  // the bound is not part of the summary
      {TDRString(nullptr, 12), "S"},
      {GetPathTD(), "P"},
      {GetSubStringTD(), "s"},
      {GetBoolTD(), "B"},
      {TDRBooleanU16(), "b"},
      {TDR(), "N"},
      {GetVoidTD(), "v"},
      {TDRPtr(), "*"},
      {GetPictTD(), "?"},
      {TDRCStr(), "?"},
      {TDRPStr(), "?"},
      {TDR(TDImpPtr(new TestLeafImp(kTDTagCode)), 1), "?"},
      {Cluster({GetiL(), GetStringTD()}), "{iL,S}"},
      {Cluster({}), "{}"},
      {Cluster({GetBoolTD(), Cluster({TDRBooleanU16(), GetVoidTD()}), Cluster({})}), "{B,{b,v},{}}"},
      {TDRPtrTo(GetiL(), nullptr), "&iL"},
      {TDRPtrTo(Cluster({GetfD(), TDRPtrTo(GetStringTD(), nullptr)}), nullptr), "&{fD,&S}"},
      // Names and typedefs are not printed.
      {Cluster({Named(GetiL(), "count"), Named(GetStringTD(), "s")}, "rec"), "{iL,S}"},
      {Fake(FakeKindImp::kVariant), "V"},
      {Fake(FakeKindImp::kFixedPoint), "fxp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TypeToInterpretedString(c.type), c.text);
  }
}

TEST(TypeToInterpretedString, ClassInstancePrintsTheHostsCluster) {
  const TDR instance = Fake(FakeKindImp::kClassInst);
  EXPECT_EQ(TypeToInterpretedString(instance), "C");
  SetGetUDClassClusterTDRProc([](const TDR&) { return TDRCluster(Cluster({GetiL(), GetStringTD()}).GetImpPtr(), 1); });
  EXPECT_EQ(TypeToInterpretedString(instance), "C{iL,S}");
  EXPECT_EQ(TypeToInterpretedString(Cluster({instance})), "{C{iL,S}}");
  SetGetUDClassClusterTDRProc(nullptr);
  EXPECT_EQ(TypeToInterpretedString(instance), "C");
}

TEST(TypeToInterpretedString, LaterKindsPrintThroughTheirProcedures) {
  {
    ReportCapture capture;
    ScopedKindProcs none{TDTextFormKindProcs()};
    EXPECT_EQ(TypeToInterpretedString(Cluster({GetiL(), Fake(FakeKindImp::kArray)})), "{iL,?}");
    EXPECT_EQ(TypeToInterpretedString(Fake(FakeKindImp::kRefnum)), "?");
    EXPECT_EQ(TypeToInterpretedString(Fake(FakeKindImp::kAnalogWaveform)), "?");
    ASSERT_EQ(capture.WithId(kMissingPrinterProcId).size(), 3u);
    EXPECT_EQ(capture.WithId(kMissingPrinterProcId)[0].level, kDbgError);
    EXPECT_NE(capture.WithId(kMissingPrinterProcId)[0].text.find("no array procedure installed"), std::string::npos);
  }
  TDTextFormKindProcs procs;
  procs.arrayParts = [](const TDR& t, int32_t* dims, TDR* element) -> ZvErr {
    *dims = t.IsSubArrayOnly() ? 1 : 2;
    *element = t.IsSubArrayOnly() ? GetStringTD() : GetfD();
    return kNoError;
  };
  procs.waveformYArray = [](const TDR&, TDR* y) -> ZvErr {
    *y = Fake(FakeKindImp::kArray);
    return kNoError;
  };
  procs.refnumKind = [](const TDR&, int32_t* kind) -> ZvErr {
    *kind = 17;
    return kNoError;
  };
  ScopedKindProcs installed(procs);
  EXPECT_EQ(TypeToInterpretedString(Fake(FakeKindImp::kArray)), "[2,fD]");
  EXPECT_EQ(TypeToInterpretedString(Fake(FakeKindImp::kSubArray)), "<1,S>");
  EXPECT_EQ(TypeToInterpretedString(Fake(FakeKindImp::kAnalogWaveform)), "W[2,fD]");
  EXPECT_EQ(TypeToInterpretedString(Fake(FakeKindImp::kRefnum)), "#17");
}

// The kinds this library builds, each with the form the summary gives it.
TDR FixedArray() {
  TDWArray w = TDRArray(2, GetfD(), nullptr).CheckOut();
  w.SetDimSize(0, static_cast<int32_t>(0x80000003));
  w.SetDimSize(1, static_cast<int32_t>(0x80000004));
  return w.CheckIn();
}

TEST(TypeToInterpretedString, EveryBuiltKindPrintsItsForm) {
  struct Case {
    TDR type;
    const char* text;
  } cases[] = {
      {TDRArray(2, GetfD(), nullptr), "[2,fD]"},
      {FixedArray(), "[2,fD]"},  // sizes are not part of the summary
      {TDRArray(1, Cluster({GetiL(), TDRArray(1, GetStringTD(), nullptr)}), nullptr), "[1,{iL,[1,S]}]"},
      {TDRSubArray(3, GetStringTD(), nullptr), "<3,S>"},
      {TDRArrayDataPtr(1, GetiL(), nullptr), "?"},
      {GetQxVariantTD(), "V"},
      {TDRPolyVI(), "?"},
      {TDRTimestamp(), "MT"},
      {TDRDigitalTable(), "MD"},
      {TDRDigitalWaveform(), "WD"},
      {TDRVandrelDynamic(), "?"},
      {TDROldFloat64Waveform(), "WfD"},
      {TDRInt8Waveform(), "WiB"},
      {TDRInt16Waveform(), "WiW"},
      {TDRInt32Waveform(), "WiL"},
      {TDRInt64Waveform(), "WiQ"},
      {TDRUInt8Waveform(), "WuB"},
      {TDRUInt16Waveform(), "WuW"},
      {TDRUInt32Waveform(), "WuL"},
      {TDRUInt64Waveform(), "WuQ"},
      {TDRFloat32Waveform(), "WfS"},
      {TDRFloat64Waveform(), "WfD"},
      {TDRFloatExtWaveform(), "WfX"},
      {TDRComplex64Waveform(), "WcS"},
      {TDRComplex128Waveform(), "WcD"},
      {TDRComplexExtWaveform(), "WcX"},
      {Cluster({TDRFloat64Waveform(), TDRTimestamp()}), "{WfD,MT}"},
      {TDRFixedPoint(), "fxp"},
      {TDRComplexFixedPoint(1, 16, 8, -32768), "fxp"},
      {TDRTag(), "?"},
      {TDRUserDefinedTag(U("\x05Klass")), "?"},
      {TDRFunction(), "?"},
      {TDRBlock(), "?"},
      {TDRRepeatedBlock(), "?"},
      {TDRAlignmentMarker(), "?"},
      {GetPictTD(), "?"},
  };
  ReportCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(c.type.IsNull());
    EXPECT_EQ(TypeToInterpretedString(c.type), c.text);
  }
  // Every kind had its procedure: none printed "?" for want of one.
  EXPECT_TRUE(capture.WithId(kMissingPrinterProcId).empty());
}

TEST(InterpretedString, TheBuiltKindsWithOneFormParseBackToTheSameType) {
  const TDR types[] = {
      TDRArray(1, GetiL(), nullptr), TDRArray(3, Cluster({GetfD(), GetStringTD()}), nullptr),
      TDRArray(2, TDRArray(1, GetuB(), nullptr), nullptr), TDRSubArray(2, GetcX(), nullptr),
      TDRSubArray(1, TDRFloat64Waveform(), nullptr), TDRTimestamp(), TDRDigitalTable(), TDRDigitalWaveform(),
      TDRInt8Waveform(), TDRInt16Waveform(), TDRInt32Waveform(), TDRInt64Waveform(), TDRUInt8Waveform(),
      TDRUInt16Waveform(), TDRUInt32Waveform(), TDRUInt64Waveform(), TDRFloat32Waveform(), TDRFloat64Waveform(),
      TDRFloatExtWaveform(), TDRComplex64Waveform(), TDRComplex128Waveform(), TDRComplexExtWaveform(),
      Cluster({TDRArray(1, TDRTimestamp(), nullptr), TDRDigitalWaveform(), GetQxVariantTD()}),
  };
  for (const TDR& t : types) {
    const std::string text = TypeToInterpretedString(t);
    SCOPED_TRACE(text);
    const InterpretedStringParse parsed = ParseInterpretedString(text, nullptr);
    EXPECT_EQ(parsed.status, kNoError);
    EXPECT_TRUE(parsed.type == t);
  }
  // Forms that stand for more than one type parse to one of them.
  EXPECT_TRUE(InterpretedStringToType(TypeToInterpretedString(TDROldFloat64Waveform())) == TDRFloat64Waveform());
  EXPECT_TRUE(InterpretedStringToType(TypeToInterpretedString(FixedArray())) == TDRArray(2, GetfD(), nullptr));
  // The printed fixed-point form is not parsable.
  EXPECT_STREQ(ParseInterpretedString(TypeToInterpretedString(TDRFixedPoint()), nullptr).failure,
               "expected valid char, got end of string");
}

TEST(InterpretedStringToType, TheBuiltKindsOfTheRicherNotation) {
  TDWFixedPoint overflowing(TDRFixedPoint(1, 16, 8, -32768).CheckOut().GetImpPtr(), 1);
  overflowing.SetAllocateOverflowStatus(1);
  TDWFixedPoint complexOverflowing(TDRComplexFixedPoint(0, 32, -4, -32768).CheckOut().GetImpPtr(), 1);
  complexOverflowing.SetAllocateOverflowStatus(1);
  struct Case {
    const char* text;
    TDR expected;
  } cases[] = {
      {"[2#,3,4,fD]", FixedArray()},
      {"\"grid\":[2,fD]", Named(TDRArray(2, GetfD(), nullptr), "grid")},
      {"<2,S>", TDRSubArray(2, GetStringTD(), nullptr)},
      {"@[2,iL]", TDRArrayDataPtr(2, GetiL(), nullptr)},
      {"@<1,S>", TDRArrayDataPtr(1, GetStringTD(), nullptr)},
      {"@v", TDRArrayDataPtr(1, GetVoidTD(), nullptr)},
      {"fxo-16;8", overflowing.CheckIn()},
      {"fx_-16;8", TDRFixedPoint(1, 16, 8, -32768)},
      {"fx_+24;-4", TDRFixedPoint(0, 24, -4, -32768)},
      {"cfo+32;-4", complexOverflowing.CheckIn()},
      {"V", GetQxVariantTD()},
      {"MT", TDRTimestamp()},
      {"MD", TDRDigitalTable()},
      {"WD", TDRDigitalWaveform()},
      {"WfD", TDRFloat64Waveform()},
      {"{WuQ,WcS}", Cluster({TDRUInt64Waveform(), TDRComplex64Waveform()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const InterpretedStringParse parsed = ParseInterpretedString(c.text, nullptr);
    EXPECT_EQ(parsed.failure, nullptr);
    EXPECT_TRUE(parsed.type == c.expected) << TypeToInterpretedString(parsed.type);
  }
  const TDRFixedPoint fxp(InterpretedStringToType("fxo-16;8").GetImpPtr(), 1);
  EXPECT_EQ(fxp.WordLength(), 16u);
  EXPECT_EQ(fxp.IntegerWordLength(), 8);
  EXPECT_TRUE(fxp.IsSigned());
  EXPECT_TRUE(fxp.OverflowStatusAllocated());
  EXPECT_EQ(TDArrayDimSize(InterpretedStringToType("[2#,3,4,fD]"), 1), static_cast<int32_t>(0x80000004));

  // Numbers no type of the kind can have are bad text, refused before
  // anything is allocated for them. An array has a dimension at least (a
  // record of none reads back as one of one) and an element (one without
  // cannot be written).
  for (const char* text : {"[4294967295,iL]", "[32768,iL]", "<100000,S>", "[0,iL]", "[,iL]", "<,S>", "@<,S>",
                           "[1,N]", "<1,@s>", "@<1,@s>", "fxo-0;0", "fxo-65;8", "fxo-16;2048", "fxo-16;-2049",
                           "cf_+99999;1"}) {
    SCOPED_TRACE(text);
    const InterpretedStringParse parsed = ParseInterpretedString(text, nullptr);
    EXPECT_TRUE(parsed.type.IsNull());
    EXPECT_STREQ(parsed.failure, "invalid type");
    EXPECT_EQ(parsed.status, kBadArgument);
  }
  EXPECT_EQ(TDArrayNumDims(InterpretedStringToType("[32767,iL]")), 32767u);
}

// ---------------------------------------------------------------------------
// Round trip: every summary form parses back to the identical interned type.

TEST(InterpretedString, PrintThenParseGivesTheSameType) {
  const TDR types[] = {
      GetiB(), GetiW(), GetiL(), GetiQ(), GetuB(), GetuW(), GetuL(), GetuQ(), GetfS(), GetfD(), GetfX(), GetcS(),
      GetcD(), GetcX(), GetStringTD(), GetPathTD(), GetSubStringTD(), GetBoolTD(), TDRBooleanU16(), GetVoidTD(),
      TDRPtr(), TDR(), Cluster({}), Cluster({GetiL(), GetStringTD()}),
      Cluster({GetBoolTD(), Cluster({TDRBooleanU16(), GetVoidTD(), Cluster({})}), GetcX()}),
      TDRPtrTo(GetiL(), nullptr), TDRPtrTo(TDRPtrTo(Cluster({GetfD(), GetPathTD()}), nullptr), nullptr),
      Cluster({TDRPtrTo(GetSubStringTD(), nullptr), TDRPtr()}),
  };
  for (const TDR& t : types) {
    const std::string text = TypeToInterpretedString(t);
    SCOPED_TRACE(text);
    const InterpretedStringParse parsed = ParseInterpretedString(text, nullptr);
    EXPECT_EQ(parsed.status, kNoError);
    EXPECT_EQ(parsed.failure, nullptr);
    EXPECT_TRUE(parsed.type == t);
  }
}

// ---------------------------------------------------------------------------
// Parser: the richer notation

TEST(InterpretedStringToType, RicherNotation) {
  TDWInt64 intPtr;
  intPtr.SetIntPtrT();
  TDWUInt64 uintPtr;
  uintPtr.SetIntPtrT();
  TDWInt32 typedefd;
  typedefd.SetTypedef(TDWTypedef(QualifiedName(std::string("Lib.lvlib:Count.ctl")), 0));
  TDWCluster namedTypedefd(nullptr);
  namedTypedefd.AppendEltTD(GetBoolTD());
  namedTypedefd.SetName(std::string("flags"));
  namedTypedefd.SetTypedef(TDWTypedef(QualifiedName(std::string("F")), 0));
  struct Case {
    const char* text;
    TDR expected;
  } cases[] = {
      {"iL", GetiL()},
      {" \t\r\niL", GetiL()},
      {"\"count\":uL", Named(GetuL(), "count")},
      {"{iL,\"s\":S,}", Cluster({GetiL(), Named(GetStringTD(), "s")})},
      {"{ iL , S }", Cluster({GetiL(), GetStringTD()})},
      {"{ }", Cluster({})},
      {"\"rec\":{\"a\":{}, \"b\":&fD}", Named(Cluster({Named(Cluster({}), "a"), Named(TDRPtrTo(GetfD(), nullptr), "b")}), "rec")},
      {"<<eB:\"Colour\",\"red\",\"green\">>", TDRUInt8(Enum({"red", "green"}), U("Colour"))},
      {"<<xW:\"E\" \"a\" \"b\",>>", TDRUInt16(Enum({"a", "b"}), U("E"))},
      {"<<eL:\"\">>", TDRUInt32(Enum({}), nullptr)},
      {"<<eB:\"q\\\"uo\\\\te\\d\",\"x\">>", TDRUInt8(Enum({"x"}), U("q\"uo\\ted"))},
      {"(\"Lib.lvlib:Count.ctl\":iL)", typedefd.CheckIn()},
      {"\"flags\":( \"F\" : {B} )", namedTypedefd.CheckIn()},
      {"Sc", TDRCStr()},
      {"Sp", TDRPStr()},
      {"S", GetStringTD()},
      {"s", GetSubStringTD()},
      {"P", GetPathTD()},
      {"iP", intPtr.CheckIn()},
      {"uP", uintPtr.CheckIn()},
      {"B", GetBoolTD()},
      {"b", TDRBooleanU16()},
      {"v", GetVoidTD()},
      {"*", TDRPtr()},
      {"&&v", TDRPtrTo(TDRPtrTo(GetVoidTD(), nullptr), nullptr)},
      {"N", TDR()},
      {"\"ignored\":N", TDR()},  // "N" is returned at once: the name is not applied
      {"\"ignored\":Sc", TDRCStr()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const InterpretedStringParse parsed = ParseInterpretedString(c.text, nullptr);
    EXPECT_EQ(parsed.failure, nullptr);
    EXPECT_EQ(parsed.status, kNoError);
    EXPECT_TRUE(parsed.type == c.expected) << TypeToInterpretedString(parsed.type);
  }
  EXPECT_TRUE(InterpretedStringToType("iL") == GetiL());
  EXPECT_EQ(TDRUInt8(InterpretedStringToType("<<eB:\"Colour\",\"red\",\"green\">>").GetImpPtr(), 1)
                .GetEnum()
                .GetNumStrings(),
            2);
}

TEST(InterpretedStringToType, BadTextGivesTheNullTypeAndItsMessage) {
  struct Case {
    const char* text;
    const char* failure;
  } cases[] = {
      {"", "expected valid char, got end of string"},
      {"   ", "expected valid char, got end of string"},
      {"iL ", "entire string not read"},
      {"iLiL", "entire string not read"},
      {"\"count\": uL", "invalid type"},
      {"\"count\"uL", "expected specific char, got something else"},
      {"\"count", "expected valid char, got end of string"},
      {"{iL;S}", "invalid cluster token"},
      {"{iL,S", "expected valid char, got end of string"},
      {"{iL,N}", "invalid type"},
      {"[1,eB]", "invalid type"},
      {"eB", "invalid type"},
      {"pfD", "invalid type"},
      {"fxp", "expected valid char, got end of string"},
      {"Q", "invalid type"},
      {"i", "invalid type"},
      {"W", "expected valid char, got end of string"},
      {"MX", "invalid type"},
      {"WQ", "invalid type"},
      {"T4:\"Class\"", "invalid type"},
      {"#1", "invalid type"},
      {"#7:\"lib\":1.2:\"t\":\"c\"", "invalid type"},  // no host procedure: nothing read
      {"#8x3:a", "expected valid char, got end of string"},
      {"C\"Klass\"", "type requires non-null linker"},
      {"x:a", "type requires non-null linker"},
      {"#24:\"a\":\"b\"", "type requires non-null linker"},
      {"#15:\"a\":\"b\"", "type requires non-null linker"},
      {"(\"T\":iL", "expected valid char, got end of string"},
      {"(\"T\":iL]", "expected specific char, got something else"},
      {"&", "expected valid char, got end of string"},
      // A pointer-to the null type has no record that could store it.
      {"&N", "invalid type"},
      {"&&&N", "invalid type"},
      {"{&N}", "invalid type"},
      {"<<eQ:\"E\",\"a\">>", "invalid type"},
      {"<<eB:\"E\",\"a\">", "expected valid char, got end of string"},
  };
  ReportCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const InterpretedStringParse parsed = ParseInterpretedString(c.text, nullptr);
    EXPECT_TRUE(parsed.type.IsNull());
    ASSERT_NE(parsed.failure, nullptr);
    EXPECT_STREQ(parsed.failure, c.failure);
    EXPECT_EQ(parsed.status, kBadArgument);
    EXPECT_TRUE(InterpretedStringToType(c.text).IsNull());
  }
}

// ---------------------------------------------------------------------------
// Kinds of later parts of the library

TEST(InterpretedStringToType, MissingKindsAnswerNotSupportedWithAReport) {
  ScopedKindProcs none{TDTextFormKindProcs()};
  const char* texts[] = {"[2#,3,4,fD]", "<1,iL>", "fxo-16;8", "cfx+8;8", "V", "MT", "MD", "WD", "WiL",
                         "T5:\"Class\"", "#0", "#17:iL", "#25", "@v", "#8x3"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ReportCapture capture;
    const InterpretedStringParse parsed = ParseInterpretedString(text, nullptr);
    EXPECT_TRUE(parsed.type.IsNull());
    EXPECT_EQ(parsed.status, kNotSupported);
    EXPECT_STREQ(parsed.failure, "invalid type");
    ASSERT_EQ(capture.WithId(kMissingKindId).size(), 1u);
    EXPECT_EQ(capture.WithId(kMissingKindId)[0].level, kDbgError);
  }
  ReportCapture capture;
  ParseInterpretedString("{iL,[1,S]}", nullptr);
  EXPECT_TRUE(capture.Has(kMissingKindId, "InterpretedStringToType: no array kind in this build"));
}

// What the parser hands the kinds' makers, recorded by fakes.
struct Recorded {
  std::vector<std::string> calls;
  TDTextFormRefnum refnum;
  TDTextFormFunction function;
  std::vector<int32_t> sizes;
  TDR element;
};
Recorded gRecorded;

TDTextFormKindProcs RecordingProcs() {
  TDTextFormKindProcs p;
  p.arrayParts = [](const TDR&, int32_t* dims, TDR* element) -> ZvErr {
    *dims = 3;
    *element = GetiW();
    return kNoError;
  };
  p.makeArray = [](uint32_t dims, const int32_t* sizes, const TDR& element, TDR* out) -> ZvErr {
    gRecorded.calls.push_back("array " + std::to_string(dims) + (sizes ? " fixed" : ""));
    if (sizes) gRecorded.sizes.assign(sizes, sizes + dims);
    gRecorded.element = element;
    *out = Fake(FakeKindImp::kArray);
    return kNoError;
  };
  p.makeSubArray = [](uint32_t dims, const TDR& element, TDR* out) -> ZvErr {
    gRecorded.calls.push_back("subarray " + std::to_string(dims));
    gRecorded.element = element;
    *out = Fake(FakeKindImp::kSubArray);
    return kNoError;
  };
  p.makeArrayDataPtr = [](int32_t dims, const TDR& element, TDR* out) -> ZvErr {
    gRecorded.calls.push_back("dataptr " + std::to_string(dims) + " " + TypeToInterpretedString(element));
    *out = GetPathTD();
    return kNoError;
  };
  p.makeFixedPoint = [](bool isComplex, bool isSigned, uint32_t wl, int32_t iwl, bool ovf, TDR* out) -> ZvErr {
    gRecorded.calls.push_back(std::string("fxp ") + (isComplex ? "complex " : "") + (isSigned ? "signed " : "") +
                              std::to_string(wl) + " " + std::to_string(iwl) + (ovf ? " overflow" : ""));
    *out = Fake(FakeKindImp::kFixedPoint);
    return kNoError;
  };
  p.makeKind = [](TDTextFormKind kind, TDR* out) -> ZvErr {
    gRecorded.calls.push_back("kind " + std::to_string(static_cast<int32_t>(kind)));
    *out = Fake(FakeKindImp::kVariant);
    return kNoError;
  };
  p.makeAnalogWaveform = [](int16_t code, TDR* out) -> ZvErr {
    gRecorded.calls.push_back("waveform " + std::to_string(code));
    *out = Fake(FakeKindImp::kAnalogWaveform);
    return kNoError;
  };
  p.makeUserDefinedTag = [](const std::string& tagClass, TDR* out) -> ZvErr {
    gRecorded.calls.push_back("tag " + tagClass);
    *out = GetPathTD();
    return kNoError;
  };
  p.makeFunction = [](const TDTextFormFunction& function, TDR* out) -> ZvErr {
    gRecorded.function = function;
    *out = GetVoidTD();
    return kNoError;
  };
  p.makeRefnum = [](const TDTextFormRefnum& refnum, TDR* out) -> ZvErr {
    gRecorded.refnum = refnum;
    gRecorded.calls.push_back("refnum " + std::to_string(refnum.kind));
    *out = Fake(FakeKindImp::kRefnum);
    return kNoError;
  };
  return p;
}

class InterpretedStringKinds : public ::testing::Test {
 protected:
  void SetUp() override { gRecorded = Recorded(); }
  TDR Parse(const char* text) {
    const InterpretedStringParse parsed = ParseInterpretedString(text, nullptr);
    EXPECT_EQ(parsed.failure, nullptr) << text;
    return parsed.type;
  }
  ScopedKindProcs m_procs{RecordingProcs()};
};

TEST_F(InterpretedStringKinds, MakersReceiveWhatTheTextSpells) {
  struct Case {
    const char* text;
    const char* call;
  } cases[] = {
      {"[2,fD]", "array 2"},
      {"<3,S>", "subarray 3"},
      {"fxo-16;8", "fxp signed 16 8 overflow"},
      {"fx_+24;-4", "fxp 24 -4"},
      {"cfo-32;16", "fxp complex signed 32 16 overflow"},
      {"V", "kind 0"},
      {"MT", "kind 1"},
      {"MD", "kind 2"},
      {"WD", "kind 3"},
      {"WfD", "waveform 10"},
      {"WiB", "waveform 1"},
      {"T5:\"MyTag\"", "tag MyTag"},
      {"@v", "dataptr 1 v"},
      {"@[1,S]", "dataptr 3 iW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    gRecorded.calls.clear();
    EXPECT_FALSE(Parse(c.text).IsNull());
    ASSERT_FALSE(gRecorded.calls.empty());
    EXPECT_EQ(gRecorded.calls.back(), c.call);
  }
  // "@" of anything but an array or void is the null type, without failing.
  EXPECT_EQ(ParseInterpretedString("@iL", nullptr).status, kNoError);
  EXPECT_TRUE(ParseInterpretedString("@iL", nullptr).type.IsNull());
  // An analog waveform of a code beyond the basic numerics is no type.
  EXPECT_STREQ(ParseInterpretedString("WeB", nullptr).failure, "invalid type");
}

TEST_F(InterpretedStringKinds, FixedArraySizesCarryTheFixedBit) {
  Parse("[2#,3,4,fD]");
  EXPECT_EQ(gRecorded.calls.back(), "array 2 fixed");
  ASSERT_EQ(gRecorded.sizes.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(gRecorded.sizes[0]), 0x80000003u);
  EXPECT_EQ(static_cast<uint32_t>(gRecorded.sizes[1]), 0x80000004u);
  EXPECT_TRUE(gRecorded.element == GetfD());
  // A huge dimension count is not allocated ahead: the text runs out first.
  EXPECT_STREQ(ParseInterpretedString("[4294967295#,1,fD]", nullptr).failure, "expected specific char, got something else");
  EXPECT_STREQ(ParseInterpretedString("[99999#,1", nullptr).failure, "expected valid char, got end of string");
}

TEST_F(InterpretedStringKinds, RefnumTails) {
  struct Case {
    const char* text;
    uint32_t kind;
    const char* element;
  } cases[] = {
      {"#0", 0, "N"}, {"#", 0, "N"}, {"#2", 2, "N"}, {"#4", 4, "N"}, {"#5", 5, "N"}, {"#16", 16, "N"},
      {"#27", 27, "N"}, {"#34", 34, "N"}, {"#35", 35, "N"}, {"#17:iL", 17, "iL"}, {"#18:{B}", 18, "{B}"},
      {"#33:S", 33, "S"}, {"#25", 25, "S"}, {"#25:fD", 25, "fD"}, {"#32:1:iW", 32, "iW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(Parse(c.text).IsNull());
    EXPECT_EQ(gRecorded.refnum.kind, c.kind);
    EXPECT_EQ(TypeToInterpretedString(gRecorded.refnum.element), c.element);
  }
  Parse("#25:fD");
  EXPECT_EQ(NameOf(gRecorded.refnum.element), "User Event");
  Parse("#25:\"mine\":fD");
  EXPECT_EQ(NameOf(gRecorded.refnum.element), "mine");
  Parse("#25");
  EXPECT_TRUE(gRecorded.refnum.element == GetStringTD());  // the string type stays unnamed
  Parse("#32:1:iW");
  EXPECT_EQ(gRecorded.refnum.external, 1u);
  Parse("#8x3");
  EXPECT_EQ(gRecorded.refnum.classKind, 3u);
  EXPECT_TRUE(gRecorded.refnum.function.IsNull());
  Parse("#23");
  EXPECT_FALSE(gRecorded.refnum.hasEvents);
  Parse("#23:{1,iL;2,{B}}");
  EXPECT_TRUE(gRecorded.refnum.hasEvents);
  ASSERT_EQ(gRecorded.refnum.events.size(), 2u);
  EXPECT_EQ(gRecorded.refnum.events[1].first, 2u);
  EXPECT_EQ(TypeToInterpretedString(gRecorded.refnum.events[1].second), "{B}");
  EXPECT_STREQ(ParseInterpretedString("#23:{1,iL,2,B}", nullptr).failure, "invalid cluster token");
}

TEST_F(InterpretedStringKinds, FunctionTailOfAnObjectRefnum) {
  Parse("#8x0:a:b:0,c:7,d:9}e:[{f:\"x\"g:iL,h:1,i:2},{f:\"y\"g:S,h:0,i:1}]}");
  EXPECT_EQ(gRecorded.refnum.kind, 8u);
  EXPECT_EQ(gRecorded.refnum.classKind, 2u);
  EXPECT_TRUE(gRecorded.refnum.function == GetVoidTD());
  EXPECT_EQ(gRecorded.function.count, 0u);
  EXPECT_EQ(gRecorded.function.flags, 7u);
  EXPECT_EQ(gRecorded.function.pattern, 9u);
  ASSERT_EQ(gRecorded.function.params.size(), 2u);
  EXPECT_TRUE(gRecorded.function.params[0].type == Named(GetiL(), "x"));
  EXPECT_EQ(gRecorded.function.params[0].flags, 1u);
  EXPECT_EQ(gRecorded.function.params[0].position, 2u);
  EXPECT_TRUE(gRecorded.function.params[1].type == Named(GetStringTD(), "y"));

  Parse("#8x0:a:b:2,c:0,d:0}e:[{f:\"p\"g:fD,h:1,i:5}]}");
  EXPECT_EQ(gRecorded.function.count, 2u);
  ASSERT_EQ(gRecorded.function.params.size(), 1u);
  EXPECT_EQ(gRecorded.function.params[0].index, 1u);
  EXPECT_EQ(gRecorded.function.params[0].flags, 5u);

  // A parameter count beyond anything the text could describe is refused
  // before any maker allocates for it.
  EXPECT_STREQ(ParseInterpretedString("#8x0:a:b:4000000000,c:0,d:0}e:[]}", nullptr).failure, "invalid type");
  EXPECT_STREQ(ParseInterpretedString("#8x0:a:b:0,c:0,d:0}e:[{f:\"p\"g:fD;h:1}]}", nullptr).failure,
               "expected specific char, got something else");
}

class FakeLinker : public IVILinkMediator {
 public:
  void GetRefnumType(TDR* out, int32_t kind, const std::string& a, const std::string& b) override {
    calls.push_back("refnum " + std::to_string(kind) + " " + a + " " + b);
    *out = Fake(FakeKindImp::kRefnum);
  }
  void GetClassType(TDR* out, const std::string& name) override {
    calls.push_back("class " + name);
    if (name != "unknown") *out = GetPathTD();
  }
  void GetTypeForCode(TDR* out, const char* code) override {
    calls.push_back(std::string("code ") + *code);
    *out = GetBoolTD();
  }
  std::vector<std::string> calls;
};

TEST_F(InterpretedStringKinds, LinkerSuppliesItsTypes) {
  FakeLinker linker;
  EXPECT_TRUE(InterpretedStringToType("C\"Klass\"", &linker) == GetPathTD());
  EXPECT_TRUE(InterpretedStringToType("{x:q}", &linker) == Cluster({GetBoolTD()}));
  EXPECT_FALSE(InterpretedStringToType("#24:\"lib\":\"name\"", &linker).IsNull());
  EXPECT_STREQ(ParseInterpretedString("C\"unknown\"", &linker).failure, "invalid type");
  EXPECT_EQ(linker.calls, (std::vector<std::string>{"class Klass", "code q", "refnum 24 lib name", "class unknown"}));

  // Kinds 15, 20, 21: the first non-null type after a ":" is the user data.
  gRecorded.calls.clear();
  EXPECT_FALSE(InterpretedStringToType("#20:\"a\"/\"b\"", &linker).IsNull());
  EXPECT_TRUE(gRecorded.calls.empty());  // no user data: the linker's refnum as it is
  EXPECT_FALSE(InterpretedStringToType("#15:\"a\"/\"b\":N:iL:S", &linker).IsNull());
  EXPECT_EQ(gRecorded.refnum.kind, 15u);
  EXPECT_TRUE(gRecorded.refnum.element == GetiL());
  EXPECT_TRUE(gRecorded.refnum.linkerRefnum.IsRefnum());
}

TEST_F(InterpretedStringKinds, ObjectIdentifierRefnumNeedsTheHostProcedure) {
  static const TDROMId* const kOMId = reinterpret_cast<const TDROMId*>(&gRecorded);
  static std::string seen;
  SetGetTDROMIdFromLibraryAndTypeClsidProc(
      [](const std::string& lib, int32_t a, int32_t b, const std::string& type, const std::string& clsid)
          -> const TDROMId& {
        seen = lib + "|" + std::to_string(a) + "|" + std::to_string(b) + "|" + type + "|" + clsid;
        return *kOMId;
      });
  EXPECT_FALSE(Parse("#7:\"lib\":1.-2:\"t\":\"{c}\"").IsNull());
  EXPECT_EQ(seen, "lib|1|-2|t|{c}");
  EXPECT_EQ(gRecorded.refnum.omId, kOMId);
  SetGetTDROMIdFromLibraryAndTypeClsidProc(nullptr);
  EXPECT_STREQ(ParseInterpretedString("#7", nullptr).failure, "invalid type");
}

// ---------------------------------------------------------------------------
// Untrusted text

TEST(InterpretedStringUntrusted, NestingIsBounded) {
  ReportCapture capture;
  const std::string ok = std::string(kInterpretedStringMaxDepth - 1, '&') + "iL";
  EXPECT_FALSE(InterpretedStringToType(ok).IsNull());
  const std::string deep = std::string(kInterpretedStringMaxDepth, '&') + "iL";
  InterpretedStringParse parsed = ParseInterpretedString(deep, nullptr);
  EXPECT_TRUE(parsed.type.IsNull());
  EXPECT_EQ(parsed.status, kOutOfRange);
  EXPECT_STREQ(parsed.failure, "type nested too deeply");
  EXPECT_TRUE(capture.Has(kTooDeepId, "InterpretedStringToType: type nested too deeply"));
  // Far deeper text stops at the bound instead of exhausting the stack.
  for (const char* open : {"{", "&", "(\"t\":", "\"n\":{"}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += open;
    SCOPED_TRACE(open);
    EXPECT_EQ(ParseInterpretedString(text, nullptr).status, kOutOfRange);
  }
}

TEST(InterpretedStringUntrusted, ATypedefNameThatBeginsWithNulIsRefused) {
  // A stored qualified name marks extra information with a NUL in front of
  // its last element, so such a file name would come back as another name:
  // "\0" as the empty name of ("":iL). Inner NUL bytes are kept.
  for (const std::string& name : {std::string(1, '\0'), std::string(2, '\0'), std::string("\0a", 2)}) {
    SCOPED_TRACE(Hex(name.data(), name.size()));
    const InterpretedStringParse parsed = ParseInterpretedString("(\"" + name + "\":iL)", nullptr);
    EXPECT_TRUE(parsed.type.IsNull());
    EXPECT_STREQ(parsed.failure, "invalid type");
  }
  const TDR inner = InterpretedStringToType(std::string("(\"a\0\":iL)", 9));
  ASSERT_FALSE(inner.IsNull());
  EXPECT_EQ(inner.GetTypedef().GetVIName().GetFileName(), std::string("a\0", 2));
  EXPECT_FALSE(InterpretedStringToType("(\"\":iL)").IsNull());
}

TEST(InterpretedStringUntrusted, TruncatedAndRandomTextNeverCrashes) {
  ReportCapture capture;  // missing kinds report; keep them out of the output
  FakeLinker linker;
  const char* valid[] = {
      "\"rec\":{\"a\":iL,\"b\":&{S,P,s},(\"T\":<<eW:\"E\",\"x\",\"y\">>),}",
      "[2#,3,4,{fD,\"q\\\"\":Sc}]",
      "#8x0:a:b:2,c:0,d:0}e:[{f:\"p\"g:fD,h:1,i:5}]}",
      "#23:{1,iL;2,{B}}",
      "#15:\"a\"/\"b\":N:iL",
      "fxo-16;8",
      "C\"K\"",
  };
  for (const char* text : valid) {
    const std::string full(text);
    for (size_t n = 0; n < full.size(); ++n) {
      // A prefix may itself be a whole type ("#15:..." without its user data).
      const InterpretedStringParse parsed = ParseInterpretedString(full.substr(0, n), &linker);
      EXPECT_EQ(parsed.failure == nullptr, parsed.status == kNoError) << full.substr(0, n);
      if (parsed.failure) {
        EXPECT_TRUE(parsed.type.IsNull()) << full.substr(0, n);
      }
    }
  }
  const char alphabet[] = "{}[]<>()&#@\"\\:;,.-+ 0123456789iuefcSsPpBbNVvWMDTxCLQXW*o";
  std::mt19937 random(20240611);
  for (int i = 0; i < 4000; ++i) {
    std::string text(random() % 48, ' ');
    for (char& c : text) c = alphabet[random() % (sizeof(alphabet) - 1)];
    const InterpretedStringParse parsed = ParseInterpretedString(text, i % 2 ? &linker : nullptr);
    EXPECT_EQ(parsed.failure == nullptr, parsed.status == kNoError) << text;
    if (parsed.failure) {
      EXPECT_TRUE(parsed.type.IsNull()) << text;
    }
  }
}

}  // namespace
