// The Boolean kinds with the conversion between the one-byte Boolean and the
// old 16-bit form, void, the pointer kinds and the string-pointer kinds, with
// their handles and shared default types.

#include "typhold/TDOther.h"

#include <cstring>
#include <new>

#include "typhold/TDStreamAccess.h"
#include "SharedTypes.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DebugStream.h"
#include "zorvik/ZVMemory.h"

namespace {

// Streams older than this carry a Boolean as a 16-bit word (0x8000 true).
constexpr uint32_t kVersionOneByteBool = 0x04502004;
// Streams older than this carry 4 zero bytes for an untyped pointer.
constexpr uint32_t kVersionPointerWithoutBytes = 0x08602026;
// The stream form of every pointer datum.
constexpr uint32_t kFlatPointerSize = 4;

// Prints the kind's line one level deeper than prefix, then passes the deeper prefix to the base
// printer. The call is qualified as TDImp::PrintDebugStr so it does not dispatch virtually. Each
// kind's own PrintDebugStr calls PrintKind, so a virtual call would come back here without end.
void PrintKind(const TDImp& imp, const unsigned char* prefix, const char* text) {
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  DebugStream ds(__FILE__, __LINE__, kDbgInfo);
  ds << reinterpret_cast<const char*>(inner) << text;
  ds.Process();
  imp.TDImp::PrintDebugStr(inner);
}

// Logs the low 16 bits of both type codes in hex. A null destination is shown as 0xFF, so the line
// is still written.
void ReportBadConversion(uint32_t id, const TDImp* destination, const TDImp& source) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, id);
  ds << "CopyDataConvert tcDst="
     << DbgFmtNum("0x%04x", static_cast<uint32_t>(destination ? destination->GetTypeCode() & 0xFFFF : 0xFF))
     << ", tcSrc=" << DbgFmtNum("0x%04x", static_cast<uint32_t>(source.GetTypeCode() & 0xFFFF));
  ds.Process();
}

// The stream under a data reader or writer, or a refusal: 53 in the error
// field and a report.
BinDataReader* ReaderOrRefuse(QXDataReader* reader, int32_t* error) {
  // TDReaderBase is a plain upcast, so only a null reader is refused; the error field is written
  // only when it is.
  BinDataReader* bin = TDReaderBase(reader);
  if (!bin) {
    *error = kNotSupported;
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x5c1e0a02);
    ds << "ReadData: no flattened-data reader is installed";
    ds.Process();
  }
  return bin;
}

// Works like ReaderOrRefuse for writers: only a null writer is refused.
BinDataWriter* WriterOrRefuse(QXDataWriter* writer, int32_t* error) {
  BinDataWriter* bin = TDWriterBase(writer);
  if (!bin) {
    *error = kNotSupported;
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x5c1e0a03);
    ds << "WriteData: no flattened-data writer is installed";
    ds.Process();
  }
  return bin;
}

// A stream without a buffer reports position 0, so the byte counts the kinds return come out as 0
// for it.
uint32_t Position(BinDataReader* bin) { return bin->GetBuffer() ? bin->GetBuffer()->GetPosition() : 0; }
uint32_t Position(BinDataWriter* bin) { return bin->GetBuffer() ? bin->GetBuffer()->GetPosition() : 0; }

// Reads count stream pointers. A pointer value from a stream can point
// anywhere, so none is ever stored: the data reads back as null pointers.
int32_t ReadNullPointers(QXDataReader* reader, void* data, int32_t count, int32_t* error, bool consume) {
  // A zero or negative count reads nothing and touches neither the stream nor *error.
  if (count <= 0) return 0;
  BinDataReader* bin = ReaderOrRefuse(reader, error);
  if (!bin) return 0;
  uint32_t before = Position(bin);
  if (consume) {
    // The byte count is formed in 64 bits and then clamped. A count of 0x40000000 gives
    // 0x100000000 bytes, which becomes a skip of 0xFFFFFFFF.
    uint64_t bytes = static_cast<uint64_t>(count) * kFlatPointerSize;
    bin->Skip(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes));
    *error = bin->GetError();
  }
  // Each destination slot is a native pointer (8 bytes on a 64-bit host), while the stream holds 4
  // bytes per pointer. So the clear spans count * sizeof(void*) bytes, not the number of bytes
  // skipped.
  if (data) ClearMem(data, static_cast<size_t>(count) * sizeof(void*));
  // The result is the change in position, so a skip cut short by the end of input reports fewer
  // than count * 4 bytes.
  return static_cast<int32_t>(Position(bin) - before);
}

