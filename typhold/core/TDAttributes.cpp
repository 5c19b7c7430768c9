// The name and typedef attributes: their hashes, interning equality,
// check-in, copies, flattened forms and debug lines, their dictionaries and
// handles.
#include "typhold/TDAttributes.h"

#include <cstring>
#include <new>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDUtility.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PathRef.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVMemory.h"

namespace {

constexpr uint32_t kIdTypedefNameNul = 0x6d0f3a91;
constexpr uint32_t kIdTypedefNotForVersion = 0x6d0f3a92;

// Streams up to this release hold a typedef's file name alone, as one Pascal
// string padded to an even length, in place of the qualified name.
constexpr uint32_t kLastFileNameOnlyVersion = 0x08006015;

// A one-byte zero serves both as an empty Pascal string (length 0) and as an empty C string, so
// the debug printers can pass it where a prefix is null.
const unsigned char kEmptyPStr[1] = {0};

// A Pascal string of min(length, 255) bytes in a core pointer block; null
// without memory.
unsigned char* NewPStrBlock(const void* bytes, uint32_t length) {
  // Longer input is cut to fit the single length byte: 300 bytes become a block of 1 + 255 with
  // length byte 255.
  if (length > 255) length = 255;
  UPtr block = DSNewPtr(length + 1);
  if (!block) return nullptr;
  block[0] = static_cast<uint8_t>(length);
  if (length) std::memcpy(block + 1, bytes, length);
  return block;
}

template <class Dict>
Dict& StaticDictionary() {
  // Destroyed at unload; built once even when threads meet at the first use.
  static Dict* const dict = new Dict();
  return *dict;
}

void PrintLine(const unsigned char* prefix, const char* a, const char* b, const char* c) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
  ds << reinterpret_cast<const char*>(prefix ? prefix : kEmptyPStr) << a << b << c;
  ds.Process();
}

}  // namespace

// --- Name --------------------------------------------------------------------

TDNameImp::TDNameImp(const unsigned char* bytes, uint32_t length) : m_text(nullptr) {
  // A null pointer leaves the name without text, while non-null bytes of length 0 give a block
  // holding empty text, which hashes and compares as a different name.
  if (bytes) m_text = NewPStrBlock(bytes, length);
}

TDNameImp::~TDNameImp() {
  if (m_text) DSDisposePtr(m_text);
}

// This is the cheap hash cached for IsSameAs; a name without text hashes to 0.
int32_t TDNameImp::ComputeHashValue() const { return m_text ? GetPStrHashValue(m_text) : 0; }

void TDNameImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  // A name without text differs from one with empty text.
  if (m_text) hasher.AddBytes(m_text + 1, m_text[0]);
  else hasher.AddWord(~uint64_t{0});
}

int32_t TDNameImp::IsSameAs(const TDAttributeImp& other) const {
  if (&other == this) return 1;
  if (!other.IsName()) return 0;
  // Differing cached hashes rule out equality early, but only when both hashes are already valid;
  // otherwise the full text compare decides.
  if (HashIsValid() && other.HashIsValid() && CachedHashValue() != other.CachedHashValue()) return 0;
  const TDNameImp& o = static_cast<const TDNameImp&>(other);
  // A name without text equals only another name without text, never one with empty text.
  if (!m_text || !o.m_text) return (!m_text && !o.m_text) ? 1 : 0;
  return PStrCmp(m_text, o.m_text) == 0 ? 1 : 0;
}

void TDNameImp::PrintDebugStr(const unsigned char* prefix) const {
  // Names without text or with empty text print nothing; the 256-byte buffer holds the longest
  // 255-byte text plus its NUL.
  if (!m_text || m_text[0] == 0) return;
  char text[256];
  std::memcpy(text, m_text + 1, m_text[0]);
  text[m_text[0]] = 0;
  PrintLine(prefix, "name = '", text, "'");
}

