// The path model: interning, growing and shrinking paths, releases, the node
// storage, text forms and the plain functions.
#include "zorvik/PathRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "PathNames.h"
#include "TestSupport.h"
#include "zorvik/AppPath.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/Endianizer.h"
#include "zorvik/Millisecs.h"
#include "zorvik/PlatformFiles.h"
#include "zorvik/ZVApp.h"
#include "zorvik/ZVModule.h"

#if defined(__SANITIZE_ADDRESS__)
// Set when the build uses AddressSanitizer, detected by __SANITIZE_ADDRESS__ or, under Clang, by
// __has_feature(address_sanitizer).
#define QX_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_LEAK_CHECKER 1
#endif
#endif
#ifndef QX_LEAK_CHECKER
// Without the sanitizer the lsan header and its calls are left out entirely.
#define QX_LEAK_CHECKER 0
#endif
#if QX_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

// The storage's bookkeeping and the failure the model throws.
#include "../../zorvik/PathInternal.h"

namespace {

// Allocations made while one of these lives are not reported as leaks by the
// address sanitizer's leak checker (nothing happens in other builds).
struct LeakCheckPause {
  // Disables leak checking in the constructor and re-enables it in the destructor, so the pause
  // ends with its scope.
  LeakCheckPause() {
#if QX_LEAK_CHECKER
    __lsan_disable();
#endif
  }
  ~LeakCheckPause() {
#if QX_LEAK_CHECKER
    __lsan_enable();
#endif
  }
};

// Starts the path model once before the suite's tests and stops it after all of them, so every
// node these tests make lives between those two calls.
class PathModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(PathModelStart(), kNoError); }
  static void TearDownTestSuite() { PathModelStop(); }
};

// Reads the text in the display form unless another format name is given.
PathRef Parse(const char* text, const char* format = kPathFormatDisplay) { return PathRef(text, format); }

// Lists the component names from index 0, the drive side, to Depth() - 1.
std::vector<std::string> Names(const PathRef& p) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < p.Depth(); ++i) out.push_back(p.NameAt(static_cast<int32_t>(i)));
  return out;
}

// The status a throwing operation fails with; 0 when it does not throw.
ZvErr StatusOf(const std::function<void()>& op) {
  // Failed operations throw QXExcept; returning its error code lets a test compare statuses
  // directly.
  try {
    op();
    return kNoError;
  } catch (const QXExcept& f) {
    return f.GetError();
  }
}

// A printing error fails the test without stopping it, and the message names the format.
std::string Print(const PathRef& p, const char* format) {
  std::string out;
  EXPECT_EQ(p.PrintByFormatName(&out, format), kNoError) << format;
  return out;
}

TEST_F(PathModel, EqualPathsShareOneNode) {
  // The three texts differ ("C:dir", a doubled separator, a "." step) but reduce to the same
  // components, so all three get the same interned node.
  PathRef a = Parse("C:\\dir\\file");
  PathRef b = Parse("C:dir\\file");
  PathRef c = Parse("C:\\\\dir\\.\\file");
  ASSERT_NE(a.Element(), nullptr);
  EXPECT_EQ(a.Element(), b.Element());
  EXPECT_EQ(a.Element(), c.Element());
  EXPECT_EQ(Names(a), (std::vector<std::string>{"C", "dir", "file"}));
  EXPECT_EQ(a.Kind(), kPathAbsolute);
  EXPECT_TRUE(a.IsValid());
  // Releasing one keeps the other valid.
  PathItemElement* node = a.Element();
  // Assigning an empty PathRef drops a's reference; the node survives because b still holds one.
  a = PathRef();
  EXPECT_EQ(b.Element(), node);
  EXPECT_EQ(Print(b, kPathFormatDisplay), "C:\\dir\\file");
}

TEST_F(PathModel, AppendFoldsDotsAndUpLevels) {
  PathRef p(kPathAbsolute);
  // Append returns the PathRef itself, so calls chain.
  p.Append("C").Append("a");
  PathItemElement* a = p.Element();
  // "." leaves the very same node in place, not merely an equal name list.
  p.Append(".");
  EXPECT_EQ(p.Element(), a);
  // ".." removes the last component: depth 2 becomes 1, leaving the drive, which prints as "C:\\".
  p.Append("..");
  EXPECT_EQ(p.Depth(), 1u);
  EXPECT_EQ(Print(p, kPathFormatDisplay), "C:\\");
  // "a" followed by "" goes down one level and back up again, so depth is 1 once more.
  p.Append("a").Append("");  // the empty name behaves like ".."
  EXPECT_EQ(p.Depth(), 1u);

  PathRef r(kPathRelative);
  // On a relative root there is nothing to remove, so ".." is kept as a component with an empty
  // name and prints as "..".
  r.Append("..");
  EXPECT_EQ(r.Depth(), 1u);
  EXPECT_EQ(r.NameAt(0), "");
  EXPECT_EQ(Print(r, kPathFormatUnix), "..");
  r.Append("..");
  EXPECT_EQ(Print(r, kPathFormatUnix), "../..");

  PathRef b(kPathRelative);
  // "a" and ".." cancel, leaving only "b".
  b.Append("a").Append("..").Append("b");
  EXPECT_EQ(Names(b), std::vector<std::string>{"b"});
}

TEST_F(PathModel, AppendFailuresLeaveNotAPath) {
  PathRef none;
  // A default PathRef is not a path; appending to it throws kBadArgument.
  EXPECT_EQ(StatusOf([&] { none.Append("x"); }), kBadArgument);
  PathRef null(kPathNullRoot);
  ASSERT_NE(null.Element(), nullptr);
  // The null root has a node, but appending to it throws and also drops that node, leaving not a
  // path.
  EXPECT_EQ(StatusOf([&] { null.Append("x"); }), kBadArgument);
  EXPECT_EQ(null.Element(), nullptr);
}

TEST_F(PathModel, ItemAtCountsFromBothEnds) {
  PathRef p = Parse("C:\\a\\b");
  // Indexes from 0 count from the drive side and negative ones from the end, so on depth 3 both -3
  // and 0 name "C"; 3 and -4 fall outside and throw kCorruptData.
  EXPECT_EQ(p.ItemAt(0)->Name(), "C");
  EXPECT_EQ(p.ItemAt(-1)->Name(), "b");
  EXPECT_EQ(p.ItemAt(-3)->Name(), "C");
  EXPECT_EQ(StatusOf([&] { p.ItemAt(3); }), kCorruptData);
  EXPECT_EQ(StatusOf([&] { p.ItemAt(-4); }), kCorruptData);
}

