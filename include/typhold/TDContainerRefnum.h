// The container refnum kinds: refnums that name, besides the object they
// refer to, the data type that object carries. Data logs (the record type),
// notifiers, queues and FIFOs (the element type), user events (the event
// data type) and data value references (the value type) hold a container
// OMId with that sub type; object references hold an object OMId with a
// class id, a sub type and an external class. The refnum never holds the
// sub type itself: it is always read from and written to the OMId.
//
// Data value references persist one byte more, their "external" flag; object
// references answer the object-class questions through their OMId; notifier
// and queue data convert to text for probes through the host's function.
#pragma once

#include <cstdint>
#include <new>

#include "typhold/QualifiedName.h"
#include "typhold/TDRefnum.h"

class TDContainerRefnumImp : public TDRefnumImp {
 public:
  TDContainerRefnumImp(const TDOMIdImpPtr& omId, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : TDRefnumImp(omId, name, typedefAttr) {}
  // On a new container OMId of the kind holding the sub type (shared as it
  // is); no OMId when it cannot be allocated.
  TDContainerRefnumImp(OMIdKind kind, const TDImpPtr& sub, const TDNameImpPtr& name,
                       const TDTypedefImpPtr& typedefAttr);

  ZvErr FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  // The OMId's answer: a refnum whose referenced type is not defined is not.
  int32_t DefinedType(int32_t flag) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsContainerRef() const override { return 1; }
  // The referenced type, for any index.
  const TDImpPtr& ContainerEltTD(uint32_t) const override;
  int32_t CmpRefnumParts(const TDImp* other, int32_t options) const override;

  // The OMId as the holder of a sub type; null without one.
  const TDContainerOMIdBaseImp* GetContainerOMId() const;
  // The sub type: the interned one as it is, a writable one as a private
  // copy; null without.
  TDImpPtr GetSubTD() const;
  // 42 without OMId, else the OMId's setter (0; 1 for an empty type, the sub
  // type kept; 2 without memory for the copy).
  ZvErr SetSubTD(const TDImpPtr& sub);
};

// The parts every container kind but the object kind shares: its kind
// number, its constructors and its empty implementation.
template <class Self, OMIdKind kKind>
class TDContainerRefnumLeafImp : public TDContainerRefnumImp {
 public:
  explicit TDContainerRefnumLeafImp(const TDImpPtr& sub = TDImpPtr(), const TDNameImpPtr& name = TDNameImpPtr(),
                                    const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr())
      : TDContainerRefnumImp(kKind, sub, name, typedefAttr) {}
  TDContainerRefnumLeafImp(const TDOMIdImpPtr& omId, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : TDContainerRefnumImp(omId, name, typedefAttr) {}
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) Self()); }
};

class TDDataLogRefnumImp final : public TDContainerRefnumLeafImp<TDDataLogRefnumImp, kOMIdKindDataLog> {
 public:
  using TDContainerRefnumLeafImp::TDContainerRefnumLeafImp;
  // Mutates the record type and keeps the result as the new record type.
  ZvErr MutateBooleanTD(TDImpPtr* self, int32_t direction) override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsDataLogRef() const override { return 1; }
  int32_t IsDataLogFileRefType() const override;
};

class TDNotifierRefnumImp final : public TDContainerRefnumLeafImp<TDNotifierRefnumImp, kOMIdKindNotifier> {
 public:
  using TDContainerRefnumLeafImp::TDContainerRefnumLeafImp;
  // To a string with option bit 0x4: the host's text for probes.
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsNotifierRef() const override { return 1; }
  int32_t IsRefnumWithSubType() const override { return 1; }
};

class TDQueueRefnumImp final : public TDContainerRefnumLeafImp<TDQueueRefnumImp, kOMIdKindQueue> {
 public:
  using TDContainerRefnumLeafImp::TDContainerRefnumLeafImp;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsQueueRef() const override { return 1; }
  int32_t IsRefnumWithSubType() const override { return 1; }
};

class TDUserEventRefnumImp final : public TDContainerRefnumLeafImp<TDUserEventRefnumImp, kOMIdKindUserEvent> {
 public:
  using TDContainerRefnumLeafImp::TDContainerRefnumLeafImp;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsUserEventRef() const override { return 1; }
  int32_t IsRefnumWithSubType() const override { return 1; }
};

class TDDataValueRefnumImp final : public TDContainerRefnumLeafImp<TDDataValueRefnumImp, kOMIdKindDataValue> {
 public:
  using TDContainerRefnumLeafImp::TDContainerRefnumLeafImp;
  int32_t ComputeHashValue() const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsDataValueRef() const override { return 1; }
  int32_t IsRefnumWithSubType() const override { return 1; }

  bool IsExternal() const { return m_external != 0; }
  void SetIsExternal(bool external) {
    ClearHashValue();
    m_external = external ? 1 : 0;
  }

 private:
  uint8_t m_external = 0;
};

