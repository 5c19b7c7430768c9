// The bases of every type that contains other types.
//
// A single container holds exactly one element type (arrays, pointers-to,
// wrapping blocks, alignment markers, set collections); a multi container
// holds an ordered list of them (clusters, function types, map collections).
// Both share or copy their elements on the way in: a checked-in element is
// shared as it is, a writable one is copied, so no container ever sees an
// element change behind its back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "typhold/TD.h"
#include "zorvik/ZVMemory.h"

// The element list allocates through the core's operator new, as every
// object of the library does.
template <class T>
struct TDElementAllocator {
  using value_type = T;
  TDElementAllocator() = default;
  template <class U>
  TDElementAllocator(const TDElementAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(ZVOperatorNew(n * sizeof(T))); }
  void deallocate(T* p, size_t) { ZVOperatorDelete(p); }
  template <class U>
  bool operator==(const TDElementAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const TDElementAllocator<U>&) const { return false; }
};
using TDElementList = std::vector<TDImpPtr, TDElementAllocator<TDImpPtr>>;

class TDContainerImp : public TDImp {
 public:
  using TDImp::TDImp;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsContainer() const override { return 1; }
};

class TDSingleContainerImp : public TDContainerImp {
 public:
  // Holds a counted reference to element as it is (no copy).
  TDSingleContainerImp(const TDImpPtr& element, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  ~TDSingleContainerImp() override;

  int32_t ComputeHashValue() const override;
  // The element by its table hash.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  ZvErr FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  int32_t ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* cursor) override;
  ZvErr MutateBooleanTD(TDImpPtr* self, int32_t direction) override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  bool ConversionIsLossless(const TDImp* other) const override;
  int32_t IsSingleContainer() const override { return 1; }
  const TDImpPtr& ContainerEltTD(uint32_t) const override { return m_element; }
  TDTraverseValue TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse,
                             TDImpPtr* replaceSlot) override;

  // The element pointer, without touching its count.
  const TDImpPtr& GetEltTDNoCopy() const { return m_element; }
  // Shares a checked-in type, copies a writable one: 1 for the null type, 2
  // when the copy cannot be made.
  ZvErr SetEltTD(const TD& type);
  // The element becomes null.
  void RemoveEltTD();

 protected:
  TDImpPtr m_element;
};

class TDMultiContainerImp : public TDContainerImp {
 public:
  // Allocates an empty element list; without memory the list stays null and
  // every operation that needs it answers 42.
  TDMultiContainerImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  ~TDMultiContainerImp() override;

  int32_t ComputeHashValue() const override;
  // The elements by their table hashes, in order.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  ZvErr FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  int32_t ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* cursor) override;
  ZvErr MutateBooleanTD(TDImpPtr* self, int32_t direction) override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  bool ConversionIsLossless(const TDImp* other) const override;
  int32_t IsMultiContainer() const override { return 1; }
  uint32_t ContainerNumElts() const override { return GetNumElts(); }
  const TDImpPtr& ContainerEltTD(uint32_t index) const override { return GetEltTDNoCopy(index); }
  TDTraverseValue TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse,
                             TDImpPtr* replaceSlot) override;

  // The list edits; statuses: 0 done, 1 null type or index out of range, 2 the
  // writable copy failed, 42 no list or the list could not grow.
  virtual ZvErr AppendEltTD(const TD& type);
  virtual ZvErr InsertEltTDAt(const TD& type, uint32_t index);
  virtual ZvErr ReplaceEltTDAt(const TD& type, uint32_t index);
  virtual ZvErr RemoveEltTD(uint32_t index);
  virtual ZvErr RemoveAllEltTDs();

  uint32_t GetNumElts() const { return m_elements ? static_cast<uint32_t>(m_elements->size()) : 0; }
  // The entry, or the shared null pointer when index is out of range.
  const TDImpPtr& GetEltTDNoCopy(uint32_t index) const;
  // Index of the first element named name (NUL-terminated), else -1.
  int32_t GetEltPos(const unsigned char* name) const;
  // 0, 2 without memory, 42 without a list.
  ZvErr ReserveElementCount(int32_t count);

 protected:
  // Shares a checked-in type or copies a writable one into *out; 2 when the
  // copy is null.
  static ZvErr ShareOrCopy(const TD& type, TDImpPtr* out);
  TDElementList* m_elements;
};

// --- Handles ----------------------------------------------------------------

class TDRSingleContainer : public TDR {
 public:
  TDRSingleContainer() = default;
  TDRSingleContainer(const TDImpPtr& imp, int32_t check);
  // The element, or the shared null type.
  TDR GetEltTD() const;

 protected:
  TDRSingleContainer(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDR(imp, kindResult, 1) {}
};

class TDWSingleContainer : public TDW {
 public:
  TDWSingleContainer() = default;
  TDWSingleContainer(const TDImpPtr& imp, int32_t check);
  // A new writable copy of the element; null without one.
  TDW GetEltTD() const;
  ZvErr SetEltTD(const TD& type) const;
  ZvErr RemoveEltTD() const;

 protected:
  // For the derived handles, which test their own kind.
  TDWSingleContainer(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDW(imp, kindResult, 1) {}
  TDSingleContainerImp* Imp() const { return static_cast<TDSingleContainerImp*>(m_imp.get()); }
};

class TDRMultiContainer : public TDR {
 public:
  TDRMultiContainer() = default;
  TDRMultiContainer(const TDImpPtr& imp, int32_t check);
  uint32_t GetNumElts() const;
  TDR GetEltTD(uint32_t index) const;
  int32_t GetEltPos(const unsigned char* name) const;

 protected:
  TDRMultiContainer(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDR(imp, kindResult, 1) {}
  TDMultiContainerImp* Imp() const { return static_cast<TDMultiContainerImp*>(m_imp.get()); }
};

class TDWMultiContainer : public TDW {
 public:
  TDWMultiContainer() = default;
  TDWMultiContainer(const TDImpPtr& imp, int32_t check);
  uint32_t GetNumElts() const;
  // A new writable copy of element index; null when out of range.
  TDW GetEltTD(uint32_t index) const;
  int32_t GetEltPos(const unsigned char* name) const;
  ZvErr AppendEltTD(const TD& type) const;
  ZvErr InsertEltTDAt(const TD& type, uint32_t index) const;
  ZvErr ReplaceEltTDAt(const TD& type, uint32_t index) const;
  ZvErr RemoveEltTD(uint32_t index) const;
  ZvErr RemoveAllEltTDs() const;
  // Appends; on failure the shared null handle, so that the rest of a chain
  // does nothing.
  const TDWMultiContainer& operator<<(const TD& type) const;
  ZvErr ReserveElementCount(int32_t count);

 protected:
  TDWMultiContainer(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDW(imp, kindResult, 1) {}
  TDMultiContainerImp* Imp() const { return static_cast<TDMultiContainerImp*>(m_imp.get()); }
};

// Copies a 255-byte-limited prefix and appends a tab: the indent of a nested
// debug print. buffer holds 256 bytes.
void TDExtendDebugPrefix(const unsigned char* prefix, unsigned char* buffer);
