// The RC refnum base: user data by version in the type records, with
// variants of one integer its copies, equality, hashing, sorting and comparison,
// its move onto the OMId's tag type, the context, the datum's streams, the
// host's comparison, embedded-data-type, widen and user-data error
// procedures, and, with the variant library, a whole round trip of user
// data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "TestApp.h"
#include "TestHostManagers.h"
#include "TestRefnumRecords.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDIORefnum.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDTagBase.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/MemoryManager.h"

namespace {

using qxtest::Hex;
using qxtest::ReportCapture;

// Tests the RC refnum type: how its records are written and read back at a range of version words,
// how user data held in one-Int32 variants are set, copied, compared, sorted and moved onto a tag
// type, and how the host's procedures for comparison, widening, user-data errors and embedded data
// types are called. RCRefnumTest acquires the type manager service before a test and releases it
// after. RCRefnumUserData adds a stub object manager. Procedures installed through the static
// setters are process-wide, so tests that install one set it back to null, directly or through
// EmbeddingHost's destructor. kCurrent is the version word most records here are written and read
// with; the kId constants are the report ids the captures look for.
constexpr uint32_t kCurrent = 0x21008000;
constexpr uint32_t kIdRedefiningComparison = 0x0e240001;
constexpr uint32_t kIdNullStatus = 0x0e240002;
constexpr uint32_t kIdWritableTag = 0x0e240003;
constexpr uint32_t kIdTagDataWins = 0x0e240004;
constexpr uint32_t kIdProcNotSet = 0x0e240008;
constexpr uint32_t kIdReassigning = 0x0e240009;
constexpr uint32_t kIdRedefiningWiden = 0x0e24000a;
constexpr uint32_t kIdRedefiningError = 0x0e24000b;
constexpr uint32_t kIdNullWidenStatus = 0x0e24000c;
constexpr uint32_t kIdNullErrorText = 0x0e24000d;
constexpr uint32_t kIdNoOldTDReader = 0x2b7e41d0;

// Reinterprets a char literal as the unsigned bytes that the tag and OMId constructors take.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
// Turns a plain number into a context pointer, so that tests can set contexts and compare them by
// value.
const QXContext* Context(uintptr_t n) { return reinterpret_cast<const QXContext*>(n); }

// Fixture that fails the test in SetUp unless the service is acquired with kNoError, and releases
// it in TearDown. m_app is constructed before SetUp runs and destroyed after TearDown.
class RCRefnumTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }
  qxtest::ScopedTestApp m_app;
};

// --- User data by version, the empty variant -------------------------------------------------

// The empty variant, as a version writes it.
std::string EmptyVariant(uint32_t version) {
  // Flattening a null variant gives the tail that a record carrying a user-data section ends with
  // at this version. The hex text is matched against record tails below.
  qxtest::TestWriter writer(version);
  QxVariantFlatten(nullptr, writer.Get());
  EXPECT_EQ(writer.Get()->GetError(), kNoError);
  return Hex(writer.Bytes());
}

TEST_F(RCRefnumTest, UserDataIsInTheRecordOfTheVersionsThatCarryIt) {
  // Each case pairs a version word with whether its record ends in the flattened empty variant,
  // and with the status that reading the record back at that version gives.
  struct Case {
    uint32_t version;
    bool userData;
    ZvErr readBack;
  } cases[] = {{0x08508002, false, kNoError}, {0x08508003, true, kNoError},  {0x08512000, false, kNoError},
               {0x08602020, false, kNoError}, {0x08602021, true, kNoError},  {0x09002000, false, kNoError},
               {0x09002001, true, kNoError},  {kCurrent, true, kNoError},
               // A variant header that is no release's version word stands for
               // the format of old releases, which only a host can read.
               {0x09001FFF, true, kNotSupported}};
  const TDROculRefnum type;
  ASSERT_FALSE(type.IsNull());
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(&c.version, 4));
    const std::string record = qxtest::TypeRecord(type, c.version);
    const std::string variant = EmptyVariant(c.version);
    // carried is true only if the record is strictly longer than the variant's bytes and ends with
    // exactly those bytes. A record made of the variant alone does not count.
    const bool carried = record.size() > variant.size() &&
                         record.compare(record.size() - variant.size(), variant.size(), variant) == 0;
    EXPECT_EQ(carried, c.userData) << record;
    ReportCapture capture;
    ZvErr err = kNoError;
    const TDR back = qxtest::ReadTypeRecord(record, c.version, &err);
    EXPECT_EQ(err, c.readBack);
    // A good read must return the very interned imp that was written, not just an equal copy. A
    // refused read returns a null type.
    EXPECT_EQ(back.GetImp(), c.readBack == kNoError ? type.GetImp() : nullptr);
  }
}