TEST_F(PathModel, ParentsKindsAndValidity) {
  PathRef c = Parse("C:\\");
  // The parent of "C:\\" is the absolute root: depth 0 and still valid, while its own parent is
  // not a path.
  PathRef root = c.Parent();
  EXPECT_EQ(root.Depth(), 0u);
  EXPECT_EQ(root.Kind(), kPathAbsolute);
  EXPECT_TRUE(root.IsValid());
  EXPECT_EQ(root.Parent().Element(), nullptr);

  struct Case {
    uint32_t kind;
    bool valid;
  } cases[] = {{kPathAbsolute, true}, {kPathRelative, true}, {kPathUNC, false}, {kPathNotAPath, false},
               {kPathNullRoot, false}};
  // Each kind builds a bare root; only absolute and relative count as valid, and every root lies
  // under its own kind.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    PathRef r(k.kind);
    EXPECT_EQ(r.IsValid(), k.valid);
    EXPECT_EQ(r.Kind(), k.kind);
    EXPECT_TRUE(r.IsUnder(k.kind));
  }
  // Not a path lies under no kind, and "C:\\" lies under absolute but not relative.
  EXPECT_FALSE(PathRef().IsUnder(kPathAbsolute));
  EXPECT_FALSE(c.IsUnder(kPathRelative));
}

TEST_F(PathModel, NameComparisonPolicies) {
  // kExact compares case; each of the three no-case policies ignores it.
  EXPECT_FALSE(PathRef::NamesEqual("Dir", 3, "dir", 3, PathRef::kExact));
  for (auto policy : {PathRef::kNoCase, PathRef::kNoCase2, PathRef::kNoCase3})
    EXPECT_TRUE(PathRef::NamesEqual("Dir", 3, "dir", 3, policy));
  qxtest::ReportCapture capture;
  // The unknown policy value 7 is reported at level 2 and then compared without case, giving 0 and
  // equal.
  EXPECT_EQ(PathRef::CompareNames("Dir", "dir", static_cast<PathRef::ComparePolicy>(7)), 0);
  EXPECT_TRUE(PathRef::NamesEqual("Dir", 3, "dir", 3, static_cast<PathRef::ComparePolicy>(7)));
  bool reported = false;
  for (const auto& r : capture.Reports()) reported |= r.text == "Unexpected PathRef::ComparePolicy" && r.level == 2;
  EXPECT_TRUE(reported);
  // CompareNames orders like strcmp: "ABC", folded, sorts below "abd", and a prefix sorts before
  // the longer name.
  EXPECT_LT(PathRef::CompareNames("ABC", "abd", PathRef::kNoCase), 0);
  EXPECT_LT(PathRef::CompareNames("ab", "abc", PathRef::kExact), 0);
}

TEST_F(PathModel, DeepPathReleasesWithoutRecursion) {
  PathRef p = Parse("C:\\");
  size_t before = 0;
  {
    PathRef deep = p;
    for (int i = 0; i < 300; ++i) deep.Append("level" + std::to_string(i));
    EXPECT_EQ(deep.Depth(), 301u);
    // The whole chain hangs from a single child of C:\.
    before = p.Element()->ChildCount();
    EXPECT_EQ(before, 1u);
  }
  EXPECT_EQ(p.Element()->ChildCount(), 0u);
  EXPECT_EQ(p.Element()->RefCount(), 1);
}

TEST_F(PathModel, HashCollisionsKeepTheirOwnNodes) {
  // h = h * 16 + byte: "ab", "bR" and "cB" all hash to 1650.
  ASSERT_EQ(StringUtils::Hash("ab", false), StringUtils::Hash("bR", false));
  ASSERT_EQ(StringUtils::Hash("ab", false), StringUtils::Hash("cB", false));
  PathRef base = Parse("C:\\coll");
  // The colliding names are interleaved with others, so they are not neighbours in the order of
  // insertion.
  const char* names[] = {"zz", "ab", "mm", "bR", "a", "cB", "yy"};
  std::vector<PathRef> kids;
  for (const char* n : names) {
    PathRef k = base;
    k.Append(n);
    kids.push_back(k);
  }
  // Appending each name again returns the node made the first time, the colliding names included,
  // so a lookup tells apart names that share a hash.
  for (size_t i = 0; i < kids.size(); ++i) {
    PathRef again = base;
    again.Append(names[i]);
    EXPECT_EQ(again.Element(), kids[i].Element()) << names[i];
    EXPECT_EQ(again.NameAt(-1), names[i]);
  }
  const auto& children = base.Element()->Children();
  ASSERT_EQ(children.size(), 7u);
  // Children are kept in non-decreasing key order, so equal keys sit together.
  for (size_t i = 1; i < children.size(); ++i) EXPECT_LE(children[i - 1].key, children[i].key);
  // Removing one of the colliding names leaves the others findable.
  kids[3] = PathRef();
  // Releasing "bR" removes its node from the parent: 7 children become 6.
  EXPECT_EQ(base.Element()->ChildCount(), 6u);
  PathRef cb = base;
  cb.Append("cB");
  // "cB" still resolves to its original node after a name of the same hash has left.
  EXPECT_EQ(cb.Element(), kids[5].Element());
}

// Tests that make thousands of siblings, in a model of their own: the slots
// they leave free stay with the storage until its stop.
class PathSiblings : public PathModel {};

// Works on a copy, so the parent PathRef passed in is unchanged.
PathRef ChildOf(const PathRef& parent, const std::string& name) {
  PathRef child = parent;
  child.Append(name);
  return child;
}

// A node's children in their order.
std::vector<PathItemElement*> ChildNodes(const PathRef& p) {
  // Collects the child nodes in the order the parent's child list holds them.
  std::vector<PathItemElement*> out;
  for (const PathItemElement::Child& c : p.Element()->Children()) out.push_back(c.child);
  return out;
}

// Children whose names share a key stand in the order they came in, each
// where the search by key first met the key: the same order whether a node
// finds its children by scanning or through its index by name.
TEST_F(PathSiblings, ChildrenOfOneKeyKeepTheOrderTheyCameIn) {
  PathRef base = Parse("C:\\order");
  std::vector<std::string> names;
  // Every third name comes from SpreadPathName and the rest from OneHashPathName; one more
  // OneHashPathName name is added at the end.
  for (uint32_t i = 0; i < 48; ++i)
    names.push_back(i % 3 == 2 ? qxtest::SpreadPathName(i) : qxtest::OneHashPathName(i));
  names.push_back(qxtest::OneHashPathName(100));
  std::vector<PathRef> kids;
  for (size_t i = 0; i < 48; ++i) kids.push_back(ChildOf(base, names[i]));
  // Releasing 5, 17 and 30 removes their nodes; 17 is then made again, so it returns as a
  // newcomer.
  for (size_t gone : {5, 17, 30}) kids[gone] = PathRef();
  kids[17] = ChildOf(base, names[17]);
  kids.push_back(ChildOf(base, names[48]));
  // 49 names were made and 5 and 30 are gone, so 47 children are expected.
  std::vector<size_t> order;
  for (const PathItemElement* child : ChildNodes(base))
    order.push_back(static_cast<size_t>(std::find(names.begin(), names.end(), child->Name()) - names.begin()));
  // The names of one key in the middle, the others by their keys around them.
  EXPECT_EQ(order, (std::vector<size_t>{35, 47, 17, 14, 32, 44, 2,  26, 29, 6,  7,  10, 12, 18, 19, 22,
                                         24, 36, 37, 40, 42, 46, 48, 45, 43, 39, 34, 33, 31, 28, 27, 25,
                                         21, 16, 15, 13, 9,  4,  3,  1,  0,  23, 20, 11, 8,  41, 38}));
  // Every surviving name must still find the node it was first given; the empty entries for 5 and
  // 30 are skipped.
  for (size_t i = 0; i < kids.size(); ++i) {
    if (!kids[i].Element()) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(ChildOf(base, names[i]).Element(), kids[i].Element());
  }
}

