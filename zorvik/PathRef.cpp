// The path handle: construction from kinds and other handles, growing a path
// one component at a time, queries, and the comparison of names and chains.
// Text forms live in PathTextFormat.cpp.
#include "zorvik/PathRef.h"

#include <cstring>

#include "PathInternal.h"
#include "zorvik/DebugStream.h"

namespace {
// Identifier passed to DbgReport whenever a ComparePolicy argument is out of range; kIdSanity is
// used by IsValid when it meets a kind it has no rule for.
constexpr uint32_t kIdPolicy = 0x50a70301;
constexpr uint32_t kIdSanity = 0x50a70302;
}  // namespace

// Kind is the identity of the top ancestor: the walk climbs to the root and compares that pointer
// with each standard root except kPathNotAPath. A null element or an unmatched root gives
// kPathNotAPath.
uint32_t KindOfElement(const PathItemElement* e) {
  if (!e) return kPathNotAPath;
  while (e->Parent()) e = e->Parent();
  for (uint32_t k = 0; k < kPathKindCount; ++k)
    if (k != kPathNotAPath && PathItemStorage::Standard(k) == e) return k;
  return kPathNotAPath;
}

// Returns through *out an element carrying one reference the caller owns, which is why Append
// adopts it instead of retaining again. The lookup and creation run under PathNodeLock so two
// callers cannot create the same child twice. Exceptions become error codes.
ZvErr FindOrCreateChild(PathItemElement* parent, const std::string& name, PathItemElement** out) {
  if (!parent || !out) return kBadArgument;
  try {
    ThMutexLocker hold(PathNodeLock());
    // Release is told the lock is already held, since PathNodeLock was taken just above.
    if (*out) {
      (*out)->Release(true);
      *out = nullptr;
    }
    int32_t key = PathNameKey(name);
    size_t pos = 0;
    // FindChild fills pos, which NewElement receives as the place of a new child when no child of
    // that name exists.
    PathItemElement* child = parent->FindChild(name.data(), name.size(), key, &pos);
    if (child) {
      child->Retain();
    } else {
      child = PathItemStorage::NewElement(name, key, parent, pos);
      if (!child) return kOutOfMemory;
    }
    *out = child;
    return kNoError;
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

// --- Construction ----------------------------------------------------------------

PathRef::PathRef(const PathRef* other) : m_element(nullptr), m_text(nullptr) {
  // A null source leaves this handle empty rather than failing.
  if (other) AssignElement(other->m_element, kRetain, false);
}

PathRef::PathRef(uint32_t kind) : m_element(nullptr), m_text(nullptr) {
  // kPathNotAPath and kinds past kPathKindCount leave the handle empty; any other kind retains
  // that standard root.
  if (kind != kPathNotAPath && kind < kPathKindCount) AssignElement(PathItemStorage::Standard(kind), kRetain, false);
}

PathRef::~PathRef() {
  // Drops this handle's reference, then frees any text cached by ToString.
  AssignElement(nullptr, kRetain, false);
  delete m_text;
}

PathRef& PathRef::operator=(const PathRef* other) {
  // Assigning from null empties the handle.
  if (other == this) return *this;
  AssignElement(other ? other->m_element : nullptr, kRetain, false);
  return *this;
}

// The new element is retained before the old one is released, so reassigning the element already
// held never drops its count to zero in between. kAdopt takes over a reference the caller already
// owns, as FindOrCreateChild hands out.
void PathRef::AssignElement(PathItemElement* e, PathItemRefAssignOp op, bool lockHeld) {
  if (e && op != kAdopt) e->Retain();
  PathItemElement* old = m_element;
  m_element = e;
  if (old) old->Release(lockHeld);
}

ZvErr PathRef::ConvertToPath(PathRef** out) const {
  if (!out) return kBadArgument;
  try {
    // With *out null a new handle is allocated for the caller to own; otherwise an existing handle
    // other than this one receives a copy.
    if (!*out)
      *out = new PathRef(this);
    else if (*out != this)
      **out = *this;
    return kNoError;
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

// --- Queries ------------------------------------------------------------------------

uint32_t PathRef::Depth() const { return m_element ? m_element->Depth() : 0; }

uint32_t PathRef::Kind() const { return KindOfElement(m_element); }

// A handle is valid only when its element exists and is in use. Absolute and relative paths are
// valid even at their root, a UNC path needs at least one component (its server and share), and
// kPathNotAPath and kPathNullRoot never are.
bool PathRef::IsValid() const {
  if (!m_element || !m_element->InUse()) return false;
  uint32_t kind = Kind();
  switch (kind) {
    case kPathAbsolute:
    case kPathRelative:
      return true;
    case kPathUNC:
      return m_element->Depth() >= 1;
    case kPathNotAPath:
    case kPathNullRoot:
      return false;
    default:
      DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdSanity, "Need to add sanity checking for other types");
      return false;
  }
}

// True when the handle is that standard root itself, or when its top ancestor is that root by
// pointer or by an exact-name chain comparison.
bool PathRef::IsUnder(uint32_t kind) const {
  if (kind >= kPathKindCount) return false;
  PathItemElement* root = PathItemStorage::Standard(kind);
  if (m_element == root) return true;
  if (!m_element || !root) return false;
  const PathItemElement* top = m_element;
  while (top->Parent()) top = top->Parent();
  return top == root || SameChain(top, root, kExact);
}

// Non-negative indexes count from the root, negative ones from the leaf. With depth 3, index 0
// gives fromLeaf 2 (two Parent steps) and index -1 gives 0 (the leaf). Any other index throws,
// including every index on an empty handle.
PathItemElement* PathRef::ItemAt(int32_t index) const {
  int32_t depth = static_cast<int32_t>(Depth());
  int32_t fromLeaf;  // steps up from the leaf
  if (index >= 0 && index < depth)
    fromLeaf = depth - 1 - index;
  else if (index < 0 && index >= -depth)
    fromLeaf = -index - 1;
  else
    throw QXExcept(kCorruptData, "PathRef ItemAt, invalid index", __FILE__, __LINE__);
  PathItemElement* e = m_element;
  while (fromLeaf-- > 0) e = e->Parent();
  return e;
}

const PathRef::StringType& PathRef::NameAt(int32_t index) const { return ItemAt(index)->Name(); }

PathRef PathRef::Parent() const {
  // The parent of a root or of an empty handle is an empty handle.
  PathRef parent;
  if (m_element && m_element->Parent()) parent.AssignElement(m_element->Parent(), kRetain, false);
  return parent;
}

PathRef& PathRef::Append(const StringType& name) {
  // "." changes nothing; "" and ".." both mean one level up.
  if (name == ".") return *this;
  bool up = name.empty() || name == "..";
  ZvErr err = kNoError;
  if (IsUnder(kPathNullRoot)) {
    err = kBadArgument;
  } else if (up && m_element && m_element->Parent() && !m_element->Name().empty()) {
    AssignElement(m_element->Parent(), kRetain, false);
    return *this;
  } else {
    PathItemElement* child = nullptr;
    err = FindOrCreateChild(m_element, up ? std::string() : name, &child);
    if (!err) {
      AssignElement(child, kAdopt, false);
      return *this;
    }
  }
  // Every failure, including any append under the null root, empties the handle before throwing.
  AssignElement(nullptr, kRetain, false);
  throw QXExcept(err, "Append(PathRef::StringType)", __FILE__, __LINE__);
}

// Frees the text cached by ToString; the next ToString allocates it again.
void PathRef::ShrinkText() {
  delete m_text;
  m_text = nullptr;
}

// --- Names -------------------------------------------------------------------------------

bool PathRef::NamesEqual(const char* a, size_t lenA, const char* b, size_t lenB, ComparePolicy policy) {
  // An out-of-range policy is reported and treated as kNoCase. Only kExact compares bytes and
  // lengths; every other policy compares without case.
  if (policy > kNoCase3 || policy < kNoCase) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdPolicy, "Unexpected PathRef::ComparePolicy");
    policy = kNoCase;
  }
  if (policy == kExact) return lenA == lenB && std::memcmp(a, b, lenA) == 0;
  return StringUtils::CaseInsensitiveEquals(a, lenA, b, lenB);
}

int32_t PathRef::CompareNames(const StringType& a, const StringType& b, ComparePolicy policy) {
  if (policy > kNoCase3 || policy < kNoCase) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdPolicy, "Unexpected PathRef::ComparePolicy");
    policy = kNoCase;
  }
  // Results are clamped to -1, 0 or 1. "ab" against "abc" is equal over two characters with no
  // NUL, so the shorter gives -1; a NUL inside the common part of a makes the names equal whatever
  // follows.
  if (policy == kExact) {
    // Like strncmp over the common length (to the first NUL), then by length.
    size_t n = std::min(a.size(), b.size());
    int r = std::strncmp(a.c_str(), b.c_str(), n);
    if (r != 0) return r < 0 ? -1 : 1;
    if (std::memchr(a.data(), 0, n)) return 0;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  return StringUtils::CaseInsensitiveCompare(a, b);
}

bool PathRef::SameChain(const PathItemElement* a, const PathItemElement* b, ComparePolicy policy) {
  if (policy > kNoCase3 || policy < kNoCase) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdPolicy, "Unexpected PathRef::ComparePolicy");
    policy = kNoCase;
  }
  // Both chains are walked from leaf to root in step. Reaching a shared node proves the rest is
  // identical, while chains of unequal depth end with one side null and so compare unequal.
  while (a && b) {
    if (a == b) return true;
    if (!NamesEqual(a->Name().data(), a->Name().size(), b->Name().data(), b->Name().size(), policy)) return false;
    a = a->Parent();
    b = b->Parent();
  }
  return a == b;
}
