// Interning types whose names the weak string hash does not tell apart.
// Checking in 20,000 int32 types whose 255-byte names of 'a' and 'b' share
// one weak hash, and reading them back as a type list; anchor in the same
// run: 20,000 names of the same length and letters whose weak hashes differ.
// And reading back a list of int32 types named "Numeric 1" onward, whose weak
// hashes crowd into a few low bits: 128,000 types against the anchor of
// 32,000 (a table whose slots spread takes four times as long for four times
// as many). The dictionaries are collected between iterations, outside the
// timing, so that every iteration interns every type anew.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "CollidingNames.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDUtility.h"
#include "typhold/TMTypeList.h"

namespace {

using qxtest::NumberedNames;
using qxtest::OneHashNames;

constexpr uint32_t kVersion = ZVCoreSHPatchAppInterface::kVersion;
constexpr size_t kNamed = 20000;
constexpr int kLength = qxtest::kCollidingNameLength;

// As many names of the same length and letters, 'a' or 'b' by the bits of a
// fixed pseudo-random sequence: their weak hashes differ.
std::vector<std::string> DifferingNames(size_t count) {
  std::vector<std::string> names;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t k = 0; k < count; ++k) {
    std::string text(kLength, 'a');
    for (int i = 0; i < kLength; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      if (x & 1) text[static_cast<size_t>(i)] = 'b';
    }
    names.push_back(std::move(text));
  }
  return names;
}

std::vector<TDW> NamedInt32s(const std::vector<std::string>& names) {
  std::vector<TDW> types;
  types.reserve(names.size());
  for (const std::string& name : names) {
    TDW w = GetiL().CheckOut();
    w.SetName(name);
    types.push_back(w);
  }
  return types;
}

// The flattened type list of int32 types of these names.
std::vector<uint8_t> FlattenedList(const std::vector<std::string>& names) {
  TMTypeList list;
  for (const TDW& w : NamedInt32s(names)) {
    uint32_t index = 0;
    list.AppendType(w.CheckIn(), &index);
  }
  PersistTDData context{kVersion, nullptr};
  UHandle h = nullptr;
  std::vector<uint8_t> bytes;
  if (FlattenListOfTypes(&context, &list, nullptr, &h, 0, nullptr, 0) == kNoError && h) {
    bytes.assign(*h, *h + DSGetHandleSize(h));
    DSDisposeHandle(h);
  }
  list.DeleteAllTypes();
  GarbageCollectDictionaries();
  return bytes;
}

void CheckIn(benchmark::State& state, const std::vector<std::string>& names) {
  if (StartBenchHost() != kNoError) {
    state.SkipWithError("the type library could not be started");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TDW> types = NamedInt32s(names);
    std::vector<TDR> interned;
    interned.reserve(types.size());
    state.ResumeTiming();
    for (const TDW& w : types) interned.push_back(w.CheckIn());
    state.PauseTiming();
    interned.clear();
    types.clear();
    GarbageCollectDictionaries();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}

void ReadList(benchmark::State& state, const std::vector<std::string>& names) {
  if (StartBenchHost() != kNoError) {
    state.SkipWithError("the type library could not be started");
    return;
  }
  const std::vector<uint8_t> bytes = FlattenedList(names);
  int32_t read = 0;
  for (auto _ : state) {
    TMTypeList list;
    PersistTDData context{kVersion, nullptr};
    UnFlattenListOfTypes(&context, bytes.data(), static_cast<uint32_t>(bytes.size()), &list, nullptr, 0, nullptr);
    read = list.GetNumTypes();
    state.PauseTiming();
    list.DeleteAllTypes();
    GarbageCollectDictionaries();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["failed"] = read == static_cast<int32_t>(names.size()) ? 0 : 1;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}

const std::vector<std::string>& OneHash() {
  static const std::vector<std::string> names = OneHashNames(kNamed);
  return names;
}
const std::vector<std::string>& Differing() {
  static const std::vector<std::string> names = DifferingNames(kNamed);
  return names;
}

void BM_NamedInt32CheckIn_OneWeakHash(benchmark::State& state) { CheckIn(state, OneHash()); }
BENCHMARK(BM_NamedInt32CheckIn_OneWeakHash)->Unit(benchmark::kMillisecond);

void BM_NamedInt32CheckIn_DifferingHashAnchor(benchmark::State& state) { CheckIn(state, Differing()); }
BENCHMARK(BM_NamedInt32CheckIn_DifferingHashAnchor)->Unit(benchmark::kMillisecond);

void BM_NamedInt32ListRead_OneWeakHash(benchmark::State& state) { ReadList(state, OneHash()); }
BENCHMARK(BM_NamedInt32ListRead_OneWeakHash)->Unit(benchmark::kMillisecond);

void BM_NamedInt32ListRead_DifferingHashAnchor(benchmark::State& state) { ReadList(state, Differing()); }
BENCHMARK(BM_NamedInt32ListRead_DifferingHashAnchor)->Unit(benchmark::kMillisecond);

void BM_NumberedInt32ListRead_128000(benchmark::State& state) { ReadList(state, NumberedNames(128000)); }
BENCHMARK(BM_NumberedInt32ListRead_128000)->Unit(benchmark::kMillisecond);

void BM_NumberedInt32ListRead_32000Anchor(benchmark::State& state) { ReadList(state, NumberedNames(32000)); }
BENCHMARK(BM_NumberedInt32ListRead_32000Anchor)->Unit(benchmark::kMillisecond);

}  // namespace
