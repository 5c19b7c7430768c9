// The run-time maps: the factory, the common ordered-tree part with the
// insertion and removal rules of values, and the maps with generic and with
// string keys. The map collection kind drives them; the host reaches the same
// interface.

#include "typhold/GMap.h"

#include <new>
#include <utility>
#include <vector>

#include "GCollectionSupport.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDStringBase.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/MemoryManager.h"

using gcollection::kEntryBytes;
using gcollection::OrderedMap;
using gcollection::StringComparator;
using gcollection::StringDataSize;

GMap::~GMap() = default;

GCollectionPosition GMap::HashStart() const { return GCollectionPosition(); }

bool GMap::AddEntryToHash(GCollectionPosition*, ZVKeyedHasher&, GCollectionDatum* key, GCollectionDatum* value) const {
  *key = *value = GCollectionDatum{nullptr, nullptr};
  return true;
}

namespace {

// --- The ordered part both maps share --------------------------------------------
// Derived supplies the key rules: DataOf (a stored key's data pointer),
// MakeProbe (what orders key data in a look-up, which may raise
// std::bad_alloc), MakeKey and UnmakeKey (a new key from the caller's, and
// its undoing), ForgetOrder (drops what a key keeps to order it, before its
// data change), ReleaseGivenKey, ReleaseKey, CopyKey, KeyType, KeySize and
// KeyStats.

template <class Derived, class Key, class KeyLess>
class GMapTemplate : public GMap {
 public:
  using Tree = OrderedMap<Key, GData, KeyLess>;
  using Cursors = gcollection::TreeCursor<Tree>;

  uint32_t Size() const override { return static_cast<uint32_t>(m_entries.size()); }
  bool IsEmpty() const override { return m_entries.empty(); }

  GMap* Clone() const override {
    GMap* copy = Self().MakeEmptyLike();
    if (copy && copy->Assign(*this) != kNoError) {
      delete copy;
      copy = nullptr;
    }
    return copy;
  }

  // Entries not copied when a copy fails are not in the map: nothing it
  // holds is shared with other.
  ZvErr Assign(const GMap& other) override {
    const auto* theirs = dynamic_cast<const Derived*>(&other);
    if (!theirs) return kBadArgument;
    if (theirs == this) return kNoError;
    Clear();
    for (const auto& entry : theirs->m_entries) {
      Key key{};
      GData value = nullptr;
      try {
        Self().CopyKey(entry.first, &key);
        AssignGDataCopy(&value, entry.second, m_valueTable);
        m_entries.insert(m_entries.end(), typename Tree::value_type(key, value));
      } catch (...) {
        Self().ReleaseKey(key);
        m_valueTable->DeflateAndDeallocate(&value);
        return QX_GCOLLECTION_CAUGHT_STATUS();
      }
    }
    return kNoError;
  }

  // Maps whose keys or values cannot be ordered now (no memory to flatten
  // data that hold variants) are taken as different.
  int32_t Compare(const GMap& other, bool equalityOnly, bool ignoreContext) const override {
    const auto* theirs = dynamic_cast<const Derived*>(&other);
    if (!theirs) return 1;
    int32_t r = 1;
    try {
      r = CompareOrder(*theirs, equalityOnly, ignoreContext);
    } catch (const std::bad_alloc&) {
      gcollection::ReportUndecidedOrder(__FILE__, __LINE__, "GMap::Compare");
      return 1;
    }
    return (equalityOnly && r) ? 1 : r;
  }

  ZvErr Insert(void* key, DataOwnership keyHow, void* value, DataOwnership valueHow, bool* keyPresent,
               bool* valueEqual) override {
    return InsertAt(key, keyHow, value, valueHow, keyPresent, valueEqual, false);
  }

