// Type records and lists of types: the bytes of records and list blocks, the
// round trip to the same interned objects, consolidated lists, the type list
// itself, resources, and what corrupt input gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestApp.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/Resources.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::NewCluster;
using qxtest::NewClusterOf;
using qxtest::NewLeaf;
using qxtest::ReportCapture;

// The id of a report that the writing tests expect never to see; ReportCapture::WithId filters the
// captured reports by it, and an empty result means no record's size disagreed.
constexpr uint32_t kIdWrongSize = 0x1f64c200;
// The id of the report raised when a record carries a type code that no factory knows; the
// unknown-code test matches both this id and the report text.
constexpr uint32_t kIdInvalidCode = 0x1f64c201;

// Each test gets the test factories registered in SetUp and the whole factory table cleared in
// TearDown, so no test inherits another's registrations. The helpers read and write one-type
// blocks on m_context unless a test passes its own context.
class TypeListTest : public ::testing::Test {
 protected:
  void SetUp() override { qxtest::RegisterTestFactories(); }
  void TearDown() override { ClearTypeFactoryTable(); }

  // The block FlattenOneType makes on `context` (the running version's by
  // default).
  std::string Flattened(const TDR& type, PersistTDData* context = nullptr) {
    // h stays null when FlattenOneType allocates nothing; the empty string then fails the caller's
    // comparison instead of dereferencing a null handle.
    UHandle h = nullptr;
    EXPECT_EQ(FlattenOneType(context ? context : &m_context, type, &h, nullptr), kNoError);
    return h ? HexOf(h) : std::string();
  }
  // Takes ownership: the handle is read over its whole size and disposed, so callers must not
  // touch it afterwards.
  static std::string HexOf(UHandle h) {
    std::string text = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
    DSDisposeHandle(h);
    return text;
  }
  // Copies the bytes into a new handle that the caller must dispose; the copy is skipped for empty
  // input, which leaves a zero-size handle.
  static UHandle HandleOf(const std::vector<uint8_t>& bytes) {
    UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return h;
  }
  // Unflattens a one-type block given as text.
  ZvErr ReadOne(const char* text, TDR* out, PersistTDData* context = nullptr) {
    // The handle is disposed whatever the status; *out is left as UnFlattenOneType left it.
    UHandle h = HandleOf(Bytes(text));
    ZvErr err = UnFlattenOneType(context ? context : &m_context, h, out, nullptr);
    DSDisposeHandle(h);
    return err;
  }
  // Flattens on m_context and reads back on it; each step is checked by the helper, so a failed
  // write shows up as an expectation failure, not a crash.
  TDR RoundTrip(const TDR& type) { return qxtest::RoundTripOneType(&m_context, type); }

  qxtest::ScopedTestApp m_app;
  // Members initialize in declaration order: kCurrent must stay above m_context, whose initializer
  // reads it.
  const uint32_t kCurrent = qxtest::ScopedTestApp::kVersion;
  PersistTDData m_context{kCurrent, nullptr};
};

// --- Records ---------------------------------------------------------------------

TEST_F(TypeListTest, NullTypeIsAnEmptyList) {
  // A null type writes a record count of 0 (four bytes) and an entry count of 0 (two bytes). back
  // starts as a real int32 so that IsNull proves the read replaced it.
  EXPECT_EQ(Flattened(TDR()), "00 00 00 00 00 00");
  TDR back = NewLeaf(kTDInt32Code).CheckIn();
  EXPECT_EQ(ReadOne("00 00 00 00 00 00", &back), kNoError);
  EXPECT_TRUE(back.IsNull());
}

// Block layout traced from the cases: a four-byte record count, records that each open with their
// own two-byte size, then a two-byte entry count and two-byte record numbers. The one-byte name
// record is 2 size + 2 header + 4 payload + 2 for the length byte and "a" = 0x0A; "ab" needs 3
// bytes, padded to 4, giving 0x0C. The cluster record "00 50 00 02 00 00 00 01" lists two elements
// by record number, and the single entry names record 2, the cluster, written last.
TEST_F(TypeListTest, RecordBytesOfLeavesAndClusters) {
  struct Case {
    const char* what;
    TDR type;
    const char* bytes;
  } cases[] = {
      {"two-byte name: pad", NewLeaf(kTDInt32Code, 7, "ab").CheckIn(),
       "00 00 00 01  00 0C 40 03 00 00 00 07 02 61 62 00  00 01 00 00"},
      {"one-byte name: no pad", NewLeaf(kTDInt32Code, 7, "a").CheckIn(),
       "00 00 00 01  00 0A 40 03 00 00 00 07 01 61  00 01 00 00"},
      {"integer and string: three records", NewCluster({NewLeaf(kTDInt32Code, 1), NewLeaf(0x30, 2)}).CheckIn(),
       "00 00 00 03  00 08 00 03 00 00 00 01  00 08 00 30 00 00 00 02  00 0A 00 50 00 02 00 00 00 01  00 01 00 02"},
      {"two equal integers: the integer once", NewCluster({NewLeaf(kTDInt32Code, 1), NewLeaf(kTDInt32Code, 1)}).CheckIn(),
       "00 00 00 02  00 08 00 03 00 00 00 01  00 0A 00 50 00 02 00 00 00 00  00 01 00 01"},
  };
  // Each case runs under its own trace and its own capture, so a report from one case cannot
  // satisfy or fail another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    // Both sides pass through Bytes and Hex so that the double spaces separating records in the
    // case text do not matter.
    EXPECT_EQ(Flattened(c.type), Hex(Bytes(c.bytes)));
    EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
    // Read back while the written type is alive: the same interned object.
    EXPECT_EQ(RoundTrip(c.type).GetImp(), c.type.GetImp());
  }
}

