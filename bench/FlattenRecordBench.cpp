// Flattening and unflattening a record of ten numerics and a string. Ours: a
// cluster of the library's default numeric types and its string type, whose
// value is laid out for the host and written and read through the
// flattened-data streams. Anchors in the same run: a hand-written big-endian
// serializer of the same struct producing the same bytes (the floor), and, on
// the 64-bit target when they are installed, Protocol Buffers and MessagePack
// carrying the same record.
//
// Every flatten makes a fresh output of 128 bytes' starting room, as a caller
// that hands the bytes on would; every unflatten reads the bytes its own
// flatten made into a destination it reuses (strings keep their storage).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVCoreSHPatchApp.h"

#if QX_BENCH_RECORD_ANCHORS
#include <msgpack.hpp>

#include "FlattenRecord.pb.h"
#endif

namespace {

struct Record {
  int8_t i8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string text;

  bool operator==(const Record& o) const {
    return i8 == o.i8 && i16 == o.i16 && i32 == o.i32 && i64 == o.i64 && u8 == o.u8 && u16 == o.u16 &&
           u32 == o.u32 && u64 == o.u64 && f32 == o.f32 && f64 == o.f64 && text == o.text;
  }
#if QX_BENCH_RECORD_ANCHORS
  MSGPACK_DEFINE(i8, i16, i32, i64, u8, u16, u32, u64, f32, f64, text);
#endif
};

// Values that fill most of each width, so no encoding gets its short forms
// for free.
Record SampleRecord() {
  Record r;
  r.i8 = -7;
  r.i16 = -12345;
  r.i32 = -1234567890;
  r.i64 = -1234567890123456789LL;
  r.u8 = 200;
  r.u16 = 54321;
  r.u32 = 3000000000u;
  r.u64 = 12345678901234567890ull;
  r.f32 = 3.25f;
  r.f64 = -2.718281828459045;
  r.text = "Temperature probe 07, north wing";
  return r;
}

constexpr uint32_t kOutputRoom = 128;
// The numerics' flattened bytes, before the string's count and text.
constexpr size_t kNumericBytes = 1 + 2 + 4 + 8 + 1 + 2 + 4 + 8 + 4 + 8;

// --- The floor: the same bytes by hand ------------------------------------------

template <typename T>
void Store(uint8_t*& p, T v) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (sizeof(T) == 1) {
    std::memcpy(p, &v, 1);
  } else if constexpr (sizeof(T) == 2) {
    uint16_t b;
    std::memcpy(&b, &v, 2);
    b = __builtin_bswap16(b);
    std::memcpy(p, &b, 2);
  } else if constexpr (sizeof(T) == 4) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    b = __builtin_bswap32(b);
    std::memcpy(p, &b, 4);
  } else {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    b = __builtin_bswap64(b);
    std::memcpy(p, &b, 8);
  }
  p += sizeof(T);
}

template <typename T>
void Load(const uint8_t*& p, T* v) {
  if constexpr (sizeof(T) == 1) {
    std::memcpy(v, p, 1);
  } else if constexpr (sizeof(T) == 2) {
    uint16_t b;
    std::memcpy(&b, p, 2);
    b = __builtin_bswap16(b);
    std::memcpy(v, &b, 2);
  } else if constexpr (sizeof(T) == 4) {
    uint32_t b;
    std::memcpy(&b, p, 4);
    b = __builtin_bswap32(b);
    std::memcpy(v, &b, 4);
  } else {
    uint64_t b;
    std::memcpy(&b, p, 8);
    b = __builtin_bswap64(b);
    std::memcpy(v, &b, 8);
  }
  p += sizeof(T);
}

void FlattenByHand(const Record& r, std::vector<uint8_t>& out) {
  out.resize(kNumericBytes + 4 + r.text.size());
  uint8_t* p = out.data();
  Store(p, r.i8);
  Store(p, r.i16);
  Store(p, r.i32);
  Store(p, r.i64);
  Store(p, r.u8);
  Store(p, r.u16);
  Store(p, r.u32);
  Store(p, r.u64);
  Store(p, r.f32);
  Store(p, r.f64);
  Store(p, static_cast<int32_t>(r.text.size()));
  std::memcpy(p, r.text.data(), r.text.size());
}

