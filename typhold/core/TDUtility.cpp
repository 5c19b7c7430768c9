// String hashes of names, typedef elements and enum items, the table of
// interning dictionaries with garbage collection over it, the recursive-types
// table, and the small questions, conversions and text forms that the core,
// the kinds and the host use around type descriptors.
//
// String hashes: The hash is part of
// how equal attributes find each other, so it must stay the same on every
// target: 32-bit unsigned arithmetic that wraps.
#include "typhold/TDUtility.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "typhold/FXP.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDDataType.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDFunction.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDVariant.h"
#include "typhold/TypeManager.h"
#include "zorvik/ConfigManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/HiResClock.h"
#include "zorvik/PlatformTime.h"
#include "zorvik/ThMutex.h"

namespace {

// Adds each byte to the running hash and then rotates left by the byte's one-based position,
// stopping at the first NUL or after limit bytes; a negative limit means the NUL alone ends the
// text. For "ab": 0 + 0x61 rotated by 1 gives 0xC2, then 0xC2 + 0x62 = 0x124 rotated by 2 gives
// 0x490.
uint32_t HashBytes(const unsigned char* s, int32_t limit) {
  uint32_t h = 0;
  for (int32_t i = 0; (limit < 0 || i < limit) && s[i] != 0; ++i) {
    h = RotateLeft32(h + s[i], static_cast<uint32_t>(i + 1));
  }
  return h;
}

}  // namespace

// A null pointer hashes to 0, the same value as an empty string.
int32_t GetCStrHashValue(const unsigned char* s) {
  return s ? static_cast<int32_t>(HashBytes(s, -1)) : 0;
}

// The first byte is the length and the text follows it, so a zero length hashes to 0. A NUL inside
// the counted text still ends the hash early.
int32_t GetPStrHashValue(const unsigned char* p) {
  return p ? static_cast<int32_t>(HashBytes(p + 1, p[0])) : 0;
}

// Goes through the NUL-terminated form, so any bytes after an embedded NUL do not count.
int32_t GetNarrowStrHashValue(const std::string& s) {
  return GetCStrHashValue(reinterpret_cast<const unsigned char*>(s.c_str()));
}

// --- The dictionary table ------------------------------------------------------
//
// Filled by the type manager's start and emptied by its stop, on the thread
// that drives the service registry; read without a lock in between.

namespace {

// Only the first g_dictionaryCount slots are filled, in registration order; the rest stay null.
ITDDictionary* g_dictionaries[kMaxTDDictionaries] = {};
uint32_t g_dictionaryCount = 0;

}  // namespace

// When the table is full, the dictionary is reported and dropped: it is not registered, and the
// caller gets no error back.
void RegisterTDDictionary(ITDDictionary* dictionary) {
  if (g_dictionaryCount >= static_cast<uint32_t>(kMaxTDDictionaries)) {
    DbgReport(__FILE__, __LINE__, kDbgFatal, 0x5c2e0104, "Too many dictionaries registered");
    return;
  }
  g_dictionaries[g_dictionaryCount++] = dictionary;
}

uint32_t GetNumDictionaries() { return g_dictionaryCount; }

// Returns the whole array; only the first GetNumDictionaries() entries are valid.
ITDDictionary* const* GetTDDictionaries() { return g_dictionaries; }

void TDRekeyDictionaries() {
  for (uint32_t i = 0; i < g_dictionaryCount; ++i) g_dictionaries[i]->Rekey();
}

// Empties each dictionary, then clears every slot and the count so that a later start can register
// from slot zero again.
void EmptyTDDictionaries() {
  for (uint32_t i = 0; i < g_dictionaryCount; ++i) g_dictionaries[i]->Empty();
  for (ITDDictionary*& slot : g_dictionaries) slot = nullptr;
  g_dictionaryCount = 0;
}

// --- The recursive-types table ----------------------------------------------------

