// One node of the path tree: its children (sorted by name hash), its
// reference count and release, and its table of cached texts.
//
// Every function here that changes the tree runs under the node lock; the
// count itself is changed with locked instructions so that retains need no lock.
#include <algorithm>
#include <cstring>

#include "PathInternal.h"
#include "zorvik/DebugStream.h"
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
}  // namespace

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
    : m_parent(nullptr), m_refs(0), m_inUse(0), m_cache(nullptr), m_depth(0) {}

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
  if (m_cache) {
    for (auto& entry : *m_cache) delete entry.second;
    delete m_cache;
  }
}

void PathItemElement::Retain() { InterlockedIncrement(&m_refs); }

int32_t PathItemElement::Decrement() {
  if (m_refs <= 0) {
    DebugStream d1(__FILE__, __LINE__, kDbgInfo1, kIdNodeDetail);
    d1 << m_name.c_str() << " " << DbgFmtPtr(this) << " count= " << static_cast<int32_t>(m_refs);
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
  m_refs = 1;
  m_parent = parent;
  m_children.clear();
  m_children.reserve(2);
  if (parent) {
    parent->Retain();
    m_depth = parent->m_depth + 1;
    Child entry{key, this};
    if (index >= parent->m_children.size())
      parent->m_children.push_back(entry);
    else
      parent->m_children.insert(parent->m_children.begin() + static_cast<ptrdiff_t>(index), entry);
  } else {
    m_depth = 0;
  }
}

// Binary search by key, then a scan of the run of equal keys for the name
// (or, with `which`, for that very node).
PathItemElement* PathItemElement::Search(const char* name, size_t len, const PathItemElement* which,
                                         int32_t key, size_t* pos) const {
  if (!pos) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdNullPos, "NULL pos is not valid");
    return nullptr;
  }
  const int32_t n = static_cast<int32_t>(m_children.size());
  if (n == 0) {
    *pos = 0;
    return nullptr;
  }
  auto matches = [&](int32_t i) {
    const PathItemElement* c = m_children[static_cast<size_t>(i)].child;
    if (which) return c == which;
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
  int32_t low = 0, high = n - 1;
  while (low < high) {
    int32_t mid = (low + high) / 2;
    if (mid < 0 || mid >= n) DbgReport(__FILE__, __LINE__, kDbgFatal, kIdSearchRange, "Binary Search: mid out of range");
    int32_t k = m_children[static_cast<size_t>(mid)].key;
    if (k == key) return scan(mid);
    if (k < key)
      low = mid + 1;
    else
      high = mid;
    if (high < 0 || high >= n)
      DbgReport(__FILE__, __LINE__, kDbgFatal, kIdSearchRange, "Binary Search: high out of range");
    if (low < 0 || low >= n) DbgReport(__FILE__, __LINE__, kDbgFatal, kIdSearchRange, "Binary Search: low out of range");
  }
  int32_t k = m_children[static_cast<size_t>(low)].key;
  if (k == key) return scan(low);
  *pos = static_cast<size_t>(k < key ? low + 1 : low);
  return nullptr;
}

PathItemElement* PathItemElement::FindChild(const char* name, size_t len, int32_t key, size_t* pos) const {
  return Search(name, len, nullptr, key, pos);
}

void PathItemElement::RemoveChild(PathItemElement* child) {
  size_t pos = 0;
  PathItemElement* found = nullptr;
  if (child && PathItemStorage::Contains(child)) {
    found = Search(nullptr, 0, child, PathNameKey(child->m_name), &pos);
  }
  if (found) {
    m_children.erase(m_children.begin() + static_cast<ptrdiff_t>(pos));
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
