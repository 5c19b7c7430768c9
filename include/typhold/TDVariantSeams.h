// Where the kinds reach variants (the variant kind's data and the tags' user
// data). The variant library installs its procedures here when the type
// library loads. Without them (a test that clears them) only the empty
// variant (a null QxVariant*) can be handled: it is copied, compared, hashed
// and flattened (header, the void type's record, attribute count 0) and read
// back here, and every operation that meets a real variant reports that no
// variant support is installed and fails with 53.
#pragma once

#include <cstdint>

#include "zorvik/ZvErr.h"

class QxVariant;
class QXContext;
class QXDataReader;
class QXDataWriter;
class TDR;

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
  // The variant kind's data: a copy that carries a context and options.
  ZvErr (*copyWithContext)(const QxVariant* src, QxVariant** dst, const QXContext* context,
                           int32_t options) = nullptr;
  // A datum of a type into *variant (created on demand).
  ZvErr (*fromData)(const void* data, const TDR& type, QxVariant** variant, int32_t options1, int32_t options2,
                    const QXContext* context) = nullptr;
  // The variant's value converted to a type into data.
  ZvErr (*toData)(const QxVariant* variant, void* data, const TDR& type, int32_t options) = nullptr;
  // The flattened size for this writer (its version, byte order, context).
  uint32_t (*flatSizeWithWriter)(const QxVariant* variant, QXDataWriter* writer) = nullptr;
  uint32_t (*dataSize)(const QxVariant* variant) = nullptr;
  uint32_t (*deflate)(QxVariant* variant) = nullptr;
  int32_t (*sanityCheck)(const QxVariant* variant, const QXContext* context) = nullptr;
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
ZvErr TDVariantCopyWithContext(const QxVariant* src, QxVariant** dst, const QXContext* context, int32_t options);
// 1 for a null variant pointer.
ZvErr TDVariantFromData(const void* data, const TDR& type, QxVariant** variant, int32_t options1, int32_t options2,
                        const QXContext* context);
// On failure the datum is reset to the type's default.
ZvErr TDVariantToData(const QxVariant* variant, void* data, const TDR& type, int32_t options);
uint32_t TDVariantFlatSizeWithWriter(const QxVariant* variant, QXDataWriter* writer);
uint32_t TDVariantDataSize(const QxVariant* variant);
uint32_t TDVariantDeflate(QxVariant* variant);
int32_t TDVariantSanityCheck(const QxVariant* variant, const QXContext* context);
