// Reads arbitrary bytes as flattened set and map values of the real kinds:
// the first byte picks one of a few collection types (integer, string,
// generic, nested and variant elements; string, generic and variant keys;
// variant values), the rest is read big-endian as one datum into a null
// datum, again into the container that made, and once more without a
// destination. Whatever the bytes, reading must end in a status, never in a
// crash, a leak, a sanitizer report or an allocation the input did not pay
// for; and what was read and its copy, which compare equal, add the same
// words to a table hash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "TestApp.h"
#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QxVariant.h"
#include "typhold/TDCluster.h"
#include "typhold/TDMapCollection.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDSetCollection.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TDVariant.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/DebugStream.h"
#include "zorvik/KeyedHash.h"

namespace {

// Reports of corrupt input are expected by the thousand: kept out of the
// fuzzer's output. A fatal report would end the process quietly, and the
// fuzzer would keep no input that shows it: it aborts here instead.
void Quiet(const char* file, int32_t line, int32_t level, uint32_t, const char* text, int32_t) {
  if (level < kDbgFatal) return;
  std::fprintf(stderr, "fatal report %s:%d: %s\n", file, static_cast<int>(line), text);
  std::abort();
}

TDR Pair(const TDR& a, const TDR& b) {
  TDWCluster c(static_cast<const unsigned char*>(nullptr));
  c.AppendEltTD(a);
  c.AppendEltTD(b);
  return c.CheckIn();
}

struct Setup {
  qxtest::ScopedTestApp app;
  std::vector<TDR> types;
  Setup() {
    SetDebugOutputProc(Quiet);
    TypeManagerService()->Acquire();
    InitQxVariantSupport();
    // Data laid out as the host lays it out, as in the variant and flex
    // targets: the kinds load handles inside a packed cluster through typed
    // pointers, which the sanitizer calls undefined.
    SetDSAlign(static_cast<int32_t>(alignof(void*)));
    const TDRSetCollection strings(GetStringTD(), nullptr);
    types = {
        TDRSetCollection(GetiL(), nullptr),
        TDRSetCollection(GetuB(), nullptr),
        strings,
        TDRSetCollection(GetfD(), nullptr),
        TDRSetCollection(Pair(GetStringTD(), GetiW()), nullptr),
        TDRSetCollection(strings, nullptr),
        TDRSetCollection(GetQxVariantTD(), nullptr),
        TDRMapCollection(GetStringTD(), GetfD(), nullptr),
        TDRMapCollection(GetiL(), TDRSetCollection(GetiB(), nullptr), nullptr),
        TDRMapCollection(Pair(GetiQ(), GetStringTD()), GetStringTD(), nullptr),
        TDRMapCollection(GetStringTD(), GetQxVariantTD(), nullptr),
        TDRMapCollection(GetQxVariantTD(), GetiL(), nullptr),
        TDRSetCollection(Pair(GetQxVariantTD(), GetiL()), nullptr),
    };
  }
};

uint64_t TableHashOf(const TDR& type, const void* data) {
  ZVKeyedHasher hasher;
  AddComparedDataToHash(type, data, hasher);
  return hasher.Finish();
}

// A container and its copy, which compare equal, hash alike.
void CopyHashesAlike(const TDR& type, void* datum) {
  void* copy = nullptr;
  if (type.CopyData(&datum, &copy) == kNoError && CompareDataTDR(type, &datum, &copy, 0, 0) == 0 &&
      TableHashOf(type, &datum) != TableHashOf(type, &copy)) {
    std::fprintf(stderr, "oracle: a container and its copy, equal, hash apart\n");
    std::abort();
  }
  type.DeflateData(&copy, 1);
}

void Read(const TDR& type, const uint8_t* data, size_t size, void* datum) {
  MemInputBuf input(data, static_cast<uint32_t>(size));
  QXDataReader reader(&input, GetRunningVersion(), nullptr, BigEndianizer(), 0);
  int32_t err = kNoError;
  type.ReadData(&reader, datum, 1, &err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1 || size > 0x100000) return 0;
  const TDR& type = setup.types[data[0] % setup.types.size()];
  void* datum = nullptr;
  Read(type, data + 1, size - 1, &datum);
  Read(type, data + 1, size - 1, &datum);
  Read(type, data + 1, size - 1, nullptr);
  CopyHashesAlike(type, datum);
  type.DeflateData(&datum, 1);
  return 0;
}
