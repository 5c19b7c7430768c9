// Interning types whose names the weak string hash does not tell apart.
// Checking in 20,000 int32 types whose 255-byte names of 'a' and 'b' share
// one weak hash, and reading them back as a type list; anchor in the same
// run: 20,000 names of the same length and letters whose weak hashes differ.
// And reading back a list of int32 types named "Numeric 1" onward, whose weak
// hashes crowd into a few low bits: 128,000 types against the anchor of
// 32,000 (a table whose slots spread takes four times as long for four times
// as many). And 20,000 plain tags whose user data are distinct values of one
// type (float64, string, cluster of an int32, 1-D array of float64): checked
// in, written as one list and read back cold, each against the same for
// int32 user data; the same for a cluster of a variant holding a cluster of
// an int32 or a 1-D array of float64, for clusters nested 40 deep with an
// int32 at the bottom, for sets of two int32s {i, i + 1000000}, maps of an
// int32 {0 -> i}, and variants holding an int32, an int64 or a cluster of an
// int64. The dictionaries are collected between iterations, outside the
// timing, so that every iteration interns every type anew.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "CollidingNames.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXDataReader.h"
#include "typhold/QxVariant.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDMapCollection.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDSetCollection.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TDVariant.h"
#include "typhold/TMTypeList.h"
#include "zorvik/DataBuffers.h"

namespace {

using qxtest::NumberedNames;
using qxtest::OneHashNames;

constexpr uint32_t kVersion = ZVCoreSHPatchAppInterface::kVersion;
constexpr size_t kNamed = 20000;
constexpr int kLength = qxtest::kCollidingNameLength;

// As many names of the same length and letters, 'a' or 'b' by the bits of a
// fixed pseudo-random sequence: their weak hashes differ.
std::vector<std::string> DifferingNames(size_t count) {
  std::vector<std::string> names;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t k = 0; k < count; ++k) {
    std::string text(kLength, 'a');
    for (int i = 0; i < kLength; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      if (x & 1) text[static_cast<size_t>(i)] = 'b';
    }
    names.push_back(std::move(text));
  }
  return names;
}

std::vector<TDW> NamedInt32s(const std::vector<std::string>& names) {
  std::vector<TDW> types;
  types.reserve(names.size());
  for (const std::string& name : names) {
    TDW w = GetiL().CheckOut();
    w.SetName(name);
    types.push_back(w);
  }
  return types;
}

// The flattened type list of these checked-in types.
std::vector<uint8_t> Flattened(const std::vector<TDR>& interned) {
  TMTypeList list;
  for (const TDR& t : interned) {
    uint32_t index = 0;
    list.AppendType(t, &index);
  }
  PersistTDData context{kVersion, nullptr};
  UHandle h = nullptr;
  std::vector<uint8_t> bytes;
  if (FlattenListOfTypes(&context, &list, nullptr, &h, 0, nullptr, 0) == kNoError && h) {
    bytes.assign(*h, *h + DSGetHandleSize(h));
    DSDisposeHandle(h);
  }
  list.DeleteAllTypes();
  return bytes;
}

std::vector<TDR> CheckedIn(const std::vector<TDW>& types) {
  std::vector<TDR> interned;
  interned.reserve(types.size());
  for (const TDW& w : types) interned.push_back(w.CheckIn());
  return interned;
}

// The flattened list of these types; nothing stays interned.
std::vector<uint8_t> FlattenedList(const std::vector<TDW>& types) {
  const std::vector<uint8_t> bytes = Flattened(CheckedIn(types));
  GarbageCollectDictionaries();
  return bytes;
}

bool Started(benchmark::State& state) {
  if (StartBenchHost() == kNoError && InitQxVariantSupport() == kNoError) return true;
  state.SkipWithError("the type library could not be started");
  return false;
}

