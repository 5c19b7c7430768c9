// The flattened variant: exact bytes at current and old versions, the header
// rules, corrupt and hostile input, the size-only passes, and a variant with
// a cluster value and attributes walked through the kinds and streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VariantTestSupport.h"
#include "typhold/TDArray.h"
#include "typhold/TDBlock.h"
#include "typhold/TDOther.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TDVariant.h"
#include "zorvik/DataBuffers.h"

namespace {

using qxtest::Bytes;
using qxtest::ClusterValue;
using qxtest::FlattenedVariant;
using qxtest::Hex;
using qxtest::NewLStr;
using qxtest::ReportCapture;
using qxtest::TestReader;
using qxtest::TextOf;
using qxtest::TypeListHex;

using QxVariantFlattened = qxtest::VariantTest;

constexpr uint32_t kAppVersion = 0x21018001;
// The void type as a single-type list: one record of 4 bytes, then record 0.
constexpr const char* kVoidTypeList = "00 00 00 01 00 04 00 00 00 01 00 00";

QxVariant* Int32Variant(int32_t n) {
  QxVariant* v = QxVariant::Create();
  v->SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr);
  return v;
}

std::string HexOf(const std::vector<uint8_t>& bytes) { return Hex(bytes); }

// Reads one variant at a version into *v; the reader's position after it.
ZvErr ReadVariant(const std::vector<uint8_t>& bytes, QxVariant** v, uint32_t version = kAppVersion,
                  uint32_t* consumed = nullptr) {
  TestReader reader(bytes, version);
  const ZvErr status = QxVariantUnFlatten(reader.Get(), v, 0);
  if (consumed) *consumed = reader.Position();
  return status;
}

TEST_F(QxVariantFlattened, TheEmptyVariantIsHeaderVoidTypeAndNoAttributes) {
  const std::string expected = std::string("21 01 80 01 ") + kVoidTypeList + " 00 00 00 00";
  QxVariant empty;
  EXPECT_EQ(HexOf(FlattenedVariant(&empty, kAppVersion)), Hex(Bytes(expected)));
  EXPECT_EQ(HexOf(FlattenedVariant(nullptr, kAppVersion)), Hex(Bytes(expected)));
  EXPECT_EQ(QxVariantFlatSizeForVersion(nullptr, kAppVersion), Bytes(expected).size());

  QxVariant* back = nullptr;
  EXPECT_EQ(ReadVariant(Bytes(expected), &back), kNoError);
  EXPECT_EQ(back, nullptr);
  QxVariant existing;
  QxVariant* into = &existing;
  EXPECT_EQ(ReadVariant(Bytes(expected), &into), kNoError);
  EXPECT_EQ(existing.IsEmpty(), 1);
}

uint32_t OldTypeWriter(QXDataWriter* writer, const TDR& type) {
  EXPECT_TRUE(type.IsVoid());
  return writer->WriteU16(0xABCD);
}
uint32_t g_oldReaderVersion = 0;
ZvErr OldTypeReader(TDImpPtr* out, QXDataReader* reader) {
  g_oldReaderVersion = reader->GetVersion();
  if (reader->ReadU16() != 0xABCD) return kCorruptData;
  *out = GetVoidTD().GetImpPtr();
  return kNoError;
}

TEST_F(QxVariantFlattened, OldStreamsStartWithTheVariantsTotalSize) {
  QXDataWriter::SetWriteOldTDProc(OldTypeWriter);
  QXDataReader::SetReadOldTDProc(OldTypeReader);
  // Header, the host's two bytes of type, the attribute count.
  const std::vector<uint8_t> bytes = FlattenedVariant(nullptr, 0x07108001);
  EXPECT_EQ(HexOf(bytes), "00 00 00 0A AB CD 00 00 00 00");
  EXPECT_EQ(QxVariantFlatSizeForVersion(nullptr, 0x07108001), 10u);

  QxVariant* back = Int32Variant(1);
  uint32_t consumed = 0;
  EXPECT_EQ(ReadVariant(bytes, &back, 0x07108001, &consumed), kNoError);
  EXPECT_EQ(consumed, 10u);
  EXPECT_EQ(g_oldReaderVersion, 0x07108001u);
  EXPECT_EQ(back->IsEmpty(), 1);

  // A version-like header is a size for a reader before the version header.
  const std::vector<uint8_t> sized = Bytes("08 00 21 84 AB CD 00 00 00 00");
  g_oldReaderVersion = 0;
  EXPECT_EQ(ReadVariant(sized, &back, 0x08002183), kNoError);
  EXPECT_EQ(g_oldReaderVersion, 0x07108001u);
  delete back;
  QXDataWriter::SetWriteOldTDProc(nullptr);
  QXDataReader::SetReadOldTDProc(nullptr);
}

// --- Old streams of nested variants -----------------------------------------------

