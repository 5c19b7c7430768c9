// The string-like kinds: flattened string data with bounds, fixed lengths and
// bad counts, default data, release, conversion, comparison and handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestStreams.h"
#include "TestSupport.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TypeManager.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/NumericSupport.h"
#include "zorvik/PathRef.h"
#include "zorvik/SharedStrings.h"

using namespace qxtest;

namespace {

// Tests the string-like type descriptors, chiefly TDRString, plus the sub-string, picture and path
// kinds, by driving their data methods against in-memory streams. Small helpers build and inspect
// counted-string handles. The tests check byte counts from WriteData and ReadData, the flattened
// bytes, handle sizes after InflateDefData and DeflateData, and error codes for bad counts. The
// length word given to TDRString picks the kind: as used here, -1 is variable, a positive value is
// a bound, and a word with the top bit set holds a fixed length in its low bits. Comparison,
// interning, layout and debug-text tests follow, and path data is tested once the path model is
// started.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Starts from a cleared 4-byte handle, room for the count alone, and lets CToLHStr grow it to fit
// the text, so 16 characters give a 20-byte handle.
LStrHandle NewText(const std::string& text) {
  LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHClr(4));
  CToLHStr(text.c_str(), h);
  return h;
}

// Takes exactly cnt bytes from the handle rather than stopping at a terminator; a null handle
// prints as <null> so a failed expectation still shows something readable.
std::string Text(LStrHandle h) { return h ? std::string(reinterpret_cast<char*>((*h)->str), (*h)->cnt) : "<null>"; }
uint32_t Size(LStrHandle h) { return DSGetHandleSize(reinterpret_cast<UHandle>(h)); }
// Accepts null because many tests expect reads or deflates to leave a handle null.
void Dispose(LStrHandle h) {
  if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

class TDStringData : public ::testing::Test {
 protected:
};

// WriteData returns 11: the first handle flattens to a 4-byte count plus 3 bytes, and the null
// handle to a 4-byte zero count. FlatDataSize applies the same rule to each datum, and for a fixed
// length of 6 with no datum it gives 4 + 6 = 10.
TEST_F(TDStringData, WritesCountAndBytes) {
  const TDRString s;
  LStrHandle data[2] = {NewText("abc"), nullptr};
  TestWriter writer;
  int32_t err = 0;
  EXPECT_EQ(s.WriteData(writer.Get(), data, 2, &err), 11);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(Hex(writer.Bytes()), "00 00 00 03 61 62 63 00 00 00 00");
  EXPECT_EQ(s.FlatDataSize(writer.Get(), &data[0]), 7u);
  EXPECT_EQ(s.FlatDataSize(writer.Get(), &data[1]), 4u);
  EXPECT_EQ(TDRString(nullptr, 0x80000006).FlatDataSize(writer.Get(), nullptr), 10u);
  Dispose(data[0]);
}

// The bound 5 preallocates each handle at 4 + 5 = 9 bytes. The first record claims 8 bytes: only 5
// are kept, but all 8 are consumed so the second record is read from the right place. The total
// consumed is 4 + 8 + 4 + 2 = 18, and the handle stays at 9 bytes.
TEST_F(TDStringData, BoundedReadIsCutAtTheBoundAndConsumesAll) {
  const TDRString bounded(nullptr, 5);
  LStrHandle data[2] = {};
  ASSERT_EQ(bounded.InflateDefData(&data[0], 0, 1, 0), kNoError);
  ASSERT_EQ(bounded.InflateDefData(&data[1], 0, 1, 0), kNoError);
  TestReader reader(Bytes("00 00 00 08 61 62 63 64 65 66 67 68  00 00 00 02 79 7A"));
  int32_t err = 0;
  EXPECT_EQ(bounded.ReadData(reader.Get(), data, 2, &err), 18);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(Text(data[0]), "abcde");
  EXPECT_EQ(Size(data[0]), 9u);
  EXPECT_EQ(Text(data[1]), "yz");
  Dispose(data[0]);
  Dispose(data[1]);
}

// 0x80000004 is a fixed length of 4: a 2-byte record is zero-padded, cnt reports the full 4, and
// only the 6 bytes present are consumed.
TEST_F(TDStringData, FixedReadIsPaddedAndZeroCapacityStaysNull) {
  const TDRString fixed(nullptr, static_cast<int32_t>(0x80000004));
  LStrHandle h = nullptr;
  TestReader reader(Bytes("00 00 00 02 61 62"));
  int32_t err = 0;
  EXPECT_EQ(fixed.ReadData(reader.Get(), &h, 1, &err), 6);
  EXPECT_EQ(Hex((*h)->str, 4), "61 62 00 00");
  EXPECT_EQ((*h)->cnt, 4);
  Dispose(h);

  // A fixed length of 0 and a bound of 0 both give no capacity, so all 7 bytes are consumed but no
  // handle is allocated.
  for (int32_t word : {static_cast<int32_t>(0x80000000), 0}) {
    SCOPED_TRACE(word);
    LStrHandle none = nullptr;
    TestReader r(Bytes("00 00 00 03 61 62 63"));
    EXPECT_EQ(TDRString(nullptr, word).ReadData(r.Get(), &none, 1, &err), 7);
    EXPECT_EQ(none, nullptr);
  }
}

// Each count is either negative or larger than the bytes left, so ReadData reports kOutOfRange and
// allocates no handle for the first datum.
TEST_F(TDStringData, BadCountsGive116AndAllocateNothing) {
  const TDRString s;
  struct Case {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"negative", "FF FF FF FF 61"},
      {"beyond the input", "00 30 00 00 61 62"},
      {"small but beyond the input", "00 00 00 10 61 62"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LStrHandle data[2] = {};
    TestReader reader(Bytes(c.bytes));
    int32_t err = 0;
    s.ReadData(reader.Get(), data, 2, &err);
    EXPECT_EQ(err, kOutOfRange);
    EXPECT_EQ(data[0], nullptr);
  }
  // The same for a bounded type, whose handle is preallocated.
  LStrHandle bounded = nullptr;
  ASSERT_EQ(TDRString(nullptr, 5).InflateDefData(&bounded, 0, 1, 0), kNoError);
  TestReader negative(Bytes("FF FF FF F0 61 62"));
  int32_t status = 0;
  TDRString(nullptr, 5).ReadData(negative.Get(), &bounded, 1, &status);
  EXPECT_EQ(status, kOutOfRange);
  // The preallocated handle keeps its 9 bytes (4 + 5); the failed read neither frees nor resizes
  // it.
  EXPECT_EQ(Size(bounded), 9u);
  Dispose(bounded);

  // Without data the counts and bytes are consumed and nothing is stored.
  TestReader reader(Bytes("00 00 00 01 61 00 00 00 02 62 63"));
  int32_t err = 0;
  // The two records take 4 + 1 and 4 + 2 bytes, so 11 is returned even though nothing is stored.
  EXPECT_EQ(s.ReadData(reader.Get(), nullptr, 2, &err), 11);
  EXPECT_EQ(err, kNoError);
}

TEST_F(TDStringData, ConversionOptions) {
  const TDRString s;
  LStrHandle h = nullptr;
  // With the option value 3, ReadData returns 0 and reports kBadArgument.
  TestReader bad(Bytes("00 00 00 01 61"), kCurrentVersion, 3);
  int32_t err = 0;
  EXPECT_EQ(s.ReadData(bad.Get(), &h, 1, &err), 0);
  EXPECT_EQ(err, kBadArgument);
  Dispose(h);
  h = nullptr;

  // Code page 0xE9 ("é") to UTF-8 and back.
  TestReader utf8(Bytes("00 00 00 02 C3 A9"), kCurrentVersion, 1);
  err = 0;
  s.ReadData(utf8.Get(), &h, 1, &err);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(Hex((*h)->str, static_cast<size_t>((*h)->cnt)), "E9");
  // Option 2 on the writer converts back, so the flat size counts the two converted bytes, 4 + 2 =
  // 6, not the single stored byte.
  TestWriter writer(kCurrentVersion, 2);
  EXPECT_EQ(s.FlatDataSize(writer.Get(), &h), 6u);
  s.WriteData(writer.Get(), &h, 1, &err);
  EXPECT_EQ(Hex(writer.Bytes()), "00 00 00 02 C3 A9");
  Dispose(h);
}

TEST_F(TDStringData, DefaultDataAndRelease) {
  LStrHandle h = nullptr;
  // For a variable string, the default data is a null handle.
  EXPECT_EQ(TDRString().InflateDefData(&h, 0, 1, 0), kNoError);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(TDRString().InflateDefData(&h, 1, 0, 0), kNoError);  // keep with no handle: an empty one
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Size(h), 4u);
  Dispose(h);

  LStrHandle bounded = nullptr, fixed = nullptr;
  // Bounded and fixed kinds preallocate 4 + 10 = 14 bytes. The bounded handle starts empty, while
  // the fixed one holds ten zero bytes with cnt 10.
  ASSERT_EQ(TDRString(nullptr, 10).InflateDefData(&bounded, 0, 1, 0), kNoError);
  EXPECT_EQ(Size(bounded), 14u);
  EXPECT_EQ((*bounded)->cnt, 0);
  ASSERT_EQ(TDRString(nullptr, static_cast<int32_t>(0x8000000A)).InflateDefData(&fixed, 0, 1, 0), kNoError);
  EXPECT_EQ(Size(fixed), 14u);
  EXPECT_EQ(Hex((*fixed)->str, 10), "00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ((*fixed)->cnt, 10);

  LStrHandle variable = NewText("0123456789abcdef");
  EXPECT_EQ(Size(variable), 20u);
  // A deflate that does not dispose shrinks a variable handle back to its 4-byte count and returns
  // 16, the length it held. Bounded and fixed handles keep their size and return 0, and the fixed
  // one even keeps cnt 10.
  EXPECT_EQ(TDRString().DeflateData(&variable, &variable + 1, 0), 16);
  EXPECT_EQ(Size(variable), 4u);
  EXPECT_EQ((*variable)->cnt, 0);
  CToLHStr("abc", bounded);
  EXPECT_EQ(TDRString(nullptr, 10).DeflateData(&bounded, &bounded + 1, 0), 0);
  EXPECT_EQ((*bounded)->cnt, 0);
  EXPECT_EQ(TDRString(nullptr, static_cast<int32_t>(0x8000000A)).DeflateData(&fixed, &fixed + 1, 0), 0);
  EXPECT_EQ((*fixed)->cnt, 10);
  // Passing 1 disposes; a variable-kind TDRString also frees the bounded and fixed handles and
  // leaves each one null.
  for (LStrHandle* p : {&variable, &bounded, &fixed}) {
    TDRString().DeflateData(p, p + 1, 1);
    EXPECT_EQ(*p, nullptr);
  }
}

TEST_F(TDStringData, CapacitiesBeyondTheBoundOfOneDatumAreRefused) {
  // A bounded string of 2^31 - 1 bytes (a record of a few bytes can say so)
  // and a fixed one just as long: their default data and their data read
  // would preallocate that much. Refused with 2 and a report instead.
  const struct {
    const char* what;
    int32_t lengthWord;
  } cases[] = {{"bounded", 0x7FFFFFFF}, {"fixed", static_cast<int32_t>(0xFFFFFFFEu)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TDRString type(nullptr, c.lengthWord);
    ReportCapture capture;
    LStrHandle h = nullptr;
    // Default data fails with kOutOfMemory and the read fails with kStringDataNoMemory, each
    // leaving the handle null; the two calls together must give exactly two reports with that id.
    EXPECT_EQ(type.InflateDefData(&h, 0, 1, 0), kOutOfMemory);
    EXPECT_EQ(h, nullptr);
    TestReader reader(Bytes("00 00 00 03 61 62 63"));
    int32_t err = 0;
    type.ReadData(reader.Get(), &h, 1, &err);
    EXPECT_EQ(err, kStringDataNoMemory);
    EXPECT_EQ(h, nullptr);
    const std::vector<Report> reports = capture.WithId(0x7d4c0110);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].level, kDbgError);
  }
}