// The record size 0x1A = 26 adds up as 2 size + 2 marker + 4 time stamp + 4 element count + 6 for
// the length-prefixed "a.qxt" + 2 inner size + 2 header + 4 payload; the name needs no pad because
// 6 is even.
TEST_F(TypeListTest, TypedefPrefixAndItsInnerSize) {
  TDWTypedef td;
  ASSERT_EQ(td.AppendNameElement("a.qxt"), kNoError);
  ASSERT_EQ(td.SetTimeStamp(5), kNoError);
  TDW w = NewLeaf(kTDInt32Code);
  ASSERT_EQ(w.SetTypedef(td), kNoError);
  const TDR type = w.CheckIn();
  EXPECT_EQ(Flattened(type), Hex(Bytes("00 00 00 01  00 1A  00 F1 00 00 00 05 00 00 00 01 05 61 2E 71 78 74  00 0C"
                                       "  00 03 00 00 00 00  00 01 00 00")));
  const TDR back = RoundTrip(type);
  EXPECT_EQ(back.GetImp(), type.GetImp());
  // The time stamp survives the round trip, so the typedef was read back and not only matched by
  // address.
  EXPECT_EQ(back.GetTypedef().GetTimeStamp(), 5);
}

// Before qualified names, a typedef held its file name alone; one that begins
// with NUL (the mark of a qualified name's extra information, which the type
// would be written back with) is refused and interns nothing.
TEST_F(TypeListTest, AnOldTypedefNameThatBeginsWithNulIsRefused) {
  // Dictionary sizes are taken first so the end of the test can prove the refused record interned
  // neither a typedef nor a type.
  const int32_t typedefs = TheTypedefDictionary().GetSize();
  const int32_t types = GTDDictionary().GetSize();
  // An older writer's version, at which the typedef's name is read as a bare file name rather than
  // a qualified name.
  PersistTDData old(0x08006010, nullptr);
  TMTypeList out;
  ReportCapture capture;
  // An int32 whose typedef has the time stamp 0 and the one-byte file name NUL.
  const std::vector<uint8_t> list = Bytes("00 00 00 01  00 0E 00 F1 00 00 00 00 01 00  00 04 00 03  00 01 00 00");
  // The record is 14 bytes: size, marker, a zero time stamp, the name length 1 with the NUL byte,
  // then an inner four-byte int32 record without payload; the list overload with a pointer and
  // length is used, and it must fail whole.
  EXPECT_EQ(UnFlattenListOfTypes(&old, list.data(), static_cast<uint32_t>(list.size()), &out, nullptr, 0, nullptr),
            kCorruptData);
  EXPECT_EQ(out.GetNumTypes(), 0);
  // Exactly one report with this id is expected, at the informational level kDbgInfo2, not as an
  // error.
  const auto reports = capture.WithId(0x6d0f3a91);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, kDbgInfo2);
  EXPECT_EQ(reports[0].text, "A typedef's file name begins with a NUL byte");
  EXPECT_EQ(TheTypedefDictionary().GetSize(), typedefs);
  EXPECT_EQ(GTDDictionary().GetSize(), types);
}

// A cluster of 0x4000 elements: its record would be 2 size + 2 header + 2 count + 0x4000 × 2
// numbers = 0x8006, past what the short two-byte size can hold, so the writer switches to the
// four-byte form.
TEST_F(TypeListTest, RecordsFromThirtyTwoKilobytesOnUseLongSizes) {
  TDR leaf = NewLeaf(kTDInt32Code, 1).CheckIn();
  // The raw cluster is handed to TDImpPtr below, which holds it from then on; plain and typed come
  // from the same writer before and after the typedef is set.
  auto* cluster = new qxtest::TestClusterImp();
  for (int i = 0; i < 0x4000; ++i) cluster->Append(leaf.GetImpPtr());
  TDW w(TDImpPtr(cluster), 1);
  const TDR plain = w.CheckIn();
  TDWTypedef td;
  ASSERT_EQ(td.AppendNameElement("lib.qxlib"), kNoError);
  ASSERT_EQ(w.SetTypedef(td), kNoError);
  const TDR typed = w.CheckIn();

  // One capture spans both writes, so neither long record may raise the wrong-size report.
  ReportCapture capture;
  // 4 bytes of frame, the count and 0x4000 numbers of 2 bytes: 0x8006, then
  // the size field's long form.
  std::vector<uint8_t> bytes = Bytes(Flattened(plain).c_str());
  // The cluster record starts at offset 12, after the four-byte count and the eight-byte leaf
  // record; the check keeps the indexing below within the bytes.
  ASSERT_GT(bytes.size(), 20u);
  // "80 00 80 08" is the long size with its top bit set and value 0x8008 (0x8006 plus the two
  // extra size bytes), then the cluster header 00 50.
  EXPECT_EQ(Hex(std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 18)), "80 00 80 08 00 50");

  bytes = Bytes(Flattened(typed).c_str());
  // Marker, time stamp, one element "lib.qxlib": 2 + 4 + 4 + 10 bytes, then
  // the inner size in its long form: the record size less the payload.
  const size_t at = 12;
  // The top bit of the first byte marks the long form and is masked off to get the value.
  const uint32_t size = ((bytes[at] & 0x7Fu) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
  // Long size 4, marker 2, time stamp 4, element count 4 plus length byte and nine name bytes, and
  // the inner size field's 4 bytes are added on top of the plain record's 0x8008.
  EXPECT_EQ(size, 0x8008u + 2 + 4 + 14 + 4);
  EXPECT_EQ(Hex(std::vector<uint8_t>(bytes.begin() + at + 4, bytes.begin() + at + 6)), "00 F1");
  const size_t inner = at + 4 + 2 + 4 + 14;
  const uint32_t innerSize =
      ((bytes[inner] & 0x7Fu) << 24 | bytes[inner + 1] << 16 | bytes[inner + 2] << 8 | bytes[inner + 3]);
  // The inner size is in its long form too, marked by the top bit of its first byte.
  EXPECT_EQ(bytes[inner] & 0x80, 0x80);
  EXPECT_EQ(innerSize, size - 18);
  EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
  EXPECT_EQ(RoundTrip(typed).GetImp(), typed.GetImp());
  EXPECT_EQ(RoundTrip(plain).GetImp(), plain.GetImp());
}

