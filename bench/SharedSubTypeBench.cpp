// Reading a variant whose type names one record twice a level: the cluster
// {int32, D_k}, D_0 = {} and D_k = {D_k-1, D_k-1}, ten bytes a level for a
// type of 2^(k+1) + 1 element types. Within the bound of the reader (k up to
// 18) the variant is read and its default data made, at a cost that follows
// the type; beyond it the read is refused at the first record past the bound
// (D_20), so that the cost follows the bytes read and not the type they would
// describe. Anchor in the same run: a variant of the same bytes whose clusters
// name each record once, the chain {{}, {{}, ...}}, read and checked in alike.
//
// And a variant carrying many distinct types that share their sub-types: the
// int32 variant 5 with n attributes, attribute i a variant of the cluster
// {int32 x (i + 1), D_18}, where D_0 = {} and D_k = {D_k-1, D_k-1}. Every
// attribute's type is distinct and all of them share D_1 .. D_18, each of
// which names the level below twice: about 600 bytes an attribute for a type
// of 2^19 element types. Read back (QxVariantUnFlatten), copied
// (QxVariantCopy) and written as VI flex data (FlattenToVIFlexData), a format
// that writes every type in full: one write stops at 2^20 element types in
// all and is refused. Anchor in the same run: the control of the same bytes,
// in which D_k = {D_k-1, D_0}, a type of 36 element types.
//
// Two such variants whose D_0 is named "x" in one and "y" in the other are
// compared (QxVariantCompare, equal): every attribute's types are distinct
// objects all the way down. Anchors in the same run: reading both variants,
// and comparing the two controls. And the two D_18 alone, compared by CmpTD
// with options 0 (equal) and with names (0x8000), against the two controls'
// D_18.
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
#include "typhold/TDVariant.h"
#include "typhold/VIFlexData.h"
#include "typhold/VYLStr.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"

namespace {

constexpr uint32_t kVersion = ZVCoreSHPatchAppInterface::kVersion;

// True once the type library runs; otherwise the benchmark is skipped.
bool HostReady(benchmark::State& state) {
  if (StartBenchHost() == kNoError && InitQxVariantSupport() == kNoError) return true;
  state.SkipWithError("the type library could not be started");
  return false;
}

// Reads the flattened variant back into a reused variant for every
// iteration; the status of the last read.
ZvErr TimeVariantRead(benchmark::State& state, const std::vector<uint8_t>& bytes) {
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
  return status;
}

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
  if (!HostReady(state)) return;
  const ZvErr status = TimeVariantRead(state, Variant(static_cast<uint32_t>(state.range(0)), shared));
  state.counters["refused"] = status == kNoError ? 0 : 1;
}

void BM_SharedSubTypeVariantRead(benchmark::State& state) { Read(state, true); }
BENCHMARK(BM_SharedSubTypeVariantRead)->Arg(8)->Arg(16)->Arg(26)->Arg(40);

void BM_SharedSubTypeVariantRead_ChainAnchor(benchmark::State& state) { Read(state, false); }
BENCHMARK(BM_SharedSubTypeVariantRead_ChainAnchor)->Arg(8)->Arg(16)->Arg(26)->Arg(40);

constexpr int32_t kDepth = 18;

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// D_depth, each level naming the level below twice (shared) or the level
// below and D_0 (the control); D_0 the empty cluster of the given name.
TDR Levels(bool shared, const char* bottom = "") {
  const TDR empty = TDWCluster(U(bottom)).CheckIn();
  TDR level = empty;
  for (int32_t k = 1; k <= kDepth; ++k) {
    TDWCluster w(U(""));
    w.AppendEltTD(level);
    w.AppendEltTD(shared ? level : empty);
    level = w.CheckIn();
  }
  return level;
}

