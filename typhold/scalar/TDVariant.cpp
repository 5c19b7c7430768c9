// The polymorphic-VI kind, which describes no data and refuses every data
// operation; the variant kind, whose data are the variant library's variants,
// handled by its functions with the type's context; their handles, factories and shared
// types, and the shared 1-D arrays of the basic numerics.

#include "typhold/TDVariant.h"

#include <new>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariant.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDArray.h"
#include "typhold/TDContainer.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStreamAccess.h"
#include "typhold/TDUtility.h"
#include "SharedTypes.h"
#include "zorvik/DebugStream.h"

namespace {

// Streams older than this carry 16 zero bytes for a variant datum, which only
// the host's reader of old (OLE) variants understands.
constexpr uint32_t kVersionFlattenedVariant = 0x06002055;
// Matches the old path of WriteData, which writes four zero 32-bit words per datum: for a count of
// 3 that is 12 words, or 48 bytes.
constexpr uint32_t kOldVariantFlatSize = 16;
// Measured without a datum: the empty variant's least size.
constexpr uint32_t kVariantFlatSizeWithoutData = 8;

// Converting options that only the outermost conversion into a variant sees.
constexpr int32_t kOuterConversionOptions = 0x20 | 0x40;
// The option bit that lets CmpTDOverride settle a comparison whose second type is the variant.
constexpr int32_t kCmpTDCoerceVariant = 0x4000;
// This bit and the next are ORed into a directional result when a non-variant converts into a
// variant.
constexpr int32_t kCmpTDMayLose = 0x80000;
constexpr int32_t kCmpTDConvertible = 0x10;

// Reports an error through the debug stream under the caller's id and returns nothing, so each
// refusing method picks its own return value.
void Refuse(uint32_t id, const char* text) { DbgReport(__FILE__, __LINE__, kDbgError, id, text); }

// The data are an array of variant pointers, so element i lies i pointers past the start; the
// const overload serves the reading paths.
QxVariant** Datum(void* data, int32_t i = 0) { return static_cast<QxVariant**>(data) + i; }
QxVariant* const* Datum(const void* data, int32_t i = 0) { return static_cast<QxVariant* const*>(data) + i; }

// Releases the variant with its nested contents, then nulls the slot so that later releases,
// deflates or reads see an empty variant and not a freed one.
void SetToEmpty(QxVariant** datum) {
  qxvariant::ReleaseNested(*datum);
  *datum = nullptr;
}

// Gives 0 without a reader or buffer, so the byte counts taken as the difference of two positions
// come out as 0.
uint32_t Position(QXDataReader* reader) {
  return reader && reader->GetBuffer() ? reader->GetBuffer()->GetPosition() : 0;
}
uint32_t Position(QXDataWriter* writer) {
  return writer && writer->GetBuffer() ? writer->GetBuffer()->GetPosition() : 0;
}

const char* Text(const unsigned char* s) { return reinterpret_cast<const char*>(s); }

// A failed nothrow allocation gives a null pointer, which is returned as it is; an empty name is
// never set.
TDImpPtr Named(TDImp* imp, const unsigned char* name) {
  TDImpPtr p(imp);
  // A name that cannot be allocated is left off.
  if (p && name && name[0]) p->SetName(name);
  return p;
}

}  // namespace

// --- Polymorphic VI ---------------------------------------------------------------

int32_t TDPolyVIImp::ComputeHashValue() const {
  // Adds in unsigned arithmetic so the sum wraps: a base hash of 0xFFFFFFFF plus a stamp of 2
  // gives 1.
  return static_cast<int32_t>(static_cast<uint32_t>(TDImp::ComputeHashValue()) + m_timeStamp);
}

// Counts the 4 bytes of the stamp that FlattenTDPartsForSaving writes; with a null size only the
// base is asked.
ZvErr TDPolyVIImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (size) *size += 4;
  return TDImp::GetFlatSizeForSaving(size, writer, index);
}

