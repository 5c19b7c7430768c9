// The automation, callback and event-registration refnum kinds: their
// default OMIds, the comparison of their OMIds, the records of the kinds
// whose OMIds name other types, the handles, the factories, and the text
// form of event-registration refnums that list their events.
#include "typhold/TDAutoRefnum.h"
#include "typhold/TDInterpretedString.h"

#include <new>


namespace {

// The class name that the default callback refnum's I/O OMId is built with.
const unsigned char kCallbackClassName[] = "Event Callback";
// The name every event-registration refnum made from the text form carries. It is passed to
// TDRefnumNameAttr with false, as the read-only handles below also do.
const unsigned char kEventRegistrationName[] = "Event Registration Refnum";

// The flags of the infos the text form makes.
constexpr int16_t kTextFormEventFlags = 1;

// Comparison options: event registrations compare their event data by name.
constexpr int32_t kCmpEventDataByName = 0x2;

// Wraps a nothrow allocation as a pointer. When allocation fails, the refnum is left without an
// OMId, and the comparisons below then report kCmpTDTypesDiffer for it.
TDOMIdImpPtr NewOMId(TDOMIdImp* made) { return TDOMIdImpPtr(made); }

// The OMIds two refnums of one kind compare: false (0x100 for the caller)
// when either is missing; *same when they match whatever they hold.
bool OMIdsToCompare(const TDRefnumImp& self, const TDImp* other, int32_t options, const TDOMIdImp** mine,
                    const TDOMIdImp** theirs, bool* same) {
  // A non-refnum `other` yields a null `o`, so `*theirs` is null and the function returns false.
  // `*same` is true when both refnums point at one OMId object, or when kCmpRefnumAnyOMId asks
  // that any pair count as equal.
  const TDRefnumImp* o = TDAsRefnum(other);
  *mine = self.GetOMIdNoCopy().get();
  *theirs = o ? o->GetOMIdNoCopy().get() : nullptr;
  *same = *mine == *theirs || (options & kCmpRefnumAnyOMId);
  // If both OMIds are null, `*same` is true, yet the false return still makes every caller report
  // a difference, because callers test the return value before `*same`.
  return *mine && *theirs;
}

}  // namespace

// --- The implementations ---------------------------------------------------------------

TDAutoRefnumImp::TDAutoRefnumImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDRefnumLeafImp(NewOMId(new (std::nothrow) TDAutoOMIdImp()), name, typedefAttr) {}

// Builds an automation OMId from the static type flag, the three class ids and the major/minor
// pair. The name and typedef pass through to the leaf base unchanged.
TDAutoRefnumImp::TDAutoRefnumImp(int32_t staticType, const ZVClassID& classId, const ZVClassID& coClassId,
                                 const ZVClassID& typeLibId, int32_t major, int32_t minor, const TDNameImpPtr& name,
                                 const TDTypedefImpPtr& typedefAttr)
    : TDRefnumLeafImp(
          NewOMId(new (std::nothrow) TDAutoOMIdImp(staticType, classId, coClassId, typeLibId, major, minor)), name,
          typedefAttr) {}

// Yields 0 for equal OMIds and kCmpTDTypesDiffer when either OMId is missing. Otherwise it returns
// the OMIds' own ordering from OMIdCmp.
int32_t TDAutoRefnumImp::CmpRefnumParts(const TDImp* other, int32_t options) const {
  const TDOMIdImp* mine = nullptr;
  const TDOMIdImp* theirs = nullptr;
  bool same = false;
  if (!OMIdsToCompare(*this, other, options, &mine, &theirs, &same)) return kCmpTDTypesDiffer;
  // The `same` test saves the full OMId comparison when the pointers match or the caller accepts
  // any OMId.
  return same ? 0 : mine->OMIdCmp(theirs);
}

