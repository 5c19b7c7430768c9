// Interning: check-in, check-out, the hash and equality of the base, the
// base behaviour of the slots, shared default types and the host hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/TD.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDNumeric.h"
#include "typhold/TypeManager.h"

using namespace qxtest;

namespace {

// Two separate writable builds with equal content must check in to the same interned object. Each
// test in this file uses its own content numbers, so these leaves are new to the shared dictionary
// and the size checks below can count exactly what one check-in adds.
TEST(TDCheckIn, EqualTypesShareOneObject) {
  const int32_t before = GTDDictionary().GetSize();
  const TDW a = NewCluster({NewLeaf(kTDInt32Code, 1001), NewLeaf(kTDStringCode, 1001)});
  const TDW b = NewCluster({NewLeaf(kTDInt32Code, 1001), NewLeaf(kTDStringCode, 1001)});
  const TDR ra = a.CheckIn();
  // The size is read between the two check-ins, so the first check-in's growth and the second's
  // lack of growth can be checked apart.
  const int32_t afterFirst = GTDDictionary().GetSize();
  const TDR rb = b.CheckIn();
  EXPECT_TRUE(ra == rb);
  EXPECT_TRUE(ra.IsReadOnlyTD());
  // The cluster and its two new elements, and nothing for the second.
  EXPECT_EQ(afterFirst, before + 3);
  EXPECT_EQ(GTDDictionary().GetSize(), afterFirst);
  // An interned type finds itself.
  EXPECT_EQ(ra.GetImp()->CheckIn().get(), ra.GetImp());
  // The writable objects stay private and writable.
  EXPECT_FALSE(a.IsReadOnlyTD());
  // The check-in returns a separate read-only object and leaves the writable handle pointing at
  // its own imp.
  EXPECT_NE(a.GetImp(), ra.GetImp());
}

TEST(TDCheckIn, NamesMakeDifferentTypesButTheReadOnlyBitDoesNot) {
  const TDR plain = NewLeaf(kTDInt32Code, 1002).CheckIn();
  const TDR named = NewLeaf(kTDInt32Code, 1002, "count").CheckIn();
  const TDR renamed = NewLeaf(kTDInt32Code, 1002, "total").CheckIn();
  EXPECT_FALSE(plain == named);
  EXPECT_FALSE(named == renamed);
  EXPECT_TRUE(named == NewLeaf(kTDInt32Code, 1002, "count").CheckIn());
  // Equality ignores the read-only bit only.
  EXPECT_TRUE(plain.GetImp()->IsSameAs(*NewLeaf(kTDInt32Code, 1002).GetImp()));
  // Unlike the read-only bit, the ephemeral flag is part of equality, so an ephemeral copy no
  // longer matches the plain interned leaf.
  TDW ephemeral = NewLeaf(kTDInt32Code, 1002);
  ephemeral.EphemeralizeTD();
  EXPECT_FALSE(plain.GetImp()->IsSameAs(*ephemeral.GetImp()));
}

// Names are interned as well: two different types checked in with the same name end up pointing at
// one name object, which is compared here by pointer.
TEST(TDCheckIn, CheckedInNameIsInternedToo) {
  const TDR a = NewLeaf(kTDInt32Code, 1003, "shared").CheckIn();
  const TDR b = NewCluster({NewLeaf(kTDInt32Code, 1004)}, "shared").CheckIn();
  EXPECT_EQ(a.GetImp()->GetNameNoCopy().get(), b.GetImp()->GetNameNoCopy().get());
}

TEST(TDCheckIn, CheckOutGivesAPrivateCopy) {
  const TDR interned = NewLeaf(kTDInt32Code, 1005, "orig").CheckIn();
  TDW copy = interned.CheckOut();
  ASSERT_FALSE(copy.IsNull());
  EXPECT_FALSE(copy.IsReadOnlyTD());
  // The check-out owns a separate name object, so renaming the copy cannot reach the interned
  // type's name.
  EXPECT_NE(copy.GetImp()->GetNameNoCopy().get(), interned.GetImp()->GetNameNoCopy().get());
  EXPECT_EQ(copy.SetName(std::string("edited")), kNoError);
  static_cast<TestLeafImp*>(copy.GetImp())->SetContent(77);
  std::string name;
  EXPECT_EQ(interned.GetName(&name), kNoError);
  EXPECT_EQ(name, "orig");
  EXPECT_EQ(static_cast<TestLeafImp*>(interned.GetImp())->Content(), 1005);
  // Clone is a second independent copy; null stays null.
  EXPECT_NE(copy.Clone().GetImp(), copy.GetImp());
  EXPECT_TRUE(TDR().CheckOut().IsNull());
  EXPECT_TRUE(TDW().Clone().IsNull());
  // Checking in a null handle gives the shared null descriptor rather than a null handle.
  EXPECT_TRUE(TDW().CheckIn() == GNullTD());
}

// The same writable object is checked in, edited, then checked in again; the second check-in must
// use the edited content and find the interned type an untouched build of content 1007 gets.
TEST(TDCheckIn, EditingAfterCheckInRehashes) {
  TDW w = NewLeaf(kTDInt32Code, 1006);
  const TDR first = w.CheckIn();
  static_cast<TestLeafImp*>(w.GetImp())->SetContent(1007);
  const TDR second = w.CheckIn();
  EXPECT_FALSE(first == second);
  EXPECT_TRUE(second == NewLeaf(kTDInt32Code, 1007).CheckIn());
}

// A writable numeric keeps its hash between check-ins; each edit below,
// made after a check-in, must still give the interned type that the same
// edit gives a type that was never hashed.
struct EditRow {
  // Label shown through SCOPED_TRACE when a row fails.
  const char* what;
  // Getter of the shared interned numeric that both copies start from.
  const TDR& (*base)();
  // The edit applied identically to the once-hashed copy and to the never-hashed one.
  void (*edit)(TDW& w);
};

// One unit set to power 1; the attribute test below sets the same unit to power 2 to get a
// different units value.
TDWUnits Metres() {
  TDWUnits metres;
  metres.SetUnit(3, 1);
  return metres;
}

const EditRow kEditsAfterCheckIn[] = {
    {"name", &GetiL, [](TDW& w) { w.SetName(std::string("count")); }},
    {"no-select mark", &GetiL, [](TDW& w) { w.SetNoSelectMask(1); }},
    {"generic", &GetiL, [](TDW& w) { w.SetGenericness(1); }},
    {"ephemeral", &GetiL, [](TDW& w) { w.EphemeralizeTD(); }},
    {"pointer-sized", &GetiQ, [](TDW& w) { TDWNumeric(w.GetImpPtr(), 1).SetIntPtrT(); }},
    {"units", &GetfD, [](TDW& w) { TDWNumeric(w.GetImpPtr(), 1).SetUnits(Metres()); }},
};

TEST(TDCheckIn, EveryEditOfACheckedInWritableNumericChangesItsType) {
  for (const EditRow& row : kEditsAfterCheckIn) {
    SCOPED_TRACE(row.what);
    // A check-out gives a writable copy of the interned base.
    TDW w = row.base().CheckOut();
    // This first check-in makes w hash itself before the edit, which is the state under test.
    const TDR before = w.CheckIn();
    EXPECT_TRUE(before == row.base());
    row.edit(w);
    // The fresh copy is edited before it is ever hashed, so its check-in is the reference result.
    TDW fresh = row.base().CheckOut();
    row.edit(fresh);
    const TDR after = w.CheckIn();
    EXPECT_FALSE(after == before);
    EXPECT_TRUE(after == fresh.CheckIn());
    // The hash w kept across the edit must equal one computed only after it.
    EXPECT_EQ(w.GetHashValue(), fresh.GetHashValue());
  }
}

// A name or units object is shared with the handles that reach it: an edit
// through them does not touch the type, whose hash must still follow.
TEST(TDCheckIn, EditingAnAttributeObjectThroughItsOwnHandleChangesTheType) {
  TDW named = TDR(GetiL()).CheckOut();
  named.SetName(std::string("before"));
  const TDR first = named.CheckIn();
  // The name is changed through the name handle that GetName returns, not through the type's own
  // SetName.
  EXPECT_EQ(named.GetName().SetName(reinterpret_cast<const unsigned char*>("after")), kNoError);
  TDW renamed = TDR(GetiL()).CheckOut();
  renamed.SetName(std::string("after"));
  // The check-in after that indirect edit must give a new interned type, not the one cached for
  // the old name.
  EXPECT_FALSE(named.CheckIn() == first);
  EXPECT_TRUE(named.CheckIn() == renamed.CheckIn());
  EXPECT_EQ(named.GetHashValue(), renamed.GetHashValue());

  TDWNumeric measured(TDR(GetfD()).CheckOut().GetImpPtr(), 1);
  measured.SetUnits(Metres());
  const TDR inMetres = measured.CheckIn();
  // The same indirect edit for units: the power is changed through the handle GetUnits returns.
  EXPECT_EQ(measured.GetUnits().SetUnit(3, 2), kNoError);
  TDWNumeric squared(TDR(GetfD()).CheckOut().GetImpPtr(), 1);
  TDWUnits area;
  area.SetUnit(3, 2);
  squared.SetUnits(area);
  EXPECT_FALSE(measured.CheckIn() == inMetres);
  EXPECT_TRUE(measured.CheckIn() == squared.CheckIn());
  EXPECT_EQ(measured.GetHashValue(), squared.GetHashValue());
}

// Eight threads build equal clusters and check them in at once; all must get one object.
TEST(TDCheckIn, EightThreadsCheckingInTheSameNewTypeGetOneObject) {
  constexpr int kThreads = 8;
  // The leaf contents depend on the round, so every round's cluster is new to the dictionary and
  // each round races on a real insert.
  for (int round = 0; round < 20; ++round) {
    std::vector<TDR> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        TDW mine = NewCluster({NewLeaf(kTDInt32Code, 2000 + round), NewLeaf(kTDFloat64Code, round)}, "race");
        // A spin barrier: no thread checks in until all eight have built their cluster, so the
        // check-ins overlap as closely as possible.
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        results[t] = mine.CheckIn();
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 1; t < kThreads; ++t) {
      // ASSERT stops the test at the first thread whose result differs from thread 0's.
      ASSERT_TRUE(results[t] == results[0]) << "round " << round << " thread " << t;
    }
  }
}

