// The dispatch tables of the run-time sets and maps: their cache with its
// lock, their data operations, the element orderings and comparators, the
// copy of one generic element and the copy of a value through its flattened
// form. GSet and GMap take a table for every element, key or value type that
// is not a plain integer or a string handle.

#include "typhold/GDataDispatchTable.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <typeinfo>
#include <unordered_map>

#include "GCollectionSupport.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TypeManager.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/Platform.h"
#include "zorvik/ThMutex.h"

namespace {

// The first text buffer of a key or a flattened value; it grows as needed.
constexpr uint32_t kFlattenBufferSize = 4096;

// --- The cache ----------------------------------------------------------------------
// Built on first use and destroyed at unload; tables still in it then are
// dropped, not destroyed.

using Cache = std::map<std::string, GDataDispatchTable*>;

Cache& TheCache() {
  static Cache cache;
  return cache;
}

// The cached tables whose own type is interned, by that type: an interned
// type is one object whose key never changes while the table holds it, so a
// container of it finds its table without making the key's text (a type
// record written for every set or map made). Under the cache lock.
using TablesByType = std::unordered_map<const TDImp*, GDataDispatchTable*>;

TablesByType& TheTablesByType() {
  static TablesByType tables;
  return tables;
}

// The type a table can be found by without its key: an interned one, while
// the key's text is the library's own.
const TDImp* FindableBy(const TDR& type) {
  const TDImp* imp = type.GetImp();
  return imp && imp->IsReadOnlyTD() && !TDGetTypeToShortStringProc() ? imp : nullptr;
}

ThMutex* g_cacheMutex = nullptr;

// The bytes of a long string handle as a narrow text (zeros included).
std::string TextOf(LStrHandle h) {
  if (!h || !*h || (*h)->cnt <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>((*h)->str), static_cast<size_t>((*h)->cnt));
}

// The type's records as its text: a single-type list at the running version.
std::string FlattenedTypeText(const TDR& type) {
  PersistTDData context(GetRunningVersion(), nullptr);
  LStrOutputBuf buffer(kFlattenBufferSize);
  TDDataWriter writer(&context, &buffer, BigEndianizer());
  writer.WriteTD(type);
  std::string text = TextOf(buffer.GetHandle(0));
  if (writer.GetError() != kNoError && type.GetImp()) {
    // A type whose records cannot be written must not share a key with
    // another one that failed the same way: its own address tells it apart.
    char address[32];
    std::snprintf(address, sizeof address, ".!%" PRIxPTR, reinterpret_cast<uintptr_t>(type.GetImp()));
    text += address;
  }
  return text;
}

// An address as the key shows it: one that fits in 32 bits widened as a
// signed 32-bit value (0x80001000 prints ffffffff80001000), a wider one as it
// is, so that no two contexts share a key.
std::string ContextSuffix(const QXContext* context) {
  uint64_t shown = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
  if ((shown >> 32) == 0) shown = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(shown)));
  char text[32];
  std::snprintf(text, sizeof text, ".0x%" PRIx64, shown);
  return text;
}

// --- Elements that hold variants ------------------------------------------------------
// The variant comparison that CompareDataTDR runs for variants cannot order a
// tree. Variants whose types compare alike (an int32 named "x" and one named
// "y") are ordered by their data, those whose types differ by the types' sort
// order, which reads the names: of the int32 variants 2 named "x", 1 named
// "y" and 0 named "xm" under a typedef, each sorts after the next and the
// last after the first. Attribute values are compared for equality only, so
// two variants whose attribute holds different sets each sort after the
// other. A set built on such an order misplaces elements and then misses
// them. Elements whose data hold variants are therefore ordered by their
// flattened form, byte by byte with a prefix first: a total order under which
// two elements are the same element exactly when they flatten alike, which is
// also what a flattened set reads back as.

