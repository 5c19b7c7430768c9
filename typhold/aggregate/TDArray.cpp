// The array kinds: the type side (dimension words, identity, records,
// comparison, handles, factories), the layout of array data in handles with
// preallocation for fixed and bounded arrays, its flattened form, and the
// plain and converting copies between arrays.
//
// Counts taken from data or streams pass the overflow-checked products of
// the data manager before anything is allocated for them, so a corrupt size
// word never turns into a huge or wrapped allocation.
#include "typhold/TDArray.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "typhold/FlattenedTypeCache.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDBlock.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDDataType.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStreamAccess.h"
#include "typhold/TDUtility.h"
#include "zorvik/DebugStream.h"
#include "zorvik/Endianizer.h"
#include "zorvik/MemoryExtras.h"

namespace {

// Flattened Booleans are packed 16 to a word in streams older than this.
constexpr uint32_t kBoolBytesVersion = 0x04502004;
constexpr int32_t kTooLarge = static_cast<int32_t>(0x80000000u);
constexpr uint32_t kIdArrayOfArrays = 0x1d59a0cc;

bool IsFixedWord(int32_t w) { return w != -1 && (static_cast<uint32_t>(w) & 0x80000000u) != 0; }
int32_t LowBits(int32_t w) { return w & 0x7FFFFFFF; }
int32_t MaxCount(int32_t bound) { return bound == -1 ? 0 : LowBits(bound); }

int32_t* Sizes(UHandle h) { return reinterpret_cast<int32_t*>(*h); }

// Resizes an array block of n dimensions for count elements of elt (sizes
// are the caller's to write); 1 without an element type.
ZvErr SetArraySizeFromTDPtr(const TDImpPtr& elt, int32_t n, UHandle* h, uint32_t count, int32_t keepHeader,
                            int32_t passOn) {
  if (!elt) return kBadArgument;
  return SetArraySizeReporting(TDR(elt, 1), n, h, count, keepHeader, passOn,
                               "SetArraySizeFromTDPtr: array too large? nstrt=", 0x1d59a0cb);
}

void PrintLine(const unsigned char* prefix, const char* text) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo);
  ds << reinterpret_cast<const char*>(prefix) << text;
  ds.Process();
}

// The kind's own answer first: a failing dynamic_cast walks the class tree
// comparing names.
const TDArrayBaseImp* AsArrayBase(const TDImp& type) {
  return type.IsArrayBase() ? dynamic_cast<const TDArrayBaseImp*>(&type) : nullptr;
}

}  // namespace

// --- TDArrayBaseImp: the type side -------------------------------------------------

TDArrayBaseImp::TDArrayBaseImp(const TDImpPtr& element, const int32_t* sizes, int32_t n, const TDNameImpPtr& name,
                               const TDTypedefImpPtr& typedefAttr)
    : TDSingleContainerImp(element, name, typedefAttr), m_dims(nullptr) {
  try {
    m_dims = new TDDimVector();
    if (n > 0 && sizes) m_dims->assign(sizes, sizes + n);
  } catch (...) {
    delete m_dims;
    m_dims = nullptr;
  }
}

TDArrayBaseImp::TDArrayBaseImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDSingleContainerImp(TDImpPtr(), name, typedefAttr), m_dims(nullptr) {
  try {
    m_dims = new TDDimVector(1, -1);
  } catch (...) {
    m_dims = nullptr;
  }
}

TDArrayBaseImp::~TDArrayBaseImp() { delete m_dims; }

int32_t TDArrayBaseImp::GetDimSize(uint32_t index) const {
  return (m_dims && index < m_dims->size()) ? (*m_dims)[index] : 0;
}

ZvErr TDArrayBaseImp::AddDim(int32_t word, int32_t position) {
  if (!m_dims) return kGenericFailure;
  try {
    if (position < 0 || static_cast<uint32_t>(position) >= m_dims->size()) {
      m_dims->push_back(word);
    } else {
      m_dims->insert(m_dims->begin() + position, word);
    }
  } catch (...) {
    return kOutOfMemory;
  }
  return kNoError;
}

ZvErr TDArrayBaseImp::RemoveDim(int32_t index) {
  if (!m_dims) return kGenericFailure;
  if (index < 0 || static_cast<uint32_t>(index) >= m_dims->size()) return kBadArgument;
  m_dims->erase(m_dims->begin() + index);
  return kNoError;
}

ZvErr TDArrayBaseImp::RemoveAllDims() {
  if (!m_dims) return kGenericFailure;
  m_dims->clear();
  return kNoError;
}

ZvErr TDArrayBaseImp::SetDimSize(int32_t index, int32_t word) {
  if (!m_dims) return kGenericFailure;
  if (index < 0 || static_cast<uint32_t>(index) >= m_dims->size()) return kBadArgument;
  (*m_dims)[static_cast<uint32_t>(index)] = word;
  return kNoError;
}

ZvErr TDArrayBaseImp::SetNumDims(int32_t n) {
  if (!m_dims) return kGenericFailure;
  if (n < 0) n = 0;
  while (m_dims->size() > static_cast<uint32_t>(n)) m_dims->pop_back();
  try {
    while (m_dims->size() < static_cast<uint32_t>(n)) m_dims->push_back(-1);
  } catch (...) {
    return kOutOfMemory;
  }
  return kNoError;
}

int32_t TDArrayBaseImp::BoundedOrFixed() const {
  if (!m_dims) return kTooLarge;
  uint32_t product = 1;
  uint32_t mask = 0x80000000u;
  for (int32_t w : *m_dims) {
    if (w == -1) return -1;
    const int32_t s = LowBits(w);
    if (CeilLog2(s) + CeilLog2(static_cast<int32_t>(product)) > 30) return kTooLarge;
    mask &= static_cast<uint32_t>(w);
    product *= static_cast<uint32_t>(s);
  }
  return product == 0 ? 0 : static_cast<int32_t>(product | mask);
}

int32_t TDArrayBaseImp::IsWellFormed() const {
  const uint32_t n = GetNumDims();
  const int32_t a = n ? (*m_dims)[0] : 0;
  bool mismatch = false;
  for (uint32_t i = 1; i < n; ++i) {
    const int32_t b = (*m_dims)[i];
    if ((b == -1) != (a == -1)) return -1;
    if ((IsFixedWord(a) && b >= 0) || (IsFixedWord(b) && a >= 0)) mismatch = true;
  }
  if (mismatch) return 0;
  if (a == -1) return 3;
  return IsFixedWord(a) ? 1 : 2;
}

int32_t TDArrayBaseImp::ComputeHashValue() const {
  uint32_t h = static_cast<uint32_t>(TDSingleContainerImp::ComputeHashValue());
  for (uint32_t i = 0; i < GetNumDims(); ++i) h += RotateLeft32(static_cast<uint32_t>((*m_dims)[i]), i + 1);
  return static_cast<int32_t>(h);
}

void TDArrayBaseImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDSingleContainerImp::AddTableHashContent(hasher);
  hasher.AddWord(GetNumDims());
  for (uint32_t i = 0; i < GetNumDims(); ++i) hasher.AddWord(static_cast<uint32_t>((*m_dims)[i]));
}

ZvErr TDArrayBaseImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (size && writer) *size += 2 + 4 * static_cast<int32_t>(GetNumDims());
  return TDSingleContainerImp::GetFlatSizeForSaving(size, writer, index);
}

int32_t TDArrayBaseImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (!m_dims || !TDSingleContainerImp::IsSameAs(other)) return 0;
  const auto& theirs = static_cast<const TDArrayBaseImp&>(other);
  if (GetNumDims() != theirs.GetNumDims()) return 0;
  for (uint32_t i = 0; i < GetNumDims(); ++i) {
    if ((*m_dims)[i] != (*theirs.m_dims)[i]) return 0;
  }
  return 1;
}

namespace {

// False when memory ran out before every dimension was copied.
bool CopyDims(const TDDimVector* from, TDImpPtr& copy) {
  if (!from || !copy) return true;
  auto* target = static_cast<TDArrayBaseImp*>(copy.get());
  target->RemoveAllDims();
  for (int32_t w : *from) {
    if (target->AddDim(w, -1) != kNoError) return false;
  }
  return true;
}

}  // namespace

void TDArrayBaseImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDSingleContainerImp::MemberCloneOrCheckOut(copy);
  CopyDims(m_dims, copy);
}

void TDArrayBaseImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDSingleContainerImp::MemberCheckIn(copy);
  if (!CopyDims(m_dims, copy)) copy.reset();
}

int32_t TDArrayBaseImp::UnephemeralizeTD(int32_t keep) {
  int32_t r = TDImp::UnephemeralizeTD(keep);
  ClearHashValue();
  if (m_element) r |= m_element->UnephemeralizeTD(keep);
  return r;
}

ZvErr TDArrayBaseImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!m_dims) return kGenericFailure;
  if (!writer) return kBadArgument;
  writer->WriteI16(static_cast<int16_t>(m_dims->size()));
  for (int32_t w : *m_dims) writer->WriteI32(w);
  return TDSingleContainerImp::FlattenTDPartsForSaving(writer);
}

ZvErr TDArrayBaseImp::ConstructTD(TDDataReader* reader) {
  ClearHashValue();
  if (!reader) return kBadArgument;
  const int16_t n = reader->ReadI16();
  // The dimensions' vector is made with the array: missing, memory ran out.
  if (!m_dims) return kOutOfMemory;
  for (int32_t i = 0; i < n && reader->GetError() == kNoError; ++i) {
    const int32_t w = reader->ReadI32();
    if (i == 0 && !m_dims->empty()) {
      (*m_dims)[0] = w;
    } else if (ZvErr err = AddDim(w, -1)) {
      // Without one of its dimensions the array would be another type.
      return err;
    }
  }
  if (ZvErr err = TDSingleContainerImp::ConstructTD(reader)) return err;
  // Array data are sized through their element type, which cannot be an
  // array kind: such a type could make its default value but never read it
  // back, so the record is corrupt rather than a type to intern.
  if (IsArrayOnly() && m_element->IsArrayBase()) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdArrayOfArrays, "an array record whose element is an array");
    reader->SetError(kCorruptData);
    return kCorruptData;
  }
  return kNoError;
}

int32_t TDArrayBaseImp::ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* cursor) {
  const int16_t n = static_cast<int16_t>(cursor->ReadU16());
  if (n > 0) cursor->Advance(4u * static_cast<uint32_t>(n));
  return TDSingleContainerImp::ConvertTDIndicesToTDImpPtrs(cursor);
}

int32_t TDArrayBaseImp::DefinedType(int32_t arg) const { return m_element ? m_element->DefinedType(arg) : 0; }

int32_t TDArrayBaseImp::IsArrayFloat64Wfms() const {
  return (m_element && GetNumDims() == 1 && m_element->IsFloat64Waveform()) ? 1 : 0;
}

int32_t TDArrayBaseImp::IsSemiGeneric() const {
  return (m_element && (m_element->IsGeneric() || m_element->IsSemiGeneric())) ? 1 : 0;
}

QX_TD_VISIT_FALLBACK(ArrayBase)
QX_TD_VISIT_FALLBACK(Array)
QX_TD_VISIT_FALLBACK(SubArray)
QX_TD_VISIT_FALLBACK(ArrayDataPtr)

void TDArrayBaseImp::Accept(ITDVisitor* visitor) {
  switch (GetTypeCode()) {
    case kTDArrayCode: TDAcceptAs<TDRArray, TDWArray>(this, visitor); break;
    case kTDSubArrayCode: TDAcceptAs<TDRSubArray, TDWSubArray>(this, visitor); break;
    case kTDArrayDataPtrCode: TDAcceptAs<TDRArrayDataPtr, TDWArrayDataPtr>(this, visitor); break;
    default: TDAcceptAs<TDRArrayBase, TDWArrayBase>(this, visitor); break;
  }
}

void TDArrayBaseImp::PrintDebugStr(const unsigned char* prefix) const {
  static const unsigned char kEmpty[1] = {0};
  const unsigned char* p = prefix ? prefix : kEmpty;
  if (m_dims) {
    {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo);
      ds << reinterpret_cast<const char*>(p) << "numDims = " << static_cast<int32_t>(m_dims->size());
      ds.Process();
    }
    for (uint32_t i = 0; i < m_dims->size(); ++i) {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo);
      ds << reinterpret_cast<const char*>(p) << "\tdimSize " << static_cast<int32_t>(i) << " = " << (*m_dims)[i];
      ds.Process();
    }
  }
  TDSingleContainerImp::PrintDebugStr(p);
}

namespace {

// Exactly one side is the dynamic-data type and one of them a Boolean or a
// real numeric: such pairs never convert element by element.
bool DynamicDataPair(const TDImp* a, const TDImp* b) {
  if ((a->IsVandrelDynamic() != 0) == (b->IsVandrelDynamic() != 0)) return false;
  auto scalar = [](const TDImp* t) {
    const int16_t code = t->GetTypeCode();
    return code == kTDBooleanCode || IsScalarCompatibleWithDynData(code);
  };
  return scalar(a) || scalar(b);
}

}  // namespace

