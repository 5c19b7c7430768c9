// The run-time sets: the choice of implementation, insertion and removal with
// their ownership rules, comparison, transformation, iteration, memory
// figures, and the flattened elements with the statuses of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TestCollections.h"
#include "typhold/GSet.h"
#include "typhold/TDAttributes.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDSimpleRefnum.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDVariant.h"
#include "typhold/TypeManager.h"
#include "zorvik/MemoryExtras.h"

namespace {

using namespace qxtest;


// Fixture helpers build sets and read them back in the set's order; every set a helper returns
// belongs to the test, which deletes it.
class GSets : public CollectionsTest {
 protected:
  // Each handle is adopted, so the set owns the text and disposes any duplicate itself.
  GSet* StringsOf(std::initializer_list<const char*> texts) {
    GSet* set = GSet::Factory(kSetSpecializationFind, GetStringTD(), nullptr, nullptr);
    for (const char* t : texts) {
      LStrHandle h = Text(t);
      EXPECT_EQ(set->Insert(&h, kDataOwnershipAdopt, nullptr), kNoError);
    }
    return set;
  }
  // The elements in the set's order, read through a cursor.
  template <class T>
  std::vector<T> Elements(const GSet& set) {
    std::vector<T> out;
    void* cursor = nullptr;
    EXPECT_EQ(set.NewIterator(&cursor), kNoError);
    for (; !set.IterAtEnd(cursor); set.IterNext(cursor)) out.push_back(*static_cast<T*>(set.IterDeref(cursor)));
    set.DeleteIterator(&cursor);
    return out;
  }
  // Turning the handles into text lets expectations compare contents rather than handle identity.
  std::vector<std::string> Texts(const GSet& set) {
    std::vector<std::string> out;
    for (LStrHandle h : Elements<LStrHandle>(set)) out.push_back(TextOf(h));
    return out;
  }
  // Flattens the set through the test writer and checks that the writer recorded no error.
  std::vector<uint8_t> Written(const GSet& set) {
    TestWriter writer;
    set.WriteData(writer.Get());
    EXPECT_EQ(writer.Get()->GetError(), kNoError);
    return writer.Bytes();
  }
};

TEST_F(GSets, TheSpecializationFollowsTheElementType) {
  // A uint16 numeric given an enum list takes the enum type code. That alone sends it to the
  // generic set, though it is stored in 16 bits.
  TDWBasicNumeric enumType(GetuW().CheckOut().GetImpPtr(), 1);
  TDWEnum items;
  items << "a";
  enumType.SetEnum(items);
  ASSERT_EQ(enumType.GetTypeCode(), kTDEnumUInt16Code);
  struct Case {
    const char* name;
    TDR type;
    StdSetSpecialization spec;
  } cases[] = {
      {"int8", GetiB(), kSetInt8},
      {"int16", GetiW(), kSetInt16},
      {"int32", GetiL(), kSetInt32},
      {"int64", GetiQ(), kSetInt64},
      {"uint8", GetuB(), kSetUInt8},
      {"uint16", GetuW(), kSetUInt16},
      {"uint32", GetuL(), kSetUInt32},
      {"uint64", GetuQ(), kSetUInt64},
      {"string", GetStringTD(), kSetLStrHandle},
      {"TCP network connection refnum, 4 plain bytes", TDRTCPNetConnRefnum(), kSetUInt32},
      // No refnum kind of the library has a cookie of another size.
      {"refnum of 8 bytes", TDR(TDImpPtr(new TestRefnumImp(8)), 1), kSetGeneric},
      {"uint16 with an enum", TDR(enumType.GetImpPtr(), 1), kSetGeneric},
      {"float64", GetfD(), kSetGeneric},
      {"variant", GetQxVariantTD(), kSetGeneric},
  };
  for (const Case& c : cases) {
    // The trace names the case when an expectation fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GSet::FindSpecialization(c.type), c.spec);
  }
}

TEST_F(GSets, AnElementIsInsertedOnce) {
  GSet* set = SetOf<int32_t>(GetiL(), {});
  int32_t five = 5;
  bool present = true;
  EXPECT_EQ(set->Insert(&five, kDataOwnershipCopy, &present), kNoError);
  EXPECT_FALSE(present);
  // The second insertion of 5 reports the element present, and Size stays 1.
  EXPECT_EQ(set->Insert(&five, kDataOwnershipCopy, &present), kNoError);
  EXPECT_TRUE(present);
  EXPECT_EQ(set->Size(), 1u);
  EXPECT_TRUE(set->Contains(&five));
  // An adopted block is disposed after its value went in.
  auto* block = reinterpret_cast<int32_t*>(DSNewPtr(sizeof(int32_t)));
  *block = 6;
  // The block comes from DSNewPtr and is adopted, so the set disposes it after taking its value;
  // the test never frees it.
  EXPECT_EQ(set->Insert(block, kDataOwnershipAdopt, &present), kNoError);
  EXPECT_EQ(Elements<int32_t>(*set), (std::vector<int32_t>{5, 6}));
  bool notFound = false;
  set->Remove(&five, &notFound);
  EXPECT_FALSE(notFound);
  // Removing an element that is gone only sets `notFound`.
  set->Remove(&five, &notFound);
  EXPECT_TRUE(notFound);
  EXPECT_EQ(Elements<int32_t>(*set), (std::vector<int32_t>{6}));
  delete set;
}

TEST_F(GSets, IntegerElementsAreWrittenInOrderInTheirWidth) {
  GSet* set = SetOf<int16_t>(GetiW(), {3, 1, 2});
  // Elements are written in ascending order, big-endian in their 2-byte width, and 3 elements take
  // 6 bytes.
  EXPECT_EQ(Hex(Written(*set)), "00 01 00 02 00 03");
  EXPECT_EQ(set->FlatDataSize(nullptr), 6u);
  delete set;
  GSet* wide = SetOf<int64_t>(GetiQ(), {-1, 1});
  // The signed order puts -1 before 1.
  EXPECT_EQ(Hex(Written(*wide)), "FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 01");
  delete wide;
  GSet* bytes = SetOf<uint8_t>(GetuB(), {0xFF, 0x01});
  // The unsigned order puts 0x01 before 0xFF.
  EXPECT_EQ(Hex(Written(*bytes)), "01 FF");
  delete bytes;
}

TEST_F(GSets, ReadingAnElementTwiceGives130) {
  GSet* set = SetOf<int8_t>(GetiB(), {});
  TestReader reader(Bytes("01 01"));
  // A repeated element keeps a single copy and reports kDuplicateElement. The same holds for the
  // int8, string and float64 sets.
  EXPECT_EQ(set->ReadData(reader.Get(), 2), kDuplicateElement);
  EXPECT_EQ(set->Size(), 1u);
  delete set;

  GSet* strings = StringsOf({});
  TestReader twice(Bytes("00 00 00 01 61 00 00 00 01 61"));
  EXPECT_EQ(strings->ReadData(twice.Get(), 2), kDuplicateElement);
  EXPECT_EQ(Texts(*strings), (std::vector<std::string>{"a"}));
  delete strings;

  GSet* doubles = SetOf<double>(GetfD(), {});
  TestReader again(Bytes("3F F0 00 00 00 00 00 00 3F F0 00 00 00 00 00 00"));
  EXPECT_EQ(doubles->ReadData(again.Get(), 2), kDuplicateElement);
  EXPECT_EQ(doubles->Size(), 1u);
  delete doubles;
}

// Two different true words of the 16-bit Boolean compare as neither equal
// nor before each other; the set's order takes them for one element, and so
// does every insertion, whichever way the element is given.
TEST_F(GSets, ElementsTheOrderCannotTellApartAreOneElement) {
  // Each ownership mode is tried against a set that already holds the Boolean word 1.
  for (DataOwnership how : {kDataOwnershipCopy, kDataOwnershipSwap, kDataOwnershipAdopt}) {
    SCOPED_TRACE(static_cast<int>(how));
    GSet* set = SetOf<uint16_t>(TDRBooleanU16(), {1});
    ASSERT_NE(set, nullptr);
    uint16_t two = 2;
    void* given = &two;
    // Adoption needs a block from DSNewPtr that the set can dispose.
    if (how == kDataOwnershipAdopt) {
      given = DSNewPtr(sizeof(uint16_t));
      ASSERT_NE(given, nullptr);
      std::memcpy(given, &two, sizeof two);
    }
    bool present = false;
    EXPECT_EQ(set->Insert(given, how, &present), kNoError);
    // Every mode reports 2 as present and leaves the stored 1 in place; Contains finds 2 by the
    // same ordering.
    EXPECT_TRUE(present);
    EXPECT_EQ(Elements<uint16_t>(*set), (std::vector<uint16_t>{1}));
    EXPECT_TRUE(set->Contains(&two));
    delete set;
  }
}

TEST_F(GSets, ReadElementsJoinTheSetInAnyOrder) {
  GSet* set = SetOf<int32_t>(GetiL(), {5});
  TestReader reader(Bytes("00 00 00 07 00 00 00 01 00 00 00 06"));
  // Values read out of order merge with the existing 5 into one sorted set.
  EXPECT_EQ(set->ReadData(reader.Get(), 3), kNoError);
  EXPECT_EQ(Elements<int32_t>(*set), (std::vector<int32_t>{1, 5, 6, 7}));
  // A count of 0 or below reads nothing.
  TestReader nothing(Bytes("00 00 00 09"));
  // A negative count reads nothing, so the position stays at 0.
  EXPECT_EQ(set->ReadData(nothing.Get(), -3), kNoError);
  EXPECT_EQ(nothing.Position(), 0u);
  EXPECT_EQ(set->Size(), 4u);
  delete set;
}

TEST_F(GSets, ACountTheInputCannotHoldGives116BeforeAnythingIsRead) {
  struct Case {
    const char* name;
    TDR type;
  } cases[] = {{"int32", GetiL()}, {"string", GetStringTD()}, {"float64", GetfD()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The int32, string and float64 cases cover an integer set, the string set and the generic
    // set.
    GSet* set = GSet::Factory(kSetSpecializationFind, c.type, nullptr, nullptr);
    ReportCapture capture;
    TestReader reader(Bytes("00 00 00 01 00 00 00 02"));
    // A count of 0x7FFFFFFF cannot fit the 8 bytes given, so kOutOfRange comes back with the
    // position at 0 and the set still empty.
    EXPECT_EQ(set->ReadData(reader.Get(), 0x7FFFFFFF), kOutOfRange);
    EXPECT_EQ(reader.Position(), 0u);
    EXPECT_TRUE(set->IsEmpty());
    delete set;
  }
}

// --- Integers in runs --------------------------------------------------------------------
// Integer sets move their values in runs when the library's own writer,
// reader and byte-order converter are at work, and large sets are walked in
// strands split by value; neither may change a byte, a position or a status.

// The values big-endian in their width, as single writes give them.
template <class T>
std::vector<uint8_t> BigEndian(const std::vector<T>& values) {
  // Writes each value's bytes from the most significant down. The cast through uint64 sign-extends
  // negatives, so an int16 -1 gives FF FF and 0x0102 gives 01 02.
  std::vector<uint8_t> bytes;
  for (T v : values) {
    for (size_t i = sizeof(T); i-- > 0;) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  }
  return bytes;
}

// A set of the values inserted in shuffled order flattens to the values in
// order and reads back into an equal set.
template <class T>
void ExpectInOrderAndBack(const TDR& type, std::vector<T> values) {
  // The values are sorted for the expected bytes and shuffled with the fixed seed 7, so every run
  // inserts them in the same order. The Size check needs the values to be distinct, which is why
  // callers remove repeats.
  std::sort(values.begin(), values.end());
  std::vector<T> shuffled = values;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  GSet* set = GSet::Factory(kSetSpecializationFind, type, nullptr, nullptr);
  for (T v : shuffled) set->Insert(&v, kDataOwnershipCopy, nullptr);
  ASSERT_EQ(set->Size(), values.size());
  TestWriter writer;
  set->WriteData(writer.Get());
  EXPECT_EQ(writer.Get()->GetError(), kNoError);
  const std::vector<uint8_t> bytes = writer.Bytes();
  // The comparison is made with == inside EXPECT_TRUE so that a failure does not print tens of
  // thousands of bytes.
  EXPECT_TRUE(bytes == BigEndian(values));
  GSet* back = GSet::Factory(kSetSpecializationFind, type, nullptr, nullptr);
  TestReader reader(bytes);
  // Reading back must consume the whole input and give a set equal to the original.
  EXPECT_EQ(back->ReadData(reader.Get(), static_cast<int32_t>(values.size())), kNoError);
  EXPECT_EQ(reader.Position(), bytes.size());
  EXPECT_EQ(back->Compare(*set, false, false), 0);
  delete set;
  delete back;
}

TEST_F(GSets, LargeIntegerSetsAreWrittenInOrderWhateverTheirValues) {
  {
    SCOPED_TRACE("int32, evenly spread");
    std::vector<int32_t> values;
    // 40000 values from -100000 in steps of 7.
    for (int32_t i = 0; i < 40000; ++i) values.push_back(i * 7 - 100000);
    ExpectInOrderAndBack(GetiL(), values);
  }
  {
    SCOPED_TRACE("int32, bunched with one far value");
    // 20000 values bunched from 0 down to -19999, plus one value at the int32 maximum, far from
    // the rest.
    std::vector<int32_t> values = {0x7FFFFFFF};
    for (int32_t i = 0; i < 20000; ++i) values.push_back(-i);
    ExpectInOrderAndBack(GetiL(), values);
  }
  {
    SCOPED_TRACE("int16, every value");
    std::vector<int16_t> values;
    for (int32_t i = -32768; i <= 32767; ++i) values.push_back(static_cast<int16_t>(i));
    ExpectInOrderAndBack(GetiW(), values);
  }
  {
    SCOPED_TRACE("int64 and uint64 from end to end");
    std::vector<int64_t> signedValues = {INT64_MIN, INT64_MAX, -1, 0};
    // The extremes of both types are included by hand, and random values fill in between.
    std::vector<uint64_t> unsignedValues = {0, UINT64_MAX, 1ull << 63};
    std::mt19937_64 random(3);
    for (int i = 0; i < 20000; ++i) {
      signedValues.push_back(static_cast<int64_t>(random()));
      unsignedValues.push_back(random());
    }
    std::sort(signedValues.begin(), signedValues.end());
    // Random draws can repeat, so repeats are removed before the distinct-values Size check.
    signedValues.erase(std::unique(signedValues.begin(), signedValues.end()), signedValues.end());
    std::sort(unsignedValues.begin(), unsignedValues.end());
    unsignedValues.erase(std::unique(unsignedValues.begin(), unsignedValues.end()), unsignedValues.end());
    ExpectInOrderAndBack(GetiQ(), signedValues);
    ExpectInOrderAndBack(GetuQ(), unsignedValues);
  }
  {
    SCOPED_TRACE("uint8, every value");
    std::vector<uint8_t> values;
    for (int32_t i = 0; i < 256; ++i) values.push_back(static_cast<uint8_t>(i));
    ExpectInOrderAndBack(GetuB(), values);
  }
}

// A buffer that holds no more than a limit, as a long string's buffer does
// at its largest size.
class LimitedOutputBuf : public HandleOutputBuf {
 public:
  // The base constructor's argument is 16, and m_limit caps what the buffer will hold at `limit`
  // bytes.
  explicit LimitedOutputBuf(uint32_t limit) : HandleOutputBuf(16) { m_limit = limit; }
};

// A host's converter that does not write numbers as the library's do.
class OffByOneEndianizer : public _SwappingEndianizer {
 public:
  // Adds one before swapping, so every number it writes differs from the library converter's. For
  // example, 0 is written as 00 00 00 01.
  void Copy32(const void* src, void* dst) const override {
    uint32_t v;
    std::memcpy(&v, src, sizeof v);
    v = __builtin_bswap32(v + 1);
    std::memcpy(dst, &v, sizeof v);
  }
};

// A host's writer and reader that see every number.
class CountingWriter : public QXDataWriter {
 public:
  using QXDataWriter::QXDataWriter;
  // Counts each 32-bit number that reaches the writer, to show the set writes number by number
  // through a writer that is not the library's own.
  uint32_t WriteI32(int32_t v) override {
    ++numbers;
    return QXDataWriter::WriteI32(v);
  }
  int32_t numbers = 0;
};
class CountingReader : public QXDataReader {
 public:
  using QXDataReader::QXDataReader;
  // Counts each 32-bit number read, for the same check on the reading side.
  int32_t ReadI32() override {
    ++numbers;
    return QXDataReader::ReadI32();
  }
  int32_t numbers = 0;
};

TEST_F(GSets, IntegersInRunsKeepTheBytesPositionsAndStatusesOfSingleNumbers) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < 3000; ++i) values.push_back(i);
  GSet* set = GSet::Factory(kSetSpecializationFind, GetiL(), nullptr, nullptr);
  for (int32_t v : values) set->Insert(&v, kDataOwnershipCopy, nullptr);
  const std::vector<uint8_t> bigEndian = BigEndian(values);
  {
    SCOPED_TRACE("a buffer that fills up stops after the last number that fits");
    // The limit of 6002 bytes fits 1500 whole numbers but not the 1501st. Writing stops at 6000
    // bytes with kOutOfRange, and the bytes written so far match the single-number form.
    LimitedOutputBuf out(4 * 1500 + 2);
    QXDataWriter writer(&out, kCurrentVersion, BigEndianizer(), 0);
    set->WriteData(&writer);
    EXPECT_EQ(writer.GetError(), kOutOfRange);
    ASSERT_EQ(out.GetPosition(), 4u * 1500);
    UHandle h = out.GetHandle(0);
    EXPECT_TRUE(std::equal(*h, *h + 4 * 1500, bigEndian.begin()));
  }
  {
    SCOPED_TRACE("a counting buffer counts them");
    PreflightOutputBuf counter;
    QXDataWriter writer(&counter, kCurrentVersion, BigEndianizer(), 0);
    set->WriteData(&writer);
    // The counting buffer reports 4 bytes for each of the 3000 numbers.
    EXPECT_EQ(counter.GetBytesWritten(), 4u * 3000);
  }
  {
    SCOPED_TRACE("a writer that failed before writes nothing");
    HandleOutputBuf out(16);
    QXDataWriter writer(&out, kCurrentVersion, BigEndianizer(), 0);
    // The writer already holds an error, so the set writes nothing.
    writer.SetError(kOutOfMemory);
    set->WriteData(&writer);
    EXPECT_EQ(out.GetPosition(), 0u);
  }
  {
    SCOPED_TRACE("the native converter writes and reads little-endian");
    HandleOutputBuf out(16);
    QXDataWriter writer(&out, kCurrentVersion, NativeEndianizerInstance(), 0);
    set->WriteData(&writer);
    UHandle h = out.GetHandle(0);
    ASSERT_EQ(out.GetPosition(), 4u * 3000);
    // The native converter lays the numbers out as they are in memory, matching the values vector
    // byte for byte.
    EXPECT_EQ(std::memcmp(*h, values.data(), 4 * 3000), 0);
    GSet* back = GSet::Factory(kSetSpecializationFind, GetiL(), nullptr, nullptr);
    MemInputBuf in(*h, 4 * 3000);
    // Reading back with the same native converter gives an equal set.
    QXDataReader reader(&in, kCurrentVersion, nullptr, NativeEndianizerInstance(), 0);
    EXPECT_EQ(back->ReadData(&reader, 3000), kNoError);
    EXPECT_EQ(back->Compare(*set, false, false), 0);
    delete back;
  }
  {
    SCOPED_TRACE("a host's converter and a host's writer and reader see every number");
    const OffByOneEndianizer offByOne;
    HandleOutputBuf out(16);
    QXDataWriter writer(&out, kCurrentVersion, &offByOne, 0);
    set->WriteData(&writer);
    UHandle h = out.GetHandle(0);
    ASSERT_EQ(out.GetPosition(), 4u * 3000);
    // The first two values, 0 and 1, appear as 1 and 2, so the host's converter was applied to
    // each number.
    EXPECT_EQ(Hex(*h, 8), "00 00 00 01 00 00 00 02");
    HandleOutputBuf counted(16);
    CountingWriter host(&counted, kCurrentVersion, BigEndianizer(), 0);
    set->WriteData(&host);
    // The host's writer sees all 3000 numbers one by one.
    EXPECT_EQ(host.numbers, 3000);
    GSet* back = GSet::Factory(kSetSpecializationFind, GetiL(), nullptr, nullptr);
    TestReader bytes(bigEndian);
    // A counting reader over the test reader's buffer, with the library's big-endian converter.
    CountingReader reader(&bytes.buffer, kCurrentVersion, nullptr, BigEndianizer(), 0);
    EXPECT_EQ(back->ReadData(&reader, 3000), kNoError);
    EXPECT_EQ(reader.numbers, 3000);
    delete back;
  }
  {
    SCOPED_TRACE("a repeated value ends the read just after it");
    std::vector<int32_t> repeated = values;
    // Element 2000 repeats the value 1999 that comes before it.
    repeated[2000] = 1999;
    GSet* back = GSet::Factory(kSetSpecializationFind, GetiL(), nullptr, nullptr);
    TestReader reader(BigEndian(repeated));
    EXPECT_EQ(back->ReadData(reader.Get(), 3000), kDuplicateElement);
    // The read stops just after the repeat, the 2001st number at 8004 bytes, leaving the 2000
    // distinct values read before it.
    EXPECT_EQ(reader.Position(), 4u * 2001);
    EXPECT_EQ(back->Size(), 2000u);
    delete back;
  }
  delete set;
}

