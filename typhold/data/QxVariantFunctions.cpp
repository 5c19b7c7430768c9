// The plain functions over variant pointers. Each rests on the methods of the
// variant: a null QxVariant* reads as the empty variant, functions given a
// QxVariant** create the variant on demand and give it back as null when it
// ends up empty, and every failure is a status.
#include "typhold/QxVariantFunctions.h"

#include <new>

#include "QxVariantSupport.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDVariant.h"
#include "typhold/VYLStr.h"
#include "zorvik/QXExcept.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/StringUtils.h"

namespace {

// The entry checks: the silent one refuses a null or insane variant with 1;
// the reporting one refuses an insane variant with 1 and a level-3 report;
// the fatal one reports an insane variant at level 4, which ends the process.
bool FailsSilentCheck(const QxVariant* variant) { return !variant || !variant->IsSane(); }

// Null passes here because the callers that take a QxVariant** go on to create the variant on
// demand. Only a variant that exists and is not sane is refused and reported.
bool FailsReportingCheck(const QxVariant* variant) {
  if (!variant || variant->IsSane()) return false;
  qxvariant::ReportInsane(__FILE__, __LINE__);
  return true;
}

// The variant is read directly, so every caller tests for null first and returns early on it.
void FatalCheck(const QxVariant* variant) {
  if (!variant->IsSane()) qxvariant::ReportMustAbort(__FILE__, __LINE__);
}

// Makes *variant hold a variant; *created tells whether it had to.
ZvErr CreateOnDemand(QxVariant** variant, bool* created) {
  *created = !*variant;
  // An existing variant is left as it is, and *created stays false.
  if (!*created) return kNoError;
  *variant = QxVariant::Create();
  // If creation fails, *variant stays null while *created is already true, so callers return
  // kOutOfMemory before they use either.
  return *variant ? kNoError : kOutOfMemory;
}

// The common reader of attributes into a datum of a type. A variant-typed
// datum holding null gets a variant for the read, which goes again when it
// came out empty.
ZvErr GetAttributeInto(QxVariant** variant, const std::string& name, void* data, const TDR& type) {
  // A null variant has no attributes, so the read reports not found without creating one.
  if (!*variant) return kAttributeNotFound;
  // For any type other than a variant, the read goes straight into the caller's datum.
  if (!type.IsQxVariant()) return (*variant)->GetAttribute(name, data, type, 0);
  // A variant-typed read has to look at the pointer the datum holds, so it needs a datum.
  if (!data) return kBadArgument;
  // A datum that already holds a variant is read into in place. The datum is not cleared
  // afterwards on this path, even if the read leaves it empty.
  if (qxvariant::LoadPtr(data)) return (*variant)->GetAttribute(name, data, type, 0);
  // Otherwise a fresh variant is put into the datum so the attribute's value has a place to land.
  QxVariant* held = QxVariant::Create();
  if (!held) return kOutOfMemory;
  qxvariant::StorePtr(data, held);
  const ZvErr status = (*variant)->GetAttribute(name, data, type, 0);
  // The read may have replaced or removed the variant the datum held.
  held = qxvariant::LoadPtr(data);
  // Example: the attribute is missing, so the new variant stays empty, is deleted here, and the
  // datum is null again, as it was before the call.
  QxVariantReleaseIfEmpty(&held);
  qxvariant::StorePtr(data, held);
  return status;
}

// The common writer of attributes from a datum of a type.
ZvErr SetAttributeFrom(QxVariant** variant, const std::string& name, void* data, const TDR& type, int32_t* replaced) {
  // Cleared first so that *replaced reads 0 after the early return below.
  if (replaced) *replaced = 0;
  if (!data) return kBadArgument;
  // Precondition: *variant is not null. Every caller creates it first.
  const ZvErr status = (*variant)->SetAttribute(name, data, type, replaced, 0);
  // On failure the variant may be empty, for example one just created for this write. It is then
  // deleted and *variant set to null, which keeps null as the only empty form.
  if (status != kNoError) QxVariantReleaseIfEmpty(variant);
  return status;
}

// Stores a scalar value into an existing variant, keeping the attributes.
ZvErr StoreValue(QxVariant* variant, void* value, const TDR& type) {
  // A null or insane variant is refused with kBadArgument and no report.
  if (FailsSilentCheck(variant)) return kBadArgument;
  return variant->SetContents(value, type, 1, 1, 0, 0, 0, nullptr);
}

// Stores a string handle by exchange; what comes back is a string datum
// (the old string, or the default when a new block was made) and is
// released as one.
ZvErr ExchangeString(QxVariant* variant, LStrHandle* text) {
  const ZvErr status = variant->SetContents(text, GetStringTD(), 1, 1, 1, 0, 0, nullptr);
  // On failure nothing is released here, and the handle in *text stays the caller's to dispose.
  // QxVariantSetIVYStr relies on this.
  if (status == kNoError) GetStringTD().DeflateData(text, 1);
  return status;
}

// The reading and writing of attributes by a NUL-terminated name: the
// variant is checked, made when null (and stays), the name copied.
ZvErr PrepareNamed(QxVariant** variant, const char* name, std::string* text) {
  // A null pointer-to-pointer or a null name is refused without a report.
  if (!variant || !name) return kBadArgument;
  // A null *variant passes this check; it is made in the next step.
  if (FailsReportingCheck(*variant)) return kBadArgument;
  bool created = false;
  // The created flag is not used. For a get, a variant made here stays in *variant even when the
  // attribute is not found. For a set, only a failed write releases it.
  if (CreateOnDemand(variant, &created) != kNoError) return kOutOfMemory;
  // std::string::assign can throw std::bad_alloc. That exception is turned into kOutOfMemory, so
  // no exception leaves these C-style entry points.
  try {
    text->assign(name);
  } catch (...) {
    return kOutOfMemory;
  }
  return kNoError;
}

template <class T>
ZvErr CStrGet(QxVariant** variant, const char* name, T* value, const TDR& type) {
  std::string text;
  const ZvErr status = PrepareNamed(variant, name, &text);
  // When preparation fails, the call returns before any read and *value is untouched.
  return status != kNoError ? status : GetAttributeInto(variant, text, value, type);
}

template <class T>
ZvErr CStrSet(QxVariant** variant, const char* name, T value, const TDR& type) {
  std::string text;
  const ZvErr status = PrepareNamed(variant, name, &text);
  // The value arrives by value, so the datum is the address of this local copy. For strings, that
  // is the address of the handle itself.
  return status != kNoError ? status : SetAttributeFrom(variant, text, &value, type, nullptr);
}

// The same by Pascal-string name: the name's conversion status is returned
// as it is.
ZvErr PreparePStrNamed(QxVariant** variant, ConstPStr name, std::string* text) {
  // Unlike PrepareNamed, a null name is not refused here. What happens to it is left to the
  // conversion.
  if (!variant) return kBadArgument;
  if (FailsReportingCheck(*variant)) return kBadArgument;
  bool created = false;
  if (CreateOnDemand(variant, &created) != kNoError) return kOutOfMemory;
  // The variant is created before the name is converted, so a failed conversion can leave a new,
  // empty variant in *variant.
  return StringUtils::ToNarrowStringNoThrow(name, text);
}

template <class T>
ZvErr PStrGet(QxVariant** variant, ConstPStr name, T* value, const TDR& type) {
  std::string text;
  const ZvErr status = PreparePStrNamed(variant, name, &text);
  return status != kNoError ? status : GetAttributeInto(variant, text, value, type);
}

template <class T>
ZvErr PStrSet(QxVariant** variant, ConstPStr name, T value, const TDR& type, bool nameFailureIsMemory) {
  std::string text;
  const ZvErr status = PreparePStrNamed(variant, name, &text);
  // With the flag set, every preparation failure other than kBadArgument is reported as
  // kOutOfMemory. For example, a failed name conversion becomes kOutOfMemory, while a refused or
  // insane variant still returns kBadArgument.
  if (status != kNoError) return (nameFailureIsMemory && status != kBadArgument) ? kOutOfMemory : status;
  return SetAttributeFrom(variant, text, &value, type, nullptr);
}

// Deletes one attribute, or all of them for an empty name, then gives the
// variant back as null when it is empty.
ZvErr DestroyAttribute(QxVariant** variant, const std::string& name) {
  // Precondition: *variant is not null; each caller tests it. An empty name selects
  // DeleteAllAttributes.
  const ZvErr status = name.empty() ? (*variant)->DeleteAllAttributes(0) : (*variant)->DeleteAttribute(name, 0);
  // The release runs after success and failure alike, so a variant left with nothing becomes null.
  QxVariantReleaseIfEmpty(variant);
  return status;
}

template <class Flag>
void SetFlag(Flag* flag, ZvErr status) {
  // The flag becomes 1 exactly when the status is kNoError, and 0 otherwise. A null flag pointer
  // is skipped. The template fits the bool, unsigned char and char flags the callers pass.
  if (flag) *flag = static_cast<Flag>(status == kNoError);
}

}  // namespace

