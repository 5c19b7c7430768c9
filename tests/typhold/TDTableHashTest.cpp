// The table hash that places objects in the interning dictionaries: names
// that share one weak hash, or whose weak hashes crowd into a few low bits,
// and types that differ only in their user data's values (of every kind of
// datum, sets, maps and nested variants among them), in a measurement type's
// element or in a function's recursive type spread over the table; objects
// that IsSameAs holds equal, and data that compare equal, hash alike, also
// after a host replaced a comparison; values whose comparison holds them
// equal without looking at them stay two objects; and a type is one object
// however it was made.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CollidingNames.h"
#include "KindCatalogue.h"
#include "TestApp.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/GMap.h"
#include "typhold/GSet.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDFunction.h"
#include "typhold/TDMapCollection.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDSetCollection.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PathManager.h"
#include "zorvik/PathRef.h"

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

// A variant holding a copy of the datum at `data` of `type`.
QxVariant* ValueAt(const TDR& type, const void* data) {
  QxVariant* value = nullptr;
  EXPECT_EQ(QxVariantSetContents(&value, const_cast<void*>(data), &type), kNoError);
  return value;
}

// A variant whose datum is a variant that holds `inner`, which it takes over.
QxVariant* VariantHolding(QxVariant* inner) {
  QxVariant* outer = QxVariant::Create();
  EXPECT_EQ(outer->SetContents(&inner, GetQxVariantTD(), 0, 0, 1, 0, 0, nullptr), kNoError);
  QxVariantDestroy(inner);
  return outer;
}

// A set of variants, or a map from a string to a variant, holding one
// variant of the int32 `n`, as the value of a variant.
QxVariant* SetOfAVariantOf(uint32_t n) {
  const TDR type = TDRSetCollection(GetQxVariantTD(), nullptr);
  SampleDatum datum(type);
  GSet*& set = *reinterpret_cast<GSet**>(datum.Data());
  if (!set) set = GSet::Factory(kSetSpecializationFind, GetQxVariantTD(), nullptr, nullptr);
  QxVariant* element = ValueAt(GetiL(), &n);
  EXPECT_EQ(set->Insert(&element, kDataOwnershipCopy, nullptr), kNoError);
  QxVariantDestroy(element);
  return ValueAt(type, datum.Data());
}
QxVariant* MapToAVariantOf(uint32_t n) {
  const TDR type = TDRMapCollection(GetStringTD(), GetQxVariantTD(), nullptr);
  SampleDatum datum(type);
  GMap*& map = *reinterpret_cast<GMap**>(datum.Data());
  if (!map) map = GMap::Factory(kMapSpecializationFind, GetStringTD(), GetQxVariantTD(), nullptr, nullptr, nullptr);
  LStrHandle key = StringUtils::ToLStrHandle("k");
  QxVariant* value = ValueAt(GetiL(), &n);
  EXPECT_EQ(map->Insert(&key, kDataOwnershipCopy, &value, kDataOwnershipCopy, nullptr, nullptr), kNoError);
  DSDisposeHandle(reinterpret_cast<UHandle>(key));
  QxVariantDestroy(value);
  return ValueAt(type, datum.Data());
}

// A path of the absolute kind with these names.
PathRef PathOf(std::initializer_list<std::string> names) {
  PathRef path(kPathAbsolute);
  for (const std::string& name : names) path.Append(name);
  return path;
}

// Recursive types switched on for a scope.
struct RecursiveTypes {
  RecursiveTypes() { TDEnableRecursiveTypes(true); }
  ~RecursiveTypes() { TDEnableRecursiveTypes(false); }
};

