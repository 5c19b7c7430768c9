// Interning dictionaries: one shared, immutable object for each distinct value.
//
// Types, attributes and object identifiers are interned in a `Dictionary`: a
// hash set of counted pointers keyed by the object's table hash (a keyed hash
// of what its equality compares, TDRefCounted.h) and compared with its
// structural equality (`IsSameAs`), guarded by its own core mutex. Every
// dictionary also answers garbage collection through `ITDDictionary`.
//
// Look-ups do not take the mutex: they probe the entry table inside a read
// section, and take their reference with a compare-exchange that a collector's
// claim refuses. Insertion, collection and emptying keep the mutex; whatever a
// look-up may still be looking at (a collected object, an outgrown array) is
// freed only once every read section open at its removal has ended. The
// objects a collection frees may look up and check in objects of the same
// dictionary (releasing a type's data can need a shared type that the
// collection has just claimed): the collecting thread does so under the mutex
// it already holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "typhold/TDRefCounted.h"
#include "zorvik/ThMutex.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

class ITDDictionary {
 public:
  virtual int32_t GetSize() const = 0;
  // One pass: erases every entry that only the dictionary holds.
  virtual void GarbageCollect() = 0;
  // Places every entry by its table hash as it is computed now (a new
  // generation of table hashes has started).
  virtual void Rekey() {}
  virtual const char* GetName() const = 0;
  virtual void Empty() = 0;
  virtual ~ITDDictionary() = default;
};

// Standard allocator over the core heap, for the containers of the library.
template <class T>
struct ZVAllocator {
  using value_type = T;
  ZVAllocator() noexcept = default;
  template <class U>
  ZVAllocator(const ZVAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(ZVOperatorNew(n * sizeof(T))); }
  void deallocate(T* p, size_t) noexcept { ZVOperatorDelete(p); }
  template <class U>
  bool operator==(const ZVAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const ZVAllocator<U>&) const noexcept { return false; }
};

// Creates "DictionaryMutex"; null when it cannot be made (the dictionary then
// works without locking).
ThMutex* TDCreateDictionaryMutex();

// --- Read sections ------------------------------------------------------------

// A thread's record of its read sections; one per thread that looks up, kept
// for later threads when it ends. Each on a cache line of its own, so that
// one thread's entries and exits do not disturb another's.
struct alignas(64) TDDictionaryReader {
  // The epoch at which the outermost open section was entered; 0 outside.
  std::atomic<uint32_t> epoch{0};
  uint32_t depth = 0;           // touched by the owning thread only
  bool writersFlush = false;    // the writers' flush orders the record
  std::atomic<bool> taken{true};
  TDDictionaryReader* next = nullptr;  // fixed once the record is linked
};

// The calling thread's record, null until its first read section. Initial-
// exec: the library is linked, never loaded later, so a look-up finds its
// record without a call.
extern __thread TDDictionaryReader* tdThreadReader __attribute__((tls_model("initial-exec")));
// The dictionary whose collection the calling thread runs, or null. That
// thread holds the dictionary's mutex, which is not re-entrant: its look-ups
// and insertions in that dictionary go on without taking it again.
extern __thread const void* tdCollectingDictionary __attribute__((tls_model("initial-exec")));
// The writers' epoch; never 0, which means "outside".
extern std::atomic<uint32_t> gTDDictionaryEpoch;

// Gives the calling thread a record; null when it cannot have one (no memory
// for it, or the thread is ending).
TDDictionaryReader* TDClaimDictionaryReader();