ZvErr TDNameImp::SetNameBytes(const void* bytes, int32_t length) {
  // The hash is cleared and the old text freed before allocating, so on kOutOfMemory the name is
  // left without text rather than with its old one.
  ClearHashValue();
  if (m_text) DSDisposePtr(m_text);
  m_text = nullptr;
  // Unlike the constructor, a zero or negative length here leaves no text at all instead of empty
  // text.
  if (!bytes || length <= 0) return kNoError;
  m_text = NewPStrBlock(bytes, static_cast<uint32_t>(length));
  return m_text ? kNoError : kOutOfMemory;
}

ZvErr TDNameImp::SetNamePStr(const unsigned char* pstr) {
  // A null Pascal string clears the name.
  if (!pstr) return SetNameBytes(nullptr, 0);
  return SetNameBytes(pstr + 1, pstr[0]);
}

ZvErr TDNameImp::GetNarrowName(std::string* out) const {
  return StringUtils::ToNarrowStringNoThrow(m_text ? m_text : kEmptyPStr, out);
}

int32_t TDNameImp::CmpTDName(const TDNameImp& other) const {
  // This returns 2 when both have text and it differs, 1 when exactly one has text, and 0 when
  // both match or both lack text.
  if (m_text && other.m_text) return PStrCmp(m_text, other.m_text) != 0 ? 2 : 0;
  return (m_text || other.m_text) ? 1 : 0;
}

int32_t TDNameImp::CompareForSorting(const TDNameImp& other) const {
  // A name without text sorts first, before any name with text, even an empty one.
  if (!m_text) return -1;
  if (!other.m_text) return 1;
  return PStrCmp(m_text, other.m_text);
}

ZvErr TDNameImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter*, int32_t*) const {
  // One length byte plus the text, rounded up to even: text of 4 bytes takes 6 (one pad byte),
  // text of 5 takes 6 (none); a name without text adds nothing.
  if (m_text) *size += (m_text[0] + 2) & ~1;
  return kNoError;
}

ZvErr TDNameImp::Flatten(TDDataWriter* writer) const {
  if (!m_text) return kNoError;
  writer->WriteBytes(m_text, 1u + m_text[0]);
  // The pad byte is written exactly when 1 + length is odd, matching the size counted in
  // GetFlatSizeForSaving.
  if (((1u + m_text[0]) & 1) != 0) writer->WriteU8(0);
  return kNoError;
}

ZvErr TDNameImp::UnFlatten(TDDataReader* reader) {
  unsigned char text[256];
  // The 2 matches the even padding that Flatten writes; a stored empty text comes back as a name
  // without text through SetNameBytes.
  reader->ReadPStr(text, 2);
  if (ZvErr err = reader->GetError()) return err;
  return SetNameBytes(text + 1, text[0]);
}

TDNameImpPtr TDNameImp::CheckIn() const {
  // A name without text is never interned.
  if (!m_text) return TDNameImpPtr(new (std::nothrow) TDNameImp(nullptr, 0));
  NameDictionary& dict = TheNameDictionary();
  // An equal name already interned is shared instead of adding a second entry.
  TDNameImpPtr found = dict.Lookup(*this);
  if (found) return found;
  TDNameImpPtr copy = Clone();
  // A copy that lost its text for want of memory would be another name.
  if (!copy || !copy->m_text) return TDNameImpPtr();
  // The result of InsertOrGet is not used; the fresh copy is returned in either case.
  copy->GetHashValue();  // cached before other threads can see it
  dict.InsertOrGet(copy);
  return copy;
}

TDNameImpPtr TDNameImp::Clone() const {
  // Text, empty text and missing text are each kept: empty text passes a non-null pointer with
  // length 0.
  return TDNameImpPtr(new (std::nothrow) TDNameImp(m_text ? m_text + 1 : nullptr, m_text ? m_text[0] : 0));
}

// --- Typedef -----------------------------------------------------------------

TDTypedefImp::TDTypedefImp(int32_t timeStamp) : m_timeStamp(timeStamp), m_path(nullptr) {}

TDTypedefImp::~TDTypedefImp() {
  if (m_path) FDestroyPath(&m_path);
}

