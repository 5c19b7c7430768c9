// The flattened-type cache behind TDDataReader::ConstructEltTD: two hash
// tables over one set of entries, one keyed by the record's bytes (for
// lookup), one by the type's address (so that a type is cached once and can
// be found when the collection drops it). The record's bytes come from
// outside: they are hashed with the process's keyed hash (KeyedHash.h), so
// that no input can pile records into one chain, and both tables double as
// the entries grow, so that chains stay short however many types are cached.
//
// Every walk of the tables holds "FlatCacheMutex". The cache works only
// between InitFlatTypeCache and DestroyFlatTypeCache: without its lock the
// shared tables could not be used safely from several host threads, and a
// cache that does nothing is always correct.
#include "typhold/FlattenedTypeCache.h"

#include <cstring>
#include <new>

#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/TD.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDTypeFactory.h"
#include "typhold/TypeManager.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DebugStream.h"
#include "zorvik/KeyedHash.h"
#include "zorvik/ThMutex.h"

namespace {

constexpr uint32_t kIdUnexpectedSize = 0x6b2e5900;
constexpr uint32_t kIdEntriesDidNotMatch = 0x6b2e5901;
constexpr uint32_t kIdEntryNotFound = 0x6b2e5902;

// Buckets of a new table; both tables double whenever the entries outnumber
// their buckets.
constexpr uint32_t kFirstBuckets = 1024;
// The context key of a type that holds no context.
const QXContext* const kNoContext = reinterpret_cast<const QXContext*>(static_cast<intptr_t>(-2));
// Key bytes in front of the record's: the key length and the first word.
constexpr uint32_t kKeyHeader = 6;
constexpr uint16_t kTypedefMarker = 0x00F1;

struct Entry {
  TDImpPtr type;
  const QXContext* context;
  int32_t remaining;
  Entry* nextContent;
  Entry* nextType;
  // The hashes the entry is filed under; its buckets are their low bits.
  uint32_t contentHash;
  uint32_t typeHash;
  uint32_t keyLength;
  uint8_t* Key() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct CacheState {
  bool initialised;
  bool collectingTDs;
  ThMutex* mutex;
  int32_t count;
  // Both tables have mask + 1 buckets; null (and mask 0) until the first
  // entry, and again after emptying.
  uint32_t mask;
  Entry** content;
  Entry** types;
};

// Zero-initialised static storage: usable by any static initialiser.
CacheState g_cache;

uint32_t HashKey(const uint8_t* key, uint32_t length) { return ZVKeyedHash32(key, length); }

// Addresses are not chosen by the input: a multiplication spreads the bits
// in which neighbouring blocks differ over the whole word.
uint32_t HashType(const TDImp* imp) {
  const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(imp)) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32);
}

// Under the lock. Both tables with twice the buckets, or with their first
// ones; false (the tables as they were) without memory.
bool GrowTables() {
  const uint64_t buckets = g_cache.content ? (uint64_t{g_cache.mask} + 1) * 2 : kFirstBuckets;
  if (buckets > (uint64_t{1} << 30)) return false;
  const size_t bytes = sizeof(Entry*) * static_cast<size_t>(buckets);
  auto* content = static_cast<Entry**>(ZVMalloc(bytes));
  auto* types = static_cast<Entry**>(ZVMalloc(bytes));
  if (!content || !types) {
    ZVFree(content);
    ZVFree(types);
    return false;
  }
  std::memset(content, 0, bytes);
  std::memset(types, 0, bytes);
  const uint32_t mask = static_cast<uint32_t>(buckets - 1);
  if (g_cache.content) {
    for (uint32_t b = 0; b <= g_cache.mask; ++b) {
      for (Entry* e = g_cache.content[b]; e;) {
        Entry* next = e->nextContent;
        e->nextContent = content[e->contentHash & mask];
        content[e->contentHash & mask] = e;
        e = next;
      }
      for (Entry* e = g_cache.types[b]; e;) {
        Entry* next = e->nextType;
        e->nextType = types[e->typeHash & mask];
        types[e->typeHash & mask] = e;
        e = next;
      }
    }
  }
  ZVFree(g_cache.content);
  ZVFree(g_cache.types);
  g_cache.content = content;
  g_cache.types = types;
  g_cache.mask = mask;
  return true;
}

