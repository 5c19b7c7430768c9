// The cluster kind: record layout of its elements for the host or a target,
// the lazily filled cache of the layout and shape answers, and the data
// operations that walk a datum element by element.

#include "typhold/TDCluster.h"

#include <cstring>
#include <new>

#include "TDCollectionKinds.h"
#include "typhold/TDArray.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDStreamAccess.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DebugStream.h"
#include "zorvik/NumericSupport.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVMemory.h"

namespace {

// The largest layout whose offsets stay in 31 bits through any alignment
// rounding (alignments are 16-bit). A cluster read from a record is refused
// beyond it; one built beyond it answers this size.
constexpr int64_t kLargestLayout = 0x7FFF0000;

// Tests only the low byte of a type code: 0x1205 has low byte 5 and counts as numeric, while a low
// byte of 0 or of 31 and above does not.
bool IsNumericCode(int32_t code) {
  int32_t low = code & 0xFF;
  return low >= 1 && low <= 30;
}

// Names are held as a length byte followed by the characters, so a match needs both the length
// byte and the bytes to agree. For example, "udf" matches only when p[0] is 3 and the next three
// bytes are u, d, f. A null type or an unnamed type never matches.
bool HasName(const TDImpPtr& t, const char* name) {
  if (!t || !t->GetNameNoCopy()) return false;
  const unsigned char* p = t->GetNamePStr();
  size_t n = strlen(name);
  return p && p[0] == n && memcmp(p + 1, name, n) == 0;
}

// True only for a type that exists and has no name; a null pointer is neither named nor unnamed.
bool Unnamed(const TDImpPtr& t) { return t && !t->GetNameNoCopy(); }

// The fixed set of element type codes whose data BlockCopyableSize may move as raw bytes; any
// other code, apart from a nested cluster checked on its own, stops block copying.
bool BlockCopyableCode(int32_t code) {
  return (code >= 0x01 && code <= 0x0A) || code == 0x0C || code == 0x0D || (code >= 0x15 && code <= 0x17) ||
         code == 0x19 || code == 0x1A || code == 0x1C || code == 0x1D;
}

// Visitor of the Boolean conversion: stops at the first 8-bit Boolean.
TDTraverseValue FindBoolean(TDImp* node, void*, TDImpPtr*) { return node->IsBool() ? 1 : 0; }
// Lets the Boolean search in CopyData descend into every nested type.
bool RecurseAlways(TDImp*, void*) { return true; }

// Drops const so that the const and non-const data walks can share the same pointer arithmetic.
uint8_t* Advance(const void* p, int32_t n) {
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) + n;
}

// Aligns an address the way AlignDatumCore aligns an offset.
uint8_t* AlignAddress(const TDImp& t, const void* p) {
  // Only the low 31 bits of the address go to AlignDatumCore, which takes an int offset. Alignment
  // works on the low bits, so the difference between the aligned and unaligned value is the
  // distance the pointer must move.
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  int aligned = t.AlignDatumCore(static_cast<int>(a & 0x7FFFFFFF), nullptr);
  // For example, if the element rounds an address ending in 0x1003 up to 0x1004, the pointer moves
  // forward by 1.
  return Advance(p, aligned - static_cast<int>(a & 0x7FFFFFFF));
}

}  // namespace

// --- Construction -------------------------------------------------------------

TDClusterImp::TDClusterImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDMultiContainerImp(name, typedefAttr),
      m_plan(nullptr),
      m_dataSize(0),
      m_alignment(0),
      m_dataShape(0),
      m_answerBits(0),
      m_validBits(0),
      m_cacheDSAlign(0) {}

// The element list is copied only when the base class created one.
TDClusterImp::TDClusterImp(const TDElementList& elements, const TDNameImpPtr& name,
                           const TDTypedefImpPtr& typedefAttr)
    : TDClusterImp(name, typedefAttr) {
  if (m_elements) *m_elements = elements;
}

TDClusterImp::~TDClusterImp() {
  // Unplannable() is a shared marker for a cluster that cannot be planned. It is never deleted
  // here, only plans this cluster built itself.
  if (m_plan != TDDataPlan::Unplannable()) delete m_plan;
}

