// The entry table of the interning dictionaries and the read sections their
// look-ups run in.
//
// Each thread that looks up owns a reader record: the epoch at which it
// entered its outermost read section, or 0 outside one. A writer that has
// unlinked something bumps the global epoch and waits until every record is
// outside a section or was entered at the new epoch or later; a section that
// starts after the bump cannot reach what was unlinked before it. Records are
// never freed: a thread's record goes back to the list when the thread ends,
// for the next thread that looks up.
//
// The record must be seen before the section reads a table, or else a writer
// could pass it by while the section finds what was just unlinked. Where the
// platform can flush every thread's writes, the writer does that before it
// looks at the records, and entering a section costs no barrier at all.
//
// A collection frees what only its table holds. A freed object releases its
// members; while it is freed, the collecting thread hands those references
// to the collection's release list instead of dropping them, and a member
// that then has no holder but the table is claimed in the same pass. A type
// nested a thousand levels deep is thus one pass, not a thousand.
#include "typhold/TDDictionary.h"

#include <cstring>

#include "zorvik/Platform.h"
#include "zorvik/PlatformCPU.h"
#include "zorvik/PlatformSync.h"

__thread TDDictionaryReader* tdThreadReader __attribute__((tls_model("initial-exec"))) = nullptr;
std::atomic<uint32_t> gTDDictionaryEpoch{1};
__thread TDReleaseList* tdReleaseList __attribute__((tls_model("initial-exec"))) = nullptr;
__thread const void* tdCollectingDictionary __attribute__((tls_model("initial-exec"))) = nullptr;

// The references that the objects a collection frees give up, each still
// held: a stack that grows on the core heap, starting in place.
class TDReleaseList {
 public:
  TDReleaseList() = default;
  ~TDReleaseList() {
    if (m_items != m_inPlace) ZVOperatorDelete(m_items);
  }
  TDReleaseList(const TDReleaseList&) = delete;
  TDReleaseList& operator=(const TDReleaseList&) = delete;

  bool Push(TDRefCountedObj* object) {
    if (m_size == m_capacity && !Grow()) return false;
    m_items[m_size++] = object;
    return true;
  }
  TDRefCountedObj* Pop() { return m_size ? m_items[--m_size] : nullptr; }
  bool Empty() const { return m_size == 0; }

 private:
  bool Grow() {
    if (m_capacity > UINT32_MAX / 4) return false;
    const uint32_t capacity = m_capacity * 2;
    auto* items = static_cast<TDRefCountedObj**>(ZVOperatorNew(sizeof(TDRefCountedObj*) * capacity, std::nothrow));
    if (!items) return false;
    std::memcpy(items, m_items, sizeof(TDRefCountedObj*) * m_size);
    if (m_items != m_inPlace) ZVOperatorDelete(m_items);
    m_items = items;
    m_capacity = capacity;
    return true;
  }

  static constexpr uint32_t kInPlace = 64;
  TDRefCountedObj* m_inPlace[kInPlace];
  TDRefCountedObj** m_items = m_inPlace;
  uint32_t m_size = 0;
  uint32_t m_capacity = kInPlace;
};

bool TDHandOverRelease(TDReleaseList* list, TDRefCountedObj* object) noexcept {
  // Held by more than this reference and a table's, the object stays after
  // the drop whatever the collection does: it is dropped as usual.
  if (object->GetRefCount() > 2) return false;
  return list->Push(object);
}

