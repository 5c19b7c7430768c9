// Chains of types whose records carry user data: a tag, or a VISA refnum,
// whose user data is a variant holding a value of such a type, whose user
// data holds a value of another, and so on. Their records write the bytes
// they always wrote, measure each user datum once per write however deep
// the chain, read back as the same interned types, and measure user data
// again wherever it, or what the host writes for it, has changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KindCatalogue.h"
#include "TestHostManagers.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDIORefnum.h"
#include "typhold/TDRCRefnum.h"
#include "typhold/TDTagBase.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReportCapture;

constexpr uint32_t kIdWrongSize = 0x1f64c200;

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

enum class Shape { kTag, kVisa };
const char* Name(Shape shape) { return shape == Shape::kTag ? "tag" : "VISA refnum"; }

// A type of the shape, with a copy of `userData` (none for null).
TDR Level(Shape shape, const QxVariant* userData) {
  if (shape == Shape::kTag) {
    const TDWTag w(static_cast<TagType>(1));
    EXPECT_EQ(w.SetUserData(userData), kNoError);
    return w.CheckIn();
  }
  const TDWRCRefnum w = TDRRCRefnum(TDRVisaRefnum(U("Instr")).GetImpPtr(), 1).CheckOut();
  EXPECT_EQ(w.SetUserData(userData), kNoError);
  return w.CheckIn();
}

// A variant holding the type's default value.
QxVariant* DefaultValueOf(const TDR& type) {
  QxVariant* v = nullptr;
  EXPECT_EQ(QxVariantSetContents(&v, nullptr, &type), kNoError);
  return v;
}

// A chain `depth` levels deep: the lowest level carries no user data, each
// level above carries a variant holding the default value of the one below.
TDR Chain(Shape shape, int32_t depth) {
  TDR type = Level(shape, nullptr);
  for (int32_t level = 2; level <= depth; ++level) {
    QxVariant* userData = DefaultValueOf(type);
    type = Level(shape, userData);
    QxVariantDestroy(userData);
  }
  return type;
}

void Append(std::vector<uint8_t>* out, const std::string& hex) {
  const std::vector<uint8_t> more = Bytes(hex);
  out->insert(out->end(), more.begin(), more.end());
}

void AppendU32(std::vector<uint8_t>* out, uint32_t word) {
  for (int32_t shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(word >> shift));
}

// A one-type list of one record: the record count, the record, the list's
// one entry naming record 0.
std::vector<uint8_t> OneRecordList(const std::vector<uint8_t>& record) {
  std::vector<uint8_t> list = Bytes("00 00 00 01");
  list.insert(list.end(), record.begin(), record.end());
  Append(&list, "00 01 00 00");
  return list;
}

// What FlattenOneType writes for Chain(shape, depth) at `version`, as the
// records are laid out. A record: its size (two bytes; a chain this test
// builds stays short), the type code, the kind's payload (a tag's length
// word and number; a refnum's kind, class name and the word that says it
// names no tag), then the user data. The user data: a variant of the
// version's word, the one-type list of the level below, that level's default
// value (a tag's empty string; the host's text of a refnum, "#0") and no
// attributes; at the lowest level the empty variant, whose void type has no
// value.
const char* Payload(Shape shape) {
  return shape == Shape::kTag ? "00 37 FF FF FF FF 00 01" : "00 70 00 0E 05 49 6E 73 74 72 00 00";
}
const char* DefaultValue(Shape shape) { return shape == Shape::kTag ? "00 00 00 00" : "00 00 00 02 23 30"; }

