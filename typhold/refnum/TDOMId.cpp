// Object-manager identifiers: the base class, interning, the factory table,
// the record format and the graded comparison, and the basic, container, I/O,
// user-defined and object kinds with the host's object-class manager.
#include "typhold/TDOMId.h"

#include <cstring>
#include <new>
#include <typeinfo>

#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDUtility.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVApp.h"

namespace {

// Report ids of this file.
constexpr int32_t kIdBadFactoryKind = 0x0e1d0001;
constexpr int32_t kIdFactoryTwice = 0x0e1d0002;
constexpr int32_t kIdBadKindRead = 0x0e1d0003;
constexpr int32_t kIdCheckInNull = 0x0e1d0004;
constexpr int32_t kIdKindTooNew = 0x0e1d0005;
constexpr int32_t kIdNoCmpParts = 0x0e1d0006;
constexpr int32_t kIdNoTagUserData = 0x0e1d0007;
constexpr int32_t kIdNameTooLong = 0x0e1d0008;
constexpr int32_t kIdMemberNotSaved = 0x0e1d0009;
constexpr int32_t kIdNoObjectManager = 0x0e1d000a;
constexpr int32_t kIdDebugLine = 0x0e1d000b;
constexpr int32_t kIdNoQXObjectManager = 0x0e1d000c;
constexpr int32_t kIdUnknownQXClass = 0x0e1d000d;

// Releases that introduced record features.
constexpr uint32_t kVersionZSTMFileKind = 0x08008005;       // kind 34 written after this
constexpr uint32_t kVersionPythonSessionKind = 0x17008000;  // kind 35 written after this
constexpr uint32_t kVersionMATLABSessionKind = 0x20008000;  // kind 37 written after this
constexpr uint32_t kVersionDataValueKind = 0x08208002;      // kind 32 written as 18 up to this
constexpr uint32_t kVersionTagField = 0x08208004;
constexpr uint32_t kVersionTagGapFirst = 0x08212000;
constexpr uint32_t kVersionTagGapLast = 0x08502031;
constexpr uint32_t kVersionAnyTagWritten = 0x08604014;

const unsigned char kEmptyText[] = "";

const char* AsText(const unsigned char* s) { return reinterpret_cast<const char*>(s ? s : kEmptyText); }

// Writes one info-level debug line with the prefix (a null prefix prints as empty text) followed
// by the text, and sends it at once through Process.
void DebugLine(const unsigned char* prefix, const char* text) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
  ds << AsText(prefix) << text;
  ds.Process();
}

// The has-tag field exists only in these releases.
bool InTagWindow(uint32_t version) {
  // The window starts at kVersionTagField and leaves out every version from kVersionTagGapFirst
  // through kVersionTagGapLast, both ends included. So a version equal to kVersionTagGapLast has
  // no has-tag field, while the next version above it has one again.
  return version >= kVersionTagField && !(version >= kVersionTagGapFirst && version <= kVersionTagGapLast);
}

// A pointer block with a copy of the text and its NUL; null for null text
// and without memory.
unsigned char* CopyName(const unsigned char* name) {
  // A null name stays null and allocates nothing, so an OMId built without a name keeps a missing
  // name, not an empty one.
  if (!name) return nullptr;
  const size_t n = std::strlen(AsText(name));
  // One extra byte is asked for beyond the text; the copy takes only the n text bytes, so that
  // last byte of the block is the terminator.
  auto* copy = static_cast<unsigned char*>(DSNewPClr(static_cast<uint32_t>(n + 1)));
  if (copy) std::memcpy(copy, name, n);
  return copy;
}

void DisposeName(unsigned char*& name) {
  // Resets the caller's pointer as well, so a field disposed before a failed re-read or re-set is
  // never freed twice.
  if (name) DSDisposePtr(name);
  name = nullptr;
}

bool NamesEqual(const unsigned char* a, const unsigned char* b) {
  // Two missing names are equal, but a missing name never equals a present one, even an empty one.
  // This is stricter than NamesEqualIgnoringCase below.
  if (!a || !b) return a == b;
  return std::strcmp(AsText(a), AsText(b)) == 0;
}

// A missing name compares like the empty one.
bool NamesEqualIgnoringCase(const unsigned char* a, const unsigned char* b) {
  return StrCaseCmp(AsText(a), AsText(b)) == 0;
}

// Presence first (absent sorts first), then byte order.
int32_t CompareNames(const unsigned char* a, const unsigned char* b) {
  // When either side is missing, the result is presence minus presence. A null a against a present
  // b gives 0 - 1 = -1, and two nulls give 0.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  const int c = std::strcmp(AsText(a), AsText(b));
  // strcmp's result is folded to -1, 0 or 1, so callers may chain these results with other
  // three-way comparisons.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t NameLength(const unsigned char* name) {
  // A missing name has length 0, the same as the empty one, so it also takes a two-byte field.
  return name ? static_cast<int32_t>(std::strlen(AsText(name))) : 0;
}

// A name field: length byte, bytes, and a fill byte when the length is even.
int32_t NameFieldSize(const unsigned char* name) { return (NameLength(name) + 2) & ~1; }

// Writes a name field. A name longer than the length byte can say is
// refused rather than cut, so that no record names another class.
ZvErr WriteNameField(QXDataWriter* writer, const unsigned char* name) {
  const int32_t n = NameLength(name);
  // The report goes out and kOutOfRange is returned before the writer is touched, so a refused
  // name leaves nothing in the stream.
  if (n > 255) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, kIdNameTooLong);
    ds << "OMId name longer than 255 bytes: " << n;
    ds.Process();
    return kOutOfRange;
  }
  // Room for the length byte plus the longest name the length byte can describe, 255 bytes.
  unsigned char buffer[256];
  buffer[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(buffer + 1, name, static_cast<size_t>(n));
  // The second argument 2 matches the one ReadNameField passes to ReadPStr, so the writer and the
  // reader lay out the field the same way.
  writer->WritePStr(buffer, 2);
  return kNoError;
}

// Reads a name field; an empty name is the empty string, not "no name".
// Without memory for the copy the reader fails with out-of-memory: a record
// read without its name would be another type.
unsigned char* ReadNameField(QXDataReader* reader) {
  // Zeroed so that whatever ReadPStr leaves unfilled does not carry stack contents into the copy.
  unsigned char buffer[256] = {0};
  const uint32_t n = reader->ReadPStr(buffer, 2);
  // n + 1 bytes are requested, so an empty name becomes a one-byte block holding only its
  // terminator. That block is non-null, which keeps "empty" apart from "missing".
  auto* copy = static_cast<unsigned char*>(DSNewPClr(n + 1));
  if (!copy) {
    // Setting the error on the reader makes the calling ConstructOMId return out-of-memory through
    // reader->GetError(), even though this helper only returns null.
    reader->SetError(kOutOfMemory);
    return nullptr;
  }
  if (n) std::memcpy(copy, buffer + 1, n);
  return copy;
}

}  // namespace

// The member rule of getters: itself when read-only, else a writable copy.
TDImpPtr TDOMIdMemberCopy(const TDImpPtr& member) {
  // A null member passes through as null. A writable member is cloned, and a failed clone gives
  // null to the caller.
  if (!member || member->IsReadOnlyTD()) return member;
  return member->CloneOrCheckOut();
}

// Stores a member: shared when read-only, otherwise a copy. 1 for an empty
// pointer, 2 when the copy fails (the member unchanged).
ZvErr TDOMIdStoreMember(TDImpPtr& slot, const TDImpPtr& type) {
  if (!type) return kBadArgument;
  // Read-only members are interned and shared, so storing the same pointer is enough. Only
  // writable members need a private copy.
  if (type->IsReadOnlyTD()) {
    slot = type;
    return kNoError;
  }
  TDImpPtr copy = type->CloneOrCheckOut();
  // The slot is assigned only after the copy succeeds, so on failure the OMId keeps its old
  // member.
  if (!copy) return kOutOfMemory;
  slot = copy;
  return kNoError;
}

// Enters a member type's record ahead of the OMId's.
ZvErr TDOMIdFlattenMember(TDDataWriter* writer, const TDImpPtr& member) {
  // A member already in the save table, at index 0 or above, was flattened earlier. Flattening it
  // again would put a duplicate record in the table.
  if (!member || writer->GetSaveTableIndex(member.get()) >= 0) return kNoError;
  // The member's own record is flattened first and then added to the table, so its index is known
  // before the OMId's part writer looks it up.
  ZvErr err = member->FlattenTDForSaving(writer, nullptr);
  if (err != kNoError) return err;
  uint32_t index = 0;
  return writer->AppendTDToSaveTable(member, &index);
}

// Adds a member's index field, and its record when it is new to the table.
ZvErr TDOMIdAddMemberSize(int32_t* size, TDDataWriter* writer, const TDImpPtr& member) {
  return writer->SizeTypeRecord(member, size);
}

// A member's save-table index; a member missing from the table was not put
// there by FlattenOMIdForSaving, and its record would name nothing.
ZvErr TDOMIdMemberIndex(TDDataWriter* writer, const TDImpPtr& member, int32_t* index) {
  *index = writer->GetSaveTableIndex(member.get());
  if (*index >= 0) return kNoError;
  // Reported here rather than written as a bad index, so the part writers stop before any of the
  // OMId's record is emitted.
  DbgReport(__FILE__, __LINE__, kDbgError, kIdMemberNotSaved, "OMId member type is not in the save table");
  return kGenericFailure;
}

namespace {

ZvErr ReadMember(TDDataReader* reader, TDImpPtr& slot) {
  // The slot is emptied first, so a failed read never leaves the previous member in place.
  slot.reset();
  // A zero presence flag means the record has no member. The reader's error is returned so that a
  // flag that failed to read still fails the construct.
  if (reader->ReadI16() == 0) return reader->GetError();
  // A non-zero flag means the member comes from RetrieveTDFromLoadTable; a null from it fails the
  // whole read.
  TDImpPtr member = reader->RetrieveTDFromLoadTable();
  if (!member) return kGenericFailure;
  slot = member;
  return kNoError;
}

}  // namespace

// Traverses one member, storing a replacement by the member rules; skipping
// the children counts as continuing.
TDTraverseValue TDOMIdTraverseMember(TDRefCountedHashedObj& owner, TDImpPtr& member, TDVisitProc visit, void* user,
                                     TDShouldRecurseProc shouldRecurse) {
  // A missing member has nothing to visit, so traversal simply goes on.
  if (!member) return kTDTraverseContinue;
  TDImpPtr replacement;
  const TDTraverseValue r = member->TraverseTD(visit, user, shouldRecurse, &replacement);
  // The visitor asked for the member to be replaced. The cached hash is cleared first because the
  // OMId's hash includes the member's.
  if (replacement) {
    owner.ClearHashValue();
    TDOMIdStoreMember(member, replacement);
  }
  // Skip-children is turned into continue, so the owner's siblings are still visited. Stop and
  // other values pass through unchanged.
  return r == kTDTraverseSkipChildren ? kTDTraverseContinue : r;
}

int32_t TDOMIdCompareMembersForSorting(const TDImpPtr& a, const TDImpPtr& b) {
  // Missing members sort before present ones, with the same presence arithmetic as CompareNames.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  return a->CompareForSortingCommon(b.get());
}

bool TDOMIdSameMembers(const TDImpPtr& a, const TDImpPtr& b) {
  // Two missing members are the same; one missing is not. Pointer identity is checked first, so an
  // interned member shared by both sides returns without a deep compare.
  if (!a || !b) return !a && !b;
  return a == b || a->IsSameAs(*b.get());
}

