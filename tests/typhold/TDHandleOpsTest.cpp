// The handle operations: null answers, name and typedef edits, the guarded
// data copy, the converting copy and the debug print.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/TD.h"
#include "typhold/TypeManager.h"

using namespace qxtest;

namespace {

// Reinterprets a C string literal as the unsigned byte pointer that the name setters take; the
// cast copies nothing, so the literal itself is what the callee reads.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// A default-constructed TDR and TDW hold no descriptor, and each call pins the fallback its method
// returns on a null handle: some answer zero or the input unchanged, most of the status-returning
// ones answer kGenericFailure, and the name getters return empty or false results.
TEST(TDHandleOps, NullDescriptorAnswers) {
  const TDR null;
  TDW nullW;
  int32_t data = 0;
  int32_t err = 0;
  EXPECT_EQ(null.DataSizeCore(nullptr), 0);
  // On a null descriptor the offset passed in comes back unchanged, so 7 stays 7 rather than being
  // rounded to any alignment.
  EXPECT_EQ(null.AlignDatumCore(7, nullptr), 7);
  EXPECT_EQ(null.DefinedType(0), 0);
  EXPECT_EQ(null.InflateDefData(&data, 0, 1, 0), kBadArgument);
  EXPECT_EQ(null.DeflateData(&data, 0), kNoError);
  EXPECT_EQ(null.FlatDataSize(nullptr, &data), 0u);
  EXPECT_EQ(null.ReadData(nullptr, &data, 1, &err), 0);
  EXPECT_EQ(null.CopyData(&data, &data), kGenericFailure);
  // With the same null handle, a null source turns kGenericFailure into kBadArgument, so CopyData
  // checks its pointers before it checks for a descriptor.
  EXPECT_EQ(null.CopyData(nullptr, &data), kBadArgument);
  EXPECT_EQ(null.ResetToDefaultData(&data), kGenericFailure);
  EXPECT_EQ(null.VerifyData(&data, nullptr), 0x100000);
  EXPECT_EQ(null.CompareClassData(0, &data, null, nullptr), kGenericFailure);
  EXPECT_EQ(null.CopyDataConvert(NewLeaf(kTDInt32Code), &data, &data, 0), kGenericFailure);
  EXPECT_EQ(null.IsEphemeralTD(), 0);
  EXPECT_EQ(null.HasName(), 0);
  EXPECT_EQ(null.GetContext(), nullptr);
  std::string name = "kept";
  EXPECT_EQ(null.GetName(&name), kGenericFailure);
  EXPECT_EQ(null.GetNamePStr()[0], 0);
  EXPECT_EQ(nullW.SetName(std::string("x")), kGenericFailure);
  EXPECT_EQ(nullW.SetNoSelectMask(1), kGenericFailure);
  EXPECT_EQ(nullW.RemoveName(), kGenericFailure);
  EXPECT_EQ(nullW.EphemeralizeTD(), 0);
  EXPECT_FALSE(null.GetName());
  EXPECT_FALSE(nullW.GetTypedef());
}

// An error already held in *err, here 7, makes ReadData and WriteData return 0 and leave both the
// datum and the error slot as they were; that is why a null stream can be passed here at all.
TEST(TDHandleOps, ReadAndWriteDoNothingAfterAnError) {
  const TDW w = NewLeaf(kTDInt32Code);
  int32_t data = 5;
  int32_t err = 7;
  EXPECT_EQ(w.ReadData(nullptr, &data, 1, &err), 0);
  EXPECT_EQ(w.WriteData(nullptr, &data, 1, &err), 0);
  EXPECT_EQ(err, 7);
  EXPECT_EQ(data, 5);
}

// GetName on an unnamed type returns kNoError but leaves the caller's string as it was, so a
// caller cannot rely on the string being cleared.
TEST(TDHandleOps, NamesAndTypedefs) {
  TDW w = NewLeaf(kTDInt32Code);
  std::string name = "unchanged";
  EXPECT_EQ(w.GetName(&name), kNoError);
  EXPECT_EQ(name, "unchanged");
  // Setting an empty name leaves the type with no name, as HasName answering 0 shows.
  EXPECT_EQ(w.SetName(std::string()), kNoError);
  EXPECT_EQ(w.HasName(), 0);

  // 255 is the largest length a one-byte length prefix can hold, so this checks that the longest
  // name comes back whole through SetNamePStr, GetNamePStr and GetName.
  std::string long255(255, 'q');
  unsigned char pstr[256];
  pstr[0] = 255;
  std::memcpy(pstr + 1, long255.data(), 255);
  EXPECT_EQ(w.SetNamePStr(pstr), kNoError);
  EXPECT_EQ(w.GetNamePStr()[0], 255);
  EXPECT_EQ(w.GetName(&name), kNoError);
  EXPECT_EQ(name, long255);

  // The unsigned-char overload takes a C string and stores the length-prefixed form, so "volts"
  // gets a length byte of 5; a null pointer clears the name, as the empty string does.
  EXPECT_EQ(w.SetName(U("volts")), kNoError);
  EXPECT_EQ(w.GetNamePStr()[0], 5);
  EXPECT_EQ(w.SetName(static_cast<const unsigned char*>(nullptr)), kNoError);
  EXPECT_EQ(w.HasName(), 0);

  // Setting a TDWName makes the type hold that same name object, so GetName returns the identical
  // underlying pointer rather than a copy.
  TDWName shared(U("shared"));
  EXPECT_EQ(w.SetName(shared), kNoError);
  EXPECT_EQ(w.GetName().Get(), shared.Get());
  EXPECT_EQ(w.RemoveName(), kNoError);
  EXPECT_EQ(w.HasName(), 0);

  // A typedef built from one name element is stored by pointer, like the name. After CheckIn, the
  // read handle's GetTypedef still returns the object that the imp holds without copying.
  TDWTypedef t;
  t.AppendNameElement("def.qxt");
  EXPECT_EQ(w.SetTypedef(t), kNoError);
  EXPECT_EQ(w.HasTypedef(), 1);
  EXPECT_EQ(w.GetTypedef().Get(), t.Get());
  const TDR r = w.CheckIn();
  EXPECT_EQ(r.GetTypedef().Get(), r.GetImp()->GetTypedefNoCopy().get());
  EXPECT_EQ(w.RemoveTypedef(), kNoError);
  EXPECT_EQ(w.HasTypedef(), 0);
}

// The writable type is made to point at the interned type's name imp. SetName must then install a
// new name object rather than edit the shared one, or the checked-in type would read "second" as
// well.
TEST(TDHandleOps, RenamingNeverEditsAnInternedName) {
  const TDR interned = NewLeaf(kTDInt32Code, 0, "first").CheckIn();
  // A kind may build a writable type over the interned name pointer.
  TDW w = NewLeaf(kTDInt32Code);
  w.GetImp()->SetNameImpPtr(interned.GetImp()->GetNameImpPtr());
  EXPECT_EQ(w.SetName(std::string("second")), kNoError);
  std::string name;
  interned.GetName(&name);
  EXPECT_EQ(name, "first");
  w.GetName(&name);
  EXPECT_EQ(name, "second");
}

// IsNoSelectTD returns the attribute bit itself, 8, rather than 1, and clearing the mask gives 0.
// On a checked-in type, GetConstantness reads 0 and SetConstantness(1) returns a handle equal to
// the same type.
TEST(TDHandleOps, NoSelectMaskAnswersTheBit) {
  TDW w = NewLeaf(kTDInt32Code);
  EXPECT_EQ(w.SetNoSelectMask(1), kNoError);
  EXPECT_EQ(w.IsNoSelectTD(), 8);
  EXPECT_EQ(w.SetNoSelectMask(0), kNoError);
  EXPECT_EQ(w.IsNoSelectTD(), 0);
  const TDR r = NewLeaf(kTDInt32Code).CheckIn();
  EXPECT_EQ(r.GetConstantness(), 0);
  EXPECT_TRUE(r.SetConstantness(1) == r);
}

// Wraps an int32 leaf in depth one-element clusters, so Nested(0) is the bare leaf and Nested(3)
// is three clusters deep. inner is reassigned on each pass, so each level becomes the only element
// of the next.
TDW Nested(int depth) {
  TDW inner = NewLeaf(kTDInt32Code);
  for (int i = 0; i < depth; ++i) inner = NewCluster({inner});
  return inner;
}

// At 4000 levels CopyData gives up with kStackExhausted instead of recursing to the end, and the
// shallow copy that follows on the same thread still succeeds and delivers 42.
TEST(TDHandleOps, CopyDataOfTooDeepATypeAnswers125AndGoesOn) {
  const TDW deep = Nested(4000);
  int32_t src = 42, dst = 0;
  EXPECT_EQ(deep.CopyData(&src, &dst), kStackExhausted);
  // The thread goes on, and a shallow copy still works.
  const TDW shallow = Nested(3);
  EXPECT_EQ(shallow.CopyData(&src, &dst), kNoError);
  EXPECT_EQ(dst, 42);
}

// A destination kind that takes conversions over.
class TakingOverLeaf : public TestLeafImp {
 public:
  // The leaf claims the float64 code, but the override below settles every conversion into it
  // before any float handling could matter.
  TakingOverLeaf() : TestLeafImp(kTDFloat64Code) {}
  // Returning true tells CopyDataConvert that the destination has handled the call, and the value
  // left in result, 99, becomes its return value unchanged.
  bool CopyDataConvertDestOverride(const TDImp*, const void*, void*, int32_t, int32_t& result) const override {
    result = 99;
    return true;
  }
};

// The destination's override is asked first, giving 99, while an ordinary int16 destination
// converts normally and a null destination gives kGenericFailure. A null source gives kBadArgument
// even with the taking destination, so the pointer check runs before the override.
TEST(TDHandleOps, CopyDataConvertAsksTheDestinationFirst) {
  const TDW src = NewLeaf(kTDInt32Code);
  const TDW taking(TDImpPtr(new TakingOverLeaf()), 1);
  int32_t a = 1, b = 0;
  EXPECT_EQ(src.CopyDataConvert(taking, &a, &b, 0), 99);
  EXPECT_EQ(src.CopyDataConvert(NewLeaf(kTDInt16Code), &a, &b, 0), kNoError);
  EXPECT_EQ(src.CopyDataConvert(TDR(), &a, &b, 0), kGenericFailure);
  EXPECT_EQ(src.CopyDataConvert(taking, nullptr, &b, 0), kBadArgument);
}

// When the kind names no class type, CompareClassData returns the code it was given, 3, unchanged
// and reports the receiver itself through found. A null data pointer is refused with kBadArgument
// instead.
TEST(TDHandleOps, CompareClassDataNamesThisTypeWhenTheKindNamesNone) {
  const TDR r = NewLeaf(kTDInt32Code).CheckIn();
  int32_t data = 0;
  TDR found;
  EXPECT_EQ(r.CompareClassData(3, &data, TDR(), &found), 3);
  EXPECT_TRUE(found == r);
  EXPECT_EQ(r.CompareClassData(3, nullptr, TDR(), &found), kBadArgument);
}

// PrintDebugStr puts the given prefix before every line and a tab before each field; the
// attributes line shows the no-select bit as 8. A null handle prints NULL in place of the fields,
// with no prefix when none is passed.
TEST(TDHandleOps, DebugPrint) {
  ReportCapture capture;
  TDW w = NewLeaf(kTDInt32Code, 0, "speed");
  w.SetNoSelectMask(1);
  EXPECT_EQ(w.PrintDebugStr(U(">")), 0);
  std::vector<std::string> lines;
  // Only info-level reports under the typhold/ prefix are kept, so reports at other levels cannot
  // disturb the comparison.
  for (const Report& r : capture.Under("typhold/")) {
    if (r.level == kDbgInfo) lines.push_back(r.text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{">TypeDescriptor {", ">\tname = 'speed'", ">\tattributes = 8", ">\t}"}));
  capture.Clear();
  TDR().PrintDebugStr();
  lines.clear();
  for (const Report& r : capture.Under("typhold/")) lines.push_back(r.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"TypeDescriptor {", "\tNULL", "\t}"}));
}

