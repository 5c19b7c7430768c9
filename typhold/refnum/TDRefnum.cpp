// The refnum base kind: the OMId it holds, its type record payload, the
// cookie's layout, streams, copies and conversions, comparison, sorting and
// traversal; the refnum factory table with the type-code factory of 0x70;
// the host's reference manager and probe function; the text form's refnum
// maker, which makes the kinds that need no details and hands the others to
// their families.
#include "typhold/TDRefnum.h"

#include <cstring>
#include <new>
#include <string>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDAutoRefnum.h"
#include "typhold/TDContainer.h"
#include "typhold/TDContainerRefnum.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDRCRefnum.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTypeFactory.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/DebugStream.h"
#include "zorvik/Endianizer.h"

namespace {

// Report ids of this file.
constexpr uint32_t kIdBadFactoryKind = 0x0e1e0001;
constexpr uint32_t kIdFactoryTwice = 0x0e1e0002;
constexpr uint32_t kIdBadKindRead = 0x0e1e0003;
constexpr uint32_t kIdNoFactoryForOMId = 0x0e1e0004;
constexpr uint32_t kIdOtherKindOMId = 0x0e1e0005;
constexpr uint32_t kIdConvertKind = 0x0e1e0006;
constexpr uint32_t kIdConvertCode = 0x0e1e0007;
constexpr uint32_t kIdNoReferenceManager = 0x0e1e0008;
constexpr uint32_t kIdNoObjectManager = 0x0e1e0009;
constexpr uint32_t kIdDebugLine = 0x0e1e000a;
constexpr uint32_t kIdNoTextFormKind = 0x0e1e000b;

// Refnum kinds share the OMId kind numbering. This count sizes both host tables. Any kind at or
// above it is refused when registering and has no factory when looked up.
constexpr uint32_t kNumRefnumKinds = static_cast<uint32_t>(kNumOMIdKinds);
// Data older than this hold no usable cookies.
constexpr uint32_t kVersionCookies = 0x06002000;
// Writers in this range put one more byte in front of user-defined refnum text.
constexpr uint32_t kVersionExtraTextByteFirst = 0x12002220;
// The range is half-open. FlatDataSize adds the extra byte for versions from
// kVersionExtraTextByteFirst up to, but not including, this value.
constexpr uint32_t kVersionExtraTextByteEnd = 0x12008004;

// What the host stored, by kind (a null factory empties the kind); a kind it
// never stored has the library's factory, from the kind registry.
const TDRefnumFactory* g_factories[kNumRefnumKinds] = {};
// This is kept apart from g_factories so that a host that stored a null factory, emptying the
// kind, can be told apart from a kind it never stored. Only a kind never stored falls back to the
// library's factory.
bool g_stored[kNumRefnumKinds] = {};
// This stays null until SetReferenceManager is called. TDReferenceManagerOrReport reports on every
// lookup that finds it null, so each caller must still handle null.
IReferenceManagerForTyphold* g_referenceManager = nullptr;
// SetCopyDSMechToStringForProbeFunc stores it and TDGetCopyDSMechToStringForProbeFunc hands it
// back; nothing here calls it.
CopyDSMechToStringForProbeFunc g_probeFunc = nullptr;

// Emits one error-level report naming the setter the host has to call. The caller still gets its
// null and picks its own fallback.
void ReportMissingHook(uint32_t id, const char* setter) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, id);
  ds << "no host procedure installed: " << setter;
  ds.Process();
}

// The reference manager's text size of a refnum-tag datum; 0 (reported)
// without a manager.
int32_t RefnumTextSize(const TDImp& refnum, const void* data) {
  // Without a manager this returns 0 before TDRefnumUsesEightBytes is asked, so a missing manager
  // is reported once per call. User-defined kinds with eight-byte refnums get the 64-bit flat
  // size; all others get the plain one.
  IReferenceManagerForTyphold* m = TDReferenceManagerOrReport();
  if (!m) return 0;
  return TDRefnumUsesEightBytes(refnum) ? m->RefnumFlatSize64(data) : m->RefnumFlatSize(data);
}

// These are the destination codes that skip the kind check in CopyDataConvertCore. A cookie of any
// kind may be turned into one of these plain numbers.
bool IsPlainCookieNumber(int16_t code) {
  return code == kTDInt32Code || code == kTDInt64Code || code == kTDUInt32Code || code == kTDUInt64Code ||
         code == kTDPtrCode;
}

