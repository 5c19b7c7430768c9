// Slices: the mapping between sliceable types and slice types, views filled
// from whole arrays and strings, copies into views, and walks over views.
#include <gtest/gtest.h>

#include <vector>

#include "FlexTestSupport.h"
#include "typhold/SliceSupport.h"
#include "typhold/TDArray.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"

namespace qxtest {
namespace {

class Slices : public FlexTest {};

// Room for the dimensions a test needs.
using Slice2 = NDimensionalSubArray<2>;
// AsSlice lets one two-dimension view stand in for the one-dimension pointer the slice functions
// take, so the second dimension specifier that two-dimension types fill in still has storage
// behind it.
NDimensionalSubArray<1>* AsSlice(Slice2* s) { return reinterpret_cast<NDimensionalSubArray<1>*>(s); }

TEST_F(Slices, TypesMapBothWays) {
  const TDR longs = TDRArray(1, GetiL(), nullptr);
  const TDR sub = GetSliceType(longs);
  EXPECT_TRUE(sub.IsSubArrayOnly());
  EXPECT_EQ(GetNonSliceType(sub).CmpTD(longs, 0), 0);
  EXPECT_EQ(GetSliceType(sub), sub);
  EXPECT_TRUE(GetSliceType(GetStringTD()).IsSubStringOnly());
  EXPECT_EQ(GetNonSliceType(GetSubStringTD()).CmpTD(GetStringTD(), 0), 0);
  EXPECT_EQ(GetSliceType(TDRTag()), GetSubStringTD());
  EXPECT_EQ(GetNonSliceType(GetiL()), GetiL());
  EXPECT_TRUE(IsSliceType(sub));
  EXPECT_FALSE(IsSliceType(longs));
  EXPECT_TRUE(IsSliceableType(longs));
  EXPECT_TRUE(IsSliceableType(GetStringTD()));
  EXPECT_TRUE(IsSliceableType(TDRTag()));
  EXPECT_FALSE(IsSliceableType(GetiL()));
  // GetSliceType on a type that cannot be sliced ends the process, so it runs as a death test that
  // accepts any message.
  EXPECT_DEATH(GetSliceType(GetiL()), "");
}

TEST_F(Slices, FilledFromWholeHandles) {
  const TDR grid = TDRArray(2, GetiL(), nullptr);
  Datum array(grid);
  PutArray(array.Data(), grid, {2, 3}, nullptr);
  UHandle h = Get<UHandle>(array.Data());
  Slice2 s;
  FillInSliceByTDR(grid, AsSlice(&s), h);
  // The two 32-bit dimension sizes at the start of the handle take 8 bytes, so the view's data
  // starts 8 bytes into the block.
  EXPECT_EQ(s.dataPtr, *h + 8);
  EXPECT_EQ(s.dimensionSpecifier[0].dimensionSize, 2);
  EXPECT_EQ(s.dimensionSpecifier[1].dimensionSize, 3);
  // The strides are row-major: the outer stride is the inner size times the element size (3 × 4 =
  // 12), and the inner stride is the 4-byte int32 itself.
  EXPECT_EQ(s.dimensionSpecifier[0].stride, 12);
  EXPECT_EQ(s.dimensionSpecifier[1].stride, 4);

  Datum text(GetStringTD());
  PutText(text.Data(), "hello");
  const UHandle t = Get<UHandle>(text.Data());
  FillInSliceByTDR(GetStringTD(), AsSlice(&s), t);
  // A string handle holds one 4-byte count before its characters, so the view starts at offset 4
  // and has one dimension of 5 one-byte characters.
  EXPECT_EQ(s.dataPtr, *t + 4);
  EXPECT_EQ(s.dimensionSpecifier[0].dimensionSize, 5);
  EXPECT_EQ(s.dimensionSpecifier[0].stride, 1);

  // The non-null pointer and the {7, 7} specifier are set here so the check below can see that a
  // null handle overwrites both with zeros.
  Slice2 cleared;
  cleared.dataPtr = &s;
  cleared.dimensionSpecifier[1] = DimensionSpecifier{7, 7};
  FillInSliceByTDR(grid, AsSlice(&cleared), nullptr);
  EXPECT_EQ(cleared.dataPtr, nullptr);
  EXPECT_EQ(cleared.dimensionSpecifier[1].dimensionSize, 0);
  EXPECT_EQ(cleared.dimensionSpecifier[1].stride, 0);

  // A cluster of 50 int32 elements is 200 bytes, so the stride of a one-dimension array of such
  // clusters is 200, taken from the element's data size.
  TDWCluster big(U(""));
  for (int i = 0; i < 50; ++i) big.AppendEltTD(GetiL());
  const TDR clusters = TDRArray(1, big.CheckIn(), nullptr);
  Datum records(clusters);
  PutArray(records.Data(), clusters, {2}, nullptr);
  FillInSliceByTDR(clusters, AsSlice(&s), Get<UHandle>(records.Data()));
  EXPECT_EQ(s.dimensionSpecifier[0].stride, 200);
}

TEST_F(Slices, OtherTypesAreFilledAsStringsAfterAReport) {
  ReportCapture capture;
  Datum text(GetStringTD());
  PutText(text.Data(), "ab");
  Slice2 s;
  // The filler is handed a numeric type; it reports one error at kDbgError and then reads the
  // handle as a string, so "ab" gives a size of 2.
  FillInSliceByTDR(GetiL(), AsSlice(&s), Get<UHandle>(text.Data()));
  EXPECT_EQ(s.dimensionSpecifier[0].dimensionSize, 2);
  ASSERT_EQ(capture.From("SliceSupport.cpp").size(), 1u);
  EXPECT_EQ(capture.From("SliceSupport.cpp")[0].text, "nonSliceTDR should be an Array or String");
  EXPECT_EQ(capture.From("SliceSupport.cpp")[0].level, kDbgError);
}

TEST_F(Slices, CopiesFollowTheViewsStrides) {
  // Every other element of an 8-element destination receives the 4 source
  // elements.
  const TDR longs = TDRArray(1, GetiL(), nullptr);
  Datum source(longs);
  const int32_t values[4] = {1, 2, 3, 4};
  PutArray(source.Data(), longs, {4}, values);
  int32_t target[8] = {};
  Slice2 s;
  s.dataPtr = target;
  // The view has 4 elements with an 8-byte stride, which is two int32 slots, so each source value
  // lands in every second entry of target.
  s.dimensionSpecifier[0] = DimensionSpecifier{4, 8};
  EXPECT_EQ(CopyHandleIntoSliceByTDR(longs, AsSlice(&s), Get<UHandle>(source.Data())), kNoError);
  EXPECT_EQ(std::vector<int32_t>(target, target + 8), (std::vector<int32_t>{1, 0, 2, 0, 3, 0, 4, 0}));

  // Strings are deep-copied.
  const TDR texts = TDRArray(1, GetStringTD(), nullptr);
  Datum words(texts);
  PutArray(words.Data(), texts, {1}, nullptr);
  PutText(QXDataPtr(texts, words.Data()).beginArray().GetAddress(), "deep");
  LStrHandle copy = nullptr;
  // The view covers a single LStrHandle slot whose stride is the handle's size; the copy puts a
  // newly allocated string there, which is why copy must be disposed below.
  s.dataPtr = &copy;
  s.dimensionSpecifier[0] = DimensionSpecifier{1, static_cast<intptr_t>(sizeof copy)};
  EXPECT_EQ(CopyHandleIntoSliceByTDR(texts, AsSlice(&s), Get<UHandle>(words.Data())), kNoError);
  EXPECT_EQ(TextOf(copy), "deep");
  // The copy holds the same text but is a different handle from the source element, which shows
  // the string was copied deeply.
  EXPECT_NE(copy, Get<LStrHandle>(QXDataPtr(texts, words.Data()).beginArray().GetAddress()));
  DisposeLStr(copy);
}

TEST_F(Slices, CopiesRefuseOtherSizes) {
  const TDR longs = TDRArray(1, GetiL(), nullptr);
  Datum source(longs);
  PutArray(source.Data(), longs, {5}, nullptr);
  int32_t target[4] = {};
  Slice2 s;
  s.dataPtr = target;
  s.dimensionSpecifier[0] = DimensionSpecifier{4, 4};
  ReportCapture capture;
  // Five source elements against a view of size 4 are refused with kBadArgument, and the report
  // names the dimension and both sizes.
  EXPECT_EQ(CopyHandleIntoSliceByTDR(longs, AsSlice(&s), Get<UHandle>(source.Data())), kBadArgument);
  EXPECT_TRUE(capture.Has(0x61c3f7a9, "Copying from an Array with dimension 0 of size 5 to a slice of size 4"));

  // An empty array that still has its block.
  UHandle empty = DSNewHClr(4);
  s.dimensionSpecifier[0] = DimensionSpecifier{0, 4};
  EXPECT_EQ(CopyHandleIntoSliceByTDR(longs, AsSlice(&s), empty), kNoError);
  DSDisposeHandle(empty);
  EXPECT_EQ(CopyHandleIntoSliceByTDR(longs, AsSlice(&s), nullptr), kNoError);
}

TEST_F(Slices, WalksVisitRowMajor) {
  // Recorder keeps each element address the walk hands it, in the order it is visited.
  struct Recorder : SliceIterationFunctor {
    void operator()(void* element) override { seen.push_back(element); }
    std::vector<void*> seen;
  };
  const TDR grid = TDRArray(2, GetiL(), nullptr);
  char base[32];
  Slice2 s;
  s.dataPtr = base;
  s.dimensionSpecifier[0] = DimensionSpecifier{2, 16};
  s.dimensionSpecifier[1] = DimensionSpecifier{2, 4};
  Recorder recorder;
  EXPECT_EQ(IterateOverSlice(grid, *AsSlice(&s), recorder), kNoError);
  // The inner index runs fastest: the offsets are 0 and 4 in the first row, then 16 and 20 after
  // one outer stride of 16.
  EXPECT_EQ(recorder.seen, (std::vector<void*>{base, base + 4, base + 16, base + 20}));

  recorder.seen.clear();
  // An inner size of 0 leaves no element to visit even though the outer size is still 2, and the
  // walk still returns kNoError.
  s.dimensionSpecifier[1].dimensionSize = 0;
  EXPECT_EQ(IterateOverSlice(grid, *AsSlice(&s), recorder), kNoError);
  EXPECT_TRUE(recorder.seen.empty());
}

}  // namespace
}  // namespace qxtest
