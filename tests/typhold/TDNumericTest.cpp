// The numeric kinds: their properties and layout, attribute codes, record
// payloads and flattened data as bytes, data comparison, type comparison
// bits, interning and the default types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "KindCatalogue.h"
#include "StreamTestSupport.h"
#include "TestApp.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDTypeFactory.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/NumericSupport.h"

using namespace qxtest;

namespace {

// Lets string literals be passed where the handles take unsigned byte names.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Casts without a kind check, so callers must pass a basic numeric type.
TDBasicNumericImp* Basic(const TD& t) { return static_cast<TDBasicNumericImp*>(t.GetImp()); }

// Appends the items in order, so each item's index is its position in the list.
TDWEnum EnumOf(std::initializer_list<const char*> items) {
  TDWEnum e;
  for (const char* item : items) e << item;
  return e;
}

class NumericTest : public ::testing::Test {
 protected:
  ScopedTestApp m_app;  // running version 0x21018001
};

// --- Properties, one row a kind, as the kinds are defined --------------------

struct KindRow {
  // The columns are: size and alignment in bytes; word length and real-part word length in bits
  // (they differ only for complex kinds, for example 64 and 32 for Complex64); the kind flags; the
  // integer word length; the highest bit position; the auto-precision digits; and the range as
  // doubles.
  const char* name;
  TDR (*make)();
  int16_t code;
  int32_t size, align;
  uint32_t wl, rpwl;
  int32_t isInt, isFloat, isComplex, isFractional, isSigned;
  int16_t iwl, maxBit;
  int32_t digits;
  double min, max;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// The unsigned 64-bit maximum is 18446744073709551616.0 because 2^64 - 1 rounds up to 2^64 as a
// double. Int64's maximum of 2^63 rounds up in the same way.
const KindRow kKinds[] = {
    {"Int8", [] { return TDR(TDRInt8()); }, 0x01, 1, 1, 8, 8, 1, 0, 0, 0, 1, 8, 7, 3, -128, 127},
    {"Int16", [] { return TDR(TDRInt16()); }, 0x02, 2, 2, 16, 16, 1, 0, 0, 0, 1, 16, 15, 5, -32768, 32767},
    {"Int32", [] { return TDR(TDRInt32()); }, 0x03, 4, 4, 32, 32, 1, 0, 0, 0, 1, 32, 31, 10, -2147483648.0,
     2147483647.0},
    {"Int64", [] { return TDR(TDRInt64()); }, 0x04, 8, 8, 64, 64, 1, 0, 0, 0, 1, 64, 63, 20,
     -9223372036854775808.0, 9223372036854775808.0},
    {"UInt8", [] { return TDR(TDRUInt8()); }, 0x05, 1, 1, 8, 8, 1, 0, 0, 0, 0, 8, 7, 3, 0, 255},
    {"UInt16", [] { return TDR(TDRUInt16()); }, 0x06, 2, 2, 16, 16, 1, 0, 0, 0, 0, 16, 15, 5, 0, 65535},
    {"UInt32", [] { return TDR(TDRUInt32()); }, 0x07, 4, 4, 32, 32, 1, 0, 0, 0, 0, 32, 31, 10, 0, 4294967295.0},
    {"UInt64", [] { return TDR(TDRUInt64()); }, 0x08, 8, 8, 64, 64, 1, 0, 0, 0, 0, 64, 63, 20, 0,
     18446744073709551616.0},
    {"Float32", [] { return TDR(TDRFloat32()); }, 0x09, 4, 4, 32, 32, 0, 1, 0, 1, 1, 0, 0, 6, -kInf, kInf},
    {"Float64", [] { return TDR(TDRFloat64()); }, 0x0A, 8, 8, 64, 64, 0, 1, 0, 1, 1, 0, 0, 13, -kInf, kInf},
    {"FloatExt", [] { return TDR(TDRFloatExt()); }, 0x0B, 10, 2, 128, 128, 0, 1, 0, 1, 1, 0, 0, 13, -kInf, kInf},
    {"Complex64", [] { return TDR(TDRComplex64()); }, 0x0C, 8, 4, 64, 32, 0, 1, 1, 0, 1, 0, 0, 6, -kInf, kInf},
    {"Complex128", [] { return TDR(TDRComplex128()); }, 0x0D, 16, 8, 128, 64, 0, 1, 1, 0, 1, 0, 0, 13, -kInf,
     kInf},
    {"ComplexExt", [] { return TDR(TDRComplexExt()); }, 0x0E, 20, 2, 256, 128, 0, 1, 1, 0, 1, 0, 0, 13, -kInf,
     kInf},
};

TEST_F(NumericTest, EveryKindAnswersItsProperties) {
  ReportCapture capture;  // the 64-bit integers report on the digits question
  for (const KindRow& k : kKinds) {
    SCOPED_TRACE(k.name);
    // The conversion to TDRNumeric is kind-checked; a null result would mean a row's factory built
    // something that is not numeric.
    const TDRNumeric t(k.make());
    ASSERT_FALSE(t.IsNull());
    EXPECT_EQ(t.GetTypeCode(), k.code);
    EXPECT_TRUE(t.IsReadOnlyTD());
    EXPECT_EQ(t.IsBasicNumeric(), 1);
    EXPECT_EQ(t.DataSizeCore(nullptr), k.size);
    EXPECT_EQ(t.GetImp()->GetAlignment(nullptr), k.align);
    EXPECT_EQ(t.WordLength(), k.wl);
    EXPECT_EQ(t.RealPartWordLength(), k.rpwl);
    EXPECT_EQ(t.IsInteger(), k.isInt);
    EXPECT_EQ(t.IsFloat(), k.isFloat);
    EXPECT_EQ(t.IsComplex(), k.isComplex);
    EXPECT_EQ(t.IsFractional(), k.isFractional);
    EXPECT_EQ(t.IsSigned(), k.isSigned);
    EXPECT_EQ(t.IntegerWordLength(), k.iwl);
    EXPECT_EQ(t.MinBitPos(), 0);
    EXPECT_EQ(t.MaxBitPos(), k.maxBit);
    EXPECT_EQ(t.DecimalDigitsForAutoPrecision(), k.digits);
    EXPECT_EQ(t.IsFlatDataFixedSize(), 1);
    // Both outputs are preset to 1, so each must actually be written.
    double min = 1, max = 1;
    t.RangeF64(&min, &max);
    EXPECT_EQ(min, k.min);
    EXPECT_EQ(max, k.max);
    // Every plain kind, integers included, answers that it supports units.
    EXPECT_EQ(static_cast<TDNumericImp*>(t.GetImp())->SupportsUnits(), 1);
  }
  // There are exactly two "Not yet supported" error reports, one for each 64-bit integer kind, as
  // noted at the top of the test.
  EXPECT_EQ(capture.WithId(0x4e750002).size(), 2u);
  for (const Report& r : capture.WithId(0x4e750002)) {
    EXPECT_EQ(r.level, kDbgError);
    EXPECT_EQ(r.text, "Not yet supported");
  }
}

TEST_F(NumericTest, RangesAsFixedPointValues) {
  using typhold::FXP;
  // Unlike the double ranges above, fixed-point values keep exact bounds: the UInt64 maximum is
  // 2^64 - 1 and unsigned, and Int8's maximum has word length 8.
  EXPECT_EQ(TDRInt8().RangeMin(), FXP(-128LL));
  EXPECT_EQ(TDRInt8().RangeMax(), FXP(127LL));
  EXPECT_EQ(TDRInt8().RangeMax().wl(), 8);
  EXPECT_EQ(TDRUInt16().RangeMin(), typhold::FXPZero_());
  EXPECT_EQ(TDRUInt64().RangeMax(), FXP(18446744073709551615ULL));
  EXPECT_FALSE(TDRUInt64().RangeMax().isSigned());
  EXPECT_EQ(TDRInt64().RangeMin(), FXP(std::numeric_limits<long long>::min()));
  // Integers step by one, floats answer a delta of zero, and a null handle's range is zero.
  EXPECT_EQ(TDRInt32().Delta(), typhold::FXPOne_());
  EXPECT_EQ(TDRFloat64().Delta(), typhold::FXPZero_());
  EXPECT_EQ(TDRFloat32().RangeMax(), FXP(kInf));
  EXPECT_EQ(TDRNumeric().RangeMax(), typhold::FXPZero_());
}

// Targets that give the extended value another size.
class ExtendedTarget : public ITargetPlatformAlignment {
 public:
  // Only FloatExt and ComplexExt take their sizes from this target, and a complex value takes two
  // extended values. The other sizes come from NumSize.
  explicit ExtendedTarget(int32_t extSize) : m_ext(extSize) {}
  int32_t GetDataAlignment() const override { return 8; }
  int32_t GetAggregateAlignmentMode() const override { return 0; }
  int32_t GetPointerSize() const override { return 8; }
  uint32_t GetPlatformCode() const override { return 0x34367877; }
  int32_t GetNumericSize(int16_t code) const override {
    // Clearing 0x10 lets the units codes 0x1B and 0x1E size like their plain codes.
    const int32_t plain = code & ~0x10;
    if (plain == 0x0B) return m_ext;
    if (plain == 0x0E) return 2 * m_ext;
    return NumSize(code);
  }

