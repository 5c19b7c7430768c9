// The run-time maps: the choice of implementation, insertion with the
// ownership rules of keys and values, removal, look-up, comparison,
// transformation, entries copied out, memory figures and the flattened
// entries with the statuses of bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TestCollections.h"
#include "typhold/GMap.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TypeManager.h"
#include "zorvik/MemoryExtras.h"

namespace {

using namespace qxtest;

// Fixture helpers build maps through the factory's own choice of implementation and read them back
// in the map's order; every map a helper returns belongs to the test, which deletes it.
class GMaps : public CollectionsTest {
 protected:
  // Each pair is inserted by copy for both key and value, so the initializer's values stay as they
  // are; a failed insert is only reported and the map is still returned.
  GMap* IntToDouble(std::initializer_list<std::pair<int32_t, double>> entries) {
    GMap* map = GMap::Factory(kMapSpecializationFind, GetiL(), GetfD(), nullptr, nullptr, nullptr);
    EXPECT_NE(map, nullptr);
    for (auto e : entries) EXPECT_EQ(map->Insert(&e.first, kDataOwnershipCopy, &e.second, kDataOwnershipCopy, nullptr, nullptr), kNoError);
    return map;
  }
  // Each key handle is adopted and each value copied, so the map owns the text and the caller
  // never disposes it.
  GMap* TextToInt(std::initializer_list<std::pair<const char*, int32_t>> entries) {
    GMap* map = GMap::Factory(kMapSpecializationFind, GetStringTD(), GetiL(), nullptr, nullptr, nullptr);
    EXPECT_NE(map, nullptr);
    for (auto e : entries) {
      LStrHandle key = Text(e.first);
      int32_t value = e.second;
      EXPECT_EQ(map->Insert(&key, kDataOwnershipAdopt, &value, kDataOwnershipCopy, nullptr, nullptr), kNoError);
      // After adoption the caller's handle comes back null, whether the key was new or already
      // present.
      EXPECT_EQ(key, nullptr);
    }
    return map;
  }
  // Walks a fresh cursor from the first entry to the end and copies each key and value out as K
  // and V. The dereferences are raw pointers cast to these types, so K and V must match the map's
  // types. For handle keys the copied handles are the map's own and stay valid only while the map
  // holds them.
  template <class K, class V>
  std::vector<std::pair<K, V>> Entries(const GMap& map) {
    std::vector<std::pair<K, V>> out;
    // The cursor starts null; NewIterator allocates it, and DeleteIterator must free it before
    // returning.
    void* cursor = nullptr;
    EXPECT_EQ(map.NewIterator(&cursor), kNoError);
    for (; !map.IterAtEnd(cursor); map.IterNext(cursor)) {
      out.emplace_back(*static_cast<K*>(map.IterDerefKey(cursor)), *static_cast<V*>(map.IterDerefValue(cursor)));
    }
    map.DeleteIterator(&cursor);
    return out;
  }
  // Turning the handles into text lets expectations compare contents rather than handle identity.
  std::vector<std::pair<std::string, int32_t>> TextEntries(const GMap& map) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (const auto& e : Entries<LStrHandle, int32_t>(map)) out.emplace_back(TextOf(e.first), e.second);
    return out;
  }
};

using IntDoubles = std::vector<std::pair<int32_t, double>>;

// Only a string key picks the string specialization; a string value alone still gets the generic
// map.
TEST_F(GMaps, StringKeysHaveTheirOwnMap) {
  EXPECT_EQ(GMap::FindSpecialization(GetiL(), GetfD()), kMapGenericToGeneric);
  EXPECT_EQ(GMap::FindSpecialization(GetStringTD(), GetiL()), kMapLStrHandleToGeneric);
  EXPECT_EQ(GMap::FindSpecialization(GetfD(), GetStringTD()), kMapGenericToGeneric);
}