// "CopyDataConvert tcDst=0x<dst>, tcSrc=0x70" with both codes in plain hex,
// or in the 8-digit form.
ZvErr RefuseConversion(int16_t dstCode, bool plainHex) {
  // The source code is always the refnum code. Both codes pass through uint16_t first, so a
  // negative int16_t code prints as its 16-bit pattern rather than sign-extended to 32 bits. Every
  // call answers kBadArgument.
  DebugStream ds(__FILE__, __LINE__, kDbgError, kIdConvertCode);
  const uint32_t dst = static_cast<uint16_t>(dstCode);
  const uint32_t src = static_cast<uint16_t>(kTDRefnumCode);
  if (plainHex) {
    ds << "CopyDataConvert tcDst=0x" << DbgFmtNum("%x", dst) << ", tcSrc=0x" << DbgFmtNum("%x", src);
  } else {
    ds << "CopyDataConvert tcDst=" << DbgFmtHex(dst) << ", tcSrc=" << DbgFmtHex(src);
  }
  ds.Process();
  return kBadArgument;
}

// Writes v zero-extended over a destination integer of `size` bytes.
void StoreNumber(void* dst, uint32_t v, int32_t size) {
  // A destination of 8 bytes or more gets the value widened, so its upper four bytes are zero; any
  // smaller size gets exactly 4 bytes. For example, v = 7 with size 8 writes the 64-bit value 7.
  if (size >= 8) {
    const uint64_t wide = v;
    std::memcpy(dst, &wide, 8);
  } else {
    std::memcpy(dst, &v, 4);
  }
}

}  // namespace

// --- The managers ---------------------------------------------------------------------

void SetReferenceManager(IReferenceManagerForTyphold* manager) { g_referenceManager = manager; }
IReferenceManagerForTyphold* GetReferenceManagerForTyphold() { return g_referenceManager; }

// Every path here that needs the manager goes through this function. It reports each time none is
// installed and returns null, so callers fall back to a size of 0 or kGenericFailure instead of
// using the manager.
IReferenceManagerForTyphold* TDReferenceManagerOrReport() {
  if (!g_referenceManager) ReportMissingHook(kIdNoReferenceManager, "SetReferenceManager");
  return g_referenceManager;
}

// The object manager comes from GetObjectManagerForTyphold. This function only adds the report
// naming SetTDObjectManager when it is missing.
IObjectManagerForTyphold* TDObjectManagerOrReport() {
  IObjectManagerForTyphold* m = GetObjectManagerForTyphold();
  if (!m) ReportMissingHook(kIdNoObjectManager, "SetTDObjectManager");
  return m;
}

// Refnums that are not of a user-defined kind never use eight bytes and never consult the manager.
// For user-defined kinds the manager decides; without one the answer is false, after a report.
bool TDRefnumUsesEightBytes(const TDImp& refnum) {
  if (!refnum.IsAnyUserDefinedRefKind()) return false;
  IReferenceManagerForTyphold* m = TDReferenceManagerOrReport();
  return m && m->UsesEightByteRefnums();
}

void SetCopyDSMechToStringForProbeFunc(CopyDSMechToStringForProbeFunc func) { g_probeFunc = func; }
CopyDSMechToStringForProbeFunc TDGetCopyDSMechToStringForProbeFunc() { return g_probeFunc; }

// Null text gives no name. Empty text gives no name unless keepEmpty is set, in which case a
// zero-length name attribute is made. A failed nothrow allocation also yields an empty pointer.
TDNameImpPtr TDRefnumNameAttr(const unsigned char* text, bool keepEmpty) {
  if (!text) return TDNameImpPtr();
  const size_t n = std::strlen(reinterpret_cast<const char*>(text));
  if (n == 0 && !keepEmpty) return TDNameImpPtr();
  return TDNameImpPtr(new (std::nothrow) TDNameImp(text, static_cast<uint32_t>(n)));
}

// Takes ownership of a newly made implementation and returns its checked-in form, so equal refnums
// share one interned object. A null input, such as a failed allocation, stays null.
TDImpPtr TDRefnumInterned(TDImp* made) {
  TDImpPtr held(made);
  return held ? held->CheckIn() : held;
}

// After printing the kind line, the extended prefix is left in the caller's 256-byte inner buffer.
// The caller can pass it down for the nested lines, as the simple refnum kinds do with
// TDRefnumImp::PrintDebugStr.
void TDPrintRefnumKindLine(const unsigned char* prefix, const char* text, unsigned char (&inner)[256]) {
  TDExtendDebugPrefix(prefix, inner);
  DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
  ds << reinterpret_cast<const char*>(inner) << text;
  ds.Process();
}

// The IsRefnum test runs first, so dynamic_cast is only tried on refnum implementations. Null and
// non-refnum types give null.
const TDRefnumImp* TDAsRefnum(const TDImp* imp) {
  return (imp && imp->IsRefnum()) ? dynamic_cast<const TDRefnumImp*>(imp) : nullptr;
}

