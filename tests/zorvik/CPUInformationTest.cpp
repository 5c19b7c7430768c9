// The core's CPU information over simulated machines: its counts, the absent
// machine description, the reports of the CPU information code arriving as
// debug reports, the atomic operations service's compare-exchange flag and
// the memory manager's bucket count; the operating-system and platform
// descriptions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../../cpuinfo/CPUInfoSources.h"
#include "TestSupport.h"
#include "zorvik/CPUInformation.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PlatformOS.h"
#include "zorvik/ProtectedAtomicOperations.h"

using qxtest::Report;
using qxtest::ReportCapture;

namespace {

constexpr uint32_t kEdxPentium4 = 0xBFEBFBFF;  // FPU ... CX8 (bit 8) ... HTT
constexpr uint32_t kCX8 = 1u << 8;

// Logical processors answering CPUID from their own leaf tables, and an
// operating system that pins the thread by switching tables. Installed as
// the CPU information code's sources while it lives.
class Machine : public CPUIDSource, public CPUOSSource {
 public:
  struct Leaf {
    uint32_t leaf, eax, ebx, ecx, edx;
  };
  Machine() { SetCPUInfoSources(this, this); }
  ~Machine() override { SetCPUInfoSources(nullptr, nullptr); }

  // A Pentium 4 thread: `perPackage` logical processors share a package.
  void AddPentium4(uint32_t apicID, uint32_t perPackage, uint32_t edx = kEdxPentium4) {
    m_processors.push_back({{0, 2, 0x756E6547, 0x6C65746E, 0x49656E69},  // "GenuineIntel"
                            {1, 0x00000F29, apicID << 24 | perPackage << 16 | 0x0800 | 9, 0, edx},
                            {2, 0x665B5001, 0, 0, 0x007A7040}});
  }
  // A single-core processor without hyper-threading.
  void AddPentium3(uint32_t apicID, uint32_t edx = 0x0383FBFF) {
    m_processors.push_back({{0, 1, 0x756E6547, 0x6C65746E, 0x49656E69}, {1, 0x000006B1, apicID << 24, 0, edx}});
  }

  bool m_hasCPUID = true;

  bool CanToggleFlag(uint32_t mask) override { return mask == 0x40000 || m_hasCPUID; }
  bool Execute(uint32_t leaf, uint32_t /*subleaf*/, uint32_t regs[4]) override {
    if (!m_hasCPUID) return false;
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (m_current >= m_processors.size()) return true;
    for (const Leaf& l : m_processors[m_current]) {
      if (l.leaf != leaf) continue;
      regs[0] = l.eax, regs[1] = l.ebx, regs[2] = l.ecx, regs[3] = l.edx;
    }
    return true;
  }
  uint64_t ExecuteXGETBV() override { return 0; }
  uint32_t GetProcessorCount() override { return static_cast<uint32_t>(m_processors.size()); }
  uint32_t GetActiveProcessorMask() override { return 0; }  // the low bits are assumed
  bool GetProcessAffinityMask(uint32_t* processMask, uint32_t* systemMask, uint32_t*) override {
    *processMask = *systemMask = (1u << m_processors.size()) - 1;
    return true;
  }
  bool PinThread(uint32_t bit, ThreadAffinitySave* previous, uint32_t* error) override {
    if (bit >= m_processors.size()) {
      *error = kErrorInvalidParameter;
      return false;
    }
    previous->low32 = m_current;
    m_current = bit;
    return true;
  }
  void RestoreThread(const ThreadAffinitySave& previous) override { m_current = previous.low32; }
  void Yield() override {}

 private:
  std::vector<std::vector<Leaf>> m_processors;
  uint32_t m_current = 0;
};

std::string Described(const CPUInformation& info) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo);
  info.Describe(ds);
  return ds.Text();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// --- Counts ---------------------------------------------------------------------------