TEST_F(RCRefnumTest, UserDataInTheFormatOfOldReleasesIsRefusedWithoutTheHostsReader) {
  const TDROculRefnum type;
  const std::string record = qxtest::TypeRecord(type, kCurrent);
  // Offset in the hex text where the empty variant, and so the user-data header, begins.
  const size_t header = record.size() - EmptyVariant(kCurrent).size();
  // A size instead of a version word, and the version word of a release that
  // did not embed types: both would need the host's reader of old types.
  for (const char* old : {"00 00 00 14", "08 00 20 00"}) {
    SCOPED_TRACE(old);
    std::string patched = record;
    // Eleven characters are one four-byte word in this hex form: eight digits and three spaces.
    // They are overwritten with the header that reading must refuse.
    patched.replace(header, 11, old);
    ReportCapture capture;
    ZvErr err = kNoError;
    EXPECT_TRUE(qxtest::ReadTypeRecord(patched, kCurrent, &err).IsNull());
    EXPECT_EQ(err, kNotSupported);
    // Each iteration has a fresh capture, so exactly one error-level report per patched record
    // names the missing reader.
    const std::vector<qxtest::Report> reports = capture.WithId(kIdNoOldTDReader);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, kDbgError);
    EXPECT_EQ(reports[0].text, "No callback to read old TD");
  }
}

TEST_F(RCRefnumTest, TheContextComesFromTheReaderAndMakesAnotherType) {
  const TDROculRefnum type;
  const std::string record = qxtest::TypeRecord(type, kCurrent);
  const std::vector<uint8_t> bytes = qxtest::Bytes(record);
  // The reader's persist data carries context 0x40. The element type it reads takes that context
  // from it.
  PersistTDData context(kCurrent, reinterpret_cast<QXContext*>(0x40));
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  TDDataReader reader(&context, &in, BigEndianizer(), 0);
  const TDR read = reader.ConstructEltTD();
  ASSERT_FALSE(read.IsNull());
  EXPECT_EQ(read.GetContext(), Context(0x40));
  // The read type holds a context, so it is a different imp from the context-free interned type.
  EXPECT_NE(read.GetImp(), type.GetImp());
  EXPECT_EQ(read.GetImp()->HoldsContext(), true);
  // The context is part of the identity: set on a copy, it makes another type.
  TDWOculRefnum w = type.CheckOut();
  w.GetImp()->SetContext(Context(0x40));
  // Checking in the copy with the same context finds the imp the reader made, so read and
  // checked-in types are interned together.
  EXPECT_EQ(w.CheckIn().GetImp(), read.GetImp());
  // That type also sorts apart from the type without a context.
  EXPECT_EQ(w.CheckIn().CompareForSorting(type) != 0, true);
}

// Check-in gives the new copy the interned OMId that every equal refnum
// shares, and then the copy's context: the context goes to the copy only, and
// the shared OMId, which other threads read meanwhile, is not written.
TEST_F(RCRefnumTest, CheckingInAnotherContextLeavesTheInternedOMIdAsItIs) {
  const TDROculRefnum type;
  // The OMId is fetched without a copy so that its address can be compared with the OMIds of the
  // copies.
  const TDOMIdImp* omId = static_cast<const TDRefnumImp*>(type.GetImp())->GetOMIdNoCopy().get();
  ASSERT_NE(omId, nullptr);
  ASSERT_TRUE(omId->IsReadOnlyOMId());
  // Asking for the hash now caches it, so the checks below can show it stays valid and unchanged
  // after check-ins with contexts.
  const int32_t hash = omId->GetHashValue();
  for (uintptr_t context : {0x40, 0x80}) {
    SCOPED_TRACE(context);
    TDWOculRefnum w = type.CheckOut();
    w.GetImp()->SetContext(Context(context));
    // The member step alone, as check-in runs it before the copy is entered.
    TDImpPtr copy = w.GetImp()->MakeEmptyImp();
    w.GetImp()->MemberCheckIn(copy);
    ASSERT_TRUE(copy);
    EXPECT_EQ(static_cast<const TDRefnumImp*>(copy.get())->GetOMIdNoCopy().get(), omId);
    EXPECT_EQ(copy->GetContext(), Context(context));
    // The shared OMId keeps its cached hash and a null context. The context lives on the copy
    // alone.
    EXPECT_TRUE(omId->HashIsValid());
    EXPECT_EQ(omId->CachedHashValue(), hash);
    EXPECT_EQ(omId->GetContext(), nullptr);
    // The whole check-in.
    const TDR in = w.CheckIn();
    EXPECT_EQ(in.GetContext(), Context(context));
    EXPECT_EQ(static_cast<const TDRefnumImp*>(in.GetImp())->GetOMIdNoCopy().get(), omId);
    EXPECT_TRUE(omId->HashIsValid());
    EXPECT_EQ(omId->CachedHashValue(), hash);
  }
}

