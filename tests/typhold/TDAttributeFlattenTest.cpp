// The flattened forms of the four type attributes inside type records, their
// refusal of bad input, and the comparisons the type base and the numeric
// kinds use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDNumeric.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"

using namespace qxtest;

namespace {

// Tests how names, typedefs, enums and units are written to and read from type-record streams, and
// how each refuses bad input or unwritable values. FlattenAttr and UnflattenAttr wrap one
// attribute in a big-endian writer or reader for a chosen stream version, so each test compares
// exact bytes and read status. Typedef tests set the version just above or just at
// kOldTypedefVersion, which picks between the qualified-name form and the single padded
// Pascal-string form. The later tests cover handle comparisons, enum conflicts between numeric
// types, and the attribute dictionaries that intern and garbage-collect these values while the
// type manager service is held.
constexpr uint32_t kOldTypedefVersion = 0x08006015u;

// Writes the attribute, checks that the size reported for saving matches the bytes written, and
// checks that the writer recorded no error; the 16-byte output buffer grows as needed.
std::vector<uint8_t> FlattenAttr(const TDAttributeImp& attr, uint32_t version = ScopedTestApp::kVersion) {
  PersistTDData context(version, nullptr);
  HandleOutputBuf out(16);
  TDDataWriter writer(&context, &out, BigEndianizer());
  EXPECT_EQ(attr.Flatten(&writer), kNoError);
  int32_t size = 0, index = 0;
  EXPECT_EQ(attr.GetFlatSizeForSaving(&size, &writer, &index), kNoError);
  // A typedef's size also counts the record's marker and inner size words.
  EXPECT_EQ(static_cast<uint32_t>(size), out.GetPosition() + (attr.IsTypedef() ? 4u : 0u));
  EXPECT_EQ(writer.GetError(), kNoError);
  return TakeBytes(out);
}

// Reads `hex` into attr; answers the status and the bytes consumed.
std::pair<ZvErr, uint32_t> UnflattenAttr(TDAttributeImp& attr, const std::string& hex,
                                         uint32_t version = ScopedTestApp::kVersion) {
  // The consumed count is the input position after UnFlatten, so trailing bytes left unread show
  // up as a smaller count than the input length.
  const std::vector<uint8_t> bytes = Bytes(hex);
  PersistTDData context(version, nullptr);
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  TDDataReader reader(&context, &in, BigEndianizer(), 0);
  const ZvErr err = attr.UnFlatten(&reader);
  return {err, in.GetPosition()};
}

class AttributeFlatten : public ::testing::Test {
 protected:
  // Each test gets its own application scope, built before and torn down after the test body.
  ScopedTestApp m_app;
};

// A name is a length byte and its text, padded to an even total: "abcd" is 1+4=5 bytes plus a 00
// pad, while "abcde" is already 6 bytes.
TEST_F(AttributeFlatten, NamesArePaddedToAnEvenLength) {
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"abcd", "04 61 62 63 64 00"},
      {"abcde", "05 61 62 63 64 65"},
      {"", ""},  // a name without text writes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Empty text is passed as a null pointer with length zero, the form that writes no bytes.
    const TDNameImp name(*c.text ? reinterpret_cast<const unsigned char*>(c.text) : nullptr,
                         static_cast<uint32_t>(strlen(c.text)));
    EXPECT_EQ(Hex(FlattenAttr(name)), Hex(Bytes(c.bytes)));
    if (!*c.text) continue;
    TDNameImp back(nullptr, 0);
    // The extra 7E after the encoding checks that the reader skips the pad byte but goes no
    // further.
    const auto [err, consumed] = UnflattenAttr(back, std::string(c.bytes) + " 7E");
    EXPECT_EQ(err, kNoError);
    EXPECT_EQ(consumed, Bytes(c.bytes).size());  // the pad byte, not the next one
    EXPECT_TRUE(back.IsSameAs(name));
  }
}

TEST_F(AttributeFlatten, ANameLongerThanItsInputIsRefused) {
  TDNameImp name(reinterpret_cast<const unsigned char*>("old"), 3);
  // A length byte of 09 promises nine bytes where only two follow, and empty input lacks even the
  // length byte; both fail with kOutOfRange.
  EXPECT_EQ(UnflattenAttr(name, "09 61 62").first, kOutOfRange);
  EXPECT_EQ(UnflattenAttr(name, "").first, kOutOfRange);
}