TEST_F(TDStringData, CopiesKeepTheBoundsOfTheType) {
  LStrHandle src = NewText("abcdef");
  LStrHandle dst = nullptr;
  // A copy into a type bounded at 3 keeps only 3 of the 6 bytes. The reset that follows empties
  // the handle instead of freeing it, since Text then shows an empty string and not <null>.
  EXPECT_EQ(TDRString(nullptr, 3).CopyData(&src, &dst), kNoError);
  EXPECT_EQ(Text(dst), "abc");
  EXPECT_EQ(TDRString().ResetToDefaultData(&dst), kNoError);
  EXPECT_EQ(Text(dst), "");
  Dispose(dst);
  dst = nullptr;
  EXPECT_EQ(TDRString().CopyData(&src, &dst), kNoError);
  EXPECT_EQ(Text(dst), "abcdef");
  // The unbounded copy is a new handle; it does not share the source.
  EXPECT_NE(dst, src);
  EXPECT_EQ(TDRString().VerifyData(&dst, nullptr), 0);
  Dispose(dst);
  Dispose(src);
}

TEST_F(TDStringData, HandlesAtAnUnalignedAddressAsAPackedLayoutPlacesThem) {
  // A packed cluster {Boolean, string} puts the string's handle at offset 1.
  // Each use of the datum loads and stores the handle bytewise (the
  // undefined-behaviour sanitizer of the asan preset checks the accesses).
  const struct {
    const char* what;
    int32_t lengthWord;
  } cases[] = {{"variable", -1}, {"bounded", 5}, {"fixed", static_cast<int32_t>(0x80000003u)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TDRString type(nullptr, c.lengthWord);
    // With alignas(8) and an offset of 1, the handle slot is always misaligned. The lambda reads
    // it with memcpy, so the test itself never dereferences a misaligned pointer.
    alignas(8) uint8_t bytes[1 + sizeof(LStrHandle)] = {};
    void* at = bytes + 1;
    const auto handle = [&] {
      LStrHandle h;
      std::memcpy(&h, at, sizeof h);
      return h;
    };
    ASSERT_EQ(type.InflateDefData(at, 0, 1, 0), kNoError);
    TestReader reader(Bytes("00 00 00 03 61 62 63"));
    int32_t err = 0;
    type.ReadData(reader.Get(), at, 1, &err);
    EXPECT_EQ(err, kNoError);
    EXPECT_EQ(Text(handle()), "abc");

    alignas(8) uint8_t copyBytes[1 + sizeof(LStrHandle)] = {};
    void* copy = copyBytes + 1;
    EXPECT_EQ(type.CopyData(at, copy), kNoError);
    LStrHandle copied;
    std::memcpy(&copied, copy, sizeof copied);
    EXPECT_EQ(Text(copied), "abc");
    EXPECT_NE(copied, handle());
    EXPECT_EQ(type.ResetToDefaultData(copy), kNoError);
    // The copy is reset and then released through the overload that takes a count rather than a
    // range.
    type.DeflateData(copy, 1);

    type.DeflateData(at, 1);
    EXPECT_EQ(handle(), nullptr);
  }
}

TEST_F(TDStringData, StringToSubStringAndBack) {
  // The record size depends on the host layout; at least 12 bytes is required, which is the size
  // for a 4-byte pointer target.
  const int32_t recordSize = TDRSubString().DataSizeCore(nullptr);
  ASSERT_GE(recordSize, 12);
  std::vector<uint8_t> record(static_cast<size_t>(recordSize));
  LStrHandle src = NewText("hello");
  // Converting to a sub-string bounded at 3 copies nothing: the record points into the source
  // handle's bytes, so src must outlive the record.
  EXPECT_EQ(TDRString().CopyDataConvert(TDRSubString(nullptr, 3), &src, record.data(), 0), kNoError);
  TDSubStringFields f = TDGetSubStringFields(record.data());
  EXPECT_EQ(f.dataPtr, (*src)->str);
  EXPECT_EQ(f.length, 3);
  EXPECT_EQ(f.stride, 1);
  EXPECT_EQ(TDRSubString().VerifyData(record.data(), nullptr), 0);

  LStrHandle out = nullptr;
  // Back to a string, only the 3 recorded bytes are copied. Writing flattens the record like a
  // string: 4 + 3 = 7.
  EXPECT_EQ(TDRSubString().CopyDataConvert(TDRString(), record.data(), &out, 0), kNoError);
  EXPECT_EQ(Text(out), "hel");
  TestWriter writer;
  int32_t err = 0;
  EXPECT_EQ(TDRSubString().WriteData(writer.Get(), record.data(), 1, &err), 7);
  EXPECT_EQ(Hex(writer.Bytes()), "00 00 00 03 68 65 6C");

  ReportCapture capture;
  TestReader reader(writer.Bytes());
  // Reading into a sub-string is refused: it returns 0, leaves the reader at position 0 and
  // reports.
  EXPECT_EQ(TDRSubString().ReadData(reader.Get(), record.data(), 1, &err), 0);
  EXPECT_EQ(reader.Position(), 0u);
  EXPECT_TRUE(capture.Has(0x4a1c3d09, "ReadData does not handle subStrings!"));
  Dispose(out);
  Dispose(src);
}

// A record whose stride is not 1 is not copied into a string, also when the
// stride is wider than 32 bits and its low word alone would read as 1.
TEST_F(TDStringData, SubStringWithAStrideOtherThanOneIsRefused) {
  // On 64-bit hosts, 2^32 + 1 has a low 32-bit word of 1. On 32-bit hosts it becomes 2, so the
  // case still differs from 1.
  const intptr_t wideOne = sizeof(intptr_t) > 4 ? static_cast<intptr_t>((static_cast<int64_t>(1) << 32) + 1) : 2;
  const intptr_t strides[] = {2, -1, wideOne};
  const int32_t recordSize = TDRSubString().DataSizeCore(nullptr);
  std::vector<uint8_t> record(static_cast<size_t>(recordSize));
  LStrHandle src = NewText("hello");
  for (intptr_t stride : strides) {
    SCOPED_TRACE(static_cast<long long>(stride));
    TDSetSubStringFields(record.data(), TDSubStringFields{(*src)->str, 3, stride});
    LStrHandle out = nullptr;
    EXPECT_EQ(TDRSubString().CopyDataConvert(TDRString(), record.data(), &out, 0), kBadArgument);
    EXPECT_EQ(out, nullptr);
    LStrHandle bounded = nullptr;
    ASSERT_EQ(TDRString(nullptr, 4).InflateDefData(&bounded, 0, 1, 0), kNoError);
    ReportCapture capture;
    EXPECT_EQ(TDRSubString().CopyDataConvert(TDRString(nullptr, 4), record.data(), &bounded, 0), kBadArgument);
    // Exactly one typhold report is expected per refusal into a preallocated bounded handle.
    ASSERT_EQ(capture.Under("typhold/").size(), 1u);
    EXPECT_EQ(capture.Under("typhold/")[0].text.rfind("substring stride=", 0), 0u);
    Dispose(bounded);
  }
  Dispose(src);
}

// CmpTD returns a set of difference bits. As checked here, 8 marks a differing length or bound and
// option 0x10 suppresses it, while 0x100 marks different kinds. With the directional option
// 0x2000, fixed into variable adds 0x80000.
TEST(TDStringTypes, ComparisonBits) {
  struct Case {
    const char* name;
    TDR a, b;
    int32_t options;
    int32_t expected;
  } cases[] = {
      {"bounded vs variable", TDRString(nullptr, 10), TDRString(), 0, 8},
      {"bounded vs variable, lengths ignored", TDRString(nullptr, 10), TDRString(), 0x10, 0},
      {"picture vs path", TDRPict(), TDRPath(), 0, 0x100},
      {"string vs sub-string", TDRString(), TDRSubString(), 0, 8},
      {"string vs sub-string, 0x10", TDRString(), TDRSubString(), 0x10, 0},
      {"fixed into variable, directional", TDRString(nullptr, static_cast<int32_t>(0x80000004)), TDRString(),
       0x2000, 0x80008},
      {"string vs Boolean", TDRString(), TDRBoolean(), 0, 0x100},
      {"equal pictures", TDRPict(nullptr, 4), TDRPict(nullptr, 4), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.GetImp()->CmpTD(c.b.GetImp(), c.options, 0), c.expected);
  }
  // A bound of 3 sorts before a bound of 5.
  EXPECT_EQ(TDRString(nullptr, 3).CompareForSorting(TDRString(nullptr, 5)), -1);
}

TEST(TDStringTypes, HandlesInterningAndConversions) {
  // The register mutex is created before the interned GetStringTD is used.
  ASSERT_EQ(TDCreateRegisterMutex(), kNoError);
  EXPECT_TRUE(TDRString() == GetStringTD());
  EXPECT_TRUE(TDRString(nullptr, 5) != GetStringTD());
  EXPECT_EQ(TDRString(nullptr, 5).GetStringLen(), 5);
  EXPECT_EQ(TDRString().GetImp()->IsFlatDataFixedSize(), 0);
  EXPECT_EQ(TDRString(nullptr, static_cast<int32_t>(0x80000005)).GetImp()->IsFlatDataFixedSize(), 1);
  // These cases pin which pairs of implementation and second argument give a null reference; only
  // the base class accepts the path implementation.
  EXPECT_TRUE(TDRString(GetStringTD().GetImpPtr(), 0).IsNull());
  EXPECT_TRUE(TDWString(GetStringTD().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRString(GetPathTD().GetImpPtr(), 1).IsNull());
  EXPECT_FALSE(TDRStringBase(GetPathTD().GetImpPtr(), 1).IsNull());
  EXPECT_EQ(TDRStringBase().GetStringLen(), 0);

  // A writable string can change its length before CheckIn, and a further check-out and check-in
  // gives an equal reference.
  TDWString w(U("named"), 7);
  w.SetStringLen(9);
  const TDRString r = w.CheckIn();
  EXPECT_EQ(r.GetStringLen(), 9);
  EXPECT_TRUE(r.CheckOut().CheckIn() == r);

  // A sub-string converted to a string equals the shared string but is not it.
  const TDRString converted = TDRSubString().ConvertToString();
  ASSERT_FALSE(converted.IsNull());
  EXPECT_NE(converted.GetImp(), GetStringTD().GetImp());
  EXPECT_EQ(converted.CmpTD(GetStringTD(), 0), 0);

  const TDRSubString sub;
  EXPECT_EQ(sub.GetStringPtrOffset(nullptr), 0u);
  // The pointer field comes first and the length follows at pointer size; an empty implementation
  // gives offset 0.
  EXPECT_EQ(sub.GetLengthOffset(nullptr), sizeof(void*));
  EXPECT_EQ(TDRSubString(TDImpPtr(), 1).GetLengthOffset(nullptr), 0u);
}

TEST(TDStringTypes, DebugText) {
  ReportCapture capture;
  TDRString(nullptr, 12).GetImp()->PrintDebugStr(U("*"));
  const auto reports = capture.Under("typhold/");
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, "*\ttype = string");
  EXPECT_EQ(reports[1].text, "*\tstrlen = 12");
}

}  // namespace

