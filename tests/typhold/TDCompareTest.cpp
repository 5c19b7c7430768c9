// Comparison by option bits, sorting, comparison for copying, traversal,
// the traversal queries and visiting.
#include <gtest/gtest.h>

#include <vector>

#include "TestKinds.h"
#include "typhold/TD.h"

using namespace qxtest;

namespace {

// Sets a typedef attribute holding one name element, the file, and the given time stamp on the
// handle passed in, then returns it. The option table shows that two such typedefs differ (0x1)
// when only the stamp or only the file differs.
TDW Typedefed(TDW w, int32_t stamp, const char* file) {
  TDWTypedef t;
  t.AppendNameElement(file);
  t.SetTimeStamp(stamp);
  w.SetTypedef(t);
  return w;
}

// Each row compares a against b under an options mask. The whole result bitmask must match, so a
// stray bit fails the row. For example, a typedef over other content sets both the typedef bit and
// the content bit: 0x1 | 0x100 = 0x101.
TEST(TDCmpTD, OptionTable) {
  const TDR plain = NewLeaf(kTDInt32Code).CheckIn();
  const TDR namedA = NewLeaf(kTDInt32Code, 0, "a").CheckIn();
  const TDR namedB = NewLeaf(kTDInt32Code, 0, "b").CheckIn();
  const TDR dbl = NewLeaf(kTDFloat64Code).CheckIn();
  const TDR typedefA = Typedefed(NewLeaf(kTDInt32Code), 1, "a.qxt").CheckIn();
  const TDR typedefA2 = Typedefed(NewLeaf(kTDInt32Code), 2, "a.qxt").CheckIn();
  const TDR typedefB = Typedefed(NewLeaf(kTDInt32Code), 1, "b.qxt").CheckIn();
  const TDR typedefDbl = Typedefed(NewLeaf(kTDFloat64Code), 1, "a.qxt").CheckIn();
  const TDR namedTypedef = Typedefed(NewLeaf(kTDInt32Code, 0, "a"), 1, "a.qxt").CheckIn();
  // These four handles stay writable and are never checked in. The rows below therefore also
  // compare checked-in types against writable ones.
  TDW generic = NewLeaf(kTDInt32Code);
  generic.SetGenericness(1);
  TDW ephemeral = NewLeaf(kTDInt32Code);
  ephemeral.EphemeralizeTD();
  TDW kindEphemeral = NewLeaf(kTDInt32Code);
  // Sets the kind and ephemeral bits together straight on the imp. Paired with kindOnly, the table
  // shows that under 0x40 the ephemeral difference drops out once both sides carry the kind flag.
  kindEphemeral.GetImp()->SetFlagBits(kTDFlagKind | kTDFlagEphemeral, true);
  TDW kindOnly = NewLeaf(kTDInt32Code);
  kindOnly.GetImp()->SetFlagBits(kTDFlagKind, true);

  struct Case {
    const char* what;
    const TD* a;
    const TD* b;
    int32_t options;
    // The full expected CmpTD result, compared for equality rather than masked.
    int32_t expected;
  } cases[] = {
      {"same object, any options", &namedA, &namedA, 0x7fffffff, 0},
      {"names differ, not compared", &namedA, &namedB, 0, 0},
      {"names differ, compared", &namedA, &namedB, 0x1, 0x8000},
      {"name against none, compared", &namedA, &plain, 0x1, 0x8000},
      {"names at every level: added for the contents only", &namedA, &namedB, 0x2, 0},
      {"names at every level and here", &namedA, &namedB, 0x3, 0x8000},
      {"codes differ", &plain, &dbl, 0, 0x100},
      {"typedef against plain content", &typedefA, &plain, 0, 0x1},
      {"typedef against plain content, 0x4", &typedefA, &plain, 0x4, 0x100},
      {"typedef against plain content, 0x400", &typedefA, &plain, 0x400, 0x20},
      {"typedef against plain content, 0x8", &typedefA, &plain, 0x8, 0},
      {"typedef against plain content, ignored", &typedefA, &plain, 0x40000, 0},
      {"typedef against other content", &typedefA, &dbl, 0, 0x101},
      {"typedef over other content, ignored", &typedefA, &dbl, 0x40000, 0x100},
      {"typedefs differ by time stamp", &typedefA, &typedefA2, 0, 0x1},
      {"typedefs differ by file", &typedefA, &typedefB, 0, 0x1},
      {"typedefs differ, 0x4", &typedefA, &typedefB, 0x4, 0x100},
      {"typedefs by presence only", &typedefA, &typedefB, 0x8, 0},
      {"same typedef, other contents", &typedefA, &typedefDbl, 0, 0x100},
      {"name of a typedef instance at the top", &namedTypedef, &typedefA, 0x1, 0x8000},
      {"name of a typedef instance is no content", &namedTypedef, &typedefA, 0x40, 0},
      {"flags: generic differs, 0x40", &plain, &generic, 0x40, 0x100},
      {"flags: generic differs, 0x8000000", &plain, &generic, 0x8000000, 0x100},
      {"flags: generic differs, not asked", &plain, &generic, 0, 0},
      {"flags: ephemeral differs, 0x10000000", &plain, &ephemeral, 0x10000000, 0x100},
      {"flags: ephemeral differs, 0x40", &plain, &ephemeral, 0x40, 0x100},
      {"flags: ephemeral ignored under the kind flag", &kindOnly, &kindEphemeral, 0x40, 0},
      {"flags: name presence, 0x40", &plain, &namedA, 0x40, 0x100},
  };
  // SCOPED_TRACE adds the row's label to any failure, so a failing row can be found in the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a->CmpTD(*c.b, c.options), c.expected);
  }
  // An empty handle against a non-empty one gives the content bit 0x100 in both directions, while
  // two empty handles compare equal.
  EXPECT_EQ(plain.CmpTD(TDR(), 0), 0x100);
  EXPECT_EQ(TDR().CmpTD(plain, 0), 0x100);
  EXPECT_EQ(TDR().CmpTD(TDR(), 0), 0);
}

