// The run-time sets: the factory and the choice of implementation by element
// type, the common ordered-tree part, and the integer, string and generic
// sets with their ownership rules, memory figures and flattened form. The set
// collection kind drives them; the host reaches the same interface.

#include "typhold/GSet.h"

#include <algorithm>
#include <array>
#include <new>
#include <type_traits>
#include <vector>

#include "GCollectionSupport.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDStringBase.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryManager.h"

using gcollection::kEntryBytes;
using gcollection::OrderedSet;
using gcollection::StringComparator;
using gcollection::StringDataSize;

GSet::~GSet() = default;

GCollectionPosition GSet::HashStart() const { return GCollectionPosition(); }

bool GSet::AddElementToHash(GCollectionPosition*, ZVKeyedHasher&, GCollectionDatum* datum) const {
  *datum = GCollectionDatum{nullptr, nullptr};
  return true;
}

namespace {

// --- The ordered part every set shares ----------------------------------------
// Derived supplies DataOf (the element data pointer of a stored element).

template <class Derived, class Elem, class Order>
class GSetTemplate : public GSet {
 public:
  using Tree = OrderedSet<Elem, Order>;
  using Cursors = gcollection::TreeCursor<Tree>;
  using CursorCell = typename Cursors::Cell;

  uint32_t Size() const override { return static_cast<uint32_t>(m_elements.size()); }
  bool IsEmpty() const override { return m_elements.empty(); }

  // A new set like this one (Derived's MakeEmptyLike) given its elements.
  GSet* Clone() const override {
    GSet* copy = Self().MakeEmptyLike();
    if (copy && copy->Assign(*this) != kNoError) {
      delete copy;
      copy = nullptr;
    }
    return copy;
  }

  // Derived's AssignFrom copies another set of its own kind.
  ZvErr Assign(const GSet& other) override {
    const auto* theirs = dynamic_cast<const Derived*>(&other);
    if (!theirs) return kBadArgument;
    if (theirs == this) return kNoError;
    return static_cast<Derived&>(*this).AssignFrom(*theirs);
  }

  // Sets whose elements cannot be ordered now (no memory to flatten
  // elements that hold variants) are taken as different.
  int32_t Compare(const GSet& other, bool equalityOnly, bool ignoreContext) const override {
    const auto* theirs = dynamic_cast<const Derived*>(&other);
    if (!theirs) return 1;
    int32_t r = 1;
    try {
      r = CompareOrder(*theirs, equalityOnly, ignoreContext);
    } catch (const std::bad_alloc&) {
      gcollection::ReportUndecidedOrder(__FILE__, __LINE__, "GSet::Compare");
      return 1;
    }
    return (equalityOnly && r) ? 1 : r;
  }

  GCollectionPosition HashStart() const override { return gcollection::PositionOf(m_elements.begin()); }

  // Derived's AddOneToHash adds an element.
  bool AddElementToHash(GCollectionPosition* at, ZVKeyedHasher& hasher, GCollectionDatum* datum) const override {
    *datum = GCollectionDatum{nullptr, nullptr};
    auto it = gcollection::IteratorAt<typename Tree::const_iterator>(*at);
    if (it == m_elements.end()) return true;
    const bool added = Self().AddOneToHash(*it, hasher, datum);
    *at = gcollection::PositionOf(++it);
    return added;
  }

  void GetFirstLast(void** first, void** last) const override {
    const bool empty = m_elements.empty();
    if (first) *first = empty ? nullptr : Derived::DataOf(*m_elements.begin());
    if (last) *last = empty ? nullptr : Derived::DataOf(*m_elements.rbegin());
  }

  ZvErr NewIterator(void** cursor) const override { return Cursors::New(m_elements, cursor); }
  void DeleteIterator(void** cursor) const override { Cursors::Delete(cursor); }
  void IterBegin(void* cursor) const override { Cursors::Begin(m_elements, cursor); }
  void IterNext(void* cursor) const override { Cursors::Next(m_elements, cursor); }
  bool IterAtEnd(void* cursor) const override { return Cursors::AtEnd(m_elements, cursor); }
  void* IterDeref(void* cursor) const override {
    return IterAtEnd(cursor) ? nullptr : Derived::DataOf(*Cursors::At(cursor));
  }
  void* IterDerefNext(void* cursor, void* atEnd) const override {
    if (IterAtEnd(cursor)) return atEnd;
    void* data = Derived::DataOf(*Cursors::At(cursor));
    ++Cursors::At(cursor);
    return data;
  }

  int32_t ClearAndGetFreedBytes(bool includeSelf) override {
    return gcollection::ClearAndCountFreed(*this, includeSelf, Derived::kOwnBytes);
  }

 protected:
  GSetTemplate(const QXContext* context, const Order& order)
      : GSet(context), m_elements(order, typename Tree::allocator_type(&m_pool)) {}

