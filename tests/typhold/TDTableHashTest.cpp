// The table hash that places objects in the interning dictionaries: names
// that share one weak hash, or whose weak hashes crowd into a few low bits,
// and types that differ only in their user data's values or in a measurement
// type's element spread over the table; objects that IsSameAs holds equal,
// and data that compare equal, hash alike, also after a host replaced a
// comparison; and a type is one object however it was made.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CollidingNames.h"
#include "KindCatalogue.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/MemoryManager.h"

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

// Flattened (big-endian) numbers: `bytes` bytes of a value, a 32-bit one, a
// double.
std::vector<uint8_t> Be(uint64_t value, int bytes) {
  std::vector<uint8_t> out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}
std::vector<uint8_t> Be32(uint32_t value) { return Be(value, 4); }
std::vector<uint8_t> BeDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return Be(bits, 8);
}
std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A variant holding the datum of `type` that `bytes` flatten.
QxVariant* ValueOf(const TDR& type, const std::vector<uint8_t>& bytes) {
  SampleDatum datum(type);
  EXPECT_EQ(ReadDatum(type, bytes, nullptr, &datum), kNoError);
  QxVariant* value = nullptr;
  EXPECT_EQ(QxVariantSetContents(&value, datum.Data(), &type), kNoError);
  return value;
}

// The variant a datum of a cluster of one variant holds, made if the
// default datum holds none (the datum owns it).
QxVariant* NestedIn(SampleDatum& datum) {
  QxVariant*& inner = *reinterpret_cast<QxVariant**>(datum.Data());
  EXPECT_EQ(QxVariantAllocateIfNeeded(&inner), kNoError);
  return inner;
}

// The datum of a cluster of one variant, whose variant holds the datum of
// `type` that `bytes` flatten.
void Nest(const TDR& type, const std::vector<uint8_t>& bytes, SampleDatum* datum) {
  SampleDatum inner(type);
  EXPECT_EQ(ReadDatum(type, bytes, nullptr, &inner), kNoError);
  EXPECT_EQ(NestedIn(*datum)->SetContents(inner.Data(), type, 0, 0, 0, 0, 0, nullptr), kNoError);
}

// A cluster of one variant as a value, its variant holding the datum of
// `type` that `bytes` flatten.
QxVariant* NestedValueOf(const TDR& type, const std::vector<uint8_t>& bytes) {
  const TDR clusterOfVariant = qxtest::catalogue::Cluster({GetQxVariantTD()});
  SampleDatum datum(clusterOfVariant);
  Nest(type, bytes, &datum);
  QxVariant* value = nullptr;
  EXPECT_EQ(QxVariantSetContents(&value, datum.Data(), &clusterOfVariant), kNoError);
  return value;
}

// A plain tag whose user data is `value`, which it takes over.
TDW TagHolding(QxVariant* value) {
  TDWTag tag(kTagTypeNone);
  EXPECT_EQ(tag.SetUserData(value), kNoError);
  QxVariantDestroy(value);
  return tag;
}

// The mean distance of writable types entered in a dictionary of their own.
uint64_t DistanceOf(const std::vector<TDW>& types) {
  Dictionary<TDImpPtr, TDImp> dict;
  for (const TDW& w : types) {
    TDImpPtr imp = w.GetImpPtr();
    EXPECT_EQ(dict.InsertOrGet(imp), kNoError);
  }
  EXPECT_EQ(dict.GetSize(), static_cast<int32_t>(types.size()));
  return MeanDistance(dict);
}