// --- Lifecycle and copying -------------------------------------------------------------------

ZvErr QxVariantCreate(QxVariant** out) {
  // Nothing is allocated: a null pointer already stands for the empty variant, and creation waits
  // until something is stored.
  if (!out) return kBadArgument;
  *out = nullptr;
  return kNoError;
}

// An existing variant is kept unchanged. Only a null one is allocated.
ZvErr QxVariantAllocateIfNeeded(QxVariant** variant) {
  if (!variant) return kBadArgument;
  bool created = false;
  return CreateOnDemand(variant, &created);
}

// Deleting null is a no-op, so a null variant gives kNoError.
ZvErr QxVariantDestroy(QxVariant* variant) {
  delete variant;
  return kNoError;
}

ZvErr QxVariantSetToEmpty(QxVariant** variant) {
  // A null pointer-to-pointer is taken as success with nothing to do.
  if (!variant) return kNoError;
  delete *variant;
  *variant = nullptr;
  return kNoError;
}

void QxVariantReleaseIfEmpty(QxVariant** variant) {
  // A non-empty variant and a null pointer are both left as they are.
  if (variant && *variant && (*variant)->IsEmpty()) {
    delete *variant;
    *variant = nullptr;
  }
}

ZvErr QxVariantCopy(const QxVariant* src, QxVariant** dst) { return QxVariantCopyWithContext(src, dst, nullptr, 0); }

