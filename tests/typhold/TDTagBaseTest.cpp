// The tag kinds: their records (exact bytes by version, repaired numbers,
// round trips), string data, copies, comparison with and without user data,
// equality, ordering and hashing, the handles and the text form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TDUtility.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/SharedStrings.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReportCapture;

// Class names in these tests are length-prefixed: the first byte is the count, so "\3abc" is the
// three characters abc.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
TagType Tag(int32_t n) { return static_cast<TagType>(n); }
// Builds a context pointer from a plain number; the tests only store and compare it, and never
// follow it.
const QXContext* Context(uintptr_t n) { return reinterpret_cast<const QXContext*>(n); }

// Report ids that the tests look for in the captured reports, each paired with the exact text
// expected.
constexpr uint32_t kIdIllegalSetTagType = 0x6a3e5101;
constexpr uint32_t kIdInvalidTagType = 0x6a3e5102;
constexpr uint32_t kIdReplacingTagType = 0x6a3e5103;
constexpr uint32_t kIdRedefiningComparison = 0x6a3e5104;
constexpr uint32_t kIdNullStatus = 0x6a3e5105;
constexpr uint32_t kIdRecordWrongSize = 0x1f64c200;

// A variant holding one Int32, and the number a variant holds (0 for none).
QxVariant* NewVariant(int32_t n) {
  QxVariant* v = nullptr;
  EXPECT_EQ(QxVariantSetContents(&v, &n, &GetiL()), kNoError);
  return v;
}
// A null variant reads as 0, so a tag without user data checks the same way as one holding 0.
int32_t ValueOf(const QxVariant* v) {
  int32_t n = 0;
  if (v) {
    EXPECT_EQ(QxVariantGetContents(v, &n, &GetiL()), kNoError);
  }
  return n;
}

// The type manager runs, so the tag factory reads the records.
class TagRecords : public ::testing::Test {
 protected:
  // Every Acquire here is matched by the Release in TearDown, so each test starts and ends with
  // the manager in the same state.
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  // Returns the record as spaced hex text, so that a failing comparison shows which byte differs.
  std::string Flattened(const TDR& type, uint32_t version) {
    PersistTDData context{version, nullptr};
    UHandle h = nullptr;
    {
      // The size the record announces is the size it writes.
      ReportCapture capture;
      EXPECT_EQ(FlattenOneType(&context, type, &h, nullptr), kNoError);
      EXPECT_TRUE(capture.WithId(kIdRecordWrongSize).empty());
    }
    // If no handle was produced, an empty string comes back and the caller's comparison fails
    // visibly.
    if (!h) return std::string();
    std::string text = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
    DSDisposeHandle(h);
    return text;
  }
  // Copies the bytes into a fresh handle because UnFlattenOneType reads from a handle. The error
  // code is returned so tests can check failing records.
  ZvErr Read(const std::vector<uint8_t>& bytes, uint32_t version, TDR* out) {
    PersistTDData context{version, nullptr};
    UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
    std::memcpy(*h, bytes.data(), bytes.size());
    ZvErr err = UnFlattenOneType(&context, h, out, nullptr);
    DSDisposeHandle(h);
    return err;
  }
  TDR RoundTrip(const TDR& type, uint32_t version) {
    PersistTDData context{version, nullptr};
    return qxtest::RoundTripOneType(&context, type);
  }

  // Lives as long as the fixture, so every test in it runs inside the test app.
  qxtest::ScopedTestApp m_app;
};

TEST_F(TagRecords, UserDataIsWrittenOnlyByTheVersionsThatCarryIt) {
  struct Case {
    uint32_t version;
    bool userData;
  } cases[] = {{0x08208002, false}, {0x08208003, true},  {0x08208FFF, true}, {0x08212000, false},
               {0x08400000, false}, {0x08502030, false}, {0x08502031, true}, {0x21008000, true}};
  const TDRTag tag(Tag(3));
  for (const Case& c : cases) {
    // The version is traced in hex, so a failing case names its version.
    SCOPED_TRACE(Hex(&c.version, 4));
    // Count, record size, code, length word, number; when carried, the user
    // data as the empty variant (without a variant library): the version
    // word, the void type's one-record list, no attributes; the trailer.
    const uint8_t v[4] = {static_cast<uint8_t>(c.version >> 24), static_cast<uint8_t>(c.version >> 16),
                          static_cast<uint8_t>(c.version >> 8), static_cast<uint8_t>(c.version)};
    // 4 version bytes plus 16 more make 20 bytes of user data. This is why the record size goes
    // from 0A (10) to 1E (30) below.
    const std::string variant = c.userData ? Hex(v, 4) + " 00 00 00 01 00 04 00 00 00 01 00 00 00 00 00 00" : "";
    EXPECT_EQ(Flattened(tag, c.version), Hex(Bytes(std::string("00 00 00 01 00 ") + (c.userData ? "1E" : "0A") +
                                                  " 00 37 FF FF FF FF 00 03 " + variant + " 00 01 00 00")));
    // Collects any reports the round trip makes; they are not checked here.
    ReportCapture capture;
    EXPECT_EQ(RoundTrip(tag, c.version), tag);
  }
}

