// The variant's flex-data face: the typed accessors and their status for
// values of another kind, strings and paths, array shapes, the flex type of
// the value, the counts, and the exchange of whole values as flex streams
// with the exported conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "FlexTestSupport.h"
#include "typhold/IFlexData.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDVariant.h"

namespace qxtest {
namespace {

class FlexFace : public FlexTest {};

// A new variant holding a copy of the datum.
QxVariant* Holding(const TDR& type, const void* data) {
  QxVariant* v = QxVariant::Create();
  // SetContents copies the datum at data into the new variant under type, with every other
  // argument zero or null; the const_cast only fits its non-const parameter.
  EXPECT_EQ(v->SetContents(const_cast<void*>(data), type, 0, 0, 0, 0, 0, nullptr), kNoError);
  return v;
}

template <class T>
QxVariant* HoldingValue(const TDR& type, T value) {
  // The value is copied into a parameter that lives only for this call, so this works only because
  // Holding copies the datum before returning.
  return Holding(type, &value);
}

TEST_F(FlexFace, TheTableOfVirtualOperationsComesFirst) {
  QxVariant* v = QxVariant::Create();
  // Casting to IFlexData must not move the pointer, so the interface's table of virtual operations
  // sits at offset zero of the variant.
  EXPECT_EQ(static_cast<void*>(static_cast<IFlexData*>(v)), static_cast<void*>(v));
  // The object size is fixed at four pointers plus nine bytes; adding or reordering fields breaks
  // this check.
  EXPECT_EQ(sizeof(QxVariant), 4 * sizeof(void*) + 9);
  // Every interface id is refused, IUnknown's own among them.
  void* out = &out;
  // Seeding out with its own address shows that a refused query leaves the caller's pointer
  // untouched (checked next).
  EXPECT_EQ(v->QueryInterface(typhold::IID_IUnknown, &out), typhold::E_FAIL);
  EXPECT_EQ(out, &out);
  v->AddRef();
  // Release answers zero even while the AddRef reference is still held, so its result cannot tell
  // a caller when the variant is freed.
  EXPECT_EQ(v->Release(), 0u);
  EXPECT_EQ(v->Release(), 0u);  // the last reference: the variant is gone
}

TEST_F(FlexFace, TopTypes) {
  TDWUnits metres;
  metres.SetUnit(3, 1);
  struct Case {
    TDR type;
    FLEXTYPE top;
  } cases[] = {
      {GetiB(), 0x0100},        {GetiQ(), 0x0400},      {GetuL(), 0x0301},
      {GetfD(), 0x0402},        {TDRFloat64(TDRUnits(metres.CheckIn()), nullptr), 0x0402},
      {GetfX(), 0x0500},        {GetcS(), 0x0403},      {GetcD(), 0x0501},
      {GetcX(), 0x0600},        {GetBoolTD(), 0x0102},  {TDRBooleanU16(), 0x0102},
      {GetStringTD(), 0x0900},  {GetPathTD(), 0x0905},  {TDRArray(1, GetiL(), nullptr), 0x0800},
      {GetClust0TD(), 0x0801},  {GetQxVariantTD(), 0x0902}, {GetFixedPointTD(), 0x0802},
      {GetPictTD(), 0},         {GetVoidTD(), 0},
  };
  // Each case builds a variant with no datum, so only the type decides GetTopType; a float with
  // units answers the same as a plain float, and the picture and void types answer zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    QxVariant* v = Holding(c.type, nullptr);
    EXPECT_EQ(v->GetTopType(), c.top);
    delete v;
  }
}

TEST_F(FlexFace, TypedGettersConvertOrRefuse) {
  QxVariant* small = HoldingValue(GetiW(), int16_t{-5});
  int32_t i32 = 0;
  // A 16-bit value widens with its sign kept: -5 stays -5.
  EXPECT_EQ(small->GetI32(&i32), kNoError);
  EXPECT_EQ(i32, -5);
  QxVariant* real = HoldingValue(GetfD(), 2.5);
  // A double converts by truncation: 2.5 gives 2 for both the 32-bit and 64-bit getters.
  EXPECT_EQ(real->GetI32(&i32), kNoError);
  EXPECT_EQ(i32, 2);
  int64_t i64 = 0;
  EXPECT_EQ(real->GetI64(&i64), kNoError);
  EXPECT_EQ(i64, 2);

  // Through a nested variant.
  QxVariant* inner = HoldingValue(GetuB(), uint8_t{200});
  QxVariant* outer = HoldingValue(GetQxVariantTD(), inner);
  // Getters look through a variant held inside a variant, so 200 from the unsigned byte comes back
  // as both an integer and a double.
  EXPECT_EQ(outer->GetI32(&i32), kNoError);
  EXPECT_EQ(i32, 200);
  double d = 0;
  EXPECT_EQ(outer->GetF64(&d), kNoError);
  EXPECT_EQ(d, 200.0);

  QxVariant* text = Holding(GetStringTD(), nullptr);
  double re = 1;
  double im = 1;
  // A refused GetC64 still zeroes both outputs, while a refused GetI32 (below) leaves its output
  // at 9.
  EXPECT_EQ(text->GetC64(&re, &im), kNotAString);
  EXPECT_EQ(re, 0.0);
  EXPECT_EQ(im, 0.0);
  i32 = 9;
  EXPECT_EQ(text->GetI32(&i32), kNotAString);
  EXPECT_EQ(i32, 9);
  unsigned char flag = 0;
  // The same kNotAString status is returned for any kind mismatch, here a number asked for as a
  // Boolean.
  EXPECT_EQ(small->GetBool(&flag), kNotAString) << "numbers are no Booleans";
  QxVariant* yes = HoldingValue(GetBoolTD(), uint8_t{1});
  int32_t asLong = 0;
  // GetBool also writes into a 32-bit integer; a held true reads as 1.
  EXPECT_EQ(yes->GetBool(&asLong), kNoError);
  EXPECT_EQ(asLong, 1);
  float fr = 0;
  float fi = 0;
  EXPECT_EQ(real->GetC32(&fr, &fi), kNoError);
  EXPECT_EQ(fr, 2.5f);
  EXPECT_EQ(fi, 0.0f);
  for (QxVariant* v : {small, real, outer, inner, text, yes}) delete v;
}

TEST_F(FlexFace, TypedSettersKeepTheType) {
  QxVariant* byte = HoldingValue(GetuB(), uint8_t{0});
  // A setter converts into the held type instead of replacing it: 300 stored into an unsigned byte
  // wraps to 300 − 256 = 44.
  EXPECT_EQ(byte->SetI32(300), kNoError);
  EXPECT_EQ(byte->GetType(), GetuB());
  EXPECT_EQ(*static_cast<uint8_t*>(byte->GetDataPtr()), 44);
  QxVariant* number = HoldingValue(GetiL(), int32_t{0});
  EXPECT_EQ(number->SetBool(1), kNotAString);
  // Setting a complex value into an integer keeps only the real part, truncated: (1.0, 2.0) stores
  // 1.
  EXPECT_EQ(number->SetC64(1.0, 2.0), kNoError);
  EXPECT_EQ(*static_cast<int32_t*>(number->GetDataPtr()), 1);
  QxVariant* flag = HoldingValue(GetBoolTD(), uint8_t{0});
  // Any nonzero Boolean is stored as 1.
  EXPECT_EQ(flag->SetBool(5), kNoError);
  EXPECT_EQ(*static_cast<uint8_t*>(flag->GetDataPtr()), 1);
  QxVariant* text = Holding(GetStringTD(), nullptr);
  EXPECT_EQ(text->SetF64(1.0), kNotAString);

  // Into a nested variant, which takes the setter's type.
  QxVariant* outer = HoldingValue(GetQxVariantTD(), static_cast<QxVariant*>(nullptr));
  // A variant holding a null nested variant gets a new nested variant whose type comes from the
  // setter, here unsigned 64-bit.
  EXPECT_EQ(outer->SetUI64(7), kNoError);
  const QxVariant* nested = Get<QxVariant*>(outer->GetDataPtr());
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->GetType(), GetuQ());
  // A later setter retypes the nested variant instead of converting into its old type.
  EXPECT_EQ(outer->SetBool(1), kNoError);
  EXPECT_EQ(Get<QxVariant*>(outer->GetDataPtr())->GetType(), GetBoolTD());
  for (QxVariant* v : {byte, number, flag, text, outer}) delete v;
}

