// Data comparison by type: the registry of comparison procedures and the
// built-in rules per type code, and the table hash of data that follows them.
// Comparisons only read the data and allocate nothing; the hash's walk takes
// memory only for levels beyond its own room, for the cursors of sets and
// maps, and for the flattened forms of map values that hold variants.
#include "typhold/TDUtilityCompare.h"

#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "typhold/GMap.h"
#include "typhold/GSet.h"
#include "typhold/QxVariant.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDDataPlan.h"
#include "typhold/TDDataType.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/NumericSupport.h"
#include "zorvik/PathRef.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZVStrings.h"

namespace {

// Raw byte handles and external data have no kind of their own in the list.
constexpr int16_t kRawBytesHandleCode = 0x31;
constexpr int16_t kExtDataCode = 0x84;

using Registry = std::map<int16_t, std::pair<CompareDataPredicate, CompareDataProc>>;

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Counts the registrations, so that a plan knows when to look at the
// registry again; 0 while it is empty.
std::atomic<uint32_t> gRegistrations{0};

// One bit per type code that has a registered procedure, set before the
// procedure is counted: most codes have none, and a comparison learns that
// from one load instead of a search of the registry.
std::atomic<uint64_t> gRegisteredCodes[0x10000 / 64];

bool MayBeRegistered(int16_t code) {
  const uint32_t bit = static_cast<uint16_t>(code);
  return (gRegisteredCodes[bit >> 6].load(std::memory_order_acquire) >> (bit & 63)) & 1;
}

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// Data laid out for a target may hold a pointer at any 4-byte boundary, so
// pointers and handles are read bytewise.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Enum and units codes compare as their base code.
int16_t BaseCode(int16_t code) {
  const int32_t low = code & 0xFF;
  return (low >= 1 && low <= 30) ? static_cast<int16_t>(code & ~0x10) : code;
}

// The registered procedure that applies to the type, or null.
CompareDataProc RegisteredProc(const TDR& type, int16_t code) {
  // Nothing registered for the code (the usual case): the registry is not
  // consulted.
  if (!MayBeRegistered(code)) return nullptr;
  const Registry& registry = TheRegistry();
  if (registry.empty()) return nullptr;
  const auto found = registry.find(code);
  if (found == registry.end()) return nullptr;
  return (!found->second.first || found->second.first(type)) ? found->second.second : nullptr;
}

int32_t CompareBuiltIn(const TDR& type, int16_t code, bool arrayOrder, const void* a, const void* b, int32_t x,
                       int32_t y, int32_t z);

int32_t RawCompare(const TDR& type, const void* a, const void* b) {
  const int32_t size = type.DataSizeCore(nullptr);
  return size > 0 ? BlockCmp(a, b, static_cast<size_t>(size)) : 0;
}

void ReportUncomparable(int16_t code) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x7d4c0202);
  ds << "CompareData: tc=" << DbgFmtHex(static_cast<uint32_t>(static_cast<uint16_t>(code))) << "?";
  ds.Process();
}

