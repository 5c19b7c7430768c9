// The variant's flex-data face: the IFlexData operations of QxVariant (typed
// accessors, string and path transfer, array shape questions, the flex type
// of the value, and the exchange of the whole value as a flex stream), and
// the exported conversions between flex bytes and variants that the host's
// supervisory-control module calls. Operations the face does not support on a
// variant answer fixed results.
//
// Results of the COM-style operations are Windows result codes made from the
// library's statuses by the host's procedures; the typed accessors answer
// statuses, 8383 (kNotAString) for a value not of the accessor's kind.
#include <cstring>
#include <new>

#include "QxVariantSupport.h"
#include "typhold/QxVariant.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDArray.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TDVariant.h"
#include "typhold/TypeManager.h"
#include "typhold/VIFlexData.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/NumericSupport.h"
#include "zorvik/PathRef.h"

using typhold::HRESULT;

namespace {

constexpr uint32_t kIdTooManyEndTransactions = 0x15BF4696;

// The datum of a value holding a variant: the nested variant (null for the
// empty one).
QxVariant* Nested(const QxVariant& v) { return v.GetDataPtr() ? qxvariant::LoadPtr(v.GetDataPtr()) : nullptr; }

// A numeric datum converted to the code (the core's conversion for the basic
// numerics, the type's own for fixed point).
void ConvertOut(const TDR& type, const void* datum, int32_t code, void* out) {
  if (ConvertNum(type.GetTypeCode(), datum, code, out) != kNoError) {
    ConvertNumTDR(type, datum, MakeDefaultTDRForTypeCode(code), out, 0);
  }
}

void ConvertIn(int32_t code, const void* value, const TDR& type, void* datum) {
  if (ConvertNum(code, value, type.GetTypeCode(), datum) != kNoError) {
    ConvertNumTDR(MakeDefaultTDRForTypeCode(code), value, type, datum, 0);
  }
}

// A typed getter: a numeric value converted, a nested variant read, anything
// else 8383.
ZvErr GetTyped(const QxVariant& v, int32_t code, void* out) {
  const TDR type = v.GetType();
  if (type.IsNumeric()) {
    ConvertOut(type, v.GetDataPtr(), code, out);
    return kNoError;
  }
  if (type.IsQxVariant()) return ConvertQxVariantToGData(Nested(v), out, MakeDefaultTDRForTypeCode(code), 0);
  return kNotAString;
}

// A typed setter: into a numeric value of its own type, or a nested variant.
ZvErr SetTyped(QxVariant& v, int32_t code, const void* value) {
  const TDR type = v.GetType();
  if (type.IsNumeric()) {
    ConvertIn(code, value, type, v.GetDataPtr());
    return kNoError;
  }
  if (type.IsQxVariant() && v.GetDataPtr()) {
    QxVariant* nested = Nested(v);
    const ZvErr err =
        ConvertGDataToQxVariantEx(value, MakeDefaultTDRForTypeCode(code), &nested, 0, 0, nullptr);
    qxvariant::StorePtr(v.GetDataPtr(), nested);
    return err;
  }
  return kNotAString;
}

// The status of a result code of the face: a shortage as such, anything
// else through the host's translation.
ZvErr StatusOf(HRESULT result) {
  return result == typhold::E_OUTOFMEMORY ? kOutOfMemory : TDCallHResultToZvErr(result);
}

template <class T>
ZvErr GetComplex(const QxVariant& v, int32_t code, T* real, T* imaginary) {
  T parts[2] = {0, 0};
  const ZvErr err = GetTyped(v, code, parts);
  if (err == kNotAString) parts[0] = parts[1] = 0;
  if (real) *real = parts[0];
  if (imaginary) *imaginary = parts[1];
  return err;
}

}  // namespace

// --- Reference and transaction counts ------------------------------------------------------

HRESULT QxVariant::QueryInterface(const typhold::IID&, void**) { return typhold::E_FAIL; }

uint32_t QxVariant::AddRef() {
  ++m_refCount;
  return 0;
}

uint32_t QxVariant::Release() {
  if (--m_refCount == 0) delete this;
  return 0;
}

int32_t QxVariant::BeginTransaction(int32_t) {
  ++m_transactionCount;
  return 0;
}