// Thousands of children of one key, released from wherever they stand while
// others come in: each release takes out that child and no other, each
// newcomer leaves the others in their order, and every name still finds its
// own node, a released one a new node.
TEST_F(PathSiblings, ChildrenOfOneKeyLeaveFromTheirPlace) {
  // All 3000 children exist before the first release.
  constexpr uint32_t kCount = 3000;
  PathRef base = Parse("C:\\leave");
  std::vector<PathRef> kids;
  for (uint32_t k = 0; k < kCount; ++k) kids.push_back(ChildOf(base, qxtest::OneHashPathName(k)));
  std::vector<std::pair<std::string, PathRef>> newcomers;
  for (uint32_t i = 0; i < kCount; ++i) {
    // 7919 shares no factor with 3000 (2^3 * 3 * 5^3), so i * 7919 % 3000 hits each index exactly
    // once as i runs from 0 to 2999.
    const uint32_t leaving = i * 7919 % kCount;  // every child once, scattered
    // expected is the current order without the leaving child; the order after the release must
    // match it exactly, so a release moves no other child.
    std::vector<PathItemElement*> expected = ChildNodes(base);
    expected.erase(std::find(expected.begin(), expected.end(), kids[leaving].Element()));
    kids[leaving] = PathRef();
    ASSERT_TRUE(ChildNodes(base) == expected) << "release " << i;
    // Every fourth round adds a newcomer with a fresh name; taking it out of the new order must
    // give expected again, so the insertion shifts no sibling.
    if (i % 4 != 0) continue;
    const std::string name = qxtest::OneHashPathName(kCount + i);
    newcomers.emplace_back(name, ChildOf(base, name));
    std::vector<PathItemElement*> others = ChildNodes(base);
    others.erase(std::find(others.begin(), others.end(), newcomers.back().second.Element()));
    ASSERT_TRUE(others == expected) << "newcomer " << i;
  }
  // All 3000 originals are gone, leaving the 750 newcomers from i = 0, 4, ..., 2996.
  ASSERT_EQ(base.Element()->ChildCount(), newcomers.size());
  for (const auto& [name, node] : newcomers) EXPECT_EQ(ChildOf(base, name).Element(), node.Element()) << name;
  // A released name, made again, gets a new node that lives only for its iteration, so the count
  // is one above the newcomers during it.
  for (uint32_t k : {0u, 1u, kCount - 1}) {
    PathRef back = ChildOf(base, qxtest::OneHashPathName(k));
    EXPECT_EQ(back.NameAt(-1), qxtest::OneHashPathName(k));
    EXPECT_EQ(base.Element()->ChildCount(), newcomers.size() + 1) << k;
  }
  // Clearing the newcomers releases the last of the children.
  newcomers.clear();
  EXPECT_EQ(base.Element()->ChildCount(), 0u);
}

// Threads that make and drop the same children of one key at once, each in
// its own order, meet at one node for each name.
TEST_F(PathSiblings, ThreadsMeetAtOneChildPerName) {
  // An odd stride and a count of 256, a power of two, make i * (2t + 1) mod 256 visit every value;
  // the 37t offset only moves the starting point.
  constexpr uint32_t kNames = 256;  // each thread's odd stride visits every name
  constexpr uint32_t kThreads = 4;
  PathRef base = Parse("C:\\threads");
  std::vector<std::vector<PathRef>> held(kThreads, std::vector<PathRef>(kNames));
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&base, &held, t] {
      for (uint32_t round = 0; round < 3; ++round)
        for (uint32_t i = 0; i < kNames; ++i) {
          const uint32_t k = (i * (2 * t + 1) + 37 * t) % kNames;
          // Round 1 drops the odd names and round 2 makes them again, so threads race to create
          // and release the same children.
          held[t][k] = round == 1 && k % 2 ? PathRef() : ChildOf(base, qxtest::OneHashPathName(k));
        }
    });
  for (std::thread& thread : threads) thread.join();
  // After the join, each of the 256 names has exactly one child node.
  EXPECT_EQ(base.Element()->ChildCount(), kNames);
  for (uint32_t k = 0; k < kNames; ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(held[0][k].Element(), nullptr);
    EXPECT_EQ(held[0][k].NameAt(-1), qxtest::OneHashPathName(k));
    // Every thread holds the same node for each name.
    for (uint32_t t = 1; t < kThreads; ++t) EXPECT_EQ(held[t][k].Element(), held[0][k].Element());
  }
}

TEST_F(PathModel, SecondBlockAfterFiveHundredTwelveNodes) {
  // The block count is read first, so the comparison allows for whatever earlier tests allocated.
  size_t blocks = PathItemStorage::BlockCount();
  {
    PathRef base = Parse("C:\\many");
    std::vector<PathRef> kids;
    // The 600 new nodes require at least one more block of storage.
    for (int i = 0; i < 600; ++i) {
      PathRef k = base;
      k.Append("n" + std::to_string(i));
      kids.push_back(k);
    }
    EXPECT_GT(PathItemStorage::BlockCount(), blocks);
  }
  // Blocks are not returned when their nodes are released; they stay until PathModelStop.
  EXPECT_GT(PathItemStorage::BlockCount(), blocks);  // blocks stay until the stop
}

TEST_F(PathModel, ConvertToPathFillsOrAssigns) {
  PathRef p = Parse("C:\\x");
  // A null out pointer is refused.
  EXPECT_EQ(p.ConvertToPath(nullptr), kBadArgument);
  Path out = nullptr;
  // A null *out receives a new Path that shares p's node; a non-null one is reassigned in place,
  // here to q's node.
  ASSERT_EQ(p.ConvertToPath(&out), kNoError);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Element(), p.Element());
  PathRef q = Parse("C:\\y");
  ASSERT_EQ(q.ConvertToPath(&out), kNoError);
  EXPECT_EQ(out->Element(), q.Element());
  // FDestroyPath frees the Path and nulls the pointer.
  FDestroyPath(&out);
  EXPECT_EQ(out, nullptr);
}

