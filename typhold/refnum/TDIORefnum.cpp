// The I/O and user-defined refnum kinds: the two bases with their data
// streams through the host's reference manager, the 8-byte user-defined
// data, the comparison of their OMIds, the conversion of numbers into plain
// user-defined refnums, the seven leaves with their handles and the six
// factories.
#include "typhold/TDIORefnum.h"

#include <cstring>
#include <new>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/ZVApp.h"

namespace {

// Data older than this hold no usable cookies.
constexpr uint32_t kVersionCookies = 0x06002000;
// Writers in this range put one more byte after user-defined refnum text.
constexpr uint32_t kVersionExtraTextByteFirst = 0x12002220;
// The range is half-open: a version equal to kVersionExtraTextByteFirst carries the byte, and one
// equal to kVersionExtraTextByteEnd does not.
constexpr uint32_t kVersionExtraTextByteEnd = 0x12008004;

// Comparison options the user-defined kinds read.
constexpr int32_t kCmpStrictNames = 0x1;
// The option bits below are tested only in TDUDRefnumImp::CmpRefnumParts; the I/O base reads none
// of them.
constexpr int32_t kCmpFlags = 0x40;
constexpr int32_t kCmpNamesAndClasses = 0x200;
constexpr int32_t kCmpRelatedClasses = 0x10000;
constexpr int32_t kCmpGenClassAlso = static_cast<int32_t>(0x80000000u);

// Compared byte for byte with the OMId's type name in IsFPGAInterfaceType; strcmp stops at the
// array's terminating zero.
const unsigned char kFPGAInterface[] = "FPGA Interface Dynamic";

// Only reinterprets the pointer; the text is neither copied nor converted.
const unsigned char* Text(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

bool ExtraTextByte(uint32_t version) {
  return version >= kVersionExtraTextByteFirst && version < kVersionExtraTextByteEnd;
}

// False when there is no application object, so the lenient branch in the user-defined comparison
// then never applies.
bool AppModeFlag() {
  ZVAppInterface* app = ZVApp();
  return app && app->GetModeFlag();
}

// A read-only handle on a refnum for the host (nothing is interned).
TDR HandleOn(const TDImp* imp) { return TDR(TDImpPtr(const_cast<TDImp*>(imp)), 1); }

// Allocation uses nothrow, so on exhaustion the leaf is built with an empty OMId pointer rather
// than throwing.
TDOMIdImpPtr NewIOOMId(OMIdKind kind, const unsigned char* className) {
  return TDOMIdImpPtr(new (std::nothrow) TDIOOMIdImp(kind, className));
}

// Like NewIOOMId, but the OMId also stores a type name next to the class name.
TDOMIdImpPtr NewUserDefinedOMId(OMIdKind kind, const unsigned char* typeName, const unsigned char* className) {
  return TDOMIdImpPtr(new (std::nothrow) TDUserDefinedOMIdImp(kind, typeName, className));
}

// The refnum's own and the other refnum's OMId; false (0x100 for the
// caller) when either is missing.
bool BothOMIds(const TDRefnumImp& self, const TDImp* other, const TDOMIdImp** mine, const TDOMIdImp** theirs) {
  // When `other` is not a refnum, TDAsRefnum gives null and the other OMId counts as missing.
  const TDRefnumImp* o = TDAsRefnum(other);
  *mine = self.GetOMIdNoCopy().get();
  *theirs = o ? o->GetOMIdNoCopy().get() : nullptr;
  // Both pointers are still written, so the caller may use `mine` even when this returns false.
  return *mine && *theirs;
}

// Reads one text per datum and hands it to the host, `step` bytes apart;
// without data the texts are consumed and dropped. `extraByte` reads the
// byte some releases put after each text; `object` lets the object manager
// read the object's state after it.
ZvErr ReadTexts(const TDImp& type, QXDataReader* reader, void* data, int32_t count, size_t step, bool eightBytes,
                bool extraByte, bool object) {
  // Without a destination no reference manager is looked up, so a missing one is neither reported
  // nor an error; the texts are only consumed.
  IReferenceManagerForTyphold* references = data ? TDReferenceManagerOrReport() : nullptr;
  // With a destination but no manager the call fails before any byte is read.
  if (data && !references) return kGenericFailure;
  // The object manager is looked up only for kinds whose object state follows each text; if the
  // lookup fails, `objects` is null and that step is skipped.
  IObjectManagerForTyphold* objects = object ? TDObjectManagerOrReport() : nullptr;
  const TDR self = HandleOn(&type);
  auto* datum = static_cast<uint8_t*>(data);
  // Eight bytes covers the larger of the two datum sizes.
  uint8_t scratch[8] = {};
  ZvErr status = kNoError;
  // The loop stops at the first reader error, and the return below then reports that error.
  for (int32_t i = 0; i < count && reader->GetError() == kNoError; ++i) {
    LStrHandle text = reader->ReadLStr();
    // The extra byte is read and discarded before the error test, so a failure on it also keeps
    // the text from reaching the host.
    if (extraByte) reader->ReadI8();
    if (datum && reader->GetError() == kNoError) {
      // A null text handle reaches the host as null bytes.
      const LStr* bytes = text ? *text : nullptr;
      status = eightBytes ? references->UnflattenRefnum64(bytes, datum, self)
                          : references->UnflattenRefnum(bytes, datum, self);
    }
    // The text is released on every pass, including one whose host call failed, before that
    // failure is returned.
    if (text) DSDisposeHandle(reinterpret_cast<UHandle>(text));
    // A host failure ends the read with the host's status, not the reader's.
    if (status != kNoError) return status;
    // The object's state follows its text; without data it is read into a
    // scratch datum so that the stream stays in step.
    if (objects && reader->GetError() == kNoError) {
      objects->UnflattenRefnumObject(TDRUserDefinedTagFlattenRefnum(self.GetImpPtr(), 1), datum ? datum : scratch,
                                     reader);
    }
    // Example: count 3 with step 8 puts the datums at offsets 0, 8 and 16 of `data`.
    if (datum) datum += step;
  }
  // After a normal end the result is the reader's state, so kNoError means every text was read.
  return reader->GetError();
}

}  // namespace

// --- The I/O base -------------------------------------------------------------------------

int32_t TDIORefnumImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  // No reader, data older than kVersionCookies, or a tag that is not a refnum tag: the base class
  // reads the plain form.
  if (!reader || reader->GetVersion() < kVersionCookies || !IsRefnumTag())
    return TDRCRefnumImp::ReadData(reader, data, count, error);
  InputBuf* buffer = reader->GetBuffer();
  // A count of zero or below reads nothing, reports zero bytes and leaves `*error` as it was.
  if (!buffer || count <= 0) return 0;
  // The result is the count of bytes consumed, taken as the difference of buffer positions, so it
  // is also right after a partial read.
  const uint32_t before = buffer->GetPosition();
  // I/O refnums always use 4-byte cookies, with no extra byte and no object state.
  const ZvErr status = ReadTexts(*this, reader, data, count, 4, false, false, false);
  // An error already in `*error` is kept; a new status is stored only over kNoError.
  if (error && *error == kNoError) *error = status;
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

int32_t TDIORefnumImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  // Same fallback rule as ReadData, so both sides choose the same form for a given version.
  if (!writer || writer->GetVersion() < kVersionCookies || !IsRefnumTag())
    return TDRCRefnumImp::WriteData(writer, data, count, error);
  OutputBuf* buffer = writer->GetBuffer();
  if (!buffer || count <= 0) return 0;
  const uint32_t before = buffer->GetPosition();
  if (IReferenceManagerForTyphold* references = TDReferenceManagerOrReport()) {
    // Without data every datum is the null cookie.
    const uint8_t none[8] = {};
    // With null data every datum is the all-zero buffer and the pointer never moves.
    const auto* datum = data ? static_cast<const uint8_t*>(data) : none;
    // The step is 4 because I/O refnums hold 4-byte cookies; the loop ends at the first writer
    // error.
    for (int32_t i = 0; i < count && writer->GetError() == kNoError; ++i, datum += data ? 4 : 0)
      references->FlattenRefnum(datum, writer);
  } else {
    // A missing manager is stored as the writer's error so that this call's `*error` and later
    // writes through the same writer see it.
    writer->SetError(kGenericFailure);
  }
  // Unlike ReadData, the writer's state overwrites `*error` whatever it held.
  if (error) *error = writer->GetError();
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

int32_t TDIORefnumImp::CmpRefnumParts(const TDImp* other, int32_t options) const {
  const TDOMIdImp* mine = nullptr;
  const TDOMIdImp* theirs = nullptr;
  // A side without an OMId compares as a different type.
  if (!BothOMIds(*this, other, &mine, &theirs)) return kCmpTDTypesDiffer;
  // Identical pointers, which interned OMIds share, or the any-OMId option, make the OMIds equal
  // without comparing classes.
  if (mine == theirs || (options & kCmpRefnumAnyOMId)) return 0;
  // Each option group reaches OMIdCmpClasses as a 0 or 1 flag.
  int32_t r = mine->OMIdCmpClasses(theirs, (options & (kCmpRefnumAskHost | kCmpTDIgnoreTypedefs)) ? 1 : 0,
                                   (options & kCmpRefnumGenClass) ? 1 : 0);
  // With typedefs ignored, differing class names alone no longer count as a difference; the other
  // result bits stay.
  if (options & kCmpTDIgnoreTypedefs) r &= ~kOMIdCmpClassNamesDiffer;
  return r;
}

// --- The user-defined base -----------------------------------------------------------------

const TDUserDefinedOMIdImp* TDUDRefnumImp::GetUserDefinedOMId() const {
  const TDOMIdImp* omId = GetOMIdNoCopy().get();
  // Null unless the OMId exists and is of the user-defined kind, so the cast only ever sees that
  // kind.
  return (omId && omId->IsUserDefinedOMId()) ? static_cast<const TDUserDefinedOMIdImp*>(omId) : nullptr;
}

int32_t TDUDRefnumImp::DataSizeCore(ITargetPlatformAlignment* alignment) const {
  // Eight-byte user-defined refnums take 8 bytes on every platform; otherwise the base class sizes
  // the datum with the given alignment.
  if (TDRefnumUsesEightBytes(*this)) return 8;
  return TDRCRefnumImp::DataSizeCore(alignment);
}

ZvErr TDUDRefnumImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  // Copies one datum of 4 or 8 bytes, matching DataSizeCore.
  std::memcpy(dst, src, TDRefnumUsesEightBytes(*this) ? 8 : 4);
  return kNoError;
}