TEST_F(FlexFace, StringsAndPaths) {
  QxVariant* text = Holding(GetStringTD(), nullptr);
  CVYStr hello;
  hello.SetSize(5, true);
  std::memcpy(hello.GetWritePtr(), "hello", 5);
  EXPECT_EQ(text->SetVYStr(&hello), kNoError);
  EXPECT_EQ(GetText(text->GetDataPtr()), "hello");
  CVYStr out;
  EXPECT_EQ(text->GetVYStr(&out), kNoError);
  EXPECT_EQ(std::string(out.GetReadPtr(), static_cast<size_t>(out.GetSize())), "hello");
  CVYStr empty;
  // Storing an empty string leaves a null string handle rather than a zero-length one, and reading
  // it back gives size zero.
  EXPECT_EQ(text->SetVYStr(&empty), kNoError);
  EXPECT_EQ(Get<LStrHandle>(text->GetDataPtr()), nullptr);
  EXPECT_EQ(text->GetVYStr(&out), kNoError);
  EXPECT_EQ(out.GetSize(), 0);
  // On a string variant a null wide string and a null blob output are both accepted.
  EXPECT_EQ(text->SetVYWStr(nullptr), kNoError);
  EXPECT_EQ(text->GetVYBlob(nullptr), kNoError);

  QxVariant* number = HoldingValue(GetiL(), int32_t{1});
  EXPECT_EQ(number->SetVYStr(&hello), kNotAString);
  EXPECT_EQ(number->GetVYStr(&out), kNotAString);
  EXPECT_EQ(number->SetVYWStr(nullptr), kNotAString);
  PathRef* path = nullptr;
  EXPECT_EQ(number->GetPath(&path), kNotAString);

  Path p = nullptr;
  ASSERT_EQ(FDisplayTextToPath("C:\\x", 4, &p), kNoError);
  QxVariant* holdsPath = HoldingValue(GetPathTD(), p);
  ASSERT_EQ(holdsPath->GetPath(&path), kNoError);
  // GetPath hands back a new path equal to the held one, which the caller must destroy.
  EXPECT_NE(path, Get<Path>(holdsPath->GetDataPtr())) << "an independent copy";
  EXPECT_EQ(FPathCmp(path, p), 0);
  FDestroyPath(&path);
  FDestroyPath(&p);
  for (QxVariant* v : {text, number, holdsPath}) delete v;
}

