// The size a type record announces, for a type of every built kind: readers
// that step from record to record by it, and the flattened-type cache, which
// keys and skips a record by it, depend on its being the bytes the record
// takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KindCatalogue.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDRCRefnum.h"
#include "typhold/TMTypeList.h"
#include "zorvik/StringUtils.h"

namespace {

using qxtest::KindSample;
using qxtest::ReportCapture;
using qxtest::VariableSizeCount;
using qxtest::VariableSizeCountAt;

constexpr uint32_t kIdWrongSize = 0x1f64c200;
constexpr uint32_t kIdCacheUnexpectedSize = 0x6b2e5900;

// Steps over the records of a one-type list by the sizes they announce and
// answers what is wrong with where that leads: every size must cover at least
// its own field and header word and stay within the bytes, and the steps must
// land exactly on the list's one entry, which names one of the records and
// ends the bytes.
std::string WalkRecordsBySize(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return "no record count";
  const uint32_t records = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
  size_t at = 4;
  for (uint32_t k = 0; k < records; ++k) {
    const VariableSizeCount size = VariableSizeCountAt(bytes, at);
    if (size.width == 0 || size.value < size.width + 2 || at + size.value > bytes.size()) {
      return "record " + std::to_string(k) + " announces " + std::to_string(size.value) + " bytes at offset " +
             std::to_string(at) + " of " + std::to_string(bytes.size());
    }
    at += size.value;
  }
  const VariableSizeCount entries = VariableSizeCountAt(bytes, at);
  const VariableSizeCount index = VariableSizeCountAt(bytes, at + entries.width);
  if (entries.width == 0 || entries.value != 1 || index.width == 0 || index.value >= records ||
      at + entries.width + index.width != bytes.size()) {
    return "the records' sizes end at offset " + std::to_string(at) + ", not at the list's entry";
  }
  return "";
}

class KindRecordSize : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_host.Started()); }

  qxtest::KindHost m_host;
  PersistTDData m_context{GetRunningVersion(), nullptr};
};

TEST_F(KindRecordSize, EveryKindsRecordsAnnounceTheBytesTheyTake) {
  for (const KindSample& sample : qxtest::BuiltKindSamples()) {
    SCOPED_TRACE(sample.name);
    ASSERT_FALSE(sample.type.IsNull());
    ReportCapture capture;
    const std::vector<uint8_t> bytes = qxtest::FlattenedOneType(&m_context, sample.type);
    EXPECT_TRUE(capture.WithId(kIdWrongSize).empty()) << qxtest::Hex(bytes);
    EXPECT_EQ(WalkRecordsBySize(bytes), "") << qxtest::Hex(bytes);
  }
}

// Sized on an empty writer, a type counts the records it writes (its members'
// and its own); sized again on the same writer, which has saved it by then,
// it counts nothing.
TEST_F(KindRecordSize, EveryKindIsSizedAsItsRecordsAndThenAsNothing) {
  for (const KindSample& sample : qxtest::BuiltKindSamples()) {
    SCOPED_TRACE(sample.name);
    const std::vector<uint8_t> bytes = qxtest::FlattenedOneType(&m_context, sample.type);
    HandleOutputBuf out(16);
    TDDataWriter writer(&m_context, &out, BigEndianizer());
    int32_t first = -1, again = -1;
    EXPECT_EQ(sample.type.GetFlatSizeForSaving(&first, &writer), kNoError);
    EXPECT_EQ(sample.type.GetFlatSizeForSaving(&again, &writer), kNoError);
    // The list adds its record count, its entry count and the entry's number.
    EXPECT_EQ(first, static_cast<int32_t>(bytes.size()) - 8) << qxtest::Hex(bytes);
    EXPECT_EQ(again, 0);
  }
}

// With a shared type list, the types a record's payload embeds (a tag's or an
// RC refnum's user data) are named by their index in the list, which is
// written elsewhere: each record announces those bytes, not the whole type
// lists the same record carries without a shared list, and reads back
// through a reader on the same list.
TEST_F(KindRecordSize, EveryKindsRecordsAnnounceTheirBytesWithASharedTypeList) {
  for (const KindSample& sample : qxtest::BuiltKindSamples()) {
    SCOPED_TRACE(sample.name);
    TMTypeList shared;
    PersistTDData context(&shared, nullptr, GetRunningVersion(), 0, 0);
    ASSERT_EQ(context.PersistingWithConsolidatedTypes(), 1);
    ReportCapture capture;
    const std::vector<uint8_t> bytes = qxtest::RecordsWritten(&context, sample.type);
    EXPECT_TRUE(capture.WithId(kIdWrongSize).empty()) << qxtest::Hex(bytes);
    EXPECT_EQ(qxtest::ReadRecordsBySize(&context, bytes, sample.type), "") << qxtest::Hex(bytes);
  }
}

