// The simulated machine and the reader of recorded CPUID dumps.
#include "SimulatedMachine.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "zorvik/CPUInfo.h"

namespace cputest {

// Copies at most 12 signature bytes into three words, zero-padding a shorter signature. Leaf-0
// order puts bytes 0–3 in EBX, 4–7 in EDX and 8–11 in ECX; hypervisor order keeps them in EBX, ECX
// and EDX.
ProcessorTable& ProcessorTable::SetVendor(uint32_t leaf, uint32_t eax, const char* signature, bool hypervisorOrder) {
  uint32_t w[3] = {0, 0, 0};
  std::memcpy(w, signature, std::min<size_t>(12, std::strlen(signature)));
  if (hypervisorOrder) return Set(leaf, {eax, w[0], w[1], w[2]});
  return Set(leaf, {eax, w[0], w[2], w[1]});
}

// The brand is truncated or zero-padded to 48 bytes and split into three 16-byte chunks. A
// 20-character brand fills leaf 0x80000002 and the first 4 bytes of 0x80000003, leaving the rest
// zero. A brand of 48 or more characters keeps no terminating zero.
ProcessorTable& ProcessorTable::SetBrand(const std::string& brand) {
  char text[48] = {};
  std::memcpy(text, brand.data(), std::min<size_t>(48, brand.size()));
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t w[4];
    std::memcpy(w, text + 16 * i, 16);
    Set(0x80000002u + i, {w[0], w[1], w[2], w[3]});
  }
  return *this;
}

// The lookup matches leaf and subleaf exactly: a missing subleaf does not fall back to subleaf 0.
Regs ProcessorTable::Get(uint32_t leaf, uint32_t subleaf) const {
  auto it = leaves.find({leaf, subleaf});
  return it != leaves.end() ? it->second : Regs{0, 0, 0, 0};
}

// Installs this object as both sources, replacing any earlier installation. The destructor resets
// both to null whichever object is installed at that time, so machines should not overlap.
SimulatedMachine::SimulatedMachine() { SetCPUInfoSources(this, this); }
SimulatedMachine::~SimulatedMachine() { SetCPUInfoSources(nullptr, nullptr); }

// The returned reference lasts only until the next AddProcessor, which may reallocate the vector.
ProcessorTable& SimulatedMachine::AddProcessor() {
  m_processors.emplace_back();
  return m_processors.back();
}

// The 0x40000 mask is reported as toggleable unconditionally; every other mask follows m_hasCPUID.
bool SimulatedMachine::CanToggleFlag(uint32_t mask) { return mask == 0x40000 || m_hasCPUID; }

// Every call is counted, failing ones too. A thread pinned past the last table, for example bit 5
// with two tables, gets zeros instead of a failure.
bool SimulatedMachine::Execute(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  ++m_executions;
  if (m_cpuidFaults || !m_hasCPUID) return false;
  const Regs r = m_current < m_processors.size() ? m_processors[m_current].Get(leaf, subleaf) : Regs{0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) regs[i] = r[i];
  return true;
}

uint64_t SimulatedMachine::ExecuteXGETBV() {
  return m_current < m_processors.size() ? m_processors[m_current].xcr0 : 0;
}

// A nonzero m_processorCount overrides the number of tables.
uint32_t SimulatedMachine::GetProcessorCount() {
  return m_processorCount != 0 ? m_processorCount : static_cast<uint32_t>(m_processors.size());
}

bool SimulatedMachine::GetProcessAffinityMask(uint32_t* processMask, uint32_t* systemMask, uint32_t* error) {
  if (m_affinityQueryFails) {
    *error = 5;
    return false;
  }
  const uint32_t n = GetProcessorCount();
  // The shift is guarded because 1u << 32 is undefined. With no active mask and n = 6, the system
  // mask is 0x3F; the default process mask of 0xFFFFFFFF then yields 0x3F as well.
  const uint32_t all = m_activeMask != 0 ? m_activeMask : (n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1);
  *processMask = m_processMask & all;
  *systemMask = all;
  return true;
}

