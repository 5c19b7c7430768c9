// Garbage collection over the dictionary table: passes until nothing more
// goes, the listener around the passes, the summary line, and the
// recursive-types table that a collection sweeps.
//
// Whether collections log is decided once a process, at its first
// collection, and the summary line counts the collections of the process:
// the tests of the summary line and of that decision run in a process of
// their own. The others count what they made, over what the dictionaries
// held before.
#include <gtest/gtest.h>

#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestHostManagers.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDContainerRefnum.h"
#include "typhold/TDDictionary.h"
#include "typhold/TDFunction.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDUtility.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/ConfigTypeRegistry.h"
#include "zorvik/ConfigManager.h"
#include "zorvik/ServiceRegistry.h"

namespace {

using qxtest::NewCluster;
using qxtest::NewLeaf;
using qxtest::ReportCapture;

std::vector<int> g_listenerCalls;
void Listener(bool before) { g_listenerCalls.push_back(before ? 1 : 0); }

// The core's services run for the lifetime of the object, its configuration
// holding the collection's logging switch in memory.
class LoggingSetting {
 public:
  explicit LoggingSetting(bool on) {
    EXPECT_EQ(ZVCoreInitServices(), kNoError);
    EXPECT_EQ(ConfigManagerService()->Acquire(), kNoError);
    EXPECT_EQ(ConfigCoreTypesService()->Acquire(), kNoError);
    Set(on);
  }
  ~LoggingSetting() {
    ConfigCoreTypesService()->Release();
    ConfigManagerService()->Release();
    ZVCoreUninitServices();
  }
  LoggingSetting(const LoggingSetting&) = delete;
  LoggingSetting& operator=(const LoggingSetting&) = delete;

  static void Set(bool on) {
    int32_t flag = on ? 1 : 0;
    ASSERT_NE(GetConfigManager(), nullptr);
    EXPECT_EQ(GetConfigManager()->SetValue(kCfgBool, std::string("typhold.garbageCollection.logging"), &flag, true),
              kNoError);
  }
};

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
  }
  qxtest::ScopedTestApp m_app;
};

// Dictionaries a test enters in the table itself, taken out again when the
// test ends, however it ends.
class EnteredDictionaries {
 public:
  explicit EnteredDictionaries(std::initializer_list<ITDDictionary*> dictionaries) {
    for (ITDDictionary* d : dictionaries) RegisterTDDictionary(d);
  }
  ~EnteredDictionaries() { EmptyTDDictionaries(); }
  EnteredDictionaries(const EnteredDictionaries&) = delete;
  EnteredDictionaries& operator=(const EnteredDictionaries&) = delete;
};

// The type manager started for the lifetime of the object.
class StartedTypeManager {
 public:
  StartedTypeManager() : m_status(TypeManagerService()->Acquire()) {}
  ~StartedTypeManager() { TypeManagerService()->Release(); }
  StartedTypeManager(const StartedTypeManager&) = delete;
  StartedTypeManager& operator=(const StartedTypeManager&) = delete;
  ZvErr Status() const { return m_status; }

 private:
  ZvErr m_status;
};

TEST_F(GarbageCollection, KeepsWhatIsHeldAndCollectsTheRestPassByPass) {
  const StartedTypeManager typeManager;
  ASSERT_EQ(typeManager.Status(), kNoError);
  // What types and names other tests of the process left interned and
  // still hold stays: the counts are of this test's types.
  GarbageCollectDictionaries();
  g_listenerCalls.clear();
  const int32_t types = GTDDictionary().GetSize();
  const int32_t names = TheNameDictionary().GetSize();
  TDR held = NewCluster({NewLeaf(kTDInt8Code, 1), NewLeaf(kTDInt16Code, 2)}, "kept").CheckIn();
  TDR heldLeaf = NewLeaf(kTDInt32Code, 3).CheckIn();
  NewCluster({NewLeaf(kTDInt64Code, 4), NewLeaf(kTDUInt8Code, 5)}, "dropped").CheckIn();
  ASSERT_EQ(GTDDictionary().GetSize(), types + 7);
  ASSERT_EQ(TheNameDictionary().GetSize(), names + 2);

  GarbageCollectDictionaries();
  EXPECT_EQ(GTDDictionary().GetSize(), types + 4);
  EXPECT_EQ(TheNameDictionary().GetSize(), names + 1);
  EXPECT_EQ(g_listenerCalls, (std::vector<int>{1, 0}));
  // Everything still held is still interned and found again.
  EXPECT_EQ(NewCluster({NewLeaf(kTDInt8Code, 1), NewLeaf(kTDInt16Code, 2)}, "kept").CheckIn(), held);
  EXPECT_EQ(NewLeaf(kTDInt32Code, 3).CheckIn(), heldLeaf);
  EXPECT_EQ(GTDDictionary().GetSize(), types + 4);
}