// Under the lock: the tables without their buckets, which the first entry
// makes again.
void DropTables() {
  ZVFree(g_cache.content);
  ZVFree(g_cache.types);
  g_cache.content = nullptr;
  g_cache.types = nullptr;
  g_cache.mask = 0;
}

const QXContext* ContextKeyOf(const TDImpPtr& type) {
  const TDR r(type, 1);
  if (!r.HoldsContextRecursive()) return kNoContext;
  return r.GetContextRecursive();
}

void FreeEntry(Entry* e) {
  e->~Entry();
  ZVFree(e);
}

// Unlinks `e` from the chain that starts at `head`, following `next`.
void Unlink(Entry** head, Entry* e, Entry* Entry::*next) {
  for (Entry** link = head; *link; link = &((*link)->*next)) {
    if (*link == e) {
      *link = e->*next;
      return;
    }
  }
}

// The room the key of a record needs: its header, its bytes, and one whole
// address for every two bytes of them (a type number takes at least two).
uint32_t KeyCapacity(uint32_t remaining) {
  const uint64_t need = kKeyHeader + static_cast<uint64_t>(remaining) * (1 + sizeof(void*) / 2) + 16;
  uint64_t size = need < 1024 ? 1024 : need;
  if (size < 2ull * remaining) size = 2ull * remaining;
  return size > 0x7FFFFFFF ? 0 : static_cast<uint32_t>(size);
}

// Steps over a typedef payload in the key copy (big-endian: only such
// readers use the cache).
bool SkipTypedef(FlatDataCacheHelper& cursor) {
  const uint8_t* p = cursor.Position();
  if (TDTypedefImp::SkipFlattened(&p, cursor.End(), true) != kNoError) return false;
  cursor.Advance(static_cast<uint32_t>(p - cursor.Position()));
  return !cursor.Failed();
}

}  // namespace

// --- FlatDataCacheHelper ---------------------------------------------------------------

FlatDataCacheHelper::FlatDataCacheHelper(uint8_t* position, uint32_t remaining, uint8_t* limit,
                                         TDDataReader* reader)
    : m_position(position),
      m_remaining(remaining),
      m_append(position + remaining),
      m_limit(limit),
      m_reader(reader),
      m_failed(false) {}

void FlatDataCacheHelper::Advance(uint32_t n) {
  if (n > m_remaining) {
    m_failed = true;
    n = m_remaining;
  }
  m_position += n;
  m_remaining -= n;
}

uint16_t FlatDataCacheHelper::ReadU16() {
  if (m_remaining < 2) {
    m_failed = true;
    return 0;
  }
  const uint16_t v = m_reader->GetEndianizer()->Get16(m_position);
  Advance(2);
  return v;
}

uint32_t FlatDataCacheHelper::ReadU32() {
  if (m_remaining < 4) {
    m_failed = true;
    return 0;
  }
  const uint32_t v = m_reader->GetEndianizer()->Get32(m_position);
  Advance(4);
  return v;
}

int32_t FlatDataCacheHelper::ReadVariableSizeField(bool zeroExtra, int* width, bool advance) {
  if (width) *width = 2;
  if (m_remaining < 2) {
    m_failed = true;
    return 0;
  }
  uint16_t first = 0;
  m_reader->GetEndianizer()->Copy16(m_position, &first);
  if (!(first & 0x8000)) {
    if (advance) Advance(2);
    return first;
  }
  if (width) *width = 4;
  if (m_remaining < 4) {
    m_failed = true;
    return 0;
  }
  uint16_t second = 0;
  m_reader->GetEndianizer()->Copy16(m_position + 2, &second);
  if (zeroExtra) std::memset(m_position + 2, 0, 2);
  if (advance) Advance(4);
  return static_cast<int32_t>((static_cast<uint32_t>(first & 0x7FFF) << 16) | second);
}

