// Enum and units attributes: their contents, hashes and equality for
// interning, flattened forms, and the read-only and writable handles.
//
// Called by the numeric kinds (payload of codes 0x15-0x17 and 0x19-0x1E, data
// conversion between enums, type comparison) and by hosts that build
// enumerated or dimensioned numeric types.
#include "typhold/TDEnumUnits.h"

#include <cstring>
#include <new>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TD.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDUtility.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/SharedStrings.h"

namespace {

// Report ids passed to the debug stream and DbgReport calls below; each one marks a single failure
// site.
constexpr uint32_t kIdEnumAppendFailed = 0x5e7a0001;
constexpr uint32_t kIdUnitsSetFailed = 0x5e7a0002;
constexpr uint32_t kIdCompareNotImplemented = 0x5e7a0003;
constexpr uint32_t kIdBadFlattenedAttribute = 0x5e7a0004;

// A count read from a stream that the input cannot hold: 116 on the reader,
// with a report, before anything is allocated for it.
bool CountFits(BinDataReader* reader, uint32_t count, uint32_t minBytesEach) {
  InputBuf* in = reader->GetBuffer();
  // A reader without a buffer counts as having no bytes left, so only a count of 0 passes.
  const uint64_t remaining = in ? in->GetRemaining() : 0;
  // The product is formed in 64 bits, so even 65535 items of 4 bytes each cannot wrap. For
  // example, a count of 10 at 4 bytes each needs 40 remaining bytes.
  if (uint64_t{count} * minBytesEach <= remaining) return true;
  reader->SetError(kOutOfRange);
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdBadFlattenedAttribute);
  ds << "Flattened attribute count " << count << " does not fit in the " << remaining << " bytes that remain";
  ds.Process();
  return false;
}

// A Pascal string of the first min(length, 255) bytes in a core pointer block.
uint8_t* NewPStrBlock(const void* bytes, int32_t length) {
  // The length is clamped to 0..255 because the length byte holds at most 255. For example, 300
  // bytes yield a 256-byte block whose first byte is 255 and whose rest is the first 255 source
  // bytes.
  if (length < 0) length = 0;
  if (length > 255) length = 255;
  uint8_t* p = static_cast<uint8_t*>(DSNewPtr(static_cast<uint32_t>(length) + 1));
  // On allocation failure the caller gets null, which the callers turn into kOutOfMemory.
  if (!p) return nullptr;
  p[0] = static_cast<uint8_t>(length);
  if (length) std::memcpy(p + 1, bytes, static_cast<size_t>(length));
  return p;
}

// A debug line: the prefix, then the text.
struct DebugLine {
  // The line is sent in the destructor, so each scope that holds a DebugLine emits one line with
  // everything streamed into it. A null prefix is simply left out.
  explicit DebugLine(const unsigned char* prefix) : ds(__FILE__, __LINE__, kDbgInfo, 0) {
    if (prefix) ds << reinterpret_cast<const char*>(prefix);
  }
  ~DebugLine() { ds.Process(); }
  DebugStream ds;
};

void AppendPStrText(DebugStream& ds, const uint8_t* p) {
  // 256 bytes hold the longest Pascal body, 255 bytes, plus the terminating NUL that the stream
  // needs.
  char buf[256];
  std::memcpy(buf, p + 1, p[0]);
  buf[p[0]] = 0;
  ds << static_cast<const char*>(buf);
}

}  // namespace

// --- TDEnumImp ---------------------------------------------------------------

TDEnumImp::TDEnumImp() : m_strings(nullptr) {
  // The list is allocated without throwing. On failure m_strings stays null, and every method then
  // returns kGenericFailure, 0 or null instead of touching the list.
  if (void* block = ZVOperatorNew(sizeof(List), std::nothrow)) m_strings = new (block) List();
}

// Each string is its own pointer block, so the strings are freed before the list itself is
// destroyed in place and its storage returned.
TDEnumImp::~TDEnumImp() {
  if (!m_strings) return;
  for (uint8_t* s : *m_strings) DSDisposePtr(s);
  m_strings->~List();
  ZVOperatorDelete(m_strings);
}

int32_t TDEnumImp::GetNumStrings() const { return m_strings ? static_cast<int32_t>(m_strings->size()) : 0; }

const uint8_t* TDEnumImp::GetEltPStr(int32_t index) const {
  if (index < 0 || index >= GetNumStrings()) return nullptr;
  return (*m_strings)[static_cast<size_t>(index)];
}

