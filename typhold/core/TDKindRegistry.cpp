// The kind registry: the type manager's start enters every kind and every
// dictionary of the library here, by direct calls, so that each is reachable
// as soon as the library is started, whatever order its files were loaded or
// linked in.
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
  const TDOMIdFactory* omId;
};
const RefnumKind kRefnumKinds[] = {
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

}  // namespace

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

  // A simple refnum holds a basic OMId.
#define QX_SIMPLE_REFNUM(Name, kind, Predicate, debugText) \
  RegisterRefnumFactory(kind, &kTD##Name##RefnumFactory);  \
  RegisterOMIdFactory(kind, &kTDBasicOMIdFactory);
#include "typhold/SimpleRefnumKinds.def"
#undef QX_SIMPLE_REFNUM
  for (const RefnumKind& k : kRefnumKinds) {
    RegisterRefnumFactory(k.kind, k.refnum);
    RegisterOMIdFactory(static_cast<int16_t>(k.kind), k.omId);
  }
}