TEST_F(GSets, AnEmptyStringAndANullHandleAreOneElement) {
  GSet* set = StringsOf({""});
  LStrHandle none = nullptr;
  bool present = false;
  // A null handle is ordered as an empty string, so it finds the "" already in the set.
  EXPECT_EQ(set->Insert(&none, kDataOwnershipCopy, &present), kNoError);
  EXPECT_TRUE(present);
  EXPECT_TRUE(set->Contains(&none));
  EXPECT_EQ(set->Size(), 1u);
  delete set;
}

TEST_F(GSets, StringsAreCopiedMovedOrAdopted) {
  GSet* set = StringsOf({});
  LStrHandle copied = Text("c");
  // The set copies the text, and the caller keeps its handle and disposes it at the end.
  EXPECT_EQ(set->Insert(&copied, kDataOwnershipCopy, nullptr), kNoError);
  EXPECT_EQ(TextOf(copied), "c");  // the caller keeps its own
  LStrHandle moved = Text("m");
  EXPECT_EQ(set->Insert(&moved, kDataOwnershipSwap, nullptr), kNoError);
  EXPECT_EQ(moved, nullptr);
  // Present already: the moved handle stays with the caller, the adopted one
  // is disposed.
  LStrHandle again = Text("m");
  bool present = false;
  // When the element is present nothing is swapped in, so the handle stays with the caller.
  EXPECT_EQ(set->Insert(&again, kDataOwnershipSwap, &present), kNoError);
  EXPECT_TRUE(present);
  EXPECT_EQ(TextOf(again), "m");
  // When the element is present an adopted handle is disposed and nulled.
  EXPECT_EQ(set->Insert(&again, kDataOwnershipAdopt, &present), kNoError);
  EXPECT_TRUE(present);
  EXPECT_EQ(again, nullptr);
  // Another ownership value does nothing.
  EXPECT_EQ(set->Insert(&copied, static_cast<DataOwnership>(3), nullptr), kNoError);
  EXPECT_EQ(Texts(*set), (std::vector<std::string>{"c", "m"}));
  // The not-found pointer may be null.
  set->Remove(&copied, nullptr);
  EXPECT_EQ(Texts(*set), (std::vector<std::string>{"m"}));
  Dispose(copied);
  delete set;
}

