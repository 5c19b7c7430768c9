// IVI OMIds: the subtypes with their dictionary, the OMId's list of
// subtypes after its I/O-base parts, its record parts, hash, equality, order
// and graded comparison, check-in and check-out, and the handles.
#include "typhold/TDIVIOMId.h"

#include <new>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDContainer.h"
#include "TDOMIdLists.h"
#include "zorvik/DebugStream.h"

namespace {

// Report ids of this file.
constexpr uint32_t kIdNoInternals = 0x39867DE3;
// Ids for the debug lines and the two refusals reported below.
constexpr uint32_t kIdDebugLine = 0x0e230001;
constexpr uint32_t kIdTooDeep = 0x0e230002;
constexpr uint32_t kIdTooManySubTypes = 0x0e230003;

// Used when an IVI OMId is built with a null class name.
const unsigned char kDefaultClassName[] = "IVI";
// A subtype in a record: its word and at least the kind of its sub-OMId.
constexpr uint32_t kMinSubTypeRecord = 4;
// The count is a signed 16-bit word.
constexpr size_t kMaxStoredSubTypes = 32767;
// Sub-OMIds of IVI OMIds nest; a record nesting them deeper than this is
// refused rather than read with a recursion as deep as the input is long.
constexpr int kMaxNesting = 32;

// Per thread, so readers on different threads each get their own depth limit.
thread_local int t_nesting = 0;

void ReportNoInternals(int32_t line) {
  DbgReport(__FILE__, line, kDbgInfo2, kIdNoInternals, "This type descriptor has no internals!");
}

// A null prefix prints as empty text.
const char* AsText(const unsigned char* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

using SubTypePtr = TDIVISubTypeImpPtr;

SubTypePtr NewSubType(int16_t word, const TDOMIdImpPtr& subOMId) {
  return SubTypePtr(new (std::nothrow) TDIVISubTypeImp(word, subOMId));
}

}  // namespace

// --- Subtypes ----------------------------------------------------------------------

int32_t TDIVISubTypeImp::ComputeHashValue() const {
  // The word is sign-extended before the unsigned sum, so overflow wraps; example: subtype -1
  // gives 0xFFFFFFFF, plus a sub-OMId hash of 5 gives 4.
  uint32_t hash = static_cast<uint32_t>(static_cast<int32_t>(m_subType));
  if (m_subOMId) hash += static_cast<uint32_t>(m_subOMId->GetHashValue());
  return static_cast<int32_t>(hash);
}

void TDIVISubTypeImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  // The presence flag keeps a subtype without a sub-OMId from hashing like one with it.
  hasher.AddPair(static_cast<uint16_t>(m_subType), m_subOMId ? 1 : 0);
  if (m_subOMId) hasher.AddWord(m_subOMId->GetTableHash());
}

int32_t TDIVISubTypeImp::IsSameAs(const TDIVISubTypeImp& other) const {
  if (this == &other) return 1;
  if (m_subType != other.m_subType) return 0;
  // Two missing sub-OMIds match; one missing does not.
  if (!m_subOMId || !other.m_subOMId) return (!m_subOMId && !other.m_subOMId) ? 1 : 0;
  return m_subOMId->IsSameAs(*other.m_subOMId);
}

int32_t TDIVISubTypeImp::CompareForSorting(const TDIVISubTypeImp& other) const {
  // Example: words 3 and 7 give -4; a difference of two 16-bit words always fits 32 bits.
  if (const int32_t d = static_cast<int32_t>(m_subType) - static_cast<int32_t>(other.m_subType)) return d;
  const TDOMIdImp* a = m_subOMId.get();
  const TDOMIdImp* b = other.m_subOMId.get();
  // A missing sub-OMId sorts first: null against present gives -1.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  // Sub-OMIds may be of any kind: the kinds order them first.
  if (a->GetOMIdKind() != b->GetOMIdKind()) return static_cast<int32_t>(a->GetOMIdKind()) - b->GetOMIdKind();
  return a->CompareForSorting(b);
}

