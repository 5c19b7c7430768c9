// The tag kinds: a string base with a tag type number, user data, a context
// and (user-defined tags) a class name; their records, comparison, equality,
// ordering, hashing, handles and the shared default tag.

#include "typhold/TDTagBase.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariant.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDContainer.h"
#include "typhold/TDUtility.h"
#include "SharedTypes.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVMemory.h"

namespace {

// Message identifiers passed to DebugStream by the reports below, one for each kind of report, so
// the log can tell them apart.
constexpr uint32_t kIdIllegalSetTagType = 0x6a3e5101;
constexpr uint32_t kIdInvalidTagType = 0x6a3e5102;
constexpr uint32_t kIdReplacingTagType = 0x6a3e5103;
constexpr uint32_t kIdRedefiningComparison = 0x6a3e5104;
constexpr uint32_t kIdNullStatus = 0x6a3e5105;

// From this version on records carry the user data, except in the range
// below that dropped it again.
constexpr uint32_t kUserDataSince = 0x08208003;
// Both ends of this range are inclusive. A version equal to kNoUserDataFrom or to kNoUserDataTo
// carries no user data, while kNoUserDataTo + 1 carries it again.
constexpr uint32_t kNoUserDataFrom = 0x08212000;
constexpr uint32_t kNoUserDataTo = 0x08502030;
// Above this version user-defined tags carry their class name.
constexpr uint32_t kClassNameAbove = 0x08101FFF;

// Shared by the size, flatten and construct paths so that writer and reader agree. A version below
// kUserDataSince gives false, kUserDataSince itself gives true, and anything inside the excluded
// range gives false.
bool CarriesUserData(uint32_t version) {
  return version >= kUserDataSince && !(version >= kNoUserDataFrom && version <= kNoUserDataTo);
}

// True when the top bit is set, unless the word is -1. For example, 0x80000010 gives true, while
// -1 and 16 give false. CmpTagPart compares the low 31 bits of two such words.
bool FixedWord(int32_t w) { return w != -1 && (w & 0x80000000) != 0; }

// Holds the one host function set by TDRTagBase::SetComparisonFunc. While it is null,
// TDCallTagBaseComparisonFunc reports a difference with status 0.
TDRTagBase::ComparisonFunc g_comparison = nullptr;

// A zero-cleared block holding a copy of a Pascal string, or null.
unsigned char* CopyPStrBlock(const unsigned char* p) {
  // The block holds the length byte plus that many bytes, so a length of 5 needs 6 bytes. The
  // caller must pass a non-null p and must handle a null result.
  auto* block = static_cast<unsigned char*>(DSNewPClr(static_cast<uint32_t>(p[0]) + 1));
  if (block) std::memcpy(block, p, static_cast<size_t>(p[0]) + 1);
  return block;
}

// A null pointer and a zero length byte both count as no class.
bool HasClass(const unsigned char* p) { return p && p[0] != 0; }

// Both without a class name (null or empty), or both with equal ones.
bool SameClass(const unsigned char* a, const unsigned char* b) {
  // If either side lacks a class, they match only when both lack one. Null against empty matches;
  // null against a non-empty name does not.
  if (!HasClass(a) || !HasClass(b)) return HasClass(a) == HasClass(b);
  return PStrCmp(a, b) == 0;
}

// Unchecked downcast: the caller must already know that the imp is a tag.
const TDTagBaseImp& AsTag(const TDImp& imp) { return static_cast<const TDTagBaseImp&>(imp); }

// Logged at info level. SetTagType then returns and keeps the old type.
void ReportIllegalSetTagType() {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdIllegalSetTagType);
  ds << "Illegal SetTagType setting!";
  ds.Process();
}

}  // namespace

// --- TDTagBaseImp -------------------------------------------------------------------

TDTagBaseImp::TDTagBaseImp(TagType tagType, int32_t lengthWord, const TDNameImpPtr& name,
                           const TDTypedefImpPtr& typedefAttr)
    : TDStringBaseImp(lengthWord, name, typedefAttr), m_tagType(tagType), m_context(nullptr), m_userData(nullptr) {}

// Frees the user data together with anything nested in it. The context is only a pointer and is
// not freed here.
TDTagBaseImp::~TDTagBaseImp() {
  qxvariant::ReleaseNested(m_userData);
  m_userData = nullptr;
  m_context = nullptr;
}

