// The array kinds: arrays (type code 0x40), sub-arrays (0x4F, a view into
// another array's elements) and array data pointers (0x41). All three add an
// ordered list of dimension size words, outermost first, to the single
// element of the single container.
//
// A size word is -1 for a variable dimension, a value with bit 31 set for a
// fixed one (the low 31 bits the length) and anything else for a bounded one
// (the maximum length). An array datum is one handle holding the current
// size of every dimension and then the elements at the element's alignment;
// fixed and bounded arrays are preallocated for their element bound.
#pragma once

#include <cstdint>
#include <vector>

#include "typhold/TDContainer.h"
#include "typhold/TDKindFactory.h"
#include "typhold/TypeManager.h"
#include "zorvik/MemoryManager.h"

using TDDimVector = std::vector<int32_t, TDElementAllocator<int32_t>>;

class TDArrayBaseImp : public TDSingleContainerImp {
 public:
  // Copies the n size words; the element is held as it is.
  TDArrayBaseImp(const TDImpPtr& element, const int32_t* sizes, int32_t n, const TDNameImpPtr& name,
                 const TDTypedefImpPtr& typedefAttr);
  // The empty implementation: no element and one variable dimension.
  TDArrayBaseImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  ~TDArrayBaseImp() override;

  int32_t ComputeHashValue() const override;
  // The dimension words.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  int32_t UnephemeralizeTD(int32_t keep) override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  int32_t ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* cursor) override;
  int32_t DefinedType(int32_t arg) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsArrayBase() const override { return 1; }
  uint32_t ArrayNumDims() const override { return GetNumDims(); }
  int32_t ArrayDimSize(uint32_t index) const override { return GetDimSize(index); }
  int32_t IsArrayFloat64Wfms() const override;
  int32_t IsSemiGeneric() const override;

  bool HasDims() const { return m_dims != nullptr; }
  uint32_t GetNumDims() const { return m_dims ? static_cast<uint32_t>(m_dims->size()) : 0; }
  // The size word of dimension index; 0 out of range.
  int32_t GetDimSize(uint32_t index) const;
  // The size words (null when there are none).
  const int32_t* Dims() const { return m_dims && !m_dims->empty() ? m_dims->data() : nullptr; }

  // The dimension edits; 0 done, 1 index out of range, 2 no memory, 42 no
  // dimension vector.
  ZvErr AddDim(int32_t word, int32_t position);
  ZvErr RemoveDim(int32_t index);
  ZvErr RemoveAllDims();
  ZvErr SetDimSize(int32_t index, int32_t word);
  ZvErr SetNumDims(int32_t n);

  // -1 variable; 0x80000000 too large; bit 31 set when every dimension is
  // fixed; the low 31 bits the element count to preallocate.
  int32_t BoundedOrFixed() const;
  // -1 variable and other dimensions mixed, 0 fixed and bounded mixed, 1 all
  // fixed, 2 all bounded (or none), 3 all variable.
  int32_t IsWellFormed() const;

  // One datum in flattened form; the kind's ReadData and WriteData loop over
  // them. Both answer *error.
  ZvErr ReadArray(QXDataReader* reader, UHandle* h, int32_t* error) const;
  ZvErr WriteArray(QXDataWriter* writer, const UHandle* h, int32_t* error) const;

  // A new implementation of the other kind sharing element, name and typedef
  // and copying size words and flags; null without memory.
  TDImpPtr ConvertTo(int16_t code) const;

 protected:
  TDDimVector* m_dims;
};