// Each pointer takes 4 bytes in the stream: its low 32 bits.
int32_t WritePointers(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) {
  if (count <= 0) return 0;
  BinDataWriter* bin = WriterOrRefuse(writer, error);
  if (!bin) return 0;
  uint32_t before = Position(bin);
  // The loop stops at the first writer error. *error then carries that error, and the count
  // returned covers only what was written.
  for (int32_t i = 0; i < count && bin->GetError() == 0; ++i) {
    uintptr_t p = 0;
    // memcpy loads each pointer whatever the alignment of data. A null data writes zero words.
    if (data) memcpy(&p, static_cast<const uint8_t*>(data) + i * sizeof(void*), sizeof p);
    // Only the low 32 bits go out: a pointer 0x00007FFE12345678 is written as 0x12345678.
    uint32_t low = static_cast<uint32_t>(p);
    bin->WriteBytes(&low, kFlatPointerSize);
  }
  *error = bin->GetError();
  return static_cast<int32_t>(Position(bin) - before);
}

// Takes ownership of a freshly allocated imp; a failed nothrow allocation gives a null handle. A
// name is set only when it is non-empty. If SetName fails, the imp is dropped and null is
// returned. With keepUnnamed, the imp comes back without the name instead.
TDImpPtr NewNamed(TDImp* imp, const unsigned char* name, bool keepUnnamed) {
  TDImpPtr p(imp);
  if (p && name && name[0] && p->SetName(name) != kNoError && !keepUnnamed) return TDImpPtr();
  return p;
}

}  // namespace

// --- Boolean ------------------------------------------------------------------

TDImpPtr TDBooleanImp::MakeEmptyImp() const {
  // The allocation is nothrow: on failure the result is a null TDImpPtr that callers must test.
  return TDImpPtr(new (std::nothrow) TDBooleanImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

uint32_t TDBooleanImp::FlatDataSize(QXDataWriter* writer, const void*) const {
  // A null writer has version 0 (TDWriterVersion), so it is sized as an old stream: 2 bytes.
  return TDWriterVersion(writer) < kVersionOneByteBool ? 2 : 1;
}

int32_t TDBooleanImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  // At or above the threshold, count raw bytes are read, one per Boolean, and stored as they are.
  // A null reader has version 0 and takes the old path.
  if (TDReaderVersion(reader) >= kVersionOneByteBool) {
    if (count <= 0) return 0;
    BinDataReader* bin = ReaderOrRefuse(reader, error);
    if (!bin) return 0;
    uint32_t before = Position(bin);
    bin->ReadBytes(data, static_cast<uint32_t>(count));
    *error = bin->GetError();
    return static_cast<int32_t>(Position(bin) - before);
  }
  // This is only reported: the old path reads a single word whatever count is.
  if (count != 1) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0xb27bb3c0);
    ds << "should not be doing multiple old bools";
    ds.Process();
  }
  BinDataReader* bin = ReaderOrRefuse(reader, error);
  if (!bin) return 0;
  uint32_t before = Position(bin);
  uint16_t word = bin->ReadU16();
  *error = bin->GetError();
  // Bit 15 alone decides: 0x8000 and 0x8001 give 1, 0x7FFF gives 0. A read error stores 0.
  if (data) *static_cast<uint8_t*>(data) = *error ? 0 : static_cast<uint8_t>((word >> 15) & 1);
  return static_cast<int32_t>(Position(bin) - before);
}

int32_t TDBooleanImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  // New streams get count raw bytes as they stand.
  if (TDWriterVersion(writer) >= kVersionOneByteBool) {
    if (count <= 0) return 0;
    BinDataWriter* bin = WriterOrRefuse(writer, error);
    if (!bin) return 0;
    uint32_t before = Position(bin);
    bin->WriteBytes(data, static_cast<uint32_t>(count));
    *error = bin->GetError();
    return static_cast<int32_t>(Position(bin) - before);
  }
  if (count != 1) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x331c129d);
    ds << "should not be doing multiple old bools";
    ds.Process();
  }
  BinDataWriter* bin = WriterOrRefuse(writer, error);
  if (!bin) return 0;
  uint32_t before = Position(bin);
  // Any nonzero byte counts as true, so a stored 2 is written as 0x8000. A null data writes false.
  bool on = data && *static_cast<const uint8_t*>(data) != 0;
  bin->WriteU16(on ? 0x8000 : 0);
  *error = bin->GetError();
  return static_cast<int32_t>(Position(bin) - before);
}