// One datum flattened big-endian at the running version, or at the first
// version that writes embedded types itself when the running one is older:
// older streams hold placeholders for variants or need the host's old type
// writer, and would make variants alike that are not. In a handle the caller
// disposes (null for a datum that writes no byte).
//
// Raises std::bad_alloc when memory runs out on the way: the bytes written
// until then are part of the datum, and ordering by them would let two
// elements each come before the other (a tree built on that order loses
// elements). A failure of another kind fails alike every time, so its bytes
// still give one order.
UHandle FlattenedDatum(const TDR& type, const void* data) {
  const uint32_t running = GetRunningVersion();
  HandleOutputBuf buffer(64);
  QXDataWriter writer(&buffer, std::max(running, kVersionEmbeddedTypesInLibrary), BigEndianizer(), 0);
  int32_t err = kNoError;
  type.WriteData(&writer, data, 1, &err);
  if (err == kNoError) err = writer.GetError();
  if (err == kOutOfMemory || err == kStringDataNoMemory) throw ZVBadAlloc();
  return buffer.GetHandle(1);
}

// A flattened datum, disposed when it goes.
struct FlatBytes {
  explicit FlatBytes(UHandle handle) : h(handle) {}
  ~FlatBytes() { DSDisposeHandle(h); }
  FlatBytes(const FlatBytes&) = delete;
  FlatBytes& operator=(const FlatBytes&) = delete;
  UHandle h;
};

int32_t CompareFlattened(const TDR& type, const void* a, const void* b) {
  if (a == b) return 0;
  const FlatBytes fa(FlattenedDatum(type, a));
  const FlatBytes fb(FlattenedDatum(type, b));
  return gcollection::CompareOrderForms(fa.h, fb.h);
}

}  // namespace

// --- Forms kept by the containers -------------------------------------------------------

UHandle gcollection::MakeOrderForm(const TDR& type, const void* data) { return FlattenedDatum(type, data); }

UHandle gcollection::CopyOrderForm(UHandle form) {
  if (!form) return nullptr;
  UHandle copy = nullptr;
  if (DSCopyHandle(&copy, form) != kNoError) throw ZVBadAlloc();
  return copy;
}