TEST_F(GMaps, AnExistingKeyGetsTheNewValue) {
  GMap* map = IntToDouble({{1, 10.0}});
  int32_t key = 1;
  double second = 20.0;
  bool keyPresent = false;
  // With the key present and the value copied in, the stored value is replaced and the caller's
  // `second` keeps its 20.0.
  EXPECT_EQ(map->Insert(&key, kDataOwnershipCopy, &second, kDataOwnershipCopy, &keyPresent, nullptr), kNoError);
  EXPECT_TRUE(keyPresent);
  EXPECT_EQ(second, 20.0);
  EXPECT_EQ((Entries<int32_t, double>(*map)), (IntDoubles{{1, 20.0}}));

  // Equal values with the flag: nothing changes.
  bool valueEqual = false;
  double same = 20.0;
  // The equal-value flag reports that the new value matched the stored one.
  EXPECT_EQ(map->Insert(&key, kDataOwnershipCopy, &same, kDataOwnershipCopy, &keyPresent, &valueEqual), kNoError);
  EXPECT_TRUE(valueEqual);
  // A swapped value hands the old one back.
  double third = 30.0;
  // Swapping the value hands the map 30.0 and leaves the previous 20.0 in the caller's variable.
  EXPECT_EQ(map->Insert(&key, kDataOwnershipCopy, &third, kDataOwnershipSwap, &keyPresent, &valueEqual), kNoError);
  EXPECT_FALSE(valueEqual);
  EXPECT_EQ(third, 20.0);
  EXPECT_EQ((Entries<int32_t, double>(*map)), (IntDoubles{{1, 30.0}}));
  // Adopted key and value blocks are released when the key is there.
  auto* keyBlock = reinterpret_cast<int32_t*>(DSNewPClr(4));
  auto* valueBlock = reinterpret_cast<double*>(DSNewPClr(8));
  *keyBlock = 1;
  *valueBlock = 40.0;
  // Both blocks come from DSNewPClr and are adopted, so the map takes charge of freeing them and
  // the test never does; the new value still replaces the old.
  EXPECT_EQ(map->Insert(keyBlock, kDataOwnershipAdopt, valueBlock, kDataOwnershipAdopt, &keyPresent, nullptr),
            kNoError);
  EXPECT_EQ((Entries<int32_t, double>(*map)), (IntDoubles{{1, 40.0}}));
  // A new key from a swapped block leaves the caller the default.
  int32_t newKey = 2;
  double newValue = 2.5;
  // Swapping in a new key and value leaves the caller's variables at the types' defaults, zero for
  // both.
  EXPECT_EQ(map->Insert(&newKey, kDataOwnershipSwap, &newValue, kDataOwnershipSwap, &keyPresent, nullptr), kNoError);
  EXPECT_FALSE(keyPresent);
  EXPECT_EQ(newKey, 0);
  EXPECT_EQ(newValue, 0.0);
  EXPECT_EQ((Entries<int32_t, double>(*map)), (IntDoubles{{1, 40.0}, {2, 2.5}}));
  delete map;
}

TEST_F(GMaps, RemovingHandsTheValueOverOrResetsIt) {
  GMap* map = IntToDouble({{1, 10.0}, {2, 20.0}});
  int32_t key = 2;
  double out = 99.0;
  bool notFound = true;
  // When the key is found, its value is moved into `out` and the entry is gone.
  map->Remove(&key, &out, &notFound);
  EXPECT_FALSE(notFound);
  EXPECT_EQ(out, 20.0);
  // On the second removal the key is missing, so `notFound` is set and `out` is reset to the
  // default 0.0 rather than left at 20.0.
  map->Remove(&key, &out, &notFound);
  EXPECT_TRUE(notFound);
  EXPECT_EQ(out, 0.0);
  int32_t one = 1;
  ASSERT_NE(map->Lookup(&one), nullptr);
  EXPECT_EQ(*static_cast<double*>(map->Lookup(&one)), 10.0);
  EXPECT_EQ(map->Lookup(&key), nullptr);
  delete map;
}

