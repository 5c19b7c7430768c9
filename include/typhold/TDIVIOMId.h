// IVI OMIds (kind 15): the identifiers of IVI refnum types, references to
// instrument drivers of the IVI standard. An IVI OMId is an I/O-base OMId
// (a class name, "IVI" by default, and an optional tag type) with an ordered
// list of IVI subtypes, each a 16-bit subtype word with a sub-OMId of any
// kind. Subtypes are counted records of their own, interned in the
// IVI-subtype dictionary; an OMId always holds copies of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "typhold/TDOMId.h"
#include "zorvik/ZvErr.h"

class TDIVISubTypeImp final : public TDRefCountedHashedObj {
 public:
  TDIVISubTypeImp(int16_t subType, const TDOMIdImpPtr& subOMId) : m_subType(subType), m_subOMId(subOMId) {}

  int32_t ComputeHashValue() const override;
  // The subtype word and the sub-OMId by its table hash.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  // Equal words and sub-OMIds (two without sub-OMId are equal).
  int32_t IsSameAs(const TDIVISubTypeImp& other) const;
  // The word, then the sub-OMIds (a missing one first, then by kind).
  int32_t CompareForSorting(const TDIVISubTypeImp& other) const;
  // The word and the sub-OMId's record.
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const;
  ZvErr FlattenSubTypeForSaving(TDDataWriter* writer) const;
  // 42 without sub-OMId: the reader expects one after every word.
  ZvErr FlattenSubTypePartsForSaving(TDDataWriter* writer) const;
  void PrintDebugStr(const unsigned char* prefix) const;

  int16_t GetSubType() const { return m_subType; }
  const TDOMIdImpPtr& GetSubOMIdNoCopy() const { return m_subOMId; }
  void SetSubType(int16_t subType) {
    ClearHashValue();
    m_subType = subType;
  }
  void SetSubOMId(const TDOMIdImpPtr& subOMId) {
    ClearHashValue();
    m_subOMId = subOMId;
  }

  // The interned equal subtype (its sub-OMId checked in); null without
  // memory.
  TDIVISubTypeImpPtr CheckIn() const;
  // A new subtype whose sub-OMId is a writable copy; null without memory.
  TDIVISubTypeImpPtr Copy() const;

 private:
  int16_t m_subType;
  TDOMIdImpPtr m_subOMId;
};

class IVISubTypeDictionary : public Dictionary<TDIVISubTypeImpPtr, TDIVISubTypeImp> {
 public:
  const char* GetName() const override { return "IVISubType"; }
};

// The process-wide dictionary of interned IVI subtypes.
IVISubTypeDictionary& TheIVISubTypeDictionary();

// An ordered list of subtypes, as an IVI OMId holds it.
using TDIVISubTypeList = std::vector<TDIVISubTypeImpPtr, ZVAllocator<TDIVISubTypeImpPtr>>;

class TDIVIOMIdImp final : public TDIOBaseOMIdImp {
 public:
  // A copy of the class name, "IVI" for null. The list holds the given
  // subtypes themselves, shared with the caller rather than copied (none for
  // null; none either when their pointers cannot be stored).
  explicit TDIVIOMIdImp(const unsigned char* className, const TDIVISubTypeList* subTypes = nullptr);

  int32_t ComputeHashValue() const override;
  // The subtypes by their table hashes, in order.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  TDOMIdImpPtr CloneOrCheckOut() const override;
  TDOMIdImpPtr CheckIn() const override;
  void Accept(ITDVisitor* visitor) override;
  ZvErr FlattenOMIdForSaving(TDDataWriter* writer) const override;
  ZvErr FlattenOMIdPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructOMId(TDDataReader* reader) override;
  // The subtypes decide; the class names and tags take no part.
  int32_t CompareForSorting(const TDOMIdImp* other) const override;
  int32_t IsIVIOMId() const override { return 1; }
  void PrintDebugStr(const unsigned char* prefix) const override;
  // The class names (ignoring case) and the tags; the subtypes take no part.
  int32_t OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const override;