int32_t FlatDataCacheHelper::ConvertTypeIndex() {
  int width = 2;
  const int32_t index = ReadVariableSizeField(false, &width, false);
  if (m_failed) return 0;
  TDImp* imp = m_reader->RetrieveTDFromLoadTableByIndex(index);
  if (!imp || m_limit - m_append < static_cast<ptrdiff_t>(sizeof(imp))) {
    m_failed = true;
    return 0;
  }
  std::memset(m_position, 0, static_cast<size_t>(width));
  std::memcpy(m_append, &imp, sizeof(imp));
  m_append += sizeof(imp);
  Advance(static_cast<uint32_t>(width));
  return static_cast<int32_t>(sizeof(imp));
}

// --- Lifetime ---------------------------------------------------------------------------------

void InitFlatTypeCache() {
  if (g_cache.initialised) return;
  DropTables();
  g_cache.count = 0;
  ThMutex* mutex = nullptr;
  if (ThMutexCreate(&mutex, "FlatCacheMutex") != kNoError) return;
  g_cache.mutex = mutex;
  g_cache.initialised = true;
}

void DestroyFlatTypeCache() {
  if (!g_cache.initialised) return;
  ThMutexDestroy(g_cache.mutex);
  g_cache.mutex = nullptr;
  g_cache.initialised = false;
}

void EmptyingTypeDictionaries() {
  // Entries left behind by a destroyed cache are freed too: they hold
  // references that would keep their types out of every collection.
  Entry* all = nullptr;
  {
    ThMutexLocker lock(&g_cache.mutex);
    for (uint32_t b = 0; g_cache.content && b <= g_cache.mask; ++b) {
      for (Entry* e = g_cache.content[b]; e;) {
        Entry* next = e->nextContent;
        e->nextContent = all;
        all = e;
        e = next;
      }
    }
    DropTables();
    g_cache.count = 0;
  }
  // The types are released without the lock: a release may run a
  // destructor that reaches the library again.
  while (all) {
    Entry* next = all->nextContent;
    FreeEntry(all);
    all = next;
  }
}

void SetGarbageCollectingTDs(bool on) { g_cache.collectingTDs = on; }

int32_t FlattenedTypeCache::GetEntryCount() { return __atomic_load_n(&g_cache.count, __ATOMIC_RELAXED); }

int32_t FlattenedTypeCache::GetBucketCount() {
  ThMutexLocker lock(&g_cache.mutex);
  return g_cache.content ? static_cast<int32_t>(g_cache.mask + 1) : 0;
}

int32_t FlattenedTypeCache::GetLongestChain() {
  ThMutexLocker lock(&g_cache.mutex);
  int32_t longest = 0;
  for (uint32_t b = 0; g_cache.content && b <= g_cache.mask; ++b) {
    int32_t n = 0;
    for (const Entry* e = g_cache.content[b]; e; e = e->nextContent) ++n;
    if (n > longest) longest = n;
  }
  return longest;
}

