// Emulation of faulting instructions: the filter on hand-made exception
// records, the guarded CPUID of a processor whose instruction faults, and
// real faults of RDMSR and XGETBV on this machine.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "SimulatedMachine.h"
#include "zorvik/CPUFunctions.h"
#include "zorvik/PlatformCPU.h"

using cputest::CPUReports;
using cputest::SimulatedMachine;

namespace {

// A hand-made exception that defaults to an illegal-instruction code. Its instruction pointer
// points at code, EAX holds the leaf, and the other registers start at 0xDEADBEEF so writes show.
// pointers refers to this object's own members, so a copy would still point at the original.
struct Fault {
  CPUExceptionRecord record{kExceptionIllegalInstruction, 0};
  CPUExceptionContext context{};
  CPUExceptionPointers pointers{&record, &context};
  explicit Fault(const uint8_t* code, uint32_t eax = 0) {
    context.instructionPointer = reinterpret_cast<uintptr_t>(code);
    context.eax = eax;
    context.ebx = context.ecx = context.edx = 0xDEADBEEF;
  }
};

// The filter changes a process-wide counter; these tests use the CPUID kind,
// whose counter starts afresh with every simulated machine.
TEST(EmulateFaultingOpcode, EmulatesOnlyTheExpectedInstruction) {
  SimulatedMachine machine;
  // The bytes 0F A2 are the CPUID opcode from the emulation table below, and 0F 31 is RDTSC; 0x90
  // trails both.
  const uint8_t cpuid[] = {0x0F, 0xA2, 0x90};
  const uint8_t other[] = {0x0F, 0x31, 0x90};

  // Bytes that differ from the expected instruction are declined and the instruction pointer is
  // left alone.
  Fault mismatch(other, 1);
  EXPECT_FALSE(EmulateFaultingOpcode(&mismatch.pointers, kOpcodeCPUID));
  EXPECT_EQ(mismatch.context.instructionPointer, reinterpret_cast<uintptr_t>(other));

  Fault flagged(cpuid, 1);
  // Non-zero record flags are declined, and so is an exception code outside the accepted set.
  flagged.record.flags = 1;
  EXPECT_FALSE(EmulateFaultingOpcode(&flagged.pointers, kOpcodeCPUID));
  Fault divide(cpuid, 1);
  divide.record.code = 0xC0000094;  // integer division by zero
  EXPECT_FALSE(EmulateFaultingOpcode(&divide.pointers, kOpcodeCPUID));
  // Declined faults leave the counter at 0.
  EXPECT_EQ(GetOpcodeFaultCounter(kOpcodeCPUID), 0);

  Fault leaf1(cpuid, 1);
  // A privileged-instruction fault is accepted. The instruction pointer moves past the 2-byte
  // opcode, leaf 1 yields EAX 0x400, and the counter drops to -1.
  leaf1.record.code = kExceptionPrivilegedInstruction;
  ASSERT_TRUE(EmulateFaultingOpcode(&leaf1.pointers, kOpcodeCPUID));
  EXPECT_EQ(leaf1.context.instructionPointer, reinterpret_cast<uintptr_t>(cpuid + 2));
  EXPECT_EQ(leaf1.context.eax, 0x400u);  // family 4, model 0, stepping 0
  EXPECT_EQ(leaf1.context.ebx, 0u);
  EXPECT_EQ(leaf1.context.ecx, 0u);
  EXPECT_EQ(leaf1.context.edx, 0u);
  EXPECT_EQ(leaf1.context.written, 0xFu);  // the registers CPUID writes, and no others
  EXPECT_EQ(mismatch.context.written, 0u);
  EXPECT_EQ(GetOpcodeFaultCounter(kOpcodeCPUID), -1);

  Fault leaf0(cpuid, 0);
  // An access violation is also accepted; leaf 0 yields EAX 0.
  leaf0.record.code = kExceptionAccessViolation;
  ASSERT_TRUE(EmulateFaultingOpcode(&leaf0.pointers, kOpcodeCPUID));
  EXPECT_EQ(leaf0.context.eax, 0u);
}

// Each kind gives its opcode length and bytes, a mask of written registers and the emulated values
// for leaf 1. The masks match bit 0 for EAX, 2 for ECX and 3 for EDX: RDTSC writes EDX:EAX (0x9),
// RDTSCP adds ECX (0xD) and CPUID writes all four (0xF).
TEST(GetOpcodeEmulation, TableOfInstructions) {
  struct Case {
    int32_t kind;
    uint32_t length;
    uint8_t bytes[3];
    uint32_t mask;
  };
  const Case cases[] = {{kOpcodeCPUID, 2, {0x0F, 0xA2, 0}, 0xF}, {kOpcodeRDTSC, 2, {0x0F, 0x31, 0}, 0x9},
                        {kOpcodeRDTSCP, 3, {0x0F, 0x01, 0xF9}, 0xD}, {kOpcodeRDMSR, 2, {0x0F, 0x32, 0}, 0x9},
                        {kOpcodeXGETBV, 3, {0x0F, 0x01, 0xD0}, 0x9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const OpcodeEmulation e = GetOpcodeEmulation(c.kind, 1);
    EXPECT_EQ(e.length, c.length);
    EXPECT_EQ(std::memcmp(e.opcode, c.bytes, c.length), 0);
    EXPECT_EQ(e.registerMask, c.mask);
    EXPECT_EQ(e.registers[0], c.kind == kOpcodeCPUID ? 0x400u : 0u);
  }
}

TEST(GetOpcodeHandler, UnknownKindIsReportedAtLevelFour) {
  CPUReports reports;
  EXPECT_NE(GetOpcodeHandler(kOpcodeXGETBV), nullptr);
  // Kind 6 has no handler; it returns null and makes one level-4 report.
  EXPECT_EQ(GetOpcodeHandler(6), nullptr);
  EXPECT_EQ(reports.Count("Attempting to install NULL signal handler or handler for unsupported opcode.", 4), 1u);
  OpcodeHandlerGuard guard;
  // Installing kind 0 fails and leaves the guard's kind at kOpcodeNone.
  EXPECT_FALSE(InstallOpcodeHandler(0, &guard));
  EXPECT_EQ(guard.kind, kOpcodeNone);
}

TEST(SafeCPUID, AfterOneEmulatedFaultTheInstructionIsNoLongerRun) {
  SimulatedMachine machine;
  machine.AddProcessor().SetVendor(0, 1, "GenuineIntel");
  // The simulated CPUID faults, so the first call is emulated and returns 0x400 for leaf 1.
  machine.m_cpuidFaults = true;
  uint32_t ebx = 1, ecx = 2, edx = 3;
  EXPECT_EQ(SafeCPUID(1, 0, &ebx, &ecx, &edx), 0x400u);
  EXPECT_EQ(GetOpcodeFaultCounter(kOpcodeCPUID), -1);
  const uint32_t executions = machine.m_executions;
  ebx = 11;
  ecx = 12;
  edx = 13;
  // Once the counter is -1, SafeCPUID no longer runs the instruction. The execution count stays
  // put, it returns 0 and it leaves all three outputs untouched.
  EXPECT_EQ(SafeCPUID(0, 0, &ebx, &ecx, &edx), 0u);
  EXPECT_EQ(machine.m_executions, executions);
  EXPECT_EQ(ebx, 11u);
  EXPECT_EQ(ecx, 12u);
  EXPECT_EQ(edx, 13u);
}

TEST(SafeCPUID, ACleanRunDisarmsLaterCalls) {
  SimulatedMachine machine;
  machine.AddProcessor().SetVendor(0, 0xD, "GenuineIntel");
  EXPECT_EQ(GetOpcodeFaultCounter(kOpcodeCPUID), 0);
  uint32_t ebx, ecx, edx;
  // A clean run returns the maximum leaf and the first signature bytes in EBX, and the counter
  // moves from 0 to 1.
  EXPECT_EQ(SafeCPUID(0, 0, &ebx, &ecx, &edx), 0xDu);
  EXPECT_EQ(std::memcmp(&ebx, "Genu", 4), 0);
  EXPECT_EQ(GetOpcodeFaultCounter(kOpcodeCPUID), 1);
}

TEST(IsCPUIDSupported, NeedsBothFlagsToToggle) {
  SimulatedMachine machine;
  machine.AddProcessor().SetVendor(0, 0x16, "GenuineIntel");
  EXPECT_EQ(IsCPUIDSupported(), 0x16u);
  // Without CPUID, the support check returns 0, and the APIC id and leaf-1 helpers return 0 with
  // zeroed outputs.
  machine.m_hasCPUID = false;
  EXPECT_EQ(IsCPUIDSupported(), 0u);
  uint32_t ebx, ecx, edx;
  EXPECT_EQ(GetInitialAPICID(false), 0u);
  EXPECT_EQ(GetCPUIDLeaf1(false, &ebx, &ecx, &edx), 0u);
  EXPECT_EQ(ebx | ecx | edx, 0u);
}

TEST(GetXCR0, ReadOnlyWhenTheSystemEnabledXSAVE) {
  SimulatedMachine machine;
  cputest::ProcessorTable& p = machine.AddProcessor();
  p.SetVendor(0, 1, "GenuineIntel").Set(1, {0x306C3, 0, 0, 0});
  p.xcr0 = 0xE7;
  // XCR0 is read only when leaf-1 ECX bit 27 (OSXSAVE) is set, or when true forces the read.
  EXPECT_EQ(GetXCR0(false), 0u);
  EXPECT_EQ(GetXCR0(true), 0xE7u);
  p.Set(1, {0x306C3, 0, 1u << 27, 0});
  EXPECT_EQ(GetXCR0(false), 0xE7u);
}

TEST(NativeFaults, RDMSRInUserModeIsEmulated) {
  // The counter is process-wide. If RDMSR was emulated earlier in this process, the call is
  // refused; otherwise the user-mode fault is emulated with zero outputs.
  const int32_t before = GetOpcodeFaultCounter(kOpcodeRDMSR);
  uint32_t eax = 5, edx = 6;
  const bool ran = SafeRDMSR(0x10, &eax, &edx);  // the time-stamp counter MSR
  if (before < 0) {
    EXPECT_FALSE(ran);  // emulated once already: refused
  } else {
    ASSERT_TRUE(ran);
    EXPECT_EQ(eax, 0u);
    EXPECT_EQ(edx, 0u);
    EXPECT_EQ(GetOpcodeFaultCounter(kOpcodeRDMSR), -1);
  }
  // Refused from now on, outputs untouched.
  eax = 7;
  EXPECT_FALSE(SafeRDMSR(0x10, &eax, &edx));
  EXPECT_EQ(eax, 7u);
}

TEST(NativeFaults, InvalidXGETBVIsEmulated) {
  const int32_t before = GetOpcodeFaultCounter(kOpcodeXGETBV);
  // This test expects to be the first XGETBV use in the process.
  ASSERT_EQ(before, 0);
  uint32_t eax = 5, edx = 6;
  ASSERT_TRUE(SafeXGETBV(0x12345, &eax, &edx));  // no such extended control register
  EXPECT_EQ(eax, 0u);
  EXPECT_EQ(edx, 0u);
  EXPECT_EQ(GetOpcodeFaultCounter(kOpcodeXGETBV), -1);
}

TEST(NativeFaults, CleanInstructionsRunAndCountUp) {
  uint32_t eax = 0, ecx = 0, edx = 0;
  // The RDTSC count is checked only when it starts at 0; one clean run then gives 1.
  const int32_t before = GetOpcodeFaultCounter(kOpcodeRDTSC);
  ASSERT_TRUE(SafeRDTSC(&eax, &edx));
  if (before == 0) {
    EXPECT_EQ(GetOpcodeFaultCounter(kOpcodeRDTSC), 1);
  }
  uint32_t ebx;
  EXPECT_GT(SafeCPUID(0, 0, &ebx, &ecx, &edx), 0u);
  EXPECT_EQ(GetOpcodeFaultCounter(kOpcodeCPUID), 1);
}

// A fault that is not the guarded instruction goes to the handler that was
// there before ours, and the old handlers come back afterwards.
TEST(NativeFaults, OtherFaultsReachThePreviousHandler) {
  // ASSERT_EXIT runs the block in a child process. The SIGSEGV handler set first is the previous
  // handler, so exit 42 shows that the null write, made while RDTSCP is armed, reached it. A
  // failed install exits 0 and fails the test.
  ASSERT_EXIT(
      {
        std::signal(SIGSEGV, [](int) { std::_Exit(42); });
        OpcodeHandlerGuard guard;
        // Arm a fresh kind and fault elsewhere while it is armed.
        if (InstallOpcodeHandler(kOpcodeRDTSCP, &guard) && guard.kind == kOpcodeRDTSCP) {
          // volatile keeps the write from being optimised away.
          volatile int* null = nullptr;
          *null = 1;
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
