// The flattened variant: a header word, the type, the value and the
// attribute list, each attribute value a nested flattened variant. Every
// variant datum, every tag's user data and every flattened variant the host
// asks for is written and read here. The header is the writer's version word
// for current streams and the variant's total byte size for old ones, filled
// in once the variant is written (or counted first where the output cannot
// hand its bytes back).
//
// Flattened variants come from outside: every count is checked against the
// input before anything is allocated for it, and every failure is a status.
#include <functional>
#include <new>
#include <unordered_map>

#include "QxVariantSupport.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDDataType.h"
#include "typhold/TDOther.h"
#include "typhold/TDVariant.h"
#include "typhold/TMTypeList.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/QXExcept.h"
#include "zorvik/ZVApp.h"

namespace {

constexpr uint32_t kIdNoWriter = 0x5427fb89;
constexpr uint32_t kIdUnsoundLayout = 0x5427fb8b;
constexpr uint32_t kIdUnpayableElements = 0x5427fb8c;
constexpr uint32_t kIdNestedTooDeeply = 0x5427fb8d;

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
// alignment; a type whose data wants more than that cannot have it in the
// input.
constexpr uint32_t kMemoryPerFlatByte = 16;
constexpr uint32_t kMemorySlack = 64;

TDRContainsUnresolvedProc g_unresolvedProc = nullptr;

// The variants being read on this thread, each inside the one before: every
// nested variant is read through QxVariantUnFlatten, also those that the
// records of a variant's type carry.
__attribute__((tls_model("initial-exec"))) thread_local int32_t t_readNesting = 0;

class ReadNesting {
 public:
  ReadNesting() { ++t_readNesting; }
  ~ReadNesting() { --t_readNesting; }
  ReadNesting(const ReadNesting&) = delete;
  ReadNesting& operator=(const ReadNesting&) = delete;
};

// A variant nested deeper than any real data nests is refused before
// anything of it is read (74), as corrupt input.
bool NestingAllowed(QXDataReader* reader) {
  if (t_readNesting < kQxVariantMaxNesting) return true;
  reader->SetError(kCorruptData);
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdNestedTooDeeply);
  ds << "A flattened variant nests more than " << kQxVariantMaxNesting << " variants deep";
  ds.Process();
  return false;
}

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
  return kNoError;
}

uint64_t Saturated(uint64_t a, uint64_t b, bool multiply) {
  constexpr uint64_t kCeiling = uint64_t{1} << 40;
  const uint64_t r = multiply ? (b && a > kCeiling / b ? kCeiling : a * b) : a + b;
  return r < kCeiling ? r : kCeiling;
}

// What default data of a type read from a stream would take: its inline
// size and the room that bounded and fixed strings and arrays preallocate,
// through clusters, repeated and typed blocks, array elements and
// measurement data (refnums refer to their types without holding their
// data). The stream pays for fixed room with as many bytes; bounded room
// costs it only a count. A type with a negative size anywhere (a block
// record can carry one) has no sound layout.
struct DataFootprint {
  // Room preallocated below a type, and the part of it that is bounded.
  struct Room {
    uint64_t total;
    uint64_t bounded;
  };

  explicit DataFootprint(const TDR& type) {
    const int32_t inlineSize = type.DataSizeCore(nullptr);
    sound = inlineSize >= 0;
    if (sound) bytes = Saturated(static_cast<uint32_t>(inlineSize), Preallocated(type, 0).total, false);
  }

  Room Preallocated(const TDR& type, int32_t depth) {
    constexpr int32_t kDeepest = 64;
    if (type.IsNull() || type.IsRefnum() || depth > kDeepest || type.GetImp()->HasNoData()) return {0, 0};
    if (type.DataSizeCore(nullptr) < 0) sound = false;
    const int32_t lengthWord = TDStringLen(type);
    if (lengthWord != -1) {
      const uint64_t capacity = static_cast<uint32_t>(lengthWord) & 0x7FFFFFFFu;
      const uint64_t room = capacity ? capacity + 4 : 0;
      return {room, (static_cast<uint32_t>(lengthWord) & 0x80000000u) ? 0 : room};
    }
    if (const uint32_t dims = TDArrayNumDims(type)) return ArrayRoom(type, dims, depth);
    if (const uint32_t blocks = TDNumBlocks(type)) return Times(blocks, Preallocated(TDEltTD(type, 0), depth + 1));
    if (type.IsMDT()) return Preallocated(TDMeasureDataEltTD(type), depth + 1);
    const uint32_t n = TDNumElts(type);
    if (n == 0) return Preallocated(TDEltTD(type, 0), depth + 1);
    Room total = {0, 0};
    for (uint32_t i = 0; i < n; ++i) {
      const Room r = Preallocated(TDEltTD(type, i), depth + 1);
      total = {Saturated(total.total, r.total, false), Saturated(total.bounded, r.bounded, false)};
    }
    return total;
  }

