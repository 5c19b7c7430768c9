// The container bases: one element (TDSingleContainerImp) or an ordered list
// of elements (TDMultiContainerImp), with the identity, copying, persistence
// and traversal that every containing kind inherits, and their handles.

#include "typhold/TDContainer.h"

#include <cstring>
#include <new>

#include "typhold/FlattenedTypeCache.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDUtility.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/SharedStrings.h"

namespace {

// Writes one info-level debug line: the prefix as a C string, then the text.
void PrintLine(const unsigned char* prefix, const char* text) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo);
  ds << reinterpret_cast<const char*>(prefix) << text;
  ds.Process();
}

// A single terminating zero: the prefix printed when the caller passes none.
const unsigned char kEmptyPrefix[1] = {0};

const unsigned char* PrefixOrEmpty(const unsigned char* prefix) { return prefix ? prefix : kEmptyPrefix; }

}  // namespace

// Copies at most 254 bytes of the prefix, then a tab and a terminator, so the buffer needs room
// for the prefix length plus two, at most 256 bytes. A null prefix gives just the tab; a prefix of
// one tab gives two tabs.
void TDExtendDebugPrefix(const unsigned char* prefix, unsigned char* buffer) {
  size_t n = prefix ? strnlen(reinterpret_cast<const char*>(prefix), 254) : 0;
  if (n) memcpy(buffer, prefix, n);
  buffer[n] = '\t';
  buffer[n + 1] = 0;
}

// --- TDContainerImp ---------------------------------------------------------

void TDContainerImp::Accept(ITDVisitor* visitor) { TDImp::Accept(visitor); }

// --- TDSingleContainerImp ---------------------------------------------------

TDSingleContainerImp::TDSingleContainerImp(const TDImpPtr& element, const TDNameImpPtr& name,
                                           const TDTypedefImpPtr& typedefAttr)
    : TDContainerImp(name, typedefAttr), m_element(element) {}

TDSingleContainerImp::~TDSingleContainerImp() = default;

// The base hash plus the element's, added as unsigned so overflow wraps (0xFFFFFFF0 + 0x20 gives
// 0x10). A missing element adds nothing, so the hash then equals the base's alone.
int32_t TDSingleContainerImp::ComputeHashValue() const {
  uint32_t h = static_cast<uint32_t>(TDImp::ComputeHashValue());
  if (m_element) h += static_cast<uint32_t>(m_element->GetHashValue());
  return static_cast<int32_t>(h);
}

void TDSingleContainerImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDImp::AddTableHashContent(hasher);
  // No element is a word no table hash can be.
  hasher.AddWord(m_element ? uint64_t{m_element->GetTableHash()} : uint64_t{1} << 32);
}

// Sizes the element's record first, adding to *size, then lets the base add its own part; an error
// while sizing the element returns before the base counts. Nothing is added for the element unless
// both writer and size are given.
ZvErr TDSingleContainerImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (m_element && writer && size) {
    if (ZvErr err = writer->SizeTypeRecord(m_element, size)) return err;
  }
  return TDImp::GetFlatSizeForSaving(size, writer, index);
}

// After the identity test and the base comparison, other is read as a single container. Two
// missing elements count as the same, one missing and one present as different, and two present
// elements are compared in depth.
int32_t TDSingleContainerImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (!TDImp::IsSameAs(other)) return 0;
  const TDImpPtr& mine = m_element;
  const TDImpPtr& theirs = static_cast<const TDSingleContainerImp&>(other).m_element;
  if (!mine || !theirs) return (!mine && !theirs) ? 1 : 0;
  return mine->IsSameAs(*theirs);
}

// The copy gets its own clone or checkout of the element, or none when this container has none; a
// null copy is left untouched.
void TDSingleContainerImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCloneOrCheckOut(copy);
  auto* target = static_cast<TDSingleContainerImp*>(copy.get());
  target->m_element = m_element ? m_element->CloneOrCheckOut() : TDImpPtr();
}

// The base may reset copy, hence the second test. If the element fails to check in, the whole copy
// is reset so the caller sees the failure; a missing element stays missing.
void TDSingleContainerImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCheckIn(copy);
  if (!copy) return;
  auto* target = static_cast<TDSingleContainerImp*>(copy.get());
  target->m_element = m_element ? m_element->CheckIn() : TDImpPtr();
  if (m_element && !target->m_element) copy.reset();
}

