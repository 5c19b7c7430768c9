// Text forms of paths: the printers (Windows, UNIX, platform-independent),
// the readers (Windows, UNIX, platform-independent and the colon-separated
// form), the choice of both by format name, and the per-node cache of printed
// texts. A reader only splits text into a kind and component names; the path
// itself is built by appending the names one by one.
#include <cstring>

#include "PathInternal.h"
#include "zorvik/DebugStream.h"
#include "zorvik/PlatformFiles.h"
#include "zorvik/ZVApp.h"

// Each returns the name of its format, for callers that pass it to ToString or the text
// constructor.
const char* PathRefDisplayFormat() { return kPathFormatDisplay; }
const char* PathRefCommandLineFormat() { return kPathFormatCommandLine; }

// --- Printers -------------------------------------------------------------------------

class PathTextFormat {
 public:
  virtual ~PathTextFormat() = default;
  // ToStringNoThrowCore drives a printer in a fixed order: one Begin call, then per component a
  // name, up-level or ellipsis, a separator between components and Finish after the last. The
  // Begin calls set m_absolute and m_unc, which later calls read, so a printer instance serves one
  // path.
  virtual void BeginAbsolute(std::string& out, uint32_t /*count*/) {
    m_absolute = 1;
    (void)out;
  }
  virtual void BeginRelative(std::string& out, uint32_t count) = 0;
  // m_unc is read only by the platform-independent AppendName.
  virtual void BeginUNC(std::string& out, std::string& /*scratch*/, uint32_t /*count*/) {
    m_unc = 1;
    (void)out;
  }
  virtual void AppendName(std::string& out, const std::string& name, uint32_t /*index*/) { out += name; }
  virtual void AppendSeparator(std::string& out) = 0;
  virtual void AppendEllipsis(std::string& out) { out += "..."; }
  virtual void AppendUpLevel(std::string& out, uint32_t index, uint32_t count) = 0;
  // Finish runs only after the last of at least one component. A one-component absolute path gets
  // a trailing separator, so the Windows printer turns drive "C" into "C:\".
  virtual void Finish(std::string& out, uint32_t count) {
    if (m_absolute && count == 1) AppendSeparator(out);
  }

 protected:
  uint8_t m_absolute = 0;
  uint8_t m_unc = 0;
};

