// The kind registry: the one place where the core names every kind and
// dictionary of the library. The type manager's start enters the dictionaries
// and the type-code factories here, by direct calls; the refnum and OMId
// factories of the library's kinds are a table the compiler makes, so that
// refnums can be made before any start and a host's own entries outlive a
// restart. Nothing depends on the order the library's files load in.
//
// The type-code factories come from TypeCodes.def, which names the factory
// of each code, and the simple refnum kinds from SimpleRefnumKinds.def; the
// refnum kinds with classes of their own are listed here. The kinds' headers
// declare the factory objects and the dictionaries' getters.
#include "TDKindRegistry.h"

#include <cstdint>

#include "typhold/TDAlignmentMarker.h"
#include "typhold/TDArray.h"
#include "typhold/TDAutoRefnum.h"
#include "typhold/TDAttributes.h"
#include "typhold/TDBlock.h"
#include "typhold/TDCluster.h"
#include "typhold/TDContainerRefnum.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDEventRegOMId.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDFunction.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDIORefnum.h"
#include "typhold/TDIVIOMId.h"
#include "typhold/TDMapCollection.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOMId.h"
#include "typhold/TDOther.h"
#include "typhold/TDRefnum.h"
#include "typhold/TDSetCollection.h"
#include "typhold/TDSimpleRefnum.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDTypeFactory.h"
#include "typhold/TDVariant.h"

namespace {

// The refnum kinds with classes of their own, by kind: the factory of the
// refnum class and that of the OMId class it holds.
struct RefnumKind {
  OMIdKind kind;
  const TDRefnumFactory* refnum;
  TDOMIdFactory* omId;
};
constexpr RefnumKind kRefnumKinds[] = {
    {kOMIdKindDataLog, &kTDDataLogRefnumFactory, &kTDContainerOMIdFactory},
    {kOMIdKindAuto, &kTDAutoRefnumFactory, &kTDAutoOMIdFactory},
    {kOMIdKindQXObj, &kTDQXObjRefnumFactory, &kTDQXObjOMIdFactory},
    {kOMIdKindOcul, &kTDOculRefnumFactory, &kTDIOOMIdFactory},
    {kOMIdKindVisa, &kTDVisaRefnumFactory, &kTDIOOMIdFactory},
    {kOMIdKindIVI, &kTDIVIRefnumFactory, &kTDIVIOMIdFactory},
    {kOMIdKindNotifier, &kTDNotifierRefnumFactory, &kTDContainerOMIdFactory},
    {kOMIdKindQueue, &kTDQueueRefnumFactory, &kTDContainerOMIdFactory},
    {kOMIdKindUserDefined, &kTDUserDefinedRefnumFactory, &kTDUserDefinedOMIdFactory},
    {kOMIdKindUserDefinedTag, &kTDUserDefinedTagRefnumFactory, &kTDUserDefinedOMIdFactory},
    {kOMIdKindEventReg, &kTDEventRegRefnumFactory, &kTDEventRegOMIdFactory},
    {kOMIdKindUserEvent, &kTDUserEventRefnumFactory, &kTDContainerOMIdFactory},
    {kOMIdKindCallback, &kTDCallbackRefnumFactory, &kTDIOOMIdFactory},
    {kOMIdKindUserDefinedTagFlatten, &kTDUserDefinedTagFlattenRefnumFactory, &kTDUserDefinedOMIdFactory},
    {kOMIdKindDataValue, &kTDDataValueRefnumFactory, &kTDContainerOMIdFactory},
    {kOMIdKindFIFO, &kTDFIFORefnumFactory, &kTDContainerOMIdFactory},
};

struct RefnumTables {
  const TDRefnumFactory* refnums[kNumOMIdKinds];
  TDOMIdFactory* omIds[kNumOMIdKinds];
};

constexpr RefnumTables MakeRefnumTables() {
  RefnumTables tables{};
  // A simple refnum holds a basic OMId.
#define QX_SIMPLE_REFNUM(Name, kind, Predicate, debugText) \
  tables.refnums[kind] = &kTD##Name##RefnumFactory;        \
  tables.omIds[kind] = &kTDBasicOMIdFactory;
#include "typhold/SimpleRefnumKinds.def"
#undef QX_SIMPLE_REFNUM
  for (const RefnumKind& k : kRefnumKinds) {
    tables.refnums[k.kind] = k.refnum;
    tables.omIds[k.kind] = k.omId;
  }
  return tables;
}

// Constant: made at compile time, no initialiser runs for it.
constexpr RefnumTables kLibraryRefnumTables = MakeRefnumTables();

}  // namespace

const TDRefnumFactory* TDLibraryRefnumFactory(uint32_t kind) {
  return kind < static_cast<uint32_t>(kNumOMIdKinds) ? kLibraryRefnumTables.refnums[kind] : nullptr;
}

TDOMIdFactory* TDLibraryOMIdFactory(OMIdKind kind) {
  return kind < kNumOMIdKinds ? kLibraryRefnumTables.omIds[kind] : nullptr;
}

void TDRegisterLibraryKinds() {
  // The dictionaries in the order a collection walks them (TDGarbageCollection.h).
  RegisterTDDictionary(&GTDDictionary());
  RegisterTDDictionary(&TheNameDictionary());
  RegisterTDDictionary(&TheTypedefDictionary());
  RegisterTDDictionary(&TheEnumDictionary());
  RegisterTDDictionary(&TheUnitsDictionary());
  RegisterTDDictionary(&TheEventRegOMIdInfoDictionary());
  RegisterTDDictionary(&TheIVISubTypeDictionary());
  RegisterTDDictionary(&TheOMIdDictionary());

#define QX_TYPE_CODE(code, name, factory) RegisterTypeFactory(static_cast<uint16_t>(code), &kTD##factory##Factory);
#include "typhold/TypeCodes.def"
#undef QX_TYPE_CODE

}