int32_t TDArrayBaseImp::CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const {
  int32_t result = 0;
  const TDImp* mine = m_element.get();
  if ((options & 0x4000) && other->IsClust() && GetNumDims() == 1 && (*m_dims)[0] == -1) {
    // A cluster compared with a 1-D variable array: each of its elements
    // against the array's element.
    result = 0x10;
    if (!mine) return 0x100;
    const auto* cluster = static_cast<const TDMultiContainerImp*>(other);
    for (uint32_t i = 0; i < cluster->GetNumElts(); ++i) {
      const TDImp* e = cluster->GetEltTDNoCopy(i).get();
      if (!e) return result | 0x100;
      result |= DynamicDataPair(mine, e) ? 0x100 : mine->CmpTDCommon(e, options);
    }
  } else {
    if (!other->IsArrayBase()) return 0x100;
    const auto* theirs = static_cast<const TDArrayBaseImp*>(other);
    if ((IsArrayInterface() && other->IsArrayOnly()) || (IsArrayOnly() && other->IsArrayInterface())) {
      DbgReport(__FILE__, __LINE__, kDbgInfo, 0,
                "TDArrayBaseImp::CmpTD : Should check array dimensions and datatype before setting sConvert.");
      result = 0x10;
    }
    if (GetTypeCode() != other->GetTypeCode() && !(options & 0x10)) result |= 8;
    uint32_t n = GetNumDims();
    if (n != theirs->GetNumDims()) {
      result |= 0x200;
      if (theirs->GetNumDims() < n) n = theirs->GetNumDims();
    }
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t e = (*m_dims)[i];
      const int32_t f = (*theirs->m_dims)[i];
      if (e == f) continue;
      if ((!(options & 0x4000000) && IsFixedWord(e)) || (e >= 0 && LowBits(e) < LowBits(f))) {
        result |= 0xA;
      } else if (!(options & 0x10)) {
        result |= 8;
      }
      if ((options & 0x4002010) == 0x2000 && e != -1 && (f == -1 || LowBits(e) < LowBits(f))) result |= 0x80000;
    }
    const TDImp* theirElt = theirs->m_element.get();
    if (!mine || !theirElt) return result | 0x100;
    result |= DynamicDataPair(mine, theirElt) ? 0x100 : mine->CmpTDCommon(theirElt, options);
  }
  if (!(options & 0x2000000) && ((result | resultSoFar) & 0x100) && mine) {
    // The other type may be this array's element type itself.
    if ((mine->CmpTDCommon(other, options) & ~0x19) == 0) result |= 0x400;
  }
  return result;
}

int32_t TDArrayBaseImp::CompareForSorting(const TDImp* other) const {
  const auto* theirs = static_cast<const TDArrayBaseImp*>(other);
  const uint32_t n = GetNumDims();
  const uint32_t m = theirs->GetNumDims();
  if (n != m) return static_cast<int32_t>(n) - static_cast<int32_t>(m);
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t e = (*m_dims)[i];
    const int32_t f = (*theirs->m_dims)[i];
    if (e != f) return e < f ? -1 : 1;
  }
  return TDSingleContainerImp::CompareForSorting(other);
}

TDImpPtr TDArrayBaseImp::ConvertTo(int16_t code) const {
  if (!m_dims) return TDImpPtr();
  const int32_t* sizes = Dims();
  const int32_t n = static_cast<int32_t>(GetNumDims());
  TDArrayBaseImp* imp = nullptr;
  if (code == kTDArrayCode) {
    imp = new (std::nothrow) TDArrayImp(m_element, sizes, n, GetNameImpPtr(), GetTypedefImpPtr());
  } else {
    imp = new (std::nothrow) TDSubArrayImp(m_element, sizes, n, GetNameImpPtr(), GetTypedefImpPtr());
  }
  if (!imp) return TDImpPtr();
  TDImpPtr result(imp);
  if (!imp->HasDims()) return TDImpPtr();
  imp->SetFlagBits(0xFFFFFFFFu, false);
  imp->SetFlagBits(GetFlags(), true);
  imp->ClearHashValue();
  return result;
}

// --- Array data -------------------------------------------------------------------

namespace {

// What every data operation of an array needs to know about its type.
struct ArrayShape {
  const TDImp* elt;    // may be null
  int32_t n;           // dimensions
  const int32_t* dims; // the size words (null when none)
  int32_t s;           // element size on the host
  int32_t header;      // where the elements start in the block
  int32_t bound;       // BoundedOrFixed
  int32_t maxCount;    // elements to preallocate
};

ArrayShape ShapeOf(const TDArrayBaseImp& a) {
  ArrayShape r;
  r.elt = a.GetEltTDNoCopy().get();
  r.n = static_cast<int32_t>(a.GetNumDims());
  r.dims = a.Dims();
  r.s = r.elt ? r.elt->DataSizeCore(nullptr) : 0;
  r.header = r.elt ? r.elt->AlignDatumCore(4 * r.n, nullptr) : 4 * r.n;
  r.bound = a.BoundedOrFixed();
  r.maxCount = MaxCount(r.bound);
  return r;
}

// The size word a new or reset block holds for each dimension: a fixed
// dimension its length, every other one 0.
void WriteDefaultSizes(const ArrayShape& a, UHandle h) {
  for (int32_t i = 0; i < a.n; ++i) Sizes(h)[i] = IsFixedWord(a.dims[i]) ? LowBits(a.dims[i]) : 0;
}

bool AllVariableOrEmpty(const ArrayShape& a) {
  for (int32_t i = 0; i < a.n; ++i) {
    if (a.dims[i] != -1 && LowBits(a.dims[i]) != 0) return false;
  }
  return true;
}

bool TooManyBytes(const ArrayShape& a) { return a.s != 0 && static_cast<uint32_t>(a.maxCount) >= 0x40000000u / static_cast<uint32_t>(a.s); }

// The elements the block of h has room for.
int32_t Room(const ArrayShape& a, UHandle h) {
  if (!h) return 0;
  const uint32_t size = DSGetHandleSize(h);
  // Elements that take no bytes fit in any block that holds the sizes.
  if (a.s <= 0) return size >= static_cast<uint32_t>(a.header) ? INT32_MAX : 0;
  return size > static_cast<uint32_t>(a.header) ? static_cast<int32_t>((size - static_cast<uint32_t>(a.header)) / static_cast<uint32_t>(a.s)) : 0;
}

// The element count the block's sizes claim, never more than it holds: a
// block whose sizes were damaged must not lead a walk past its end.
int32_t HeldCount(const ArrayShape& a, UHandle h, int32_t* overflow) {
  *overflow = 0;
  if (!h || DSGetHandleSize(h) < static_cast<uint32_t>(4 * a.n)) return 0;
  const int32_t count = NArrayElts(a.n, Sizes(h), overflow);
  if (*overflow) return 0;
  const int32_t room = a.s > 0 ? Room(a, h) : count;
  return count < room ? count : room;
}

// A level-3 report of this file at the caller's line.
void ReportError(int line, uint32_t id, const char* text) { DbgReport(__FILE__, line, kDbgError, id, text); }

}  // namespace

TDImpPtr TDArrayImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDArrayImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

int32_t TDArrayImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  return target ? target->GetPointerSize() : static_cast<int32_t>(sizeof(void*));
}

ZvErr TDArrayImp::SetArraySize(UHandle* h, uint32_t count, int32_t keepHeader, int32_t passOn) const {
  return SetArraySizeFromTDPtr(m_element, static_cast<int32_t>(GetNumDims()), h, count, keepHeader, passOn);
}

ZvErr TDArrayImp::InflateDefData(void* data, int32_t inPlace, int32_t clear, int32_t passOn) const {
  auto* h = static_cast<UHandle*>(data);
  if (!h) return kBadArgument;
  if (!inPlace && clear) *h = nullptr;
  const ArrayShape a = ShapeOf(*this);
  if (a.bound == kTooLarge || TooManyBytes(a)) return kOutOfMemory;
  if (!inPlace && a.maxCount == 0 && AllVariableOrEmpty(a)) return kNoError;
  // The block and the elements' own default data share one budget.
  const TDDefaultDataScope scope;
  if (!inPlace || !*h) {
    const uint32_t bytes = static_cast<uint32_t>(a.header + a.maxCount * a.s);
    if (!TDChargeDefaultData(bytes, "InflateDefData of an array")) return kOutOfMemory;
    *h = DSNewHClr(bytes);
    if (!*h) return kOutOfMemory;
    WriteDefaultSizes(a, *h);
  }
  int32_t over = 0;
  const int32_t count = inPlace ? HeldCount(a, *h, &over) : a.maxCount;
  if (count == 0 || !a.elt || a.elt->DataShape(1) == kDataShapePlain) return kNoError;
  for (int32_t i = 0; i < count; ++i) {
    const ZvErr err = a.elt->InflateDefData(**h + a.header + i * a.s, inPlace, 1, passOn);
    if (err) return err;
  }
  return kNoError;
}

ZvErr TDArrayImp::DeflateData(void* begin, void* end, int32_t dispose, const HandleAllocationInterface& alloc) const {
  auto* h = static_cast<UHandle*>(begin);
  if (!h || begin >= end || !*h) return 0;
  const ArrayShape a = ShapeOf(*this);
  int32_t released = 0;
  if (a.elt && a.elt->DataShape(1) != kDataShapePlain) {
    int32_t over = 0;
    int32_t count = NArrayElts(a.n, Sizes(*h), &over);
    if (over) {
      DebugStream ds(__FILE__, __LINE__, kDbgError, 0x9aaf42ed);
      ds << "Allocated array too large, ne = " << count;
      ds.Process();
      return 0;
    }
    // A bounded block releases its whole preallocated room; elements that
    // take no bytes hold nothing to release.
    if (a.bound >= 0) count = a.bound;
    const int32_t room = a.s > 0 ? Room(a, *h) : 0;
    if (count > room) count = room;
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* e = **h + a.header + i * a.s;
      released += a.elt->DeflateData(e, e + a.s, 1, alloc);
    }
  }
  const int32_t size = static_cast<int32_t>(DSGetHandleSize(*h));
  released += size;
  if (dispose) {
    alloc.Dispose(*h);
    *h = nullptr;
    return released;
  }
  if (a.bound == -1) {
    if (alloc.Resize(h, static_cast<uint32_t>(a.header)) == kNoError && *h) {
      std::memset(**h, 0, static_cast<size_t>(a.header));
      return released - a.header;
    }
    return released - size;
  }
  if (a.bound >= 0) {
    std::memset(**h, 0, static_cast<size_t>(4 * a.n));
  } else if (size > a.header) {
    std::memset(**h + a.header, 0, static_cast<size_t>(size - a.header));
  }
  return released - size;
}

ZvErr TDArrayImp::ShrinkData(void* begin, void*, int32_t keep, const HandleAllocationInterface& alloc) const {
  auto* h = static_cast<UHandle*>(begin);
  if (!h || !*h) return 0;
  const ArrayShape a = ShapeOf(*this);
  // Classified by the first size word alone; no dimension counts as fixed.
  const int32_t first = a.n ? a.dims[0] : kTooLarge;
  const bool variable = first == -1;
  const bool bounded = first >= 0;
  int32_t released = 0;
  if (a.elt && a.elt->DataShape(1) != kDataShapePlain) {
    int32_t over = 0;
    const int32_t count = HeldCount(a, *h, &over);
    if (over) {
      ReportError(__LINE__, 0xbc9622d6, "allocated array too large");
      return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* e = **h + a.header + i * a.s;
      released += (variable && !keep) ? a.elt->DeflateData(e, e + a.s, 1, alloc)
                                       : a.elt->ShrinkData(e, e + a.s, keep, alloc);
    }
  }
  if (variable && !keep) {
    released += static_cast<int32_t>(DSGetHandleSize(*h)) + 4;
    alloc.Dispose(*h);
    *h = nullptr;
  } else if (bounded && !keep) {
    std::memset(**h, 0, static_cast<size_t>(4 * a.n));
  }
  return released;
}

ZvErr TDArrayImp::ResetToDefaultData(void* data) const {
  auto* h = static_cast<UHandle*>(data);
  if (!h) return kBadArgument;
  const ArrayShape a = ShapeOf(*this);
  if (a.bound == kTooLarge || TooManyBytes(a)) return kOutOfMemory;
  if (!*h) {
    if (a.maxCount == 0) return kNoError;
    ReportError(__LINE__, 0x329fdcee, "ResetToDefaultArrayData?");
    return kBadArgument;
  }
  const NormalHandleAllocationInterface alloc;
  if (a.maxCount == 0 && AllVariableOrEmpty(a)) {
    DeflateData(h, h + 1, 1, alloc);
    return kNoError;
  }
  if (Room(a, *h) < a.maxCount || DSGetHandleSize(*h) < static_cast<uint32_t>(4 * a.n)) return kOutOfMemory;
  const TDDefaultDataScope scope;
  if (a.elt && a.elt->DataShape(1) != kDataShapePlain) {
    // Elements beyond the default count would be lost with the old sizes:
    // release them first.
    int32_t over = 0;
    const int32_t held = HeldCount(a, *h, &over);
    for (int32_t i = a.maxCount; i < held; ++i) {
      uint8_t* e = **h + a.header + i * a.s;
      a.elt->DeflateData(e, e + a.s, 1, alloc);
    }
  }
  WriteDefaultSizes(a, *h);
  if (a.maxCount == 0 || !a.elt) return kNoError;
  if (a.elt->DataShape(1) == kDataShapePlain) {
    std::memset(**h + a.header, 0, static_cast<size_t>(a.maxCount * a.s));
    return kNoError;
  }
  for (int32_t i = 0; i < a.maxCount; ++i) {
    const ZvErr err = a.elt->ResetToDefaultData(**h + a.header + i * a.s);
    if (err) return err;
  }
  return kNoError;
}

