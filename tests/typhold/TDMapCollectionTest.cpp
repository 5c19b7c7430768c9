// The map collection kind: its types (handles, key and value, the key-value
// cluster, comparison) and its data: the flattened datum, reading with the
// statuses of incomplete types and bad input, copying with the context
// retargeting, probing, and the end-to-end road of a string-to-float64 map.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestCollections.h"
#include "typhold/GMap.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDMapCollection.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDSetCollection.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TDVariant.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/MemoryManager.h"

namespace {

using namespace qxtest;


// Fixture for the map collection tests: builds string-to-float64 maps directly through GMap and
// frees map data through the map's own type, so each test owns and releases every map it makes.
class MapKind : public CollectionsTest {
 protected:
  // Builds the map with the find specialization and inserts the entries in the order given; the
  // caller owns the returned map and frees it with Release.
  GMap* TextToDouble(std::initializer_list<std::pair<const char*, double>> entries, const QXContext* context = nullptr) {
    GMap* map = GMap::Factory(kMapSpecializationFind, GetStringTD(), GetfD(), context, nullptr, nullptr);
    for (auto e : entries) {
      LStrHandle key = Text(e.first);
      double value = e.second;
      // The key handle is adopted, so the map owns it and the test never disposes it; the value is
      // copied out of the loop's local double.
      EXPECT_EQ(map->Insert(&key, kDataOwnershipAdopt, &value, kDataOwnershipCopy, nullptr, nullptr), kNoError);
    }
    return map;
  }
  // Deflating one datum frees the map the GMap pointer holds, through the map type's own element
  // handling.
  static void Release(const TD& type, GMap** datum) { type.DeflateData(datum, 1); }
};

// --- Types --------------------------------------------------------------------

TEST_F(MapKind, TypesHoldAKeyAndAValue) {
  const TDRMapCollection map(GetStringTD(), GetfD(), nullptr);
  ASSERT_FALSE(map.IsNull());
  EXPECT_EQ(map.GetTypeCode(), kTDMapCollectionCode);
  EXPECT_TRUE(map.IsCollection() && map.IsMapCollection());
  EXPECT_EQ(map.GetKeyTD(), GetStringTD());
  EXPECT_EQ(map.GetValueTD(), GetfD());
  EXPECT_EQ(TDRMapCollection(GetStringTD(), GetfD(), nullptr), map);
  // A sub-string key, like a null value type on the next line, gives no map type.
  EXPECT_TRUE(TDRMapCollection(GetSubStringTD(), GetfD(), nullptr).IsNull());
  EXPECT_TRUE(TDRMapCollection(GetiL(), TDR(), nullptr).IsNull());
  // DefinedType is 1 for a map with both types and 0 for the default-constructed one.
  EXPECT_EQ(map.DefinedType(0), 1);
  EXPECT_EQ(TDRMapCollection().DefinedType(0), 0);
  EXPECT_TRUE(TDRMapCollection().GetKeyTD().IsNull());
  // The shared default map type has void as its key.
  EXPECT_EQ(TDRMapCollection(GetMapCollectionTD().GetImpPtr(), 1).GetKeyTD(), GetVoidTD());

  // A fresh writer already holds two elements, and the key stays void until set, even after the
  // value has been set.
  TDWMapCollection w(U("w"));
  EXPECT_EQ(w.SetValueTD(GetiL().CheckOut()), kNoError);
  EXPECT_EQ(w.GetNumElts(), 2u);
  EXPECT_EQ(w.GetKeyTD().GetTypeCode(), kTDVoidCode);
  EXPECT_EQ(w.SetKeyTD(GetStringTD().CheckOut()), kNoError);
  EXPECT_EQ(w.SetValueTD(GetfD().CheckOut()), kNoError);
  const TDRMapCollection in = w.CheckIn();
  EXPECT_EQ(in.GetKeyTD(), GetStringTD());
  EXPECT_EQ(in.GetValueTD(), GetfD());
  // Setting both the key and the value on this writer makes a complete type; only the key is
  // checked here.
  TDWMapCollection keyOnly(nullptr);
  EXPECT_EQ(keyOnly.SetKeyTD(GetiL().CheckOut()), kNoError);
  EXPECT_EQ(keyOnly.SetValueTD(GetfD().CheckOut()), kNoError);
  EXPECT_EQ(keyOnly.CheckIn().GetKeyTD(), GetiL());
}

TEST_F(MapKind, TheKeyValueClusterStandsVoidForWhatIsMissing) {
  const TDRCluster full = TDRMapCollection(GetiL(), GetfD(), nullptr).MakeClusterOfKeyAndValueTypes();
  ASSERT_EQ(full.GetNumElts(), 2u);
  EXPECT_EQ(full.GetEltTD(0), GetiL());
  EXPECT_EQ(full.GetEltTD(1), GetfD());
  EXPECT_TRUE(full.IsReadOnlyTD());
  const TDRCluster empty = TDRMapCollection().MakeClusterOfKeyAndValueTypes();
  EXPECT_EQ(empty.GetEltTD(0), GetVoidTD());
  EXPECT_EQ(empty.GetEltTD(1), GetVoidTD());
  // Even without an implementation the cluster keeps two elements, void for both.
  const TDRCluster none = TDRMapCollection(TDImpPtr(), 0).MakeClusterOfKeyAndValueTypes();
  EXPECT_EQ(none.GetNumElts(), 2u);
  // The writer's cluster is writable, and checking it in interns to the same object as the
  // read-only cluster.
  const TDWCluster writable = TDWMapCollection(GetiL().CheckOut(), GetfD().CheckOut(), nullptr).MakeClusterOfKeyAndValueTypes();
  EXPECT_FALSE(writable.IsReadOnlyTD());
  EXPECT_EQ(writable.CheckIn(), full);
}

TEST_F(MapKind, RecordsRoundTripAndTypesCompareByKeyAndValue) {
  const TDRMapCollection map(GetStringTD(), GetfD(), U("m"));
  PersistTDData out{kCurrentVersion, nullptr};
  UHandle h = nullptr;
  ASSERT_EQ(FlattenOneType(&out, map, &h, nullptr), kNoError);
  PersistTDData in{kCurrentVersion, nullptr};
  TDR back;
  EXPECT_EQ(UnFlattenOneType(&in, h, &back, nullptr), kNoError);
  // The name "m" survives the record, since the read type equals the named original.
  EXPECT_EQ(back, map);
  DSDisposeHandle(h);

  // The name does not count: "m" against an unnamed map compares as 0. A different value type sets
  // bit 0x100 in the result, and a set collection of the same key gives exactly 0x100.
  EXPECT_EQ(map.CmpTD(TDRMapCollection(GetStringTD(), GetfD(), nullptr), 0), 0);
  EXPECT_EQ(map.CmpTD(TDRMapCollection(GetStringTD(), GetiL(), nullptr), 0) & 0x100, 0x100);
  EXPECT_EQ(map.CmpTD(TDRSetCollection(GetStringTD(), nullptr), 0), 0x100);

  // A cluster {count, array of {key, value}} compares with the map.
  TDWCluster entry(static_cast<const unsigned char*>(nullptr));
  entry.AppendEltTD(GetStringTD());
  entry.AppendEltTD(GetfD());
  TDWCluster probe(static_cast<const unsigned char*>(nullptr));
  probe.AppendEltTD(GetuL());
  probe.AppendEltTD(TDRArray(1, entry.CheckIn(), nullptr));
  // With flag 0x100 the probe-shaped cluster (unsigned count, then an array of key-value clusters)
  // compares equal to the map.
  EXPECT_EQ(probe.CheckIn().CmpTD(map, 0x100), 0);
}

TEST_F(MapKind, DebugTextNamesTheKind) {
  ReportCapture capture;
  TDRMapCollection(GetiL(), GetiL(), nullptr).GetImp()->PrintDebugStr(U("#"));
  const auto lines = capture.From("TDMapCollection.cpp");
  ASSERT_FALSE(lines.empty());
  // The prefix passed in leads the line, and a tab separates it from the kind.
  EXPECT_EQ(lines[0].text, "#\ttype = map collection");
}

// --- Data ----------------------------------------------------------------------

TEST_F(MapKind, StringToDoubleMapsRoundTripEndToEnd) {
  const TDRMapCollection type(GetStringTD(), GetfD(), nullptr);
  GMap* map = TextToDouble({{"b", 2.0}, {"a", 0.5}});
  const std::vector<uint8_t> bytes = FlattenDatum(type, &map);
  // Count 2, then each entry as a length-prefixed key and an 8-byte double: 4 + 2 x (4 + 1 + 8) =
  // 30 bytes. Here "a" (0.5) comes before "b" (2.0), though "b" was inserted first.
  EXPECT_EQ(Hex(bytes),
            "00 00 00 02 00 00 00 01 61 3F E0 00 00 00 00 00 00 00 00 00 01 62 40 00 00 00 00 00 00 00");
  EXPECT_EQ(type.FlatDataSize(nullptr, &map), bytes.size());
  GMap* back = nullptr;
  EXPECT_EQ(ReadDatum(type, bytes, &back), kNoError);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(CompareDataTDR(type, &map, &back, 0, 0), 0);
  LStrHandle b = Text("b");
  ASSERT_NE(back->Lookup(&b), nullptr);
  EXPECT_EQ(*static_cast<double*>(back->Lookup(&b)), 2.0);
  Dispose(b);
  double changed = 3.0;
  LStrHandle a = Text("a");
  // Inserting the existing key "a" with copy ownership puts 3.0 where 0.5 was, so the original now
  // compares below the read map (0.5 < 3.0) and above it with the operands swapped.
  back->Insert(&a, kDataOwnershipCopy, &changed, kDataOwnershipCopy, nullptr, nullptr);
  Dispose(a);
  EXPECT_EQ(CompareDataTDR(type, &map, &back, 0, 0), -1);
  EXPECT_EQ(CompareDataTDR(type, &back, &map, 0, 1), 1);
  // Without a destination the entries are consumed and nothing is made.
  uint32_t consumed = 0;
  // Passing no destination still walks every entry, so consumed equals the full 30 bytes.
  EXPECT_EQ(ReadDatum(type, bytes, nullptr, &consumed), kNoError);
  EXPECT_EQ(consumed, bytes.size());
  Release(type, &map);
  Release(type, &back);
}

TEST_F(MapKind, AMapTypeWithoutKeyAndValueReadsNothing) {
  TDWMapCollection keyOnly(nullptr);
  keyOnly.SetKeyTD(GetiL().CheckOut());
  // Only the key is set, so the value stays void and the type is incomplete.
  const TDRMapCollection type = keyOnly.CheckIn();
  const TDRMapCollection full(GetiL(), GetfD(), nullptr);
  GMap* map = GMap::Factory(kMapSpecializationFind, GetiL(), GetfD(), nullptr, nullptr, nullptr);
  // A nonzero count in an incomplete type is refused with kBadArgument.
  EXPECT_EQ(ReadDatum(type, Bytes("00 00 00 01 00 00 00 01"), &map), kBadArgument);
  // The datum becomes null and the map it held is released.
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(ReadDatum(type, Bytes("00 00 00 01 00 00 00 01"), nullptr), kBadArgument);
  // A count of 0 reads as an empty map in any map type.
  EXPECT_EQ(ReadDatum(type, Bytes("00 00 00 00"), &map), kNoError);
  // Counts the input cannot hold, and repeated keys.
  ReportCapture capture;
  // A count of 0x10000000 entries cannot fit in the four remaining bytes, so the read stops with
  // kOutOfRange before building anything.
  EXPECT_EQ(ReadDatum(full, Bytes("10 00 00 00 00 00 00 01"), &map), kOutOfRange);
  EXPECT_EQ(map, nullptr);
  // Both entries carry key 1 (values 1.0 and 2.0); the first is kept, and the map survives with
  // one entry beside the kDuplicateKey status.
  EXPECT_EQ(ReadDatum(full,
                      Bytes("00 00 00 02 00 00 00 01 3F F0 00 00 00 00 00 00 00 00 00 01 40 00 00 00 00 00 00 00"),
                      &map),
            kDuplicateKey);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Size(), 1u);
  Release(full, &map);
}

