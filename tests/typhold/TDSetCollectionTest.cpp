// The set collection kind: its types (handles, records, comparison, the
// shared type, printing and visiting) and its data: the flattened datum,
// reading into new, existing and discarded data with the statuses of bad
// input, copying and converting (with the context retargeting), probing,
// releasing and verifying, and data comparison through CompareDataTDR.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestCollections.h"
#include "typhold/GSet.h"
#include "typhold/TDArray.h"
#include "typhold/TDAttributes.h"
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


// Fixture for the set collection tests. Release frees a datum with DeflateData and flag 1, and as
// the first data test shows, it leaves the pointer null.
class SetKind : public CollectionsTest {
 protected:
  // Releases the datum's set as the kind does.
  static void Release(const TD& type, GSet** datum) { type.DeflateData(datum, 1); }

  // Checks out the type and attaches a typedef naming the given file with time stamp 1. The result
  // differs from the plain type only by that typedef.
  TDW Typedefed(const TDR& type, const char* file) {
    TDW w = type.CheckOut();
    TDWTypedef t;
    t.AppendNameElement(file);
    t.SetTimeStamp(1);
    w.SetTypedef(t);
    return w;
  }
};

// --- Types --------------------------------------------------------------------

TEST_F(SetKind, TypesHoldAnElementAndAreInterned) {
  // Set types are interned by element type and name. A null element or a substring element gives a
  // null type, and a set without an element type is not a defined type.
  const TDRSetCollection ints(GetiL(), nullptr);
  ASSERT_FALSE(ints.IsNull());
  EXPECT_EQ(ints.GetTypeCode(), kTDSetCollectionCode);
  EXPECT_TRUE(ints.IsCollection() && ints.IsSetCollection() && ints.IsReadOnlyTD());
  EXPECT_EQ(ints.GetEltTD(), GetiL());
  EXPECT_EQ(TDRSetCollection(GetiL(), nullptr), ints);
  EXPECT_NE(TDRSetCollection(GetiL(), U("named")), ints);
  EXPECT_TRUE(TDRSetCollection(TDR(), nullptr).IsNull());
  EXPECT_TRUE(TDRSetCollection(GetSubStringTD(), nullptr).IsNull());
  EXPECT_TRUE(TDRSetCollection().GetEltTD().IsNull());
  // The datum is one pointer to the GSet, so its size is sizeof(void*).
  EXPECT_EQ(ints.GetImp()->DataSizeCore(nullptr), static_cast<int32_t>(sizeof(void*)));
  EXPECT_EQ(ints.DataShape(), 1);
  EXPECT_EQ(ints.DefinedType(0), 1);
  EXPECT_EQ(TDRSetCollection().DefinedType(0), 0);

  // A writable set of int16 with a name checks in to a type whose element is the interned int16.
  TDWSetCollection w(GetiW().CheckOut(), U("w"));
  EXPECT_FALSE(w.IsNull());
  const TDRSetCollection in = w.CheckIn();
  EXPECT_EQ(in.GetEltTD(), GetiW());
  EXPECT_FALSE(in.CheckOut().IsNull());
  // The set kind handle is null over an int32 implementation, and the writable one is null over a
  // checked-in set.
  EXPECT_TRUE(TDRSetCollection(GetiL().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDWSetCollection(ints.GetImpPtr(), 1).IsNull());  // checked in
  EXPECT_EQ(GetSetCollectionTD().GetTypeCode(), kTDSetCollectionCode);
  // The shared set type has void as its element.
  EXPECT_EQ(TDRSetCollection(GetSetCollectionTD().GetImpPtr(), 1).GetEltTD(), GetVoidTD());
}

TEST_F(SetKind, RecordsRoundTrip) {
  // Each type is flattened into a handle and read back at the current version. Interned types
  // compare equal by identity, and the handle is disposed each round.
  for (const TDR& type : {TDR(TDRSetCollection(GetStringTD(), U("s"))), TDR(TDRSetCollection(GetfD(), nullptr))}) {
    PersistTDData out{kCurrentVersion, nullptr};
    UHandle h = nullptr;
    ASSERT_EQ(FlattenOneType(&out, type, &h, nullptr), kNoError);
    PersistTDData in{kCurrentVersion, nullptr};
    TDR back;
    EXPECT_EQ(UnFlattenOneType(&in, h, &back, nullptr), kNoError);
    EXPECT_EQ(back, type);
    DSDisposeHandle(h);
  }
}

TEST_F(SetKind, TypeComparisonMapsTheElementsBits) {
  const TDRSetCollection plain(GetiL(), nullptr);
  const TDRSetCollection typedefed(Typedefed(GetiL(), "a.qxt").CheckIn(), nullptr);
  // Elements that differ only by typedef give 0x20 under option 0x400.
  EXPECT_EQ(plain.CmpTD(typedefed, 0), 0x1);
  EXPECT_EQ(plain.CmpTD(typedefed, 0x400), 0x20);
  EXPECT_EQ(plain.CmpTD(TDRSetCollection(GetiL(), nullptr), 0), 0);
  EXPECT_EQ(plain.CmpTD(TDRMapCollection(GetiL(), GetiL(), nullptr), 0), 0x100);
  EXPECT_EQ(plain.CmpTD(TDRSetCollection(), 0), 0x100);
  EXPECT_EQ(TDRSetCollection().CmpTD(plain, 0), 0x100);
  // Elements of other kinds are not comparable.
  EXPECT_EQ(plain.CmpTD(TDRSetCollection(GetStringTD(), nullptr), 0), 0x100);
}

// A cluster of a uint32 count and a 1D int32 array compares as 0 with a set of int32 under option
// 0x100. With a set of strings it compares as 0x100.
TEST_F(SetKind, AClusterOfCountAndArrayComparesWithTheElement) {
  TDWCluster probe(static_cast<const unsigned char*>(nullptr));
  probe.AppendEltTD(GetuL());
  probe.AppendEltTD(TDRArray(1, GetiL(), nullptr));
  const TDRCluster cluster = probe.CheckIn();
  EXPECT_EQ(cluster.CmpTD(TDRSetCollection(GetiL(), nullptr), 0x100), 0);
  EXPECT_EQ(cluster.CmpTD(TDRSetCollection(GetStringTD(), nullptr), 0x100), 0x100);
  // A set of arrays compares with a cluster of its array.
  TDWCluster ofArrays(static_cast<const unsigned char*>(nullptr));
  ofArrays.AppendEltTD(GetuL());
  TDWCluster wrapped(static_cast<const unsigned char*>(nullptr));
  wrapped.AppendEltTD(GetLong1DTD());
  ofArrays.AppendEltTD(TDRArray(1, wrapped.CheckIn(), nullptr));
  EXPECT_EQ(ofArrays.CheckIn().CmpTD(TDRSetCollection(GetLong1DTD(), nullptr), 0x100), 0);
}

TEST_F(SetKind, DebugTextAndVisitorsNameTheKind) {
  ReportCapture capture;
  // The first report from TDSetCollection.cpp is the prefix, a tab and "type = set collection", at
  // kDbgInfo.
  TDRSetCollection(GetiL(), nullptr).GetImp()->PrintDebugStr(U("#"));
  const auto lines = capture.From("TDSetCollection.cpp");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].text, "#\ttype = set collection");
  EXPECT_EQ(lines[0].level, kDbgInfo);

  // Counts the visited handles that the set kind handle of that class accepts. Each Accept must
  // reach the method of its own handle class.
  struct Visitor : ITDVisitor {
    void VisitTDW(TDW& type) override { writable += TDWSetCollection(type.GetImpPtr(), 1).IsNull() ? 0 : 1; }
    void VisitTDR(TDR& type) override { readOnly += TDRSetCollection(type.GetImpPtr(), 1).IsNull() ? 0 : 1; }
    int readOnly = 0;
    int writable = 0;
  } visitor;
  TDRSetCollection(GetiL(), nullptr).Accept(&visitor);
  TDWSetCollection(GetiL().CheckOut(), nullptr).Accept(&visitor);
  EXPECT_EQ(visitor.readOnly, 1);
  EXPECT_EQ(visitor.writable, 1);
}