// One byte as it stands from the one-byte release on; older streams hold a
// 16-bit word, which the kind writes and reads itself.
TDDataStep TDBooleanImp::DataStep() const {
  // The other fields of the step keep their defaults.
  TDDataStep step;
  step.kind = TDStepKind::kBoolean;
  step.fromVersion = kVersionOneByteBool;
  return step;
}

ZvErr TDBooleanImp::CopyData(const void* src, void* dst, int32_t flags, const QXContext*) const {
  uint8_t value = *static_cast<const uint8_t*>(src);
  // Flag bit 0x1 writes the old 16-bit form: any nonzero byte becomes 0x8000, so 5 gives 0x8000.
  // memcpy stores the word at any alignment of dst. Without the flag the byte is copied unchanged,
  // not normalized to 1.
  if (flags & 0x1) {
    uint16_t old = value ? 0x8000 : 0;
    memcpy(dst, &old, sizeof old);
  } else {
    *static_cast<uint8_t*>(dst) = value;
  }
  return kNoError;
}

ZvErr TDBooleanImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t) const {
  // Only a Boolean destination (IsBool) is accepted, and the byte is copied unchanged.
  if (destination && destination->IsBool()) {
    *static_cast<uint8_t*>(dst) = *static_cast<const uint8_t*>(src);
    return kNoError;
  }
  ReportBadConversion(0xfb30c5d5, destination, *this);
  return kBadArgument;
}

// A nonzero direction builds the old 16-bit kind with this name. The result is 1 when *out was
// replaced. It is 0 when nothing changed: direction 0, a null out, or a failed allocation.
ZvErr TDBooleanImp::MutateBooleanTD(TDImpPtr* out, int32_t direction) {
  if (!direction || !out) return 0;
  // The old form carries the name only: no typedef, no event-discard mask.
  TDImpPtr old(new (std::nothrow) TDBooleanU16Imp(GetNameNoCopy(), TDTypedefImpPtr()));
  if (!old) return 0;
  *out = old;
  return 1;
}

void TDBooleanImp::PrintDebugStr(const unsigned char* prefix) const { PrintKind(*this, prefix, "type = Boolean"); }

// Options are ignored. Any Boolean matches with 0; every other kind gives 0x100, including the
// 16-bit Boolean.
int32_t TDBooleanImp::CmpTD(const TDImp* other, int32_t, int32_t) const { return other->IsBool() ? 0 : 0x100; }

// --- 16-bit Boolean -------------------------------------------------------------

TDImpPtr TDBooleanU16Imp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDBooleanU16Imp(TDNameImpPtr(), TDTypedefImpPtr()));
}

ZvErr TDBooleanU16Imp::CopyData(const void* src, void* dst, int32_t flags, const QXContext*) const {
  // A copy into data of this type keeps the word: the one-byte form is only
  // for the Boolean conversion, whose destination holds current Booleans.
  if (!(flags & 0x1)) {
    memcpy(dst, src, sizeof(uint16_t));
    return kNoError;
  }
  // Only bit 15 counts: 0x8000 gives 1 and 0x4000 gives 0.
  uint16_t word;
  memcpy(&word, src, sizeof word);
  *static_cast<uint8_t*>(dst) = static_cast<uint8_t>((word >> 15) & 1);
  return kNoError;
}

// The reverse of TDBooleanImp::MutateBooleanTD: only direction 0 builds the one-byte kind. The
// name carries over but the typedef does not. Returns 1 when *out was replaced.
ZvErr TDBooleanU16Imp::MutateBooleanTD(TDImpPtr* out, int32_t direction) {
  if (direction || !out) return 0;
  TDImpPtr now(new (std::nothrow) TDBooleanImp(GetNameNoCopy(), TDTypedefImpPtr()));
  if (!now) return 0;
  *out = now;
  return 1;
}

void TDBooleanU16Imp::PrintDebugStr(const unsigned char* prefix) const {
  PrintKind(*this, prefix, "type = Boolean U16");
}

int32_t TDBooleanU16Imp::CmpTD(const TDImp* other, int32_t, int32_t) const {
  // Only another 16-bit Boolean matches; a one-byte Boolean gives 0x100.
  return other->IsBoolU16() ? 0 : 0x100;
}

// --- Void -----------------------------------------------------------------------

TDImpPtr TDVoidImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDVoidImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

