// Readers of flattened data: the core's binary reader with what the type
// library adds (the persistence context, option words consulted by the kinds,
// variable-size counts, Booleans whose width depends on the version, and
// embedded types), and TDDataReader, which adds the load table of type
// records.
//
// Every count and length taken from a stream is checked against the bytes
// that remain before anything is allocated for it (116 when the input cannot
// hold it or it is negative), so corrupt input ends in a status, never in a
// huge allocation.
#pragma once

#include <cstdint>
#include <typeinfo>
#include <vector>

#include "typhold/PersistTDData.h"
#include "typhold/TDRefCounted.h"
#include "typhold/TMTypeList.h"
#include "zorvik/BinDataReader.h"

class TDR;

// Option bits of readers, consulted by the kinds.
using ReaderOptions = int32_t;
// Unflattening a variant asks the host first whether its type holds an
// unresolved class, and stops when it does.
inline constexpr ReaderOptions kReaderCheckUnresolvedClasses = 2;

// How string data is handed to the kinds.
enum StringDataConversionOptions : int32_t {
  kStringDataAsStored = 0,
  kStringDataToNarrow = 1,
  kStringDataToUTF8 = 2,
};

class QXDataReader;
// The host's reader of embedded types of releases before the type library
// read them itself; stores the type through `out`, returns a status.
using ReadOldTDProc = ZvErr (*)(TDImpPtr* out, QXDataReader* reader);

class QXDataReader : public BinDataReader {
 public:
  // Its bytes in memory order read "QXDR".
  static constexpr uint32_t kType = 0x52445851;

  // With a context of its own for `version` and the host context.
  QXDataReader(InputBuf* buffer, uint32_t version, QXContext* context, const Endianizer* endianizer,
               ReaderOptions options)
      : QXDataReader(buffer, version, context, kStringDataAsStored, endianizer, options) {}
  QXDataReader(InputBuf* buffer, uint32_t version, QXContext* context, StringDataConversionOptions strings,
               const Endianizer* endianizer, ReaderOptions options)
      : BinDataReader(buffer, endianizer),
        m_options(options),
        m_persist(&m_ownPersist),
        m_ownPersist(nullptr, context, version, 0, 0),
        m_strings(strings),
        m_plannedOrder(-1),
        m_ownClass(&typeid(QXDataReader)) {}
  // On the caller's context, which must outlive the reader.
  QXDataReader(PersistTDData* context, InputBuf* buffer, const Endianizer* endianizer, ReaderOptions options);
  QXDataReader(const QXDataReader&) = delete;
  QXDataReader& operator=(const QXDataReader&) = delete;
  ~QXDataReader() override = default;

  // A one-byte Boolean from the one-byte release on (the raw byte), before it
  // a 16-bit word whose bit 15 is the value.
  uint8_t ReadBool() override;

  virtual uint32_t GetType() const { return kType; }
  virtual uint32_t GetVersion() const { return m_persist->GetVersion(); }
  virtual QXContext* GetContext() const { return m_persist->GetContext(); }
  virtual ReaderOptions GetReaderOptions() const { return m_options; }
  // The embedded type at this point of the stream: through the host's reader
  // for old releases, an index into the shared list in consolidated mode,
  // else a single-type list of records. The null type on failure.
  virtual TDR ReadTD();
  // Data of the given type into `data`, through the type's own reader;
  // returns the sticky status.
  virtual ZvErr ReadData(const TDR& type, void* data, int32_t flags);

  PersistTDData* GetPersistTDData() const { return m_persist; }
  StringDataConversionOptions GetStringDataConversionOptions() const { return m_strings; }