// Null and non-refnum types both answer kRefnumKindNone, so callers can compare kinds without
// checking the type first.
OMIdKind TDRefnumKindOf(const TDImp* imp) {
  const TDRefnumImp* refnum = TDAsRefnum(imp);
  return refnum ? refnum->GetRefnumKind() : kRefnumKindNone;
}

// --- TDRefnumImp: the type side ---------------------------------------------------------

TDRefnumImp::TDRefnumImp(const TDOMIdImpPtr& omId, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDImp(name, typedefAttr), m_omId(omId) {}

TDRefnumImp::~TDRefnumImp() { m_omId.reset(); }

// Adds the OMId's hash to the base hash in unsigned arithmetic, so the sum wraps instead of
// overflowing a signed value. A refnum without an OMId hashes as its base alone.
int32_t TDRefnumImp::ComputeHashValue() const {
  uint32_t hash = static_cast<uint32_t>(TDImp::ComputeHashValue());
  if (m_omId) hash += static_cast<uint32_t>(m_omId->GetHashValue());
  return static_cast<int32_t>(hash);
}

// A missing OMId still adds one word, the fixed value 1 << 32, so the number of words hashed does
// not depend on whether an OMId is present.
void TDRefnumImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDImp::AddTableHashContent(hasher);
  hasher.AddWord(m_omId ? uint64_t{m_omId->GetTableHash()} : uint64_t{1} << 32);
}

// The OMId's own size is added before its error is checked, so *size grows even when the OMId
// fails; the base size follows only on success. Without size or writer, the OMId is skipped and
// the base call decides.
ZvErr TDRefnumImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (m_omId && size && writer) {
    int32_t own = 0;
    const ZvErr err = m_omId->GetFlatSizeForSaving(&own, writer);
    *size += own;
    if (err != kNoError) return err;
  }
  return TDImp::GetFlatSizeForSaving(size, writer, index);
}

// Identity answers 1 at once, and the base attributes must match next. Two refnums without OMIds
// count as the same, and one without against one with counts as different. Otherwise the OMIds
// decide.
int32_t TDRefnumImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (!TDImp::IsSameAs(other)) return 0;
  const TDRefnumImp* o = TDAsRefnum(&other);
  if (!o) return 0;
  if (!m_omId || !o->m_omId) return (!m_omId && !o->m_omId) ? 1 : 0;
  return m_omId->IsSameAs(*o->m_omId);
}

namespace {

// Gives the empty copy the OMId of the refnum it copies. The copy's fresh
// OMId has the class's own kind; a host may register a class for another
// kind, and then the fresh OMId is dropped first so that the replacement is
// not refused as one of another kind.
void GiveOMId(const TDImpPtr& copy, const TDOMIdImpPtr& omId) {
  // The cast is unchecked: copy must hold a TDRefnumImp, as the empty implementation made for a
  // refnum's copy does.
  auto* target = static_cast<TDRefnumImp*>(copy.get());
  const TDOMIdImp* fresh = target->GetOMIdNoCopy().get();
  if (fresh && omId && fresh->GetOMIdKind() != omId->GetOMIdKind()) target->SetOMId(TDOMIdImpPtr());
  target->SetOMId(omId);
}

}  // namespace

// The base members are checked in first and may drop the copy, so it is tested again. The OMId is
// then checked in too; if that fails, the whole copy is dropped, so a checked-in refnum never
// lacks an OMId its source had. A source without an OMId leaves the copy's fresh one in place.
void TDRefnumImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCheckIn(copy);
  if (!copy || !m_omId) return;
  const TDOMIdImpPtr omId = m_omId->CheckIn();
  if (!omId) {
    copy.reset();
    return;
  }
  GiveOMId(copy, omId);
}

// Works as MemberCheckIn does, except that the copy gets the result of the OMId's CloneOrCheckOut
// instead of its interned form.
void TDRefnumImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCloneOrCheckOut(copy);
  if (m_omId) GiveOMId(copy, m_omId->CloneOrCheckOut());
}

// The result ORs the base's answer with the OMId's, so it is nonzero if either part answered
// nonzero.
int32_t TDRefnumImp::UnephemeralizeTD(int32_t keep) {
  // Asking (keep = 1) leaves a shared checked-in refnum untouched.
  if (keep == 0) ClearHashValue();
  const int32_t own = TDImp::UnephemeralizeTD(keep);
  return own | (m_omId ? m_omId->UnephemeralizeTD(keep) : 0);
}

// A refnum's type-record payload is its OMId's parts. A refnum without an OMId has nothing to
// write and fails.
ZvErr TDRefnumImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!m_omId) return kGenericFailure;
  return m_omId->FlattenOMIdPartsForSaving(writer);
}