// The old version the nesting tests write at: nested variants are flattened
// whole, each with its size header.
constexpr uint32_t kOldVersion = 0x08000000;

// The host's writer of old types for the nesting tests: a type as its type
// code, and a count of the types it was asked for, the measure of the work a
// write did.
int32_t g_oldTypesWritten = 0;
uint32_t TypeCodeWriter(QXDataWriter* writer, const TDR& type) {
  ++g_oldTypesWritten;
  return writer->WriteU16(static_cast<uint16_t>(type.GetTypeCode()));
}

// Installs TypeCodeWriter for a test's scope.
struct TypeCodeWriterInstalled {
  TypeCodeWriterInstalled() {
    g_oldTypesWritten = 0;
    QXDataWriter::SetWriteOldTDProc(TypeCodeWriter);
  }
  ~TypeCodeWriterInstalled() { QXDataWriter::SetWriteOldTDProc(nullptr); }
};

// The two ways variants nest: each variant holding the next as its value,
// or each an int32 of its level (1 next to the innermost) holding the next
// as its attribute "a". The innermost is an int32 of 7 either way.
enum class Nesting { kInValue, kInAttribute };
const char* NameOf(Nesting how) { return how == Nesting::kInValue ? "in the value" : "through attributes"; }

// `depth` variants around the innermost one.
QxVariant* NestedVariant(Nesting how, int32_t depth) {
  QxVariant* inner = Int32Variant(7);
  for (int32_t level = 1; level <= depth; ++level) {
    QxVariant* outer = nullptr;
    if (how == Nesting::kInValue) {
      outer = QxVariant::Create();
      EXPECT_EQ(outer->SetContents(&inner, GetQxVariantTD(), 0, 0, 1, 0, 0, nullptr), kNoError);
    } else {
      outer = Int32Variant(level);
      EXPECT_EQ(outer->SetAttribute("a", &inner, GetQxVariantTD(), nullptr, 0), kNoError);
    }
    delete inner;
    inner = outer;
  }
  return inner;
}

