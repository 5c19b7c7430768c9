// One node of the path tree: its children (sorted by name hash, and found by
// name through an index once they are many), its reference count and release,
// and its table of cached texts.
//
// Every function here that changes the tree runs under the node lock; the
// count itself is changed with locked instructions so that retains need no lock.
#include <algorithm>
#include <cstring>
#include <memory>

#include "PathInternal.h"
#include "zorvik/DebugStream.h"
#include "zorvik/KeyedHash.h"
#include "zorvik/Millisecs.h"
#include "zorvik/Platform.h"

namespace {
constexpr uint32_t kIdNullPos = 0x50a70101;
constexpr uint32_t kIdSearchRange = 0x50a70102;
constexpr uint32_t kIdMissingChild = 0x50a70103;
constexpr uint32_t kIdTooManyReleases = 0x50a70104;
constexpr uint32_t kIdInitNonZero = 0x50a70105;
constexpr uint32_t kIdDeleteLive = 0x50a70106;
constexpr uint32_t kIdInvalidParent = 0x50a70107;
constexpr uint32_t kIdForceFlush = 0x50a70108;
constexpr uint32_t kIdDirection = 0x50a70109;
constexpr uint32_t kIdNodeDetail = 0x50a7010a;

// Releases deeper than this walk up iteratively so the stack stays flat.
constexpr uint32_t kRecursiveReleaseDepth = 199;

// A node indexes its children by name from this many on; below it a run of
// equal keys is short whatever the names.
constexpr size_t kIndexedChildren = 16;

// Ranks lie strictly between the floor and the ceiling; a child alone with
// its key takes the middle one. Runs up to kShortRun long are scanned for a
// child instead of searched by rank.
constexpr uint64_t kRankFloor = 0;
constexpr uint64_t kRankCeiling = UINT32_MAX;
constexpr uint32_t kLoneRank = uint32_t{1} << 31;
constexpr size_t kShortRun = 8;
}  // namespace

// --- Children by name ----------------------------------------------------------------

// A node's children by name: the key that orders them is a weak hash that
// names can be made to share, so they are found here by the keyed hash of
// their names (KeyedHash.h), which nobody can steer. Open addressing with
// linear probing, at most half full; a removal moves the entries after it
// back instead of leaving a tombstone.
class PathChildIndex {
 public:
  // Room for `count` children; throws bad_alloc.
  explicit PathChildIndex(size_t count) : m_slots(SlotsFor(count)), m_mask(m_slots.size() - 1) {}

  PathItemElement* Find(const char* name, size_t len) const {
    const uint32_t hash = ZVKeyedHash32(name, len);
    for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
      const Slot& s = m_slots[i];
      if (!s.child) return nullptr;
      if (s.hash == hash && s.child->Name().size() == len && std::memcmp(s.child->Name().data(), name, len) == 0)
        return s.child;
    }
  }

  // Throws bad_alloc with the index as it was.
  void Insert(PathItemElement* child) {
    if (2 * (m_count + 1) > m_slots.size()) {
      PathChildIndex bigger(m_count + 1);
      for (const Slot& s : m_slots)
        if (s.child) bigger.Place(s);
      m_slots.swap(bigger.m_slots);
      m_mask = m_slots.size() - 1;
    }
    Place({ZVKeyedHash32(child->Name().data(), child->Name().size()), child});
    ++m_count;
  }

  void Erase(const PathItemElement* child) {
    const std::string& name = child->Name();
    size_t i = ZVKeyedHash32(name.data(), name.size()) & m_mask;
    while (m_slots[i].child && m_slots[i].child != child) i = (i + 1) & m_mask;
    if (!m_slots[i].child) {
      // Not where its name puts it: its name changed while it was a child.
      i = 0;
      while (i < m_slots.size() && m_slots[i].child != child) ++i;
      if (i == m_slots.size()) return;
    }
    // Move back every later entry of the cluster whose home slot does not
    // lie between the hole and itself.
    size_t hole = i;
    for (size_t j = (i + 1) & m_mask; m_slots[j].child; j = (j + 1) & m_mask) {
      const size_t home = m_slots[j].hash & m_mask;
      if (((j - home) & m_mask) >= ((j - hole) & m_mask)) {
        m_slots[hole] = m_slots[j];
        hole = j;
      }
    }
    m_slots[hole] = Slot();
    --m_count;
  }

  size_t Bytes() const { return sizeof(*this) + m_slots.capacity() * sizeof(Slot); }

 private:
  struct Slot {
    uint32_t hash = 0;
    PathItemElement* child = nullptr;
  };

  static size_t SlotsFor(size_t count) {
    size_t n = 2 * kIndexedChildren;
    while (n < 2 * count) n *= 2;
    return n;
  }
  void Place(const Slot& slot) {
    size_t i = slot.hash & m_mask;
    while (m_slots[i].child) i = (i + 1) & m_mask;
    m_slots[i] = slot;
  }

  std::vector<Slot> m_slots;
  size_t m_mask;
  size_t m_count = 0;
};