// The OMId's parts are read into the OMId the refnum already holds, so the hash cached before the
// read is cleared first.
ZvErr TDRefnumImp::ConstructTD(TDDataReader* reader) {
  ClearHashValue();
  // A refnum made for a record lacks its OMId only when there was no memory
  // for it.
  if (!m_omId) return kOutOfMemory;
  return m_omId->ConstructOMId(reader);
}

// The OMId's record is written ahead of the base record. An OMId error stops the write before the
// base record is written.
ZvErr TDRefnumImp::FlattenTDForSavingWithMembers(TDDataWriter* writer, int32_t* index) const {
  if (m_omId && writer) {
    const ZvErr err = m_omId->FlattenOMIdForSaving(writer);
    if (err != kNoError) return err;
  }
  return TDImp::FlattenTDForSaving(writer, index);
}

// Kinds numbered below kRefnumKindNone count as defined types; kRefnumKindNone and any kind above
// it do not.
int32_t TDRefnumImp::DefinedType(int32_t) const { return GetRefnumKind() < kRefnumKindNone ? 1 : 0; }

QX_TD_VISIT_FALLBACK(Refnum)

void TDRefnumImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRRefnum, TDWRefnum>(this, visitor); }

// The OMId's lines come before the base type's lines, both under the same prefix.
void TDRefnumImp::PrintDebugStr(const unsigned char* prefix) const {
  if (m_omId) m_omId->PrintDebugStr(prefix);
  TDImp::PrintDebugStr(prefix);
}

// The checks run in order. A refnum tag against a string type gives kCmpTDRefnumText; any other
// non-refnum differs in type; equal kinds go to CmpRefnumParts. A tag on either side, or
// kRefnumKindReserved30 on either side, ends the comparison, and two specific kinds differ. Only a
// generic refnum against another kind can match: against a queue refnum it answers 1, but against
// a data-log refnum whose DefinedType is 0 it answers kCmpTDRefnumKindsDiffer.
int32_t TDRefnumImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  const int16_t code = other->GetTypeCode();
  if (IsRefnumTag() && (code == kTDStringCode || code == kTDSubStringCode)) return kCmpTDRefnumText;
  if (code != kTDRefnumCode) return kCmpTDTypesDiffer;
  const OMIdKind mine = GetRefnumKind();
  const OMIdKind theirs = TDRefnumKindOf(other);
  if (mine == theirs) return CmpRefnumParts(other, options);
  if (IsRefnumTag() || other->IsRefnumTag()) return kCmpTDRefnumKindsDiffer;
  if (mine == kRefnumKindReserved30 || theirs == kRefnumKindReserved30) return kCmpTDTypesDiffer;
  if (mine != kOMIdKindGeneric && theirs != kOMIdKindGeneric) return kCmpTDRefnumKindsDiffer;
  // The generic refnum takes any kind, a data log only with a record type.
  const TDImp* specific = mine == kOMIdKindGeneric ? other : this;
  if (!specific->IsDataLogRef()) return 1;
  return specific->DefinedType(0) ? 1 : kCmpTDRefnumKindsDiffer;
}

// In this class, two refnums of one kind compare as 0 whatever their OMIds hold.
int32_t TDRefnumImp::CmpRefnumParts(const TDImp*, int32_t) const { return 0; }

// Orders by kind number first. Within a kind, a refnum without an OMId sorts before one with, two
// without tie, and otherwise the OMIds decide. For example, a missing and b present gives 0 - 1 =
// -1.
int32_t TDRefnumImp::CompareForSorting(const TDImp* other) const {
  const OMIdKind mine = GetRefnumKind();
  const OMIdKind theirs = TDRefnumKindOf(other);
  if (mine != theirs) return static_cast<int32_t>(mine) - static_cast<int32_t>(theirs);
  const TDRefnumImp* o = TDAsRefnum(other);
  const TDOMIdImp* a = m_omId.get();
  const TDOMIdImp* b = o ? o->m_omId.get() : nullptr;
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  return a->CompareForSorting(b);
}

// The refnum itself is visited first. The OMId is visited only if the visitor answers continue,
// puts no replacement in replaceSlot, and shouldRecurse agrees. kTDTraverseSkipChildren becomes
// continue on return, so the skip covers only this refnum's children and does not stop the
// caller's walk.
TDTraverseValue TDRefnumImp::TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse,
                                        TDImpPtr* replaceSlot) {
  TDTraverseValue r = visit(this, user, replaceSlot);
  if (r == kTDTraverseContinue && !(replaceSlot && *replaceSlot)) {
    if (!m_omId || !shouldRecurse(this, user)) return kTDTraverseContinue;
    r = m_omId->TraverseTD(visit, user, shouldRecurse);
  }
  return r == kTDTraverseSkipChildren ? kTDTraverseContinue : r;
}

