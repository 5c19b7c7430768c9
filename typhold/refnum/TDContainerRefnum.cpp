// The container refnum kinds: the shared base (comparison of the referenced
// types, the record with its member types, visiting), the seven leaves with
// their handles and factories, the data value reference's external flag, the
// object reference's class questions, the probe conversion of notifiers and
// queues, the shared data value reference type and the text form's makers.
#include "typhold/TDContainerRefnum.h"

#include <cstring>
#include <new>

#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDDataType.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDUtility.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"

namespace {

// Report ids of this file.
constexpr uint32_t kIdNoProbeFunc = 0x0e200001;

// From this version on a data value reference persists its external flag.
constexpr uint32_t kVersionDataValueExternal = 0x11002195;

// Option bits of the comparisons.
constexpr int32_t kCmpOptTypedefAs100 = 0x4;
// Added to the options of the sub-type comparison in CmpRefnumParts, where it takes the place of
// kCmpOptTypedefAs100.
constexpr int32_t kCmpOptTypedefPresenceOnly = 0x8;
// A result bit of CmpTDCommon. When class instances from two contexts differ only by this bit,
// CmpRefnumParts compares them a second time.
constexpr int32_t kCmpResultConvertible = 0x10;
constexpr int32_t kCmpObjAskHost = 0x2000;
constexpr int32_t kCmpObjIgnoreTypedefs = 0x40000;
// Makes any two object references that both have OMIds compare equal.
constexpr int32_t kCmpObjSameAlways = 0x40000000;
// Clears the convertible bit from an object-reference comparison. This is applied before
// kCmpObjConvertibleAsNames, so when both options are set, the result carries neither bit.
constexpr int32_t kCmpObjNoConvertible = 0x800000;
constexpr int32_t kCmpObjConvertibleAsNames = 0x800;
// Option bit of the conversions: a probe asks for the datum's text.
constexpr int32_t kConvertForProbe = 0x4;
// Object classes from this id on are defined by block diagrams.
constexpr uint16_t kFirstBDClass = 0x4000;

// A single global shared by every notifier and queue probe conversion. It stays null until
// SetCopyDataConvertSourceContextForProbe sets it, and it is passed to the host probe unchanged.
QXContext* g_probeContext = nullptr;

// The cheap kind predicate runs before dynamic_cast. Null and other kinds yield null.
const TDContainerRefnumImp* AsContainerRefnum(const TDImp* imp) {
  return (imp && imp->IsContainerRef()) ? dynamic_cast<const TDContainerRefnumImp*>(imp) : nullptr;
}

// Casts away const so that const handle methods such as TDWContainerRefnum::SetSubTD can change
// the implementation they share.
TDContainerRefnumImp* MutableContainerRefnum(const TDImpPtr& imp) {
  return const_cast<TDContainerRefnumImp*>(AsContainerRefnum(imp.get()));
}

// Returns null for an empty handle or any kind other than an object reference.
const TDQXObjRefnumImp* AsQXObjRefnum(const TDImpPtr& imp) {
  return (imp && imp->IsQXObjRef()) ? dynamic_cast<const TDQXObjRefnumImp*>(imp.get()) : nullptr;
}

const TDDataValueRefnumImp* AsDataValueRefnum(const TDImp* imp) {
  return (imp && imp->IsDataValueRef()) ? dynamic_cast<const TDDataValueRefnumImp*>(imp) : nullptr;
}

// The sub type of an object reference: a void type is none.
TDImpPtr ObjectSub(const TD& sub) { return sub.IsVoid() ? TDImpPtr() : sub.GetImpPtr(); }

// An object reference with its name set by the rule of TDW::SetName; the
// read-only handles intern it.
TDImpPtr NewQXObjRefnum(uint16_t classId, const TD& sub, uint32_t extClassType, const QualifiedName& extClassName,
                        const unsigned char* name, bool intern) {
  // The name is set after construction through SetName rather than given to the constructor. A
  // null name leaves the reference unnamed, and a failed allocation returns null without
  // interning.
  TDImpPtr made(new (std::nothrow) TDQXObjRefnumImp(classId, ObjectSub(sub), extClassType, extClassName,
                                                    TDNameImpPtr(), TDTypedefImpPtr()));
  if (made && name) made->SetName(name);
  return (made && intern) ? made->CheckIn() : made;
}

// The text of a notifier's or queue's datum for a probe, through the host;
// any other conversion is the refnum base's.
ZvErr ProbeOrConvert(const TDContainerRefnumImp& self, const TDImp* destination, const void* src, void* dst,
                     int32_t flags) {
  // Only a conversion to a string-only type that also carries kConvertForProbe takes the host
  // path. A string destination without the flag falls back to the base conversion.
  if (!destination->IsStringOnly() || !(flags & kConvertForProbe))
    return self.TDRefnumImp::CopyDataConvertCore(destination, src, dst, flags);
  // The host installs this function. Without it, the probe reports kIdNoProbeFunc and fails with
  // kGenericFailure instead of writing any text.
  CopyDSMechToStringForProbeFunc probe = TDGetCopyDSMechToStringForProbeFunc();
  if (!probe) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdNoProbeFunc,
              "no host procedure installed: SetCopyDSMechToStringForProbeFunc");
    return kGenericFailure;
  }
  // Wraps this refnum in a read-only handle so that the host function receives its type alongside
  // the source context and the raw source and destination bytes.
  const TDRContainerRefnum handle(TDImpPtr(const_cast<TDContainerRefnumImp*>(&self)), 1);
  return probe(handle, g_probeContext, static_cast<const unsigned char*>(src), static_cast<unsigned char*>(dst));
}

}  // namespace

