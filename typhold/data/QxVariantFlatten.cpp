// The flattened variant: a header word, the type, the value and the
// attribute list, each attribute value a nested flattened variant. Every
// variant datum, every tag's user data and every flattened variant the host
// asks for is written and read here. The header is the writer's version word
// for current streams and the variant's total byte size for old ones, whose
// size a pass over a counting buffer finds first.
//
// Flattened variants come from outside: every count is checked against the
// input before anything is allocated for it, and every failure is a status.
#include <new>

#include "QxVariantSupport.h"
#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDOther.h"
#include "typhold/TDVariant.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/QXExcept.h"
#include "zorvik/ZVApp.h"

namespace {

constexpr uint32_t kIdNoWriter = 0x5427fb89;
constexpr uint32_t kIdNoOldTypeReader = 0x5427fb8a;

// The version at which a variant with a size header is read.
constexpr uint32_t kSizeHeaderVersion = 0x07108001;
// The smallest size header: the header word itself.
constexpr uint32_t kLeastSizeHeader = 4;
// The least bytes one flattened attribute takes: its name's count and a
// nested variant's header and attribute count (or the 16 bytes of an old
// stream's variant datum).
constexpr uint32_t kLeastAttributeBytes = 12;
// A datum never takes more memory than this many bytes for each byte of its
// flattened form (handles and padding are not written), plus a little
// alignment; a type that wants more than that cannot have its data in the
// input.
constexpr uint32_t kMemoryPerFlatByte = 16;
constexpr uint32_t kMemorySlack = 64;

TDRContainsUnresolvedProc g_unresolvedProc = nullptr;

uint32_t Position(QXDataWriter* writer) { return writer->GetBuffer() ? writer->GetBuffer()->GetPosition() : 0; }

bool LooksLikeVersion(uint32_t header) {
  const uint32_t major = (header >> 28) * 10 + ((header >> 24) & 0xF);
  const uint32_t stage = (header >> 12) & 0xF;
  return major >= 8 && (stage == 2 || stage == 4 || stage == 6 || stage == 8);
}

// The version the rest of a flattened variant is read at, decided by its
// header word: a version word in current streams, else the byte size of an
// old stream's variant, which is read at one fixed old version. The header
// comes from outside, so every answer here is a status and never ends the
// process: a type of a version before the library wrote types itself can
// only be read by the host's reader of old types, and without one the read
// stops here with 53 and a level-3 report.
ZvErr VersionOfFlattenedVariant(QXDataReader* reader, uint32_t header, uint32_t* version) {
  ZVAppInterface* app = ZVApp();
  if (app && header > app->GetAppVersion()) return kNewerVersion;
  if (reader->GetVersion() >= kVersionEmbeddedTypesInLibrary && LooksLikeVersion(header)) {
    *version = header;
  } else if (header < kLeastSizeHeader) {
    return kCorruptData;
  } else {
    *version = kSizeHeaderVersion;
  }
  if (*version < kVersionEmbeddedTypesInLibrary && !QXDataReader::GetReadOldTDProc()) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, kIdNoOldTypeReader);
    ds << "A flattened variant of version " << DbgFmtHex(*version)
       << " holds an old type, and no reader of old types is installed";
    ds.Process();
    return kNotSupported;
  }
  return kNoError;
}

// The type's data cannot be in the input when it needs far more memory than
// the input holds bytes (116 with a report, before anything is allocated).
bool DataCanBeInTheInput(QXDataReader* reader, int32_t size) {
  const uint32_t slack = static_cast<uint32_t>(size) > kMemorySlack ? static_cast<uint32_t>(size) - kMemorySlack : 0;
  return reader->CheckCountFits(slack / kMemoryPerFlatByte, 1);
}

void DeleteValues(QxVariantAttrMap* map) {
  for (auto& entry : *map) delete entry.second;
  map->clear();
}

}  // namespace

// --- Writing ---------------------------------------------------------------------------

uint32_t QxVariant::Flatten(QXDataWriter* writer, int32_t) const {
  if (writer->GetError() != kNoError) return 0;
  const uint32_t start = Position(writer);
  const uint32_t version = writer->GetVersion();
  writer->WriteU32(version >= kVersionEmbeddedTypesInLibrary ? version : PreflightFlatSize(writer));
  const TDR type = GetType();
  writer->WriteTD(type);
  // A value without a block (void, or a type without data) writes nothing.
  if (m_data) writer->WriteData(type, m_data, 1);
  FlattenAttributes(writer);
  return Position(writer) - start;
}

uint32_t QxVariant::PreflightFlatSize(QXDataWriter* writer) const {
  PreflightOutputBuf counter;
  OutputBuf* saved = writer->SetBuffer(&counter);
  writer->WriteU32(0);
  const TDR type = GetType();
  writer->WriteTD(type);
  if (m_data) writer->WriteData(type, m_data, 1);
  FlattenAttributes(writer);
  writer->SetBuffer(saved);
  return counter.GetBytesWritten();
}

ZvErr QxVariant::FlattenAttributes(QXDataWriter* writer) const {
  if (!m_attributes) {
    writer->WriteI32(0);
    return writer->GetError();
  }
  writer->WriteI32(static_cast<int32_t>(m_attributes->size()));
  for (const auto& entry : *m_attributes) {
    // The name as a long string: its count, then its bytes.
    writer->WriteLStrFromNarrow(entry.first);
    QxVariant* value = entry.second;
    writer->WriteData(GetQxVariantTD(), &value, 1);
    if (writer->GetError() != kNoError) break;
  }
  return writer->GetError();
}

// --- Reading ---------------------------------------------------------------------------