// Two polyVI types are the same only when their base parts match and their time stamps are equal.
int32_t TDPolyVIImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (!TDImp::IsSameAs(other)) return 0;
  return static_cast<const TDPolyVIImp&>(other).m_timeStamp == m_timeStamp ? 1 : 0;
}

// The empty copy keeps the time stamp but no name.
TDImpPtr TDPolyVIImp::MakeEmptyImp() const { return TDImpPtr(new (std::nothrow) TDPolyVIImp(m_timeStamp)); }

// Writes only the 32-bit stamp, the one field that ConstructTD reads back; the result is the
// writer's error after the write.
ZvErr TDPolyVIImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!writer) return kBadArgument;
  writer->WriteU32(m_timeStamp);
  return writer->GetError();
}

// The hash includes the stamp, so it is cleared before the stamp is replaced, even when the reader
// is null.
ZvErr TDPolyVIImp::ConstructTD(TDDataReader* reader) {
  ClearHashValue();
  if (!reader) return kBadArgument;
  m_timeStamp = reader->ReadU32();
  // A record cut short makes no type.
  return reader->GetError();
}

// Clears the hash for the same reason as ConstructTD.
void TDPolyVIImp::SetTimeStamp(uint32_t timeStamp) {
  ClearHashValue();
  m_timeStamp = timeStamp;
}

// A polyVI type describes no data, so this and each data method below report a refusal and return
// a fixed value.
int32_t TDPolyVIImp::GetAlignment(ITargetPlatformAlignment*) const {
  Refuse(0x69e292bb, "What's the caller doing?");
  return 0;
}

ZvErr TDPolyVIImp::InflateDefData(void*, int32_t, int32_t, int32_t) const {
  Refuse(0x20f93b1f, "InflateDefData makes no sense on a polyVI TD.");
  return kBadArgument;
}

ZvErr TDPolyVIImp::DeflateData(void*, void*, int32_t, const HandleAllocationInterface&) const {
  Refuse(0x151d1a1b, "DeflateData makes no sense on a polyVI TD.");
  return 0;
}

ZvErr TDPolyVIImp::ShrinkData(void*, void*, int32_t, const HandleAllocationInterface&) const {
  Refuse(0x17beeea8, "ShrinkData makes no sense on a polyVI TD.");
  return 0;
}

uint32_t TDPolyVIImp::FlatDataSize(QXDataWriter*, const void*) const {
  Refuse(0x604cb4ac, "FlatDataSize makes no sense on a polyVI TD.");
  return 0;
}

int32_t TDPolyVIImp::ReadData(QXDataReader* reader, void*, int32_t, int32_t* error) const {
  Refuse(0xd9132dbd, "ReadData does not handle polyVIs!");
  // The stream fails too, so the rest of this read stops.
  if (reader) reader->SetError(kBadArgument);
  if (error) *error = kBadArgument;
  return 0;
}

// Writes nothing, leaves error as it was and reports zero bytes written.
int32_t TDPolyVIImp::WriteData(QXDataWriter*, const void*, int32_t, int32_t*) const { return 0; }

// Prints the kind and the stamp at a deeper prefix, then the base information at that same prefix;
// the prefix buffer holds 256 bytes.
void TDPolyVIImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << Text(inner) << "type = poly VI";
    ds.Process();
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << Text(inner) << "time stamp = " << DbgFmtHex(m_timeStamp);
    ds.Process();
  }
  TDImp::PrintDebugStr(inner);
}

// A non-polyVI type differs in kind; two polyVI types compare as 1 when their stamps differ and 0
// when they are equal, whatever the options.
int32_t TDPolyVIImp::CmpTD(const TDImp* other, int32_t, int32_t) const {
  if (!other->IsPolyVI()) return kCmpTDTypesDiffer;
  return static_cast<const TDPolyVIImp*>(other)->m_timeStamp != m_timeStamp ? 1 : 0;
}

// Stamps compare as signed values, so a stamp of 0xFFFFFFFF (-1) sorts before a stamp of 1, giving
// -1.
int32_t TDPolyVIImp::CompareForSorting(const TDImp* other) const {
  const int32_t mine = static_cast<int32_t>(m_timeStamp);
  const int32_t theirs = static_cast<int32_t>(static_cast<const TDPolyVIImp*>(other)->m_timeStamp);
  if (mine == theirs) return 0;
  return mine > theirs ? 1 : -1;
}