TDImpPtr TDClusterImp::MakeEmptyImp() const {
  // With nothrow new, a failed allocation gives an empty pointer rather than an exception.
  return TDImpPtr(new (std::nothrow) TDClusterImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

// --- The cache ------------------------------------------------------------------

bool TDClusterImp::CacheValid(uint8_t bit) const {
  // An answer counts only if the cache was filled under the host alignment now in force and its
  // own bit is set. Any change of TDGetDSAlign makes every cached answer invalid at once.
  return __atomic_load_n(&m_cacheDSAlign, __ATOMIC_ACQUIRE) == TDGetDSAlign() &&
         (__atomic_load_n(&m_validBits, __ATOMIC_ACQUIRE) & bit) != 0;
}

void TDClusterImp::ClaimCache() const {
  const int32_t now = TDGetDSAlign();
  // The valid bits are cleared before the new alignment is stamped. Otherwise, answers computed
  // under the old alignment would look valid under the new one.
  if (__atomic_load_n(&m_cacheDSAlign, __ATOMIC_ACQUIRE) == now) return;
  __atomic_store_n(&m_validBits, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&m_cacheDSAlign, now, __ATOMIC_RELEASE);
}

// The answer bit is written before its valid bit is set with release ordering. A reader that sees
// the valid bit through CacheValid's acquire load therefore also sees the answer.
void TDClusterImp::StoreAnswer(uint8_t bit, bool answer) const {
  ClaimCache();
  if (answer) {
    __atomic_fetch_or(&m_answerBits, bit, __ATOMIC_RELAXED);
  } else {
    __atomic_fetch_and(&m_answerBits, static_cast<uint8_t>(~bit), __ATOMIC_RELAXED);
  }
  __atomic_fetch_or(&m_validBits, bit, __ATOMIC_RELEASE);
}

ZvErr TDClusterImp::AppendEltTD(const TD& type) {
  // Layout and shape answers depend on the elements, so the cache is cleared before each change to
  // the element list, here and in the four edits below.
  ClearCache();
  return TDMultiContainerImp::AppendEltTD(type);
}
ZvErr TDClusterImp::InsertEltTDAt(const TD& type, uint32_t index) {
  ClearCache();
  return TDMultiContainerImp::InsertEltTDAt(type, index);
}
ZvErr TDClusterImp::ReplaceEltTDAt(const TD& type, uint32_t index) {
  ClearCache();
  return TDMultiContainerImp::ReplaceEltTDAt(type, index);
}
ZvErr TDClusterImp::RemoveEltTD(uint32_t index) {
  ClearCache();
  return TDMultiContainerImp::RemoveEltTD(index);
}
ZvErr TDClusterImp::RemoveAllEltTDs() {
  ClearCache();
  return TDMultiContainerImp::RemoveAllEltTDs();
}

// --- The data plan ----------------------------------------------------------------

const TDDataPlan* TDClusterImp::DataPlan() const {
  // The plan is built on the first call and then kept for the life of the cluster.
  TDDataPlan* plan = __atomic_load_n(&m_plan, __ATOMIC_ACQUIRE);
  if (!plan) {
    // Only a checked-in cluster never changes.
    if (!IsReadOnlyTD() || !TDDataPlansEnabled()) return nullptr;
    TDDataPlan* built = TDDataPlan::Build(*this);
    if (!built) return nullptr;
    TDDataPlan* expected = nullptr;
    // Two threads may both build a plan. The compare-exchange keeps the first one stored, and the
    // loser frees its own copy unless that copy is the shared unplannable marker.
    if (__atomic_compare_exchange_n(&m_plan, &expected, built, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      plan = built;
    } else {
      // Another first use won; its plan is the same.
      if (built != TDDataPlan::Unplannable()) delete built;
      plan = expected;
    }
  }
  // A stored plan that is the unplannable marker, or is otherwise unusable, is reported as no
  // plan, so callers fall back to the element walk.
  return plan->Usable() ? plan : nullptr;
}

TDDataStep TDClusterImp::DataStep() const {
  // A cluster's data are always described as inline within its parent's datum.
  TDDataStep step;
  step.kind = TDStepKind::kInline;
  return step;
}

// --- Layout ---------------------------------------------------------------------

int32_t TDClusterImp::GetAlignment(ITargetPlatformAlignment* target) const {
  // p is the target's data alignment, or the host's when no target is given. At 1 or below,
  // everything is packed and the cluster alignment is p itself.
  int32_t p = target ? target->GetDataAlignment() : TDGetDSAlign();
  if (p <= 1) return p;
  // In aggregate alignment mode 1, the target aligns every cluster to the full data alignment,
  // whatever its elements are.
  if (target && target->GetAggregateAlignmentMode() == 1) return p;
  if (!target && CacheValid(kCacheAlignment)) return m_alignment;
  // The alignment is the largest element alignment, starting at 1 when an element list exists. The
  // loop stops early once it reaches p, since no element can raise it further. For example, with p
  // = 8 and elements aligned to 2 and 4, the result is 4.
  int32_t a = m_elements ? 1 : 0;
  for (uint32_t i = 0; i < GetNumElts() && a < p; ++i) {
    int32_t e = (*m_elements)[i]->GetAlignment(target);
    if (e > a) a = e;
  }
  // Only host answers are cached, because a target's alignment rules can differ from call to call.
  if (!target) {
    ClaimCache();
    m_alignment = static_cast<uint8_t>(a);
    __atomic_fetch_or(&m_validBits, kCacheAlignment, __ATOMIC_RELEASE);
  }
  return a;
}

int32_t TDClusterImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  // Offsets grow in 64 bits so that a sum of large element sizes cannot wrap. The walk stops once
  // it passes kLargestLayout.
  if (!target && CacheValid(kCacheDataSize)) return m_dataSize;
  int64_t offset = 0;
  for (uint32_t i = 0; i < GetNumElts() && offset <= kLargestLayout; ++i) {
    const TDImp& elt = *(*m_elements)[i];
    // Each element starts at the previous end, rounded to the element's alignment. For example, an
    // int8 followed by an int32 that aligns to 4 ends at 1, then starts at 4 and ends at 8.
    offset = int64_t{elt.AlignDatumCore(static_cast<int>(offset), target)} + elt.DataSizeCore(target);
  }
  const int32_t size =
      offset > kLargestLayout ? static_cast<int32_t>(kLargestLayout) : AlignDatumCore(static_cast<int>(offset), target);
  if (!target) {
    ClaimCache();
    m_dataSize = size;
    __atomic_fetch_or(&m_validBits, kCacheDataSize, __ATOMIC_RELEASE);
  }
  return size;
}

ZvErr TDClusterImp::ConstructTD(TDDataReader* reader) {
  if (ZvErr err = TDMultiContainerImp::ConstructTD(reader)) return err;
  // The elements' sizes come from the record: their sum must be a layout.
  if (DataSizeCore(nullptr) < kLargestLayout) return kNoError;
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x4b1e0c67);
  ds << "cluster of " << GetNumElts() << " elements is too large";
  ds.Process();
  reader->SetError(kOutOfRange);
  return kOutOfRange;
}

// An out-of-range index, or a cluster without an element list, gives offset 0.
int32_t TDClusterImp::GetEltOffset(uint32_t index, ITargetPlatformAlignment* target) const {
  if (!m_elements || index >= GetNumElts()) return 0;
  int offset = 0;
  for (uint32_t k = 0; k < index; ++k) {
    // Each step adds the size of element k, then aligns for element k+1. For example, with an int8
    // and an int32 aligned to 4, index 1 gives 0 + 1 = 1, which rounds up to 4.
    offset = (*m_elements)[k + 1]->AlignDatumCore(offset + (*m_elements)[k]->DataSizeCore(target), target);
  }
  return offset;
}

// --- Recognised shapes ------------------------------------------------------------

int32_t TDClusterImp::IsNumericClust() const {
  // An empty cluster counts as numeric, since the loop never runs and the answer stays true.
  if (CacheValid(kCacheNumericClust)) return AnswerBit(kCacheNumericClust);
  bool answer = true;
  for (uint32_t i = 0; i < GetNumElts() && answer; ++i) answer = (*m_elements)[i]->IsNumeric() != 0;
  StoreAnswer(kCacheNumericClust, answer);
  return answer;
}

int32_t TDClusterImp::DefinedType(int32_t arg) const {
  if (CacheValid(kCacheDefinedType)) return 1;
  // An empty cluster is never a defined type. Each element is asked with the same arg, and the
  // loop stops at the first element that is not.
  bool answer = GetNumElts() > 0;
  for (uint32_t i = 0; i < GetNumElts() && answer; ++i) answer = (*m_elements)[i]->DefinedType(arg) != 0;
  // Only a true answer is kept: a false one is asked again every time.
  if (answer) StoreAnswer(kCacheDefinedType, true);
  return answer;
}

int32_t TDClusterImp::IsSemiGeneric() const {
  // True if any element is generic or semi-generic; an empty cluster answers false.
  if (CacheValid(kCacheSemiGeneric)) return AnswerBit(kCacheSemiGeneric);
  bool answer = false;
  for (uint32_t i = 0; i < GetNumElts() && !answer; ++i) {
    const TDImpPtr& elt = (*m_elements)[i];
    answer = elt->IsGeneric() || elt->IsSemiGeneric();
  }
  StoreAnswer(kCacheSemiGeneric, answer);
  return answer;
}

int32_t TDClusterImp::IsErrorCluster(int32_t anyInteger) const {
  // The shape is checked on every call and not cached: three elements, a Boolean, a numeric and a
  // string.
  if (GetNumElts() != 3) return 0;
  const TDImpPtr& status = (*m_elements)[0];
  const TDImpPtr& code = (*m_elements)[1];
  const TDImpPtr& source = (*m_elements)[2];
  if (!status->IsBool() || !code->IsNumeric() || !source->IsStringOnly()) return 0;
  int32_t c = code->GetTypeCode();
  if (c == kTDInt32Code) return 1;
  // An int32 code always qualifies. Other numeric codes qualify only when anyInteger is set and
  // NumClass gives 0 or 1 for them.
  return (anyInteger && IsNumericCode(c) && NumClass(c) <= 1 && NumClass(c) >= 0) ? 1 : 0;
}

int32_t TDClusterImp::IsChartHistTD() const {
  // The pattern is six elements. Elements 0 and 5 are clusters of three unnamed int32 values
  // followed by an array. Between them sit an unnamed int32, two unnamed int16 values and an
  // unnamed uint32.
  if (CacheValid(kCacheChartHist)) return AnswerBit(kCacheChartHist);
  auto isHistCluster = [](const TDImpPtr& t) {
    if (!t->IsClust()) return false;
    const auto* c = static_cast<const TDClusterImp*>(t.get());
    if (c->GetNumElts() != 4) return false;
    for (uint32_t i = 0; i < 3; ++i) {
      const TDImpPtr& e = c->GetEltTDNoCopy(i);
      if (!Unnamed(e) || e->GetTypeCode() != kTDInt32Code) return false;
    }
    return c->GetEltTDNoCopy(3)->IsArray() != 0;
  };
  auto unnamedOf = [](const TDImpPtr& t, int16_t code) { return Unnamed(t) && t->GetTypeCode() == code; };
  bool answer = GetNumElts() == 6 && isHistCluster((*m_elements)[0]) && isHistCluster((*m_elements)[5]) &&
                unnamedOf((*m_elements)[1], kTDInt32Code) && unnamedOf((*m_elements)[2], kTDInt16Code) &&
                unnamedOf((*m_elements)[3], kTDInt16Code) && unnamedOf((*m_elements)[4], kTDUInt32Code);
  StoreAnswer(kCacheChartHist, answer);
  return answer;
}

int32_t TDClusterImp::IsFPDCOOpData() const {
  if (CacheValid(kCacheFPDCOOpData)) return AnswerBit(kCacheFPDCOOpData);
  bool answer = false;
  if (GetNumElts() == 6) {
    const TDImpPtr& udf = (*m_elements)[0];
    // The first element must be a cluster named "udf" with three named elements of codes uint32,
    // pointer or uint32, and uint32.
    bool head = udf->IsClust() && HasName(udf, "udf");
    if (head) {
      const auto* c = static_cast<const TDClusterImp*>(udf.get());
      head = c->GetNumElts() == 3;
      for (uint32_t i = 0; head && i < 3; ++i) head = c->GetEltTDNoCopy(i)->GetNameNoCopy() ? true : false;
      if (head) {
        int16_t c0 = c->GetEltTDNoCopy(0)->GetTypeCode();
        int16_t c1 = c->GetEltTDNoCopy(1)->GetTypeCode();
        int16_t c2 = c->GetEltTDNoCopy(2)->GetTypeCode();
        head = c0 == kTDUInt32Code && (c1 == kTDPtrCode || c1 == kTDUInt32Code) && c2 == kTDUInt32Code;
      }
    }
    if (head) {
      int32_t code = (*m_elements)[1]->GetTypeCode();
      // Element 1 only supplies the code the last four elements must carry. For a numeric code,
      // the variant with bit 0x10 cleared is also accepted, so 0x1A allows 0x1A or 0x0A.
      int32_t plain = IsNumericCode(code) ? (code & ~0x10) : code;
      // Position i of elements 2 to 5 accepts either name at index i of the two lists. For
      // example, element 3 may be "txd" or "exd".
      static const char* const kFirst[4] = {"dfd", "txd", "old", "ext"};
      static const char* const kSecond[4] = {"dfd", "exd", "txd", "old"};
      answer = true;
      for (uint32_t i = 0; answer && i < 4; ++i) {
        const TDImpPtr& e = (*m_elements)[i + 2];
        int32_t ec = e->GetTypeCode();
        answer = (ec == plain || ec == code) && (HasName(e, kFirst[i]) || HasName(e, kSecond[i]));
      }
    }
  }
  StoreAnswer(kCacheFPDCOOpData, answer);
  return answer;
}

int32_t TDClusterImp::UnephemeralizeTD(int32_t keep) {
  // The result ORs the cluster's own answer with each element's answer, skipping null elements.
  int32_t r = TDImp::UnephemeralizeTD(keep);
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    const TDImpPtr& elt = (*m_elements)[i];
    if (elt) r |= elt->UnephemeralizeTD(keep);
  }
  return r;
}