// Checks the input as the library's reader does: every count is believed only
// as far as the bytes are there.
bool UnflattenByHand(const uint8_t* data, size_t size, Record& r) {
  if (size < kNumericBytes + 4) return false;
  const uint8_t* p = data;
  Load(p, &r.i8);
  Load(p, &r.i16);
  Load(p, &r.i32);
  Load(p, &r.i64);
  Load(p, &r.u8);
  Load(p, &r.u16);
  Load(p, &r.u32);
  Load(p, &r.u64);
  Load(p, &r.f32);
  Load(p, &r.f64);
  int32_t n = 0;
  Load(p, &n);
  if (n < 0 || static_cast<size_t>(n) > size - kNumericBytes - 4) return false;
  r.text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  return true;
}

// --- The type library -------------------------------------------------------------

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// The record as a checked-in cluster and one value of it.
struct TypedRecord {
  TypedRecord() {
    if (qxbench::StartHost() != kNoError) return;
    TDWCluster w(U(""));
    w << GetiB() << GetiW() << GetiL() << GetiQ() << GetuB() << GetuW() << GetuL() << GetuQ() << GetfS()
      << GetfD() << GetStringTD();
    type = w.CheckIn();
    if (type.IsNull() || type.GetNumElts() != 11) return;
    value.assign(static_cast<size_t>(type.DataSizeCore(nullptr)), 0);
    back.assign(value.size(), 0);
    if (type.InflateDefData(value.data(), 0, 1, 0) != kNoError) return;
    if (type.InflateDefData(back.data(), 0, 1, 0) != kNoError) return;
    const Record r = SampleRecord();
    const void* fields[] = {&r.i8, &r.i16, &r.i32, &r.i64, &r.u8, &r.u16, &r.u32, &r.u64, &r.f32, &r.f64};
    const size_t sizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
    for (uint32_t i = 0; i < 10; ++i) std::memcpy(type.GetEltPtr(i, static_cast<void*>(value.data())), fields[i], sizes[i]);
    LStrHandle* text = static_cast<LStrHandle*>(type.GetEltPtr(10, static_cast<void*>(value.data())));
    *text = reinterpret_cast<LStrHandle>(DSNewHClr(4));
    if (!*text || CToLHStr(r.text.c_str(), *text) != kNoError) return;
    ready = true;
  }

  // The value read back as a record, to check a round trip.
  Record Decode(const std::vector<uint8_t>& data) const {
    Record r;
    void* fields[] = {&r.i8, &r.i16, &r.i32, &r.i64, &r.u8, &r.u16, &r.u32, &r.u64, &r.f32, &r.f64};
    const size_t sizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
    for (uint32_t i = 0; i < 10; ++i) std::memcpy(fields[i], type.GetEltPtr(i, static_cast<const void*>(data.data())), sizes[i]);
    LStrHandle h = *static_cast<const LStrHandle*>(type.GetEltPtr(10, static_cast<const void*>(data.data())));
    if (h) r.text.assign(reinterpret_cast<const char*>((*h)->str), static_cast<size_t>((*h)->cnt));
    return r;
  }

  // Flattens the value; empty on a failure.
  std::vector<uint8_t> Flatten() const {
    HandleOutputBuf out(kOutputRoom);
    QXDataWriter writer(&out, ZVCoreSHPatchAppInterface::kVersion, BigEndianizer(), 0);
    int32_t err = kNoError;
    type.WriteData(&writer, value.data(), 1, &err);
    UHandle h = out.GetHandle(0);
    if (err != kNoError || !h) return {};
    return std::vector<uint8_t>(*h, *h + out.GetPosition());
  }

  TDRCluster type;
  std::vector<uint8_t> value;
  std::vector<uint8_t> back;
  bool ready = false;
};

TypedRecord& Typed() {
  static TypedRecord* record = new TypedRecord;
  return *record;
}

// The floor's bytes, which the library must produce too.
const std::vector<uint8_t>& HandBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    FlattenByHand(SampleRecord(), out);
    return out;
  }();
  return bytes;
}

// True when the type library is ready and its flattened value is the floor's
// bytes; otherwise the benchmark is skipped with the reason.
bool TypedReady(benchmark::State& state) {
  TypedRecord& t = Typed();
  if (!t.ready) {
    state.SkipWithError("the type library's record could not be set up");
    return false;
  }
  if (t.Flatten() != HandBytes()) {
    state.SkipWithError("the type library's bytes differ from the hand-written ones");
    return false;
  }
  return true;
}

