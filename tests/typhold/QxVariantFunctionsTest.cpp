// The plain functions over variant pointers: null as the empty variant,
// creation on demand and release when empty, the typed setters, strings by
// exchange, the attribute families by name form, and peeking.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VariantTestSupport.h"
#include "typhold/TDOther.h"
#include "typhold/TDVariant.h"
#include "typhold/VYLStr.h"

namespace {

using qxtest::DisposeLStr;
using qxtest::NewLStr;
using qxtest::ReportCapture;
using qxtest::TextOf;

using QxVariantFunctions = qxtest::VariantTest;

int32_t I32Of(const QxVariant* v) {
  int32_t n = 0;
  std::memcpy(&n, v->GetDataPtr(), sizeof n);
  return n;
}

// Every query and reader is handed a null pointer and must answer exactly as it would for an empty
// variant. Several outputs start at non-null or non-zero values, so each check shows whether the
// function wrote its output or left it alone.
TEST_F(QxVariantFunctions, ANullPointerIsTheEmptyVariant) {
  // The value 1 is never dereferenced. It only shows that QxVariantCreate writes null into v
  // instead of leaving the pointer untouched.
  QxVariant* v = reinterpret_cast<QxVariant*>(1);
  ASSERT_EQ(QxVariantCreate(&v), kNoError);
  EXPECT_EQ(v, nullptr);
  EXPECT_TRUE(QxVariantIsEmpty(nullptr));
  EXPECT_EQ(QxVariantGetType(nullptr), GetVoidTD());
  EXPECT_EQ(QxVariantGetDataPtr(nullptr), nullptr);
  EXPECT_EQ(QxVariantGetAttributeCount(nullptr), 0);
  // Reading as void, or with no type at all, from the null variant succeeds because there is
  // nothing to convert.
  EXPECT_EQ(QxVariantGetContents(nullptr, nullptr, &GetVoidTD()), kNoError);
  EXPECT_EQ(QxVariantGetContents(nullptr, nullptr, nullptr), kNoError);
  int32_t n = 5;
  // Asking the empty variant for an int32 fails with kGenericFailure, but the destination is still
  // reset: n goes from 5 to 0.
  EXPECT_EQ(QxVariantGetContents(nullptr, &n, &GetiL()), kGenericFailure);
  EXPECT_EQ(n, 0);
  const void* data = &n;
  TDR type;
  // data starts at &n, so the null that comes back proves the peek overwrote it, together with the
  // void type.
  EXPECT_EQ(QxVariantPeekContents(nullptr, &data, &type), kNoError);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(type, GetVoidTD());
  QxVariant* inner = reinterpret_cast<QxVariant*>(1);
  // The call is refused with kBadArgument, yet inner is still cleared from 1 to null, so callers
  // never keep a stale pointer.
  EXPECT_EQ(QxVariantGetDataPtrAsQxVariant(nullptr, &inner), kBadArgument);
  EXPECT_EQ(inner, nullptr);
  EXPECT_EQ(QxVariantSanityCheck(nullptr, nullptr), 0);
  uint32_t blocks = 9;
  // blocks starts at 9 and stays 9: for the null variant, the size output is left untouched rather
  // than zeroed.
  QxVariantGetCompleteDataSize(nullptr, &blocks, nullptr);
  EXPECT_EQ(blocks, 9u);
}

// Null is the empty variant, so storing void keeps the pointer null. The first real value
// allocates the variant, and emptying it frees it back to null.
TEST_F(QxVariantFunctions, StoringCreatesOnDemandAndGivesEmptyBack) {
  QxVariant* v = nullptr;
  // Void contents need no variant, so nothing is allocated and v stays null.
  EXPECT_EQ(QxVariantSetContents(&v, nullptr, &GetVoidTD()), kNoError);
  EXPECT_EQ(v, nullptr);
  int32_t n = 4;
  ASSERT_EQ(QxVariantSetContents(&v, &n, &GetiL()), kNoError);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(I32Of(v), 4);
  // A null type is the variant's own.
  n = 6;
  ASSERT_EQ(QxVariantSetContents(&v, &n, nullptr), kNoError);
  EXPECT_EQ(I32Of(v), 6);
  int32_t out = 0;
  // The read path follows the same rule as the store: a null type means the stored int32, so out
  // becomes 6.
  EXPECT_EQ(QxVariantGetContents(v, &out, nullptr), kNoError);
  EXPECT_EQ(out, 6);
  LStrHandle text = nullptr;
  // An int32 cannot be read as a string. The call returns kAttributeWrongType and leaves text
  // null.
  EXPECT_EQ(QxVariantGetContents(v, &text, &GetStringTD()), kAttributeWrongType);
  EXPECT_EQ(text, nullptr);

  LStrHandle mine = NewLStr("swapped");
  // The type changes from int32 to string, so a new block is made. The caller gets back the string
  // type's default, a null handle, instead of the old int32.
  ASSERT_EQ(QxVariantSwapContents(&v, &mine, &GetStringTD()), kNoError);
  EXPECT_EQ(mine, nullptr);
  EXPECT_EQ(TextOf(*static_cast<LStrHandle*>(QxVariantGetDataPtr(v))), "swapped");
  // Emptying a variant that has no attributes frees it, so v returns to the null representation.
  EXPECT_EQ(QxVariantSetToEmpty(&v), kNoError);
  EXPECT_EQ(v, nullptr);
  // With no place to put a created variant, the call is refused with kBadArgument.
  EXPECT_EQ(QxVariantSetContents(nullptr, &n, &GetiL()), kBadArgument);
}

TEST_F(QxVariantFunctions, TypedSettersNeedAVariantAndKeepTheAttributes) {
  ReportCapture capture;
  // A null variant is refused quietly: kBadArgument comes back and nothing is reported.
  EXPECT_EQ(QxVariantSetI32(nullptr, 1), kBadArgument);
  EXPECT_TRUE(capture.Reports().empty());
  QxVariant v;
  int32_t one = 1;
  // One attribute is set first so that every setter in the table can be shown to keep it: the
  // count must still be 1 after each store.
  ASSERT_EQ(v.SetAttribute("a", &one, GetiL(), nullptr, 0), kNoError);
  struct Case {
    const char* what;
    ZvErr (*set)(QxVariant*);
    const TDR& type;
  } cases[] = {
      {"Bool", [](QxVariant* p) { return QxVariantSetBool(p, 9); }, GetBoolTD()},
      {"DBL", [](QxVariant* p) { return QxVariantSetDBL(p, 1.5); }, GetfD()},
      {"SGL", [](QxVariant* p) { return QxVariantSetSGL(p, 1.5f); }, GetfS()},
      {"I8", [](QxVariant* p) { return QxVariantSetI8(p, -1); }, GetiB()},
      {"I16", [](QxVariant* p) { return QxVariantSetI16(p, -1); }, GetiW()},
      {"I32", [](QxVariant* p) { return QxVariantSetI32(p, -1); }, GetiL()},
      {"UI8", [](QxVariant* p) { return QxVariantSetUI8(p, 1); }, GetuB()},
      {"UI16", [](QxVariant* p) { return QxVariantSetUI16(p, 1); }, GetuW()},
      {"UI32", [](QxVariant* p) { return QxVariantSetUI32(p, 1); }, GetuL()},
  };
  // All cases run on the same variant in turn, so each setter also replaces the type left by the
  // previous case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.set(&v), kNoError);
    EXPECT_EQ(v.GetType(), c.type);
    EXPECT_EQ(v.GetAttributeCount(), 1);
  }
  ASSERT_EQ(QxVariantSetBool(&v, 9), kNoError);
  // QxVariantSetBool was given 9 and stores the byte 1, so any non-zero input is normalised to 1.
  EXPECT_EQ(*static_cast<uint8_t*>(v.GetDataPtr()), 1);
  // A refnum setter given a null second argument is refused with kBadArgument.
  EXPECT_EQ(QxVariantSetRefNum(&v, nullptr, 1), kBadArgument);
}