 private:
  int32_t m_ext;
};

TEST_F(NumericTest, OnlyTheExtendedKindsTakeTheirSizeFromATarget) {
  // With a 16-byte extended value, FloatExt takes 16 bytes and ComplexExt 32. ComplexExt aligns to
  // one part (8 bytes under eight), not to its whole size. Float64 and Complex64 keep their own
  // size and alignment.
  ExtendedTarget sixteen(16), eight(8);
  EXPECT_EQ(TDRFloatExt().DataSizeCore(&sixteen), 16);
  EXPECT_EQ(TDRComplexExt().DataSizeCore(&sixteen), 32);
  EXPECT_EQ(TDRFloatExt().GetImp()->GetAlignment(&sixteen), 16);
  EXPECT_EQ(TDRComplexExt().GetImp()->GetAlignment(&eight), 8);
  EXPECT_EQ(TDRFloat64().DataSizeCore(&sixteen), 8);
  EXPECT_EQ(TDRComplex64().GetImp()->GetAlignment(&sixteen), 4);
  // Aligning a datum uses the alignment under the target's packing.
  EXPECT_EQ(TDRFloatExt().AlignDatumCore(3, &sixteen), 8);
}

TEST_F(NumericTest, DefaultDataIsTheKindsZero) {
  for (const KindRow& k : kKinds) {
    SCOPED_TRACE(k.name);
    const TDRNumeric t(k.make());
    // Twenty-four bytes leave room past the widest 20-byte datum for the 0xAB mark.
    uint8_t datum[24];
    std::memset(datum, 0xAB, sizeof datum);
    t.InitializeData(datum);
    // Exactly size bytes are zeroed; the byte at size keeps 0xAB.
    for (int32_t i = 0; i < k.size; ++i) EXPECT_EQ(datum[i], 0) << i;
    EXPECT_EQ(datum[k.size], 0xAB);  // nothing beyond the datum
    std::memset(datum, 0xAB, sizeof datum);
    // ResetToDefaultData must also stop at the datum's last byte.
    EXPECT_EQ(t.ResetToDefaultData(datum), kNoError);
    EXPECT_EQ(datum[k.size - 1], 0);
    EXPECT_EQ(datum[k.size], 0xAB);
  }
}

// --- Attributes and type codes -----------------------------------------------

TEST_F(NumericTest, AnAttributeMovesTheCodeByItsPresence) {
  // Code 0x15 is UInt8 with an enum, and removing the enum returns it to 0x05.
  TDWUInt8 u8(EnumOf({"a", "b"}), nullptr);
  EXPECT_EQ(u8.GetTypeCode(), 0x15);
  EXPECT_EQ(u8.HasEnum(), 1);
  EXPECT_EQ(u8.RemoveEnum(), kNoError);
  EXPECT_EQ(u8.GetTypeCode(), 0x05);
  TDWFloat32 f(TDWUnits(), nullptr);  // units without any base unit
  EXPECT_EQ(f.GetTypeCode(), 0x19);
  EXPECT_EQ(f.RemoveUnits(), kNoError);
  EXPECT_EQ(f.GetTypeCode(), 0x09);
  // The setters do not check the kind; a kind that cannot carry the
  // attribute keeps its plain code.
  TDWInt8 i8;
  EXPECT_EQ(i8.SetEnum(EnumOf({"x"})), kNoError);
  EXPECT_EQ(i8.GetTypeCode(), 0x01);
  // Null writable handles refuse the setters with kGenericFailure.
  EXPECT_EQ(TDWBasicNumeric().SetEnum(EnumOf({"x"})), kGenericFailure);
  EXPECT_EQ(TDWNumeric().SetUnits(TDWUnits()), kGenericFailure);
}

TEST_F(NumericTest, SettersClearTheCachedHash) {
  TDWUInt16 t;
  // The new hash must differ after SetEnum, so a hash cached before the change is not reused.
  const int32_t before = t.GetHashValue();
  t.SetEnum(EnumOf({"a"}));
  EXPECT_NE(t.GetHashValue(), before);
  TDWInt64 q;
  const int32_t plain = q.GetHashValue();
  q.SetIntPtrT();
  EXPECT_EQ(q.GetHashValue(), plain + 1);  // the flags byte is part of the hash
}

// --- Record payloads ---------------------------------------------------------

std::vector<uint8_t> Payload(const TD& t, uint32_t version) {
  // The payload is written big-endian for the given version. PayloadSize must predict exactly the
  // number of bytes written, since the expectation compares it with the output position.
  HandleOutputBuf out(16);
  BinDataWriter writer(&out, BigEndianizer());
  EXPECT_EQ(Basic(t)->WritePayload(&writer, version), kNoError);
  EXPECT_EQ(Basic(t)->PayloadSize(version), out.GetPosition());
  return TakeBytes(out);
}

TEST_F(NumericTest, PayloadCarriesTheAttributeOfTheCodeThenTheFlagsByte) {
  const uint32_t current = ScopedTestApp::kVersion;
  TDWUInt8 withEnum(EnumOf({"ab", "c"}), nullptr);
  // The enum's bytes come first and the flags byte comes last.
  EXPECT_EQ(Hex(Payload(withEnum, current)), "00 02 02 61 62 01 63 00 00");
  withEnum.RemoveEnum();
  // With no enum, only the flags byte remains.
  EXPECT_EQ(Hex(Payload(withEnum, current)), "00");
  TDWUnits units;
  units.SetUnit(2, -1);
  TDWFloat64 withUnits(TDRUnits(units.CheckIn()), nullptr);
  // Code 0x1A carries the units before the flags byte.
  EXPECT_EQ(Hex(Payload(withUnits, current)), "00 01 00 02 FF FF 00");
  TDWInt64 pointer;
  pointer.SetIntPtrT();
  EXPECT_EQ(Hex(Payload(pointer, current)), "01");
  // Records older than the flags byte omit it.
  EXPECT_EQ(Hex(Payload(pointer, 0x08604011)), "");
  EXPECT_EQ(Hex(Payload(pointer, 0x08604012)), "01");
  // An enum on a kind without enum codes stays out of the record.
  TDWFloat32 odd;
  odd.SetEnum(EnumOf({"x"}));
  // The Float32 keeps plain code 0x09, so its enum is not written.
  EXPECT_EQ(Hex(Payload(odd, current)), "00");
}

TEST_F(NumericTest, PayloadIsReadBackAndAFailedEnumLeavesThePlainCode) {
  struct Case {
    int16_t code;
    const char* bytes;
    uint32_t version;
    int16_t resultCode;
    uint8_t flags;
    uint32_t consumed;
  };
  // The consumed column counts bytes read: nine for an enum record with flags, one for a flags
  // byte alone, and none for the older version.
  const Case cases[] = {
      {0x15, "00 02 02 61 62 01 63 00 01", ScopedTestApp::kVersion, 0x15, 1, 9},
      {0x05, "01", ScopedTestApp::kVersion, 0x05, 1, 1},
      {0x05, "01", 0x08604011, 0x05, 0, 0},  // an older record has no flags byte
      {0x19, "00 01 00 03 00 02 00", ScopedTestApp::kVersion, 0x19, 0, 7},
      // The enum's count claims more items than the record holds: refused
      // before any item is read.
      {0x15, "00 05 01", ScopedTestApp::kVersion, 0x05, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::vector<uint8_t> bytes = Bytes(c.bytes);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    BinDataReader reader(&in, BigEndianizer());
    TDImpPtr imp = MakeBasicNumericImpForCode(TDImpPtr(), c.code);
    ASSERT_TRUE(imp);
    // Reading takes the code the record was filed under, so an enum that fails to read leaves the
    // type at its plain code. In the last case, the flags stay 0 and reading stops after two
    // bytes.
    static_cast<TDBasicNumericImp*>(imp.get())->ReadPayload(&reader, c.code, c.version);
    EXPECT_EQ(imp->GetTypeCode(), c.resultCode);
    EXPECT_EQ(static_cast<TDBasicNumericImp*>(imp.get())->GetNumFlags(), c.flags);
    EXPECT_EQ(in.GetPosition(), c.consumed);
  }
}

TEST_F(NumericTest, FactoriesReadTheRecordPayloadAndServeBothCodes) {
  PersistTDData context(ScopedTestApp::kVersion, nullptr);
  const std::vector<uint8_t> bytes = Bytes("00 02 02 61 62 01 63 00 01");
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  TDDataReader reader(&context, &in, BigEndianizer(), 0);
  // The factory reads the whole nine-byte record and returns a writable type with code 0x15 and
  // flags 1.
  const TDImpPtr imp = kTDUInt8Factory.CreateTD(&reader, 0x15, nullptr);
  ASSERT_TRUE(imp);
  EXPECT_EQ(imp->GetTypeCode(), 0x15);
  EXPECT_FALSE(imp->IsReadOnlyTD());
  EXPECT_EQ(static_cast<TDBasicNumericImp*>(imp.get())->GetNumFlags(), 1);
  EXPECT_EQ(in.GetPosition(), 9u);
  // The unflatten handler is the shared default type's implementation itself, not a copy.
  EXPECT_EQ(kTDUInt8Factory.CreateUnflattenHandler(0x15).get(), GetuB().GetImp());
  EXPECT_EQ(kTDComplexExtFactory.CreateUnflattenHandler(0x0E).get(), GetcX().GetImp());

  // The registry is empty until the type manager service is acquired. This test acquires it only
  // when no factory is found, and releases it only in that case, so the acquisitions stay
  // balanced.
  const bool started = GetTypeFactory(0x03) == nullptr;
  if (started) {
    ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  }
  struct Entry {
    const TDTypeFactory* factory;
    std::vector<int16_t> codes;
  };
  // The enum-capable and units-capable kinds are filed under both their plain and attribute codes;
  // the signed integers and UInt64 only under the plain code.
  const Entry entries[] = {
      {&kTDInt8Factory, {0x01}},           {&kTDInt16Factory, {0x02}},
      {&kTDInt32Factory, {0x03}},          {&kTDInt64Factory, {0x04}},
      {&kTDUInt8Factory, {0x05, 0x15}},    {&kTDUInt16Factory, {0x06, 0x16}},
      {&kTDUInt32Factory, {0x07, 0x17}},   {&kTDUInt64Factory, {0x08}},
      {&kTDFloat32Factory, {0x09, 0x19}},  {&kTDFloat64Factory, {0x0A, 0x1A}},
      {&kTDFloatExtFactory, {0x0B, 0x1B}}, {&kTDComplex64Factory, {0x0C, 0x1C}},
      {&kTDComplex128Factory, {0x0D, 0x1D}}, {&kTDComplexExtFactory, {0x0E, 0x1E}},
  };
  for (const Entry& e : entries)
    for (int16_t code : e.codes) EXPECT_EQ(GetTypeFactory(code), e.factory) << code;
  EXPECT_EQ(GetTypeFactory(0x18), nullptr);
  if (started) TypeManagerService()->Release();
}

// --- Flattened data ------------------------------------------------------------

std::vector<uint8_t> WriteData(const TD& t, const void* data, int32_t count, const Endianizer* e,
                               int32_t* written = nullptr) {
  // Writes count data through a QXDataWriter and returns the bytes. When written is given, it
  // receives the byte count the call returns.
  HandleOutputBuf out(16);
  QXDataWriter writer(&out, ScopedTestApp::kVersion, e, 0);
  int32_t error = 0;
  const int32_t n = t.WriteData(&writer, data, count, &error);
  EXPECT_EQ(error, kNoError);
  if (written) *written = n;
  return TakeBytes(out);
}

TEST_F(NumericTest, DataIsWrittenInTheStreamsByteOrder) {
  const int32_t i32[2] = {1, -2};
  int32_t n = 0;
  // Two Int32 values make 8 big-endian bytes; the non-swapping endianizer writes the same value
  // low byte first.
  EXPECT_EQ(Hex(WriteData(TDRInt32(), i32, 2, BigEndianizer(), &n)), "00 00 00 01 FF FF FF FE");
  EXPECT_EQ(n, 8);
  EXPECT_EQ(Hex(WriteData(TDRInt32(), i32, 1, NonSwappingEndianizerInstance())), "01 00 00 00");
  const float c64[2] = {1.0f, -2.0f};
  // A complex value is written as its real part followed by its imaginary part.
  EXPECT_EQ(Hex(WriteData(TDRComplex64(), c64, 1, BigEndianizer())), "3F 80 00 00 C0 00 00 00");
  const uint16_t u16 = 0x1234;
  EXPECT_EQ(Hex(WriteData(TDRUInt16(), &u16, 1, BigEndianizer())), "12 34");
  const double d = 1.0;
  EXPECT_EQ(Hex(WriteData(TDRFloat64(), &d, 1, BigEndianizer())), "3F F0 00 00 00 00 00 00");
  const int8_t bytes[3] = {1, -1, 7};
  EXPECT_EQ(Hex(WriteData(TDRInt8(), bytes, 3, BigEndianizer())), "01 FF 07");
  // Writing never clamps to an enum.
  const uint8_t seven = 7;
  // The value 7 is written although the enum has one item; clamping happens only on reading.
  EXPECT_EQ(Hex(WriteData(TDRUInt8(TDREnum(EnumOf({"a"}).GetEnumImpPtr()), nullptr), &seven, 1, BigEndianizer())),
            "07");
}

TEST_F(NumericTest, ExtendedValuesTakeTheStreamFormOfTheEndianizer) {
  Extended80 x[2];
  x[0] = ExtendedFromDouble(1.0);
  x[1] = ExtendedFromDouble(-2.0);
  // The big-endian form of an extended value takes 16 bytes, while the native endianizer copies
  // the 10 memory bytes as they are.
  const std::vector<uint8_t> big = WriteData(TDRFloatExt(), x, 1, BigEndianizer());
  EXPECT_EQ(Hex(big), "3F FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  const std::vector<uint8_t> native = WriteData(TDRFloatExt(), x, 1, NativeEndianizerInstance());
  EXPECT_EQ(native.size(), 10u);
  EXPECT_EQ(std::memcmp(native.data(), &x[0], 10), 0);
  EXPECT_EQ(WriteData(TDRComplexExt(), x, 1, BigEndianizer()).size(), 32u);

  HandleOutputBuf out(16);
  QXDataWriter bigWriter(&out, ScopedTestApp::kVersion, BigEndianizer(), 0);
  QXDataWriter nativeWriter(&out, ScopedTestApp::kVersion, NativeEndianizerInstance(), 0);
  // FlatDataSize depends on the writer's endianizer: 16 bytes big-endian against 10 native, and 32
  // for a complex big-endian value.
  EXPECT_EQ(TDRFloatExt().FlatDataSize(&bigWriter, x), 16u);
  EXPECT_EQ(TDRFloatExt().FlatDataSize(&nativeWriter, x), 10u);
  EXPECT_EQ(TDRComplexExt().FlatDataSize(&bigWriter, x), 32u);
  EXPECT_EQ(TDRComplex128().FlatDataSize(&bigWriter, x), 16u);

  // Read back: the halves land ten bytes apart in memory.
  std::vector<uint8_t> both = big;
  const std::vector<uint8_t> second = WriteData(TDRFloatExt(), &x[1], 1, BigEndianizer());
  both.insert(both.end(), second.begin(), second.end());
  MemInputBuf in(both.data(), static_cast<uint32_t>(both.size()));
  QXDataReader reader(&in, ScopedTestApp::kVersion, nullptr, BigEndianizer(), 0);
  uint8_t back[20];
  int32_t error = 0;
  // Reading consumes 32 stream bytes but fills 20 bytes of memory: the imaginary part lands at
  // offset 10, directly after the real part.
  EXPECT_EQ(TDRComplexExt().ReadData(&reader, back, 1, &error), 32);
  EXPECT_EQ(std::memcmp(back, x, 20), 0);
}

// --- Extended values that enter in encodings no arithmetic makes -------------

namespace {

// A host's converter that hands over the raw ten bytes as they stand.
class RawExtendedEndianizer : public _NativeEndianizer {
 public:
  // Only the extended conversion is replaced, and it copies the ten stream bytes unchanged. Both
  // this and the native converter must lead to the same canonical data after reading.
  void ExtendedFromStream(const void* stream, Extended80* x) const override { std::memmove(x, stream, 10); }
};

class ExtendedDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Acquires the type manager for the cluster and array types, and sets the data alignment to
    // the pointer size; TearDown undoes both in reverse order.
    ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
    SetDSAlign(static_cast<int32_t>(sizeof(void*)));
  }
  void TearDown() override {
    TypeManagerService()->Release();
    SetDSAlign(0);
  }
  ScopedTestApp m_app;
};

// Appends the elements in order and checks the cluster in.
TDR ClusterOf(std::initializer_list<TDR> elements) {
  TDWCluster w(nullptr);
  for (const TDR& e : elements) w.AppendEltTD(e);
  return w.CheckIn();
}

}  // namespace

// Natively read data holding extended values in other encodings (unnormals,
// pseudo-denormals, pseudo-infinities and pseudo-NaNs), alone and inside
// clusters and arrays: what is read is the canonical encoding of each value,
// so that it is written through the 16-byte form as itself and reads back
// equal and with the same bytes. Ordinary values are written as before.
TEST_F(ExtendedDataTest, NativelyReadExtendedValuesAreWrittenAsTheValuesTheyAre) {
  // When big is null, the big-endian bytes are not compared, but they must still read back to the
  // same data.
  struct Case {
    const char* name;
    TDR type;
    const char* native;     // the stream read
    const char* canonical;  // the same data written natively after reading
    const char* big;        // written big-endian, for ordinary values
  } cases[] = {
      {"unnormal", TDRFloatExt(), "00 00 00 00 82 21 AA 69 7A 13", "00 00 00 00 04 43 54 D3 79 13", nullptr},
      {"complex with a pseudo-NaN imaginary part", TDRComplexExt(),
       "00 00 00 00 00 00 00 80 FF 3F  23 01 00 00 00 00 00 00 FF 7F",
       "00 00 00 00 00 00 00 80 FF 3F  23 01 00 00 00 00 00 C0 FF 7F", nullptr},
      {"pseudo-denormal in a cluster", ClusterOf({GetiL(), TDRFloatExt()}),
       "07 00 00 00  01 00 00 00 00 00 00 80 00 00", "07 00 00 00  01 00 00 00 00 00 00 80 01 00", nullptr},
      {"unnormal becoming a denormal and a pseudo-infinity in an array", TDRArray(1, TDRFloatExt(), nullptr),
       "02 00 00 00  00 00 00 00 00 00 00 40 01 00  00 00 00 00 00 00 00 00 FF FF",
       "02 00 00 00  00 00 00 00 00 00 00 40 00 00  00 00 00 00 00 00 00 C0 FF FF", nullptr},
      {"pseudo-zero in an array of clusters", TDRArray(1, ClusterOf({GetiW(), TDRComplexExt()}), nullptr),
       "01 00 00 00  05 00  00 00 00 00 00 00 00 00 23 81  00 00 00 00 00 00 00 80 FF 3F",
       "01 00 00 00  05 00  00 00 00 00 00 00 00 00 00 80  00 00 00 00 00 00 00 80 FF 3F", nullptr},
      {"ordinary values", ClusterOf({TDRFloatExt(), TDRComplexExt()}),
       "00 00 00 00 00 00 00 80 FF 3F  00 00 00 00 00 00 00 A0 00 C0  01 00 00 00 00 00 00 00 00 00",
       "00 00 00 00 00 00 00 80 FF 3F  00 00 00 00 00 00 00 A0 00 C0  01 00 00 00 00 00 00 00 00 00",
       "3F FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00  C0 00 40 00 00 00 00 00 00 00 00 00 00 00 00 00"
       "  00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00"},
  };
  const RawExtendedEndianizer raw;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.type.IsNull()) << c.name;
    // Each case is read twice, once through each converter, and both reads must give the same
    // canonical bytes.
    for (const Endianizer* reader : {NativeEndianizerInstance(), static_cast<const Endianizer*>(&raw)}) {
      SCOPED_TRACE(std::string(c.name) + (reader == &raw ? ", a host's converter" : ", the native converter"));
      SampleDatum read(c.type);
      ASSERT_EQ(ReadDatum(c.type, Bytes(c.native), reader, &read), kNoError);
      std::vector<uint8_t> native;
      ASSERT_EQ(WriteDatum(c.type, read.Data(), NativeEndianizerInstance(), &native), kNoError);
      EXPECT_EQ(Hex(native), Hex(Bytes(c.canonical)));
      std::vector<uint8_t> big;
      ASSERT_EQ(WriteDatum(c.type, read.Data(), BigEndianizer(), &big), kNoError);
      if (c.big) {
        EXPECT_EQ(Hex(big), Hex(Bytes(c.big)));
      }
      // A round trip through the 16-byte big-endian form must compare equal to the first read and
      // write the identical native bytes.
      SampleDatum again(c.type);
      ASSERT_EQ(ReadDatum(c.type, big, BigEndianizer(), &again), kNoError);
      EXPECT_EQ(CompareDataTDR(c.type, read.Data(), again.Data(), 0, 1), 0);
      std::vector<uint8_t> nativeAgain;
      ASSERT_EQ(WriteDatum(c.type, again.Data(), NativeEndianizerInstance(), &nativeAgain), kNoError);
      EXPECT_EQ(Hex(nativeAgain), Hex(native));
    }
  }
}

