// The flattened-data streams: variable-size counts, Booleans by version, the
// persistence context, option words, the steps of embedded types that need no
// type, and refusal of counts the input cannot hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "zorvik/DataBuffers.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::TakeBytes;

// Stand-ins for objects the context only keeps pointers to.
TMTypeList* FakeList() {
  // Each call returns the address of the same static int, so a test can compare the pointer a
  // context keeps with a fresh call to this function.
  static int list;
  return reinterpret_cast<TMTypeList*>(&list);
}
// Like FakeList, every call returns one fixed address, so GetContext results can be compared with
// it by equality.
QXContext* FakeContext() {
  static int context;
  return reinterpret_cast<QXContext*>(&context);
}

// Each test gets its own ScopedTestApp, so the running version is set while the test runs, and
// kCurrent lets streams be built for exactly that version.
class QXDataStreamTest : public ::testing::Test {
 protected:
  qxtest::ScopedTestApp m_app;  // running version 0x21018001
  const uint32_t kCurrent = qxtest::ScopedTestApp::kVersion;
};

// One count, with the bytes expected from the big-endian converter and from the non-swapping one.
struct CountCase {
  int32_t value;
  const char* bigEndian;
  const char* littleEndian;
};

// Values up to 0x7FFF take one 16-bit word. Larger ones take two words, and the high word carries
// bit 15. For example, 0x12345 splits into 0x0001 | 0x8000 = 0x8001, followed by 0x2345.
// Big-endian this gives "80 01 23 45", and with each word swapped it gives "01 80 45 23". 0x8000
// gives a high word 0x8000 and a low word 0x8000.
const CountCase kCounts[] = {
    {0, "00 00", "00 00"},
    {1, "00 01", "01 00"},
    {0x7FFF, "7F FF", "FF 7F"},
    {0x8000, "80 00 80 00", "00 80 00 80"},
    {0x12345, "80 01 23 45", "01 80 45 23"},
    {0x7FFFFFFF, "FF FF FF FF", "FF FF FF FF"},
};

// For each value and each converter, the test checks three things. The writer's return must equal
// the static size query. The bytes must match the table. Reading them back must give the value and
// consume the input exactly.
TEST_F(QXDataStreamTest, VariableSizeCountsTakeOneWordBelow0x8000AndTwoAbove) {
  for (const CountCase& c : kCounts) {
    SCOPED_TRACE(c.bigEndian);
    for (bool big : {true, false}) {
      const Endianizer* e = big ? BigEndianizer() : NonSwappingEndianizerInstance();
      // The initial size of 16 is well above the four bytes that the largest count needs.
      HandleOutputBuf out(16);
      QXDataWriter writer(&out, kCurrent, e, 0);
      uint32_t written = writer.WriteVariableSizeField(c.value);
      EXPECT_EQ(writer.GetError(), kNoError);
      EXPECT_EQ(static_cast<int32_t>(written), QXDataWriter::GetSizeOfVariableSizeField(c.value));
      std::vector<uint8_t> bytes = TakeBytes(out);
      EXPECT_EQ(Hex(bytes), big ? c.bigEndian : c.littleEndian);

      MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
      QXDataReader reader(&in, kCurrent, nullptr, e, 0);
      EXPECT_EQ(reader.ReadVariableSizeField(), c.value);
      EXPECT_EQ(reader.GetError(), kNoError);
      // A remaining count of zero shows that the reader took as many bytes as the writer wrote,
      // with none left over and none short.
      EXPECT_EQ(in.GetRemaining(), 0u);
    }
  }
  // A negative value is sized as one word. This matches the two bytes the negative-count test
  // below sees written for -2.
  EXPECT_EQ(QXDataWriter::GetSizeOfVariableSizeField(-1), 2);
}

// A writer class of a host's own, which changes every 16-bit word it writes.
class MarkingWriter : public QXDataWriter {
 public:
  using QXDataWriter::QXDataWriter;
  // The XOR flips the low bit of both bytes of every word that passes through this virtual slot,
  // so output shows which words took it. For example, 0xABCD becomes 0xAACC.
  uint32_t WriteU16(uint16_t v) override { return QXDataWriter::WriteU16(static_cast<uint16_t>(v ^ 0x0101)); }
};

TEST_F(QXDataStreamTest, CountAndWordTogetherAreTheBytesOfBothWrites) {
  for (const CountCase& c : kCounts) {
    SCOPED_TRACE(c.bigEndian);
    for (bool big : {true, false}) {
      const Endianizer* e = big ? BigEndianizer() : NonSwappingEndianizerInstance();
      HandleOutputBuf out(16);
      QXDataWriter writer(&out, kCurrent, e, 0);
      const uint32_t written = writer.WriteVariableSizeFieldAndU16(c.value, 0xABCD);
      EXPECT_EQ(writer.GetError(), kNoError);
      // The combined call returns the size of the count plus two bytes for the trailing word.
      EXPECT_EQ(static_cast<int32_t>(written), QXDataWriter::GetSizeOfVariableSizeField(c.value) + 2);
      EXPECT_EQ(Hex(TakeBytes(out)), std::string(big ? c.bigEndian : c.littleEndian) + (big ? " AB CD" : " CD AB"));
    }
  }
  // A host's writer class sees each word through its own slot.
  HandleOutputBuf out(16);
  // The two count words 0x8001 and 0x2345 come out as 0x8100 and 0x2244, and 0xABCD comes out as
  // 0xAACC. This shows that the count's words and the trailing word all go through the overriding
  // WriteU16.
  MarkingWriter writer(&out, kCurrent, BigEndianizer(), 0);
  writer.WriteVariableSizeFieldAndU16(0x12345, 0xABCD);
  EXPECT_EQ(Hex(TakeBytes(out)), "81 00 22 44 AA CC");
}

