// The storage of path nodes: blocks of 512 slots in a ring that never moves a
// node, the table of standard roots (one per path kind), the named nodes, and
// the start and stop of the whole path model with its leak reports.
//
// Lock order: node lock, then storage lock, then block-list lock. The stop
// runs alone, after every other user of paths has finished.
#include <algorithm>
#include <cstring>
#include <new>

#include "PathInternal.h"
#include "zorvik/DebugStream.h"
#include "zorvik/Platform.h"
#include "zorvik/ZVApp.h"

// Access to the private words of a node that only the storage touches.
class PathStorageAccess {
 public:
  static volatile int32_t* InUseWord(PathItemElement* e) { return &e->m_inUse; }
  static void ForceFree(PathItemElement* e) {
    e->m_refs = 0;
    e->m_inUse = 0;
  }
  static void ClearName(PathItemElement* e) { e->m_name.clear(); }
  static void ClearParent(PathItemElement* e) { e->m_parent = nullptr; }
  static void ClearDepth(PathItemElement* e) { e->m_depth = 0; }
};

namespace {
constexpr uint32_t kIdThreading = 0x50a70201;
constexpr uint32_t kIdOutOfMemory = 0x50a70202;
constexpr uint32_t kIdLeaked = 0x50a70203;
constexpr uint32_t kIdCollected = 0x50a70204;
constexpr uint32_t kIdBlockDetail = 0x50a70205;
constexpr uint32_t kIdKillingBlock = 0x50a70206;
constexpr uint32_t kIdPurge = 0x50a70207;
constexpr uint32_t kIdBaseLeak = 0x50a70208;

// Each block holds this many slots in place, and blocks are only linked into the ring and never
// resized, so a node's address stays fixed for as long as its block lives.
constexpr uint32_t kSlotsPerBlock = 512;
// Indexed by path kind; a kind whose entry is null gets no root node from PathModelStart, so
// Standard answers null for it.
const char* const kRootNames[] = {"[absolute]", "[relative]", "[unc]", nullptr, "[NULL]"};

// next links the blocks into a circular list, and cursor is the slot where ClaimIn resumes its
// downward scan, starting at the last slot.
struct Block {
  PathItemElement slots[kSlotsPerBlock];
  Block* next = nullptr;
  uint32_t cursor = kSlotsPerBlock - 1;
};

// The block where the next claim starts and the only way into the ring; null when the ring is
// empty. Guarded by the storage lock.
Block* g_current = nullptr;
ThMutex* g_storageLock = nullptr;
ThMutex* g_blockListLock = nullptr;
// A flat list of every block, under the block-list lock, so that Contains and BlockCount need not
// walk the ring under the storage lock.
std::vector<Block*>* g_blocks = nullptr;
// One root per kind, each holding a reference taken by SetStandard.
PathItemElement* g_standard[kPathKindCount] = {};
// Stays true until GetStandard hands out a root; after that SetStandard reports a possible
// threading issue. Shutdown sets it on purpose around its own calls.
bool g_rootsUntouched = true;
std::map<std::string, PathItemElement*>* g_named = nullptr;

ThMutex* g_nodeLock = nullptr;
// PathModelStart runs its body once; later calls answer the first status until PathModelStop
// resets both.
bool g_modelStarted = false;
ZvErr g_modelStatus = kNoError;

// The block starts as a ring of one, pointing at itself, so the caller can splice it in; null when
// the allocation fails, since it never throws.
Block* NewBlock() {
  void* memory = ZVOperatorNew(sizeof(Block), std::nothrow);
  if (!memory) return nullptr;
  Block* b = new (memory) Block();
  b->next = b;
  return b;
}

// A new block (a ring of its own) already recorded in the block list; null,
// with the out-of-memory report, when either the block or its list entry
// cannot be had. Storage lock held.
Block* NewListedBlock() {
  Block* b = NewBlock();
  if (b) {
    // Taken while the storage lock is held, which keeps the stated lock order.
    ThMutexLocker holdList(&g_blockListLock);
    try {
      g_blocks->push_back(b);
      return b;
    } catch (const std::bad_alloc&) {
      b->~Block();
      ZVOperatorDelete(b);
    }
  }
  DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdOutOfMemory, "Out of memory!");
  return nullptr;
}

// Claims a free slot of b by compare-exchange, the cursor walking downward so
// that consecutive claims do not rescan the same slots.
PathItemElement* ClaimIn(Block* b) {
  const uint32_t start = b->cursor;
  do {
    PathItemElement* e = &b->slots[b->cursor];
    // The plain read skips busy slots without an interlocked step; the compare-exchange from 0 to
    // 1 succeeds only if the word was still 0.
    bool claimed = !e->InUse() && InterlockedCompareExchange(PathStorageAccess::InUseWord(e), 1, 0) == 0;
    // The cursor steps before the return, so the next claim starts below the slot just taken; from
    // 0 it wraps to 511.
    b->cursor = b->cursor == 0 ? kSlotsPerBlock - 1 : b->cursor - 1;
    if (claimed) return e;
  } while (b->cursor != start);
  return nullptr;
}