struct ReadCase {
  const char* name;
  TDR type;
  const char* bytes;
  int32_t count;
  const char* memory;  // the data in memory after the read, little-endian
};

TEST_F(NumericTest, ReadingConvertsAndClampsToTheEnumsItemCount) {
  const TDR three = TDRUInt8(TDREnum(EnumOf({"a", "b", "c"}).GetEnumImpPtr()), nullptr);
  const TDR none8 = TDRUInt8(TDREnum(EnumOf({}).GetEnumImpPtr()), nullptr);
  const TDR none16 = TDRUInt16(TDREnum(EnumOf({}).GetEnumImpPtr()), nullptr);
  const TDR none32 = TDRUInt32(TDREnum(EnumOf({}).GetEnumImpPtr()), nullptr);
  const TDR two32 = TDRUInt32(TDREnum(EnumOf({"a", "b"}).GetEnumImpPtr()), nullptr);
  // Reading big-endian clamps each value to the enum's last index. With three items, 7 becomes 2;
  // with no items, every width is filled with all ones. For two32, 0x00010000 (65536) becomes 1.
  const ReadCase cases[] = {
      {"int32", TDRInt32(), "00 00 01 02 FF FF FF FF", 2, "02 01 00 00 FF FF FF FF"},
      {"uint8 plain", TDRUInt8(), "07 09", 2, "07 09"},
      {"uint8 of three items", three, "07 01", 2, "02 01"},
      {"uint8 of no items", none8, "00", 1, "FF"},
      {"uint16 of no items", none16, "00 00", 1, "FF FF"},
      {"uint32 of no items", none32, "00 00 00 00", 1, "FF FF FF FF"},
      {"uint32 of two items", two32, "00 01 00 00 00 00 00 01", 2, "01 00 00 00 01 00 00 00"},
      {"complex single", TDRComplex64(), "3F 80 00 00 C0 00 00 00", 1, "00 00 80 3F 00 00 00 C0"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Bytes(c.bytes);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, ScopedTestApp::kVersion, nullptr, BigEndianizer(), 0);
    // The buffer is sized to the expected memory and filled with 0xAB, so any byte the read does
    // not write shows up in the hex comparison.
    std::vector<uint8_t> data(Bytes(c.memory).size(), 0xAB);
    int32_t error = 0;
    // ReadData returns the number of stream bytes it consumed.
    EXPECT_EQ(c.type.ReadData(&reader, data.data(), c.count, &error), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(Hex(data), Hex(Bytes(c.memory)));
  }
}

TEST_F(NumericTest, ATruncatedReadLeavesZerosAndANullDestinationSkips) {
  // Six bytes are too few for two Int32 values.
  const std::vector<uint8_t> bytes = Bytes("00 00 00 05 00 00");
  {
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, ScopedTestApp::kVersion, nullptr, BigEndianizer(), 0);
    int32_t data[2] = {-1, -1};
    int32_t error = 0;
    TDRInt32().ReadData(&reader, data, 2, &error);
    EXPECT_NE(reader.GetError(), kNoError);
    // After the failed read, both elements are zero, including the first, whose four bytes were
    // complete.
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[1], 0);
  }
  {
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, ScopedTestApp::kVersion, nullptr, BigEndianizer(), 0);
    int32_t error = 0;
    // A null destination still consumes four bytes: the next U16 reads the trailing 00 00, and the
    // position ends at 6.
    EXPECT_EQ(TDRInt32().ReadData(&reader, nullptr, 1, &error), 4);
    EXPECT_EQ(reader.ReadU16(), 0);
    EXPECT_EQ(in.GetPosition(), 6u);
  }
}