  Room ArrayRoom(const TDR& type, uint32_t dims, int32_t depth) {
    const TDR elt = TDEltTD(type, 0);
    const Room each = Preallocated(elt, depth + 1);
    uint64_t count = 1;
    bool bounded = false;
    for (uint32_t i = 0; i < dims; ++i) {
      const int32_t word = TDArrayDimSize(type, i);
      if (word == -1) {
        // A variable dimension: the default array holds nothing, and each
        // element read from the stream preallocates its room again, its
        // bounded room paid for by no more than a 4-byte count.
        if (each.bounded > kMemoryPerFlatByte * 4) payable = false;
        return {0, 0};
      }
      bounded = bounded || !(static_cast<uint32_t>(word) & 0x80000000u);
      count = Saturated(count, static_cast<uint32_t>(word) & 0x7FFFFFFFu, true);
    }
    if (count == 0) return {0, 0};
    const int32_t eltSize = elt.DataSizeCore(nullptr);
    if (eltSize < 0) sound = false;
    const Room block = {Saturated(static_cast<uint32_t>(eltSize < 0 ? 0 : eltSize), each.total, false), each.bounded};
    Room room = Times(count, block);
    room.total = Saturated(room.total, 4 * uint64_t{dims} + 8, false);
    if (bounded) room.bounded = room.total;
    return room;
  }

  static Room Times(uint64_t n, const Room& r) { return {Saturated(n, r.total, true), Saturated(n, r.bounded, true)}; }

  uint64_t bytes = 0;
  bool sound = true;
  bool payable = true;
};

// A type with an unsound layout is corrupt (74); a type whose default data,
// or any element of whose variable arrays, needs far more memory than the
// input holds bytes cannot have its data there (116). Both fail with a
// report, before anything is allocated. Bounded strings and arrays count
// with all their room.
bool DataCanBeInTheInput(QXDataReader* reader, const TDR& type) {
  const DataFootprint footprint(type);
  const char* refusal = nullptr;
  if (!footprint.sound) {
    reader->SetError(kCorruptData);
    refusal = "has no sound data layout";
  } else if (!footprint.payable) {
    reader->SetError(kOutOfRange);
    refusal = "preallocates more for each array element than its bytes can pay for";
  } else {
    const uint64_t beyondSlack = footprint.bytes > kMemorySlack ? footprint.bytes - kMemorySlack : 0;
    return reader->CheckCountFits(static_cast<int64_t>(beyondSlack / kMemoryPerFlatByte), 1);
  }
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, footprint.sound ? kIdUnpayableElements : kIdUnsoundLayout);
  ds << "A flattened variant's type " << refusal << ": " << type;
  ds.Process();
  return false;
}

void DeleteValues(QxVariantAttrMap* map) {
  for (auto& entry : *map) delete entry.second;
  map->clear();
}

// Everything of a flattened variant after its header: the type, the value
// and the attribute list.
void WriteBody(const QxVariant& variant, QXDataWriter* writer) {
  const TDR type = variant.GetType();
  writer->WriteTD(type);
  // A value without a block (void, or a type without data) writes nothing.
  if (const void* data = variant.GetDataPtr()) writer->WriteData(type, data, 1);
  variant.FlattenAttributes(writer);
}

// Hands out the bytes of a header already written, and no more, so that the
// writer fills them in through its own WriteU32: the header then has exactly
// the bytes, in the writer's byte order, that writing it in place would have
// given.
class HeaderPatch : public OutputBuf {
 public:
  HeaderPatch(uint8_t* bytes, uint32_t size) : m_bytes(bytes), m_size(size), m_used(0) {}
  uint8_t* Reserve(uint32_t n, ZvErr* status) override {
    if (n > m_size - m_used) {
      if (status) *status = kOutOfRange;
      return nullptr;
    }
    uint8_t* p = m_bytes + m_used;
    m_used += n;
    return p;
  }
  uint32_t GetPosition() const override { return m_used; }