// The header word of one leaf record for the writer's version.
uint16_t HeaderOf(const TDW& w, uint32_t version, PersistTDData* context = nullptr) {
  PersistTDData own(version, nullptr);
  HandleOutputBuf out(16);
  {
    TDDataWriter writer(context ? context : &own, &out, BigEndianizer());
    uint32_t index = 0;
    EXPECT_EQ(w.FlattenTDForSaving(&writer, &index), kNoError);
  }
  std::vector<uint8_t> bytes = qxtest::TakeBytes(out);
  return bytes.size() < 4 ? 0 : static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
}

// Keeps every warning code the context passes on, in order, so a test can compare the whole
// sequence.
class CountingSink : public SaveForPrevWarningSink {
 public:
  void LogSaveForPrevWarning(int32_t code) override { codes.push_back(code); }
  std::vector<int32_t> codes;
};

// Against the plain int32 header 0x0003, each flag adds its own bit: no-select 0x8000, ephemeral
// 0x0200, generic 0x0400 only from the version given, column vector 0x0800, and the kind flag
// 0x0100 only on the Boolean code 0x21. An unnamed function drops ephemeral; a named one keeps it
// and also gets 0x4000, the bit every named record here carries.
TEST_F(TypeListTest, HeaderBitsCarryTheFlags) {
  struct Case {
    const char* what;
    int16_t code;
    const char* name;
    uint32_t flags;
    uint32_t version;
    uint16_t header;
  } cases[] = {
      {"no-select", kTDInt32Code, nullptr, kTDFlagNoSelect, 0x21018001, 0x8003},
      {"ephemeral", kTDInt32Code, nullptr, kTDFlagEphemeral, 0x21018001, 0x0203},
      {"unnamed function: never ephemeral", kTDFunctionCode, nullptr, kTDFlagEphemeral, 0x21018001, 0x00F0},
      {"named function: ephemeral", kTDFunctionCode, "f", kTDFlagEphemeral, 0x21018001, 0x42F0},
      {"kind flag of a Boolean", kTDBooleanCode, nullptr, kTDFlagKind, 0x21018001, 0x0121},
      {"kind flag of another kind", kTDInt32Code, nullptr, kTDFlagKind, 0x21018001, 0x0003},
      {"generic from its release on", kTDInt32Code, nullptr, kTDFlagGeneric, 0x09002000, 0x0403},
      {"generic before it", kTDInt32Code, nullptr, kTDFlagGeneric, 0x09001FFF, 0x0003},
      {"column vector", kTDInt32Code, nullptr, kTDFlagColumnVector, 0x21018001, 0x0803},
      {"fixed point as its own code", kTDFixedPointCode, nullptr, 0, 0x08208003, 0x005F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case builds a fresh leaf with payload 0 and sets only its own flag bits before
    // writing.
    TDW w = NewLeaf(c.code, 0, c.name);
    w.GetImp()->SetFlagBits(c.flags, true);
    EXPECT_EQ(HeaderOf(w, c.version), c.header);
  }
  // Readers before fixed point get a 64-bit float, and the host hears of it.
  CountingSink sink;
  // One version below the one that writes the fixed-point code 0x5F: the record comes out as code
  // 0x0A and the sink receives the single code 1.
  PersistTDData old(0x08208002, nullptr);
  old.SetSaveForPrevWarningSink(&sink);
  EXPECT_EQ(HeaderOf(NewLeaf(kTDFixedPointCode), 0x08208002, &old), 0x000A);
  EXPECT_EQ(sink.codes, std::vector<int32_t>{1});
}

// The reverse direction: 0x8E in the high header byte is 0x80 | 0x08 | 0x04 | 0x02, the four flag
// bits written above, read back as the four flags; bits 0x30 set nothing, and 0x01 counts only on
// a Boolean.
TEST_F(TypeListTest, FlagsAreReadFromTheHeaderBitsAlone) {
  struct Case {
    const char* record;
    uint32_t flags;
  } cases[] = {
      {"00 08 01 21 00 00 00 00", kTDFlagKind},
      {"00 08 01 03 00 00 00 00", 0},  // the kind flag belongs to Booleans only
      {"00 08 30 03 00 00 00 00", 0},  // unused bits
      {"00 08 8E 03 00 00 00 00", kTDFlagNoSelect | kTDFlagEphemeral | kTDFlagGeneric | kTDFlagColumnVector},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    std::vector<uint8_t> bytes = Bytes(c.record);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TDDataReader reader(&m_context, &in, BigEndianizer(), 0);
    const TDR type = reader.ConstructEltTD();
    ASSERT_FALSE(type.IsNull());
    // The read-only flag is left out of the comparison, so only flags that come from the header
    // bits are checked.
    EXPECT_EQ(type.GetFlags() & ~kTDFlagReadOnly, c.flags);
  }
}

TEST_F(TypeListTest, AWriterSavesAnEqualTypeOnce) {
  const TDR a = NewLeaf(kTDInt32Code, 3).CheckIn();
  const TDW privateCopy = NewLeaf(kTDInt32Code, 3);
  HandleOutputBuf out(16);
  TDDataWriter writer(&m_context, &out, BigEndianizer());
  // The numbers start at 99 so that a 0 afterwards proves the call assigned them.
  uint32_t first = 99, second = 99, third = 99;
  EXPECT_EQ(a.FlattenTDForSaving(&writer, &first), kNoError);
  // The position after the first record: every later write in this test must leave it unchanged.
  const uint32_t after = out.GetPosition();
  EXPECT_EQ(a.FlattenTDForSaving(&writer, &second), kNoError);
  // Equal by structure, not identity.
  EXPECT_EQ(privateCopy.FlattenTDForSaving(&writer, &third), kNoError);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(third, 0u);
  EXPECT_EQ(out.GetPosition(), after);
  EXPECT_EQ(writer.GetSaveTableSize(), 1u);
  // Sizing saves the type too: a later write writes nothing.
  const TDR b = NewLeaf(kTDInt32Code, 4).CheckIn();
  int32_t size = 0;
  // Sizing alone enters b in the table as number 1 and answers 8 (2 size + 2 header + 4 payload);
  // the flatten that follows then writes nothing and only reports that number.
  EXPECT_EQ(b.GetFlatSizeForSaving(&size, &writer), kNoError);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(b.FlattenTDForSaving(&writer, &first), kNoError);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(out.GetPosition(), after);
  // A null type can be neither written nor sized, and a null implementation is refused by the
  // table with a bad-argument status.
  EXPECT_EQ(TDR().FlattenTDForSaving(&writer, &first), kGenericFailure);
  EXPECT_EQ(TDR().GetFlatSizeForSaving(&size, &writer), kGenericFailure);
  uint32_t index = 0;
  EXPECT_EQ(writer.AppendTDToSaveTable(TDImpPtr(), &index), kBadArgument);
}

// Hundreds of types grow the writer's table; each keeps its number, an equal
// private copy finds it, and a type asked for before it was saved is found
// once it is.
TEST_F(TypeListTest, AWritersTableKeepsEveryNumberAsItGrows) {
  HandleOutputBuf out(16);
  TDDataWriter writer(&m_context, &out, BigEndianizer());
  const TDR late = NewLeaf(kTDInt16Code, 7).CheckIn();
  // A type never saved answers -1, before the table grows and after.
  EXPECT_EQ(writer.GetSaveTableIndex(late.GetImp()), -1);
  std::vector<TDR> types;
  for (int32_t i = 0; i < 700; ++i) {
    types.push_back(NewLeaf(kTDInt32Code, i).CheckIn());
    uint32_t number = 0;
    ASSERT_EQ(writer.AppendTDToSaveTable(types.back().GetImpPtr(), &number), kNoError);
    EXPECT_EQ(number, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(writer.GetSaveTableIndex(late.GetImp()), -1);
  // Every seventh number is checked both by the saved object's address and through a private copy
  // that only equals it; appending the copy answers the old number and adds nothing.
  for (int32_t i = 0; i < 700; i += 7) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writer.GetSaveTableIndex(types[static_cast<size_t>(i)].GetImp()), i);
    const TDW copy = NewLeaf(kTDInt32Code, i);
    EXPECT_EQ(writer.GetSaveTableIndex(copy.GetImp()), i);
    uint32_t number = 0;
    EXPECT_EQ(writer.AppendTDToSaveTable(copy.GetImpPtr(), &number), kNoError);
    EXPECT_EQ(number, static_cast<uint32_t>(i));
  }
  uint32_t number = 0;
  // The late type gets the next number, 700, after all 700 leaves.
  EXPECT_EQ(writer.AppendTDToSaveTable(late.GetImpPtr(), &number), kNoError);
  EXPECT_EQ(number, 700u);
  EXPECT_EQ(writer.GetSaveTableIndex(late.GetImp()), 700);
  EXPECT_EQ(writer.GetSaveTableSize(), 701u);
}

// Records written one after another number their types as the table grows
// under them: every record gets the next number once, is found by it
// afterwards (by address and as an equal private copy), and an equal copy
// written later writes nothing.
TEST_F(TypeListTest, RecordsWrittenAcrossTheTablesGrowthKeepTheirNumbers) {
  HandleOutputBuf out(16);
  TDDataWriter writer(&m_context, &out, BigEndianizer());
  std::vector<TDR> types;
  for (int32_t i = 0; i < 700; ++i) {
    SCOPED_TRACE(i);
    types.push_back(NewLeaf(kTDInt32Code, i).CheckIn());
    const uint32_t before = out.GetPosition();
    // Each leaf record is 8 bytes, and each save takes the next number, so the table size is
    // always one more than i.
    ASSERT_EQ(writer.SaveTypeRecord(types.back().GetImpPtr()), kNoError);
    EXPECT_EQ(out.GetPosition() - before, 8u);
    EXPECT_EQ(writer.GetSaveTableSize(), static_cast<uint32_t>(i) + 1);
    EXPECT_EQ(writer.GetSaveTableIndex(types.back().GetImp()), i);
    // Every third number also saves an unchecked equal copy, which writes nothing and is found
    // under the original's number.
    if (i % 3 == 0) {
      const TDW copy = NewLeaf(kTDInt32Code, i);
      const uint32_t after = out.GetPosition();
      ASSERT_EQ(writer.SaveTypeRecord(copy.GetImpPtr()), kNoError);
      EXPECT_EQ(out.GetPosition(), after);
      EXPECT_EQ(writer.GetSaveTableIndex(copy.GetImp()), i);
    }
  }
  for (int32_t i = 0; i < 700; i += 11) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writer.GetSaveTableIndex(types[static_cast<size_t>(i)].GetImp()), i);
    // The private copies made here were never saved, yet they find the numbers of equal saved
    // types.
    EXPECT_EQ(writer.GetSaveTableIndex(NewLeaf(kTDInt32Code, i).GetImp()), i);
  }
  // Copies added no entries: the table holds exactly the 700 leaves.
  EXPECT_EQ(writer.GetSaveTableSize(), 700u);
}

