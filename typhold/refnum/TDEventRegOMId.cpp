// Event-registration OMIds: the event infos with their dictionary, the
// OMId's list of infos, its record parts, hash, equality, order and graded
// comparison, check-in and check-out, and the handles.
#include "typhold/TDEventRegOMId.h"

#include <new>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDContainer.h"
#include "TDOMIdLists.h"
#include "zorvik/DebugStream.h"

namespace {

// Report ids of this file.
constexpr uint32_t kIdNoInternals = 0x2A3D53C3;
constexpr uint32_t kIdDebugLine = 0x0e220001;

// The most infos a list holds.
constexpr int32_t kMaxInfos = 0x3FFFFFFF;
// An info in a record: flags, code and at least a two-byte index.
constexpr uint32_t kMinInfoRecord = 8;
// The comparison of two event data types in the first pass.
constexpr int32_t kCmpEventData = static_cast<int32_t>(0x80000008u);

void ReportNoInternals(int32_t line) {
  DbgReport(__FILE__, line, kDbgInfo2, kIdNoInternals, "This type descriptor has no internals!");
}

const char* AsText(const unsigned char* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

using InfoPtr = TDEventRegOMIdInfoImpPtr;

InfoPtr NewInfo(int16_t flags, uint32_t code, const TDImpPtr& sub) {
  return InfoPtr(new (std::nothrow) TDEventRegOMIdInfoImp(flags, code, sub));
}

}  // namespace

// --- Event infos ------------------------------------------------------------------

TDEventRegOMIdInfoImp::TDEventRegOMIdInfoImp(int16_t flags, uint32_t code, const TDImpPtr& sub)
    : m_flags(flags), m_code(code), m_sub(sub) {}

// The hash rotates the sign-extended flags left by eight bits and adds the code and, if present,
// the data type's hash: flags 1 and code 0x10 give 0x100 + 0x10 = 0x110 before the data type is
// added, while flags -1 stay 0xFFFFFFFF after the rotation.
int32_t TDEventRegOMIdInfoImp::ComputeHashValue() const {
  uint32_t hash = tdomidlists::RotateLeft(static_cast<uint32_t>(static_cast<int32_t>(m_flags)), 8) + m_code;
  if (m_sub) hash += static_cast<uint32_t>(m_sub->GetHashValue());
  return static_cast<int32_t>(hash);
}

void TDEventRegOMIdInfoImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  hasher.AddPair(static_cast<uint16_t>(m_flags), m_code);
  // A missing data type adds the word 1 << 32 in place of a table hash, so an info without one
  // still contributes a word after its flags and code.
  hasher.AddWord(m_sub ? uint64_t{m_sub->GetTableHash()} : uint64_t{1} << 32);
}

int32_t TDEventRegOMIdInfoImp::IsSameAs(const TDEventRegOMIdInfoImp& other) const {
  if (this == &other) return 1;
  return (m_flags == other.m_flags && m_code == other.m_code && TDOMIdSameMembers(m_sub, other.m_sub)) ? 1 : 0;
}

// Orders by flags as signed numbers, then by code compared unsigned, then by data type; a missing
// data type sorts before a present one, for example null against present gives 0 - 1 = -1, and two
// missing ones compare equal.
int32_t TDEventRegOMIdInfoImp::CompareForSorting(const TDEventRegOMIdInfoImp& other) const {
  if (const int32_t d = static_cast<int32_t>(m_flags) - static_cast<int32_t>(other.m_flags)) return d;
  if (m_code != other.m_code) return m_code > other.m_code ? 1 : -1;
  if (!m_sub || !other.m_sub) return (m_sub ? 1 : 0) - (other.m_sub ? 1 : 0);
  return TD(m_sub, 1).CompareForSorting(TD(other.m_sub, 1));
}

ZvErr TDEventRegOMIdInfoImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const {
  *size += 6;
  return m_sub ? TDOMIdAddMemberSize(size, writer, m_sub) : kNoError;
}

