// The CPU information code: a full machine description (every processor
// visited, pinned and described) and one guarded CPUID, each against the
// bare CPUID instruction, the floor of any query of the processor.
#include <benchmark/benchmark.h>

#include "zorvik/CPUFunctions.h"
#include "zorvik/CPUInfo.h"

namespace {

void BM_ExecuteCPUID(benchmark::State& state) {
  uint32_t ebx, ecx, edx;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExecuteCPUID(1, 0, &ebx, &ecx, &edx));
  }
}
BENCHMARK(BM_ExecuteCPUID);

void BM_SafeCPUID(benchmark::State& state) {
  uint32_t ebx, ecx, edx;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SafeCPUID(1, 0, &ebx, &ecx, &edx));
  }
}
BENCHMARK(BM_SafeCPUID);

void BM_CreateMachineInfo(benchmark::State& state) {
  uint32_t processors = 0;
  for (auto _ : state) {
    IMachineInfo* machine = CreateMachineInfo();
    processors = machine->GetNumLogicalCPUs();
    machine->Release();
  }
  state.counters["processors"] = processors;
}
BENCHMARK(BM_CreateMachineInfo)->Unit(benchmark::kMicrosecond);

}  // namespace