TEST_F(QXDataStreamTest, NegativeVariableSizeCountIsReportedAndFailsTheWriter) {
  HandleOutputBuf out(16);
  // Capture starts before the writer exists, and the writer lives in an inner scope. That way both
  // the error at the write and the report that follows the writer's scope are caught.
  qxtest::ReportCapture capture;
  {
    QXDataWriter writer(&out, kCurrent, BigEndianizer(), 0);
    // The value is still written as one 16-bit word (FF FE) and two is returned, but the writer is
    // now in error.
    EXPECT_EQ(writer.WriteVariableSizeField(-2), 2u);
    EXPECT_EQ(writer.GetError(), kOutOfRange);
    EXPECT_EQ(writer.WriteU8(1), 0u);  // nothing more is written
  }
  EXPECT_EQ(Hex(TakeBytes(out)), "FF FE");
  // Only reports from that source file are counted. Exactly two are expected, in order: the limit
  // error, then the closing info report.
  auto reports = capture.From("QXDataWriter.cpp");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].level, kDbgError);
  EXPECT_EQ(reports[0].text, "Exceeded limits of TDDataWriter::WriteVariableSizeField");
  EXPECT_EQ(reports[1].level, kDbgInfo);
  EXPECT_EQ(reports[1].text, "QXDataWriter finished with 116 error");
}

// The inputs are: nothing, one byte, a long-form first word with no second word, and a second word
// one byte short. Each must yield 0 with kOutOfRange.
TEST_F(QXDataStreamTest, TruncatedVariableSizeCountFails) {
  for (const char* hex : {"", "00", "80 01", "80 01 23"}) {
    SCOPED_TRACE(hex);
    std::vector<uint8_t> bytes = Bytes(hex);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
    EXPECT_EQ(reader.ReadVariableSizeField(), 0);
    EXPECT_EQ(reader.GetError(), kOutOfRange);
  }
}

// A version to write and read under, the Boolean given, the bytes expected, and the value the
// reader returns.
struct BoolCase {
  uint32_t version;
  uint8_t value;
  const char* bytes;
  uint8_t readBack;
};

// Below 0x04502004 the rows show a 16-bit word: any nonzero value is written as 0x8000 and reads
// back as 1, so 7 comes back as 1. From 0x04502004 on, one byte holds the value unchanged, so 7
// comes back as 7.
TEST_F(QXDataStreamTest, BooleanIsAWordBeforeTheOneByteReleaseAndOneByteFromIt) {
  const BoolCase cases[] = {
      {0x04502003, 1, "80 00", 1}, {0x04502003, 0, "00 00", 0}, {0x04502003, 7, "80 00", 1},
      {0x04502004, 1, "01", 1},    {0x04502004, 0, "00", 0},    {0x04502004, 7, "07", 7},
      {kCurrent, 0xFF, "FF", 0xFF},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    HandleOutputBuf out(4);
    QXDataWriter writer(&out, c.version, BigEndianizer(), 0);
    // The expected size comes from the hex text: "01" has two characters for one byte, while "80
    // 00" has five characters for two bytes.
    EXPECT_EQ(writer.WriteBool(c.value), std::strlen(c.bytes) == 2 ? 1u : 2u);
    std::vector<uint8_t> bytes = TakeBytes(out);
    EXPECT_EQ(Hex(bytes), c.bytes);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, c.version, nullptr, BigEndianizer(), 0);
    EXPECT_EQ(reader.ReadBool(), c.readBack);
    EXPECT_EQ(in.GetRemaining(), 0u);
  }
  // Only bit 15 of the old word counts.
  std::vector<uint8_t> words = Bytes("7F FF C0 00");
  // The four bytes are two old-format words: 0x7FFF, whose bit 15 is clear, and 0xC000, whose bit
  // 15 is set.
  MemInputBuf in(words.data(), 4);
  QXDataReader reader(&in, 0x04502003, nullptr, BigEndianizer(), 0);
  EXPECT_EQ(reader.ReadBool(), 0);
  EXPECT_EQ(reader.ReadBool(), 1);
}