TEST_F(GSets, GenericElementsAreBlocksOfTheirType) {
  GSet* set = SetOf<double>(GetfD(), {2.5, -1.0});
  double swapped = 7.0;
  // A swapped double leaves the caller's variable at the type's default.
  EXPECT_EQ(set->Insert(&swapped, kDataOwnershipSwap, nullptr), kNoError);
  EXPECT_EQ(swapped, 0.0);  // the caller's datum holds the default
  EXPECT_EQ(Elements<double>(*set), (std::vector<double>{-1.0, 2.5, 7.0}));
  double probe = 2.5;
  EXPECT_TRUE(set->Contains(&probe));
  bool notFound = true;
  set->Remove(&probe, &notFound);
  EXPECT_FALSE(notFound);
  EXPECT_FALSE(set->Contains(&probe));
  // After 2.5 is removed, the two remaining doubles are written in order, 8 big-endian bytes each.
  EXPECT_EQ(Hex(Written(*set)), "BF F0 00 00 00 00 00 00 40 1C 00 00 00 00 00 00");
  EXPECT_EQ(set->FlatDataSize(nullptr), 16u);
  delete set;
}

TEST_F(GSets, ComparisonOrdersByContextCountAndFirstDifference) {
  GSet* a = SetOf<int32_t>(GetiL(), {1, 2});
  GSet* b = SetOf<int32_t>(GetiL(), {1, 3});
  GSet* same = SetOf<int32_t>(GetiL(), {2, 1});
  GSet* longer = SetOf<int32_t>(GetiL(), {1, 2, 3});
  GSet* elsewhere = SetOf<int32_t>(GetiL(), {1, 2}, Context(0x1000));
  struct Case {
    const char* name;
    GSet* other;
    bool equalityOnly;
    bool ignoreContext;
    int32_t expected;
  } cases[] = {
      {"{1,2} with {1,3}", b, false, false, -1},
      {"{1,2} with {1,3}, equality only", b, true, false, 1},
      {"equal sets", same, false, false, 0},
      {"fewer elements", longer, false, false, -1},
      {"another context", elsewhere, false, false, -1},
      {"another context, ignored", elsewhere, false, true, 0},
      {"another context, equality only", elsewhere, true, false, 1},
  };
  // The other set's context is compared before its elements; equalityOnly turns any difference
  // into 1, and ignoreContext skips the context check. For {1,2} against {1,3}, the first
  // difference, 2 against 3, gives -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(a->Compare(*c.other, c.equalityOnly, c.ignoreContext), c.expected);
  }
  // The reverse order gives 1.
  EXPECT_EQ(b->Compare(*a, false, false), 1);
  // A set of another kind is not equal.
  GSet* strings = StringsOf({"a", "b"});
  // Sets of another element type compare as unequal even with the context ignored, and Assign
  // between them gives kBadArgument.
  EXPECT_EQ(a->Compare(*strings, false, true), 1);
  EXPECT_EQ(a->Assign(*strings), kBadArgument);
  for (GSet* s : {a, b, same, longer, elsewhere, strings}) delete s;
}