TEST_F(TagRecords, ClassNamesArePaddedToAnEvenSizeAboveTheirVersion) {
  struct Case {
    const char* tagClass;
    uint32_t version;
    const char* field;
  } cases[] = {
      {"\3abc", 0x08101FFF + 1, "03 61 62 63"},
      {"\2ab", 0x08101FFF + 1, "02 61 62 00"},
      {nullptr, 0x08101FFF + 1, "00 00"},
      {"\3abc", 0x08101FFF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const TDRUserDefinedTag tag(c.tagClass ? U(c.tagClass) : nullptr);
    const size_t fieldSize = Bytes(c.field).size();
    // The record size is 10 plus the class field. For "\3abc" that is 10 + 4 = 14 (0E); for the
    // boundary version it is just 10 (0A).
    const uint8_t recordSize = static_cast<uint8_t>(10 + fieldSize);
    const std::string expected = Hex(Bytes("00 00 00 01 00 " + Hex(&recordSize, 1) + " 00 37 FF FF FF FF 00 05 " +
                                           c.field + " 00 01 00 00"));
    EXPECT_EQ(Flattened(tag, c.version), expected);
    const TDR back = RoundTrip(tag, c.version);
    // Only versions above the boundary carry the class name, so only they give back an equal type.
    if (c.version > 0x08101FFF) {
      EXPECT_EQ(back, tag);
    } else {
      // The class name is not carried: a user-defined tag without one.
      ASSERT_TRUE(back.IsUserDefinedTag());
      EXPECT_EQ(TDRUserDefinedTag(back.GetImpPtr(), 1).GetTagClass(), nullptr);
    }
  }
}

TEST_F(TagRecords, UserDataAndClassNameTravelTogether) {
  QxVariant* data = NewVariant(0x1234);
  TDWUserDefinedTag w(U("\2ab"));
  ASSERT_EQ(w.SetUserData(data), kNoError);
  const TDRUserDefinedTag tag = w.CheckIn();
  // The record: its size, the code, the number, the flattened variant, the
  // class name.
  qxtest::TestWriter variant(0x21008000);
  QxVariantFlatten(data, variant.Get());
  // The tag keeps its own copy of the user data, so the variant can be freed here.
  QxVariantDestroy(data);
  const std::vector<uint8_t> flat = variant.Bytes();
  // 10 fixed bytes plus the 4-byte class field "02 61 62 00" give 14, plus the flattened variant.
  const uint32_t size = 14 + static_cast<uint32_t>(flat.size());
  // The expected record spells the size in two bytes, so the size must stay below this bound.
  ASSERT_LT(size, 0x8000u);
  // The size is written high byte first.
  const std::vector<uint8_t> sizeBytes = {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  EXPECT_EQ(Flattened(tag, 0x21008000), Hex(Bytes("00 00 00 01")) + " " + Hex(sizeBytes) + " " +
                                            Hex(Bytes("00 37 FF FF FF FF 00 05")) + " " + Hex(flat) + " " +
                                            Hex(Bytes("02 61 62 00 00 01 00 00")));
  const TDR back = RoundTrip(tag, 0x21008000);
  EXPECT_EQ(back, tag);
  // The number 0x1234 coming back shows that the user data survived the trip, not just the class
  // name.
  EXPECT_EQ(ValueOf(TDRTagBase(back.GetImpPtr(), 1).GetUserData()), 0x1234);
}

// A tag without a class, made any way, is one interned type: read back from
// its own record it is the very object written (the record cannot tell an
// empty class from none).
TEST_F(TagRecords, NoClassIsOneTypeHoweverItIsMade) {
  TDWUserDefinedTag setEmpty;
  // Setting a real class and then an empty one checks that clearing a name also leads back to the
  // classless type.
  ASSERT_EQ(setEmpty.SetTagClass(U("\2ab")), kNoError);
  ASSERT_EQ(setEmpty.SetTagClass(U("")), kNoError);
  TDWUserDefinedTag setEmptyText;
  ASSERT_EQ(setEmptyText.SetTagClassCStr(U("")), kNoError);
  TDR fromText;
  // The explicit length 3 keeps the leading NUL, which would otherwise end the literal.
  ASSERT_EQ(TDTextFormMakeUserDefinedTag(std::string("\0ab", 3), &fromText), kNoError);
  const struct {
    const char* made;
    TDR type;
  } cases[] = {
      {"no class", TDRUserDefinedTag()},
      {"an empty class", TDRUserDefinedTag(U(""))},
      {"an empty class set", setEmpty.CheckIn()},
      {"an empty class text set", setEmptyText.CheckIn()},
      {"the text form T5:\"\"", InterpretedStringToType("T5:\"\"")},
      {"a class text starting with NUL", fromText},
  };
  const TDR none = TDRUserDefinedTag();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    ASSERT_TRUE(c.type.IsUserDefinedTag());
    EXPECT_EQ(c.type, none);
    // Each way of making the type must also survive its own record at the running version.
    EXPECT_EQ(RoundTrip(c.type, GetRunningVersion()), c.type);
  }
}

TEST_F(TagRecords, InvalidNumbersAreRepairedFromTheirSwappedBytes) {
  struct Case {
    const char* number;
    int32_t read;
    int32_t kept;
    bool repaired;
  } cases[] = {
      {"03 00", 768, 3, true}, {"05 00", 1280, 5, true}, {"00 00", 0, 0, false},
      {"00 18", 24, 24, false}, {"FF FF", -1, -1, false}, {"00 07", 7, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    ReportCapture capture;
    TDR back;
    // Every case uses the same record and only the two number bytes change. It is read at the
    // version where no class name follows.
    ASSERT_EQ(Read(Bytes(std::string("00 00 00 01 00 0A 00 37 00 00 00 04 ") + c.number + " 00 01 00 00"), 0x08101FFF,
                   &back),
              kNoError);
    ASSERT_TRUE(back.IsTag());
    EXPECT_EQ(TDRTagBase(back.GetImpPtr(), 1).GetTagType(), c.kept);
    // The string length comes from the record, not from the repair.
    EXPECT_EQ(TDRTagBase(back.GetImpPtr(), 1).GetStringLen(), 4);
    // A number repaired to 5 gives the user-defined tag kind.
    EXPECT_EQ(back.IsUserDefinedTag() != 0, c.kept == 5);
    // Numbers 1 to 23 pass without a report; any other number is reported as invalid, and it is
    // also reported as replaced only when it was repaired.
    const bool valid = c.read >= 1 && c.read <= 23;
    EXPECT_EQ(capture.Has(kIdInvalidTagType, "invalid tag type:" + std::to_string(c.read)), !valid);
    EXPECT_EQ(capture.Has(kIdReplacingTagType, "replacing invalid tag type:" + std::to_string(c.read) +
                                                    " with:" + std::to_string(c.kept)),
              c.repaired);
  }
}

TEST_F(TagRecords, TheDefaultTagComesBackAfterAReport) {
  ReportCapture capture;
  // The default tag carries number 0, so reading its record back reports it as invalid, yet the
  // same type comes back.
  const TDR back = RoundTrip(GetTagTD(), 0x21008000);
  EXPECT_EQ(back, GetTagTD());
  EXPECT_TRUE(capture.Has(kIdInvalidTagType, "invalid tag type:0"));
  EXPECT_EQ(MakeDefaultTDRForTypeCode(kTDTagCode), GetTagTD());
}

TEST_F(TagRecords, UnreadableUserDataYieldsTheNullType) {
  // A variant of an unsupported value (an int32) cannot be read without the
  // variant library.
  ReportCapture capture;
  TDR back;
  // The read's error code is ignored here; the test checks only that the null type comes back.
  Read(Bytes("00 00 00 01 00 24 00 37 FF FF FF FF 00 03 21 00 80 00  00 00 00 01 00 04 00 03 00 01 00 00"
             " 00 00 00 07  00 00 00 00  00 01 00 00"),
       0x21008000, &back);
  EXPECT_TRUE(back.IsNull());
}

TEST_F(TagRecords, UserDataWithASizeHeaderFailsWithoutTheHostsOldTypeReader) {
  // A user-data header that is no version word is an old size header, which
  // selects an old release whose types only the host can read. Without its
  // reader the record fails with a report; the process goes on.
  ASSERT_EQ(QXDataReader::GetReadOldTDProc(), nullptr);
  ReportCapture capture;
  TDR back;
  // The four bytes 00 00 00 10 stand where the version word would be.
  EXPECT_NE(Read(Bytes("00 00 00 01 00 1A 00 37 FF FF FF FF 00 03  00 00 00 10"
                       "  00 00 00 01 00 04 00 00 00 01 00 00 00 00 00 00  00 01 00 00"),
                 0x21008000, &back),
            kNoError);
  EXPECT_TRUE(back.IsNull());
  const std::vector<qxtest::Report> reports = capture.WithId(0x2b7e41d0);
  // Exactly one report with this id is expected, at error level.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, kDbgError);
  EXPECT_EQ(reports[0].text, "No callback to read old TD");
}

// --- Data: a tag datum is a string's ----------------------------------------------------

TEST(TagData, CopiesConvertsAndFlattensAsAString) {
  const TDRTag tag(Tag(7));
  // The handle is zero-filled and then filled with the text "node" by CToLHStr.
  LStrHandle src = reinterpret_cast<LStrHandle>(DSNewHClr(4));
  ASSERT_EQ(CToLHStr("node", src), kNoError);
  // The datum is stored as a handle, so its size is the size of a pointer.
  EXPECT_EQ(tag.DataSizeCore(nullptr), static_cast<int32_t>(sizeof(void*)));
  EXPECT_EQ(tag.DataShape(), 2);

  LStrHandle copy = nullptr;
  EXPECT_EQ(tag.CopyData(&src, &copy), kNoError);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>((*copy)->str), (*copy)->cnt), "node");

  LStrHandle asString = nullptr;
  // The tag converts to a string and back, and both keep the 4 characters.
  EXPECT_EQ(tag.CopyDataConvert(GetStringTD(), &copy, &asString, 0), kNoError);
  EXPECT_EQ((*asString)->cnt, 4);
  LStrHandle back = nullptr;
  EXPECT_EQ(TDRString().CopyDataConvert(tag, &asString, &back, 0), kNoError);
  EXPECT_EQ((*back)->cnt, 4);
  int32_t bool8 = 0;
  {
    ReportCapture capture;
    // Converting to an Int32 must fail; the scoped capture collects the report it makes.
    EXPECT_NE(tag.CopyDataConvert(GetiL(), &copy, &bool8, 0), kNoError);
  }

  qxtest::TestWriter writer;
  int32_t err = 0;
  // 8 bytes are written: the 4-byte count, then the 4 characters of "node".
  EXPECT_EQ(tag.WriteData(writer.Get(), &copy, 1, &err), 8);
  EXPECT_EQ(Hex(writer.Bytes()), "00 00 00 04 6E 6F 64 65");
  LStrHandle read = nullptr;
  qxtest::TestReader reader(writer.Bytes());
  EXPECT_EQ(tag.ReadData(reader.Get(), &read, 1, &err), 8);
  EXPECT_EQ(err, kNoError);
  // A result of 0 means the read datum equals the copy it came from.
  EXPECT_EQ(CompareDataTDR(tag, &read, &copy, 0, 0), 0);

  // Resetting leaves an empty string in the handle rather than freeing it, so the handle is still
  // freed below.
  EXPECT_EQ(tag.ResetToDefaultData(&read), kNoError);
  EXPECT_EQ((*read)->cnt, 0);
  // The five string handles made above are freed; bool8 is a local, not a handle.
  for (LStrHandle h : {src, copy, asString, back, read}) DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

// --- Comparison ----------------------------------------------------------------------------

TEST(TagCompare, KindsNumbersAndLengths) {
  struct Case {
    const char* what;
    TDR a;
    TDR b;
    int32_t options;
    int32_t result;
  } cases[] = {
      {"1 and 2", TDRTag(Tag(1)), TDRTag(Tag(2)), 0, 16},
      {"2 and 1", TDRTag(Tag(2)), TDRTag(Tag(1)), 0, 16},
      {"1 and 2, lengths differ", TDRTag(Tag(1)), TDRTag(5, Tag(2), nullptr), 0, 24},
      {"3 and 4", TDRTag(Tag(3)), TDRTag(Tag(4)), 0, 0x100},
      {"same", TDRTag(Tag(3)), TDRTag(Tag(3)), 0, 0},
      {"both fixed, differ", TDRTag(static_cast<int32_t>(0x80000004), Tag(3), nullptr),
       TDRTag(static_cast<int32_t>(0x80000006), Tag(3), nullptr), 0, 8},
      {"fixed into variable, directional", TDRTag(static_cast<int32_t>(0x80000004), Tag(3), nullptr), TDRTag(Tag(3)),
       0x2000, 0x80008},
      {"against a string", TDRTag(Tag(3)), GetStringTD(), 0, 2},
      {"against a sub-string", TDRTag(Tag(3)), GetSubStringTD(), 0, 10},
      {"against a Boolean", TDRTag(Tag(3)), GetBoolTD(), 0, 0x100},
      {"user-defined, classes differ", TDRUserDefinedTag(U("\1a")), TDRUserDefinedTag(U("\1b")), 0, 0x100},
      {"user-defined, empty and none", TDRUserDefinedTag(U("")), TDRUserDefinedTag(), 0, 0},
      {"user-defined against plain 5", TDRUserDefinedTag(U("\1a")), TDRTag(Tag(4)), 0, 0x100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a.CmpTD(c.b, c.options), c.result);
  }
  // The string kinds see a tag as 2.
  EXPECT_EQ(GetStringTD().CmpTD(TDRTag(Tag(3)), 0), 2);
}

// The type manager runs, so that its stop takes the interned tags, and the
// variants they hold, with it.
class TagUserData : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  // The comparison function is cleared so that no later test inherits it. Clearing can report, and
  // the quiet capture collects that report.
  void TearDown() override {
    ReportCapture quiet;
    TDRTagBase::SetComparisonFunc(nullptr);
    // The interned tags hold their own copies, so freeing these variants before the release leaves
    // those copies alone.
    QxVariantDestroy(m_one);
    QxVariantDestroy(m_two);
    TypeManagerService()->Release();
  }
  // Each call gives a fresh writable tag numbered 9 that holds a copy of the given variant.
  static TDWTag WithData(QxVariant* data) {
    TDWTag w(Tag(9));
    EXPECT_EQ(w.SetUserData(data), kNoError);
    return w;
  }
  // These are made when the fixture is constructed, before SetUp runs.
  QxVariant* m_one = NewVariant(1);
  QxVariant* m_two = NewVariant(2);
};

TEST_F(TagUserData, DifferingUserDataGoesToTheHost) {
  const TDWTag a = WithData(m_one);
  const TDWTag b = WithData(m_two);
  const TDWTag none(Tag(9));
  // With no host function installed, differing user data compares as 16, with or without option 1.
  // Equal data and no data on both sides compare as 0.
  EXPECT_EQ(a.CmpTD(b, 0), 16);
  EXPECT_EQ(a.CmpTD(WithData(m_one), 0), 0);
  EXPECT_EQ(a.CmpTD(b, 1), 16);
  EXPECT_EQ(a.CmpTD(none, 1), 16);
  EXPECT_EQ(none.CmpTD(TDWTag(Tag(9)), 1), 0);
  // Numbers that already differ decide before the user data is asked.
  EXPECT_EQ(TDRTag(Tag(1)).CmpTD(TDRTag(Tag(2)), 0), 16);

  // These flags are static because the lambda captures nothing and must convert to a plain
  // function pointer.
  static bool s_readOnlyDuringCall;
  static bool s_called;
  s_called = false;
  TDRTagBase::SetComparisonFunc([](const TDRTagBase& tag, QxVariant* mine, QxVariant* theirs, QXContext*,
                                   QXContext*, int* status) -> int32_t {
    s_called = true;
    // The tag passed in is read-only during the call, even though a itself is writable, as checked
    // below.
    s_readOnlyDuringCall = tag.GetImpPtr()->IsReadOnlyTD() != 0;
    EXPECT_EQ(ValueOf(mine), 1);
    EXPECT_EQ(ValueOf(theirs), 2);
    *status = 0;
    return 0;
  });
  // The host's answer of 0 with status 0 makes the differing user data compare as equal.
  EXPECT_EQ(a.CmpTD(b, 0), 0);
  EXPECT_TRUE(s_called);
  EXPECT_TRUE(s_readOnlyDuringCall);
  EXPECT_EQ(a.GetImpPtr()->IsReadOnlyTD(), 0);
  const TDRTagBase interned = a.CheckIn();
  // Interned tags are compared through the same host function.
  EXPECT_EQ(interned.CmpTD(b.CheckIn(), 0), 0);
  EXPECT_EQ(interned.GetImpPtr()->IsReadOnlyTD(), 1);

  ReportCapture capture;
  // Installing a second function replaces the first and reports it. Its answer of 1 turns the
  // comparison back into 16.
  TDRTagBase::SetComparisonFunc([](const TDRTagBase&, QxVariant*, QxVariant*, QXContext*, QXContext*,
                                   int*) -> int32_t { return 1; });
  EXPECT_TRUE(capture.Has(kIdRedefiningComparison, "Redefining comparison function in TDRTagBase::SetComparisonFunc"));
  EXPECT_EQ(a.CmpTD(b, 0), 16);
}

