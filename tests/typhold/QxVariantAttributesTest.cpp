// The attributes of a variant: name order, replacing, reading with and
// without a destination, empty values, deleting, indexing, enumerating and
// the export into array handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VariantTestSupport.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDOther.h"
#include "typhold/TDVariant.h"
#include "zorvik/MemoryExtras.h"

namespace {

using qxtest::Bytes;
using qxtest::DisposeLStr;
using qxtest::FlattenedVariant;
using qxtest::Hex;
using qxtest::ReportCapture;
using qxtest::TestReader;
using qxtest::TextOf;

using QxVariantAttributes = qxtest::VariantTest;

// Sets an int32 attribute and fails the test if the call is refused; the final 0 is passed as
// flags. `replaced` receives 0 when the name is new and 1 when an existing value was overwritten.
void SetI32(QxVariant& v, const std::string& name, int32_t n, int32_t* replaced = nullptr) {
  ASSERT_EQ(v.SetAttribute(name, &n, GetiL(), replaced, 0), kNoError);
}

// Collects the names in the enumerator's order. EnumAttributeNext is called exactly
// GetAttributeCount times, so the enumerator is never asked past its end. The null value argument
// asks for names only. Every Begin must be paired with the End below.
std::vector<std::string> Names(const QxVariant& v) {
  std::vector<std::string> names;
  QxVariantAttrEnumerator* e = nullptr;
  EXPECT_EQ(v.EnumAttributeBegin(&e), kNoError);
  for (int32_t i = 0; i < v.GetAttributeCount(); ++i) {
    const char* name = nullptr;
    v.EnumAttributeNext(e, &name, nullptr);
    names.push_back(name);
  }
  v.EnumAttributeEnd(e);
  return names;
}

// Names are ordered by their bytes: "a" sorts before "ab" because it is a prefix of it, and both
// sort before "b" because 0x61 < 0x62.
TEST_F(QxVariantAttributes, NamesAreInByteOrderAndSettingAgainReplaces) {
  QxVariant v;
  // Starts at -1 so that the check below proves the call wrote 0, rather than seeing a leftover
  // value.
  int32_t replaced = -1;
  SetI32(v, "b", 1, &replaced);
  EXPECT_EQ(replaced, 0);
  SetI32(v, "a", 2);
  SetI32(v, "ab", 3);
  EXPECT_EQ(Names(v), (std::vector<std::string>{"a", "ab", "b"}));
  // Setting an existing name again overwrites it: replaced becomes 1, the count stays at 3, and
  // the read gives 4 instead of 3.
  SetI32(v, "ab", 4, &replaced);
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(v.GetAttributeCount(), 3);
  int32_t n = 0;
  EXPECT_EQ(v.GetAttribute("ab", &n, GetiL(), 0), kNoError);
  EXPECT_EQ(n, 4);

  // Indexing follows the same order; out of range gives the ends.
  EXPECT_EQ(v.GetIndAttribute(1)->first, "ab");
  // With three attributes the valid indices are 0 to 2: -5 clamps to the first, "a", while 3 is
  // past the last and gives the end iterator rather than "b".
  EXPECT_EQ(v.GetIndAttribute(-5)->first, "a");
  EXPECT_EQ(v.GetIndAttribute(3), v.GetAttrMapEnd());
  // Past the last one the enumerator answers nothing.
  QxVariantAttrEnumerator* e = nullptr;
  ASSERT_EQ(v.EnumAttributeBegin(&e), kNoError);
  const char* name = nullptr;
  const QxVariant* value = nullptr;
  // Four calls over three attributes: the fourth call nulls both outputs, overwriting the "b" left
  // by the third.
  for (int i = 0; i < 4; ++i) v.EnumAttributeNext(e, &name, &value);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(value, nullptr);
  v.EnumAttributeEnd(e);
}

TEST_F(QxVariantAttributes, BadArgumentsAreRefusedWithoutAMap) {
  QxVariant v;
  int32_t n = 1;
  // The empty name is refused before any map is made, so the variant still points at the shared
  // empty map.
  EXPECT_EQ(v.SetAttribute("", &n, GetiL(), nullptr, 0), kBadArgument);
  EXPECT_EQ(v.GetAttrMapBegin(), QxVariantSharedEmptyAttrMap().cbegin());
  // Captures reports from here on. The null data pointer and the default, typeless TDR are both
  // refused under the same report id, which gives the count of 2.
  ReportCapture capture;
  EXPECT_EQ(v.SetAttribute("a", nullptr, GetiL(), nullptr, 0), kBadArgument);
  EXPECT_EQ(v.SetAttribute("a", &n, TDR(), nullptr, 0), kBadArgument);
  EXPECT_EQ(capture.WithId(0x5a68a7d0).size(), 2u);
  EXPECT_TRUE(capture.Has(0x5a68a7d0, "QxVariant::SetAttribute - invalid data pointer"));
  // Returns kBadArgument rather than kAttributeNotFound for the absent "a", so the missing type is
  // checked before the lookup.
  EXPECT_EQ(v.GetAttribute("a", &n, TDR(), 0), kBadArgument);
  EXPECT_TRUE(capture.Has(0x66ceceb0, "QxVariant::GetAttribute - no td"));
  EXPECT_EQ(v.GetAttributeCount(), 0);
  EXPECT_EQ(v.FindAttribute("a"), QxVariantSharedEmptyAttrMap().cend());
}

// Names are also handed out as C strings (enumerated, indexed): one holding a
// NUL byte would read there as another name, so every setter refuses it, as
// it refuses the empty name.
TEST_F(QxVariantAttributes, ANameHoldingANulByteIsRefusedByEverySetter) {
  // Built with an explicit length of 3 so that the NUL stays inside; constructing from a plain C
  // string would stop at it and give "a".
  const std::string withNul("a\0b", 3);
  QxVariant* v = QxVariant::Create();
  int32_t one = 1;
  ASSERT_EQ(v->SetAttribute("a", &one, GetiL(), nullptr, 0), kNoError);
  int32_t two = 2;
  LStrHandle handle = qxtest::NewLStr(withNul);
  // A length byte of 3, then the bytes 'a', NUL and 'b'.
  const unsigned char pascal[] = {3, 'a', 0, 'b'};
  struct Case {
    const char* what;
    ZvErr status;
  } cases[] = {
      {"SetAttribute", v->SetAttribute(withNul, &two, GetiL(), nullptr, 0)},
      {"QxVariantSetAttributeTD by string", QxVariantSetAttributeTD(&v, withNul, &two, GetiL(), nullptr)},
      {"QxVariantSetAttributeTD by handle", QxVariantSetAttributeTD(&v, handle, &two, GetiL(), nullptr)},
      {"a Pascal-string name", QxVariantPStrSetUI32Attr(&v, pascal, 2)},
      {"a narrow name", QxVariantNarrowStringSetUI32Attr(&v, withNul, 2)},
  };
  // Safe to dispose here because every status was captured while `cases` was initialised.
  DisposeLStr(handle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status, kBadArgument);
  }
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Names(*v), std::vector<std::string>{"a"});
  EXPECT_EQ(v->HasAttribute(withNul), 0);
  QxVariantDestroy(v);
}

