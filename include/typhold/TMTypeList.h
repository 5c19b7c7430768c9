// Lists of types: the unit in which types are persisted.
//
// A flattened list holds every distinct type of its entries once (as type
// records, referred types first), then the entries, which name records by
// number and may carry one 32-bit value each. In consolidated mode the records
// go into a shared `TMTypeList` that several flattenings of one context fill
// together, and the block holds only indices into it. One type alone is a list
// of at most one entry; that is how types are embedded in flattened data.
//
// `TMTypeList` itself is the indexed list behind both: the shared list of a
// context and the load table of a type reader. Positions are 0-based for
// reading and 1-based wherever an index is handed out or taken back.
#pragma once

#include <cstdint>
#include <vector>

#include "typhold/TD.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/Resources.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

class PersistTDData;
class Endianizer;
class QXContext;

class TMTypeList : public ZVHeapObject {
 public:
  // Entries added when a full list grows.
  static constexpr uint32_t kGrowBy = 100;
  // More entries than this are never reserved.
  static constexpr uint32_t kMaxEntries = 0x3FFFFFFF;

  // An empty list; without memory for its storage it reports and every
  // operation answers as a list without storage does.
  TMTypeList();
  TMTypeList(const TMTypeList& other);
  TMTypeList& operator=(const TMTypeList& other);
  ~TMTypeList();

  bool HasStorage() const { return m_types != nullptr; }
  int32_t GetNumTypes() const;
  // The room the list has before it must grow.
  uint32_t GetCapacity() const;
  // Entry i (0-based); the null type out of range. The reference is valid
  // until the list next changes.
  const TDR& GetType(uint32_t i) const;

  // Append; *index receives the new size, the 1-based position of the entry.
  // 2 when the list cannot grow, 42 without storage.
  ZvErr AppendType(const TDR& type, uint32_t* index);
  // The same for an implementation pointer; the new entry, or the null type.
  const TDR& AppendType(const TDImpPtr& type, uint32_t* index);
  // Into the first null entry, else appended; *index the 1-based position.
  ZvErr InsertType(const TDR& type, uint32_t* index);
  // The first null entry at or after the search hint, which moves there; -1
  // when there is none.
  int32_t FindNullType();
  // 1-based; 1 for position 0 or beyond the size.
  ZvErr ReplaceType(uint32_t index, const TDR& type);
  ZvErr DeleteType(uint32_t index);
  void DeleteAllTypes();
  // A copy of the other list's entries and hint; 2 (and an empty list) when
  // the copy fails.
  ZvErr ReplaceAllTypes(const TMTypeList& other);
  // Room for n entries in all; 2 above kMaxEntries or without memory.
  ZvErr ReserveList(uint32_t n);
  // A new pointer block of one share number per entry: an entry equal to an
  // earlier one takes that one's number, every other takes *count, which is
  // then incremented. The caller presets *count and disposes the block with
  // DSDisposePtr. 1 for null arguments, 2 without memory.
  ZvErr BuildShareList(uint32_t** share, uint32_t* count) const;
  // Gives every entry that holds a context the new one (checked out, changed,
  // checked in, replaced); the first failure after all entries are done.
  ZvErr SetContextRecursive(const QXContext* context);

 private:
  using Storage = std::vector<TDR, ZVAllocator<TDR>>;
  // Reports the missing storage; true when it is missing.
  bool Missing(int32_t line) const;
  bool Grow();

  Storage* m_types;
  int32_t m_hint;
};

// --- Flattening and unflattening lists ----------------------------------------

// Flattens `list` (null counts as empty) into a new handle stored in *handle,
// which the caller disposes with DSDisposeHandle. `values` (may be null) gives
// one value per entry. `oneType` selects the one-type form of the
// consolidated block; `skipNull` leaves null entries out of the records. A
// null endianizer means big-endian. No handle is handed out on failure.
ZvErr FlattenListOfTypes(PersistTDData* context, const TMTypeList* list, const uint32_t* values, UHandle* handle,
                         int32_t oneType, const Endianizer* endianizer, int32_t skipNull);