int32_t TDUDRefnumImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  // Unlike the I/O base there is no version test: any refnum-tagged data are read as texts.
  if (!reader || !IsRefnumTag()) return TDRCRefnumImp::ReadData(reader, data, count, error);
  InputBuf* buffer = reader->GetBuffer();
  if (!buffer || count <= 0) return 0;
  const uint32_t before = buffer->GetPosition();
  const bool eightBytes = TDRefnumUsesEightBytes(*this);
  // The step and the host call follow the datum size, the extra byte follows the data's version,
  // and object state is read only for the flatten-tag kind.
  const ZvErr status = ReadTexts(*this, reader, data, count, eightBytes ? 8 : 4, eightBytes,
                                 ExtraTextByte(reader->GetVersion()), IsUserDefinedTagFlattenRef() != 0);
  if (error && *error == kNoError) *error = status;
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

int32_t TDUDRefnumImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  if (!writer || !IsRefnumTag()) return TDRCRefnumImp::WriteData(writer, data, count, error);
  OutputBuf* buffer = writer->GetBuffer();
  if (!buffer || count <= 0) return 0;
  const uint32_t before = buffer->GetPosition();
  IReferenceManagerForTyphold* references = TDReferenceManagerOrReport();
  const bool flattenObject = IsUserDefinedTagFlattenRef() != 0;
  IObjectManagerForTyphold* objects = flattenObject ? TDObjectManagerOrReport() : nullptr;
  // The flatten-tag kind needs both managers; without either no datum is written and the error
  // reaches the writer.
  if (!references || (flattenObject && !objects)) {
    writer->SetError(kGenericFailure);
  } else {
    const bool eightBytes = TDRefnumUsesEightBytes(*this);
    const bool extraByte = ExtraTextByte(writer->GetVersion());
    // One handle on this type serves every datum.
    const TDRRefnum self(TDImpPtr(const_cast<TDUDRefnumImp*>(this)), 1);
    const uint8_t none[8] = {};
    const auto* datum = data ? static_cast<const uint8_t*>(data) : none;
    // A step of 0 with null data keeps every datum on the zero buffer.
    const size_t step = data ? (eightBytes ? 8 : 4) : 0;
    for (int32_t i = 0; i < count && writer->GetError() == kNoError; ++i, datum += step) {
      // For the flatten-tag kind the object manager may write the refnum itself; only when it does
      // not does the reference manager write the text.
      const bool written =
          flattenObject && objects->TryFlattenRefnum(self, datum, writer->GetDsp(), writer, writer->GetMode());
      if (!written) {
        if (eightBytes) references->FlattenRefnum64(datum, writer);
        else references->FlattenRefnum(datum, writer);
      }
      // The zero byte keeps the layout ReadTexts expects for these versions, where it reads and
      // drops it.
      if (extraByte) writer->WriteI8(0);
      // The object's state is written after the text and extra byte, the order in which ReadTexts
      // reads them back.
      if (flattenObject) objects->FlattenRefnumObject(self, datum, 1, writer->GetDsp(), writer, writer->GetMode(), 0);
    }
  }
  if (error) *error = writer->GetError();
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

