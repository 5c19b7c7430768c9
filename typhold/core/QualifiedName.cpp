// Qualified names: parsing and joining the ':'-delimited text form,
// comparison by bytes, without case and by file-name rules, and the
// flattened form that typedef attributes and object identifiers persist.
#include "typhold/QualifiedName.h"

#include <algorithm>
#include <exception>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "zorvik/DebugStream.h"
#include "zorvik/QXExcept.h"
#include "zorvik/StringUtils.h"

namespace {

// Passed with the debug report that WriteElement makes when it cuts an element.
constexpr uint32_t kIdNameCut = 0x51a3e7f0;

// No library chain comes near this; a request above it is a corrupt count.
constexpr int32_t kMaxReserve = 1 << 20;

// A Pascal string holds at most this many bytes.
constexpr size_t kMaxFlatElement = 255;

// Every caller is inside a catch block: the status is taken from the exception being handled,
// tagged with the caller's file and line.
ZvErr CaughtStatus(const char* file, int32_t line) { return GetExceptionInCatch_FileAndLine(file, line).GetError(); }

// The same six characters that C isspace accepts in the "C" locale, without depending on the
// current locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The platform's file-name rules: names are equal regardless of the case of
// the ASCII letters, and order by their lower-case bytes taken as signed.
// (The same rules as the path library's name comparison with policy 0.)
unsigned char FileNameLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Lengths must match first; then a byte matches either exactly or after lower-casing ASCII
// letters, so "Lib" equals "lib", while bytes above 0x7F must match exactly.
bool FileNamesEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y && FileNameLower(x) != FileNameLower(y)) return false;
  }
  return true;
}

// Bytes that are already equal are skipped; others are lower-cased and read as signed, so a byte
// of 0xE9 (-23) orders before 'a' (97), and 'B' (read as 'b') orders after 'a'. When one name is a
// prefix of the other, the shorter orders first.
int32_t CompareFileNames(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    auto x = static_cast<signed char>(FileNameLower(static_cast<unsigned char>(a[i])));
    auto y = static_cast<signed char>(FileNameLower(static_cast<unsigned char>(b[i])));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Returns the full difference rather than just its sign: three elements against one gives 2.
int32_t CountDifference(size_t a, size_t b) { return static_cast<int32_t>(a) - static_cast<int32_t>(b); }

// One element as a Pascal string; a longer one is cut and the cut reported.
void WriteElement(QXDataWriter* writer, const std::string& element) {
  // Counts bytes, so a 256-byte element is reported and a 255-byte one is not. The report is only
  // a debug message, and the write below goes ahead in both cases.
  if (element.size() > kMaxFlatElement) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdNameCut);
    ds << "QualifiedName: an element of " << static_cast<uint32_t>(element.size()) << " bytes is cut to 255";
    ds.Process();
  }
  writer->WritePStrFromNarrow(element, 1);
}

}  // namespace

const std::string QualifiedName::kDoubleDelimiter = "::";

// A default-constructed name, built once on the first call as a function-local static and shared
// by reference.
const QualifiedName& QualifiedName::kEmpty() {
  static const QualifiedName empty;
  return empty;
}

// Always holds one element, even for an empty string, whereas parsing "" yields no elements.
QualifiedName::QualifiedName(const std::string& name) : m_elements(1, name), m_extraInfo(false) {}

QualifiedName::QualifiedName(const unsigned char* pstr)
    : m_elements(1, StringUtils::ToNarrowString(pstr)), m_extraInfo(false) {}

// When extra information has been set, the last element is that information, not a name.
const std::string& QualifiedName::GetFileName() const {
  return m_elements.empty() ? StringUtils::EmptyNarrowString() : m_elements.back();
}

void QualifiedName::Clear() {
  m_elements.clear();
  m_extraInfo = false;
}

// If copying the elements throws, m_extraInfo keeps its old value and the error is returned.
ZvErr QualifiedName::Copy(const QualifiedName& other) {
  try {
    if (&other != this) m_elements = other.m_elements;
    m_extraInfo = other.m_extraInfo;
    return kNoError;
  } catch (const std::exception&) {
    return CaughtStatus(__FILE__, __LINE__);
  }
}

// A position at or past the end appends, and a negative one inserts at the front: with 3 elements,
// pos 5 appends and pos -2 inserts at index 0.
ZvErr QualifiedName::Insert(const std::string& name, int32_t pos) {
  try {
    if (pos < NumElts())
      m_elements.insert(m_elements.begin() + std::max(pos, 0), name);
    else
      m_elements.push_back(name);
    return kNoError;
  } catch (const std::exception&) {
    return CaughtStatus(__FILE__, __LINE__);
  }
}

ZvErr QualifiedName::Insert(const unsigned char* pstr, int32_t pos) {
  try {
    return Insert(StringUtils::ToNarrowString(pstr), pos);
  } catch (const std::exception&) {
    return CaughtStatus(__FILE__, __LINE__);
  }
}