// The context lives in the OMId, so a refnum without an OMId has none.
const QXContext* TDRefnumImp::GetContext() const { return m_omId ? m_omId->GetContext() : nullptr; }

void TDRefnumImp::SetContext(const QXContext* context) {
  ClearHashValue();
  // An interned OMId is shared by every refnum that checked in an equal one
  // and is read by other threads meanwhile: it is never written. It holds no
  // context, and its cached hash stays right.
  if (m_omId && !m_omId->IsReadOnlyOMId()) m_omId->SetContext(context);
}

// As with GetContext, a refnum without an OMId answers false.
bool TDRefnumImp::HoldsContext() const { return m_omId ? m_omId->HoldsContext() : false; }

// A null omId is always accepted and clears the refnum. A non-null OMId of a different kind from
// the current one is refused with 1 and leaves the refnum unchanged, which is why GiveOMId clears
// first. The cached hash is cleared in either case.
int32_t TDRefnumImp::SetOMId(const TDOMIdImpPtr& omId) {
  ClearHashValue();
  if (omId && m_omId && omId->GetOMIdKind() != m_omId->GetOMIdKind()) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdOtherKindOMId, "Can't replace an OMId with one of a different refnum kind.");
    return 1;
  }
  m_omId = omId;
  return 0;
}

// --- TDRefnumImp: the cookie --------------------------------------------------------------

uint32_t TDRefnumImp::FlatDataSize(QXDataWriter* writer, const void* data) const {
  // A refnum that is not a tag flattens as a 4-byte cookie. A tag takes the manager's text size
  // plus 4, or plus 5 for user-defined kinds when the writer's version lies in the extra-byte
  // range: 10 bytes of text give 14, or 15 in that range. A user-defined tag that flattens its
  // object, given a writer, also adds the object manager's flattened size.
  if (!IsRefnumTag()) return 4;
  const int32_t text = RefnumTextSize(*this, data);
  uint32_t size = static_cast<uint32_t>(text) + 4;
  // Without a writer the version is 0, below the range, so no extra byte is counted.
  const uint32_t version = writer ? writer->GetVersion() : 0;
  if (version >= kVersionExtraTextByteFirst && version < kVersionExtraTextByteEnd && IsAnyUserDefinedRefKind())
    size = static_cast<uint32_t>(text) + 5;
  if (IsUserDefinedTagFlattenRef() && writer) {
    if (IObjectManagerForTyphold* m = TDObjectManagerOrReport()) {
      // A read-only handle around this very refnum is passed to the object manager. The const_cast
      // is needed because the handle takes a non-const implementation pointer.
      const TDRRefnum self(TDImpPtr(const_cast<TDRefnumImp*>(this)), 1);
      size += static_cast<uint32_t>(
          m->FlattenRefnumObject(self, data, 0, writer->GetDsp(), writer, writer->GetMode(), text + 4));
    }
  }
  return size;
}

// Tags and user-defined class instances flatten to sizes that vary by datum, as FlatDataSize
// computes, so they are not fixed size.
int32_t TDRefnumImp::IsFlatDataFixedSize() const { return (IsRefnumTag() || IsUDClassInst()) ? 0 : 1; }

// Reads count 4-byte cookies and returns how far the buffer advanced; count 3 reads 12 bytes. The
// total is formed in 64 bits, so a byte size beyond 32 bits sets kOutOfRange instead of wrapping.
// If the reader already holds an error, or the bytes are not available, nothing is copied and the
// output is zeroed. The caller's error records only the first failure.
int32_t TDRefnumImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  InputBuf* buffer = reader ? reader->GetBuffer() : nullptr;
  if (!buffer || count <= 0) return 0;
  const uint32_t before = buffer->GetPosition();
  const uint64_t total = 4ull * static_cast<uint32_t>(count);
  const size_t bytes = static_cast<size_t>(count) * 4;
  if (reader->GetVersion() < kVersionCookies) {
    // Such data hold cookies of processes long gone: skipped, read as 0.
    if (total > UINT32_MAX) reader->SetError(kOutOfRange);
    else reader->ReadBytes(nullptr, static_cast<uint32_t>(total));
    if (data) std::memset(data, 0, bytes);
    return static_cast<int32_t>(buffer->GetPosition() - before);
  }
  const uint8_t* in = nullptr;
  if (reader->GetError() == kNoError) {
    ZvErr status = kNoError;
    if (total <= UINT32_MAX) in = buffer->GetBytes(static_cast<uint32_t>(total), &status);
    if (!in) {
      if (status == kNoError) status = kOutOfRange;
      reader->SetError(status);
      if (error && *error == kNoError) *error = status;
    }
  }
  if (data) {
    auto* out = static_cast<uint8_t*>(data);
    if (!in) {
      std::memset(out, 0, bytes);
    } else {
      const Endianizer* e = reader->GetEndianizer();
      // Each cookie is converted to the reader's byte order on its own, 4 bytes at a time, through
      // the reader's endianizer.
      for (size_t i = 0; i < bytes; i += 4) e->Copy32(in + i, out + i);
    }
  }
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

