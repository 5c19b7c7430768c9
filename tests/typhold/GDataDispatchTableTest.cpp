// The dispatch tables of the run-time sets and maps: sharing through the
// cache and release, the key text with and without contexts and host text,
// the host's factory, the data operations and ownership rules, the string
// orderings and copies through the flattened form. Elements holding variants
// are ordered in VariantCollectionsTest.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestCollections.h"
#include "typhold/GDataDispatchTable.h"
#include "typhold/GSet.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDVariant.h"
#include "typhold/TypeManager.h"
#include "zorvik/MemoryExtras.h"

namespace {

using namespace qxtest;


// A host factory that counts the tables it makes and that are destroyed.
int g_made = 0;
int g_destroyed = 0;
std::string g_key;

class CountedTable : public GDataDispatchTable {
 public:
  using GDataDispatchTable::GDataDispatchTable;
  ~CountedTable() override { ++g_destroyed; }
};

GDataDispatchTable* MakeCounted(std::string key, const TDR& type, const GDataDispatchGenProcs*) {
  ++g_made;
  g_key = key;
  return new (std::nothrow) CountedTable(type);
}

struct ScopedFactory {
  explicit ScopedFactory(GDataDispatchTableFactoryProc proc) {
    g_made = g_destroyed = 0;
    SetGDataDispatchTableFactoryProc(proc);
  }
  ~ScopedFactory() { SetGDataDispatchTableFactoryProc(nullptr); }
};

class DispatchTables : public qxtest::CollectionsTest {};

TEST_F(DispatchTables, SetsOfOneElementTypeShareOneTableUntilTheLastGoes) {
  ScopedFactory factory(&MakeCounted);
  GSet* a = GSet::Factory(kSetSpecializationFind, GetfD(), nullptr, nullptr);
  GSet* b = GSet::Factory(kSetSpecializationFind, GetfD(), nullptr, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(g_made, 1);
  // Each set holds one reference.
  GDataDispatchTable* table = GDataDispatchTable::Factory(GetfD(), nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetRefCount(), 3);
  GDataDispatchTable::DecrementRefCount(table);
  EXPECT_EQ(table->GetRefCount(), 2);

  delete a;
  EXPECT_EQ(table->GetRefCount(), 1);
  EXPECT_EQ(g_destroyed, 0);
  delete b;
  EXPECT_EQ(g_destroyed, 1);
  // Gone from the cache: the next set makes a new table.
  GSet* c = GSet::Factory(kSetSpecializationFind, GetfD(), nullptr, nullptr);
  EXPECT_EQ(g_made, 2);
  delete c;
}

// The key of a type is its flattened records, which take memory to make: the
// last release finds the cache entry by the key the table was entered under,
// even when no key could be made now, and a table the cache still holds is
// never destroyed.
TEST_F(DispatchTables, TheLastReleaseFindsItsEntryWhenMemoryRunsOut) {
  ScopedFactory factory(&MakeCounted);
  GSet* a = GSet::Factory(kSetSpecializationFind, GetfD(), nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(g_made, 1);
  MMFailNthAllocation(1);
  delete a;
  MMFailNthAllocation(0);
  EXPECT_EQ(g_destroyed, 1);
  // The next set of the type gets a table of its own, not the destroyed one.
  GSet* b = GSet::Factory(kSetSpecializationFind, GetfD(), nullptr, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(g_made, 2);
  delete b;
  EXPECT_EQ(g_destroyed, 2);
}

TEST(DispatchTablesWithoutTheService, WorkWithoutTheCacheLock) {
  qxtest::ScopedTestApp app;
  GDataDispatchTable* a = GDataDispatchTable::Factory(GetfD(), nullptr);
  GDataDispatchTable* b = GDataDispatchTable::Factory(GetfD(), nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetRefCount(), 2);
  GDataDispatchTable::DecrementRefCount(b);
  EXPECT_EQ(a->GetRefCount(), 1);
  GDataDispatchTable::DecrementRefCount(a);
}

TEST_F(DispatchTables, AHostFactoryGetsTheKeyAndANullTableIsNotCached) {
  {
    ScopedFactory factory(&MakeCounted);
    GDataDispatchTable* table = GDataDispatchTable::Factory(GetiW(), nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(g_key, MakeDispatchTableKey(GetiW(), nullptr));
    GDataDispatchTable::DecrementRefCount(table);
    EXPECT_EQ(g_destroyed, 1);
  }
  ScopedFactory none([](std::string, const TDR&, const GDataDispatchGenProcs*) -> GDataDispatchTable* {
    ++g_made;
    return nullptr;
  });
  EXPECT_EQ(GDataDispatchTable::Factory(GetiW(), nullptr), nullptr);
  EXPECT_EQ(GDataDispatchTable::Factory(GetiW(), nullptr), nullptr);
  EXPECT_EQ(g_made, 2);
  EXPECT_EQ(GSet::Factory(kSetGeneric, GetiW(), nullptr, nullptr), nullptr);
}

TEST_F(DispatchTables, TheKeyIsTheTypesRecordsAndItsContext) {
  const std::string plain = MakeDispatchTableKey(GetiL(), nullptr);
  // "G." then the single-type list of an int32 record.
  EXPECT_EQ(qxtest::Hex(plain.data(), plain.size()), "47 2E 00 00 00 01 00 05 00 03 00 00 01 00 00");
  EXPECT_NE(MakeDispatchTableKey(GetiW(), nullptr), plain);

  const TDRQXVariant none(nullptr, nullptr);
  const TDRQXVariant high(nullptr, Context(0x80001000));
  const TDRQXVariant low(nullptr, Context(0x1000));
  const std::string withoutContext = MakeDispatchTableKey(none, nullptr);
  EXPECT_EQ(MakeDispatchTableKey(low, nullptr), withoutContext + ".0x1000");
  // An address from 0x80000000 up prints as a widened signed 32-bit value.
  EXPECT_EQ(MakeDispatchTableKey(high, nullptr), withoutContext + ".0xffffffff80001000");
  if (sizeof(void*) == 8) {
    // A wider address keeps every digit, so contexts never share a key.
    const TDRQXVariant wide(nullptr, Context(static_cast<uintptr_t>(0x7f0012345678ull)));
    EXPECT_EQ(MakeDispatchTableKey(wide, nullptr), withoutContext + ".0x7f0012345678");
  }

  // The same type in two contexts has two tables.
  GDataDispatchTable* a = GDataDispatchTable::Factory(none, nullptr);
  GDataDispatchTable* b = GDataDispatchTable::Factory(low, nullptr);
  EXPECT_NE(a, b);
  GDataDispatchTable::DecrementRefCount(a);
  GDataDispatchTable::DecrementRefCount(b);
}

TEST_F(DispatchTables, TheHostCanGiveTheTypeText) {
  SetTypeToShortStringProc([](const TDR& type, bool full, bool* flag) -> std::string {
    if (flag) *flag = full;
    return type.GetTypeCode() == kTDInt32Code ? "iL" : "?";
  });
  bool flag = false;
  EXPECT_EQ(MakeDispatchTableKey(GetiL(), &flag), "G.iL");
  EXPECT_TRUE(flag);
  GDataDispatchTable* table = GDataDispatchTable::Factory(GetiL(), nullptr);
  GDataDispatchTable::DecrementRefCount(table);
  SetTypeToShortStringProc(nullptr);
}

TEST_F(DispatchTables, AllocateAndInflateMakesTheDefaultOnce) {
  GDataDispatchTable* table = GDataDispatchTable::Factory(TDRString(nullptr, 8), nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->AllocateAndInflate(nullptr), kBadArgument);
  void* block = nullptr;
  ASSERT_EQ(table->AllocateAndInflate(&block), kNoError);
  ASSERT_NE(block, nullptr);
  // A bounded string's default is a preallocated empty handle.
  LStrHandle h = *static_cast<LStrHandle*>(block);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ((*h)->cnt, 0);
  void* same = block;
  EXPECT_EQ(table->AllocateAndInflate(&block), kNoError);
  EXPECT_EQ(block, same);
  EXPECT_EQ(*static_cast<LStrHandle*>(block), h);
  table->DeflateAndDeallocate(&block);
  EXPECT_EQ(block, nullptr);
  GDataDispatchTable::DecrementRefCount(table);
}

TEST_F(DispatchTables, OwnedCopiesCopySwapOrAdopt) {
  GDataDispatchTable* table = GDataDispatchTable::Factory(GetStringTD(), nullptr);
  ASSERT_NE(table, nullptr);
  LStrHandle source = Text("x");

  void* copy = nullptr;
  ASSERT_EQ(table->MakeOwnedCopy(&source, &copy, kDataOwnershipCopy), kNoError);
  EXPECT_EQ(TextOf(*static_cast<LStrHandle*>(copy)), "x");
  EXPECT_NE(*static_cast<LStrHandle*>(copy), source);

  void* swapped = nullptr;
  ASSERT_EQ(table->MakeOwnedCopy(&source, &swapped, kDataOwnershipSwap), kNoError);
  EXPECT_EQ(TextOf(*static_cast<LStrHandle*>(swapped)), "x");
  EXPECT_EQ(source, nullptr);  // the string's default

  void* block = DSNewPClr(sizeof(LStrHandle));
  void* adopted = nullptr;
  ASSERT_EQ(table->MakeOwnedCopy(block, &adopted, kDataOwnershipAdopt), kNoError);
  EXPECT_EQ(adopted, block);

  for (void* p : {copy, swapped, adopted}) table->DeflateAndDeallocate(&p);
  GDataDispatchTable::DecrementRefCount(table);
}

TEST_F(DispatchTables, AssignGDataCopyCopiesOrReleases) {
  GDataDispatchTable* table = GDataDispatchTable::Factory(GetStringTD(), nullptr);
  LStrHandle source = Text("abc");
  void* block = nullptr;
  AssignGDataCopy(&block, &source, table);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(TextOf(*static_cast<LStrHandle*>(block)), "abc");
  AssignGDataCopy(&block, nullptr, table);
  EXPECT_EQ(block, nullptr);
  Dispose(source);
  GDataDispatchTable::DecrementRefCount(table);
}

TEST_F(DispatchTables, TablesCompareThroughTheTypesData) {
  GDataDispatchTable* table = GDataDispatchTable::Factory(GetfD(), nullptr);
  const double one = 1.0, two = 2.0, alsoOne = 1.0;
  EXPECT_LT(table->Compare(&one, &two), 0);
  EXPECT_GT(table->GetTriStateCompareFunctor()->Compare(&two, &one), 0);
  EXPECT_TRUE(table->LessThan(&one, &two));
  EXPECT_FALSE(table->LessThan(&two, &one));
  EXPECT_TRUE(table->IsEqual(&one, &alsoOne));
  double copy = 0;
  EXPECT_EQ(table->Copy(&two, &copy), kNoError);
  EXPECT_EQ(copy, 2.0);
  GDataDispatchTable::DecrementRefCount(table);
}

TEST(StringOrderings, NullIsEmptyAndPrefixesComeFirst) {
  LStrHandle ab = Text("ab"), abc = Text("abc"), b = Text("b"), empty = Text(""), none = nullptr;
  const LStrHandleTriStateCompareFunctor compare;
  EXPECT_LT(compare.Compare(&ab, &abc), 0);
  EXPECT_EQ(compare.Compare(&abc, &ab), 1);  // equal prefixes: the difference of the lengths
  EXPECT_EQ(compare.Compare(&none, &empty), 0);
  EXPECT_EQ(compare.Compare(&empty, &none), 0);
  EXPECT_EQ(compare.Compare(&none, &b), -1);
  EXPECT_GT(compare.Compare(&b, &abc), 0);
  EXPECT_EQ(compare.Compare(&ab, &ab), 0);

  EXPECT_TRUE(LStrHandleProxyLessThan(none, b));
  EXPECT_FALSE(LStrHandleProxyLessThan(b, none));
  EXPECT_FALSE(LStrHandleProxyLessThan(none, empty));
  EXPECT_FALSE(LStrHandleProxyLessThan(empty, none));
  EXPECT_TRUE(LStrHandleProxyLessThan(ab, abc));
  EXPECT_FALSE(LStrHandleProxyLessThan(abc, ab));
  EXPECT_TRUE(LStrHandleProxyLessThan(abc, b));
  for (LStrHandle h : {ab, abc, b, empty}) Dispose(h);
}

TEST_F(DispatchTables, FlattenAndUnflattenDataCopiesAValue) {
  const int32_t from = 0x12345678;
  int32_t to = 0;
  EXPECT_EQ(FlattenAndUnflattenData(GetiL(), &from, GetiL(), &to), kNoError);
  EXPECT_EQ(to, from);
  LStrHandle text = Text("abc");
  LStrHandle back = nullptr;
  EXPECT_EQ(FlattenAndUnflattenData(GetStringTD(), &text, GetStringTD(), &back), kNoError);
  EXPECT_EQ(TextOf(back), "abc");
  // An int32 does not fill a double: the reader fails.
  double wide = 0;
  EXPECT_EQ(FlattenAndUnflattenData(GetiL(), &from, GetfD(), &wide), kOutOfRange);
  Dispose(text);
  Dispose(back);
}

}  // namespace
