// The polymorphic-VI and variant kinds: records (exact bytes, round trips,
// the reader's context), interning, comparison and ordering, the refused data
// operations of the polymorphic VI, the variant's data through the variant
// library, and the shared 1-D arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "typhold/PersistTDData.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDArray.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDUtility.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TDVariant.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/MemoryManager.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReportCapture;

// Type constructors take names as unsigned bytes, so C string literals are reinterpreted here
// rather than copied.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
// Makes a context pointer from a plain number; the tests only pass these values on and compare
// them, so distinct numbers serve as distinct contexts.
QXContext* Context(uintptr_t n) { return reinterpret_cast<QXContext*>(n); }

// Report id that Flattened checks never appears while a record is written.
constexpr uint32_t kIdRecordWrongSize = 0x1f64c200;

// Each test runs between one Acquire and one Release of the type manager service, and SetUp fails
// the test at once if Acquire does not return kNoError; m_app is held for the fixture's whole
// lifetime.
class VariantKinds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  // Returns the hex text of one flattened type, or an empty string when flattening produced no
  // handle. The capture is scoped so that only reports made by FlattenOneType count against
  // kIdRecordWrongSize.
  std::string Flattened(const TDR& type, uint32_t version) {
    PersistTDData context{version, nullptr};
    UHandle h = nullptr;
    {
      // The size the record announces is the size it writes.
      ReportCapture capture;
      EXPECT_EQ(FlattenOneType(&context, type, &h, nullptr), kNoError);
      EXPECT_TRUE(capture.WithId(kIdRecordWrongSize).empty());
    }
    // Guards against a failed flatten, which would otherwise dereference a null handle.
    if (!h) return std::string();
    std::string text = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
    DSDisposeHandle(h);
    return text;
  }
  // Writes and reads back with the same version, so any difference in the result comes from the
  // record or from readContext, which only the reading side is given.
  TDR RoundTrip(const TDR& type, uint32_t version, QXContext* readContext = nullptr) {
    PersistTDData out{version, nullptr};
    UHandle h = nullptr;
    EXPECT_EQ(FlattenOneType(&out, type, &h, nullptr), kNoError);
    PersistTDData in{version, readContext};
    TDR back;
    EXPECT_EQ(UnFlattenOneType(&in, h, &back, nullptr), kNoError);
    // The handle is disposed only after UnFlattenOneType has finished reading from it.
    DSDisposeHandle(h);
    return back;
  }

  qxtest::ScopedTestApp m_app;
};

// --- Records ------------------------------------------------------------------

TEST_F(VariantKinds, PolyVIRecordsCarryTheTimeStamp) {
  // Each case pairs a constructor's arguments with the exact record bytes they must produce.
  struct Case {
    const char* name;
    uint32_t timeStamp;
    const char* record;
  } cases[] = {
      {nullptr, 0, "00 08 00 F2 00 00 00 00"},
      {nullptr, 5, "00 08 00 F2 00 00 00 05"},
      {nullptr, 0xDEADBEEF, "00 08 00 F2 DE AD BE EF"},
      // A name sets the header's name bit and follows the payload, padded
      // to an even size.
      {"ab", 0x80000000, "00 0C 40 F2 80 00 00 00 02 61 62 00"},
  };
  // The same leading and trailing words frame every record, so the cases differ only in the record
  // itself; 0xDEADBEEF and 0x80000000 check that the full 32 bits are written in order, high byte
  // first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // A null name builds an unnamed type, which is why the first three records have no trailing
    // name bytes.
    const TDRPolyVI type(c.name ? U(c.name) : nullptr, c.timeStamp);
    ASSERT_FALSE(type.IsNull());
    EXPECT_EQ(Flattened(type, qxtest::kCurrentVersion),
              Hex(Bytes(std::string("00 00 00 01 ") + c.record + " 00 01 00 00")));
    const TDR back = RoundTrip(type, qxtest::kCurrentVersion);
    EXPECT_EQ(back, type);
    // The read-back TDR is viewed as a poly VI so its time stamp can be read and checked against
    // the one written.
    EXPECT_EQ(TDRPolyVI(back.GetImpPtr(), 1).GetTimeStamp(), c.timeStamp);
  }
}