// The element's record is saved ahead of the container's own, because FlattenTDPartsForSaving
// names the element by its index in the save table.
ZvErr TDSingleContainerImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  if (m_element && writer) {
    if (ZvErr err = writer->SaveTypeRecord(m_element)) return err;
  }
  return TDImp::FlattenTDForSaving(writer, index);
}

// A container without an element cannot be written. An element without a save-table index writes
// nothing; the answer is the writer's error state.
ZvErr TDSingleContainerImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!m_element) return kGenericFailure;
  if (!writer) return kBadArgument;
  int32_t eltIndex = writer->GetSaveTableIndex(m_element.get());
  if (eltIndex >= 0) writer->WriteVariableSizeField(eltIndex);
  return writer->GetError();
}

// The cached hash goes first because the element is replaced. The element is the next type from
// the load table, and its absence is a failure.
ZvErr TDSingleContainerImp::ConstructTD(TDDataReader* reader) {
  ClearHashValue();
  if (!reader) return kBadArgument;
  m_element = reader->RetrieveTDFromLoadTable();
  return m_element ? kNoError : kGenericFailure;
}

// The element's number becomes its address, so that equal records of
// different lists make equal keys only when they name the same type.
int32_t TDSingleContainerImp::ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* cursor) {
  return cursor->ConvertTypeIndex();
}

// Answers 0 when there is no element, when the element is read-only, or when it does not mutate.
// elt is a local copy so that the element's own call can replace it there; target is *self when
// one is given, otherwise this.
ZvErr TDSingleContainerImp::MutateBooleanTD(TDImpPtr* self, int32_t direction) {
  if (!m_element || m_element->IsReadOnlyTD()) return 0;
  TDImpPtr elt = m_element;
  if (!elt->MutateBooleanTD(&elt, direction)) return 0;
  // The element was replaced in elt: store it through the container's own
  // setter so that the container's cached answers are dropped too.
  TDSingleContainerImp* target = self && *self ? static_cast<TDSingleContainerImp*>(self->get()) : this;
  target->m_element = elt;
  target->ClearHashValue();
  return 1;
}

QX_TD_VISIT_FALLBACK(SingleContainer)
QX_TD_VISIT_FALLBACK(MultiContainer)

void TDSingleContainerImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRSingleContainer, TDWSingleContainer>(this, visitor); }

// Prints the element block between braces, the element at the same prefix, "NULL" when there is
// none, then the base's lines.
void TDSingleContainerImp::PrintDebugStr(const unsigned char* prefix) const {
  const unsigned char* p = PrefixOrEmpty(prefix);
  PrintLine(p, "element = {");
  if (m_element) {
    m_element->PrintDebugStr(p);
  } else {
    PrintLine(p, "\tNULL");
  }
  PrintLine(p, "\t}");
  TDImp::PrintDebugStr(p);
}

// A missing element sorts before a present one: none against present answers 0 - 1 = -1, and two
// missing answer 0.
int32_t TDSingleContainerImp::CompareForSorting(const TDImp* other) const {
  const TDImpPtr& theirs = static_cast<const TDSingleContainerImp*>(other)->m_element;
  if (!m_element || !theirs) return (m_element ? 1 : 0) - (theirs ? 1 : 0);
  return m_element->CompareForSortingCommon(theirs.get());
}

// Only another single container qualifies; two missing elements convert losslessly, one missing
// does not.
bool TDSingleContainerImp::ConversionIsLossless(const TDImp* other) const {
  if (!other || !other->IsSingleContainer()) return false;
  const TDImpPtr& theirs = static_cast<const TDSingleContainerImp*>(other)->m_element;
  if (!m_element || !theirs) return !m_element && !theirs;
  return m_element->ConversionIsLosslessCommon(theirs.get());
}