// --- Cached items -----------------------------------------------------------------

PathRef::CachedItem::CachedItem() : m_expiry(MillisecsNow() + 0x7FFFFFFFu), m_flag(0) {}

bool PathRef::CachedItem::IsKindOf(const char* typeName) const {
  return typeName && std::strcmp(typeName, "CachedItem") == 0;
}

bool PathRef::CachedItem::IsExpired() const {
  return MillisecsDiff(MillisecsNow(), m_expiry) >= 0;
}

uint32_t PathRef::CachedItem::SetLifetime(uint32_t ms) {
  m_expiry = MillisecsNow() + ms;
  return m_expiry;
}

uint32_t PathRef::CachedItem::RemainingLifetime() const {
  int32_t left = MillisecsDiff(m_expiry, MillisecsNow());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool CachedPathString::IsKindOf(const char* typeName) const {
  return typeName && (std::strcmp(typeName, "CachedPathString") == 0 || CachedItem::IsKindOf(typeName));
}

void CachedPathString::Set(uint32_t ms, const std::string& text) {
  SetLifetime(ms);
  m_text = text;
}

// --- Node ------------------------------------------------------------------------

PathItemElement::PathItemElement()
    : m_parent(nullptr), m_refs(0), m_inUse(0), m_index(nullptr), m_cache(nullptr), m_depth(0), m_rank(0) {}

// Runs only when a storage block is destroyed; a node still referenced there
// is a leak that the teardown forces free.
PathItemElement::~PathItemElement() {
  if (m_refs != 0) {
    DebugStream d1(__FILE__, __LINE__, kDbgInfo1, kIdNodeDetail);
    d1 << "name= " << m_name.c_str() << " parent= " << DbgFmtPtr(m_parent);
    d1.Process();
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdDeleteLive);
    ds << "Deleting PathItemElement with outstanding references = " << static_cast<int32_t>(m_refs);
    ds.Process();
    m_refs = 0;
  }
  if (m_parent) {
    if (PathItemStorage::Contains(this) && PathItemStorage::Contains(m_parent)) {
      m_inUse = 0;
      Detach();
    } else {
      DebugStream d1(__FILE__, __LINE__, kDbgInfo1, kIdNodeDetail);
      d1 << "element= " << DbgFmtPtr(this) << " name= " << m_name.c_str() << " parent= " << DbgFmtPtr(m_parent);
      d1.Process();
      DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdInvalidParent, "Invalid parent");
    }
  }
  delete m_index;
  if (m_cache) {
    for (auto& entry : *m_cache) delete entry.second;
    delete m_cache;
  }
}

void PathItemElement::Retain() { InterlockedIncrement(&m_refs); }

int32_t PathItemElement::Decrement() {
  // Retains take no lock: the count is read as the locked operations write it.
  const int32_t refs = __atomic_load_n(&m_refs, __ATOMIC_RELAXED);
  if (refs <= 0) {
    DebugStream d1(__FILE__, __LINE__, kDbgInfo1, kIdNodeDetail);
    d1 << m_name.c_str() << " " << DbgFmtPtr(this) << " count= " << refs;
    d1.Process();
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdTooManyReleases,
              "Release of PathItemElement, but we did not have enough retains");
  }
  int32_t count = InterlockedDecrement(&m_refs);
  if (count == 0 && m_parent) m_parent->RemoveChild(this);
  return count;
}

void PathItemElement::Release(bool lockHeld) {
  ThMutex* lock = *PathNodeLock();
  if (!lockHeld) ThMutexLock(lock);
  if (m_depth > kRecursiveReleaseDepth) {
    // Walk up while counts reach 0, then free from the top down.
    std::vector<PathItemElement*> freed;
    for (PathItemElement* n = this; n;) {
      if (n->Decrement() != 0) break;
      freed.push_back(n);
      n = n->m_parent;
    }
    for (auto it = freed.rbegin(); it != freed.rend(); ++it) {
      PathItemElement* n = *it;
      n->m_parent = nullptr;
      n->Flush(kForce);
      n->m_inUse = 0;
    }
  } else if (Decrement() == 0) {
    if (m_parent) m_parent->Release(true);
    m_parent = nullptr;
    Flush(kForce);
    m_inUse = 0;
  }
  if (!lockHeld) ThMutexUnlock(lock);
}