int32_t TDTypedefImp::ComputeHashValue() const {
  uint32_t h = static_cast<uint32_t>(m_name.NumElts());
  // The sum ignores element order and only notes whether a path exists, not which one; unsigned
  // addition wraps instead of overflowing.
  for (int32_t i = 0; i < m_name.NumElts(); ++i) h += static_cast<uint32_t>(GetNarrowStrHashValue(m_name[i]));
  if (m_path) h += 1;
  h += static_cast<uint32_t>(m_timeStamp);
  return static_cast<int32_t>(h);
}

void TDTypedefImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  // The path compares without case, as the file system does.
  hasher.AddPair(static_cast<uint32_t>(m_timeStamp), m_path ? 1 : 0);
  FPathAddToHashNoCase(m_path, hasher);
  hasher.AddWord(static_cast<uint32_t>(m_name.NumElts()));
  for (int32_t i = 0; i < m_name.NumElts(); ++i) hasher.AddBytes(m_name[i].data(), m_name[i].size());
}

int32_t TDTypedefImp::IsSameAs(const TDAttributeImp& other) const {
  if (&other == this) return 1;
  if (!other.IsTypedef()) return 0;
  // As for names, differing cached hashes end the check only when both hashes are valid.
  if (HashIsValid() && other.HashIsValid() && CachedHashValue() != other.CachedHashValue()) return 0;
  const TDTypedefImp& o = static_cast<const TDTypedefImp&>(other);
  // Time stamp, qualified name and path must all match.
  return (m_timeStamp == o.m_timeStamp && m_name.Compare(o.m_name) == 0 && FPathCmp(m_path, o.m_path) == 0) ? 1 : 0;
}

// The one Pascal string of the older form holds a qualified name that is
// exactly one file name: not an empty name (it reads back as one empty
// element), not one with owners or extra information, nor one longer than a
// Pascal string or beginning with the NUL that marks extra information (its
// reader refuses that).
ZvErr TDTypedefImp::RefusedForFileNameOnly(const TDDataWriter* writer) const {
  // Streams newer than the file-name-only form accept any qualified name.
  if (writer->GetVersion() > kLastFileNameOnlyVersion) return kNoError;
  if (m_name.NumElts() == 1 && !m_name.HasExtraInfo() && m_name[0].size() <= 255 &&
      (m_name[0].empty() || m_name[0][0] != '\0')) {
    return kNoError;
  }
  return writer->RefuseForVersion(__FILE__, __LINE__, kIdTypedefNotForVersion, "A typedef's qualified name",
                                  "releases up to 0x08006015 keep one file name alone", kOutOfRange);
}

ZvErr TDTypedefImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t*) const {
  // A name the older form cannot hold fails here, before anything is counted.
  if (ZvErr err = RefusedForFileNameOnly(writer)) return err;
  // The 8 is always added; the old branch adds the padded Pascal string, so a 5-byte file name
  // counts 8 + 6 = 14.
  if (writer->GetVersion() <= kLastFileNameOnlyVersion) {
    // The length byte and the text, padded to an even length.
    *size += 8 + ((static_cast<int32_t>(m_name[0].size()) + 2) & ~1);
  } else {
    *size += 8 + static_cast<int32_t>(m_name.GetFlatSize(writer->GetVersion()));
  }
  return kNoError;
}

ZvErr TDTypedefImp::Flatten(TDDataWriter* writer) const {
  if (ZvErr err = RefusedForFileNameOnly(writer)) return err;
  writer->WriteI32(m_timeStamp);
  if (writer->GetVersion() <= kLastFileNameOnlyVersion) {
    // RefusedForFileNameOnly has already ensured there is exactly one element of at most 255
    // bytes.
    writer->WritePStrFromNarrow(m_name[0], 2);
  } else {
    m_name.Flatten(writer);
  }
  return kNoError;
}