// --- Data ----------------------------------------------------------------------

TEST_F(SetKind, ADatumFlattensAsCountAndElements) {
  const TDRSetCollection type(GetiW(), nullptr);
  GSet* set = SetOf<int16_t>(GetiW(), {3, 1, 2});
  // Elements flatten sorted after a big-endian count. {3,1,2} of int16 gives 4 + 3×2 = 10 bytes.
  EXPECT_EQ(Hex(FlattenDatum(type, &set)), "00 00 00 03 00 01 00 02 00 03");
  EXPECT_EQ(type.FlatDataSize(nullptr, &set), 10u);
  GSet* none = nullptr;
  // A null set, and even a null datum pointer, flatten as a count of 0, which is 4 bytes.
  EXPECT_EQ(Hex(FlattenDatum(type, &none)), "00 00 00 00");
  EXPECT_EQ(type.FlatDataSize(nullptr, &none), 4u);
  EXPECT_EQ(type.FlatDataSize(nullptr, nullptr), 4u);
  Release(type, &set);
  EXPECT_EQ(set, nullptr);
}

TEST_F(SetKind, ReadingCreatesFillsEmptiesOrDrops) {
  const TDRSetCollection type(GetiL(), nullptr);
  // The input lists 2, 1, 3. Flattening the result gives 1, 2, 3, so the set keeps its own order.
  const std::vector<uint8_t> three = Bytes("00 00 00 03 00 00 00 02 00 00 00 01 00 00 00 03");
  GSet* set = nullptr;
  EXPECT_EQ(ReadDatum(type, three, &set), kNoError);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Size(), 3u);
  EXPECT_EQ(Hex(FlattenDatum(type, &set)), "00 00 00 03 00 00 00 01 00 00 00 02 00 00 00 03");
  // An existing set is emptied first; a count of 0 keeps it, empty.
  GSet* kept = set;
  // Reading into an existing set empties it and refills it, keeping the same GSet object. A count
  // of 0 leaves it empty, not freed.
  EXPECT_EQ(ReadDatum(type, Bytes("00 00 00 01 00 00 00 09"), &set), kNoError);
  EXPECT_EQ(set, kept);
  EXPECT_EQ(Hex(FlattenDatum(type, &set)), "00 00 00 01 00 00 00 09");
  EXPECT_EQ(ReadDatum(type, Bytes("00 00 00 00"), &set), kNoError);
  EXPECT_EQ(set, kept);
  EXPECT_TRUE(set->IsEmpty());
  // Without a destination the data are consumed and nothing is made.
  uint32_t consumed = 0;
  // With no destination the data are only consumed: 4 + 3×4 = 16 bytes.
  EXPECT_EQ(ReadDatum(type, three, nullptr, &consumed), kNoError);
  EXPECT_EQ(consumed, 16u);
  Release(type, &set);
}