 private:
  uint8_t* m_bytes;
  uint32_t m_size;
  uint32_t m_used;
};

// An old stream's variant: its byte size, then the body. Each nested variant
// has such a header too, so the size must come without flattening the
// subtree again, or every level would double the work of the one inside it.
// While the writer only counts, the header's value is stored nowhere and a
// placeholder serves. A buffer that hands back what it wrote gets a
// placeholder that is filled in once the body is written, so the variant is
// written once. Any other buffer gets the size counted first, in a pass in
// which the nested levels only count and so write placeholders: linear in
// the subtree. A buffer that claims to hand its bytes back and then does not
// fails the write rather than keep a size of 0.
void WriteSized(const QxVariant& variant, QXDataWriter* writer) {
  OutputBuf* out = writer->GetBuffer();
  const bool counting = !out || out->OnlyCounts();
  if (counting || !out->CanRewrite()) {
    writer->WriteU32(counting ? 0 : variant.PreflightFlatSize(writer));
    WriteBody(variant, writer);
    return;
  }
  const uint32_t start = out->GetPosition();
  writer->WriteU32(0);
  const uint32_t headerBytes = out->GetPosition() - start;
  WriteBody(variant, writer);
  if (writer->GetError() != kNoError) return;
  // Asked for only now: writing the body may have moved the bytes.
  uint8_t* header = out->Rewrite(start, headerBytes);
  if (!header) {
    writer->SetError(kGenericFailure);
    return;
  }
  HeaderPatch patch(header, headerBytes);
  writer->SetBuffer(&patch);
  writer->WriteU32(out->GetPosition() - start);
  writer->SetBuffer(out);
}

// The user data sizes kept while the outermost QxVariantUserDataScope of the
// thread lives, by variant and version.
struct UserDataKey {
  const QxVariant* variant;
  uint32_t version;
  bool operator==(const UserDataKey& other) const { return variant == other.variant && version == other.version; }
};
struct UserDataKeyHash {
  size_t operator()(const UserDataKey& key) const {
    return std::hash<const void*>()(key.variant) ^ (static_cast<size_t>(key.version) * 0x9E3779B9u);
  }
};
using UserDataSizes = std::unordered_map<UserDataKey, int32_t, UserDataKeyHash>;

// Set while a scope lives; the table is made when the first size is kept.
__attribute__((tls_model("initial-exec"))) thread_local bool t_userDataScopeOpen = false;
__attribute__((tls_model("initial-exec"))) thread_local UserDataSizes* t_userDataSizes = nullptr;

bool FindUserDataSize(const QxVariant* variant, uint32_t version, int32_t* size) {
  if (!t_userDataSizes) return false;
  const auto found = t_userDataSizes->find(UserDataKey{variant, version});
  if (found == t_userDataSizes->end()) return false;
  *size = found->second;
  return true;
}

void KeepUserDataSize(const QxVariant* variant, uint32_t version, int32_t size) {
  if (!t_userDataScopeOpen) return;
  try {
    if (!t_userDataSizes) t_userDataSizes = new UserDataSizes;
    t_userDataSizes->emplace(UserDataKey{variant, version}, size);
  } catch (...) {
    // Without room the datum is measured again when it is asked for: slower,
    // never a different size.
  }
}

// True when flattening a variant through `writer` counts what measuring it
// counts (QxVariantAddFlatSizeForVersion's writer: the same version, no
// options, strings as stored, the library's own class, big-endian, and a
// context that writes whole type lists and tells no one of losses). Every
// one of these must be the same, not only those known to change the count.
bool CountsAsMeasured(QXDataWriter* writer) {
  if (!writer->IsOnlyDeterminingSize() || writer->GetError() != kNoError) return false;
  if (writer->KnownPlannedByteOrder() == NumberByteOrder::kOwn || writer->GetEndianizer() != BigEndianizer()) {
    return false;
  }
  if (writer->GetVersion() < kVersionEmbeddedTypesInLibrary || writer->GetWriterOptions() != 0 ||
      writer->GetStringDataConversionOptions() != kStringDataAsStored) {
    return false;
  }
  const PersistTDData* context = writer->GetPersistTDData();
  return !context->PersistingWithConsolidatedTypes() && !context->GetSaveForPrevWarningSink();
}

}  // namespace

// --- Writing ---------------------------------------------------------------------------