int32_t QxVariant::EndTransaction() {
  if (--m_transactionCount < 0) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdTooManyEndTransactions,
              "Too many calls to VYQxVariantImp::EndTransaction()");
    m_transactionCount = 0;
  }
  return 0;
}

// --- Typed accessors --------------------------------------------------------------------------

int32_t QxVariant::SetBool(int32_t value) {
  const TDR type = GetType();
  const uint8_t byte = value ? 1 : 0;
  if (type.IsBool()) {
    *static_cast<uint8_t*>(m_data) = byte;
    return kNoError;
  }
  if (type.IsQxVariant() && m_data) {
    QxVariant* nested = Nested(*this);
    const ZvErr err = ConvertGDataToQxVariantEx(&byte, GetBoolTD(), &nested, 0, 0, nullptr);
    qxvariant::StorePtr(m_data, nested);
    return err;
  }
  return kNotAString;
}

int32_t QxVariant::GetBool(unsigned char* value) const {
  if (!value) return kBadArgument;
  const TDR type = GetType();
  if (type.IsBool()) {
    *value = *static_cast<const uint8_t*>(m_data);
    return kNoError;
  }
  if (type.IsQxVariant()) return ConvertQxVariantToGData(Nested(*this), value, GetBoolTD(), 0);
  return kNotAString;
}

int32_t QxVariant::GetBool(int32_t* value) {
  unsigned char byte = 0;
  const int32_t result = static_cast<const QxVariant*>(this)->GetBool(&byte);
  if (value) *value = byte ? 1 : 0;
  return result;
}

int32_t QxVariant::SetI32(int32_t value) { return SetTyped(*this, kTDInt32Code, &value); }
int32_t QxVariant::GetI32(int32_t* value) { return value ? GetTyped(*this, kTDInt32Code, value) : kBadArgument; }
int32_t QxVariant::SetUI32(uint32_t value) { return SetTyped(*this, kTDUInt32Code, &value); }
int32_t QxVariant::GetUI32(uint32_t* value) { return value ? GetTyped(*this, kTDUInt32Code, value) : kBadArgument; }
int32_t QxVariant::SetI64(int64_t value) { return SetTyped(*this, kTDInt64Code, &value); }
int32_t QxVariant::GetI64(int64_t* value) { return value ? GetTyped(*this, kTDInt64Code, value) : kBadArgument; }
int32_t QxVariant::SetUI64(uint64_t value) { return SetTyped(*this, kTDUInt64Code, &value); }
int32_t QxVariant::GetUI64(uint64_t* value) { return value ? GetTyped(*this, kTDUInt64Code, value) : kBadArgument; }
int32_t QxVariant::SetF64(double value) { return SetTyped(*this, kTDFloat64Code, &value); }
int32_t QxVariant::GetF64(double* value) { return value ? GetTyped(*this, kTDFloat64Code, value) : kBadArgument; }

int32_t QxVariant::SetC32(float real, float imaginary) {
  const float parts[2] = {real, imaginary};
  return SetTyped(*this, kTDComplex64Code, parts);
}

int32_t QxVariant::GetC32(float* real, float* imaginary) {
  return GetComplex(*this, kTDComplex64Code, real, imaginary);
}

int32_t QxVariant::SetC64(double real, double imaginary) {
  const double parts[2] = {real, imaginary};
  return SetTyped(*this, kTDComplex128Code, parts);
}

int32_t QxVariant::GetC64(double* real, double* imaginary) {
  return GetComplex(*this, kTDComplex128Code, real, imaginary);
}

// --- Strings and paths ------------------------------------------------------------------------------

int32_t QxVariant::SetVYStr(const IVYStr* text) {
  if (!GetType().IsString()) return kNotAString;
  if (!text || !m_data) return kBadArgument;
  const int32_t n = text->GetSize();
  LStrHandle h = nullptr;
  std::memcpy(&h, m_data, sizeof h);
  if (n <= 0) {
    if (h) {
      const ZvErr err = DSDisposeHandle(reinterpret_cast<UHandle>(h));
      if (err != kNoError) return err;
      h = nullptr;
      std::memcpy(m_data, &h, sizeof h);
    }
    return kNoError;
  }
  if (!h) {
    h = reinterpret_cast<LStrHandle>(DSNewHClr(static_cast<uint32_t>(n) + 4));
    if (!h) return kOutOfMemory;
    std::memcpy(m_data, &h, sizeof h);
  } else if ((*h)->cnt != n) {
    const ZvErr err = DSSetHSzClr(reinterpret_cast<UHandle>(h), static_cast<uint32_t>(n) + 4);
    if (err != kNoError) return err;
  }
  (*h)->cnt = n;
  if (const char* bytes = text->GetReadPtr()) std::memcpy((*h)->str, bytes, static_cast<size_t>(n));
  return kNoError;
}