TEST_F(TagUserData, CopiesKeepUserDataAndContext) {
  TDWTag w = WithData(m_one);
  // The context is set before check-in, so the interned type must carry it.
  w.GetImpPtr()->SetContext(Context(0x1000));
  const TDRTagBase in = w.CheckIn();
  EXPECT_EQ(ValueOf(in.GetUserData()), 1);
  // The interned type holds a copy of the variant, not the one it was given.
  EXPECT_NE(in.GetUserData(), m_one);
  EXPECT_EQ(in.GetImpPtr()->GetContext(), Context(0x1000));
  // Checking out gives a writable tag that keeps the number, the context and the user data.
  const TDWTagBase out = in.CheckOut();
  EXPECT_EQ(out.GetTagType(), 9);
  EXPECT_EQ(out.GetImpPtr()->GetContext(), Context(0x1000));
  EXPECT_EQ(ValueOf(TDRTagBase(out.GetImpPtr(), 1).GetUserData()), 1);
  // Equal user data interns to one type; different data does not.
  EXPECT_EQ(WithData(m_one).CheckIn(), WithData(m_one).CheckIn());
  EXPECT_NE(WithData(m_one).CheckIn(), WithData(m_two).CheckIn());
}

TEST_F(TagRecords, RealUserDataIsCopiedWrittenReadAndHashed) {
  {
    QxVariant* data = nullptr;
    // An attribute is set before the contents, so the copy and the record must carry attributes
    // too.
    ASSERT_EQ(QxVariantCStrSetI32Attr(&data, "n", 7), kNoError);
    int32_t five = 5;
    ASSERT_EQ(QxVariantSetContents(&data, &five, &GetiL()), kNoError);
    TDWTag w(Tag(4));
    ASSERT_EQ(w.SetUserData(data), kNoError);
    const TDRTagBase tag = w.CheckIn();
    // The tag holds a copy.
    ASSERT_NE(tag.GetUserData(), nullptr);
    EXPECT_NE(tag.GetUserData(), data);
    EXPECT_EQ(QxVariantIsSameAs(tag.GetUserData(), data), 1);
    // The record carries the flattened variant after the tag's number.
    qxtest::TestWriter writer(0x21008000);
    QxVariantFlatten(data, writer.Get());
    const std::string flat = Hex(writer.Bytes());
    // 00 04 is the tag's number, and the flattened variant follows it directly.
    EXPECT_NE(Flattened(tag, 0x21008000).find("00 04 " + flat), std::string::npos);
    const TDR back = RoundTrip(tag, 0x21008000);
    EXPECT_EQ(back, tag);
    EXPECT_EQ(QxVariantCompare(TDRTagBase(back.GetImpPtr(), 1).GetUserData(), data), 0);
    // Equal user data interns to one type, other user data to another.
    TDWTag same(Tag(4));
    ASSERT_EQ(same.SetUserData(data), kNoError);
    EXPECT_EQ(same.CheckIn(), tag);
    // Changing only the attribute gives a different interned type, so attributes count toward
    // equality.
    ASSERT_EQ(QxVariantCStrSetI32Attr(&data, "n", 8), kNoError);
    TDWTag other(Tag(4));
    ASSERT_EQ(other.SetUserData(data), kNoError);
    EXPECT_NE(other.CheckIn(), tag);
    // w is still usable after check-in, and clearing its user data leaves it with none.
    EXPECT_EQ(w.SetUserData(nullptr), kNoError);
    EXPECT_EQ(TDRTagBase(w.GetImpPtr(), 1).GetUserData(), nullptr);
    QxVariantDestroy(data);
  }
  // This runs after the block, so the tags above no longer have handles when the dictionaries are
  // collected.
  GarbageCollectDictionaries();
}

