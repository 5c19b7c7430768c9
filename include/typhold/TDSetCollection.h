// The set collection kind (type code 0x73): the type of the run-time sets
// (GSet). A set type names one element type (or none). A datum is one
// pointer to the GSet it owns, null for the empty set; the kind creates,
// empties, copies, converts, flattens, reads and verifies these sets, whose
// own order and flattened elements are GSet's.
//
// Flattened datum: an I32 count (0 for a null datum), then the elements as
// the set writes them. The type record is the single container's: the save
// table index of the element type.
#pragma once

#include <cstdint>

#include "typhold/TDContainer.h"
#include "typhold/TDKindFactory.h"
#include "typhold/TypeManager.h"

class TDSetCollectionImp : public TDSingleContainerImp {
 public:
  using TDSingleContainerImp::TDSingleContainerImp;

  int32_t ComputeHashValue() const override;
  int16_t GetTypeCode() const override { return kTDSetCollectionCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t UnephemeralizeTD(int32_t keep) override;
  int32_t VerifyData(const void* data, const QXContext* context) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t DefinedType(int32_t arg) const override;
  ZvErr InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const override;
  ZvErr DeflateData(void* begin, void* end, int32_t dispose, const HandleAllocationInterface& alloc) const override;
  DataShapes DataShape(int32_t) const override { return static_cast<DataShapes>(1); }
  ZvErr ShrinkData(void* begin, void* end, int32_t keep, const HandleAllocationInterface& alloc) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  ZvErr ResetToDefaultData(void* data) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsCollection() const override { return 1; }
  int32_t IsSetCollection() const override { return 1; }
};

// A new set type without element type; its unflatten handler is the shared
// set of void.
QX_DECLARE_KIND_FACTORY(SetCollection)

// --- Handles ------------------------------------------------------------------

class TDWSetCollection;

class TDRSetCollection : public TDRSingleContainer {
 public:
  TDRSetCollection(const TDImpPtr& imp, int32_t check)
      : TDRSingleContainer(imp, (check && imp && imp->IsSetCollection()) ? 1 : 0, 1) {}
  // The interned set of element (null for the null type or a sub-type),
  // named when name is neither null nor empty.
  TDRSetCollection(const TDR& element, const unsigned char* name);
  // The interned set type without element type.
  explicit TDRSetCollection(const unsigned char* name = nullptr);

  TDWSetCollection CheckOut() const;
};

class TDWSetCollection : public TDWSingleContainer {
 public:
  TDWSetCollection(const TDImpPtr& imp, int32_t check)
      : TDWSingleContainer(imp, (check && imp && imp->IsSetCollection()) ? 1 : 0, 1) {}
  // A private set type holding element's implementation itself.
  TDWSetCollection(const TDW& element, const unsigned char* name);
  explicit TDWSetCollection(const unsigned char* name = nullptr);

  TDRSetCollection CheckIn() const;
  TDWSetCollection Clone() const;
};

// The shared set of void.
const TDR& GetSetCollectionTD();