ZvErr TDTypedefImp::UnFlatten(TDDataReader* reader) {
  ClearHashValue();
  // The time stamp is stored before the name is read, so if reading the name fails the typedef
  // keeps its old name with the new time stamp.
  const int32_t timeStamp = reader->ReadI32();
  if (ZvErr err = reader->GetError()) return err;
  m_timeStamp = timeStamp;
  QualifiedName name;
  ZvErr err = kNoError;
  if (reader->GetVersion() <= kLastFileNameOnlyVersion) {
    // Older streams hold the file name alone, as one padded Pascal string.
    unsigned char text[256];
    reader->ReadPStr(text, 2);
    err = reader->GetError();
    // An empty file name (length byte 0) is allowed; only text whose first byte is NUL is refused.
    if (!err && text[0] > 0 && text[1] == 0) {
      // A stored qualified name marks its extra information with a NUL in
      // front of its last element: a file name that begins with one would
      // be written back as that mark and read as another typedef.
      DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdTypedefNameNul, "A typedef's file name begins with a NUL byte");
      err = kCorruptData;
    }
    if (!err) err = name.Insert(text, 0);
  } else {
    err = name.UnFlatten(reader);
  }
  // The name is built in a local first and copied in only when the whole read succeeded.
  if (!err) err = m_name.Copy(name);
  return err;
}

ZvErr TDTypedefImp::SkipFlattened(const uint8_t** cursor, const uint8_t* end, bool bigEndian) {
  const uint8_t* p = *cursor;
  // A 4-byte field is skipped, then a 4-byte count is read in the stream's byte order, so at least
  // 8 bytes must remain.
  if (end - p < 8) return kCorruptData;
  p += 4;
  const uint32_t count = bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                                   : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  p += 4;
  for (uint32_t i = 0; i < count; ++i) {
    // Each element is a length byte plus that many bytes; a length that runs past end yields
    // kCorruptData and leaves the cursor where it was.
    if (p >= end || end - p < 1 + p[0]) return kCorruptData;
    p += 1 + p[0];
  }
  *cursor = p;
  return kNoError;
}

void TDTypedefImp::PrintDebugStr(const unsigned char* prefix) const {
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
    ds << reinterpret_cast<const char*>(prefix ? prefix : kEmptyPStr) << "control name = '";
    ToDebugStream(ds, m_name);
    ds << "'";
    ds.Process();
  }
  // A zero time stamp is not printed.
  if (m_timeStamp != 0) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
    ds << reinterpret_cast<const char*>(prefix ? prefix : kEmptyPStr) << "time stamp = "
       << DbgFmtHex(static_cast<uint32_t>(m_timeStamp));
    ds.Process();
  }
}

void TDTypedefImp::SetTimeStamp(int32_t timeStamp) {
  m_timeStamp = timeStamp;
  ClearHashValue();
}

ZvErr TDTypedefImp::SetVIName(const QualifiedName& name) {
  ClearHashValue();
  return m_name.Copy(name);
}

ZvErr TDTypedefImp::SetVIPath(PathRef* path) {
  Path copy = path;
  if (copy) {
    // The old path is kept until the new one is ready, so a failure leaves m_path and the cached
    // hash as they were.
    if (ZvErr err = FPathToPath(&copy)) return err;
  }
  if (m_path) FDestroyPath(&m_path);
  m_path = copy;
  ClearHashValue();
  return kNoError;
}

ZvErr TDTypedefImp::AppendNameElement(const char* element) {
  ClearHashValue();
  // A null element is appended as an empty element at the end.
  return m_name.Insert(std::string(element ? element : ""), m_name.NumElts());
}

int32_t TDTypedefImp::CmpTDTypedef(const TDTypedefImp& other, int32_t options) const {
  // The path is not compared, and the names use CompareFS; any difference gives 256.
  if (m_name.CompareFS(other.m_name) != 0) return 256;
  // Option bit 0x8000 makes differing time stamps count as equal.
  if (m_timeStamp != other.m_timeStamp && !(options & 0x8000)) return 256;
  return 0;
}

int32_t TDTypedefImp::CompareForSorting(const TDTypedefImp& other) const {
  if (m_timeStamp != other.m_timeStamp) {
    // Time stamps decide first, through a wrapping unsigned difference; the name decides only
    // between equal stamps, and the path is ignored.
    return static_cast<int32_t>(static_cast<uint32_t>(m_timeStamp) - static_cast<uint32_t>(other.m_timeStamp));
  }
  return m_name.Compare(other.m_name);
}