  const Derived& Self() const { return static_cast<const Derived&>(*this); }
  bool Precedes(const Elem& a, const Elem& b) const { return m_elements.key_comp()(a, b); }

  // Appends an element that sorts after every stored one in constant time
  // (flattened sets arrive in order); false, with nothing stored, otherwise.
  // The order is decided before a node is taken: a comparison that raises
  // leaves the tree as it was.
  bool AppendIfLast(const Elem& e) {
    if (!m_elements.empty() && !Precedes(*m_elements.rbegin(), e)) return false;
    m_elements.insert(m_elements.end(), e);
    return true;
  }

  // Empties the tree and gives its nodes' memory back. Elements hold nothing
  // to release here, so when the pool holds every node, the nodes are not
  // unlinked one by one: they move into a tree that is never destroyed, and
  // their chunks go back whole.
  void ClearTree() {
    static_assert(std::is_trivially_destructible<Elem>::value, "elements are released by their set");
    if (m_pool.HoldsEverything()) {
      alignas(Tree) unsigned char storage[sizeof(Tree)];
      Tree* forgotten = new (storage) Tree(m_elements.key_comp(), m_elements.get_allocator());
      forgotten->swap(m_elements);
    } else {
      m_elements.clear();
    }
    m_pool.ReleaseAll();
  }

  gcollection::NodePool m_pool;  // before the tree, which allocates from it
  Tree m_elements;

 private:
  int32_t CompareOrder(const Derived& theirs, bool equalityOnly, bool ignoreContext) const {
    if (!ignoreContext && GetContext() != theirs.GetContext()) {
      return reinterpret_cast<uintptr_t>(GetContext()) < reinterpret_cast<uintptr_t>(theirs.GetContext()) ? -1 : 1;
    }
    if (Size() != theirs.Size()) return Size() < theirs.Size() ? -1 : 1;
    const Tree& other = static_cast<const GSetTemplate&>(theirs).m_elements;
    for (auto a = m_elements.begin(), b = other.begin(); a != m_elements.end(); ++a, ++b) {
      if (Precedes(*a, *b)) return -1;
      if (Precedes(*b, *a)) return equalityOnly ? -1 : 1;
    }
    return 0;
  }
};

// --- Integer sets ------------------------------------------------------------------
// Elements are the values themselves in their natural order.

template <class T>
void WriteValue(QXDataWriter* writer, T v) {
  if constexpr (std::is_same_v<T, int8_t>) writer->WriteI8(v);
  if constexpr (std::is_same_v<T, uint8_t>) writer->WriteU8(v);
  if constexpr (std::is_same_v<T, int16_t>) writer->WriteI16(v);
  if constexpr (std::is_same_v<T, uint16_t>) writer->WriteU16(v);
  if constexpr (std::is_same_v<T, int32_t>) writer->WriteI32(v);
  if constexpr (std::is_same_v<T, uint32_t>) writer->WriteU32(v);
  if constexpr (std::is_same_v<T, int64_t>) writer->WriteI64(v);
  if constexpr (std::is_same_v<T, uint64_t>) writer->WriteU64(v);
}

template <class T>
T ReadValue(QXDataReader* reader) {
  if constexpr (std::is_same_v<T, int8_t>) return reader->ReadI8();
  if constexpr (std::is_same_v<T, uint8_t>) return reader->ReadU8();
  if constexpr (std::is_same_v<T, int16_t>) return reader->ReadI16();
  if constexpr (std::is_same_v<T, uint16_t>) return reader->ReadU16();
  if constexpr (std::is_same_v<T, int32_t>) return reader->ReadI32();
  if constexpr (std::is_same_v<T, uint32_t>) return reader->ReadU32();
  if constexpr (std::is_same_v<T, int64_t>) return reader->ReadI64();
  if constexpr (std::is_same_v<T, uint64_t>) return reader->ReadU64();
}

template <class T>
class GSetPlainOldDataTemplate final : public GSetTemplate<GSetPlainOldDataTemplate<T>, T, std::less<T>> {
  using Base = GSetTemplate<GSetPlainOldDataTemplate<T>, T, std::less<T>>;
  using Base::m_elements;

 public:
  static constexpr int32_t kOwnBytes = gcollection::kIntegerSetBytes;
  static void* DataOf(const T& v) { return const_cast<T*>(&v); }

  explicit GSetPlainOldDataTemplate(const QXContext* context) : Base(context, std::less<T>()) {}
  ~GSetPlainOldDataTemplate() override { this->ClearTree(); }
  static GSet* Make(const QXContext* context, const TDR&, GDataDispatchGenProcs*) {
    return new (std::nothrow) GSetPlainOldDataTemplate(context);
  }

  GSet* MakeEmptyLike() const { return new (std::nothrow) GSetPlainOldDataTemplate(this->GetContext()); }

