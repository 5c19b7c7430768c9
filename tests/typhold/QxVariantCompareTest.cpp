// Whole-tree operations on variants: the total order, equality, hashing,
// releasing everything, the size figures, the check against the types and
// the visitor walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VariantTestSupport.h"
#include "typhold/TDOther.h"
#include "typhold/TDVariant.h"

namespace {

using qxtest::DisposeLStr;
using qxtest::FlattenedVariant;
using qxtest::NewLStr;
using qxtest::ReportCapture;

using QxVariantTree = qxtest::VariantTest;

void SetI32(QxVariant& v, int32_t n) { ASSERT_EQ(v.SetContents(&n, GetiL(), 1, 0, 0, 0, 0, nullptr), kNoError); }
void AttrI32(QxVariant& v, const std::string& name, int32_t n) {
  ASSERT_EQ(v.SetAttribute(name, &n, GetiL(), nullptr, 0), kNoError);
}
// Compare results are checked by sign only, so any negative or positive magnitude matches the
// expected -1 or 1.
int32_t Sign(int32_t n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); }

TEST_F(QxVariantTree, CompareIsATotalOrderOverTypesDataAndAttributes) {
  QxVariant empty1, empty2, one, two, oneA, oneB, oneAB, untyped, oneWithA2;
  SetI32(one, 1);
  SetI32(two, 2);
  SetI32(oneA, 1);
  AttrI32(oneA, "a", 1);
  SetI32(oneB, 1);
  AttrI32(oneB, "b", 1);
  SetI32(oneAB, 1);
  AttrI32(oneAB, "a", 1);
  AttrI32(oneAB, "b", 1);
  SetI32(oneWithA2, 1);
  AttrI32(oneWithA2, "a", 2);
  SetI32(untyped, 3);
  // Deflating releases the type and the data, leaving the variant untyped.
  untyped.DeflateData();
  // The expected result for void against int32 is taken from the types' own sorting order rather
  // than fixed in the test. The ASSERT_NE requires that order to be strict.
  const int32_t voidVsInt = Sign(GetVoidTD().CompareForSorting(GetiL()));
  ASSERT_NE(voidVsInt, 0);
  struct Case {
    const char* what;
    const QxVariant& a;
    const QxVariant& b;
    int32_t order;
  } cases[] = {
      {"two new variants", empty1, empty2, 0},     {"void against int32, by the types", empty1, one, voidVsInt},
      {"int32 1 against 2", one, two, -1},         {"without attributes first", one, oneA, -1},
      {"with attributes after", oneA, one, 1},     {"names in order", oneA, oneB, -1},
      {"fewer attributes first", oneB, oneAB, -1}, {"then the values", oneA, oneWithA2, -1},
      {"untyped after typed", untyped, empty1, 1}, {"typed before untyped", one, untyped, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The static Compare, the C function and operator< must all agree on each case.
    EXPECT_EQ(Sign(QxVariant::Compare(c.a, c.b, false, 0, 1)), c.order);
    EXPECT_EQ(Sign(QxVariantCompare(&c.a, &c.b)), c.order);
    EXPECT_EQ(c.a < c.b, c.order < 0);
  }
  // A null pointer compares equal to another null and to an empty variant.
  EXPECT_EQ(QxVariantCompare(nullptr, nullptr), 0);
  EXPECT_EQ(QxVariantCompare(nullptr, &empty1), 0);
}

TEST_F(QxVariantTree, SameAsIgnoresNamesButNotValuesOrCounts) {
  QxVariant a, b, c, empty;
  SetI32(a, 1);
  AttrI32(a, "a", 1);
  SetI32(b, 1);
  AttrI32(b, "b", 1);
  SetI32(c, 1);
  AttrI32(c, "a", 2);
  // a and b differ only in their attribute's name: Compare orders them, but IsSameAs treats them
  // as equal. A different value (c) or a second attribute on b makes them unequal.
  EXPECT_EQ(QxVariantCompare(&a, &b), -1);
  EXPECT_EQ(QxVariantIsSameAs(&a, &b), 1);
  EXPECT_EQ(QxVariantIsSameAs(&a, &c), 0);
  AttrI32(b, "c", 1);
  EXPECT_EQ(QxVariantIsSameAs(&a, &b), 0);
  // A null pointer counts as an empty variant: null against null or against empty gives 1, and a
  // variant holding a value against null gives 0.
  EXPECT_EQ(QxVariantIsSameAs(nullptr, nullptr), 1);
  EXPECT_EQ(QxVariantIsSameAs(nullptr, &empty), 1);
  EXPECT_EQ(QxVariantIsSameAs(&a, nullptr), 0);
  QxVariant d;
  double one = 1;
  ASSERT_EQ(d.SetContents(&one, GetfD(), 0, 0, 0, 0, 0, nullptr), kNoError);
  EXPECT_EQ(QxVariantIsSameAs(&d, &empty), 0);
}

TEST_F(QxVariantTree, HashesTakeTheValueAndTheAttributeValues) {
  QxVariant text;
  LStrHandle abc = NewLStr("abc");
  ASSERT_EQ(text.SetContents(&abc, GetStringTD(), 0, 0, 0, 0, 0, nullptr), kNoError);
  DisposeLStr(abc);
  EXPECT_EQ(text.ComputeHashValue(), 0x123u);

  QxVariant five;
  SetI32(five, 5);
  AttrI32(five, "any name", 7);
  EXPECT_EQ(QxVariantHash(&five), 13u);

  QxVariant d;
  double value = 1.0;  // 0x3FF00000 00000000
  ASSERT_EQ(d.SetContents(&value, GetfD(), 0, 0, 0, 0, 0, nullptr), kNoError);
  // The hash of a double is the high 32 bits of its bit pattern, 0x3FF00000 for 1.0.
  EXPECT_EQ(d.ComputeHashValue(), 0x3FF00000u);

  QxVariant small;
  int8_t n = 3;
  ASSERT_EQ(small.SetContents(&n, GetiB(), 0, 0, 0, 0, 0, nullptr), kNoError);
  ReportCapture capture;
  // An int8 value hashes to 0 and leaves a debug-info report naming type code 1.
  EXPECT_EQ(small.ComputeHashValue(), 0u);
  bool reported = false;
  for (const auto& r : capture.Reports()) {
    reported = reported || (r.level == kDbgInfo && r.text == "Unknown data type - typecode = 1");
  }
  EXPECT_TRUE(reported);
}

TEST_F(QxVariantTree, DeflatingReleasesEverythingAndCountsIt) {
  QxVariant v;
  LStrHandle text = NewLStr("abc");
  const int32_t handleBytes = static_cast<int32_t>(DSGetHandleSize(reinterpret_cast<UHandle>(text)));
  ASSERT_EQ(v.SetContents(&text, GetStringTD(), 0, 0, 0, 0, 0, nullptr), kNoError);
  DisposeLStr(text);
  AttrI32(v, "a", 1);
  AttrI32(v, "b", 2);
  // Deflating returns the bytes it released: 25 for the variant, the string handle's size, then 25
  // for each of the two attribute variants. With a 16-byte handle that is 25 + 16 + 25 + 25 = 91.
  EXPECT_EQ(v.DeflateData(), 25 + handleBytes + 25 + 25);
  EXPECT_TRUE(v.GetType().IsNull());
  EXPECT_EQ(v.GetDataPtr(), nullptr);
  EXPECT_EQ(v.GetAttrMapBegin(), QxVariantSharedEmptyAttrMap().cbegin());
  // The untyped variant fails the sanity check with 0x100000; once it holds an int32 again, the
  // check returns 0.
  EXPECT_EQ(v.SanityCheck(nullptr), 0x100000);
  // A null type is given back as the void type.
  EXPECT_EQ(QxVariant::GetTDROrVoid(&v), GetVoidTD());
  // An untyped variant can be stored into again.
  SetI32(v, 4);
  EXPECT_EQ(v.SanityCheck(nullptr), 0);
}

TEST_F(QxVariantTree, SizesCountTheVariantItsDataAndItsAttributes) {
  QxVariant plain;
  uint32_t blocks = 0, bytes = 0;
  plain.GetCompleteDataSize(&blocks, &bytes);
  // A plain variant counts as one block of 25 bytes.
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(bytes, 25u);

  QxVariant v;
  SetI32(v, 1);
  const int32_t withoutAttributes = v.GetSize();
  EXPECT_GT(withoutAttributes, 25 + 4);
  QxVariant nested;
  SetI32(nested, 2);
  // `nested` holds the same int32 2 as the attribute, so its flattened size is the size the
  // attribute adds.
  AttrI32(v, "a", 2);
  // The attribute list: a count, the name as a long string, the nested variant.
  EXPECT_EQ(v.GetSize() - withoutAttributes,
            static_cast<int32_t>(4 + 4 + 1 + FlattenedVariant(&nested, 0x21018001).size()));
  v.GetCompleteDataSize(&blocks, &bytes);
  // Two blocks: the variant and its one attribute's variant.
  EXPECT_EQ(blocks, 2u);
  EXPECT_GE(bytes, 25u + 24u + 25u);

  // From here every datum's size is reported as 2 blocks and its size plus 100 bytes. The plain
  // variant stays at 1 block, so the procedure is not consulted for a variant without data. The
  // int32 variant gives 1 + 2 = 3 blocks and 25 + 4 + 100 = 129 bytes.
  SetCompleteDataSizeProc([](const void*, int32_t size, const TDR&, uint32_t* count, uint32_t* total) {
    *count = 2;
    *total = static_cast<uint32_t>(size) + 100;
  });
  plain.GetCompleteDataSize(&blocks, &bytes);
  EXPECT_EQ(blocks, 1u);
  nested.GetCompleteDataSize(&blocks, &bytes);
  EXPECT_EQ(blocks, 3u);
  EXPECT_EQ(bytes, 4u + 100u + 25u);
  // Restores the default so that later tests count sizes as usual.
  SetCompleteDataSizeProc(nullptr);
  // A null variant has a size of 0 and releases 0 bytes.
  EXPECT_EQ(QxVariantDataSize(nullptr), 0);
  EXPECT_EQ(QxVariantDeflate(nullptr), 0);
}

// Records the type code of each item visited and answers every visit with the fixed selector it
// was built with.
struct RecordingVisitor : IQxVariantVisitor {
  explicit RecordingVisitor(QXVSelector answer) : answer(answer) {}
  QXVSelector Visit(const TDR& type, void*) override {
    codes.push_back(type.GetTypeCode());
    return answer;
  }
  QXVSelector answer;
  std::vector<int16_t> codes;
};

TEST_F(QxVariantTree, VisitsWalkTheValueThenTheAttributesUntilStopped) {
  QxVariant empty;
  RecordingVisitor go(kQXVContinue);
  // An empty variant visits nothing and still answers continue.
  EXPECT_EQ(empty.VisitItems(&go), kQXVContinue);
  EXPECT_TRUE(go.codes.empty());

  QxVariant v;
  SetI32(v, 1);
  double d = 2;
  ASSERT_EQ(v.SetAttribute("d", &d, GetfD(), nullptr, 0), kNoError);
  EXPECT_EQ(v.VisitItems(&go), kQXVContinue);
  // The value is visited first, then each attribute.
  EXPECT_EQ(go.codes, (std::vector<int16_t>{kTDInt32Code, kTDFloat64Code}));
  RecordingVisitor stop(kQXVStop);
  // Stopping at the first item means the double attribute is never visited, and the walk returns
  // stop.
  EXPECT_EQ(v.VisitItems(&stop), kQXVStop);
  EXPECT_EQ(stop.codes, (std::vector<int16_t>{kTDInt32Code}));

  ReportCapture capture;
  // A null visitor returns stop and leaves a report.
  EXPECT_EQ(v.VisitItems(nullptr), kQXVStop);
  EXPECT_TRUE(capture.Has(0x75b98151, "No visitor?"));
}

}  // namespace
