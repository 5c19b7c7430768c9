// Reads arbitrary bytes as a one-type list (UnFlattenOneType), big-endian
// with the flattened-type cache on and little-endian without it, over the
// test kinds of the type library's tests (a leaf for most codes, a cluster
// whose records name other records) and the library's own refnum kinds with
// their object identifiers, the user data of RC refnums read as the empty
// variant. Whatever the bytes, reading must end in a status or a type, never
// in a crash, a leak or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TestApp.h"
#include "TestKinds.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/TDEventRegOMId.h"
#include "typhold/TDIVIOMId.h"
#include "typhold/TDRefnum.h"
#include "typhold/TDVariantSeams.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"

namespace {

// Reports of corrupt input are expected by the thousand: kept out of the
// fuzzer's output. A fatal report would end the process without a trace:
// it is shown and turned into a crash, so that the fuzzer keeps the input.
void Quiet(const char* file, int32_t line, int32_t level, uint32_t id, const char* text, int32_t) {
  if (level < kDbgFatal) return;
  std::fprintf(stderr, "fatal report %08x %s(%d): %s\n", static_cast<unsigned>(id), file, static_cast<int>(line), text);
  std::abort();
}

struct Setup {
  qxtest::ScopedTestApp app;
  Setup() {
    SetDebugOutputProc(Quiet);
    qxtest::RegisterTestFactories();
    RegisterTypeFactory(kTDRefnumCode, &kTDRefnumsFactory);
    // A variant's value must be of a real kind, which the test kinds only
    // stand in for: the user data of refnum records is read as the empty
    // variant here (variants themselves are fuzzed over the real kinds).
    TDSetVariantProcs(TDVariantProcs());
    InitFlatTypeCache();
    TDEnableFlatTypeCache(true);
  }
};

// Types the inputs interned are dropped now and then, as a host's collection
// would, so that memory stays flat over a long run.
void Collect() {
  FlattenedTypeCache::GarbageCollect();
  for (int pass = 0; pass < 4; ++pass) GTDDictionary().GarbageCollect();
  TheNameDictionary().GarbageCollect();
  TheTypedefDictionary().GarbageCollect();
  TheOMIdDictionary().GarbageCollect();
  TheEventRegOMIdInfoDictionary().GarbageCollect();
  TheIVISubTypeDictionary().GarbageCollect();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  static uint32_t runs = 0;
  if (size > 0x100000) return 0;
  UHandle h = DSNewHandle(static_cast<uint32_t>(size));
  if (!h) return 0;
  if (size) std::memcpy(*h, data, size);
  PersistTDData context(GetRunningVersion(), nullptr);
  {
    TDR type;
    UnFlattenOneType(&context, h, &type, nullptr);
  }
  {
    TDR type;
    UnFlattenOneType(&context, h, &type, NativeEndianizerInstance());
  }
  DSDisposeHandle(h);
  if (++runs % 1000 == 0) Collect();
  return 0;
}
