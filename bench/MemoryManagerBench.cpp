// Handle allocation and growth against the C library's malloc, free and
// realloc of the same sizes, on one thread and on four.
//
// The guard mode is read once per process from the environment, so one run
// measures one mode (the label names it); run the other with, for example,
//   QXGuardBytes=check build/x64/bench/qx_bench --benchmark_filter=Handle
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "zorvik/MemoryManager.h"

namespace {

const char* GuardLabel() {
  ZVMallocLayout layout = ZVGetMallocLayout();
  return layout.plainLayout ? "guards off" : "guards on";
}

void BM_DSNewDisposeHandle(benchmark::State& state) {
  auto size = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    UHandle h = DSNewHandle(size);
    benchmark::DoNotOptimize(h);
    DSDisposeHandle(h);
  }
  state.SetLabel(GuardLabel());
}

void BM_MallocFree(benchmark::State& state) {
  auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

// Grows one block from 16 bytes by a fifth plus 16 each step to the size given.
void BM_DSSetHandleSizeGrowth(benchmark::State& state) {
  auto limit = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    UHandle h = DSNewHandle(16);
    for (uint32_t size = 16; size < limit; size += size / 5 + 16) DSSetHandleSize(h, size);
    benchmark::DoNotOptimize(*h);
    DSDisposeHandle(h);
  }
  state.SetLabel(GuardLabel());
}

void BM_ReallocGrowth(benchmark::State& state) {
  auto limit = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(16);
    for (size_t size = 16; size < limit; size += size / 5 + 16) {
      void* q = std::realloc(p, size);
      if (!q) break;
      p = q;
    }
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

}  // namespace

BENCHMARK(BM_DSNewDisposeHandle)->Arg(16)->Arg(1000)->Arg(100000)->Threads(1)->Threads(4);
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(1000)->Arg(100000)->Threads(1)->Threads(4);
BENCHMARK(BM_DSSetHandleSizeGrowth)->Arg(65536)->Threads(1)->Threads(4);
BENCHMARK(BM_ReallocGrowth)->Arg(65536)->Threads(1)->Threads(4);