TEST_F(SetKind, BadCountsFailBeforeAnythingIsMade) {
  const TDRSetCollection type(GetStringTD(), nullptr);
  ReportCapture capture;
  for (bool withData : {true, false}) {
    SCOPED_TRACE(withData);
    GSet* set = nullptr;
    // The count 0x7FFFFFFF cannot be backed by the five bytes that follow. Whether there is a
    // destination or not, the result is kOutOfRange and no set is made.
    EXPECT_EQ(ReadDatum(type, Bytes("7F FF FF FF 00 00 00 01 61"), withData ? &set : nullptr), kOutOfRange);
    EXPECT_EQ(set, nullptr);
  }
  // A repeated element: 130, and the set keeps the first.
  GSet* set = nullptr;
  // "a" twice gives kDuplicateElement, yet the set is kept with the first "a".
  EXPECT_EQ(ReadDatum(type, Bytes("00 00 00 02 00 00 00 01 61 00 00 00 01 61"), &set), kDuplicateElement);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Size(), 1u);
  Release(type, &set);
  // A negative count makes an empty set without error.
  EXPECT_EQ(ReadDatum(type, Bytes("FF FF FF FF"), &set), kNoError);
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(set->IsEmpty());
  Release(type, &set);
  // A set type without element type has no elements to read.
  EXPECT_EQ(ReadDatum(TDRSetCollection(), Bytes("00 00 00 01 00"), &set), kBadArgument);
  EXPECT_EQ(set, nullptr);
  // A cut stream.
  EXPECT_EQ(ReadDatum(type, Bytes("00 00"), &set), kOutOfRange);
}