// A linear search with PStrCmp that returns the first matching index. It returns -1 for a null
// argument or when nothing matches.
int32_t TDEnumImp::FindString(ConstPStr pstr) const {
  if (!pstr) return -1;
  for (int32_t i = 0; i < GetNumStrings(); ++i)
    if (PStrCmp((*m_strings)[static_cast<size_t>(i)], pstr) == 0) return i;
  return -1;
}

// Every insertion path ends here. The attribute keeps its own copy of the text in a new block, so
// the caller's buffer may be a stack temporary.
ZvErr TDEnumImp::InsertPStrAt(const uint8_t* pstr, int32_t index) {
  if (!m_strings) return kGenericFailure;
  uint8_t* p = NewPStrBlock(pstr + 1, pstr[0]);
  if (!p) return kOutOfMemory;
  try {
    // If the vector throws while growing, the new block is freed, so nothing leaks and the list is
    // unchanged.
    m_strings->insert(m_strings->begin() + index, p);
  } catch (...) {
    DSDisposePtr(p);
    return kGenericFailure;
  }
  // Any content change invalidates the cached hash; otherwise IsSameAs and interning would compare
  // against a stale value.
  ClearHashValue();
  return kNoError;
}

ZvErr TDEnumImp::AppendPStr(ConstPStr pstr) {
  if (!pstr) return kBadArgument;
  if (!m_strings) return kGenericFailure;
  return InsertPStrAt(pstr, GetNumStrings());
}

// The raw bytes are turned into a Pascal string on the stack and truncated to 255 bytes. A
// negative length becomes an empty item.
ZvErr TDEnumImp::AppendString(const void* bytes, int32_t length) {
  if (!bytes) return kBadArgument;
  if (!m_strings) return kGenericFailure;
  uint8_t buf[256];
  if (length < 0) length = 0;
  if (length > 255) length = 255;
  buf[0] = static_cast<uint8_t>(length);
  std::memcpy(buf + 1, bytes, static_cast<size_t>(length));
  return InsertPStrAt(buf, GetNumStrings());
}

ZvErr TDEnumImp::InsertStringAt(const char* cstr, int32_t index) {
  // index may equal the count, which appends. A bad argument reports kBadArgument only when the
  // list exists; with no list, the result is kGenericFailure.
  if (!cstr || index < 0 || index > GetNumStrings()) return m_strings ? kBadArgument : kGenericFailure;
  uint8_t buf[256];
  CToPStr(cstr, buf);
  return InsertPStrAt(buf, index);
}

ZvErr TDEnumImp::ReplaceStringAt(const char* cstr, int32_t index) {
  if (!m_strings) return kGenericFailure;
  if (!cstr || index < 0 || index >= GetNumStrings()) return kBadArgument;
  uint8_t buf[256];
  CToPStr(cstr, buf);
  // The replacement is allocated before the old block is freed, so an out-of-memory failure leaves
  // the old item in place.
  uint8_t* p = NewPStrBlock(buf + 1, buf[0]);
  if (!p) return kOutOfMemory;
  DSDisposePtr((*m_strings)[static_cast<size_t>(index)]);
  (*m_strings)[static_cast<size_t>(index)] = p;
  ClearHashValue();
  return kNoError;
}

ZvErr TDEnumImp::RemoveString(int32_t index) {
  if (!m_strings) return kGenericFailure;
  if (index < 0 || index >= GetNumStrings()) return kBadArgument;
  DSDisposePtr((*m_strings)[static_cast<size_t>(index)]);
  m_strings->erase(m_strings->begin() + index);
  ClearHashValue();
  return kNoError;
}

ZvErr TDEnumImp::RemoveAllStrings() {
  if (!m_strings) return kGenericFailure;
  for (uint8_t* s : *m_strings) DSDisposePtr(s);
  m_strings->clear();
  ClearHashValue();
  return kNoError;
}

ZvErr TDEnumImp::ReserveStringCount(int32_t n) {
  if (!m_strings) return kGenericFailure;
  // A count beyond what a 32-bit index can address is refused as a bad
  // argument rather than attempted.
  if (n < 0 || n > 0x3FFFFFFF) return kBadArgument;
  try {
    m_strings->reserve(static_cast<size_t>(n));
  } catch (...) {
    return kOutOfMemory;
  }
  return kNoError;
}