// Logs every slot still in use, unlinks the block and frees it. Callers hold the storage lock.
void ReportBlockAndDestroy(Block* b) {
  int32_t live = 0;
  for (PathItemElement& e : b->slots) {
    if (!e.InUse()) continue;
    ++live;
    DebugStream ds(__FILE__, __LINE__, kDbgInfo1, kIdBlockDetail);
    ds << "element= 0x" << DbgFmtPtr(&e) << " name= " << e.Name().c_str() << " parent= " << DbgFmtPtr(e.Parent());
    ds.Process();
  }
  if (live) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdKillingBlock);
    ds << "Killing a storage buffer with " << live << " live object(s)";
    ds.Process();
  }
  // Unlink from the ring.
  if (b->next == b) {
    g_current = nullptr;
  } else {
    // The ring is singly linked, so the predecessor is found by walking it; g_current moves on so
    // it never points at a freed block.
    Block* prev = b;
    while (prev->next != b) prev = prev->next;
    prev->next = b->next;
    if (g_current == b) g_current = b->next;
  }
  {
    ThMutexLocker hold(&g_blockListLock);
    if (g_blocks) g_blocks->erase(std::remove(g_blocks->begin(), g_blocks->end(), b), g_blocks->end());
  }
  // The destructor runs before the memory goes, since the block was built by placement new.
  b->~Block();
  ZVOperatorDelete(b);
}

// Forces every node of a subtree free at the stop; true when nothing had to
// be forced.
bool Purge(PathItemElement* node) {
  // Children are purged first. The scan restarts at 0 after each child because purging may detach
  // it and shift the array; visited keeps each child handled once, so the loop ends when every
  // remaining child has been seen.
  bool clean = true;
  std::vector<PathItemElement*> visited;
  for (size_t i = 0; i < node->ChildCount();) {
    PathItemElement* c = node->Children()[i].child;
    if (std::find(visited.begin(), visited.end(), c) != visited.end()) {
      ++i;
      continue;
    }
    visited.push_back(c);
    if (!Purge(c)) clean = false;
    i = 0;
  }
  // Then the node itself: each step that had to force something (cache, references, parent) makes
  // the result false.
  node->Flush(PathItemElement::kForce);
  if (node->Cache()) {
    DbgReport(__FILE__, __LINE__, kDbgInfo1, kIdPurge, "Flush(Force) did not delete all the cache");
    clean = false;
  }
  if (node->RefCount() != 0) {
    PathStorageAccess::ForceFree(node);
    clean = false;
  }
  // Detach is expected to clear the parent; one left afterward is reported and cleared by hand.
  node->Detach();
  PathStorageAccess::ClearName(node);
  if (node->Parent()) {
    DbgReport(__FILE__, __LINE__, kDbgInfo1, kIdPurge, "did not remove parent");
    PathStorageAccess::ClearParent(node);
    clean = false;
  }
  PathStorageAccess::ClearDepth(node);
  return clean;
}

// The same restart-at-0 walk as Purge, but it only forces an invalidating flush and leaves
// references and links alone.
void InvalidateSubtree(PathItemElement* node) {
  std::vector<PathItemElement*> visited;
  for (size_t i = 0; i < node->ChildCount();) {
    PathItemElement* c = node->Children()[i].child;
    if (std::find(visited.begin(), visited.end(), c) != visited.end()) {
      ++i;
      continue;
    }
    visited.push_back(c);
    InvalidateSubtree(c);
    i = 0;
  }
  node->Flush(PathItemElement::kForceInvalidate);
  if (node->Cache())
    DbgReport(__FILE__, __LINE__, kDbgInfo1, kIdPurge, "Flush(ForceInvalidate) did not delete all the cache");
}
}  // namespace

ThMutex** PathNodeLock() { return &g_nodeLock; }

// --- Storage ----------------------------------------------------------------------------

ZvErr PathItemStorage::Initialize() {
  // Can run again after a partial failure: each lock and container is made only when missing, and
  // a failed new leaves its pointer null, which answers kOutOfMemory.
  ZvErr err = g_storageLock ? kNoError : ThMutexCreate(&g_storageLock, nullptr);
  if (err) return err;
  if (!g_named) g_named = new (std::nothrow) std::map<std::string, PathItemElement*>();
  err = g_blockListLock ? kNoError : ThMutexCreate(&g_blockListLock, nullptr);
  if (err) return err;
  if (!g_blocks) g_blocks = new (std::nothrow) std::vector<Block*>();
  if (!g_named || !g_blocks) return kOutOfMemory;
  return kNoError;
}