// The ordered array lists the types in ascending sort order. The double loop checks every one of
// the 64 pairs, so the order must be total and antisymmetric over these types: empty first, then
// by code, then typedefs by stamp before names.
TEST(TDCmpTD, SortingOrdersByNullCodeNameTypedef) {
  const TDR i8 = NewLeaf(kTDInt8Code).CheckIn();
  const TDR i32 = NewLeaf(kTDInt32Code).CheckIn();
  const TDR i32a = NewLeaf(kTDInt32Code, 0, "a").CheckIn();
  const TDR i32b = NewLeaf(kTDInt32Code, 0, "b").CheckIn();
  const TDR i32t = Typedefed(NewLeaf(kTDInt32Code), 1, "x.qxt").CheckIn();
  const TDR i32t2 = Typedefed(NewLeaf(kTDInt32Code), 2, "x.qxt").CheckIn();
  const TDR poly = NewLeaf(kTDPolyVICode).CheckIn();
  const TD* ordered[] = {nullptr, &i8, &i32, &i32t, &i32t2, &i32a, &i32b, &poly};
  const TDR null;
  for (size_t i = 0; i < 8; ++i) {
    for (size_t j = 0; j < 8; ++j) {
      const TD& a = ordered[i] ? *ordered[i] : null;
      const TD& b = ordered[j] ? *ordered[j] : null;
      SCOPED_TRACE(testing::Message() << i << " vs " << j);
      const int32_t r = a.CompareForSorting(b);
      // Only the sign of the result is compared, since the magnitude varies with the pair.
      const int32_t sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
      EXPECT_EQ(sign, i < j ? -1 : (i > j ? 1 : 0));
    }
  }
  // Here the exact value for two differing codes is checked, not only its sign.
  EXPECT_EQ(i8.CompareForSorting(i32), 1 - 3);
}

// CompareTDForCopy unwraps clusters that have one element, even when nested, in either direction,
// and ignores names. A two-element cluster is not unwrapped, so it differs from a single int32
// with 0x100.
TEST(TDCmpTD, CompareForCopyUnwrapsSingleElementClusters) {
  const TDR i32 = NewLeaf(kTDInt32Code).CheckIn();
  const TDR named = NewLeaf(kTDInt32Code, 0, "n").CheckIn();
  const TDR wrapped = NewCluster({NewCluster({NewLeaf(kTDInt32Code)})}).CheckIn();
  const TDR pair = NewCluster({NewLeaf(kTDInt32Code), NewLeaf(kTDInt32Code)}).CheckIn();
  const TDR dbl = NewLeaf(kTDFloat64Code).CheckIn();
  EXPECT_EQ(wrapped.CompareTDForCopy(i32), 0);
  EXPECT_EQ(i32.CompareTDForCopy(wrapped), 0);
  EXPECT_EQ(named.CompareTDForCopy(i32), 0);  // names play no part
  EXPECT_EQ(wrapped.CompareTDForCopy(dbl), 0x100);
  EXPECT_EQ(pair.CompareTDForCopy(i32), 0x100);
  EXPECT_EQ(i32.CompareTDForCopy(TDR()), 0x100);
  // ConversionIsLossless agrees with the copy comparison here: a name difference keeps the
  // conversion lossless. Two empty handles count as lossless, but one empty side does not.
  EXPECT_TRUE(i32.ConversionIsLossless(named));
  EXPECT_FALSE(i32.ConversionIsLossless(dbl));
  EXPECT_FALSE(i32.ConversionIsLossless(TDR()));
  EXPECT_TRUE(TDR().ConversionIsLossless(TDR()));
}

