// The run-time sets and maps on their main road: a million int32 keys inserted
// into and found in a set (the int32 set of GSet) against std::set and
// boost::unordered_flat_set; that set flattened through the set collection
// kind and read back into a new set, against memcpy plus a byte swap of the
// sorted keys each way; and a map of 100,000 string keys to float64 values
// built and searched (GMap with string keys) against std::map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "typhold/GMap.h"
#include "typhold/GSet.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDSetCollection.h"
#include "typhold/TDStringBase.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVCoreSHPatchApp.h"

namespace {

constexpr int32_t kKeys = 1000000;
constexpr int32_t kTexts = 100000;
constexpr uint32_t kVersion = ZVCoreSHPatchAppInterface::kVersion;

// The running application, whose version the dispatch tables' keys are
// written for; set once for the whole run when no other benchmark did.
void NeedApp() {
  static const bool set = [] {
    if (!ZVApp()) ZVSetApp(new ZVCoreSHPatchAppInterface);
    return true;
  }();
  (void)set;
}

// Distinct keys in a shuffled order, the same every run.
const std::vector<int32_t>& Keys() {
  static const std::vector<int32_t> keys = [] {
    std::vector<int32_t> k(kKeys);
    for (int32_t i = 0; i < kKeys; ++i) k[static_cast<size_t>(i)] = i * 3 - kKeys;
    std::shuffle(k.begin(), k.end(), std::mt19937(42));
    return k;
  }();
  return keys;
}

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    std::mt19937 random(7);
    for (int32_t i = 0; i < kTexts; ++i) t.push_back("key-" + std::to_string(random()) + "-" + std::to_string(i));
    return t;
  }();
  return texts;
}

// --- Insert and find a million int32 keys --------------------------------------------

void BM_GSetInt32_InsertFind(benchmark::State& state) {
  NeedApp();
  for (auto _ : state) {
    GSet* set = GSet::Factory(kSetSpecializationFind, GetiL(), nullptr, nullptr);
    for (int32_t k : Keys()) set->Insert(&k, kDataOwnershipCopy, nullptr);
    int64_t found = 0;
    for (int32_t k : Keys()) found += set->Contains(&k);
    benchmark::DoNotOptimize(found);
    delete set;
  }
}
BENCHMARK(BM_GSetInt32_InsertFind)->Unit(benchmark::kMillisecond);

void BM_StdSetInt32_InsertFind(benchmark::State& state) {
  for (auto _ : state) {
    std::set<int32_t> set;
    for (int32_t k : Keys()) set.insert(k);
    int64_t found = 0;
    for (int32_t k : Keys()) found += static_cast<int64_t>(set.count(k));
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_StdSetInt32_InsertFind)->Unit(benchmark::kMillisecond);

void BM_UnorderedFlatSetInt32_InsertFind(benchmark::State& state) {
  for (auto _ : state) {
    boost::unordered_flat_set<int32_t> set;
    for (int32_t k : Keys()) set.insert(k);
    int64_t found = 0;
    for (int32_t k : Keys()) found += set.contains(k);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_UnorderedFlatSetInt32_InsertFind)->Unit(benchmark::kMillisecond);

// --- Flatten and read back that set -----------------------------------------------------

void BM_SetKindInt32_FlattenRead(benchmark::State& state) {
  NeedApp();
  const TDRSetCollection type(GetiL(), nullptr);
  GSet* set = GSet::Factory(kSetSpecializationFind, GetiL(), nullptr, nullptr);
  for (int32_t k : Keys()) set->Insert(&k, kDataOwnershipCopy, nullptr);
  for (auto _ : state) {
    HandleOutputBuf out(4 * kKeys + 4);
    QXDataWriter writer(&out, kVersion, BigEndianizer(), 0);
    int32_t err = kNoError;
    type.WriteData(&writer, &set, 1, &err);
    UHandle h = out.GetHandle(1);
    MemInputBuf in(*h, DSGetHandleSize(h));
    QXDataReader reader(&in, kVersion, nullptr, BigEndianizer(), 0);
    GSet* back = nullptr;
    type.ReadData(&reader, &back, 1, &err);
    benchmark::DoNotOptimize(back->Size());
    type.DeflateData(&back, 1);
    DSDisposeHandle(h);
  }
  type.DeflateData(&set, 1);
}
BENCHMARK(BM_SetKindInt32_FlattenRead)->Unit(benchmark::kMillisecond);

void BM_MemcpySwapSortedInt32_FlattenRead(benchmark::State& state) {
  std::vector<int32_t> sorted = Keys();
  std::sort(sorted.begin(), sorted.end());
  for (auto _ : state) {
    std::vector<uint32_t> bytes(sorted.size());
    std::memcpy(bytes.data(), sorted.data(), sorted.size() * 4);
    for (uint32_t& v : bytes) v = __builtin_bswap32(v);
    std::vector<int32_t> back(bytes.size());
    std::memcpy(back.data(), bytes.data(), bytes.size() * 4);
    for (int32_t& v : back) v = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
    benchmark::DoNotOptimize(back.data());
  }
}
BENCHMARK(BM_MemcpySwapSortedInt32_FlattenRead)->Unit(benchmark::kMillisecond);

// --- A map of 100,000 string keys to float64 -----------------------------------------------

void BM_GMapStringToFloat64_InsertFind(benchmark::State& state) {
  NeedApp();
  std::vector<LStrHandle> keys;
  for (const std::string& t : Texts()) keys.push_back(StringUtils::ToLStrHandle(t));
  for (auto _ : state) {
    GMap* map = GMap::Factory(kMapSpecializationFind, GetStringTD(), GetfD(), nullptr, nullptr, nullptr);
    double value = 0;
    for (LStrHandle& k : keys) {
      value += 1;
      map->Insert(&k, kDataOwnershipCopy, &value, kDataOwnershipCopy, nullptr, nullptr);
    }
    double sum = 0;
    for (LStrHandle& k : keys) sum += *static_cast<double*>(map->Lookup(&k));
    benchmark::DoNotOptimize(sum);
    delete map;
  }
  for (LStrHandle k : keys) DSDisposeHandle(reinterpret_cast<UHandle>(k));
}
BENCHMARK(BM_GMapStringToFloat64_InsertFind)->Unit(benchmark::kMillisecond);

void BM_StdMapStringToFloat64_InsertFind(benchmark::State& state) {
  for (auto _ : state) {
    std::map<std::string, double> map;
    double value = 0;
    for (const std::string& k : Texts()) map.emplace(k, value += 1);
    double sum = 0;
    for (const std::string& k : Texts()) sum += map.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_StdMapStringToFloat64_InsertFind)->Unit(benchmark::kMillisecond);

}  // namespace
