// Paths: parsing and printing Windows texts against std::filesystem::path on
// the same strings, and interning then releasing a deep tree of paths.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zorvik/PathRef.h"

namespace {

constexpr int kPathCount = 1000000;

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    t.reserve(kPathCount);
    for (int i = 0; i < kPathCount; ++i)
      t.push_back("C:\\data\\project" + std::to_string(i % 97) + "\\module" + std::to_string(i % 1009) + "\\file" +
                  std::to_string(i) + ".txt");
    return t;
  }();
  return texts;
}

struct Model {
  Model() { PathModelStart(); }
  ~Model() { PathModelStop(); }
};

void BM_PathRefParsePrintMillion(benchmark::State& state) {
  const auto& texts = Texts();
  Model model;
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& t : texts) {
      PathRef p(t, kPathFormatDisplay);
      total += p.ToString(kPathFormatDisplay).size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kPathCount);
}
BENCHMARK(BM_PathRefParsePrintMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StdFilesystemParsePrintMillion(benchmark::State& state) {
  const auto& texts = Texts();
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& t : texts) {
      // The Windows text, split at backslashes into a generic path, and printed back.
      std::string generic = t;
      for (char& c : generic)
        if (c == '\\') c = '/';
      std::filesystem::path p(generic);
      p = p.lexically_normal();
      std::string out = p.string();
      for (char& c : out)
        if (c == '/') c = '\\';
      total += out.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kPathCount);
}
BENCHMARK(BM_StdFilesystemParsePrintMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

// A tree 8 levels deep with a fan-out of 6: 335,922 interned paths, held
// and then released all together.
void BM_PathRefInternDeepTree(benchmark::State& state) {
  Model model;
  for (auto _ : state) {
    std::vector<PathRef> held;
    held.reserve(400000);
    held.emplace_back("C:\\root", kPathFormatDisplay);
    for (size_t i = 0, level = 0; level < 7; ++level) {
      size_t end = held.size();
      for (; i < end; ++i)
        for (int k = 0; k < 6; ++k) {
          PathRef child = held[i];
          child.Append("node" + std::to_string(k));
          held.push_back(child);
        }
    }
    benchmark::DoNotOptimize(held.size());
    state.counters["paths"] = static_cast<double>(held.size());
    held.clear();
  }
}
BENCHMARK(BM_PathRefInternDeepTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StdFilesystemDeepTree(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::filesystem::path> held;
    held.reserve(400000);
    held.emplace_back("C:/root");
    for (size_t i = 0, level = 0; level < 7; ++level) {
      size_t end = held.size();
      for (; i < end; ++i)
        for (int k = 0; k < 6; ++k) held.push_back(held[i] / ("node" + std::to_string(k)));
    }
    benchmark::DoNotOptimize(held.size());
    held.clear();
  }
}
BENCHMARK(BM_StdFilesystemDeepTree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