ZvErr TDVoidImp::CopyDataConvertCore(const TDImp* destination, const void*, void*, int32_t) const {
  // Void carries no data, so a void-to-void conversion copies nothing and succeeds.
  if (destination && destination->IsVoid()) return kNoError;
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0xaaf9cd4d);
  ds << "CopyDataConvert:  cannot convert void type to non void type";
  ds.Process();
  return kBadArgument;
}

void TDVoidImp::PrintDebugStr(const unsigned char* prefix) const { PrintKind(*this, prefix, "type = void"); }

int32_t TDVoidImp::CmpTD(const TDImp* other, int32_t, int32_t) const { return other->IsVoid() ? 0 : 0x100; }

// --- Pointer-sized data -------------------------------------------------------------

int32_t TDPointerDatumImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  // The datum is one pointer of the target platform when a target is given, e.g. 4 for a 32-bit
  // target on a 64-bit host. Otherwise it is the host's pointer size.
  return target ? target->GetPointerSize() : static_cast<int32_t>(sizeof(void*));
}

int32_t TDPointerDatumImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  // Consumes 4 bytes per pointer and yields null pointers.
  return ReadNullPointers(reader, data, count, error, true);
}

int32_t TDPointerDatumImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  return WritePointers(writer, data, count, error);
}

ZvErr TDPointerDatumImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  // The in-memory copy moves sizeof(void*) bytes, whatever target DataSizeCore was asked about.
  MoveBlock(src, dst, sizeof(void*));
  return kNoError;
}

// --- Pointer ------------------------------------------------------------------

TDImpPtr TDPtrImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDPtrImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

uint32_t TDPtrImp::FlatDataSize(QXDataWriter* writer, const void*) const {
  // Older streams get 4 bytes per pointer and newer ones none, matching ReadData and WriteData
  // below.
  return TDVersionShouldMutate(TDWriterVersion(writer), kVersionPointerWithoutBytes) ? kFlatPointerSize : 0;
}

int32_t TDPtrImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  bool old = TDVersionShouldMutate(TDReaderVersion(reader), kVersionPointerWithoutBytes);
  // A newer stream holds no bytes. The pointers are cleared to null, nothing is consumed, and
  // *error is untouched.
  if (!old) {
    if (data && count > 0) ClearMem(data, static_cast<size_t>(count) * sizeof(void*));
    return 0;
  }
  return ReadNullPointers(reader, data, count, error, true);
}

int32_t TDPtrImp::WriteData(QXDataWriter* writer, const void*, int32_t count, int32_t* error) const {
  // Pointer values are never written: older streams get a 0 word for each pointer, newer ones
  // nothing.
  if (!TDVersionShouldMutate(TDWriterVersion(writer), kVersionPointerWithoutBytes) || count <= 0) return 0;
  BinDataWriter* bin = WriterOrRefuse(writer, error);
  if (!bin) return 0;
  uint32_t before = Position(bin);
  for (int32_t i = 0; i < count && bin->GetError() == 0; ++i) bin->WriteU32(0);
  *error = bin->GetError();
  return static_cast<int32_t>(Position(bin) - before);
}

ZvErr TDPtrImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t) const {
  // Only a pointer destination (IsPtr) is accepted, and the pointer bytes are copied.
  if (destination && destination->IsPtr()) {
    MoveBlock(src, dst, sizeof(void*));
    return kNoError;
  }
  ReportBadConversion(0x823cab58, destination, *this);
  return kBadArgument;
}

void TDPtrImp::PrintDebugStr(const unsigned char* prefix) const { PrintKind(*this, prefix, "type = pointer"); }

TDImpPtr TDCStrImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDCStrImp(TDNameImpPtr(), TDTypedefImpPtr()));
}
void TDCStrImp::PrintDebugStr(const unsigned char* prefix) const { PrintKind(*this, prefix, "type = CStr"); }

TDImpPtr TDPStrImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDPStrImp(TDNameImpPtr(), TDTypedefImpPtr()));
}
void TDPStrImp::PrintDebugStr(const unsigned char* prefix) const { PrintKind(*this, prefix, "type = PStr"); }

// --- Pointer to -------------------------------------------------------------------

TDImpPtr TDPtrToImp::MakeEmptyImp() const {
  // The empty pointer-to has no target type.
  return TDImpPtr(new (std::nothrow) TDPtrToImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()));
}

int32_t TDPtrToImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  // Uses the same sizing as the untyped pointer datum.
  return target ? target->GetPointerSize() : static_cast<int32_t>(sizeof(void*));
}