// The sum is taken in unsigned arithmetic, so it wraps modulo 2^32 instead of overflowing a signed
// value. The context counts by its address, just as IsSameAs compares it by address.
int32_t TDTagBaseImp::ComputeHashValue() const {
  uint32_t h = static_cast<uint32_t>(TDStringBaseImp::ComputeHashValue());
  h += static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_context));
  h += static_cast<uint32_t>(m_tagType);
  // Not the user data: QxVariantHash takes their numbers and text as bytes,
  // where IsSameAs compares them by value (0 and -0 are one) and by any
  // comparison the host registers. Equal types must hash alike, and IsSameAs
  // trusts unequal hashes; the table hash takes the data as compared.
  return static_cast<int32_t>(h);
}

// Unlike ComputeHashValue, this hash takes in the length word and the user data as well.
void TDTagBaseImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDStringBaseImp::AddTableHashContent(hasher);
  hasher.AddPair(static_cast<uint32_t>(m_tagType), static_cast<uint32_t>(StringLengthWord()));
  hasher.AddWord(reinterpret_cast<uintptr_t>(m_context));
  QxVariantAddTableHash(m_userData, hasher);
}

// The 2 counts the 16-bit tag type that FlattenTDPartsForSaving writes. The user data are counted
// only for versions that write them. When size or writer is null, only the base is asked.
ZvErr TDTagBaseImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (size && writer) {
    *size += 2;
    if (CarriesUserData(writer->GetVersion())) {
      const ZvErr err = QxVariantAddUserDataFlatSize(m_userData, writer, size);
      if (err != kNoError) return err;
    }
  }
  return TDStringBaseImp::GetFlatSizeForSaving(size, writer, index);
}

// Checks run from cheapest to dearest: identity, the string base, the kind, the tag type and
// context pointer, and last the user data.
int32_t TDTagBaseImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (!TDStringBaseImp::IsSameAs(other)) return 0;
  // A plain tag numbered 5 is still not a user-defined tag: the kinds must
  // agree before the numbers are compared.
  if (other.IsUserDefinedTag() != IsUserDefinedTag()) return 0;
  const TDTagBaseImp& tag = AsTag(other);
  if (tag.m_tagType != m_tagType || tag.m_context != m_context) return 0;
  // When exactly one side has user data, the types differ. When neither has any, they are the
  // same.
  if (!m_userData || !tag.m_userData) return (!m_userData && !tag.m_userData) ? 1 : 0;
  return QxVariantUserDataIsSameAs(m_userData, tag.m_userData) ? 1 : 0;
}

// A user-defined tag is a separate class carrying a class name, so changing the number alone
// cannot turn one kind into the other. Both directions are refused.
void TDTagBaseImp::SetTagType(TagType tagType) {
  if (tagType == m_tagType) return;
  if (tagType == kTagTypeUserDefined || m_tagType == kTagTypeUserDefined) {
    ReportIllegalSetTagType();
    return;
  }
  m_tagType = tagType;
  // The hash covers the tag type and must be recomputed.
  ClearHashValue();
}

// The copy is made first. If it fails, the partial copy is released and the tag keeps its old
// data.
ZvErr TDTagBaseImp::SetUserData(const QxVariant* userData) {
  QxVariant* copy = nullptr;
  ZvErr err = QxVariantCopy(userData, &copy);
  if (err) {
    qxvariant::ReleaseNested(copy);
    return err;
  }
  // The old data are freed only after the copy has succeeded.
  qxvariant::ReleaseNested(m_userData);
  m_userData = copy;
  ClearHashValue();
  return kNoError;
}

void TDTagBaseImp::SetContext(const QXContext* context) {
  m_context = context;
  ClearHashValue();
}

// Gives the copy this tag's type, context and user data. It returns false only when user data
// existed but could not be copied. It does not copy the class name of a user-defined tag;
// MakeEmptyImp puts that into the copy already.
bool TDTagBaseImp::CopyTagMembers(TDImpPtr& copy) const {
  auto* tag = static_cast<TDTagBaseImp*>(copy.get());
  tag->SetTagType(GetTagType());
  tag->SetContext(m_context);
  QxVariant* data = nullptr;
  bool whole = true;
  if (QxVariantCopy(m_userData, &data) != kNoError) {
    // A writable copy goes on without user data.
    qxvariant::ReleaseNested(data);
    data = nullptr;
    // If there were no user data, a failed copy loses nothing, so the copy is still whole.
    whole = !m_userData;
  }
  qxvariant::ReleaseNested(tag->m_userData);
  tag->m_userData = data;
  tag->ClearHashValue();
  return whole;
}