// --- Text forms -------------------------------------------------------------------

struct PrintCase {
  const char* display;  // the path, parsed in the Windows form
  const char* win;
  const char* unix;
  const char* independent;
};

TEST_F(PathModel, PrintsEveryForm) {
  const PrintCase cases[] = {
      {"C:\\dir\\file", "C:\\dir\\file", "/C/dir/file", "/C/dir/file"},
      {"C:", "C:\\", "/C", "/C"},
      {"\\\\server\\share\\dir", "\\\\server\\share\\dir", "\\\\server\\share/dir", "//server/share/dir"},
      {"dir\\file", "dir\\file", "dir/file", "dir/file"},
      {"..\\x", "..\\x", "../x", "../x"},
  };
  // Display and Dos print the same Windows text, and a bare drive gains a backslash; in Unix form
  // a UNC root keeps its backslashes with '/' after it, while the independent form turns it into
  // "//".
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.display);
    PathRef p = Parse(c.display);
    EXPECT_EQ(p.ToString(kPathFormatDisplay), c.win);
    EXPECT_EQ(p.ToString(kPathFormatDos), c.win);
    EXPECT_EQ(p.ToString(kPathFormatUnix), c.unix);
    EXPECT_EQ(p.ToString(kPathFormatPlatformIndependent), c.independent);
    EXPECT_EQ(p.ToString(kPathFormatPlatformAgnostic), c.independent);
    // Printed twice: the second comes from the node's cache.
    EXPECT_EQ(p.ToString(kPathFormatUnix), c.unix);
  }
}

TEST_F(PathModel, PrintsRootsAndNonPaths) {
  struct Case {
    uint32_t kind;
    const char* win;
    const char* unix;
    const char* independent;
    ZvErr status;
  } cases[] = {
      {kPathAbsolute, "", "/", "", kNoError},
      {kPathRelative, ".", ".", "", kNoError},
      {kPathNotAPath, "", "", "", kNoError},
      {kPathNullRoot, "", "", "", kBadArgument},
  };
  // The relative root prints "." in Windows and Unix text but nothing in the independent form, and
  // the absolute root prints "/" only in Unix form; the null root fails with kBadArgument yet
  // still leaves out empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    PathRef p(c.kind);
    // "junk" shows that every call rewrites out, the failing ones included.
    std::string out = "junk";
    EXPECT_EQ(p.PrintByFormatName(&out, kPathFormatDisplay), c.status);
    EXPECT_EQ(out, c.win);
    EXPECT_EQ(p.PrintByFormatName(&out, kPathFormatUnix), c.status);
    EXPECT_EQ(out, c.unix);
    EXPECT_EQ(p.PrintByFormatName(&out, kPathFormatPlatformIndependent), c.status);
    EXPECT_EQ(out, c.independent);
  }
}

TEST_F(PathModel, FormatNamesAndTheCommandLineForm) {
  PathRef p = Parse("C:\\a");
  std::string out;
  // An unknown format name gives kNotSupported from PrintByFormatName, and ToString and the text
  // constructor throw it.
  EXPECT_EQ(p.PrintByFormatName(&out, "pathref_nonsense"), kNotSupported);
  EXPECT_EQ(p.PrintByFormatName(nullptr, kPathFormatDisplay), kBadArgument);
  EXPECT_EQ(StatusOf([&] { p.ToString("pathref_nonsense"); }), kNotSupported);
  // The command-line form prints a path like the display form but refuses a bare root and not a
  // path.
  EXPECT_EQ(p.PrintByFormatName(&out, kPathFormatCommandLine), kNoError);
  EXPECT_EQ(out, "C:\\a");
  EXPECT_EQ(PathRef(kPathAbsolute).PrintByFormatName(&out, kPathFormatCommandLine), kBadArgument);
  EXPECT_EQ(PathRef().PrintByFormatName(&out, kPathFormatCommandLine), kBadArgument);
  EXPECT_EQ(StatusOf([] { PathRef q("C:\\a", "pathref_nonsense"); }), kNotSupported);
  // An empty text is not a path whatever the format name.
  EXPECT_EQ(PathRef("", "pathref_nonsense").Element(), nullptr);
}

struct ParseCase {
  const char* text;
  const char* format;
  uint32_t kind;
  std::vector<std::string> names;
};

