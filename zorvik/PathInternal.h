// What the path model's source files share and nobody else needs: the node
// lock, the storage's tables, the conversion of a caught failure into its
// status, and the text helpers the model steps and hashes names with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zorvik/PathRef.h"
#include "zorvik/QXExcept.h"
#include "zorvik/StringUtils.h"
#include "zorvik/ThMutex.h"
#include "zorvik/ZvErr.h"

// --- Locks -------------------------------------------------------------------
// The node lock: every change to the tree happens under it. It is created by
// the model's start and destroyed by its stop; while it is null, locking it
// does nothing (ThMutexLock of a null mutex).
ThMutex** PathNodeLock();

// --- Text helpers ----------------------------------------------------------------
// The key of a child: the case-sensitive string hash of its name's bytes.
inline int32_t PathNameKey(const std::string& name) {
  return static_cast<int32_t>(StringUtils::Hash(name, false));
}
// The position after the character at pos, stepped by CharNextA in the
// system code page: pos + 1 at the end of the text or at a NUL byte.
int32_t NextCharPos(const std::string& text, int32_t pos);

// --- Storage ---------------------------------------------------------------------
class PathItemStorage {
 public:
  static ZvErr Initialize();
  static PathItemElement* NewElement(const std::string& name, int32_t key, PathItemElement* parent,
                                     size_t position);
  static ZvErr GetStandard(uint32_t kind, PathItemElement** out);
  static void SetStandard(uint32_t kind, PathItemElement* node);
  // The root in a slot without touching its count; null for kinds 3 and
  // above and while the model is stopped.
  static PathItemElement* Standard(uint32_t kind);
  static void SetNamedElement(const std::string& name, PathItemElement* node);
  static bool Contains(const void* p);
  static size_t GarbageCollect(int32_t mode);
  static ZvErr Shutdown();
  // The number of node blocks in the ring.
  static size_t BlockCount();
};

// The kind of a node: the slot of the root above it (3 when there is none).
uint32_t KindOfElement(const PathItemElement* e);

// Finds or creates the child called name under parent, replacing *out's node.
ZvErr FindOrCreateChild(PathItemElement* parent, const std::string& name, PathItemElement** out);

// The print of a node in a form, served from the node's text cache when possible.
class PathTextFormat;
ZvErr ToStringNoThrowCore(const PathItemElement* node, PathTextFormat& format, std::string* out,
                          const char* cacheKey, const std::vector<bool>* elision);