// The order of the first n bytes of two texts, n at most 16, as the sign of
// memcmp, without a call: words read in memory order, then turned so that
// their first byte weighs most.
__attribute__((always_inline)) inline int32_t CompareShortText(const uint8_t* a, const uint8_t* b, size_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (n >= 8) {
    // The first eight bytes and the last eight (they overlap when n < 16).
    uint64_t x = Load<uint64_t>(a);
    uint64_t y = Load<uint64_t>(b);
    if (x == y) {
      x = Load<uint64_t>(a + n - 8);
      y = Load<uint64_t>(b + n - 8);
      if (x == y) return 0;
    }
    return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  if (n >= 4) {
    uint32_t x = Load<uint32_t>(a);
    uint32_t y = Load<uint32_t>(b);
    if (x == y) {
      x = Load<uint32_t>(a + n - 4);
      y = Load<uint32_t>(b + n - 4);
      if (x == y) return 0;
    }
    return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
  }
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
#else
  const int c = n ? std::memcmp(a, b, n) : 0;
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
#endif
}

// The order of the first n bytes of two texts, as the sign of memcmp; short
// texts (the usual names and keys) without a call.
__attribute__((always_inline)) inline int32_t CompareText(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n <= 16) return CompareShortText(a, b, n);
  const int c = std::memcmp(a, b, n);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Two present strings of n and m bytes: their common part, then the shorter
// first.
__attribute__((always_inline)) inline int32_t CompareCounted(const uint8_t* a, int32_t na, const uint8_t* b,
                                                            int32_t nb) {
  const int32_t n = na < nb ? na : nb;
  const int32_t c = n > 0 ? CompareText(a, b, static_cast<size_t>(n)) : 0;
  if (c) return c;
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// A count as far as the handle's room (its recorded size less the count
// word) holds the bytes; none below one.
inline int32_t WithinRoom(int32_t cnt, uint32_t recorded) {
  const int64_t room = static_cast<int64_t>(recorded) - static_cast<int64_t>(kLStrHeaderSize);
  const int64_t n = cnt < room ? cnt : room;
  return n > 0 ? static_cast<int32_t>(n) : 0;
}

// The count of a present long string as LHStrCmp trusts it: as far as the
// size its handle records holds the bytes.
int32_t BoundedCount(LStrHandle h) {
  if (!*h || (*h)->cnt <= 0) return 0;
  return WithinRoom((*h)->cnt, MMRecordedHandleSize(reinterpret_cast<UHandle>(h)));
}

// A missing string equals an empty one; two present strings compare as
// LHStrCmp compares them (written out here: it is the hot part of comparing
// records that hold text).
__attribute__((noinline)) int32_t CompareLStrHandles(LStrHandle a, LStrHandle b) {
  const auto length = [](LStrHandle h) { return *h ? (*h)->cnt : 0; };
  if (!a) return !b ? 0 : length(b) ? -1 : 0;
  if (!b) return length(a) ? 1 : 0;
  const int32_t na = BoundedCount(a);
  const int32_t nb = BoundedCount(b);
  return CompareCounted(na ? (*a)->str : nullptr, na, nb ? (*b)->str : nullptr, nb);
}

// Two present strings whose handles record their sizes in place
// (the usual case), without a call; anything else takes the general road,
// before anything was read that could report.
__attribute__((always_inline)) inline int32_t CompareLStrAt(const uint8_t* pa, const uint8_t* pb) {
  const LStrHandle a = Load<LStrHandle>(pa);
  const LStrHandle b = Load<LStrHandle>(pb);
  const uint32_t offset = gMMHandleSizeOffset;
  if ((a != nullptr) & (b != nullptr) & (offset != 0)) {
    const UPtr da = *reinterpret_cast<UHandle>(a);
    const UPtr db = *reinterpret_cast<UHandle>(b);
    if ((da != nullptr) & (db != nullptr) & !((reinterpret_cast<uintptr_t>(da) | reinterpret_cast<uintptr_t>(db)) & 1)) {
      // Counts their handles hold: a negative one reads as too large.
      const uint32_t na = Load<uint32_t>(da);
      const uint32_t nb = Load<uint32_t>(db);
      if (uint64_t{na} + kLStrHeaderSize <= Load<uint32_t>(da - offset) &&
          uint64_t{nb} + kLStrHeaderSize <= Load<uint32_t>(db - offset)) {
        return CompareCounted(da + kLStrHeaderSize, static_cast<int32_t>(na), db + kLStrHeaderSize,
                              static_cast<int32_t>(nb));
      }
    }
  }
  return CompareLStrHandles(a, b);
}

int32_t CompareRawHandles(UHandle a, UHandle b) {
  const uint32_t sa = a ? DSGetHandleSize(a) : 0;
  const uint32_t sb = b ? DSGetHandleSize(b) : 0;
  if (sa == 0) return sb == 0 ? 0 : -1;
  if (sa != sb) return sa > sb ? 1 : -1;
  return BlockCmp(*a, *b, sa);
}

int32_t CompareBooleans(const void* a, const void* b) {
  if (*Bytes(a) == *Bytes(b)) return 0;
  return *Bytes(a) ? 1 : -1;
}

template <class T8, class T16, class T32, class T64>
int32_t CompareIntegers(uint32_t width, const void* a, const void* b) {
  switch (width) {
    case 1: return TDCompareStoredNumbers<T8>(a, b);
    case 2: return TDCompareStoredNumbers<T16>(a, b);
    case 4: return TDCompareStoredNumbers<T32>(a, b);
    default: return TDCompareStoredNumbers<T64>(a, b);
  }
}

// One number of a plan step: as raw bytes with option z, else by value.
int32_t CompareNumber(TDStepOrder order, uint32_t width, uint32_t size, const void* a, const void* b, int32_t z) {
  if (z || order == TDStepOrder::kBytes) return BlockCmp(a, b, size);
  switch (order) {
    case TDStepOrder::kSigned:
      return CompareIntegers<int8_t, int16_t, int32_t, int64_t>(width, a, b);
    case TDStepOrder::kUnsigned:
      return CompareIntegers<uint8_t, uint16_t, uint32_t, uint64_t>(width, a, b);
    default:
      return width == 4 ? TDCompareStoredNumbers<float>(a, b) : TDCompareStoredNumbers<double>(a, b);
  }
}

// True when no registered procedure replaces a rule the plan's checks apply
// themselves. Decided once for each state of the registry.
bool ChecksHoldNewly(const TDDataPlan& plan, uint32_t registrations) {
  bool hold = true;
  for (int16_t code : plan.CheckedCodes()) hold = hold && !MayBeRegistered(code);
  plan.CompareValidity().store((registrations << 1) | (hold ? 1u : 0u), std::memory_order_relaxed);
  return hold;
}

inline bool ChecksHold(const TDDataPlan& plan) {
  const uint32_t registrations = gRegistrations.load(std::memory_order_acquire);
  const uint32_t known = plan.CompareValidity().load(std::memory_order_relaxed);
  // The usual answer first: known to hold for this state of the registry.
  if (known == ((registrations << 1) | 1u)) return true;
  if (registrations == 0) return true;
  if ((known >> 1) == registrations) return false;
  return ChecksHoldNewly(plan, registrations);
}

// An element the plan leaves to its kind.
__attribute__((noinline)) int32_t CompareByKind(const TDImp* type, bool arrayOrder, const void* a, const void* b,
                                                int32_t x, int32_t y, int32_t z) {
  return CompareDataTDRCore(TDR(TDImpPtr(const_cast<TDImp*>(type)), 1), arrayOrder, a, b, x, y, z);
}

// True when the numbers and Booleans of two records have the same bytes.
__attribute__((always_inline)) inline bool RecordWordsEqual(const TDDataPlan::RecordForm& form, const uint8_t* a,
                                                            const uint8_t* b) {
  uint64_t differ = 0;
  for (uint32_t i = 0; i < form.words; ++i) {
    const TDDataPlan::RecordWord& w = form.word[i];
    differ |= (Load<uint64_t>(a + w.offset) ^ Load<uint64_t>(b + w.offset)) & w.mask;
  }
  return differ == 0;
}

// The strings of two records from the ith on, as the checks would compare
// them, their numbers and Booleans equal.
__attribute__((always_inline)) inline int32_t CompareStringsFrom(const TDDataPlan::RecordForm& form,
                                                                 const uint8_t* a, const uint8_t* b, uint32_t i) {
  for (; i < form.strings; ++i) {
    const int32_t r = CompareLStrAt(a + form.stringAt[i], b + form.stringAt[i]);
    if (r) return r;
  }
  return 0;
}

// A record by its record form: false, having read nothing that reports,
// when a number or Boolean differs in its bytes; else its strings decide.
__attribute__((always_inline)) inline bool CompareRecord(const TDDataPlan::RecordForm& form, const uint8_t* a,
                                                         const uint8_t* b, int32_t* result) {
  if (!RecordWordsEqual(form, a, b)) return false;
  *result = CompareStringsFrom(form, a, b, 0);
  return true;
}

// The element rule of a cluster by its plan: the same elements at the same
// offsets, with the rules of their codes. kRaw: option z, numbers as bytes.
template <bool kRaw>
__attribute__((always_inline)) inline int32_t ComparePlanned(const TDDataPlan& plan, bool arrayOrder, const void* a, const void* b, int32_t x, int32_t y,
                       int32_t z) {
  using Op = TDDataPlan::CompareOp;
  if (!kRaw && plan.RecordComparison().present) {
    int32_t r;
    if (CompareRecord(plan.RecordComparison(), Bytes(a), Bytes(b), &r)) return r;
  }
  const TDDataPlan::CompareStep* const end = plan.CompareEnd();
  for (const TDDataPlan::CompareStep* c = plan.CompareBegin(); c != end; ++c) {
    const uint8_t* pa = Bytes(a) + c->offset;
    const uint8_t* pb = Bytes(b) + c->offset;
    int32_t r;
    if (kRaw && c->op < Op::kBoolean) {
      r = BlockCmp(pa, pb, c->size);
    } else {
      // One jump for every rule.
      switch (c->op) {
        case Op::kInt8: r = TDCompareStoredNumbers<int8_t>(pa, pb); break;
        case Op::kInt16: r = TDCompareStoredNumbers<int16_t>(pa, pb); break;
        case Op::kInt32: r = TDCompareStoredNumbers<int32_t>(pa, pb); break;
        case Op::kInt64: r = TDCompareStoredNumbers<int64_t>(pa, pb); break;
        case Op::kUInt8: r = TDCompareStoredNumbers<uint8_t>(pa, pb); break;
        case Op::kUInt16: r = TDCompareStoredNumbers<uint16_t>(pa, pb); break;
        case Op::kUInt32: r = TDCompareStoredNumbers<uint32_t>(pa, pb); break;
        case Op::kUInt64: r = TDCompareStoredNumbers<uint64_t>(pa, pb); break;
        case Op::kFloat32: r = TDCompareStoredNumbers<float>(pa, pb); break;
        case Op::kFloat64: r = TDCompareStoredNumbers<double>(pa, pb); break;
        case Op::kBytes: r = BlockCmp(pa, pb, c->size); break;
        case Op::kBoolean: r = CompareBooleans(pa, pb); break;
        case Op::kLStr: r = CompareLStrAt(pa, pb); break;
        case Op::kWalk: r = CompareByKind(c->type, arrayOrder, pa, pb, x, y, z); break;
        default: __builtin_unreachable();  // the plan makes no other rule
      }
    }
    if (r) return r;
  }
  return 0;
}

// The plan of a cluster whose element rule it can apply; null otherwise.
// With option y a plain nested cluster compares as raw bytes: the walk
// decides that element by element.
const TDDataPlan* ComparisonPlan(const TDR& type, int32_t y) {
  if (y) return nullptr;
  const TDDataPlan* plan = type.GetImp()->DataPlan();
  return plan && ChecksHold(*plan) ? plan : nullptr;
}

// Numbers of one kind back to back: equal bytes are equal numbers (and equal
// raw bytes), so only a stretch whose bytes differ is compared number by
// number.
int32_t CompareNumberRun(const TDDataStep& step, const uint8_t* pa, const uint8_t* pb, uint32_t count, int32_t z) {
  const uint32_t size = static_cast<uint32_t>(step.width) * step.components;
  const uint32_t stretch = size < 4096 ? 4096 / size : 1;
  for (uint32_t i = 0; i < count; i += stretch) {
    const uint32_t n = count - i < stretch ? count - i : stretch;
    const uint8_t* sa = pa + static_cast<size_t>(i) * size;
    const uint8_t* sb = pb + static_cast<size_t>(i) * size;
    if (std::memcmp(sa, sb, static_cast<size_t>(n) * size) == 0) continue;
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t r = CompareNumber(step.order, step.width, size, sa + k * size, sb + k * size, z);
      if (r) return r;
    }
  }
  return 0;
}

// Steps through the elements inline of a cluster or a repeated block, each
// at its own alignment from the previous end, as comparisons and table
// hashes walk them.
class ElementCursor {
 public:
  ElementCursor() = default;
  ElementCursor(const TDImp* container, bool repeated)
      : m_container(container),
        m_single(repeated && container ? &container->ContainerEltTD(0) : nullptr),
        m_count(!container ? 0 : repeated ? container->RepeatCount() : container->ContainerNumElts()),
        m_repeated(repeated),
        // Types whose data are nothing are made of the kinds below: unless a
        // comparison is registered for one of them, they compare equal
        // unasked.
        m_passNoData(!MayBeRegistered(kTDClusterCode) && !MayBeRegistered(kTDVoidCode) &&
                     !MayBeRegistered(kTDVoidBlockCode) && !MayBeRegistered(kTDRepeatedBlockCode)) {}

  // The next element to visit and its offset; false after the last.
  bool Next(const TDImpPtr** element, int* offset) {
    while (m_index < m_count) {
      const TDImpPtr& elt = m_repeated ? *m_single : m_container->ContainerEltTD(m_index);
      ++m_index;
      if (elt) m_offset = elt->AlignDatumCore(m_offset, nullptr);
      if (m_passNoData && elt && elt->HasNoData()) {
        if (m_repeated) break;
        continue;
      }
      *element = &elt;
      *offset = m_offset;
      const int32_t size = elt ? elt->DataSizeCore(nullptr) : 0;
      // Repeats without storage all compare the same bytes as the first.
      if (m_repeated && size == 0) m_count = m_index;
      m_offset += size;
      return true;
    }
    m_index = m_count;
    return false;
  }
  // True when no element is left to visit.
  bool Done() const { return m_index >= m_count; }

 private:
  const TDImp* m_container = nullptr;
  const TDImpPtr* m_single = nullptr;
  uint32_t m_count = 0;
  uint32_t m_index = 0;
  int m_offset = 0;
  bool m_repeated = false;
  bool m_passNoData = false;
};

int32_t CompareElements(const TDR& container, bool repeated, bool arrayOrder, const void* a, const void* b,
                        int32_t x, int32_t y, int32_t z) {
  ElementCursor cursor(container.GetImp(), repeated);
  const TDImpPtr* elt;
  int offset;
  while (cursor.Next(&elt, &offset)) {
    const int32_t r = CompareDataTDRCore(TDR(*elt, 1), arrayOrder, Bytes(a) + offset, Bytes(b) + offset, x, y, z);
    if (r) return r;
  }
  return 0;
}

int32_t CompareArrays(const TDR& type, bool arrayOrder, const void* a, const void* b, int32_t x, int32_t y,
                      int32_t z) {
  const UHandle ha = Load<UHandle>(a);
  const UHandle hb = Load<UHandle>(b);
  const int32_t n = static_cast<int32_t>(TDArrayNumDims(type));
  const auto count = [n](UHandle h) {
    return h ? static_cast<uint32_t>(NArrayElts(n, reinterpret_cast<const int32_t*>(*h), nullptr)) : 0u;
  };
  const uint32_t ca = count(ha);
  const uint32_t cb = count(hb);
  if (!arrayOrder) {
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  } else {
    if (!ha && !hb) return 0;
    if (!ha) return 1;
    if (!hb) return -1;
  }
  const int32_t dims = BlockCmp(*ha, *hb, 4 * static_cast<size_t>(n));
  if (dims) return dims;
  const TDR elt = TDEltTD(type, 0);
  const int first = elt.AlignDatumCore(4 * n, nullptr);
  const int32_t stride = elt.DataSizeCore(nullptr);
  const uint8_t* pa = *ha + first;
  const uint8_t* pb = *hb + first;
  // Elements without storage all compare the same bytes as the first.
  const uint32_t turns = stride == 0 && ca > 0 ? 1 : ca;
  if (y && elt.DataShape() == kDataShapePlain) return BlockCmp(pa, pb, static_cast<size_t>(ca) * stride);
  // Every element has the same type: choose its rule once.
  const int16_t code = BaseCode(elt.GetTypeCode());
  if (const CompareDataProc proc = RegisteredProc(elt, code)) {
    for (uint32_t i = 0; i < turns; ++i) {
      const int32_t r = proc(elt, arrayOrder, pa + i * stride, pb + i * stride, x, y, z);
      if (r) return r;
    }
    return 0;
  }
  if (TDDataPlansEnabled()) {
    const TDDataStep step = elt.GetImp()->DataStep();
    if (step.kind == TDStepKind::kNumber && stride == static_cast<int32_t>(step.width) * step.components) {
      return CompareNumberRun(step, pa, pb, ca, z);
    }
  }
  for (uint32_t i = 0; i < turns; ++i) {
    const int32_t r = CompareBuiltIn(elt, code, arrayOrder, pa + i * stride, pb + i * stride, x, y, z);
    if (r) return r;
  }
  return 0;
}

// Sets and maps: the same container, or a missing and an empty one, are
// equal; otherwise the larger one sorts last, and containers of one size
// compare themselves (x: ignore their contexts, y: only tell equal from not).
template <class C>
int32_t CompareCollections(const void* a, const void* b, int32_t x, int32_t y) {
  const C* ca = Load<const C*>(a);
  const C* cb = Load<const C*>(b);
  if (a == b || ca == cb) return 0;
  if (!ca) return cb->IsEmpty() ? 0 : -1;
  if (!cb) return ca->IsEmpty() ? 0 : 1;
  if (ca->Size() != cb->Size()) return ca->Size() > cb->Size() ? 1 : -1;
  return ca->Compare(*cb, y != 0, x != 0);
}

int32_t CompareRefnums(const TDR& type, const void* a, const void* b, int32_t y) {
  if (y) return RawCompare(type, a, b);
  switch (type.DataSizeCore(nullptr)) {
    case 8:
      return TDRNumeric(GetuQ()).CompareData(a, b);
    case 4:
      return TDRNumeric(GetuL()).CompareData(a, b);
    default:
      DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4c0203, "Unsupported refnum size in CompareDataTDR.");
      return 0;
  }
}

}  // namespace

