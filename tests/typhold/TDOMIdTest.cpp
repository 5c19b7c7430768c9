// Object-manager identifiers: interning, the factory table, the exact record
// bytes by version with their sizes and round trips, and the graded
// comparison with and without the host's object manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestApp.h"
#include "TestHostManagers.h"
#include "TestRefnumRecords.h"
#include "TestSupport.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDContainerRefnum.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDOMId.h"
#include "typhold/TDTagBase.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/DataBuffers.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReadOMId;
using qxtest::ReportCapture;
using qxtest::WriteOMId;

// Reinterprets a C string as unsigned bytes so that literals can go straight into the OMId
// constructors and name setters, which take unsigned char pointers.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
std::string S(const unsigned char* s) { return s ? reinterpret_cast<const char*>(s) : "<none>"; }

// Report ids that ReportCapture filters on; the tests compare only these values and the report
// texts, never their bits.
constexpr uint32_t kIdBadFactoryKind = 0x0e1d0001;
constexpr uint32_t kIdFactoryTwice = 0x0e1d0002;
constexpr uint32_t kIdBadKindRead = 0x0e1d0003;
constexpr uint32_t kIdCheckInNull = 0x0e1d0004;
constexpr uint32_t kIdKindTooNew = 0x0e1d0005;
constexpr uint32_t kIdNameTooLong = 0x0e1d0008;
constexpr uint32_t kIdNoObjectManager = 0x0e1d000a;

// The version used for writing and reading when a case is not about an older record layout.
constexpr uint32_t kCurrent = 0x21008000;

class OMIdTest : public ::testing::Test {
 protected:
  // Each test needs the type manager service acquired before any type or OMId is built; ASSERT
  // stops the test before its body if acquiring fails, and TearDown releases it once per test.
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }
  // Built before SetUp and destroyed after TearDown, so the test application surrounds the whole
  // acquire and release.
  qxtest::ScopedTestApp m_app;
};

// --- Interning ------------------------------------------------------------------

TEST_F(OMIdTest, EqualWritableOMIdsInternToOneObject) {
  // Each case holds two separately constructed writable handles with equal contents, one pair per
  // OMId class.
  struct Case {
    const char* what;
    TDWOMId a, b;
  } cases[] = {
      {"basic", TDWBasicOMId(kOMIdKindTCPNetConn), TDWBasicOMId(kOMIdKindTCPNetConn)},
      {"container", TDWContainerOMId(kOMIdKindQueue, GetiL().CheckOut()),
       TDWContainerOMId(kOMIdKindQueue, GetiL().CheckOut())},
      {"I/O", TDWIOOMId(kOMIdKindVisa, U("Instr")), TDWIOOMId(kOMIdKindVisa, U("Instr"))},
      {"user-defined", TDWUserDefinedOMId(kOMIdKindUserDefined, U("Type"), U("Class")),
       TDWUserDefinedOMId(kOMIdKindUserDefined, U("Type"), U("Class"))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.a && c.b);
    // The two writables must start as distinct objects; otherwise getting one object after CheckIn
    // would prove nothing about interning.
    ASSERT_NE(c.a.GetImp(), c.b.GetImp());
    TDROMId ra = c.a.CheckIn();
    TDROMId rb = c.b.CheckIn();
    ASSERT_TRUE(ra);
    EXPECT_EQ(ra.GetImp(), rb.GetImp());
    // Check-in returns a read-only object and leaves the writable source writable.
    EXPECT_EQ(ra.GetImp()->IsReadOnlyOMId(), 1);
    EXPECT_EQ(c.a.GetImp()->IsReadOnlyOMId(), 0);
    // Checking in an interned OMId gives itself.
    EXPECT_EQ(ra.GetImp()->CheckIn().get(), ra.GetImp());
    // A clone is writable, private and equal.
    TDWOMId clone = ra.CheckOut();
    EXPECT_NE(clone.GetImp(), ra.GetImp());
    EXPECT_EQ(clone.GetImp()->IsReadOnlyOMId(), 0);
    EXPECT_EQ(clone.GetImp()->IsSameAs(*ra.GetImp()), 1);
    // The dictionary finds the interned object from the clone's contents alone, so lookup is by
    // value, not by address.
    EXPECT_EQ(TheOMIdDictionary().Lookup(*clone.GetImp()).get(), ra.GetImp());
  }
}

TEST_F(OMIdTest, DifferencesInternSeparately) {
  // Every entry must intern to its own object. The list covers letter case ("Instr" against
  // "INSTR"), a null class name against an empty one, the swapped order of the two user-defined
  // names, and one kind number used by two classes.
  const TDROMId kinds[] = {
      TDRBasicOMId(kOMIdKindTCPNetConn), TDRBasicOMId(kOMIdKindUDPNetConn),
      TDRContainerOMId(kOMIdKindQueue, GetiL()), TDRContainerOMId(kOMIdKindQueue, GetfD()),
      TDRContainerOMId(kOMIdKindNotifier, GetiL()), TDRIOOMId(kOMIdKindVisa, U("Instr")),
      TDRIOOMId(kOMIdKindVisa, U("INSTR")), TDRIOOMId(kOMIdKindVisa, nullptr), TDRIOOMId(kOMIdKindVisa, U("")),
      TDRUserDefinedOMId(kOMIdKindUserDefined, U("T"), U("C")),
      TDRUserDefinedOMId(kOMIdKindUserDefined, U("C"), U("T")),
      // An I/O OMId of a basic kind is still another OMId than the basic one.
      TDRIOOMId(kOMIdKindTCPNetConn, nullptr)};
  // Comparing each entry only with earlier ones checks every pair once: the 12 entries give 66
  // comparisons.
  for (size_t i = 0; i < std::size(kinds); ++i) {
    ASSERT_TRUE(kinds[i]) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(kinds[i].GetImp(), kinds[j].GetImp()) << i << " " << j;
  }
}

TEST_F(OMIdTest, CheckInInternsTheSubTypeAndLeavesTheWritableOneAlone) {
  // The sub type here is a writable copy of iL, so the test can see what check-in does to it.
  TDW sub = GetiL().CheckOut();
  TDWContainerOMId writable(kOMIdKindQueue, sub);
  TDRContainerOMId interned = writable.CheckIn();
  ASSERT_TRUE(interned);
  // The interned container holds the interned iL itself, while the writable keeps its own writable
  // sub type.
  EXPECT_EQ(interned.GetSubTD().GetImp(), GetiL().GetImp());
  EXPECT_EQ(writable.GetSubTD().GetImp() != nullptr, true);
  EXPECT_EQ(writable.GetSubTD().GetImp()->IsReadOnlyTD(), 0);

  // A sub type set from a writable type is a copy: later edits stay out.
  TDW named = GetiL().CheckOut();
  // Starts with an empty sub type so that SetSubTD alone supplies it.
  TDWContainerOMId other(kOMIdKindQueue, TDW());
  EXPECT_EQ(other.SetSubTD(&named), kNoError);
  // Renaming the source after SetSubTD does not change the result: `other` still interns to the
  // same object as `interned`, so SetSubTD stored a copy of the type.
  ASSERT_EQ(named.SetName(U("later")), kNoError);
  EXPECT_EQ(other.CheckIn().GetImp(), interned.GetImp());
  // An empty type leaves the sub type as it was.
  TDW empty;
  // Passing an empty type returns kNoError and keeps the iL sub type, as the unchanged check-in
  // shows.
  EXPECT_EQ(other.SetSubTD(&empty), kNoError);
  EXPECT_EQ(other.CheckIn().GetImp(), interned.GetImp());
}