// A clone or writable copy is kept even when its user data could not be copied.
void TDTagBaseImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDStringBaseImp::MemberCloneOrCheckOut(copy);
  CopyTagMembers(copy);
}

void TDTagBaseImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDStringBaseImp::MemberCheckIn(copy);
  // The base may have reset the copy, so it is checked again. A checked-in copy that lost its user
  // data is dropped, so no read-only tag exists without its data.
  if (copy && !CopyTagMembers(copy)) copy.reset();
}

// The field order is the length word, the low 16 bits of the tag type, then the user data.
// CreateTD reads the first two fields and ConstructTD the rest, in the same order and under the
// same version test.
ZvErr TDTagBaseImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!writer) return kBadArgument;
  writer->WriteI32(m_lengthWord);
  writer->WriteI16(static_cast<int16_t>(m_tagType & 0xFFFF));
  if (CarriesUserData(writer->GetVersion())) {
    QxVariantFlattenUserData(m_userData, writer);
    if (writer->GetError()) return writer->GetError();
  }
  return writer->GetError();
}

ZvErr TDTagBaseImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  // The record is measured before it is written, and the user data's value
  // may be of a type whose record carries user data in turn: each datum
  // below is measured once for the whole record.
  const QxVariantUserDataScope userDataSizes;
  // The scope object lives until the base call returns, so measuring and writing both happen
  // inside it.
  return TDStringBaseImp::FlattenTDForSaving(writer, index);
}

// The factory has read the length word and the number already.
ZvErr TDTagBaseImp::ConstructTD(TDDataReader* reader) {
  // The hash is cleared before anything can fail, so a partly read tag never keeps a stale hash.
  ClearHashValue();
  if (!reader) return kBadArgument;
  if (CarriesUserData(reader->GetVersion())) {
    ZvErr err = QxVariantUnFlatten(reader, &m_userData, 0);
    if (err) return err;
  }
  // The context comes from the reader, not from the stream. Because IsSameAs compares contexts by
  // address, equal records read under different contexts give different types.
  m_context = reader->GetContext();
  return kNoError;
}

void TDTagBaseImp::PrintDebugStr(const unsigned char* prefix) const {
  // 256 bytes is enough for a Pascal string: one length byte plus up to 255 bytes of text.
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  const char* p = reinterpret_cast<const char*>(inner);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << p << "type = tag base";
    ds.Process();
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << p << "tag type = " << m_tagType;
    ds.Process();
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << p << "user data = ";
    ds.Process();
  }
  // The user data are printed by a callback between the header lines and the base's lines, all
  // with the extended prefix.
  CallPrintDebugVariantProc(inner, m_userData);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << p << "context = " << DbgFmtPtr(m_context);
    ds.Process();
  }
  TDStringBaseImp::PrintDebugStr(inner);
}

namespace {

// Steps 1 and 2 of comparing a tag: the kinds, then the length words.
// *stop is set when the answer is final.
int32_t CmpTagPart(const TDTagBaseImp& self, const TDImp* other, int32_t options, bool* stop) {
  *stop = false;
  // Worked values: tag types 1 and 2 give 16, 3 and 4 give 0x100, and equal types give 0. A
  // string-only other gives 2, and a substring-only other gives 10.
  int32_t result;
  if (other->IsTag()) {
    int32_t a = self.GetTagType();
    int32_t b = AsTag(*other).GetTagType();
    if (a == b) {
      result = 0;
    } else if ((a == 1 && b == 2) || (a == 2 && b == 1)) {
      result = 16;
    } else {
      result = 0x100;
    }
  } else if (other->IsStringOnly()) {
    result = 2;
  } else if (other->IsSubStringOnly()) {
    result = 10;
  } else if (self.GetTagType() == 15 && other->IsAcqzoRef()) {
    // Returns at once and skips the length and user-data steps.
    return (options & 0x2000) ? 0x80010 : 16;
  } else {
    *stop = true;
    return 0x100;
  }
  if (other->IsStringBase()) {
    int32_t mine = self.GetStringLen();
    int32_t theirs = static_cast<const TDStringBaseImp*>(other)->GetStringLen();
    // When both words are fixed, the result becomes 8 whatever the kind step gave. Otherwise 8 is
    // added, so a string-only other of another length gives 10.
    if (mine != theirs) {
      if (FixedWord(mine) && FixedWord(theirs)) {
        result = 8;
      } else {
        result += 8;
      }
    }
    // Example: with option 0x2000 set and 0x10 clear, mine 0x80000010 against theirs 0x80000020
    // adds 0x80000, and so does any theirs that is not fixed.
    bool mayLose = (options & 0x2000) && !(options & 0x10) && FixedWord(mine) &&
                   (!FixedWord(theirs) || (theirs & 0x7FFFFFFF) > (mine & 0x7FFFFFFF));
    if (mayLose) result += 0x80000;
  }
  return result;
}

// Step 4: the user data, given the result so far.
int32_t CmpUserData(const TDTagBaseImp& self, const TDImp* other, int32_t options, int32_t soFar) {
  if (!other->IsTag()) return 0;
  QxVariant* mine = self.GetUserData();
  QxVariant* theirs = AsTag(*other).GetUserData();
  // With option bit 1 set, the comparison is strict: a difference in presence, or any nonzero
  // QxVariantCompare, gives 16, and the host is not asked.
  if (options & 1) {
    if (!mine && !theirs) return 0;
    if (!mine || !theirs) return 16;
    return QxVariantCompare(mine, theirs) ? 16 : 0;
  }
  // The user data are not consulted when the earlier steps have set any of these bits. A prior 8,
  // 2 or 0x100 stops here; 0, 16 or 0x80000 alone go on.
  if (soFar & 0x7FCE) return 0;
  if (!mine && !theirs) return 0;
  if (QxVariantCompare(mine, theirs) == 0) return 0;
  // The host decides; this object is read-only for the duration.
  auto& writable = const_cast<TDTagBaseImp&>(self);
  // A checked-in tag is read-only already and shared between threads: its
  // flag word is not written at all.
  const bool wasReadOnly = self.IsReadOnlyTD() != 0;
  // The read-only flag is set and cleared only when this call set it, so the flag ends as it
  // began.
  if (!wasReadOnly) writable.SetFlagBits(kTDFlagReadOnly, true);
  int status = 0;
  int32_t r;
  {
    // The handle sits in its own scope so that it is destroyed before the flag is cleared.
    const TDRTagBase handle(TDImpPtr(&writable), 1);
    r = TDCallTagBaseComparisonFunc(handle, mine, theirs, const_cast<QXContext*>(self.GetContext()),
                                    const_cast<QXContext*>(other->GetContext()), &status);
  }
  if (!wasReadOnly) writable.SetFlagBits(kTDFlagReadOnly, false);
  // A nonzero hook result gives 16, and a zero result gives the status the hook set. With no hook
  // registered the call returns 1, so the result is 16.
  return r ? 16 : status;
}

// Class-name part of the ordering: a plain tag counts as having none.
int32_t CompareClasses(const unsigned char* a, const unsigned char* b) {
  // A tag with no class sorts before one with a class: a present and b absent gives 1.
  if (HasClass(a) != HasClass(b)) return (HasClass(a) ? 1 : 0) - (HasClass(b) ? 1 : 0);
  if (!HasClass(a)) return 0;
  return PStrCmp(a, b);
}

}  // namespace

// The result is the sum of the steps. For example, two plain tags of type 3 with equal length
// words and equal user data give 0.
int32_t TDTagBaseImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  bool stop;
  int32_t result = CmpTagPart(*this, other, options, &stop);
  if (stop) return result;
  return result + CmpUserData(*this, other, options, result);
}

// Ties fall through in order: the base, the tag type, the user data address, then the context
// address. The user data are ordered by pointer, not by value.
int32_t TDTagBaseImp::CompareForSorting(const TDImp* other) const {
  int32_t r = TDStringBaseImp::CompareForSorting(other);
  if (r) return r;
  const TDTagBaseImp& tag = AsTag(*other);
  if (m_tagType != tag.m_tagType) return m_tagType - tag.m_tagType;
  if (m_userData != tag.m_userData) {
    return reinterpret_cast<uintptr_t>(m_userData) > reinterpret_cast<uintptr_t>(tag.m_userData) ? 1 : -1;
  }
  const QXContext* theirs = other->GetContext();
  if (m_context != theirs) {
    return reinterpret_cast<uintptr_t>(m_context) > reinterpret_cast<uintptr_t>(theirs) ? 1 : -1;
  }
  return 0;
}

