// The map collection kind (type code 0x74): the type of the run-time maps
// (GMap). Element 0 is the key type and element 1 the value type; a complete
// map type has exactly these two. A datum is one pointer to the GMap it
// owns, null for the empty map; the kind creates, empties, copies, converts,
// flattens, reads and verifies these maps, whose own order and flattened
// entries are GMap's.
//
// Flattened datum: an I32 count (0 for a null datum), then the entries as the
// map writes them. The type record is the multi container's: the element
// count and the save table indices of key and value.
#pragma once

#include <cstdint>

#include "typhold/TDCluster.h"
#include "typhold/TDContainer.h"
#include "typhold/TDKindFactory.h"
#include "typhold/TypeManager.h"

class TDMapCollectionImp : public TDMultiContainerImp {
 public:
  using TDMultiContainerImp::TDMultiContainerImp;

  int32_t ComputeHashValue() const override;
  int16_t GetTypeCode() const override { return kTDMapCollectionCode; }
  TDImpPtr MakeEmptyImp() const override;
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
  int32_t IsMapCollection() const override { return 1; }

  // Key and value, or the null pointer when the map lacks that element.
  const TDImpPtr& GetKeyImp() const { return GetEltTDNoCopy(0); }
  const TDImpPtr& GetValueImp() const { return GetEltTDNoCopy(1); }
};

// A new map type without elements; its unflatten handler is the shared map
// of void to void.
QX_DECLARE_KIND_FACTORY(MapCollection)

// --- Handles ------------------------------------------------------------------

class TDWMapCollection;

class TDRMapCollection : public TDRMultiContainer {
 public:
  TDRMapCollection(const TDImpPtr& imp, int32_t check)
      : TDRMultiContainer(imp, (check && imp && imp->IsMapCollection()) ? 1 : 0, 1) {}
  // The interned map from key to value (null when either is the null type or
  // a sub-type), named when name is neither null nor empty.
  TDRMapCollection(const TDR& key, const TDR& value, const unsigned char* name);
  // The interned map type without elements.
  explicit TDRMapCollection(const unsigned char* name = nullptr);

  TDWMapCollection CheckOut() const;
  // Element 0 and 1, or the null type.
  TDR GetKeyTD() const;
  TDR GetValueTD() const;
  // The interned cluster {key, value}, void standing for a missing element.
  TDRCluster MakeClusterOfKeyAndValueTypes() const;
};

class TDWMapCollection : public TDWMultiContainer {
 public:
  TDWMapCollection(const TDImpPtr& imp, int32_t check)
      : TDWMultiContainer(imp, (check && imp && imp->IsMapCollection()) ? 1 : 0, 1) {}
  // A private map type to which key and value are appended.
  TDWMapCollection(const TDW& key, const TDW& value, const unsigned char* name);
  explicit TDWMapCollection(const unsigned char* name = nullptr);

  TDRMapCollection CheckIn() const;
  TDWMapCollection Clone() const;
  // Writable copies of element 0 and 1, or the null type.
  TDW GetKeyTD() const;
  TDW GetValueTD() const;
  // Appends the key to a map without elements, else replaces element 0.
  ZvErr SetKeyTD(const TDW& key) const;
  // Replaces element 1 of a map with both elements; otherwise appends the
  // value, after a void key when the map has no element at all.
  ZvErr SetValueTD(const TDW& value) const;
  // A private cluster {key, value}, void standing for a missing element.
  TDWCluster MakeClusterOfKeyAndValueTypes() const;
};

// The shared map of void to void.
const TDR& GetMapCollectionTD();
