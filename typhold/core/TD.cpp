// The type implementation base, interning, and the descriptor handles.
//
// Interning rests on three rules kept here: a checked-in implementation is
// never modified (its hash is computed once, before any other thread can see
// it); check-in holds the dictionary lock only for one look-up and one
// insert-or-get, never while children are checked in; and a `TDW` never holds
// a checked-in object.
#include "typhold/TD.h"

#include <cstring>
#include <new>

#include "TDPairMemo.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDDataManager.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/NumericSupport.h"
#include "zorvik/StackOverflowFilter.h"
#include "zorvik/ThMutex.h"

namespace {

const unsigned char kEmptyPStr[1] = {0};
const unsigned char kEmptyCStr[1] = {0};

void ReportNullStream(int32_t line, const char* what) {
  DebugStream ds(__FILE__, line, kDbgInfo2, 0x1f64c203);
  ds << what << ": no stream";
  ds.Process();
}

const char* AsText(const unsigned char* s) { return reinterpret_cast<const char*>(s ? s : kEmptyCStr); }

}  // namespace

ThMutex* TDCreateDictionaryMutex() {
  ThMutex* mutex = nullptr;
  if (ThMutexCreate(&mutex, "DictionaryMutex") != kNoError) return nullptr;
  return mutex;
}

namespace {
// Destroyed in place by the core's placement deletors when its memory manager
// stops; a core started again gets a new, empty dictionary at the same address.
ZVPlacementHolder<TDDictionary> g_typeDictionary;
}  // namespace

TDDictionary& GTDDictionary() { return g_typeDictionary.Get(); }

// --- TDImp: construction and hashing ------------------------------------------

TDImp::TDImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : m_name(name), m_typedef(typedefAttr), m_flags(0) {}

TDImp::~TDImp() {
  m_typedef.reset();
  m_name.reset();
}

int32_t TDImp::RefreshHashValue() const {
  if (IsReadOnlyTD() && HashIsValid()) return CachedHashValue();
  // A name or typedef is an object of its own that a writable handle may
  // edit behind this type's back.
  const bool kept = IsReadOnlyTD() || (!m_name && !m_typedef && HashReadsOwnFieldsOnly());
  return StoreHashValue(ComputeHashValue(), kept);
}

uint32_t TDImp::RefreshTableHash() const {
  if (IsReadOnlyTD() && TableHashIsValid()) return CachedTableHash();
  const uint32_t generation = TDTableHashGeneration();
  const int32_t hash = GetHashValue();
  return StoreTableHash(ComputeTableHash(hash), generation, HashIsKept());
}

void TDImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  hasher.AddPair(m_flags & ~kTDFlagReadOnly, static_cast<uint16_t>(GetTypeCode()));
  hasher.AddPair(m_name ? m_name->GetTableHash() : 0, m_typedef ? m_typedef->GetTableHash() : 0);
}

int32_t TDImp::ComputeHashValue() const {
  uint32_t h = m_flags & ~kTDFlagReadOnly;
  if (m_name) h += static_cast<uint32_t>(m_name->GetHashValue());
  if (m_typedef) h += static_cast<uint32_t>(m_typedef->GetHashValue());
  const int32_t t = GetTypeCode();
  h += static_cast<uint32_t>(t) * static_cast<uint32_t>(t);
  return static_cast<int32_t>(h);
}

int32_t TDImp::IsSameAs(const TDImp& other) const {
  if (HashIsValid() && other.HashIsValid() && CachedHashValue() != other.CachedHashValue()) return 0;
  if ((m_flags | kTDFlagReadOnly) != (other.m_flags | kTDFlagReadOnly)) return 0;
  // The same attribute object, or none on either side, is equal at once:
  // a checked-in probe and entry share their interned attributes.
  const TDNameImp* name = m_name.get();
  const TDNameImp* otherName = other.m_name.get();
  if (name != otherName && (!name || !otherName || !name->IsSameAs(*otherName))) return 0;
  const TDTypedefImp* typedefAttr = m_typedef.get();
  const TDTypedefImp* otherTypedef = other.m_typedef.get();
  if (typedefAttr != otherTypedef && (!typedefAttr || !otherTypedef || !typedefAttr->IsSameAs(*otherTypedef)))
    return 0;
  return GetTypeCode() == other.GetTypeCode() ? 1 : 0;
}

// --- TDImp: interning -----------------------------------------------------------

void TDImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp* c = copy.get();
  c->ClearHashValue();
  c->m_flags = m_flags | kTDFlagReadOnly;
  c->m_name = m_name ? m_name->CheckIn() : TDNameImpPtr();
  c->m_typedef = m_typedef ? m_typedef->CheckIn() : TDTypedefImpPtr();
  if ((m_name && !c->m_name) || (m_typedef && !c->m_typedef)) copy.reset();
}

void TDImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp* c = copy.get();
  c->ClearHashValue();
  c->m_flags = m_flags & ~kTDFlagReadOnly;
  c->m_name = m_name ? m_name->Clone() : TDNameImpPtr();
  c->m_typedef = m_typedef ? m_typedef->Clone() : TDTypedefImpPtr();
}

namespace {

// The part of check-in after a look-up found nothing: out of line, so that
// a hit does not pay for its registers.
__attribute__((noinline)) TDImpPtr CheckInCopy(const TDImp& imp) {
  TDDictionary& dict = g_typeDictionary.Get();
  TDImpPtr copy = imp.MakeEmptyImp();
  if (!copy) return copy;
  // Children and attributes take their own dictionaries' locks one at a
  // time; no lock is held here.
  imp.MemberCheckIn(copy);
  // A member that could not be checked in (memory ran out) has emptied the
  // copy: a half-made type is never published.
  if (!copy) return copy;
  // The copy is read-only now: its hashes and its kept answers are stored
  // before it is published.
  copy->GetTableHash();
  copy->KeepAnswers();
  // Another thread may have inserted an equal type meanwhile; then that one
  // is the result and the copy dies. Without a table or memory for an entry
  // the copy is returned un-interned.
  dict.InsertOrGet(copy);
  return copy;
}

}  // namespace