namespace {

// Holds recursive types keyed by their typedef's table hash; different typedefs can share a key,
// so a look-up also compares the typedefs. The map may be null if allocating it failed, and every
// user checks for that. The mutex guards the map.
class RecursiveTypesTable : public ZVHeapObject {
 public:
  // Keyed by the typedef's table hash (TDRefCounted.h), which typedef names
  // read from records cannot steer into one run of keys.
  using Map =
      std::multimap<uint32_t, TDImpPtr, std::less<uint32_t>, ZVAllocator<std::pair<const uint32_t, TDImpPtr>>>;

  RecursiveTypesTable() : m_map(new (std::nothrow) Map()), m_mutex(nullptr) {
    ThMutexCreate(&m_mutex, "RecursiveTypesTableMutex");
  }
  ~RecursiveTypesTable() {
    delete m_map;
    if (m_mutex) ThMutexDestroy(m_mutex);
  }
  RecursiveTypesTable(const RecursiveTypesTable&) = delete;
  RecursiveTypesTable& operator=(const RecursiveTypesTable&) = delete;

  // Under the lock: the first entry under the typedef's table hash whose
  // type carries the same typedef.
  TDImpPtr FindLocked(const TDTypedefImp& typedefAttr) const {
    // The caller must hold m_mutex. A null map finds nothing.
    if (!m_map) return TDImpPtr();
    auto range = m_map->equal_range(typedefAttr.GetTableHash());
    for (auto it = range.first; it != range.second; ++it) {
      const TDTypedefImpPtr& t = it->second->GetTypedefNoCopy();
      if (t && typedefAttr.IsSameAs(*t)) return it->second;
    }
    return TDImpPtr();
  }

  // Owned; deleted by the destructor.
  Map* m_map;
  ThMutex* m_mutex;
};

// The only instance; TDCreateRecursiveTypesTable creates it and TDDestroyRecursiveTypesTable
// deletes it.
RecursiveTypesTable* g_recursiveTypes = nullptr;

// The caller holds the table's lock; a missing map counts as empty.
int32_t TableSizeLocked(const RecursiveTypesTable* table) {
  return table->m_map ? static_cast<int32_t>(table->m_map->size()) : 0;
}

// Erases every entry; the types live on while something else holds them.
void SweepRecursiveTypes() {
  // Callers must make sure the table exists, as GarbageCollectDictionaries does. Swapping hands
  // every entry to the local map while the lock is held, so the shared map is empty when the lock
  // is released.
  RecursiveTypesTable::Map drop;
  {
    ThMutexLocker lock(&g_recursiveTypes->m_mutex);
    if (g_recursiveTypes->m_map) drop.swap(*g_recursiveTypes->m_map);
  }
  // The released types die here, outside the lock.
}

}  // namespace

ZvErr TDCreateRecursiveTypesTable() {
  // A second call keeps the existing table and succeeds.
  if (g_recursiveTypes) return kNoError;
  g_recursiveTypes = new (std::nothrow) RecursiveTypesTable();
  return g_recursiveTypes ? kNoError : kOutOfMemory;
}

void TDDestroyRecursiveTypesTable() {
  // Takes no lock, so no other thread may be using the table at this point.
  delete g_recursiveTypes;
  g_recursiveTypes = nullptr;
}

bool TDRecursiveTypesTableExists() { return g_recursiveTypes != nullptr; }

int32_t TDRecursiveTypesTableSize() {
  if (!g_recursiveTypes) return 0;
  ThMutexLocker lock(&g_recursiveTypes->m_mutex);
  return TableSizeLocked(g_recursiveTypes);
}

// Stores the recursive type that the given reference points to, under its typedef's table hash. A
// type already present, either as the same pointer or as an equal type, is not stored twice.
// Returns kBadArgument for a null or non-recursive reference, or a target without a typedef, and
// kOutOfMemory when the table or its map is missing or the insert throws.
ZvErr InsertRecursiveTypeIntoTable(const TDR& refnum) {
  if (refnum.IsNull() || !refnum.IsRecursiveType()) return kBadArgument;
  TDR recursive = RecursiveTypeOfSubType(refnum);
  if (recursive.IsNull() || !recursive.HasTypedef()) return kBadArgument;
  if (!g_recursiveTypes || !g_recursiveTypes->m_map) return kOutOfMemory;
  const TDTypedefImp& typedefAttr = *recursive.GetImp()->GetTypedefNoCopy();
  // The hash is taken before the lock, so the lock only covers the look-up and the insert.
  const uint32_t key = typedefAttr.GetTableHash();
  ThMutexLocker lock(&g_recursiveTypes->m_mutex);
  TDImpPtr found = g_recursiveTypes->FindLocked(typedefAttr);
  if (found && (found == recursive.GetImpPtr() || found->IsSameAs(*recursive.GetImp()))) return kNoError;
  try {
    g_recursiveTypes->m_map->emplace(key, recursive.GetImpPtr());
  } catch (...) {
    return kOutOfMemory;
  }
  return kNoError;
}

