// Small array, string, measurement-data and repeated-block kinds for the tests
// of the data helpers; each answers the helpers' questions for itself.
#pragma once

#include <cstring>
#include <new>
#include <vector>

#include "TestKinds.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDDataType.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/ZVStrings.h"

namespace qxtest {

// Arrays (0x40), sub-arrays (0x4F) and array data pointers: dimension size
// words over one element type; the datum is a handle.
class TestArrayImp : public TDImp {
 public:
  // dims holds one size word per dimension, in order; elt is the single element type shared by
  // every index.
  TestArrayImp(int16_t code, std::vector<int32_t> dims, const TDImpPtr& elt)
      : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_code(code), m_dims(std::move(dims)), m_elt(elt) {}
  int16_t GetTypeCode() const override { return m_code; }
  // The empty copy keeps only the type code, so it reports zero dimensions and a null element type
  // until filled in.
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) TestArrayImp(m_code, {}, TDImpPtr())); }
  // The datum is a handle, so its in-memory size is one pointer whatever the dimensions or element
  // type.
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return static_cast<int32_t>(sizeof(void*)); }
  DataShapes DataShape(int32_t) const override { return static_cast<DataShapes>(2); }
  int32_t IsArrayBase() const override { return 1; }
  // Only code 0x40 is a plain array and only 0x4F a sub-array; any other code, such as an array
  // data pointer, answers no to both yet still reports IsArrayBase.
  int32_t IsArray() const override { return m_code == kTDArrayCode; }
  int32_t IsArrayOnly() const override { return m_code == kTDArrayCode; }
  int32_t IsSubArrayOnly() const override { return m_code == kTDSubArrayCode; }
  uint32_t ArrayNumDims() const override { return static_cast<uint32_t>(m_dims.size()); }
  // An index past the last dimension answers 0; with dims {3, 4}, ArrayDimSize(1) is 4 and
  // ArrayDimSize(2) is 0.
  int32_t ArrayDimSize(uint32_t i) const override { return i < m_dims.size() ? m_dims[i] : 0; }
  // The index is ignored: every element position has the same type.
  const TDImpPtr& ContainerEltTD(uint32_t) const override { return m_elt; }
  const std::vector<int32_t>& Dims() const { return m_dims; }
  const TDImpPtr& Elt() const { return m_elt; }

 private:
  int16_t m_code;
  std::vector<int32_t> m_dims;
  TDImpPtr m_elt;
};

// Strings (0x30) and paths (0x32) with a length word; the datum is a long
// string handle. Default data of a bounded or fixed string is a preallocated
// handle; releasing disposes it. Both are counted.
class TestStringImp : public TDImp {
 public:
  explicit TestStringImp(int32_t lengthWord, int16_t code = kTDStringCode)
      : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_code(code), m_lengthWord(lengthWord) {}
  int16_t GetTypeCode() const override { return m_code; }
  // The empty copy gets length word -1, which InflateDefData treats as no preallocated capacity.
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) TestStringImp(-1, m_code)); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return static_cast<int32_t>(sizeof(void*)); }
  DataShapes DataShape(int32_t) const override { return static_cast<DataShapes>(2); }
  int32_t IsStringBase() const override { return 1; }
  int32_t IsString() const override { return m_code == kTDStringCode; }
  int32_t IsPath() const override { return m_code == kTDPathCode; }
  int32_t StringLengthWord() const override { return m_lengthWord; }
  ZvErr InflateDefData(void* data, int32_t, int32_t, int32_t) const override {
    // Counted on every call, including one that then fails for lack of memory.
    ++inflated;
    // The top bit is masked off before the word is used as a byte capacity: 0x80000010 gives 16.
    // -1 is handled first because masking it would give 0x7FFFFFFF.
    const uint32_t capacity = m_lengthWord == -1 ? 0 : (static_cast<uint32_t>(m_lengthWord) & 0x7FFFFFFF);
    // Four bytes more than the capacity make room for the leading count word, as NewLStr also
    // allocates.
    UHandle h = DSNewHClr(capacity + 4);
    if (!h) return kOutOfMemory;
    *static_cast<UHandle*>(data) = h;
    return kNoError;
  }
  ZvErr DeflateData(void* begin, void*, int32_t, const HandleAllocationInterface& alloc) const override {
    UHandle& h = *static_cast<UHandle*>(begin);
    // A null handle has nothing to dispose; it succeeds without being counted.
    if (!h) return 0;
    ++deflated;
    alloc.Dispose(h);
    // Nulling the slot makes a second release of the same datum a no-op.
    h = nullptr;
    return 0;
  }
  int32_t LengthWord() const { return m_lengthWord; }

  // Shared by every TestStringImp; nothing in this class resets either counter.
  static inline int32_t inflated = 0;
  static inline int32_t deflated = 0;

 private:
  int16_t m_code;
  int32_t m_lengthWord;
};

