// Lists of types: the indexed list `TMTypeList`, and flattening whole lists
// of types into blocks (ordinary or consolidated) and reading them back, in
// memory or as resources of a resource file.
//
// Reading trusts nothing in the block: every count is checked against the
// bytes that remain before room is reserved for it, so a corrupt block ends
// in a status, never in a huge allocation.
#include "typhold/TMTypeList.h"

#include <new>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDTypeFactory.h"
#include "typhold/TypeManager.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryExtras.h"

namespace {

constexpr uint32_t kIdNoStorage = 0x5a3c7100;
constexpr uint32_t kIdCopyFailed = 0x5a3c7101;
constexpr uint32_t kIdInsertFailed = 0x5a3c7102;
constexpr uint32_t kIdNullHandle = 0x5a3c7103;
constexpr uint32_t kIdInsaneSave = 0x5a3c7104;
constexpr uint32_t kIdSaveError = 0x5a3c7105;
constexpr uint32_t kIdInvalidCall = 0x5a3c7106;
constexpr uint32_t kIdNullEntry = 0x5a3c7107;
constexpr uint32_t kIdSeveralTypes = 0x5a3c7108;
constexpr uint32_t kIdNotInitialized = 0x5a3c7109;
constexpr uint32_t kIdBadArguments = 0x5a3c710a;

// The byte count a flattened list starts with per entry.
constexpr uint32_t kBytesPerType = 16;
// Options of the comparison that decides whether two entries share a number.
constexpr int32_t kShareCompareOptions = 0x08000241;

void Report(int32_t line, _DebugOutputLevel level, uint32_t id, const char* text) { DbgReport(__FILE__, line, level, id, text); }

const Endianizer* OrBigEndian(const Endianizer* e) { return e ? e : BigEndianizer(); }

void AskSanity(const TDR& type) {
  TDSanityCheckProc proc = TDGetSanityCheckProc();
  if (proc && proc(type)) Report(__LINE__, kDbgError, kIdInsaneSave, "Saving an insane type descriptor.");
}

// The shared void type that stands in for a skipped null entry of a shared
// list: the checked-in empty implementation of type code 0.
TDR SharedVoidType() {
  const TDTypeFactory* factory = GetTypeFactory(kTDVoidCode);
  if (!factory) return TDR();
  ZvErr err = kNoError;
  TDImpPtr empty = factory->CreateTD(nullptr, kTDVoidCode, &err);
  if (!empty) return TDR();
  return TDR(empty->CheckIn(), 1);
}

}  // namespace

// --- TMTypeList -------------------------------------------------------------------

TMTypeList::TMTypeList() : m_types(nullptr), m_hint(0) {
  void* block = ZVOperatorNew(sizeof(Storage), std::nothrow);
  if (block) m_types = new (block) Storage();
  else Report(__LINE__, kDbgInfo2, kIdNoStorage, "Couldn't initialize type list!");
}

TMTypeList::TMTypeList(const TMTypeList& other) : TMTypeList() {
  if (ReplaceAllTypes(other) != kNoError) {
    Report(__LINE__, kDbgInfo2, kIdCopyFailed, "Couldn't copy type list!");
    if (m_types) {
      m_types->~Storage();
      ZVOperatorDelete(m_types);
      m_types = nullptr;
    }
  }
}

TMTypeList& TMTypeList::operator=(const TMTypeList& other) {
  if (&other != this && ReplaceAllTypes(other) != kNoError) {
    Report(__LINE__, kDbgInfo2, kIdCopyFailed, "Couldn't copy type list!");
  }
  return *this;
}

TMTypeList::~TMTypeList() {
  if (m_types) {
    m_types->~Storage();
    ZVOperatorDelete(m_types);
  }
}

bool TMTypeList::Missing(int32_t line) const {
  if (m_types) return false;
  Report(line, kDbgInfo2, kIdNoStorage, "The type list is missing.");
  return true;
}

