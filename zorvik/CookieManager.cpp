// The cookie manager: jars that hand out small numeric cookies for values of
// one fixed size, kept in a radix tree of slots. The resource manager keeps
// one jar for the class storage of its open files.
//
// A slot number has 20 bits, split over the tree's levels from the top: 4
// bits pick an entry of the top array (16 pointers), 5 and 5 bits the entries
// of the two arrays below it (32 pointers each), and the last 6 bits the
// entry of a pouch (64 entries). Arrays and pouches are cleared pointer
// blocks made when the first slot under them is taken and kept until the jar
// is disposed. A pouch entry holds the cookie that owns it (0 while the slot
// is free), a spare word, and the value.
#include "zorvik/CookieManager.h"

#include <atomic>
#include <cstring>
#include <new>

#include "zorvik/DebugStream.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/Millisecs.h"
#include "zorvik/ThMutex.h"

namespace {

constexpr uint8_t kLevelBits[4] = {4, 5, 5, 6};
constexpr uint32_t kSlotBits = 20;
constexpr uint32_t kSlotCount = 1u << kSlotBits;
constexpr uint32_t kTagMask = 0xFFF;
constexpr int kPouchLevel = 3;
constexpr int32_t kEntryValueOffset = 8;

constexpr uint32_t kBadJarSizeId = 0x3c7a51d2;
constexpr uint32_t kCookiesRemainingId = 0x4e19b0c6;
constexpr uint32_t kJarStatisticsId = 0x1d8f3e27;
constexpr uint32_t kNotACookieId = 0x6b24c9a5;

// The bytes of all jars disposed in this process.
std::atomic<uint64_t> gDisposedJarBytes{0};

// Sets the levels' shifts and masks from the bottom level up; the tree is
// valid when the bit counts, up to the first level without bits, make a
// whole slot number.
void InitTree(MCRadixTree* tree, const uint8_t (&bits)[4], int32_t entrySize) {
  std::memset(tree, 0, sizeof *tree);
  uint32_t shift = 0;
  for (int level = kPouchLevel; level >= 0; --level) {
    MCRadixLevel& l = tree->levels[level];
    l.bits = bits[level];
    l.shift = static_cast<uint8_t>(shift);
    l.mask = ((1u << l.bits) - 1) << shift;
    shift += l.bits;
  }
  uint32_t total = 0;
  for (int level = 0; level <= kPouchLevel && bits[level]; ++level) total += bits[level];
  tree->entrySize = entrySize;
  tree->valid = total == kSlotBits;
}

uint32_t EntriesOf(const MCRadixTree& tree, int level) { return 1u << tree.levels[level].bits; }

uint32_t BlockSizeOf(const MCRadixTree& tree, int level) {
  const uint32_t entries = EntriesOf(tree, level);
  return level == kPouchLevel ? entries * static_cast<uint32_t>(tree.entrySize)
                              : entries * static_cast<uint32_t>(sizeof(void*));
}

uint32_t IndexAt(const MCRadixTree& tree, int level, uint32_t slot) {
  return (slot & tree.levels[level].mask) >> tree.levels[level].shift;
}

int32_t EntryCookie(const uint8_t* entry) {
  int32_t cookie;
  std::memcpy(&cookie, entry, sizeof cookie);
  return cookie;
}

// The entry of a slot; the arrays on its way are made when `create` is set.
// Null when the way does not exist (or cannot be made).
uint8_t* EntryOf(MCRadixTree* tree, uint32_t slot, bool create) {
  void** link = &tree->root;
  for (int level = 0;; ++level) {
    if (!*link) {
      if (!create) return nullptr;
      *link = DSNewPClr(BlockSizeOf(*tree, level));
      if (!*link) return nullptr;
    }
    const uint32_t index = IndexAt(*tree, level, slot);
    if (level == kPouchLevel) return static_cast<uint8_t*>(*link) + index * static_cast<uint32_t>(tree->entrySize);
    link = static_cast<void**>(*link) + index;
  }
}

// The lowest free slot under `node`, a block of `level` whose slots all
// start with `prefix`; kSlotCount when every one is taken.
uint32_t FindFreeSlot(const MCRadixTree& tree, const void* node, int level, uint32_t prefix) {
  if (!node) return prefix;
  const uint32_t shift = tree.levels[level].shift;
  for (uint32_t i = 0; i < EntriesOf(tree, level); ++i) {
    const uint32_t slot = prefix | (i << shift);
    if (level == kPouchLevel) {
      if (EntryCookie(static_cast<const uint8_t*>(node) + i * static_cast<uint32_t>(tree.entrySize)) == 0) return slot;
      continue;
    }
    const uint32_t found = FindFreeSlot(tree, static_cast<void* const*>(node)[i], level + 1, slot);
    if (found != kSlotCount) return found;
  }
  return kSlotCount;
}

struct TreeStatistics {
  uint32_t nodes = 0;
  uint32_t pouches = 0;
  uint64_t bytes = 0;
};

void Measure(const MCRadixTree& tree, const void* node, int level, TreeStatistics* stats) {
  if (!node) return;
  stats->bytes += BlockSizeOf(tree, level);
  if (level == kPouchLevel) {
    ++stats->pouches;
    return;
  }
  ++stats->nodes;
  for (uint32_t i = 0; i < EntriesOf(tree, level); ++i)
    Measure(tree, static_cast<void* const*>(node)[i], level + 1, stats);
}

void FreeTree(const MCRadixTree& tree, void* node, int level) {
  if (!node) return;
  if (level != kPouchLevel)
    for (uint32_t i = 0; i < EntriesOf(tree, level); ++i) FreeTree(tree, static_cast<void**>(node)[i], level + 1);
  DSDisposePtr(static_cast<UPtr>(node));
}

}  // namespace