// With the attribute dictionary walked before the types, a collected type
// releases its name only after the name's dictionary was passed: the type
// goes in the first pass, its name in the second, and the third removes
// nothing. The summary line shows each pass, and the cache's steps (an
// empty cache here).
void SummaryLineShowsEveryPass() {
  LoggingSetting logging(true);
  const EnteredDictionaries entered{&TheNameDictionary(), &GTDDictionary()};
  TDR held = NewLeaf(kTDInt32Code, 3).CheckIn();
  NewLeaf(kTDInt16Code, 7, "x").CheckIn();

  ReportCapture capture;
  GarbageCollectDictionaries();
  std::vector<std::string> lines = SummaryLines(capture);
  ASSERT_EQ(lines.size(), 1u);
  const std::regex expected(
      R"(TypeGC\[1\] \d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )"
      R"(\{Flat:[-0-9.e+]+ms, 0%\(0/0\)\} \{Dicts:[-0-9.e+]+ms, 3\[1,1,0\]1, 66\.7%\(2/3\)\})");
  EXPECT_TRUE(std::regex_match(lines[0], expected)) << lines[0];
  EXPECT_EQ(g_listenerCalls, (std::vector<int>{1, 0}));

  // Nothing left to collect: one pass that removes nothing; the counter
  // goes on.
  capture.Clear();
  g_listenerCalls.clear();
  GarbageCollectDictionaries();
  lines = SummaryLines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("TypeGC[2] "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(", 1[0]1, 0%(0/1)}"), std::string::npos) << lines[0];
}

TEST_F(GarbageCollection, SummaryLineShowsEveryPass) {
  qxtest::RunInFreshProcess({}, [] {
    SummaryLineShowsEveryPass();
    return std::string();
  });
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
  const EnteredDictionaries entered{&GTDDictionary(), &counter};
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
}

TEST_F(GarbageCollection, LoggingIsDecidedAtTheFirstCollection) {
  qxtest::RunInFreshProcess({}, [] {
    LoggingSetting logging(false);
    ReportCapture capture;
    GarbageCollectDictionaries();
    logging.Set(true);
    GarbageCollectDictionaries();
    EXPECT_TRUE(SummaryLines(capture).empty());
    return std::string();
  });
}

TEST_F(GarbageCollection, WithoutASettingThereIsNoSummary) {
  qxtest::RunInFreshProcess({}, [] {
    ReportCapture capture;
    GarbageCollectDictionaries();
    EXPECT_TRUE(SummaryLines(capture).empty());
    EXPECT_EQ(g_listenerCalls, (std::vector<int>{1, 0}));
    return std::string();
  });
}

// --- Recursive types ----------------------------------------------------------

// A function type of one parameter, under the typedef of a file when one is
// named.
TDWFunction FunctionOf(const TDR& parameter, const char* file) {
  TDWFunction f;
  EXPECT_EQ(f.AppendEltTD(parameter), kNoError);
  EXPECT_EQ(f.AppendPTabElt(0), kNoError);
  if (file) {
    TDWTypedef t;
    t.AppendNameElement(file);
    EXPECT_EQ(f.SetTypedef(t), kNoError);
  }
  return f;
}

// A VI refnum over a function type: recursive when the function type is
// given a recursive type, else a reference to a type when the function type
// has a typedef.
TDR RefTo(TDWFunction function, const TDW& recursiveType = TDW()) {
  if (!recursiveType.IsNull()) {
    EXPECT_EQ(function.SetRecursiveType(recursiveType), kNoError);
  }
  const TDRFunction checkedIn = function.CheckIn();
  return TDRQXObjRefnum(kQXObjClassVI, TDR(checkedIn.GetImpPtr(), 1), reinterpret_cast<const unsigned char*>(""));
}

class RecursiveTypes : public GarbageCollection {
 protected:
  void SetUp() override {
    GarbageCollection::SetUp();
    TDEnableRecursiveTypes(true);
    ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  }
  void TearDown() override {
    TypeManagerService()->Release();
    TDEnableRecursiveTypes(false);
    GarbageCollection::TearDown();
  }
  // The configuration the collection reads its logging switch from, the
  // switch off: a test that wants the summary line runs in a process of its
  // own and switches it on before the first collection.
  LoggingSetting m_logging{false};
  // The host tells VI refnums, which refer to function types.
  qxtest::FakeQXObjectManager m_objects;
};