namespace {

// --- The factory table -------------------------------------------------------

// What the host stored, by kind (a null factory empties the kind); a kind it
// never stored has the library's factory, from the kind registry.
TDOMIdFactory* g_factories[kNumOMIdKinds] = {};
// Marks kinds the host has stored, so that a stored null factory can still be told apart from
// "never stored".
bool g_stored[kNumOMIdKinds] = {};

// --- The host's TD object manager --------------------------------------------------

IObjectManagerForTyphold* g_objectManager = nullptr;

// Comparisons that reach the manager before the host installs it get the
// answer that relates nothing, with a report.
IObjectManagerForTyphold* ObjectManagerOrReport(int32_t line) {
  // The report repeats on every call while no manager is installed, and the caller's line number
  // points it at the helper that asked.
  if (!g_objectManager) {
    DebugStream ds(__FILE__, line, kDbgError, kIdNoObjectManager);
    ds << "no host procedure installed: SetTDObjectManager";
    ds.Process();
  }
  return g_objectManager;
}

bool HostKnows(const TDOMIdImp* a) {
  IObjectManagerForTyphold* m = ObjectManagerOrReport(__LINE__);
  // With no manager, the host knows nothing. The OMId is wrapped in a read handle only for the
  // duration of the question.
  return m && m->IsHostKnownOMId(MakeTDROMIdFromTDOMIdImp(a));
}

bool HostCompatible(const TDOMIdImp* a, const TDOMIdImp* b) {
  IObjectManagerForTyphold* m = ObjectManagerOrReport(__LINE__);
  return m && m->IsOMIdCompatible(MakeTDROMIdFromTDOMIdImp(a), MakeTDROMIdFromTDOMIdImp(b));
}

bool HostRelated(const TDOMIdImp* a, const TDOMIdImp* b) {
  IObjectManagerForTyphold* m = ObjectManagerOrReport(__LINE__);
  return m && m->AreOMIdsRelated(MakeTDROMIdFromTDOMIdImp(a), MakeTDROMIdFromTDOMIdImp(b));
}

// -1 (no rule) without a manager.
int HostCompareRule(const TDOMIdImp* a) {
  IObjectManagerForTyphold* m = ObjectManagerOrReport(__LINE__);
  // Rule -1 matches none of the rules 0, 1 and 3 that the user-defined comparison tests, so it
  // takes the "differ" path there.
  return m ? m->GetOMIdCompareRule(MakeTDROMIdFromTDOMIdImp(a)) : -1;
}

bool AppModeFlag() {
  ZVAppInterface* app = ZVApp();
  // False when no application object exists, so comparisons made before it is created behave as if
  // the flag were off.
  return app && app->GetModeFlag();
}

// Tags are not compared under the generic-class mode, nor under the names
// mode without the classes bit.
bool SkipsTags(int32_t mode) {
  // Worked example: kOMIdModeNames alone skips tags, Names together with Classes compares them,
  // and any mode with kOMIdModeGenClass skips them.
  return (mode & kOMIdModeGenClass) || (mode & (kOMIdModeNames | kOMIdModeClasses)) == kOMIdModeNames;
}

}  // namespace

// --- The implementation base --------------------------------------------------

int32_t TDOMIdImp::ComputeHashValue() const {
  // The kind squared is the starting hash that every derived OMId adds its parts to. For example,
  // kind 5 gives 25.
  const uint32_t k = m_kind;
  return static_cast<int32_t>(k * k);
}

ZvErr TDOMIdImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter*) const {
  *size = 2;
  return kNoError;
}

int32_t TDOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  // The dynamic type must match as well as the kind, because derived IsSameAs methods cast the
  // other side to their own class after calling this.
  return (m_kind == other.m_kind && typeid(*this) == typeid(other)) ? 1 : 0;
}

// Asking (keep = 1) leaves a shared interned OMId, and its cached hash,
// untouched.
int32_t TDOMIdImp::UnephemeralizeTD(int32_t keep) {
  // keep = 0 only clears the cached hash, and the method always answers 0.
  if (keep == 0) ClearHashValue();
  return 0;
}

ZvErr TDOMIdImp::FlattenOMIdPartsForSaving(TDDataWriter* writer) const {
  const uint32_t version = writer->GetVersion();
  // A kind newer than the target version is refused before anything is written, so the caller gets
  // a failure rather than a record that version could not read.
  if ((m_kind == kOMIdKindMATLABSession && version <= kVersionMATLABSessionKind) ||
      (m_kind == kOMIdKindPythonSession && version <= kVersionPythonSessionKind) ||
      (m_kind == kOMIdKindZSTMFile && version <= kVersionZSTMFileKind)) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdKindTooNew, "Writing type that did not exist in previous version");
    return kGenericFailure;
  }
  // Releases before the data-value reference know it as a queue.
  OMIdKind written = m_kind;
  // The writer's version is compared inclusively: at exactly kVersionDataValueKind the data-value
  // kind is still written as the queue kind.
  if (m_kind == kOMIdKindDataValue && version <= kVersionDataValueKind) written = kOMIdKindQueue;
  writer->WriteI16(static_cast<int16_t>(written));
  return kNoError;
}

TDTraverseValue TDOMIdImp::TraverseTD(TDVisitProc, void*, TDShouldRecurseProc) { return kTDTraverseContinue; }

void TDOMIdImp::PrintDebugStr(const unsigned char*) const {}

// The rule for kinds without their own comparison: it reports the kind and answers that the two
// differ.
int32_t TDOMIdImp::OMIdCmpParts(const TDOMIdImp*, int32_t) const {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdNoCmpParts);
  ds << "OMIdCmp: unrecognized OMIdKind " << DbgFmtNum("0x%04x", static_cast<uint32_t>(m_kind));
  ds.Process();
  return kOMIdCmpDiffer;
}

int32_t TDOMIdImp::OMIdCompareWithMode(const TDOMIdImp* other, int32_t mode) const {
  // The kind rules read the other side as their own class: two classes
  // that share a kind number are no more comparable than two kinds.
  if (!other || other->m_kind != m_kind || typeid(*other) != typeid(*this)) return kOMIdCmpOtherKind;
  // Reached only when both sides share kind and class, so every OMIdCmpParts may cast the other
  // side to its own type.
  return OMIdCmpParts(other, mode);
}

int32_t TDOMIdImp::OMIdCmpClasses(const TDOMIdImp* other, int32_t flag, int32_t genClass) const {
  // A non-zero flag adds kOMIdModeAskHost. For example, flag 1 and genClass 1 give Classes |
  // AskHost | GenClass, a mode under which SkipsTags skips the tags.
  int32_t mode = flag ? (kOMIdModeClasses | kOMIdModeAskHost) : kOMIdModeClasses;
  if (genClass) mode |= kOMIdModeGenClass;
  return OMIdCompareWithMode(other, mode);
}

// Mode 0 is the strictest comparison: classes are not mapped through the host, and tags are
// compared.
int32_t TDOMIdImp::OMIdCmp(const TDOMIdImp* other) const { return OMIdCompareWithMode(other, 0); }

int32_t TDOMIdImp::OMIdCmpNamesAndClasses(const TDOMIdImp* other) const {
  return OMIdCompareWithMode(other, kOMIdModeNames | kOMIdModeClasses);
}

int32_t TDOMIdImp::OMIdCmpSubNameChk(const TDOMIdImp* other) const {
  return OMIdCompareWithMode(other, kOMIdModeSubName);
}

bool TDOMIdImp::OrderedByClass(const TDOMIdImp* a, const TDOMIdImp* b, int32_t* order) {
  // A missing other side sorts before this one, so the result is 1.
  if (!b) {
    *order = 1;
    return true;
  }
  // false tells the caller that both sides share a class and that their members must decide the
  // order.
  if (typeid(*a) == typeid(*b)) return false;
  *order = typeid(*a).before(typeid(*b)) ? -1 : 1;
  return true;
}

TDOMIdImpPtr TDOMIdImp::InternCopy(TDOMIdImpPtr copy) {
  if (!copy) return copy;
  // When the dictionary cannot take the entry the copy stays unshared.
  TheOMIdDictionary().InsertOrGet(copy);
  return copy;
}

// --- The dictionary and the factories -------------------------------------------

OMIdDictionary& TheOMIdDictionary() {
  // Created on first use and never deleted, so OMIds checked in or looked up during static
  // destruction still find it.
  static OMIdDictionary* dictionary = new OMIdDictionary();
  return *dictionary;
}

void RegisterOMIdFactory(int16_t kind, TDOMIdFactory* factory) {
  // Out-of-range kinds are rejected with a report, and the table is left as it was.
  if (kind < 0 || kind >= kNumOMIdKinds) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdBadFactoryKind, "Registering an invalid OMId factory");
    return;
  }
  // Any factory that GetOMIdFactory already yields for the kind counts as registered, including
  // one from TDLibraryOMIdFactory. The report is made, but the new factory still replaces it.
  if (GetOMIdFactory(static_cast<OMIdKind>(kind)))
    DbgReport(__FILE__, __LINE__, kDbgError, kIdFactoryTwice, "Reregistering a OMId factory");
  g_factories[kind] = factory;
  // Storing a null factory also sets this mark, so GetOMIdFactory then returns null and
  // ConstructEltOMId refuses records of that kind.
  g_stored[kind] = true;
}

TDOMIdFactory* GetOMIdFactory(OMIdKind kind) {
  if (kind >= kNumOMIdKinds) return nullptr;
  // A stored entry wins even when it is null. Only kinds never stored fall back to
  // TDLibraryOMIdFactory.
  return g_stored[kind] ? g_factories[kind] : TDLibraryOMIdFactory(kind);
}

TDOMIdImpPtr ConstructEltOMId(TDDataReader* reader) {
  const int16_t raw = reader->ReadI16();
  // A kind that could not be read yields an empty pointer before any factory is consulted.
  if (reader->GetError() != kNoError) return TDOMIdImpPtr();
  const OMIdKind kind = static_cast<OMIdKind>(raw);
  TDOMIdFactory* factory = GetOMIdFactory(kind);
  if (!factory) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdBadKindRead);
    ds << "ConstructEltOMId(): omid kind " << static_cast<int32_t>(raw) << " is invalid.";
    ds.Process();
    return TDOMIdImpPtr();
  }
  // The factory builds an empty OMId of the kind, and ConstructOMId below fills it from the rest
  // of the record.
  TDOMIdImpPtr omId = factory->create(kind, reader->GetContext());
  if (!omId) return omId;
  // A record that fails to construct gives an empty pointer, so the caller never receives a partly
  // read OMId.
  if (omId->ConstructOMId(reader) != kNoError) return TDOMIdImpPtr();
  return omId;
}

// --- Handles --------------------------------------------------------------------

int32_t TDOMId::Accept(ITDVisitor* visitor) const {
  // 0 tells the caller nothing was visited because the handle is empty; 1 means the
  // implementation's Accept ran.
  if (!m_imp) return 0;
  m_imp->Accept(visitor);
  return 1;
}

int32_t TDOMId::PrintDebugStr() const {
  DebugLine(nullptr, "TDOMId {");
  // The implementation is handed an empty prefix, so its lines start without indentation.
  if (m_imp) m_imp->PrintDebugStr(kEmptyText);
  else DebugLine(nullptr, "\tNULL");
  DebugLine(nullptr, "\t}");
  return 0;
}

int32_t TDOMId::OMIdCompare(const TDOMId& other, int32_t mode) const {
  // An empty handle answers kOMIdCmpNullOrTypeName. An empty other side reaches
  // OMIdCompareWithMode as null and answers kOMIdCmpOtherKind.
  if (!m_imp) return kOMIdCmpNullOrTypeName;
  return m_imp->OMIdCompareWithMode(other.m_imp.get(), mode);
}

