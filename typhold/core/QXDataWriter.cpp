// The writer of flattened data and the writer of type records. Every
// flattening of types or data in the type library goes through one; the kinds
// write their payloads through its slots and ask it for the version and the
// option words.
#include "typhold/QXDataWriter.h"

#include <cstring>
#include <typeinfo>
#include <vector>

#include "typhold/QXCMutate.h"
#include "typhold/TD.h"
#include "typhold/TMTypeList.h"
#include "zorvik/DebugStream.h"

namespace {

constexpr uint32_t kIdNoOldTDWriter = 0x4c90d3a0;
constexpr uint32_t kIdVariableSizeLimit = 0x4c90d3a1;
constexpr uint32_t kIdFinishedWithError = 0x4c90d3a2;

// Set by the host; read without a lock.
WriteOldTDProc gWriteOldTDProc = nullptr;

}  // namespace

QXDataWriter::QXDataWriter(PersistTDData* context, OutputBuf* buffer, const Endianizer* endianizer,
                           QXDataWriterOptions options)
    : BinDataWriter(buffer, endianizer),
      m_options(options),
      m_persist(context ? context : &m_ownPersist),
      m_ownPersist(PersistTDData::Idle{}),
      m_strings(kStringDataAsStored),
      m_plannedOrder(-1),
      m_ownClass(&typeid(QXDataWriter)) {
  if (!context) SetError(kBadArgument);
}

void QXDataWriter::ReportFinishedWithError() const {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdFinishedWithError);
  ds << "QXDataWriter finished with " << m_error << " error";
  ds.Process();
}

uint32_t QXDataWriter::WriteBool(uint8_t value) {
  if (GetVersion() >= kVersionOneByteBoolean) return WriteU8(value);
  return WriteU16(value ? 0x8000 : 0);
}

uint32_t QXDataWriter::WriteTD(const TDR& type) {
  if (GetVersion() < kVersionEmbeddedTypesInLibrary) {
    if (!gWriteOldTDProc) {
      DbgReport(__FILE__, __LINE__, kDbgFatal, kIdNoOldTDWriter, "No callback to write old TD");
      SetError(kNotSupported);
      return 0;
    }
    return gWriteOldTDProc(this, type);
  }
  if (m_error != kNoError) return 0;
  if (IsOnlyDeterminingSize()) {
    // Only counted: the type's records are written over a counting buffer
    // too, where a kind may count a part it has measured already instead of
    // writing it again.
    uint32_t size = 0;
    SetError(FlatSizeOfOneType(m_persist, type, &size, m_endianizer));
    return m_error == kNoError ? WriteBytes(nullptr, size) : 0;
  }
  UHandle list = nullptr;
  SetError(FlattenOneType(m_persist, type, &list, m_endianizer));
  uint32_t written = 0;
  if (m_error == kNoError && list) written = WriteBytes(*list, DSGetHandleSize(list));
  if (list) DSDisposeHandle(list);
  return written;
}

ZvErr QXDataWriter::WriteData(const TDR& type, const void* data, int32_t flags) {
  type.WriteData(this, data, flags, &m_error);
  return m_error;
}

uint32_t QXDataWriter::WriteVariableSizeField(int32_t value) {
  if (value < 0) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdVariableSizeLimit,
              "Exceeded limits of TDDataWriter::WriteVariableSizeField");
    uint32_t written = WriteU16(static_cast<uint16_t>(value));
    // The word cannot be read back as the value (and with its top bit set it
    // even announces a second word), so the stream is not allowed to pass as
    // good.
    SetError(kOutOfRange);
    return written;
  }
  if (value < 0x8000) return WriteU16(static_cast<uint16_t>(value));
  // Two words, the high one (with the flag) first in any byte order, so that
  // a reader knows from the first word whether a second one follows.
  uint32_t written = WriteU16(static_cast<uint16_t>((static_cast<uint32_t>(value) >> 16) | 0x8000));
  if (!written) return 0;
  uint32_t second = WriteU16(static_cast<uint16_t>(value & 0xFFFF));
  return second ? written + second : 0;
}