TEST(TDCheckIn, CheckingInWhileOtherThreadsCollectKeepsOneObjectPerType) {
  // Six threads check in types of 64 contents over and over, each keeping a
  // handle on some and dropping the others at once; two more collect the
  // type dictionary meanwhile. A collection may free a dropped type while a
  // check-in is finding it, but a check-in must then make the type anew, never
  // return the freed one; and a type a handle holds stays the one every
  // check-in of its content returns.
  constexpr int kCheckers = 6;
  constexpr int kCollectors = 2;
  constexpr int32_t kContents = 64;
  constexpr int32_t kFirst = 5000;
  // Fewer rounds are run when pointers are 4 bytes.
  const int kRounds = sizeof(void*) == 4 ? 400 : 4000;
  std::atomic<bool> checking{true};
  std::atomic<int> wrongType{0};
  std::atomic<int> secondObject{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCheckers; ++t) {
    threads.emplace_back([&, t] {
      std::vector<TDR> kept(kContents);
      for (int round = 0; round < kRounds; ++round) {
        // Since 7 and 64 share no factor, each thread visits all 64 contents every 64 rounds. For
        // example, round 3 of thread 2 gives (21 + 2) % 64 = 23, content 5023.
        const int32_t content = kFirst + (round * 7 + t) % kContents;
        const TDR got = NewLeaf(kTDInt32Code, content).CheckIn();
        // Built directly and never checked in, so it serves only as the reference for IsSameAs.
        const TestLeafImp expected(kTDInt32Code, content);
        // A type the collector was freeing would show its claim in the count.
        if (!got.GetImpPtr() || got.GetImpPtr()->GetRefCount() < 1 || !got.IsReadOnlyTD() ||
            !expected.IsSameAs(*got.GetImpPtr()))
          ++wrongType;
        TDR& mine = kept[content - kFirst];
        // A handle kept from an earlier round keeps that type alive, so any check-in of the same
        // content must return that very object.
        if (mine.GetImpPtr() && mine.GetImpPtr().get() != got.GetImpPtr().get()) ++secondObject;
        // Only contents congruent to the thread index mod 3 are kept, about a third; the others
        // drop at the end of the round. For example, thread 4 keeps content 5023, since both leave
        // remainder 1.
        if (content % 3 == t % 3) mine = got;
      }
    });
  }
  for (int c = 0; c < kCollectors; ++c) {
    threads.emplace_back([&] {
      while (checking.load()) GTDDictionary().GarbageCollect();
    });
  }
  // Checkers are joined first, then the flag stops the collectors, which are joined after; they
  // sit after the checkers in the threads vector.
  for (int t = 0; t < kCheckers; ++t) threads[t].join();
  checking = false;
  for (int c = 0; c < kCollectors; ++c) threads[kCheckers + c].join();
  EXPECT_EQ(wrongType.load(), 0);
  EXPECT_EQ(secondObject.load(), 0);
  // Nothing holds them now: one collection frees them all.
  GTDDictionary().GarbageCollect();
  for (int32_t content = kFirst; content < kFirst + kContents; ++content) {
    // Lookup is given a fresh object of equal content; any hit would mean a type outlived every
    // handle to it.
    EXPECT_FALSE(GTDDictionary().Lookup(TestLeafImp(kTDInt32Code, content))) << content;
  }
}