  void Remove(const void* key, void* value, bool* notFound) override {
    const auto at = Find(key, "GMap::Remove");
    if (notFound) *notFound = at == m_entries.end();
    if (at == m_entries.end()) {
      if (value) m_valueTable->ResetToDefault(value);
      return;
    }
    const Key stored = at->first;
    GData block = at->second;
    if (value) SwapBlock(value, block, ValueSize());
    m_entries.erase(at);
    Self().ReleaseKey(stored);
    m_valueTable->DeflateAndDeallocate(&block);
  }

  // With a key functor the entries leave the tree and come back as adopted
  // keys and values; after a failure the entries not yet transformed come
  // back as they stand, so nothing is lost.
  ZvErr Transform(GDataTransformFunctor* keyFunctor, GDataTransformFunctor* valueFunctor,
                  bool* collided) override {
    if (m_entries.empty() || (!keyFunctor && !valueFunctor)) return kNoError;
    if (!keyFunctor) {
      for (const auto& entry : m_entries) {
        if (const ZvErr err = valueFunctor->Transform(entry.second)) return err;
      }
      return kNoError;
    }
    std::vector<std::pair<Key, GData>, TDElementAllocator<std::pair<Key, GData>>> taken;
    try {
      taken.assign(m_entries.begin(), m_entries.end());
    } catch (...) {
      return QX_GCOLLECTION_CAUGHT_STATUS();
    }
    m_entries.clear();
    if (collided) *collided = false;
    ZvErr err = kNoError;
    size_t i = 0;
    for (; i < taken.size() && !err; ++i) {
      Key key = taken[i].first;
      Self().ForgetOrder(key);
      err = keyFunctor->Transform(Derived::DataOf(key));
      if (!err && valueFunctor) err = valueFunctor->Transform(taken[i].second);
      bool present = false;
      const ZvErr taking =
          Insert(Derived::DataOf(key), kDataOwnershipAdopt, taken[i].second, kDataOwnershipAdopt, &present, nullptr);
      if (!err) err = taking;
      if (present && collided) *collided = true;
    }
    for (; i < taken.size(); ++i) {
      Key key = taken[i].first;
      Self().ForgetOrder(key);
      Insert(Derived::DataOf(key), kDataOwnershipAdopt, taken[i].second, kDataOwnershipAdopt, nullptr, nullptr);
    }
    return err;
  }

  void Clear() override {
    for (const auto& entry : m_entries) {
      Self().ReleaseKey(entry.first);
      GData block = entry.second;
      m_valueTable->DeflateAndDeallocate(&block);
    }
    m_entries.clear();
    m_pool.ReleaseAll();
  }

  int32_t ClearAndGetFreedBytes(bool includeSelf) override {
    return gcollection::ClearAndCountFreed(*this, includeSelf, Derived::kOwnBytes);
  }

  void MemoryStats(int32_t* blocks, int32_t* bytes) const override {
    const CompleteDataSizeProc size = TDGetCompleteDataSizeProc();
    uint32_t b = 0;
    uint32_t y = 0;
    for (const auto& entry : m_entries) {
      if (size) {
        Self().KeyStats(entry.first, size, &b, &y);
        uint32_t valueBlocks = 0;
        uint32_t valueBytes = 0;
        size(entry.second, m_valueTable->GetDataSize(), m_valueTable->GetType(), &valueBlocks, &valueBytes);
        b += valueBlocks;
        y += valueBytes;
      }
      b += 1;
      y += kEntryBytes;
    }
    if (blocks) *blocks += static_cast<int32_t>(b) + 1;
    if (bytes) *bytes += static_cast<int32_t>(y) + Derived::kOwnBytes;
  }

  void* Lookup(const void* key) const override {
    const auto at = Find(key, "GMap::Lookup");
    return at == m_entries.end() ? nullptr : at->second;
  }

  void GetFirstLast(void** firstKey, void** lastKey) const override {
    const bool empty = m_entries.empty();
    if (firstKey) *firstKey = empty ? nullptr : Derived::DataOf(m_entries.begin()->first);
    if (lastKey) *lastKey = empty ? nullptr : Derived::DataOf(m_entries.rbegin()->first);
  }