int32_t TMTypeList::GetNumTypes() const {
  if (!m_types) {
    Report(__LINE__, kDbgInfo2, kIdNotInitialized, "Type manager wasn't properly initialized!");
    return 0;
  }
  return static_cast<int32_t>(m_types->size());
}

uint32_t TMTypeList::GetCapacity() const { return m_types ? static_cast<uint32_t>(m_types->capacity()) : 0; }

const TDR& TMTypeList::GetType(uint32_t i) const {
  if (!m_types) {
    Report(__LINE__, kDbgInfo2, kIdNoStorage, "The type list is missing!");
    return GNullTD();
  }
  return i < m_types->size() ? (*m_types)[i] : GNullTD();
}

bool TMTypeList::Grow() {
  // A full list grows by a fixed step, so that lists that are filled one
  // type at a time do not double their memory.
  if (m_types->size() < m_types->capacity()) return true;
  return ReserveList(static_cast<uint32_t>(m_types->size()) + kGrowBy) == kNoError;
}

ZvErr TMTypeList::AppendType(const TDR& type, uint32_t* index) {
  if (Missing(__LINE__)) return kGenericFailure;
  if (!Grow()) return kOutOfMemory;
  m_types->push_back(type);
  if (index) *index = static_cast<uint32_t>(m_types->size());
  return kNoError;
}

const TDR& TMTypeList::AppendType(const TDImpPtr& type, uint32_t* index) {
  if (AppendType(TDR(type, 1), index) != kNoError) return GNullTD();
  return m_types->back();
}

int32_t TMTypeList::FindNullType() {
  if (Missing(__LINE__)) return -1;
  for (size_t i = m_hint < 0 ? 0 : static_cast<size_t>(m_hint); i < m_types->size(); ++i) {
    if ((*m_types)[i].IsNull()) {
      m_hint = static_cast<int32_t>(i);
      return m_hint;
    }
  }
  return -1;
}

ZvErr TMTypeList::InsertType(const TDR& type, uint32_t* index) {
  if (Missing(__LINE__)) return kGenericFailure;
  const int32_t free = FindNullType();
  if (free >= 0) {
    (*m_types)[static_cast<size_t>(free)] = type;
    if (index) *index = static_cast<uint32_t>(free) + 1;
    return kNoError;
  }
  if (const ZvErr err = AppendType(type, index)) {
    Report(__LINE__, kDbgInfo2, kIdInsertFailed, "Failed to insert the type.");
    return err;
  }
  return kNoError;
}

ZvErr TMTypeList::ReplaceType(uint32_t index, const TDR& type) {
  if (Missing(__LINE__)) return kGenericFailure;
  if (index == 0 || index > m_types->size()) return kBadArgument;
  (*m_types)[index - 1] = type;
  if (type.IsNull() && static_cast<int64_t>(index) - 1 < m_hint) m_hint = static_cast<int32_t>(index - 1);
  return kNoError;
}

ZvErr TMTypeList::DeleteType(uint32_t index) { return ReplaceType(index, TDR()); }

void TMTypeList::DeleteAllTypes() {
  if (Missing(__LINE__)) return;
  m_types->clear();
  m_hint = 0;
}

ZvErr TMTypeList::ReplaceAllTypes(const TMTypeList& other) {
  if (Missing(__LINE__)) return kGenericFailure;
  if (&other == this) return kNoError;
  m_types->clear();
  m_hint = 0;
  if (!other.m_types) return kOutOfMemory;
  try {
    m_types->reserve(other.m_types->size());
    m_types->assign(other.m_types->begin(), other.m_types->end());
  } catch (...) {
    m_types->clear();
    return kOutOfMemory;
  }
  m_hint = other.m_hint;
  return kNoError;
}

ZvErr TMTypeList::ReserveList(uint32_t n) {
  if (Missing(__LINE__)) return kGenericFailure;
  if (n > kMaxEntries) return kOutOfMemory;
  try {
    m_types->reserve(n);
  } catch (...) {
    return kOutOfMemory;
  }
  return kNoError;
}