// --- Equality, ordering, hashing -----------------------------------------------------------

TEST(TagIdentity, ContextsNumbersAndClassNames) {
  TDWTag a(Tag(4));
  TDWTag b(Tag(4));
  // Only the context differs, yet the two are not the same and intern to different types.
  b.GetImpPtr()->SetContext(Context(0x2000));
  EXPECT_FALSE(a.GetImpPtr()->IsSameAs(*b.GetImpPtr()));
  EXPECT_NE(a.CheckIn(), b.CheckIn());
  EXPECT_EQ(a.CheckIn(), TDRTag(Tag(4)));

  EXPECT_LT(TDRTag(Tag(3)).CompareForSorting(TDRTag(Tag(4))), 0);
  // The length 9 is set against the default length of -1 (written as FF FF FF FF and printed as
  // strlen = -1). The length decides before the numbers, which would have put 3 first.
  EXPECT_GT(TDRTag(9, Tag(3), nullptr).CompareForSorting(TDRTag(Tag(4))), 0);
  EXPECT_GT(TDRUserDefinedTag(U("\1b")).CompareForSorting(TDRUserDefinedTag(U("\1a"))), 0);
  // A named class sorts after the tag without one.
  EXPECT_GT(TDRUserDefinedTag(U("\1b")).CompareForSorting(TDRUserDefinedTag()), 0);

  // An empty class name is none: one type, whichever way it was made.
  const TDRUserDefinedTag empty(U(""));
  const TDRUserDefinedTag none;
  EXPECT_EQ(empty, none);
  EXPECT_EQ(empty.GetTagClass(), nullptr);
  EXPECT_EQ(empty.HasTagClass(), 0);
}

