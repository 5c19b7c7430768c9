// The data operations of one element type, gathered for the run-time sets and
// maps: a reference-counted GDataDispatchTable binds a type (with the context
// found inside it) to allocating, defaulting, releasing, copying, comparing
// and ordering one datum of that type. Tables are interned in one process-wide
// cache under a key text built from the type, so that every container whose
// elements have the same type in the same context shares one table; the host
// may make the tables and supply the type text.
//
// Also here: the element orderings and tri-state comparators of the sets and
// maps, the copy routine of one generic element, and FlattenAndUnflattenData,
// which moves a value between types that carry different contexts.
#pragma once

#include <cstdint>
#include <string>

#include "typhold/TD.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZVStrings.h"
#include "zorvik/ZvErr.h"

class QXContext;

// How a datum handed to a container (or to MakeOwnedCopy) is taken.
enum DataOwnership : int32_t {
  // The container makes its own copy; the caller's datum is untouched.
  kDataOwnershipCopy = 0,
  // The container takes the contents; the caller's datum is left holding the
  // type's default value (a string handle variable is cleared).
  kDataOwnershipSwap = 1,
  // The container takes the block (or handle) itself.
  kDataOwnershipAdopt = 2,
};

// One generic element: a pointer block of exactly the type's data size
// holding one datum. The container that holds the pointer owns the block.
using GData = void*;

// The caller's record for the host's table factory; only passed on.
struct GDataDispatchGenProcs;

// --- Tri-state comparators ------------------------------------------------------
// Each orders two element values (a and b point at them): negative, 0 or
// positive.

class TriStateCompareFunctor {
 public:
  virtual int32_t Compare(const void* a, const void* b) const = 0;

 protected:
  ~TriStateCompareFunctor() = default;
};

// -1, 0 or 1 in T's own signedness.
template <class T>
class StdTriStateCompareFunctor final : public TriStateCompareFunctor {
 public:
  int32_t Compare(const void* a, const void* b) const override {
    const T x = *static_cast<const T*>(a);
    const T y = *static_cast<const T*>(b);
    return x < y ? -1 : (x == y ? 0 : 1);
  }
};

// a and b point at string handles; a null handle is the empty string. The
// first differing byte (unsigned) decides with -1 or 1; equal prefixes give
// length(a) - length(b).
class LStrHandleTriStateCompareFunctor final : public TriStateCompareFunctor {
 public:
  int32_t Compare(const void* a, const void* b) const override;
};

class GDataDispatchTable;

// The comparator a table embeds: its table's Compare.
class GDispatchTableTriStateCompareFunctor final : public TriStateCompareFunctor {
 public:
  explicit GDispatchTableTriStateCompareFunctor(const GDataDispatchTable* table) : m_table(table) {}
  int32_t Compare(const void* a, const void* b) const override;

 private:
  const GDataDispatchTable* m_table;
};

// --- Element orderings ------------------------------------------------------------
// Strict less-than predicates: two elements are the same element (or key)
// when neither is less than the other.

// The same handle is not less; a null handle counts as the empty string;
// otherwise the bytes compare as unsigned values and a prefix is less.
bool LStrHandleProxyLessThan(LStrHandle a, LStrHandle b);

// A string element of a set or key of a map: one handle, owned by the
// container.
struct LStrHandleProxy {
  LStrHandle m_handle;
};

struct LStrHandleProxyLess {
  bool operator()(const LStrHandleProxy& a, const LStrHandleProxy& b) const {
    return LStrHandleProxyLessThan(a.m_handle, b.m_handle);
  }
};

// Generic elements in their table's order.
struct GDataLessThan {
  const GDataDispatchTable* m_table;
  bool operator()(GData a, GData b) const;
};

// --- The dispatch table -------------------------------------------------------------

class GDataDispatchTable : public ZVHeapObject {
 public:
  // A counted reference to the shared table of the type (and the context
  // found in it), or null when none can be made. Through the host's factory
  // procedure when one is installed.
  static GDataDispatchTable* Factory(const TDR& type, GDataDispatchGenProcs* procs);
  // One more reference, for a holder of one; no cache lock.
  static void IncrementRefCount(GDataDispatchTable* table);
  // Releases one reference; the last one takes the table out of the cache
  // (by the key it was entered under, never a key built again) and
  // destroys it.
  static void DecrementRefCount(GDataDispatchTable* table);