TDR FindRecursiveTypeByTypedef(const TDRTypedef& typedefAttr) {
  if (!typedefAttr || !g_recursiveTypes) return GNullTD();
  TDImpPtr found;
  {
    ThMutexLocker lock(&g_recursiveTypes->m_mutex);
    found = g_recursiveTypes->FindLocked(*typedefAttr.Get());
  }
  return found ? TDR(found, 1) : GNullTD();
}

// When recursive types are disabled, the input comes back unchanged. A recursive reference yields
// its target. A reference to a typedef'd function is looked up by that typedef, which gives null
// if nothing was stored. Every other type comes back as it is.
TDR InflateRecursiveType(const TDR& type) {
  if (!TDRecursiveTypesEnabled()) return type;
  if (type.IsRecursiveType()) return RecursiveTypeOfSubType(type);
  if (IsReferenceToType(type)) {
    const TDR sub = TDEltTD(type, 0);
    if (sub.IsNull() || !sub.HasTypedef()) return GNullTD();
    return FindRecursiveTypeByTypedef(TDRTypedef(sub.GetImp()->GetTypedefNoCopy()));
  }
  return type;
}

// --- Garbage collection ------------------------------------------------------------

namespace {

// Plain process-wide variables: two collections never run at once.
int32_t g_collectionCount = 0;
// The logging switch is read from the configuration once, at the first collection, and kept for
// the rest of the process.
bool g_loggingDecided = false;
bool g_logging = false;

double Milliseconds(const HiResClock& start, const HiResClock& stop) {
  return (stop.ToSeconds() - start.ToSeconds()) * 1000.0;
}

// Three significant digits, so 12.3456 becomes "12.3".
std::string Format3(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// first is the count present before the first pass and last the count before the final pass. For
// passes (30,100), (10,70), (0,60), the line shows 100[30,10,0]60 and 40%(40/100).
void LogCollection(double flatMs, int32_t flatRemoved, int32_t flatPresent, double dictMs,
                   const std::vector<std::pair<int32_t, int32_t>>& passes) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[64];
  // Local wall-clock time with milliseconds, taken when the log line is written rather than when
  // the collection started.
  std::snprintf(stamp, sizeof stamp, "%04u.%02u.%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  const int32_t first = passes.empty() ? 0 : passes.front().second;
  const int32_t last = passes.empty() ? 0 : passes.back().second;
  std::string removedList;
  for (size_t i = 0; i < passes.size(); ++i) {
    if (i) removedList += ",";
    removedList += std::to_string(passes[i].first);
  }
  const double flatPercent = flatPresent ? flatRemoved * 100.0 / flatPresent : 0.0;
  const double dictPercent = first ? (static_cast<double>(first) - last) * 100.0 / first : 0.0;
  DebugStream ds(__FILE__, __LINE__, kDbgInfo1, 0x5c2e0105);
  ds << "TypeGC[" << g_collectionCount << "] " << stamp << " {Flat:" << Format3(flatMs).c_str() << "ms, "
     << Format3(flatPercent).c_str() << "%(" << flatRemoved << "/" << flatPresent << ")}"
     << " {Dicts:" << Format3(dictMs).c_str() << "ms, " << first << "[" << removedList.c_str() << "]" << last
     << ", " << Format3(dictPercent).c_str() << "%(" << (first - last) << "/" << first << ")}";
  ds.Process();
}

}  // namespace

namespace {

// The collection's switches come from the core library's configuration; a
// key that no store holds leaves the default.
ZvErr ReadBoolSettingFromConfiguration(const char* key, bool* value) {
  // The configuration call takes a length-prefixed name, so the key is copied after a length byte
  // and capped at 255 characters.
  uint8_t name[256];
  const size_t len = std::min<size_t>(std::strlen(key), 255);
  name[0] = static_cast<uint8_t>(len);
  std::memcpy(name + 1, key, len);
  // The current value goes in as the default. On a failed look-up, *value is left as it was.
  int32_t flag = *value ? 1 : 0;
  const ZvErr r = CfgGetDefault(kCfgBool, name, &flag);
  if (r == kNoError) *value = flag != 0;
  return r;
}

}  // namespace

// Runs the flattened-type cache collection first. Then it collects every dictionary repeatedly
// until a pass frees nothing, and then sweeps the recursive-types table. If the sweep shrank the
// table, the dictionaries are collected again. The listener is called with true before the
// dictionary work and with false at the very end.
void GarbageCollectDictionaries() {
  ++g_collectionCount;

  // The cache's steps: the first before the dictionary passes, then one
  // after each pass that removed something. Their times add up.
  double flatMs = 0.0;
  int32_t flatRemoved = 0, flatPresent = 0;
  // Every call adds its time and freed count. Only a call given a pointer records the count of
  // entries visited, so the log's "present" figure comes from the first step alone.
  auto collectFlatCache = [&](int32_t* present) {
    HiResClock flatStart, flatStop;
    flatStart.SetToNow();
    const FlattenedTypeCache::CollectResult r = FlattenedTypeCache::GarbageCollect();
    flatStop.SetToNow();
    flatMs += Milliseconds(flatStart, flatStop);
    flatRemoved += r.freed;
    if (present) *present = r.visited;
  };
  collectFlatCache(&flatPresent);
  // Kept so that the cache steps run between passes can be taken out of the dictionary time when
  // logging.
  const double firstFlatMs = flatMs;

  HiResClock dictStart, dictStop;
  dictStart.SetToNow();
  if (GarbageCollectingListenerProc listener = TDGetGarbageCollectingListener()) listener(true);

  // (entries removed, entries present before) of each pass.
  std::vector<std::pair<int32_t, int32_t>> passes;
  passes.reserve(10);
  // Each pass walks the dictionaries in registration order. The loop ends on a pass that removes
  // nothing, as long as the recursive table is absent or the sweep did not make it smaller.
  for (;;) {
    int32_t before = 0, removed = 0;
    for (uint32_t i = 0; i < g_dictionaryCount; ++i) {
      ITDDictionary* dict = g_dictionaries[i];
      // A dictionary's size is read before and after its collection; the difference is what this
      // pass removed from it.
      const int32_t size = dict->GetSize();
      dict->GarbageCollect();
      before += size;
      removed += size - dict->GetSize();
    }
    passes.emplace_back(removed, before);
    if (removed) {
      // A cached type that only a type freed in this pass still held is now
      // held by its entry and its dictionary alone: the cache lets it go
      // before the next pass, so that one collection frees a cached chain
      // whole.
      collectFlatCache(nullptr);
      continue;
    }
    if (!g_recursiveTypes) break;
    const int32_t tabled = TDRecursiveTypesTableSize();
    SweepRecursiveTypes();
    // A sweep that left the table no smaller freed nothing new, so another pass would find nothing
    // either.
    if (TDRecursiveTypesTableSize() >= tabled) break;
  }
  dictStop.SetToNow();

  if (!g_loggingDecided) {
    g_loggingDecided = true;
    bool on = false;
    ReadBoolSettingFromConfiguration("typhold.garbageCollection.logging", &on);
    g_logging = on;
  }
  if (g_logging) {
    // The dictionary step's time leaves out the cache's steps between passes.
    LogCollection(flatMs, flatRemoved, flatPresent, Milliseconds(dictStart, dictStop) - (flatMs - firstFlatMs),
                  passes);
  }

  if (GarbageCollectingListenerProc listener = TDGetGarbageCollectingListener()) listener(false);
}

// --- Type questions -------------------------------------------------------------

int32_t IsScalarType(const TDR& type) {
  // Unwraps a measure-data wrapper first. Arrays, clusters and repeated blocks count as
  // non-scalar; any other type counts as scalar.
  const TDR t = IgnoreMDTWrapper(type);
  return (t.IsArrayBase() || t.IsClust() || t.IsRepeatedBlock()) ? 0 : 1;
}

// Always 0 while recursive types are disabled. Otherwise a recursive type counts, and so does a
// strict reference whose element is a typedef'd function.
int32_t IsReferenceToType(const TDR& type) {
  if (!TDRecursiveTypesEnabled()) return 0;
  if (type.IsRecursiveType()) return 1;
  if (type.IsQXObjStrictVIRef()) {
    const TDR sub = TDEltTD(type, 0);
    if (sub.HasTypedef() && sub.IsFunction()) return 1;
  }
  return 0;
}

int32_t IsMDTAnalogWaveformFlavor(int16_t flavor) {
  return (flavor == 1 || flavor == 2 || flavor == 3 || flavor == 5 || (flavor >= 10 && flavor <= 20)) ? 1 : 0;
}

// Multiplies the dimension sizes, using the low 31 bits of each size word. The top bit is kept in
// the result only if every dimension has it. A -1 dimension returns -1, and a zero product returns
// 0 without the flag. For dims 0x80000003 and 0x80000004 the result is 0x8000000C; if the second
// were 4, it would be 12.
int32_t BoundedOrFixedArrayType(const TDR& arrayType) {
  if (!arrayType.IsArrayBase()) {
    DbgReport(__FILE__, __LINE__, kDbgFatal, 0x7d4c0301, "Bad array");
    return -1;
  }
  const uint32_t n = TDArrayNumDims(arrayType);
  uint32_t product = 1;
  uint32_t fixed = 0x80000000u;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t word = TDArrayDimSize(arrayType, i);
    if (word == -1) return -1;
    fixed &= static_cast<uint32_t>(word);
    const int32_t size = word & 0x7FFFFFFF;
    // The guard is conservative: sizes 65536 and 32768 give 16 + 15 = 31, so the result is the
    // overflow value 0x80000000 even though the product of about 2^31 is what is being avoided.
    if (CeilLog2(size) + CeilLog2(static_cast<int32_t>(product)) >= 31) return static_cast<int32_t>(0x80000000u);
    product *= static_cast<uint32_t>(size);
  }
  return product ? static_cast<int32_t>(product | fixed) : 0;
}