TEST_F(FlexFace, ArrayShapes) {
  const TDR grid = TDRArray(2, GetiL(), nullptr);
  Datum array(grid);
  // The array gets dimension sizes 2 and 3, so the total is 2 × 3 = 6.
  PutArray(array.Data(), grid, {2, 3}, nullptr);
  QxVariant* v = Holding(grid, array.Data());
  EXPECT_EQ(v->GetNumDims(), 2);
  EXPECT_EQ(v->GetTotalEltCount(), 6);
  // Dimensions are counted from zero; index 2 of a two-dimensional array and any negative index
  // answer -1.
  EXPECT_EQ(v->GetDimSize(1), 3);
  EXPECT_EQ(v->GetDimSize(2), -1);
  EXPECT_EQ(v->GetDimSize(-1), -1);
  QxVariant* none = Holding(grid, nullptr);
  // An array type with no datum reports zero for its first dimension and zero elements.
  EXPECT_EQ(none->GetDimSize(0), 0);
  EXPECT_EQ(none->GetTotalEltCount(), 0);
  QxVariant* scalar = HoldingValue(GetiL(), int32_t{1});
  EXPECT_EQ(scalar->GetNumDims(), 0);
  // A scalar has no dimensions, so even index zero is out of range.
  EXPECT_EQ(scalar->GetDimSize(0), -1);
  for (QxVariant* x : {v, none, scalar}) delete x;
}