TEST_F(AttributeFlatten, TypedefsWriteTheTimeStampAndTheQualifiedName) {
  TDTypedefImp t(0x01020304);
  ASSERT_EQ(t.AppendNameElement("lib.qxl"), kNoError);
  ASSERT_EQ(t.AppendNameElement("a.qxt"), kNoError);
  // Four bytes of time stamp, a four-byte element count of 2, then each element as an unpadded
  // Pascal string: 07 "lib.qxl" and 05 "a.qxt", 22 bytes in all.
  const std::string bytes = "01 02 03 04 00 00 00 02 07 6C 69 62 2E 71 78 6C 05 61 2E 71 78 74";
  EXPECT_EQ(Hex(FlattenAttr(t)), Hex(Bytes(bytes)));

  TDTypedefImp back(0);
  EXPECT_EQ(UnflattenAttr(back, bytes).first, kNoError);
  EXPECT_TRUE(back.IsSameAs(t));
}

TEST_F(AttributeFlatten, OldStreamsHoldTheTypedefNameAsOnePaddedPascalString) {
  TDTypedefImp back(0);
  // Time stamp 7, then "ab" as a length byte and two characters padded to four bytes, giving 8
  // consumed; the trailing 7E stays unread.
  const auto [err, consumed] = UnflattenAttr(back, "00 00 00 07 02 61 62 00 7E", kOldTypedefVersion);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(consumed, 8u);
  EXPECT_EQ(back.GetTimeStamp(), 7);
  ASSERT_EQ(back.GetNumNameElements(), 1);
  EXPECT_STREQ(back.GetNameElement(0), "ab");

  // The next version reads the qualified-name form.
  TDTypedefImp later(0);
  // One version past the old one, the same time stamp is followed by a four-byte count of 1 and
  // then the element.
  EXPECT_EQ(UnflattenAttr(later, "00 00 00 07 00 00 00 01 02 61 62", kOldTypedefVersion + 1).first, kNoError);
  EXPECT_TRUE(later.IsSameAs(back));
}

// Streams up to 0x08006015 hold the file name alone: a name that is one file
// name is written in that form and reads back; a name with no such form is
// refused before anything is written, alone and in a type's record.
TEST_F(AttributeFlatten, OldStreamsAreWrittenTheFileNameAloneOrNothing) {
  TDTypedefImp one(7);
  ASSERT_EQ(one.AppendNameElement("abc"), kNoError);
  // A single file name of three characters has an old form: the time stamp and then 03 "abc",
  // already an even 8 bytes.
  const std::vector<uint8_t> bytes = FlattenAttr(one, kOldTypedefVersion);
  EXPECT_EQ(Hex(bytes), "00 00 00 07 03 61 62 63");
  TDTypedefImp back(0);
  EXPECT_EQ(UnflattenAttr(back, Hex(bytes), kOldTypedefVersion), std::make_pair(kNoError, 8u));
  EXPECT_TRUE(back.IsSameAs(one));

  // Builds a qualified name element by element, appending each at the end, with optional extra
  // information.
  const auto named = [](std::vector<std::string> elements, const char* extraInfo) {
    QualifiedName name;
    for (const std::string& e : elements) EXPECT_EQ(name.Insert(e, name.NumElts()), kNoError);
    if (extraInfo) {
      EXPECT_EQ(name.SetExtraInfo(extraInfo), kNoError);
    }
    return name;
  };
  struct Case {
    const char* what;
    QualifiedName name;
  };
  // None of these names can be held as one old-style file name: there are zero or two elements,
  // only extra information, a leading NUL, or more than 255 characters.
  const Case cases[] = {
      {"no element", named({}, nullptr)},
      {"an owner and a file", named({"kit.qxlib", "abc.qxt"}, nullptr)},
      {"extra information alone", named({}, "x")},
      {"a file beginning with NUL", named({std::string("\0ab", 3)}, nullptr)},
      {"a file longer than a Pascal string", named({std::string(256, 'f')}, nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDTypedefImp t(7);
    ASSERT_EQ(t.SetVIName(c.name), kNoError);
    PersistTDData context(kOldTypedefVersion, nullptr);
    HandleOutputBuf out(16);
    TDDataWriter writer(&context, &out, BigEndianizer());
    ReportCapture capture;
    int32_t size = 0, index = 0;
    // Both the size query and Flatten refuse, and the checks after them show the buffer is still
    // empty.
    EXPECT_EQ(t.GetFlatSizeForSaving(&size, &writer, &index), kOutOfRange);
    EXPECT_EQ(t.Flatten(&writer), kOutOfRange);
    EXPECT_EQ(out.GetPosition(), 0u);
    // Two reports carry this id at the kDbgInfo2 level, and the first holds the fixed refusal
    // text.
    const std::vector<Report> refused = capture.WithId(0x6d0f3a92);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].level, kDbgInfo2);
    EXPECT_EQ(refused[0].text,
              "A typedef's qualified name cannot be saved for version 0x08006015: releases up to 0x08006015 keep one "
              "file name alone");

    // A type that carries it is refused whole, and nothing is handed out.
    TDW w = GetiL().CheckOut();
    w.SetTypedef(TDWTypedef(c.name, 7));
    UHandle h = nullptr;
    // Flattening a whole type that holds this typedef fails the same way, and the output handle
    // stays null.
    EXPECT_EQ(FlattenOneType(&context, w.CheckIn(), &h, nullptr), kOutOfRange);
    EXPECT_EQ(h, nullptr);
  }
}