int32_t TDUDRefnumImp::CmpRefnumParts(const TDImp* other, int32_t options) const {
  const TDOMIdImp* mine = nullptr;
  const TDOMIdImp* theirs = nullptr;
  if (!BothOMIds(*this, other, &mine, &theirs)) return kCmpTDTypesDiffer;
  int32_t r = 0;
  if (mine != theirs && !(options & kCmpRefnumAnyOMId)) {
    // Names and classes are compared when that option is set, unless the application's mode flag
    // and the ignore-typedefs option both hold.
    const bool namesUnlessLenient =
        (options & kCmpNamesAndClasses) && !(AppModeFlag() && (options & kCmpTDIgnoreTypedefs));
    // Strict names also selects the names comparison, but only together with kCmpFlags; example:
    // options 0x41.
    if (namesUnlessLenient || ((options & kCmpStrictNames) && (options & kCmpFlags))) {
      r = mine->OMIdCmpNamesAndClasses(theirs);
    } else {
      // Otherwise classes are compared; related classes also sets the first flag, and
      // kCmpGenClassAlso, the sign bit, also sets the second.
      r = mine->OMIdCmpClasses(theirs,
                               (options & (kCmpRefnumAskHost | kCmpRelatedClasses | kCmpTDIgnoreTypedefs)) ? 1 : 0,
                               (options & (kCmpRefnumGenClass | kCmpGenClassAlso)) ? 1 : 0);
    }
    if (options & kCmpTDIgnoreTypedefs) r &= ~kOMIdCmpClassNamesDiffer;
  }
  // Any difference found so far is returned without asking the host.
  if (r != 0) return r;
  // The host may refuse an OMId that matches by everything else.
  IObjectManagerForTyphold* objects = TDObjectManagerOrReport();
  // `mine` is non-null here because BothOMIds succeeded; a rejected OMId counts as another kind
  // even when both sides are identical.
  if (objects && objects->RejectsOMId(MakeTDROMIdFromTDOMIdImp(mine))) return kOMIdCmpOtherKind;
  return 0;
}

