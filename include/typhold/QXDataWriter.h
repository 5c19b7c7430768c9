// Writers of flattened data: the core's binary writer with what the type
// library adds (the persistence context, option words consulted by the kinds,
// variable-size counts, Booleans whose width depends on the version, and
// embedded types), and TDDataWriter, which adds the save table that numbers
// the type records it writes.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "typhold/PersistTDData.h"
#include "typhold/QXDataReader.h"
#include "zorvik/BinDataWriter.h"

// Option bits of writers, consulted by the kinds.
using QXDataWriterOptions = int32_t;
// The writer only determines sizes; data need not be present.
inline constexpr QXDataWriterOptions kWriterDeterminingSizeWithoutData = 1;

class QXDataWriter;
// The host's writer of embedded types for releases before the type library
// wrote them itself; returns what it wrote.
using WriteOldTDProc = uint32_t (*)(QXDataWriter* writer, const TDR& type);

class QXDataWriter : public BinDataWriter {
 public:
  // Its bytes in memory order read "QXDW".
  static constexpr uint32_t kType = 0x57445851;

  // With a context of its own for `version`.
  QXDataWriter(OutputBuf* buffer, uint32_t version, const Endianizer* endianizer, QXDataWriterOptions options)
      : QXDataWriter(buffer, version, kStringDataAsStored, endianizer, options) {}
  QXDataWriter(OutputBuf* buffer, uint32_t version, StringDataConversionOptions strings,
               const Endianizer* endianizer, QXDataWriterOptions options)
      : BinDataWriter(buffer, endianizer),
        m_options(options),
        m_persist(&m_ownPersist),
        m_ownPersist(version, nullptr),
        m_strings(strings),
        m_plannedOrder(-1),
        m_ownClass(&typeid(QXDataWriter)) {}
  // On the caller's context, which must outlive the writer.
  QXDataWriter(PersistTDData* context, OutputBuf* buffer, const Endianizer* endianizer,
               QXDataWriterOptions options);
  QXDataWriter(const QXDataWriter&) = delete;
  QXDataWriter& operator=(const QXDataWriter&) = delete;
  // Reports a failure that nobody collected.
  ~QXDataWriter() override {
    if (m_error != kNoError) ReportFinishedWithError();
  }

  // One byte (the value as given) from the one-byte release on; before it a
  // 16-bit word, 0x8000 for true and 0 for false.
  uint32_t WriteBool(uint8_t value) override;

  virtual uint32_t GetType() const { return kType; }
  virtual uint32_t GetVersion() const { return m_persist->GetVersion(); }
  virtual void* GetDsp() const { return nullptr; }
  virtual int32_t GetMode() const { return 0; }
  virtual bool IsRTDataWriter() const { return false; }
  // An embedded type: the host's writer for old releases, else the type's
  // complete single-type list (or its index in consolidated mode). Writes
  // nothing once the writer has failed.
  virtual uint32_t WriteTD(const TDR& type);
  // Data of the given type, through the type's own writer; returns the
  // sticky status.
  virtual ZvErr WriteData(const TDR& type, const void* data, int32_t flags);

  PersistTDData* GetPersistTDData() const { return m_persist; }
  QXDataWriterOptions GetWriterOptions() const { return m_options; }
  StringDataConversionOptions GetStringDataConversionOptions() const { return m_strings; }

  // A count of 0 to 0x7FFFFFFF as ReadVariableSizeField reads it. A negative
  // count cannot be represented: it is reported, its low 16 bits are written
  // and the writer fails with 116.
  uint32_t WriteVariableSizeField(int32_t value);
  // The count, then a 16-bit word: the bytes of WriteVariableSizeField and
  // WriteU16, reserved at once. Returns the bytes written, 0 on failure.
  uint32_t WriteVariableSizeFieldAndU16(int32_t value, uint16_t word);
  // 2 below 0x8000 (and for negative values), else 4.
  static int32_t GetSizeOfVariableSizeField(int32_t value);
  // True over a buffer that only counts bytes.
  bool IsOnlyDeterminingSize() const;
  int32_t IsDeterminingSizeWithoutData() const { return (m_options & kWriterDeterminingSizeWithoutData) ? 1 : 0; }
  // How data plans may write through this writer: kOwn when not at all (a
  // writer class a host derived, which may write its own way, or a converter
  // of its own), else the byte order of plain numbers. Decided on first use.
  NumberByteOrder PlannedByteOrder() const {
    const NumberByteOrder known = KnownPlannedByteOrder();
    return known != NumberByteOrder::kOwn ? known : DecidePlannedByteOrder();
  }
  // The same when it is known without a call (the library's own class as it
  // was made, its converter's order known: nearly every writer), else kOwn.
  NumberByteOrder KnownPlannedByteOrder() const {
    return &typeid(*this) == m_ownClass && m_order >= 0 ? static_cast<NumberByteOrder>(m_order) : NumberByteOrder::kOwn;
  }

  // Refuses a type or datum that has no form the writer's version reads
  // back: reports "<what> cannot be saved for version 0x<version>: <why>"
  // (level 2, from the caller's file and line, with the caller's id) and
  // answers `status`, which the caller returns before writing anything.
  ZvErr RefuseForVersion(const char* file, int32_t line, uint32_t id, const char* what, const char* why,
                         ZvErr status) const;