TDImpPtr TDImp::CheckIn() const {
  TDImpPtr found = g_typeDictionary.Get().Lookup(*this);
  if (found) return found;
  return CheckInCopy(*this);
}

TDImpPtr TDImp::CloneOrCheckOut() const {
  TDImpPtr copy = MakeEmptyImp();
  if (copy) MemberCloneOrCheckOut(copy);
  return copy;
}

// --- TDImp: base behaviour of the slots -------------------------------------------

// GetFlatSizeForSaving and FlattenTDForSaving, the frame of a type record
// around the kind's payload, are defined with the record reader
// (TDTypeRecords.cpp).

ZvErr TDImp::ConstructTD(TDDataReader*) {
  ClearHashValue();
  return kNoError;
}

int32_t TDImp::EphemeralizeTD(int32_t keep) {
  ClearHashValue();
  if (IsFunction()) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4a0103, "EphemeralizeTD on functionCode?");
    return 0;
  }
  const int32_t previous = (m_flags & kTDFlagEphemeral) ? 1 : 0;
  if (keep == 0) m_flags |= kTDFlagEphemeral;
  return previous;
}

int32_t TDImp::UnephemeralizeTD(int32_t keep) {
  const int32_t previous = (m_flags & kTDFlagEphemeral) ? 1 : 0;
  // Only a real change touches the object: asking (keep = 1) must leave a
  // shared checked-in type, and its cached hash, alone.
  if (keep == 0 && !IsFunction()) {
    ClearHashValue();
    m_flags &= ~kTDFlagEphemeral;
  }
  return previous;
}

int TDImp::AlignDatumCore(int offset, ITargetPlatformAlignment* alignment) const {
  int32_t a = alignment ? alignment->GetDataAlignment() : TDGetDSAlign();
  if (a <= 1) return offset;
  const int32_t g = GetAlignment(alignment);
  if (g <= a) a = g ? g : 1;
  if (a <= 1) return offset;
  return ((offset + a - 1) / a) * a;
}

ZvErr TDImp::InflateDefData(void* data, int32_t f1, int32_t f2, int32_t) const {
  if (f1 == 0 && f2 != 0 && data) std::memset(data, 0, static_cast<size_t>(DataSizeCore(nullptr)));
  return kNoError;
}

uint32_t TDImp::FlatDataSize(QXDataWriter*, const void*) const {
  return static_cast<uint32_t>(DataSizeCore(nullptr));
}

int32_t TDImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  if (IsBoolU16()) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4a0104, "Can't unflatten old style boolean.");
    // Its words were written as they lay in memory, in no byte order a
    // reader could undo: whatever was read would stand for another truth
    // value on another host. The read fails instead.
    if (reader && count > 0) {
      reader->SetError(kNotSupported);
      if (error) *error = kNotSupported;
      return 0;
    }
  }
  const int32_t bytes = count * DataSizeCore(nullptr);
  if (!reader || bytes < 0) {
    if (reader) reader->SetError(kOutOfRange);
    else ReportNullStream(__LINE__, "ReadData");
    return 0;
  }
  return static_cast<int32_t>(reader->ReadBytes(data, static_cast<uint32_t>(bytes)));
}

int32_t TDImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  if (IsBoolU16()) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4a0105, "Can't flatten old style boolean.");
    // No reader takes these words back (see ReadData): a write that answered
    // success would leave bytes that nothing can read. It fails as the read
    // does.
    if (writer && count > 0) {
      writer->SetError(kNotSupported);
      if (error) *error = kNotSupported;
      return 0;
    }
  }
  if (!writer) {
    ReportNullStream(__LINE__, "WriteData");
    if (error) *error = kBadArgument;
    return 0;
  }
  const int32_t bytes = count * DataSizeCore(nullptr);
  if (bytes < 0) writer->SetError(kOutOfRange);
  const int32_t written = bytes < 0 ? 0 : static_cast<int32_t>(writer->WriteBytes(data, static_cast<uint32_t>(bytes)));
  if (error) *error = writer->GetError();
  return written;
}

ZvErr TDImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  const int32_t code = GetTypeCode();
  const int32_t low = code & 0xFF;
  if (low >= 1 && low <= 30) {
    std::memcpy(dst, src, static_cast<size_t>(NumSize(code)));
    return kNoError;
  }
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x7d4a0107);
  ds << "CopyData bad type=" << code;
  ds.Process();
  return kBadArgument;
}

bool TDImp::CopyDataConvertDestOverride(const TDImp*, const void*, void*, int32_t, int32_t&) const { return false; }

ZvErr TDImp::CopyDataConvertCore(const TDImp*, const void*, void*, int32_t) const { return kNoError; }

ZvErr TDImp::ResetToDefaultData(void* data) const {
  std::memset(data, 0, static_cast<size_t>(DataSizeCore(nullptr)));
  return kNoError;
}

int32_t TDImp::CompareClassData(int32_t a, const void*, const TDImp*, TDImp** found) const {
  if (found) *found = nullptr;
  return a;
}

void TDImp::PrintDebugStr(const unsigned char* prefix) const {
  if (m_name) m_name->PrintDebugStr(prefix);
  if (m_typedef) m_typedef->PrintDebugStr(prefix);
  DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
  ds << AsText(prefix) << "attributes = " << static_cast<int32_t>(m_flags);
  ds.Process();
}

void TDImp::SetGenericness(int32_t generic) {
  ClearHashValue();
  if (generic) m_flags |= kTDFlagGeneric;
  else m_flags &= ~kTDFlagGeneric;
}

void TDImpClearMemory(void* data, const TDImp& imp, int32_t clear) {
  if (clear && data) std::memset(data, 0, static_cast<size_t>(imp.DataSizeCore(nullptr)));
}