TEST_F(PathModel, ReadersSplitTexts) {
  // A UNC root stays a single first component such as "\\\\server\\share"; a doubled colon, a
  // trailing separator and "." steps all vanish; "/" read in the independent format gives a
  // relative root with no names.
  const ParseCase cases[] = {
      {"C:\\dir\\file", kPathFormatDisplay, kPathAbsolute, {"C", "dir", "file"}},
      {"C:", kPathFormatDisplay, kPathAbsolute, {"C"}},
      {"C::dir", kPathFormatDisplay, kPathAbsolute, {"C", "dir"}},
      {"\\\\server\\share\\dir", kPathFormatDisplay, kPathUNC, {"\\\\server\\share", "dir"}},
      {"dir\\file", kPathFormatDisplay, kPathRelative, {"dir", "file"}},
      {"a\\..\\b", kPathFormatDisplay, kPathRelative, {"b"}},
      {".\\a\\", kPathFormatDisplay, kPathRelative, {"a"}},
      {"//server/share/dir", kPathFormatPlatformIndependent, kPathUNC, {"\\\\server\\share", "dir"}},
      {"//server/", kPathFormatPlatformIndependent, kPathUNC, {"\\\\server\\"}},
      {"/x/y", kPathFormatPlatformIndependent, kPathAbsolute, {"x", "y"}},
      {"/", kPathFormatPlatformIndependent, kPathRelative, {}},
      {"./a/./b", kPathFormatUnix, kPathRelative, {"a", "b"}},
      {"/a/../b", kPathFormatUnix, kPathAbsolute, {"b"}},
      {"\\\\srv\\sh/dir", kPathFormatUnix, kPathUNC, {"\\\\srv\\sh", "dir"}},
      {"/usr/lib", kPathFormatPlatformAgnostic, kPathAbsolute, {"usr", "lib"}},
      {"C:\\x", kPathFormatPlatformAgnostic, kPathAbsolute, {"C", "x"}},
      {"name", kPathFormatPlatformAgnostic, kPathRelative, {"name"}},
      {"Disk:folder:file", kPathFormatPlatformAgnostic, kPathAbsolute, {"Disk", "folder", "file"}},
      // The colon-separated reading loses ties to the Windows one.
      {"a::b", kPathFormatPlatformAgnostic, kPathAbsolute, {"a", "b"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as " + c.format);
    PathRef p(c.text, c.format);
    EXPECT_EQ(p.Kind(), c.kind);
    EXPECT_EQ(Names(p), c.names);
  }
}

TEST_F(PathModel, LeadingBackslashTakesTheCurrentDrive) {
  char dir[260];
  // The first component is expected to be the first character of the process's current directory,
  // its drive letter.
  ASSERT_GT(GetCurrentDirectoryA(sizeof(dir), dir), 0u);
  PathRef p = Parse("\\dir");
  EXPECT_EQ(Names(p), (std::vector<std::string>{std::string(1, dir[0]), "dir"}));
}

// --- Cached items -------------------------------------------------------------------

TEST_F(PathModel, CacheSearchDirections) {
  PathRef parent = Parse("C:\\cache");
  PathRef child = Parse("C:\\cache\\kid");
  auto* upper = new CachedPathString();
  // Set's first argument acts as a lifetime in milliseconds, since Set(0, ...) expires an item at
  // once; 100000 keeps this one alive for the test.
  upper->Set(100000, "up");
  ASSERT_EQ(SetCacheItem(parent.Element(), "k", upper), kNoError);
  EXPECT_TRUE(upper->IsKindOf("CachedItem"));
  PathItemElement* on = nullptr;
  // Direction 0 from the child climbs to the parent, finds the item there and reports that node
  // through on; direction 1 from the child misses it, while direction 2 from the parent finds its
  // own item.
  EXPECT_EQ(FindCacheItem(child.Element(), "k", "CachedPathString", 0, &on), upper);
  EXPECT_EQ(on, parent.Element());
  EXPECT_EQ(FindCacheItem(child.Element(), "k", "CachedPathString", 1, nullptr), nullptr);
  EXPECT_EQ(FindCacheItem(parent.Element(), "k", "CachedPathString", 2, nullptr), upper);
  // An item of another class on the node itself decides the search.
  ASSERT_EQ(SetCacheItem(child.Element(), "k", new PathRef::CachedItem()), kNoError);
  // Once the child holds a plain CachedItem under "k", a search for CachedPathString stops there
  // and returns null instead of going on to the parent.
  EXPECT_EQ(FindCacheItem(child.Element(), "k", "CachedPathString", 0, nullptr), nullptr);
  EXPECT_NE(FindCacheItem(child.Element(), "k", "CachedItem", 0, nullptr), nullptr);
  // An expired item is not returned.
  upper->SetLifetime(0);
  // SetLifetime(0) expired the item, so even the parent's own lookup now misses it.
  EXPECT_EQ(FindCacheItem(parent.Element(), "k", "CachedPathString", 1, nullptr), nullptr);
}

// --- Plain functions ---------------------------------------------------------------------

TEST_F(PathModel, PlainFunctions) {
  qxtest::ReportCapture capture;
  // A null pointer only produces the report; a pointer to a null Path is accepted without one.
  FDestroyPath(nullptr);
  EXPECT_TRUE(capture.Has(0x50a70401, "This is a noop."));
  Path none = nullptr;
  FDestroyPath(&none);

  Path p = nullptr;
  // The count 6 covers the text "C:\\dir" without a NUL; depth 2 is the drive plus "dir".
  ASSERT_EQ(FDisplayTextToPath("C:\\dir", 6, &p), kNoError);
  EXPECT_EQ(FDepth(p), 2);
  // A null Path has depth 0.
  EXPECT_EQ(FDepth(nullptr), 0);
  EXPECT_EQ(FIsRootedPath(p), 1);
  Path parent = new PathRef();
  // FParentPath writes into an existing Path, and source and destination may be the same one.
  EXPECT_EQ(FParentPath(p, parent), kNoError);
  EXPECT_EQ(FDepth(parent), 1);
  EXPECT_EQ(FParentPath(parent, parent), kNoError);
  EXPECT_EQ(FDepth(parent), 0);
  // The depth-0 absolute root has no parent, and the UNC root, a single component, is refused as
  // well.
  EXPECT_EQ(FParentPath(parent, parent), kBadArgument);

  Path unc = nullptr;
  ASSERT_EQ(FDisplayTextToPath("\\\\srv\\share", 12, &unc), kNoError);
  EXPECT_EQ(FParentPath(unc, parent), kBadArgument);
  Path rel = nullptr;
  ASSERT_EQ(FDisplayTextToPath("a\\b", 3, &rel), kNoError);
  EXPECT_EQ(FIsRootedPath(rel), 0);

  Path copy = p;
  // FPathToPath replaces *copy with a new Path equal to p.
  ASSERT_EQ(FPathToPath(&copy), kNoError);
  EXPECT_NE(copy, p);
  EXPECT_EQ(FPathCmp(copy, p), 0);
  EXPECT_TRUE(FIsSanePath(copy));
  EXPECT_EQ(FShrinkPath(copy), kNoError);

  // Given nullptr, FEmptyPath makes a new absolute path of depth 0; given a Path, it empties that
  // one and returns it.
  Path empty = FEmptyPath(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Kind(), kPathAbsolute);
  EXPECT_EQ(FDepth(empty), 0);
  EXPECT_EQ(FEmptyPath(copy), copy);
  EXPECT_EQ(FDepth(copy), 0);

  // Each Path made through the plain functions is destroyed here, the copy included.
  for (Path* x : {&p, &parent, &unc, &rel, &copy, &empty}) FDestroyPath(x);
}

TEST_F(PathModel, PathOrdering) {
  PathRef a = Parse("C:\\Dir\\a"), b = Parse("C:\\dir\\a"), c = Parse("C:\\dir\\b"), d = Parse("C:\\dir");
  // FPathCmp ignores case and FPathCmpExact does not; a parent sorts before its child and a null
  // Path before any path.
  EXPECT_EQ(FPathCmp(&a, &b), 0);
  EXPECT_NE(FPathCmpExact(&a, &b), 0);
  EXPECT_LT(FPathCmp(&b, &c), 0);
  EXPECT_GT(FPathCmp(&c, &b), 0);
  EXPECT_LT(FPathCmp(&d, &b), 0);
  EXPECT_LT(FPathCmp(nullptr, &a), 0);
  PathRef rel = Parse("a");
  EXPECT_LT(FPathCmp(&a, &rel), 0);  // absolute before relative
}

TEST(PathText, NextCharPosStepsByCharacter) {
  // index 2 holds an embedded NUL.
  const std::string text("ab\0c", 4);
  struct Case {
    int32_t pos, next;
  } cases[] = {{0, 1}, {1, 2}, {2, 3} /* a NUL byte */, {3, 4}, {4, 5} /* the end */, {-1, 0}, {9, 10}};
  // NextCharPos adds one at every position: on a NUL byte, at the end, at -1 and past the end.
  for (const Case& c : cases) EXPECT_EQ(NextCharPos(text, c.pos), c.next) << c.pos;
}

TEST(PathCachedItems, LifetimesFollowTheMillisecondClock) {
  CachedPathString item;
  EXPECT_FALSE(item.IsExpired());  // a new item lives about 24.8 days
  // 0x7FFF0000 ms is just under 2^31 ms, about 24.8 days.
  EXPECT_GT(item.RemainingLifetime(), 0x7FFF0000u);
  const uint32_t now = MillisecsNow();
  // SetLifetime returns the expiry time, now + 60000 ms; the 1000 ms margin allows for time
  // passing between the two clock reads.
  const uint32_t expiry = item.SetLifetime(60000);
  EXPECT_GE(MillisecsDiff(expiry, now), 60000);
  EXPECT_LE(MillisecsDiff(expiry, now), 61000);
  EXPECT_FALSE(item.IsExpired());
  EXPECT_LE(item.RemainingLifetime(), 60000u);
  // Set(0, ...) stores the text and expires the item at once; the remaining lifetime reports 0,
  // not a wrapped value.
  item.Set(0, "text");
  EXPECT_TRUE(item.IsExpired());
  EXPECT_EQ(item.RemainingLifetime(), 0u);
  EXPECT_EQ(item.Text(), "text");
  EXPECT_TRUE(item.IsKindOf("CachedItem"));
}

// --- The classic interface ----------------------------------------------------------------

std::vector<uint8_t> PStrOf(const std::string& s) {
  // A length byte followed by the bytes, with no NUL; names longer than 255 are not checked here.
  std::vector<uint8_t> p(s.size() + 1);
  p[0] = static_cast<uint8_t>(s.size());
  for (size_t i = 0; i < s.size(); ++i) p[i + 1] = static_cast<uint8_t>(s[i]);
  return p;
}

TEST_F(PathModel, PathTypes) {
  PathRef nullRoot(kPathNullRoot);
  PathRef absolute = Parse("C:\\a"), relative = Parse("a\\b"), unc = Parse("\\\\s\\h\\d"), none;
  struct Case {
    const char* name;
    Path path;
    int32_t type;
  } cases[] = {
      {"absolute", &absolute, kPathTypeAbsolute}, {"relative", &relative, kPathTypeRelative},
      {"UNC", &unc, kPathTypeUNC},                 {"not a path", &none, kPathTypeNotAPath},
      {"null root", &nullRoot, kPathTypeNotAPath}, {"null", nullptr, kPathTypeNotAPath},
  };
  // Not a path, the null root and a null Path all give kPathTypeNotAPath, each with kNoError.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t type = -1;
    EXPECT_EQ(FGetPathType(c.path, &type), kNoError);
    EXPECT_EQ(type, c.type);
  }
  // A null out pointer gets kBadArgument.
  EXPECT_EQ(FGetPathType(&absolute, nullptr), kBadArgument);
}

TEST_F(PathModel, SetPathTypeKeepsTheComponents) {
  struct Case {
    const char* text;
    int32_t type;
    const char* display;  // the display text afterwards
    int32_t newType;
  } cases[] = {
      {"a\\b", kPathTypeAbsolute, "a:\\b", kPathTypeAbsolute},
      {"C:\\a\\b", kPathTypeRelative, "C\\a\\b", kPathTypeRelative},
      {"C:\\a", kPathTypeAbsolute, "C:\\a", kPathTypeAbsolute},
      {"C:\\a", kPathTypeNotAPath, "", kPathTypeNotAPath},
      {"", kPathTypeRelative, ".", kPathTypeRelative},  // not a path becomes the empty path
      {"\\\\s\\h\\d", kPathTypeAbsolute, "\\\\s\\h:\\d", kPathTypeAbsolute},
  };
  // Changing the type keeps the names: "a\\b" made absolute takes "a" as its drive and prints
  // "a:\\b", and a UNC path made absolute keeps "\\\\s\\h" as the drive name, hence
  // "\\\\s\\h:\\d".
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.type));
    PathRef p = Parse(c.text);
    ASSERT_EQ(FSetPathType(&p, c.type), kNoError);
    int32_t type = -1;
    FGetPathType(&p, &type);
    EXPECT_EQ(type, c.newType);
    std::string text;
    EXPECT_EQ(p.PrintByFormatName(&text, kPathFormatDisplay), kNoError);
    EXPECT_EQ(text, c.display);
  }
  PathRef p = Parse("C:\\a");
  // Codes outside the known types are refused and leave the path as it was, still depth 2.
  for (int32_t bad : {-1, 4, 100}) EXPECT_EQ(FSetPathType(&p, bad), kBadArgument) << bad;
  EXPECT_EQ(p.Depth(), 2u);
  EXPECT_EQ(FSetPathType(nullptr, kPathTypeAbsolute), kBadArgument);
}