// --- Data -----------------------------------------------------------------------
//
// Elements whose data are nothing (HasNoData: size 0 under the host's
// layout) are passed by every walk over a datum once their address is
// aligned: however often a shared empty sub-type occurs in the type, a datum
// costs its data.

bool TDClusterImp::ComputeHasNoData() const {
  // An empty cluster has no data.
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    if (!(*m_elements)[i]->HasNoData()) return false;
  }
  return true;
}

DataShapes TDClusterImp::ComputeDataShape(int32_t inMemory) const {
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    const TDImp& elt = *(*m_elements)[i];
    // Elements without data never affect the shape. The first element with data whose shape is not
    // plain makes the whole cluster non-plain.
    if (!elt.HasNoData() && elt.DataShape(inMemory) != kDataShapePlain) return static_cast<DataShapes>(1);
  }
  return kDataShapePlain;
}

DataShapes TDClusterImp::DataShape(int32_t inMemory) const {
  // Only the in-memory shape is cached; the other shape is recomputed on each call.
  if (!inMemory) return ComputeDataShape(0);
  if (CacheValid(kCacheDataShape)) return static_cast<DataShapes>(m_dataShape);
  DataShapes shape = ComputeDataShape(1);
  ClaimCache();
  m_dataShape = static_cast<uint8_t>(shape);
  __atomic_fetch_or(&m_validBits, kCacheDataShape, __ATOMIC_RELEASE);
  return shape;
}