// --- The leaves ------------------------------------------------------------------------------

TDOculRefnumImp::TDOculRefnumImp(const unsigned char* className, const TDNameImpPtr& name,
                                 const TDTypedefImpPtr& typedefAttr)
    : TDRCRefnumLeafImp(NewIOOMId(kOMIdKindOcul, className), name, typedefAttr) {}

// Like the Ocul leaf, with the VISA OMId kind.
TDVisaRefnumImp::TDVisaRefnumImp(const unsigned char* className, const TDNameImpPtr& name,
                                 const TDTypedefImpPtr& typedefAttr)
    : TDRCRefnumLeafImp(NewIOOMId(kOMIdKindVisa, className), name, typedefAttr) {}

// The IVI leaf builds its own OMId type, which also holds a subtype list; a null class name
// becomes the IVI default there.
TDIVIRefnumImp::TDIVIRefnumImp(const unsigned char* className, const TDNameImpPtr& name,
                               const TDTypedefImpPtr& typedefAttr)
    : TDRCRefnumLeafImp(TDOMIdImpPtr(new (std::nothrow) TDIVIOMIdImp(className)), name, typedefAttr) {}

int32_t TDIVIRefnumImp::CmpRefnumParts(const TDImp* other, int32_t options) const {
  int32_t r = TDIORefnumImp::CmpRefnumParts(other, options);
  // `other` is dereferenced and must not be null; only IVI-to-IVI comparisons that found a
  // difference go to the host.
  if (!other->IsIVIRef() || !(r & kOMIdCmpDiffer)) return r;
  IObjectManagerForTyphold* objects = TDObjectManagerOrReport();
  if (!objects) return r;
  const TDR self = HandleOn(this);
  const TDR that = HandleOn(other);
  // Compatibility in either direction is enough.
  if (objects->IsIVIClassCompatible(self, that) || objects->IsIVIClassCompatible(that, self))
    r = (r & ~kOMIdCmpDiffer) | kOMIdCmpConvertible;
  return r;
}