// --- Traversal ---

struct Walk {
  // Type codes of the nodes in the order the visitor saw them.
  std::vector<int16_t> visited;
  // -1 means no stop or skip; the value is matched against each node's type code.
  int16_t stopAt = -1;
  int16_t skipAt = -1;
};

// Logs the node before deciding, so a node that stops or skips the walk is still recorded. The
// stop check runs first, so a code matching both stopAt and skipAt stops the walk.
TDTraverseValue Record(const TDR& node, void* user) {
  Walk* w = static_cast<Walk*>(user);
  w->visited.push_back(node.GetTypeCode());
  if (node.GetTypeCode() == w->stopAt) return kTDTraverseStop;
  if (node.GetTypeCode() == w->skipAt) return kTDTraverseSkipChildren;
  return kTDTraverseContinue;
}

// A recursion predicate that refuses every node, so the traversal visits only the root.
bool NeverRecurse(const TDR&) { return false; }

// The expected lists record the walk in pre-order: the root, then each element, with the refnum's
// string right after the refnum and before the f64.
TEST(TDTraverse, StopsWhereTheVisitorSays) {
  // cluster { i32, refnum-like { string }, f64 }
  const TDR tree = NewClusterOf({NewLeaf(kTDInt32Code).GetImpPtr(),
                                 NewClusterOf({NewLeaf(kTDStringCode).GetImpPtr()}, kTDRefnumCode).GetImpPtr(),
                                 NewLeaf(kTDFloat64Code).GetImpPtr()})
                       .CheckIn();
  struct Case {
    const char* what;
    int16_t stopAt;
    int16_t skipAt;
    bool recurse;
    std::vector<int16_t> visited;
    // The value TraverseTDR returns: 1 after the visitor stops the walk, 0 when the walk completes
    // or only skips children.
    TDTraverseValue result;
  } cases[] = {
      {"whole tree", -1, -1, true, {0x50, 0x03, 0x70, 0x30, 0x0A}, 0},
      {"stop at the string", 0x30, -1, true, {0x50, 0x03, 0x70, 0x30}, 1},
      {"skip the refnum's children", -1, 0x70, true, {0x50, 0x03, 0x70, 0x0A}, 0},
      {"skip at the root", -1, 0x50, true, {0x50}, 0},
      {"no recursion", -1, -1, false, {0x50}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk w;
    w.stopAt = c.stopAt;
    w.skipAt = c.skipAt;
    // The recurse flag chooses between the always-recurse predicate and NeverRecurse.
    EXPECT_EQ(tree.TraverseTDR(&Record, &w, c.recurse ? &TDRShouldRecurse_Always : &NeverRecurse), c.result);
    EXPECT_EQ(w.visited, c.visited);
  }
  Walk none;
  // On an empty handle the traversal returns 0 without calling the visitor at all.
  EXPECT_EQ(TDR().TraverseTDR(&Record, &none, &TDRShouldRecurse_Always), 0);
  EXPECT_TRUE(none.visited.empty());
}

TEST(TDTraverse, Queries) {
  const TDR variantInCluster = NewCluster({NewLeaf(kTDInt32Code), NewLeaf(kTDQXVariantCode)}).CheckIn();
  const TDR variantInRefnum =
      NewClusterOf({NewLeaf(kTDQXVariantCode).GetImpPtr()}, kTDRefnumCode).CheckIn();
  const TDR withBool = NewCluster({NewCluster({NewLeaf(kTDBooleanCode)})}).CheckIn();
  const TDR withTypedef = NewCluster({Typedefed(NewLeaf(kTDInt32Code), 1, "t.qxt")}).CheckIn();
  const TDR withEnum = NewCluster({NewLeaf(kTDEnumUInt8Code)}).CheckIn();
  EXPECT_EQ(variantInCluster.ContainsVariantAsData(), 1);
  EXPECT_EQ(variantInRefnum.ContainsVariantAsData(), 0);
  EXPECT_TRUE(variantInCluster.ContainsVariantOrClassData());
  EXPECT_FALSE(variantInRefnum.ContainsVariantOrClassData());
  EXPECT_EQ(withBool.ContainsBooleanTD(), 1);
  EXPECT_EQ(variantInCluster.ContainsBooleanTD(), 0);
  EXPECT_EQ(withTypedef.ContainsTypedef(), 1);
  EXPECT_EQ(withBool.ContainsTypedef(), 0);
  EXPECT_EQ(withTypedef.TypedefsPathized(), 0);  // no typedef holds a path yet
  EXPECT_EQ(withBool.TypedefsPathized(), 1);
  EXPECT_TRUE(TDContainsEnum(withEnum));
  EXPECT_FALSE(TDContainsEnum(withBool));
  EXPECT_EQ(TDR().ContainsBooleanTD(), 0);
  EXPECT_EQ(TDR().TypedefsPathized(), 0);
  // No node of this tree holds a context, so the recursive search finds none.
  EXPECT_EQ(withBool.GetContextRecursive(), nullptr);
  EXPECT_FALSE(withBool.HoldsContextRecursive());
}

// Records, for each node, whether the writable handle it was given is null; checked-in nodes
// arrive as null. Any int32 node is overwritten through the reference with a new int64 leaf, and
// *replace is set so the traversal keeps the new node. Returning 0 continues the walk.
TDTraverseValue ReplaceWritableInt(TDW& node, void* user, bool* replace) {
  auto* seen = static_cast<std::vector<bool>*>(user);
  seen->push_back(node.IsNull());
  if (!node.IsNull() && node.GetTypeCode() == kTDInt32Code) {
    node = NewLeaf(kTDInt64Code);
    *replace = true;
  }
  return 0;
}

// The first element is checked in and the second stays writable. The seen list {false, true,
// false} is the root cluster, then the interned element shown as null, then the writable element.
TEST(TDTraverse, WritableWalkPresentsInternedNodesAsNullAndReplaces) {
  TDW cluster = NewClusterOf({NewLeaf(kTDInt32Code).CheckIn().GetImpPtr(), NewLeaf(kTDInt32Code).GetImpPtr()});
  std::vector<bool> seen;
  EXPECT_EQ(cluster.TraverseTDW(&ReplaceWritableInt, &seen, &TDWShouldRecurse_Always), 0);
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
  // Casts to the test imp to read the elements after the walk.
  const auto& elts = static_cast<TestClusterImp*>(cluster.GetImp())->Elements();
  EXPECT_EQ(elts[0]->GetTypeCode(), kTDInt32Code);  // interned: untouched
  EXPECT_EQ(elts[1]->GetTypeCode(), kTDInt64Code);  // replaced

  // A replacement also works at the root: the caller's own handle ends up holding the int64 leaf.
  TDW root = NewLeaf(kTDInt32Code);
  seen.clear();
  root.TraverseTDW(&ReplaceWritableInt, &seen, &TDWShouldRecurse_Always);
  EXPECT_EQ(root.GetTypeCode(), kTDInt64Code);
}

// --- Visiting ---

struct KindOfHandle : ITDVisitor {
  // Each visit records the code under the kind of handle that reached it, so the test can see
  // which overload Accept chose.
  void VisitTDW(TDW& t) override { writable.push_back(t.GetTypeCode()); }
  void VisitTDR(TDR& t) override { readOnly.push_back(t.GetTypeCode()); }
  std::vector<int16_t> writable, readOnly;
};

// Accept calls VisitTDW for a writable handle and VisitTDR for a checked-in one, returning 1. An
// empty handle returns 0 and reaches neither list.
TEST(TDAccept, DispatchesByCheckInState) {
  KindOfHandle v;
  EXPECT_EQ(NewLeaf(kTDInt8Code).Accept(&v), 1);
  EXPECT_EQ(NewLeaf(kTDInt16Code).CheckIn().Accept(&v), 1);
  EXPECT_EQ(TDR().Accept(&v), 0);
  EXPECT_EQ(v.writable, std::vector<int16_t>{kTDInt8Code});
  EXPECT_EQ(v.readOnly, std::vector<int16_t>{kTDInt16Code});
}

}  // namespace
