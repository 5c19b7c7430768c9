// Writing and reading a million 32-bit integers through the big-endian binary
// data stream, against the floor a user would otherwise write: memcpy of the
// block plus a byte-swap loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"

namespace {

// Values() and both benchmarks' loops and item counts use this count, so each iteration moves
// exactly kCount values each way.
constexpr uint32_t kCount = 1000000;

// The values are the index times 2654435761, wrapping modulo 2^32, so the bytes vary across the
// words: i = 1 gives 2654435761 and i = 2 wraps to 1013904226.
std::vector<uint32_t> Values() {
  std::vector<uint32_t> v(kCount);
  for (uint32_t i = 0; i < kCount; ++i) v[i] = i * 2654435761u;
  return v;
}

// Reverses the four bytes, so 0x11223344 becomes 0x44332211; a second call restores the value,
// which the floor's read side relies on.
uint32_t Swap(uint32_t x) { return (x >> 24) | ((x >> 8) & 0xff00u) | ((x << 8) & 0xff0000u) | (x << 24); }

void BM_BinDataStreamI32RoundTrip(benchmark::State& state) {
  std::vector<uint32_t> values = Values();
  for (auto _ : state) {
    // Each iteration starts a fresh output whose starting room is exactly four bytes per value.
    HandleOutputBuf out(kCount * 4);
    BinDataWriter w(&out, BigEndianizer());
    for (uint32_t v : values) w.WriteU32(v);
    UHandle h = out.GetHandle(0);
    // The reader reads the writer's handle in place, over the same kCount * 4 bytes.
    MemInputBuf in(*h, kCount * 4);
    BinDataReader r(&in, BigEndianizer());
    uint32_t sum = 0;
    // The sum wraps modulo 2^32 and goes to DoNotOptimize, so none of the reads can be dropped.
    for (uint32_t i = 0; i < kCount; ++i) sum += r.ReadU32();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}
BENCHMARK(BM_BinDataStreamI32RoundTrip)->Unit(benchmark::kMillisecond);

void BM_MemcpyAndSwapI32RoundTrip(benchmark::State& state) {
  std::vector<uint32_t> values = Values();
  for (auto _ : state) {
    std::vector<uint32_t> stream(kCount);
    std::memcpy(stream.data(), values.data(), kCount * 4);
    for (uint32_t& v : stream) v = Swap(v);
    // Makes the swapped stream count as written before it is copied back, so the swap loop is not
    // folded into the read.
    benchmark::ClobberMemory();
    std::vector<uint32_t> back(kCount);
    std::memcpy(back.data(), stream.data(), kCount * 4);
    uint32_t sum = 0;
    for (uint32_t v : back) sum += Swap(v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}
BENCHMARK(BM_MemcpyAndSwapI32RoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
