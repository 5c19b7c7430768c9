// Refnum types (type code 0x70): references to objects that live outside the
// data (files, connections, queues, instruments, objects of the host).
//
// A refnum type's identity is its OMId: two refnum types are one interned
// type when their common parts and their OMIds are equal, and the refnum kind
// is the OMId's kind. The datum is one 32-bit cookie that the host assigns to
// the referenced object. `TDRefnumImp` holds the OMId and implements what all
// refnum classes share: the type record payload, the cookie's layout and
// streams, comparison, hashing, conversion and traversal. Each refnum class
// derives from it and registers a factory under its kind number; the
// type-code factory of 0x70 reads a record's kind and lets that factory make
// the empty refnum.
//
// The host's reference manager (cookie text), TD object manager (numbers,
// object state, OMId questions) and probe function are installed here.
#pragma once

#include <cstdint>
#include <new>

#include "typhold/TD.h"
#include "typhold/TDOMId.h"
#include "typhold/TDTypeFactory.h"
#include "zorvik/ZVStrings.h"
#include "zorvik/ZvErr.h"

class QXDataReader;
class QXDataWriter;
class TDRContainerRefnum;
struct TDTextFormRefnum;

// The kind a refnum without OMId reports.
inline constexpr OMIdKind kRefnumKindNone = kOMIdKindNone;
// A kind that no refnum class has, with a comparison rule of its own.
inline constexpr OMIdKind kRefnumKindReserved30 = 30;
// Comparison bits of refnum types: refnums of two kinds that no conversion
// bridges, and of one kind whose referenced types differ.
inline constexpr int32_t kCmpTDRefnumKindsDiffer = 0x4000;
// A refnum tag against a string: its text converts.
inline constexpr int32_t kCmpTDRefnumText = 0x10;
// Options the comparison of refnums of one kind reads: ask the host about
// related classes; compare generic classes; and match refnums of one kind
// whatever their OMIds.
inline constexpr int32_t kCmpRefnumAskHost = 0x2000;
inline constexpr int32_t kCmpRefnumGenClass = 0x4000;
inline constexpr int32_t kCmpRefnumAnyOMId = 0x40000000;

class TDRefnumImp : public TDImp {
 public:
  // A new reference to the OMId (which may be null).
  TDRefnumImp(const TDOMIdImpPtr& omId, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  ~TDRefnumImp() override;

  int32_t ComputeHashValue() const override;
  // The OMId by its table hash.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  int16_t GetTypeCode() const override { return kTDRefnumCode; }
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  int32_t UnephemeralizeTD(int32_t keep) override;
  // The OMId's kind and parts; 42 without OMId.
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  // The OMId's parts after the kind, which the type-code factory read.
  ZvErr ConstructTD(TDDataReader* reader) override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 4; }
  int32_t DefinedType(int32_t) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t IsFlatDataFixedSize() const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsRefnum() const override { return 1; }
  TDTraverseValue TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse,
                             TDImpPtr* replaceSlot) override;
  const QXContext* GetContext() const override;
  void SetContext(const QXContext* context) override;
  bool HoldsContext() const override;

  // Replaces the OMId: 1 (with a report, the OMId kept) for one of another
  // kind; a null OMId leaves the refnum without one.
  virtual int32_t SetOMId(const TDOMIdImpPtr& omId);
  // The comparison of two refnums of one kind; 0 for classes that add no
  // parts.
  virtual int32_t CmpRefnumParts(const TDImp* other, int32_t options) const;

  TDOMIdImpPtr GetOMId() const { return m_omId; }
  const TDOMIdImpPtr& GetOMIdNoCopy() const { return m_omId; }
  // The OMId's kind; 38 without OMId.
  OMIdKind GetRefnumKind() const { return m_omId ? m_omId->GetOMIdKind() : kRefnumKindNone; }

 protected:
  // The record of a refnum whose OMId holds member types: the OMId enters
  // them in the writer's save table ahead of the refnum's own record.
  ZvErr FlattenTDForSavingWithMembers(TDDataWriter* writer, int32_t* index) const;

 private:
  TDOMIdImpPtr m_omId;
};

