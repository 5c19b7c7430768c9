// Feature flag sets, SIMD derivation, id-field widths, vendor tables and the
// report function.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SimulatedMachine.h"
#include "zorvik/CPUFeatureFlagSet.h"
#include "zorvik/CPUFunctions.h"
#include "zorvik/CPUInfo.h"

using cputest::CPUReports;

// The two constructor arguments act as the low and high 32-bit halves of one 64-bit set. Shifting
// (0x80000001, 0x1) left by one carries bit 31 of the low half into bit 0 of the high half, which
// gives (0x2, 0x3).
TEST(CPUFeatureFlagSet, HalvesCombineAsOneSixtyFourBitSet) {
  CPUFeatureFlagSet a(0x80000001u, 0x1);
  EXPECT_EQ(a << 1, CPUFeatureFlagSet(0x2, 0x3));
  EXPECT_EQ(a << 32, CPUFeatureFlagSet(0, 0x80000001u));
  // A shift count of 64 clears every bit instead of wrapping around.
  EXPECT_TRUE((a << 64).IsEmpty());
  // AND works on each half: 0x80000001 & 0xFFFF leaves 1 in the low half, and 1 & 0xFFFF leaves 1
  // in the high half.
  EXPECT_EQ(a & CPUFeatureFlagSet(0xFFFF, 0xFFFF), CPUFeatureFlagSet(1, 1));
  CPUFeatureFlagSet b(0x10, 0);
  b |= CPUFeatureFlagSet(0x1, 0x20);
  EXPECT_EQ(b, CPUFeatureFlagSet(0x11, 0x20));
  // Only the high half differs here (0x20 against 0x21), which is enough for inequality.
  EXPECT_TRUE(b != CPUFeatureFlagSet(0x11, 0x21));
  b.Clear();
  EXPECT_TRUE(b.IsEmpty());
}

