// RC refnums: the base with its context and user-data variant (persisted by
// version, compared, hashed and sorted, moved onto the OMId's tag type), the
// host's comparison, embedded-data-type, widen and user-data error
// procedures, the handles, and the text form's user data of the refnums a
// linker supplies.
//
// Every use of variants in the refnum kinds is here, through the variant
// library's functions (QxVariantFunctions.h).
#include "typhold/TDRCRefnum.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>
#include <vector>

#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariant.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDArray.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/DebugStream.h"
#include "zorvik/Endianizer.h"
#include "zorvik/QXExcept.h"

namespace {

// Report ids of this file.
constexpr uint32_t kIdRedefiningComparison = 0x0e240001;
constexpr uint32_t kIdNullStatus = 0x0e240002;
constexpr uint32_t kIdWritableTag = 0x0e240003;
constexpr uint32_t kIdTagDataWins = 0x0e240004;
constexpr uint32_t kIdMemberCheckIn = 0x0e240005;
constexpr uint32_t kIdUserDataWithTag = 0x0e240006;
constexpr uint32_t kIdDebugLine = 0x0e240007;
constexpr uint32_t kIdProcNotSet = 0x0e240008;
constexpr uint32_t kIdReassigning = 0x0e240009;
constexpr uint32_t kIdRedefiningWiden = 0x0e24000a;
constexpr uint32_t kIdRedefiningError = 0x0e24000b;
constexpr uint32_t kIdNullWidenStatus = 0x0e24000c;
constexpr uint32_t kIdNullErrorText = 0x0e24000d;

// The releases whose type records carry the user data.
constexpr uint32_t kUserDataSince = 0x08508003;
constexpr uint32_t kNoUserDataFrom = 0x08512000;
constexpr uint32_t kNoUserDataTo = 0x08602020;
constexpr uint32_t kNoUserDataAt = 0x09002000;

// Comparison options: names are compared (strict user data), and typedefs
// are ignored.
constexpr int32_t kCmpStrict = 0x1;
constexpr int32_t kCmpIgnoreTypedefs = 0x40000;
// Results of the refnum part that already say the types differ beyond what
// user data could add.
constexpr int32_t kCmpRefnumsDiffer = 0x7FCE;
// How the types of two variants are compared.
constexpr int32_t kCmpVariantTypes = 9;

// The first release whose flattened variants start with the version word.
constexpr uint32_t kVariantHeaderIsVersion = 0x08002184;

// True from kUserDataSince on, except inside the closed range kNoUserDataFrom..kNoUserDataTo and
// at kNoUserDataAt exactly. The size, the writer and the reader all ask it with the stream's
// version, so a record read at the version it was saved with stays in step.
bool CarriesUserData(uint32_t version) {
  return version >= kUserDataSince && !(version >= kNoUserDataFrom && version <= kNoUserDataTo) &&
         version != kNoUserDataAt;
}

// Host procedures, installed through the Set...Func handles below. Each stays null until it is
// installed, and every caller below checks for null before calling it.
TDRCRefnumComparisonFunc g_comparison = nullptr;
TDRCRefnumWidenFunc g_widen = nullptr;
TDRCRefnumGetUserDataErrorFunc g_userDataError = nullptr;
TDRCRefnumGetEmbeddedDataTypeFunc g_getEmbedded = nullptr;
TDRCRefnumHasEmbeddedDataTypeFunc g_hasEmbedded = nullptr;
TDRCRefnumSetEmbeddedDataTypeFunc g_setEmbedded = nullptr;

// Debug lines treat a null prefix as empty.
const char* AsText(const unsigned char* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// Installs a procedure, reporting first when it replaces another one
// (removing one, or installing the same again, is not reported).
template <class Proc>
void Install(Proc& slot, Proc proc, uint32_t id, const char* text) {
  // Example: with slot holding A, installing B reports and then replaces it. Installing A again or
  // installing null only assigns, and null empties the slot.
  if (slot && proc && proc != slot) DbgReport(__FILE__, __LINE__, kDbgError, id, text);
  slot = proc;
}

// The caller passes its own line, so the report points at the caller rather than here.
void ReportProcNotSet(int32_t line, const char* text) { DbgReport(__FILE__, line, kDbgError, kIdProcNotSet, text); }

// The kind check comes first, so a null or non-RC imp gives null without a dynamic_cast. An imp
// that claims the RC kind but is not a TDRCRefnumImp also gives null.
const TDRCRefnumImp* AsRCRefnum(const TDImp* imp) {
  return (imp && imp->IsRCRefnum()) ? dynamic_cast<const TDRCRefnumImp*>(imp) : nullptr;
}
// Casts away const. It is used on writable handles and on the fresh copies made by check-in or
// clone.
TDRCRefnumImp* MutableRCRefnum(const TDImpPtr& imp) { return const_cast<TDRCRefnumImp*>(AsRCRefnum(imp.get())); }

// The version at which variants are taken apart here: the running one, and
// never one whose variants start with a size instead of the version word.
uint32_t VariantFormatVersion() { return std::max(GetRunningVersion(), kVariantHeaderIsVersion); }

// A variant's type, the void type for none or an unreadable one, read from
// the flattened variant: its header word, then its type.
TDR UserDataType(const QxVariant* variant) {
  // No variant counts as the void type, so two absent user data have equal types in CmpTD.
  if (!variant) return GetVoidTD();
  // The variant is flattened big-endian at the variant format version and then read back with the
  // same settings, so the type can be picked out of its flattened form.
  const uint32_t version = VariantFormatVersion();
  HandleOutputBuf out(64);
  QXDataWriter writer(&out, version, BigEndianizer(), 0);
  QxVariantFlatten(variant, &writer);
  // A failed flatten, an empty buffer or an unreadable type all fall back to the void type rather
  // than reporting an error.
  if (writer.GetError() != kNoError) return GetVoidTD();
  UHandle h = out.GetHandle(0);
  if (!h) return GetVoidTD();
  MemInputBuf in(*h, out.GetPosition());
  QXDataReader reader(&in, version, nullptr, BigEndianizer(), 0);
  // Skips the header word, which at the version chosen above is the version word and not a size.
  reader.ReadU32();
  const TDR type = reader.ReadTD();
  return (reader.GetError() == kNoError && !type.IsNull()) ? type : GetVoidTD();
}

// One flattened variant holding a type's value; the caller adds the
// attribute list.
void WriteVariantValue(QXDataWriter* writer, const TDR& type, const void* datum) {
  // The header is the writer's version, the word that UserDataType skips.
  writer->WriteU32(writer->GetVersion());
  writer->WriteTD(type);
  // With no datum (a void type, or a size of 0), only the header and the type are written.
  if (datum) writer->WriteData(type, datum, 1);
}

// The text form's user data of a refnum: a variant holding the type's
// default value, with the attribute "VY_VAR_DATATYPE" holding another
// variant of the same type. It is assembled in the variant's flattened
// form and read back through the variant library.
ZvErr NewTypeUserData(const TDR& element, QxVariant** out) {
  // Variants store sub-strings and sub-arrays as strings and arrays.
  TDR type = element;
  if (type.IsSubStringOnly()) type = TDRSubString(type.GetImpPtr(), 1).ConvertToString();
  else if (type.IsSubArrayOnly()) type = TDRSubArray(type.GetImpPtr(), 1).ConvertToArray();
  if (type.IsNull()) return kBadArgument;
  // DataSizeCore is asked with no alignment. A negative size is treated as 0, which leaves value
  // null and gives a variant with no data.
  std::vector<uint8_t> datum(static_cast<size_t>(std::max(type.DataSizeCore(nullptr), 0)));
  const void* value = nullptr;
  if (!datum.empty() && !type.IsVoid()) {
    // Fills the buffer with the type's default value. DeflateData below undoes this once the value
    // has been written twice.
    const ZvErr err = type.InflateDefData(datum.data(), 0, 1, 0);
    if (err != kNoError) return err;
    value = datum.data();
  }
  const uint32_t version = VariantFormatVersion();
  HandleOutputBuf bytes(64);
  {
    QXDataWriter writer(&bytes, version, BigEndianizer(), 0);
    WriteVariantValue(&writer, type, value);
    // The outer variant's attribute count (1), then the name and the inner variant. The trailing 0
    // is the inner variant's own empty attribute list.
    writer.WriteI32(1);
    writer.WriteLStrFromNarrow("VY_VAR_DATATYPE");
    WriteVariantValue(&writer, type, value);
    writer.WriteI32(0);
    // Runs before the error check, so the inflated default is undone on failure too.
    if (value) type.DeflateData(datum.data(), 1);
    if (writer.GetError() != kNoError) return writer.GetError();
  }
  UHandle h = bytes.GetHandle(0);
  if (!h) return kOutOfMemory;
  // Read back at the same version and byte order it was written with.
  MemInputBuf in(*h, bytes.GetPosition());
  QXDataReader reader(&in, version, nullptr, BigEndianizer(), 0);
  return QxVariantUnFlatten(&reader, out, 0);
}

}  // namespace

// --- The implementation ------------------------------------------------------------------

TDRCRefnumImp::~TDRCRefnumImp() {
  // The user data is released. The context is only forgotten here, never released.
  qxvariant::ReleaseNested(m_userData);
  m_userData = nullptr;
  m_context = nullptr;
}

const TDIOBaseOMIdImp* TDRCRefnumImp::GetIOBaseOMId() const {
  // Null when there is no OMId or it is not an IO-base one. Every tag-TD path below depends on
  // this being non-null.
  const TDOMIdImp* omId = GetOMIdNoCopy().get();
  return (omId && omId->IsIOBaseOMId()) ? static_cast<const TDIOBaseOMIdImp*>(omId) : nullptr;
}

TDIOBaseOMIdImp* TDRCRefnumImp::WritableIOBaseOMId() {
  const TDIOBaseOMIdImp* omId = GetIOBaseOMId();
  if (omId && omId->IsReadOnlyOMId()) {
    // An interned OMId is shared: this refnum changes a private copy.
    const TDOMIdImpPtr copy = omId->CloneOrCheckOut();
    // A failed copy leaves the refnum on the shared OMId and returns null. Callers turn that into
    // kOutOfMemory or kGenericFailure, or skip the step.
    if (!copy) return nullptr;
    // Calls the base SetOMId, not this class's override, so installing the copy does not move user
    // data to the tag part-way through.
    TDRefnumImp::SetOMId(copy);
    omId = GetIOBaseOMId();
  }
  return const_cast<TDIOBaseOMIdImp*>(omId);
}

TDROMId TDRCRefnumImp::OMIdForHost() const { return MakeTDROMIdFromTDOMIdImp(GetOMIdNoCopy().get()); }

int32_t TDRCRefnumImp::ComputeHashValue() const {
  uint32_t hash = static_cast<uint32_t>(TDRefnumImp::ComputeHashValue());
  // The context's address is mixed in, matching IsSameAs, which needs equal contexts.
  hash += static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_context));
  // Not the user data, as for tags (TDTagBaseImp::ComputeHashValue).
  return static_cast<int32_t>(hash);
}

void TDRCRefnumImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDRefnumImp::AddTableHashContent(hasher);
  // Unlike ComputeHashValue, the table hash covers the user data.
  QxVariantAddTableHash(m_userData, hasher);
}

int32_t TDRCRefnumImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  if (!TDRefnumImp::IsSameAs(other)) return 0;
  const TDRCRefnumImp* o = AsRCRefnum(&other);
  // Two classes share a kind number (the Acqzo refnums are user-defined
  // tags): they are different types, whose predicates differ.
  if (!o || typeid(*this) != typeid(*o) || m_context != o->m_context) return 0;
  // Absent user data equals only other absent user data.
  if (!m_userData || !o->m_userData) return (!m_userData && !o->m_userData) ? 1 : 0;
  return QxVariantUserDataIsSameAs(m_userData, o->m_userData) ? 1 : 0;
}

int32_t TDRCRefnumImp::CompareForSorting(const TDImp* other) const {
  // Orders by the base first, then by the user data's address and the context's address. Order
  // therefore follows pointers, not values: two distinct variants with equal values still sort
  // apart.
  if (const int32_t c = TDRefnumImp::CompareForSorting(other)) return c;
  const TDRCRefnumImp* o = AsRCRefnum(other);
  // A non-RC other sorts before this one.
  if (!o) return 1;
  const uintptr_t a = reinterpret_cast<uintptr_t>(m_userData);
  const uintptr_t b = reinterpret_cast<uintptr_t>(o->m_userData);
  if (a != b) return a < b ? -1 : 1;
  const uintptr_t x = reinterpret_cast<uintptr_t>(m_context);
  const uintptr_t y = reinterpret_cast<uintptr_t>(o->GetContext());
  if (x != y) return x < y ? -1 : 1;
  return 0;
}