// --- TDTagImp -----------------------------------------------------------------------

TDImpPtr TDTagImp::MakeEmptyImp() const {
  // Created with type None and length word -1; CopyTagMembers then fills in the type, context and
  // user data. Returns null when allocation fails.
  return TDImpPtr(new (std::nothrow) TDTagImp(kTagTypeNone, -1, TDNameImpPtr(), TDTypedefImpPtr()));
}

// --- TDUserDefinedTagImp ------------------------------------------------------------

TDUserDefinedTagImp::TDUserDefinedTagImp(const unsigned char* tagClass, int32_t lengthWord, const TDNameImpPtr& name,
                                         const TDTypedefImpPtr& typedefAttr)
    : TDTagBaseImp(kTagTypeUserDefined, lengthWord, name, typedefAttr), m_tagClass(nullptr) {
  // Without memory for the class the tag has none, as a reader's would.
  SetTagClass(tagClass);
}

// The block came from DSNewPClr through CopyPStrBlock or SetTagClassCStr.
TDUserDefinedTagImp::~TDUserDefinedTagImp() {
  if (m_tagClass) DSDisposePtr(m_tagClass);
  m_tagClass = nullptr;
}

// With no class, a constant 1 is added. SetTagClass keeps an empty class as null, so an empty
// class and a missing class hash alike.
int32_t TDUserDefinedTagImp::ComputeHashValue() const {
  uint32_t h = static_cast<uint32_t>(TDTagBaseImp::ComputeHashValue());
  h += m_tagClass ? static_cast<uint32_t>(GetPStrHashValue(m_tagClass)) : 1u;
  return static_cast<int32_t>(h);
}

void TDUserDefinedTagImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDTagBaseImp::AddTableHashContent(hasher);
  // No class is marked with an all-ones word, so it cannot be confused with any class text. The
  // length byte itself is not hashed.
  if (HasClass(m_tagClass)) hasher.AddBytes(m_tagClass + 1, m_tagClass[0]);
  else hasher.AddWord(~uint64_t{0});
}

// Counts the length byte plus the text, rounded up to even. Length 4 gives (4 + 2) & ~1 = 6,
// length 5 also gives 6, and a missing class gives 2.
ZvErr TDUserDefinedTagImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (size && writer && writer->GetVersion() > kClassNameAbove) {
    *size += m_tagClass ? ((static_cast<int32_t>(m_tagClass[0]) + 2) & ~1) : 2;
  }
  return TDTagBaseImp::GetFlatSizeForSaving(size, writer, index);
}

int32_t TDUserDefinedTagImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (!TDTagBaseImp::IsSameAs(other)) return 0;
  // The base has already required the same kind, tag type, context and user data. Only the class
  // names are left to compare.
  return SameClass(m_tagClass, AsTag(other).GetTagClass()) ? 1 : 0;
}

TDImpPtr TDUserDefinedTagImp::MakeEmptyImp() const {
  // The class name is carried into the empty imp, because CopyTagMembers does not copy it.
  return TDImpPtr(new (std::nothrow) TDUserDefinedTagImp(m_tagClass, -1, TDNameImpPtr(), TDTypedefImpPtr()));
}

// The class comes after the base fields, in the order ConstructTD reads them back.
ZvErr TDUserDefinedTagImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  ZvErr err = TDTagBaseImp::FlattenTDPartsForSaving(writer);
  if (err) return err;
  // The field always has an even size: a zero byte follows an even length.
  if (writer->GetVersion() > kClassNameAbove) writer->WritePStr(m_tagClass, 2);
  return writer->GetError();
}

ZvErr TDUserDefinedTagImp::ConstructTD(TDDataReader* reader) {
  ZvErr err = TDTagBaseImp::ConstructTD(reader);
  if (err) return err;
  if (reader->GetVersion() > kClassNameAbove) {
    // 256 bytes holds the largest Pascal string.
    unsigned char buffer[256];
    reader->ReadPStr(buffer, 2);
    // The old class is freed even when the read fails. After a read error or an empty name, the
    // tag has no class.
    if (m_tagClass) DSDisposePtr(m_tagClass);
    m_tagClass = nullptr;
    if (!reader->GetError() && buffer[0]) {
      m_tagClass = CopyPStrBlock(buffer);
      // A tag without its class would be read as another type.
      if (!m_tagClass) return kOutOfMemory;
    }
  }
  return kNoError;
}