// The default callback refnum holds an I/O OMId of the callback kind, named by kCallbackClassName.
TDCallbackRefnumImp::TDCallbackRefnumImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDRefnumLeafImp(NewOMId(new (std::nothrow) TDIOOMIdImp(kOMIdKindCallback, kCallbackClassName)), name,
                      typedefAttr) {}

// An I/O OMId may hold a tag type, whose record must come first: the size
// pass would otherwise number a tag whose record is never written.
ZvErr TDCallbackRefnumImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  return FlattenTDForSavingWithMembers(writer, index);
}

// Callback refnums compare by class rather than by the whole OMId.
int32_t TDCallbackRefnumImp::CmpRefnumParts(const TDImp* other, int32_t options) const {
  const TDOMIdImp* mine = nullptr;
  const TDOMIdImp* theirs = nullptr;
  bool same = false;
  if (!OMIdsToCompare(*this, other, options, &mine, &theirs, &same)) return kCmpTDTypesDiffer;
  if (same) return 0;
  // The second argument of OMIdCmpClasses is 1 when the caller either asks the host or ignores
  // typedefs, and 0 otherwise. The third argument is always 0 here.
  int32_t r = mine->OMIdCmpClasses(theirs, (options & (kCmpRefnumAskHost | kCmpTDIgnoreTypedefs)) ? 1 : 0, 0);
  // When typedefs are ignored, a difference in class names alone is dropped. For example, if r
  // holds only kOMIdCmpClassNamesDiffer, the result becomes 0 and the two count as equal.
  if (options & kCmpTDIgnoreTypedefs) r &= ~kOMIdCmpClassNamesDiffer;
  return r;
}

// A default event-registration refnum starts with an event-registration OMId that lists no events.
TDEventRegRefnumImp::TDEventRegRefnumImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDRefnumLeafImp(NewOMId(new (std::nothrow) TDEventRegOMIdImp()), name, typedefAttr) {}

// As with callbacks, the member types' records are written first, since each event info in the
// OMId holds a data type.
ZvErr TDEventRegRefnumImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  return FlattenTDForSavingWithMembers(writer, index);
}

int32_t TDEventRegRefnumImp::CmpRefnumParts(const TDImp* other, int32_t options) const {
  const TDOMIdImp* mine = nullptr;
  const TDOMIdImp* theirs = nullptr;
  bool same = false;
  if (!OMIdsToCompare(*this, other, options, &mine, &theirs, &same)) return kCmpTDTypesDiffer;
  if (same) return 0;
  // With kCmpEventDataByName set, the events are matched through OMIdCmpSubNameChk; without it,
  // the full OMIdCmp decides.
  return (options & kCmpEventDataByName) ? mine->OMIdCmpSubNameChk(theirs) : mine->OMIdCmp(theirs);
}

QX_TD_VISIT_FALLBACK(AutoRefnum)
QX_TD_VISIT_FALLBACK(CallbackRefnum)
QX_TD_VISIT_FALLBACK(EventRegRefnum)

void TDAutoRefnumImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRAutoRefnum, TDWAutoRefnum>(this, visitor); }
void TDCallbackRefnumImp::Accept(ITDVisitor* visitor) {
  TDAcceptAs<TDRCallbackRefnum, TDWCallbackRefnum>(this, visitor);
}
void TDEventRegRefnumImp::Accept(ITDVisitor* visitor) {
  TDAcceptAs<TDREventRegRefnum, TDWEventRegRefnum>(this, visitor);
}

// --- Handles ----------------------------------------------------------------------------

