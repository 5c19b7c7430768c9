// What the variant's source files share: reading and writing a variant
// pointer in a datum (data laid out for a target may hold it at any 4-byte
// boundary), the sanity reports, the size a variant object counts for, and
// the type comparisons that decide whether a value can be stored or read.
#pragma once

#include <cstdint>
#include <cstring>

#include "typhold/QxVariant.h"
#include "zorvik/DebugStream.h"

namespace qxvariant {

// Size reports count a variant object as the reference build lays it out.
inline constexpr int32_t kObjectSize = 25;

// CmpTD options: directional (can the second be stored as the first), and
// with a variant on either side accepting any value.
inline constexpr int32_t kCmpDirectional = 0x2000;
inline constexpr int32_t kCmpDirectionalCoercing = 0x6000;
// CmpTD result bits: typedefs differ, representations differ (a numeric
// conversion bridges it), class data to be compared through the data, and
// the differences that no conversion bridges.
inline constexpr int32_t kCmpTypedef = 0x1;
inline constexpr int32_t kCmpRepresentation = 0x10;
inline constexpr int32_t kCmpClassData = 0x40;
inline constexpr int32_t kCmpUnbridgeable = 0x7FC0;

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
