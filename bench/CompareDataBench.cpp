// Comparing data by type: two equal arrays of a million 32-bit integers with
// CompareDataTDR (element by element through the numeric kind, and with
// option y as one block), against memcmp of the same bytes; and two equal
// clusters of a 32-bit integer and a string, against a hand-written
// comparison of the same layout.
//
// The array type is the 1-D variable array kind of the library.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtilityCompare.h"
#include "zorvik/MemoryManager.h"

namespace {

constexpr int32_t kCount = 1000000;

struct Arrays {
  Arrays() : type(1, GetiL(), nullptr) {
    type.SetArraySize(&a, kCount);
    reinterpret_cast<int32_t*>(*a)[0] = kCount;
    auto* first = static_cast<int32_t*>(type.GetFirstElementPtr(a, nullptr));
    for (int32_t i = 0; i < kCount; ++i) first[i] = i * 7 - 12345;
    type.CopyData(&a, &b);
    bytes = DSGetHandleSize(a);
  }
  ~Arrays() {
    type.DeflateData(&a, 1);
    type.DeflateData(&b, 1);
  }
  TDRArray type;
  UHandle a = nullptr;
  UHandle b = nullptr;
  size_t bytes = 0;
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
    benchmark::DoNotOptimize(std::memcmp(*x.a, *x.b, x.bytes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 4 * int64_t{kCount});
}
BENCHMARK(BM_Memcmp_Int32Array)->Unit(benchmark::kMicrosecond);

// Two equal clusters {int32, string}: the string handle at the element's
// aligned offset.
struct Clusters {
  Clusters() {
    TDWCluster w(reinterpret_cast<const unsigned char*>("pair"));
    w << GetiL() << GetStringTD();
    type = w.CheckIn();
    offset = GetStringTD().AlignDatumCore(4, nullptr);
    for (uint8_t* data : {a, b}) {
      const int32_t n = 12345;
      std::memcpy(data, &n, 4);
      LStrHandle s = reinterpret_cast<LStrHandle>(DSNewHandle(4 + 16));
      (*s)->cnt = 16;
      std::memcpy((*s)->str, "sixteen bytes ok", 16);
      std::memcpy(data + offset, &s, sizeof s);
    }
  }
  LStrHandle String(const uint8_t* data) const {
    LStrHandle s;
    std::memcpy(&s, data + offset, sizeof s);
    return s;
  }
  TDR type;
  int offset;
  uint8_t a[32] = {};
  uint8_t b[32] = {};
};

Clusters& TheClusters() {
  static Clusters clusters;
  return clusters;
}

void BM_CompareDataTDR_ClusterIntString(benchmark::State& state) {
  Clusters& x = TheClusters();
  for (auto _ : state) benchmark::DoNotOptimize(CompareDataTDR(x.type, x.a, x.b, 0, 0));
}
BENCHMARK(BM_CompareDataTDR_ClusterIntString);

void BM_HandWritten_ClusterIntString(benchmark::State& state) {
  Clusters& x = TheClusters();
  for (auto _ : state) {
    int32_t na;
    int32_t nb;
    std::memcpy(&na, x.a, 4);
    std::memcpy(&nb, x.b, 4);
    int32_t r = na < nb ? -1 : (na > nb ? 1 : 0);
    if (!r) {
      const LStrHandle sa = x.String(x.a);
      const LStrHandle sb = x.String(x.b);
      const int32_t la = (*sa)->cnt;
      const int32_t lb = (*sb)->cnt;
      r = std::memcmp((*sa)->str, (*sb)->str, static_cast<size_t>(la < lb ? la : lb));
      if (!r) r = la - lb;
    }
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HandWritten_ClusterIntString);

}  // namespace
