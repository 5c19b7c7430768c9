// The text form of types: the printer's summary, the parser's richer
// notation and its failures, the round trip of the summary forms, what the
// text spells reaching the kinds' makers, and untrusted text.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/QualifiedName.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDAlignmentMarker.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDArray.h"
#include "typhold/TDAutoRefnum.h"
#include "typhold/TDBlock.h"
#include "typhold/TDCluster.h"
#include "typhold/TDContainerRefnum.h"
#include "typhold/TDDataType.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDEventRegOMId.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDFunction.h"
#include "typhold/TDIORefnum.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDRefnum.h"
#include "typhold/TDSimpleRefnum.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDVariant.h"
#include "typhold/TypeManagerService.h"

using namespace qxtest;

namespace {

// Gives a C string literal the unsigned-byte pointer type that the name and tag makers take; the
// bytes are only reinterpreted, not converted.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Report id that capture.Has must find alongside the too-deep message in the nesting test.
constexpr uint32_t kTooDeepId = 0x5e3a0c73;
// Report id that capture.Has must find when a refnum kind has no factory registered.
constexpr uint32_t kNoRefnumKindId = 0x0e1e000b;

// Checks out a writable form of t, sets its name and checks it back in; the returned type is what
// the tests compare with == against parsed named types such as "\"count\":uL".
TDR Named(const TDR& t, const char* name) {
  TDW w = t.CheckOut();
  w.SetName(std::string(name));
  return w.CheckIn();
}

// Reads the name as a length-prefixed string: the first byte is the count and the bytes after it
// are the text, so a name of four letters yields those four characters. A null name pointer yields
// an empty string, which the tests never expect.
std::string NameOf(const TDR& t) {
  const unsigned char* pstr = t.GetNamePStr();
  return pstr ? std::string(reinterpret_cast<const char*>(pstr) + 1, pstr[0]) : std::string();
}

// Builds a cluster with its elements in list order, so the printed summary lists them in the same
// order; an empty list gives the empty cluster printed as "{}", and a null name leaves the cluster
// unnamed.
TDR Cluster(std::initializer_list<TDR> elements, const char* name = nullptr) {
  TDWCluster w(name ? U(name) : nullptr);
  for (const TDR& e : elements) w.AppendEltTD(e);
  return w.CheckIn();
}

// Appends each value in list order, so "red" becomes string 0 and "green" string 1; an empty list
// gives an enum with no strings, as "<<eL:\"\">>" expects.
TDREnum Enum(std::initializer_list<const char*> values) {
  TDWEnum e;
  for (const char* v : values) e << v;
  return e.CheckIn();
}

// A units record for the float and complex makers; any units at all make the printer put "p" in
// front of the numeric code.
TDRUnits Metres() {
  TDWUnits u;
  u.SetUnit(3, 1);
  return u.CheckIn();
}

// A kind of the test tree, answering one kind predicate.
class FakeKindImp : public TDImp {
 public:
  // Each kind switches on exactly the predicates listed below, so a test can reach one printer
  // branch without building the real type.
  enum Kind { kArray, kSubArray, kClassInst, kRefnum, kFixedPoint, kVariant, kAnalogWaveform };
  // Starts with no name and no typedef, so the summary's handling of names plays no part.
  explicit FakeKindImp(Kind kind) : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_kind(kind) {}
  // Every kind reports the same type code, so the printer can tell them apart only through the
  // predicates, not the code.
  int16_t GetTypeCode() const override { return kTDRefnumCode; }
  // The empty copy keeps the kind so that checking the type in or out does not turn it into
  // another kind; nothrow allocation can give a null pointer here.
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) FakeKindImp(m_kind)); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 4; }
  // Adding the kind keeps two kinds with otherwise equal base data from hashing alike.
  int32_t ComputeHashValue() const override { return TDImp::ComputeHashValue() + m_kind; }
  // Equal only to another of these with the same kind and equal base data; the dynamic_cast yields
  // null for any other implementation, which makes the result false.
  int32_t IsSameAs(const TDImp& other) const override {
    const auto* o = dynamic_cast<const FakeKindImp*>(&other);
    return o && TDImp::IsSameAs(other) && o->m_kind == m_kind;
  }
  // After the base copies its members the kind is copied as well, so a checked-in copy answers the
  // same predicates.
  void MemberCheckIn(TDImpPtr& copy) const override {
    TDImp::MemberCheckIn(copy);
    static_cast<FakeKindImp*>(copy.get())->m_kind = m_kind;
  }
  // The same as MemberCheckIn, for the clone and check-out path.
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override {
    TDImp::MemberCloneOrCheckOut(copy);
    static_cast<FakeKindImp*>(copy.get())->m_kind = m_kind;
  }
  // Both array kinds answer IsArray, but only one of them answers each of the narrower predicates.
  int32_t IsArray() const override { return m_kind == kArray || m_kind == kSubArray; }
  int32_t IsArrayOnly() const override { return m_kind == kArray; }
  int32_t IsSubArrayOnly() const override { return m_kind == kSubArray; }
  int32_t IsUDClassInst() const override { return m_kind == kClassInst; }
  int32_t IsRefnum() const override { return m_kind == kRefnum; }
  int32_t IsFixedPoint() const override { return m_kind == kFixedPoint; }
  // Fixed point also counts as numeric, matching what the printer tests for before printing "fxp".
  int32_t IsNumeric() const override { return m_kind == kFixedPoint; }
  int32_t IsQxVariant() const override { return m_kind == kVariant; }
  int32_t IsAnalogWaveform() const override { return m_kind == kAnalogWaveform; }

 private:
  Kind m_kind;
};