ZvErr QxVariantCopyWithContext(const QxVariant* src, QxVariant** dst, const QXContext* context, int32_t copyOptions) {
  if (!dst) return kBadArgument;
  // The same pointer on both sides, including two nulls, needs no copy.
  if (src == *dst) return kNoError;
  // A null source reads as empty, so the destination is deleted and set to null.
  if (!src) {
    delete *dst;
    *dst = nullptr;
    return kNoError;
  }
  // Nested variants are copied through here (attribute values) or through
  // the type's guarded CopyData (values): a guarded level of the stack each.
  if (const ZvErr exhausted = ZVCheckStackStatus()) return exhausted;
  bool created = false;
  if (CreateOnDemand(dst, &created) != kNoError) return kOutOfMemory;
  const ZvErr status = (*dst)->SetContents(*src, 0, context, copyOptions);
  // Only a destination created by this call is released when the copy left it empty. An existing
  // variant the caller passed stays, even if it is now empty.
  if (created) QxVariantReleaseIfEmpty(dst);
  return status;
}

std::unique_ptr<QxVariant> QxVariantAutoPtrCopy(const QxVariant* src, ZvErr* status) {
  QxVariant* copy = nullptr;
  const ZvErr err = QxVariantCopyWithContext(src, &copy, nullptr, 0);
  // On failure any partial copy is deleted, so the result is null. A null src also yields null,
  // with kNoError.
  if (err != kNoError) {
    delete copy;
    copy = nullptr;
  }
  if (status) *status = err;
  return std::unique_ptr<QxVariant>(copy);
}

ZvErr QxVariantCreateQxVariantInVariant(QxVariant** variant) {
  if (!variant) return kBadArgument;
  // An inner variant is built, stored as the value of *variant, and then deleted here on every
  // path after it was created.
  QxVariant* inner = QxVariant::Create();
  if (!inner) return kOutOfMemory;
  uint32_t zero = 0;
  // The inner variant gets a uL zero as its value.
  ZvErr status = inner->SetContents(&zero, GetuL(), 0, 1, 0, 0, 0, nullptr);
  bool created = false;
  if (status == kNoError) status = CreateOnDemand(variant, &created);
  if (status == kNoError) status = (*variant)->SetContents(&inner, GetQxVariantTD(), 0, 1, 0, 0, 0, nullptr);
  delete inner;
  // Only an outer variant made by this call is released if it ended up empty.
  if (created) QxVariantReleaseIfEmpty(variant);
  return status;
}

// --- Values ---------------------------------------------------------------------------------

ZvErr QxVariantSetContents(QxVariant** variant, void* data, const TDR* type) {
  return QxVariantSetContentsWithContext(variant, data, type, nullptr, 0);
}