int32_t QxVariant::GetVYStr(IVYStr* text) {
  if (!GetType().IsString()) return kNotAString;
  if (!text) return kBadArgument;
  LStrHandle h = nullptr;
  if (m_data) std::memcpy(&h, m_data, sizeof h);
  if (!h || !*h) {
    text->SetSize(0, true);
    return kNoError;
  }
  const int32_t n = (*h)->cnt;
  const HRESULT r = text->SetSize(n, true);
  if (r == typhold::S_OK && n > 0) std::memcpy(text->GetWritePtr(), (*h)->str, static_cast<size_t>(n));
  return r;
}

int32_t QxVariant::SetVYWStr(const IVYWStr*) { return GetType().IsString() ? kNoError : kNotAString; }
int32_t QxVariant::GetVYWStr(IVYWStr*) { return GetType().IsString() ? kNoError : kNotAString; }
int32_t QxVariant::SetVYBlob(const IVYBlob*) { return GetType().IsString() ? kNoError : kNotAString; }
int32_t QxVariant::GetVYBlob(IVYBlob*) { return GetType().IsString() ? kNoError : kNotAString; }

int32_t QxVariant::GetPath(PathRef** out) const {
  if (!out) return kBadArgument;
  const TDR type = GetType();
  if (type.IsPath()) {
    std::memcpy(out, m_data, sizeof *out);
    return FPathToPath(out);
  }
  if (type.IsQxVariant()) {
    *out = nullptr;
    return ConvertQxVariantToGData(Nested(*this), out, GetPathTD(), 0);
  }
  return kNotAString;
}

// --- Whole values --------------------------------------------------------------------------------------

// Two variants of this library would hand the work to each other for ever:
// between them the value is copied.
int32_t QxVariant::SetFlexData(const IFlexData* source) {
  if (source == this) return kNoError;
  if (!source) return kBadArgument;
  if (const QxVariant* other = dynamic_cast<const QxVariant*>(source)) return SetContents(*other, 0, nullptr, 0);
  return const_cast<IFlexData*>(source)->GetFlexData(this);
}

int32_t QxVariant::GetFlexData(IFlexData* destination) {
  if (destination == this) return kNoError;
  if (!destination) return kBadArgument;
  if (QxVariant* other = dynamic_cast<QxVariant*>(destination)) return other->SetContents(*this, 0, nullptr, 0);
  return destination->SetFlexData(this);
}

int32_t QxVariant::GetFlexDataStr(IVYBlob* stream) {
  return TDCallZvErrToHResult(FlattenToVIFlexData(stream, GetType(), m_data, 1, 1, 0));
}

