// The block kinds and the alignment marker: layout for the host and for
// targets, type records with their exact bytes, the repeated block's data
// walk, copies, converting copies, comparison, interning and the handles.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestKinds.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDAlignmentMarker.h"
#include "typhold/TDBlock.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataType.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/NumericSupport.h"
#include "zorvik/ZVStrings.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReportCapture;

// Test target whose data alignment, platform code and aggregate alignment mode are chosen per
// case. Its pointer size is fixed at 8 and numeric sizes come from NumSize. Passing nullptr
// instead of a Target asks for the host layout, and the cases below rely on that to compare host
// and target answers for the same type.
class Target : public ITargetPlatformAlignment {
 public:
  Target(int32_t alignment, uint32_t platform, int32_t aggregateMode = 0)
      : m_alignment(alignment), m_platform(platform), m_mode(aggregateMode) {}
  int32_t GetDataAlignment() const override { return m_alignment; }
  int32_t GetAggregateAlignmentMode() const override { return m_mode; }
  int32_t GetPointerSize() const override { return 8; }
  uint32_t GetPlatformCode() const override { return m_platform; }
  int32_t GetNumericSize(int16_t code) const override { return NumSize(code); }

 private:
  int32_t m_alignment;
  uint32_t m_platform;
  int32_t m_mode;
};

// Platform code the marker tests treat as the 64-bit Windows target. An alignment marker takes its
// source's alignment only for this code: the same marker under any other platform code is checked
// to align to 1.
constexpr uint32_t kWin64 = 0x34367877;

// Scoped setter of the host data alignment through SetDSAlign. It sets the alignment back to 0
// when the scope ends, so one test's host setting does not leak into the tests after it.
class HostAlignment {
 public:
  explicit HostAlignment(int32_t a) { SetDSAlign(a); }
  ~HostAlignment() { SetDSAlign(0); }
};

// Builds a read-only cluster from the given elements. A failed append is recorded as a non-fatal
// expectation, so the caller still gets a handle and the test goes on. Equal check-ins give the
// same implementation, and the tests compare GetImp pointers to check identity.
TDRCluster ClusterOf(std::initializer_list<TDR> elements) {
  // The cast selects the constructor overload that takes a byte pointer, given none.
  TDWCluster w(static_cast<const unsigned char*>(nullptr));
  for (const TDR& e : elements) EXPECT_EQ(w.AppendEltTD(e), kNoError);
  return w.CheckIn();
}

// Count first, then element; the element is the layout repeated count times.
TDRRepeatedBlock Repeated(uint32_t count, const TDR& element) {
  TDWRepeatedBlock w;
  EXPECT_EQ(w.SetNumBlocks(count), kNoError);
  EXPECT_EQ(w.SetEltTD(element), kNoError);
  return w.CheckIn();
}

TDRTypeBlock TypeBlockOf(const TDR& element) {
  TDWTypeBlock w;
  EXPECT_EQ(w.SetEltTD(element), kNoError);
  return w.CheckIn();
}

// A read-only void block cannot be edited, so it is checked out to a writable copy, given its
// alignment, and checked in again.
TDRVoidBlock VoidBlockOf(const TDR& element, uint16_t alignment) {
  TDWVoidBlock w = TDRVoidBlock(element).CheckOut();
  EXPECT_EQ(w.SetAlignment(alignment), kNoError);
  return w.CheckIn();
}

// The marker takes a writable copy of the source; MarkerOf(x) with equal sources checks in to one
// implementation.
TDRAlignmentMarker MarkerOf(const TDR& source) {
  return TDWAlignmentMarker(source.CheckOut()).CheckIn();
}

TDRBlock BlockOf(int32_t size) {
  TDWBlock w;
  EXPECT_EQ(w.SetBlockSize(size), kNoError);
  return w.CheckIn();
}

// --- Layout -------------------------------------------------------------------