TEST_F(PathModel, ComponentsAsPascalStrings) {
  // The first component is the up-level step, held under an empty name.
  PathRef q = Parse("..\\dir\\file");
  struct Case {
    int32_t index;
    ZvErr status;
    const char* name;
  } cases[] = {
      {0, kNoError, ""}, {1, kNoError, "dir"}, {2, kNoError, "file"}, {-1, kNoError, "file"},
      {-3, kNoError, ""}, {3, kCorruptData, nullptr}, {-4, kCorruptData, nullptr},
  };
  // FPathComponent writes the name as a PStr; after a failure the buffer still holds 0xAA,
  // untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    uint8_t buffer[256];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(FPathComponent(&q, c.index, buffer), c.status);
    if (c.name)
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]), c.name);
    else
      EXPECT_EQ(buffer[0], 0xAA);
  }
  uint8_t buffer[256];
  EXPECT_EQ(FPathComponent(nullptr, 0, buffer), kBadArgument);
  EXPECT_EQ(FPathComponent(&q, 0, nullptr), kBadArgument);
  PathRef none;
  // Not a path has no components, so index 0 gives kCorruptData.
  EXPECT_EQ(FPathComponent(&none, 0, buffer), kCorruptData);
  PathRef longName = Parse("C:\\");
  // A 256-byte name cannot fit a one-byte length, so the call gives kOutOfRange and the buffer
  // keeps its 7.
  longName.Append(std::string(256, 'n'));
  buffer[0] = 7;
  EXPECT_EQ(FPathComponent(&longName, 1, buffer), kOutOfRange);
  EXPECT_EQ(buffer[0], 7);
}