namespace {

// The general entry: a cluster by its plan when it has one, else its kind.
__attribute__((noinline)) int32_t CompareDataGeneral(const TDR& type, const void* a, const void* b, int32_t x,
                                                     int32_t y) {
  // A cluster with a plan, the usual record, goes to its checks straight
  // away: only clusters have plans, and nothing registered for the cluster
  // code may take their place.
  // The kind is told by its type information, without a call; a kind this
  // does not recognise takes the general road.
  const TDImp* imp = type.GetImp();
  if (!y && imp && &typeid(*imp) == &typeid(TDClusterImp) && !MayBeRegistered(kTDClusterCode)) {
    const TDDataPlan* plan = static_cast<const TDClusterImp*>(imp)->MadeDataPlan();
    if (!plan) {
      plan = imp->DataPlan();
    } else if (!plan->UsableNow()) {
      plan = nullptr;
    }
    if (plan && ChecksHold(*plan)) return ComparePlanned<false>(*plan, false, a, b, x, y, 0);
  }
  return CompareDataTDRCore(type, false, a, b, x, y, 0);
}

// The same out of line, for the entry point, which keeps no frame of its own.
__attribute__((noinline)) int32_t CompareRecordStrings(const TDDataPlan::RecordForm& form, const uint8_t* a,
                                                       const uint8_t* b, uint32_t i) {
  return CompareStringsFrom(form, a, b, i);
}

// Whether the registry leaves the plan's checks, and the cluster rule, in
// place, as far as is known without looking at it: an empty registry does.
inline bool ChecksKnownToHold(const TDDataPlan& plan) {
  const uint32_t registrations = gRegistrations.load(std::memory_order_acquire);
  return registrations == 0 ||
         (plan.CompareValidity().load(std::memory_order_relaxed) == ((registrations << 1) | 1u) &&
          !MayBeRegistered(kTDClusterCode));
}

}  // namespace