TEST(DefCPUInfo, CountsOfTheMachine) {
  struct Case {
    const char* name;
    void (*build)(Machine&);
    int32_t logical, packages, cores;
    uint32_t mask;
  };
  const Case cases[] = {
      {"two hyper-threaded packages",
       [](Machine& m) {
         for (uint32_t apic = 0; apic < 4; ++apic) m.AddPentium4(apic, 2);
       },
       4, 2, 2, 0xF},
      {"three single-core packages",
       [](Machine& m) {
         for (uint32_t apic = 0; apic < 3; ++apic) m.AddPentium3(apic);
       },
       3, 3, 3, 0x7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    c.build(machine);
    DefCPUInfo info;
    EXPECT_EQ(info.GetArchitecture(), 3);
    EXPECT_EQ(info.GetArchitectureName(), "X86");
    ASSERT_NE(info.GetMachineInfo(), nullptr);
    EXPECT_EQ(info.GetNumLogicalCPUs(), c.logical);
    EXPECT_EQ(info.GetNumPackages(), c.packages);
    EXPECT_EQ(info.GetNumCores(), c.cores);
    EXPECT_EQ(info.GetActiveProcessorMask(), c.mask);
    ICPUInfo* first = info.GetCPU(kFirstCPU);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetAPICID(), 0u);
    ICPUInfo* second = info.GetCPU(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetAPICID(), 1u);
    EXPECT_EQ(Described(info), "CPUArch: X86, NumLogicalCPUs: " + std::to_string(c.logical));
  }
}

TEST(DefCPUInfo, WithoutMachineDescriptionEveryCountIsOne) {
  DefCPUInfo info(nullptr);
  EXPECT_EQ(info.GetNumLogicalCPUs(), 1);
  EXPECT_EQ(info.GetNumCores(), 1);
  EXPECT_EQ(info.GetNumPackages(), 1);
  EXPECT_EQ(info.GetActiveProcessorMask(), 1u);
  EXPECT_EQ(info.GetMachineInfo(), nullptr);
  for (uint32_t key : {kFirstCPU, kCurrentCPU, 0u}) EXPECT_EQ(info.GetCPU(key), nullptr) << key;
  EXPECT_EQ(Described(info), "CPUArch: X86, NumLogicalCPUs: 1");
  EXPECT_FALSE(FirstProcessorHasCompareExchange8(&info));
  EXPECT_FALSE(FirstProcessorHasCompareExchange8(nullptr));
}

TEST(DefCPUInfo, ArchitectureNames) {
  const char* const names[] = {"InvalidCPU", "68K", "PowerPC", "X86", "Sparc", "PARisc",
                               "MIPS",       "Alpha", "ARM",   "x64", "PIC"};
  for (int32_t i = 0; i < 11; ++i) EXPECT_STREQ(CPUArchitectureName(i), names[i]) << i;
  for (int32_t outside : {-1, 11, 0x7FFFFFFF}) EXPECT_STREQ(CPUArchitectureName(outside), "<unknown value>");
}

// --- Reports --------------------------------------------------------------------------

TEST(CoreCPUInfoReport, LevelsBeyondTheDebugLevelsBecomeInformational) {
  struct Case {
    unsigned level;
    int32_t expected;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 0}, {8, 0}, {0xFFFFFFFFu, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ReportCapture capture;
    CoreCPUInfoReport(c.level, "Machine.cpp(12): a message");
    CoreCPUInfoDetailedReport(c.level, "Collector.cpp", 77, 0xabcdef01, "in detail");
    const std::vector<Report> reports = capture.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].level, c.expected);
    EXPECT_EQ(reports[0].id, 0u);
    EXPECT_EQ(reports[0].text, "Machine.cpp(12): a message");
    EXPECT_TRUE(EndsWith(reports[0].file, "CPUInformation.cpp")) << reports[0].file;
    EXPECT_EQ(reports[1].level, c.expected);
    EXPECT_EQ(reports[1].id, 0u);  // the library's id is not the report's
    EXPECT_EQ(reports[1].file, "Collector.cpp");
    EXPECT_EQ(reports[1].line, 77);
    EXPECT_EQ(reports[1].text, "in detail");
  }
}

TEST(CoreCPUInfoReport, MissingTextsAreNotFollowed) {
  ReportCapture capture;
  CoreCPUInfoReport(2, nullptr);
  CoreCPUInfoDetailedReport(2, nullptr, 5, 0, nullptr);
  const std::vector<Report> reports = capture.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, "");
  EXPECT_EQ(reports[1].text, "");
  EXPECT_TRUE(EndsWith(reports[1].file, "CPUInformation.cpp")) << reports[1].file;
}