ZvErr TDIVISubTypeImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const {
  *size += 2;
  if (!m_subOMId) return kNoError;
  int32_t own = 0;
  const ZvErr err = m_subOMId->GetFlatSizeForSaving(&own, writer);
  *size += own;
  return err;
}

ZvErr TDIVISubTypeImp::FlattenSubTypeForSaving(TDDataWriter* writer) const {
  // Only the sub-OMId's full form is written here; the word goes only into the record parts.
  return m_subOMId ? m_subOMId->FlattenOMIdForSaving(writer) : kNoError;
}

ZvErr TDIVISubTypeImp::FlattenSubTypePartsForSaving(TDDataWriter* writer) const {
  // The parts form is refused without a sub-OMId, since a reader always expects one after the
  // word.
  if (!m_subOMId) return kGenericFailure;
  writer->WriteI16(m_subType);
  return m_subOMId->FlattenOMIdPartsForSaving(writer);
}

void TDIVISubTypeImp::PrintDebugStr(const unsigned char* prefix) const {
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(prefix) << "IVI subtype = " << static_cast<int32_t>(m_subType);
    ds.Process();
  }
  if (!m_subOMId) return;
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  m_subOMId->PrintDebugStr(inner);
}

TDIVISubTypeImpPtr TDIVISubTypeImp::CheckIn() const {
  IVISubTypeDictionary& dictionary = TheIVISubTypeDictionary();
  // An equal subtype already in the dictionary is returned as is.
  if (SubTypePtr found = dictionary.Lookup(*this)) return found;
  TDOMIdImpPtr subOMId;
  if (m_subOMId) {
    // The sub-OMId is interned first, so a stored subtype refers only to interned OMIds; a failure
    // gives a null result.
    subOMId = m_subOMId->CheckIn();
    if (!subOMId) return SubTypePtr();
  }
  SubTypePtr made = NewSubType(m_subType, subOMId);
  // Without room in the dictionary the new subtype stays unshared.
  if (made) dictionary.InsertOrGet(made);
  return made;
}

// Copy clones or checks out the sub-OMId, so the copy can be changed without touching the
// original.
TDIVISubTypeImpPtr TDIVISubTypeImp::Copy() const {
  TDOMIdImpPtr subOMId;
  if (m_subOMId) {
    subOMId = m_subOMId->CloneOrCheckOut();
    if (!subOMId) return SubTypePtr();
  }
  return NewSubType(m_subType, subOMId);
}

IVISubTypeDictionary& TheIVISubTypeDictionary() {
  // Built on first use, which C++ makes thread-safe, and never destroyed.
  static IVISubTypeDictionary* dictionary = new IVISubTypeDictionary();
  return *dictionary;
}

// --- The OMId ----------------------------------------------------------------------

TDIVIOMIdImp::TDIVIOMIdImp(const unsigned char* className, const TDIVISubTypeList* subTypes)
    : TDIOBaseOMIdImp(kOMIdKindIVI, className ? className : kDefaultClassName) {
  // A null list gives an OMId with no subtypes.
  if (!subTypes) return;
  try {
    m_list = *subTypes;
  } catch (const std::bad_alloc&) {
    // A failed copy leaves the list empty instead of throwing from the constructor.
    m_list.clear();
  }
}

int32_t TDIVIOMIdImp::ComputeHashValue() const {
  // The base parts' hash is folded with the subtype list's.
  return static_cast<int32_t>(tdomidlists::Hash(static_cast<uint32_t>(IOBaseHash()), m_list));
}

void TDIVIOMIdImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDIOBaseOMIdImp::AddTableHashContent(hasher);
  tdomidlists::AddTableHash(m_list, hasher);
}

int32_t TDIVIOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (this == &other) return 1;
  if (!TDIOBaseOMIdImp::IsSameAs(other)) return 0;
  // Equal base parts and equal subtype lists make the OMIds the same.
  return tdomidlists::Same(m_list, static_cast<const TDIVIOMIdImp&>(other).m_list) ? 1 : 0;
}