namespace {

// Lifetime handed to every printed text stored in a node's cache.
constexpr uint32_t kTextCacheLifetime = 0x7FFFFFFF;

// Windows text: an absolute path starts empty and its first name gets a colon, so "C", "Users"
// prints "C:\Users". A relative path with no components prints ".", and up-levels print "..".
class PathTextFormatWin : public PathTextFormat {
 public:
  void BeginAbsolute(std::string& out, uint32_t count) override {
    PathTextFormat::BeginAbsolute(out, count);
    out.clear();
  }
  void BeginRelative(std::string& out, uint32_t count) override { out = count == 0 ? "." : ""; }
  void BeginUNC(std::string& out, std::string&, uint32_t) override { out.clear(); }
  void AppendName(std::string& out, const std::string& name, uint32_t index) override {
    out += name;
    if (m_absolute && index == 0) out += ':';
  }
  void AppendSeparator(std::string& out) override { out += '\\'; }
  void AppendUpLevel(std::string& out, uint32_t, uint32_t) override { out += ".."; }
};

class PathTextFormatUNIX : public PathTextFormat {
 public:
  // UNIX absolute text starts with "/", and Finish adds nothing, so "a" prints "/a" and a bare
  // root prints "/".
  void BeginAbsolute(std::string& out, uint32_t count) override {
    PathTextFormat::BeginAbsolute(out, count);
    out = "/";
  }
  void BeginRelative(std::string& out, uint32_t count) override { out = count == 0 ? "." : ""; }
  void BeginUNC(std::string& out, std::string& scratch, uint32_t count) override {
    PathTextFormat::BeginUNC(out, scratch, count);
    out.clear();
  }
  void AppendSeparator(std::string& out) override { out += '/'; }
  void AppendUpLevel(std::string& out, uint32_t, uint32_t) override { out += ".."; }
  void Finish(std::string&, uint32_t) override {}
};

// Unlike UNIX, a bare absolute root prints as empty and a relative path never starts with ".". The
// readers store the first UNC component with backslashes, so AppendName turns "\\srv\share" back
// into "//srv/share".
class PathTextFormatPlatformIndependent : public PathTextFormatUNIX {
 public:
  void BeginAbsolute(std::string& out, uint32_t count) override {
    PathTextFormat::BeginAbsolute(out, count);
    out = count != 0 ? "/" : "";
  }
  void BeginRelative(std::string& out, uint32_t) override { out.clear(); }
  void AppendName(std::string& out, const std::string& name, uint32_t index) override {
    if (m_unc && index == 0) {
      std::string n = name;
      for (char& c : n)
        if (c == '\\') c = '/';
      out += n;
    } else {
      out += name;
    }
  }
};

// --- Readers ---------------------------------------------------------------------------

class PathFormatReader {
 public:
  // The reader keeps only a pointer, so the text must outlive it.
  explicit PathFormatReader(const std::string* text) : m_text(text) {}
  virtual ~PathFormatReader() = default;
  virtual int32_t GetKind() = 0;
  // Steps past the previous component and the one separator after it. In "a/bc", First gives (0,1)
  // and Next gives (2,2). The next call gives start 5, past the end with length 0, which
  // IsValidRange rejects to end the loop.
  virtual void Next(int32_t& start, int32_t& length) {
    start = start + length + 1;
    int32_t size = Size();
    int32_t sep = FindSeparator(start);
    if (sep >= 0)
      length = sep - start;
    else
      length = start < size ? size - start : 0;
  }
  virtual void First(int32_t& start, int32_t& length) {
    // A length of -1 marks a text with no components, which IsValidRange rejects at once.
    start = FirstComponentStart();
    if (start < 0) {
      length = -1;
      return;
    }
    int32_t sep = FindSeparator(start);
    length = sep >= 0 ? sep - start : Size() - start;
  }
  virtual void GetComponent(int32_t& start, int32_t& length, std::string& name) { Extract(start, length, name); }
  // Loop condition of BuildFromReader: a range must start inside the text and end within it.
  virtual bool IsValidRange(const int32_t& start, const int32_t& length) {
    return start != -1 && length != -1 && start < Size() && start + length <= Size();
  }
  virtual bool IsSeparatorAt(int32_t pos) {
    // Only a character that NextCharPos reports as one byte long can be a separator, so a
    // separator byte inside a longer character is not taken as one.
    return pos >= 0 && pos < Size() && NextCharPos(pos) == pos + 1 && (*m_text)[static_cast<size_t>(pos)] == Separator();
  }
  virtual int32_t NextCharPos(int32_t pos) { return ::NextCharPos(*m_text, pos); }
  // One leading separator is skipped, and a text that is only that separator has no components.
  virtual int32_t FirstComponentStart() {
    if (m_text->empty()) return -1;
    if (IsSeparatorAt(0)) return Size() == 1 ? -1 : 1;
    return 0;
  }
  virtual int32_t FindSeparator(int32_t from) {
    for (int32_t p = from; p >= 0 && p < Size(); p = NextCharPos(p))
      if (IsSeparatorAt(p)) return p;
    return -1;
  }
  // An out-of-range request yields an empty name rather than throwing.
  virtual void Extract(const int32_t& start, const int32_t& length, std::string& name) {
    if (start >= 0 && length >= 0 && start + length <= Size())
      name.assign(*m_text, static_cast<size_t>(start), static_cast<size_t>(length));
    else
      name.clear();
  }
  virtual char Separator() const = 0;
  // A reader that could not make sense of its text (the current drive was unknown).
  bool Failed() const { return m_failed; }