// Wraps a newly allocated implementation of the given kind in a type reference; the print tests
// use it for kinds this file does not build.
TDR Fake(FakeKindImp::Kind kind) { return TDR(TDImpPtr(new FakeKindImp(kind)), 1); }

// ---------------------------------------------------------------------------
// Printer

TEST(TypeToInterpretedString, NumericCodes) {
  // Each case pairs a type with the summary text the printer must give for it.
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
  // SCOPED_TRACE tags any failure with the expected text, which tells the cases apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TypeToInterpretedString(c.type), c.text);
  }
}

TEST(TypeToInterpretedString, OtherKindsAndCompositeForms) {
  // A string made with a bound value; the case shows that the bound does not reach the summary,
  // which stays "S".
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
  // Without a host procedure a class instance prints only "C".
  const TDR instance = Fake(FakeKindImp::kClassInst);
  EXPECT_EQ(TypeToInterpretedString(instance), "C");
  // The procedure ignores the instance and returns the cluster {iL,S}; the printer appends that
  // cluster's own summary after "C".
  SetGetUDClassClusterTDRProc([](const TDR&) { return TDRCluster(Cluster({GetiL(), GetStringTD()}).GetImpPtr(), 1); });
  EXPECT_EQ(TypeToInterpretedString(instance), "C{iL,S}");
  // The host's cluster is printed in the same way when the instance is nested inside a cluster.
  EXPECT_EQ(TypeToInterpretedString(Cluster({instance})), "{C{iL,S}}");
  // The procedure is shared state, so it is cleared again here to keep later tests from printing
  // host clusters.
  SetGetUDClassClusterTDRProc(nullptr);
  EXPECT_EQ(TypeToInterpretedString(instance), "C");
}

// The kinds this library builds, each with the form the summary gives it.
TDR FixedArray() {
  // Two dimensions of fD whose sizes are then set to the same values that "[2#,3,4,fD]" produces
  // (the check after the loop reads dimension 1 back as this value).
  TDWArray w = TDRArray(2, GetfD(), nullptr).CheckOut();
  w.SetDimSize(0, static_cast<int32_t>(0x80000003));
  w.SetDimSize(1, static_cast<int32_t>(0x80000004));
  return w.CheckIn();
}

// Each maker's type must give the listed summary; kinds with no summary form print "?", and
// refnums print "#" followed by their kind number.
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
      {TDRGenericRefnum(), "#0"},
      {TDRQueueRefnum(GetiL(), nullptr), "#18"},
      {TDRIVIRefnum(), "#15"},
      {TDREventRegRefnum(), "#23"},
      {Cluster({TDRNotifierRefnum(GetfD(), nullptr), TDRArray(1, TDRUserEventRefnum(GetiL()), nullptr)}),
       "{#17,[1,#25]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A null result would print "N" and fail with a misleading message, so the maker's result is
    // checked first.
    ASSERT_FALSE(c.type.IsNull());
    EXPECT_EQ(TypeToInterpretedString(c.type), c.text);
  }
}