// A record of numbers, Booleans and strings, the usual cluster, is compared
// here by its record form without a call (a string that is missing, damaged
// or longer than a few words takes CompareLStrAt); anything else, and a
// record whose numbers or Booleans differ, goes the general way.
int32_t CompareDataTDR(const TDR& type, const void* a, const void* b, int32_t x, int32_t y) {
  const TDImp* imp = type.GetImp();
  if (y || !imp || &typeid(*imp) != &typeid(TDClusterImp)) return CompareDataGeneral(type, a, b, x, y);
  // Only a usable plan has a record form.
  const TDDataPlan* plan = static_cast<const TDClusterImp*>(imp)->MadeDataPlan();
  if (!plan || !plan->RecordComparison().present || !ChecksKnownToHold(*plan) ||
      !TDDataPlan::s_plansEnabled.load(std::memory_order_relaxed) || TDGetDSAlign() != plan->DSAlign()) {
    return CompareDataGeneral(type, a, b, x, y);
  }
  const TDDataPlan::RecordForm& form = plan->RecordComparison();
  const uint8_t* const pa = Bytes(a);
  const uint8_t* const pb = Bytes(b);
  if (!RecordWordsEqual(form, pa, pb)) return CompareDataGeneral(type, a, b, x, y);
  // Handles that record their sizes in place, the usual case, are read here.
  const uint32_t offset = gMMHandleSizeOffset;
  if (!offset) return CompareRecordStrings(form, pa, pb, 0);
  for (uint32_t i = 0; i < form.strings; ++i) {
    const UHandle ha = Load<UHandle>(pa + form.stringAt[i]);
    const UHandle hb = Load<UHandle>(pb + form.stringAt[i]);
    if (!ha || !hb) return CompareRecordStrings(form, pa, pb, i);
    const UPtr da = *ha;
    const UPtr db = *hb;
    if (!da || !db || ((reinterpret_cast<uintptr_t>(da) | reinterpret_cast<uintptr_t>(db)) & 1)) {
      return CompareRecordStrings(form, pa, pb, i);
    }
    // Counts their handles hold (a negative one reads as too large), and
    // texts of a few words.
    const uint32_t na = Load<uint32_t>(da);
    const uint32_t nb = Load<uint32_t>(db);
    if (uint64_t{na} + kLStrHeaderSize > Load<uint32_t>(da - offset) ||
        uint64_t{nb} + kLStrHeaderSize > Load<uint32_t>(db - offset) || (na > 16 && nb > 16)) {
      return CompareRecordStrings(form, pa, pb, i);
    }
    const uint32_t n = na < nb ? na : nb;
    const int32_t c = CompareShortText(da + kLStrHeaderSize, db + kLStrHeaderSize, n);
    if (c) return c;
    if (na != nb) return na < nb ? -1 : 1;
  }
  return 0;
}