namespace {

std::atomic<TDDictionaryReader*> g_readers{nullptr};

__attribute__((tls_model("initial-exec"))) thread_local bool t_ended = false;

// Gives the thread's record back when the thread ends.
struct ReaderRelease {
  ~ReaderRelease() {
    t_ended = true;
    if (TDDictionaryReader* reader = tdThreadReader) {
      tdThreadReader = nullptr;
      reader->taken.store(false, std::memory_order_release);
    }
  }
};

TDDictionaryReader* NewReader() {
  void* block = ZVOperatorNew(sizeof(TDDictionaryReader) + alignof(TDDictionaryReader), std::nothrow);
  if (!block) return nullptr;
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + alignof(TDDictionaryReader) - 1) &
                            ~static_cast<uintptr_t>(alignof(TDDictionaryReader) - 1);
  auto* reader = new (reinterpret_cast<void*>(aligned)) TDDictionaryReader;
  TDDictionaryReader* head = g_readers.load(std::memory_order_relaxed);
  do {
    reader->next = head;
  } while (!g_readers.compare_exchange_weak(head, reader, std::memory_order_release, std::memory_order_relaxed));
  return reader;
}

}  // namespace

TDDictionaryReader* TDClaimDictionaryReader() {
  if (t_ended) return nullptr;
  TDDictionaryReader* reader = nullptr;
  for (TDDictionaryReader* r = g_readers.load(std::memory_order_acquire); r && !reader; r = r->next) {
    bool taken = false;
    if (!r->taken.load(std::memory_order_relaxed) &&
        r->taken.compare_exchange_strong(taken, true, std::memory_order_acquire, std::memory_order_relaxed))
      reader = r;
  }
  if (!reader) reader = NewReader();
  if (!reader) return nullptr;
  reader->writersFlush = ProcessWriteBuffersCanBeFlushed();
  static thread_local ReaderRelease release;
  (void)release;
  tdThreadReader = reader;
  return reader;
}

namespace {

uint32_t BumpEpoch() {
  uint32_t current = gTDDictionaryEpoch.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = current + 1 == 0 ? 1 : current + 1;
  } while (!gTDDictionaryEpoch.compare_exchange_weak(current, next, std::memory_order_seq_cst, std::memory_order_relaxed));
  return next;
}

// The array of a table that has no entries yet or was emptied: one empty
// slot, never written (the first insertion grows the table).
TDInternTable::Array g_emptyArray{};

// Drops the reference a live slot holds.
void ReleaseEntry(uintptr_t word) {
  if (word <= TDInternTable::kTombstone) return;
  // The temporary takes the slot's reference over and drops it at once.
  TDInternTable::Adopt<TDRefCountedPtr>(reinterpret_cast<TDRefCountedHashedObj*>(word));
}

}  // namespace

// --- Read sections ------------------------------------------------------------

void TDWaitForDictionaryReaders() {
  if (ProcessWriteBuffersCanBeFlushed()) FlushProcessWriteBuffers();
  else std::atomic_thread_fence(std::memory_order_seq_cst);
  const uint32_t target = BumpEpoch();
  for (TDDictionaryReader* r = g_readers.load(std::memory_order_acquire); r; r = r->next) {
    for (uint32_t spins = 0;; ++spins) {
      const uint32_t epoch = r->epoch.load(std::memory_order_acquire);
      if (epoch == 0 || static_cast<int32_t>(epoch - target) >= 0) break;
      if (spins < 100) YieldProcessor();
      else YieldCurrentThread();
    }
  }
}

// --- The entry table ------------------------------------------------------------

TDInternTable::TDInternTable() : m_array(NewArray(16)), m_used(0), m_count(0) {}

TDInternTable::~TDInternTable() {
  Array* array = m_array.load(std::memory_order_relaxed);
  if (!array) return;
  for (uint32_t i = 0; i <= array->mask; ++i) {
    ReleaseEntry(array->slots[i].object.load(std::memory_order_relaxed));
  }
  FreeArray(array);
}

TDInternTable::Array* TDInternTable::NewArray(uint32_t slots) {
  const size_t bytes = offsetof(Array, slots) + sizeof(Slot) * slots;
  void* block = ZVOperatorNew(bytes, std::nothrow);
  if (!block) return nullptr;
  std::memset(block, 0, bytes);
  auto* array = static_cast<Array*>(block);
  array->mask = slots - 1;
  return array;
}

void TDInternTable::FreeArray(Array* array) {
  if (array != &g_emptyArray) ZVOperatorDelete(array);
}

