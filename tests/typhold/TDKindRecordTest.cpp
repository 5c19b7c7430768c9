// Type records of the cluster, Boolean, void, pointer, string-pointer and
// string-like kinds, written by FlattenOneType and read back through the
// factory table by UnFlattenOneType: exact bytes, round trips to the same
// interned object, corrupt payloads, and the flattened-type cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReportCapture;

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

constexpr uint32_t kIdWrongSize = 0x1f64c200;
constexpr uint32_t kIdAppendInvalid = 0xed37bdbf;

TDRCluster ClusterOf(std::initializer_list<TDR> elements, const char* name = nullptr) {
  TDWCluster w(name ? U(name) : nullptr);
  for (const TDR& e : elements) EXPECT_EQ(w.AppendEltTD(e), kNoError);
  return w.CheckIn();
}

TDR EventDiscardBoolean() {
  TDWBoolean w;
  EXPECT_EQ(w.SetEventDiscardMask(1), kNoError);
  return w.CheckIn();
}

// The type manager runs, so the kinds' own factories read the records.
class KindRecords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  std::string Flattened(const TDR& type) {
    UHandle h = nullptr;
    EXPECT_EQ(FlattenOneType(&m_context, type, &h, nullptr), kNoError);
    if (!h) return std::string();
    std::string text = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
    DSDisposeHandle(h);
    return text;
  }
  ZvErr Read(const std::vector<uint8_t>& bytes, TDR* out) {
    UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    ZvErr err = UnFlattenOneType(&m_context, h, out, nullptr);
    DSDisposeHandle(h);
    return err;
  }
  TDR RoundTrip(const TDR& type) { return qxtest::RoundTripOneType(&m_context, type); }

  qxtest::ScopedTestApp m_app;
  PersistTDData m_context{qxtest::ScopedTestApp::kVersion, nullptr};
};

TEST_F(KindRecords, TheClusterOfAnIntegerAndAStringComesBackAsTheSameObject) {
  const TDRCluster cluster = ClusterOf({GetiL(), GetStringTD()});
  ReportCapture capture;
  // Three records, the elements' first (numbers 0 and 1), then the one
  // entry naming the cluster's record (2). The cluster's payload is its
  // count and its elements' numbers.
  EXPECT_EQ(Flattened(cluster), Hex(Bytes("00 00 00 03"
                                          "  00 05 00 03 00"
                                          "  00 08 00 30 FF FF FF FF"
                                          "  00 0A 00 50 00 02 00 00 00 01"
                                          "  00 01 00 02")));
  EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());

  const TDR back = RoundTrip(cluster);
  EXPECT_EQ(back.GetImp(), cluster.GetImp());
  const TDRCluster read(back.GetImpPtr(), 1);
  ASSERT_EQ(read.GetNumElts(), 2u);
  EXPECT_EQ(read.GetEltTD(0).GetImp(), GetiL().GetImp());
  EXPECT_EQ(read.GetEltTD(1).GetImp(), GetStringTD().GetImp());

  // Sized on an empty writer, the type takes its three records' bytes.
  HandleOutputBuf out(16);
  TDDataWriter writer(&m_context, &out, BigEndianizer());
  int32_t size = -1;
  EXPECT_EQ(cluster.GetFlatSizeForSaving(&size, &writer), kNoError);
  EXPECT_EQ(size, 5 + 8 + 10);
}