  GCollectionPosition HashStart() const override { return gcollection::PositionOf(m_entries.begin()); }

  // Derived's AddKeyToHash adds a key.
  bool AddEntryToHash(GCollectionPosition* at, ZVKeyedHasher& hasher, GCollectionDatum* key,
                      GCollectionDatum* value) const override {
    *key = *value = GCollectionDatum{nullptr, nullptr};
    auto it = gcollection::IteratorAt<typename Tree::const_iterator>(*at);
    if (it == m_entries.end()) return true;
    const bool added = Self().AddKeyToHash(it->first, hasher, key) &&
                       gcollection::AddGenericToHash(m_valueHash, m_valueTable, it->second, nullptr, hasher, value);
    *at = gcollection::PositionOf(++it);
    return added;
  }

  ZvErr NewIterator(void** cursor) const override { return Cursors::New(m_entries, cursor); }
  void DeleteIterator(void** cursor) const override { Cursors::Delete(cursor); }
  void IterBegin(void* cursor) const override { Cursors::Begin(m_entries, cursor); }
  void IterNext(void* cursor) const override { Cursors::Next(m_entries, cursor); }
  bool IterAtEnd(void* cursor) const override { return Cursors::AtEnd(m_entries, cursor); }
  void* IterDerefKey(void* cursor) const override {
    return IterAtEnd(cursor) ? nullptr : Derived::DataOf(At(cursor)->first);
  }
  void* IterDerefValue(void* cursor) const override { return IterAtEnd(cursor) ? nullptr : At(cursor)->second; }
  void IterDerefKeyValue(void* cursor, void** key, void** value) const override {
    if (key) *key = IterDerefKey(cursor);
    if (value) *value = IterDerefValue(cursor);
  }

  void CopyEntryOut(void* cursor, void* buffer) const override {
    if (IterAtEnd(cursor) || !buffer) return;
    const int32_t keySize = Self().KeySize();
    if (keySize > 0) MoveBlock(Derived::DataOf(At(cursor)->first), buffer, static_cast<size_t>(keySize));
    const int32_t offset = m_valueTable->GetType().AlignDatumCore(keySize, nullptr);
    if (ValueSize() > 0) MoveBlock(At(cursor)->second, static_cast<uint8_t*>(buffer) + offset, ValueSize());
  }
  void* CopyEntryOutNext(void* cursor, void* atEnd, void* buffer) const override {
    if (IterAtEnd(cursor)) return atEnd;
    CopyEntryOut(cursor, buffer);
    ++At(cursor);
    return buffer;
  }

  uint32_t FlatDataSize(QXDataWriter* writer) const override {
    uint32_t size = 0;
    for (const auto& entry : m_entries) {
      size += Self().KeyType().FlatDataSize(writer, Derived::DataOf(entry.first));
      size += m_valueTable->GetType().FlatDataSize(writer, entry.second);
    }
    return size;
  }

  void WriteData(QXDataWriter* writer) const override {
    int32_t err = kNoError;
    for (const auto& entry : m_entries) {
      Self().KeyType().WriteData(writer, Derived::DataOf(entry.first), 1, &err);
      m_valueTable->GetType().WriteData(writer, entry.second, 1, &err);
      if (err) return;
    }
  }

  int32_t VerifyData(const QXContext* context) const override {
    int32_t result = 0;
    for (const auto& entry : m_entries) {
      result |= Self().KeyType().VerifyData(Derived::DataOf(entry.first), context);
      result |= m_valueTable->GetType().VerifyData(entry.second, context);
    }
    return result;
  }

 protected:
  GMapTemplate(const QXContext* context, const KeyLess& less, GDataDispatchTable* valueTable)
      : GMap(context),
        m_entries(less, typename Tree::allocator_type(&m_pool)),
        m_valueTable(valueTable),
        m_valueHash(gcollection::GenericHashOf(valueTable)) {}

