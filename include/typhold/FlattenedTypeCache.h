// The flattened-type cache: remembers which interned type the bytes of a type
// record produced, so that reading the same record again answers that type
// without running the kind's reader, the factory and check-in.
//
// A record is cached under a key made of its bytes with the record numbers
// inside replaced by the addresses of the types they name (whole addresses,
// on every target), so equal keys mean equal types whatever the numbering of
// the list they came from. Only readers of the running version, big-endian,
// use it, and only while the host has switched it on
// (TDEnableFlatTypeCache) and initialised it (InitFlatTypeCache).
#pragma once

#include <cstdint>

#include "typhold/TDRefCounted.h"

class TDDataReader;

// A cursor over the key bytes of one record, handed to the kinds' unflatten
// handlers (TDImp::ConvertTDIndicesToTDImpPtrs). Reads never pass the bytes
// of the record: a read beyond them yields 0 and marks the cursor failed,
// which keeps the record out of the cache.
class FlatDataCacheHelper {
 public:
  // `position` and `remaining`: the record's bytes after its header word;
  // bytes are appended from the end of those up to `limit`.
  FlatDataCacheHelper(uint8_t* position, uint32_t remaining, uint8_t* limit, TDDataReader* reader);

  uint8_t* Position() const { return m_position; }
  uint32_t Remaining() const { return m_remaining; }
  // The end of the record's bytes.
  uint8_t* End() const { return m_position + m_remaining; }
  TDDataReader* GetReader() const { return m_reader; }
  bool Failed() const { return m_failed; }

  void Advance(uint32_t n);
  // 16 and 32 bits through the reader's endianizer, advancing.
  uint16_t ReadU16();
  uint32_t ReadU32();
  // A variable-size count at the cursor; *width receives 2 or 4. With
  // zeroExtra the bytes after its first word are zeroed (long form only);
  // with advance the cursor steps over it.
  int32_t ReadVariableSizeField(bool zeroExtra, int* width, bool advance);
  // Replaces the type number at the cursor by the type it names: the number's
  // bytes are zeroed and the whole address of its load-table entry is
  // appended after the record. Advances over the number; answers the bytes
  // appended (0 and failed when the number is unreadable or there is no
  // room).
  int32_t ConvertTypeIndex();

 private:
  uint8_t* m_position;
  uint32_t m_remaining;
  uint8_t* m_append;
  uint8_t* m_limit;
  TDDataReader* m_reader;
  bool m_failed;
};

// Creates the lock "FlatCacheMutex" and clears both tables, once.
void InitFlatTypeCache();
// Destroys the lock; the entries stay until the cache is emptied.
void DestroyFlatTypeCache();
// Releases and frees every entry (the type manager's stop).
void EmptyingTypeDictionaries();
// Stored for the host; nothing consults it.
void SetGarbageCollectingTDs(bool on);

class FlattenedTypeCache {
 public:
  struct CollectResult {
    int32_t freed;
    int32_t visited;
  };
  // Frees every entry whose type only the cache and its dictionary hold.
  static CollectResult GarbageCollect();
  static int32_t GetEntryCount();
  // The buckets of each table, and the most entries one bucket of the
  // records' table holds: a walk under the lock, for the tests.
  static int32_t GetBucketCount();
  static int32_t GetLongestChain();
};

// What ConstructEltTD keeps between the lookup of a record and its insertion.
struct FlatCacheProbe {
  bool toCache = false;
  uint32_t keyLength = 0;
  int32_t remaining = 0;
  uint32_t afterHeader = 0;
};

// Called by ConstructEltTD right after the record size and the first header
// word were read. On a hit the rest of the record has been consumed and
// *hit holds the cached type; otherwise the probe tells whether the record is
// to be offered to the cache after construction. Nothing is consumed on a
// miss.
bool FlatTypeCacheLookup(TDDataReader* reader, int32_t recordSize, int32_t sizeWidth, uint16_t firstWord,
                         FlatCacheProbe* probe, TDImpPtr* hit);
// Offers a constructed, checked-in record to the cache.
void FlatTypeCacheInsert(TDDataReader* reader, const FlatCacheProbe& probe, const TDImpPtr& type);
