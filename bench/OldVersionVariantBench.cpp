// Flattening nested variants into a stream of an old version, where every
// variant starts with its byte size and its types go through the host's
// writer of old types (here: the type code in two bytes): a variant holding a
// variant ... (nested in the value) and a chain of attributes "a", each
// holding the next variant, at depths 20 and 100. Anchor in the same run: the
// same variant written (or measured) at the running version, whose header is
// the version word and which was never measured first. The old write must
// grow with its output as the anchor does; per level it writes a two-byte
// type where the anchor writes a type list, so it should stay below it.
//
// Every flatten makes a fresh output, as a caller that hands the bytes on
// would.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <utility>

#include "BenchHost.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDVariant.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/ZVCoreSHPatchApp.h"

namespace {

constexpr uint32_t kRunningVersion = ZVCoreSHPatchAppInterface::kVersion;
// A version whose variants start with their size.
constexpr uint32_t kOldVersion = 0x08000000;
constexpr uint32_t kOutputRoom = 128;

enum Shape : int64_t { kInValue = 0, kInAttribute = 1 };

uint32_t TypeCodeWriter(QXDataWriter* writer, const TDR& type) {
  return writer->WriteU16(static_cast<uint16_t>(type.GetTypeCode()));
}

QxVariant* Int32Variant(int32_t n) {
  QxVariant* v = QxVariant::Create();
  if (v && v->SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr) != kNoError) {
    delete v;
    return nullptr;
  }
  return v;
}

// `depth` variants around an int32 variant: each holding the next as its
// value, or each an int32 holding the next as its attribute "a". Null when
// it could not be made.
QxVariant* Nested(Shape shape, int32_t depth) {
  QxVariant* inner = Int32Variant(7);
  for (int32_t level = 1; inner && level <= depth; ++level) {
    QxVariant* outer = shape == kInValue ? QxVariant::Create() : Int32Variant(level);
    const bool made = outer && (shape == kInValue
                                    ? outer->SetContents(&inner, GetQxVariantTD(), 0, 0, 1, 0, 0, nullptr) == kNoError
                                    : outer->SetAttribute("a", &inner, GetQxVariantTD(), nullptr, 0) == kNoError);
    delete inner;
    inner = made ? outer : nullptr;
    if (!made) delete outer;
  }
  return inner;
}

// The variants, made once for each shape and depth.
QxVariant* TheVariant(benchmark::State& state) {
  using Made = std::map<std::pair<int64_t, int64_t>, QxVariant*>;
  static Made* made = new Made;
  if (StartBenchHost() != kNoError || InitQxVariantSupport() != kNoError) {
    state.SkipWithError("the type library could not be started");
    return nullptr;
  }
  QXDataWriter::SetWriteOldTDProc(TypeCodeWriter);
  const auto key = std::make_pair(state.range(0), state.range(1));
  auto found = made->find(key);
  if (found == made->end()) {
    found = made->emplace(key, Nested(static_cast<Shape>(key.first), static_cast<int32_t>(key.second))).first;
  }
  if (!found->second) state.SkipWithError("the nested variant could not be made");
  return found->second;
}

void Flatten(benchmark::State& state, uint32_t version) {
  QxVariant* v = TheVariant(state);
  if (!v) return;
  uint32_t bytes = 0;
  for (auto _ : state) {
    HandleOutputBuf out(kOutputRoom);
    QXDataWriter writer(&out, version, BigEndianizer(), 0);
    bytes = QxVariantFlatten(v, &writer);
    benchmark::DoNotOptimize(out.GetHandle(0));
    if (writer.GetError() != kNoError) {
      state.SkipWithError("the write failed");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void FlatSize(benchmark::State& state, uint32_t version) {
  QxVariant* v = TheVariant(state);
  if (!v) return;
  uint32_t bytes = 0;
  for (auto _ : state) {
    bytes = QxVariantFlatSizeForVersion(v, version);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_OldVersionVariantFlatten_TypeLibrary(benchmark::State& state) { Flatten(state, kOldVersion); }
void BM_OldVersionVariantFlatten_RunningVersion(benchmark::State& state) { Flatten(state, kRunningVersion); }
void BM_OldVersionVariantFlatSize_TypeLibrary(benchmark::State& state) { FlatSize(state, kOldVersion); }
void BM_OldVersionVariantFlatSize_RunningVersion(benchmark::State& state) { FlatSize(state, kRunningVersion); }

// Arguments: the shape (0 nested in the value, 1 through attributes) and the
// depth.
void Shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"attr", "depth"});
  for (const int64_t shape : {kInValue, kInAttribute}) {
    for (const int64_t depth : {20, 100}) b->Args({shape, depth});
  }
}

BENCHMARK(BM_OldVersionVariantFlatten_TypeLibrary)->Apply(Shapes);
BENCHMARK(BM_OldVersionVariantFlatten_RunningVersion)->Apply(Shapes);
BENCHMARK(BM_OldVersionVariantFlatSize_TypeLibrary)->Apply(Shapes);
BENCHMARK(BM_OldVersionVariantFlatSize_RunningVersion)->Apply(Shapes);

}  // namespace