int32_t CompareDataTDRCore(const TDR& type, bool arrayOrder, const void* a, const void* b, int32_t x, int32_t y,
                           int32_t z) {
  const int16_t code = BaseCode(type.GetTypeCode());
  if (const CompareDataProc proc = RegisteredProc(type, code)) return proc(type, arrayOrder, a, b, x, y, z);
  return CompareBuiltIn(type, code, arrayOrder, a, b, x, y, z);
}

namespace {

int32_t CompareBuiltIn(const TDR& type, int16_t code, bool arrayOrder, const void* a, const void* b, int32_t x,
                       int32_t y, int32_t z) {
  switch (code) {
    case kTDVoidCode:
    case kTDVoidBlockCode:
      return 0;
    case kTDBooleanU16Code: {
      uint16_t va;
      uint16_t vb;
      std::memcpy(&va, a, 2);
      std::memcpy(&vb, b, 2);
      if (va == vb) return 0;
      return va ? 1 : -1;
    }
    case kTDBooleanCode:
      return CompareBooleans(a, b);
    case kTDStringCode:
    case kTDPictCode:
    case kTDTagCode:
      return CompareLStrAt(Bytes(a), Bytes(b));
    case kRawBytesHandleCode:
      return CompareRawHandles(Load<UHandle>(a), Load<UHandle>(b));
    case kTDPathCode:
      return FPathCmpExact(Load<Path>(a), Load<Path>(b));
    case kTDSubStringCode:
    case kTDSubArrayCode:
      DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4c0204, "CompareData for subtypes should be implemented correctly.");
      return RawCompare(type, a, b);
    case kTDArrayCode:
      return CompareArrays(type, arrayOrder, a, b, x, y, z);
    case kTDClusterCode:
      if (y && type.DataShape() == kDataShapePlain) return RawCompare(type, a, b);
      if (const TDDataPlan* plan = ComparisonPlan(type, y)) {
        return z ? ComparePlanned<true>(*plan, arrayOrder, a, b, x, y, z)
                 : ComparePlanned<false>(*plan, arrayOrder, a, b, x, y, z);
      }
      return CompareElements(type, false, arrayOrder, a, b, x, y, z);
    case kTDMeasureDataCode:
      return CompareDataTDRCore(TDMeasureDataEltTD(type), arrayOrder, a, b, x, y, z);
    case kTDBlockCode:
    case kTDTypeBlockCode:
    case kTDAlignedBlockCode:
      return RawCompare(type, a, b);
    case kTDRepeatedBlockCode:
      if (y && type.DataShape() == kDataShapePlain) return RawCompare(type, a, b);
      return CompareElements(type, true, arrayOrder, a, b, x, y, z);
    case kTDRefnumCode:
      return CompareRefnums(type, a, b, y);
    case kTDQXVariantCode:
      return QxVariantCompareSortable(Load<const QxVariant*>(a), Load<const QxVariant*>(b), x, y);
    case kTDSetCollectionCode:
      return CompareCollections<GSet>(a, b, x, y);
    case kTDMapCollectionCode:
      return CompareCollections<GMap>(a, b, x, y);
    case kTDPtrCode:
      return RawCompare(type, a, b);
    case kExtDataCode:
      DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4c0205,
                "No registered compare proc for extDataCode. All data values will compare as equal to other.");
      return 0;
    case kTDFunctionCode:
    case kTDPolyVICode:
      ReportUncomparable(code);
      return 0;
    default:
      break;
  }
  // Everything else here is a numeric.
  if (!type.IsNumeric()) {
    ReportUncomparable(code);
    return 0;
  }
  if (z) return RawCompare(type, a, b);
  return static_cast<const TDNumericImp*>(type.GetImp())->CompareData(a, b);
}

}  // namespace