ZvErr TDEventRegOMIdInfoImp::FlattenInfoForSaving(TDDataWriter* writer) const {
  // Only the data type is written here; the flags and code follow later in
  // FlattenInfoPartsForSaving, which refers to the data type by its index in the writer.
  return TDOMIdFlattenMember(writer, m_sub);
}

ZvErr TDEventRegOMIdInfoImp::FlattenInfoPartsForSaving(TDDataWriter* writer) const {
  if (!m_sub) return kGenericFailure;
  int32_t index = -1;
  // The index lookup runs before anything is written, so a failure leaves no partial info record
  // in the writer.
  const ZvErr err = TDOMIdMemberIndex(writer, m_sub, &index);
  if (err != kNoError) return err;
  writer->WriteI16(m_flags);
  writer->WriteU32(m_code);
  writer->WriteVariableSizeField(index);
  return kNoError;
}

ZvErr TDEventRegOMIdInfoImp::ConstructInfo(TDDataReader* reader) {
  // The cached hash is dropped because every field is about to change.
  ClearHashValue();
  m_flags = reader->ReadI16();
  m_code = reader->ReadU32();
  // Flags and code are read before the reader's error is checked, so one check covers both reads.
  if (reader->GetError() != kNoError) return reader->GetError();
  // The data type is taken from the reader's load table rather than read inline; an empty result
  // fails the whole info.
  m_sub = reader->RetrieveTDFromLoadTable();
  return m_sub ? kNoError : kGenericFailure;
}

TDTraverseValue TDEventRegOMIdInfoImp::TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse) {
  return TDOMIdTraverseMember(*this, m_sub, visit, user, shouldRecurse);
}

void TDEventRegOMIdInfoImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  // The info's own lines use the extended prefix, while the data type is printed with the caller's
  // prefix.
  TDExtendDebugPrefix(prefix, inner);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(inner) << "event code = " << DbgFmtNum("0x%08x", m_code);
    ds.Process();
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(inner) << "event flags = " << DbgFmtNum("0x%04x", static_cast<uint32_t>(static_cast<uint16_t>(m_flags)));
    ds.Process();
  }
  if (m_sub) m_sub->PrintDebugStr(prefix);
}

TDEventRegOMIdInfoImpPtr TDEventRegOMIdInfoImp::CheckIn() const {
  EventRegOMIdInfoDictionary& dictionary = TheEventRegOMIdInfoDictionary();
  // A matching info already in the dictionary is returned as it is, and no new info is made.
  if (InfoPtr found = dictionary.Lookup(*this)) return found;
  TDImpPtr sub;
  if (m_sub) {
    // The data type is checked in first so that an interned info refers only to an interned data
    // type; a failed check-in gives an empty result.
    sub = m_sub->CheckIn();
    if (!sub) return InfoPtr();
  }
  InfoPtr made = NewInfo(m_flags, m_code, sub);
  if (!made) return made;
  made->m_interned = true;
  // Without room in the dictionary the new info stays unshared.
  dictionary.InsertOrGet(made);
  return made;
}

TDEventRegOMIdInfoImpPtr TDEventRegOMIdInfoImp::Copy() const {
  TDImpPtr sub;
  if (m_sub) {
    // The copy gets its own writable data type, so editing it does not reach the original's data
    // type.
    sub = m_sub->CloneOrCheckOut();
    if (!sub) return InfoPtr();
  }
  return NewInfo(m_flags, m_code, sub);
}

EventRegOMIdInfoDictionary& TheEventRegOMIdInfoDictionary() {
  // Created on first use and never deleted, so the dictionary outlives every static object that
  // might still refer to it.
  static EventRegOMIdInfoDictionary* dictionary = new EventRegOMIdInfoDictionary();
  return *dictionary;
}

// --- The OMId ----------------------------------------------------------------------

TDEventRegOMIdImp::TDEventRegOMIdImp(const TDEventRegOMIdInfoImpPtr& info) : TDOMIdImp(kOMIdKindEventReg) {
  // If push_back throws, the OMId is built with an empty list.
  try {
    m_list.push_back(info);
  } catch (...) {
  }
}

int32_t TDEventRegOMIdImp::ComputeHashValue() const {
  // The base OMId's hash is folded together with the hash of the info list.
  return static_cast<int32_t>(tdomidlists::Hash(static_cast<uint32_t>(TDOMIdImp::ComputeHashValue()), m_list));
}

void TDEventRegOMIdImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDOMIdImp::AddTableHashContent(hasher);
  tdomidlists::AddTableHash(m_list, hasher);
}

int32_t TDEventRegOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (this == &other) return 1;
  if (!TDOMIdImp::IsSameAs(other)) return 0;
  // The cast assumes other is an event-registration OMId once the base comparison has passed.
  return tdomidlists::Same(m_list, static_cast<const TDEventRegOMIdImp&>(other).m_list) ? 1 : 0;
}

int32_t TDEventRegOMIdImp::CompareForSorting(const TDOMIdImp* other) const {
  int32_t order = 0;
  // When OrderedByClass settles the order it is returned directly; otherwise the two lists decide.
  if (OrderedByClass(this, other, &order)) return order;
  return tdomidlists::Compare(m_list, static_cast<const TDEventRegOMIdImp*>(other)->m_list);
}

TDOMIdImpPtr TDEventRegOMIdImp::Rebuilt(bool readOnly, InfoPtr (*step)(const InfoPtr&)) const {
  auto* made = new (std::nothrow) TDEventRegOMIdImp();
  if (!made) return TDOMIdImpPtr();
  // held owns the new OMId before any early return, so a failed rebuild does not leak it.
  TDOMIdImpPtr held(made);
  try {
    made->m_list.reserve(m_list.size());
    for (const InfoPtr& info : m_list) {
      if (!info) {
        // Empty entries are kept as empty so every info keeps its position.
        made->m_list.push_back(InfoPtr());
        continue;
      }
      InfoPtr next = step(info);
      // An OMId that lost an info would be another OMId.
      if (!next) return TDOMIdImpPtr();
      made->m_list.push_back(next);
    }
  } catch (...) {
    return TDOMIdImpPtr();
  }
  // The flags are copied only after every info has been rebuilt; readOnly marks the result as
  // writable or read-only.
  made->CopyFlagsFrom(*this, readOnly);
  return held;
}

TDOMIdImpPtr TDEventRegOMIdImp::CloneOrCheckOut() const {
  // Each info is copied with its own writable data type, giving a writable OMId.
  return Rebuilt(false, [](const InfoPtr& info) { return info->Copy(); });
}

TDOMIdImpPtr TDEventRegOMIdImp::CheckIn() const {
  if (TDOMIdImpPtr found = TheOMIdDictionary().Lookup(*this)) return found;
  // On a dictionary miss, the OMId is rebuilt from interned infos as read-only and then handed to
  // InternCopy.
  return InternCopy(Rebuilt(true, [](const InfoPtr& info) { return info->CheckIn(); }));
}

void TDEventRegOMIdImp::Accept(ITDVisitor* visitor) {
  TDOMIdAcceptAs<TDREventRegOMId, TDWEventRegOMId>(this, visitor);
}

// An info is visited as the interned OMId of that one info, always through
// the read-only operation.
void TDEventRegOMIdInfoImp::Accept(ITDVisitor* visitor) {
  if (!visitor) return;
  TDREventRegOMId omId{TDREventRegOMIdInfo(InfoPtr(this))};
  TDVisit(*visitor, omId);
}

TDEventRegOMIdInfoImpPtr TDEventRegOMIdImp::GetElt(uint32_t i) const {
  if (i >= m_list.size()) return InfoPtr();
  const InfoPtr& info = m_list[i];
  // An index out of range, an empty entry or an info without a data type gives an empty result.
  if (!info || !info->GetSubTDNoCopy()) return InfoPtr();
  // An info whose data type is read-only is shared as it is; any other is copied so edits through
  // the result do not reach the stored info.
  if (info->GetSubTDNoCopy()->IsReadOnlyTD()) return info;
  return info->Copy();
}

