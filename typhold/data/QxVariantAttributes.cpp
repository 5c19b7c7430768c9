// The named attributes of a variant: a map from narrow names, in their byte
// order, to variants owned by the map (null for an empty value), made on the
// first attribute. Setting, reading, testing, deleting, indexing and
// enumerating them, their export into array handles, and the functions that
// dispose and resize such handles.
#include <new>

#include "QxVariantSupport.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDVariant.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/QXExcept.h"
#include "zorvik/StringUtils.h"

namespace {

// Identifiers passed to DbgReport when SetAttribute gets no data or type and when GetAttribute
// gets no destination type.
constexpr uint32_t kIdInvalidAttributeData = 0x5a68a7d0;
constexpr uint32_t kIdGetAttributeNoType = 0x66ceceb0;

// The bytes of an array handle of n pointers.
constexpr size_t kArrayHeader = offsetof(QxVariantAttrValueArrRec, elt);
static_assert(offsetof(QxVariantAttrNameArrRec, elt) == kArrayHeader, "both records have one layout");
// Bytes for a handle of n pointer slots: the shared header plus n pointers, so with 8-byte
// pointers n = 3 gives the header plus 24 bytes.
uint32_t ArrayBytes(int32_t n) { return static_cast<uint32_t>(kArrayHeader + static_cast<size_t>(n) * sizeof(void*)); }

// Brings an array handle of pointers to exactly n elements (n > 0): added
// slots are zeroed, surplus ones released first with `drop`.
template <class Rec, class Drop>
ZvErr SizeArray(Rec*** handle, int32_t n, Drop drop) {
  // A null handle counts as zero elements, so the grow branch below also creates the handle.
  const int32_t have = *handle ? (**handle)->count : 0;
  if (have < n) {
    auto h = reinterpret_cast<UHandle>(*handle);
    // The call may move or create the handle, which is why the result is written back through
    // *handle.
    const ZvErr err = DSSetHandleSizeOrNewHandle(&h, ArrayBytes(n));
    if (err != kNoError) return err;
    *handle = reinterpret_cast<Rec**>(h);
    // Only the added slots are nulled; for example, growing from 3 to 5 clears elt[3] and elt[4]
    // and keeps elt[0..2].
    for (int32_t i = have; i < n; ++i) (**handle)->elt[i] = nullptr;
    (**handle)->count = n;
  } else if (have > n) {
    // Shrinking from 5 to 2 releases and nulls elt[2], elt[3] and elt[4] before the handle is cut
    // down.
    for (int32_t i = n; i < have; ++i) {
      drop((**handle)->elt[i]);
      (**handle)->elt[i] = nullptr;
    }
    const ZvErr err = DSSetHandleSize(reinterpret_cast<UHandle>(*handle), ArrayBytes(n));
    // If the resize fails, the surplus slots are already released and null while count keeps its
    // old value.
    if (err != kNoError) return err;
    (**handle)->count = n;
  }
  return kNoError;
}

// Disposes one name handle; SizeArray calls it for each name slot it drops.
void DropName(LStrHandle& name) { DSDisposeHandle(reinterpret_cast<UHandle>(name)); }
// Deletes one value variant; SizeArray calls it for each value slot it drops, and a null slot
// deletes nothing.
void DropValue(QxVariant*& value) { delete value; }

}  // namespace

// --- Setting and reading -----------------------------------------------------------