namespace {

ZvErr Store(QxVariant** variant, void* data, const TDR* type, int32_t swap, const QXContext* context,
            int32_t copyOptions) {
  if (!variant) return kBadArgument;
  // Without a type, the variant's own type is used, and void for a null variant. It is read before
  // the variant may be created.
  const TDR srcType = type ? *type : QxVariant::GetTDROrVoid(*variant);
  bool created = false;
  if (CreateOnDemand(variant, &created) != kNoError) return kOutOfMemory;
  const ZvErr status = (*variant)->SetContents(data, srcType, 0, 0, swap, 0, copyOptions, context);
  // Unlike the copy, a newly created variant is released only after a successful store. After a
  // failure it stays in *variant.
  if (status == kNoError && created) QxVariantReleaseIfEmpty(variant);
  return status;
}

}  // namespace

ZvErr QxVariantSetContentsWithContext(QxVariant** variant, void* data, const TDR* type, const QXContext* context,
                                      int32_t copyOptions) {
  return Store(variant, data, type, 0, context, copyOptions);
}

ZvErr QxVariantSwapContents(QxVariant** variant, void* data, const TDR* type) {
  // The same as the set, but with the swap argument set to 1, no context and no options.
  return Store(variant, data, type, 1, nullptr, 0);
}

ZvErr QxVariantGetContents(const QxVariant* variant, void* data, const TDR* type) {
  // Without a type, the read uses the variant's own type, and void for null.
  const TDR dstType = type ? *type : QxVariant::GetTDROrVoid(variant);
  ZvErr status;
  if (variant) {
    status = variant->GetContents(data, dstType, 0, 0, 0);
  } else {
    // A null variant reads as empty, so only a void target succeeds. Example: reading null as a
    // double fails with kGenericFailure.
    status = dstType.IsVoid() ? kNoError : kGenericFailure;
  }
  // On failure, a non-null datum is reset to the default of the target type.
  if (status != kNoError && data) dstType.ResetToDefaultData(data);
  // A variant-typed target that now holds an empty variant is set back to null, following the rule
  // that null is the empty variant.
  if (dstType.IsQxVariant() && data) {
    QxVariant* held = qxvariant::LoadPtr(data);
    QxVariantReleaseIfEmpty(&held);
    qxvariant::StorePtr(data, held);
  }
  return status;
}

TDR QxVariantGetType(const QxVariant* variant) { return variant ? variant->GetType() : GetVoidTD(); }

void* QxVariantGetDataPtr(const QxVariant* variant) { return variant ? variant->GetDataPtr() : nullptr; }

ZvErr QxVariantGetDataPtrAsQxVariant(const QxVariant* variant, QxVariant** out) {
  // Only a sane variant whose type is a variant hands back its inner pointer.
  if (variant && variant->IsSane() && variant->GetType().IsQxVariant()) {
    // A null out is refused only on this path. On the failure path below it is simply skipped.
    if (!out) return kBadArgument;
    *out = variant->GetDataPtr() ? qxvariant::LoadPtr(variant->GetDataPtr()) : nullptr;
    return kNoError;
  }
  // On failure *out is cleared when it is given.
  if (out) *out = nullptr;
  return kBadArgument;
}

ZvErr QxVariantPeekContents(const QxVariant* variant, const void** data, TDR* type) {
  // Both peeks return kNoError in every case. This one and the next differ only in constness.
  if (data) *data = variant ? variant->GetDataPtr() : nullptr;
  if (type) *type = QxVariant::GetTDROrVoid(variant);
  return kNoError;
}

ZvErr QxVariantDangerouslyPeekContents(QxVariant* variant, void** data, TDR* type) {
  if (data) *data = variant ? variant->GetDataPtr() : nullptr;
  if (type) *type = QxVariant::GetTDROrVoid(variant);
  return kNoError;
}

// A null variant counts as empty.
bool QxVariantIsEmpty(const QxVariant* variant) { return !variant || variant->IsEmpty(); }

namespace {

// The shared empty variant lets a null argument take part in comparisons.
const QxVariant& OrEmpty(const QxVariant* variant) { return variant ? *variant : QxVariantSharedEmpty(); }

}  // namespace

int32_t QxVariantCompare(const QxVariant* a, const QxVariant* b) {
  // Example: a null and a variant whose IsEmpty is true both reach Compare as empty variants.
  return QxVariant::Compare(OrEmpty(a), OrEmpty(b), false, 0, 1);
}

int32_t QxVariantCompareIgnoreTypedef(const QxVariant* a, const QxVariant* b) {
  // Differs from QxVariantCompare only in the third argument, set to true.
  return QxVariant::Compare(OrEmpty(a), OrEmpty(b), true, 0, 1);
}

int32_t QxVariantCompareSortable(const QxVariant* a, const QxVariant* b, int32_t x, int32_t y) {
  // x and y take the place of the 0 and 1 the other comparisons pass.
  return QxVariant::Compare(OrEmpty(a), OrEmpty(b), false, x, y);
}