// The context argument is not read.
TDUserDefinedRefnumImp::TDUserDefinedRefnumImp(const unsigned char* typeName, const unsigned char* className,
                                               const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr,
                                               QXContext*)
    : TDRCRefnumLeafImp(NewUserDefinedOMId(kOMIdKindUserDefined, typeName, className), name, typedefAttr) {}

bool TDUserDefinedRefnumImp::CopyDataConvertDestOverride(const TDImp* source, const void* src, void* dst, int32_t,
                                                         int32_t& result) const {
  const int16_t code = source->GetTypeCode();
  // Returning false leaves every other source type to the caller's ordinary conversion.
  if (code != kTDInt64Code && code != kTDUInt64Code && code != kTDPtrCode) return false;
  // The host gets the number's first four bytes.
  uint32_t number = 0;
  // Only the first four bytes of the 8-byte source are read, in memory order.
  std::memcpy(&number, src, 4);
  IObjectManagerForTyphold* objects = TDObjectManagerOrReport();
  // True is returned even when the manager is missing, so the caller takes the failure in `result`
  // instead of converting some other way.
  result = objects ? objects->ConvertNumberToRefnum(0, &number, dst, HandleOn(this), 0, 0) : kGenericFailure;
  return true;
}

int32_t TDUserDefinedRefnumImp::IsFPGAInterfaceType() const {
  const TDUserDefinedOMIdImp* omId = GetUserDefinedOMId();
  const unsigned char* typeName = omId ? omId->GetOMIdTypeName() : nullptr;
  // A missing OMId or type name gives 0.
  return (typeName && std::strcmp(reinterpret_cast<const char*>(typeName), reinterpret_cast<const char*>(kFPGAInterface)) == 0)
             ? 1
             : 0;
}

