// Enum and units attributes: editing, comparison, hashes and interning, and
// their flattened forms as bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "typhold/TDEnumUnits.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"

using namespace qxtest;

namespace {

TDWEnum EnumOf(std::initializer_list<const char*> items) {
  TDWEnum e;
  for (const char* item : items) EXPECT_EQ(e.AppendString(item), kNoError);
  return e;
}

// Writes the enum big-endian into a buffer that grows from 16 bytes, then checks that FlatSize
// agrees with the bytes actually written, so a size and flatten mismatch fails here before any
// byte comparison.
std::vector<uint8_t> Flattened(const TDEnumImp& e) {
  HandleOutputBuf out(16);
  BinDataWriter writer(&out, BigEndianizer());
  EXPECT_EQ(e.Flatten(&writer), kNoError);
  EXPECT_EQ(e.FlatSize(), out.GetPosition());
  return TakeBytes(out);
}

// The layout is a 16-bit count, then each item as a length byte and its bytes. For {"ab","c"} that
// is 2 + 3 + 2 = 7 bytes, so one pad byte brings it to 8. For {"a"} the 4 bytes are already even
// and get no pad.
TEST(TDEnumUnits, EnumFlattensItemsWithAPadByteAfterAnOddTotal) {
  const TDWEnum e = EnumOf({"ab", "c"});
  EXPECT_EQ(Hex(Flattened(*e.Get())), "00 02 02 61 62 01 63 00");
  const TDWEnum even = EnumOf({"a"});
  EXPECT_EQ(Hex(Flattened(*even.Get())), "00 01 01 61");

  // The trailing 7E lies past the record: reading must take the pad byte and stop at 8, leaving
  // the next record's byte unread.
  const std::vector<uint8_t> bytes = Bytes("00 02 02 61 62 01 63 00 7E");
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  BinDataReader reader(&in, BigEndianizer());
  TDWEnum back(TDEnumImpPtr(new TDEnumImp()));
  ASSERT_EQ(back.Get()->UnFlatten(&reader), kNoError);
  EXPECT_EQ(in.GetPosition(), 8u);  // the pad byte is consumed, the next one is not
  EXPECT_TRUE(back.Get()->IsSameAs(*e.Get()));
}

// The count promises three items and the second claims 5 bytes where only one remains. Reading
// fails but keeps the one item it finished, so a failed read can leave a partly filled enum.
TEST(TDEnumUnits, EnumReadingStopsAtTheEndOfItsInput) {
  const std::vector<uint8_t> bytes = Bytes("00 03 01 61 05 62");
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  BinDataReader reader(&in, BigEndianizer());
  TDEnumImpPtr e(new TDEnumImp());
  EXPECT_NE(e->UnFlatten(&reader), kNoError);
  EXPECT_EQ(e->GetNumStrings(), 1);
}

// Compare gives 3 for equal lists, 1 when the receiver's items are a leading part of the other's,
// 2 the reverse, and 0 once an item differs. StringsDiffer only looks at the positions both hold,
// so an empty or shorter matching list gives 0, while a null other list gives 1.
TEST(TDEnumUnits, EnumComparisons) {
  const TDWEnum ab = EnumOf({"a", "b"}), abc = EnumOf({"a", "b", "c"}), xbc = EnumOf({"x", "b", "c"});
  EXPECT_EQ(ab.Get()->Compare(*abc.Get()), 1);
  EXPECT_EQ(abc.Get()->Compare(*ab.Get()), 2);
  EXPECT_EQ(ab.Get()->Compare(*ab.Get()), 3);
  EXPECT_EQ(ab.Get()->Compare(*xbc.Get()), 0);
  EXPECT_EQ(EnumOf({"x", "b"}).Get()->StringsDiffer(EnumOf({"y", "b"}).Get()), 1);
  EXPECT_EQ(EnumOf({}).Get()->StringsDiffer(abc.Get()), 0);
  EXPECT_EQ(ab.Get()->StringsDiffer(abc.Get()), 0);
  EXPECT_EQ(ab.Get()->StringsDiffer(nullptr), 1);
  EXPECT_LT(ab.Get()->CompareForSorting(*abc.Get()), 0);
  EXPECT_EQ(abc.Get()->FindString(reinterpret_cast<const uint8_t*>("\x01" "c")), 2);
  EXPECT_EQ(abc.Get()->FindString(reinterpret_cast<const uint8_t*>("\x01" "z")), -1);
}

// Insert accepts positions 0 to the count inclusive, while replace and remove accept only 0 to
// count - 1. Each refusal leaves the list as it was, which is why the count after the edits is 3.
TEST(TDEnumUnits, EnumEditsAndTheirRefusals) {
  TDWEnum e = EnumOf({"a", "c"});
  EXPECT_EQ(e.InsertStringAt("b", 1), kNoError);
  EXPECT_EQ(e.InsertStringAt("d", 3), kNoError);  // at the count: appended
  EXPECT_EQ(e.InsertStringAt("e", 5), kBadArgument);
  EXPECT_EQ(e.ReplaceStringAt("D", 3), kNoError);
  EXPECT_EQ(e.ReplaceStringAt("x", 4), kBadArgument);
  EXPECT_EQ(e.RemoveString(0), kNoError);
  EXPECT_EQ(e.RemoveString(3), kBadArgument);
  ASSERT_EQ(e.GetNumStrings(), 3);
  EXPECT_EQ(std::memcmp(e.GetEltPStr(2), "\x01" "D", 2), 0);
  EXPECT_EQ(e.GetEltPStr(3), nullptr);
  EXPECT_EQ(e.AppendString(static_cast<const char*>(nullptr)), kBadArgument);
  // A writable handle with no imp answers kGenericFailure, unlike the kBadArgument of a null item.
  EXPECT_EQ(TDWEnum(TDEnumImpPtr()).AppendString("a"), kGenericFailure);
  EXPECT_EQ(e.RemoveAllStrings(), kNoError);
  EXPECT_EQ(e.GetNumStrings(), 0);
}

// Once the null item's append fails, the chain continues on the shared null handle, so "b" is
// never appended. Two reports at kDbgInfo2 are expected, one for each failed append.
TEST(TDEnumUnits, AFailedAppendInAChainSendsTheRestToTheSharedNullHandle) {
  ReportCapture capture;
  TDWEnum e;
  e << "a" << static_cast<const char*>(nullptr) << "b";
  EXPECT_EQ(e.GetNumStrings(), 1);
  int reports = 0;
  for (const Report& r : capture.Reports())
    if (r.text.find("TDWEnum::operator<<: AppendString failed (") == 0) {
      EXPECT_EQ(r.level, kDbgInfo2);
      ++reports;
    }
  EXPECT_EQ(reports, 2);
}

// Enums intern by item order, so {"off","on"} is a different object. Units are kept sorted, so the
// same pairs entered in either order intern to one object.
TEST(TDEnumUnits, EqualEnumsAndUnitsAreInternedOnce) {
  const TDREnum a = EnumOf({"on", "off"}).CheckIn();
  const TDREnum b = EnumOf({"on", "off"}).CheckIn();
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_NE(a.Get(), EnumOf({"off", "on"}).CheckIn().Get());
  TDWUnits u;
  u << std::pair<TDBaseUnits, short>(3, 1) << std::pair<TDBaseUnits, short>(2, -2);
  TDWUnits v;
  v << std::pair<TDBaseUnits, short>(2, -2) << std::pair<TDBaseUnits, short>(3, 1);
  EXPECT_EQ(u.CheckIn().Get(), v.CheckIn().Get());
  EXPECT_TRUE(u.CheckIn().UnitsMatch(v.CheckIn()));
  // A checked-out copy is private and equal.
  const TDWEnum copy = a.CheckOut();
  EXPECT_NE(copy.Get(), a.Get());
  EXPECT_TRUE(copy.Get()->IsSameAs(*a.Get()));
}

// The expected values show a unit of -13 read back under -3 and -10 under 0. A unit of 10 is
// refused without changing the count. An exponent that drops to 0, whether by SetUnit or by
// IncreaseExponent, removes the unit, so the count stays 1 until -10 adds unit 0.
TEST(TDEnumUnits, UnitValidation) {
  TDWUnits u;
  EXPECT_EQ(u.SetUnit(-13, 2), kNoError);
  EXPECT_EQ(u.GetExponent(-3), 2);
  EXPECT_EQ(u.GetExponent(-13), 0);
  EXPECT_EQ(u.HasPolyUnits(), 1);
  EXPECT_EQ(u.SetUnit(10, 1), kBadArgument);
  EXPECT_EQ(u.GetNumUnits(), 1);
  EXPECT_EQ(u.SetUnit(3, 4), kNoError);
  EXPECT_EQ(u.SetUnit(3, 0), kNoError);
  EXPECT_EQ(u.GetExponent(3), 0);
  EXPECT_EQ(u.IncreaseExponent(2, 1), kNoError);
  EXPECT_EQ(u.IncreaseExponent(2, -1), kNoError);
  EXPECT_EQ(u.GetNumUnits(), 1);
  EXPECT_EQ(u.SetUnit(-10, 1), kNoError);  // -10 is unit 0, radians
  EXPECT_EQ(u.GetExponent(0), 1);
  TDUnitPair pairs[3] = {};
  // Both stored pairs come back in ascending unit order even though -3 was entered first. The
  // call's return value is 1 here.
  EXPECT_EQ(u.GetUnits(3, pairs), 1);
  EXPECT_EQ(pairs[0].unit, -3);  // ascending: the polymorphic units first
  EXPECT_EQ(pairs[1].unit, 0);
  EXPECT_EQ(TDWUnits(TDUnitsImpPtr()).SetUnit(1, 1), kGenericFailure);
  EXPECT_EQ(TDRUnits().GetUnits(1, pairs), 0);
}

// Set in the order 3, then 2, the pairs are written ascending: a 16-bit count, then a 16-bit unit
// and a 16-bit exponent per pair, with -2 as FF FE. Reading the bytes back must give an equal
// object with the same hash.
TEST(TDEnumUnits, UnitsFlattenInAscendingOrder) {
  TDWUnits u;
  u.SetUnit(3, 1);
  u.SetUnit(2, -2);
  HandleOutputBuf out(16);
  BinDataWriter writer(&out, BigEndianizer());
  ASSERT_EQ(u.Get()->Flatten(&writer), kNoError);
  const std::vector<uint8_t> bytes = TakeBytes(out);
  EXPECT_EQ(Hex(bytes), "00 02 00 02 FF FE 00 03 00 01");
  EXPECT_EQ(u.Get()->FlatSize(), bytes.size());
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  BinDataReader reader(&in, BigEndianizer());
  TDUnitsImpPtr back(new TDUnitsImp());
  ASSERT_EQ(back->UnFlatten(&reader), kNoError);
  EXPECT_TRUE(back->IsSameAs(*u.Get()));
  EXPECT_EQ(back->GetHashValue(), u.Get()->GetHashValue());
}

}  // namespace
