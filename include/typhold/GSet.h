// The run-time sets behind the set collection type: ordered sets of unique
// elements of one type, with one implementation per element family (the
// eight integer widths stored by value, string handles, and any other type
// through a GDataDispatchTable). The set collection kind creates, copies,
// compares, flattens and reads them; the host reaches the same interface.
//
// Element data pointers: every operation that takes or gives an element uses
// a pointer to its data: the value of an integer set, an LStrHandle variable
// of the string set, the GData block of the generic set. A cursor is a heap
// cell standing on one element or at the end; it stays valid until its
// element is removed or the set is cleared or destroyed.
//
// Flattened form (the count is the set kind's): the elements in ascending
// order, each in its element type's flattened form.
#pragma once

#include <cstdint>

#include "typhold/GDataDispatchTable.h"
#include "typhold/TD.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

class QXContext;
class QXDataReader;
class QXDataWriter;
class ZVKeyedHasher;

// The implementation of a set; 0 asks FindSpecialization.
enum StdSetSpecialization : int32_t {
  kSetSpecializationFind = 0,
  kSetGeneric = 1,
  kSetLStrHandle = 2,
  kSetInt64 = 3,
  kSetUInt64 = 4,
  kSetInt32 = 5,
  kSetUInt32 = 6,
  kSetInt16 = 7,
  kSetUInt16 = 8,
  kSetInt8 = 9,
  kSetUInt8 = 10,
};

// The common root of the sets and maps.
class GCollection : public ZVHeapObject {};

// One datum of a container's element (or key, or value) that a table hash
// walks by its type, as the data comparison compares it: null type for none.
struct GCollectionDatum {
  const TDImp* type;
  const void* data;
};

// Where a walk over a container's elements stands between its steps: the
// container's own position, which the walker keeps as bytes, so that a step
// takes no memory. Valid while the container is not changed.
struct GCollectionPosition {
  alignas(void*) unsigned char bytes[2 * sizeof(void*)];
};

// Applied to one element (or key, or value) in place by Transform.
class GDataTransformFunctor {
 public:
  virtual ~GDataTransformFunctor() = default;
  virtual ZvErr Transform(void* data) = 0;
};

class GSet : public GCollection {
 public:
  // A new empty set, or null (no memory, no dispatch table). An unknown
  // specialization is a fatal report.
  static GSet* Factory(StdSetSpecialization spec, const TDR& elementType, const QXContext* context,
                       GDataDispatchGenProcs* procs);
  // Strings 2; refnums of 4 plain bytes 6, other refnums 1; the integer codes
  // 0x01 to 0x08 their width's set; anything else 1.
  static StdSetSpecialization FindSpecialization(const TDR& elementType);
  // A cursor cell of the specialization, not yet positioned (IterBegin
  // positions it), or null.
  static void* IteratorFactory(StdSetSpecialization spec, const TDR& elementType);
  // Frees the cell and nulls *cursor; a null argument does nothing.
  static void IteratorUnfactory(StdSetSpecialization spec, const TDR& elementType, void** cursor);

  virtual uint32_t Size() const = 0;
  virtual bool IsEmpty() const = 0;
  // Releases every element (and the generic set's table reference).
  virtual ~GSet();
  // A new set of the same kind, context and table holding copies, or null.
  virtual GSet* Clone() const = 0;
  // Replaces the elements by copies of other's (a set of the same kind; 1
  // for another kind); 2 without memory.
  virtual ZvErr Assign(const GSet& other) = 0;
  // Contexts (unless ignoreContext), then counts, then the first element that
  // differs: negative when this set sorts first. With equalityOnly every
  // difference is 1. Sets that cannot be ordered now (no memory) are
  // different, with a report.
  virtual int32_t Compare(const GSet& other, bool equalityOnly, bool ignoreContext) const = 0;
  // *alreadyPresent (when given) tells whether an equal element was there
  // (and nothing was inserted). Ownership as DataOwnership says; an element
  // taken over but not inserted is released.
  virtual ZvErr Insert(void* data, DataOwnership how, bool* alreadyPresent) = 0;
  // An element that cannot be looked up (no memory to make the flattened
  // form that orders elements holding variants) is not found, and the
  // shortage is reported; so in Contains.
  virtual void Remove(const void* data, bool* notFound) = 0;
  // Applies the functor to every element in ascending order and reorders;
  // *collided tells whether two results were equal (and became one).
  virtual ZvErr Transform(GDataTransformFunctor* functor, bool* collided) = 0;
  virtual void Clear() = 0;
  // The bytes MemoryStats counts, then Clear; the set's own size is left
  // out unless includeSelf.
  virtual int32_t ClearAndGetFreedBytes(bool includeSelf) = 0;
  // Block and byte counts; either pointer may be null.
  virtual void MemoryStats(int32_t* blocks, int32_t* bytes) const = 0;
  virtual bool Contains(const void* data) const = 0;
  // The smallest and largest element; both null for an empty set.
  virtual void GetFirstLast(void** first, void** last) const = 0;
  // A cursor on the smallest element in *cursor; 2 without memory.
  virtual ZvErr NewIterator(void** cursor) const = 0;
  virtual void DeleteIterator(void** cursor) const = 0;
  virtual void IterBegin(void* cursor) const = 0;
  virtual void IterNext(void* cursor) const = 0;
  virtual bool IterAtEnd(void* cursor) const = 0;
  // The element under the cursor (integer and string sets: into the set's
  // storage, not to be changed).
  virtual void* IterDeref(void* cursor) const = 0;
  // The element, then one step; at the end atEnd.
  virtual void* IterDerefNext(void* cursor, void* atEnd) const = 0;
  virtual uint32_t FlatDataSize(QXDataWriter* writer) const = 0;
  // The elements in ascending order; failures go to the writer's status.
  virtual void WriteData(QXDataWriter* writer) const = 0;
  // Reads count elements (none for count <= 0) and inserts them: 130 for an
  // element read twice, 116 for a count the input cannot hold.
  virtual ZvErr ReadData(QXDataReader* reader, int32_t count) = 0;
  virtual int32_t VerifyData(const QXContext* context) const = 0;
  virtual const TriStateCompareFunctor* GetTriStateCompareFunctor() const = 0;
  // The position of the first element, for the steps of AddElementToHash.
  virtual GCollectionPosition HashStart() const;
  // Adds the element at *at to a table hash as Compare tells elements apart,
  // so that sets it holds equal add the same words, and moves *at on to the
  // next element; Size() steps go through the set in its order. The element
  // adds a number, or the flattened form that orders elements holding
  // variants. One the library's table orders by the data comparison is
  // answered in *datum instead, for the caller's walk of data to add; one a
  // host's table orders adds nothing, as the host's order is not known here.
  // False, with nothing added, when memory for a form ran out.
  virtual bool AddElementToHash(GCollectionPosition* at, ZVKeyedHasher& hasher, GCollectionDatum* datum) const;

  // The context the set was made for (the set kind reads it).
  const QXContext* GetContext() const { return m_context; }

 protected:
  explicit GSet(const QXContext* context) : m_context(context) {}
  GSet(const GSet&) = delete;
  GSet& operator=(const GSet&) = delete;

  const QXContext* m_context;
};
