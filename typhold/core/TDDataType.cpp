// The data helpers' questions on handles: each kind answers for itself.
#include "typhold/TDDataType.h"

// Each query forwards to the implementation object behind the handle and answers with a fallback
// when the handle has none: 0 for counts and sizes, -1 for the string length, and an empty TDR for
// element and full types.
uint32_t TDArrayNumDims(const TD& type) { return type.GetImp() ? type.GetImp()->ArrayNumDims() : 0; }

int32_t TDArrayDimSize(const TD& type, uint32_t index) {
  return type.GetImp() ? type.GetImp()->ArrayDimSize(index) : 0;
}

uint32_t TDNumElts(const TD& type) { return type.GetImp() ? type.GetImp()->ContainerNumElts() : 0; }

TDR TDEltTD(const TD& type, uint32_t index) {
  return type.GetImp() ? TDR(type.GetImp()->ContainerEltTD(index), 1) : TDR();
}

uint32_t TDNumBlocks(const TD& type) { return type.GetImp() ? type.GetImp()->RepeatCount() : 0; }

// An empty handle gives -1 here rather than 0, so a length of 0 can still come from the
// implementation.
int32_t TDStringLen(const TD& type) { return type.GetImp() ? type.GetImp()->StringLengthWord() : -1; }

TDR TDMeasureDataEltTD(const TD& type) { return type.GetImp() ? TDR(type.GetImp()->MeasureDataElement(), 1) : TDR(); }

TDR TDSubTypeToFullType(const TD& type) { return type.GetImp() ? TDR(type.GetImp()->FullTypeOfSubType(), 1) : TDR(); }

int32_t TDAllocatesOverflowStatus(const TD& type) {
  return type.GetImp() ? type.GetImp()->AllocatesOverflowStatus() : 0;
}
