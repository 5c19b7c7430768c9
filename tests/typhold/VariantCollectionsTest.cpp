// Sets and maps of real variants: the order of elements holding variants,
// the flattened set and map values and reading them back, copies into
// another context, values that a host without its measurement-data manager
// cannot hold, and the least flattened size of a variant that the count
// checks rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "VariantTestSupport.h"
#include "typhold/GMap.h"
#include "typhold/GSet.h"
#include "typhold/TDAttributes.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDMapCollection.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDSetCollection.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TDVariant.h"

namespace {

using namespace qxtest;

using VariantCollections = VariantTest;

QXContext* Context(uintptr_t n) { return reinterpret_cast<QXContext*>(n); }

// A new variant holding a copy of the datum.
QxVariant* Holding(void* data, const TDR& type) {
  QxVariant* v = QxVariant::Create();
  EXPECT_EQ(v->SetContents(data, type, 1, 0, 0, 0, 0, nullptr), kNoError);
  return v;
}
QxVariant* Int32(int32_t n, const TDR& type = GetiL()) { return Holding(&n, type); }
QxVariant* Text(const std::string& text) {
  LStrHandle h = NewLStr(text);
  QxVariant* v = Holding(&h, GetStringTD());
  DisposeLStr(h);
  return v;
}

TDR Named(const TDR& type, const char* name) {
  TDW w = type.CheckOut();
  EXPECT_EQ(w.SetName(std::string(name)), kNoError);
  return w.CheckIn();
}
TDR UnderTypedef(const TDR& type, const char* file) {
  TDWTypedef typedefAttr;
  EXPECT_EQ(typedefAttr.AppendNameElement(file), kNoError);
  TDW w = type.CheckOut();
  EXPECT_EQ(w.SetTypedef(typedefAttr), kNoError);
  return w.CheckIn();
}

std::vector<uint8_t> Flattened(const TD& type, const void* data) {
  TestWriter writer;
  int32_t err = kNoError;
  type.WriteData(writer.Get(), data, 1, &err);
  EXPECT_EQ(err, kNoError);
  return writer.Bytes();
}

// Reads one datum; a datum read without error takes all the bytes.
int32_t Read(const TD& type, const std::vector<uint8_t>& bytes, void* data) {
  TestReader reader(bytes);
  int32_t err = kNoError;
  type.ReadData(reader.Get(), data, 1, &err);
  if (!err) {
    EXPECT_EQ(reader.Position(), bytes.size());
  }
  return err;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A one-letter key as a string flattens.
std::vector<uint8_t> Key(char letter) { return {0, 0, 0, 1, static_cast<uint8_t>(letter)}; }

// The variants of a set, in its order.
std::vector<const QxVariant*> Elements(const GSet& set) {
  std::vector<const QxVariant*> out;
  void* cursor = nullptr;
  EXPECT_EQ(set.NewIterator(&cursor), kNoError);
  while (!set.IterAtEnd(cursor)) out.push_back(*static_cast<QxVariant**>(set.IterDerefNext(cursor, nullptr)));
  set.DeleteIterator(&cursor);
  return out;
}

// --- The order of variant elements -------------------------------------------------------

TEST_F(VariantCollections, VariantElementsKeepOneOrderWhateverTheyAreInsertedIn) {
  // Of these the variant comparison puts each int32 after the next and the
  // last after the first (the types compare alike or by their names), and it
  // puts either of the last two after the other (their attributes hold sets
  // that it compares for equality only).
  GSet* one = GSet::Factory(kSetSpecializationFind, GetiL(), nullptr, nullptr);
  GSet* two = GSet::Factory(kSetSpecializationFind, GetiL(), nullptr, nullptr);
  int32_t n1 = 1;
  int32_t n2 = 2;
  one->Insert(&n1, kDataOwnershipCopy, nullptr);
  two->Insert(&n2, kDataOwnershipCopy, nullptr);
  const TDRSetCollection ints(GetiL(), nullptr);
  std::vector<QxVariant*> variants = {Int32(2, Named(GetiL(), "x")), Int32(1, Named(GetiL(), "y")),
                                      Int32(0, UnderTypedef(Named(GetiL(), "xm"), "t.qxt")), QxVariant::Create(),
                                      QxVariant::Create()};
  EXPECT_EQ(variants[3]->SetAttribute("s", &one, ints, nullptr, 0), kNoError);
  EXPECT_EQ(variants[4]->SetAttribute("s", &two, ints, nullptr, 0), kNoError);
  ints.DeflateData(&one, 1);
  ints.DeflateData(&two, 1);

  const TDRSetCollection type(GetQxVariantTD(), nullptr);
  std::vector<size_t> order = {0, 1, 2, 3, 4};
  std::vector<uint8_t> first;
  do {
    GSet* set = GSet::Factory(kSetSpecializationFind, GetQxVariantTD(), nullptr, nullptr);
    for (size_t i : order) EXPECT_EQ(set->Insert(&variants[i], kDataOwnershipCopy, nullptr), kNoError);
    EXPECT_EQ(set->Size(), variants.size());
    for (QxVariant*& v : variants) EXPECT_TRUE(set->Contains(&v));
    const std::vector<uint8_t> bytes = Flattened(type, &set);
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);
    type.DeflateData(&set, 1);
  } while (std::next_permutation(order.begin(), order.end()) && !HasFailure());
  for (QxVariant* v : variants) QxVariantDestroy(v);
}

TEST_F(VariantCollections, ElementsHoldingVariantsAreOrderedToo) {
  // A cluster holding a variant compares the variant the same way.
  TDWCluster w(U(""));
  w.AppendEltTD(GetQxVariantTD());
  const TDR cluster = w.CheckIn();
  GDataDispatchTable* table = GDataDispatchTable::Factory(cluster, nullptr);
  ASSERT_NE(table, nullptr);
  QxVariant* a = Int32(2, Named(GetiL(), "x"));
  QxVariant* b = Int32(1, Named(GetiL(), "y"));
  QxVariant* c = Int32(0, UnderTypedef(Named(GetiL(), "xm"), "t.qxt"));
  const int32_t ab = table->Compare(&a, &b);
  const int32_t bc = table->Compare(&b, &c);
  const int32_t ca = table->Compare(&c, &a);
  EXPECT_FALSE(ab == bc && bc == ca);
  EXPECT_EQ(table->Compare(&b, &a), -ab);
  EXPECT_TRUE(table->IsEqual(&a, &a));
  EXPECT_FALSE(table->IsEqual(&a, &b));
  GDataDispatchTable::DecrementRefCount(table);
  for (QxVariant* v : {a, b, c}) QxVariantDestroy(v);
}

TEST_F(VariantCollections, AnApplicationOfAnOldVersionStillTellsVariantsApart) {
  // Streams of that version hold 16 placeholder bytes for any variant, and
  // their types go through the host's writer of old types.
  const ScopedTestApp old(0x06000000);
  QXDataWriter::SetWriteOldTDProc([](QXDataWriter* writer, const TDR& type) -> uint32_t {
    return writer->WriteI16(type.GetTypeCode());
  });
  QxVariant* five = Int32(5);
  QxVariant* abc = Text("abc");
  GSet* set = GSet::Factory(kSetSpecializationFind, GetQxVariantTD(), nullptr, nullptr);
  for (QxVariant* v : {five, abc}) EXPECT_EQ(set->Insert(&v, kDataOwnershipCopy, nullptr), kNoError);
  EXPECT_EQ(set->Size(), 2u);
  delete set;
  QXDataWriter::SetWriteOldTDProc(nullptr);
  QxVariantDestroy(five);
  QxVariantDestroy(abc);
}

// --- Flattened values ----------------------------------------------------------------------

TEST_F(VariantCollections, ASetOfVariantsFlattensInOrderAndReadsBack) {
  const TDRSetCollection type(GetQxVariantTD(), nullptr);
  QxVariant* five = Int32(5);
  QxVariant* abc = Text("abc");
  GSet* set = GSet::Factory(kSetSpecializationFind, GetQxVariantTD(), nullptr, nullptr);
  ASSERT_NE(set, nullptr);
  for (QxVariant* v : {abc, static_cast<QxVariant*>(nullptr), five}) {
    EXPECT_EQ(set->Insert(&v, kDataOwnershipCopy, nullptr), kNoError);
  }
  // The empty variant (its void type's record is the shortest), the int32,
  // the string.
  const std::vector<uint8_t> bytes = Flattened(type, &set);
  EXPECT_EQ(Hex(bytes), Hex(Joined({Bytes("00 00 00 03"), FlattenedVariant(nullptr), FlattenedVariant(five),
                                    FlattenedVariant(abc)})));
  GSet* back = nullptr;
  EXPECT_EQ(Read(type, bytes, &back), kNoError);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(CompareDataTDR(type, &set, &back, 0, 0), 0);
  EXPECT_EQ(CompareDataTDR(type, &set, &back, 0, 1), 0);
  const std::vector<const QxVariant*> read = Elements(*back);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(QxVariantIsSameAs(read[0], nullptr), 1);
  EXPECT_EQ(QxVariantIsSameAs(read[1], five), 1);
  EXPECT_EQ(QxVariantIsSameAs(read[2], abc), 1);
  // An element read twice is no second element.
  GSet* twice = nullptr;
  EXPECT_EQ(Read(type, Joined({Bytes("00 00 00 02"), FlattenedVariant(five), FlattenedVariant(five)}), &twice),
            kDuplicateElement);
  for (GSet** s : {&set, &back, &twice}) type.DeflateData(s, 1);
  QxVariantDestroy(five);
  QxVariantDestroy(abc);
}

TEST_F(VariantCollections, AMapFromStringsToVariantsFlattensInKeyOrderAndReadsBack) {
  const TDRMapCollection type(GetStringTD(), GetQxVariantTD(), nullptr);
  QxVariant* five = Int32(5);
  LStrHandle x = NewLStr("x");
  EXPECT_EQ(five->SetAttribute("u", &x, GetStringTD(), nullptr, 0), kNoError);
  DisposeLStr(x);
  QxVariant* abc = Text("abc");
  QxVariant* empty = nullptr;
  GMap* map = GMap::Factory(kMapSpecializationFind, GetStringTD(), GetQxVariantTD(), nullptr, nullptr, nullptr);
  ASSERT_NE(map, nullptr);
  for (auto entry : {std::make_pair("b", five), std::make_pair("c", empty), std::make_pair("a", abc)}) {
    LStrHandle key = NewLStr(entry.first);
    EXPECT_EQ(map->Insert(&key, kDataOwnershipAdopt, &entry.second, kDataOwnershipCopy, nullptr, nullptr), kNoError);
  }
  const std::vector<uint8_t> bytes = Flattened(type, &map);
  EXPECT_EQ(Hex(bytes), Hex(Joined({Bytes("00 00 00 03"), Key('a'), FlattenedVariant(abc), Key('b'),
                                    FlattenedVariant(five), Key('c'), FlattenedVariant(nullptr)})));
  GMap* back = nullptr;
  EXPECT_EQ(Read(type, bytes, &back), kNoError);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(CompareDataTDR(type, &map, &back, 0, 0), 0);
  EXPECT_EQ(CompareDataTDR(type, &map, &back, 0, 1), 0);
  LStrHandle b = NewLStr("b");
  ASSERT_NE(back->Lookup(&b), nullptr);
  EXPECT_EQ(QxVariantIsSameAs(*static_cast<QxVariant**>(back->Lookup(&b)), five), 1);
  DisposeLStr(b);
  // Another value under a key makes the maps differ.
  QxVariant* six = Int32(6);
  LStrHandle key = NewLStr("b");
  EXPECT_EQ(back->Insert(&key, kDataOwnershipAdopt, &six, kDataOwnershipCopy, nullptr, nullptr), kNoError);
  EXPECT_NE(CompareDataTDR(type, &map, &back, 0, 0), 0);
  for (GMap** m : {&map, &back}) type.DeflateData(m, 1);
  for (QxVariant* v : {five, abc, six}) QxVariantDestroy(v);
}

TEST_F(VariantCollections, AMapOfVariantsCopiedIntoAnotherContextTakesIt) {
  const TDRQXVariant variants(nullptr, Context(0x1000));
  const TDRMapCollection type(variants, variants, nullptr);
  GMap* source = GMap::Factory(kMapSpecializationFind, variants, variants, Context(0x1000), nullptr, nullptr);
  ASSERT_NE(source, nullptr);
  // A value holding a variant of a type of the first context.
  QxVariant* inner = Int32(5);
  QxVariant* nested = Holding(&inner, variants);
  ASSERT_EQ(nested->GetType().GetContextRecursive(), Context(0x1000));
  QxVariant* key = Text("k");
  QxVariant* otherKey = Int32(1);
  QxVariant* abc = Text("abc");
  EXPECT_EQ(source->Insert(&key, kDataOwnershipCopy, &nested, kDataOwnershipCopy, nullptr, nullptr), kNoError);
  EXPECT_EQ(source->Insert(&otherKey, kDataOwnershipCopy, &abc, kDataOwnershipCopy, nullptr, nullptr), kNoError);

  GMap* target = nullptr;
  EXPECT_EQ(type.CopyData(&source, &target, Context(0x2000)), kNoError);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->GetContext(), Context(0x2000));
  EXPECT_EQ(target->Size(), 2u);
  const QxVariant* copied = *static_cast<QxVariant**>(target->Lookup(&key));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->GetType().GetContextRecursive(), Context(0x2000));
  EXPECT_EQ(QxVariantIsSameAs(*static_cast<QxVariant**>(target->Lookup(&otherKey)), abc), 1);
  // The same entries, apart from the context.
  EXPECT_EQ(CompareDataTDR(type, &source, &target, 1, 0), 0);
  EXPECT_NE(CompareDataTDR(type, &source, &target, 0, 0), 0);
  for (GMap** m : {&source, &target}) type.DeflateData(m, 1);
  for (QxVariant* v : {inner, nested, key, otherKey, abc}) QxVariantDestroy(v);
}