// A list's writer numbers the types its caller holds without holding them
// itself, and a cluster names its elements by the numbers it found while
// sizing its record: the block is the records a writer that holds every type
// writes, entry by entry, followed by the entries' numbers. The entries share
// elements, repeat, hold private (unchecked) copies of other entries'
// elements, and number enough types to grow the table twice.
TEST_F(TypeListTest, AListsRecordsAreThoseOfAWriterThatHoldsItsTypes) {
  std::vector<TDImpPtr> leaves;
  // i % 300 repeats the first 60 payloads, so CheckIn yields 300 distinct interned leaves for 360
  // slots.
  for (int32_t i = 0; i < 360; ++i) leaves.push_back(NewLeaf(kTDInt32Code, i % 300).CheckIn().GetImpPtr());
  auto* big = new qxtest::TestClusterImp();
  for (const TDImpPtr& leaf : leaves) big->Append(leaf);
  const TDR bigCluster = TDW(TDImpPtr(big), 1).CheckIn();
  // Private copies, equal to checked-in leaves under other addresses.
  auto* copies = new qxtest::TestClusterImp();
  // The copies with payloads 3 and 299 equal checked-in leaves, 3 appears twice, and 400 equals no
  // leaf, so it alone adds a record.
  for (int32_t i : {3, 299, 3, 400}) copies->Append(NewLeaf(kTDInt32Code, i).GetImpPtr());
  const TDR privateCluster(TDImpPtr(copies), 1);
  const TDR nested = NewClusterOf({bigCluster.GetImpPtr(), leaves[7], privateCluster.GetImpPtr()}).CheckIn();
  // The entries repeat bigCluster and privateCluster, and mix a checked-in cluster with an
  // unchecked one.
  const TDR entries[] = {privateCluster, bigCluster, nested, TDR(leaves[42], 1), bigCluster, privateCluster};

  TMTypeList list;
  for (const TDR& entry : entries) ASSERT_EQ(list.AppendType(entry, nullptr), kNoError);
  UHandle h = nullptr;
  ReportCapture capture;
  ASSERT_EQ(FlattenListOfTypes(&m_context, &list, nullptr, &h, 0, nullptr, 0), kNoError);
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> block(*h, *h + DSGetHandleSize(h));
  EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());

  HandleOutputBuf out(16);
  std::vector<uint32_t> numbers;
  uint32_t records = 0;
  {
    TDDataWriter writer(&m_context, &out, BigEndianizer());
    for (const TDR& entry : entries) {
      uint32_t number = 0;
      ASSERT_EQ(entry.FlattenTDForSaving(&writer, &number), kNoError);
      numbers.push_back(number);
    }
    records = writer.GetSaveTableSize();
  }
  // The distinct leaves, the private copy of no other leaf, three clusters.
  EXPECT_EQ(records, 300u + 1 + 3);
  // The expected block: the four-byte big-endian record count, the writer's records, a two-byte
  // entry count whose high byte is 0 since there are six entries, then each number in two
  // big-endian bytes.
  std::vector<uint8_t> expected = {static_cast<uint8_t>(records >> 24), static_cast<uint8_t>(records >> 16),
                                   static_cast<uint8_t>(records >> 8), static_cast<uint8_t>(records)};
  const std::vector<uint8_t> written = qxtest::TakeBytes(out);
  expected.insert(expected.end(), written.begin(), written.end());
  expected.push_back(0);
  expected.push_back(static_cast<uint8_t>(numbers.size()));
  for (uint32_t n : numbers) {
    expected.push_back(static_cast<uint8_t>(n >> 8));
    expected.push_back(static_cast<uint8_t>(n));
  }
  EXPECT_EQ(Hex(block), Hex(expected));

  TMTypeList back;
  // The handle overload reads the same block; the handle is disposed only after the read.
  ASSERT_EQ(UnFlattenListOfTypes(&m_context, h, &back, nullptr, 0, nullptr), kNoError);
  DSDisposeHandle(h);
  ASSERT_EQ(back.GetNumTypes(), 6);
  for (int32_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    // Entries are compared by structure, since an unchecked entry comes back as an interned type
    // at another address.
    EXPECT_TRUE(back.GetType(static_cast<uint32_t>(k)).GetImp()->IsSameAs(*entries[k].GetImp()));
  }
  // Checked-in types that are still alive come back as the very same objects.
  EXPECT_EQ(back.GetType(1), bigCluster);
  EXPECT_EQ(back.GetType(2), nested);
}