namespace {

// Words that stand for what a nested variant holds besides data.
constexpr uint64_t kUntypedWord = uint64_t{1} << 40;
constexpr uint64_t kTypedWord = uint64_t{2} << 40;
constexpr uint64_t kNaNWord = uint64_t{3} << 40;
// Ends the words of a datum whose walk found no memory to go deeper.
constexpr uint64_t kNoRoomWord = uint64_t{4} << 40;

// One bit per type code whose values some table hash has taken in. A
// comparison registered later for such a code may hold other values equal:
// the hashes computed before then are dropped (TDTableHashGeneration) and
// the dictionaries placed anew.
std::atomic<uint64_t> gHashedCodes[0x10000 / 64];

void NoteHashed(int16_t code) {
  const uint32_t bit = static_cast<uint16_t>(code);
  std::atomic<uint64_t>& word = gHashedCodes[bit >> 6];
  const uint64_t mask = uint64_t{1} << (bit & 63);
  if (!(word.load(std::memory_order_relaxed) & mask)) word.fetch_or(mask, std::memory_order_relaxed);
}

bool WasHashed(int16_t code) {
  const uint32_t bit = static_cast<uint16_t>(code);
  return (gHashedCodes[bit >> 6].load(std::memory_order_relaxed) >> (bit & 63)) & 1;
}

// A float as TDCompareStoredNumbers holds it equal: by value, so -0 is 0,
// and every NaN equals every other.
template <class T>
uint64_t FloatWord(const void* p) {
  const T v = Load<T>(p);
  if (v != v) return kNaNWord;
  if (v == 0) return 0;
  return sizeof(T) == 4 ? Load<uint32_t>(p) : Load<uint64_t>(p);
}

// What of a nested variant's type its comparison tells apart whatever CmpTD
// leaves out (names, and typedefs under one option): the kind, measurement
// data as their element (as their data are), and an enum's items. CmpTD
// without options holds types of other kinds, or numerics with other items,
// apart, so that types it holds the same add the same word.
uint64_t NestedTypeWord(const TDImp* type) {
  while (type && BaseCode(type->GetTypeCode()) == kTDMeasureDataCode) {
    type = static_cast<const TDMeasureDataImp*>(type)->GetElement().get();
  }
  if (!type) return static_cast<uint16_t>(kTDNullCode);
  uint64_t word = static_cast<uint16_t>(BaseCode(type->GetTypeCode()));
  if (type->IsBasicNumeric() && type->HasEnum()) {
    word |= uint64_t{static_cast<const TDBasicNumericImp*>(type)->GetEnumNoCopy()->GetTableHash()} << 16;
  }
  return word;
}

// Adds a datum to a table hash as its comparison compares it, part by part
// in the order a recursion would visit them, without recursing: the levels
// with parts still to visit wait on a stack of frames of the walk's own, so
// that it costs the machine stack nothing and goes as deep as the data do (a
// cut at a fixed depth would let data that differ only below it, which
// records can make, share one hash). A level leaves the stack as its last
// part is visited, so that a chain of levels without siblings takes one
// frame; the frames that fit in the walk's own room need no memory.
//
// The comparison of nested variants stops at its stack guard and answers
// "equal" there, at a depth that depends on how much stack its caller has
// left rather than on the data, from the first level on. No deterministic
// hash can follow that answer; this one follows what the comparison answers
// when it has the stack to finish, so that data that compare equal hash
// alike. Two types whose comparison was cut short (it reports that) may then
// lie in different slots and stay two objects, as their data differ, rather
// than be made one on an answer the comparison could not give.
//
// Without memory for a deeper level, the walk adds a mark and nothing more
// of the datum: equal data still add equal words unless memory ran out for
// one of them and not for the other, which costs spread, never a crash.
class DataHashWalk {
 public:
  explicit DataHashWalk(ZVKeyedHasher& hasher) : m_hasher(hasher) {}
  ~DataHashWalk() {
    if (m_frames != Inline()) ZVOperatorDelete(m_frames);
  }
  DataHashWalk(const DataHashWalk&) = delete;
  DataHashWalk& operator=(const DataHashWalk&) = delete;

  void Run(const TDImp* type, const uint8_t* data) {
    Datum(type, data);
    while (m_depth > 0 && !m_outOfRoom) Step();
    if (m_outOfRoom) m_hasher.AddWord(kNoRoomWord);
  }

 private:
  // A level with parts still to visit: the elements of a cluster or a
  // repeated block, those of an array, the attributes of a variant, or the
  // elements of a set or the entries of a map. Each kind sets the members it
  // reads: a level is made for every level of the data, and clearing all of
  // them each time costs a deep walk more than the rest of it.
  struct Frame {
    enum Kind : uint8_t { kElements, kArray, kAttributes, kSet, kMap } kind;
    ElementCursor elements;
    // The container's datum, or the array's next element.
    const uint8_t* data;
    const TDImp* element;
    int32_t stride;
    // The elements, or a set's elements or a map's entries, still to visit.
    uint32_t left;
    QxVariantAttrMap::const_iterator next;
    QxVariantAttrMap::const_iterator end;
    // The set or map and its position on the next element or entry; a map's
    // value that waits for its key's parts to be visited.
    const GSet* set;
    const GMap* map;
    GCollectionPosition position;
    GCollectionDatum value;
  };
  static_assert(std::is_trivially_copyable<Frame>::value, "frames move bytewise when the stack grows");
  static constexpr uint32_t kInlineFrames = 16;
  static constexpr size_t kMaxFrames = SIZE_MAX / sizeof(Frame) < UINT32_MAX ? SIZE_MAX / sizeof(Frame) : UINT32_MAX;

  Frame* Inline() { return reinterpret_cast<Frame*>(m_inline); }

  // A new level on top of the stack; null, the walk ending, without memory.
  Frame* Push() {
    if (m_depth == m_capacity) {
      if (m_capacity > kMaxFrames / 2) return OutOfRoom();
      const uint32_t capacity = m_capacity * 2;
      void* fresh = ZVOperatorNew(sizeof(Frame) * capacity, std::nothrow);
      if (!fresh) return OutOfRoom();
      std::memcpy(fresh, m_frames, sizeof(Frame) * m_depth);
      if (m_frames != Inline()) ZVOperatorDelete(m_frames);
      m_frames = static_cast<Frame*>(fresh);
      m_capacity = capacity;
    }
    return new (&m_frames[m_depth++]) Frame;
  }