  ZvErr AssignFrom(const GSetPlainOldDataTemplate& other) {
    try {
      m_elements = other.m_elements;
    } catch (...) {
      return QX_GCOLLECTION_CAUGHT_STATUS();
    }
    return kNoError;
  }

  // The value is inserted whatever `how` is; an adopted block is disposed.
  ZvErr Insert(void* data, DataOwnership how, bool* alreadyPresent) override {
    ZvErr err = kNoError;
    try {
      const bool inserted = m_elements.insert(*static_cast<const T*>(data)).second;
      if (alreadyPresent) *alreadyPresent = !inserted;
    } catch (...) {
      err = QX_GCOLLECTION_CAUGHT_STATUS();
    }
    const ZvErr disposed = how == kDataOwnershipAdopt ? DSDisposePtr(static_cast<UPtr>(data)) : kNoError;
    return err ? err : disposed;
  }

  void Remove(const void* data, bool* notFound) override {
    const bool erased = m_elements.erase(*static_cast<const T*>(data)) != 0;
    if (notFound) *notFound = !erased;
  }

  // The results go into a new set first, so a failing functor leaves the
  // set as it was.
  ZvErr Transform(GDataTransformFunctor* functor, bool* collided) override {
    if (collided) *collided = false;
    if (!functor) return kNoError;
    try {
      typename Base::Tree results(m_elements.key_comp(), m_elements.get_allocator());
      bool met = false;
      for (const T& e : m_elements) {
        T v = e;
        if (const ZvErr err = functor->Transform(&v)) return err;
        met = !results.insert(v).second || met;
      }
      m_elements.swap(results);
      if (collided) *collided = met;
    } catch (...) {
      return QX_GCOLLECTION_CAUGHT_STATUS();
    }
    return kNoError;
  }

  void Clear() override { this->ClearTree(); }

  // Stored, not added: one block an element and the set itself.
  void MemoryStats(int32_t* blocks, int32_t* bytes) const override {
    const int32_t n = static_cast<int32_t>(m_elements.size());
    if (blocks) *blocks = n + 1;
    if (bytes) *bytes = n * (static_cast<int32_t>(sizeof(T)) + kEntryBytes) + kOwnBytes;
  }

  bool Contains(const void* data) const override { return m_elements.count(*static_cast<const T*>(data)) != 0; }

  uint32_t FlatDataSize(QXDataWriter*) const override {
    return static_cast<uint32_t>(m_elements.size() * sizeof(T));
  }

  void WriteData(QXDataWriter* writer) const override {
    if (writer->GetError()) return;
    const gcollection::NumberWriter<T> numbers(writer);
    if (numbers.Usable() && m_elements.size() >= kStrandsFrom) {
      Strands strands;
      if (Gather(&strands)) {
        for (const Strand& strand : strands) {
          if (!WriteNumbers(writer, numbers, strand.size(), strand.begin())) return;
        }
        return;
      }
    }
    WriteNumbers(writer, numbers, m_elements.size(), m_elements.begin());
  }

  // Sorted input is appended at the end of the tree; a value read is taken
  // from the input also when it ends the read.
  ZvErr ReadData(QXDataReader* reader, int32_t count) override {
    if (!FlatCountFits(reader, count, sizeof(T))) return reader->GetError();
    const gcollection::NumberReader<T> numbers(reader);
    int32_t i = 0;
    try {
      while (i < count) {
        const uint32_t n = static_cast<uint32_t>(std::min<int32_t>(count - i, gcollection::kNumberRun));
        const uint8_t* run = numbers.Look(n);
        if (!run) break;
        for (uint32_t k = 0; k < n; ++k) {
          const T v = numbers.At(run, k);
          bool duplicate = false;
          try {
            duplicate = !this->AppendIfLast(v) && !m_elements.insert(v).second;
          } catch (...) {
            numbers.Take(k + 1);
            throw;
          }
          if (duplicate) {
            numbers.Take(k + 1);
            return kDuplicateElement;
          }
        }
        numbers.Take(n);
        i += static_cast<int32_t>(n);
      }
      for (; i < count && !reader->GetError(); ++i) {
        const T v = ReadValue<T>(reader);
        if (!this->AppendIfLast(v) && !m_elements.insert(v).second) return kDuplicateElement;
      }
    } catch (...) {
      return QX_GCOLLECTION_CAUGHT_STATUS();
    }
    return reader->GetError();
  }

  int32_t VerifyData(const QXContext*) const override { return 0; }

  const TriStateCompareFunctor* GetTriStateCompareFunctor() const override {
    static const StdTriStateCompareFunctor<T> functor;
    return &functor;
  }

  static bool AddOneToHash(T v, ZVKeyedHasher& hasher, GCollectionDatum*) {
    hasher.AddWord(static_cast<uint64_t>(v));
    return true;
  }