// --- TDContainerRefnumImp -------------------------------------------------------------------

TDContainerRefnumImp::TDContainerRefnumImp(OMIdKind kind, const TDImpPtr& sub, const TDNameImpPtr& name,
                                           const TDTypedefImpPtr& typedefAttr)
    : TDRefnumImp(TDOMIdImpPtr(new (std::nothrow) TDContainerOMIdImp(kind, sub)), name, typedefAttr) {}

// Returns null when the refnum has no OMId or when its OMId is not a container-base OMId. Every
// sub-type accessor below depends on this.
const TDContainerOMIdBaseImp* TDContainerRefnumImp::GetContainerOMId() const {
  const TDOMIdImp* omId = GetOMIdNoCopy().get();
  return (omId && omId->IsContainerBaseOMId()) ? static_cast<const TDContainerOMIdBaseImp*>(omId) : nullptr;
}

// The index is ignored, since a container has one element type. When there is no OMId, it returns
// the shared GNullImpPtr, so the returned reference never dangles.
const TDImpPtr& TDContainerRefnumImp::ContainerEltTD(uint32_t) const {
  const TDContainerOMIdBaseImp* omId = GetContainerOMId();
  return omId ? omId->GetSubTDNoCopy() : GNullImpPtr();
}

TDImpPtr TDContainerRefnumImp::GetSubTD() const {
  const TDContainerOMIdBaseImp* omId = GetContainerOMId();
  return omId ? omId->GetSubTD() : TDImpPtr();
}

// Fails with kGenericFailure when there is no container OMId. Otherwise it clears the stored hash
// before changing the sub type, so the next hash is computed anew.
ZvErr TDContainerRefnumImp::SetSubTD(const TDImpPtr& sub) {
  auto* omId = const_cast<TDContainerOMIdBaseImp*>(GetContainerOMId());
  if (!omId) return kGenericFailure;
  ClearHashValue();
  return omId->SetSubTD(sub);
}

ZvErr TDContainerRefnumImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  return FlattenTDForSavingWithMembers(writer, index);
}

int32_t TDContainerRefnumImp::DefinedType(int32_t flag) const {
  const TDOMIdImp* omId = GetOMIdNoCopy().get();
  return omId ? omId->DefinedType(flag) : 0;
}

QX_TD_VISIT_FALLBACK(ContainerRefnum)

void TDContainerRefnumImp::Accept(ITDVisitor* visitor) {
  TDAcceptAs<TDRContainerRefnum, TDWContainerRefnum>(this, visitor);
}