int32_t TDRCRefnumImp::CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const {
  const int32_t r = TDRefnumImp::CmpTD(other, options, resultSoFar);
  const TDRCRefnumImp* o = AsRCRefnum(other);
  if (!o) return r;
  QxVariant* mine = m_userData;
  QxVariant* theirs = o->m_userData;
  // Strict comparison with typedefs kept: any difference in presence, value or variant type sets
  // kCmpTDUserDataDiffer, and the host is never consulted.
  if ((options & kCmpStrict) && !(options & kCmpIgnoreTypedefs)) {
    if (!mine || !theirs) return r | ((mine || theirs) ? kCmpTDUserDataDiffer : 0);
    if (QxVariantCompare(theirs, mine) != 0) return r | kCmpTDUserDataDiffer;
    // Equal values are not enough; the two variants' types must match too.
    return r | (UserDataType(theirs).CmpTD(UserDataType(mine), kCmpVariantTypes) ? kCmpTDUserDataDiffer : 0);
  }
  // Otherwise the host is consulted only when the refnum part has set none of the
  // kCmpRefnumsDiffer bits and at least one side has user data.
  if ((r & kCmpRefnumsDiffer) || (!mine && !theirs)) return r;
  if (QxVariantCompare(theirs, mine) == 0) {
    // When theirs is null and the values still compare equal, the types are not compared.
    if (!theirs || UserDataType(theirs).CmpTD(UserDataType(mine), kCmpVariantTypes) == 0) return r;
  }
  // User data that differ: the host decides what that means.
  int status = 0;
  // A failing host call, including the kBadArgument returned when no host procedure is installed,
  // counts as differing types. On success the host's status bits are used as they are.
  int32_t u = TDCallRCRefnumComparisonFunc(OMIdForHost(), mine, theirs, m_context, o->m_context, &status)
                  ? kCmpTDTypesDiffer
                  : status;
  // With typedefs ignored, an FPGA interface type never reports differing class names.
  if ((options & kCmpIgnoreTypedefs) && other->IsFPGAInterfaceType()) u &= ~kOMIdCmpClassNamesDiffer;
  return r | u;
}

void TDRCRefnumImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDRefnumImp::MemberCheckIn(copy);
  TDRCRefnumImp* target = MutableRCRefnum(copy);
  if (!target) return;
  // The context is copied before the user data, as the target's SetUserData consults the OMId the
  // base set up.
  target->SetContext(m_context);
  const TDIOBaseOMIdImp* omId = GetIOBaseOMId();
  // User data is copied only without a tag TD. With a tag TD the data belongs to the tag's OMId,
  // so local data is only reported.
  if (!omId || !omId->HasTagTD()) {
    if (target->SetUserData(m_userData) != kNoError)
      DbgReport(__FILE__, __LINE__, kDbgError, kIdMemberCheckIn, "TDRCRefnumImp::MemberCheckIn Error");
  } else if (m_userData) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdUserDataWithTag, "Should not have user data if we have a tag td");
  }
}

void TDRCRefnumImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDRefnumImp::MemberCloneOrCheckOut(copy);
  TDRCRefnumImp* target = MutableRCRefnum(copy);
  if (!target) return;
  target->SetContext(m_context);
  const TDIOBaseOMIdImp* omId = GetIOBaseOMId();
  if (!omId || !omId->HasTagTD()) {
    // Unlike check-in, a failed copy here is not reported.
    target->SetUserData(m_userData);
  } else if (m_userData) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdUserDataWithTag, "Should not have user data if we have a tag td");
  }
}

ZvErr TDRCRefnumImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  // The record is measured before it is written, and the user data's value
  // may be of a type whose record carries user data in turn: each datum
  // below is measured once for the whole record.
  const QxVariantUserDataScope userDataSizes;
  return FlattenTDForSavingWithMembers(writer, index);
}

// The user data is counted before the common record: the common part decides
// the width of the record's size field from the whole payload, and answers 0
// for a type the writer has already saved.
ZvErr TDRCRefnumImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  // Without a size or a writer, or at a version without user data, only the common part is
  // measured.
  if (size && writer && CarriesUserData(writer->GetVersion())) {
    const ZvErr err = QxVariantAddUserDataFlatSize(m_userData, writer, size);
    if (err != kNoError) return err;
  }
  return TDRefnumImp::GetFlatSizeForSaving(size, writer, index);
}

ZvErr TDRCRefnumImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  const ZvErr err = TDRefnumImp::FlattenTDPartsForSaving(writer);
  if (err != kNoError) return err;
  // Uses the same version test as GetFlatSizeForSaving and ConstructTD, so the bytes written match
  // both the size measured and what is read back.
  if (!CarriesUserData(writer->GetVersion())) return kNoError;
  QxVariantFlattenUserData(m_userData, writer);
  return writer->GetError();
}

ZvErr TDRCRefnumImp::ConstructTD(TDDataReader* reader) {
  ZvErr err = TDRefnumImp::ConstructTD(reader);
  if (err != kNoError) return err;
  if (CarriesUserData(reader->GetVersion())) {
    // The variant is read straight into m_userData.
    err = QxVariantUnFlatten(reader, &m_userData, 0);
    if (err != kNoError) return err;
  }
  // The context comes from the reader at every version, with or without user data.
  m_context = reader->GetContext();
  return kNoError;
}

int32_t TDRCRefnumImp::DataSizeCore(ITargetPlatformAlignment* alignment) const {
  // Pointer-sized on the target; 4 when no alignment is given.
  return alignment ? alignment->GetPointerSize() : 4;
}