// Fixed-size numeric codes qualify directly. A cluster qualifies only if its elements pack with no
// gaps; every other code does not.
int32_t IsBlockCopyableType(const TDR& type) {
  switch (type.GetTypeCode()) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08:
    case 0x09: case 0x0A: case 0x0C: case 0x0D:
    case 0x15: case 0x16: case 0x17: case 0x19: case 0x1A: case 0x1C: case 0x1D:
      return 1;
    case kTDClusterCode:
      return BlockCopyableClusterSize(type) > 0 ? 1 : 0;
    default:
      return 0;
  }
}

// The sum of element sizes matches the cluster's size only when there is no padding, so any gap
// gives 0. An empty cluster also gives 0. Elements that hold no data are skipped.
int32_t BlockCopyableClusterSize(const TDR& cluster) {
  if (cluster.IsNull() || cluster.DataShape() != kDataShapePlain) return 0;
  const uint32_t n = TDNumElts(cluster);
  int64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const TDR elt = TDEltTD(cluster, i);
    // Nothing to move (padding it leaves shows in the sum).
    if (elt.GetImp() && elt.GetImp()->HasNoData()) continue;
    if (!IsBlockCopyableType(elt)) return 0;
    sum += elt.DataSizeCore(nullptr);
  }
  return sum == cluster.DataSizeCore(nullptr) ? static_cast<int32_t>(sum) : 0;
}