TEST(TDBlockLayout, SizesAndAlignmentsForHostAndTargets) {
  // With host alignment 4, the cluster {int32, int8} takes 5 bytes padded to 8, so three repeats
  // are 24 bytes aligned to 4. The packed target keeps 5 bytes each: 15 bytes aligned to 1.
  HostAlignment host(4);
  const TDRCluster intByte = ClusterOf({GetiL(), GetiB()});
  // t8 has alignment 8 and aggregate mode 0. packed has alignment 1. aggregate has alignment 8
  // with aggregate mode 1. Three int8 repeats align to 8 under aggregate but to 1 under t8, so the
  // mode alone changes the repeated block's alignment.
  Target t8(8, 0), packed(1, 0), aggregate(8, 0, 1);
  // Each case pairs a type and a target (null for the host) with the data size and alignment
  // expected of it. Void blocks and markers hold no data (size 0), yet their alignment is still
  // checked.
  const struct Case {
    const char* what;
    TDR type;
    ITargetPlatformAlignment* target;
    int32_t size;
    int32_t alignment;
  } cases[] = {
      {"block", BlockOf(10), nullptr, 10, 1},
      {"block, target", BlockOf(10), &t8, 10, 1},
      {"aligned block", TDRAlignedBlock(10, 0x10004), nullptr, 10, 4},
      {"aligned block, packed target", TDRAlignedBlock(10, 4), &packed, 10, 4},
      {"type block", TypeBlockOf(GetfD()), nullptr, 8, 8},
      {"type block, target", TypeBlockOf(GetfD()), &t8, 8, 8},
      {"void block", VoidBlockOf(GetfD(), 16), nullptr, 0, 16},
      {"void block, target", VoidBlockOf(GetfD(), 16), &packed, 0, 16},
      {"repeated block", Repeated(3, intByte), nullptr, 24, 4},
      {"repeated block, packed target", Repeated(3, intByte), &packed, 15, 1},
      {"repeated block, aggregate mode", Repeated(3, GetiB()), &aggregate, 3, 8},
      {"repeated block, target", Repeated(3, GetiB()), &t8, 3, 1},
      {"marker, host", MarkerOf(ClusterOf({GetfD()})), nullptr, 0, 1},
      {"marker, other target", MarkerOf(ClusterOf({GetfD()})), &t8, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Size is asked through the handle and alignment through the implementation, so both paths are
    // covered for every kind.
    EXPECT_EQ(c.type.DataSizeCore(c.target), c.size);
    EXPECT_EQ(c.type.GetImp()->GetAlignment(c.target), c.alignment);
  }
  // A marker with a {double} source answers 8 on the Windows target; a marker without a source
  // answers 1 there.
  Target win64(8, kWin64);
  EXPECT_EQ(MarkerOf(ClusterOf({GetfD()})).GetImp()->GetAlignment(&win64), 8);
  EXPECT_EQ(TDRAlignmentMarker().GetImp()->GetAlignment(&win64), 1);
}

// Layout of {int8, marker, int8}. On the Windows target the marker, of size 0, moves to offset 8,
// and so does the int8 after it. That gives 9 bytes rounded up to the cluster alignment 8, which
// is 16. Elsewhere the marker aligns to 1, so both later elements sit at 1 and the size is 2.
TEST(TDBlockLayout, AMarkerAlignsOnlyOnThe64BitWindowsTarget) {
  const TDRCluster c = ClusterOf({GetiB(), MarkerOf(ClusterOf({GetfD()})), GetiB()});
  Target win64(8, kWin64), other(8, 0x12345678);
  const struct {
    const char* what;
    ITargetPlatformAlignment* target;
    int32_t second, third, size, alignment;
  } cases[] = {
      {"win64", &win64, 8, 8, 16, 8},
      {"other target", &other, 1, 1, 2, 1},
      // Packed on the host: the cluster answers the host alignment, 0.
      {"host", nullptr, 1, 1, 2, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(c.GetEltOffset(0, k.target), 0);
    EXPECT_EQ(c.GetEltOffset(1, k.target), k.second);
    EXPECT_EQ(c.GetEltOffset(2, k.target), k.third);
    EXPECT_EQ(c.DataSizeCore(k.target), k.size);
    EXPECT_EQ(c.GetImp()->GetAlignment(k.target), k.alignment);
  }
}

// {int8, void block of alignment 8, int8}: on t8 the third element lands at 8 and the size rounds
// to 16. On t4 the platform caps the move at 4, so the third element sits at 4.
TEST(TDBlockLayout, AVoidBlockMovesTheNextElementUpToItsAlignmentCappedByThePlatform) {
  const TDRCluster c = ClusterOf({GetiB(), VoidBlockOf(GetiB(), 8), GetiB()});
  Target t8(8, 0), t4(4, 0);
  EXPECT_EQ(c.GetEltOffset(2, &t8), 8);
  EXPECT_EQ(c.DataSizeCore(&t8), 16);
  EXPECT_EQ(c.GetEltOffset(2, &t4), 4);
  EXPECT_EQ(c.DataSizeCore(nullptr), 2);
}

// --- Handles --------------------------------------------------------------------

TEST(TDBlockHandles, NullHandlesAnswerFixedValuesAndRefuseEdits) {
  // Empty handles never crash on use. Getters answer fixed values (size -1, count 0, alignment 0,
  // null source), and each setter answers kGenericFailure.
  EXPECT_EQ(TDRSizedBlock().GetBlockSize(), -1);
  EXPECT_EQ(TDWSizedBlock().GetBlockSize(), -1);
  EXPECT_EQ(TDWSizedBlock().SetBlockSize(3), kGenericFailure);
  EXPECT_EQ(TDRRepeatedBlock(TDImpPtr(), 1).GetNumBlocks(), 0u);
  EXPECT_EQ(TDWRepeatedBlock(TDImpPtr(), 1).SetNumBlocks(3), kGenericFailure);
  EXPECT_EQ(TDRAlignedBlock(TDImpPtr(), 1).GetAlignment(), 0);
  EXPECT_EQ(TDWVoidBlock(TDImpPtr(), 1).GetAlignment(), 0);
  EXPECT_EQ(TDWVoidBlock(TDImpPtr(), 1).SetAlignment(2), kGenericFailure);
  EXPECT_EQ(TDRTypeBlock(TDImpPtr(), 1).GetAlignment(), 0);
  EXPECT_TRUE(TDRAlignmentMarker(TDImpPtr(), 1).GetAlignmentSource().IsNull());
  EXPECT_TRUE(TDWAlignmentMarker(TDImpPtr(), 1).GetAlignmentSource().IsNull());
  EXPECT_EQ(TDWAlignmentMarker(TDImpPtr(), 1).RemoveAlignmentSource(), kGenericFailure);
}

// A handle built on an implementation of another kind holds none, so these constructors work as
// kind tests. The sized-block view accepts both blocks and aligned blocks.
TEST(TDBlockHandles, KindTestsAndViews) {
  const TDRBlock block = BlockOf(4);
  const TDRAlignedBlock aligned(4, 2);
  // A block is a sized block but not an aligned one, and the other way round.
  EXPECT_FALSE(TDRAlignedBlock(block.GetImpPtr(), 1).GetImp());
  EXPECT_FALSE(TDRBlock(aligned.GetImpPtr(), 1).GetImp());
  EXPECT_EQ(TDRSizedBlock(aligned.GetImpPtr(), 1).GetBlockSize(), 4);
  // A writable handle refuses a checked-in implementation.
  EXPECT_FALSE(TDWBlock(block.GetImpPtr(), 1).GetImp());
  EXPECT_FALSE(TDRBlock(block.GetImpPtr(), 0).GetImp());
  // CheckOut makes an editable copy. Checking that copy in unchanged gives back the very
  // implementation it came from.
  const TDWBlock copy = block.CheckOut();
  ASSERT_TRUE(copy.GetImp());
  EXPECT_FALSE(copy.IsReadOnlyTD());
  EXPECT_EQ(copy.GetBlockSize(), 4);
  EXPECT_EQ(copy.CheckIn().GetImp(), block.GetImp());

  TDWTypeBlock typeBlock = TypeBlockOf(GetfD()).CheckOut();
  // A type block's alignment follows its element (a double, so 8), and setting it is refused.
  EXPECT_EQ(typeBlock.SetAlignment(8), kGenericFailure);
  EXPECT_EQ(typeBlock.GetAlignment(), 8);
  // A writable void block can be built from an alignment alone; a default read-only void block
  // answers alignment 1.
  EXPECT_EQ(TDWVoidBlock(uint16_t{4}).GetAlignment(), 4);
  EXPECT_EQ(TDRVoidBlock().GetAlignment(), 1);

  // The writable void block holds the given implementation itself.
  const TDW element = GetfD().CheckOut();
  // GetEltTDNoCopy exposes the stored element, so the pointer comparison shows the element was not
  // copied on construction.
  const TDWVoidBlock holding(element);
  EXPECT_EQ(static_cast<TDVoidBlockImp*>(holding.GetImp())->GetEltTDNoCopy().get(), element.GetImp());
}

// The no-select flag is checked on every way a marker is made: both handle constructors, the
// factory and MakeEmptyImp.
TEST(TDBlockHandles, EveryMarkerCarriesTheNoSelectFlag) {
  EXPECT_TRUE(TDRAlignmentMarker().IsNoSelectTD());
  EXPECT_TRUE(TDWAlignmentMarker().IsNoSelectTD());
  const TDImpPtr made = kTDAlignmentMarkerFactory.CreateTD(nullptr, kTDAlignmentMarkerCode, nullptr);
  EXPECT_TRUE(made->GetNoSelectMask());
  EXPECT_TRUE(made->MakeEmptyImp()->GetNoSelectMask());

  // A null source leaves no source; the marker itself is made.
  ReportCapture capture;
  const TDWAlignmentMarker empty{TDW()};
  ASSERT_TRUE(empty.GetImp());
  EXPECT_TRUE(empty.GetAlignmentSource().IsNull());
  // A null source is refused with kBadArgument, not treated as a removal.
  EXPECT_EQ(empty.SetAlignmentSource(TDW()), kBadArgument);

  const TDRCluster source = ClusterOf({GetfD()});
  const TDWAlignmentMarker marker(source.CheckOut());
  // Checking the marker in gives a source identical to the checked-in cluster it was built from.
  EXPECT_EQ(marker.CheckIn().GetAlignmentSource().GetImp(), source.GetImp());
  // On a writable marker the source comes back writable.
  const TDW sourceCopy = marker.GetAlignmentSource();
  EXPECT_FALSE(sourceCopy.IsReadOnlyTD());
  EXPECT_EQ(marker.RemoveAlignmentSource(), kNoError);
  EXPECT_TRUE(marker.GetAlignmentSource().IsNull());
  // The read-only handle of a writable marker holds its checked-in equal.
  const TDRAlignmentMarker r(marker.GetImpPtr(), 1);
  EXPECT_TRUE(r.IsReadOnlyTD());
  EXPECT_EQ(r.GetImp(), TDRAlignmentMarker().GetImp());
}

// InheritTDWFromParentTDR copies the parent's three elements and appends a fourth: a no-select
// marker whose source is the parent itself. With an empty parent it yields a null handle.
TEST(TDBlockHandles, ADerivedClusterEndsWithAMarkerOfItsParent) {
  const TDRCluster parent = ClusterOf({GetiB(), GetfD(), GetiL()});
  const TDWCluster child = InheritTDWFromParentTDR(parent);
  ASSERT_EQ(child.GetNumElts(), 4u);
  EXPECT_FALSE(child.IsReadOnlyTD());
  const TDR last = child.CheckIn().GetEltTD(3);
  ASSERT_TRUE(last.IsAlignmentMarker());
  EXPECT_TRUE(last.IsNoSelectTD());
  EXPECT_EQ(TDRAlignmentMarker(last.GetImpPtr(), 1).GetAlignmentSource().GetImp(), parent.GetImp());
  EXPECT_TRUE(InheritTDWFromParentTDR(TDRCluster()).IsNull());
}

// --- Identity and comparison -------------------------------------------------------

TEST(TDBlockCompare, KindsSizesCountsAndElements) {
  const TDRCluster intByte = ClusterOf({GetiL(), GetiB()});
  const struct {
    const char* what;
    TDR a, b;
    int32_t result;
  } cases[] = {
      {"blocks of a size", BlockOf(4), BlockOf(4), 0},
      {"blocks of two sizes", BlockOf(4), BlockOf(5), 0x100},
      {"block and aligned block", BlockOf(4), TDRAlignedBlock(4, 1), 0x100},
      {"aligned blocks", TDRAlignedBlock(4, 2), TDRAlignedBlock(4, 2), 0},
      {"aligned blocks of two alignments", TDRAlignedBlock(4, 2), TDRAlignedBlock(4, 4), 0x100},
      {"type blocks", TypeBlockOf(GetiL()), TypeBlockOf(GetiL()), 0},
      {"type blocks of other elements", TypeBlockOf(GetiL()), TypeBlockOf(GetfD()), GetiL().CmpTD(GetfD(), 0)},
      {"type block without element", TDRTypeBlock(), TypeBlockOf(GetiL()), 0x100},
      {"type and void block", TypeBlockOf(GetiL()), VoidBlockOf(GetiL(), 1), 0x100},
      {"void blocks of two alignments", VoidBlockOf(GetiL(), 2), VoidBlockOf(GetiL(), 8), 0},
      {"repeated blocks", Repeated(2, intByte), Repeated(2, intByte), 0},
      {"repeated blocks of two counts", Repeated(2, intByte), Repeated(3, intByte), 0x1000},
      {"repeated block without element", Repeated(2, intByte), TDRRepeatedBlock(), 0x1000},
      {"repeated block and cluster", Repeated(1, intByte), intByte, 0x100},
      {"markers", MarkerOf(intByte), MarkerOf(intByte), 0},
      {"markers of other sources", MarkerOf(intByte), MarkerOf(ClusterOf({GetiL()})), 0x1000},
      {"marker without source", TDRAlignmentMarker(), MarkerOf(intByte), 0x100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a.CmpTD(c.b, 0), c.result);
  }
}

// Although CmpTD calls them equal, void blocks of alignments 2 and 8 hash apart and intern to two
// implementations. A second alignment-8 block finds the first one.
TEST(TDBlockCompare, VoidBlocksOfTwoAlignmentsAreTwoTypes) {
  const TDRVoidBlock a = VoidBlockOf(GetiL(), 2);
  const TDRVoidBlock b = VoidBlockOf(GetiL(), 8);
  EXPECT_NE(a.GetHashValue(), b.GetHashValue());
  EXPECT_NE(a.GetImp(), b.GetImp());
  EXPECT_EQ(a.GetAlignment(), 2);
  EXPECT_EQ(b.GetAlignment(), 8);
  EXPECT_EQ(VoidBlockOf(GetiL(), 8).GetImp(), b.GetImp());
  // Clone and check-out keep the alignment.
  EXPECT_EQ(b.CheckOut().Clone().GetAlignment(), 8);
  // Sorting puts the smaller alignment first.
  EXPECT_LT(a.CompareForSorting(b), 0);
}

// Sorting is ascending by block size and by repeat count, so alignment 8 sorts after alignment 2.
TEST(TDBlockCompare, SortingOrders) {
  EXPECT_LT(BlockOf(3).CompareForSorting(BlockOf(5)), 0);
  EXPECT_GT(TDRAlignedBlock(4, 8).CompareForSorting(TDRAlignedBlock(4, 2)), 0);
  EXPECT_LT(Repeated(2, GetiL()).CompareForSorting(Repeated(3, GetiL())), 0);
}

// --- Type records ----------------------------------------------------------------

class BlockRecords : public ::testing::Test {
 protected:
  // Every record test runs with the type manager service acquired, and it is released in TearDown.
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  // Flattens one type into a handle, turns its bytes to hex and disposes of the handle. The status
  // is returned even when no handle was made, in which case hex is left as it was.
  ZvErr Flatten(const TDR& type, std::string* hex, PersistTDData* context = nullptr) {
    UHandle h = nullptr;
    ZvErr err = FlattenOneType(context ? context : &m_context, type, &h, nullptr);
    if (h) {
      *hex = Hex(std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)));
      DSDisposeHandle(h);
    }
    return err;
  }
  // Puts the bytes into a fresh handle for UnFlattenOneType. The copy is skipped for no bytes,
  // because data() of an empty vector need not point anywhere.
  ZvErr Read(const std::vector<uint8_t>& bytes, TDR* out) {
    UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    ZvErr err = UnFlattenOneType(&m_context, h, out, nullptr);
    DSDisposeHandle(h);
    return err;
  }
  TDR RoundTrip(const TDR& type) { return qxtest::RoundTripOneType(&m_context, type); }

  qxtest::ScopedTestApp m_app;
  // One persistence context serves every call of a test unless Flatten is given another.
  PersistTDData m_context{qxtest::ScopedTestApp::kVersion, nullptr};
};