MCJar MCNewJar(int32_t cookieSize, int32_t alignFlag) {
  if (cookieSize < 0 || cookieSize > kMCMaxCookieSize) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, kBadJarSizeId);
    ds << "MCNewJar: no jar holds cookies of " << cookieSize << " bytes";
    ds.Process();
    return nullptr;
  }
  auto jar = reinterpret_cast<MCJar>(DSNewHClr(sizeof(MCJarRecord)));
  if (!jar) return nullptr;
  if (ThMutexCreate(&(*jar)->lock, "JarRights") != kNoError) {
    MCDisposeJar(jar);
    return nullptr;
  }
  MCJarRecord& record = **jar;
  const int32_t tag = static_cast<int32_t>(MillisecsNow() & kTagMask);
  record.tag = tag ? tag : 1;
  record.cookieSize = cookieSize;
  // A cookie and a spare word before the value, in whole 32-bit words.
  int32_t entrySize = (cookieSize + 11) & ~3;
  // Aligned entries fill whole cache lines, so that no two cookies share one.
  if (alignFlag && entrySize % 64 != 0) entrySize = (entrySize + 63) & ~63;
  record.entrySize = entrySize;
  record.alignFlag = static_cast<uint32_t>(alignFlag);
  auto* tree = static_cast<MCRadixTree*>(ZVOperatorNew(sizeof(MCRadixTree), std::nothrow));
  if (tree) InitTree(tree, kLevelBits, entrySize);
  (*jar)->tree = tree;
  if (!tree || !tree->valid) {
    MCDisposeJar(jar);
    return nullptr;
  }
  return jar;
}

ZvErr MCDisposeJar(MCJar jar) {
  if (!jar) return kNoError;
  MCJarRecord& record = **jar;
  if (record.cookieCount > 0) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kCookiesRemainingId);
    ds << "Disposing jar with " << record.cookieCount << " cookies remaining";
    ds.Process();
  }
  TreeStatistics stats;
  stats.bytes = sizeof(MCJarRecord);
  if (record.tree) Measure(*record.tree, record.tree->root, 0, &stats);
  const uint64_t total = gDisposedJarBytes.fetch_add(stats.bytes) + stats.bytes;
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kJarStatisticsId);
    ds << "MCDisposeJar(" << DbgFmtPtr(jar) << "): highWater=" << record.highWater << "; nTreeNodes=" << stats.nodes
       << "; nPouches=" << stats.pouches << "; size=" << static_cast<unsigned long long>(stats.bytes)
       << "; total=" << static_cast<unsigned long long>(total);
    ds.Process();
  }
  if (record.lock) ThMutexDestroy(record.lock);
  if (MCRadixTree* tree = record.tree) {
    FreeTree(*tree, tree->root, 0);
    ZVOperatorDelete(tree);
  }
  DSDisposeHandle(reinterpret_cast<UHandle>(jar));
  return kNoError;
}

ZvErr GetJarCookieCount(MCJar jar, int32_t* count) {
  if (!jar || !count) return kBadArgument;
  ThMutexLocker locker(&(*jar)->lock);
  *count = (*jar)->cookieCount;
  return kNoError;
}

ZvErr MCNewCookie(MCJar jar, const void* value, int32_t* cookie) {
  if (!jar || !cookie) return kBadArgument;
  ThMutexLocker locker(&(*jar)->lock);
  MCJarRecord& record = **jar;
  const uint32_t slot = FindFreeSlot(*record.tree, record.tree->root, 0, 0);
  if (slot == kSlotCount) return kOutOfMemory;
  uint8_t* entry = EntryOf(record.tree, slot, true);
  if (!entry) return kOutOfMemory;
  const int32_t number = static_cast<int32_t>((static_cast<uint32_t>(record.tag) << kSlotBits) | slot);
  std::memcpy(entry, &number, sizeof number);
  const auto size = static_cast<size_t>(record.cookieSize);
  if (value) std::memcpy(entry + kEntryValueOffset, value, size);
  else std::memset(entry + kEntryValueOffset, 0, size);
  if (++record.cookieCount > record.highWater) record.highWater = record.cookieCount;
  *cookie = number;
  return kNoError;
}

ZvErr MCDisposeCookie(MCJar jar, int32_t cookie, void* value) {
  if (!jar) return kBadArgument;
  ThMutexLocker locker(&(*jar)->lock);
  MCJarRecord& record = **jar;
  const auto number = static_cast<uint32_t>(cookie);
  uint8_t* entry = nullptr;
  if ((number >> kSlotBits) == static_cast<uint32_t>(record.tag))
    entry = EntryOf(record.tree, number & (kSlotCount - 1), false);
  if (!entry || EntryCookie(entry) != cookie) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kNotACookieId);
    ds << "MCDisposeCookie: " << DbgFmtHex(number) << " is not a cookie of jar " << DbgFmtPtr(jar);
    ds.Process();
    return kNotFound;
  }
  if (value) std::memcpy(value, entry + kEntryValueOffset, static_cast<size_t>(record.cookieSize));
  std::memset(entry, 0, static_cast<size_t>(record.entrySize));
  --record.cookieCount;
  return kNoError;
}

BaseCookieJar::BaseCookieJar(int32_t cookieSize, int32_t alignFlag) : m_jar(MCNewJar(cookieSize, alignFlag)) {}

BaseCookieJar::~BaseCookieJar() { MCDisposeJar(m_jar); }