int32_t TDRCRefnumImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t*) const {
  InputBuf* buffer = reader ? reader->GetBuffer() : nullptr;
  if (!buffer || count <= 0) return 0;
  const uint32_t before = buffer->GetPosition();
  // Each datum takes 4 bytes in the stream whatever its size in memory. The product is formed in
  // 64 bits, so a count of 0x40000000 gives 0x100000000, above UINT32_MAX, and sets kOutOfRange
  // instead of wrapping to 0.
  const uint64_t total = 4ull * static_cast<uint32_t>(count);
  if (total > UINT32_MAX) reader->SetError(kOutOfRange);
  else reader->ReadBytes(nullptr, static_cast<uint32_t>(total));
  // The data are as wide as the kind lays them out in memory.
  if (data) std::memset(data, 0, static_cast<size_t>(count) * static_cast<size_t>(DataSizeCore(nullptr)));
  // Returns the bytes actually consumed, measured from the buffer's position, so a short read
  // reports fewer.
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

int32_t TDRCRefnumImp::WriteData(QXDataWriter* writer, const void*, int32_t count, int32_t* error) const {
  // An earlier error stops the write. The base is always given null data, never the caller's
  // datum.
  if (error && *error != kNoError) return 0;
  return TDRefnumImp::WriteData(writer, nullptr, count, error);
}

QX_TD_VISIT_FALLBACK(RCRefnum)

void TDRCRefnumImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRRCRefnum, TDWRCRefnum>(this, visitor); }

void TDRCRefnumImp::PrintDebugStr(const unsigned char* prefix) const {
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(prefix) << "user data = ";
    ds.Process();
  }
  // Order of lines: user data, then context, then the base's own lines.
  CallPrintDebugVariantProc(prefix, m_userData);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(prefix) << "context = " << DbgFmtPtr(m_context);
    ds.Process();
  }
  TDRefnumImp::PrintDebugStr(prefix);
}

void TDRCRefnumImp::SetContext(const QXContext* context) {
  // The copy that check-in makes already holds the interned OMId, which the
  // base leaves alone.
  TDRefnumImp::SetContext(context);
  m_context = const_cast<QXContext*>(context);
}

int32_t TDRCRefnumImp::SetOMId(const TDOMIdImpPtr& omId) {
  const int32_t r = TDRefnumImp::SetOMId(omId);
  // A nonzero result from the base is passed on without touching the user data.
  if (r != 0) return r;
  const TDIOBaseOMIdImp* io = GetIOBaseOMId();
  // A newly set OMId that has a tag TD takes over any local user data.
  if (io && io->HasTagTD() && m_userData) MoveUserDataToTag();
  return 0;
}

void TDRCRefnumImp::MoveUserDataToTag() {
  TDIOBaseOMIdImp* omId = WritableIOBaseOMId();
  if (!omId) return;
  // The tag's existing data wins. The local data is released either way.
  if (omId->GetTagUserData()) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdTagDataWins,
              "User Data on OMId's TagTD will supercede Refnum's local User Data!");
  } else {
    omId->SetTagUserData(m_userData);
  }
  ClearHashValue();
  qxvariant::ReleaseNested(m_userData);
  m_userData = nullptr;
}

const QxVariant* TDRCRefnumImp::GetUserData() const {
  const TDIOBaseOMIdImp* omId = GetIOBaseOMId();
  if (!omId || !omId->HasTagTD()) return m_userData;
  // With a tag TD, the tag's user data is returned only when the tag is read-only; a writable tag
  // is reported and gives null.
  if (omId->GetTagTDNoCopy()->IsReadOnlyTD()) return omId->GetTagUserData();
  DbgReport(__FILE__, __LINE__, kDbgError, kIdWritableTag, "TDRCRefnumImp::GetUserData called with writable TD");
  return nullptr;
}

ZvErr TDRCRefnumImp::SetUserData(const QxVariant* userData) {
  ClearHashValue();
  const TDIOBaseOMIdImp* io = GetIOBaseOMId();
  // With a tag TD, the data goes onto a writable OMId and the local field is left as it is.
  if (io && io->HasTagTD()) {
    TDIOBaseOMIdImp* omId = WritableIOBaseOMId();
    return omId ? omId->SetTagUserData(userData) : kOutOfMemory;
  }
  QxVariant* copy = nullptr;
  // The copy is made first and the old data released only after it succeeds, so a failing copy
  // keeps the old user data.
  const ZvErr err = QxVariantCopy(userData, &copy);
  if (err != kNoError) {
    qxvariant::ReleaseNested(copy);
    return err;
  }
  qxvariant::ReleaseNested(m_userData);
  m_userData = copy;
  return kNoError;
}