// Each case checks the exact flattened bytes, then checks that reading them back gives the
// interned original, not merely an equal type.
TEST_F(BlockRecords, ExactBytesAndRoundTrips) {
  const struct {
    const char* what;
    TDR type;
    const char* bytes;
  } cases[] = {
      {"block", BlockOf(10), "00 00 00 01  00 08 00 60 00 00 00 0A  00 01 00 00"},
      {"aligned block", TDRAlignedBlock(10, 4), "00 00 00 01  00 0A 00 63 00 00 00 0A 00 04  00 01 00 00"},
      {"type block", TypeBlockOf(GetiL()),
       "00 00 00 02  00 05 00 03 00  00 06 00 61 00 00  00 01 00 01"},
      {"repeated block", Repeated(3, GetiL()),
       "00 00 00 02  00 05 00 03 00  00 0A 00 64 00 00 00 03 00 00  00 01 00 01"},
      {"marker", MarkerOf(ClusterOf({GetiL()})),
       "00 00 00 03  00 05 00 03 00  00 08 00 50 00 01 00 00  00 06 80 65 00 01  00 01 00 02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string hex;
    ASSERT_EQ(Flatten(c.type, &hex), kNoError);
    EXPECT_EQ(hex, Hex(Bytes(c.bytes)));
    EXPECT_EQ(RoundTrip(c.type).GetImp(), c.type.GetImp());
  }
}

// A void block's alignment is not kept by a round trip: it returns with alignment 1 and the same
// element. An aligned block keeps both its size and its alignment.
TEST_F(BlockRecords, AVoidBlockComesBackWithAlignmentOne) {
  const TDRVoidBlock v = VoidBlockOf(GetiL(), 4);
  const TDRVoidBlock back(RoundTrip(v).GetImpPtr(), 1);
  ASSERT_TRUE(back.GetImp());
  EXPECT_EQ(back.GetAlignment(), 1);
  EXPECT_EQ(back.GetEltTD().GetImp(), GetiL().GetImp());
  const TDRAlignedBlock aligned(RoundTrip(TDRAlignedBlock(10, 4)).GetImpPtr(), 1);
  EXPECT_EQ(aligned.GetBlockSize(), 10);
  EXPECT_EQ(aligned.GetAlignment(), 4);
}

// A type, void or repeated block without an element cannot be flattened, and Flatten answers
// kGenericFailure.
TEST_F(BlockRecords, BlocksWithoutAnElementCannotBeWritten) {
  for (const TDR& t : {TDR(TDRTypeBlock()), TDR(TDRVoidBlock()), TDR(TDRRepeatedBlock())}) {
    SCOPED_TRACE(t.GetTypeCode());
    std::string hex;
    EXPECT_EQ(Flatten(t, &hex), kGenericFailure);
  }
}

// The two contexts sit on either side of the version boundary. The lower one refuses the cluster
// holding a marker and reports the invalid write; the other writes it and makes no such report.
TEST_F(BlockRecords, OldWritersRefuseAMarker) {
  const TDRCluster c = ClusterOf({GetiB(), MarkerOf(ClusterOf({GetfD()}))});
  ReportCapture capture;
  PersistTDData old(0x08601fff, nullptr), newer(0x08602000, nullptr);
  std::string hex;
  EXPECT_EQ(Flatten(c, &hex, &old), kGenericFailure);
  EXPECT_TRUE(capture.Has(0x32068b2a, "Invalid type write"));
  capture.Clear();
  EXPECT_EQ(Flatten(c, &hex, &newer), kNoError);
  EXPECT_TRUE(capture.WithId(0x32068b2a).empty());
}

TEST_F(BlockRecords, ARepeatCountTooLargeForItsDataIsRefused) {
  // An int32 element (record 0) repeated 0x20000000 times: 2 GiB of data.
  TDR out;
  ReportCapture capture;
  // The list reader reports any record it cannot make as 2; the block's own
  // refusal is its report.
  EXPECT_NE(Read(Bytes("00 00 00 02  00 05 00 03 00  00 0A 00 64 20 00 00 00 00 00  00 01 00 01"), &out),
            kNoError);
  // A refused record leaves the output handle null.
  EXPECT_TRUE(out.IsNull());
  EXPECT_EQ(capture.WithId(0x4b1e0c64).size(), 1u);
  // A count that fits reads.
  EXPECT_EQ(Read(Bytes("00 00 00 02  00 05 00 03 00  00 0A 00 64 1F FF FF FF 00 00  00 01 00 01"), &out), kNoError);
  EXPECT_EQ(TDRRepeatedBlock(out.GetImpPtr(), 1).GetNumBlocks(), 0x1FFFFFFFu);
}

// Each record is refused with its own report. Two blocks of 0x7FFFFFFC bytes add up past 31 bits.
// The block and aligned block sizes have their top bit set, which makes them negative as int32.
TEST_F(BlockRecords, DataLayoutsBeyondThirtyOneBitsOrOfNegativeSizeAreRefused) {
  const struct {
    const char* what;
    const char* bytes;
    uint32_t id;
  } cases[] = {
      // A cluster of two repeated blocks of 0x7FFFFFFC bytes each.
      {"cluster", "00 00 00 03  00 05 00 03 00  00 0A 00 64 1F FF FF FF 00 00  00 0A 00 50 00 02 00 01 00 01  00 01 00 02",
       0x4b1e0c67},
      {"block", "00 00 00 01  00 08 00 60 FF FF FF F6  00 01 00 00", 0x4b1e0c66},
      {"aligned block", "00 00 00 01  00 0A 00 63 80 00 00 00 00 04  00 01 00 00", 0x4b1e0c66},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDR out;
    ReportCapture capture;
    EXPECT_NE(Read(Bytes(c.bytes), &out), kNoError);
    EXPECT_TRUE(out.IsNull());
    EXPECT_EQ(capture.WithId(c.id).size(), 1u);
  }
}

TEST_F(BlockRecords, AnAlignmentThatIsNoPowerOfTwoIsRefused) {
  // A cluster {aligned block of size 0 and alignment 5, int32}: laid out from
  // an address that is no multiple of 5, its int32 would lie beyond its size.
  const struct {
    const char* alignment;
    bool read;
  } cases[] = {{"00 00", true}, {"00 01", true}, {"00 08", true}, {"80 00", true}, {"00 05", false}, {"00 06", false}};
  // Alignments 0, 1, 8 and 0x8000 are read; 5 and 6 are refused with one report each.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alignment);
    TDR out;
    ReportCapture capture;
    // The alignment bytes are spliced into the aligned block's record, right after its size of 0.
    const ZvErr err = Read(Bytes(std::string("00 00 00 03  00 0A 00 63 00 00 00 00 ") + c.alignment +
                                 "  00 05 00 03 00  00 0A 00 50 00 02 00 00 00 01  00 01 00 02"),
                           &out);
    EXPECT_EQ(err == kNoError, c.read);
    EXPECT_EQ(out.IsNull(), !c.read);
    EXPECT_EQ(capture.WithId(0x4b1e0c65).size(), c.read ? 0u : 1u);
  }
}