int32_t TDArrayImp::IsFlatDataFixedSize() const {
  if (!m_element) return 0;
  int32_t over = 0;
  const bool fixedCount = GetNumDims() == 0 || FixedArrayTDR(TDR(TDImpPtr(const_cast<TDArrayImp*>(this)), 1), &over) != 0;
  return (fixedCount && m_element->IsFlatDataFixedSize()) ? 1 : 0;
}

namespace {

bool PackedBooleans(const TDImp* elt, uint32_t version) { return elt && elt->IsBool() && version < kBoolBytesVersion; }

}  // namespace

namespace {

// A flattened size beyond 32 bits is no size a writer can hold.
uint32_t Saturated(uint64_t size) { return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size); }

}  // namespace

uint32_t TDArrayImp::FlatDataSize(QXDataWriter* writer, const void* data) const {
  const ArrayShape a = ShapeOf(*this);
  uint32_t size = static_cast<uint32_t>(4 * a.n);
  if (!a.elt) return size;
  const uint32_t version = writer ? writer->GetVersion() : kBoolBytesVersion;
  if (!data) {
    int32_t over = 0;
    const int32_t count = FixedArrayTDR(TDR(TDImpPtr(const_cast<TDArrayImp*>(this)), 1), &over);
    if (over) return 0xFFFFFFFFu;
    if (count > 0) {
      if (PackedBooleans(a.elt, version)) return size + 2u * static_cast<uint32_t>(NArrayBinwds(a.n, a.dims, &over));
      return Saturated(size + uint64_t{static_cast<uint32_t>(count)} * a.elt->FlatDataSize(writer, nullptr));
    }
    return size;
  }
  UHandle h = *static_cast<const UHandle*>(data);
  if (!h) return size;
  int32_t over = 0;
  if (PackedBooleans(a.elt, version)) {
    const int32_t words = NArrayBinwds(a.n, Sizes(h), &over);
    return over ? size : size + 2u * static_cast<uint32_t>(words);
  }
  const int32_t count = HeldCount(a, h, &over);
  if (over || count <= 0) return size;
  // Entries without storage all lie where the first does: its size stands
  // for each (a block holds up to 2^30 of them).
  if (a.elt->IsFlatDataFixedSize() || a.s == 0) {
    const uint32_t each = a.elt->FlatDataSize(writer, a.s == 0 ? *h + a.header : nullptr);
    return Saturated(size + uint64_t{static_cast<uint32_t>(count)} * each);
  }
  uint64_t total = size;
  for (int32_t i = 0; i < count; ++i) total += a.elt->FlatDataSize(writer, *h + a.header + i * a.s);
  return Saturated(total);
}

ZvErr TDArrayBaseImp::WriteArray(QXDataWriter* writer, const UHandle* hp, int32_t* error) const {
  if (*error) return *error;
  const ArrayShape a = ShapeOf(*this);
  UHandle h = hp ? *hp : nullptr;
  int32_t over = 0;
  const int32_t count = h ? HeldCount(a, h, &over) : 0;
  if (h && over) {
    ReportError(__LINE__, 0x2c6e0160, "Array number of elements overflowed");
  }
  if (!h || over || DSGetHandleSize(h) < static_cast<uint32_t>(4 * a.n)) {
    for (int32_t i = 0; i < a.n; ++i) writer->WriteI32(0);
    *error = writer->GetError();
    return *error;
  }
  for (int32_t i = 0; i < a.n; ++i) writer->WriteI32(Sizes(h)[i]);
  *error = writer->GetError();
  if (*error || !a.elt) return *error;
  const uint8_t* first = *h + a.header;
  if (PackedBooleans(a.elt, writer->GetVersion())) {
    const int32_t words = NArrayBinwds(a.n, Sizes(h), &over);
    if (over || words == 0) return *error;
    std::vector<uint16_t> packed(static_cast<size_t>(words));
    ConvertBoolArrayElts(packed.data(), const_cast<uint8_t*>(first), count, a.n ? Sizes(h)[a.n - 1] : 1, 0x20);
    for (uint16_t w : packed) writer->WriteU16(w);
    *error = writer->GetError();
    return *error;
  }
  if (count == 0) return *error;
  BinDataWriter* bin = TDWriterBase(writer);
  const Endianizer* endianizer = bin ? bin->GetEndianizer() : nullptr;
  if (endianizer && !endianizer->IsSwapping() && IsArrayOnly() &&
      OptimizeArrayWrite(TDR(TDImpPtr(const_cast<TDArrayBaseImp*>(this)), 1), hp)) {
    writer->WriteBytes(first, static_cast<uint32_t>(count * a.s));
    *error = writer->GetError();
    return *error;
  }
  a.elt->WriteData(writer, first, count, error);
  if (!*error) *error = writer->GetError();
  return *error;
}

int32_t TDArrayImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  if (!writer || !error || *error) return 0;
  OutputBuf* buffer = TDWriterBase(writer) ? TDWriterBase(writer)->GetBuffer() : nullptr;
  const uint32_t before = buffer ? buffer->GetPosition() : 0;
  const auto* slots = static_cast<const UHandle*>(data);
  for (int32_t i = 0; i < count && !*error; ++i) WriteArray(writer, slots ? slots + i : nullptr, error);
  return buffer ? static_cast<int32_t>(buffer->GetPosition() - before) : 0;
}

namespace {

// The reader's input, null for a reader without a buffer.
InputBuf* InputOf(QXDataReader* reader) {
  BinDataReader* bin = TDReaderBase(reader);
  return bin ? bin->GetBuffer() : nullptr;
}

// True when reading a datum of the kind that consumes no input leaves the
// datum as it was: a kind without storage, and clusters and repeated blocks
// of these. Other kinds may store without input (a pointer is cleared, an
// array makes its block), so what they store can depend on what the datum
// held.
bool UnreadDatumStaysAsItWas(const TDImp& t) {
  if (t.DataSizeCore(nullptr) == 0) return true;
  if (t.GetTypeCode() != kTDClusterCode && !t.IsRepeatedBlock()) return false;
  const uint32_t elements = t.IsRepeatedBlock() ? 1 : t.ContainerNumElts();
  for (uint32_t i = 0; i < elements; ++i) {
    const TDImpPtr& e = t.ContainerEltTD(i);
    if (!e || !UnreadDatumStaysAsItWas(*e)) return false;
  }
  return true;
}

// When an element's least flattened size is 0 the input does not back the
// count of its entries, up to 2^31 from a size word alone. A datum read from
// the same reader state reads alike: once an entry consumed nothing and set
// no error, every later one would do the same, and the first stands for
// them. Entries dropped end there (`dropped`); entries read into the block
// end there when such a read leaves a datum as it was (`kept`).
struct Unbacked {
  bool dropped;
  bool kept;
};

// Reads `count` entries of elt that lie one after the other from `at`, s
// bytes apart (at null: read and dropped), ending after the first as
// `unbacked` allows.
void ReadEntries(QXDataReader* reader, const TDImp* elt, Unbacked unbacked, uint8_t* at, int32_t s, int32_t count,
                 int32_t* error) {
  if (count <= 0) return;
  InputBuf* input = count > 1 && (at ? unbacked.kept : unbacked.dropped) ? InputOf(reader) : nullptr;
  if (!input) {
    elt->ReadData(reader, at, count, error);
    return;
  }
  const uint32_t before = input->GetPosition();
  elt->ReadData(reader, at, 1, error);
  if (*error || (reader->GetError() == kNoError && input->GetPosition() == before)) return;
  elt->ReadData(reader, at ? at + s : nullptr, count - 1, error);
}

// Reads the stream's entries of one dimension into a block whose stored
// sizes differ from the stream's: entries the stream lacks get defaults,
// entries the block lacks are read and dropped.
struct BoundedWalk {
  QXDataReader* reader;
  const TDImp* elt;
  Unbacked unbacked;
  int32_t n;
  const int32_t* stored;
  const int32_t* read;
  std::vector<int32_t> strides;
  int32_t* error;

  int32_t Inner(int32_t dim, const int32_t* sizes) const {
    int32_t overflow = 0;
    return NArrayElts(n - dim, sizes + dim, &overflow);
  }
  // Resets k entries that lie one after the other. Plain entries hold no
  // handles: the first is reset and its bytes copied to the others, so that
  // rows the stream lacks cost no turn per entry. Entries without storage
  // all lie where the first does.
  void Reset(uint8_t* at, int32_t k) const {
    if (k <= 0 || *error) return;
    const int32_t s = elt->DataSizeCore(nullptr);
    if (s == 0) k = 1;
    if (s > 0 && elt->DataShape(1) == kDataShapePlain) {
      if (const ZvErr err = elt->ResetToDefaultData(at)) {
        *error = err;
        return;
      }
      const size_t total = static_cast<size_t>(k) * static_cast<size_t>(s);
      for (size_t done = static_cast<size_t>(s); done < total;) {
        const size_t n = std::min(done, total - done);
        std::memcpy(at + done, at, n);
        done += n;
      }
      return;
    }
    for (int32_t i = 0; i < k && !*error; ++i) {
      const ZvErr err = elt->ResetToDefaultData(at + i * s);
      if (err) *error = err;
    }
  }
  // Reads and drops `rows` entries of dimension dim - 1 in one call. The
  // stream's sizes passed the overflow check as a whole, so rows times the
  // inner count fits; an empty inner count consumes nothing and takes no
  // turn, whatever the number of rows.
  void Skip(int32_t dim, int32_t rows) const {
    const int32_t k = Inner(dim, read);
    if (rows <= 0 || k <= 0 || *error) return;
    const int64_t entries = static_cast<int64_t>(rows) * k;
    if (entries > 0x7FFFFFFF) {
      *error = kOutOfRange;
      return;
    }
    ReadEntries(reader, elt, unbacked, nullptr, 0, static_cast<int32_t>(entries), error);
    if (!*error) *error = reader->GetError();
  }
  uint32_t Position() const {
    InputBuf* buffer = InputOf(reader);
    return buffer ? buffer->GetPosition() : 0;
  }
  // Rows whose entries the stream holds are read; the rows after them lie
  // together and are reset at once. When the stream's rows hold nothing, no
  // row is read (however many the stream counts) and all are reset. The
  // entries of the innermost dimension lie one after the other and are read
  // in one request. A row that stores nothing (entries without storage, or
  // none of them kept) is only read; when it consumed nothing, so would every
  // later row, and the reading of rows ends.
  void Walk(int32_t dim, uint8_t* at) const {
    const int32_t stride = strides[static_cast<size_t>(dim)];
    const int32_t kept = Inner(dim + 1, read) == 0 ? 0 : std::min(stored[dim], read[dim]);
    if (dim == n - 1) {
      ReadEntries(reader, elt, unbacked, at, stride, kept, error);
      if (!*error) *error = reader->GetError();
    } else {
      const bool rowsStore = elt->DataSizeCore(nullptr) != 0 && Inner(dim + 1, stored) != 0;
      for (int32_t i = 0; i < kept && !*error; ++i) {
        const uint32_t before = Position();
        Walk(dim + 1, at + i * stride);
        if (!rowsStore && Position() == before) break;
      }
    }
    if (stored[dim] > kept) Reset(at + kept * stride, (stored[dim] - kept) * Inner(dim + 1, stored));
    Skip(dim + 1, read[dim] - stored[dim]);
  }
};

// Places Booleans of one byte each from the stream's shape (read sizes) into
// a block's shape (stored sizes); entries the stream lacks become false.
void PlaceBooleans(int32_t n, int32_t dim, const int32_t* stored, const int32_t* read, const intptr_t* from,
                   const intptr_t* to, const uint8_t* s, uint8_t* d, bool present) {
  if (dim == n) {
    *d = present ? *s : 0;
    return;
  }
  for (int32_t i = 0; i < stored[dim]; ++i) {
    const bool here = present && i < read[dim];
    PlaceBooleans(n, dim + 1, stored, read, from, to, here ? s + i * from[dim] : s, d + i * to[dim], here);
  }
}

std::vector<intptr_t> BlockStrides(int32_t n, const int32_t* sizes, int32_t eltSize);

}  // namespace