ZvErr TDRCRefnumImp::GetUserDataCopy(QxVariant** out) const {
  const TDIOBaseOMIdImp* omId = GetIOBaseOMId();
  // Unlike GetUserData, this reads the tag's data without requiring a read-only tag.
  const QxVariant* source = (omId && omId->HasTagTD()) ? omId->GetTagUserData() : m_userData;
  return QxVariantCopy(source, out);
}

ZvErr TDRCRefnumImp::SetTagTD(const TDImpPtr& tag) {
  ClearHashValue();
  // With no OMId at all it fails before any copy is attempted.
  if (!GetOMIdNoCopy()) return kGenericFailure;
  TDIOBaseOMIdImp* omId = WritableIOBaseOMId();
  if (!omId) return kGenericFailure;
  const ZvErr err = omId->SetTagTD(tag);
  if (err != kNoError) return err;
  if (m_userData) MoveUserDataToTag();
  return kNoError;
}

void TDRCRefnumImp::RemoveTagTD() {
  ClearHashValue();
  // Only the tag is removed. Local user data moved to the tag earlier is not brought back.
  if (GetIOBaseOMId() && GetIOBaseOMId()->HasTagTD()) {
    if (TDIOBaseOMIdImp* omId = WritableIOBaseOMId()) omId->RemoveTagTD();
  }
}

// --- The host's embedded-data-type procedures -------------------------------------------------

ZvErr TDRCRefnumImp::GetEmbeddedDataType(TDR* out) const {
  if (!g_getEmbedded) {
    ReportProcNotSet(__LINE__, "TDRCRefnumImp::GetEmbeddedDataType proc not set!");
    return kGenericFailure;
  }
  TDR found;
  // The host sees the user data as GetUserData returns it: the tag's data when there is a
  // read-only tag.
  const ZvErr err = g_getEmbedded(OMIdForHost(), GetUserData(), m_context, &found);
  // *out is written only on success.
  if (err == kNoError && out) *out = found;
  return err;
}

ZvErr TDRCRefnumImp::HasEmbeddedDataType(int32_t* answer) const {
  if (!g_hasEmbedded) {
    ReportProcNotSet(__LINE__, "TDRCRefnumImp::HasEmbeddedDataType proc not set!");
    return kGenericFailure;
  }
  return g_hasEmbedded(OMIdForHost(), GetUserData(), m_context, answer);
}

ZvErr TDRCRefnumImp::SetEmbeddedDataType(const TDImpPtr& type) {
  if (!g_setEmbedded) {
    ReportProcNotSet(__LINE__, "TDRCRefnumImp::SetEmbeddedDataType proc not set!");
    return kGenericFailure;
  }
  // The host works on a copy; the refnum takes the result only when every
  // step succeeded, and keeps the user data it had otherwise.
  QxVariant* passed = nullptr;
  QxVariant* result = nullptr;
  ZvErr status = kNoError;
  try {
    status = GetUserDataCopy(&result);
    if (status == kNoError) {
      // passed keeps the copy handed to the host, because the host may replace result with another
      // variant.
      passed = result;
      status = g_setEmbedded(OMIdForHost(), &result, m_context, TDW(type, 1));
    }
    if (status == kNoError) status = SetUserData(result);
  } catch (const std::exception&) {
    status = GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  } catch (...) {
    status = kGenericFailure;
  }
  // If the host replaced the variant, the copy it was given is released here. result is released
  // on every path, success or failure.
  if (passed && passed != result) qxvariant::ReleaseNested(passed);
  qxvariant::ReleaseNested(result);
  return status;
}

// --- The host's procedures ---------------------------------------------------------------------

ZvErr TDCallRCRefnumComparisonFunc(TDROMId omId, QxVariant* userData, QxVariant* otherUserData, QXContext* context,
                                   QXContext* otherContext, int* status) {
  // A null status is rejected before the host is considered. With no host procedure, status is set
  // to 0 and kBadArgument is returned.
  if (!status) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdNullStatus, "status in TDCallRCRefnumComparisonFunc cannot be NULL");
    return kBadArgument;
  }
  if (!g_comparison) {
    *status = 0;
    return kBadArgument;
  }
  return g_comparison(omId, userData, otherUserData, context, otherContext, status);
}

ZvErr TDCallRCRefnumWidenFunc(TDROMId omId, QxVariant* userData, QxVariant* otherUserData, QXContext* context,
                              QXContext* otherContext, QxVariant* result, int* status) {
  if (!status) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdNullWidenStatus, "status in TDCallRCRefnumWidenFunc cannot be NULL");
    return kBadArgument;
  }
  // Same contract as the comparison call: with no host procedure, status 0 and kBadArgument.
  if (!g_widen) {
    *status = 0;
    return kBadArgument;
  }
  return g_widen(omId, userData, otherUserData, context, otherContext, result, status);
}