TDTypedefImpPtr TDTypedefImp::Clone() const {
  TDTypedefImp* copy = new (std::nothrow) TDTypedefImp(m_timeStamp);
  if (!copy) return TDTypedefImpPtr();
  // The copy is wrapped in result before the steps that can fail, and each failure returns an
  // empty pointer instead of a partial copy.
  TDTypedefImpPtr result(copy);
  if (copy->m_name.Copy(m_name) != kNoError) return TDTypedefImpPtr();
  if (m_path && copy->SetVIPath(m_path) != kNoError) return TDTypedefImpPtr();
  // The copied path and name went through SetVIPath and Copy, so the hash is cleared to be worked
  // out afresh.
  copy->ClearHashValue();
  return result;
}

TDTypedefImpPtr TDTypedefImp::CheckIn() const {
  TypedefDictionary& dict = TheTypedefDictionary();
  TDTypedefImpPtr found = dict.Lookup(*this);
  if (found) return found;
  TDTypedefImpPtr copy = Clone();
  // Unlike a name, every typedef can be interned; an empty pointer comes back only when the clone
  // failed.
  if (!copy) return copy;
  copy->GetHashValue();
  dict.InsertOrGet(copy);
  return copy;
}

const TDNameImpPtr& GNullNameImpPtr() {
  // Function-local statics give callers a shared empty pointer they can hold by reference.
  static const TDNameImpPtr nullPtr;
  return nullPtr;
}

const TDTypedefImpPtr& GNullTypedefImpPtr() {
  static const TDTypedefImpPtr nullPtr;
  return nullPtr;
}

NameDictionary& TheNameDictionary() { return StaticDictionary<NameDictionary>(); }
TypedefDictionary& TheTypedefDictionary() { return StaticDictionary<TypedefDictionary>(); }

// --- Handles -----------------------------------------------------------------

int32_t TDAttribute::PrintDebugStr() const {
  const char* title = "TDAttribute {";
  if (m_imp) {
    // The title follows the attribute's kind; a null or unrecognised kind keeps the generic one.
    if (m_imp->IsName()) title = "TDName {";
    else if (m_imp->IsTypedef()) title = "TDTypedef {";
    else if (m_imp->IsEnum()) title = "TDEnum {";
    else if (m_imp->IsUnits()) title = "TDUnits {";
  }
  DbgReport(__FILE__, __LINE__, kDbgInfo, 0, title);
  // The body prints with an empty prefix, and the method always returns 0.
  if (m_imp) m_imp->PrintDebugStr(kEmptyPStr);
  else DbgReport(__FILE__, __LINE__, kDbgInfo, 0, "\tNULL");
  DbgReport(__FILE__, __LINE__, kDbgInfo, 0, "\t}");
  return 0;
}

namespace {

TDNameImpPtr NameFromCStr(const unsigned char* cstr) {
  // A null or empty C string yields no name, so a name with empty text never comes from here.
  if (!cstr || !cstr[0]) return TDNameImpPtr();
  return TDNameImpPtr(new TDNameImp(cstr, static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(cstr)))));
}

}  // namespace

TDRName::TDRName(const unsigned char* cstr) {
  TDNameImpPtr name = NameFromCStr(cstr);
  // Check-in interns a clone or finds an equal entry, so the handle never holds the temporary
  // built from the C string.
  if (name) m_imp.assign(name->CheckIn().get());
}

TDRName::TDRName(const TDNameImpPtr& imp) {
  if (imp) m_imp.assign(imp->CheckIn().get());
}

const unsigned char* TDRName::GetNamePStr() const {
  // A handle without a name reports an empty Pascal string rather than null.
  if (!m_imp) return kEmptyPStr;
  return Get()->GetNamePStr();
}

// The writable handle gets its own clone, so edits never reach the interned, shared name.
TDWName TDRName::CheckOut() const { return m_imp ? TDWName(Get()->Clone()) : TDWName(); }

TDWName::TDWName(const unsigned char* cstr) { m_imp.assign(NameFromCStr(cstr).get()); }