// Returns 0 when this refnum has no OMId or both refnums share one OMId object. It returns
// kCmpTDRefnumKindsDiffer when either side lacks a sub type, including a non-container `other`.
int32_t TDContainerRefnumImp::CmpRefnumParts(const TDImp* other, int32_t options) const {
  const TDContainerOMIdBaseImp* mine = GetContainerOMId();
  const TDContainerRefnumImp* o = AsContainerRefnum(other);
  const TDContainerOMIdBaseImp* theirs = o ? o->GetContainerOMId() : nullptr;
  if (!GetOMIdNoCopy() || (o && GetOMIdNoCopy() == o->GetOMIdNoCopy())) return 0;
  const TDImpPtr a = mine ? mine->GetSubTD() : TDImpPtr();
  const TDImpPtr b = theirs ? theirs->GetSubTD() : TDImpPtr();
  if (!a || !b) return kCmpTDRefnumKindsDiffer;
  // For example, options 0x5 become 0x9: kCmpOptTypedefAs100 is cleared and
  // kCmpOptTypedefPresenceOnly is set for the sub-type comparison.
  const int32_t subOptions = (options & ~kCmpOptTypedefAs100) | kCmpOptTypedefPresenceOnly;
  int32_t r = a->CmpTDCommon(b.get(), subOptions);
  if (a->IsUDClassInst() && b->IsUDClassInst()) {
    // For data value references over class instances, the raw bits from CmpTDCommon are returned
    // instead of the collapsed kCmpTDRefnumKindsDiffer or 0.
    if (IsDataValueRef()) return r;
    // A convertible result between instances whose contexts differ leads to a second comparison,
    // run after a copy of `b` is moved into `a`'s context.
    if ((r & kCmpResultConvertible) && a->GetContext() != b->GetContext()) {
      // Classes loaded in two contexts: compared again as if in this one.
      const TDImpPtr copy = b->IsReadOnlyTD() ? b->CloneOrCheckOut() : b;
      if (copy) {
        TDW w(copy, 1);
        w.SetContextRecursive(a->GetContext());
        const TDR moved = w.CheckIn();
        // If the checked-in copy is null, the first result stands.
        if (!moved.IsNull()) r = a->CmpTDCommon(moved.GetImp(), subOptions);
      }
    }
  }
  // Any nonzero sub-type result, including a bare convertible bit, collapses to
  // kCmpTDRefnumKindsDiffer.
  return r ? kCmpTDRefnumKindsDiffer : 0;
}

// --- The leaves -----------------------------------------------------------------------------

ZvErr TDDataLogRefnumImp::MutateBooleanTD(TDImpPtr*, int32_t direction) {
  // The first parameter is ignored, and the sub type is mutated in a local copy. SetSubTD runs
  // only when MutateBooleanTD reports a change, and that count is returned. With no sub type, it
  // returns 0.
  TDImpPtr sub = GetSubTD();
  if (!sub) return 0;
  const int32_t changed = ::MutateBooleanTD(&sub, direction);
  if (changed) SetSubTD(sub);
  return changed;
}

int32_t TDDataLogRefnumImp::IsDataLogFileRefType() const {
  const TDOMIdImp* omId = GetOMIdNoCopy().get();
  return omId ? omId->IsDataLogFileRefType() : 0;
}

ZvErr TDNotifierRefnumImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                               int32_t flags) const {
  return ProbeOrConvert(*this, destination, src, dst, flags);
}

ZvErr TDQueueRefnumImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                            int32_t flags) const {
  return ProbeOrConvert(*this, destination, src, dst, flags);
}

// Writes the kind line into a 256-byte buffer, which the refnum base then uses as the prefix of
// its own output.
#define QX_CONTAINER_REFNUM_PRINT(Name, text)                                 \
  void TD##Name##RefnumImp::PrintDebugStr(const unsigned char* prefix) const { \
    unsigned char inner[256];                                                  \
    TDPrintRefnumKindLine(prefix, text, inner);                                \
    TDRefnumImp::PrintDebugStr(inner);                                         \
  }
QX_CONTAINER_REFNUM_PRINT(DataLog, "type = datalog refnum")
QX_CONTAINER_REFNUM_PRINT(Notifier, "type = notifier refnum")
QX_CONTAINER_REFNUM_PRINT(Queue, "type = queue refnum")
QX_CONTAINER_REFNUM_PRINT(UserEvent, "type = user event refnum")
QX_CONTAINER_REFNUM_PRINT(QXObj, "type = QX object refnum")
#undef QX_CONTAINER_REFNUM_PRINT

void TDDataValueRefnumImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  // The kind line tells an external data value reference from a plain one by m_external.
  TDPrintRefnumKindLine(prefix, m_external ? "type = External Data Value refnum" : "type = Data Value refnum", inner);
  TDRefnumImp::PrintDebugStr(inner);
}

// --- Data value references: the external flag ----------------------------------------------------

int32_t TDDataValueRefnumImp::ComputeHashValue() const {
  // Adds the flag in unsigned arithmetic, so a base hash of -1 wraps to 0 instead of overflowing.
  // Two references that differ only in the flag get hashes one apart.
  return static_cast<int32_t>(static_cast<uint32_t>(TDContainerRefnumImp::ComputeHashValue()) + m_external);
}

ZvErr TDDataValueRefnumImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  // Counts the one flag byte that FlattenTDPartsForSaving writes for the same versions. When
  // either `size` or `writer` is null, the byte is not counted.
  if (size && writer && writer->GetVersion() >= kVersionDataValueExternal) *size += 1;
  return TDContainerRefnumImp::GetFlatSizeForSaving(size, writer, index);
}