void PathItemElement::Init(const std::string& name, int32_t key, PathItemElement* parent, size_t index) {
  if (m_refs != 0) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdInitNonZero, "init on non-zero element");
    if (m_parent) {
      m_parent->RemoveChild(this);
      m_parent->Release(true);
      m_parent = nullptr;
    }
  }
  m_name = name;
  m_children.clear();
  delete m_index;
  m_index = nullptr;
  m_children.reserve(2);
  // The parent takes the child first: when that fails, nothing else changed.
  if (parent) parent->AddChild(this, key, index);
  m_refs = 1;
  m_parent = parent;
  if (parent) {
    parent->Retain();
    m_depth = parent->m_depth + 1;
  } else {
    m_depth = 0;
  }
}

void PathItemElement::AddChild(PathItemElement* child, int32_t key, size_t index) {
  if (!m_index && m_children.size() + 1 >= kIndexedChildren) {
    auto made = std::make_unique<PathChildIndex>(m_children.size() + 1);
    for (const Child& c : m_children) made->Insert(c.child);
    m_index = made.release();
  }
  if (m_index) m_index->Insert(child);
  const size_t at = std::min(index, m_children.size());
  try {
    m_children.insert(m_children.begin() + static_cast<ptrdiff_t>(at), Child{key, child});
  } catch (...) {
    if (m_index) m_index->Erase(child);
    throw;
  }
  RankAt(at);
}

// Gives the child at `at` a rank between those of its neighbours of the same
// key. When they leave no room, the ranks of the smallest window around it
// whose range is more than the square of its count are spread evenly (the
// window doubles until one is found): an insertion re-ranks a handful of
// children on average, a number that grows with the log of the run's length
// in whatever order the children come.
void PathItemElement::RankAt(size_t at) {
  auto rank = [this](size_t i) -> uint32_t& { return m_children[i].child->m_rank; };
  const int32_t key = m_children[at].key;
  const bool alone = (at == 0 || m_children[at - 1].key != key) &&
                     (at + 1 == m_children.size() || m_children[at + 1].key != key);
  if (alone) {
    rank(at) = kLoneRank;
    return;
  }
  size_t lo = 0, hi = 0;
  RunOf(key, &lo, &hi);
  const uint64_t left = at > lo ? rank(at - 1) : kRankFloor;
  const uint64_t right = at + 1 < hi ? rank(at + 1) : kRankCeiling;
  if (right - left >= 2) {
    rank(at) = static_cast<uint32_t>(left + (right - left) / 2);
    return;
  }
  for (size_t size = 2;; size *= 2) {
    size_t a = at - std::min(at - lo, size / 2);
    const size_t b = std::min(hi, a + size);
    a = b - std::min(b - lo, size);
    const uint64_t low = a > lo ? rank(a - 1) : kRankFloor;
    const uint64_t high = b < hi ? rank(b) : kRankCeiling;
    const uint64_t count = b - a;
    const uint64_t step = (high - low) / (count + 1);
    if (step > count || (a == lo && b == hi)) {
      for (uint64_t i = 0; i < count; ++i) rank(a + i) = static_cast<uint32_t>(low + (i + 1) * step);
      return;
    }
  }
}

// Binary search by key: the first position whose key it meets (*met), or
// else where the key goes. A new child goes where its key was met, so that
// this probe decides the order of children whose keys are equal.
size_t PathItemElement::Probe(int32_t key, bool* met) const {
  *met = false;
  const int32_t n = static_cast<int32_t>(m_children.size());
  if (n == 0) return 0;
  int32_t low = 0, high = n - 1;
  while (low < high) {
    int32_t mid = (low + high) / 2;
    if (mid < 0 || mid >= n) DbgReport(__FILE__, __LINE__, kDbgFatal, kIdSearchRange, "Binary Search: mid out of range");
    int32_t k = m_children[static_cast<size_t>(mid)].key;
    if (k == key) {
      *met = true;
      return static_cast<size_t>(mid);
    }
    if (k < key)
      low = mid + 1;
    else
      high = mid;
    if (high < 0 || high >= n)
      DbgReport(__FILE__, __LINE__, kDbgFatal, kIdSearchRange, "Binary Search: high out of range");
    if (low < 0 || low >= n) DbgReport(__FILE__, __LINE__, kDbgFatal, kIdSearchRange, "Binary Search: low out of range");
  }
  int32_t k = m_children[static_cast<size_t>(low)].key;
  *met = k == key;
  return static_cast<size_t>(k < key ? low + 1 : low);
}