// Same as the user-defined leaf but with the tag kind, and without the context argument.
TDUserDefinedTagRefnumImp::TDUserDefinedTagRefnumImp(const unsigned char* typeName, const unsigned char* className,
                                                     const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDRCRefnumLeafImp(NewUserDefinedOMId(kOMIdKindUserDefinedTag, typeName, className), name, typedefAttr) {}

// The flatten-tag kind is the one whose datums carry object state after their text.
TDUserDefinedTagFlattenRefnumImp::TDUserDefinedTagFlattenRefnumImp(const unsigned char* typeName,
                                                                   const unsigned char* className,
                                                                   const TDNameImpPtr& name,
                                                                   const TDTypedefImpPtr& typedefAttr)
    : TDRCRefnumLeafImp(NewUserDefinedOMId(kOMIdKindUserDefinedTagFlatten, typeName, className), name, typedefAttr) {}

// The type name is fixed to "VYDAQ"; only the class name is chosen by the caller.
TDAcqzoRefnumImp::TDAcqzoRefnumImp(const unsigned char* className, const TDNameImpPtr& name,
                                   const TDTypedefImpPtr& typedefAttr)
    : TDRCRefnumLeafImp(NewUserDefinedOMId(kOMIdKindUserDefinedTag, Text("VYDAQ"), className), name, typedefAttr) {}

// --- Visiting -----------------------------------------------------------------------------------

QX_TD_VISIT_FALLBACK(IORefnum)
QX_TD_VISIT_FALLBACK(UDRefnum)

void TDIORefnumImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRIORefnum, TDWIORefnum>(this, visitor); }
void TDUDRefnumImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRUDRefnum, TDWUDRefnum>(this, visitor); }

// Defines the visitor fallback and an Accept for one leaf, which offers the leaf as its read and
// write handle types.
#define QX_RC_REFNUM_ACCEPT(Name) \
  QX_TD_VISIT_FALLBACK(Name##Refnum) \
  void TD##Name##RefnumImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDR##Name##Refnum, TDW##Name##Refnum>(this, visitor); }
QX_RC_REFNUM_ACCEPT(Ocul)
QX_RC_REFNUM_ACCEPT(Visa)
QX_RC_REFNUM_ACCEPT(IVI)
QX_RC_REFNUM_ACCEPT(UserDefined)
QX_RC_REFNUM_ACCEPT(UserDefinedTag)
QX_RC_REFNUM_ACCEPT(UserDefinedTagFlatten)
QX_RC_REFNUM_ACCEPT(Acqzo)
#undef QX_RC_REFNUM_ACCEPT

// --- Handles ------------------------------------------------------------------------------------

namespace {

// 1 only when the kind check passes and the type is a reference-counted refnum; `imp` is
// dereferenced only after TDKindResult succeeds.
int32_t IOKindResult(const TDImpPtr& imp, int32_t check) {
  return (TDKindResult(imp, check, &TDImp::IsIORefnum) && imp->IsRCRefnum() && imp->IsRefnum()) ? 1 : 0;
}

int32_t UDKindResult(const TDImpPtr& imp, int32_t check) {
  return (TDKindResult(imp, check, &TDImp::IsAnyUserDefinedRefKind) && imp->IsRCRefnum() && imp->IsRefnum()) ? 1
                                                                                                               : 0;
}

// Fallback for a null class name, as the Visa and Acqzo factories below use.
const unsigned char* Or(const unsigned char* name, const char* fallback) { return name ? name : Text(fallback); }

}  // namespace

// Each base handle hands its computed kind result to its base with the last argument 0.
TDRIORefnum::TDRIORefnum(const TDImpPtr& imp, int32_t check) : TDRRCRefnum(imp, IOKindResult(imp, check), 0) {}
TDWIORefnum::TDWIORefnum(const TDImpPtr& imp, int32_t check) : TDWRCRefnum(imp, IOKindResult(imp, check), 0) {}
TDRUDRefnum::TDRUDRefnum(const TDImpPtr& imp, int32_t check) : TDRRCRefnum(imp, UDKindResult(imp, check), 0) {}
TDWUDRefnum::TDWUDRefnum(const TDImpPtr& imp, int32_t check) : TDWRCRefnum(imp, UDKindResult(imp, check), 0) {}

TDRUserDefinedOMId TDRUDRefnum::GetUserDefinedOMId() const {
  // A type that is not a refnum gives an empty OMId handle.
  const TDRefnumImp* r = TDAsRefnum(m_imp.get());
  return r ? TDRUserDefinedOMId(r->GetOMId()) : TDRUserDefinedOMId();
}

TDWUserDefinedOMId TDWUDRefnum::GetUserDefinedOMId() const {
  const TDRefnumImp* r = TDAsRefnum(m_imp.get());
  return r ? TDWUserDefinedOMId(r->GetOMId()) : TDWUserDefinedOMId();
}

// The members every leaf's handles share.
#define QX_RC_REFNUM_HANDLES(Name, Base, BaseKind)                                                             \
  TDR##Name##Refnum::TDR##Name##Refnum(const TDImpPtr& imp, int32_t check)                                     \
      : TDR##Base##Refnum(imp, TDKindResult(imp, check, &TDImp::Is##Name##Ref) && BaseKind(imp, 1), 0) {}     \
  TDW##Name##Refnum TDR##Name##Refnum::CheckOut() const {                                                      \
    return TDW##Name##Refnum(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);                                \
  }                                                                                                            \
  TDW##Name##Refnum::TDW##Name##Refnum(const TDImpPtr& imp, int32_t check)                                     \
      : TDW##Base##Refnum(imp, TDKindResult(imp, check, &TDImp::Is##Name##Ref) && BaseKind(imp, 1), 0) {}     \
  TDR##Name##Refnum TDW##Name##Refnum::CheckIn() const {                                                       \
    return TDR##Name##Refnum(m_imp ? m_imp->CheckIn() : TDImpPtr(), 1);                                       \
  }                                                                                                            \
  TDW##Name##Refnum TDW##Name##Refnum::Clone() const {                                                         \
    return TDW##Name##Refnum(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);                                \
  }