PathItemElement* PathItemStorage::NewElement(const std::string& name, int32_t key, PathItemElement* parent,
                                             size_t position) {
  ThMutexLocker hold(&g_storageLock);
  // No block list means the storage was never initialized or has been shut down.
  if (!g_blocks) return nullptr;
  if (!g_current) {
    g_current = NewListedBlock();
    if (!g_current) return nullptr;
  }
  PathItemElement* e = nullptr;
  Block* p = g_current;
  // Tries each block from g_current around the ring; back at g_current means every block is full,
  // so a new block is spliced after it. Example: ring A→B, both full: A fails, B fails, the walk
  // returns to A, C goes in as A→C→B and its claim succeeds.
  while (!(e = ClaimIn(p))) {
    p = p->next;
    if (p != g_current) continue;
    Block* b = NewListedBlock();
    if (!b) return nullptr;
    b->next = g_current->next;
    g_current->next = b;
    g_current = b;
    p = b;
  }
  // The next search starts at the block where space was last found.
  if (p != g_current) g_current = p;
  try {
    e->Init(name, key, parent, position);
  } catch (...) {
    *PathStorageAccess::InUseWord(e) = 0;
    throw;
  }
  return e;
}

// Answers the table's pointer without taking a reference.
PathItemElement* PathItemStorage::Standard(uint32_t kind) { return kind < kPathKindCount ? g_standard[kind] : nullptr; }

ZvErr PathItemStorage::GetStandard(uint32_t kind, PathItemElement** out) {
  if (kind >= kPathKindCount || !out) return kBadArgument;
  // Releases whatever *out held, then stores the root without retaining it.
  if (*out) (*out)->Release(false);
  *out = g_standard[kind];
  g_rootsUntouched = false;
  // Only a kind expected to have no root may come back null as success.
  return (*out || kind == kPathNotAPath) ? kNoError : kNotFound;
}

void PathItemStorage::SetStandard(uint32_t kind, PathItemElement* node) {
  if (kind >= kPathKindCount) return;
  if (!g_rootsUntouched)
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdThreading,
              "Possible threading issue, see documentation note for PathItemStorage::SetStandard!");
  PathItemElement* old = g_standard[kind];
  g_standard[kind] = node;
  // Retaining the new node before releasing the old one keeps a node set again over itself from
  // losing its last reference in between.
  if (node) node->Retain();
  if (old) old->Release(false);
}

void PathItemStorage::SetNamedElement(const std::string& name, PathItemElement* node) {
  PathItemElement* old = nullptr;
  {
    ThMutexLocker hold(&g_storageLock);
    if (!g_named) return;
    auto it = g_named->find(name);
    if (it == g_named->end()) {
      // Clearing a name that is not there adds nothing; an existing name set to null keeps its map
      // entry with a null value.
      if (!node) return;
      g_named->emplace(name, node);
    } else {
      old = it->second;
      it->second = node;
    }
    if (node) node->Retain();
  }
  // The release runs after the storage lock is dropped.
  if (old) old->Release(false);
}

bool PathItemStorage::Contains(const void* p) {
  ThMutexLocker hold(&g_blockListLock);
  if (!g_blocks) return false;
  const char* c = static_cast<const char*>(p);
  for (Block* b : *g_blocks) {
    const char* begin = reinterpret_cast<const char*>(&b->slots[0]);
    const char* end = reinterpret_cast<const char*>(&b->slots[kSlotsPerBlock]);
    // True for any address inside a block's slots, even one in the middle of a node.
    if (c >= begin && c < end) return true;
  }
  return false;
}

size_t PathItemStorage::BlockCount() {
  ThMutexLocker hold(&g_blockListLock);
  return g_blocks ? g_blocks->size() : 0;
}