TEST_F(KindRecords, LeafKindsRoundTripWithTheirExactBytes) {
  struct Case {
    const char* what;
    TDR type;
    // The type's own record (the one-type list adds its frame).
    const char* record;
  } cases[] = {
      {"Boolean", TDRBoolean(), "00 04 00 21"},
      {"Boolean with the event-discard mask", EventDiscardBoolean(), "00 04 01 21"},
      {"Boolean U16", TDRBooleanU16(), "00 04 00 20"},
      {"void", TDRVoid(), "00 04 00 00"},
      {"pointer", TDRPtr(), "00 04 00 80"},
      {"CStr", TDRCStr(), "00 04 00 34"},
      {"PStr", TDRPStr(), "00 04 00 35"},
      {"variable string", TDRString(), "00 08 00 30 FF FF FF FF"},
      {"bounded string", TDRString(nullptr, 10), "00 08 00 30 00 00 00 0A"},
      {"fixed string", TDRString(nullptr, static_cast<int32_t>(0x80000005)), "00 08 00 30 80 00 00 05"},
      {"named string: padded name", TDRString(U("ab")), "00 0C 40 30 FF FF FF FF 02 61 62 00"},
      {"path", TDRPath(), "00 08 00 32 FF FF FF FF"},
      {"picture", TDRPict(U("p"), 7), "00 0A 40 33 00 00 00 07 01 70"},
      {"sub-string", TDRSubString(), "00 08 00 3F FF FF FF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.type.IsNull());
    ReportCapture capture;
    EXPECT_EQ(Flattened(c.type), Hex(Bytes((std::string("00 00 00 01 ") + c.record + " 00 01 00 00").c_str())));
    EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
    const TDR back = RoundTrip(c.type);
    EXPECT_EQ(back.GetImp(), c.type.GetImp());
    EXPECT_EQ(back.GetTypeCode(), c.type.GetTypeCode());
  }
  // The mask makes another type, and reading restores it.
  const TDR discard = EventDiscardBoolean();
  EXPECT_NE(discard.GetImp(), TDRBoolean().GetImp());
  EXPECT_EQ(TDRBoolean(RoundTrip(discard).GetImpPtr(), 1).IsEventDiscardTD(), 2);
}

TEST_F(KindRecords, NestedContainersWriteEachTypeOnceBeforeItsUsers) {
  const TDRCluster inner = ClusterOf({TDRBoolean(), GetStringTD()}, "in");
  const TDRPtrTo pointer(GetiL(), nullptr);
  const TDRCluster outer = ClusterOf({inner, pointer, GetiL(), TDRBoolean()});
  EXPECT_EQ(Flattened(outer), Hex(Bytes("00 00 00 06"
                                        "  00 04 00 21"                       // 0 Boolean
                                        "  00 08 00 30 FF FF FF FF"           // 1 string
                                        "  00 0E 40 50 00 02 00 00 00 01 02 69 6E 00"  // 2 "in"
                                        "  00 05 00 03 00"                    // 3 int32
                                        "  00 06 00 83 00 03"                 // 4 pointer to 3
                                        "  00 0E 00 50 00 04 00 02 00 04 00 03 00 00"  // 5
                                        "  00 01 00 05")));
  EXPECT_EQ(RoundTrip(outer).GetImp(), outer.GetImp());
  EXPECT_EQ(RoundTrip(pointer).GetImp(), pointer.GetImp());
  EXPECT_EQ(RoundTrip(GetClust0TD()).GetImp(), GetClust0TD().GetImp());
}

TEST_F(KindRecords, AClusterOfMoreThan65535ElementsKeepsThemAll) {
  TDWCluster w(static_cast<const unsigned char*>(nullptr));
  ASSERT_EQ(w.ReserveElementCount(70000), kNoError);
  for (int i = 0; i < 70000; ++i) ASSERT_EQ(w.AppendEltTD(TDRBoolean()), kNoError);
  const TDRCluster big = w.CheckIn();
  UHandle h = nullptr;
  ASSERT_EQ(FlattenOneType(&m_context, big, &h, nullptr), kNoError);
  // The Boolean's record, then the cluster's with its size and count in the
  // long form: 4 + 4 + 2 x 70000 + 2 bytes.
  const std::vector<uint8_t> bytes(*h, *h + DSGetHandleSize(h));
  ASSERT_GT(bytes.size(), 16u);
  EXPECT_EQ(Hex(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 16)), "80 02 22 EA 00 50 80 01");
  TDR back;
  EXPECT_EQ(UnFlattenOneType(&m_context, h, &back, nullptr), kNoError);
  DSDisposeHandle(h);
  EXPECT_EQ(back.GetImp(), big.GetImp());
  EXPECT_EQ(TDRCluster(back.GetImpPtr(), 1).GetNumElts(), 70000u);
}

