// Shared inside the CPU information code: the process-wide state of the
// component and the report helper.
#pragma once

#include <cstdint>
#include <set>

#include "zorvik/CPUFunctions.h"

// Process-wide facts and once-per-process report flags; never cleared except
// when another machine is installed through the sources.
struct CPUInfoProcessState {
  int64_t cpuidSupport = -1;  // IsCPUIDSupported, once computed
  bool reportedNotSupported = false;
  bool reportedFailedNoData = false;
  bool reportedFailed = false;
  bool reportedUnknownVendor = false;
  bool reportedUnknownHypervisor = false;
  std::set<uint32_t> inaccessibleReported;  // processor numbers already reported
};
CPUInfoProcessState& CPUInfoState();
void ResetCPUInfoProcessState();

// IsCPUIDSupported, computed once per machine.
bool CPUIDSupportedOnce();

// Formats a message and reports it at the level through ReportCPUInfoMessage.
void ReportCPUInfof(const char* file, int32_t line, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
#define CPUINFO_REPORT(level, ...) ReportCPUInfof(__FILE__, __LINE__, (level), __VA_ARGS__)

// Forgets every counted topology (part of starting a new machine).
void ResetTopologyStore();
// Forgets the CPUID fault counter (part of starting a new machine).
void ResetCPUIDFaultCounter();