ZvErr TMTypeList::BuildShareList(uint32_t** share, uint32_t* count) const {
  if (!share || !count) return kBadArgument;
  if (Missing(__LINE__)) return kGenericFailure;
  const size_t n = m_types->size();
  uint32_t* numbers = reinterpret_cast<uint32_t*>(DSNewPClr(static_cast<uint32_t>(n * sizeof(uint32_t))));
  if (!numbers && n) return kOutOfMemory;
  for (size_t i = 0; i < n; ++i) {
    const TDR& t = (*m_types)[i];
    bool shared = false;
    for (size_t j = 0; j < i && !t.IsNull(); ++j) {
      const TDR& earlier = (*m_types)[j];
      if (!earlier.IsNull() && t.CmpTD(earlier, kShareCompareOptions) == 0) {
        numbers[i] = numbers[j];
        shared = true;
        break;
      }
    }
    if (!shared) numbers[i] = (*count)++;
  }
  *share = numbers;
  return kNoError;
}

ZvErr TMTypeList::SetContextRecursive(const QXContext* context) {
  if (Missing(__LINE__)) return kGenericFailure;
  ZvErr first = kNoError;
  for (TDR& entry : *m_types) {
    if (entry.IsNull() || !entry.HoldsContextRecursive()) continue;
    TDW w = entry.CheckOut();
    if (w.IsNull()) {
      if (first == kNoError) first = kOutOfMemory;
      continue;
    }
    w.SetContextRecursive(context);
    TDR checkedIn = w.CheckIn();
    if (checkedIn.IsNull()) {
      if (first == kNoError) first = kOutOfMemory;
      continue;
    }
    entry = checkedIn;
  }
  return first;
}

// --- Flattening -------------------------------------------------------------------

namespace {

// The entries being flattened: those of a list, or one type of a caller's
// own, which needs no list made for it.
class Entries {
 public:
  explicit Entries(const TMTypeList* list)
      : m_list(list), m_one(nullptr), m_count(list ? static_cast<uint32_t>(list->GetNumTypes()) : 0) {}
  explicit Entries(const TDR& one) : m_list(nullptr), m_one(&one), m_count(one.IsNull() ? 0 : 1) {}

  uint32_t Count() const { return m_count; }
  const TDR& At(uint32_t k) const { return m_list ? m_list->GetType(k) : *m_one; }

 private:
  const TMTypeList* m_list;
  const TDR* m_one;
  uint32_t m_count;
};

// The handle a list is flattened into. A type record is written in many
// small pieces, so the room that remains is checked first and the handle is
// grown (geometrically) only when it runs out; the handle is cut to the bytes
// written when it is taken. As a handle output, it hands out no handle
// before the first byte.
class ListOutputBuf : public OutputBuf {
 public:
  explicit ListOutputBuf(uint32_t initialSize) : m_initial(initialSize) {}
  ~ListOutputBuf() override { DSDisposeHandle(m_handle); }
  ListOutputBuf(const ListOutputBuf&) = delete;
  ListOutputBuf& operator=(const ListOutputBuf&) = delete;

  uint8_t* Reserve(uint32_t n, ZvErr* status) override {
    if (m_handle && n <= m_capacity - m_position) {
      uint8_t* p = *m_handle + m_position;
      m_position += n;
      return p;
    }
    return Grow(n, status);
  }
  uint32_t GetPosition() const override { return m_position; }
  // The first byte written (null before any).
  uint8_t* Start() const { return m_handle ? *m_handle : nullptr; }

  // The handle, the caller's from now on, cut to the bytes written; null
  // before any byte.
  UHandle Take() {
    UHandle h = m_handle;
    if (h && m_capacity != m_position) DSSetHandleSize(h, m_position);
    m_handle = nullptr;
    m_position = 0;
    m_capacity = 0;
    return h;
  }

