// Paths of the core library.
//
// A PathRef is a handle to one node of a process-wide, reference-counted tree
// of path components. Every distinct path exists once in the tree, so copying
// a path is one locked increment and comparing two paths is a pointer
// comparison. The tree has one root per kind of path; a path's kind is the
// root it hangs under and its depth the number of components below it. A
// handle whose node is null is "not a path".
//
// Failing operations of PathRef throw; the plain functions with the prefix F
// catch and answer a status instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zorvik/ZVMemory.h"
#include "zorvik/ZVStrings.h"
#include "zorvik/ZvErr.h"

class Endianizer;
class InputBuf;
class OutputBuf;
class PathChildIndex;
class PathItemElement;
class PathRef;
class ZVKeyedHasher;

// A path in the plain-function interface; made with operator new and owned by
// whoever holds it.
using Path = PathRef*;

// Kinds of paths: the index of a root in the table of standard roots.
inline constexpr uint32_t kPathAbsolute = 0;
inline constexpr uint32_t kPathRelative = 1;
inline constexpr uint32_t kPathUNC = 2;
inline constexpr uint32_t kPathNotAPath = 3;
inline constexpr uint32_t kPathNullRoot = 4;
inline constexpr uint32_t kPathKindCount = 5;

// Text format names; parsing with "pathref_platformagnostic" guesses the form.
inline constexpr const char* kPathFormatDisplay = "pathref_display";
inline constexpr const char* kPathFormatCommandLine = "pathref_commandline";
inline constexpr const char* kPathFormatDos = "pathref_dos";
inline constexpr const char* kPathFormatUnix = "pathref_unix";
inline constexpr const char* kPathFormatPlatformIndependent = "pathref_platformindependent";
inline constexpr const char* kPathFormatPlatformAgnostic = "pathref_platformagnostic";
const char* PathRefDisplayFormat();
const char* PathRefCommandLineFormat();

class PathRef : public ZVHeapObject {
 public:
  using StringType = std::string;

  // How AssignElement takes the new node: kAdopt takes over a reference the
  // caller already holds; any other value retains the node.
  enum PathItemRefAssignOp : int32_t { kRetain = 0, kAdopt = 1 };
  // How names compare: kExact by bytes, the others without case.
  enum ComparePolicy : int32_t { kNoCase = 0, kExact = 1, kNoCase2 = 2, kNoCase3 = 3 };

  class CachedItem;

  PathRef() : m_element(nullptr), m_text(nullptr) {}
  explicit PathRef(const PathRef* other);
  PathRef(const PathRef& other) : PathRef(&other) {}
  // The standard root of a kind; kinds 3 and above 4 give not a path.
  explicit PathRef(uint32_t kind);
  // Parses text in a named form; throws on failure (53 for an unknown name).
  PathRef(const StringType& text, const char* format);
  ~PathRef();

  PathRef& operator=(const PathRef& other) { return *this = &other; }
  PathRef& operator=(const PathRef* other);

  void AssignElement(PathItemElement* e, PathItemRefAssignOp op, bool lockHeld);
  // Stores this path into *out: a new PathRef when *out is null, else an
  // assignment. 1 for a null out, 2 when memory runs out.
  ZvErr ConvertToPath(PathRef** out) const;

  uint32_t Depth() const;
  uint32_t Kind() const;
  bool IsValid() const;
  bool IsUnder(uint32_t kind) const;
  // 0 .. depth-1 from the root, -1 the leaf, -2 its parent ...; throws 74
  // for an index that names no component.
  PathItemElement* ItemAt(int32_t index) const;
  // The name of ItemAt(index).
  const StringType& NameAt(int32_t index) const;
  PathRef Parent() const;
  // Appends one component: "." does nothing, ".." and the empty name cancel
  // the last named component or stand as an up-level component.
  PathRef& Append(const StringType& name);
  // The text in a named form; valid until the next call on this handle.
  const StringType& ToString(const char* format);
  // Prints into out without throwing (the core of ToString).
  ZvErr PrintByFormatName(StringType* out, const char* format) const;
  // Drops the handle's own text buffer.
  void ShrinkText();

  PathItemElement* Element() const { return m_element; }
  bool operator==(const PathRef& other) const { return m_element == other.m_element; }
  bool operator!=(const PathRef& other) const { return m_element != other.m_element; }