// --- TDImp: common members ------------------------------------------------------

const unsigned char* TDImp::GetNamePStr() const {
  const unsigned char* p = m_name ? m_name->GetNamePStr() : nullptr;
  return p ? p : kEmptyPStr;
}

ZvErr TDImp::SetName(const unsigned char* cstr) {
  const size_t length = cstr ? std::strlen(reinterpret_cast<const char*>(cstr)) : 0;
  return SetNameString(std::string(reinterpret_cast<const char*>(cstr ? cstr : kEmptyCStr), length));
}

ZvErr TDImp::SetNameString(const std::string& name) {
  ClearHashValue();
  if (name.empty()) {
    m_name.reset();
    return kNoError;
  }
  // An interned name is shared by every type that carries it: it is
  // replaced, never edited in place.
  if (m_name && TheNameDictionary().Lookup(*m_name).get() != m_name.get()) {
    return m_name->SetNameString(name);
  }
  TDNameImp* fresh = new (std::nothrow) TDNameImp(nullptr, 0);
  if (!fresh) {
    m_name.reset();
    return kOutOfMemory;
  }
  TDNameImpPtr holder(fresh);
  const ZvErr err = fresh->SetNameString(name);
  if (err != kNoError) {
    m_name.reset();
    return err;
  }
  m_name = holder;
  return kNoError;
}

ZvErr TDImp::SetNamePStr(const unsigned char* pstr) {
  char buffer[256];
  if (pstr) {
    std::memcpy(buffer, pstr + 1, pstr[0]);
    buffer[pstr[0]] = 0;
  } else {
    buffer[0] = 0;
  }
  return SetName(reinterpret_cast<const unsigned char*>(buffer));
}

void TDImp::SetNameImpPtr(const TDNameImpPtr& name) {
  ClearHashValue();
  m_name = name;
}

void TDImp::SetTypedef(const TDTypedefImpPtr& typedefAttr) {
  ClearHashValue();
  m_typedef = typedefAttr;
}

void TDImp::SetNoSelectMask(int32_t on) { SetFlagBits(kTDFlagNoSelect, on != 0); }

void TDImp::SetFlagBits(uint32_t bits, bool on) {
  ClearHashValue();
  if (on) m_flags |= bits;
  else m_flags &= ~bits;
}

// --- Handles ------------------------------------------------------------------

TD::TD(const TDImpPtr& imp, int32_t valid) : m_imp(valid ? imp : GNullImpPtr()) {}

TDR::TDR(const TDImpPtr& imp, int32_t valid) {
  if (valid && imp) m_imp = imp;
}

TDR::TDR(const TDImpPtr& imp, int32_t kindResult, int32_t) {
  if (kindResult) m_imp = imp;
}

TDW::TDW(const TDImpPtr& imp, int32_t valid) {
  if (valid && imp && !imp->IsReadOnlyTD()) m_imp = imp;
}

TDW::TDW(const TDImpPtr& imp, int32_t kindResult, int32_t) {
  if (kindResult && imp && !imp->IsReadOnlyTD()) m_imp = imp;
}

TDR TDW::CheckIn() const {
  if (!m_imp) return GNullTD();
  return TDR(m_imp->CheckIn(), 1);
}

TDW TDR::CheckOut() const {
  if (!m_imp) return TDW();
  return TDW(m_imp->CloneOrCheckOut(), 1);
}

TDW TDW::Clone() const {
  if (!m_imp) return TDW();
  return TDW(m_imp->CloneOrCheckOut(), 1);
}

// --- Handles: data operations -----------------------------------------------------

int32_t TD::DataSizeCore(ITargetPlatformAlignment* alignment) const {
  return m_imp ? m_imp->DataSizeCore(alignment) : 0;
}

int TD::AlignDatumCore(int offset, ITargetPlatformAlignment* alignment) const {
  return m_imp ? m_imp->AlignDatumCore(offset, alignment) : offset;
}

DataShapes TD::DataShape() const { return m_imp ? m_imp->DataShape(1) : kDataShapePlain; }
DataShapes TD::FlatDataShape() const { return m_imp ? m_imp->DataShape(0) : kDataShapePlain; }
int32_t TD::DefinedType(int32_t a) const { return m_imp ? m_imp->DefinedType(a) : 0; }

ZvErr TD::InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const {
  const TDDefaultDataScope scope;
  return m_imp ? m_imp->InflateDefData(data, f1, f2, f3) : kBadArgument;
}

ZvErr TD::DeflateData(void* begin, void* end, int32_t a) const {
  if (!m_imp) return kNoError;
  NormalHandleAllocationInterface alloc;
  return m_imp->DeflateData(begin, end, a, alloc);
}

ZvErr TD::DeflateData(void* data, int32_t a) const {
  if (!m_imp) return kNoError;
  NormalHandleAllocationInterface alloc;
  return m_imp->DeflateData(data, static_cast<char*>(data) + m_imp->DataSizeCore(nullptr), a, alloc);
}

ZvErr TD::ShrinkData(void* begin, void* end, int32_t a, const HandleAllocationInterface& alloc) const {
  if (!m_imp || !(begin < end)) return kNoError;
  return m_imp->ShrinkData(begin, end, a, alloc);
}

uint32_t TD::FlatDataSize(QXDataWriter* writer, const void* data) const {
  return m_imp ? m_imp->FlatDataSize(writer, data) : 0;
}

int32_t TD::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* err) const {
  if (!m_imp || (err && *err)) return 0;
  // What the data preallocates by type (bounded strings, fixed arrays) is
  // not paid for by the input: one budget for the whole read.
  const TDDefaultDataScope scope;
  return m_imp->ReadData(reader, data, count, err);
}

int32_t TD::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* err) const {
  if (!m_imp || (err && *err)) return 0;
  return m_imp->WriteData(writer, data, count, err);
}