// --- Values the host cannot hold -------------------------------------------------------------

TEST_F(VariantCollections, VariantsOfMeasurementDataAreRefusedWithoutTheHostsManager) {
  // The host installed no measurement-data manager, so a value of a
  // timestamp type cannot be made: the bytes are refused with a status.
  const std::vector<uint8_t> timestamp(16, 0);
  const TDRSetCollection timestamps(TDRTimestamp(), nullptr);
  const struct Case {
    const char* what;
    std::vector<uint8_t> value;
  } cases[] = {
      {"a timestamp", Joined({Bytes(TypeListHex(TDRTimestamp())), timestamp})},
      {"a set of timestamps", Joined({Bytes(TypeListHex(timestamps)), Bytes("00 00 00 01"), timestamp})},
  };
  const TDRSetCollection type(GetQxVariantTD(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> set = Joined({Bytes("00 00 00 01 21 00 80 00"), c.value, Bytes("00 00 00 00")});
    GSet* read = nullptr;
    ReportCapture capture;
    EXPECT_EQ(Read(type, set, &read), kGenericFailure);
    EXPECT_TRUE(capture.Has(0x6d7a0102, "MDTManager not initialized"));
    type.DeflateData(&read, 1);
  }
}

// --- The least flattened size ----------------------------------------------------------------

TEST_F(VariantCollections, EveryFlattenedVariantTakesAtLeastTheLeastSizeTheCountsAreCheckedWith) {
  // A variant is read as its header word, its type, its value and its
  // attribute count; the header and the count take 8 bytes.
  TestReader reader(Bytes(""));
  const uint32_t least = MinFlatSizeTDR(GetQxVariantTD(), reader.Get());
  EXPECT_EQ(least, 8u);
  QxVariant* withAttribute = Int32(5);
  int32_t seven = 7;
  EXPECT_EQ(withAttribute->SetAttribute("a", &seven, GetiL(), nullptr, 0), kNoError);
  QxVariant* untyped = Int32(7);
  untyped->DeflateData();
  QxVariant* emptyInside = QxVariant::Create();
  QxVariant* nested = Holding(&emptyInside, GetQxVariantTD());
  const struct Case {
    const char* what;
    const QxVariant* variant;
  } cases[] = {{"the empty variant", nullptr}, {"an untyped variant", untyped}, {"an int32", withAttribute},
               {"a variant in a variant", nested}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_GE(FlattenedVariant(c.variant).size(), least);
  }
  // Sets of the smallest variants are read, counts beyond the input are not.
  const TDRSetCollection type(GetQxVariantTD(), nullptr);
  GSet* set = nullptr;
  const std::vector<uint8_t> empty = FlattenedVariant(nullptr);
  EXPECT_EQ(Read(type, Joined({Bytes("00 00 00 01"), empty}), &set), kNoError);
  EXPECT_EQ(set->Size(), 1u);
  // Three take at least 24 bytes; one of 20 is there.
  ASSERT_EQ(empty.size(), 20u);
  ReportCapture capture;
  EXPECT_EQ(Read(type, Joined({Bytes("00 00 00 03"), empty}), &set), kOutOfRange);
  EXPECT_FALSE(capture.From("QXDataReader.cpp").empty());
  type.DeflateData(&set, 1);
  for (QxVariant* v : {withAttribute, untyped, emptyInside, nested}) QxVariantDestroy(v);
}

}  // namespace
