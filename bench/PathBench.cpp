// Paths: parsing and printing Windows texts against std::filesystem::path on
// the same strings, and interning then releasing a deep tree of paths.
//
// And many siblings, C:\dir\NAME with NAME 32 letters, whose names all have
// the one string hash that orders a node's children, against as many whose
// hashes differ (PathNames.h): held, looked up while held, and released as
// PathRefs, and read as the values of a variant's attributes, cold (none of
// the paths exist) and while an earlier read holds them all.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "PathNames.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDStringBase.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"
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

// --- Siblings ---------------------------------------------------------------

enum class Step { kHold, kLookUp, kRelease };

// C:\dir\NAME for each name, made as PathRefs.
void HoldSiblings(const std::vector<std::string>& names, std::vector<PathRef>* held) {
  const PathRef dir("C:\\dir", kPathFormatDisplay);
  held->reserve(names.size());
  for (const std::string& name : names) {
    held->push_back(dir);
    held->back().Append(name);
  }
}

// Times one step on state.range(0) siblings; the others run untimed.
void Siblings(benchmark::State& state, bool oneHash, Step step) {
  Model model;
  const std::vector<std::string> names = qxtest::PathNames(static_cast<size_t>(state.range(0)), oneHash);
  std::vector<PathRef> held;
  if (step == Step::kLookUp) HoldSiblings(names, &held);
  for (auto _ : state) {
    if (step == Step::kLookUp) {
      std::vector<PathRef> again;
      HoldSiblings(names, &again);
      benchmark::DoNotOptimize(again.data());
      state.PauseTiming();
      again.clear();
      state.ResumeTiming();
    } else if (step == Step::kHold) {
      HoldSiblings(names, &held);
      state.PauseTiming();
      held.clear();
      state.ResumeTiming();
    } else {
      state.PauseTiming();
      HoldSiblings(names, &held);
      state.ResumeTiming();
      held.clear();
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PathRefSiblingsHold_OneHash(benchmark::State& state) { Siblings(state, true, Step::kHold); }
BENCHMARK(BM_PathRefSiblingsHold_OneHash)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
void BM_PathRefSiblingsHold_SpreadAnchor(benchmark::State& state) { Siblings(state, false, Step::kHold); }
BENCHMARK(BM_PathRefSiblingsHold_SpreadAnchor)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

void BM_PathRefSiblingsLookUp_OneHash(benchmark::State& state) { Siblings(state, true, Step::kLookUp); }
BENCHMARK(BM_PathRefSiblingsLookUp_OneHash)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
void BM_PathRefSiblingsLookUp_SpreadAnchor(benchmark::State& state) { Siblings(state, false, Step::kLookUp); }
BENCHMARK(BM_PathRefSiblingsLookUp_SpreadAnchor)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

void BM_PathRefSiblingsRelease_OneHash(benchmark::State& state) { Siblings(state, true, Step::kRelease); }
BENCHMARK(BM_PathRefSiblingsRelease_OneHash)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
void BM_PathRefSiblingsRelease_SpreadAnchor(benchmark::State& state) { Siblings(state, false, Step::kRelease); }
BENCHMARK(BM_PathRefSiblingsRelease_SpreadAnchor)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

// --- Siblings as a variant's attributes ------------------------------------------

constexpr uint32_t kVersion = ZVCoreSHPatchAppInterface::kVersion;

// The int32 variant 0 whose attribute i holds C:\dir\NAME_i, flattened.
std::vector<uint8_t> PathAttributes(const std::vector<std::string>& names) {
  QxVariant* top = nullptr;
  QxVariantAllocateIfNeeded(&top);
  QxVariantSetI32(top, 0);
  for (size_t i = 0; i < names.size(); ++i) {
    Path path = new PathRef("C:\\dir\\" + names[i], kPathFormatDisplay);
    QxVariantSetAttributeTD(&top, "a" + std::to_string(i), &path, GetPathTD(), nullptr);
    FDestroyPath(&path);
  }
  HandleOutputBuf out(0);
  QXDataWriter writer(&out, kVersion, BigEndianizer(), 0);
  QxVariantFlatten(top, &writer);
  QxVariantDestroy(top);
  const UHandle h = out.GetHandle(0);
  return std::vector<uint8_t>(*h, *h + DSGetHandleSize(h));
}

ZvErr ReadVariant(const std::vector<uint8_t>& bytes, QxVariant** into) {
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  QXDataReader reader(&in, kVersion, nullptr, BigEndianizer(), 0);
  return QxVariantUnFlatten(&reader, into, 0);
}

// Reads the variant of state.range(0) path attributes: cold, each read
// destroyed (untimed) before the next, or while a first read holds them all.
void PathAttributesRead(benchmark::State& state, bool oneHash, bool held) {
  if (StartBenchHost() != kNoError || InitQxVariantSupport() != kNoError) {
    state.SkipWithError("the type library could not be started");
    return;
  }
  Model model;  // fresh, as for the other path benchmarks, and stopped after
  const std::vector<uint8_t> bytes =
      PathAttributes(qxtest::PathNames(static_cast<size_t>(state.range(0)), oneHash));
  QxVariant* holder = nullptr;
  ZvErr status = held ? ReadVariant(bytes, &holder) : kNoError;
  for (auto _ : state) {
    QxVariant* back = nullptr;
    const ZvErr err = ReadVariant(bytes, &back);
    if (err != kNoError) status = err;
    state.PauseTiming();
    QxVariantDestroy(back);
    state.ResumeTiming();
  }
  QxVariantDestroy(holder);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["failed"] = status == kNoError ? 0 : 1;
}

void BM_PathAttributesReadCold_OneHash(benchmark::State& state) { PathAttributesRead(state, true, false); }
BENCHMARK(BM_PathAttributesReadCold_OneHash)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
void BM_PathAttributesReadCold_SpreadAnchor(benchmark::State& state) { PathAttributesRead(state, false, false); }
BENCHMARK(BM_PathAttributesReadCold_SpreadAnchor)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

void BM_PathAttributesReadHeld_OneHash(benchmark::State& state) { PathAttributesRead(state, true, true); }
BENCHMARK(BM_PathAttributesReadHeld_OneHash)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
void BM_PathAttributesReadHeld_SpreadAnchor(benchmark::State& state) { PathAttributesRead(state, false, true); }
BENCHMARK(BM_PathAttributesReadHeld_SpreadAnchor)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

}  // namespace