// Two data value references are the same when the base finds them the same and their external
// flags match. `other` of any other kind gives 0.
int32_t TDDataValueRefnumImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  const TDDataValueRefnumImp* o = AsDataValueRefnum(&other);
  return (o && TDContainerRefnumImp::IsSameAs(other) && o->m_external == m_external) ? 1 : 0;
}

// The flag is copied after the base clone. The static_cast relies on `copy` being a data value
// reference by then.
void TDDataValueRefnumImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDContainerRefnumImp::MemberCloneOrCheckOut(copy);
  static_cast<TDDataValueRefnumImp*>(copy.get())->m_external = m_external;
}

// The base call takes `copy` by reference, so `copy` is tested again before the flag is copied.
void TDDataValueRefnumImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDContainerRefnumImp::MemberCheckIn(copy);
  if (copy) static_cast<TDDataValueRefnumImp*>(copy.get())->m_external = m_external;
}

ZvErr TDDataValueRefnumImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  const ZvErr err = TDContainerRefnumImp::FlattenTDPartsForSaving(writer);
  if (err != kNoError) return err;
  // Older writer versions get no flag byte, matching GetFlatSizeForSaving.
  if (writer->GetVersion() >= kVersionDataValueExternal) writer->WriteU8(m_external);
  return writer->GetError();
}

ZvErr TDDataValueRefnumImp::ConstructTD(TDDataReader* reader) {
  const ZvErr err = TDContainerRefnumImp::ConstructTD(reader);
  if (err != kNoError) return err;
  // The flag is reset first, so data without the byte always reads as not external.
  m_external = 0;
  // Reads the byte only when VersionShouldMutate returns false for the stored version against
  // kVersionDataValueExternal. Only a byte of exactly 1 sets the flag; for example, 2 reads as 0.
  if (!VersionShouldMutate(reader->GetVersion(), kVersionDataValueExternal)) m_external = reader->ReadU8() == 1 ? 1 : 0;
  return reader->GetError();
}

int32_t TDDataValueRefnumImp::CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const {
  const int32_t r = TDContainerRefnumImp::CmpTD(other, options, resultSoFar);
  const TDDataValueRefnumImp* o = AsDataValueRefnum(other);
  // Adds kCmpTDTypesDiffer when `other` is not a data value reference or when the flags differ.
  // The base result bits are kept either way.
  return (!o || o->m_external != m_external) ? (r | kCmpTDTypesDiffer) : r;
}

int32_t TDDataValueRefnumImp::CompareForSorting(const TDImp* other) const {
  if (const int32_t r = TDContainerRefnumImp::CompareForSorting(other)) return r;
  const TDDataValueRefnumImp* o = AsDataValueRefnum(other);
  // Once the base calls them equal, the flags decide. An external reference gives 1 - 0 = 1
  // against a plain one and so sorts after it. A non-data-value `other` gives 1.
  return o ? static_cast<int32_t>(m_external) - static_cast<int32_t>(o->m_external) : 1;
}

// --- Object references ---------------------------------------------------------------------------

TDQXObjRefnumImp::TDQXObjRefnumImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDContainerRefnumImp(TDOMIdImpPtr(new (std::nothrow) TDQXObjOMIdImp(kQXObjClassUnknown, TDImpPtr())), name,
                           typedefAttr) {}

TDQXObjRefnumImp::TDQXObjRefnumImp(uint16_t classId, const TDImpPtr& sub, uint32_t extClassType,
                                   const QualifiedName& extClassName, const TDNameImpPtr& name,
                                   const TDTypedefImpPtr& typedefAttr)
    : TDContainerRefnumImp(
          TDOMIdImpPtr(new (std::nothrow) TDQXObjOMIdImp(classId, sub, extClassType, extClassName)), name,
          typedefAttr) {}

// An object reference with an unknown class and no sub type, which is what the default constructor
// builds.
TDImpPtr TDQXObjRefnumImp::MakeEmptyImp() const { return TDImpPtr(new (std::nothrow) TDQXObjRefnumImp()); }

// Returns null unless the OMId is an object OMId, in which case the predicates below report 0.
const TDQXObjOMIdImp* TDQXObjRefnumImp::GetQXObjOMId() const {
  const TDOMIdImp* omId = GetOMIdNoCopy().get();
  return (omId && omId->IsQXObjOMId()) ? static_cast<const TDQXObjOMIdImp*>(omId) : nullptr;
}

