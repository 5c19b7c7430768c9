// The block kinds: types that describe data by its extent and alignment
// rather than by its content.
//
//   0x60 block          an opaque run of bytes
//   0x61 type block     a placeholder with the size and alignment of a type
//   0x62 void block     a zero-size filler with an alignment
//   0x63 aligned block  a run of bytes with a declared alignment
//   0x64 repeated block a type repeated a number of times
//
// The data of every block but the repeated one is raw bytes: read, written
// and copied as they stand. The repeated block walks its repeats through the
// element's own operations.
#pragma once

#include <cstdint>

#include "typhold/TDContainer.h"
#include "typhold/TDKindFactory.h"
#include "typhold/TypeManager.h"

// A run of bytes of a given size; the base of blocks and aligned blocks.
class TDSizedBlockImp : public TDImp {
 public:
  TDSizedBlockImp(int32_t size, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);

  int32_t ComputeHashValue() const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsSizedBlock() const override { return 1; }

  int32_t GetBlockSize() const { return m_size; }
  void SetBlockSize(int32_t size);

 protected:
  int32_t m_size;
};

class TDBlockImp : public TDSizedBlockImp {
 public:
  TDBlockImp(int32_t size, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);

  int16_t GetTypeCode() const override { return kTDBlockCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return m_size; }
  int32_t GetAlignment(ITargetPlatformAlignment*) const override { return 1; }
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsBlock() const override { return 1; }
};

class TDAlignedBlockImp : public TDSizedBlockImp {
 public:
  TDAlignedBlockImp(int32_t size, uint16_t alignment, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);

  int32_t ComputeHashValue() const override;
  // The size and the alignment, which the hash adds together.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  int16_t GetTypeCode() const override { return kTDAlignedBlockCode; }
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  TDImpPtr MakeEmptyImp() const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return m_size; }
  // The declared alignment, whatever the target.
  int32_t GetAlignment(ITargetPlatformAlignment*) const override { return m_alignment; }
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsAlignedBlock() const override { return 1; }

  void SetAlignment(uint16_t alignment);

 private:
  uint16_t m_alignment;
};

// The blocks that hold one element type.
class TDBlockContainerImp : public TDSingleContainerImp {
 public:
  using TDSingleContainerImp::TDSingleContainerImp;
  ~TDBlockContainerImp() override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void Accept(ITDVisitor* visitor) override;
};

// Takes the size and alignment of its element; its data is that many raw
// bytes.
class TDTypeBlockImp : public TDBlockContainerImp {
 public:
  TDTypeBlockImp(const TDImpPtr& element, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);

  int16_t GetTypeCode() const override { return kTDTypeBlockCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsTypeBlock() const override { return 1; }
};

// No data; carries its element and moves what follows it to its alignment.
class TDVoidBlockImp : public TDBlockContainerImp {
 public:
  TDVoidBlockImp(const TDImpPtr& element, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);

  int32_t ComputeHashValue() const override;
  int16_t GetTypeCode() const override { return kTDVoidBlockCode; }
  int32_t IsSameAs(const TDImp& other) const override;
  TDImpPtr MakeEmptyImp() const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 0; }
  int32_t GetAlignment(ITargetPlatformAlignment*) const override { return m_alignment; }
  ZvErr CopyData(const void*, void*, int32_t, const QXContext*) const override { return kNoError; }
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsVoidBlock() const override { return 1; }
  bool ComputeHasNoData() const override { return true; }

  void SetAlignment(uint16_t alignment);

 private:
  uint16_t m_alignment;
};

// Its element repeated count times, each repeat at the element's own
// alignment.
class TDRepeatedBlockImp : public TDBlockContainerImp {
 public:
  TDRepeatedBlockImp(uint32_t count, const TDImpPtr& element, const TDNameImpPtr& name,
                     const TDTypedefImpPtr& typedefAttr);

  int32_t ComputeHashValue() const override;
  int16_t GetTypeCode() const override { return kTDRepeatedBlockCode; }
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  TDImpPtr MakeEmptyImp() const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  int32_t ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* cursor) override;
  int32_t VerifyData(const void* data, const QXContext* context) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override;
  int32_t DefinedType(int32_t arg) const override;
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
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsRepeatedBlock() const override { return 1; }
  bool ComputeHasNoData() const override { return m_count == 0 || !m_element || m_element->HasNoData(); }
  uint32_t RepeatCount() const override { return m_count; }

  uint32_t GetNumBlocks() const { return m_count; }
  void SetNumBlocks(uint32_t count);

 private:
  uint32_t m_count;
};

QX_DECLARE_KIND_FACTORY(Block)
QX_DECLARE_KIND_FACTORY(AlignedBlock)
QX_DECLARE_KIND_FACTORY(TypeBlock)
QX_DECLARE_KIND_FACTORY(VoidBlock)
QX_DECLARE_KIND_FACTORY(RepeatedBlock)

