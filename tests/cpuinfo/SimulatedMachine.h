// A machine for the CPU information tests: per logical processor a table of
// CPUID answers (written by hand or read from a recorded dump), and an
// operating system with a processor count, a process mask and pinning that
// moves the simulated thread between the tables. Installed as the sources
// of the CPU information code for the lifetime of the object.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CPUInfoSources.h"

namespace cputest {

using Regs = std::array<uint32_t, 4>;  // EAX, EBX, ECX, EDX

// The CPUID answers of one logical processor. A leaf not in the table
// answers zeros; so does a subleaf the table does not hold.
struct ProcessorTable {
  std::map<std::pair<uint32_t, uint32_t>, Regs> leaves;
  uint64_t xcr0 = 0x7;

  ProcessorTable& Set(uint32_t leaf, Regs regs) { return Set(leaf, 0, regs); }
  ProcessorTable& Set(uint32_t leaf, uint32_t subleaf, Regs regs) {
    leaves[{leaf, subleaf}] = regs;
    return *this;
  }
  // Leaf `leaf` answering the 12-character signature in EBX, EDX, ECX (leaf 0
  // and 0x80000000 style) or EBX, ECX, EDX (hypervisor style).
  ProcessorTable& SetVendor(uint32_t leaf, uint32_t eax, const char* signature, bool hypervisorOrder = false);
  // The brand text of leaves 0x80000002 to 0x80000004.
  ProcessorTable& SetBrand(const std::string& brand);
  Regs Get(uint32_t leaf, uint32_t subleaf) const;
};

// The values a recording's library decoded (first block of the dump).
struct RecordedValues {
  int family = -1, model = -1, stepping = -1, extFamily = -1, extModel = -1;
  int cores = -1, logical = -1;
  int l1dKB = -1, l1iKB = -1, l2KB = -1, l3KB = -1;
};

class SimulatedMachine : public CPUIDSource, public CPUOSSource {
 public:
  SimulatedMachine();
  ~SimulatedMachine() override;
  SimulatedMachine(const SimulatedMachine&) = delete;
  SimulatedMachine& operator=(const SimulatedMachine&) = delete;

  ProcessorTable& AddProcessor();
  ProcessorTable& Processor(size_t i) { return m_processors[i]; }
  size_t ProcessorCount() const { return m_processors.size(); }

  // Reads a recorded dump (a file, or the text of one); false when no
  // processor's leaves could be read. At most 32 processors are kept: the
  // masks of the system cover 32.
  bool LoadRecording(const std::string& path, RecordedValues* values = nullptr);
  bool LoadRecordingText(const std::string& text, RecordedValues* values = nullptr);

  // Operating-system facts; by default every processor is in the process.
  uint32_t m_processorCount = 0;  // 0: the number of tables
  uint32_t m_activeMask = 0;      // 0: the system reports none (the low bits are assumed)
  uint32_t m_processMask = 0xFFFFFFFFu;
  bool m_affinityQueryFails = false;
  uint32_t m_refusePinMask = 0;  // pinning these bits fails with ERROR_INVALID_PARAMETER
  bool m_hasCPUID = true;
  bool m_cpuidFaults = false;    // the instruction faults instead of answering
  uint32_t m_current = 0;        // the processor the thread runs on
  uint32_t m_pinCount = 0;
  uint32_t m_executions = 0;

  // CPUIDSource
  bool CanToggleFlag(uint32_t mask) override;
  bool Execute(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override;
  uint64_t ExecuteXGETBV() override;
  // CPUOSSource
  uint32_t GetProcessorCount() override;
  uint32_t GetActiveProcessorMask() override { return m_activeMask; }
  bool GetProcessAffinityMask(uint32_t* processMask, uint32_t* systemMask, uint32_t* error) override;
  bool PinThread(uint32_t bit, ThreadAffinitySave* previous, uint32_t* error) override;
  void RestoreThread(const ThreadAffinitySave& previous) override;
  void Yield() override {}

 private:
  bool LoadRecording(std::istream& in, RecordedValues* values);

  std::vector<ProcessorTable> m_processors;
};

// Captures the messages of the CPU information code while it lives.
class CPUReports {
 public:
  struct Message {
    unsigned level;
    std::string text;
  };
  CPUReports();
  ~CPUReports();
  const std::vector<Message>& All() const { return m_messages; }
  // Messages whose text contains `part`.
  size_t Count(const std::string& part) const;
  size_t Count(const std::string& part, unsigned level) const;
  void Clear() { m_messages.clear(); }

 private:
  static int Receive(unsigned level, const char* text);
  std::vector<Message> m_messages;
  static CPUReports* s_current;
};

// Path of a file under the tests' data folder.
std::string DataPath(const std::string& relative);

}  // namespace cputest
