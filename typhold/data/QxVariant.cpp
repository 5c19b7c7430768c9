// The variant object: construction, copying and destruction, storing a value
// (with its type substitutions, context and swap rules) and reading it back,
// the sanity rule, the shared empty variant, the conversions between variants
// and data of any type, and the hooks.
#include "typhold/QxVariant.h"

#include <algorithm>
#include <new>

#include "QxVariantSupport.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDArray.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TDVariant.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/PlatformStack.h"
#include "zorvik/QXExcept.h"

namespace {

constexpr uint32_t kIdNoSrcType = 0xf1eb4562;
constexpr uint32_t kIdNoDstType = 0x784d1f35;

constexpr int32_t kDisposeOwned = 1;

PrintDebugVariantProc g_printDebugVariant = nullptr;
IVisionHelper* g_visionHelper = nullptr;
// The shared empty variant, freed when the library unloads (the only owner
// of its type's reference by then, which leak checkers must see go).
struct SharedEmpty {
  ~SharedEmpty() {
    delete variant;
    variant = nullptr;
  }
  QxVariant* variant = nullptr;
};
SharedEmpty& TheSharedEmpty() {
  static SharedEmpty shared;
  return shared;
}

// Deletes a map and the variants it holds.
void DeleteMap(QxVariantAttrMap* map) {
  if (!map) return;
  for (auto& entry : *map) delete entry.second;
  delete map;
}

void ReportNoType(uint32_t id, const char* text) { DbgReport(__FILE__, __LINE__, kDbgError, id, text); }

// The type a value of srcType is stored as, and whether it must be converted
// into it: sub-strings become strings (named like the source), sub-arrays
// the arrays of their elements and dimensions.
TDR StoredTypeOf(const TDR& srcType, bool* convert) {
  *convert = false;
  switch (srcType.GetTypeCode()) {
    case kTDSubStringCode: {
      *convert = true;
      if (!srcType.HasName()) return GetStringTD();
      char name[256];
      PToCStr(srcType.GetNamePStr(), name);
      return TDRString(reinterpret_cast<const unsigned char*>(name), -1);
    }
    case kTDSubArrayCode:
      *convert = true;
      return TDRSubArray(srcType.GetImpPtr(), 1).ConvertToArray();
    default:
      return srcType;
  }
}

// The stored type given the context throughout, when it does not carry it
// already.
TDR WithContext(const TDR& type, const QXContext* context) {
  if (!context || type.IsNull() || type.GetImp()->MatchesContextRecursive(context)) return type;
  TDW copy = type.CheckOut();
  if (copy.IsNull()) return TDR();
  copy.SetContextRecursive(context);
  return copy.CheckIn();
}

}  // namespace

// --- Shared helpers -------------------------------------------------------------

namespace qxvariant {

void ReportInsane(const char* file, int32_t line) {
  DbgReport(file, line, kDbgError, kIdInsaneQxVariant, "Insane QxVariant");
}

void ReportMustAbort(const char* file, int32_t line) {
  DbgReport(file, line, kDbgFatal, kIdInsaneQxVariantMustAbort, "Insane QxVariant_ must abort");
}

}  // namespace qxvariant

// --- Releasing nested variants -------------------------------------------------------

namespace {

// Nested releases deeper than this wait, and so do those that find less stack
// than this (the check keeps the platform's reserve back as well): one
// release level takes a few hundred bytes, and several times that in
// sanitizer builds.
constexpr int32_t kReleaseDepth = 32;
constexpr size_t kReleaseLevelStack = 32 * 1024;

}  // namespace

thread_local int32_t qxvariant::ReleaseScope::t_releaseDepth = 0;
thread_local QxVariant* qxvariant::ReleaseScope::t_waiting = nullptr;

void QxVariant::PutOnReleaseList(QxVariant* variant) {
  QxVariant*& first = qxvariant::ReleaseScope::t_waiting;
  const uint64_t next = reinterpret_cast<uintptr_t>(first);
  variant->m_refCount = static_cast<int32_t>(static_cast<uint32_t>(next));
  variant->m_transactionCount = static_cast<int32_t>(static_cast<uint32_t>(next >> 32));
  first = variant;
}

QxVariant* QxVariant::TakeFromReleaseList() {
  QxVariant*& first = qxvariant::ReleaseScope::t_waiting;
  QxVariant* variant = first;
  if (!variant) return nullptr;
  const uint64_t next = (uint64_t{static_cast<uint32_t>(variant->m_transactionCount)} << 32) |
                        static_cast<uint32_t>(variant->m_refCount);
  first = reinterpret_cast<QxVariant*>(static_cast<uintptr_t>(next));
  return variant;
}