// For these kinds the summary holds everything that tells one type from another, so parsing it
// must give back the identical type.
TEST(InterpretedString, TheBuiltKindsWithOneFormParseBackToTheSameType) {
  const TDR types[] = {
      TDRArray(1, GetiL(), nullptr), TDRArray(3, Cluster({GetfD(), GetStringTD()}), nullptr),
      TDRArray(2, Cluster({TDRArray(1, GetuB(), nullptr)}), nullptr), TDRSubArray(2, GetcX(), nullptr),
      TDRSubArray(1, TDRFloat64Waveform(), nullptr), TDRTimestamp(), TDRDigitalTable(), TDRDigitalWaveform(),
      TDRInt8Waveform(), TDRInt16Waveform(), TDRInt32Waveform(), TDRInt64Waveform(), TDRUInt8Waveform(),
      TDRUInt16Waveform(), TDRUInt32Waveform(), TDRUInt64Waveform(), TDRFloat32Waveform(), TDRFloat64Waveform(),
      TDRFloatExtWaveform(), TDRComplex64Waveform(), TDRComplex128Waveform(), TDRComplexExtWaveform(),
      Cluster({TDRArray(1, TDRTimestamp(), nullptr), TDRDigitalWaveform(), GetQxVariantTD()}),
  };
  // Both status and equality are checked, since a parse can succeed and still give a different
  // type.
  for (const TDR& t : types) {
    const std::string text = TypeToInterpretedString(t);
    SCOPED_TRACE(text);
    const InterpretedStringParse parsed = ParseInterpretedString(text, nullptr);
    EXPECT_EQ(parsed.status, kNoError);
    EXPECT_TRUE(parsed.type == t);
  }
  // Forms that stand for more than one type parse to one of them.
  EXPECT_TRUE(InterpretedStringToType(TypeToInterpretedString(TDROldFloat64Waveform())) == TDRFloat64Waveform());
  // The fixed sizes are lost in the summary, so the text comes back as a plain two-dimensional fD
  // array.
  EXPECT_TRUE(InterpretedStringToType(TypeToInterpretedString(FixedArray())) == TDRArray(2, GetfD(), nullptr));
  // The printed fixed-point form is not parsable.
  EXPECT_STREQ(ParseInterpretedString(TypeToInterpretedString(TDRFixedPoint()), nullptr).failure,
               "expected valid char, got end of string");
}

TEST(InterpretedStringToType, TheBuiltKindsOfTheRicherNotation) {
  // Checks out the fixed point with signed flag 1, word length 16 and integer word length 8, then
  // marks its overflow status allocated; this is what the "o" in "fxo-16;8" asks for.
  TDWFixedPoint overflowing(TDRFixedPoint(1, 16, 8, -32768).CheckOut().GetImpPtr(), 1);
  overflowing.SetAllocateOverflowStatus(1);
  // The complex form of the same thing, unsigned with word length 32 and integer word length -4,
  // expected for "cfo+32;-4".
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
      {"WiB", TDRInt8Waveform()},
      {"{WuQ,WcS}", Cluster({TDRUInt64Waveform(), TDRComplex64Waveform()})},
      {"T5:\"MyTag\"", TDRUserDefinedTag(U("\x05MyTag"))},
      {"@[1,S]", TDRArrayDataPtr(1, GetStringTD(), nullptr)},
  };
  // A failure of null together with type equality checks both the outcome and that nothing was
  // reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const InterpretedStringParse parsed = ParseInterpretedString(c.text, nullptr);
    EXPECT_EQ(parsed.failure, nullptr);
    // On a mismatch the parsed type's summary is streamed into the failure message.
    EXPECT_TRUE(parsed.type == c.expected) << TypeToInterpretedString(parsed.type);
  }
  // Reading the fields back shows how the notation is read: "-" gives a signed type, 16 the word
  // length, 8 the integer word length and "o" an allocated overflow status.
  const TDRFixedPoint fxp(InterpretedStringToType("fxo-16;8").GetImpPtr(), 1);
  EXPECT_EQ(fxp.WordLength(), 16u);
  EXPECT_EQ(fxp.IntegerWordLength(), 8);
  EXPECT_TRUE(fxp.IsSigned());
  EXPECT_TRUE(fxp.OverflowStatusAllocated());
  // The "#" after the dimension count switches to explicit sizes, so "3" and "4" become the sizes
  // of dimensions 0 and 1.
  EXPECT_EQ(TDArrayDimSize(InterpretedStringToType("[2#,3,4,fD]"), 1), static_cast<int32_t>(0x80000004));

  // Numbers no type of the kind can have are bad text, refused before
  // anything is allocated for them. An array has a dimension at least (a
  // record of none reads back as one of one) and an element (one without
  // cannot be written).
  for (const char* text : {"[4294967295,iL]", "[32768,iL]", "<100000,S>", "[0,iL]", "[,iL]", "<,S>", "@<,S>",
                           "[1,N]", "<1,@s>", "@<1,@s>", "fxo-0;0", "fxo-65;8", "fxo-16;2048", "fxo-16;-2049",
                           "cf_+99999;1"}) {
    // Word lengths of 0 and 65, integer word lengths of 2048 and -2049, dimension counts of 0 and
    // 32768, a missing count, and a null or array element are all refused in the same way.
    SCOPED_TRACE(text);
    const InterpretedStringParse parsed = ParseInterpretedString(text, nullptr);
    EXPECT_TRUE(parsed.type.IsNull());
    EXPECT_STREQ(parsed.failure, "invalid type");
    // A type the text spells but no record can hold gives kBadArgument together with "invalid
    // type", not a range error.
    EXPECT_EQ(parsed.status, kBadArgument);
  }
  // 32767 is the largest dimension count accepted; the next one up is among the refused cases
  // above.
  EXPECT_EQ(TDArrayNumDims(InterpretedStringToType("[32767,iL]")), 32767u);
  // A huge dimension count is not allocated ahead: the text runs out first.
  EXPECT_STREQ(ParseInterpretedString("[4294967295#,1,fD]", nullptr).failure, "expected specific char, got something else");
  // A large count with sizes that stop early runs into the end of the text.
  EXPECT_STREQ(ParseInterpretedString("[99999#,1", nullptr).failure, "expected valid char, got end of string");
  // "@" of anything but an array or void is the null type, without failing.
  EXPECT_EQ(ParseInterpretedString("@iL", nullptr).status, kNoError);
  EXPECT_TRUE(ParseInterpretedString("@iL", nullptr).type.IsNull());
  // An analog waveform of a code beyond the basic numerics is no type.
  EXPECT_STREQ(ParseInterpretedString("WeB", nullptr).failure, "invalid type");
}

