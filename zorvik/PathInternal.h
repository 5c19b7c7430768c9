// What the path model's source files share and nobody else needs: the node
// lock, the storage's tables, the failure that path operations throw, and the
// text helpers the model steps and hashes names with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "zorvik/PathRef.h"
#include "zorvik/ZvErr.h"

// --- Locks -------------------------------------------------------------------
// A non-recursive process-wide lock; a lock that was never created makes both
// steps do nothing, like a null ThMutex.
class PathLock {
 public:
  ZvErr Create();
  void Destroy();
  void Lock();
  void Unlock();
  bool Exists() const { return m_impl != nullptr; }

 private:
  void* m_impl = nullptr;
};

class PathLockHolder {
 public:
  explicit PathLockHolder(PathLock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~PathLockHolder() { m_lock.Unlock(); }
  PathLockHolder(const PathLockHolder&) = delete;
  PathLockHolder& operator=(const PathLockHolder&) = delete;

 private:
  PathLock& m_lock;
};

// The node lock: every change to the tree happens under it.
PathLock& PathNodeLock();

// --- Failures ------------------------------------------------------------------
// Path operations report a failure by throwing; the plain functions turn it
// back into the status.
class PathFailure : public std::exception {
 public:
  PathFailure(ZvErr code, const char* detail, const char* file, int32_t line)
      : m_code(code), m_detail(detail), m_file(file), m_line(line) {}
  const char* what() const noexcept override { return m_detail; }
  ZvErr GetError() const { return m_code; }
  const char* GetDetail() const { return m_detail; }
  const char* GetFile() const { return m_file; }
  int32_t GetLine() const { return m_line; }

 private:
  ZvErr m_code;
  const char* m_detail;
  const char* m_file;
  int32_t m_line;
};

[[noreturn]] void ThrowPathFailure(ZvErr code, const char* detail, const char* file, int32_t line);
// Called only inside a catch block: the status of the exception being handled
// (2 for std::bad_alloc, 42 for another standard exception).
ZvErr PathStatusInCatch(const char* file, int32_t line);

// --- Text helpers ----------------------------------------------------------------
// The case-sensitive hash of a component name: h := h*16 + byte, folding the
// top four bits back into bits 4 to 7.
int32_t PathNameHash(const char* text, size_t len);
// Lower case of one byte in the system code page.
unsigned char PathLowerChar(unsigned char c);
// The position after the character at pos (by character of the system code page).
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