class TDArrayImp : public TDArrayBaseImp {
 public:
  using TDArrayBaseImp::TDArrayBaseImp;
  int16_t GetTypeCode() const override { return kTDArrayCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t VerifyData(const void* data, const QXContext* context) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override { return DataSizeCore(target); }
  ZvErr InflateDefData(void* data, int32_t inPlace, int32_t clear, int32_t passOn) const override;
  ZvErr DeflateData(void* begin, void* end, int32_t dispose, const HandleAllocationInterface& alloc) const override;
  DataShapes DataShape(int32_t) const override { return static_cast<DataShapes>(1); }
  ZvErr ShrinkData(void* begin, void* end, int32_t keep, const HandleAllocationInterface& alloc) const override;
  ZvErr ResetToDefaultData(void* data) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t IsFlatDataFixedSize() const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsArray() const override { return 1; }
  int32_t IsArrayOnly() const override { return 1; }

  // Resizes the block of *h for count elements (sizes are the caller's).
  ZvErr SetArraySize(UHandle* h, uint32_t count, int32_t keepHeader, int32_t passOn) const;
};

class TDSubArrayImp : public TDArrayBaseImp {
 public:
  using TDArrayBaseImp::TDArrayBaseImp;
  int16_t GetTypeCode() const override { return kTDSubArrayCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override;
  DataShapes DataShape(int32_t) const override { return static_cast<DataShapes>(1); }
  ZvErr ShrinkData(void* begin, void* end, int32_t keep, const HandleAllocationInterface& alloc) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t IsFlatDataFixedSize() const override;
  // Sub-array data is written but never read.
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsArray() const override { return 1; }
  int32_t IsSubArrayOnly() const override { return 1; }
  // The array type of the same dimensions and element.
  TDImpPtr FullTypeOfSubType() const override { return ConvertTo(kTDArrayCode); }

  // Byte offsets within a datum for the target (null: the host): the data
  // pointer, and the size and the stride of dimension index (0 with a report
  // for an index at or beyond the count).
  int32_t GetArrayPtrOffset(ITargetPlatformAlignment* target) const;
  int32_t GetDimSizeOffset(uint32_t index, ITargetPlatformAlignment* target) const;
  int32_t GetStrideOffset(uint32_t index, ITargetPlatformAlignment* target) const;
  int32_t IsSubType() const override { return 1; }
};

class TDArrayDataPtrImp : public TDArrayBaseImp {
 public:
  using TDArrayBaseImp::TDArrayBaseImp;
  int16_t GetTypeCode() const override { return kTDArrayDataPtrCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsArrayDataPtr() const override { return 1; }
};

QX_DECLARE_KIND_FACTORY(Array)
QX_DECLARE_KIND_FACTORY(SubArray)
QX_DECLARE_KIND_FACTORY(ArrayDataPtr)

// --- Handles ------------------------------------------------------------------

class TDRArrayBase : public TDRSingleContainer {
 public:
  TDRArrayBase() = default;
  TDRArrayBase(const TDImpPtr& imp, int32_t check);
  explicit TDRArrayBase(const TDR& type) : TDRArrayBase(type.GetImpPtr(), 1) {}

  uint32_t GetNumDims() const;
  int32_t GetDimSize(uint32_t index) const;
  int32_t BoundedOrFixed() const;
  int32_t IsWellFormed() const;
  bool IsColumnVector() const;
  // Copies the datum src of this type into the existing datum dst of
  // destType (arrays or sub-arrays) without allocating: entries dst holds
  // and src lacks get default values, entries beyond dst's sizes are left.
  // 1 for differing dimension counts or a null datum.
  ZvErr CopyArrayFixedSize(const TDRArrayBase& destType, void* dst, const void* src) const;

 protected:
  TDRArrayBase(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDRSingleContainer(imp, kindResult, 1) {}
  TDArrayBaseImp* Base() const { return static_cast<TDArrayBaseImp*>(m_imp.get()); }
};

class TDWArrayBase : public TDWSingleContainer {
 public:
  TDWArrayBase() = default;
  TDWArrayBase(const TDImpPtr& imp, int32_t check);

  uint32_t GetNumDims() const;
  int32_t GetDimSize(uint32_t index) const;
  int32_t BoundedOrFixed() const;
  int32_t IsWellFormed() const;
  bool IsColumnVector() const;
  ZvErr AddDim(int32_t word, int32_t position) const;
  ZvErr RemoveDim(int32_t index) const;
  ZvErr RemoveAllDims() const;
  ZvErr SetDimSize(int32_t index, int32_t word) const;
  ZvErr SetNumDims(int32_t n) const;
  // Answers the previous state; false for the null type.
  bool SetIsColumnVector(bool on) const;

 protected:
  TDWArrayBase(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDWSingleContainer(imp, kindResult, 1) {}
  TDArrayBaseImp* Base() const { return static_cast<TDArrayBaseImp*>(m_imp.get()); }
};

class TDWArray;
class TDWSubArray;
class TDWArrayDataPtr;
class TDRSubArray;

class TDRArray : public TDRArrayBase {
 public:
  TDRArray() = default;
  TDRArray(const TDImpPtr& imp, int32_t check);
  explicit TDRArray(const TDR& type) : TDRArray(type.GetImpPtr(), 1) {}
  // nDims variable dimensions of elt, named when name is non-empty, checked in.
  TDRArray(int32_t nDims, const TDR& elt, const unsigned char* name);
  explicit TDRArray(const unsigned char* name);