// Visits this node first. A result other than continue, or a replacement placed in replaceSlot,
// stops the descent, and skip-children becomes 0. Without shouldRecurse, or when it declines, the
// element is not visited.
TDTraverseValue TDSingleContainerImp::TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse,
                                                 TDImpPtr* replaceSlot) {
  TDTraverseValue r = visit(this, user, replaceSlot);
  if (r != kTDTraverseContinue || (replaceSlot && *replaceSlot)) return r == kTDTraverseSkipChildren ? 0 : r;
  if (!shouldRecurse || !shouldRecurse(this, user)) return 0;
  if (m_element) {
    TDImpPtr replacement;
    TDImpPtr elt = m_element;
    // A replacement offered by the element is stored in place of it and drops the cached hash; the
    // element's own non-continue result is passed up, except skip-children, which becomes 0.
    TDTraverseValue er = elt->TraverseTD(visit, user, shouldRecurse, &replacement);
    if (replacement) {
      m_element = replacement;
      ClearHashValue();
    }
    if (er != kTDTraverseContinue) return er == kTDTraverseSkipChildren ? 0 : er;
  }
  return 0;
}

// The hash is cleared even when the call fails. A read-only type is shared as is; any other is
// cloned or checked out so the container keeps its own copy.
ZvErr TDSingleContainerImp::SetEltTD(const TD& type) {
  ClearHashValue();
  if (type.IsNull()) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, 0x33cfb639);
    ds << "Trying to set an invalid TD to a TDSingleContainer";
    ds.Process();
    return kBadArgument;
  }
  TDImpPtr elt;
  const TDImpPtr& given = type.GetImpPtr();
  if (given->IsReadOnlyTD()) {
    elt = given;
  } else {
    elt = given->CloneOrCheckOut();
    if (!elt) return kOutOfMemory;
  }
  m_element = elt;
  return kNoError;
}

void TDSingleContainerImp::RemoveEltTD() {
  ClearHashValue();
  m_element.reset();
}

// --- TDMultiContainerImp ----------------------------------------------------

TDMultiContainerImp::TDMultiContainerImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDContainerImp(name, typedefAttr), m_elements(nullptr) {
  // When the list cannot be allocated m_elements stays null, and the methods below that test it
  // answer failure, 0 or -1.
  try {
    m_elements = new TDElementList();
  } catch (...) {
    m_elements = nullptr;
  }
}

TDMultiContainerImp::~TDMultiContainerImp() { delete m_elements; }

// A missing list or an index at or past the count answers the shared null pointer. The reference
// points into the list, so it is valid only until the list changes.
const TDImpPtr& TDMultiContainerImp::GetEltTDNoCopy(uint32_t index) const {
  if (!m_elements || index >= m_elements->size()) return GNullImpPtr();
  return (*m_elements)[index];
}

// Each element's hash is added and the sum rotated by the element's position mod 32, so order
// matters: for {a, b} h = rotl(base + a, 0), then rotl(h + b, 1), which differs from {b, a} in
// general.
int32_t TDMultiContainerImp::ComputeHashValue() const {
  uint32_t h = static_cast<uint32_t>(TDImp::ComputeHashValue());
  if (m_elements) {
    uint32_t i = 0;
    for (const TDImpPtr& elt : *m_elements) {
      h = RotateLeft32(h + static_cast<uint32_t>(elt->GetHashValue()), i % 32);
      ++i;
    }
  }
  return static_cast<int32_t>(h);
}

void TDMultiContainerImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDImp::AddTableHashContent(hasher);
  if (!m_elements) return;
  // The count goes in before the elements. With 5 elements, the words are the pairs (0,1) and
  // (2,3), then element 4 alone.
  hasher.AddWord(m_elements->size());
  // Two elements a word: a cluster of many elements costs half the rounds.
  const size_t n = m_elements->size();
  size_t i = 0;
  for (; i + 1 < n; i += 2) hasher.AddPair((*m_elements)[i]->GetTableHash(), (*m_elements)[i + 1]->GetTableHash());
  if (i < n) hasher.AddWord((*m_elements)[i]->GetTableHash());
}

// Adds the size of the count field, then each element's record. The numbers written for the
// elements land in the array the writer notes for this container, one by one; without such an
// array they go to a scratch variable and are dropped.
ZvErr TDMultiContainerImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (!m_elements) return kGenericFailure;
  if (writer && size) {
    *size += QXDataWriter::GetSizeOfVariableSizeField(static_cast<int32_t>(GetNumElts()));
    // The payload names the elements by the numbers found here.
    int32_t* noted = writer->NoteElementNumbers(this, GetNumElts());
    int32_t unnoted = 0;
    for (const TDImpPtr& elt : *m_elements) {
      if (ZvErr err = writer->SizeTypeRecord(elt, size, noted ? noted++ : &unnoted)) return err;
    }
  }
  return TDImp::GetFlatSizeForSaving(size, writer, index);
}