// The stream becomes the content of a nested variant: the one this variant
// holds already (its attributes replaced by the stream's), or a new one.
// Every step that can fail decides the result: a variant that did not take
// the value never answers success.
int32_t QxVariant::SetFlexDataStr(const IVYBlob* stream) {
  if (!stream) return TDCallZvErrToHResult(kBadArgument);
  const bool holdsVariant = GetType().IsQxVariant();
  QxVariant* target = holdsVariant ? Nested(*this) : nullptr;
  const bool made = !target;
  if (made) {
    target = Create();
    if (!target) return typhold::E_OUTOFMEMORY;
  } else {
    target->DeleteAllAttributes(0);
  }
  target->m_flags = m_flags;
  ZvErr err = target->SetContents(nullptr, GetVoidTD(), 1, 0, 0, 0, 0, nullptr);
  if (err == kNoError) {
    TD type;
    void* block = nullptr;
    err = UnflattenFromVIFlexData(&type, &block, stream->GetReadPtr(), static_cast<uint32_t>(stream->GetSize()),
                                  nullptr, 0, nullptr, 0, m_flags, target);
    if (err == kNoError) {
      const TDR read(type.GetImpPtr(), 1);
      err = target->SetContents(block, read, 1, 0, 1, 0, 0, nullptr);
      read.DeflateData(block, 1);
      DSDisposePtr(static_cast<UPtr>(block));
    }
  }
  if (!holdsVariant) {
    const ZvErr retyped = SetContents(nullptr, GetQxVariantTD(), 1, 0, 0, 0, 0, nullptr);
    if (err == kNoError) err = retyped;
  }
  if (made) {
    // The new variant goes into this one's datum, which held none; when it
    // cannot, it is deleted, and so is the value it took.
    QxVariant* swapped = target;
    const ZvErr held = m_data ? SetContents(&swapped, GetQxVariantTD(), 1, 0, 1, 0, 0, nullptr) : kOutOfMemory;
    if (held != kNoError) swapped = target;
    delete swapped;
    if (err == kNoError) err = held;
  }
  return TDCallZvErrToHResult(err);
}

FLEXTYPE QxVariant::GetTopType() {
  switch (GetType().GetTypeCode()) {
    case kTDInt8Code: return 0x0100;
    case kTDInt16Code: return 0x0200;
    case kTDInt32Code: return 0x0300;
    case kTDInt64Code: return 0x0400;
    case kTDUInt8Code: return 0x0101;
    case kTDUInt16Code: return 0x0201;
    case kTDUInt32Code: return 0x0301;
    case kTDUInt64Code: return 0x0401;
    case kTDFloat32Code: case kTDFloat32UnitsCode: return 0x0302;
    case kTDFloat64Code: case kTDFloat64UnitsCode: return 0x0402;
    case kTDFloatExtCode: case kTDFloatExtUnitsCode: return 0x0500;
    case kTDComplex64Code: case kTDComplex64UnitsCode: return 0x0403;
    case kTDComplex128Code: case kTDComplex128UnitsCode: return 0x0501;
    case kTDComplexExtCode: case kTDComplexExtUnitsCode: return 0x0600;
    case kTDBooleanU16Code: case kTDBooleanCode: return 0x0102;
    case kTDStringCode: case kTDSubStringCode: return 0x0900;
    case kTDPathCode: return 0x0905;
    case kTDArrayCode: case kTDSubArrayCode: return 0x0800;
    case kTDClusterCode: return 0x0801;
    case kTDQXVariantCode: return 0x0902;
    case kTDFixedPointCode: return 0x0802;
    default: return 0;
  }
}

// --- Array shape ------------------------------------------------------------------------------------------

int32_t QxVariant::GetNumDims() {
  const TDR type = GetType();
  return type.IsArray() ? static_cast<int32_t>(TDRArrayBase(type).GetNumDims()) : 0;
}

int32_t QxVariant::GetTotalEltCount() {
  const TDR type = GetType();
  if (!type.IsArray() || !m_data) return 0;
  UHandle h;
  std::memcpy(&h, m_data, sizeof h);
  if (!h || !*h) return 0;
  return NArrayElts(static_cast<int32_t>(TDRArrayBase(type).GetNumDims()), reinterpret_cast<const int32_t*>(*h),
                    nullptr);
}

int32_t QxVariant::GetDimSize(int32_t index) {
  const TDR type = GetType();
  if (!type.IsArray() || index < 0 || index >= ArrayTypeNDims(type)) return -1;
  UHandle h = nullptr;
  if (m_data) std::memcpy(&h, m_data, sizeof h);
  if (!h || !*h) return 0;
  int32_t size;
  std::memcpy(&size, *h + 4 * index, sizeof size);
  return size;
}

// --- What the face does not do on a variant -----------------------------------------------------------

