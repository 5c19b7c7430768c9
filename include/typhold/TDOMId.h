// Object-manager identifiers (OMIds): what a refnum type refers to.
//
// An OMId carries a kind number (0 to 39) and the kind's identity parts: a
// referenced data type (container kinds), an I/O class name with a tag type,
// a user-defined type name, an object class id with an external class
// name. OMIds follow the discipline of type descriptors:
// implementation objects are counted and reached through handles; a writable
// OMId is private to its owner; checking it in yields the one interned,
// read-only OMId equal to it; checking out or cloning yields a new writable
// copy. Interned OMIds are never changed, so they need no lock.
//
// Each kind has a factory (one table entry per kind number) through which
// OMId records are read; the refnum kinds use the same kind numbers.
#pragma once

#include <cstdint>

#include "typhold/QualifiedName.h"
#include "typhold/TD.h"
#include "typhold/TDDictionary.h"
#include "typhold/TDRefCounted.h"
#include "typhold/TDTagBase.h"
#include "zorvik/ZvErr.h"

class TDDataWriter;
class TDDataReader;
class QXDataWriter;
class QXDataReader;
class QXContext;
class TDROMId;

using OMIdKind = uint16_t;

// The kind numbers; the gaps have no OMId class.
enum : OMIdKind {
  kOMIdKindGeneric = 0,
  kOMIdKindDataLog = 1,
  kOMIdKindByteStream = 2,
  kOMIdKindDevice = 3,
  kOMIdKindOccurrence = 4,
  kOMIdKindTCPNetConn = 5,
  kOMIdKindAuto = 7,
  kOMIdKindQXObj = 8,
  kOMIdKindMenu = 9,
  kOMIdKindOcul = 11,
  kOMIdKindKelvara = 13,
  kOMIdKindVisa = 14,
  kOMIdKindIVI = 15,
  kOMIdKindUDPNetConn = 16,
  kOMIdKindNotifier = 17,
  kOMIdKindQueue = 18,
  kOMIdKindIrdaNetConn = 19,
  kOMIdKindUserDefined = 20,
  kOMIdKindUserDefinedTag = 21,
  kOMIdKindEventReg = 23,
  kOMIdKindUserEvent = 25,
  kOMIdKindCallback = 27,
  kOMIdKindUserDefinedTagFlatten = 29,
  kOMIdKindBlueTooth = 31,
  kOMIdKindDataValue = 32,
  kOMIdKindFIFO = 33,
  kOMIdKindZSTMFile = 34,
  kOMIdKindPythonSession = 35,
  kOMIdKindTLSNetworkConfig = 36,
  kOMIdKindMATLABSession = 37,
  // Reported as the kind of a refnum that holds no OMId.
  kOMIdKindNone = 38,
};
inline constexpr int32_t kNumOMIdKinds = 40;

// Bits of the graded comparison's result.
enum : int32_t {
  kOMIdCmpClassNamesDiffer = 0x2,
  kOMIdCmpConvertible = 0x10,
  kOMIdCmpDiffer = 0x40,
  kOMIdCmpNullOrTypeName = 0x100,
  kOMIdCmpStrictSubType = 0x2000,
  kOMIdCmpOtherKind = 0x4000,
};

// Bits of the graded comparison's mode.
enum : int32_t {
  kOMIdModeClasses = 0x1,
  kOMIdModeAskHost = 0x2,
  kOMIdModeNames = 0x4,
  kOMIdModeSubName = 0x8,
  kOMIdModeGenClass = 0x10,
  kOMIdModeTypeDef = 0x20,
};

// The kind predicates, in slot order.
#define QX_OMID_PREDICATES(X) \
  X(BasicOMId)                \
  X(IOBaseOMId)               \
  X(IOOMId)                   \
  X(IVIOMId)                  \
  X(UserDefinedOMId)          \
  X(EventRegOMId)             \
  X(ContainerBaseOMId)        \
  X(ContainerOMId)            \
  X(QXObjOMId)                \
  X(QXObjAppOMId)             \
  X(QXObjComponentOMId)       \
  X(QXObjVIOMId)              \
  X(QXObjStrictVIOMId)        \
  X(QXObjControlOMId)         \
  X(QXObjStrictControlOMId)   \
  X(QXObjProjectOMId)         \
  X(QXObjSceneOMId)           \
  X(DotNetOMId)               \
  X(UDClassInstOMId)          \
  X(AutoOMId)                 \
  X(DataLogFileRefType)       \
  X(QXObjQXTargetOMId)

// --- The implementation base ------------------------------------------------

class TDOMIdImp : public TDRefCountedHashedObj {
 public:
  ~TDOMIdImp() override = default;

