// Interning dictionaries, the name and typedef attributes, and string hashes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/TD.h"
#include "typhold/TDUtility.h"

using namespace qxtest;

namespace {

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

TEST(TDStringHash, Table) {
  struct Case {
    const char* text;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"a", 0xC2},                                   // rotl(0x61, 1)
      {"ab", 0x490},                                 // rotl(rotl(0x61,1) + 0x62, 2)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(static_cast<uint32_t>(GetCStrHashValue(U(c.text))), c.hash);
    EXPECT_EQ(static_cast<uint32_t>(GetNarrowStrHashValue(c.text)), c.hash);
    unsigned char p[256];
    p[0] = static_cast<unsigned char>(std::strlen(c.text));
    std::memcpy(p + 1, c.text, p[0]);
    EXPECT_EQ(static_cast<uint32_t>(GetPStrHashValue(p)), c.hash);
  }
  EXPECT_EQ(GetCStrHashValue(nullptr), 0);
  EXPECT_EQ(GetPStrHashValue(nullptr), 0);
  // An embedded 0 ends the Pascal string's hash.
  const unsigned char embedded[] = {3, 'a', 'b', 0};
  const unsigned char withZero[] = {4, 'a', 'b', 0, 'c'};
  EXPECT_EQ(GetPStrHashValue(withZero), GetPStrHashValue(embedded));
  EXPECT_EQ(GetNarrowStrHashValue(std::string("ab\0c", 4)), 0x490);
  // Long texts rotate by more than 31 and wrap: the same on both targets.
  const std::string longText(100, 'z');
  EXPECT_EQ(GetCStrHashValue(U(longText.c_str())), GetNarrowStrHashValue(longText));
}

TEST(TDDictionary, InsertOrGetKeepsOneEntryPerValue) {
  Dictionary<TDImpPtr, TDImp> dict;
  EXPECT_STREQ(dict.GetName(), "Unnamed");
  TDImpPtr a(new TestLeafImp(kTDInt32Code, 7));
  TDImpPtr b(new TestLeafImp(kTDInt32Code, 7));
  TDImpPtr c(new TestLeafImp(kTDInt32Code, 8));
  const TDImpPtr firstA = a;
  EXPECT_EQ(dict.InsertOrGet(a), kNoError);
  EXPECT_EQ(dict.InsertOrGet(b), kNoError);
  EXPECT_EQ(dict.InsertOrGet(c), kNoError);
  EXPECT_EQ(dict.GetSize(), 2);
  EXPECT_EQ(b.get(), firstA.get());
  TestLeafImp probe(kTDInt32Code, 8);
  EXPECT_EQ(dict.Lookup(probe).get(), c.get());
  TestLeafImp missing(kTDInt32Code, 9);
  EXPECT_FALSE(dict.Lookup(missing));
}

TEST(TDDictionary, GarbageCollectErasesWhatOnlyTheDictionaryHolds) {
  Dictionary<TDImpPtr, TDImp> dict;
  TDImpPtr kept(new TestLeafImp(kTDInt32Code, 1));
  {
    TDImpPtr dropped(new TestLeafImp(kTDInt32Code, 2));
    dict.InsertOrGet(kept);
    dict.InsertOrGet(dropped);
    dict.GarbageCollect();
    EXPECT_EQ(dict.GetSize(), 2);  // both still held elsewhere
  }
  dict.GarbageCollect();
  EXPECT_EQ(dict.GetSize(), 1);
  dict.Empty();
  EXPECT_EQ(dict.GetSize(), 0);
  EXPECT_EQ(kept->GetRefCount(), 1);  // survives Empty in its handle
}

// A leaf whose release enters leaves in the dictionary that frees it, as a
// type's release can check a shared type in while its collection runs.
class EnteringLeafImp : public TestLeafImp {
 public:
  EnteringLeafImp(Dictionary<TDImpPtr, TDImp>* dictionary, int32_t content, int32_t first, int32_t count,
                  std::vector<TDImpPtr>* entered)
      : TestLeafImp(kTDInt32Code, content), m_dictionary(dictionary), m_first(first), m_count(count), m_entered(entered) {}
  ~EnteringLeafImp() override {
    for (int32_t k = m_first; k < m_first + m_count; ++k) {
      TDImpPtr leaf(new TestLeafImp(kTDInt32Code, k));
      if (m_dictionary->InsertOrGet(leaf) == kNoError) m_entered->push_back(leaf);
    }
  }

 private:
  Dictionary<TDImpPtr, TDImp>* m_dictionary;
  int32_t m_first, m_count;
  std::vector<TDImpPtr>* m_entered;
};