uint32_t QXDataWriter::WriteVariableSizeFieldAndU16(int32_t value, uint16_t word) {
  // A writer class of a host's own writes each piece through its own slots.
  if (value < 0 || PlannedByteOrder() == NumberByteOrder::kOwn) {
    const uint32_t count = WriteVariableSizeField(value);
    const uint32_t second = WriteU16(word);
    return count && second ? count + second : 0;
  }
  uint16_t words[3];
  uint32_t n = 0;
  if (value < 0x8000) {
    words[n++] = static_cast<uint16_t>(value);
  } else {
    words[n++] = static_cast<uint16_t>((static_cast<uint32_t>(value) >> 16) | 0x8000);
    words[n++] = static_cast<uint16_t>(value & 0xFFFF);
  }
  words[n++] = word;
  bool ok;
  if (uint8_t* p = Room(2 * n, &ok)) {
    for (uint32_t i = 0; i < n; ++i) CopyNumber(m_endianizer, GetNumberByteOrder(), &words[i], p + 2 * i, 2);
  }
  return ok ? 2 * n : 0;
}

ZvErr QXDataWriter::RefuseForVersion(const char* file, int32_t line, uint32_t id, const char* what, const char* why,
                                     ZvErr status) const {
  DebugStream ds(file, line, kDbgInfo2, id);
  ds << what << " cannot be saved for version " << DbgFmtNum("0x%08x", GetVersion()) << ": " << why;
  ds.Process();
  return status;
}

int32_t QXDataWriter::GetSizeOfVariableSizeField(int32_t value) { return value < 0x8000 ? 2 : 4; }

bool QXDataWriter::IsOnlyDeterminingSize() const { return m_buffer && m_buffer->OnlyCounts(); }

NumberByteOrder QXDataWriter::DecidePlannedByteOrder() const {
  if (m_plannedOrder < 0) {
    const std::type_info& self = typeid(*this);
    // By address first; the full comparison covers type records that exist
    // in more than one copy across libraries.
    const bool ours = &self == m_ownClass || self == typeid(QXDataWriter) || self == typeid(TDDataWriter);
    m_plannedOrder = static_cast<int8_t>(ours ? GetNumberByteOrder() : NumberByteOrder::kOwn);
  }
  return static_cast<NumberByteOrder>(m_plannedOrder);
}

void QXDataWriter::SetWriteOldTDProc(WriteOldTDProc proc) { gWriteOldTDProc = proc; }

WriteOldTDProc QXDataWriter::GetWriteOldTDProc() { return gWriteOldTDProc; }

// --- TDDataWriter -------------------------------------------------------------

// The types saved through one writer, each with its record number (its
// index in `m_saved`). No address in the table may be reused while it lives:
// the table holds a counted reference of every type in `m_held`, unless the
// writer's caller holds them all (SavedTypes::kHeldByCaller), which spares a
// counted reference taken and dropped per record. A type is found first by
// its address, the common case: an interned type is equal only to itself. A
// type not saved under its address is looked for among the saved types of its
// hash by IsSameAs, so that an equal type under another address keeps the
// number of the one saved. Two small open-addressing tables, by address and
// by table hash (TDRefCounted.h: a keyed hash, which the types' names and
// elements cannot steer as they steer their weak hashes), serve the two
// look-ups; the table belongs to one writer and takes no lock.
class TDDataWriter::SaveTable : public ZVHeapObject {
 public:
  explicit SaveTable(bool borrowed) : m_borrowed(borrowed) {}
  ~SaveTable() { ZVOperatorDelete(m_byAddress); }
  SaveTable(const SaveTable&) = delete;
  SaveTable& operator=(const SaveTable&) = delete;

  // The number of the saved type equal to `type`, or -1; on a miss, *miss
  // (when given) learns where the type would be placed.
  int32_t Find(const TDImp* type, Unsaved* miss) const {
    if (!m_slots) {
      if (miss) miss->slots = false;
      return -1;
    }
    size_t a = AddressSlot(type);
    for (; m_byAddress[a].type; a = (a + 1) & Mask()) {
      if (m_byAddress[a].type == type) return m_byAddress[a].number;
    }
    const uint32_t hash = type->GetTableHash();
    size_t h = HashSlot(hash);
    for (; m_byHash[h].held; h = (h + 1) & Mask()) {
      if (m_byHash[h].hash != hash) continue;
      const int32_t n = static_cast<int32_t>(m_byHash[h].held - 1);
      const TDImp* saved = m_saved[static_cast<size_t>(n)];
      if (saved == type || type->IsSameAs(*saved)) return n;
    }
    if (miss) {
      miss->hash = hash;
      miss->addressSlot = static_cast<uint32_t>(a);
      miss->hashSlot = static_cast<uint32_t>(h);
      miss->slots = true;
    }
    return -1;
  }

  // The number of the saved type equal to `type`, after saving it when there
  // is none.
  int32_t Add(const TDImpPtr& type) {
    Unsaved miss;
    const int32_t found = Find(type.get(), &miss);
    if (found >= 0) return found;
    return AddMissing(type, miss);
  }