// The bytes hold a word, a byte, then a word again, read under 0x04000000, 0x05000000 and
// 0x04000000 in turn. They add up to the five bytes given, so nothing may remain.
TEST_F(QXDataStreamTest, VersionOverridesNestAndRestore) {
  std::vector<uint8_t> bytes = Bytes("80 00 01 80 00");
  MemInputBuf in(bytes.data(), 5);
  QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
  {
    // An override sets the reader's version for its scope. On destruction it restores the version
    // that was current when it was made, so the inner override returns to 0x04000000, not to
    // kCurrent.
    QXDataReader::VersionOverride outer(&reader, 0x04000000);
    EXPECT_EQ(reader.GetVersion(), 0x04000000u);
    EXPECT_EQ(reader.ReadBool(), 1);  // a word
    {
      QXDataReader::VersionOverride inner(&reader, 0x05000000);
      EXPECT_EQ(reader.ReadBool(), 1);  // a byte
    }
    EXPECT_EQ(reader.GetVersion(), 0x04000000u);
    EXPECT_EQ(reader.ReadBool(), 1);  // a word again
  }
  EXPECT_EQ(reader.GetVersion(), kCurrent);
  EXPECT_EQ(in.GetRemaining(), 0u);
  EXPECT_EQ(reader.GetError(), kNoError);
}

TEST_F(QXDataStreamTest, StreamsAnswerTheirTagsOptionsAndContext) {
  PreflightOutputBuf counter;
  // This constructor takes the string conversion options before the converter. Its last argument,
  // together with the preflight buffer, makes the writer one that only determines size.
  QXDataWriter writer(&counter, kCurrent, kStringDataToUTF8, BigEndianizer(), kWriterDeterminingSizeWithoutData);
  EXPECT_EQ(writer.GetType(), QXDataWriter::kType);
  uint32_t tag = writer.GetType();
  // The tag's four bytes, in memory order, are compared as text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tag), 4), "QXDW");
  EXPECT_EQ(writer.GetVersion(), kCurrent);
  EXPECT_EQ(writer.GetDsp(), nullptr);
  EXPECT_EQ(writer.GetMode(), 0);
  EXPECT_FALSE(writer.IsRTDataWriter());
  EXPECT_TRUE(writer.IsOnlyDeterminingSize());
  EXPECT_EQ(writer.IsDeterminingSizeWithoutData(), 1);
  EXPECT_EQ(writer.GetStringDataConversionOptions(), kStringDataToUTF8);

  // Without the options argument, string conversion falls back to kStringDataAsStored.
  HandleOutputBuf out(4);
  QXDataWriter plain(&out, kCurrent, BigEndianizer(), 0);
  EXPECT_FALSE(plain.IsOnlyDeterminingSize());
  EXPECT_EQ(plain.IsDeterminingSizeWithoutData(), 0);
  EXPECT_EQ(plain.GetStringDataConversionOptions(), kStringDataAsStored);
  // A writer given no buffer at all is still not a size-only writer, so that mode does not follow
  // from a missing buffer.
  QXDataWriter bufferless(nullptr, kCurrent, BigEndianizer(), 0);
  EXPECT_FALSE(bufferless.IsOnlyDeterminingSize());

  // An empty input is enough here, because this part of the test only queries the reader and never
  // reads.
  MemInputBuf in(nullptr, 0);
  QXDataReader reader(&in, 0x09002000, FakeContext(), kStringDataToNarrow, BigEndianizer(),
                      kReaderCheckUnresolvedClasses);
  tag = reader.GetType();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tag), 4), "QXDR");
  EXPECT_EQ(reader.GetVersion(), 0x09002000u);
  EXPECT_EQ(reader.GetContext(), FakeContext());
  EXPECT_EQ(reader.GetReaderOptions(), kReaderCheckUnresolvedClasses);
  EXPECT_EQ(reader.GetStringDataConversionOptions(), kStringDataToNarrow);

  // A reader on its caller's context reads under that context.
  PersistTDData shared(0x08602039, FakeContext());
  // A reader built on an existing PersistTDData reports that object. It takes its version and
  // context from it, not from arguments of its own.
  QXDataReader onShared(&shared, &in, nullptr, 0);
  EXPECT_EQ(onShared.GetPersistTDData(), &shared);
  EXPECT_EQ(onShared.GetVersion(), 0x08602039u);
  EXPECT_EQ(onShared.GetContext(), FakeContext());
  EXPECT_EQ(onShared.GetStringDataConversionOptions(), kStringDataAsStored);
  QXDataWriter writerOnShared(&shared, &out, nullptr, 0);
  EXPECT_EQ(writerOnShared.GetPersistTDData(), &shared);
}