TEST_F(MapKind, DroppedEntriesThatReadNoInputAreReadOnce) {
  // A void key and a value that read no bytes: no input backs the count of
  // entries dropped, up to 2^31 reads from a count word alone. Read from the
  // same place every entry reads alike, and the first that consumed nothing
  // stands for the rest.
  int32_t reads = 0;
  const TDRMapCollection type(GetVoidTD(), TDR(TDImpPtr(new UnreadImp(&reads)), 1), nullptr);
  ASSERT_FALSE(type.IsNull());
  uint32_t consumed = 0;
  // The count is 0x000186A0 = 100000 entries. Only the four count bytes are consumed, the trailing
  // EE is left, and the value reader runs once.
  EXPECT_EQ(ReadDatum(type, Bytes("00 01 86 A0 EE"), nullptr, &consumed), kNoError);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(reads, 1);
  // Into a map the second key is the first again.
  reads = 0;
  GMap* map = nullptr;
  // With a destination the second entry is read too, which repeats the void key, so reading stops
  // there with two reads and one entry.
  EXPECT_EQ(ReadDatum(type, Bytes("00 01 86 A0 EE"), &map, &consumed), kDuplicateKey);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(reads, 2);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Size(), 1u);
  Release(type, &map);
}

TEST_F(MapKind, CopiesAssignCloneOrEmpty) {
  const TDRMapCollection type(GetStringTD(), GetfD(), nullptr);
  GMap* source = TextToDouble({{"x", 1.0}});
  GMap* target = nullptr;
  // A null target gets a new map holding a copy of the source.
  EXPECT_EQ(type.CopyData(&source, &target), kNoError);
  ASSERT_NE(target, nullptr);
  GMap* kept = target;
  GMap* other = TextToDouble({{"y", 2.0}, {"z", 3.0}});
  // An existing target is reused in place: the same object now holds the two entries of the other
  // map.
  EXPECT_EQ(type.CopyData(&other, &target), kNoError);
  EXPECT_EQ(target, kept);
  EXPECT_EQ(target->Size(), 2u);
  GMap* none = nullptr;
  // A null source empties the target but keeps the object.
  EXPECT_EQ(type.CopyData(&none, &target), kNoError);
  EXPECT_EQ(target, kept);
  EXPECT_TRUE(target->IsEmpty());
  // Converting needs a map of the same data.
  EXPECT_EQ(type.CopyDataConvert(TDRMapCollection(GetStringTD(), GetfD(), U("n")), &source, &target, 0), kNoError);
  EXPECT_EQ(target->Size(), 1u);
  EXPECT_EQ(type.CopyDataConvert(TDRMapCollection(GetStringTD(), GetiL(), nullptr), &source, &target, 0),
            kBadArgument);
  for (GMap** m : {&source, &target, &other}) Release(type, m);
}