ZvErr QxVariant::SetAttribute(const std::string& name, void* srcData, const TDR& srcType, int32_t* replaced,
                              int32_t skipCheck) {
  int32_t existed = 0;
  ZvErr status = kNoError;
  // Missing data or a null type is rejected before anything is allocated or changed.
  if (srcType.IsNull() || !srcData) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdInvalidAttributeData, "QxVariant::SetAttribute - invalid data pointer");
    status = kBadArgument;
  } else if (!skipCheck && !IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    status = kBadArgument;
  } else if (name.empty() || name.find('\0') != std::string::npos) {
    // Names are handed out as C strings too: one holding a NUL byte would
    // read there as another name, or none.
    status = kBadArgument;
  } else {
    // The new value is filled in completely before the map is touched, so a failed copy leaves any
    // existing attribute as it was.
    QxVariant* value = Create();
    if (!value) return kOutOfMemory;
    if (srcType.IsQxVariant()) {
      // The attribute holds that variant's contents, not a variant holding it.
      const QxVariant* inner = qxvariant::LoadPtr(srcData);
      // A null inner variant leaves the new value as Create made it, with status still kNoError.
      if (inner) status = value->SetContents(*inner, 0, nullptr, 0);
    } else {
      status = value->SetContents(srcData, srcType, 0, 0, 0, 0, 0, nullptr);
    }
    if (status != kNoError) {
      delete value;
    } else {
      // The map is made on the first attribute; the other methods treat a null map as having no
      // attributes.
      if (!m_attributes) {
        m_attributes = new (std::nothrow) QxVariantAttrMap;
        if (!m_attributes) {
          delete value;
          return kOutOfMemory;
        }
      }
      try {
        const auto found = m_attributes->find(name);
        if (found != m_attributes->end()) {
          existed = 1;
          // The old value is deleted and replaced in place, keeping the existing key node.
          delete found->second;
          found->second = value;
        } else {
          // Inserting can throw; the catch below turns the exception into a ZvErr and frees the
          // new value.
          m_attributes->emplace(name, value);
        }
      } catch (...) {
        status = GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
        delete value;
      }
    }
  }
  // replaced becomes 1 only when an existing entry was overwritten; the early kOutOfMemory returns
  // leave it untouched.
  if (replaced) *replaced = existed;
  if (status == kNoError && !IsSane()) qxvariant::ReportMustAbort(__FILE__, __LINE__);
  return status;
}

ZvErr QxVariant::GetAttribute(const std::string& name, void* dstData, const TDR& dstType, int32_t skipCheck) const {
  if (dstType.IsNull()) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdGetAttributeNoType, "QxVariant::GetAttribute - no td");
    return kBadArgument;
  }
  if (!skipCheck && !IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    return kBadArgument;
  }
  if (!HasAttributes()) return kAttributeNotFound;
  const auto found = m_attributes->find(name);
  if (found == m_attributes->end()) return kAttributeNotFound;
  const QxVariant* value = found->second;
  // A null entry is an empty value.
  if (!value) {
    // An empty attribute: only a variant can hold it.
    if (!dstType.IsQxVariant()) return kAttributeWrongType;
    if (dstData) {
      // Any variant the destination held is freed before null is stored there.
      delete qxvariant::LoadPtr(dstData);
      qxvariant::StorePtr(dstData, nullptr);
    }
    return kNoError;
  }
  if (!dstData) {
    // With no destination the call only tests the type: a difference in representation alone gives
    // kNoError, and any other difference gives kAttributeWrongType.
    const int32_t cmp = dstType.CmpTD(value->TypeOrVoid(), qxvariant::kCmpDirectional);
    return (cmp & ~qxvariant::kCmpRepresentation) ? kAttributeWrongType : kNoError;
  }
  // A destination that is not a variant receives the value through GetContents.
  if (!dstType.IsQxVariant()) return value->GetContents(dstData, dstType, 0, 0, 0);
  // The variant datum receives a copy of the value; a datum holding the
  // empty variant (null) gets a variant of its own.
  QxVariant* target = qxvariant::LoadPtr(dstData);
  if (!target) {
    target = Create();
    if (!target) return kOutOfMemory;
    qxvariant::StorePtr(dstData, target);
  }
  return target->SetContents(*value, 0, nullptr, 0);
}

int32_t QxVariant::HasAttribute(const std::string& name) const {
  // A map holds each name at most once, so count gives 0 or 1.
  return (m_attributes && m_attributes->count(name)) ? 1 : 0;
}

QxVariantAttrMap::const_iterator QxVariant::FindAttribute(const std::string& name) const {
  // Without a map this returns the end of the shared empty map, so callers test the result with
  // AtEnd.
  return m_attributes ? m_attributes->find(name) : QxVariantSharedEmptyAttrMap().end();
}

// --- Deleting ---------------------------------------------------------------------------

ZvErr QxVariant::DeleteAttribute(const std::string& name, int32_t skipCheck) {
  if (!skipCheck && !IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    return kBadArgument;
  }
  ZvErr status = kNoError;
  // An empty name is rejected without a lookup, but the check after the change still runs.
  if (name.empty()) {
    status = kBadArgument;
  } else if (!HasAttributes()) {
    return kAttributeNotFound;
  } else {
    const auto found = m_attributes->find(name);
    // A missing name returns at once, without the check after the change.
    if (found == m_attributes->end()) return kAttributeNotFound;
    delete found->second;
    m_attributes->erase(found);
  }
  if (!IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    if (status == kNoError) status = kBadArgument;
  }
  return status;
}