  uint32_t GetNumSubTypes() const { return static_cast<uint32_t>(m_list.size()); }
  // A copy of subtype i; null out of range.
  TDIVISubTypeImpPtr GetElt(uint32_t i) const;
  // The list operations store copies: 1 for an empty subtype and an index
  // out of range, 2 when the copy cannot be made, 42 when the list cannot
  // grow.
  ZvErr Append(const TDIVISubTypeImpPtr& subType);
  ZvErr Insert(const TDIVISubTypeImpPtr& subType, uint32_t i);
  ZvErr Replace(const TDIVISubTypeImpPtr& subType, uint32_t i);
  ZvErr Remove(uint32_t i);
  void RemoveAll();

 private:
  using List = TDIVISubTypeList;
  // A new OMId of this class name, with a copy of what `step` makes of each
  // subtype and this OMId's I/O-base members; null when anything is lost.
  TDOMIdImpPtr Rebuilt(bool readOnly, TDIVISubTypeImpPtr (*step)(const TDIVISubTypeImpPtr&)) const;

  List m_list;
};

// The factory of IVI OMIds, which makes one of the default class name without
// subtypes; the type manager's start enters it for the IVI kind.
class TDIVIOMIdFactory final : public TDOMIdFactory {
 public:
  TDOMIdImpPtr create(OMIdKind kind, QXContext* context) override;
};
extern TDIVIOMIdFactory kTDIVIOMIdFactory;

// --- Handles --------------------------------------------------------------------

// The handles of a subtype.
class TDIVISubType {
 public:
  TDIVISubType() = default;
  explicit TDIVISubType(const TDIVISubTypeImpPtr& imp) : m_imp(imp) {}
  explicit operator bool() const { return static_cast<bool>(m_imp); }
  TDIVISubTypeImpPtr GetImpForInternalUseOnly() const { return m_imp; }

 protected:
  TDIVISubTypeImpPtr m_imp;
};

class TDRIVISubType : public TDIVISubType {
 public:
  TDRIVISubType() = default;
  explicit TDRIVISubType(const TDIVISubTypeImpPtr& imp) : TDIVISubType(imp) {}
  // A new subtype, interned.
  TDRIVISubType(int16_t subType, const TDROMId& subOMId);
  // Empty handles report "This type descriptor has no internals!" and answer
  // 0 or an empty handle.
  int16_t GetSubType() const;
  // The subtype's own sub-OMId (not copied).
  TDROMId GetSubOMId() const;
};

class TDWIVISubType : public TDIVISubType {
 public:
  TDWIVISubType() = default;
  explicit TDWIVISubType(const TDIVISubTypeImpPtr& imp) : TDIVISubType(imp) {}
  // A new private subtype holding the sub-OMId object itself.
  TDWIVISubType(int16_t subType, const TDWOMId& subOMId);
  // 0 for an empty handle, without a report.
  int16_t GetSubType() const;
  TDWOMId GetSubOMId() const;
  // 42 for an empty handle.
  ZvErr SetSubType(int16_t subType) const;
  // The object the given handle holds, shared (1 for a null pointer).
  ZvErr SetSubOMId(const TDWOMId* subOMId) const;
};

class TDWIVIOMId;

class TDRIVIOMId : public TDRIOBaseOMId {
 public:
  TDRIVIOMId() = default;
  explicit TDRIVIOMId(const TDOMIdImpPtr& imp);
  // A new IVI OMId of that class name ("IVI" for null), checked in.
  explicit TDRIVIOMId(const unsigned char* className);
  TDWIVIOMId CheckOut() const;
  uint32_t GetNumSubTypes() const;
  // A copy of the subtype, or word 0 with the basic OMId of kind 0.
  TDRIVISubType GetSubType(int32_t i) const;
};

class TDWIVIOMId : public TDWIOBaseOMId {
 public:
  TDWIVIOMId() = default;
  explicit TDWIVIOMId(const TDOMIdImpPtr& imp);
  explicit TDWIVIOMId(const unsigned char* className);
  TDRIVIOMId CheckIn() const;
  TDWIVIOMId Clone() const;
  uint32_t GetNumSubTypes() const;
  TDWIVISubType GetSubType(uint32_t i) const;
  // 42 for an empty handle, else the list operation's status.
  ZvErr AppendSubType(const TDWIVISubType& subType) const;
  ZvErr InsertSubTypeAt(const TDWIVISubType& subType, uint32_t i) const;
  ZvErr ReplaceSubTypeAt(const TDWIVISubType& subType, uint32_t i) const;
  ZvErr RemoveSubType(uint32_t i) const;
  ZvErr RemoveAllSubTypes() const;
};