int32_t TDIVIOMIdImp::CompareForSorting(const TDOMIdImp* other) const {
  int32_t order = 0;
  // Differing class parts decide the order; the lists only break ties.
  if (OrderedByClass(this, other, &order)) return order;
  return tdomidlists::Compare(m_list, static_cast<const TDIVIOMIdImp*>(other)->m_list);
}

TDOMIdImpPtr TDIVIOMIdImp::Rebuilt(bool readOnly, SubTypePtr (*step)(const SubTypePtr&)) const {
  auto* made = new (std::nothrow) TDIVIOMIdImp(GetOMIdClassName());
  if (!made) return TDOMIdImpPtr();
  // `held` owns the new OMId, so every early return releases it.
  TDOMIdImpPtr held(made);
  for (const SubTypePtr& subType : m_list) {
    // A null entry in this list makes the whole rebuild fail.
    const SubTypePtr next = subType ? step(subType) : SubTypePtr();
    // Append stores a copy of its own; an OMId that lost a subtype would be
    // another OMId.
    if (!next || made->Append(next) != kNoError) return TDOMIdImpPtr();
  }
  // Members are copied after the list, and a class name or tag that failed to copy fails the
  // rebuild too.
  made->CopyMembersFrom(*this, readOnly);
  if ((GetOMIdClassName() && !made->GetOMIdClassName()) || (GetTagTDNoCopy() && !made->GetTagTDNoCopy()))
    return TDOMIdImpPtr();
  return held;
}

TDOMIdImpPtr TDIVIOMIdImp::CloneOrCheckOut() const {
  // The identity step suffices because Append already copies each subtype.
  return Rebuilt(false, [](const SubTypePtr& subType) { return subType; });
}

TDOMIdImpPtr TDIVIOMIdImp::CheckIn() const {
  if (TDOMIdImpPtr found = TheOMIdDictionary().Lookup(*this)) return found;
  // An interned equal OMId is reused; otherwise the subtypes are interned first, then the rebuilt
  // OMId is interned.
  return InternCopy(Rebuilt(true, [](const SubTypePtr& subType) { return subType->CheckIn(); }));
}

void TDIVIOMIdImp::Accept(ITDVisitor* visitor) { TDOMIdAcceptAs<TDRIVIOMId, TDWIVIOMId>(this, visitor); }

TDIVISubTypeImpPtr TDIVIOMIdImp::GetElt(uint32_t i) const {
  // An index out of range or a null entry gives null; a found subtype comes back as a copy, so
  // callers cannot change the list through it.
  if (i >= m_list.size() || !m_list[i]) return SubTypePtr();
  return m_list[i]->Copy();
}

ZvErr TDIVIOMIdImp::Append(const SubTypePtr& subType) {
  return Insert(subType, static_cast<uint32_t>(m_list.size()));
}

ZvErr TDIVIOMIdImp::Insert(const SubTypePtr& subType, uint32_t i) {
  // The cached hash is cleared even when the call then fails.
  ClearHashValue();
  // An index equal to the size appends; any greater one is refused.
  if (!subType || i > m_list.size()) return kBadArgument;
  const SubTypePtr copy = subType->Copy();
  if (!copy) return kOutOfMemory;
  try {
    m_list.insert(m_list.begin() + static_cast<ptrdiff_t>(i), copy);
  } catch (...) {
    return kGenericFailure;
  }
  return kNoError;
}

ZvErr TDIVIOMIdImp::Replace(const SubTypePtr& subType, uint32_t i) {
  ClearHashValue();
  // Replace needs an existing entry.
  if (!subType || i >= m_list.size()) return kBadArgument;
  const SubTypePtr copy = subType->Copy();
  if (!copy) return kOutOfMemory;
  m_list[i] = copy;
  return kNoError;
}