TEST_F(PathModel, NotAPathAndAppendName) {
  // Given nullptr, FNotAPath allocates a new Path that is not a path; given a Path, it clears it
  // in place and returns it.
  Path made = FNotAPath(nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Element(), nullptr);
  // Appending to not a path fails and leaves it not a path.
  EXPECT_EQ(FAppendName(made, PStrOf("x").data()), kBadArgument);
  EXPECT_EQ(made->Element(), nullptr);
  FDestroyPath(&made);

  PathRef p = Parse("C:\\a");
  EXPECT_EQ(FNotAPath(&p), &p);
  EXPECT_EQ(p.Element(), nullptr);

  // What the type library's reader does: empty, set the type, append names.
  Path q = FEmptyPath(nullptr);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(FSetPathType(q, kPathTypeRelative), kNoError);
  struct Step {
    const char* name;
    const char* display;
  } steps[] = {{"", ".."}, {"dir", "..\\dir"}, {".", "..\\dir"}, {"..", ".."}, {"f", "..\\f"}};
  // On the empty relative path, "" acts as ".." and prints ".."; "." changes nothing; ".." removes
  // "dir" but keeps the leading up-level step.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(FAppendName(q, PStrOf(s.name).data()), kNoError);
    std::string text;
    q->PrintByFormatName(&text, kPathFormatDisplay);
    EXPECT_EQ(text, s.display);
  }
  // A null name or a null Path is refused.
  EXPECT_EQ(FAppendName(q, nullptr), kBadArgument);
  EXPECT_EQ(FAppendName(nullptr, PStrOf("x").data()), kBadArgument);
  FDestroyPath(&q);
}

TEST_F(PathModel, DisplayTextInALongString) {
  PathRef dir = Parse("C:\\dir");
  PathRef nullRoot(kPathNullRoot);
  struct Case {
    const char* name;
    Path path;
    ZvErr status;
    const char* text;
  } cases[] = {
      {"C:\\dir", &dir, kNoError, "C:\\dir"},
      {"null", nullptr, kNoError, ""},
      {"null root", &nullRoot, kBadArgument, nullptr},
  };
  // A null Path gives an empty string with kNoError; the null root fails and leaves h null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LStrHandle h = nullptr;
    EXPECT_EQ(FPathToDisplayLStr(c.path, &h), c.status);
    if (!c.text) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    const int32_t n = static_cast<int32_t>(std::strlen(c.text));
    EXPECT_EQ((*h)->cnt, n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>((*h)->str), static_cast<size_t>(n)), c.text);
    EXPECT_EQ((*h)->str[n], 0);  // the uncounted NUL
    // An existing handle is resized and reused.
    LStrHandle before = h;
    EXPECT_EQ(FPathToDisplayLStr(&dir, &h), kNoError);
    EXPECT_EQ(h, before);
    // The 6 is the length of "C:\\dir".
    EXPECT_EQ((*h)->cnt, 6);
    // The caller disposes the handle once it is done with it.
    DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
  EXPECT_EQ(FPathToDisplayLStr(&dir, nullptr), kBadArgument);
}

TEST_F(PathModel, ApplicationPathAndFolder) {
  std::string name;
  // The module file name of the application, which GetAppPath must reproduce in display text.
  ZVModuleFileName(name, ZVAppModuleHandle());
  Path p = FEmptyPath(nullptr);
  ASSERT_NE(p, nullptr);
  for (int round = 0; round < 2; ++round) {  // the second call converts the kept text again
    SCOPED_TRACE(round);
    ASSERT_EQ(GetAppPath(p), kNoError);
    EXPECT_EQ(p->ToString(kPathFormatDisplay), name);
    // file keeps the application path before GetAppDir turns p into its folder, one level shorter.
    PathRef file(p);
    GetAppDir(p);
    EXPECT_EQ(p->Depth() + 1, file.Depth());
    EXPECT_EQ(*p, file.Parent());
  }
  EXPECT_EQ(GetAppPath(nullptr), kBadArgument);
  GetAppDir(nullptr);  // nothing to fill; nothing happens
  FDestroyPath(&p);
}

// --- Flattening -----------------------------------------------------------------------------

std::vector<uint8_t> Flattened(Path p, const Endianizer* order) {
  // The buffer starts empty; the bytes read back must match the size the call reports.
  HandleOutputBuf out(0);
  uint32_t size = 0;
  EXPECT_EQ(FFlattenPath2(p, &out, order, &size), kNoError);
  UHandle h = out.GetHandle(0);
  // With no handle there are no bytes, and the result is empty.
  std::vector<uint8_t> bytes = h ? std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)) : std::vector<uint8_t>();
  EXPECT_EQ(bytes.size(), size);
  return bytes;
}

TEST_F(PathModel, FlattenedBytes) {
  PathRef dir = Parse("C:\\dir");
  PathRef up = Parse("..\\x");
  PathRef unc = Parse("\\\\srv\\sh\\d");
  PathRef nullRoot(kPathNullRoot);
  struct Case {
    const char* name;
    Path path;
    const Endianizer* order;
    const char* bytes;
  } cases[] = {
      {"absolute, big-endian", &dir, BigEndianizer(), "50 54 48 30 00 00 00 0a 00 00 00 02 01 43 03 64 69 72"},
      {"absolute, little-endian", &dir, NonSwappingEndianizerInstance(),
       "50 54 48 30 0a 00 00 00 00 00 02 00 01 43 03 64 69 72"},
      {"up-level component", &up, BigEndianizer(), "50 54 48 30 00 00 00 07 00 01 00 02 00 01 78"},
      {"UNC", &unc, BigEndianizer(), "50 54 48 30 00 00 00 0f 00 03 00 02 08 5c 5c 73 72 76 5c 73 68 01 64"},
      {"null", nullptr, BigEndianizer(), "50 54 48 30 00 00 00 04 00 02 00 00"},
      {"null root", &nullRoot, BigEndianizer(), "50 54 48 30 00 00 00 04 00 02 00 00"},
  };
  // A null Path and the null root flatten to the same bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Flattened(c.path, c.order), qxtest::Bytes(c.bytes));
    // The size alone, without a buffer.
    uint32_t size = 0;
    // With no buffer the call still reports the size it would write.
    EXPECT_EQ(FFlattenPath2(c.path, nullptr, c.order, &size), kNoError);
    EXPECT_EQ(size, qxtest::Bytes(c.bytes).size());
    // A counting buffer counts the same bytes.
    PreflightOutputBuf preflight;
    // PreflightOutputBuf counts the bytes without storing them.
    EXPECT_EQ(FFlattenPath2(c.path, &preflight, c.order), kNoError);
    EXPECT_EQ(preflight.GetBytesWritten(), size);
  }
  // With neither a buffer nor a size pointer the call is refused.
  EXPECT_EQ(FFlattenPath2(&dir, nullptr, nullptr, nullptr), kBadArgument);
}