namespace {

struct CopyArgs {
  const TDImp* imp;
  const void* src;
  void* dst;
  int32_t flags;
  const QXContext* context;
};

ZvErr GuardedCopy(void* p) {
  // Nested variants are copied through here, one level each: every level
  // first makes sure that the stack has room for it.
  ZVCheckStack();
  const CopyArgs* a = static_cast<const CopyArgs*>(p);
  return a->imp->CopyData(a->src, a->dst, a->flags, a->context);
}

}  // namespace

ZvErr TD::CopyData(const void* src, void* dst, const QXContext* context, int32_t flags) const {
  if (!src || !dst) return kBadArgument;
  if (!m_imp) return kGenericFailure;
  // Deeply nested data may exhaust the stack: the copy checks the stack at
  // each level of nesting, and the guard turns running out into 125.
  CopyArgs args{m_imp.get(), src, dst, flags, context};
  return ZVRunStackGuarded(&GuardedCopy, &args);
}

namespace {

ZvErr ConvertDatum(const TDImp& source, const TDImp& destination, const void* src, void* dst, int32_t flags) {
  int32_t result = 0;
  if (destination.CopyDataConvertDestOverride(&source, src, dst, flags, result)) return result;
  return source.CopyDataConvertCore(&destination, src, dst, flags);
}

}  // namespace

ZvErr TDCopyDataConvertImp(const TDImp& source, const TDImp& destination, const void* src, void* dst,
                           int32_t flags) {
  // Where both data are nothing, the conversion is a walk over the two types
  // alone, answered by them and the flags: a pair that recurs is converted
  // once. A failure is walked again wherever it recurs, with its report
  // (though every walk ends at its first failure).
  if (source.PairForks(&destination) && source.HasNoData() && destination.HasNoData()) {
    return TDRememberedPair(&source, &destination, TDPairMemo::Key(TDPairMemo::kConvert, flags),
                            [&] { return ConvertDatum(source, destination, src, dst, flags); }, false);
  }
  return ConvertDatum(source, destination, src, dst, flags);
}

namespace {

ZvErr CopyDataConvertImp(const TDImp* source, const TD& destinationType, const void* src, void* dst,
                         int32_t flags) {
  if (!src || !dst) return kBadArgument;
  const TDImp* destination = destinationType.GetImp();
  if (!source || !destination) return kGenericFailure;
  return TDCopyDataConvertImp(*source, *destination, src, dst, flags);
}

}  // namespace

ZvErr TDR::CopyDataConvert(const TD& destinationType, const void* src, void* dst, int32_t flags) const {
  return CopyDataConvertImp(m_imp.get(), destinationType, src, dst, flags);
}

ZvErr TDW::CopyDataConvert(const TD& destinationType, const void* src, void* dst, int32_t flags) const {
  return CopyDataConvertImp(m_imp.get(), destinationType, src, dst, flags);
}

ZvErr TD::ResetToDefaultData(void* data) const {
  if (!data) return kBadArgument;
  if (!m_imp) return kGenericFailure;
  const TDDefaultDataScope scope;
  return m_imp->ResetToDefaultData(data);
}

int32_t TD::VerifyData(const void* data, const QXContext* context) const {
  return m_imp ? m_imp->VerifyData(data, context) : 0x100000;
}

int32_t TD::CompareClassData(int32_t a, const void* data, const TDR& other, TDR* classOut) const {
  if (!data) return kBadArgument;
  if (!m_imp) return kGenericFailure;
  TDImp* found = nullptr;
  const int32_t result = m_imp->CompareClassData(a, data, other.GetImp(), &found);
  if (classOut) *classOut = found ? TDR(TDImpPtr(found), 1) : TDR(m_imp, 1);
  return result;
}

ZvErr TD::FlattenTDForSaving(TDDataWriter* writer, uint32_t* index) const {
  if (!m_imp) return kGenericFailure;
  int32_t i = -1;
  ZvErr err = m_imp->FlattenTDForSaving(writer, &i);
  // A record written now gets its number once it is complete.
  if (err == kNoError && i < 0) {
    uint32_t number = 0;
    err = writer->AppendTDToSaveTable(m_imp, &number);
    i = static_cast<int32_t>(number);
  }
  if (index) *index = static_cast<uint32_t>(i);
  return err;
}

ZvErr TD::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const {
  if (!m_imp) return kGenericFailure;
  if (size) *size = 0;
  int32_t index = -1;
  ZvErr err = m_imp->GetFlatSizeForSaving(size, writer, &index);
  // Sized now, written later: a later FlattenTDForSaving on this writer
  // finds the type saved and writes nothing.
  if (err == kNoError && index < 0) err = writer->AppendTDToSaveTable(m_imp, nullptr);
  return err;
}

// --- Handles: names, typedefs and flags ----------------------------------------------

ZvErr TD::GetName(std::string* out) const {
  if (!m_imp) return kGenericFailure;
  const TDNameImpPtr& name = m_imp->GetNameNoCopy();
  if (!name) return kNoError;
  return name->GetNarrowName(out);
}

const unsigned char* TD::GetNamePStr() const { return m_imp ? m_imp->GetNamePStr() : kEmptyPStr; }

TDRName TDR::GetName() const {
  if (!m_imp || !m_imp->GetNameNoCopy()) return TDRName();
  return TDRName(m_imp->GetNameNoCopy(), TDRName::ShareTag());
}

TDRTypedef TDR::GetTypedef() const {
  if (!m_imp || !m_imp->GetTypedefNoCopy()) return TDRTypedef(TDTypedefImpPtr());
  return TDRTypedef(m_imp->GetTypedefNoCopy(), TDRTypedef::ShareTag());
}

TDWName TDW::GetName() const {
  if (!m_imp) return TDWName();
  return TDWName(m_imp->GetNameNoCopy());
}

