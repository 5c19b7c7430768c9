// The I/O and user-defined refnum kinds: the seven leaves with their names,
// predicates and handles, their records, the data streams through the
// host's reference manager by version, 8-byte user-defined data, the
// objects of tag-flatten refnums, the comparison of their OMIds with the
// host's answers, the number conversion into plain user-defined refnums and
// the text form of the refnums a linker supplies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestHostManagers.h"
#include "TestRefnumRecords.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDIORefnum.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDSimpleRefnum.h"
#include "typhold/TypeManagerService.h"

namespace {

using qxtest::Hex;
using qxtest::ReportCapture;

// The version word that these tests treat as current; the Visa and tag tests set older version
// values against it.
constexpr uint32_t kCurrent = 0x21008000;
// Report ids the tests look for: the one raised when no reference manager is installed, and the
// one carrying each refnum kind's debug line.
constexpr uint32_t kIdNoReferenceManager = 0x0e1e0008;
constexpr uint32_t kIdDebugLine = 0x0e1e000a;

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
std::string S(const unsigned char* s) { return s ? reinterpret_cast<const char*>(s) : "<none>"; }

// The object manager of a host that writes each object's state as the
// cookie again, and may refuse OMIds and call IVI classes compatible.
class RecordingObjectManager : public qxtest::StubObjectManager {
 public:
  // Registers itself as the global object manager for its lifetime and unregisters in the
  // destructor, so each instance affects only the test that declares it.
  RecordingObjectManager() { SetTDObjectManager(this); }
  ~RecordingObjectManager() override { SetTDObjectManager(nullptr); }
  // Writes the first four bytes of the datum as a 32-bit value only when write is nonzero, but
  // returns 4 either way, so a sizing pass and a writing pass agree on the object's size.
  int32_t FlattenRefnumObject(const TDRRefnum&, const void* datum, int32_t write, void*, QXDataWriter* writer, int32_t,
                              int32_t) override {
    if (write) {
      uint32_t cookie;
      std::memcpy(&cookie, datum, 4);
      writer->WriteU32(cookie);
    }
    return 4;
  }
  // Counts every attempt and always declines, so tests can see how often it was asked while the
  // ordinary path still writes the object.
  bool TryFlattenRefnum(const TDRRefnum&, const void*, void*, QXDataWriter*, int32_t) override {
    ++tried;
    return false;
  }
  // Appends each 32-bit value read back, in order, so a test can compare the list with the cookies
  // it wrote.
  void UnflattenRefnumObject(const TDRUserDefinedTagFlattenRefnum& type, void*, QXDataReader* reader) override {
    EXPECT_FALSE(type.IsNull());
    objects.push_back(reader->ReadU32());
  }
  // Keeps the first four bytes of the number and writes that value plus one as the cookie, so a
  // test can tell the host's conversion from a plain copy.
  ZvErr ConvertNumberToRefnum(int32_t, const void* number, void* datum, const TDR& type, int32_t, int32_t) override {
    std::memcpy(&converted, number, 4);
    EXPECT_TRUE(type.IsUserDefinedRef());
    const uint32_t cookie = converted + 1;
    std::memcpy(datum, &cookie, 4);
    return kNoError;
  }
  // Logs every pair it is asked about, in order, and answers with whatever ivICompatible holds.
  bool IsIVIClassCompatible(const TDR& a, const TDR& b) override {
    compatibleAsked.push_back({a.GetImp(), b.GetImp()});
    return ivICompatible;
  }
  // Refuses exactly the one OMId imp stored in rejected.
  bool RejectsOMId(const TDROMId& omId) override { return rejected == omId.GetImp(); }

  int tried = 0;
  std::vector<uint32_t> objects;
  uint32_t converted = 0;
  bool ivICompatible = false;
  std::vector<std::pair<TDImp*, TDImp*>> compatibleAsked;
  TDOMIdImp* rejected = nullptr;
};

class IORefnumTest : public ::testing::Test {
 protected:
  // Each test acquires the type manager service in SetUp and releases it in TearDown, so every
  // Acquire is matched by a Release.
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  // The data of a type written by a version.
  static std::string Written(const TDR& type, uint32_t version, const void* data, int32_t count) {
    // Writes count data through the type's imp, using a writer set to the given version, and
    // returns the bytes as spaced hex with two digits per byte. Any nonzero status fails the test.
    qxtest::TestWriter writer(version);
    int32_t status = kNoError;
    type.GetImp()->WriteData(writer.Get(), data, count, &status);
    EXPECT_EQ(status, kNoError);
    return Hex(writer.Bytes());
  }