// Equal only with the same count and every element the same as its counterpart at the same index.
int32_t TDMultiContainerImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (!m_elements || !TDImp::IsSameAs(other)) return 0;
  const auto& theirs = static_cast<const TDMultiContainerImp&>(other);
  if (GetNumElts() != theirs.GetNumElts()) return 0;
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    if (!(*m_elements)[i]->IsSameAs(*(*theirs.m_elements)[i])) return 0;
  }
  return 1;
}

// An allocation failure while the copy's list grows ends the copying; the copy
// holds the elements copied so far.
void TDMultiContainerImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  // The base members are copied first; when either side has no list the copy keeps an empty one.
  if (!copy) return;
  TDImp::MemberCloneOrCheckOut(copy);
  auto* target = static_cast<TDMultiContainerImp*>(copy.get());
  if (!m_elements || !target->m_elements) return;
  try {
    target->m_elements->reserve(m_elements->size());
    for (const TDImpPtr& elt : *m_elements) {
      TDImpPtr c = elt->CloneOrCheckOut();
      // An element that cannot be cloned ends the copying silently, as an allocation failure does.
      if (!c) return;
      target->m_elements->push_back(c);
    }
  } catch (...) {
  }
}

// All or nothing, unlike the clone: any element that fails to check in, or a failed allocation,
// resets the copy. A source without a list leaves the copy as the base made it.
void TDMultiContainerImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCheckIn(copy);
  if (!copy) return;
  auto* target = static_cast<TDMultiContainerImp*>(copy.get());
  if (!m_elements) return;
  if (!target->m_elements) {
    copy.reset();
    return;
  }
  try {
    target->m_elements->reserve(m_elements->size());
    for (const TDImpPtr& elt : *m_elements) {
      TDImpPtr c = elt->CheckIn();
      if (!c) {
        copy.reset();
        return;
      }
      target->m_elements->push_back(c);
    }
  } catch (...) {
    copy.reset();
  }
}

// Every element's record is saved, in order, before the container's own, so that the parts can
// name them.
ZvErr TDMultiContainerImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  if (m_elements && writer) {
    for (const TDImpPtr& elt : *m_elements) {
      if (ZvErr err = writer->SaveTypeRecord(elt)) return err;
    }
  }
  return TDImp::FlattenTDForSaving(writer, index);
}

// Writes the count, then one number for each element: those noted by the sizing pass when the
// writer has them, otherwise the save-table index of each element that has one.
ZvErr TDMultiContainerImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!m_elements) return kGenericFailure;
  if (!writer) return kBadArgument;
  writer->WriteVariableSizeField(static_cast<int32_t>(GetNumElts()));
  if (const int32_t* noted = writer->NotedElementNumbers(this, GetNumElts())) {
    for (uint32_t i = 0; i < GetNumElts(); ++i) writer->WriteVariableSizeField(noted[i]);
    return writer->GetError();
  }
  for (const TDImpPtr& elt : *m_elements) {
    int32_t eltIndex = writer->GetSaveTableIndex(elt.get());
    if (eltIndex >= 0) writer->WriteVariableSizeField(eltIndex);
  }
  return writer->GetError();
}

ZvErr TDMultiContainerImp::ConstructTD(TDDataReader* reader) {
  ClearHashValue();
  if (!m_elements) return kGenericFailure;
  if (!reader) return kBadArgument;
  const int32_t count = reader->ReadVariableSizeField();
  // Each number takes at least two bytes: a count beyond the remaining
  // input is refused (116) before anything is reserved for it.
  if (reader->GetError() || !reader->CheckCountFits(count, 2)) return reader->GetError();
  // Each element goes through AppendEltTD, which shares read-only types and copies the rest; the
  // first failure stops the reading, and the elements appended so far stay.
  if (ZvErr err = ReserveElementCount(count)) return err;
  for (int32_t i = 0; i < count; ++i) {
    TDImpPtr elt = reader->RetrieveTDFromLoadTable();
    if (reader->GetError()) return reader->GetError();
    if (ZvErr err = AppendEltTD(TD(elt, 1))) return err;
  }
  return kNoError;
}

// Reads the count, then converts one type index per element until the cursor fails, summing what
// each conversion answers.
int32_t TDMultiContainerImp::ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* cursor) {
  const int32_t count = cursor->ReadVariableSizeField(false, nullptr, true);
  int32_t appended = 0;
  for (int32_t i = 0; i < count && !cursor->Failed(); ++i) appended += cursor->ConvertTypeIndex();
  return appended;
}

