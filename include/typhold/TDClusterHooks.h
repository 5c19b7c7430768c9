// Where the cluster reaches kinds that arrive later: the set and map
// collections compare their contained types with a cluster of a count and an
// array, and the array kind takes a cluster's elements as its own. Those kinds
// install their procedures here; until then the cluster answers as for an
// unrelated kind.
#pragma once

#include <cstdint>

#include "zorvik/ZvErr.h"

class TDImp;

// The comparison bits of a cluster {count, array} against a set or map
// collection type, under the CmpTD options.
using TDClusterCollectionCmpProc = int32_t (*)(const TDImp* cluster, const TDImp* collection, int32_t options);
// Converts a cluster datum into a datum of a one-dimensional variable-size
// array type; answers false when the array type is not one it takes, else
// stores the status in *result.
using TDClusterToArrayConvertProc = bool (*)(const TDImp* cluster, const TDImp* array, const void* src, void* dst,
                                             int32_t flags, int32_t* result);

void TDSetClusterCollectionCmpProc(TDClusterCollectionCmpProc proc);
void TDSetClusterToArrayConvertProc(TDClusterToArrayConvertProc proc);

// The converting copy of one datum: the destination kind may take it over
// (CopyDataConvertDestOverride), else the source kind converts.
ZvErr TDCopyDataConvertImp(const TDImp& source, const TDImp& destination, const void* src, void* dst,
                           int32_t flags);