// With the flattened-type cache on, the counts 3 and 4 round-trip to their own implementations,
// and a again after b still gives a. So the cache tells blocks apart by repeat count.
TEST_F(BlockRecords, RepeatedBlocksPassThroughTheFlattenedTypeCache) {
  qxtest::StartFlatTypeCache();
  const TDRRepeatedBlock a = Repeated(3, GetiL());
  const TDRRepeatedBlock b = Repeated(4, GetiL());
  EXPECT_EQ(RoundTrip(a).GetImp(), a.GetImp());
  EXPECT_EQ(RoundTrip(b).GetImp(), b.GetImp());
  EXPECT_EQ(RoundTrip(a).GetImp(), a.GetImp());
  qxtest::StopFlatTypeCache();
}

// --- Data -------------------------------------------------------------------------

TEST(TDBlockData, ARepeatedBlockReadsAndWritesItsRepeatsInOneCall) {
  // Host alignment 4 gives the {int32, int8} repeat an 8-byte stride. The buffer holds two data of
  // three repeats each, six repeats in all at offsets 8*i.
  HostAlignment host(4);
  const TDRRepeatedBlock r = Repeated(3, ClusterOf({GetiL(), GetiB()}));
  ASSERT_EQ(r.DataSizeCore(nullptr), 24);
  EXPECT_EQ(r.DataShape(), kDataShapePlain);
  EXPECT_TRUE(r.IsFlatDataFixedSize());
  std::vector<uint8_t> value(48, 0xEE), back(48, 0);
  for (int i = 0; i < 6; ++i) {
    int32_t n = 0x01020300 + i;
    std::memcpy(&value[static_cast<size_t>(8 * i)], &n, 4);
    value[static_cast<size_t>(8 * i + 4)] = static_cast<uint8_t>(0xA0 + i);
  }
  qxtest::TestWriter writer;
  int32_t err = 0;
  // Flattened, a repeat is 4 + 1 = 5 bytes with no padding, so one datum is 15 bytes and two are
  // 30. The 0xEE padding bytes are never written.
  EXPECT_EQ(r.WriteData(writer.Get(), value.data(), 2, &err), 30);
  EXPECT_EQ(err, kNoError);
  const std::vector<uint8_t> written = writer.Bytes();
  ASSERT_EQ(written.size(), 30u);
  EXPECT_EQ(Hex(std::vector<uint8_t>(written.begin(), written.begin() + 10)),
            Hex(Bytes("01 02 03 00 A0 01 02 03 01 A1")));
  // The flat size is fixed, so it is 15 whether or not a datum is passed.
  EXPECT_EQ(r.FlatDataSize(writer.Get(), value.data()), 15u);
  EXPECT_EQ(r.FlatDataSize(writer.Get(), nullptr), 15u);

  qxtest::TestReader reader(writer.Bytes());
  EXPECT_EQ(r.ReadData(reader.Get(), back.data(), 2, &err), 30);
  EXPECT_EQ(err, kNoError);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Only the five data bytes of each repeat are compared; padding in back keeps its zeros.
    EXPECT_EQ(std::memcmp(&back[static_cast<size_t>(8 * i)], &value[static_cast<size_t>(8 * i)], 5), 0);
  }
  EXPECT_EQ(CompareDataTDR(r, value.data(), value.data(), 0, 0), 0);
}