// Each element that is not read-only is tried in turn. A mutated one replaces the element at the
// same index of target through ReplaceEltTDAt, which also clears target's hash. The answer is 1
// when any element changed.
ZvErr TDMultiContainerImp::MutateBooleanTD(TDImpPtr* self, int32_t direction) {
  if (!m_elements) return 0;
  TDMultiContainerImp* target = self && *self ? static_cast<TDMultiContainerImp*>(self->get()) : this;
  int32_t changed = 0;
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    TDImpPtr elt = (*m_elements)[i];
    if (elt->IsReadOnlyTD()) continue;
    if (elt->MutateBooleanTD(&elt, direction)) {
      target->ReplaceEltTDAt(TD(elt, 1), i);
      changed = 1;
    }
  }
  return changed;
}

void TDMultiContainerImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRMultiContainer, TDWMultiContainer>(this, visitor); }

// Prints the count, then each element between braces, its own lines at the prefix extended by one
// tab, and "NULL" for a missing one.
void TDMultiContainerImp::PrintDebugStr(const unsigned char* prefix) const {
  const unsigned char* p = PrefixOrEmpty(prefix);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << reinterpret_cast<const char*>(p) << "number of elements = " << GetNumElts();
    ds.Process();
  }
  unsigned char inner[256];
  TDExtendDebugPrefix(p, inner);
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo);
      ds << reinterpret_cast<const char*>(p) << "\telement " << i << " = {";
      ds.Process();
    }
    const TDImpPtr& elt = (*m_elements)[i];
    if (elt) {
      elt->PrintDebugStr(inner);
    } else {
      PrintLine(p, "\tNULL");
    }
    PrintLine(p, "\t\t}");
  }
  TDImp::PrintDebugStr(p);
}

// Fewer elements sort first, by the count difference (2 against 5 answers -3). Equal counts are
// decided by the first element pair that compares unequal.
int32_t TDMultiContainerImp::CompareForSorting(const TDImp* other) const {
  const auto* theirs = static_cast<const TDMultiContainerImp*>(other);
  int32_t mine = static_cast<int32_t>(GetNumElts());
  int32_t their = static_cast<int32_t>(theirs->GetNumElts());
  if (mine != their) return mine - their;
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    int32_t r = (*m_elements)[i]->CompareForSortingCommon((*theirs->m_elements)[i].get());
    if (r) return r;
  }
  return 0;
}

// Only another multi-container with the same count qualifies, and every element pair at the same
// index must convert losslessly.
bool TDMultiContainerImp::ConversionIsLossless(const TDImp* other) const {
  if (!other || !other->IsMultiContainer()) return false;
  const auto* theirs = static_cast<const TDMultiContainerImp*>(other);
  if (GetNumElts() != theirs->GetNumElts()) return false;
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    if (!(*m_elements)[i]->ConversionIsLosslessCommon((*theirs->m_elements)[i].get())) return false;
  }
  return true;
}

// Same protocol as the single container's traversal: missing elements are skipped, a replacement
// goes in at its index through ReplaceEltTDAt, and the first non-continue result ends the loop.
TDTraverseValue TDMultiContainerImp::TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse,
                                                TDImpPtr* replaceSlot) {
  TDTraverseValue r = visit(this, user, replaceSlot);
  if (r != kTDTraverseContinue || (replaceSlot && *replaceSlot)) return r == kTDTraverseSkipChildren ? 0 : r;
  if (!shouldRecurse || !shouldRecurse(this, user)) return 0;
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    TDImpPtr elt = (*m_elements)[i];
    if (!elt) continue;
    TDImpPtr replacement;
    TDTraverseValue er = elt->TraverseTD(visit, user, shouldRecurse, &replacement);
    if (replacement) ReplaceEltTDAt(TD(replacement, 1), i);
    if (er != kTDTraverseContinue) return er == kTDTraverseSkipChildren ? 0 : er;
  }
  return 0;
}

// The sharing rule of SetEltTD: a read-only type is shared, any other is cloned or checked out.
// Callers have already refused a null type.
ZvErr TDMultiContainerImp::ShareOrCopy(const TD& type, TDImpPtr* out) {
  const TDImpPtr& given = type.GetImpPtr();
  if (given->IsReadOnlyTD()) {
    *out = given;
    return kNoError;
  }
  *out = given->CloneOrCheckOut();
  return *out ? kNoError : kOutOfMemory;
}

