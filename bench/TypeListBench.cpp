// Flattening and unflattening one type of 100 elements (a cluster of 100
// distinct leaves: 101 type records), with the flattened-type cache off and
// on. Anchor: copying the same flattened bytes with memcpy, the floor of any
// format that has to move them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/typhold/TestApp.h"
#include "../tests/typhold/TestKinds.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/TDTypeFactory.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"

namespace {

// The running version, of an application object kept for the whole run: an
// application object stops the core when it goes, and the other benchmarks of
// this program keep handles and types in the core until the process ends.
uint32_t RunningVersionOfKeptApp() {
  static qxtest::ScopedTestApp* const app = new qxtest::ScopedTestApp;
  (void)app;
  return GetRunningVersion();
}

// The factory table as the type manager filled it. The fixture's test
// factories stand in for the real ones only while it lives, so that the
// benchmarks after it read the real kinds.
struct SavedFactories {
  const TDTypeFactory* table[kTypeFactoryTableSize];

  SavedFactories() {
    for (int32_t code = 0; code < kTypeFactoryTableSize; ++code) table[code] = GetTypeFactory(static_cast<int16_t>(code));
  }
  void Restore() const {
    ClearTypeFactoryTable();
    for (int32_t code = 0; code < kTypeFactoryTableSize; ++code)
      if (table[code]) RegisterTypeFactory(static_cast<uint16_t>(code), table[code]);
  }
};

struct ClusterFixture {
  PersistTDData context{RunningVersionOfKeptApp(), nullptr};
  SavedFactories realFactories;
  TDR cluster;
  UHandle flat = nullptr;

  explicit ClusterFixture(bool cache) {
    ClearTypeFactoryTable();  // the test factories replace the real ones without a report
    qxtest::RegisterTestFactories();
    InitFlatTypeCache();
    TDEnableFlatTypeCache(cache);
    auto* c = new qxtest::TestClusterImp();
    for (int32_t i = 0; i < 100; ++i) c->Append(qxtest::NewLeaf(kTDInt32Code, i).CheckIn().GetImpPtr());
    cluster = TDW(TDImpPtr(c), 1).CheckIn();
    FlattenOneType(&context, cluster, &flat, nullptr);
  }
  ~ClusterFixture() {
    DSDisposeHandle(flat);
    TDEnableFlatTypeCache(false);
    EmptyingTypeDictionaries();
    DestroyFlatTypeCache();
    realFactories.Restore();
  }
};

void BM_FlattenOneType(benchmark::State& state) {
  ClusterFixture f(state.range(0) != 0);
  for (auto _ : state) {
    UHandle h = nullptr;
    benchmark::DoNotOptimize(FlattenOneType(&f.context, f.cluster, &h, nullptr));
    DSDisposeHandle(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DSGetHandleSize(f.flat));
}
BENCHMARK(BM_FlattenOneType)->Arg(0)->Arg(1)->ArgName("cache");

void BM_UnFlattenOneType(benchmark::State& state) {
  ClusterFixture f(state.range(0) != 0);
  for (auto _ : state) {
    TDR back;
    benchmark::DoNotOptimize(UnFlattenOneType(&f.context, f.flat, &back, nullptr));
    if (back != f.cluster) state.SkipWithError("read another type");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DSGetHandleSize(f.flat));
}
BENCHMARK(BM_UnFlattenOneType)->Arg(0)->Arg(1)->ArgName("cache");

void BM_MemcpyFlattenedCluster(benchmark::State& state) {
  ClusterFixture f(false);
  const uint32_t size = DSGetHandleSize(f.flat);
  std::vector<uint8_t> copy(size);
  for (auto _ : state) {
    std::memcpy(copy.data(), *f.flat, size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_MemcpyFlattenedCluster);

}  // namespace