// A function of an int32 whose recursive type is a function typedef'd in
// the file `file`; or none.
TDW FunctionRecursingInto(const std::string& file) {
  TDWFunction w(qxtest::catalogue::FunctionOf(GetiL(), GetiL()).CheckOut().GetImpPtr(), 1);
  if (!file.empty()) {
    TDWFunction recursive(qxtest::catalogue::FunctionOf(GetiL(), GetiL()).CheckOut().GetImpPtr(), 1);
    TDWTypedef t;
    t.AppendNameElement(file.c_str());
    EXPECT_EQ(recursive.SetTypedef(t), kNoError);
    EXPECT_EQ(w.SetRecursiveType(recursive), kNoError);
  }
  return w;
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
  // The sets' and maps' tables are keyed by their types' records, which
  // need a version that writes embedded types.
  const ScopedTestApp app;
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  ASSERT_EQ(PathManagerService()->Acquire(), kNoError);
  {
    const TDR clusterOfInt = qxtest::catalogue::Cluster({GetiL()});
    const TDR arrayOfDouble = TDRArray(1, GetfD(), nullptr);
    const TDR clusterOfVariant = qxtest::catalogue::Cluster({GetQxVariantTD()});
    const TDR byteAndDouble = qxtest::catalogue::Cluster({GetuB(), GetfD()});
    TDR deep = GetiL();
    for (int k = 0; k < 40; ++k) deep = qxtest::catalogue::Cluster({deep});
    const TDR clusterOfInt64 = qxtest::catalogue::Cluster({GetiQ()});
    const TDR setOfInt = TDRSetCollection(GetiL(), nullptr);
    const TDR mapOfInt = TDRMapCollection(GetiL(), GetiL(), nullptr);
    const TDR setOfString = TDRSetCollection(GetStringTD(), nullptr);
    const TDR setOfCluster = TDRSetCollection(clusterOfInt, nullptr);
    const TDR mapToCluster = TDRMapCollection(GetStringTD(), clusterOfInt, nullptr);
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
        {"set of two int32s",
         [&](uint32_t i) { return TagHolding(ValueOf(setOfInt, Joined(Be32(2), Joined(Be32(i), Be32(i + 1000000))))); }},
        {"map of an int32 to an int32",
         [&](uint32_t i) { return TagHolding(ValueOf(mapOfInt, Joined(Be32(1), Joined(Be32(0), Be32(i))))); }},
        {"set of a string",
         [&](uint32_t i) { return TagHolding(ValueOf(setOfString, Joined(Be32(1), Joined(Be32(4), Be32(i))))); }},
        {"set of a cluster of an int32",
         [&](uint32_t i) { return TagHolding(ValueOf(setOfCluster, Joined(Be32(1), Be32(i)))); }},
        {"map of a string to a cluster of an int32",
         [&](uint32_t i) {
           return TagHolding(ValueOf(mapToCluster, Joined(Joined(Be32(1), Joined(Be32(1), {'k'})), Be32(i))));
         }},
        {"set of a variant of an int32", [](uint32_t i) { return TagHolding(SetOfAVariantOf(i)); }},
        {"map of a string to a variant of an int32", [](uint32_t i) { return TagHolding(MapToAVariantOf(i)); }},
        {"a variant of an int64",
         [](uint32_t i) {
           const uint64_t n = i;
           return TagHolding(VariantHolding(ValueAt(GetiQ(), &n)));
         }},
        {"a variant of a cluster of an int64",
         [&](uint32_t i) { return TagHolding(NestedValueOf(clusterOfInt64, Be(i, 8))); }},
        {"an extended float",
         [](uint32_t i) {
           const Extended80 x = ExtendedFromUInt64(i);
           return TagHolding(ValueAt(GetfX(), &x));
         }},
        {"a complex extended float",
         [](uint32_t i) {
           const Extended80 x[2] = {EZero, ExtendedFromUInt64(i)};
           return TagHolding(ValueAt(GetcX(), x));
         }},
        {"a path",
         [](uint32_t i) {
           Path path = new PathRef(PathOf({"dir", "file " + std::to_string(i)}));
           QxVariant* value = ValueAt(GetPathTD(), &path);
           delete path;
           return TagHolding(value);
         }},
        {"a variant of an enum whose items differ",
         [](uint32_t i) {
           TDWEnum items;
           items << ("item " + std::to_string(i)).c_str();
           TDWBasicNumeric w(GetuB().CheckOut().GetImpPtr(), 1);
           EXPECT_EQ(w.SetEnum(items), kNoError);
           const TDR enumType = w.CheckIn();
           const uint8_t zero = 0;
           return TagHolding(VariantHolding(ValueAt(enumType, &zero)));
         }},
        {"a function's recursive type",
         [](uint32_t i) {
           const RecursiveTypes on;
           return FunctionRecursingInto("f" + std::to_string(i) + ".qv");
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
  PathManagerService()->Release();
  TypeManagerService()->Release();
}

// What a datum adds to a table hash.
uint64_t DataHash(const TDR& type, const void* data) {
  ZVKeyedHasher hasher;
  AddComparedDataToHash(type, data, hasher);
  return hasher.Finish();
}

// What an object adds to its table hash besides its weak hash.
uint64_t Content(const TDRefCountedHashedObj& object) {
  ZVKeyedHasher hasher;
  object.AddTableHashContent(hasher);
  return hasher.Finish();
}

// How a test fills a datum of a type.
using Fill = std::function<void(const TDR& type, SampleDatum* datum)>;
// From flattened bytes.
Fill Read(std::vector<uint8_t> bytes) {
  return [bytes](const TDR& type, SampleDatum* datum) { EXPECT_EQ(ReadDatum(type, bytes, nullptr, datum), kNoError); };
}
// A cluster of one variant, whose variant holds the datum of `inner` that
// `bytes` flatten.
Fill Nested(const TDR& inner, std::vector<uint8_t> bytes) {
  return [inner, bytes](const TDR&, SampleDatum* datum) { Nest(inner, bytes, datum); };
}
// An extended value as it lies in memory.
Fill Raw(uint16_t signExponent, uint64_t significand) {
  return [=](const TDR&, SampleDatum* datum) {
    Extended80 x;
    x.Set(signExponent, significand);
    std::memcpy(datum->Data(), &x, sizeof x);
  };
}
// A path with these names.
Fill PathNamed(std::initializer_list<std::string> names) {
  const PathRef path = PathOf(names);
  return [path](const TDR&, SampleDatum* datum) { **reinterpret_cast<Path*>(datum->Data()) = path; };
}

// Data that the comparison holds equal though their bytes differ add the
// same words: floats by value (extended ones in every encoding of a value),
// arrays without elements whatever their dimensions, clusters without their
// padding, nested variants as QxVariant::Compare holds them equal (whatever
// their types' names), sets and maps by the comparison of their elements and
// values, and paths by their names as far as the exact comparison reads them.
TEST(TDTableHash, DataThatCompareEqualHashAlike) {
  const ScopedTestApp app;
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  ASSERT_EQ(PathManagerService()->Acquire(), kNoError);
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
    using qxtest::catalogue::Cluster;
    constexpr uint64_t kOne = 0x8000000000000000ull;
    struct Case {
      const char* what;
      TDR type;
      Fill a, b;
      size_t poke;  // a byte of b's datum to set, when below the datum's size
    } cases[] = {
        {"float64 -0 and 0", GetfD(), Read(BeDouble(-0.0)), Read(BeDouble(0.0)), SIZE_MAX},
        {"float64 NaNs", GetfD(), Read(Be(0x7FF8000000000000ull, 8)), Read(Be(0xFFF0000000000001ull, 8)), SIZE_MAX},
        {"float32 NaNs", GetfS(), Read(Be(0x7FC00000u, 4)), Read(Be(0xFF800001u, 4)), SIZE_MAX},
        {"extended -0 and 0", GetfX(), Raw(0x8000, 0), Raw(0, 0), SIZE_MAX},
        {"extended NaNs", GetfX(), Raw(0x7FFF, 0xC000000000000000ull), Raw(0xFFFF, kOne | 1), SIZE_MAX},
        {"an extended 1 and its unnormal form", GetfX(), Raw(0x3FFF, kOne), Raw(0x4000, kOne >> 1), SIZE_MAX},
        {"an extended denormal and its pseudo-denormal form", GetfX(), Raw(0, kOne | 5), Raw(1, kOne | 5),
         SIZE_MAX},
        {"arrays without elements", matrix, Read(Joined(Be32(2), Be32(0))), Read(Joined(Be32(0), Be32(3))),
         SIZE_MAX},
        {"a cluster's padding", byteAndDouble, Read(Joined({7}, BeDouble(1.5))), Read(Joined({7}, BeDouble(1.5))),
         1},
        {"variants of int32 types named apart", clusterOfVariant, Nested(named(GetiL(), "x"), Be32(5)),
         Nested(named(GetiL(), "y"), Be32(5)), SIZE_MAX},
        {"variants of clusters whose elements are named apart", clusterOfVariant,
         Nested(Cluster({named(GetiL(), "x")}), Be32(5)), Nested(Cluster({named(GetiL(), "y")}), Be32(5)), SIZE_MAX},
        {"sets of float64 -0 and 0", TDRSetCollection(GetfD(), nullptr), Read(Joined(Be32(1), BeDouble(-0.0))),
         Read(Joined(Be32(1), BeDouble(0.0))), SIZE_MAX},
        {"maps to float64 NaNs", TDRMapCollection(GetStringTD(), GetfD(), nullptr),
         Read(Joined(Joined(Be32(1), Joined(Be32(1), {'k'})), Be(0x7FF8000000000000ull, 8))),
         Read(Joined(Joined(Be32(1), Joined(Be32(1), {'k'})), Be(0xFFF0000000000001ull, 8))), SIZE_MAX},
        {"maps from clusters with padding", TDRMapCollection(byteAndDouble, GetiL(), nullptr),
         Read(Joined(Be32(1), Joined(Joined({7}, BeDouble(1.5)), Be32(9)))),
         Read(Joined(Be32(1), Joined(Joined({7}, BeDouble(1.5)), Be32(9)))), SIZE_MAX},
        {"paths whose names agree up to a NUL", GetPathTD(), PathNamed({"dir", std::string("a\0x", 3)}),
         PathNamed({"dir", std::string("a\0yz", 4)}), SIZE_MAX},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SampleDatum a(c.type);
      SampleDatum b(c.type);
      c.a(c.type, &a);
      c.b(c.type, &b);
      if (c.poke < static_cast<size_t>(c.type.DataSizeCore(nullptr))) b.Data()[c.poke] = 0x5A;
      EXPECT_EQ(CompareDataTDR(c.type, a.Data(), b.Data(), 0, 0), 0);
      EXPECT_EQ(DataHash(c.type, a.Data()), DataHash(c.type, b.Data()));
    }
  }
  SetDSAlign(0);
  PathManagerService()->Release();
  TypeManagerService()->Release();
}

// Values that QxVariant::Compare or IsSameAs holds equal without looking at
// what tells them apart: nested variants whose types CmpTD tells apart
// though they sort alike (an int64 and a pointer-sized one), whatever their
// data, and a function without a recursive type, the same as one with any.
// That equality is not transitive, and a hash that spread values could not
// follow it: such values hash by what they hold, and the types that hold
// them stay two objects.
TEST(TDTableHash, ValuesHeldEqualWithoutBeingLookedAtStayTwoObjects) {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  {
    auto pointerSized = [](const TDR& integer) {
      TDW w = integer.CheckOut();
      TDWNumeric(w.GetImpPtr(), 1).SetIntPtrT();
      return TDR(w.CheckIn());
    };
    const TDR intPtr = pointerSized(GetiQ());
    const TDR uintPtr = pointerSized(GetuQ());
    const TDR clusterOfVariant = qxtest::catalogue::Cluster({GetQxVariantTD()});
    using qxtest::catalogue::Cluster;
    struct Case {
      const char* what;
      Fill a, b;
    } cases[] = {
        {"variants of an int64 and of a pointer-sized one", Nested(intPtr, Be(5, 8)), Nested(GetiQ(), Be(6, 8))},
        {"variants of clusters of an int64 and of a pointer-sized one", Nested(Cluster({GetiQ()}), Be(5, 8)),
         Nested(Cluster({intPtr}), Be(6, 8))},
        {"variants of 1-D arrays of uint64 and of pointer-sized ones",
         Nested(TDRArray(1, GetuQ(), nullptr), Joined(Be32(1), Be(5, 8))),
         Nested(TDRArray(1, uintPtr, nullptr), Joined(Be32(2), Joined(Be(6, 8), Be(7, 8))))},
        {"variants of records that hold such clusters in an array",
         Nested(Cluster({GetStringTD(), TDRArray(1, Cluster({GetiQ()}), nullptr)}),
                Joined(Joined(Be32(1), {'x'}), Joined(Be32(1), Be(5, 8)))),
         Nested(Cluster({GetStringTD(), TDRArray(1, Cluster({intPtr}), nullptr)}), Joined(Be32(0), Be32(0)))},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SampleDatum a(clusterOfVariant);
      SampleDatum b(clusterOfVariant);
      c.a(clusterOfVariant, &a);
      c.b(clusterOfVariant, &b);
      EXPECT_EQ(CompareDataTDR(clusterOfVariant, a.Data(), b.Data(), 0, 0), 0);
      EXPECT_NE(DataHash(clusterOfVariant, a.Data()), DataHash(clusterOfVariant, b.Data()));
      const TDW tagA = TagHolding(ValueAt(clusterOfVariant, a.Data()));
      const TDW tagB = TagHolding(ValueAt(clusterOfVariant, b.Data()));
      EXPECT_EQ(tagA.GetImp()->IsSameAs(*tagB.GetImp()), 1);
      EXPECT_NE(tagA.CheckIn(), tagB.CheckIn());
    }

    const RecursiveTypes on;
    const TDW recursing = FunctionRecursingInto("a.qv");
    TDWFunction flagged(FunctionRecursingInto("").GetImpPtr(), 1);
    flagged.SetFlags(static_cast<int16_t>(TDWFunction(recursing.GetImpPtr(), 1).GetFlags()));
    EXPECT_EQ(recursing.GetImp()->IsSameAs(*flagged.GetImp()), 1);
    EXPECT_NE(recursing.CheckIn(), flagged.CheckIn());
  }
  GarbageCollectDictionaries();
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

// Without memory for the flattened form that stands for a map's value
// holding variants, the walk adds the same words each time, words of its
// own; a set that keeps its elements' forms needs none.
TEST(TDTableHash, ACollectionWalkWithoutMemoryAddsTheSameWordsEachTime) {
  const ScopedTestApp app;
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  {
    struct Case {
      const char* what;
      QxVariant* value;
      bool allocates;
    } cases[] = {{"a set of a variant", SetOfAVariantOf(5), false}, {"a map to a variant", MapToAVariantOf(5), true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const TDR type = c.value->GetType();
      const uint64_t whole = DataHash(type, c.value->GetDataPtr());
      for (uint32_t failAt = 1; failAt <= 3; ++failAt) {
        SCOPED_TRACE(failAt);
        uint64_t hashes[2];
        for (uint64_t& hash : hashes) {
          MMFailNthAllocation(failAt);
          hash = DataHash(type, c.value->GetDataPtr());
          const bool failed = MMCountedAllocations() >= failAt;
          MMFailNthAllocation(0);
          if (failAt == 1) {
            EXPECT_EQ(failed, c.allocates);
          }
          if (failed) {
            EXPECT_NE(hash, whole);
          }
        }
        EXPECT_EQ(hashes[0], hashes[1]);
      }
      EXPECT_EQ(DataHash(type, c.value->GetDataPtr()), whole);
      QxVariantDestroy(c.value);
    }
  }
  TypeManagerService()->Release();
}

// Types that IsSameAs holds equal are one object however their hashes were
// cached: user data that compare equal by value though their bytes differ,
// and typedefs whose paths differ only in case.
TEST(TDTableHash, TypesIsSameAsHoldsEqualAreOneObject) {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  ASSERT_EQ(PathManagerService()->Acquire(), kNoError);
  {
    auto tagOf = [](uint64_t bits) {
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return TagHolding(ValueAt(GetfD(), &value));
    };
    auto typedefAt = [](const char* path) {
      TDWTypedef t;
      EXPECT_EQ(t.AppendNameElement("x.qxt"), kNoError);
      Path p = nullptr;
      EXPECT_EQ(FDisplayTextToPath(path, static_cast<int32_t>(std::strlen(path)), &p), kNoError);
      EXPECT_EQ(t.SetVIPath(p), kNoError);
      FDestroyPath(&p);
      TDW w = GetiL().CheckOut();
      w.SetTypedef(t);
      return w;
    };
    struct Case {
      const char* what;
      TDW a, b;
    } cases[] = {
        {"tags holding float64 -0 and 0", tagOf(0x8000000000000000ull), tagOf(0)},
        {"tags holding two NaNs", tagOf(0x7FF8000000000000ull), tagOf(0xFFF8000000000000ull)},
        {"typedefs at paths that differ in case", typedefAt("C:\\Dir\\X.qxt"), typedefAt("c:\\dir\\x.QXT")},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(c.a.GetImp()->IsSameAs(*c.b.GetImp()), 1);
      EXPECT_EQ(c.a.GetImp()->GetTableHash(), c.b.GetImp()->GetTableHash());
      const TDR first = c.a.CheckIn();
      EXPECT_EQ(c.b.CheckIn(), first);
      EXPECT_EQ(first.GetImp()->IsSameAs(*c.b.GetImp()), 1);
    }
  }
  GarbageCollectDictionaries();
  PathManagerService()->Release();
  TypeManagerService()->Release();
}

// Parts of types that equality compares and an earlier table hash left out,
// each a family of types that shared one hash: fixed-point ranges whose
// bounds lie a power of two apart, and typedefs of one name at other paths.
TEST(TDTableHash, FixedPointRangesAndTypedefPathsHashByTheirValues) {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  ASSERT_EQ(PathManagerService()->Acquire(), kNoError);
  {
    std::map<uint64_t, int> ranges;
    for (int k = 0; k < 16; ++k) {
      TDWFixedPoint w;
      w.SetSignAndLengths(1, 40, 30, FXPInvalidPartLength());
      ASSERT_TRUE(w.SetRangeAndDelta(typhold::FXP(-1000.0), typhold::FXP(25.0 * (1 << k)), typhold::FXP(1.0),
                                     nullptr, false, false, false));
      ++ranges[Content(*w.GetImpPtr())];
    }
    EXPECT_EQ(ranges.size(), 16u);

    std::map<uint64_t, int> paths;
    for (int k = 0; k < 16; ++k) {
      TDWTypedef t;
      ASSERT_EQ(t.AppendNameElement("x.qxt"), kNoError);
      const std::string text = "C:\\dir " + std::to_string(k) + "\\x.qxt";
      Path p = nullptr;
      ASSERT_EQ(FDisplayTextToPath(text.c_str(), static_cast<int32_t>(text.size()), &p), kNoError);
      ASSERT_EQ(t.SetVIPath(p), kNoError);
      FDestroyPath(&p);
      ++paths[Content(*t.GetImpPtr())];
    }
    EXPECT_EQ(paths.size(), 16u);
  }
  PathManagerService()->Release();
  TypeManagerService()->Release();
}

// User data that differ only in an attribute's name, at the top or in an
// attribute's value, make two types, each keeping its names: one type
// would hand one of them the other's.
TEST(TDTableHash, UserDataThatDifferInAnAttributesNameMakeTwoTypes) {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  {
    // A value whose attribute `name` holds an int32 and, with `inner`, an
    // attribute of that name itself.
    auto named = [](const char* name, const char* inner) {
      int32_t five = 5;
      QxVariant* value = nullptr;
      EXPECT_EQ(QxVariantAllocateIfNeeded(&value), kNoError);
      EXPECT_EQ(value->SetAttribute(name, &five, GetiL(), nullptr, 0), kNoError);
      if (inner) {
        EXPECT_EQ(value->GetAttrMapBegin()->second->SetAttribute(inner, &five, GetiL(), nullptr, 0), kNoError);
      }
      return TagHolding(value);
    };
    // The first attribute's name at each level.
    auto namesOf = [](const QxVariant* value) {
      std::string names;
      for (; value && value->GetAttributeCount() > 0; value = value->GetAttrMapBegin()->second) {
        names += value->GetAttrMapBegin()->first + "/";
      }
      return names;
    };
    struct Case {
      const char* what;
      TDW a, b;
      const char* names;
    } cases[] = {
        {"at the top", named("units", nullptr), named("scale", nullptr), "scale/"},
        {"in an attribute's value", named("a", "units"), named("a", "scale"), "a/scale/"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.a.GetImp()->IsSameAs(*c.b.GetImp()), 0);
      const TDR a = c.a.CheckIn();
      const TDR b = c.b.CheckIn();
      ASSERT_NE(a, b);
      EXPECT_EQ(namesOf(static_cast<const TDTagBaseImp*>(b.GetImp())->GetUserData()), c.names);
    }
  }
  GarbageCollectDictionaries();
  TypeManagerService()->Release();
}

int32_t AllEqual(const TDR&, bool, const void*, const void*, int32_t, int32_t, int32_t) { return 0; }

// A comparison the host registers once types whose table hashes took in
// values of its code are interned: a type it holds equal to one of them
// checks in as that object, not as a new one (for 32-bit integers, which
// the weak hash of user data once took as bytes, too). The registration
// stays for the rest of the process: the test runs in a process of its own.
void TypeAComparisonRegisteredLaterHoldsEqualFindsTheInternedOne() {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  {
    struct Case {
      TDR type;
      int bytes;
    } cases[] = {{GetiW(), 2}, {GetiL(), 4}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.bytes);
      auto tag = [&c](uint32_t n) { return TagHolding(ValueOf(c.type, Be(n, c.bytes))); };
      const TDR five = tag(5).CheckIn();
      const TDR six = tag(6).CheckIn();
      EXPECT_NE(five, six);
      EXPECT_EQ(RegisterCompareDataFunctionForTypeCode(c.type.GetTypeCode(), nullptr, &AllEqual), kNoError);
      EXPECT_EQ(five.GetImp()->IsSameAs(*tag(7).GetImp()), 1);
      const TDR seven = tag(7).CheckIn();
      EXPECT_TRUE(seven == five || seven == six);
    }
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
