// Typed data pointers and values: the 128-bit time format, numeric, string
// and timestamp accessors, element walks over arrays and clusters, the array
// view's resizing, inserting, removing and bulk conversion, nested variants,
// and the owned values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "FlexTestSupport.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDVariant.h"
#include "typhold/dataptr.h"
#include "zorvik/SharedStrings.h"

namespace qxtest {
namespace {

// Each case lays out the expected value as two 64-bit two's-complement halves: words[0..1] hold
// the fraction in units of 2^-64 and words[2..3] the whole seconds. For example, 3.25 puts 3 in
// words[2] and 0.25 = 2^62 units in words[1], which is 0x40000000. For -0.5 the whole 128 bits are
// negated, leaving the fraction 0x80000000 and an all-ones integer half. Anything from 2^63 up,
// and NaN, saturates to the largest value; anything below -2^63, and -NaN, saturates to the
// smallest.
TEST(DoubleToATime128, SixtyFourIntegerAndSixtyFourFractionBits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double x;
    uint32_t words[4];  // least significant first
  } cases[] = {
      {"0.5", 0.5, {0, 0x80000000u, 0, 0}},
      {"1", 1.0, {0, 0, 1, 0}},
      {"3.25", 3.25, {0, 0x40000000u, 3, 0}},
      {"-0.5", -0.5, {0, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      {"-1", -1.0, {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      {"2^-64", std::ldexp(1.0, -64), {1, 0, 0, 0}},
      {"2^-65 truncates", std::ldexp(1.0, -65), {0, 0, 0, 0}},
      {"zero", 0.0, {0, 0, 0, 0}},
      {"2^40 + 2^-12", std::ldexp(1.0, 40) + std::ldexp(1.0, -12), {0, 0x00100000u, 0, 0x100}},
      // The largest magnitudes inside the format, and the first ones beyond it,
      // which saturate as the infinities do.
      {"2^63 - 1024", std::ldexp(1.0, 63) - 1024, {0, 0, 0xFFFFFC00u, 0x7FFFFFFFu}},
      {"-(2^63 - 1024)", -(std::ldexp(1.0, 63) - 1024), {0, 0, 0x400, 0x80000000u}},
      {"-2^63", -std::ldexp(1.0, 63), {0, 0, 0, 0x80000000u}},
      {"2^63", std::ldexp(1.0, 63), {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
      {"-2^63 - 2048", -std::ldexp(1.0, 63) - 2048, {0, 0, 0, 0x80000000u}},
      {"2^70", std::ldexp(1.0, 70), {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
      {"1e300", 1e300, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
      {"-1e300", -1e300, {0, 0, 0, 0x80000000u}},
      {"largest double", std::numeric_limits<double>::max(), {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
      {"infinity", inf, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
      {"-infinity", -inf, {0, 0, 0, 0x80000000u}},
      {"NaN", nan, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
      {"-NaN", -nan, {0, 0, 0, 0x80000000u}},
  };
  // SCOPED_TRACE names the failing case, and each word is checked on its own, so a mismatch shows
  // both the input and which word differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ATime128 t;
    DoubleToATime128(c.x, &t);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.words[i], c.words[i]) << "word " << i;
  }
}

TEST(ATime128ToDouble, WeighsTheWordsAndKeepsTheSign) {
  // Every value here is exact in binary with both parts inside the format, so the round trip must
  // give it back bit for bit, and plain EXPECT_EQ is enough.
  for (double x : {1.5, -0.5, -1234.125, std::ldexp(1.0, 62), std::ldexp(-1.0, 63), 0.0}) {
    ATime128 t;
    DoubleToATime128(x, &t);
    EXPECT_EQ(ATime128ToDouble(t), x);
  }
  // The smallest value has no positive counterpart: it reads as -2^63.
  EXPECT_EQ(ATime128ToDouble(ATime128{{0, 0, 0, 0x80000000u}}), std::ldexp(-1.0, 63));
}

class DataPtr : public FlexTest {};

// Each accessor converts between the pointer's type and the requested one. 300.4 stored through
// the int16 view lands as 300, and that 300 is then read out as a float and as an int64.
TEST_F(DataPtr, NumbersAreReadDirectlyOrConverted) {
  int32_t i32 = 7;
  EXPECT_EQ(QXDataPtr(GetiL(), &i32).GetInt32(), 7);
  int16_t i16 = -5;
  const QXDataPtr small(GetiW(), &i16);
  EXPECT_EQ(small.GetInt32(), -5);
  EXPECT_EQ(small.GetFloat64(), -5.0);
  // `small` is const, yet SetFloat64 still writes to i16: the const covers the view, not the data
  // it points at.
  small.SetFloat64(300.4);
  EXPECT_EQ(i16, 300);
  double d = 0;
  QXDataPtr(GetfD(), &d).SetInt32(-3);
  EXPECT_EQ(d, -3.0);
  float f = 0;
  QXDataPtr(GetfS(), &f).SetNumeric(GetiW(), &i16);
  EXPECT_EQ(f, 300.0f);
  int64_t q = 0;
  small.GetNumeric(GetiQ(), &q);
  EXPECT_EQ(q, 300);
}

// Timestamps use the same 128-bit layout as above. Hex prints memory bytes in order, so -0.5 shows
// its fraction half first, with 0x80 as that half's top byte, and then eight FF bytes of integer.
TEST_F(DataPtr, TimestampsConvertThroughDoubles) {
  Datum time(GetAbsTimeTD());
  const QXDataPtr stamp(GetAbsTimeTD(), time.Data());
  stamp.SetFloat64(-0.5);
  EXPECT_EQ(Hex(time.Data(), 16), "00 00 00 00 00 00 00 80 FF FF FF FF FF FF FF FF");
  stamp.SetFloat64(1.5);
  EXPECT_EQ(stamp.GetFloat64(), 1.5);
  // Infinity and -NaN saturate to the largest and smallest timestamp, exactly as in the table.
  stamp.SetFloat64(std::numeric_limits<double>::infinity());
  EXPECT_EQ(Hex(time.Data(), 16), "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 7F");
  stamp.SetFloat64(-std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(Hex(time.Data(), 16), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80");

  ATime128 t;
  double seconds = 2.25;
  // Reading a double as a timestamp splits 2.25 into 2 whole seconds in words[2] and the quarter
  // in the fraction words.
  QXDataPtr(GetfD(), &seconds).GetTimeStamp(&t);
  EXPECT_EQ(t.words[2], 2u);
  stamp.SetTimeStamp(t);
  EXPECT_EQ(stamp.GetFloat64(), 2.25);
  // Writing a timestamp into a double weighs the words: 4 whole seconds plus 0x80000000 in
  // words[1], a half, gives 4.5.
  QXDataPtr(GetfD(), &seconds).SetTimeStamp(ATime128{{0, 0x80000000u, 4, 0}});
  EXPECT_EQ(seconds, 4.5);
  // A null output is not written; it produces exactly one "Bad Arg" report from dataptr.cpp.
  ReportCapture capture;
  stamp.GetTimeStamp(nullptr);
  EXPECT_EQ(capture.From("dataptr.cpp").size(), 1u);
  EXPECT_EQ(capture.From("dataptr.cpp")[0].text, "Bad Arg");
}

// A fresh string datum reads as empty and overwrites the caller's "old". The std::string and
// QXSubString overloads both read and write the same handle.
TEST_F(DataPtr, StringsOnStringTypesOnly) {
  Datum text(GetStringTD());
  QXDataPtr p(GetStringTD(), text.Data());
  std::string out = "old";
  EXPECT_EQ(p.GetString(&out), kNoError);
  EXPECT_EQ(out, "");
  EXPECT_EQ(p.SetString(std::string("hello")), kNoError);
  EXPECT_EQ(GetText(text.Data()), "hello");
  QXSubString view;
  EXPECT_EQ(p.GetString(&view), kNoError);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Text()), view.Length()), "hello");
  view.AssignCStr("abc");
  EXPECT_EQ(p.SetString(view), kNoError);
  EXPECT_EQ(p.GetString(&out), kNoError);
  EXPECT_EQ(out, "abc");

  // The failing calls return kBadArgument and leave the caller's string untouched. The reports
  // they raise are collected in order below, each at kDbgInfo2.
  ReportCapture capture;
  EXPECT_EQ(p.GetString(static_cast<std::string*>(nullptr)), kBadArgument);
  int32_t n = 0;
  QXDataPtr number(GetiL(), &n);
  out = "kept";
  EXPECT_EQ(number.GetString(&out), kBadArgument);
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(number.SetString(std::string("x")), kBadArgument);
  EXPECT_EQ(number.GetString(&view), kBadArgument);
  std::vector<std::string> texts;
  for (const Report& r : capture.From("dataptr.cpp")) {
    EXPECT_EQ(r.level, kDbgInfo2);
    texts.push_back(r.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"QXDataPtr::GetString called on non-string datatype",
                                             "QXDataPtr::GetString called on non-string datatype",
                                             "QXDataPtr::SetString called on non-string datatype", "Bad Call"}));
}

// An empty array reports size 0. After PutArray fills three elements, at(), iterator arithmetic
// and the ArrayDataPtr view all reach the same elements: 10 + 20 + 30 = 60.
TEST_F(DataPtr, SizesAndElementWalks) {
  const TDR longs = TDRArray(1, GetiL(), nullptr);
  Datum array(longs);
  QXDataPtr p(longs, array.Data());
  EXPECT_EQ(p.size(), 0u);
  const int32_t values[3] = {10, 20, 30};
  PutArray(array.Data(), longs, {3}, values);
  EXPECT_EQ(p.size(), 3u);
  EXPECT_EQ(p.at(0).GetInt32(), 10);
  EXPECT_EQ(p.at(2).GetInt32(), 30);
  DataIter it = p.begin();
  EXPECT_EQ(it.GetMode(), DataIter::kArrayMode);
  EXPECT_EQ((*(it + 1)).GetInt32(), 20);
  int32_t sum = 0;
  const ArrayDataPtr view = p.vector();
  for (ArrayDataIter e = view.begin(); e != view.end(); e++) sum += (*e).GetInt32();
  EXPECT_EQ(sum, 60);

  // The cluster walks its two fields with ClusterValue's defaults, 5 and "abc". A plain scalar
  // counts as one element, and both begin() and beginClust() give single mode for it.
  ClusterValue cluster;
  QXDataPtr c(cluster.type, cluster.Data());
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(c.beginClust().GetMode(), DataIter::kClusterMode);
  EXPECT_EQ(c.at(0).GetInt32(), 5);
  std::string text;
  EXPECT_EQ(c.at(1).GetString(&text), kNoError);
  EXPECT_EQ(text, "abc");
  int32_t scalar = 4;
  EXPECT_EQ(QXDataPtr(GetiL(), &scalar).size(), 1u);
  EXPECT_EQ(QXDataPtr(GetiL(), &scalar).begin().GetMode(), DataIter::kSingleMode);
  EXPECT_EQ(QXDataPtr(GetiL(), &scalar).beginClust().GetMode(), DataIter::kSingleMode);

  // Measurement data are walked as their element cluster.
  const TDR waveform = TDRFloat64Waveform();
  Datum wave(waveform);
  const QXDataPtr w(waveform, wave.Data());
  EXPECT_EQ(w.begin().GetMode(), DataIter::kClusterMode);
  EXPECT_TRUE((*(w.begin() + 1)).GetType().IsFloat());
}

// A scalar allows only an offset of zero. Indexing past it, or asking for an array view of it,
// aborts the process, so any death message is accepted.
TEST_F(DataPtr, SingleDataAdvanceOnlyByNothing) {
  int32_t scalar = 4;
  const QXDataPtr p(GetiL(), &scalar);
  EXPECT_EQ((*(p.begin() + 0)).GetInt32(), 4);
  EXPECT_DEATH(p.at(1), "");
  EXPECT_DEATH(p.vector(), "");
  EXPECT_DEATH(p.beginArray(), "");
}

// `outer` holds a variant whose content is `inner`, and GetVariantDataPtr goes through both levels
// to the int32 7. A null variant gives a void type and no data.
TEST_F(DataPtr, NestedVariantsLeadToTheirData) {
  QxVariant* inner = nullptr;
  const int32_t seven = 7;
  ASSERT_EQ(ConvertGDataToQxVariantEx(&seven, GetiL(), &inner, 0, 0, nullptr), kNoError);
  QxVariant* outer = nullptr;
  ASSERT_EQ(ConvertGDataToQxVariantEx(&inner, GetQxVariantTD(), &outer, 0, 0, nullptr), kNoError);
  const QXDataPtr found = QXDataPtr(GetQxVariantTD(), &outer).GetVariantDataPtr();
  EXPECT_EQ(found.GetType(), GetiL());
  EXPECT_EQ(found.GetInt32(), 7);
  QxVariant* none = nullptr;
  const QXDataPtr empty = QXDataPtr(GetQxVariantTD(), &none).GetVariantDataPtr();
  EXPECT_TRUE(empty.GetType().IsVoid());
  EXPECT_EQ(empty.GetData(), nullptr);
  // Both variants are destroyed, each by its own call.
  QxVariantDestroy(outer);
  QxVariantDestroy(inner);
}

// Insert at -1 appends and at 0 prepends. The same `item` is reused for every insert, while the
// array keeps separate copies, as the handle check below shows.
TEST_F(DataPtr, InsertAndRemoveMoveTheElements) {
  const TDR texts = TDRArray(1, GetStringTD(), nullptr);
  Datum array(texts);
  ArrayDataPtr view(array.Data(), texts);
  Datum value(GetStringTD());
  QXDataPtr item(GetStringTD(), value.Data());
  for (const char* t : {"a", "b", "c"}) {
    ASSERT_EQ(item.SetString(std::string(t)), kNoError);
    ASSERT_EQ(view.Insert(item, -1), kNoError);
  }
  ASSERT_EQ(item.SetString(std::string("first")), kNoError);
  ASSERT_EQ(view.Insert(item, 0), kNoError);
  ASSERT_EQ(view.size(), 4u);
  std::vector<std::string> seen;
  for (ArrayDataIter e = view.begin(); e != view.end(); e++) seen.push_back(GetText(e.GetAddress()));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "a", "b", "c"}));
  // Each element holds a handle of its own.
  EXPECT_NE(Get<LStrHandle>(view.begin().GetAddress()), Get<LStrHandle>((view.begin() + 1).GetAddress()));

  // With four elements, index 5 is out of range. An int32 cannot go into a string array, and -1
  // and 4 are not removable indices. None of these change the size.
  EXPECT_EQ(view.Insert(item, 5), kBadArgument);
  int32_t number = 1;
  EXPECT_EQ(view.Insert(QXDataPtr(GetiL(), &number), 0), kBadArgument);
  EXPECT_EQ(view.Remove(-1), kBadArgument);
  EXPECT_EQ(view.Remove(4), kBadArgument);
  EXPECT_EQ(view.size(), 4u);
  // Removing index 1 drops "a" and shifts the later elements down.
  ASSERT_EQ(view.Remove(1), kNoError);
  seen.clear();
  for (ArrayDataIter e = view.begin(); e != view.end(); e++) seen.push_back(GetText(e.GetAddress()));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "b", "c"}));
  // Emptying the array releases its handle entirely rather than keeping a zero-length one.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(view.Remove(0), kNoError);
  EXPECT_EQ(view.array_handle(), nullptr);
}

// assign converts the three doubles into int16 elements, and 3.6 ends up as 4. copy_to with no
// buffer only reports the count, 3.
TEST_F(DataPtr, ResizeAssignAndCopyTo) {
  const TDR shorts = TDRArray(1, GetiW(), nullptr);
  Datum array(shorts);
  ArrayDataPtr view(array.Data(), shorts);
  const double source[3] = {1.0, -2.0, 3.6};
  ASSERT_EQ(view.assign(kTDFloat64Code, const_cast<double*>(source), 3), kNoError);
  int32_t count = 0;
  view.copy_to(kTDInt32Code, nullptr, 0, &count);
  EXPECT_EQ(count, 3);
  int32_t wide[5] = {9, 9, 9, 9, 9};
  // With room for 5, the three values are copied and the two extra slots are zeroed, not left at
  // 9.
  view.copy_to(kTDInt32Code, wide, 5, &count);
  EXPECT_EQ(std::vector<int32_t>(wide, wide + 5), (std::vector<int32_t>{1, -2, 4, 0, 0}));
  int32_t narrow[2] = {9, 9};
  // With room for only 2, the copy stops after the first two values.
  view.copy_to(kTDInt32Code, narrow, 2, &count);
  EXPECT_EQ(std::vector<int32_t>(narrow, narrow + 2), (std::vector<int32_t>{1, -2}));

  // A negative size fails as kOutOfMemory and leaves the three elements in place; resizing to 0
  // frees the handle.
  EXPECT_EQ(view.resize(-1), kOutOfMemory);
  EXPECT_EQ(view.size(), 3u);
  ASSERT_EQ(view.resize(0), kNoError);
  EXPECT_EQ(view.array_handle(), nullptr);

  const TDR grid = TDRArray(2, GetuB(), nullptr);
  Datum two(grid);
  ArrayDataPtr matrix = QXDataPtr(grid, two.Data()).matrix();
  // The handle begins with the dimension sizes as 32-bit little-endian counts, 2 then 3, giving 6
  // elements. Resizing a 2-D array with one size aborts.
  ASSERT_EQ(matrix.resize(2, 3), kNoError);
  EXPECT_EQ(matrix.size(), 6u);
  EXPECT_EQ(Hex(*matrix.array_handle(), 8), "02 00 00 00 03 00 00 00");
  EXPECT_DEATH(matrix.resize(4), "");
}

// A view built on a non-array type reports an element size of 0 and logs the type complaint.
TEST_F(DataPtr, ArrayViewOfAnotherTypeIsReported) {
  ReportCapture capture;
  int32_t n = 0;
  const ArrayDataPtr view(&n, GetiL());
  EXPECT_EQ(view.GetEltSize(), 0);
  EXPECT_TRUE(capture.Has(0x1e85d3fa, "Type descriptor needs to be of Array type."));
}

// A cluster of 127 one-byte elements is stored inside the DataValue, while 128 elements go to a
// separate block, so the limit falls between them.
TEST_F(DataPtr, OwnedValues) {
  TDWCluster small(U(""));
  TDWCluster large(U(""));
  for (int i = 0; i < 127; ++i) small.AppendEltTD(GetiB());
  for (int i = 0; i < 128; ++i) large.AppendEltTD(GetiB());
  ZvErr status = kOutOfMemory;
  const DataValue inline127(small.CheckIn(), &status);
  EXPECT_EQ(status, kNoError);
  EXPECT_TRUE(inline127.IsInline());
  const DataValue block128(large.CheckIn(), &status);
  EXPECT_EQ(status, kNoError);
  EXPECT_FALSE(block128.IsInline());

  {
    // The string set here is released when `text` leaves the inner scope.
    DataValue text(GetStringTD(), &status);
    EXPECT_EQ(Get<LStrHandle>(text.GetData()), nullptr) << "cleared, not the default";
    ASSERT_EQ(text.SetString(std::string("owned")), kNoError);
  }  // the string goes with the value

  // Built from just a type code, the value is a float64 array that can then be resized.
  ArrayDataValue doubles(static_cast<unsigned char>(kTDFloat64Code));
  EXPECT_EQ(TDRArrayBase(doubles.GetType()).GetEltTD(), GetfD());
  ASSERT_EQ(doubles.resize(4), kNoError);
  EXPECT_EQ(doubles.size(), 4u);

  GenericAutoQXDataPtr scoped(GetStringTD());
  ASSERT_EQ(scoped.Init(), kNoError);
  ASSERT_NE(scoped.GetData(), nullptr);
  ASSERT_EQ(scoped.SetString(std::string("scoped")), kNoError);
  // A void type has nothing to allocate: Init succeeds and the data stays null.
  GenericAutoQXDataPtr nothing(GetVoidTD());
  EXPECT_EQ(nothing.Init(), kNoError);
  EXPECT_EQ(nothing.GetData(), nullptr);
  GenericAutoQXArrayDataPtr scopedArray(TDRArray(1, GetiL(), nullptr));
  ASSERT_EQ(scopedArray.Init(), kNoError);
  ASSERT_EQ(scopedArray.resize(2), kNoError);

  // DeleteStandalone frees the data and nulls the pointer, so the later DeflateData has nothing to
  // release and still succeeds.
  QXDataPtr standalone = QXDataPtr::NewStandalone(GetStringTD());
  ASSERT_NE(standalone.GetData(), nullptr);
  ASSERT_EQ(standalone.SetString(std::string("alone")), kNoError);
  EXPECT_EQ(standalone.DeleteStandalone(), kNoError);
  EXPECT_EQ(standalone.GetData(), nullptr);
  EXPECT_EQ(standalone.DeflateData(), kNoError);
}

// Converting int32 42 into a double gives 42.0. A null destination returns kBadArgument, and an
// empty source type returns kGenericFailure. Inflating defaults into null data aborts.
TEST_F(DataPtr, CopyConvertFromChecksItsArguments) {
  int32_t from = 42;
  double to = 0;
  EXPECT_EQ(QXDataPtr(GetfD(), &to).CopyConvertFrom(QXDataPtr(GetiL(), &from), 0), kNoError);
  EXPECT_EQ(to, 42.0);
  EXPECT_EQ(QXDataPtr(GetfD(), nullptr).CopyConvertFrom(QXDataPtr(GetiL(), &from), 0), kBadArgument);
  EXPECT_EQ(QXDataPtr(GetfD(), &to).CopyConvertFrom(QXDataPtr(TDR(), &from), 0), kGenericFailure);
  EXPECT_DEATH(QXDataPtr(GetiL(), nullptr).InflateDefData(), "");
}

}  // namespace
}  // namespace qxtest