int32_t TDPtrToImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  // Uses the same stream form as the pointer datum: 4 bytes each, read back as nulls.
  return ReadNullPointers(reader, data, count, error, true);
}

int32_t TDPtrToImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  return WritePointers(writer, data, count, error);
}

ZvErr TDPtrToImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  MoveBlock(src, dst, sizeof(void*));
  return kNoError;
}

void TDPtrToImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << reinterpret_cast<const char*>(inner) << "type = pointer to";
    ds.Process();
  }
  // The container printer gets inner, so its lines sit one level below the header.
  TDSingleContainerImp::PrintDebugStr(inner);
}

// --- Visiting -----------------------------------------------------------------
// The pointer-to kind is visited as the single container it is.

QX_TD_VISIT_FALLBACK(Boolean)
QX_TD_VISIT_FALLBACK(BooleanU16)
QX_TD_VISIT_FALLBACK(Void)
QX_TD_VISIT_FALLBACK(Ptr)
QX_TD_VISIT_FALLBACK(CStr)
QX_TD_VISIT_FALLBACK(PStr)

void TDBooleanImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRBoolean, TDWBoolean>(this, visitor); }
// Each Accept hands the visitor the kind's read and write handle types through TDAcceptAs.
void TDBooleanU16Imp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRBooleanU16, TDWBooleanU16>(this, visitor); }
void TDVoidImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRVoid, TDWVoid>(this, visitor); }
void TDPtrImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRPtr, TDWPtr>(this, visitor); }
void TDCStrImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRCStr, TDWCStr>(this, visitor); }
void TDPStrImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRPStr, TDWPStr>(this, visitor); }

// --- Handles ------------------------------------------------------------------

#define QX_DEFINE_KIND_HANDLES(Kind, ImpClass, KeepUnnamed)                                        \
  TDR##Kind::TDR##Kind(const unsigned char* name) {                                               \
    TDImpPtr imp = NewNamed(new (std::nothrow) ImpClass(TDNameImpPtr(), TDTypedefImpPtr()), name, \
                            KeepUnnamed);                                                         \
    if (imp) m_imp = imp->CheckIn();                                                              \
  }                                                                                               \
  TDW##Kind TDR##Kind::CheckOut() const {                                                         \
    return m_imp ? TDW##Kind(m_imp->CloneOrCheckOut(), 1) : TDW##Kind(TDImpPtr(), 0);             \
  }                                                                                               \
  TDW##Kind::TDW##Kind(const unsigned char* name) {                                               \
    m_imp = NewNamed(new (std::nothrow) ImpClass(TDNameImpPtr(), TDTypedefImpPtr()), name,        \
                     KeepUnnamed);                                                                \
  }                                                                                               \
  TDR##Kind TDW##Kind::CheckIn() const {                                                          \
    return m_imp ? TDR##Kind(m_imp->CheckIn(), 1) : TDR##Kind(TDImpPtr(), 0);                     \
  }                                                                                               \
  TDW##Kind TDW##Kind::Clone() const {                                                            \
    return m_imp ? TDW##Kind(m_imp->CloneOrCheckOut(), 1) : TDW##Kind(TDImpPtr(), 0);             \
  }

// Each expansion defines a kind's named handle constructors and its check-in and check-out. A read
// handle holds the checked-in imp; a write handle holds the fresh one. If naming fails, Void is
// the one kind kept, unnamed; the others end up with no imp. A handle without an imp converts to
// another without one, built with flag 0.
QX_DEFINE_KIND_HANDLES(Boolean, TDBooleanImp, false)
QX_DEFINE_KIND_HANDLES(BooleanU16, TDBooleanU16Imp, false)
QX_DEFINE_KIND_HANDLES(Void, TDVoidImp, true)
QX_DEFINE_KIND_HANDLES(Ptr, TDPtrImp, false)
QX_DEFINE_KIND_HANDLES(CStr, TDCStrImp, false)
QX_DEFINE_KIND_HANDLES(PStr, TDPStrImp, false)

int32_t TDRBoolean::IsEventDiscardTD() const {
  // The kTDFlagKind bits come back as they are, not as 0 or 1. A handle without an imp gives 0.
  return m_imp ? static_cast<int32_t>(m_imp->GetFlags() & kTDFlagKind) : 0;
}
int32_t TDWBoolean::IsEventDiscardTD() const {
  return m_imp ? static_cast<int32_t>(m_imp->GetFlags() & kTDFlagKind) : 0;
}
ZvErr TDWBoolean::SetEventDiscardMask(int32_t discard) const {
  // Without an imp nothing changes. The cached hash is cleared before the flag changes, so it is
  // worked out again. Any nonzero discard sets the flag; 0 clears it.
  if (!m_imp) return kGenericFailure;
  m_imp->ClearHashValue();
  m_imp->SetFlagBits(kTDFlagKind, discard != 0);
  return kNoError;
}