// Writes count 4-byte cookies through the writer's endianizer and returns how far the buffer
// advanced. Sizes above 0x7FFFFFFF are refused with kOutOfRange before anything is reserved. A
// failed reservation sets the writer's error, and the caller's error if it had none. With null
// data, the reserved bytes are written as zero cookies.
int32_t TDRefnumImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  OutputBuf* buffer = writer ? writer->GetBuffer() : nullptr;
  if (!buffer || count <= 0) return 0;
  const uint32_t before = buffer->GetPosition();
  const uint64_t total = 4ull * static_cast<uint32_t>(count);
  ZvErr status = kNoError;
  uint8_t* out = nullptr;
  if (total > 0x7FFFFFFF) status = kOutOfRange;
  else out = buffer->Reserve(static_cast<uint32_t>(total), &status);
  if (status != kNoError) {
    writer->SetError(status);
    if (error && *error == kNoError) *error = status;
  } else if (out) {
    const size_t bytes = static_cast<size_t>(total);
    if (!data) {
      std::memset(out, 0, bytes);
    } else {
      const Endianizer* e = writer->GetEndianizer();
      const auto* in = static_cast<const uint8_t*>(data);
      for (size_t i = 0; i < bytes; i += 4) e->Copy32(in + i, out + i);
    }
  }
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

// Copies one 4-byte cookie, so src and dst must each hold at least 4 bytes.
ZvErr TDRefnumImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  std::memcpy(dst, src, 4);
  return kNoError;
}

// The kind check comes first. It passes for the same kind, a generic source, a tag going to a
// string, or a plain-number destination; a non-refnum destination counts as kind 0. Then, in
// order: a tag going to a string is rendered by the reference manager, bounded by the
// destination's string length (-1 when it has none); pointer and 64-bit integers come only from
// user-defined or Ocul refnums; 32-bit integers come from any refnum except RC refnums; then
// refnum to refnum; anything else is refused.
ZvErr TDRefnumImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t) const {
  const OMIdKind s = GetRefnumKind();
  const OMIdKind d = destination->IsRefnum() ? TDRefnumKindOf(destination) : 0;
  const int16_t c = destination->GetTypeCode();
  if (d != s && s != kOMIdKindGeneric && !(c == kTDStringCode && IsRefnumTag()) && !IsPlainCookieNumber(c)) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, kIdConvertKind);
    ds << "CopyDataConvert refkind=" << DbgFmtHex(static_cast<uint32_t>(d))
       << ", refkindSrc=" << DbgFmtHex(static_cast<uint32_t>(s));
    ds.Process();
    return kBadArgument;
  }
  if (IsRefnumTag() && c == kTDStringCode) {
    IReferenceManagerForTyphold* m = TDReferenceManagerOrReport();
    if (!m) return kGenericFailure;
    const int32_t bound =
        destination->IsStringBase() ? static_cast<const TDStringBaseImp*>(destination)->GetStringLen() : -1;
    return TDRefnumUsesEightBytes(*this) ? m->RefnumToString64(src, dst, bound) : m->RefnumToString(src, dst, bound);
  }
  // A user-defined refnum's number comes from the object manager. An Ocul refnum's number is its
  // 4-byte cookie, or 0 for a null src. Either is stored zero-extended into the destination. An
  // object-manager error still stores the value and is then returned.
  if (c == kTDPtrCode || c == kTDInt64Code || c == kTDUInt64Code) {
    if (!IsUserDefinedRef() && !IsOculRef()) return RefuseConversion(c, true);
    uint32_t v = 0;
    ZvErr err = kNoError;
    if (IsUserDefinedRef()) {
      IObjectManagerForTyphold* m = TDObjectManagerOrReport();
      if (!m) return kGenericFailure;
      uint32_t unused = 0;
      err = m->ConvertRefnumToNumber(src, &v, &unused);
    } else if (src) {
      std::memcpy(&v, src, 4);
    }
    // A pointer-sized integer is as wide as the target's pointers.
    StoreNumber(dst, v, c == kTDPtrCode ? destination->DataSizeCore(nullptr) : 8);
    return err;
  }
  if (c == kTDInt32Code || c == kTDUInt32Code) {
    // The 4-byte cookie itself is copied; RC refnums are refused.
    if (IsRCRefnum()) return RefuseConversion(c, true);
    std::memcpy(dst, src, 4);
    return kNoError;
  }
  if (c == kTDRefnumCode) {
    // Two user-defined refnums copy 8 bytes when the manager uses eight-byte refnums. Otherwise
    // the cookie is 4 bytes and both sides must agree on being RC refnums, so an RC refnum never
    // converts to a non-RC one or back.
    if (IsAnyUserDefinedRefKind() && destination->IsAnyUserDefinedRefKind() && TDRefnumUsesEightBytes(*this)) {
      std::memcpy(dst, src, 8);
      return kNoError;
    }
    if ((IsRCRefnum() != 0) != (destination->IsRCRefnum() != 0)) return RefuseConversion(c, true);
    std::memcpy(dst, src, 4);
    return kNoError;
  }
  return RefuseConversion(c, false);
}