// User data that takes a record past the short size field: the size is
// written in the long form, and counts it.
TEST_F(KindRecordSize, UserDataThatMakesARecordLongIsCountedInTheLongForm) {
  QxVariant* data = nullptr;
  LStrHandle text = StringUtils::ToLStrHandle(std::string(0x9000, 'x'));
  ASSERT_EQ(QxVariantSetContents(&data, &text, &GetStringTD()), kNoError);
  TDWTag tag(kTagTypeNone);
  ASSERT_EQ(tag.SetUserData(data), kNoError);
  TDWRCRefnum visa = TDRRCRefnum(TDRVisaRefnum(qxtest::catalogue::U("Instr")).GetImpPtr(), 1).CheckOut();
  ASSERT_EQ(visa.SetUserData(data), kNoError);
  const struct {
    const char* what;
    TDR type;
  } cases[] = {{"tag", tag.CheckIn()}, {"Visa refnum", visa.CheckIn()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.type.IsNull());
    ReportCapture capture;
    const std::vector<uint8_t> bytes = qxtest::FlattenedOneType(&m_context, c.type);
    EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
    EXPECT_EQ(WalkRecordsBySize(bytes), "");
    EXPECT_EQ(qxtest::ReadOneTypeFrom(&m_context, bytes).GetImp(), c.type.GetImp());
  }
  QxVariantDestroy(data);
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
}

// User data of a value and two attributes: an int32 5, then "a", a uint32 7,
// and "b", an int32 9. Written with a shared list, it names three types: the
// int32 type, the uint32 type and the int32 type again.
QxVariant* ValueWithTwoAttributes() {
  QxVariant* data = nullptr;
  int32_t five = 5, nine = 9;
  EXPECT_EQ(QxVariantSetContents(&data, &five, &GetiL()), kNoError);
  EXPECT_EQ(QxVariantNarrowStringSetUI32Attr(&data, "a", 7), kNoError);
  EXPECT_EQ(QxVariantSetAttributeTD(&data, "b", &nine, GetiL(), nullptr), kNoError);
  return data;
}

// A tag and a VISA refnum carrying the user data.
struct Carrier {
  const char* what;
  TDR type;
};
std::vector<Carrier> CarriersOf(const QxVariant* userData) {
  TDWTag tag(kTagTypeNone);
  EXPECT_EQ(tag.SetUserData(userData), kNoError);
  TDWRCRefnum visa = TDRRCRefnum(TDRVisaRefnum(qxtest::catalogue::U("Instr")).GetImpPtr(), 1).CheckOut();
  EXPECT_EQ(visa.SetUserData(userData), kNoError);
  return {{"tag", tag.CheckIn()}, {"Visa refnum", visa.CheckIn()}};
}

// The size a record announces, measured alone on a writer of its own.
int32_t MeasuredAlone(PersistTDData* context, const TDR& type) {
  HandleOutputBuf out(16);
  TDDataWriter writer(context, &out, BigEndianizer());
  int32_t size = -1;
  EXPECT_EQ(type.GetFlatSizeForSaving(&size, &writer), kNoError);
  return size;
}