TDEventRegOMIdInfoImpPtr TDEventRegOMIdImp::Storable(const InfoPtr& info, ZvErr* status) const {
  // status is set only on failure; a successful call leaves it untouched.
  if (!info || !info->GetSubTDNoCopy()) {
    *status = kBadArgument;
    return InfoPtr();
  }
  if (info->GetSubTDNoCopy()->IsReadOnlyTD()) return info;
  InfoPtr copy = info->Copy();
  if (!copy) *status = kOutOfMemory;
  return copy;
}

ZvErr TDEventRegOMIdImp::Append(const InfoPtr& info) {
  // Inserting at the current size appends.
  return Insert(info, static_cast<uint32_t>(m_list.size()));
}

ZvErr TDEventRegOMIdImp::Insert(const InfoPtr& info, uint32_t i) {
  // The hash is dropped even if the insert then fails.
  ClearHashValue();
  // i may equal the size: with three infos, 3 appends and 4 gives kBadArgument.
  if (i > m_list.size()) return kBadArgument;
  ZvErr status = kNoError;
  const InfoPtr stored = Storable(info, &status);
  if (!stored) return status;
  try {
    m_list.insert(m_list.begin() + static_cast<ptrdiff_t>(i), stored);
  } catch (...) {
    return kGenericFailure;
  }
  return kNoError;
}

ZvErr TDEventRegOMIdImp::Replace(const InfoPtr& info, uint32_t i) {
  ClearHashValue();
  // Unlike Insert, i must name an existing info.
  if (i >= m_list.size()) return kBadArgument;
  ZvErr status = kNoError;
  const InfoPtr stored = Storable(info, &status);
  if (!stored) return status;
  m_list[i] = stored;
  return kNoError;
}

ZvErr TDEventRegOMIdImp::Remove(uint32_t i) {
  ClearHashValue();
  return tdomidlists::Remove(m_list, i);
}

void TDEventRegOMIdImp::RemoveAll() {
  ClearHashValue();
  m_list.clear();
}

ZvErr TDEventRegOMIdImp::Reserve(int32_t n) {
  // A count of zero or less, or one the capacity already holds, needs no work.
  if (n <= 0 || static_cast<size_t>(n) <= m_list.capacity()) return kNoError;
  if (n > kMaxInfos) return kOutOfMemory;
  try {
    m_list.reserve(static_cast<size_t>(n));
  } catch (...) {
    return kOutOfMemory;
  }
  return kNoError;
}

ZvErr TDEventRegOMIdImp::FlattenOMIdForSaving(TDDataWriter* writer) const {
  for (const InfoPtr& info : m_list) {
    // Empty entries write nothing here.
    if (!info) continue;
    const ZvErr err = info->FlattenInfoForSaving(writer);
    if (err != kNoError) return err;
  }
  return kNoError;
}

ZvErr TDEventRegOMIdImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const {
  ZvErr err = TDOMIdImp::GetFlatSizeForSaving(size, writer);
  if (err != kNoError) return err;
  *size += 4;
  for (const InfoPtr& info : m_list) {
    if (!info) {
      *size += 6;
      continue;
    }
    err = info->GetFlatSizeForSaving(size, writer);
    if (err != kNoError) return err;
  }
  return kNoError;
}

ZvErr TDEventRegOMIdImp::FlattenOMIdPartsForSaving(TDDataWriter* writer) const {
  // Every info needs its data type in the record: an OMId with one that has
  // none is refused before anything of it is written.
  for (const InfoPtr& info : m_list) {
    if (!info || !info->GetSubTDNoCopy()) return kGenericFailure;
  }
  // Record order: base parts, then the count of infos, then each info's flags, code and data type
  // index.
  ZvErr err = TDOMIdImp::FlattenOMIdPartsForSaving(writer);
  if (err != kNoError) return err;
  writer->WriteU32(static_cast<uint32_t>(m_list.size()));
  for (const InfoPtr& info : m_list) {
    err = info->FlattenInfoPartsForSaving(writer);
    if (err != kNoError) return err;
  }
  return writer->GetError();
}