// Each step adds the item's string hash and then rotates by the item's 1-based position, so the
// same items in another order hash differently. An empty list hashes to 0.
int32_t TDEnumImp::ComputeHashValue() const {
  uint32_t h = 0;
  for (int32_t i = 0; i < GetNumStrings(); ++i)
    h = RotateLeft32(h + static_cast<uint32_t>(GetPStrHashValue((*m_strings)[static_cast<size_t>(i)])),
                     static_cast<uint32_t>(i + 1));
  return static_cast<int32_t>(h);
}

// Feeds the dictionary's keyed hasher the count first, then each item's body bytes without the
// length byte. A missing item adds a 0 word instead.
void TDEnumImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  const int32_t n = GetNumStrings();
  hasher.AddWord(static_cast<uint32_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* item = GetEltPStr(i);
    if (item) hasher.AddBytes(item + 1, item[0]);
    else hasher.AddWord(0);
  }
}

// Equal enums must have equal hashes, so differing cached hashes end the check early. Otherwise
// the counts are compared, then every item in order.
int32_t TDEnumImp::IsSameAs(const TDAttributeImp& other) const {
  if (&other == this) return 1;
  if (!other.IsEnum()) return 0;
  if (HashIsValid() && other.HashIsValid() && CachedHashValue() != other.CachedHashValue()) return 0;
  const TDEnumImp& o = static_cast<const TDEnumImp&>(other);
  const int32_t n = GetNumStrings();
  if (n != o.GetNumStrings()) return 0;
  for (int32_t i = 0; i < n; ++i)
    if (PStrCmp(GetEltPStr(i), o.GetEltPStr(i)) != 0) return 0;
  return 1;
}

// Compares only the items both lists have, from the last one down. A list that extends the other
// reports no difference: {a,b,c} against {a,b} gives 0. A null other counts as different.
int32_t TDEnumImp::StringsDiffer(const TDEnumImp* other) const {
  if (!other) return 1;
  const int32_t common = GetNumStrings() < other->GetNumStrings() ? GetNumStrings() : other->GetNumStrings();
  for (int32_t i = common - 1; i >= 0; --i)
    if (PStrCmp(GetEltPStr(i), other->GetEltPStr(i)) != 0) return 1;
  return 0;
}

// Returns bit flags. The result is 0 when a shared position differs. Otherwise it is 2 if this
// list has at least as many items, plus 1 if the other has at least as many. Equal lists give 3,
// and {a} against {a,b} gives 1.
int32_t TDEnumImp::Compare(const TDEnumImp& other) const {
  const int32_t n = GetNumStrings(), m = other.GetNumStrings();
  for (int32_t i = (n < m ? n : m) - 1; i >= 0; --i)
    if (PStrCmp(GetEltPStr(i), other.GetEltPStr(i)) != 0) return 0;
  return (n >= m ? 2 : 0) | (m >= n ? 1 : 0);
}

// Orders by item count first, then by the first differing item under PStrCmp. It returns 0 only
// for equal lists.
int32_t TDEnumImp::CompareForSorting(const TDEnumImp& other) const {
  const int32_t d = GetNumStrings() - other.GetNumStrings();
  if (d) return d;
  for (int32_t i = 0; i < GetNumStrings(); ++i)
    if (int32_t c = PStrCmp(GetEltPStr(i), other.GetEltPStr(i))) return c;
  return 0;
}

// Adds the 2-byte count to each item's length byte and body, then rounds up to even to match the
// pad byte Flatten writes. For example, items "a" and "bc" give 2+2+3 = 7, rounded to 8.
uint32_t TDEnumImp::FlatSize() const {
  uint32_t size = 2;
  for (int32_t i = 0; i < GetNumStrings(); ++i) size += 1u + GetEltPStr(i)[0];
  return (size + 1) & ~1u;
}

ZvErr TDEnumImp::Flatten(BinDataWriter* writer) const {
  if (!m_strings) return kGenericFailure;
  // The count field has 16 bits; a longer list cannot be written truthfully.
  if (GetNumStrings() > 0xFFFF) {
    writer->SetError(kOutOfRange);
    return kOutOfRange;
  }
  writer->WriteU16(static_cast<uint16_t>(GetNumStrings()));
  uint32_t total = 0;
  for (int32_t i = 0; i < GetNumStrings(); ++i) {
    const uint8_t* s = GetEltPStr(i);
    writer->WriteBytes(s, 1u + s[0]);
    total += 1u + s[0];
  }
  // The pad keeps the flattened attribute at an even length. Since the count field is 2 bytes, an
  // odd total for the items alone is what decides it.
  if (total & 1) writer->WriteU8(0);
  // The writer's sticky error reports any write above that failed.
  return writer->GetError();
}

