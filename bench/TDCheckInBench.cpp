// Interning types: checking in distinct new types, the hit path of an
// already-interned type on several threads, and copying a shared handle.
// Anchors: a boost::unordered_flat_set of the same keys behind a std::mutex,
// and std::shared_ptr copies.
#include <benchmark/benchmark.h>

#include <boost/unordered/unordered_flat_set.hpp>
#include <memory>
#include <mutex>
#include <new>

#include "typhold/TD.h"

namespace {

// The smallest useful kind: a code and one content word.
class BenchLeafImp : public TDImp {
 public:
  explicit BenchLeafImp(int32_t content) : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_content(content) {}
  int16_t GetTypeCode() const override { return kTDInt32Code; }
  int32_t ComputeHashValue() const override {
    return TDImp::ComputeHashValue() + static_cast<int32_t>(static_cast<uint32_t>(m_content) * 0x9E3779B1u);
  }
  int32_t IsSameAs(const TDImp& other) const override {
    return TDImp::IsSameAs(other) && static_cast<const BenchLeafImp&>(other).m_content == m_content;
  }
  // The content is fixed at construction, as a leaf kind's own fields are
  // edited only through setters that clear the hash.
  bool HashReadsOwnFieldsOnly() const override { return true; }
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) BenchLeafImp(0)); }
  void MemberCheckIn(TDImpPtr& copy) const override {
    TDImp::MemberCheckIn(copy);
    static_cast<BenchLeafImp*>(copy.get())->m_content = m_content;
  }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 4; }

 private:
  int32_t m_content;
};

constexpr int32_t kDistinct = 1000000;

void BM_TDCheckInDistinct(benchmark::State& state) {
  for (auto _ : state) {
    for (int32_t i = 0; i < kDistinct; ++i) {
      TDW w(TDImpPtr(new BenchLeafImp(i)), 1);
      benchmark::DoNotOptimize(w.CheckIn());
    }
    state.PauseTiming();
    GTDDictionary().GarbageCollect();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDistinct);
}
BENCHMARK(BM_TDCheckInDistinct)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Key {
  int32_t code;
  int32_t content;
  bool operator==(const Key& o) const { return code == o.code && content == o.content; }
};
struct KeyHash {
  size_t operator()(const Key& k) const { return static_cast<uint32_t>(k.content) * 0x9E3779B1u + k.code; }
};

void BM_FlatSetInsertDistinct(benchmark::State& state) {
  for (auto _ : state) {
    boost::unordered_flat_set<Key, KeyHash> set;
    std::mutex mutex;
    for (int32_t i = 0; i < kDistinct; ++i) {
      std::lock_guard<std::mutex> lock(mutex);
      benchmark::DoNotOptimize(set.insert(Key{3, i}));
    }
  }
  state.SetItemsProcessed(state.iterations() * kDistinct);
}
BENCHMARK(BM_FlatSetInsertDistinct)->Unit(benchmark::kMillisecond)->Iterations(3);

// The hit path: every thread checks in its own private copy of a type that
// is interned already.
TDR g_interned;

void BM_TDCheckInHit(benchmark::State& state) {
  if (state.thread_index() == 0) g_interned = TDW(TDImpPtr(new BenchLeafImp(-7)), 1).CheckIn();
  TDW probe(TDImpPtr(new BenchLeafImp(-7)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(probe.CheckIn());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TDCheckInHit)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

boost::unordered_flat_set<Key, KeyHash> g_anchorSet;
std::mutex g_anchorMutex;

void BM_FlatSetFindHit(benchmark::State& state) {
  if (state.thread_index() == 0) {
    std::lock_guard<std::mutex> lock(g_anchorMutex);
    for (int32_t i = 0; i < 1000; ++i) g_anchorSet.insert(Key{3, i});
  }
  const Key probe{3, 500};
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(g_anchorMutex);
    benchmark::DoNotOptimize(g_anchorSet.find(probe));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlatSetFindHit)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

TDR g_shared;

void BM_TDRCopyShared(benchmark::State& state) {
  if (state.thread_index() == 0) g_shared = TDW(TDImpPtr(new BenchLeafImp(-8)), 1).CheckIn();
  for (auto _ : state) {
    TDR copy = g_shared;
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TDRCopyShared)->Threads(8)->UseRealTime();

std::shared_ptr<int> g_sharedPtr = std::make_shared<int>(1);

void BM_SharedPtrCopy(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<int> copy = g_sharedPtr;
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedPtrCopy)->Threads(8)->UseRealTime();

}  // namespace