// The rows show the rules. The switch is on from 0x08602039. A type list is kept only when the
// switch is on and types are not omitted. Consolidation happens when the switch is on, suppression
// is off, and there is a list, queued indices or omitted types.
TEST_F(QXDataStreamTest, ConsolidatedTypesNeedTheirReleaseAndARequest) {
  struct Case {
    uint32_t version;
    TMTypeList* list;
    int32_t omit, queue, suppress;
    int32_t switchOn;
    bool keepsList;
    int32_t consolidated;
  } cases[] = {
      {0x08602038, FakeList(), 0, 0, 0, 0, false, 0},  // too old: list dropped
      {0x08602039, FakeList(), 0, 0, 0, 1, true, 1},
      {0x08602039, nullptr, 0, 0, 0, 1, false, 0},     // nothing asked for
      {0x08602039, nullptr, 0, 1, 0, 1, false, 1},     // queued indices
      {0x08602039, FakeList(), 1, 0, 0, 1, false, 1},  // types omitted: no list
      {0x08602039, FakeList(), 0, 0, 1, 1, true, 0},   // suppressed by the host
      {0x09002005, FakeList(), 0, 0, 0, 1, true, 1},   // judged through the table
  };
  for (const Case& c : cases) {
    // The version's four in-memory bytes label each row in failure output.
    SCOPED_TRACE(Hex(&c.version, 4));
    PersistTDData context(c.list, FakeContext(), c.version, c.omit, c.queue);
    // Suppression is set after construction. The suppressed row shows that it turns consolidation
    // off but does not drop the list.
    context.SetSuppressConsolidatedTypes(c.suppress);
    EXPECT_EQ(context.GetConsolidatedSwitch(), c.switchOn);
    EXPECT_EQ(context.GetTypeList() != nullptr, c.keepsList);
    EXPECT_EQ(context.PersistingWithConsolidatedTypes(), c.consolidated);
    EXPECT_EQ(context.GetType(), PersistTDData::kType);
    EXPECT_EQ(context.GetContext(), FakeContext());
  }
  // SetTypeList follows the same rule.
  PersistTDData old(0x08000000, nullptr);
  old.SetTypeList(FakeList());
  EXPECT_EQ(old.GetTypeList(), nullptr);
  PersistTDData current(kCurrent, nullptr);
  current.SetTypeList(FakeList());
  EXPECT_EQ(current.GetTypeList(), FakeList());
  PersistTDData omitting(nullptr, nullptr, kCurrent, 1, 0);
  omitting.SetTypeList(FakeList());
  EXPECT_EQ(omitting.GetTypeList(), nullptr);
}

TEST_F(QXDataStreamTest, ContextAboveItsReferenceReportsOnceWhenBuilt) {
  qxtest::ReportCapture capture;
  // With no list and no queue, this context has the switch on yet does not consolidate, and
  // building it is expected to report once.
  PersistTDData forApi(nullptr, nullptr, 0x21002000, 0x20006000, 0, 0);
  EXPECT_EQ(forApi.GetConsolidatedSwitch(), 1);
  EXPECT_EQ(forApi.PersistingWithConsolidatedTypes(), 0);
  {
    HandleOutputBuf out(4);
    // A writer for a version one above the running one builds its own context, which gives the
    // second report of the same text.
    QXDataWriter newer(&out, kCurrent + 1, BigEndianizer(), 0);
    newer.WriteU8(0);
  }
  auto reports = capture.From("PersistTDData.cpp");
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& r : reports) {
    EXPECT_EQ(r.level, kDbgError);
    EXPECT_EQ(r.text, "The API version should be passed to QXDataWriter");
  }
  // Judged for an older release line, the same version is not reported.
  capture.Clear();
  // With the two version arguments swapped relative to forApi, neither building this context nor
  // copying it reports anything.
  PersistTDData plain(nullptr, nullptr, 0x20006000, 0x21002000, 0, 0);
  PersistTDData copy(plain);
  EXPECT_TRUE(capture.From("PersistTDData.cpp").empty());
}

// Every stream judges its version for the application installed when it is
// made: a reader of this release is silent under this release, reports under
// an older one installed after it, and is silent again once this one is back.
TEST_F(QXDataStreamTest, StreamsJudgeForTheApplicationInstalledWhenMade) {
  qxtest::ReportCapture capture;
  const uint8_t bytes[1] = {};
  // Each call clears the capture, builds one reader at kCurrent and counts the reports from
  // PersistTDData.cpp, so every call is judged on its own.
  const auto readerReports = [&] {
    capture.Clear();
    MemInputBuf in(bytes, sizeof bytes);
    QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
    return capture.From("PersistTDData.cpp").size();
  };
  EXPECT_EQ(GetRunningVersion(), kCurrent);
  EXPECT_EQ(readerReports(), 0u);
  {
    // While the older application is installed, a kCurrent reader is above the running version and
    // reports once. When this object's scope ends, the fixture's version is back.
    const qxtest::ScopedTestApp older(0x20006000);
    EXPECT_EQ(GetRunningVersion(), 0x20006000u);
    EXPECT_EQ(readerReports(), 1u);
    // A context at the older application's own version has the switch on.
    EXPECT_EQ(PersistTDData(0x20006000, nullptr).GetConsolidatedSwitch(), 1);
  }
  EXPECT_EQ(GetRunningVersion(), kCurrent);
  EXPECT_EQ(readerReports(), 0u);
}