TEST_F(NumericTest, WritingIntoACountingBufferMeasures) {
  // This buffer counts the bytes written and does not keep them: three doubles count as 24.
  PreflightOutputBuf out;
  QXDataWriter writer(&out, ScopedTestApp::kVersion, BigEndianizer(), 0);
  const double d[3] = {1, 2, 3};
  int32_t error = 0;
  EXPECT_EQ(TDRFloat64().WriteData(&writer, d, 3, &error), 24);
  EXPECT_EQ(error, kNoError);
  EXPECT_EQ(out.GetBytesWritten(), 24u);
}

// --- Data comparison ---------------------------------------------------------------

TEST_F(NumericTest, CompareDataByKind) {
  const int8_t lo = -128, hi = 127;
  // For narrow integer kinds, the result is the difference: -128 - 127 = -255, and 1 - 60000. From
  // 32 bits up, where a difference could overflow, only -1 or 1 is returned.
  EXPECT_EQ(TDRInt8().CompareData(&lo, &hi), -255);
  const uint16_t a16 = 1, b16 = 60000;
  EXPECT_EQ(TDRUInt16().CompareData(&a16, &b16), 1 - 60000);
  const int32_t a32 = std::numeric_limits<int32_t>::min(), b32 = 5;
  EXPECT_EQ(TDRInt32().CompareData(&a32, &b32), -1);
  const uint32_t a32u = 0xFFFFFFFF, b32u = 1;
  EXPECT_EQ(TDRUInt32().CompareData(&a32u, &b32u), 1);
  const uint64_t a64u = 0x8000000000000000ULL, b64u = 1;
  // The same bit pattern compares greater than 1 as a UInt64 but smaller than 1 as an Int64.
  EXPECT_EQ(TDRUInt64().CompareData(&a64u, &b64u), 1);
  EXPECT_EQ(TDRInt64().CompareData(&a64u, &b64u), -1);
  const double nan = std::nan(""), zero = 0.0, negZero = -0.0, inf = kInf, one = 1.0;
  // NaN equals NaN, 0.0 equals -0.0, and infinity equals itself; NaN against 1.0 is unequal.
  EXPECT_EQ(TDRFloat64().CompareData(&nan, &nan), 0);
  EXPECT_EQ(TDRFloat64().CompareData(&zero, &negZero), 0);
  EXPECT_EQ(TDRFloat64().CompareData(&inf, &inf), 0);
  EXPECT_EQ(TDRFloat64().CompareData(&one, &inf), -1);
  EXPECT_NE(TDRFloat64().CompareData(&nan, &one), 0);
  const float f1 = 1.5f, f2 = 1.25f;
  EXPECT_EQ(TDRFloat32().CompareData(&f1, &f2), 1);
  const Extended80 x1 = ExtendedFromDouble(-3), x2 = ExtendedFromDouble(2);
  EXPECT_EQ(TDRFloatExt().CompareData(&x1, &x2), -1);
  EXPECT_EQ(TDRFloatExt().CompareData(&x2, &x2), 0);
  // Complex data compares as bytes: -0.0 is not 0.0 there.
  const float c1[2] = {0.0f, 1.0f}, c2[2] = {-0.0f, 1.0f};
  EXPECT_EQ(TDRComplex64().CompareData(c1, c2), -1);
  // A null handle compares any data as equal.
  EXPECT_EQ(TDRNumeric().CompareData(c1, c2), 0);
}