TDWTypedef TDW::GetTypedef() const {
  if (!m_imp || !m_imp->GetTypedefNoCopy()) return TDWTypedef(TDWTypedef::NullTag());
  return TDWTypedef(m_imp->GetTypedefNoCopy());
}

ZvErr TDW::SetName(const std::string& name) {
  if (!m_imp) return kGenericFailure;
  return m_imp->SetNameString(name);
}

ZvErr TDW::SetName(const unsigned char* cstr) {
  if (!m_imp) return kGenericFailure;
  return m_imp->SetName(cstr);
}

ZvErr TDW::SetName(const TDWName& name) {
  if (!m_imp) return kGenericFailure;
  m_imp->SetNameImpPtr(name.Get() ? name.GetNameImpPtr() : TDNameImpPtr());
  return kNoError;
}

ZvErr TDW::SetNamePStr(const unsigned char* pstr) {
  if (!m_imp) return kGenericFailure;
  return m_imp->SetNamePStr(pstr);
}

ZvErr TDW::SetTypedef(const TDWTypedef& typedefAttr) {
  if (!m_imp) return kGenericFailure;
  m_imp->SetTypedef(typedefAttr.Get() ? typedefAttr.GetTypedefImpPtr() : TDTypedefImpPtr());
  return kNoError;
}

ZvErr TDW::RemoveName() {
  if (!m_imp) return kGenericFailure;
  m_imp->SetNameImpPtr(TDNameImpPtr());
  return kNoError;
}

ZvErr TDW::RemoveTypedef() {
  if (!m_imp) return kGenericFailure;
  m_imp->SetTypedef(TDTypedefImpPtr());
  return kNoError;
}

ZvErr TDW::SetNoSelectMask(int32_t on) {
  if (!m_imp) return kGenericFailure;
  m_imp->SetNoSelectMask(on);
  return kNoError;
}

int32_t TDW::EphemeralizeTD() { return m_imp ? m_imp->EphemeralizeTD(0) : 0; }
int32_t TDW::UnephemeralizeTD() { return m_imp ? m_imp->UnephemeralizeTD(0) : 0; }

ZvErr TDW::SetGenericness(int32_t generic) {
  if (!m_imp) return kGenericFailure;
  m_imp->SetGenericness(generic);
  return kNoError;
}

// --- Handles: debug output -----------------------------------------------------------

int32_t TD::PrintDebugStr(const unsigned char* prefix) const {
  // The prefix and one more tab fit a 256-byte buffer.
  char inner[256];
  size_t n = prefix ? std::strlen(AsText(prefix)) : 0;
  if (n > 254) n = 254;
  std::memcpy(inner, AsText(prefix), n);
  inner[n] = '\t';
  inner[n + 1] = 0;
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
    inner[n] = 0;
    ds << inner << "TypeDescriptor {";
    inner[n] = '\t';
    ds.Process();
  }
  if (m_imp) {
    m_imp->PrintDebugStr(reinterpret_cast<const unsigned char*>(inner));
  } else {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
    ds << inner << "NULL";
    ds.Process();
  }
  DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
  ds << inner << "}";
  ds.Process();
  return 0;
}

void ToDebugStream(DebugStream& ds, const TD& type) {
  const unsigned char* name = type.GetNamePStr();
  char text[256];
  std::memcpy(text, name + 1, name[0]);
  text[name[0]] = 0;
  ds << "[TD \"" << text << "\"]";
}

uint32_t ArrayFlatDataSizeRecursive(QXDataWriter* writer, const TDImp* elt, const void* first, int32_t nDims,
                                    const int32_t* countsAndStrides) {
  if (nDims <= 0) return elt->FlatDataSize(writer, first);
  const int32_t count = countsAndStrides[0];
  const int32_t stride = countsAndStrides[1];
  uint32_t total = 0;
  const char* p = static_cast<const char*>(first);
  for (int32_t i = 0; i < count; ++i, p += stride) {
    total += ArrayFlatDataSizeRecursive(writer, elt, p, nDims - 1, countsAndStrides + 2);
  }
  return total;
}

// --- Comparison ----------------------------------------------------------------------

int32_t TDImp::CmpTD(const TDImp* other, int32_t, int32_t) const {
  return GetTypeCode() == other->GetTypeCode() ? 0 : kCmpTDTypesDiffer;
}

bool TDImp::CmpTDOverride(const TDImp*, int32_t, int32_t&) const { return false; }

bool TDImp::ConversionIsLossless(const TDImp* other) const { return GetTypeCode() == other->GetTypeCode(); }

int32_t TDImp::CmpTDCommon(const TDImp* other, int32_t options) const {
  if (!PairForks(other)) return CmpTDPair(other, options);
  return TDRememberedPair(this, other, TDPairMemo::Key(TDPairMemo::kCmpTD, options),
                          [this, other, options] { return CmpTDPair(other, options); });
}

