// The reader of flattened data and the reader of type records. Every
// unflattening of types or data in the type library goes through one; the
// kinds read their payloads through its slots and ask it for the version and
// the option words.
#include "typhold/QXDataReader.h"

#include <new>
#include <typeinfo>

#include "typhold/QXCMutate.h"
#include "typhold/TD.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"

namespace {

constexpr uint32_t kIdNoOldTDReader = 0x2b7e41d0;
constexpr uint32_t kIdCountOutOfRange = 0x2b7e41d1;
constexpr uint32_t kIdBadTypeCount = 0x2b7e41d2;
constexpr uint32_t kIdInvalidTypeIndex = 0x2b7e41d3;
constexpr uint32_t kIdTypesTooDeep = 0x2b7e41d4;
constexpr uint32_t kIdTypeTooLarge = 0x2b7e41d5;

// Set by the host; read without a lock.
ReadOldTDProc gReadOldTDProc = nullptr;

// The smallest type record is its size field alone; an embedded list ends
// with a count of at least one word.
constexpr uint32_t kMinRecordBytes = 2;
constexpr uint32_t kEmbeddedTrailerBytes = 2;

}  // namespace

QXDataReader::QXDataReader(PersistTDData* context, InputBuf* buffer, const Endianizer* endianizer,
                           ReaderOptions options)
    : BinDataReader(buffer, endianizer),
      m_options(options),
      m_persist(context ? context : &m_ownPersist),
      m_ownPersist(PersistTDData::Idle{}),
      m_strings(kStringDataAsStored),
      m_plannedOrder(-1),
      m_ownClass(&typeid(QXDataReader)),
      m_embeddedExpanded(0) {
  if (!context) {
    // Without a context there is nothing sound to read under.
    SetError(kBadArgument);
  }
}

uint8_t QXDataReader::ReadBool() {
  if (GetVersion() >= kVersionOneByteBoolean) return ReadU8();
  return static_cast<uint8_t>((ReadU16() >> 15) & 1);
}

ZvErr QXDataReader::ReadData(const TDR& type, void* data, int32_t flags) {
  type.ReadData(this, data, flags, &m_error);
  return m_error;
}

TDR QXDataReader::ReadTD() {
  if (GetVersion() < kVersionEmbeddedTypesInLibrary) {
    TDImpPtr imp;
    if (ReadOldFormatTD(&imp) != kNoError) return TDR();
    return TDR(imp, 1);
  }
  int32_t sharedIndex = 0;
  if (ReadConsolidatedTypeIndex(&sharedIndex)) {
    TMTypeList* shared = m_persist->GetTypeList();
    if (sharedIndex == 0 || !shared) return TDR();
    return shared->GetType(static_cast<uint32_t>(sharedIndex - 1));
  }
  uint32_t records = ReadEmbeddedRecordCount();
  if (GetError() != kNoError) return TDR();
  // The records are read by a reader of their own over the same input, so
  // that their numbers start from 0 for every embedded type.
  TDDataReader inner(m_persist, m_buffer, m_endianizer, m_options);
  if (inner.ReserveTDLoadTable(records) != kNoError) {
    SetError(inner.GetError());
    return TDR();
  }
  for (uint32_t i = 0; i < records; ++i) {
    // A record that fails sets the inner reader's error (out-of-memory, or
    // the reason it is malformed). One that yields no type without an error
    // is the record too short to hold a header, which stands for no type:
    // nothing is appended for it, and the record numbers pass over it.
    inner.ConstructEltTD();
    if (inner.GetError() != kNoError) {
      SetError(inner.GetError());
      return TDR();
    }
  }
  int32_t number = ReadEmbeddedRecordNumber();
  if (number < 0) return TDR();
  TDImp* type = inner.RetrieveTDFromLoadTableByIndex(number);
  m_embeddedExpanded += inner.ExpandedSizeOf(number);
  return TDR(TDImpPtr(type), 1);
}

