// What the run-time sets and maps share: their ordered trees (Boost's
// red-black tree, one node per element from the core heap), the cursor cell,
// the memory figures they count, plain numbers read and written in runs, and
// the status of an exception caught inside an operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <boost/container/map.hpp>
#include <boost/container/options.hpp>
#include <boost/container/set.hpp>

#include "typhold/GDataDispatchTable.h"
#include "typhold/GSet.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDContainer.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDStringBase.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/DebugStream.h"
#include "zorvik/Endianizer.h"
#include "zorvik/KeyedHash.h"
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
  // Blocks of the container handed out beside the pool (anything but a
  // single node), counted while they live.
  void NoteOutside(int32_t change) { m_outside += change; }
  // True while every block the container holds came from the pool.
  bool HoldsEverything() const { return m_outside == 0; }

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
  int32_t m_outside = 0;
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
    T* p = static_cast<T*>(ZVOperatorNew(n * sizeof(T)));
    if (m_pool) m_pool->NoteOutside(1);
    return p;
  }
  void deallocate(T* p, size_t n) {
    if (n == 1 && m_pool && m_pool->Serves(sizeof(T))) {
      m_pool->Deallocate(p);
    } else {
      ZVOperatorDelete(p);
      if (m_pool) m_pool->NoteOutside(-1);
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

// --- Plain numbers in runs -----------------------------------------------------------
// The library's own readers and writers move a plain number as the bytes its
// byte-order converter makes of it, and the library's converters either
// reverse a number's bytes or keep them. For those, a run of numbers is
// converted here and moved with one look at, or reservation in, the buffer:
// the same bytes, positions and statuses as one call a number, without the
// calls. A host's reader, writer or converter may do otherwise: its numbers
// go one by one.

inline constexpr uint32_t kNumberRun = 1024;

// 1 for a converter of the library that reverses a number's bytes, 0 for one
// that keeps them, -1 for any other.
inline int32_t ReversesNumbers(const Endianizer* endianizer) {
  if (!endianizer) return -1;
  const std::type_info& kind = typeid(*endianizer);
  if (kind == typeid(_SwappingEndianizer)) return 1;
  if (kind == typeid(_NonSwappingEndianizer) || kind == typeid(_NativeEndianizer)) return 0;
  return -1;
}

template <class T>
T Reordered(T v, bool reverse) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else {
    if (!reverse) return v;
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    if constexpr (sizeof(T) == 2) u = __builtin_bswap16(u);
    if constexpr (sizeof(T) == 4) u = __builtin_bswap32(u);
    if constexpr (sizeof(T) == 8) u = __builtin_bswap64(u);
    return static_cast<T>(u);
  }
}

// Whether numbers of type T move in runs through a reader or writer, and
// whether their bytes are reversed: only through the library's own classes
// First and Second, which keep the core's number calls, with one of the
// library's converters (bytes go without one).
struct RunForm {
  bool usable;
  bool reverse;
};
template <class T, class First, class Second, class Stream>
RunForm RunFormOf(const Stream& stream) {
  const std::type_info& kind = typeid(stream);
  const int32_t reverse = sizeof(T) == 1 ? 0 : ReversesNumbers(stream.GetEndianizer());
  return {(kind == typeid(First) || kind == typeid(Second)) && reverse >= 0, reverse > 0};
}

// Integers of type T written in runs.
template <class T>
class NumberWriter {
 public:
  explicit NumberWriter(QXDataWriter* writer)
      : m_writer(writer), m_form(RunFormOf<T, QXDataWriter, TDDataWriter>(*writer)) {}

  bool Usable() const { return m_form.usable; }

  // Writes (or, into a buffer that only counts, counts) the n numbers that
  // next() gives; false, with nothing written or counted and next() not
  // called, when the run cannot go in one piece: the caller then writes the
  // numbers one by one, which stops where single writes stop.
  template <class Next>
  bool Write(uint32_t n, Next&& next) const {
    OutputBuf* out = m_form.usable ? m_writer->GetBuffer() : nullptr;
    if (!out || m_writer->GetError()) return false;
    ZvErr status = kNoError;
    uint8_t* room = out->Reserve(n * static_cast<uint32_t>(sizeof(T)), &status);
    if (!room && (status != kNoError || !out->OnlyCounts())) return false;
    for (uint32_t k = 0; k < n; ++k) {
      const T v = Reordered<T>(next(), m_form.reverse);
      if (room) std::memcpy(room + k * sizeof(T), &v, sizeof v);
    }
    return true;
  }

 private:
  QXDataWriter* m_writer;
  RunForm m_form;
};

// Integers of type T read in runs.
template <class T>
class NumberReader {
 public:
  explicit NumberReader(QXDataReader* reader)
      : m_reader(reader), m_form(RunFormOf<T, QXDataReader, TDDataReader>(*reader)) {}

  // The bytes of the next n numbers, looked at and not yet taken; null when
  // the input holds fewer (the caller then reads them one by one).
  const uint8_t* Look(uint32_t n) const {
    InputBuf* in = m_form.usable ? m_reader->GetBuffer() : nullptr;
    if (!in || m_reader->GetError()) return nullptr;
    ZvErr status = kNoError;
    return in->GetBytes(n * static_cast<uint32_t>(sizeof(T)), &status, true);
  }
  // Number k of a run looked at.
  T At(const uint8_t* run, uint32_t k) const {
    T v;
    std::memcpy(&v, run + k * sizeof(T), sizeof v);
    return Reordered<T>(v, m_form.reverse);
  }
  // Takes the first n numbers of the run looked at from the input.
  void Take(uint32_t n) const {
    ZvErr status = kNoError;
    m_reader->GetBuffer()->GetBytes(n * static_cast<uint32_t>(sizeof(T)), &status);
  }

 private:
  QXDataReader* m_reader;
  RunForm m_form;
};

// --- Elements ordered by their flattened form -----------------------------------------
// The library's dispatch table orders data that hold variants by their
// flattened form (see GDataDispatchTable.cpp), which takes memory to make. A
// tree must never meet a comparison that fails halfway through an insertion
// (nor the re-check of a debug build, which may not throw), so a container
// over such a table makes each element's form once, before the element
// enters the tree, and keeps it with the element; a look-up makes the form
// of what it looks for first. The tree's comparisons then only compare bytes
// already made. When a form cannot be made, the operation stops with
// out-of-memory before the tree is touched; the look-ups and comparisons,
// which have no status to answer, find nothing or answer "different",
// change nothing, and report the shortage.

// The form of one datum of the type in a handle the caller disposes (null
// for a datum that writes no byte); raises std::bad_alloc without memory.
UHandle MakeOrderForm(const TDR& type, const void* data);
// A copy of a form; raises std::bad_alloc without memory.
UHandle CopyOrderForm(UHandle form);
// Byte by byte, a prefix first (null is the empty form): -1, 0 or 1.
int32_t CompareOrderForms(UHandle a, UHandle b);
// Whether a container over the table orders by forms: the library's own
// table over a type whose data hold variants. A host's table orders as its
// own operations say.
bool OrdersByForm(const GDataDispatchTable* table);
// How a datum of a table's type (a generic element, key or value) adds to a
// table hash, as the table tells data apart: by its form where the table
// orders by forms; for the library's own table otherwise by the data
// comparison; and not at all for a host's table, whose order is not known.
// Fixed with the table: a container finds it once.
enum class GenericHash : uint8_t { kNothing, kForm, kDatum };
GenericHash GenericHashOf(const GDataDispatchTable* table);
// Adds one such datum as `how` says: its form (the one the container keeps
// in *keptForm, else one made here), or nothing but the datum answered in
// *datum for the caller's walk of data. False, with nothing added, when no
// memory for a form.
bool AddGenericToHash(GenericHash how, const GDataDispatchTable* table, const void* data, const UHandle* keptForm,
                      ZVKeyedHasher& hasher, GCollectionDatum* datum);

// A container's iterator kept in a position, and taken back. The trees'
// iterators are a node's address and nothing to release: a walker may move
// the position's bytes.
template <class Iterator>
GCollectionPosition PositionOf(Iterator it) {
  static_assert(std::is_trivially_destructible<Iterator>::value && sizeof(Iterator) <= sizeof(GCollectionPosition) &&
                    alignof(Iterator) <= alignof(GCollectionPosition),
                "an iterator moves as its bytes");
  GCollectionPosition position;
  new (position.bytes) Iterator(it);
  return position;
}
template <class Iterator>
Iterator IteratorAt(const GCollectionPosition& position) {
  return *std::launder(reinterpret_cast<const Iterator*>(position.bytes));
}

inline constexpr uint32_t kIdUndecidedOrder = 0x3a6f1c20;

inline void ReportUndecidedOrder(const char* file, int32_t line, const char* operation) {
  DebugStream ds(file, line, kDbgError, kIdUndecidedOrder);
  ds << operation << ": out of memory while ordering elements that hold variants";
  ds.Process();
}

// A generic element or key as a tree holds it: its block and, in a
// container that orders by forms, its form, both owned by the container.
struct GenericElement {
  GData data;
  UHandle form;
};

// The order of generic elements: their forms, or the table's LessThan.
struct GenericElementLess {
  const GDataDispatchTable* table;
  bool byForm;
  bool operator()(const GenericElement& a, const GenericElement& b) const {
    return byForm ? CompareOrderForms(a.form, b.form) < 0 : table->LessThan(a.data, b.data);
  }
};

// What a look-up or an insertion orders by: the given block and, for a
// container that orders by forms, the form made for it (disposed unless an
// element stored takes it over). Making it raises std::bad_alloc.
class GenericProbe {
 public:
  GenericProbe(const GDataDispatchTable* table, bool byForm, const void* data)
      : m_element{const_cast<void*>(data), byForm ? MakeOrderForm(table->GetType(), data) : nullptr} {}
  ~GenericProbe() { DSDisposeHandle(m_element.form); }
  GenericProbe(const GenericProbe&) = delete;
  GenericProbe& operator=(const GenericProbe&) = delete;
  const GenericElement& Get() const { return m_element; }
  // The form, now the caller's.
  UHandle TakeForm() {
    UHandle form = m_element.form;
    m_element.form = nullptr;
    return form;
  }

 private:
  GenericElement m_element;
};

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