// ---------------------------------------------------------------------------
// Round trip: every summary form parses back to the identical interned type.

TEST(InterpretedString, PrintThenParseGivesTheSameType) {
  // Summary forms that carry every part of their type, nested clusters and pointer chains
  // included.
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
    // Types are interned, so == checks the parsed type against the original one.
    EXPECT_TRUE(parsed.type == t);
  }
}

// ---------------------------------------------------------------------------
// Parser: the richer notation

TEST(InterpretedStringToType, RicherNotation) {
  // An int64 marked as pointer-sized, which is what "iP" must produce.
  TDWInt64 intPtr;
  intPtr.SetIntPtrT();
  // The unsigned counterpart, for "uP".
  TDWUInt64 uintPtr;
  uintPtr.SetIntPtrT();
  // An int32 that carries a typedef with the qualified name spelt out in the "(\"...\":iL)" case.
  TDWInt32 typedefd;
  typedefd.SetTypedef(TDWTypedef(QualifiedName(std::string("Lib.qxlib:Count.qxt")), 0));
  // A named cluster of one Boolean with typedef "F"; the "( \"F\" : {B} )" case shows that spaces
  // are allowed around the typedef's colon and inside its parentheses, while a space after a
  // name's colon is refused among the bad cases.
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
      {"(\"Lib.qxlib:Count.qxt\":iL)", typedefd.CheckIn()},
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
  // Each rich-notation text must parse without failure; leading whitespace, trailing commas in
  // clusters and enum lists, and enum strings without commas between them are accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const InterpretedStringParse parsed = ParseInterpretedString(c.text, nullptr);
    EXPECT_EQ(parsed.failure, nullptr);
    EXPECT_EQ(parsed.status, kNoError);
    EXPECT_TRUE(parsed.type == c.expected) << TypeToInterpretedString(parsed.type);
  }
  // The wrapper returns the same interned type as the full parse.
  EXPECT_TRUE(InterpretedStringToType("iL") == GetiL());
  // The enum reached through the uint8 type holds exactly the two strings listed after the name.
  EXPECT_EQ(TDRUInt8(InterpretedStringToType("<<eB:\"Colour\",\"red\",\"green\">>").GetImpPtr(), 1)
                .GetEnum()
                .GetNumStrings(),
            2);
}