// A sub-array qualifies only when its dimensions describe compact memory; a full array needs only
// a block-copyable element type. Any other type gives 0.
int32_t OptimizeArrayWrite(const TDR& arrayType, const void* data) {
  const TDR elt = TDEltTD(arrayType, 0);
  if (arrayType.IsSubArrayOnly()) {
    // The record: one 32-bit word, then a (size, stride) pair per dimension.
    const int32_t n = static_cast<int32_t>(TDArrayNumDims(arrayType));
    if (!data || n <= 0) return 0;
    // Skips the leading word to reach the first (size, stride) pair.
    const int32_t* pairs = static_cast<const int32_t*>(data) + 1;
    if (!CompactSubArray(pairs, n, elt.DataSizeCore(nullptr))) return 0;
  } else if (!arrayType.IsArrayOnly()) {
    return 0;
  }
  return IsBlockCopyableType(elt);
}

namespace {

// A context pointer of all ones is treated as no context. A real one is stored in user, and 1 is
// returned.
TDTraverseValue FindContext(const TDR& type, void* user) {
  const QXContext* c = type.GetContext();
  if (c && reinterpret_cast<uintptr_t>(c) != ~static_cast<uintptr_t>(0)) {
    *static_cast<const QXContext**>(user) = c;
    return 1;
  }
  return 0;
}

// Only where a type below holds a context at all.
bool RecurseToContext(const TDR& type) { return (type.GetImp()->KeptAnswers() & TDImp::kTDKeptContext) != 0; }

}  // namespace