  static typename Cursors::Iterator& At(void* cursor) { return Cursors::At(cursor); }
  size_t ValueSize() const { return static_cast<size_t>(m_valueTable->GetDataSize()); }

  // Fails when the input cannot hold count entries of the least size of a
  // key and a value.
  bool CountFits(QXDataReader* reader, int32_t count) const {
    const uint32_t key = MinFlatSizeTDR(Self().KeyType(), reader);
    const uint32_t value = MinFlatSizeTDR(m_valueTable->GetType(), reader);
    const bool unknown = key == 0xFFFFFFFFu || value == 0xFFFFFFFFu;
    return unknown || FlatCountFits(reader, count, key + value);
  }

  // Insert, looking at the last entry first when the key may well sort
  // last (entries read from a stream arrive in order). Every order is
  // decided before anything is taken or changed: when one cannot be (no
  // memory to flatten data holding variants), the map stays as it was and
  // what the call adopted is released, as for an entry not stored.
  ZvErr InsertAt(void* key, DataOwnership keyHow, void* value, DataOwnership valueHow, bool* keyPresent,
                 bool* valueEqual, bool mayBeLast) {
    if (valueEqual) *valueEqual = false;
    bool present = false;
    ZvErr err = kNoError;
    try {
      auto made = Self().MakeProbe(key);
      const Key& probe = made.Get();
      const auto& less = m_entries.key_comp();
      auto at = (mayBeLast && !m_entries.empty() && less(m_entries.rbegin()->first, probe)) ? m_entries.end()
                                                                                            : m_entries.lower_bound(probe);
      // Present by the tree's own order, as look-ups find keys: a kind's
      // comparison may answer neither "equal" nor "before" for two keys
      // (two different true words of the 16-bit Boolean), and the tree,
      // taking those for one key, would refuse the new entry that the call
      // then reported stored.
      present = at != m_entries.end() && !less(probe, at->first);
      err = present ? Replace(at->second, key, keyHow, value, valueHow, valueEqual)
                    : Add(at, key, keyHow, value, valueHow, &made);
    } catch (...) {
      if (keyHow == kDataOwnershipAdopt) Self().ReleaseGivenKey(key);
      if (valueHow == kDataOwnershipAdopt) m_valueTable->DeflateAndDeallocate(&value);
      return QX_GCOLLECTION_CAUGHT_STATUS();
    }
    if (keyPresent) *keyPresent = present;
    return err;
  }

  gcollection::NodePool m_pool;  // before the tree, which allocates from it
  Tree m_entries;
  GDataDispatchTable* m_valueTable;
  gcollection::GenericHash m_valueHash;

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
  const Derived& Self() const { return static_cast<const Derived&>(*this); }

  // The stored entry whose key equals key (by the key order), or the end;
  // the end too, with a report, when the order cannot be decided.
  typename Tree::const_iterator Find(const void* key, const char* operation) const {
    try {
      const auto made = Self().MakeProbe(key);
      const Key& probe = made.Get();
      const auto at = m_entries.lower_bound(probe);
      return (at != m_entries.end() && !m_entries.key_comp()(probe, at->first)) ? at : m_entries.end();
    } catch (const std::bad_alloc&) {
      gcollection::ReportUndecidedOrder(__FILE__, __LINE__, operation);
      return m_entries.end();
    }
  }