TEST_F(GMaps, StringKeysAreCopiedMovedOrAdopted) {
  GMap* map = TextToInt({{"b", 2}});
  LStrHandle copied = Text("a");
  int32_t value = 1;
  bool present = true;
  // A copied key leaves "a" with the caller, which must dispose it later.
  EXPECT_EQ(map->Insert(&copied, kDataOwnershipCopy, &value, kDataOwnershipCopy, &present, nullptr), kNoError);
  EXPECT_FALSE(present);
  EXPECT_EQ(TextOf(copied), "a");
  LStrHandle moved = Text("c");
  // A swapped key moves the handle into the map and leaves the caller null.
  EXPECT_EQ(map->Insert(&moved, kDataOwnershipSwap, &value, kDataOwnershipCopy, &present, nullptr), kNoError);
  EXPECT_EQ(moved, nullptr);
  // An adopted key that is there already is disposed.
  LStrHandle again = Text("b");
  value = 5;
  // An adopted key that is already present is disposed and nulled, and the copied value 5 replaces
  // the old 2.
  EXPECT_EQ(map->Insert(&again, kDataOwnershipAdopt, &value, kDataOwnershipCopy, &present, nullptr), kNoError);
  EXPECT_TRUE(present);
  EXPECT_EQ(again, nullptr);
  // "c" has value 1 because `value` still held 1 when it was inserted.
  EXPECT_EQ(TextEntries(*map), (std::vector<std::pair<std::string, int32_t>>{{"a", 1}, {"b", 5}, {"c", 1}}));
  LStrHandle none = nullptr;
  // No key is empty or null here, so a null handle finds no entry.
  EXPECT_EQ(map->Lookup(&none), nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(map->Lookup(&copied)), 1);
  // A null value pointer makes Remove discard the value it takes out.
  map->Remove(&copied, nullptr, &present);
  EXPECT_EQ(map->Size(), 2u);
  Dispose(copied);
  delete map;
}

// The second flattened entry repeats the first key. The read reports kDuplicateKey, yet the later
// value replaces the earlier one.
TEST_F(GMaps, ReadingAKeyTwiceGives131AndKeepsTheLaterValue) {
  GMap* map = IntToDouble({});
  TestReader reader(Bytes("00 00 00 01 3F F0 00 00 00 00 00 00 00 00 00 01 40 00 00 00 00 00 00 00"));
  EXPECT_EQ(map->ReadData(reader.Get(), 2), kDuplicateKey);
  EXPECT_EQ((Entries<int32_t, double>(*map)), (IntDoubles{{1, 2.0}}));
  delete map;

  GMap* strings = TextToInt({});
  // The string-keyed map behaves the same way: one entry remains, holding the second value.
  TestReader twice(Bytes("00 00 00 01 61 00 00 00 07 00 00 00 01 61 00 00 00 08"));
  EXPECT_EQ(strings->ReadData(twice.Get(), 2), kDuplicateKey);
  EXPECT_EQ(TextEntries(*strings), (std::vector<std::pair<std::string, int32_t>>{{"a", 8}}));
  delete strings;
}

// The 16-bit Boolean's comparison puts two different true words each after
// the other, so the map's order cannot tell them apart: the second is the
// key already there, as a look-up finds it, and never an entry that the tree
// refuses while the call answers success (its key and value were lost).
TEST_F(GMaps, KeysTheOrderCannotTellApartAreOneKey) {
  // Keys use the 16-bit Boolean type, whose comparison is the point of this test.
  GMap* map = GMap::Factory(kMapSpecializationFind, TDRBooleanU16(), GetiL(), nullptr, nullptr, nullptr);
  ASSERT_NE(map, nullptr);
  uint16_t one = 1;
  uint16_t two = 2;
  int32_t first = 10;
  int32_t second = 20;
  bool present = true;
  EXPECT_EQ(map->Insert(&one, kDataOwnershipCopy, &first, kDataOwnershipCopy, &present, nullptr), kNoError);
  EXPECT_FALSE(present);
  // The key 2 is taken as the key 1 already present: the value 20 replaces 10 and the stored key
  // stays 1.
  EXPECT_EQ(map->Insert(&two, kDataOwnershipSwap, &second, kDataOwnershipSwap, &present, nullptr), kNoError);
  EXPECT_TRUE(present);
  EXPECT_EQ((Entries<uint16_t, int32_t>(*map)), (std::vector<std::pair<uint16_t, int32_t>>{{1, 20}}));
  // A look-up with 2 reaches the entry stored under 1.
  ASSERT_NE(map->Lookup(&two), nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(map->Lookup(&two)), 20);

  // Such keys cannot be read: their words were written as they lay in
  // memory. The read fails with its report and adds nothing.
  ReportCapture capture;
  // The map is cleared first, so an empty map afterwards shows that the read itself added nothing.
  map->Clear();
  TestReader reader(Bytes("01 00 00 00 00 07 02 00 00 00 00 08"));
  // The read gives kNotSupported, and the captured report is checked for its code and text.
  EXPECT_EQ(map->ReadData(reader.Get(), 2), kNotSupported);
  EXPECT_EQ((Entries<uint16_t, int32_t>(*map)), (std::vector<std::pair<uint16_t, int32_t>>{}));
  EXPECT_TRUE(capture.Has(0x7d4a0104, "Can't unflatten old style boolean."));
  delete map;
}

