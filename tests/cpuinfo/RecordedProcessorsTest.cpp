// Replays the CPUID dumps of real processors (recorded by another library for
// its own tests) through the collectors. Vendor, family, model, stepping and
// the L1, L2 and L3 sizes agree with what that library decoded, except where
// our rules decide otherwise; those differences are listed here with the
// value our rules give.
#include <gtest/gtest.h>


#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MachineInfo.h"
#include "SimulatedMachine.h"

using cputest::CPUReports;
using cputest::RecordedValues;
using cputest::SimulatedMachine;

namespace {

// Every recorded dump, as a path below the data folder.
const char* const kRecordings[] = {
#include "RecordedProcessors.inc"
};

struct Decoded {
  uint32_t vendor = 0;
  int family = -1, model = -1, stepping = -1;
  int l1dKB = -1, l1iKB = -1, l2KB = -1, l3KB = -1;
};

int SizeKB(const ICPUCacheData* c) { return c != nullptr ? static_cast<int>(c->GetSize() / 1024) : -1; }

const ICPUCacheData* FindCache(const CPUInfo& d, uint32_t level, uint32_t type) {
  for (uint32_t i = 0; const ICPUCacheData* c = d.GetCache(i); ++i) {
    if (c->GetRole() == 2 && c->GetLevel() == level && c->GetType() == type) return c;
  }
  return nullptr;
}

uint32_t VendorOfFolder(const std::string& path) {
  if (path.rfind("intel/", 0) == 0) return 1;
  if (path.rfind("amd/", 0) == 0) return 2;
  if (path.rfind("via/", 0) == 0) return 3;
  return 0;  // Zhaoxin and Hygon are not in the vendor table
}

// Where our rules give another answer than the recording's library.
struct Difference {
  const char* recording;
  const char* field;
  int ours;
  const char* why;
};

const Difference kDifferences[] = {
#include "RecordedDifferences.inc"
};

int Expected(const std::string& recording, const char* field, int recorded, const char** why) {
  for (const Difference& d : kDifferences) {
    if (recording == d.recording && std::strcmp(field, d.field) == 0) {
      *why = d.why;
      return d.ours;
    }
  }
  *why = "agrees with the recording";
  return recorded;
}

}  // namespace

class RecordedProcessor : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordedProcessor, ReplaysAsRecorded) {
  const std::string recording = GetParam();
  SimulatedMachine sim;
  RecordedValues recorded;
  ASSERT_TRUE(sim.LoadRecording(cputest::DataPath(recording), &recorded));
  CPUReports reports;  // reports of every level are taken, none ends the run
  std::unique_ptr<MachineInfo> machine(static_cast<MachineInfo*>(CreateMachineInfo()));
  ASSERT_NE(machine, nullptr);
  ASSERT_GE(machine->GetNumCollectedCPUs(), 1u);
  EXPECT_LE(machine->GetNumCollectedCPUs(), sim.ProcessorCount());
  const CPUInfo& d = *static_cast<CPUInfo*>(machine->GetCPU(kFirstCPU));

  Decoded ours;
  ours.vendor = d.GetVendorID();
  ours.family = d.m_family;
  ours.model = d.m_model;
  ours.stepping = d.m_stepping;
  ours.l1dKB = SizeKB(FindCache(d, 1, 1));
  ours.l1iKB = SizeKB(FindCache(d, 1, 2));
  ours.l2KB = SizeKB(d.FindCache(2));
  ours.l3KB = SizeKB(d.FindCache(3));
  // The recordings write an absent cache as -1 or as 0.
  auto present = [](int kb) { return kb == 0 ? -1 : kb; };
  struct Field {
    const char* name;
    int ours, recorded;
  };
  const Field fields[] = {{"vendor", static_cast<int>(ours.vendor), static_cast<int>(VendorOfFolder(recording))},
                          {"family", ours.family, recorded.extFamily},
                          {"model", ours.model, recorded.extModel},
                          {"stepping", ours.stepping, recorded.stepping},
                          {"L1d", ours.l1dKB, present(recorded.l1dKB)},
                          {"L1i", ours.l1iKB, present(recorded.l1iKB)},
                          {"L2", ours.l2KB, present(recorded.l2KB)},
                          {"L3", ours.l3KB, present(recorded.l3KB)}};
  for (const Field& f : fields) {
    const char* why = nullptr;
    EXPECT_EQ(f.ours, Expected(recording, f.name, f.recorded, &why)) << f.name << ": " << why;
  }
  for (const Difference& diff : kDifferences) {
    if (recording == diff.recording) RecordProperty(diff.field, diff.why);
  }
}

INSTANTIATE_TEST_SUITE_P(Dumps, RecordedProcessor, ::testing::ValuesIn(kRecordings),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });
