// Event-registration OMIds (kind 23): the ordered list of events an
// event-registration refnum type covers. Each element is an event info: a
// 16-bit flags word, a 32-bit event code and the data type the event
// delivers. Infos are counted records of their own, interned by value in
// the event-info dictionary, so that equal infos of interned OMIds are one
// object.
#pragma once

#include <cstdint>
#include <vector>

#include "typhold/TDOMId.h"
#include "zorvik/ZvErr.h"

class TDEventRegOMIdInfoImp final : public TDRefCountedHashedObj {
 public:
  TDEventRegOMIdInfoImp(int16_t flags, uint32_t code, const TDImpPtr& sub);

  int32_t ComputeHashValue() const override;
  // The flags, the code and the data type by its table hash.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  // Hands the visitor the read-only OMId of this one info (interned).
  void Accept(ITDVisitor* visitor);
  // Flags, code and sub type equal (two infos without sub type are equal).
  int32_t IsSameAs(const TDEventRegOMIdInfoImp& other) const;
  // Flags, then code (unsigned), then the sub types (a missing one first).
  int32_t CompareForSorting(const TDEventRegOMIdInfoImp& other) const;
  // Six bytes and the sub type's index field; a sub type new to the save
  // table adds its record and is entered.
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const;
  // Enters the sub type's record in the save table.
  ZvErr FlattenInfoForSaving(TDDataWriter* writer) const;
  // Flags, code, the sub type's index; 42 without sub type.
  ZvErr FlattenInfoPartsForSaving(TDDataWriter* writer) const;
  // Reads what FlattenInfoPartsForSaving writes; 42 when the index names no
  // type.
  ZvErr ConstructInfo(TDDataReader* reader);
  TDTraverseValue TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse);
  void PrintDebugStr(const unsigned char* prefix) const;

  int16_t GetEventCodeFlags() const { return m_flags; }
  uint32_t GetEventCode() const { return m_code; }
  const TDImpPtr& GetSubTDNoCopy() const { return m_sub; }
  void SetEventCodeFlags(int16_t flags) {
    ClearHashValue();
    m_flags = flags;
  }
  void SetEventCode(uint32_t code) {
    ClearHashValue();
    m_code = code;
  }
  void SetSubTD(const TDImpPtr& sub) {
    ClearHashValue();
    m_sub = sub;
  }

  // The interned equal info (the sub type checked in); null without memory.
  TDEventRegOMIdInfoImpPtr CheckIn() const;
  // A new info whose sub type is a writable copy; null without memory.
  TDEventRegOMIdInfoImpPtr Copy() const;
  // Interned infos are shared by every OMId and handle that names them, so
  // they are never changed: their handles edit a private copy instead.
  bool IsInterned() const { return m_interned; }

 private:
  int16_t m_flags;
  uint32_t m_code;
  TDImpPtr m_sub;
  bool m_interned = false;
};

class EventRegOMIdInfoDictionary : public Dictionary<TDEventRegOMIdInfoImpPtr, TDEventRegOMIdInfoImp> {
 public:
  const char* GetName() const override { return "EventRegOMId"; }
};

// The process-wide dictionary of interned event infos.
EventRegOMIdInfoDictionary& TheEventRegOMIdInfoDictionary();

class TDEventRegOMIdImp final : public TDOMIdImp {
 public:
  TDEventRegOMIdImp() : TDOMIdImp(kOMIdKindEventReg) {}
  // A list of that one info pointer, stored as it is (an empty pointer is
  // stored as an empty element).
  explicit TDEventRegOMIdImp(const TDEventRegOMIdInfoImpPtr& info);

  int32_t ComputeHashValue() const override;
  // The event infos by their table hashes, in order.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  TDOMIdImpPtr CloneOrCheckOut() const override;
  TDOMIdImpPtr CheckIn() const override;
  void Accept(ITDVisitor* visitor) override;
  ZvErr FlattenOMIdForSaving(TDDataWriter* writer) const override;
  ZvErr FlattenOMIdPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructOMId(TDDataReader* reader) override;
  int32_t CompareForSorting(const TDOMIdImp* other) const override;
  int32_t IsEventRegOMId() const override { return 1; }
  TDTraverseValue TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const override;

  uint32_t GetNumElts() const { return static_cast<uint32_t>(m_list.size()); }
  // Element i: the stored info when its sub type is read-only, else a copy
  // with a writable sub type; null out of range, for an empty element or an
  // info without sub type.
  TDEventRegOMIdInfoImpPtr GetElt(uint32_t i) const;
  // The list operations: 1 for an empty info or one without sub type (and
  // out of range), 2 when a copy cannot be made, 42 when the list cannot
  // grow. An info whose sub type is read-only is stored itself, any other as
  // a copy, so that the OMId never shares a writable sub type.
  ZvErr Append(const TDEventRegOMIdInfoImpPtr& info);
  ZvErr Insert(const TDEventRegOMIdInfoImpPtr& info, uint32_t i);
  ZvErr Replace(const TDEventRegOMIdInfoImpPtr& info, uint32_t i);
  ZvErr Remove(uint32_t i);
  void RemoveAll();
  // Room for n infos: 0, or 2 when memory runs out or n passes the limit.
  ZvErr Reserve(int32_t n);