// Each pair brackets a boundary: the earlier version answers 1 and the next answers 0. Because
// 0x09002005 answers 1 although it is above 0x08604005, the answer depends on the release line and
// not only on numeric order.
TEST_F(QXDataStreamTest, SuppressedConsolidatedTypesArriveWithTheirRelease) {
  EXPECT_EQ(PersistTDData(0x08604004, nullptr).VersionUsedSuppressedConsolidatedTypes(), 1);
  EXPECT_EQ(PersistTDData(0x08604005, nullptr).VersionUsedSuppressedConsolidatedTypes(), 0);
  EXPECT_EQ(PersistTDData(0x09002005, nullptr).VersionUsedSuppressedConsolidatedTypes(), 1);  // row 8.6 -> 9.0
  EXPECT_EQ(PersistTDData(0x09002006, nullptr).VersionUsedSuppressedConsolidatedTypes(), 0);
}

TEST_F(QXDataStreamTest, CopiedContextOwnsItsOwnIndexQueue) {
  // This context has no list or context, runs at the running version, and queues indices (last
  // argument 1).
  PersistTDData context(nullptr, nullptr, kCurrent, 0, 1);
  context.SetSuppressConsolidatedTypes(1);
  // The sink records each warning code in the order it arrives.
  struct Sink : SaveForPrevWarningSink {
    std::vector<int32_t> codes;
    void LogSaveForPrevWarning(int32_t code) override { codes.push_back(code); }
  } sink;
  context.SetSaveForPrevWarningSink(&sink);
  ASSERT_EQ(context.QueueIndex(4), kNoError);
  ASSERT_EQ(context.QueueIndex(9), kNoError);

  // The copy carries the flags and the sink pointer, but gets a queue of its own. Popping 4 from
  // the copy leaves it one entry, while the original still holds both.
  PersistTDData copy(context);
  EXPECT_EQ(copy.GetSuppressConsolidatedTypes(), 1);
  EXPECT_EQ(copy.GetQueueIndices(), 1);
  EXPECT_EQ(copy.GetConsolidatedSwitch(), 1);
  int32_t index = 0;
  ASSERT_TRUE(copy.PopQueuedIndex(&index));
  EXPECT_EQ(index, 4);
  EXPECT_EQ(copy.QueuedIndexCount(), 1);
  EXPECT_EQ(context.QueuedIndexCount(), 2);  // the original keeps both
  copy.LogSaveForPrevWarning(1);
  context.LogSaveForPrevWarning(2);
  // The copy and the original log to the same sink, so the codes arrive in call order.
  EXPECT_EQ(sink.codes, (std::vector<int32_t>{1, 2}));
  PersistTDData silent(kCurrent, nullptr);
  silent.LogSaveForPrevWarning(3);  // no sink: nothing happens
  // A context that never queued anything has nothing to pop.
  EXPECT_FALSE(silent.PopQueuedIndex(&index));
}

// --- How data plans may move numbers through a stream ----------------------------

// A reader class of a host's own.
class HostReader : public QXDataReader {
 public:
  using QXDataReader::QXDataReader;
  // Counts each call before forwarding, so a test can tell whether reading went through this
  // virtual slot.
  uint32_t ReadBytes(void* dest, uint32_t n) override {
    ++byteReads;
    return QXDataReader::ReadBytes(dest, n);
  }
  int32_t byteReads = 0;
};

// A converter of a host's own class, derived from the swapping one.
class HostSwappingEndianizer : public _SwappingEndianizer {};

// Plans move numbers themselves only through the library's own stream
// classes with the library's own converters, whatever the converter is known
// by: a class a host derived, or a converter of its own, has every number go
// through its operations.
TEST_F(QXDataStreamTest, PlansMoveNumbersOnlyThroughTheLibrarysClassesAndConverters) {
  // A null converter plans the same order as the big-endian one. The non-swapping and native
  // converters keep bytes as stored. A class derived from the swapping converter counts as the
  // host's own, even though it adds nothing.
  const HostSwappingEndianizer hostConverter;
  struct Case {
    const char* what;
    const Endianizer* converter;
    NumberByteOrder order;
  } cases[] = {
      {"big-endian", BigEndianizer(), NumberByteOrder::kReversed},
      {"default", nullptr, NumberByteOrder::kReversed},
      {"non-swapping", NonSwappingEndianizerInstance(), NumberByteOrder::kAsStored},
      {"native", NativeEndianizerInstance(), NumberByteOrder::kAsStored},
      {"host's converter", &hostConverter, NumberByteOrder::kOwn},
  };
  PersistTDData context(kCurrent, nullptr);
  const uint8_t bytes[4] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemInputBuf in(bytes, sizeof bytes);
    HandleOutputBuf out(16);
    // None of these streams reads or writes. Each is built on the same buffers only to be asked
    // for its planned byte order.
    const QXDataReader reader(&in, kCurrent, nullptr, c.converter, 0);
    const TDDataReader records(&context, &in, c.converter, 0);
    const HostReader hostReader(&in, kCurrent, nullptr, c.converter, 0);
    const QXDataWriter writer(&out, kCurrent, c.converter, 0);
    const TDDataWriter recordWriter(&context, &out, c.converter);
    const MarkingWriter hostWriter(&out, kCurrent, c.converter, 0);
    EXPECT_EQ(reader.PlannedByteOrder(), c.order);
    EXPECT_EQ(records.PlannedByteOrder(), c.order);
    EXPECT_EQ(writer.PlannedByteOrder(), c.order);
    EXPECT_EQ(recordWriter.PlannedByteOrder(), c.order);
    // The host's subclasses answer kOwn whatever converter they were given, while the library's
    // reader and writer classes, with or without a context, follow the converter.
    EXPECT_EQ(hostReader.PlannedByteOrder(), NumberByteOrder::kOwn);
    EXPECT_EQ(hostWriter.PlannedByteOrder(), NumberByteOrder::kOwn);
    // Asked again, the answers stand.
    EXPECT_EQ(reader.PlannedByteOrder(), c.order);
    EXPECT_EQ(hostReader.PlannedByteOrder(), NumberByteOrder::kOwn);
  }
}