  // Kind times kind.
  int32_t ComputeHashValue() const override;
  // The bytes FlattenOMIdPartsForSaving writes, plus the records of member
  // types that this call newly enters in the writer's save table.
  virtual ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const;
  // The interning equality.
  virtual int32_t IsSameAs(const TDOMIdImp& other) const;
  // A new writable copy (null without memory).
  virtual TDOMIdImpPtr CloneOrCheckOut() const = 0;
  // The interned read-only equal (null without memory).
  virtual TDOMIdImpPtr CheckIn() const = 0;
  virtual const QXContext* GetContext() const { return nullptr; }
  virtual void SetContext(const QXContext*) { ClearHashValue(); }
  virtual bool HoldsContext() const { return false; }
  // Hands the visitor this OMId through the handle of its own class: the
  // read-only one when it is checked in, else the writable one.
  virtual void Accept(ITDVisitor* visitor) = 0;
  virtual int32_t UnephemeralizeTD(int32_t keep);
  // Enters the member types in the writer's save table ahead of the record.
  virtual ZvErr FlattenOMIdForSaving(TDDataWriter*) const { return kNoError; }
  // Writes the kind and the parts.
  virtual ZvErr FlattenOMIdPartsForSaving(TDDataWriter* writer) const;
  // Reads the parts that follow the kind.
  virtual ZvErr ConstructOMId(TDDataReader*) { return kNoError; }
  virtual int32_t DefinedType(int32_t) const { return 1; }
  // Three-way order of two OMIds of one kind.
  virtual int32_t CompareForSorting(const TDOMIdImp*) const { return 0; }
#define QX_OMID_PREDICATE_SLOT(word) \
  virtual int32_t Is##word() const { return 0; }
  QX_OMID_PREDICATES(QX_OMID_PREDICATE_SLOT)
#undef QX_OMID_PREDICATE_SLOT
  // Walks the member types; 0 when there is nothing to walk.
  virtual TDTraverseValue TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse);
  // The OMId's debug lines at level 0, each behind `prefix`.
  virtual void PrintDebugStr(const unsigned char* prefix) const;
  // Compares the kind-specific parts of two OMIds of the same kind.
  virtual int32_t OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const;

  OMIdKind GetOMIdKind() const { return m_kind; }
  int32_t IsReadOnlyOMId() const { return static_cast<int32_t>(m_flags & 1u); }
  uint32_t GetOMIdFlags() const { return m_flags; }

  // The comparisons the refnum kinds call: 0x4000 for a null other or
  // another kind, else OMIdCmpParts under the mode.
  int32_t OMIdCmpClasses(const TDOMIdImp* other, int32_t flag, int32_t genClass) const;
  int32_t OMIdCmp(const TDOMIdImp* other) const;
  int32_t OMIdCmpNamesAndClasses(const TDOMIdImp* other) const;
  int32_t OMIdCmpSubNameChk(const TDOMIdImp* other) const;
  int32_t OMIdCompareWithMode(const TDOMIdImp* other, int32_t mode) const;

 protected:
  explicit TDOMIdImp(OMIdKind kind) : m_flags(0), m_kind(kind) {}
  // Takes over `source`'s flags word with the read-only bit as given.
  void CopyFlagsFrom(const TDOMIdImp& source, bool readOnly) {
    m_flags = readOnly ? (source.m_flags | 1u) : (source.m_flags & ~1u);
  }
  // The interning step shared by the concrete classes: `copy` is the new
  // read-only object; answers the interned equal (the copy itself unless
  // another thread was first).
  static TDOMIdImpPtr InternCopy(TDOMIdImpPtr copy);
  // The kind orders read the other side as their own class; OMIds of two
  // classes (one kind number can have two) are ordered by class instead:
  // true with the order in *order when a and b are of different classes or
  // b is null.
  static bool OrderedByClass(const TDOMIdImp* a, const TDOMIdImp* b, int32_t* order);

 private:
  uint32_t m_flags;
  OMIdKind m_kind;
};

// --- The dictionary and the factories -----------------------------------------

class OMIdDictionary : public Dictionary<TDOMIdImpPtr, TDOMIdImp> {
 public:
  const char* GetName() const override { return "OMId"; }
};

// The process-wide dictionary of checked-in OMIds.
OMIdDictionary& TheOMIdDictionary();

// The table of OMId factories by kind. Each OMId class of the library has
// one factory object, declared with the class; the kind registry of
// the core names it for the kinds it serves in a constant table, there from
// the program's start. The table stays a table because the host registers
// the factories of its own OMId kinds.
class TDOMIdFactory {
 public:
  constexpr TDOMIdFactory() = default;
  virtual ~TDOMIdFactory() = default;
  // A new, empty, writable OMId of the kind (null without memory).
  virtual TDOMIdImpPtr create(OMIdKind kind, QXContext* context) = 0;
};

