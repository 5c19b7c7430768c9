// Garbage collection of interned types: one collection over 100,000 and
// 1,000,000 types that nothing but the dictionary holds (a pass that erases
// them all, freeing each, and a pass that finds nothing more), and one over a
// chain of 1,000, 10,000 and 30,000 nested clusters that nothing but the
// dictionary holds once the outermost is dropped (each freed cluster releases
// the next, which the same collection must find).
// Anchor: one boost::unordered_flat_set::erase_if pass over the same number
// of entries holding std::shared_ptr objects that only the set holds.
#include <benchmark/benchmark.h>

#include <boost/unordered/unordered_flat_set.hpp>
#include <memory>
#include <new>

#include "BenchHost.h"
#include "typhold/TD.h"
#include "typhold/TDCluster.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDNumeric.h"

namespace {

class GCLeafImp : public TDImp {
 public:
  explicit GCLeafImp(int32_t content) : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_content(content) {}
  int16_t GetTypeCode() const override { return kTDInt32Code; }
  int32_t ComputeHashValue() const override {
    return TDImp::ComputeHashValue() + static_cast<int32_t>(static_cast<uint32_t>(m_content) * 0x9E3779B1u);
  }
  int32_t IsSameAs(const TDImp& other) const override {
    return TDImp::IsSameAs(other) && static_cast<const GCLeafImp&>(other).m_content == m_content;
  }
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) GCLeafImp(0)); }
  void MemberCheckIn(TDImpPtr& copy) const override {
    TDImp::MemberCheckIn(copy);
    static_cast<GCLeafImp*>(copy.get())->m_content = m_content;
  }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 4; }

 private:
  int32_t m_content;
};

void BM_GarbageCollectDictionaries(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  if (GetNumDictionaries() == 0) RegisterTDDictionary(&GTDDictionary());
  // Types that other benchmarks of this program still hold stay.
  GarbageCollectDictionaries();
  const int32_t held = GTDDictionary().GetSize();
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t i = 0; i < n; ++i) TDW(TDImpPtr(new GCLeafImp(i)), 1).CheckIn();
    state.ResumeTiming();
    GarbageCollectDictionaries();
  }
  if (GTDDictionary().GetSize() != held) state.SkipWithError("types left after the collection");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GarbageCollectDictionaries)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A cluster holding a cluster holding ... n levels, over an int32: only the
// outermost level is held when the collection starts.
void BM_GarbageCollectNestedClusters(benchmark::State& state) {
  if (StartBenchHost() != kNoError) {
    state.SkipWithError("the type manager did not start");
    return;
  }
  const int32_t n = static_cast<int32_t>(state.range(0));
  auto makeChain = [](int32_t levels) {
    TDR chain = GetiL();
    for (int32_t i = 0; i < levels; ++i) {
      TDWCluster w(nullptr);
      w << chain;
      chain = w.CheckIn();
    }
  };
  // What the first cluster interns for good stays out of the count.
  makeChain(1);
  GarbageCollectDictionaries();
  const int32_t held = GTDDictionary().GetSize();
  for (auto _ : state) {
    state.PauseTiming();
    makeChain(n);
    state.ResumeTiming();
    GarbageCollectDictionaries();
  }
  if (GTDDictionary().GetSize() != held) state.SkipWithError("types left after the collection");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GarbageCollectNestedClusters)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

struct Obj {
  int32_t content;
};
struct Entry {
  int32_t hash;
  std::shared_ptr<Obj> obj;
  bool operator==(const Entry& o) const { return obj == o.obj; }
};
struct EntryHash {
  size_t operator()(const Entry& e) const { return static_cast<uint32_t>(e.hash); }
};

void BM_FlatSetEraseIf(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  boost::unordered_flat_set<Entry, EntryHash> set;
  for (auto _ : state) {
    state.PauseTiming();
    set.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      set.insert(Entry{static_cast<int32_t>(static_cast<uint32_t>(i) * 0x9E3779B1u), std::make_shared<Obj>(Obj{i})});
    }
    state.ResumeTiming();
    boost::unordered::erase_if(set, [](const Entry& e) { return e.obj.use_count() == 1; });
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FlatSetEraseIf)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