  static void SetWriteOldTDProc(WriteOldTDProc proc);
  static WriteOldTDProc GetWriteOldTDProc();

 private:
  QXDataWriterOptions m_options;
  PersistTDData* m_persist;
  PersistTDData m_ownPersist;
  StringDataConversionOptions m_strings;
  mutable int8_t m_plannedOrder;  // -1 until decided
  // The library's class whose constructor made the writer last: the writer is
  // of that class exactly when its type records are that class's.
  const std::type_info* m_ownClass;

  friend class TDDataWriter;
  NumberByteOrder DecidePlannedByteOrder() const;
  void ReportFinishedWithError() const;
};

// A writer of type records: adds the save table that gives every type
// written through it its record number.
class TDDataWriter : public QXDataWriter {
 public:
  // Who keeps the saved types alive while the writer lives: the table keeps
  // no address of a type that may be freed and its address reused, which
  // would give a new type an old type's number.
  enum class SavedTypes {
    kCounted,  // the table holds a counted reference of each
    // The caller holds every type saved through the writer, and none changes
    // meanwhile: it saves only types it holds (and their elements, which
    // they hold), so the table takes no reference.
    kHeldByCaller,
  };
  TDDataWriter(PersistTDData* context, OutputBuf* buffer, const Endianizer* endianizer,
               SavedTypes saved = SavedTypes::kCounted);
  ~TDDataWriter() override;

  // The record number of a type equal to `type` (by hash and IsSameAs), or
  // -1.
  int32_t GetSaveTableIndex(const TDImp* type) {
    // The type whose record is being written is known to be missing.
    if (type && IsBeingWritten(type)) return -1;
    return FindSaved(type);
  }
  // Numbers the type with the table's size: 1 for the null type, 42 when the
  // table has no storage, 2 without memory. A type already saved keeps (and
  // reports) its number.
  ZvErr AppendTDToSaveTable(const TDImpPtr& type, uint32_t* index);
  uint32_t GetSaveTableSize() const;
  // Writes the type's record (the records it refers to first) unless the
  // table has the type, and numbers it, so that every record precedes the
  // records that refer to it.
  ZvErr SaveTypeRecord(const TDImpPtr& type);
  // What SaveTypeRecord will write, measured: unless the table has the type,
  // its records (those it refers to first) are sized into *size and it is
  // numbered; then the width of its number is added, which *number (when
  // given) learns.
  ZvErr SizeTypeRecord(const TDImpPtr& type, int32_t* size, int32_t* number = nullptr);

  // The element numbers of the record being written, noted by its kind while
  // it sizes the record, so that its payload names the elements without
  // asking the table again. Room for `count` numbers, or null when `owner`
  // is not the type whose record is being written (or without memory).
  int32_t* NoteElementNumbers(const TDImp* owner, uint32_t count);
  // The `count` numbers noted for `owner`, or null when they do not stand:
  // noted for another type or count, or the table has changed since (an
  // element was numbered while the record was sized).
  const int32_t* NotedElementNumbers(const TDImp* owner, uint32_t count) const;

  class SaveTable;
  // A type found missing from the save table, with the table's size then and
  // where the look-up ended (its hash and the free slots of both probes), so
  // that numbering it needs no second look-up while the table stays as it was.
  struct Unsaved {
    const TDImp* type = nullptr;
    uint32_t size = 0;
    uint32_t hash = 0;
    uint32_t addressSlot = 0;
    uint32_t hashSlot = 0;
    bool slots = false;  // false: the table had no slots yet
  };
  // Looks a type up in the save table once. When the type is not saved, the
  // table answers every further question about it from that look-up for as
  // long as the lookup lives and the table does not grow. The caller keeps
  // the type alive and unchanged meanwhile (a record being written).
  class RecordLookup {
   public:
    RecordLookup(TDDataWriter* writer, const TDImp* type) : m_writer(writer), m_index(-1), m_remembered(false) {
      // Asked again about the type being written (the kind's record frame
      // does): the answer stands.
      if (type && writer && !writer->IsBeingWritten(type)) LookUp(type);
    }
    ~RecordLookup() {
      if (m_remembered) m_writer->m_unsaved = m_before;
    }
    RecordLookup(const RecordLookup&) = delete;
    RecordLookup& operator=(const RecordLookup&) = delete;
    // The record number, or -1.
    int32_t Index() const { return m_index; }

   private:
    void LookUp(const TDImp* type);

    TDDataWriter* m_writer;
    int32_t m_index;
    bool m_remembered;
    Unsaved m_before;
  };

 private:
  int32_t FindSaved(const TDImp* type) const;
  // Whether `type` is the type a live RecordLookup found missing, on the
  // table as it still is.
  bool IsBeingWritten(const TDImp* type) const { return type == m_unsaved.type && m_savedCount == m_unsaved.size; }

  SaveTable* m_saveTable;
  // The types numbered so far (the table's size).
  uint32_t m_savedCount = 0;
  Unsaved m_unsaved;
};