ZvErr TDArrayBaseImp::ReadArray(QXDataReader* reader, UHandle* h, int32_t* error) const {
  const ArrayShape a = ShapeOf(*this);
  std::vector<int32_t> read(static_cast<size_t>(a.n));
  for (int32_t i = 0; i < a.n; ++i) read[static_cast<size_t>(i)] = reader->ReadI32();
  if ((*error = reader->GetError()) != kNoError) return *error;
  // A negative size is no size, even where a zero one makes the count 0: kept
  // in the block it would make a datum that cannot be written back.
  for (int32_t v : read) {
    if (v < 0) return *error = kOutOfRange;
  }
  int32_t over = 0;
  const int32_t count = NArrayElts(a.n, read.data(), &over);
  if (over) return *error = kOutOfRange;
  bool someSize = false;
  for (int32_t v : read) someSize = someSize || v != 0;
  const int32_t keepHeader = (count == 0 && a.n > 1 && someSize) ? 1 : 0;
  const bool variable = (reader->GetReaderOptions() & 0x1) || a.bound == -1;
  const bool fixed = !variable && (static_cast<uint32_t>(a.bound) & 0x80000000u);
  const uint32_t version = reader->GetVersion();
  const bool packed = PackedBooleans(a.elt, version);
  if (!a.elt) return *error = kBadArgument;

  // Every count must be backed by the input before anything is allocated for
  // it, so that a short or corrupt stream costs no more memory than its own
  // bytes.
  uint64_t streamBytes = 0;  // the least the stream holds for the elements
  Unbacked unbacked{false, false};
  if (count > 0) {
    uint32_t minBytes = 0;
    int64_t units = count;
    if (packed) {
      units = NArrayBinwds(a.n, read.data(), &over);
      minBytes = 2;
    } else {
      BinDataReader* bin = TDReaderBase(reader);
      minBytes = FlatSizeTDR(TDR(m_element, 1), nullptr, version, bin ? bin->GetEndianizer() : nullptr, true,
                             reader->GetStringDataConversionOptions());
    }
    if (minBytes > 0 && minBytes != 0xFFFFFFFFu && !reader->CheckCountFits(units, minBytes)) {
      return *error = kOutOfRange;
    }
    if (minBytes != 0xFFFFFFFFu) streamBytes = static_cast<uint64_t>(units) * minBytes;
    if (!packed && minBytes == 0) unbacked = {true, UnreadDatumStaysAsItWas(*a.elt)};
  }

  if (h) {
    if (variable) {
      // An element may take more bytes in the block than in the stream, and
      // one that reads none is not backed by the input at all: a four-byte
      // count would buy a block of a gigabyte. The bytes no stream byte
      // stands for are charged like default data, against the budget of the
      // datum.
      const uint64_t blockBytes = a.s > 0 ? static_cast<uint64_t>(count) * static_cast<uint32_t>(a.s) : 0;
      if (a.n > 0 && blockBytes > streamBytes &&
          !TDChargeDefaultData(blockBytes - streamBytes, "ReadData of an array")) {
        return *error = kOutOfMemory;
      }
      ZvErr err = SetArraySizeFromTDPtr(m_element, a.n, h, static_cast<uint32_t>(count), keepHeader, 0);
      if (a.n <= 0) err = kNoError;  // one element, nothing to size
      // Running out of memory is not corrupt data: the input may be sound.
      if (err) return *error = err == kOutOfMemory ? kOutOfMemory : kCorruptData;
      if (*h) {
        if (a.n > 0) std::memcpy(**h, read.data(), static_cast<size_t>(4 * a.n));
      } else if (count != 0) {
        DbgReport(__FILE__, __LINE__, kDbgError, 0xb0f6a79e, "");
      }
    } else {
      if (Room(a, *h) < a.maxCount || (!*h && a.maxCount == 0)) {
        if (*h) {
          ReportError(__LINE__, 0x5c799e7b,
                      "Array exists whose type thinks it needs more memory than what is preallocated.");
          return *error = kOutOfMemory;
        }
        const ZvErr err = InflateDefData(h, 0, 1, 0);
        if (err) return *error = err;
      }
      if (*h) {
        std::vector<int32_t> stored(static_cast<size_t>(a.n));
        bool differs = false;
        for (int32_t i = 0; i < a.n; ++i) {
          const int32_t w = a.dims[i];
          int32_t v;
          if (IsFixedWord(w)) {
            v = LowBits(w);
            if (fixed && Sizes(*h)[i] != v) {
              ReportError(__LINE__, 0xc32db733, "fixed size array prealloc'd wrong?");
            }
          } else {
            v = read[static_cast<size_t>(i)] < LowBits(w) ? read[static_cast<size_t>(i)] : LowBits(w);
          }
          stored[static_cast<size_t>(i)] = v;
          Sizes(*h)[i] = v;
          differs = differs || v != read[static_cast<size_t>(i)];
        }
        if (differs && packed) {
          // Old packed Booleans: unpacked in the stream's shape, then placed
          // by the stored sizes; entries the stream lacks are false.
          const int32_t words = NArrayBinwds(a.n, read.data(), &over);
          std::vector<uint16_t> packedWords(static_cast<size_t>(words));
          for (int32_t i = 0; i < words; ++i) packedWords[static_cast<size_t>(i)] = reader->ReadU16();
          if ((*error = reader->GetError()) != kNoError) return *error;
          std::vector<uint8_t> bytes(static_cast<size_t>(count) + 1);
          ConvertBoolArrayElts(packedWords.data(), bytes.data(), count, read[static_cast<size_t>(a.n) - 1], 0x21);
          const std::vector<intptr_t> from = BlockStrides(a.n, read.data(), 1);
          const std::vector<intptr_t> to = BlockStrides(a.n, stored.data(), 1);
          PlaceBooleans(a.n, 0, stored.data(), read.data(), from.data(), to.data(), bytes.data(), **h + a.header, true);
          return *error;
        }
        if (differs) {
          BoundedWalk walk{reader, a.elt, unbacked, a.n, stored.data(), read.data(),
                           std::vector<int32_t>(static_cast<size_t>(a.n)), error};
          // A block that stores no entry is never stepped through, and the
          // product of its other sizes need not fit: its strides stay 0.
          if (std::find(stored.begin(), stored.end(), 0) == stored.end()) {
            for (int32_t i = a.n - 1; i >= 0; --i) {
              walk.strides[static_cast<size_t>(i)] =
                  i == a.n - 1 ? a.s : walk.strides[static_cast<size_t>(i) + 1] * stored[static_cast<size_t>(i) + 1];
            }
          }
          walk.Walk(0, **h + a.header);
          return *error;
        }
      }
    }
  }

  uint8_t* dest = (h && *h) ? **h + a.header : nullptr;
  if (packed) {
    const int32_t words = NArrayBinwds(a.n, read.data(), &over);
    if (!dest) {
      reader->ReadBytes(nullptr, static_cast<uint32_t>(2 * words));
    } else {
      std::vector<uint16_t> packedWords(static_cast<size_t>(words));
      for (int32_t i = 0; i < words; ++i) packedWords[static_cast<size_t>(i)] = reader->ReadU16();
      ConvertBoolArrayElts(packedWords.data(), dest, count, a.n ? read[static_cast<size_t>(a.n) - 1] : 1, 0x21);
    }
    *error = reader->GetError();
    return *error;
  }
  if (count != 0) {
    ReadEntries(reader, a.elt, unbacked, dest, a.s, count, error);
    if (!*error) *error = reader->GetError();
  }
  return *error;
}

int32_t TDArrayImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  if (!reader || !error || *error) return 0;
  InputBuf* buffer = TDReaderBase(reader) ? TDReaderBase(reader)->GetBuffer() : nullptr;
  const uint32_t before = buffer ? buffer->GetPosition() : 0;
  auto* slots = static_cast<UHandle*>(data);
  for (int32_t i = 0; i < count; ++i) {
    *error = ReadArray(reader, slots ? slots + i : nullptr, error);
    if (*error) break;
  }
  return buffer ? static_cast<int32_t>(buffer->GetPosition() - before) : 0;
}

int32_t TDArrayImp::VerifyData(const void* data, const QXContext* context) const {
  UHandle h = data ? *static_cast<const UHandle*>(data) : nullptr;
  if (!h) return 0;
  int32_t result = 0;
  int32_t offset = 0;
  const ArrayShape a = ShapeOf(*this);
  if (!IsDSHandle(h)) {
    TDCallRaveProc(nullptr, nullptr, result, 0x400);
  } else {
    int32_t over = 0;
    const bool words = a.elt && a.elt->IsBoolU16();
    const uint32_t size = DSGetHandleSize(h);
    const int32_t count = size < static_cast<uint32_t>(4 * a.n)
                              ? (over = 1, 0)
                              : (words ? NArrayBinwds(a.n, Sizes(h), &over) : NArrayElts(a.n, Sizes(h), &over));
    const uint64_t need = static_cast<uint64_t>(count == 0 ? 4 * a.n : a.header) + static_cast<uint64_t>(count) * static_cast<uint64_t>(a.s);
    if (over || size < need) {
      TDCallRaveProc(nullptr, nullptr, result, 0x400);
    } else {
      const bool variable = a.bound == -1;
      if (TDPreAllocationEnabled()) {
        if (!variable) {
          const bool fixed = (static_cast<uint32_t>(a.bound) & 0x80000000u) != 0;
          if ((fixed && count != a.maxCount) || (!fixed && count > a.maxCount)) TDCallRaveProc(nullptr, nullptr, result, 0x1000);
        }
      } else if (!variable) {
        if (count != a.maxCount) TDCallRaveProc(nullptr, nullptr, result, 0x1000);
        if (a.bound >= 0) TDCallRaveProc(nullptr, nullptr, result, 0x80);
      }
      if (a.elt && a.elt->DataShape(1) != kDataShapePlain && !words) {
        for (int32_t i = 0; i < count; ++i) {
          offset = a.header + i * a.s;
          const int32_t r = a.elt->VerifyData(*h + offset, context);
          if (r) {
            result = r;
            break;
          }
        }
      }
    }
  }
  if (result) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << "##VerifyData err " << DbgFmtHex(static_cast<uint32_t>(result)) << " at type="
       << DbgFmtNum("0x%04x", static_cast<uint32_t>(GetTypeCode() & 0xFFFF)) << ", data=" << DbgFmtPtr(data)
       << ", eltOffset=" << DbgFmtHex(static_cast<uint32_t>(offset));
    ds.Process();
  }
  return result;
}

// --- Copying and conversion ---------------------------------------------------------

namespace {

// The host layout of a sub-array datum: the address of the first element,
// then a (size, stride) entry per dimension.
struct HostDimSpec {
  int32_t size;
  intptr_t stride;
};
struct HostSubArray {
  uint8_t* dataPtr;
  HostDimSpec dims[1];
};
constexpr int32_t kDimSpecOffset = static_cast<int32_t>(offsetof(HostSubArray, dims));
constexpr int32_t kDimSpecSize = static_cast<int32_t>(sizeof(HostDimSpec));

HostDimSpec* DimSpecs(void* descriptor) {
  return reinterpret_cast<HostDimSpec*>(static_cast<uint8_t*>(descriptor) + kDimSpecOffset);
}

// Converts elements between two n-dimensional layouts given by their sizes
// and byte strides; destination entries the source lacks get defaults and
// source entries beyond the destination are not visited.
struct ConvertWalk {
  const TDImp* from;
  const TDImp* to;
  int32_t n;
  const int32_t* srcSizes;
  const intptr_t* srcStrides;
  const int32_t* dstSizes;
  const intptr_t* dstStrides;
  int32_t flags;

  ZvErr Reset(int32_t dim, uint8_t* d) const {
    if (dim == n) return to->ResetToDefaultData(d);
    for (int32_t i = 0; i < dstSizes[dim]; ++i) {
      const ZvErr err = Reset(dim + 1, d + i * dstStrides[dim]);
      if (err) return err;
    }
    return kNoError;
  }
  ZvErr Walk(int32_t dim, const uint8_t* s, uint8_t* d) const {
    if (dim == n) return TDCopyDataConvertImp(*from, *to, s, d, flags);
    for (int32_t i = 0; i < dstSizes[dim]; ++i) {
      const ZvErr err = i < srcSizes[dim] ? Walk(dim + 1, s + i * srcStrides[dim], d + i * dstStrides[dim])
                                          : Reset(dim + 1, d + i * dstStrides[dim]);
      if (err) return err;
    }
    return kNoError;
  }
};

std::vector<intptr_t> BlockStrides(int32_t n, const int32_t* sizes, int32_t eltSize) {
  std::vector<intptr_t> strides(static_cast<size_t>(n));
  // Sizes that hold no entry are never stepped through, and the product of
  // the others need not fit: their strides stay 0.
  if (std::find(sizes, sizes + n, 0) != sizes + n) return strides;
  for (int32_t i = n - 1; i >= 0; --i) {
    strides[static_cast<size_t>(i)] = i == n - 1 ? eltSize : strides[static_cast<size_t>(i) + 1] * sizes[i + 1];
  }
  return strides;
}

bool SomeSizeNonZero(UHandle h, int32_t n) {
  for (int32_t i = 0; h && i < n; ++i) {
    if (Sizes(h)[i] != 0) return true;
  }
  return false;
}

// Turns packed 16-bit Booleans into one byte each, or back.
ZvErr BooleanMutatingCopy(const ArrayShape& a, UHandle s, UHandle* d) {
  if (!d) return kBadArgument;
  if (!s) {
    DSDisposeHandleAndNull(d);
    return kNoError;
  }
  // Both Boolean kinds align to at most 2 and the sizes take 4 bytes each,
  // so the elements of either form start right after the sizes.
  const int32_t header = 4 * a.n;
  if (DSGetHandleSize(s) < static_cast<uint32_t>(header)) return kBadArgument;
  int32_t over = 0;
  const int32_t count = NArrayElts(a.n, Sizes(s), &over);
  const int32_t last = a.n ? Sizes(s)[a.n - 1] : 1;
  int32_t result;
  if (a.elt->IsBoolU16()) {
    if (over || count >= 0x40000000) return kOutOfMemory;
    const int32_t words = NArrayBinwds(a.n, Sizes(s), &over);
    if (DSGetHandleSize(s) < static_cast<uint32_t>(header + 2 * words)) return kBadArgument;
    if (ZvErr err = DSSetHSzOrNewHClr(d, static_cast<uint32_t>(header + count))) return err;
    result = ConvertBoolArrayElts(reinterpret_cast<uint16_t*>(*s + header), **d + header, count, last, 0x21);
  } else if (a.elt->IsBool()) {
    const int32_t words = NArrayBinwds(a.n, Sizes(s), &over);
    if (over || words >= 0x20000000) return kOutOfMemory;
    if (DSGetHandleSize(s) < static_cast<uint32_t>(header + count)) return kBadArgument;
    if (ZvErr err = DSSetHSzOrNewHClr(d, static_cast<uint32_t>(header + 2 * words))) return err;
    result = ConvertBoolArrayElts(reinterpret_cast<uint16_t*>(**d + header), *s + header, count, last, 0x20);
  } else {
    ReportError(__LINE__, 0x28d3d6cd, "wrong type for boolean convert");
    return kBadArgument;
  }
  if (a.n) std::memmove(**d, *s, static_cast<size_t>(header));
  return result;
}

}  // namespace