ZvErr TDIVIOMIdImp::Remove(uint32_t i) {
  ClearHashValue();
  return tdomidlists::Remove(m_list, i);
}

void TDIVIOMIdImp::RemoveAll() {
  ClearHashValue();
  m_list.clear();
}

ZvErr TDIVIOMIdImp::FlattenOMIdForSaving(TDDataWriter* writer) const {
  ZvErr err = TDIOBaseOMIdImp::FlattenOMIdForSaving(writer);
  // The full form is the base parts followed by each sub-OMId; null entries are skipped and the
  // first error stops the loop.
  for (const SubTypePtr& subType : m_list) {
    if (err != kNoError) break;
    if (subType) err = subType->FlattenSubTypeForSaving(writer);
  }
  return err;
}

ZvErr TDIVIOMIdImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const {
  ZvErr err = TDIOBaseOMIdImp::GetFlatSizeForSaving(size, writer);
  if (err != kNoError) return err;
  *size += 2;
  for (const SubTypePtr& subType : m_list) {
    if (!subType) continue;
    err = subType->GetFlatSizeForSaving(size, writer);
    if (err != kNoError) return err;
  }
  return kNoError;
}

ZvErr TDIVIOMIdImp::FlattenOMIdPartsForSaving(TDDataWriter* writer) const {
  // Refused before anything is written: a count the word cannot hold, and a
  // subtype without the sub-OMId that a reader expects after its word.
  if (m_list.size() > kMaxStoredSubTypes) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, kIdTooManySubTypes);
    ds << "IVI OMId with more subtypes than a record holds: " << GetNumSubTypes();
    ds.Process();
    return kOutOfRange;
  }
  for (const SubTypePtr& subType : m_list) {
    // These checks run before anything is written, so a refusal leaves the writer untouched by
    // this call.
    if (!subType || !subType->GetSubOMIdNoCopy()) return kGenericFailure;
  }
  ZvErr err = TDIOBaseOMIdImp::FlattenOMIdPartsForSaving(writer);
  if (err != kNoError) return err;
  // The size fits the word after the check above.
  writer->WriteI16(static_cast<int16_t>(m_list.size()));
  for (const SubTypePtr& subType : m_list) {
    err = subType->FlattenSubTypePartsForSaving(writer);
    if (err != kNoError) return err;
  }
  return writer->GetError();
}

ZvErr TDIVIOMIdImp::ConstructOMId(TDDataReader* reader) {
  ZvErr err = TDIOBaseOMIdImp::ConstructOMId(reader);
  if (err != kNoError) return err;
  // Subtypes held before the read are dropped.
  RemoveAll();
  const int16_t count = reader->ReadI16();
  if (reader->GetError() != kNoError) return reader->GetError();
  // A count of 0 or below stands for no subtypes.
  if (count <= 0) return kNoError;
  // Each subtype needs at least kMinSubTypeRecord bytes; example: a count of 1000 needs 4000 bytes
  // left in the record.
  if (!reader->CheckCountFits(count, kMinSubTypeRecord)) return reader->GetError();
  // The depth is checked once per list; sub-OMIds read below see the raised counter.
  if (t_nesting >= kMaxNesting) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdTooDeep);
    ds << "IVI OMIds nested deeper than " << kMaxNesting;
    ds.Process();
    return kCorruptData;
  }
  try {
    m_list.reserve(static_cast<size_t>(count));
  } catch (...) {
    return kOutOfMemory;
  }
  for (int16_t n = 0; n < count; ++n) {
    const int16_t word = reader->ReadI16();
    // The counter is raised only around each sub-OMId read, which may itself read IVI OMIds.
    ++t_nesting;
    // A reader error skips the sub-OMId, which then stays null, and the loop returns kOutOfMemory.
    const TDOMIdImpPtr subOMId = reader->GetError() == kNoError ? ConstructEltOMId(reader) : TDOMIdImpPtr();
    --t_nesting;
    // Subtypes read before a failure stay in the list.
    if (!subOMId) return kOutOfMemory;
    const SubTypePtr subType = NewSubType(word, subOMId);
    if (!subType) return kOutOfMemory;
    m_list.push_back(subType);
  }
  return reader->GetError();
}

