// The variant object: its layout, storing values (block reuse, sub-types,
// swap, in-place conversion, failures), reading them back, deep copies, the
// conversions between variants and data, and the hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "VariantTestSupport.h"
#include "typhold/TDArray.h"
#include "typhold/TDOther.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TDVariant.h"

namespace {

using qxtest::ClusterValue;
using qxtest::DisposeLStr;
using qxtest::NewLStr;
using qxtest::ReportCapture;
using qxtest::TextOf;
using qxtest::U;

using QxVariantObject = qxtest::VariantTest;

// Reads the first four bytes of the data block with memcpy, so the block must exist and hold an
// int32.
int32_t I32Of(const QxVariant& v) {
  int32_t n = 0;
  std::memcpy(&n, v.GetDataPtr(), sizeof n);
  return n;
}

// A four-byte kind whose copies fail: a store of it fails after its block
// was made.
class FailingCopyImp : public TDImp {
 public:
  // A uint32-coded kind with no name or typedef that reports four bytes. Its CopyData always
  // returns kOutOfMemory, so a store fails only after the block exists.
  FailingCopyImp() : TDImp(TDNameImpPtr(), TDTypedefImpPtr()) {}
  int16_t GetTypeCode() const override { return kTDUInt32Code; }
  // An empty copy of the type is another FailingCopyImp, so any type derived from it fails the
  // same way.
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) FailingCopyImp); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 4; }
  ZvErr CopyData(const void*, void*, int32_t, const QXContext*) const override { return kOutOfMemory; }
};

TEST_F(QxVariantObject, ANewVariantIsEmptyAndPackedAsTheReferenceBuildLaysItOut) {
  // Table of operations, flag byte, block, map, two counts, type.
  EXPECT_EQ(sizeof(QxVariant), 4 * sizeof(void*) + 9);
  QxVariant v;
  EXPECT_EQ(v.IsEmpty(), 1);
  EXPECT_EQ(v.IsSane(), 1);
  EXPECT_EQ(v.GetType(), GetVoidTD());
  EXPECT_EQ(v.GetDataPtr(), nullptr);
  EXPECT_EQ(v.GetAttributeCount(), 0);
  // A new variant's flag byte reads 1.
  EXPECT_EQ(v.GetFlagByte(), 1);
  // Create returns a heap variant that the caller deletes.
  QxVariant* made = QxVariant::Create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->IsEmpty(), 1);
  delete made;
}

