// Running out of memory at each allocation in turn while a type of every built
// kind is flattened and read back, and a value of it written and read back;
// then the same for values of the variant library (variants with attributes,
// sets and maps whose elements hold variants) through the flattened form and
// through flex data: every attempt ends in success with the value it should
// give or in the status of a shortage, never in a crash, an escaping
// exception or another status, and leaves no handle and no interned type
// behind; the memory manager's report at its stop finds nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "FlexTestSupport.h"
#include "KindCatalogue.h"
#include "TestSupport.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/GMap.h"
#include "typhold/GSet.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDDictionary.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TMTypeList.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/Endianizer.h"
#include "zorvik/MemoryManager.h"

namespace {

using qxtest::Bytes;
using qxtest::KindSample;
using qxtest::ReportCapture;

// What one attempt came to: a status, or what went wrong beyond a status,
// and the bytes it ended with (which every successful attempt of an
// operation must give alike).
struct Attempt {
  ZvErr status = kNoError;
  std::string wrong;
  std::vector<uint8_t> result;
};

// The report of a record whose bytes differ from the size it announces.
constexpr uint32_t kIdWrongSize = 0x1f64c200;

// Flattens the type and reads it back: the same interned object. A record
// written must take the size it announces, whatever allocation failed while
// that size was computed.
Attempt TypeRoundTrip(const TDR& type, const Endianizer* endianizer) {
  Attempt a;
  PersistTDData context(GetRunningVersion(), nullptr);
  UHandle h = nullptr;
  ReportCapture reports;
  if ((a.status = FlattenOneType(&context, type, &h, endianizer)) != kNoError) return a;
  if (!reports.WithId(kIdWrongSize).empty()) a.wrong = "a record announces another size than it takes";
  TDR back;
  a.status = UnFlattenOneType(&context, h, &back, endianizer);
  DSDisposeHandle(h);
  if (a.status == kNoError && back.GetImp() != type.GetImp()) a.wrong = "the type read back is another type";
  return a;
}

// Makes the sample's value, writes it and reads it back: an equal value.
Attempt ValueRoundTrip(const KindSample& sample, const Endianizer* endianizer) {
  Attempt a;
  qxtest::SampleDatum value(sample.type);
  if (sample.data) {
    a.status = qxtest::ReadDatum(sample.type, Bytes(sample.data), BigEndianizer(), &value);
  } else {
    a.status = value.Made();
  }
  if (a.status != kNoError) return a;
  std::vector<uint8_t> flat;
  if ((a.status = qxtest::WriteDatum(sample.type, value.Data(), endianizer, &flat)) != kNoError) return a;
  qxtest::SampleDatum back(sample.type);
  if ((a.status = qxtest::ReadDatum(sample.type, flat, endianizer, &back)) != kNoError) return a;
  if (CompareDataTDR(sample.type, value.Data(), back.Data(), 0, 0) != 0) a.wrong = "the value read back differs";
  return a;
}

std::vector<int32_t> DictionarySizes() {
  GarbageCollectDictionaries();
  std::vector<int32_t> sizes;
  for (uint32_t i = 0; i < GetNumDictionaries(); ++i) sizes.push_back(GetTDDictionaries()[i]->GetSize());
  return sizes;
}

// Starts the failures of a run; an operation calls it once what it prepares
// without failures is made.
using Arm = std::function<void()>;

// Runs `operation` (Attempt operation(const Arm&)) with the 1st, 2nd, 3rd ...
// allocation after its arming failing until one run meets no failure (which
// must then succeed), checking every run.
template <class Operation>
void FailEachAllocationInTurnOnceArmed(const char* what, Operation operation) {
  SCOPED_TRACE(what);
  // A run without failures first: it must succeed, and it makes the shared
  // types that the operation makes on first use.
  Attempt first = operation(Arm([] {}));
  EXPECT_EQ(first.status, kNoError);
  EXPECT_EQ(first.wrong, "");
  if (first.status != kNoError || !first.wrong.empty()) return;
  const std::vector<int32_t> interned = DictionarySizes();
  for (uint32_t n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    const uint32_t handles = MMLiveHandleCount();
    Attempt a;
    try {
      a = operation(Arm([n] { MMFailNthAllocation(n); }));
    } catch (const std::exception& e) {
      a.wrong = std::string("an exception escaped: ") + e.what();
    }
    const bool failed = MMCountedAllocations() >= n;
    MMFailNthAllocation(0);
    EXPECT_EQ(a.wrong, "");
    if (failed) {
      EXPECT_TRUE(a.status == kNoError || a.status == kOutOfMemory || a.status == kStringDataNoMemory)
          << "status " << a.status;
    } else {
      EXPECT_EQ(a.status, kNoError);
    }
    if (a.status == kNoError && a.wrong.empty()) {
      EXPECT_EQ(qxtest::Hex(a.result), qxtest::Hex(first.result));
    }
    EXPECT_EQ(MMLiveHandleCount(), handles);
    EXPECT_EQ(DictionarySizes(), interned);
    if (!failed || testing::Test::HasFailure()) break;
  }
}

// The same for an operation that prepares nothing.
template <class Operation>
void FailEachAllocationInTurn(const char* what, Operation operation) {
  FailEachAllocationInTurnOnceArmed(what, [&](const Arm& arm) {
    arm();
    return operation();
  });
}

// --- Values of the variant library ----------------------------------------------
// Made once through the library's own interfaces, without failures; the
// attempts read them back from their flattened form or their flex data and
// write what they read.

using qxtest::ClusterValue;

// A change to a value read back, made once the failures are armed: its
// status, and in *wrong what went wrong beyond a status. A look-up without
// a status that finds nothing because memory ran out answers 2 here, having
// checked that the shortage was reported.
using Edit = std::function<ZvErr(void* datum, const Arm& arm, std::string* wrong)>;

// One datum of a type, filled by the sample's maker.
struct DataSample {
  std::string name;
  TDR type;
  std::function<ZvErr(void* datum)> fill;
  bool flex;  // exchanged as flex data too
  std::vector<std::pair<std::string, Edit>> edits = {};
};

// A new variant holding a copy of a datum; null when it cannot be made.
QxVariant* VariantOf(const TDR& type, void* data) {
  QxVariant* v = QxVariant::Create();
  if (v && v->SetContents(data, type, 0, 0, 0, 0, 0, nullptr) != kNoError) {
    delete v;
    v = nullptr;
  }
  return v;
}
QxVariant* VariantOf(int32_t n) { return VariantOf(GetiL(), &n); }
QxVariant* VariantOf(const std::string& text) {
  LStrHandle h = qxtest::NewLStr(text);
  QxVariant* v = VariantOf(GetStringTD(), &h);
  qxtest::DisposeLStr(h);
  return v;
}

// Owns the element data handed to a maker: variants and string handles.
struct Elements {
  ~Elements() {
    for (QxVariant* v : variants) delete v;
    for (LStrHandle h : strings) qxtest::DisposeLStr(h);
  }
  QxVariant** Variant(QxVariant* v) {
    variants.push_back(v);
    return &variants.back();
  }
  LStrHandle* String(const std::string& text) {
    strings.push_back(qxtest::NewLStr(text));
    return &strings.back();
  }
  // Deques: an element's address stays while more are added.
  std::deque<QxVariant*> variants;
  std::deque<LStrHandle> strings;
};

// Stores a new set of the element type holding copies of the data into the
// datum of a set type.
ZvErr PutSet(void* datum, const TDR& element, std::initializer_list<void*> data) {
  GSet* set = GSet::Factory(kSetSpecializationFind, element, nullptr, nullptr);
  if (!set) return kOutOfMemory;
  std::memcpy(datum, &set, sizeof set);
  for (void* d : data) {
    if (const ZvErr err = set->Insert(d, kDataOwnershipCopy, nullptr)) return err;
  }
  return kNoError;
}

ZvErr PutMap(void* datum, const TDR& key, const TDR& value, std::initializer_list<std::pair<void*, void*>> entries) {
  GMap* map = GMap::Factory(kMapSpecializationFind, key, value, nullptr, nullptr, nullptr);
  if (!map) return kOutOfMemory;
  std::memcpy(datum, &map, sizeof map);
  for (const auto& e : entries) {
    if (const ZvErr err = map->Insert(e.first, kDataOwnershipCopy, e.second, kDataOwnershipCopy, nullptr, nullptr)) {
      return err;
    }
  }
  return kNoError;
}

// Stores a variant into the datum of the variant type.
ZvErr PutVariant(void* datum, QxVariant* variant) {
  if (!variant) return kOutOfMemory;
  std::memcpy(datum, &variant, sizeof variant);
  return kNoError;
}

// The report of a look-up or comparison that could not order its elements.
constexpr uint32_t kIdUndecidedOrder = 0x3a6f1c20;

// What a look-up for a stored element answers: 0 when it found it; when it
// missed it, 2 if memory ran out and the shortage was reported, else *wrong.
ZvErr Found(const qxtest::ReportCapture& reports, bool missed, std::string* wrong) {
  if (!missed) return kNoError;
  if (reports.WithId(kIdUndecidedOrder).empty()) *wrong = "a stored element was missed and no shortage was reported";
  return kOutOfMemory;
}

// Edits of a set: the element a new one, copied in and swapped in; an
// element stored looked up and removed.
std::vector<std::pair<std::string, Edit>> SetEdits(std::function<QxVariant*()> absent,
                                                   std::function<QxVariant*()> stored) {
  return {
      {"insert",
       [absent](void* datum, const Arm& arm, std::string* wrong) {
         QxVariant* v = absent();
         bool present = true;
         arm();
         const ZvErr err = qxtest::Get<GSet*>(datum)->Insert(&v, kDataOwnershipCopy, &present);
         if (!err && present) *wrong = "an element not in the set was found present";
         delete v;
         return err;
       }},
      {"insert, swapped",
       [absent](void* datum, const Arm& arm, std::string* wrong) {
         QxVariant* const given = absent();
         QxVariant* v = given;
         arm();
         const ZvErr err = qxtest::Get<GSet*>(datum)->Insert(&v, kDataOwnershipSwap, nullptr);
         // The set takes the variant, or the caller keeps it.
         if ((err == kNoError) == (v == given)) *wrong = "the swapped element is in the wrong hands";
         delete v;
         return err;
       }},
      {"contains",
       [stored](void* datum, const Arm& arm, std::string* wrong) {
         QxVariant* v = stored();
         qxtest::ReportCapture reports;
         arm();
         const bool found = qxtest::Get<GSet*>(datum)->Contains(&v);
         delete v;
         return Found(reports, !found, wrong);
       }},
      {"remove",
       [stored](void* datum, const Arm& arm, std::string* wrong) {
         QxVariant* v = stored();
         qxtest::ReportCapture reports;
         bool notFound = false;
         arm();
         qxtest::Get<GSet*>(datum)->Remove(&v, &notFound);
         delete v;
         return Found(reports, notFound, wrong);
       }},
  };
}

// The cluster {string, variant}.
TDRCluster TextAndVariant() { return qxtest::catalogue::Cluster({GetStringTD(), GetQxVariantTD()}); }

// The cluster {int32, string, variant, 1-D float64 array, time stamp} with
// the variant holding the cluster {5, "abc"} and an attribute.
TDRCluster FlexRecord() {
  return qxtest::catalogue::Cluster(
      {GetiL(), GetStringTD(), GetQxVariantTD(), TDRArray(1, GetfD(), nullptr), TDRTimestamp()});
}

std::vector<DataSample> DataSamples() {
  const TDR setOfVariants = TDRSetCollection(GetQxVariantTD(), nullptr);
  const TDRCluster textAndVariant = TextAndVariant();
  const TDR mapOfClusters = TDRMapCollection(GetStringTD(), ClusterValue().type, nullptr);
  return {
      {"set_of_variants", setOfVariants,
       [](void* datum) {
         ClusterValue cluster;
         Elements e;
         return PutSet(datum, GetQxVariantTD(),
                       {e.Variant(VariantOf(2)), e.Variant(VariantOf("a")), e.Variant(VariantOf(-1)),
                        e.Variant(VariantOf(cluster.type, cluster.Data())), e.Variant(VariantOf("")),
                        e.Variant(VariantOf(GetVoidTD(), nullptr))});
       },
       false, SetEdits([] { return VariantOf("b"); }, [] { return VariantOf(-1); })},
      {"set_of_clusters_holding_variants", TDRSetCollection(textAndVariant, nullptr),
       [textAndVariant](void* datum) {
         qxtest::Datum a(textAndVariant), b(textAndVariant);
         qxtest::PutText(textAndVariant.GetEltPtr(0, static_cast<void*>(a.Data())), "x");
         qxtest::Put(textAndVariant.GetEltPtr(1, static_cast<void*>(a.Data())), VariantOf(7));
         qxtest::PutText(textAndVariant.GetEltPtr(0, static_cast<void*>(b.Data())), "x");
         qxtest::Put(textAndVariant.GetEltPtr(1, static_cast<void*>(b.Data())), VariantOf("seven"));
         return PutSet(datum, textAndVariant, {a.Data(), b.Data()});
       },
       false},
      {"map_string_to_variant", TDRMapCollection(GetStringTD(), GetQxVariantTD(), nullptr),
       [](void* datum) {
         ClusterValue cluster;
         Elements e;
         return PutMap(datum, GetStringTD(), GetQxVariantTD(),
                       {{e.String("one"), e.Variant(VariantOf(1))},
                        {e.String("two"), e.Variant(VariantOf(cluster.type, cluster.Data()))}});
       },
       false,
       {{"replace a value",
         // The values of the key are compared first (equal ones are kept).
         [](void* datum, const Arm& arm, std::string* wrong) {
           Elements e;
           LStrHandle* key = e.String("one");
           QxVariant** value = e.Variant(VariantOf(11));
           bool present = false;
           bool equal = true;
           arm();
           const ZvErr err = qxtest::Get<GMap*>(datum)->Insert(key, kDataOwnershipCopy, value, kDataOwnershipCopy,
                                                               &present, &equal);
           if (!err && (!present || equal)) *wrong = "the stored key or its value was misjudged";
           return err;
         }}}},
      {"map_variant_to_cluster", TDRMapCollection(GetQxVariantTD(), ClusterValue().type, nullptr),
       [](void* datum) {
         ClusterValue one(1, "x"), two(2, "y");
         Elements e;
         return PutMap(datum, GetQxVariantTD(), one.type,
                       {{e.Variant(VariantOf(3)), one.Data()}, {e.Variant(VariantOf("s")), two.Data()}});
       },
       false,
       {{"insert",
         [](void* datum, const Arm& arm, std::string* wrong) {
           Elements e;
           QxVariant** key = e.Variant(VariantOf("r"));
           ClusterValue value(9, "z");
           bool present = true;
           arm();
           const ZvErr err = qxtest::Get<GMap*>(datum)->Insert(key, kDataOwnershipCopy, value.Data(),
                                                               kDataOwnershipCopy, &present, nullptr);
           if (!err && present) *wrong = "a key not in the map was found present";
           return err;
         }},
        {"insert, adopted",
         // The map takes both blocks, or releases them.
         [](void* datum, const Arm& arm, std::string*) {
           GData key = DSNewPClr(sizeof(QxVariant*));
           qxtest::Put(key, VariantOf("r"));
           ClusterValue value(9, "z");
           GData block = DSNewPClr(static_cast<uint32_t>(value.data.size()));
           std::memcpy(block, value.Data(), value.data.size());
           value.type.InflateDefData(value.Data(), 0, 1, 0);
           arm();
           return qxtest::Get<GMap*>(datum)->Insert(key, kDataOwnershipAdopt, block, kDataOwnershipAdopt, nullptr,
                                                    nullptr);
         }},
        {"lookup",
         [](void* datum, const Arm& arm, std::string* wrong) {
           QxVariant* key = VariantOf(3);
           qxtest::ReportCapture reports;
           arm();
           const void* value = qxtest::Get<GMap*>(datum)->Lookup(&key);
           delete key;
           return Found(reports, !value, wrong);
         }},
        {"remove",
         [](void* datum, const Arm& arm, std::string* wrong) {
           QxVariant* key = VariantOf("s");
           ClusterValue value(0, "");
           qxtest::ReportCapture reports;
           bool notFound = false;
           arm();
           qxtest::Get<GMap*>(datum)->Remove(&key, value.Data(), &notFound);
           delete key;
           if (!notFound && value.Number() != 2) *wrong = "the removed value is not the stored one";
           return Found(reports, notFound, wrong);
         }}}},
      {"variant_with_attributes", GetQxVariantTD(),
       [mapOfClusters](void* datum) {
         ClusterValue cluster;
         QxVariant* v = VariantOf(cluster.type, cluster.Data());
         if (!v) return kOutOfMemory;
         double x = 1.5;
         ZvErr err = v->SetAttribute("a", &x, GetfD(), nullptr, 0);
         qxtest::SampleDatum map(mapOfClusters);
         Elements e;
         if (!err) err = PutMap(map.Data(), GetStringTD(), cluster.type, {{e.String("k"), cluster.Data()}});
         if (!err) err = v->SetAttribute("b", map.Data(), mapOfClusters, nullptr, 0);
         PutVariant(datum, v);
         return err;
       },
       false},
      {"variant_in_a_variant", GetQxVariantTD(),
       [](void* datum) {
         QxVariant* inner = VariantOf("inner");
         if (!inner) return kOutOfMemory;
         QxVariant* outer = VariantOf(GetQxVariantTD(), &inner);
         delete inner;
         return PutVariant(datum, outer);
       },
       // Flex data hold a variant in a variant as one variant.
       false},
      {"array_of_variants", TDRArray(1, GetQxVariantTD(), nullptr),
       [](void* datum) {
         QxVariant* items[2] = {VariantOf(4), VariantOf("four")};
         qxtest::PutArray(datum, TDRArray(1, GetQxVariantTD(), nullptr), {2}, items);
         return (items[0] && items[1]) ? kNoError : kOutOfMemory;
       },
       true},
      {"flex_record", FlexRecord(),
       [](void* datum) {
         const TDRCluster record = FlexRecord();
         qxtest::Put(record.GetEltPtr(0, datum), int32_t{7});
         qxtest::PutText(record.GetEltPtr(1, datum), "abc");
         ClusterValue cluster;
         QxVariant* v = VariantOf(cluster.type, cluster.Data());
         if (!v) return kOutOfMemory;
         LStrHandle u = qxtest::NewLStr("x");
         const ZvErr err = v->SetAttribute("u", &u, GetStringTD(), nullptr, 0);
         qxtest::DisposeLStr(u);
         qxtest::Put(record.GetEltPtr(2, datum), v);
         const double numbers[2] = {1.5, 2.5};
         qxtest::PutArray(record.GetEltPtr(3, datum), TDRArray(1, GetfD(), nullptr), {2}, numbers);
         const uint64_t stamp[2] = {0x12345678, 0x9abcdef0};
         std::memcpy(record.GetEltPtr(4, datum), stamp, sizeof stamp);
         return err;
       },
       true},
  };
}

std::vector<uint8_t> FlattenedValue(const TDR& type, const void* data) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(qxtest::WriteDatum(type, data, nullptr, &bytes), kNoError);
  return bytes;
}