// An output that keeps its bytes but cannot hand back any it has written.
class AppendOnlyBuf : public OutputBuf {
 public:
  uint8_t* Reserve(uint32_t n, ZvErr*) override {
    const size_t used = m_bytes.size();
    m_bytes.resize(used + n);
    return m_bytes.data() + used;
  }
  uint32_t GetPosition() const override { return static_cast<uint32_t>(m_bytes.size()); }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

// An output that says it can hand back what it wrote and then cannot.
class BrokenRewriteBuf : public AppendOnlyBuf {
 public:
  bool CanRewrite() const override { return true; }
};

// The bytes of a variant written at the old version into a handle output
// (which hands its bytes back) or an append-only output, in a byte order.
std::vector<uint8_t> OldFlattened(const QxVariant* v, bool handBack = true,
                                  const Endianizer* order = BigEndianizer()) {
  HandleOutputBuf handle(16);
  AppendOnlyBuf appendOnly;
  QXDataWriter writer(handBack ? static_cast<OutputBuf*>(&handle) : &appendOnly, kOldVersion, order, 0);
  EXPECT_GT(QxVariantFlatten(v, &writer), 0u);
  EXPECT_EQ(writer.GetError(), kNoError);
  if (!handBack) return appendOnly.Bytes();
  const UHandle h = handle.GetHandle(0);
  return h ? std::vector<uint8_t>(*h, *h + handle.GetPosition()) : std::vector<uint8_t>();
}

uint32_t BigEndianU32(const std::vector<uint8_t>& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Walks a big-endian old stream's variant written with TypeCodeWriter from
// `at`: header, type code, value (a nested variant, an int32 or nothing),
// attributes. Each header must be its own variant's byte size. Returns where
// the variant ends (0 when the bytes do not hold it) and counts the
// variants walked.
size_t WalkOldVariant(const std::vector<uint8_t>& b, size_t at, int32_t* variants) {
  if (at + 6 > b.size()) return 0;
  ++*variants;
  const uint32_t header = BigEndianU32(b, at);
  const uint16_t code = static_cast<uint16_t>((b[at + 4] << 8) | b[at + 5]);
  size_t p = at + 6;
  if (code == GetQxVariantTD().GetTypeCode()) {
    p = WalkOldVariant(b, p, variants);
  } else if (code == GetiL().GetTypeCode()) {
    p += 4;
  } else if (code != GetVoidTD().GetTypeCode()) {
    return 0;
  }
  if (p == 0 || p + 4 > b.size()) return 0;
  const uint32_t attributes = BigEndianU32(b, p);
  p += 4;
  for (uint32_t i = 0; i < attributes && p != 0; ++i) {
    p += 4 + size_t{BigEndianU32(b, p)};
    p = WalkOldVariant(b, p, variants);
  }
  if (p == 0) return 0;
  EXPECT_EQ(header, p - at) << "the header at byte " << at;
  return p;
}

TEST_F(QxVariantFlattened, OldStreamsWriteEachNestedVariantsTypeOnce) {
  // Every nested variant's size header costs no second pass over what it
  // measures: writing, and counting the size, ask the host for each type
  // once. An output that cannot hand back its bytes has each size counted
  // first, in a pass whose nested variants only count: work that grows with
  // the square of the depth at most, never doubling with each level.
  const TypeCodeWriterInstalled host;
  for (const Nesting how : {Nesting::kInValue, Nesting::kInAttribute}) {
    for (const int32_t depth : {10, 20}) {
      SCOPED_TRACE(std::string(NameOf(how)) + ", depth " + std::to_string(depth));
      QxVariant* v = NestedVariant(how, depth);
      const int32_t variants = depth + 1;
      g_oldTypesWritten = 0;
      OldFlattened(v);
      EXPECT_EQ(g_oldTypesWritten, variants);
      g_oldTypesWritten = 0;
      QxVariantFlatSizeForVersion(v, kOldVersion);
      EXPECT_EQ(g_oldTypesWritten, variants);
      g_oldTypesWritten = 0;
      OldFlattened(v, false);
      EXPECT_LE(g_oldTypesWritten, variants * (variants + 1));
      delete v;
    }
  }
}

TEST_F(QxVariantFlattened, OldStreamsOfNestedVariantsKeepTheirBytes) {
  // Each level: its size, the host's type code (0x53 the variant, 3 int32),
  // the value, the attribute count; an attribute is its name ("a", counted)
  // and the nested variant. Little-endian writers write the sizes in their
  // order too.
  const TypeCodeWriterInstalled host;
  struct Case {
    Nesting how;
    int32_t depth;
    bool bigEndian;
    const char* bytes;
  } cases[] = {
      {Nesting::kInValue, 2, true,
       "00 00 00 22 00 53  00 00 00 18 00 53  00 00 00 0E 00 03 00 00 00 07 00 00 00 00"
       "  00 00 00 00  00 00 00 00"},
      {Nesting::kInValue, 2, false,
       "22 00 00 00 53 00  18 00 00 00 53 00  0E 00 00 00 03 00 07 00 00 00 00 00 00 00"
       "  00 00 00 00  00 00 00 00"},
      {Nesting::kInValue, 8, true,
       "00 00 00 5E 00 53  00 00 00 54 00 53  00 00 00 4A 00 53  00 00 00 40 00 53"
       "  00 00 00 36 00 53  00 00 00 2C 00 53  00 00 00 22 00 53  00 00 00 18 00 53"
       "  00 00 00 0E 00 03 00 00 00 07 00 00 00 00"
       "  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"},
      {Nesting::kInValue, 8, false,
       "5E 00 00 00 53 00  54 00 00 00 53 00  4A 00 00 00 53 00  40 00 00 00 53 00"
       "  36 00 00 00 53 00  2C 00 00 00 53 00  22 00 00 00 53 00  18 00 00 00 53 00"
       "  0E 00 00 00 03 00 07 00 00 00 00 00 00 00"
       "  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"},
      {Nesting::kInAttribute, 2, true,
       "00 00 00 34 00 03 00 00 00 02 00 00 00 01 00 00 00 01 61"
       "  00 00 00 21 00 03 00 00 00 01 00 00 00 01 00 00 00 01 61"
       "  00 00 00 0E 00 03 00 00 00 07 00 00 00 00"},
      {Nesting::kInAttribute, 2, false,
       "34 00 00 00 03 00 02 00 00 00 01 00 00 00 01 00 00 00 61"
       "  21 00 00 00 03 00 01 00 00 00 01 00 00 00 01 00 00 00 61"
       "  0E 00 00 00 03 00 07 00 00 00 00 00 00 00"},
      {Nesting::kInAttribute, 8, true,
       "00 00 00 A6 00 03 00 00 00 08 00 00 00 01 00 00 00 01 61"
       "  00 00 00 93 00 03 00 00 00 07 00 00 00 01 00 00 00 01 61"
       "  00 00 00 80 00 03 00 00 00 06 00 00 00 01 00 00 00 01 61"
       "  00 00 00 6D 00 03 00 00 00 05 00 00 00 01 00 00 00 01 61"
       "  00 00 00 5A 00 03 00 00 00 04 00 00 00 01 00 00 00 01 61"
       "  00 00 00 47 00 03 00 00 00 03 00 00 00 01 00 00 00 01 61"
       "  00 00 00 34 00 03 00 00 00 02 00 00 00 01 00 00 00 01 61"
       "  00 00 00 21 00 03 00 00 00 01 00 00 00 01 00 00 00 01 61"
       "  00 00 00 0E 00 03 00 00 00 07 00 00 00 00"},
      {Nesting::kInAttribute, 8, false,
       "A6 00 00 00 03 00 08 00 00 00 01 00 00 00 01 00 00 00 61"
       "  93 00 00 00 03 00 07 00 00 00 01 00 00 00 01 00 00 00 61"
       "  80 00 00 00 03 00 06 00 00 00 01 00 00 00 01 00 00 00 61"
       "  6D 00 00 00 03 00 05 00 00 00 01 00 00 00 01 00 00 00 61"
       "  5A 00 00 00 03 00 04 00 00 00 01 00 00 00 01 00 00 00 61"
       "  47 00 00 00 03 00 03 00 00 00 01 00 00 00 01 00 00 00 61"
       "  34 00 00 00 03 00 02 00 00 00 01 00 00 00 01 00 00 00 61"
       "  21 00 00 00 03 00 01 00 00 00 01 00 00 00 01 00 00 00 61"
       "  0E 00 00 00 03 00 07 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.how)) + ", depth " + std::to_string(c.depth) +
                 (c.bigEndian ? ", big-endian" : ", little-endian"));
    QxVariant* v = NestedVariant(c.how, c.depth);
    const Endianizer* order = c.bigEndian ? BigEndianizer() : NonSwappingEndianizerInstance();
    const std::string expected = Hex(Bytes(c.bytes));
    EXPECT_EQ(HexOf(OldFlattened(v, true, order)), expected);
    EXPECT_EQ(HexOf(OldFlattened(v, false, order)), expected);
    EXPECT_EQ(QxVariantFlatSizeForVersion(v, kOldVersion), Bytes(c.bytes).size());
    delete v;
  }
}

TEST_F(QxVariantFlattened, AHundredNestedLevelsWriteWithEveryHeaderTheSizeOfItsVariant) {
  const TypeCodeWriterInstalled host;
  constexpr int32_t kDepth = 100;
  for (const Nesting how : {Nesting::kInValue, Nesting::kInAttribute}) {
    SCOPED_TRACE(NameOf(how));
    QxVariant* v = NestedVariant(how, kDepth);
    const std::vector<uint8_t> bytes = OldFlattened(v);
    int32_t variants = 0;
    EXPECT_EQ(WalkOldVariant(bytes, 0, &variants), bytes.size());
    EXPECT_EQ(variants, kDepth + 1);
    EXPECT_EQ(QxVariantFlatSizeForVersion(v, kOldVersion), bytes.size());
    EXPECT_EQ(OldFlattened(v, false), bytes);
    delete v;
  }
}

TEST_F(QxVariantFlattened, AnOutputThatCannotHandBackTheSizeFieldFailsTheWrite) {
  // A zero size left in place would read as corrupt much later; the write
  // fails now instead.
  const TypeCodeWriterInstalled host;
  QxVariant* v = NestedVariant(Nesting::kInValue, 2);
  BrokenRewriteBuf out;
  ReportCapture capture;
  {
    QXDataWriter writer(&out, kOldVersion, BigEndianizer(), 0);
    QxVariantFlatten(v, &writer);
    EXPECT_EQ(writer.GetError(), kGenericFailure);
  }
  EXPECT_TRUE(capture.Has(0x4c90d3a2, "QXDataWriter finished with 42 error"));
  delete v;
}

TEST_F(QxVariantFlattened, BadHeadersAndCountsFailAndKeepTheOldAttributes) {
  const std::string voidBody = std::string(kVoidTypeList);
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t readerVersion;
    ZvErr status;
  } cases[] = {
      {"a size header below 4", "00 00 00 03 " + voidBody + " 00 00 00 00", kAppVersion, kCorruptData},
      {"a header above the running version", "21 01 80 02 " + voidBody + " 00 00 00 00", kAppVersion, kNewerVersion},
      {"a negative attribute count", "21 01 80 01 " + voidBody + " FF FF FF FF", kAppVersion, kOutOfRange},
      {"an attribute count the input cannot hold", "21 01 80 01 " + voidBody + " 7F FF FF FF", kAppVersion,
       kOutOfRange},
      {"a value cut short", "21 01 80 01 " + TypeListHex(GetiL()) + " 00 00", kAppVersion, kOutOfRange},
      {"a cut attribute name", "21 01 80 01 " + voidBody + " 00 00 00 01 00 00 00 09 61 61 61 61 61 61 61 61",
       kAppVersion, kOutOfRange},
      {"a second attribute without a name",
       "21 01 80 01 " + voidBody + " 00 00 00 02 00 00 00 00 " + HexOf(FlattenedVariant(nullptr)) + " 00 00 00 00 " +
           HexOf(FlattenedVariant(nullptr)),
       kAppVersion, kOutOfRange},
      // "a\0b" = int32 7: a name that every view handing names out as C
      // strings would give as "a".
      {"an attribute name holding a NUL byte",
       "21 01 80 01 " + voidBody + " 00 00 00 01 00 00 00 03 61 00 62 21 01 80 01 " + TypeListHex(GetiL()) +
           " 00 00 00 07 00 00 00 00",
       kAppVersion, kOutOfRange},
      // Old types need the host's reader; without one the read stops with a
      // report instead of ending the process.
      {"an old size header without an old-type reader", "00 00 00 0A AB CD 00 00 00 00", kAppVersion, kNotSupported},
      {"an old version header without an old-type reader", "08 00 20 00 AB CD 00 00 00 00", kAppVersion, kNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QxVariant* v = Int32Variant(6);
    int32_t one = 1;
    ASSERT_EQ(v->SetAttribute("kept", &one, GetiL(), nullptr, 0), kNoError);
    ReportCapture capture;
    EXPECT_EQ(ReadVariant(Bytes(c.bytes), &v, c.readerVersion), c.status);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetType(), GetVoidTD());
    EXPECT_EQ(v->GetDataPtr(), nullptr);
    EXPECT_EQ(v->GetAttributeCount(), 1);
    EXPECT_EQ(v->HasAttribute("kept"), 1);
    if (c.status == kNotSupported) {
      const auto reports = capture.WithId(0x2b7e41d0);
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].level, kDbgError);
      EXPECT_EQ(reports[0].text, "No callback to read old TD");
    }
    delete v;
  }
}