// --- Corrupt input ------------------------------------------------------------------

TEST_F(TypeListTest, RecordsTooShortToHoldAHeaderAreTheNullType) {
  // Sizes 0 to 3 cannot cover the size field and a two-byte header; the trailing bytes show the
  // reader takes only the size field, yields the null type, sets no error and numbers no record.
  for (const char* record : {"00 00", "00 01", "00 02", "00 03"}) {
    SCOPED_TRACE(record);
    std::vector<uint8_t> bytes = Bytes((std::string(record) + " 00 03 00 00 00 00").c_str());
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TDDataReader reader(&m_context, &in, BigEndianizer(), 0);
    EXPECT_TRUE(reader.ConstructEltTD().IsNull());
    EXPECT_EQ(in.GetPosition(), 2u);
    EXPECT_EQ(reader.GetError(), kNoError);
    EXPECT_EQ(reader.GetLoadTableSize(), 0);
  }
}

TEST_F(TypeListTest, UnknownTypeCodeSetsTheReadersError) {
  // Size 6 and header 00 E7, the code 231 that the report names.
  std::vector<uint8_t> bytes = Bytes("00 06 00 E7 00 00");
  MemInputBuf in(bytes.data(), 6);
  TDDataReader reader(&m_context, &in, BigEndianizer(), 0);
  ReportCapture capture;
  EXPECT_TRUE(reader.ConstructEltTD().IsNull());
  EXPECT_EQ(reader.GetError(), kGenericFailure);
  EXPECT_TRUE(capture.Has(kIdInvalidCode, "ConstructEltTD(): type code 231 is invalid."));
}

