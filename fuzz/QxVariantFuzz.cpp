// Reads arbitrary bytes as a flattened variant (QxVariantUnFlatten) over the
// library's real kinds, then flattens, copies, compares, hashes and releases
// what was read. Whatever the bytes, reading must end in a status or a
// variant, never in a crash, a leak, a sanitizer report or an allocation the
// input did not pay for; and a variant read holds two oracles: its copy
// writes the bytes it writes, and each attribute's name is the same in every
// view (the map, the enumerator and the index hand it out as a C string) and
// finds that attribute.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzHost.h"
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

// The bytes a variant writes; empty after a failed write.
std::vector<uint8_t> Flattened(const QxVariant* variant) {
  HandleOutputBuf out(0);
  QXDataWriter writer(&out, ZVApp()->GetAppVersion(), BigEndianizer(), 0);
  QxVariantFlatten(variant, &writer);
  const UHandle h = out.GetHandle(0);
  if (writer.GetError() != kNoError || !h) return {};
  return std::vector<uint8_t>(*h, *h + out.GetPosition());
}

// Every view of the attributes names them alike, down to the attributes of
// their values.
void NamesAgree(const QxVariant* variant) {
  QxVariantAttrEnumerator* enumerator = nullptr;
  if (QxVariantEnumAttributeBegin(variant, &enumerator) != kNoError) return;
  int32_t index = 0;
  for (auto it = variant->GetAttrMapBegin(); it != variant->GetAttrMapEnd(); ++it, ++index) {
    const char* enumerated = nullptr;
    const char* indexed = nullptr;
    const QxVariant* value = nullptr;
    QxVariantEnumAttributeNext(enumerator, &enumerated, nullptr);
    QxVariantPeekIndAttribute(variant, index, &indexed, &value);
    if (!enumerated || !indexed || it->first != enumerated || it->first != indexed) {
      qxfuzz::OracleFailed("an attribute's name differs between its views");
    }
    if (variant->FindAttribute(indexed) != it || value != it->second) {
      qxfuzz::OracleFailed("an attribute's name finds another attribute");
    }
    if (it->second) NamesAgree(it->second);
  }
  QxVariantEnumAttributeEnd(enumerator);
}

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
    QxVariant* copy = nullptr;
    if (QxVariantCopy(variant, &copy) == kNoError && Flattened(copy) != Flattened(variant)) {
      qxfuzz::OracleFailed("a variant's copy writes other bytes than the variant");
    }
    NamesAgree(variant);
    QxVariantDestroy(copy);
    QxVariantCompare(variant, variant);
    QxVariantIsSameAs(variant, variant);
    QxVariantHash(variant);
  }
  QxVariantDestroy(variant);
  if (++runs % 1000 == 0) GarbageCollectDictionaries();
  return 0;
}
