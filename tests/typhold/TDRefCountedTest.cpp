// Counted pointers, the three handles and the kind-handle rule.
#include <gtest/gtest.h>

#include "TestKinds.h"
#include "typhold/TD.h"

using namespace qxtest;

namespace {

// Counts destructions, to see exactly when the last reference goes.
int g_destroyed = 0;
class CountedLeaf : public TestLeafImp {
 public:
  CountedLeaf() : TestLeafImp(kTDInt32Code) {}
  ~CountedLeaf() override { ++g_destroyed; }
};

TEST(TDRefCounted, CountsReferencesAndDeletesWithTheLast) {
  g_destroyed = 0;
  auto* raw = new CountedLeaf();
  EXPECT_EQ(raw->GetRefCount(), 0);
  {
    TDImpPtr p(raw);
    EXPECT_EQ(raw->GetRefCount(), 1);
    TDImpPtr q(p);
    EXPECT_EQ(raw->GetRefCount(), 2);
    q.assign(raw);  // the pointer already held: no change
    EXPECT_EQ(raw->GetRefCount(), 2);
    TDImpPtr r;
    r.move(std::move(q));
    EXPECT_FALSE(q);
    EXPECT_EQ(raw->GetRefCount(), 2);
    TDImpPtr& alias = p;
    p = alias;  // self-assignment
    EXPECT_EQ(raw->GetRefCount(), 2);
  }
  EXPECT_EQ(g_destroyed, 1);
}

TEST(TDRefCounted, HandleConstructionRules) {
  TDImpPtr writable(new TestLeafImp(kTDInt32Code));
  const TDImpPtr interned = writable->CheckIn();

  EXPECT_TRUE(TDR(writable, 0).IsNull());
  EXPECT_TRUE(TDR(TDImpPtr(), 1).IsNull());
  EXPECT_TRUE(TD(TDImpPtr(), 1).IsNull());
  EXPECT_TRUE(TD(writable, 0).IsNull());

  // A TDW never holds a checked-in implementation.
  EXPECT_TRUE(TDW(interned, 1).IsNull());
  const int32_t before = writable->GetRefCount();
  TDW w(writable, 1);
  EXPECT_EQ(w.GetImp(), writable.get());
  EXPECT_EQ(writable->GetRefCount(), before + 1);

  // Identity, not structure.
  EXPECT_TRUE(TDR(interned, 1) == TDR(interned, 1));
  EXPECT_FALSE(NewLeaf(kTDInt32Code) == NewLeaf(kTDInt32Code));
}

// A predicate that must not be asked: the kind handle checks the pointer first.
class ExplodingLeaf : public TestLeafImp {
 public:
  ExplodingLeaf() : TestLeafImp(kTDInt32Code) {}
  int32_t IsClust() const override {
    ++asked;
    return 0;
  }
  mutable int asked = 0;
};

TEST(TDRefCounted, KindHandleOverAnotherKindIsNull) {
  const TDR cluster = NewCluster({NewLeaf(kTDInt32Code)}).CheckIn();
  const TDR leaf = NewLeaf(kTDInt32Code).CheckIn();
  EXPECT_FALSE(TDRTestCluster(cluster).IsNull());
  EXPECT_TRUE(TDRTestCluster(leaf).IsNull());
  EXPECT_TRUE(TDRTestCluster(TDImpPtr(), 1).IsNull());

  auto* exploding = new ExplodingLeaf();
  TDImpPtr p(exploding);
  EXPECT_TRUE(TDRTestCluster(p, 0).IsNull());
  EXPECT_EQ(exploding->asked, 0);
  EXPECT_TRUE(TDRTestCluster(p, 1).IsNull());
  EXPECT_EQ(exploding->asked, 1);

  // The writable kind handle also drops checked-in clusters.
  EXPECT_TRUE(TDWTestCluster(cluster.GetImpPtr(), 1).IsNull());
  const TDW writableCluster = NewCluster({});
  EXPECT_FALSE(TDWTestCluster(writableCluster).IsNull());
}

TEST(TDRefCounted, NullDescriptorAnswers) {
  const TD null;
  EXPECT_EQ(null.GetTypeCode(), 255);
  EXPECT_EQ(null.IsClust(), 0);
  EXPECT_EQ(null.IsGeneric(), 0);
  EXPECT_EQ(null.IsErrorCluster(1), 0);
  EXPECT_EQ(null.IsRecursiveType(), 0);
  EXPECT_TRUE(GNullImpPtr().getObj() == nullptr);
}

}  // namespace