#define QX_QXOBJ_REFNUM_PREDICATE(Word)                   \
  int32_t TDQXObjRefnumImp::Is##Word##Ref() const {       \
    const TDQXObjOMIdImp* omId = GetQXObjOMId();          \
    return omId ? omId->Is##Word##OMId() : 0;             \
  }
QX_QXOBJ_REFNUM_PREDICATE(QXObjApp)
QX_QXOBJ_REFNUM_PREDICATE(QXObjComponent)
QX_QXOBJ_REFNUM_PREDICATE(QXObjVI)
QX_QXOBJ_REFNUM_PREDICATE(QXObjStrictVI)
QX_QXOBJ_REFNUM_PREDICATE(QXObjControl)
QX_QXOBJ_REFNUM_PREDICATE(QXObjStrictControl)
QX_QXOBJ_REFNUM_PREDICATE(QXObjProject)
QX_QXOBJ_REFNUM_PREDICATE(QXObjScene)
QX_QXOBJ_REFNUM_PREDICATE(QXObjQXTarget)
#undef QX_QXOBJ_REFNUM_PREDICATE

int32_t TDQXObjRefnumImp::IsRecursiveType() const {
  // Reports the recursion of the sub type only; with no sub type, it gives 0.
  const TDQXObjOMIdImp* omId = GetQXObjOMId();
  const TDImp* sub = omId ? omId->GetSubTDNoCopy().get() : nullptr;
  return sub ? sub->IsRecursiveType() : 0;
}

int32_t TDQXObjRefnumImp::CmpRefnumParts(const TDImp* other, int32_t options) const {
  const TDRefnumImp* o = TDAsRefnum(other);
  const TDOMIdImp* mine = GetOMIdNoCopy().get();
  const TDOMIdImp* theirs = o ? o->GetOMIdNoCopy().get() : nullptr;
  // Unlike the base container comparison, a missing OMId on either side makes the types differ.
  if (!mine || !theirs) return kCmpTDTypesDiffer;
  if (mine == theirs || (options & kCmpObjSameAlways)) return 0;
  // The host is asked, or typedefs are ignored, when either kCmpObjAskHost or
  // kCmpObjIgnoreTypedefs is set.
  int32_t r = mine->OMIdCmpClasses(theirs, (options & (kCmpObjAskHost | kCmpObjIgnoreTypedefs)) ? 1 : 0, 0);
  if (options & kCmpObjIgnoreTypedefs) r &= ~kOMIdCmpClassNamesDiffer;
  if (options & kCmpObjNoConvertible) r &= ~kOMIdCmpConvertible;
  // The order of the masks matters. For example, r = kOMIdCmpConvertible with only
  // kCmpObjConvertibleAsNames set becomes kOMIdCmpClassNamesDiffer, but with kCmpObjNoConvertible
  // also set, it becomes 0.
  if ((options & kCmpObjConvertibleAsNames) && (r & kOMIdCmpConvertible))
    r = (r & ~kOMIdCmpConvertible) | kOMIdCmpClassNamesDiffer;
  return r;
}

// --- Visiting -----------------------------------------------------------------------------------