// A null type is reported and refused; a failure while the list grows is answered as a generic
// failure.
ZvErr TDMultiContainerImp::AppendEltTD(const TD& type) {
  ClearHashValue();
  if (type.IsNull()) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, 0xed37bdbf);
    ds << "Trying to append an invalid TD to a TDMultiContainer";
    ds.Process();
    return kBadArgument;
  }
  if (!m_elements) return kGenericFailure;
  TDImpPtr elt;
  ZvErr err = ShareOrCopy(type, &elt);
  if (err) return err;
  try {
    m_elements->push_back(elt);
  } catch (...) {
    return kGenericFailure;
  }
  return kNoError;
}

// index may equal the count, which appends: with 3 elements index 3 is accepted and index 4
// refused.
ZvErr TDMultiContainerImp::InsertEltTDAt(const TD& type, uint32_t index) {
  ClearHashValue();
  if (type.IsNull()) return kBadArgument;
  if (!m_elements) return kGenericFailure;
  if (index > GetNumElts()) return kBadArgument;
  TDImpPtr elt;
  ZvErr err = ShareOrCopy(type, &elt);
  if (err) return err;
  try {
    m_elements->insert(m_elements->begin() + index, elt);
  } catch (...) {
    return kGenericFailure;
  }
  return kNoError;
}

// Only an existing index, below the count, can be replaced.
ZvErr TDMultiContainerImp::ReplaceEltTDAt(const TD& type, uint32_t index) {
  ClearHashValue();
  if (type.IsNull()) return kBadArgument;
  if (!m_elements) return kGenericFailure;
  if (index >= GetNumElts()) return kBadArgument;
  TDImpPtr elt;
  ZvErr err = ShareOrCopy(type, &elt);
  if (err) return err;
  (*m_elements)[index] = elt;
  return kNoError;
}

// The elements after index move down one place.
ZvErr TDMultiContainerImp::RemoveEltTD(uint32_t index) {
  ClearHashValue();
  if (!m_elements) return kGenericFailure;
  if (index >= GetNumElts()) return kBadArgument;
  m_elements->erase(m_elements->begin() + index);
  return kNoError;
}

ZvErr TDMultiContainerImp::RemoveAllEltTDs() {
  ClearHashValue();
  if (!m_elements) return kGenericFailure;
  m_elements->clear();
  return kNoError;
}