TEST_F(QxVariantFunctions, AStringHandleIsHandedOverOnlyOnSuccess) {
  QxVariant v;
  int32_t n = 1;
  // The variant holds an int32 first, so the string store below must change the type and the
  // block.
  ASSERT_EQ(v.SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr), kNoError);
  LStrHandle text = NewLStr("owned");
  // On success, ownership of the handle passes to the variant.
  ASSERT_EQ(QxVariantSetLStr(&v, text), kNoError);
  // The variant holds the very handle; the caller no longer disposes it.
  EXPECT_EQ(*static_cast<LStrHandle*>(v.GetDataPtr()), text);
  // Again with the handle it holds: nothing changes.
  ASSERT_EQ(QxVariantSetLStr(&v, text), kNoError);
  // Storing the handle the variant already holds must not dispose it, because the text is still
  // readable afterwards.
  EXPECT_EQ(TextOf(*static_cast<LStrHandle*>(v.GetDataPtr())), "owned");
  // A second string replaces it; the first is released by the exchange.
  ASSERT_EQ(QxVariantSetLStr(&v, NewLStr("second")), kNoError);
  EXPECT_EQ(TextOf(*static_cast<LStrHandle*>(v.GetDataPtr())), "second");

  LStrHandle kept = NewLStr("kept");
  // On refusal the handle stays with the caller: it still reads "kept", and the test disposes it
  // itself.
  EXPECT_EQ(QxVariantSetLStr(nullptr, kept), kBadArgument);
  EXPECT_EQ(TextOf(kept), "kept");
  DisposeLStr(kept);

  // The CVYStr is built from six UTF-16 units. The setter stores its text as a string handle, and
  // the caller's reference is dropped by Release afterwards.
  CVYStr* object = new CVYStr(u"object", 6);
  ASSERT_EQ(QxVariantSetIVYStr(&v, object), kNoError);
  EXPECT_EQ(TextOf(*static_cast<LStrHandle*>(v.GetDataPtr())), "object");
  object->Release();
}

