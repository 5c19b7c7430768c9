// Interning dictionaries: one shared, immutable object for each distinct value.
//
// Types, attributes and object identifiers are interned in a `Dictionary`: a
// hash set of counted pointers keyed by the object's hash and compared with
// its structural equality (`IsSameAs`), guarded by its own core mutex. Every
// dictionary also answers garbage collection through `ITDDictionary`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include <boost/unordered/unordered_flat_set.hpp>

#include "typhold/TDRefCounted.h"
#include "zorvik/ThMutex.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

class ITDDictionary {
 public:
  virtual int32_t GetSize() const = 0;
  // One pass: erases every entry that only the dictionary holds.
  virtual void GarbageCollect() = 0;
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

template <class Ptr, class Imp>
class Dictionary : public ITDDictionary, public ZVHeapObject {
 public:
  Dictionary() : m_table(nullptr), m_mutex(TDCreateDictionaryMutex()), m_count(0) {
    if (void* block = ZVOperatorNew(sizeof(Table), std::nothrow)) {
      try {
        m_table = new (block) Table();
      } catch (...) {
        ZVOperatorDelete(block);
      }
    }
  }
  ~Dictionary() override {
    if (m_table) {
      m_table->~Table();
      ZVOperatorDelete(m_table);
    }
    m_table = nullptr;
    if (m_mutex) ThMutexDestroy(m_mutex);
    m_mutex = nullptr;
  }
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // A counted copy of the entry equal to `probe`, or the null pointer. The
  // probe's hash is computed before the lock is taken.
  Ptr Lookup(const Imp& probe) {
    const int32_t hash = probe.GetHashValue();
    ThMutexLocker lock(&m_mutex);
    return LookupLocked(probe, hash);
  }

  // Enters `ptr`, or replaces it by the equal entry already there. 42 without
  // a table, 2 when no entry can be made (nothing inserted), else 0.
  ZvErr InsertOrGet(Ptr& ptr) {
    if (!m_table) return kGenericFailure;
    const int32_t hash = ptr->GetHashValue();
    ThMutexLocker lock(&m_mutex);
    Ptr found = LookupLocked(*ptr, hash);
    if (found) {
      ptr = found;
      return kNoError;
    }
    try {
      m_table->insert(Entry{hash, ptr});
    } catch (...) {
      return kOutOfMemory;
    }
    __atomic_store_n(&m_count, static_cast<int32_t>(m_table->size()), __ATOMIC_RELAXED);
    return kNoError;
  }

  int32_t GetSize() const override { return __atomic_load_n(&m_count, __ATOMIC_RELAXED); }

  void GarbageCollect() override {
    if (!m_table) return;
    ThMutexLocker lock(&m_mutex);
    for (auto it = m_table->begin(); it != m_table->end();) {
      try {
        if (it->ptr.getObj()->GetRefCount() == 1) {
          auto next = it;
          ++next;
          // Erasing from the flat set leaves the other elements in place.
          m_table->erase(it);
          it = next;
          continue;
        }
      } catch (...) {
      }
      ++it;
    }
    __atomic_store_n(&m_count, static_cast<int32_t>(m_table->size()), __ATOMIC_RELAXED);
  }

  const char* GetName() const override { return "Unnamed"; }

  void Empty() override {
    if (!m_table) return;
    Table drop;
    {
      ThMutexLocker lock(&m_mutex);
      drop.swap(*m_table);
      __atomic_store_n(&m_count, 0, __ATOMIC_RELAXED);
    }
    // The entries die after the lock is given back, so that the table is
    // usable again at once.
  }

 private:
  struct Entry {
    int32_t hash;
    Ptr ptr;
  };
  struct Probe {
    int32_t hash;
    const Imp* imp;
  };
  struct Hasher {
    using is_transparent = void;
    size_t operator()(const Entry& e) const { return static_cast<uint32_t>(e.hash); }
    size_t operator()(const Probe& p) const { return static_cast<uint32_t>(p.hash); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const Entry& a, const Entry& b) const {
      return a.hash == b.hash && (a.ptr == b.ptr || a.ptr->IsSameAs(*b.ptr.get()));
    }
    bool operator()(const Probe& p, const Entry& e) const {
      return p.hash == e.hash && (p.imp == e.ptr.get() || p.imp->IsSameAs(*e.ptr.get()));
    }
    bool operator()(const Entry& e, const Probe& p) const { return (*this)(p, e); }
  };
  using Table = boost::unordered_flat_set<Entry, Hasher, Equal, ZVAllocator<Entry>>;

  Ptr LookupLocked(const Imp& probe, int32_t hash) const {
    if (!m_table) return Ptr();
    auto it = m_table->find(Probe{hash, &probe});
    if (it == m_table->end()) return Ptr();
    return it->ptr;
  }

  Table* m_table;
  ThMutex* m_mutex;
  int32_t m_count;
};