// The collection frees 3000 leaves that only it holds, each entering two new
// leaves on its release: the table outgrows its array while the collection
// is still walking it. The first leaf entered is equal to another leaf that
// the same collection claims. The collection ends; every leaf entered is
// interned and found, and what is held elsewhere stays.
TEST(TDDictionary, WhatACollectionFreesMayEnterObjectsInTheSameDictionary) {
  qxtest::ExpectEndsInTime([] {
    constexpr int32_t kFreed = 3000;
    constexpr int32_t kFirstEntered = 100000;
    Dictionary<TDImpPtr, TDImp> dict;
    std::vector<TDImpPtr> entered;
    TDImpPtr kept(new TestLeafImp(kTDInt32Code, 1));
    dict.InsertOrGet(kept);
    {
      TDImpPtr alike(new TestLeafImp(kTDInt32Code, kFirstEntered));
      dict.InsertOrGet(alike);
    }
    for (int32_t i = 0; i < kFreed; ++i) {
      TDImpPtr leaf(new EnteringLeafImp(&dict, 10 + i, kFirstEntered + 2 * i, 2, &entered));
      dict.InsertOrGet(leaf);
    }
    if (dict.GetSize() != kFreed + 2) return std::string("the leaves are not entered");
    dict.GarbageCollect();
    if (entered.size() != 2u * kFreed) return "entered while collecting: " + std::to_string(entered.size());
    if (dict.GetSize() != 2 * kFreed + 1) return "entries after the collection: " + std::to_string(dict.GetSize());
    for (const TDImpPtr& leaf : entered) {
      if (dict.Lookup(*leaf).get() != leaf.get()) return std::string("an entered leaf is not found");
    }
    if (dict.Lookup(TestLeafImp(kTDInt32Code, 1)).get() != kept.get()) return std::string("the held leaf is gone");
    return std::string();
  });
}

TEST(TDDictionary, Names) {
  EXPECT_STREQ(GTDDictionary().GetName(), "TD");
  EXPECT_STREQ(TheNameDictionary().GetName(), "Name");
  EXPECT_STREQ(TheTypedefDictionary().GetName(), "Typedef");
}

TEST(TDAttributes, NamesCheckInToOneObject) {
  TDWName a(U("volts"));
  TDWName b(U("volts"));
  EXPECT_NE(a, b);
  EXPECT_EQ(a.CheckIn(), b.CheckIn());
  // The writable attribute stays private.
  EXPECT_NE(a.CheckIn().GetImpPtr().get(), a.GetImpPtr().get());
  EXPECT_FALSE(TDRName(U("")));
  EXPECT_FALSE(TDRName(static_cast<const unsigned char*>(nullptr)));
  EXPECT_EQ(TDRName().GetNamePStr()[0], 0);
}

TEST(TDAttributes, NameKeeps255Bytes) {
  const std::string text(300, 'n');
  TDNameImp name(U(text.c_str()), 300);
  EXPECT_EQ(name.GetNamePStr()[0], 255);
  EXPECT_EQ(name.SetNameBytes(text.data(), 300), kNoError);
  EXPECT_EQ(name.GetNamePStr()[0], 255);
  EXPECT_EQ(name.SetNameBytes(nullptr, 0), kNoError);
  EXPECT_EQ(name.GetNamePStr(), nullptr);
}

TEST(TDAttributes, NameComparisons) {
  TDNameImp a(U("a"), 1), b(U("b"), 1), none(nullptr, 0);
  EXPECT_EQ(a.CmpTDName(a), 0);
  EXPECT_EQ(a.CmpTDName(b), 2);
  EXPECT_EQ(a.CmpTDName(none), 1);
  EXPECT_EQ(none.CmpTDName(none), 0);
  EXPECT_LT(none.CompareForSorting(a), 0);
  EXPECT_GT(a.CompareForSorting(none), 0);
  EXPECT_LT(a.CompareForSorting(b), 0);
}

TEST(TDAttributes, TypedefHashEqualityAndComparison) {
  TDWTypedef t1;
  t1.AppendNameElement("lib.qxl");
  t1.AppendNameElement("Ctl.qxt");
  t1.SetTimeStamp(5);
  TDWTypedef t2 = t1.Clone();
  EXPECT_EQ(t1.CheckIn(), t2.CheckIn());
  const uint32_t expected = 2u + static_cast<uint32_t>(GetCStrHashValue(U("lib.qxl"))) +
                            static_cast<uint32_t>(GetCStrHashValue(U("Ctl.qxt"))) + 5u;
  EXPECT_EQ(static_cast<uint32_t>(t1.Get()->GetHashValue()), expected);

  t2.SetTimeStamp(6);
  EXPECT_NE(t1.CheckIn(), t2.CheckIn());
  EXPECT_EQ(t1.Get()->CmpTDTypedef(*t2.Get(), 0), 256);
  EXPECT_EQ(t1.Get()->CmpTDTypedef(*t2.Get(), 0x8000), 0);  // time stamps ignored
  TDWTypedef t3;
  t3.AppendNameElement("LIB.qxl");
  t3.AppendNameElement("ctl.QXT");
  t3.SetTimeStamp(5);
  EXPECT_EQ(t1.Get()->CmpTDTypedef(*t3.Get(), 0), 0);  // names compare as file names
  EXPECT_NE(t1.CheckIn(), t3.CheckIn());                // but intern by their bytes
  EXPECT_LT(t1.Get()->CompareForSorting(*t2.Get()), 0);
}

}  // namespace