int32_t TDImp::CmpTDPair(const TDImp* other, int32_t options) const {
  const TDImp* a = this;
  const TDImp* b = other;
  bool tA = static_cast<bool>(a->m_typedef);
  bool tB = static_cast<bool>(b->m_typedef);
  // With the typedef level handled, a type that carries a typedef counts as
  // unnamed: its name belongs to the typedef instance.
  bool nA = a->m_name && !((options & kCmpTDTypedefHandled) && tA);
  bool nB = b->m_name && !((options & kCmpTDTypedefHandled) && tB);
  if ((options & kCmpTDIgnoreTypedefs) && (tA || tB)) {
    tA = tB = false;
    if (options & kCmpTDTypedefHandled) {
      nA = static_cast<bool>(a->m_name);
      nB = static_cast<bool>(b->m_name);
    }
  }
  int32_t result = 0;
  if (options & kCmpTDNames) {
    if (nA != nB) result = kCmpTDNamesDiffer;
    else if (nA && nB && a->m_name->CmpTDName(*b->m_name) != 0) result = kCmpTDNamesDiffer;
  }
  int32_t t2 = options;
  if (t2 & kCmpTDNamesAtEveryLevel) t2 |= kCmpTDNames;
  if (t2 & kCmpTDTypedefHandled) {
    t2 &= ~kCmpTDTypedefHandled;
  } else {
    const int32_t d = (options & kCmpTDTypedefAs100)          ? kCmpTDTypesDiffer
                      : (options & kCmpTDTypedefPresenceOnly) ? 0
                      : (options & kCmpTDTypedefAs20)         ? kCmpTDTypedefsDiffer20
                                                              : kCmpTDTypedefsDiffer;
    if (!(options & kCmpTDTypedefPresenceOnly) && tA && tB) {
      if (a->m_typedef->CmpTDTypedef(*b->m_typedef, t2) != 0) result |= d;
      return result | CmpTDCommon(other, t2 | kCmpTDTypedefHandled);
    }
    if (tA != tB) return result | d | CmpTDCommon(other, t2 | kCmpTDTypedefHandled);
  }
  if (b->CmpTDOverride(a, t2, result)) return result;
  if (t2 & kCmpTDFlags) {
    uint32_t fa = a->m_flags & ~kTDFlagReadOnly;
    uint32_t fb = b->m_flags & ~kTDFlagReadOnly;
    if ((fa & kTDFlagKind) && (fb & kTDFlagKind)) {
      fa &= ~kTDFlagEphemeral;
      fb &= ~kTDFlagEphemeral;
    }
    if (fa != fb || a->GetTypeCode() != b->GetTypeCode() || nA != nB) result |= kCmpTDTypesDiffer;
  }
  if ((t2 & kCmpTDGenericFlag) && ((a->m_flags ^ b->m_flags) & kTDFlagGeneric)) result |= kCmpTDTypesDiffer;
  if ((t2 & kCmpTDEphemeralFlag) && ((a->m_flags ^ b->m_flags) & kTDFlagEphemeral)) result |= kCmpTDTypesDiffer;
  return result | a->CmpTD(b, t2, result);
}

int32_t TDImp::CompareForSortingCommon(const TDImp* other) const {
  if (!PairForks(other)) return CompareForSortingPair(other);
  return TDRememberedPair(this, other, TDPairMemo::Key(TDPairMemo::kSorting, 0),
                          [this, other] { return CompareForSortingPair(other); });
}

bool TDImp::ConversionIsLosslessCommon(const TDImp* other) const {
  if (!PairForks(other)) return ConversionIsLossless(other);
  return TDRememberedPair(this, other, TDPairMemo::Key(TDPairMemo::kLossless, 0),
                          [this, other] { return ConversionIsLossless(other) ? 1 : 0; }) != 0;
}

int32_t TDImp::CompareForSortingPair(const TDImp* other) const {
  const int32_t codeDiff = static_cast<int32_t>(GetTypeCode()) - static_cast<int32_t>(other->GetTypeCode());
  if (codeDiff) return codeDiff;
  if (static_cast<bool>(m_name) != static_cast<bool>(other->m_name)) return m_name ? 1 : -1;
  if (m_name) {
    const int32_t c = m_name->CompareForSorting(*other->m_name);
    if (c) return c;
  }
  if (static_cast<bool>(m_typedef) != static_cast<bool>(other->m_typedef)) return m_typedef ? 1 : -1;
  if (m_typedef) {
    const int32_t c = m_typedef->CompareForSorting(*other->m_typedef);
    if (c) return c;
  }
  return CompareForSorting(other);
}

int32_t TD::CmpTD(const TD& other, int32_t options) const {
  if (m_imp == other.m_imp) return 0;
  if (!m_imp || !other.m_imp) return kCmpTDTypesDiffer;
  return m_imp->CmpTDCommon(other.m_imp.get(), options);
}

int32_t TD::CompareForSorting(const TD& other) const {
  if (m_imp == other.m_imp) return 0;
  if (!m_imp) return -1;
  if (!other.m_imp) return 1;
  return m_imp->CompareForSortingCommon(other.m_imp.get());
}

namespace {

// Finds the direct children of a node through its traversal: the root is
// visited first, every child answers "do not descend".
struct ChildScan {
  const TDImp* root;
  bool rootSeen;
  int32_t count;
  TDImp* first;
};

TDTraverseValue ScanChild(TDImp* node, void* user, TDImpPtr*) {
  ChildScan* scan = static_cast<ChildScan*>(user);
  if (!scan->rootSeen && node == scan->root) {
    scan->rootSeen = true;
    return kTDTraverseContinue;
  }
  if (scan->count++ == 0) scan->first = node;
  return kTDTraverseSkipChildren;
}

bool RecurseAlways(TDImp*, void*) { return true; }

// A cluster of exactly one element stands for that element.
const TDImp* UnwrapSingleElementClusters(const TDImp* imp) {
  while (imp && imp->IsClust()) {
    ChildScan scan{imp, false, 0, nullptr};
    const_cast<TDImp*>(imp)->TraverseSelf(&ScanChild, &scan, &RecurseAlways);
    if (scan.count != 1 || !scan.first) break;
    imp = scan.first;
  }
  return imp;
}

}  // namespace

int32_t TD::CompareTDForCopy(const TD& other) const {
  if (m_imp == other.m_imp) return 0;
  if (!m_imp || !other.m_imp) return kCmpTDTypesDiffer;
  const TDImp* a = UnwrapSingleElementClusters(m_imp.get());
  const TDImp* b = UnwrapSingleElementClusters(other.m_imp.get());
  if (!a->PairForks(b)) return a->CmpTD(b, kCmpTDForCopy, 0);
  return TDRememberedPair(a, b, TDPairMemo::Key(TDPairMemo::kForCopy, 0),
                          [a, b] { return a->CmpTD(b, kCmpTDForCopy, 0); });
}