ZvErr QxVariant::DeleteAllAttributes(int32_t skipCheck) {
  if (!skipCheck && !IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    return kBadArgument;
  }
  if (m_attributes) {
    // Each value is passed to qxvariant::ReleaseNested before the map itself is freed.
    for (auto& entry : *m_attributes) qxvariant::ReleaseNested(entry.second);
    delete m_attributes;
    m_attributes = nullptr;
  }
  if (!IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    return kBadArgument;
  }
  return kNoError;
}

// --- Counting, indexing and enumerating ---------------------------------------------------

int32_t QxVariant::GetAttributeCount() const { return m_attributes ? static_cast<int32_t>(m_attributes->size()) : 0; }

QxVariantAttrMap::const_iterator QxVariant::GetAttrMapBegin() const {
  return m_attributes ? m_attributes->cbegin() : QxVariantSharedEmptyAttrMap().cbegin();
}

QxVariantAttrMap::const_iterator QxVariant::GetAttrMapEnd() const {
  return m_attributes ? m_attributes->cend() : QxVariantSharedEmptyAttrMap().cend();
}

QxVariantAttrMap::const_iterator QxVariant::GetIndAttribute(int32_t index) const {
  // Walks the map in name order. With names "a", "b" and "c", index 2 steps twice to "c" and index
  // 3 returns the end; the cost grows with index.
  if (index >= GetAttributeCount()) return GetAttrMapEnd();
  auto it = GetAttrMapBegin();
  for (int32_t i = 0; i < index; ++i) ++it;
  return it;
}

namespace {

// True at the end of the variant's map or of the shared empty map.
bool AtEnd(const QxVariant& variant, QxVariantAttrMap::const_iterator position) {
  // An iterator taken while the variant had no map points into the shared empty map and stays at
  // that map's end even after this variant gains a map.
  return position == variant.GetAttrMapEnd() || position == QxVariantSharedEmptyAttrMap().cend();
}

}  // namespace

void* QxVariant::GetAttrDataPtr(QxVariantAttrMap::const_iterator position) const {
  // Only the overloads that take a position check sanity; the overloads that take a name look the
  // name up directly.
  if (!IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    return nullptr;
  }
  if (AtEnd(*this, position) || !position->second) return nullptr;
  // Points into the attribute's own variant, so the pointer stays usable only while that attribute
  // is not replaced or deleted.
  return position->second->m_data;
}

void* QxVariant::GetAttrDataPtr(const std::string& name) const {
  const auto found = FindAttribute(name);
  if (AtEnd(*this, found) || !found->second) return nullptr;
  return found->second->m_data;
}

TDR QxVariant::GetAttrTDR(QxVariantAttrMap::const_iterator position) const {
  if (!IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    return TDR();
  }
  if (AtEnd(*this, position) || !position->second) return TDR();
  return position->second->TypeOrVoid();
}

TDR QxVariant::GetAttrTDR(const std::string& name) const {
  const auto found = FindAttribute(name);
  if (AtEnd(*this, found) || !found->second) return TDR();
  return found->second->TypeOrVoid();
}

ZvErr QxVariant::EnumAttributeBegin(QxVariantAttrEnumerator** enumerator) const {
  if (!enumerator) return kBadArgument;
  *enumerator = new (std::nothrow) QxVariantAttrEnumerator;
  if (!*enumerator) return kOutOfMemory;
  (*enumerator)->variant = this;
  (*enumerator)->position = GetAttrMapBegin();
  return kNoError;
}

ZvErr QxVariant::EnumAttributeNext(QxVariantAttrEnumerator* enumerator, const char** name,
                                   const QxVariant** value) const {
  // Past the last attribute a caller gets nothing rather than a dangling name.
  const bool atEnd = !enumerator || AtEnd(*enumerator->variant, enumerator->position);
  // The name is the key's c_str, which is valid only while the entry exists.
  if (name) *name = atEnd ? nullptr : enumerator->position->first.c_str();
  if (value) *value = atEnd ? nullptr : enumerator->position->second;
  // The position stops at the end, so further calls keep returning nulls.
  if (!atEnd) ++enumerator->position;
  return kNoError;
}

ZvErr QxVariant::EnumAttributeEnd(QxVariantAttrEnumerator* enumerator) const {
  delete enumerator;
  return kNoError;
}

// --- Exporting all attributes ---------------------------------------------------------------