TEST_F(QxVariantFlattened, AHeaderAboveTheRunningVersionIsNewerAlsoWhenItCouldBeASize) {
  qxtest::ScopedTestApp oldApp(0x100);
  QxVariant* v = nullptr;
  EXPECT_EQ(ReadVariant(Bytes(std::string("00 00 01 01 ") + kVoidTypeList + " 00 00 00 00"), &v), kNewerVersion);
  EXPECT_EQ(v, nullptr);
}

TEST_F(QxVariantFlattened, ATypeWhoseDataTheInputCannotHoldIsRefusedBeforeAllocating) {
  // A few bytes of type record announcing a gigabyte of data: inline, or as
  // the room a bounded string's default value preallocates.
  const TDRAlignedBlock inlineGigabyte(0x40000000, 1);
  ASSERT_EQ(inlineGigabyte.DataSizeCore(nullptr), 0x40000000);
  TDWCluster holder(qxtest::U(""));
  holder.AppendEltTD(TDRString(nullptr, 0x40000000));
  struct Case {
    const char* what;
    TDR type;
    const char* data;
  } cases[] = {
      {"inline", inlineGigabyte, "00 00 00 00"},
      {"a bounded string in a cluster", holder.CheckIn(), "00 00 00 00"},
      // One element read preallocates the room again.
      {"bounded strings in a variable array", TDRArray(1, TDRString(nullptr, 0x40000000), nullptr),
       "00 00 00 01 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = "21 01 80 01 " + TypeListHex(c.type) + " " + c.data + " 00 00 00 00";
    QxVariant* v = nullptr;
    ReportCapture capture;
    EXPECT_EQ(ReadVariant(Bytes(bytes), &v), kOutOfRange);
    EXPECT_EQ(v, nullptr);
  }
  // Small bounded strings read, alone and in arrays; so do arrays of fixed
  // strings, whose room the stream carries in full.
  const TDRArray shortStrings(1, TDRString(nullptr, 16), nullptr);
  const TDRArray fixedStrings(1, TDRString(nullptr, static_cast<int32_t>(0x80000000u | 100)), nullptr);
  UHandle two = nullptr;
  UHandle fixedTwo = nullptr;
  ASSERT_EQ(shortStrings.SetArraySize(&two, 2), kNoError);
  ASSERT_EQ(fixedStrings.SetArraySize(&fixedTwo, 2), kNoError);
  *reinterpret_cast<int32_t*>(*two) = 2;
  *reinterpret_cast<int32_t*>(*fixedTwo) = 2;
  struct Readable {
    TDR type;
    void* data;
  } readable[] = {{TDRString(nullptr, 16), nullptr}, {shortStrings, &two}, {fixedStrings, &fixedTwo}};
  for (const Readable& r : readable) {
    QxVariant source;
    ASSERT_EQ(source.SetContents(r.data, r.type, 0, 0, 0, 0, 0, nullptr), kNoError);
    QxVariant* back = nullptr;
    ASSERT_EQ(ReadVariant(FlattenedVariant(&source, kAppVersion), &back), kNoError);
    EXPECT_EQ(QxVariantCompare(&source, back), 0);
    delete back;
  }
  fixedStrings.DeflateData(&fixedTwo, 1);
  shortStrings.DeflateData(&two, 1);
}

TEST_F(QxVariantFlattened, ATypeWithANegativeSizeIsRefused) {
  // A size that a block record can carry but no data can have, beside an
  // int32 so that the cluster's own size stays positive: the block's record
  // is refused as it is read, before the variant lays out any data.
  TDWBlock negative;
  ASSERT_EQ(negative.SetBlockSize(-1), kNoError);
  TDWCluster cluster(qxtest::U(""));
  cluster.AppendEltTD(GetiL());
  cluster.AppendEltTD(negative);
  const TDR type = cluster.CheckIn();
  ASSERT_GT(type.DataSizeCore(nullptr), 0);
  const std::string bytes = "21 01 80 01 " + TypeListHex(type) + " 00 00 00 00 00 00 00 00";
  QxVariant* v = nullptr;
  ReportCapture capture;
  EXPECT_EQ(ReadVariant(Bytes(bytes), &v), kOutOfRange);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(capture.WithId(0x4b1e0c66).size(), 1u);
}

TEST_F(QxVariantFlattened, AnAlignmentThatIsNoPowerOfTwoIsCorrupt) {
  // The header, then three records that make a cluster {aligned block of
  // size 0 and alignment 5, pointer}: its 8 bytes of data, at an address no
  // multiple of 5, would place the pointer beyond them.
  const std::string bytes =
      "21 01 80 01  00 00 00 03 00 05 80 63 00 00 00 00 00 05 08 08 10 80 01 0A 00 50 00 02 00 00 00 01 00 01 00 02";
  QxVariant* v = nullptr;
  ReportCapture capture;
  EXPECT_EQ(ReadVariant(Bytes(bytes), &v), kCorruptData);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(capture.WithId(0x4b1e0c65).size(), 1u);
}

// The old-style 16-bit Boolean's words are written as they lie in memory,
// in no byte order a reader could undo: a variant holding one does not read,
// whatever its word (the report stays). Held in memory, it copies into a
// variant that compares equal to it.
TEST_F(QxVariantFlattened, AnOldStyleBooleanDoesNotReadAndCopiesAsItIs) {
  for (const char* datum : {"F8 00", "00 F8", "80 00", "00 00"}) {
    SCOPED_TRACE(datum);
    ReportCapture capture;
    QxVariant* v = nullptr;
    EXPECT_EQ(ReadVariant(Bytes(std::string("21 01 80 01 00 00 00 01 00 04 00 20 00 01 00 00 ") + datum +
                                " 00 00 00 00"),
                          &v),
              kNotSupported);
    EXPECT_TRUE(capture.Has(0x7d4a0104, "Can't unflatten old style boolean."));
    QxVariantDestroy(v);
  }
  for (uint16_t word : {uint16_t(0x00F8), uint16_t(0xF800), uint16_t(0x8000), uint16_t(0x0001)}) {
    SCOPED_TRACE(word);
    QxVariant* original = nullptr;
    const TDR type = TDRBooleanU16();
    ASSERT_EQ(QxVariantSetContents(&original, &word, &type), kNoError);
    QxVariant* copy = nullptr;
    ASSERT_EQ(QxVariantCopy(original, &copy), kNoError);
    EXPECT_EQ(QxVariantCompare(original, copy), 0);
    EXPECT_EQ(QxVariantCompare(copy, original), 0);
    uint16_t back = 0;
    EXPECT_EQ(QxVariantGetContents(copy, &back, &type), kNoError);
    EXPECT_EQ(back, word);
    QxVariantDestroy(copy);
    QxVariantDestroy(original);
  }
}

TEST_F(QxVariantFlattened, ANameWrittenTwiceKeepsTheLaterValue) {
  QxVariant* one = Int32Variant(1);
  QxVariant* two = Int32Variant(2);
  const std::string bytes = std::string("21 01 80 01 ") + kVoidTypeList + " 00 00 00 02 00 00 00 01 61 " +
                            HexOf(FlattenedVariant(one)) + " 00 00 00 01 61 " + HexOf(FlattenedVariant(two));
  QxVariant* v = nullptr;
  ASSERT_EQ(ReadVariant(Bytes(bytes), &v), kNoError);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetAttributeCount(), 1);
  int32_t n = 0;
  EXPECT_EQ(v->GetAttribute("a", &n, GetiL(), 0), kNoError);
  EXPECT_EQ(n, 2);
  delete v;
  delete one;
  delete two;
}

