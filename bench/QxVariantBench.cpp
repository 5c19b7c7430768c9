// Flattening and reading back a variant: the cluster {int32 5, string "abc"}
// with the attributes "a" = 1.5 and "b" = "x", through the variant's flattened
// form (header, type, value, attributes as nested variants). Anchors in the
// same run: the bare cluster value through the type library's streams (what
// the variant adds is the type record, the header and the attributes), and,
// on the 64-bit target when it is installed, Protocol Buffers' Any holding
// the record message of the record benchmark with the variant's values
// (i32 5, text "abc", f64 1.5): a self-describing value the way a protobuf
// user would carry one.
//
// Every flatten makes a fresh output, as a caller that hands the bytes on
// would; every unflatten reads into a destination it reuses.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TypeManager.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/StringUtils.h"
#include "zorvik/ZVCoreSHPatchApp.h"

#if QX_BENCH_RECORD_ANCHORS
#include <google/protobuf/any.pb.h>

#include "FlattenRecord.pb.h"
#endif

namespace {

constexpr uint32_t kVersion = ZVCoreSHPatchAppInterface::kVersion;
constexpr uint32_t kOutputRoom = 128;

// The cluster value and the variant holding it, built once.
struct Variants {
  Variants() {
    if (StartBenchHost() != kNoError || InitQxVariantSupport() != kNoError) return;
    TDWCluster w(reinterpret_cast<const unsigned char*>(""));
    w << GetiL() << GetStringTD();
    type = w.CheckIn();
    value.assign(static_cast<size_t>(type.DataSizeCore(nullptr)), 0);
    back.assign(value.size(), 0);
    if (type.InflateDefData(value.data(), 0, 1, 0) != kNoError) return;
    if (type.InflateDefData(back.data(), 0, 1, 0) != kNoError) return;
    const int32_t five = 5;
    std::memcpy(type.GetEltPtr(0, static_cast<void*>(value.data())), &five, sizeof five);
    auto* text = static_cast<LStrHandle*>(type.GetEltPtr(1, static_cast<void*>(value.data())));
    *text = StringUtils::ToLStrHandle("abc");
    LStrHandle x = StringUtils::ToLStrHandle("x");
    const bool made = QxVariantSetContents(&variant, value.data(), &type) == kNoError &&
                      QxVariantCStrSetDoubleAttr(&variant, "a", 1.5) == kNoError &&
                      QxVariantCStrSetStringAttr(&variant, "b", x) == kNoError;
    DSDisposeHandle(reinterpret_cast<UHandle>(x));
    if (!made) return;
    variantBytes = Flatten([this](QXDataWriter* w) { QxVariantFlatten(variant, w); });
    clusterBytes = Flatten([this](QXDataWriter* w) { w->WriteData(type, value.data(), 1); });
    ready = !variantBytes.empty() && !clusterBytes.empty();
  }

  template <class Write>
  static std::vector<uint8_t> Flatten(Write write) {
    HandleOutputBuf out(kOutputRoom);
    QXDataWriter writer(&out, kVersion, BigEndianizer(), 0);
    write(&writer);
    UHandle h = out.GetHandle(0);
    if (writer.GetError() != kNoError || !h) return {};
    return std::vector<uint8_t>(*h, *h + out.GetPosition());
  }