// Checks in the types `make` gives, made anew outside the timing for each
// iteration, so that no table hash is kept from the one before.
template <class Make>
void CheckIn(benchmark::State& state, const Make& make) {
  if (!Started(state)) return;
  size_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TDW> types = make();
    std::vector<TDR> interned;
    interned.reserve(types.size());
    count = types.size();
    state.ResumeTiming();
    for (const TDW& w : types) interned.push_back(w.CheckIn());
    state.PauseTiming();
    interned.clear();
    types.clear();
    GarbageCollectDictionaries();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// Reads back, cold, the list of the types `make` gives.
template <class Make>
void ReadList(benchmark::State& state, const Make& make) {
  if (!Started(state)) return;
  const std::vector<TDW> types = make();
  const std::vector<uint8_t> bytes = FlattenedList(types);
  int32_t read = 0;
  for (auto _ : state) {
    TMTypeList list;
    PersistTDData context{kVersion, nullptr};
    UnFlattenListOfTypes(&context, bytes.data(), static_cast<uint32_t>(bytes.size()), &list, nullptr, 0, nullptr);
    read = list.GetNumTypes();
    state.PauseTiming();
    list.DeleteAllTypes();
    GarbageCollectDictionaries();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["failed"] = read == static_cast<int32_t>(types.size()) ? 0 : 1;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * types.size()));
}

// Writes the list of the types `make` gives, checked in once.
template <class Make>
void WriteList(benchmark::State& state, const Make& make) {
  if (!Started(state)) return;
  const std::vector<TDR> interned = CheckedIn(make());
  size_t written = 0;
  for (auto _ : state) written = Flattened(interned).size();
  state.counters["bytes"] = static_cast<double>(written);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * interned.size()));
}

const std::vector<std::string>& OneHash() {
  static const std::vector<std::string> names = OneHashNames(kNamed);
  return names;
}
const std::vector<std::string>& Differing() {
  static const std::vector<std::string> names = DifferingNames(kNamed);
  return names;
}

auto Named(const std::vector<std::string>& names) {
  return [&names] { return NamedInt32s(names); };
}

void BM_NamedInt32CheckIn_OneWeakHash(benchmark::State& state) { CheckIn(state, Named(OneHash())); }
BENCHMARK(BM_NamedInt32CheckIn_OneWeakHash)->Unit(benchmark::kMillisecond);

void BM_NamedInt32CheckIn_DifferingHashAnchor(benchmark::State& state) { CheckIn(state, Named(Differing())); }
BENCHMARK(BM_NamedInt32CheckIn_DifferingHashAnchor)->Unit(benchmark::kMillisecond);

void BM_NamedInt32ListRead_OneWeakHash(benchmark::State& state) { ReadList(state, Named(OneHash())); }
BENCHMARK(BM_NamedInt32ListRead_OneWeakHash)->Unit(benchmark::kMillisecond);

void BM_NamedInt32ListRead_DifferingHashAnchor(benchmark::State& state) { ReadList(state, Named(Differing())); }
BENCHMARK(BM_NamedInt32ListRead_DifferingHashAnchor)->Unit(benchmark::kMillisecond);

void BM_NumberedInt32ListRead_128000(benchmark::State& state) {
  const std::vector<std::string> names = NumberedNames(128000);
  ReadList(state, Named(names));
}
BENCHMARK(BM_NumberedInt32ListRead_128000)->Unit(benchmark::kMillisecond);

void BM_NumberedInt32ListRead_32000Anchor(benchmark::State& state) {
  const std::vector<std::string> names = NumberedNames(32000);
  ReadList(state, Named(names));
}
BENCHMARK(BM_NumberedInt32ListRead_32000Anchor)->Unit(benchmark::kMillisecond);

// --- Tags whose user data are distinct values of one type ------------------

// kVariantOfCluster and kVariantOfArray are a cluster of one variant holding
// a cluster of an int32 or a 1-D array of float64, kDeep clusters of one
// cluster nested 40 deep with an int32 at the bottom; the last three a
// variant whose datum is a variant holding the value.
enum class UserData {
  kInt32,
  kFloat64,
  kString,
  kCluster,
  kArray,
  kVariantOfCluster,
  kVariantOfArray,
  kDeep,
  kSetOfInt32,
  kMapOfInt32,
  kVariantOfInt32,
  kVariantOfInt64,
  kVariantOfClusterOfInt64
};

std::vector<uint8_t> Be(uint64_t value, int bytes) {
  std::vector<uint8_t> out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}
std::vector<uint8_t> BeDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return Be(bits, 8);
}