namespace {

// Returns 1 only when the kind predicate passes and the implementation is a refnum. The result
// becomes the check argument of the base handle constructors.
int32_t KindResult(const TDImpPtr& imp, int32_t check, int32_t (TDImp::*predicate)() const) {
  return (TDKindResult(imp, check, predicate) && imp->IsRefnum()) ? 1 : 0;
}

const TDRefnumImp* RefnumOf(const TDImpPtr& imp) { return TDAsRefnum(imp.get()); }

// Returns 0 when the handle holds no refnum, when the refnum has no OMId, or when its OMId is not
// an automation OMId. Only an automation OMId is asked for its static type.
int32_t StaticTypeOf(const TDImpPtr& imp) {
  const TDRefnumImp* r = RefnumOf(imp);
  const TDOMIdImp* omId = r ? r->GetOMIdNoCopy().get() : nullptr;
  return (omId && omId->IsAutoOMId()) ? static_cast<const TDAutoOMIdImp*>(omId)->IsStaticType() : 0;
}

}  // namespace

// The members every handle pair of this file shares.
#define QX_OMID_REFNUM_HANDLES(Name, OMIdHandle)                                                           \
  TDR##Name##Refnum::TDR##Name##Refnum(const TDImpPtr& imp, int32_t check)                                 \
      : TDRRefnum(imp, KindResult(imp, check, &TDImp::Is##Name##Ref), 0) {}                                \
  TDW##Name##Refnum TDR##Name##Refnum::CheckOut() const {                                                  \
    return TDW##Name##Refnum(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);                            \
  }                                                                                                        \
  TDR##OMIdHandle TDR##Name##Refnum::GetOMId() const {                                                     \
    const TDRefnumImp* r = RefnumOf(m_imp);                                                                \
    return r ? TDR##OMIdHandle(r->GetOMId()) : TDR##OMIdHandle(TDOMIdImpPtr());                            \
  }                                                                                                        \
  TDW##Name##Refnum::TDW##Name##Refnum(const TDImpPtr& imp, int32_t check)                                 \
      : TDWRefnum(imp, KindResult(imp, check, &TDImp::Is##Name##Ref), 0) {}                                \
  TDR##Name##Refnum TDW##Name##Refnum::CheckIn() const {                                                   \
    return TDR##Name##Refnum(m_imp ? m_imp->CheckIn() : TDImpPtr(), 1);                                    \
  }                                                                                                        \
  TDW##Name##Refnum TDW##Name##Refnum::Clone() const {                                                     \
    return TDW##Name##Refnum(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);                            \
  }                                                                                                        \
  TDW##OMIdHandle TDW##Name##Refnum::GetOMId() const {                                                     \
    const TDRefnumImp* r = RefnumOf(m_imp);                                                                \
    return r ? TDW##OMIdHandle(r->GetOMId()) : TDW##OMIdHandle(TDOMIdImpPtr());                            \
  }
// The macro is expanded once per kind, each with its own OMId handle pair. CheckOut and Clone make
// a writable copy, while CheckIn returns a read-only one. An empty handle yields an empty result
// instead of a call on null.
QX_OMID_REFNUM_HANDLES(Auto, AutoOMId)
QX_OMID_REFNUM_HANDLES(Callback, IOOMId)
QX_OMID_REFNUM_HANDLES(EventReg, EventRegOMId)
#undef QX_OMID_REFNUM_HANDLES

TDRAutoRefnum::TDRAutoRefnum() : TDRAutoRefnum(TDRefnumInterned(new (std::nothrow) TDAutoRefnumImp()), 1) {}

// The read-only form is interned, so equal automation types built this way can share one
// implementation.
TDRAutoRefnum::TDRAutoRefnum(int32_t staticType, const ZVClassID& classId, const ZVClassID& coClassId,
                             const ZVClassID& typeLibId, int32_t major, int32_t minor, const unsigned char* name)
    : TDRAutoRefnum(TDRefnumInterned(new (std::nothrow) TDAutoRefnumImp(staticType, classId, coClassId, typeLibId,
                                                                        major, minor, TDRefnumNameAttr(name, true),
                                                                        TDTypedefImpPtr())),
                    1) {}

// Gives 0 for a null or non-automation refnum; see StaticTypeOf.
int32_t TDRAutoRefnum::IsStaticType() const { return StaticTypeOf(m_imp); }