bool TDROMId::operator<(const TDROMId& other) const {
  // Orders handles by the address of the implementation they hold, so two handles are equivalent
  // only when they share one object, such as the same interned OMId.
  return reinterpret_cast<uintptr_t>(m_imp.get()) < reinterpret_cast<uintptr_t>(other.m_imp.get());
}

namespace {

TDTraverseValue FindContext(TDImp* node, void* user, TDImpPtr*) {
  const QXContext* context = node->GetContext();
  if (!context) return kTDTraverseContinue;
  *static_cast<const QXContext**>(user) = context;
  return kTDTraverseStop;
}

TDTraverseValue SetContextOn(TDImp* node, void* user, TDImpPtr*) {
  // Only nodes that hold a context are given one. Traversal continues through all of them.
  if (node->HoldsContext()) node->SetContext(static_cast<const QXContext*>(user));
  return kTDTraverseContinue;
}

bool AlwaysRecurse(TDImp*, void*) { return true; }

}  // namespace

const QXContext* TDROMId::GetContextRecursive() const {
  if (!m_imp) return nullptr;
  // The OMId's own context takes priority over any found in its members.
  if (const QXContext* own = m_imp->GetContext()) return own;
  const QXContext* found = nullptr;
  m_imp->TraverseTD(&FindContext, &found, &AlwaysRecurse);
  return found;
}

// An empty handle yields an empty writable handle. Otherwise the result is a fresh writable copy,
// which is null if cloning failed.
TDWOMId TDROMId::CheckOut() const { return m_imp ? TDWOMId(m_imp->CloneOrCheckOut()) : TDWOMId(); }

TDROMId TDWOMId::CheckIn() const {
  if (!m_imp) {
    DbgReport(__FILE__, __LINE__, kDbgInfo, kIdCheckInNull, "bad");
    return TDROMId();
  }
  // Returns the interned OMId equal to this one, or an empty handle if check-in failed.
  return TDROMId(m_imp->CheckIn());
}

TDWOMId TDWOMId::Clone() const { return m_imp ? TDWOMId(m_imp->CloneOrCheckOut()) : TDWOMId(); }

void TDWOMId::SetContextRecursive(const QXContext* context) {
  if (!m_imp) return;
  // The OMId itself always gets the context. The traversal then sets it on each member that holds
  // one.
  m_imp->SetContext(context);
  m_imp->TraverseTD(&SetContextOn, const_cast<QXContext*>(context), &AlwaysRecurse);
}

const TDROMId& GNullOMId() {
  // A function-local static, built on first call, so a reference to an empty handle can be
  // returned without a temporary.
  static const TDROMId null;
  return null;
}

const TDOMIdImpPtr& GNullOMIdImpPtr() {
  static const TDOMIdImpPtr null;
  return null;
}

TDROMId MakeTDROMIdFromTDOMIdImp(const TDOMIdImp* imp) {
  // Wraps the implementation in a read handle so the host's manager can be asked about it. The
  // constness is cast away to build the pointer.
  return TDROMId(TDOMIdImpPtr(const_cast<TDOMIdImp*>(imp)));
}

// Installing null brings back the "no manager" reports and answers in the comparison helpers.
void SetTDObjectManager(IObjectManagerForTyphold* manager) { g_objectManager = manager; }
IObjectManagerForTyphold* GetObjectManagerForTyphold() { return g_objectManager; }
IObjectManagerForTyphold* GetTDObjectManager() { return g_objectManager; }

// --- Basic OMIds ------------------------------------------------------------------

TDOMIdImpPtr TDBasicOMIdImp::CloneOrCheckOut() const {
  // Only the kind and flags are copied. A basic OMId has no members.
  TDBasicOMIdImp* copy = new (std::nothrow) TDBasicOMIdImp(GetOMIdKind());
  if (copy) copy->CopyFlagsFrom(*this, false);
  return TDOMIdImpPtr(copy);
}

TDOMIdImpPtr TDBasicOMIdImp::CheckIn() const {
  // An equal interned OMId is reused, so equal basic OMIds checked in share one object.
  if (TDOMIdImpPtr found = TheOMIdDictionary().Lookup(*this)) return found;
  TDBasicOMIdImp* copy = new (std::nothrow) TDBasicOMIdImp(GetOMIdKind());
  if (!copy) return TDOMIdImpPtr();
  // true makes the copy read-only, as every interned OMId must be.
  copy->CopyFlagsFrom(*this, true);
  return InternCopy(TDOMIdImpPtr(copy));
}

// --- Container OMIds ------------------------------------------------------------------

int32_t TDContainerOMIdBaseImp::ComputeHashValue() const {
  // Worked example: kind 1 with a sub type whose hash is 100 gives 1 + 100 = 101. The unsigned
  // arithmetic wraps instead of overflowing.
  uint32_t hash = static_cast<uint32_t>(TDOMIdImp::ComputeHashValue());
  if (m_sub) hash += static_cast<uint32_t>(m_sub->GetHashValue());
  return static_cast<int32_t>(hash);
}

void TDContainerOMIdBaseImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDOMIdImp::AddTableHashContent(hasher);
  // A missing sub type still adds a word, so the amount hashed does not depend on whether the sub
  // is present.
  hasher.AddWord(m_sub ? uint64_t{m_sub->GetTableHash()} : uint64_t{1} << 32);
}

ZvErr TDContainerOMIdBaseImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const {
  *size = 4;
  return m_sub ? TDOMIdAddMemberSize(size, writer, m_sub) : kNoError;
}

int32_t TDContainerOMIdBaseImp::IsSameAs(const TDOMIdImp& other) const {
  if (this == &other) return 1;
  if (!TDOMIdImp::IsSameAs(other)) return 0;
  // The base check has already matched the dynamic type, so the cast reads the other side's sub
  // type.
  return TDOMIdSameMembers(m_sub, static_cast<const TDContainerOMIdBaseImp&>(other).m_sub) ? 1 : 0;
}

int32_t TDContainerOMIdBaseImp::UnephemeralizeTD(int32_t keep) {
  if (keep == 0) ClearHashValue();
  // The sub type's answer becomes the OMId's.
  return m_sub ? m_sub->UnephemeralizeTD(keep) : 0;
}

ZvErr TDContainerOMIdBaseImp::FlattenOMIdForSaving(TDDataWriter* writer) const { return TDOMIdFlattenMember(writer, m_sub); }

ZvErr TDContainerOMIdBaseImp::FlattenOMIdPartsForSaving(TDDataWriter* writer) const {
  // The index is looked up before anything is written, so a sub type missing from the save table
  // stops the record while it is still empty.
  int32_t index = -1;
  if (m_sub) {
    ZvErr err = TDOMIdMemberIndex(writer, m_sub, &index);
    if (err != kNoError) return err;
  }
  ZvErr err = TDOMIdImp::FlattenOMIdPartsForSaving(writer);
  if (err != kNoError) return err;
  // A has-sub flag, then the index only when present. This is the layout that ReadMember reads
  // back.
  writer->WriteI16(m_sub ? 1 : 0);
  if (m_sub) writer->WriteVariableSizeField(index);
  return kNoError;
}

ZvErr TDContainerOMIdBaseImp::ConstructOMId(TDDataReader* reader) {
  // The hash is cleared before reading because the sub type is about to change.
  ClearHashValue();
  return ReadMember(reader, m_sub);
}

int32_t TDContainerOMIdBaseImp::DefinedType(int32_t flag) const { return m_sub ? m_sub->DefinedType(flag) : 0; }

int32_t TDContainerOMIdBaseImp::CompareForSorting(const TDOMIdImp* other) const {
  int32_t order = 0;
  if (OrderedByClass(this, other, &order)) return order;
  return TDOMIdCompareMembersForSorting(m_sub, static_cast<const TDContainerOMIdBaseImp*>(other)->m_sub);
}

TDTraverseValue TDContainerOMIdBaseImp::TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse) {
  return TDOMIdTraverseMember(*this, m_sub, visit, user, shouldRecurse);
}

void TDContainerOMIdBaseImp::PrintDebugStr(const unsigned char* prefix) const {
  DebugLine(prefix, "element = {");
  if (m_sub) m_sub->PrintDebugStr(prefix);
  else DebugLine(prefix, "\tNULL");
  DebugLine(prefix, "\t}");
}

TDImpPtr TDContainerOMIdBaseImp::GetSubTD() const { return TDOMIdMemberCopy(m_sub); }

ZvErr TDContainerOMIdBaseImp::SetSubTD(const TDImpPtr& type) {
  ClearHashValue();
  return TDOMIdStoreMember(m_sub, type);
}

void TDContainerOMIdBaseImp::RemoveSubTD() {
  ClearHashValue();
  m_sub.reset();
}

// Read-only copies check the sub type in, so interned OMIds hold only interned members. Writable
// copies clone it instead.
void TDContainerOMIdBaseImp::CopyMembersFrom(const TDContainerOMIdBaseImp& source, bool readOnly) {
  CopyFlagsFrom(source, readOnly);
  if (!source.m_sub) return;
  m_sub = readOnly ? source.m_sub->CheckIn() : source.m_sub->CloneOrCheckOut();
}

TDOMIdImpPtr TDContainerOMIdImp::CloneOrCheckOut() const {
  // Built without a sub type; CopyMembersFrom supplies it, checked in or cloned.
  TDContainerOMIdImp* copy = new (std::nothrow) TDContainerOMIdImp(GetOMIdKind(), TDImpPtr());
  if (!copy) return TDOMIdImpPtr();
  // Held at once, so every early return below releases the copy.
  TDOMIdImpPtr held(copy);
  copy->CopyMembersFrom(*this, false);
  // A copy that lost its sub type would be another OMId, so it is dropped and null is returned.
  if (GetSubTDNoCopy() && !copy->GetSubTDNoCopy()) return TDOMIdImpPtr();
  return held;
}

TDOMIdImpPtr TDContainerOMIdImp::CheckIn() const {
  if (TDOMIdImpPtr found = TheOMIdDictionary().Lookup(*this)) return found;
  TDContainerOMIdImp* copy = new (std::nothrow) TDContainerOMIdImp(GetOMIdKind(), TDImpPtr());
  if (!copy) return TDOMIdImpPtr();
  TDOMIdImpPtr held(copy);
  copy->CopyMembersFrom(*this, true);
  // An interned OMId without its sub type would be another OMId.
  if (GetSubTDNoCopy() && !copy->GetSubTDNoCopy()) return TDOMIdImpPtr();
  return InternCopy(held);
}

int32_t TDContainerOMIdImp::IsDataLogFileRefType() const {
  // An OMId without a sub type answers 0.
  return GetSubTDNoCopy() ? GetSubTDNoCopy()->DefinedType(0) : 0;
}

int32_t TDContainerOMIdImp::OMIdCmpParts(const TDOMIdImp* other, int32_t) const {
  const TDImpPtr& a = GetSubTDNoCopy();
  const TDImpPtr& b = static_cast<const TDContainerOMIdImp*>(other)->GetSubTDNoCopy();
  // Only present sub types are compared. If either side lacks one, the two differ, even when both
  // lack it.
  if (a && b) return a->CmpTDCommon(b.get(), 8);
  return kOMIdCmpDiffer;
}

// --- I/O-base OMIds -----------------------------------------------------------------------

TDIOBaseOMIdImp::TDIOBaseOMIdImp(OMIdKind kind, const unsigned char* className)
    : TDOMIdImp(kind), m_className(CopyName(className)) {}