TEST_F(QxVariantFunctions, CopiesAndNestedVariants) {
  QxVariant* src = nullptr;
  int32_t n = 3;
  ASSERT_EQ(QxVariantSetContents(&src, &n, &GetiL()), kNoError);
  QxVariant* dst = nullptr;
  // QxVariantCopy allocates the destination on demand because dst starts null.
  ASSERT_EQ(QxVariantCopy(src, &dst), kNoError);
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(I32Of(dst), 3);
  // Copying a variant onto itself leaves the value at 3.
  EXPECT_EQ(QxVariantCopy(dst, &dst), kNoError);
  EXPECT_EQ(I32Of(dst), 3);
  // Copying from null copies emptiness: dst is freed and set to null.
  EXPECT_EQ(QxVariantCopy(nullptr, &dst), kNoError);
  EXPECT_EQ(dst, nullptr);

  // status starts at -1 so the check below proves QxVariantAutoPtrCopy wrote it.
  ZvErr status = -1;
  std::unique_ptr<QxVariant> copy = QxVariantAutoPtrCopy(src, &status);
  EXPECT_EQ(status, kNoError);
  ASSERT_NE(copy, nullptr);
  // A compare result of 0 means the owned copy equals its source.
  EXPECT_EQ(QxVariantCompare(copy.get(), src), 0);

  QxVariant* outer = nullptr;
  // outer takes a copy of src under the variant type. inner differs from src at the next checks,
  // so destroying outer cannot touch src.
  ASSERT_EQ(QxVariantSetVariant(&outer, src), kNoError);
  ASSERT_NE(outer, nullptr);
  EXPECT_TRUE(outer->GetType().IsQxVariant());
  QxVariant* inner = nullptr;
  ASSERT_EQ(QxVariantGetDataPtrAsQxVariant(outer, &inner), kNoError);
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(inner, src);
  EXPECT_EQ(I32Of(inner), 3);
  // A null source variant is refused with kBadArgument.
  EXPECT_EQ(QxVariantSetVariant(&outer, nullptr), kBadArgument);
  QxVariantDestroy(outer);

  QxVariant* made = nullptr;
  // The new variant holds a variant whose own value is a uL of 0, as the next lines read.
  ASSERT_EQ(QxVariantCreateQxVariantInVariant(&made), kNoError);
  ASSERT_EQ(QxVariantGetDataPtrAsQxVariant(made, &inner), kNoError);
  EXPECT_EQ(inner->GetType(), GetuL());
  EXPECT_EQ(I32Of(inner), 0);
  QxVariantDestroy(made);
  QxVariantDestroy(src);
}