  static bool NamesEqual(const char* a, size_t lenA, const char* b, size_t lenB, ComparePolicy policy);
  // Negative, 0 or positive; the order of CaseInsensitiveCompare without case.
  static int32_t CompareNames(const StringType& a, const StringType& b, ComparePolicy policy);
  static bool SameChain(const PathItemElement* a, const PathItemElement* b, ComparePolicy policy);

 private:
  PathItemElement* m_element;
  StringType* m_text;
};

// A cached item of a node: printed texts of the path in one form.
class PathRef::CachedItem : public ZVHeapObject {
 public:
  CachedItem();
  virtual bool IsKindOf(const char* typeName) const;
  virtual ~CachedItem() = default;
  virtual bool IsExpired() const;
  virtual bool IsFlagged() const { return m_flag != 0; }
  virtual uint32_t SetLifetime(uint32_t ms);
  virtual size_t Size() const { return sizeof(*this); }
  virtual uint32_t RemainingLifetime() const;
  virtual void OnStored() {}
  void SetFlag(bool flag) { m_flag = flag ? 1 : 0; }

 protected:
  uint32_t m_expiry;
  uint8_t m_flag;
};

class CachedPathString : public PathRef::CachedItem {
 public:
  bool IsKindOf(const char* typeName) const override;
  size_t Size() const override { return sizeof(*this) + m_text.capacity(); }
  void Set(uint32_t ms, const std::string& text);
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
};

// One node of the path tree; lives in a slot of the node storage. Its
// children are sorted by key, the string hash of their names, those of one key
// in the order they came in. A node with many children finds them by name
// through an index of its own, and each child's rank finds its place among
// those of its key, so that names sharing a key cost no more than others.
class PathItemElement {
 public:
  struct Child {
    int32_t key;
    PathItemElement* child;
  };
  enum FlushMode : int32_t {
    kForce = 0,
    kFlushFlaggedOrExpired = 1,
    kFlushExpired = 2,
    kForceRecursive = 3,
    kForceInvalidate = 4,
  };
  using CacheTable = std::map<std::string, PathRef::CachedItem*>;

  PathItemElement();
  ~PathItemElement();
  PathItemElement(const PathItemElement&) = delete;
  PathItemElement& operator=(const PathItemElement&) = delete;

  void Retain();
  void Release(bool lockHeld);
  void Init(const std::string& name, int32_t key, PathItemElement* parent, size_t index);
  // The child called name, whose key is key; null when there is none, and
  // then *pos is where such a child goes among the others.
  PathItemElement* FindChild(const char* name, size_t len, int32_t key, size_t* pos) const;
  void RemoveChild(PathItemElement* child);
  bool Detach();
  size_t Flush(int32_t mode);

  const std::string& Name() const { return m_name; }
  PathItemElement* Parent() const { return m_parent; }
  int32_t RefCount() const { return m_refs; }
  bool InUse() const { return m_inUse != 0; }
  uint32_t Depth() const { return m_depth; }
  size_t ChildCount() const { return m_children.size(); }
  const std::vector<Child>& Children() const { return m_children; }
  CacheTable* Cache() const { return m_cache; }

 private:
  friend class PathItemStorage;
  friend class PathStorageAccess;
  friend ZvErr SetCacheItem(PathItemElement* node, const std::string& key, PathRef::CachedItem* item);
  int32_t Decrement();
  size_t Probe(int32_t key, bool* met) const;
  PathItemElement* Search(const char* name, size_t len, int32_t key, size_t* pos) const;
  void RunOf(int32_t key, size_t* begin, size_t* end) const;
  size_t PlaceOf(const PathItemElement* child) const;
  void AddChild(PathItemElement* child, int32_t key, size_t index);
  void RankAt(size_t at);

  std::string m_name;
  PathItemElement* m_parent;
  volatile int32_t m_refs;
  volatile int32_t m_inUse;
  std::vector<Child> m_children;
  PathChildIndex* m_index;  // null while the children are few
  CacheTable* m_cache;
  uint32_t m_depth;
  // This node's place among its parent's children of its key: ranks rise
  // along each run of equal keys.
  uint32_t m_rank;
};

// --- Start and stop of the model (called by the path manager) ----------------

ZvErr PathModelStart();
ZvErr PathModelStop();

// --- Node cache tables -----------------------------------------------------------