TEST(TDHandleOps, ToDebugStreamNamesTheType) {
  ReportCapture capture;
  {
    // The braces end the stream's lifetime before the capture is queried; Process emits everything
    // streamed so far as a single report under the id 0x1234.
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0x1234);
    ds << NewLeaf(kTDInt32Code, 0, "rpm") << " " << TDR();
    ds.Process();
  }
  ASSERT_EQ(capture.WithId(0x1234).size(), 1u);
  // A named type streams as its name in quotes and a null type as empty quotes, joined by the " "
  // streamed between them.
  EXPECT_EQ(capture.WithId(0x1234)[0].text, "[TD \"rpm\"] [TD \"\"]");
}

// The size is rows times elements times element size: 2 × 3 × 2 bytes = 12. A zero outer count
// makes the whole result 0.
TEST(TDHandleOps, ArrayFlatDataSizeRecursive) {
  const TDW i16 = NewLeaf(kTDInt16Code);
  int16_t block[6] = {};
  const int32_t dims[] = {2, 6, 3, 2};  // 2 rows of 3, strides 6 and 2 bytes
  EXPECT_EQ(ArrayFlatDataSizeRecursive(nullptr, i16.GetImp(), block, 2, dims), 12u);
  const int32_t empty[] = {0, 6, 3, 2};
  EXPECT_EQ(ArrayFlatDataSizeRecursive(nullptr, i16.GetImp(), block, 2, empty), 0u);
}

}  // namespace