TEST(TDBlockData, RepeatedStringsAreInflatedCopiedComparedAndReleasedOneByOne) {
  // Host alignment is the pointer size, so two string handles take exactly 2 * sizeof(void*)
  // bytes.
  HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  const TDRRepeatedBlock r = Repeated(2, GetStringTD());
  const int32_t size = r.DataSizeCore(nullptr);
  ASSERT_EQ(size, static_cast<int32_t>(2 * sizeof(void*)));
  EXPECT_NE(r.DataShape(), kDataShapePlain);
  EXPECT_EQ(TDNumBlocks(r), 2u);
  std::vector<uint8_t> a(static_cast<size_t>(size)), b(static_cast<size_t>(size));
  ASSERT_EQ(r.InflateDefData(a.data(), 0, 1, 0), kNoError);
  ASSERT_EQ(r.InflateDefData(b.data(), 0, 1, 0), kNoError);
  auto* texts = reinterpret_cast<LStrHandle*>(a.data());
  for (int i = 0; i < 2; ++i) {
    texts[i] = reinterpret_cast<LStrHandle>(DSNewHClr(4));
    ASSERT_EQ(CToLHStr(i ? "second" : "first", texts[i]), kNoError);
  }
  EXPECT_NE(CompareDataTDR(r, a.data(), b.data(), 0, 0), 0);
  // CopyData gives each repeat a handle of its own holding the same text, so the copy compares
  // equal while sharing no handle.
  ASSERT_EQ(r.CopyData(a.data(), b.data()), kNoError);
  auto* copies = reinterpret_cast<LStrHandle*>(b.data());
  ASSERT_NE(copies[1], nullptr);
  EXPECT_NE(copies[1], texts[1]);
  EXPECT_EQ(std::string(reinterpret_cast<char*>((*copies[1])->str), (*copies[1])->cnt), "second");
  EXPECT_EQ(CompareDataTDR(r, a.data(), b.data(), 0, 0), 0);
  EXPECT_EQ(r.VerifyData(b.data(), nullptr), 0);
  // Reset brings every repeat back to the default datum.
  std::vector<uint8_t> fresh(static_cast<size_t>(size));
  ASSERT_EQ(r.InflateDefData(fresh.data(), 0, 1, 0), kNoError);
  // Reset is checked against a freshly inflated datum, repeat by repeat.
  ASSERT_EQ(r.ResetToDefaultData(b.data()), kNoError);
  EXPECT_EQ(CompareDataTDR(r, b.data(), fresh.data(), 0, 0), 0);
  // Deflating releases the handles of all three data.
  for (auto* d : {&a, &b, &fresh}) r.DeflateData(d->data(), d->data() + size, 1);
}

