// Operations on a whole variant tree, the value and every attribute value:
// the total order used for sorting and by the variant kind's data
// comparison, the equality test, the hash that types holding user data take
// in, the release of all storage, size figures, the check of the values
// against their types, and the visitor walk.
#include "QxVariantSupport.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDOther.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TDVariant.h"
#include "typhold/TypeManager.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/ZVApp.h"

namespace {

constexpr uint32_t kIdUnknownHashType = 0x3e6c1f20;
constexpr uint32_t kIdNoVisitor = 0x75b98151;

constexpr int32_t kCmpIgnoreTypedefs = 0x8;
// Bytes a map entry counts for besides its name's storage.
constexpr uint32_t kAttributeEntryBytes = 24;

// Enum and units codes hash as their base code.
int16_t QxVariantHashTypeCode(int16_t code) {
  const int32_t low = code & 0xFF;
  return (low >= 1 && low <= 30) ? static_cast<int16_t>(code & ~0x10) : code;
}

int32_t Sign(bool less) { return less ? -1 : 1; }

}  // namespace

// --- Order and equality -------------------------------------------------------------------

int32_t QxVariant::Compare(const QxVariant& a, const QxVariant& b, bool ignoreTypedefs, int32_t x, int32_t y) {
  // Nested variants are compared through here: a guarded level of the stack
  // each. An order cannot carry a status: values nested beyond the stack's
  // reach compare equal (the guard reports where it stopped), whichever side
  // comes first, so that the answer stays symmetric.
  if (ZVCheckStackStatus() != kNoError) return 0;
  const bool aTyped = a.m_type != nullptr;
  const bool bTyped = b.m_type != nullptr;
  if (aTyped != bTyped) return aTyped ? -1 : 1;
  if (aTyped) {
    const TDR ta = a.GetType();
    const TDR tb = b.GetType();
    if (ta.CmpTD(tb, ignoreTypedefs ? kCmpIgnoreTypedefs : 0) != 0) {
      // Types that differ order the variants; their data are not compared.
      const int32_t order = ta.CompareForSorting(tb);
      if (order != 0) return order;
    } else if (a.m_data && b.m_data) {
      const int32_t order = CompareDataTDR(ta, a.m_data, b.m_data, x, y);
      if (order != 0) return order;
    } else if (a.m_data || b.m_data) {
      return a.m_data ? -1 : 1;
    }
  }
  const int32_t na = a.HasAttributes() ? a.GetAttributeCount() : 0;
  const int32_t nb = b.HasAttributes() ? b.GetAttributeCount() : 0;
  if (na == 0 || nb == 0) return na == nb ? 0 : Sign(na == 0);
  if (na != nb) return Sign(na < nb);
  for (auto ia = a.m_attributes->cbegin(), ib = b.m_attributes->cbegin(); ia != a.m_attributes->cend(); ++ia, ++ib) {
    if (ia->first != ib->first) return Sign(ia->first < ib->first);
  }
  const QxVariant& empty = QxVariantSharedEmpty();
  for (auto ia = a.m_attributes->cbegin(), ib = b.m_attributes->cbegin(); ia != a.m_attributes->cend(); ++ia, ++ib) {
    const int32_t order = Compare(ia->second ? *ia->second : empty, ib->second ? *ib->second : empty, false, 0, 1);
    if (order != 0) return order;
  }
  return 0;
}

bool QxVariant::operator<(const QxVariant& other) const { return Compare(*this, other, false, 0, 1) < 0; }

namespace {

// QxVariantIsSameAs, with the attributes' names compared too when `names`.
int32_t IsSameAs(const QxVariant* a, const QxVariant* b, bool names) {
  if (!a || !b) {
    if (!a && !b) return 1;
    return (a ? a : b)->IsEmpty();
  }
  // A guarded level of the stack: values that could not be compared are not
  // known to be the same.
  if (ZVCheckStackStatus() != kNoError) return 0;
  if (a->GetAttributeCount() != b->GetAttributeCount()) return 0;
  for (auto ia = a->GetAttrMapBegin(), ib = b->GetAttrMapBegin(); ia != a->GetAttrMapEnd(); ++ia, ++ib) {
    if (names && ia->first != ib->first) return 0;
    if (!IsSameAs(ia->second, ib->second, names)) return 0;
  }
  const TDR ta = QxVariant::GetTDROrVoid(a);
  const TDR tb = QxVariant::GetTDROrVoid(b);
  if (ta != tb && !ta.GetImp()->IsSameAs(*tb.GetImp())) return 0;
  void* da = a->GetDataPtr();
  void* db = b->GetDataPtr();
  if (da && db) return CompareDataTDR(ta, da, db, 0, 1) == 0 ? 1 : 0;
  return (!da && !db) ? 1 : 0;
}

}  // namespace

int32_t QxVariantIsSameAs(const QxVariant* a, const QxVariant* b) { return IsSameAs(a, b, false); }

int32_t QxVariantUserDataIsSameAs(const QxVariant* a, const QxVariant* b) { return IsSameAs(a, b, true); }

// --- Hashing -------------------------------------------------------------------------------