ZvErr TDEnumImp::UnFlatten(BinDataReader* reader) {
  // If the list failed to allocate in the constructor, it is tried again here, because reading
  // needs one.
  if (!m_strings) {
    if (void* block = ZVOperatorNew(sizeof(List), std::nothrow)) m_strings = new (block) List();
    if (!m_strings) return kOutOfMemory;
  }
  ClearHashValue();
  const uint16_t count = reader->ReadU16();
  if (ZvErr err = reader->GetError()) return err;
  // Each item takes at least its length byte.
  if (!CountFits(reader, count, 1)) return reader->GetError();
  // Items are appended after any that are already present, so room is reserved for the existing
  // count plus the new ones.
  if (ZvErr err = ReserveStringCount(GetNumStrings() + count)) return err;
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t buf[256];
    reader->ReadPStr(buf, 1);
    if (ZvErr err = reader->GetError()) return err;
    total += 1u + buf[0];
    // AppendPStr makes its own block and clears the hash for each item.
    if (ZvErr err = AppendPStr(buf)) return err;
  }
  // Consumes the pad byte that Flatten wrote after an odd total.
  if (total & 1) reader->ReadU8();
  return reader->GetError();
}

TDEnumImpPtr TDEnumImp::Clone() const {
  if (!m_strings) return TDEnumImpPtr();
  // Any failure below returns the null pointer rather than a partial copy.
  TDEnumImp* copy = new (std::nothrow) TDEnumImp();
  if (!copy) return TDEnumImpPtr();
  TDEnumImpPtr result(copy);
  if (!copy->m_strings) return TDEnumImpPtr();
  // A copy that lost an item for want of memory would be another enum.
  for (int32_t i = 0; i < GetNumStrings(); ++i) {
    if (copy->AppendPStr(GetEltPStr(i)) != kNoError) return TDEnumImpPtr();
  }
  return result;
}

TDEnumImpPtr TDEnumImp::CheckIn() const {
  // An equal enum already in the dictionary is returned as is, and this instance is not stored.
  if (TDEnumImpPtr found = TheEnumDictionary().Lookup(*this)) return found;
  TDEnumImpPtr copy = Clone();
  if (!copy) return copy;
  copy->GetHashValue();  // cached before other threads can see it
  // Without a table or memory for an entry the copy stays un-interned.
  TheEnumDictionary().InsertOrGet(copy);
  return copy;
}

// Prints the count, an opening line, one tab-indented line per item and a closing line. Each
// braced DebugLine scope emits one line.
void TDEnumImp::PrintDebugStr(const unsigned char* prefix) const {
  if (!m_strings) return;
  { DebugLine l(prefix); l.ds << "# enum elements = " << GetNumStrings(); }
  { DebugLine l(prefix); l.ds << "enum = {"; }
  for (int32_t i = 0; i < GetNumStrings(); ++i) {
    DebugLine l(prefix);
    l.ds << "\t";
    AppendPStrText(l.ds, GetEltPStr(i));
  }
  { DebugLine l(prefix); l.ds << "\t}"; }
}

// --- TDUnitsImp --------------------------------------------------------------

TDUnitsImp::TDUnitsImp() : m_units(nullptr) {
  // Uses the same nothrow allocation as the enum list. On failure m_units stays null, and the
  // methods return kGenericFailure or 0.
  if (void* block = ZVOperatorNew(sizeof(Map), std::nothrow)) m_units = new (block) Map();
}

TDUnitsImp::~TDUnitsImp() {
  if (!m_units) return;
  m_units->~Map();
  ZVOperatorDelete(m_units);
}

int32_t TDUnitsImp::GetNumUnits() const { return m_units ? static_cast<int32_t>(m_units->size()) : 0; }

// A unit absent from the map reads as exponent 0. This matches SetUnit, which erases a unit set to
// 0.
int16_t TDUnitsImp::GetExponent(TDBaseUnits unit) const {
  if (!m_units) return 0;
  auto it = m_units->find(unit);
  return it == m_units->end() ? 0 : it->second;
}

// Copies at most count pairs in map iteration order. A count of 0 or less copies nothing, and a
// null out writes nothing.
void TDUnitsImp::GetUnits(int32_t count, TDUnitPair* out) const {
  if (!m_units || !out) return;
  int32_t i = 0;
  for (auto it = m_units->begin(); it != m_units->end() && i < count; ++it, ++i) out[i] = {it->first, it->second};
}