// Elements whose data are nothing are passed over by the walks over a datum,
// but where they align what follows (a void block of alignment 8, no int32
// repeated) the following element is still found at its place: by the
// cluster's own walks and by its plan alike.
TEST(TDBlockData, ElementsWithoutDataStillAlignWhatFollowsThem) {
  HostAlignment host(8);
  // Host alignment 8. int8 at 0; the void block aligns the next int8 to 8. It ends at 9, and the
  // zero-repeat int32 block aligns to 12, so the int16 sits at 12. The 14 bytes round up to 16.
  const TDRCluster c = ClusterOf({GetiB(), VoidBlockOf(GetiB(), 8), GetiB(), ClusterOf({}), GetVoidTD(),
                                  Repeated(0, GetiL()), GetiW()});
  ASSERT_EQ(c.GetEltOffset(2, nullptr), 8);
  ASSERT_EQ(c.GetEltOffset(6, nullptr), 12);
  ASSERT_EQ(c.DataSizeCore(nullptr), 16);
  for (bool plans : {true, false}) {
    SCOPED_TRACE(plans ? "plans" : "walks");
    // Both data paths, plans and walks, must agree, so each assertion below runs under each.
    TDSetDataPlansEnabled(plans);
    std::vector<uint8_t> value(16, 0), back(16, 0xEE), copy(16, 0);
    value[0] = 0x11;
    value[8] = 0x22;
    const uint16_t word = 0x3344;
    std::memcpy(&value[12], &word, 2);
    qxtest::TestWriter writer;
    int32_t err = 0;
    c.WriteData(writer.Get(), value.data(), 1, &err);
    EXPECT_EQ(err, kNoError);
    // Only the three data bytes and the int16 are written. The void block, empty cluster, void and
    // zero-repeat block write nothing.
    EXPECT_EQ(Hex(writer.Bytes()), Hex(Bytes("11 22 33 44")));
    EXPECT_EQ(c.FlatDataSize(writer.Get(), value.data()), 4u);
    qxtest::TestReader reader(writer.Bytes());
    // back is given default data before reading, as ReadData expects an inflated datum.
    ASSERT_EQ(c.InflateDefData(back.data(), 0, 1, 0), kNoError);
    c.ReadData(reader.Get(), back.data(), 1, &err);
    EXPECT_EQ(err, kNoError);
    EXPECT_EQ(back[8], 0x22);
    EXPECT_EQ(CompareDataTDR(c, value.data(), back.data(), 0, 0), 0);
    ASSERT_EQ(c.CopyData(value.data(), copy.data()), kNoError);
    EXPECT_EQ(copy[8], 0x22);
    copy[8] = 0x23;
    // Changing the byte at offset 8 from 0x22 to 0x23 makes value compare below copy, which shows
    // the element after the void block is compared at its place.
    EXPECT_LT(CompareDataTDR(c, value.data(), copy.data(), 0, 0), 0);
  }
  // Plans are switched back on so later tests see the default path.
  TDSetDataPlansEnabled(true);
}