TDWName::TDWName(const TDNameImpPtr& imp) { m_imp.assign(imp.get()); }

TDNameImpPtr TDWName::GetNameImpPtr() const { return TDNameImpPtr(Get()); }

const unsigned char* TDWName::GetNamePStr() const {
  if (!m_imp) return kEmptyPStr;
  return Get()->GetNamePStr();
}

ZvErr TDWName::SetName(const unsigned char* cstr) {
  // A handle without a name cannot be edited; a null C string clears the text.
  if (!m_imp) return kGenericFailure;
  return Get()->SetNameBytes(cstr, cstr ? static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(cstr))) : 0);
}

ZvErr TDWName::SetNamePStr(const unsigned char* pstr) {
  if (!m_imp) return kGenericFailure;
  return Get()->SetNamePStr(pstr);
}

TDRName TDWName::CheckIn() const { return m_imp ? TDRName(Get()->CheckIn()) : TDRName(); }

TDWName TDWName::Clone() const { return m_imp ? TDWName(Get()->Clone()) : TDWName(); }

TDRTypedef::TDRTypedef() {
  // The default handle interns an empty typedef with time stamp 0, so it is not empty unless
  // check-in fails.
  TDTypedefImp empty(0);
  m_imp.assign(empty.CheckIn().get());
}

TDRTypedef::TDRTypedef(const TDTypedefImpPtr& imp) {
  if (imp) m_imp.assign(imp->CheckIn().get());
}

TDRTypedef::TDRTypedef(const QualifiedName& name, int32_t timeStamp) {
  TDTypedefImp probe(timeStamp);
  // The probe lives on the stack; CheckIn stores only a clone of it, never the probe itself.
  if (probe.SetVIName(name) == kNoError) m_imp.assign(probe.CheckIn().get());
}

TDWTypedef TDRTypedef::CheckOut() const {
  // An empty read handle gives an empty writable handle instead of a new empty typedef from the
  // default constructor.
  return m_imp ? TDWTypedef(Get()->Clone()) : TDWTypedef(TDWTypedef::NullTag());
}

TDWTypedef::TDWTypedef() { m_imp.assign(new TDTypedefImp(0)); }

TDWTypedef::TDWTypedef(const TDTypedefImpPtr& imp) { m_imp.assign(imp.get()); }

TDWTypedef::TDWTypedef(const QualifiedName& name, int32_t timeStamp) {
  TDTypedefImpPtr imp(new TDTypedefImp(timeStamp));
  // If copying the name fails the handle stays empty and the new typedef is dropped with imp.
  if (imp->SetVIName(name) == kNoError) m_imp.assign(imp.get());
}

ZvErr TDWTypedef::SetVIName(const QualifiedName& name) {
  if (!m_imp) return kGenericFailure;
  return Get()->SetVIName(name);
}

ZvErr TDWTypedef::SetVIPath(PathRef* path) {
  if (!m_imp) return kGenericFailure;
  return Get()->SetVIPath(path);
}

TDTypedefImpPtr TDWTypedef::GetTypedefImpPtr() const { return TDTypedefImpPtr(Get()); }

ZvErr TDWTypedef::SetTimeStamp(int32_t timeStamp) {
  if (!m_imp) return kGenericFailure;
  Get()->SetTimeStamp(timeStamp);
  return kNoError;
}

ZvErr TDWTypedef::AppendNameElement(const char* element) {
  if (!m_imp) return kGenericFailure;
  return Get()->AppendNameElement(element);
}

TDRTypedef TDWTypedef::CheckIn() const {
  if (!m_imp) {
    // Building from an empty pointer keeps the result empty; the default TDRTypedef constructor
    // would intern an empty typedef instead.
    TDRTypedef none(TDTypedefImpPtr{});
    return none;
  }
  return TDRTypedef(Get()->CheckIn());
}

TDWTypedef TDWTypedef::Clone() const {
  // An empty handle clones to an empty handle through NullTag, without allocating.
  return m_imp ? TDWTypedef(Get()->Clone()) : TDWTypedef(NullTag());
}