namespace qxvariant {

int32_t ReleaseScope::ReleaseWaiting() {
  // What waits is released from here, one variant at a time, each as a
  // release nested in this one; what they release deeply waits in turn.
  int32_t bytes = 0;
  ++t_releaseDepth;
  while (QxVariant* variant = QxVariant::TakeFromReleaseList()) {
    bytes += variant->DeflateData();
    delete variant;
  }
  --t_releaseDepth;
  return bytes;
}

bool ReleaseMustWait() {
  const int32_t depth = ReleaseScope::t_releaseDepth;
  return depth > 0 && (depth >= kReleaseDepth || !StackHasRoom(kReleaseLevelStack));
}

void ReleaseNested(QxVariant* variant) {
  if (!variant) return;
  if (ReleaseMustWait()) {
    QxVariant::PutOnReleaseList(variant);
  } else {
    delete variant;
  }
}

int32_t DeflateNested(QxVariant* variant) {
  if (ReleaseMustWait()) return 0;
  return QxVariantDeflate(variant);
}

}  // namespace qxvariant

// --- Construction ---------------------------------------------------------------

QxVariant::QxVariant()
    : m_flags(1), m_data(nullptr), m_attributes(nullptr), m_refCount(1), m_transactionCount(0), m_type(nullptr) {
  SetType(GetVoidTD());
}

QxVariant::QxVariant(const QxVariant& other) : QxVariant() {
  if (SetContents(other, 0, nullptr, 0) != kNoError) throw int32_t{1};
}

QxVariant& QxVariant::operator=(const QxVariant& other) {
  if (!IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    throw int32_t{1};
  }
  if (SetContents(other, 1, nullptr, 0) != kNoError) throw int32_t{1};
  return *this;
}

QxVariant::~QxVariant() {
  // The variants nested in this one are released within this scope, or wait
  // for the outermost release of the thread.
  qxvariant::ReleaseScope scope;
  if (HasAttributes()) DeleteAllAttributes(0);
  delete m_attributes;
  m_attributes = nullptr;
  ReleaseBlock(GetType());
  SetType(TD());
}

QxVariant* QxVariant::Create() { return new (std::nothrow) QxVariant; }

// --- The type field ---------------------------------------------------------------

void QxVariant::SetType(const TD& type) {
  TDImpPtr incoming(type.GetImpPtr());
  TDImpPtr outgoing;
  outgoing.adopt(m_type);
  m_type = static_cast<TDImp*>(incoming.release());
}

TDR QxVariant::GetType() const { return TDR(TDImpPtr(m_type), 1); }

TDR QxVariant::TypeOrVoid() const { return m_type ? GetType() : GetVoidTD(); }

TDR QxVariant::GetTDROrVoid(const QxVariant* variant) { return variant ? variant->TypeOrVoid() : GetVoidTD(); }

int32_t QxVariant::IsEmpty() const {
  const bool voidValue = !m_type || m_type->IsVoid();
  return (voidValue && !HasAttributes()) ? 1 : 0;
}

void QxVariant::ReleaseBlock(const TD& layout) {
  if (!m_data) return;
  if (!layout.IsNull()) layout.DeflateData(m_data, kDisposeOwned);
  DSDisposePtr(static_cast<UPtr>(m_data));
  m_data = nullptr;
}

// --- Storing a value ------------------------------------------------------------------