int32_t QXDataReader::ReadVariableSizeField() {
  uint16_t first = ReadU16();
  if (!(first & 0x8000)) return first;
  uint16_t second = ReadU16();
  if (GetError() != kNoError) return 0;
  return static_cast<int32_t>((static_cast<uint32_t>(first & 0x7FFF) << 16) | second);
}

bool QXDataReader::CheckCountFits(int64_t count, uint32_t minBytesEach) {
  if (GetError() != kNoError) return false;
  uint64_t remaining = m_buffer ? m_buffer->GetRemaining() : 0;
  if (count >= 0 && static_cast<uint64_t>(count) * minBytesEach <= remaining) return true;
  SetError(kOutOfRange);
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdCountOutOfRange);
  ds << "Flattened count " << static_cast<long long>(count) << " does not fit in the " << remaining
     << " bytes that remain";
  ds.Process();
  return false;
}

NumberByteOrder QXDataReader::DecidePlannedByteOrder() const {
  if (m_plannedOrder < 0) {
    const std::type_info& self = typeid(*this);
    // By address first; the full comparison covers type records that exist
    // in more than one copy across libraries.
    const bool ours = &self == m_ownClass || self == typeid(QXDataReader) || self == typeid(TDDataReader);
    m_plannedOrder = static_cast<int8_t>(ours ? GetNumberByteOrder() : NumberByteOrder::kOwn);
  }
  return static_cast<NumberByteOrder>(m_plannedOrder);
}

int32_t QXDataReader::ReadCheckedCount(uint32_t minBytesEach) {
  int32_t count = ReadI32();
  if (GetError() != kNoError || !CheckCountFits(count, minBytesEach)) return 0;
  return count;
}

ZvErr QXDataReader::ReadOldFormatTD(TDImpPtr* out) {
  if (!gReadOldTDProc) {
    // The version comes from the input (a variant's header word can select
    // it), so a missing host reader is a failed read, never the end of the
    // process.
    DbgReport(__FILE__, __LINE__, kDbgError, kIdNoOldTDReader, "No callback to read old TD");
    SetError(kNotSupported);
    return GetError();
  }
  ZvErr err = gReadOldTDProc(out, this);
  SetError(err);
  return err;
}

bool QXDataReader::ReadConsolidatedTypeIndex(int32_t* sharedIndex) {
  if (!m_persist->PersistingWithConsolidatedTypes()) return false;
  int32_t index = ReadVariableSizeField();
  *sharedIndex = 0;
  if (GetError() != kNoError) return true;
  if (m_persist->GetQueueIndices()) {
    SetError(m_persist->QueueIndex(index));
    return true;
  }
  if (!m_persist->GetOmitTypes()) *sharedIndex = index;
  return true;
}

uint32_t QXDataReader::ReadEmbeddedRecordCount() {
  uint32_t count = ReadU32();
  if (GetError() != kNoError) return 0;
  // Checked as a 64-bit product so that a count near 2^32 cannot wrap.
  if (!CheckCountFits(static_cast<int64_t>(count) + 1, kMinRecordBytes)) return 0;
  static_assert(kEmbeddedTrailerBytes == kMinRecordBytes, "the trailer is counted as one more record");
  return count;
}

int32_t QXDataReader::ReadEmbeddedRecordNumber() {
  int32_t types = ReadVariableSizeField();
  if (GetError() != kNoError || types == 0) return -1;
  if (types != 1) {
    SetError(kCorruptData);
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdBadTypeCount);
    ds << "An embedded type list names " << types << " types instead of one";
    ds.Process();
    return -1;
  }
  int32_t number = ReadVariableSizeField();
  return GetError() != kNoError ? -1 : number;
}

void QXDataReader::SetReadOldTDProc(ReadOldTDProc proc) { gReadOldTDProc = proc; }

ReadOldTDProc QXDataReader::GetReadOldTDProc() { return gReadOldTDProc; }

QXDataReader::VersionOverride::VersionOverride(QXDataReader* reader, uint32_t version)
    : m_reader(reader), m_saved(reader ? reader->GetPersistTDData()->GetVersion() : 0) {
  if (m_reader) m_reader->GetPersistTDData()->SetVersion(version);
}