int32_t TDClusterImp::IsFlatDataFixedSize() const {
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    const TDImp& elt = *(*m_elements)[i];
    // Elements without data are ignored, so a cluster of only such elements counts as fixed size.
    if (!elt.HasNoData() && !elt.IsFlatDataFixedSize()) return 0;
  }
  return 1;
}

int32_t TDClusterImp::BlockCopyableSize() const {
  // Block copying needs plain data, each element of an allowed code or a nested cluster that is
  // itself block copyable, and no padding.
  if (DataShape(1) != kDataShapePlain) return 0;
  int32_t sum = 0;
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    const TDImpPtr& elt = (*m_elements)[i];
    // Nothing to move.
    if (elt->HasNoData()) continue;
    int32_t code = elt->GetTypeCode();
    bool ok = BlockCopyableCode(code) ||
              (code == kTDClusterCode && static_cast<const TDClusterImp*>(elt.get())->BlockCopyableSize() > 0);
    if (!ok) return 0;
    sum += elt->DataSizeCore(nullptr);
  }
  // Any padding between elements or at the end makes the sum differ from the layout size. For
  // example, an int8 and an int32 padded to 8 bytes sum to 5, not 8, so the answer is 0.
  return sum == DataSizeCore(nullptr) ? sum : 0;
}

ZvErr TDClusterImp::InflateDefData(void* data, int32_t keep, int32_t clear, int32_t f3) const {
  // The scope object stays alive while every element inflates its default data.
  const TDDefaultDataScope scope;
  // With keep at 0 and clear set, the whole datum, padding included, is zeroed before the elements
  // fill in their defaults.
  if (keep == 0 && clear) ClearMem(data, static_cast<size_t>(DataSizeCore(nullptr)));
  uint8_t* a = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    const TDImp& elt = *(*m_elements)[i];
    // Each element's address is aligned before it is used, even for an element without data, so
    // the next element starts where the layout puts it.
    a = AlignAddress(elt, a);
    if (elt.HasNoData()) continue;
    ZvErr err = elt.InflateDefData(a, keep, clear, f3);
    // The first element that fails stops the walk, leaving later elements uninflated.
    if (err) return err;
    a += elt.DataSizeCore(nullptr);
  }
  return kNoError;
}