 private:
  // Kept out of Reserve, so that the common write saves no registers.
  __attribute__((noinline)) uint8_t* Grow(uint32_t n, ZvErr* status) {
    if (n > 0xFFFFFFFFu - m_position) {
      if (status) *status = kOutOfRange;
      return nullptr;
    }
    const uint32_t need = m_position + n;
    // Zero bytes before the first byte: an address that must not be written,
    // and still no handle.
    if (need == 0) return reinterpret_cast<uint8_t*>(this);
    uint64_t grown = m_capacity ? m_capacity : (m_initial < 16 ? 16 : m_initial);
    while (grown < need) grown *= 2;
    if (grown > 0xFFFFFFFFu) grown = 0xFFFFFFFFu;
    ZvErr err = DSSetHandleSizeOrNewHandle(&m_handle, static_cast<uint32_t>(grown));
    if (err == kNoError && !m_handle) err = kOutOfMemory;
    if (err != kNoError) {
      if (status) *status = kOutOfMemory;
      return nullptr;
    }
    m_capacity = static_cast<uint32_t>(grown);
    uint8_t* p = *m_handle + m_position;
    m_position = need;
    return p;
  }

  UHandle m_handle = nullptr;
  uint32_t m_position = 0;
  uint32_t m_capacity = 0;  // the handle's size (0 without a handle)
  uint32_t m_initial;
};

// The room a flattened list starts with: enough for a type of a few dozen
// records, so that most lists are written without the handle growing.
constexpr uint32_t kInitialOutput = 1024;

// The shared list of a consolidated flattening: the context's list itself,
// or, while a preview serves the context, the list as the previewed
// flattenings would have left it, which they extend without changing the list.
class SharedEntries {
 public:
  SharedEntries(TMTypeList* list, ConsolidatedTypesPreview* preview) : m_list(list), m_preview(preview) {}

  uint32_t Size() const {
    return m_preview ? m_preview->Size(*m_list) : static_cast<uint32_t>(m_list->GetNumTypes());
  }
  const TDR& At(uint32_t i) const { return m_preview ? m_preview->Entry(*m_list, i) : m_list->GetType(i); }
  bool Previewed() const { return m_preview != nullptr; }
  ZvErr Append(const TDR& entry, uint32_t* position) {
    return m_preview ? m_preview->Append(*m_list, entry, position) : m_list->AppendType(entry, position);
  }

 private:
  TMTypeList* m_list;
  ConsolidatedTypesPreview* m_preview;
};

// The consolidated block: records go to the context's shared list, the block
// names them by index.
ZvErr FlattenConsolidated(PersistTDData* context, TDDataWriter& writer, const Entries& list,
                          const uint32_t* values, int32_t oneType, int32_t skipNull) {
  const uint32_t m = list.Count();
  ConsolidatedTypesPreview* preview = ConsolidatedTypesPreview::Serving(context);
  if (context->GetQueueIndices()) {
    int32_t queued = 0;
    if (!oneType || !(preview ? preview->TakeQueuedIndex(&queued) : context->PopQueuedIndex(&queued))) {
      Report(__LINE__, kDbgError, kIdInvalidCall, "invalid call");
      return kGenericFailure;
    }
    writer.WriteVariableSizeField(queued);
    return writer.GetError();
  }

  uint32_t start = 0;
  if (TMTypeList* sharedList = context->GetTypeList(); sharedList && m) {
    SharedEntries shared(sharedList, preview);
    // The types may already stand in the shared list as one run; interned
    // types are equal exactly when they are the same object.
    const uint32_t size = shared.Size();
    for (uint32_t s = 0; !start && s + m <= size; ++s) {
      uint32_t k = 0;
      while (k < m && shared.At(s + k) == list.At(k)) ++k;
      if (k == m) start = s + 1;
    }
    if (!start) {
      for (uint32_t k = 0; k < m; ++k) {
        TDR entry = list.At(k);
        if (entry.IsNull() && skipNull) {
          entry = SharedVoidType();
        } else if (shared.Previewed()) {
          // Asked and reported by the write the preview stands for.
        } else if (entry.IsNull()) {
          Report(__LINE__, kDbgError, kIdNullEntry, "");
        } else {
          AskSanity(entry);
        }
        uint32_t position = 0;
        ZvErr err = shared.Append(entry, &position);
        if (err != kNoError) return err;
        if (k == 0) start = position;
      }
    }
  }
  if (!oneType) writer.WriteVariableSizeField(static_cast<int32_t>(m));
  if (m || oneType) writer.WriteVariableSizeField(static_cast<int32_t>(start));
  if (values) {
    for (uint32_t k = 0; k < m; ++k) writer.WriteVariableSizeField(static_cast<int32_t>(values[k]));
  }
  return writer.GetError();
}

ZvErr FlattenOrdinary(TDDataWriter& writer, const Entries& list, const uint32_t* values, int32_t skipNull) {
  const uint32_t m = list.Count();
  // One type needs no block for its number.
  uint32_t single = 0;
  uint32_t* numbers = &single;
  if (m > 1) {
    numbers = reinterpret_cast<uint32_t*>(DSNewPClr(m * static_cast<uint32_t>(sizeof(uint32_t))));
    if (!numbers) return kOutOfMemory;
  }
  // Patched with the number of records once they are written.
  writer.WriteU32(0);
  ZvErr err = kNoError;
  for (uint32_t k = 0; k < m && err == kNoError; ++k) {
    const TDR& entry = list.At(k);
    if (skipNull && entry.IsNull()) {
      // A skipped entry writes no record and names the record before it.
      numbers[k] = k ? numbers[k - 1] : 0;
      continue;
    }
    AskSanity(entry);
    err = entry.FlattenTDForSaving(&writer, &numbers[k]);
  }
  if (err == kNoError) {
    writer.WriteVariableSizeField(static_cast<int32_t>(m));
    for (uint32_t k = 0; k < m; ++k) {
      writer.WriteVariableSizeField(static_cast<int32_t>(numbers[k]));
      if (values) writer.WriteVariableSizeField(static_cast<int32_t>(values[k]));
    }
  }
  if (numbers != &single) DSDisposePtr(reinterpret_cast<UPtr>(numbers));
  if (err != kNoError) return err;
  if (writer.GetError() != kNoError) {
    Report(__LINE__, kDbgInfo2, kIdSaveError, "Saving type descriptors encountered an error!");
    return writer.GetError();
  }
  return kNoError;
}

// The list's block through a writer over `buffer`. *records receives the
// record count an ordinary block starts with, for the caller to put in the
// word written first for it; it stays 0 for a consolidated block, which has
// none.
ZvErr WriteEntries(PersistTDData* context, OutputBuf* buffer, const Entries& list, const uint32_t* values,
                   int32_t oneType, const Endianizer* e, int32_t skipNull, uint32_t* records) {
  // Every record written is of an entry, which the caller holds until this
  // returns, or of a type an entry holds as a member (the kinds save only
  // their members), and no type changes while it is written: the save table
  // needs no reference of its own.
  TDDataWriter writer(context, buffer, e, TDDataWriter::SavedTypes::kHeldByCaller);
  if (writer.GetError() != kNoError) return writer.GetError();
  if (context->PersistingWithConsolidatedTypes()) {
    return FlattenConsolidated(context, writer, list, values, oneType, skipNull);
  }
  const ZvErr err = FlattenOrdinary(writer, list, values, skipNull);
  if (err == kNoError) *records = writer.GetSaveTableSize();
  return err;
}

ZvErr FlattenEntries(PersistTDData* context, const Entries& list, const uint32_t* values, UHandle* handle,
                     int32_t oneType, const Endianizer* endianizer, int32_t skipNull) {
  if (!handle) {
    Report(__LINE__, kDbgError, kIdNullHandle, "FlattenListOfTypes : Do not pass hdl as NULL in FlattenListOfTypes");
    return kGenericFailure;
  }
  *handle = nullptr;
  if (!context) {
    Report(__LINE__, kDbgInfo2, kIdBadArguments, "FlattenListOfTypes : no persistence context");
    return kBadArgument;
  }
  const Endianizer* e = OrBigEndian(endianizer);
  const uint32_t m = list.Count();
  const uint32_t perEntry = kBytesPerType * (m ? m : 1);
  ListOutputBuf buffer(perEntry > kInitialOutput ? perEntry : kInitialOutput);
  uint32_t records = 0;
  const ZvErr err = WriteEntries(context, &buffer, list, values, oneType, e, skipNull, &records);
  if (err == kNoError && records) {
    if (uint8_t* first = buffer.Start()) e->Copy32b(&records, first);
  }
  UHandle h = buffer.Take();
  if (err != kNoError) {
    if (h) DSDisposeHandle(h);
    return err;
  }
  *handle = h;
  return kNoError;
}

}  // namespace

