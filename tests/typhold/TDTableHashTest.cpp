// The table hash that places objects in the interning dictionaries: names
// that share one weak hash, or whose weak hashes crowd into a few low bits,
// spread over the table; objects that IsSameAs holds equal hash alike; and a
// type is one object however it was made.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CollidingNames.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TypeManagerService.h"

using namespace qxtest;

namespace {

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// The entries' mean distance from their home slots, in hundredths of a slot.
template <class Dict>
uint64_t MeanDistance(Dict& dict) {
  return dict.GetSize() ? dict.TotalProbeDistance() * 100 / static_cast<uint64_t>(dict.GetSize()) : 0;
}

// The names, and int32 types named by them, entered in dictionaries of their
// own: the mean distances of the names and of the types.
std::pair<uint64_t, uint64_t> Distances(const std::vector<std::string>& names) {
  Dictionary<TDNameImpPtr, TDNameImp> nameDict;
  Dictionary<TDImpPtr, TDImp> typeDict;
  for (const std::string& text : names) {
    TDNameImpPtr name(new TDNameImp(U(text.c_str()), static_cast<uint32_t>(text.size())));
    EXPECT_EQ(nameDict.InsertOrGet(name), kNoError);
    TDImpPtr type = NewLeaf(kTDInt32Code, 0, text.c_str()).GetImpPtr();
    EXPECT_EQ(typeDict.InsertOrGet(type), kNoError);
  }
  EXPECT_EQ(nameDict.GetSize(), static_cast<int32_t>(names.size()));
  EXPECT_EQ(typeDict.GetSize(), static_cast<int32_t>(names.size()));
  return {MeanDistance(nameDict), MeanDistance(typeDict)};
}

// Linear probing in a table at most three quarters full keeps an entry
// about one slot from home when the hashes spread; names that share their
// weak hash would lie half the table away, numbered names dozens of slots.
TEST(TDTableHash, EntriesStayNearTheirHomeSlotsWhateverTheNamesWeakHashes) {
  struct Case {
    const char* what;
    std::vector<std::string> (*names)(size_t);
  } cases[] = {{"names of one weak hash", OneHashNames}, {"numbered names", NumberedNames}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> names = c.names(16000);
    if (c.names == OneHashNames) {
      std::map<uint32_t, int> weak;
      for (const std::string& text : names) ++weak[WeakNameHash(text)];
      EXPECT_EQ(weak.size(), 1u);
    }
    const auto few = Distances(std::vector<std::string>(names.begin(), names.begin() + 1000));
    const auto many = Distances(names);
    for (uint64_t d : {few.first, few.second, many.first, many.second}) EXPECT_LE(d, 300u);
    EXPECT_LE(many.first, few.first + 150);
    EXPECT_LE(many.second, few.second + 150);
  }
}

// What an object adds to its table hash besides its weak hash.
uint64_t Content(const TDRefCountedHashedObj& object) {
  ZVKeyedHasher hasher;
  object.AddTableHashContent(hasher);
  return hasher.Finish();
}

// The user-defined tag's class adds what SameClass compares, a null class
// and an empty one alike; user data hash as QxVariantIsSameAs compares them,
// null and empty alike.
TEST(TDTableHash, WhatIsSameAsHoldsEqualHashesAlike) {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  {
    const TDWUserDefinedTag none;
    const TDWUserDefinedTag empty;
    ASSERT_EQ(empty.SetTagClass(U("")), kNoError);
    EXPECT_EQ(Content(*none.GetImpPtr()), Content(*empty.GetImpPtr()));
    const TDWUserDefinedTag other(U("\1x"));
    EXPECT_NE(Content(*none.GetImpPtr()), Content(*other.GetImpPtr()));

    QxVariant* nothing = nullptr;
    ASSERT_EQ(QxVariantCreate(&nothing), kNoError);
    ASSERT_TRUE(QxVariantIsEmpty(nothing));
    const TDWTag withEmpty(static_cast<TagType>(4));
    ASSERT_EQ(withEmpty.SetUserData(nothing), kNoError);
    const TDWTag withNone(static_cast<TagType>(4));
    EXPECT_EQ(withEmpty.GetImpPtr()->IsSameAs(*withNone.GetImpPtr()), 1);
    EXPECT_EQ(withEmpty.GetImpPtr()->GetTableHash(), withNone.GetImpPtr()->GetTableHash());
    QxVariantDestroy(nothing);
  }
  TypeManagerService()->Release();
}

// Types whose names and user data hash alike but for their bytes: made twice
// through the interface and read back from their records, each is one
// object.
TEST(TDTableHash, ATypeIsOneObjectHoweverItWasMade) {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  {
    const std::vector<std::string> names = OneHashNames(3);
    auto named = [&](size_t k) {
      TDW w = GetiL().CheckOut();
      EXPECT_EQ(w.SetName(names[k]), kNoError);
      return w;
    };
    struct Case {
      const char* what;
      std::function<TDR()> make;
    } cases[] = {
        {"a named number", [&] { return named(0).CheckIn(); }},
        {"a cluster of named numbers",
         [&] {
           TDWCluster c(U("Numeric 7"));
           EXPECT_EQ(c.AppendEltTD(named(1)), kNoError);
           EXPECT_EQ(c.AppendEltTD(named(2)), kNoError);
           EXPECT_EQ(c.AppendEltTD(GetStringTD()), kNoError);
           return TDR(c.CheckIn());
         }},
        {"an array of a named number", [&] { return TDR(TDWArray(1, named(2), U("Numeric 8")).CheckIn()); }},
        {"an enum",
         [&] {
           TDWEnum items;
           items << names[0].c_str() << names[1].c_str();
           TDWBasicNumeric w(GetuB().CheckOut().GetImpPtr(), 1);
           EXPECT_EQ(w.SetEnum(items), kNoError);
           return w.CheckIn();
         }},
        {"a tag with a class and text in its user data",
         [&] {
           QxVariant* data = nullptr;
           EXPECT_EQ(QxVariantNarrowStringSetStringAttr(&data, "first", names[0]), kNoError);
           EXPECT_EQ(QxVariantNarrowStringSetStringAttr(&data, "second", names[1]), kNoError);
           const TDWUserDefinedTag w(U("\5class"));
           EXPECT_EQ(w.SetUserData(data), kNoError);
           QxVariantDestroy(data);
           return TDR(w.CheckIn());
         }},
    };
    // A version whose tag records carry user data.
    PersistTDData context{0x21008000, nullptr};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const TDR first = c.make();
      ASSERT_FALSE(first.IsNull());
      EXPECT_EQ(c.make(), first);
      EXPECT_EQ(RoundTripOneType(&context, first), first);
    }
  }
  GarbageCollectDictionaries();
  TypeManagerService()->Release();
}

}  // namespace