TEST_F(GMaps, ReadEntriesJoinTheMapAndCountsAreChecked) {
  GMap* map = IntToDouble({{5, 0.5}});
  TestReader reader(Bytes("00 00 00 07 3F F0 00 00 00 00 00 00 00 00 00 01 40 00 00 00 00 00 00 00"));
  // The read entries merge with the existing key 5, and iteration lists all of them in key order,
  // whatever order they were read in.
  EXPECT_EQ(map->ReadData(reader.Get(), 2), kNoError);
  EXPECT_EQ((Entries<int32_t, double>(*map)), (IntDoubles{{1, 2.0}, {5, 0.5}, {7, 1.0}}));
  // A count of 0 or -1 reads nothing, so the reader's position stays at 0.
  for (int32_t count : {0, -1}) {
    TestReader nothing(Bytes("00 00 00 09"));
    EXPECT_EQ(map->ReadData(nothing.Get(), count), kNoError);
    EXPECT_EQ(nothing.Position(), 0u);
  }
  EXPECT_EQ(map->Size(), 3u);
  ReportCapture capture;
  for (GMap* m : {map, TextToInt({})}) {
    TestReader tooMany(Bytes("00 00 00 01 61 00 00 00 07"));
    // The count 0x10000000 is more than the 9 bytes of input can hold, so kOutOfRange comes back
    // before any byte is read. This holds for the generic map and the string-keyed one, and the
    // loop deletes both, including `map`.
    EXPECT_EQ(m->ReadData(tooMany.Get(), 0x10000000), kOutOfRange);
    EXPECT_EQ(tooMany.Position(), 0u);
    delete m;
  }
}

TEST_F(GMaps, EntriesAreWrittenInKeyOrder) {
  GMap* map = TextToInt({{"b", 2}, {"a", 1}});
  TestWriter writer;
  map->WriteData(writer.Get());
  // "b" was inserted before "a", yet "a" is written first; the flat size agrees with the 18 bytes
  // written.
  EXPECT_EQ(Hex(writer.Bytes()), "00 00 00 01 61 00 00 00 01 00 00 00 01 62 00 00 00 02");
  EXPECT_EQ(map->FlatDataSize(writer.Get()), 18u);
  EXPECT_EQ(map->VerifyData(nullptr), 0);
  delete map;
}

TEST_F(GMaps, AnEntryCopiesOutAsAKeyValueCluster) {
  GMap* map = IntToDouble({{3, 1.5}, {4, 2.5}});
  void* cursor = nullptr;
  ASSERT_EQ(map->NewIterator(&cursor), kNoError);
  // Twelve bytes hold the 4-byte key followed by the 8-byte value.
  uint8_t buffer[12] = {};
  // CopyEntryOut copies the entry under the cursor without moving it.
  map->CopyEntryOut(cursor, buffer);
  int32_t key = 0;
  double value = 0;
  std::memcpy(&key, buffer, 4);
  std::memcpy(&value, buffer + 4, 8);  // no padding at the host's default alignment
  EXPECT_EQ(key, 3);
  EXPECT_EQ(value, 1.5);
  int atEnd = 0;
  // CopyEntryOutNext copies the current entry and then advances. The first call copies key 3
  // again, and the second copies key 4.
  EXPECT_EQ(map->CopyEntryOutNext(cursor, &atEnd, buffer), buffer);
  EXPECT_EQ(map->CopyEntryOutNext(cursor, &atEnd, buffer), buffer);
  std::memcpy(&key, buffer, 4);
  EXPECT_EQ(key, 4);
  // Once past the last entry it copies nothing and returns the address of the at-end flag instead
  // of the buffer.
  EXPECT_EQ(map->CopyEntryOutNext(cursor, &atEnd, buffer), &atEnd);
  map->DeleteIterator(&cursor);

  void* first = nullptr;
  void* last = nullptr;
  // GetFirstLast gives pointers to the first and last keys, here 3 and 4.
  map->GetFirstLast(&first, &last);
  EXPECT_EQ(*static_cast<int32_t*>(first), 3);
  EXPECT_EQ(*static_cast<int32_t*>(last), 4);
  delete map;
}

