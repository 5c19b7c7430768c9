// What the data helpers ask of the aggregate and string kinds: array
// dimensions, container elements, repeat counts, string length words, the
// element cluster of measurement data and the full types behind sub-types.
//
// These questions are not part of the implementation base. The built-in
// answers know the container and string kinds; the kinds that arrive later
// (arrays, repeated blocks, measurement data, fixed point) install theirs.
// A question without an answer is answered as for a leaf: no dimensions, no
// elements, no blocks, a variable length and no related type.
#pragma once

#include <cstdint>

#include "typhold/TD.h"

struct TDKindAccessProcs {
  // Array kinds (arrays, sub-arrays, array data pointers): the dimension
  // count and the size word of dimension i (0 out of range).
  uint32_t (*arrayNumDims)(const TDImp& type);
  int32_t (*arrayDimSize)(const TDImp& type, uint32_t index);
  // Containers: the element count of a multi-container, and element i of it;
  // a single container (array, repeated block) answers its element for any i,
  // a container refnum its referenced type.
  // The element is answered without touching its count (GNullImpPtr() for
  // none): data walks ask for it once a datum.
  uint32_t (*numElts)(const TDImp& type);
  const TDImpPtr& (*eltTD)(const TDImp& type, uint32_t index);
  // The repeat count of a repeated block.
  uint32_t (*numBlocks)(const TDImp& type);
  // The length word of a string kind: -1 variable, else bit 31 fixed and the
  // low 31 bits the length or bound.
  int32_t (*stringLen)(const TDImp& type);
  // The element cluster (in-memory layout) of measurement data.
  TDImpPtr (*measureDataEltTD)(const TDImp& type);
  // The sub-array's array type, the sub-string's string type.
  TDImpPtr (*subTypeToFullType)(const TDImp& type);
  // Whether a fixed-point type keeps an overflow status byte after the value.
  int32_t (*allocatesOverflowStatus)(const TDImp& type);
};

// Replaces the installed procedures; a null member answers as for a leaf.
void TDInstallKindAccessProcs(const TDKindAccessProcs& procs);
const TDKindAccessProcs& TDGetKindAccessProcs();
// The built-in answers (containers, strings and sub-strings), for a kind's
// procedure to fall back on.
const TDKindAccessProcs& TDBuiltInKindAccessProcs();

// The questions on handles; the null type answers as a leaf.
uint32_t TDArrayNumDims(const TD& type);
int32_t TDArrayDimSize(const TD& type, uint32_t index);
uint32_t TDNumElts(const TD& type);
TDR TDEltTD(const TD& type, uint32_t index);
uint32_t TDNumBlocks(const TD& type);
int32_t TDStringLen(const TD& type);
TDR TDMeasureDataEltTD(const TD& type);
TDR TDSubTypeToFullType(const TD& type);
int32_t TDAllocatesOverflowStatus(const TD& type);