// The typed constructors give a null handle for a kind outside their class, such as DataLog for
// basic or FIFO for container. A FIFO implementation made by that kind's factory is still accepted
// by the container handle.
TEST_F(OMIdTest, HandlesBuiltFromAKindAcceptOnlyTheirKinds) {
  EXPECT_FALSE(TDRBasicOMId(kOMIdKindDataLog));
  EXPECT_TRUE(TDRBasicOMId(kOMIdKindMATLABSession));
  EXPECT_FALSE(TDRContainerOMId(kOMIdKindFIFO, GetiL()));
  EXPECT_TRUE(TDRContainerOMId(kOMIdKindDataValue, GetiL()));
  ASSERT_NE(GetOMIdFactory(kOMIdKindFIFO), nullptr);
  EXPECT_TRUE(TDRContainerOMId(GetOMIdFactory(kOMIdKindFIFO)->create(kOMIdKindFIFO, nullptr)));
  TDRIOOMId io(kOMIdKindByteStream, U("name"));
  EXPECT_TRUE(io.IsIOOMId());
  EXPECT_EQ(io.GetObjectType(), kOMIdKindByteStream);
  // A typed handle refuses an implementation of another class.
  EXPECT_FALSE(TDRContainerOMId(io.OMIdGetImpForInternalUseOnly()));
  EXPECT_TRUE(TDRIOBaseOMId(io.OMIdGetImpForInternalUseOnly()));
  // The user-defined constructors take the type name first.
  TDRUserDefinedOMId ud(kOMIdKindUserDefined, U("first"), U("second"));
  EXPECT_EQ(S(ud.GetOMIdTypeName()), "first");
  EXPECT_EQ(S(ud.GetOMIdClassName()), "second");
}

TEST_F(OMIdTest, NullHandlesAnswerAsNull) {
  TDROMId null;
  // Kind 0 built through the basic constructor answers 0 for its kind like a null handle, yet
  // IsNullOMId tells the two apart.
  TDRBasicOMId kind0(kOMIdKindGeneric);
  EXPECT_EQ(null.GetObjectType(), 0);
  EXPECT_EQ(kind0.GetObjectType(), 0);
  EXPECT_EQ(null.IsNullOMId(), 1);
  EXPECT_EQ(kind0.IsNullOMId(), 0);
  for (const TDOMId* h : {static_cast<const TDOMId*>(&null), static_cast<const TDOMId*>(&kind0)}) {
    EXPECT_EQ(h->IsDotNetOMId(), 0);
    EXPECT_EQ(h->IsUDClassInstOMId(), 0);
  }
  EXPECT_TRUE(GNullOMId().IsNullOMId());
  EXPECT_FALSE(GNullOMIdImpPtr());

  TDRBasicOMId again(kOMIdKindGeneric);
  // Neither handle orders before the other, so two interned kind-0 OMIds are equivalent under
  // operator<.
  EXPECT_FALSE(kind0 < again);
  EXPECT_FALSE(again < kind0);

  // Captures reports from here on. Checking in an empty writable gives a null handle and exactly
  // one level-0 report with the text "bad".
  ReportCapture capture;
  EXPECT_FALSE(TDWOMId().CheckIn());
  ASSERT_EQ(capture.WithId(kIdCheckInNull).size(), 1u);
  EXPECT_EQ(capture.WithId(kIdCheckInNull)[0].text, "bad");
  EXPECT_EQ(capture.WithId(kIdCheckInNull)[0].level, 0);
  // Member setters and removers on empty writable handles return errors instead of kNoError.
  EXPECT_FALSE(TDWIOOMId().SetOMIdClassName(U("x")) == kNoError);
  EXPECT_EQ(TDWContainerOMId().RemoveSubTD(), kGenericFailure);
}

// The OMId dictionary must be last in the table returned by GetTDDictionaries, after the type
// dictionaries it holds references into.
TEST_F(OMIdTest, TheDictionaryIsCollectedAfterTheTypeDictionaries) {
  EXPECT_STREQ(TheOMIdDictionary().GetName(), "OMId");
  ITDDictionary* const* all = GetTDDictionaries();
  const uint32_t n = GetNumDictionaries();
  ASSERT_GT(n, 0u);
  // The OMIds come last in the table, after the types they hold.
  EXPECT_EQ(all[n - 1], static_cast<ITDDictionary*>(&TheOMIdDictionary()));
  // An uninterned implementation on the stack, used only as a lookup key.
  const TDBasicOMIdImp probe(kOMIdKindKelvara);
  {
    TDRBasicOMId held(kOMIdKindKelvara);
    // While `held` is alive, garbage collection keeps the interned entry, so Lookup finds the held
    // object.
    GarbageCollectDictionaries();
    EXPECT_EQ(TheOMIdDictionary().Lookup(probe).get(), held.GetImp());
  }
  // Once `held` has gone out of scope, the next collection drops the entry and Lookup returns
  // null.
  GarbageCollectDictionaries();
  EXPECT_FALSE(TheOMIdDictionary().Lookup(probe));
}

// --- The factory table ---------------------------------------------------------------

class CountingFactory : public TDOMIdFactory {
 public:
  // Counts its calls and returns a basic implementation of whatever kind it is asked for, so the
  // test can see whether reading dispatched to it.
  TDOMIdImpPtr create(OMIdKind kind, QXContext*) override {
    ++calls;
    return TDOMIdImpPtr(new TDBasicOMIdImp(kind));
  }
  int calls = 0;
};

TEST_F(OMIdTest, RegisteringFactoriesReportsBadAndRepeatedKinds) {
  ReportCapture capture;
  CountingFactory counting;
  // Both kinds are refused, one report each, which gives the count of 2 below.
  RegisterOMIdFactory(40, &counting);
  RegisterOMIdFactory(-1, &counting);
  EXPECT_EQ(capture.WithId(kIdBadFactoryKind).size(), 2u);
  EXPECT_TRUE(capture.Has(kIdBadFactoryKind, "Registering an invalid OMId factory"));

  TDOMIdFactory* original = GetOMIdFactory(kOMIdKindByteStream);
  ASSERT_NE(original, nullptr);
  // Replacing an existing factory is reported at level 3 but still takes effect: the following
  // read dispatches to the counting factory exactly once.
  RegisterOMIdFactory(kOMIdKindByteStream, &counting);
  ASSERT_EQ(capture.WithId(kIdFactoryTwice).size(), 1u);
  EXPECT_EQ(capture.WithId(kIdFactoryTwice)[0].level, 3);
  EXPECT_EQ(capture.WithId(kIdFactoryTwice)[0].text, "Reregistering a OMId factory");
  EXPECT_TRUE(ReadOMId("00 02", kCurrent));
  EXPECT_EQ(counting.calls, 1);
  // Puts the original factory back. Without this, the table would keep pointing at `counting`
  // after it is destroyed, and later reads of this kind in the same process would use it.
  RegisterOMIdFactory(kOMIdKindByteStream, original);
}