TEST_F(KindRecords, AStringsLengthWordCountsTowardsTheLongRecordSize) {
  // Typedef names that take a string's record across 32 kilobytes in steps
  // of one byte.
  const std::string long250(250, 'x');
  bool below = false, above = false;
  for (int k = 0; k < 256; ++k) {
    SCOPED_TRACE(k);
    TDWTypedef td;
    for (int i = 0; i < 130; ++i) ASSERT_EQ(td.AppendNameElement(long250.c_str()), kNoError);
    if (k) {
      ASSERT_EQ(td.AppendNameElement(std::string(static_cast<size_t>(k), 'y').c_str()), kNoError);
    }
    TDWString w;
    ASSERT_EQ(w.SetTypedef(td), kNoError);
    const TDR type = w.CheckIn();
    HandleOutputBuf out(16);
    TDDataWriter writer(&m_context, &out, BigEndianizer());
    int32_t size = 0;
    ASSERT_EQ(type.GetFlatSizeForSaving(&size, &writer), kNoError);
    (size < 0x8000 ? below : above) = true;
    // From 32 kilobytes on, the long record size and the long inner size
    // (2 bytes more each) are counted: no size lands in between.
    EXPECT_TRUE(size < 0x8000 || size >= 0x8004) << size;
    ReportCapture capture;
    EXPECT_EQ(RoundTrip(type).GetImp(), type.GetImp());
    // The inner size of a long record is written in the long form it was
    // counted in, also when the typedef's own bytes are most of the record.
    EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
  }
  EXPECT_TRUE(below && above);
}