  // A new entry at `at`, its key taking over what the probe made to order
  // it. Whatever was made for it is undone when it cannot be stored, and
  // what was adopted is released.
  template <class Probe>
  ZvErr Add(typename Tree::const_iterator at, void* key, DataOwnership keyHow, void* value, DataOwnership valueHow,
            Probe* probe) {
    Key made{};
    GData block = nullptr;
    ZvErr err = Self().MakeKey(key, keyHow, &made, probe);
    const bool keyMade = err == kNoError;
    bool valueMade = false;
    if (!err) {
      err = m_valueTable->MakeOwnedCopy(value, &block, valueHow);
      valueMade = err == kNoError;
    }
    if (!err) {
      try {
        // The order is decided before the node is taken.
        m_entries.insert(at, typename Tree::value_type(made, block));
        return kNoError;
      } catch (...) {
        err = QX_GCOLLECTION_CAUGHT_STATUS();
      }
    }
    if (keyMade) Self().UnmakeKey(key, keyHow, made);
    if (valueMade && valueHow == kDataOwnershipSwap) SwapBlock(value, block, ValueSize());
    if (!valueMade && valueHow == kDataOwnershipAdopt) block = value;
    m_valueTable->DeflateAndDeallocate(&block);
    return err;
  }

  // The stored value of an existing key gets the new value as valueHow says.
  // The values are compared first: that may raise std::bad_alloc, before
  // anything is taken.
  ZvErr Replace(GData stored, void* key, DataOwnership keyHow, void* value, DataOwnership valueHow,
                bool* valueEqual) {
    const bool equal = valueEqual && m_valueTable->Compare(value, stored) == 0;
    if (keyHow == kDataOwnershipAdopt) Self().ReleaseGivenKey(key);
    if (equal) {
      *valueEqual = true;
      if (valueHow == kDataOwnershipAdopt) m_valueTable->DeflateAndDeallocate(&value);
      return kNoError;
    }
    switch (valueHow) {
      case kDataOwnershipCopy:
        return m_valueTable->Copy(value, stored);
      case kDataOwnershipSwap:
        SwapBlock(value, stored, ValueSize());
        return kNoError;
      case kDataOwnershipAdopt:
        SwapBlock(value, stored, ValueSize());
        m_valueTable->DeflateAndDeallocate(&value);
        return kNoError;
      default:
        return kNoError;
    }
  }

  int32_t CompareOrder(const Derived& theirs, bool equalityOnly, bool ignoreContext) const {
    if (!ignoreContext && GetContext() != theirs.GetContext()) {
      return reinterpret_cast<uintptr_t>(GetContext()) < reinterpret_cast<uintptr_t>(theirs.GetContext()) ? -1 : 1;
    }
    if (Size() != theirs.Size()) return Size() < theirs.Size() ? -1 : 1;
    const auto& less = m_entries.key_comp();
    for (auto a = m_entries.begin(), b = theirs.m_entries.begin(); a != m_entries.end(); ++a, ++b) {
      const bool keyLess = less(a->first, b->first);
      const bool sameKey = !keyLess && !less(b->first, a->first);
      const bool valueLess = m_valueTable->LessThan(a->second, b->second);
      const bool sameValue = !valueLess && !m_valueTable->LessThan(b->second, a->second);
      if (sameKey && sameValue) continue;
      return (equalityOnly || keyLess || (sameKey && valueLess)) ? -1 : 1;
    }
    return 0;
  }
};

// --- Generic keys ---------------------------------------------------------------------

// Over the library's table of keys holding variants, each key keeps the
// flattened form that orders it (GCollectionSupport.h).

using gcollection::GenericElement;
using gcollection::GenericElementLess;
using gcollection::GenericProbe;

class GMapGenericToGeneric final : public GMapTemplate<GMapGenericToGeneric, GenericElement, GenericElementLess> {
  using Base = GMapTemplate<GMapGenericToGeneric, GenericElement, GenericElementLess>;
  friend Base;

 public:
  static constexpr int32_t kOwnBytes = gcollection::kGenericMapBytes;