  TDWArray CheckOut() const;
  TDRSubArray ConvertToSubArray() const;
  // The first element of the block *h for the target; null without one.
  void* GetFirstElementPtr(UHandle h, ITargetPlatformAlignment* target) const;
  // Resizes the block for count elements; 42 for the null type.
  ZvErr SetArraySize(UHandle* h, uint32_t count) const;
};

class TDWArray : public TDWArrayBase {
 public:
  TDWArray() = default;
  TDWArray(const TDImpPtr& imp, int32_t check);
  TDWArray(int32_t nDims, const TDW& elt, const unsigned char* name);
  explicit TDWArray(const unsigned char* name);

  TDRArray CheckIn() const;
  TDWArray Clone() const;
  TDWSubArray ConvertToSubArray() const;
  void* GetFirstElementPtr(UHandle h, ITargetPlatformAlignment* target) const;
};

class TDRSubArray : public TDRArrayBase {
 public:
  TDRSubArray() = default;
  TDRSubArray(const TDImpPtr& imp, int32_t check);
  explicit TDRSubArray(const TDR& type) : TDRSubArray(type.GetImpPtr(), 1) {}
  TDRSubArray(int32_t nDims, const TDR& elt, const unsigned char* name);
  explicit TDRSubArray(const unsigned char* name);

  TDWSubArray CheckOut() const;
  TDRArray ConvertToArray() const;  int32_t GetArrayPtrOffset(ITargetPlatformAlignment* target) const;
  int32_t GetDimSizeOffset(uint32_t index, ITargetPlatformAlignment* target) const;
  int32_t GetStrideOffset(uint32_t index, ITargetPlatformAlignment* target) const;
};

class TDWSubArray : public TDWArrayBase {
 public:
  TDWSubArray() = default;
  TDWSubArray(const TDImpPtr& imp, int32_t check);
  TDWSubArray(int32_t nDims, const TDW& elt, const unsigned char* name);
  explicit TDWSubArray(const unsigned char* name);

  TDRSubArray CheckIn() const;
  TDWSubArray Clone() const;
  TDWArray ConvertToArray() const;  int32_t GetArrayPtrOffset(ITargetPlatformAlignment* target) const;
  int32_t GetDimSizeOffset(uint32_t index, ITargetPlatformAlignment* target) const;
  int32_t GetStrideOffset(uint32_t index, ITargetPlatformAlignment* target) const;
};

class TDRArrayDataPtr : public TDRArrayBase {
 public:
  TDRArrayDataPtr() = default;
  TDRArrayDataPtr(const TDImpPtr& imp, int32_t check);
  TDRArrayDataPtr(int32_t nDims, const TDR& elt, const unsigned char* name);
  explicit TDRArrayDataPtr(const unsigned char* name);

  TDWArrayDataPtr CheckOut() const;
};

class TDWArrayDataPtr : public TDWArrayBase {
 public:
  TDWArrayDataPtr() = default;
  TDWArrayDataPtr(const TDImpPtr& imp, int32_t check);
  TDWArrayDataPtr(int32_t nDims, const TDW& elt, const unsigned char* name);
  explicit TDWArrayDataPtr(const unsigned char* name);

  TDRArrayDataPtr CheckIn() const;
  TDWArrayDataPtr Clone() const;
};

// The shared 1-D variable array of void.
const TDR& GetVoid1DTD();

// The array kinds of the text form's parser, interned in *out: dims variable
// dimensions of element, or for an array the dims size words of fixedSizes
// (bit 31 set: fixed size). A dimension count of 0 or above what a type
// record holds, or a null element, is refused with 1 before anything is
// allocated; so is an array whose element is an array kind, which no array
// record holds.
ZvErr TDTextFormMakeArray(uint32_t dims, const int32_t* fixedSizes, const TDR& element, TDR* out);
ZvErr TDTextFormMakeSubArray(uint32_t dims, const TDR& element, TDR* out);
ZvErr TDTextFormMakeArrayDataPtr(int32_t dims, const TDR& element, TDR* out);

// The cluster kind's conversion into arrays: a cluster datum into a datum of
// a one-dimensional variable-size array type, one array element per cluster
// element. False when the array type is not one it takes, else the status in
// *result.
bool ConvertClusterToArray(const TDImp* cluster, const TDImp* array, const void* src, void* dst, int32_t flags,
                           int32_t* result);

// The clusters that describe a sub-array datum for a target, built on first
// use and interned: "DimensionSpecifier" of an Int32 "dimensionSize" and a
// pointer-sized "stride", and "SubArray" of a pointer "dataPtr" and a
// repeated block "dimensionSpecifier" of DimensionSpecifier (one entry a
// dimension in a datum, whatever the block's own count of 1).
const TDR& GetDimensionSpecifierTD();
const TDR& GetSubArrayTD();