  TDRCluster type;
  std::vector<uint8_t> value;
  std::vector<uint8_t> back;
  QxVariant* variant = nullptr;
  std::vector<uint8_t> variantBytes;
  std::vector<uint8_t> clusterBytes;
  bool ready = false;
};

Variants& TheVariants(benchmark::State& state) {
  static Variants* variants = new Variants;
  if (!variants->ready) state.SkipWithError("the variant could not be set up");
  return *variants;
}

void BM_VariantFlatten_TypeLibrary(benchmark::State& state) {
  Variants& v = TheVariants(state);
  if (!v.ready) return;
  for (auto _ : state) {
    HandleOutputBuf out(kOutputRoom);
    QXDataWriter writer(&out, kVersion, BigEndianizer(), 0);
    benchmark::DoNotOptimize(QxVariantFlatten(v.variant, &writer));
    benchmark::DoNotOptimize(out.GetHandle(0));
  }
  state.counters["bytes"] = static_cast<double>(v.variantBytes.size());
}
BENCHMARK(BM_VariantFlatten_TypeLibrary);

void BM_VariantUnflatten_TypeLibrary(benchmark::State& state) {
  Variants& v = TheVariants(state);
  if (!v.ready) return;
  QxVariant* back = nullptr;
  for (auto _ : state) {
    MemInputBuf in(v.variantBytes.data(), static_cast<uint32_t>(v.variantBytes.size()));
    QXDataReader reader(&in, kVersion, nullptr, BigEndianizer(), 0);
    benchmark::DoNotOptimize(QxVariantUnFlatten(&reader, &back, 0));
    benchmark::ClobberMemory();
  }
  if (QxVariantCompare(back, v.variant) != 0) state.SkipWithError("the variant read back differs");
  QxVariantDestroy(back);
  state.counters["bytes"] = static_cast<double>(v.variantBytes.size());
}
BENCHMARK(BM_VariantUnflatten_TypeLibrary);

void BM_VariantBareClusterFlatten_TypeLibrary(benchmark::State& state) {
  Variants& v = TheVariants(state);
  if (!v.ready) return;
  for (auto _ : state) {
    HandleOutputBuf out(kOutputRoom);
    QXDataWriter writer(&out, kVersion, BigEndianizer(), 0);
    benchmark::DoNotOptimize(writer.WriteData(v.type, v.value.data(), 1));
    benchmark::DoNotOptimize(out.GetHandle(0));
  }
  state.counters["bytes"] = static_cast<double>(v.clusterBytes.size());
}
BENCHMARK(BM_VariantBareClusterFlatten_TypeLibrary);

void BM_VariantBareClusterUnflatten_TypeLibrary(benchmark::State& state) {
  Variants& v = TheVariants(state);
  if (!v.ready) return;
  for (auto _ : state) {
    MemInputBuf in(v.clusterBytes.data(), static_cast<uint32_t>(v.clusterBytes.size()));
    QXDataReader reader(&in, kVersion, nullptr, BigEndianizer(), 0);
    benchmark::DoNotOptimize(reader.ReadData(v.type, v.back.data(), 1));
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(v.clusterBytes.size());
}
BENCHMARK(BM_VariantBareClusterUnflatten_TypeLibrary);

#if QX_BENCH_RECORD_ANCHORS

qxbench::Record VariantValuesAsRecord() {
  qxbench::Record m;
  m.set_i32(5);
  m.set_text("abc");
  m.set_f64(1.5);
  return m;
}

void BM_VariantFlatten_ProtobufAny(benchmark::State& state) {
  const qxbench::Record m = VariantValuesAsRecord();
  size_t size = 0;
  for (auto _ : state) {
    google::protobuf::Any any;
    any.PackFrom(m);
    std::string out;
    out.reserve(kOutputRoom);
    any.SerializeToString(&out);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_VariantFlatten_ProtobufAny);

void BM_VariantUnflatten_ProtobufAny(benchmark::State& state) {
  google::protobuf::Any packed;
  packed.PackFrom(VariantValuesAsRecord());
  const std::string bytes = packed.SerializeAsString();
  google::protobuf::Any any;
  qxbench::Record back;
  for (auto _ : state) {
    benchmark::DoNotOptimize(any.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    benchmark::DoNotOptimize(any.UnpackTo(&back));
    benchmark::ClobberMemory();
  }
  if (back.i32() != 5 || back.text() != "abc") state.SkipWithError("the message read back differs");
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_VariantUnflatten_ProtobufAny);

#endif  // QX_BENCH_RECORD_ANCHORS

}  // namespace