  // Takes over the caller's references to both tables.
  GMapGenericToGeneric(const QXContext* context, GDataDispatchTable* keyTable, GDataDispatchTable* valueTable)
      : GMapGenericToGeneric(context, keyTable, valueTable, gcollection::OrdersByForm(keyTable)) {}
  GMapGenericToGeneric(const QXContext* context, GDataDispatchTable* keyTable, GDataDispatchTable* valueTable,
                       bool byForm)
      : Base(context, GenericElementLess{keyTable, byForm}, valueTable),
        m_keyTable(keyTable),
        m_byForm(byForm),
        m_keyHash(gcollection::GenericHashOf(keyTable)) {}
  ~GMapGenericToGeneric() override {
    Clear();
    GDataDispatchTable::DecrementRefCount(m_keyTable);
    GDataDispatchTable::DecrementRefCount(m_valueTable);
  }

  ZvErr ReadData(QXDataReader* reader, int32_t count) override {
    if (count < 1) return kNoError;
    if (!CountFits(reader, count)) return reader->GetError();
    GData key = nullptr;
    GData value = nullptr;
    ZvErr err = kNoError;
    for (int32_t i = 0; i < count && !err; ++i) {
      err = m_keyTable->AllocateAndInflate(&key);
      if (!err) KeyType().ReadData(reader, key, 1, &err);
      if (!err) err = m_valueTable->AllocateAndInflate(&value);
      if (!err) m_valueTable->GetType().ReadData(reader, value, 1, &err);
      bool present = false;
      if (!err) err = InsertAt(key, kDataOwnershipSwap, value, kDataOwnershipSwap, &present, nullptr, true);
      if (!err && present) err = kDuplicateKey;
    }
    m_keyTable->DeflateAndDeallocate(&key);
    m_valueTable->DeflateAndDeallocate(&value);
    return err;
  }

  const TriStateCompareFunctor* GetKeyTriStateCompareFunctor() const override {
    return m_keyTable->GetTriStateCompareFunctor();
  }

 private:
  static void* DataOf(const GenericElement& key) { return key.data; }
  GenericProbe MakeProbe(const void* key) const { return GenericProbe(m_keyTable, m_byForm, key); }
  // The key's block as `how` says, with the form the probe made of it.
  ZvErr MakeKey(void* key, DataOwnership how, GenericElement* made, GenericProbe* probe) const {
    const ZvErr err = m_keyTable->MakeOwnedCopy(key, &made->data, how);
    if (err) {
      m_keyTable->DeflateAndDeallocate(&made->data);
      return err;
    }
    made->form = probe->TakeForm();
    return kNoError;
  }
  // Takes back what MakeKey made; an adopted key is released.
  void UnmakeKey(void* key, DataOwnership how, GenericElement made) const {
    if (how == kDataOwnershipSwap) SwapBlock(key, made.data, static_cast<size_t>(m_keyTable->GetDataSize()));
    ReleaseKey(made);
  }
  static void ForgetOrder(GenericElement& key) {
    DSDisposeHandle(key.form);
    key.form = nullptr;
  }
  void ReleaseGivenKey(void* key) const { m_keyTable->DeflateAndDeallocate(&key); }
  void ReleaseKey(GenericElement key) const {
    m_keyTable->DeflateAndDeallocate(&key.data);
    DSDisposeHandle(key.form);
  }
  // Raises std::bad_alloc when the block or the form cannot be copied.
  void CopyKey(const GenericElement& key, GenericElement* copy) const {
    AssignGDataCopy(&copy->data, key.data, m_keyTable);
    if (m_byForm) copy->form = gcollection::CopyOrderForm(key.form);
  }
  bool AddKeyToHash(const GenericElement& key, ZVKeyedHasher& hasher, GCollectionDatum* datum) const {
    return gcollection::AddGenericToHash(m_keyHash, m_keyTable, key.data, m_byForm ? &key.form : nullptr, hasher,
                                         datum);
  }
  const TDR& KeyType() const { return m_keyTable->GetType(); }
  int32_t KeySize() const { return m_keyTable->GetDataSize(); }
  void KeyStats(const GenericElement& key, CompleteDataSizeProc size, uint32_t* blocks, uint32_t* bytes) const {
    uint32_t b = 0;
    uint32_t y = 0;
    size(key.data, KeySize(), KeyType(), &b, &y);
    *blocks += b;
    *bytes += y;
  }
  GMap* MakeEmptyLike() const {
    GDataDispatchTable::IncrementRefCount(m_keyTable);
    GDataDispatchTable::IncrementRefCount(m_valueTable);
    GMap* copy = new (std::nothrow) GMapGenericToGeneric(GetContext(), m_keyTable, m_valueTable, m_byForm);
    if (!copy) {
      GDataDispatchTable::DecrementRefCount(m_keyTable);
      GDataDispatchTable::DecrementRefCount(m_valueTable);
    }
    return copy;
  }