// An element without storage that counts the default data asked of it.
class CountingVoidImp : public qxtest::TestLeafImp {
 public:
  // Every clone made by MakeEmptyImp shares the same counter, so calls are counted across copies.
  explicit CountingVoidImp(int32_t* calls) : TestLeafImp(kTDVoidCode, 0x5EED), m_calls(calls) {}
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) CountingVoidImp(m_calls)); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 0; }
  ZvErr InflateDefData(void*, int32_t, int32_t, int32_t) const override {
    ++*m_calls;
    return kNoError;
  }
  ZvErr ResetToDefaultData(void*) const override {
    ++*m_calls;
    return kNoError;
  }
  int32_t ReadData(QXDataReader*, void*, int32_t, int32_t*) const override {
    ++*m_calls;
    return 0;
  }
  int32_t WriteData(QXDataWriter*, const void*, int32_t, int32_t*) const override {
    ++*m_calls;
    return 0;
  }
  uint32_t FlatDataSize(QXDataWriter*, const void*) const override {
    ++*m_calls;
    return 0;
  }

 private:
  int32_t* m_calls;
};

TEST(TDBlockData, RepeatsWithoutStorageTakeNoTurnEach) {
  // A record can repeat an element without storage 2^31 - 1 times; its
  // default data is nothing, made without a turn per repeat.
  int32_t calls = 0;
  // 0x7FFFFFFF repeats of a zero-size element give a zero-size datum.
  const TDRRepeatedBlock r = Repeated(0x7FFFFFFF, TDR(TDImpPtr(new CountingVoidImp(&calls)), 1));
  ASSERT_EQ(r.DataSizeCore(nullptr), 0);
  uint8_t datum = 0xAA;
  EXPECT_EQ(r.InflateDefData(&datum, 0, 1, 0), kNoError);
  EXPECT_EQ(r.ResetToDefaultData(&datum), kNoError);
  // No call reached the element and the byte was left alone, so default data was made without
  // visiting each repeat.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(datum, 0xAA);

  // Its data, two elements a repeat, is read and written in one turn: the
  // first repeat consumes and writes nothing, and so would every other.
  TDWCluster pair(static_cast<const unsigned char*>(nullptr));
  const TDR element(TDImpPtr(new CountingVoidImp(&calls)), 1);
  ASSERT_EQ(pair.AppendEltTD(element), kNoError);
  ASSERT_EQ(pair.AppendEltTD(element), kNoError);
  const TDRRepeatedBlock pairs = Repeated(0x7FFFFFFF, pair.CheckIn());
  qxtest::TestReader reader(Bytes("EE"));
  int32_t error = 0;
  // The one 0xEE byte is not consumed. Each of the pair's two elements is called once for the
  // whole block, which brings the count to 2.
  EXPECT_EQ(pairs.ReadData(reader.Get(), &datum, 1, &error), 0);
  EXPECT_EQ(error, kNoError);
  EXPECT_EQ(calls, 2);
  qxtest::TestWriter writer;
  EXPECT_EQ(pairs.WriteData(writer.Get(), &datum, 1, &error), 0);
  EXPECT_EQ(error, kNoError);
  // Writing adds one call per element, 4 in all, and writes nothing.
  EXPECT_EQ(calls, 4);
  EXPECT_TRUE(writer.Bytes().empty());

  // Its flattened size is the first repeat's, times the repeats.
  EXPECT_EQ(pairs.FlatDataSize(writer.Get(), &datum), 0u);
  EXPECT_EQ(calls, 6);
}

TEST(TDBlockData, RepeatsShareTheDefaultDataBoundOfOneDatum) {
  // Each 160 MiB string passes the bound alone; two of them do not.
  const TDRRepeatedBlock r = Repeated(2, TDRString(nullptr, 0x0A000000));
  std::vector<uint8_t> datum(static_cast<size_t>(r.DataSizeCore(nullptr)));
  ReportCapture capture;
  EXPECT_EQ(r.InflateDefData(datum.data(), 0, 1, 0), kOutOfMemory);
  const std::vector<qxtest::Report> reports = capture.WithId(0x7d4c0110);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, kDbgError);
  // The first repeat was made; the second handle stays null, which is why the datum can still be
  // deflated.
  EXPECT_EQ(reinterpret_cast<LStrHandle*>(datum.data())[1], nullptr);
  r.DeflateData(datum.data(), datum.data() + datum.size(), 1);
}

// A repeated block of strings is neither plain nor fixed-size flat. With no repeats, or no
// element, it is plain and fixed but not defined.
TEST(TDBlockData, ShapeAndDefinednessFollowTheElementUnlessThereAreNoRepeats) {
  const struct {
    const char* what;
    TDR type;
    bool plain, fixedFlat, defined;
  } cases[] = {
      {"numbers", Repeated(2, GetiL()), true, true, true},
      {"strings", Repeated(2, GetStringTD()), false, false, true},
      {"no repeats of strings", Repeated(0, GetStringTD()), true, true, false},
      {"no element", TDRRepeatedBlock(), true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.type.DataShape() == kDataShapePlain, c.plain);
    EXPECT_EQ(c.type.IsFlatDataFixedSize() != 0, c.fixedFlat);
    EXPECT_EQ(c.type.DefinedType(0) != 0, c.defined);
  }
}

// Records each visited type code, OR-ing 0x1000 onto writable views, so a writable repeated block
// shows apart from a read-only one.
class KindRecorder : public ITDVisitor {
 public:
  void VisitTDW(TDW& type) override { seen.push_back(type.GetTypeCode() | 0x1000); }
  void VisitTDR(TDR& type) override { seen.push_back(type.GetTypeCode()); }
  std::vector<int32_t> seen;
};

