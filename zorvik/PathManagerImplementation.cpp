// The plain functions on Path handles: each catches what the path model
// throws and answers a status instead, so that callers of the shared build
// never see an exception from here.
#include <cstring>
#include <new>

#include "PathInternal.h"
#include "zorvik/DebugStream.h"

namespace {
constexpr uint32_t kIdNoop = 0x50a70401;

int32_t ComparePaths(Path a, Path b, PathRef::ComparePolicy policy) {
  PathItemElement* ea = a ? a->Element() : nullptr;
  PathItemElement* eb = b ? b->Element() : nullptr;
  if (ea == eb) return 0;
  if (!a || !b) return a ? 1 : -1;
  uint32_t ka = a->Kind(), kb = b->Kind();
  if (ka != kb) return ka < kb ? -1 : 1;
  uint32_t da = a->Depth(), db = b->Depth();
  uint32_t common = da < db ? da : db;
  for (uint32_t i = 0; i < common; ++i) {
    int32_t r = PathRef::CompareNames(a->NameAt(static_cast<int32_t>(i)), b->NameAt(static_cast<int32_t>(i)), policy);
    if (r) return r;
  }
  return da == db ? 0 : (da < db ? -1 : 1);
}

void PutWord(uint8_t* at, uint32_t value, const PathByteOrder& order) { order.Copy32(&value, at); }
uint32_t GetWord(const uint8_t* at, const PathByteOrder& order) {
  uint32_t value = 0;
  order.Copy32(at, &value);
  return value;
}
}  // namespace

void FDestroyPath(Path* p) {
  if (!p) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdNoop, "This is a noop.");
    return;
  }
  delete *p;
  *p = nullptr;
}

int32_t FDepth(Path p) {
  try {
    return p ? static_cast<int32_t>(p->Depth()) : 0;
  } catch (...) {
    return 0;
  }
}

ZvErr FParentPath(Path p, Path out) {
  try {
    if (!p || p->Depth() == 0 || (p->IsUnder(kPathUNC) && p->Depth() == 1) || !p->IsValid()) return kBadArgument;
    if (!out) return kBadArgument;
    return p->Parent().ConvertToPath(&out);
  } catch (...) {
    return PathStatusInCatch(__FILE__, __LINE__);
  }
}

int32_t FIsRootedPath(Path p) {
  try {
    if (!p || !p->IsValid()) return 0;
    return p->IsUnder(kPathAbsolute) || (p->IsUnder(kPathUNC) && p->Depth() >= 1) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ZvErr FDisplayTextToPath(const char* text, int32_t len, Path* out) {
  if (!out) return kBadArgument;
  try {
    std::string t = text && len > 0 ? std::string(text, static_cast<size_t>(len)) : std::string();
    PathRef parsed(t, kPathFormatDisplay);
    return parsed.ConvertToPath(out);
  } catch (...) {
    return PathStatusInCatch(__FILE__, __LINE__);
  }
}

Path FEmptyPath(Path p) {
  try {
    if (!p) return new PathRef(kPathAbsolute);
    *p = PathRef(kPathAbsolute);
    return p;
  } catch (...) {
    return nullptr;
  }
}

bool FIsSanePath(Path p) {
  if (!p) return true;
  PathItemElement* e = p->Element();
  if (!e) return true;
  return PathItemStorage::Contains(e) && e->InUse() && e->RefCount() > 0;
}

ZvErr FShrinkPath(Path p) {
  if (!p) return kBadArgument;
  p->ShrinkText();
  return kNoError;
}

ZvErr FPathToPath(Path* p) {
  if (!p) return kBadArgument;
  if (!*p) return kNoError;
  try {
    *p = new PathRef(*p);
    return kNoError;
  } catch (...) {
    return PathStatusInCatch(__FILE__, __LINE__);
  }
}

int32_t FPathCmp(Path a, Path b) {
  try {
    return ComparePaths(a, b, PathRef::kNoCase);
  } catch (...) {
    return 0;
  }
}

int32_t FPathCmpExact(Path a, Path b) {
  try {
    return ComparePaths(a, b, PathRef::kExact);
  } catch (...) {
    return 0;
  }
}

ZvErr FFlattenPath2(Path p, uint8_t* buffer, uint32_t capacity, const PathByteOrder& order, uint32_t* size) {
  if (!size) return kBadArgument;
  try {
    const uint32_t kind = p ? p->Kind() : kPathNotAPath;
    const uint32_t depth = p && kind != kPathNotAPath ? p->Depth() : 0;
    uint64_t total = 8;
    for (uint32_t i = 0; i < depth; ++i) total += 4 + p->NameAt(static_cast<int32_t>(i)).size();
    if (total > 0x7FFFFFFF) return kOutOfRange;
    *size = static_cast<uint32_t>(total);
    if (!buffer) return kNoError;
    if (capacity < total) return kOutOfRange;
    PutWord(buffer, kind, order);
    PutWord(buffer + 4, depth, order);
    uint8_t* at = buffer + 8;
    for (uint32_t i = 0; i < depth; ++i) {
      const std::string& name = p->NameAt(static_cast<int32_t>(i));
      PutWord(at, static_cast<uint32_t>(name.size()), order);
      if (!name.empty()) std::memcpy(at + 4, name.data(), name.size());
      at += 4 + name.size();
    }
    return kNoError;
  } catch (...) {
    return PathStatusInCatch(__FILE__, __LINE__);
  }
}

ZvErr FUnFlattenPath2(const uint8_t* buffer, uint32_t available, Path* out, const PathByteOrder& order,
                      uint32_t* consumed) {
  if (!buffer) return kBadArgument;
  try {
    if (available < 8) return kCorruptData;
    const uint32_t kind = GetWord(buffer, order);
    const uint32_t count = GetWord(buffer + 4, order);
    if (kind >= kPathKindCount || ((kind == kPathNotAPath || kind == kPathNullRoot) && count != 0))
      return kCorruptData;
    PathRef result(kind);
    uint32_t at = 8;
    for (uint32_t i = 0; i < count; ++i) {
      if (available - at < 4) return kCorruptData;
      uint32_t len = GetWord(buffer + at, order);
      at += 4;
      if (available - at < len) return kCorruptData;
      result.Append(std::string(reinterpret_cast<const char*>(buffer + at), len));
      at += len;
    }
    if (result.Depth() != count) return kCorruptData;
    if (out) {
      ZvErr err = result.ConvertToPath(out);
      if (err) return err;
    }
    if (consumed) *consumed = at;
    return kNoError;
  } catch (...) {
    return PathStatusInCatch(__FILE__, __LINE__);
  }
}