  // Saves a type that `miss`, a look-up on the table as it is now, found
  // missing.
  int32_t AddMissing(const TDImpPtr& type, const Unsaved& miss) {
    const int32_t number = static_cast<int32_t>(m_saved.size());
    // Room first, so that a failure leaves the table as it was.
    bool placed = miss.slots;
    if (2 * (m_saved.size() + 1) > m_slots) {
      Grow(m_slots ? 2 * m_slots : kFirstSlots);
      placed = false;
    }
    m_saved.push_back(type.get());
    if (!m_borrowed) m_held.push_back(TDSavedImpPtr(type));
    if (placed) {
      m_byAddress[miss.addressSlot] = AddressSlotEntry{type.get(), number};
      m_byHash[miss.hashSlot] = HashSlotEntry{miss.hash, static_cast<uint32_t>(number) + 1};
    } else {
      Place(number, miss.slots ? miss.hash : type->GetTableHash());
    }
    return number;
  }

  uint32_t Size() const { return static_cast<uint32_t>(m_saved.size()); }

  // The element numbers a kind notes for the record being written (see
  // TDDataWriter::NoteElementNumbers), with the record's type and the table's
  // size when they were noted.
  int32_t* Notes(const TDImp* owner, uint32_t count, uint32_t size) {
    if (m_notes.size() < count) m_notes.resize(count);
    m_notedOwner = owner;
    m_notedCount = count;
    m_notedSize = size;
    return m_notes.data();
  }
  const int32_t* Noted(const TDImp* owner, uint32_t count, uint32_t size) const {
    const bool stand = owner == m_notedOwner && count == m_notedCount && size == m_notedSize;
    return stand ? m_notes.data() : nullptr;
  }

 private:
  struct AddressSlotEntry {
    const TDImp* type;  // null: free
    int32_t number;
  };
  struct HashSlotEntry {
    uint32_t hash;
    uint32_t held;  // the record number plus one; 0: free
  };
  // Slots of a new table: the types of a list of a hundred or so numbered
  // without the table growing.
  static constexpr size_t kFirstSlots = 256;

  size_t Mask() const { return m_slots - 1; }
  // Fibonacci hashing: the top bits of the product spread addresses that
  // differ only in a few middle bits.
  size_t Spread(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> m_shift); }
  size_t AddressSlot(const TDImp* type) const { return Spread(reinterpret_cast<uintptr_t>(type)); }
  size_t HashSlot(uint32_t hash) const { return Spread(hash); }

  void Place(int32_t n, uint32_t hash) {
    const TDImp* type = m_saved[static_cast<size_t>(n)];
    size_t i = AddressSlot(type);
    while (m_byAddress[i].type) i = (i + 1) & Mask();
    m_byAddress[i] = AddressSlotEntry{type, n};
    i = HashSlot(hash);
    while (m_byHash[i].held) i = (i + 1) & Mask();
    m_byHash[i] = HashSlotEntry{hash, static_cast<uint32_t>(n) + 1};
  }

  // Both tables at the new size, from the hashes kept in the old one.
  // Both tables in one block, cleared (a free slot is zero bytes).
  void Grow(size_t slots) {
    // The types the tables can take before they grow again, so that adding
    // one never moves the others.
    m_saved.reserve(slots / 2);
    if (!m_borrowed) m_held.reserve(slots / 2);
    const size_t bytes = slots * (sizeof(AddressSlotEntry) + sizeof(HashSlotEntry));
    void* block = ZVOperatorNew(bytes);
    std::memset(block, 0, bytes);
    AddressSlotEntry* oldBlock = m_byAddress;
    const HashSlotEntry* oldByHash = m_byHash;
    const size_t oldSlots = m_slots;
    m_byAddress = static_cast<AddressSlotEntry*>(block);
    m_byHash = reinterpret_cast<HashSlotEntry*>(m_byAddress + slots);
    m_slots = slots;
    m_shift = 64;
    for (size_t n = slots; n > 1; n >>= 1) --m_shift;
    for (size_t i = 0; i < oldSlots; ++i) {
      const HashSlotEntry& e = oldByHash[i];
      if (e.held) Place(static_cast<int32_t>(e.held - 1), e.hash);
    }
    ZVOperatorDelete(oldBlock);
  }

  std::vector<const TDImp*, ZVAllocator<const TDImp*>> m_saved;
  std::vector<TDSavedImpPtr, ZVAllocator<TDSavedImpPtr>> m_held;  // empty when borrowed
  const bool m_borrowed;
  std::vector<int32_t, ZVAllocator<int32_t>> m_notes;
  const TDImp* m_notedOwner = nullptr;
  uint32_t m_notedCount = 0;
  uint32_t m_notedSize = 0;
  AddressSlotEntry* m_byAddress = nullptr;  // the block of both tables
  HashSlotEntry* m_byHash = nullptr;
  size_t m_slots = 0;
  uint32_t m_shift = 64;  // 64 less the bits of a slot number
};