int32_t QxVariant::Write(typhold::ISequentialStream*) const { return typhold::S_FALSE; }
int32_t QxVariant::Read(typhold::ISequentialStream*) { return typhold::S_FALSE; }
int32_t QxVariant::SetTopType(FLEXTYPE) { return typhold::S_FALSE; }
int32_t QxVariant::SetType(IFlexData*) { return typhold::S_FALSE; }
int32_t QxVariant::SetScalarArray(FLEXTYPE, int32_t, const int32_t*, int32_t, const void*, int32_t, int32_t) {
  return typhold::S_FALSE;
}
int32_t QxVariant::GetScalarArray(FLEXTYPE, int32_t, void*, int32_t, int32_t) { return typhold::S_FALSE; }
int32_t QxVariant::SetArrayShape(IFlexData*, int32_t, int32_t*) { return typhold::S_FALSE; }
int32_t QxVariant::SetCluster(int32_t, IFlexData*) { return typhold::S_FALSE; }
int32_t QxVariant::GetFlexDataItr(IFlexDataItr**) { return typhold::S_FALSE; }
int32_t QxVariant::SetAttribute(const IVYStr*, IFlexData*) { return typhold::E_FAIL; }
int32_t QxVariant::HasAttribute(const IVYStr*) const { return typhold::S_FALSE; }
int32_t QxVariant::DeleteAttribute(const IVYStr*) { return typhold::S_OK; }
int32_t QxVariant::DeleteAttributes() { return typhold::S_OK; }

int32_t QxVariant::GetAttribute(const IVYStr*, IFlexData** out) {
  if (out) *out = nullptr;
  return typhold::E_FAIL;
}

int32_t QxVariant::GetAttribute(FLEXATTR, IFlexData** out) {
  if (out) *out = nullptr;
  return typhold::E_FAIL;
}

int32_t QxVariant::GetAttributeItr(IFlexDataItr** out) {
  if (out) *out = nullptr;
  return typhold::E_FAIL;
}

int32_t QxVariant::Reserved1(void*, void*) { return typhold::E_NOTIMPL; }
int32_t QxVariant::Reserved2(void*, void*) { return typhold::E_NOTIMPL; }
int32_t QxVariant::Reserved3(void*, void*) { return typhold::E_NOTIMPL; }
int32_t QxVariant::Reserved4(void*, void*) { return typhold::E_NOTIMPL; }

// --- Conversions between flex bytes and variants ----------------------------------------------------------

ZvErr KDTFlexToQxVar(const uint8_t* bytes, int32_t size, QxVariant** variant) {
  if (!bytes || !variant || size <= 0) return kBadArgument;
  if (*variant && !(*variant)->IsSane()) return kBadArgument;
  const ZvErr err = QxVariantAllocateIfNeeded(variant);
  if (err != kNoError) return err;
  // The caller's bytes, never freed nor replaced by the blob.
  CVYLBlobNoDispose blob;
  blob.m_block = const_cast<uint8_t*>(bytes);
  blob.m_size = size;
  blob.m_notOurs = 1;
  const HRESULT result = (*variant)->SetFlexDataStr(&blob);
  return result == typhold::S_OK ? kNoError : StatusOf(result);
}

ZvErr QxVarToKDTFlex(QxVariant* variant, uint8_t** bytes, int32_t* size) {
  if (!variant || !bytes || !variant->IsSane()) return kBadArgument;
  CVYLBlobNoDispose blob;
  const HRESULT result = variant->GetFlexDataStr(&blob);
  if (result != typhold::S_OK) {
    // A block made for a write that then failed is not handed out.
    if (blob.m_block) DSDisposePtr(blob.m_block);
    return StatusOf(result);
  }
  if (!blob.m_block) return kOutOfMemory;
  *bytes = blob.m_block;
  if (size) *size = blob.m_size;
  return kNoError;
}

ZvErr FlattenToVIFlexDataDLL(IFlexData** value, LStrHandle* out) {
  if (!value || !*value || !out) return kBadArgument;
  CVYLBlob* blob = new (std::nothrow) CVYLBlob;
  if (!blob) return kOutOfMemory;
  blob->m_str = new (std::nothrow) CVYLStr(*out);
  if (!blob->m_str) {
    delete blob;
    return kOutOfMemory;
  }
  const HRESULT written = (*value)->GetFlexDataStr(blob);
  ZvErr result = written == typhold::S_OK ? kNoError : StatusOf(written);
  if (result == kNoError) {
    result = DSCopyHandle(reinterpret_cast<UHandle*>(out), reinterpret_cast<UHandle>(blob->m_str->GetHandle()));
  }
  delete blob;
  return result;
}
