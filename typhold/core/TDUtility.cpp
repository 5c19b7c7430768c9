// String hashes of names, typedef elements and enum items, the table of
// interning dictionaries with garbage collection over it, and the
// recursive-types table.
//
// String hashes: The hash is part of
// how equal attributes find each other, so it must stay the same on every
// target: 32-bit unsigned arithmetic that wraps.
#include "typhold/TDUtility.h"

#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "typhold/TDGarbageCollection.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/HiResClock.h"
#include "zorvik/PlatformTime.h"
#include "zorvik/ThMutex.h"

namespace {

uint32_t HashBytes(const unsigned char* s, int32_t limit) {
  uint32_t h = 0;
  for (int32_t i = 0; (limit < 0 || i < limit) && s[i] != 0; ++i) {
    h = RotateLeft32(h + s[i], static_cast<uint32_t>(i + 1));
  }
  return h;
}

}  // namespace

int32_t GetCStrHashValue(const unsigned char* s) {
  return s ? static_cast<int32_t>(HashBytes(s, -1)) : 0;
}

int32_t GetPStrHashValue(const unsigned char* p) {
  return p ? static_cast<int32_t>(HashBytes(p + 1, p[0])) : 0;
}

int32_t GetNarrowStrHashValue(const std::string& s) {
  return GetCStrHashValue(reinterpret_cast<const unsigned char*>(s.c_str()));
}

// --- The dictionary table ------------------------------------------------------
//
// Filled by the type manager's start and emptied by its stop, on the thread
// that drives the service registry; read without a lock in between.


namespace {

ITDDictionary* g_dictionaries[kMaxTDDictionaries] = {};
uint32_t g_dictionaryCount = 0;

const TDDictionaryRegistration* g_firstDictionaryRegistration = nullptr;

}  // namespace

void RegisterTDDictionary(ITDDictionary* dictionary) {
  if (g_dictionaryCount >= static_cast<uint32_t>(kMaxTDDictionaries)) {
    DbgReport(__FILE__, __LINE__, kDbgFatal, 0x5c2e0104, "Too many dictionaries registered");
    return;
  }
  g_dictionaries[g_dictionaryCount++] = dictionary;
}

uint32_t GetNumDictionaries() { return g_dictionaryCount; }

ITDDictionary* const* GetTDDictionaries() { return g_dictionaries; }

void EmptyTDDictionaries() {
  for (uint32_t i = 0; i < g_dictionaryCount; ++i) g_dictionaries[i]->Empty();
  for (ITDDictionary*& slot : g_dictionaries) slot = nullptr;
  g_dictionaryCount = 0;
}

TDDictionaryRegistration::TDDictionaryRegistration(int32_t rank, Getter getter)
    : m_rank(rank), m_getter(getter), m_next(nullptr) {
  // Kept sorted by rank (equal ranks in the order they were made), so the
  // order of the static initialisers does not matter.
  const TDDictionaryRegistration** link = &g_firstDictionaryRegistration;
  while (*link && (*link)->m_rank <= rank) link = &(*link)->m_next;
  m_next = *link;
  *link = this;
}

void TDDictionaryRegistration::RegisterAll() {
  for (const TDDictionaryRegistration* r = g_firstDictionaryRegistration; r; r = r->m_next) {
    RegisterTDDictionary(&r->m_getter());
  }
}

// --- The recursive-types table ----------------------------------------------------

namespace {

class RecursiveTypesTable : public ZVHeapObject {
 public:
  using Map = std::multimap<int32_t, TDImpPtr, std::less<int32_t>, ZVAllocator<std::pair<const int32_t, TDImpPtr>>>;

  RecursiveTypesTable() : m_map(new (std::nothrow) Map()), m_mutex(nullptr) {
    ThMutexCreate(&m_mutex, "RecursiveTypesTableMutex");
  }
  ~RecursiveTypesTable() {
    delete m_map;
    if (m_mutex) ThMutexDestroy(m_mutex);
  }
  RecursiveTypesTable(const RecursiveTypesTable&) = delete;
  RecursiveTypesTable& operator=(const RecursiveTypesTable&) = delete;

  // Under the lock: the first entry under the typedef's hash whose type
  // carries the same typedef.
  TDImpPtr FindLocked(const TDTypedefImp& typedefAttr) const {
    if (!m_map) return TDImpPtr();
    auto range = m_map->equal_range(typedefAttr.GetHashValue());
    for (auto it = range.first; it != range.second; ++it) {
      const TDTypedefImpPtr& t = it->second->GetTypedefNoCopy();
      if (t && typedefAttr.IsSameAs(*t)) return it->second;
    }
    return TDImpPtr();
  }

  Map* m_map;
  ThMutex* m_mutex;
};

RecursiveTypesTable* g_recursiveTypes = nullptr;
TDRecursiveTypeProcs g_recursiveProcs = {};

int32_t TableSizeLocked(const RecursiveTypesTable* table) {
  return table->m_map ? static_cast<int32_t>(table->m_map->size()) : 0;
}

// Erases every entry; the types live on while something else holds them.
void SweepRecursiveTypes() {
  RecursiveTypesTable::Map drop;
  {
    ThMutexLocker lock(&g_recursiveTypes->m_mutex);
    if (g_recursiveTypes->m_map) drop.swap(*g_recursiveTypes->m_map);
  }
  // The released types die here, outside the lock.
}

}  // namespace