  Frame* OutOfRoom() {
    m_outOfRoom = true;
    return nullptr;
  }

  // Visits the next part of the top level, which leaves the stack first when
  // that part is its last.
  void Step() {
    Frame& top = m_frames[m_depth - 1];
    switch (top.kind) {
      case Frame::kElements: {
        const TDImpPtr* elt;
        int offset;
        if (!top.elements.Next(&elt, &offset)) {
          --m_depth;
          return;
        }
        const uint8_t* data = top.data + offset;
        if (top.elements.Done()) --m_depth;
        Datum(elt->get(), data);
        return;
      }
      case Frame::kArray: {
        const uint8_t* data = top.data;
        const TDImp* elt = top.element;
        top.data += top.stride;
        if (--top.left == 0) --m_depth;
        Datum(elt, data);
        return;
      }
      case Frame::kAttributes: {
        const auto attribute = top.next++;
        if (top.next == top.end) --m_depth;
        m_hasher.AddBytes(attribute->first.data(), attribute->first.size());
        Variant(attribute->second);
        return;
      }
      case Frame::kSet: {
        GCollectionDatum element;
        if (!top.set->AddElementToHash(&top.position, m_hasher, &element)) {
          OutOfRoom();
          return;
        }
        if (--top.left == 0) --m_depth;
        CollectionDatum(element);
        return;
      }
      case Frame::kMap: {
        // A value waits while the parts of its key are visited.
        if (top.value.type) {
          const GCollectionDatum value = top.value;
          top.value = GCollectionDatum{nullptr, nullptr};
          if (top.left == 0) --m_depth;
          CollectionDatum(value);
          return;
        }
        GCollectionDatum key;
        GCollectionDatum value;
        if (!top.map->AddEntryToHash(&top.position, m_hasher, &key, &value)) {
          OutOfRoom();
          return;
        }
        --top.left;
        if (key.type && value.type) {
          top.value = value;
        } else if (top.left == 0) {
          --m_depth;
        }
        CollectionDatum(key.type ? key : value);
        return;
      }
    }
  }

  void CollectionDatum(const GCollectionDatum& datum) {
    if (datum.type) Datum(datum.type, Bytes(datum.data));
  }

  void Datum(const TDImp* type, const uint8_t* data);

  // A variant nested in a datum, as QxVariant::Compare holds it equal:
  // whether it has a type and what of it CmpTD always compares, its
  // attributes by name and value, and its data. Compare takes types that CmpTD finds the same (whatever their names) as
  // one and compares the data; it also holds equal, whatever their data, two
  // variants whose types CmpTD tells apart but that sort alike (an int64 and
  // a pointer-sized one). That equality is not transitive, and no hash that
  // spreads values could follow it: such variants add their data too, and
  // the types that hold them may stay two objects, as values that differ
  // never become one.
  void Variant(const QxVariant* variant) {
    // A missing variant compares as the empty one: the void type, no data,
    // no attributes.
    if (!variant) {
      m_hasher.AddWord(kTypedWord);
      m_hasher.AddWord(static_cast<uint16_t>(kTDVoidCode));
      m_hasher.AddWord(0);
      m_hasher.AddWord(0);
      return;
    }
    const TDR type = variant->GetType();
    const int32_t n = variant->GetAttributeCount();
    m_hasher.AddWord(type.IsNull() ? kUntypedWord : kTypedWord);
    if (!type.IsNull()) m_hasher.AddWord(NestedTypeWord(type.GetImp()));
    m_hasher.AddWord(static_cast<uint32_t>(n));
    if (n > 0) {
      Frame* attributes = Push();
      if (!attributes) return;
      attributes->kind = Frame::kAttributes;
      attributes->next = variant->GetAttrMapBegin();
      attributes->end = variant->GetAttrMapEnd();
    }
    if (!type.IsNull()) {
      const void* data = variant->GetDataPtr();
      m_hasher.AddWord(data ? 1 : 0);
      if (data) Datum(type.GetImp(), Bytes(data));
    }
  }

  // A set or map: its size, then its elements or entries in their order, as
  // the container's Compare walks them (a missing one is empty; contexts
  // are left out, as comparisons may ignore them).
  template <class C>
  void Collection(const C* container, Frame::Kind kind) {
    const uint32_t n = container ? container->Size() : 0;
    m_hasher.AddWord(n);
    if (n == 0) return;
    Frame* frame = Push();
    if (!frame) return;
    frame->kind = kind;
    if constexpr (std::is_same<C, GSet>::value) {
      frame->set = container;
    } else {
      frame->map = container;
    }
    frame->left = n;
    frame->position = container->HashStart();
    frame->value = GCollectionDatum{nullptr, nullptr};
  }

  // As CompareArrays holds arrays equal: no elements at all, or the same
  // dimensions and equal elements.
  void Array(const TDImp* type, const uint8_t* data) {
    const UHandle h = Load<UHandle>(data);
    const int32_t n = static_cast<int32_t>(type->ArrayNumDims());
    const uint32_t count = h ? static_cast<uint32_t>(NArrayElts(n, reinterpret_cast<const int32_t*>(*h), nullptr)) : 0u;
    m_hasher.AddWord(count);
    if (count == 0) return;
    m_hasher.AddBytes(*h, 4 * static_cast<size_t>(n));
    const TDImp* elt = type->ContainerEltTD(0).get();
    Frame* elements = Push();
    if (!elements) return;
    elements->kind = Frame::kArray;
    elements->element = elt;
    elements->stride = elt ? elt->DataSizeCore(nullptr) : 0;
    elements->data = *h + (elt ? elt->AlignDatumCore(4 * n, nullptr) : 4 * n);
    // Elements without storage all compare the same bytes as the first.
    elements->left = elements->stride == 0 ? 1 : count;
  }

  // Elements inline, as CompareElements walks them.
  void Elements(const TDImp* type, bool repeated, const uint8_t* data) {
    Frame* elements = Push();
    if (!elements) return;
    elements->kind = Frame::kElements;
    elements->elements = ElementCursor(type, repeated);
    elements->data = data;
  }