std::string VersionHex() {
  const uint32_t v = GetRunningVersion();
  return qxtest::Hex(std::vector<uint8_t>{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

// Each consolidated mode names the user data's three types by the indices
// the record's write gives them, and the record counts those; measuring it
// alone changes neither the shared list nor the queue.
// - A shared list, which names its entries from 0x8000 on in four bytes: the
//   int32 type enters it as entry 0x7FFF, the uint32 type as entry 0x8000,
//   and the int32 type is then found as 0x7FFF.
// - Indices that a reader queued: the write takes them in turn.
// - Omitted types: the index is always 0.
TEST_F(KindRecordSize, UserDataIsCountedWithTheIndicesItsWriteGivesInEveryConsolidatedMode) {
  QxVariant* data = ValueWithTwoAttributes();
  const std::string v = VersionHex();
  const struct {
    const char* mode;
    int32_t listEntries;  // before the write; 0: no shared list
    int32_t omitTypes;
    std::vector<int32_t> queued;
    std::string indices[3];
  } modes[] = {
      {"shared list", 0x7FFE, 0, {}, {"7F FF", "80 00 80 00", "7F FF"}},
      {"queued indices", 0, 0, {0x12345, 3, 0x7FFF}, {"80 01 23 45", "00 03", "7F FF"}},
      {"omitted types", 0, 1, {}, {"00 00", "00 00", "00 00"}},
  };
  for (const auto& mode : modes) {
    const std::string userData = v + " " + mode.indices[0] + " 00 00 00 05 00 00 00 02 00 00 00 01 61 " + v + " " +
                                 mode.indices[1] + " 00 00 00 07 00 00 00 00 00 00 00 01 62 " + v + " " +
                                 mode.indices[2] + " 00 00 00 09 00 00 00 00";
    for (const Carrier& c : CarriersOf(data)) {
      SCOPED_TRACE(std::string(mode.mode) + ", " + c.what);
      TMTypeList shared;
      ASSERT_EQ(shared.ReserveList(0x8000), kNoError);
      ZvErr filled = kNoError;
      for (int32_t i = 0; i < mode.listEntries && filled == kNoError; ++i) filled = shared.AppendType(GetiB(), nullptr);
      ASSERT_EQ(filled, kNoError);
      PersistTDData context(mode.listEntries ? &shared : nullptr, nullptr, GetRunningVersion(), mode.omitTypes,
                            mode.queued.empty() ? 0 : 1);
      ASSERT_EQ(context.PersistingWithConsolidatedTypes(), 1);
      for (const int32_t index : mode.queued) ASSERT_EQ(context.QueueIndex(index), kNoError);

      const int32_t measured = MeasuredAlone(&context, c.type);
      EXPECT_EQ(shared.GetNumTypes(), mode.listEntries);
      EXPECT_EQ(context.QueuedIndexCount(), static_cast<int32_t>(mode.queued.size()));

      ReportCapture capture;
      const std::vector<uint8_t> bytes = qxtest::RecordsWritten(&context, c.type);
      EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
      EXPECT_NE(qxtest::Hex(bytes).find(userData), std::string::npos) << qxtest::Hex(bytes);
      EXPECT_EQ(VariableSizeCountAt(bytes, 0).value, bytes.size());
      EXPECT_EQ(measured, static_cast<int32_t>(bytes.size()));
      EXPECT_EQ(context.QueuedIndexCount(), 0);
      if (mode.listEntries) {
        ASSERT_EQ(shared.GetNumTypes(), 0x8000);
        EXPECT_EQ(shared.GetType(0x7FFE).GetImp(), GetiL().GetImp());
        EXPECT_EQ(shared.GetType(0x7FFF).GetImp(), GetuL().GetImp());
        EXPECT_EQ(qxtest::ReadRecordsBySize(&context, bytes, c.type), "");
      }
    }
  }
  QxVariantDestroy(data);
}

// Read through the cache twice (the second time the cacheable records are
// answered from it), every kind gives back its own interned type, and the
// cache never meets a record whose size differs from the one it kept. In a
// cluster, the kind's record is followed by a cacheable one whose key names
// the kind's type; that record is cached only when its size holds.
TEST_F(KindRecordSize, EveryKindReadsBackThroughTheFlattenedTypeCacheAsItsOwnType) {
  qxtest::StartFlatTypeCache();
  for (const KindSample& sample : qxtest::BuiltKindSamples()) {
    SCOPED_TRACE(sample.name);
    const TDR inCluster = qxtest::catalogue::Cluster({sample.type, GetiL()});
    for (const bool wrapped : {false, true}) {
      const TDR& type = wrapped ? inCluster : sample.type;
      ReportCapture capture;
      const std::vector<uint8_t> bytes = qxtest::FlattenedOneType(&m_context, type);
      EmptyingTypeDictionaries();
      EXPECT_EQ(qxtest::ReadOneTypeFrom(&m_context, bytes).GetImp(), type.GetImp());
      if (wrapped) {
        EXPECT_GE(FlattenedTypeCache::GetEntryCount(), 1);
      }
      EXPECT_EQ(qxtest::ReadOneTypeFrom(&m_context, bytes).GetImp(), type.GetImp());
      EXPECT_TRUE(capture.WithId(kIdCacheUnexpectedSize).empty());
    }
  }
  qxtest::StopFlatTypeCache();
}

}  // namespace