 private:
  // A tree built in random order scatters its nodes, and a walk in order
  // waits for memory at almost every node. A large set is walked in strands
  // instead, split at evenly spaced values and walked side by side so that
  // their waits overlap; each strand gathers its values in order.
  static constexpr size_t kStrandCount = 32;
  static constexpr size_t kStrandsFrom = 16384;
  using Strand = std::vector<T, TDElementAllocator<T>>;
  using Strands = std::array<Strand, kStrandCount>;

  // False, with nothing gathered, when there is no memory for the strands.
  bool Gather(Strands* strands) const {
    using U = std::make_unsigned_t<T>;
    const U first = static_cast<U>(*m_elements.begin());
    const U step = static_cast<U>(static_cast<U>(*m_elements.rbegin()) - first) / kStrandCount;
    // Strand j runs from bound j up to bound j + 1.
    std::array<typename Base::Tree::const_iterator, kStrandCount + 1> bounds;
    bounds[0] = m_elements.begin();
    for (size_t j = 1; j < kStrandCount; ++j) {
      bounds[j] = m_elements.lower_bound(static_cast<T>(static_cast<U>(first + step * j)));
    }
    bounds[kStrandCount] = m_elements.end();
    std::array<typename Base::Tree::const_iterator, kStrandCount> at;
    std::copy(bounds.begin(), bounds.end() - 1, at.begin());
    try {
      for (Strand& strand : *strands) strand.reserve(m_elements.size() / kStrandCount + 1);
      for (bool more = true; more;) {
        more = false;
        for (size_t j = 0; j < kStrandCount; ++j) {
          if (at[j] == bounds[j + 1]) continue;
          (*strands)[j].push_back(*at[j]++);
          more = true;
        }
      }
    } catch (...) {
      return false;
    }
    return true;
  }

  // Writes n values from `from` on, in runs when the writer takes them so,
  // else one by one; false once the writer has failed.
  template <class Iterator>
  static bool WriteNumbers(QXDataWriter* writer, const gcollection::NumberWriter<T>& numbers, size_t n,
                           Iterator from) {
    for (size_t left = n; left;) {
      const uint32_t run = static_cast<uint32_t>(std::min<size_t>(left, gcollection::kNumberRun));
      left -= run;
      Iterator at = from;
      if (numbers.Write(run, [&at] { return *at++; })) {
        from = at;
        continue;
      }
      for (uint32_t k = 0; k < run; ++k, ++from) {
        if (writer->GetError()) return false;
        WriteValue(writer, *from);
      }
    }
    return !writer->GetError();
  }
};

// --- Containers of owned elements -----------------------------------------------
// The string and generic sets own what they hold: Derived supplies Release
// (frees one element), InsertOwned (takes an element as the adopt rule says),
// ForgetOrder (drops what an element keeps to order it, before its data
// change) and the element's data for the host's size procedure.

template <class Derived, class Elem, class Order>
class GSetOwningTemplate : public GSetTemplate<Derived, Elem, Order> {
  using Base = GSetTemplate<Derived, Elem, Order>;

 public:
  void Clear() override {
    for (const Elem& e : this->m_elements) Self().Release(e);
    this->ClearTree();
  }

  // The elements leave the tree in ascending order; each is transformed and
  // taken back as an adopted element. Whatever a failure leaves untransformed
  // is taken back as it stands, so nothing is lost.
  ZvErr Transform(GDataTransformFunctor* functor, bool* collided) override {
    if (this->m_elements.empty() || !functor) return kNoError;
    std::vector<Elem, TDElementAllocator<Elem>> taken;
    try {
      taken.assign(this->m_elements.begin(), this->m_elements.end());
    } catch (...) {
      return QX_GCOLLECTION_CAUGHT_STATUS();
    }
    this->m_elements.clear();
    if (collided) *collided = false;
    ZvErr err = kNoError;
    size_t i = 0;
    for (; i < taken.size() && !err; ++i) {
      Elem e = taken[i];
      Self().ForgetOrder(e);
      err = functor->Transform(Derived::DataOf(e));
      bool present = false;
      const ZvErr taking = Self().InsertOwned(e, &present);
      if (!err) err = taking;
      if (present && collided) *collided = true;
    }
    for (; i < taken.size(); ++i) Self().InsertOwned(taken[i], nullptr);
    return err;
  }

  // The host's size procedure for every element, when one is installed.
  void MemoryStats(int32_t* blocks, int32_t* bytes) const override {
    const CompleteDataSizeProc size = TDGetCompleteDataSizeProc();
    int32_t b = 0;
    int32_t y = 0;
    for (const Elem& e : this->m_elements) {
      uint32_t eltBlocks = 0;
      uint32_t eltBytes = 0;
      if (size) size(Derived::DataOf(e), Self().ElementSize(), Self().ElementType(), &eltBlocks, &eltBytes);
      b += static_cast<int32_t>(eltBlocks) + 1;
      y += static_cast<int32_t>(eltBytes) + kEntryBytes;
    }
    if (blocks) *blocks += b + 1;
    if (bytes) *bytes += y + Derived::kOwnBytes;
  }

  uint32_t FlatDataSize(QXDataWriter* writer) const override {
    uint32_t size = 0;
    for (const Elem& e : this->m_elements) size += Self().ElementType().FlatDataSize(writer, Derived::DataOf(e));
    return size;
  }

  void WriteData(QXDataWriter* writer) const override {
    int32_t err = kNoError;
    for (const Elem& e : this->m_elements) {
      Self().ElementType().WriteData(writer, Derived::DataOf(e), 1, &err);
      if (err) return;
    }
  }

  int32_t VerifyData(const QXContext* context) const override {
    int32_t result = 0;
    for (const Elem& e : this->m_elements) result |= Self().ElementType().VerifyData(Derived::DataOf(e), context);
    return result;
  }

 protected:
  using Base::Base;

  // Takes an element read from a stream: appended when it sorts last, else
  // inserted; 130 (and the element released) when it is there already.
  ZvErr TakeRead(const Elem& e) {
    try {
      if (this->AppendIfLast(e)) return kNoError;
    } catch (...) {
      Self().Release(e);
      return QX_GCOLLECTION_CAUGHT_STATUS();
    }
    bool present = false;
    const ZvErr err = Self().InsertOwned(e, &present);
    return err ? err : (present ? kDuplicateElement : kNoError);
  }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

// --- The string set ------------------------------------------------------------------

class GSetLStrHandleProxy final
    : public GSetOwningTemplate<GSetLStrHandleProxy, LStrHandleProxy, LStrHandleProxyLess> {
  using Base = GSetOwningTemplate<GSetLStrHandleProxy, LStrHandleProxy, LStrHandleProxyLess>;

 public:
  static constexpr int32_t kOwnBytes = gcollection::kStringSetBytes;
  static void* DataOf(const LStrHandleProxy& e) { return const_cast<LStrHandle*>(&e.m_handle); }

  explicit GSetLStrHandleProxy(const QXContext* context) : Base(context, LStrHandleProxyLess()) {}
  ~GSetLStrHandleProxy() override { Clear(); }
  static GSet* Make(const QXContext* context, const TDR&, GDataDispatchGenProcs*) {
    return new (std::nothrow) GSetLStrHandleProxy(context);
  }

  static void Release(const LStrHandleProxy& e) {
    if (e.m_handle) DSDisposeHandle(reinterpret_cast<UHandle>(e.m_handle));
  }
  static void ForgetOrder(LStrHandleProxy&) {}
  const TDR& ElementType() const { return GetStringTD(); }
  int32_t ElementSize() const { return StringDataSize(); }

  // The handle itself: stored, or disposed when an equal string is there.
  ZvErr InsertOwned(const LStrHandleProxy& e, bool* present) {
    bool there = false;
    ZvErr err = kNoError;
    try {
      there = !m_elements.insert(e).second;
    } catch (...) {
      err = QX_GCOLLECTION_CAUGHT_STATUS();
    }
    if (there || err) Release(e);
    if (present) *present = there;
    return err;
  }

  GSet* MakeEmptyLike() const { return new (std::nothrow) GSetLStrHandleProxy(GetContext()); }

  ZvErr AssignFrom(const GSetLStrHandleProxy& other) {
    Clear();
    for (const LStrHandleProxy& e : other.m_elements) {
      LStrHandle copy = nullptr;
      if (const ZvErr err = DSCopyHandle(reinterpret_cast<UHandle*>(&copy), reinterpret_cast<UHandle>(e.m_handle))) {
        return err;
      }
      try {
        m_elements.emplace_hint(m_elements.end(), LStrHandleProxy{copy});
      } catch (...) {
        Release(LStrHandleProxy{copy});
        return QX_GCOLLECTION_CAUGHT_STATUS();
      }
    }
    return kNoError;
  }

  ZvErr Insert(void* data, DataOwnership how, bool* alreadyPresent) override {
    if (how < kDataOwnershipCopy || how > kDataOwnershipAdopt) return kNoError;
    auto* variable = static_cast<LStrHandle*>(data);
    const LStrHandleProxy given{*variable};
    if (how == kDataOwnershipAdopt) {
      *variable = nullptr;
      return InsertOwned(given, alreadyPresent);
    }
    try {
      const auto at = m_elements.lower_bound(given);
      const bool present = at != m_elements.end() && !Precedes(given, *at);
      if (alreadyPresent) *alreadyPresent = present;
      if (present) return kNoError;
      LStrHandleProxy stored = given;
      if (how == kDataOwnershipCopy) {
        stored.m_handle = nullptr;
        if (const ZvErr err = DSCopyHandle(reinterpret_cast<UHandle*>(&stored.m_handle),
                                           reinterpret_cast<UHandle>(given.m_handle))) {
          return err;
        }
      }
      try {
        m_elements.emplace_hint(at, stored);
      } catch (...) {
        if (how == kDataOwnershipCopy) Release(stored);
        throw;
      }
      if (how == kDataOwnershipSwap) *variable = nullptr;
    } catch (...) {
      return QX_GCOLLECTION_CAUGHT_STATUS();
    }
    return kNoError;
  }

  void Remove(const void* data, bool* notFound) override {
    const auto at = m_elements.find(LStrHandleProxy{*static_cast<const LStrHandle*>(data)});
    if (notFound) *notFound = at == m_elements.end();
    if (at == m_elements.end()) return;
    const LStrHandleProxy e = *at;
    m_elements.erase(at);
    Release(e);
  }

  bool Contains(const void* data) const override {
    return m_elements.find(LStrHandleProxy{*static_cast<const LStrHandle*>(data)}) != m_elements.end();
  }

  // Every string takes at least its 4-byte count.
  ZvErr ReadData(QXDataReader* reader, int32_t count) override {
    if (!FlatCountFits(reader, count, 4)) return reader->GetError();
    for (int32_t i = 0; i < count; ++i) {
      LStrHandle h = nullptr;
      int32_t err = kNoError;
      GetStringTD().ReadData(reader, &h, 1, &err);
      if (err) {
        Release(LStrHandleProxy{h});
        return err;
      }
      if (const ZvErr taken = TakeRead(LStrHandleProxy{h})) return taken;
    }
    return kNoError;
  }

  const TriStateCompareFunctor* GetTriStateCompareFunctor() const override { return &StringComparator(); }

  static bool AddOneToHash(const LStrHandleProxy& e, ZVKeyedHasher&, GCollectionDatum* datum) {
    *datum = GCollectionDatum{GetStringTD().GetImp(), &e.m_handle};
    return true;
  }
};

// --- The generic set ---------------------------------------------------------------------
// Elements are GData blocks in the order of the set's dispatch table, of
// which the set holds one reference for its whole life. An element is present
// when the tree's order cannot tell it from a stored one, whatever the kind's
// comparison answers: two different true words of the 16-bit Boolean compare
// as neither equal nor before each other, and the tree refuses the second.
// Over the library's table of data holding variants, each element keeps the
// flattened form that orders it (GCollectionSupport.h).

using gcollection::GenericElement;
using gcollection::GenericElementLess;
using gcollection::GenericProbe;

class GSetGeneric final : public GSetOwningTemplate<GSetGeneric, GenericElement, GenericElementLess> {
  using Base = GSetOwningTemplate<GSetGeneric, GenericElement, GenericElementLess>;