// Units -1 to -9 are the polymorphic ones. NormalizeUnit maps every negative value into that
// range, or to 0.
int32_t TDUnitsImp::HasPolyUnits() const {
  if (!m_units) return 0;
  for (const auto& u : *m_units)
    if (u.first >= -9 && u.first <= -1 && u.second != 0) return 1;
  return 0;
}

// Units above 9 are refused. A negative unit is reduced modulo 10 and keeps its sign: -13 becomes
// -3, and a multiple of 10 such as -10 becomes 0.
bool TDUnitsImp::NormalizeUnit(TDBaseUnits* unit) {
  if (*unit > 9) return false;
  if (*unit < 0) *unit = *unit % 10;  // C++ keeps the sign of the dividend
  return true;
}

// An exponent of 0 removes the unit, so the map never holds a zero exponent and GetNumUnits counts
// only units that are present.
ZvErr TDUnitsImp::SetUnit(TDBaseUnits unit, int16_t exponent) {
  if (!m_units) return kGenericFailure;
  if (!NormalizeUnit(&unit)) return kBadArgument;
  try {
    if (exponent == 0)
      m_units->erase(unit);
    else
      (*m_units)[unit] = exponent;
  } catch (...) {
    ClearHashValue();
    return kGenericFailure;
  }
  ClearHashValue();
  return kNoError;
}

ZvErr TDUnitsImp::IncreaseExponent(TDBaseUnits unit, int16_t delta) {
  if (!m_units) return kGenericFailure;
  if (!NormalizeUnit(&unit)) return kBadArgument;
  // The sum is done in 16-bit unsigned arithmetic and cast back, so it wraps: 32767 + 1 becomes
  // -32768. A sum of 0 removes the unit through SetUnit.
  const int16_t sum = static_cast<int16_t>(static_cast<uint16_t>(GetExponent(unit)) + static_cast<uint16_t>(delta));
  return SetUnit(unit, sum);
}

ZvErr TDUnitsImp::ClearAllUnits() {
  if (!m_units) return kGenericFailure;
  m_units->clear();
  ClearHashValue();
  return kNoError;
}

// Each pair contributes exponent*256 + unit, which is added and then rotated by its 1-based
// position in iteration order. For example, a single unit 3 with exponent 2 gives rotl(515, 1) =
// 1030.
int32_t TDUnitsImp::ComputeHashValue() const {
  uint32_t h = 0;
  uint32_t i = 1;
  if (m_units)
    for (const auto& u : *m_units)
      h = RotateLeft32(h + static_cast<uint32_t>(static_cast<int32_t>(u.second) * 256) + static_cast<uint32_t>(u.first),
                       i++);
  return static_cast<int32_t>(h);
}

// Feeds the keyed hasher the count, then each unit together with its exponent as one pair.
void TDUnitsImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  hasher.AddWord(static_cast<uint32_t>(GetNumUnits()));
  if (m_units)
    for (const auto& u : *m_units) hasher.AddPair(static_cast<uint32_t>(u.first), static_cast<uint16_t>(u.second));
}

// The counts must match and each of this map's units must have the same exponent in the other, so
// the two maps hold the same pairs.
int32_t TDUnitsImp::IsSameAs(const TDAttributeImp& other) const {
  if (&other == this) return 1;
  if (!other.IsUnits()) return 0;
  if (HashIsValid() && other.HashIsValid() && CachedHashValue() != other.CachedHashValue()) return 0;
  const TDUnitsImp& o = static_cast<const TDUnitsImp&>(other);
  if (GetNumUnits() != o.GetNumUnits()) return 0;
  if (m_units)
    for (const auto& u : *m_units)
      if (o.GetExponent(u.first) != u.second) return 0;
  return 1;
}

// Orders by unit count first. Then, in this map's order, it returns the difference at the first
// exponent that differs from the other's value for the same unit.
int32_t TDUnitsImp::CompareForSorting(const TDUnitsImp& other) const {
  const int32_t d = GetNumUnits() - other.GetNumUnits();
  if (d) return d;
  if (m_units)
    for (const auto& u : *m_units)
      if (int32_t c = u.second - other.GetExponent(u.first)) return c;
  return 0;
}

// 2 bytes for the count plus 4 per unit (two 16-bit fields), matching Flatten. For example, three
// units give 14.
uint32_t TDUnitsImp::FlatSize() const { return 2u + 4u * static_cast<uint32_t>(GetNumUnits()); }

