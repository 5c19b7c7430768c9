// The installed answers of the aggregate, string and fixed-point kinds to the data
// helpers' questions, and the handle forms of those questions.
#include "typhold/TDDataType.h"

#include "typhold/TDContainer.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDStringBase.h"

namespace {

uint32_t BuiltInNumElts(const TDImp& type) {
  return type.IsMultiContainer() ? static_cast<const TDMultiContainerImp&>(type).GetNumElts() : 0;
}

const TDImpPtr& BuiltInEltTD(const TDImp& type, uint32_t index) {
  if (type.IsMultiContainer()) return static_cast<const TDMultiContainerImp&>(type).GetEltTDNoCopy(index);
  if (type.IsSingleContainer()) return static_cast<const TDSingleContainerImp&>(type).GetEltTDNoCopy();
  return GNullImpPtr();
}

int32_t BuiltInStringLen(const TDImp& type) {
  return type.IsStringBase() ? static_cast<const TDStringBaseImp&>(type).GetStringLen() : -1;
}

TDImpPtr BuiltInSubTypeToFullType(const TDImp& type) {
  if (!type.IsSubStringOnly()) return TDImpPtr();
  return TDRSubString(TDImpPtr(const_cast<TDImp*>(&type)), 1).ConvertToString().GetImpPtr();
}

int32_t BuiltInAllocatesOverflowStatus(const TDImp& type) {
  // Test doubles answer IsFixedPoint too; only the real kind has the word.
  const TDFixedPointImp* fixed = type.IsFixedPoint() ? dynamic_cast<const TDFixedPointImp*>(&type) : nullptr;
  return fixed ? fixed->OverflowStatusAllocated() : 0;
}

constexpr TDKindAccessProcs kBuiltIn = {
    nullptr, nullptr, &BuiltInNumElts, &BuiltInEltTD, nullptr, &BuiltInStringLen, nullptr, &BuiltInSubTypeToFullType,
    &BuiltInAllocatesOverflowStatus,
};

TDKindAccessProcs gProcs = kBuiltIn;

}  // namespace

const TDKindAccessProcs& TDBuiltInKindAccessProcs() { return kBuiltIn; }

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
