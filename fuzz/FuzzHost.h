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

// Reports of bad input are expected by the thousand.
inline void Quiet(const char*, int32_t, int32_t, uint32_t, const char*, int32_t) {}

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