TEST(TDImpBase, HashOfTheBase) {
  // flags without bit 0, plus the attributes, plus code squared.
  TestLeafImp leaf(kTDInt32Code);
  // With no flags or attributes set, the hash of this leaf is 9, and a no-select mask of 1 raises
  // it by exactly 8.
  EXPECT_EQ(leaf.ComputeHashValue(), 9);
  leaf.SetNoSelectMask(1);
  EXPECT_EQ(leaf.ComputeHashValue(), 9 + 8);
  TestLeafImp big(kTDPolyVICode);  // 0xF2 squared, no sign extension trouble
  EXPECT_EQ(big.ComputeHashValue(), 0xF2 * 0xF2);
}

TEST(TDImpBase, Ephemeral) {
  TDW w = NewLeaf(kTDInt32Code);
  EXPECT_EQ(w.EphemeralizeTD(), 0);
  EXPECT_EQ(w.IsEphemeralTD(), 1);
  EXPECT_EQ(w.GetImp()->UnephemeralizeTD(1), 1);  // only asks
  EXPECT_EQ(w.IsEphemeralTD(), 1);
  // Called through the handle, without the argument, the flag is really cleared.
  EXPECT_EQ(w.UnephemeralizeTD(), 1);
  EXPECT_EQ(w.IsEphemeralTD(), 0);

  ReportCapture capture;
  TDW function = NewLeaf(kTDFunctionCode);
  // A function-code leaf refuses the ephemeral flag and reports the attempt instead.
  EXPECT_EQ(function.EphemeralizeTD(), 0);
  EXPECT_EQ(function.IsEphemeralTD(), 0);
  EXPECT_FALSE(capture.WithId(0x7d4a0103).empty());
  EXPECT_EQ(capture.WithId(0x7d4a0103)[0].text, "EphemeralizeTD on functionCode?");
  EXPECT_EQ(function.UnephemeralizeTD(), 0);
}