// The probe, then a scan of the run of equal keys for the name; only nodes
// with few children search so.
PathItemElement* PathItemElement::Search(const char* name, size_t len, int32_t key, size_t* pos) const {
  if (!pos) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdNullPos, "NULL pos is not valid");
    return nullptr;
  }
  const int32_t n = static_cast<int32_t>(m_children.size());
  auto matches = [&](int32_t i) {
    const PathItemElement* c = m_children[static_cast<size_t>(i)].child;
    return c->m_name.size() == len && std::memcmp(c->m_name.data(), name, len) == 0;
  };
  auto scan = [&](int32_t mid) -> PathItemElement* {
    for (int32_t i = mid; i >= 0 && m_children[static_cast<size_t>(i)].key == key; --i)
      if (matches(i)) {
        *pos = static_cast<size_t>(i);
        return m_children[static_cast<size_t>(i)].child;
      }
    for (int32_t i = mid + 1; i < n && m_children[static_cast<size_t>(i)].key == key; ++i)
      if (matches(i)) {
        *pos = static_cast<size_t>(i);
        return m_children[static_cast<size_t>(i)].child;
      }
    *pos = static_cast<size_t>(mid);
    return nullptr;
  };
  bool met = false;
  const size_t at = Probe(key, &met);
  if (met) return scan(static_cast<int32_t>(at));
  *pos = at;
  return nullptr;
}

PathItemElement* PathItemElement::FindChild(const char* name, size_t len, int32_t key, size_t* pos) const {
  if (!m_index) return Search(name, len, key, pos);
  if (PathItemElement* found = m_index->Find(name, len)) return found;
  bool met = false;
  *pos = Probe(key, &met);
  return nullptr;
}

// The positions [*begin, *end) of the children of one key.
void PathItemElement::RunOf(int32_t key, size_t* begin, size_t* end) const {
  auto first = std::lower_bound(m_children.begin(), m_children.end(), key,
                                [](const Child& c, int32_t k) { return c.key < k; });
  auto last = std::upper_bound(first, m_children.end(), key, [](int32_t k, const Child& c) { return k < c.key; });
  *begin = static_cast<size_t>(first - m_children.begin());
  *end = static_cast<size_t>(last - m_children.begin());
}

// The position of a child among the others, found by its key and rank; the
// size of the array when it is not there.
size_t PathItemElement::PlaceOf(const PathItemElement* child) const {
  size_t lo = 0, hi = 0;
  RunOf(PathNameKey(child->m_name), &lo, &hi);
  if (hi - lo > kShortRun) {
    lo = static_cast<size_t>(std::lower_bound(m_children.begin() + static_cast<ptrdiff_t>(lo),
                                              m_children.begin() + static_cast<ptrdiff_t>(hi), child->m_rank,
                                              [](const Child& c, uint32_t r) { return c.child->m_rank < r; }) -
                             m_children.begin());
    hi = std::min(hi, lo + 1);
  }
  for (size_t i = lo; i < hi; ++i)
    if (m_children[i].child == child) return i;
  return m_children.size();
}

void PathItemElement::RemoveChild(PathItemElement* child) {
  const size_t pos = child && PathItemStorage::Contains(child) ? PlaceOf(child) : m_children.size();
  if (pos < m_children.size()) {
    m_children.erase(m_children.begin() + static_cast<ptrdiff_t>(pos));
    if (m_index) m_index->Erase(child);
    return;
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo1, kIdNodeDetail);
    if (!child)
      ds << "child= [NULL]";
    else if (!PathItemStorage::Contains(child))
      ds << "child= [not in storage]";
    else
      ds << "child= \"" << child->m_name.c_str() << "\" " << DbgFmtPtr(child);
    ds.Process();
  }
  DbgReport(__FILE__, __LINE__, kDbgInfo1, kIdNodeDetail, "Actual Children:");
  for (const Child& c : m_children) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo1, kIdNodeDetail);
    ds << c.child->m_name.c_str() << " " << DbgFmtPtr(c.child) << " " << c.key;
    ds.Process();
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo1, kIdNodeDetail);
    ds << "parent= " << m_name.c_str() << " " << DbgFmtPtr(this);
    ds.Process();
  }
  DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdMissingChild, "Trying to remove a child, but it didn't exist");
}

bool PathItemElement::Detach() {
  if (m_inUse != 0 || !m_parent) return false;
  m_parent->RemoveChild(this);
  m_parent->Release(true);
  m_parent = nullptr;
  return true;
}