ZvErr TDUnitsImp::Flatten(BinDataWriter* writer) const {
  if (!m_units) return kGenericFailure;
  writer->WriteU16(static_cast<uint16_t>(GetNumUnits()));
  for (const auto& u : *m_units) {
    writer->WriteI16(static_cast<int16_t>(u.first));
    writer->WriteI16(u.second);
  }
  return writer->GetError();
}

ZvErr TDUnitsImp::UnFlatten(BinDataReader* reader) {
  if (!m_units) {
    if (void* block = ZVOperatorNew(sizeof(Map), std::nothrow)) m_units = new (block) Map();
    if (!m_units) return kOutOfMemory;
  }
  ClearHashValue();
  const uint16_t count = reader->ReadU16();
  // Each unit takes 4 bytes, so a count that the remaining input cannot hold is refused before the
  // loop starts.
  if (reader->GetError() || !CountFits(reader, count, 4)) return reader->GetError();
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t unit = reader->ReadI16();
    const int16_t exponent = reader->ReadI16();
    if (ZvErr err = reader->GetError()) return err;
    // SetUnit normalizes and range-checks the unit, so stored bytes pass the same rules as a
    // caller's values. A 0 exponent removes the unit rather than storing it.
    ZvErr err = SetUnit(unit, exponent);
    // No writer stores a unit above 9: the bytes are not a units attribute.
    if (err == kBadArgument) err = kCorruptData;
    // With the map in place, storing a unit fails otherwise only for want of
    // memory, which a reader of untrusted bytes tells apart from bad bytes.
    if (err == kGenericFailure) err = kOutOfMemory;
    if (err) return err;
  }
  return reader->GetError();
}

// The map is copied by assignment. A throw during that copy, or any allocation failure, gives the
// null pointer.
TDUnitsImpPtr TDUnitsImp::Clone() const {
  if (!m_units) return TDUnitsImpPtr();
  TDUnitsImp* copy = new (std::nothrow) TDUnitsImp();
  if (!copy) return TDUnitsImpPtr();
  TDUnitsImpPtr result(copy);
  if (!copy->m_units) return TDUnitsImpPtr();
  try {
    *copy->m_units = *m_units;
  } catch (...) {
    return TDUnitsImpPtr();
  }
  return result;
}

// Uses the same interning steps as the enum: an equal dictionary entry wins; otherwise a copy with
// its hash already computed is offered to the dictionary.
TDUnitsImpPtr TDUnitsImp::CheckIn() const {
  if (TDUnitsImpPtr found = TheUnitsDictionary().Lookup(*this)) return found;
  TDUnitsImpPtr copy = Clone();
  if (!copy) return copy;
  copy->GetHashValue();  // cached before other threads can see it
  TheUnitsDictionary().InsertOrGet(copy);
  return copy;
}

void TDUnitsImp::PrintDebugStr(const unsigned char* prefix) const {
  // Names are indexed by the normalized unit 0..9. Negative units are printed by number instead.
  static const char* const kNames[] = {"radians", "steradians", "seconds",  "meters",  "kilograms",
                                       "amperes", "kelvins",    "moles",    "candelas", "invalid unit"};
  if (!m_units) return;
  { DebugLine l(prefix); l.ds << "# of units = " << GetNumUnits(); }
  { DebugLine l(prefix); l.ds << "units = {"; }
  for (const auto& u : *m_units) {
    DebugLine l(prefix);
    if (u.first < 0)
      l.ds << "\tpolymorphic unit " << static_cast<int>(-u.first);
    else
      l.ds << "\t" << kNames[u.first];
    l.ds << " ^ " << static_cast<int>(u.second);
  }
  { DebugLine l(prefix); l.ds << "\t}"; }
}

// --- The attribute interface of type records -------------------------------------

ZvErr TDEnumImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter*, int32_t*) const {
  *size += static_cast<int32_t>(FlatSize());
  // Adds to *size rather than setting it, so a caller can total several attributes.
  return kNoError;
}
// Forwards to the byte-stream form above.
ZvErr TDEnumImp::Flatten(TDDataWriter* writer) const { return Flatten(static_cast<BinDataWriter*>(writer)); }
ZvErr TDEnumImp::UnFlatten(TDDataReader* reader) { return UnFlatten(static_cast<BinDataReader*>(reader)); }

