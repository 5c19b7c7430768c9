// The refnum base and the simple refnum kinds: interning, the exact record
// bytes by version, records naming bad kinds, the factory table, comparison
// and sorting, the cookie's streams and conversions, the host's reference
// manager, handles, debug lines and the text form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestApp.h"
#include "TestHostManagers.h"
#include "TestRefnumRecords.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDContainerRefnum.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDRefnum.h"
#include "typhold/TDSimpleRefnum.h"
#include "typhold/TDStringBase.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/DataBuffers.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReportCapture;

// Turns a char literal into the unsigned text pointer that SetName, PrintDebugStr and the typed
// constructors take. The bytes are unchanged.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// These are the report ids that ReportCapture::WithId and Has filter on. Each failing case checks
// that exactly its id was raised, with the listed text and level.
constexpr uint32_t kIdBadFactoryKind = 0x0e1e0001;
constexpr uint32_t kIdFactoryTwice = 0x0e1e0002;
constexpr uint32_t kIdBadKindRead = 0x0e1e0003;
constexpr uint32_t kIdNoFactoryForOMId = 0x0e1e0004;
constexpr uint32_t kIdOtherKindOMId = 0x0e1e0005;
constexpr uint32_t kIdConvertKind = 0x0e1e0006;
constexpr uint32_t kIdConvertCode = 0x0e1e0007;
constexpr uint32_t kIdNoReferenceManager = 0x0e1e0008;
constexpr uint32_t kIdKindTooNew = 0x0e1d0005;

// The stream version passed when writing or reading records whose kind has no version boundary
// under test.
constexpr uint32_t kCurrent = 0x21008000;

// Every test runs with the type manager service held. SetUp acquires it and fails the test if that
// errs, and TearDown releases it. m_app lives for the whole test.
class RefnumTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }
  qxtest::ScopedTestApp m_app;
};

// --- Interning and records ------------------------------------------------------------

TEST_F(RefnumTest, DefaultRefnumsOfAKindAreOneInternedType) {
  // Two default read handles of one simple kind share one interned implementation, so their GetImp
  // pointers are equal.
  TDRTCPNetConnRefnum a;
  TDRTCPNetConnRefnum b;
  ASSERT_FALSE(a.IsNull());
  EXPECT_EQ(a.GetImp(), b.GetImp());
  EXPECT_EQ(a.GetRefnumKind(), kOMIdKindTCPNetConn);
  EXPECT_EQ(a.IsTCPNetConnRef(), 1);
  EXPECT_EQ(a.IsRefnum(), 1);
  EXPECT_EQ(a.GetTypeCode(), kTDRefnumCode);
  // A refnum datum is a four-byte cookie, the same size the cookie stream test writes per element.
  EXPECT_EQ(a.DataSizeCore(nullptr), 4);
  // Its OMId is the interned basic OMId of its kind.
  EXPECT_EQ(a.GetOMId().GetImp(), TDRBasicOMId(kOMIdKindTCPNetConn).GetImp());
  // Every simple kind answers its own predicate only.
  EXPECT_EQ(TDRMenuRefnum().IsTCPNetConnRef(), 0);
  // Each simple kind answers only its own predicate: the MATLAB handle says yes to its own, and
  // the menu handle said no to TCP.
  EXPECT_EQ(TDRMATLABSessionRefnum().IsMATLABSessionRefType(), 1);
  EXPECT_NE(TDRMenuRefnum().GetImp(), TDRDeviceRefnum().GetImp());
  // A name makes another type.
  TDWTCPNetConnRefnum named;
  // A named writable refnum checks in to a different interned type. An unnamed one checks in to
  // the default type of its kind.
  ASSERT_EQ(named.SetName(U("conn")), kNoError);
  EXPECT_NE(named.CheckIn().GetImp(), a.GetImp());
  EXPECT_EQ(TDWTCPNetConnRefnum().CheckIn().GetImp(), a.GetImp());
}

