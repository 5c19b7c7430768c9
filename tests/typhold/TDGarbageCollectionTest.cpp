// Garbage collection over the dictionary table: passes until nothing more
// goes, the listener around the passes, the summary line, and the
// recursive-types table that a collection sweeps.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/TDDictionary.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"

namespace {

using qxtest::NewCluster;
using qxtest::NewLeaf;
using qxtest::ReportCapture;

std::vector<int> g_listenerCalls;
void Listener(bool before) { g_listenerCalls.push_back(before ? 1 : 0); }

bool g_loggingSetting = true;
ZvErr GetBoolSetting(const char* key, bool* value) {
  EXPECT_STREQ(key, "typhold.garbageCollection.logging");
  *value = g_loggingSetting;
  return kNoError;
}
int g_flatCacheSteps = 0;
void CollectFlatCache(int32_t* removed, int32_t* present) {
  // The first cache step runs before the listener hears of the collection,
  // the others between the passes; only the first one's count of entries
  // present is shown.
  if (g_flatCacheSteps++ == 0) {
    EXPECT_TRUE(g_listenerCalls.empty());
    *removed = 3;
    *present = 10;
  } else {
    EXPECT_EQ(g_listenerCalls, (std::vector<int>{1}));
    *removed = 1;
    *present = 7;
  }
}

std::vector<std::string> SummaryLines(const ReportCapture& capture) {
  std::vector<std::string> lines;
  for (const qxtest::Report& r : capture.Reports()) {
    if (r.text.rfind("TypeGC[", 0) == 0) {
      EXPECT_EQ(r.level, kDbgInfo1);
      lines.push_back(r.text);
    }
  }
  return lines;
}

class GarbageCollection : public ::testing::Test {
 protected:
  void SetUp() override {
    g_listenerCalls.clear();
    SetGarbageCollectingListener(&Listener);
  }
  void TearDown() override {
    SetGarbageCollectingListener(nullptr);
    TDInstallGarbageCollectionProcs(TDGarbageCollectionProcs{});
  }
  qxtest::ScopedTestApp m_app;
};

TEST_F(GarbageCollection, KeepsWhatIsHeldAndCollectsTheRestPassByPass) {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  TDR held = NewCluster({NewLeaf(kTDInt8Code, 1), NewLeaf(kTDInt16Code, 2)}, "kept").CheckIn();
  TDR heldLeaf = NewLeaf(kTDInt32Code, 3).CheckIn();
  NewCluster({NewLeaf(kTDInt64Code, 4), NewLeaf(kTDUInt8Code, 5)}, "dropped").CheckIn();
  ASSERT_EQ(GTDDictionary().GetSize(), 7);
  ASSERT_EQ(TheNameDictionary().GetSize(), 2);

  GarbageCollectDictionaries();
  EXPECT_EQ(GTDDictionary().GetSize(), 4);
  EXPECT_EQ(TheNameDictionary().GetSize(), 1);
  EXPECT_EQ(g_listenerCalls, (std::vector<int>{1, 0}));
  // Everything still held is still interned and found again.
  EXPECT_EQ(NewCluster({NewLeaf(kTDInt8Code, 1), NewLeaf(kTDInt16Code, 2)}, "kept").CheckIn(), held);
  EXPECT_EQ(NewLeaf(kTDInt32Code, 3).CheckIn(), heldLeaf);
  EXPECT_EQ(GTDDictionary().GetSize(), 4);
  TypeManagerService()->Release();
}

// With the attribute dictionary walked before the types, a collected type
// releases its name only after the name's dictionary was passed: the type
// goes in the first pass, its name in the second, and the third removes
// nothing. The cache is collected before the passes and after each of the
// two that removed something. The summary line shows each pass and the sum
// of the cache's steps.
TEST_F(GarbageCollection, SummaryLineShowsEveryPass) {
  g_flatCacheSteps = 0;
  TDInstallGarbageCollectionProcs(TDGarbageCollectionProcs{&CollectFlatCache, nullptr, &GetBoolSetting});
  RegisterTDDictionary(&TheNameDictionary());
  RegisterTDDictionary(&GTDDictionary());
  TDR held = NewLeaf(kTDInt32Code, 3).CheckIn();
  NewLeaf(kTDInt16Code, 7, "x").CheckIn();

  ReportCapture capture;
  GarbageCollectDictionaries();
  std::vector<std::string> lines = SummaryLines(capture);
  ASSERT_EQ(lines.size(), 1u);
  const std::regex expected(
      R"(TypeGC\[1\] \d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )"
      R"(\{Flat:[-0-9.e+]+ms, 50%\(5/10\)\} \{Dicts:[-0-9.e+]+ms, 3\[1,1,0\]1, 66\.7%\(2/3\)\})");
  EXPECT_TRUE(std::regex_match(lines[0], expected)) << lines[0];
  EXPECT_EQ(g_flatCacheSteps, 3);
  EXPECT_EQ(g_listenerCalls, (std::vector<int>{1, 0}));

  // Nothing left to collect: one pass that removes nothing; the counter
  // goes on.
  capture.Clear();
  g_listenerCalls.clear();
  g_flatCacheSteps = 0;
  GarbageCollectDictionaries();
  EXPECT_EQ(g_flatCacheSteps, 1);
  lines = SummaryLines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("TypeGC[2] "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(", 1[0]1, 0%(0/1)}"), std::string::npos) << lines[0];
  EmptyTDDictionaries();
}

// Entered in the dictionary table, it counts the passes of a collection.
class PassCounter : public ITDDictionary {
 public:
  int32_t GetSize() const override { return 0; }
  void GarbageCollect() override { ++passes; }
  const char* GetName() const override { return "PassCounter"; }
  void Empty() override {}
  int32_t passes = 0;
};

// A type of nested clusters, dropped, goes in one pass however deep it is:
// each freed cluster releases the one inside, which is collected at once
// when nothing else holds it. The second pass finds nothing more. (Each
// level holds a leaf of its own too, which keeps the test kind's hashes of
// the levels apart.)
TEST_F(GarbageCollection, OnePassFreesAChainOfNestedTypes) {
  struct Case {
    const char* what;
    bool holdsTheLevelBelowTwice;
    int32_t stillHeld;  // the level a handle keeps, or -1
  } cases[] = {
      {"a chain", false, -1},
      {"each level holding the one below twice", true, -1},
      {"a level in the middle still held", false, 1000},
  };
  constexpr int32_t kLevels = 2000;
  PassCounter counter;
  RegisterTDDictionary(&GTDDictionary());
  RegisterTDDictionary(&counter);
  GarbageCollectDictionaries();
  const int32_t start = GTDDictionary().GetSize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDR kept;
    {
      TDR chain = NewLeaf(kTDInt32Code, 1).CheckIn();
      for (int32_t level = 0; level < kLevels; ++level) {
        const TDImpPtr below = chain.GetImpPtr();
        const TDImpPtr own = NewLeaf(kTDInt16Code, level).GetImpPtr();
        chain = (c.holdsTheLevelBelowTwice ? qxtest::NewClusterOf({below, own, below})
                                           : qxtest::NewClusterOf({below, own}))
                    .CheckIn();
        if (level == c.stillHeld) kept = chain;
      }
    }
    ASSERT_EQ(GTDDictionary().GetSize(), start + 2 * kLevels + 1);
    counter.passes = 0;
    GarbageCollectDictionaries();
    EXPECT_EQ(counter.passes, 2);
    // The held level stays, with every level inside it and the first leaf.
    EXPECT_EQ(GTDDictionary().GetSize(), c.stillHeld < 0 ? start : start + 2 * (c.stillHeld + 1) + 1);
    kept = TDR();
    GarbageCollectDictionaries();
    EXPECT_EQ(GTDDictionary().GetSize(), start);
  }
  EmptyTDDictionaries();
}