TEST_F(TypeListTest, CorruptListsGiveAStatusAndNoType) {
  struct Case {
    const char* what;
    const char* bytes;
    ZvErr status;
  } cases[] = {
      // A record that yields no type answers the reader's error, or 74
      // when the reader has none: never out-of-memory, which it is not.
      {"record too short", "00 00 00 01  00 02  00 01 00 00", kCorruptData},
      {"unknown code", "00 00 00 01  00 06 00 E7 00 00  00 01 00 00", kGenericFailure},
      {"payload cut short", "00 00 00 01  00 08 00 03 00 00", kOutOfRange},
      {"element number beyond the records", "00 00 00 01  00 08 00 50 00 01 00 09  00 01 00 00", kGenericFailure},
      {"more records than bytes", "7F FF FF FF  00 08 00 03 00 00 00 01  00 01 00 00", kOutOfRange},
      {"more entries than bytes", "00 00 00 01  00 08 00 03 00 00 00 01  7F FF", kOutOfRange},
      {"entry list cut short", "00 00 00 01  00 08 00 03 00 00 00 01", kOutOfRange},
      {"two entries in a one-type block", "00 00 00 01  00 08 00 03 00 00 00 01  00 02 00 00 00 00",
       kGenericFailure},
      {"entry naming no record", "00 00 00 01  00 08 00 03 00 00 00 01  00 01 00 05", kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    // back starts as a real type so that IsNull proves every failed read cleared it.
    TDR back = NewLeaf(kTDInt32Code).CheckIn();
    EXPECT_EQ(ReadOne(c.bytes, &back), c.status);
    EXPECT_TRUE(back.IsNull());
  }
}

// --- Embedded types in data ------------------------------------------------------------

TEST_F(TypeListTest, EmbeddedTypesRoundTripThroughTheStreams) {
  const TDR type = NewCluster({NewLeaf(kTDInt32Code, 1), NewLeaf(0x30, 2)}).CheckIn();
  HandleOutputBuf out(16);
  {
    QXDataWriter writer(&out, kCurrent, BigEndianizer(), 0);
    // Both writes answer a positive count; the second write of the same type still produces a
    // block the reader can read.
    EXPECT_GT(writer.WriteTD(type), 0u);
    EXPECT_GT(writer.WriteTD(type), 0u);
    EXPECT_EQ(writer.GetError(), kNoError);
  }
  std::vector<uint8_t> bytes = qxtest::TakeBytes(out);
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
  EXPECT_EQ(reader.ReadTD().GetImp(), type.GetImp());
  EXPECT_EQ(reader.ReadTD().GetImp(), type.GetImp());
  EXPECT_EQ(reader.GetError(), kNoError);
  // Both blocks are consumed whole, with no bytes left over.
  EXPECT_EQ(in.GetRemaining(), 0u);
}

// Through the data reader, a block with two entries is corrupt data, while the same shape read as
// a one-type block answers a generic failure.
TEST_F(TypeListTest, EmbeddedListNamingTwoTypesIsCorrupt) {
  std::vector<uint8_t> bytes = Bytes("00 00 00 01  00 08 00 03 00 00 00 01  00 02 00 00");
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
  ReportCapture capture;
  EXPECT_TRUE(reader.ReadTD().IsNull());
  EXPECT_EQ(reader.GetError(), kCorruptData);
}

TEST_F(TypeListTest, EmbeddedRecordFailureIsTheReadersError) {
  std::vector<uint8_t> bytes = Bytes("00 00 00 01  00 06 00 E7 00 00  00 01 00 00");
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
  ReportCapture capture;
  EXPECT_TRUE(reader.ReadTD().IsNull());
  // The record's own failure becomes the stream reader's error, not a corrupt-data status.
  EXPECT_EQ(reader.GetError(), kGenericFailure);
}

// --- Values, consolidated lists ----------------------------------------------------------

TEST_F(TypeListTest, EntriesCarryTheirValues) {
  const TDR a = NewLeaf(kTDInt32Code, 1).CheckIn();
  const TDR b = NewLeaf(kTDInt16Code, 2).CheckIn();
  TMTypeList list;
  ASSERT_EQ(list.AppendType(a, nullptr), kNoError);
  ASSERT_EQ(list.AppendType(b, nullptr), kNoError);
  ASSERT_EQ(list.AppendType(a, nullptr), kNoError);
  // Each value follows its entry's number in the variable-size count form: 5 fits two bytes as 00
  // 05, and 0x12345 needs four with the top bit set, 80 01 23 45.
  const uint32_t values[3] = {5, 0x12345, 0};
  UHandle h = nullptr;
  ASSERT_EQ(FlattenListOfTypes(&m_context, &list, values, &h, 0, nullptr, 0), kNoError);
  const std::string text = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
  const std::string entries = Hex(Bytes("00 03  00 00 00 05  00 01 80 01 23 45  00 00 00 00"));
  ASSERT_GT(text.size(), entries.size());
  EXPECT_EQ(text.substr(text.size() - entries.size()), entries);
  TMTypeList back;
  uint32_t* read = nullptr;
  // The values come back in a block that the read allocates; it is freed with DSDisposePtr below.
  ASSERT_EQ(UnFlattenListOfTypes(&m_context, h, &back, &read, 0, nullptr), kNoError);
  ASSERT_EQ(back.GetNumTypes(), 3);
  EXPECT_EQ(back.GetType(0), a);
  EXPECT_EQ(back.GetType(1), b);
  EXPECT_EQ(back.GetType(2), a);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read[1], 0x12345u);
  DSDisposePtr(reinterpret_cast<UPtr>(read));
  DSDisposeHandle(h);
  // With no handle to write into, flattening fails generically; with no list to fill, reading
  // refuses the argument.
  EXPECT_EQ(FlattenListOfTypes(&m_context, &list, nullptr, nullptr, 0, nullptr, 0), kGenericFailure);
  EXPECT_EQ(UnFlattenListOfTypes(&m_context, h, nullptr, nullptr, 0, nullptr), kBadArgument);
}