TEST_F(AttributeFlatten, BadTypedefPayloadsAreRefusedAndKeepTheOldName) {
  struct Case {
    const char* what;
    const char* bytes;
    ZvErr expected;
    uint32_t version = ScopedTestApp::kVersion;
  } cases[] = {
      {"negative count", "00 00 00 01 FF FF FF FF", kOutOfRange},
      {"count beyond the input", "00 00 00 01 00 10 00 00 01 61", kOutOfRange},
      {"element beyond the input", "00 00 00 01 00 00 00 01 09 61", kOutOfRange},
      {"no time stamp", "00 00", kOutOfRange},
      // The NUL in front marks a qualified name's extra information: such a
      // file name would be written back as that mark.
      {"an old file name that begins with NUL", "00 00 00 01 02 00 61 00", kCorruptData, 0x08006010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDTypedefImp t(0);
    ASSERT_EQ(t.AppendNameElement("keep.qv"), kNoError);
    EXPECT_EQ(UnflattenAttr(t, c.bytes, c.version).first, c.expected);
    ASSERT_EQ(t.GetNumNameElements(), 1);
    EXPECT_STREQ(t.GetNameElement(0), "keep.qv");
  }
}

TEST_F(AttributeFlatten, SkippingATypedefStaysInsideItsBytes) {
  // Time stamp, a count of 2, then 01 "a" and 02 "bc": 4+4+2+3 = 13 bytes, so the 7E after them is
  // not skipped.
  const std::vector<uint8_t> whole = Bytes("00 00 00 01 00 00 00 02 01 61 02 62 63 7E");
  const uint8_t* cursor = whole.data();
  EXPECT_EQ(TDTypedefImp::SkipFlattened(&cursor, whole.data() + whole.size(), true), kNoError);
  EXPECT_EQ(cursor - whole.data(), 13);
  const uint8_t* cut = whole.data();
  // An end at byte 11 falls inside the second element, which needs bytes up to 13, so the skip
  // fails and the cursor stays where it started.
  EXPECT_EQ(TDTypedefImp::SkipFlattened(&cut, whole.data() + 11, true), kCorruptData);
  EXPECT_EQ(cut, whole.data());
}

TEST_F(AttributeFlatten, NameAndTypedefComparisons) {
  auto name = [](const char* t) {
    return TDNameImp(reinterpret_cast<const unsigned char*>(t), t ? static_cast<uint32_t>(strlen(t)) : 0);
  };
  // Equal names give 0, different text gives 2, and a name against a null name gives 1.
  EXPECT_EQ(name("a").CmpTDName(name("a")), 0);
  EXPECT_EQ(name("a").CmpTDName(name("b")), 2);
  EXPECT_EQ(name("a").CmpTDName(name(nullptr)), 1);
  EXPECT_EQ(name(nullptr).CmpTDName(name(nullptr)), 0);

  auto typedefOf = [](const char* file, int32_t stamp) {
    TDTypedefImpPtr t(new TDTypedefImp(stamp));
    t->AppendNameElement(file);
    return t;
  };
  struct Case {
    const char* a;
    int32_t stampA;
    const char* b;
    int32_t stampB;
    int32_t options;
    int32_t expected;
  } cases[] = {
      {"a.qxt", 1, "a.qxt", 1, 0, 0},
      {"a.qxt", 1, "a.qxt", 2, 0, 256},
      {"a.qxt", 1, "a.qxt", 2, 0x8000, 0},  // time stamps ignored ...
      {"a.qxt", 1, "b.qxt", 1, 0x8000, 256},  // ... names not
      {"A.QXT", 1, "a.qxt", 1, 0, 0},  // names compare as file names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(typedefOf(c.a, c.stampA)->CmpTDTypedef(*typedefOf(c.b, c.stampB), c.options), c.expected);
  }
}

TEST_F(AttributeFlatten, TypedefHandlesCarryQualifiedNames) {
  QualifiedName qn;
  ASSERT_EQ(qn.FromDelimitedName(std::string("lib.qxl:a.qxt")), kNoError);
  TDRTypedef r(qn, 5);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.GetVIName().Equal(qn));
  EXPECT_EQ(r.GetTimeStamp(), 5);
  // A second handle built from the same name and stamp checks in as the same value.
  EXPECT_EQ(TDRTypedef(qn, 5), r);  // interned
  TDWTypedef w(qn, 5);
  EXPECT_EQ(w.CheckIn(), r);
  QualifiedName other(std::string("b.qxt"));
  EXPECT_EQ(w.SetVIName(other), kNoError);
  EXPECT_NE(w.CheckIn(), r);
  // A handle without an implementation reports an empty name and refuses to take a new one.
  EXPECT_EQ(TDRTypedef(TDTypedefImpPtr()).GetVIName().NumElts(), 0);
  EXPECT_EQ(TDWTypedef(TDTypedefImpPtr()).SetVIName(qn), kGenericFailure);
}