// The variant of many attributes, as flattened bytes.
std::vector<uint8_t> Flattened(int32_t attributes, bool shared, const char* bottom = "") {
  const TDR levels = Levels(shared, bottom);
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

void ReadAttributes(benchmark::State& state, bool shared) {
  if (!HostReady(state)) return;
  const std::vector<uint8_t> bytes = Flattened(static_cast<int32_t>(state.range(0)), shared);
  const ZvErr status = TimeVariantRead(state, bytes);
  state.counters["failed"] = status == kNoError ? 0 : 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// The variant that the flattened bytes hold; *status the read's.
QxVariant* ReadOnce(const std::vector<uint8_t>& bytes, ZvErr* status) {
  QxVariant* variant = nullptr;
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  QXDataReader reader(&in, kVersion, nullptr, BigEndianizer(), 0);
  *status = QxVariantUnFlatten(&reader, &variant, 0);
  return variant;
}

void CopyAttributes(benchmark::State& state, bool shared) {
  if (!HostReady(state)) return;
  const std::vector<uint8_t> bytes = Flattened(static_cast<int32_t>(state.range(0)), shared);
  ZvErr status = kNoError;
  QxVariant* original = ReadOnce(bytes, &status);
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

void FlexWriteAttributes(benchmark::State& state, bool shared) {
  if (!HostReady(state)) return;
  ZvErr status = kNoError;
  QxVariant* original = ReadOnce(Flattened(static_cast<int32_t>(state.range(0)), shared), &status);
  int32_t written = 0;
  for (auto _ : state) {
    CVYLBlobNoDispose blob;
    const ZvErr err = FlattenToVIFlexData(&blob, GetQxVariantTD(), &original, 1, 1, 0);
    if (err != kNoError) status = err;
    written = blob.m_size;
    if (blob.m_block) DSDisposePtr(blob.m_block);
  }
  QxVariantDestroy(original);
  state.counters["written"] = static_cast<double>(written);
  state.counters["refused"] = status == kCorruptData ? 1 : 0;
}

void BM_SharedSubTypeAttributesRead(benchmark::State& state) { ReadAttributes(state, true); }
BENCHMARK(BM_SharedSubTypeAttributesRead)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
void BM_SharedSubTypeAttributesRead_ControlAnchor(benchmark::State& state) { ReadAttributes(state, false); }
BENCHMARK(BM_SharedSubTypeAttributesRead_ControlAnchor)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_SharedSubTypeAttributesCopy(benchmark::State& state) { CopyAttributes(state, true); }
BENCHMARK(BM_SharedSubTypeAttributesCopy)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
void BM_SharedSubTypeAttributesCopy_ControlAnchor(benchmark::State& state) { CopyAttributes(state, false); }
BENCHMARK(BM_SharedSubTypeAttributesCopy_ControlAnchor)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_SharedSubTypeAttributesFlexWrite(benchmark::State& state) { FlexWriteAttributes(state, true); }
BENCHMARK(BM_SharedSubTypeAttributesFlexWrite)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
void BM_SharedSubTypeAttributesFlexWrite_ControlAnchor(benchmark::State& state) { FlexWriteAttributes(state, false); }
BENCHMARK(BM_SharedSubTypeAttributesFlexWrite_ControlAnchor)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

// The variants of many attributes whose D_0 is named "x" and "y", read back.
struct NamedPair {
  NamedPair(int32_t attributes, bool shared)
      : bytes{Flattened(attributes, shared, "x"), Flattened(attributes, shared, "y")} {
    for (int32_t i = 0; i < 2; ++i) {
      ZvErr status = kNoError;
      read[i] = ReadOnce(bytes[i], &status);
      if (status != kNoError) failed = true;
    }
  }
  ~NamedPair() {
    QxVariantDestroy(read[0]);
    QxVariantDestroy(read[1]);
  }
  NamedPair(const NamedPair&) = delete;
  NamedPair& operator=(const NamedPair&) = delete;

  std::vector<uint8_t> bytes[2];
  QxVariant* read[2] = {};
  bool failed = false;
};

void CompareAttributes(benchmark::State& state, bool shared) {
  if (!HostReady(state)) return;
  const NamedPair pair(static_cast<int32_t>(state.range(0)), shared);
  int32_t order = 0;
  for (auto _ : state) {
    order = QxVariantCompare(pair.read[0], pair.read[1]);
    benchmark::DoNotOptimize(order);
  }
  state.counters["bytes"] = static_cast<double>(pair.bytes[0].size());
  state.counters["order"] = order;
  state.counters["failed"] = pair.failed ? 1 : 0;
}

void BM_SharedSubTypeAttributesCompare(benchmark::State& state) { CompareAttributes(state, true); }
BENCHMARK(BM_SharedSubTypeAttributesCompare)->Arg(128)->Unit(benchmark::kMicrosecond);
void BM_SharedSubTypeAttributesCompare_ControlAnchor(benchmark::State& state) { CompareAttributes(state, false); }
BENCHMARK(BM_SharedSubTypeAttributesCompare_ControlAnchor)->Arg(128)->Unit(benchmark::kMicrosecond);

// Reading both variants that the comparison above compares.
void BM_SharedSubTypeAttributesCompare_ReadBothAnchor(benchmark::State& state) {
  if (!HostReady(state)) return;
  const NamedPair pair(static_cast<int32_t>(state.range(0)), true);
  QxVariant* back[2] = {};
  ZvErr status = kNoError;
  for (auto _ : state) {
    for (int32_t i = 0; i < 2; ++i) {
      MemInputBuf in(pair.bytes[i].data(), static_cast<uint32_t>(pair.bytes[i].size()));
      QXDataReader reader(&in, kVersion, nullptr, BigEndianizer(), 0);
      const ZvErr err = QxVariantUnFlatten(&reader, &back[i], 0);
      if (err != kNoError) status = err;
    }
    benchmark::DoNotOptimize(back);
  }
  QxVariantDestroy(back[0]);
  QxVariantDestroy(back[1]);
  state.counters["failed"] = (status != kNoError || pair.failed) ? 1 : 0;
}
BENCHMARK(BM_SharedSubTypeAttributesCompare_ReadBothAnchor)->Arg(128)->Unit(benchmark::kMicrosecond);

// CmpTD of the D_18 over "x" with the D_18 over "y", with the options given.
void CompareLevels(benchmark::State& state, bool shared) {
  if (!HostReady(state)) return;
  const TDR x = Levels(shared, "x");
  const TDR y = Levels(shared, "y");
  const int32_t options = static_cast<int32_t>(state.range(0));
  int32_t result = 0;
  for (auto _ : state) {
    result = x.CmpTD(y, options);
    benchmark::DoNotOptimize(result);
  }
  state.counters["result"] = result;
}

void BM_SharedSubTypeLevelsCmpTD(benchmark::State& state) { CompareLevels(state, true); }
BENCHMARK(BM_SharedSubTypeLevelsCmpTD)->Arg(0)->Arg(kCmpTDNames)->Unit(benchmark::kMicrosecond);
void BM_SharedSubTypeLevelsCmpTD_ControlAnchor(benchmark::State& state) { CompareLevels(state, false); }
BENCHMARK(BM_SharedSubTypeLevelsCmpTD_ControlAnchor)->Arg(0)->Arg(kCmpTDNames)->Unit(benchmark::kMicrosecond);

}  // namespace