// Enters a read section of the calling thread (sections nest); null when the
// thread cannot have one: the caller then looks up under the dictionary's
// mutex. Inline, as every look-up pays for it.
inline TDDictionaryReader* TDEnterDictionaryReadSection() {
  TDDictionaryReader* reader = tdThreadReader;
  if (!reader && !(reader = TDClaimDictionaryReader())) return nullptr;
  if (reader->depth++ == 0) {
    // The record must be seen before the section reads a table, or else a
    // writer could pass it by while the section finds what was just
    // unlinked. Where the writers flush every thread's writes, that flush
    // orders it and this costs no barrier.
    reader->epoch.store(gTDDictionaryEpoch.load(std::memory_order_relaxed), std::memory_order_release);
    if (reader->writersFlush) std::atomic_signal_fence(std::memory_order_seq_cst);
    else std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  return reader;
}

inline void TDLeaveDictionaryReadSection(TDDictionaryReader* reader) {
  if (--reader->depth == 0) reader->epoch.store(0, std::memory_order_release);
}

// Returns once every read section that was open at the call has ended.
// Called by a writer after it unlinked something and before it frees it.
void TDWaitForDictionaryReaders();

class TDDictionaryReadSection {
 public:
  TDDictionaryReadSection() : m_reader(TDEnterDictionaryReadSection()) {}
  ~TDDictionaryReadSection() {
    if (m_reader) TDLeaveDictionaryReadSection(m_reader);
  }
  TDDictionaryReadSection(const TDDictionaryReadSection&) = delete;
  TDDictionaryReadSection& operator=(const TDDictionaryReadSection&) = delete;
  explicit operator bool() const { return m_reader != nullptr; }

 private:
  TDDictionaryReader* m_reader;
};

// --- The entry table ------------------------------------------------------------

// Open addressing with linear probing over a power-of-two array of (hash,
// object) slots; each live slot holds one reference to its object. One
// writer at a time (under the dictionary's mutex) inserts and collects;
// readers probe without the mutex inside read sections. An entry never moves
// within an array: growth copies the live entries into a new array, publishes
// it and frees the old one once no reader can be in it. A collected entry
// leaves a tombstone that keeps probe chains whole.
class TDInternTable {
 public:
  // A slot's object word: 0 empty, kTombstone erased, else the object's address.
  struct Slot {
    std::atomic<uint32_t> hash;
    std::atomic<uintptr_t> object;
  };
  struct Array {
    uint32_t mask;  // slot count - 1
    Slot slots[1];
  };
  static constexpr uintptr_t kTombstone = 1;

  // Allocates the first array; without it the table is not Valid.
  TDInternTable();
  // Releases the reference of every entry. No reader may be left.
  ~TDInternTable();
  TDInternTable(const TDInternTable&) = delete;
  TDInternTable& operator=(const TDInternTable&) = delete;

  bool Valid() const { return m_array.load(std::memory_order_relaxed) != nullptr; }
  int32_t Size() const { return m_count.load(std::memory_order_relaxed); }

  // The entry with this table hash that `same` accepts, with a reference
  // taken for the caller, or null. Runs in a read section or under the
  // mutex. An entry being collected is not found.
  template <class Same>
  TDRefCountedHashedObj* Find(uint32_t hash, const Same& same) const {
    const Array* array = m_array.load(std::memory_order_acquire);
    if (!array) return nullptr;
    const uint32_t mask = array->mask;
    uint32_t i = hash & mask;
    for (uint32_t probes = 0; probes <= mask; ++probes, i = (i + 1) & mask) {
      const Slot& slot = array->slots[i];
      const uintptr_t word = slot.object.load(std::memory_order_acquire);
      if (word == 0) return nullptr;
      if (word == kTombstone || slot.hash.load(std::memory_order_relaxed) != hash) continue;
      auto* object = reinterpret_cast<TDRefCountedHashedObj*>(word);
      // The reference is taken before the comparison reads the object: both
      // then need its cache line once, which matters when many threads find
      // the same type. A collector's claim means the entry is as good as gone.
      if (!object->TryAddRef()) continue;
      if (same(*object)) return object;
      object->ReleaseFoundRef();
    }
    return nullptr;
  }

  // Writer, under the mutex. Enters the object (a reference is taken for the
  // entry); false when no memory for a larger array could be had.
  bool Insert(uint32_t hash, TDRefCountedHashedObj* object);
  // Writer, under the mutex. Erases every entry held by the table alone and
  // frees its object once no reader can see it; an entry that a freed object
  // held and that the table alone holds afterwards goes in the same call. A
  // freed object may insert into the table meanwhile (on this thread, which
  // holds the mutex): the walk goes on in the array the table has then.
  void Collect();
  // Writer, under the mutex. Places every entry in a new array by the table
  // hash its object answers now; false when no memory for the array could be
  // had (the entries then stay where they are).
  bool Rekey();
  // Writer, under the mutex. Leaves the table empty and returns the array
  // that held the entries, for `ReleaseDetached` once the mutex is given back.
  Array* Detach();
  // Waits for the readers, then releases the entries of a detached array and
  // frees it.
  static void ReleaseDetached(Array* array);

  // How far the live entries lie from their home slots, summed over the
  // entries (0 when each is where its hash points): a walk of the table for
  // the tests of the hash, which the look-ups never pay for. Under the
  // mutex, or while nothing else uses the table.
  uint64_t TotalProbeDistance() const;

  // A counted pointer that takes over the reference `Find` took.
  template <class Ptr>
  static Ptr Adopt(TDRefCountedHashedObj* object) {
    Ptr ptr;
    static_cast<TDRefCountedPtr&>(ptr).adopt(object);
    return ptr;
  }

 private:
  // The array size for `entries` live entries: at most half full.
  static uint64_t SlotsFor(uint32_t entries);
  static Array* NewArray(uint32_t slots);
  static void FreeArray(Array* array);
  static void Place(Array* array, uint32_t hash, uintptr_t word);
  // The slot that holds `object`, or kNoSlot. The caller holds a reference.
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  static uint32_t SlotOf(const Array* array, const TDRefCountedObj* object);
  // Moves the live entries to a new array of `slots`, each by the hash its
  // slot holds, or with `recompute` by its object's table hash.
  bool Rehash(uint32_t slots, bool recompute = false);

  std::atomic<Array*> m_array;
  uint32_t m_used;  // live slots and tombstones
  std::atomic<int32_t> m_count;
};

template <class Ptr, class Imp>
class Dictionary : public ITDDictionary, public ZVHeapObject {
 public:
  Dictionary() : m_mutex(TDCreateDictionaryMutex()) {}
  ~Dictionary() override {
    if (m_mutex) ThMutexDestroy(m_mutex);
    m_mutex = nullptr;
  }
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // A counted copy of the entry equal to `probe`, or the null pointer. The
  // probe's hashes are computed before the table is searched.
  Ptr Lookup(const Imp& probe) {
    const uint32_t hash = probe.GetTableHash();
    {
      TDDictionaryReadSection section;
      if (section) return Find(probe, hash);
    }
    // No read section (the thread is ending, or no memory for its record).
    if (Collecting()) return Find(probe, hash);
    ThMutexLocker lock(&m_mutex);
    return Find(probe, hash);
  }

  // Enters `ptr`, or replaces it by the equal entry already there. 42 without
  // a table, 2 when no entry can be made (nothing inserted), else 0.
  ZvErr InsertOrGet(Ptr& ptr) {
    if (!m_table.Valid()) return kGenericFailure;
    const uint32_t hash = ptr->GetTableHash();
    if (Collecting()) return FindOrInsert(ptr, hash);
    ThMutexLocker lock(&m_mutex);
    return FindOrInsert(ptr, hash);
  }

  int32_t GetSize() const override { return m_table.Size(); }

  // The entries' summed distance from their home slots (see
  // TDInternTable::TotalProbeDistance); for tests.
  uint64_t TotalProbeDistance() {
    ThMutexLocker lock(&m_mutex);
    return m_table.TotalProbeDistance();
  }

  void GarbageCollect() override {
    if (!m_table.Valid()) return;
    ThMutexLocker lock(&m_mutex);
    const CollectingScope collecting(this);
    m_table.Collect();
  }

  void Rekey() override {
    if (!m_table.Valid()) return;
    ThMutexLocker lock(&m_mutex);
    m_table.Rekey();
  }

  const char* GetName() const override { return "Unnamed"; }

  void Empty() override {
    if (!m_table.Valid()) return;
    TDInternTable::Array* detached;
    {
      ThMutexLocker lock(&m_mutex);
      detached = m_table.Detach();
    }
    // The entries die after the lock is given back, so that the table is
    // usable again at once.
    TDInternTable::ReleaseDetached(detached);
  }

 private:
  // Marks the calling thread as this dictionary's collector while it lives.
  class CollectingScope {
   public:
    explicit CollectingScope(const Dictionary* dictionary) : m_outer(tdCollectingDictionary) {
      tdCollectingDictionary = dictionary;
    }
    ~CollectingScope() { tdCollectingDictionary = m_outer; }
    CollectingScope(const CollectingScope&) = delete;
    CollectingScope& operator=(const CollectingScope&) = delete;

   private:
    const void* m_outer;
  };

  // Whether the calling thread runs this dictionary's collection (and so
  // holds its mutex).
  bool Collecting() const { return tdCollectingDictionary == this; }

  // Under the mutex.
  ZvErr FindOrInsert(Ptr& ptr, uint32_t hash) {
    Ptr found = Find(*ptr, hash);
    if (found) {
      ptr = found;
      return kNoError;
    }
    return m_table.Insert(hash, ptr.get()) ? kNoError : kOutOfMemory;
  }

  // Inline: a hit is this probe and one comparison, and the call around it
  // would be a good part of its cost.
  __attribute__((always_inline)) Ptr Find(const Imp& probe, uint32_t hash) const {
    auto same = [&probe](const TDRefCountedHashedObj& entry) {
      const Imp& imp = static_cast<const Imp&>(entry);
      return &imp == &probe || probe.IsSameAs(imp);
    };
    return TDInternTable::Adopt<Ptr>(m_table.Find(hash, same));
  }

  TDInternTable m_table;
  ThMutex* m_mutex;
};