// The C name is converted to a Pascal string in a 256-byte buffer. Elements without a name are
// skipped, the first match wins, and -1 means no match or no list.
int32_t TDMultiContainerImp::GetEltPos(const unsigned char* name) const {
  if (!m_elements) return -1;
  unsigned char wanted[256];
  CToPStr(reinterpret_cast<ConstCStr>(name), wanted);
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    const TDImpPtr& elt = (*m_elements)[i];
    if (!elt || !elt->GetNameNoCopy()) continue;
    if (PStrCmp(elt->GetNamePStr(), wanted) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// A negative count or one beyond what the list can address is refused as out
// of memory rather than wrapped into a huge unsigned reservation.
ZvErr TDMultiContainerImp::ReserveElementCount(int32_t count) {
  if (!m_elements) return kGenericFailure;
  if (count < 0 || count > 0x3FFFFFFF) return kOutOfMemory;
  // Reserving never shrinks: a capacity already large enough makes the call a no-op.
  if (m_elements->capacity() >= static_cast<size_t>(count)) return kNoError;
  try {
    m_elements->reserve(static_cast<size_t>(count));
  } catch (...) {
    return kOutOfMemory;
  }
  return kNoError;
}

// --- Handles ------------------------------------------------------------------

TDRSingleContainer::TDRSingleContainer(const TDImpPtr& imp, int32_t check)
    : TDR(imp, (check && imp && imp->IsSingleContainer()) ? 1 : 0, 1) {}

// The element is shared, not copied; a missing element or a null handle answers the null TD.
TDR TDRSingleContainer::GetEltTD() const {
  if (!m_imp) return GNullTD();
  const TDImpPtr& elt = static_cast<TDSingleContainerImp*>(m_imp.get())->GetEltTDNoCopy();
  return elt ? TDR(elt, 1) : GNullTD();
}

TDWSingleContainer::TDWSingleContainer(const TDImpPtr& imp, int32_t check)
    : TDW(imp, (check && imp && imp->IsSingleContainer()) ? 1 : 0, 1) {}

// The element comes back as a clone or checkout, so edits made through it do not reach this
// container's element.
TDW TDWSingleContainer::GetEltTD() const {
  if (!m_imp) return TDW();
  const TDImpPtr& elt = Imp()->GetEltTDNoCopy();
  return elt ? TDW(elt->CloneOrCheckOut(), 1) : TDW();
}

ZvErr TDWSingleContainer::SetEltTD(const TD& type) const {
  return m_imp ? Imp()->SetEltTD(type) : kGenericFailure;
}

ZvErr TDWSingleContainer::RemoveEltTD() const {
  if (!m_imp) return kGenericFailure;
  Imp()->RemoveEltTD();
  return kNoError;
}

// The kind is checked only when check is nonzero; only then, and only for a multi-container, is 1
// passed to TDR as its second argument.
TDRMultiContainer::TDRMultiContainer(const TDImpPtr& imp, int32_t check)
    : TDR(imp, (check && imp && imp->IsMultiContainer()) ? 1 : 0, 1) {}

// A handle without an implementation counts zero elements.
uint32_t TDRMultiContainer::GetNumElts() const { return m_imp ? Imp()->GetNumElts() : 0; }

TDR TDRMultiContainer::GetEltTD(uint32_t index) const {
  if (!m_imp) return GNullTD();
  const TDImpPtr& elt = Imp()->GetEltTDNoCopy(index);
  return elt ? TDR(elt, 1) : GNullTD();
}

int32_t TDRMultiContainer::GetEltPos(const unsigned char* name) const {
  return m_imp ? Imp()->GetEltPos(name) : -1;
}

TDWMultiContainer::TDWMultiContainer(const TDImpPtr& imp, int32_t check)
    : TDW(imp, (check && imp && imp->IsMultiContainer()) ? 1 : 0, 1) {}

uint32_t TDWMultiContainer::GetNumElts() const { return m_imp ? Imp()->GetNumElts() : 0; }

// As for the single container, the element is handed out as a clone or checkout rather than
// shared.
TDW TDWMultiContainer::GetEltTD(uint32_t index) const {
  if (!m_imp) return TDW();
  const TDImpPtr& elt = Imp()->GetEltTDNoCopy(index);
  return elt ? TDW(elt->CloneOrCheckOut(), 1) : TDW();
}

int32_t TDWMultiContainer::GetEltPos(const unsigned char* name) const {
  return m_imp ? Imp()->GetEltPos(name) : -1;
}

ZvErr TDWMultiContainer::AppendEltTD(const TD& type) const {
  return m_imp ? Imp()->AppendEltTD(type) : kGenericFailure;
}
ZvErr TDWMultiContainer::InsertEltTDAt(const TD& type, uint32_t index) const {
  return m_imp ? Imp()->InsertEltTDAt(type, index) : kGenericFailure;
}
ZvErr TDWMultiContainer::ReplaceEltTDAt(const TD& type, uint32_t index) const {
  return m_imp ? Imp()->ReplaceEltTDAt(type, index) : kGenericFailure;
}
ZvErr TDWMultiContainer::RemoveEltTD(uint32_t index) const {
  return m_imp ? Imp()->RemoveEltTD(index) : kGenericFailure;
}
ZvErr TDWMultiContainer::RemoveAllEltTDs() const {
  return m_imp ? Imp()->RemoveAllEltTDs() : kGenericFailure;
}

// On success the chain continues on this handle. On failure the error is logged and a default
// static handle is answered, so appends chained after it go there instead of to this container.
const TDWMultiContainer& TDWMultiContainer::operator<<(const TD& type) const {
  static const TDWMultiContainer sNull;
  ZvErr err = AppendEltTD(type);
  if (err == kNoError) return *this;
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, 0xa77cd3cb);
  ds << "TDWMultiContainer::operator<<: AppendEltTD failed (" << err << ")";
  ds.Process();
  return sNull;
}

// Like the other forwarders, a handle without an implementation answers a generic failure.
ZvErr TDWMultiContainer::ReserveElementCount(int32_t count) {
  return m_imp ? Imp()->ReserveElementCount(count) : kGenericFailure;
}