  ZVKeyedHasher& m_hasher;
  Frame* m_frames = Inline();
  uint32_t m_capacity = kInlineFrames;
  uint32_t m_depth = 0;
  bool m_outOfRoom = false;
  alignas(Frame) unsigned char m_inline[kInlineFrames * sizeof(Frame)];
};

void DataHashWalk::Datum(const TDImp* type, const uint8_t* data) {
  int16_t code;
  // Measurement data compare as their element.
  for (;;) {
    code = BaseCode(type ? type->GetTypeCode() : kTDNullCode);
    if (MayBeRegistered(code)) return;
    NoteHashed(code);
    if (code != kTDMeasureDataCode) break;
    type = static_cast<const TDMeasureDataImp*>(type)->GetElement().get();
  }
  switch (code) {
    case kTDInt8Code:
    case kTDUInt8Code:
    case kTDBooleanCode:
      m_hasher.AddWord(*data);
      return;
    case kTDInt16Code:
    case kTDUInt16Code:
    case kTDBooleanU16Code:
      m_hasher.AddWord(Load<uint16_t>(data));
      return;
    case kTDInt32Code:
    case kTDUInt32Code:
      m_hasher.AddWord(Load<uint32_t>(data));
      return;
    case kTDInt64Code:
    case kTDUInt64Code:
    case kTDComplex64Code:
      m_hasher.AddWord(Load<uint64_t>(data));
      return;
    case kTDFloat32Code:
      m_hasher.AddWord(FloatWord<float>(data));
      return;
    case kTDFloat64Code:
      m_hasher.AddWord(FloatWord<double>(data));
      return;
    case kTDComplex128Code:
      m_hasher.AddWord(Load<uint64_t>(data));
      m_hasher.AddWord(Load<uint64_t>(data + 8));
      return;
    case kTDFixedPointCode: {
      // TDFixedPointImp::CompareData: the overflow bit where there is one,
      // then the value's 64 bits.
      const auto* fixed = static_cast<const TDFixedPointImp*>(type);
      m_hasher.AddPair(fixed->OverflowStatusAllocated() ? data[8] & 1u : 0u, 8);
      m_hasher.AddWord(Load<uint64_t>(data));
      return;
    }
    case kTDStringCode:
    case kTDPictCode:
    case kTDTagCode: {
      // As CompareLStrHandles reads them: a missing string is the empty one,
      // and a count goes no further than its handle's room.
      const LStrHandle h = Load<LStrHandle>(data);
      const int32_t n = h ? BoundedCount(h) : 0;
      m_hasher.AddBytes(n ? (*h)->str : nullptr, static_cast<size_t>(n));
      return;
    }
    case kTDBlockCode:
    case kTDTypeBlockCode:
    case kTDAlignedBlockCode:
    case kTDPtrCode: {
      const int32_t size = type->DataSizeCore(nullptr);
      if (size > 0) m_hasher.AddBytes(data, static_cast<size_t>(size));
      return;
    }
    case kTDRefnumCode: {
      // Numbers of 4 or 8 bytes, or the same bytes raw; other sizes compare
      // equal.
      const int32_t size = type->DataSizeCore(nullptr);
      if (size == 4 || size == 8) m_hasher.AddBytes(data, static_cast<size_t>(size));
      return;
    }
    case kTDArrayCode:
      Array(type, data);
      return;
    case kTDClusterCode:
      Elements(type, false, data);
      return;
    case kTDRepeatedBlockCode:
      Elements(type, true, data);
      return;
    case kTDQXVariantCode:
      Variant(Load<const QxVariant*>(data));
      return;
    case kTDSetCollectionCode:
      Collection(Load<const GSet*>(data), Frame::kSet);
      return;
    case kTDMapCollectionCode:
      Collection(Load<const GMap*>(data), Frame::kMap);
      return;
    case kTDFloatExtCode: {
      // By value: every NaN alike, and the forms of one number as one.
      Extended80 x;
      std::memcpy(&x, data, sizeof x);
      if (isnan(x)) {
        m_hasher.AddWord(kNaNWord);
        return;
      }
      const ExtendedOrderKey key = ExtendedOrderKeyOf(x);
      m_hasher.AddPair(key.negative ? 1u : 0u, static_cast<uint32_t>(key.exponent));
      m_hasher.AddWord(key.significand);
      return;
    }
    case kTDComplexExtCode:
      // Complex values compare by their bytes.
      m_hasher.AddBytes(data, 2 * sizeof(Extended80));
      return;
    case kTDPathCode:
      FPathAddToHash(Load<Path>(data), m_hasher);
      return;
    default:
      // The rest holds every datum equal.
      return;
  }
}

}  // namespace

void AddComparedDataToHash(const TDR& type, const void* data, ZVKeyedHasher& hasher) {
  if (data && !type.IsNull()) DataHashWalk(hasher).Run(type.GetImp(), Bytes(data));
}

ZvErr RegisterCompareDataFunctionForTypeCode(int16_t code, CompareDataPredicate predicate, CompareDataProc proc) {
  if (!proc) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x7d4c0201);
    ds << "Tried to register a NULL comparison proc for type code "
       << DbgFmtHex(static_cast<uint32_t>(static_cast<uint16_t>(code)));
    ds.Process();
    return kBadArgument;
  }
  // Table hashes that took in values of the code may tell apart values the
  // procedure holds equal, so that an equal type would be looked for in the
  // wrong slot: they are computed again without them, and every dictionary
  // placed by the new ones.
  const bool rekey = !MayBeRegistered(code) && WasHashed(code);
  try {
    TheRegistry()[code] = std::make_pair(predicate, proc);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  const uint32_t bit = static_cast<uint16_t>(code);
  gRegisteredCodes[bit >> 6].fetch_or(uint64_t{1} << (bit & 63), std::memory_order_acq_rel);
  gRegistrations.fetch_add(1, std::memory_order_acq_rel);
  if (rekey) {
    TDStartTableHashGeneration();
    TDRekeyDictionaries();
  }
  return kNoError;
}