void BM_RecordFlatten_TypeLibrary(benchmark::State& state) {
  if (!TypedReady(state)) return;
  const TypedRecord& t = Typed();
  for (auto _ : state) {
    HandleOutputBuf out(kOutputRoom);
    QXDataWriter writer(&out, ZVCoreSHPatchAppInterface::kVersion, BigEndianizer(), 0);
    int32_t err = kNoError;
    benchmark::DoNotOptimize(t.type.WriteData(&writer, t.value.data(), 1, &err));
    benchmark::DoNotOptimize(out.GetHandle(0));
  }
  state.counters["bytes"] = static_cast<double>(HandBytes().size());
}
BENCHMARK(BM_RecordFlatten_TypeLibrary);

void BM_RecordUnflatten_TypeLibrary(benchmark::State& state) {
  if (!TypedReady(state)) return;
  TypedRecord& t = Typed();
  const std::vector<uint8_t>& bytes = HandBytes();
  for (auto _ : state) {
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, ZVCoreSHPatchAppInterface::kVersion, nullptr, BigEndianizer(), 0);
    int32_t err = kNoError;
    benchmark::DoNotOptimize(t.type.ReadData(&reader, t.back.data(), 1, &err));
    benchmark::ClobberMemory();
  }
  if (!(t.Decode(t.back) == SampleRecord())) state.SkipWithError("the value read back differs");
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RecordUnflatten_TypeLibrary);

void BM_RecordFlatten_ByHand(benchmark::State& state) {
  const Record r = SampleRecord();
  for (auto _ : state) {
    std::vector<uint8_t> out;
    out.reserve(kOutputRoom);
    FlattenByHand(r, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(HandBytes().size());
}
BENCHMARK(BM_RecordFlatten_ByHand);

void BM_RecordUnflatten_ByHand(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = HandBytes();
  Record back;
  for (auto _ : state) {
    benchmark::DoNotOptimize(UnflattenByHand(bytes.data(), bytes.size(), back));
    benchmark::ClobberMemory();
  }
  if (!(back == SampleRecord())) state.SkipWithError("the record read back differs");
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RecordUnflatten_ByHand);

#if QX_BENCH_RECORD_ANCHORS

qxbench::Record SampleMessage() {
  const Record r = SampleRecord();
  qxbench::Record m;
  m.set_i8(r.i8);
  m.set_i16(r.i16);
  m.set_i32(r.i32);
  m.set_i64(r.i64);
  m.set_u8(r.u8);
  m.set_u16(r.u16);
  m.set_u32(r.u32);
  m.set_u64(r.u64);
  m.set_f32(r.f32);
  m.set_f64(r.f64);
  m.set_text(r.text);
  return m;
}

Record FromMessage(const qxbench::Record& m) {
  Record r;
  r.i8 = static_cast<int8_t>(m.i8());
  r.i16 = static_cast<int16_t>(m.i16());
  r.i32 = m.i32();
  r.i64 = m.i64();
  r.u8 = static_cast<uint8_t>(m.u8());
  r.u16 = static_cast<uint16_t>(m.u16());
  r.u32 = m.u32();
  r.u64 = m.u64();
  r.f32 = m.f32();
  r.f64 = m.f64();
  r.text = m.text();
  return r;
}

void BM_RecordFlatten_Protobuf(benchmark::State& state) {
  const qxbench::Record m = SampleMessage();
  size_t size = 0;
  for (auto _ : state) {
    std::string out;
    out.reserve(kOutputRoom);
    m.SerializeToString(&out);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_RecordFlatten_Protobuf);

void BM_RecordUnflatten_Protobuf(benchmark::State& state) {
  const std::string bytes = SampleMessage().SerializeAsString();
  qxbench::Record back;
  for (auto _ : state) {
    benchmark::DoNotOptimize(back.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    benchmark::ClobberMemory();
  }
  if (!(FromMessage(back) == SampleRecord())) state.SkipWithError("the message read back differs");
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RecordUnflatten_Protobuf);

void BM_RecordFlatten_MessagePack(benchmark::State& state) {
  const Record r = SampleRecord();
  size_t size = 0;
  for (auto _ : state) {
    msgpack::sbuffer out(kOutputRoom);
    msgpack::pack(out, r);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_RecordFlatten_MessagePack);

void BM_RecordUnflatten_MessagePack(benchmark::State& state) {
  msgpack::sbuffer bytes;
  msgpack::pack(bytes, SampleRecord());
  Record back;
  for (auto _ : state) {
    msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size());
    handle.get().convert(back);
    benchmark::ClobberMemory();
  }
  if (!(back == SampleRecord())) state.SkipWithError("the record read back differs");
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RecordUnflatten_MessagePack);

#endif  // QX_BENCH_RECORD_ANCHORS

}  // namespace