// A host's reader class may read strings its own way: data that has a plan is
// left to the kinds, which read through its slots, also with the big-endian
// converter; the library's reader has the plan read it. The values agree.
TEST_F(QXDataStreamTest, AHostsReaderClassIsLeftToTheKinds) {
  // A cluster of two elements, built with an empty name and checked in. The assertion makes sure
  // the type has a data plan, so both reading paths are exercised.
  TDWCluster w(reinterpret_cast<const unsigned char*>(""));
  w << GetiL() << GetStringTD();
  const TDRCluster type = w.CheckIn();
  ASSERT_NE(type.GetImp()->DataPlan(), nullptr);
  // These are a four-byte 5, then the string's four-byte length 2, then its two bytes.
  const std::vector<uint8_t> bytes = Bytes("00 00 00 05 00 00 00 02 41 42");
  for (bool host : {false, true}) {
    SCOPED_TRACE(host ? "host's reader" : "library's reader");
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    HostReader hostReader(&in, kCurrent, nullptr, BigEndianizer(), 0);
    // Both readers sit on the same input, but each loop pass reads through only one of them.
    QXDataReader plain(&in, kCurrent, nullptr, BigEndianizer(), 0);
    QXDataReader* reader = host ? &hostReader : &plain;
    alignas(8) uint8_t data[64] = {};
    // The zeroed buffer is filled with the type's default data before reading. DeflateData at the
    // end of the pass is its counterpart for the same buffer.
    ASSERT_EQ(type.InflateDefData(data, 0, 1, 0), kNoError);
    int32_t err = 0;
    type.ReadData(reader, data, 1, &err);
    EXPECT_EQ(err, kNoError);
    EXPECT_EQ(reader->GetError(), kNoError);
    // In the host pass, one ReadBytes call shows that the string body was read through the
    // subclass's slot. In the library pass, hostReader is never used.
    EXPECT_EQ(hostReader.byteReads, host ? 1 : 0);
    int32_t number = 0;
    LStrHandle text = nullptr;
    // Element offsets come from the type, and memcpy copies the values out without reading through
    // a cast pointer.
    std::memcpy(&number, data + type.GetEltOffset(0, nullptr), sizeof number);
    std::memcpy(&text, data + type.GetEltOffset(1, nullptr), sizeof text);
    EXPECT_EQ(number, 5);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*text)->str), static_cast<size_t>((*text)->cnt)), "AB");
    type.DeflateData(data, 1);
  }
}

TEST_F(QXDataStreamTest, ContextOfTheRunningVersionIsShared) {
  // Two calls return the same object. It is at the running version, with no context and no type
  // list.
  PersistTDData* current = GetPersistTDDataCurrentVersion();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current, GetPersistTDDataCurrentVersion());
  EXPECT_EQ(current->GetVersion(), kCurrent);
  EXPECT_EQ(current->GetContext(), nullptr);
  EXPECT_EQ(current->GetTypeList(), nullptr);
}

// --- The steps of embedded types that need no type -----------------------------

TEST_F(QXDataStreamTest, ConsolidatedEmbeddedTypeIsAnIndexIntoTheSharedList) {
  // The bytes are a one-word count 3, then a two-word count 0x8001 0x0000, which is (1 << 16) | 0
  // = 0x10000.
  std::vector<uint8_t> bytes = Bytes("00 03 80 01 00 00");
  {
    // The reader takes its converter from its null argument. As with the null-converter case
    // above, the bytes are read big-endian.
    PersistTDData context(FakeList(), nullptr, kCurrent, 0, 0);
    MemInputBuf in(bytes.data(), 6);
    QXDataReader reader(&context, &in, nullptr, 0);
    int32_t index = -1;
    ASSERT_TRUE(reader.ReadConsolidatedTypeIndex(&index));
    EXPECT_EQ(index, 3);
    ASSERT_TRUE(reader.ReadConsolidatedTypeIndex(&index));
    EXPECT_EQ(index, 0x10000);
  }
  {
    // A queueing context returns index 0 for each read and keeps the real indices in read order,
    // so the first pop gives 3.
    PersistTDData queueing(nullptr, nullptr, kCurrent, 0, 1);
    MemInputBuf in(bytes.data(), 6);
    QXDataReader reader(&queueing, &in, nullptr, 0);
    int32_t index = -1;
    ASSERT_TRUE(reader.ReadConsolidatedTypeIndex(&index));
    EXPECT_EQ(index, 0);  // queued instead: the null type
    ASSERT_TRUE(reader.ReadConsolidatedTypeIndex(&index));
    EXPECT_EQ(queueing.QueuedIndexCount(), 2);
    ASSERT_TRUE(queueing.PopQueuedIndex(&index));
    EXPECT_EQ(index, 3);
  }
  {
    // When types are omitted, the call succeeds with 0 but still consumes the first count, leaving
    // the position at 2.
    PersistTDData omitting(nullptr, nullptr, kCurrent, 1, 0);
    MemInputBuf in(bytes.data(), 6);
    QXDataReader reader(&omitting, &in, nullptr, 0);
    int32_t index = -1;
    ASSERT_TRUE(reader.ReadConsolidatedTypeIndex(&index));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(in.GetPosition(), 2u);
  }
  {
    // With no consolidation, the call refuses and reads nothing, so the position stays at 0.
    PersistTDData unconsolidated(kCurrent, nullptr);
    MemInputBuf in(bytes.data(), 6);
    QXDataReader reader(&unconsolidated, &in, nullptr, 0);
    int32_t index = -1;
    EXPECT_FALSE(reader.ReadConsolidatedTypeIndex(&index));
    EXPECT_EQ(in.GetPosition(), 0u);
  }
}