namespace {

// Fixed alignment and pointer size let the layout test compare sizes across several targets;
// numeric sizes come from NumSize.
class LayoutTarget : public ITargetPlatformAlignment {
 public:
  LayoutTarget(int32_t alignment, int32_t pointerSize) : m_alignment(alignment), m_pointer(pointerSize) {}
  int32_t GetDataAlignment() const override { return m_alignment; }
  int32_t GetAggregateAlignmentMode() const override { return 0; }
  int32_t GetPointerSize() const override { return m_pointer; }
  uint32_t GetPlatformCode() const override { return 0; }
  int32_t GetNumericSize(int16_t code) const override { return NumSize(code); }

 private:
  int32_t m_alignment, m_pointer;
};

// The sub-string datum is laid out exactly as its record type.
TEST(TDStringTypes, SubStringDatumFollowsItsRecord) {
  ASSERT_EQ(TDCreateRegisterMutex(), kNoError);
  const TDRCluster& rec = GetSubStringRecTD();
  ASSERT_EQ(rec.GetNumElts(), 3u);
  EXPECT_EQ(rec.GetEltPos(U("stride")), 2);
  const TDRSubString sub;
  // Pairs are (alignment, pointer size), covering both pointer widths with tight and loose
  // alignment. The trace value is pointer size * 100 + alignment, for example 804 for the second
  // pair.
  LayoutTarget targets[] = {{4, 4}, {8, 8}, {1, 8}, {8, 4}};
  for (LayoutTarget& t : targets) {
    SCOPED_TRACE(t.GetPointerSize() * 100 + t.GetDataAlignment());
    EXPECT_EQ(sub.DataSizeCore(&t), rec.DataSizeCore(&t));
    EXPECT_EQ(static_cast<int32_t>(sub.GetLengthOffset(&t)), rec.GetEltOffsetByName(U("length"), &t));
  }
  EXPECT_EQ(sub.DataSizeCore(nullptr), rec.DataSizeCore(nullptr));
  LayoutTarget x86(4, 4);
  // With 4-byte pointers and 4-byte alignment, the three fields take 4 bytes each, 12 in all.
  EXPECT_EQ(sub.DataSizeCore(&x86), 12);
}

}  // namespace