// The class name is allocated by CopyName and disposed here. Derived destructors dispose only
// their own names.
TDIOBaseOMIdImp::~TDIOBaseOMIdImp() { DisposeName(m_className); }

// Shared by the I/O and the user-defined kinds. The base hash plus the class name's and the tag's
// hashes, wrapping in unsigned arithmetic.
int32_t TDIOBaseOMIdImp::IOBaseHash() const {
  uint32_t hash = static_cast<uint32_t>(TDOMIdImp::ComputeHashValue());
  if (m_className) hash += static_cast<uint32_t>(GetCStrHashValue(m_className));
  if (m_tag) hash += static_cast<uint32_t>(m_tag->GetHashValue());
  return static_cast<int32_t>(hash);
}

int32_t TDIOBaseOMIdImp::ComputeHashValue() const { return IOBaseHash(); }

namespace {

// A name as NamesEqual compares it: missing, or its text.
void AddName(const unsigned char* name, ZVKeyedHasher& hasher) {
  // A missing name adds a fixed word instead of bytes, so it hashes apart from any present name,
  // just as NamesEqual tells them apart.
  if (name) hasher.AddBytes(name, std::strlen(AsText(name)));
  else hasher.AddWord(~uint64_t{0});
}

}  // namespace

void TDIOBaseOMIdImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDOMIdImp::AddTableHashContent(hasher);
  AddName(m_className, hasher);
  hasher.AddWord(m_tag ? uint64_t{m_tag->GetTableHash()} : uint64_t{1} << 32);
}

bool TDIOBaseOMIdImp::WritesTag(const TDDataWriter* writer) const {
  // No tag, or a version without the has-tag field, means nothing is written for the tag.
  if (!m_tag || !InTagWindow(writer->GetVersion())) return false;
  // When VersionShouldMutate reports no change for kVersionAnyTagWritten, every tag is written.
  if (!VersionShouldMutate(writer->GetVersion(), kVersionAnyTagWritten)) return true;
  // Older releases kept only the tags of user-defined classes.
  return IsUserDefinedOMId() && m_tag->IsUserDefinedTag();
}

ZvErr TDIOBaseOMIdImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const {
  *size = 2 + NameFieldSize(m_className);
  if (!InTagWindow(writer->GetVersion())) return kNoError;
  *size += 2;
  return WritesTag(writer) ? TDOMIdAddMemberSize(size, writer, m_tag) : kNoError;
}

int32_t TDIOBaseOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (this == &other) return 1;
  if (!TDOMIdImp::IsSameAs(other)) return 0;
  const auto& o = static_cast<const TDIOBaseOMIdImp&>(other);
  // Class names are compared exactly here, including case, unlike ClassNamesMatch used by the
  // graded comparison.
  return (NamesEqual(m_className, o.m_className) && TDOMIdSameMembers(m_tag, o.m_tag)) ? 1 : 0;
}

int32_t TDIOBaseOMIdImp::UnephemeralizeTD(int32_t keep) {
  if (keep == 0) ClearHashValue();
  return m_tag ? m_tag->UnephemeralizeTD(keep) : 0;
}

ZvErr TDIOBaseOMIdImp::FlattenOMIdForSaving(TDDataWriter* writer) const {
  // The tag's record enters the save table only when the part writer will name it.
  return WritesTag(writer) ? TDOMIdFlattenMember(writer, m_tag) : kNoError;
}

ZvErr TDIOBaseOMIdImp::FlattenOMIdPartsForSaving(TDDataWriter* writer) const {
  const bool writesTag = WritesTag(writer);
  int32_t index = -1;
  if (writesTag) {
    ZvErr err = TDOMIdMemberIndex(writer, m_tag, &index);
    if (err != kNoError) return err;
  }
  // A name over 255 bytes goes to WriteNameField only for its report and kOutOfRange, before the
  // kind is written, so the refused record leaves nothing behind.
  if (NameLength(m_className) > 255) return WriteNameField(writer, m_className);
  ZvErr err = TDOMIdImp::FlattenOMIdPartsForSaving(writer);
  if (err != kNoError) return err;
  err = WriteNameField(writer, m_className);
  if (err != kNoError) return err;
  // The has-tag flag is written only for versions whose reader expects it, matching InTagWindow in
  // ConstructOMId.
  if (InTagWindow(writer->GetVersion())) {
    writer->WriteI16(writesTag ? 1 : 0);
    if (writesTag) writer->WriteVariableSizeField(index);
  }
  return kNoError;
}

ZvErr TDIOBaseOMIdImp::ConstructOMId(TDDataReader* reader) {
  ClearHashValue();
  // The old name is freed before reading, so a failed read leaves the OMId without a name rather
  // than with a stale one.
  DisposeName(m_className);
  m_className = ReadNameField(reader);
  m_tag.reset();
  // The tag is read only within the window. Outside it, the OMId ends up without a tag.
  if (InTagWindow(reader->GetVersion())) {
    ZvErr err = ReadMember(reader, m_tag);
    if (err != kNoError) return err;
  }
  // Returns any error the reader recorded, including out-of-memory from ReadNameField.
  return reader->GetError();
}

int32_t TDIOBaseOMIdImp::DefinedType(int32_t flag) const { return m_tag ? m_tag->DefinedType(flag) : 0; }

int32_t TDIOBaseOMIdImp::CompareForSorting(const TDOMIdImp* other) const {
  int32_t order = 0;
  if (OrderedByClass(this, other, &order)) return order;
  const auto* o = static_cast<const TDIOBaseOMIdImp*>(other);
  // Class name first (missing before present, then bytes), then the tag.
  if (int32_t c = CompareNames(m_className, o->m_className)) return c;
  return TDOMIdCompareMembersForSorting(m_tag, o->m_tag);
}

TDTraverseValue TDIOBaseOMIdImp::TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse) {
  return TDOMIdTraverseMember(*this, m_tag, visit, user, shouldRecurse);
}

void TDIOBaseOMIdImp::PrintDebugStr(const unsigned char* prefix) const {
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(prefix) << "class name = '" << AsText(m_className) << "'";
    ds.Process();
  }
  DebugLine(prefix, "\t}");
  DebugLine(prefix, "tagTD = {");
  if (m_tag) m_tag->PrintDebugStr(prefix);
  else DebugLine(prefix, "\tNULL");
  DebugLine(prefix, "}\t}");
}

// A writable tag is handed out as a copy, so a caller's changes do not reach this OMId behind its
// cleared hash.
TDImpPtr TDIOBaseOMIdImp::GetTagTD() const { return TDOMIdMemberCopy(m_tag); }

ZvErr TDIOBaseOMIdImp::SetTagTD(const TDImpPtr& type) {
  ClearHashValue();
  return TDOMIdStoreMember(m_tag, type);
}

void TDIOBaseOMIdImp::RemoveTagTD() {
  ClearHashValue();
  m_tag.reset();
}

ZvErr TDIOBaseOMIdImp::SetOMIdClassName(const unsigned char* name) {
  ClearHashValue();
  DisposeName(m_className);
  // A null name just clears the field and succeeds.
  if (!name) return kNoError;
  m_className = CopyName(name);
  // Out-of-memory leaves the OMId without a name, because the old one is already disposed.
  return m_className ? kNoError : kOutOfMemory;
}

QxVariant* TDIOBaseOMIdImp::GetTagUserData() const {
  // Only a tag type carries user data. Anything else in the tag slot answers null.
  if (!m_tag || !m_tag->IsTag()) return nullptr;
  return static_cast<const TDTagBaseImp*>(m_tag.get())->GetUserData();
}

ZvErr TDIOBaseOMIdImp::SetTagUserData(const QxVariant* variant) {
  if (!m_tag || !m_tag->IsTag()) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdNoTagUserData, "Setting TagTD UserData when there is no TagTD!");
    return kBadArgument;
  }
  // The hash is cleared before the change, since the tag's hash is part of the OMId's.
  ClearHashValue();
  if (m_tag->IsReadOnlyTD()) {
    // An interned tag is shared by every type that names it: the OMId
    // changes a private copy.
    TDImpPtr copy = m_tag->CloneOrCheckOut();
    if (!copy) return kOutOfMemory;
    m_tag = copy;
  }
  return static_cast<TDTagBaseImp*>(m_tag.get())->SetUserData(variant);
}

bool TDIOBaseOMIdImp::ClassNamesMatch(const TDIOBaseOMIdImp& other) const {
  // Case-insensitive, and a missing name matches an empty one.
  return NamesEqualIgnoringCase(m_className, other.m_className);
}

int32_t TDIOBaseOMIdImp::CmpTagParts(const TDIOBaseOMIdImp& other) const {
  const TDImpPtr& a = m_tag;
  const TDImpPtr& b = other.m_tag;
  // Both tags present: their own comparison with flag 8 decides.
  if (a && b) return a->CmpTDCommon(b.get(), 8);
  const TDImpPtr& only = a ? a : b;
  // Worked cases: a user-defined tag on one side only gives kOMIdCmpNullOrTypeName; any other lone
  // tag, or no tags at all, gives 0.
  return (only && only->IsUserDefinedTag()) ? kOMIdCmpNullOrTypeName : 0;
}

void TDIOBaseOMIdImp::CopyMembersFrom(const TDIOBaseOMIdImp& source, bool readOnly) {
  CopyFlagsFrom(source, readOnly);
  if (!source.m_tag) return;
  // Read-only copies check the tag in and writable copies clone it, the same rule as
  // CopyMembersFrom of the containers.
  m_tag = readOnly ? source.m_tag->CheckIn() : source.m_tag->CloneOrCheckOut();
}

namespace {

// Check-in and clone of the I/O kinds: null when a name or the tag could not
// be copied, since the copy would be another OMId.
template <class Imp>
bool CopiedWhole(const Imp& source, const Imp& copy) {
  // True unless the source had a name or a tag that the copy lacks, which can happen only when an
  // allocation failed.
  return (!source.GetOMIdClassName() || copy.GetOMIdClassName()) &&
         (!source.GetTagTDNoCopy() || copy.GetTagTDNoCopy());
}

}  // namespace

TDOMIdImpPtr TDIOOMIdImp::CloneOrCheckOut() const {
  // The class name is copied by the constructor and the tag by CopyMembersFrom, and CopiedWhole
  // checks both.
  TDIOOMIdImp* copy = new (std::nothrow) TDIOOMIdImp(GetOMIdKind(), GetOMIdClassName());
  if (!copy) return TDOMIdImpPtr();
  TDOMIdImpPtr held(copy);
  copy->CopyMembersFrom(*this, false);
  return CopiedWhole(*this, *copy) ? held : TDOMIdImpPtr();
}

TDOMIdImpPtr TDIOOMIdImp::CheckIn() const {
  if (TDOMIdImpPtr found = TheOMIdDictionary().Lookup(*this)) return found;
  TDIOOMIdImp* copy = new (std::nothrow) TDIOOMIdImp(GetOMIdKind(), GetOMIdClassName());
  if (!copy) return TDOMIdImpPtr();
  TDOMIdImpPtr held(copy);
  copy->CopyMembersFrom(*this, true);
  return CopiedWhole(*this, *copy) ? InternCopy(held) : TDOMIdImpPtr();
}

int32_t TDIOOMIdImp::OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const {
  const auto* o = static_cast<const TDIOOMIdImp*>(other);
  // Class names that differ, ignoring case, always make the two differ.
  if (!ClassNamesMatch(*o)) {
    if ((mode & kOMIdModeAskHost) && HostKnows(this) && HostKnows(o)) {
      // The host is told of the pair; its answer does not change the result.
      HostCompatible(this, o);
    }
    return kOMIdCmpDiffer;
  }
  // Matching names compare equal when the mode skips tags. Otherwise the tags decide through
  // CmpTagParts.
  return SkipsTags(mode) ? 0 : CmpTagParts(*o);
}