namespace {

TDTraverseValue FindBoolean(TDImp* node, void*, TDImpPtr*) { return node->IsBool() ? 1 : 0; }
TDTraverseValue FindAnyBoolean(TDImp* node, void*, TDImpPtr*) { return (node->IsBool() || node->IsBoolU16()) ? 1 : 0; }
bool RecurseAlways(TDImp*, void*) { return true; }

// Whether the type holds an 8-bit Boolean (which mutation turns into the
// packed form); the other direction otherwise.
bool ContainsBoolean(const TDImp* type) {
  return const_cast<TDImp*>(type)->TraverseSelf(FindBoolean, nullptr, RecurseAlways) != 0;
}
bool ContainsAnyBoolean(const TDImp* type) {
  return const_cast<TDImp*>(type)->TraverseSelf(FindAnyBoolean, nullptr, RecurseAlways) != 0;
}

}  // namespace

ZvErr TDArrayImp::CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const {
  const ArrayShape a = ShapeOf(*this);
  UHandle s = src ? *static_cast<const UHandle*>(src) : nullptr;
  auto* d = static_cast<UHandle*>(dst);
  if ((flags & 0x1) && a.elt && (a.elt->IsBool() || a.elt->IsBoolU16())) return BooleanMutatingCopy(a, s, d);
  if (!d) return kBadArgument;
  if (!a.elt) return kBadArgument;
  const bool plain = a.elt->DataShape(1) == kDataShapePlain;
  if (a.bound != -1) {
    if (a.s == 0) return kNoError;
    if ((flags & 0x1) && ContainsAnyBoolean(a.elt)) {
      // The preallocated block is laid out for this element type: elements
      // of the other Boolean layout would not fit it.
      ReportError(__LINE__, 0x28d3d6ce, "boolean convert of a preallocated array");
      return kBadArgument;
    }
    if (Room(a, s) < a.maxCount) {
      ReportError(__LINE__, 0x2a45b1f3,
                  "Attempting to copy from array whose type thinks it needs more memory than what is preallocated.");
      return kOutOfMemory;
    }
    if (Room(a, *d) < a.maxCount) {
      if (*d) {
        ReportError(__LINE__, 0x71e2bdbb,
                    "Attempting to copy to an array whose type thinks it needs more memory than what is preallocated.");
        return kOutOfMemory;
      }
      if (ZvErr err = InflateDefData(d, 0, 1, flags)) return err;
    }
    if (!*d) return kNoError;
    if (!s) {
      std::memset(**d, 0, static_cast<size_t>(4 * a.n));
      return kNoError;
    }
    if (plain) {
      std::memmove(**d, *s, static_cast<size_t>(a.header + a.maxCount * a.s));
      return kNoError;
    }
    std::memmove(**d, *s, static_cast<size_t>(a.header));
    int32_t over = 0;
    int32_t count = HeldCount(a, s, &over);
    if (count > a.maxCount) count = a.maxCount;
    for (int32_t i = 0; i < count; ++i) {
      const ZvErr err = a.elt->CopyData(*s + a.header + i * a.s, **d + a.header + i * a.s, flags, context);
      if (err) return err;
    }
    return kNoError;
  }
  int32_t over = 0;
  const int32_t count = s ? HeldCount(a, s, &over) : 0;
  if (over) return kBadArgument;
  // An empty source leaves a null destination null unless it carries sizes
  // of other dimensions.
  const int32_t keepHeader = (count == 0 && s && a.n > 1 && SomeSizeNonZero(s, a.n)) ? 1 : 0;
  if (count == 0 && !*d && !keepHeader) return kNoError;
  if (plain && !(flags & 0x1)) return CopyFlatArray(a.header, s, d, a.n, a.s);
  // With Boolean mutation the destination holds elements of the other
  // Boolean layout: it is sized and walked by the mutated element type.
  TDImpPtr dstElt = m_element;
  if (flags & 0x1) {
    dstElt = m_element->CloneOrCheckOut();
    if (!dstElt) return kOutOfMemory;
    dstElt->MutateBooleanTD(&dstElt, ContainsBoolean(a.elt) ? 1 : 0);
  }
  const int32_t ds = dstElt->DataSizeCore(nullptr);
  const int32_t dHeader = dstElt->AlignDatumCore(4 * a.n, nullptr);
  if (a.n > 0) {
    if (ZvErr err = SetArraySizeFromTDPtr(dstElt, a.n, d, static_cast<uint32_t>(count), keepHeader, flags)) {
      return err;
    }
  }
  if (!*d) return kNoError;
  if (!s) {
    std::memset(**d, 0, static_cast<size_t>(4 * a.n));
    return kNoError;
  }
  std::memmove(**d, *s, static_cast<size_t>(4 * a.n));
  for (int32_t i = 0; i < count; ++i) {
    const ZvErr err = a.elt->CopyData(*s + a.header + i * a.s, **d + dHeader + i * ds, flags, context);
    if (err) return err;
  }
  return kNoError;
}

namespace {

// The destination descriptor becomes a view of the source array's elements.
ZvErr ViewArrayAsSubArray(const TDArrayBaseImp& dst, UHandle s, void* descriptor) {
  if (!descriptor) return kNoError;
  const ArrayShape d = ShapeOf(dst);
  auto* view = static_cast<HostSubArray*>(descriptor);
  HostDimSpec* specs = DimSpecs(descriptor);
  if (!s) {
    view->dataPtr = nullptr;
    for (int32_t i = 0; i < d.n; ++i) specs[i] = HostDimSpec{0, 0};
    return kNoError;
  }
  view->dataPtr = *s + d.header;
  for (int32_t i = d.n - 1; i >= 0; --i) {
    const int32_t w = d.dims[i];
    const int32_t have = Sizes(s)[i];
    int32_t size = have;
    if (IsFixedWord(w)) {
      size = LowBits(w);
      if (size > have) {
        DebugStream ds(__FILE__, __LINE__, kDbgError, 0x51202507);
        ds << "CopyArrayToSubArray dim=" << size << " dimsrc=" << have;
        ds.Process();
        return kBadArgument;
      }
    } else if (w != -1 && LowBits(w) < have) {
      size = LowBits(w);
    }
    specs[i].size = size;
    specs[i].stride = i == d.n - 1 ? d.s : specs[i + 1].stride * Sizes(s)[i + 1];
  }
  return kNoError;
}

}  // namespace

ZvErr TDArrayImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const {
  if (!destination) return kBadArgument;
  const int16_t code = destination->GetTypeCode();
  if (code != kTDArrayCode && code != kTDSubArrayCode) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << "CopyDataConvert tcDst=" << DbgFmtHex(static_cast<uint32_t>(code & 0xFFFF))
       << ", tcSrc=" << DbgFmtHex(static_cast<uint32_t>(GetTypeCode()));
    ds.Process();
    return kBadArgument;
  }
  const auto* to = static_cast<const TDArrayBaseImp*>(destination);
  if (to->GetNumDims() != GetNumDims()) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << "CopyDataConvert dims=" << static_cast<int32_t>(to->GetNumDims())
       << ", dimsSrc=" << static_cast<int32_t>(GetNumDims());
    ds.Process();
    return kBadArgument;
  }
  UHandle s = src ? *static_cast<const UHandle*>(src) : nullptr;
  if (code == kTDSubArrayCode) return ViewArrayAsSubArray(*to, s, dst);

  auto* d = static_cast<UHandle*>(dst);
  if (!d) return kBadArgument;
  const ArrayShape from = ShapeOf(*this);
  const ArrayShape into = ShapeOf(*to);
  if (!from.elt || !into.elt) return kBadArgument;
  const int32_t diff = (to == this) ? 0 : (to->CmpTDCommon(this, 0x2000) & ~0x1);
  int32_t over = 0;
  const int32_t count = s ? HeldCount(from, s, &over) : 0;
  if (over) return kBadArgument;
  const bool plainSame = into.elt->DataShape(1) == kDataShapePlain && diff == 0;

  if (into.bound != -1) {
    if (into.s == 0) return kNoError;
    if (into.maxCount && !*d) {
      if (ZvErr err = to->InflateDefData(d, 0, 1, flags)) return err;
    }
    if (Room(into, *d) < into.maxCount) {
      ReportError(__LINE__, 0x39c2e7ff, "Array exists whose type thinks it needs more memory than what is preallocated.");
      return kOutOfMemory;
    }
    if (plainSame) {
      const bool fixed = (static_cast<uint32_t>(into.bound) & 0x80000000u) != 0;
      if ((fixed && count != into.maxCount) || (!fixed && count > into.maxCount)) {
        ReportError(__LINE__, 0xd5232d2a, "CompareTD didn't return sCvtLen?");
        return kBadArgument;
      }
      if (*d && s) {
        std::memmove(**d, *s, static_cast<size_t>(into.header + count * into.s));
      } else if (*d) {
        std::memset(**d, 0, static_cast<size_t>(4 * into.n));
      }
      return kNoError;
    }
    if (!*d) return kNoError;
    if (!s) {
      std::memset(**d, 0, static_cast<size_t>(4 * into.n));
      return kNoError;
    }
    for (int32_t i = 0; i < into.n; ++i) {
      const int32_t w = into.dims[i];
      if (IsFixedWord(w)) {
        if (Sizes(*d)[i] != LowBits(w)) {
          ReportError(__LINE__, 0x00c96071, "fixed size array prealloc'd wrong?");
          return kBadArgument;
        }
      } else {
        Sizes(*d)[i] = Sizes(s)[i] < LowBits(w) ? Sizes(s)[i] : LowBits(w);
      }
    }
    const std::vector<intptr_t> srcStrides = BlockStrides(from.n, Sizes(s), from.s);
    const std::vector<intptr_t> dstStrides = BlockStrides(into.n, Sizes(*d), into.s);
    const ConvertWalk walk{from.elt, into.elt, into.n, Sizes(s), srcStrides.data(), Sizes(*d), dstStrides.data(), flags};
    return walk.Walk(0, *s + from.header, **d + into.header);
  }

  if (plainSame) return CopyFlatArray(into.header, s, d, into.n, into.s);
  const int32_t keepHeader = (count == 0 && s && into.n > 1 && SomeSizeNonZero(s, into.n)) ? 1 : 0;
  if (count == 0 && !*d && !keepHeader) return kNoError;
  if (into.n > 0) {
    if (ZvErr err = SetArraySizeFromTDPtr(to->GetEltTDNoCopy(), into.n, d, static_cast<uint32_t>(count),
                                         keepHeader, flags)) {
      return err;
    }
  }
  if (!*d) return kNoError;
  if (!s) {
    std::memset(**d, 0, static_cast<size_t>(4 * into.n));
    return kNoError;
  }
  if (into.n) std::memcpy(**d, *s, static_cast<size_t>(4 * into.n));
  for (int32_t i = 0; i < count; ++i) {
    const ZvErr err =
        TDCopyDataConvertImp(*from.elt, *into.elt, *s + from.header + i * from.s, **d + into.header + i * into.s, flags);
    if (err) return err;
  }
  return kNoError;
}

void TDArrayImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char indent[256];
  TDExtendDebugPrefix(prefix, indent);
  PrintLine(indent, "type = array");
  TDArrayBaseImp::PrintDebugStr(indent);
}

// A cluster converted into a 1-D variable array: one array element per
// cluster element, each converted to the array's element type.
bool ConvertClusterToArray(const TDImp* cluster, const TDImp* array, const void* src, void* dst, int32_t flags,
                           int32_t* result) {
  const TDArrayBaseImp* a = array ? AsArrayBase(*array) : nullptr;
  if (!a || !array->IsArrayOnly() || a->GetNumDims() != 1 || a->GetDimSize(0) != -1 || !cluster->IsClust()) {
    return false;
  }
  const auto* c = static_cast<const TDClusterImp*>(cluster);
  const TDImp* elt = a->GetEltTDNoCopy().get();
  auto* d = static_cast<UHandle*>(dst);
  if (!elt || !d) {
    *result = kBadArgument;
    return true;
  }
  const uint32_t count = c->GetNumElts();
  *result = SetArraySizeFromTDPtr(a->GetEltTDNoCopy(), 1, d, count, 0, 0);
  if (*result) return true;
  if (!*d) {
    // An empty cluster makes an empty array, which a null handle stands for.
    *result = count == 0 ? kNoError : kOutOfMemory;
    return true;
  }
  Sizes(*d)[0] = static_cast<int32_t>(count);
  const int32_t header = elt->AlignDatumCore(4, nullptr);
  const int32_t size = elt->DataSizeCore(nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* from = static_cast<const uint8_t*>(src) + c->GetEltOffset(i, nullptr);
    *result = TDCopyDataConvertImp(*c->GetEltTDNoCopy(i), *elt, from, **d + header + i * size, flags);
    if (*result) return true;
  }
  return true;
}

// --- Sub-arrays and array data pointers -------------------------------------------------

TDImpPtr TDSubArrayImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDSubArrayImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

