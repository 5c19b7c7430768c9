// The installed answers of the aggregate and string kinds to the data
// helpers' questions, and the handle forms of those questions.
#include "typhold/TDDataType.h"

namespace {

TDKindAccessProcs gProcs{};

}  // namespace

void TDInstallKindAccessProcs(const TDKindAccessProcs& procs) { gProcs = procs; }

const TDKindAccessProcs& TDGetKindAccessProcs() { return gProcs; }

uint32_t TDArrayNumDims(const TD& type) {
  return type.GetImp() && gProcs.arrayNumDims ? gProcs.arrayNumDims(*type.GetImp()) : 0;
}

int32_t TDArrayDimSize(const TD& type, uint32_t index) {
  return type.GetImp() && gProcs.arrayDimSize ? gProcs.arrayDimSize(*type.GetImp(), index) : 0;
}

uint32_t TDNumElts(const TD& type) {
  return type.GetImp() && gProcs.numElts ? gProcs.numElts(*type.GetImp()) : 0;
}

TDR TDEltTD(const TD& type, uint32_t index) {
  if (!type.GetImp() || !gProcs.eltTD) return TDR();
  return TDR(gProcs.eltTD(*type.GetImp(), index), 1);
}

uint32_t TDNumBlocks(const TD& type) {
  return type.GetImp() && gProcs.numBlocks ? gProcs.numBlocks(*type.GetImp()) : 0;
}

int32_t TDStringLen(const TD& type) {
  return type.GetImp() && gProcs.stringLen ? gProcs.stringLen(*type.GetImp()) : -1;
}

TDR TDMeasureDataEltTD(const TD& type) {
  if (!type.GetImp() || !gProcs.measureDataEltTD) return TDR();
  return TDR(gProcs.measureDataEltTD(*type.GetImp()), 1);
}

TDR TDSubTypeToFullType(const TD& type) {
  if (!type.GetImp() || !gProcs.subTypeToFullType) return TDR();
  return TDR(gProcs.subTypeToFullType(*type.GetImp()), 1);
}

int32_t TDAllocatesOverflowStatus(const TD& type) {
  return type.GetImp() && gProcs.allocatesOverflowStatus ? gProcs.allocatesOverflowStatus(*type.GetImp()) : 0;
}
