// The machine this process runs on, as the core library sees it: the CPU
// information object wrapping the one machine description of the CPU
// information code, the operating-system description and the platform object
// handing out both. Also the bridge that turns every message of the CPU
// information code into a debug report.
#include "zorvik/CPUInformation.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "zorvik/DebugStream.h"
#include "zorvik/Platform.h"
#include "zorvik/PlatformOS.h"

namespace {

const char* const kArchitectureNames[] = {"InvalidCPU", "68K", "PowerPC", "X86",  "Sparc", "PARisc",
                                          "MIPS",       "Alpha", "ARM",   "x64", "PIC"};

// The CPU information code speaks in the debug reports' own levels; anything
// it could pass beyond them is informational.
_DebugOutputLevel ReportLevel(unsigned level) {
  return level >= 1 && level <= 4 ? static_cast<_DebugOutputLevel>(level) : kDbgInfo;
}

std::atomic<DefCPUInfo*> gDefCPUInfo{nullptr};
std::mutex gDefCPUInfoCreation;

// Installs the report callback before anything is collected, so that the
// collectors' messages of the very first collection reach the debug reports,
// then collects. A process that has loaded the outside CPU library hands that
// library the detailed callback instead.
IMachineInfo* RouteReportsAndCollect() {
  SetCPUInfoErrorReportCallback(&CoreCPUInfoReport);
  using SetDetailedCallback = void (*)(CPUInfoDetailedErrorReportCallback);
  if (HMODULE library = GetModuleHandleA("vyCPULib.dll")) {
    if (void* entry = GetProcAddress(library, "SetCPUInfoDetailedErrorReportCallback")) {
      SetCPUInfoErrorReportCallback(nullptr);
      reinterpret_cast<SetDetailedCallback>(entry)(&CoreCPUInfoDetailedReport);
    }
  }
  return CreateMachineInfo();
}

}  // namespace

const char* CPUArchitectureName(int32_t architecture) {
  constexpr int32_t count = static_cast<int32_t>(sizeof kArchitectureNames / sizeof kArchitectureNames[0]);
  return architecture >= 0 && architecture < count ? kArchitectureNames[architecture] : "<unknown value>";
}

// --- Reports ------------------------------------------------------------------------

int CoreCPUInfoReport(unsigned level, const char* text) {
  DebugStream ds(__FILE__, __LINE__, ReportLevel(level));
  ds << text;
  ds.Process();
  return 0;
}

int CoreCPUInfoDetailedReport(unsigned level, const char* file, int32_t line, uint32_t /*id*/, const char* text) {
  DebugStream ds(file ? file : __FILE__, file ? line : __LINE__, ReportLevel(level));
  ds << text;
  ds.Process();
  return 0;
}

// --- CPU information ----------------------------------------------------------------

DefCPUInfo::DefCPUInfo() : DefCPUInfo(RouteReportsAndCollect()) {}

DefCPUInfo::DefCPUInfo(IMachineInfo* machine)
    : m_architecture(kCPUArchX86),
      m_architectureName(CPUArchitectureName(kCPUArchX86)),
      m_machine(machine),
      m_numLogicalCPUs(1),
      m_numCores(1),
      m_numPackages(1),
      m_activeProcessorMask(1) {
  if (!m_machine) return;
  m_numLogicalCPUs = static_cast<int32_t>(m_machine->GetNumLogicalCPUs());
  m_activeProcessorMask = m_machine->GetActiveProcessorMask();
  m_numPackages = static_cast<int32_t>(m_machine->GetNumPackages());
  // A machine description always holds at least one processor; should it
  // not, every package counts one core.
  const ICPUInfo* first = m_machine->GetCPU(kFirstCPU);
  m_numCores = m_numPackages * (first ? static_cast<int32_t>(first->GetCoresPerPackage()) : 1);
}

DefCPUInfo::~DefCPUInfo() {
  if (m_machine) m_machine->Release();
  m_machine = nullptr;
  DefCPUInfo* self = this;
  gDefCPUInfo.compare_exchange_strong(self, nullptr);
}

ICPUInfo* DefCPUInfo::GetCPU(uint32_t key) const { return m_machine ? m_machine->GetCPU(key) : nullptr; }

void DefCPUInfo::Describe(DebugStream& ds) const {
  ds << "CPUArch: " << m_architectureName.c_str() << ", NumLogicalCPUs: " << m_numLogicalCPUs;
}

// Normally first called during the single-threaded start-up; the lock keeps
// a later first call from two threads from collecting twice.
DefCPUInfo* GetDefCPUInfo() {
  DefCPUInfo* info = gDefCPUInfo.load(std::memory_order_acquire);
  if (info) return info;
  std::lock_guard<std::mutex> guard(gDefCPUInfoCreation);
  info = gDefCPUInfo.load(std::memory_order_relaxed);
  if (!info) {
    info = new DefCPUInfo;
    gDefCPUInfo.store(info, std::memory_order_release);
  }
  return info;
}

// --- Operating system ---------------------------------------------------------------

const CPUFeatureFlagSet& OpSystemFeatureFlags() {
  static const CPUFeatureFlagSet flags = CPUFeatureFlagSet(1, 0) << 16;
  return flags;
}

DefOpSystemInfo::DefOpSystemInfo()
    : m_kind(3),
      m_name("Windows NT"),
      m_versionText("unknown"),
      m_majorVersion(0),
      m_minorVersion(0),
      m_buildNumber(0),
      m_servicePackMajor(0),
      m_servicePackMinor(0) {
  // A description that could not be read whole keeps what it had by then.
  try {
    Read();
  } catch (...) {
  }
}

void DefOpSystemInfo::Read() {
  OSVERSIONINFOEXA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);  // on failure the record stays zero: version 0.0, build "0"
  version.szCSDVersion[sizeof version.szCSDVersion - 1] = 0;
  m_majorVersion = version.dwMajorVersion;
  m_minorVersion = version.dwMinorVersion;
  m_buildNumber = version.dwBuildNumber;
  char text[47];
  std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(version.dwBuildNumber));
  m_buildText = text;
  m_servicePackMajor = version.wServicePackMajor;
  m_servicePackMinor = version.wServicePackMinor;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) m_featureFlags |= OpSystemFeatureFlags();
  std::snprintf(text, sizeof text, "%d.%d", static_cast<int32_t>(m_majorVersion), static_cast<int32_t>(m_minorVersion));
  m_versionText = text;

  // Windows keeps the product text as "ProductName" under
  // "SOFTWARE\Microsoft\Windows NT\CurrentVersion"; the platform layer
  // answers it from the system's own description.
  std::string product(256, '\0');
  uint32_t length = GetOSProductNameA(&product[0], static_cast<uint32_t>(product.size()));
  if (length >= product.size()) {
    product.assign(length, '\0');
    length = GetOSProductNameA(&product[0], static_cast<uint32_t>(product.size()));
  }
  product.resize(length < product.size() ? length : 0);
  m_description = product + " " + version.szCSDVersion;
}

DefOpSystemInfo* GetDefOpSystemInfo() {
  static DefOpSystemInfo info;
  return &info;
}

// --- Platform -----------------------------------------------------------------------

DefPlatformInfo* GetPlatformInformation() {
  static DefPlatformInfo info(GetDefOpSystemInfo(), GetDefCPUInfo());
  return &info;
}
