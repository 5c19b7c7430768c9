// What the run-time sets and maps share: their ordered trees (Boost's
// red-black tree, one node per element from the core heap), the cursor cell,
// the memory figures they count, the check of a flattened count against the
// input, and the status of an exception caught inside an operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include <boost/container/map.hpp>
#include <boost/container/options.hpp>
#include <boost/container/set.hpp>

#include "typhold/GDataDispatchTable.h"
#include "typhold/QXDataReader.h"
#include "typhold/TDContainer.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDStringBase.h"
#include "zorvik/QXExcept.h"
#include "zorvik/ZVMemory.h"

namespace gcollection {

// The nodes of one container, carved from chunks of the core heap: a node
// costs no allocation of its own, nodes made one after another lie side by
// side (a set read from a stream is walked in memory order), and a removed
// node is kept for the next one. Emptying the container gives every chunk
// back. One container, one thread at a time: no lock.
class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool() { ReleaseAll(); }

  // True when the pool hands out blocks of this size: the size of its
  // first request (a container's nodes all have one size).
  bool Serves(size_t size) {
    if (m_nodeSize == 0) m_nodeSize = (size + kAlign - 1) & ~(kAlign - 1);
    return size <= m_nodeSize && size + kAlign > m_nodeSize;
  }
  // Raises std::bad_alloc when no chunk can be had.
  void* Allocate() {
    if (m_free) {
      void* p = m_free;
      m_free = *static_cast<void**>(p);
      return p;
    }
    if (m_next == m_end) Grow();
    void* p = m_next;
    m_next += m_nodeSize;
    return p;
  }
  void Deallocate(void* p) {
    *static_cast<void**>(p) = m_free;
    m_free = p;
  }
  // Frees every chunk; only while no node is in use.
  void ReleaseAll() {
    while (m_chunks) {
      Chunk* next = m_chunks->next;
      ZVOperatorDelete(m_chunks);
      m_chunks = next;
    }
    m_free = nullptr;
    m_next = m_end = nullptr;
    m_chunkNodes = kFirstChunkNodes;
  }

 private:
  static constexpr size_t kAlign = 8;
  static constexpr uint32_t kFirstChunkNodes = 8;
  static constexpr uint32_t kLargestChunkNodes = 4096;
  struct Chunk {
    Chunk* next;
  };
  static constexpr size_t kHeader = (sizeof(Chunk) + kAlign - 1) & ~(kAlign - 1);

  // A chunk twice the previous one, up to a limit.
  void Grow() {
    auto* chunk = static_cast<Chunk*>(ZVOperatorNew(kHeader + m_chunkNodes * m_nodeSize));
    chunk->next = m_chunks;
    m_chunks = chunk;
    m_next = reinterpret_cast<uint8_t*>(chunk) + kHeader;
    m_end = m_next + m_chunkNodes * m_nodeSize;
    if (m_chunkNodes < kLargestChunkNodes) m_chunkNodes *= 2;
  }

  Chunk* m_chunks = nullptr;
  void* m_free = nullptr;
  uint8_t* m_next = nullptr;
  uint8_t* m_end = nullptr;
  size_t m_nodeSize = 0;
  uint32_t m_chunkNodes = kFirstChunkNodes;
};

// The allocator of a container's tree: single nodes from its pool, anything
// else from the core heap. Containers that share a pool may swap nodes.
template <class T>
struct PoolAllocator {
  using value_type = T;
  using propagate_on_container_swap = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  PoolAllocator() = default;
  explicit PoolAllocator(NodePool* pool) : m_pool(pool) {}
  template <class U>
  PoolAllocator(const PoolAllocator<U>& other) : m_pool(other.m_pool) {}

