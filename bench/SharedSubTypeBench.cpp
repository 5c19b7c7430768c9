// Reading a variant whose type names one record twice a level: the cluster
// {int32, D_k}, D_0 = {} and D_k = {D_k-1, D_k-1}, ten bytes a level for a
// type of 2^(k+1) + 1 element types. Within the bound of the reader (k up to
// 18) the variant is read and its default data made, at a cost that follows
// the type; beyond it the read is refused at the first record past the bound
// (D_20), so that the cost follows the bytes read and not the type they would
// describe. Anchor in the same run: a variant of the same bytes whose clusters
// name each record once, the chain {{}, {{}, ...}}, read and checked in alike.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchHost.h"
#include "typhold/QXDataReader.h"
#include "typhold/QxVariantFunctions.h"
#include "zorvik/DataBuffers.h"

namespace {

constexpr uint32_t kVersion = ZVCoreSHPatchAppInterface::kVersion;

void U16(std::vector<uint8_t>* out, uint32_t n) {
  out->push_back(static_cast<uint8_t>(n >> 8));
  out->push_back(static_cast<uint8_t>(n));
}

void U32(std::vector<uint8_t>* out, uint32_t n) {
  U16(out, n >> 16);
  U16(out, n);
}

void Cluster(std::vector<uint8_t>* out, uint32_t first, uint32_t second) {
  for (uint32_t word : {10u, 0x50u, 2u, first, second}) U16(out, word);
}

// A variant of k + 3 records: the int32, an empty cluster, and k + 1 clusters
// of two elements, the last of which is the type; its value 0, no attributes.
// Shared: each cluster names the one before twice; else the empty cluster and
// the one before. The last names the int32 and the one before.
std::vector<uint8_t> Variant(uint32_t k, bool shared) {
  std::vector<uint8_t> out;
  U32(&out, kVersion);
  U32(&out, k + 3);
  for (uint32_t word : {5u, 3u}) U16(&out, word);
  out.push_back(0);
  for (uint32_t word : {6u, 0x50u, 0u}) U16(&out, word);
  for (uint32_t i = 2; i <= k + 1; ++i) Cluster(&out, shared ? i - 1 : 1, i - 1);
  Cluster(&out, 0, k + 1);
  U16(&out, 1);
  U16(&out, k + 2);
  U32(&out, 0);
  U32(&out, 0);
  return out;
}

void Read(benchmark::State& state, bool shared) {
  if (StartBenchHost() != kNoError || InitQxVariantSupport() != kNoError) {
    state.SkipWithError("the type library could not be started");
    return;
  }
  const std::vector<uint8_t> bytes = Variant(static_cast<uint32_t>(state.range(0)), shared);
  QxVariant* back = nullptr;
  ZvErr status = kNoError;
  for (auto _ : state) {
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, kVersion, nullptr, BigEndianizer(), 0);
    status = QxVariantUnFlatten(&reader, &back, 0);
    benchmark::DoNotOptimize(status);
  }
  QxVariantDestroy(back);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["refused"] = status == kNoError ? 0 : 1;
}

void BM_SharedSubTypeVariantRead(benchmark::State& state) { Read(state, true); }
BENCHMARK(BM_SharedSubTypeVariantRead)->Arg(8)->Arg(16)->Arg(26)->Arg(40);

void BM_SharedSubTypeVariantRead_ChainAnchor(benchmark::State& state) { Read(state, false); }
BENCHMARK(BM_SharedSubTypeVariantRead_ChainAnchor)->Arg(8)->Arg(16)->Arg(26)->Arg(40);

}  // namespace