int32_t gcollection::CompareOrderForms(UHandle a, UHandle b) {
  const uint32_t na = a ? DSGetHandleSize(a) : 0;
  const uint32_t nb = b ? DSGetHandleSize(b) : 0;
  const int bytes = std::min(na, nb) ? std::memcmp(*a, *b, std::min(na, nb)) : 0;
  if (bytes) return bytes < 0 ? -1 : 1;
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

bool gcollection::OrdersByForm(const GDataDispatchTable* table) {
  return table && typeid(*table) == typeid(GDataDispatchTable) && table->GetType().ContainsVariantAsData() != 0;
}

gcollection::GenericHash gcollection::GenericHashOf(const GDataDispatchTable* table) {
  if (!table || typeid(*table) != typeid(GDataDispatchTable)) return GenericHash::kNothing;
  return OrdersByForm(table) ? GenericHash::kForm : GenericHash::kDatum;
}

bool gcollection::AddGenericToHash(GenericHash how, const GDataDispatchTable* table, const void* data,
                                   const UHandle* keptForm, ZVKeyedHasher& hasher, GCollectionDatum* datum) {
  *datum = GCollectionDatum{nullptr, nullptr};
  if (how == GenericHash::kNothing) return true;
  if (how == GenericHash::kDatum) {
    *datum = GCollectionDatum{table->GetType().GetImp(), data};
    return true;
  }
  try {
    const FlatBytes made(keptForm ? nullptr : FlattenedDatum(table->GetType(), data));
    const UHandle form = keptForm ? *keptForm : made.h;
    hasher.AddBytes(form ? *form : nullptr, form ? DSGetHandleSize(form) : 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// --- Keys and the lock ------------------------------------------------------------------

std::string MakeDispatchTableKey(const TDR& type, bool* flag) {
  const TypeToShortStringProc text = TDGetTypeToShortStringProc();
  std::string key = "G.";
  key += text ? text(type, true, flag) : FlattenedTypeText(type);
  if (const QXContext* context = type.GetContextRecursive()) key += ContextSuffix(context);
  return key;
}

ZvErr CreateGDataDispatchTableMutex() {
  if (g_cacheMutex) return kNoError;
  return ThMutexCreate(&g_cacheMutex, "gTDRToGDataDispatchTableMutex");
}

void DestroyGDataDispatchTableMutex() {
  if (!g_cacheMutex) return;
  ThMutexDestroy(g_cacheMutex);
  g_cacheMutex = nullptr;
}

// --- Comparators and orderings ---------------------------------------------------------

namespace {

int32_t LengthOf(LStrHandle h) { return (h && *h) ? (*h)->cnt : 0; }

// The first differing byte over the shorter length: -1 or 1; 0 when one is a
// prefix of the other.
int32_t CompareBytes(LStrHandle a, LStrHandle b, int32_t* la, int32_t* lb) {
  *la = LengthOf(a);
  *lb = LengthOf(b);
  const int32_t n = *la < *lb ? *la : *lb;
  if (n <= 0) return 0;
  const int r = std::memcmp((*a)->str, (*b)->str, static_cast<size_t>(n));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

int32_t LStrHandleTriStateCompareFunctor::Compare(const void* a, const void* b) const {
  const LStrHandle ha = *static_cast<const LStrHandle*>(a);
  const LStrHandle hb = *static_cast<const LStrHandle*>(b);
  if (ha == hb) return 0;
  if (!ha) return LengthOf(hb) ? -1 : 0;
  if (!hb) return LengthOf(ha) ? 1 : 0;
  int32_t la = 0;
  int32_t lb = 0;
  const int32_t r = CompareBytes(ha, hb, &la, &lb);
  return r ? r : la - lb;
}

bool LStrHandleProxyLessThan(LStrHandle a, LStrHandle b) {
  if (a == b) return false;
  int32_t la = 0;
  int32_t lb = 0;
  const int32_t r = CompareBytes(a, b, &la, &lb);
  return r ? r < 0 : la < lb;
}

int32_t GDispatchTableTriStateCompareFunctor::Compare(const void* a, const void* b) const {
  return m_table->Compare(a, b);
}

bool GDataLessThan::operator()(GData a, GData b) const { return m_table->LessThan(a, b); }

// --- The table --------------------------------------------------------------------------

GDataDispatchTable::GDataDispatchTable(const TDR& type)
    : m_compareFunctor(this),
      m_type(type),
      m_refCount(1),
      m_dataSize(type.DataSizeCore(nullptr)),
      m_plainBytes(type.DataShape() == kDataShapePlain),
      m_flattenedOrder(type.ContainsVariantAsData() != 0) {}

GDataDispatchTable::~GDataDispatchTable() = default;

GDataDispatchTable* GDataDispatchTable::Factory(const TDR& type, GDataDispatchGenProcs* procs) {
  const TDImp* findable = FindableBy(type);
  if (findable) {
    ThMutexLocker lock(&g_cacheMutex);
    const auto found = TheTablesByType().find(findable);
    if (found != TheTablesByType().end()) {
      InterlockedIncrement(&found->second->m_refCount);
      return found->second;
    }
  }
  const std::string key = MakeDispatchTableKey(type, nullptr);
  ThMutexLocker lock(&g_cacheMutex);
  Cache& cache = TheCache();
  const auto found = cache.find(key);
  if (found != cache.end()) {
    InterlockedIncrement(&found->second->m_refCount);
    return found->second;
  }
  GDataDispatchTable* table = nullptr;
  if (const GDataDispatchTableFactoryProc make = TDGetGDataDispatchTableFactoryProc()) {
    table = make(key, type, procs);
  } else {
    table = new (std::nothrow) GDataDispatchTable(type);
  }
  if (!table) return nullptr;
  try {
    table->m_cacheKey = &cache.emplace(key, table).first->first;
  } catch (...) {
    // An uncached table would never leave a cache it is not in: give it up.
    delete table;
    return nullptr;
  }
  if (findable && table->m_type.GetImp() == findable) {
    try {
      TheTablesByType().emplace(findable, table);
    } catch (...) {
      // Found by its key alone.
    }
  }
  return table;
}

void GDataDispatchTable::IncrementRefCount(GDataDispatchTable* table) {
  if (table) InterlockedIncrement(&table->m_refCount);
}

void GDataDispatchTable::DecrementRefCount(GDataDispatchTable* table) {
  if (!table) return;
  ThMutexLocker lock(&g_cacheMutex);
  if (InterlockedDecrement(&table->m_refCount) != 0) return;
  if (table->m_cacheKey) {
    const auto found = TheCache().find(*table->m_cacheKey);
    if (found != TheCache().end() && found->second == table) TheCache().erase(found);
    table->m_cacheKey = nullptr;
  }
  const auto byType = TheTablesByType().find(table->m_type.GetImp());
  if (byType != TheTablesByType().end() && byType->second == table) TheTablesByType().erase(byType);
  delete table;
}

ZvErr GDataDispatchTable::AllocateAndInflate(void** data) const {
  if (!data) return kBadArgument;
  if (*data) return kNoError;
  *data = DSNewPClr(static_cast<uint32_t>(m_dataSize));
  if (!*data) return kOutOfMemory;
  if (m_plainBytes) return kNoError;
  return m_type.InflateDefData(*data, 0, 1, 0);
}

ZvErr GDataDispatchTable::ResetToDefault(void* data) const { return m_type.ResetToDefaultData(data); }

void GDataDispatchTable::Deflate(void** data) const {
  if (!data || !*data) return;
  if (!m_plainBytes) m_type.DeflateData(*data, 1);
  *data = nullptr;
}

void GDataDispatchTable::DeflateAndDeallocate(void** data) const {
  if (!data || !*data) return;
  if (!m_plainBytes) m_type.DeflateData(*data, 1);
  DSDisposePtr(static_cast<UPtr>(*data));
  *data = nullptr;
}

ZvErr GDataDispatchTable::Copy(const void* src, void* dst) const {
  if (m_plainBytes && src && dst) {
    MoveBlock(src, dst, static_cast<size_t>(m_dataSize));
    return kNoError;
  }
  return m_type.CopyData(src, dst, m_type.GetContext(), 0);
}

bool GDataDispatchTable::IsEqual(const void* a, const void* b) const {
  if (m_flattenedOrder) return CompareFlattened(m_type, a, b) == 0;
  return CompareDataTDR(m_type, a, b, 1, 1) == 0;
}

int32_t GDataDispatchTable::Compare(const void* a, const void* b) const {
  if (m_flattenedOrder) return CompareFlattened(m_type, a, b);
  return CompareDataTDR(m_type, a, b, 1, 0);
}

bool GDataDispatchTable::LessThan(const void* a, const void* b) const { return Compare(a, b) < 0; }

const TriStateCompareFunctor* GDataDispatchTable::GetTriStateCompareFunctor() const { return &m_compareFunctor; }

ZvErr GDataDispatchTable::MakeOwnedCopy(void* src, void** dst, DataOwnership how) const {
  if (how == kDataOwnershipAdopt) {
    *dst = src;
    return kNoError;
  }
  if (const ZvErr err = AllocateAndInflate(dst)) return err;
  if (how == kDataOwnershipCopy) return Copy(src, *dst);
  SwapBlock(src, *dst, static_cast<size_t>(m_dataSize));
  return kNoError;
}

void AssignGDataCopy(void** dst, const void* src, const GDataDispatchTable* table) {
  if (!src) {
    if (*dst) table->DeflateAndDeallocate(dst);
    return;
  }
  if ((!*dst && table->AllocateAndInflate(dst) != kNoError) || table->Copy(src, *dst) != kNoError) {
    throw ZVBadAlloc();
  }
}

// --- Copies through the flattened form -------------------------------------------------

ZvErr FlattenAndUnflattenData(const TDR& srcType, const void* src, const TDR& dstType, void* dst) {
  LStrHandle bytes = nullptr;
  {
    PersistTDData context(GetRunningVersion(), nullptr);
    LStrOutputBuf buffer(kFlattenBufferSize);
    TDDataWriter writer(&context, &buffer, BigEndianizer());
    writer.WriteData(srcType, src, 1);
    if (const ZvErr err = writer.GetError()) return err;
    bytes = buffer.GetHandle(1);
  }
  PersistTDData context(GetRunningVersion(), const_cast<QXContext*>(dstType.GetContextRecursive()));
  ZvErr err = kNoError;
  {
    LStrInputBuf buffer(bytes);
    TDDataReader reader(&context, &buffer, BigEndianizer(), 0);
    reader.ReadData(dstType, dst, 1);
    err = reader.GetError();
  }
  DSDisposeHandle(reinterpret_cast<UHandle>(bytes));
  return err;
}