ZvErr TDEventRegOMIdImp::ConstructOMId(TDDataReader* reader) {
  ClearHashValue();
  const uint32_t count = reader->ReadU32();
  // Each info takes at least eight bytes of the record, so a count the remaining data cannot hold
  // is refused before any memory is reserved.
  if (!reader->CheckCountFits(count, kMinInfoRecord)) return reader->GetError();
  // A failed Reserve ends the loop before any info is read, and its error is returned.
  ZvErr err = Reserve(static_cast<int32_t>(count));
  for (uint32_t n = 0; n < count && err == kNoError; ++n) {
    InfoPtr info = NewInfo(0, 0, TDImpPtr());
    if (!info) return kOutOfMemory;
    err = info->ConstructInfo(reader);
    // Append stores a copy of the info if its loaded data type is not read-only.
    if (err == kNoError) err = Append(info);
  }
  // A count of zero leaves the list empty and returns the reader's error.
  return err != kNoError ? err : reader->GetError();
}

TDTraverseValue TDEventRegOMIdImp::TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse) {
  for (InfoPtr& info : m_list) {
    if (!info) continue;
    const TDTraverseValue r = info->TraverseTD(visit, user, shouldRecurse);
    // A replaced data type changes the info, and with it this OMId.
    if (!info->HashIsValid()) ClearHashValue();
    // Any result other than continue stops the walk over the remaining infos.
    if (r != kTDTraverseContinue) return r;
  }
  return kTDTraverseContinue;
}

void TDEventRegOMIdImp::PrintDebugStr(const unsigned char* prefix) const {
  // The infos are printed before the base OMId's lines.
  tdomidlists::PrintDebugLines(prefix, m_list, kIdDebugLine);
  TDOMIdImp::PrintDebugStr(prefix);
}

namespace {

// The first difference of the event data types under the options; 64 for a
// missing info, data type or a different event code.
int32_t CmpEventData(const InfoPtr& a, const InfoPtr& b, int32_t options) {
  // The flags are not compared, only the code and the data type.
  if (!a || !b || a->GetEventCode() != b->GetEventCode()) return kOMIdCmpDiffer;
  const TDImpPtr& x = a->GetSubTDNoCopy();
  const TDImpPtr& y = b->GetSubTDNoCopy();
  if (!x || !y) return kOMIdCmpDiffer;
  return x->CmpTDCommon(y.get(), options);
}

}  // namespace

// The flags take no part: the same events with the same data match.
int32_t TDEventRegOMIdImp::OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const {
  const List& theirs = static_cast<const TDEventRegOMIdImp*>(other)->m_list;
  // Lists of different lengths never match.
  if (m_list.size() != theirs.size()) return kOMIdCmpDiffer;
  for (size_t i = 0; i < m_list.size(); ++i) {
    // The first pass uses the fixed options and stops at the first info pair that differs.
    if (CmpEventData(m_list[i], theirs[i], kCmpEventData)) return kOMIdCmpDiffer;
  }
  // Without kOMIdModeAskHost the second pass is skipped and the lists count as matching.
  if (!(mode & kOMIdModeAskHost)) return 0;
  for (size_t i = 0; i < m_list.size(); ++i) {
    // The second pass returns the first nonzero result under the caller's mode.
    if (const int32_t r = CmpEventData(m_list[i], theirs[i], mode)) return r;
  }
  return 0;
}

// --- Info handles ----------------------------------------------------------------------

uint32_t TDEventRegOMIdInfo::GetEventCode() const {
  // A handle without an info reports it and returns 0.
  if (m_imp) return m_imp->GetEventCode();
  ReportNoInternals(__LINE__);
  return 0;
}

int16_t TDEventRegOMIdInfo::GetEventCodeFlags() const {
  if (m_imp) return m_imp->GetEventCodeFlags();
  ReportNoInternals(__LINE__);
  return 0;
}

TDREventRegOMIdInfo::TDREventRegOMIdInfo(int16_t flags, uint32_t code, const TDR& sub) {
  const InfoPtr made = NewInfo(flags, code, sub.GetImpPtr());
  // The new info is checked in at once; if allocation or check-in fails, m_imp is left unset.
  if (made) m_imp = made->CheckIn();
}

TDR TDREventRegOMIdInfo::GetSubTD() const {
  if (!m_imp) {
    ReportNoInternals(__LINE__);
    return TDR();
  }
  return TDR(m_imp->GetSubTDNoCopy(), 1);
}