// Only the data alignment varies; the other answers are fixed values the cases below do not depend
// on.
struct FixedAlignment : ITargetPlatformAlignment {
  explicit FixedAlignment(int32_t a) : a(a) {}
  int32_t GetDataAlignment() const override { return a; }
  int32_t GetAggregateAlignmentMode() const override { return 0; }
  int32_t GetPointerSize() const override { return 4; }
  uint32_t GetPlatformCode() const override { return 0; }
  int32_t GetNumericSize(int16_t) const override { return 0; }
  int32_t a;
};

// The offset is rounded up to the smaller of the target and type alignments. For example, target 4
// with a float64 at 5 rounds to 8, an int16 at 5 to 6, and target 8 at 9 rounds to 16. Targets 1
// and 0 leave the offset as it is.
TEST(TDImpBase, AlignDatumCore) {
  const TDW f64 = NewLeaf(kTDFloat64Code);  // alignment 8
  const TDW i16 = NewLeaf(kTDInt16Code);    // alignment 2
  struct Case {
    int32_t platform;
    const TDW* type;
    int offset;
    int expected;
  } cases[] = {
      {4, &f64, 5, 8}, {4, &f64, 8, 8}, {4, &i16, 5, 6}, {1, &f64, 5, 5}, {0, &f64, 5, 5}, {8, &f64, 9, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.platform << " " << c.offset);
    FixedAlignment target(c.platform);
    EXPECT_EQ(c.type->AlignDatumCore(c.offset, &target), c.expected);
  }
  // Without a target the host's value applies, packed until it is set.
  EXPECT_EQ(f64.AlignDatumCore(5, nullptr), 5);
  SetDSAlign(4);
  EXPECT_EQ(f64.AlignDatumCore(5, nullptr), 8);
  // Resetting to 0 leaves the host packed again for the tests that follow.
  SetDSAlign(0);
}

