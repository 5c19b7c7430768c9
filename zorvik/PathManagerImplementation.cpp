// The plain functions on Path handles: each catches what the path model
// throws and answers a status instead, so that callers of the shared build
// never see an exception from here.
#include <cstring>
#include <new>

#include "PathInternal.h"
#include "StringUtilsTables.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/DebugStream.h"
#include "zorvik/Endianizer.h"
#include "zorvik/KeyedHash.h"
#include "zorvik/StringUtils.h"

namespace {
constexpr uint32_t kIdNoop = 0x50a70401;

// The same element (both null included) is equal; a null path sorts first; then kind, then the
// names at each index up to the smaller depth, then the shorter path first. Example: depths 2 and
// 3 with equal names at 0 and 1 gives -1.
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

constexpr uint32_t kIdFlatten = 0x50a70402;
constexpr uint8_t kFlatTag[4] = {'P', 'T', 'H', '0'};
constexpr uint32_t kFlatHeader = 12;  // tag, byte count, type, component count
constexpr uint32_t kMaxFlatComponents = 0x7FFF;

// Any kind without a public type, such as the null root, maps to not-a-path, and any unknown type
// back to kPathNotAPath.
int32_t TypeOfKind(uint32_t kind) {
  switch (kind) {
    case kPathAbsolute:
      return kPathTypeAbsolute;
    case kPathRelative:
      return kPathTypeRelative;
    case kPathUNC:
      return kPathTypeUNC;
    default:
      return kPathTypeNotAPath;
  }
}

uint32_t KindOfType(int32_t type) {
  switch (type) {
    case kPathTypeAbsolute:
      return kPathAbsolute;
    case kPathTypeRelative:
      return kPathRelative;
    case kPathTypeUNC:
      return kPathUNC;
    default:
      return kPathNotAPath;
  }
}

// The components of a path that is one (not a path and the null root have none).
uint32_t ComponentCount(const PathRef* p) {
  if (!p) return 0;
  uint32_t kind = p->Kind();
  return kind == kPathNotAPath || kind == kPathNullRoot ? 0 : p->Depth();
}
}  // namespace

// Deletes the handle and nulls the caller's variable; a null argument is only reported.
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
    // An empty path, a UNC path of depth 1 or an invalid path has no parent.
    if (!p || p->Depth() == 0 || (p->IsUnder(kPathUNC) && p->Depth() == 1) || !p->IsValid()) return kBadArgument;
    if (!out) return kBadArgument;
    return p->Parent().ConvertToPath(&out);
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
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
    // A null text or a length of zero or less parses the empty string.
    std::string t = text && len > 0 ? std::string(text, static_cast<size_t>(len)) : std::string();
    PathRef parsed(t, kPathFormatDisplay);
    return parsed.ConvertToPath(out);
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

