// Small pieces the numeric and fixed-point handle classes share when they
// build and intern a type from plain arguments.
#pragma once

#include <new>

#include "typhold/TD.h"
#include "typhold/TDAttributes.h"
#include "zorvik/ZVStrings.h"

namespace typhold_scalar {

// A name attribute from NUL-terminated text: none for null or empty text, or
// when it cannot be allocated.
inline TDNameImpPtr NameFromText(const unsigned char* text) {
  if (!text) return TDNameImpPtr();
  const int32_t n = StrLen(reinterpret_cast<const char*>(text));
  if (n <= 0) return TDNameImpPtr();
  return TDNameImpPtr(new (std::nothrow) TDNameImp(text, static_cast<uint32_t>(n)));
}

// The interned form of a newly made implementation (null stays null).
inline TDImpPtr Interned(TDImp* imp) {
  TDImpPtr held(imp);
  return held ? held->CheckIn() : held;
}

}  // namespace typhold_scalar