std::vector<uint8_t> ChainBytes(Shape shape, int32_t depth, uint32_t version) {
  const char* payload = Payload(shape);
  const char* value = DefaultValue(shape);
  std::vector<uint8_t> userData;
  AppendU32(&userData, version);
  Append(&userData, "00 00 00 01 00 04 00 00 00 01 00 00");
  std::vector<uint8_t> record;
  for (int32_t level = 1; level <= depth; ++level) {
    if (level > 1) {
      userData.clear();
      AppendU32(&userData, version);
      const std::vector<uint8_t> below = OneRecordList(record);
      userData.insert(userData.end(), below.begin(), below.end());
      Append(&userData, value);
    }
    Append(&userData, "00 00 00 00");
    const std::vector<uint8_t> kind = Bytes(payload);
    const uint32_t size = static_cast<uint32_t>(2 + kind.size() + userData.size());
    EXPECT_LT(size, 0x8000u);
    record = {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    record.insert(record.end(), kind.begin(), kind.end());
    record.insert(record.end(), userData.begin(), userData.end());
  }
  return OneRecordList(record);
}

// Counts the type lists written: the type manager's sanity check is asked
// about each entry of every list written or counted, and each user datum,
// written or measured, writes exactly one list (its value's type).
class ListCounter {
 public:
  ListCounter() : m_previous(TDGetSanityCheckProc()) {
    s_lists = 0;
    SetTDSanityCheckProc(&Count);
  }
  ~ListCounter() { SetTDSanityCheckProc(m_previous); }
  ListCounter(const ListCounter&) = delete;
  ListCounter& operator=(const ListCounter&) = delete;
  int64_t Lists() const { return s_lists; }

 private:
  static int32_t Count(const TD&) {
    ++s_lists;
    return 0;
  }
  static int64_t s_lists;
  TDSanityCheckProc m_previous;
};
int64_t ListCounter::s_lists = 0;

// The host's reference manager, whose text for a refnum datum is a name the
// test can change (an instrument renamed while its refnum lives).
class RenamingReferenceManager : public qxtest::FakeReferenceManager {
 public:
  ZvErr FlattenRefnum(const void*, QXDataWriter* writer) override {
    writer->WriteLStrFromNarrow(name);
    return kNoError;
  }
  // Any name reads back as the datum of cookie 0, the one written.
  ZvErr UnflattenRefnum(const LStr*, void* datum, const TDR&) override {
    std::memset(datum, 0, 4);
    return kNoError;
  }
  std::string name = "#0";
};

class UserDataChain : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_host.Started()); }

  // Writes the type and reads it back: no size announced wrongly, the same
  // interned type back, equal to the type written.
  std::vector<uint8_t> RoundTrip(const TDR& type) {
    ReportCapture capture;
    const std::vector<uint8_t> bytes = qxtest::FlattenedOneType(&m_context, type);
    EXPECT_TRUE(capture.WithId(kIdWrongSize).empty()) << Hex(bytes);
    const TDR back = qxtest::ReadOneTypeFrom(&m_context, bytes);
    EXPECT_EQ(back.GetImp(), type.GetImp());
    EXPECT_EQ(back.CmpTD(type, 0), 0);
    return bytes;
  }

  qxtest::KindHost m_host;
  PersistTDData m_context{GetRunningVersion(), nullptr};
};

const Shape kShapes[] = {Shape::kTag, Shape::kVisa};

TEST_F(UserDataChain, ChainsWriteTheBytesTheyAlwaysWrote) {
  qxtest::FakeReferenceManager references;
  // Two levels byte for byte; deeper chains as their layout states.
  struct Exact {
    Shape shape;
    const char* hex;
  } exact[] = {
      {Shape::kTag,
       "00 00 00 01 00 3C 00 37 FF FF FF FF 00 01 21 01 80 01 00 00 00 01 00 1E 00 37 FF FF FF FF 00 01 21 01 80 01 "
       "00 00 00 01 00 04 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00"},
      {Shape::kVisa,
       "00 00 00 01 00 46 00 70 00 0E 05 49 6E 73 74 72 00 00 21 01 80 01 00 00 00 01 00 22 00 70 00 0E 05 49 6E 73 "
       "74 72 00 00 21 01 80 01 00 00 00 01 00 04 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 02 23 30 00 00 "
       "00 00 00 01 00 00"},
  };
  ASSERT_EQ(GetRunningVersion(), 0x21018001u);
  for (const Exact& c : exact) {
    SCOPED_TRACE(Name(c.shape));
    EXPECT_EQ(Hex(RoundTrip(Chain(c.shape, 2))), c.hex);
    EXPECT_EQ(ChainBytes(c.shape, 2, GetRunningVersion()), Bytes(c.hex));
  }
  for (const Shape shape : kShapes) {
    for (const int32_t depth : {1, 3, 8, 40}) {
      SCOPED_TRACE(std::string(Name(shape)) + ", " + std::to_string(depth) + " levels");
      EXPECT_EQ(Hex(RoundTrip(Chain(shape, depth))), Hex(ChainBytes(shape, depth, GetRunningVersion())));
    }
  }
}