// Each row is a four-byte record count, then (after the records) a 16-bit record number. Judging
// by the skip below, records take two bytes each. A count is refused when count * 2 + 2 exceeds
// what remains. For example, count 2 needs 2 * 2 + 2 = 6 bytes, and exactly six follow. Count 1
// needs four, but only two follow.
TEST_F(QXDataStreamTest, EmbeddedTypeListFrame) {
  struct Case {
    const char* bytes;
    uint32_t records;
    int32_t number;
    ZvErr error;
  } cases[] = {
      {"00 00 00 00  00 00", 0, -1, kNoError},        // the null type
      {"00 00 00 00  00 01 00 05", 0, 5, kNoError},  // one type: record 5
      {"00 00 00 00  00 02 00 05", 0, -1, kCorruptData},
      {"00 00 00 00  80 01 00 00", 0, -1, kCorruptData},
      {"00 00 00 01  00 00", 0, -1, kOutOfRange},       // a record and a trailer do not fit
      {"FF FF FF FF  00 00", 0, -1, kOutOfRange},       // a count that would wrap
      {"00 00 00 02  00 00 00 00 00 00", 2, -1, kNoError},  // (records not read here)
      {"00 00 00", 0, -1, kOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<uint8_t> bytes = Bytes(c.bytes);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
    EXPECT_EQ(reader.ReadEmbeddedRecordCount(), c.records);
    // Skip over the records so that the trailer is read next.
    if (c.records) reader.Skip(2 * c.records);
    EXPECT_EQ(reader.ReadEmbeddedRecordNumber(), c.number);
    EXPECT_EQ(reader.GetError(), c.error);
  }
}

// Plain function pointers carry no state, so the callback's result and call count live in globals
// that the test sets and inspects.
ZvErr gOldReaderError = kNoError;
int gOldReaderCalls = 0;
// Checks that the reader passes a null output through and runs at the old version being read.
ZvErr CountingOldReader(TDImpPtr* out, QXDataReader* reader) {
  ++gOldReaderCalls;
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(reader->GetVersion(), 0x08002183u);
  return gOldReaderError;
}

// Writes one marker word and returns its byte count, so the output shows that this callback ran.
uint32_t CountingOldWriter(QXDataWriter* writer, const TDR&) { return writer->WriteU16(0xABCD); }

TEST_F(QXDataStreamTest, OldReleasesGoThroughTheHostsProcedures) {
  // The callbacks are process-wide. Only non-fatal EXPECTs run before they are cleared at the end,
  // so a failing check still leaves no callback behind for later tests.
  QXDataReader::SetReadOldTDProc(CountingOldReader);
  QXDataWriter::SetWriteOldTDProc(CountingOldWriter);
  MemInputBuf in(nullptr, 0);
  QXDataReader reader(&in, 0x08002183, nullptr, BigEndianizer(), 0);
  gOldReaderCalls = 0;
  // The call returns the callback's status. A failure is also stored as the reader's error.
  EXPECT_EQ(reader.ReadOldFormatTD(nullptr), kNoError);
  gOldReaderError = kCorruptData;
  EXPECT_EQ(reader.ReadOldFormatTD(nullptr), kCorruptData);
  EXPECT_EQ(reader.GetError(), kCorruptData);
  EXPECT_EQ(gOldReaderCalls, 2);
  gOldReaderError = kNoError;

  HandleOutputBuf out(4);
  QXDataWriter writer(&out, 0x08002183, BigEndianizer(), 0);
  // At this old version, WriteTD hands off to the registered callback, and only its two bytes
  // appear.
  EXPECT_EQ(writer.WriteTD(TDR()), 2u);
  EXPECT_EQ(Hex(TakeBytes(out)), "AB CD");
  QXDataReader::SetReadOldTDProc(nullptr);
  QXDataWriter::SetWriteOldTDProc(nullptr);
}

TEST_F(QXDataStreamTest, FailedWriterWritesNoEmbeddedType) {
  HandleOutputBuf out(4);
  qxtest::ReportCapture capture;
  {
    QXDataWriter writer(&out, kCurrent, BigEndianizer(), 0);
    // The error is set by hand, so the writer is failed before it writes anything.
    writer.SetError(kGenericFailure);
    EXPECT_EQ(writer.WriteTD(TDR()), 0u);
    EXPECT_EQ(writer.GetError(), kGenericFailure);
  }
  EXPECT_TRUE(TakeBytes(out).empty());
  // The closing report is caught because capture began before the writer's scope.
  EXPECT_TRUE(capture.Has(0x4c90d3a2, "QXDataWriter finished with 42 error"));
}

TEST_F(QXDataStreamTest, OldReleaseWithoutTheHostsReaderFailsTheRead) {
  // The version of a read can come from the input itself: a missing host
  // reader fails that read and leaves the process alone.
  QXDataReader::SetReadOldTDProc(nullptr);
  MemInputBuf in(nullptr, 0);
  QXDataReader reader(&in, 0x08002183, nullptr, BigEndianizer(), 0);
  qxtest::ReportCapture capture;
  // Both the direct old-format read and ReadTD fail without a callback. ReadTD returns a null
  // type, and the reader keeps kNotSupported.
  EXPECT_EQ(reader.ReadOldFormatTD(nullptr), kNotSupported);
  EXPECT_TRUE(reader.ReadTD().IsNull());
  EXPECT_EQ(reader.GetError(), kNotSupported);
  // Only reports with this id are looked at, and the first must be the error text.
  const std::vector<qxtest::Report> reports = capture.WithId(0x2b7e41d0);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].level, kDbgError);
  EXPECT_EQ(reports[0].text, "No callback to read old TD");
}