// --- Enum and units ---------------------------------------------------------------

TDWEnum EnumOf(std::initializer_list<const char*> items) {
  // Each string is appended in order, so item indexes follow the initializer list.
  TDWEnum e;
  for (const char* item : items) EXPECT_EQ(e.AppendString(item), kNoError);
  return e;
}

TEST_F(AttributeFlatten, EnumsAndUnitsRoundTripThroughTypeRecordStreams) {
  const TDWEnum e = EnumOf({"ab", "c"});
  // A two-byte count of 2, then 02 "ab" and 01 "c", padded with 00 to an even 8 bytes.
  EXPECT_EQ(Hex(FlattenAttr(*e.Get())), "00 02 02 61 62 01 63 00");
  TDEnumImp enumBack;
  EXPECT_EQ(UnflattenAttr(enumBack, "00 02 02 61 62 01 63 00").first, kNoError);
  EXPECT_TRUE(enumBack.IsSameAs(*e.Get()));

  TDWUnits u;
  u << std::pair<TDBaseUnits, short>(3, 1) << std::pair<TDBaseUnits, short>(2, -2)
    << std::pair<TDBaseUnits, short>(-1, 1);
  // The units were inserted as bases 3, 2, -1 but are written in ascending base order as (base,
  // exponent) shorts: (-1,1), (2,-2), (3,1), after a count of 3.
  EXPECT_EQ(Hex(FlattenAttr(*u.Get())), "00 03 FF FF 00 01 00 02 FF FE 00 03 00 01");
  TDUnitsImp unitsBack;
  EXPECT_EQ(UnflattenAttr(unitsBack, "00 03 FF FF 00 01 00 02 FF FE 00 03 00 01").first, kNoError);
  EXPECT_TRUE(unitsBack.IsSameAs(*u.Get()));
}

TEST_F(AttributeFlatten, BadEnumAndUnitsPayloadsAreRefused) {
  struct Case {
    const char* what;
    bool isEnum;
    const char* bytes;
    ZvErr expected;
  } cases[] = {
      {"enum count beyond the input", true, "FF FF 01 61", kOutOfRange},
      {"enum item beyond the input", true, "00 01 05 61", kOutOfRange},
      {"enum without count", true, "00", kOutOfRange},
      {"units count beyond the input", false, "00 02 00 03 00 01", kOutOfRange},
      {"unit above 9", false, "00 01 00 0A 00 01", kCorruptData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.isEnum) {
      TDEnumImp e;
      EXPECT_EQ(UnflattenAttr(e, c.bytes).first, c.expected);
    } else {
      TDUnitsImp u;
      EXPECT_EQ(UnflattenAttr(u, c.bytes).first, c.expected);
      EXPECT_EQ(u.GetExponent(10), 0);
    }
  }
}

TEST_F(AttributeFlatten, AnEnumTooLongForItsCountFieldIsNotWritten) {
  TDWEnum e;
  // 0x10000 items is one more than the two-byte count field can hold.
  ASSERT_EQ(e.ReserveStringCount(0x10000), kNoError);
  for (int32_t i = 0; i < 0x10000; ++i) ASSERT_EQ(e.AppendString("x", 1), kNoError);
  PersistTDData context(ScopedTestApp::kVersion, nullptr);
  HandleOutputBuf out(16);
  TDDataWriter writer(&context, &out, BigEndianizer());
  // The refusal is returned and also left on the writer, and no bytes reach the buffer.
  EXPECT_EQ(e.Get()->Flatten(&writer), kOutOfRange);
  EXPECT_EQ(writer.GetError(), kOutOfRange);
  EXPECT_EQ(out.GetPosition(), 0u);
  TakeBytes(out);
}

