// Reads arbitrary bytes as VI flex data over the library's real kinds, along
// every road of the reader: the type alone, a new block (fast path and
// general path), a caller's block read with an expected type, a separate data
// part, self-describing variants, and the variant face (KDTFlexToQxVar, which
// keeps attributes on a target). What was read is written again, as a stream
// and through QxVarToKDTFlex, and that stream read once more. Whatever the
// bytes, every call must end in a status, never in a crash, a leak, a
// sanitizer report or an allocation the input did not pay for; and a value
// read survives its own write and read: written once more, it writes the
// same bytes (in the form that does not describe variants, where that form
// keeps the value as it is).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzHost.h"
#include "TestApp.h"
#include "TestMDTManager.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDSimpleRefnum.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "typhold/VIFlexData.h"
#include "typhold/VYLStr.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/PathRef.h"

namespace {

// Reports of corrupt input are expected by the thousand: kept out of the
// fuzzer's output.
void Quiet(const char*, int32_t, int32_t, uint32_t, const char*, int32_t) {}

int32_t ToHResult(int32_t err) { return err == 0 ? 0 : static_cast<int32_t>(0xA0000000u | (err & 0xFFFF)); }
int32_t ToZvErr(int32_t hr) { return hr == 0 ? 0 : (hr & 0xFFFF); }

// Image refnums of a device refnum type, flattened as the cookie's bytes.
class FuzzVisionHelper final : public IVisionHelper {
 public:
  ZvErr WriteImageRefnum(const void* datum, uint8_t* dst, uint32_t* length) override {
    *length = 4;
    if (dst) std::memcpy(dst, datum, 4);
    return kNoError;
  }
  ZvErr ReadImageRefnum(void* datum, const uint8_t* src, uint32_t length) override {
    if (length != 4) return kCorruptData;
    std::memcpy(datum, src, 4);
    return kNoError;
  }
  TDR GetImageRefnumType() override { return TDRDeviceRefnum(); }
};

struct Setup {
  qxtest::ScopedTestApp app;
  Setup() {
    SetDebugOutputProc(Quiet);
    TypeManagerService()->Acquire();
    InitQxVariantSupport();
    PathModelStart();
    SetDSAlign(static_cast<int32_t>(alignof(void*)));
    SetZvErrToHResultProc(&ToHResult);
    SetHResultToZvErrProc(&ToZvErr);
    static qxtest::StandInMDTManager manager;
    static FuzzVisionHelper vision;
    SetVisionHelper(&vision);
  }
};

void Release(const TD& type, void* block) {
  if (!block) return;
  type.DeflateData(block, 1);
  DSDisposePtr(static_cast<UPtr>(block));
}

// The stream written for a datum; empty when it cannot be written.
std::vector<uint8_t> Written(const TD& type, const void* datum, uint8_t selfDescribing) {
  CVYLBlobNoDispose blob;
  std::vector<uint8_t> bytes;
  if (FlattenToVIFlexData(&blob, type, datum, 1, 1, selfDescribing) == kNoError) {
    bytes.assign(blob.m_block, blob.m_block + blob.m_size);
  }
  if (blob.m_block) DSDisposePtr(blob.m_block);
  return bytes;
}

// Writes the datum again (both forms), reads the stream back and writes what
// it read once more: the same bytes. Not describing themselves, a variant at
// the top stands for its content and one holding a variant without
// attributes for the variant it holds: values read so are the only ones
// that this form keeps as they are.
void WriteAndReadAgain(const TD& type, const void* datum, uint8_t readSelfDescribing) {
  for (uint8_t selfDescribing = 0; selfDescribing < 2; ++selfDescribing) {
    const std::vector<uint8_t> first = Written(type, datum, selfDescribing);
    if (first.empty()) continue;
    const bool kept = selfDescribing || (!readSelfDescribing && type.GetTypeCode() != kTDQXVariantCode);
    TD again;
    void* block = nullptr;
    if (UnflattenFromVIFlexData(&again, &block, first.data(), static_cast<uint32_t>(first.size()), nullptr,
                                selfDescribing, nullptr, 0, 1, nullptr) == kNoError &&
        kept && Written(again, block, selfDescribing) != first) {
      qxfuzz::OracleFailed(selfDescribing ? "a value read writes other bytes the second time (self-describing)"
                                  : "a value read writes other bytes the second time");
    }
    Release(again, block);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  static uint32_t runs = 0;
  if (size > 0x100000) return 0;
  const uint32_t length = static_cast<uint32_t>(size);

  // The type alone.
  TD type;
  const bool typed = UnflattenFromVIFlexData(&type, nullptr, data, length, nullptr, 0, nullptr, 0, 0, nullptr) == 0;

  // A new block, plainly and with self-describing variants.
  for (uint8_t selfDescribing = 0; selfDescribing < 2; ++selfDescribing) {
    TD read;
    void* block = nullptr;
    if (UnflattenFromVIFlexData(&read, &block, data, length, nullptr, selfDescribing, nullptr, 0, 0, nullptr) == 0) {
      WriteAndReadAgain(read, block, selfDescribing);
    }
    Release(read, block);
  }

  // The caller's block of the type read, the type expected; and the data
  // part apart from the types.
  if (typed && !type.IsNull()) {
    const int32_t bytes = type.DataSizeCore(nullptr);
    void* block = DSNewPClr(static_cast<uint32_t>(bytes > 0 ? bytes : 1));
    if (block && type.InflateDefData(block, 0, 1, 0) == kNoError) {
      UnflattenFromVIFlexData(nullptr, &block, data, length, &type, 0, nullptr, 0, 0, nullptr);
    }
    Release(type, block);
    if (size > 6) {
      const uint32_t split = 4 + data[4] % (length - 4);
      TD read;
      void* separate = nullptr;
      UnflattenFromVIFlexData(&read, &separate, data, split, nullptr, 0, data + split, length - split, 0, nullptr);
      Release(read, separate);
    }
  }

  // The variant face: the stream into a nested variant and out again.
  QxVariant* variant = nullptr;
  if (KDTFlexToQxVar(data, static_cast<int32_t>(length), &variant) == kNoError && variant) {
    uint8_t* out = nullptr;
    int32_t outSize = 0;
    if (QxVarToKDTFlex(variant, &out, &outSize) == kNoError) {
      QxVariant* again = nullptr;
      KDTFlexToQxVar(out, outSize, &again);
      QxVariantDestroy(again);
      DSDisposePtr(out);
    }
  }
  QxVariantDestroy(variant);
  if (++runs % 1000 == 0) GarbageCollectDictionaries();
  return 0;
}