TEST_F(MapKind, DataOfAnotherContextIsRecreatedInTheDestinationsContext) {
  const TDRMapCollection type(GetiL(), TDRQXVariant(nullptr, Context(0x1000)), nullptr);
  GMap* source = GMap::Factory(kMapSpecializationFind, GetiL(), TDRQXVariant(nullptr, Context(0x1000)),
                               Context(0x1000), nullptr, nullptr);
  int32_t key = 1;
  QxVariant* empty = nullptr;
  ASSERT_EQ(source->Insert(&key, kDataOwnershipCopy, &empty, kDataOwnershipCopy, nullptr, nullptr), kNoError);
  GMap* target = nullptr;
  // The source lives in context 0x1000; copying with destination context 0x2000 makes a new map
  // carrying 0x2000.
  EXPECT_EQ(type.CopyData(&source, &target, Context(0x2000)), kNoError);
  ASSERT_NE(target, nullptr);
  // Read back through the retargeted type: the new map carries its context.
  EXPECT_EQ(target->GetContext(), Context(0x2000));
  EXPECT_EQ(target->Size(), 1u);
  // The same context is an ordinary clone.
  GMap* clone = nullptr;
  EXPECT_EQ(type.CopyData(&source, &clone, Context(0x1000)), kNoError);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetContext(), Context(0x1000));
  for (GMap** m : {&source, &target, &clone}) Release(type, m);
}