int32_t g_unresolvedCalls = 0;

TEST_F(QxVariantFlattened, TheUnresolvedClassProcedureStopsTheReadWhenAskedFor) {
  ClusterValue value;
  QxVariant source;
  ASSERT_EQ(source.SetContents(value.Data(), value.type, 0, 0, 0, 0, 0, nullptr), kNoError);
  std::vector<uint8_t> bytes = FlattenedVariant(&source);
  SetTDRContainsUnresolvedForDiagUDClassProc([](const TDR& type) -> int32_t {
    ++g_unresolvedCalls;
    return type.IsClust() ? kNotFound : kNoError;
  });
  struct Case {
    ReaderOptions options;
    ZvErr status;
    int32_t calls;
  } cases[] = {{0, kNoError, 0}, {kReaderCheckUnresolvedClasses, kNotFound, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    g_unresolvedCalls = 0;
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, kAppVersion, nullptr, BigEndianizer(), c.options);
    QxVariant* v = nullptr;
    EXPECT_EQ(QxVariantUnFlatten(&reader, &v, 0), c.status);
    EXPECT_EQ(g_unresolvedCalls, c.calls);
    EXPECT_EQ(v != nullptr, c.status == kNoError);
    delete v;
  }
  SetTDRContainsUnresolvedForDiagUDClassProc(nullptr);
}