size_t PathItemElement::Flush(int32_t mode) {
  size_t bytes = 0;
  if (mode == kForceRecursive) {
    // A child may be released while it flushes and leave the array; go on
    // with the first child not yet visited.
    std::vector<PathItemElement*> visited;
    for (size_t i = 0; i < m_children.size();) {
      PathItemElement* c = m_children[i].child;
      if (std::find(visited.begin(), visited.end(), c) != visited.end()) {
        ++i;
        continue;
      }
      visited.push_back(c);
      bytes += c->Flush(kForceRecursive);
      i = 0;
    }
  }
  if (m_cache) {
    for (auto it = m_cache->begin(); it != m_cache->end();) {
      PathRef::CachedItem* item = it->second;
      bool remove = m_refs == 0 || mode == kForce || mode == kForceRecursive || mode == kForceInvalidate ||
                    (mode == kFlushFlaggedOrExpired && (!item || item->IsFlagged() || item->IsExpired())) ||
                    (mode == kFlushExpired && (!item || item->IsExpired()));
      if (!remove) {
        ++it;
        continue;
      }
      if (item) bytes += item->Size();
      delete item;
      it = m_cache->erase(it);
      bytes += sizeof(CacheTable::value_type);
    }
    if (m_cache->empty()) {
      delete m_cache;
      m_cache = nullptr;
      bytes += sizeof(CacheTable);
    } else if (mode == kForce || mode == kForceRecursive) {
      DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdForceFlush, "Force flush did not flush everything");
    }
  }
  if (m_children.empty() && m_children.capacity() != 0) {
    bytes += m_children.capacity() * sizeof(Child);
    std::vector<Child>().swap(m_children);
  }
  if (m_children.empty() && m_index) {
    bytes += m_index->Bytes();
    delete m_index;
    m_index = nullptr;
  }
  return bytes;
}

// --- Cache tables ----------------------------------------------------------------------

ZvErr SetCacheItem(PathItemElement* node, const std::string& key, PathRef::CachedItem* item) {
  if (!node) return kBadArgument;
  try {
    PathItemElement::CacheTable* table = node->Cache();
    bool created = false;
    if (!table) {
      table = new PathItemElement::CacheTable();
      created = true;
    }
    auto it = table->find(key);
    if (it == table->end()) {
      if (item) {
        try {
          table->emplace(key, item);
        } catch (...) {
          if (created) delete table;
          throw;
        }
        item->OnStored();
      }
    } else {
      delete it->second;
      if (item) {
        it->second = item;
        item->OnStored();
      } else {
        table->erase(it);
      }
    }
    if (created) {
      if (table->empty())
        delete table;
      else
        node->m_cache = table;
    }
    return kNoError;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

namespace {
PathRef::CachedItem* SearchDown(PathItemElement* node, const std::string& key, bool* decided,
                                PathItemElement** foundOn) {
  if (node->Cache()) {
    auto it = node->Cache()->find(key);
    if (it != node->Cache()->end()) {
      *decided = true;
      if (foundOn) *foundOn = node;
      return it->second;
    }
  }
  for (const PathItemElement::Child& c : node->Children()) {
    PathRef::CachedItem* item = SearchDown(c.child, key, decided, foundOn);
    if (*decided) return item;
  }
  return nullptr;
}
}  // namespace

PathRef::CachedItem* FindCacheItem(PathItemElement* node, const std::string& key, const char* typeName,
                                   int32_t direction, PathItemElement** foundOn) {
  PathRef::CachedItem* item = nullptr;
  bool decided = false;
  if (node) {
    if (direction == 2) {
      item = SearchDown(node, key, &decided, foundOn);
    } else {
      for (PathItemElement* n = node; n && !decided; n = (direction == 0 ? n->Parent() : nullptr)) {
        if (!n->Cache()) continue;
        auto it = n->Cache()->find(key);
        if (it == n->Cache()->end()) continue;
        decided = true;
        item = it->second;
        if (foundOn) *foundOn = n;
      }
    }
  }
  if (direction < 0 || direction > 2) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdDirection);
    ds << "Another direction was added. Deal with it. (" << direction << ")";
    ds.Process();
  }
  if (!item || item->IsExpired() || !item->IsKindOf(typeName)) return nullptr;
  return item;
}

void FlushCachedTexts(const PathRef* path) {
  if (!path || !path->Element()) return;
  ThMutexLocker hold(PathNodeLock());
  path->Element()->Flush(PathItemElement::kFlushFlaggedOrExpired);
}