TEST_F(NumericTest, MostSignificantDecimalDigit) {
  const double small = 0.05, big = 123, zero = 0, nan = std::nan("");
  // The result is the power of ten of the leading digit: 0.05 gives -2, 123 gives 2 and -1000
  // gives 3, so the sign is ignored. Zero and a null datum give 0.
  EXPECT_EQ(TDRFloat64().MSDecimalDigitPos(&small), -2);
  EXPECT_EQ(TDRFloat64().MSDecimalDigitPos(&big), 2);
  EXPECT_EQ(TDRFloat64().MSDecimalDigitPos(&zero), 0);
  EXPECT_EQ(TDRFloat64().MSDecimalDigitPos(&nan), 3);
  EXPECT_EQ(TDRFloat64().MSDecimalDigitPos(nullptr), 0);
  const Extended80 inf = ExtendedFromDouble(kInf);
  EXPECT_EQ(TDRFloatExt().MSDecimalDigitPos(&inf), 7);
  const int32_t thousand = -1000;
  EXPECT_EQ(TDRInt32().MSDecimalDigitPos(&thousand), 3);
}

// --- Type comparison ---------------------------------------------------------------

int32_t KindCmp(const TD& self, const TD& other, int32_t options) {
  // Calls the implementation's own comparison, which leaves out the name bit that the handle's
  // CmpTD adds.
  return self.GetImp()->CmpTD(other.GetImp(), options, 0);
}