TEST(CoreCPUInfoReportDeathTest, LevelFourEndsTheProcess) {
  EXPECT_EXIT(CoreCPUInfoReport(4, "unsupported opcode handler"), ::testing::ExitedWithCode(1),
              "unsupported opcode handler");
}

// A machine without CPUID: the collection's messages arrive as debug reports
// of the same level, and its one default description lacks the instruction.
TEST(DefCPUInfo, MachineWithoutCPUIDReportsThroughTheDebugReports) {
  Machine machine;
  machine.AddPentium3(0);
  machine.AddPentium3(1);
  machine.m_hasCPUID = false;
  ReportCapture capture;
  DefCPUInfo info;
  bool reported = false;
  for (const Report& r : capture.Reports()) {
    if (r.text.find("CPU data collection is not supported. Inserting default processor description.") ==
        std::string::npos)
      continue;
    reported = true;
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.id, 0u);
    EXPECT_TRUE(EndsWith(r.file, "CPUInformation.cpp")) << r.file;
  }
  EXPECT_TRUE(reported);
  EXPECT_EQ(info.GetNumLogicalCPUs(), 2);
  ICPUInfo* first = info.GetCPU(kFirstCPU);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->GetFeatureFlags()->IsEmpty());
  EXPECT_FALSE(FirstProcessorHasCompareExchange8(&info));
}

// --- The compare-exchange flag ----------------------------------------------------------

TEST(DefCPUInfo, CompareExchangeIsTheFirstProcessors) {
  struct Case {
    bool firstHas, secondHas, expected;
  };
  const Case cases[] = {{true, true, true}, {false, false, false}, {true, false, true}, {false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstHas << c.secondHas);
    Machine machine;
    machine.AddPentium3(0, c.firstHas ? 0x0383FBFF : 0x0383FBFF & ~kCX8);
    machine.AddPentium3(1, c.secondHas ? 0x0383FBFF : 0x0383FBFF & ~kCX8);
    DefCPUInfo info;
    EXPECT_EQ(FirstProcessorHasCompareExchange8(&info), c.expected);
  }
}

// The services use the process-wide object, made once per process at its
// first use and kept for the life of the process (an earlier test of this
// program that started a service has made it from the real machine already,
// and a forked child would inherit it): each scenario runs in a new process of
// this test program on its simulated machine, and answers what went wrong, or
// an empty text.
using qxtest::RunInFreshProcess;