TEST(TDImpBase, CopyDataOfTheBase) {
  ReportCapture capture;
  const TDW i32 = NewLeaf(kTDInt32Code);
  int32_t src = 0x12345678, dst = 0;
  EXPECT_EQ(i32.CopyData(&src, &dst), kNoError);
  EXPECT_EQ(dst, src);
  const TDW array = NewLeaf(kTDArrayCode);
  // The base CopyData refuses an array kind with kBadArgument and exactly one error report.
  EXPECT_EQ(array.GetImp()->CopyData(&src, &dst, 0, nullptr), kBadArgument);
  ASSERT_EQ(capture.WithId(0x7d4a0107).size(), 1u);
  EXPECT_EQ(capture.WithId(0x7d4a0107)[0].text, "CopyData bad type=64");
  EXPECT_EQ(capture.WithId(0x7d4a0107)[0].level, kDbgError);
}

TEST(TDImpBase, OtherBaseSlots) {
  TDW w = NewLeaf(kTDInt32Code);
  TDImp* imp = w.GetImp();
  int32_t data = -1;
  // With 0 as the second argument the datum is zeroed; with 1 it is left as it was.
  EXPECT_EQ(imp->InflateDefData(&data, 0, 1, 0), kNoError);
  EXPECT_EQ(data, 0);
  data = -1;
  EXPECT_EQ(imp->InflateDefData(&data, 1, 1, 0), kNoError);
  EXPECT_EQ(data, -1);
  EXPECT_EQ(imp->ResetToDefaultData(&data), kNoError);
  EXPECT_EQ(data, 0);
  EXPECT_EQ(imp->DefinedType(0), 1);
  // With a null stream, the flat size of an int32 leaf is its 4 bytes.
  EXPECT_EQ(imp->FlatDataSize(nullptr, &data), 4u);
  TDImp* found = imp;
  // The base returns the value it was given unchanged and clears the found pointer.
  EXPECT_EQ(imp->CompareClassData(17, &data, nullptr, &found), 17);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(w.IsGeneric(), 0);
  EXPECT_EQ(w.SetGenericness(1), kNoError);
  EXPECT_EQ(w.IsGeneric(), 1);
  // A null handle cannot take the generic flag.
  EXPECT_EQ(TDW().SetGenericness(1), kGenericFailure);
}

// Each of the three calls refuses the null stream and adds one report, which the count of three
// below checks.
TEST(TDImpBase, RecordsAndRawDataRefuseANullStream) {
  ReportCapture capture;
  const TDW w = NewLeaf(kTDInt32Code);
  int32_t size = 0;
  EXPECT_EQ(w.GetFlatSizeForSaving(&size, nullptr), kBadArgument);
  uint32_t index = 0;
  EXPECT_EQ(w.FlattenTDForSaving(nullptr, &index), kBadArgument);
  int32_t err = 0, data = 0;
  // WriteData reports the failure through err and writes no bytes.
  EXPECT_EQ(w.WriteData(nullptr, &data, 1, &err), 0);
  EXPECT_EQ(err, kBadArgument);
  EXPECT_EQ(capture.WithId(0x1f64c203).size(), 3u);
}

// --- Shared default types ---

GlobalTypeEntry g_entryA;
// Two registration entries, both starting with a null type, so the tests can fill and release
// them.
GlobalTypeEntry g_entryB;

// Builds and registers the default only while the entry is empty, so after a release the next call
// builds it again.
const TDR& GetTestDefault() {
  if (g_entryA.m_type.IsNull()) {
    TDR built = NewLeaf(kTDInt32Code, 3000).CheckIn();
    TDRegisterType(&g_entryA, built);
  }
  return g_entryA.m_type;
}