TEST_F(NumericTest, ComparisonBitsOfTheKind) {
  const TDR refnum = NewLeaf(kTDRefnumCode, 4001).CheckIn();
  const TDR abc = TDRUInt16(TDREnum(EnumOf({"a", "b", "c"}).GetEnumImpPtr()), nullptr);
  const TDR ab = TDRUInt16(TDREnum(EnumOf({"a", "b"}).GetEnumImpPtr()), nullptr);
  const TDR xb = TDRUInt16(TDREnum(EnumOf({"x", "b"}).GetEnumImpPtr()), nullptr);
  TDWUnits metres;
  metres.SetUnit(3, 1);
  TDWUnits seconds;
  seconds.SetUnit(2, 1);
  TDWUnits poly;
  poly.SetUnit(-1, 1);
  const TDR fm = TDRFloat64(TDRUnits(metres.CheckIn()), nullptr);
  const TDR fs = TDRFloat64(TDRUnits(seconds.CheckIn()), nullptr);
  const TDR fp = TDRFloat64(TDRUnits(poly.CheckIn()), nullptr);
  const TDR fEmpty = TDRFloat64(TDRUnits(TDWUnits().CheckIn()), nullptr);
  TDWInt64 ptr;
  ptr.SetIntPtrT();
  const TDR q = ptr.CheckIn();
  struct Case {
    const char* name;
    TDR self, other;
    int32_t options, bits;
  };
  // Self plays the destination and other the source. Under 0x2000, 0x80000 is added when self
  // cannot hold all of other's values, as with int16 from int32. Without 0x2000, the same mismatch
  // gives only 0x10 or 0x01.
  const Case cases[] = {
      {"int32 vs uint32", TDRInt32(), TDRUInt32(), 0, 0x01},
      {"int16 from int32, directional", TDRInt16(), TDRInt32(), 0x2000, 0x10 | 0x80000},
      {"int32 from int16, directional", TDRInt32(), TDRInt16(), 0x2000, 0x10},
      {"uint32 vs refnum under 0x100", TDRUInt32(), refnum, 0x100, 0},
      {"uint64 vs refnum under 0x100", TDRUInt64(), refnum, 0x100, 0},
      {"int32 vs refnum", TDRInt32(), refnum, 0x100, 0x100},
      {"uint32 vs refnum", TDRUInt32(), refnum, 0, 0x100},
      {"same kind", TDRFloat32(), TDRFloat32(), 0x2000, 0},
      {"float from double, directional", TDRFloat32(), TDRFloat64(), 0x2000, 0x10 | 0x80000},
      {"double from int32", TDRFloat64(), TDRInt32(), 0x2000, 0x10},
      {"int8 vs uint8", TDRInt8(), TDRUInt8(), 0x2000, 0x01 | 0x80000},
      {"enum items differ", ab, xb, 0, 0x80},
      {"enum grows", ab, abc, 0x2000, 0x10 | 0x80000},
      {"enum shrinks", abc, ab, 0x2000, 0x10},
      {"enum from plain", abc, TDRUInt16(), 0x2000, 0x10 | 0x80000},
      {"plain from enum", TDRUInt16(), abc, 0, 0x10},
      {"plain from enum under 0x100", TDRUInt16(), abc, 0x100, 0},
      {"plain from enum under 0x800000", TDRUInt16(), abc, 0x800000, 0},
      {"units differ", fm, fs, 0, 0x800},
      {"units equal", fm, TDRFloat64(TDRUnits(metres.CheckIn()), nullptr), 0, 0},
      {"units against none", fm, TDRFloat64(), 0, 0x800},
      {"units against none under 0x4000", fm, TDRFloat64(), 0x4000, 0},
      {"none against units", TDRFloat64(), fs, 0, 0x800},
      {"empty units against none", fEmpty, TDRFloat64(), 0, 0},
      {"polymorphic units match under 0x80000", fp, fs, 0x80000, 0},
      {"polymorphic units differ otherwise", fp, fs, 0, 0x800},
      {"pointer-sized mark", q, TDRInt64(), 0, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KindCmp(c.self, c.other, c.options), c.bits);
  }
}