// Value functor that doubles a float64 in place and never fails.
class Doubled : public GDataTransformFunctor {
 public:
  ZvErr Transform(void* data) override {
    *static_cast<double*>(data) *= 2;
    return kNoError;
  }
};

// Key functor that fails on 99 and otherwise halves with integer division, so 3 becomes 1.
class HalvedKey : public GDataTransformFunctor {
 public:
  ZvErr Transform(void* data) override {
    if (*static_cast<int32_t*>(data) == 99) return kGenericFailure;
    *static_cast<int32_t*>(data) /= 2;
    return kNoError;
  }
};

TEST_F(GMaps, TransformedKeysMayCollideAndValuesFollow) {
  GMap* map = IntToDouble({{2, 1.0}, {3, 2.0}, {8, 3.0}});
  bool collided = true;
  Doubled doubled;
  // With no key functor only the values change, and the collision flag is left at the true it
  // already held.
  EXPECT_EQ(map->Transform(nullptr, &doubled, &collided), kNoError);
  EXPECT_TRUE(collided);  // untouched by a value functor alone
  EXPECT_EQ((Entries<int32_t, double>(*map)), (IntDoubles{{2, 2.0}, {3, 4.0}, {8, 6.0}}));
  HalvedKey halved;
  // Keys 2, 3 and 8 become 1, 1 and 4. The two 1s collide, and the value from key 3 is the one
  // kept.
  EXPECT_EQ(map->Transform(&halved, nullptr, &collided), kNoError);
  EXPECT_TRUE(collided);
  // 2 and 3 both become 1: the later value wins.
  EXPECT_EQ((Entries<int32_t, double>(*map)), (IntDoubles{{1, 4.0}, {4, 6.0}}));

  GMap* failing = IntToDouble({{2, 1.0}, {99, 2.0}, {100, 3.0}});
  // Key 2 becomes 1 and its value is doubled. Key 99 fails, which stops the walk, so 99 and 100
  // keep their keys and values, and the flag reports no collision.
  EXPECT_EQ(failing->Transform(&halved, &doubled, &collided), kGenericFailure);
  EXPECT_FALSE(collided);
  EXPECT_EQ((Entries<int32_t, double>(*failing)), (IntDoubles{{1, 2.0}, {99, 2.0}, {100, 3.0}}));
  delete map;
  delete failing;
}

TEST_F(GMaps, ComparisonOrdersByKeysThenValues) {
  GMap* a = IntToDouble({{1, 1.0}, {2, 2.0}});
  GMap* smallerValue = IntToDouble({{1, 1.0}, {2, 1.0}});
  GMap* largerKey = IntToDouble({{1, 1.0}, {3, 0.0}});
  GMap* same = IntToDouble({{2, 2.0}, {1, 1.0}});
  GMap* shorter = IntToDouble({{1, 1.0}});
  // Keys are equal, so the first differing value decides: 2.0 against 1.0 gives 1.
  EXPECT_EQ(a->Compare(*smallerValue, false, false), 1);
  EXPECT_EQ(smallerValue->Compare(*a, false, false), -1);
  // The second keys differ, 2 against 3, giving -1. With equality only the same pair gives 1,
  // meaning only "not equal".
  EXPECT_EQ(a->Compare(*largerKey, false, false), -1);
  EXPECT_EQ(a->Compare(*largerKey, true, false), 1);
  EXPECT_EQ(a->Compare(*same, false, false), 0);
  // Equal up to the shorter map's end, so the map with more entries orders after.
  EXPECT_EQ(a->Compare(*shorter, false, false), 1);
  GMap* strings = TextToInt({{"a", 1}});
  // Maps of other key and value types compare as unequal even with the context ignored, and Assign
  // between them gives kBadArgument.
  EXPECT_EQ(shorter->Compare(*strings, false, true), 1);
  EXPECT_EQ(shorter->Assign(*strings), kBadArgument);
  for (GMap* m : {a, smallerValue, largerKey, same, shorter, strings}) delete m;
}