ZvErr QxVariant::UnFlatten(QXDataReader* reader, int32_t copyOptions) {
  ZvErr status = SetContents(nullptr, GetVoidTD(), 1, 0, 0, 0, 0, nullptr);
  if (status != kNoError) return status;
  const uint32_t header = reader->ReadU32();
  if (reader->GetError() != kNoError) return reader->GetError();
  uint32_t version = 0;
  status = VersionOfFlattenedVariant(reader, header, &version);
  if (status != kNoError) return status;
  const QXDataReader::VersionOverride at(reader, version);

  const TDR type = reader->ReadTD();
  if (reader->GetError() != kNoError) return reader->GetError();
  void* block = nullptr;
  const int32_t size = type.DataSizeCore(nullptr);
  if (size > 0) {
    if ((reader->GetReaderOptions() & kReaderCheckUnresolvedClasses) && g_unresolvedProc) {
      status = g_unresolvedProc(type);
      if (status != kNoError) return status;
    }
    if (!DataCanBeInTheInput(reader, size)) return reader->GetError();
    block = DSNewPClr(static_cast<uint32_t>(size));
    if (!block) return kOutOfMemory;
    status = type.InflateDefData(block, 0, 1, copyOptions);
    if (status == kNoError) reader->ReadData(type, block, 1);
    if (status == kNoError) status = reader->GetError();
    if (status != kNoError) {
      type.DeflateData(block, 1);
      DSDisposePtr(static_cast<UPtr>(block));
      return status;
    }
  }

  QxVariantAttrMap read;
  status = UnFlattenAttributes(reader, &read);
  if (status == kNoError) status = reader->GetError();
  if (status != kNoError) {
    DeleteValues(&read);
    if (block) {
      type.DeflateData(block, 1);
      DSDisposePtr(static_cast<UPtr>(block));
    }
    return status;
  }

  SetType(type.IsNull() ? GetVoidTD() : type);
  m_data = block;
  if (m_attributes) DeleteAllAttributes(0);
  if (!read.empty()) {
    m_attributes = new (std::nothrow) QxVariantAttrMap;
    if (m_attributes) {
      m_attributes->swap(read);
    } else {
      DeleteValues(&read);
      status = kOutOfMemory;
    }
  }
  if (!IsSane()) qxvariant::ReportMustAbort(__FILE__, __LINE__);
  return status;
}

ZvErr QxVariant::UnFlattenAttributes(QXDataReader* reader, QxVariantAttrMap* map) {
  const int32_t count = reader->ReadI32();
  if (reader->GetError() != kNoError) return reader->GetError();
  if (count < 0) return kOutOfRange;
  // A count the input cannot hold fails before anything is read for it.
  if (!reader->CheckCountFits(count, kLeastAttributeBytes)) return reader->GetError();
  ZvErr status = kNoError;
  bool unnamedSeen = false;
  for (int32_t i = 0; i < count && status == kNoError && reader->GetError() == kNoError; ++i) {
    std::string name;
    reader->ReadLStrAsNarrow(&name);
    if (reader->GetError() != kNoError) break;
    if (name.empty()) {
      if (unnamedSeen) {
        status = kOutOfRange;
        break;
      }
      unnamedSeen = true;
    }
    QxVariant* value = nullptr;
    reader->ReadData(GetQxVariantTD(), &value, 1);
    try {
      QxVariant*& slot = (*map)[name];
      // A name written twice keeps the later value.
      delete slot;
      slot = value;
    } catch (...) {
      status = GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
      delete value;
    }
  }
  return status;
}

void SetTDRContainsUnresolvedForDiagUDClassProc(TDRContainsUnresolvedProc proc) { g_unresolvedProc = proc; }

// --- Plain functions ---------------------------------------------------------------------

uint32_t QxVariantFlattenInternal(const QxVariant* variant, QXDataWriter* writer, int32_t unused) {
  if (!writer) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdNoWriter, "QxVariantFlattenInternal : dst was NULL");
    return 0;
  }
  if (!variant) {
    const QxVariant empty;
    return empty.Flatten(writer, unused);
  }
  if (!variant->IsSane()) qxvariant::ReportMustAbort(__FILE__, __LINE__);
  return variant->Flatten(writer, unused);
}

uint32_t QxVariantFlatten(const QxVariant* variant, QXDataWriter* writer) {
  if (!writer) {
    // Nothing to write to: the size at the running version is all there is
    // to answer.
    ZVAppInterface* app = ZVApp();
    return QxVariantFlatSizeForVersion(variant, app ? app->GetAppVersion() : kVersionEmbeddedTypesInLibrary);
  }
  return QxVariantFlattenInternal(variant, writer, 0);
}

uint32_t QxVariantFlatSizeForVersion(const QxVariant* variant, uint32_t version) {
  PreflightOutputBuf counter;
  QXDataWriter writer(&counter, version, BigEndianizer(), 0);
  return QxVariantFlattenInternal(variant, &writer, 0);
}

uint32_t QxVariantFlatSizeWithWriter(const QxVariant* variant, QXDataWriter* writer) {
  if (!writer) return 0;
  PreflightOutputBuf counter;
  OutputBuf* saved = writer->SetBuffer(&counter);
  QxVariantFlattenInternal(variant, writer, 0);
  writer->SetBuffer(saved);
  return counter.GetBytesWritten();
}

ZvErr QxVariantUnFlatten(QXDataReader* reader, QxVariant** variant, int32_t copyOptions) {
  if (!reader) return kBadArgument;
  QxVariant* dropped = nullptr;
  QxVariant** destination = variant ? variant : &dropped;
  const bool created = !*destination;
  if (created) {
    *destination = QxVariant::Create();
    if (!*destination) return kOutOfMemory;
  }
  const ZvErr status = (*destination)->UnFlatten(reader, copyOptions);
  if (created) QxVariantReleaseIfEmpty(destination);
  delete dropped;
  return status;
}
