// Reads arbitrary bytes as a flattened variant (QxVariantUnFlatten) over the
// library's real kinds, then flattens, compares, hashes and releases what was
// read. Whatever the bytes, reading must end in a status or a variant, never
// in a crash, a leak, a sanitizer report or an allocation the input did not
// pay for.
#include <cstddef>
#include <cstdint>

#include "TestApp.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/DebugStream.h"
#include "zorvik/ZVApp.h"

namespace {

// Reports of corrupt input are expected by the thousand: kept out of the
// fuzzer's output.
void Quiet(const char*, int32_t, int32_t, uint32_t, const char*, int32_t) {}

struct Setup {
  qxtest::ScopedTestApp app;
  Setup() {
    SetDebugOutputProc(Quiet);
    TypeManagerService()->Acquire();
    InitQxVariantSupport();
    SetDSAlign(static_cast<int32_t>(alignof(void*)));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  static uint32_t runs = 0;
  if (size > 0x100000) return 0;
  MemInputBuf in(data, static_cast<uint32_t>(size));
  QXDataReader reader(&in, ZVApp()->GetAppVersion(), nullptr, BigEndianizer(), 0);
  QxVariant* variant = nullptr;
  if (QxVariantUnFlatten(&reader, &variant, 0) == kNoError && variant) {
    PreflightOutputBuf counter;
    QXDataWriter writer(&counter, ZVApp()->GetAppVersion(), BigEndianizer(), 0);
    QxVariantFlatten(variant, &writer);
    QxVariantCompare(variant, variant);
    QxVariantIsSameAs(variant, variant);
    QxVariantHash(variant);
  }
  QxVariantDestroy(variant);
  if (++runs % 1000 == 0) GarbageCollectDictionaries();
  return 0;
}
