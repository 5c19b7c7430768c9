// Writing and reading a 1000 x 1000 float64 array as VI flex data. Ours:
// FlattenToVIFlexData into a fresh blob (a measuring pass, one block, then
// the elements written first index fastest, which transposes the row-major
// memory), and UnflattenFromVIFlexData into a reused array value (the handle
// is resized in place). The anchor in the same run, the physical floor: the
// same 8,000,000 bytes copied with memcpy into a fresh block, and back into a
// reused one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchHost.h"
#include "typhold/TDArray.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDNumeric.h"
#include "typhold/VIFlexData.h"
#include "typhold/VYLStr.h"
#include "zorvik/MemoryManager.h"

namespace {

// The array is square; kBytes is the element payload alone, 8 × 1000 × 1000 = 8,000,000 bytes, and
// is what every benchmark here reports as processed.
constexpr int32_t kSide = 1000;
constexpr size_t kBytes = sizeof(double) * kSide * kSide;

// Builds the shared input once; ready stays false if any step fails, and every benchmark checks it
// before touching the handle or stream.
struct Matrix {
  Matrix() {
    if (StartBenchHost() != kNoError) return;
    type = TDRArray(2, GetfD(), nullptr);
    if (SetArraySizeFromTDR(GetfD(), 2, &handle, kSide * kSide, 0) != kNoError || !handle) return;
    const int32_t sizes[2] = {kSide, kSide};
    // The first 8 bytes of the handle hold the two int32 dimension sizes, ahead of the elements;
    // the read benchmark's final comparison covers these 8 bytes too.
    std::memcpy(*handle, sizes, sizeof sizes);
    double* first = static_cast<double*>(type.GetFirstElementPtr(handle, nullptr));
    // Distinct, exactly representable values, from -300000 at i = 0 to -50000.25 at i = 999999, so
    // a misplaced element shows up in the comparison.
    for (int32_t i = 0; i < kSide * kSide; ++i) first[i] = 0.25 * i - 3e5;
    CVYLBlobNoDispose blob;
    if (FlattenToVIFlexData(&blob, type, &handle, 1, 1, 0) != kNoError) return;
    // The stream keeps its own copy of the flattened bytes for the read benchmarks, so the blob's
    // block can be freed right away.
    stream.assign(blob.m_block, blob.m_block + blob.m_size);
    DSDisposePtr(blob.m_block);
    ready = true;
  }

  TDRArray type;
  UHandle handle = nullptr;
  std::vector<uint8_t> stream;
  bool ready = false;
};

// Allocated on first use and never deleted, so all four benchmarks share one setup for the whole
// run.
Matrix& TheMatrix() {
  static Matrix* m = new Matrix;
  return *m;
}

void BM_FlexWrite1000x1000Float64_TypeLibrary(benchmark::State& state) {
  Matrix& m = TheMatrix();
  if (!m.ready) {
    state.SkipWithError("the array could not be set up");
    return;
  }
  for (auto _ : state) {
    CVYLBlobNoDispose blob;
    if (FlattenToVIFlexData(&blob, m.type, &m.handle, 1, 1, 0) != kNoError) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(blob.m_block);
    // Freeing inside the loop keeps the allocation and release of each fresh blob in the timing,
    // matching the memcpy anchor.
    DSDisposePtr(blob.m_block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_FlexWrite1000x1000Float64_TypeLibrary)->Unit(benchmark::kMillisecond);

void BM_FlexWrite1000x1000Float64_Memcpy(benchmark::State& state) {
  Matrix& m = TheMatrix();
  if (!m.ready) {
    state.SkipWithError("the array could not be set up");
    return;
  }
  // Only the element bytes are copied, not the 8-byte size header.
  const void* first = m.type.GetFirstElementPtr(m.handle, nullptr);
  for (auto _ : state) {
    UPtr block = DSNewPtr(static_cast<uint32_t>(kBytes));
    std::memcpy(block, first, kBytes);
    benchmark::DoNotOptimize(block);
    DSDisposePtr(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_FlexWrite1000x1000Float64_Memcpy)->Unit(benchmark::kMillisecond);

void BM_FlexRead1000x1000Float64_TypeLibrary(benchmark::State& state) {
  Matrix& m = TheMatrix();
  if (!m.ready) {
    state.SkipWithError("the array could not be set up");
    return;
  }
  UHandle back = nullptr;
  // The call writes through block into back, so the first iteration allocates the handle and later
  // ones reuse it.
  void* block = &back;
  for (auto _ : state) {
    if (UnflattenFromVIFlexData(nullptr, &block, m.stream.data(), static_cast<uint32_t>(m.stream.size()), &m.type, 0,
                                nullptr, 0, 0, nullptr) != kNoError) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(back);
  }
  // Checked once after the loop: header and elements must equal the source array.
  if (!back || std::memcmp(*back, *m.handle, 8 + kBytes) != 0) state.SkipWithError("read back other values");
  DSDisposeHandle(back);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_FlexRead1000x1000Float64_TypeLibrary)->Unit(benchmark::kMillisecond);

void BM_FlexRead1000x1000Float64_Memcpy(benchmark::State& state) {
  Matrix& m = TheMatrix();
  if (!m.ready) {
    state.SkipWithError("the array could not be set up");
    return;
  }
  std::vector<uint8_t> back(kBytes);
  for (auto _ : state) {
    // Copies the last kBytes of the stream into a buffer reused across iterations.
    std::memcpy(back.data(), m.stream.data() + m.stream.size() - kBytes, kBytes);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_FlexRead1000x1000Float64_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace
