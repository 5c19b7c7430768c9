// Writing the record list of a chain of types whose records carry user data:
// a tag (or a VISA refnum) whose user data is a variant holding a value of
// such a type, whose user data holds a value of another, 20 and 40 levels
// deep. Each level's record is measured before it is written, and its user
// data is measured once and written once, so the 40-level chain should take
// about twice the 20-level one. Anchors in the same run: the same chain's
// bytes copied with memcpy (the floor of any format that moves them), and
// the chain at 20 levels for the one at 40.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/typhold/TestHostManagers.h"
#include "BenchHost.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDIORefnum.h"
#include "typhold/TDRCRefnum.h"
#include "typhold/TDTagBase.h"
#include "typhold/TMTypeList.h"

namespace {

// A chain `depth` levels deep of tags (visa 0) or VISA refnums (visa 1),
// its flattened bytes, and the host's reference manager, which writes a
// VISA refnum's value as text; kept for the whole run.
struct Chain {
  Chain(int64_t visa, int64_t depth) {
    if (!hosted) return;
    static qxtest::FakeReferenceManager* const references = new qxtest::FakeReferenceManager;
    (void)references;
    for (int64_t level = 1; level <= depth; ++level) {
      QxVariant* userData = nullptr;
      if (level > 1 && QxVariantSetContents(&userData, nullptr, &type) != kNoError) return;
      type = visa ? Visa(userData) : Tag(userData);
      QxVariantDestroy(userData);
      if (type.IsNull()) return;
    }
    UHandle h = nullptr;
    if (FlattenOneType(&context, type, &h, nullptr) != kNoError || !h) return;
    bytes.assign(*h, *h + DSGetHandleSize(h));
    DSDisposeHandle(h);
    ready = true;
  }

  static TDR Tag(const QxVariant* userData) {
    const TDWTag w(static_cast<TagType>(1));
    return w.SetUserData(userData) == kNoError ? TDR(w.CheckIn()) : TDR();
  }
  static TDR Visa(const QxVariant* userData) {
    const TDWRCRefnum w =
        TDRRCRefnum(TDRVisaRefnum(reinterpret_cast<const unsigned char*>("Instr")).GetImpPtr(), 1).CheckOut();
    return w.SetUserData(userData) == kNoError ? TDR(w.CheckIn()) : TDR();
  }

  // The host first: the context is made for the running version.
  bool hosted = StartBenchHost() == kNoError && InitQxVariantSupport() == kNoError;
  PersistTDData context{GetRunningVersion(), nullptr};
  TDR type;
  std::vector<uint8_t> bytes;
  bool ready = false;
};

Chain& TheChain(benchmark::State& state) {
  static Chain* chains[2][2] = {};
  const int64_t visa = state.range(0);
  const int64_t depth = state.range(1);
  Chain*& chain = chains[visa][depth == 40 ? 1 : 0];
  if (!chain) chain = new Chain(visa, depth);
  if (!chain->ready) state.SkipWithError("the chain could not be set up");
  return *chain;
}

// Anchors: BM_UserDataChainMemcpy of the same chain, and this benchmark at
// depth 20 for depth 40.
void BM_UserDataChainFlattenOneType(benchmark::State& state) {
  Chain& c = TheChain(state);
  if (!c.ready) return;
  for (auto _ : state) {
    UHandle h = nullptr;
    benchmark::DoNotOptimize(FlattenOneType(&c.context, c.type, &h, nullptr));
    DSDisposeHandle(h);
  }
  state.counters["bytes"] = static_cast<double>(c.bytes.size());
}
BENCHMARK(BM_UserDataChainFlattenOneType)->ArgNames({"visa", "depth"})->ArgsProduct({{0, 1}, {20, 40}});

// The anchor: the chain's flattened bytes copied.
void BM_UserDataChainMemcpy(benchmark::State& state) {
  Chain& c = TheChain(state);
  if (!c.ready) return;
  std::vector<uint8_t> copy(c.bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), c.bytes.data(), c.bytes.size());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(c.bytes.size());
}
BENCHMARK(BM_UserDataChainMemcpy)->ArgNames({"visa", "depth"})->ArgsProduct({{0, 1}, {20, 40}});

}  // namespace