// --- Handles ------------------------------------------------------------------
// A handle made from an implementation and a flag holds it when the flag is
// set and the kind test passes (the writable ones also refuse a checked-in
// implementation). The constructors without an implementation make a new one:
// the read-only handles hold its checked-in equal, the writable ones the
// private object. A null handle answers queries with -1 (sizes) or 0, edits
// with 42.

class TDWSizedBlock;
class TDWBlock;
class TDWAlignedBlock;
class TDWTypeBlock;
class TDWVoidBlock;
class TDWRepeatedBlock;

class TDRSizedBlock : public TDR {
 public:
  TDRSizedBlock() = default;
  TDRSizedBlock(const TDImpPtr& imp, int32_t check);
  int32_t GetBlockSize() const;

 protected:
  TDRSizedBlock(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDR(imp, kindResult, 1) {}
};

class TDWSizedBlock : public TDW {
 public:
  TDWSizedBlock() = default;
  TDWSizedBlock(const TDImpPtr& imp, int32_t check);
  int32_t GetBlockSize() const;
  ZvErr SetBlockSize(int32_t size) const;

 protected:
  TDWSizedBlock(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDW(imp, kindResult, 1) {}
};

class TDRBlock : public TDRSizedBlock {
 public:
  // A block of size 0.
  TDRBlock();
  TDRBlock(const TDImpPtr& imp, int32_t check);
  TDWBlock CheckOut() const;
};

class TDWBlock : public TDWSizedBlock {
 public:
  TDWBlock();
  TDWBlock(const TDImpPtr& imp, int32_t check);
  TDRBlock CheckIn() const;
  TDWBlock Clone() const;
};

class TDRAlignedBlock : public TDRSizedBlock {
 public:
  // Size 0, alignment 1.
  TDRAlignedBlock();
  // The low 16 bits of alignment are kept.
  TDRAlignedBlock(int32_t size, uint32_t alignment);
  TDRAlignedBlock(const TDImpPtr& imp, int32_t check);
  TDWAlignedBlock CheckOut() const;
  uint16_t GetAlignment() const;
};

class TDWAlignedBlock : public TDWSizedBlock {
 public:
  TDWAlignedBlock();
  TDWAlignedBlock(int32_t size, uint32_t alignment);
  TDWAlignedBlock(const TDImpPtr& imp, int32_t check);
  TDRAlignedBlock CheckIn() const;
  TDWAlignedBlock Clone() const;
  uint16_t GetAlignment() const;
  ZvErr SetAlignment(uint16_t alignment) const;
};

class TDRTypeBlock : public TDRSingleContainer {
 public:
  // Without an element.
  TDRTypeBlock();
  TDRTypeBlock(const TDImpPtr& imp, int32_t check);
  TDWTypeBlock CheckOut() const;
  uint16_t GetAlignment() const;
};

class TDWTypeBlock : public TDWSingleContainer {
 public:
  TDWTypeBlock();
  TDWTypeBlock(const TDImpPtr& imp, int32_t check);
  TDRTypeBlock CheckIn() const;
  TDWTypeBlock Clone() const;
  uint16_t GetAlignment() const;
  // A type block's alignment is its element's: always 42.
  ZvErr SetAlignment(uint16_t alignment) const;
};

class TDRVoidBlock : public TDRSingleContainer {
 public:
  // Without an element, alignment 1.
  TDRVoidBlock();
  // Of that element, alignment 1.
  explicit TDRVoidBlock(const TDR& element);
  TDRVoidBlock(const TDImpPtr& imp, int32_t check);
  TDWVoidBlock CheckOut() const;
  uint16_t GetAlignment() const;
};

class TDWVoidBlock : public TDWSingleContainer {
 public:
  TDWVoidBlock();
  // Holds the handle's own implementation as its element (no copy).
  explicit TDWVoidBlock(const TDW& element);
  // Without an element, with that alignment.
  explicit TDWVoidBlock(uint16_t alignment);
  TDWVoidBlock(const TDImpPtr& imp, int32_t check);
  TDRVoidBlock CheckIn() const;
  TDWVoidBlock Clone() const;
  uint16_t GetAlignment() const;
  ZvErr SetAlignment(uint16_t alignment) const;
};

class TDRRepeatedBlock : public TDRSingleContainer {
 public:
  // Without an element, count 0.
  TDRRepeatedBlock();
  TDRRepeatedBlock(const TDImpPtr& imp, int32_t check);
  TDWRepeatedBlock CheckOut() const;
  uint32_t GetNumBlocks() const;
};

class TDWRepeatedBlock : public TDWSingleContainer {
 public:
  TDWRepeatedBlock();
  TDWRepeatedBlock(const TDImpPtr& imp, int32_t check);
  TDRRepeatedBlock CheckIn() const;
  TDWRepeatedBlock Clone() const;
  uint32_t GetNumBlocks() const;
  ZvErr SetNumBlocks(uint32_t count) const;
};