TEST_F(SetKind, DroppedElementsThatReadNoInputAreReadOnce) {
  // An element that reads no bytes: no input backs the count of elements
  // dropped, up to 2^31 reads from a count word alone. Read from the same
  // place every element reads alike, and the first that consumed nothing
  // stands for the rest.
  int32_t reads = 0;
  const TDRSetCollection type(TDR(TDImpPtr(new UnreadImp(&reads)), 1), nullptr);
  ASSERT_FALSE(type.IsNull());
  uint32_t consumed = 0;
  // The count 0x000186A0 is 100000. Dropped elements are read once, only the 4-byte count is
  // consumed, and the trailing EE is left unread.
  EXPECT_EQ(ReadDatum(type, Bytes("00 01 86 A0 EE"), nullptr, &consumed), kNoError);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(reads, 1);
  // Into a set the second element is the first again.
  reads = 0;
  GSet* set = nullptr;
  // Into a set, the second read returns the same element as the first, so reading stops with
  // kDuplicateElement after two reads and one element.
  EXPECT_EQ(ReadDatum(type, Bytes("00 01 86 A0 EE"), &set, &consumed), kDuplicateElement);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(reads, 2);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Size(), 1u);
  Release(type, &set);
}

TEST_F(SetKind, ANewSetTakesTheContextOfTheElementOrTheReader) {
  // An element type carrying context 0x1000 gives that context to the new set.
  const TDRSetCollection variants(TDRQXVariant(nullptr, Context(0x1000)), nullptr);
  const std::vector<uint8_t> bytes = FlattenDatum(TDRQXVariant(), nullptr);
  std::vector<uint8_t> one = Bytes("00 00 00 01");
  one.insert(one.end(), bytes.begin(), bytes.end());
  GSet* set = nullptr;
  EXPECT_EQ(ReadDatum(variants, one, &set), kNoError);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetContext(), Context(0x1000));
  Release(variants, &set);

  const TDRSetCollection ints(GetiL(), nullptr);
  const std::vector<uint8_t> five = Bytes("00 00 00 01 00 00 00 05");
  // An element without context takes the context of the reader's PersistTDData, here 0x2000.
  PersistTDData context{kCurrentVersion, Context(0x2000)};
  MemInputBuf input(five.data(), static_cast<uint32_t>(five.size()));
  QXDataReader withContext(&context, &input, BigEndianizer(), 0);
  int32_t err = kNoError;
  ints.ReadData(&withContext, &set, 1, &err);
  EXPECT_EQ(err, kNoError);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetContext(), Context(0x2000));
  Release(ints, &set);
}