QX_TD_VISIT_FALLBACK(PolyVI)
QX_TD_VISIT_FALLBACK(QXVariant)

void TDPolyVIImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRPolyVI, TDWPolyVI>(this, visitor); }

// --- Variant type -----------------------------------------------------------------

int32_t TDQXVariantImp::ComputeHashValue() const {
  // Adds the low 32 bits of the context's address, so two types that differ only in context hash
  // differently in most cases.
  return static_cast<int32_t>(static_cast<uint32_t>(TDImp::ComputeHashValue()) +
                              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_context)));
}

// Contexts are compared by address, not by content.
int32_t TDQXVariantImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (!TDImp::IsSameAs(other)) return 0;
  return other.GetContext() == m_context ? 1 : 0;
}

// The empty copy has no name, typedef or context; MemberCloneOrCheckOut supplies the context
// afterwards.
TDImpPtr TDQXVariantImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDQXVariantImp(TDNameImpPtr(), TDTypedefImpPtr(), nullptr));
}

// The base members are copied first, then the context, which the base copy does not carry.
void TDQXVariantImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCloneOrCheckOut(copy);
  copy->SetContext(m_context);
}

// copy is tested again after the base check-in because that call takes it by reference and may
// change it.
void TDQXVariantImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCheckIn(copy);
  if (copy) copy->SetContext(m_context);
}

// The variant type stores nothing of its own in the stream; its context comes from the reader that
// reads it, and is null without a reader.
ZvErr TDQXVariantImp::ConstructTD(TDDataReader* reader) {
  TDImp::ConstructTD(reader);
  m_context = reader ? reader->GetContext() : nullptr;
  return kNoError;
}

// Clears the hash first because ComputeHashValue includes the context's address.
void TDQXVariantImp::SetContext(const QXContext* context) {
  ClearHashValue();
  m_context = const_cast<QXContext*>(context);
}

void TDQXVariantImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << Text(inner) << "type = QX variant";
    ds.Process();
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << Text(inner) << "\tcontext = " << DbgFmtPtr(m_context);
    ds.Process();
  }
  TDImp::PrintDebugStr(inner);
}

// Any two variant types compare equal whatever their contexts; anything else is convertible only
// when the comparison is directional.
int32_t TDQXVariantImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  if (other->IsQxVariant()) return 0;
  return (options & kCmpTDDirectional) ? kCmpTDConvertible : kCmpTDTypesDiffer;
}

// Asked on the second type of a comparison: with coercion the variant ends
// the comparison, as anything converts into a variant.
bool TDQXVariantImp::CmpTDOverride(const TDImp* other, int32_t options, int32_t& result) const {
  // Without the coercion option or the global coercing state, false hands the comparison back to
  // the ordinary path.
  if (!(options & kCmpTDCoerceVariant) && !TDCoercingFromQxVariant()) return false;
  if (!other->IsQxVariant()) {
    // A variant against a variant adds no bits; a non-variant adds loss-and-convertible bits when
    // directional, and otherwise the bits for differing types.
    result |= (options & kCmpTDDirectional) ? (kCmpTDMayLose | kCmpTDConvertible) : kCmpTDTypesDiffer;
  }
  return true;
}

// Sorts variant types by the addresses of their contexts.
int32_t TDQXVariantImp::CompareForSorting(const TDImp* other) const {
  const uintptr_t mine = reinterpret_cast<uintptr_t>(m_context);
  const uintptr_t theirs = reinterpret_cast<uintptr_t>(other->GetContext());
  if (mine == theirs) return 0;
  return mine < theirs ? -1 : 1;
}

void TDQXVariantImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRQXVariant, TDWQXVariant>(this, visitor); }

// --- Variant data ----------------------------------------------------------------