TEST_F(QxVariantFlattened, ANullDestinationConsumesOneVariant) {
  QxVariant* first = Int32Variant(11);
  QxVariant* second = Int32Variant(22);
  std::vector<uint8_t> bytes = FlattenedVariant(first);
  const std::vector<uint8_t> more = FlattenedVariant(second);
  bytes.insert(bytes.end(), more.begin(), more.end());
  TestReader reader(bytes, kAppVersion);
  EXPECT_EQ(QxVariantUnFlatten(reader.Get(), nullptr, 0), kNoError);
  QxVariant* v = nullptr;
  EXPECT_EQ(QxVariantUnFlatten(reader.Get(), &v, 0), kNoError);
  ASSERT_NE(v, nullptr);
  int32_t n = 0;
  EXPECT_EQ(v->GetContents(&n, GetiL(), 0, 0, 0), kNoError);
  EXPECT_EQ(n, 22);
  EXPECT_EQ(reader.Position(), bytes.size());
  delete v;
  delete first;
  delete second;
}

TEST_F(QxVariantFlattened, SizesAreCountedWithoutWritingAndMatchTheBytes) {
  ClusterValue value;
  QxVariant v;
  ASSERT_EQ(v.SetContents(value.Data(), value.type, 0, 0, 0, 0, 0, nullptr), kNoError);
  double d = 1.5;
  ASSERT_EQ(v.SetAttribute("a", &d, GetfD(), nullptr, 0), kNoError);
  const std::vector<uint8_t> bytes = FlattenedVariant(&v, qxtest::kCurrentVersion);
  EXPECT_EQ(QxVariantFlatSizeForVersion(&v, qxtest::kCurrentVersion), bytes.size());
  qxtest::TestWriter writer;
  writer.Get()->WriteU8(0);
  EXPECT_EQ(QxVariantFlatSizeWithWriter(&v, writer.Get()), bytes.size());
  // The writer's own buffer is back in place, untouched.
  EXPECT_EQ(writer.Bytes().size(), 1u);
  QxVariant* datum = &v;
  EXPECT_EQ(GetQxVariantTD().FlatDataSize(writer.Get(), &datum), bytes.size());
}