ZvErr FlattenListOfTypes(PersistTDData* context, const TMTypeList* list, const uint32_t* values, UHandle* handle,
                         int32_t oneType, const Endianizer* endianizer, int32_t skipNull) {
  return FlattenEntries(context, Entries(list), values, handle, oneType, endianizer, skipNull);
}

ZvErr FlattenOneType(PersistTDData* context, const TDR& type, UHandle* handle, const Endianizer* endianizer) {
  if (handle) *handle = nullptr;
  return FlattenEntries(context, Entries(type), nullptr, handle, 1, endianizer, 0);
}

ZvErr FlatSizeOfOneType(PersistTDData* context, const TDR& type, uint32_t* size, const Endianizer* endianizer) {
  if (!size) return kBadArgument;
  *size = 0;
  if (!context) {
    Report(__LINE__, kDbgInfo2, kIdBadArguments, "FlattenListOfTypes : no persistence context");
    return kBadArgument;
  }
  PreflightOutputBuf counter;
  uint32_t records = 0;
  const ZvErr err = WriteEntries(context, &counter, Entries(type), nullptr, 1, OrBigEndian(endianizer), 0, &records);
  if (err == kNoError) *size = counter.GetBytesWritten();
  return err;
}

// --- Previews of consolidated flattenings ------------------------------------------

namespace {

// The previews that live on the thread, the latest first.
__attribute__((tls_model("initial-exec"))) thread_local ConsolidatedTypesPreview* t_previews = nullptr;

}  // namespace

ConsolidatedTypesPreview::ConsolidatedTypesPreview(const PersistTDData* context)
    : m_context(context), m_taken(0), m_previous(t_previews), m_serving(context && !Serving(context)) {
  if (m_serving) t_previews = this;
}

ConsolidatedTypesPreview::~ConsolidatedTypesPreview() {
  // Previews end in the reverse order of their beginning: a serving one is
  // the latest of the thread.
  if (m_serving) t_previews = m_previous;
}

ConsolidatedTypesPreview* ConsolidatedTypesPreview::Serving(const PersistTDData* context) {
  for (ConsolidatedTypesPreview* p = t_previews; p; p = p->m_previous) {
    if (p->m_context == context) return p;
  }
  return nullptr;
}

uint32_t ConsolidatedTypesPreview::Size(const TMTypeList& shared) const {
  return static_cast<uint32_t>(shared.GetNumTypes()) + static_cast<uint32_t>(m_appended.size());
}

const TDR& ConsolidatedTypesPreview::Entry(const TMTypeList& shared, uint32_t i) const {
  const uint32_t real = static_cast<uint32_t>(shared.GetNumTypes());
  if (i < real) return shared.GetType(i);
  return i - real < m_appended.size() ? m_appended[i - real] : GNullTD();
}

ZvErr ConsolidatedTypesPreview::Append(const TMTypeList& shared, const TDR& type, uint32_t* position) {
  // The list the write appends to must be able to hold it.
  if (!shared.HasStorage()) return kGenericFailure;
  try {
    m_appended.push_back(type);
  } catch (...) {
    return kOutOfMemory;
  }
  if (position) *position = Size(shared);
  return kNoError;
}