ZvErr TDClusterImp::DeflateData(void* begin, void* end, int32_t dispose, const HandleAllocationInterface& alloc) const {
  // A null or empty range releases nothing.
  if (!begin || begin >= end) return 0;
  int32_t released = 0;
  uint8_t* a = static_cast<uint8_t*>(begin);
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    const TDImp& elt = *(*m_elements)[i];
    a = AlignAddress(elt, a);
    if (elt.HasNoData()) continue;
    uint8_t* eltEnd = a + elt.DataSizeCore(nullptr);
    // Each element's range ends at its own size, clipped to the caller's end, so a partial datum
    // passes only the bytes it has. The released counts of all elements are summed.
    released += elt.DeflateData(a, eltEnd < end ? eltEnd : end, dispose, alloc);
    a = eltEnd;
  }
  return released;
}

ZvErr TDClusterImp::ShrinkData(void* begin, void* end, int32_t keep, const HandleAllocationInterface& alloc) const {
  int32_t released = 0;
  uint8_t* a = static_cast<uint8_t*>(begin);
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    const TDImp& elt = *(*m_elements)[i];
    a = AlignAddress(elt, a);
    if (elt.HasNoData()) continue;
    uint8_t* eltEnd = a + elt.DataSizeCore(nullptr);
    // As in DeflateData, each element's range is clipped to the caller's end, and the amounts
    // released are summed.
    released += elt.ShrinkData(a, eltEnd < end ? eltEnd : end, keep, alloc);
    a = eltEnd;
  }
  return released;
}

ZvErr TDClusterImp::ResetToDefaultData(void* data) const {
  const TDDefaultDataScope scope;
  uint8_t* a = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    const TDImp& elt = *(*m_elements)[i];
    a = AlignAddress(elt, a);
    if (elt.HasNoData()) continue;
    ZvErr err = elt.ResetToDefaultData(a);
    if (err) return err;
    a += elt.DataSizeCore(nullptr);
  }
  return kNoError;
}

// With null data, the size is computed from the type alone. The address is then neither aligned
// nor advanced, and each element receives null.
uint32_t TDClusterImp::FlatDataSize(QXDataWriter* writer, const void* data) const {
  uint32_t sum = 0;
  const uint8_t* a = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    const TDImp& elt = *(*m_elements)[i];
    if (a) a = AlignAddress(elt, a);
    if (elt.HasNoData()) continue;
    sum += elt.FlatDataSize(writer, a);
    if (a) a += elt.DataSizeCore(nullptr);
  }
  return sum;
}

int32_t TDClusterImp::VerifyData(const void* data, const QXContext* context) const {
  // Plain data have nothing to check.
  if (DataShape(1) == kDataShapePlain) return 0;
  int offset = 0;
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    const TDImp& elt = *(*m_elements)[i];
    // Offsets here are relative to the datum's start and aligned with host rules. The other walks
    // in this file align absolute addresses instead.
    offset = elt.AlignDatumCore(offset, nullptr);
    if (elt.HasNoData()) continue;
    int32_t r = elt.VerifyData(static_cast<const uint8_t*>(data) + offset, context);
    // The first element that reports a problem is logged with its offset, and its code is
    // returned.
    if (r) {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo);
      ds << "##VerifyData err " << DbgFmtHex(static_cast<uint32_t>(r)) << " at type="
         << DbgFmtNum("0x%04x", static_cast<uint32_t>(GetTypeCode() & 0xFFFF)) << ", data=" << DbgFmtPtr(data)
         << ", eltOffset=" << DbgFmtHex(static_cast<uint32_t>(offset));
      ds.Process();
      return r;
    }
    offset += elt.DataSizeCore(nullptr);
  }
  return 0;
}

int32_t TDClusterImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  // A plan made and usable knows what the cluster's shape would answer. The
  // usual read, through such a plan, is kept free of the set-up of the rest.
  const TDDataPlan* plan = __atomic_load_n(&m_plan, __ATOMIC_ACQUIRE);
  if (plan && plan->TakesReads() && plan->UsableNow()) return plan->ReadFor(*this, reader, data, count, error);
  return ReadDataInGeneral(false, reader, data, count, error);
}

// The read without a usable plan, or one that left the datum to the
// elements (`declined`: it is then not asked again).
__attribute__((noinline)) int32_t TDClusterImp::ReadDataInGeneral(bool declined, QXDataReader* reader, void* data,
                                                                  int32_t count, int32_t* error) const {
  int32_t consumed = 0;
  if (!declined) {
    // A single element that fills the whole layout has the same data as the cluster, so it reads
    // all count data itself.
    if (GetNumElts() == 1 && (*m_elements)[0]->DataSizeCore(nullptr) == DataSizeCore(nullptr)) {
      return (*m_elements)[0]->ReadData(reader, data, count, error);
    }
    const TDDataPlan* plan = TDClusterImp::DataPlan();
    // The plan reads the data when it can and reports false when it leaves them to the elements.
    if (plan && plan->Read(reader, data, count, error, &consumed)) return consumed;
  }
  uint8_t* a = static_cast<uint8_t*>(data);
  BinDataReader* bin = TDReaderBase(reader);
  InputBuf* input = bin ? bin->GetBuffer() : nullptr;
  const bool stores = DataSizeCore(nullptr) != 0;
  // The walk stops at the first error, both between data and between elements.
  for (int32_t n = 0; n < count && *error == 0; ++n) {
    const uint32_t before = input ? input->GetPosition() : 0;
    for (uint32_t i = 0; i < GetNumElts() && *error == 0; ++i) {
      const TDImp& elt = *(*m_elements)[i];
      if (a) a = AlignAddress(elt, a);
      if (elt.HasNoData()) continue;
      consumed += elt.ReadData(reader, a, 1, error);
      if (a) a += elt.DataSizeCore(nullptr);
    }
    // Rounding to the cluster's alignment after each datum skips trailing padding, so the next
    // datum starts one layout size further on.
    if (a) a = AlignAddress(*this, a);
    // A datum without storage that consumed nothing leaves every later turn
    // the same as this one: a count from the stream (up to 2^31) must not
    // turn on input it never consumes.
    if (!stores && input && input->GetPosition() == before) break;
  }
  return consumed;
}