TEST_F(KindRecords, CorruptPayloadsGiveNoType) {
  struct Case {
    const char* what;
    const char* bytes;
    // The report the refusal makes, if any.
    uint32_t id;
  } cases[] = {
      {"cluster naming a record not yet read", "00 00 00 01  00 08 00 50 00 01 00 05  00 01 00 00", kIdAppendInvalid},
      {"cluster count beyond its input", "00 00 00 01  00 08 00 50 7F FF 00 00  00 01 00 00", 0},
      {"pointer-to naming a record not yet read", "00 00 00 01  00 06 00 83 00 00  00 01 00 00", 0},
      {"string cut short", "00 00 00 01  00 08 00 30 FF FF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    TDR out = GetiL();
    EXPECT_NE(Read(Bytes(c.bytes), &out), kNoError);
    EXPECT_TRUE(out.IsNull());
    if (c.id) {
      EXPECT_FALSE(capture.WithId(c.id).empty());
    }
  }
}

TEST_F(KindRecords, ANameFlagWithAnEmptyNameReadsAsTheTypeWithoutName) {
  // The flag announces a name of no bytes (its length byte and the pad).
  // The type read is the unnamed one, and it is written back without the
  // flag, so that a second reader does not take the next record as a name.
  struct Case {
    const char* what;
    const char* flagged;
    TDR plain;
  } cases[] = {
      {"int32", "00 00 00 01  00 07 40 03 00 00 00  00 01 00 00", GetiL()},
      {"string", "00 00 00 01  00 0A 40 30 FF FF FF FF 00 00  00 01 00 00", GetStringTD()},
      {"Boolean", "00 00 00 01  00 06 40 21 00 00  00 01 00 00", TDRBoolean()},
      {"cluster", "00 00 00 02  00 05 00 03 00  00 0A 40 50 00 01 00 00 00 00  00 01 00 01", ClusterOf({GetiL()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDR read;
    ASSERT_EQ(Read(Bytes(c.flagged), &read), kNoError);
    EXPECT_EQ(read.GetImp(), c.plain.GetImp());
    EXPECT_EQ(Flattened(read), Flattened(c.plain));
  }
}

TEST_F(KindRecords, ANameWithoutTextIsWrittenWithoutTheNameFlag) {
  TDWName empty(U("x"));
  ASSERT_EQ(empty.SetNamePStr(nullptr), kNoError);
  TDW w = GetiL().CheckOut();
  ASSERT_EQ(w.SetName(empty), kNoError);
  const TDR textless = w.CheckIn();
  ASSERT_TRUE(static_cast<bool>(textless.GetName()));
  // In a cluster, so that a record follows the element's.
  const TDRCluster cluster = ClusterOf({textless, GetiL()});
  ReportCapture capture;
  EXPECT_EQ(Flattened(cluster), Hex(Bytes("00 00 00 03  00 05 00 03 00  00 05 00 03 00"
                                          "  00 0A 00 50 00 02 00 00 00 01  00 01 00 02")));
  EXPECT_TRUE(capture.WithId(kIdWrongSize).empty());
  const TDRCluster back(RoundTrip(cluster).GetImpPtr(), 1);
  ASSERT_EQ(back.GetNumElts(), 2u);
  EXPECT_EQ(back.GetEltTD(0).GetImp(), GetiL().GetImp());
}

TEST_F(KindRecords, AValueWhoseFirstElementHasNoBytesIsFlattened) {
  // Clusters read from records, their first element without bytes: the
  // value's first write is a write of zero bytes into a fresh buffer.
  struct Case {
    const char* what;
    const char* records;
  } cases[] = {
      {"void first", "00 00 00 03  00 04 00 00  00 05 00 03 00  00 0A 00 50 00 02 00 00 00 01  00 01 00 02"},
      {"empty block first",
       "00 00 00 03  00 08 00 60 00 00 00 00  00 05 00 03 00  00 0A 00 50 00 02 00 00 00 01  00 01 00 02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDR cluster;
    ASSERT_EQ(Read(Bytes(c.records), &cluster), kNoError);
    ASSERT_EQ(cluster.DataSizeCore(nullptr), 4);
    const int32_t value = 7;
    HandleOutputBuf out(16);
    {
      QXDataWriter writer(&out, qxtest::ScopedTestApp::kVersion, BigEndianizer(), 0);
      EXPECT_EQ(writer.WriteData(cluster, &value, 1), kNoError);
    }
    UHandle h = out.GetHandle(1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h))), "00 00 00 07");
    DSDisposeHandle(h);
  }
}

TEST_F(KindRecords, APointerToWithoutElementIsRefused) {
  // Its payload would have to name an element: 42, and no block.
  UHandle h = nullptr;
  EXPECT_EQ(FlattenOneType(&m_context, GetPtrToTD(), &h, nullptr), kGenericFailure);
  EXPECT_EQ(h, nullptr);
}

// With the cache on, a container's key holds the types its numbers name, so
// equal record bytes in lists numbered differently give different types.
class KindRecordsCached : public KindRecords {
 protected:
  void SetUp() override {
    KindRecords::SetUp();
    qxtest::StartFlatTypeCache();
  }
  void TearDown() override {
    qxtest::StopFlatTypeCache();
    KindRecords::TearDown();
  }
};

TEST_F(KindRecordsCached, ContainerKeysNameTheirElementsNotTheirNumbers) {
  struct Case {
    const char* what;
    // Two one-type lists whose last record has the same bytes but whose
    // elements are numbered the other way round.
    const char* first;
    const char* second;
  } cases[] = {
      {"cluster",
       "00 00 00 03  00 05 00 03 00  00 08 00 30 FF FF FF FF  00 0A 00 50 00 02 00 00 00 01  00 01 00 02",
       "00 00 00 03  00 08 00 30 FF FF FF FF  00 05 00 03 00  00 0A 00 50 00 02 00 00 00 01  00 01 00 02"},
      {"pointer to",
       "00 00 00 03  00 05 00 03 00  00 08 00 30 FF FF FF FF  00 06 00 83 00 00  00 01 00 02",
       "00 00 00 03  00 08 00 30 FF FF FF FF  00 05 00 03 00  00 06 00 83 00 00  00 01 00 02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDR first, second, again;
    ASSERT_EQ(Read(Bytes(c.first), &first), kNoError);
    ASSERT_EQ(Read(Bytes(c.second), &second), kNoError);
    ASSERT_FALSE(first.IsNull());
    ASSERT_FALSE(second.IsNull());
    EXPECT_NE(first.GetImp(), second.GetImp());
    // A second read of the same list is a hit: the same object.
    ASSERT_EQ(Read(Bytes(c.first), &again), kNoError);
    EXPECT_EQ(again.GetImp(), first.GetImp());
  }
  EXPECT_GT(FlattenedTypeCache::GetEntryCount(), 0);
  // The main-road cluster is the cached one.
  EXPECT_EQ(RoundTrip(ClusterOf({GetiL(), GetStringTD()})).GetImp(), ClusterOf({GetiL(), GetStringTD()}).GetImp());
}

}  // namespace