// Types that differ only in the values of their user data, or in the element
// of a measurement type, each kind of value its own family: before their
// table hashes took the values in, each family shared one hash and lay
// thousands of slots from home.
TEST(TDTableHash, TypesThatDifferOnlyInTheirValuesSpreadOverTheTable) {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  {
    const TDR clusterOfInt = qxtest::catalogue::Cluster({GetiL()});
    const TDR arrayOfDouble = TDRArray(1, GetfD(), nullptr);
    const TDR clusterOfVariant = qxtest::catalogue::Cluster({GetQxVariantTD()});
    const TDR byteAndDouble = qxtest::catalogue::Cluster({GetuB(), GetfD()});
    TDR deep = GetiL();
    for (int k = 0; k < 40; ++k) deep = qxtest::catalogue::Cluster({deep});
    struct Case {
      const char* what;
      std::function<TDW(uint32_t)> make;
    } cases[] = {
        {"float64", [](uint32_t i) { return TagHolding(ValueOf(GetfD(), BeDouble(i))); }},
        {"string", [](uint32_t i) { return TagHolding(ValueOf(GetStringTD(), Joined(Be32(4), Be32(i)))); }},
        {"cluster of an int32", [&](uint32_t i) { return TagHolding(ValueOf(clusterOfInt, Be32(i))); }},
        {"1-D array of float64",
         [&](uint32_t i) { return TagHolding(ValueOf(arrayOfDouble, Joined(Be32(1), BeDouble(i)))); }},
        {"cluster of a variant of an int32",
         [&](uint32_t i) {
           SampleDatum datum(clusterOfVariant);
           EXPECT_EQ(NestedIn(datum)->SetContents(&i, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
           QxVariant* value = nullptr;
           EXPECT_EQ(QxVariantSetContents(&value, datum.Data(), &clusterOfVariant), kNoError);
           return TagHolding(value);
         }},
        {"cluster of a variant of a cluster of an int32",
         [&](uint32_t i) { return TagHolding(NestedValueOf(clusterOfInt, Be32(i))); }},
        {"cluster of a variant of a 1-D array of float64",
         [&](uint32_t i) { return TagHolding(NestedValueOf(arrayOfDouble, Joined(Be32(1), BeDouble(i)))); }},
        {"clusters nested 40 deep, an int32 at the bottom",
         [&](uint32_t i) { return TagHolding(ValueOf(deep, Be32(i))); }},
        {"an attribute holding a cluster",
         [&](uint32_t i) {
           QxVariant* value = nullptr;
           EXPECT_EQ(QxVariantAllocateIfNeeded(&value), kNoError);
           SampleDatum datum(byteAndDouble);
           EXPECT_EQ(ReadDatum(byteAndDouble, Joined({1}, BeDouble(i)), nullptr, &datum), kNoError);
           EXPECT_EQ(value->SetAttribute("a", datum.Data(), byteAndDouble, nullptr, 0), kNoError);
           return TagHolding(value);
         }},
        {"a measurement type's element",
         [](uint32_t i) {
           TDWInt8Waveform w;
           TDWCluster element(nullptr);
           TDW named = GetiL().CheckOut();
           EXPECT_EQ(named.SetName("Numeric " + std::to_string(i)), kNoError);
           EXPECT_EQ(element.AppendEltTD(named), kNoError);
           w.SetEltTD(element);
           return TDW(w);
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<TDW> types;
      for (uint32_t i = 0; i < 4000; ++i) types.push_back(c.make(i));
      EXPECT_LE(DistanceOf(types), 300u);
    }
  }
  GarbageCollectDictionaries();
  TypeManagerService()->Release();
}

// What a datum adds to a table hash.
uint64_t DataHash(const TDR& type, const void* data) {
  ZVKeyedHasher hasher;
  AddComparedDataToHash(type, data, hasher);
  return hasher.Finish();
}

// Data that the comparison holds equal though their bytes differ add the
// same words: floats by value, arrays without elements whatever their
// dimensions, clusters without their padding, and nested variants as
// QxVariant::Compare holds them equal (whatever their types' names; and
// without their data where it leaves them uncompared).
TEST(TDTableHash, DataThatCompareEqualHashAlike) {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  // Natural alignment, so that the cluster below has padding.
  SetDSAlign(static_cast<int32_t>(alignof(void*)));
  {
    const TDR matrix = TDRArray(2, GetiL(), nullptr);
    const TDR byteAndDouble = qxtest::catalogue::Cluster({GetuB(), GetfD()});
    const TDR clusterOfVariant = qxtest::catalogue::Cluster({GetQxVariantTD()});
    auto named = [](const TDR& type, const char* name) {
      TDW w = type.CheckOut();
      EXPECT_EQ(w.SetName(name), kNoError);
      return TDR(w.CheckIn());
    };
    auto pointerSized = [](const TDR& integer) {
      TDW w = integer.CheckOut();
      TDWNumeric(w.GetImpPtr(), 1).SetIntPtrT();
      return TDR(w.CheckIn());
    };
    const TDR intPtr = pointerSized(GetiQ());
    const TDR uintPtr = pointerSized(GetuQ());
    using qxtest::catalogue::Cluster;
    // Each side: the bytes of the datum, or of the datum of `inner` that a
    // variant nested in it holds.
    struct Side {
      std::vector<uint8_t> bytes;
      TDR inner;
    };
    auto read = [](std::vector<uint8_t> bytes) { return Side{std::move(bytes), TDR()}; };
    auto nested = [](const TDR& inner, std::vector<uint8_t> bytes) { return Side{std::move(bytes), inner}; };
    struct Case {
      const char* what;
      TDR type;
      Side a, b;
      size_t poke;  // a byte of b's datum to set, when below the datum's size
    } cases[] = {
        {"float64 -0 and 0", GetfD(), read(BeDouble(-0.0)), read(BeDouble(0.0)), SIZE_MAX},
        {"float64 NaNs", GetfD(), read(Be(0x7FF8000000000000ull, 8)), read(Be(0xFFF0000000000001ull, 8)), SIZE_MAX},
        {"float32 NaNs", GetfS(), read(Be(0x7FC00000u, 4)), read(Be(0xFF800001u, 4)), SIZE_MAX},
        {"arrays without elements", matrix, read(Joined(Be32(2), Be32(0))), read(Joined(Be32(0), Be32(3))),
         SIZE_MAX},
        {"a cluster's padding", byteAndDouble, read(Joined({7}, BeDouble(1.5))), read(Joined({7}, BeDouble(1.5))),
         1},
        {"variants of int32 types named apart", clusterOfVariant, nested(named(GetiL(), "x"), Be32(5)),
         nested(named(GetiL(), "y"), Be32(5)), SIZE_MAX},
        {"variants of clusters whose elements are named apart", clusterOfVariant,
         nested(Cluster({named(GetiL(), "x")}), Be32(5)), nested(Cluster({named(GetiL(), "y")}), Be32(5)), SIZE_MAX},
        // Types that sort alike though CmpTD tells them apart: their data
        // are not compared.
        {"variants whose types CmpTD tells apart and sorts alike", clusterOfVariant, nested(intPtr, Be(5, 8)),
         nested(GetiQ(), Be(6, 8)), SIZE_MAX},
        {"variants of clusters of an int64 and of a pointer-sized one", clusterOfVariant,
         nested(Cluster({GetiQ()}), Be(5, 8)), nested(Cluster({intPtr}), Be(6, 8)), SIZE_MAX},
        {"variants of 1-D arrays of uint64 and of pointer-sized ones", clusterOfVariant,
         nested(TDRArray(1, GetuQ(), nullptr), Joined(Be32(1), Be(5, 8))),
         nested(TDRArray(1, uintPtr, nullptr), Joined(Be32(2), Joined(Be(6, 8), Be(7, 8)))), SIZE_MAX},
        {"variants of records that hold such clusters in an array", clusterOfVariant,
         nested(Cluster({GetStringTD(), TDRArray(1, Cluster({GetiQ()}), nullptr)}),
                Joined(Joined(Be32(1), {'x'}), Joined(Be32(1), Be(5, 8)))),
         nested(Cluster({GetStringTD(), TDRArray(1, Cluster({intPtr}), nullptr)}), Joined(Be32(0), Be32(0))),
         SIZE_MAX},
    };
    auto fill = [](const TDR& type, const Side& side, SampleDatum* datum) {
      if (side.inner.IsNull()) {
        EXPECT_EQ(ReadDatum(type, side.bytes, nullptr, datum), kNoError);
      } else {
        Nest(side.inner, side.bytes, datum);
      }
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SampleDatum a(c.type);
      SampleDatum b(c.type);
      fill(c.type, c.a, &a);
      fill(c.type, c.b, &b);
      if (c.poke < static_cast<size_t>(c.type.DataSizeCore(nullptr))) b.Data()[c.poke] = 0x5A;
      EXPECT_EQ(CompareDataTDR(c.type, a.Data(), b.Data(), 0, 0), 0);
      EXPECT_EQ(DataHash(c.type, a.Data()), DataHash(c.type, b.Data()));
    }
  }
  SetDSAlign(0);
  TypeManagerService()->Release();
}

// `levels` variants each holding the next, the innermost an int32, made by
// exchanging each into the next (no copying).
QxVariant* VariantsNested(int32_t levels, uint32_t bottom) {
  QxVariant* inner = QxVariant::Create();
  EXPECT_EQ(inner->SetContents(&bottom, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  for (int32_t i = 1; i < levels; ++i) {
    QxVariant* outer = QxVariant::Create();
    EXPECT_EQ(outer->SetContents(&inner, GetQxVariantTD(), 0, 0, 1, 0, 0, nullptr), kNoError);
    inner = outer;
  }
  return inner;
}

// Data nested 300 levels deep, beyond what type records (256) and flattened
// variants (128) may hold, that differ only at the bottom hash apart; data
// made alike hash alike. Without memory for the walk's own stack, a datum
// adds the same words each time.
TEST(TDTableHash, DataNestedDeepHashByWhatTheyHoldAtTheBottom) {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  {
    using qxtest::catalogue::Cluster;
    // Clusters of one cluster, and clusters of a cluster and an int32, each
    // time the int32 after the cluster that holds the bottom.
    TDR chain = GetiL();
    TDR comb = GetiL();
    std::vector<uint8_t> numbers;
    for (int k = 0; k < 300; ++k) {
      chain = Cluster({chain});
      comb = Cluster({comb, GetiL()});
      numbers = Joined(numbers, Be32(static_cast<uint32_t>(k)));
    }
    auto hashOf = [](const TDR& type, const std::vector<uint8_t>& bytes, uint32_t failAt) {
      SampleDatum datum(type);
      EXPECT_EQ(ReadDatum(type, bytes, nullptr, &datum), kNoError);
      MMFailNthAllocation(failAt);
      const uint64_t hash = DataHash(type, datum.Data());
      EXPECT_TRUE(failAt == 0 || MMCountedAllocations() >= failAt);
      MMFailNthAllocation(0);
      return hash;
    };
    struct Case {
      const char* what;
      std::function<uint64_t(uint32_t bottom, uint32_t failAt)> hash;
    } cases[] = {
        {"clusters of one cluster", [&](uint32_t bottom, uint32_t) { return hashOf(chain, Be32(bottom), 0); }},
        {"clusters of a cluster and an int32",
         [&](uint32_t bottom, uint32_t failAt) { return hashOf(comb, Joined(Be32(bottom), numbers), failAt); }},
        {"variants holding variants",
         [](uint32_t bottom, uint32_t) {
           QxVariant* value = VariantsNested(300, bottom);
           const uint64_t hash = DataHash(GetQxVariantTD(), &value);
           QxVariantDestroy(value);
           return hash;
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.hash(1, 0), c.hash(1, 0));
      EXPECT_NE(c.hash(1, 0), c.hash(2, 0));
    }
    // The stack of the combs grows beyond the walk's own room.
    EXPECT_EQ(cases[1].hash(1, 1), cases[1].hash(1, 1));
  }
  TypeManagerService()->Release();
}

int32_t AllEqual(const TDR&, bool, const void*, const void*, int32_t, int32_t, int32_t) { return 0; }

// A comparison the host registers once types whose table hashes took in
// values of its code are interned: a type it holds equal to one of them
// checks in as that object, not as a new one. The registration stays for the
// rest of the process: the test runs in a process of its own.
void TypeAComparisonRegisteredLaterHoldsEqualFindsTheInternedOne() {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  {
    auto tag = [](uint16_t n) { return TDR(TagHolding(ValueOf(GetiW(), Be(n, 2))).CheckIn()); };
    const TDR five = tag(5);
    const TDR six = tag(6);
    EXPECT_NE(five, six);
    EXPECT_EQ(RegisterCompareDataFunctionForTypeCode(kTDInt16Code, nullptr, &AllEqual), kNoError);
    EXPECT_EQ(five.GetImp()->IsSameAs(*TagHolding(ValueOf(GetiW(), Be(7, 2))).GetImp()), 1);
    const TDR seven = tag(7);
    EXPECT_TRUE(seven == five || seven == six);
  }
  GarbageCollectDictionaries();
  TypeManagerService()->Release();
}

TEST(TDTableHash, ATypeAComparisonRegisteredLaterHoldsEqualFindsTheInternedOne) {
  RunInFreshProcess({}, [] {
    TypeAComparisonRegisteredLaterHoldsEqualFindsTheInternedOne();
    return std::string();
  });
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

// The types whose data a nested variant adds to a hash are those whose
// CmpTD follows their sorting order: no type sorts alike with one of them
// while CmpTD tells the two apart (QxVariant::Compare would then leave the
// data uncompared), and a type CmpTD finds the same as one of them (whose
// data Compare then compares by the first's rules) is one too, of the same
// layout. Checked for every pair of a type of each kind the library builds
// and types that sort alike with some of them; a writable type answers as
// its checked-in copy.
TEST(TDTableHash, NestedDataCountForTypesWhoseCmpTDFollowsTheirOrder) {
  KindHost host;
  ASSERT_TRUE(host.Started());
  auto pointerSized = [](const TDR& integer) {
    TDW w = integer.CheckOut();
    TDWNumeric(w.GetImpPtr(), 1).SetIntPtrT();
    return TDR(w.CheckIn());
  };
  using qxtest::catalogue::Cluster;
  using qxtest::catalogue::Named;
  const TDR intPtr = pointerSized(GetiQ());
  std::vector<std::pair<std::string, TDR>> types;
  for (const KindSample& sample : BuiltKindSamples()) types.emplace_back(sample.name, sample.type);
  const std::pair<std::string, TDR> more[] = {
      {"pointer-sized int64", intPtr},
      {"pointer-sized uint64", pointerSized(GetuQ())},
      {"cluster of an int64", Cluster({GetiQ()})},
      {"cluster of a pointer-sized int64", Cluster({intPtr})},
      {"array of clusters of a pointer-sized int64", TDRArray(1, Cluster({intPtr}), nullptr)},
      {"cluster of an int32", Cluster({GetiL()})},
      {"cluster of a named int32", Cluster({Named(GetiL(), "n")})},
      {"named cluster of an int32", Cluster({GetiL()}, "c")},
      {"cluster of a float64 and a variant", Cluster({GetfD(), GetQxVariantTD()})},
      {"float64 with empty units", TDRFloat64(TDWUnits().CheckIn(), nullptr)},
  };
  types.insert(types.end(), std::begin(more), std::end(more));
  // Some kinds report when asked about types of other kinds.
  ReportCapture reports;
  for (const auto& a : types) {
    SCOPED_TRACE(a.first);
    const bool follows = a.second.GetImp()->CmpTDFollowsSorting();
    EXPECT_EQ(a.second.CheckOut().GetImp()->CmpTDFollowsSorting(), follows);
    for (const auto& b : types) {
      if (a.second.CmpTD(b.second, 0) == 0) {
        EXPECT_EQ(b.second.GetImp()->CmpTDFollowsSorting(), follows) << b.first;
        if (follows) {
          EXPECT_EQ(b.second.DataSizeCore(nullptr), a.second.DataSizeCore(nullptr)) << b.first;
        }
      } else if (a.second.CompareForSorting(b.second) == 0) {
        EXPECT_FALSE(follows) << b.first;
      }
    }
  }
}

}  // namespace