 public:
  static constexpr int32_t kOwnBytes = gcollection::kGenericSetBytes;
  static void* DataOf(const GenericElement& e) { return e.data; }

  // Takes over the caller's reference to table.
  GSetGeneric(const QXContext* context, GDataDispatchTable* table, bool byForm)
      : Base(context, GenericElementLess{table, byForm}),
        m_table(table),
        m_byForm(byForm),
        m_hash(gcollection::GenericHashOf(table)) {}
  ~GSetGeneric() override {
    Clear();
    GDataDispatchTable::DecrementRefCount(m_table);
  }
  // Null without a table or without memory.
  static GSet* Make(const QXContext* context, const TDR& elementType, GDataDispatchGenProcs* procs) {
    GDataDispatchTable* table = GDataDispatchTable::Factory(elementType, procs);
    if (!table) return nullptr;
    GSet* set = new (std::nothrow) GSetGeneric(context, table, gcollection::OrdersByForm(table));
    if (!set) GDataDispatchTable::DecrementRefCount(table);
    return set;
  }

  void Release(GenericElement e) const {
    m_table->DeflateAndDeallocate(&e.data);
    DSDisposeHandle(e.form);
  }
  static void ForgetOrder(GenericElement& e) {
    DSDisposeHandle(e.form);
    e.form = nullptr;
  }
  const TDR& ElementType() const { return m_table->GetType(); }
  int32_t ElementSize() const { return m_table->GetDataSize(); }

  // The element itself (its form made when it has none yet): stored, or
  // released when an equal element is there or it cannot be stored.
  ZvErr InsertOwned(GenericElement e, bool* present) {
    bool there = false;
    ZvErr err = kNoError;
    try {
      if (m_byForm && !e.form) e.form = gcollection::MakeOrderForm(ElementType(), e.data);
      const auto at = m_elements.lower_bound(e);
      there = at != m_elements.end() && !Precedes(e, *at);
      if (!there) m_elements.insert(at, e);
    } catch (...) {
      err = QX_GCOLLECTION_CAUGHT_STATUS();
    }
    if (there || err) Release(e);
    if (present) *present = there;
    return err;
  }