// Stores a host's factory of a kind; a kind outside 0 to 39 is reported and
// ignored, a factory for a kind that has one (the library's, or one stored
// before) is reported and wins (null empties the kind). Entries live as long
// as the process.
void RegisterOMIdFactory(int16_t kind, TDOMIdFactory* factory);
// The factory of a kind: the one stored, else the library's, or null.
TDOMIdFactory* GetOMIdFactory(OMIdKind kind);
// The library's own factory of a kind, or null: a constant table of the kind
// registry, there from the program's start.
TDOMIdFactory* TDLibraryOMIdFactory(OMIdKind kind);

// Reads a kind and that kind's parts: a writable OMId, not interned; null
// for a kind without factory or parts that cannot be read.
TDOMIdImpPtr ConstructEltOMId(TDDataReader* reader);

// --- Member types of OMIds ---------------------------------------------------------
// What the OMId kinds that refer to types (sub types, tag types, event data)
// share: the getter's copy, the setter's rule, the records of member types
// in the writer's save table, traversal, order and equality.

// The member itself when it is read-only, else a writable copy.
TDImpPtr TDOMIdMemberCopy(const TDImpPtr& member);
// Stores a member: shared when read-only, otherwise a copy. 1 for an empty
// pointer, 2 when the copy fails (the member unchanged).
ZvErr TDOMIdStoreMember(TDImpPtr& slot, const TDImpPtr& type);
// Enters a member type's record in the writer's save table ahead of the
// record that names it (nothing for none or one already there).
ZvErr TDOMIdFlattenMember(TDDataWriter* writer, const TDImpPtr& member);
// Adds a member's index field, and its record when it is new to the table.
ZvErr TDOMIdAddMemberSize(int32_t* size, TDDataWriter* writer, const TDImpPtr& member);
// A member's save-table index; 42 with a report when it is not in the table.
ZvErr TDOMIdMemberIndex(TDDataWriter* writer, const TDImpPtr& member, int32_t* index);
// Traverses one member, storing a replacement by the member rules (and
// clearing the owner's hash); skipping the children counts as continuing.
TDTraverseValue TDOMIdTraverseMember(TDRefCountedHashedObj& owner, TDImpPtr& member, TDVisitProc visit, void* user,
                                     TDShouldRecurseProc shouldRecurse);
// A missing member sorts first; two by the common order of types.
int32_t TDOMIdCompareMembersForSorting(const TDImpPtr& a, const TDImpPtr& b);
// Both missing, or both present and the same.
bool TDOMIdSameMembers(const TDImpPtr& a, const TDImpPtr& b);

// --- Handles ------------------------------------------------------------------

class TDOMId {
 public:
  TDOMId() = default;
  explicit TDOMId(const TDOMIdImpPtr& imp) : m_imp(imp) {}

  explicit operator bool() const { return static_cast<bool>(m_imp); }
  TDOMIdImpPtr OMIdGetImpForInternalUseOnly() const { return m_imp; }
  TDOMIdImp* GetImp() const { return m_imp.get(); }
  int32_t IsNullOMId() const { return m_imp ? 0 : 1; }
  OMIdKind GetObjectType() const { return m_imp ? m_imp->GetOMIdKind() : 0; }
  const QXContext* GetContext() const { return m_imp ? m_imp->GetContext() : nullptr; }
#define QX_OMID_HANDLE_PREDICATE(word) \
  int32_t Is##word() const { return m_imp ? m_imp->Is##word() : 0; }
  QX_OMID_PREDICATES(QX_OMID_HANDLE_PREDICATE)
#undef QX_OMID_HANDLE_PREDICATE
  // 0 for a null handle; else the implementation's Accept, then 1.
  int32_t Accept(ITDVisitor* visitor) const;
  // Writes "TDOMId {", the implementation's lines, "\t}"; always 0.
  int32_t PrintDebugStr() const;

  // The graded comparison; 256 when this is null, 0x4000 for a null other or
  // another kind.
  int32_t OMIdCmp(const TDOMId& other) const { return OMIdCompare(other, 0); }
  int32_t OMIdCmpClasses(const TDOMId& other, int32_t flag) const {
    return OMIdCompare(other, flag ? (kOMIdModeClasses | kOMIdModeAskHost) : kOMIdModeClasses);
  }
  int32_t OMIdCmpAllOMIdNames(const TDOMId& other) const { return OMIdCompare(other, kOMIdModeNames); }
  int32_t OMIdCmpGenClassStrict(const TDOMId& other) const { return OMIdCompare(other, kOMIdModeNames); }
  int32_t OMIdCmpSubNameChk(const TDOMId& other) const { return OMIdCompare(other, kOMIdModeSubName); }
  int32_t OMIdCmpGenClass(const TDOMId& other) const { return OMIdCompare(other, kOMIdModeGenClass); }
  int32_t OMIdCmpTypeDefChk(const TDOMId& other) const { return OMIdCompare(other, kOMIdModeTypeDef); }
  int32_t OMIdCompare(const TDOMId& other, int32_t mode) const;

