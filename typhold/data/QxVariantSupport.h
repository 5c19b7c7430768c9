// What the variant's source files share: reading and writing a variant
// pointer in a datum (data laid out for a target may hold it at any 4-byte
// boundary), the sanity reports, and the size a variant object counts for.
#pragma once

#include <cstdint>
#include <cstring>

#include "typhold/QxVariant.h"
#include "zorvik/DebugStream.h"

namespace qxvariant {

// Size reports count a variant object as the reference build lays it out.
inline constexpr int32_t kObjectSize = 25;

inline QxVariant* LoadPtr(const void* datum) {
  QxVariant* v;
  std::memcpy(&v, datum, sizeof v);
  return v;
}
inline void StorePtr(void* datum, QxVariant* v) { std::memcpy(datum, &v, sizeof v); }

// "Insane QxVariant" at level 3: an operation found a data block without a
// type at entry and refuses with 1.
void ReportInsane(const char* file, int32_t line);
// "Insane QxVariant_ must abort" at level 4: a mutation left a data block
// without a type, which nothing survives.
void ReportMustAbort(const char* file, int32_t line);

}  // namespace qxvariant