// Measurement data whose in-memory form is its element cluster, and repeated
// blocks of one element type.
class TestWrapperImp : public TDImp {
 public:
  TestWrapperImp(int16_t code, const TDImpPtr& elt, uint32_t blocks = 0)
      : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_code(code), m_elt(elt), m_blocks(blocks) {}
  int16_t GetTypeCode() const override { return m_code; }
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) TestWrapperImp(m_code, TDImpPtr())); }
  int32_t DataSizeCore(ITargetPlatformAlignment* a) const override {
    const int32_t e = m_elt->DataSizeCore(a);
    // A repeated block multiplies the element's size by its block count: an 8-byte element in 3
    // blocks gives 24, and 0 blocks gives 0. Measurement data is just its element's size.
    return m_code == kTDRepeatedBlockCode ? e * static_cast<int32_t>(m_blocks) : e;
  }
  int32_t IsMDT() const override { return m_code == kTDMeasureDataCode; }
  const TDImpPtr& ContainerEltTD(uint32_t) const override { return m_elt; }
  uint32_t RepeatCount() const override { return m_blocks; }
  // Repeated blocks have no measurement element and answer the null type.
  TDImpPtr MeasureDataElement() const override { return IsMDT() ? m_elt : TDImpPtr(); }
  // Visits itself, then its element (the walk protocol of containers).
  TDTraverseValue TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse,
                             TDImpPtr* replaceSlot) override {
    TDTraverseValue r = visit(this, user, replaceSlot);
    // The walk stops here if the visitor answered nonzero or supplied a replacement. An answer of
    // -1 returns 0, so this node's children are skipped but the caller's walk goes on.
    if (r != 0 || (replaceSlot && *replaceSlot)) return r == -1 ? 0 : r;
    if (!shouldRecurse(this, user) || !m_elt) return 0;
    TDImpPtr slot;
    // The local copy keeps the element alive through its own traversal even if m_elt is replaced
    // meanwhile.
    TDImpPtr child = m_elt;
    r = child->TraverseTD(visit, user, shouldRecurse, &slot);
    // A replacement supplied by the visitor for the element takes its place.
    if (slot) m_elt = slot;
    return r;
  }
  int32_t IsRepeatedBlock() const override { return m_code == kTDRepeatedBlockCode; }
  const TDImpPtr& Elt() const { return m_elt; }
  uint32_t Blocks() const { return m_blocks; }

 private:
  int16_t m_code;
  TDImpPtr m_elt;
  uint32_t m_blocks;
};

inline TDR ArrayOf(const TDR& elt, std::vector<int32_t> dims, int16_t code = kTDArrayCode) {
  return TDR(TDImpPtr(new TestArrayImp(code, std::move(dims), elt.GetImpPtr())), 1);
}
inline TDR StringOf(int32_t lengthWord, int16_t code = kTDStringCode) {
  return TDR(TDImpPtr(new TestStringImp(lengthWord, code)), 1);
}
inline TDR Wrapper(int16_t code, const TDR& elt, uint32_t blocks = 0) {
  return TDR(TDImpPtr(new TestWrapperImp(code, elt.GetImpPtr(), blocks)), 1);
}
inline TDR ClusterOf(std::initializer_list<TDR> elts) {
  // Elements are appended in the order given, which is their layout order.
  auto* c = new TestClusterImp();
  for (const TDR& e : elts) c->Append(e.GetImpPtr());
  return TDR(TDImpPtr(c), 1);
}

// A long string handle holding text (null for nullptr).
inline LStrHandle NewLStr(const char* text) {
  if (!text) return nullptr;
  const int32_t n = static_cast<int32_t>(std::strlen(text));
  // The buffer holds the count word plus the text bytes, with no terminator.
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(n) + 4));
  (*h)->cnt = n;
  std::memcpy((*h)->str, text, static_cast<size_t>(n));
  return h;
}
inline std::string LStrText(LStrHandle h) {
  // A null handle gives "<null>", so tests can tell it apart from empty text.
  return h ? std::string(reinterpret_cast<const char*>((*h)->str), static_cast<size_t>((*h)->cnt)) : "<null>";
}
inline void DisposeLStr(LStrHandle h) {
  // Null is accepted and ignored.
  if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

}  // namespace qxtest