// Each level's user datum is measured once (for its record's size) and
// written once: the lists written grow by two a level. Measured again by
// every level above it, they doubled a level.
TEST_F(UserDataChain, TheListsWrittenGrowByTwoALevel) {
  qxtest::FakeReferenceManager references;
  for (const Shape shape : kShapes) {
    for (const int32_t depth : {4, 8, 16}) {
      SCOPED_TRACE(std::string(Name(shape)) + ", " + std::to_string(depth) + " levels");
      const TDR chain = Chain(shape, depth);
      const ListCounter counter;
      EXPECT_EQ(qxtest::FlattenedOneType(&m_context, chain), ChainBytes(shape, depth, GetRunningVersion()));
      // The chain's own list, then the user data's: depth of them measured
      // and as many written.
      EXPECT_EQ(counter.Lists(), 1 + 2 * depth);
    }
  }
}

// A variant holding a chain is written through the same records.
TEST_F(UserDataChain, AVariantHoldingADeepChainReadsBackAsTheSameValue) {
  qxtest::FakeReferenceManager references;
  for (const Shape shape : kShapes) {
    SCOPED_TRACE(Name(shape));
    const TDR chain = Chain(shape, 40);
    QxVariant* value = DefaultValueOf(chain);
    HandleOutputBuf out(64);
    QXDataWriter writer(&out, GetRunningVersion(), BigEndianizer(), 0);
    const uint32_t written = QxVariantFlatten(value, &writer);
    ASSERT_EQ(writer.GetError(), kNoError);
    EXPECT_EQ(written, QxVariantFlatSizeForVersion(value, GetRunningVersion()));
    EXPECT_EQ(QxVariantFlatten(value, nullptr), written);
    UHandle h = out.GetHandle(0);
    ASSERT_NE(h, nullptr);
    MemInputBuf in(*h, out.GetPosition());
    QXDataReader reader(&in, GetRunningVersion(), nullptr, BigEndianizer(), 0);
    QxVariant* back = nullptr;
    EXPECT_EQ(QxVariantUnFlatten(&reader, &back, 0), kNoError);
    EXPECT_EQ(QxVariantGetType(back).GetImp(), chain.GetImp());
    EXPECT_EQ(QxVariantCompare(back, value), 0);
    QxVariantDestroy(back);
    QxVariantDestroy(value);
  }
}

// A writable type measured, then given other user data, announces the size
// of the user data it now writes.
TEST_F(UserDataChain, UserDataChangedAfterAMeasureIsMeasuredAgain) {
  qxtest::FakeReferenceManager references;
  for (const Shape shape : kShapes) {
    SCOPED_TRACE(Name(shape));
    QxVariant* shallow = DefaultValueOf(Chain(shape, 2));
    QxVariant* deep = DefaultValueOf(Chain(shape, 6));
    const TDImpPtr imp = shape == Shape::kTag
                             ? TDWTag(static_cast<TagType>(1)).GetImpPtr()
                             : TDRRCRefnum(TDRVisaRefnum(U("Instr")).GetImpPtr(), 1).CheckOut().GetImpPtr();
    const auto setUserData = [&](const QxVariant* v) {
      return shape == Shape::kTag ? TDWTagBase(imp, 1).SetUserData(v) : TDWRCRefnum(imp, 1).SetUserData(v);
    };
    ASSERT_EQ(setUserData(shallow), kNoError);
    {
      HandleOutputBuf out(16);
      TDDataWriter writer(&m_context, &out, BigEndianizer());
      int32_t size = 0;
      ASSERT_EQ(imp->GetFlatSizeForSaving(&size, &writer, nullptr), kNoError);
      EXPECT_EQ(size + 8, static_cast<int32_t>(ChainBytes(shape, 3, GetRunningVersion()).size()));
    }
    ASSERT_EQ(setUserData(deep), kNoError);
    ReportCapture capture;
    EXPECT_EQ(qxtest::FlattenedOneType(&m_context, TDR(imp, 1)), ChainBytes(shape, 7, GetRunningVersion()));
    EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
    EXPECT_EQ(qxtest::ReadOneTypeFrom(&m_context, ChainBytes(shape, 7, GetRunningVersion())).GetImp(), Chain(shape, 7).GetImp());
    QxVariantDestroy(shallow);
    QxVariantDestroy(deep);
  }
}

