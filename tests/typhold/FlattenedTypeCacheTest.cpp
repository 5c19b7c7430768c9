// The flattened-type cache: hits skip the kinds' readers, only readers of the
// running version and big-endian streams use it, keys do not depend on record
// numbering, and collection and emptying drop what nobody else holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TestApp.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDAttributes.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"

namespace {

using qxtest::NewCluster;
using qxtest::NewLeaf;
using qxtest::TestLeafImp;

class FlattenedTypeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::RegisterTestFactories();
    qxtest::StartFlatTypeCache();
  }
  void TearDown() override {
    qxtest::StopFlatTypeCache();
    ClearTypeFactoryTable();
  }

  std::vector<uint8_t> Flatten(const TMTypeList& list, const Endianizer* e = nullptr) {
    UHandle h = nullptr;
    EXPECT_EQ(FlattenListOfTypes(&m_context, &list, nullptr, &h, 0, e, 0), kNoError);
    std::vector<uint8_t> bytes(*h, *h + DSGetHandleSize(h));
    DSDisposeHandle(h);
    return bytes;
  }
  std::vector<uint8_t> Flatten(const TDR& type, const Endianizer* e = nullptr) {
    TMTypeList list;
    list.AppendType(type, nullptr);
    return Flatten(list, e);
  }
  // Reads a list and answers the payload reads it took.
  int32_t ReadsFor(const std::vector<uint8_t>& bytes, TMTypeList* out, PersistTDData* context = nullptr,
                   const Endianizer* e = nullptr) {
    const int32_t before = TestLeafImp::Reads().load();
    EXPECT_EQ(UnFlattenListOfTypes(context ? context : &m_context, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                   out, nullptr, 0, e),
              kNoError);
    return TestLeafImp::Reads().load() - before;
  }

  qxtest::ScopedTestApp m_app;
  const uint32_t kCurrent = qxtest::ScopedTestApp::kVersion;
  PersistTDData m_context{kCurrent, nullptr};
};

TEST_F(FlattenedTypeCacheTest, SecondReadIsAnsweredWithoutTheKindsReader) {
  const TDR type = NewCluster({NewLeaf(kTDInt32Code, 1), NewLeaf(0x30, 2)}, "c").CheckIn();
  const std::vector<uint8_t> bytes = Flatten(type);
  TMTypeList first, second;
  EXPECT_EQ(ReadsFor(bytes, &first), 3);
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), 3);
  EXPECT_EQ(ReadsFor(bytes, &second), 0);
  EXPECT_EQ(second.GetType(0).GetImp(), type.GetImp());
  EXPECT_EQ(first.GetType(0).GetImp(), type.GetImp());
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), 3);
}

TEST_F(FlattenedTypeCacheTest, TypedefRecordsAreCachedToo) {
  TDWTypedef td;
  ASSERT_EQ(td.AppendNameElement("a.qxt"), kNoError);
  TDW w = NewCluster({NewLeaf(kTDInt32Code, 1)});
  ASSERT_EQ(w.SetTypedef(td), kNoError);
  const TDR type = w.CheckIn();
  const std::vector<uint8_t> bytes = Flatten(type);
  TMTypeList out;
  EXPECT_EQ(ReadsFor(bytes, &out), 2);
  EXPECT_EQ(ReadsFor(bytes, &out), 0);
  EXPECT_EQ(out.GetType(1).GetImp(), type.GetImp());
}

TEST_F(FlattenedTypeCacheTest, OnlyBigEndianReadersOfTheRunningVersionUseIt) {
  const TDR type = NewLeaf(kTDInt32Code, 5).CheckIn();
  const std::vector<uint8_t> little = Flatten(type, NativeEndianizerInstance());
  TMTypeList out;
  EXPECT_EQ(ReadsFor(little, &out, nullptr, NativeEndianizerInstance()), 1);
  EXPECT_EQ(ReadsFor(little, &out, nullptr, NativeEndianizerInstance()), 1);
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), 0);

  const std::vector<uint8_t> big = Flatten(type);
  PersistTDData older(kCurrent - 1, nullptr);
  EXPECT_EQ(ReadsFor(big, &out, &older), 1);
  EXPECT_EQ(ReadsFor(big, &out, &older), 1);
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), 0);
  // The same bytes read by a reader of the running version are cached.
  EXPECT_EQ(ReadsFor(big, &out), 1);
  EXPECT_EQ(ReadsFor(big, &out), 0);
}