 protected:
  TDOMIdImpPtr m_imp;
};

class TDWOMId;

class TDROMId : public TDOMId {
 public:
  TDROMId() = default;
  explicit TDROMId(const TDOMIdImpPtr& imp) : TDOMId(imp) {}
  // Order of the implementation addresses, for sorted containers.
  bool operator<(const TDROMId& other) const;
  // The OMId's own context, else the first one of its member types.
  const QXContext* GetContextRecursive() const;
  TDWOMId CheckOut() const;
};

class TDWOMId : public TDOMId {
 public:
  TDWOMId() = default;
  explicit TDWOMId(const TDOMIdImpPtr& imp) : TDOMId(imp) {}
  TDROMId CheckIn() const;
  TDWOMId Clone() const;
  void SetContextRecursive(const QXContext* context);
};

inline TDROMId TDROMIdNull() { return TDROMId(); }
inline TDWOMId TDWOMIdNull() { return TDWOMId(); }

const TDROMId& GNullOMId();
const TDOMIdImpPtr& GNullOMIdImpPtr();
// A handle on an implementation at hand; nothing is interned.
TDROMId MakeTDROMIdFromTDOMIdImp(const TDOMIdImp* imp);

// The body of an OMId class's Accept: the visitor's operation for the
// class's read-only handle when the OMId is checked in, else the one for its
// writable handle, each with a handle on the OMId itself.
template <class RHandle, class WHandle>
void TDOMIdAcceptAs(TDOMIdImp* imp, ITDVisitor* visitor) {
  if (!visitor) return;
  const TDOMIdImpPtr self(imp);
  if (imp->IsReadOnlyOMId()) {
    RHandle handle(self);
    TDVisit(*visitor, handle);
  } else {
    WHandle handle(self);
    TDVisit(*visitor, handle);
  }
}

// --- Basic OMIds: nothing but a kind --------------------------------------------

class TDBasicOMIdImp : public TDOMIdImp {
 public:
  explicit TDBasicOMIdImp(OMIdKind kind) : TDOMIdImp(kind) {}
  TDOMIdImpPtr CloneOrCheckOut() const override;
  TDOMIdImpPtr CheckIn() const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsBasicOMId() const override { return 1; }
  int32_t OMIdCmpParts(const TDOMIdImp*, int32_t) const override { return 0; }
};

// --- Container OMIds: the data type a reference carries -------------------------

class TDContainerOMIdBaseImp : public TDOMIdImp {
 public:
  int32_t ComputeHashValue() const override;
  // The sub type by its table hash.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t UnephemeralizeTD(int32_t keep) override;
  ZvErr FlattenOMIdForSaving(TDDataWriter* writer) const override;
  ZvErr FlattenOMIdPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructOMId(TDDataReader* reader) override;
  int32_t DefinedType(int32_t flag) const override;
  int32_t CompareForSorting(const TDOMIdImp* other) const override;
  int32_t IsContainerBaseOMId() const override { return 1; }
  TDTraverseValue TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse) override;
  void PrintDebugStr(const unsigned char* prefix) const override;

  // The sub type: itself when read-only, else a writable copy; null when none.
  TDImpPtr GetSubTD() const;
  // Shares a read-only type, copies any other: 0, 2 when the copy fails, 1
  // for an empty pointer (the sub type unchanged).
  ZvErr SetSubTD(const TDImpPtr& type);
  void RemoveSubTD();
  const TDImpPtr& GetSubTDNoCopy() const { return m_sub; }

 protected:
  TDContainerOMIdBaseImp(OMIdKind kind, const TDImpPtr& sub) : TDOMIdImp(kind), m_sub(sub) {}
  // The member rules of check-in (interned) and clone (a writable copy).
  void CopyMembersFrom(const TDContainerOMIdBaseImp& source, bool readOnly);

 private:
  TDImpPtr m_sub;
};