// Only the 32-bit range and m_refusePinMask are checked, not the number of tables. The saved state
// records the previous processor in bits[0].
bool SimulatedMachine::PinThread(uint32_t bit, ThreadAffinitySave* previous, uint32_t* error) {
  if (bit >= 32 || (m_refusePinMask & (1u << bit))) {
    *error = kErrorInvalidParameter;
    return false;
  }
  previous->bits[0] = m_current;
  previous->low32 = m_processMask;
  m_current = bit;
  ++m_pinCount;
  return true;
}

// Only the processor is restored; m_processMask stays as it is.
void SimulatedMachine::RestoreThread(const ThreadAffinitySave& previous) {
  m_current = static_cast<uint32_t>(previous.bits[0]);
}

namespace {

// Fails only when no hex digit is read; trailing text is ignored.
bool ParseHex(const std::string& text, uint32_t* value) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (end == text.c_str()) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// A line opens a new processor if any of the three header forms appears anywhere in it.
bool StartsProcessor(const std::string& line) {
  return line.find("Logical CPU #") != std::string::npos || line.find("AffMask:") != std::string::npos ||
         line.find("CPUID Registers (CPU #") != std::string::npos;
}

// "CPUID LLLLLLLL: EAX-EBX-ECX-EDX [SL nn]"; some recorders leave out the
// colon, or write blanks between the registers.
bool ParseCPUIDLine(const std::string& line, uint32_t* leaf, uint32_t regs[4], uint32_t* subleaf, bool* named) {
  // The caller has already matched the "CPUID " prefix. For example, "CPUID 00000004 A-B-C-D [SL
  // 01]" yields leaf 4, subleaf 1 and named = true.
  const char* p = line.c_str() + 6;  // past "CPUID "
  char* end = nullptr;
  *leaf = static_cast<uint32_t>(std::strtoul(p, &end, 16));
  if (end == p) return false;
  p = end;
  while (*p == ' ' || *p == '\t') ++p;
  // Dashes are skipped only between registers, so a leading dash fails the hex-digit check.
  if (*p == ':') ++p;
  for (int i = 0; i < 4; ++i) {
    while (*p == ' ' || *p == '\t' || (i > 0 && *p == '-')) ++p;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    regs[i] = static_cast<uint32_t>(std::strtoul(p, &end, 16));
    p = end;
  }
  const char* sl = std::strstr(p, "[SL ");
  *named = sl != nullptr;
  *subleaf = 0;
  if (*named) ParseHex(sl + 4, subleaf);
  return true;
}

}  // namespace

// A file that cannot be opened returns false and leaves the tables untouched.
bool SimulatedMachine::LoadRecording(const std::string& path, RecordedValues* values) {
  std::ifstream in(path);
  return in && LoadRecording(in, values);
}

bool SimulatedMachine::LoadRecordingText(const std::string& text, RecordedValues* values) {
  std::istringstream in(text);
  return LoadRecording(in, values);
}