int32_t TDClusterImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  // A usable plan knows that the cluster neither hands its data to its one
  // element nor is one block, whatever the writer's converter: the data go
  // to it without asking the writer.
  const TDDataPlan* plan = __atomic_load_n(&m_plan, __ATOMIC_ACQUIRE);
  if (plan && plan->TakesWrites() && plan->UsableNow()) return plan->WriteFor(*this, writer, data, count, error);
  return WriteDataInGeneral(false, writer, data, count, error);
}

// The write without a usable plan, or one that left the datum to the
// elements (`tried`: it is then not asked again).
__attribute__((noinline)) int32_t TDClusterImp::WriteDataInGeneral(bool tried, QXDataWriter* writer, const void* data,
                                                                   int32_t count, int32_t* error) const {
  const TDDataPlan* plan = __atomic_load_n(&m_plan, __ATOMIC_ACQUIRE);
  int32_t written = 0;
  if (GetNumElts() == 1 && (*m_elements)[0]->DataSizeCore(nullptr) == DataSizeCore(nullptr)) {
    return (*m_elements)[0]->WriteData(writer, data, count, error);
  }
  const uint8_t* a = static_cast<const uint8_t*>(data);
  BinDataWriter* bin = TDWriterBase(writer);
  // With no plan, a plan that reports a block size, or an unusable plan, the cluster first tries
  // writing whole data as raw bytes.
  if (!plan || plan->BlockSize() > 0 || !plan->Usable()) {
    int32_t block =
        (a && bin && bin->GetEndianizer() && !bin->GetEndianizer()->IsSwapping()) ? BlockCopyableSize() : 0;
    if (block > 0) {
      for (int32_t n = 0; n < count && *error == 0; ++n) {
        // Each datum is one block of the layout size. The writer's error is checked after every
        // block and ends the loop.
        written += static_cast<int32_t>(bin->WriteBytes(a, static_cast<uint32_t>(block)));
        *error = bin->GetError();
        a += block;
      }
      return written;
    }
    plan = TDClusterImp::DataPlan();
  }
  // A plan already tried by the caller is not asked again.
  if (!tried && plan && plan->Write(writer, data, count, error, &written)) return written;
  OutputBuf* output = bin ? bin->GetBuffer() : nullptr;
  const bool stores = DataSizeCore(nullptr) != 0;
  for (int32_t n = 0; n < count && *error == 0; ++n) {
    const uint32_t before = output ? output->GetPosition() : 0;
    for (uint32_t i = 0; i < GetNumElts() && *error == 0; ++i) {
      const TDImp& elt = *(*m_elements)[i];
      if (a) a = AlignAddress(elt, a);
      if (elt.HasNoData()) continue;
      written += elt.WriteData(writer, a, 1, error);
      if (a) a += elt.DataSizeCore(nullptr);
    }
    if (a) a = AlignAddress(*this, a);
    // As when reading: a datum without storage that wrote nothing makes
    // every later turn the same (a repeat count from a record is up to 2^31).
    if (!stores && output && output->GetPosition() == before) break;
  }
  return written;
}

ZvErr TDClusterImp::CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const {
  if (!(flags & 0x1)) {
    if (DataShape(1) == kDataShapePlain) {
      // A plain datum, padding included, moves as one block of the layout size.
      MoveBlock(src, dst, static_cast<size_t>(DataSizeCore(nullptr)));
      return kNoError;
    }
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < GetNumElts(); ++i) {
      const TDImp& elt = *(*m_elements)[i];
      // Source and destination share this layout, so the source advances by the same alignment
      // step as the destination.
      uint8_t* aligned = AlignAddress(elt, d);
      s += aligned - d;
      d = aligned;
      if (elt.HasNoData()) continue;
      ZvErr err = elt.CopyData(s, d, flags, context);
      if (err) return err;
      int32_t size = elt.DataSizeCore(nullptr);
      s += size;
      d += size;
    }
    return kNoError;
  }
  // Boolean conversion: the destination is laid out as this cluster with its
  // Booleans switched to the other kind.
  TDImpPtr copy = CloneOrCheckOut();
  if (!copy) return kOutOfMemory;
  int32_t holdsBool = copy->TraverseSelf(FindBoolean, nullptr, RecurseAlways) != 0 ? 1 : 0;
  copy->MutateBooleanTD(&copy, holdsBool);
  const auto* target = static_cast<const TDClusterImp*>(copy.get());
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  // Source and destination are walked with their own layouts, because switching the Boolean kind
  // can change sizes and alignments. An element with data on either side is copied.
  for (uint32_t i = 0; i < GetNumElts() && i < target->GetNumElts(); ++i) {
    const TDImp& from = *(*m_elements)[i];
    const TDImp& to = *target->GetEltTDNoCopy(i);
    s = AlignAddress(from, s);
    d = AlignAddress(to, d);
    if (from.HasNoData() && to.HasNoData()) continue;
    ZvErr err = from.CopyData(s, d, flags, context);
    if (err) return err;
    s += from.DataSizeCore(nullptr);
    d += to.DataSizeCore(nullptr);
  }
  return kNoError;
}

