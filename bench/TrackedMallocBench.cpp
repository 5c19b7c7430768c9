// The core's malloc/free and operator new/delete against the C library's, on
// the same sizes. The guard mode is fixed per process by the memory manager's
// switches: run once as is and once with QXGuardBytes_NewDelete=check to see
// the tracked layout.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "zorvik/ZVMemory.h"

namespace {

void BM_ZVMallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = ZVMalloc(size);
    benchmark::DoNotOptimize(p);
    ZVFree(p);
  }
}

void BM_LibcMallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

void BM_ZVOperatorNewDelete(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = ZVOperatorNew(size);
    benchmark::DoNotOptimize(p);
    ZVOperatorDelete(p);
  }
}

void BM_StdOperatorNewDelete(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = ::operator new(size);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
}

}  // namespace

BENCHMARK(BM_ZVMallocFree)->RangeMultiplier(16)->Range(16, 64 << 10);
BENCHMARK(BM_LibcMallocFree)->RangeMultiplier(16)->Range(16, 64 << 10);
BENCHMARK(BM_ZVOperatorNewDelete)->RangeMultiplier(16)->Range(16, 64 << 10);
BENCHMARK(BM_StdOperatorNewDelete)->RangeMultiplier(16)->Range(16, 64 << 10);