TEST_F(QxVariantFunctions, NamedAttributesCreateTheVariantAndDestroyingGivesItBack) {
  QxVariant* v = nullptr;
  // Setting an attribute through a null pointer creates the variant.
  ASSERT_EQ(QxVariantCStrSetI32Attr(&v, "count", 12), kNoError);
  ASSERT_NE(v, nullptr);
  int32_t n = 0;
  ASSERT_EQ(QxVariantCStrGetI32Attr(&v, "count", &n), kNoError);
  EXPECT_EQ(n, 12);
  LStrHandle name = NewLStr("count");
  char found = 0;
  // "count" was the only attribute and there were no contents. Removing it reports found as 1 and
  // frees the variant, so v is null again.
  ASSERT_EQ(QxVariantAttributeDestroy(&v, name, &found), kNoError);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(v, nullptr);
  // The name handle is only read by the destroy call, so the caller still disposes it.
  DisposeLStr(name);

  // A getter also creates the variant, and leaves it when the name is absent.
  EXPECT_EQ(QxVariantCStrGetI32Attr(&v, "missing", &n), kAttributeNotFound);
  ASSERT_NE(v, nullptr);
  // The variant created by the getter holds nothing, and it is not freed even though it is empty.
  EXPECT_TRUE(v->IsEmpty());

  LStrHandle text = NewLStr("text");
  ASSERT_EQ(QxVariantCStrSetStringAttr(&v, "s", text), kNoError);
  // The text is disposed right after the store, yet it reads back later, so the setter keeps its
  // own copy.
  DisposeLStr(text);
  LStrHandle back = nullptr;
  ASSERT_EQ(QxVariantCStrGetStringAttr(&v, "s", &back), kNoError);
  EXPECT_EQ(TextOf(back), "text");
  // The handle the getter returns belongs to the caller.
  DisposeLStr(back);
  ASSERT_EQ(QxVariantCStrSetDoubleAttr(&v, "d", 0.25), kNoError);
  uint8_t flag = 0;
  ASSERT_EQ(QxVariantCStrSetBoolAttr(&v, "f", 1), kNoError);
  ASSERT_EQ(QxVariantCStrGetBoolAttr(&v, "f", &flag), kNoError);
  EXPECT_EQ(flag, 1);
  // "d" holds a double, so reading it as a Boolean is refused.
  EXPECT_EQ(QxVariantCStrGetBoolAttr(&v, "d", &flag), kAttributeWrongType);

  // A length-prefixed name: one count byte, then the single letter u.
  const unsigned char pname[] = "\x01u";
  ASSERT_EQ(QxVariantPStrSetUI32Attr(&v, pname, 77), kNoError);
  uint32_t u = 0;
  ASSERT_EQ(QxVariantPStrGetUI32Attr(&v, pname, &u), kNoError);
  EXPECT_EQ(u, 77u);
  QxVariant* held = nullptr;
  // Reading an attribute as a variant hands out a new variant holding its uL. The caller owns it
  // and deletes it below.
  ASSERT_EQ(QxVariantPStrGetQxVariantAttr(&v, pname, &held), kNoError);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->GetType(), GetuL());
  delete held;
  held = nullptr;
  const unsigned char absent[] = "\x01z";
  // An absent name returns kAttributeNotFound and leaves held null.
  EXPECT_EQ(QxVariantPStrGetQxVariantAttr(&v, absent, &held), kAttributeNotFound);
  EXPECT_EQ(held, nullptr);

  CVYStr* objectName = new CVYStr(u"dbl", 3);
  ASSERT_EQ(QxVariantSetDBLAttr(&v, objectName, 2.0), kNoError);
  objectName->Release();
  CVYStr* emptyName = new CVYStr();
  // A name object with no text is refused with kBadArgument.
  EXPECT_EQ(QxVariantSetUI32Attr(&v, emptyName, 1), kBadArgument);
  emptyName->Release();
  EXPECT_TRUE(QxVariantHasAttribute(v, "dbl"));

  ASSERT_EQ(QxVariantNarrowStringSetStringAttr(&v, "narrow", "value"), kNoError);
  ASSERT_EQ(QxVariantNarrowStringSetUI32Attr(&v, "n32", 5), kNoError);
  // Seven attributes: s, d, f, u, dbl, narrow and n32. "count" was removed earlier.
  EXPECT_EQ(QxVariantGetAttributeCount(v), 7);
  unsigned char gone = 0;
  // The empty name here removes every attribute. With all seven gone and no contents, the variant
  // is freed and v is null.
  ASSERT_EQ(QxVariantNarrowStringAttributeDestroy(&v, "", &gone), kNoError);
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(v, nullptr);
}