// The cases pair each kind's last refused version with the next version up. The refused one yields
// kGenericFailure, no bytes and one level-2 report. The accepted one yields the header bytes, then
// the kind as a big-endian 16-bit word, for example 00 05 for TCP.
TEST_F(RefnumTest, SimpleRecordsCarryTheKindAloneAsTheTargetReleaseKnewIt) {
  struct Case {
    const char* what;
    TDR type;
    uint32_t version;
    ZvErr err;
    const char* hex;
  } cases[] = {
      {"TCP connection", TDRTCPNetConnRefnum(), kCurrent, kNoError, "00 06 00 70 00 05"},
      {"generic", TDRGenericRefnum(), kCurrent, kNoError, "00 06 00 70 00 00"},
      {"MATLAB session too new", TDRMATLABSessionRefnum(), 0x20008000, kGenericFailure, ""},
      {"MATLAB session", TDRMATLABSessionRefnum(), 0x20008001, kNoError, "00 06 00 70 00 25"},
      {"Python session too new", TDRPythonSessionRefnum(), 0x17008000, kGenericFailure, ""},
      {"Python session", TDRPythonSessionRefnum(), 0x17008001, kNoError, "00 06 00 70 00 23"},
      {"ZSTM file too new", TDRZSTMFileRefnum(), 0x08008005, kGenericFailure, ""},
      {"ZSTM file", TDRZSTMFileRefnum(), 0x08008006, kNoError, "00 06 00 70 00 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    ZvErr err = kNoError;
    // TypeRecord returns the record as hex and sets err. The loop uses the hex only when no error
    // is expected.
    const std::string hex = qxtest::TypeRecord(c.type, c.version, &err);
    EXPECT_EQ(err, c.err);
    if (c.err == kNoError) {
      // The header, then the kind: the record of a simple refnum ends there.
      EXPECT_EQ(hex, Hex(Bytes(c.hex)));
      ZvErr readErr = kNoError;
      // Reading back at the same version must give the very interned implementation, so the
      // pointers are compared, not the structure.
      EXPECT_EQ(qxtest::ReadTypeRecord(hex, c.version, &readErr).GetImp(), c.type.GetImp());
      EXPECT_EQ(readErr, kNoError);
    } else {
      ASSERT_EQ(capture.WithId(kIdKindTooNew).size(), 1u);
      EXPECT_EQ(capture.WithId(kIdKindTooNew)[0].text, "Writing type that did not exist in previous version");
      EXPECT_EQ(capture.WithId(kIdKindTooNew)[0].level, 2);
    }
  }
}

// Written at 0x08208002, a data value reference reads back as a queue refnum with the same int32
// sub type. One version later, it reads back as the identical data value type.
TEST_F(RefnumTest, DataValueReferencesReadBackAsQueuesFromOldReleases) {
  const TDRDataValueRefnum value(GetiL(), nullptr);
  PersistTDData old(0x08208002, nullptr);
  const TDR back = qxtest::RoundTripOneType(&old, value);
  EXPECT_EQ(back.IsQueueRef(), 1);
  // The queue kind handle with flag 1 views the read type, so GetSubTD answers for a queue.
  EXPECT_EQ(TDRQueueRefnum(back.GetImpPtr(), 1).GetSubTD().GetImp(), GetiL().GetImp());
  PersistTDData next(0x08208003, nullptr);
  EXPECT_EQ(qxtest::RoundTripOneType(&next, value).GetImp(), value.GetImp());
}

// Each bad kind follows the fixed header. The word ff ff is reported as -1, so the kind is read as
// a signed 16-bit value. Kinds 30 and 38 are refused as well: in later tests they are the kind
// with an OMId but no factory, and the kind a refnum without OMId reports.
TEST_F(RefnumTest, RecordsOfInvalidKindsAreTheNullType) {
  struct Case {
    const char* kind;
    const char* text;
  } cases[] = {
      {"00 06", "ConstructEltTD(): refnum kind 6 is invalid."},
      {"00 1e", "ConstructEltTD(): refnum kind 30 is invalid."},
      {"00 26", "ConstructEltTD(): refnum kind 38 is invalid."},
      {"00 28", "ConstructEltTD(): refnum kind 40 is invalid."},
      {"ff ff", "ConstructEltTD(): refnum kind -1 is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ReportCapture capture;
    ZvErr err = kNoError;
    // The header bytes are prepended so that only the kind word varies from case to case.
    EXPECT_TRUE(qxtest::ReadTypeRecord(std::string("00 06 00 70 ") + c.kind, kCurrent, &err).IsNull());
    EXPECT_EQ(err, kGenericFailure);
    ASSERT_EQ(capture.WithId(kIdBadKindRead).size(), 1u);
    EXPECT_EQ(capture.WithId(kIdBadKindRead)[0].text, c.text);
    EXPECT_EQ(capture.WithId(kIdBadKindRead)[0].level, 2);
  }
  // A record cut inside the kind is no type either.
  ZvErr err = kNoError;
  // The kind is cut after one byte. The result is null, and the test only asks that the error is
  // not kNoError.
  EXPECT_TRUE(qxtest::ReadTypeRecord("00 06 00 70 00", kCurrent, &err).IsNull());
  EXPECT_NE(err, kNoError);
}

// --- The factory table -------------------------------------------------------------------

class CountingGenericFactory : public TDRefnumFactory {
 public:
  // Counts each call, then delegates to the library's generic factory, so reads through it still
  // yield the interned generic type.
  TDImpPtr create(const TDOMIdImpPtr& omId, QXContext* context) const override {
    ++calls;
    return kTDGenericRefnumFactory.create(omId, context);
  }
  mutable int calls = 0;
};

// Kind 40 lies outside the table. Registering it reports at level 3 and stores nothing, so the
// lookup stays null.
TEST_F(RefnumTest, RegisteringFactoriesReportsBadAndRepeatedKinds) {
  ReportCapture capture;
  CountingGenericFactory counting;
  RegisterRefnumFactory(40, &counting);
  ASSERT_EQ(capture.WithId(kIdBadFactoryKind).size(), 1u);
  EXPECT_EQ(capture.WithId(kIdBadFactoryKind)[0].text, "Registering an invalid refnum factory");
  EXPECT_EQ(capture.WithId(kIdBadFactoryKind)[0].level, 3);
  EXPECT_EQ(GetRefnumFactory(40), nullptr);

  const TDRefnumFactory* original = GetRefnumFactory(kOMIdKindGeneric);
  ASSERT_EQ(original, &kTDGenericRefnumFactory);
  // Re-registering the generic kind reports "Reregistering" yet still replaces the factory. The
  // read just after reaches counting once.
  RegisterRefnumFactory(kOMIdKindGeneric, &counting);
  ASSERT_EQ(capture.WithId(kIdFactoryTwice).size(), 1u);
  EXPECT_EQ(capture.WithId(kIdFactoryTwice)[0].text, "Reregistering a refnum factory");
  ZvErr err = kNoError;
  EXPECT_EQ(qxtest::ReadTypeRecord("00 06 00 70 00 00", kCurrent, &err).GetImp(), TDRGenericRefnum().GetImp());
  EXPECT_EQ(counting.calls, 1);
  // The original factory must be put back. counting is a local of this test, so leaving it
  // registered would leave the table pointing at a destroyed object for later tests.
  RegisterRefnumFactory(kOMIdKindGeneric, original);

  // The simple and container kinds have their factories; the gaps never do.
  for (uint32_t kind : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 13u, 16u, 17u, 18u, 19u, 25u, 31u, 32u, 33u, 34u, 35u, 36u, 37u})
    EXPECT_NE(GetRefnumFactory(kind), nullptr) << kind;
  // The gaps include 30 and 38, which is why records of those kinds read as the null type.
  for (uint32_t kind : {6u, 10u, 12u, 22u, 24u, 26u, 28u, 30u, 38u, 39u, 40u, 0xFFFFFFFFu})
    EXPECT_EQ(GetRefnumFactory(kind), nullptr) << kind;
}

// A writable container OMId checked in and a read-only one built from the same kind and sub type
// intern to one refnum type.
TEST_F(RefnumTest, RefnumsFromOMIds) {
  // Equal writable OMIds give the one interned refnum type.
  TDRRefnum a(TDWContainerOMId(kOMIdKindQueue, GetiL().CheckOut()).CheckIn());
  TDRRefnum b(TDRContainerOMId(kOMIdKindQueue, GetiL()));
  ASSERT_FALSE(a.IsNull());
  EXPECT_EQ(a.GetImp(), b.GetImp());
  EXPECT_EQ(a.IsQueueRef(), 1);
  EXPECT_EQ(a.GetOMId().GetImp(), TDRContainerOMId(kOMIdKindQueue, GetiL()).GetImp());

  // A writable refnum holds the very OMId object: edits through it reach it.
  TDWContainerOMId omId(kOMIdKindNotifier, TDW());
  // Two writable refnums built from one writable OMId are distinct objects, but both hold that
  // same OMId object.
  TDWRefnum w1(omId);
  TDWRefnum w2(omId);
  ASSERT_FALSE(w1.IsNull());
  EXPECT_NE(w1.GetImp(), w2.GetImp());
  EXPECT_EQ(w1.GetOMId().GetImp(), omId.GetImp());
  EXPECT_EQ(w2.GetOMId().GetImp(), omId.GetImp());
  TDW sub = GetfD().CheckOut();
  // Setting the sub type on the shared OMId after the refnums exist shows through w1: the notifier
  // view reads float64.
  ASSERT_EQ(omId.SetSubTD(&sub), kNoError);
  EXPECT_EQ(TDWNotifierRefnum(w1.GetImpPtr(), 1).GetSubTD().GetTypeCode(), kTDFloat64Code);

  // A kind whose OMIds exist but whose refnums do not.
  ReportCapture capture;
  // A basic OMId of kind 30 can be built, but no refnum factory exists for 30. The refnum is null,
  // its kind is kRefnumKindNone and the "unimplemented" report names kind 30.
  const TDROMId kind30(TDOMIdImpPtr(new TDBasicOMIdImp(30)));
  TDRRefnum none(kind30);
  EXPECT_TRUE(none.IsNull());
  EXPECT_EQ(none.GetRefnumKind(), kRefnumKindNone);
  EXPECT_TRUE(capture.Has(kIdNoFactoryForOMId, "TDWRefnum(): for omid kind 30 is unimplemented"));
  // A null OMId gives a null refnum.
  EXPECT_TRUE(TDRRefnum(TDROMId()).IsNull());
}

// --- Comparison and sorting --------------------------------------------------------------

// Refnums of kind 30, which the library has no class for: a host's.
const TDRefnumFactoryOf<TDGenericRefnumImp> kKind30Factory;

// Registering kKind30Factory makes kind 30 refnums constructible for this test. It is unregistered
// with nullptr at the end, so later tests again see kind 30 as unimplemented.
TEST_F(RefnumTest, ComparisonByKinds) {
  RegisterRefnumFactory(30, &kKind30Factory);
  const TDRRefnum kind30(TDROMId(TDOMIdImpPtr(new TDBasicOMIdImp(30))));
  ASSERT_EQ(kind30.GetRefnumKind(), 30);
  struct Case {
    const char* what;
    TDR a, b;
    // result is the exact value CmpTD returns with option 0. Across the cases: the generic refnum
    // against a queue, UDP or a typed data log gives 1. Distinct specific kinds, or the generic
    // against an untyped data log, give 0x4000. Kind 30 against the generic, and a refnum against
    // a non-refnum, give 256.
    int32_t result;
  } cases[] = {
      {"generic against a queue", TDRGenericRefnum(), TDRQueueRefnum(GetiL(), nullptr), 1},
      {"a queue against the generic", TDRQueueRefnum(GetiL(), nullptr), TDRGenericRefnum(), 1},
      {"generic against UDP", TDRGenericRefnum(), TDRUDPNetConnRefnum(), 1},
      {"TCP against UDP", TDRTCPNetConnRefnum(), TDRUDPNetConnRefnum(), 0x4000},
      {"generic against a data log without record type", TDRGenericRefnum(), TDRDataLogRefnum(), 0x4000},
      {"generic against a data log of doubles", TDRGenericRefnum(), TDRDataLogRefnum(GetfD()), 1},
      {"kind 30 against the generic", kind30, TDRGenericRefnum(), 256},
      {"a refnum against a double", TDRTCPNetConnRefnum(), GetfD(), 256},
      {"a refnum against a string", TDRTCPNetConnRefnum(), GetStringTD(), 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a.CmpTD(c.b, 0), c.result);
  }
  // Names are the common part's business; the refnum part adds nothing.
  TDWMenuRefnum named;
  ASSERT_EQ(named.SetName(U("m")), kNoError);
  const TDR menu = TDRMenuRefnum();
  // CmpRefnumParts of a named and an unnamed menu refnum is 0. The names differ only in the common
  // part.
  EXPECT_EQ(TDAsRefnum(named.CheckIn().GetImp())->CmpRefnumParts(menu.GetImp(), 1), 0);
  // The whole comparison therefore equals CmpTDCommon, here called from the unnamed side with the
  // named type as argument.
  EXPECT_EQ(named.CheckIn().CmpTD(menu, 1), menu.GetImp()->CmpTDCommon(named.CheckIn().GetImp(), 1));
  RegisterRefnumFactory(30, nullptr);
}

TEST_F(RefnumTest, SortingByKindThenOMId) {
  // The byte stream (text form #2) against TCP (#5) gives -3, and the reverse gives 3. These match
  // the difference of the two kinds.
  EXPECT_EQ(TDRByteStreamRefnum().GetImp()->CompareForSorting(TDRTCPNetConnRefnum().GetImp()), -3);
  EXPECT_EQ(TDRTCPNetConnRefnum().GetImp()->CompareForSorting(TDRByteStreamRefnum().GetImp()), 3);
  EXPECT_EQ(TDRMenuRefnum().GetImp()->CompareForSorting(TDRMenuRefnum().GetImp()), 0);
  // Within one kind the OMId decides. A queue without sub type sorts before a queue of int32, and
  // the reverse sorts after.
  EXPECT_LT(TDRQueueRefnum().CompareForSorting(TDRQueueRefnum(GetiL(), nullptr)), 0);
  EXPECT_GT(TDRQueueRefnum(GetiL(), nullptr).CompareForSorting(TDRQueueRefnum()), 0);
}

TEST_F(RefnumTest, ReplacingTheOMIdKeepsTheKind) {
  TDWTCPNetConnRefnum tcp;
  const TDROMId before = TDRRefnum(tcp.GetImpPtr(), 1).GetOMId();
  ReportCapture capture;
  // An OMId of another kind is refused with return 1 and a report, and the old OMId stays in
  // place.
  EXPECT_EQ(tcp.SetOMId(TDWBasicOMId(kOMIdKindUDPNetConn)), 1);
  EXPECT_TRUE(capture.Has(kIdOtherKindOMId, "Can't replace an OMId with one of a different refnum kind."));
  EXPECT_EQ(tcp.GetOMId().GetImp(), before.GetImp());
  TDWBasicOMId other(kOMIdKindTCPNetConn);
  // An OMId of the same kind is accepted with 0 and held as given. Because it equals the default,
  // check-in gives back the interned default TCP type.
  EXPECT_EQ(tcp.SetOMId(other), 0);
  EXPECT_EQ(tcp.GetOMId().GetImp(), other.GetImp());
  EXPECT_EQ(tcp.CheckIn().GetImp(), TDRTCPNetConnRefnum().GetImp());

  // Without an OMId: kind 38, no record, not a defined type.
  EXPECT_EQ(tcp.SetOMId(TDWOMId()), 0);
  EXPECT_EQ(tcp.GetRefnumKind(), kRefnumKindNone);
  EXPECT_EQ(tcp.DefinedType(0), 0);
  EXPECT_EQ(tcp.GetImp()->FlattenTDPartsForSaving(nullptr), kGenericFailure);
  // A null writable refnum handle refuses any SetOMId with kGenericFailure.
  EXPECT_EQ(TDWRefnum().SetOMId(TDWOMId()), kGenericFailure);
  EXPECT_EQ(TDRRefnum().GetRefnumKind(), kRefnumKindNone);
}

// --- Handles ----------------------------------------------------------------------------

TEST_F(RefnumTest, KindHandlesHoldOnlyTheirKind) {
  const TDImpPtr generic = TDRGenericRefnum().GetImpPtr();
  const TDImpPtr menu = TDRMenuRefnum().GetImpPtr();
  // A kind handle over another kind's implementation is null, and flag 0 gives null even over the
  // right kind.
  EXPECT_TRUE(TDRMenuRefnum(generic, 1).IsNull());
  EXPECT_EQ(TDRMenuRefnum(menu, 1).GetImp(), menu.get());
  EXPECT_TRUE(TDRMenuRefnum(menu, 0).IsNull());
  // A writable handle refuses a checked-in implementation.
  EXPECT_TRUE(TDWDeviceRefnum(TDRDeviceRefnum().GetImpPtr(), 1).IsNull());
  TDWDeviceRefnum device;
  EXPECT_FALSE(TDWDeviceRefnum(device.GetImpPtr(), 1).IsNull());
  // The generic refnum handle refuses a non-refnum such as int32.
  EXPECT_TRUE(TDRRefnum(GetiL().GetImpPtr(), 1).IsNull());
  // Check-out and clone give private copies of the kind.
  const TDWMenuRefnum out = TDRMenuRefnum().CheckOut();
  ASSERT_FALSE(out.IsNull());
  EXPECT_EQ(out.IsReadOnlyTD(), 0);
  EXPECT_NE(out.Clone().GetImp(), out.GetImp());
  EXPECT_EQ(out.Clone().CheckIn().GetImp(), menu.get());
  // Checking in a null writable handle gives a null read handle.
  EXPECT_TRUE(TDWMenuRefnum(TDImpPtr(), 1).CheckIn().IsNull());
}

// Records the type code of each visited handle, split by the handle class Accept dispatched to.
class RefnumVisitor : public ITDVisitor {
 public:
  void VisitTDW(TDW& type) override { writable.push_back(type.GetTypeCode()); }
  void VisitTDR(TDR& type) override { readOnly.push_back(type.GetTypeCode()); }
  std::vector<int16_t> writable, readOnly;
};

TEST_F(RefnumTest, VisitorsSeeTheirHandleClass) {
  RefnumVisitor visitor;
  // Each Accept returns 1 and calls exactly one visit method. The read-only handle reaches
  // VisitTDR and the writable one VisitTDW, once each.
  EXPECT_EQ(TDRKelvaraRefnum().Accept(&visitor), 1);
  EXPECT_EQ(TDWKelvaraRefnum().Accept(&visitor), 1);
  EXPECT_EQ(visitor.readOnly, std::vector<int16_t>{kTDRefnumCode});
  EXPECT_EQ(visitor.writable, std::vector<int16_t>{kTDRefnumCode});
}

TEST_F(RefnumTest, DebugLinesNameTheKind) {
  ReportCapture capture;
  // The first level-0 line is the prefix, a tab and the kind's name. The base's lines after it
  // carry the same prefix-plus-tab.
  TDRZSTMFileRefnum().GetImp()->PrintDebugStr(U("  "));
  std::vector<std::string> lines;
  for (const auto& r : capture.Reports())
    if (r.level == 0) lines.push_back(r.text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "  \ttype = zstm file refnum");
  // The base lines follow with the same extended prefix.
  EXPECT_EQ(lines.back().rfind("  \t", 0), 0u);
  capture.Clear();
  // A prefix too long for the buffer is cut, not overrun.
  const std::string longPrefix(400, 'p');
  // A 400-character prefix is shortened to fit, and the first report must still contain the kind's
  // name line.
  TDRPythonSessionRefnum().GetImp()->PrintDebugStr(U(longPrefix.c_str()));
  ASSERT_FALSE(capture.Reports().empty());
  EXPECT_NE(capture.Reports()[0].text.find("type = python sesion refnum"), std::string::npos);
}

// --- The cookie --------------------------------------------------------------------------

TEST_F(RefnumTest, CookiesAreFourByteWords) {
  const TDR tcp = TDRTCPNetConnRefnum();
  const uint32_t cookies[2] = {0x01020304, 0xA0B0C0D0};
  qxtest::TestWriter writer;
  int32_t err = kNoError;
  // Two cookies write 8 bytes, big-endian word by word. FlatDataSize counts one datum, hence 4.
  EXPECT_EQ(tcp.GetImp()->WriteData(writer.Get(), cookies, 2, &err), 8);
  EXPECT_EQ(err, kNoError);
  EXPECT_EQ(Hex(writer.Bytes()), Hex(Bytes("01 02 03 04 a0 b0 c0 d0")));
  EXPECT_EQ(tcp.FlatDataSize(writer.Get(), cookies), 4u);
  EXPECT_EQ(tcp.IsFlatDataFixedSize(), 1);

  struct Case {
    uint32_t version;
    const char* hex;
    int32_t consumed;
    ZvErr err;
    uint32_t first, second;
  } cases[] = {
      {0x06002000, "01 02 03 04 a0 b0 c0 d0", 8, kNoError, 0x01020304, 0xA0B0C0D0},
      // Older data hold no usable cookies: skipped, read as zeros.
      {0x06001FFF, "01 02 03 04 a0 b0 c0 d0", 8, kNoError, 0, 0},
      // Cut short: nothing consumed, zeros, 116.
      {0x06002000, "01 02 03 04 a0 b0", 0, kOutOfRange, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << c.hex);
    qxtest::TestReader reader(Bytes(c.hex), c.version);
    // Filled with all-ones so that zeros written by ReadData show.
    uint32_t back[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    int32_t status = kNoError;
    EXPECT_EQ(tcp.GetImp()->ReadData(reader.Get(), back, 2, &status), c.consumed);
    EXPECT_EQ(reader.Get()->GetError(), c.err);
    EXPECT_EQ(back[0], c.first);
    EXPECT_EQ(back[1], c.second);
  }
  // A count the input cannot hold allocates nothing and fails.
  qxtest::TestReader reader(Bytes("01 02 03 04"));
  // A count of 0x7FFFFFFF cookies needs far more than the 4 input bytes. ReadData returns 0 and
  // sets kOutOfRange before touching the null destination or the null status.
  EXPECT_EQ(tcp.GetImp()->ReadData(reader.Get(), nullptr, 0x7FFFFFFF, nullptr), 0);
  EXPECT_EQ(reader.Get()->GetError(), kOutOfRange);

  uint32_t copy = 0;
  // CopyData copies one 4-byte cookie.
  EXPECT_EQ(tcp.CopyData(&cookies[1], &copy), kNoError);
  EXPECT_EQ(copy, cookies[1]);
}

TEST_F(RefnumTest, CookieConversions) {
  const uint32_t cookie = 0x11223344;
  struct Case {
    const char* what;
    TDR from, to;
    ZvErr result;
    uint32_t reportId;
    // Success copies the cookie into the low 32 bits of a zeroed uint64. Failure leaves it 0 and
    // raises one level-3 report. A non-generic source against a non-refnum reports the kinds, with
    // a double's kind shown as 0. A generic source reports the two type codes instead. Int64 is
    // refused, while Int32 and UInt32 take the cookie.
    const char* report;
  } cases[] = {
      {"generic to a queue", TDRGenericRefnum(), TDRQueueRefnum(), kNoError, 0, nullptr},
      {"TCP to TCP", TDRTCPNetConnRefnum(), TDRTCPNetConnRefnum(), kNoError, 0, nullptr},
      {"TCP to UDP", TDRTCPNetConnRefnum(), TDRUDPNetConnRefnum(), kBadArgument, kIdConvertKind,
       "CopyDataConvert refkind=0x00000010, refkindSrc=0x00000005"},
      {"TCP to Int32", TDRTCPNetConnRefnum(), GetiL(), kNoError, 0, nullptr},
      {"TCP to UInt32", TDRTCPNetConnRefnum(), GetuL(), kNoError, 0, nullptr},
      {"TCP to Int64", TDRTCPNetConnRefnum(), GetiQ(), kBadArgument, kIdConvertCode,
       "CopyDataConvert tcDst=0x4, tcSrc=0x70"},
      {"TCP to a double", TDRTCPNetConnRefnum(), GetfD(), kBadArgument, kIdConvertKind,
       "CopyDataConvert refkind=0x00000000, refkindSrc=0x00000005"},
      {"generic to a double", TDRGenericRefnum(), GetfD(), kBadArgument, kIdConvertCode,
       "CopyDataConvert tcDst=0x0000000a, tcSrc=0x00000070"},
      {"generic to a string", TDRGenericRefnum(), GetStringTD(), kBadArgument, kIdConvertCode,
       "CopyDataConvert tcDst=0x00000030, tcSrc=0x00000070"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    uint64_t dst = 0;
    EXPECT_EQ(TDR(c.from).CopyDataConvert(c.to, &cookie, &dst, 0), c.result);
    if (c.result == kNoError) {
      EXPECT_EQ(static_cast<uint32_t>(dst), cookie);
    } else {
      EXPECT_EQ(dst, 0u);
      ASSERT_EQ(capture.WithId(c.reportId).size(), 1u);
      EXPECT_EQ(capture.WithId(c.reportId)[0].text, c.report);
      EXPECT_EQ(capture.WithId(c.reportId)[0].level, 3);
    }
  }
}

// A refnum of a kind that converts through the host: a text tag and an
// image-like number, so that the base's paths for them run.
class TextTagRefnumImp final : public TDSimpleRefnumImp {
 public:
  // A kind 30 simple refnum with no name and no typedef. MakeEmptyImp returns this same class, so
  // copies made from it keep both predicates.
  TextTagRefnumImp() : TDSimpleRefnumImp(static_cast<OMIdKind>(30), TDNameImpPtr(), TDTypedefImpPtr()) {}
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new TextTagRefnumImp()); }
  // Both predicates answer 1, which turns on the base's separate conversion and flat-size paths
  // for such refnums.
  int32_t IsRefnumTag() const override { return 1; }
  int32_t IsOculRef() const override { return 1; }
};

// A host reference manager that installs itself on construction and uninstalls itself on
// destruction. Its lifetime is its scope in the test.
class RecordingReferenceManager : public IReferenceManagerForTyphold {
 public:
  RecordingReferenceManager() { SetReferenceManager(this); }
  ~RecordingReferenceManager() override { SetReferenceManager(nullptr); }
  int32_t RefnumFlatSize(const void*) override { return 7; }
  int32_t RefnumFlatSize64(const void*) override { return 9; }
  // Records the cookie it was given and the bound, then returns 5. The test checks that this value
  // comes back unchanged from CopyDataConvert.
  ZvErr RefnumToString(const void* datum, void*, int32_t bound) override {
    seen = *static_cast<const uint32_t*>(datum);
    bounded = bound;
    return 5;
  }
  ZvErr RefnumToString64(const void*, void*, int32_t) override { return kGenericFailure; }
  ZvErr UnflattenRefnum(const LStr*, void*, const TDR&) override { return kGenericFailure; }
  ZvErr UnflattenRefnum64(const LStr*, void*, const TDR&) override { return kGenericFailure; }
  ZvErr FlattenRefnum(const void*, QXDataWriter*) override { return kGenericFailure; }
  ZvErr FlattenRefnum64(const void*, QXDataWriter*) override { return kGenericFailure; }
  // Reports that the host uses eight-byte refnums.
  int32_t UsesEightByteRefnums() override { return 1; }
  uint32_t seen = 0;
  int32_t bounded = 0;
};

TEST_F(RefnumTest, TextOfRefnumTagsComesFromTheReferenceManager) {
  // The tag type is not of fixed flat size. Against a string it compares as 16, and against the
  // generic refnum as 0x4000.
  const TDR tag(TDImpPtr(new TextTagRefnumImp()), 1);
  const TDR bounded = TDRString(nullptr, 12);
  const uint32_t cookie = 0x0A0B0C0D;
  EXPECT_EQ(tag.IsFlatDataFixedSize(), 0);
  EXPECT_EQ(tag.CmpTD(GetStringTD(), 0), 16);
  EXPECT_EQ(tag.CmpTD(TDRGenericRefnum(), 0), 0x4000);
  {
    // Without the host's manager: 42 and a report, never a crash.
    ReportCapture capture;
    LStrHandle text = nullptr;
    // With no manager installed, conversion to a bounded string fails and the flat size falls back
    // to the cookie's 4 bytes. Each of the two calls raises one level-3 report naming
    // SetReferenceManager.
    EXPECT_EQ(TDR(tag).CopyDataConvert(bounded, &cookie, &text, 0), kGenericFailure);
    EXPECT_EQ(tag.FlatDataSize(nullptr, &cookie), 4u);
    ASSERT_EQ(capture.WithId(kIdNoReferenceManager).size(), 2u);
    EXPECT_EQ(capture.WithId(kIdNoReferenceManager)[0].level, 3);
    EXPECT_EQ(capture.WithId(kIdNoReferenceManager)[0].text, "no host procedure installed: SetReferenceManager");
  }
  RecordingReferenceManager host;
  EXPECT_EQ(GetReferenceManagerForTyphold(), &host);
  LStrHandle text = nullptr;
  // With the manager installed, the conversion returns the manager's 5. The manager saw the
  // cookie, and the bound it received is the string type's length of 12.
  EXPECT_EQ(TDR(tag).CopyDataConvert(bounded, &cookie, &text, 0), 5);
  EXPECT_EQ(host.seen, cookie);
  EXPECT_EQ(host.bounded, static_cast<const TDStringBaseImp*>(bounded.GetImp())->GetStringLen());
  // Only user-defined kinds use the 8-byte forms.
  EXPECT_EQ(tag.FlatDataSize(nullptr, &cookie), 11u);
  // An image refnum's number is its cookie, zero-extended.
  uint64_t wide = ~0ull;
  // wide starts as all-ones, so its upper 32 bits reading as zero show a zero-extension of the
  // cookie.
  EXPECT_EQ(TDR(tag).CopyDataConvert(GetuQ(), &cookie, &wide, 0), kNoError);
  EXPECT_EQ(wide, 0x0A0B0C0Dull);
  // A pointer-sized integer is filled to the pointer's width.
  uintptr_t pointer = ~static_cast<uintptr_t>(0);
  // The same zero-extension reaches the full width of uintptr_t.
  EXPECT_EQ(TDR(tag).CopyDataConvert(TDRPtr(), &cookie, &pointer, 0), kNoError);
  EXPECT_EQ(pointer, static_cast<uintptr_t>(0x0A0B0C0D));
  // Not to a 32-bit integer of another kind than the generic.
  uint32_t narrow = 0;
  // Conversion to Int32 copies the cookie unchanged.
  EXPECT_EQ(TDR(tag).CopyDataConvert(GetiL(), &cookie, &narrow, 0), kNoError);
  EXPECT_EQ(narrow, cookie);
}

// --- The text form --------------------------------------------------------------------------

TEST_F(RefnumTest, TextFormPrintsTheKindAndParsesTheRefnumForms) {
  // The text form prints only # and the kind. The queue's int32 sub type and its name "q" do not
  // appear.
  EXPECT_EQ(TypeToInterpretedString(TDRTCPNetConnRefnum()), "#5");
  EXPECT_EQ(TypeToInterpretedString(TDRQueueRefnum(GetiL(), U("q"))), "#18");
  struct Case {
    const char* text;
    TDR type;
  } cases[] = {
      {"#0", TDRGenericRefnum()},
      {"#", TDRGenericRefnum()},
      {"#2", TDRByteStreamRefnum()},
      {"#4", TDROccurrenceRefnum()},
      {"#5", TDRTCPNetConnRefnum()},
      {"#16", TDRUDPNetConnRefnum()},
      {"#34", TDRZSTMFileRefnum()},
      {"#35", TDRPythonSessionRefnum()},
      {"#17:iL", TDRNotifierRefnum(GetiL(), nullptr)},
      {"#18:S", TDRQueueRefnum(GetStringTD(), nullptr)},
      {"#33:fD", TDRFIFORefnum(GetfD(), nullptr)},
      {"#25", TDRUserEventRefnum(GetStringTD())},
      {"#8x3", TDRQXObjRefnum(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(c.type.IsNull());
    EXPECT_EQ(InterpretedStringToType(c.text).GetImp(), c.type.GetImp());
  }
  // "#32:1:iW" parses as an external data value reference of int16 words.
  const TDR external = InterpretedStringToType("#32:1:iW");
  ASSERT_FALSE(external.IsNull());
  EXPECT_TRUE(TDRDataValueRefnum(external.GetImpPtr(), 1).IsExternal());
  EXPECT_EQ(TDRDataValueRefnum(external.GetImpPtr(), 1).GetSubTD().GetImp(), GetiW().GetImp());
  // "#25:fD" parses as a user event whose sub type carries the name "User Event".
  const TDR userEvent = InterpretedStringToType("#25:fD");
  std::string name;
  ASSERT_EQ(TDRUserEventRefnum(userEvent.GetImpPtr(), 1).GetSubTD().GetName(&name), kNoError);
  EXPECT_EQ(name, "User Event");
  // A class id wider than 16 bits names no class.
  EXPECT_TRUE(InterpretedStringToType("#8x70000").IsNull());
}

}  // namespace