TEST_F(MapKind, AProbeFillsKeyValueClusters) {
  const NaturalAlignment alignment;
  const TDRMapCollection type(GetiL(), GetfD(), nullptr);
  GMap* map = GMap::Factory(kMapSpecializationFind, GetiL(), GetfD(), nullptr, nullptr, nullptr);
  for (int32_t k : {2, 1}) {
    double v = k * 1.5;
    map->Insert(&k, kDataOwnershipCopy, &v, kDataOwnershipCopy, nullptr, nullptr);
  }
  // The probe is {int32 count, array of {int64 key, float32 value}}, so keys and values are
  // converted on the way out.
  TDWCluster entry(static_cast<const unsigned char*>(nullptr));
  entry.AppendEltTD(GetiQ());
  entry.AppendEltTD(GetfS());
  const TDRCluster entryType = entry.CheckIn();
  TDWCluster probe(static_cast<const unsigned char*>(nullptr));
  probe.AppendEltTD(GetiL());
  probe.AppendEltTD(TDRArray(1, entryType, nullptr));
  const TDRCluster cluster = probe.CheckIn();
  std::vector<uint8_t> datum(static_cast<size_t>(cluster.DataSizeCore(nullptr)));
  // The datum is filled with the cluster's default data before the probe writes into it.
  ASSERT_EQ(cluster.InflateDefData(datum.data(), 0, 1, 0), kNoError);
  // Flag 0x4 makes the map write its count and entries into the cluster. Keys come out as 1 then
  // 2, though they were inserted as 2 then 1.
  ASSERT_EQ(type.CopyDataConvert(cluster, &map, datum.data(), 0x4), kNoError);
  int32_t count = 0;
  std::memcpy(&count, datum.data(), 4);
  EXPECT_EQ(count, 2);
  UHandle array = nullptr;
  std::memcpy(&array, datum.data() + cluster.GetEltOffset(1, nullptr), sizeof array);
  ASSERT_NE(array, nullptr);
  // The first entry follows the array's 4-byte length, aligned for the entry cluster; each next
  // entry is one entry size further on.
  const uint8_t* first = *array + entryType.AlignDatumCore(4, nullptr);
  const int32_t stride = entryType.DataSizeCore(nullptr);
  for (int32_t i = 0; i < 2; ++i) {
    int64_t k = 0;
    float v = 0;
    std::memcpy(&k, first + i * stride, 8);
    std::memcpy(&v, first + i * stride + entryType.GetEltOffset(1, nullptr), 4);
    EXPECT_EQ(k, i + 1);
    // Key k was stored with value k x 1.5, so the entries read 1.5 and 3.0 as floats.
    EXPECT_EQ(v, (i + 1) * 1.5f);
  }
  // Deflating the probe frees the array handle the map wrote into it.
  cluster.DeflateData(datum.data(), 1);

  ReportCapture capture;
  // A probe that is not a cluster is refused with kBadArgument, and a report from the map kind's
  // code says so.
  EXPECT_EQ(type.CopyDataConvert(GetiL(), &map, datum.data(), 0x4), kBadArgument);
  EXPECT_TRUE(capture.Has(0x75b98152, "Sets are expected to always be probed by clusters."));
  ASSERT_FALSE(capture.From("TDMapCollection.cpp").empty());
  Release(type, &map);
}

TEST_F(MapKind, ShrinkingReleasesTheMapAndItself) {
  const int32_t word = static_cast<int32_t>(sizeof(void*));
  const TDRMapCollection type(GetiL(), GetiL(), nullptr);
  GMap* map = GMap::Factory(kMapSpecializationFind, GetiL(), GetiL(), nullptr, nullptr, nullptr);
  int32_t k = 1;
  map->Insert(&k, kDataOwnershipCopy, &k, kDataOwnershipCopy, nullptr, nullptr);
  const NormalHandleAllocationInterface alloc;
  // The answer is counted in pointer-sized words: 2 + 8 = 10, which is 80 bytes where pointers
  // take 8. Afterwards the datum is null.
  EXPECT_EQ(type.ShrinkData(&map, &map + 1, 1, alloc), 2 * word + 8 * word);
  EXPECT_EQ(map, nullptr);
}

}  // namespace