// Each leaf handle passes only when its own kind test and its base's kind test with check 1 both
// pass; CheckOut and Clone yield writable handles, CheckIn a read handle.
QX_RC_REFNUM_HANDLES(Ocul, IO, IOKindResult)
QX_RC_REFNUM_HANDLES(Visa, IO, IOKindResult)
QX_RC_REFNUM_HANDLES(IVI, IO, IOKindResult)
QX_RC_REFNUM_HANDLES(UserDefined, UD, UDKindResult)
QX_RC_REFNUM_HANDLES(UserDefinedTag, UD, UDKindResult)
QX_RC_REFNUM_HANDLES(UserDefinedTagFlatten, UD, UDKindResult)
QX_RC_REFNUM_HANDLES(Acqzo, UD, UDKindResult)
#undef QX_RC_REFNUM_HANDLES

TDROculRefnum::TDROculRefnum() : TDROculRefnum(TDRefnumInterned(new (std::nothrow) TDOculRefnumImp()), 1) {}
// Read handles take an interned type, while write handles own a fresh one.
TDWOculRefnum::TDWOculRefnum() : TDWOculRefnum(TDImpPtr(new (std::nothrow) TDOculRefnumImp()), 1) {}

// A null class name becomes "Instr".
TDRVisaRefnum::TDRVisaRefnum(const unsigned char* className)
    : TDRVisaRefnum(TDRefnumInterned(new (std::nothrow) TDVisaRefnumImp(Or(className, "Instr"))), 1) {}
TDWVisaRefnum::TDWVisaRefnum(const unsigned char* className)
    : TDWVisaRefnum(TDImpPtr(new (std::nothrow) TDVisaRefnumImp(Or(className, "Instr"))), 1) {}

// A null class name is passed on; the IVI OMId substitutes its default.
TDRIVIRefnum::TDRIVIRefnum(const unsigned char* className)
    : TDRIVIRefnum(TDRefnumInterned(new (std::nothrow) TDIVIRefnumImp(className)), 1) {}