// Returns null for a null type or when no type below keeps a context; the traversal only descends
// where RecurseToContext allows.
const QXContext* TDRGetContextIfAvailable(const TDR& type) {
  const QXContext* found = nullptr;
  if (!type.IsNull() && RecurseToContext(type)) type.TraverseTDR(&FindContext, &found, &RecurseToContext);
  return found;
}

bool TDRShouldRecurse_Never(const TDR&) { return false; }

// --- Handle conversions -----------------------------------------------------------

TDR IgnoreMDTWrapper(const TDR& type) { return type.IsMDT() ? TDMeasureDataEltTD(type) : type; }

// Sub-arrays and sub-strings become their full type; other codes pass through.
TDR TDRFromSubType(const TDR& type) {
  const int16_t code = type.GetTypeCode();
  return (code == kTDSubArrayCode || code == kTDSubStringCode) ? TDSubTypeToFullType(type) : type;
}

// Wraps the same implementation; the const is cast away because the handle stores a non-const
// pointer.
TDR MakeTDRFromTDImp(const TDImp* imp) { return TDR(TDImpPtr(const_cast<TDImp*>(imp)), 1); }

TDR MakeDefaultTDRForTypeCode(int32_t code) {
  const int32_t low = code & 0xFF;
  // For low bytes from 1 to 30, clearing bit 0x10 folds a code onto its base, so 0x19 becomes 0x09
  // and 0x1A becomes 0x0A.
  if (low >= 1 && low <= 30) code &= ~0x10;
  switch (code) {
    case kTDVoidCode:
      return GetVoidTD();
    case kTDBooleanCode:
      return GetBoolTD();
    case kTDStringCode:
      return GetStringTD();
    case kTDPathCode:
      return GetPathTD();
    case kTDPictCode:
      return GetPictTD();
    case kTDSubStringCode:
      return GetSubStringTD();
    case kTDTagCode:
      return GetTagTD();
    case kTDFixedPointCode:
      return GetFixedPointTD();
    case kTDQXVariantCode:
      return GetQxVariantTD();
// Each numeric kind listed in the .def file adds one case that returns its default getter.
#define QX_NUMERIC_KIND(Name, kindCode, Comp, cplx, Attr, getter, debugName) \
  case kindCode:                                                              \
    return getter();
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND
    default:
      break;
  }
  // Codes without a default are reported and give a null type.
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x7d4c0302);
  ds << "MakeDefault for type " << DbgFmtHex(static_cast<uint32_t>(code)) << " not supported yet";
  ds.Process();
  return GNullTD();
}

TDW MakeDefaultTDWForTypeCode(int32_t code) {
  const TDR type = MakeDefaultTDRForTypeCode(code);
  // A null default gives an empty handle instead of a checked-out one.
  return type.IsNull() ? TDW() : type.CheckOut();
}

// --- The shared error cluster ------------------------------------------------------