// Reads the flattened value and writes what it read: the same bytes.
Attempt DataRoundTrip(const TDR& type, const std::vector<uint8_t>& flat) {
  Attempt a;
  qxtest::SampleDatum back(type);
  if ((a.status = qxtest::ReadDatum(type, flat, nullptr, &back)) != kNoError) return a;
  if ((a.status = qxtest::WriteDatum(type, back.Data(), nullptr, &a.result)) != kNoError) return a;
  if (a.result != flat) a.wrong = "the value read back writes other bytes";
  return a;
}

// Reads the flex data into a new block and writes what it read: the same
// bytes.
Attempt FlexRoundTrip(const std::vector<uint8_t>& flex) {
  Attempt a;
  qxtest::ReadBack back(flex);
  if ((a.status = back.status) != kNoError) return a;
  a.result = qxtest::FlexBytes(back.Type(), back.block, true, true, false, &a.status);
  if (a.status == kNoError && a.result != flex) a.wrong = "the flex data read back writes other bytes";
  return a;
}

// Reads the flex data into a variant, which then holds a variant holding
// the value, and writes that variant as flex data again.
Attempt FlexVariantRoundTrip(const std::vector<uint8_t>& flex) {
  Attempt a;
  QxVariant* variant = nullptr;
  a.status = KDTFlexToQxVar(flex.data(), static_cast<int32_t>(flex.size()), &variant);
  if (a.status == kNoError) {
    const QxVariant* held = nullptr;
    if (variant->GetType().IsQxVariant() && variant->GetDataPtr()) {
      held = qxtest::Get<QxVariant*>(variant->GetDataPtr());
    }
    std::vector<uint8_t> content;
    if (held) content = qxtest::FlexBytes(held->GetType(), held->GetDataPtr(), true, true, false, &a.status);
    if (a.status == kNoError && content != flex) a.wrong = "the variant does not hold the value of the flex data";
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    if (a.status == kNoError) a.status = QxVarToKDTFlex(variant, &bytes, &size);
    if (bytes) a.result.assign(bytes, bytes + size);
    if (bytes) DSDisposePtr(bytes);
  }
  delete variant;
  return a;
}