namespace {

const unsigned char* Text(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Where the parts of a sub-array datum lie: the host's own layout without a
// target, else the "SubArray" and "DimensionSpecifier" clusters laid out for
// the target (the host layout too when they cannot be built).
struct SubArrayLayout {
  int32_t ptrOffset;
  int32_t specOffset;
  int32_t specSize;
  int32_t sizeInSpec;
  int32_t strideInSpec;
};

SubArrayLayout LayoutFor(ITargetPlatformAlignment* target) {
  const TDRCluster sub(target ? GetSubArrayTD().GetImpPtr() : TDImpPtr(), 1);
  const TDRCluster spec(target ? GetDimensionSpecifierTD().GetImpPtr() : TDImpPtr(), 1);
  if (sub.IsNull() || spec.IsNull()) {
    return {0, kDimSpecOffset, kDimSpecSize, static_cast<int32_t>(offsetof(HostDimSpec, size)),
            static_cast<int32_t>(offsetof(HostDimSpec, stride))};
  }
  return {sub.GetEltOffsetByName(Text("dataPtr"), target), sub.GetEltOffsetByName(Text("dimensionSpecifier"), target),
          spec.DataSizeCore(target), spec.GetEltOffsetByName(Text("dimensionSize"), target),
          spec.GetEltOffsetByName(Text("stride"), target)};
}

}  // namespace

int32_t TDSubArrayImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  const SubArrayLayout l = LayoutFor(target);
  return l.specOffset + static_cast<int32_t>(GetNumDims()) * l.specSize;
}

int32_t TDSubArrayImp::GetArrayPtrOffset(ITargetPlatformAlignment* target) const {
  return LayoutFor(target).ptrOffset;
}

int32_t TDSubArrayImp::GetDimSizeOffset(uint32_t index, ITargetPlatformAlignment* target) const {
  if (index >= GetNumDims()) {
    ReportError(__LINE__, 0x58e1b9b5, " Invalid dimension ");
    return 0;
  }
  const SubArrayLayout l = LayoutFor(target);
  return l.specOffset + static_cast<int32_t>(index) * l.specSize + l.sizeInSpec;
}

int32_t TDSubArrayImp::GetStrideOffset(uint32_t index, ITargetPlatformAlignment* target) const {
  if (index >= GetNumDims()) {
    ReportError(__LINE__, 0x1c0d93ca, " Invalid dimension ");
    return 0;
  }
  const SubArrayLayout l = LayoutFor(target);
  return l.specOffset + static_cast<int32_t>(index) * l.specSize + l.strideInSpec;
}

namespace {

// The sizes of a descriptor's entries, and their product (0 with *overflow
// set when it does not fit).
int32_t DescriptorCount(const void* descriptor, int32_t n, std::vector<int32_t>* sizes, int32_t* overflow) {
  const auto* specs = reinterpret_cast<const HostDimSpec*>(static_cast<const uint8_t*>(descriptor) + kDimSpecOffset);
  sizes->resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) (*sizes)[static_cast<size_t>(i)] = specs[i].size;
  return NArrayElts(n, sizes->data(), overflow);
}

// True when every datum of `type` goes into a stream of `version`, under a
// converter that keeps memory order, as exactly the bytes it holds in memory,
// so that compact data may be written as one block. That holds for the kinds
// that move their data as a number or Boolean step does (from the version
// their step names), for data without storage, and for clusters of these
// without padding. Any other kind may write another form for some version or
// converter (a fixed-point value as a double for releases that know no fixed
// point, a refnum or a pointer as zeros, an extended value in its stream
// form, a 16-bit Boolean with a report) and writes each datum itself.
bool WritesMemoryImage(const TDImp& type, uint32_t version) {
  if (type.HasNoData()) return true;
  const TDDataStep step = type.DataStep();
  if (version < step.fromVersion) return false;
  const int64_t size = type.DataSizeCore(nullptr);
  switch (step.kind) {
    case TDStepKind::kNumber:
      return (step.width == 1 || step.width == 2 || step.width == 4 || step.width == 8) && step.components &&
             size == int64_t{step.width} * step.components;
    case TDStepKind::kBoolean:
      return size == 1;
    case TDStepKind::kInline: {
      int64_t sum = 0;
      for (uint32_t i = 0; i < type.ContainerNumElts(); ++i) {
        const TDImp* elt = type.ContainerEltTD(i).get();
        if (!elt || !WritesMemoryImage(*elt, version)) return false;
        if (!elt->HasNoData()) sum += elt->DataSizeCore(nullptr);
      }
      return sum == size;
    }
    default:
      return false;
  }
}

bool CompactFrom(const HostDimSpec* specs, int32_t dim, int32_t n, int32_t eltSize) {
  for (int32_t i = dim; i < n; ++i) {
    const intptr_t inner = i == n - 1 ? eltSize : specs[i + 1].stride * specs[i + 1].size;
    if (specs[i].stride != inner) return false;
  }
  return true;
}

struct DescriptorWriter {
  QXDataWriter* writer;
  const TDImp* elt;
  int32_t n;
  const HostDimSpec* specs;
  bool blocks;  // elements written as their memory image where storage is compact
  int32_t* error;

  void Walk(int32_t dim, const uint8_t* at) const {
    if (*error) return;
    if (dim == n) {
      elt->WriteData(writer, at, 1, error);
      if (!*error) *error = writer->GetError();
      return;
    }
    const int32_t s = elt->DataSizeCore(nullptr);
    if (blocks && CompactFrom(specs, dim, n, s)) {
      int64_t count = 1;
      for (int32_t i = dim; i < n; ++i) count *= specs[i].size;
      if (count > 0) writer->WriteBytes(at, static_cast<uint32_t>(count * s));
      *error = writer->GetError();
      return;
    }
    for (int32_t i = 0; i < specs[dim].size && !*error; ++i) Walk(dim + 1, at + i * specs[dim].stride);
  }
};

}  // namespace

int32_t TDSubArrayImp::IsFlatDataFixedSize() const {
  if (!m_element) return 0;
  int32_t over = 0;
  const bool fixedCount =
      GetNumDims() == 0 || FixedArrayTDR(TDR(TDImpPtr(const_cast<TDSubArrayImp*>(this)), 1), &over) != 0;
  return (fixedCount && m_element->IsFlatDataFixedSize()) ? 1 : 0;
}

uint32_t TDSubArrayImp::FlatDataSize(QXDataWriter* writer, const void* data) const {
  const int32_t n = static_cast<int32_t>(GetNumDims());
  const uint32_t size = static_cast<uint32_t>(4 * n);
  if (!m_element) return size;
  if (!data) {
    int32_t over = 0;
    const int32_t count = FixedArrayTDR(TDR(TDImpPtr(const_cast<TDSubArrayImp*>(this)), 1), &over);
    if (over) return 0xFFFFFFFFu;
    return count > 0 ? size + static_cast<uint32_t>(count) * m_element->FlatDataSize(writer, nullptr) : size;
  }
  const auto* view = static_cast<const HostSubArray*>(data);
  std::vector<int32_t> sizes;
  int32_t over = 0;
  const int32_t count = DescriptorCount(data, n, &sizes, &over);
  if (over || !view->dataPtr || count == 0) return size;
  if (m_element->IsFlatDataFixedSize()) return size + static_cast<uint32_t>(count) * m_element->FlatDataSize(writer, nullptr);
  const auto* specs = reinterpret_cast<const HostDimSpec*>(static_cast<const uint8_t*>(data) + kDimSpecOffset);
  std::vector<int32_t> pairs(static_cast<size_t>(2 * n));
  for (int32_t i = 0; i < n; ++i) {
    pairs[static_cast<size_t>(2 * i)] = specs[i].size;
    pairs[static_cast<size_t>(2 * i + 1)] = static_cast<int32_t>(specs[i].stride);
  }
  return size + ArrayFlatDataSizeRecursive(writer, m_element.get(), view->dataPtr, n, pairs.data());
}

int32_t TDSubArrayImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  if (!writer || !error || *error || !data) return 0;
  OutputBuf* buffer = TDWriterBase(writer) ? TDWriterBase(writer)->GetBuffer() : nullptr;
  const uint32_t before = buffer ? buffer->GetPosition() : 0;
  const int32_t n = static_cast<int32_t>(GetNumDims());
  const int32_t step = DataSizeCore(nullptr);
  BinDataWriter* bin = TDWriterBase(writer);
  const Endianizer* endianizer = bin ? bin->GetEndianizer() : nullptr;
  const TDImp* elt = m_element.get();
  const bool blocks =
      elt && endianizer && !endianizer->IsSwapping() && WritesMemoryImage(*elt, writer->GetVersion());
  for (int32_t k = 0; k < count && !*error; ++k) {
    const uint8_t* descriptor = static_cast<const uint8_t*>(data) + k * step;
    const auto* view = reinterpret_cast<const HostSubArray*>(descriptor);
    std::vector<int32_t> sizes;
    int32_t over = 0;
    const int32_t elements = DescriptorCount(descriptor, n, &sizes, &over);
    if (over) ReportError(__LINE__, 0xd4df772d, "Array number of elements overflowed");
    if (over || !elt || (elements > 0 && !view->dataPtr)) {
      for (int32_t i = 0; i < n; ++i) writer->WriteI32(0);
      *error = writer->GetError();
      continue;
    }
    for (int32_t v : sizes) writer->WriteI32(v);
    *error = writer->GetError();
    if (elements > 0) {
      const DescriptorWriter walk{writer, elt, n, DimSpecs(const_cast<uint8_t*>(descriptor)), blocks, error};
      walk.Walk(0, view->dataPtr);
    }
  }
  return buffer ? static_cast<int32_t>(buffer->GetPosition() - before) : 0;
}

namespace {

// The size a view's dimension takes for the size word w of its type and the
// size `have` of its source: a fixed word its length (false when the source
// is shorter), a bounded one at most its bound, a variable one the source's.
bool ViewSize(int32_t w, int32_t have, int32_t* size) {
  if (IsFixedWord(w)) {
    *size = LowBits(w);
    return *size <= have;
  }
  *size = (w != -1 && LowBits(w) < have) ? LowBits(w) : have;
  return true;
}

}  // namespace

ZvErr TDSubArrayImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const {
  if (!destination) return kBadArgument;
  const int16_t code = destination->GetTypeCode();
  if (code != kTDArrayCode && code != kTDSubArrayCode) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0xf5535d9a);
    ds << "CopyDataConvert tcDst=" << DbgFmtHex(static_cast<uint32_t>(code & 0xFFFF))
       << ", tcSrc=" << DbgFmtHex(static_cast<uint32_t>(GetTypeCode()));
    ds.Process();
    return kBadArgument;
  }
  const auto* to = static_cast<const TDArrayBaseImp*>(destination);
  const int32_t n = static_cast<int32_t>(GetNumDims());
  if (static_cast<int32_t>(to->GetNumDims()) != n) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0xfe82daca);
    ds << "CopyDataConvert dims=" << static_cast<int32_t>(to->GetNumDims()) << ", dimsSrc=" << n;
    ds.Process();
    return kBadArgument;
  }
  const ArrayShape into = ShapeOf(*to);
  if (code == kTDSubArrayCode) {
    if (!src || !dst) return kNoError;
    const auto* from = static_cast<const HostSubArray*>(src);
    auto* view = static_cast<HostSubArray*>(dst);
    const HostDimSpec* fromSpecs = DimSpecs(const_cast<void*>(src));
    HostDimSpec* specs = DimSpecs(dst);
    view->dataPtr = from->dataPtr;
    for (int32_t i = 0; i < n; ++i) {
      int32_t size = 0;
      if (!ViewSize(into.dims[i], fromSpecs[i].size, &size)) {
        DebugStream ds(__FILE__, __LINE__, kDbgError, 0x807a5c68);
        ds << "CopySubArrayToSubArray dim=" << size << " dimsrc=" << fromSpecs[i].size;
        ds.Process();
        return kBadArgument;
      }
      specs[i].size = size;
      specs[i].stride = fromSpecs[i].stride;
    }
    return kNoError;
  }

  // A view copied into an array.
  auto* d = static_cast<UHandle*>(dst);
  if (!d || !src) return kBadArgument;
  const TDImp* es = m_element.get();
  if (!es || !into.elt) return kBadArgument;
  const auto* view = static_cast<const HostSubArray*>(src);
  const HostDimSpec* specs = DimSpecs(const_cast<void*>(src));
  uint8_t* p = view->dataPtr;
  const int32_t diff = into.elt->CmpTDCommon(es, 0x2000) & ~0x1;
  std::vector<int32_t> sizes;
  int32_t over = 0;
  int32_t count = DescriptorCount(src, n, &sizes, &over);
  if (over) return kBadArgument;
  if (!p) count = 0;
  const bool variable = into.bound == -1;
  if (!variable) {
    if (into.maxCount && !*d) {
      if (ZvErr err = to->InflateDefData(d, 0, 1, flags)) return err;
    }
    if (Room(into, *d) < into.maxCount) {
      ReportError(__LINE__, 0x524a17e0, "Array exists whose type thinks it needs more memory than what is preallocated.");
      return kOutOfMemory;
    }
  }
  // Whether the view looks into the destination's own elements: then the
  // destination may only shrink after the elements were taken.
  int32_t held = 0;
  if (*d) held = HeldCount(into, *d, &over);
  const bool inside = *d && p && p >= **d && p < **d + into.header + static_cast<intptr_t>(held) * into.s;
  const uint32_t finalSize = static_cast<uint32_t>(into.header + count * into.s);
  bool postponed = false;

  if (into.elt->DataShape(1) == kDataShapePlain && diff == 0 && (variable || count == into.maxCount) &&
      (count == 0 || CompactFrom(specs, 0, n, into.s))) {
    if (variable) {
      if (*d && count == 0) {
        DSDisposeHandleAndNull(d);
        return kNoError;
      }
      if (*d && count > 0) {
        if (inside) {
          postponed = true;
        } else if (ZvErr err = DSSetHandleSize(*d, finalSize)) {
          return err;
        }
      } else if (!*d && count > 0) {
        *d = DSNewHClr(finalSize);
        if (!*d) return kOutOfMemory;
      }
    }
    if (!*d) return kNoError;
    if (count == 0) {
      std::memset(**d, 0, static_cast<size_t>(4 * n));
      return kNoError;
    }
    std::memmove(**d + into.header, p, static_cast<size_t>(count) * static_cast<size_t>(into.s));
    for (int32_t i = 0; i < n; ++i) Sizes(*d)[i] = specs[i].size;
    return postponed ? DSSetHandleSize(*d, finalSize) : kNoError;
  }

  bool someSize = false;
  for (int32_t v : sizes) someSize = someSize || v != 0;
  if (count == 0 && !*d && (!p || n <= 1 || !someSize)) return kNoError;
  if (variable) {
    if (inside) {
      postponed = true;
    } else {
      const int32_t keepHeader = (count == 0 && someSize) ? 1 : 0;
      if (ZvErr err = SetArraySizeFromTDPtr(to->GetEltTDNoCopy(), n, d, static_cast<uint32_t>(count),
                                           keepHeader, flags)) {
        return err;
      }
    }
  }
  if (!*d) {
    if (variable || into.maxCount > 0) {
      ReportError(__LINE__, 0x80d56766, "CopySubArrayConvert?");
      return kBadArgument;
    }
    return kNoError;
  }
  if (!p) {
    std::memset(**d, 0, static_cast<size_t>(4 * n));
    return kNoError;
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t w = into.dims[i];
    if (variable) {
      Sizes(*d)[i] = specs[i].size;
    } else if (IsFixedWord(w)) {
      if (Sizes(*d)[i] != LowBits(w)) {
        ReportError(__LINE__, 0x72f0c39e, "fixed size array prealloc'd wrong?");
        return kBadArgument;
      }
    } else {
      Sizes(*d)[i] = specs[i].size < LowBits(w) ? specs[i].size : LowBits(w);
    }
  }
  std::vector<intptr_t> srcStrides(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) srcStrides[static_cast<size_t>(i)] = specs[i].stride;
  const std::vector<intptr_t> dstStrides = BlockStrides(n, Sizes(*d), into.s);
  const ConvertWalk walk{es, into.elt, n, sizes.data(), srcStrides.data(), Sizes(*d), dstStrides.data(), flags};
  if (ZvErr err = walk.Walk(0, p, **d + into.header)) return err;
  if (!postponed) return kNoError;
  if (into.elt->DataShape(1) != kDataShapePlain) {
    const NormalHandleAllocationInterface alloc;
    for (int32_t i = count; i < held; ++i) {
      uint8_t* e = **d + into.header + i * into.s;
      into.elt->DeflateData(e, e + into.s, 1, alloc);
    }
  }
  return DSSetHandleSize(*d, finalSize);
}

