// varnock's count of an application's skip list (PatchCountSkipEntries: the
// key's sizes, then every value by index, each name and text compared) over
// lists of 1,000, 10,000 and 100,000 values, in a registry file of the
// benchmark's own. The time per value must not grow with the list: each index
// goes on from the row the one before reached.
// Anchor: the same values read by name instead (RegQueryValueExA of each,
// through the key's unique index), as a program that knows the names would.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "SHPatchApp.h"
#include "zorvik/PlatformHeap.h"

namespace {

// The registry file, on a memory file system where there is one: making the
// lists commits one value at a time.
class BenchRegistry {
 public:
  BenchRegistry() {
    const std::filesystem::path folder =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    m_file = (folder / ("qx-bench-registry-" + std::to_string(std::random_device()()) + ".db")).string();
    SetEnvironmentVariableA("QX_REGISTRY", m_file.c_str());
  }
  ~BenchRegistry() {
    for (HKEY key : m_keys)
      if (key) RegCloseKey(key);
    std::error_code ignored;
    std::filesystem::remove(m_file, ignored);
    std::filesystem::remove(m_file + "-lock", ignored);
  }
  BenchRegistry(const BenchRegistry&) = delete;
  BenchRegistry& operator=(const BenchRegistry&) = delete;

  // A skip key of `values` File%d values, made on first use and kept open.
  HKEY SkipKey(int32_t values, int32_t slot) {
    if (m_keys[slot]) return m_keys[slot];
    const std::string path = "SOFTWARE\\QxBench\\List" + std::to_string(values) + "\\SkipDLLs";
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
      return nullptr;
    for (int32_t i = 0; i < values; ++i) {
      const std::string name = "File" + std::to_string(i);
      const std::string dll = "zorvik_SH_" + std::to_string(100 + i) + "_0.dll";
      if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const uint8_t*>(dll.data()),
                         static_cast<uint32_t>(dll.size())) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return nullptr;
      }
    }
    return m_keys[slot] = key;
  }

 private:
  std::string m_file;
  HKEY m_keys[3] = {};
};

BenchRegistry& Registry() {
  static BenchRegistry registry;
  return registry;
}

// The benchmark's list, or null after marking the run as failed.
HKEY SkipListOf(benchmark::State& state) {
  const int64_t values = state.range(0);
  HKEY key = Registry().SkipKey(static_cast<int32_t>(values), values <= 1000 ? 0 : values <= 10000 ? 1 : 2);
  if (!key) state.SkipWithError("the skip list could not be made");
  return key;
}

void BM_VarnockCountSkipList(benchmark::State& state) {
  const int32_t values = static_cast<int32_t>(state.range(0));
  HKEY key = SkipListOf(state);
  if (!key) return;
  char plain[] = "zorvik_SH_21_0.dll";
  char tracker[] = "zorvik_AT_SH_21_0.dll";
  for (auto _ : state) {
    SkipEntry entries[3] = {{plain, 1}, {tracker, 1}, {nullptr, 0}};
    uint32_t nameLength = 127;
    char* nameBuffer = nullptr;
    SkipListError error;
    uint32_t counted = PatchCountSkipEntries(key, entries, &nameLength, GetProcessHeap(), &nameBuffer, &error);
    if (nameBuffer) HeapFree(GetProcessHeap(), 0, nameBuffer);
    if (counted != static_cast<uint32_t>(values)) state.SkipWithError("values missed");
  }
  state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK(BM_VarnockCountSkipList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_VarnockSkipListByName(benchmark::State& state) {
  const int32_t values = static_cast<int32_t>(state.range(0));
  HKEY key = SkipListOf(state);
  if (!key) return;
  for (auto _ : state) {
    for (int32_t i = 0; i < values; ++i) {
      char name[32];
      char data[64];
      std::snprintf(name, sizeof(name), "File%d", static_cast<int>(i));
      uint32_t type = 0, size = sizeof(data);
      if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(data), &size) != ERROR_SUCCESS) {
        state.SkipWithError("a value missed");
        return;
      }
      benchmark::DoNotOptimize(data);
    }
  }
  state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK(BM_VarnockSkipListByName)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