// Reads the flattened value, changes it once the failures are armed and
// writes it: a failed change leaves the value as it was.
Attempt EditRoundTrip(const TDR& type, const std::vector<uint8_t>& flat, const Edit& edit, const Arm& arm) {
  Attempt a;
  qxtest::SampleDatum work(type);
  if (qxtest::ReadDatum(type, flat, nullptr, &work) != kNoError) {
    a.wrong = "the value could not be read before any failure";
    return a;
  }
  a.status = edit(work.Data(), arm, &a.wrong);
  std::vector<uint8_t> bytes;
  const ZvErr written = qxtest::WriteDatum(type, work.Data(), nullptr, &bytes);
  if (a.status != kNoError) {
    if (written == kNoError && bytes != flat) a.wrong = "the value changed although the change failed";
    return a;
  }
  a.status = written;
  a.result = bytes;
  return a;
}

TEST(AllocationFailure, EveryKindsTypeAndValueSurviveEachAllocationFailingInTurn) {
  ASSERT_EQ(MemoryManagerService()->Acquire(), kNoError);
  {
    qxtest::KindHost host;
    ASSERT_TRUE(host.Started());
    InitFlatTypeCache();
    for (const KindSample& sample : qxtest::BuiltKindSamples()) {
      SCOPED_TRACE(sample.name);
      ASSERT_FALSE(sample.type.IsNull());
      FailEachAllocationInTurn("type", [&] { return TypeRoundTrip(sample.type, nullptr); });
      // Read through the flattened-type cache, which starts empty each time.
      TDEnableFlatTypeCache(true);
      FailEachAllocationInTurn("type, cached", [&] {
        EmptyingTypeDictionaries();
        return TypeRoundTrip(sample.type, nullptr);
      });
      TDEnableFlatTypeCache(false);
      FailEachAllocationInTurn("type, little-endian",
                               [&] { return TypeRoundTrip(sample.type, NativeEndianizerInstance()); });
      if (sample.valueFlattens)
        FailEachAllocationInTurn("value", [&] { return ValueRoundTrip(sample, nullptr); });
      if (testing::Test::HasFailure()) break;
    }
    DestroyFlatTypeCache();

    ASSERT_EQ(InitQxVariantSupport(), kNoError);
    qxtest::ScopedResultProcs results;
    for (const DataSample& sample : DataSamples()) {
      SCOPED_TRACE(sample.name);
      ASSERT_FALSE(sample.type.IsNull());
      qxtest::SampleDatum value(sample.type);
      ASSERT_EQ(value.Made(), kNoError);
      ASSERT_EQ(sample.fill(value.Data()), kNoError);
      FailEachAllocationInTurn("type", [&] { return TypeRoundTrip(sample.type, nullptr); });
      const std::vector<uint8_t> flat = FlattenedValue(sample.type, value.Data());
      FailEachAllocationInTurn("value", [&] { return DataRoundTrip(sample.type, flat); });
      for (const auto& edit : sample.edits) {
        FailEachAllocationInTurnOnceArmed(edit.first.c_str(), [&](const Arm& arm) {
          return EditRoundTrip(sample.type, flat, edit.second, arm);
        });
      }
      if (sample.flex) {
        ZvErr status = kNoError;
        const std::vector<uint8_t> flex = qxtest::FlexBytes(sample.type, value.Data(), true, true, false, &status);
        ASSERT_EQ(status, kNoError);
        FailEachAllocationInTurn("flex data", [&] { return FlexRoundTrip(flex); });
        FailEachAllocationInTurn("flex data into a variant", [&] { return FlexVariantRoundTrip(flex); });
      }
      if (testing::Test::HasFailure()) break;
    }
  }
  ReportCapture capture;
  MemoryManagerService()->Release();
  ASSERT_FALSE(capture.From("MemoryManager.cpp").empty());
  EXPECT_EQ(capture.From("MemoryManager.cpp").back().text, "Recovered 0 Handles for 0 bytes.");
}

}  // namespace