// The context is left out of the record, so the reader's context becomes the type's context.
TEST_F(VariantKinds, VariantRecordsHaveNoPayloadAndTakeTheReadersContext) {
  const TDRQXVariant type(nullptr, Context(0x1000));
  // The context is not written.
  EXPECT_EQ(Flattened(type, qxtest::kCurrentVersion), Hex(Bytes("00 00 00 01 00 04 00 53 00 01 00 00")));
  const TDR read = RoundTrip(type, qxtest::kCurrentVersion, Context(0x2000));
  ASSERT_TRUE(read.IsQxVariant());
  EXPECT_EQ(read.GetContext(), Context(0x2000));
  // Reading back with the writer's own context restores an equal type, which shows that context
  // takes part in equality.
  EXPECT_EQ(RoundTrip(type, qxtest::kCurrentVersion, Context(0x1000)), type);
  EXPECT_EQ(RoundTrip(GetQxVariantTD(), qxtest::kCurrentVersion), GetQxVariantTD());
}

// The bytes stop before the record they announce is complete; unflattening must fail and leave out
// null rather than build a partial type.
TEST_F(VariantKinds, ACutPolyVIRecordMakesNoType) {
  PersistTDData context{qxtest::kCurrentVersion, nullptr};
  const std::vector<uint8_t> bytes = Bytes("00 00 00 01 00 06 00 F2 00 05");
  UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
  std::memcpy(*h, bytes.data(), bytes.size());
  TDR out;
  // Collects whatever reports the failed read makes.
  ReportCapture capture;
  EXPECT_NE(UnFlattenOneType(&context, h, &out, nullptr), kNoError);
  EXPECT_TRUE(out.IsNull());
  DSDisposeHandle(h);
}

// --- Polymorphic-VI types --------------------------------------------------------

TEST_F(VariantKinds, PolyVITimeStampsTellTypesApart) {
  // Two poly VIs made from the same time stamp are equal; different stamps make different types.
  const TDRPolyVI five(5), six(6), alsoFive(5);
  EXPECT_NE(five, six);
  EXPECT_EQ(five, alsoFive);
  // CmpTD gives 1 for a time stamp mismatch, 0 for a match, and 0x100 when the other type is not a
  // poly VI at all.
  EXPECT_EQ(five.CmpTD(six, 0), 1);
  EXPECT_EQ(five.CmpTD(alsoFive, 0), 0);
  EXPECT_EQ(five.CmpTD(GetiL(), 0), 0x100);
  // Signed order: 0x80000000 is the lowest.
  EXPECT_LT(TDRPolyVI(0x80000000u).CompareForSorting(TDRPolyVI(1)), 0);
  EXPECT_GT(six.CompareForSorting(five), 0);
}

// A time stamp set on a checked-out copy must reach the checked-in type, its equality and its
// hash, so the result matches a type built directly with stamp 9.
TEST_F(VariantKinds, PolyVITimeStampSurvivesCopiesAndEdits) {
  const TDRPolyVI type(U("poly"), 7);
  const TDWPolyVI out = type.CheckOut();
  EXPECT_EQ(out.GetTimeStamp(), 7u);
  EXPECT_EQ(out.Clone().GetTimeStamp(), 7u);
  out.SetTimeStamp(9);
  const TDRPolyVI in = out.CheckIn();
  EXPECT_EQ(in.GetTimeStamp(), 9u);
  EXPECT_EQ(in, TDRPolyVI(U("poly"), 9));
  EXPECT_EQ(in.GetHashValue(), TDRPolyVI(U("poly"), 9).GetHashValue());

  // Viewing an Int32 implementation as a poly VI yields a null handle; its getters then answer 0
  // and CheckOut answers null, with no crash.
  const TDRPolyVI null(GetiL().GetImpPtr(), 1);
  EXPECT_TRUE(null.IsNull());
  EXPECT_EQ(null.GetTimeStamp(), 0u);
  EXPECT_TRUE(null.CheckOut().IsNull());
  TDWPolyVI(TDImpPtr(), 1).SetTimeStamp(3);  // nothing happens
  // A writable handle refuses a checked-in implementation.
  EXPECT_TRUE(TDWPolyVI(type.GetImpPtr(), 1).IsNull());
}