TEST_F(OMIdTest, KindsWithoutFactoryAreNotRead) {
  // For each of these four kind fields, reading gives a null result and exactly one level-2
  // report.
  for (const char* kind : {"00 06", "00 28", "ff ff", "00 26"}) {
    SCOPED_TRACE(kind);
    ReportCapture capture;
    EXPECT_FALSE(ReadOMId(kind, kCurrent));
    ASSERT_EQ(capture.WithId(kIdBadKindRead).size(), 1u);
    EXPECT_EQ(capture.WithId(kIdBadKindRead)[0].level, 2);
  }
  ReportCapture capture;
  ReadOMId("ff ff", kCurrent);
  // The message prints the kind as a signed value: the bytes ff ff show up as -1.
  EXPECT_TRUE(capture.Has(kIdBadKindRead, "ConstructEltOMId(): omid kind -1 is invalid."));
  // A record cut short is no OMId either.
  ZvErr err = kNoError;
  // The record stops in the middle of its name, so reading fails and sets err.
  EXPECT_FALSE(ReadOMId("00 0b 05 49 6e", kCurrent, {}, &err));
  EXPECT_NE(err, kNoError);
}

// --- Records ----------------------------------------------------------------------------

TEST_F(OMIdTest, KindsAreWrittenAsTheTargetVersionKnowsThem) {
  // For each kind, the version just before the cutoff fails to write and the version at the cutoff
  // writes. DataValue writes different kind bytes on either side of 0x08208003.
  struct Case {
    OMIdKind kind;
    uint32_t version;
    ZvErr err;
    const char* hex;
  } cases[] = {
      {kOMIdKindDataValue, 0x08208002, kNoError, "00 12 00 01 00 00"},
      {kOMIdKindDataValue, 0x08208003, kNoError, "00 20 00 01 00 00"},
      {kOMIdKindZSTMFile, 0x08008005, kGenericFailure, ""},
      {kOMIdKindZSTMFile, 0x08008006, kNoError, "00 22"},
      {kOMIdKindPythonSession, 0x17008000, kGenericFailure, ""},
      {kOMIdKindPythonSession, 0x17008001, kNoError, "00 23"},
      {kOMIdKindMATLABSession, 0x20008000, kGenericFailure, ""},
      {kOMIdKindMATLABSession, 0x20008001, kNoError, "00 25"},
      {kOMIdKindTLSNetworkConfig, 0x08000000, kNoError, "00 24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " at " << std::hex << c.version);
    ReportCapture capture;
    // DataValue is built as a container with an iL sub type; every other kind in the table is
    // built as a basic OMId.
    const TDOMId omId = c.kind == kOMIdKindDataValue ? static_cast<TDOMId>(TDRContainerOMId(c.kind, GetiL()))
                                                     : static_cast<TDOMId>(TDRBasicOMId(c.kind));
    const qxtest::WrittenOMId w = WriteOMId(omId, c.version);
    EXPECT_EQ(w.err, c.err);
    // An empty expected string means nothing may be written; Bytes("") is empty, so the empty
    // string is expected.
    EXPECT_EQ(w.hex, Bytes(c.hex).empty() ? "" : Hex(Bytes(c.hex)));
    if (c.err == kNoError) {
      EXPECT_EQ(w.size, static_cast<int32_t>(Bytes(c.hex).size()));
    } else {
      // A failed write must come with the level-2 report for a kind that is too new.
      EXPECT_TRUE(capture.Has(kIdKindTooNew, "Writing type that did not exist in previous version"));
      EXPECT_EQ(capture.WithId(kIdKindTooNew)[0].level, 2);
    }
  }
}

TEST_F(OMIdTest, RecordsHaveTheirExactBytesAndReadBackIdentical) {
  // udTag's name is a counted string: its first byte, 7, matches the seven characters after it.
  const TDR tag = TDRTag(static_cast<TagType>(1), nullptr);
  const TDR udTag = TDRUserDefinedTag(U("\x07MyClass"));
  ASSERT_TRUE(tag.GetImp() && udTag.GetImp());
  // Builds a writable I/O OMId, adds the tag only when one is given, and returns the interned
  // implementation as an untyped TDOMId so it fits the Case field.
  auto io = [&](const char* name, const TDR& t) {
    TDWIOOMId w(kOMIdKindVisa, U(name));
    if (t.GetImp()) w.SetTagTD(TDRTagBase(t.GetImpPtr(), 1));
    return TDOMId(w.CheckIn().OMIdGetImpForInternalUseOnly());
  };
  auto ud = [&](const char* type, const char* cls, const TDR& t) {
    TDWUserDefinedOMId w(kOMIdKindUserDefined, U(type), U(cls));
    if (t.GetImp()) w.SetTagTD(TDRTagBase(t.GetImpPtr(), 1));
    return TDOMId(w.CheckIn().OMIdGetImpForInternalUseOnly());
  };
  // `member` is what the reader's member table must hold for the record's type references to
  // resolve. `whole` is true when the read-back interns to the very object that was written.
  struct Case {
    const char* what;
    TDOMId omId;
    uint32_t version;
    const char* hex;
    TDR member;
    // The record keeps every part, so it reads back as the same OMId.
    bool whole;
  } cases[] = {
      {"basic", TDRBasicOMId(kOMIdKindOccurrence), kCurrent, "00 04", TDR(), true},
      {"container with sub type", TDRContainerOMId(kOMIdKindNotifier, GetiL()), kCurrent, "00 11 00 01 00 00",
       GetiL(), true},
      {"container without", TDRContainerOMId(kOMIdKindNotifier, TDR()), kCurrent, "00 11 00 00", TDR(), true},
      {"odd class name", io("Instr", TDR()), kCurrent, "00 0e 05 49 6e 73 74 72 00 00", TDR(), true},
      {"even class name", io("OCUL", TDR()), kCurrent, "00 0e 04 4f 43 55 4c 00 00 00", TDR(), true},
      {"no class name", TDRIOOMId(kOMIdKindVisa, nullptr), kCurrent, "00 0e 00 00 00 00", TDR(), false},
      {"tag", io("Instr", tag), kCurrent, "00 0e 05 49 6e 73 74 72 00 01 00 00", tag, true},
      {"before the tag field", io("Instr", tag), 0x08208003, "00 0e 05 49 6e 73 74 72", TDR(), false},
      {"in the gap (first)", io("Instr", tag), 0x08212000, "00 0e 05 49 6e 73 74 72", TDR(), false},
      {"in the gap (last)", io("Instr", tag), 0x08502031, "00 0e 05 49 6e 73 74 72", TDR(), false},
      {"before the gap", io("Instr", udTag), 0x08211fff, "00 0e 05 49 6e 73 74 72 00 00", TDR(), false},
      {"after the gap", io("Instr", udTag), 0x08502032, "00 0e 05 49 6e 73 74 72 00 00", TDR(), false},
      {"user-defined, old, plain tag", ud("T", "C", tag), 0x08502032, "00 14 01 43 00 00 01 54", TDR(), false},
      {"user-defined, old, own tag", ud("T", "C", udTag), 0x08502032, "00 14 01 43 00 01 00 00 01 54", udTag, true},
      {"user-defined, plain tag", ud("T", "C", tag), kCurrent, "00 14 01 43 00 01 00 00 01 54", tag, true},
      {"user-defined, no names", ud("", "", TDR()), kCurrent, "00 14 00 00 00 00 00 00", TDR(), true},
  };
  // Each case is written at its version, compared byte for byte and by reported size, then read
  // back with the member table, checked in, and compared by identity according to `whole`.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.omId);
    const qxtest::WrittenOMId w = WriteOMId(c.omId, c.version);
    ASSERT_EQ(w.err, kNoError);
    EXPECT_EQ(w.hex, Hex(Bytes(c.hex)));
    EXPECT_EQ(w.size, static_cast<int32_t>(Bytes(c.hex).size()));
    std::vector<TDR> members;
    if (c.member.GetImp()) members.push_back(c.member);
    ZvErr err = kNoError;
    // The reader resolves sub type and tag references through `members`. The cases where `member`
    // is empty rely on the record referring to no type.
    TDOMIdImpPtr back = ReadOMId(w.hex, c.version, members, &err);
    ASSERT_TRUE(back);
    EXPECT_EQ(err, kNoError);
    EXPECT_EQ(back->IsReadOnlyOMId(), 0);
    // A null class name is written with length 0 and reads back as an empty name, so "no class
    // name" does not come back as the same object. The tag is dropped at versions before or inside
    // the gap, or when a user-defined tag is written outside it, so those cases do not either.
    if (c.whole) EXPECT_EQ(back->CheckIn().get(), c.omId.GetImp());
    else EXPECT_NE(back->CheckIn().get(), c.omId.GetImp());
  }
}