TEST(CPUFeatureFlagSet, EachNamedFlagIsItsBitAndName) {
  struct Case {
    // Holding a pointer to the accessor, not the set, lets the table name each flag by its
    // accessor function.
    const CPUFeatureFlagSet& (*flag)();
    uint32_t bit;
    const char* name;
  };
  const Case cases[] = {{CPUFeatureFPU, 0, "FPU"},         {CPUFeatureCX8, 9, "CX8"},
                        {CPUFeatureSSE, 31, "SSE"},        {CPUFeatureSSE2, 32, "SSE2"},
                        {CPUFeatureSSE4_1, 35, "SSE4.1"},  {CPUFeature6x86MX, 7, "6x86MX"},
                        {CPUFeature3DNowPF, 42, "3DNowPF"}, {CPUFeatureHypervisor, 44, "Hypervisor"},
                        {CPUFeatureAVX512, 56, "AVX512"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected set is one low bit shifted by the flag's bit number, so bits 32 and up land in
    // the high half. For example, SSE2 at 32 becomes high-half bit 0.
    EXPECT_EQ(c.flag(), CPUFeatureFlagSet(1, 0) << c.bit);
    EXPECT_STREQ(CPUFeatureNames[c.bit], c.name);
  }
  EXPECT_TRUE(CPUFeatureNone().IsEmpty());
  // Every name is distinct and every constant has exactly its own bit.
  for (uint32_t i = 0; i < kNumCPUFeatures; ++i) {
    // Only the names are compared pairwise here; the bit of each listed constant is checked by the
    // table loop above.
    for (uint32_t j = i + 1; j < kNumCPUFeatures; ++j) EXPECT_STRNE(CPUFeatureNames[i], CPUFeatureNames[j]);
  }
}

// SIMD indices below kFirstAVX512SubFeature map back to a CPU feature set with the same name.
// Indices from that point on have no CPU flag at all.
TEST(CPUFeatureFlagSet, SIMDIndicesMirrorTheCPUFlagsOfTheSameName) {
  for (uint32_t i = 0; i < kFirstAVX512SubFeature; ++i) {
    SCOPED_TRACE(CPUSIMDFeatureNames[i]);
    const CPUFeatureFlagSet& flag = SIMDIndexToCPUFeature(i);
    uint32_t bit = 0;
    while (bit < 64 && (flag & (CPUFeatureFlagSet(1, 0) << bit)).IsEmpty()) ++bit;
    ASSERT_LT(bit, kNumCPUFeatures);
    EXPECT_STREQ(CPUFeatureNames[bit], CPUSIMDFeatureNames[i]);
  }
  for (uint32_t i = kFirstAVX512SubFeature; i < kNumCPUSIMDFeatures; ++i) EXPECT_TRUE(SIMDIndexToCPUFeature(i).IsEmpty());
  // The SIMD set has its own numbering: AVX512F is SIMD bit 24 and AVX512BW bit 30, apart from the
  // CPU feature bits.
  EXPECT_EQ(CPUSIMDFeatureAVX512F(), CPUSIMDFeatureOne() << 24);
  EXPECT_EQ(CPUSIMDFeatureAVX512BW(), CPUSIMDFeatureOne() << 30);
  EXPECT_STREQ(CPUSIMDFeatureNames[24], "AVX512F");
}

namespace {
// ORs the set returned by each accessor into a default-constructed set.
CPUFeatureFlagSet Flags(std::initializer_list<const CPUFeatureFlagSet& (*)()> flags) {
  CPUFeatureFlagSet s;
  for (auto f : flags) s |= f();
  return s;
}
// True when SIMD bit index is set in simd.
bool HasSIMD(const CPUFeatureFlagSet& simd, uint32_t index) {
  return !(simd & (CPUSIMDFeatureOne() << index)).IsEmpty();
}
// SIMD bit positions the derivation test checks; they follow the CPUSIMDFeatureNames numbering.
constexpr uint32_t kSIMD_MMX = 0, kSIMD_SSE = 4, kSIMD_SSE4A = 10, kSIMD_AVX = 16, kSIMD_OSXSAVE = 18,
                   kSIMD_AVX2 = 22;
}  // namespace

// The cases show how XCR0 gates the result. Without OSXSAVE, SSE follows the CPU flag alone. With
// OSXSAVE, SSE also needs XCR0 bit 1 (0x2). AVX needs XSAVE, OSXSAVE and both bits 1 and 2 (0x6).
TEST(DeriveSIMDFeatureFlags, SavedStateDecidesSSEAndAVX) {
  struct Case {
    const char* what;
    CPUFeatureFlagSet cpu;
    uint64_t xcr0;
    bool sse, avx;
  };
  const CPUFeatureFlagSet sseOnly = Flags({CPUFeatureMMX, CPUFeatureSSE});
  const CPUFeatureFlagSet withOS = Flags({CPUFeatureMMX, CPUFeatureSSE, CPUFeatureOSXSAVE});
  const CPUFeatureFlagSet avxFull = Flags({CPUFeatureSSE, CPUFeatureXSAVE, CPUFeatureOSXSAVE, CPUFeatureAVX});
  const Case cases[] = {
      {"OSXSAVE absent keeps SSE", sseOnly, 0, true, false},
      {"OSXSAVE with XCR0 0 drops SSE", withOS, 0, false, false},
      {"OSXSAVE with SSE state keeps SSE", withOS, 0x2, true, false},
      {"AVX needs SSE and AVX state", avxFull, 0x2, true, false},
      {"AVX with both states", avxFull, 0x6, true, true},
      {"AVX without XSAVE", Flags({CPUFeatureSSE, CPUFeatureOSXSAVE, CPUFeatureAVX}), 0x6, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CPUFeatureFlagSet simd = DeriveSIMDFeatureFlags(c.cpu, c.xcr0);
    EXPECT_EQ(HasSIMD(simd, kSIMD_SSE), c.sse);
    EXPECT_EQ(HasSIMD(simd, kSIMD_AVX), c.avx);
  }
  // Plain ones need no saved state; AVX2 follows AVX; sub-features never come from the CPU flags.
  const CPUFeatureFlagSet all(0xFFFFFFFFu, 0xFFFFFFFFu);
  // With every CPU flag on but XCR0 at 0, MMX and OSXSAVE survive, while SSE4A and AVX2 stay
  // clear.
  const CPUFeatureFlagSet none = DeriveSIMDFeatureFlags(all, 0);
  EXPECT_TRUE(HasSIMD(none, kSIMD_MMX));
  EXPECT_TRUE(HasSIMD(none, kSIMD_OSXSAVE));
  EXPECT_FALSE(HasSIMD(none, kSIMD_SSE4A));
  EXPECT_FALSE(HasSIMD(none, kSIMD_AVX2));
  const CPUFeatureFlagSet full = DeriveSIMDFeatureFlags(all, 0x6);
  EXPECT_TRUE(HasSIMD(full, kSIMD_AVX2));
  // With XCR0 0x6, exactly SIMD bits 0 to 23 come out set. That stops just below AVX512F at 24,
  // although every CPU flag, AVX512 included, is on.
  EXPECT_EQ(full, CPUFeatureFlagSet(0x00FFFFFF, 0));
}

TEST(BitsToRepresent, WidthOfAnIdField) {
  // The width is the bits needed for ids 0..n-1: 2 needs 1, 3 and 4 need 2, 5 to 8 need 3, 9 needs
  // 4. The expected values for 0 (16) and 0x10001 (0, like 1) match a count over the low 16 bits
  // of n in which 0 stands for 65536.
  const uint32_t cases[][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {0, 16}, {0x10001, 0}};
  for (const auto& c : cases) EXPECT_EQ(BitsToRepresent(c[0]), c[1]) << "n = " << c[0];
}

// The second argument picks the CPU table or the hypervisor table. An unmatched name still returns
// a row: "< Unknown > " with id 0 for CPUs, "<Hypervisor>" with id 0 for hypervisors.
TEST(VendorTables, LookupByName) {
  struct Case {
    const char* signature;
    bool hypervisor;
    uint32_t id;
    const char* row;
  };
  // "AMD ISBETTER" has a row of its own that shares id 2 with "AuthenticAMD". The KVM signature,
  // padded with NULs to twelve bytes, matches the row "KVMKVMKVM".
  const Case cases[] = {{"GenuineIntel", false, 1, "GenuineIntel"},
                        {"AMD ISBETTER", false, 2, "AMD ISBETTER"},
                        {"CentaurHauls", false, 3, "CentaurHauls"},
                        {"Vortex86 SoC", false, 11, "Vortex86 SoC"},
                        {"HygonGenuine", false, 0, "< Unknown > "},
                        {"KVMKVMKVM\0\0\0", true, 7, "KVMKVMKVM"},
                        {"XenVMMXenVMM", true, 4, "XenVMMXenVMM"},
                        {"Something   ", true, 0, "<Hypervisor>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const CPUVendorEntry* row = LookupVendorByName(c.signature, c.hypervisor);
    EXPECT_EQ(row->id, c.id);
    EXPECT_STREQ(row->signature, c.row);
  }
}

TEST(VendorTables, LookupByID) {
  const CPUVendorEntry* xen2 = LookupVendorByID(5, true);
  EXPECT_EQ(xen2->id, 5u);
  // The pointer arithmetic holds only while the hypervisor rows sit in one array, with the id-5
  // Xen row right after the id-4 one.
  EXPECT_EQ(xen2, LookupVendorByName("XenVMMXenVMM", true) + 1);  // the second Xen row
  // An id with no row falls back to the unknown row. Id 2 resolves to "AuthenticAMD", not "AMD
  // ISBETTER", even though both rows carry it.
  EXPECT_STREQ(LookupVendorByID(12, false)->signature, "< Unknown > ");
  EXPECT_STREQ(LookupVendorByID(0, true)->signature, "<Hypervisor>");
  EXPECT_STREQ(LookupVendorByID(2, false)->signature, "AuthenticAMD");
  EXPECT_STREQ(LookupVendorByID(8, true)->signature, "VBoxVBoxVBox");
}

TEST(ReportCPUInfoMessage, FormatsFileLineAndMessage) {
  // reports collects every message delivered to the report callback while it is alive, which is
  // why it is created before the calls.
  CPUReports reports;
  // The arguments are the suppress switch, file, line, level and text. Delivered text reads
  // "file(line): text", a null text prints as "<NULL>", and a true suppress switch delivers
  // nothing.
  ReportCPUInfoMessage(false, "Probe.cpp", 12, 2, "text");
  ReportCPUInfoMessage(false, "Probe.cpp", 13, 1, nullptr);
  ReportCPUInfoMessage(true, "Probe.cpp", 14, 3, "suppressed");
  ASSERT_EQ(reports.All().size(), 2u);
  EXPECT_EQ(reports.All()[0].text, "Probe.cpp(12): text");
  EXPECT_EQ(reports.All()[0].level, 2u);
  EXPECT_EQ(reports.All()[1].text, "Probe.cpp(13): <NULL>");
  // A message longer than the buffer arrives cut, never overrunning it.
  const std::string longText(3000, 'x');
  ReportCPUInfoMessage(false, "Probe.cpp", 15, 0, longText.c_str());
  // The 1023 characters include the "Probe.cpp(15): " prefix.
  EXPECT_EQ(reports.All()[2].text.size(), 1023u);
}

TEST(ReportCPUInfoMessage, DroppedWithoutCallback) {
  // With no callback set, the message is simply dropped.
  SetCPUInfoErrorReportCallback(nullptr);
  ReportCPUInfoMessage(false, "Probe.cpp", 1, 4, "nobody listens");  // must not end the process
  SUCCEED();
}

// The return value is the length written, or -1 when the text and its terminator do not fit. Seven
// characters fit in 8 bytes and eight do not; a null buffer of size 0 also gives -1.
TEST(CPUInfoSnprintf, FailsWhenTheTextDoesNotFit) {
  char buffer[8];
  EXPECT_EQ(CPUInfoSnprintf(buffer, sizeof buffer, "%s", "1234567"), 7);
  EXPECT_EQ(CPUInfoSnprintf(buffer, sizeof buffer, "%s", "12345678"), -1);
  EXPECT_EQ(CPUInfoSnprintf(nullptr, 0, "x"), -1);
}
