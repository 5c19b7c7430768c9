// The writer of flattened data and the writer of type records. Every
// flattening of types or data in the type library goes through one; the kinds
// write their payloads through its slots and ask it for the version and the
// option words.
#include "typhold/QXDataWriter.h"

#include <boost/unordered/unordered_flat_map.hpp>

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

QXDataWriter::QXDataWriter(OutputBuf* buffer, uint32_t version, const Endianizer* endianizer,
                           QXDataWriterOptions options)
    : QXDataWriter(buffer, version, kStringDataAsStored, endianizer, options) {}

QXDataWriter::QXDataWriter(OutputBuf* buffer, uint32_t version, StringDataConversionOptions strings,
                           const Endianizer* endianizer, QXDataWriterOptions options)
    : BinDataWriter(buffer, endianizer),
      m_options(options),
      m_persist(&m_ownPersist),
      m_ownPersist(version, nullptr),
      m_strings(strings) {}

QXDataWriter::QXDataWriter(PersistTDData* context, OutputBuf* buffer, const Endianizer* endianizer,
                           QXDataWriterOptions options)
    : BinDataWriter(buffer, endianizer),
      m_options(options),
      m_persist(context ? context : &m_ownPersist),
      m_ownPersist(PersistTDData::Idle{}),
      m_strings(kStringDataAsStored) {
  if (!context) SetError(kBadArgument);
}

QXDataWriter::~QXDataWriter() {
  if (m_error != kNoError) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdFinishedWithError);
    ds << "QXDataWriter finished with " << m_error << " error";
    ds.Process();
  }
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

int32_t QXDataWriter::GetSizeOfVariableSizeField(int32_t value) { return value < 0x8000 ? 2 : 4; }

bool QXDataWriter::IsOnlyDeterminingSize() const { return m_buffer && m_buffer->OnlyCounts(); }

void QXDataWriter::SetWriteOldTDProc(WriteOldTDProc proc) { gWriteOldTDProc = proc; }

WriteOldTDProc QXDataWriter::GetWriteOldTDProc() { return gWriteOldTDProc; }

// --- TDDataWriter -------------------------------------------------------------

// The types saved through one writer: the dictionary finds a saved type
// equal to a probe (by hash and IsSameAs, under its own "DictionaryMutex");
// the numbers are kept beside it by the dictionary's own entry.
class TDDataWriter::SaveTable : public ZVHeapObject {
 public:
  Dictionary<TDSavedImpPtr, TDImp> saved;
  boost::unordered_flat_map<const TDImp*, int32_t, boost::hash<const TDImp*>, std::equal_to<const TDImp*>,
                            ZVAllocator<std::pair<const TDImp* const, int32_t>>>
      numbers;
};

TDDataWriter::TDDataWriter(PersistTDData* context, OutputBuf* buffer, const Endianizer* endianizer)
    : QXDataWriter(context, buffer, endianizer, 0), m_saveTable(nullptr) {
  try {
    m_saveTable = new SaveTable();
  } catch (...) {
    // Without its table the writer cannot number records: it has failed.
    m_saveTable = nullptr;
    SetError(kOutOfMemory);
  }
}

TDDataWriter::~TDDataWriter() { delete m_saveTable; }

int32_t TDDataWriter::GetSaveTableIndex(const TDImp* type) {
  if (!type || !m_saveTable) return -1;
  const TDSavedImpPtr found = m_saveTable->saved.Lookup(*type);
  if (!found) return -1;
  auto it = m_saveTable->numbers.find(found.get());
  return it == m_saveTable->numbers.end() ? -1 : it->second;
}

ZvErr TDDataWriter::AppendTDToSaveTable(const TDImpPtr& type, uint32_t* index) {
  if (!type) return kBadArgument;
  if (!m_saveTable) return kGenericFailure;
  const int32_t number = static_cast<int32_t>(m_saveTable->numbers.size());
  TDSavedImpPtr entry(type);
  ZvErr err = m_saveTable->saved.InsertOrGet(entry);
  // The table's dictionary lacks its storage only when memory ran out as the
  // writer was made.
  if (err == kGenericFailure) err = kOutOfMemory;
  if (err != kNoError) return err;
  int32_t result = number;
  try {
    // An equal type saved before keeps its number: a record is never named
    // by two numbers.
    auto inserted = m_saveTable->numbers.try_emplace(entry.get(), number);
    result = inserted.first->second;
  } catch (...) {
    return kOutOfMemory;
  }
  if (index) *index = static_cast<uint32_t>(result);
  return kNoError;
}

uint32_t TDDataWriter::GetSaveTableSize() const {
  return m_saveTable ? static_cast<uint32_t>(m_saveTable->numbers.size()) : 0;
}