TDWIVIRefnum::TDWIVIRefnum(const unsigned char* className)
    : TDWIVIRefnum(TDImpPtr(new (std::nothrow) TDIVIRefnumImp(className)), 1) {}
// The IVI OMId handle empties itself when the OMId is not of the IVI kind.
TDRIVIOMId TDRIVIRefnum::GetOMId() const {
  const TDRefnumImp* r = TDAsRefnum(m_imp.get());
  return r ? TDRIVIOMId(r->GetOMId()) : TDRIVIOMId();
}
TDWIVIOMId TDWIVIRefnum::GetOMId() const {
  const TDRefnumImp* r = TDAsRefnum(m_imp.get());
  return r ? TDWIVIOMId(r->GetOMId()) : TDWIVIOMId();
}

TDRUserDefinedRefnum::TDRUserDefinedRefnum()
    : TDRUserDefinedRefnum(TDRefnumInterned(new (std::nothrow) TDUserDefinedRefnumImp()), 1) {}
TDWUserDefinedRefnum::TDWUserDefinedRefnum()
    : TDWUserDefinedRefnum(TDImpPtr(new (std::nothrow) TDUserDefinedRefnumImp()), 1) {}

TDRUserDefinedTagRefnum::TDRUserDefinedTagRefnum()
    : TDRUserDefinedTagRefnum(TDRefnumInterned(new (std::nothrow) TDUserDefinedTagRefnumImp()), 1) {}
TDRUserDefinedTagRefnum::TDRUserDefinedTagRefnum(const unsigned char* typeName, const unsigned char* className)
    : TDRUserDefinedTagRefnum(TDRefnumInterned(new (std::nothrow) TDUserDefinedTagRefnumImp(typeName, className)), 1) {}
TDWUserDefinedTagRefnum::TDWUserDefinedTagRefnum()
    : TDWUserDefinedTagRefnum(TDImpPtr(new (std::nothrow) TDUserDefinedTagRefnumImp()), 1) {}
TDWUserDefinedTagRefnum::TDWUserDefinedTagRefnum(const unsigned char* typeName, const unsigned char* className)
    : TDWUserDefinedTagRefnum(TDImpPtr(new (std::nothrow) TDUserDefinedTagRefnumImp(typeName, className)), 1) {}

TDRUserDefinedTagFlattenRefnum::TDRUserDefinedTagFlattenRefnum()
    : TDRUserDefinedTagFlattenRefnum(TDRefnumInterned(new (std::nothrow) TDUserDefinedTagFlattenRefnumImp()), 1) {}
TDWUserDefinedTagFlattenRefnum::TDWUserDefinedTagFlattenRefnum()
    : TDWUserDefinedTagFlattenRefnum(TDImpPtr(new (std::nothrow) TDUserDefinedTagFlattenRefnumImp()), 1) {}

// A null class name becomes "Task".
TDRAcqzoRefnum::TDRAcqzoRefnum(const unsigned char* className)
    : TDRAcqzoRefnum(TDRefnumInterned(new (std::nothrow) TDAcqzoRefnumImp(Or(className, "Task"))), 1) {}
TDWAcqzoRefnum::TDWAcqzoRefnum(const unsigned char* className)
    : TDWAcqzoRefnum(TDImpPtr(new (std::nothrow) TDAcqzoRefnumImp(Or(className, "Task"))), 1) {}

// --- Factories ----------------------------------------------------------------------------------

const TDOculRefnumFactory kTDOculRefnumFactory;
const TDVisaRefnumFactory kTDVisaRefnumFactory;
const TDIVIRefnumFactory kTDIVIRefnumFactory;
const TDUserDefinedRefnumFactory kTDUserDefinedRefnumFactory;
const TDUserDefinedTagRefnumFactory kTDUserDefinedTagRefnumFactory;
const TDUserDefinedTagFlattenRefnumFactory kTDUserDefinedTagFlattenRefnumFactory;