ZvErr QxVariantSetBool(QxVariant* variant, int32_t value) {
  // Any non-zero value is stored as 1 in one byte. Example: 7 is stored as 1.
  uint8_t datum = value ? 1 : 0;
  return StoreValue(variant, &datum, GetBoolTD());
}
// Each setter passes the address of its by-value parameter, so the C type of the datum matches the
// type descriptor paired with it.
ZvErr QxVariantSetDBL(QxVariant* variant, double value) { return StoreValue(variant, &value, GetfD()); }
ZvErr QxVariantSetSGL(QxVariant* variant, float value) { return StoreValue(variant, &value, GetfS()); }
ZvErr QxVariantSetI8(QxVariant* variant, int8_t value) { return StoreValue(variant, &value, GetiB()); }
ZvErr QxVariantSetI16(QxVariant* variant, int16_t value) { return StoreValue(variant, &value, GetiW()); }
ZvErr QxVariantSetI32(QxVariant* variant, int32_t value) { return StoreValue(variant, &value, GetiL()); }
ZvErr QxVariantSetUI8(QxVariant* variant, uint8_t value) { return StoreValue(variant, &value, GetuB()); }
ZvErr QxVariantSetUI16(QxVariant* variant, uint16_t value) { return StoreValue(variant, &value, GetuW()); }
ZvErr QxVariantSetUI32(QxVariant* variant, uint32_t value) { return StoreValue(variant, &value, GetuL()); }

ZvErr QxVariantSetRefNum(QxVariant* variant, const TDR* refnumType, uint32_t value) {
  if (FailsSilentCheck(variant)) return kBadArgument;
  // A cookie of 4 bytes, or of 8 for the kinds whose host uses 8-byte
  // cookies; the value is its low word either way.
  uint64_t datum = value;
  // A missing or null type is refused, and so is one whose size exceeds the 8 bytes of datum.
  // Example: types of 4 and 8 bytes pass, while a 12-byte type is refused, so the read stays
  // within datum.
  if (!refnumType || refnumType->IsNull() || refnumType->DataSizeCore(nullptr) > static_cast<int32_t>(sizeof datum)) {
    return kBadArgument;
  }
  return variant->SetContents(&datum, *refnumType, 1, 1, 0, 0, 0, nullptr);
}

ZvErr QxVariantSetLStr(QxVariant* variant, LStrHandle text) {
  if (FailsSilentCheck(variant)) return kBadArgument;
  // Handing the variant the handle it holds already changes nothing (the
  // exchange would give it back for disposal).
  if (text && variant->GetDataPtr() && variant->GetType().IsString() &&
      *static_cast<LStrHandle*>(variant->GetDataPtr()) == text) {
    return kNoError;
  }
  // A local copy of the handle is exchanged, so the caller's argument is not overwritten. The
  // string that comes back is released in ExchangeString.
  LStrHandle datum = text;
  return ExchangeString(variant, &datum);
}

ZvErr QxVariantSetIVYStr(QxVariant* variant, const IVYStr* text) {
  if (FailsSilentCheck(variant)) return kBadArgument;
  LStrHandle datum = nullptr;
  const ZvErr made = CopyIVYStrToNewLStrHandle(text, &datum);
  // If conversion fails, the call returns before the variant is touched.
  if (made != kNoError) return made;
  const ZvErr status = ExchangeString(variant, &datum);
  // After a failure the new handle is still the caller's to dispose.
  if (status != kNoError) GetStringTD().DeflateData(&datum, 1);
  return status;
}

ZvErr QxVariantSetVariant(QxVariant** dst, const QxVariant* src) {
  // Here a null source is refused rather than read as empty.
  if (FailsSilentCheck(src)) return kBadArgument;
  if (!dst) return kBadArgument;
  bool created = false;
  // A variant made here is not released afterwards.
  if (CreateOnDemand(dst, &created) != kNoError) return kOutOfMemory;
  // The datum is the address of a local pointer to src, the layout a variant-typed datum has. The
  // const_cast is needed because the datum is passed as non-const.
  QxVariant* datum = const_cast<QxVariant*>(src);
  return (*dst)->SetContents(&datum, GetQxVariantTD(), 0, 1, 0, 0, 0, nullptr);
}

// --- Attributes by std::string or string handle -------------------------------------------------