const TDR& GetErrorIOCTD() {
  // Built on the first call and reused afterwards. Its elements are, in order: status, code and
  // source.
  static GlobalTypeEntry entry;
  if (entry.m_type.IsNull()) {
    const TDWCluster cluster(reinterpret_cast<const unsigned char*>("error IO"));
    cluster << TDWBoolean(reinterpret_cast<const unsigned char*>("status"))
            << TDWInt32(reinterpret_cast<const unsigned char*>("code"))
            << TDWString(reinterpret_cast<const unsigned char*>("source"), -1);
    // Built on two threads at once, the first registration wins for both.
    TDRegisterType(&entry, cluster.CheckIn());
  }
  return entry.m_type;
}

// --- Boolean mutation ---------------------------------------------------------------

int32_t MutateBooleanTD(TDImpPtr* imp, int32_t arg) {
  // Returns 0, leaving *imp alone, for a null or read-only implementation.
  if (!imp || !*imp) return 0;
  if ((*imp)->IsReadOnlyTD()) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4c0303, "What are you doing?  This TDImpPtr is readonly!");
    return 0;
  }
  // The operation may replace *imp; the implementation stays alive meanwhile.
  const TDImpPtr keep = *imp;
  return keep->MutateBooleanTD(imp, arg);
}

// *type is replaced only when the mutation succeeds; on failure it stays as it was.
bool MutateBooleanTD(TDW* type, int32_t arg) {
  if (!type) return false;
  TDImpPtr imp = type->GetImpPtr();
  if (!MutateBooleanTD(&imp, arg)) return false;
  *type = TDW(imp, 1);
  return true;
}

// --- Old-style Boolean arrays ----------------------------------------------------------

int32_t ConvertBoolArrayElts(uint16_t* words, uint8_t* bytes, int32_t count, int32_t rowLength, int32_t typeCode) {
  // With the packed word code, bytes are packed into 16-bit words starting at bit 15; with the
  // byte code, words are unpacked into bytes. Each new row starts a fresh word. For example,
  // packing 1,0,1,1,1 with rowLength 3 gives 0xA000 and then 0xC000. The result is 1 for a bad
  // code or null buffers and 0 otherwise.
  if (typeCode != kTDBooleanU16Code && typeCode != kTDBooleanCode) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x7d4c0304);
    ds << "ConvertBoolArrayElts bad type=" << DbgFmtHex(static_cast<uint32_t>(typeCode));
    ds.Process();
    return 1;
  }
  if (count <= 0) return 0;
  if (!words || !bytes) return 1;
  const bool pack = typeCode == kTDBooleanU16Code;
  uint16_t* word = words;
  int32_t bit = 15;
  if (pack) *word = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    if (pack) {
      if (bytes[i]) *word = static_cast<uint16_t>(*word | mask);
    } else {
      bytes[i] = (*word & mask) ? 1 : 0;
    }
    const bool rowEnds = rowLength > 0 && (i + 1) % rowLength == 0;
    if (bit == 0 || rowEnds) {
      // Stops at the last element, so no word past the ones in use is touched or zeroed.
      if (i + 1 == count) break;
      ++word;
      bit = 15;
      if (pack) *word = 0;
    } else {
      --bit;
    }
  }
  return 0;
}

// --- Text forms ---------------------------------------------------------------------------