// The writable forms are not interned: each gets its own implementation, which can be changed
// before CheckIn.
TDWAutoRefnum::TDWAutoRefnum() : TDWAutoRefnum(TDImpPtr(new (std::nothrow) TDAutoRefnumImp()), 1) {}

TDWAutoRefnum::TDWAutoRefnum(int32_t staticType, const ZVClassID& classId, const ZVClassID& coClassId,
                             const ZVClassID& typeLibId, int32_t major, int32_t minor, const unsigned char* name)
    : TDWAutoRefnum(TDImpPtr(new (std::nothrow) TDAutoRefnumImp(staticType, classId, coClassId, typeLibId, major,
                                                                minor, TDRefnumNameAttr(name, true),
                                                                TDTypedefImpPtr())),
                    1) {}

int32_t TDWAutoRefnum::IsStaticType() const { return StaticTypeOf(m_imp); }

// The read-only default callback refnum is interned, while the writable one below owns a fresh
// implementation.
TDRCallbackRefnum::TDRCallbackRefnum()
    : TDRCallbackRefnum(TDRefnumInterned(new (std::nothrow) TDCallbackRefnumImp()), 1) {}
TDWCallbackRefnum::TDWCallbackRefnum() : TDWCallbackRefnum(TDImpPtr(new (std::nothrow) TDCallbackRefnumImp()), 1) {}

// The read-only form is interned and passes false to TDRefnumNameAttr, whereas the writable form
// passes true.
TDREventRegRefnum::TDREventRegRefnum(const unsigned char* name)
    : TDREventRegRefnum(TDRefnumInterned(new (std::nothrow) TDEventRegRefnumImp(TDRefnumNameAttr(name, false))), 1) {}
TDWEventRegRefnum::TDWEventRegRefnum(const unsigned char* name)
    : TDWEventRegRefnum(TDImpPtr(new (std::nothrow) TDEventRegRefnumImp(TDRefnumNameAttr(name, true))), 1) {}

// --- Factories -------------------------------------------------------------------------------

const TDAutoRefnumFactory kTDAutoRefnumFactory;
const TDCallbackRefnumFactory kTDCallbackRefnumFactory;
const TDEventRegRefnumFactory kTDEventRegRefnumFactory;

// --- The text form -----------------------------------------------------------------------------

ZvErr TDTextFormMakeEventRegRefnum(const TDTextFormRefnum& refnum, TDR* out) {
  // A default-constructed writable OMId is tested at once: a failed allocation leaves the handle
  // null, which is reported as kOutOfMemory.
  const TDWEventRegOMId omId;
  if (!omId) return kOutOfMemory;
  // The events are appended in the order refnum.events lists them. Each info carries
  // kTextFormEventFlags, the event's first member and the event's type.
  for (const auto& event : refnum.events) {
    // The parsed data types are interned: each info shares its type.
    const TDWEventRegOMIdInfo info(TDEventRegOMIdInfoImpPtr(
        new (std::nothrow) TDEventRegOMIdInfoImp(kTextFormEventFlags, event.first, event.second.GetImpPtr())));
    // The first failed allocation or append stops the loop and returns its error. No refnum is
    // made, and `out` is not touched.
    if (!info) return kOutOfMemory;
    const ZvErr err = omId.AppendEltInfo(info);
    if (err != kNoError) return err;
  }
  // The filled OMId's implementation becomes the OMId of a new interned refnum named
  // kEventRegistrationName with no typedef. TDTextFormRefnumMade then hands it to `out`.
  return TDTextFormRefnumMade(
      TDR(TDRefnumInterned(new (std::nothrow) TDEventRegRefnumImp(
              omId.OMIdGetImpForInternalUseOnly(), TDRefnumNameAttr(kEventRegistrationName, false), TDTypedefImpPtr())),
          1),
      out);
}