// Every data operation on a poly VI returns a fixed result and makes exactly one error report with
// its own id and text.
TEST_F(VariantKinds, PolyVIRefusesEveryDataOperation) {
  const TDRPolyVI type(1);
  TDImp* imp = type.GetImp();
  uint8_t datum[8] = {};
  const HandleAllocationInterface& alloc = NormalHandleAllocationInterface();
  struct Case {
    const char* what;
    uint32_t id;
    const char* text;
    int32_t result;
    int32_t expected;
  };
  // The capture must exist before the cases array, because each call in the array runs while the
  // array is being initialised, and its report must already be caught.
  ReportCapture capture;
  const Case cases[] = {
      {"GetAlignment", 0x69e292bb, "What's the caller doing?", imp->GetAlignment(nullptr), 0},
      {"InflateDefData", 0x20f93b1f, "InflateDefData makes no sense on a polyVI TD.",
       imp->InflateDefData(datum, 0, 1, 0), 1},
      {"DeflateData", 0x151d1a1b, "DeflateData makes no sense on a polyVI TD.",
       imp->DeflateData(datum, datum + 8, 0, alloc), 0},
      {"ShrinkData", 0x17beeea8, "ShrinkData makes no sense on a polyVI TD.", imp->ShrinkData(datum, datum + 8, 0, alloc),
       0},
      {"FlatDataSize", 0x604cb4ac, "FlatDataSize makes no sense on a polyVI TD.",
       static_cast<int32_t>(imp->FlatDataSize(nullptr, datum)), 0},
      {"CopyData", 0x7d4a0107, "CopyData bad type=242", imp->CopyData(datum, datum + 4, 0, nullptr), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The return value is checked first, then the one report carrying the case's id, its level,
    // and its text.
    EXPECT_EQ(c.result, c.expected);
    const auto reports = capture.WithId(c.id);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, kDbgError);
    EXPECT_NE(reports[0].text.find(c.text), std::string::npos) << reports[0].text;
  }
  // DataSizeCore answers 0, and no report for it is checked.
  EXPECT_EQ(imp->DataSizeCore(nullptr), 0);
}