bool TD::ConversionIsLossless(const TD& other) const {
  if (m_imp == other.m_imp) return true;
  if (!m_imp || !other.m_imp) return false;
  return m_imp->ConversionIsLosslessCommon(other.m_imp.get());
}

// --- Traversal -----------------------------------------------------------------------

TDTraverseValue TDImp::TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc, TDImpPtr* replaceSlot) {
  const TDTraverseValue r = visit(this, user, replaceSlot);
  return r == kTDTraverseSkipChildren ? kTDTraverseContinue : r;
}

TDTraverseValue TDImp::TraverseSelf(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse) {
  TDImpPtr slot;
  return TraverseTD(visit, user, shouldRecurse, &slot);
}

namespace {

struct ReadOnlyAdapter {
  TDTraverseValue (*visit)(const TDR&, void*);
  void* user;
  bool (*shouldRecurse)(const TDR&);
};

TDTraverseValue VisitAsTDR(TDImp* node, void* user, TDImpPtr*) {
  const ReadOnlyAdapter* a = static_cast<const ReadOnlyAdapter*>(user);
  const TDR handle(TDImpPtr(node), 1);
  return a->visit(handle, a->user);
}

bool RecurseAsTDR(TDImp* node, void* user) {
  const ReadOnlyAdapter* a = static_cast<const ReadOnlyAdapter*>(user);
  const TDR handle(TDImpPtr(node), 1);
  return a->shouldRecurse(handle);
}

struct WritableAdapter {
  TDTraverseValue (*visit)(TDW&, void*, bool*);
  void* user;
  bool (*shouldRecurse)(TDW&);
};

TDTraverseValue VisitAsTDW(TDImp* node, void* user, TDImpPtr* replaceSlot) {
  const WritableAdapter* a = static_cast<const WritableAdapter*>(user);
  TDW handle(TDImpPtr(node), 1);  // a checked-in node is a null TDW
  bool replace = false;
  const TDTraverseValue r = a->visit(handle, a->user, &replace);
  if (replace && replaceSlot) *replaceSlot = handle.GetImpPtr();
  return r;
}

bool RecurseAsTDW(TDImp* node, void* user) {
  const WritableAdapter* a = static_cast<const WritableAdapter*>(user);
  TDW handle(TDImpPtr(node), 1);
  return a->shouldRecurse(handle);
}

struct KeptQuery {
  TDVisitProc visit;
  void* user;
  uint32_t bit;
};

TDTraverseValue VisitKept(TDImp* node, void* user, TDImpPtr* slot) {
  const KeptQuery* q = static_cast<const KeptQuery*>(user);
  return q->visit(node, q->user, slot);
}

// Descends only into the types whose kept answers say the query can still
// find something below them.
bool RecurseKept(TDImp* node, void* user) {
  return (node->KeptAnswers() & static_cast<const KeptQuery*>(user)->bit) != 0;
}

// Runs a query over a tree, in the order of the whole walk, leaving out the
// sub-trees in which the kept answer `bit` says it finds nothing; 0 for the
// null descriptor.
TDTraverseValue Query(TDImp* imp, TDVisitProc visit, void* user, uint32_t bit) {
  if (!imp || !(imp->KeptAnswers() & bit)) return 0;
  KeptQuery q{visit, user, bit};
  return imp->TraverseSelf(&VisitKept, &q, &RecurseKept);
}

TDTraverseValue StopAtBool(TDImp* n, void*, TDImpPtr*) { return n->IsBool() ? kTDTraverseStop : 0; }
TDTraverseValue StopAtTypedef(TDImp* n, void*, TDImpPtr*) { return n->GetTypedefNoCopy() ? kTDTraverseStop : 0; }
TDTraverseValue StopAtVariant(TDImp* n, void*, TDImpPtr*) {
  if (n->IsQxVariant()) return kTDTraverseStop;
  return n->IsRefnum() ? kTDTraverseSkipChildren : 0;
}
TDTraverseValue StopAtVariantOrClass(TDImp* n, void*, TDImpPtr*) {
  if (n->IsQxVariant() || n->IsUDClassInst()) return kTDTraverseStop;
  return n->IsRefnum() ? kTDTraverseSkipChildren : 0;
}
TDTraverseValue StopAtUnpathedTypedef(TDImp* n, void*, TDImpPtr*) {
  const TDTypedefImpPtr& t = n->GetTypedefNoCopy();
  return (t && !t->HasVIPath()) ? kTDTraverseStop : 0;
}
TDTraverseValue StopAtEnum(TDImp* n, void*, TDImpPtr*) { return n->HasEnum() ? kTDTraverseStop : 0; }
TDTraverseValue StopAtContext(TDImp* n, void* user, TDImpPtr*) {
  if (const QXContext* c = n->GetContext()) {
    *static_cast<const QXContext**>(user) = c;
    return kTDTraverseStop;
  }
  return 0;
}
TDTraverseValue StopAtHeldContext(TDImp* n, void*, TDImpPtr*) { return n->HoldsContext() ? kTDTraverseStop : 0; }
TDTraverseValue StopAtOtherContext(TDImp* n, void* user, TDImpPtr*) {
  return (n->HoldsContext() && n->GetContext() != static_cast<const QXContext*>(user)) ? kTDTraverseStop : 0;
}
TDTraverseValue SetContextOf(TDImp* n, void* user, TDImpPtr*) {
  // Checked-in types are shared and immutable; their subtrees are too.
  if (n->IsReadOnlyTD()) return kTDTraverseSkipChildren;
  n->SetContext(static_cast<const QXContext*>(user));
  return 0;
}

// The kept answers of a type's children, gathered by a walk that visits the
// type and then each child without descending further.
struct ChildAnswers {
  bool rootSeen = false;
  uint32_t bits = 0;
  uint32_t types = 1;  // the type itself, then what its children expand to
  uint32_t many = 0;   // the children that expand to many element types
};

TDTraverseValue GatherChildAnswers(TDImp* node, void* user, TDImpPtr*) {
  ChildAnswers* gathered = static_cast<ChildAnswers*>(user);
  if (!gathered->rootSeen) {
    gathered->rootSeen = true;
    return kTDTraverseContinue;
  }
  const uint32_t kept = node->KeptAnswers();
  gathered->bits |= kept;
  if (gathered->types < TDImp::kTDKeptManyTypes) gathered->types += kept >> TDImp::kTDKeptSizeShift;
  if (kept & TDImp::kTDKeptMany) ++gathered->many;
  return kTDTraverseSkipChildren;
}

}  // namespace