void TDInternTable::Place(Array* array, uint32_t hash, uintptr_t word) {
  uint32_t i = hash & array->mask;
  for (;;) {
    const uintptr_t old = array->slots[i].object.load(std::memory_order_relaxed);
    if (old == 0 || old == kTombstone) break;
    i = (i + 1) & array->mask;
  }
  array->slots[i].hash.store(hash, std::memory_order_relaxed);
  // Publishes the hash and the object's content with the slot.
  array->slots[i].object.store(word, std::memory_order_release);
}

uint64_t TDInternTable::SlotsFor(uint32_t entries) {
  uint64_t slots = 16;
  while (slots < uint64_t{entries} * 2) slots *= 2;
  return slots;
}

bool TDInternTable::Rehash(uint32_t slots, bool recompute) {
  Array* fresh = NewArray(slots);
  if (!fresh) return false;
  Array* old = m_array.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i <= old->mask; ++i) {
    const uintptr_t word = old->slots[i].object.load(std::memory_order_relaxed);
    if (word <= kTombstone) continue;
    const uint32_t hash = recompute ? reinterpret_cast<TDRefCountedHashedObj*>(word)->GetTableHash()
                                    : old->slots[i].hash.load(std::memory_order_relaxed);
    Place(fresh, hash, word);
  }
  m_used = static_cast<uint32_t>(m_count.load(std::memory_order_relaxed));
  m_array.store(fresh, std::memory_order_release);
  if (old != &g_emptyArray) {
    TDWaitForDictionaryReaders();
    FreeArray(old);
  }
  return true;
}