 private:
  using List = std::vector<TDEventRegOMIdInfoImpPtr, ZVAllocator<TDEventRegOMIdInfoImpPtr>>;
  // The info to store for one given: itself or a copy; null with *status set.
  TDEventRegOMIdInfoImpPtr Storable(const TDEventRegOMIdInfoImpPtr& info, ZvErr* status) const;
  // A new OMId of this flags word holding the infos `step` makes of each.
  TDOMIdImpPtr Rebuilt(bool readOnly, TDEventRegOMIdInfoImpPtr (*step)(const TDEventRegOMIdInfoImpPtr&)) const;

  List m_list;
};

// The factory of event-registration OMIds, which makes one without events;
// the type manager's start enters it for the event-registration kind.
class TDEventRegOMIdFactory final : public TDOMIdFactory {
 public:
  TDOMIdImpPtr create(OMIdKind kind, QXContext* context) override;
};
extern TDEventRegOMIdFactory kTDEventRegOMIdFactory;

// --- Handles --------------------------------------------------------------------

// The handles of an info; the getters of an empty handle report "This type
// descriptor has no internals!" and answer 0 or an empty type.
class TDEventRegOMIdInfo {
 public:
  TDEventRegOMIdInfo() = default;
  explicit TDEventRegOMIdInfo(const TDEventRegOMIdInfoImpPtr& imp) : m_imp(imp) {}
  explicit operator bool() const { return static_cast<bool>(m_imp); }
  TDEventRegOMIdInfoImpPtr GetImpForInternalUseOnly() const { return m_imp; }
  uint32_t GetEventCode() const;
  int16_t GetEventCodeFlags() const;

 protected:
  TDEventRegOMIdInfoImpPtr m_imp;
};

class TDREventRegOMIdInfo : public TDEventRegOMIdInfo {
 public:
  TDREventRegOMIdInfo() = default;
  explicit TDREventRegOMIdInfo(const TDEventRegOMIdInfoImpPtr& imp) : TDEventRegOMIdInfo(imp) {}
  // A new info, interned.
  TDREventRegOMIdInfo(int16_t flags, uint32_t code, const TDR& sub);
  // The info's own sub type (not copied).
  TDR GetSubTD() const;
};

class TDWEventRegOMIdInfo : public TDEventRegOMIdInfo {
 public:
  TDWEventRegOMIdInfo() = default;
  explicit TDWEventRegOMIdInfo(const TDEventRegOMIdInfoImpPtr& imp) : TDEventRegOMIdInfo(imp) {}
  // A new private info holding the sub type object itself.
  TDWEventRegOMIdInfo(int16_t flags, uint32_t code, const TDW& sub);
  // The info's own sub type, under the writable-handle rule.
  TDW GetSubTD() const;
  // 42 with the report for an empty handle. An interned info is not
  // changed: the handle goes on with an edited private copy.
  ZvErr SetEventCode(uint32_t code);
  ZvErr SetEventCodeFlags(int16_t flags);
  // The sub type: the object the given handle holds, shared (1 for a null
  // pointer).
  ZvErr SetSubTD(const TDW* sub);

 private:
  // The info to edit: the held one, or a private copy of an interned one.
  TDEventRegOMIdInfoImp* Editable();
};

class TDWEventRegOMId;

class TDREventRegOMId : public TDROMId {
 public:
  TDREventRegOMId() = default;
  explicit TDREventRegOMId(const TDOMIdImpPtr& imp);
  // An OMId of that one info, checked in.
  explicit TDREventRegOMId(const TDREventRegOMIdInfo& info);
  TDWEventRegOMId CheckOut() const;
  uint32_t GetNumElts() const;
  // The element, or an interned info with flags 0, code 0 and no sub type.
  TDREventRegOMIdInfo GetEltInfo(int32_t i) const;
  // True for an empty handle or an OMId with its list.
  bool IsSane() const { return true; }
};

class TDWEventRegOMId : public TDWOMId {
 public:
  // A new private OMId without infos.
  TDWEventRegOMId();
  explicit TDWEventRegOMId(const TDOMIdImpPtr& imp);
  // A new private OMId whose list holds that info object itself.
  explicit TDWEventRegOMId(const TDWEventRegOMIdInfo& info);
  TDREventRegOMId CheckIn() const;
  TDWEventRegOMId Clone() const;
  uint32_t GetNumElts() const;
  // The element, or a private info with flags 0, code 0 and no sub type.
  TDWEventRegOMIdInfo GetEltInfo(uint32_t i) const;
  // 1 for an empty handle, else the list operation's status.
  ZvErr AppendEltInfo(const TDWEventRegOMIdInfo& info) const;
  ZvErr InsertEltInfoAt(const TDWEventRegOMIdInfo& info, uint32_t i) const;
  ZvErr ReplaceEltInfoAt(const TDWEventRegOMIdInfo& info, uint32_t i) const;
  ZvErr RemoveEltInfo(uint32_t i) const;
  ZvErr RemoveAllEltInfos() const;
  ZvErr ReserveElementCount(int32_t n) const;
  bool IsSane() const { return true; }
};
