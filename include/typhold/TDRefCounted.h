// Reference-counted implementation objects and the counted pointers that own
// them.
//
// Every implementation object of the type library (types, attributes, object
// identifiers) is shared by counting: a counted pointer holds exactly one
// reference, and the last release destroys the object. Counts change with
// locked operations, so pointers to one object may be copied and dropped on
// several threads at once; a single pointer variable is not itself shared.
#pragma once

#include <atomic>
#include <cstdint>

#include "zorvik/KeyedHash.h"
#include "zorvik/Platform.h"
#include "zorvik/ZVMemory.h"

class TDInternTable;
class TDRefCountedObj;

// While a dictionary's collection frees objects, the references those objects
// release on the collecting thread go to the collection's list instead of
// being dropped, so that a member now held only by its dictionary is
// collected at once (TDDictionary.cpp). Null on every other thread and at
// every other time.
class TDReleaseList;
extern __thread TDReleaseList* tdReleaseList __attribute__((tls_model("initial-exec")));
// Hands one reference to the list; false when the caller is to drop it
// itself (the object is held too widely to be collected now, or the list has
// no room).
bool TDHandOverRelease(TDReleaseList* list, TDRefCountedObj* object) noexcept;

class TDRefCountedObj : public ZVHeapObject {
 public:
  TDRefCountedObj() : m_refCount(0) {}
  virtual ~TDRefCountedObj() = default;
  TDRefCountedObj(const TDRefCountedObj&) = delete;
  TDRefCountedObj& operator=(const TDRefCountedObj&) = delete;

  int32_t GetRefCount() const { return __atomic_load_n(&m_refCount, __ATOMIC_ACQUIRE); }

 private:
  friend class TDRefCountedPtr;
  friend class TDInternTable;
  void AddRef() { qxplatform::InterlockedIncrement(&m_refCount); }
  // True when this release dropped the last reference.
  bool ReleaseRef() { return qxplatform::InterlockedDecrement(&m_refCount) == 0; }
  // A reference for a finder that holds none yet: refused once a collector
  // has claimed the object to free it. The claim leaves the count far below
  // zero, so the finders' passing increments never make it look held.
  bool TryAddRef() {
    if (__atomic_fetch_add(&m_refCount, 1, __ATOMIC_ACQUIRE) > 0) return true;
    __atomic_fetch_sub(&m_refCount, 1, __ATOMIC_RELAXED);
    return false;
  }
  // Gives back a reference TryAddRef took from an object that turned out not
  // to be the one sought; the table still holds the object.
  void ReleaseFoundRef() { __atomic_fetch_sub(&m_refCount, 1, __ATOMIC_RELEASE); }
  // Takes every reference for a collector that knows of `held` (the table's,
  // and its own when it holds one); refused while anyone else holds one.
  bool TryClaimSoleRef(int32_t held = 1) {
    return __atomic_compare_exchange_n(&m_refCount, &held, kClaimedCount, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
  }
  static constexpr int32_t kClaimedCount = INT32_MIN / 2;

  volatile int32_t m_refCount;
};

// The generation of table hashes, in the bits of a hash state above its two
// states (TDRefCountedHashedObj): a table hash counts only in the generation
// it was computed in. A new generation starts when a data comparison is
// registered for a type code whose values table hashes have taken in
// (TDUtilityCompare.h), at most once for each code; the dictionaries are then
// placed anew.
extern std::atomic<uint32_t> gTDTableHashGeneration;
inline uint32_t TDTableHashGeneration() { return gTDTableHashGeneration.load(std::memory_order_relaxed); }
void TDStartTableHashGeneration();

class TDRefCountedHashedObj : public TDRefCountedObj {
 public:
  TDRefCountedHashedObj() : m_hashValid(0) {}
  // The cached hash, computed on demand.
  virtual int32_t GetHashValue() const;
  virtual int32_t ComputeHashValue() const = 0;

  // The hash an interning table places the object by: a keyed hash
  // (KeyedHash.h) of the hash above and of what IsSameAs compares, so that
  // content from outside cannot steer many objects to one slot, as it can
  // steer the hash above (a rotate-add over text and over children's
  // hashes). Equal objects have equal table hashes. Cached on demand under
  // the rules of the hash above; the hash above is computed and cached
  // first, so that IsSameAs can rule out objects whose hashes differ.
  virtual uint32_t GetTableHash() const;
  // Adds to a table hash what IsSameAs compares and the hash above folds
  // into fewer bits (text, lists, children, several fields summed); a kind
  // adds its base's content first. Children take part by their table
  // hashes. Nothing by default: the table hash then only spreads the hash.
  virtual void AddTableHashContent(ZVKeyedHasher&) const {}