// --- Handles ------------------------------------------------------------------------------

TDRRefnum::TDRRefnum(const TDImpPtr& imp, int32_t check)
    : TDR(imp, TDKindResult(imp, check, &TDImp::IsRefnum), 0) {}

namespace {

// A new writable refnum made by the factory of the OMId's kind on that very
// OMId; null (reported) for a kind without factory.
TDImpPtr RefnumOnOMId(const TDOMId& omId) {
  // A null OMId gives a null result without a report; only a kind with no factory is reported. The
  // factory receives the OMId's own implementation and no context.
  if (!omId) return TDImpPtr();
  const OMIdKind kind = omId.GetObjectType();
  const TDRefnumFactory* factory = GetRefnumFactory(kind);
  if (!factory) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdNoFactoryForOMId);
    ds << "TDWRefnum(): for omid kind " << static_cast<uint32_t>(kind) << " is unimplemented";
    ds.Process();
    return TDImpPtr();
  }
  return factory->create(omId.OMIdGetImpForInternalUseOnly(), nullptr);
}

// Casts away const so that a writable handle can change the implementation it holds. Gives null
// for null or non-refnum types.
TDRefnumImp* MutableRefnum(const TDImpPtr& imp) { return const_cast<TDRefnumImp*>(TDAsRefnum(imp.get())); }

}  // namespace

// The refnum made on the OMId is checked in before it is stored. If none could be made, the handle
// keeps its default.
TDRRefnum::TDRRefnum(const TDROMId& omId) {
  TDImpPtr made = RefnumOnOMId(omId);
  if (made) m_imp = made->CheckIn();
}

TDROMId TDRRefnum::GetOMId() const {
  const TDRefnumImp* r = TDAsRefnum(m_imp.get());
  return r ? TDROMId(r->GetOMId()) : TDROMId();
}

OMIdKind TDRRefnum::GetRefnumKind() const { return TDRefnumKindOf(m_imp.get()); }

TDWRefnum::TDWRefnum(const TDImpPtr& imp, int32_t check)
    : TDW(imp, TDKindResult(imp, check, &TDImp::IsRefnum), 0) {}

// Unlike the read-only handle, the writable one keeps the new refnum un-interned so it can still
// be changed.
TDWRefnum::TDWRefnum(const TDWOMId& omId) { m_imp = RefnumOnOMId(omId); }

TDWOMId TDWRefnum::GetOMId() const {
  const TDRefnumImp* r = TDAsRefnum(m_imp.get());
  return r ? TDWOMId(r->GetOMId()) : TDWOMId();
}

OMIdKind TDWRefnum::GetRefnumKind() const { return TDRefnumKindOf(m_imp.get()); }

// A null or non-refnum handle fails with kGenericFailure. Otherwise the implementation's answer is
// returned unchanged, which is 1 when the OMId is of a different kind.
ZvErr TDWRefnum::SetOMId(const TDWOMId& omId) const {
  TDRefnumImp* r = MutableRefnum(m_imp);
  if (!r) return kGenericFailure;
  return r->SetOMId(omId.OMIdGetImpForInternalUseOnly());
}

// --- The factory tables ---------------------------------------------------------------------

void RegisterRefnumFactory(uint32_t kind, const TDRefnumFactory* factory) {
  // Kinds beyond the table are reported and ignored.
  if (kind >= kNumRefnumKinds) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdBadFactoryKind, "Registering an invalid refnum factory");
    return;
  }
  // GetRefnumFactory also answers the library's factory for a kind never stored, so replacing a
  // library kind is reported as a re-registration too. The new factory is stored all the same.
  if (GetRefnumFactory(kind))
    DbgReport(__FILE__, __LINE__, kDbgError, kIdFactoryTwice, "Reregistering a refnum factory");
  g_factories[kind] = factory;
  // The kind is marked as stored even for a null factory, which then hides the library's factory
  // for that kind.
  g_stored[kind] = true;
}