class TDContainerOMIdImp : public TDContainerOMIdBaseImp {
 public:
  TDContainerOMIdImp(OMIdKind kind, const TDImpPtr& sub) : TDContainerOMIdBaseImp(kind, sub) {}
  TDOMIdImpPtr CloneOrCheckOut() const override;
  TDOMIdImpPtr CheckIn() const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsContainerOMId() const override { return 1; }
  int32_t IsDataLogFileRefType() const override;
  int32_t OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const override;
};

// --- I/O OMIds: an I/O class name and a tag type -----------------------------------

class TDIOBaseOMIdImp : public TDOMIdImp {
 public:
  ~TDIOBaseOMIdImp() override;
  int32_t ComputeHashValue() const override;
  // The class name's text and the tag by its table hash.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t UnephemeralizeTD(int32_t keep) override;
  ZvErr FlattenOMIdForSaving(TDDataWriter* writer) const override;
  ZvErr FlattenOMIdPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructOMId(TDDataReader* reader) override;
  int32_t DefinedType(int32_t flag) const override;
  int32_t CompareForSorting(const TDOMIdImp* other) const override;
  int32_t IsIOBaseOMId() const override { return 1; }
  TDTraverseValue TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse) override;
  void PrintDebugStr(const unsigned char* prefix) const override;

  TDImpPtr GetTagTD() const;
  ZvErr SetTagTD(const TDImpPtr& type);
  void RemoveTagTD();
  int32_t HasTagTD() const { return m_tag ? 1 : 0; }
  const TDImpPtr& GetTagTDNoCopy() const { return m_tag; }
  // A copy of the name, or none for null: 2 (and no name) when it cannot be
  // copied, else 0.
  ZvErr SetOMIdClassName(const unsigned char* name);
  const unsigned char* GetOMIdClassName() const { return m_className; }
  // The tag's user data (not copied), or null when the tag type is no tag.
  QxVariant* GetTagUserData() const;
  // The tag keeps a copy; 1 with a report when there is no tag.
  ZvErr SetTagUserData(const QxVariant* variant);

 protected:
  TDIOBaseOMIdImp(OMIdKind kind, const unsigned char* className);
  void CopyMembersFrom(const TDIOBaseOMIdImp& source, bool readOnly);
  // Whether a writer writes the tag (within the tag window).
  bool WritesTag(const TDDataWriter* writer) const;
  // The I/O-base parts' own hash, equality and order (the user-defined
  // kinds add theirs).
  int32_t IOBaseHash() const;
  // The class names are equal ignoring case (a missing name counts as the
  // empty one).
  bool ClassNamesMatch(const TDIOBaseOMIdImp& other) const;
  // The tags' share of the graded comparison: both present, their common
  // comparison under option word 8; one present, 256 when it is a
  // user-defined tag, else 0; none, 0.
  int32_t CmpTagParts(const TDIOBaseOMIdImp& other) const;

 private:
  unsigned char* m_className;
  TDImpPtr m_tag;
};

class TDIOOMIdImp : public TDIOBaseOMIdImp {
 public:
  TDIOOMIdImp(OMIdKind kind, const unsigned char* className) : TDIOBaseOMIdImp(kind, className) {}
  TDOMIdImpPtr CloneOrCheckOut() const override;
  TDOMIdImpPtr CheckIn() const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsIOOMId() const override { return 1; }
  int32_t OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const override;
};

class TDUserDefinedOMIdImp : public TDIOBaseOMIdImp {
 public:
  // Note the order: the type name first, the class name second.
  TDUserDefinedOMIdImp(OMIdKind kind, const unsigned char* typeName, const unsigned char* className);
  ~TDUserDefinedOMIdImp() override;
  int32_t ComputeHashValue() const override;
  // The type name's text.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  TDOMIdImpPtr CloneOrCheckOut() const override;
  TDOMIdImpPtr CheckIn() const override;
  void Accept(ITDVisitor* visitor) override;
  ZvErr FlattenOMIdPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructOMId(TDDataReader* reader) override;
  int32_t CompareForSorting(const TDOMIdImp* other) const override;
  int32_t IsUserDefinedOMId() const override { return 1; }
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const override;

  ZvErr SetOMIdTypeName(const unsigned char* name);
  const unsigned char* GetOMIdTypeName() const { return m_typeName; }

 private:
  unsigned char* m_typeName;
};

// --- Typed handles --------------------------------------------------------------

class TDWBasicOMId;

class TDRBasicOMId : public TDROMId {
 public:
  TDRBasicOMId() = default;
  explicit TDRBasicOMId(const TDOMIdImpPtr& imp);
  // A checked-in basic OMId of a basic kind; the null OMId for other kinds.
  explicit TDRBasicOMId(OMIdKind kind);
  TDWBasicOMId CheckOut() const;
};

class TDWBasicOMId : public TDWOMId {
 public:
  TDWBasicOMId() = default;
  explicit TDWBasicOMId(const TDOMIdImpPtr& imp);
  explicit TDWBasicOMId(OMIdKind kind);
  TDRBasicOMId CheckIn() const;
  TDWBasicOMId Clone() const;
};

class TDRContainerOMIdBase : public TDROMId {
 public:
  TDRContainerOMIdBase() = default;
  explicit TDRContainerOMIdBase(const TDOMIdImpPtr& imp);
  TDR GetSubTD() const;
};

class TDWContainerOMIdBase : public TDWOMId {
 public:
  TDWContainerOMIdBase() = default;
  explicit TDWContainerOMIdBase(const TDOMIdImpPtr& imp);
  // A writable sub type; the null type when it is checked in or missing.
  TDW GetSubTD() const;
  // 42 for a null handle, else 0 (an empty type leaves the sub type).
  ZvErr SetSubTD(const TDW* type);
  ZvErr RemoveSubTD();
};

class TDWContainerOMId;

class TDRContainerOMId : public TDRContainerOMIdBase {
 public:
  TDRContainerOMId() = default;
  explicit TDRContainerOMId(const TDOMIdImpPtr& imp);
  // A checked-in container OMId of kind 1, 17, 18, 25 or 32 holding the
  // interned sub type; the null OMId for other kinds.
  TDRContainerOMId(OMIdKind kind, const TDR& sub);
  TDWContainerOMId CheckOut() const;
};

class TDWContainerOMId : public TDWContainerOMIdBase {
 public:
  TDWContainerOMId() = default;
  explicit TDWContainerOMId(const TDOMIdImpPtr& imp);
  TDWContainerOMId(OMIdKind kind, const TDW& sub);
  TDRContainerOMId CheckIn() const;
  TDWContainerOMId Clone() const;
};

class TDRIOBaseOMId : public TDROMId {
 public:
  TDRIOBaseOMId() = default;
  explicit TDRIOBaseOMId(const TDOMIdImpPtr& imp);
  const unsigned char* GetOMIdClassName() const;
  int32_t HasOMIdClassName() const { return GetOMIdClassName() ? 1 : 0; }
  TDRTagBase GetTagTD() const;
};

class TDWIOBaseOMId : public TDWOMId {
 public:
  TDWIOBaseOMId() = default;
  explicit TDWIOBaseOMId(const TDOMIdImpPtr& imp);
  const unsigned char* GetOMIdClassName() const;
  int32_t HasOMIdClassName() const { return GetOMIdClassName() ? 1 : 0; }
  TDRTagBase GetTagTD() const;
  ZvErr SetOMIdClassName(const unsigned char* name);
  ZvErr SetTagTD(const TDRTagBase& tag);
  void RemoveTagTD();
};

class TDWIOOMId;

class TDRIOOMId : public TDRIOBaseOMId {
 public:
  TDRIOOMId() = default;
  explicit TDRIOOMId(const TDOMIdImpPtr& imp);
  TDRIOOMId(OMIdKind kind, const unsigned char* className);
  TDWIOOMId CheckOut() const;
};

class TDWIOOMId : public TDWIOBaseOMId {
 public:
  TDWIOOMId() = default;
  explicit TDWIOOMId(const TDOMIdImpPtr& imp);
  TDWIOOMId(OMIdKind kind, const unsigned char* className);
  TDRIOOMId CheckIn() const;
  TDWIOOMId Clone() const;
};

class TDWUserDefinedOMId;

class TDRUserDefinedOMId : public TDRIOBaseOMId {
 public:
  TDRUserDefinedOMId() = default;
  explicit TDRUserDefinedOMId(const TDOMIdImpPtr& imp);
  TDRUserDefinedOMId(OMIdKind kind, const unsigned char* typeName, const unsigned char* className);
  const unsigned char* GetOMIdTypeName() const;
  int32_t HasOMIdTypeName() const { return GetOMIdTypeName() ? 1 : 0; }
  TDWUserDefinedOMId CheckOut() const;
};

class TDWUserDefinedOMId : public TDWIOBaseOMId {
 public:
  TDWUserDefinedOMId() = default;
  explicit TDWUserDefinedOMId(const TDOMIdImpPtr& imp);
  TDWUserDefinedOMId(OMIdKind kind, const unsigned char* typeName, const unsigned char* className);
  const unsigned char* GetOMIdTypeName() const;
  int32_t HasOMIdTypeName() const { return GetOMIdTypeName() ? 1 : 0; }
  ZvErr SetOMIdTypeName(const unsigned char* name);
  TDRUserDefinedOMId CheckIn() const;
  TDWUserDefinedOMId Clone() const;
};

// --- Object OMIds: a host class, a sub type and an external class ------------------

// The host's knowledge of its object classes; installed with
// SetQXObjectManager. Object OMIds ask it when they are written, compared and
// asked their class predicates.
class IQXObjectManagerForTyphold {
 public:
  virtual ~IQXObjectManagerForTyphold() = default;
  // Nonzero when the class existed in the release of that version word.
  virtual int32_t ClassExistsInVersion(uint32_t version, uint16_t classId) = 0;
  // Nonzero when OMIds of the class are compared by more than the class id.
  virtual int32_t IsTypedClass(uint16_t classId) = 0;
  // Nonzero when the class is the base class or derives from it.
  virtual int32_t IsClassKindOf(uint16_t classId, int32_t baseClassId) = 0;
  // Nonzero when OMIds of the class compare by control type and external name.
  virtual int32_t IsControlOrExternalClass(uint16_t classId) = 0;
  virtual int32_t IsControlClass(uint16_t classId) = 0;
};

// Replaces the process-wide manager (no lock; the host installs it before
// other threads use object OMIds and owns it).
void SetQXObjectManager(IQXObjectManagerForTyphold* manager);
// Nonzero when the class derives from one of the scene classes.
int32_t IsSceneClass(int32_t classId);

// Class ids with a meaning of their own.
enum : uint16_t {
  kQXObjClassApp = 1,
  kQXObjClassVI = 2,
  // Written in place of a class the target release did not have; also the
  // class of a default object refnum.
  kQXObjClassUnknown = 3,
  kQXObjClassComponent = 138,
};

class TDQXObjOMIdImp : public TDContainerOMIdBaseImp {
 public:
  TDQXObjOMIdImp(uint16_t classId, const TDImpPtr& sub);
  // The name is copied; a name that cannot be copied leaves the OMId without
  // one (its check-in and clone then give null rather than another OMId).
  TDQXObjOMIdImp(uint16_t classId, const TDImpPtr& sub, uint32_t extClassType, const QualifiedName& extClassName);

  int32_t ComputeHashValue() const override;
  // The class numbers and each element of the external class name.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  TDOMIdImpPtr CloneOrCheckOut() const override;
  TDOMIdImpPtr CheckIn() const override;
  void Accept(ITDVisitor* visitor) override;
  ZvErr FlattenOMIdPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructOMId(TDDataReader* reader) override;
  // The class decides, not the sub type.
  int32_t DefinedType(int32_t) const override { return 1; }
  int32_t CompareForSorting(const TDOMIdImp* other) const override;
  int32_t IsQXObjOMId() const override { return 1; }
  int32_t IsQXObjAppOMId() const override { return m_classId == kQXObjClassApp ? 1 : 0; }
  int32_t IsQXObjComponentOMId() const override { return m_classId == kQXObjClassComponent ? 1 : 0; }
  int32_t IsQXObjVIOMId() const override;
  int32_t IsQXObjStrictVIOMId() const override;
  int32_t IsQXObjControlOMId() const override;
  int32_t IsQXObjStrictControlOMId() const override;
  int32_t IsQXObjProjectOMId() const override;
  int32_t IsQXObjSceneOMId() const override;
  int32_t IsQXObjQXTargetOMId() const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const override;

  uint16_t GetClassID() const { return m_classId; }
  void SetClassID(uint16_t classId) {
    ClearHashValue();
    m_classId = classId;
  }
  uint32_t GetExtClassType() const { return m_extClassType; }
  void SetExtClassType(uint32_t type) {
    ClearHashValue();
    m_extClassType = type;
  }
  const QualifiedName& GetExtClassName() const { return m_extClassName; }
  ZvErr SetExtClassName(const QualifiedName& name);
  int32_t IsExternalClass() const { return m_extClassName.NumElts() > 0 ? 1 : 0; }

 private:
  uint16_t m_classId;
  uint32_t m_extClassType;
  QualifiedName m_extClassName;
};

class TDWQXObjOMId;

class TDRQXObjOMId : public TDRContainerOMIdBase {
 public:
  TDRQXObjOMId() = default;
  explicit TDRQXObjOMId(const TDOMIdImpPtr& imp);
  // New object OMIds, checked in.
  TDRQXObjOMId(uint16_t classId, const TDR& sub);
  TDRQXObjOMId(uint16_t classId, const TDR& sub, uint32_t extClassType, const QualifiedName& extClassName);
  uint16_t GetClassID() const;
  uint32_t GetExtClassType() const;
  const QualifiedName& GetExtClassName() const;
  int32_t IsExternalClass() const;
  TDWQXObjOMId CheckOut() const;
};

class TDWQXObjOMId : public TDWContainerOMIdBase {
 public:
  TDWQXObjOMId() = default;
  explicit TDWQXObjOMId(const TDOMIdImpPtr& imp);
  // New writable object OMIds sharing the sub type's implementation.
  TDWQXObjOMId(uint16_t classId, const TDW& sub);
  TDWQXObjOMId(uint16_t classId, const TDW& sub, uint32_t extClassType, const QualifiedName& extClassName);
  uint16_t GetClassID() const;
  uint32_t GetExtClassType() const;
  const QualifiedName& GetExtClassName() const;
  int32_t IsExternalClass() const;
  void SetClassID(uint16_t classId);
  void SetExtClassType(uint32_t type);
  // 1 for a null handle, else the copy's status.
  ZvErr SetExtClassName(const QualifiedName& name);
  // Takes the source object OMId's external class name (not its type); 1 for
  // a null handle or a source that is no object OMId.
  ZvErr SetExtClassInfoFromOMId(const TDROMId& source);
  TDRQXObjOMId CheckIn() const;
  TDWQXObjOMId Clone() const;
};

// --- Factories --------------------------------------------------------------------------

// The factories of the OMId classes above: each makes an empty OMId of the
// kind it is asked for. Basic OMIds serve the simple refnum kinds, container
// OMIds the data log, notifier, queue, user event, data value and FIFO kinds,
// I/O OMIds the Ocul, VISA and callback kinds, user-defined OMIds the three
// user-defined kinds, object OMIds the object kind.
#define QX_OMID_FACTORY(Name)                                                        \
  class TD##Name##OMIdFactory final : public TDOMIdFactory {                         \
   public:                                                                           \
    TDOMIdImpPtr create(OMIdKind kind, QXContext* context) override;           \
  };                                                                                 \
  extern TD##Name##OMIdFactory kTD##Name##OMIdFactory;
QX_OMID_FACTORY(Basic)
QX_OMID_FACTORY(Container)
QX_OMID_FACTORY(IO)
QX_OMID_FACTORY(UserDefined)
QX_OMID_FACTORY(QXObj)
#undef QX_OMID_FACTORY

// --- The host's TD object manager --------------------------------------------------

class TDR;
class TDRRefnum;
class TDRUserDefinedTagFlattenRefnum;

// What the host does with refnums of its own objects and answers about the
// OMIds it knows; installed with SetTDObjectManager. Handles passed in are
// made for the call from the implementation at hand. `dsp` and `mode` are
// what the writer's GetDsp and GetMode give.
class IObjectManagerForTyphold {
 public:
  virtual ~IObjectManagerForTyphold() = default;
  // With write 0 the byte count of the object's flattened state (offset:
  // the bytes counted so far), with 1 writes it.
  virtual int32_t FlattenRefnumObject(const TDRRefnum& type, const void* datum, int32_t write, void* dsp,
                                      QXDataWriter* writer, int32_t mode, int32_t offset) = 0;
  // True when the host wrote the reference itself.
  virtual bool TryFlattenRefnum(const TDRRefnum& type, const void* datum, void* dsp, QXDataWriter* writer,
                                int32_t mode) = 0;
  virtual ZvErr ConvertNumberToRefnum(int32_t zero, const void* number, void* datum, const TDR& type, int32_t zero2,
                                      int32_t zero3) = 0;
  // The refnum's number in *value; *unused is not looked at.
  virtual ZvErr ConvertRefnumToNumber(const void* datum, uint32_t* value, uint32_t* unused) = 0;
  virtual bool IsHostKnownOMId(const TDROMId& omId) = 0;
  virtual bool IsOMIdCompatible(const TDROMId& a, const TDROMId& b) = 0;
  // 0: nothing beyond the type name decides; 1 and 3: related classes may
  // match (3 only as convertible).
  virtual int GetOMIdCompareRule(const TDROMId& omId) = 0;
  virtual bool AreOMIdsRelated(const TDROMId& a, const TDROMId& b) = 0;
  virtual void GetComparableOMId(const TDROMId& omId, TDROMId* out) = 0;
  virtual bool IsIVIClassCompatible(const TDR& a, const TDR& b) = 0;
  virtual bool RejectsOMId(const TDROMId& omId) = 0;
  virtual void UnflattenRefnumObject(const TDRUserDefinedTagFlattenRefnum& type, void* datum,
                                     QXDataReader* reader) = 0;
};

// The manager is replaced without a report and never freed by the library.
void SetTDObjectManager(IObjectManagerForTyphold* manager);
// Two names of one getter: null until set.
IObjectManagerForTyphold* GetObjectManagerForTyphold();
IObjectManagerForTyphold* GetTDObjectManager();