// Reading a poly VI datum returns 0, sets error 1 both in the out parameter and on the reader, and
// consumes none of the four bytes.
TEST_F(VariantKinds, PolyVIReadingStopsTheStreamAndWritingDoesNothing) {
  const TDRPolyVI type(1);
  ReportCapture capture;
  qxtest::TestReader reader(Bytes("00 00 00 00"));
  int32_t error = 0;
  EXPECT_EQ(type.ReadData(reader.Get(), nullptr, 1, &error), 0);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(reader.Get()->GetError(), 1);
  EXPECT_EQ(reader.Position(), 0u);
  EXPECT_TRUE(capture.Has(0xd9132dbd, "ReadData does not handle polyVIs!"));

  capture.Clear();
  qxtest::TestWriter writer;
  error = 0;
  // Writing three datums writes nothing, reports nothing under typhold/ and leaves error at 0.
  EXPECT_EQ(type.WriteData(writer.Get(), nullptr, 3, &error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(writer.Bytes().empty());
  EXPECT_TRUE(capture.Under("typhold/").empty());
}

// --- Variant types ---------------------------------------------------------------

TEST_F(VariantKinds, VariantComparisonTable) {
  // Each case compares two types with an option word, with the global coercion switch set as
  // given; the expected values are the exact CmpTD results.
  const TDR variant = GetQxVariantTD();
  const TDR other = TDRQXVariant(U("named"), Context(0x40));
  const TDR i32 = GetiL();
  struct Case {
    const char* what;
    const TDR& a;
    const TDR& b;
    int32_t options;
    bool coerce;
    int32_t expected;
  } cases[] = {
      {"variant against variant", variant, other, 0, false, 0},
      {"variant against variant, coercing", variant, other, 0x4000, false, 0},
      {"variant against Int32", variant, i32, 0, false, 0x100},
      {"variant against Int32, directional", variant, i32, 0x2000, false, 0x10},
      {"Int32 against variant, coercing", i32, variant, 0x4000, false, 0x100},
      {"Int32 against variant, coercing, directional", i32, variant, 0x6000, false, 0x80010},
      {"Int32 against variant, coercion switch", i32, variant, 0x2000, true, 0x80010},
      {"Int32 against variant, plain", i32, variant, 0, false, i32.CmpTD(GetVoidTD(), 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // TDCoerceFromQxVariant sets process-wide state, so it is reset after every case to keep it
    // from leaking into later cases and tests.
    TDCoerceFromQxVariant(c.coerce);
    EXPECT_EQ(c.a.CmpTD(c.b, c.options), c.expected);
    TDCoerceFromQxVariant(false);
  }
  // A name on one side still counts when the variant ends the comparison.
  EXPECT_EQ(TDRInt32(U("n")).CmpTD(variant, 0x4001), 0x8100);
}

// The context is part of a variant type's identity: it survives CheckOut, Clone and CheckIn, and
// it orders types for sorting, so 0xA0 sorts before 0xB0.
TEST_F(VariantKinds, ContextsAreKeptAndTellVariantTypesApart) {
  const TDRQXVariant a(nullptr, Context(0xA0));
  const TDRQXVariant b(nullptr, Context(0xB0));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, TDRQXVariant(nullptr, Context(0xA0)));
  // The shared default variant type has no context.
  EXPECT_EQ(GetQxVariantTD().GetContext(), nullptr);
  EXPECT_EQ(a.CheckOut().GetContext(), Context(0xA0));
  EXPECT_EQ(a.CheckOut().Clone().CheckIn(), a);
  EXPECT_LT(a.CompareForSorting(b), 0);
  EXPECT_GT(b.CompareForSorting(a), 0);

  // A fresh writable variant given context 0xB0 checks in as the same interned type as b.
  TDWQXVariant w;
  w.SetContextRecursive(Context(0xB0));
  EXPECT_EQ(w.CheckIn(), b);
  EXPECT_EQ(TDR(b).GetContextRecursive(), Context(0xB0));
  // Both the default type for code 0x53 and the interpreted string "V" resolve to the shared
  // default variant type.
  EXPECT_EQ(MakeDefaultTDRForTypeCode(0x53), GetQxVariantTD());
  EXPECT_EQ(InterpretedStringToType("V"), GetQxVariantTD());
}

// PrintDebugStr writes the kind's own lines first, as info reports, and then the base class's
// lines.
TEST_F(VariantKinds, DebugTextsAndVisitorsNameTheKind) {
  struct Case {
    const char* what;
    TDR type;
    std::vector<std::string> lines;
  } cases[] = {
      {"poly VI", TDRPolyVI(0x1234), {"P\ttype = poly VI", "P\ttime stamp = 0x00001234"}},
      {"variant", TDRQXVariant(nullptr, Context(0x20)), {"P\ttype = QX variant", "P\t\tcontext = 0x00000020"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    c.type.GetImp()->PrintDebugStr(U("P"));
    const auto reports = capture.Under("typhold/");
    // At least one report must follow the kind's lines, because the last report is checked as the
    // base's attributes line.
    ASSERT_GE(reports.size(), c.lines.size() + 1);
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(reports[i].level, kDbgInfo);
      EXPECT_EQ(reports[i].text, c.lines[i]);
    }
    // The base's lines follow with the extended prefix.
    EXPECT_EQ(reports.back().text.rfind("P\tattributes = ", 0), 0u) << reports.back().text;
  }

  // Records only type codes, so each Accept must reach the generic VisitTDR or VisitTDW for these
  // two kinds, and each Accept returns 1.
  struct Visitor : ITDVisitor {
    void VisitTDW(TDW& type) override { writable.push_back(type.GetTypeCode()); }
    void VisitTDR(TDR& type) override { readOnly.push_back(type.GetTypeCode()); }
    std::vector<int16_t> writable, readOnly;
  } visitor;
  EXPECT_EQ(TDRPolyVI(1).Accept(&visitor), 1);
  EXPECT_EQ(TDWPolyVI(1).Accept(&visitor), 1);
  EXPECT_EQ(GetQxVariantTD().Accept(&visitor), 1);
  EXPECT_EQ(TDWQXVariant().Accept(&visitor), 1);
  EXPECT_EQ(visitor.readOnly, (std::vector<int16_t>{kTDPolyVICode, kTDQXVariantCode}));
  EXPECT_EQ(visitor.writable, (std::vector<int16_t>{kTDPolyVICode, kTDQXVariantCode}));
}

// --- Variant data ------------------------------------------------------------------

struct TargetOf : ITargetPlatformAlignment {
  explicit TargetOf(int32_t pointer) : pointer(pointer) {}
  int32_t GetDataAlignment() const override { return 8; }
  int32_t GetAggregateAlignmentMode() const override { return 0; }
  int32_t GetPointerSize() const override { return pointer; }
  uint32_t GetPlatformCode() const override { return 0; }
  int32_t GetNumericSize(int16_t) const override { return 0; }
  int32_t pointer;
};

// A variant datum is a single pointer: its size is the host's pointer size without a target and
// the target's pointer size with one, and AlignDatumCore rounds offset 3 up to 8.
TEST_F(VariantKinds, AVariantDatumIsOnePointer) {
  const TDR type = GetQxVariantTD();
  EXPECT_EQ(type.DataSizeCore(nullptr), static_cast<int32_t>(sizeof(void*)));
  TargetOf four(4), eight(8);
  EXPECT_EQ(type.DataSizeCore(&four), 4);
  EXPECT_EQ(type.DataSizeCore(&eight), 8);
  EXPECT_EQ(type.AlignDatumCore(3, &eight), 8);
  EXPECT_EQ(type.DataShape(), 1);
  EXPECT_EQ(type.IsFlatDataFixedSize(), 0);
  // A non-null starting value shows that InflateDefData really writes nullptr, rather than leaving
  // the pointer as it was.
  QxVariant* datum = reinterpret_cast<QxVariant*>(0x1);
  EXPECT_EQ(type.InflateDefData(&datum, 0, 1, 0), kNoError);
  EXPECT_EQ(datum, nullptr);
}

// With a writer at this older stream version, each null datum is written as 16 zero bytes, so
// three datums give 3 × 16 = 48, and FlatDataSize answers 16 per datum.
TEST_F(VariantKinds, OldStreamsCarrySixteenZeroBytesADatum) {
  const TDR type = GetQxVariantTD();
  QxVariant* data[3] = {};
  qxtest::TestWriter writer(0x06002054);
  int32_t error = 0;
  EXPECT_EQ(type.WriteData(writer.Get(), data, 3, &error), 48);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(writer.Bytes(), std::vector<uint8_t>(48, 0));
  EXPECT_EQ(type.FlatDataSize(writer.Get(), data), 16u);
}

// Counts calls to the host reader installed below; it lives at namespace scope because the lambda
// has no captures and so can convert to a plain function pointer.
int32_t g_oldReaderCalls = 0;

TEST_F(VariantKinds, OldStreamsAreReadByTheHostsReader) {
  const TDR type = GetQxVariantTD();
  QxVariant* datum = nullptr;
  {
    // Without a host reader the datum cannot be read.
    ReportCapture capture;
    // Without an installed host reader, a read at the old version fails with kNotSupported.
    qxtest::TestReader reader(std::vector<uint8_t>(16, 0), 0x06002054);
    int32_t error = 0;
    type.ReadData(reader.Get(), &datum, 1, &error);
    EXPECT_EQ(error, kNotSupported);
  }
  SetOleVariantUnFlattenDataProc([](QXDataReader* r, void* dst) -> int32_t {
    ++g_oldReaderCalls;
    EXPECT_EQ(dst, nullptr);
    r->Skip(16);
    return 0;
  });
  qxtest::TestReader reader(std::vector<uint8_t>(32, 0), 0x06002054);
  QxVariant* data[2] = {};
  int32_t error = 0;
  EXPECT_EQ(type.ReadData(reader.Get(), data, 2, &error), 32);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(g_oldReaderCalls, 2);
  EXPECT_EQ(data[0], nullptr);
  EXPECT_EQ(data[1], nullptr);
  // The host reader is removed again so later tests start without one.
  SetOleVariantUnFlattenDataProc(nullptr);
}

// Null datums are written as empty variants and read back as null pointers, not as allocated empty
// variants.
TEST_F(VariantKinds, EmptyVariantsRoundTripAsNullPointers) {
  const TDR type = GetQxVariantTD();
  QxVariant* data[2] = {};
  qxtest::TestWriter writer;
  int32_t error = 0;
  const int32_t written = type.WriteData(writer.Get(), data, 2, &error);
  EXPECT_EQ(error, 0);
  const std::vector<uint8_t> bytes = writer.Bytes();
  ASSERT_EQ(static_cast<size_t>(written), bytes.size());
  // Each: the version word, the void type's one-record list, no attributes.
  EXPECT_EQ(Hex(bytes), Hex(Bytes("21 00 80 00 00 00 00 01 00 04 00 00 00 01 00 00 00 00 00 00 "
                                  "21 00 80 00 00 00 00 01 00 04 00 00 00 01 00 00 00 00 00 00")));
  // Both datums are empty, so each takes half of the 40 written bytes, 20; with no data pointer
  // FlatDataSize answers 8.
  EXPECT_EQ(type.FlatDataSize(writer.Get(), data), bytes.size() / 2);
  EXPECT_EQ(type.FlatDataSize(writer.Get(), nullptr), 8u);

  qxtest::TestReader reader(bytes);
  QxVariant* back[2] = {};
  error = 0;
  EXPECT_EQ(type.ReadData(reader.Get(), back, 2, &error), written);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(back[0], nullptr);
  EXPECT_EQ(back[1], nullptr);
}

// Asserts that no host reader for old types is installed, because the test depends on its absence.
TEST_F(VariantKinds, ASizeHeaderWithoutTheHostsOldTypeReaderFailsTheRead) {
  // The header of a variant datum that is no version word selects an old
  // release; its type needs the host's reader, and without one the read
  // fails with 53 and a report instead of ending the process.
  ASSERT_EQ(QXDataReader::GetReadOldTDProc(), nullptr);
  ReportCapture capture;
  qxtest::TestReader reader(Bytes("00 00 00 10  00 00 00 01 00 04 00 00 00 01 00 00  00 00 00 00"));
  QxVariant* back = nullptr;
  int32_t error = 0;
  GetQxVariantTD().ReadData(reader.Get(), &back, 1, &error);
  EXPECT_EQ(error, kNotSupported);
  EXPECT_EQ(back, nullptr);
  const std::vector<qxtest::Report> reports = capture.WithId(0x2b7e41d0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, kDbgError);
}

// data[0] stays null while data[1] receives 5 converted from Int32, so the stream mixes an empty
// datum with a real one.
TEST_F(VariantKinds, RealVariantsAreWrittenReadCopiedAndConverted) {
  const TDR type = GetQxVariantTD();
  QxVariant* data[2] = {nullptr, nullptr};
  int32_t n = 5;
  ASSERT_EQ(GetiL().CopyDataConvert(type, &n, &data[1], 0), kNoError);
  ASSERT_NE(data[1], nullptr);
  qxtest::TestWriter writer;
  int32_t error = 0;
  const int32_t written = type.WriteData(writer.Get(), data, 2, &error);
  EXPECT_EQ(error, kNoError);
  // data[0] is empty and takes 20 bytes, as in the empty round trip, so the real datum's flat size
  // is the total written minus 20.
  EXPECT_EQ(type.FlatDataSize(writer.Get(), &data[1]), static_cast<uint32_t>(written) - 20u);

  qxtest::TestReader reader(writer.Bytes());
  QxVariant* back[2] = {};
  EXPECT_EQ(type.ReadData(reader.Get(), back, 2, &error), written);
  EXPECT_EQ(error, kNoError);
  EXPECT_EQ(back[0], nullptr);
  EXPECT_EQ(QxVariantIsSameAs(back[1], data[1]), 1);
  QxVariant* copy = nullptr;
  EXPECT_EQ(type.CopyData(&data[1], &copy), kNoError);
  EXPECT_EQ(CompareDataTDR(type, &data[1], &copy, 0, 1), 0);
  int32_t out = 0;
  EXPECT_EQ(type.CopyDataConvert(GetiL(), &copy, &out, 0), kNoError);
  EXPECT_EQ(out, 5);
  // Frees the three variants this test allocated; back[0] and data[0] stay null and need nothing.
  for (QxVariant** v : {&data[1], &back[1], &copy}) type.DeflateData(v, 1);
}

// The variant datums are handled by the variant library: the type writes exactly what
// QxVariantFlatten writes, and copies pick up a context.
TEST_F(VariantKinds, DataAreTheVariantLibrarysWithTheTypesContext) {
  const TDR type = TDRQXVariant(nullptr, Context(0xC0));
  int32_t n = 0x11;
  QxVariant* eleven = nullptr;
  // eleven holds 0x11 with Int32 as its type.
  ASSERT_EQ(QxVariantSetContents(&eleven, &n, &GetiL()), kNoError);
  {
    // Written and read back through the library: the variant, then the empty
    // one.
    QxVariant* data[2] = {eleven, nullptr};
    qxtest::TestWriter writer;
    int32_t error = 0;
    const int32_t written = type.WriteData(writer.Get(), data, 2, &error);
    EXPECT_EQ(error, kNoError);
    qxtest::TestWriter alone;
    QxVariantFlatten(eleven, alone.Get());
    const std::vector<uint8_t> bytes = writer.Bytes();
    ASSERT_EQ(static_cast<size_t>(written), bytes.size());
    // The stream must start with exactly the bytes QxVariantFlatten produces for eleven on its
    // own.
    EXPECT_EQ(Hex(std::vector<uint8_t>(bytes.begin(), bytes.begin() + alone.Bytes().size())), Hex(alone.Bytes()));
    EXPECT_EQ(type.FlatDataSize(writer.Get(), &data[0]), alone.Bytes().size());
    qxtest::TestReader reader(bytes);
    QxVariant* back[2] = {nullptr, nullptr};
    // back[1] is pre-filled, so the empty datum read into it must empty the existing variant
    // instead of merely leaving it null.
    ASSERT_EQ(QxVariantSetContents(&back[1], &n, &GetiL()), kNoError);
    EXPECT_EQ(type.ReadData(reader.Get(), back, 2, &error), written);
    EXPECT_EQ(error, kNoError);
    EXPECT_EQ(QxVariantIsSameAs(back[0], eleven), 1);
    EXPECT_TRUE(QxVariantIsEmpty(back[1]));
    // ResetToDefaultData frees each variant and leaves a null pointer.
    for (QxVariant*& v : back) type.ResetToDefaultData(&v);
    EXPECT_EQ(back[0], nullptr);
    EXPECT_EQ(back[1], nullptr);
  }
  {
    // A plain copy takes the caller's context; a converting copy into a
    // variant type takes that type's. A variant that holds a variant shows
    // it in its type.
    QxVariant* src = nullptr;
    ASSERT_EQ(QxVariantSetVariant(&src, eleven), kNoError);
    QxVariant* dst = nullptr;
    // A plain CopyData takes the context given by the caller, 0xD0, rather than the type's own
    // context, 0xC0.
    EXPECT_EQ(type.CopyData(&src, &dst, Context(0xD0)), kNoError);
    EXPECT_EQ(QxVariantGetType(dst).GetContext(), Context(0xD0));
    EXPECT_EQ(GetQxVariantTD().CopyDataConvert(type, &src, &dst, 0), kNoError);
    EXPECT_EQ(QxVariantGetType(dst).GetContext(), Context(0xC0));
    // Into and out of another type.
    int32_t fortyTwo = 42;
    EXPECT_EQ(GetiL().CopyDataConvert(type, &fortyTwo, &dst, 0x61), kNoError);
    int32_t out = 0;
    EXPECT_EQ(type.CopyDataConvert(GetiL(), &dst, &out, 0), kNoError);
    EXPECT_EQ(out, 42);

    // Shrinking answers the variant's data size, deflating the library's
    // count; both empty the datum.
    const HandleAllocationInterface& alloc = NormalHandleAllocationInterface();
    // The size is taken before shrinking because shrinking with 0 empties dst; shrinking with 1
    // returns 0 and keeps the datum.
    const int32_t size = QxVariantDataSize(dst);
    EXPECT_EQ(type.ShrinkData(&dst, &dst + 1, 1, alloc), 0);
    EXPECT_NE(dst, nullptr);
    EXPECT_EQ(type.ShrinkData(&dst, &dst + 1, 0, alloc), size);
    EXPECT_EQ(dst, nullptr);
    // A copy of src is deflated to learn the count DeflateData should return, without touching src
    // itself.
    QxVariant* twin = nullptr;
    ASSERT_EQ(QxVariantCopy(src, &twin), kNoError);
    const int32_t deflated = QxVariantDeflate(twin);
    QxVariantDestroy(twin);
    EXPECT_EQ(type.DeflateData(&src, &src + 1, 0), deflated);
    EXPECT_EQ(src, nullptr);
    // Deflating a datum that is already null returns 0.
    EXPECT_EQ(type.DeflateData(&src, &src + 1, 0), 0);
  }
  // eleven was only copied into the other variants, never taken over by them, so it is destroyed
  // here at the end.
  QxVariantDestroy(eleven);
}

// --- Shared 1-D arrays -----------------------------------------------------------------

TEST_F(VariantKinds, SharedOneDimensionalArraysHoldTheSharedNumerics) {
  // Each shared 1-D array getter is paired with its element's getter and the element's type code.
  struct Case {
    const char* what;
    const TDR& (*getter)();
    const TDR& (*element)();
    int16_t code;
  } cases[] = {
      {"Ibyt", GetIbyt1DTD, GetiB, 0x01},   {"Int", GetInt1DTD, GetiW, 0x02},
      {"Long", GetLong1DTD, GetiL, 0x03},   {"Quad", GetQuad1DTD, GetiQ, 0x04},
      {"Ubyt", GetUbyt1DTD, GetuB, 0x05},   {"UWord", GetUWord1DTD, GetuW, 0x06},
      {"ULong", GetULong1DTD, GetuL, 0x07}, {"UQuad", GetUQuad1DTD, GetuQ, 0x08},
      {"Single", GetSingle1DTD, GetfS, 0x09}, {"Dbl", GetDbl1DTD, GetfD, 0x0A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TDR& first = c.getter();
    // The getter returns the same object on every call.
    EXPECT_EQ(&c.getter(), &first);
    ASSERT_TRUE(first.IsArray());
    EXPECT_TRUE(first.IsReadOnlyTD());
    EXPECT_EQ(first.HasName(), 0);
    const TDRArray array(first.GetImpPtr(), 1);
    // A dimension size of -1 is what each shared array reports for dimension 0.
    EXPECT_EQ(array.GetDimSize(0), -1);
    EXPECT_EQ(array.GetEltTD(), c.element());
    EXPECT_EQ(array.GetEltTD().GetTypeCode(), c.code);
    // The shared array equals a freshly built unnamed 1-D array of the same element, so interning
    // ties them to one type.
    EXPECT_EQ(first, TDRArray(1, c.element(), nullptr));
  }
}

}  // namespace