// Unlike the read-only handle, the new info is not checked in, so it stays writable.
TDWEventRegOMIdInfo::TDWEventRegOMIdInfo(int16_t flags, uint32_t code, const TDW& sub)
    : TDEventRegOMIdInfo(NewInfo(flags, code, sub.GetImpPtr())) {}

TDW TDWEventRegOMIdInfo::GetSubTD() const {
  if (!m_imp) {
    ReportNoInternals(__LINE__);
    return TDW();
  }
  return TDW(m_imp->GetSubTDNoCopy(), 1);
}

// Copy-on-write: an interned info is replaced by a private one sharing the same data type before
// any setter changes it; if allocation fails, m_imp becomes empty and the setters return
// kOutOfMemory.
TDEventRegOMIdInfoImp* TDWEventRegOMIdInfo::Editable() {
  if (m_imp && m_imp->IsInterned())
    m_imp = NewInfo(m_imp->GetEventCodeFlags(), m_imp->GetEventCode(), m_imp->GetSubTDNoCopy());
  return m_imp.get();
}

ZvErr TDWEventRegOMIdInfo::SetEventCode(uint32_t code) {
  if (!m_imp) {
    ReportNoInternals(__LINE__);
    return kGenericFailure;
  }
  TDEventRegOMIdInfoImp* info = Editable();
  if (!info) return kOutOfMemory;
  info->SetEventCode(code);
  return kNoError;
}

ZvErr TDWEventRegOMIdInfo::SetEventCodeFlags(int16_t flags) {
  if (!m_imp) {
    ReportNoInternals(__LINE__);
    return kGenericFailure;
  }
  TDEventRegOMIdInfoImp* info = Editable();
  if (!info) return kOutOfMemory;
  info->SetEventCodeFlags(flags);
  return kNoError;
}

ZvErr TDWEventRegOMIdInfo::SetSubTD(const TDW* sub) {
  if (!m_imp) {
    ReportNoInternals(__LINE__);
    return kGenericFailure;
  }
  // A null data type is refused before Editable, so no copy of the info is made.
  if (!sub) return kBadArgument;
  TDEventRegOMIdInfoImp* info = Editable();
  if (!info) return kOutOfMemory;
  info->SetSubTD(sub->GetImpPtr());
  return kNoError;
}

// --- OMId handles -------------------------------------------------------------------------

namespace {

// Neither cast checks the kind; handles keep only event-registration OMIds, filtered by
// IfEventReg.
const TDEventRegOMIdImp* EventRegOf(const TDOMIdImpPtr& imp) { return static_cast<const TDEventRegOMIdImp*>(imp.get()); }
TDEventRegOMIdImp* MutableEventRegOf(const TDOMIdImpPtr& imp) { return static_cast<TDEventRegOMIdImp*>(imp.get()); }
TDOMIdImpPtr IfEventReg(const TDOMIdImpPtr& imp) {
  // An OMId of another kind gives an empty handle.
  return (imp && imp->IsEventRegOMId()) ? imp : TDOMIdImpPtr();
}

}  // namespace

TDREventRegOMId::TDREventRegOMId(const TDOMIdImpPtr& imp) : TDROMId(IfEventReg(imp)) {}

TDREventRegOMId::TDREventRegOMId(const TDREventRegOMIdInfo& info) {
  // An OMId holding just this one info is built and checked in; on failure m_imp stays unset.
  const TDOMIdImpPtr made(new (std::nothrow) TDEventRegOMIdImp(info.GetImpForInternalUseOnly()));
  if (made) m_imp = made->CheckIn();
}

TDWEventRegOMId TDREventRegOMId::CheckOut() const {
  // The result is a writable clone; an empty handle gives an empty writable handle.
  return TDWEventRegOMId(m_imp ? m_imp->CloneOrCheckOut() : TDOMIdImpPtr());
}

uint32_t TDREventRegOMId::GetNumElts() const { return m_imp ? EventRegOf(m_imp)->GetNumElts() : 0; }