 protected:
  int32_t Size() const { return static_cast<int32_t>(m_text->size()); }
  char At(int32_t pos) const { return (*m_text)[static_cast<size_t>(pos)]; }
  const std::string* m_text;
  // Set only by the Windows reader when it cannot find the current drive; BuildFromReader checks
  // it after each component.
  bool m_failed = false;
};

// The classic colon-separated form: an empty component is the up-level name.
class PathFormatReaderMac : public PathFormatReader {
 public:
  using PathFormatReader::PathFormatReader;
  char Separator() const override { return ':'; }
  // A leading colon makes the text relative, and an empty text is absolute. Otherwise the text is
  // absolute exactly when a colon follows the first component, so "Disk:Folder" is absolute and
  // "File" is relative. Empty components stay empty names, which Append treats as up-levels.
  int32_t GetKind() override {
    if (!m_text->empty() && At(0) == ':') return kPathRelative;
    if (m_text->empty()) return kPathAbsolute;
    int32_t start = FirstComponentStart();
    return (start >= 0 && FindSeparator(start) >= 0) ? kPathAbsolute : kPathRelative;
  }
};

// Readers in which "." and empty components vanish and ".." is the up-level name.
class PathFormatReaderDotted : public PathFormatReader {
 public:
  using PathFormatReader::PathFormatReader;
  // Empty and "." components are passed over both here and, for relative texts, at the first
  // component, so "a//./b" reads as "a", "b".
  void Next(int32_t& start, int32_t& length) override {
    PathFormatReader::Next(start, length);
    SkipDotComponents(start, length);
  }
  void First(int32_t& start, int32_t& length) override {
    PathFormatReader::First(start, length);
    if (GetKind() == kPathRelative) SkipDotComponents(start, length);
  }
  void GetComponent(int32_t& start, int32_t& length, std::string& name) override {
    Extract(start, length, name);
    // ".." becomes the empty name, which Append treats as one level up.
    if (name == "..") name.clear();
  }
  virtual void SkipDotComponents(int32_t& start, int32_t& length) {
    if (start < 0 || start >= Size()) return;
    // Skipping calls the overridable Next, which skips again, so a run of empty or "." components
    // vanishes as a whole.
    if (length == 0 || (length == 1 && At(start) == '.')) Next(start, length);
  }
};

class PathFormatReaderUnix : public PathFormatReaderDotted {
 public:
  using PathFormatReaderDotted::PathFormatReaderDotted;
  char Separator() const override { return '/'; }
  // Every byte counts as one character, so multibyte sequences are not consulted.
  int32_t NextCharPos(int32_t pos) override { return pos + 1; }
  int32_t GetKind() override {
    // An empty text or a leading "/" is absolute; a text longer than two bytes that starts with
    // two backslashes is UNC; anything else is relative.
    if (m_text->empty() || At(0) == '/') return kPathAbsolute;
    if (Size() <= 2) return kPathRelative;
    if (At(0) == '\\' && At(1) == '\\') return kPathUNC;
    return kPathRelative;
  }