TEST_F(FlattenedTypeCacheTest, KeysDoNotDependOnRecordNumbers) {
  const TDR x = NewLeaf(kTDInt32Code, 1).CheckIn();
  const TDR y = NewLeaf(kTDInt16Code, 2).CheckIn();
  const TDR cluster = NewCluster({NewLeaf(kTDInt32Code, 1), NewLeaf(kTDInt16Code, 2)}).CheckIn();
  TMTypeList xFirst, yFirst;
  for (const TDR& t : {x, y, cluster}) xFirst.AppendType(t, nullptr);
  for (const TDR& t : {y, x, cluster}) yFirst.AppendType(t, nullptr);
  const std::vector<uint8_t> a = Flatten(xFirst);
  const std::vector<uint8_t> b = Flatten(yFirst);
  ASSERT_NE(a, b);
  TMTypeList out;
  EXPECT_EQ(ReadsFor(a, &out), 3);
  // The cluster's record names its elements by other numbers: still a hit.
  EXPECT_EQ(ReadsFor(b, &out), 0);
  EXPECT_EQ(out.GetType(5).GetImp(), cluster.GetImp());
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), 3);
}

TEST_F(FlattenedTypeCacheTest, ClustersOfOtherElementsAreOtherEntries) {
  // The keys hold whole addresses: clusters whose elements differ never
  // share an entry, whatever the bytes of their records.
  const TDR one = NewCluster({NewLeaf(kTDInt32Code, 1)}).CheckIn();
  const TDR two = NewCluster({NewLeaf(kTDInt32Code, 2)}).CheckIn();
  TMTypeList out;
  EXPECT_EQ(ReadsFor(Flatten(one), &out), 2);
  EXPECT_EQ(ReadsFor(Flatten(two), &out), 2);
  EXPECT_EQ(out.GetType(0).GetImp(), one.GetImp());
  EXPECT_EQ(out.GetType(1).GetImp(), two.GetImp());
}

TEST_F(FlattenedTypeCacheTest, ARecordWhoseKindReadsPastItsSizeIsNotCached) {
  // Each record says it holds 2 bytes after its header word, while the leaf
  // reads a 4-byte content word: the bytes that make the key are the same,
  // the types are not. Only what the kind read can tell them apart.
  const std::vector<uint8_t> seven = qxtest::Bytes("00 00 00 01  00 06 00 03 00 00 00 07  00 01 00 00");
  const std::vector<uint8_t> nine = qxtest::Bytes("00 00 00 01  00 06 00 03 00 00 00 09  00 01 00 00");
  TMTypeList out;
  EXPECT_EQ(ReadsFor(seven, &out), 1);
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), 0);
  EXPECT_EQ(ReadsFor(nine, &out), 1);
  ASSERT_EQ(out.GetNumTypes(), 2);
  EXPECT_EQ(static_cast<TestLeafImp*>(out.GetType(0).GetImp())->Content(), 7);
  EXPECT_EQ(static_cast<TestLeafImp*>(out.GetType(1).GetImp())->Content(), 9);
}

TEST_F(FlattenedTypeCacheTest, NothingIsCachedWhileSwitchedOffOrNotInitialised) {
  const TDR type = NewLeaf(kTDInt32Code, 9).CheckIn();
  const std::vector<uint8_t> bytes = Flatten(type);
  TMTypeList out;
  TDEnableFlatTypeCache(false);
  EXPECT_EQ(ReadsFor(bytes, &out), 1);
  TDEnableFlatTypeCache(true);
  DestroyFlatTypeCache();
  EXPECT_EQ(ReadsFor(bytes, &out), 1);
  EXPECT_EQ(ReadsFor(bytes, &out), 1);
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), 0);
}