void TDUserDefinedTagImp::PrintDebugStr(const unsigned char* prefix) const {
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << (prefix ? reinterpret_cast<const char*>(prefix) : "") << "tag user defined class name = '";
    // The text is built from the length byte, so it needs no NUL terminator.
    if (m_tagClass) ds << std::string(reinterpret_cast<const char*>(m_tagClass + 1), m_tagClass[0]).c_str();
    ds << "'";
    ds.Process();
  }
  TDTagBaseImp::PrintDebugStr(prefix);
}

int32_t TDUserDefinedTagImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  bool stop;
  int32_t result = CmpTagPart(*this, other, options, &stop);
  if (stop) return result;
  // 0x100 is added only if the kind step has not set it already. Because 0x100 lies in the
  // user-data mask, the user data are then skipped.
  if (!(result & 0x100) && other->IsUserDefinedTag() && !SameClass(m_tagClass, AsTag(*other).GetTagClass())) {
    result += 0x100;
  }
  return result + CmpUserData(*this, other, options, result);
}

// Equal up to the base order, tags are then ordered by class name, with the same null-first rule
// as CompareClasses.
int32_t TDUserDefinedTagImp::CompareForSorting(const TDImp* other) const {
  int32_t r = TDTagBaseImp::CompareForSorting(other);
  if (r) return r;
  return CompareClasses(m_tagClass, AsTag(*other).GetTagClass());
}

ZvErr TDUserDefinedTagImp::SetTagClass(const unsigned char* tagClass) {
  // The old class is freed before the copy is made. If the copy runs out of memory, the tag is
  // left with no class.
  ClearHashValue();
  if (m_tagClass) DSDisposePtr(m_tagClass);
  m_tagClass = nullptr;
  // No class is kept as null, whether it comes as a null pointer or as an
  // empty text: both compare and write the same, and two forms of one type
  // would intern as two objects.
  if (!HasClass(tagClass)) return kNoError;
  m_tagClass = CopyPStrBlock(tagClass);
  return m_tagClass ? kNoError : kOutOfMemory;
}

ZvErr TDUserDefinedTagImp::SetTagClassCStr(const unsigned char* text) {
  ClearHashValue();
  if (m_tagClass) DSDisposePtr(m_tagClass);
  m_tagClass = nullptr;
  if (!text || !text[0]) return kNoError;  // no class, as above
  // For example, a 300-byte text keeps only its first 255 bytes.
  size_t n = std::strlen(reinterpret_cast<const char*>(text));
  // A Pascal string holds at most 255 bytes; the block is no larger.
  if (n > 255) n = 255;
  m_tagClass = static_cast<unsigned char*>(DSNewPClr(static_cast<uint32_t>(n) + 1));
  if (!m_tagClass) return kOutOfMemory;
  m_tagClass[0] = static_cast<unsigned char>(n);
  std::memcpy(m_tagClass + 1, text, n);
  return kNoError;
}

// --- Factory ------------------------------------------------------------------------

TDImpPtr TDTagFactory::CreateTD(TDDataReader* reader, int16_t, ZvErr*) const {
  // With a null reader, the result is a plain tag of type None with length word -1.
  int32_t lengthWord = -1;
  int32_t n = kTagTypeNone;
  if (reader) {
    lengthWord = reader->ReadI32();
    n = reader->ReadI16();
    // The length word and number are read in the order FlattenTDPartsForSaving writes them.
    if (n < kTagTypeFirstValid || n > kTagTypeLastValid) {
      {
        DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdInvalidTagType);
        ds << "invalid tag type:" << n;
        ds.Process();
      }
      const uint16_t raw = static_cast<uint16_t>(n);
      // Retries with the two bytes swapped. Example: 0x0500 becomes 5, and -256, which is 0xFF00,
      // becomes 255. The swapped value is used only if it lies in the valid range.
      const int32_t s = static_cast<uint16_t>((raw >> 8) | (raw << 8));
      if (s >= kTagTypeFirstValid && s <= kTagTypeLastValid) {
        DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdReplacingTagType);
        ds << "replacing invalid tag type:" << n << " with:" << s;
        ds.Process();
        n = s;
      }
    }
  }
  // The class is left empty here; ConstructTD reads it afterwards for versions that carry it.
  if (n == kTagTypeUserDefined) {
    return TDImpPtr(new (std::nothrow) TDUserDefinedTagImp(nullptr, lengthWord, TDNameImpPtr(), TDTypedefImpPtr()));
  }
  return TDImpPtr(new (std::nothrow) TDTagImp(static_cast<TagType>(n), lengthWord, TDNameImpPtr(), TDTypedefImpPtr()));
}