TEST_F(QxVariantAttributes, ReadingCopiesConvertsTestsOrRefuses) {
  QxVariant v;
  SetI32(v, "n", 12);
  struct Case {
    const char* what;
    const char* name;
    const TDR& type;
    bool withData;
    ZvErr status;
  } cases[] = {
      {"absent", "x", GetiL(), true, kAttributeNotFound},
      {"as its type", "n", GetiL(), true, kNoError},
      {"as a double, converted", "n", GetfD(), true, kNoError},
      {"as a string", "n", GetStringTD(), true, kAttributeWrongType},
      {"test: compatible", "n", GetfD(), false, kNoError},
      {"test: incompatible", "n", GetStringTD(), false, kAttributeWrongType},
      {"test: absent", "x", GetfD(), false, kAttributeNotFound},
  };
  // A uint64_t is wide enough for either an int32 or a double. A null destination makes the call
  // only test presence and convertibility, giving the same status as a real read without writing
  // anything.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t datum = 0;
    EXPECT_EQ(v.GetAttribute(c.name, c.withData ? &datum : nullptr, c.type, 0), c.status);
  }
  double d = 0;
  // The stored int32 12 converts on reading to the double 12.0.
  ASSERT_EQ(v.GetAttribute("n", &d, GetfD(), 0), kNoError);
  EXPECT_EQ(d, 12.0);
}

