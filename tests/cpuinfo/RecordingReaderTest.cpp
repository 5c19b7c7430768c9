// The reader of recorded CPUID dumps on small hand-written recordings: the
// forms of a register line, and processor headers with nothing under them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MachineInfo.h"
#include "SimulatedMachine.h"

using cputest::Regs;
using cputest::SimulatedMachine;

namespace {

// A Phenom II X4 940's first two leaves.
const char kLeaf0[] = "00000005-68747541-444D4163-69746E65";
const char kLeaf1[] = "00100F42-00040800-00802009-178BFBFF";

}  // namespace

TEST(RecordingReader, RegisterLinesWithAndWithoutColon) {
  const char* const forms[] = {"CPUID 00000001: 00100F42-00040800-00802009-178BFBFF",
                               "CPUID 00000001 00100F42-00040800-00802009-178BFBFF",
                               "CPUID 00000001 : 00100F42-00040800-00802009-178BFBFF",
                               "CPUID 00000001 00100F42 00040800 00802009 178BFBFF"};
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    SimulatedMachine sim;
    ASSERT_TRUE(sim.LoadRecordingText(std::string(form) + "\n"));
    ASSERT_EQ(sim.ProcessorCount(), 1u);
    EXPECT_EQ(sim.Processor(0).Get(1, 0), (Regs{0x00100F42, 0x00040800, 0x00802009, 0x178BFBFF}));
  }
  SimulatedMachine sim;
  ASSERT_TRUE(sim.LoadRecordingText("CPUID 00000004 1C004121-01C0003F-0000003F-00000000 [SL 01]\n"));
  EXPECT_EQ(sim.Processor(0).Get(4, 1)[0], 0x1C004121u);
}

// A recording whose lines lack the colon and whose last processors are
// empty headers replays as the processors it holds, not as a machine
// without CPUID.
TEST(RecordingReader, EmptyProcessorHeadersAddNoProcessor) {
  const std::string text = std::string("------[ Logical CPU #0 ]------\n") +  //
                           "CPUID 00000000 " + kLeaf0 + "\n" +                //
                           "CPUID 00000001 " + kLeaf1 + "\n" +                //
                           "------[ Logical CPU #1 ]------\n" +               //
                           "------[ Logical CPU #2 ]------\n" +               //
                           "CPUID 00000000 " + kLeaf0 + "\n" +                //
                           "CPUID 00000001 00100F42-01040800-00802009-178BFBFF\n"
                           "------[ Logical CPU #3 ]------\n";
  SimulatedMachine sim;
  ASSERT_TRUE(sim.LoadRecordingText(text));
  ASSERT_EQ(sim.ProcessorCount(), 2u);
  EXPECT_EQ(sim.Processor(1).Get(1, 0)[1], 0x01040800u);  // APIC id 1
  std::unique_ptr<MachineInfo> machine(static_cast<MachineInfo*>(CreateMachineInfo()));
  ASSERT_EQ(machine->GetNumCollectedCPUs(), 2u);
  const CPUInfo* first = static_cast<CPUInfo*>(machine->GetCPU(kFirstCPU));
  EXPECT_EQ(first->GetVendorID(), 2u);
  EXPECT_EQ(first->m_family, 0x10u);
  EXPECT_STRNE(first->GetDescription(), "486-class CPU");

  SimulatedMachine empty;
  EXPECT_FALSE(empty.LoadRecordingText("------[ Logical CPU #0 ]------\n------[ Logical CPU #1 ]------\n"));
  EXPECT_EQ(empty.ProcessorCount(), 0u);
}