// The refnum implementation of a type, or null for a type that is no refnum
// of this library (test doubles answer IsRefnum too).
const TDRefnumImp* TDAsRefnum(const TDImp* imp);
// The refnum kind of a type: 38 for the null type and any non-refnum.
OMIdKind TDRefnumKindOf(const TDImp* imp);

// --- Handles -------------------------------------------------------------------------

class TDWRefnum;

class TDRRefnum : public TDR {
 public:
  TDRRefnum() = default;
  // Holds imp when check is non-zero and imp is a refnum; else the null type.
  TDRRefnum(const TDImpPtr& imp, int32_t check);
  // The interned refnum type the factory of the OMId's kind makes on it;
  // empty for a null OMId or a kind without factory (reported).
  explicit TDRRefnum(const TDROMId& omId);
  // The refnum's OMId; empty for an empty handle or a refnum without one.
  TDROMId GetOMId() const;
  // 38 for an empty handle or a refnum without OMId.
  OMIdKind GetRefnumKind() const;

 protected:
  TDRRefnum(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDR(imp, kindResult, 0) {}
};

class TDWRefnum : public TDW {
 public:
  TDWRefnum() = default;
  TDWRefnum(const TDImpPtr& imp, int32_t check);
  // A writable refnum type on the very OMId object of the handle.
  explicit TDWRefnum(const TDWOMId& omId);
  // Shares the refnum's OMId object: changes through it change this type.
  TDWOMId GetOMId() const;
  OMIdKind GetRefnumKind() const;
  // 42 for an empty handle; an empty OMId handle removes the OMId.
  ZvErr SetOMId(const TDWOMId& omId) const;