TEST_F(GarbageCollection, LoggingIsDecidedAtTheFirstCollection) {
  g_loggingSetting = false;
  TDInstallGarbageCollectionProcs(TDGarbageCollectionProcs{nullptr, nullptr, &GetBoolSetting});
  ReportCapture capture;
  GarbageCollectDictionaries();
  g_loggingSetting = true;
  GarbageCollectDictionaries();
  EXPECT_TRUE(SummaryLines(capture).empty());
  g_loggingSetting = true;
}

TEST_F(GarbageCollection, WithoutASettingThereIsNoSummary) {
  ReportCapture capture;
  GarbageCollectDictionaries();
  EXPECT_TRUE(SummaryLines(capture).empty());
  EXPECT_EQ(g_listenerCalls, (std::vector<int>{1, 0}));
}

// --- Recursive types ----------------------------------------------------------

// A refnum of the test tree that refers to a recursive function type (its one
// element), or, when not recursive, is a reference to a type.
class TestRecursiveRefImp : public qxtest::TestClusterImp {
 public:
  explicit TestRecursiveRefImp(bool recursive) : TestClusterImp(kTDRefnumCode), m_recursive(recursive) {}
  int32_t IsRecursiveType() const override { return m_recursive ? 1 : 0; }
  int32_t ComputeHashValue() const override { return TestClusterImp::ComputeHashValue() + (m_recursive ? 1 : 0); }
  int32_t IsSameAs(const TDImp& other) const override {
    return TestClusterImp::IsSameAs(other) && static_cast<const TestRecursiveRefImp&>(other).m_recursive == m_recursive;
  }
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new TestRecursiveRefImp(m_recursive)); }

 private:
  bool m_recursive;
};

TDR FirstElement(const TDR& type) {
  const auto* c = static_cast<const qxtest::TestClusterImp*>(type.GetImp());
  return c->Elements().empty() ? GNullTD() : TDR(c->Elements()[0], 1);
}
int32_t IsReference(const TDR& type) { return type.IsRefnum() && !type.IsRecursiveType(); }