  // Another reference to the table goes with the new set.
  GSet* MakeEmptyLike() const {
    GDataDispatchTable::IncrementRefCount(m_table);
    GSet* copy = new (std::nothrow) GSetGeneric(GetContext(), m_table, m_byForm);
    if (!copy) GDataDispatchTable::DecrementRefCount(m_table);
    return copy;
  }

  ZvErr AssignFrom(const GSetGeneric& other) {
    Clear();
    for (const GenericElement& e : other.m_elements) {
      GenericElement copy{nullptr, nullptr};
      try {
        AssignGDataCopy(&copy.data, e.data, m_table);
        if (m_byForm) {
          copy.form = other.m_byForm ? gcollection::CopyOrderForm(e.form)
                                     : gcollection::MakeOrderForm(ElementType(), copy.data);
        }
        m_elements.insert(m_elements.end(), copy);
      } catch (...) {
        Release(copy);
        return QX_GCOLLECTION_CAUGHT_STATUS();
      }
    }
    return kNoError;
  }

  ZvErr Insert(void* data, DataOwnership how, bool* alreadyPresent) override {
    if (how < kDataOwnershipCopy || how > kDataOwnershipAdopt) return kNoError;
    if (how == kDataOwnershipAdopt) return InsertOwned(GenericElement{data, nullptr}, alreadyPresent);
    GenericElement made{nullptr, nullptr};
    bool taken = false;
    try {
      GenericProbe probe(m_table, m_byForm, data);
      const auto at = m_elements.lower_bound(probe.Get());
      const bool present = at != m_elements.end() && !Precedes(probe.Get(), *at);
      if (alreadyPresent) *alreadyPresent = present;
      if (present) return kNoError;
      if (const ZvErr err = m_table->MakeOwnedCopy(data, &made.data, how)) {
        Release(made);
        return err;
      }
      taken = true;
      // The copy (or the swapped contents) orders as the datum did.
      made.form = probe.TakeForm();
      m_elements.insert(at, made);
    } catch (...) {
      // A swapped element goes back to the caller before its block is freed.
      if (taken && how == kDataOwnershipSwap) {
        SwapBlock(data, made.data, static_cast<size_t>(m_table->GetDataSize()));
      }
      Release(made);
      return QX_GCOLLECTION_CAUGHT_STATUS();
    }
    return kNoError;
  }

  void Remove(const void* data, bool* notFound) override {
    const auto at = Find(data, "GSet::Remove");
    if (notFound) *notFound = at == m_elements.end();
    if (at == m_elements.end()) return;
    const GenericElement e = *at;
    m_elements.erase(at);
    Release(e);
  }

  bool Contains(const void* data) const override { return Find(data, "GSet::Contains") != m_elements.end(); }

  ZvErr ReadData(QXDataReader* reader, int32_t count) override {
    if (!FlatCountFits(reader, count, MinFlatSizeTDR(ElementType(), reader))) {
      return reader->GetError();
    }
    for (int32_t i = 0; i < count; ++i) {
      GenericElement e{nullptr, nullptr};
      int32_t err = m_table->AllocateAndInflate(&e.data);
      if (!err) ElementType().ReadData(reader, e.data, 1, &err);
      if (!err && m_byForm) {
        try {
          e.form = gcollection::MakeOrderForm(ElementType(), e.data);
        } catch (...) {
          err = QX_GCOLLECTION_CAUGHT_STATUS();
        }
      }
      if (err) {
        Release(e);
        return err;
      }
      if (const ZvErr taken = TakeRead(e)) return taken;
    }
    return kNoError;
  }

  const TriStateCompareFunctor* GetTriStateCompareFunctor() const override {
    return m_table->GetTriStateCompareFunctor();
  }

  bool AddOneToHash(const GenericElement& e, ZVKeyedHasher& hasher, GCollectionDatum* datum) const {
    return gcollection::AddGenericToHash(m_hash, m_table, e.data, m_byForm ? &e.form : nullptr, hasher, datum);
  }

 private:
  // The stored element equal to data (by the set's order), or the end; the
  // end too, with a report, when no form can be made for data.
  Tree::const_iterator Find(const void* data, const char* operation) const {
    try {
      const GenericProbe probe(m_table, m_byForm, data);
      const auto at = m_elements.lower_bound(probe.Get());
      return (at != m_elements.end() && !Precedes(probe.Get(), *at)) ? at : m_elements.end();
    } catch (const std::bad_alloc&) {
      gcollection::ReportUndecidedOrder(__FILE__, __LINE__, operation);
      return m_elements.end();
    }
  }