TEST_F(QxVariantFunctions, AttributesByStringOrHandleAndPeeking) {
  QxVariant* v = nullptr;
  int32_t n = 21;
  bool replaced = true;
  // This overload takes a std::string name and a bool flag. "b" is new, so replaced is set to
  // false.
  ASSERT_EQ(QxVariantSetAttributeTD(&v, std::string("b"), &n, GetiL(), &replaced), kNoError);
  EXPECT_FALSE(replaced);
  LStrHandle a = NewLStr("a");
  // The byte starts at 9 to show that the handle overload writes 0 for a first store.
  unsigned char replacedByte = 9;
  ASSERT_EQ(QxVariantSetAttributeTD(&v, a, &n, GetiL(), &replacedByte), kNoError);
  EXPECT_EQ(replacedByte, 0);

  bool found = false;
  int32_t out = 0;
  EXPECT_EQ(QxVariantGetAttributeTD(&v, std::string("b"), &out, GetiL(), &found), kNoError);
  EXPECT_TRUE(found);
  EXPECT_EQ(out, 21);
  // With no destination, only the lookup happens: "x" is missing and found is set to false.
  EXPECT_EQ(QxVariantGetAttributeTD(&v, std::string("x"), nullptr, GetiL(), &found), kAttributeNotFound);
  EXPECT_FALSE(found);
  unsigned char foundByte = 0;
  // An int32 attribute cannot be read as a string. Reading it under the variant type succeeds,
  // because that type takes any value.
  EXPECT_EQ(QxVariantGetAttributeTD(&v, a, nullptr, GetStringTD(), &foundByte), kAttributeWrongType);
  EXPECT_EQ(QxVariantGetAttributeTD(&v, a, nullptr, GetQxVariantTD(), &foundByte), kNoError);
  EXPECT_EQ(foundByte, 1);
  QxVariant* none = nullptr;
  EXPECT_EQ(QxVariantGetAttributeTD(&none, a, &out, GetiL(), &foundByte), kAttributeNotFound);
  DisposeLStr(a);

  const char* name = nullptr;
  const QxVariant* value = nullptr;
  // "a" was added after "b" yet comes first, so attributes are kept in name order and index 1 is
  // "b".
  ASSERT_EQ(QxVariantPeekIndAttribute(v, 1, &name, &value), kNoError);
  EXPECT_STREQ(name, "b");
  EXPECT_EQ(I32Of(value), 21);
  // With two attributes the valid indices are 0 and 1, so -1 and 2 both fail.
  EXPECT_EQ(QxVariantPeekIndAttribute(v, -1, &name, &value), kGenericFailure);
  EXPECT_EQ(QxVariantPeekIndAttribute(v, 2, &name, &value), kGenericFailure);
  EXPECT_EQ(QxVariantPeekIndAttribute(nullptr, 0, &name, &value), kGenericFailure);

  QxVariantAttrEnumerator* e = nullptr;
  // The enumerator from Begin yields names in the same order, starting at "a", and must be handed
  // to End.
  ASSERT_EQ(QxVariantEnumAttributeBegin(v, &e), kNoError);
  ASSERT_EQ(QxVariantEnumAttributeNext(e, &name, &value), kNoError);
  EXPECT_STREQ(name, "a");
  EXPECT_EQ(QxVariantEnumAttributeEnd(e), kNoError);

  QxVariantAttrNameArrRec** names = nullptr;
  QxVariantAttrValueArrRec** values = nullptr;
  ASSERT_EQ(QxVariantGetAllAttributes(v, &names, &values), kNoError);
  ASSERT_EQ((*names)->count, 2);
  EXPECT_EQ(DisposeQxVariantAttrNameArrHdl(names), kNoError);
  // A null variant has none: the handles are emptied.
  ASSERT_EQ(QxVariantGetAllAttributes(nullptr, nullptr, &values), kNoError);
  // The test accepts either a null values handle or an empty array for the null variant.
  EXPECT_EQ(values == nullptr || (*values)->count == 0, true);
  if (values) DisposeQxVariantAttrValueArrHdl(values);
  QxVariantDestroy(v);
}

}  // namespace