  // A table of the type with its count at 1, as the cache takes it (host
  // factories derive from this).
  explicit GDataDispatchTable(const TDR& type);
  GDataDispatchTable(const GDataDispatchTable&) = delete;
  GDataDispatchTable& operator=(const GDataDispatchTable&) = delete;

  virtual ~GDataDispatchTable();
  // A zero-filled block of the data size with the type's default value in
  // *data; 1 for a null argument, 0 without doing anything when *data is
  // already set, 2 without memory, else the default-value status.
  virtual ZvErr AllocateAndInflate(void** data) const;
  virtual ZvErr ResetToDefault(void* data) const;
  // Releases what the datum owns and nulls *data; the block is not freed.
  virtual void Deflate(void** data) const;
  // Releases what the datum owns, frees the block and nulls *data.
  virtual void DeflateAndDeallocate(void** data) const;
  // Copies in the type's own context.
  virtual ZvErr Copy(const void* src, void* dst) const;
  // Data holding variants are ordered by their flattened form; when memory
  // runs out while it is made, these three raise std::bad_alloc rather than
  // answer an order that another comparison would contradict (the sets and
  // maps stop the operation with out-of-memory).
  virtual bool IsEqual(const void* a, const void* b) const;
  virtual int32_t Compare(const void* a, const void* b) const;
  virtual bool LessThan(const void* a, const void* b) const;
  virtual const TriStateCompareFunctor* GetTriStateCompareFunctor() const;

  // The element a container takes from src as `how` says: adopted (*dst =
  // src), or a block of *dst (allocated unless it is there already) that
  // receives a copy or src's contents, src then holding the default value.
  // On a failed copy the block stays in *dst for the caller to release.
  ZvErr MakeOwnedCopy(void* src, void** dst, DataOwnership how) const;

  const TDR& GetType() const { return m_type; }
  // The data size of one datum in the host layout.
  int32_t GetDataSize() const { return m_dataSize; }
  int32_t GetRefCount() const { return __atomic_load_n(&m_refCount, __ATOMIC_ACQUIRE); }

 private:
  GDispatchTableTriStateCompareFunctor m_compareFunctor;
  TDR m_type;
  int32_t m_refCount;
  // The key of the cache entry that holds this table (the entry's own
  // string, which lives as long as the entry), null while no entry does. A
  // key built again from the type can come out different (its text is made
  // by flattening the type, which can run out of memory), so the release
  // looks the entry up by this one.
  const std::string* m_cacheKey = nullptr;
  // Fixed with the type: its data size, whether a datum is plain bytes
  // (copied and released without asking the kind), and whether data are
  // ordered by their flattened form (they hold variants, whose own
  // comparison is no order).
  int32_t m_dataSize;
  bool m_plainBytes;
  bool m_flattenedOrder;
};

// The cache key of a type: "G." and the type text (the host's, or the type's
// flattened record list big-endian at the running version, bytes that may
// include zeros), then ".0x" and the context's address in lower-case hex
// when the type holds one. The host's text procedure may set *flag.
std::string MakeDispatchTableKey(const TDR& type, bool* flag);

// The cache lock "gTDRToGDataDispatchTableMutex", made and destroyed by the
// type manager's start and stop; without it the cache is used unlocked.
ZvErr CreateGDataDispatchTableMutex();
void DestroyGDataDispatchTableMutex();

// The element copy of the containers' Assign: a null src releases *dst;
// otherwise *dst (allocated when null) receives a copy. Raises
// std::bad_alloc when either step fails.
void AssignGDataCopy(void** dst, const void* src, const GDataDispatchTable* table);

// Copies one datum of srcType into one of dstType through the flattened form
// (big-endian, the running version), the reader taking the first context
// found in dstType: the writer's status, else the reader's.
ZvErr FlattenAndUnflattenData(const TDR& srcType, const void* src, const TDR& dstType, void* dst);