uint32_t TDImp::ComputeKeptAnswers() const {
  uint32_t bits = kTDKeptValid;
  if (IsBool()) bits |= kTDKeptBool;
  if (const TDTypedefImpPtr& t = m_typedef) {
    bits |= kTDKeptTypedef;
    if (!t->HasVIPath()) bits |= kTDKeptUnpathedTypedef;
  }
  if (HasEnum()) bits |= kTDKeptEnum;
  if (GetContext()) bits |= kTDKeptContext;
  if (HoldsContext()) bits |= kTDKeptHeldContext;
  if (IsQxVariant()) bits |= kTDKeptVariant | kTDKeptVariantOrClass;
  if (IsUDClassInst()) bits |= kTDKeptVariantOrClass;
  ChildAnswers children;
  const_cast<TDImp*>(this)->TraverseSelf(&GatherChildAnswers, &children, &RecurseAlways);
  uint32_t below = kTDKeptBool | kTDKeptTypedef | kTDKeptUnpathedTypedef | kTDKeptEnum | kTDKeptContext |
                   kTDKeptHeldContext | kTDKeptVariant | kTDKeptVariantOrClass;
  // The variant queries do not look into refnums.
  if (IsRefnum()) below &= ~(kTDKeptVariant | kTDKeptVariantOrClass);
  bits |= children.bits & below;
  if (ComputeHasNoData()) bits |= kTDKeptNoData;
  if ((children.bits & kTDKeptForks) || children.many >= 2) bits |= kTDKeptForks;
  const uint32_t types = children.types < kTDKeptManyTypes ? children.types : kTDKeptManyTypes;
  return bits | (types << kTDKeptSizeShift);
}

TDTraverseValue TDR::TraverseTDR(TDTraverseValue (*visit)(const TDR&, void*), void* user,
                                 bool (*shouldRecurse)(const TDR&)) const {
  if (!m_imp) return 0;
  ReadOnlyAdapter adapter{visit, user, shouldRecurse};
  // The adapters never fill the slot: a read-only walk replaces nothing.
  return m_imp->TraverseSelf(&VisitAsTDR, &adapter, &RecurseAsTDR);
}

TDTraverseValue TDW::TraverseTDW(TDTraverseValue (*visit)(TDW&, void*, bool*), void* user,
                                 bool (*shouldRecurse)(TDW&)) {
  if (!m_imp) return 0;
  WritableAdapter adapter{visit, user, shouldRecurse};
  TDImpPtr rootSlot;
  TDImpPtr keep = m_imp;  // the root stays alive while it is walked
  const TDTraverseValue r = keep->TraverseTD(&VisitAsTDW, &adapter, &RecurseAsTDW, &rootSlot);
  if (rootSlot) m_imp = rootSlot;
  return r;
}

bool TDRShouldRecurse_Always(const TDR&) { return true; }
bool TDWShouldRecurse_Always(TDW&) { return true; }

int32_t TD::ContainsBooleanTD() const { return Query(m_imp.get(), &StopAtBool, nullptr, TDImp::kTDKeptBool) ? 1 : 0; }
int32_t TD::ContainsTypedef() const {
  return Query(m_imp.get(), &StopAtTypedef, nullptr, TDImp::kTDKeptTypedef) ? 1 : 0;
}
int32_t TD::ContainsVariantAsData() const {
  return Query(m_imp.get(), &StopAtVariant, nullptr, TDImp::kTDKeptVariant) ? 1 : 0;
}
bool TD::ContainsVariantOrClassData() const {
  return Query(m_imp.get(), &StopAtVariantOrClass, nullptr, TDImp::kTDKeptVariantOrClass) != 0;
}

int32_t TD::TypedefsPathized() const {
  if (!m_imp) return 0;
  return Query(m_imp.get(), &StopAtUnpathedTypedef, nullptr, TDImp::kTDKeptUnpathedTypedef) ? 0 : 1;
}

bool TDContainsEnum(const TDR& type) { return Query(type.GetImp(), &StopAtEnum, nullptr, TDImp::kTDKeptEnum) != 0; }

const QXContext* TDR::GetContextRecursive() const {
  const QXContext* found = nullptr;
  Query(m_imp.get(), &StopAtContext, &found, TDImp::kTDKeptContext);
  return found;
}

bool TDR::HoldsContextRecursive() const {
  return Query(m_imp.get(), &StopAtHeldContext, nullptr, TDImp::kTDKeptHeldContext) != 0;
}

void TDW::SetContextRecursive(const QXContext* context) {
  if (m_imp) m_imp->TraverseSelf(&SetContextOf, const_cast<QXContext*>(context), &RecurseAlways);
}

int32_t TDImp::MatchesContextRecursive(const QXContext* context) {
  return Query(this, &StopAtOtherContext, const_cast<QXContext*>(context), kTDKeptHeldContext) ? 0 : 1;
}

// --- Visiting ------------------------------------------------------------------------

void TDImp::Accept(ITDVisitor* visitor) {
  const TDImpPtr self(this);
  if (IsReadOnlyTD()) {
    TDR handle(self, 1);
    visitor->VisitTDR(handle);
  } else {
    TDW handle(self, 1);
    visitor->VisitTDW(handle);
  }
}

int32_t TD::Accept(ITDVisitor* visitor) const {
  if (!m_imp) return 0;
  m_imp->Accept(visitor);
  return 1;
}