int32_t TDSubArrayImp::GetAlignment(ITargetPlatformAlignment* target) const {
  return target ? target->GetPointerSize() : static_cast<int32_t>(sizeof(void*));
}

ZvErr TDSubArrayImp::ShrinkData(void* begin, void*, int32_t, const HandleAllocationInterface&) const {
  if (begin) std::memset(begin, 0, static_cast<size_t>(DataSizeCore(nullptr)));
  return 0;
}

int32_t TDSubArrayImp::ReadData(QXDataReader*, void*, int32_t, int32_t* error) const {
  ReportError(__LINE__, 0xeabc5e6c, "ReadData does not handle subArrays!");
  if (error) *error = kBadArgument;
  return 0;
}

ZvErr TDSubArrayImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  if (src && dst) std::memmove(dst, src, static_cast<size_t>(DataSizeCore(nullptr)));
  return kNoError;
}

void TDSubArrayImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char indent[256];
  TDExtendDebugPrefix(prefix, indent);
  PrintLine(indent, "type = subarray");
  TDArrayBaseImp::PrintDebugStr(indent);
}

TDImpPtr TDArrayDataPtrImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDArrayDataPtrImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

int32_t TDArrayDataPtrImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  return target ? target->GetPointerSize() : static_cast<int32_t>(sizeof(void*));
}

void TDArrayDataPtrImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char indent[256];
  TDExtendDebugPrefix(prefix, indent);
  PrintLine(indent, "type = array data pointer");
  TDArrayBaseImp::PrintDebugStr(indent);
}

// --- Handles ------------------------------------------------------------------

namespace {

// Names the new implementation; false when the name cannot be stored.
bool Named(const TDImpPtr& imp, const unsigned char* name) {
  return !name || !name[0] || imp->SetName(name) == kNoError;
}

// A new implementation of kind Imp with nDims variable dimensions; null when
// memory runs out.
template <class Imp>
TDImpPtr NewArray(int32_t nDims, const TDImpPtr& elt, const unsigned char* name) {
  try {
    std::vector<int32_t> sizes(nDims > 0 ? static_cast<size_t>(nDims) : 0, -1);
    TDImpPtr imp(new Imp(elt, sizes.data(), nDims, TDNameImpPtr(), TDTypedefImpPtr()));
    return static_cast<TDArrayBaseImp*>(imp.get())->HasDims() && Named(imp, name) ? imp : TDImpPtr();
  } catch (...) {
    return TDImpPtr();
  }
}

template <class Imp>
TDImpPtr NewEmptyArray(const unsigned char* name) {
  try {
    TDImpPtr imp(new Imp(TDNameImpPtr(), TDTypedefImpPtr()));
    return static_cast<TDArrayBaseImp*>(imp.get())->HasDims() && Named(imp, name) ? imp : TDImpPtr();
  } catch (...) {
    return TDImpPtr();
  }
}

TDImpPtr CheckedIn(const TDImpPtr& imp) { return imp ? imp->CheckIn() : TDImpPtr(); }

}  // namespace

TDRArrayBase::TDRArrayBase(const TDImpPtr& imp, int32_t check)
    : TDRSingleContainer(imp, TDKindResult(imp, check, &TDImp::IsArrayBase), 1) {}
uint32_t TDRArrayBase::GetNumDims() const { return m_imp ? Base()->GetNumDims() : 0; }
int32_t TDRArrayBase::GetDimSize(uint32_t index) const { return m_imp ? Base()->GetDimSize(index) : 0; }
int32_t TDRArrayBase::BoundedOrFixed() const { return m_imp ? Base()->BoundedOrFixed() : kTooLarge; }
int32_t TDRArrayBase::IsWellFormed() const { return m_imp ? Base()->IsWellFormed() : -1; }
bool TDRArrayBase::IsColumnVector() const { return m_imp && (m_imp->GetFlags() & kTDFlagColumnVector) != 0; }

TDWArrayBase::TDWArrayBase(const TDImpPtr& imp, int32_t check)
    : TDWSingleContainer(imp, TDKindResult(imp, check, &TDImp::IsArrayBase), 1) {}
uint32_t TDWArrayBase::GetNumDims() const { return m_imp ? Base()->GetNumDims() : 0; }
int32_t TDWArrayBase::GetDimSize(uint32_t index) const { return m_imp ? Base()->GetDimSize(index) : 0; }
int32_t TDWArrayBase::BoundedOrFixed() const { return m_imp ? Base()->BoundedOrFixed() : kTooLarge; }
int32_t TDWArrayBase::IsWellFormed() const { return m_imp ? Base()->IsWellFormed() : -1; }
bool TDWArrayBase::IsColumnVector() const { return m_imp && (m_imp->GetFlags() & kTDFlagColumnVector) != 0; }
ZvErr TDWArrayBase::AddDim(int32_t word, int32_t position) const {
  return m_imp ? Base()->AddDim(word, position) : kGenericFailure;
}
ZvErr TDWArrayBase::RemoveDim(int32_t index) const { return m_imp ? Base()->RemoveDim(index) : kGenericFailure; }
ZvErr TDWArrayBase::RemoveAllDims() const { return m_imp ? Base()->RemoveAllDims() : kGenericFailure; }
ZvErr TDWArrayBase::SetDimSize(int32_t index, int32_t word) const {
  return m_imp ? Base()->SetDimSize(index, word) : kGenericFailure;
}
ZvErr TDWArrayBase::SetNumDims(int32_t n) const { return m_imp ? Base()->SetNumDims(n) : kGenericFailure; }
bool TDWArrayBase::SetIsColumnVector(bool on) const {
  if (!m_imp) return false;
  const bool was = (m_imp->GetFlags() & kTDFlagColumnVector) != 0;
  m_imp->SetFlagBits(kTDFlagColumnVector, on);
  return was;
}

TDRArray::TDRArray(const TDImpPtr& imp, int32_t check)
    : TDRArrayBase(imp, TDKindResult(imp, check, &TDImp::IsArrayOnly), 1) {}
TDRArray::TDRArray(int32_t nDims, const TDR& elt, const unsigned char* name)
    : TDRArray(CheckedIn(NewArray<TDArrayImp>(nDims, elt.GetImpPtr(), name)), 1) {}
TDRArray::TDRArray(const unsigned char* name) : TDRArray(CheckedIn(NewEmptyArray<TDArrayImp>(name)), 1) {}
TDWArray TDRArray::CheckOut() const { return m_imp ? TDWArray(m_imp->CloneOrCheckOut(), 1) : TDWArray(); }
TDRSubArray TDRArray::ConvertToSubArray() const {
  if (!m_imp) return TDRSubArray();
  TDImpPtr imp = Base()->ConvertTo(kTDSubArrayCode);
  // Marked checked in, though it is in no dictionary.
  if (imp) imp->SetFlagBits(kTDFlagReadOnly, true);
  return TDRSubArray(imp, 1);
}
void* TDRArray::GetFirstElementPtr(UHandle h, ITargetPlatformAlignment* target) const {
  if (!m_imp || !h || !*h) return nullptr;
  const TDImpPtr& elt = Base()->GetEltTDNoCopy();
  const int32_t sizes = 4 * static_cast<int32_t>(Base()->GetNumDims());
  return *h + (elt ? elt->AlignDatumCore(sizes, target) : sizes);
}
ZvErr TDRArray::SetArraySize(UHandle* h, uint32_t count) const {
  return m_imp ? static_cast<TDArrayImp*>(m_imp.get())->SetArraySize(h, count, 0, 0) : kGenericFailure;
}

TDWArray::TDWArray(const TDImpPtr& imp, int32_t check)
    : TDWArrayBase(imp, TDKindResult(imp, check, &TDImp::IsArrayOnly), 1) {}
TDWArray::TDWArray(int32_t nDims, const TDW& elt, const unsigned char* name)
    : TDWArray(NewArray<TDArrayImp>(nDims, elt.GetImpPtr(), name), 1) {}
TDWArray::TDWArray(const unsigned char* name) : TDWArray(NewEmptyArray<TDArrayImp>(name), 1) {}
TDRArray TDWArray::CheckIn() const { return m_imp ? TDRArray(m_imp->CheckIn(), 1) : TDRArray(); }
TDWArray TDWArray::Clone() const { return m_imp ? TDWArray(m_imp->CloneOrCheckOut(), 1) : TDWArray(); }
TDWSubArray TDWArray::ConvertToSubArray() const {
  return m_imp ? TDWSubArray(Base()->ConvertTo(kTDSubArrayCode), 1) : TDWSubArray();
}
void* TDWArray::GetFirstElementPtr(UHandle h, ITargetPlatformAlignment* target) const {
  return TDRArray(m_imp, 1).GetFirstElementPtr(h, target);
}

TDRSubArray::TDRSubArray(const TDImpPtr& imp, int32_t check)
    : TDRArrayBase(imp, TDKindResult(imp, check, &TDImp::IsSubArrayOnly), 1) {}
TDRSubArray::TDRSubArray(int32_t nDims, const TDR& elt, const unsigned char* name)
    : TDRSubArray(CheckedIn(NewArray<TDSubArrayImp>(nDims, elt.GetImpPtr(), name)), 1) {}
TDRSubArray::TDRSubArray(const unsigned char* name) : TDRSubArray(CheckedIn(NewEmptyArray<TDSubArrayImp>(name)), 1) {}
TDWSubArray TDRSubArray::CheckOut() const { return m_imp ? TDWSubArray(m_imp->CloneOrCheckOut(), 1) : TDWSubArray(); }
TDRArray TDRSubArray::ConvertToArray() const {
  if (!m_imp) return TDRArray();
  TDImpPtr imp = Base()->ConvertTo(kTDArrayCode);
  if (imp) imp->SetFlagBits(kTDFlagReadOnly, true);
  return TDRArray(imp, 1);
}

int32_t TDRSubArray::GetArrayPtrOffset(ITargetPlatformAlignment* target) const {
  return m_imp ? static_cast<TDSubArrayImp*>(m_imp.get())->GetArrayPtrOffset(target) : 0;
}
int32_t TDRSubArray::GetDimSizeOffset(uint32_t index, ITargetPlatformAlignment* target) const {
  return m_imp ? static_cast<TDSubArrayImp*>(m_imp.get())->GetDimSizeOffset(index, target) : 0;
}
int32_t TDRSubArray::GetStrideOffset(uint32_t index, ITargetPlatformAlignment* target) const {
  return m_imp ? static_cast<TDSubArrayImp*>(m_imp.get())->GetStrideOffset(index, target) : 0;
}

TDWSubArray::TDWSubArray(const TDImpPtr& imp, int32_t check)
    : TDWArrayBase(imp, TDKindResult(imp, check, &TDImp::IsSubArrayOnly), 1) {}