// --- User-defined OMIds ------------------------------------------------------------------------

TDUserDefinedOMIdImp::TDUserDefinedOMIdImp(OMIdKind kind, const unsigned char* typeName,
                                           const unsigned char* className)
    : TDIOBaseOMIdImp(kind, className), m_typeName(CopyName(typeName)) {}

TDUserDefinedOMIdImp::~TDUserDefinedOMIdImp() { DisposeName(m_typeName); }

int32_t TDUserDefinedOMIdImp::ComputeHashValue() const {
  // Adds the type name's hash to the I/O base hash, so equal OMIds of this kind hash alike.
  uint32_t hash = static_cast<uint32_t>(IOBaseHash());
  if (m_typeName) hash += static_cast<uint32_t>(GetCStrHashValue(m_typeName));
  return static_cast<int32_t>(hash);
}

void TDUserDefinedOMIdImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDIOBaseOMIdImp::AddTableHashContent(hasher);
  AddName(m_typeName, hasher);
}

ZvErr TDUserDefinedOMIdImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const {
  ZvErr err = TDIOBaseOMIdImp::GetFlatSizeForSaving(size, writer);
  *size += NameFieldSize(m_typeName);
  return err;
}

int32_t TDUserDefinedOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (this == &other) return 1;
  if (!TDIOBaseOMIdImp::IsSameAs(other)) return 0;
  return NamesEqual(m_typeName, static_cast<const TDUserDefinedOMIdImp&>(other).m_typeName) ? 1 : 0;
}

TDOMIdImpPtr TDUserDefinedOMIdImp::CloneOrCheckOut() const {
  auto* copy = new (std::nothrow) TDUserDefinedOMIdImp(GetOMIdKind(), m_typeName, GetOMIdClassName());
  if (!copy) return TDOMIdImpPtr();
  TDOMIdImpPtr held(copy);
  copy->CopyMembersFrom(*this, false);
  // Fails when the type name, the class name or the tag could not be copied.
  if (!CopiedWhole(*this, *copy) || (m_typeName && !copy->m_typeName)) return TDOMIdImpPtr();
  return held;
}

TDOMIdImpPtr TDUserDefinedOMIdImp::CheckIn() const {
  if (TDOMIdImpPtr found = TheOMIdDictionary().Lookup(*this)) return found;
  auto* copy = new (std::nothrow) TDUserDefinedOMIdImp(GetOMIdKind(), m_typeName, GetOMIdClassName());
  if (!copy) return TDOMIdImpPtr();
  TDOMIdImpPtr held(copy);
  copy->CopyMembersFrom(*this, true);
  if (!CopiedWhole(*this, *copy) || (m_typeName && !copy->m_typeName)) return TDOMIdImpPtr();
  return InternCopy(held);
}

ZvErr TDUserDefinedOMIdImp::FlattenOMIdPartsForSaving(TDDataWriter* writer) const {
  // Refused before anything of the record is written.
  if (NameLength(m_typeName) > 255) return WriteNameField(writer, m_typeName);
  ZvErr err = TDIOBaseOMIdImp::FlattenOMIdPartsForSaving(writer);
  if (err != kNoError) return err;
  // The type name is written last, after the base part, matching the order ConstructOMId reads it.
  return WriteNameField(writer, m_typeName);
}

ZvErr TDUserDefinedOMIdImp::ConstructOMId(TDDataReader* reader) {
  ClearHashValue();
  // The base part is read first. If it fails, the type name is not read, and the old one stays.
  ZvErr err = TDIOBaseOMIdImp::ConstructOMId(reader);
  if (err != kNoError) return err;
  DisposeName(m_typeName);
  m_typeName = ReadNameField(reader);
  return reader->GetError();
}

int32_t TDUserDefinedOMIdImp::CompareForSorting(const TDOMIdImp* other) const {
  int32_t order = 0;
  if (OrderedByClass(this, other, &order)) return order;
  if (int32_t c = TDIOBaseOMIdImp::CompareForSorting(other)) return c;
  // Same class as the base's sort (class name, tag), then the type name breaks ties.
  return CompareNames(m_typeName, static_cast<const TDUserDefinedOMIdImp*>(other)->m_typeName);
}

void TDUserDefinedOMIdImp::PrintDebugStr(const unsigned char* prefix) const {
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(prefix) << "type name = '" << AsText(m_typeName) << "'";
    ds.Process();
  }
  TDIOBaseOMIdImp::PrintDebugStr(prefix);
}

ZvErr TDUserDefinedOMIdImp::SetOMIdTypeName(const unsigned char* name) {
  ClearHashValue();
  DisposeName(m_typeName);
  if (!name) return kNoError;
  m_typeName = CopyName(name);
  // A null name clears the field and succeeds. A failed copy leaves no name and returns
  // out-of-memory.
  return m_typeName ? kNoError : kOutOfMemory;
}

int32_t TDUserDefinedOMIdImp::OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const {
  if (this == other) return 0;
  const auto* o = static_cast<const TDUserDefinedOMIdImp*>(other);
  int32_t r = 0;
  // Type names are compared ignoring case. A different type name is reported as
  // kOMIdCmpNullOrTypeName before classes or tags are looked at.
  if (!NamesEqualIgnoringCase(m_typeName, o->m_typeName)) return kOMIdCmpNullOrTypeName;

  // Outside the names mode, host rule 0 makes two OMIds of the same type name equal without
  // comparing classes or tags.
  if (!(mode & kOMIdModeNames) && HostCompareRule(this) == 0) return 0;
  const unsigned char* a = GetOMIdClassName();
  const unsigned char* b = o->GetOMIdClassName();
  // Class names are compared only when both are present. If either is missing, r stays 0 and the
  // tags decide.
  if (a && b && !NamesEqualIgnoringCase(a, b)) {
    const bool flag = AppModeFlag();
    if (mode & kOMIdModeNames) {
      r = kOMIdCmpDiffer;
    } else if (flag && (mode & kOMIdModeAskHost) && HostCompatible(this, o)) {
      r = HostCompareRule(this) == 3 ? kOMIdCmpConvertible : kOMIdCmpClassNamesDiffer;
    } else {
      // Worked case: mode 0, rule 1, host says related, both names non-empty, and the application
      // flag off. No AskHost means the final branch, which gives 0 because the rule is not 3.
      const int c = HostCompareRule(this);
      if (c != 1 && c != 3) r = kOMIdCmpDiffer;
      else if (!HostRelated(this, o)) r = kOMIdCmpDiffer;
      else if ((a[0] == 0) != (b[0] == 0)) r = kOMIdCmpDiffer;
      else if (!flag && (mode & kOMIdModeAskHost))
        r = c == 1 ? 0 : (HostCompatible(this, o) ? kOMIdCmpConvertible : kOMIdCmpDiffer);
      else r = c == 3 ? kOMIdCmpDiffer : 0;
    }
  }
  // In a mode that skips tags, the class outcome is the result.
  if (SkipsTags(mode)) return r;
  // A variable's class decides alone once the classes differ.
  if (StrCaseCmp(AsText(m_typeName), "Variable") == 0 && (r & 0x7fc0)) return r;
  const TDImpPtr& ta = GetTagTDNoCopy();
  const TDImpPtr& tb = o->GetTagTDNoCopy();
  if (ta && tb) {
    const int32_t t = ta->CmpTDCommon(tb.get(), 8);
    // A non-zero tag result takes priority over the class outcome. Equal tags leave r.
    return t ? t : r;
  }
  // A tag on only one side always reports kOMIdCmpNullOrTypeName, whatever kind of tag it is.
  if (ta || tb) return kOMIdCmpNullOrTypeName;
  return r;
}

// --- Object OMIds -------------------------------------------------------------------------------

namespace {

IQXObjectManagerForTyphold* g_qxObjectManager = nullptr;

// Every question to the host object manager goes through here: before the
// host installs one, the question is answered "no" with a report.
IQXObjectManagerForTyphold* QXObjectManagerOrReport(int32_t line) {
  // The report repeats on every call while no manager is installed, and each question is answered
  // no.
  if (!g_qxObjectManager) {
    DebugStream ds(__FILE__, line, kDbgError, kIdNoQXObjectManager);
    ds << "no host procedure installed: SetQXObjectManager";
    ds.Process();
  }
  return g_qxObjectManager;
}

int32_t HostClassKindOf(uint16_t classId, int32_t baseClassId) {
  IQXObjectManagerForTyphold* m = QXObjectManagerOrReport(__LINE__);
  // Without a manager, no class is a kind of any base.
  return m ? m->IsClassKindOf(classId, baseClassId) : 0;
}

template <size_t N>
int32_t HostClassKindOfAny(uint16_t classId, const int32_t (&bases)[N]) {
  // Stops at the first base the host accepts, so later bases in the table are not asked.
  for (int32_t base : bases)
    if (HostClassKindOf(classId, base)) return 1;
  return 0;
}

int32_t HostControlClass(uint16_t classId) {
  IQXObjectManagerForTyphold* m = QXObjectManagerOrReport(__LINE__);
  // Without a manager, no class counts as a control class.
  return m ? m->IsControlClass(classId) : 0;
}

// Class ids whose descendants answer the project, scene and target predicates,
// asked in this order.
constexpr int32_t kProjectClasses[] = {73, 74, 93, 96, 94, 99, 98, 97, 82, 133, 81};
constexpr int32_t kSceneClasses[] = {104, 112, 84, 111};
// A single class id, asked through HostClassKindOf rather than the table helper.
constexpr int32_t kTargetClass = 91;

// Class ids of earlier releases.
constexpr uint16_t kClassOld122 = 16469;
// Together with kClassOld122, the id pair that RemapOldClassId and FlattenOMIdPartsForSaving
// convert between.
constexpr uint16_t kClass122 = 122;
// Strictly below this version, the writer writes the old id and the reader maps it back.
constexpr uint32_t kVersionClass122 = 0x08206014;  // 122 written as 16469 below this
// Records from kVersionRemapFirst up to, but not including, kVersionRemapEnd have their ids
// remapped on read.
constexpr uint32_t kVersionRemapFirst = 0x08006009;
constexpr uint32_t kVersionRemapEnd = 0x08006027;
constexpr uint32_t kVersionExtClass = 0x08002127;     // the external class from this version on
constexpr uint32_t kVersionFourCCOrder = 0x08006117;  // two codes were stored reversed below this

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  // Packs four characters into one word, with the first in the top byte. Each is cast through
  // uint8_t so no sign bits spread.
  return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(d));
}

uint16_t RemapOldClassId(uint16_t id, uint32_t version) {
  if (version >= kVersionRemapFirst && version < kVersionRemapEnd) {
    // An else-if chain, so each id is remapped once. For example, 16494 becomes 16492 and is not
    // carried on to 101.
    if (id == 16492) id = 101;
    else if (id == 16493) id = 2;
    else if (id == 16494) id = 16492;
  }
  // Runs after the window remap. Below kVersionClass122, the old id is read as 122.
  if (version < kVersionClass122 && id == kClassOld122) id = kClass122;
  return id;
}

}  // namespace

void SetQXObjectManager(IQXObjectManagerForTyphold* manager) { g_qxObjectManager = manager; }

// The class id is cut to 16 bits before the host is asked, the width the host questions take.
int32_t IsSceneClass(int32_t classId) { return HostClassKindOfAny(static_cast<uint16_t>(classId), kSceneClasses); }