ZvErr TDUnitsImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter*, int32_t*) const {
  *size += static_cast<int32_t>(FlatSize());
  return kNoError;
}
ZvErr TDUnitsImp::Flatten(TDDataWriter* writer) const { return Flatten(static_cast<BinDataWriter*>(writer)); }
ZvErr TDUnitsImp::UnFlatten(TDDataReader* reader) { return UnFlatten(static_cast<BinDataReader*>(reader)); }

// Returns 1 when either type is not a basic numeric, when either has no enum, or when the items
// both enums have differ anywhere. It returns 0 when one enum's items are a prefix of the other's.
int32_t EnumConflict(const TDR& a, const TDR& b) {
  if (!a.IsBasicNumeric() || !b.IsBasicNumeric()) return 1;
  const TDEnumImp* ea = static_cast<const TDBasicNumericImp*>(a.GetImp())->GetEnumNoCopy().get();
  const TDEnumImp* eb = static_cast<const TDBasicNumericImp*>(b.GetImp())->GetEnumNoCopy().get();
  if (!ea || !eb) return 1;
  const int32_t common = ea->GetNumStrings() < eb->GetNumStrings() ? ea->GetNumStrings() : eb->GetNumStrings();
  // A 32-bit index: a 16-bit one would wrap for lists beyond 32767 items and
  // find no conflict at all.
  for (int32_t i = common - 1; i >= 0; --i) {
    if (PStrCmp(ea->GetEltPStr(i), eb->GetEltPStr(i)) != 0) return 1;
  }
  return 0;
}

namespace {

// A null on either side is reported and compares as 0, the same value as a mismatch.
int32_t CompareEnums(const TDEnumImp* a, const TDEnumImp* b) {
  if (a && b) return a->Compare(*b);
  DbgReport(__FILE__, __LINE__, kDbgError, kIdCompareNotImplemented, "Not implemented");
  return 0;
}

}  // namespace

int32_t TDREnum::Compare(TDREnum other) const { return CompareEnums(Get(), other.Get()); }
int32_t TDWEnum::Compare(TDREnum other) const { return CompareEnums(Get(), other.Get()); }

// --- Shared null pointers and dictionaries ----------------------------------

const TDEnumImpPtr& GNullEnumImpPtr() {
  // A function-local static is built once, on first use.
  static const TDEnumImpPtr null;
  return null;
}

const TDUnitsImpPtr& GNullUnitsImpPtr() {
  static const TDUnitsImpPtr null;
  return null;
}

EnumDictionary& TheEnumDictionary() {
  // The dictionary is allocated on the first call, and the static pointer makes every call return
  // that same dictionary.
  static EnumDictionary* dictionary = new EnumDictionary();
  return *dictionary;
}

UnitsDictionary& TheUnitsDictionary() {
  static UnitsDictionary* dictionary = new UnitsDictionary();
  return *dictionary;
}

// --- Handles -----------------------------------------------------------------

TDREnum::TDREnum(const TDEnumImpPtr& imp) {
  // The handle keeps the checked-in instance, not imp, so equal enums share one record whenever
  // interning succeeds. A null imp leaves the handle null.
  if (imp) m_imp.assign(imp->CheckIn().get());
}

// A writable handle gets its own clone, so edits never reach the shared checked-in record. A null
// read handle yields a new empty enum from the default constructor.
TDWEnum TDREnum::CheckOut() const { return m_imp ? TDWEnum(Get()->Clone()) : TDWEnum(); }

TDWEnum::TDWEnum() {
  // An allocation failure leaves the handle null, and the editing methods then return
  // kGenericFailure.
  TDEnumImp* imp = new (std::nothrow) TDEnumImp();
  if (imp) m_imp = TDAttributeImpPtr(imp);
}

TDWEnum::TDWEnum(const TDEnumImpPtr& imp) { m_imp.assign(imp.get()); }