ZvErr QxVariantSetAttributeTD(QxVariant** variant, const std::string& name, void* data, const TDR& type,
                              bool* replaced) {
  if (!variant) return kBadArgument;
  bool created = false;
  if (CreateOnDemand(variant, &created) != kNoError) return kOutOfMemory;
  int32_t existed = 0;
  const ZvErr status = SetAttributeFrom(variant, name, data, type, &existed);
  // The int32_t that the writer filled is turned into the caller's bool.
  if (replaced) *replaced = existed != 0;
  // SetAttributeFrom may already have released the variant after a failed write. The release then
  // sees null and does nothing.
  if (created) QxVariantReleaseIfEmpty(variant);
  return status;
}

ZvErr QxVariantSetAttributeTD(QxVariant** variant, LStrHandle name, void* data, const TDR& type,
                              unsigned char* replaced) {
  if (!variant) return kBadArgument;
  std::string text;
  // If the name cannot be converted, the call returns before any variant is made.
  const ZvErr converted = StringUtils::ToNarrowStringNoThrow(name, &text);
  if (converted != kNoError) return converted;
  bool existed = false;
  const ZvErr status = QxVariantSetAttributeTD(variant, text, data, type, &existed);
  // The bool is narrowed to 1 or 0 for the unsigned char flag.
  if (replaced) *replaced = existed ? 1 : 0;
  return status;
}

ZvErr QxVariantGetAttributeTD(QxVariant** variant, const std::string& name, void* data, const TDR& type, bool* found) {
  ZvErr status;
  if (!*variant) {
    status = kAttributeNotFound;
  } else if (!data) {
    // A null datum only asks whether the attribute exists.
    status = (*variant)->HasAttribute(name) ? kNoError : kAttributeNotFound;
  } else {
    status = GetAttributeInto(variant, name, data, type);
  }
  SetFlag(found, status);
  return status;
}

ZvErr QxVariantGetAttributeTD(QxVariant** variant, LStrHandle name, void* data, const TDR& type, unsigned char* found) {
  ZvErr status;
  std::string text;
  if (!*variant) {
    status = kAttributeNotFound;
  } else if ((status = StringUtils::ToNarrowStringNoThrow(name, &text)) != kNoError) {
  } else if (data || !type.IsQxVariant()) {
    status = GetAttributeInto(variant, text, data, type);
  } else {
    status = (*variant)->HasAttribute(text) ? kNoError : kAttributeNotFound;
  }
  SetFlag(found, status);
  return status;
}

bool QxVariantHasAttribute(QxVariant* variant, const std::string& name) {
  return variant && variant->HasAttribute(name);
}

int32_t QxVariantGetAttributeCount(const QxVariant* variant) { return variant ? variant->GetAttributeCount() : 0; }

ZvErr QxVariantNarrowStringAttributeDestroy(QxVariant** variant, const std::string& name, unsigned char* found) {
  // A null variant reports not found, and nothing is deleted.
  const ZvErr status = *variant ? DestroyAttribute(variant, name) : kAttributeNotFound;
  SetFlag(found, status);
  return status;
}

ZvErr QxVariantPStrAttributeDestroy(QxVariant** variant, ConstPStr name, unsigned char* found) {
  ZvErr status = kAttributeNotFound;
  if (*variant) {
    std::string text;
    // A null or zero-length Pascal name, whose first byte is its length, skips conversion and
    // leaves text empty. DestroyAttribute takes an empty name as delete all.
    status = (name && name[0]) ? StringUtils::ToNarrowStringNoThrow(name, &text) : kNoError;
    if (status == kNoError) status = DestroyAttribute(variant, text);
  }
  SetFlag(found, status);
  return status;
}

ZvErr QxVariantAttributeDestroy(QxVariant** variant, LStrHandle name, char* found) {
  ZvErr status = kAttributeNotFound;
  if (*variant) {
    std::string text;
    // A name that converts to an empty string also deletes every attribute.
    status = StringUtils::ToNarrowStringNoThrow(name, &text);
    if (status == kNoError) status = DestroyAttribute(variant, text);
  }
  SetFlag(found, status);
  return status;
}