const TDTagFactory kTDTagFactory;

// --- Handles ------------------------------------------------------------------------

namespace {

// Unchecked casts: each handle must hold an imp of the matching kind.
TDTagBaseImp* TagOf(const TDImpPtr& imp) { return static_cast<TDTagBaseImp*>(imp.get()); }
TDUserDefinedTagImp* UserTagOf(const TDImpPtr& imp) { return static_cast<TDUserDefinedTagImp*>(imp.get()); }

TDImpPtr NewTag(int32_t lengthWord, TagType tagType, const unsigned char* name) {
  TDImpPtr p(new (std::nothrow) TDTagImp(tagType, lengthWord, TDNameImpPtr(), TDTypedefImpPtr()));
  // A non-empty name that cannot be set drops the whole tag, and a null pointer is returned.
  if (p && name && name[0] && p->SetName(name) != kNoError) return TDImpPtr();
  return p;
}

}  // namespace

// A null handle reads as type None with no user data.
TagType TDRTagBase::GetTagType() const { return m_imp ? TagOf(m_imp)->GetTagType() : kTagTypeNone; }
const QxVariant* TDRTagBase::GetUserData() const { return m_imp ? TagOf(m_imp)->GetUserData() : nullptr; }
TDWTagBase TDRTagBase::CheckOut() const {
  // CloneOrCheckOut gives the writable handle its own imp to change.
  return m_imp ? TDWTagBase(m_imp->CloneOrCheckOut(), 1) : TDWTagBase();
}

void TDRTagBase::SetComparisonFunc(ComparisonFunc func) {
  // A second registration is logged but still replaces the first. Passing null clears the hook.
  if (g_comparison) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, kIdRedefiningComparison);
    ds << "Redefining comparison function in TDRTagBase::SetComparisonFunc";
    ds.Process();
  }
  g_comparison = func;
}

TagType TDWTagBase::GetTagType() const { return m_imp ? TagOf(m_imp)->GetTagType() : kTagTypeNone; }
void TDWTagBase::SetTagType(TagType tagType) const {
  // A null handle ignores the call, while SetUserData below reports kBadArgument.
  if (m_imp) TagOf(m_imp)->SetTagType(tagType);
}
ZvErr TDWTagBase::SetUserData(const QxVariant* userData) const {
  return m_imp ? TagOf(m_imp)->SetUserData(userData) : kBadArgument;
}
TDRTagBase TDWTagBase::CheckIn() const { return m_imp ? TDRTagBase(m_imp->CheckIn(), 1) : TDRTagBase(); }

TDRTag::TDRTag(int32_t lengthWord, TagType tagType, const unsigned char* name) : TDRTagBase() {
  TDImpPtr imp = NewTag(lengthWord, tagType, name);
  // If creation fails, the handle stays null.
  if (imp) m_imp = imp->CheckIn();
}
// Length word -1, as in MakeEmptyImp.
TDRTag::TDRTag(TagType tagType, const unsigned char* name) : TDRTag(-1, tagType, name) {}
TDWTag::TDWTag(int32_t lengthWord, TagType tagType, const unsigned char* name) : TDWTagBase() {
  // The writable handle keeps its imp without checking it in. CheckIn does that later.
  m_imp = NewTag(lengthWord, tagType, name);
}
TDWTag::TDWTag(TagType tagType, const unsigned char* name) : TDWTag(-1, tagType, name) {}

TDRUserDefinedTag::TDRUserDefinedTag(const unsigned char* tagClass) : TDRTagBase() {
  TDImpPtr imp(new (std::nothrow) TDUserDefinedTagImp(tagClass, -1, TDNameImpPtr(), TDTypedefImpPtr()));
  // If allocation fails, the handle stays null.
  if (imp) m_imp = imp->CheckIn();
}
const unsigned char* TDRUserDefinedTag::GetTagClass() const {
  return m_imp ? UserTagOf(m_imp)->GetTagClass() : nullptr;
}
int32_t TDRUserDefinedTag::HasTagClass() const { return HasClass(GetTagClass()) ? 1 : 0; }
TDWUserDefinedTag TDRUserDefinedTag::CheckOut() const {
  // A null handle gives a null writable handle.
  return m_imp ? TDWUserDefinedTag(m_imp->CloneOrCheckOut(), 1) : TDWUserDefinedTag(TDImpPtr(), 0);
}