  // Every edit of an object's content calls this; it clears both hashes.
  void ClearHashValue() { m_hashValid.store(0, std::memory_order_relaxed); }
  bool HashIsValid() const { return (m_hashValid.load(std::memory_order_acquire) & kHashMask) != 0; }
  // Valid, and known to stay right until the next ClearHashValue.
  bool HashIsKept() const { return (m_hashValid.load(std::memory_order_acquire) & kHashMask) == kHashKept; }
  // Read after HashIsValid or HashIsKept answered true.
  int32_t CachedHashValue() const { return m_hashValue.load(std::memory_order_relaxed); }
  bool TableHashIsValid() const {
    const uint32_t state = static_cast<uint32_t>(m_hashValid.load(std::memory_order_acquire));
    return (state & (kHashMask << kTableShift)) != 0 && (state & kGenerationMask) == TDTableHashGeneration();
  }
  bool TableHashIsKept() const {
    return (static_cast<uint32_t>(m_hashValid.load(std::memory_order_acquire)) & ~uint32_t{kHashMask}) ==
           (kHashKept << kTableShift | TDTableHashGeneration());
  }
  // Read after TableHashIsValid or TableHashIsKept answered true.
  uint32_t CachedTableHash() const { return m_tableHash.load(std::memory_order_relaxed); }

 protected:
  // Stores a freshly computed hash and marks it valid; `kept` when nothing
  // but an edit of this object, which clears it, can change it. The value is
  // published with the flag: a reader on another thread that sees the flag
  // sees the value. Two threads may store the hash of one unchanged object
  // at once; both store the same.
  int32_t StoreHashValue(int32_t hash, bool kept = false) const {
    m_hashValue.store(hash, std::memory_order_relaxed);
    SetState(0, kept);
    return hash;
  }
  // The same for the table hash, computed in `generation` (read before the
  // computation began).
  uint32_t StoreTableHash(uint32_t hash, uint32_t generation, bool kept = false) const {
    m_tableHash.store(hash, std::memory_order_relaxed);
    SetState(kTableShift, kept, generation);
    return hash;
  }
  // The table hash of the object as it is now: its hash (`hash`) and the
  // content that AddTableHashContent adds, under the process's key.
  uint32_t ComputeTableHash(int32_t hash) const;
  static constexpr int32_t kHashKept = 2;

 private:
  // Both hashes' states in one word: bits 0-1 the hash's, bits 2-3 the
  // table hash's, each 0 (not computed), 1 (valid) or kHashKept; the bits
  // above, the generation of the table hash. A state is set by a load and a
  // store, not a locked operation: threads that store at once store the
  // same values, and a state another thread's store drops only costs that
  // hash's computation again.
  static constexpr int32_t kHashMask = 3;
  static constexpr int kTableShift = 2;
  static constexpr uint32_t kGenerationMask = ~uint32_t{0xF};
  void SetState(int shift, bool kept, uint32_t generation = 0) const {
    uint32_t state = static_cast<uint32_t>(m_hashValid.load(std::memory_order_acquire)) &
                     ~static_cast<uint32_t>(kHashMask << shift);
    if (shift == kTableShift) state = (state & ~kGenerationMask) | generation;
    m_hashValid.store(static_cast<int32_t>(state | ((kept ? kHashKept : 1) << shift)), std::memory_order_release);
  }