namespace {

// Codes 0x1C and 0x1D both map to "complex32Units"; unknown codes map to "?".
const char* ShortName(int16_t code) {
  switch (code) {
    case 0x00: return "void";
    case 0x01: return "i8";
    case 0x02: return "i16";
    case 0x03: return "i32";
    case 0x04: return "i64";
    case 0x05: return "u8";
    case 0x06: return "u16";
    case 0x07: return "u32";
    case 0x08: return "u64";
    case 0x09: return "f32";
    case 0x0A: return "f64";
    case 0x0B: return "f80";
    case 0x0C: return "complex32";
    case 0x0D: return "complex64";
    case 0x15: return "enum8";
    case 0x16: return "enum16";
    case 0x17: return "enum32";
    case 0x19: return "f32Units";
    case 0x1A: return "f64Units";
    case 0x1C: case 0x1D: return "complex32Units";
    case 0x21: return "bool";
    case 0x30: return "string";
    case 0x32: return "path";
    case 0x40: return "array";
    case 0x50: return "cluster";
    case 0x53: return "variant";
    case 0x54: return "WFMDT";
    case 0x5F: return "fixed point";
    case 0x70: return "refnum";
    default: return "?";
  }
}

template <class T>
std::string StreamValueToString(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

// Only fixed point gets a detailed form: whether overflow status is kept, the sign, the word and
// integer lengths, the range and the delta. Every other type shows its short name.
std::string ToString(const TDR& type) {
  if (type.IsNull()) return "null";
  if (type.GetTypeCode() != kTDFixedPointCode) return ShortName(type.GetTypeCode());
  const TDRNumeric fxp(type);
  std::ostringstream out;
  out << "fxp(";
  if (TDAllocatesOverflowStatus(type)) out << "ov?";
  out << "<" << (fxp.IsSigned() ? "+/-" : "+") << "," << fxp.WordLength() << "," << fxp.IntegerWordLength()
      << "> [" << fxp.RangeMin().to_float64() << "," << fxp.RangeMax().to_float64()
      << "]:" << fxp.Delta().to_float64() << ")";
  return out.str();
}

std::string ValueToString(const TDR& type, const void* value) {
  if (type.IsNull()) return "NULL";
  if (!value) return "?";
  switch (type.GetTypeCode()) {
    // 8-bit values are widened before printing so the stream writes numbers rather than
    // characters.
    case 0x01: return StreamValueToString(static_cast<int32_t>(*static_cast<const int8_t*>(value)));
    case 0x02: return StreamValueToString(*static_cast<const int16_t*>(value));
    case 0x03: return StreamValueToString(*static_cast<const int32_t*>(value));
    case 0x04: return StreamValueToString(*static_cast<const int64_t*>(value));
    case 0x05: return StreamValueToString(static_cast<uint32_t>(*static_cast<const uint8_t*>(value)));
    case 0x06: return StreamValueToString(*static_cast<const uint16_t*>(value));
    case 0x07: return StreamValueToString(*static_cast<const uint32_t*>(value));
    case 0x08: return StreamValueToString(*static_cast<const uint64_t*>(value));
    case 0x09: return StreamValueToString(*static_cast<const float*>(value));
    case 0x0A: return StreamValueToString(*static_cast<const double*>(value));
    // A boolean prints as 1 for any nonzero byte and 0 otherwise.
    case 0x21: return StreamValueToString(*static_cast<const uint8_t*>(value) ? 1 : 0);
    case kTDFixedPointCode: return FixedPointValueToString(type, value);
    default: return "?";
  }
}

// Always reads eight bytes, then keeps only the word length's low bits. The length is clamped to
// the range 1 to 64, and a signed value is sign-extended. With length 8, 0xFF reads as -1 when
// signed and 255 when unsigned; 0x1FF unsigned reads as 255.
std::string FixedPointValueToString(const TDR& type, const void* datum) {
  const TDRNumeric fxp(type);
  if (fxp.IsNull() || !datum) return "?";
  uint64_t bits = 0;
  std::memcpy(&bits, datum, sizeof bits);
  // The bits are a value of the type's own format (its word and integer word
  // lengths), which the stored range and delta need not describe.
  const int wl = fxp.WordLength() < 1 ? 1 : fxp.WordLength() > 64 ? 64 : static_cast<int>(fxp.WordLength());
  const int shift = 64 - wl;
  bits = fxp.IsSigned() ? static_cast<uint64_t>(static_cast<int64_t>(bits << shift) >> shift)
                        : (shift ? (bits << shift) >> shift : bits);
  const typhold::FXP value(bits, wl, fxp.IntegerWordLength(), fxp.IsSigned() != 0);
  std::string text;
  // The status byte follows the eight value bytes; bit 0 is the overflow.
  if (TDAllocatesOverflowStatus(type) && (static_cast<const uint8_t*>(datum)[8] & 1)) text = "OV:";
  return text + value.toDecimalString(-1, typhold::FXP::kDecimalPlain, '.');
}