// Every bad text gives the null type, kBadArgument and a fixed message naming the first thing the
// parser could not accept.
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
      // Nor has an array whose element is an array kind.
      {"[1,[1,iL]]", "invalid type"},
      {"[2,@v]", "invalid type"},
      {"[1,@[1,iL]]", "invalid type"},
      {"[1,<1,iL>]", "invalid type"},
      {"<<eQ:\"E\",\"a\">>", "invalid type"},
      {"<<eB:\"E\",\"a\">", "expected valid char, got end of string"},
  };
  // Collects any reports the failures emit, so they are not written to the test output.
  ReportCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const InterpretedStringParse parsed = ParseInterpretedString(c.text, nullptr);
    EXPECT_TRUE(parsed.type.IsNull());
    ASSERT_NE(parsed.failure, nullptr);
    EXPECT_STREQ(parsed.failure, c.failure);
    EXPECT_EQ(parsed.status, kBadArgument);
    // The wrapper gives the null type for the same text, not a partly built one.
    EXPECT_TRUE(InterpretedStringToType(c.text).IsNull());
  }
}

// ---------------------------------------------------------------------------
// Refnums: what the text spells reaches the refnum made

// The refnums are made by their kinds' factories, which the type manager's
// start enters.
class InterpretedStringRefnums : public ::testing::Test {
 protected:
  // Acquiring the type manager service enters the refnum factories; a failure stops the test
  // before any parse depends on them.
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  // Paired with the Acquire in SetUp, so each test leaves the service as it found it.
  void TearDown() override { TypeManagerService()->Release(); }
  ScopedTestApp m_app;
};