TEST_F(AttributeFlatten, EnumHandleComparison) {
  const TDWEnum ab = EnumOf({"a", "b"}), abc = EnumOf({"a", "b", "c"});
  // A list compared with one that extends it gives 1, and the reverse order gives 2.
  EXPECT_EQ(ab.Compare(abc.CheckIn()), 1);
  EXPECT_EQ(abc.CheckIn().Compare(ab.CheckIn()), 2);
  ReportCapture capture;
  // Comparing with an empty enum handle yields 0 and posts a "Not implemented" error report from
  // TDEnumUnits.cpp.
  EXPECT_EQ(ab.Compare(TDREnum()), 0);
  ASSERT_EQ(capture.From("TDEnumUnits.cpp").size(), 1u);
  EXPECT_EQ(capture.From("TDEnumUnits.cpp")[0].text, "Not implemented");
  EXPECT_EQ(capture.From("TDEnumUnits.cpp")[0].level, kDbgError);
  // FindString takes a Pascal string, a length byte then the text, and returns the item's index or
  // -1 when the item is absent.
  EXPECT_EQ(abc.CheckIn().FindString(reinterpret_cast<const unsigned char*>("\x01" "c")), 2);
  EXPECT_EQ(abc.CheckIn().FindString(reinterpret_cast<const unsigned char*>("\x01" "z")), -1);
}

TDR EnumType(std::initializer_list<const char*> items) {
  // Builds an unsigned 8-bit enum numeric type, gives it the listed items, and checks it in.
  TDImpPtr imp = MakeBasicNumericImpForCode(TDImpPtr(), kTDEnumUInt8Code);
  static_cast<TDBasicNumericImp*>(imp.get())->SetEnum(EnumOf(items).GetEnumImpPtr());
  return TDW(imp, 1).CheckIn();
}

TEST_F(AttributeFlatten, EnumConflicts) {
  const TDR ab = EnumType({"a", "b"}), abc = EnumType({"a", "b", "c"}), xb = EnumType({"x", "b"});
  const TDR plain = TDW(MakeBasicNumericImpForCode(TDImpPtr(), kTDUInt8Code), 1).CheckIn();
  // Lists where one begins with the other, as ab and abc, do not conflict in either order.
  // Different items, a plain numeric type or the null type all give 1.
  EXPECT_EQ(EnumConflict(ab, abc), 0);
  EXPECT_EQ(EnumConflict(abc, ab), 0);
  EXPECT_EQ(EnumConflict(ab, xb), 1);
  EXPECT_EQ(EnumConflict(ab, plain), 1);
  EXPECT_EQ(EnumConflict(GNullTD(), ab), 1);
}

TEST_F(AttributeFlatten, TheAttributeDictionariesAreRegisteredAndCollected) {
  ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < GetNumDictionaries(); ++i) names.push_back(GetTDDictionaries()[i]->GetName());
  ASSERT_GE(names.size(), 5u);
  // The first five registered dictionaries must appear in this fixed order.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"TD", "Name", "Typedef", "Enum", "Unit"}));
  // What earlier work left unheld goes; what it still holds (a shared
  // default type made while no type manager ran stays until the next stop)
  // stays, and the counts are over it.
  GarbageCollectDictionaries();
  // The baseline is taken after a collection, so it holds only values still referenced elsewhere.
  const int32_t before = TheEnumDictionary().GetSize();
  {
    const TDR dropped = EnumType({"p", "q"});
    // While the type is held, its enum adds exactly one entry to the enum dictionary.
    EXPECT_EQ(TheEnumDictionary().GetSize(), before + 1);
  }
  const TDREnum kept = EnumOf({"k"}).CheckIn();
  GarbageCollectDictionaries();
  // The second collection drops the enum of the type that went out of scope and keeps the one
  // still held, leaving one entry over the baseline.
  EXPECT_EQ(TheEnumDictionary().GetSize(), before + 1);
  // Checking in the same items again returns the interned value that is already held.
  EXPECT_EQ(EnumOf({"k"}).CheckIn(), kept);
  TypeManagerService()->Release();
  // Releasing the service empties the enum dictionary, even though this test still holds an enum.
  EXPECT_EQ(TheEnumDictionary().GetSize(), 0);
}

}  // namespace