TEST_F(QxVariantObject, TheSameTypeKeepsTheBlockAndAnotherMakesANewOne) {
  QxVariant v;
  int32_t five = 5, six = 6;
  ASSERT_EQ(v.SetContents(&five, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  void* block = v.GetDataPtr();
  ASSERT_NE(block, nullptr);
  // Same type as before, so the same block is overwritten with 6.
  ASSERT_EQ(v.SetContents(&six, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  EXPECT_EQ(v.GetDataPtr(), block);
  EXPECT_EQ(I32Of(v), 6);

  double d = 2.5;
  // A double is a different type of a different size, so a new block replaces the old one.
  ASSERT_EQ(v.SetContents(&d, GetfD(), 0, 0, 0, 0, 0, nullptr), kNoError);
  EXPECT_NE(v.GetDataPtr(), block);
  EXPECT_EQ(v.GetType(), GetfD());
  double back = 0;
  std::memcpy(&back, v.GetDataPtr(), 8);
  EXPECT_EQ(back, 2.5);
  // No data stores the type's default.
  ASSERT_EQ(v.SetContents(nullptr, GetfD(), 0, 0, 0, 0, 0, nullptr), kNoError);
  std::memcpy(&back, v.GetDataPtr(), 8);
  EXPECT_EQ(back, 0.0);
}

TEST_F(QxVariantObject, InPlaceConversionKeepsABlockTheNewValueFitsIn) {
  struct Case {
    const char* what;
    int32_t inPlace;
    bool kept;
  } cases[] = {{"without the conversion word", 0, false}, {"with it", 1, true}};
  // Each case starts from a fresh variant holding an 8-byte double.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QxVariant v;
    double d = 2.5;
    ASSERT_EQ(v.SetContents(&d, GetfD(), 0, 0, 0, 0, 0, nullptr), kNoError);
    void* block = v.GetDataPtr();
    // float64 to int32 differs in representation only.
    int32_t seven = 7;
    // The sixth argument is the conversion word. With 1 the 8-byte block is reused for the 4-byte
    // int32; with 0 a new block is made.
    ASSERT_EQ(v.SetContents(&seven, GetiL(), 0, 0, 0, c.inPlace, 0, nullptr), kNoError);
    EXPECT_EQ(v.GetDataPtr() == block, c.kept);
    EXPECT_EQ(v.GetType(), GetiL());
    EXPECT_EQ(I32Of(v), 7);
  }
  // int32 to float64 needs a larger block, whatever the word says.
  QxVariant v;
  int32_t n = 3;
  ASSERT_EQ(v.SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  void* block = v.GetDataPtr();
  double d = 1.5;
  // The 4-byte block cannot hold an 8-byte double, so a new block is made even with the word set
  // to 1.
  ASSERT_EQ(v.SetContents(&d, GetfD(), 0, 0, 0, 1, 0, nullptr), kNoError);
  EXPECT_NE(v.GetDataPtr(), block);
  double back = 0;
  std::memcpy(&back, v.GetDataPtr(), 8);
  EXPECT_EQ(back, 1.5);
}

TEST_F(QxVariantObject, AttributesStayOrGoWithTheKeepWord) {
  QxVariant v;
  int32_t n = 1;
  ASSERT_EQ(v.SetAttribute("a", &n, GetiL(), nullptr, 0), kNoError);
  // A third argument of 1 keeps the existing attributes across the store.
  ASSERT_EQ(v.SetContents(&n, GetiL(), 1, 0, 0, 0, 0, nullptr), kNoError);
  EXPECT_EQ(v.GetAttributeCount(), 1);
  // SetToEmpty(0) clears the type and the block but keeps the attribute. The variant then reports
  // not empty, because emptiness needs no attributes either.
  ASSERT_EQ(v.SetToEmpty(0), kNoError);
  EXPECT_EQ(v.GetType(), GetVoidTD());
  EXPECT_EQ(v.GetDataPtr(), nullptr);
  EXPECT_EQ(v.GetAttributeCount(), 1);
  EXPECT_EQ(v.IsEmpty(), 0);
  // A third argument of 0 drops the attributes along with the old value.
  ASSERT_EQ(v.SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  EXPECT_EQ(v.GetAttributeCount(), 0);
}

TEST_F(QxVariantObject, SubStringsAreStoredAsStringsNamedLikeTheirType) {
  const char chars[] = "hello world";
  struct Case {
    const char* name;
    bool named;
  } cases[] = {{"label", true}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    // The sub-string type is built either with the name "label" or with none, so both paths are
    // checked.
    const TDRSubString sub(c.name ? U(c.name) : nullptr, -1);
    std::vector<uint8_t> datum(static_cast<size_t>(sub.DataSizeCore(nullptr)), 0);
    // The datum points at the first 5 characters of chars, so the stored string must be "hello".
    TDSetSubStringFields(datum.data(), {reinterpret_cast<const uint8_t*>(chars), 5, 1});
    QxVariant v;
    ASSERT_EQ(v.SetContents(datum.data(), sub, 0, 0, 0, 0, 0, nullptr), kNoError);
    const TDR stored = v.GetType();
    // The stored type must be a plain string type (IsStringOnly), not the sub-string type that was
    // passed in.
    EXPECT_TRUE(stored.IsStringOnly());
    if (c.named) {
      EXPECT_EQ(stored, TDRString(U("label"), -1));
    } else {
      EXPECT_EQ(stored, GetStringTD());
    }
    EXPECT_EQ(TextOf(*static_cast<LStrHandle*>(v.GetDataPtr())), "hello");
  }
}

TEST_F(QxVariantObject, SubArraysAreStoredAsArrays) {
  const int32_t values[] = {1, 2, 3};
  // A one-dimensional sub-array over int32. Its datum gets a pointer to values, a dimension size
  // of 3 and a stride of 4 bytes, each written at the offset the type reports.
  const TDRSubArray sub(1, GetiL(), nullptr);
  std::vector<uint8_t> datum(static_cast<size_t>(sub.DataSizeCore(nullptr)), 0);
  const void* first = values;
  std::memcpy(datum.data() + sub.GetArrayPtrOffset(nullptr), &first, sizeof first);
  const int32_t count = 3, stride = 4;
  std::memcpy(datum.data() + sub.GetDimSizeOffset(0, nullptr), &count, 4);
  std::memcpy(datum.data() + sub.GetStrideOffset(0, nullptr), &stride, 4);
  QxVariant v;
  ASSERT_EQ(v.SetContents(datum.data(), sub, 0, 0, 0, 0, 0, nullptr), kNoError);
  EXPECT_TRUE(v.GetType().IsArray());
  EXPECT_EQ(v.GetType().CmpTD(TDRArray(1, GetiL(), nullptr), 0), 0);
  // The array is stored as a handle. Its first int32 is the dimension size 3, and the elements
  // begin at the aligned offset after those 4 bytes.
  const UHandle h = *static_cast<UHandle*>(v.GetDataPtr());
  ASSERT_NE(h, nullptr);
  int32_t stored[4];
  std::memcpy(stored, *h, sizeof stored);
  EXPECT_EQ(stored[0], 3);
  const int32_t* elements =
      reinterpret_cast<const int32_t*>(*h + TDRArray(1, GetiL(), nullptr).GetEltTD().AlignDatumCore(4, nullptr));
  EXPECT_EQ(elements[0], 1);
  EXPECT_EQ(elements[2], 3);
}

TEST_F(QxVariantObject, TypesWithoutDataLeaveNoBlock) {
  QxVariant v;
  int32_t n = 3;
  ASSERT_EQ(v.SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  // An empty cluster has no data, so the int32's block is dropped and none replaces it.
  ASSERT_EQ(v.SetContents(nullptr, TDRCluster(U("")), 0, 0, 0, 0, 0, nullptr), kNoError);
  EXPECT_EQ(v.GetDataPtr(), nullptr);
  EXPECT_TRUE(v.GetType().IsClust());
  // Void ignores the given data pointer, which leaves the variant empty with no block.
  ASSERT_EQ(v.SetContents(&n, GetVoidTD(), 0, 0, 0, 0, 0, nullptr), kNoError);
  EXPECT_EQ(v.GetDataPtr(), nullptr);
  EXPECT_EQ(v.IsEmpty(), 1);
}

TEST_F(QxVariantObject, ANullTypeIsRefusedAndChangesNothing) {
  QxVariant v;
  int32_t n = 9;
  ASSERT_EQ(v.SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  ReportCapture capture;
  // A null type is refused with kBadArgument and reported, and the stored int32 9 stays exactly as
  // it was.
  EXPECT_EQ(v.SetContents(&n, TDR(), 0, 0, 0, 0, 0, nullptr), kBadArgument);
  EXPECT_TRUE(capture.Has(0xf1eb4562, "QxVariant::SetContents - no srcDataTDR"));
  EXPECT_EQ(v.GetType(), GetiL());
  EXPECT_EQ(I32Of(v), 9);
  int32_t out = 0;
  EXPECT_EQ(v.GetContents(&out, TDR(), 0, 0, 0), kBadArgument);
  EXPECT_TRUE(capture.Has(0x784d1f35, "QxVariant::GetContents - no td"));
}

TEST_F(QxVariantObject, AFailedStoreLeavesTheVoidTypeAndNoBlock) {
  const TDR failing(TDImpPtr(new FailingCopyImp), 1);
  QxVariant v;
  int32_t n = 4;
  ASSERT_EQ(v.SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  ASSERT_EQ(v.SetAttribute("kept", &n, GetiL(), nullptr, 0), kNoError);
  uint32_t u = 1;
  // The keep word is 1, so the attribute survives. The copy fails after the block is made, and the
  // variant falls back to void with no block.
  EXPECT_EQ(v.SetContents(&u, failing, 1, 0, 0, 0, 0, nullptr), kOutOfMemory);
  EXPECT_EQ(v.GetType(), GetVoidTD());
  EXPECT_EQ(v.GetDataPtr(), nullptr);
  EXPECT_EQ(v.GetAttributeCount(), 1);
}

TEST_F(QxVariantObject, ReadingCopiesConvertsOrRefuses) {
  QxVariant v;
  int32_t seven = 7;
  ASSERT_EQ(v.SetContents(&seven, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  int32_t i = 0;
  EXPECT_EQ(v.GetContents(&i, GetiL(), 0, 0, 0), kNoError);
  EXPECT_EQ(i, 7);
  double d = 0;
  // The stored int32 7 converts on reading, so the double becomes 7.0.
  EXPECT_EQ(v.GetContents(&d, GetfD(), 0, 0, 0), kNoError);
  EXPECT_EQ(d, 7.0);
  LStrHandle text = nullptr;
  EXPECT_EQ(v.GetContents(&text, GetStringTD(), 0, 0, 0), kAttributeWrongType);
  EXPECT_EQ(text, nullptr);
  // Without a destination only the compatibility is decided.
  EXPECT_EQ(v.GetContents(nullptr, GetfD(), 0, 0, 0), kNoError);
  EXPECT_EQ(v.GetContents(nullptr, GetStringTD(), 0, 0, 0), kAttributeWrongType);

  // A variant holding a variant answers from the inner one.
  QxVariant outer;
  QxVariant* inner = &v;
  // outer stores a pointer to v under the variant type, and its reads are answered from v.
  ASSERT_EQ(outer.SetContents(&inner, GetQxVariantTD(), 0, 0, 0, 0, 0, nullptr), kNoError);
  EXPECT_EQ(outer.GetContents(&text, GetStringTD(), 0, 0, 0), kAttributeWrongType);
  EXPECT_EQ(outer.GetContents(&i, GetiL(), 0, 0, 0), kNoError);
  EXPECT_EQ(i, 7);
}

TEST_F(QxVariantObject, SwapModeHandsBackThePreviousValueOrTheDefault) {
  QxVariant v;
  LStrHandle old = NewLStr("old");
  // The store copies the string, so the caller still owns old and disposes it.
  ASSERT_EQ(v.SetContents(&old, GetStringTD(), 0, 0, 0, 0, 0, nullptr), kNoError);
  DisposeLStr(old);
  LStrHandle mine = NewLStr("new");
  // The block is kept: the caller gets the previous value back.
  ASSERT_EQ(v.SetContentsInplace(&mine, GetStringTD(), 0, 0), kNoError);
  EXPECT_EQ(TextOf(mine), "old");
  EXPECT_EQ(TextOf(*static_cast<LStrHandle*>(v.GetDataPtr())), "new");
  DisposeLStr(mine);

  // A new block: the caller gets the type's default.
  QxVariant number;
  int32_t n = 1;
  ASSERT_EQ(number.SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  LStrHandle text = NewLStr("moved");
  // int32 to string needs a new block. The caller receives the string default, a null handle.
  ASSERT_EQ(number.SetContentsInplace(&text, GetStringTD(), 0, 0), kNoError);
  EXPECT_EQ(text, nullptr);
  LStrHandle out = nullptr;
  // out receives the stored "moved" handle, which the caller then owns and disposes.
  ASSERT_EQ(number.GetContentsInplace(&out, GetStringTD(), 0), kNoError);
  EXPECT_EQ(TextOf(out), "moved");
  DisposeLStr(out);
}

TEST_F(QxVariantObject, CopiesAreDeepAndAssignmentReplacesTheAttributes) {
  QxVariant source;
  int32_t one = 1, two = 2;
  ASSERT_EQ(source.SetContents(&one, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  ASSERT_EQ(source.SetAttribute("a", &one, GetiL(), nullptr, 0), kNoError);
  // The copy is deep: changing the copy's attribute to 2 leaves the source's at 1.
  QxVariant copy(source);
  ASSERT_EQ(copy.SetAttribute("a", &two, GetiL(), nullptr, 0), kNoError);
  int32_t read = 0;
  ASSERT_EQ(source.GetAttribute("a", &read, GetiL(), 0), kNoError);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(I32Of(copy), 1);

  QxVariant plain;
  // Assigning from a plain variant replaces both the value and the attributes with nothing.
  copy = plain;
  EXPECT_EQ(copy.GetAttributeCount(), 0);
  EXPECT_EQ(copy.IsEmpty(), 1);
  QxVariant& same = source;
  // Self-assignment must keep both the attribute and the value 1.
  source = same;
  EXPECT_EQ(source.GetAttributeCount(), 1);
  EXPECT_EQ(I32Of(source), 1);
}

TEST_F(QxVariantObject, AVariantCanBeStoredFromItsOwnNestedValues) {
  // From one of its own attributes: the attribute lives until the copy ends.
  QxVariant v;
  int32_t three = 3;
  ASSERT_EQ(v.SetAttribute("a", &three, GetiL(), nullptr, 0), kNoError);
  // attribute points into v's own attribute map.
  const QxVariant* attribute = v.GetAttrMapBegin()->second;
  // The store drops v's attributes, including the one it copies from, yet 3 still arrives.
  ASSERT_EQ(v.SetContents(*attribute, 0, nullptr, 0), kNoError);
  EXPECT_EQ(I32Of(v), 3);
  EXPECT_EQ(v.GetAttributeCount(), 0);

  // From the variant its value holds, or that variant's value: the old block
  // goes after the new one is filled.
  QxVariant inner;
  int32_t four = 4;
  ASSERT_EQ(inner.SetContents(&four, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  ASSERT_EQ(inner.SetAttribute("x", &four, GetiL(), nullptr, 0), kNoError);
  QxVariant* innerPtr = &inner;
  ASSERT_EQ(v.SetContents(&innerPtr, GetQxVariantTD(), 0, 0, 0, 0, 0, nullptr), kNoError);
  const QxVariant* held = *static_cast<QxVariant**>(v.GetDataPtr());
  // Storing from the held variant also brings over its attribute "x".
  ASSERT_EQ(v.SetContents(*held, 0, nullptr, 0), kNoError);
  EXPECT_EQ(v.GetType(), GetiL());
  EXPECT_EQ(I32Of(v), 4);
  EXPECT_EQ(v.HasAttribute("x"), 1);

  ASSERT_EQ(v.SetContents(&innerPtr, GetQxVariantTD(), 0, 0, 0, 0, 0, nullptr), kNoError);
  held = *static_cast<QxVariant**>(v.GetDataPtr());
  // This store passes the held variant's raw data pointer and type directly.
  ASSERT_EQ(v.SetContents(held->GetDataPtr(), held->GetType(), 0, 0, 0, 0, 0, nullptr), kNoError);
  EXPECT_EQ(v.GetType(), GetiL());
  EXPECT_EQ(I32Of(v), 4);
}

TEST_F(QxVariantObject, ConversionsBetweenVariantsAndData) {
  // A null variant is the empty one: 91 into an int32, which is reset.
  int32_t n = 9;
  // The empty variant cannot become an int32. The call returns kAttributeWrongType and n is reset
  // from 9 to 0.
  EXPECT_EQ(ConvertQxVariantToGData(nullptr, &n, GetiL(), 0), kAttributeWrongType);
  EXPECT_EQ(n, 0);
  QxVariant* datum = nullptr;
  // Converted into the variant type, the null variant stays null.
  EXPECT_EQ(ConvertQxVariantToGData(nullptr, &datum, GetQxVariantTD(), 0), kNoError);
  EXPECT_EQ(datum, nullptr);

  QxVariant* v = nullptr;
  // Void data produces no variant, so v stays null.
  EXPECT_EQ(ConvertGDataToQxVariantEx(nullptr, GetVoidTD(), &v, 0, 0, nullptr), kNoError);
  EXPECT_EQ(v, nullptr);
  int32_t five = 5;
  ASSERT_EQ(ConvertGDataToQxVariantEx(&five, GetiL(), &v, 0, 0, nullptr), kNoError);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(I32Of(*v), 5);
  ASSERT_EQ(v->SetAttribute("a", &five, GetiL(), nullptr, 0), kNoError);
  // Converting into an existing variant deletes its attributes.
  ASSERT_EQ(ConvertGDataToQxVariantEx(&n, GetiL(), &v, 0, 0, nullptr), kNoError);
  EXPECT_EQ(v->GetAttributeCount(), 0);
  double d = 0;
  // n was reset to 0 earlier, so the converted double is 0.0.
  EXPECT_EQ(ConvertQxVariantToGData(v, &d, GetfD(), 0), kNoError);
  EXPECT_EQ(d, 0.0);
  // There is no place for the result variant, so the call is refused with kBadArgument.
  EXPECT_EQ(ConvertGDataToQxVariantEx(&n, GetiL(), nullptr, 0, 0, nullptr), kBadArgument);
  delete v;
}

TEST_F(QxVariantObject, TheVariantKindStoresAndReadsThroughTheLibrary) {
  // Converting a cluster into a variant datum and back through the kinds.
  ClusterValue value;
  QxVariant* datum = nullptr;
  // Converting into the variant kind allocates a variant whose type is the cluster's own.
  ASSERT_EQ(value.type.CopyDataConvert(GetQxVariantTD(), value.Data(), &datum, 0), kNoError);
  ASSERT_NE(datum, nullptr);
  EXPECT_EQ(datum->GetType(), value.type);
  // back starts as 0 and empty text, so the 5 and "abc" read below come from the datum.
  ClusterValue back(0, "");
  ASSERT_EQ(GetQxVariantTD().CopyDataConvert(value.type, &datum, back.Data(), 0), kNoError);
  EXPECT_EQ(back.Number(), 5);
  EXPECT_EQ(back.Text(), "abc");
  QxVariant* copy = nullptr;
  ASSERT_EQ(GetQxVariantTD().CopyData(&datum, &copy), kNoError);
  EXPECT_EQ(CompareDataTDR(GetQxVariantTD(), &datum, &copy, 0, 1), 0);
  // DeflateData frees each variant and nulls the pointer that held it.
  GetQxVariantTD().DeflateData(&copy, 1);
  GetQxVariantTD().DeflateData(&datum, 1);
  EXPECT_EQ(datum, nullptr);
}

// The hook lambda has no captures, so it records what it receives in these globals.
const unsigned char* g_printedText = nullptr;
QxVariant* g_printedVariant = nullptr;

TEST_F(QxVariantObject, ThePrintHookIsCalledOnlyWhenInstalled) {
  static const unsigned char kText[] = "x";
  QxVariant v;
  // No hook is installed yet, so this call simply returns.
  CallPrintDebugVariantProc(kText, &v);
  SetPrintDebugVariantProc([](const unsigned char* text, QxVariant* variant) {
    g_printedText = text;
    g_printedVariant = variant;
  });
  CallPrintDebugVariantProc(kText, &v);
  EXPECT_EQ(g_printedVariant, &v);
  EXPECT_EQ(g_printedText, kText);
  // Removing the hook keeps it from firing in later tests.
  SetPrintDebugVariantProc(nullptr);
}

}  // namespace