FlattenedTypeCache::CollectResult FlattenedTypeCache::GarbageCollect() {
  CollectResult result = {0, 0};
  if (!g_cache.initialised) return result;
  Entry* dropped = nullptr;
  {
    ThMutexLocker lock(&g_cache.mutex);
    result.visited = g_cache.count;
    const uint32_t mask = g_cache.mask;
    for (uint32_t b = 0; g_cache.content && b <= mask; ++b) {
      for (Entry* e = g_cache.content[b]; e;) {
        Entry* next = e->nextContent;
        // The entry's reference and the dictionary's: nobody else uses it.
        if (e->type.getObj()->GetRefCount() == 2) {
          Entry* found = g_cache.types[e->typeHash & mask];
          while (found && found->type != e->type) found = found->nextType;
          if (found == e) {
            Unlink(&g_cache.content[b], e, &Entry::nextContent);
            Unlink(&g_cache.types[e->typeHash & mask], e, &Entry::nextType);
            e->nextContent = dropped;
            dropped = e;
            --g_cache.count;
            ++result.freed;
          } else if (found) {
            DbgReport(__FILE__, __LINE__, kDbgError, kIdEntriesDidNotMatch,
                      "FlattenedTypeCache::GarbageCollect: entries did not match?");
          } else {
            {
              DebugStream ds(__FILE__, __LINE__, kDbgInfo1, kIdEntryNotFound);
              ds << "FlattenedTypeCache::GarbageCollect: entry not found in other list: m_flatDataToTDPtr[" << b
                 << "]; entry=" << DbgFmtHex(reinterpret_cast<uintptr_t>(e))
                 << "; tdImpPtr=" << DbgFmtHex(reinterpret_cast<uintptr_t>(e->type.get()));
              ds.Process();
            }
            {
              DebugStream ds(__FILE__, __LINE__, kDbgInfo1, kIdEntryNotFound);
              ds << "    sanityHashIndices = { " << (e->contentHash & mask) << ", " << (e->typeHash & mask) << " }";
              ds.Process();
            }
            {
              DebugStream ds(__FILE__, __LINE__, kDbgInfo1, kIdEntryNotFound);
              ds << "    calculatedHashes = { " << (HashKey(e->Key(), e->keyLength) & mask) << ", "
                 << (HashType(e->type.get()) & mask) << " }";
              ds.Process();
            }
            DbgReport(__FILE__, __LINE__, kDbgError, kIdEntryNotFound,
                      "FlattenedTypeCache::GarbageCollect: entry not found in other list");
          }
        }
        e = next;
      }
    }
  }
  while (dropped) {
    Entry* next = dropped->nextContent;
    FreeEntry(dropped);
    dropped = next;
  }
  return result;
}

// --- Lookup and insertion --------------------------------------------------------------------

bool FlatTypeCacheLookup(TDDataReader* reader, int32_t recordSize, int32_t sizeWidth, uint16_t firstWord,
                         FlatCacheProbe* probe, TDImpPtr* hit) {
  *probe = FlatCacheProbe();
  if (!g_cache.initialised || !TDFlatTypeCacheEnabled()) return false;
  if (reader->GetVersion() != GetRunningVersion() || reader->GetEndianizer() != BigEndianizer()) return false;
  if (reader->GetError() != kNoError || recordSize < 4) return false;
  const int32_t remaining = recordSize - sizeWidth - 2;
  if (remaining < 0) return false;
  InputBuf* input = reader->GetBuffer();
  if (!input) return false;
  ZvErr status = kNoError;
  const uint8_t* bytes = input->GetBytes(static_cast<uint32_t>(remaining), &status, true);
  if (!bytes) return false;
  const uint32_t capacity = KeyCapacity(static_cast<uint32_t>(remaining));
  uint8_t* key = capacity ? reader->GetScratchBuffer(capacity) : nullptr;
  if (!key) return false;
  std::memcpy(key + kKeyHeader, bytes, static_cast<size_t>(remaining));

  FlatDataCacheHelper cursor(key + kKeyHeader, static_cast<uint32_t>(remaining), key + capacity, reader);
  uint16_t header = firstWord;
  if ((firstWord & 0xFF) == (kTypedefMarker & 0xFF)) {
    if (!SkipTypedef(cursor)) return false;
    // The inner size depends on how the record was written, not on the type.
    int width = 2;
    cursor.ReadVariableSizeField(false, &width, false);
    if (cursor.Failed()) return false;
    std::memset(cursor.Position(), 0, static_cast<size_t>(width));
    cursor.Advance(static_cast<uint32_t>(width));
    header = cursor.ReadU16();
    if (cursor.Failed()) return false;
  }
  const int16_t code = static_cast<int16_t>(header & 0xFF);
  const TDTypeFactory* factory = GetTypeFactory(code);
  TDImpPtr handler = factory ? factory->CreateUnflattenHandler(code) : TDImpPtr();
  if (!handler) return false;
  const int32_t appended = handler->ConvertTDIndicesToTDImpPtrs(&cursor);
  if (cursor.Failed() || appended < 0) return false;
  const uint32_t length = kKeyHeader + static_cast<uint32_t>(remaining) + static_cast<uint32_t>(appended);
  if (length > capacity) return false;
  std::memcpy(key, &length, 4);
  std::memcpy(key + 4, &firstWord, 2);
  probe->toCache = true;
  probe->keyLength = length;
  probe->remaining = remaining;
  probe->afterHeader = input->GetPosition();

  const QXContext* context = reader->GetContext();
  const uint32_t hash = HashKey(key, length);
  int32_t entryRemaining = -1;
  {
    ThMutexLocker lock(&g_cache.mutex);
    Entry* const* content = g_cache.content;
    for (Entry* e = content ? content[hash & g_cache.mask] : nullptr; e; e = e->nextContent) {
      if (e->keyLength == length && std::memcmp(e->Key(), key, length) == 0 &&
          (e->context == kNoContext || e->context == context)) {
        *hit = e->type;
        entryRemaining = e->remaining;
        break;
      }
    }
  }
  if (!*hit) return false;
  if (entryRemaining != remaining) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, kIdUnexpectedSize);
    ds << "Unexpected: " << entryRemaining << ", " << remaining << ", tc: " << static_cast<int32_t>(firstWord)
       << ", " << static_cast<int32_t>(code);
    ds.Process();
  }
  reader->Skip(static_cast<uint32_t>(entryRemaining));
  probe->toCache = false;
  return true;
}