// A datum is one pointer of the build (or of the target when one is given).
int32_t TDQXVariantImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  // With a target of 4-byte pointers this gives 4; with no target, a 64-bit build gives 8.
  return target ? target->GetPointerSize() : static_cast<int32_t>(sizeof(void*));
}

int32_t TDQXVariantImp::VerifyData(const void* data, const QXContext* context) const {
  // The sanity check reports what it finds; the verdict is not a bit here.
  if (data) QxVariantSanityCheck(*Datum(data), context);
  return 0;
}

// Only an f1 of zero initialises the data, clearing memory as f2 directs and then storing the
// empty (null) variant; any other f1 leaves the data untouched.
ZvErr TDQXVariantImp::InflateDefData(void* data, int32_t f1, int32_t f2, int32_t) const {
  if (f1 == 0 && data) {
    TDImpClearMemory(data, *this, f2);
    *Datum(data) = nullptr;
  }
  return kNoError;
}

ZvErr TDQXVariantImp::ResetToDefaultData(void* data) const {
  if (data) SetToEmpty(Datum(data));
  return kNoError;
}

ZvErr TDQXVariantImp::DeflateData(void* data, void* end, int32_t, const HandleAllocationInterface&) const {
  // An empty slot, a null pointer, or a start at or past end frees nothing and reports 0.
  if (!data || data >= end || !*Datum(data)) return 0;
  // The released amount is taken before SetToEmpty, which would otherwise leave nothing to
  // measure.
  const uint32_t released = static_cast<uint32_t>(qxvariant::DeflateNested(*Datum(data)));
  SetToEmpty(Datum(data));
  return static_cast<ZvErr>(released);
}

ZvErr TDQXVariantImp::ShrinkData(void* data, void*, int32_t flag, const HandleAllocationInterface&) const {
  // A nonzero flag leaves the variant in place and reports 0.
  if (flag || !data) return 0;
  // The size is measured before the variant is released, and that size is the value returned.
  const uint32_t released = static_cast<uint32_t>(QxVariantDataSize(*Datum(data)));
  SetToEmpty(Datum(data));
  return static_cast<ZvErr>(released);
}

uint32_t TDQXVariantImp::FlatDataSize(QXDataWriter* writer, const void* data) const {
  // Old writers get the fixed 16 bytes whether or not there is data; current writers get 8 for
  // null data and otherwise the variant library's measure.
  if (TDWriterVersion(writer) < kVersionFlattenedVariant) return kOldVariantFlatSize;
  if (!data) return kVariantFlatSizeWithoutData;
  return QxVariantFlatSizeWithWriter(*Datum(data), writer);
}

// With null data each element is flattened as an empty variant; the result is the number of bytes
// the writer's position advanced.
int32_t TDQXVariantImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  if (!writer) {
    if (error) *error = kBadArgument;
    return 0;
  }
  const uint32_t before = Position(writer);
  if (writer->GetVersion() >= kVersionFlattenedVariant) {
    // A failed variant shows in the writer's own status, which stops the loop.
    for (int32_t i = 0; i < count && writer->GetError() == kNoError; ++i) {
      QxVariantFlatten(data ? *Datum(data, i) : nullptr, writer);
    }
  } else {
    // Old streams get count*4 zero words, 16 bytes per datum, matching kOldVariantFlatSize.
    for (int32_t i = 0; i < count * 4 && writer->GetError() == kNoError; ++i) writer->WriteI32(0);
  }
  if (error) *error = writer->GetError();
  return static_cast<int32_t>(Position(writer) - before);
}

// error is used both ways: an error already set skips the read entirely; a null error uses a local
// status.
int32_t TDQXVariantImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  int32_t local = kNoError;
  if (!error) error = &local;
  if (*error) return 0;
  if (!reader) {
    *error = kBadArgument;
    return 0;
  }
  const uint32_t before = Position(reader);
  const bool current = reader->GetVersion() >= kVersionFlattenedVariant;
  for (int32_t i = 0; i < count && *error == kNoError; ++i) {
    if (current) {
      if (data) {
        *error = QxVariantUnFlatten(reader, Datum(data, i), 0);
      } else {
        // Without data, each variant is still read so that the stream advances, and is then
        // released.
        QxVariant* dropped = nullptr;
        *error = QxVariantUnFlatten(reader, &dropped, 0);
        qxvariant::ReleaseNested(dropped);
      }
    } else {
      *error = TDCallOleVariantUnFlattenData(reader, nullptr);
      if (*error == kNoError && data) SetToEmpty(Datum(data, i));
    }
  }
  return static_cast<int32_t>(Position(reader) - before);
}

