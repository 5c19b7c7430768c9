// Where the kinds reach variants (the tags' user data today; variant data
// later). The variant library installs its procedures here; until it does,
// only the empty variant (a null QxVariant*) can be handled: it is copied,
// compared, hashed and flattened (header, the void type's record, attribute
// count 0) and read back here, and every operation that meets a real variant
// reports that no variant support is installed and fails with 53.
#pragma once

#include <cstdint>

#include "zorvik/ZvErr.h"

class QxVariant;
class QXDataReader;
class QXDataWriter;

struct TDVariantProcs {
  // src into *dst (created on demand; a null src empties *dst).
  ZvErr (*copy)(const QxVariant* src, QxVariant** dst) = nullptr;
  ZvErr (*destroy)(QxVariant* variant) = nullptr;
  // The flattened variant; failures go to the writer's sticky error too.
  ZvErr (*flatten)(const QxVariant* variant, QXDataWriter* writer) = nullptr;
  // Reads one flattened variant into *out (null when it is empty).
  ZvErr (*unflatten)(QXDataReader* reader, QxVariant** out, int32_t options) = nullptr;
  uint32_t (*flatSizeForVersion)(const QxVariant* variant, uint32_t version) = nullptr;
  bool (*isSameAs)(const QxVariant* a, const QxVariant* b) = nullptr;
  // 0 when equal.
  int32_t (*compare)(const QxVariant* a, const QxVariant* b) = nullptr;
  int32_t (*hash)(const QxVariant* variant) = nullptr;
  // The host's print-debug-variant hook.
  void (*printDebug)(const unsigned char* indent, const QxVariant* variant) = nullptr;
};

// Installed at load, before use, and read without a lock.
TDVariantProcs TDGetVariantProcs();
void TDSetVariantProcs(const TDVariantProcs& procs);

// The operations the kinds call; a null variant is the empty variant.
ZvErr TDVariantCopy(const QxVariant* src, QxVariant** dst);
ZvErr TDVariantDestroy(QxVariant* variant);
ZvErr TDVariantFlatten(const QxVariant* variant, QXDataWriter* writer);
ZvErr TDVariantUnFlatten(QXDataReader* reader, QxVariant** out, int32_t options);
uint32_t TDVariantFlatSizeForVersion(const QxVariant* variant, uint32_t version);
bool TDVariantIsSameAs(const QxVariant* a, const QxVariant* b);
int32_t TDVariantCompare(const QxVariant* a, const QxVariant* b);
int32_t TDVariantHash(const QxVariant* variant);
void TDVariantPrintDebug(const unsigned char* indent, const QxVariant* variant);