// Eight threads check in refnums of one class, each with contexts of its
// own, so that every check-in makes a new type around the one interned OMId
// while the others read it. Each answer holds its context and that OMId, and
// an equal check-in finds it again. (The ThreadSanitizer build sees any write
// to the shared OMId.)
TEST_F(RCRefnumTest, ThreadsCheckingInRefnumsThatShareAnInternedOMId) {
  const TDROculRefnum type;
  const TDOMIdImp* omId = static_cast<const TDRefnumImp*>(type.GetImp())->GetOMIdNoCopy().get();
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Contexts differ across threads and rounds and are never zero: thread t, round i gets
        // (t*200+i+1)*16. For example, thread 1, round 0 gives 3216, and thread 7, round 199 gives
        // 25600.
        const QXContext* context = Context(static_cast<uintptr_t>((t * kRounds + i + 1) * 16));
        TDWOculRefnum w = type.CheckOut();
        w.GetImp()->SetContext(context);
        const TDR in = w.CheckIn();
        // A round is right when check-in gives a type holding this context and the shared OMId,
        // and when a second check-in of the same writable returns the same imp.
        const bool right = !in.IsNull() && in.GetContext() == context &&
                           static_cast<const TDRefnumImp*>(in.GetImp())->GetOMIdNoCopy().get() == omId &&
                           w.CheckIn().GetImp() == in.GetImp();
        // Each thread writes only its own slot of wrong, so the vector needs no lock.
        if (!right) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Comparing whole vectors prints the failure count of each thread if a round went wrong.
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_TRUE(omId->HashIsValid());
}