ZvErr QxVariantNarrowStringSetStringAttr(QxVariant** variant, const std::string& name, const std::string& text) {
  if (!variant) return kBadArgument;
  if (FailsReportingCheck(*variant)) return kBadArgument;
  try {
    bool created = false;
    // If the write fails, SetAttributeFrom releases the variant when it is empty. On success the
    // variant stays.
    if (CreateOnDemand(variant, &created) != kNoError) return kOutOfMemory;
    LStrHandle handle = nullptr;
    const ZvErr made = StringUtils::ToLStrHandleNoThrow(text, &handle);
    if (made != kNoError) return made;
    const ZvErr status = SetAttributeFrom(variant, name, &handle, GetStringTD(), nullptr);
    // The temporary handle is disposed after the write, on success and failure alike.
    DSDisposeHandle(reinterpret_cast<UHandle>(handle));
    return status;
  } catch (...) {
    // Any exception is turned into the error code carried by the caught exception.
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

ZvErr QxVariantNarrowStringSetUI32Attr(QxVariant** variant, const std::string& name, uint32_t value) {
  if (!variant) return kBadArgument;
  if (FailsReportingCheck(*variant)) return kBadArgument;
  try {
    bool created = false;
    if (CreateOnDemand(variant, &created) != kNoError) return kOutOfMemory;
    return SetAttributeFrom(variant, name, &value, GetuL(), nullptr);
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

ZvErr QxVariantGetAllAttributes(const QxVariant* variant, QxVariantAttrNameArrRec*** names,
                                QxVariantAttrValueArrRec*** values) {
  // A null variant has no attributes, so the output arrays are resized to zero. The values array
  // is resized only after names succeeded.
  if (!variant) {
    ZvErr status = kNoError;
    if (names) status = VectorSetSize(GetStringTD(), reinterpret_cast<uint8_t***>(names), 0);
    if (values && status == kNoError) {
      status = VectorSetSize(GetQxVariantTD(), reinterpret_cast<uint8_t***>(values), 0);
    }
    return status;
  }
  const ZvErr status = variant->GetAllAttributes(names, values, 0);
  if (values && *values) {
    // Values that came back as empty variants are set to null, following the rule that null is the
    // empty variant.
    for (int32_t i = 0; i < (**values)->count; ++i) QxVariantReleaseIfEmpty(&(**values)->elt[i]);
  }
  return status;
}

ZvErr QxVariantPeekIndAttribute(const QxVariant* variant, int32_t index, const char** name, const QxVariant** value) {
  // The index must lie in [0, count). A null variant fails as well.
  if (!variant || index < 0 || index >= variant->GetAttributeCount()) return kGenericFailure;
  const auto it = variant->GetIndAttribute(index);
  // The name and value handed back point into the variant's own attribute, not into copies.
  if (name) *name = it->first.c_str();
  if (value) *value = it->second;
  return kNoError;
}

ZvErr QxVariantEnumAttributeBegin(const QxVariant* variant, QxVariantAttrEnumerator** enumerator) {
  if (!variant) return kBadArgument;
  // A null variant cannot be enumerated, so it is refused rather than treated as empty.
  return variant->EnumAttributeBegin(enumerator);
}

ZvErr QxVariantEnumAttributeNext(QxVariantAttrEnumerator* enumerator, const char** name, const QxVariant** value) {
  if (!enumerator) return kBadArgument;
  // The enumerator carries the variant it walks, so Next needs no variant argument.
  return enumerator->variant->EnumAttributeNext(enumerator, name, value);
}

ZvErr QxVariantEnumAttributeEnd(QxVariantAttrEnumerator* enumerator) {
  // Deleting a null enumerator is a no-op.
  delete enumerator;
  return kNoError;
}

// --- Attributes by NUL-terminated name -------------------------------------------------------

// One line a value type: the name's letters, the datum's C type, the type.
#define QX_CSTR_ATTRIBUTES(Letters, T, getType)                                      \
  ZvErr QxVariantCStrGet##Letters##Attr(QxVariant** v, const char* name, T* value) { \
    return CStrGet(v, name, value, getType());                                       \
  }                                                                                  \
  ZvErr QxVariantCStrSet##Letters##Attr(QxVariant** v, const char* name, T value) {  \
    return CStrSet(v, name, value, getType());                                       \
  }
// Each line expands to one getter and one setter. For example, the I32 line makes
// QxVariantCStrGetI32Attr and QxVariantCStrSetI32Attr over int32_t with GetiL.
QX_CSTR_ATTRIBUTES(Bool, uint8_t, GetBoolTD)
QX_CSTR_ATTRIBUTES(Double, double, GetfD)
QX_CSTR_ATTRIBUTES(I8, int8_t, GetiB)
QX_CSTR_ATTRIBUTES(I16, int16_t, GetiW)
QX_CSTR_ATTRIBUTES(I32, int32_t, GetiL)
QX_CSTR_ATTRIBUTES(UI8, uint8_t, GetuB)
QX_CSTR_ATTRIBUTES(UI16, uint16_t, GetuW)
QX_CSTR_ATTRIBUTES(UI32, uint32_t, GetuL)
QX_CSTR_ATTRIBUTES(String, LStrHandle, GetStringTD)
#undef QX_CSTR_ATTRIBUTES

// --- Attributes by Pascal-string name and by string object ------------------------------------

ZvErr QxVariantPStrGetQxVariantAttr(QxVariant** variant, ConstPStr name, QxVariant** value) {
  // Unlike the other getters, this one needs an existing variant and refuses null with
  // kBadArgument.
  if (!variant || !*variant) return kBadArgument;
  if (FailsReportingCheck(*variant)) return kBadArgument;
  // Records whether the caller's slot was null, so that a variant GetAttributeInto created there
  // can be removed if the read fails.
  const bool heldNull = !*value;
  std::string text;
  ZvErr status = StringUtils::ToNarrowStringNoThrow(name, &text);
  if (status == kNoError) status = GetAttributeInto(variant, text, value, GetQxVariantTD());
  if (status != kNoError && heldNull) {
    delete *value;
    *value = nullptr;
  }
  return status;
}

ZvErr QxVariantPStrGetStringAttr(QxVariant** variant, ConstPStr name, LStrHandle* value) {
  return PStrGet(variant, name, value, GetStringTD());
}

ZvErr QxVariantPStrGetUI32Attr(QxVariant** variant, ConstPStr name, uint32_t* value) {
  return PStrGet(variant, name, value, GetuL());
}

// A name that cannot be converted counts as no memory, except for strings,
// which pass the conversion's own status on.
ZvErr QxVariantPStrSetQxVariantAttr(QxVariant** variant, ConstPStr name, QxVariant* value) {
  // The true flag maps name failures to kOutOfMemory. For strings below, false passes the
  // conversion's own status through.
  return PStrSet(variant, name, value, GetQxVariantTD(), true);
}

ZvErr QxVariantPStrSetStringAttr(QxVariant** variant, ConstPStr name, LStrHandle value) {
  return PStrSet(variant, name, value, GetStringTD(), false);
}

ZvErr QxVariantPStrSetUI32Attr(QxVariant** variant, ConstPStr name, uint32_t value) {
  return PStrSet(variant, name, value, GetuL(), true);
}

namespace {

template <class T>
ZvErr SetByStringObject(QxVariant** variant, const IVYStr* name, T value, const TDR& type) {
  // A null string object is refused before anything is created.
  if (!variant || !name) return kBadArgument;
  if (FailsReportingCheck(*variant)) return kBadArgument;
  bool created = false;
  if (CreateOnDemand(variant, &created) != kNoError) return kOutOfMemory;
  std::string text;
  try {
    // A string object with no data, or a size of zero, gives an empty name.
    if (name->GetReadPtr() && name->GetSize() > 0)
      text.assign(name->GetReadPtr(), static_cast<size_t>(name->GetSize()));
  } catch (...) {
    return kOutOfMemory;
  }
  return SetAttributeFrom(variant, text, &value, type, nullptr);
}

}  // namespace

ZvErr QxVariantSetDBLAttr(QxVariant** variant, const IVYStr* name, double value) {
  return SetByStringObject(variant, name, value, GetfD());
}

ZvErr QxVariantSetUI32Attr(QxVariant** variant, const IVYStr* name, uint32_t value) {
  return SetByStringObject(variant, name, value, GetuL());
}

// --- Sizes, walks and the library's own calls ------------------------------------------------

void QxVariantGetCompleteDataSize(const QxVariant* variant, uint32_t* blocks, uint32_t* bytes) {
  // With a null variant, blocks and bytes are left untouched.
  if (!variant) return;
  // An insane variant is reported at level 4, which ends the process.
  FatalCheck(variant);
  variant->GetCompleteDataSize(blocks, bytes);
}

void QxVariantVisitItems(QxVariant* variant, IQxVariantVisitor* visitor) {
  if (variant) variant->VisitItems(visitor);
}

int32_t QxVariantDeflate(QxVariant* variant) {
  // A null variant has nothing to deflate and gives 0.
  if (!variant) return 0;
  FatalCheck(variant);
  return variant->DeflateData();
}

int32_t QxVariantDataSize(const QxVariant* variant) {
  // A null variant has size 0.
  if (!variant) return 0;
  FatalCheck(variant);
  return variant->GetSize();
}

uint32_t QxVariantHash(const QxVariant* variant) { return variant->ComputeHashValue(); }

int32_t QxVariantSanityCheck(const QxVariant* variant, const QXContext* context) {
  // A null variant gives 0 without a check.
  return variant ? variant->SanityCheck(context) : 0;
}
