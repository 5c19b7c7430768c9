// Comparing data by type: two equal arrays of a million 32-bit integers with
// CompareDataTDR (element by element through the numeric kind, and with
// option y as one block), against memcmp of the same bytes.
//
// The array type here is a stand-in array kind of this file, answering the
// data helpers' questions through the installed kind-access procedures, as
// the array kind does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <new>
#include <vector>

#include "typhold/TDDataType.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDUtilityCompare.h"
#include "zorvik/MemoryManager.h"

namespace {

class BenchArrayImp : public TDImp {
 public:
  explicit BenchArrayImp(const TDImpPtr& elt) : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_elt(elt) {}
  int16_t GetTypeCode() const override { return kTDArrayCode; }
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) BenchArrayImp(TDImpPtr())); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return static_cast<int32_t>(sizeof(void*)); }
  int32_t IsArrayBase() const override { return 1; }
  const TDImpPtr& Elt() const { return m_elt; }

 private:
  TDImpPtr m_elt;
};

uint32_t NumDims(const TDImp& t) { return dynamic_cast<const BenchArrayImp*>(&t) ? 1 : 0; }
int32_t DimSize(const TDImp&, uint32_t) { return -1; }
TDImpPtr Elt(const TDImp& t) {
  auto* a = dynamic_cast<const BenchArrayImp*>(&t);
  return a ? a->Elt() : TDImpPtr();
}
TDImpPtr EltAt(const TDImp& t, uint32_t) { return Elt(t); }

constexpr int32_t kCount = 1000000;

struct Arrays {
  Arrays() {
    TDKindAccessProcs procs{};
    procs.arrayNumDims = &NumDims;
    procs.arrayDimSize = &DimSize;
    procs.eltTD = &EltAt;
    TDInstallKindAccessProcs(procs);
    type = TDR(TDImpPtr(new BenchArrayImp(GetiL().GetImpPtr())), 1);
    a = DSNewHClr(4 + 4 * kCount);
    b = DSNewHClr(4 + 4 * kCount);
    reinterpret_cast<int32_t*>(*a)[0] = kCount;
    for (int32_t i = 0; i < kCount; ++i) reinterpret_cast<int32_t*>(*a)[1 + i] = i * 7 - 12345;
    std::memcpy(*b, *a, 4 + 4 * static_cast<size_t>(kCount));
  }
  ~Arrays() {
    DSDisposeHandle(a);
    DSDisposeHandle(b);
  }
  TDR type;
  UHandle a;
  UHandle b;
};

Arrays& TheArrays() {
  static Arrays arrays;
  return arrays;
}

void BM_CompareDataTDR_Int32Array(benchmark::State& state) {
  Arrays& x = TheArrays();
  for (auto _ : state) benchmark::DoNotOptimize(CompareDataTDR(x.type, &x.a, &x.b, 0, 0));
  state.SetBytesProcessed(state.iterations() * 4 * int64_t{kCount});
}
BENCHMARK(BM_CompareDataTDR_Int32Array)->Unit(benchmark::kMicrosecond);

void BM_CompareDataTDR_Int32ArrayOptionY(benchmark::State& state) {
  Arrays& x = TheArrays();
  for (auto _ : state) benchmark::DoNotOptimize(CompareDataTDR(x.type, &x.a, &x.b, 0, 1));
  state.SetBytesProcessed(state.iterations() * 4 * int64_t{kCount});
}
BENCHMARK(BM_CompareDataTDR_Int32ArrayOptionY)->Unit(benchmark::kMicrosecond);

void BM_Memcmp_Int32Array(benchmark::State& state) {
  Arrays& x = TheArrays();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(*x.a, *x.b, 4 + 4 * static_cast<size_t>(kCount)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 4 * int64_t{kCount});
}
BENCHMARK(BM_Memcmp_Int32Array)->Unit(benchmark::kMicrosecond);

}  // namespace