void FlatTypeCacheInsert(TDDataReader* reader, const FlatCacheProbe& probe, const TDImpPtr& type) {
  if (!probe.toCache || !type || !g_cache.initialised) return;
  InputBuf* input = reader->GetBuffer();
  uint8_t* key = reader->GetScratchBuffer(probe.keyLength);
  if (!input || !key) return;
  const int32_t consumed = static_cast<int32_t>(input->GetPosition() - probe.afterHeader);
  // The key is made of the bytes that the record's size counts. When the kind
  // read other bytes than those, the key does not tell what made the type:
  // another record with the same counted bytes may read as another type.
  if (consumed != probe.remaining) return;
  const QXContext* context = ContextKeyOf(type);
  const uint32_t typeHash = HashType(type.get());
  const uint32_t contentHash = HashKey(key, probe.keyLength);

  ThMutexLocker lock(&g_cache.mutex);
  for (Entry* e = g_cache.types ? g_cache.types[typeHash & g_cache.mask] : nullptr; e; e = e->nextType) {
    if (e->type == type) return;
  }
  // Without memory for larger tables the entry goes into the ones there are;
  // without any, nothing is cached.
  if ((!g_cache.content || static_cast<uint32_t>(g_cache.count) > g_cache.mask) && !GrowTables() && !g_cache.content)
    return;
  void* block = ZVMalloc(sizeof(Entry) + probe.keyLength);
  if (!block) return;
  std::memset(block, 0, sizeof(Entry));
  Entry* e = new (block) Entry();
  e->type = type;
  e->context = context;
  e->remaining = consumed;
  e->contentHash = contentHash;
  e->typeHash = typeHash;
  e->keyLength = probe.keyLength;
  std::memcpy(e->Key(), key, probe.keyLength);
  e->nextContent = g_cache.content[contentHash & g_cache.mask];
  g_cache.content[contentHash & g_cache.mask] = e;
  e->nextType = g_cache.types[typeHash & g_cache.mask];
  g_cache.types[typeHash & g_cache.mask] = e;
  ++g_cache.count;
}