 private:
  std::string m_scratch;
};

class PathFormatReaderPlatformIndependent : public PathFormatReaderDotted {
 public:
  using PathFormatReaderDotted::PathFormatReaderDotted;
  char Separator() const override { return '/'; }
  // A text starting with two separators, at least five bytes long and with another separator after
  // position 2, is UNC. Any other text with a leading separator and more after it is absolute.
  int32_t GetKind() override {
    if (!m_text->empty() && IsSeparatorAt(0) && Size() > 1) {
      if (Size() >= 5 && IsSeparatorAt(1) && FindSeparator(2) >= 0) return kPathUNC;
      return kPathAbsolute;
    }
    return m_text->empty() ? kPathAbsolute : kPathRelative;
  }
  void First(int32_t& start, int32_t& length) override {
    // Dotted texts take the usual first component; UNC texts are handled below.
    if (GetKind() != kPathUNC) {
      PathFormatReaderDotted::First(start, length);
      return;
    }
    // The first component of a UNC path is the server and the share.
    start = 0;
    int32_t server = FindSeparator(2);
    int32_t share = server >= 0 ? FindSeparator(server + 1) : -1;
    // In "//srv/shr/d" the server separator is at 5 and the share separator at 9, so the first
    // component is (0,9) "//srv/shr" and Next continues at 10 with "d". Without a share separator
    // the component runs to the end.
    length = share >= 0 ? share : Size();
  }
  void GetComponent(int32_t& start, int32_t& length, std::string& name) override {
    PathFormatReaderDotted::GetComponent(start, length, name);
    // Only the first component of a UNC text is rewritten: its two leading separators and the one
    // between server and share become backslashes, so "//srv/shr" is stored as "\\srv\shr".
    if (start != 0 || GetKind() != kPathUNC) return;
    if (IsSeparatorAt(0) && name.size() > 0) name[0] = '\\';
    if (IsSeparatorAt(1) && name.size() > 1) name[1] = '\\';
    int32_t server = FindSeparator(2);
    if (server >= 0 && server < length)
      name[static_cast<size_t>(server)] = '\\';
    else
      name += '\\';
  }
};

class PathFormatReaderWin : public PathFormatReaderPlatformIndependent {
 public:
  // The kind is decided once here, after which Separator is the backslash. A leading backslash in
  // a text of at least three bytes gives UNC when a second follows, else absolute; "C:\x" is
  // absolute through the colon before the first backslash; an empty text or a short one starting
  // with a backslash is absolute. Otherwise a colon before any backslash, as in "C:foo", makes the
  // text absolute, while "foo\bar" stays relative.
  explicit PathFormatReaderWin(const std::string* text) : PathFormatReaderPlatformIndependent(text) {
    m_kind = kPathRelative;
    int32_t b = FindSeparator(0);
    if (Size() >= 3 && b == 0) {
      m_kind = IsSeparatorAt(1) ? kPathUNC : kPathAbsolute;
    } else if (b >= 2 && At(b - 1) == ':') {
      m_kind = kPathAbsolute;
    } else if (m_text->empty() || b == 0) {
      m_kind = kPathAbsolute;
    } else {
      int32_t c = FindColon(0);
      if (c >= 0 && (b < 0 || c < b)) m_kind = kPathAbsolute;
    }
  }
  char Separator() const override { return '\\'; }
  int32_t GetKind() override { return m_kind; }
  // A leading backslash is not skipped, so "\foo" gets an empty first component, which
  // GetComponent fills with the current drive.
  int32_t FirstComponentStart() override { return 0; }
  void First(int32_t& start, int32_t& length) override {
    PathFormatReaderPlatformIndependent::First(start, length);
    // An absolute first component ends at its first colon: "C:\x" first reads (0,2) "C:" and is
    // cut to (0,1) "C", and "C:foo" is cut from five bytes to "C".
    if (m_kind != kPathAbsolute || start < 0 || length < 0) return;
    int32_t c = FindColon(start);
    int32_t cut = c >= 0 ? c : FindSeparator(start);
    if (cut >= 0 && cut < start + length) length = cut - start;
  }
  // The drive component is a single letter, so after it Next lands on the colon-run that follows.
  // In "C::foo" it first gets (2,4) ":foo"; the colon run ends at 3, so the range becomes (3,3)
  // "foo". In "C:\x" it gets the empty (2,0), which SkipDotComponents passes over to "x".
  void Next(int32_t& start, int32_t& length) override {
    PathFormatReader::Next(start, length);
    // Repeated colons after a drive letter belong to no component.
    int32_t firstSep = FindSeparator(0);
    int32_t limit = firstSep >= 0 ? firstSep : start + length;
    int32_t c = FindColon(0);
    if (c >= 0 && c < limit) {
      int32_t i = c;
      while (i < Size() && At(i) == ':') i = NextCharPos(i);
      if (start < i && start + length > i) {
        length = start + length - i;
        start = i;
      }
    }
    SkipDotComponents(start, length);
  }
  // Trailing colons of an absolute first component are stripped. When nothing is left, as for
  // "\foo", the drive letter of the current directory is used. The reader is marked failed when
  // that call fails, when the directory does not fit the buffer, or when it starts with a
  // backslash or is empty.
  void GetComponent(int32_t& start, int32_t& length, std::string& name) override {
    PathFormatReaderPlatformIndependent::GetComponent(start, length, name);
    if (start != 0 || m_kind != kPathAbsolute) return;
    while (!name.empty() && name.back() == ':') name.pop_back();
    if (name.empty()) {
      // A text that starts with one backslash is on the current drive.
      char dir[260];
      uint32_t n = GetCurrentDirectoryA(sizeof(dir), dir);
      if (n == 0 || n >= sizeof(dir) || dir[0] == '\\' || dir[0] == 0)
        m_failed = true;
      else
        name.assign(1, dir[0]);
    }
  }
  // Walks by characters, as FindSeparator does, and returns -1 when there is no colon.
  int32_t FindColon(int32_t from) {
    for (int32_t p = from; p >= 0 && p < Size(); p = NextCharPos(p))
      if (At(p) == ':') return p;
    return -1;
  }