TEST_F(RCRefnumTest, TheDatumIsNeitherWrittenNorRead) {
  const TDROculRefnum type;
  const uint32_t cookies[2] = {0x11223344, 0x55667788};
  qxtest::TestWriter writer(kCurrent);
  int32_t status = kNoError;
  // Two data give 2 × 4 = 8 bytes. The cookies' values are not written; the bytes come out zero.
  EXPECT_EQ(type.GetImp()->WriteData(writer.Get(), cookies, 2, &status), 8);
  EXPECT_EQ(Hex(writer.Bytes()), "00 00 00 00 00 00 00 00");
  // An incoming failure writes nothing.
  status = kOutOfRange;
  EXPECT_EQ(type.GetImp()->WriteData(writer.Get(), cookies, 2, &status), 0);

  // Nine bytes are given so that one byte is left after two data are read.
  qxtest::TestReader reader(qxtest::Bytes("01 02 03 04 05 06 07 08 09"), kCurrent);
  uint32_t read[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  EXPECT_EQ(type.GetImp()->ReadData(reader.Get(), read, 2, &status), 8);
  EXPECT_EQ(read[0], 0u);
  EXPECT_EQ(read[1], 0u);
  // Without data the bytes are consumed all the same.
  EXPECT_EQ(reader.Position(), 8u);
  // With one byte left, reading another four-byte datum runs past the end, and the reader records
  // kOutOfRange.
  type.GetImp()->ReadData(reader.Get(), nullptr, 1, &status);
  EXPECT_EQ(reader.Get()->GetError(), kOutOfRange);

  // In memory the datum is as wide as the target's pointers.
  struct Target : ITargetPlatformAlignment {
    int32_t GetDataAlignment() const override { return 8; }
    int32_t GetAggregateAlignmentMode() const override { return 0; }
    int32_t GetPointerSize() const override { return 8; }
    uint32_t GetPlatformCode() const override { return 0; }
    int32_t GetNumericSize(int16_t) const override { return 0; }
  } target;
  // Without a target the datum takes 4 bytes, the same width as in the stream.
  EXPECT_EQ(type.DataSizeCore(nullptr), 4);
  EXPECT_EQ(type.DataSizeCore(&target), 8);
}

// --- User data in variants of one integer ----------------------------------------------------

// A variant holding one Int32 (null for 0), and the number a variant holds
// (0 for none).
QxVariant* NewVariant(int32_t n) {
  if (n == 0) return nullptr;
  QxVariant* v = nullptr;
  // The Int32 type from GetiL describes the contents. A failure is recorded as a test failure, and
  // the function still returns v.
  EXPECT_EQ(QxVariantSetContents(&v, &n, &GetiL()), kNoError);
  return v;
}
int32_t ValueOf(const QxVariant* v) {
  int32_t n = 0;
  if (v) {
    EXPECT_EQ(QxVariantGetContents(v, &n, &GetiL()), kNoError);
  }
  return n;
}

// TearDown releases the service before detaching the stub object manager, which is the reverse of
// SetUp's order.
class RCRefnumUserData : public RCRefnumTest {
 protected:
  void SetUp() override {
    RCRefnumTest::SetUp();
    SetTDObjectManager(&m_objects);
  }
  void TearDown() override {
    RCRefnumTest::TearDown();
    SetTDObjectManager(nullptr);
  }
  // An image refnum type with the user data n (none for 0).
  static TDRRCRefnum WithUserData(int32_t n, const TDR& base = TDROculRefnum()) {
    // The base imp is rewrapped as an RC refnum and checked out so that user data can be set.
    // Because v is destroyed right after SetUserData, the type must keep its own copy. With n 0,
    // SetUserData gets null and the type has no user data.
    TDWRCRefnum w = TDRRCRefnum(base.GetImpPtr(), 1).CheckOut();
    QxVariant* v = NewVariant(n);
    EXPECT_EQ(w.SetUserData(v), kNoError);
    QxVariantDestroy(v);
    return w.CheckIn();
  }

  qxtest::StubObjectManager m_objects;
};

TEST_F(RCRefnumUserData, UserDataIsPartOfTheTypesIdentity) {
  const TDRRCRefnum seven = WithUserData(7);
  const TDRRCRefnum eight = WithUserData(8);
  const TDRRCRefnum none = WithUserData(0);
  ASSERT_FALSE(seven.IsNull());
  EXPECT_EQ(ValueOf(seven.GetUserData()), 7);
  // Equal user data intern to one imp. No user data gives back the plain Ocul refnum's imp.
  EXPECT_EQ(WithUserData(7).GetImp(), seven.GetImp());
  EXPECT_NE(eight.GetImp(), seven.GetImp());
  EXPECT_EQ(none.GetImp(), TDROculRefnum().GetImp());
  EXPECT_EQ(seven.GetImp()->IsSameAs(*eight.GetImp()), 0);
  EXPECT_EQ(seven.GetImp()->IsSameAs(*none.GetImp()), 0);
  // The table hash tells them apart; the weak hash leaves the user data out,
  // as it cannot compare them by value.
  EXPECT_NE(seven.GetImp()->GetTableHash(), eight.GetImp()->GetTableHash());
  // A check-out carries a copy of the user data.
  QxVariant* copy = nullptr;
  EXPECT_EQ(seven.CheckOut().GetUserDataCopy(&copy), kNoError);
  EXPECT_EQ(ValueOf(copy), 7);
  // The copy is a separate variant, and the caller destroys it.
  EXPECT_NE(copy, seven.GetUserData());
  QxVariantDestroy(copy);
  // And a record round trip keeps it.
  PersistTDData context(kCurrent, nullptr);
  EXPECT_EQ(qxtest::RoundTripOneType(&context, seven).GetImp(), seven.GetImp());
}

TEST_F(RCRefnumUserData, UserDataThatDifferComparesByTheHostUnlessStrict) {
  const TDRRCRefnum seven = WithUserData(7);
  const TDRRCRefnum eight = WithUserData(8);
  const TDRRCRefnum none = WithUserData(0);
  // Strict: the user data compare themselves.
  EXPECT_EQ(seven.CmpTD(eight, 1) & 0x10, 0x10);
  EXPECT_EQ(seven.CmpTD(none, 1) & 0x10, 0x10);
  EXPECT_EQ(seven.CmpTD(seven, 1), 0);
  EXPECT_EQ(none.CmpTD(none, 1), 0);
  // Otherwise the host decides; without its procedure they differ.
  EXPECT_EQ(seven.CmpTD(eight, 0), 0x100);
  EXPECT_EQ(none.CmpTD(none, 0), 0);
  // calls is static because only a lambda with no captures converts to the procedure pointer type.
  static int calls = 0;
  TDRRCRefnum::SetComparisonFunc([](TDROMId omId, QxVariant* a, QxVariant* b, QXContext*, QXContext*, int* status) {
    ++calls;
    EXPECT_TRUE(omId.IsIOBaseOMId());
    *status = ValueOf(a) + ValueOf(b) == 15 ? 0x2 : 0;
    return kNoError;
  });
  EXPECT_EQ(seven.CmpTD(eight, 0), 0x2);
  EXPECT_EQ(calls, 1);
  // Equal user data are not shown to the host.
  EXPECT_EQ(seven.CmpTD(seven.CheckOut().CheckIn(), 0), 0);
  EXPECT_EQ(calls, 1);
  {
    ReportCapture capture;
    // Clearing the procedure does not count as redefining it, so no report is raised.
    TDRRCRefnum::SetComparisonFunc(nullptr);
    EXPECT_TRUE(capture.WithId(kIdRedefiningComparison).empty());
  }
}

TEST_F(RCRefnumUserData, UserDataSortsByItsAddress) {
  const TDRRCRefnum seven = WithUserData(7);
  const TDRRCRefnum eight = WithUserData(8);
  // Which type sorts first depends on where the two variants were allocated, so the expectation is
  // worked out from their addresses.
  const bool sevenFirst = reinterpret_cast<uintptr_t>(seven.GetUserData()) < reinterpret_cast<uintptr_t>(eight.GetUserData());
  EXPECT_EQ(seven.CompareForSorting(eight) < 0, sevenFirst);
  EXPECT_EQ(eight.CompareForSorting(seven) < 0, !sevenFirst);
  EXPECT_EQ(seven.CompareForSorting(seven), 0);
}

TEST_F(RCRefnumUserData, AFailedCopyLeavesTheUserDataAsItWas) {
  TDWRCRefnum w = WithUserData(7).CheckOut();
  QxVariant* other = NewVariant(8);
  // Failing the first allocation makes SetUserData's copy of other fail. The expectations after it
  // show that the old value 7 survives.
  MMFailNthAllocation(1);
  EXPECT_EQ(w.SetUserData(other), kOutOfMemory);
  MMFailNthAllocation(0);
  QxVariantDestroy(other);
  QxVariant* copy = nullptr;
  EXPECT_EQ(w.GetUserDataCopy(&copy), kNoError);
  EXPECT_EQ(ValueOf(copy), 7);
  QxVariantDestroy(copy);
  // Empty handles.
  QxVariant* out = NewVariant(1);
  // An empty writable handle returns kNoError and leaves out holding 1. An empty readable handle
  // returns kBadArgument and writes null.
  EXPECT_EQ(TDWRCRefnum().GetUserDataCopy(&out), kNoError);
  EXPECT_EQ(ValueOf(out), 1);
  QxVariantDestroy(out);
  out = nullptr;
  EXPECT_EQ(TDRRCRefnum().GetUserDataCopy(&out), kBadArgument);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(TDWRCRefnum().SetUserData(nullptr), kBadArgument);
  EXPECT_EQ(TDRRCRefnum().GetUserData(), nullptr);
}

TEST_F(RCRefnumUserData, UserDataMovesOntoTheTagType) {
  TDWRCRefnum w = TDRVisaRefnum().CheckOut();
  QxVariant* v = NewVariant(5);
  ASSERT_EQ(w.SetUserData(v), kNoError);
  // Setting a tag moves the refnum's own user data onto the tag, so the refnum keeps none of its
  // own.
  ASSERT_EQ(w.SetTagTD(TDRUserDefinedTag(U("\003cls")).CheckOut()), kNoError);
  EXPECT_EQ(static_cast<const TDRCRefnumImp*>(w.GetImp())->GetOwnUserData(), nullptr);
  {
    // The tag is not checked in yet: no user data to hand out.
    ReportCapture capture;
    EXPECT_EQ(static_cast<const TDRCRefnumImp*>(w.GetImp())->GetUserData(), nullptr);
    ASSERT_EQ(capture.WithId(kIdWritableTag).size(), 1u);
    EXPECT_EQ(capture.WithId(kIdWritableTag)[0].text, "TDRCRefnumImp::GetUserData called with writable TD");
  }
  QxVariant* copy = nullptr;
  // While the tag is still writable, GetUserDataCopy still reaches the value 5 through it.
  EXPECT_EQ(w.GetUserDataCopy(&copy), kNoError);
  EXPECT_EQ(ValueOf(copy), 5);
  QxVariantDestroy(copy);
  const TDRRCRefnum in = w.CheckIn();
  EXPECT_EQ(ValueOf(in.GetUserData()), 5);
  EXPECT_EQ(ValueOf(in.GetTagTD().GetUserData()), 5);

  // A tag with user data of its own keeps it; the refnum's is dropped.
  TDWRCRefnum other = TDRVisaRefnum().CheckOut();
  ASSERT_EQ(other.SetUserData(v), kNoError);
  ReportCapture capture;
  // in's tag already holds 5, so the refnum's own data are dropped and an error report explains
  // why.
  EXPECT_EQ(other.SetTagTD(in.GetTagTD().CheckOut()), kNoError);
  ASSERT_EQ(capture.WithId(kIdTagDataWins).size(), 1u);
  EXPECT_EQ(capture.WithId(kIdTagDataWins)[0].level, kDbgError);
  EXPECT_EQ(capture.WithId(kIdTagDataWins)[0].text, "User Data on OMId's TagTD will supercede Refnum's local User Data!");
  EXPECT_EQ(static_cast<const TDRCRefnumImp*>(other.GetImp())->GetOwnUserData(), nullptr);
  // v can be destroyed now, because both SetUserData calls kept copies of it.
  QxVariantDestroy(v);
  // Kinds without tags refuse one.
  EXPECT_EQ(TDROculRefnum().CheckOut().SetTagTD(TDRUserDefinedTag(U("\003cls")).CheckOut()), kGenericFailure);
  EXPECT_EQ(TDWRCRefnum().SetTagTD(TDWTagBase()), kGenericFailure);
  other.RemoveTagTD();
  EXPECT_TRUE(other.GetTagTD().IsNull());
}

TEST_F(RCRefnumUserData, UserDataOnAnInternedTagIsSetOnACopy) {
  const TDRUserDefinedTag tag(U("\003cls"));
  // A writable IO OMId of kind Visa, named Instr, that is given the interned tag below.
  TDWIOBaseOMId omId(TDWIOOMId(kOMIdKindVisa, U("Instr")).OMIdGetImpForInternalUseOnly());
  ASSERT_EQ(omId.SetTagTD(tag), kNoError);
  QxVariant* v = NewVariant(3);
  // The interned tag itself is not changed. The OMId gets a tag that carries 3, while tag keeps no
  // user data.
  EXPECT_EQ(static_cast<TDIOBaseOMIdImp*>(omId.GetImp())->SetTagUserData(v), kNoError);
  QxVariantDestroy(v);
  EXPECT_EQ(tag.GetUserData(), nullptr);
  EXPECT_EQ(ValueOf(static_cast<TDIOBaseOMIdImp*>(omId.GetImp())->GetTagUserData()), 3);
}

// --- The host's embedded-data-type procedures -------------------------------------------------

TEST_F(RCRefnumUserData, WithoutTheProceduresEachAnswers42WithAReport) {
  ReportCapture capture;
  const TDRRCRefnum type = WithUserData(4);
  // answer starts at 9 and found starts non-null, so the test can show that a failing call clears
  // both.
  int32_t answer = 9;
  EXPECT_EQ(type.HasEmbeddedDataType(&answer), kGenericFailure);
  EXPECT_EQ(answer, 0);
  TDR found = GetiL();
  EXPECT_EQ(type.GetEmbeddedDataType(&found), kGenericFailure);
  EXPECT_TRUE(found.IsNull());
  EXPECT_EQ(type.CheckOut().SetEmbeddedDataType(GetiL().CheckOut()), kGenericFailure);
  EXPECT_TRUE(capture.Has(kIdProcNotSet, "TDRCRefnumImp::HasEmbeddedDataType proc not set!"));
  EXPECT_TRUE(capture.Has(kIdProcNotSet, "TDRCRefnumImp::GetEmbeddedDataType proc not set!"));
  EXPECT_TRUE(capture.Has(kIdProcNotSet, "TDRCRefnumImp::SetEmbeddedDataType proc not set!"));
  // The reports are error-level; the first one captured is checked.
  EXPECT_EQ(capture.WithId(kIdProcNotSet)[0].level, kDbgError);
  // Empty handles answer 1.
  EXPECT_EQ(TDRRCRefnum().HasEmbeddedDataType(&answer), kBadArgument);
  EXPECT_EQ(TDWRCRefnum().SetEmbeddedDataType(TDW()), kBadArgument);
}

// The procedures of a host that embeds a type code in the user data.
struct EmbeddingHost {
  // Installs the get and has procedures. Get answers the Float64 type when the variant holds
  // kTDFloat64Code and a null type otherwise. Has answers 1 for a non-null variant. The destructor
  // clears all three procedures, including the set procedure that tests install themselves.
  EmbeddingHost() {
    TDWRCRefnum::SetGetEmbeddedDataTypeFunc(
        [](const TDROMId&, const QxVariant* v, QXContext*, TDR* type) -> ZvErr {
          *type = ValueOf(v) == kTDFloat64Code ? GetfD() : TDR();
          return kNoError;
        });
    TDWRCRefnum::SetHasEmbeddedDataTypeFunc([](const TDROMId&, const QxVariant* v, QXContext*, int32_t* answer) -> ZvErr {
      *answer = v ? 1 : 0;
      return kNoError;
    });
  }
  ~EmbeddingHost() {
    TDWRCRefnum::SetGetEmbeddedDataTypeFunc(nullptr);
    TDWRCRefnum::SetHasEmbeddedDataTypeFunc(nullptr);
    TDWRCRefnum::SetSetEmbeddedDataTypeFunc(nullptr);
  }
};

TEST_F(RCRefnumUserData, TheHostReadsAndTestsTheEmbeddedType) {
  EmbeddingHost host;
  int32_t answer = 0;
  EXPECT_EQ(WithUserData(kTDFloat64Code).HasEmbeddedDataType(&answer), kNoError);
  EXPECT_EQ(answer, 1);
  // WithUserData(0) has no variant, so the host answers 0.
  EXPECT_EQ(WithUserData(0).HasEmbeddedDataType(&answer), kNoError);
  EXPECT_EQ(answer, 0);
  TDR found;
  EXPECT_EQ(WithUserData(kTDFloat64Code).GetEmbeddedDataType(&found), kNoError);
  EXPECT_EQ(found.GetImp(), GetfD().GetImp());
  TDW writable;
  // Through a writable handle the host's type comes back checked out. It is a distinct imp until
  // check-in interns it as Float64.
  EXPECT_EQ(WithUserData(kTDFloat64Code).CheckOut().GetEmbeddedDataType(&writable), kNoError);
  ASSERT_FALSE(writable.IsNull());
  EXPECT_NE(writable.GetImp(), GetfD().GetImp());
  EXPECT_EQ(writable.CheckIn().GetImp(), GetfD().GetImp());
  // 1 is not the Float64 code, so the host gives a null type and the call still succeeds.
  EXPECT_EQ(WithUserData(1).GetEmbeddedDataType(&found), kNoError);
  EXPECT_TRUE(found.IsNull());
}

TEST_F(RCRefnumUserData, TheHostStoresTheEmbeddedTypeOrLeavesTheUserDataAlone) {
  EmbeddingHost host;
  // Each case gives a set procedure, the status SetEmbeddedDataType should return and the Int32
  // the user data hold afterwards. The data start at 4, so a failure, even after a replacement or
  // an exception, leaves 4.
  struct Case {
    const char* what;
    TDRCRefnumSetEmbeddedDataTypeFunc proc;
    ZvErr status;
    int32_t after;
  } cases[] = {
      {"changed in place",
       [](const TDROMId&, QxVariant** v, QXContext*, TDW type) -> ZvErr {
         // Writes the given type's code, Int32's, into the existing variant.
         return QxVariantSetI32(*v, type.GetTypeCode());
       },
       kNoError, kTDInt32Code},
      {"replaced",
       [](const TDROMId&, QxVariant** v, QXContext*, TDW) -> ZvErr {
         *v = NewVariant(99);
         return kNoError;
       },
       kNoError, 99},
      {"failed", [](const TDROMId&, QxVariant**, QXContext*, TDW) -> ZvErr { return kNotSupported; }, kNotSupported,
       4},
      {"replaced, then failed",
       [](const TDROMId&, QxVariant** v, QXContext*, TDW) -> ZvErr {
         *v = NewVariant(98);
         // The replacement made before this failure is discarded, and the data stay 4.
         return kNotSupported;
       },
       kNotSupported, 4},
      {"out of memory", [](const TDROMId&, QxVariant**, QXContext*, TDW) -> ZvErr { throw std::bad_alloc(); },
       kOutOfMemory, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case installs its own procedure. EmbeddingHost's destructor clears the last one.
    TDWRCRefnum::SetSetEmbeddedDataTypeFunc(c.proc);
    // Every case starts from a fresh check-out holding 4. The thrown bad_alloc case comes back as
    // kOutOfMemory.
    const TDWRCRefnum w = WithUserData(4).CheckOut();
    EXPECT_EQ(w.SetEmbeddedDataType(GetiL().CheckOut()), c.status);
    QxVariant* copy = nullptr;
    EXPECT_EQ(w.GetUserDataCopy(&copy), kNoError);
    EXPECT_EQ(ValueOf(copy), c.after);
    QxVariantDestroy(copy);
  }
}

// --- The host's procedures -----------------------------------------------------------------------

TEST_F(RCRefnumTest, WidenAndErrorProceduresAnswerOneWhileUnset) {
  ReportCapture capture;
  // status starts at 5 so the test can show that an unset widen procedure resets it to 0.
  int status = 5;
  EXPECT_EQ(TDCallRCRefnumWidenFunc(TDROMId(), nullptr, nullptr, nullptr, nullptr, nullptr, &status), kBadArgument);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(TDCallRCRefnumWidenFunc(TDROMId(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kBadArgument);
  EXPECT_TRUE(capture.Has(kIdNullWidenStatus, "status in TDCallRCRefnumWidenFunc cannot be NULL"));
  // text starts non-null, pointing at status, so the test can see it cleared to null.
  LStrHandle text = reinterpret_cast<LStrHandle>(&status);
  EXPECT_EQ(TDCallRCRefnumGetUserDataErrorFunc(TDROMId(), nullptr, nullptr, nullptr, nullptr, &text), kBadArgument);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(TDCallRCRefnumGetUserDataErrorFunc(TDROMId(), nullptr, nullptr, nullptr, nullptr, nullptr), kBadArgument);
  EXPECT_TRUE(capture.Has(kIdNullErrorText, "errStr in TDCallRCRefnumGetUserDataErrorFunc cannot be NULL"));
  // Like the others, the comparison call returns kBadArgument while unset, and a null status adds
  // a report.
  EXPECT_EQ(TDCallRCRefnumComparisonFunc(TDROMId(), nullptr, nullptr, nullptr, nullptr, &status), kBadArgument);
  EXPECT_EQ(TDCallRCRefnumComparisonFunc(TDROMId(), nullptr, nullptr, nullptr, nullptr, nullptr), kBadArgument);
  EXPECT_TRUE(capture.Has(kIdNullStatus, "status in TDCallRCRefnumComparisonFunc cannot be NULL"));
}

TEST_F(RCRefnumTest, InstallingAnotherProcedureReports) {
  const TDRCRefnumWidenFunc first = [](TDROMId, QxVariant*, QxVariant*, QXContext*, QXContext*, QxVariant*,
                                       int* status) -> ZvErr {
    *status = 1;
    return kNoError;
  };
  const TDRCRefnumWidenFunc second = [](TDROMId, QxVariant*, QxVariant*, QXContext*, QXContext*, QxVariant*,
                                        int* status) -> ZvErr {
    *status = 2;
    return 7;
  };
  ReportCapture capture;
  TDRRCRefnum::SetWidenFunc(first);
  // Installing the same procedure again raises no report; only a different one does.
  TDRRCRefnum::SetWidenFunc(first);
  EXPECT_TRUE(capture.WithId(kIdRedefiningWiden).empty());
  TDRRCRefnum::SetWidenFunc(second);
  ASSERT_EQ(capture.WithId(kIdRedefiningWiden).size(), 1u);
  EXPECT_EQ(capture.WithId(kIdRedefiningWiden)[0].level, kDbgError);
  EXPECT_EQ(capture.WithId(kIdRedefiningWiden)[0].text, "Redefining widen function in TDRRCRefnum::SetWidenFunc");
  int status = 0;
  // The call passes on second's return value 7 and its status 2.
  EXPECT_EQ(TDCallRCRefnumWidenFunc(TDROMId(), nullptr, nullptr, nullptr, nullptr, nullptr, &status), 7);
  EXPECT_EQ(status, 2);
  TDRRCRefnum::SetWidenFunc(nullptr);
  EXPECT_EQ(capture.WithId(kIdRedefiningWiden).size(), 1u);

  const TDRCRefnumGetUserDataErrorFunc error = [](TDROMId, QxVariant*, QxVariant*, QXContext*, QXContext*,
                                                  LStrHandle* text) -> ZvErr {
    *text = nullptr;
    return 3;
  };
  TDRRCRefnum::SetGetUserDataErrorFunc(error);
  LStrHandle text = nullptr;
  EXPECT_EQ(TDCallRCRefnumGetUserDataErrorFunc(TDROMId(), nullptr, nullptr, nullptr, nullptr, &text), 3);
  // A second, different error procedure raises one redefinition report.
  TDRRCRefnum::SetGetUserDataErrorFunc([](TDROMId, QxVariant*, QxVariant*, QXContext*, QXContext*, LStrHandle*) -> ZvErr {
    return 4;
  });
  EXPECT_EQ(capture.WithId(kIdRedefiningError).size(), 1u);
  TDRRCRefnum::SetGetUserDataErrorFunc(nullptr);

  TDWRCRefnum::SetHasEmbeddedDataTypeFunc([](const TDROMId&, const QxVariant*, QXContext*, int32_t*) -> ZvErr {
    return 0;
  });
  // Replacing the has-procedure reports under its own id and message.
  TDWRCRefnum::SetHasEmbeddedDataTypeFunc([](const TDROMId&, const QxVariant*, QXContext*, int32_t*) -> ZvErr {
    return 1;
  });
  EXPECT_TRUE(capture.Has(kIdReassigning, "Reassigning M_HasEmbeddedDataTypeProc"));
  TDWRCRefnum::SetHasEmbeddedDataTypeFunc(nullptr);
}

// --- With the variant library ---------------------------------------------------------------------

TEST_F(RCRefnumTest, UserDataOfAnInt32RoundTripsThroughATypeList) {
  const int32_t n7 = 7;
  const int32_t n8 = 8;
  QxVariant* seven = nullptr;
  QxVariant* eight = nullptr;
  // const_cast is used because SetContents takes a non-const pointer to the value.
  ASSERT_EQ(QxVariantSetContents(&seven, const_cast<int32_t*>(&n7), &GetiL()), kNoError);
  ASSERT_EQ(QxVariantSetContents(&eight, const_cast<int32_t*>(&n8), &GetiL()), kNoError);
  // This fixture has no object manager, so the test installs a stub and detaches it at the end.
  qxtest::StubObjectManager objects;
  SetTDObjectManager(&objects);
  qxtest::FakeReferenceManager references;

  // Builds a user-defined refnum carrying v and rewraps the checked-in imp as a readable
  // user-defined refnum.
  auto withUserData = [](QxVariant* v) {
    const TDWUserDefinedRefnum w;
    EXPECT_EQ(w.SetUserData(v), kNoError);
    return TDRUserDefinedRefnum(w.CheckIn().GetImpPtr(), 1);
  };
  const TDRUserDefinedRefnum type = withUserData(seven);
  ASSERT_FALSE(type.IsNull());
  PersistTDData context(kCurrent, nullptr);
  // The round trip must find the same interned imp again.
  const TDR back = qxtest::RoundTripOneType(&context, type);
  EXPECT_EQ(back.GetImp(), type.GetImp());
  QxVariant* copy = nullptr;
  // The imp is read as an RC refnum to reach its user data.
  ASSERT_EQ(TDRRCRefnum(back.GetImpPtr(), 1).GetUserDataCopy(&copy), kNoError);
  int32_t value = 0;
  EXPECT_EQ(QxVariantGetContents(copy, &value, &GetiL()), kNoError);
  EXPECT_EQ(value, 7);

  // Types that differ only in their user data differ in strict comparison.
  const TDRUserDefinedRefnum other = withUserData(eight);
  EXPECT_EQ(type.CmpTD(other, 0x1) & 0x10, 0x10);
  EXPECT_EQ(type.CmpTD(withUserData(seven), 0x1), 0);
  QxVariantDestroy(copy);
  QxVariantDestroy(seven);
  QxVariantDestroy(eight);
  SetTDObjectManager(nullptr);
}

}  // namespace