TEST_F(GMaps, ClonesAndAssignedMapsOwnTheirEntries) {
  GMap* map = TextToInt({{"x", 1}, {"y", 2}});
  // Assigning a map to itself keeps both of its entries.
  EXPECT_EQ(map->Assign(*map), kNoError);
  EXPECT_EQ(map->Size(), 2u);
  GMap* copy = map->Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Compare(*map, false, false), 0);
  // The clone compares equal but holds handles of its own.
  EXPECT_NE((Entries<LStrHandle, int32_t>(*copy)[0].first), (Entries<LStrHandle, int32_t>(*map)[0].first));
  GMap* ints = IntToDouble({{1, 1.0}});
  GMap* intCopy = ints->Clone();
  ASSERT_NE(intCopy, nullptr);
  EXPECT_EQ((Entries<int32_t, double>(*intCopy)), (IntDoubles{{1, 1.0}}));
  GMap* target = IntToDouble({{7, 7.0}});
  // Assign replaces the target's entry 7 with the source's entries.
  EXPECT_EQ(target->Assign(*ints), kNoError);
  EXPECT_EQ((Entries<int32_t, double>(*target)), (IntDoubles{{1, 1.0}}));
  for (GMap* m : {map, copy, ints, intCopy, target}) delete m;
}

TEST_F(GMaps, MemoryFiguresCountEntriesAndTheMap) {
  // Byte figures are counted in pointer widths, so the expectations hold on 32- and 64-bit builds
  // alike.
  const int32_t word = static_cast<int32_t>(sizeof(void*));
  GMap* ints = IntToDouble({{1, 1.0}, {2, 2.0}});
  int32_t blocks = 0, bytes = 0;
  ints->MemoryStats(&blocks, &bytes);
  EXPECT_EQ(blocks, 3);
  // Without the host's size procedure, 2 entries and the map make 3 blocks: 2 words per entry plus
  // 8 words for the map, which is 96 bytes when a word is 8.
  EXPECT_EQ(bytes, 2 * 2 * word + 8 * word);
  GMap* strings = TextToInt({{"abc", 1}});
  // The host procedure adds one block and the datum's given size for each datum it is shown.
  SetCompleteDataSizeProc([](const void*, int32_t size, const TDR&, uint32_t* count, uint32_t* bytes) {
    *count += 1;
    *bytes += static_cast<uint32_t>(size);
  });
  blocks = bytes = 0;
  strings->MemoryStats(&blocks, &bytes);
  // The key's handle block and datum, the value through the host, the entry
  // and the map.
  const LStrHandle key = Entries<LStrHandle, int32_t>(*strings)[0].first;
  const uint32_t keyBytes = DSGetHandleSize(reinterpret_cast<UHandle>(key));
  EXPECT_EQ(blocks, 1 + 1 + 1 + 1);
  EXPECT_EQ(bytes, static_cast<int32_t>(keyBytes) + word + 4 + 2 * word + 7 * word);
  // Clearing without the map's own share returns the entries' bytes, which excludes the map's 7
  // words, and leaves the map empty.
  EXPECT_EQ(strings->ClearAndGetFreedBytes(false), static_cast<int32_t>(keyBytes) + word + 4 + 2 * word);
  EXPECT_TRUE(strings->IsEmpty());
  blocks = bytes = 0;
  ints->MemoryStats(&blocks, &bytes);
  // With the procedure set, each int entry counts its key and its value as blocks too: 3 per entry
  // plus the map.
  EXPECT_EQ(blocks, 2 * 3 + 1);
  EXPECT_EQ(bytes, 2 * (4 + 8 + 2 * word) + 8 * word);
  // The procedure is global, so it is reset before later tests run.
  SetCompleteDataSizeProc(nullptr);
  delete ints;
  delete strings;
}

TEST(GMapsDeathTest, AnUnknownSpecializationEndsTheProcess) {
  // The out-of-range specialization 3 aborts the process, and the message carries the number.
  EXPECT_DEATH(GMap::Factory(static_cast<StdMapSpecialization>(3), GetiL(), GetiL(), nullptr, nullptr, nullptr),
               "Map specialization not implemented 3");
}

}  // namespace