 private:
  // Fixed by the constructor; GetKind only returns it.
  int32_t m_kind;
};

// The path starts from the standard root of the reader's kind, and each component goes through
// Append, so up-level names pop or stack there. A failed reader empties the result and gives
// kBadArgument, as does a final path that IsValid rejects, such as a UNC path with no components.
// Exceptions from Append become error codes.
ZvErr BuildFromReader(PathFormatReader& reader, PathRef& result) {
  try {
    result = PathRef(static_cast<uint32_t>(reader.GetKind()));
    int32_t start = 0, length = 0;
    std::string name;
    for (reader.First(start, length); reader.IsValidRange(start, length); reader.Next(start, length)) {
      reader.GetComponent(start, length, name);
      if (reader.Failed()) {
        result = PathRef();
        return kBadArgument;
      }
      result.Append(name);
    }
    return result.IsValid() ? kNoError : kBadArgument;
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

// The reader and printer of a format name; -1 for an unknown name.
enum class FormatFamily { kWin, kUnix, kIndependent, kAgnostic, kUnknown };

// Names are matched with strcmp, so format must not be null. The display, command-line and DOS
// names share the Windows printer and reader but cache their texts separately, while the
// independent and agnostic names print alike and share a cache key. For an unknown name *cacheKey
// is left unchanged.
FormatFamily FamilyOf(const char* format, const char** cacheKey) {
  struct Entry {
    const char* name;
    FormatFamily family;
    const char* key;
  };
  static const Entry kEntries[] = {
      {kPathFormatDisplay, FormatFamily::kWin, "internal_display"},
      {kPathFormatCommandLine, FormatFamily::kWin, "internal_commandline"},
      {kPathFormatDos, FormatFamily::kWin, "internal_dos"},
      {kPathFormatUnix, FormatFamily::kUnix, "internal_unix"},
      {kPathFormatPlatformIndependent, FormatFamily::kIndependent, "internal_platformindependent"},
      {kPathFormatPlatformAgnostic, FormatFamily::kAgnostic, "internal_platformindependent"},
  };
  for (const Entry& e : kEntries)
    if (std::strcmp(format, e.name) == 0) {
      if (cacheKey) *cacheKey = e.key;
      return e.family;
    }
  return FormatFamily::kUnknown;
}

// A leading "/" picks the UNIX reader, and a colon directly followed by a backslash, with no slash
// before it, picks the Windows reader. Otherwise all three readers are tried, and the successful
// one with the most components wins, earlier ones taking ties. "a:b" reads as two components under
// Windows and the colon form but one under UNIX, so the Windows result is kept.
ZvErr ParseAgnostic(const std::string& text, PathRef& result) {
  auto find = [&](char ch) -> int32_t {
    size_t p = text.find(ch);
    return p == std::string::npos ? -1 : static_cast<int32_t>(p);
  };
  int32_t c = find(':'), b = find('\\'), s = find('/');
  if (s == 0) {
    PathFormatReaderUnix r(&text);
    return BuildFromReader(r, result);
  }
  if (c >= 0 && b >= 0 && c + 1 == b && (s < 0 || s > c)) {
    PathFormatReaderWin r(&text);
    return BuildFromReader(r, result);
  }
  PathRef win, mac, unix;
  PathFormatReaderWin rw(&text);
  PathFormatReaderMac rm(&text);
  PathFormatReaderUnix ru(&text);
  ZvErr ew = BuildFromReader(rw, win);
  ZvErr em = BuildFromReader(rm, mac);
  ZvErr eu = BuildFromReader(ru, unix);
  const PathRef* best = nullptr;
  for (auto [err, p] : {std::pair<ZvErr, const PathRef*>{ew, &win}, {em, &mac}, {eu, &unix}})
    if (err == kNoError && (!best || p->Depth() > best->Depth())) best = p;
  // When all three fail, the Windows reader's error is returned.
  if (!best) return ew;
  result = *best;
  return kNoError;
}

}  // namespace

// --- Printing -----------------------------------------------------------------------------

ZvErr ToStringNoThrowCore(const PathItemElement* node, PathTextFormat& format, std::string* out,
                          const char* cacheKey, const std::vector<bool>* elision) {
  try {
    // Elision applies only when it holds one flag per component and there is at least one
    // component.
    const uint32_t count = node ? node->Depth() : 0;
    const bool elide = elision && elision->size() == count && count != 0;
    ZVAppInterface* app = ZVApp();
    // The cache is bypassed under the engine named in the app check, for a null node, when eliding
    // and without a cache key.
    const bool useCache = !(app && app->IsQxrtEngine()) && node && !elide && cacheKey;
    if (useCache) {
      ThMutexLocker hold(PathNodeLock());
      PathRef::CachedItem* item =
          FindCacheItem(const_cast<PathItemElement*>(node), cacheKey, "CachedPathString", 1, nullptr);
      if (item) {
        *out = static_cast<CachedPathString*>(item)->Text();
        return kNoError;
      }
    }
    std::string scratch;
    // The root's kind picks the Begin call. Any other kind clears the text and returns
    // kBadArgument, except that a null node prints as empty without error.
    switch (KindOfElement(node)) {
      case kPathAbsolute:
        format.BeginAbsolute(*out, count);
        break;
      case kPathRelative:
        format.BeginRelative(*out, count);
        break;
      case kPathUNC:
        format.BeginUNC(*out, scratch, count);
        break;
      default:
        out->clear();
        return node ? kBadArgument : kNoError;
    }
    // The components from the root down.
    std::vector<const PathItemElement*> chain(count);
    const PathItemElement* e = node;
    // Filled from the leaf upward, so chain[0] is the component nearest the root.
    for (uint32_t j = count; j-- > 0; e = e->Parent()) chain[j] = e;
    auto elided = [&](uint32_t j) { return elide && (*elision)[j]; };
    // A run of elided components prints one ellipsis with no separators inside the run. Flags
    // {0,1,1,0} over "a", "b", "c", "d" on a relative UNIX path print "a/.../d".
    for (uint32_t j = 0; j < count; ++j) {
      if (elided(j)) {
        if (j == 0 || !elided(j - 1)) format.AppendEllipsis(*out);
      } else if (!chain[j]->Name().empty()) {
        format.AppendName(*out, chain[j]->Name(), j);
      } else {
        format.AppendUpLevel(*out, j, count);
      }
      if (j + 1 == count)
        format.Finish(*out, count);
      else if (!(elided(j) && elided(j + 1)))
        format.AppendSeparator(*out);
    }
    // The text is stored under the node lock, and the new item is deleted only when SetCacheItem
    // reports an error.
    if (useCache) {
      CachedPathString* item = new CachedPathString();
      item->Set(kTextCacheLifetime, *out);
      ThMutexLocker hold(PathNodeLock());
      ZvErr err = SetCacheItem(const_cast<PathItemElement*>(node), cacheKey, item);
      if (err) {
        delete item;
        return err;
      }
    }
    return kNoError;
  } catch (...) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

ZvErr PathRef::PrintByFormatName(StringType* out, const char* format) const {
  if (!out || !format) return kBadArgument;
  const char* key = nullptr;
  FormatFamily family = FamilyOf(format, &key);
  switch (family) {
    case FormatFamily::kWin: {
      // The command-line form also requires a valid path with at least one component.
      if (std::strcmp(format, kPathFormatCommandLine) == 0 && (!m_element || Depth() < 1 || !IsValid()))
        return kBadArgument;
      PathTextFormatWin f;
      return ToStringNoThrowCore(m_element, f, out, key, nullptr);
    }
    case FormatFamily::kUnix: {
      PathTextFormatUNIX f;
      return ToStringNoThrowCore(m_element, f, out, key, nullptr);
    }
    case FormatFamily::kIndependent:
    case FormatFamily::kAgnostic: {
      PathTextFormatPlatformIndependent f;
      return ToStringNoThrowCore(m_element, f, out, key, nullptr);
    }
    default:
      // Unknown format names print nothing and return kNotSupported.
      return kNotSupported;
  }
}

// The text lives in m_text and is overwritten by the next ToString, so the returned reference
// lasts until then, ShrinkText or destruction. On failure the buffer is cleared before throwing.
const PathRef::StringType& PathRef::ToString(const char* format) {
  if (!m_text) {
    m_text = new (std::nothrow) StringType();
    if (!m_text) throw QXExcept(kOutOfMemory, "PathRef ToString", __FILE__, __LINE__);
  }
  ZvErr err = PrintByFormatName(m_text, format);
  if (err) {
    m_text->clear();
    throw QXExcept(err, "PathRef ToString", __FILE__, __LINE__);
  }
  return *m_text;
}

// --- Parsing -------------------------------------------------------------------------------

PathRef::PathRef(const StringType& text, const char* format) : m_element(nullptr), m_text(nullptr) {
  // An empty text leaves the handle with no element.
  if (text.empty()) {
    PathItemElement* none = nullptr;
    PathItemStorage::GetStandard(kPathNotAPath, &none);
    return;
  }
  ZvErr err = kNotSupported;
  PathRef result;
  // A null or unknown format leaves err at kNotSupported, which throws below.
  switch (format ? FamilyOf(format, nullptr) : FormatFamily::kUnknown) {
    case FormatFamily::kWin: {
      PathFormatReaderWin r(&text);
      err = BuildFromReader(r, result);
      break;
    }
    case FormatFamily::kUnix: {
      PathFormatReaderUnix r(&text);
      err = BuildFromReader(r, result);
      break;
    }
    case FormatFamily::kIndependent: {
      PathFormatReaderPlatformIndependent r(&text);
      err = BuildFromReader(r, result);
      break;
    }
    case FormatFamily::kAgnostic:
      err = ParseAgnostic(text, result);
      break;
    default:
      break;
  }
  if (err) throw QXExcept(err, "PathRef from string constructor", __FILE__, __LINE__);
  // The built path is retained into this handle; result drops its own reference when it goes out
  // of scope.
  AssignElement(result.m_element, kRetain, false);
}