// --- Handles --------------------------------------------------------------------------

TEST(TagHandles, TagTypeNumbersAndTheUserDefinedOne) {
  ReportCapture capture;
  TDWTag plain(Tag(4));
  // A plain tag refuses the number 5 and keeps 4, with a report. The user-defined tag likewise
  // refuses to change from 5. That makes the two reports.
  plain.SetTagType(Tag(5));
  EXPECT_EQ(plain.GetTagType(), 4);
  plain.SetTagType(Tag(6));
  EXPECT_EQ(plain.GetTagType(), 6);
  TDWUserDefinedTag user;
  user.SetTagType(Tag(6));
  EXPECT_EQ(user.GetTagType(), 5);
  EXPECT_EQ(capture.WithId(kIdIllegalSetTagType).size(), 2u);

  // A plain tag numbered 5 loses its number when it is copied, and is never
  // taken for the user-defined tag without a class name.
  capture.Clear();
  // The classless user-defined tag is made first, so it is already interned when five is made and
  // five could otherwise match it.
  const TDRUserDefinedTag userInterned;
  const TDRTag five(Tag(5));
  // The refused number leaves 0, not 5.
  EXPECT_EQ(five.GetTagType(), 0);
  EXPECT_FALSE(five.IsUserDefinedTag());
  EXPECT_TRUE(capture.Has(kIdIllegalSetTagType, "Illegal SetTagType setting!"));
}