// A list of the one type (empty for the null type), one-type form.
ZvErr FlattenOneType(PersistTDData* context, const TDR& type, UHandle* handle, const Endianizer* endianizer);
// The bytes FlattenOneType would hand out, counted and stored nowhere: the
// records are written over a counting buffer, with every effect on the
// context that writing them has (a consolidated list grows, a queued index is
// taken), unless a ConsolidatedTypesPreview of the context lives. 0 on
// failure.
ZvErr FlatSizeOfOneType(PersistTDData* context, const TDR& type, uint32_t* size, const Endianizer* endianizer);

// While one lives on the thread, consolidated flattenings on its context
// change nothing: each writes the block it would write had every consolidated
// flattening on the context since the preview began been real. A type that
// one of them would append to the shared list stands, for those that follow,
// after the list's entries; a queued index that one would take is passed over
// by those that follow. A record measures the types its payload embeds this
// way before it writes them, so that its size counts the indices the write
// gives them, and the measure leaves the list, its order and the queue as
// they were. A preview made while one of the same context lives adds to that
// one.
class ConsolidatedTypesPreview {
 public:
  explicit ConsolidatedTypesPreview(const PersistTDData* context);
  ~ConsolidatedTypesPreview();
  ConsolidatedTypesPreview(const ConsolidatedTypesPreview&) = delete;
  ConsolidatedTypesPreview& operator=(const ConsolidatedTypesPreview&) = delete;

  // What the flattening of lists asks. The preview that serves `context` on
  // this thread, or null.
  static ConsolidatedTypesPreview* Serving(const PersistTDData* context);
  // The shared list as the previewed flattenings would have left it: its
  // size, and entry i (0-based; the null type beyond the size).
  uint32_t Size(const TMTypeList& shared) const;
  const TDR& Entry(const TMTypeList& shared, uint32_t i) const;
  // Notes a type one would have appended; *position its 1-based position.
  // 2 without memory.
  ZvErr Append(const TMTypeList& shared, const TDR& type, uint32_t* position);
  // The queued index one would take next, passed over from now on; false
  // when the queue holds no more.
  bool TakeQueuedIndex(int32_t* index);

 private:
  const PersistTDData* m_context;
  std::vector<TDR, ZVAllocator<TDR>> m_appended;
  int32_t m_taken;
  ConsolidatedTypesPreview* m_previous;  // the preview that served before this one
  bool m_serving;                        // false when an enclosing one serves the context
};

// Reads a list block and appends its entries to `out`. With `values` non-null
// a new pointer block (DSDisposePtr) receives the entries' values. What was
// appended before a failure stays in `out`.
ZvErr UnFlattenListOfTypes(PersistTDData* context, const uint8_t* data, uint32_t length, TMTypeList* out,
                           uint32_t** values, int32_t oneType, const Endianizer* endianizer);
ZvErr UnFlattenListOfTypes(PersistTDData* context, UHandle handle, TMTypeList* out, uint32_t** values,
                           int32_t oneType, const Endianizer* endianizer);
// A one-type block: no entry gives the null type, one gives it, more are 42.
ZvErr UnFlattenOneType(PersistTDData* context, UHandle handle, TDR* out, const Endianizer* endianizer);

// Flattens big-endian and adds the block to a resource file, which then owns
// it; on failure the block is disposed here.
ZvErr SaveListOfTypes(PersistTDData* context, int32_t file, uint32_t id, _ResourceType type, const TMTypeList* list,
                      const uint32_t* values, int32_t oneType, int32_t skipNull);
ZvErr SaveListOfOneType(PersistTDData* context, int32_t file, uint32_t id, _ResourceType type, const TDR& td);
// Reads back what SaveListOfOneType stored; the resource stays the file's.
ZvErr LoadListOfOneType(PersistTDData* context, int32_t file, uint32_t id, _ResourceType type, TDR* out);