ZvErr TDClusterImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const {
  if (destination && destination->GetTypeCode() == kTDClusterCode) {
    const auto* to = static_cast<const TDClusterImp*>(destination);
    // Element counts must match one for one; any difference fails before anything is copied.
    if (to->GetNumElts() != GetNumElts()) {
      DebugStream ds(__FILE__, __LINE__, kDbgError, 0xf8fde404);
      ds << "CopyDataConvert elts=" << to->GetNumElts() << ", eltsSrc=" << GetNumElts();
      ds.Process();
      return kBadArgument;
    }
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < GetNumElts(); ++i) {
      const TDImp& from = *(*m_elements)[i];
      const TDImp& into = *to->GetEltTDNoCopy(i);
      s = AlignAddress(from, s);
      d = AlignAddress(into, d);
      // With flag 0x2, array elements are skipped but their space is still passed over. The flag
      // is removed for the elements, so nested arrays are converted.
      if (!((flags & 0x2) && from.IsArray())) {
        ZvErr err = TDCopyDataConvertImp(from, into, s, d, flags & ~0x2);
        if (err) return err;
      }
      s += from.DataSizeCore(nullptr);
      d += into.DataSizeCore(nullptr);
    }
    return kNoError;
  }
  if (destination && destination->GetTypeCode() == kTDArrayCode) {
    int32_t result = 0;
    // ConvertClusterToArray reports whether it handled the conversion. If it did not, the call
    // falls through to the error below.
    if (ConvertClusterToArray(this, destination, src, dst, flags, &result)) return result;
  }
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x1286f6a2);
  ds << "CopyDataConvert:  destination is not a cluster!";
  ds.Process();
  return kBadArgument;
}

// --- Comparison, visiting, printing -------------------------------------------------

int32_t TDClusterImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  // With option 0x100, a set or map collection is compared through the cluster's count and array
  // elements, which must be a uint32 and an array base.
  if ((options & 0x100) && (other->IsSetCollection() || other->IsMapCollection())) {
    // The collections compare their contained types with this cluster's
    // count and array elements; a cluster too short to hold them differs.
    if (GetNumElts() < 2 || (*m_elements)[0]->GetTypeCode() != kTDUInt32Code || !(*m_elements)[1]->IsArrayBase()) {
      return 0x100;
    }
    return tdcollection::CompareClusterWithCollection(this, other, options);
  }
  if (!other->IsClust()) return 0x100;
  const auto* theirs = static_cast<const TDClusterImp*>(other);
  if (theirs->GetNumElts() != GetNumElts()) return 0x1000;
  int32_t result = 0;
  // The walk stops as soon as the result holds any of the bits 0x100, 0x200 or 0x1000. Elements
  // that are the very same type are skipped without comparing.
  for (uint32_t i = 0; i < GetNumElts() && !(result & 0x1300); ++i) {
    const TDImpPtr& mine = (*m_elements)[i];
    const TDImpPtr& their = theirs->GetEltTDNoCopy(i);
    if (mine == their) continue;
    result |= mine->CmpTDCommon(their.get(), options);
  }
  return result;
}

QX_TD_VISIT_FALLBACK(Cluster)

void TDClusterImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRCluster, TDWCluster>(this, visitor); }

void TDClusterImp::PrintDebugStr(const unsigned char* prefix) const {
  // The extended prefix is written into a 256-byte buffer and shared by the header line and the
  // base class's listing of the elements.
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << reinterpret_cast<const char*>(inner) << "type = cluster";
    ds.Process();
  }
  TDMultiContainerImp::PrintDebugStr(inner);
}

// --- Handles ------------------------------------------------------------------

namespace {

// A null or empty name gives an unnamed cluster. If setting the name fails, the result is null.
TDImpPtr NewCluster(const unsigned char* name) {
  TDImpPtr imp(new (std::nothrow) TDClusterImp(TDNameImpPtr(), TDTypedefImpPtr()));
  if (imp && name && name[0]) {
    if (imp->SetName(name) != kNoError) return TDImpPtr();
  }
  return imp;
}

int32_t OffsetByName(const TDClusterImp* c, const unsigned char* name, ITargetPlatformAlignment* target) {
  // A missing name is logged and gives offset 0, the same answer as for the first element.
  int32_t pos = c->GetEltPos(name);
  if (pos < 0) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x89bd8888);
    ds << "Could not find " << reinterpret_cast<const char*>(name ? name : reinterpret_cast<const unsigned char*>(""))
       << " to get the offset!";
    ds.Process();
    return 0;
  }
  return c->GetEltOffset(static_cast<uint32_t>(pos), target);
}

int32_t OffsetByNameDebug(const TDClusterImp* c, const unsigned char* name, ITargetPlatformAlignment* target,
                          uint32_t expected) {
  int32_t offset = OffsetByName(c, name, target);
  // For a target, the computed offset is returned unchecked. For the host, the expected value is
  // always returned, and a mismatch is only logged.
  if (target) return offset;
  if (static_cast<uint32_t>(offset) != expected) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0xc98eb432);
    ds << "Unexpected offset for " << reinterpret_cast<const char*>(name) << ": " << offset
       << " Expected: " << expected;
    ds.Process();
  }
  return static_cast<int32_t>(expected);
}