TDQXObjOMIdImp::TDQXObjOMIdImp(uint16_t classId, const TDImpPtr& sub)
    : TDContainerOMIdBaseImp(kOMIdKindQXObj, sub), m_classId(classId), m_extClassType(0) {}

TDQXObjOMIdImp::TDQXObjOMIdImp(uint16_t classId, const TDImpPtr& sub, uint32_t extClassType,
                               const QualifiedName& extClassName)
    : TDContainerOMIdBaseImp(kOMIdKindQXObj, sub), m_classId(classId), m_extClassType(extClassType) {
  // The name is copied into the OMId's own QualifiedName. Clone and check-in later compare it to
  // detect a failed copy.
  m_extClassName.Copy(extClassName);
}

int32_t TDQXObjOMIdImp::ComputeHashValue() const {
  uint32_t hash = static_cast<uint32_t>(TDContainerOMIdBaseImp::ComputeHashValue());
  // Adds the class id, the external type and only the count of name elements, not their content.
  // Equal OMIds still hash alike, because IsSameAs requires equal names.
  hash += m_classId;
  hash += m_extClassType;
  hash += static_cast<uint32_t>(m_extClassName.NumElts());
  return static_cast<int32_t>(hash);
}

void TDQXObjOMIdImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDContainerOMIdBaseImp::AddTableHashContent(hasher);
  // The table hash includes each name element's bytes, unlike ComputeHashValue, which only counts
  // the elements.
  hasher.AddPair(m_classId, m_extClassType);
  hasher.AddWord(static_cast<uint32_t>(m_extClassName.NumElts()));
  for (int32_t i = 0; i < m_extClassName.NumElts(); ++i) {
    hasher.AddBytes(m_extClassName[i].data(), m_extClassName[i].size());
  }
}

ZvErr TDQXObjOMIdImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const {
  ZvErr err = TDContainerOMIdBaseImp::GetFlatSizeForSaving(size, writer);
  *size += 4;
  // An external class also takes its four-character type and the name's flattened size for the
  // target version.
  if (IsExternalClass()) *size += 4 + static_cast<int32_t>(m_extClassName.GetFlatSize(writer->GetVersion()));
  return err;
}

int32_t TDQXObjOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (this == &other) return 1;
  if (!TDContainerOMIdBaseImp::IsSameAs(other)) return 0;
  const auto& o = static_cast<const TDQXObjOMIdImp&>(other);
  // Class id, external type and external name must all match, after the base has matched the kind,
  // class and sub type.
  return (m_classId == o.m_classId && m_extClassType == o.m_extClassType && m_extClassName.Equal(o.m_extClassName))
             ? 1
             : 0;
}

TDOMIdImpPtr TDQXObjOMIdImp::CloneOrCheckOut() const {
  // The external type and name are copied by the constructor, and the sub type by CopyMembersFrom.
  auto* copy = new (std::nothrow) TDQXObjOMIdImp(m_classId, TDImpPtr(), m_extClassType, m_extClassName);
  if (!copy) return TDOMIdImpPtr();
  TDOMIdImpPtr held(copy);
  copy->CopyMembersFrom(*this, false);
  // A copy that lost its sub type or name would be another OMId.
  if ((GetSubTDNoCopy() && !copy->GetSubTDNoCopy()) || !copy->m_extClassName.Equal(m_extClassName))
    return TDOMIdImpPtr();
  return held;
}

TDOMIdImpPtr TDQXObjOMIdImp::CheckIn() const {
  if (TDOMIdImpPtr found = TheOMIdDictionary().Lookup(*this)) return found;
  auto* copy = new (std::nothrow) TDQXObjOMIdImp(m_classId, TDImpPtr(), m_extClassType, m_extClassName);
  if (!copy) return TDOMIdImpPtr();
  TDOMIdImpPtr held(copy);
  copy->CopyMembersFrom(*this, true);
  // A name copy that came out unequal, or a lost sub type, refuses the check-in and returns null.
  if ((GetSubTDNoCopy() && !copy->GetSubTDNoCopy()) || !copy->m_extClassName.Equal(m_extClassName))
    return TDOMIdImpPtr();
  return InternCopy(held);
}

ZvErr TDQXObjOMIdImp::FlattenOMIdPartsForSaving(TDDataWriter* writer) const {
  // The host is asked before anything is written, so that a refused record
  // leaves no part behind.
  uint16_t written = m_classId;
  // The old id is written for class 122 below kVersionClass122 without asking the host.
  if (writer->GetVersion() < kVersionClass122 && m_classId == kClass122) {
    written = kClassOld122;
  } else {
    IQXObjectManagerForTyphold* m = QXObjectManagerOrReport(__LINE__);
    // Any other class needs the host. Without one, the record is refused before its first byte.
    if (!m) return kGenericFailure;
    // A class the target version lacks is written as the unknown class instead of an id the reader
    // could not resolve.
    if (!m->ClassExistsInVersion(writer->GetVersion(), m_classId)) written = kQXObjClassUnknown;
  }
  // The kind and the sub type's index come first, then the class id, matching the order
  // ConstructOMId reads.
  ZvErr err = TDContainerOMIdBaseImp::FlattenOMIdPartsForSaving(writer);
  if (err != kNoError) return err;
  writer->WriteU16(written);
  writer->WriteI16(IsExternalClass() ? 1 : 0);
  if (IsExternalClass()) {
    writer->Write4Char(m_extClassType);
    err = m_extClassName.Flatten(writer);
    if (err != kNoError) return err;
  }
  // Returns any error the writer recorded during the writes above.
  return writer->GetError();
}

ZvErr TDQXObjOMIdImp::ConstructOMId(TDDataReader* reader) {
  ClearHashValue();
  ZvErr err = TDContainerOMIdBaseImp::ConstructOMId(reader);
  if (err != kNoError) return err;
  const uint32_t version = reader->GetVersion();
  // Old ids are mapped to current ones by the record's version before anything else uses them.
  m_classId = RemapOldClassId(reader->ReadU16(), version);
  // External fields are cleared first, so a record without them leaves no trace of the OMId's
  // earlier external class.
  m_extClassType = 0;
  m_extClassName.Clear();
  // Below kVersionExtClass the records have no external flag, so nothing more is read. A zero flag
  // also ends the record.
  if (version < kVersionExtClass || reader->ReadI16() == 0) return reader->GetError();
  uint32_t type = reader->Read4Char();
  // Below kVersionFourCCOrder, these two codes are passed through RevBL before use; other codes
  // are kept as read.
  if (version < kVersionFourCCOrder && (type == FourCC('Q', 'X', 'X', 'C') || type == FourCC('X', 'N', 'D', 'I')))
    RevBL(&type);
  err = m_extClassName.UnFlatten(reader);
  // An external class without a name is none: it is written back as none.
  m_extClassType = m_extClassName.NumElts() > 0 ? type : 0;
  return err != kNoError ? err : reader->GetError();
}

int32_t TDQXObjOMIdImp::CompareForSorting(const TDOMIdImp* other) const {
  int32_t order = 0;
  if (OrderedByClass(this, other, &order)) return order;
  const auto* o = static_cast<const TDQXObjOMIdImp*>(other);
  // The difference of ids orders by class id. For example, 5 against 7 gives -2, and only the sign
  // matters to callers.
  if (const int32_t d = static_cast<int32_t>(m_classId) - static_cast<int32_t>(o->m_classId)) return d;
  // The base sort repeats the class check, which already matched, and then orders by the sub
  // types.
  if (const int32_t c = TDContainerOMIdBaseImp::CompareForSorting(other)) return c;
  if (const int32_t c = m_extClassName.Compare(o->m_extClassName)) return c;
  // The external type decides last, as unsigned values.
  if (m_extClassType != o->m_extClassType) return m_extClassType > o->m_extClassType ? 1 : -1;
  return 0;
}

int32_t TDQXObjOMIdImp::IsQXObjVIOMId() const { return HostClassKindOf(m_classId, kQXObjClassVI); }

int32_t TDQXObjOMIdImp::IsQXObjStrictVIOMId() const {
  // A strict VI is a VI class whose sub type is a function. Without a sub type the answer is 0.
  if (!HostClassKindOf(m_classId, kQXObjClassVI) || !GetSubTDNoCopy()) return 0;
  return GetSubTDNoCopy()->IsFunction();
}

int32_t TDQXObjOMIdImp::IsQXObjControlOMId() const { return HostControlClass(m_classId); }

int32_t TDQXObjOMIdImp::IsQXObjStrictControlOMId() const {
  // A strict control is a control class with a sub type that is not void.
  if (!HostControlClass(m_classId)) return 0;
  const TDImpPtr& sub = GetSubTDNoCopy();
  return (sub && !sub->IsVoid()) ? 1 : 0;
}

// Asks the table's bases in order and answers 1 at the first the host accepts. Without a manager
// it answers 0.
int32_t TDQXObjOMIdImp::IsQXObjProjectOMId() const { return HostClassKindOfAny(m_classId, kProjectClasses); }
int32_t TDQXObjOMIdImp::IsQXObjSceneOMId() const { return HostClassKindOfAny(m_classId, kSceneClasses); }
int32_t TDQXObjOMIdImp::IsQXObjQXTargetOMId() const { return HostClassKindOf(m_classId, kTargetClass); }

void TDQXObjOMIdImp::PrintDebugStr(const unsigned char* prefix) const {
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(prefix) << "class ID = " << static_cast<int32_t>(m_classId);
    ds.Process();
  }
  TDContainerOMIdBaseImp::PrintDebugStr(prefix);
}

ZvErr TDQXObjOMIdImp::SetExtClassName(const QualifiedName& name) {
  ClearHashValue();
  // The hash is cleared before the copy, since the name's element count is part of the hash.
  return m_extClassName.Copy(name);
}