TDWUserDefinedTag::TDWUserDefinedTag(const unsigned char* tagClass) : TDWTagBase() {
  // An empty class is passed on as null, which SetTagClass would also store as no class.
  m_imp = TDImpPtr(new (std::nothrow) TDUserDefinedTagImp(HasClass(tagClass) ? tagClass : nullptr, -1,
                                                          TDNameImpPtr(), TDTypedefImpPtr()));
}
const unsigned char* TDWUserDefinedTag::GetTagClass() const {
  return m_imp ? UserTagOf(m_imp)->GetTagClass() : nullptr;
}
int32_t TDWUserDefinedTag::HasTagClass() const { return HasClass(GetTagClass()) ? 1 : 0; }
ZvErr TDWUserDefinedTag::SetTagClass(const unsigned char* tagClass) const {
  return m_imp ? UserTagOf(m_imp)->SetTagClass(tagClass) : kBadArgument;
}
ZvErr TDWUserDefinedTag::SetTagClassCStr(const unsigned char* text) const {
  return m_imp ? UserTagOf(m_imp)->SetTagClassCStr(text) : kBadArgument;
}
TDRUserDefinedTag TDWUserDefinedTag::CheckIn() const {
  return m_imp ? TDRUserDefinedTag(m_imp->CheckIn(), 1) : TDRUserDefinedTag(TDImpPtr(), 0);
}
TDWUserDefinedTag TDWUserDefinedTag::Clone() const {
  // Same as CheckOut on a read-only handle: a new writable copy through CloneOrCheckOut.
  return m_imp ? TDWUserDefinedTag(m_imp->CloneOrCheckOut(), 1) : TDWUserDefinedTag(TDImpPtr(), 0);
}

// --- Visiting ----------------------------------------------------------------------

QX_TD_VISIT_FALLBACK(Tag)
QX_TD_VISIT_FALLBACK(UserDefinedTag)

void TDTagBaseImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRTag, TDWTag>(this, visitor); }
// Dispatches through the user-defined handle types, so a visitor sees the class name.
void TDUserDefinedTagImp::Accept(ITDVisitor* visitor) {
  TDAcceptAs<TDRUserDefinedTag, TDWUserDefinedTag>(this, visitor);
}

// --- Shared default type, hooks ------------------------------------------------------

const TDR& GetTagTD() {
  // A function-local static, initialized once and thread-safely by the language, and passed to
  // SharedType on each call.
  static GlobalTypeEntry entry;
  return SharedType<TDRTag>(entry);
}

TDRTagBase MakeTDRTagBaseFromImp(const TDImpPtr& imp) {
  // A null imp gives a null handle. Otherwise the imp is checked in before it is wrapped.
  if (!imp) return TDRTagBase();
  return TDRTagBase(imp->CheckIn(), 1);
}

int32_t TDCallTagBaseComparisonFunc(const TDRTagBase& tag, QxVariant* userData, QxVariant* otherUserData,
                                    QXContext* context, QXContext* otherContext, int* status) {
  // Without a place to put the status, the call logs an error and returns 1, the same difference
  // result as with no hook.
  if (!status) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, kIdNullStatus);
    ds << "status in TDCallTagBaseComparisonFunc cannot be NULL";
    ds.Process();
    return 1;
  }
  // With no hook registered, the status is set to 0 and 1 is returned, so CmpUserData gives 16.
  if (g_comparison) return g_comparison(tag, userData, otherUserData, context, otherContext, status);
  *status = 0;
  return 1;
}

// --- Text form ------------------------------------------------------------------------

ZvErr TDTextFormMakeUserDefinedTag(const std::string& tagClass, TDR* out) {
  // Allocation failure shows up as a null handle, not as an exception.
  TDWUserDefinedTag w;
  if (w.IsNull()) return kOutOfMemory;
  // Text longer than 255 bytes is cut to 255, and an empty string gives no class. On any error,
  // out is left untouched.
  ZvErr err = w.SetTagClassCStr(reinterpret_cast<const unsigned char*>(tagClass.c_str()));
  if (err) return err;
  TDRUserDefinedTag r = w.CheckIn();
  if (r.IsNull()) return kOutOfMemory;
  *out = r;
  return kNoError;
}