// Copies one datum; with a context the copy is context-aware and honours flags, without one the
// plain copy does not take flags.
ZvErr TDQXVariantImp::CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const {
  if (context) return QxVariantCopyWithContext(*Datum(src), Datum(dst), context, flags);
  return QxVariantCopy(*Datum(src), Datum(dst));
}

ZvErr TDQXVariantImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                          int32_t flags) const {
  if (!destination) return kBadArgument;
  // A variant destination receives a copy made with its own context; any other destination is
  // converted through a type reference made from that destination.
  if (destination->IsQxVariant()) {
    const QXContext* context = destination->GetContext();
    if (context) return QxVariantCopyWithContext(*Datum(src), Datum(dst), context, flags);
    return QxVariantCopy(*Datum(src), Datum(dst));
  }
  return ConvertQxVariantToGData(*Datum(src), dst, MakeTDRFromTDImp(destination), flags);
}

bool TDQXVariantImp::CopyDataConvertDestOverride(const TDImp* source, const void* src, void* dst, int32_t flags,
                                                 int32_t& result) const {
  // Handles conversion into a variant from a non-variant source, using this type's context; the
  // outer-only options are stripped from one flags argument while the full flags go in the other.
  if (!source || source->IsQxVariant()) return false;
  result = ConvertGDataToQxVariantEx(src, MakeTDRFromTDImp(source), Datum(dst), flags & ~kOuterConversionOptions,
                                     flags, m_context);
  return true;
}

// --- Factories ------------------------------------------------------------------------

QX_DEFINE_KIND_FACTORY(PolyVI, new (std::nothrow) TDPolyVIImp(0), TDImpPtr())
QX_DEFINE_KIND_FACTORY(QXVariant, new (std::nothrow) TDQXVariantImp(TDNameImpPtr(), TDTypedefImpPtr(), nullptr),
                       GetQxVariantTD().GetImpPtr())

// --- Handles ---------------------------------------------------------------------------

namespace {
// The cast assumes the pointer holds a polyVI implementation.
TDPolyVIImp* PolyVIOf(const TDImpPtr& imp) { return static_cast<TDPolyVIImp*>(imp.get()); }
TDImpPtr NewPolyVI(const unsigned char* name, uint32_t timeStamp) {
  return Named(new (std::nothrow) TDPolyVIImp(timeStamp), name);
}
TDImpPtr NewVariant(const unsigned char* name, QXContext* context) {
  return Named(new (std::nothrow) TDQXVariantImp(TDNameImpPtr(), TDTypedefImpPtr(), context), name);
}
}  // namespace

TDRPolyVI::TDRPolyVI(uint32_t timeStamp) : TDRPolyVI(nullptr, timeStamp) {}
// A failed allocation leaves the handle null; otherwise the new type is checked in before the
// read-only handle keeps it.
TDRPolyVI::TDRPolyVI(const unsigned char* name, uint32_t timeStamp) {
  const TDImpPtr imp = NewPolyVI(name, timeStamp);
  if (imp) m_imp = imp->CheckIn();
}
// A null handle reports a stamp of 0.
uint32_t TDRPolyVI::GetTimeStamp() const { return m_imp ? PolyVIOf(m_imp)->GetTimeStamp() : 0; }
// Gives a writable copy, or a null writable handle when this one is null.
TDWPolyVI TDRPolyVI::CheckOut() const {
  return m_imp ? TDWPolyVI(m_imp->CloneOrCheckOut(), 1) : TDWPolyVI(TDImpPtr(), 0);
}