ZvErr TDCallRCRefnumGetUserDataErrorFunc(TDROMId omId, QxVariant* userData, QxVariant* otherUserData,
                                         QXContext* context, QXContext* otherContext, LStrHandle* text) {
  if (!text) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdNullErrorText,
              "errStr in TDCallRCRefnumGetUserDataErrorFunc cannot be NULL");
    return kBadArgument;
  }
  // With no host procedure, *text is nulled and kBadArgument is returned.
  if (!g_userDataError) {
    *text = nullptr;
    return kBadArgument;
  }
  return g_userDataError(omId, userData, otherUserData, context, otherContext, text);
}

void TDRRCRefnum::SetComparisonFunc(TDRCRefnumComparisonFunc func) {
  Install(g_comparison, func, kIdRedefiningComparison, "Redefining comparison function in TDRRCRefnum::SetComparisonFunc");
}

void TDRRCRefnum::SetWidenFunc(TDRCRefnumWidenFunc func) {
  Install(g_widen, func, kIdRedefiningWiden, "Redefining widen function in TDRRCRefnum::SetWidenFunc");
}

void TDRRCRefnum::SetGetUserDataErrorFunc(TDRCRefnumGetUserDataErrorFunc func) {
  Install(g_userDataError, func, kIdRedefiningError,
          "Redefining user data error function in TDRRCRefnum::SetGetUserDataErrorFunc");
}

// The three embedded-data-type installers share one report id.
void TDWRCRefnum::SetGetEmbeddedDataTypeFunc(TDRCRefnumGetEmbeddedDataTypeFunc func) {
  Install(g_getEmbedded, func, kIdReassigning, "Reassigning M_GetEmbeddedDataTypeProc");
}

void TDWRCRefnum::SetHasEmbeddedDataTypeFunc(TDRCRefnumHasEmbeddedDataTypeFunc func) {
  Install(g_hasEmbedded, func, kIdReassigning, "Reassigning M_HasEmbeddedDataTypeProc");
}

void TDWRCRefnum::SetSetEmbeddedDataTypeFunc(TDRCRefnumSetEmbeddedDataTypeFunc func) {
  Install(g_setEmbedded, func, kIdReassigning, "Reassigning M_SetEmbeddedDataTypeProc");
}

// --- Handles ----------------------------------------------------------------------------------

TDRRCRefnum::TDRRCRefnum(const TDImpPtr& imp, int32_t check)
    : TDRRefnum(imp, TDKindResult(imp, check, &TDImp::IsRCRefnum) && imp->IsRefnum(), 0) {}

// A null handle checks out to a null writable handle.
TDWRCRefnum TDRRCRefnum::CheckOut() const { return TDWRCRefnum(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1); }

TDRIOBaseOMId TDRRCRefnum::GetOMId() const {
  const TDRCRefnumImp* r = AsRCRefnum(m_imp.get());
  return r ? TDRIOBaseOMId(r->GetOMId()) : TDRIOBaseOMId();
}

const QxVariant* TDRRCRefnum::GetUserData() const {
  const TDRCRefnumImp* r = AsRCRefnum(m_imp.get());
  return r ? r->GetUserData() : nullptr;
}

ZvErr TDRRCRefnum::GetUserDataCopy(QxVariant** out) const {
  // *out is nulled on every failure after the argument check.
  if (!out) return kBadArgument;
  const TDRCRefnumImp* r = AsRCRefnum(m_imp.get());
  if (!r) {
    *out = nullptr;
    return kBadArgument;
  }
  const ZvErr err = r->GetUserDataCopy(out);
  if (err != kNoError) *out = nullptr;
  return err;
}

TDRTagBase TDRRCRefnum::GetTagTD() const {
  const TDRCRefnumImp* r = AsRCRefnum(m_imp.get());
  const TDIOBaseOMIdImp* omId = r ? r->GetIOBaseOMId() : nullptr;
  return omId ? MakeTDRTagBaseFromImp(omId->GetTagTDNoCopy()) : TDRTagBase();
}

ZvErr TDRRCRefnum::GetEmbeddedDataType(TDR* out) const {
  const TDRCRefnumImp* r = AsRCRefnum(m_imp.get());
  if (!r) {
    // The output is reset on failure, so callers never see a stale type.
    if (out) *out = TDR();
    return kBadArgument;
  }
  TDR found;
  const ZvErr err = r->GetEmbeddedDataType(&found);
  if (out) *out = err == kNoError ? found : TDR();
  return err;
}