// A null buffer is accepted only with length 0, which inserts an empty element.
ZvErr QualifiedName::InsertStringBuffer(const char* bytes, uint32_t length, int32_t pos) {
  if (!bytes && length) return kBadArgument;
  try {
    return Insert(length ? std::string(bytes, length) : std::string(), pos);
  } catch (const std::exception&) {
    return CaughtStatus(__FILE__, __LINE__);
  }
}

// The information goes in as the last element. Flatten marks only the last element as extra
// information, so any element added after this one takes its place there.
ZvErr QualifiedName::SetExtraInfo(const std::string& info) {
  try {
    m_elements.push_back(info);
    m_extraInfo = true;
    return kNoError;
  } catch (const std::exception&) {
    return CaughtStatus(__FILE__, __LINE__);
  }
}

// An out-of-range index is clamped to the nearest end: with 3 elements, -1 deletes the first and
// 10 deletes the last.
void QualifiedName::Delete(int32_t i) {
  if (m_elements.empty()) return;
  int32_t last = NumElts() - 1;
  m_elements.erase(m_elements.begin() + std::clamp(i, 0, last));
}

// Puts every element of other except its last n in front of this name's elements. For example,
// with other "a:b:c" and n = 1, "a" and "b" are prepended; with n equal to other's size, nothing
// is.
ZvErr QualifiedName::Prepend(const QualifiedName& other, uint32_t n) {
  if (n > other.m_elements.size()) return kBadArgument;
  try {
    // Copied first, so that a name can be prepended to itself.
    std::vector<std::string> front(other.m_elements.begin(), other.m_elements.end() - n);
    m_elements.insert(m_elements.begin(), front.begin(), front.end());
    return kNoError;
  } catch (const std::exception&) {
    return CaughtStatus(__FILE__, __LINE__);
  }
}

ZvErr QualifiedName::Reserve(int32_t n) {
  if (n < 0 || n > kMaxReserve) return kBadArgument;
  try {
    m_elements.reserve(static_cast<size_t>(n));
    return kNoError;
  } catch (const std::exception&) {
    return CaughtStatus(__FILE__, __LINE__);
  }
}

// Compares the element strings only; the extra-information flag takes no part here, nor in any of
// the comparisons below.
bool QualifiedName::Equal(const QualifiedName& other) const { return m_elements == other.m_elements; }

bool QualifiedName::EqualNC(const QualifiedName& other) const {
  if (m_elements.size() != other.m_elements.size()) return false;
  for (size_t i = 0; i < m_elements.size(); ++i)
    if (StringUtils::CaseInsensitiveCompare(m_elements[i], other.m_elements[i]) != 0) return false;
  return true;
}

// The size check is needed because EqualNEltsFS only looks at the first n elements.
bool QualifiedName::EqualFS(const QualifiedName& other) const {
  return m_elements.size() == other.m_elements.size() && EqualNEltsFS(other, NumElts());
}

// A negative n counts as 0, which is always equal. Otherwise both names need at least n elements:
// "a:b:c" and "A:B" are equal for n = 2 but not for n = 3.
bool QualifiedName::EqualNEltsFS(const QualifiedName& other, int32_t n) const {
  if (n < 0) n = 0;
  if (NumElts() < n || other.NumElts() < n) return false;
  for (int32_t i = 0; i < n; ++i)
    if (!FileNamesEqual((*this)[i], other[i])) return false;
  return true;
}

// Byte-wise order per element, reduced to ±1. If all shared elements are equal, the element counts
// decide: "a" against "a:b:c" gives -2.
int32_t QualifiedName::Compare(const QualifiedName& other) const {
  size_t n = std::min(m_elements.size(), other.m_elements.size());
  for (size_t i = 0; i < n; ++i) {
    int c = m_elements[i].compare(other.m_elements[i]);
    if (c != 0) return c > 0 ? 1 : -1;
  }
  return CountDifference(m_elements.size(), other.m_elements.size());
}

// The library's result is returned as it is, not reduced to ±1.
int32_t QualifiedName::CompareNC(const QualifiedName& other) const {
  size_t n = std::min(m_elements.size(), other.m_elements.size());
  for (size_t i = 0; i < n; ++i) {
    int32_t c = StringUtils::CaseInsensitiveCompare(m_elements[i], other.m_elements[i]);
    if (c != 0) return c;
  }
  return CountDifference(m_elements.size(), other.m_elements.size());
}

int32_t QualifiedName::CompareFS(const QualifiedName& other) const {
  size_t n = std::min(m_elements.size(), other.m_elements.size());
  for (size_t i = 0; i < n; ++i) {
    int32_t c = CompareFileNames(m_elements[i], other.m_elements[i]);
    if (c != 0) return c;
  }
  return CountDifference(m_elements.size(), other.m_elements.size());
}