TDWSubArray::TDWSubArray(int32_t nDims, const TDW& elt, const unsigned char* name)
    : TDWSubArray(NewArray<TDSubArrayImp>(nDims, elt.GetImpPtr(), name), 1) {}
TDWSubArray::TDWSubArray(const unsigned char* name) : TDWSubArray(NewEmptyArray<TDSubArrayImp>(name), 1) {}
TDRSubArray TDWSubArray::CheckIn() const { return m_imp ? TDRSubArray(m_imp->CheckIn(), 1) : TDRSubArray(); }
TDWSubArray TDWSubArray::Clone() const { return m_imp ? TDWSubArray(m_imp->CloneOrCheckOut(), 1) : TDWSubArray(); }
TDWArray TDWSubArray::ConvertToArray() const {
  return m_imp ? TDWArray(Base()->ConvertTo(kTDArrayCode), 1) : TDWArray();
}

int32_t TDWSubArray::GetArrayPtrOffset(ITargetPlatformAlignment* target) const {
  return TDRSubArray(m_imp, 1).GetArrayPtrOffset(target);
}
int32_t TDWSubArray::GetDimSizeOffset(uint32_t index, ITargetPlatformAlignment* target) const {
  return TDRSubArray(m_imp, 1).GetDimSizeOffset(index, target);
}
int32_t TDWSubArray::GetStrideOffset(uint32_t index, ITargetPlatformAlignment* target) const {
  return TDRSubArray(m_imp, 1).GetStrideOffset(index, target);
}

TDRArrayDataPtr::TDRArrayDataPtr(const TDImpPtr& imp, int32_t check)
    : TDRArrayBase(imp, TDKindResult(imp, check, &TDImp::IsArrayDataPtr), 1) {}
TDRArrayDataPtr::TDRArrayDataPtr(int32_t nDims, const TDR& elt, const unsigned char* name)
    : TDRArrayDataPtr(CheckedIn(NewArray<TDArrayDataPtrImp>(nDims, elt.GetImpPtr(), name)), 1) {}
TDRArrayDataPtr::TDRArrayDataPtr(const unsigned char* name)
    : TDRArrayDataPtr(CheckedIn(NewEmptyArray<TDArrayDataPtrImp>(name)), 1) {}
TDWArrayDataPtr TDRArrayDataPtr::CheckOut() const {
  return m_imp ? TDWArrayDataPtr(m_imp->CloneOrCheckOut(), 1) : TDWArrayDataPtr();
}

TDWArrayDataPtr::TDWArrayDataPtr(const TDImpPtr& imp, int32_t check)
    : TDWArrayBase(imp, TDKindResult(imp, check, &TDImp::IsArrayDataPtr), 1) {}
TDWArrayDataPtr::TDWArrayDataPtr(int32_t nDims, const TDW& elt, const unsigned char* name)
    : TDWArrayDataPtr(NewArray<TDArrayDataPtrImp>(nDims, elt.GetImpPtr(), name), 1) {}
TDWArrayDataPtr::TDWArrayDataPtr(const unsigned char* name)
    : TDWArrayDataPtr(NewEmptyArray<TDArrayDataPtrImp>(name), 1) {}
TDRArrayDataPtr TDWArrayDataPtr::CheckIn() const {
  return m_imp ? TDRArrayDataPtr(m_imp->CheckIn(), 1) : TDRArrayDataPtr();
}
TDWArrayDataPtr TDWArrayDataPtr::Clone() const {
  return m_imp ? TDWArrayDataPtr(m_imp->CloneOrCheckOut(), 1) : TDWArrayDataPtr();
}

// --- Shared types and factories ------------------------------------------------------

const TDR& GetVoid1DTD() {
  static GlobalTypeEntry entry;
  if (entry.m_type.IsNull()) TDRegisterType(&entry, TDRArray(1, GetVoidTD(), nullptr));
  return entry.m_type;
}

const TDR& GetDimensionSpecifierTD() {
  static GlobalTypeEntry entry;
  if (entry.m_type.IsNull()) {
    TDWCluster cluster(Text("DimensionSpecifier"));
    TDWInt32 size;
    TDWPtr stride;
    if (!cluster.IsNull() && size.SetName(std::string("dimensionSize")) == kNoError &&
        stride.SetName(std::string("stride")) == kNoError && cluster.AppendEltTD(size) == kNoError &&
        cluster.AppendEltTD(stride) == kNoError) {
      TDRegisterType(&entry, cluster.CheckIn());
    }
  }
  return entry.m_type;
}

const TDR& GetSubArrayTD() {
  static GlobalTypeEntry entry;
  if (entry.m_type.IsNull()) {
    const TDR& spec = GetDimensionSpecifierTD();
    TDWCluster cluster(Text("SubArray"));
    TDWPtr dataPtr;
    TDWRepeatedBlock specs;
    if (!spec.IsNull() && !cluster.IsNull() && dataPtr.SetName(std::string("dataPtr")) == kNoError &&
        specs.SetName(std::string("dimensionSpecifier")) == kNoError && specs.SetEltTD(spec.CheckOut()) == kNoError &&
        specs.SetNumBlocks(1) == kNoError && cluster.AppendEltTD(dataPtr) == kNoError &&
        cluster.AppendEltTD(specs) == kNoError) {
      TDRegisterType(&entry, cluster.CheckIn());
    }
  }
  return entry.m_type;
}

namespace {

const TDR& DefaultSubArrayTD() {
  static GlobalTypeEntry entry;
  if (entry.m_type.IsNull()) TDRegisterType(&entry, TDWSubArray(static_cast<const unsigned char*>(nullptr)).CheckIn());
  return entry.m_type;
}

}  // namespace

QX_DEFINE_KIND_FACTORY(Array, new (std::nothrow) TDArrayImp(TDNameImpPtr(), TDTypedefImpPtr()),
                       GetVoid1DTD().GetImpPtr())
QX_DEFINE_KIND_FACTORY(SubArray, new (std::nothrow) TDSubArrayImp(TDNameImpPtr(), TDTypedefImpPtr()),
                       DefaultSubArrayTD().GetImpPtr())
QX_DEFINE_KIND_FACTORY(ArrayDataPtr, new (std::nothrow) TDArrayDataPtrImp(TDNameImpPtr(), TDTypedefImpPtr()),
                       TDImpPtr())

// --- Auto-indexing -----------------------------------------------------------------

TDR TDR::AutoIndexAddDim() const {
  if (IsArrayBase()) {
    TDWArrayBase w(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);
    if (w.IsNull() || w.AddDim(-1, 0) != kNoError) return TDR();
    return TDR(w.GetImpPtr()->CheckIn(), 1);
  }
  return TDRArray(1, *this, nullptr);
}

TDR TDR::AutoIndexEltTDR() const {
  if (IsMDT()) {
    const TDR elt = TDEltTD(TDMeasureDataEltTD(*this), 2);
    return elt.IsArrayBase() ? TDEltTD(elt, 0) : *this;
  }
  if (!IsArrayBase()) return TDR();
  if (TDArrayNumDims(*this) == 1) return TDEltTD(*this, 0);
  TDWArrayBase w(m_imp->CloneOrCheckOut(), 1);
  if (w.IsNull()) return TDR();
  w.GetImp()->SetTypedef(TDTypedefImpPtr());
  if (w.RemoveDim(0) != kNoError) return TDR();
  return TDR(w.GetImpPtr()->CheckIn(), 1);
}

// --- Copies between existing data ----------------------------------------------------

namespace {

// One side of a fixed-size copy: the first element and per dimension its
// size and byte stride.
struct Storage {
  uint8_t* first = nullptr;
  std::vector<int32_t> sizes;
  std::vector<intptr_t> strides;
};

Storage StorageOf(const TDArrayBaseImp& type, const void* datum) {
  Storage r;
  const ArrayShape a = ShapeOf(type);
  if (type.IsSubArrayOnly()) {
    const auto* view = static_cast<const HostSubArray*>(datum);
    const HostDimSpec* specs = DimSpecs(const_cast<void*>(datum));
    r.first = view->dataPtr;
    for (int32_t i = 0; i < a.n; ++i) {
      r.sizes.push_back(specs[i].size);
      r.strides.push_back(specs[i].stride);
    }
    return r;
  }
  UHandle h = *static_cast<const UHandle*>(datum);
  if (!h || DSGetHandleSize(h) < static_cast<uint32_t>(a.header)) return r;
  r.first = *h + a.header;
  r.sizes.assign(Sizes(h), Sizes(h) + a.n);
  r.strides = BlockStrides(a.n, Sizes(h), a.s);
  return r;
}

bool CompactStorage(const Storage& s, int32_t dim, int32_t eltSize) {
  const int32_t n = static_cast<int32_t>(s.sizes.size());
  for (int32_t i = dim; i < n; ++i) {
    const intptr_t inner = i == n - 1 ? eltSize : s.strides[static_cast<size_t>(i) + 1] * s.sizes[static_cast<size_t>(i) + 1];
    if (s.strides[static_cast<size_t>(i)] != inner) return false;
  }
  return true;
}

struct FixedSizeCopy {
  const TDImp* from;
  const TDImp* to;
  const Storage& src;
  const Storage& dst;
  int32_t n;
  bool sameType;  // plain elements of equal types move as bytes

  ZvErr Walk(int32_t dim, const uint8_t* s, uint8_t* d, bool reset) const {
    if (dim == n) return reset ? to->ResetToDefaultData(d) : TDCopyDataConvertImp(*from, *to, s, d, 0);
    const size_t k = static_cast<size_t>(dim);
    if (!reset && sameType && CompactStorage(src, dim, to->DataSizeCore(nullptr)) &&
        CompactStorage(dst, dim, to->DataSizeCore(nullptr)) &&
        std::equal(src.sizes.begin() + dim, src.sizes.end(), dst.sizes.begin() + dim)) {
      if (dst.sizes[k] > 0) std::memmove(d, s, static_cast<size_t>(dst.sizes[k] * dst.strides[k]));
      return kNoError;
    }
    for (int32_t i = 0; i < dst.sizes[k]; ++i) {
      const bool none = reset || i >= src.sizes[k];
      const ZvErr err = Walk(dim + 1, none ? nullptr : s + i * src.strides[k], d + i * dst.strides[k], none);
      if (err) return err;
    }
    return kNoError;
  }
};

}  // namespace

ZvErr TDRArrayBase::CopyArrayFixedSize(const TDRArrayBase& destType, void* dst, const void* src) const {
  const uint32_t n = GetNumDims();
  if (n != destType.GetNumDims() || !dst || !src) return kBadArgument;
  if (destType.IsNull() || n == 0 || IsNull()) return kNoError;
  const TDImp* from = Base()->GetEltTDNoCopy().get();
  const TDImp* to = destType.Base()->GetEltTDNoCopy().get();
  if (!from || !to) return kBadArgument;
  const Storage d = StorageOf(*destType.Base(), dst);
  if (!d.first) return kNoError;
  const Storage s = StorageOf(*Base(), src);
  const int32_t cmp = to->CmpTDCommon(from, 8);
  const bool same = (cmp == 0 || cmp == 1) && to->DataShape(1) == kDataShapePlain;
  const FixedSizeCopy copy{from, to, s, d, static_cast<int32_t>(n), same};
  return copy.Walk(0, s.first, d.first, s.first == nullptr);
}

// --- Text form ------------------------------------------------------------------------

namespace {

// The most dimensions a text may ask for: what a type record can hold. The
// text spells only the count, so the count is checked before the dimension
// words are allocated. An array has one at least: a record of none reads
// back as one of a single variable dimension, another type. And it has an
// element: one without cannot be written.
constexpr uint32_t kTextFormMaxDims = 0x7FFF;

// A new array kind Imp of dims variable dimensions of element, or of the
// given size words, checked in.
template <class Imp>
ZvErr MakeArrayKind(uint32_t dims, const int32_t* sizes, const TDR& element, TDR* out) {
  if (!out || dims == 0 || dims > kTextFormMaxDims || element.IsNull()) return kBadArgument;
  const TDImpPtr imp = NewArray<Imp>(static_cast<int32_t>(dims), element.GetImpPtr(), nullptr);
  if (!imp) return kOutOfMemory;
  for (uint32_t i = 0; sizes && i < dims; ++i) {
    if (ZvErr err = static_cast<TDArrayBaseImp*>(imp.get())->SetDimSize(static_cast<int32_t>(i), sizes[i])) return err;
  }
  const TDImpPtr interned = imp->CheckIn();
  if (!interned) return kOutOfMemory;
  *out = TDR(interned, 1);
  return kNoError;
}

}  // namespace

ZvErr TDTextFormMakeArray(uint32_t dims, const int32_t* fixedSizes, const TDR& element, TDR* out) {
  // An array's data are sized through its element, which cannot be an array
  // kind: its record would be refused when read back.
  if (!element.IsNull() && element.IsArrayBase()) return kBadArgument;
  return MakeArrayKind<TDArrayImp>(dims, fixedSizes, element, out);
}

ZvErr TDTextFormMakeSubArray(uint32_t dims, const TDR& element, TDR* out) {
  return MakeArrayKind<TDSubArrayImp>(dims, nullptr, element, out);
}

ZvErr TDTextFormMakeArrayDataPtr(int32_t dims, const TDR& element, TDR* out) {
  if (dims < 0) return kBadArgument;
  return MakeArrayKind<TDArrayDataPtrImp>(static_cast<uint32_t>(dims), nullptr, element, out);
}