class TDFIFORefnumImp final : public TDContainerRefnumLeafImp<TDFIFORefnumImp, kOMIdKindFIFO> {
 public:
  using TDContainerRefnumLeafImp::TDContainerRefnumLeafImp;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsFIFORef() const override { return 1; }
  int32_t IsRefnumWithSubType() const override { return 1; }
};

class TDQXObjRefnumImp final : public TDContainerRefnumImp {
 public:
  // Class 3 without sub type.
  explicit TDQXObjRefnumImp(const TDNameImpPtr& name = TDNameImpPtr(),
                            const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr());
  // A new object OMId with these parts (the qualified name copied).
  TDQXObjRefnumImp(uint16_t classId, const TDImpPtr& sub, uint32_t extClassType, const QualifiedName& extClassName,
                   const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  TDQXObjRefnumImp(const TDOMIdImpPtr& omId, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : TDContainerRefnumImp(omId, name, typedefAttr) {}

  TDImpPtr MakeEmptyImp() const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsQXObjRef() const override { return 1; }
  int32_t IsQXObjAppRef() const override;
  int32_t IsQXObjComponentRef() const override;
  int32_t IsQXObjVIRef() const override;
  int32_t IsQXObjStrictVIRef() const override;
  int32_t IsQXObjControlRef() const override;
  int32_t IsQXObjStrictControlRef() const override;
  int32_t IsQXObjProjectRef() const override;
  int32_t IsQXObjSceneRef() const override;
  int32_t IsRecursiveType() const override;
  int32_t CmpRefnumParts(const TDImp* other, int32_t options) const override;
  virtual int32_t IsQXObjQXTargetRef() const;

  // The OMId as an object OMId; null without one.
  const TDQXObjOMIdImp* GetQXObjOMId() const;
};

// --- Handles ---------------------------------------------------------------------------

class TDRContainerRefnum : public TDRRefnum {
 public:
  TDRContainerRefnum() = default;
  // Holds imp when check is non-zero and imp is a container refnum.
  TDRContainerRefnum(const TDImpPtr& imp, int32_t check);
  // The referenced type; the null type without one.
  TDR GetSubTD() const;
  // The container OMId; empty for an object refnum.
  TDRContainerOMId GetOMId() const;

 protected:
  TDRContainerRefnum(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDRRefnum(imp, kindResult, 0) {}
};

class TDWContainerRefnum : public TDWRefnum {
 public:
  TDWContainerRefnum() = default;
  TDWContainerRefnum(const TDImpPtr& imp, int32_t check);
  // The referenced type as a private copy; the null type when it is missing
  // or checked in.
  TDW GetSubTD() const;
  TDWContainerOMId GetOMId() const;
  // 42 for an empty handle or a refnum without OMId; else the sub-type
  // setter's status.
  ZvErr SetSubTD(const TDW& sub) const;

 protected:
  TDWContainerRefnum(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDWRefnum(imp, kindResult, 0) {}
};

// The members every container kind's handles share: the kind's default
// refnum (no sub type; the read-only one checked in), the view of an
// implementation of the kind, and the typed check-in, check-out and clone.
#define QX_CONTAINER_REFNUM_R_MEMBERS(Name)            \
  TDR##Name##Refnum();                                 \
  TDR##Name##Refnum(const TDImpPtr& imp, int32_t check); \
  TDW##Name##Refnum CheckOut() const;
#define QX_CONTAINER_REFNUM_W_MEMBERS(Name)            \
  TDW##Name##Refnum();                                 \
  TDW##Name##Refnum(const TDImpPtr& imp, int32_t check); \
  TDR##Name##Refnum CheckIn() const;                   \
  TDW##Name##Refnum Clone() const;

class TDWDataLogRefnum;
class TDRDataLogRefnum : public TDRContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_R_MEMBERS(DataLog)
  explicit TDRDataLogRefnum(const TDR& recordType);
};
class TDWDataLogRefnum : public TDWContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_W_MEMBERS(DataLog)
  explicit TDWDataLogRefnum(const TDW& recordType);
};

// The named forms: the read-only one gives a name attribute only to a name
// that is neither null nor empty, the writable one to any name but null.
class TDWNotifierRefnum;
class TDRNotifierRefnum : public TDRContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_R_MEMBERS(Notifier)
  TDRNotifierRefnum(TDR element, const unsigned char* name);
};
class TDWNotifierRefnum : public TDWContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_W_MEMBERS(Notifier)
  TDWNotifierRefnum(TDW element, const unsigned char* name);
};

class TDWQueueRefnum;
class TDRQueueRefnum : public TDRContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_R_MEMBERS(Queue)
  TDRQueueRefnum(TDR element, const unsigned char* name);
};
class TDWQueueRefnum : public TDWContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_W_MEMBERS(Queue)
  TDWQueueRefnum(TDW element, const unsigned char* name);
};

class TDWUserEventRefnum;
class TDRUserEventRefnum : public TDRContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_R_MEMBERS(UserEvent)
  explicit TDRUserEventRefnum(TDR eventData);
};
class TDWUserEventRefnum : public TDWContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_W_MEMBERS(UserEvent)
  explicit TDWUserEventRefnum(TDW eventData);
};