TEST_F(GSets, StringsAndBlocksCompareInTheirOrder) {
  GSet* ab = StringsOf({"a", "b"});
  GSet* ac = StringsOf({"c", "a"});
  // Strings order by text: "b" comes before "c".
  EXPECT_EQ(ab->Compare(*ac, false, false), -1);
  EXPECT_EQ(ac->Compare(*ab, false, false), 1);
  EXPECT_EQ(ac->Compare(*ab, true, false), 1);
  GSet* d1 = SetOf<double>(GetfD(), {1.0, 2.0});
  GSet* d2 = SetOf<double>(GetfD(), {2.0, 1.0});
  // The order of insertion does not matter; the two double sets compare equal.
  EXPECT_EQ(d1->Compare(*d2, false, false), 0);
  for (GSet* s : {ab, ac, d1, d2}) delete s;
}

TEST_F(GSets, MemoryFiguresCountElementsAndTheSet) {
  // Byte figures are counted in pointer widths, so the expectations hold on 32- and 64-bit builds
  // alike.
  const int32_t word = static_cast<int32_t>(sizeof(void*));
  GSet* set = SetOf<uint16_t>(GetuW(), {1, 2, 3});
  int32_t blocks = -1, bytes = -1;
  set->MemoryStats(&blocks, &bytes);
  // 46 bytes on the 32-bit build: 3 * (2 + 8) + 16.
  EXPECT_EQ(blocks, 4);
  // Three elements and the set make 4 blocks. Each element takes its 2 data bytes plus 2 words,
  // and the set takes 4 words, which is 86 bytes when a word is 8.
  EXPECT_EQ(bytes, 3 * (2 + 2 * word) + 4 * word);
  // Clearing without the set's own share returns only the elements' bytes and leaves the set's 4
  // words.
  EXPECT_EQ(set->ClearAndGetFreedBytes(false), 3 * (2 + 2 * word));
  EXPECT_TRUE(set->IsEmpty());
  // The blocks pointer may be null when only bytes are wanted.
  set->MemoryStats(nullptr, &bytes);
  EXPECT_EQ(bytes, 4 * word);
  delete set;

  // Without the host's size procedure each element counts one block; the
  // counts are added to.
  GSet* strings = StringsOf({"abc", "d"});
  blocks = 10;
  bytes = 100;
  strings->MemoryStats(&blocks, &bytes);
  // Without the procedure the handle data is not counted: 2 element blocks plus the set's block
  // are added to the 10 given.
  EXPECT_EQ(blocks, 10 + 2 + 1);
  EXPECT_EQ(bytes, 100 + 2 * 2 * word + 5 * word);
  // With it, what the host counts for each element joins.
  SetCompleteDataSizeProc([](const void* data, int32_t size, const TDR& type, uint32_t* count, uint32_t* bytes) {
    EXPECT_TRUE(type.IsString());
    EXPECT_EQ(size, static_cast<int32_t>(sizeof(void*)));
    *count += 1;
    *bytes += static_cast<uint32_t>(TextOf(*static_cast<const LStrHandle*>(data)).size());
  });
  blocks = bytes = 0;
  strings->MemoryStats(&blocks, &bytes);
  // Each string now counts 2 blocks, and the text lengths of "abc" and "d" add 4 bytes.
  EXPECT_EQ(blocks, 2 * 2 + 1);
  EXPECT_EQ(bytes, 4 + 2 * 2 * word + 5 * word);
  // With true, the freed bytes include the set's own 5 words, giving the same figure as
  // MemoryStats.
  EXPECT_EQ(strings->ClearAndGetFreedBytes(true), 4 + 2 * 2 * word + 5 * word);
  // The procedure is global, so it is reset before the tests that follow.
  SetCompleteDataSizeProc(nullptr);
  delete strings;

  GSet* doubles = SetOf<double>(GetfD(), {1.0});
  blocks = bytes = 0;
  doubles->MemoryStats(&blocks, &bytes);
  EXPECT_EQ(blocks, 2);
  // One double element takes 2 words, and the generic set itself 6 words.
  EXPECT_EQ(bytes, 2 * word + 6 * word);
  delete doubles;
}