// The directional comparison marks exactly the pairs whose conversion may lose
// information: source (row) into destination (column), codes 1 to 14.
TEST_F(NumericTest, LossyConversionBitsOverEveryPair) {
  // Row = source, column = destination, and x marks a lossy pair. For example, Int32 into Float32
  // (column 9) is lossy, while Int32 into Float64 (column 10) is not.
  const char* const kLossy[14] = {
      //  destination: 1..14
      "....xxxx......",  // Int8
      "x...xxxx......",  // Int16
      "xx..xxxxx..x..",  // Int32
      "xxx.xxxxxxxxxx",  // Int64
      "x.............",  // UInt8
      "xx..x.........",  // UInt16
      "xxx.xx..x..x..",  // UInt32
      "xxxxxxx.xxxxxx",  // UInt64
      "xxxxxxxx......",  // Float32
      "xxxxxxxxx..x..",  // Float64
      "xxxxxxxxxx.xx.",  // FloatExt
      "xxxxxxxxxxx...",  // Complex64
      "xxxxxxxxxxxx..",  // Complex128
      "xxxxxxxxxxxxx.",  // ComplexExt
  };
  for (int16_t src = 1; src <= 14; ++src) {
    for (int16_t dst = 1; dst <= 14; ++dst) {
      SCOPED_TRACE(testing::Message() << "source " << src << " destination " << dst);
      const TDR s(MakeBasicNumericImpForCode(TDImpPtr(), src), 1);
      const TDR d(MakeBasicNumericImpForCode(TDImpPtr(), dst), 1);
      // The destination is self, as in the table above.
      const int32_t bits = KindCmp(d, s, 0x2000);
      EXPECT_EQ((bits & 0x80000) != 0, kLossy[src - 1][dst - 1] == 'x');
      // Without 0x2000, the lossy bit is never set.
      EXPECT_EQ((KindCmp(d, s, 0) & 0x80000), 0);
      if (src == dst) {
        EXPECT_EQ(bits, 0);
      }
    }
  }
}