// Each text must give a refnum of the listed kind whose element 0 prints as listed; a bare "#" is
// kind 0, most kinds given no element hold the null type "N", and kind 25 given no element holds
// "S".
TEST_F(InterpretedStringRefnums, TheKindAndTheElementTheTextNames) {
  struct Case {
    const char* text;
    uint32_t kind;
    const char* element;
  } cases[] = {
      {"#0", 0, "N"}, {"#", 0, "N"}, {"#2", 2, "N"}, {"#4", 4, "N"}, {"#5", 5, "N"}, {"#16", 16, "N"},
      {"#27", 27, "N"}, {"#34", 34, "N"}, {"#35", 35, "N"}, {"#17:iL", 17, "iL"}, {"#18:{B}", 18, "{B}"},
      {"#33:S", 33, "S"}, {"#25", 25, "S"}, {"#25:fD", 25, "fD"}, {"#32:1:iW", 32, "iW"}, {"#23", 23, "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const InterpretedStringParse parsed = ParseInterpretedString(c.text, nullptr);
    ASSERT_EQ(parsed.status, kNoError);
    ASSERT_TRUE(parsed.type.IsRefnum());
    EXPECT_EQ(TDRefnumKindOf(parsed.type.GetImp()), c.kind);
    // The element is compared by its summary, so any name it carries does not affect the check.
    EXPECT_EQ(TypeToInterpretedString(TDEltTD(parsed.type, 0)), c.element);
  }
  // A user event's data type is named "User Event" unless the text names it.
  EXPECT_EQ(NameOf(TDEltTD(InterpretedStringToType("#25:fD"), 0)), "User Event");
  EXPECT_EQ(NameOf(TDEltTD(InterpretedStringToType("#25:\"mine\":fD"), 0)), "mine");
  // With no element in the text the string type is used unnamed, so it equals the shared string
  // type.
  EXPECT_TRUE(TDEltTD(InterpretedStringToType("#25"), 0) == GetStringTD());  // the string type stays unnamed
  // The field between the kind and the element sets the external flag: 1 makes it external and 0
  // does not.
  EXPECT_TRUE(TDRDataValueRefnum(InterpretedStringToType("#32:1:iW").GetImpPtr(), 1).IsExternal());
  EXPECT_FALSE(TDRDataValueRefnum(InterpretedStringToType("#32:0:iW").GetImpPtr(), 1).IsExternal());
  // "x3" after kind 8 gives the object refnum of class id 3.
  EXPECT_TRUE(InterpretedStringToType("#8x3") == TDRQXObjRefnum(static_cast<uint16_t>(3)));
}

TEST_F(InterpretedStringRefnums, AnEventRegistrationListsTheEventsOfTheText) {
  // Each event is a code and a type joined by ",", and the events are separated by ";"; the refnum
  // gets its fixed name.
  const TDREventRegRefnum made(InterpretedStringToType("#23:{1,iL;2,{B}}").GetImpPtr(), 1);
  ASSERT_FALSE(made.IsNull());
  EXPECT_EQ(NameOf(made), "Event Registration Refnum");
  const TDREventRegOMId omId = made.GetOMId();
  ASSERT_EQ(omId.GetNumElts(), 2u);
  EXPECT_EQ(omId.GetEltInfo(0).GetEventCode(), 1u);
  EXPECT_TRUE(omId.GetEltInfo(0).GetSubTD() == GetiL());
  EXPECT_EQ(omId.GetEltInfo(1).GetEventCode(), 2u);
  EXPECT_EQ(TypeToInterpretedString(omId.GetEltInfo(1).GetSubTD()), "{B}");
  // A "," where the ";" between events should be is a bad cluster token.
  EXPECT_STREQ(ParseInterpretedString("#23:{1,iL,2,B}", nullptr).failure, "invalid cluster token");
}

// A refnum kind whose factory the host took away cannot be made: the parse
// fails, with a report.
TEST_F(InterpretedStringRefnums, AKindWithoutARefnumFactoryFailsWithAReport) {
  // The factory is kept so it can be registered again; the assert ensures a real one was saved.
  const TDRefnumFactory* factory = GetRefnumFactory(kOMIdKindUDPNetConn);
  ASSERT_NE(factory, nullptr);
  ReportCapture capture;
  // Registering null takes the kind away for the parse of "#16" below.
  RegisterRefnumFactory(kOMIdKindUDPNetConn, nullptr);
  const InterpretedStringParse parsed = ParseInterpretedString("#16", nullptr);
  // The factory is restored at once, before any assertion could end the test early and leave kind
  // 16 missing for later tests.
  RegisterRefnumFactory(kOMIdKindUDPNetConn, factory);
  EXPECT_TRUE(parsed.type.IsNull());
  EXPECT_EQ(parsed.status, kBadArgument);
  EXPECT_STREQ(parsed.failure, "invalid type");
  // The report names the missing kind by its number.
  EXPECT_TRUE(capture.Has(kNoRefnumKindId, "InterpretedStringToType: no refnum kind 16 in this build"));
  // With its factory back, the same text parses again.
  EXPECT_FALSE(InterpretedStringToType("#16").IsNull());
}

TEST_F(InterpretedStringRefnums, FunctionTailOfAnObjectRefnum) {
  // The "x0" object refnum holds a function built from the tail: "c" gives the flags, "d" the
  // pattern, and each entry in "e" gives a parameter name "f", a type "g" and the values "h" and
  // "i".
  const TDRQXObjRefnum inOrder(
      InterpretedStringToType("#8x0:a:b:0,c:7,d:9}e:[{f:\"x\"g:iL,h:256,i:2},{f:\"y\"g:S,h:0,i:1}]}").GetImpPtr(),
      1);
  ASSERT_FALSE(inOrder.IsNull());
  // Class id 0 from the text is the VI class.
  EXPECT_EQ(inOrder.GetClassID(), kQXObjClassVI);
  const TDRFunction f(TDEltTD(inOrder, 0).GetImpPtr(), 1);
  ASSERT_FALSE(f.IsNull());
  EXPECT_EQ(f.GetFlags(), 7);
  EXPECT_EQ(f.GetPattern(), 9);
  ASSERT_EQ(f.GetNumElts(), 2u);
  EXPECT_TRUE(f.GetEltTD(0) == Named(GetiL(), "x"));
  EXPECT_EQ(f.GetPTabElt(0), kPTabOutput);
  EXPECT_TRUE(f.GetEltTD(1) == Named(GetStringTD(), "y"));
  EXPECT_EQ(f.GetPTabElt(1), 0u);

  // With a count of 2 in "b", an entry's "h" picks its slot, so "p" goes to slot 1, slot 0 stays
  // void, and "i" 512 becomes slot 1's parameter-table value 0x200.
  const TDRQXObjRefnum byIndex(
      InterpretedStringToType("#8x0:a:b:2,c:0,d:0}e:[{f:\"p\"g:fD,h:1,i:512}]}").GetImpPtr(), 1);
  const TDRFunction g(TDEltTD(byIndex, 0).GetImpPtr(), 1);
  ASSERT_EQ(g.GetNumElts(), 2u);
  EXPECT_TRUE(g.GetEltTD(0).IsVoid());
  EXPECT_TRUE(g.GetEltTD(1) == Named(GetfD(), "p"));
  EXPECT_EQ(g.GetPTabElt(0), 0u);
  EXPECT_EQ(g.GetPTabElt(1), 0x200u);

  // A parameter count beyond anything the text could describe is refused
  // before any maker allocates for it, as is an index beyond the count.
  EXPECT_STREQ(ParseInterpretedString("#8x0:a:b:4000000000,c:0,d:0}e:[]}", nullptr).failure, "invalid type");
  // Slot index 5 is beyond a count of 1 and is refused.
  EXPECT_STREQ(ParseInterpretedString("#8x0:a:b:1,c:0,d:0}e:[{f:\"p\"g:fD,h:1,i:5}]}", nullptr).failure,
               "invalid type");
  // A ";" in place of the "," between an entry's fields gives a separator error, not a type error.
  EXPECT_STREQ(ParseInterpretedString("#8x0:a:b:0,c:0,d:0}e:[{f:\"p\"g:fD;h:1}]}", nullptr).failure,
               "expected specific char, got something else");
}

// The linker's refnums: kind 24 as the linker gives it; kinds 15, 20 and 21
// an RC refnum that the first non-null type after a ":" gives user data.
class FakeLinker : public IVILinkMediator {
 public:
  // Logs the kind and both strings, then gives the IVI or user-defined refnum for those two kinds
  // and a refnum of this file's test kind for any other kind.
  void GetRefnumType(TDR* out, int32_t kind, const std::string& a, const std::string& b) override {
    calls.push_back("refnum " + std::to_string(kind) + " " + a + " " + b);
    if (kind == kOMIdKindIVI) *out = TDRIVIRefnum();
    else if (kind == kOMIdKindUserDefined) *out = TDRUserDefinedRefnum();
    else *out = Fake(FakeKindImp::kRefnum);
  }
  // Logs the name and gives the path type for any name but "unknown", which leaves out unset, so
  // that parse fails with "invalid type".
  void GetClassType(TDR* out, const std::string& name) override {
    calls.push_back("class " + name);
    if (name != "unknown") *out = GetPathTD();
  }
  // Only the first character of the code is logged; the type given back is always Boolean.
  void GetTypeForCode(TDR* out, const char* code) override {
    calls.push_back(std::string("code ") + *code);
    *out = GetBoolTD();
  }
  // The calls in the order the parser made them, so the test can check both what the linker was
  // asked and in what order.
  std::vector<std::string> calls;
};

TEST_F(InterpretedStringRefnums, LinkerSuppliesItsTypes) {
  // User data is a variant of the running version, read back through the
  // type manager's factories.
  FakeLinker linker;
  // A class name in quotes after "C" goes to GetClassType, and the linker's type is returned as it
  // is.
  EXPECT_TRUE(InterpretedStringToType("C\"Klass\"", &linker) == GetPathTD());
  // "x:" passes the code to GetTypeForCode, which makes the single element of this cluster a
  // Boolean.
  EXPECT_TRUE(InterpretedStringToType("{x:q}", &linker) == Cluster({GetBoolTD()}));
  EXPECT_TRUE(InterpretedStringToType("#24:\"lib\":\"name\"", &linker).IsRefnum());
  EXPECT_STREQ(ParseInterpretedString("C\"unknown\"", &linker).failure, "invalid type");
  // The log shows that each of the four parses asked the linker exactly once, with the parts of
  // the text split apart.
  EXPECT_EQ(linker.calls, (std::vector<std::string>{"class Klass", "code q", "refnum 24 lib name", "class unknown"}));

  // No user data: the linker's refnum as it is.
  EXPECT_TRUE(InterpretedStringToType("#20:\"a\"/\"b\"", &linker) == TDRUserDefinedRefnum());
  // "N" is skipped as null, so iL is the first non-null type and becomes the user data; the "S"
  // after it is not used.
  const TDRRCRefnum withData(InterpretedStringToType("#15:\"a\"/\"b\":N:iL:S", &linker).GetImpPtr(), 1);
  ASSERT_FALSE(withData.IsNull());
  EXPECT_EQ(withData.GetRefnumKind(), kOMIdKindIVI);
  ASSERT_NE(withData.GetUserData(), nullptr);
  EXPECT_TRUE(QxVariantGetType(withData.GetUserData()) == GetiL());
  // Only an RC refnum carries user data.
  EXPECT_STREQ(ParseInterpretedString("#21:\"a\"/\"b\":iL", &linker).failure, "invalid type");
}

TEST_F(InterpretedStringRefnums, ObjectIdentifierRefnumNeedsTheHostProcedure) {
  // The procedure returns a reference, so the object it returns must outlive the call; statics
  // serve this because the lambda captures nothing.
  static const TDROMId kOMId(TDOMIdImpPtr(new TDBasicOMIdImp(kOMIdKindTCPNetConn)));
  static std::string seen;
  SetGetTDROMIdFromLibraryAndTypeClsidProc(
      [](const std::string& lib, int32_t a, int32_t b, const std::string& type, const std::string& clsid)
          -> const TDROMId& {
        // Records the arguments as received; the text's "1.-2" arrives as the two numbers 1 and
        // -2.
        seen = lib + "|" + std::to_string(a) + "|" + std::to_string(b) + "|" + type + "|" + clsid;
        return kOMId;
      });
  const TDRRefnum made(InterpretedStringToType("#7:\"lib\":1.-2:\"t\":\"{c}\"").GetImpPtr(), 1);
  EXPECT_EQ(seen, "lib|1|-2|t|{c}");
  ASSERT_FALSE(made.IsNull());
  EXPECT_EQ(made.GetRefnumKind(), kOMIdKindTCPNetConn);
  EXPECT_TRUE(made == TDRRefnum(kOMId));
  // Clears the shared procedure, after which a bare "#7" cannot be made.
  SetGetTDROMIdFromLibraryAndTypeClsidProc(nullptr);
  EXPECT_STREQ(ParseInterpretedString("#7", nullptr).failure, "invalid type");
}

// ---------------------------------------------------------------------------
// Untrusted text

TEST(InterpretedStringUntrusted, NestingIsBounded) {
  ReportCapture capture;
  // Depth one below the bound still parses: each "&" adds one level of nesting.
  const std::string ok = std::string(kInterpretedStringMaxDepth - 1, '&') + "iL";
  EXPECT_FALSE(InterpretedStringToType(ok).IsNull());
  // Reaching the bound fails with kOutOfRange and a report, not kBadArgument.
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
    // Names holding NUL bytes are printed in hex, since the raw bytes would cut the trace message
    // short.
    SCOPED_TRACE(Hex(name.data(), name.size()));
    const InterpretedStringParse parsed = ParseInterpretedString("(\"" + name + "\":iL)", nullptr);
    EXPECT_TRUE(parsed.type.IsNull());
    EXPECT_STREQ(parsed.failure, "invalid type");
  }
  // The explicit length of 9 keeps the NUL after "a" in the text; a NUL inside the name, not at
  // its start, is accepted.
  const TDR inner = InterpretedStringToType(std::string("(\"a\0\":iL)", 9));
  ASSERT_FALSE(inner.IsNull());
  // The typedef's file name keeps the inner NUL, so the name is two bytes long.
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
  // Every proper prefix of each valid text is parsed, so the parser meets an end of text at each
  // position of each notation.
  for (const char* text : valid) {
    const std::string full(text);
    for (size_t n = 0; n < full.size(); ++n) {
      // A prefix may itself be a whole type ("#15:..." without its user data).
      const InterpretedStringParse parsed = ParseInterpretedString(full.substr(0, n), &linker);
      // Failure text and a status other than kNoError must always come together: a parse never
      // reports an error with no message, or a message with success.
      EXPECT_EQ(parsed.failure == nullptr, parsed.status == kNoError) << full.substr(0, n);
      if (parsed.failure) {
        // A failed parse must not hand back a partly built type.
        EXPECT_TRUE(parsed.type.IsNull()) << full.substr(0, n);
      }
    }
  }
  // Only characters the notation uses, so random text gets deep into the parser instead of failing
  // on the first character.
  const char alphabet[] = "{}[]<>()&#@\"\\:;,.-+ 0123456789iuefcSsPpBbNVvWMDTxCLQXW*o";
  // A fixed seed makes the 4000 texts the same on every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int i = 0; i < 4000; ++i) {
    // Lengths run from 0 to 47 characters.
    std::string text(random() % 48, ' ');
    // The size less one leaves out the literal's terminating NUL, so it is never picked.
    for (char& c : text) c = alphabet[random() % (sizeof(alphabet) - 1)];
    // Odd iterations pass the linker and even ones pass null, covering both the linker path and
    // the "requires non-null linker" failure.
    const InterpretedStringParse parsed = ParseInterpretedString(text, i % 2 ? &linker : nullptr);
    EXPECT_EQ(parsed.failure == nullptr, parsed.status == kNoError) << text;
    if (parsed.failure) {
      EXPECT_TRUE(parsed.type.IsNull()) << text;
    }
  }
}

}  // namespace