Path FEmptyPath(Path p) {
  try {
    // A null handle gets a new one, which the caller then owns; otherwise the given handle is
    // overwritten and returned. Any exception answers null.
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
  // A null path or element counts as sane; otherwise the element must lie in a storage block, be
  // claimed and hold a reference.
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
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

int32_t FPathCmp(Path a, Path b) {
  try {
    // An exception answers 0, the same as equal.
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

namespace {

// The kind, the depth and each name as addName adds it, from the leaf up,
// which costs one step a name where the comparison's NameAt walks from the
// leaf for each.
template <class AddName>
void AddPathToHash(Path p, ZVKeyedHasher& hasher, const AddName& addName) {
  const PathItemElement* e = p ? p->Element() : nullptr;
  uint32_t depth = e ? e->Depth() : 0;
  // Kind and depth go in first, so paths that differ only in either hash apart.
  hasher.AddPair(KindOfElement(e), depth);
  // Walks from the leaf to the root, with depth bounding it to that many names.
  for (; e && depth > 0; e = e->Parent(), --depth) addName(e->Name());
}

}  // namespace

// A name counts to its first NUL, as the exact comparison reads it.
void FPathAddToHash(Path p, ZVKeyedHasher& hasher) {
  AddPathToHash(p, hasher, [&hasher](const std::string& name) {
    const void* nul = std::memchr(name.data(), 0, name.size());
    // Includes the first NUL and stops there; "ab\0c" adds the 3 bytes "ab\0".
    hasher.AddBytes(name.data(), nul ? static_cast<size_t>(static_cast<const char*>(nul) - name.data()) + 1 : name.size());
  });
}

// Each byte of a name as the comparison without case folds it.
void FPathAddToHashNoCase(Path p, ZVKeyedHasher& hasher) {
  AddPathToHash(p, hasher, [&hasher](const std::string& name) {
    // The length, then the lowered bytes packed eight to a word; a 10-byte name adds the length, a
    // word of bytes 0 to 7 and a word of bytes 8 and 9.
    hasher.AddWord(name.size());
    uint64_t word = 0;
    for (size_t i = 0; i < name.size(); ++i) {
      word = word << 8 | gStringUtilsLowerTable[static_cast<uint8_t>(name[i])];
      if (i % 8 == 7 || i + 1 == name.size()) {
        hasher.AddWord(word);
        word = 0;
      }
    }
  });
}

ZvErr FGetPathType(Path p, int32_t* type) {
  if (!type) return kBadArgument;
  try {
    *type = p ? TypeOfKind(p->Kind()) : kPathTypeNotAPath;
    return kNoError;
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

ZvErr FSetPathType(Path p, int32_t type) {
  if (!p || type < kPathTypeAbsolute || type > kPathTypeUNC) return kBadArgument;
  try {
    if (type == kPathTypeNotAPath) {
      *p = PathRef();
      return kNoError;
    }
    const uint32_t kind = KindOfType(type);
    if (p->Kind() == kind) return kNoError;
    PathRef rebuilt(kind);
    // A source of no kind contributes no names, so only the kind changes.
    const uint32_t count = ComponentCount(p);
    for (uint32_t i = 0; i < count; ++i) rebuilt.Append(p->NameAt(static_cast<int32_t>(i)));
    *p = rebuilt;
    return kNoError;
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

ZvErr FPathComponent(Path p, int32_t index, PStr name) {
  if (!p || !name) return kBadArgument;
  try {
    const std::string& text = p->NameAt(index);
    // The name goes out as a length byte then its bytes, so name needs room for up to 256 bytes.
    if (text.size() > 255) return kOutOfRange;
    name[0] = static_cast<uint8_t>(text.size());
    if (!text.empty()) std::memcpy(name + 1, text.data(), text.size());
    return kNoError;
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

Path FNotAPath(Path p) {
  try {
    if (!p) return new PathRef();
    *p = PathRef();
    return p;
  } catch (...) {
    return nullptr;
  }
}

ZvErr FAppendName(Path p, ConstPStr name) {
  if (!p || !name) return kBadArgument;
  try {
    // The first byte is the length; that many bytes follow it.
    p->Append(std::string(reinterpret_cast<const char*>(name + 1), name[0]));
    return kNoError;
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

ZvErr FPathToDisplayLStr(Path p, LStrHandle* out) {
  if (!out) return kBadArgument;
  try {
    std::string text;
    PathRef notAPath;
    // A null path prints as not-a-path.
    ZvErr err = (p ? p : &notAPath)->PrintByFormatName(&text, kPathFormatDisplay);
    if (err) return err;
    // The handle carries a NUL after the text, outside its count, so that
    // its bytes can be read as a C string.
    text.push_back('\0');
    err = StringUtils::ToLStrHandleNoThrow(text, out);
    if (err) return err;
    LStr* s = **out;
    // Drops the added NUL from the count when it ends up as the last counted byte.
    if (s->cnt > 0 && s->str[s->cnt - 1] == 0) --s->cnt;
    return kNoError;
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

ZvErr FFlattenPath2(Path p, OutputBuf* buffer, const Endianizer* order, uint32_t* size) {
  if (!order) return kBadArgument;
  try {
    const int32_t type = p ? TypeOfKind(p->Kind()) : kPathTypeNotAPath;
    const uint32_t count = type == kPathTypeNotAPath ? 0 : ComponentCount(p);
    if (count > kMaxFlatComponents) {
      DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdFlatten, "FFlattenPath2: too many components");
      return kOutOfRange;
    }
    // 12 header bytes plus a length byte and the bytes of each name; names "a" and "bcd" give 12 +
    // 2 + 4 = 18.
    uint32_t total = kFlatHeader;
    for (uint32_t i = 0; i < count; ++i) {
      const size_t length = p->NameAt(static_cast<int32_t>(i)).size();
      if (length > 255) {
        DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdFlatten, "FFlattenPath2: component longer than 255 bytes");
        return kOutOfRange;
      }
      total += 1 + static_cast<uint32_t>(length);
    }
    if (size) *size = total;
    if (!buffer) return kNoError;
    ZvErr status = kNoError;
    uint8_t* at = buffer->Reserve(total, &status);
    if (!at) return status;  // a counting buffer has counted the bytes
    std::memcpy(at, kFlatTag, 4);
    // The byte count covers what follows the tag and itself: 18 - 8 = 10 in the example above.
    const uint32_t following = total - 8;
    const uint16_t type16 = static_cast<uint16_t>(type), count16 = static_cast<uint16_t>(count);
    order->Copy32(&following, at + 4);
    order->Copy16(&type16, at + 8);
    order->Copy16(&count16, at + 10);
    at += kFlatHeader;
    for (uint32_t i = 0; i < count; ++i) {
      const std::string& name = p->NameAt(static_cast<int32_t>(i));
      *at++ = static_cast<uint8_t>(name.size());
      if (!name.empty()) std::memcpy(at, name.data(), name.size());
      at += name.size();
    }
    return kNoError;
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

ZvErr FUnFlattenPath2(InputBuf* buffer, Path* out, const Endianizer* order) {
  if (!buffer || !order) return kBadArgument;
  try {
    ZvErr status = kNoError;
    const uint8_t* head = buffer->GetBytes(8, &status, true);
    if (!head) return status;
    if (std::memcmp(head, kFlatTag, 4) != 0) return kCorruptData;
    uint32_t following = 0;
    order->Copy32(head + 4, &following);
    // At least type and count must follow, and the whole form must stay within 0x7FFFFFFF bytes.
    if (following < kFlatHeader - 8 || following > 0x7FFFFFFF - 8) return kCorruptData;
    // Look at the whole form first so that a form cut short consumes nothing.
    const uint32_t total = 8 + following;
    const uint8_t* form = buffer->GetBytes(total, &status, true);
    if (!form) return status;
    uint16_t type = 0, count = 0;
    order->Copy16(form + 8, &type);
    order->Copy16(form + 10, &count);
    // A not-a-path form carrying names is rejected.
    if (type > kPathTypeUNC || (type == kPathTypeNotAPath && count != 0)) return kCorruptData;
    PathRef result(KindOfType(type));
    uint32_t at = kFlatHeader;
    for (uint32_t i = 0; i < count; ++i) {
      // The length byte must lie before total and its name must fit after it; written as total -
      // at - 1 so nothing overflows. Example: total 18, at 16, length 1: 18 - 16 - 1 = 1, which
      // fits.
      if (at >= total || total - at - 1 < form[at]) return kCorruptData;
      result.Append(std::string(reinterpret_cast<const char*>(form + at + 1), form[at]));
      at += 1 + form[at];
    }
    // Trailing bytes, or names that folded (".", ".." after a name), mean the
    // form was not made by FFlattenPath2.
    if (at != total || result.Depth() != count) return kCorruptData;
    if (out) {
      ZvErr err = result.ConvertToPath(out);
      if (err) return err;
    }
    (void)buffer->GetBytes(total, &status);
    return kNoError;
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}
