// Flattening a float64 waveform of 1,000,000 samples and reading it back.
// Ours: the waveform type's value (t0, dt, Y, error, attributes) written
// big-endian through the flattened-data streams into a fresh output and read
// back into a reused value, whose Y block is resized in place. The anchor in
// the same run, the physical floor: the same samples copied with memcpy into
// a fresh buffer and byte-swapped there, then copied back and swapped again.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchHost.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDNumeric.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"

namespace {

constexpr int32_t kSamples = 1000000;

std::vector<double> Samples() {
  std::vector<double> samples(kSamples);
  for (int32_t i = 0; i < kSamples; ++i) samples[static_cast<size_t>(i)] = 0.5 * i - 1e5;
  return samples;
}

// One value of the waveform type: every part but Y is its default (all zero:
// the timestamp, the error cluster with an empty source, no attributes).
struct WaveformValue {
  explicit WaveformValue(const TDR& t) : type(t), bytes(static_cast<size_t>(t.DataSizeCore(nullptr)), 0) {}
  ~WaveformValue() { type.DeflateData(bytes.data(), 1); }
  UHandle* Y() {
    return reinterpret_cast<UHandle*>(bytes.data() + TDRMeasureData(type.GetImpPtr(), 1).GetEltTD().GetEltOffset(2, nullptr));
  }
  double* First() { return *Y() ? reinterpret_cast<double*>(**Y() + GetfD().AlignDatumCore(4, nullptr)) : nullptr; }

  TDR type;
  std::vector<uint8_t> bytes;
};

struct Waveform {
  Waveform() {
    if (host != kNoError) return;
    const std::vector<double> samples = Samples();
    if (VectorSetSize(GetfD(), value.Y(), kSamples) != kNoError || !value.First()) return;
    std::memcpy(value.First(), samples.data(), sizeof(double) * samples.size());
    ready = true;
  }
  bool SameSamples(WaveformValue& v) {
    return v.First() && reinterpret_cast<int32_t*>(**v.Y())[0] == kSamples &&
           std::memcmp(v.First(), value.First(), sizeof(double) * kSamples) == 0;
  }

  // The host first: the values are laid out for its alignment.
  ZvErr host = StartBenchHost();
  TDRFloat64Waveform type;
  WaveformValue value{type};
  WaveformValue back{type};
  bool ready = false;
};

void BM_WaveformFlattenAndRead_TypeLibrary(benchmark::State& state) {
  static Waveform* w = new Waveform;
  if (!w->ready) {
    state.SkipWithError("the waveform could not be set up");
    return;
  }
  uint32_t flatBytes = 0;
  for (auto _ : state) {
    HandleOutputBuf out(1024);
    QXDataWriter writer(&out, ZVCoreSHPatchAppInterface::kVersion, BigEndianizer(), 0);
    int32_t err = kNoError;
    w->type.WriteData(&writer, w->value.bytes.data(), 1, &err);
    UHandle h = out.GetHandle(0);
    flatBytes = out.GetPosition();
    MemInputBuf in(h ? *h : nullptr, flatBytes);
    QXDataReader reader(&in, ZVCoreSHPatchAppInterface::kVersion, nullptr, BigEndianizer(), 0);
    w->type.ReadData(&reader, w->back.bytes.data(), 1, &err);
    if (err != kNoError) {
      state.SkipWithError("the waveform did not round-trip");
      return;
    }
    benchmark::ClobberMemory();
  }
  if (!w->SameSamples(w->back)) state.SkipWithError("the samples read back differ");
  state.counters["bytes"] = static_cast<double>(flatBytes);
}
BENCHMARK(BM_WaveformFlattenAndRead_TypeLibrary)->Unit(benchmark::kMillisecond);

void SwapAll(uint64_t* words, size_t n) {
  for (size_t i = 0; i < n; ++i) words[i] = __builtin_bswap64(words[i]);
}

void BM_WaveformFlattenAndRead_MemcpyAndSwap(benchmark::State& state) {
  const std::vector<double> samples = Samples();
  std::vector<uint64_t> back(samples.size());
  const size_t bytes = sizeof(double) * samples.size();
  for (auto _ : state) {
    std::unique_ptr<uint64_t[]> flat(new uint64_t[samples.size()]);
    std::memcpy(flat.get(), samples.data(), bytes);
    SwapAll(flat.get(), samples.size());
    benchmark::ClobberMemory();
    std::memcpy(back.data(), flat.get(), bytes);
    SwapAll(back.data(), back.size());
    benchmark::ClobberMemory();
  }
  if (std::memcmp(back.data(), samples.data(), bytes) != 0) state.SkipWithError("the samples read back differ");
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WaveformFlattenAndRead_MemcpyAndSwap)->Unit(benchmark::kMillisecond);

}  // namespace