ZvErr QxVariant::SetContents(void* srcData, const TDR& srcType, int32_t keepAttributes, int32_t skipCheck, int32_t swap,
                             int32_t inPlaceConversion, int32_t copyOptions, const QXContext* context) {
  const TDR oldType = GetType();
  if (!skipCheck && !IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    return kBadArgument;
  }
  if (srcType.IsNull()) {
    ReportNoType(kIdNoSrcType, "QxVariant::SetContents - no srcDataTDR");
    return kBadArgument;
  }
  if (!keepAttributes && HasAttributes()) DeleteAllAttributes(1);

  bool convert = false;
  TDR stored = StoredTypeOf(srcType, &convert);
  if (context && (copyOptions & kQxVariantIgnoreContext)) context = nullptr;
  if (!stored.IsNull()) stored = WithContext(stored, context);

  ZvErr status = kNoError;
  // The type the block in m_data is laid out by, for releasing it on a failure.
  TDR layout = oldType;
  if (stored.IsNull()) {
    // A type that could not be made for the value (no memory).
    status = kOutOfMemory;
  } else if (stored.IsVoid()) {
    ReleaseBlock(oldType);
  } else {
    const int32_t storedSize = stored.DataSizeCore(nullptr);
    const int32_t cmp = m_data ? oldType.CmpTD(stored, qxvariant::kCmpDirectional) : kCmpTDTypesDiffer;
    const int32_t tolerated =
        inPlaceConversion ? (qxvariant::kCmpTypedef | qxvariant::kCmpRepresentation) : qxvariant::kCmpTypedef;
    // A numeric change of type keeps the block only when the new value fits
    // in it.
    const bool retyped = (cmp & qxvariant::kCmpRepresentation) != 0;
    const bool keep = m_data && !(cmp & ~tolerated) && (!retyped || oldType.DataSizeCore(nullptr) >= storedSize);
    if (keep) {
      if (retyped) {
        // The old value's storage goes; the block starts over as a default
        // value of the new type.
        oldType.DeflateData(m_data, kDisposeOwned);
        ClearMem(m_data, static_cast<size_t>(storedSize));
        layout = stored;
        status = stored.InflateDefData(m_data, 0, 1, copyOptions);
      }
      if (status == kNoError) {
        if (!srcData) {
          status = stored.ResetToDefaultData(m_data);
        } else if (convert || (retyped && inPlaceConversion)) {
          status = srcType.CopyDataConvert(stored, srcData, m_data, copyOptions);
        } else if (swap) {
          SwapBlock(srcData, m_data, static_cast<size_t>(storedSize));
        } else {
          status = stored.CopyData(srcData, m_data, context, copyOptions);
        }
      }
    } else {
      // The old block is released only after the new one holds the value:
      // the source may live inside it (a variant stored from its own nested
      // value).
      void* oldBlock = m_data;
      m_data = nullptr;
      // A sub-type's datum is at least as large as its stored type's.
      const int32_t size = std::max(srcType.DataSizeCore(nullptr), storedSize);
      layout = stored;
      if (size > 0) {
        m_data = DSNewPClr(static_cast<uint32_t>(size));
        if (!m_data) status = kOutOfMemory;
        if (status == kNoError) status = stored.InflateDefData(m_data, 0, 1, copyOptions);
        if (status == kNoError && srcData) {
          const QXContext* srcContext = TDRGetContextIfAvailable(srcType);
          // A value to be converted is never copied as its stored type: the
          // layouts differ.
          if (convert) {
            status = srcType.CopyDataConvert(stored, srcData, m_data, copyOptions);
          } else if (srcContext && context && srcContext != context) {
            status = stored.CopyData(srcData, m_data, context, copyOptions);
          } else if (swap) {
            SwapBlock(srcData, m_data, static_cast<size_t>(storedSize));
          } else {
            status = stored.CopyData(srcData, m_data, context, copyOptions);
          }
        }
      }
      void* newBlock = m_data;
      m_data = oldBlock;
      ReleaseBlock(oldType);
      m_data = newBlock;
    }
  }

  if (status != kNoError) {
    ReleaseBlock(layout);
    SetType(GetVoidTD());
  } else {
    SetType(stored);
  }
  if (m_data && !m_type) qxvariant::ReportMustAbort(__FILE__, __LINE__);
  return status;
}

ZvErr QxVariant::SetContentsInplace(void* srcData, const TDR& srcType, int32_t keepAttributes, int32_t skipCheck) {
  return SetContents(srcData, srcType, keepAttributes, skipCheck, 1, 0, 0, nullptr);
}

ZvErr QxVariant::SetToEmpty(int32_t skipCheck) {
  return SetContents(nullptr, GetVoidTD(), 1, skipCheck, 0, 0, 0, nullptr);
}

ZvErr QxVariant::SetContents(const QxVariant& src, int32_t skipCheck, const QXContext* context, int32_t copyOptions) {
  if (!skipCheck && !IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    return kBadArgument;
  }
  if (&src == this) return kNoError;
  // Everything is copied from the source before anything of this variant is
  // released: the source may live inside this variant (as one of its
  // attributes, or as the variant its value holds).
  ZvErr status = kNoError;
  QxVariantAttrMap* copied = nullptr;
  if (src.HasAttributes()) {
    copied = new (std::nothrow) QxVariantAttrMap;
    if (!copied) status = kOutOfMemory;
    try {
      for (auto it = src.m_attributes->begin(); status == kNoError && it != src.m_attributes->end(); ++it) {
        QxVariant*& slot = (*copied)[it->first];
        if (it->second) status = QxVariantCopyWithContext(it->second, &slot, context, copyOptions);
      }
    } catch (...) {
      status = GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
    }
  }
  // The value: the old block is released once the new one holds it.
  if (status == kNoError) status = SetContents(src.m_data, src.TypeOrVoid(), 1, 1, 0, 0, copyOptions, context);
  if (status != kNoError) SetContents(nullptr, GetVoidTD(), 1, 1, 0, 0, 0, nullptr);
  QxVariantAttrMap* old = m_attributes;
  m_attributes = status == kNoError ? copied : nullptr;
  if (status != kNoError) DeleteMap(copied);
  DeleteMap(old);
  return status;
}

// --- Reading the value -------------------------------------------------------------------