using QXDataStreamDeathTest = QXDataStreamTest;

// The DeathTest fixture name lets googletest order these tests before the others, as it does for
// that suffix.
TEST_F(QXDataStreamDeathTest, OldReleaseWithoutTheHostsWriterIsFatal) {
  QXDataWriter::SetWriteOldTDProc(nullptr);
  HandleOutputBuf out(4);
  QXDataWriter writer(&out, 0x08002183, BigEndianizer(), 0);
  EXPECT_DEATH(writer.WriteTD(TDR()), "No callback to write old TD");
}

// --- Counts from the stream ------------------------------------------------------

TEST_F(QXDataStreamTest, CountsAreCheckedAgainstTheRemainingInput) {
  struct Case {
    const char* bytes;
    uint32_t minEach;
    int32_t count;
    ZvErr error;
  } cases[] = {
      {"00 00 00 02 AA BB", 1, 2, kNoError},
      {"00 00 00 03 AA BB", 1, 0, kOutOfRange},
      {"00 00 00 01 AA BB", 2, 1, kNoError},
      {"00 00 00 02 AA BB", 2, 0, kOutOfRange},
      {"FF FF FF FF AA BB", 1, 0, kOutOfRange},  // negative
      {"7F FF FF FF AA BB", 1, 0, kOutOfRange},
      {"40 00 00 00 AA BB", 0, 0x40000000, kNoError},  // nothing to read per element
      {"00 00 00", 1, 0, kOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<uint8_t> bytes = Bytes(c.bytes);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
    EXPECT_EQ(reader.ReadCheckedCount(c.minEach), c.count);
    EXPECT_EQ(reader.GetError(), c.error);
  }
}

TEST_F(QXDataStreamTest, TypeRecordReaderGrowsItsScratchBuffer) {
  PersistTDData context(kCurrent, nullptr);
  MemInputBuf in(nullptr, 0);
  TDDataReader reader(&context, &in, nullptr, 0);
  // The buffer starts with size zero. A smaller request returns the same pointer, and a larger one
  // grows the buffer to the size asked for.
  EXPECT_EQ(reader.GetScratchBufferSize(), 0u);
  uint8_t* small = reader.GetScratchBuffer(1024);
  ASSERT_NE(small, nullptr);
  // Filling the full length asked for checks that each returned block really spans that many
  // bytes.
  std::memset(small, 0x5A, 1024);
  EXPECT_EQ(reader.GetScratchBuffer(100), small);  // big enough already
  uint8_t* large = reader.GetScratchBuffer(4096);
  ASSERT_NE(large, nullptr);
  std::memset(large, 0xA5, 4096);
  EXPECT_EQ(reader.GetScratchBufferSize(), 4096u);
  // A record reader answers with QXDataReader's tag.
  EXPECT_EQ(reader.GetType(), QXDataReader::kType);

  HandleOutputBuf out(4);
  TDDataWriter writer(&context, &out, nullptr);
  // Built without options, the record writer reports none and keeps the context it was given.
  EXPECT_EQ(writer.GetWriterOptions(), 0);
  EXPECT_EQ(writer.GetPersistTDData(), &context);
}

}  // namespace