  GDataDispatchTable* m_keyTable;
  bool m_byForm;
  gcollection::GenericHash m_keyHash;
};

// --- String keys ------------------------------------------------------------------------

class GMapLStrHandleToGeneric final
    : public GMapTemplate<GMapLStrHandleToGeneric, LStrHandleProxy, LStrHandleProxyLess> {
  using Base = GMapTemplate<GMapLStrHandleToGeneric, LStrHandleProxy, LStrHandleProxyLess>;
  friend Base;

 public:
  static constexpr int32_t kOwnBytes = gcollection::kStringMapBytes;

  // Takes over the caller's reference to the value table.
  GMapLStrHandleToGeneric(const QXContext* context, GDataDispatchTable* valueTable)
      : Base(context, LStrHandleProxyLess(), valueTable) {}
  ~GMapLStrHandleToGeneric() override {
    Clear();
    GDataDispatchTable::DecrementRefCount(m_valueTable);
  }

  // The strings are read into a handle the map then takes over.
  ZvErr ReadData(QXDataReader* reader, int32_t count) override {
    if (count >= 1 && !CountFits(reader, count)) return reader->GetError();
    GData value = nullptr;
    ZvErr err = m_valueTable->AllocateAndInflate(&value);
    LStrHandle key = nullptr;
    for (int32_t i = 0; i < count && !err; ++i) {
      GetStringTD().ReadData(reader, &key, 1, &err);
      if (!err) m_valueTable->GetType().ReadData(reader, value, 1, &err);
      bool present = false;
      if (!err) err = InsertAt(&key, kDataOwnershipAdopt, value, kDataOwnershipSwap, &present, nullptr, true);
      if (!err && present) err = kDuplicateKey;
    }
    ReleaseGivenKey(&key);
    m_valueTable->DeflateAndDeallocate(&value);
    return err;
  }

  const TriStateCompareFunctor* GetKeyTriStateCompareFunctor() const override { return &StringComparator(); }

 private:
  static void* DataOf(const LStrHandleProxy& key) { return const_cast<LStrHandle*>(&key.m_handle); }
  // A string orders by its bytes: a probe is the handle itself.
  struct Probe {
    const LStrHandleProxy& Get() const { return key; }
    LStrHandleProxy key;
  };
  static Probe MakeProbe(const void* key) { return Probe{LStrHandleProxy{*static_cast<const LStrHandle*>(key)}}; }
  static void ForgetOrder(LStrHandleProxy&) {}
  // A copy of the handle (keyHow 0), or the caller's handle itself, whose
  // variable is then cleared.
  static ZvErr MakeKey(void* key, DataOwnership how, LStrHandleProxy* made, Probe*) {
    auto* variable = static_cast<LStrHandle*>(key);
    if (how == kDataOwnershipCopy) {
      made->m_handle = nullptr;
      return DSCopyHandle(reinterpret_cast<UHandle*>(&made->m_handle), reinterpret_cast<UHandle>(*variable));
    }
    made->m_handle = *variable;
    *variable = nullptr;
    return kNoError;
  }
  // A swapped handle goes back to the caller; a copied or adopted one is
  // disposed.
  static void UnmakeKey(void* key, DataOwnership how, const LStrHandleProxy& made) {
    if (how == kDataOwnershipSwap) {
      *static_cast<LStrHandle*>(key) = made.m_handle;
    } else {
      ReleaseKey(made);
    }
  }
  static void ReleaseGivenKey(void* key) {
    auto* variable = static_cast<LStrHandle*>(key);
    ReleaseKey(LStrHandleProxy{*variable});
    *variable = nullptr;
  }
  static void ReleaseKey(const LStrHandleProxy& key) {
    if (key.m_handle) DSDisposeHandle(reinterpret_cast<UHandle>(key.m_handle));
  }
  static void CopyKey(const LStrHandleProxy& key, LStrHandleProxy* copy) {
    copy->m_handle = nullptr;
    if (DSCopyHandle(reinterpret_cast<UHandle*>(&copy->m_handle), reinterpret_cast<UHandle>(key.m_handle))) {
      throw ZVBadAlloc();
    }
  }
  static bool AddKeyToHash(const LStrHandleProxy& key, ZVKeyedHasher&, GCollectionDatum* datum) {
    *datum = GCollectionDatum{GetStringTD().GetImp(), &key.m_handle};
    return true;
  }
  static const TDR& KeyType() { return GetStringTD(); }
  static int32_t KeySize() { return StringDataSize(); }
  // The handle's block and one string datum.
  static void KeyStats(const LStrHandleProxy& key, CompleteDataSizeProc, uint32_t* blocks, uint32_t* bytes) {
    *blocks += 1;
    *bytes += (key.m_handle ? DSGetHandleSize(reinterpret_cast<UHandle>(key.m_handle)) : 0) +
              static_cast<uint32_t>(StringDataSize());
  }
  GMap* MakeEmptyLike() const {
    GDataDispatchTable::IncrementRefCount(m_valueTable);
    GMap* copy = new (std::nothrow) GMapLStrHandleToGeneric(GetContext(), m_valueTable);
    if (!copy) GDataDispatchTable::DecrementRefCount(m_valueTable);
    return copy;
  }
};

}  // namespace