TDREventRegOMIdInfo TDREventRegOMId::GetEltInfo(int32_t i) const {
  const InfoPtr info = m_imp ? EventRegOf(m_imp)->GetElt(static_cast<uint32_t>(i)) : InfoPtr();
  // Out of range, or for an empty handle, the result is built from flags 0, code 0 and an empty
  // data type.
  return info ? TDREventRegOMIdInfo(info) : TDREventRegOMIdInfo(0, 0, TDR());
}

// A new, empty OMId; if allocation fails the handle is empty.
TDWEventRegOMId::TDWEventRegOMId() : TDWOMId(TDOMIdImpPtr(new (std::nothrow) TDEventRegOMIdImp())) {}

TDWEventRegOMId::TDWEventRegOMId(const TDOMIdImpPtr& imp) : TDWOMId(IfEventReg(imp)) {}

TDWEventRegOMId::TDWEventRegOMId(const TDWEventRegOMIdInfo& info)
    : TDWOMId(TDOMIdImpPtr(new (std::nothrow) TDEventRegOMIdImp(info.GetImpForInternalUseOnly()))) {}

TDREventRegOMId TDWEventRegOMId::CheckIn() const {
  // Checking in an empty handle gives an empty read-only handle.
  return TDREventRegOMId(m_imp ? m_imp->CheckIn() : TDOMIdImpPtr());
}

TDWEventRegOMId TDWEventRegOMId::Clone() const {
  return TDWEventRegOMId(m_imp ? m_imp->CloneOrCheckOut() : TDOMIdImpPtr());
}

uint32_t TDWEventRegOMId::GetNumElts() const { return m_imp ? EventRegOf(m_imp)->GetNumElts() : 0; }

TDWEventRegOMIdInfo TDWEventRegOMId::GetEltInfo(uint32_t i) const {
  const InfoPtr info = m_imp ? EventRegOf(m_imp)->GetElt(i) : InfoPtr();
  // Out of range, the result is a writable info built from flags 0, code 0 and an empty data type.
  return info ? TDWEventRegOMIdInfo(info) : TDWEventRegOMIdInfo(0, 0, TDW());
}

ZvErr TDWEventRegOMId::AppendEltInfo(const TDWEventRegOMIdInfo& info) const {
  // Each editing call changes the OMId the handle points at, although the method is const, and
  // returns kBadArgument for an empty handle.
  return m_imp ? MutableEventRegOf(m_imp)->Append(info.GetImpForInternalUseOnly()) : kBadArgument;
}

ZvErr TDWEventRegOMId::InsertEltInfoAt(const TDWEventRegOMIdInfo& info, uint32_t i) const {
  return m_imp ? MutableEventRegOf(m_imp)->Insert(info.GetImpForInternalUseOnly(), i) : kBadArgument;
}

ZvErr TDWEventRegOMId::ReplaceEltInfoAt(const TDWEventRegOMIdInfo& info, uint32_t i) const {
  return m_imp ? MutableEventRegOf(m_imp)->Replace(info.GetImpForInternalUseOnly(), i) : kBadArgument;
}

ZvErr TDWEventRegOMId::RemoveEltInfo(uint32_t i) const {
  return m_imp ? MutableEventRegOf(m_imp)->Remove(i) : kBadArgument;
}

ZvErr TDWEventRegOMId::RemoveAllEltInfos() const {
  // An empty handle gives kBadArgument; otherwise clearing cannot fail.
  if (!m_imp) return kBadArgument;
  MutableEventRegOf(m_imp)->RemoveAll();
  return kNoError;
}

ZvErr TDWEventRegOMId::ReserveElementCount(int32_t n) const {
  return m_imp ? MutableEventRegOf(m_imp)->Reserve(n) : kBadArgument;
}

// --- The factory ----------------------------------------------------------------------------

TDOMIdImpPtr TDEventRegOMIdFactory::create(OMIdKind, QXContext*) {
  // The kind and context are ignored; every call returns a new, empty event-registration OMId.
  return TDOMIdImpPtr(new (std::nothrow) TDEventRegOMIdImp());
}

// The global factory instance that builds empty event-registration OMIds.
TDEventRegOMIdFactory kTDEventRegOMIdFactory;