uint32_t NumEltsDeep(const TDClusterImp* c) {
  // Nested clusters count both as an element and through their own elements. For example, (int,
  // cluster(a, b)) gives 2 + 2 = 4.
  uint32_t n = c->GetNumElts();
  for (uint32_t i = 0; i < c->GetNumElts(); ++i) {
    const TDImpPtr& e = c->GetEltTDNoCopy(i);
    if (e && e->IsClust()) n += NumEltsDeep(static_cast<const TDClusterImp*>(e.get()));
  }
  return n;
}

}  // namespace

// The check flag reaches the base class only when the type exists and is a cluster.
TDRCluster::TDRCluster(const TDImpPtr& imp, int32_t check)
    : TDRMultiContainer(imp, (check && imp && imp->IsClust()) ? 1 : 0, 1) {}

TDRCluster::TDRCluster(const unsigned char* name) {
  TDImpPtr imp = NewCluster(name);
  // The new cluster is checked in, so this read handle holds the checked-in type. A failed
  // creation leaves the handle empty.
  if (imp) m_imp = imp->CheckIn();
}

TDWCluster TDRCluster::CheckOut() const {
  // Checking out gives a writable copy. An empty handle gives an empty writable handle.
  return m_imp ? TDWCluster(m_imp->CloneOrCheckOut(), 1) : TDWCluster();
}
int32_t TDRCluster::GetEltOffset(uint32_t index, ITargetPlatformAlignment* target) const {
  // An empty handle answers 0 for every offset query, here and below.
  return m_imp ? Cluster()->GetEltOffset(index, target) : 0;
}
int32_t TDRCluster::GetEltOffsetByName(const unsigned char* name, ITargetPlatformAlignment* target) const {
  return m_imp ? OffsetByName(Cluster(), name, target) : 0;
}
int32_t TDRCluster::GetEltOffsetByNameDebug(const unsigned char* name, ITargetPlatformAlignment* target,
                                            uint32_t expected) const {
  return m_imp ? OffsetByNameDebug(Cluster(), name, target, expected) : 0;
}
const void* TDRCluster::GetEltPtr(uint32_t index, const void* data) const {
  // Element addresses use the host layout. An empty handle gives null whatever the data pointer.
  return m_imp ? static_cast<const uint8_t*>(data) + Cluster()->GetEltOffset(index, nullptr) : nullptr;
}
void* TDRCluster::GetEltPtr(uint32_t index, void* data) const {
  return m_imp ? static_cast<uint8_t*>(data) + Cluster()->GetEltOffset(index, nullptr) : nullptr;
}
// An empty handle counts no elements.
uint32_t TDRCluster::GetNumEltsDeep() const { return m_imp ? NumEltsDeep(Cluster()) : 0; }

TDWCluster::TDWCluster(const TDImpPtr& imp, int32_t check)
    : TDWMultiContainer(imp, (check && imp && imp->IsClust()) ? 1 : 0, 1) {}

// Unlike the read handle, the new cluster stays writable and is not checked in.
TDWCluster::TDWCluster(const unsigned char* name) { m_imp = NewCluster(name); }

// Checking in gives a read handle with the check flag set. An empty handle gives an empty read
// handle.
TDRCluster TDWCluster::CheckIn() const { return m_imp ? TDRCluster(m_imp->CheckIn(), 1) : TDRCluster(); }
// Cloning gives a separate writable copy.
TDWCluster TDWCluster::Clone() const { return m_imp ? TDWCluster(m_imp->CloneOrCheckOut(), 1) : TDWCluster(); }
int32_t TDWCluster::GetEltOffset(uint32_t index, ITargetPlatformAlignment* target) const {
  return m_imp ? Cluster()->GetEltOffset(index, target) : 0;
}
int32_t TDWCluster::GetEltOffsetByName(const unsigned char* name, ITargetPlatformAlignment* target) const {
  return m_imp ? OffsetByName(Cluster(), name, target) : 0;
}
int32_t TDWCluster::GetEltOffsetByNameDebug(const unsigned char* name, ITargetPlatformAlignment* target,
                                            uint32_t expected) const {
  return m_imp ? OffsetByNameDebug(Cluster(), name, target, expected) : 0;
}
const void* TDWCluster::GetEltPtr(uint32_t index, const void* data) const {
  return m_imp ? static_cast<const uint8_t*>(data) + Cluster()->GetEltOffset(index, nullptr) : nullptr;
}
void* TDWCluster::GetEltPtr(uint32_t index, void* data) const {
  return m_imp ? static_cast<uint8_t*>(data) + Cluster()->GetEltOffset(index, nullptr) : nullptr;
}
// An empty handle counts no elements.
uint32_t TDWCluster::GetNumEltsDeep() const { return m_imp ? NumEltsDeep(Cluster()) : 0; }

const TDR& GetClust0TD() {
  static GlobalTypeEntry entry;
  // The unnamed empty cluster is created and registered on first use, then the same entry is
  // returned on every call.
  if (entry.m_type.IsNull()) {
    TDRCluster empty(static_cast<const unsigned char*>(nullptr));
    TDRegisterType(&entry, TDR(empty.GetImpPtr(), 1));
  }
  return entry.m_type;
}

QX_DEFINE_KIND_FACTORY(Cluster, new (std::nothrow) TDClusterImp(TDNameImpPtr(), TDTypedefImpPtr()),
                       GetClust0TD().GetImpPtr())