ZvErr TDRRCRefnum::HasEmbeddedDataType(int32_t* answer) const {
  const TDRCRefnumImp* r = AsRCRefnum(m_imp.get());
  int32_t local = 0;
  // A null answer is redirected to a local, so the imp always has somewhere to write.
  if (!answer) answer = &local;
  if (!r) {
    *answer = 0;
    return kBadArgument;
  }
  const ZvErr err = r->HasEmbeddedDataType(answer);
  if (err != kNoError) *answer = 0;
  return err;
}

TDWRCRefnum::TDWRCRefnum(const TDImpPtr& imp, int32_t check)
    : TDWRefnum(imp, TDKindResult(imp, check, &TDImp::IsRCRefnum) && imp->IsRefnum(), 0) {}

TDRRCRefnum TDWRCRefnum::CheckIn() const { return TDRRCRefnum(m_imp ? m_imp->CheckIn() : TDImpPtr(), 1); }

TDWRCRefnum TDWRCRefnum::Clone() const { return TDWRCRefnum(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1); }

TDWIOBaseOMId TDWRCRefnum::GetOMId() const {
  const TDRCRefnumImp* r = AsRCRefnum(m_imp.get());
  return r ? TDWIOBaseOMId(r->GetOMId()) : TDWIOBaseOMId();
}

ZvErr TDWRCRefnum::GetUserDataCopy(QxVariant** out) const {
  const TDRCRefnumImp* r = AsRCRefnum(m_imp.get());
  // A handle that is not an RC refnum returns kNoError with *out untouched, and out is checked
  // only after that.
  if (!r) return kNoError;
  if (!out) return kBadArgument;
  return r->GetUserDataCopy(out);
}

ZvErr TDWRCRefnum::SetUserData(const QxVariant* userData) const {
  TDRCRefnumImp* r = MutableRCRefnum(m_imp);
  return r ? r->SetUserData(userData) : kBadArgument;
}

TDWTagBase TDWRCRefnum::GetTagTD() const {
  const TDRCRefnumImp* r = AsRCRefnum(m_imp.get());
  const TDIOBaseOMIdImp* omId = r ? r->GetIOBaseOMId() : nullptr;
  return omId ? TDWTagBase(omId->GetTagTD(), 1) : TDWTagBase();
}

ZvErr TDWRCRefnum::SetTagTD(const TDWTagBase& tag) const {
  TDRCRefnumImp* r = MutableRCRefnum(m_imp);
  // Only a refnum that is also a refnum tag takes a tag TD.
  if (!r || !r->IsRefnumTag()) return kGenericFailure;
  return r->SetTagTD(tag.GetImpPtr());
}

void TDWRCRefnum::RemoveTagTD() const {
  if (TDRCRefnumImp* r = MutableRCRefnum(m_imp)) r->RemoveTagTD();
}

ZvErr TDWRCRefnum::GetEmbeddedDataType(TDW* out) const {
  const TDRCRefnumImp* r = AsRCRefnum(m_imp.get());
  if (!r) {
    if (out) *out = TDW();
    return kBadArgument;
  }
  TDR found;
  const ZvErr err = r->GetEmbeddedDataType(&found);
  // The caller gets a private copy it may change.
  if (out) *out = (err == kNoError && !found.IsNull()) ? TDW(found.GetImp()->CloneOrCheckOut(), 1) : TDW();
  return err;
}

ZvErr TDWRCRefnum::HasEmbeddedDataType(int32_t* answer) const {
  // Delegates to the read handle, sharing its handling of null handles and answers.
  return TDRRCRefnum(m_imp, 1).HasEmbeddedDataType(answer);
}

ZvErr TDWRCRefnum::SetEmbeddedDataType(const TDW& type) const {
  TDRCRefnumImp* r = MutableRCRefnum(m_imp);
  // kBadArgument for a handle that is not an RC refnum.
  return r ? r->SetEmbeddedDataType(type.GetImpPtr()) : kBadArgument;
}

// --- The text form ---------------------------------------------------------------------------

ZvErr TDTextFormMakeRCRefnum(const TDTextFormRefnum& refnum, TDR* out) {
  const TDRRCRefnum made(refnum.linkerRefnum.GetImpPtr(), 1);
  // Only an RC refnum carries user data.
  if (made.IsNull()) return kBadArgument;
  QxVariant* userData = nullptr;
  // The user data is built from the element type and set on a checked-out copy. Only the
  // checked-in copy reaches TDTextFormRefnumMade.
  ZvErr err = NewTypeUserData(refnum.element, &userData);
  if (err == kNoError) {
    const TDWRCRefnum w = made.CheckOut();
    err = w.IsNull() ? kOutOfMemory : w.SetUserData(userData);
    if (err == kNoError) err = TDTextFormRefnumMade(w.CheckIn(), out);
  }
  // Released on every path, success or failure.
  qxvariant::ReleaseNested(userData);
  return err;
}
