// What the data helpers ask of the aggregate and string kinds: array
// dimensions, container elements, repeat counts, string length words, the
// element cluster of measurement data and the full types behind sub-types.
// Each kind answers for itself (the TDImp operations from ArrayNumDims on);
// these are the questions on handles.
#pragma once

#include <cstdint>

#include "typhold/TD.h"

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
