// What the fuzz targets of the type library set up once per process: reports
// kept out of the fuzzer's output, the host of the real kinds (the started
// type manager with its factories, the object and measurement-data managers),
// the flattened-type cache, and a collection of the dictionaries now and then
// so that memory stays flat over a long run. An oracle that fails ends the
// run with a message; libFuzzer keeps the input that made it fail.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "KindCatalogue.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/TDGarbageCollection.h"
#include "zorvik/DebugStream.h"

namespace qxfuzz {

// Reports of bad input are expected by the thousand: kept out of the
// fuzzer's output. A fatal report would end the process without a trace: it
// is shown and turned into a crash, so that the fuzzer keeps the input.
inline void Quiet(const char* file, int32_t line, int32_t level, uint32_t id, const char* text, int32_t) {
  if (level < kDbgFatal) return;
  std::fprintf(stderr, "fatal report %08x %s(%d): %s\n", static_cast<unsigned>(id), file, static_cast<int>(line), text);
  std::abort();
}

class FuzzHost {
 public:
  FuzzHost() {
    SetDebugOutputProc(Quiet);
    InitFlatTypeCache();
    TDEnableFlatTypeCache(true);
  }
  FuzzHost(const FuzzHost&) = delete;
  FuzzHost& operator=(const FuzzHost&) = delete;

  // Called once per input: drops the types that the inputs interned, as a
  // host's collection would, every thousand inputs.
  void Collect() {
    if (++m_inputs % 1000 == 0) GarbageCollectDictionaries();
  }

 private:
  qxtest::KindHost m_kinds;
  uint32_t m_inputs = 0;
};

[[noreturn]] inline void OracleFailed(const char* what) {
  std::fprintf(stderr, "oracle failed: %s\n", what);
  std::abort();
}

}  // namespace qxfuzz