  // A count of 0 to 0x7FFFFFFF: one 16-bit word below 0x8000, else two words
  // of which the first has its top bit set. 0 after a failure.
  int32_t ReadVariableSizeField();
  // True when `count` elements of at least `minBytesEach` bytes fit in the
  // input that remains; otherwise sets 116 (also for a negative count).
  bool CheckCountFits(int64_t count, uint32_t minBytesEach);
  // A signed 32-bit element count, checked as CheckCountFits says; 0 on
  // failure.
  int32_t ReadCheckedCount(uint32_t minBytesEach);
  // How data plans may read through this reader: kOwn when not at all (a
  // reader class a host derived, or a converter of its own), else the byte
  // order of plain numbers. Decided on first use.
  NumberByteOrder PlannedByteOrder() const {
    const NumberByteOrder known = KnownPlannedByteOrder();
    return known != NumberByteOrder::kOwn ? known : DecidePlannedByteOrder();
  }
  // The same when it is known without a call (the library's own class as it
  // was made, its converter's order known: nearly every reader), else kOwn.
  NumberByteOrder KnownPlannedByteOrder() const {
    return &typeid(*this) == m_ownClass && m_order >= 0 ? static_cast<NumberByteOrder>(m_order) : NumberByteOrder::kOwn;
  }

  // The steps of ReadTD that need no type:
  // Releases before the library read embedded types: the host's reader.
  // Without one, 53 in the sticky status and a level-3 report.
  ZvErr ReadOldFormatTD(TDImpPtr* out);
  // In consolidated mode reads the type's index (queueing it when the context
  // queues indices) and answers true with *sharedIndex the 1-based entry of
  // the shared list, 0 for the null type. Otherwise reads nothing, false.
  bool ReadConsolidatedTypeIndex(int32_t* sharedIndex);
  // The number of type records of an embedded type list, checked against
  // the input (each record takes at least two bytes, and the list's trailer
  // two more).
  uint32_t ReadEmbeddedRecordCount();
  // The trailer of an embedded type list: the record number of the type,
  // or -1 for the null type. A trailer that names more than one type is
  // corrupt (74).
  int32_t ReadEmbeddedRecordNumber();

  static void SetReadOldTDProc(ReadOldTDProc proc);
  static ReadOldTDProc GetReadOldTDProc();

  // Reads under another version for the lifetime of the object, then
  // restores the version it found. Overrides nest.
  class VersionOverride {
   public:
    VersionOverride(QXDataReader* reader, uint32_t version);
    ~VersionOverride();
    VersionOverride(const VersionOverride&) = delete;
    VersionOverride& operator=(const VersionOverride&) = delete;

   private:
    QXDataReader* m_reader;
    uint32_t m_saved;
  };

 private:
  ReaderOptions m_options;
  PersistTDData* m_persist;
  PersistTDData m_ownPersist;
  StringDataConversionOptions m_strings;
  mutable int8_t m_plannedOrder;  // -1 until decided
  // The library's class whose constructor made the reader last: the reader is
  // of that class exactly when its type records are that class's.
  const std::type_info* m_ownClass;
  // The expanded sizes of the types read embedded through ReadTD (the types
  // of variants in a tag's user data, say). Within a type record they are
  // part of the record's type, walked wherever it is: the reader of records
  // counts them toward the record's expanded size.
  uint64_t m_embeddedExpanded;

  friend class TDDataReader;
  NumberByteOrder DecidePlannedByteOrder() const;
};

// A reader of type records: adds the load table of the types read so far (in
// record order) and a scratch buffer for the flattened-type cache.
//
// A record names the types it holds by their numbers in the load table, so
// a list of records can describe types nested to any depth without the
// reader recursing; but every operation on the type and on its data would.
// The reader keeps each entry's nesting depth and refuses a record that
// nests deeper than kMaxTypeNesting as corrupt (74).
//
// A record may also name one earlier record many times, so that a few bytes
// a level describe a type whose elements double with every level; every walk
// over the type, and every output that follows it (its text form, flex data),
// visits each element as often as it occurs. The reader keeps each entry's
// expanded size (itself, the expanded sizes of every type its record names,
// each as often as named, and those of the types its payload embeds) and
// refuses a record whose type expands to more than kMaxExpandedTypeSize as
// corrupt (74) too.
class TDDataReader : public QXDataReader {
 public:
  // Twice what the text form of types accepts: a type made from text is read
  // back from its records, and what the operations on the deepest type take
  // stays far within a 256 KiB thread stack.
  static constexpr uint32_t kMaxTypeNesting = 256;
  // Far more element types than a person or a program writes into one type,
  // and few enough that each walk over the largest type ends in tens of
  // milliseconds and each output that follows it stays within megabytes.
  static constexpr uint32_t kMaxExpandedTypeSize = 1u << 20;