TEST_F(QxVariantFlattened, AClusterVariantWithAttributesRoundTripsThroughTheStreamsAndTheKinds) {
  ClusterValue value;
  QxVariant* v = QxVariant::Create();
  ASSERT_EQ(v->SetContents(value.Data(), value.type, 0, 0, 0, 0, 0, nullptr), kNoError);
  LStrHandle x = NewLStr("x");
  double a = 1.5;
  ASSERT_EQ(v->SetAttribute("b", &x, GetStringTD(), nullptr, 0), kNoError);
  ASSERT_EQ(v->SetAttribute("a", &a, GetfD(), nullptr, 0), kNoError);
  qxtest::DisposeLStr(x);

  QxVariant* aValue = nullptr;
  QxVariant* bValue = nullptr;
  ASSERT_EQ(QxVariantCStrGetDoubleAttr(&v, "a", &a), kNoError);
  ASSERT_EQ(ConvertGDataToQxVariantEx(&a, GetfD(), &aValue, 0, 0, nullptr), kNoError);
  LStrHandle xAgain = NewLStr("x");
  ASSERT_EQ(ConvertGDataToQxVariantEx(&xAgain, GetStringTD(), &bValue, 0, 0, nullptr), kNoError);
  qxtest::DisposeLStr(xAgain);
  // Header, type, value {5, "abc"}, two attributes in name order, each a
  // nested flattened variant.
  const std::string expected = "21 01 80 01 " + TypeListHex(value.type) + " 00 00 00 05 00 00 00 03 61 62 63" +
                               " 00 00 00 02 00 00 00 01 61 " + HexOf(FlattenedVariant(aValue, kAppVersion)) +
                               " 00 00 00 01 62 " + HexOf(FlattenedVariant(bValue, kAppVersion));
  const std::vector<uint8_t> bytes = FlattenedVariant(v, kAppVersion);
  EXPECT_EQ(HexOf(bytes), Hex(Bytes(expected)));
  delete aValue;
  delete bValue;

  QxVariant* back = nullptr;
  ASSERT_EQ(ReadVariant(bytes, &back), kNoError);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(QxVariantCompare(v, back), 0);
  EXPECT_EQ(QxVariantIsSameAs(v, back), 1);
  ClusterValue read(0, "");
  ASSERT_EQ(back->GetContents(read.Data(), value.type, 0, 0, 0), kNoError);
  EXPECT_EQ(read.Number(), 5);
  EXPECT_EQ(read.Text(), "abc");
  delete back;

  // Inside a cluster datum of the variant kind, through the data writer and
  // reader.
  TDWCluster w(qxtest::U(""));
  w.AppendEltTD(GetiL());
  w.AppendEltTD(GetQxVariantTD());
  const TDRCluster holder = w.CheckIn();
  std::vector<uint8_t> datum(static_cast<size_t>(holder.DataSizeCore(nullptr)), 0);
  std::vector<uint8_t> datumBack(datum.size(), 0);
  ASSERT_EQ(holder.InflateDefData(datum.data(), 0, 1, 0), kNoError);
  ASSERT_EQ(holder.InflateDefData(datumBack.data(), 0, 1, 0), kNoError);
  int32_t seven = 7;
  std::memcpy(holder.GetEltPtr(0, static_cast<void*>(datum.data())), &seven, 4);
  std::memcpy(holder.GetEltPtr(1, static_cast<void*>(datum.data())), &v, sizeof v);
  qxtest::TestWriter writer(kAppVersion);
  ASSERT_EQ(writer.Get()->WriteData(holder, datum.data(), 1), kNoError);
  EXPECT_EQ(HexOf(writer.Bytes()), "00 00 00 07 " + HexOf(bytes));
  TestReader reader(writer.Bytes(), kAppVersion);
  ASSERT_EQ(reader.Get()->ReadData(holder, datumBack.data(), 1), kNoError);
  EXPECT_EQ(reader.Position(), writer.Bytes().size());
  EXPECT_EQ(CompareDataTDR(holder, datum.data(), datumBack.data(), 0, 1), 0);
  holder.DeflateData(datum.data(), 1);
  holder.DeflateData(datumBack.data(), 1);
}


