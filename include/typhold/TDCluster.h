// The cluster kind (type code 0x50): an ordered list of element types laid
// out one after another, each at an offset aligned for its type, like a
// record. Its data operations walk the elements through their own kinds.
#pragma once

#include <cstdint>

#include "typhold/TDContainer.h"
#include "typhold/TDDataPlan.h"
#include "typhold/TDKindFactory.h"
#include "typhold/TypeManager.h"

class TDClusterImp : public TDMultiContainerImp {
 public:
  TDClusterImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  // Puts the given element pointers into the list in order, as they are.
  TDClusterImp(const TDElementList& elements, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  ~TDClusterImp() override;

  int16_t GetTypeCode() const override { return kTDClusterCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t UnephemeralizeTD(int32_t keep) override;
  int32_t VerifyData(const void* data, const QXContext* context) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override;
  int32_t DefinedType(int32_t arg) const override;
  // The elements, then a refusal (116) of a layout that leaves 31 bits.
  ZvErr ConstructTD(TDDataReader* reader) override;
  ZvErr InflateDefData(void* data, int32_t keep, int32_t clear, int32_t f3) const override;
  ZvErr DeflateData(void* begin, void* end, int32_t dispose, const HandleAllocationInterface& alloc) const override;
  DataShapes DataShape(int32_t inMemory) const override;
  ZvErr ShrinkData(void* begin, void* end, int32_t keep, const HandleAllocationInterface& alloc) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t IsFlatDataFixedSize() const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  ZvErr ResetToDefaultData(void* data) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsClust() const override { return 1; }
  int32_t IsNumericClust() const override;
  int32_t IsFPDCOOpData() const override;
  int32_t IsChartHistTD() const override;
  int32_t IsErrorCluster(int32_t anyInteger) const override;
  int32_t IsSemiGeneric() const override;
  bool ComputeHasNoData() const override;

  ZvErr AppendEltTD(const TD& type) override;
  ZvErr InsertEltTDAt(const TD& type, uint32_t index) override;
  ZvErr ReplaceEltTDAt(const TD& type, uint32_t index) override;
  ZvErr RemoveEltTD(uint32_t index) override;
  ZvErr RemoveAllEltTDs() override;

  // Byte offset of element index for the target (null: the host); 0 for an
  // index at or beyond the count.
  virtual int32_t GetEltOffset(uint32_t index, ITargetPlatformAlignment* target) const;

  // The sum of the element sizes when the cluster holds plain bytes only,
  // every element can be moved as a block and there is no padding; else 0.
  int32_t BlockCopyableSize() const;

  // The plan of a checked-in cluster for the host layout of now, made on
  // first use; null for a writable cluster, a layout that cannot be planned,
  // without memory and while plans are off.
  const TDDataPlan* DataPlan() const override;
  // The plan once made, usable now or not; null before the first use.
  const TDDataPlan* MadeDataPlan() const { return __atomic_load_n(&m_plan, __ATOMIC_ACQUIRE); }
  TDDataStep DataStep() const override;

 private:
  // A plan that does not apply to a call hands it back to the general road.
  friend class TDDataPlan;
  int32_t ReadDataInGeneral(bool declined, QXDataReader* reader, void* data, int32_t count, int32_t* error) const;
  int32_t WriteDataInGeneral(bool tried, QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const;

  // Cache bits: which item holds a computed value (valid) and the yes/no
  // answers. Answers are stored before their valid bit, and both change
  // atomically, so readers of a shared cluster never see a valid bit for a
  // value that is not yet there.
  enum : uint8_t {
    kCacheDataSize = 0x80,
    kCacheAlignment = 0x40,
    kCacheSemiGeneric = 0x20,
    kCacheDataShape = 0x10,
    kCacheChartHist = 0x08,
    kCacheFPDCOOpData = 0x04,
    kCacheDefinedType = 0x02,
    kCacheNumericClust = 0x01,
  };
  // A cached item is valid only under the host data alignment it was
  // computed under (SetDSAlign changes the layout of every cluster); the
  // first store under another alignment drops what was cached before.
  bool CacheValid(uint8_t bit) const;
  void ClaimCache() const;
  void StoreAnswer(uint8_t bit, bool answer) const;
  void ClearCache() { __atomic_store_n(&m_validBits, 0, __ATOMIC_RELEASE); }
  bool AnswerBit(uint8_t bit) const { return (__atomic_load_n(&m_answerBits, __ATOMIC_RELAXED) & bit) != 0; }
  // The two shape answers (in memory, flattened); only the in-memory one is
  // cached, so an element whose answers differ is asked again for the other.
  DataShapes ComputeDataShape(int32_t inMemory) const;

  // Published once, by whichever first use builds it first; owned here.
  mutable TDDataPlan* m_plan;
  mutable int32_t m_dataSize;
  mutable uint8_t m_alignment;
  mutable uint8_t m_dataShape;
  mutable uint8_t m_answerBits;
  mutable uint8_t m_validBits;
  mutable int32_t m_cacheDSAlign;  // the host data alignment the cache holds for
};

// The cluster's factory: a new empty cluster, whose elements the record's
// payload then appends; its unflatten handler is the shared empty cluster.
QX_DECLARE_KIND_FACTORY(Cluster)

// --- Handles ------------------------------------------------------------------

class TDWCluster;

class TDRCluster : public TDRMultiContainer {
 public:
  TDRCluster() = default;
  TDRCluster(const TDImpPtr& imp, int32_t check);
  explicit TDRCluster(const TDR& type) : TDRCluster(type.GetImpPtr(), 1) {}
  // A new empty cluster, named when name is non-empty, checked in.
  explicit TDRCluster(const unsigned char* name);
  TDRCluster(const TDRCluster& other) = default;
  TDRCluster& operator=(const TDRCluster& other) = default;

  TDWCluster CheckOut() const;
  int32_t GetEltOffset(uint32_t index, ITargetPlatformAlignment* target) const;
  int32_t GetEltOffsetByName(const unsigned char* name, ITargetPlatformAlignment* target) const;
  int32_t GetEltOffsetByNameDebug(const unsigned char* name, ITargetPlatformAlignment* target,
                                  uint32_t expected) const;
  const void* GetEltPtr(uint32_t index, const void* data) const;
  void* GetEltPtr(uint32_t index, void* data) const;
  uint32_t GetNumEltsDeep() const;

 private:
  TDClusterImp* Cluster() const { return static_cast<TDClusterImp*>(m_imp.get()); }
};

class TDWCluster : public TDWMultiContainer {
 public:
  TDWCluster() = default;
  TDWCluster(const TDImpPtr& imp, int32_t check);
  // A new empty private cluster, named when name is non-empty.
  explicit TDWCluster(const unsigned char* name);

  TDRCluster CheckIn() const;
  TDWCluster Clone() const;
  int32_t GetEltOffset(uint32_t index, ITargetPlatformAlignment* target) const;
  int32_t GetEltOffsetByName(const unsigned char* name, ITargetPlatformAlignment* target) const;
  int32_t GetEltOffsetByNameDebug(const unsigned char* name, ITargetPlatformAlignment* target,
                                  uint32_t expected) const;
  const void* GetEltPtr(uint32_t index, const void* data) const;
  void* GetEltPtr(uint32_t index, void* data) const;
  uint32_t GetNumEltsDeep() const;

 private:
  TDClusterImp* Cluster() const { return static_cast<TDClusterImp*>(m_imp.get()); }
};

// The shared empty cluster.
const TDR& GetClust0TD();