QXDataReader::VersionOverride::~VersionOverride() {
  if (m_reader) m_reader->GetPersistTDData()->SetVersion(m_saved);
}

// --- TDDataReader -------------------------------------------------------------

TDDataReader::TDDataReader(PersistTDData* context, InputBuf* buffer, const Endianizer* endianizer,
                           ReaderOptions options)
    : QXDataReader(context, buffer, endianizer, options),
      m_scratch(nullptr),
      m_scratchSize(0),
      m_shapeCount(0),
      m_deepestNamed(0),
      m_namedExpanded(0) {
  m_ownClass = &typeid(TDDataReader);
  // A load table without storage could hold no record read.
  if (!m_loadTable.HasStorage()) SetError(kOutOfMemory);
}

TDDataReader::~TDDataReader() { ZVFree(m_scratch); }

const TDR& TDDataReader::AppendTDToLoadTable(const TDImpPtr& type) {
  const uint32_t depth = m_deepestNamed + 1;
  const uint64_t expanded = m_namedExpanded + m_embeddedExpanded + 1;
  ForgetNamed();
  if (depth > kMaxTypeNesting) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdTypesTooDeep);
    ds << "A type record nests its types more than " << kMaxTypeNesting << " deep";
    ds.Process();
    return Failed(kCorruptData);
  }
  if (expanded > kMaxExpandedTypeSize) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdTypeTooLarge);
    ds << "A type record names its types so often that its type expands to more than " << kMaxExpandedTypeSize
       << " element types";
    ds.Process();
    return Failed(kCorruptData);
  }
  const EntryShape shape = {static_cast<uint32_t>(expanded), static_cast<uint16_t>(depth)};
  if (m_shapeCount >= kInlineShapes) {
    try {
      m_moreShapes.push_back(shape);
    } catch (const std::bad_alloc&) {
      return Failed(kOutOfMemory);
    }
  } else {
    m_inlineShapes[m_shapeCount] = shape;
  }
  const int32_t before = m_loadTable.GetNumTypes();
  const TDR& entry = m_loadTable.AppendType(type, nullptr);
  if (m_loadTable.GetNumTypes() == before) {
    if (m_shapeCount >= kInlineShapes) m_moreShapes.pop_back();
    // The table could not grow: a record read but not kept is a failed read.
    if (type) SetError(kOutOfMemory);
  } else {
    ++m_shapeCount;
  }
  return entry;
}

ZvErr TDDataReader::ReserveTDLoadTable(uint32_t n) {
  SetError(m_loadTable.ReserveList(n));
  return GetError();
}

TDImpPtr TDDataReader::RetrieveTDFromLoadTable() { return GetTypeRef().GetImpPtr(); }

const TDR& TDDataReader::GetTypeRef() {
  const int32_t index = ReadVariableSizeField();
  // A failed read yields 0, which must not name the first record.
  if (GetError() != kNoError) return GNullTD();
  NoteNamed(index);
  return m_loadTable.GetType(static_cast<uint32_t>(index));
}

TDImp* TDDataReader::RetrieveTDFromLoadTableByIndex(int32_t index) {
  const int32_t n = m_loadTable.GetNumTypes();
  if (index < 0 || index >= n) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdInvalidTypeIndex);
    ds << "Invalid type index: " << index << ", " << n;
    ds.Process();
    return nullptr;
  }
  NoteNamed(index);
  return m_loadTable.GetType(static_cast<uint32_t>(index)).GetImp();
}

uint8_t* TDDataReader::GetScratchBuffer(uint32_t size) {
  if (size <= m_scratchSize && m_scratch) return m_scratch;
  // Scratch contents are rebuilt by each user, so they need not survive.
  ZVFree(m_scratch);
  m_scratch = static_cast<uint8_t*>(ZVMalloc(size ? size : 1));
  m_scratchSize = m_scratch ? size : 0;
  return m_scratch;
}