bool ConsolidatedTypesPreview::TakeQueuedIndex(int32_t* index) {
  if (!m_context->PeekQueuedIndex(m_taken, index)) return false;
  ++m_taken;
  return true;
}

// --- Unflattening ---------------------------------------------------------------------

namespace {

// One value per entry into a new pointer block.
ZvErr ReadValues(uint32_t m, uint32_t** values, uint32_t** block) {
  if (!values) return kNoError;
  *block = reinterpret_cast<uint32_t*>(DSNewPClr(m * static_cast<uint32_t>(sizeof(uint32_t))));
  if (!*block && m) return kOutOfMemory;
  return kNoError;
}

ZvErr UnFlattenConsolidated(TDDataReader& reader, PersistTDData* context, TMTypeList* out, uint32_t** values,
                            int32_t oneType) {
  TMTypeList* shared = context->GetTypeList();
  const int32_t m = oneType ? 1 : reader.ReadVariableSizeField();
  if (reader.GetError() != kNoError) return reader.GetError();
  // The entries of a consolidated block are consecutive entries of the
  // shared list, so a block cannot name more of them than the list holds;
  // with values, each entry also takes at least one word of the input.
  const int32_t sharedSize = shared->GetNumTypes();
  if (m > sharedSize + (oneType ? 1 : 0) || (values && !reader.CheckCountFits(m, 2))) {
    reader.SetError(kOutOfRange);
    return kOutOfRange;
  }
  int32_t start = 0;
  if (m >= 1) start = reader.ReadVariableSizeField();
  if (reader.GetError() != kNoError) return reader.GetError();
  ZvErr err = out->ReserveList(static_cast<uint32_t>(out->GetNumTypes()) + static_cast<uint32_t>(m));
  if (err != kNoError) return err;
  uint32_t* block = nullptr;
  err = ReadValues(static_cast<uint32_t>(m), values, &block);
  if (err != kNoError) return err;
  for (int32_t k = 0; k < m; ++k) {
    // Index 0 stands for the null type; positions beyond the list give it too.
    const int64_t position = static_cast<int64_t>(start) - 1 + k;
    const TDR& entry = position >= 0 ? shared->GetType(static_cast<uint32_t>(position)) : GNullTD();
    if ((err = out->AppendType(entry, nullptr)) != kNoError) break;
    if (block) block[k] = static_cast<uint32_t>(reader.ReadVariableSizeField());
  }
  if (err == kNoError) err = reader.GetError();
  if (err != kNoError) {
    if (block) DSDisposePtr(reinterpret_cast<UPtr>(block));
    return err;
  }
  if (values) *values = block;
  return kNoError;
}

ZvErr UnFlattenOrdinary(TDDataReader& reader, TMTypeList* out, uint32_t** values) {
  // Every record takes at least its size word.
  const uint32_t records = reader.ReadU32();
  if (reader.GetError() != kNoError) return reader.GetError();
  if (!reader.CheckCountFits(records, 2)) return reader.GetError();
  if (reader.ReserveTDLoadTable(records) != kNoError) return reader.GetError();
  for (uint32_t k = 0; k < records; ++k) {
    const TDR type = reader.ConstructEltTD();
    // A record that yields no type failed for the reason the reader keeps
    // (out-of-memory among them), or is malformed.
    if (type.IsNull()) return reader.GetError() != kNoError ? reader.GetError() : kCorruptData;
    if (type.IsRecursiveType() && type.IsQXObjRef()) {
      ZvErr err = InsertRecursiveTypeIntoTable(type);
      if (err != kNoError) return err;
    }
  }
  const int32_t m = reader.ReadVariableSizeField();
  if (reader.GetError() != kNoError) return reader.GetError();
  if (!reader.CheckCountFits(m, values ? 4 : 2)) return reader.GetError();
  ZvErr err = out->ReserveList(static_cast<uint32_t>(out->GetNumTypes()) + static_cast<uint32_t>(m));
  if (err != kNoError) return err;
  uint32_t* block = nullptr;
  err = ReadValues(static_cast<uint32_t>(m), values, &block);
  if (err != kNoError) return err;
  for (int32_t k = 0; k < m && err == kNoError; ++k) {
    const TDR entry(TDImpPtr(reader.RetrieveTDFromLoadTable()), 1);
    if (reader.GetError() != kNoError) break;
    err = out->AppendType(entry, nullptr);
    if (block) block[k] = static_cast<uint32_t>(reader.ReadVariableSizeField());
  }
  if (err == kNoError) err = reader.GetError();
  if (err != kNoError) {
    if (block) DSDisposePtr(reinterpret_cast<UPtr>(block));
    return err;
  }
  if (values) *values = block;
  return kNoError;
}

}  // namespace