void TDIVIOMIdImp::PrintDebugStr(const unsigned char* prefix) const {
  // Subtypes print before the base parts.
  tdomidlists::PrintDebugLines(prefix, m_list, kIdDebugLine);
  TDIOBaseOMIdImp::PrintDebugStr(prefix);
}

int32_t TDIVIOMIdImp::OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const {
  // The cast takes `other` to be an IVI OMId.
  const auto* o = static_cast<const TDIVIOMIdImp*>(other);
  if (!ClassNamesMatch(*o)) return kOMIdCmpDiffer;
  // In names-only mode, the names bit set and the classes bit clear, matching class names are
  // enough.
  if ((mode & (kOMIdModeNames | kOMIdModeClasses)) == kOMIdModeNames) return 0;
  // Otherwise tag parts decide.
  return CmpTagParts(*o);
}

// --- Subtype handles ----------------------------------------------------------------------

TDRIVISubType::TDRIVISubType(int16_t subType, const TDROMId& subOMId) {
  // Read subtype handles hold an interned subtype; if it cannot be made, the handle stays empty.
  const SubTypePtr made = NewSubType(subType, subOMId.OMIdGetImpForInternalUseOnly());
  if (made) m_imp = made->CheckIn();
}

int16_t TDRIVISubType::GetSubType() const {
  if (m_imp) return m_imp->GetSubType();
  ReportNoInternals(__LINE__);
  return 0;
}

TDROMId TDRIVISubType::GetSubOMId() const {
  if (m_imp) return TDROMId(m_imp->GetSubOMIdNoCopy());
  ReportNoInternals(__LINE__);
  return TDROMId();
}

// Write handles hold their own subtype, which is not interned.
TDWIVISubType::TDWIVISubType(int16_t subType, const TDWOMId& subOMId)
    : TDIVISubType(NewSubType(subType, subOMId.OMIdGetImpForInternalUseOnly())) {}

// Unlike the read handle, an empty write handle gives 0 without a report.
int16_t TDWIVISubType::GetSubType() const { return m_imp ? m_imp->GetSubType() : 0; }

TDWOMId TDWIVISubType::GetSubOMId() const {
  if (m_imp) return TDWOMId(m_imp->GetSubOMIdNoCopy());
  ReportNoInternals(__LINE__);
  return TDWOMId();
}

ZvErr TDWIVISubType::SetSubType(int16_t subType) const {
  if (!m_imp) return kGenericFailure;
  m_imp->SetSubType(subType);
  return kNoError;
}

ZvErr TDWIVISubType::SetSubOMId(const TDWOMId* subOMId) const {
  if (!m_imp) return kGenericFailure;
  // The empty handle is tested before the argument.
  if (!subOMId) return kBadArgument;
  m_imp->SetSubOMId(subOMId->OMIdGetImpForInternalUseOnly());
  return kNoError;
}

// --- OMId handles -------------------------------------------------------------------------

namespace {

const TDIVIOMIdImp* IVIOf(const TDOMIdImpPtr& imp) { return static_cast<const TDIVIOMIdImp*>(imp.get()); }
TDIVIOMIdImp* MutableIVIOf(const TDOMIdImpPtr& imp) { return static_cast<TDIVIOMIdImp*>(imp.get()); }
// An OMId of another kind becomes an empty handle.
TDOMIdImpPtr IfIVI(const TDOMIdImpPtr& imp) { return (imp && imp->IsIVIOMId()) ? imp : TDOMIdImpPtr(); }
TDOMIdImpPtr NewIVI(const unsigned char* className) {
  return TDOMIdImpPtr(new (std::nothrow) TDIVIOMIdImp(className));
}

}  // namespace

TDRIVIOMId::TDRIVIOMId(const TDOMIdImpPtr& imp) : TDRIOBaseOMId(IfIVI(imp)) {}