StdMapSpecialization GMap::FindSpecialization(const TDR& keyType, const TDR&) {
  return keyType.IsString() ? kMapLStrHandleToGeneric : kMapGenericToGeneric;
}

GMap* GMap::Factory(StdMapSpecialization spec, const TDR& keyType, const TDR& valueType, const QXContext* context,
                    GDataDispatchGenProcs* keyProcs, GDataDispatchGenProcs* valueProcs) {
  if (spec == kMapSpecializationFind) spec = FindSpecialization(keyType, valueType);
  if (spec != kMapGenericToGeneric && spec != kMapLStrHandleToGeneric) {
    DebugStream ds(__FILE__, __LINE__, kDbgFatal, 0x087e027f);
    ds << "Map specialization not implemented " << static_cast<int32_t>(spec);
    ds.Process();
    return nullptr;
  }
  GDataDispatchTable* keyTable = nullptr;
  if (spec == kMapGenericToGeneric) {
    keyTable = GDataDispatchTable::Factory(keyType, keyProcs);
    if (!keyTable) return nullptr;
  }
  GDataDispatchTable* valueTable = GDataDispatchTable::Factory(valueType, valueProcs);
  GMap* map = nullptr;
  if (valueTable) {
    map = spec == kMapGenericToGeneric
              ? static_cast<GMap*>(new (std::nothrow) GMapGenericToGeneric(context, keyTable, valueTable))
              : static_cast<GMap*>(new (std::nothrow) GMapLStrHandleToGeneric(context, valueTable));
  }
  if (!map) {
    GDataDispatchTable::DecrementRefCount(keyTable);
    GDataDispatchTable::DecrementRefCount(valueTable);
  }
  return map;
}