TEST_F(QxVariantAttributes, AVariantDatumStoresItsContentsAndReadsIntoAVariant) {
  QxVariant inner;
  int32_t n = 8;
  ASSERT_EQ(inner.SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  QxVariant v;
  QxVariant* datum = &inner;
  // The variant type's datum is a QxVariant*, so its address is passed, not the address of
  // `inner`.
  ASSERT_EQ(v.SetAttribute("v", &datum, GetQxVariantTD(), nullptr, 0), kNoError);
  // Held as an int32, not as a variant holding one.
  EXPECT_EQ(v.GetAttrTDR("v"), GetiL());
  int32_t read = 0;
  EXPECT_EQ(v.GetAttribute("v", &read, GetiL(), 0), kNoError);
  EXPECT_EQ(read, 8);
  QxVariant target;
  QxVariant* targetPtr = &target;
  // Reading as a variant fills the existing target: the pointer is left unchanged and the target
  // takes the int32 type.
  EXPECT_EQ(v.GetAttribute("v", &targetPtr, GetQxVariantTD(), 0), kNoError);
  EXPECT_EQ(targetPtr, &target);
  EXPECT_EQ(target.GetType(), GetiL());
  EXPECT_EQ(*static_cast<int32_t*>(v.GetAttrDataPtr("v")), 8);
}

TEST_F(QxVariantAttributes, AnEmptyValueReadsOnlyIntoAVariant) {
  // Empty attribute values come from the flattened form, as null pointers.
  const std::string bytes = "21 01 80 01 " + Hex(Bytes("00 00 00 01 00 04 00 00 00 01 00 00")) +
                            " 00 00 00 01 00 00 00 01 65 " + Hex(FlattenedVariant(nullptr));
  TestReader reader(Bytes(bytes), 0x21018001);
  QxVariant v;
  QxVariant* vp = &v;
  // Unflattens into the existing `v` through the pointer `vp`.
  ASSERT_EQ(QxVariantUnFlatten(reader.Get(), &vp, 0), kNoError);
  ASSERT_EQ(v.GetAttributeCount(), 1);
  // The one attribute's value is a null pointer, so its data pointer and its type are null as
  // well.
  EXPECT_EQ(v.GetAttrMapBegin()->second, nullptr);
  EXPECT_EQ(v.GetAttrDataPtr("e"), nullptr);
  EXPECT_TRUE(v.GetAttrTDR(v.GetAttrMapBegin()).IsNull());
  int32_t n = 3;
  EXPECT_EQ(v.GetAttribute("e", &n, GetiL(), 0), kAttributeWrongType);
  QxVariant* held = QxVariant::Create();
  // `held` was just created, yet the read writes null over the pointer it was given.
  EXPECT_EQ(v.GetAttribute("e", &held, GetQxVariantTD(), 0), kNoError);
  EXPECT_EQ(held, nullptr);
}

TEST_F(QxVariantAttributes, DeletingOneKeepsTheMapAndDeletingAllRemovesIt) {
  QxVariant v;
  SetI32(v, "a", 1);
  EXPECT_EQ(v.DeleteAttribute("b", 0), kAttributeNotFound);
  EXPECT_EQ(v.DeleteAttribute("", 0), kBadArgument);
  EXPECT_EQ(v.DeleteAttribute("a", 0), kNoError);
  EXPECT_EQ(v.GetAttributeCount(), 0);
  // Deleting the last attribute keeps the variant's own map, now empty. DeleteAllAttributes below
  // instead returns the variant to the shared empty map, after which IsEmpty reports 1.
  EXPECT_NE(v.GetAttrMapBegin(), QxVariantSharedEmptyAttrMap().cbegin());
  EXPECT_EQ(v.DeleteAttribute("a", 0), kAttributeNotFound);
  SetI32(v, "b", 2);
  EXPECT_EQ(v.DeleteAllAttributes(0), kNoError);
  EXPECT_EQ(v.GetAttrMapBegin(), QxVariantSharedEmptyAttrMap().cbegin());
  EXPECT_EQ(v.IsEmpty(), 1);
}

TEST_F(QxVariantAttributes, AllAttributesGoIntoHandlesOfExactlyTheCount) {
  QxVariant v;
  SetI32(v, "x", 1);
  SetI32(v, "y", 2);
  QxVariantAttrNameArrRec** names = nullptr;
  QxVariantAttrValueArrRec** values = nullptr;
  // Five elements each, the surplus ones live.
  QxVariantArray** five = nullptr;
  // Five live variants are placed in the handle, more than the two attributes need.
  ASSERT_EQ(ReallocQxVariantArrayHandle(&five, 5), kNoError);
  for (int32_t i = 0; i < 5; ++i) (*five)->elt[i] = QxVariant::Create();
  values = five;
  // Names and values are requested in separate calls; a null handle address skips that half. The
  // values handle comes back holding exactly 2 elements.
  ASSERT_EQ(v.GetAllAttributes(nullptr, &values, 0), kNoError);
  ASSERT_EQ(v.GetAllAttributes(&names, nullptr, 0), kNoError);
  ASSERT_EQ((*names)->count, 2);
  ASSERT_EQ((*values)->count, 2);
  EXPECT_EQ(TextOf((*names)->elt[0]), "x");
  EXPECT_EQ(TextOf((*names)->elt[1]), "y");
  int32_t n = 0;
  // Element 1 holds the value of "y", 2, in the same order as the names.
  ASSERT_EQ((*values)->elt[1]->GetContents(&n, GetiL(), 0, 0, 0), kNoError);
  EXPECT_EQ(n, 2);

  QxVariant none;
  // A variant with no attributes sets both handles to null, even though both held handles on
  // entry.
  ASSERT_EQ(none.GetAllAttributes(&names, &values, 0), kNoError);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(values, nullptr);
}

TEST_F(QxVariantAttributes, ArrayHandlesAreResizedAndDisposed) {
  QxVariantArray** h = nullptr;
  // Reallocating from a null handle allocates one with a count of 2.
  ASSERT_EQ(ReallocQxVariantArrayHandle(&h, 2), kNoError);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ((*h)->count, 2);
  (*h)->elt[0] = QxVariant::Create();
  // Growing the handle keeps elt[0] and leaves the new slots null.
  ASSERT_EQ(ReallocQxVariantArrayHandle(&h, 4), kNoError);
  EXPECT_NE((*h)->elt[0], nullptr);
  EXPECT_EQ((*h)->elt[3], nullptr);
  // A size of 0 sets the handle back to null.
  ASSERT_EQ(ReallocQxVariantArrayHandle(&h, 0), kNoError);
  EXPECT_EQ(h, nullptr);
  // A null handle address is refused.
  EXPECT_EQ(ReallocQxVariantArrayHandle(nullptr, 1), kBadArgument);

  ASSERT_EQ(ReallocQxVariantArrayHandle(&h, 1), kNoError);
  (*h)->elt[0] = QxVariant::Create();
  EXPECT_EQ(DisposeQxVariantAttrValueArrHdl(h), kNoError);
  // What is no handle is left alone.
  int32_t notAHandle[4] = {};
  EXPECT_EQ(DisposeQxVariantAttrValueArrHdl(notAHandle), kNoError);
}

}  // namespace