TEST_F(RecursiveTypes, InsertingRefusesWhatIsNotARecursiveTypeWithATypedef) {
  struct Case {
    const char* what;
    TDR refnum;
    ZvErr expected;
  } cases[] = {
      {"null", GNullTD(), kBadArgument},
      {"not recursive", RefTo(FunctionOf(GetiL(), "a.qv")), kBadArgument},
      {"no typedef", RefTo(FunctionOf(GetiL(), nullptr), FunctionOf(GetiW(), nullptr)), kBadArgument},
      {"recursive", RefTo(FunctionOf(GetiL(), nullptr), FunctionOf(GetiL(), "a.qv")), kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(InsertRecursiveTypeIntoTable(c.refnum), c.expected);
  }
  EXPECT_EQ(TDRecursiveTypesTableSize(), 1);
}

TEST_F(RecursiveTypes, TheSameTypeIsTabledOnce) {
  TDR recursive = RefTo(FunctionOf(GetiL(), nullptr), FunctionOf(GetiL(), "a.qv"));
  EXPECT_EQ(InsertRecursiveTypeIntoTable(recursive), kNoError);
  EXPECT_EQ(InsertRecursiveTypeIntoTable(recursive), kNoError);
  EXPECT_EQ(TDRecursiveTypesTableSize(), 1);
  // Another type under another typedef gets its own entry.
  EXPECT_EQ(InsertRecursiveTypeIntoTable(RefTo(FunctionOf(GetiL(), nullptr), FunctionOf(GetiW(), "b.qv"))),
            kNoError);
  EXPECT_EQ(TDRecursiveTypesTableSize(), 2);
}

TEST_F(RecursiveTypes, InflatingFindsTheTypeUntilACollectionSweepsTheTable) {
  const TDRFunction function = FunctionOf(GetiL(), "a.qv").CheckIn();
  TDR recursive = RefTo(FunctionOf(GetiL(), nullptr), FunctionOf(GetiL(), "a.qv"));
  // The same typedef over other content: a reference to the tabled type.
  TDR reference = RefTo(FunctionOf(GetiW(), "a.qv"));
  TDR plain = GetiL();
  ASSERT_TRUE(recursive.IsRecursiveType());
  ASSERT_EQ(IsReferenceToType(reference), 1);

  EXPECT_EQ(InflateRecursiveType(recursive), function);
  EXPECT_EQ(InflateRecursiveType(function), function);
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

// Reading a list of types enters each recursive object refnum it reads into
// the table, under the typedef of the function type's recursive type.
TEST_F(RecursiveTypes, ReadingAListTablesItsRecursiveRefnums) {
  const TDRFunction function = FunctionOf(GetiL(), "a.qv").CheckIn();
  TMTypeList list;
  list.AppendType(RefTo(FunctionOf(GetiL(), nullptr), FunctionOf(GetiL(), "a.qv")), nullptr);
  PersistTDData context(qxtest::ScopedTestApp::kVersion, nullptr);
  UHandle flat = nullptr;
  ASSERT_EQ(FlattenListOfTypes(&context, &list, nullptr, &flat, 0, nullptr, 0), kNoError);
  ASSERT_EQ(TDRecursiveTypesTableSize(), 0);

  TMTypeList back;
  EXPECT_EQ(UnFlattenListOfTypes(&context, *flat, DSGetHandleSize(flat), &back, nullptr, 0, nullptr), kNoError);
  DSDisposeHandle(flat);
  EXPECT_EQ(back.GetNumTypes(), 1);
  EXPECT_EQ(TDRecursiveTypesTableSize(), 1);
  EXPECT_EQ(InflateRecursiveType(RefTo(FunctionOf(GetiW(), "a.qv"))), function);
}

// A type held only by the table and its dictionary is collectable once the
// sweep let go of it: the sweep is followed by another pass.
void SweepThatShrinksTheTableRunsAnotherPass() {
  LoggingSetting::Set(true);
  {
    TDR recursive = RefTo(FunctionOf(GetiL(), nullptr), FunctionOf(GetiL(), "a.qv"));
    ASSERT_EQ(InsertRecursiveTypeIntoTable(recursive), kNoError);
  }
  // The refnum and its function type go in the first passes; the recursive
  // type stays, held by the table, until the sweep; then it goes.
  ReportCapture capture;
  GarbageCollectDictionaries();
  EXPECT_EQ(TDRecursiveTypesTableSize(), 0);
  std::vector<std::string> lines = SummaryLines(capture);
  ASSERT_EQ(lines.size(), 1u);
  std::smatch passes;
  ASSERT_TRUE(std::regex_search(lines[0], passes, std::regex(R"(Dicts:[^,]*, \d+\[([0-9,]+)\])"))) << lines[0];
  std::vector<int> removed;
  const std::string list = passes[1].str();
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    removed.push_back(std::stoi(list.substr(at, end - at)));
    at = end + 1;
  }
  // ..., a pass that removes nothing, the sweep, a pass that removes the
  // recursive type, and the last pass that removes nothing.
  ASSERT_GE(removed.size(), 4u) << lines[0];
  EXPECT_EQ(removed[removed.size() - 1], 0) << lines[0];
  EXPECT_GT(removed[removed.size() - 2], 0) << lines[0];
  EXPECT_EQ(removed[removed.size() - 3], 0) << lines[0];
}

TEST_F(RecursiveTypes, ASweepThatShrinksTheTableRunsAnotherPass) {
  qxtest::RunInFreshProcess({}, [] {
    SweepThatShrinksTheTableRunsAnotherPass();
    return std::string();
  });
}

}  // namespace