TEST_F(TypeListTest, ConsolidatedBlocksNameEntriesOfTheSharedList) {
  const TDR a = NewLeaf(kTDInt32Code, 1).CheckIn();
  const TDR b = NewLeaf(kTDInt16Code, 2).CheckIn();
  TMTypeList shared;
  // A context over a shared list: a flattened type becomes its two-byte one-based position there,
  // and 00 00 stands for the null type.
  PersistTDData context(&shared, nullptr, kCurrent, 0, 0);
  ASSERT_EQ(context.PersistingWithConsolidatedTypes(), 1);
  EXPECT_EQ(Flattened(TDR(), &context), "00 00");
  EXPECT_EQ(Flattened(a, &context), "00 01");
  EXPECT_EQ(Flattened(b, &context), "00 02");
  // Types standing in the shared list already are not appended again.
  EXPECT_EQ(Flattened(a, &context), "00 01");
  TMTypeList pair;
  pair.AppendType(a, nullptr);
  pair.AppendType(b, nullptr);
  UHandle h = nullptr;
  ASSERT_EQ(FlattenListOfTypes(&context, &pair, nullptr, &h, 0, nullptr, 0), kNoError);
  EXPECT_EQ(HexOf(h), "00 02 00 01");
  // The pair's block added nothing: both types were already in the shared list.
  EXPECT_EQ(shared.GetNumTypes(), 2);

  TDR back;
  // "00 02" names the second entry of the shared list, which is b.
  EXPECT_EQ(ReadOne("00 02", &back, &context), kNoError);
  EXPECT_EQ(back, b);
  EXPECT_EQ(ReadOne("00 00", &back, &context), kNoError);
  EXPECT_TRUE(back.IsNull());
  TMTypeList out;
  std::vector<uint8_t> block = Bytes("00 02 00 01");
  EXPECT_EQ(UnFlattenListOfTypes(&context, block.data(), 4, &out, nullptr, 0, nullptr), kNoError);
  ASSERT_EQ(out.GetNumTypes(), 2);
  EXPECT_EQ(out.GetType(1), b);
  // A block cannot name more entries than the shared list holds.
  block = Bytes("7F FF 00 01");
  // The first word 0x7FFF names more than the two entries the shared list holds.
  EXPECT_EQ(UnFlattenListOfTypes(&context, block.data(), 4, &out, nullptr, 0, nullptr), kOutOfRange);

  std::vector<uint8_t> data = Bytes("00 02");
  MemInputBuf in(data.data(), 2);
  // The stream reader on the same context also reads a type as its position in the shared list.
  QXDataReader reader(&context, &in, BigEndianizer(), 0);
  EXPECT_EQ(reader.ReadTD(), b);
}

// --- The type list ----------------------------------------------------------------------