// Maps every element to one value, or fails on a chosen one.
class ToConstant : public GDataTransformFunctor {
 public:
  // A failOn of 0 is never matched, so the functor never fails.
  explicit ToConstant(int8_t to, int8_t failOn = 0) : m_to(to), m_failOn(failOn) {}
  ZvErr Transform(void* data) override {
    if (m_failOn && *static_cast<int8_t*>(data) == m_failOn) return kGenericFailure;
    *static_cast<int8_t*>(data) = m_to;
    return kNoError;
  }

 private:
  int8_t m_to;
  int8_t m_failOn;
};

class Suffix : public GDataTransformFunctor {
 public:
  // Replaces the text with its first character followed by "!", disposing the old handle. On
  // "fail" it returns an error and leaves the handle as it was.
  ZvErr Transform(void* data) override {
    auto* h = static_cast<LStrHandle*>(data);
    const std::string text = TextOf(*h);
    if (text == "fail") return kGenericFailure;
    Dispose(*h);
    *h = Text(text.substr(0, 1) + "!");
    return kNoError;
  }
};

TEST_F(GSets, TransformedElementsMayCollide) {
  GSet* set = SetOf<int8_t>(GetiB(), {1, 2});
  bool collided = false;
  ToConstant zero(0);
  // Both 1 and 2 become 0, so they collide and one element remains.
  EXPECT_EQ(set->Transform(&zero, &collided), kNoError);
  EXPECT_TRUE(collided);
  EXPECT_EQ(Elements<int8_t>(*set), (std::vector<int8_t>{0}));
  // A failing functor leaves an integer set as it was.
  GSet* kept = SetOf<int8_t>(GetiB(), {1, 2});
  ToConstant failing(5, 2);
  // The functor fails on 2 after 1 has been changed, yet the integer set comes back as {1, 2}.
  EXPECT_EQ(kept->Transform(&failing, &collided), kGenericFailure);
  EXPECT_EQ(Elements<int8_t>(*kept), (std::vector<int8_t>{1, 2}));

  GSet* strings = StringsOf({"ab", "ac", "b"});
  Suffix suffix;
  // "ab" and "ac" both become "a!" and collide; "b" becomes "b!".
  EXPECT_EQ(strings->Transform(&suffix, &collided), kNoError);
  EXPECT_TRUE(collided);
  EXPECT_EQ(Texts(*strings), (std::vector<std::string>{"a!", "b!"}));
  // Elements a failure leaves untransformed stay in the set.
  GSet* failing2 = StringsOf({"a", "fail", "z"});
  // Unlike the integer set, "a" stays changed to "a!". The walk stops at "fail", leaving it and
  // "z" as they were, and the flag reports no collision.
  EXPECT_EQ(failing2->Transform(&suffix, &collided), kGenericFailure);
  EXPECT_FALSE(collided);
  EXPECT_EQ(Texts(*failing2), (std::vector<std::string>{"a!", "fail", "z"}));
  for (GSet* s : {set, kept, strings, failing2}) delete s;
}