TEST_F(FlexFace, TransactionsAndFixedAnswers) {
  QxVariant* v = QxVariant::Create();
  ReportCapture capture;
  // An EndTransaction with no matching BeginTransaction files exactly one report; a balanced pair
  // files none.
  EXPECT_EQ(v->EndTransaction(), 0);
  ASSERT_EQ(capture.WithId(0x15BF4696).size(), 1u);
  EXPECT_EQ(capture.WithId(0x15BF4696)[0].text, "Too many calls to VYQxVariantImp::EndTransaction()");
  EXPECT_EQ(v->BeginTransaction(0), 0);
  EXPECT_EQ(v->EndTransaction(), 0);
  EXPECT_EQ(capture.WithId(0x15BF4696).size(), 1u) << "balanced now";

  // Seeding out with a non-null value proves that GetAttribute clears it on failure.
  IFlexData* out = reinterpret_cast<IFlexData*>(&out);
  EXPECT_EQ(v->GetAttribute(static_cast<const IVYStr*>(nullptr), &out), typhold::E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(v->SetAttribute(nullptr, nullptr), typhold::E_FAIL);
  EXPECT_EQ(v->HasAttribute(static_cast<const IVYStr*>(nullptr)), typhold::S_FALSE);
  EXPECT_EQ(v->DeleteAttributes(), typhold::S_OK);
  EXPECT_EQ(v->Write(nullptr), typhold::S_FALSE);
  EXPECT_EQ(v->SetScalarArray(0, 0, nullptr, 0, nullptr, 0, 0), typhold::S_FALSE);
  EXPECT_EQ(v->Reserved1(nullptr, nullptr), typhold::E_NOTIMPL);
  EXPECT_EQ(v->Reserved4(nullptr, nullptr), typhold::E_NOTIMPL);
  delete v;
}

TEST_F(FlexFace, FlexDataBetweenTwoVariantsCopiesTheValue) {
  QxVariant* a = HoldingValue(GetiL(), int32_t{11});
  QxVariant* b = QxVariant::Create();
  // SetFlexData copies another variant's whole value; QxVariantCompare returning zero shows the
  // two agree.
  EXPECT_EQ(b->SetFlexData(a), kNoError);
  EXPECT_EQ(QxVariantCompare(a, b), 0);
  QxVariant* c = QxVariant::Create();
  EXPECT_EQ(a->GetFlexData(c), kNoError);
  EXPECT_EQ(QxVariantCompare(a, c), 0);
  // Copying a variant onto itself succeeds.
  EXPECT_EQ(a->SetFlexData(a), kNoError);
  for (QxVariant* v : {a, b, c}) delete v;
}

TEST_F(FlexFace, StreamsMakeANestedVariant) {
  QxVariant* v = HoldingValue(GetiL(), int32_t{42});
  CVYLBlobNoDispose blob;
  ASSERT_EQ(v->GetFlexDataStr(&blob), typhold::S_OK);
  // The int value written as a flex stream gives these exact bytes.
  EXPECT_EQ(Hex(blob.m_block, static_cast<size_t>(blob.m_size)), "0A 00 00 00 00 03 2A 00 00 00");
  // Reading a stream back does not restore the int type: the result becomes a nested variant
  // holding the value, which GetI32 still reaches.
  ASSERT_EQ(v->SetFlexDataStr(&blob), typhold::S_OK);
  EXPECT_EQ(v->GetTopType(), 0x0902);
  int32_t n = 0;
  EXPECT_EQ(v->GetI32(&n), kNoError);
  EXPECT_EQ(n, 42);
  // Again: the nested variant is the target, and stays the one held.
  const QxVariant* nested = Get<QxVariant*>(v->GetDataPtr());
  // A second read writes into the same nested variant instead of allocating a new one.
  ASSERT_EQ(v->SetFlexDataStr(&blob), typhold::S_OK);
  EXPECT_EQ(Get<QxVariant*>(v->GetDataPtr()), nested);
  // The blob type does not free its block, so the test releases it.
  DSDisposePtr(blob.m_block);

  // Bytes that cannot be read still leave the nested variant.
  const std::vector<uint8_t> bad = Bytes("08 00 00 00 00 07 00 00");
  CVYLBlobNoDispose foreign;
  foreign.m_block = const_cast<uint8_t*>(bad.data());
  foreign.m_size = 8;
  // The block is marked as not owned by the blob, since it points into the vector.
  foreign.m_notOurs = 1;
  QxVariant* w = HoldingValue(GetiL(), int32_t{1});
  // The failure status comes back converted to an interface result code, yet the variant has
  // already become a nested variant.
  EXPECT_EQ(w->SetFlexDataStr(&foreign), TestZvErrToHResult(kGenericFailure));
  EXPECT_EQ(w->GetTopType(), 0x0902);
  delete w;
  delete v;
}

TEST_F(FlexFace, KDTConversionsEndToEnd) {
  ClusterValue cluster;
  QxVariant* original = Holding(cluster.type, cluster.Data());
  uint8_t* bytes = nullptr;
  int32_t size = 0;
  ASSERT_EQ(QxVarToKDTFlex(original, &bytes, &size), kNoError);
  ASSERT_NE(bytes, nullptr);
  // An exported stream begins with its own total length as a 32-bit unsigned value.
  EXPECT_EQ(Get<uint32_t>(bytes), static_cast<uint32_t>(size));
  const std::string stream(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));

  QxVariant* copy = nullptr;
  ASSERT_EQ(KDTFlexToQxVar(bytes, size, &copy), kNoError);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetTopType(), 0x0902);
  // The imported value is a nested variant whose inner value matches the original cluster.
  EXPECT_EQ(QxVariantCompare(Get<QxVariant*>(copy->GetDataPtr()), original), 0);
  EXPECT_EQ(DSDisposePtr(bytes), kNoError);

  QxVariant* untouched = nullptr;
  // A zero size is refused before anything is written to the output.
  EXPECT_EQ(KDTFlexToQxVar(bytes, 0, &untouched), kBadArgument);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(KDTFlexToQxVar(nullptr, 8, &copy), kBadArgument);
  EXPECT_EQ(QxVarToKDTFlex(nullptr, &bytes, &size), kBadArgument);
  EXPECT_EQ(QxVarToKDTFlex(original, nullptr, &size), kBadArgument);
  // An empty variant cannot be written: a status, not the face's result code.
  QxVariant* empty = QxVariant::Create();
  bytes = nullptr;
  // With an empty variant the export fails with a plain status before any size is reported, so
  // bytes stays null.
  EXPECT_EQ(QxVarToKDTFlex(empty, &bytes, nullptr), kGenericFailure);
  EXPECT_EQ(bytes, nullptr);

  // Into a caller's string handle, which a failed write leaves as it was.
  LStrHandle handle = NewLStr("old");
  IFlexData* face = empty;
  // The export takes the address of an interface pointer and, on success, replaces the handle's
  // text with the same stream bytes.
  EXPECT_EQ(FlattenToVIFlexDataDLL(&face, &handle), kGenericFailure);
  EXPECT_EQ(TextOf(handle), "old");
  face = original;
  ASSERT_EQ(FlattenToVIFlexDataDLL(&face, &handle), kNoError);
  EXPECT_EQ(TextOf(handle), stream);
  DisposeLStr(handle);
  for (QxVariant* v : {original, copy, empty}) delete v;
}

}  // namespace
}  // namespace qxtest