uint32_t QxVariant::Flatten(QXDataWriter* writer, int32_t) const {
  if (writer->GetError() != kNoError) return 0;
  const uint32_t start = Position(writer);
  const uint32_t version = writer->GetVersion();
  if (version >= kVersionEmbeddedTypesInLibrary) {
    writer->WriteU32(version);
    WriteBody(*this, writer);
  } else {
    WriteSized(*this, writer);
  }
  return Position(writer) - start;
}

uint32_t QxVariant::PreflightFlatSize(QXDataWriter* writer) const {
  PreflightOutputBuf counter;
  OutputBuf* saved = writer->SetBuffer(&counter);
  // The header's value is stored nowhere while the writer counts.
  writer->WriteU32(0);
  WriteBody(*this, writer);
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
  if (size != 0) {
    if ((reader->GetReaderOptions() & kReaderCheckUnresolvedClasses) && g_unresolvedProc) {
      status = g_unresolvedProc(type);
      if (status != kNoError) return status;
    }
    if (!DataCanBeInTheInput(reader, type)) return reader->GetError();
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
    // A name holding a NUL byte would be another name, or none, to every
    // view that hands names out as C strings: never one that is set.
    if (name.find('\0') != std::string::npos) {
      status = kOutOfRange;
      break;
    }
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
  // Each nested variant is written through here: a guarded level of the
  // stack each, whose 125 the writer keeps and the levels above stop at.
  if (const ZvErr exhausted = ZVCheckStackStatus()) {
    if (writer->GetError() == kNoError) writer->SetError(exhausted);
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

ZvErr QxVariantAddFlatSizeForVersion(const QxVariant* variant, uint32_t version, int32_t* size) {
  PreflightOutputBuf counter;
  QXDataWriter writer(&counter, version, BigEndianizer(), 0);
  QxVariantFlattenInternal(variant, &writer, 0);
  const ZvErr err = writer.GetError();
  if (err == kNoError) *size += static_cast<int32_t>(counter.GetBytesWritten());
  return err;
}

QxVariantUserDataScope::QxVariantUserDataScope() : m_outermost(!t_userDataScopeOpen) { t_userDataScopeOpen = true; }

QxVariantUserDataScope::~QxVariantUserDataScope() {
  if (!m_outermost) return;
  delete t_userDataSizes;
  t_userDataSizes = nullptr;
  t_userDataScopeOpen = false;
}

ZvErr QxVariantAddUserDataFlatSize(const QxVariant* userData, QXDataWriter* writer, int32_t* size) {
  PersistTDData* context = writer->GetPersistTDData();
  if (context->PersistingWithConsolidatedTypes()) {
    // The record's writer names the user data's types by their index in the
    // shared list, and only the indices are the record's: the datum is
    // counted as that writer writes it, with the indices the write will give
    // (a type not in the list yet gets the one its append will), and leaves
    // the list and its queue as they were. Nothing below it is a record, so
    // there is nothing to keep for the levels below.
    const ConsolidatedTypesPreview preview(context);
    const uint32_t counted = QxVariantFlatSizeWithWriter(userData, writer);
    if (writer->GetError() != kNoError) return writer->GetError();
    *size += static_cast<int32_t>(counted);
    return kNoError;
  }
  const uint32_t version = writer->GetVersion();
  int32_t measured = 0;
  if (!FindUserDataSize(userData, version, &measured)) {
    const ZvErr err = QxVariantAddFlatSizeForVersion(userData, version, &measured);
    if (err != kNoError) return err;
    KeepUserDataSize(userData, version, measured);
  }
  *size += measured;
  return kNoError;
}

uint32_t QxVariantFlattenUserData(const QxVariant* userData, QXDataWriter* writer) {
  int32_t kept = 0;
  if (writer && CountsAsMeasured(writer) && FindUserDataSize(userData, writer->GetVersion(), &kept)) {
    return writer->WriteBytes(nullptr, static_cast<uint32_t>(kept));
  }
  return QxVariantFlatten(userData, writer);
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
  // Each nested variant is read through here: one level of nesting and a
  // guarded level of the stack each. Running out of stack stops the stream
  // as corrupt input does.
  if (!NestingAllowed(reader)) return kCorruptData;
  if (const ZvErr exhausted = ZVCheckStackStatus()) {
    if (reader->GetError() == kNoError) reader->SetError(exhausted);
    return exhausted;
  }
  const ReadNesting nesting;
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