TDDataWriter::TDDataWriter(PersistTDData* context, OutputBuf* buffer, const Endianizer* endianizer,
                           SavedTypes saved)
    : QXDataWriter(context, buffer, endianizer, 0), m_saveTable(nullptr) {
  m_ownClass = &typeid(TDDataWriter);
  try {
    m_saveTable = new SaveTable(saved == SavedTypes::kHeldByCaller);
  } catch (...) {
    // Without its table the writer cannot number records: it has failed.
    m_saveTable = nullptr;
    SetError(kOutOfMemory);
  }
}

TDDataWriter::~TDDataWriter() { delete m_saveTable; }

int32_t TDDataWriter::FindSaved(const TDImp* type) const {
  if (!type || !m_saveTable) return -1;
  return m_saveTable->Find(type, nullptr);
}

ZvErr TDDataWriter::AppendTDToSaveTable(const TDImpPtr& type, uint32_t* index) {
  if (!type) return kBadArgument;
  if (!m_saveTable) return kGenericFailure;
  int32_t number = 0;
  try {
    // An equal type saved before keeps its number: a record is never named
    // by two numbers. The type whose record was just written was looked up
    // on the table as it still is.
    const bool justLookedUp = type.get() == m_unsaved.type && m_savedCount == m_unsaved.size;
    number = justLookedUp ? m_saveTable->AddMissing(type, m_unsaved) : m_saveTable->Add(type);
  } catch (...) {
    return kOutOfMemory;
  }
  m_savedCount = m_saveTable->Size();
  if (index) *index = static_cast<uint32_t>(number);
  return kNoError;
}

void TDDataWriter::RecordLookup::LookUp(const TDImp* type) {
  if (!m_writer->m_saveTable) return;
  Unsaved miss;
  m_index = m_writer->m_saveTable->Find(type, &miss);
  if (m_index >= 0) return;
  miss.type = type;
  miss.size = m_writer->m_savedCount;
  m_before = m_writer->m_unsaved;
  m_writer->m_unsaved = miss;
  m_remembered = true;
}

ZvErr TDDataWriter::SaveTypeRecord(const TDImpPtr& type) {
  const RecordLookup lookup(this, type.get());
  if (lookup.Index() >= 0) return kNoError;
  int32_t index = -1;
  ZvErr err = type->FlattenTDForSaving(this, &index);
  if (!err && index < 0) err = AppendTDToSaveTable(type, nullptr);
  return err;
}

ZvErr TDDataWriter::SizeTypeRecord(const TDImpPtr& type, int32_t* size, int32_t* number) {
  int32_t index = GetSaveTableIndex(type.get());
  if (index < 0) {
    int32_t recordSize = 0;
    uint32_t appended = 0;
    ZvErr err = type->GetFlatSizeForSaving(&recordSize, this, nullptr);
    if (!err) err = AppendTDToSaveTable(type, &appended);
    if (err) return err;
    *size += recordSize;
    index = static_cast<int32_t>(appended);
  }
  *size += GetSizeOfVariableSizeField(index);
  if (number) *number = index;
  return kNoError;
}

int32_t* TDDataWriter::NoteElementNumbers(const TDImp* owner, uint32_t count) {
  // Only for the record being written, between its sizing and its payload,
  // where nothing else is written: so no other kind's notes are overwritten
  // while they are taken.
  if (!owner || !m_saveTable || !IsBeingWritten(owner)) return nullptr;
  try {
    return m_saveTable->Notes(owner, count, m_savedCount);
  } catch (...) {
    return nullptr;
  }
}

const int32_t* TDDataWriter::NotedElementNumbers(const TDImp* owner, uint32_t count) const {
  if (!owner || !m_saveTable || !IsBeingWritten(owner)) return nullptr;
  return m_saveTable->Noted(owner, count, m_savedCount);
}

uint32_t TDDataWriter::GetSaveTableSize() const { return m_saveTable ? m_saveTable->Size() : 0; }
