// Embedded types and typed data through the flattened-data streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "StreamTestSupport.h"
#include "TestApp.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;

// A kind whose data is `count` 32-bit words read and written through the
// stream's own slots.
class WordsImp : public qxtest::TestLeafImp {
 public:
  WordsImp() : TestLeafImp(kTDInt32Code) {}
  // Fills `count` words with the reader's ReadI32 and copies the reader's error into `*error` only
  // when a pointer is given; the size returned is `count * 4` whatever the reads met, so callers
  // learn of failure through the error alone.
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override {
    auto* words = static_cast<int32_t*>(data);
    for (int32_t i = 0; i < count; ++i) words[i] = reader->ReadI32();
    if (error) *error = reader->GetError();
    return count * 4;
  }
  // Mirrors ReadData word for word, so bytes written here read back through it unchanged.
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override {
    auto* words = static_cast<const int32_t*>(data);
    for (int32_t i = 0; i < count; ++i) writer->WriteI32(words[i]);
    if (error) *error = writer->GetError();
    return count * 4;
  }
};

// Each test gets its own test app and its own WordsImp-backed type; kCurrent is the version every
// stream below is opened with.
class QXDataStreamTDTest : public ::testing::Test {
 protected:
  qxtest::ScopedTestApp m_app;
  const uint32_t kCurrent = qxtest::ScopedTestApp::kVersion;
  const TDR m_words{TDImpPtr(new WordsImp), 1};
};

TEST_F(QXDataStreamTDTest, DataGoesThroughTheTypesOwnReaderAndWriter) {
  const int32_t words[2] = {0x01020304, -1};
  // The writer lives in its own block and is gone before the bytes are taken from `out`.
  HandleOutputBuf out(8);
  {
    QXDataWriter writer(&out, kCurrent, BigEndianizer(), 0);
    EXPECT_EQ(writer.WriteData(m_words, words, 2), kNoError);
  }
  std::vector<uint8_t> bytes = qxtest::TakeBytes(out);
  // Big-endian words: 0x01020304 gives 01 02 03 04 and -1 gives FF FF FF FF.
  EXPECT_EQ(Hex(bytes), "01 02 03 04 FF FF FF FF");

  int32_t back[2] = {};
  MemInputBuf in(bytes.data(), 8);
  QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
  EXPECT_EQ(reader.ReadData(m_words, back, 2), kNoError);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
  // Truncated: the reader's status.
  EXPECT_EQ(reader.ReadData(m_words, back, 1), kOutOfRange);
}

// An error set on a stream beforehand is returned by WriteData or ReadData, and neither touches
// the buffer: no bytes come out and the input position stays at 0.
TEST_F(QXDataStreamTDTest, FailedStreamsMoveNoData) {
  const int32_t word = 7;
  HandleOutputBuf out(8);
  qxtest::ReportCapture capture;
  {
    QXDataWriter writer(&out, kCurrent, BigEndianizer(), 0);
    writer.SetError(kGenericFailure);
    EXPECT_EQ(writer.WriteData(m_words, &word, 1), kGenericFailure);
  }
  EXPECT_TRUE(qxtest::TakeBytes(out).empty());
  std::vector<uint8_t> bytes = Bytes("00 00 00 09");
  MemInputBuf in(bytes.data(), 4);
  QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
  reader.SetError(kCorruptData);
  int32_t back = 0;
  EXPECT_EQ(reader.ReadData(m_words, &back, 1), kCorruptData);
  EXPECT_EQ(in.GetPosition(), 0u);
}

TEST_F(QXDataStreamTDTest, EmbeddedTypeListWithoutRecords) {
  struct Case {
    const char* bytes;
    ZvErr error;
  } cases[] = {
      {"00 00 00 00 00 00", kNoError},          // the null type
      {"00 00 00 00 00 02 00 00", kCorruptData},  // two types: corrupt
      {"00 00 00 00 00 01 00 00", kNoError},     // a record number no record gave
      {"00 00 00 00", kOutOfRange},
      {"FF FF FF FF 00 00", kOutOfRange},
  };
  // Every case yields the null type; only the reader's error tells the cases apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<uint8_t> bytes = Bytes(c.bytes);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
    qxtest::ReportCapture capture;
    EXPECT_TRUE(reader.ReadTD().IsNull());
    EXPECT_EQ(reader.GetError(), c.error);
  }
  // A record number of 3 with no records is reported with its index and still gives the null type.
  std::vector<uint8_t> bytes = Bytes("00 00 00 00 00 01 00 03");
  MemInputBuf in(bytes.data(), 8);
  QXDataReader reader(&in, kCurrent, nullptr, BigEndianizer(), 0);
  qxtest::ReportCapture capture;
  EXPECT_TRUE(reader.ReadTD().IsNull());
  EXPECT_TRUE(capture.Has(0x2b7e41d3, "Invalid type index: 3, 0"));
}

// With a queueing context, ReadTD reads a two-byte index, queues it and returns null: "00 00"
// queues 0, then "00 04" queues 4, popped in read order.
TEST_F(QXDataStreamTDTest, ConsolidatedEmbeddedTypeOfIndexZeroOrQueuedIsNull) {
  std::vector<uint8_t> bytes = Bytes("00 00 00 04");
  PersistTDData queueing(nullptr, nullptr, kCurrent, 0, 1);
  MemInputBuf in(bytes.data(), 4);
  QXDataReader reader(&queueing, &in, nullptr, 0);
  EXPECT_TRUE(reader.ReadTD().IsNull());
  EXPECT_TRUE(reader.ReadTD().IsNull());
  EXPECT_EQ(reader.GetError(), kNoError);
  int32_t index = -1;
  ASSERT_EQ(queueing.QueuedIndexCount(), 2);
  queueing.PopQueuedIndex(&index);
  EXPECT_EQ(index, 0);
  queueing.PopQueuedIndex(&index);
  EXPECT_EQ(index, 4);
}

// Keeps the slot the hook was handed, so the test can tell the hook ran.
TDImpPtr* gOldOut = nullptr;
ZvErr OldReaderGivingAWord(TDImpPtr* out, QXDataReader*) {
  gOldOut = out;
  *out = TDImpPtr(new WordsImp);
  return kNoError;
}

TEST_F(QXDataStreamTDTest, OldReleaseTypeComesFromTheHostsReader) {
  // The input is empty, so the type can only come from the hook set here; the hook is cleared at
  // the end so later readers do not call it.
  QXDataReader::SetReadOldTDProc(OldReaderGivingAWord);
  MemInputBuf in(nullptr, 0);
  QXDataReader reader(&in, 0x08002183, nullptr, BigEndianizer(), 0);
  TDR type = reader.ReadTD();
  EXPECT_FALSE(type.IsNull());
  EXPECT_NE(gOldOut, nullptr);
  EXPECT_EQ(reader.GetError(), kNoError);
  QXDataReader::SetReadOldTDProc(nullptr);
}

}  // namespace