bool TDInternTable::Insert(uint32_t hash, TDRefCountedHashedObj* object) {
  Array* array = m_array.load(std::memory_order_relaxed);
  // At most three quarters of the slots in use, tombstones counted, so that
  // every probe meets an empty slot soon; growth leaves at most half live.
  if ((uint64_t{m_used} + 1) * 4 > (uint64_t{array->mask} + 1) * 3) {
    const uint64_t slots = SlotsFor(static_cast<uint32_t>(m_count.load(std::memory_order_relaxed)) + 1);
    if (slots > (uint64_t{1} << 31) || slots * sizeof(Slot) > SIZE_MAX / 2) return false;
    if (!Rehash(static_cast<uint32_t>(slots))) return false;
    array = m_array.load(std::memory_order_relaxed);
  }
  uint32_t i = hash & array->mask;
  while (array->slots[i].object.load(std::memory_order_relaxed) > kTombstone) i = (i + 1) & array->mask;
  if (array->slots[i].object.load(std::memory_order_relaxed) == 0) ++m_used;
  object->AddRef();
  Place(array, hash, reinterpret_cast<uintptr_t>(object));
  m_count.store(m_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return true;
}

bool TDInternTable::Rekey() {
  const Array* array = m_array.load(std::memory_order_relaxed);
  return array == &g_emptyArray || Rehash(array->mask + 1, true);
}

uint32_t TDInternTable::SlotOf(const Array* array, const TDRefCountedObj* object) {
  // Only objects of a table can be in it, and those carry the table hash
  // they were entered with; one whose table hash is not cached was never
  // entered.
  const auto* hashed = dynamic_cast<const TDRefCountedHashedObj*>(object);
  if (!hashed || !hashed->TableHashIsValid()) return kNoSlot;
  const uintptr_t word = reinterpret_cast<uintptr_t>(hashed);
  uint32_t i = hashed->CachedTableHash() & array->mask;
  for (uint32_t probes = 0; probes <= array->mask; ++probes, i = (i + 1) & array->mask) {
    const uintptr_t found = array->slots[i].object.load(std::memory_order_relaxed);
    if (found == word) return i;
    if (found == 0) break;
  }
  return kNoSlot;
}

void TDInternTable::Collect() {
  // Claimed objects are freed a batch at a time, while the walk's look at
  // them is still in the cache: a finder may still be comparing with one, so
  // each batch waits for the read sections open at its claims to end first.
  constexpr uint32_t kBatch = 2048;
  TDRefCountedObj* claimed[kBatch];
  uint32_t count = 0;
  // What the freed objects release is looked at right away: a member that
  // only this table holds now is claimed in the same pass, so that a chain
  // of nested objects costs one pass, not one pass a level.
  TDReleaseList released;
  // An object being freed may check an object in (releasing a value can need
  // a shared type, built again when the collection has claimed it): the
  // insertion can move the table to a larger array, so every step after a
  // free takes the array the table has now.
  auto freeBatch = [&]() {
    m_count.store(m_count.load(std::memory_order_relaxed) - static_cast<int32_t>(count), std::memory_order_relaxed);
    TDWaitForDictionaryReaders();
    tdReleaseList = &released;
    const uint32_t freeing = count;
    count = 0;
    for (uint32_t k = 0; k < freeing; ++k) delete claimed[k];
    // Each released reference is either, with the table's, all there is to
    // the object (claimed, and freed with the next batch), or given up.
    while (count < kBatch) {
      TDRefCountedObj* object = released.Pop();
      if (!object) break;
      Array* array = m_array.load(std::memory_order_relaxed);
      const uint32_t i = SlotOf(array, object);
      if (i != kNoSlot && object->TryClaimSoleRef(2)) {
        array->slots[i].object.store(kTombstone, std::memory_order_relaxed);
        claimed[count++] = object;
      } else if (object->ReleaseRef()) {
        delete object;
      }
    }
    tdReleaseList = nullptr;
  };
  Array* walked = m_array.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i <= walked->mask;) {
    const uintptr_t word = walked->slots[i].object.load(std::memory_order_relaxed);
    if (word > kTombstone && reinterpret_cast<TDRefCountedHashedObj*>(word)->TryClaimSoleRef()) {
      // Claimed: finders refuse it from now on; the slot becomes a tombstone.
      walked->slots[i].object.store(kTombstone, std::memory_order_relaxed);
      claimed[count++] = reinterpret_cast<TDRefCountedHashedObj*>(word);
    }
    ++i;
    while (count == kBatch) freeBatch();
    // Moved to another array while freeing: the walk starts again there
    // (what it claimed already is gone from the table).
    Array* now = m_array.load(std::memory_order_relaxed);
    if (now != walked) {
      walked = now;
      i = 0;
    }
  }
  while (count || !released.Empty()) freeBatch();
  // A table that lost most of its entries moves to a smaller array, so that
  // later passes and probes do not walk the empty slots (the old array stays
  // when no memory for the new one can be had).
  const Array* array = m_array.load(std::memory_order_relaxed);
  const uint32_t live = static_cast<uint32_t>(m_count.load(std::memory_order_relaxed));
  if (uint64_t{live} * 8 < uint64_t{array->mask} + 1 && array->mask + 1 > 16) Rehash(static_cast<uint32_t>(SlotsFor(live)));
}

uint64_t TDInternTable::TotalProbeDistance() const {
  const Array* array = m_array.load(std::memory_order_acquire);
  uint64_t total = 0;
  for (uint32_t i = 0; i <= array->mask; ++i) {
    if (array->slots[i].object.load(std::memory_order_relaxed) <= kTombstone) continue;
    const uint32_t home = array->slots[i].hash.load(std::memory_order_relaxed) & array->mask;
    total += (i - home) & array->mask;
  }
  return total;
}

TDInternTable::Array* TDInternTable::Detach() {
  Array* old = m_array.load(std::memory_order_relaxed);
  m_array.store(&g_emptyArray, std::memory_order_release);
  m_used = 0;
  m_count.store(0, std::memory_order_relaxed);
  return old;
}

void TDInternTable::ReleaseDetached(Array* array) {
  if (array == &g_emptyArray) return;
  TDWaitForDictionaryReaders();
  for (uint32_t i = 0; i <= array->mask; ++i) {
    ReleaseEntry(array->slots[i].object.load(std::memory_order_relaxed));
  }
  FreeArray(array);
}