  T* allocate(size_t n) {
    if (n == 1 && m_pool && m_pool->Serves(sizeof(T))) return static_cast<T*>(m_pool->Allocate());
    return static_cast<T*>(ZVOperatorNew(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n == 1 && m_pool && m_pool->Serves(sizeof(T))) {
      m_pool->Deallocate(p);
    } else {
      ZVOperatorDelete(p);
    }
  }
  template <class U>
  bool operator==(const PoolAllocator<U>& other) const {
    return m_pool == other.m_pool;
  }
  template <class U>
  bool operator!=(const PoolAllocator<U>& other) const {
    return m_pool != other.m_pool;
  }

  NodePool* m_pool = nullptr;
};

// The colour of a node lives in its parent pointer: three pointers a node.
using TreeOptions = boost::container::tree_assoc_options<boost::container::optimize_size<true>>::type;

template <class T, class Less>
using OrderedSet = boost::container::set<T, Less, PoolAllocator<T>, TreeOptions>;

template <class K, class V, class Less>
using OrderedMap = boost::container::map<K, V, Less, PoolAllocator<std::pair<const K, V>>, TreeOptions>;

// A cursor: the position of one element (or the end) in one container.
template <class Iterator>
struct Cursor : ZVHeapObject {
  Cursor() = default;
  explicit Cursor(Iterator at) : it(at) {}
  Iterator it;
};

// The cursor operations over one tree; a null cursor stands at the end.
template <class Tree>
struct TreeCursor {
  using Iterator = typename Tree::const_iterator;
  using Cell = Cursor<Iterator>;

  static Iterator& At(void* cursor) { return static_cast<Cell*>(cursor)->it; }
  // A new cursor on the first entry in *cursor; 2 without memory.
  static ZvErr New(const Tree& tree, void** cursor) {
    if (!cursor) return kNoError;
    Cell* cell = new (std::nothrow) Cell(tree.begin());
    if (!cell) return kOutOfMemory;
    *cursor = cell;
    return kNoError;
  }
  static void Delete(void** cursor) {
    if (!cursor || !*cursor) return;
    delete static_cast<Cell*>(*cursor);
    *cursor = nullptr;
  }
  static void Begin(const Tree& tree, void* cursor) {
    if (cursor) At(cursor) = tree.begin();
  }
  static void Next(const Tree& tree, void* cursor) {
    if (cursor && At(cursor) != tree.end()) ++At(cursor);
  }
  static bool AtEnd(const Tree& tree, void* cursor) { return !cursor || At(cursor) == tree.end(); }
};

// The bytes a container's MemoryStats counts, after which it is emptied; its
// own size counted is left out unless includeSelf.
template <class C>
int32_t ClearAndCountFreed(C& container, bool includeSelf, int32_t ownBytes) {
  int32_t blocks = 0;
  int32_t bytes = 0;
  container.MemoryStats(&blocks, &bytes);
  container.Clear();
  return includeSelf ? bytes : bytes - ownBytes;
}

// The figures MemoryStats counts, in pointer-sized words as the containers'
// layouts take them (on the 32-bit build: 8 bytes an entry, an integer set 16
// bytes, a string set 20, a generic set 24, a string-keyed map 28, a generic
// map 32).
inline constexpr int32_t kWord = static_cast<int32_t>(sizeof(void*));
inline constexpr int32_t kEntryBytes = 2 * kWord;
inline constexpr int32_t kIntegerSetBytes = 4 * kWord;
inline constexpr int32_t kStringSetBytes = 5 * kWord;
inline constexpr int32_t kGenericSetBytes = 6 * kWord;
inline constexpr int32_t kStringMapBytes = 7 * kWord;
inline constexpr int32_t kGenericMapBytes = 8 * kWord;

// The one comparator of string elements and keys.
inline const LStrHandleTriStateCompareFunctor& StringComparator() {
  static const LStrHandleTriStateCompareFunctor functor;
  return functor;
}

// One string datum's size, the same for every string type.
inline int32_t StringDataSize() {
  static const int32_t size = GetStringTD().DataSizeCore(nullptr);
  return size;
}

}  // namespace gcollection

// The status of the exception being handled (2 for out of memory); use only
// inside a catch block.
#define QX_GCOLLECTION_CAUGHT_STATUS() GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError()