TEST_F(GSets, CursorsWalkInOrderAndStopAtTheEnd) {
  GSet* set = SetOf<int32_t>(GetiL(), {20, 10});
  void* first = nullptr;
  void* last = nullptr;
  set->GetFirstLast(&first, &last);
  EXPECT_EQ(*static_cast<int32_t*>(first), 10);
  EXPECT_EQ(*static_cast<int32_t*>(last), 20);
  void* cursor = nullptr;
  ASSERT_EQ(set->NewIterator(&cursor), kNoError);
  int32_t atEnd = 0;
  // IterDerefNext returns the current element and then advances.
  EXPECT_EQ(*static_cast<int32_t*>(set->IterDerefNext(cursor, &atEnd)), 10);
  EXPECT_EQ(*static_cast<int32_t*>(set->IterDerefNext(cursor, &atEnd)), 20);
  // Past the end it returns the address of the at-end flag.
  EXPECT_EQ(set->IterDerefNext(cursor, &atEnd), &atEnd);
  // IterBegin moves the cursor back to the first element.
  set->IterBegin(cursor);
  EXPECT_EQ(*static_cast<int32_t*>(set->IterDeref(cursor)), 10);
  set->DeleteIterator(&cursor);
  // DeleteIterator nulls the caller's cursor.
  EXPECT_EQ(cursor, nullptr);
  // A null cursor pointer is accepted and still gives kNoError.
  EXPECT_EQ(set->NewIterator(nullptr), kNoError);

  // A cell from the factory is positioned by IterBegin.
  void* cell = GSet::IteratorFactory(kSetSpecializationFind, GetiL());
  ASSERT_NE(cell, nullptr);
  set->IterBegin(cell);
  EXPECT_EQ(*static_cast<int32_t*>(set->IterDeref(cell)), 10);
  GSet::IteratorUnfactory(kSetInt32, GetiL(), &cell);
  EXPECT_EQ(cell, nullptr);
  // A null cell pointer is accepted.
  GSet::IteratorUnfactory(kSetInt32, GetiL(), nullptr);

  GSet* empty = SetOf<int32_t>(GetiL(), {});
  // An empty set gives null for both first and last.
  empty->GetFirstLast(&first, &last);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(last, nullptr);
  delete empty;
  delete set;
}