TEST(TMTypeList, IndicesAreOneBasedAndNullEntriesAreReused) {
  const TDR a = NewLeaf(kTDInt32Code, 1).CheckIn();
  const TDR b = NewLeaf(kTDInt32Code, 2).CheckIn();
  TMTypeList list;
  uint32_t index = 0;
  // AppendType answers one-based indices: the third append gives 3, so ReplaceType accepts 1 to 3
  // and refuses 0 and 4.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(list.AppendType(a, &index), kNoError);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(list.ReplaceType(0, b), kBadArgument);
  EXPECT_EQ(list.ReplaceType(4, b), kBadArgument);
  EXPECT_EQ(list.DeleteType(2), kNoError);
  // DeleteType(2) empties the slot that the zero-based GetType reads at 1.
  EXPECT_TRUE(list.GetType(1).IsNull());
  // InsertType reuses the emptied slot first and answers its one-based index 2; with no empty slot
  // left it appends at 4.
  EXPECT_EQ(list.InsertType(b, &index), kNoError);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(list.GetType(1), b);
  EXPECT_EQ(list.FindNullType(), -1);
  EXPECT_EQ(list.InsertType(b, &index), kNoError);
  EXPECT_EQ(index, 4u);
  // An index past the end answers the null type rather than failing.
  EXPECT_TRUE(list.GetType(99).IsNull());

  TMTypeList copy(list);
  EXPECT_EQ(copy.GetNumTypes(), 4);
  EXPECT_EQ(copy.GetType(3), b);
  copy.DeleteAllTypes();
  EXPECT_EQ(copy.GetNumTypes(), 0);
  // Reserving beyond kMaxEntries fails as out of memory.
  EXPECT_EQ(copy.ReserveList(TMTypeList::kMaxEntries + 1), kOutOfMemory);
}

TEST(TMTypeList, GrowsByAHundredEntries) {
  const TDR a = NewLeaf(kTDInt32Code, 1).CheckIn();
  TMTypeList list;
  for (int i = 0; i < 100; ++i) list.AppendType(a, nullptr);
  // The capacity grows in steps of 100: exactly 100 hold the first hundred entries, and the 101st
  // raises it to 200.
  EXPECT_EQ(list.GetCapacity(), 100u);
  list.AppendType(a, nullptr);
  EXPECT_EQ(list.GetCapacity(), 200u);
}

TEST(TMTypeList, EqualEntriesShareANumber) {
  const TDR a = NewLeaf(kTDInt32Code, 1).CheckIn();
  const TDR b = NewLeaf(kTDInt16Code, 1).CheckIn();
  TMTypeList list;
  // Equal entries a, b, a and two null entries.
  for (const TDR& t : {a, b, a, TDR(), TDR()}) list.AppendType(t, nullptr);
  uint32_t* share = nullptr;
  uint32_t count = 10;
  // Numbering starts at the count passed in, 10: a gets 10 and keeps it where it repeats, b gets
  // 11, and each null entry gets a number of its own, 12 and 13; the count is advanced past them
  // to 14.
  ASSERT_EQ(list.BuildShareList(&share, &count), kNoError);
  EXPECT_EQ(std::vector<uint32_t>(share, share + 5), (std::vector<uint32_t>{10, 11, 10, 12, 13}));
  EXPECT_EQ(count, 14u);
  DSDisposePtr(reinterpret_cast<UPtr>(share));
  EXPECT_EQ(list.BuildShareList(nullptr, &count), kBadArgument);
}

// --- Resources and the sanity hook ------------------------------------------------------

TEST_F(TypeListTest, OneTypeSavedAsAResourceReadsBack) {
  // The resource service must be acquired before a file can be made; it is released at the end of
  // the test.
  ASSERT_EQ(ResourceManagerService()->Acquire(), kNoError);
  int32_t file = 0;
  ASSERT_EQ(RNewFile(&file), kNoError);
  const TDR type = NewCluster({NewLeaf(kTDInt32Code, 1), NewLeaf(0x30, 2)}).CheckIn();
  const _ResourceType kTDsc = 0x54447363;
  // The type is saved under id 128 with a four-byte resource type and then loaded back from the
  // same id and resource type.
  EXPECT_EQ(SaveListOfOneType(&m_context, file, 128, kTDsc, type), kNoError);
  TDR back;
  EXPECT_EQ(LoadListOfOneType(&m_context, file, 128, kTDsc, &back), kNoError);
  EXPECT_EQ(back, type);
  // The same id again: the resource file refuses, the block is not leaked.
  EXPECT_NE(SaveListOfOneType(&m_context, file, 128, kTDsc, type), kNoError);
  // Loading an id that was never saved fails.
  EXPECT_NE(LoadListOfOneType(&m_context, file, 129, kTDsc, &back), kNoError);
  RCloseFile(file);
  ResourceManagerService()->Release();
}

// Answers 1 for every type, which the saving and loading code report as an insane type.
int32_t AlwaysInsane(const TD&) { return 1; }

TEST_F(TypeListTest, TheSanityHookIsAskedOnSavingAndLoading) {
  const TDR type = NewLeaf(kTDInt32Code, 1).CheckIn();
  // The hook is cleared right after the round trip so later tests never run with it; it only adds
  // reports, since the round trip still gives the type back.
  SetTDSanityCheckProc(AlwaysInsane);
  ReportCapture capture;
  EXPECT_EQ(RoundTrip(type), type);
  SetTDSanityCheckProc(nullptr);
  // One report comes from the save and one from the load, each under its own id and text.
  EXPECT_TRUE(capture.Has(0x5a3c7104, "Saving an insane type descriptor."));
  EXPECT_TRUE(capture.Has(0x1f64c202, "UnFlattenListOfTypes : Loading an insane type descriptor."));
}

}  // namespace