  TDDataReader(PersistTDData* context, InputBuf* buffer, const Endianizer* endianizer, ReaderOptions options);
  ~TDDataReader() override;

  // At least `size` bytes of scratch memory (contents not kept across
  // growth), or null when it cannot grow.
  uint8_t* GetScratchBuffer(uint32_t size);
  uint32_t GetScratchBufferSize() const { return m_scratchSize; }

  // Reads one type record: the load-table entry it produced, or the null
  // type (an unknown type code also sets 42). The reference is valid until
  // the next record is read.
  const TDR& ConstructEltTD();
  // Appends a type read from a record, one level deeper than the deepest
  // entry named since the last append and expanding to one more than the
  // entries named since then together; the new entry (null type on failure:
  // 74 in the sticky status beyond kMaxTypeNesting or kMaxExpandedTypeSize,
  // out-of-memory when the table cannot grow).
  const TDR& AppendTDToLoadTable(const TDImpPtr& type);
  // Room for n records; a failure is the reader's error (2 without memory),
  // which is answered.
  ZvErr ReserveTDLoadTable(uint32_t n);
  // Read a record number (a variable-size count) and answer that entry
  // (0-based); the null type for a number out of range or unreadable.
  TDImpPtr RetrieveTDFromLoadTable();
  const TDR& GetTypeRef();
  // Entry `index`; out of range a report and null.
  TDImp* RetrieveTDFromLoadTableByIndex(int32_t index);
  int32_t GetLoadTableSize() const { return m_loadTable.GetNumTypes(); }
  // The expanded size of entry `index`: the element types of its type, each
  // shared one counted as often as it occurs (0 beyond the table).
  uint32_t ExpandedSizeOf(int32_t index) const { return ShapeOf(index).expanded; }

 private:
  // Keeps the first failure of a record in the sticky status; the null type.
  const TDR& Failed(ZvErr err);
  // What the load table keeps of each entry's shape.
  struct EntryShape {
    uint32_t expanded;
    uint16_t depth;
  };
  // Notes that the record being read names entry `index`.
  void NoteNamed(int32_t index) {
    const EntryShape shape = ShapeOf(index);
    if (shape.depth > m_deepestNamed) m_deepestNamed = shape.depth;
    m_namedExpanded += shape.expanded;
  }
  // Forgets what was named since the last append: a record starts afresh,
  // and one that the flattened-type cache looked at and did not find names
  // its types again when it is constructed.
  void ForgetNamed() {
    m_deepestNamed = 0;
    m_namedExpanded = 0;
    m_embeddedExpanded = 0;
  }
  // The shape of entry `index`, nothing beyond those appended.
  EntryShape ShapeOf(int32_t index) const {
    if (index < 0 || static_cast<uint32_t>(index) >= m_shapeCount) return {0, 0};
    const uint32_t i = static_cast<uint32_t>(index);
    return i < kInlineShapes ? m_inlineShapes[i] : m_moreShapes[i - kInlineShapes];
  }

  uint8_t* m_scratch;
  uint32_t m_scratchSize;
  TMTypeList m_loadTable;
  // The shape of each load-table entry (depth 1 and expanded size 1 for a
  // type that holds no other), and the deepest entry named since the last
  // append with the expanded sizes of all named since then, each as often as
  // named (at most 2^20 each, a count of names bounded by the input: no
  // overflow). The shapes of the first entries are kept in the reader itself:
  // most embedded type lists are short, and their readers then allocate
  // nothing for them.
  static constexpr uint32_t kInlineShapes = 24;
  EntryShape m_inlineShapes[kInlineShapes];
  std::vector<EntryShape> m_moreShapes;
  uint32_t m_shapeCount;
  uint32_t m_deepestNamed;
  uint64_t m_namedExpanded;
};