  mutable std::atomic<int32_t> m_hashValue{0};
  mutable std::atomic<int32_t> m_hashValid;
  mutable std::atomic<uint32_t> m_tableHash{0};
};

// The one owner representation: one reference to the object, or null.
class TDRefCountedPtr {
 public:
  constexpr TDRefCountedPtr() : m_p(nullptr) {}
  explicit TDRefCountedPtr(TDRefCountedObj* p) : m_p(nullptr) { assign(p); }
  TDRefCountedPtr(const TDRefCountedPtr& other) : m_p(nullptr) { assign(other.m_p); }
  TDRefCountedPtr(TDRefCountedPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  TDRefCountedPtr& operator=(const TDRefCountedPtr& other) {
    assign(other.m_p);
    return *this;
  }
  TDRefCountedPtr& operator=(TDRefCountedPtr&& other) noexcept {
    move(static_cast<TDRefCountedPtr&&>(other));
    return *this;
  }
  ~TDRefCountedPtr() {
    if (m_p) Free();
  }

  // Comes to hold p; holding p already changes nothing.
  void assign(TDRefCountedObj* p) {
    if (p == m_p) return;
    if (m_p) Free();
    m_p = p;
    if (p) p->AddRef();
  }
  // Releases the held reference and takes over other's without touching its
  // count; other becomes null.
  void move(TDRefCountedPtr&& other) noexcept {
    if (&other == this) return;
    if (m_p) Free();
    m_p = other.m_p;
    other.m_p = nullptr;
  }
  void reset() {
    if (m_p) Free();
  }
  // Hands the held reference to the caller without releasing it; this
  // pointer becomes null. The reference must come back through adopt. For
  // owners that cannot hold a pointer object (a field of a packed record).
  TDRefCountedObj* release() noexcept {
    TDRefCountedObj* p = m_p;
    m_p = nullptr;
    return p;
  }
  // Takes over a reference that release handed out, without counting it
  // again; the reference held before is released.
  void adopt(TDRefCountedObj* p) noexcept {
    TDRefCountedObj* old = m_p;
    m_p = p;
    if (old) Drop(old);
  }

  TDRefCountedObj* getObj() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator==(const TDRefCountedPtr& other) const { return m_p == other.m_p; }
  bool operator!=(const TDRefCountedPtr& other) const { return m_p != other.m_p; }

 private:
  // Releases the reference and becomes null; the last release deletes.
  void Free() noexcept {
    TDRefCountedObj* p = m_p;
    m_p = nullptr;
    Drop(p);
  }
  static void Drop(TDRefCountedObj* p) noexcept {
    if (TDReleaseList* list = tdReleaseList) {
      if (TDHandOverRelease(list, p)) return;
    }
    if (p->ReleaseRef()) delete p;
  }

  TDRefCountedObj* m_p;
};

// The typed counted pointers share one implementation; T is the class the
// pointer holds (complete where the pointer is dereferenced).
template <class T>
class TDTypedPtr : public TDRefCountedPtr {
 public:
  constexpr TDTypedPtr() = default;
  explicit TDTypedPtr(T* p) : TDRefCountedPtr(p) {}
  TDTypedPtr(const TDTypedPtr&) = default;
  TDTypedPtr(TDTypedPtr&&) noexcept = default;
  TDTypedPtr& operator=(const TDTypedPtr&) = default;
  TDTypedPtr& operator=(TDTypedPtr&&) noexcept = default;

  T* get() const { return static_cast<T*>(getObj()); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
};

class TDImp;
class TDAttributeImp;
class TDNameImp;
class TDTypedefImp;
class TDEnumImp;
class TDUnitsImp;
class TDOMIdImp;
class TDIVISubTypeImp;
class TDEventRegOMIdInfoImp;

using TDImpPtr = TDTypedPtr<TDImp>;
using TDAttributeImpPtr = TDTypedPtr<TDAttributeImp>;
using TDNameImpPtr = TDTypedPtr<TDNameImp>;
using TDTypedefImpPtr = TDTypedPtr<TDTypedefImp>;
using TDEnumImpPtr = TDTypedPtr<TDEnumImp>;
using TDUnitsImpPtr = TDTypedPtr<TDUnitsImp>;
using TDOMIdImpPtr = TDTypedPtr<TDOMIdImp>;
using TDIVISubTypeImpPtr = TDTypedPtr<TDIVISubTypeImp>;
using TDEventRegOMIdInfoImpPtr = TDTypedPtr<TDEventRegOMIdInfoImp>;

// The key of a writer's table of saved types: a type pointer of its own class,
// so that the saved-type dictionary is a dictionary of its own.
class TDSavedImpPtr : public TDImpPtr {
 public:
  constexpr TDSavedImpPtr() = default;
  explicit TDSavedImpPtr(const TDImpPtr& p) : TDImpPtr(p) {}
};

// The shared null type pointer that empty handles copy.
const TDImpPtr& GNullImpPtr();