TEST_F(GSets, ClonesAndAssignedSetsOwnTheirElements) {
  GSet* strings = StringsOf({"x", "y"});
  GSet* copy = strings->Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Texts(*copy), Texts(*strings));
  // The clone holds handles of its own, not the source's.
  EXPECT_NE(Elements<LStrHandle>(*copy)[0], Elements<LStrHandle>(*strings)[0]);
  EXPECT_EQ(copy->Assign(*copy), kNoError);
  EXPECT_EQ(copy->Size(), 2u);
  GSet* other = StringsOf({"z"});
  // Assign replaces "z" with copies of the source's elements.
  EXPECT_EQ(other->Assign(*strings), kNoError);
  EXPECT_EQ(Texts(*other), (std::vector<std::string>{"x", "y"}));

  GSet* doubles = SetOf<double>(GetfD(), {1.0, 2.0}, Context(0x40));
  GSet* clone = doubles->Clone();
  ASSERT_NE(clone, nullptr);
  // A clone keeps the source's context, so it still compares equal with the context checked.
  EXPECT_EQ(clone->GetContext(), Context(0x40));
  EXPECT_EQ(clone->Compare(*doubles, false, false), 0);
  EXPECT_EQ(doubles->Assign(*doubles), kNoError);
  EXPECT_EQ(doubles->Size(), 2u);
  GSet* ints = SetOf<int32_t>(GetiL(), {4});
  GSet* intClone = ints->Clone();
  EXPECT_EQ(Elements<int32_t>(*intClone), (std::vector<int32_t>{4}));
  for (GSet* s : {strings, copy, other, doubles, clone, ints, intClone}) delete s;
}