TDRIVIOMId::TDRIVIOMId(const unsigned char* className) {
  const TDOMIdImpPtr made = NewIVI(className);
  if (made) m_imp = made->CheckIn();
}

// CheckOut yields a writable OMId that the interned one does not share.
TDWIVIOMId TDRIVIOMId::CheckOut() const { return TDWIVIOMId(m_imp ? m_imp->CloneOrCheckOut() : TDOMIdImpPtr()); }

uint32_t TDRIVIOMId::GetNumSubTypes() const { return m_imp ? IVIOf(m_imp)->GetNumSubTypes() : 0; }

TDRIVISubType TDRIVIOMId::GetSubType(int32_t i) const {
  const SubTypePtr subType = m_imp ? IVIOf(m_imp)->GetElt(static_cast<uint32_t>(i)) : SubTypePtr();
  // A bad index gives subtype 0 with a generic basic OMId rather than an empty handle.
  return subType ? TDRIVISubType(subType) : TDRIVISubType(0, TDRBasicOMId(kOMIdKindGeneric));
}

TDWIVIOMId::TDWIVIOMId(const TDOMIdImpPtr& imp) : TDWIOBaseOMId(IfIVI(imp)) {}

TDWIVIOMId::TDWIVIOMId(const unsigned char* className) : TDWIOBaseOMId(NewIVI(className)) {}

TDRIVIOMId TDWIVIOMId::CheckIn() const { return TDRIVIOMId(m_imp ? m_imp->CheckIn() : TDOMIdImpPtr()); }

TDWIVIOMId TDWIVIOMId::Clone() const { return TDWIVIOMId(m_imp ? m_imp->CloneOrCheckOut() : TDOMIdImpPtr()); }

uint32_t TDWIVIOMId::GetNumSubTypes() const { return m_imp ? IVIOf(m_imp)->GetNumSubTypes() : 0; }

TDWIVISubType TDWIVIOMId::GetSubType(uint32_t i) const {
  const SubTypePtr subType = m_imp ? IVIOf(m_imp)->GetElt(i) : SubTypePtr();
  return subType ? TDWIVISubType(subType) : TDWIVISubType(0, TDWBasicOMId(kOMIdKindGeneric));
}

ZvErr TDWIVIOMId::AppendSubType(const TDWIVISubType& subType) const {
  // Insert copies the subtype, so later changes through the subtype handle do not reach this OMId;
  // an empty OMId handle gives kGenericFailure.
  return m_imp ? MutableIVIOf(m_imp)->Append(subType.GetImpForInternalUseOnly()) : kGenericFailure;
}

ZvErr TDWIVIOMId::InsertSubTypeAt(const TDWIVISubType& subType, uint32_t i) const {
  return m_imp ? MutableIVIOf(m_imp)->Insert(subType.GetImpForInternalUseOnly(), i) : kGenericFailure;
}

ZvErr TDWIVIOMId::ReplaceSubTypeAt(const TDWIVISubType& subType, uint32_t i) const {
  return m_imp ? MutableIVIOf(m_imp)->Replace(subType.GetImpForInternalUseOnly(), i) : kGenericFailure;
}

ZvErr TDWIVIOMId::RemoveSubType(uint32_t i) const {
  return m_imp ? MutableIVIOf(m_imp)->Remove(i) : kGenericFailure;
}

ZvErr TDWIVIOMId::RemoveAllSubTypes() const {
  if (!m_imp) return kGenericFailure;
  MutableIVIOf(m_imp)->RemoveAll();
  return kNoError;
}

// --- The factory ----------------------------------------------------------------------------

TDOMIdImpPtr TDIVIOMIdFactory::create(OMIdKind, QXContext*) { return NewIVI(nullptr); }

// The factory ignores its kind and context and builds an IVI OMId with the default class name and
// no subtypes.
TDIVIOMIdFactory kTDIVIOMIdFactory;