  qxtest::ScopedTestApp m_app;
};

// --- The kinds ------------------------------------------------------------------------

TEST_F(IORefnumTest, EachKindHasItsNamesPredicatesAndDebugText) {
  qxtest::FakeReferenceManager references;
  // Each row gives a kind's read handle, the OMId kind it reports, its own predicate, and whether
  // it is an I/O refnum and a tag refnum. typeName is null for the three I/O kinds, which are not
  // read through a user-defined OMId.
  struct Case {
    const char* what;
    TDR type;
    OMIdKind kind;
    int32_t (TD::*predicate)() const;
    bool io;
    bool tag;
    const char* typeName;
    const char* className;
    const char* debugText;
  } cases[] = {
      {"Ocul", TDROculRefnum(), kOMIdKindOcul, &TD::IsOculRef, true, false, nullptr, "OCUL", "type = OCUL refnum"},
      {"VISA", TDRVisaRefnum(), kOMIdKindVisa, &TD::IsVisaRef, true, true, nullptr, "Instr", "type = Visa refnum"},
      {"IVI", TDRIVIRefnum(), kOMIdKindIVI, &TD::IsIVIRef, true, true, nullptr, "IVI", "type = IVI refnum"},
      {"user defined", TDRUserDefinedRefnum(), kOMIdKindUserDefined, &TD::IsUserDefinedRef, false, false, "",
       "Generic Thing", "type = user defined refnum"},
      {"user-defined tag", TDRUserDefinedTagRefnum(), kOMIdKindUserDefinedTag, &TD::IsUserDefinedTagRef, false, true,
       "", "Generic Tag Thing", "type = user defined tag refnum"},
      {"user-defined tag flatten", TDRUserDefinedTagFlattenRefnum(), kOMIdKindUserDefinedTagFlatten,
       &TD::IsUserDefinedTagFlattenRef, false, true, "", "Generic Tag Thing", "type = user defined tag flatten refnum"},
      {"Acqzo", TDRAcqzoRefnum(), kOMIdKindUserDefinedTag, &TD::IsAcqzoRef, false, true, "VYDAQ", "Task",
       "type = Acqzo refnum"},
  };
  // For all seven kinds, IsAnyUserDefinedRefKind is the exact opposite of IsIORefnum.
  // FlatDataShape is 2 only for tag kinds, while DataShape is plain for every kind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.type.IsNull());
    EXPECT_EQ(c.type.IsReadOnlyTD(), 1);
    EXPECT_EQ((c.type.*c.predicate)(), 1);
    EXPECT_EQ(c.type.IsRCRefnum(), 1);
    EXPECT_EQ(c.type.IsRefnum(), 1);
    EXPECT_EQ(c.type.IsIORefnum(), c.io ? 1 : 0);
    EXPECT_EQ(c.type.IsAnyUserDefinedRefKind(), c.io ? 0 : 1);
    EXPECT_EQ(c.type.IsRefnumTag(), c.tag ? 1 : 0);
    EXPECT_EQ(c.type.FlatDataShape(), c.tag ? 2 : 0);
    EXPECT_EQ(c.type.DataShape(), kDataShapePlain);
    // Every kind answers IsRCRefnum, so an RC refnum handle built over its imp is never null and
    // can report the OMId kind and class name.
    const TDRRCRefnum rc(c.type.GetImpPtr(), 1);
    EXPECT_EQ(rc.GetRefnumKind(), c.kind);
    EXPECT_EQ(S(rc.GetOMId().GetOMIdClassName()), c.className);
    if (c.typeName) {
      EXPECT_EQ(S(TDRUDRefnum(c.type.GetImpPtr(), 1).GetUserDefinedOMId().GetOMIdTypeName()), c.typeName);
    }
    // The read-only default is interned; a check-out is private and equal.
    EXPECT_EQ(c.type.CheckOut().CheckIn().GetImp(), c.type.GetImp());
    // A fresh capture for each case means Has sees only this kind's lines; the expected line is
    // the prefix, a tab, and then the kind's text.
    ReportCapture capture;
    c.type.GetImp()->PrintDebugStr(U("  "));
    EXPECT_TRUE(capture.Has(kIdDebugLine, std::string("  \t") + c.debugText));
  }
  // The handles hold only their own kind.
  EXPECT_TRUE(TDRVisaRefnum(TDROculRefnum().GetImpPtr(), 1).IsNull());
  EXPECT_FALSE(TDRIORefnum(TDRVisaRefnum().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRIORefnum(TDRUserDefinedRefnum().GetImpPtr(), 1).IsNull());
  EXPECT_FALSE(TDRUDRefnum(TDRAcqzoRefnum().GetImpPtr(), 1).IsNull());
  EXPECT_FALSE(TDRUserDefinedTagRefnum(TDRAcqzoRefnum().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRAcqzoRefnum(TDRUserDefinedTagRefnum().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRRCRefnum(TDRGenericRefnum().GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDWVisaRefnum(TDRVisaRefnum().GetImpPtr(), 1).IsNull());
  // Names given to the handles.
  EXPECT_EQ(S(TDRVisaRefnum(U("ASRL")).GetOMId().GetOMIdClassName()), "ASRL");
  EXPECT_EQ(S(TDRIVIRefnum(U("DMM")).GetOMId().GetOMIdClassName()), "DMM");
  EXPECT_EQ(TDRIVIRefnum(U("DMM")).GetOMId().IsIVIOMId(), 1);
  EXPECT_EQ(S(TDRAcqzoRefnum(U("Chan")).GetOMId().GetOMIdClassName()), "Chan");
  // With the two-name tag constructor, the first name becomes the type name and the second the
  // class name.
  const TDRUserDefinedTagRefnum named(U("T"), U("C"));
  EXPECT_EQ(S(named.GetUserDefinedOMId().GetOMIdTypeName()), "T");
  EXPECT_EQ(S(named.GetOMId().GetOMIdClassName()), "C");
}

// Each type is written as a record and read back, and for these six kinds the result is the very
// same interned imp.
TEST_F(IORefnumTest, RecordsReadBackAsTheSameTypes) {
  TDWIVIRefnum ivi(U("DMM"));
  ASSERT_EQ(ivi.GetOMId().AppendSubType(TDWIVISubType(2, TDWBasicOMId(kOMIdKindTCPNetConn))), kNoError);
  // The IVI refnum carries one subtype, so its round trip covers a subtype record as well.
  const TDR types[] = {TDROculRefnum(),           TDRVisaRefnum(U("ASRL")),         ivi.CheckIn(),
                       TDRUserDefinedRefnum(),    TDRUserDefinedTagRefnum(U("T"), U("C")),
                       TDRUserDefinedTagFlattenRefnum()};
  // One persist context at the current version is shared by every round trip in this test.
  PersistTDData context(kCurrent, nullptr);
  for (const TDR& type : types) {
    SCOPED_TRACE(qxtest::TypeRecord(type, kCurrent));
    ASSERT_FALSE(type.IsNull());
    EXPECT_EQ(qxtest::RoundTripOneType(&context, type).GetImp(), type.GetImp());
  }
  // An Acqzo refnum has no factory: it reads back as a user-defined tag
  // refnum with its OMId, another type than the Acqzo refnum's.
  const TDRAcqzoRefnum original;
  const TDR acqzo = qxtest::RoundTripOneType(&context, original);
  EXPECT_NE(acqzo.GetImp(), original.GetImp());
  EXPECT_EQ(original.IsAcqzoRef(), 1);
  EXPECT_EQ(acqzo.IsUserDefinedTagRef(), 1);
  EXPECT_EQ(acqzo.IsAcqzoRef(), 0);
  EXPECT_EQ(S(TDRUDRefnum(acqzo.GetImpPtr(), 1).GetUserDefinedOMId().GetOMIdTypeName()), "VYDAQ");
  EXPECT_EQ(S(TDRUDRefnum(acqzo.GetImpPtr(), 1).GetOMId().GetOMIdClassName()), "Task");
}

// --- Data ------------------------------------------------------------------------------

TEST_F(IORefnumTest, VisaDataAreTextsFromTheReleaseWithCookiesOn) {
  // Before version 0x06002000, Visa data are four zero bytes; from that version on each cookie
  // becomes a text record, 6 bytes for one cookie and 13 for two. Ocul data stay four zero bytes
  // even at the current version.
  qxtest::FakeReferenceManager references;
  const TDRVisaRefnum visa;
  const uint32_t cookies[2] = {5, 12};
  EXPECT_EQ(Written(visa, 0x06001FFF, cookies, 1), "00 00 00 00");
  EXPECT_EQ(Written(visa, 0x06002000, cookies, 1), "00 00 00 02 23 35");
  EXPECT_EQ(Written(visa, kCurrent, cookies, 2), "00 00 00 02 23 35 00 00 00 03 23 31 32");
  EXPECT_EQ(Written(TDROculRefnum(), kCurrent, cookies, 1), "00 00 00 00");

  qxtest::TestReader reader(qxtest::Bytes("00 00 00 02 23 35 00 00 00 03 23 31 32"), kCurrent);
  uint32_t read[2] = {0, 0};
  int32_t status = kNoError;
  // ReadData returns the number of bytes consumed, 13 for both records, and the fake manager
  // records the type of each datum it was handed.
  EXPECT_EQ(visa.GetImp()->ReadData(reader.Get(), read, 2, &status), 13);
  EXPECT_EQ(status, kNoError);
  EXPECT_EQ(read[0], 5u);
  EXPECT_EQ(read[1], 12u);
  ASSERT_EQ(references.types.size(), 2u);
  EXPECT_EQ(references.types[0].GetImp(), visa.GetImp());
  // A failure stops at the failing datum.
  references.unflattenStatus = kCorruptData;
  qxtest::TestReader failing(qxtest::Bytes("00 00 00 02 23 35 00 00 00 03 23 31 32"), kCurrent);
  EXPECT_EQ(visa.GetImp()->ReadData(failing.Get(), read, 2, &status), 6);
  EXPECT_EQ(status, kCorruptData);
  // Data of the old releases are skipped.
  qxtest::TestReader old(qxtest::Bytes("11 22 33 44"), 0x06001FFF);
  status = kNoError;
  read[0] = 7;
  EXPECT_EQ(visa.GetImp()->ReadData(old.Get(), read, 1, &status), 4);
  EXPECT_EQ(read[0], 0u);
  // Without data the texts are consumed and dropped.
  qxtest::TestReader skipped(qxtest::Bytes("00 00 00 02 23 35"), kCurrent);
  EXPECT_EQ(visa.GetImp()->ReadData(skipped.Get(), nullptr, 1, &status), 6);
}

// For the user-defined tag refnum, an extra zero byte follows the text only from version
// 0x12002220 through 0x12008003. The cases sit on each edge and one step outside it.
TEST_F(IORefnumTest, UserDefinedTagTextsHaveOneMoreByteInSomeReleases) {
  qxtest::FakeReferenceManager references;
  const TDRUserDefinedTagRefnum tag;
  const uint32_t cookie = 5;
  struct Case {
    uint32_t version;
    bool extraByte;
  } cases[] = {{0x1200221F, false},
               {0x12002220, true},
               {0x12008003, true},
               {0x12008004, false},
               // Texts from the first releases on, unlike VISA data.
               {0x06001FFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(&c.version, 4));
    const std::string five = std::string("00 00 00 02 23 35") + (c.extraByte ? " 00" : "");
    const std::string nine = std::string("00 00 00 02 23 39") + (c.extraByte ? " 00" : "");
    EXPECT_EQ(Written(tag, c.version, &cookie, 1), five);
    qxtest::TestWriter sizer(c.version);
    // (five.size() + 1) / 3 turns spaced hex into a byte count: 17 characters give 6 bytes, and 20
    // give 7.
    EXPECT_EQ(tag.FlatDataSize(sizer.Get(), &cookie), (five.size() + 1) / 3);
    // Reading consumes what was written, with and without data.
    qxtest::TestReader reader(qxtest::Bytes(five + " " + nine), c.version);
    uint32_t read[2] = {0, 0};
    int32_t status = kNoError;
    // The read must consume the whole two-record input, extra bytes included, or the second value
    // would be read from the wrong place.
    EXPECT_EQ(tag.GetImp()->ReadData(reader.Get(), read, 2, &status), static_cast<int32_t>(reader.data.size()));
    EXPECT_EQ(read[0], 5u);
    EXPECT_EQ(read[1], 9u);
    // Reading with null data still advances past the record's full length, extra byte included.
    qxtest::TestReader skipped(qxtest::Bytes(five), c.version);
    tag.GetImp()->ReadData(skipped.Get(), nullptr, 1, &status);
    EXPECT_EQ(skipped.Position(), skipped.data.size());
  }
}

// With the fake manager in eight-byte mode, both user-defined kinds grow to 8 bytes while Visa
// stays at 4, and CopyData copies all 8.
TEST_F(IORefnumTest, EightByteUserDefinedData) {
  qxtest::FakeReferenceManager references;
  references.eightBytes = true;
  const TDRUserDefinedTagRefnum tag;
  const TDRUserDefinedRefnum plain;
  EXPECT_EQ(tag.DataSizeCore(nullptr), 8);
  EXPECT_EQ(plain.DataSizeCore(nullptr), 8);
  EXPECT_EQ(TDRVisaRefnum().DataSizeCore(nullptr), 4);
  // 0x100000001 has bits set in both 32-bit halves, so a copy or round trip that kept only 4 bytes
  // would change it.
  const uint64_t data[2] = {0x100000001ull, 7};
  uint64_t copy = 0;
  EXPECT_EQ(tag.CopyData(&data[0], &copy), kNoError);
  EXPECT_EQ(copy, data[0]);
  // The first record is longer than the second because it carries the whole 64-bit value.
  const std::string written = Written(tag, kCurrent, data, 2);
  EXPECT_EQ(written, "00 00 00 0B 23 34 32 39 34 39 36 37 32 39 37 00 00 00 02 23 37");
  qxtest::TestReader reader(qxtest::Bytes(written), kCurrent);
  uint64_t read[2] = {0, 0};
  int32_t status = kNoError;
  tag.GetImp()->ReadData(reader.Get(), read, 2, &status);
  EXPECT_EQ(read[0], data[0]);
  EXPECT_EQ(read[1], data[1]);
  // A plain user-defined refnum clears all of its 8-byte data on reading.
  qxtest::TestReader zeros(qxtest::Bytes("00 00 00 00 00 00 00 00"), kCurrent);
  read[0] = read[1] = ~0ull;
  plain.GetImp()->ReadData(zeros.Get(), read, 2, &status);
  EXPECT_EQ(read[0], 0u);
  EXPECT_EQ(read[1], 0u);
}

// Each datum is written as its text record followed by the 4 bytes the object manager flattens, so
// two cookies give 20 bytes and FlatDataSize for one gives 10. Reading hands each object's bytes
// to UnflattenRefnumObject, which records 5 and then 6.
TEST_F(IORefnumTest, TagFlattenRefnumsCarryTheirObjectsState) {
  qxtest::FakeReferenceManager references;
  RecordingObjectManager objects;
  const TDRUserDefinedTagFlattenRefnum type;
  const uint32_t cookies[2] = {5, 6};
  // TryFlattenRefnum is asked once per datum, twice in all, and its refusal leaves the ordinary
  // output in place.
  const std::string written = Written(type, kCurrent, cookies, 2);
  EXPECT_EQ(written, "00 00 00 02 23 35 00 00 00 05 00 00 00 02 23 36 00 00 00 06");
  EXPECT_EQ(objects.tried, 2);
  qxtest::TestWriter sizer(kCurrent);
  EXPECT_EQ(type.FlatDataSize(sizer.Get(), &cookies[0]), 10u);
  qxtest::TestReader reader(qxtest::Bytes(written), kCurrent);
  uint32_t read[2] = {0, 0};
  int32_t status = kNoError;
  EXPECT_EQ(type.GetImp()->ReadData(reader.Get(), read, 2, &status), 20);
  EXPECT_EQ(read[1], 6u);
  EXPECT_EQ(objects.objects, (std::vector<uint32_t>{5, 6}));
}

// With no FakeReferenceManager installed, both writing and reading the text form fail with
// kGenericFailure and raise an error-level report under the no-reference-manager id.
TEST_F(IORefnumTest, WithoutTheReferenceManagerTextsFailWithAReport) {
  ReportCapture capture;
  const uint32_t cookie = 5;
  qxtest::TestWriter writer(kCurrent);
  int32_t status = kNoError;
  TDRVisaRefnum().GetImp()->WriteData(writer.Get(), &cookie, 1, &status);
  EXPECT_EQ(status, kGenericFailure);
  qxtest::TestReader reader(qxtest::Bytes("00 00 00 02 23 35"), kCurrent);
  uint32_t read = 0;
  status = kNoError;
  TDRUserDefinedTagRefnum().GetImp()->ReadData(reader.Get(), &read, 1, &status);
  EXPECT_EQ(status, kGenericFailure);
  ASSERT_FALSE(capture.WithId(kIdNoReferenceManager).empty());
  EXPECT_EQ(capture.WithId(kIdNoReferenceManager)[0].level, kDbgError);
}

// A 64-bit source goes to the host's ConvertNumberToRefnum, which keeps its first four bytes and
// writes them plus one. A 32-bit source converts without calling the host, so converted stays 0.
TEST_F(IORefnumTest, A64BitNumberBecomesAUserDefinedRefnumThroughTheHost) {
  qxtest::FakeReferenceManager references;
  RecordingObjectManager objects;
  const TDRUserDefinedRefnum type;
  const uint64_t number = 0x1122334455667788ull;
  uint32_t cookie = 0;
  EXPECT_EQ(GetiQ().CopyDataConvert(type, &number, &cookie, 0), kNoError);
  uint32_t firstFour;
  // The first four bytes in memory are taken, not a fixed numeric half, so the check holds
  // whichever byte order the machine uses.
  std::memcpy(&firstFour, &number, 4);
  EXPECT_EQ(objects.converted, firstFour);
  EXPECT_EQ(cookie, firstFour + 1);
  // A 32-bit integer takes the ordinary road, without the host.
  objects.converted = 0;
  const int32_t small = 9;
  GetiL().CopyDataConvert(type, &small, &cookie, 0);
  EXPECT_EQ(objects.converted, 0u);
}

// The check matches the type name exactly, case included, and holds only on a plain user-defined
// refnum; the same name on a tag refnum answers 0.
TEST_F(IORefnumTest, OnlyTheFPGAInterfaceTypeNameIsAnFPGAInterface) {
  TDWUserDefinedRefnum w;
  EXPECT_EQ(w.IsFPGAInterfaceType(), 0);
  ASSERT_EQ(w.GetUserDefinedOMId().SetOMIdTypeName(U("FPGA Interface Dynamic")), kNoError);
  EXPECT_EQ(w.IsFPGAInterfaceType(), 1);
  ASSERT_EQ(w.GetUserDefinedOMId().SetOMIdTypeName(U("fpga interface dynamic")), kNoError);
  EXPECT_EQ(w.IsFPGAInterfaceType(), 0);
  EXPECT_EQ(TDRUserDefinedTagRefnum(U("FPGA Interface Dynamic"), U("C")).IsFPGAInterfaceType(), 0);
}

// --- Comparison ----------------------------------------------------------------------------

TEST_F(IORefnumTest, IORefnumsCompareByClassAndIVIClassesTheHostRelates) {
  // Visa class names compare without regard to case. Different classes give 64 unless the
  // 0x40000000 flag is passed, and a Visa refnum against an IVI refnum gives 0x4000.
  RecordingObjectManager objects;
  EXPECT_EQ(TDRVisaRefnum(U("A")).CmpTD(TDRVisaRefnum(U("A")), 0), 0);
  EXPECT_EQ(TDRVisaRefnum(U("A")).CmpTD(TDRVisaRefnum(U("a")), 0), 0);
  EXPECT_EQ(TDRVisaRefnum(U("A")).CmpTD(TDRVisaRefnum(U("B")), 0), 64);
  EXPECT_EQ(TDRVisaRefnum(U("A")).CmpTD(TDRVisaRefnum(U("B")), 0x40000000), 0);
  EXPECT_EQ(TDRVisaRefnum(U("A")).CmpTD(TDRIVIRefnum(), 0), 0x4000);

  // Two IVI classes with different names make the host's compatibility check run twice, first for
  // dmm and then for scope. An answer of false leaves 64, while true changes the result to 0x10.
  const TDRIVIRefnum dmm(U("DMM"));
  const TDRIVIRefnum scope(U("Scope"));
  EXPECT_EQ(dmm.CmpTD(scope, 0), 64);
  ASSERT_EQ(objects.compatibleAsked.size(), 2u);
  EXPECT_EQ(objects.compatibleAsked[0].first, dmm.GetImp());
  EXPECT_EQ(objects.compatibleAsked[1].first, scope.GetImp());
  objects.ivICompatible = true;
  EXPECT_EQ(dmm.CmpTD(scope, 0), 0x10);
}

// Equal names compare as 0 and a different type name gives 256. Once the host refuses a's OMId,
// comparing a with its own check-out gives 0x4000, while the differing-name comparison still gives
// 256.
TEST_F(IORefnumTest, UserDefinedRefnumsAskTheHostWhetherItRefusesTheOMId) {
  RecordingObjectManager objects;
  qxtest::FakeReferenceManager references;
  const TDRUserDefinedTagRefnum a(U("T"), U("C"));
  EXPECT_EQ(a.CmpTD(TDRUserDefinedTagRefnum(U("T"), U("C")), 0), 0);
  EXPECT_EQ(a.CmpTD(TDRUserDefinedTagRefnum(U("U"), U("C")), 0), 256);
  objects.rejected = TDRRCRefnum(a.GetImpPtr(), 1).GetOMId().GetImp();
  EXPECT_EQ(a.CmpTD(a.CheckOut(), 0), 0x4000);
  EXPECT_EQ(a.CmpTD(TDRUserDefinedTagRefnum(U("U"), U("C")), 0), 256);
}

// --- The text form ---------------------------------------------------------------------------

// A linker that supplies a user-defined refnum for every kind.
class UserDefinedLinker : public IVILinkMediator {
 public:
  // Answers the user-defined kind with a tag refnum of both names, IVI with an IVI refnum of the
  // first name, and any other kind with a generic refnum.
  void GetRefnumType(TDR* out, int32_t kind, const std::string& a, const std::string& b) override {
    if (kind == kOMIdKindUserDefined) *out = TDRUserDefinedTagRefnum(U(a.c_str()), U(b.c_str()));
    else if (kind == kOMIdKindIVI) *out = TDRIVIRefnum(U(a.c_str()));
    else *out = TDRGenericRefnum();
  }
  // These lookups leave the output untouched.
  void GetClassType(TDR*, const std::string&) override {}
  void GetTypeForCode(TDR*, const char*) override {}
};

TEST_F(IORefnumTest, TheTextFormGivesALinkersRefnumItsUserData) {
  UserDefinedLinker linker;
  // The text is resolved through the linker to the interned tag refnum of type T and class C.
  const TDR plain = InterpretedStringToType("#20:\"T\"/\"C\"", &linker);
  EXPECT_EQ(plain.GetImp(), TDRUserDefinedTagRefnum(U("T"), U("C")).GetImp());
  // Only an RC refnum takes user data.
  EXPECT_TRUE(InterpretedStringToType("#21:\"a\"/\"b\":iL", &linker).IsNull());
  // With a user-data suffix, parsing yields an RC refnum that differs from the plain one, and its
  // user data is a variant holding the int32 value 0.
  const InterpretedStringParse parsed = ParseInterpretedString("#20:\"T\"/\"C\":iL", &linker);
  ASSERT_EQ(parsed.status, kNoError);
  const TDRRCRefnum made(parsed.type.GetImpPtr(), 1);
  ASSERT_FALSE(made.IsNull());
  EXPECT_NE(made.GetImp(), plain.GetImp());
  QxVariant* userData = nullptr;
  ASSERT_EQ(made.GetUserDataCopy(&userData), kNoError);
  int32_t value = -1;
  EXPECT_EQ(QxVariantGetContents(userData, &value, &GetiL()), kNoError);
  EXPECT_EQ(value, 0);
  // Its attribute "VY_VAR_DATATYPE" holds a variant of the same type.
  QxVariantDestroy(userData);
  // Parsing the same text again returns the same imp, so the type with user data is interned as
  // well.
  EXPECT_EQ(InterpretedStringToType("#20:\"T\"/\"C\":iL", &linker).GetImp(), made.GetImp());
}

}  // namespace