ZvErr QxVariant::GetAllAttributes(QxVariantAttrNameArrRec*** names, QxVariantAttrValueArrRec*** values,
                                  int32_t skipCheck) const {
  if (!skipCheck && !IsSane()) {
    qxvariant::ReportInsane(__FILE__, __LINE__);
    return kBadArgument;
  }
  // With neither output requested, nothing is read or changed.
  if (!names && !values) return kNoError;
  const int32_t n = GetAttributeCount();
  // With no attributes, existing handles are disposed and set to null instead of being emptied.
  if (n == 0) {
    if (names && *names) {
      DisposeQxVariantAttrNameArrHdl(*names);
      *names = nullptr;
    }
    if (values && *values) {
      DisposeQxVariantAttrValueArrHdl(*values);
      *values = nullptr;
    }
    return kNoError;
  }
  if (names) {
    const ZvErr err = SizeArray(names, n, DropName);
    // A failure returns at once; a name handle already sized stays at n elements.
    if (err != kNoError) return err;
  }
  if (values) {
    const ZvErr err = SizeArray(values, n, DropValue);
    if (err != kNoError) return err;
  }
  ZvErr status = kNoError;
  int32_t i = 0;
  // Map order is byte order of the names, so index i in both arrays refers to the same attribute.
  for (const auto& entry : *m_attributes) {
    if (names) {
      // Each name is written into slot i.
      const ZvErr err = StringUtils::ToLStrHandleNoThrow(entry.first, &(**names)->elt[i]);
      if (err != kNoError) return err;
    }
    if (values) {
      QxVariant*& slot = (**values)->elt[i];
      if (!entry.second) {
        // An empty value clears any variant the caller left in this slot.
        delete slot;
        slot = nullptr;
      } else {
        const bool created = !slot;
        if (created) {
          // A null slot gets a fresh variant; a variant already in the slot is reused and
          // overwritten.
          slot = Create();
          if (!slot) return kOutOfMemory;
        }
        status = slot->SetContents(*entry.second, 0, nullptr, 0);
        // Only a slot created here goes to QxVariantReleaseIfEmpty; a variant the caller supplied
        // stays in place.
        if (created) QxVariantReleaseIfEmpty(&slot);
        if (status != kNoError) return status;
      }
    }
    ++i;
  }
  return status;
}

// --- Array handles -------------------------------------------------------------------------

ZvErr DisposeQxVariantAttrNameArrHdl(void* handle) {
  auto h = static_cast<QxVariantAttrNameArrRec**>(handle);
  // A null handle is refused here, while the value-array counterpart returns kNoError for a handle
  // that fails its check.
  if (!h) return kBadArgument;
  for (int32_t i = 0; i < (*h)->count; ++i) {
    // Disposal stops at the first failing element and returns that error, leaving the array handle
    // itself in place.
    const ZvErr err = DSDisposeHandle(reinterpret_cast<UHandle>((*h)->elt[i]));
    if (err != kNoError) return err;
  }
  return DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

ZvErr DisposeQxVariantAttrValueArrHdl(void* handle) {
  auto h = static_cast<QxVariantAttrValueArrRec**>(handle);
  // A handle that fails DSCheckHandle is treated as having nothing to dispose.
  if (DSCheckHandle(reinterpret_cast<UHandle>(h)) != kNoError) return kNoError;
  for (int32_t i = 0; i < (*h)->count; ++i) delete (*h)->elt[i];
  return DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

ZvErr ReallocQxVariantArrayHandle(QxVariantArray*** handle, int32_t n) {
  if (!handle || n < 0) return kBadArgument;
  if (*handle) {
    // Elements past n are deleted from the top down. For example, count 5 and n 2 deletes elt[4],
    // elt[3] and elt[2].
    for (int32_t i = (**handle)->count - 1; i >= n; --i) {
      delete (**handle)->elt[i];
      (**handle)->elt[i] = nullptr;
    }
  }
  // A count of zero disposes the whole handle and sets it to null.
  if (n == 0) {
    if (*handle) DSDisposeHandle(reinterpret_cast<UHandle>(*handle));
    *handle = nullptr;
    return kNoError;
  }
  auto h = reinterpret_cast<UHandle>(*handle);
  // Grows, shrinks or creates the handle to n slots; the result is written back because the handle
  // may move.
  const ZvErr err = DSSetHSzOrNewHClr(&h, ArrayBytes(n));
  if (err != kNoError) return err;
  *handle = reinterpret_cast<QxVariantArray**>(h);
  (**handle)->count = n;
  return kNoError;
}