TDW FunctionWithTypedef(const char* file, int32_t content) {
  TDW f = NewLeaf(kTDFunctionCode, content);
  TDWTypedef t;
  t.AppendNameElement(file);
  EXPECT_EQ(f.SetTypedef(t), kNoError);
  return f;
}

TDR RefTo(const TDW& sub, bool recursive) {
  auto* r = new TestRecursiveRefImp(recursive);
  r->Append(sub.GetImpPtr());
  return TDW(TDImpPtr(r), 1).CheckIn();
}

class RecursiveTypes : public GarbageCollection {
 protected:
  void SetUp() override {
    GarbageCollection::SetUp();
    m_installed = TDGetRecursiveTypeProcs();
    TDInstallRecursiveTypeProcs(TDRecursiveTypeProcs{&FirstElement, &IsReference, &FirstElement});
    TDEnableRecursiveTypes(true);
    ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  }
  void TearDown() override {
    TypeManagerService()->Release();
    TDEnableRecursiveTypes(false);
    // The kinds' own procedures, installed at load, come back for later tests.
    TDInstallRecursiveTypeProcs(m_installed);
    GarbageCollection::TearDown();
  }
  TDRecursiveTypeProcs m_installed{};
};

TEST_F(RecursiveTypes, InsertingRefusesWhatIsNotARecursiveTypeWithATypedef) {
  struct Case {
    const char* what;
    TDR refnum;
    ZvErr expected;
  } cases[] = {
      {"null", GNullTD(), kBadArgument},
      {"not recursive", RefTo(FunctionWithTypedef("a.vi", 1), false), kBadArgument},
      {"no typedef", RefTo(NewLeaf(kTDFunctionCode, 2), true), kBadArgument},
      {"recursive", RefTo(FunctionWithTypedef("a.vi", 1), true), kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(InsertRecursiveTypeIntoTable(c.refnum), c.expected);
  }
  EXPECT_EQ(TDRecursiveTypesTableSize(), 1);
}

TEST_F(RecursiveTypes, TheSameTypeIsTabledOnce) {
  TDR recursive = RefTo(FunctionWithTypedef("a.vi", 1), true);
  EXPECT_EQ(InsertRecursiveTypeIntoTable(recursive), kNoError);
  EXPECT_EQ(InsertRecursiveTypeIntoTable(recursive), kNoError);
  EXPECT_EQ(TDRecursiveTypesTableSize(), 1);
  // Another type under another typedef gets its own entry.
  EXPECT_EQ(InsertRecursiveTypeIntoTable(RefTo(FunctionWithTypedef("b.vi", 2), true)), kNoError);
  EXPECT_EQ(TDRecursiveTypesTableSize(), 2);
}

TEST_F(RecursiveTypes, InflatingFindsTheTypeUntilACollectionSweepsTheTable) {
  TDR function = FunctionWithTypedef("a.vi", 1).CheckIn();
  TDR recursive = RefTo(FunctionWithTypedef("a.vi", 1), true);
  TDR reference = RefTo(FunctionWithTypedef("a.vi", 9), false);  // same typedef, other content
  TDR plain = NewLeaf(kTDInt32Code, 1).CheckIn();

  EXPECT_EQ(InflateRecursiveType(recursive), function);
  EXPECT_EQ(InflateRecursiveType(plain), plain);
  EXPECT_TRUE(InflateRecursiveType(reference).IsNull());

  ASSERT_EQ(InsertRecursiveTypeIntoTable(recursive), kNoError);
  EXPECT_EQ(InflateRecursiveType(reference), function);

  GarbageCollectDictionaries();
  EXPECT_EQ(TDRecursiveTypesTableSize(), 0);
  EXPECT_TRUE(InflateRecursiveType(reference).IsNull());
  ASSERT_EQ(InsertRecursiveTypeIntoTable(recursive), kNoError);
  EXPECT_EQ(InflateRecursiveType(reference), function);

  TDEnableRecursiveTypes(false);
  EXPECT_EQ(InflateRecursiveType(reference), reference);
}

// A type held only by the table and its dictionary is collectable once the
// sweep let go of it: the sweep is followed by another pass.
TEST_F(RecursiveTypes, ASweepThatShrinksTheTableRunsAnotherPass) {
  TDInstallGarbageCollectionProcs(TDGarbageCollectionProcs{nullptr, nullptr, &GetBoolSetting});
  {
    TDR recursive = RefTo(FunctionWithTypedef("a.vi", 1), true);
    ASSERT_EQ(InsertRecursiveTypeIntoTable(recursive), kNoError);
  }
  // The refnum goes in the first pass; the function type stays, held by the
  // table, until the sweep; then it goes with its typedef.
  ReportCapture capture;
  GarbageCollectDictionaries();
  EXPECT_EQ(TDRecursiveTypesTableSize(), 0);
  EXPECT_EQ(GTDDictionary().GetSize(), 0);
  std::vector<std::string> lines = SummaryLines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("3[1,0,2,0]0"), std::string::npos) << lines[0];
}

}  // namespace