#define REQUIRE(cond) \
  if (!(cond)) return std::string(#cond) + " (line " + std::to_string(__LINE__) + ")"

// Whether the simulated processors have the instruction: "1" or "0", set for
// the scenario's process by its test.
constexpr const char* kHasCX8Variable = "QX_TEST_SIMULATED_CX8";

std::string ServiceReadsTheSimulatedProcessor() {
  const char* setting = std::getenv(kHasCX8Variable);
  if (!setting) return std::string(kHasCX8Variable) + " is not set";
  const bool hasCX8 = std::string(setting) == "1";
  Machine machine;
  for (uint32_t apic = 0; apic < 2; ++apic) machine.AddPentium4(apic, 2, hasCX8 ? kEdxPentium4 : kEdxPentium4 & ~kCX8);
  ProtectedAtomicOperations_Service* service = ProtectedAtomicOperationsService();
  REQUIRE(service->Acquire() == kNoError);
  REQUIRE(service->HasCompareExchange8() == hasCX8);
  REQUIRE(GetDefCPUInfo()->GetNumLogicalCPUs() == 2);
  REQUIRE(GetPlatformInformation()->GetCPUInfo() == GetDefCPUInfo());
  REQUIRE(service->Release() == kNoError);
  return "";
}

// One process with the instruction and one without: both run this test's body
// again, and there the first call runs the scenario, which takes the machine
// from the variable.
TEST(ProtectedAtomicOperationsOnSimulatedProcessors, FlagFollowsTheFirstProcessor) {
  RunInFreshProcess({{kHasCX8Variable, "1"}}, &ServiceReadsTheSimulatedProcessor);
  RunInFreshProcess({{kHasCX8Variable, "0"}}, &ServiceReadsTheSimulatedProcessor);
}

std::string ServiceOnMachineWithoutCPUID() {
  Machine machine;
  machine.AddPentium3(0);
  machine.m_hasCPUID = false;
  ProtectedAtomicOperations_Service* service = ProtectedAtomicOperationsService();
  REQUIRE(service->Acquire() == kNoError);
  REQUIRE(!service->HasCompareExchange8());
  REQUIRE(service->Release() == kNoError);
  return "";
}

TEST(ProtectedAtomicOperationsOnSimulatedProcessors, MachineWithoutCPUIDHasNoCompareExchange) {
  RunInFreshProcess({}, &ServiceOnMachineWithoutCPUID);
}

// Two buckets of master pointers per logical processor; the memory manager
// names each bucket when it stops.
std::string MemoryManagerSizesItsBucketsByTheProcessors() {
  Machine machine;
  for (uint32_t apic = 0; apic < 5; ++apic) machine.AddPentium3(apic);
  ReportCapture capture;
  REQUIRE(MemoryManagerService()->Acquire() == kNoError);
  UHandle h = DSNewHandle(16);
  REQUIRE(h != nullptr);
  REQUIRE(DSDisposeHandle(h) == kNoError);
  REQUIRE(MemoryManagerService()->Release() == kNoError);
  int32_t buckets = 0;
  for (const Report& r : capture.Reports()) buckets += r.text.rfind("Pointer count for bucket ", 0) == 0;
  REQUIRE(buckets == 10);
  return "";
}

TEST(MemoryManagerOnSimulatedProcessors, TwoBucketsPerLogicalProcessor) {
  RunInFreshProcess({}, &MemoryManagerSizesItsBucketsByTheProcessors);
}

// --- Operating system and platform --------------------------------------------------------

TEST(DefOpSystemInfo, DescribesTheRunningSystem) {
  const DefOpSystemInfo* os = GetDefOpSystemInfo();
  ASSERT_EQ(os, GetDefOpSystemInfo());
  EXPECT_EQ(os->GetKind(), 3);
  EXPECT_EQ(os->GetName(), "Windows NT");
  EXPECT_EQ(os->GetFeatureFlags(), OpSystemFeatureFlags());
  EXPECT_EQ(os->GetVersionText(),
            std::to_string(os->GetMajorVersion()) + "." + std::to_string(os->GetMinorVersion()));
  EXPECT_EQ(os->GetBuildText(), std::to_string(os->GetBuildNumber()));
  EXPECT_GT(os->GetMajorVersion(), 0u);
  EXPECT_EQ(os->GetServicePackMajor(), 0u);
  EXPECT_EQ(os->GetServicePackMinor(), 0u);
  // The product text and an empty service-pack text.
  char product[512] = {};
  const uint32_t length = GetOSProductNameA(product, sizeof product);
  ASSERT_LT(length, sizeof product);
  EXPECT_EQ(os->GetDescription(), std::string(product, length) + " ");
}

TEST(DefOpSystemInfo, FeatureFlagsAreBitSixteenAlone) {
  EXPECT_EQ(OpSystemFeatureFlags().Low(), 0x10000u);
  EXPECT_EQ(OpSystemFeatureFlags().High(), 0u);
}

TEST(PlatformInformation, HandsOutTheProcessWideDescriptions) {
  DefPlatformInfo* platform = GetPlatformInformation();
  ASSERT_EQ(platform, GetPlatformInformation());
  EXPECT_EQ(platform->GetOpSystemInfo(), GetDefOpSystemInfo());
  EXPECT_EQ(platform->GetCPUInfo(), GetDefCPUInfo());
  EXPECT_GE(GetDefCPUInfo()->GetNumLogicalCPUs(), 1);
  // Every processor these targets run on has the 8-byte compare-exchange.
  EXPECT_TRUE(FirstProcessorHasCompareExchange8(GetDefCPUInfo()));
}

}  // namespace