bool SimulatedMachine::LoadRecording(std::istream& in, RecordedValues* values) {
  std::string line;
  // The table of the processor being read; a header only ends the previous
  // one, so a header with nothing under it adds no processor.
  ProcessorTable* table = nullptr;
  // After a line of 80 or more dashes, every later line is collected verbatim as a decoded value,
  // and register lines are no longer parsed.
  bool decoded = false;
  std::vector<std::string> decodedLines;
  // The table that takes a register line; none past the 32nd processor.
  auto current = [&]() -> ProcessorTable* {
    // Only the last table is ever pointed to, and it is reset at each header before the next
    // AddProcessor, so reallocation invalidates nothing that is still held. Register lines for a
    // 33rd processor are dropped.
    if (table == nullptr && m_processors.size() < 32) table = &AddProcessor();
    return table;
  };
  while (std::getline(in, line)) {
    // Strips the carriage return that files with CRLF line endings leave behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 80 && line.find_first_not_of('-') == std::string::npos) {
      decoded = true;
      continue;
    }
    if (decoded) {
      decodedLines.push_back(line);
      continue;
    }
    if (StartsProcessor(line)) {
      table = nullptr;
      continue;
    }
    if (line.rfind("CPUID ", 0) == 0) {
      uint32_t leaf, r[4], subleaf;
      bool named;
      // Malformed register lines are skipped without being reported.
      if (!ParseCPUIDLine(line, &leaf, r, &subleaf, &named)) continue;
      ProcessorTable* t = current();
      if (t == nullptr) continue;
      // Some recorders repeat a leaf without naming its subleaves: they come in order.
      if (!named) {
        while (t->leaves.count({leaf, subleaf}) != 0) ++subleaf;
      }
      t->Set(leaf, subleaf, {r[0], r[1], r[2], r[3]});
      continue;
    }
    // name[i]=EAX EBX ECX EDX
    const size_t open = line.find('['), close = line.find("]=");
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(0, open);
    // The index is decimal, unlike the hex register values.
    const uint32_t index = static_cast<uint32_t>(std::strtoul(line.c_str() + open + 1, nullptr, 10));
    uint32_t r[4];
    if (std::sscanf(line.c_str() + close + 2, "%x %x %x %x", &r[0], &r[1], &r[2], &r[3]) != 4) continue;
    // The table is opened before the name is checked, so a line with an unrecognised name still
    // adds a processor.
    ProcessorTable* t = current();
    if (t == nullptr) continue;
    const Regs regs{r[0], r[1], r[2], r[3]};
    if (name == "basic_cpuid") {
      // Register lines already read take precedence over basic_cpuid; the other names overwrite.
      if (t->leaves.count({index, 0}) == 0) t->Set(index, 0, regs);
    } else if (name == "ext_cpuid") {
      t->Set(0x80000000u + index, 0, regs);
    } else if (name == "intel_fn4") {
      t->Set(4, index, regs);
    } else if (name == "intel_fn11") {
      t->Set(0x0B, index, regs);
    } else if (name == "amd_fn8000001dh") {
      t->Set(0x8000001Du, index, regs);
    }
  }
  // Every table present is updated, including those added before loading. A leaf-1 ECX of
  // 0x00802009 lacks bit 27 (0x08000000), which gives 0.
  for (ProcessorTable& t : m_processors) {
    // The operating system's saved state: x87, SSE and AVX when it enabled XSAVE.
    t.xcr0 = (t.Get(1, 0)[2] & (1u << 27)) ? 0x7 : 0;
  }
  // Fields sit at fixed line positions 3 to 13 of the decoded block. A non-numeric line reads as 0
  // through atoi.
  if (values != nullptr && decodedLines.size() >= 15) {
    auto at = [&](size_t i) { return std::atoi(decodedLines[i].c_str()); };
    values->family = at(3);
    values->model = at(4);
    values->stepping = at(5);
    values->extFamily = at(6);
    values->extModel = at(7);
    values->cores = at(8);
    values->logical = at(9);
    values->l1dKB = at(10);
    values->l1iKB = at(11);
    values->l2KB = at(12);
    values->l3KB = at(13);
  }
  // Tables that existed before the call count toward the result too.
  return !m_processors.empty();
}

CPUReports* CPUReports::s_current = nullptr;

// A later capture takes over as the target, and destroying any capture unregisters the callback.
CPUReports::CPUReports() {
  s_current = this;
  SetCPUInfoErrorReportCallback(&CPUReports::Receive);
}

CPUReports::~CPUReports() {
  SetCPUInfoErrorReportCallback(nullptr);
  s_current = nullptr;
}

int CPUReports::Receive(unsigned level, const char* text) {
  // A null text is stored as an empty string.
  if (s_current != nullptr) s_current->m_messages.push_back({level, text != nullptr ? text : ""});
  return 0;
}

size_t CPUReports::Count(const std::string& part) const {
  size_t n = 0;
  // A message counts once, even if the part occurs in it several times.
  for (const Message& m : m_messages) n += m.text.find(part) != std::string::npos;
  return n;
}

size_t CPUReports::Count(const std::string& part, unsigned level) const {
  size_t n = 0;
  for (const Message& m : m_messages) n += m.level == level && m.text.find(part) != std::string::npos;
  return n;
}

std::string DataPath(const std::string& relative) { return std::string(QX_TEST_SOURCE_DIR) + "/data/" + relative; }

}  // namespace cputest