  GDataDispatchTable* m_table;
  bool m_byForm;
  gcollection::GenericHash m_hash;
};

// --- The specializations -------------------------------------------------------------------

using GSetInt8 = GSetPlainOldDataTemplate<int8_t>;
using GSetUInt8 = GSetPlainOldDataTemplate<uint8_t>;
using GSetInt16 = GSetPlainOldDataTemplate<int16_t>;
using GSetUInt16 = GSetPlainOldDataTemplate<uint16_t>;
using GSetInt32 = GSetPlainOldDataTemplate<int32_t>;
using GSetUInt32 = GSetPlainOldDataTemplate<uint32_t>;
using GSetInt64 = GSetPlainOldDataTemplate<int64_t>;
using GSetUInt64 = GSetPlainOldDataTemplate<uint64_t>;

// Every specialization with its set: one list for the factory and the
// cursor cells.
#define QX_GSET_SPECIALIZATIONS(X) \
  X(kSetGeneric, GSetGeneric)      \
  X(kSetLStrHandle, GSetLStrHandleProxy) \
  X(kSetInt64, GSetInt64)          \
  X(kSetUInt64, GSetUInt64)        \
  X(kSetInt32, GSetInt32)          \
  X(kSetUInt32, GSetUInt32)        \
  X(kSetInt16, GSetInt16)          \
  X(kSetUInt16, GSetUInt16)        \
  X(kSetInt8, GSetInt8)            \
  X(kSetUInt8, GSetUInt8)

// A fatal report for a specialization number no set has.
void ReportUnknown(int32_t line, uint32_t id, const char* where, StdSetSpecialization spec) {
  DebugStream ds(__FILE__, line, kDbgFatal, id);
  ds << "Set specialization not implemented in " << where << static_cast<int32_t>(spec);
  ds.Process();
}

StdSetSpecialization Resolved(StdSetSpecialization spec, const TDR& elementType) {
  return spec == kSetSpecializationFind ? GSet::FindSpecialization(elementType) : spec;
}

}  // namespace

StdSetSpecialization GSet::FindSpecialization(const TDR& elementType) {
  if (elementType.IsString()) return kSetLStrHandle;
  if (elementType.IsRefnum()) {
    const bool word = elementType.DataShape() == kDataShapePlain && elementType.DataSizeCore(nullptr) == 4;
    return word ? kSetUInt32 : kSetGeneric;
  }
  if (!elementType.IsNumeric()) return kSetGeneric;
  switch (elementType.GetTypeCode()) {
    case kTDInt8Code:
      return kSetInt8;
    case kTDInt16Code:
      return kSetInt16;
    case kTDInt32Code:
      return kSetInt32;
    case kTDInt64Code:
      return kSetInt64;
    case kTDUInt8Code:
      return kSetUInt8;
    case kTDUInt16Code:
      return kSetUInt16;
    case kTDUInt32Code:
      return kSetUInt32;
    case kTDUInt64Code:
      return kSetUInt64;
    default:
      return kSetGeneric;
  }
}

GSet* GSet::Factory(StdSetSpecialization spec, const TDR& elementType, const QXContext* context,
                    GDataDispatchGenProcs* procs) {
  switch (Resolved(spec, elementType)) {
#define QX_MAKE_SET(value, Set) \
  case value:                   \
    return Set::Make(context, elementType, procs);
    QX_GSET_SPECIALIZATIONS(QX_MAKE_SET)
#undef QX_MAKE_SET
    default:
      ReportUnknown(__LINE__, 0x05d14d35, "Factory ", spec);
      return nullptr;
  }
}

void* GSet::IteratorFactory(StdSetSpecialization spec, const TDR& elementType) {
  switch (Resolved(spec, elementType)) {
#define QX_NEW_CURSOR(value, Set) \
  case value:                     \
    return new (std::nothrow) Set::CursorCell();
    QX_GSET_SPECIALIZATIONS(QX_NEW_CURSOR)
#undef QX_NEW_CURSOR
    default:
      ReportUnknown(__LINE__, 0xf1d7fcd2, "IteratorFactory ", spec);
      return nullptr;
  }
}

void GSet::IteratorUnfactory(StdSetSpecialization spec, const TDR& elementType, void** cursor) {
  if (!cursor) return;
  switch (Resolved(spec, elementType)) {
#define QX_DELETE_CURSOR(value, Set)          \
  case value:                                 \
    delete static_cast<Set::CursorCell*>(*cursor); \
    break;
    QX_GSET_SPECIALIZATIONS(QX_DELETE_CURSOR)
#undef QX_DELETE_CURSOR
    default:
      ReportUnknown(__LINE__, 0x757c0489, "IteratorUnfactory ", spec);
      return;
  }
  *cursor = nullptr;
}