TEST_F(PathModel, FlattenRoundTripAndRefusals) {
  const char* texts[] = {"C:\\dir\\file", "..\\..\\x", "\\\\server\\share\\d", "C:\\", "rel"};
  // Each text makes a round trip in both byte orders, and the path read back must be the same
  // interned node.
  for (const Endianizer* order : {BigEndianizer(), NonSwappingEndianizerInstance()}) {
    for (const char* t : texts) {
      SCOPED_TRACE(t);
      PathRef p = Parse(t);
      std::vector<uint8_t> flat = Flattened(&p, order);
      flat.push_back(0xEE);  // the next datum of a stream stays unread
      MemInputBuf in(flat.data(), static_cast<uint32_t>(flat.size()));
      Path back = nullptr;
      ASSERT_EQ(FUnFlattenPath2(&in, &back, order), kNoError);
      // Reading stops at the end of the flattened data, leaving the appended 0xEE as the next
      // byte.
      EXPECT_EQ(in.GetPosition(), flat.size() - 1);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->Element(), p.Element());
      FDestroyPath(&back);
      // Every shorter prefix is refused, consumes nothing and stores nothing.
      for (uint32_t cut = 0; cut + 1 < flat.size(); ++cut) {
        MemInputBuf part(flat.data(), cut);
        Path none = nullptr;
        // A truncated input gives kOutOfRange, distinct from the kCorruptData of malformed input.
        EXPECT_EQ(FUnFlattenPath2(&part, &none, order), kOutOfRange) << cut;
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(part.GetPosition(), 0u);
      }
    }
  }
  // Into an existing path, and into nowhere.
  PathRef target = Parse("D:\\old");
  // A non-null Path is overwritten in place, here by the flattened null Path, so target ends up
  // not a path.
  Path existing = &target;
  std::vector<uint8_t> flat = Flattened(nullptr, BigEndianizer());
  MemInputBuf in(flat.data(), static_cast<uint32_t>(flat.size()));
  ASSERT_EQ(FUnFlattenPath2(&in, &existing, BigEndianizer()), kNoError);
  EXPECT_EQ(existing, &target);
  EXPECT_EQ(target.Element(), nullptr);
  MemInputBuf again(flat.data(), static_cast<uint32_t>(flat.size()));
  // With nowhere to store, the data is still read and fully consumed.
  EXPECT_EQ(FUnFlattenPath2(&again, nullptr, BigEndianizer()), kNoError);
  EXPECT_EQ(again.GetPosition(), flat.size());

  struct Bad {
    const char* name;
    const char* bytes;
  } bad[] = {
      {"wrong tag", "50 54 48 31 00 00 00 04 00 00 00 00"},
      {"count below the header", "50 54 48 30 00 00 00 03 00 00 00 00 00"},
      {"type 4", "50 54 48 30 00 00 00 04 00 04 00 00"},
      {"not a path with a component", "50 54 48 30 00 00 00 06 00 02 00 01 01 61"},
      {"name runs past the count", "50 54 48 30 00 00 00 06 00 00 00 01 05 61"},
      {"bytes left over", "50 54 48 30 00 00 00 07 00 00 00 01 01 43 00"},
      {"a name that folds away", "50 54 48 30 00 00 00 09 00 01 00 02 01 61 02 2e 2e"},
  };
  // Each malformed input gives kCorruptData, stores nothing and leaves the position at 0,
  // including a name that would fold away when appended.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    std::vector<uint8_t> bytes = qxtest::Bytes(b.bytes);
    MemInputBuf input(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Path none = nullptr;
    EXPECT_EQ(FUnFlattenPath2(&input, &none, BigEndianizer()), kCorruptData);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(input.GetPosition(), 0u);
  }
  // A null input buffer is refused.
  EXPECT_EQ(FUnFlattenPath2(nullptr, nullptr, BigEndianizer()), kBadArgument);
}

TEST_F(PathModel, FlattenRefusesWhatThePascalFormCannotHold) {
  PathRef p = Parse("C:\\");
  // A PathRef can hold a 256-byte component that the one-byte length of the flattened form cannot.
  p.Append(std::string(256, 'n'));
  qxtest::ReportCapture capture;
  uint32_t size = 0;
  HandleOutputBuf out(0);
  // The refusal writes nothing to out and reports the reason.
  EXPECT_EQ(FFlattenPath2(&p, &out, BigEndianizer(), &size), kOutOfRange);
  EXPECT_EQ(out.GetPosition(), 0u);
  EXPECT_TRUE(capture.Has(0x50a70402, "FFlattenPath2: component longer than 255 bytes"));
}

// --- Start and stop -------------------------------------------------------------------------

TEST(PathModelLifecycle, LeakedPathIsReportedAndRestartBuildsFreshRoots) {
  // Starts and stops the model itself, outside the PathModel fixture.
  ASSERT_EQ(PathModelStart(), kNoError);
  PathItemElement* oldRoot = PathRef(kPathAbsolute).Element();
  // Held on purpose past the stop; its memory is never touched again, and
  // the leak checker is told so.
  PathRef* leaked;
  {
    LeakCheckPause pause;
    // leaked is never deleted, so its reference keeps its nodes alive through the stop.
    leaked = new PathRef("C:\\leak\\me", kPathFormatDisplay);
  }
  (void)leaked;
  {
    qxtest::ReportCapture capture;
    // The stop finds the nodes that are still referenced and reports both the leaked element and
    // the base it could not purge.
    PathModelStop();
    bool leak = false, base = false;
    for (const auto& r : capture.Reports()) {
      leak |= r.text == "Leaked Path Element: 1 refs to me";
      base |= r.text == "Possible path leak, unable to purge elements of base #0";
    }
    EXPECT_TRUE(leak);
    EXPECT_TRUE(base);
  }
  // The second start builds new roots: the absolute root is "[absolute]" with no children, so the
  // leaked chain does not hang under it.
  ASSERT_EQ(PathModelStart(), kNoError);
  PathRef fresh(kPathAbsolute);
  ASSERT_NE(fresh.Element(), nullptr);
  EXPECT_EQ(fresh.Element()->Name(), "[absolute]");
  EXPECT_EQ(fresh.Element()->ChildCount(), 0u);
  (void)oldRoot;
  PathRef again = PathRef("C:\\x", kPathFormatDisplay);
  EXPECT_EQ(again.ToString(kPathFormatUnix), "/C/x");
  // Both paths are released before the second stop, so it can purge everything and no "Possible
  // path leak" report may appear.
  again = PathRef();
  fresh = PathRef();
  qxtest::ReportCapture quiet;
  PathModelStop();
  for (const auto& r : quiet.Reports()) EXPECT_EQ(r.text.find("Possible path leak"), std::string::npos) << r.text;
}

}  // namespace