ZvErr TDWEnum::AppendPStr(ConstPStr pstr) { return m_imp ? Get()->AppendPStr(pstr) : kGenericFailure; }
ZvErr TDWEnum::AppendString(const void* bytes, int32_t length) {
  return m_imp ? Get()->AppendString(bytes, length) : kGenericFailure;
}
ZvErr TDWEnum::AppendString(const char* cstr) {
  if (!m_imp) return kGenericFailure;
  if (!cstr) return kBadArgument;
  // strlen gives the length; AppendString truncates anything beyond 255 bytes.
  return Get()->AppendString(cstr, static_cast<int32_t>(std::strlen(cstr)));
}
ZvErr TDWEnum::InsertStringAt(const char* cstr, int32_t index) {
  return m_imp ? Get()->InsertStringAt(cstr, index) : kGenericFailure;
}
ZvErr TDWEnum::ReplaceStringAt(const char* cstr, int32_t index) {
  return m_imp ? Get()->ReplaceStringAt(cstr, index) : kGenericFailure;
}
ZvErr TDWEnum::RemoveString(int32_t index) { return m_imp ? Get()->RemoveString(index) : kGenericFailure; }
ZvErr TDWEnum::RemoveAllStrings() { return m_imp ? Get()->RemoveAllStrings() : kGenericFailure; }
ZvErr TDWEnum::ReserveStringCount(int32_t n) { return m_imp ? Get()->ReserveStringCount(n) : kNoError; }

TDWEnum& TDWEnum::SharedNull() {
  static TDWEnum null{NullTag{}};
  return null;
}

// On failure the append is reported and the shared null handle is returned, so later appends in
// the chain fail too instead of editing this enum.
TDWEnum& TDWEnum::operator<<(const char* cstr) {
  const ZvErr err = AppendString(cstr);
  if (err == kNoError) return *this;
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdEnumAppendFailed);
  ds << "TDWEnum::operator<<: AppendString failed (" << static_cast<int>(err) << ")";
  ds.Process();
  // The shared null handle may have been assigned to by a caller; keep it null.
  TDWEnum& null = SharedNull();
  null.m_imp = TDAttributeImpPtr();
  return null;
}

// Checking in goes through the TDREnum constructor, which interns the enum.
TDREnum TDWEnum::CheckIn() const { return m_imp ? TDREnum(GetEnumImpPtr()) : TDREnum(); }
// Unlike CheckOut, a null handle clones to a null handle rather than to a new empty enum.
TDWEnum TDWEnum::Clone() const { return m_imp ? TDWEnum(Get()->Clone()) : TDWEnum(NullTag{}); }

TDRUnits::TDRUnits(const TDUnitsImpPtr& imp) {
  if (imp) m_imp.assign(imp->CheckIn().get());
}

// Returns 1 whenever the handle holds units, even if fewer than count pairs were written.
int32_t TDRUnits::GetUnits(int32_t count, TDUnitPair* out) const {
  if (!m_imp) return 0;
  Get()->GetUnits(count, out);
  return 1;
}

int32_t TDRUnits::UnitsMatch(const TDRUnits& other) const {
  // If either handle is null, the result is 0.
  return m_imp && other.m_imp ? Get()->IsSameAs(*other.Get()) : 0;
}

TDWUnits TDRUnits::CheckOut() const { return m_imp ? TDWUnits(Get()->Clone()) : TDWUnits(); }

TDWUnits::TDWUnits() {
  TDUnitsImp* imp = new (std::nothrow) TDUnitsImp();
  if (imp) m_imp = TDAttributeImpPtr(imp);
}

TDWUnits::TDWUnits(const TDUnitsImpPtr& imp) { m_imp.assign(imp.get()); }

int32_t TDWUnits::GetUnits(int32_t count, TDUnitPair* out) const {
  if (!m_imp) return 0;
  Get()->GetUnits(count, out);
  return 1;
}

ZvErr TDWUnits::SetUnit(TDBaseUnits unit, int16_t exponent) {
  return m_imp ? Get()->SetUnit(unit, exponent) : kGenericFailure;
}
ZvErr TDWUnits::IncreaseExponent(TDBaseUnits unit, int16_t delta) {
  return m_imp ? Get()->IncreaseExponent(unit, delta) : kGenericFailure;
}
ZvErr TDWUnits::ClearAllUnits() { return m_imp ? Get()->ClearAllUnits() : kGenericFailure; }

// Unlike the enum form, a failure is only reported and this handle is returned, so later pairs in
// the chain are still applied.
TDWUnits& TDWUnits::operator<<(const std::pair<TDBaseUnits, short>& unit) {
  const ZvErr err = SetUnit(unit.first, unit.second);
  if (err != kNoError) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdUnitsSetFailed);
    ds << "TDWUnits::operator<<: SetUnit failed (" << static_cast<int>(err) << ")";
    ds.Process();
  }
  return *this;
}

TDRUnits TDWUnits::CheckIn() const { return m_imp ? TDRUnits(GetUnitsImpPtr()) : TDRUnits(); }
TDWUnits TDWUnits::Clone() const { return m_imp ? TDWUnits(Get()->Clone()) : TDWUnits(NullTag{}); }
