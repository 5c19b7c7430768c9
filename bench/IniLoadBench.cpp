// Loading a preferences file of many keys, all in one section or one in each
// section, through the INI library with the preferences store's options,
// against reading the same file into hash maps by hand. The load finds names
// through an index, so its time per line stays the same as the file grows:
// compare the 10,000-line and the 100,000-line figures.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>

#include "zorvik/inifile.h"

namespace {

namespace fs = std::filesystem;

// The benchmark's files, in a folder of its own removed at the end.
class Files {
 public:
  Files() : m_dir(fs::temp_directory_path() / ("qx_bench_ini_" + std::to_string(std::random_device{}()))) {
    fs::create_directories(m_dir);
  }
  ~Files() {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  // The file of `count` keys, made on first use.
  const fs::path& Get(int64_t count, bool sectionEach) {
    const std::string name = std::to_string(count) + (sectionEach ? "s.ini" : "k.ini");
    auto it = m_files.find(name);
    if (it != m_files.end()) return it->second;
    const fs::path path = m_dir / name;
    std::ofstream out(path, std::ios::binary);
    out << "; preferences\r\n";
    if (!sectionEach) out << "[App]\r\n";
    for (int64_t i = 0; i < count; ++i) {
      if (sectionEach) out << "[Section" << i << "]\r\n";
      out << "setting" << i << "=value " << i << "\r\n";
    }
    return m_files.emplace(name, path).first->second;
  }

 private:
  fs::path m_dir;
  std::unordered_map<std::string, fs::path> m_files;
};

Files& TheFiles() {
  static Files files;
  return files;
}

std::string WindowsName(const fs::path& path) {
  std::string name = "Z:" + path.string();
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

void BM_IniLoadFile(benchmark::State& state, bool sectionEach) {
  const std::string name = WindowsName(TheFiles().Get(state.range(0), sectionEach));
  IniDocument* doc = IniDocumentNew(0);
  IniSetReadOptions(doc, kIniReadKeepComments | kIniReadColonAndOrphanKeys | kIniReadStripDoubleQuotes);
  for (auto _ : state) {
    if (IniLoadFile(doc, name.c_str()) != 0) state.SkipWithError("the load failed");
    benchmark::DoNotOptimize(IniSectionCount(doc));
  }
  IniDocumentFree(doc);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_IniLoadFile, one_section, false)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IniLoadFile, section_each, true)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The anchor: lines split at the first "=" into a hash map per section,
// names taken exactly as written.
void BM_HashMapsByHand(benchmark::State& state, bool sectionEach) {
  const fs::path path = TheFiles().Get(state.range(0), sectionEach);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections;
    std::unordered_map<std::string, std::string>* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        current = &sections[line.substr(1, line.find(']') - 1)];
        continue;
      }
      const size_t eq = line.find('=');
      if (current && eq != std::string::npos) (*current)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    benchmark::DoNotOptimize(sections.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_HashMapsByHand, one_section, false)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HashMapsByHand, section_each, true)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