TEST_F(GSets, TheComparatorsOfTheElements) {
  GSet* ints = SetOf<int64_t>(GetiQ(), {});
  const int64_t a = -5, b = 3;
  // -5 against 3 gives exactly -1.
  EXPECT_EQ(ints->GetTriStateCompareFunctor()->Compare(&a, &b), -1);
  GSet* more = SetOf<int64_t>(GetiQ(), {});
  // Two sets of the same element type hand out the same functor object.
  EXPECT_EQ(ints->GetTriStateCompareFunctor(), more->GetTriStateCompareFunctor());
  GSet* strings = StringsOf({});
  LStrHandle x = Text("x");
  LStrHandle none = nullptr;
  // Any text orders after a null handle.
  EXPECT_GT(strings->GetTriStateCompareFunctor()->Compare(&x, &none), 0);
  GSet* doubles = SetOf<double>(GetfD(), {});
  const double one = 1, two = 2;
  EXPECT_LT(doubles->GetTriStateCompareFunctor()->Compare(&one, &two), 0);
  Dispose(x);
  for (GSet* s : {ints, more, strings, doubles}) delete s;
}

TEST_F(GSets, VerifyingAsksTheElementTypes) {
  GSet* ints = SetOf<int32_t>(GetiL(), {1});
  // Sets of valid elements report 0.
  EXPECT_EQ(ints->VerifyData(nullptr), 0);
  GSet* strings = StringsOf({"a"});
  EXPECT_EQ(strings->VerifyData(nullptr), 0);
  delete ints;
  delete strings;
}

TEST(GSetsDeathTest, AnUnknownSpecializationEndsTheProcess) {
  // Each of the three entry points aborts on an unknown specialization, and its message names the
  // entry point and the value given.
  EXPECT_DEATH(GSet::Factory(static_cast<StdSetSpecialization>(11), GetiL(), nullptr, nullptr),
               "Set specialization not implemented in Factory 11");
  EXPECT_DEATH(GSet::IteratorFactory(static_cast<StdSetSpecialization>(12), GetiL()),
               "Set specialization not implemented in IteratorFactory 12");
  void* cell = nullptr;
  EXPECT_DEATH(GSet::IteratorUnfactory(static_cast<StdSetSpecialization>(-1), GetiL(), &cell),
               "Set specialization not implemented in IteratorUnfactory -1");
}

}  // namespace