TEST_F(OMIdTest, WritingCountsTheMemberRecordsItAppends) {
  // Context, buffer and writer for a single save at kCurrent, big-endian.
  PersistTDData context(kCurrent, nullptr);
  HandleOutputBuf out(16);
  TDDataWriter writer(&context, &out, BigEndianizer());
  TDRContainerOMId queue(kOMIdKindQueue, GetiL());
  int32_t recordSize = 0;
  // The size of iL's own record, which the container's first size step must add.
  ASSERT_EQ(GetiL().GetImp()->GetFlatSizeForSaving(&recordSize, &writer, nullptr), kNoError);
  // The size step, run first, appends the sub type and counts its record.
  int32_t size = 0;
  // The first size step puts iL into the writer's save table at index 0 and counts its record: 6
  // bytes for the container's own record plus recordSize.
  ASSERT_EQ(queue.GetImp()->GetFlatSizeForSaving(&size, &writer), kNoError);
  EXPECT_EQ(size, 6 + recordSize);
  EXPECT_EQ(writer.GetSaveTableIndex(GetiL().GetImp()), 0);
  // iL is already in the table, so the second size step counts only the container's 6 bytes.
  ASSERT_EQ(queue.GetImp()->GetFlatSizeForSaving(&size, &writer), kNoError);
  EXPECT_EQ(size, 6);

  // Writing the parts without the member in the table would name nothing.
  HandleOutputBuf out2(16);
  // A fresh writer has an empty save table, so flattening has no index to write for the sub type;
  // it fails with kGenericFailure and writes nothing.
  TDDataWriter fresh(&context, &out2, BigEndianizer());
  ReportCapture capture;
  EXPECT_EQ(queue.GetImp()->FlattenOMIdPartsForSaving(&fresh), kGenericFailure);
  EXPECT_EQ(out2.GetPosition(), 0u);
}

TEST_F(OMIdTest, ReadingRejectsIndicesOfNoLoadedType) {
  // Each record refers to a type index while no member table is loaded, so each read gives a null
  // result.
  for (const char* hex : {"00 12 00 01 00 00", "00 0e 00 00 00 01 00 00", "00 14 00 00 00 01 00 03 00 00"}) {
    SCOPED_TRACE(hex);
    EXPECT_FALSE(ReadOMId(hex, kCurrent));
  }
  // An I/O record without class name reads as the empty name.
  TDOMIdImpPtr back = ReadOMId("00 0b 00 00 00 00", kCurrent);
  ASSERT_TRUE(back);
  TDRIOOMId io(back);
  EXPECT_EQ(io.HasOMIdClassName(), 1);
  EXPECT_EQ(S(io.GetOMIdClassName()), "");
}

TEST_F(OMIdTest, NamesLongerThanTheLengthByteAreRefused) {
  // A name of 256 characters does not fit the length byte, whose largest value is 255. Flattening
  // refuses with kOutOfRange before writing any bytes.
  const std::string longName(256, 'x');
  ReportCapture capture;
  for (const TDOMId& omId : {static_cast<TDOMId>(TDRIOOMId(kOMIdKindVisa, U(longName.c_str()))),
                             static_cast<TDOMId>(TDRUserDefinedOMId(kOMIdKindUserDefined, U(longName.c_str()),
                                                                     nullptr))}) {
    PersistTDData context(kCurrent, nullptr);
    HandleOutputBuf out(16);
    TDDataWriter writer(&context, &out, BigEndianizer());
    EXPECT_EQ(omId.GetImp()->FlattenOMIdPartsForSaving(&writer), kOutOfRange);
    EXPECT_EQ(out.GetPosition(), 0u);
  }
  // The capture surrounds the loop, so the two reports come from the I/O OMId and the user-defined
  // OMId, one each.
  EXPECT_EQ(capture.WithId(kIdNameTooLong).size(), 2u);
}

// --- Comparison ------------------------------------------------------------------------

TEST_F(OMIdTest, EntryPointsRefuseNullAndOtherKinds) {
  // From a null handle the comparison gives 256 whatever the other side is. From a non-null one, a
  // null handle, another kind, or a null implementation gives 0x4000.
  TDRContainerOMId queue(kOMIdKindQueue, GetiL());
  TDRContainerOMId notifier(kOMIdKindNotifier, GetiL());
  TDROMId null;
  EXPECT_EQ(null.OMIdCmp(queue), 256);
  EXPECT_EQ(null.OMIdCmp(null), 256);
  EXPECT_EQ(queue.OMIdCmp(null), 0x4000);
  EXPECT_EQ(queue.OMIdCmp(notifier), 0x4000);
  EXPECT_EQ(queue.GetImp()->OMIdCmp(nullptr), 0x4000);
  // One kind number, two classes.
  EXPECT_EQ(TDRBasicOMId(kOMIdKindTCPNetConn).OMIdCmp(TDRIOOMId(kOMIdKindTCPNetConn, nullptr)), 0x4000);
}