TDR ClusterOf(const TDR& element) {
  TDWCluster w(nullptr);
  w.AppendEltTD(element);
  return w.CheckIn();
}

// The type whose flattened (big-endian) value i the user data hold, read;
// the nesting variant's kinds hold it in a variant of their own.
TDR ValueType(UserData kind) {
  switch (kind) {
    case UserData::kInt32: return GetiL();
    case UserData::kFloat64: return GetfD();
    case UserData::kString: return GetStringTD();
    case UserData::kCluster:
    case UserData::kVariantOfCluster: return ClusterOf(GetiL());
    case UserData::kArray:
    case UserData::kVariantOfArray: return TDRArray(1, GetfD(), nullptr);
    case UserData::kDeep: {
      TDR type = GetiL();
      for (int k = 0; k < 40; ++k) type = ClusterOf(type);
      return type;
    }
    case UserData::kSetOfInt32: return TDRSetCollection(GetiL(), nullptr);
    case UserData::kMapOfInt32: return TDRMapCollection(GetiL(), GetiL(), nullptr);
    case UserData::kVariantOfInt32: return GetiL();
    case UserData::kVariantOfInt64: return GetiQ();
    case UserData::kVariantOfClusterOfInt64: return ClusterOf(GetiQ());
  }
  return TDR();
}
bool HeldInAVariant(UserData kind) { return kind == UserData::kVariantOfCluster || kind == UserData::kVariantOfArray; }
bool HeldInANestedVariant(UserData kind) {
  return kind == UserData::kVariantOfInt32 || kind == UserData::kVariantOfInt64 ||
         kind == UserData::kVariantOfClusterOfInt64;
}
std::vector<uint8_t> Concatenated(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> bytes;
  for (const std::vector<uint8_t>& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}
std::vector<uint8_t> UserDataBytes(UserData kind, uint32_t i) {
  switch (kind) {
    case UserData::kFloat64: return BeDouble(i);
    case UserData::kString: {
      std::vector<uint8_t> bytes = Be(4, 4);
      for (uint8_t b : Be(i, 4)) bytes.push_back(b);
      return bytes;
    }
    case UserData::kArray:
    case UserData::kVariantOfArray: {
      std::vector<uint8_t> bytes = Be(1, 4);
      for (uint8_t b : BeDouble(i)) bytes.push_back(b);
      return bytes;
    }
    case UserData::kSetOfInt32: return Concatenated({Be(2, 4), Be(i, 4), Be(i + 1000000, 4)});
    case UserData::kMapOfInt32: return Concatenated({Be(1, 4), Be(0, 4), Be(i, 4)});
    case UserData::kVariantOfInt64:
    case UserData::kVariantOfClusterOfInt64: return Be(i, 8);
    default: return Be(i, 4);
  }
}

// Default data of a type, released when it goes.
class Datum {
 public:
  explicit Datum(const TDR& type)
      : m_type(type), m_words((static_cast<size_t>(type.DataSizeCore(nullptr)) + 15) / 8) {
    m_made = type.InflateDefData(Data(), 0, 1, 0) == kNoError;
  }
  ~Datum() { m_type.DeflateData(Data(), static_cast<uint8_t*>(Data()) + m_type.DataSizeCore(nullptr), 1); }
  Datum(const Datum&) = delete;
  Datum& operator=(const Datum&) = delete;
  bool Made() const { return m_made; }
  void* Data() { return m_words.data(); }

 private:
  TDR m_type;
  std::vector<uint64_t> m_words;
  bool m_made;
};

// The user data of value i of the kind, or null.
QxVariant* UserDataValue(UserData kind, const TDR& type, const TDR& outer, uint32_t i) {
  const std::vector<uint8_t> bytes = UserDataBytes(kind, i);
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  QXDataReader reader(&in, GetRunningVersion(), nullptr, nullptr, 0);
  Datum datum(type);
  if (!datum.Made() || reader.ReadData(type, datum.Data(), 1) != kNoError) return nullptr;
  QxVariant* value = nullptr;
  if (HeldInANestedVariant(kind)) {
    // The outer variant takes the inner one in exchange for its own datum.
    QxVariant* inner = QxVariant::Create();
    value = QxVariant::Create();
    const bool made = inner && value && inner->SetContents(datum.Data(), type, 0, 0, 0, 0, 0, nullptr) == kNoError &&
                      value->SetContents(&inner, GetQxVariantTD(), 0, 0, 1, 0, 0, nullptr) == kNoError;
    QxVariantDestroy(inner);
    if (made) return value;
    QxVariantDestroy(value);
    return nullptr;
  }
  if (!HeldInAVariant(kind)) return QxVariantSetContents(&value, datum.Data(), &type) == kNoError ? value : nullptr;
  // The outer cluster's variant, made first, takes the value.
  Datum nesting(outer);
  QxVariant** inner = static_cast<QxVariant**>(nesting.Data());
  const bool made = nesting.Made() && QxVariantAllocateIfNeeded(inner) == kNoError &&
                    (*inner)->SetContents(datum.Data(), type, 0, 0, 0, 0, 0, nullptr) == kNoError &&
                    QxVariantSetContents(&value, nesting.Data(), &outer) == kNoError;
  if (made) return value;
  QxVariantDestroy(value);
  return nullptr;
}

// Plain tags whose user data are the values 0 .. kNamed - 1 of the kind,
// writable; empty when one could not be made.
std::vector<TDW> UserDataTags(UserData kind) {
  const TDR type = ValueType(kind);
  const TDR outer = ClusterOf(GetQxVariantTD());
  std::vector<TDW> tags;
  tags.reserve(kNamed);
  for (uint32_t i = 0; i < kNamed; ++i) {
    QxVariant* value = UserDataValue(kind, type, outer, i);
    TDWTag tag(kTagTypeNone);
    const bool made = value && tag.SetUserData(value) == kNoError;
    QxVariantDestroy(value);
    if (!made) return {};
    tags.push_back(tag);
  }
  return tags;
}

auto Tags(UserData kind) {
  return [kind] { return UserDataTags(kind); };
}

#define QX_USER_DATA_BENCHMARKS(Name, kind)                                                         \
  void BM_UserDataTagCheckIn_##Name(benchmark::State& state) { CheckIn(state, Tags(kind)); }       \
  BENCHMARK(BM_UserDataTagCheckIn_##Name)->Unit(benchmark::kMillisecond);                          \
  void BM_UserDataTagListWrite_##Name(benchmark::State& state) { WriteList(state, Tags(kind)); }   \
  BENCHMARK(BM_UserDataTagListWrite_##Name)->Unit(benchmark::kMillisecond);                        \
  void BM_UserDataTagListRead_##Name(benchmark::State& state) { ReadList(state, Tags(kind)); }     \
  BENCHMARK(BM_UserDataTagListRead_##Name)->Unit(benchmark::kMillisecond);

QX_USER_DATA_BENCHMARKS(Int32Anchor, UserData::kInt32)
QX_USER_DATA_BENCHMARKS(Float64, UserData::kFloat64)
QX_USER_DATA_BENCHMARKS(String, UserData::kString)
QX_USER_DATA_BENCHMARKS(ClusterOfInt32, UserData::kCluster)
QX_USER_DATA_BENCHMARKS(ArrayOfFloat64, UserData::kArray)
QX_USER_DATA_BENCHMARKS(ClusterOfVariantOfCluster, UserData::kVariantOfCluster)
QX_USER_DATA_BENCHMARKS(ClusterOfVariantOfArray, UserData::kVariantOfArray)
QX_USER_DATA_BENCHMARKS(Clusters40Deep, UserData::kDeep)
QX_USER_DATA_BENCHMARKS(SetOfTwoInt32s, UserData::kSetOfInt32)
QX_USER_DATA_BENCHMARKS(MapOfInt32ToInt32, UserData::kMapOfInt32)
QX_USER_DATA_BENCHMARKS(VariantOfInt32, UserData::kVariantOfInt32)
QX_USER_DATA_BENCHMARKS(VariantOfInt64, UserData::kVariantOfInt64)
QX_USER_DATA_BENCHMARKS(VariantOfClusterOfInt64, UserData::kVariantOfClusterOfInt64)

#undef QX_USER_DATA_BENCHMARKS

}  // namespace