TEST_F(SetKind, CopiesAssignCloneOrEmpty) {
  const TDRSetCollection type(GetiL(), nullptr);
  GSet* source = SetOf<int32_t>(GetiL(), {1, 2});
  GSet* target = nullptr;
  // Copying into a null target makes a new set, distinct from the source but equal in data.
  EXPECT_EQ(type.CopyData(&source, &target), kNoError);
  ASSERT_NE(target, nullptr);
  EXPECT_NE(target, source);
  EXPECT_EQ(CompareDataTDR(type, &source, &target, 0, 0), 0);
  GSet* kept = target;
  GSet* other = SetOf<int32_t>(GetiL(), {7});
  // Copying into an existing set reuses it and replaces its contents, and copying a null source
  // empties it.
  EXPECT_EQ(type.CopyData(&other, &target), kNoError);
  EXPECT_EQ(target, kept);
  EXPECT_EQ(Hex(FlattenDatum(type, &target)), "00 00 00 01 00 00 00 07");
  GSet* none = nullptr;
  EXPECT_EQ(type.CopyData(&none, &target), kNoError);
  EXPECT_EQ(target, kept);
  EXPECT_TRUE(target->IsEmpty());
  for (GSet** s : {&source, &target, &other}) Release(type, s);
}

TEST_F(SetKind, ConversionIsACopyIntoASetOfTheSameData) {
  const TDRSetCollection ints(GetiL(), nullptr);
  GSet* source = SetOf<int32_t>(GetiL(), {4});
  GSet* target = nullptr;
  const TDRSetCollection named(GetiL(), U("n"));
  // Converting to a set of the same element type, here differing only by name, copies the data.
  EXPECT_EQ(ints.CopyDataConvert(named, &source, &target, 0), kNoError);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->Size(), 1u);
  Release(ints, &target);
  // Elements of another type would be misread: refused.
  EXPECT_EQ(ints.CopyDataConvert(TDRSetCollection(GetfD(), nullptr), &source, &target, 0), kBadArgument);
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(ints.CopyDataConvert(TDRMapCollection(GetiL(), GetiL(), nullptr), &source, &target, 0), kBadArgument);
  EXPECT_EQ(ints.CopyDataConvert(GetiL(), &source, &target, 0), kBadArgument);
  Release(ints, &source);
}

TEST_F(SetKind, AProbeFillsACountAndAnArray) {
  const NaturalAlignment alignment;
  const TDRSetCollection ints(GetiL(), nullptr);
  TDWCluster probe(static_cast<const unsigned char*>(nullptr));
  probe.AppendEltTD(GetiL());
  probe.AppendEltTD(TDRArray(1, GetfD(), nullptr));
  const TDRCluster cluster = probe.CheckIn();
  // The probe datum is the cluster's default data: a count, then a handle for the float64 array.
  std::vector<uint8_t> datum(static_cast<size_t>(cluster.DataSizeCore(nullptr)));
  ASSERT_EQ(cluster.InflateDefData(datum.data(), 0, 1, 0), kNoError);
  GSet* set = SetOf<int32_t>(GetiL(), {5, 3});
  // Under option 0x4 the set {5,3} fills a count of 2 and an array of 3.0 then 5.0. The elements
  // arrive in the set's order and are converted to double.
  ASSERT_EQ(ints.CopyDataConvert(cluster, &set, datum.data(), 0x4), kNoError);
  int32_t count = 0;
  std::memcpy(&count, datum.data(), 4);
  EXPECT_EQ(count, 2);
  UHandle array = nullptr;
  std::memcpy(&array, datum.data() + cluster.GetEltOffset(1, nullptr), sizeof array);
  ASSERT_NE(array, nullptr);
  int32_t size = 0;
  std::memcpy(&size, *array, 4);
  EXPECT_EQ(size, 2);
  double values[2];
  // The array handle holds a 4-byte size, then the doubles starting at the offset aligned for a
  // float64.
  std::memcpy(values, *array + GetfD().AlignDatumCore(4, nullptr), sizeof values);
  EXPECT_EQ(values[0], 3.0);
  EXPECT_EQ(values[1], 5.0);
  // Deflating the cluster datum frees the array the probe allocated.
  cluster.DeflateData(datum.data(), 1);

  ReportCapture capture;
  // A probe that is not a cluster is refused with kBadArgument and the report shown.
  EXPECT_EQ(ints.CopyDataConvert(GetiL(), &set, datum.data(), 0x4), kBadArgument);
  EXPECT_TRUE(capture.Has(0x75b98153, "Sets are expected to always be probed by clusters."));
  Release(ints, &set);
}