#define QX_CONTAINER_REFNUM_ACCEPT(Name) \
  QX_TD_VISIT_FALLBACK(Name##Refnum) \
  void TD##Name##RefnumImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDR##Name##Refnum, TDW##Name##Refnum>(this, visitor); }
QX_CONTAINER_REFNUM_ACCEPT(DataLog)
QX_CONTAINER_REFNUM_ACCEPT(Notifier)
QX_CONTAINER_REFNUM_ACCEPT(Queue)
QX_CONTAINER_REFNUM_ACCEPT(UserEvent)
QX_CONTAINER_REFNUM_ACCEPT(DataValue)
QX_CONTAINER_REFNUM_ACCEPT(FIFO)
QX_CONTAINER_REFNUM_ACCEPT(QXObj)
#undef QX_CONTAINER_REFNUM_ACCEPT

// --- Handles ------------------------------------------------------------------------------------

TDRContainerRefnum::TDRContainerRefnum(const TDImpPtr& imp, int32_t check)
    : TDRRefnum(imp, TDKindResult(imp, check, &TDImp::IsContainerRef) && imp->IsRefnum(), 0) {}

// Gives an empty handle for a non-container or for a refnum without a container OMId.
TDR TDRContainerRefnum::GetSubTD() const {
  const TDContainerRefnumImp* r = AsContainerRefnum(m_imp.get());
  return r ? TDR(r->GetSubTD(), 1) : TDR();
}

TDRContainerOMId TDRContainerRefnum::GetOMId() const {
  const TDContainerRefnumImp* r = AsContainerRefnum(m_imp.get());
  return r ? TDRContainerOMId(r->GetOMId()) : TDRContainerOMId();
}

TDWContainerRefnum::TDWContainerRefnum(const TDImpPtr& imp, int32_t check)
    : TDWRefnum(imp, TDKindResult(imp, check, &TDImp::IsContainerRef) && imp->IsRefnum(), 0) {}

TDW TDWContainerRefnum::GetSubTD() const {
  const TDContainerRefnumImp* r = AsContainerRefnum(m_imp.get());
  return r ? TDW(r->GetSubTD(), 1) : TDW();
}

TDWContainerOMId TDWContainerRefnum::GetOMId() const {
  const TDContainerRefnumImp* r = AsContainerRefnum(m_imp.get());
  return r ? TDWContainerOMId(r->GetOMId()) : TDWContainerOMId();
}

// A const handle still changes the implementation it holds. This fails with kGenericFailure for a
// non-container or when the refnum lacks a container OMId.
ZvErr TDWContainerRefnum::SetSubTD(const TDW& sub) const {
  TDContainerRefnumImp* r = MutableContainerRefnum(m_imp);
  return r ? r->SetSubTD(sub.GetImpPtr()) : kGenericFailure;
}

namespace {

// The kind test of a leaf handle: the kind's predicate, a container refnum.
int32_t LeafKindResult(const TDImpPtr& imp, int32_t check, int32_t (TDImp::*predicate)() const) {
  // A leaf handle is valid only when the leaf's predicate, the container test and the refnum test
  // all pass.
  return (TDKindResult(imp, check, predicate) && imp->IsContainerRef() && imp->IsRefnum()) ? 1 : 0;
}

}  // namespace

// The members every leaf handle pair shares.
#define QX_CONTAINER_REFNUM_HANDLES(Name, Predicate)                                                         \
  TDR##Name##Refnum::TDR##Name##Refnum() : TDR##Name##Refnum(TDRefnumInterned(new (std::nothrow) TD##Name##RefnumImp()), 1) {} \
  TDR##Name##Refnum::TDR##Name##Refnum(const TDImpPtr& imp, int32_t check)                                   \
      : TDRContainerRefnum(imp, LeafKindResult(imp, check, &TDImp::Is##Predicate), 0) {}                     \
  TDW##Name##Refnum TDR##Name##Refnum::CheckOut() const {                                                    \
    return TDW##Name##Refnum(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);                              \
  }                                                                                                          \
  TDW##Name##Refnum::TDW##Name##Refnum() : TDW##Name##Refnum(TDImpPtr(new (std::nothrow) TD##Name##RefnumImp()), 1) {} \
  TDW##Name##Refnum::TDW##Name##Refnum(const TDImpPtr& imp, int32_t check)                                   \
      : TDWContainerRefnum(imp, LeafKindResult(imp, check, &TDImp::Is##Predicate), 0) {}                     \
  TDR##Name##Refnum TDW##Name##Refnum::CheckIn() const {                                                     \
    return TDR##Name##Refnum(m_imp ? m_imp->CheckIn() : TDImpPtr(), 1);                                      \
  }                                                                                                          \
  TDW##Name##Refnum TDW##Name##Refnum::Clone() const {                                                       \
    return TDW##Name##Refnum(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);                              \
  }
// Each leaf gets an interned read-only default, a writable default that owns a fresh
// implementation, and the same CheckOut, CheckIn and Clone rules as the automation kinds.
QX_CONTAINER_REFNUM_HANDLES(DataLog, DataLogRef)
QX_CONTAINER_REFNUM_HANDLES(Notifier, NotifierRef)
QX_CONTAINER_REFNUM_HANDLES(Queue, QueueRef)
QX_CONTAINER_REFNUM_HANDLES(UserEvent, UserEventRef)
QX_CONTAINER_REFNUM_HANDLES(DataValue, DataValueRef)
QX_CONTAINER_REFNUM_HANDLES(FIFO, FIFORef)
QX_CONTAINER_REFNUM_HANDLES(QXObj, QXObjRef)
#undef QX_CONTAINER_REFNUM_HANDLES

// The handles over a referenced type: the read-only forms are interned and
// name only a non-empty name; the writable ones share the caller's type.
#define QX_CONTAINER_REFNUM_OVER(Name, RParams, WParams, nameArg)                                              \
  TDR##Name##Refnum::TDR##Name##Refnum RParams                                                              \
      : TDR##Name##Refnum(TDRefnumInterned(new (std::nothrow) TD##Name##RefnumImp(sub.GetImpPtr(), TDRefnumNameAttr(nameArg, false))), 1) {} \
  TDW##Name##Refnum::TDW##Name##Refnum WParams                                                              \
      : TDW##Name##Refnum(TDImpPtr(new (std::nothrow) TD##Name##RefnumImp(sub.GetImpPtr(), TDRefnumNameAttr(nameArg, true))), 1) {}
QX_CONTAINER_REFNUM_OVER(DataLog, (const TDR& sub), (const TDW& sub), nullptr)
QX_CONTAINER_REFNUM_OVER(Notifier, (TDR sub, const unsigned char* name), (TDW sub, const unsigned char* name), name)
QX_CONTAINER_REFNUM_OVER(Queue, (TDR sub, const unsigned char* name), (TDW sub, const unsigned char* name), name)
QX_CONTAINER_REFNUM_OVER(UserEvent, (TDR sub), (TDW sub), nullptr)
QX_CONTAINER_REFNUM_OVER(DataValue, (TDR sub, const unsigned char* name), (TDW sub, const unsigned char* name), name)
QX_CONTAINER_REFNUM_OVER(FIFO, (TDR sub, const unsigned char* name), (TDW sub, const unsigned char* name), name)
#undef QX_CONTAINER_REFNUM_OVER

bool TDRDataValueRefnum::IsExternal() const {
  const TDDataValueRefnumImp* r = AsDataValueRefnum(m_imp.get());
  return r && r->IsExternal();
}

// False for an empty handle or any other kind.
bool TDWDataValueRefnum::IsExternal() const {
  const TDDataValueRefnumImp* r = AsDataValueRefnum(m_imp.get());
  return r && r->IsExternal();
}

// Does nothing when the handle does not hold a data value reference.
void TDWDataValueRefnum::SetIsExternal(bool external) const {
  if (const TDDataValueRefnumImp* r = AsDataValueRefnum(m_imp.get()))
    const_cast<TDDataValueRefnumImp*>(r)->SetIsExternal(external);
}

// An object reference of the given class with no sub type and no name.
TDRQXObjRefnum::TDRQXObjRefnum(uint16_t classId) : TDRQXObjRefnum(classId, TDR(), nullptr) {}

TDRQXObjRefnum::TDRQXObjRefnum(uint16_t classId, TDR sub, const unsigned char* name)
    : TDRQXObjRefnum(classId, sub, 0, QualifiedName::kEmpty(), name) {}

// Interned through CheckIn in NewQXObjRefnum. The writable form below is built the same way but
// not interned.
TDRQXObjRefnum::TDRQXObjRefnum(uint16_t classId, TDR sub, uint32_t extClassType, const QualifiedName& extClassName,
                               const unsigned char* name)
    : TDRQXObjRefnum(NewQXObjRefnum(classId, sub, extClassType, extClassName, name, true), 1) {}

TDWQXObjRefnum::TDWQXObjRefnum(uint16_t classId) : TDWQXObjRefnum(classId, TDW(), nullptr) {}

TDWQXObjRefnum::TDWQXObjRefnum(uint16_t classId, TDW sub, const unsigned char* name)
    : TDWQXObjRefnum(classId, sub, 0, QualifiedName::kEmpty(), name) {}

TDWQXObjRefnum::TDWQXObjRefnum(uint16_t classId, TDW sub, uint32_t extClassType, const QualifiedName& extClassName,
                               const unsigned char* name)
    : TDWQXObjRefnum(NewQXObjRefnum(classId, sub, extClassType, extClassName, name, false), 1) {}

namespace {

// Gives class id 0 for anything that is not an object reference with an object OMId.
uint16_t ClassIdOf(const TDImpPtr& imp) {
  const TDQXObjRefnumImp* r = AsQXObjRefnum(imp);
  const TDQXObjOMIdImp* omId = r ? r->GetQXObjOMId() : nullptr;
  return omId ? omId->GetClassID() : 0;
}

int32_t TargetRefOf(const TDImpPtr& imp) {
  const TDQXObjRefnumImp* r = AsQXObjRefnum(imp);
  return r ? r->IsQXObjQXTargetRef() : 0;
}

}  // namespace

int32_t TDRQXObjRefnum::GetClassID() const { return ClassIdOf(m_imp); }
// For example, class 0x4001 gives 1 and 0x3FFF gives 0. Non-object references read as class 0 and
// so give 0.
int32_t TDRQXObjRefnum::IsQXObjBDClass() const { return ClassIdOf(m_imp) >= kFirstBDClass ? 1 : 0; }
TDRQXObjOMId TDRQXObjRefnum::GetOMId() const {
  const TDQXObjRefnumImp* r = AsQXObjRefnum(m_imp);
  return r ? TDRQXObjOMId(r->GetOMId()) : TDRQXObjOMId();
}
int32_t TDRQXObjRefnum::IsQXObjQXTargetRef() const { return TargetRefOf(m_imp); }

int32_t TDWQXObjRefnum::GetClassID() const { return ClassIdOf(m_imp); }
int32_t TDWQXObjRefnum::IsQXObjBDClass() const { return ClassIdOf(m_imp) >= kFirstBDClass ? 1 : 0; }
TDWQXObjOMId TDWQXObjRefnum::GetOMId() const {
  const TDQXObjRefnumImp* r = AsQXObjRefnum(m_imp);
  return r ? TDWQXObjOMId(r->GetOMId()) : TDWQXObjOMId();
}
int32_t TDWQXObjRefnum::IsQXObjQXTargetRef() const { return TargetRefOf(m_imp); }

// --- Factories ----------------------------------------------------------------------------------

const TDDataLogRefnumFactory kTDDataLogRefnumFactory;
const TDNotifierRefnumFactory kTDNotifierRefnumFactory;
const TDQueueRefnumFactory kTDQueueRefnumFactory;
const TDUserEventRefnumFactory kTDUserEventRefnumFactory;
const TDDataValueRefnumFactory kTDDataValueRefnumFactory;
const TDFIFORefnumFactory kTDFIFORefnumFactory;
const TDQXObjRefnumFactory kTDQXObjRefnumFactory;

// --- Free functions -----------------------------------------------------------------------------

const TDR& GetDataValRefTD() {
  // Built on the first call as a data value reference over GetfD() and registered in a static
  // entry. If building fails, the entry stays null and a later call tries again.
  static GlobalTypeEntry entry;
  if (entry.m_type.IsNull()) {
    const TDRDataValueRefnum made(GetfD(), reinterpret_cast<const unsigned char*>("Data Value Refnum"));
    if (!made.IsNull()) TDRegisterType(&entry, made);
  }
  return entry.m_type;
}

// Sets the context that every later probe conversion passes to the host function.
void SetCopyDataConvertSourceContextForProbe(QXContext* context) { g_probeContext = context; }
QXContext* GetCopyDataConvertSourceContextForProbe() { return g_probeContext; }

// --- The text form ---------------------------------------------------------------------------------

namespace {

ZvErr Made(const TDR& made, TDR* out) { return TDTextFormRefnumMade(made, out); }

}  // namespace

// Each case builds an interned read-only refnum and passes it to `out` through
// TDTextFormRefnumMade.
ZvErr TDTextFormMakeContainerRefnum(const TDTextFormRefnum& refnum, TDR* out) {
  switch (refnum.kind) {
    case kOMIdKindQXObj:
      // Class ids are 16 bits wide: a larger number names no class.
      if (refnum.classKind > 0xFFFF) return kBadArgument;
      // Without a function, only the class id is kept.
      if (refnum.function.IsNull()) return Made(TDRQXObjRefnum(static_cast<uint16_t>(refnum.classKind)), out);
      // With a function, the reference is of the VI class with the function as its sub type. The
      // empty name is given to SetName, not skipped.
      return Made(TDRQXObjRefnum(kQXObjClassVI, refnum.function, reinterpret_cast<const unsigned char*>("")), out);
    case kOMIdKindNotifier:
      // The text form gives notifiers, queues and FIFOs no name.
      return Made(TDRNotifierRefnum(refnum.element, nullptr), out);
    case kOMIdKindQueue:
      return Made(TDRQueueRefnum(refnum.element, nullptr), out);
    case kOMIdKindFIFO:
      return Made(TDRFIFORefnum(refnum.element, nullptr), out);
    case kOMIdKindUserEvent:
      return Made(TDRUserEventRefnum(refnum.element), out);
    case kOMIdKindDataValue: {
      TDRDataValueRefnum made(refnum.element, nullptr);
      // A read-only handle is interned and cannot be changed in place. The flag is therefore set
      // on a checked-out copy, which is then checked in again.
      if (refnum.external && !made.IsNull()) {
        const TDWDataValueRefnum w = made.CheckOut();
        w.SetIsExternal(true);
        made = w.CheckIn();
      }
      return Made(made, out);
    }
    default:
      // Any other kind is not a container refnum of the text form.
      return kBadArgument;
  }
}