// Out-of-range kinds have no factory. A stored kind answers whatever the host stored, which may be
// null. Any other kind asks TDLibraryRefnumFactory.
const TDRefnumFactory* GetRefnumFactory(uint32_t kind) {
  if (kind >= kNumRefnumKinds) return nullptr;
  return g_stored[kind] ? g_factories[kind] : TDLibraryRefnumFactory(kind);
}

// Reads the refnum kind as a 16-bit value from the record. A read failure returns null without
// touching *error, since the reader holds the error. A negative kind, or one without a factory, is
// reported and sets kGenericFailure. The factory receives no OMId and the reader's context.
TDImpPtr TDRefnumsFactory::CreateTD(TDDataReader* reader, int16_t, ZvErr* error) const {
  if (!reader) return TDImpPtr();
  const int16_t kind = reader->ReadI16();
  if (reader->GetError() != kNoError) return TDImpPtr();
  const TDRefnumFactory* factory = kind >= 0 ? GetRefnumFactory(static_cast<uint32_t>(kind)) : nullptr;
  if (!factory) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdBadKindRead);
    ds << "ConstructEltTD(): refnum kind " << static_cast<int32_t>(kind) << " is invalid.";
    ds.Process();
    if (error) *error = kGenericFailure;
    return TDImpPtr();
  }
  return factory->create(TDOMIdImpPtr(), reader->GetContext());
}

// This is the instance of the type-code factory for refnum records defined in this file.
const TDRefnumsFactory kTDRefnumsFactory;

// --- Text form ------------------------------------------------------------------------------

ZvErr TDTextFormRefnumMade(const TDR& made, TDR* out) {
  // A null result means the maker could not allocate, hence kOutOfMemory. out is written only on
  // success.
  if (made.IsNull()) return kOutOfMemory;
  *out = made;
  return kNoError;
}

// The six kinds listed first always go to the container family. The user-defined kinds and IVI go
// to the RC family only when a linker refnum is given, and event registration goes to its family
// only when it has events. The auto kind is built on the given OMId. Without those details, each
// of these kinds falls through to the by-kind-alone path below.
ZvErr TDTextFormMakeRefnum(const TDTextFormRefnum& refnum, TDR* out) {
  const uint32_t kind = refnum.kind;
  switch (kind) {
    case kOMIdKindQXObj:
    case kOMIdKindNotifier:
    case kOMIdKindQueue:
    case kOMIdKindFIFO:
    case kOMIdKindUserEvent:
    case kOMIdKindDataValue:
      return TDTextFormMakeContainerRefnum(refnum, out);
    case kOMIdKindIVI:
    case kOMIdKindUserDefined:
    case kOMIdKindUserDefinedTag:
      if (!refnum.linkerRefnum.IsNull()) return TDTextFormMakeRCRefnum(refnum, out);
      break;
    case kOMIdKindEventReg:
      if (refnum.hasEvents) return TDTextFormMakeEventRegRefnum(refnum, out);
      break;
    case kOMIdKindAuto:
      // The auto kind is made through the read-only refnum constructor on the given OMId. A
      // failure there answers kGenericFailure, not kOutOfMemory.
      if (refnum.omId) {
        const TDRRefnum made(*refnum.omId);
        if (made.IsNull()) return kGenericFailure;
        *out = made;
        return kNoError;
      }
      break;
    default:
      break;
  }
  // The refnums the text names by kind alone, made by their kind's factory.
  const bool byKindAlone = kind == 0 || kind == 2 || kind == 4 || kind == 5 || kind == 16 || kind == 27 ||
                           kind == 34 || kind == 35 || kind == kOMIdKindEventReg;
  if (byKindAlone) {
    // A kind whose host-stored factory is null has no factory here and falls through to the report
    // below.
    if (const TDRefnumFactory* factory = GetRefnumFactory(kind)) {
      const TDImpPtr made = factory->create(TDOMIdImpPtr(), nullptr);
      // The new refnum is checked in. A failed creation reaches TDTextFormRefnumMade as a null
      // handle and becomes kOutOfMemory.
      return TDTextFormRefnumMade(TDR(made ? made->CheckIn() : TDImpPtr(), 1), out);
    }
  }
  // Every kind not made above, including a listed kind without a factory, is reported and answers
  // kNotSupported with out untouched.
  DebugStream ds(__FILE__, __LINE__, kDbgError, kIdNoTextFormKind);
  ds << "InterpretedStringToType: no refnum kind " << kind << " in this build";
  ds.Process();
  return kNotSupported;
}