// The elements are cleared before parsing, so a refused text leaves only the elements parsed
// before the failure. Tracing "a::b": "a" is taken, pos moves to 2, the second ':' is skipped,
// then "b" is taken. In "a:" the trailing ':' yields no empty element, ":a" yields an empty first
// element, and "" yields none.
ZvErr QualifiedName::Parse(const std::string& text, bool sanityCheck) {
  m_elements.clear();
  try {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find(':', pos);
      if (end == std::string::npos) end = text.size();
      // Refuses an empty element, as in ":a" or "a:::b", and an element with leading or trailing
      // whitespace, as in " a".
      if (sanityCheck && (end == pos || IsSpace(text[pos]) || IsSpace(text[end - 1]))) return kBadArgument;
      m_elements.emplace_back(text, pos, end - pos);
      pos = end + 1;
      // "a::b" separates like "a:b".
      if (pos < text.size() && text[pos] == ':') ++pos;
    }
    return kNoError;
  } catch (const std::exception&) {
    return CaughtStatus(__FILE__, __LINE__);
  }
}

ZvErr QualifiedName::FromDelimitedName(const std::string& text) { return Parse(text, false); }

// A negative count clears the name and is refused. A null text parses as empty and leaves no
// elements.
ZvErr QualifiedName::FromDelimitedName(const LStr* text) {
  if (text && text->cnt < 0) {
    m_elements.clear();
    return kBadArgument;
  }
  try {
    return Parse(text ? std::string(reinterpret_cast<const char*>(text->str), static_cast<size_t>(text->cnt))
                      : std::string(),
                 false);
  } catch (const std::exception&) {
    return CaughtStatus(__FILE__, __LINE__);
  }
}

ZvErr QualifiedName::FromDelimitedNameWithSanityCheck(const std::string& text) { return Parse(text, true); }

// Room is reserved for every element's bytes plus one ':' between each pair: "ab" and "c" give 3 +
// 1 = 4 bytes, "ab:c". Extra information is joined like any other element.
ZvErr QualifiedName::ToDelimitedName(std::string* out) const {
  if (!out) return kBadArgument;
  out->clear();
  try {
    size_t total = m_elements.empty() ? 0 : m_elements.size() - 1;
    for (const std::string& e : m_elements) total += e.size();
    out->reserve(total);
    for (size_t i = 0; i < m_elements.size(); ++i) {
      if (i) out->push_back(':');
      out->append(m_elements[i]);
    }
    return kNoError;
  } catch (const std::exception&) {
    out->clear();
    return CaughtStatus(__FILE__, __LINE__);
  }
}

// The layout is an int32 count that includes any extra-information element, followed by one Pascal
// string per element. The writer's error state is returned, so a failure in any earlier write
// shows up here.
ZvErr QualifiedName::Flatten(QXDataWriter* writer) const {
  if (!writer) return kBadArgument;
  try {
    writer->WriteI32(NumElts());
    // For example, 3 elements with extra information give 2 names and one marked element; the NUL
    // makes that element one byte longer.
    size_t names = m_elements.size() - (m_extraInfo && !m_elements.empty() ? 1 : 0);
    for (size_t i = 0; i < names; ++i) WriteElement(writer, m_elements[i]);
    if (names < m_elements.size()) {
      // The NUL in front marks the extra information; no name begins with one.
      std::string marked(1, '\0');
      marked += m_elements.back();
      WriteElement(writer, marked);
    }
    return writer->GetError();
  } catch (const std::exception&) {
    return CaughtStatus(__FILE__, __LINE__);
  }
}

// Appends to the existing elements rather than replacing them. On a read error the unfilled
// element is dropped and reading stops, keeping the elements read so far.
ZvErr QualifiedName::UnFlatten(QXDataReader* reader) {
  if (!reader) return kBadArgument;
  try {
    // Each element takes at least its length byte, so a count the input
    // cannot hold is refused before any room is made for it.
    int32_t count = reader->ReadCheckedCount(1);
    if (reader->GetError() != kNoError) return reader->GetError();
    m_elements.reserve(m_elements.size() + static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      m_elements.emplace_back();
      reader->ReadPStrAsNarrow(&m_elements.back(), 1);
      if (reader->GetError() != kNoError) {
        m_elements.pop_back();
        break;
      }
      std::string& element = m_elements.back();
      // Only the last element's leading NUL marks extra information; a NUL-led element anywhere
      // else is kept as read.
      if (i == count - 1 && !element.empty() && element[0] == '\0') {
        element.erase(0, 1);
        m_extraInfo = true;
      }
    }
    return reader->GetError();
  } catch (const std::exception&) {
    return CaughtStatus(__FILE__, __LINE__);
  }
}

// Flattens into a buffer that only counts bytes. Flatten's status is ignored, so the result is
// whatever was counted. With a one-byte length per element, "a:bc" gives 4 + 2 + 3 = 9.
uint32_t QualifiedName::GetFlatSize(uint32_t version) const {
  PreflightOutputBuf counter;
  QXDataWriter writer(&counter, version, BigEndianizer(), 0);
  Flatten(&writer);
  return counter.GetBytesWritten();
}

// If the join fails, text has been cleared and the name prints as empty quotes.
void ToDebugStream(DebugStream& ds, const QualifiedName& name) {
  std::string text;
  name.ToDelimitedName(&text);
  ds << "[QualifiedName \"" << text.c_str() << "\"]";
}