TEST(TagHandles, ClassNames) {
  TDWUserDefinedTag w;
  EXPECT_EQ(w.HasTagClass(), 0);
  // The C-string form takes plain text and stores it length-prefixed, as "\6Widget".
  EXPECT_EQ(w.SetTagClassCStr(U("Widget")), kNoError);
  EXPECT_EQ(PStrCmp(w.GetTagClass(), U("\6Widget")), 0);
  EXPECT_EQ(w.HasTagClass(), 1);
  EXPECT_EQ(w.SetTagClass(U("\2ok")), kNoError);
  const TDRUserDefinedTag r = w.CheckIn();
  EXPECT_EQ(PStrCmp(r.GetTagClass(), U("\2ok")), 0);
  EXPECT_EQ(r, TDRUserDefinedTag(U("\2ok")));
  const TDWUserDefinedTag again = r.CheckOut();
  EXPECT_EQ(PStrCmp(again.GetTagClass(), U("\2ok")), 0);
  EXPECT_EQ(again.SetTagClass(nullptr), kNoError);
  EXPECT_EQ(again.GetTagClass(), nullptr);
  // The writable constructor drops an empty class name.
  EXPECT_EQ(TDWUserDefinedTag(U("")).GetTagClass(), nullptr);
  // Kind checks of the handles.
  EXPECT_TRUE(TDRUserDefinedTag(TDRTag(Tag(3)).GetImpPtr(), 1).IsNull());
  EXPECT_FALSE(TDRTagBase(r.GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRTagBase(GetStringTD().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDWTag(r.GetImpPtr(), 1).IsNull());
  // The impl of w, already checked in, resolves to the same interned type as r.
  EXPECT_EQ(MakeTDRTagBaseFromImp(w.GetImpPtr()), r);
}

TEST(TagHandles, VisitorsSeeTheTagHandleOfTheirView) {
  struct Visitor : ITDVisitor {
    void VisitTDW(TDW&) override { seen += "W"; }
    void VisitTDR(TDR&) override { seen += "R"; }
    void VisitTDWTag(TDWTag&) override { seen += "w-tag "; }
    void VisitTDRTag(TDRTag&) override { seen += "r-tag "; }
    void VisitTDWUserDefinedTag(TDWUserDefinedTag&) override { seen += "w-user "; }
    void VisitTDRUserDefinedTag(TDRUserDefinedTag&) override { seen += "r-user "; }
    std::string seen;
  } visitor;
  // Each handle kind calls only its own visit method. Accept returns 1.
  EXPECT_EQ(TDRTag(Tag(3)).Accept(&visitor), 1);
  TDWTag(Tag(3)).Accept(&visitor);
  TDRUserDefinedTag().Accept(&visitor);
  TDWUserDefinedTag().Accept(&visitor);
  EXPECT_EQ(visitor.seen, "r-tag w-tag r-user w-user ");
}

TEST(TagHandles, NullHandles) {
  const TDRTagBase r;
  const TDWTagBase w;
  // A handle built from an empty impl pointer.
  const TDWUserDefinedTag u(TDImpPtr(), 0);
  EXPECT_EQ(r.GetTagType(), 0);
  EXPECT_EQ(r.GetUserData(), nullptr);
  // On null handles, getters return 0 or null, setters return 1, and SetTagType does nothing.
  EXPECT_EQ(w.SetUserData(nullptr), 1);
  w.SetTagType(Tag(3));
  EXPECT_EQ(u.GetTagClass(), nullptr);
  EXPECT_EQ(u.HasTagClass(), 0);
  EXPECT_EQ(u.SetTagClass(U("\1a")), 1);
  EXPECT_EQ(u.SetTagClassCStr(U("a")), 1);
  EXPECT_TRUE(r.CheckOut().IsNull());
  EXPECT_TRUE(w.CheckIn().IsNull());
}

TEST(TagHandles, TheComparisonFunctionCallNeedsAStatus) {
  ReportCapture capture;
  // A null status is reported, and the call returns 1.
  EXPECT_EQ(TDCallTagBaseComparisonFunc(TDRTagBase(), nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_TRUE(capture.Has(kIdNullStatus, "status in TDCallTagBaseComparisonFunc cannot be NULL"));
  int status = 7;
  // With a status given and no function installed, the call still returns 1 but sets the status to
  // 0.
  EXPECT_EQ(TDCallTagBaseComparisonFunc(TDRTagBase(), nullptr, nullptr, nullptr, nullptr, &status), 1);
  EXPECT_EQ(status, 0);
}

TEST(TagDebugText, LinesOfAUserDefinedTag) {
  ReportCapture capture;
  // Each debug line goes out as a report, prefixed with ">", so the captured reports are the
  // printed lines.
  TDRUserDefinedTag(U("\3Cls")).GetImpPtr()->PrintDebugStr(U(">"));
  std::vector<std::string> lines;
  for (const auto& r : capture.Reports()) lines.push_back(r.text);
  ASSERT_GE(lines.size(), 6u);
  // The class name prints without its count byte. The empty user data and the zero context print
  // as shown.
  EXPECT_EQ(lines[0], ">tag user defined class name = 'Cls'");
  EXPECT_EQ(lines[1], ">\ttype = tag base");
  EXPECT_EQ(lines[2], ">\ttag type = 5");
  EXPECT_EQ(lines[3], ">\tuser data = ");
  EXPECT_EQ(lines[4], ">\tcontext = 0x00000000");
  EXPECT_EQ(lines[5], ">\tstrlen = -1");
}

// --- Text form ---------------------------------------------------------------------------

TEST(TagTextForm, UserDefinedTagsParseAndTagsPrintAsUnknown) {
  const TDR parsed = InterpretedStringToType("T5:\"MyTag\"");
  ASSERT_TRUE(parsed.IsUserDefinedTag());
  EXPECT_EQ(PStrCmp(TDRUserDefinedTag(parsed.GetImpPtr(), 1).GetTagClass(), U("\5MyTag")), 0);
  EXPECT_EQ(parsed, TDRUserDefinedTag(U("\5MyTag")));
  ReportCapture capture;
  // Only the user-defined number 5 may take a class in the text form; T4 with a class parses to
  // the null type.
  EXPECT_TRUE(InterpretedStringToType("T4:\"MyTag\"").IsNull());
  // A parsed tag prints back only as "?", so the text form does not round-trip.
  EXPECT_EQ(TypeToInterpretedString(parsed), "?");
}

}  // namespace
