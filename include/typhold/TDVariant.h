// The polymorphic-VI kind (0xF2), a type without data told apart by a time
// stamp; the variant kind (0x53), whose datum is one QxVariant* (null: the
// empty variant) handled entirely through the variant library's functions;
// and the shared 1-D arrays of the basic integer and float kinds.
#pragma once

#include <cstdint>

#include "typhold/TDKindFactory.h"
#include "typhold/TypeManager.h"

// Declares the type-descriptor implementations and handles for two kinds: a poly VI type whose
// only state is a 32-bit time stamp and which occupies no data bytes, and a variant type that
// keeps a host context pointer it does not own. Each implementation overrides TDImp's hooks for
// hashing, comparison, flattening and data handling, and answers 1 from its own Is... query. The
// read handle (TDR...) and writable handle (TDW...) of each kind pass that query's result to their
// base as the check flag. CheckOut moves from the read handle to the writable one, CheckIn moves
// back, and Clone makes another writable handle.
class QxVariant;

// Built with default-constructed name and typedef pointers, so the time stamp is the only state
// that sets one poly VI type apart from another.
class TDPolyVIImp : public TDImp {
 public:
  explicit TDPolyVIImp(uint32_t timeStamp = 0) : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_timeStamp(timeStamp) {}

  int32_t ComputeHashValue() const override;
  int16_t GetTypeCode() const override { return kTDPolyVICode; }
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  TDImpPtr MakeEmptyImp() const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  // No data at all: the size is 0 whatever the target's alignment, so a poly VI datum takes no
  // bytes inside an enclosing cluster.
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 0; }
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override;
  ZvErr InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const override;
  ZvErr DeflateData(void* data, void* end, int32_t flag, const HandleAllocationInterface& alloc) const override;
  ZvErr ShrinkData(void* data, void* end, int32_t flag, const HandleAllocationInterface& alloc) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  // The handle constructors of TDRPolyVI and TDWPolyVI test this answer, so a TDImp that leaves it
  // at the base's answer fails their check.
  int32_t IsPolyVI() const override { return 1; }

  uint32_t GetTimeStamp() const { return m_timeStamp; }
  void SetTimeStamp(uint32_t timeStamp);

 private:
  // Read through GetTimeStamp and changed only through SetTimeStamp, whose effect on the type's
  // hash and comparison is defined elsewhere.
  uint32_t m_timeStamp;
};

// The datum of this kind is one QxVariant pointer; copying, flattening and comparing it go through
// the variant library's functions, not through this class.
class TDQXVariantImp : public TDImp {
 public:
  TDQXVariantImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr, QXContext* context)
      : TDImp(name, typedefAttr), m_context(context) {}
  // The context belongs to the host: it is only forgotten.
  ~TDQXVariantImp() override { m_context = nullptr; }

  int32_t ComputeHashValue() const override;
  int16_t GetTypeCode() const override { return kTDQXVariantCode; }
  int32_t IsSameAs(const TDImp& other) const override;
  TDImpPtr MakeEmptyImp() const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  int32_t VerifyData(const void* data, const QXContext* context) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  ZvErr InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const override;
  ZvErr DeflateData(void* data, void* end, int32_t flag, const HandleAllocationInterface& alloc) const override;
  // Answers shape 1 for every argument; the argument is ignored.
  DataShapes DataShape(int32_t) const override { return static_cast<DataShapes>(1); }
  ZvErr ShrinkData(void* data, void* end, int32_t flag, const HandleAllocationInterface& alloc) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  bool CopyDataConvertDestOverride(const TDImp* source, const void* src, void* dst, int32_t flags,
                                   int32_t& result) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  ZvErr ResetToDefaultData(void* data) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  bool CmpTDOverride(const TDImp* other, int32_t options, int32_t& result) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsQxVariant() const override { return 1; }
  const QXContext* GetContext() const override { return m_context; }
  void SetContext(const QXContext* context) override;
  // Always true, so any code that asks which types hold a context, such as a context change over a
  // type list, includes this kind.
  bool HoldsContext() const override { return true; }

 private:
  // Borrowed from the host. The destructor only sets it to null and never frees it, so the host
  // must keep it alive while a type uses it.
  QXContext* m_context;
};

QX_DECLARE_KIND_FACTORY(PolyVI)
QX_DECLARE_KIND_FACTORY(QXVariant)

// --- Handles ------------------------------------------------------------------

class TDWPolyVI;
class TDRPolyVI : public TDR {
 public:
  // The flag passed to TDR is 1 only when check is nonzero, imp is non-null and imp answers
  // IsPolyVI; with check 1 and a variant implementation it is 0.
  TDRPolyVI(const TDImpPtr& imp, int32_t check) : TDR(imp, (check && imp && imp->IsPolyVI()) ? 1 : 0, 1) {}
  // A new type with the time stamp (and the name when it is neither null nor
  // empty), checked in.
  explicit TDRPolyVI(uint32_t timeStamp = 0);
  TDRPolyVI(const unsigned char* name, uint32_t timeStamp);
  uint32_t GetTimeStamp() const;
  TDWPolyVI CheckOut() const;
};

class TDWPolyVI : public TDW {
 public:
  // Same rule as the read handle's constructor: a null imp or one of another kind yields flag 0.
  TDWPolyVI(const TDImpPtr& imp, int32_t check) : TDW(imp, (check && imp && imp->IsPolyVI()) ? 1 : 0, 1) {}
  explicit TDWPolyVI(uint32_t timeStamp = 0);
  TDWPolyVI(const unsigned char* name, uint32_t timeStamp);
  uint32_t GetTimeStamp() const;
  void SetTimeStamp(uint32_t timeStamp) const;
  TDRPolyVI CheckIn() const;
  TDWPolyVI Clone() const;
};

class TDWQXVariant;
class TDRQXVariant : public TDR {
 public:
  // The flag is 1 only for a non-null implementation that answers IsQxVariant while check is
  // nonzero; otherwise it is 0.
  TDRQXVariant(const TDImpPtr& imp, int32_t check) : TDR(imp, (check && imp && imp->IsQxVariant()) ? 1 : 0, 1) {}
  explicit TDRQXVariant(const unsigned char* name = nullptr, QXContext* context = nullptr);
  TDWQXVariant CheckOut() const;
};

class TDWQXVariant : public TDW {
 public:
  // Same rule as TDRQXVariant's constructor, applied to the writable handle.
  TDWQXVariant(const TDImpPtr& imp, int32_t check) : TDW(imp, (check && imp && imp->IsQxVariant()) ? 1 : 0, 1) {}
  explicit TDWQXVariant(const unsigned char* name = nullptr, QXContext* context = nullptr);
  TDRQXVariant CheckIn() const;
  TDWQXVariant Clone() const;
};

// --- Shared types -----------------------------------------------------------------

// The unnamed variant type without context.
const TDR& GetQxVariantTD();
// One variable dimension over the shared basic numeric of the name.
const TDR& GetIbyt1DTD();
// Each getter below returns a reference to one shared type, following the same pattern as
// GetIbyt1DTD.
const TDR& GetInt1DTD();
const TDR& GetLong1DTD();
const TDR& GetQuad1DTD();
const TDR& GetUbyt1DTD();
const TDR& GetUWord1DTD();
const TDR& GetULong1DTD();
const TDR& GetUQuad1DTD();
const TDR& GetSingle1DTD();
const TDR& GetDbl1DTD();