TEST_F(FlattenedTypeCacheTest, CollectionDropsEntriesThatNobodyElseHolds) {
  {
    const TDR kept = NewLeaf(kTDInt32Code, 40).CheckIn();
    TMTypeList out;
    ReadsFor(Flatten(kept), &out);
    {
      const TDR dropped = NewLeaf(kTDInt32Code, 41).CheckIn();
      ReadsFor(Flatten(dropped), &out);
    }
    out.DeleteAllTypes();
    ASSERT_EQ(FlattenedTypeCache::GetEntryCount(), 2);
    const FlattenedTypeCache::CollectResult r = FlattenedTypeCache::GarbageCollect();
    EXPECT_EQ(r.visited, 2);
    EXPECT_EQ(r.freed, 1);
    EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), 1);
    // The type still held is answered from the cache.
    EXPECT_EQ(ReadsFor(Flatten(kept), &out), 0);
  }
  // The library's collection collects the cache first.
  GarbageCollectDictionaries();
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), 0);
  const TDR again = NewLeaf(kTDInt32Code, 42).CheckIn();
  TMTypeList out;
  ReadsFor(Flatten(again), &out);
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), 1);
  EmptyingTypeDictionaries();
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), 0);
}

// The tables grow with the entries: 5,000 records, more than the first
// tables' buckets, are each cached, found again and filed in chains of a few
// entries at most.
TEST_F(FlattenedTypeCacheTest, TheTablesGrowWithTheEntries) {
  constexpr int32_t kTypes = 5000;
  TMTypeList list;
  for (int32_t i = 0; i < kTypes; ++i) list.AppendType(NewLeaf(kTDInt32Code, 1000 + i).CheckIn(), nullptr);
  const std::vector<uint8_t> bytes = Flatten(list);
  TMTypeList first, second;
  EXPECT_EQ(ReadsFor(bytes, &first), kTypes);
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), kTypes);
  EXPECT_GE(FlattenedTypeCache::GetBucketCount(), kTypes);
  EXPECT_LE(FlattenedTypeCache::GetLongestChain(), 12);
  EXPECT_EQ(ReadsFor(bytes, &second), 0);
  for (uint32_t i = 0; i < static_cast<uint32_t>(kTypes); ++i) EXPECT_EQ(second.GetType(i), list.GetType(i));
  // Emptied, the cache starts again with small tables.
  EmptyingTypeDictionaries();
  EXPECT_EQ(FlattenedTypeCache::GetBucketCount(), 0);
}

// A cached type that only a cached type around it holds is held by its entry
// and its dictionary once the outer type is freed: one collection still
// frees the whole nest, the cache's entries with it.
TEST_F(FlattenedTypeCacheTest, OneCollectionFreesCachedNestedTypes) {
  RegisterTDDictionary(&TheNameDictionary());
  RegisterTDDictionary(&GTDDictionary());
  GarbageCollectDictionaries();
  const int32_t types = GTDDictionary().GetSize();
  const int32_t names = TheNameDictionary().GetSize();
  const int32_t entries = FlattenedTypeCache::GetEntryCount();
  {
    TDW nest = NewLeaf(kTDInt32Code, 50, "inner");
    for (int level = 0; level < 5; ++level) nest = NewCluster({nest, NewLeaf(kTDInt16Code, level)});
    const TDR type = nest.CheckIn();
    TMTypeList out;
    ReadsFor(Flatten(type), &out);
    ASSERT_EQ(out.GetType(0).GetImp(), type.GetImp());
  }
  ASSERT_EQ(FlattenedTypeCache::GetEntryCount(), entries + 11);
  GarbageCollectDictionaries();
  EXPECT_EQ(FlattenedTypeCache::GetEntryCount(), entries);
  EXPECT_EQ(GTDDictionary().GetSize(), types);
  EXPECT_EQ(TheNameDictionary().GetSize(), names);
  EmptyTDDictionaries();
}

}  // namespace