TEST_F(OMIdTest, ComparisonFollowsTheKindRules) {
  // User-defined OMIds report the missing host manager here.
  ReportCapture quiet;
  const TDR udTag = TDRUserDefinedTag(U("\x07MyClass"));
  const TDR tag = TDRTag(static_cast<TagType>(1), nullptr);
  auto io = [&](const char* name, const TDR& t) {
    TDWIOOMId w(kOMIdKindVisa, U(name));
    if (t.GetImp()) w.SetTagTD(TDRTagBase(t.GetImpPtr(), 1));
    return TDOMId(w.CheckIn().OMIdGetImpForInternalUseOnly());
  };
  auto ud = [&](const char* type, const char* cls, const TDR& t) {
    TDWUserDefinedOMId w(kOMIdKindUserDefined, U(type), U(cls));
    if (t.GetImp()) w.SetTagTD(TDRTagBase(t.GetImpPtr(), 1));
    return TDOMId(w.CheckIn().OMIdGetImpForInternalUseOnly());
  };
  // `mode` is a bit set passed to OMIdCompare; 5 is 4|1. The I/O rows show that 16 or 4 alone
  // ignore a user-defined tag present on one side only, while 0 or 4|1 give 256.
  struct Case {
    const char* what;
    TDOMId a, b;
    int32_t mode, result;
  } cases[] = {
      {"basic", TDRBasicOMId(kOMIdKindMenu), TDRBasicOMId(kOMIdKindMenu), 0, 0},
      {"containers without sub types", TDRContainerOMId(kOMIdKindQueue, TDR()),
       TDRContainerOMId(kOMIdKindQueue, TDR()), 0, 64},
      {"containers, equal sub types", TDRContainerOMId(kOMIdKindQueue, GetiL()),
       TDRContainerOMId(kOMIdKindQueue, GetiL()), 0, 0},
      {"containers, one sub type", TDRContainerOMId(kOMIdKindQueue, GetiL()),
       TDRContainerOMId(kOMIdKindQueue, TDR()), 0, 64},
      {"containers, other sub types", TDRContainerOMId(kOMIdKindQueue, GetiL()),
       TDRContainerOMId(kOMIdKindQueue, GetfD()), 0,
       GetiL().GetImp()->CmpTDCommon(GetfD().GetImp(), 8)},
      {"I/O, case only", io("Instr", TDR()), io("INSTR", TDR()), 0, 0},
      {"I/O, other class", io("Instr", TDR()), io("Other", TDR()), 16, 64},
      {"I/O, one user-defined tag", io("Instr", udTag), io("Instr", TDR()), 0, 256},
      {"I/O, one user-defined tag, gen class", io("Instr", udTag), io("Instr", TDR()), 16, 0},
      {"I/O, one user-defined tag, names", io("Instr", udTag), io("Instr", TDR()), 4, 0},
      {"I/O, one user-defined tag, names and classes", io("Instr", udTag), io("Instr", TDR()), 5, 256},
      {"I/O, one plain tag", io("Instr", tag), io("Instr", TDR()), 0, 0},
      {"I/O, equal tags", io("Instr", udTag), io("Instr", udTag), 0, 0},
      {"user-defined, type names differ", ud("A", "C", TDR()), ud("B", "C", TDR()), 16, 256},
      {"user-defined, type names differ, names", ud("A", "C", TDR()), ud("B", "C", TDR()), 4, 256},
      {"user-defined, type name case", ud("Type", "C", TDR()), ud("TYPE", "c", TDR()), 4, 0},
      {"user-defined, classes differ, names", ud("T", "C1", TDR()), ud("T", "C2", TDR()), 4, 64},
      {"user-defined, one tag", ud("T", "C", udTag), ud("T", "C", TDR()), 4 | 1, 256},
      {"user-defined Variable, classes differ", ud("variable", "C1", udTag), ud("Variable", "C2", TDR()), 5, 64},
      {"user-defined other, classes differ", ud("Var", "C1", udTag), ud("Var", "C2", TDR()), 5, 256},
  };
  // For user-defined OMIds, a type name equal to "variable" in any case gives 64 for differing
  // classes under mode 5, where another type name gives 256. Different sub types give whatever
  // CmpTDCommon with 8 gives for the two types.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.a && c.b);
    EXPECT_EQ(c.a.OMIdCompare(c.b, c.mode), c.result);
    // The sub-name check is mode 0 for every kind.
    EXPECT_EQ(c.a.OMIdCmpSubNameChk(c.b), c.a.OMIdCmp(c.b));
  }
}

// The host's answers, fixed per test.
class FakeObjectManager : public qxtest::StubObjectManager {
 public:
  // Answers with per-test values, counts how often the known and compatible questions are asked,
  // and returns a comparable OMId unchanged.
  bool IsHostKnownOMId(const TDROMId&) override {
    ++known;
    return true;
  }
  bool IsOMIdCompatible(const TDROMId& a, const TDROMId& b) override {
    ++compatibleAsked;
    // The comparison may ask about compatibility only with two non-null handles.
    EXPECT_TRUE(a && b);
    return compatible;
  }
  int GetOMIdCompareRule(const TDROMId&) override { return rule; }
  bool AreOMIdsRelated(const TDROMId&, const TDROMId&) override { return related; }
  // Returning the input unchanged keeps the comparison working on the very OMIds the test passed
  // in.
  void GetComparableOMId(const TDROMId& a, TDROMId* out) override { *out = a; }

  int rule = 2;
  bool related = false;
  bool compatible = false;
  int known = 0;
  int compatibleAsked = 0;
};

// GetModeFlag answers the constructor's value for as long as this application object lives.
class ModeFlagApp : public qxtest::ScopedTestApp {
 public:
  explicit ModeFlagApp(bool flag) : m_flag(flag) {}
  bool GetModeFlag() override { return m_flag; }

 private:
  bool m_flag;
};