// What the host writes for a refnum datum may change between two writes of
// the same interned type: each write measures what it writes.
TEST_F(UserDataChain, ARefnumTextTheHostChangesIsMeasuredAsItIsNow) {
  RenamingReferenceManager references;
  const TDR chain = Chain(Shape::kVisa, 3);
  EXPECT_EQ(RoundTrip(chain), ChainBytes(Shape::kVisa, 3, GetRunningVersion()));
  references.name = "ASRL1::INSTR";
  const std::vector<uint8_t> renamed = RoundTrip(chain);
  // Two texts grew by ten bytes each, and with them the sizes of the records
  // and variants around them.
  EXPECT_EQ(renamed.size(), ChainBytes(Shape::kVisa, 3, GetRunningVersion()).size() + 20);
  const std::string text = Hex(std::vector<uint8_t>{'A', 'S', 'R', 'L', '1', ':', ':', 'I', 'N', 'S', 'T', 'R'});
  EXPECT_NE(Hex(renamed).find("00 00 00 0C " + text), std::string::npos);
}

// The one record a writer with a shared type list writes for a chain of two
// or more levels, whatever its depth: its size, the kind's payload, then the
// user data naming the level below by its index in the list, the first entry
// (the list itself is written elsewhere), the level's default value and no
// attributes.
std::vector<uint8_t> ConsolidatedChainRecord(Shape shape, uint32_t version) {
  std::vector<uint8_t> rest = Bytes(Payload(shape));
  AppendU32(&rest, version);
  Append(&rest, std::string("00 01 ") + DefaultValue(shape) + " 00 00 00 00");
  std::vector<uint8_t> record = {0, static_cast<uint8_t>(2 + rest.size())};
  record.insert(record.end(), rest.begin(), rest.end());
  return record;
}

// Written with a shared type list, a chain's record announces the bytes it
// writes at every depth, without the wrong-size report; its write puts the
// level below into the list, and the record reads back through a reader on
// the same list.
TEST_F(UserDataChain, ChainsWrittenWithASharedTypeListAnnounceTheBytesTheyWrite) {
  qxtest::FakeReferenceManager references;
  for (const Shape shape : kShapes) {
    for (const int32_t depth : {2, 3, 4, 40}) {
      SCOPED_TRACE(std::string(Name(shape)) + ", " + std::to_string(depth) + " levels");
      const TDR chain = Chain(shape, depth);
      TMTypeList shared;
      PersistTDData context(&shared, nullptr, GetRunningVersion(), 0, 0);
      ReportCapture capture;
      const std::vector<uint8_t> bytes = qxtest::RecordsWritten(&context, chain);
      EXPECT_TRUE(capture.WithId(kIdWrongSize).empty()) << Hex(bytes);
      EXPECT_EQ(Hex(bytes), Hex(ConsolidatedChainRecord(shape, GetRunningVersion())));
      ASSERT_EQ(shared.GetNumTypes(), 1);
      EXPECT_EQ(shared.GetType(0).GetImp(), Chain(shape, depth - 1).GetImp());
      EXPECT_EQ(qxtest::ReadRecordsBySize(&context, bytes, chain), "");
    }
  }
}

// A host's writer over a counting buffer with a consolidated context names
// the user data's types by index in the shared list: its count is what an
// equal writer writes, not the lists the record's measure counted.
TEST_F(UserDataChain, AConsolidatedWriterCountsTheIndicesItWrites) {
  for (const Shape shape : kShapes) {
    SCOPED_TRACE(Name(shape));
    qxtest::FakeReferenceManager references;
    const TDR chain = Chain(shape, 4);
    uint32_t counted = 0;
    {
      TMTypeList shared;
      PersistTDData context(&shared, nullptr, GetRunningVersion(), 0, 0);
      ASSERT_EQ(context.PersistingWithConsolidatedTypes(), 1);
      PreflightOutputBuf counter;
      TDDataWriter writer(&context, &counter, BigEndianizer());
      ReportCapture capture;
      ASSERT_EQ(chain.GetImp()->FlattenTDForSaving(&writer, nullptr), kNoError);
      counted = counter.GetBytesWritten();
    }
    TMTypeList shared;
    PersistTDData context(&shared, nullptr, GetRunningVersion(), 0, 0);
    HandleOutputBuf out(16);
    TDDataWriter writer(&context, &out, BigEndianizer());
    ReportCapture capture;
    ASSERT_EQ(chain.GetImp()->FlattenTDForSaving(&writer, nullptr), kNoError);
    EXPECT_EQ(counted, out.GetPosition());
    EXPECT_LT(counted, ChainBytes(shape, 4, GetRunningVersion()).size() - 8);
  }
}

}  // namespace