TEST_F(NumericTest, FullComparisonAddsNamesAndSortingOrdersAttributes) {
  const TDR named = TDRInt32(U("count"));
  // The name difference shows as 0x8000 only under option 0x1.
  EXPECT_EQ(named.CmpTD(TDRInt32(), 0x1), 0x8000);
  EXPECT_EQ(named.CmpTD(TDRInt32(), 0), 0);
  const TDR e = TDRUInt8(TDREnum(EnumOf({"a"}).GetEnumImpPtr()), nullptr);
  const TDR e2 = TDRUInt8(TDREnum(EnumOf({"a", "b"}).GetEnumImpPtr()), nullptr);
  // Sorting places the one-item enum before the two-item one, and any enum after no enum.
  EXPECT_LT(e.GetImp()->CompareForSorting(e2.GetImp()), 0);
  EXPECT_GT(e2.GetImp()->CompareForSorting(e.GetImp()), 0);
  EXPECT_EQ(e.GetImp()->CompareForSorting(e.GetImp()), 0);
  EXPECT_GT(e.GetImp()->CompareForSorting(TDRUInt8().GetImp()), 0);
}

// --- Interning and the default types -------------------------------------------------

TEST_F(NumericTest, DefaultTypesAreBuiltOnceAndInterned) {
  // Each call returns a reference to the same stored object, which equals the interned unnamed
  // type; GetfD also matches a Float64 with an empty name.
  const TDR& a = GetiL();
  const TDR& b = GetiL();
  EXPECT_EQ(&a, &b);
  EXPECT_TRUE(a == TDRInt32());
  EXPECT_TRUE(a.IsReadOnlyTD());
  EXPECT_EQ(GetcX().GetTypeCode(), 0x0E);
  EXPECT_EQ(GetuB().HasEnum(), 0);
  EXPECT_TRUE(GetfD() == TDRFloat64(U("")));
}

TEST_F(NumericTest, CheckInInternsTheAttributesAndTheFlags) {
  const TDR a = TDRUInt16(TDREnum(EnumOf({"on", "off"}).GetEnumImpPtr()), U("switch"));
  const TDR b = TDWUInt16(EnumOf({"on", "off"}), U("switch")).CheckIn();
  EXPECT_TRUE(a == b);
  // Item order is part of equality, so {off, on} makes a different type.
  EXPECT_FALSE(a == TDRUInt16(TDREnum(EnumOf({"off", "on"}).GetEnumImpPtr()), U("switch")));
  // The interned type holds the very enum that the enum's own check-in returns.
  EXPECT_EQ(Basic(a)->GetEnumNoCopy().get(), TDREnum(EnumOf({"on", "off"}).GetEnumImpPtr()).Get());
  TDWInt64 ptr;
  ptr.SetIntPtrT();
  // The pointer mark survives check-in and keeps the type apart from plain Int64.
  EXPECT_FALSE(ptr.CheckIn() == TDRInt64());
  EXPECT_EQ(ptr.CheckIn().IsIntPtrT(), 1);
  // Check-out gives private copies of the attributes.
  TDWUInt16 copy = TDRUInt16(a.GetImpPtr(), 1).CheckOut();
  ASSERT_FALSE(copy.IsNull());
  EXPECT_FALSE(copy.IsReadOnlyTD());
  // The checked-out copy holds its own enum object, yet it checks back in as a.
  EXPECT_NE(Basic(copy)->GetEnumNoCopy().get(), Basic(a)->GetEnumNoCopy().get());
  EXPECT_TRUE(copy.CheckIn() == a);
}

TEST_F(NumericTest, HashAndEqualityIncludeEveryMember) {
  TDWFloat64 a, b;
  EXPECT_TRUE(a.GetImp()->IsSameAs(*b.GetImp()));
  EXPECT_EQ(a.GetHashValue(), b.GetHashValue());
  TDWUnits m;
  m.SetUnit(3, 1);
  a.SetUnits(m);
  // Units make a and b unequal; equal units on b, held in a separate object, restore both equality
  // and the hash.
  EXPECT_FALSE(a.GetImp()->IsSameAs(*b.GetImp()));
  b.SetUnits(TDWUnits(m.Get()->Clone()));
  EXPECT_TRUE(a.GetImp()->IsSameAs(*b.GetImp()));
  EXPECT_EQ(a.GetHashValue(), b.GetHashValue());
}

// --- Visiting and debug text --------------------------------------------------------

class CodeVisitor : public ITDVisitor {
 public:
  // The generic hooks record each code by view; they run only when no kind-specific hook is
  // overridden.
  void VisitTDW(TDW& type) override { writable.push_back(type.GetTypeCode()); }
  void VisitTDR(TDR& type) override { readOnly.push_back(type.GetTypeCode()); }
  std::vector<int16_t> writable, readOnly;
};

// A visitor that tells one handle class from the others.
class Int32Visitor : public CodeVisitor {
 public:
  // The writable hook adds 1, so its entry (33) can be told apart from the read-only one (32).
  void VisitTDRInt32(TDRInt32& type) override { int32s.push_back(type.WordLength()); }
  void VisitTDWInt32(TDWInt32& type) override { int32s.push_back(type.WordLength() + 1); }
  std::vector<uint32_t> int32s;
};

TEST_F(NumericTest, AcceptPassesTheHandleOfTheKindAndView) {
  CodeVisitor v;
  // Accept returns 1, calling the read-only hook for the TDR and the writable hook for the TDW.
  EXPECT_EQ(TDRComplex128().Accept(&v), 1);
  EXPECT_EQ(TDWUInt8(EnumOf({"a"}), nullptr).Accept(&v), 1);
  EXPECT_EQ(v.readOnly, std::vector<int16_t>{0x0D});
  EXPECT_EQ(v.writable, std::vector<int16_t>{0x15});

  Int32Visitor i;
  TDRInt32().Accept(&i);
  TDWInt32().Accept(&i);
  TDRInt16().Accept(&i);
  // The Int32 handles go only to their own hooks: Int16 alone reaches VisitTDR, and nothing
  // reaches VisitTDW.
  EXPECT_EQ(i.int32s, (std::vector<uint32_t>{32, 33}));
  EXPECT_EQ(i.readOnly, std::vector<int16_t>{0x02});
  EXPECT_TRUE(i.writable.empty());
}

TEST_F(NumericTest, DebugTextNamesTheKindAndItsFlags) {
  TDWUInt64 t(U("size"));
  t.SetIntPtrT();
  ReportCapture capture;
  t.GetImp()->PrintDebugStr(U(">"));
  bool sawType = false, sawFlags = false;
  for (const Report& r : capture.Under("typhold/")) {
    // Every report under "typhold/" must begin with the given prefix and a tab. Among them must be
    // the kind's line and the flags line showing the pointer mark as 0x01.
    EXPECT_EQ(r.text.compare(0, 2, ">\t"), 0) << r.text;
    if (r.text == ">\ttype = uInt64") sawType = true;
    if (r.text == ">\t numFlags= 0x01") sawFlags = true;
  }
  EXPECT_TRUE(sawType);
  EXPECT_TRUE(sawFlags);
}

}  // namespace