ZvErr SetCacheItem(PathItemElement* node, const std::string& key, PathRef::CachedItem* item);
// direction 0: the node, then its ancestors; 1: the node only; 2: the node,
// then its descendants depth-first. The first node holding the key decides.
PathRef::CachedItem* FindCacheItem(PathItemElement* node, const std::string& key, const char* typeName,
                                   int32_t direction, PathItemElement** foundOn);
void FlushCachedTexts(const PathRef* path);

// --- Plain functions on Path --------------------------------------------------

void FDestroyPath(Path* p);
int32_t FDepth(Path p);
ZvErr FParentPath(Path p, Path out);
int32_t FIsRootedPath(Path p);
ZvErr FDisplayTextToPath(const char* text, int32_t len, Path* out);
// A new path (the empty absolute path) for a null p, else p emptied in place;
// null when memory runs out.
Path FEmptyPath(Path p);
// Whether p is a usable path object: null, or a handle whose node is a live
// node of the storage.
bool FIsSanePath(Path p);
// Gives back the memory a path holds beyond its node.
ZvErr FShrinkPath(Path p);
// Replaces *p by an independent copy; 1 for a null p.
ZvErr FPathToPath(Path* p);
// Orders two paths by kind, then component by component (without case), then
// by depth; a null path comes first.
int32_t FPathCmp(Path a, Path b);
// The same with names compared by bytes.
int32_t FPathCmpExact(Path a, Path b);
// Adds a path to a table hash as FPathCmpExact compares it: paths it holds
// equal add the same words. The same as FPathCmp compares it, without case.
void FPathAddToHash(Path p, ZVKeyedHasher& hasher);
void FPathAddToHashNoCase(Path p, ZVKeyedHasher& hasher);

// Paths in the classic interface of the type library. Path types: 0
// absolute, 1 relative, 2 not a path, 3 UNC (a path under the null root is
// not a path). Names are Pascal strings (a length byte, then the bytes); the
// empty name is the up-level component.
inline constexpr int32_t kPathTypeAbsolute = 0;
inline constexpr int32_t kPathTypeRelative = 1;
inline constexpr int32_t kPathTypeNotAPath = 2;
inline constexpr int32_t kPathTypeUNC = 3;

// The type of p in *type (2 for a null p); 1 for a null type.
ZvErr FGetPathType(Path p, int32_t* type);
// Gives p the type, keeping its components (type 2 makes it not a path, and
// not a path given another type becomes that type's empty path). 1 for a
// null p or a type outside 0 to 3.
ZvErr FSetPathType(Path p, int32_t type);
// The name of component index (0 the first below the root, -1 the last) into
// the Pascal-string buffer name (256 bytes). 1 for a null p or name, 74 for an
// index that names no component, 116 for a name longer than 255 bytes (the
// buffer is then left alone).
ZvErr FPathComponent(Path p, int32_t index, PStr name);
// A new not-a-path for a null p, else p made not a path in place; null when
// memory runs out.
Path FNotAPath(Path p);
// Appends one name to p, as PathRef::Append does ("." changes nothing; ".."
// and the empty name go up). 1 for a null p or name, or when p is not a path
// (it stays not a path).
ZvErr FAppendName(Path p, ConstPStr name);
// The "pathref_display" text of p (a null p is not a path: the empty text)
// into *out, which is resized, or created when null; the handle's count
// leaves out the NUL byte that follows the text. 1 for a null out.
ZvErr FPathToDisplayLStr(Path p, LStrHandle* out);

// --- Flattened paths ----------------------------------------------------------
// The flattened form: the four characters "PTH0", a 32-bit count of the bytes
// that follow, the path type and the component count as 16-bit words, then
// each component as a Pascal string. The words are in the byte order of the
// given endianizer. Not a path is type 2 with no components: 12 bytes.

// Writes p's flattened form to buffer (a null p flattens as not a path);
// with a null buffer nothing is written. *size, when given, receives the
// size of the form. 1 for a null endianizer; 116 for a component longer than
// 255 bytes or more than 0x7FFF components; the buffer's status when it
// cannot take the bytes.
ZvErr FFlattenPath2(Path p, OutputBuf* buffer, const Endianizer* order, uint32_t* size = nullptr);
// Reads one flattened path from buffer into *out (a new path when *out is
// null; with a null out the form is read and dropped). 1 for a null buffer or
// endianizer; the buffer's status (116) for a form cut short; 74 for a
// malformed form. On failure nothing is consumed and *out is left alone.
ZvErr FUnFlattenPath2(InputBuf* buffer, Path* out, const Endianizer* order);