TEST(TDBlockHandles, VisitorsSeeTheViewThatMatchesTheCheckIn) {
  KindRecorder v;
  for (const TDR& t : {TDR(BlockOf(1)), TDR(TDRAlignedBlock(1, 2)), TDR(TypeBlockOf(GetiL())),
                       TDR(VoidBlockOf(GetiL(), 2)), TDR(Repeated(1, GetiL())), TDR(TDRAlignmentMarker())}) {
    EXPECT_EQ(t.Accept(&v), 1);
  }
  EXPECT_EQ(TDWRepeatedBlock().Accept(&v), 1);
  // The read-only handles reach VisitTDR; only the last, a checked-out repeated block, reaches
  // VisitTDW.
  EXPECT_EQ(v.seen, (std::vector<int32_t>{0x60, 0x63, 0x61, 0x62, 0x64, 0x65, 0x1064}));
}

TEST(TDBlockData, RawBlocksCopyTheirBytes) {
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  const struct {
    const char* what;
    TDR type;
    size_t moved;
  } cases[] = {
      {"block", BlockOf(5), 5},
      {"aligned block", TDRAlignedBlock(3, 4), 3},
      {"type block", TypeBlockOf(GetiL()), 4},
      {"void block", VoidBlockOf(GetiL(), 4), 0},
      {"marker", MarkerOf(ClusterOf({GetiL()})), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t dst[6] = {};
    EXPECT_EQ(c.type.CopyData(src, dst), kNoError);
    // A block copies its size (5), an aligned block its size (3), a type block its element (4),
    // and void blocks and markers nothing. Bytes past that stay zero.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(dst[i], i < c.moved ? src[i] : 0);
  }
  const uint8_t other[5] = {1, 2, 3, 4, 9};
  // The data differ first at the last byte, 9 against 5, so the comparison is positive.
  EXPECT_GT(CompareDataTDR(BlockOf(5), other, src, 0, 0), 0);
}

TEST(TDBlockData, ConvertingCopiesCheckTheirDestination) {
  HostAlignment host(4);
  const TDRCluster intByte = ClusterOf({GetiL(), GetiB()});
  const struct {
    const char* what;
    TDR from, to;
    ZvErr status;
    uint32_t id;
    const char* text;
  } cases[] = {
      {"same block", BlockOf(4), BlockOf(4), kNoError, 0, nullptr},
      {"block into aligned block", BlockOf(4), TDRAlignedBlock(4, 1), kBadArgument, 0xd436802f,
       "CopyDataConvert tcDst=0x00000063, tcSrc=0x00000060"},
      {"blocks of two sizes", BlockOf(4), BlockOf(2), kBadArgument, 0x1df318eb, "CopyDataConvert sz=2, szSrc=4"},
      {"type blocks", TypeBlockOf(GetiL()), TypeBlockOf(GetiL()), kNoError, 0, nullptr},
      {"type blocks of other elements", TypeBlockOf(GetiL()), TypeBlockOf(GetfD()), kBadArgument, 0x79052bd0,
       "CopyDataConvert block reallooc? tcDst=0x00000061, tcSrc=0x00000061"},
      {"repeated into cluster", Repeated(1, intByte), intByte, kBadArgument, 0x36a8a699,
       "CopyDataConvert:  destination is not a repeated block!"},
      {"repeated blocks of two counts", Repeated(1, intByte), Repeated(2, intByte), kBadArgument, 0x9dc0d244,
       "CopyDataConvert elts=2, eltsSrc=1"},
      {"marker", MarkerOf(intByte), GetiL(), kNoError, 0, nullptr},
  };
  // src and dst are shared by all cases; each status depends only on the types.
  uint8_t src[64] = {1, 2, 3, 4}, dst[64] = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;
    EXPECT_EQ(TDR(c.from).CopyDataConvert(c.to, src, dst, 0), c.status);
    // Only refusals carry a report id and text to check.
    if (c.text) {
      EXPECT_TRUE(capture.Has(c.id, c.text));
    }
  }

  // Repeats convert element by element, each side at its own layout.
  const TDRCluster byteInt = ClusterOf({GetiB(), GetiL()});
  const TDRCluster shortDouble = ClusterOf({GetiW(), GetfD()});
  const TDRRepeatedBlock from = Repeated(2, byteInt);
  const TDRRepeatedBlock to = Repeated(2, shortDouble);
  ASSERT_EQ(from.DataSizeCore(nullptr), 16);
  ASSERT_EQ(to.DataSizeCore(nullptr), 24);
  std::vector<uint8_t> in(16, 0), out(24, 0xEE);
  const int8_t bytes[2] = {-3, 5};
  const int32_t ints[2] = {7, 1000};
  for (int i = 0; i < 2; ++i) {
    std::memcpy(&in[static_cast<size_t>(8 * i)], &bytes[i], 1);
    std::memcpy(&in[static_cast<size_t>(8 * i + 4)], &ints[i], 4);
  }
  EXPECT_EQ(TDR(from).CopyDataConvert(to, in.data(), out.data(), 0), kNoError);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    int16_t s = 0;
    double d = 0;
    // Each output repeat is read at its own 12-byte stride, not at the 8-byte stride of the input.
    std::memcpy(&s, &out[static_cast<size_t>(12 * i)], 2);
    std::memcpy(&d, &out[static_cast<size_t>(12 * i + 4)], 8);
    EXPECT_EQ(s, bytes[i]);
    EXPECT_EQ(d, static_cast<double>(ints[i]));
  }
}

TEST(TDBlockDebug, PrintsTheKindLines) {
  ReportCapture capture;
  // The prefix starts each printed line, with a tab before its key.
  Repeated(3, GetiL()).GetImp()->PrintDebugStr(reinterpret_cast<const unsigned char*>(">"));
  TDRAlignedBlock(10, 4).GetImp()->PrintDebugStr(reinterpret_cast<const unsigned char*>(">"));
  std::vector<std::string> lines;
  for (const auto& r : capture.Reports()) lines.push_back(r.text);
  // Lines must match exactly; the order of the reports is not checked.
  auto has = [&](const std::string& text) {
    for (const auto& l : lines) {
      if (l == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(">\ttype = repeated block"));
  EXPECT_TRUE(has(">\tnumber of blocks = 3"));
  EXPECT_TRUE(has(">\ttype = aligned block"));
  EXPECT_TRUE(has(">\talignment = 4"));
  EXPECT_TRUE(has(">\tblock size = 10"));
}

}  // namespace
