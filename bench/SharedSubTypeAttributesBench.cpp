// A variant carrying many distinct types that share their sub-types: the
// int32 variant 5 with n attributes, attribute i a variant of the cluster
// {int32 x (i + 1), D_18}, where D_0 = {} and D_k = {D_k-1, D_k-1}. Every
// attribute's type is distinct and all of them share D_1 .. D_18, each of
// which names the level below twice: about 600 bytes an attribute for a type
// of 2^19 element types. Read back (QxVariantUnFlatten) and copied
// (QxVariantCopy). Anchor in the same run: the control of the same bytes, in
// which D_k = {D_k-1, D_0}, a type of 36 element types.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "BenchHost.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"

namespace {

constexpr uint32_t kVersion = ZVCoreSHPatchAppInterface::kVersion;
constexpr int32_t kDepth = 18;

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// D_depth, each level naming the level below twice (shared) or the level
// below and D_0 (the control).
TDR Levels(bool shared) {
  const TDR empty = TDWCluster(U("")).CheckIn();
  TDR level = empty;
  for (int32_t k = 1; k <= kDepth; ++k) {
    TDWCluster w(U(""));
    w.AppendEltTD(level);
    w.AppendEltTD(shared ? level : empty);
    level = w.CheckIn();
  }
  return level;
}

// The variant of item's shape, as flattened bytes.
std::vector<uint8_t> Flattened(int32_t attributes, bool shared) {
  const TDR levels = Levels(shared);
  QxVariant* top = nullptr;
  QxVariantAllocateIfNeeded(&top);
  QxVariantSetI32(top, 5);
  std::vector<uint8_t> zeros(4 * static_cast<size_t>(attributes) + 64, 0);
  for (int32_t i = 0; i < attributes; ++i) {
    TDWCluster w(U(""));
    for (int32_t j = 0; j <= i; ++j) w.AppendEltTD(GetiL());
    w.AppendEltTD(levels);
    const TDR type = w.CheckIn();
    char name[16];
    std::snprintf(name, sizeof name, "a%06d", i);
    QxVariantSetAttributeTD(&top, name, zeros.data(), type, nullptr);
  }
  HandleOutputBuf out(0);
  QXDataWriter writer(&out, kVersion, BigEndianizer(), 0);
  QxVariantFlatten(top, &writer);
  QxVariantDestroy(top);
  const UHandle h = out.GetHandle(0);
  std::vector<uint8_t> bytes(*h, *h + DSGetHandleSize(h));
  return bytes;
}

void Read(benchmark::State& state, bool shared) {
  if (StartBenchHost() != kNoError || InitQxVariantSupport() != kNoError) {
    state.SkipWithError("the type library could not be started");
    return;
  }
  const std::vector<uint8_t> bytes = Flattened(static_cast<int32_t>(state.range(0)), shared);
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
  state.counters["failed"] = status == kNoError ? 0 : 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void Copy(benchmark::State& state, bool shared) {
  if (StartBenchHost() != kNoError || InitQxVariantSupport() != kNoError) {
    state.SkipWithError("the type library could not be started");
    return;
  }
  const std::vector<uint8_t> bytes = Flattened(static_cast<int32_t>(state.range(0)), shared);
  QxVariant* original = nullptr;
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  QXDataReader reader(&in, kVersion, nullptr, BigEndianizer(), 0);
  ZvErr status = QxVariantUnFlatten(&reader, &original, 0);
  QxVariant* copy = nullptr;
  for (auto _ : state) {
    const ZvErr err = QxVariantCopy(original, &copy);
    if (err != kNoError) status = err;
    benchmark::DoNotOptimize(copy);
  }
  QxVariantDestroy(copy);
  QxVariantDestroy(original);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["failed"] = status == kNoError ? 0 : 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_SharedSubTypeAttributesRead(benchmark::State& state) { Read(state, true); }
BENCHMARK(BM_SharedSubTypeAttributesRead)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
void BM_SharedSubTypeAttributesRead_ControlAnchor(benchmark::State& state) { Read(state, false); }
BENCHMARK(BM_SharedSubTypeAttributesRead_ControlAnchor)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_SharedSubTypeAttributesCopy(benchmark::State& state) { Copy(state, true); }
BENCHMARK(BM_SharedSubTypeAttributesCopy)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
void BM_SharedSubTypeAttributesCopy_ControlAnchor(benchmark::State& state) { Copy(state, false); }
BENCHMARK(BM_SharedSubTypeAttributesCopy_ControlAnchor)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
