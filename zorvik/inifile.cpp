// The INI-file library: an ordered document of sections, keys and comment
// lines read from and written back to an INI file, with change detection by
// last-write time and saving through a temporary file that replaces the
// target. The preferences-file store keeps the application's preferences
// through it.
//
// File contents are untrusted: every byte sequence loads into some document
// or fails with a status, and no line may grow the line buffer beyond
// kIniMaxLineLength.
#include "zorvik/inifile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorvik/DebugStream.h"
#include "zorvik/KeyedHash.h"
#include "zorvik/PlatformFileReplace.h"
#include "zorvik/PlatformFiles.h"
#include "zorvik/StringConverters.h"

namespace {

// A line kept verbatim from the file, such as a comment, a blank line or an unparsable line, with
// its 1-based line number; it is written back unchanged.
struct IniCommentLine {
  std::string text;
  int32_t line;
};
using CommentList = std::vector<IniCommentLine>;

// One name=value entry. line is the file line it was last read from, or -1 when made in memory.
// quote is 0 or the quote character stripped on load, which is written back around the value.
struct IniKey {
  std::string name;
  std::string value;
  CommentList comments;
  int32_t line = -1;
  char quote = 0;
};

// sorted copies the document flag and decides whether keys are binary-searched and inserted in
// name order. line is -1 for a section made in memory, which changes the blank lines written
// around it.
struct IniSection {
  std::string name;
  std::vector<IniKey> keys;
  CommentList comments;
  bool sorted = false;
  int32_t line = -1;
};

// The name of the section that holds keys read before any header when colon syntax is on; a
// section of this name is written without a header line.
constexpr const char* kOrphanSection = "(null)";
constexpr uint32_t kIdNotAFile = 0x5425b7b2;
// Bytes asked of ReadFile on each refill of the line buffer.
constexpr size_t kChunkSize = 2084;

// The default locale's isspace and toupper, byte-wise.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// ASCII only: bytes outside a to z, including those at 0x80 and above, come back unchanged, so
// names that differ only in non-ASCII case stay distinct.
unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// True for an empty string too, so empty and whitespace-only comment lines count alike.
bool IsBlankText(const std::string& s) {
  for (char c : s)
    if (!IsSpace(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// sorted keeps sections and keys in name order once set. replaceDuplicates makes a repeated name
// reuse the existing entry, both on load and in IniSetValue. A lineWidth of -1 means no wrapping,
// and a splitChar of 0 means pieces may break at any byte.
struct IniDocument {
  std::vector<IniSection> sections;
  CommentList trailing;
  int32_t cached = -1;  // index of the section of the last lookup by name
  bool sorted = false;
  bool replaceDuplicates = true;
  bool caseSensitive = false;
  int32_t lineWidth = 80;
  int32_t splitChar = 0;
  uint32_t writeOptions = kIniWriteSpacedEquals | kIniWriteTempInFolder | kIniWriteSafeSave;
  uint32_t readOptions = kIniReadStripDoubleQuotes;
  std::string fileName;
  uint64_t fileTime = 0;

  // Negative, 0 or positive: the order of names under the case flag.
  int Compare(const std::string& a, const std::string& b) const {
    // Case-sensitive names compare byte for byte with no trimming, so ' a' and 'a' differ.
    if (caseSensitive) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    // Otherwise both names are compared between their first and last non-space bytes, with ASCII
    // letters folded to upper case: ' abc' and 'ABC ' compare equal.
    size_t ab = 0, ae = a.size(), bb = 0, be = b.size();
    while (ab < ae && IsSpace(static_cast<unsigned char>(a[ab]))) ++ab;
    while (ae > ab && IsSpace(static_cast<unsigned char>(a[ae - 1]))) --ae;
    while (bb < be && IsSpace(static_cast<unsigned char>(b[bb]))) ++bb;
    while (be > bb && IsSpace(static_cast<unsigned char>(b[be - 1]))) --be;
    for (; ab < ae && bb < be; ++ab, ++bb) {
      const unsigned char x = Upper(static_cast<unsigned char>(a[ab]));
      const unsigned char y = Upper(static_cast<unsigned char>(b[bb]));
      if (x != y) return x < y ? -1 : 1;
    }
    if (ab == ae && bb == be) return 0;
    // When one trimmed name is a prefix of the other, the shorter sorts first, so 'AB' comes
    // before 'ABC'.
    return ab == ae ? -1 : 1;
  }

  template <class T>
  int32_t Find(const std::vector<T>& items, const std::string& name, bool sortedItems) const {
    // A sorted vector is binary-searched for the first entry not below name, which must then
    // compare equal. When duplicates are present, the first of them is found either way.
    if (sortedItems) {
      auto it = std::lower_bound(items.begin(), items.end(), name,
                                 [this](const T& item, const std::string& n) { return Compare(item.name, n) < 0; });
      if (it != items.end() && Compare(it->name, name) == 0) return static_cast<int32_t>(it - items.begin());
      return -1;
    }
    for (size_t i = 0; i < items.size(); ++i)
      if (Compare(items[i].name, name) == 0) return static_cast<int32_t>(i);
    return -1;
  }

  template <class T>
  size_t InsertPosition(const std::vector<T>& items, const std::string& name, bool sortedItems) const {
    // An unsorted vector appends. In a sorted one, upper_bound places a new name after every entry
    // that compares equal, so duplicates keep the order in which they were added.
    if (!sortedItems) return items.size();
    auto it = std::upper_bound(items.begin(), items.end(), name,
                               [this](const std::string& n, const T& item) { return Compare(n, item.name) < 0; });
    return static_cast<size_t>(it - items.begin());
  }

  IniSection* FindSection(const char* name) {
    if (!name) return nullptr;
    const std::string n(name);
    // The cached index is bounds-checked and its name compared again, so a stale index after an
    // erase or a rename only costs the full search.
    if (cached >= 0 && static_cast<size_t>(cached) < sections.size() && Compare(sections[cached].name, n) == 0)
      return &sections[cached];
    const int32_t i = Find(sections, n, sorted);
    if (i < 0) return nullptr;
    cached = i;
    return &sections[i];
  }

  IniKey* FindKey(IniSection* s, const char* key) {
    if (!s || !key) return nullptr;
    const int32_t i = Find(s->keys, std::string(key), s->sorted);
    return i < 0 ? nullptr : &s->keys[i];
  }

  // Adds a section (at the end, or in name order when sorted) and returns
  // its index.
  size_t AddSection(IniSection&& s) {
    const size_t pos = InsertPosition(sections, s.name, sorted);
    sections.insert(sections.begin() + static_cast<ptrdiff_t>(pos), std::move(s));
    // Insertion shifts later sections, so the cached index is dropped.
    cached = -1;
    return pos;
  }

  IniKey& AddKey(IniSection& s, IniKey&& k) {
    const size_t pos = InsertPosition(s.keys, k.name, s.sorted);
    s.keys.insert(s.keys.begin() + static_cast<ptrdiff_t>(pos), std::move(k));
    return s.keys[pos];
  }
};

namespace {

// FILETIME's two 32-bit halves form one 64-bit count; only equality of these values is used, by
// IniFileChanged.
uint64_t FileTimeValue(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The last-write time of a file, or false when it cannot be found.
bool LastWriteTime(const std::u16string& name, uint64_t* time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(name.c_str(), &data)) return false;
  *time = FileTimeValue(data.ftLastWriteTime);
  return true;
}

// --- Line reading -----------------------------------------------------------------

class LineReader {
 public:
  // first holds the bytes already read after any byte-order mark; they are consumed before the
  // first ReadFile.
  LineReader(HANDLE file, const uint8_t* first, size_t firstCount) : m_file(file) {
    m_buf.assign(first, first + firstCount);
  }

  // 1 a line was read into `line`, 0 end of the file, or a failure result.
  int32_t Next(std::string* line) {
    line->clear();
    bool first = true;
    for (;;) {
      // The buffer is refilled when used up. At end of file, a line already begun is returned, so
      // a last line without a line end still counts; a line with no bytes yet means end of file.
      if (m_pos == m_buf.size()) {
        const int32_t r = Fill();
        if (r < 0) return r;
        if (r == 0) return (first ? 0 : 1);
      }
      const char c = static_cast<char>(m_buf[m_pos++]);
      // CR, LF and NUL all end a line.
      const bool isEnd = c == '\n' || c == '\r' || c == '\0';
      if (first) {
        first = false;
        // The second half of a CR LF or LF CR pair.
        if (isEnd && c != m_previousEnd) {
          m_previousEnd = 0;
          first = true;
          continue;
        }
      }
      if (isEnd) {
        m_previousEnd = c;
        return 1;
      }
      // A line reaching kIniMaxLineLength bytes fails the whole load rather than being cut short.
      if (line->size() >= static_cast<size_t>(kIniMaxLineLength)) {
        DbgReport(__FILE__, __LINE__, kDbgInfo2, 0x1e7a0c31, "INI file line too long; the file is not read.");
        return kIniErrRead;
      }
      line->push_back(c);
    }
  }

 private:
  int32_t Fill() {
    // The buffer is sized to a full chunk for the read and shrunk to the bytes received. A failed
    // read empties it, so m_pos and the size stay equal.
    m_buf.resize(kChunkSize);
    m_pos = 0;
    uint32_t got = 0;
    if (!ReadFile(m_file, m_buf.data(), static_cast<uint32_t>(kChunkSize), &got, nullptr)) {
      m_buf.clear();
      return kIniErrRead;
    }
    m_buf.resize(got);
    return got ? 1 : 0;
  }

  HANDLE m_file;
  std::vector<uint8_t> m_buf;
  size_t m_pos = 0;
  // The end byte that closed the last line, or 0 once a pair has been completed.
  char m_previousEnd = 0;
};

// --- Parsing ------------------------------------------------------------------------

// Attaches gathered comment lines: a run of empty lines before the first
// non-empty one shrinks to the first line.
CommentList TakeGathered(CommentList* gathered) {
  // Only index 0 of a leading run of blank lines survives: [blank, blank, ;a, blank] becomes
  // [blank, ;a, blank]. The gathered list is emptied so that the next entry starts fresh.
  CommentList out;
  out.reserve(gathered->size());
  bool seenText = false;
  for (size_t i = 0; i < gathered->size(); ++i) {
    IniCommentLine& c = (*gathered)[i];
    const bool empty = IsBlankText(c.text);
    if (!seenText && empty && i > 0) continue;
    if (!empty) seenText = true;
    out.push_back(std::move(c));
  }
  gathered->clear();
  return out;
}

// The number after " Line" in a continued key's name, or -1 when the name is
// not a piece; `base` receives the name before " Line".
int64_t PieceNumber(const std::string& name, std::string* base) {
  // The first ' Line' in the name is used. 'Path Line0002' gives 2 with base 'Path'; 'Path Line',
  // 'Path Line2x' and numbers above INT32_MAX give -1.
  const size_t at = name.find(" Line");
  if (at == std::string::npos) return -1;
  const size_t digits = at + 5;
  if (digits >= name.size()) return -1;
  int64_t n = 0;
  for (size_t i = digits; i < name.size(); ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
    // Checked after each digit, so n cannot overflow.
    if (n > INT32_MAX) return -1;
  }
  if (base) *base = name.substr(0, at);
  return n;
}

// Joins every run of continued pieces into one key, in one pass that moves
// each kept key once.
void MergeContinuedKeys(IniDocument* doc, IniSection& s) {
  std::vector<IniKey>& keys = s.keys;
  size_t kept = 0;
  for (size_t i = 0; i < keys.size();) {
    size_t next = i + 1;
    std::string base;
    // A run starts only at piece 1. It takes each following key whose piece number is not 1 and
    // whose base compares equal, in vector order; gaps in the numbers are not checked. 'A
    // Line0001=ab' and 'A Line0002=cd' become 'A=abcd'. Pieces with no piece 1 before them stay
    // separate keys.
    if (PieceNumber(keys[i].name, &base) == 1) {
      for (; next < keys.size(); ++next) {
        std::string otherBase;
        const int64_t n = PieceNumber(keys[next].name, &otherBase);
        if (n < 0 || n == 1 || doc->Compare(base, otherBase) != 0) break;
        keys[i].value += keys[next].value;
      }
      keys[i].name = std::move(base);
    }
    // Kept keys slide down over the absorbed pieces, and the tail is erased once at the end.
    if (kept != i) keys[kept] = std::move(keys[i]);
    ++kept;
    i = next;
  }
  keys.erase(keys.begin() + static_cast<ptrdiff_t>(kept), keys.end());
}

// stable_sort keeps entries with equal names, which occur when duplicates are not replaced, in
// their previous relative order. Positions change, so the cached section index is dropped.
void SortDocument(IniDocument* doc) {
  doc->sorted = true;
  auto byName = [doc](const auto& a, const auto& b) { return doc->Compare(a.name, b.name) < 0; };
  std::stable_sort(doc->sections.begin(), doc->sections.end(), byName);
  for (IniSection& s : doc->sections) {
    s.sorted = true;
    std::stable_sort(s.keys.begin(), s.keys.end(), byName);
  }
  doc->cached = -1;
}

// Finds the sections and keys read so far by name while a file loads, so
// that a line costs the same however many sections and keys came before it.
// Names hash as the document compares them, with the process's keyed hash
// (KeyedHash.h): a file cannot be made of names that all meet in one chain.
// Loading only appends, so the positions it keeps stay valid.
class LoadIndex {
 public:
  explicit LoadIndex(const IniDocument* doc) : m_doc(doc) {}

  // The position of the section of that name, or -1.
  int32_t FindSection(const std::string& name) const {
    // Different names can share a hash, so each candidate is confirmed with the document's own
    // comparison.
    auto range = m_sections.equal_range(Hash(name));
    for (auto it = range.first; it != range.second; ++it)
      if (m_doc->Compare(m_doc->sections[static_cast<size_t>(it->second)].name, name) == 0) return it->second;
    return -1;
  }
  void AddSection(const std::string& name, int32_t position) { m_sections.emplace(Hash(name), position); }

  // The position of the key of that name in the section at `section`, or -1.
  int32_t FindKey(int32_t section, const std::string& name) const {
    const std::vector<IniKey>& keys = m_doc->sections[static_cast<size_t>(section)].keys;
    auto range = m_keys.equal_range(KeySlot(section, name));
    for (auto it = range.first; it != range.second; ++it)
      if (m_doc->Compare(keys[static_cast<size_t>(it->second)].name, name) == 0) return it->second;
    return -1;
  }
  void AddKey(int32_t section, const std::string& name, int32_t position) {
    m_keys.emplace(KeySlot(section, name), position);
  }

 private:
  // The bytes that the document's comparison looks at, eight to a word.
  uint32_t Hash(const std::string& name) const {
    size_t b = 0, e = name.size();
    // Case-insensitive hashing skips the same edge spaces and folds the same letters as Compare,
    // so names that compare equal always hash equal.
    if (!m_doc->caseSensitive) {
      while (b < e && IsSpace(static_cast<unsigned char>(name[b]))) ++b;
      while (e > b && IsSpace(static_cast<unsigned char>(name[e - 1]))) --e;
    }
    ZVKeyedHasher h;
    // The length goes in first, then the bytes, lowest first, packed into 64-bit words, with a
    // partial last word zero-filled. A case-insensitive 'ab' adds 2 and then 0x4241.
    h.AddWord(e - b);
    uint64_t word = 0;
    uint32_t shift = 0;
    for (size_t i = b; i < e; ++i) {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      word |= uint64_t{m_doc->caseSensitive ? c : Upper(c)} << shift;
      shift += 8;
      if (shift == 64) {
        h.AddWord(word);
        word = 0;
        shift = 0;
      }
    }
    if (shift) h.AddWord(word);
    return h.Finish32();
  }
  uint64_t KeySlot(int32_t section, const std::string& name) const {
    // The section position takes the high half and the name hash the low half, so equal key names
    // in different sections fall in different slots.
    return (static_cast<uint64_t>(static_cast<uint32_t>(section)) << 32) | Hash(name);
  }

  const IniDocument* m_doc;
  std::unordered_multimap<uint32_t, int32_t> m_sections;
  std::unordered_multimap<uint64_t, int32_t> m_keys;
};

// Reads the lines into the document, sections and keys in the file's order.
int32_t ReadLines(IniDocument* doc, LineReader& reader) {
  const uint32_t opt = doc->readOptions;
  const bool colon = (opt & kIniReadColonAndOrphanKeys) != 0;
  // Without replacement, every header and key line makes a new entry, so the index lookups are
  // skipped.
  const bool replace = doc->replaceDuplicates;
  LoadIndex index(doc);
  CommentList gathered;
  IniSection* current = nullptr;
  int32_t currentAt = -1;
  // Stays true until the first line that is not blank; blank lines before it are dropped rather
  // than gathered.
  bool onlyEmptySoFar = true;
  int32_t lineNo = 0;
  std::string line;
  for (;;) {
    const int32_t r = reader.Next(&line);
    if (r < 0) return r;
    if (r == 0) break;
    // Line numbers stop at INT32_MAX instead of wrapping.
    if (lineNo < INT32_MAX) ++lineNo;
    size_t p = 0;
    while (p < line.size() && IsSpace(static_cast<unsigned char>(line[p]))) ++p;
    bool handled = false;
    if (p < line.size() && line[p] == ';') {
      // A comment: handled below with the invalid lines.
    } else if (p < line.size() && line[p] == '[') {
      // Text after the closing bracket is ignored. A header with no closing bracket, or with an
      // empty trimmed name, stays unhandled and is treated like a comment.
      const size_t close = line.find(']', p + 1);
      if (close != std::string::npos) {
        std::string name = Trim(line.substr(p + 1, close - p - 1));
        if (!name.empty()) {
          // With replacement, a repeated header reopens the earlier section: later keys join it,
          // and this header's gathered comments and line number replace the earlier ones.
          int32_t found = replace ? index.FindSection(name) : -1;
          if (found < 0) {
            found = static_cast<int32_t>(doc->sections.size());
            index.AddSection(name, found);
            IniSection s;
            s.name = std::move(name);
            s.sorted = doc->sorted;
            doc->sections.push_back(std::move(s));
          }
          currentAt = found;
          // The pointer is taken again after each push_back, because appending may move the
          // sections.
          current = &doc->sections[static_cast<size_t>(found)];
          current->comments = TakeGathered(&gathered);
          current->line = lineNo;
          handled = true;
        }
      }
    } else if (p < line.size()) {
      size_t sep = std::string::npos, sepLen = 1;
      // Colon syntax splits at the first ':' or '=', with ':=' taken as one two-byte separator: 'a
      // := 1' gives the name 'a' and the value '1'.
      if (colon) {
        sep = line.find_first_of(":=", p);
        if (sep != std::string::npos && line[sep] == ':' && sep + 1 < line.size() && line[sep + 1] == '=') sepLen = 2;
      } else {
        sep = line.find('=', p);
      }
      if (sep != std::string::npos) {
        std::string name = line.substr(p, sep - p);
        while (!name.empty() && IsSpace(static_cast<unsigned char>(name.back()))) name.pop_back();
        std::string value = Trim(line.substr(sep + sepLen));
        // A key needs a non-empty name and, unless empty values are allowed, a non-empty trimmed
        // value; otherwise the line is treated like a comment.
        if (!name.empty() && (!value.empty() || (opt & kIniReadEmptyValues))) {
          handled = true;
          // A key before any header goes to the orphan section when colon syntax is on. Without
          // colon syntax the key is dropped, and because handled is already set it is not kept as
          // a comment either.
          if (!current && colon) {
            currentAt = static_cast<int32_t>(doc->sections.size());
            index.AddSection(kOrphanSection, currentAt);
            IniSection s;
            s.name = kOrphanSection;
            s.sorted = doc->sorted;
            doc->sections.push_back(std::move(s));
            current = &doc->sections.back();
          }
          if (current) {
            char quote = 0;
            const size_t n = value.size();
            // Quotes are stripped only when the same kind opens and closes a value of at least two
            // bytes, with double quotes checked first.
            if ((opt & kIniReadStripDoubleQuotes) && n >= 2 && value[0] == '"' && value[n - 1] == '"') {
              quote = '"';
            } else if ((opt & kIniReadStripSingleQuotes) && n >= 2 && value[0] == '\'' && value[n - 1] == '\'') {
              quote = '\'';
            }
            if (quote) value = value.substr(1, n - 2);
            // A repeated key keeps its first position; the later line overwrites its value, quote,
            // comments and line number.
            const int32_t found = replace ? index.FindKey(currentAt, name) : -1;
            IniKey* key = found >= 0 ? &current->keys[static_cast<size_t>(found)] : nullptr;
            if (!key) {
              index.AddKey(currentAt, name, static_cast<int32_t>(current->keys.size()));
              IniKey k;
              k.name = std::move(name);
              current->keys.push_back(std::move(k));
              key = &current->keys.back();
            }
            key->value = std::move(value);
            key->quote = quote;
            key->comments = TakeGathered(&gathered);
            key->line = lineNo;
          }
        }
      }
    }
    if (handled) {
      onlyEmptySoFar = false;
      continue;
    }
    // Comments, unparsable lines and blank lines reach this point. They are gathered only when
    // kept comments are asked for and the document is unsorted; a sorted document keeps none.
    const bool empty = p == line.size();
    if (empty && onlyEmptySoFar) continue;
    onlyEmptySoFar = false;
    if ((opt & kIniReadKeepComments) && !doc->sorted) gathered.push_back({line, lineNo});
  }
  // Lines gathered after the last entry become the trailing comments.
  doc->trailing = std::move(gathered);
  return 0;
}

int32_t Parse(IniDocument* doc, LineReader& reader) {
  // The document is emptied first, so a failed parse leaves only what was read before the failure,
  // not the previous contents.
  doc->sections.clear();
  doc->trailing.clear();
  doc->cached = -1;
  int32_t r = kIniErrNoMemory;
  try {
    r = ReadLines(doc, reader);
    if (r == 0) {
      // A sorted document joins its continued keys in name order.
      if (doc->sorted) SortDocument(doc);
      // The joined name can sort elsewhere than its first piece: 'A B' sorts before 'A Line0001'
      // but after the joined 'A'. That is why the document is sorted again below.
      for (IniSection& s : doc->sections) MergeContinuedKeys(doc, s);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory keeps whatever sections were already parsed.
    r = kIniErrNoMemory;
  }
  // A sorted document stays in name order, whatever part of the file it holds.
  if (doc->sorted) SortDocument(doc);
  return r;
}

// --- Writing ------------------------------------------------------------------------

class Writer {
 public:
  explicit Writer(HANDLE file) : m_file(file) {}
  bool Bytes(const char* data, size_t n) {
    if (m_failed) return false;
    for (size_t i = 0; i < n; ++i) {
      // A line feed inside a text is written as a line end too.
      if (data[i] == '\n') {
        Put('\r');
        Put('\n');
      } else {
        Put(data[i]);
      }
    }
    return !m_failed;
  }
  // Line ends are always written as CR LF.
  bool Line(const std::string& text) {
    Bytes(text.data(), text.size());
    Put('\r');
    Put('\n');
    return !m_failed;
  }
  bool Flush() {
    if (m_failed) return false;
    size_t done = 0;
    while (done < m_buf.size()) {
      uint32_t wrote = 0;
      // Partial writes are continued. A write that reports zero bytes counts as a failure, so the
      // loop cannot spin.
      if (!WriteFile(m_file, m_buf.data() + done, static_cast<uint32_t>(m_buf.size() - done), &wrote, nullptr) ||
          wrote == 0) {
        m_failed = true;
        return false;
      }
      done += wrote;
    }
    m_buf.clear();
    return true;
  }

 private:
  void Put(char c) {
    m_buf.push_back(c);
    // A failed flush here is remembered in m_failed and shows up at the next Bytes, Line or Flush.
    if (m_buf.size() >= 4096) Flush();
  }
  HANDLE m_file;
  std::string m_buf;
  bool m_failed = false;
};

std::string Quoted(char quote, const char* text, size_t len) {
  std::string s;
  if (quote) s += quote;
  s.append(text, len);
  if (quote) s += quote;
  return s;
}

int32_t WriteKey(const IniDocument* doc, Writer& w, const IniKey& k) {
  const std::string sep = (doc->writeOptions & kIniWriteSpacedEquals) ? " = " : "=";
  // The quotes are counted in length, so a quoted value wraps two bytes sooner.
  const size_t quoteLen = k.quote ? 2 : 0;
  const size_t length = k.name.size() + sep.size() + k.value.size() + quoteLen;
  // A width of -1 never wraps. Any other negative width counts as 0, so every key takes the split
  // path, where room is not positive and kIniErrWidthTooSmall is returned.
  if (doc->lineWidth == -1 || length <= static_cast<size_t>(std::max(doc->lineWidth, 0))) {
    return w.Line(k.name + sep + Quoted(k.quote, k.value.data(), k.value.size())) ? 0 : kIniErrWrite;
  }
  // The 12 bytes are the length of ' Line0001 = '. With width 40, name 'Path' and no quotes, room
  // is 24, so a 50-byte value is written as Line0001, Line0002 and Line0003 holding 24, 24 and 2
  // bytes, which loading joins again.
  const int64_t room = static_cast<int64_t>(doc->lineWidth) - static_cast<int64_t>(k.name.size()) - 12 -
                       static_cast<int64_t>(quoteLen);
  if (room <= 0) return kIniErrWidthTooSmall;
  size_t at = 0;
  int32_t piece = 1;
  do {
    size_t take = std::min(static_cast<size_t>(room), k.value.size() - at);
    // With a split character, each piece except the last ends just after the last such character
    // within room; if there is none, the piece takes the full room.
    if (doc->splitChar && at + take < k.value.size()) {
      for (size_t i = take; i > 0; --i) {
        if (k.value[at + i - 1] == static_cast<char>(doc->splitChar)) {
          take = i;
          break;
        }
      }
    }
    char number[16];
    // Numbers are padded to four digits; past 9999 they grow wider, and PieceNumber still reads
    // them.
    std::snprintf(number, sizeof number, "%04d", piece++);
    if (!w.Line(k.name + " Line" + number + sep + Quoted(k.quote, k.value.data() + at, take))) return kIniErrWrite;
    at += take;
  } while (at < k.value.size());
  return 0;
}

int32_t WriteDocument(const IniDocument* doc, Writer& w) {
  // Only WriteKey results and the final Flush are checked; other write failures set the writer's
  // flag and surface at Flush.
  const bool comments = (doc->writeOptions & kIniWriteComments) != 0;
  if (doc->writeOptions & kIniWriteUtf8Bom) w.Bytes("\xEF\xBB\xBF", 3);
  auto writeComments = [&w](const CommentList& list) {
    for (const IniCommentLine& c : list) w.Line(c.text);
  };
  for (size_t i = 0; i < doc->sections.size(); ++i) {
    const IniSection& s = doc->sections[i];
    const bool orphan = s.name == kOrphanSection;
    // With comments on, blank lines from the file come back as comment lines. An extra blank line
    // is therefore written only before a section made in memory that follows one read from the
    // file.
    if (comments && s.line == -1 && i > 0 && doc->sections[i - 1].line >= 0) w.Line("");
    if (!orphan) {
      if (comments) writeComments(s.comments);
      w.Line("[" + s.name + "]");
    }
    for (const IniKey& k : s.keys) {
      if (comments) writeComments(k.comments);
      const int32_t r = WriteKey(doc, w, k);
      if (r) return r;
    }
    // Without comments, a blank line separates every pair of sections. With comments, one is
    // written only after a section made in memory that is not the orphan section.
    if (i + 1 < doc->sections.size() && (!comments || (s.line == -1 && !orphan))) w.Line("");
  }
  if (comments) writeComments(doc->trailing);
  return w.Flush() ? 0 : kIniErrWrite;
}

// The temporary file's name without the folder option: the extension after
// the last "." replaced by "TMP", or ".TMP" appended.
std::string TempNameBeside(const std::string& target) {
  const size_t slash = target.find_last_of("\\/");
  const size_t dot = target.rfind('.');
  // 'dir\prefs.ini' becomes 'dir\prefs.TMP'. 'prefs.ini' with no folder, 'a.b\prefs' with its dot
  // before the last separator, and 'dir\p.TMP' all get '.TMP' appended, so the temporary name
  // never equals the target.
  if (slash == std::string::npos || dot == std::string::npos || dot < slash) return target + ".TMP";
  if (target.compare(dot + 1, std::string::npos, "TMP") == 0) return target + ".TMP";
  return target.substr(0, dot + 1) + "TMP";
}

// Finds and creates the first free "ini$$N.TMP" in the target's folder.
int32_t TempNameInFolder(const std::string& target, std::string* out) {
  const size_t slash = target.find_last_of("\\/");
  // Without a separator the folder part is empty, and the name is relative to the current
  // directory.
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // CREATE_NEW fails if the name exists, so two savers never claim the same temporary file, and
  // the empty file stays for IniSaveFile to reopen. Names run from ini$$0.TMP to ini$$999.TMP; any
  // error other than an existing file ends the search.
  for (int32_t n = 0; n < 1000; ++n) {
    const std::string name = folder + "ini$$" + std::to_string(n) + ".TMP";
    HANDLE h = CreateFileW(NarrowToWide(name.c_str()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      *out = name;
      return 0;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return kIniErrTempCreate;
  }
  return kIniErrNoTempName;
}

// The safe save's check that the target can be written.
bool TargetWritable(const std::u16string& target) {
  // A missing target is probed by creating it and deleting it at once.
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    DeleteFileW(target.c_str());
    return true;
  }
  // An existing target must open for reading and writing with no sharing.
  HANDLE h = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // A pipe or a device is not a file that a saved copy may replace.
  const bool file = GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  return file;
}

std::string Escape(const char* text) {
  std::string out;
  // Tab, line feed, double quote and backslash get two-byte escapes. Other bytes below 0x20 and
  // 0x7F become \xNN, and bytes from 0x80 up pass through, so a tab and byte 0x01 become \t and
  // \x01.
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

bool IsEmptyComment(const IniCommentLine& c) { return IsBlankText(c.text); }

// Puts `moved` in front of `dest`; runs of empty lines at the edges of the
// moved block shrink to one.
void PrependComments(CommentList moved, CommentList* dest) {
  if (moved.empty()) return;
  CommentList out;
  for (size_t i = 0; i < moved.size(); ++i) {
    // An empty line is dropped when the line before it, and everything before that, is empty, so a
    // leading run shrinks to one line.
    if (i > 0 && IsEmptyComment(moved[i]) && IsEmptyComment(moved[i - 1]) &&
        std::all_of(moved.begin(), moved.begin() + static_cast<ptrdiff_t>(i), IsEmptyComment))
      continue;
    out.push_back(std::move(moved[i]));
  }
  size_t skip = 0;
  // With moved [blank, blank, ;x, blank, blank] and dest [blank, ;y], the result is [blank, ;x,
  // blank, ;y].
  if (!out.empty() && IsEmptyComment(out.back())) {
    // The run spanning the junction keeps one empty line.
    size_t runEnd = out.size();
    while (runEnd > 1 && IsEmptyComment(out[runEnd - 2])) --runEnd;
    out.resize(runEnd);
    while (skip < dest->size() && IsEmptyComment((*dest)[skip])) ++skip;
  }
  for (size_t i = skip; i < dest->size(); ++i) out.push_back(std::move((*dest)[i]));
  *dest = std::move(out);
}

}  // namespace

// --- The interface ----------------------------------------------------------------------

IniDocument* IniDocumentNew(int32_t sorted) {
  // Returns null when memory runs out; every other setting takes its member default.
  IniDocument* doc = new (std::nothrow) IniDocument;
  if (doc) doc->sorted = sorted != 0;
  return doc;
}

void IniDocumentFree(IniDocument* doc) { delete doc; }

int32_t IniSetReadOptions(IniDocument* doc, uint32_t options) {
  if (doc) doc->readOptions = options;
  return 1;
}

int32_t IniSetWriteOptions(IniDocument* doc, int32_t lineWidth, int32_t splitChar, uint32_t options) {
  // A splitChar of 0 means no split character. Values outside 0 to 127 are refused before the
  // document is even checked.
  if (splitChar < 0 || splitChar >= 128) return kIniErrSplitChar;
  if (doc) {
    doc->lineWidth = lineWidth;
    doc->splitChar = splitChar;
    doc->writeOptions = options;
  }
  return 1;
}

int32_t IniLoadFile(IniDocument* doc, const char* fileName) {
  if (!doc || !fileName) return kIniErrNoFile;
  try {
    const std::u16string wide = NarrowToWide(fileName);
    const uint32_t attributes = GetFileAttributesW(wide.c_str());
    // A folder opens for reading here but is no file to read.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kIniErrOpenRead;
    // Other readers may share the file while it loads; writers may not.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, 1, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const uint32_t e = GetLastError();
      // A missing file or folder and bad names map to kIniErrNoFile, and every other open error
      // maps to kIniErrOpenRead.
      return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME) ? kIniErrNoFile
                                                                                                 : kIniErrOpenRead;
    }
    // A pipe or a device would block the load or feed it without end.
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdNotAFile);
      ds << "INI file is not a regular file; it is not read: " << fileName;
      ds.Process();
      return kIniErrOpenRead;
    }
    uint64_t time = 0;
    if (!LastWriteTime(wide, &time)) time = 0;
    uint8_t head[4];
    uint32_t got = 0;
    size_t have = 0;
    // Up to four bytes are read for the byte-order mark, looping over short reads; a shorter file
    // just gives fewer.
    while (have < 4) {
      if (!ReadFile(h, head + have, static_cast<uint32_t>(4 - have), &got, nullptr)) {
        CloseHandle(h);
        return kIniErrRead;
      }
      if (got == 0) break;
      have += got;
    }
    auto starts = [&](const char* mark, size_t n) { return have >= n && std::memcmp(head, mark, n) == 0; };
    // UTF-32 and UTF-16 marks in either byte order are refused. A UTF-8 mark is skipped, and the
    // remaining head bytes seed the reader.
    if (starts("\xFF\xFE\x00\x00", 4) || starts("\x00\x00\xFE\xFF", 4) || starts("\xFF\xFE", 2) ||
        starts("\xFE\xFF", 2)) {
      CloseHandle(h);
      return kIniErrUnicodeFile;
    }
    const size_t skip = starts("\xEF\xBB\xBF", 3) ? 3 : 0;
    LineReader reader(h, head + skip, have - skip);
    const int32_t r = Parse(doc, reader);
    CloseHandle(h);
    // Name and time are recorded only on success, so after a failed parse IniFileChanged still
    // compares against the earlier file.
    if (r == 0) {
      doc->fileName = fileName;
      doc->fileTime = time;
    }
    return r;
  } catch (const std::bad_alloc&) {
    return kIniErrNoMemory;
  }
}

int32_t IniSaveFile(IniDocument* doc, const char* fileName) {
  if (!doc || !fileName || !*fileName) return kIniErrNoFile;
  try {
    const std::string target(fileName);
    const std::u16string wideTarget = NarrowToWide(fileName);
    const bool safe = (doc->writeOptions & kIniWriteSafeSave) != 0;
    std::string writing = target;
    // A safe save writes a temporary file and moves it over the target. Otherwise the target
    // itself is opened with CREATE_ALWAYS and truncated.
    if (safe) {
      if (!TargetWritable(wideTarget)) return kIniErrNotWritable;
      if (doc->writeOptions & kIniWriteTempInFolder) {
        const int32_t r = TempNameInFolder(target, &writing);
        if (r) return r;
      } else {
        writing = TempNameBeside(target);
      }
    }
    const std::u16string wideWriting = NarrowToWide(writing.c_str());
    HANDLE h = CreateFileW(wideWriting.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // Of the two temporary names, only the one in the folder was created beforehand, by
      // TempNameInFolder, so only it is removed here.
      if (safe && (doc->writeOptions & kIniWriteTempInFolder)) DeleteFileW(wideWriting.c_str());
      return kIniErrOpenWrite;
    }
    Writer w(h);
    int32_t r = WriteDocument(doc, w);
    // With the flush option, FlushFileBuffers must also succeed.
    if (r == 0 && (doc->writeOptions & kIniWriteFlush) && !FlushFileBuffers(h)) r = kIniErrWrite;
    CloseHandle(h);
    if (r) {
      DeleteFileW(wideWriting.c_str());
      return r;
    }
    // If the move fails, the temporary file is removed and the target is left as it was.
    if (safe && !MoveFileExW(wideWriting.c_str(), wideTarget.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileW(wideWriting.c_str());
      return kIniErrNotWritable;
    }
    // The saved name and its new write time become the reference for IniFileChanged, so the
    // document's own save does not count as a change.
    doc->fileName = target;
    uint64_t time = 0;
    doc->fileTime = LastWriteTime(wideTarget, &time) ? time : 0;
    return 0;
  } catch (const std::bad_alloc&) {
    return kIniErrNoMemory;
  }
}

int32_t IniFileChanged(IniDocument* doc) {
  if (!doc || doc->fileName.empty()) return kIniErrNoFileName;
  uint64_t time = 0;
  if (!LastWriteTime(NarrowToWide(doc->fileName.c_str()), &time)) return kIniErrNoFile;
  // Any difference counts, an earlier time as well.
  return time != doc->fileTime ? 1 : 0;
}

int32_t IniGetValue(IniDocument* doc, const char* section, const char* key, const char** value) {
  // A null section or key name finds nothing. The value pointer refers to the document's own
  // string, and later changes to the document may invalidate it.
  IniKey* k = doc ? doc->FindKey(doc->FindSection(section), key) : nullptr;
  if (value) *value = k ? k->value.c_str() : nullptr;
  return k ? 1 : 0;
}

int32_t IniHasSection(IniDocument* doc, const char* section) {
  return doc && doc->FindSection(section) ? 1 : 0;
}

int32_t IniHasKey(IniDocument* doc, const char* section, const char* key) {
  return doc && doc->FindKey(doc->FindSection(section), key) ? 1 : 0;
}

int32_t IniSectionCount(IniDocument* doc) { return doc ? static_cast<int32_t>(doc->sections.size()) : 0; }

int32_t IniSectionName(IniDocument* doc, int32_t position, const char** name) {
  // Positions are 1-based. Setting the cache lets a following lookup of this section by name take
  // the cached path.
  if (!doc || position < 1 || static_cast<size_t>(position) > doc->sections.size()) return 0;
  doc->cached = position - 1;
  if (name) *name = doc->sections[position - 1].name.c_str();
  return 1;
}

int32_t IniKeyCount(IniDocument* doc, const char* section) {
  IniSection* s = doc ? doc->FindSection(section) : nullptr;
  return s ? static_cast<int32_t>(s->keys.size()) : 0;
}

int32_t IniKeyName(IniDocument* doc, const char* section, int32_t position, const char** name) {
  IniSection* s = doc ? doc->FindSection(section) : nullptr;
  if (!s || position < 1 || static_cast<size_t>(position) > s->keys.size()) return 0;
  if (name) *name = s->keys[position - 1].name.c_str();
  return 1;
}

int32_t IniSetValue(IniDocument* doc, const char* section, const char* key, const char* value, int32_t quote,
                    int32_t escape) {
  // Null or empty section and key names are refused.
  if (!doc || !section || !key || !*section || !*key) return kIniErrEmptyName;
  bool made = false;
  size_t madeAt = 0;
  try {
    IniSection* s = doc->FindSection(section);
    if (!s) {
      IniSection fresh;
      // New sections and keys store trimmed names. The value is escaped first when asked, then
      // trimmed.
      fresh.name = Trim(section);
      fresh.sorted = doc->sorted;
      madeAt = doc->AddSection(std::move(fresh));
      made = true;
      s = &doc->sections[madeAt];
    }
    const std::string text = Trim(escape ? Escape(value ? value : "") : std::string(value ? value : ""));
    // Without duplicate replacement, each call appends another key of that name.
    IniKey* k = doc->replaceDuplicates ? doc->FindKey(s, key) : nullptr;
    if (k) {
      k->value = text;
    } else {
      IniKey fresh;
      fresh.name = Trim(key);
      fresh.value = text;
      k = &doc->AddKey(*s, std::move(fresh));
    }
    // Each call sets the quote afresh, so a quote kept from the file is dropped when quote is 0.
    k->quote = quote ? '"' : 0;
    return 1;
  } catch (const std::bad_alloc&) {
    // A section made by this call is removed again, so a failed call leaves no empty section
    // behind.
    if (made) {
      doc->sections.erase(doc->sections.begin() + static_cast<ptrdiff_t>(madeAt));
      doc->cached = -1;
    }
    return kIniErrNoMemory;
  }
}

int32_t IniRemoveKey(IniDocument* doc, const char* section, const char* key) {
  IniSection* s = doc ? doc->FindSection(section) : nullptr;
  IniKey* k = s ? doc->FindKey(s, key) : nullptr;
  if (!k) return 0;
  const size_t index = static_cast<size_t>(k - s->keys.data());
  // The removed key's comments move to the next key in the section, or else to the next section's
  // header, or else to the trailing comments, so they are still written.
  CommentList moved = std::move(k->comments);
  if (index + 1 < s->keys.size()) {
    PrependComments(std::move(moved), &s->keys[index + 1].comments);
  } else {
    const size_t si = static_cast<size_t>(s - doc->sections.data());
    PrependComments(std::move(moved),
                    si + 1 < doc->sections.size() ? &doc->sections[si + 1].comments : &doc->trailing);
  }
  s->keys.erase(s->keys.begin() + static_cast<ptrdiff_t>(index));
  return 1;
}

int32_t IniRenameSection(IniDocument* doc, const char* oldName, const char* newName) {
  IniSection* s = doc ? doc->FindSection(oldName) : nullptr;
  if (!s) return 0;
  try {
    // The new name is stored untrimmed, and a null name becomes empty.
    s->name = newName ? newName : "";
  } catch (const std::bad_alloc&) {
    return kIniErrNoMemory;
  }
  // A sorted document is sorted again so that binary-search lookups keep finding the renamed
  // section.
  if (doc->sorted) SortDocument(doc);
  return 1;
}

// Marks the document sorted for good, so later sections and keys are inserted in name order. It
// returns 1 even for a null document.
int32_t IniSort(IniDocument* doc) {
  if (doc) SortDocument(doc);
  return 1;
}