uint32_t QxVariant::ComputeHashValue() const {
  uint32_t h = 0;
  const TDR type = GetType();
  if (!type.IsNull() && !type.IsVoid() && !type.IsArray() && m_data) {
    const int16_t code = QxVariantHashTypeCode(type.GetTypeCode());
    if (type.IsBool()) {
      h = *static_cast<const uint8_t*>(m_data);
    } else if (type.IsString()) {
      const LStrHandle text = *static_cast<const LStrHandle*>(m_data);
      if (text && *text) {
        for (int32_t i = 0; i < (*text)->cnt; ++i) h = (h << 1) ^ (*text)->str[i];
      }
    } else if (code == kTDInt32Code || code == kTDUInt32Code) {
      std::memcpy(&h, m_data, sizeof h);
    } else if (code == kTDFloat64Code) {
      uint32_t halves[2];
      std::memcpy(halves, m_data, sizeof halves);
      h = halves[0] ^ halves[1];
    } else {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdUnknownHashType);
      ds << "Unknown data type - typecode = " << type.GetTypeCode();
      ds.Process();
    }
  }
  for (auto it = GetAttrMapBegin(); it != GetAttrMapEnd(); ++it) {
    if (it->second) h = (h << 1) ^ it->second->ComputeHashValue();
  }
  return h;
}

void QxVariantAddTableHash(const QxVariant* variant, ZVKeyedHasher& hasher) {
  // Null and every empty variant are the same to QxVariantUserDataIsSameAs;
  // the data count by their comparison.
  if (!variant || variant->IsEmpty()) {
    hasher.AddWord(~uint64_t{0});
    return;
  }
  hasher.AddWord(static_cast<uint32_t>(variant->GetAttributeCount()));
  for (auto it = variant->GetAttrMapBegin(); it != variant->GetAttrMapEnd(); ++it) {
    hasher.AddBytes(it->first.data(), it->first.size());
    QxVariantAddTableHash(it->second, hasher);
  }
  const TDR type = QxVariant::GetTDROrVoid(variant);
  const void* data = variant->GetDataPtr();
  hasher.AddPair(type.IsNull() ? 0 : type.GetImp()->GetTableHash(), data ? 1 : 0);
  AddComparedDataToHash(type, data, hasher);
}

// --- Releasing and sizes -----------------------------------------------------------------

int32_t QxVariant::DeflateData() {
  qxvariant::ReleaseScope scope;
  int32_t total = qxvariant::kObjectSize;
  if (m_type) {
    if (m_data) {
      total += GetType().DeflateData(m_data, 1);
      DSDisposePtr(static_cast<UPtr>(m_data));
      m_data = nullptr;
    }
    SetType(GNullTD());
  }
  if (m_attributes) {
    for (auto& entry : *m_attributes) {
      // The variant kind deflates the nested variant, deletes it and counts it.
      if (entry.second) total += GetQxVariantTD().DeflateData(&entry.second, 1);
    }
    delete m_attributes;
    m_attributes = nullptr;
  }
  return total + scope.End();
}

int32_t QxVariant::GetSize() const {
  int32_t size = qxvariant::kObjectSize;
  PreflightOutputBuf counter;
  TDDataWriter writer(GetPersistTDDataCurrentVersion(), &counter, BigEndianizer());
  const TDR type = GetType();
  int32_t typeSize = 0;
  if (!type.IsNull() && type.GetFlatSizeForSaving(&typeSize, &writer) == kNoError) size += typeSize;
  ZVAppInterface* app = ZVApp();
  if (m_data) {
    size += static_cast<int32_t>(FlatSizeTDR(type, m_data, app ? app->GetAppVersion() : writer.GetVersion(),
                                             BigEndianizer(), true, kStringDataAsStored));
  }
  if (HasAttributes()) {
    FlattenAttributes(&writer);
    size += static_cast<int32_t>(counter.GetBytesWritten());
  }
  return size;
}

void QxVariant::GetCompleteDataSize(uint32_t* blocks, uint32_t* bytes) const {
  uint32_t nBlocks = 1;
  uint32_t nBytes = qxvariant::kObjectSize;
  const CompleteDataSizeProc proc = TDGetCompleteDataSizeProc();
  if (m_data && m_type && proc) {
    const TDR type = GetType();
    uint32_t dataBlocks = 0;
    uint32_t dataBytes = 0;
    proc(m_data, type.DataSizeCore(nullptr), type, &dataBlocks, &dataBytes);
    nBlocks = dataBlocks + 1;
    nBytes = dataBytes + qxvariant::kObjectSize;
  }
  for (auto it = GetAttrMapBegin(); it != GetAttrMapEnd(); ++it) {
    nBytes += kAttributeEntryBytes + static_cast<uint32_t>(it->first.capacity());
    if (it->second) {
      uint32_t valueBlocks = 0;
      uint32_t valueBytes = 0;
      it->second->GetCompleteDataSize(&valueBlocks, &valueBytes);
      nBlocks += valueBlocks;
      nBytes += valueBytes;
    }
  }
  if (blocks) *blocks = nBlocks;
  if (bytes) *bytes = nBytes;
}

// --- Checking and walking -----------------------------------------------------------------

ZvErr QxVariant::SanityCheck(const QXContext* context) const {
  // Nested variants are checked through here (the variant kind's VerifyData
  // checks the one it holds): a guarded level of the stack each.
  if (const ZvErr exhausted = ZVCheckStackStatus()) return exhausted;
  ZvErr status = GetType().VerifyData(m_data, context);
  for (auto it = GetAttrMapBegin(); status == kNoError && it != GetAttrMapEnd(); ++it) {
    if (it->second) status = it->second->SanityCheck(context);
  }
  return status;
}

QXVSelector QxVariant::VisitItems(IQxVariantVisitor* visitor) {
  if (!visitor) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdNoVisitor, "No visitor?");
    return kQXVStop;
  }
  QXVSelector result = kQXVContinue;
  if (m_data) {
    result = visitor->Visit(GetType(), m_data);
    if (result == kQXVStop) return kQXVStop;
  }
  for (auto it = GetAttrMapBegin(); it != GetAttrMapEnd(); ++it) {
    if (!it->second) continue;
    result = it->second->VisitItems(visitor);
    if (result == kQXVStop) return kQXVStop;
  }
  return result;
}