ZvErr TDCreateRecursiveTypesTable() {
  if (g_recursiveTypes) return kNoError;
  g_recursiveTypes = new (std::nothrow) RecursiveTypesTable();
  return g_recursiveTypes ? kNoError : kOutOfMemory;
}

void TDDestroyRecursiveTypesTable() {
  delete g_recursiveTypes;
  g_recursiveTypes = nullptr;
}

bool TDRecursiveTypesTableExists() { return g_recursiveTypes != nullptr; }

int32_t TDRecursiveTypesTableSize() {
  if (!g_recursiveTypes) return 0;
  ThMutexLocker lock(&g_recursiveTypes->m_mutex);
  return TableSizeLocked(g_recursiveTypes);
}

void TDInstallRecursiveTypeProcs(const TDRecursiveTypeProcs& procs) { g_recursiveProcs = procs; }

ZvErr InsertRecursiveTypeIntoTable(const TDR& refnum) {
  if (refnum.IsNull() || !refnum.IsRecursiveType() || !g_recursiveProcs.recursiveTypeOfSubType) return kBadArgument;
  TDR recursive = g_recursiveProcs.recursiveTypeOfSubType(refnum);
  if (recursive.IsNull() || !recursive.HasTypedef()) return kBadArgument;
  if (!g_recursiveTypes || !g_recursiveTypes->m_map) return kOutOfMemory;
  const TDTypedefImp& typedefAttr = *recursive.GetImp()->GetTypedefNoCopy();
  const int32_t key = typedefAttr.GetHashValue();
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

TDR InflateRecursiveType(const TDR& type) {
  if (!TDRecursiveTypesEnabled()) return type;
  if (type.IsRecursiveType()) {
    return g_recursiveProcs.recursiveTypeOfSubType ? g_recursiveProcs.recursiveTypeOfSubType(type) : GNullTD();
  }
  if (g_recursiveProcs.isReferenceToType && g_recursiveProcs.subType && g_recursiveProcs.isReferenceToType(type)) {
    TDR sub = g_recursiveProcs.subType(type);
    if (sub.IsNull() || !sub.HasTypedef()) return GNullTD();
    return FindRecursiveTypeByTypedef(TDRTypedef(sub.GetImp()->GetTypedefNoCopy()));
  }
  return type;
}

// --- Garbage collection ------------------------------------------------------------

namespace {

TDGarbageCollectionProcs g_gcProcs = {};
// Plain process-wide variables: two collections never run at once.
int32_t g_collectionCount = 0;
bool g_loggingDecided = false;
bool g_logging = false;

double Milliseconds(const HiResClock& start, const HiResClock& stop) {
  return (stop.ToSeconds() - start.ToSeconds()) * 1000.0;
}

std::string Format3(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

void LogCollection(double flatMs, int32_t flatRemoved, int32_t flatPresent, double dictMs,
                   const std::vector<std::pair<int32_t, int32_t>>& passes) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[64];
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

void TDInstallGarbageCollectionProcs(const TDGarbageCollectionProcs& procs) { g_gcProcs = procs; }

const TDGarbageCollectionProcs& TDGetGarbageCollectionProcs() { return g_gcProcs; }

void GarbageCollectDictionaries() {
  ++g_collectionCount;

  HiResClock flatStart, flatStop;
  flatStart.SetToNow();
  int32_t flatRemoved = 0, flatPresent = 0;
  if (g_gcProcs.collectFlatTypeCache) g_gcProcs.collectFlatTypeCache(&flatRemoved, &flatPresent);
  flatStop.SetToNow();

  HiResClock dictStart, dictStop;
  dictStart.SetToNow();
  if (GarbageCollectingListenerProc listener = TDGetGarbageCollectingListener()) listener(true);

  // (entries removed, entries present before) of each pass.
  std::vector<std::pair<int32_t, int32_t>> passes;
  passes.reserve(10);
  for (;;) {
    int32_t before = 0, removed = 0;
    for (uint32_t i = 0; i < g_dictionaryCount; ++i) {
      ITDDictionary* dict = g_dictionaries[i];
      const int32_t size = dict->GetSize();
      dict->GarbageCollect();
      before += size;
      removed += size - dict->GetSize();
    }
    passes.emplace_back(removed, before);
    if (removed) continue;
    if (!g_recursiveTypes) break;
    const int32_t tabled = TDRecursiveTypesTableSize();
    SweepRecursiveTypes();
    if (TDRecursiveTypesTableSize() >= tabled) break;
  }
  dictStop.SetToNow();

  if (!g_loggingDecided) {
    g_loggingDecided = true;
    bool on = false;
    if (g_gcProcs.getBoolSetting) g_gcProcs.getBoolSetting("typhold.garbageCollection.logging", &on);
    g_logging = on;
  }
  if (g_logging) {
    LogCollection(Milliseconds(flatStart, flatStop), flatRemoved, flatPresent, Milliseconds(dictStart, dictStop),
                  passes);
  }

  if (GarbageCollectingListenerProc listener = TDGetGarbageCollectingListener()) listener(false);
}