TEST_F(SetKind, DeflatingAndShrinkingRelease) {
  const int32_t word = static_cast<int32_t>(sizeof(void*));
  const TDRSetCollection type(GetuW(), nullptr);
  GSet* set = SetOf<uint16_t>(GetuW(), {1, 2, 3});
  // Flag 0 empties the set in place. For 3 elements of 2 bytes it returns 3×(2 + 2 words), which
  // is 54 with 8-byte pointers.
  EXPECT_EQ(type.DeflateData(&set, &set + 1, 0), 3 * (2 + 2 * word));
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(set->IsEmpty());
  uint16_t v = 4;
  set->Insert(&v, kDataOwnershipCopy, nullptr);
  const NormalHandleAllocationInterface alloc;
  // Shrinking one element frees the whole set and nulls the datum. It returns (2 + 2 words) + 4
  // words, which is 50 with 8-byte pointers. A second shrink of the null datum returns 0.
  EXPECT_EQ(type.ShrinkData(&set, &set + 1, 0, alloc), (2 + 2 * word) + 4 * word);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(type.ShrinkData(&set, &set + 1, 0, alloc), 0);
  // Defaults: a null datum; resetting empties and keeps the set.
  set = SetOf<uint16_t>(GetuW(), {1});
  GSet* kept = set;
  // Resetting to default empties the set but keeps the object.
  EXPECT_EQ(type.ResetToDefaultData(&set), kNoError);
  EXPECT_EQ(set, kept);
  EXPECT_TRUE(set->IsEmpty());
  Release(type, &set);
  // set points at a non-set value here. InflateDefData must overwrite it with null without reading
  // it.
  set = reinterpret_cast<GSet*>(&v);
  EXPECT_EQ(type.InflateDefData(&set, 0, 1, 0), kNoError);
  EXPECT_EQ(set, nullptr);
}

TEST_F(SetKind, VerifyingTellsTheHostAboutAnotherContext) {
  int32_t bits = 0;
  // The host procedure ORs each reported bit into the word VerifyData returns.
  SetTDRaveProc([](void*, void*, int32_t& word, int32_t bit) { word |= bit; });
  const TDRSetCollection variants(TDRQXVariant(nullptr, Context(0x1000)), nullptr);
  GSet* set = GSet::Factory(kSetSpecializationFind, TDRQXVariant(nullptr, Context(0x1000)), Context(0x1000), nullptr);
  QxVariant* empty = nullptr;
  set->Insert(&empty, kDataOwnershipCopy, nullptr);
  EXPECT_EQ(variants.VerifyData(&set, Context(0x1000)), 0);
  ReportCapture capture;
  // A set of variants verified under another context returns 0x400 and reports from
  // TDSetCollection.cpp with the type and datum.
  bits = variants.VerifyData(&set, Context(0x2000));
  EXPECT_EQ(bits, 0x400);
  ASSERT_FALSE(capture.From("TDSetCollection.cpp").empty());
  EXPECT_EQ(capture.From("TDSetCollection.cpp")[0].text.rfind("##VerifyData err 0x00000400 at type=0x0073, data=", 0),
            0u);
  // Without variants another context is no error.
  const TDRSetCollection ints(GetiL(), nullptr);
  GSet* other = SetOf<int32_t>(GetiL(), {1}, Context(0x1000));
  // A set of int32 in another context, or a null set, verifies as 0.
  EXPECT_EQ(ints.VerifyData(&other, Context(0x2000)), 0);
  GSet* none = nullptr;
  EXPECT_EQ(ints.VerifyData(&none, Context(0x2000)), 0);
  // Cleared so that later tests do not reach this lambda.
  SetTDRaveProc(nullptr);
  Release(variants, &set);
  Release(ints, &other);
}