TEST_F(OMIdTest, UserDefinedClassesAskTheHost) {
  TDRUserDefinedOMId a(kOMIdKindUserDefined, U("T"), U("Base"));
  TDRUserDefinedOMId b(kOMIdKindUserDefined, U("T"), U("Derived"));
  TDRUserDefinedOMId empty(kOMIdKindUserDefined, U("T"), U(""));
  struct Case {
    const char* what;
    int rule;
    bool related, compatible, flag;
    int32_t mode;
    const TDROMId* other;
    int32_t result;
  } cases[] = {
      {"rule 0 decides by type name", 0, false, false, false, 0, &b, 0},
      {"rule 0 ignored under names", 0, false, false, false, 4, &b, 64},
      {"unrelated rule", 2, true, true, false, 2, &b, 64},
      {"rule 1, not related", 1, false, true, false, 2, &b, 64},
      {"rule 1, related, one name empty", 1, true, true, false, 2, &empty, 64},
      {"rule 1, related, asked", 1, true, false, false, 2, &b, 0},
      {"rule 3, related, compatible", 3, true, true, false, 2, &b, 16},
      {"rule 3, related, incompatible", 3, true, false, false, 2, &b, 64},
      {"rule 3, related, not asked", 3, true, true, false, 0, &b, 64},
      {"rule 1, related, not asked", 1, true, true, false, 0, &b, 0},
      {"flag, compatible, rule 3", 3, true, true, true, 2, &b, 16},
      {"flag, compatible, rule 1", 1, true, true, true, 2, &b, 2},
      {"flag, incompatible, rule 1", 1, true, false, true, 2, &b, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The application and host are rebuilt for each case, so each row sees only its own rule,
    // relation, compatibility and flag.
    ModeFlagApp app(c.flag);
    FakeObjectManager host;
    host.rule = c.rule;
    host.related = c.related;
    host.compatible = c.compatible;
    // Installs this case's host for the comparison on the next line only.
    SetTDObjectManager(&host);
    EXPECT_EQ(a.OMIdCompare(*c.other, c.mode), c.result);
    // Uninstalls the host before it is destroyed at the end of the iteration, so no later code
    // reaches a dead object.
    SetTDObjectManager(nullptr);
  }
}

// Two I/O OMIds with different class names, checked against a host that calls every pair
// compatible.
TEST_F(OMIdTest, IOClassesTellTheHostButDifferAllTheSame) {
  TDRIOOMId a(kOMIdKindVisa, U("One"));
  TDRIOOMId b(kOMIdKindVisa, U("Two"));
  FakeObjectManager host;
  host.compatible = true;
  SetTDObjectManager(&host);
  // Mode 1 asks the host whether each side is known (two calls) and asks about compatibility once,
  // yet the result is still 64.
  EXPECT_EQ(a.OMIdCmpClasses(b, 1), 64);
  EXPECT_EQ(host.known, 2);
  EXPECT_EQ(host.compatibleAsked, 1);
  // Mode 0 asks the host nothing, as the unchanged count shows, and also gives 64.
  EXPECT_EQ(a.OMIdCmpClasses(b, 0), 64);
  EXPECT_EQ(host.known, 2);
  SetTDObjectManager(nullptr);
}

TEST_F(OMIdTest, WithoutTheHostManagerUserDefinedOMIdsCompareByTheirNames) {
  // The earlier tests must have uninstalled their hosts for this precondition to hold.
  EXPECT_EQ(GetTDObjectManager(), nullptr);
  EXPECT_EQ(GetObjectManagerForTyphold(), nullptr);
  TDRUserDefinedOMId a(kOMIdKindUserDefined, U("T"), U("Base"));
  TDRUserDefinedOMId same(kOMIdKindUserDefined, U("t"), U("base"));
  TDRUserDefinedOMId other(kOMIdKindUserDefined, U("T"), U("Derived"));
  ReportCapture capture;
  // Without a host, the names are compared without regard to case, so "t"/"base" equals
  // "T"/"Base". Differing classes give 64 and a level-3 report.
  EXPECT_EQ(a.OMIdCmp(same), 0);
  EXPECT_EQ(a.OMIdCmpClasses(other, 1), 64);
  EXPECT_FALSE(capture.WithId(kIdNoObjectManager).empty());
  EXPECT_EQ(capture.WithId(kIdNoObjectManager)[0].level, 3);
}

TEST_F(OMIdTest, SortingOrdersNamesAndMembers) {
  // In each case `a` must sort strictly before `b`, and every OMId must compare equal to itself.
  struct Case {
    const char* what;
    TDOMId a, b;
  } cases[] = {
      {"no sub type first", TDRContainerOMId(kOMIdKindQueue, TDR()), TDRContainerOMId(kOMIdKindQueue, GetiL())},
      {"no class name first", TDRIOOMId(kOMIdKindVisa, nullptr), TDRIOOMId(kOMIdKindVisa, U(""))},
      {"class names by bytes", TDRIOOMId(kOMIdKindVisa, U("B")), TDRIOOMId(kOMIdKindVisa, U("a"))},
      {"then the type names", TDRUserDefinedOMId(kOMIdKindUserDefined, U("a"), U("C")),
       TDRUserDefinedOMId(kOMIdKindUserDefined, U("b"), U("C"))},
      {"class names before type names", TDRUserDefinedOMId(kOMIdKindUserDefined, U("z"), U("A")),
       TDRUserDefinedOMId(kOMIdKindUserDefined, U("a"), U("B"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Class names compare by byte value, so "B" (0x42) sorts before "a" (0x61). Class names are
    // compared before type names, which puts ("z","A") ahead of ("a","B").
    EXPECT_LT(c.a.GetImp()->CompareForSorting(c.b.GetImp()), 0);
    EXPECT_GT(c.b.GetImp()->CompareForSorting(c.a.GetImp()), 0);
    EXPECT_EQ(c.a.GetImp()->CompareForSorting(c.a.GetImp()), 0);
  }
  // Two classes under one kind number are ordered, one way round.
  TDRIOOMId io(kOMIdKindVisa, nullptr);
  TDRUserDefinedOMId ud(kOMIdKindVisa, nullptr, nullptr);
  // An I/O OMId and a user-defined OMId with the same kind number get a nonzero, antisymmetric
  // order.
  EXPECT_EQ(io.GetImp()->CompareForSorting(ud.GetImp()), -ud.GetImp()->CompareForSorting(io.GetImp()));
  EXPECT_NE(io.GetImp()->CompareForSorting(ud.GetImp()), 0);
}

// --- Member operations -------------------------------------------------------------------

TEST_F(OMIdTest, EditsChangeTheHashAndTheInternedObject) {
  // Edits go to the writable object, and each CheckIn interns its current contents.
  TDWUserDefinedOMId w(kOMIdKindUserDefined, U("T"), U("C"));
  const int32_t before = w.GetImp()->GetHashValue();
  TDROMId first = w.CheckIn();
  ASSERT_EQ(w.SetOMIdTypeName(U("U")), kNoError);
  EXPECT_NE(w.GetImp()->GetHashValue(), before);
  // A changed type name changes the hash and gives another interned object.
  EXPECT_NE(w.CheckIn().GetImp(), first.GetImp());
  ASSERT_EQ(w.SetOMIdTypeName(U("T")), kNoError);
  // Setting the old type name again gives back the first interned object, because interning
  // depends only on the contents.
  EXPECT_EQ(w.CheckIn().GetImp(), first.GetImp());
  // A null class name removes the name; the result differs from both earlier OMIds.
  ASSERT_EQ(w.SetOMIdClassName(nullptr), kNoError);
  EXPECT_EQ(w.HasOMIdClassName(), 0);
  EXPECT_NE(w.CheckIn().GetImp(), first.GetImp());

  TDWIOOMId io(kOMIdKindVisa, U("x"));
  // An empty tag base is refused with kBadArgument.
  EXPECT_EQ(io.SetTagTD(TDRTagBase()), kBadArgument);
  ReportCapture capture;
  // The static_cast holds because io was built as an I/O OMId. Setting user data with no tag gives
  // kBadArgument and report 0x0e1d0007.
  EXPECT_EQ(static_cast<TDIOBaseOMIdImp*>(io.GetImp())->SetTagUserData(nullptr), kBadArgument);
  EXPECT_TRUE(capture.Has(0x0e1d0007, "Setting TagTD UserData when there is no TagTD!"));
}

// PrintDebugStr emits its lines as level-0 reports under "typhold/", which are collected in order
// and compared as a whole.
TEST_F(OMIdTest, DebugLinesShowTheParts) {
  ReportCapture capture;
  TDRIOOMId(kOMIdKindVisa, U("Instr")).PrintDebugStr();
  std::vector<std::string> lines;
  // Other levels are left out, so only the debug lines are compared.
  for (const auto& r : capture.Under("typhold/"))
    if (r.level == 0) lines.push_back(r.text);
  const std::vector<std::string> expected = {"TDOMId {",  "class name = 'Instr'", "\t}",
                                             "tagTD = {", "\tNULL",               "}\t}",
                                             "\t}"};
  EXPECT_EQ(lines, expected);
}

}  // namespace

// --- Object OMIds ------------------------------------------------------------------------

constexpr uint32_t kIdNoQXObjectManager = 0x0e1d000c;
constexpr uint32_t kIdUnknownQXClass = 0x0e1d000d;

// Parses an interpreted type string into a QX object refnum and returns that refnum's sub type.
// ObjectPredicatesAskTheHostAboutTheClass asserts that the result is a function.
TDR FunctionType() {
  const TDR parsed = InterpretedStringToType("#8x0:a:b:0,c:0,d:0}e:[{f:\"p\"g:iL,h:1,i:0}]}");
  return TDRQXObjRefnum(parsed).GetSubTD();
}

// Shows how QX object records write the class id for each target version, and that the old form
// reads back as the class the test started with.
TEST_F(OMIdTest, ObjectRecordsCarryTheClassAsTheTargetReleaseKnewIt) {
  qxtest::FakeQXObjectManager host;
  // The fake host is set to say that class 77 is missing from the target release; such a class is
  // written with id 3, as the third case shows.
  host.missingClass = 77;
  QualifiedName ext;
  ASSERT_EQ(ext.Insert(std::string("lib"), 0), kNoError);
  ASSERT_EQ(ext.Insert(std::string("Cls"), 1), kNoError);
  struct Case {
    const char* what;
    TDROMId omId;
    uint32_t version;
    const char* hex;
  } cases[] = {
      {"class 122 for an old release", TDRQXObjOMId(122, TDR()), 0x08206013, "00 08 00 00 40 55 00 00"},
      {"class 122 from its release on", TDRQXObjOMId(122, TDR()), 0x08206014, "00 08 00 00 00 7a 00 00"},
      {"a class the release did not have", TDRQXObjOMId(77, TDR()), kCurrent, "00 08 00 00 00 03 00 00"},
      {"with a sub type", TDRQXObjOMId(5, GetiL()), kCurrent, "00 08 00 01 00 00 00 05 00 00"},
      {"an external class", TDRQXObjOMId(9, TDR(), 0x51585843, ext), kCurrent,
       "00 08 00 00 00 09 00 01 51 58 58 43 00 00 00 02 03 6c 69 62 03 43 6c 73"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.omId);
    // Each object record is written at its version and checked byte for byte and by reported size.
    const qxtest::WrittenOMId w = WriteOMId(c.omId, c.version);
    ASSERT_EQ(w.err, kNoError);
    EXPECT_EQ(w.hex, Hex(Bytes(c.hex)));
    EXPECT_EQ(w.size, static_cast<int32_t>(Bytes(c.hex).size()));
  }
  // Class 122 is not asked about in releases that wrote it as 16469.
  EXPECT_EQ(host.lastVersion, kCurrent);
  // What the release had reads back as it was written.
  TDOMIdImpPtr back = ReadOMId("00 08 00 00 40 55 00 00", 0x08206013);
  // The old form of the class id, 0x4055 = 16469, reads back as class 122 at the version that
  // wrote it.
  ASSERT_TRUE(back);
  EXPECT_EQ(TDRQXObjOMId(back).GetClassID(), 122);
  // The external-class record holds a part count of 2 and two length-prefixed parts. It reads back
  // and interns to the very object that was written.
  back = ReadOMId(Hex(Bytes(cases[4].hex)), kCurrent);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->CheckIn().get(), cases[4].omId.GetImp());
}

// Reading remaps some stored class ids depending on the version. The same stored id can be
// remapped or kept: 16494 becomes 16492 at 0x08006010 but stays 16494 at 0x08006008.
TEST_F(OMIdTest, OldObjectClassIdsAreRemappedOnReading) {
  struct Case {
    uint32_t version;
    uint16_t stored, read;
  } cases[] = {
      {0x08006010, 16494, 16492}, {0x08006010, 16492, 101},   {0x08006010, 16493, 2},
      {0x08006008, 16494, 16494}, {0x08006027, 16492, 16492}, {0x08006009, 16493, 2},
      {0x08206013, 16469, 122},   {0x08206014, 16469, 16469},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << " at " << std::hex << c.version);
    // Builds the record from a fixed prefix, the class id in big-endian order (16494 = 0x406e
    // gives "40 6e"), and two more bytes only at versions from 0x08002127 on.
    const std::string hex = "00 08 00 00 " + Hex(std::vector<uint8_t>{static_cast<uint8_t>(c.stored >> 8),
                                                                     static_cast<uint8_t>(c.stored)}) +
                            (c.version >= 0x08002127 ? " 00 00" : "");
    // Each record must read back, and its class id must equal the expected remapped value.
    TDOMIdImpPtr back = ReadOMId(hex, c.version);
    ASSERT_TRUE(back);
    EXPECT_EQ(TDRQXObjOMId(back).GetClassID(), c.read);
  }
}

TEST_F(OMIdTest, ObjectRecordsOfOldReleasesHaveNoOrReversedExternalClasses) {
  // Before the external class the record ends after the class id.
  ZvErr err = kNoError;
  // The record ends right after the class id, and at this version that is a complete read with no
  // error.
  TDOMIdImpPtr back = ReadOMId("00 08 00 00 00 09", 0x08002126, {}, &err);
  ASSERT_TRUE(back);
  EXPECT_EQ(err, kNoError);
  // "QXXC" and "XNDI" were stored byte-reversed before 0x08006117.
  struct Case {
    const char* code;
    uint32_t version, read;
  } cases[] = {
      {"51 58 58 43", 0x08006116, 0x43585851},  // "QXXC" read, reversed
      {"58 4e 44 49", 0x08006116, 0x49444e58},  // "XNDI" read, reversed
      {"43 58 58 51", 0x08006116, 0x43585851},  // any other code as read
      {"51 58 58 43", 0x08006117, 0x51585843},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The record holds a flag, the four-byte code, and a one-part name list whose part is a single
    // character.
    back = ReadOMId(std::string("00 08 00 00 00 09 00 01 ") + c.code + " 00 00 00 01 01 78", c.version);
    ASSERT_TRUE(back);
    EXPECT_EQ(TDRQXObjOMId(back).GetExtClassType(), c.read);
    // The name list reads the same at every version; only the code's byte order depends on the
    // version.
    EXPECT_EQ(TDRQXObjOMId(back).GetExtClassName()[0], "x");
  }
}

// Writing a QX object OMId needs the QX object manager; with none installed, flattening fails
// before any byte is written.
TEST_F(OMIdTest, WritingAnObjectOMIdWithoutTheHostFails) {
  ReportCapture capture;
  PersistTDData context(kCurrent, nullptr);
  HandleOutputBuf out(16);
  TDDataWriter writer(&context, &out, BigEndianizer());
  // kGenericFailure with the buffer still at position 0 shows the failure happens before anything
  // is written.
  EXPECT_EQ(TDRQXObjOMId(5, TDR()).GetImp()->FlattenOMIdPartsForSaving(&writer), kGenericFailure);
  EXPECT_EQ(out.GetPosition(), 0u);
  ASSERT_FALSE(capture.WithId(kIdNoQXObjectManager).empty());
  EXPECT_EQ(capture.WithId(kIdNoQXObjectManager)[0].level, 3);
  EXPECT_EQ(capture.WithId(kIdNoQXObjectManager)[0].text, "no host procedure installed: SetQXObjectManager");
  // The predicates answer no.
  EXPECT_EQ(TDRQXObjOMId(2, FunctionType()).IsQXObjVIOMId(), 0);
}

// The fake host treats class 40 as a control class; the predicates consult it together with the
// sub type.
TEST_F(OMIdTest, ObjectPredicatesAskTheHostAboutTheClass) {
  qxtest::FakeQXObjectManager host;
  host.controlClass = 40;
  const TDR function = FunctionType();
  ASSERT_TRUE(function.IsFunction());
  // Class 2 with a function sub type counts as both a VI and a strict VI.
  TDRQXObjOMId strictVI(2, function);
  EXPECT_EQ(strictVI.IsQXObjVIOMId(), 1);
  EXPECT_EQ(strictVI.IsQXObjStrictVIOMId(), 1);
  // With a void sub type, class 2 is still a VI but not a strict VI.
  TDRQXObjOMId voidVI(2, GetVoidTD());
  EXPECT_EQ(voidVI.IsQXObjVIOMId(), 1);
  EXPECT_EQ(voidVI.IsQXObjStrictVIOMId(), 0);
  // Class 40 with a void sub type is a control but not a strict one; with iL it is strict.
  TDRQXObjOMId voidControl(40, GetVoidTD());
  EXPECT_EQ(voidControl.IsQXObjControlOMId(), 1);
  EXPECT_EQ(voidControl.IsQXObjStrictControlOMId(), 0);
  EXPECT_EQ(TDRQXObjOMId(40, GetiL()).IsQXObjStrictControlOMId(), 1);
  EXPECT_EQ(TDRQXObjOMId(1, TDR()).IsQXObjAppOMId(), 1);
  EXPECT_EQ(TDRQXObjOMId(138, TDR()).IsQXObjComponentOMId(), 1);
  EXPECT_EQ(TDRQXObjOMId(91, TDR()).IsQXObjQXTargetOMId(), 1);
  EXPECT_EQ(TDRQXObjOMId(81, TDR()).IsQXObjProjectOMId(), 1);
  EXPECT_EQ(TDRQXObjOMId(80, TDR()).IsQXObjProjectOMId(), 0);
  EXPECT_EQ(TDRQXObjOMId(84, TDR()).IsQXObjSceneOMId(), 1);
  // The scene classes are asked in order until one answers.
  host.kindOfAsked = 0;
  // Class 111 needs four host answers before one says yes, while class 104 is answered by the
  // first.
  EXPECT_EQ(IsSceneClass(111), 1);
  EXPECT_EQ(host.kindOfAsked, 4);
  host.kindOfAsked = 0;
  EXPECT_EQ(IsSceneClass(104), 1);
  EXPECT_EQ(host.kindOfAsked, 1);
  EXPECT_EQ(TDRQXObjOMId(2, TDR()).IsContainerBaseOMId(), 1);
}

TEST_F(OMIdTest, ObjectHandlesAnswerTheirParts) {
  TDRQXObjOMId null;
  // A null handle returns a reference to the shared empty name, not a copy.
  EXPECT_EQ(&null.GetExtClassName(), &QualifiedName::kEmpty());
  EXPECT_EQ(null.IsExternalClass(), 0);
  EXPECT_EQ(null.GetClassID(), 0);
  EXPECT_EQ(TDWQXObjOMId().SetExtClassName(QualifiedName(std::string("x"))), kBadArgument);

  TDWQXObjOMId source(7, TDW(), 0x11223344, QualifiedName(std::string("Lib")));
  TDWQXObjOMId target(7, TDW());
  target.SetExtClassType(0x55);
  // Copies the external class name from the source; the external class type set just before stays
  // 0x55.
  ASSERT_EQ(target.SetExtClassInfoFromOMId(source.CheckIn()), kNoError);
  EXPECT_TRUE(target.GetExtClassName().Equal(source.GetExtClassName()));
  EXPECT_EQ(target.GetExtClassType(), 0x55u);
  EXPECT_EQ(target.IsExternalClass(), 1);
  // A source that is not a QX object OMId is refused with kBadArgument.
  EXPECT_EQ(target.SetExtClassInfoFromOMId(TDRBasicOMId(kOMIdKindMenu)), kBadArgument);

  // The factory's fresh object stands for class 8 until its record is read.
  ASSERT_NE(GetOMIdFactory(kOMIdKindQXObj), nullptr);
  EXPECT_EQ(TDRQXObjOMId(GetOMIdFactory(kOMIdKindQXObj)->create(kOMIdKindQXObj, nullptr)).GetClassID(), 8);

  // Every part takes part in interning.
  const TDROMId distinct[] = {TDRQXObjOMId(7, TDR()), TDRQXObjOMId(8, TDR()), TDRQXObjOMId(7, GetiL()),
                              TDRQXObjOMId(7, TDR(), 1, QualifiedName::kEmpty()),
                              TDRQXObjOMId(7, TDR(), 0, QualifiedName(std::string("x")))};
  for (size_t i = 0; i < std::size(distinct); ++i)
    for (size_t j = 0; j < i; ++j) EXPECT_NE(distinct[i].GetImp(), distinct[j].GetImp()) << i << " " << j;
  // Building the first entry again gives the same interned object.
  EXPECT_EQ(TDRQXObjOMId(7, TDR()).GetImp(), distinct[0].GetImp());
  // Sorting: the class id first.
  EXPECT_LT(distinct[0].GetImp()->CompareForSorting(distinct[1].GetImp()), 0);
  // Setting the external class type to 1 sorts the OMId after the otherwise equal one without it.
  EXPECT_GT(distinct[3].GetImp()->CompareForSorting(distinct[0].GetImp()), 0);
}

// Comparisons depend on how the fake host classifies each class: class 50 ignores sub types, and
// class 40 compares as a control.
TEST_F(OMIdTest, ObjectComparisonFollowsTheClassRules) {
  qxtest::FakeQXObjectManager host;
  host.untypedClass = 50;
  host.controlClass = 40;
  const TDR function = FunctionType();
  QualifiedName ext(std::string("Ext"));
  struct Case {
    const char* what;
    TDROMId a, b;
    int32_t mode, result;
  } cases[] = {
      {"untyped class, any sub types", TDRQXObjOMId(50, GetiL()), TDRQXObjOMId(50, GetfD()), 0, 0},
      {"other classes", TDRQXObjOMId(50, TDR()), TDRQXObjOMId(51, TDR()), 0, 64},
      {"other classes, classes without the host", TDRQXObjOMId(50, TDR()), TDRQXObjOMId(51, TDR()), 1, 64},
      {"strict VIs, equal", TDRQXObjOMId(2, function), TDRQXObjOMId(2, function), 0, 0},
      {"strict VI against a VI", TDRQXObjOMId(2, function), TDRQXObjOMId(2, TDR()), 0, 64},
      {"VI against a strict VI", TDRQXObjOMId(2, TDR()), TDRQXObjOMId(2, function), 0, 16},
      {"VIs", TDRQXObjOMId(2, TDR()), TDRQXObjOMId(2, GetiL()), 0, 0},
      {"controls, equal", TDRQXObjOMId(40, GetiL()), TDRQXObjOMId(40, GetiL()), 0, 0},
      {"controls, other data", TDRQXObjOMId(40, GetiL()), TDRQXObjOMId(40, GetfD()), 0, 64},
      {"control against a strict one", TDRQXObjOMId(40, GetVoidTD()), TDRQXObjOMId(40, GetiL()), 0, 16},
      {"external only here", TDRQXObjOMId(40, TDR(), 0, ext), TDRQXObjOMId(40, TDR()), 0, 64},
      {"external only there", TDRQXObjOMId(40, TDR()), TDRQXObjOMId(40, TDR(), 0, ext), 0, 16},
      {"same external", TDRQXObjOMId(40, TDR(), 0, ext), TDRQXObjOMId(40, TDR(), 1, ext), 0, 0},
  };
  // Each pair is compared with its mode. The one-sided cases are not symmetric: a VI against a
  // strict VI gives 16, and the reverse gives 64.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.a && c.b);
    EXPECT_EQ(c.a.OMIdCompare(c.b, c.mode), c.result);
  }
  // A typed class that is neither a VI nor a control is reported.
  ReportCapture capture;
  // Class 60 is neither untyped, a VI nor a control, so the comparison gives 64 and reports the
  // class in hex.
  EXPECT_EQ(TDRQXObjOMId(60, TDR()).OMIdCmp(TDRQXObjOMId(60, GetiL())), 64);
  EXPECT_TRUE(capture.Has(kIdUnknownQXClass, "OMIdCmp: unreconginzed OMIdQXClass 0x003c"));
  // Other classes that the TD object manager calls compatible.
  FakeObjectManager objects;
  objects.compatible = true;
  SetTDObjectManager(&objects);
  // With an object manager that calls the classes compatible, mode 1 gives 16 for different
  // classes, while mode 0 still gives 64.
  EXPECT_EQ(TDRQXObjOMId(50, TDR()).OMIdCmpClasses(TDRQXObjOMId(51, TDR()), 1), 16);
  EXPECT_EQ(TDRQXObjOMId(50, TDR()).OMIdCmpClasses(TDRQXObjOMId(51, TDR()), 0), 64);
  SetTDObjectManager(nullptr);
}