namespace {

class TDPathData : public ::testing::Test {
 protected:
  // The path model is started once for the whole suite, before any path is parsed or copied.
  static void SetUpTestSuite() { ASSERT_EQ(PathModelStart(), kNoError); }
};

TEST_F(TDPathData, DefaultCopyFlattenAndReadBack) {
  const TDRPath type;
  Path p = nullptr;
  ASSERT_EQ(type.InflateDefData(&p, 0, 1, 0), kNoError);
  ASSERT_NE(p, nullptr);
  Path parsed = nullptr;
  const char* text = "C:\\dir\\file";
  ASSERT_EQ(FDisplayTextToPath(text, static_cast<int32_t>(strlen(text)), &parsed), kNoError);

  Path copy = nullptr;
  EXPECT_EQ(type.CopyData(&parsed, &copy), kNoError);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(FPathCmp(copy, parsed), 0);
  EXPECT_EQ(type.VerifyData(&copy, nullptr), 0);

  TestWriter writer;
  int32_t err = 0;
  const int32_t written = type.WriteData(writer.Get(), &parsed, 1, &err);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(static_cast<uint32_t>(written), type.FlatDataSize(writer.Get(), &parsed));
  // With no datum, a path flattens to 12 bytes.
  EXPECT_EQ(type.FlatDataSize(writer.Get(), nullptr), 12u);

  TestReader reader(writer.Bytes());
  EXPECT_EQ(type.ReadData(reader.Get(), &p, 1, &err), written);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(FPathCmp(p, parsed), 0);

  // A truncated form is refused and consumes nothing.
  std::vector<uint8_t> cut = writer.Bytes();
  // With the last 2 bytes dropped the form is short, so ReadData returns 0 and sets an error.
  cut.resize(cut.size() - 2);
  TestReader shortReader(cut);
  EXPECT_EQ(type.ReadData(shortReader.Get(), &p, 1, &err), 0);
  EXPECT_NE(err, kNoError);

  ReportCapture capture;
  // A path copied into a string type is refused with kBadArgument and a report.
  EXPECT_EQ(type.CopyDataConvert(TDRString(), &parsed, &copy, 0), kBadArgument);
  EXPECT_TRUE(capture.Has(0x4a1c3d08, "CopyDataConvert:  destination is not a path!"));
  // Reset leaves a path of depth 0, not a null one.
  EXPECT_EQ(type.ResetToDefaultData(&copy), kNoError);
  EXPECT_EQ(FDepth(copy), 0);
  // Disposing through a range leaves each path null.
  for (Path* d : {&p, &copy, &parsed}) {
    type.DeflateData(d, d + 1, 1);
    EXPECT_EQ(*d, nullptr);
  }
}

}  // namespace