// A variant read natively may hold extended values in encodings the 16-byte
// form cannot carry (here an unnormal real part, beside a denormal imaginary
// part): they are read as the canonical encoding of their value, so that the
// variant written in any byte order reads back equal to itself.
TEST_F(QxVariantFlattened, ExtendedValuesReadNativelyAreWrittenAsTheValuesTheyAre) {
  const std::vector<uint8_t> input = Bytes(
      "01 80 01 21 02 00 00 00 05 00 0e 05 03 00 00 01 00 00 00 00 00 00 00 82 21 aa 69 7a 13 00 00 00 00 00 ff ff"
      " 00 00 00 00 00 00 00");
  MemInputBuf in(input.data(), static_cast<uint32_t>(input.size()));
  QXDataReader reader(&in, kAppVersion, nullptr, NativeEndianizerInstance(), 0);
  QxVariant* read = nullptr;
  ASSERT_EQ(QxVariantUnFlatten(&reader, &read, 0), kNoError);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(QxVariantGetType(read).GetTypeCode(), kTDComplexExtCode);
  // The real part normalised exactly, the imaginary part as it stands.
  EXPECT_EQ(Hex(QxVariantGetDataPtr(read), 20), "00 00 00 00 04 43 54 D3 79 13 00 00 00 00 00 FF FF 00 00 00");

  for (const Endianizer* converter : {BigEndianizer(), NonSwappingEndianizerInstance(), NativeEndianizerInstance()}) {
    SCOPED_TRACE(converter->IsSwapping() ? "big-endian" : converter->ExtendedStreamSize() == 10 ? "native"
                                                                                                : "little-endian");
    HandleOutputBuf out(16);
    QXDataWriter writer(&out, kAppVersion, converter, 0);
    QxVariantFlatten(read, &writer);
    ASSERT_EQ(writer.GetError(), kNoError);
    const UHandle h = out.GetHandle(0);
    ASSERT_NE(h, nullptr);
    const std::vector<uint8_t> flat(*h, *h + out.GetPosition());
    MemInputBuf again(flat.data(), static_cast<uint32_t>(flat.size()));
    QXDataReader rereader(&again, kAppVersion, nullptr, converter, 0);
    QxVariant* reread = nullptr;
    ASSERT_EQ(QxVariantUnFlatten(&rereader, &reread, 0), kNoError);
    EXPECT_EQ(QxVariantCompare(read, reread), 0);
    EXPECT_EQ(QxVariantIsSameAs(read, reread), 1);
    EXPECT_EQ(Hex(QxVariantGetDataPtr(reread), 20), Hex(QxVariantGetDataPtr(read), 20));
    QxVariantDestroy(reread);
  }
  QxVariantDestroy(read);
}

}  // namespace