ZvErr QxVariant::GetContents(void* dstData, const TDR& dstType, int32_t skipCheck, int32_t swap,
                             int32_t copyOptions) const {
  // A value read out of a variant held by a variant is read through the inner
  // one (directly, or by the conversion of the variant kind): a guarded level
  // of the stack for each.
  if (const ZvErr exhausted = ZVCheckStackStatus()) return exhausted;
  if (!skipCheck && !IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    return kBadArgument;
  }
  if (dstType.IsNull()) {
    ReportNoType(kIdNoDstType, "QxVariant::GetContents - no td");
    return kBadArgument;
  }
  TDR stored = GetType();
  int32_t cmp = dstType.CmpTD(stored, qxvariant::kCmpDirectionalCoercing);
  if ((cmp & qxvariant::kCmpClassData) && m_data) {
    TDR found;
    cmp = stored.CompareClassData(cmp, m_data, dstType, &found);
    stored = found;
  }
  if (cmp == 0 || cmp == qxvariant::kCmpTypedef) {
    // A type without data (void, an empty cluster) has nothing to copy.
    if (!dstData || !m_data) return kNoError;
    if (swap) {
      SwapBlock(m_data, dstData, static_cast<size_t>(dstType.DataSizeCore(nullptr)));
      return kNoError;
    }
    return dstType.CopyData(m_data, dstData, nullptr, copyOptions);
  }
  if (!(cmp & qxvariant::kCmpUnbridgeable)) {
    if (!dstData) return kNoError;
    // A type without data (void) converts from nothing; no byte is read.
    static const uint64_t kNoData = 0;
    return stored.CopyDataConvert(dstType, m_data ? m_data : &kNoData, dstData, copyOptions);
  }
  if (stored.IsQxVariant() && m_data) {
    const QxVariant* nested = qxvariant::LoadPtr(m_data);
    if (nested) return nested->GetContents(dstData, dstType, 0, 0, copyOptions);
    const QxVariant empty;
    return empty.GetContents(dstData, dstType, 0, 0, copyOptions);
  }
  return kAttributeWrongType;
}

ZvErr QxVariant::GetContentsInplace(void* dstData, const TDR& dstType, int32_t skipCheck) const {
  return GetContents(dstData, dstType, skipCheck, 1, 0);
}

// --- Process-wide set-up and hooks ------------------------------------------------------

ZvErr InitQxVariantSupport() {
  SharedEmpty& shared = TheSharedEmpty();
  if (shared.variant) return kNoError;
  shared.variant = QxVariant::Create();
  return shared.variant ? kNoError : kOutOfMemory;
}

void UninitQxVariantSupport() {}

const QxVariant& QxVariantSharedEmpty() {
  const SharedEmpty& shared = TheSharedEmpty();
  if (!shared.variant) InitQxVariantSupport();
  if (shared.variant) return *shared.variant;
  // Without memory for it: an empty variant that lives in static storage.
  static const QxVariant fallback;
  return fallback;
}

const QxVariantAttrMap& QxVariantSharedEmptyAttrMap() {
  static const QxVariantAttrMap empty;
  return empty;
}

void SetPrintDebugVariantProc(PrintDebugVariantProc proc) { g_printDebugVariant = proc; }

void CallPrintDebugVariantProc(const unsigned char* text, QxVariant* variant) {
  if (g_printDebugVariant) g_printDebugVariant(text, variant);
}

void SetVisionHelper(IVisionHelper* helper) { g_visionHelper = helper; }
IVisionHelper* GetVisionHelper() { return g_visionHelper; }

// --- Conversions -------------------------------------------------------------------------

ZvErr ConvertGDataToQxVariantEx(const void* srcData, const TDR& srcType, QxVariant** variant, int32_t inPlaceConversion,
                                int32_t copyOptions, const QXContext* context) {
  if (!variant) return kBadArgument;
  const bool created = !*variant;
  if (created) {
    *variant = QxVariant::Create();
    if (!*variant) return kOutOfMemory;
  }
  const ZvErr status =
      (*variant)->SetContents(const_cast<void*>(srcData), srcType, 0, 0, 0, inPlaceConversion, copyOptions, context);
  if (status == kNoError && created) QxVariantReleaseIfEmpty(variant);
  return status;
}

ZvErr ConvertQxVariantToGData(QxVariant* variant, void* dstData, const TDR& dstType, int32_t copyOptions) {
  ZvErr status;
  if (variant) {
    status = variant->GetContents(dstData, dstType, 0, 0, copyOptions);
  } else {
    const QxVariant empty;
    status = empty.GetContents(dstData, dstType, 0, 0, copyOptions);
  }
  if (dstType.IsQxVariant() && dstData) {
    QxVariant* held = qxvariant::LoadPtr(dstData);
    QxVariantReleaseIfEmpty(&held);
    qxvariant::StorePtr(dstData, held);
  }
  if (status != kNoError && dstData) dstType.ResetToDefaultData(dstData);
  return status;
}