int32_t TDQXObjOMIdImp::OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const {
  const auto* o = static_cast<const TDQXObjOMIdImp*>(other);
  const TDImpPtr& a = GetSubTDNoCopy();
  const TDImpPtr& b = o->GetSubTDNoCopy();
  if (o->m_classId != m_classId) {
    // Without the classes mode, different class ids always differ.
    if (!(mode & kOMIdModeClasses)) return kOMIdCmpDiffer;
    // With AskHost, a pair the host finds compatible is convertible before any other test.
    if ((mode & kOMIdModeAskHost) && HostCompatible(this, o)) return kOMIdCmpConvertible;
    // Both must be strict controls, so both sub types are present. Their data must compare equal
    // with flag 0.
    if (IsQXObjStrictControlOMId() && o->IsQXObjStrictControlOMId() && a->CmpTDCommon(b.get(), 0) == 0) {
      // Controls of equal data compare by the classes the host compares them as.
      IObjectManagerForTyphold* m = ObjectManagerOrReport(__LINE__);
      if (!m) return kOMIdCmpDiffer;
      TDROMId ca, cb;
      m->GetComparableOMId(MakeTDROMIdFromTDOMIdImp(this), &ca);
      m->GetComparableOMId(MakeTDROMIdFromTDOMIdImp(o), &cb);
      // The host's comparable forms must be compatible, and AskHost must be set, for the pair to
      // count as convertible.
      return ((mode & kOMIdModeAskHost) && m->IsOMIdCompatible(ca, cb)) ? kOMIdCmpConvertible : kOMIdCmpDiffer;
    }
    return kOMIdCmpDiffer;
  }
  IQXObjectManagerForTyphold* host = QXObjectManagerOrReport(__LINE__);
  // From here the class ids are equal. Without a host, or for an untyped class, the two compare
  // equal.
  if (!host || !host->IsTypedClass(m_classId)) return 0;
  if (host->IsClassKindOf(m_classId, kQXObjClassVI)) {
    const bool s = IsQXObjStrictVIOMId() != 0;
    const bool t = o->IsQXObjStrictVIOMId() != 0;
    // Two strict VIs are equal only when their function types compare equal with that flag set.
    // Otherwise the result is kOMIdCmpStrictSubType.
    if (s && t) return (a && b && a->CmpTDCommon(b.get(), 0x20000028) == 0) ? 0 : kOMIdCmpStrictSubType;
    if (s) return kOMIdCmpDiffer;
    // This side not strict: the other side's strictness makes the pair convertible; neither side
    // strict is equal.
    return t ? kOMIdCmpConvertible : 0;
  }
  // An equal class that is neither a control nor an external class has no rule here. It is
  // reported and differs.
  if (!host->IsControlOrExternalClass(m_classId)) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdUnknownQXClass);
    ds << "OMIdCmp: unreconginzed OMIdQXClass " << DbgFmtNum("0x%04x", static_cast<uint32_t>(m_classId));
    ds.Process();
    return kOMIdCmpDiffer;
  }
  int32_t r = 0;
  // Two external classes differ when their names differ. A plain class on this side and an
  // external one on the other is convertible.
  if (IsExternalClass() && o->IsExternalClass()) {
    if (m_extClassName.Compare(o->m_extClassName) != 0) r = kOMIdCmpDiffer;
  } else if (IsExternalClass()) {
    // External here and plain on the other side always differ.
    return kOMIdCmpDiffer;
  } else if (o->IsExternalClass()) {
    r = kOMIdCmpConvertible;
  }
  const bool s = IsQXObjStrictControlOMId() != 0;
  const bool t = o->IsQXObjStrictControlOMId() != 0;
  if (s && t) {
    // Both strict controls: a missing sub type answers kOMIdCmpStrictSubType.
    if (!a || !b) return kOMIdCmpStrictSubType;
    // Data that differs under flag 8 differs outright. Data that is equal there but differs under
    // 2 in the typedef mode, or 10 otherwise, is convertible.
    if (a->CmpTDCommon(b.get(), 8)) return kOMIdCmpDiffer;
    if (a->CmpTDCommon(b.get(), (mode & kOMIdModeTypeDef) ? 2 : 10)) return kOMIdCmpConvertible;
    // Strict controls of equal data keep the outcome of the external-class test above.
    return r;
  }
  if (s) return kOMIdCmpDiffer;
  // Only this side strict differs; only the other side strict is convertible; neither side strict
  // keeps r.
  return t ? kOMIdCmpConvertible : r;
}

// --- Visiting -------------------------------------------------------------------------------------

void TDBasicOMIdImp::Accept(ITDVisitor* visitor) { TDOMIdAcceptAs<TDRBasicOMId, TDWBasicOMId>(this, visitor); }
// Each kind visits as its own pair of read and write handle types through TDOMIdAcceptAs, so a
// visitor can tell the kinds apart.
void TDContainerOMIdBaseImp::Accept(ITDVisitor* visitor) {
  TDOMIdAcceptAs<TDRContainerOMIdBase, TDWContainerOMIdBase>(this, visitor);
}
void TDContainerOMIdImp::Accept(ITDVisitor* visitor) {
  TDOMIdAcceptAs<TDRContainerOMId, TDWContainerOMId>(this, visitor);
}
void TDIOBaseOMIdImp::Accept(ITDVisitor* visitor) { TDOMIdAcceptAs<TDRIOBaseOMId, TDWIOBaseOMId>(this, visitor); }
void TDIOOMIdImp::Accept(ITDVisitor* visitor) { TDOMIdAcceptAs<TDRIOOMId, TDWIOOMId>(this, visitor); }
void TDUserDefinedOMIdImp::Accept(ITDVisitor* visitor) {
  TDOMIdAcceptAs<TDRUserDefinedOMId, TDWUserDefinedOMId>(this, visitor);
}
void TDQXObjOMIdImp::Accept(ITDVisitor* visitor) { TDOMIdAcceptAs<TDRQXObjOMId, TDWQXObjOMId>(this, visitor); }

// --- Handles of the kinds ---------------------------------------------------------------------

namespace {

bool IsBasicKind(OMIdKind kind) {
  // The kinds a basic handle accepts when built from a kind alone. Any other kind yields an empty
  // handle, and nothing is allocated.
  switch (kind) {
    case 0: case 2: case 3: case 4: case 5: case 9: case 13: case 16: case 19:
    case 31: case 34: case 35: case 36: case 37:
      return true;
    default:
      return false;
  }
}

// The container kinds built from a kind and a type (FIFOs only through the
// implementation or the factory).
bool IsContainerHandleKind(OMIdKind kind) {
  return kind == 1 || kind == 17 || kind == 18 || kind == 25 || kind == 32;
}

TDOMIdImpPtr Checked(const TDOMIdImpPtr& imp, int32_t (TDOMIdImp::*predicate)() const) {
  // An empty handle results when the implementation is missing or the kind predicate fails, so the
  // handle's casts later read the class the predicate guarantees.
  return (imp && (imp.get()->*predicate)()) ? imp : TDOMIdImpPtr();
}

TDOMIdImpPtr CheckedIn(TDOMIdImp* fresh) {
  if (!fresh) return TDOMIdImpPtr();
  // Held first, so the fresh object is released when it is not the one the dictionary keeps. The
  // interned equal is returned, or null on failure.
  TDOMIdImpPtr held(fresh);
  return held->CheckIn();
}

template <class Imp>
const Imp* As(const TDOMIdImpPtr& imp) {
  // An unchecked cast. It relies on Checked having matched the kind when the handle was built.
  return static_cast<const Imp*>(imp.get());
}
template <class Imp>
Imp* AsMutable(const TDOMIdImpPtr& imp) {
  return static_cast<Imp*>(imp.get());
}

}  // namespace

TDRBasicOMId::TDRBasicOMId(const TDOMIdImpPtr& imp) : TDROMId(Checked(imp, &TDOMIdImp::IsBasicOMId)) {}
// Read handles built from a kind are checked in at once, so equal ones share the interned object.
TDRBasicOMId::TDRBasicOMId(OMIdKind kind)
    : TDROMId(IsBasicKind(kind) ? CheckedIn(new (std::nothrow) TDBasicOMIdImp(kind)) : TDOMIdImpPtr()) {}
TDWBasicOMId TDRBasicOMId::CheckOut() const {
  return m_imp ? TDWBasicOMId(m_imp->CloneOrCheckOut()) : TDWBasicOMId();
}

TDWBasicOMId::TDWBasicOMId(const TDOMIdImpPtr& imp) : TDWOMId(Checked(imp, &TDOMIdImp::IsBasicOMId)) {}
// Writable handles stay private and are not checked in until CheckIn is called.
TDWBasicOMId::TDWBasicOMId(OMIdKind kind)
    : TDWOMId(IsBasicKind(kind) ? TDOMIdImpPtr(new (std::nothrow) TDBasicOMIdImp(kind)) : TDOMIdImpPtr()) {}
// An empty writable handle checks in to an empty read handle, without the report that
// TDWOMId::CheckIn makes.
TDRBasicOMId TDWBasicOMId::CheckIn() const { return m_imp ? TDRBasicOMId(m_imp->CheckIn()) : TDRBasicOMId(); }
TDWBasicOMId TDWBasicOMId::Clone() const {
  return m_imp ? TDWBasicOMId(m_imp->CloneOrCheckOut()) : TDWBasicOMId();
}

TDRContainerOMIdBase::TDRContainerOMIdBase(const TDOMIdImpPtr& imp)
    : TDROMId(Checked(imp, &TDOMIdImp::IsContainerBaseOMId)) {}
TDR TDRContainerOMIdBase::GetSubTD() const {
  // The sub type follows TDOMIdMemberCopy: shared when read-only, otherwise a copy.
  return m_imp ? TDR(As<TDContainerOMIdBaseImp>(m_imp)->GetSubTD(), 1) : TDR();
}

TDWContainerOMIdBase::TDWContainerOMIdBase(const TDOMIdImpPtr& imp)
    : TDWOMId(Checked(imp, &TDOMIdImp::IsContainerBaseOMId)) {}
TDW TDWContainerOMIdBase::GetSubTD() const {
  return m_imp ? TDW(As<TDContainerOMIdBaseImp>(m_imp)->GetSubTD(), 1) : TDW();
}
ZvErr TDWContainerOMIdBase::SetSubTD(const TDW* type) {
  if (!m_imp) return kGenericFailure;
  // A null type leaves the sub type unchanged and still answers no error.
  if (type) AsMutable<TDContainerOMIdBaseImp>(m_imp)->SetSubTD(type->GetImpPtr());
  return kNoError;
}
ZvErr TDWContainerOMIdBase::RemoveSubTD() {
  if (!m_imp) return kGenericFailure;
  AsMutable<TDContainerOMIdBaseImp>(m_imp)->RemoveSubTD();
  return kNoError;
}

TDRContainerOMId::TDRContainerOMId(const TDOMIdImpPtr& imp)
    : TDRContainerOMIdBase(Checked(imp, &TDOMIdImp::IsContainerOMId)) {}
// Only the kinds in IsContainerHandleKind are built. Any other kind gives an empty handle.
TDRContainerOMId::TDRContainerOMId(OMIdKind kind, const TDR& sub)
    : TDRContainerOMIdBase(IsContainerHandleKind(kind)
                               ? CheckedIn(new (std::nothrow) TDContainerOMIdImp(kind, sub.GetImpPtr()))
                               : TDOMIdImpPtr()) {}
TDWContainerOMId TDRContainerOMId::CheckOut() const {
  return m_imp ? TDWContainerOMId(m_imp->CloneOrCheckOut()) : TDWContainerOMId();
}

TDWContainerOMId::TDWContainerOMId(const TDOMIdImpPtr& imp)
    : TDWContainerOMIdBase(Checked(imp, &TDOMIdImp::IsContainerOMId)) {}
TDWContainerOMId::TDWContainerOMId(OMIdKind kind, const TDW& sub)
    : TDWContainerOMIdBase(IsContainerHandleKind(kind)
                               ? TDOMIdImpPtr(new (std::nothrow) TDContainerOMIdImp(kind, sub.GetImpPtr()))
                               : TDOMIdImpPtr()) {}
TDRContainerOMId TDWContainerOMId::CheckIn() const {
  return m_imp ? TDRContainerOMId(m_imp->CheckIn()) : TDRContainerOMId();
}
TDWContainerOMId TDWContainerOMId::Clone() const {
  return m_imp ? TDWContainerOMId(m_imp->CloneOrCheckOut()) : TDWContainerOMId();
}

TDRIOBaseOMId::TDRIOBaseOMId(const TDOMIdImpPtr& imp) : TDROMId(Checked(imp, &TDOMIdImp::IsIOBaseOMId)) {}
const unsigned char* TDRIOBaseOMId::GetOMIdClassName() const {
  return m_imp ? As<TDIOBaseOMIdImp>(m_imp)->GetOMIdClassName() : nullptr;
}
TDRTagBase TDRIOBaseOMId::GetTagTD() const {
  // An empty handle gives an empty tag handle.
  return m_imp ? MakeTDRTagBaseFromImp(As<TDIOBaseOMIdImp>(m_imp)->GetTagTD()) : TDRTagBase();
}