class TDWDataValueRefnum;
class TDRDataValueRefnum : public TDRContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_R_MEMBERS(DataValue)
  TDRDataValueRefnum(TDR value, const unsigned char* name);
  // The external flag; false for an empty handle.
  bool IsExternal() const;
};
class TDWDataValueRefnum : public TDWContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_W_MEMBERS(DataValue)
  TDWDataValueRefnum(TDW value, const unsigned char* name);
  bool IsExternal() const;
  // Nothing for an empty handle.
  void SetIsExternal(bool external) const;
};

class TDWFIFORefnum;
class TDRFIFORefnum : public TDRContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_R_MEMBERS(FIFO)
  TDRFIFORefnum(TDR element, const unsigned char* name);
};
class TDWFIFORefnum : public TDWContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_W_MEMBERS(FIFO)
  TDWFIFORefnum(TDW element, const unsigned char* name);
};

// Object references: a void sub type is stored as none; a null or empty name
// sets none.
class TDWQXObjRefnum;
class TDRQXObjRefnum : public TDRContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_R_MEMBERS(QXObj)
  // The object-refnum view of a type (the null type for any other).
  explicit TDRQXObjRefnum(const TDR& type) : TDRQXObjRefnum(type.GetImpPtr(), 1) {}
  explicit TDRQXObjRefnum(uint16_t classId);
  TDRQXObjRefnum(uint16_t classId, TDR sub, const unsigned char* name);
  TDRQXObjRefnum(uint16_t classId, TDR sub, uint32_t extClassType, const QualifiedName& extClassName,
                 const unsigned char* name);
  // The class id; 0 for an empty handle or a refnum without OMId.
  int32_t GetClassID() const;
  // 1 for the classes from 0x4000 on.
  int32_t IsQXObjBDClass() const;
  TDRQXObjOMId GetOMId() const;
  int32_t IsQXObjQXTargetRef() const;
};
class TDWQXObjRefnum : public TDWContainerRefnum {
 public:
  QX_CONTAINER_REFNUM_W_MEMBERS(QXObj)
  explicit TDWQXObjRefnum(uint16_t classId);
  TDWQXObjRefnum(uint16_t classId, TDW sub, const unsigned char* name);
  TDWQXObjRefnum(uint16_t classId, TDW sub, uint32_t extClassType, const QualifiedName& extClassName,
                 const unsigned char* name);
  int32_t GetClassID() const;
  int32_t IsQXObjBDClass() const;
  TDWQXObjOMId GetOMId() const;
  int32_t IsQXObjQXTargetRef() const;
};

#undef QX_CONTAINER_REFNUM_R_MEMBERS
#undef QX_CONTAINER_REFNUM_W_MEMBERS

// --- Factories -------------------------------------------------------------------------

class TDDataLogRefnumFactory final : public TDRefnumFactoryOf<TDDataLogRefnumImp> {};
extern const TDDataLogRefnumFactory kTDDataLogRefnumFactory;
class TDNotifierRefnumFactory final : public TDRefnumFactoryOf<TDNotifierRefnumImp> {};
extern const TDNotifierRefnumFactory kTDNotifierRefnumFactory;
class TDQueueRefnumFactory final : public TDRefnumFactoryOf<TDQueueRefnumImp> {};
extern const TDQueueRefnumFactory kTDQueueRefnumFactory;
class TDUserEventRefnumFactory final : public TDRefnumFactoryOf<TDUserEventRefnumImp> {};
extern const TDUserEventRefnumFactory kTDUserEventRefnumFactory;
class TDDataValueRefnumFactory final : public TDRefnumFactoryOf<TDDataValueRefnumImp> {};
extern const TDDataValueRefnumFactory kTDDataValueRefnumFactory;
class TDFIFORefnumFactory final : public TDRefnumFactoryOf<TDFIFORefnumImp> {};
extern const TDFIFORefnumFactory kTDFIFORefnumFactory;
class TDQXObjRefnumFactory final : public TDRefnumFactoryOf<TDQXObjRefnumImp> {};
extern const TDQXObjRefnumFactory kTDQXObjRefnumFactory;

// --- Free functions -------------------------------------------------------------------------

// The shared data value reference type: Float64 values, named
// "Data Value Refnum"; made on first use and kept until the type manager
// resets the shared types.
const TDR& GetDataValRefTD();
// The host's context handed to its probe function (null until set).
void SetCopyDataConvertSourceContextForProbe(QXContext* context);
QXContext* GetCopyDataConvertSourceContextForProbe();

// The container and object refnums of the text form's parser (kinds 8, 17,
// 18, 25, 32 and 33), interned in *out; 1 for another kind or a class id
// beyond 16 bits.
ZvErr TDTextFormMakeContainerRefnum(const TDTextFormRefnum& refnum, TDR* out);