TDWPolyVI::TDWPolyVI(uint32_t timeStamp) : TDWPolyVI(nullptr, timeStamp) {}
// The writable handle keeps its type unchecked-in, which is what lets SetTimeStamp change it.
TDWPolyVI::TDWPolyVI(const unsigned char* name, uint32_t timeStamp) { m_imp = NewPolyVI(name, timeStamp); }
uint32_t TDWPolyVI::GetTimeStamp() const { return m_imp ? PolyVIOf(m_imp)->GetTimeStamp() : 0; }
// Though const, this changes the type the handle points to.
void TDWPolyVI::SetTimeStamp(uint32_t timeStamp) const {
  if (m_imp) PolyVIOf(m_imp)->SetTimeStamp(timeStamp);
}
// Checks in the writable type and returns a read-only handle to the result.
TDRPolyVI TDWPolyVI::CheckIn() const { return m_imp ? TDRPolyVI(m_imp->CheckIn(), 1) : TDRPolyVI(TDImpPtr(), 0); }
TDWPolyVI TDWPolyVI::Clone() const {
  return m_imp ? TDWPolyVI(m_imp->CloneOrCheckOut(), 1) : TDWPolyVI(TDImpPtr(), 0);
}

// Built like TDRPolyVI, with a context in place of a stamp.
TDRQXVariant::TDRQXVariant(const unsigned char* name, QXContext* context) {
  const TDImpPtr imp = NewVariant(name, context);
  if (imp) m_imp = imp->CheckIn();
}
TDWQXVariant TDRQXVariant::CheckOut() const {
  return m_imp ? TDWQXVariant(m_imp->CloneOrCheckOut(), 1) : TDWQXVariant(TDImpPtr(), 0);
}

// Built like TDWPolyVI, keeping the unchecked-in type.
TDWQXVariant::TDWQXVariant(const unsigned char* name, QXContext* context) { m_imp = NewVariant(name, context); }
TDRQXVariant TDWQXVariant::CheckIn() const {
  return m_imp ? TDRQXVariant(m_imp->CheckIn(), 1) : TDRQXVariant(TDImpPtr(), 0);
}
TDWQXVariant TDWQXVariant::Clone() const {
  return m_imp ? TDWQXVariant(m_imp->CloneOrCheckOut(), 1) : TDWQXVariant(TDImpPtr(), 0);
}

// --- Shared types ------------------------------------------------------------------------

const TDR& GetQxVariantTD() {
  // One static entry per process; SharedType fills it with a variant type on demand and returns
  // the stored handle.
  static GlobalTypeEntry entry;
  return SharedType<TDRQXVariant>(entry);
}

namespace {
// Builds and registers the 1-D array on the first call only; later calls return the handle stored
// in the entry.
const TDR& Shared1D(GlobalTypeEntry& entry, const TDR& element) {
  if (entry.m_type.IsNull()) {
    const TDRArray array(1, element, nullptr);
    TDRegisterType(&entry, TDR(array.GetImpPtr(), 1));
  }
  return entry.m_type;
}
}  // namespace

// Each getter made by this macro has its own static entry, so each element type gets one shared
// array type.
#define QX_SHARED_1D(getter, element)  \
  const TDR& getter() {                \
    static GlobalTypeEntry entry;      \
    return Shared1D(entry, element()); \
  }
// Pairs each 1-D array getter with the getter of its element type.
QX_SHARED_1D(GetIbyt1DTD, GetiB)
QX_SHARED_1D(GetInt1DTD, GetiW)
QX_SHARED_1D(GetLong1DTD, GetiL)
QX_SHARED_1D(GetQuad1DTD, GetiQ)
QX_SHARED_1D(GetUbyt1DTD, GetuB)
QX_SHARED_1D(GetUWord1DTD, GetuW)
QX_SHARED_1D(GetULong1DTD, GetuL)
QX_SHARED_1D(GetUQuad1DTD, GetuQ)
QX_SHARED_1D(GetSingle1DTD, GetfS)
QX_SHARED_1D(GetDbl1DTD, GetfD)
#undef QX_SHARED_1D