TEST(TDDefaultTypes, RegisterKeepsTheFirstAndReleaseEmptiesAll) {
  // The register mutex must exist before any type is registered.
  ASSERT_EQ(TDCreateRegisterMutex(), kNoError);
  const TDR first = GetTestDefault();
  const int32_t count = TDRegisteredTypeCount();
  // Registering into an entry that is already filled keeps the first type and leaves the count
  // unchanged.
  TDRegisterType(&g_entryA, NewLeaf(kTDInt32Code, 3001).CheckIn());
  EXPECT_TRUE(g_entryA.m_type == first);
  EXPECT_EQ(TDRegisteredTypeCount(), count);
  // A new entry adds one to the count.
  TDRegisterType(&g_entryB, NewLeaf(kTDInt32Code, 3002).CheckIn());
  EXPECT_EQ(TDRegisteredTypeCount(), count + 1);

  // Release empties every entry, unlinks it from the list and brings the count to 0.
  TDReleaseRegisteredTypes();
  EXPECT_TRUE(g_entryA.m_type.IsNull());
  EXPECT_TRUE(g_entryB.m_type.IsNull());
  EXPECT_EQ(g_entryA.m_next, nullptr);
  EXPECT_EQ(TDRegisteredTypeCount(), 0);
  // The getter rebuilds; the old type is still alive and interned here.
  EXPECT_TRUE(GetTestDefault() == first);
  // A second release leaves no entry registered for the tests that follow.
  TDReleaseRegisteredTypes();
}

TEST(TDDefaultTypes, NullDescriptor) {
  // The null descriptor is one shared object, returned by reference on every call.
  EXPECT_EQ(&GNullTD(), &GNullTD());
  EXPECT_EQ(GNullTD().GetTypeCode(), 255);
  EXPECT_EQ(GNullTD().IsArray(), 0);
}

// --- Host hooks ---

int32_t g_raveBits = 0;
// Sets the bit in the caller's word and in a global, so the test can tell the installed hook ran.
void RecordRave(void*, void*, int32_t& word, int32_t bit) {
  word |= bit;
  g_raveBits |= bit;
}

TEST(TDHostHooks, HooksThatMustBeInstalledAnswerWhenTheyAreNot) {
  ReportCapture capture;
  int32_t word = 0;
  // Even with no hook installed, the bit is still set in the word.
  TDCallRaveProc(nullptr, nullptr, word, 0x400);
  EXPECT_EQ(word, 0x400);
  EXPECT_EQ(TDCallHResultToZvErr(0), kGenericFailure);
  EXPECT_EQ(TDCallZvErrToHResult(1), kHResultFail);
  EXPECT_EQ(TDCallOleVariantUnFlattenData(nullptr, nullptr), kNotSupported);
  uint32_t value = 9;
  EXPECT_EQ(TDCallEventToEventTypeEnum(1, &value), kNotSupported);
  // The output is zeroed as well as refused.
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(TDCallCompleteDataSize(nullptr, 0, GNullTD(), nullptr, nullptr), kNotSupported);
  EXPECT_EQ(TDCallFindRefObjTDR(nullptr, nullptr, GNullTD()), kNotSupported);
  const auto reports = capture.WithId(0x7d4a0106);
  // Each of the seven calls without its hook adds one error report.
  ASSERT_EQ(reports.size(), 7u);
  EXPECT_EQ(reports[0].text, "no host procedure installed: SetTDRaveProc");
  EXPECT_EQ(reports[0].level, kDbgError);

  EXPECT_EQ(GetTDRaveProc(), nullptr);
  SetTDRaveProc(&RecordRave);
  EXPECT_EQ(GetTDRaveProc(), &RecordRave);
  word = 0;
  TDCallRaveProc(nullptr, nullptr, word, 0x80);
  EXPECT_EQ(g_raveBits, 0x80);
  // Uninstalling restores the default answers for later tests.
  SetTDRaveProc(nullptr);
  // A hook that maps 0 to 0, where the default answered kGenericFailure.
  SetHResultToZvErrProc([](int32_t h) -> int32_t { return h == 0 ? 0 : 42; });
  EXPECT_EQ(TDCallHResultToZvErr(0), 0);
  SetHResultToZvErrProc(nullptr);
}

TEST(TDHostHooks, SwitchesStartOff) {
  EXPECT_FALSE(TDFlatTypeCacheEnabled());
  EXPECT_FALSE(TDPreAllocationEnabled());
  EXPECT_FALSE(TDRecursiveTypesEnabled());
  EXPECT_FALSE(TDCoercingFromQxVariant());
  TDEnableRecursiveTypes(true);
  EXPECT_TRUE(TDRecursiveTypesEnabled());
  // Turned off again so later tests start from the default.
  TDEnableRecursiveTypes(false);
  EXPECT_EQ(TDGetDSAlign(), 0);
}

}  // namespace