TDWIOBaseOMId::TDWIOBaseOMId(const TDOMIdImpPtr& imp) : TDWOMId(Checked(imp, &TDOMIdImp::IsIOBaseOMId)) {}
const unsigned char* TDWIOBaseOMId::GetOMIdClassName() const {
  return m_imp ? As<TDIOBaseOMIdImp>(m_imp)->GetOMIdClassName() : nullptr;
}
TDRTagBase TDWIOBaseOMId::GetTagTD() const {
  return m_imp ? MakeTDRTagBaseFromImp(As<TDIOBaseOMIdImp>(m_imp)->GetTagTD()) : TDRTagBase();
}
// An empty handle answers kGenericFailure, not kBadArgument.
ZvErr TDWIOBaseOMId::SetOMIdClassName(const unsigned char* name) {
  return m_imp ? AsMutable<TDIOBaseOMIdImp>(m_imp)->SetOMIdClassName(name) : kGenericFailure;
}
ZvErr TDWIOBaseOMId::SetTagTD(const TDRTagBase& tag) {
  return m_imp ? AsMutable<TDIOBaseOMIdImp>(m_imp)->SetTagTD(tag.GetImpPtr()) : kGenericFailure;
}
void TDWIOBaseOMId::RemoveTagTD() {
  if (m_imp) AsMutable<TDIOBaseOMIdImp>(m_imp)->RemoveTagTD();
}

TDRIOOMId::TDRIOOMId(const TDOMIdImpPtr& imp) : TDRIOBaseOMId(Checked(imp, &TDOMIdImp::IsIOOMId)) {}
// Unlike the basic and container handles, the kind is not filtered, so any kind is built and
// checked in.
TDRIOOMId::TDRIOOMId(OMIdKind kind, const unsigned char* className)
    : TDRIOBaseOMId(CheckedIn(new (std::nothrow) TDIOOMIdImp(kind, className))) {}
TDWIOOMId TDRIOOMId::CheckOut() const { return m_imp ? TDWIOOMId(m_imp->CloneOrCheckOut()) : TDWIOOMId(); }

TDWIOOMId::TDWIOOMId(const TDOMIdImpPtr& imp) : TDWIOBaseOMId(Checked(imp, &TDOMIdImp::IsIOOMId)) {}
TDWIOOMId::TDWIOOMId(OMIdKind kind, const unsigned char* className)
    : TDWIOBaseOMId(TDOMIdImpPtr(new (std::nothrow) TDIOOMIdImp(kind, className))) {}
TDRIOOMId TDWIOOMId::CheckIn() const { return m_imp ? TDRIOOMId(m_imp->CheckIn()) : TDRIOOMId(); }
TDWIOOMId TDWIOOMId::Clone() const { return m_imp ? TDWIOOMId(m_imp->CloneOrCheckOut()) : TDWIOOMId(); }

TDRUserDefinedOMId::TDRUserDefinedOMId(const TDOMIdImpPtr& imp)
    : TDRIOBaseOMId(Checked(imp, &TDOMIdImp::IsUserDefinedOMId)) {}
// Type and class names are copied by the implementation's constructor, and the copy is then
// checked in.
TDRUserDefinedOMId::TDRUserDefinedOMId(OMIdKind kind, const unsigned char* typeName, const unsigned char* className)
    : TDRIOBaseOMId(CheckedIn(new (std::nothrow) TDUserDefinedOMIdImp(kind, typeName, className))) {}
const unsigned char* TDRUserDefinedOMId::GetOMIdTypeName() const {
  return m_imp ? As<TDUserDefinedOMIdImp>(m_imp)->GetOMIdTypeName() : nullptr;
}
TDWUserDefinedOMId TDRUserDefinedOMId::CheckOut() const {
  return m_imp ? TDWUserDefinedOMId(m_imp->CloneOrCheckOut()) : TDWUserDefinedOMId();
}

TDWUserDefinedOMId::TDWUserDefinedOMId(const TDOMIdImpPtr& imp)
    : TDWIOBaseOMId(Checked(imp, &TDOMIdImp::IsUserDefinedOMId)) {}
TDWUserDefinedOMId::TDWUserDefinedOMId(OMIdKind kind, const unsigned char* typeName, const unsigned char* className)
    : TDWIOBaseOMId(TDOMIdImpPtr(new (std::nothrow) TDUserDefinedOMIdImp(kind, typeName, className))) {}
const unsigned char* TDWUserDefinedOMId::GetOMIdTypeName() const {
  return m_imp ? As<TDUserDefinedOMIdImp>(m_imp)->GetOMIdTypeName() : nullptr;
}
ZvErr TDWUserDefinedOMId::SetOMIdTypeName(const unsigned char* name) {
  return m_imp ? AsMutable<TDUserDefinedOMIdImp>(m_imp)->SetOMIdTypeName(name) : kGenericFailure;
}
TDRUserDefinedOMId TDWUserDefinedOMId::CheckIn() const {
  return m_imp ? TDRUserDefinedOMId(m_imp->CheckIn()) : TDRUserDefinedOMId();
}
TDWUserDefinedOMId TDWUserDefinedOMId::Clone() const {
  return m_imp ? TDWUserDefinedOMId(m_imp->CloneOrCheckOut()) : TDWUserDefinedOMId();
}

TDRQXObjOMId::TDRQXObjOMId(const TDOMIdImpPtr& imp) : TDRContainerOMIdBase(Checked(imp, &TDOMIdImp::IsQXObjOMId)) {}
TDRQXObjOMId::TDRQXObjOMId(uint16_t classId, const TDR& sub)
    : TDRContainerOMIdBase(CheckedIn(new (std::nothrow) TDQXObjOMIdImp(classId, sub.GetImpPtr()))) {}
TDRQXObjOMId::TDRQXObjOMId(uint16_t classId, const TDR& sub, uint32_t extClassType, const QualifiedName& extClassName)
    : TDRContainerOMIdBase(
          CheckedIn(new (std::nothrow) TDQXObjOMIdImp(classId, sub.GetImpPtr(), extClassType, extClassName))) {}
uint16_t TDRQXObjOMId::GetClassID() const { return m_imp ? As<TDQXObjOMIdImp>(m_imp)->GetClassID() : 0; }
uint32_t TDRQXObjOMId::GetExtClassType() const { return m_imp ? As<TDQXObjOMIdImp>(m_imp)->GetExtClassType() : 0; }
const QualifiedName& TDRQXObjOMId::GetExtClassName() const {
  // An empty handle gives the shared empty name, so callers always get a reference to a valid
  // object.
  return m_imp ? As<TDQXObjOMIdImp>(m_imp)->GetExtClassName() : QualifiedName::kEmpty();
}
int32_t TDRQXObjOMId::IsExternalClass() const { return m_imp ? As<TDQXObjOMIdImp>(m_imp)->IsExternalClass() : 0; }
TDWQXObjOMId TDRQXObjOMId::CheckOut() const {
  return m_imp ? TDWQXObjOMId(m_imp->CloneOrCheckOut()) : TDWQXObjOMId();
}

TDWQXObjOMId::TDWQXObjOMId(const TDOMIdImpPtr& imp) : TDWContainerOMIdBase(Checked(imp, &TDOMIdImp::IsQXObjOMId)) {}
TDWQXObjOMId::TDWQXObjOMId(uint16_t classId, const TDW& sub)
    : TDWContainerOMIdBase(TDOMIdImpPtr(new (std::nothrow) TDQXObjOMIdImp(classId, sub.GetImpPtr()))) {}
TDWQXObjOMId::TDWQXObjOMId(uint16_t classId, const TDW& sub, uint32_t extClassType, const QualifiedName& extClassName)
    : TDWContainerOMIdBase(
          TDOMIdImpPtr(new (std::nothrow) TDQXObjOMIdImp(classId, sub.GetImpPtr(), extClassType, extClassName))) {}
uint16_t TDWQXObjOMId::GetClassID() const { return m_imp ? As<TDQXObjOMIdImp>(m_imp)->GetClassID() : 0; }
uint32_t TDWQXObjOMId::GetExtClassType() const { return m_imp ? As<TDQXObjOMIdImp>(m_imp)->GetExtClassType() : 0; }
const QualifiedName& TDWQXObjOMId::GetExtClassName() const {
  return m_imp ? As<TDQXObjOMIdImp>(m_imp)->GetExtClassName() : QualifiedName::kEmpty();
}
int32_t TDWQXObjOMId::IsExternalClass() const { return m_imp ? As<TDQXObjOMIdImp>(m_imp)->IsExternalClass() : 0; }
void TDWQXObjOMId::SetClassID(uint16_t classId) {
  if (m_imp) AsMutable<TDQXObjOMIdImp>(m_imp)->SetClassID(classId);
}
void TDWQXObjOMId::SetExtClassType(uint32_t type) {
  if (m_imp) AsMutable<TDQXObjOMIdImp>(m_imp)->SetExtClassType(type);
}
ZvErr TDWQXObjOMId::SetExtClassName(const QualifiedName& name) {
  // An empty handle answers kBadArgument here, where the other setters answer kGenericFailure.
  return m_imp ? AsMutable<TDQXObjOMIdImp>(m_imp)->SetExtClassName(name) : kBadArgument;
}
ZvErr TDWQXObjOMId::SetExtClassInfoFromOMId(const TDROMId& source) {
  // The source must hold a QX object OMId. Otherwise nothing changes, and kBadArgument is
  // returned.
  if (!m_imp || !source.IsQXObjOMId()) return kBadArgument;
  return AsMutable<TDQXObjOMIdImp>(m_imp)->SetExtClassName(
      static_cast<const TDQXObjOMIdImp*>(source.GetImp())->GetExtClassName());
}
TDRQXObjOMId TDWQXObjOMId::CheckIn() const { return m_imp ? TDRQXObjOMId(m_imp->CheckIn()) : TDRQXObjOMId(); }
TDWQXObjOMId TDWQXObjOMId::Clone() const {
  return m_imp ? TDWQXObjOMId(m_imp->CloneOrCheckOut()) : TDWQXObjOMId();
}

// --- The factories ---------------------------------------------------------------------------

TDOMIdImpPtr TDBasicOMIdFactory::create(OMIdKind kind, QXContext*) {
  // The context is not used. The basic OMId is complete once built.
  return TDOMIdImpPtr(new (std::nothrow) TDBasicOMIdImp(kind));
}
TDOMIdImpPtr TDContainerOMIdFactory::create(OMIdKind kind, QXContext*) {
  // Built without a sub type. ConstructOMId reads the presence flag and the member afterwards.
  return TDOMIdImpPtr(new (std::nothrow) TDContainerOMIdImp(kind, TDImpPtr()));
}
TDOMIdImpPtr TDIOOMIdFactory::create(OMIdKind kind, QXContext*) {
  // Built without a class name. ConstructOMId reads the name field, and the tag when the version
  // has one.
  return TDOMIdImpPtr(new (std::nothrow) TDIOOMIdImp(kind, nullptr));
}
TDOMIdImpPtr TDUserDefinedOMIdFactory::create(OMIdKind kind, QXContext*) {
  // Built with neither name. The base part is read first, then the type name.
  return TDOMIdImpPtr(new (std::nothrow) TDUserDefinedOMIdImp(kind, nullptr, nullptr));
}
// The class id stands in until the record's own is read.
TDOMIdImpPtr TDQXObjOMIdFactory::create(OMIdKind kind, QXContext*) {
  return TDOMIdImpPtr(new (std::nothrow) TDQXObjOMIdImp(kind, TDImpPtr()));
}

// One instance of each factory at namespace scope, each building the empty OMId of its kind that
// ConstructEltOMId fills from a record.
TDBasicOMIdFactory kTDBasicOMIdFactory;
TDContainerOMIdFactory kTDContainerOMIdFactory;
TDIOOMIdFactory kTDIOOMIdFactory;
TDUserDefinedOMIdFactory kTDUserDefinedOMIdFactory;
TDQXObjOMIdFactory kTDQXObjOMIdFactory;