 protected:
  TDWRefnum(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDW(imp, kindResult, 0) {}
};

// --- The refnum factory table ----------------------------------------------------------

// The table of refnum factories by kind. Each refnum class of the library
// has one constant factory object, declared with the class; the kind
// registry of the core names them all in a constant table, so refnums can be
// made from the program's start. The table stays a table because the host
// registers the factories of refnum kinds the library has no class for (or
// replaces the library's).

class TDRefnumFactory {
 public:
  constexpr TDRefnumFactory() = default;
  virtual ~TDRefnumFactory() = default;
  // A new writable refnum of the factory's class: built on that very OMId
  // (no name, no typedef), or with a null OMId the class's default refnum
  // with a fresh OMId of its kind. Null without memory.
  virtual TDImpPtr create(const TDOMIdImpPtr& omId, QXContext* context) const = 0;
};

// The factory of a refnum class with a constructor from (OMId, name,
// typedef) and a default constructor.
template <class Imp>
class TDRefnumFactoryOf : public TDRefnumFactory {
 public:
  constexpr TDRefnumFactoryOf() = default;
  TDImpPtr create(const TDOMIdImpPtr& omId, QXContext*) const override {
    if (omId) return TDImpPtr(new (std::nothrow) Imp(omId, TDNameImpPtr(), TDTypedefImpPtr()));
    return TDImpPtr(new (std::nothrow) Imp());
  }
};

// Stores a host's factory of a kind: a kind of 40 or more is reported and
// ignored; a factory for a kind that has one (the library's, or one stored
// before) is reported and wins (null empties the kind). Entries live as long
// as the process.
void RegisterRefnumFactory(uint32_t kind, const TDRefnumFactory* factory);
// The factory of a kind: the one stored, else the library's, or null.
const TDRefnumFactory* GetRefnumFactory(uint32_t kind);
// The library's own factory of a kind, or null: a constant table of the kind
// registry, there from the program's start.
const TDRefnumFactory* TDLibraryRefnumFactory(uint32_t kind);

// The type-code factory of 0x70: reads a record's refnum kind and makes the
// empty refnum through the factory of that kind (42 for a kind without one).
class TDRefnumsFactory final : public TDTypeFactory {
 public:
  TDImpPtr CreateTD(TDDataReader* reader, int16_t code, ZvErr* error) const override;
};
extern const TDRefnumsFactory kTDRefnumsFactory;

// --- The host's reference manager -----------------------------------------------------------

// Turns refnum cookies into text and back; installed with SetReferenceManager.
// The "64" forms take the 8-byte data of user-defined refnum kinds.
class IReferenceManagerForTyphold {
 public:
  virtual ~IReferenceManagerForTyphold() = default;
  // The byte count of the datum's flattened text, without its 4-byte length.
  virtual int32_t RefnumFlatSize(const void* datum) = 0;
  virtual int32_t RefnumFlatSize64(const void* datum) = 0;
  // The datum's text into a string datum of the given bounded length.
  virtual ZvErr RefnumToString(const void* datum, void* stringDatum, int32_t boundedLength) = 0;
  virtual ZvErr RefnumToString64(const void* datum, void* stringDatum, int32_t boundedLength) = 0;
  virtual ZvErr UnflattenRefnum(const LStr* text, void* datum, const TDR& type) = 0;
  virtual ZvErr UnflattenRefnum64(const LStr* text, void* datum, const TDR& type) = 0;
  // The result is not looked at.
  virtual ZvErr FlattenRefnum(const void* datum, QXDataWriter* writer) = 0;
  virtual ZvErr FlattenRefnum64(const void* datum, QXDataWriter* writer) = 0;
  // Non-zero when data of the user-defined refnum kinds are 8 bytes wide.
  virtual int32_t UsesEightByteRefnums() = 0;
};

// The manager is replaced without a report and never freed by the library.
void SetReferenceManager(IReferenceManagerForTyphold* manager);
IReferenceManagerForTyphold* GetReferenceManagerForTyphold();

// The managers for a caller that uses them: the installed one, or null after
// a level-3 report naming the missing setter (the caller then answers 42).
IReferenceManagerForTyphold* TDReferenceManagerOrReport();
IObjectManagerForTyphold* TDObjectManagerOrReport();
// Whether data of this refnum type are 8 bytes wide: a user-defined kind
// whose host says so (asked only for user-defined kinds).
bool TDRefnumUsesEightBytes(const TDImp& refnum);

// The host's text of a container refnum's datum for probes.
using CopyDSMechToStringForProbeFunc = ZvErr (*)(const TDRContainerRefnum& refnum, QXContext* context,
                                                 const unsigned char* src, unsigned char* dst);
void SetCopyDSMechToStringForProbeFunc(CopyDSMechToStringForProbeFunc func);
CopyDSMechToStringForProbeFunc TDGetCopyDSMechToStringForProbeFunc();

// --- Helpers of the refnum classes -------------------------------------------------------------

// The debug line of a refnum class: the prefix extended by one tab into
// `inner`, then one level-0 report of that prefix and the class's text.
void TDPrintRefnumKindLine(const unsigned char* prefix, const char* text, unsigned char (&inner)[256]);

// What a refnum class with a default constructor and a debug text of its own
// (Self::kDebugText) shares: its constructor on an OMId, its empty
// implementation, and its debug print (the kind's line, then the base's
// lines indented one tab more).
template <class Self, class Base>
class TDRefnumLeafImp : public Base {
 public:
  TDRefnumLeafImp(const TDOMIdImpPtr& omId, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : Base(omId, name, typedefAttr) {}
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) Self()); }
  void PrintDebugStr(const unsigned char* prefix) const override {
    unsigned char inner[256];
    TDPrintRefnumKindLine(prefix, Self::kDebugText, inner);
    Base::PrintDebugStr(inner);
  }
};

// A name attribute: none for null text, nor for empty text unless
// keepEmpty; none when it cannot be allocated.
TDNameImpPtr TDRefnumNameAttr(const unsigned char* text, bool keepEmpty);
// The interned form of a new implementation (nothing without memory).
TDImpPtr TDRefnumInterned(TDImp* made);

// The refnum of the text form's parser in *out, by its kind: the container
// and object kinds, the linkers' kinds with user data, event registrations
// that list their events and refnums over a host OMId are made by their
// families; the kinds the text names alone by their kind's factory. A kind
// without a factory answers 53 with a report (the parse then fails).
ZvErr TDTextFormMakeRefnum(const TDTextFormRefnum& refnum, TDR* out);
// A refnum maker's answer for a type it made: the type, or 2 for none.
ZvErr TDTextFormRefnumMade(const TDR& made, TDR* out);