namespace {
TDImpPtr NewPtrTo(const TDImpPtr& target, const unsigned char* name) {
  // A naming failure drops the imp (keepUnnamed false), leaving the handle without one.
  return NewNamed(new (std::nothrow) TDPtrToImp(target, TDNameImpPtr(), TDTypedefImpPtr()), name, false);
}
}  // namespace

TDRPtrTo::TDRPtrTo(const unsigned char* name) {
  // With no target type, the handle holds an untyped pointer-to.
  TDImpPtr imp = NewPtrTo(TDImpPtr(), name);
  if (imp) m_imp = imp->CheckIn();
}
TDRPtrTo::TDRPtrTo(const TDR& target, const unsigned char* name) {
  // The read target's imp is shared as it is, unlike the writable target below, which is copied.
  TDImpPtr imp = NewPtrTo(target.GetImpPtr(), name);
  if (imp) m_imp = imp->CheckIn();
}
TDWPtrTo TDRPtrTo::CheckOut() const {
  return m_imp ? TDWPtrTo(m_imp->CloneOrCheckOut(), 1) : TDWPtrTo(TDImpPtr(), 0);
}
TDWPtrTo::TDWPtrTo(const unsigned char* name) { m_imp = NewPtrTo(TDImpPtr(), name); }
// A writable target is copied, so later edits of it do not reach the pointer.
TDWPtrTo::TDWPtrTo(const TDW& target, const unsigned char* name) {
  // A target without an imp gives a pointer-to without a target.
  TDImpPtr elt = target.GetImpPtr() ? target.GetImpPtr()->CloneOrCheckOut() : TDImpPtr();
  m_imp = NewPtrTo(elt, name);
}
TDRPtrTo TDWPtrTo::CheckIn() const { return m_imp ? TDRPtrTo(m_imp->CheckIn(), 1) : TDRPtrTo(TDImpPtr(), 0); }
TDWPtrTo TDWPtrTo::Clone() const {
  return m_imp ? TDWPtrTo(m_imp->CloneOrCheckOut(), 1) : TDWPtrTo(TDImpPtr(), 0);
}

// --- Shared default types -------------------------------------------------------------

const TDR& GetBoolTD() {
  // Each getter keeps its own function-local entry, which SharedType fills and returns from. These
  // three also supply the shared imps for the factories below.
  static GlobalTypeEntry entry;
  return SharedType<TDRBoolean>(entry);
}
const TDR& GetVoidTD() {
  static GlobalTypeEntry entry;
  return SharedType<TDRVoid>(entry);
}
const TDR& GetPtrToTD() {
  static GlobalTypeEntry entry;
  return SharedType<TDRPtrTo>(entry);
}

// --- Factories -----------------------------------------------------------------------

QX_DEFINE_KIND_FACTORY(Boolean, new (std::nothrow) TDBooleanImp(TDNameImpPtr(), TDTypedefImpPtr()),
                       GetBoolTD().GetImpPtr())
QX_DEFINE_KIND_FACTORY(BooleanU16, new (std::nothrow) TDBooleanU16Imp(TDNameImpPtr(), TDTypedefImpPtr()), TDImpPtr())
QX_DEFINE_KIND_FACTORY(Void, new (std::nothrow) TDVoidImp(TDNameImpPtr(), TDTypedefImpPtr()), GetVoidTD().GetImpPtr())
QX_DEFINE_KIND_FACTORY(Ptr, new (std::nothrow) TDPtrImp(TDNameImpPtr(), TDTypedefImpPtr()), TDImpPtr())
QX_DEFINE_KIND_FACTORY(PtrTo, new (std::nothrow) TDPtrToImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()),
                       GetPtrToTD().GetImpPtr())
QX_DEFINE_KIND_FACTORY(CStr, new (std::nothrow) TDCStrImp(TDNameImpPtr(), TDTypedefImpPtr()), TDImpPtr())
QX_DEFINE_KIND_FACTORY(PStr, new (std::nothrow) TDPStrImp(TDNameImpPtr(), TDTypedefImpPtr()), TDImpPtr())