ZvErr UnFlattenListOfTypes(PersistTDData* context, const uint8_t* data, uint32_t length, TMTypeList* out,
                           uint32_t** values, int32_t oneType, const Endianizer* endianizer) {
  if (!out) return kBadArgument;
  if (values) *values = nullptr;
  if (!context || (!data && length)) {
    Report(__LINE__, kDbgInfo2, kIdBadArguments, "UnFlattenListOfTypes : no persistence context or data");
    return kBadArgument;
  }
  MemInputBuf input(data, length);
  TDDataReader reader(context, &input, OrBigEndian(endianizer), 0);
  if (context->GetTypeList()) return UnFlattenConsolidated(reader, context, out, values, oneType);
  return UnFlattenOrdinary(reader, out, values);
}

ZvErr UnFlattenListOfTypes(PersistTDData* context, UHandle handle, TMTypeList* out, uint32_t** values,
                           int32_t oneType, const Endianizer* endianizer) {
  if (!out) return kBadArgument;
  if (!handle) {
    if (values) *values = nullptr;
    return kBadArgument;
  }
  return UnFlattenListOfTypes(context, *handle, DSGetHandleSize(handle), out, values, oneType, endianizer);
}

ZvErr UnFlattenOneType(PersistTDData* context, UHandle handle, TDR* out, const Endianizer* endianizer) {
  if (!out) return kBadArgument;
  *out = TDR();
  TMTypeList list;
  if (!list.HasStorage()) return kOutOfMemory;
  ZvErr err = UnFlattenListOfTypes(context, handle, &list, nullptr, 1, endianizer);
  if (err != kNoError) return err;
  const int32_t n = list.GetNumTypes();
  if (n > 1) {
    Report(__LINE__, kDbgError, kIdSeveralTypes, "UnFlattenOneType : We're only supposed to have one type.");
    return kGenericFailure;
  }
  if (n == 1) *out = list.GetType(0);
  return kNoError;
}

// --- Resources -----------------------------------------------------------------------

ZvErr SaveListOfTypes(PersistTDData* context, int32_t file, uint32_t id, _ResourceType type, const TMTypeList* list,
                      const uint32_t* values, int32_t oneType, int32_t skipNull) {
  UHandle handle = nullptr;
  ZvErr err = FlattenListOfTypes(context, list, values, &handle, oneType, BigEndianizer(), skipNull);
  if (err != kNoError) return err;
  err = RAdd(handle, id, type, file, 0);
  if (err != kNoError) DSDisposeHandle(handle);
  return err;
}

ZvErr SaveListOfOneType(PersistTDData* context, int32_t file, uint32_t id, _ResourceType type, const TDR& td) {
  TMTypeList list;
  if (!td.IsNull()) {
    ZvErr err = list.AppendType(td, nullptr);
    if (err != kNoError) return err;
  }
  return SaveListOfTypes(context, file, id, type, &list, nullptr, 1, 0);
}

ZvErr LoadListOfOneType(PersistTDData* context, int32_t file, uint32_t id, _ResourceType type, TDR* out) {
  UHandle handle = nullptr;
  // The handle stays the resource file's: it is read, never disposed here.
  ZvErr err = RGet(id, type, file, &handle);
  if (err != kNoError) return err;
  return UnFlattenOneType(context, handle, out, BigEndianizer());
}