TEST_F(SetKind, CompareDataTDRComparesTheSets) {
  const TDRSetCollection type(GetiL(), nullptr);
  GSet* a = SetOf<int32_t>(GetiL(), {1, 2});
  GSet* b = SetOf<int32_t>(GetiL(), {1, 3});
  GSet* longer = SetOf<int32_t>(GetiL(), {1, 2, 3});
  GSet* empty = SetOf<int32_t>(GetiL(), {});
  GSet* elsewhere = SetOf<int32_t>(GetiL(), {1, 2}, Context(0x1000));
  GSet* none = nullptr;
  struct Case {
    const char* name;
    GSet** a;
    GSet** b;
    int32_t x, y, expected;
  } cases[] = {
      {"{1,2} with {1,3}", &a, &b, 0, 0, -1},
      {"{1,2} with {1,3}, equality only", &a, &b, 0, 1, 1},
      {"the same datum", &a, &a, 0, 0, 0},
      {"longer first", &longer, &a, 0, 0, 1},
      {"null with empty", &none, &empty, 0, 0, 0},
      {"null with a set", &none, &a, 0, 0, -1},
      {"a set with null", &a, &none, 0, 0, 1},
      {"another context", &a, &elsewhere, 0, 0, -1},
      {"another context, ignored", &a, &elsewhere, 1, 0, 0},
  };
  ReportCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareDataTDR(type, c.a, c.b, c.x, c.y), c.expected);
  }
  // No case may report from TDUtilityCompare.cpp.
  EXPECT_TRUE(capture.From("TDUtilityCompare.cpp").empty());
  for (GSet** s : {&a, &b, &longer, &empty, &elsewhere}) Release(type, s);
}

TEST_F(SetKind, StringsRoundTripEndToEnd) {
  const TDRSetCollection type(GetStringTD(), nullptr);
  GSet* set = GSet::Factory(kSetSpecializationFind, GetStringTD(), nullptr, nullptr);
  // With kDataOwnershipAdopt the set takes each string handle, so none is disposed here.
  for (const char* t : {"b", "a", ""}) {
    LStrHandle h = Text(t);
    ASSERT_EQ(set->Insert(&h, kDataOwnershipAdopt, nullptr), kNoError);
  }
  const std::vector<uint8_t> bytes = FlattenDatum(type, &set);
  // The strings flatten in the order "", "a", "b", each as a length word followed by its bytes.
  EXPECT_EQ(Hex(bytes), "00 00 00 03 00 00 00 00 00 00 00 01 61 00 00 00 01 62");
  GSet* back = nullptr;
  EXPECT_EQ(ReadDatum(type, bytes, &back), kNoError);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(GSet::FindSpecialization(GetStringTD()), kSetLStrHandle);
  EXPECT_EQ(CompareDataTDR(type, &set, &back, 0, 0), 0);
  LStrHandle a = Text("a");
  EXPECT_TRUE(back->Contains(&a));
  Dispose(a);
  // A set of sets: the outer set orders its elements by their data.
  const TDRSetCollection nested(type, nullptr);
  GSet* outer = GSet::Factory(kSetSpecializationFind, type, nullptr, nullptr);
  EXPECT_EQ(outer->Insert(&set, kDataOwnershipCopy, nullptr), kNoError);
  bool present = false;
  // back holds the same data as set, so the outer set reports it as present and keeps one element.
  EXPECT_EQ(outer->Insert(&back, kDataOwnershipCopy, &present), kNoError);
  EXPECT_TRUE(present);
  const std::vector<uint8_t> nestedBytes = FlattenDatum(nested, &outer);
  GSet* outerBack = nullptr;
  EXPECT_EQ(ReadDatum(nested, nestedBytes, &outerBack), kNoError);
  EXPECT_EQ(CompareDataTDR(nested, &outer, &outerBack, 0, 0), 0);
  Release(nested, &outer);
  Release(nested, &outerBack);
  Release(type, &set);
  Release(type, &back);
}

}  // namespace
