// The run-time maps behind the map collection type: ordered maps from unique
// keys to values. Keys are string handles or any type handled through a
// GDataDispatchTable; values always go through a table and are GData blocks
// owned by the map. The map collection kind creates, copies, compares,
// flattens and reads them; the host reaches the same interface.
//
// Key data pointers are as for set elements (the key block, or a pointer to
// the key's handle variable); value data pointers are always the value
// block. Cursors and ownership rules are those of the sets (GSet.h).
//
// Flattened form (the count is the map kind's): the entries in ascending key
// order, each the key's flattened form followed by the value's.
#pragma once

#include <cstdint>

#include "typhold/GDataDispatchTable.h"
#include "typhold/GSet.h"
#include "typhold/TD.h"
#include "zorvik/ZvErr.h"

// The implementation of a map; 0 asks FindSpecialization.
enum StdMapSpecialization : int32_t {
  kMapSpecializationFind = 0,
  kMapGenericToGeneric = 1,
  kMapLStrHandleToGeneric = 2,
};

class GMap : public GCollection {
 public:
  // A new empty map, or null (no memory, no dispatch table). An unknown
  // specialization is a fatal report.
  static GMap* Factory(StdMapSpecialization spec, const TDR& keyType, const TDR& valueType, const QXContext* context,
                       GDataDispatchGenProcs* keyProcs, GDataDispatchGenProcs* valueProcs);
  // 2 for a string key type, else 1 (integer keys use the generic map).
  static StdMapSpecialization FindSpecialization(const TDR& keyType, const TDR& valueType);

  virtual uint32_t Size() const = 0;
  virtual bool IsEmpty() const = 0;
  // Releases every entry, then the table references.
  virtual ~GMap();
  virtual GMap* Clone() const = 0;
  // Another kind of map gives 1; 2 without memory.
  virtual ZvErr Assign(const GMap& other) = 0;
  // As for sets, entry by entry in key order: keys first, then values.
  virtual int32_t Compare(const GMap& other, bool equalityOnly, bool ignoreContext) const = 0;
  // A new key is made from key (keyHow) and its value from value
  // (valueHow). An existing key's given key is released under keyHow 2 and
  // its stored value is replaced: copied (0), exchanged with the caller's
  // block (1), or exchanged and the given block released (2); with
  // valueEqual given and the values equal, nothing is replaced and
  // *valueEqual is set.
  virtual ZvErr Insert(void* key, DataOwnership keyHow, void* value, DataOwnership valueHow, bool* keyPresent,
                       bool* valueEqual) = 0;
  // A removed value is exchanged into `value` (when given); a missing key
  // resets `value` to the default. A key that cannot be looked up (no memory
  // to make the flattened form that orders keys holding variants) is
  // missing, and the shortage is reported; so in Lookup.
  virtual void Remove(const void* key, void* value, bool* notFound) = 0;
  // Keys (keyFunctor, then reordered; equal results collide and the later
  // value wins) and values (valueFunctor), in key order.
  virtual ZvErr Transform(GDataTransformFunctor* keyFunctor, GDataTransformFunctor* valueFunctor,
                          bool* collided) = 0;
  virtual void Clear() = 0;
  virtual int32_t ClearAndGetFreedBytes(bool includeSelf) = 0;
  virtual void MemoryStats(int32_t* blocks, int32_t* bytes) const = 0;
  // The value block of the key, or null.
  virtual void* Lookup(const void* key) const = 0;
  virtual void GetFirstLast(void** firstKey, void** lastKey) const = 0;
  virtual ZvErr NewIterator(void** cursor) const = 0;
  virtual void DeleteIterator(void** cursor) const = 0;
  virtual void IterBegin(void* cursor) const = 0;
  virtual void IterNext(void* cursor) const = 0;
  virtual bool IterAtEnd(void* cursor) const = 0;
  virtual void* IterDerefKey(void* cursor) const = 0;
  virtual void* IterDerefValue(void* cursor) const = 0;
  virtual void IterDerefKeyValue(void* cursor, void** key, void** value) const = 0;
  // The entry as one {key, value} cluster datum in buffer: the key's bytes
  // at 0, the value's at the key size aligned for the value type. Handles
  // are shared with the map, not duplicated.
  virtual void CopyEntryOut(void* cursor, void* buffer) const = 0;
  // At the end atEnd; else CopyEntryOut, one step, and buffer.
  virtual void* CopyEntryOutNext(void* cursor, void* atEnd, void* buffer) const = 0;
  virtual uint32_t FlatDataSize(QXDataWriter* writer) const = 0;
  virtual void WriteData(QXDataWriter* writer) const = 0;
  // Reads count entries (none for count <= 0): 131 for a key read twice (its
  // later value kept), 116 for a count the input cannot hold.
  virtual ZvErr ReadData(QXDataReader* reader, int32_t count) = 0;
  virtual int32_t VerifyData(const QXContext* context) const = 0;
  virtual const TriStateCompareFunctor* GetKeyTriStateCompareFunctor() const = 0;
  // The position of the first entry, for the steps of AddEntryToHash.
  virtual GCollectionPosition HashStart() const;
  // Adds the entry at *at to a table hash as Compare tells entries apart,
  // its key and its value each as a set's element adds
  // (GSet::AddElementToHash), what the caller's walk of data is to add
  // answered in *key and *value, and moves *at on to the next entry.
  virtual bool AddEntryToHash(GCollectionPosition* at, ZVKeyedHasher& hasher, GCollectionDatum* key,
                              GCollectionDatum* value) const;

  // The context the map was made for (the map kind reads it).
  const QXContext* GetContext() const { return m_context; }

 protected:
  explicit GMap(const QXContext* context) : m_context(context) {}
  GMap(const GMap&) = delete;
  GMap& operator=(const GMap&) = delete;

  const QXContext* m_context;
};