// Mode 0 only scans; any other mode also frees blocks with no slot in use; mode 2 also reports
// leaks and force-flushes free slots. Answers the freed bytes, sizeof(Block) per block.
size_t PathItemStorage::GarbageCollect(int32_t mode) {
  size_t bytes = 0;
  ThMutexLocker hold(&g_storageLock);
  // One turn of the ring, starting at the current block.
  std::vector<Block*> ring;
  if (g_current) {
    Block* b = g_current;
    do {
      ring.push_back(b);
      b = b->next;
    } while (b != g_current);
  }
  for (Block* b : ring) {
    bool empty = true;
    for (PathItemElement& e : b->slots) {
      if (e.InUse()) {
        empty = false;
        // References beyond the child count are reported; 3 references with 2 children gives extra
        // 1.
        int32_t extra = e.RefCount() - static_cast<int32_t>(e.ChildCount());
        if (mode == 2 && extra >= 1) {
          DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdLeaked);
          ds << "Leaked Path Element: " << extra << " refs to " << e.Name().c_str();
          ds.Process();
        }
      } else if (mode == 2) {
        ThMutexLocker holdNode(&g_nodeLock);
        e.Flush(PathItemElement::kForce);
      }
    }
    if (empty && mode != 0) {
      ReportBlockAndDestroy(b);
      bytes += sizeof(Block);
    }
  }
  DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdCollected);
  ds << "Path Garbage Collect: " << static_cast<uint32_t>(bytes) << " bytes reclaimed";
  ds.Process();
  return bytes;
}

ZvErr PathItemStorage::Shutdown() {
  // Names are copied first, then each is set to null, releasing its node through SetNamedElement.
  if (g_named) {
    std::vector<std::string> names;
    for (auto& entry : *g_named) names.push_back(entry.first);
    for (const std::string& n : names) SetNamedElement(n, nullptr);
  }
  for (uint32_t i = 0; i < kPathKindCount; ++i) {
    g_rootsUntouched = false;
    ZVAppInterface* app = ZVApp();
    // The recursive flush of each root runs only in the RT variant.
    if (g_standard[i] && app && app->IsRTVariant()) {
      ThMutexLocker hold(&g_nodeLock);
      g_standard[i]->Flush(PathItemElement::kForceRecursive);
    }
  }
  // Reports leaks and frees empty blocks before the roots are purged.
  GarbageCollect(2);
  for (uint32_t i = 0; i < kPathKindCount; ++i) {
    // Set so that SetStandard(i, nullptr) below raises no threading report during the stop.
    g_rootsUntouched = true;
    PathItemElement* root = g_standard[i];
    SetStandard(i, nullptr);
    if (!root) continue;
    ThMutexLocker hold(&g_nodeLock);
    // The table's reference is dropped first; then the subtree is invalidated and forced free even
    // if something still refers to it.
    InvalidateSubtree(root);
    if (!Purge(root)) {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo1, kIdBaseLeak);
      ds << "Possible path leak, unable to purge elements of base #" << static_cast<int32_t>(i);
      ds.Process();
    }
  }
  {
    ThMutexLocker hold(&g_storageLock);
    while (g_current) ReportBlockAndDestroy(g_current);
  }
  // Containers and locks are removed too, so Initialize can make them again.
  delete g_blocks;
  g_blocks = nullptr;
  delete g_named;
  g_named = nullptr;
  ThMutexDestroy(g_storageLock);
  g_storageLock = nullptr;
  ThMutexDestroy(g_blockListLock);
  g_blockListLock = nullptr;
  return kNoError;
}

// --- Start and stop ------------------------------------------------------------------------

ZvErr PathModelStart() {
  if (g_modelStarted) return g_modelStatus;
  g_modelStarted = true;
  g_modelStatus = g_nodeLock ? kNoError : ThMutexCreate(&g_nodeLock, nullptr);
  if (g_modelStatus) return g_modelStatus;
  g_modelStatus = PathItemStorage::Initialize();
  if (g_modelStatus) return g_modelStatus;
  // Roots are gathered locally and published only if each named one was made.
  PathItemElement* roots[kPathKindCount] = {};
  try {
    ThMutexLocker hold(&g_nodeLock);
    for (uint32_t i = 0; i < kPathKindCount; ++i)
      if (kRootNames[i]) roots[i] = PathItemStorage::NewElement(kRootNames[i], 0, nullptr, 0);
  } catch (...) {
    // The exception becomes the status; roots made before the throw are still released below.
    g_modelStatus = GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
  for (uint32_t i = 0; i < kPathKindCount && !g_modelStatus; ++i)
    if (kRootNames[i] && !roots[i]) g_modelStatus = kOutOfMemory;
  if (!g_modelStatus) {
    // SetStandard takes its own reference, so the release loop after it drops only the creation
    // reference; on failure that release is each root's last.
    for (uint32_t i = 0; i < kPathKindCount; ++i) PathItemStorage::SetStandard(i, roots[i]);
  }
  for (PathItemElement* r : roots)
    if (r) r->Release(false);
  return g_modelStatus;
}

ZvErr PathModelStop() {
  ZvErr r = PathItemStorage::Shutdown();
  // Destroyed only after Shutdown, which still takes the node lock.
  ThMutexDestroy(g_nodeLock);
  g_nodeLock = nullptr;
  g_modelStarted = false;
  g_modelStatus = kNoError;
  return r;
}
