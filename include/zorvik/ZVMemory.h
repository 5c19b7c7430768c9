// The core library's own allocation: tracked malloc and free, operator new and
// delete, the block utilities and the placement deletors.
//
// Every object and plain block of the system comes from these functions so
// that the memory manager's guard modes cover them and blocks pass freely
// between the libraries. They carry internal names and never replace the C
// library's malloc/free or the global operator new/delete of a host process;
// classes that live on the core heap derive from ZVHeapObject.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

// --- Tracked malloc and free ---------------------------------------------

void* ZVMalloc(size_t size);
void ZVFree(void* block);

// operator new of the core: 0 is taken as 1; null throws std::bad_alloc
// ("bad allocation"), without a new-handler retry.
void* ZVOperatorNew(size_t size);
void* ZVOperatorNew(size_t size, const std::nothrow_t&) noexcept;
void ZVOperatorDelete(void* block) noexcept;
void* ZVOperatorNewArray(size_t size);
void* ZVOperatorNewArray(size_t size, const std::nothrow_t&) noexcept;
void ZVOperatorDeleteArray(void* block) noexcept;

// The std::bad_alloc that the core's operator new throws.
class ZVBadAlloc : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

// Base of classes whose objects live on the core heap.
struct ZVHeapObject {
  static void* operator new(size_t size) { return ZVOperatorNew(size); }
  static void* operator new(size_t size, const std::nothrow_t& nt) noexcept { return ZVOperatorNew(size, nt); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void* operator new[](size_t size) { return ZVOperatorNewArray(size); }
  static void operator delete(void* block) noexcept { ZVOperatorDelete(block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { ZVOperatorDelete(block); }
  static void operator delete(void*, void*) noexcept {}
  static void operator delete[](void* block) noexcept { ZVOperatorDeleteArray(block); }
};

// The layout of malloc blocks, fixed by the memory manager once it has read its
// switches. With `plainLayout` every block is a plain heap block; otherwise
// bit 0 of `mode` adds the 16-byte header, bit 1 the guard words, bit 2 checks
// them on free.
struct ZVMallocLayout {
  bool plainLayout;
  uint32_t mode;
};
inline constexpr uint32_t kMallocModeHeader = 0x1;
inline constexpr uint32_t kMallocModeGuards = 0x2;
inline constexpr uint32_t kMallocModeCheck = 0x4;

// Answered by the memory manager; read on first use and fixed from then on.
ZVMallocLayout ZVGetMallocLayout();
// Tests the guard words of a malloc block with a header; a damaged block is
// reported through the memory manager's guard-failure procedure. Returns true
// when the guards are intact (or the block has none).
bool ZVCheckMallocGuards(const void* block);
// The memory manager's guard-failure procedure for a damaged malloc block.
void ZVMallocGuardCheckFailed(const void* block);

// --- Block utilities ---------------------------------------------------------

// -1, 0 or 1 by the first differing unsigned byte; 0 for a length of 0.
int32_t BlockCmp(const void* a, const void* b, size_t length);
void ClearMem(void* dest, size_t length);
// Copies with overlapping blocks allowed.
void MoveBlock(const void* src, void* dest, size_t length);

// --- Placement deletors ------------------------------------------------------

// An object built by placement new in static storage registers a deletor; the
// memory manager's stop destroys them, newest first.
class ZVPlacementDeletor : public ZVHeapObject {
 public:
  virtual ~ZVPlacementDeletor() = default;
  ZVPlacementDeletor* m_next;

 protected:
  ZVPlacementDeletor() : m_next(nullptr) {}
};

template <class T>
class ZVPlacementDelete : public ZVPlacementDeletor {
 public:
  explicit ZVPlacementDelete(T* object) : m_object(object) {}
  ~ZVPlacementDelete() override {
    if (m_object) m_object->~T();
  }

 private:
  T* m_object;
};

// Safe to call from several threads at once.
void ZVPlacementNewRegisterDeletor(ZVPlacementDeletor* deletor);
// Detaches the list and destroys each deletor, newest first; deletors
// registered meanwhile go into a new list that is not run.
void ZVPlacementNewRunDeletors();

// A process-wide object in static storage whose getter hands it out for the
// whole run: built by placement new on first use, destroyed by the memory
// manager's stop through a deletor, and built again in the same storage by
// the first use after that stop, so that a process that stops the core and
// starts it again never reaches a destroyed object and every address handed
// out stays the object's. The holder is constant-initialised (any static
// initialiser may use it) and concurrent first uses build the object once.
//
//   ZVPlacementHolder<TDDictionary> g_dictionary;
//   TDDictionary& GTDDictionary() { return g_dictionary.Get(); }
template <class T>
class ZVPlacementHolder {
 public:
  constexpr ZVPlacementHolder() noexcept : m_storage{}, m_live(false), m_building() {}
  ZVPlacementHolder(const ZVPlacementHolder&) = delete;
  ZVPlacementHolder& operator=(const ZVPlacementHolder&) = delete;

  T& Get() {
    if (!m_live.load(std::memory_order_acquire)) Build();
    return *Object();
  }

 private:
  class Deletor : public ZVPlacementDeletor {
   public:
    explicit Deletor(ZVPlacementHolder* holder) : m_holder(holder) {}
    ~Deletor() override {
      // Marked absent before it goes, so that no getter hands out what is
      // being destroyed; the stop runs while nothing else uses the core.
      m_holder->m_live.store(false, std::memory_order_release);
      m_holder->Object()->~T();
    }

   private:
    ZVPlacementHolder* m_holder;
  };

  T* Object() { return std::launder(reinterpret_cast<T*>(m_storage)); }

  void Build() {
    std::lock_guard<std::mutex> guard(m_building);
    if (m_live.load(std::memory_order_relaxed)) return;
    ::new (static_cast<void*>(m_storage)) T();
    ZVPlacementNewRegisterDeletor(new Deletor(this));
    m_live.store(true, std::memory_order_release);
  }

  alignas(T) unsigned char m_storage[sizeof(T)];
  std::atomic<bool> m_live;
  std::mutex m_building;
};
