// The fixed-point type kinds: their format, range and configuration word,
// type-record payload, data layout, default data, flattened data, type and
// data comparison, conversion to and from the other numeric kinds, and the
// handles through which hosts build and inspect them.
//
// Ranges, deltas and data are compared, fitted and converted as exact FXP
// values; doubles appear only where old streams hold them and in debug text.
// FXP knows word lengths of 1 to 64 bits only, so every FXP computation takes
// the type's word length clamped into that span: a type given other lengths
// through the unchecked setters still answers without faults. A type record
// is brought into a valid format when it is read.
#include "KindHandleHelpers.h"
#include "typhold/TDFixedPoint.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDUtility.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/NumericSupport.h"
#include "zorvik/ZVApp.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZVStrings.h"

using typhold::FXP;

namespace {

constexpr uint32_t kIdZeroBits = 0x46785001;
constexpr uint32_t kIdComplexCompare = 0x46785002;
constexpr uint32_t kIdComplexConvert = 0x46785003;
constexpr uint32_t kIdConvertNotHandled = 0x46785004;
constexpr uint32_t kIdReservedStatusBits = 0x46785005;
constexpr uint32_t kIdNoStatus = 0x46785006;
constexpr uint32_t kIdOverflowNotAllocated = 0x46785007;
constexpr uint32_t kIdNotEquivalent = 0x46785008;
constexpr uint32_t kIdValidateArgs = 0x46785009;
constexpr uint32_t kIdDesiredMin = 0x4678500a;
constexpr uint32_t kIdDesiredMax = 0x4678500b;
constexpr uint32_t kIdDesiredDelta = 0x4678500c;
constexpr uint32_t kIdBadRangeRecord = 0x4678500d;
constexpr uint32_t kIdBadTypeRecord = 0x4678500e;
constexpr uint32_t kIdComplexNotForVersion = 0x4678500f;

// Writers at or below this version get no fixed-point type payload and receive their data as
// 64-bit floats. They get no complex fixed point at all.
constexpr uint32_t kVersionNoPayload = 0x08208002;
// The payload is 8 bytes of flags and lengths (u16, u16, i32) plus three 16-byte range records: 8
// + 3 × 16 = 56, which is what FlattenTDPartsForSaving writes.
constexpr uint32_t kRecordPayloadSize = 56;

// The process-wide default format of new types.
uint32_t gDefaultWordLength = 1;
// These three defaults are set only by SetFixedPointConfig and read by each new TDFixedPointImp's
// constructor. A change affects types made afterwards, not existing ones.
int32_t gDefaultIntegerWordLength = 0;
int32_t gDefaultSigned = 0;

// Clamps into FXP's word lengths: 0 or a negative value gives 1, and 70 gives kMaxWordLength.
int FormatWL(int64_t wl) { return wl < 1 ? 1 : wl > FXP::kMaxWordLength ? FXP::kMaxWordLength : static_cast<int>(wl); }
// Clamps an integer word length into FXP's span the same way; out-of-span values land on the
// nearer end.
int FormatIWL(int64_t iwl) {
  return iwl < typhold::FXPMetaMinIWL()   ? typhold::FXPMetaMinIWL()
         : iwl > typhold::FXPMetaMaxIWL() ? typhold::FXPMetaMaxIWL()
                                          : static_cast<int>(iwl);
}

// The low wl bits of a pattern, sign- or zero-extended to 64 bits.
uint64_t ReduceBits(uint64_t bits, int wl, bool isSigned) {
  // For example, wl = 4 with bits 0xF gives all 64 bits set (the value -1) when signed and 0xF
  // when unsigned. A shift of 0, for a word length of 64, returns the pattern unchanged.
  const int shift = 64 - wl;
  if (shift <= 0) return bits;
  return isSigned ? static_cast<uint64_t>(static_cast<int64_t>(bits << shift) >> shift) : (bits << shift) >> shift;
}

// The zero of a format: its limits and resolution answer for the format.
FXP FormatOf(int64_t wl, int64_t iwl, bool isSigned) {
  // The value itself is zero; callers read the clamped format's minValue, maxValue and deltaValue
  // from it.
  return FXP(uint64_t(0), FormatWL(wl), FormatIWL(iwl), isSigned);
}

// The format is clamped first and the bits are cut to the clamped width, so the FXP always gets a
// pattern that fits its word length.
FXP BitsInFormat(uint64_t bits, int64_t wl, int64_t iwl, bool isSigned) {
  const int w = FormatWL(wl);
  return FXP(ReduceBits(bits, w, isSigned), w, FormatIWL(iwl), isSigned);
}

// memcpy reads the first 8 bytes of a datum whatever its alignment.
uint64_t LoadBits(const void* part) {
  uint64_t bits;
  std::memcpy(&bits, part, sizeof bits);
  return bits;
}
void StoreBits(void* part, uint64_t bits) { std::memcpy(part, &bits, sizeof bits); }

// Complex fixed-point types also pass whenever IsFixedPoint holds for them. Callers that accept
// only the real kind therefore test IsComplex afterwards.
const TDFixedPointImp* AsFixed(const TDImp* imp) {
  return imp && imp->IsFixedPoint() ? static_cast<const TDFixedPointImp*>(imp) : nullptr;
}

// Codes 1..30 lose bit 0x10 (the enum and units variants).
int32_t PlainCode(int32_t code) {
  // For example, 0x19 becomes 0x09 and 0x13 becomes 0x03. Codes with a low byte outside 1..30 are
  // returned unchanged.
  const int32_t low = code & 0xFF;
  return (low >= 1 && low <= 30) ? (code & ~0x10) : code;
}

// Size and signedness of the integer codes 1..8.
int32_t IntegerBytes(int32_t code) {
  // Codes 1 to 4 are the signed widths of 1, 2, 4 and 8 bytes, and codes 5 to 8 are the unsigned
  // ones; callers treat code <= 4 as signed. Any other code answers 0, which callers treat as
  // unhandled.
  static const int8_t kBytes[9] = {0, 1, 2, 4, 8, 1, 2, 4, 8};
  return code >= 1 && code <= 8 ? kBytes[code] : 0;
}

void ReportStatusBits(uint8_t status) {
  // Only bit 0 holds the status. A byte above 1 is reported but not cleared.
  if (status <= 1) return;
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdReservedStatusBits);
  ds << "Reserved status bits set: " << static_cast<uint32_t>(status);
  ds.Process();
}

// The prefix extended by a tab, cut to fit its 256-byte buffer.
void ExtendPrefix(const unsigned char* prefix, char (&out)[256]) {
  // At most 254 bytes of the prefix are kept so that the tab and the NUL still fit. A 300-byte
  // prefix becomes 254 bytes, a tab and a terminator.
  size_t n = prefix ? std::strlen(reinterpret_cast<const char*>(prefix)) : 0;
  if (n > 254) n = 254;
  if (n) std::memcpy(out, prefix, n);
  out[n] = '\t';
  out[n + 1] = 0;
}

// Writers up to kVersionNoPayload know no fixed point at all: it has its own
// type code in records from 0x08208003 on. The real kind reaches them as a
// 64-bit float, with a warning to the host; they have no type that could hold
// a complex fixed-point value, and this library converts complex fixed point
// to no other type. So its types and data are refused for them before
// anything is written: no write answers success with bytes they cannot read.
bool ComplexRefusedFor(const QXDataWriter* writer) { return writer && writer->GetVersion() <= kVersionNoPayload; }

// This is only called when ComplexRefusedFor held, so writer is non-null. The writer's
// RefuseForVersion answer, with kOutOfRange offered as the error, is returned unchanged.
ZvErr RefuseComplex(const QXDataWriter* writer, const char* what) {
  return writer->RefuseForVersion(__FILE__, __LINE__, kIdComplexNotForVersion, what,
                                  "releases up to 0x08208002 know no complex fixed point", kOutOfRange);
}

void DebugLine(const char* prefix, const char* text, const DbgFmtNum& value) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
  ds << prefix << text << value;
  ds.Process();
}

}  // namespace

// --- Limits and the default format ------------------------------------------------

uint16_t FXPMinWordLength() { return 1; }
uint16_t FXPMaxWordLength() { return 64; }
// SetSignAndLengths reads this sentinel word length as a request to derive the word length from
// iwl + fwl.
uint16_t FXPInvalidWordLength() { return 0xFFFF; }
int16_t FXPMinIntegerWordLength() { return -2048; }
int16_t FXPMaxIntegerWordLength() { return 2047; }
// The fractional spans follow from fwl = wl - iwl: 1 - 2047 = -2046 and 64 - (-2048) = 2112.
int16_t FXPMinFractionalWordLength() { return -2046; }
int16_t FXPMaxFractionalWordLength() { return 2112; }
// SetSignAndLengths reads this sentinel as a request to derive iwl from wl - fwl. It lies outside
// every valid length.
int16_t FXPInvalidPartLength() { return -32768; }

// Nothing is checked here. The constructor narrows the values to uint16_t and int16_t when it
// applies them.
void SetFixedPointConfig(uint32_t wordLength, int32_t integerWordLength, int32_t isSigned) {
  gDefaultWordLength = wordLength;
  gDefaultIntegerWordLength = integerWordLength;
  gDefaultSigned = isSigned;
}

// --- TDFixedPointImp ----------------------------------------------------------------

TDFixedPointImp::TDFixedPointImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDNumericImp(name, typedefAttr), m_flags(kFXPDefaultFlags), m_wl(0), m_iwl(0) {
  // The fractional part is passed as invalid, so the default lengths are normally taken as given
  // and the range becomes the format's full range.
  SetSignAndLengths(gDefaultSigned, static_cast<uint16_t>(gDefaultWordLength),
                    static_cast<int16_t>(gDefaultIntegerWordLength), FXPInvalidPartLength());
}

// The sum wraps in 32-bit unsigned arithmetic. Each range value contributes both halves of its
// normalised 64-bit pattern.
int32_t TDFixedPointImp::ComputeHashValue() const {
  uint32_t h = static_cast<uint32_t>(TDImp::ComputeHashValue());
  // Only the bits that equality compares: types equal but for the others
  // must hash alike, or they would be interned twice.
  h += m_flags & kFXPFlagsCompared;
  h += m_wl;
  h += static_cast<uint32_t>(m_iwl);
  // Equal types compare their range by value, so the hash takes the bits of
  // each value in its smallest format: a range read back from a record (held
  // normalised) hashes as the one that was written.
  for (const FXP* v : {&m_min, &m_max, &m_delta}) {
    const uint64_t bits = v->normalize().bits();
    h += static_cast<uint32_t>(bits);
    h += static_cast<uint32_t>(bits >> 32);
  }
  return static_cast<int32_t>(h);
}

void TDFixedPointImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDNumericImp::AddTableHashContent(hasher);
  // The compared flags fill the upper 16 bits and the word length the lower: flags 0x0001 with wl
  // 16 give 0x00010010.
  hasher.AddPair(static_cast<uint32_t>(m_flags & kFXPFlagsCompared) << 16 | m_wl, static_cast<uint32_t>(m_iwl));
  // Each value in its smallest format, whose bits and lowest bit position
  // together are the value: the bits alone would let values a power of two
  // apart hash alike.
  for (const FXP* v : {&m_min, &m_max, &m_delta}) {
    const FXP normal = v->normalize();
    hasher.AddWord(static_cast<uint32_t>(normal.minBitPos()));
    hasher.AddWord(normal.bits());
  }
}

ZvErr TDFixedPointImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  // Only writers after kVersionNoPayload get the 56-byte payload. This matches
  // FlattenTDPartsForSaving, which writes nothing for the others.
  if (size && writer && writer->GetVersion() > kVersionNoPayload) *size += kRecordPayloadSize;
  return TDImp::GetFlatSizeForSaving(size, writer, index);
}

ZvErr TDComplexFixedPointImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  // Every record is sized before it is written, in a list, a container, a
  // refnum or an embedded type alike: refused here, no byte of it is written.
  if (ComplexRefusedFor(writer)) return RefuseComplex(writer, "Complex fixed-point type");
  return TDFixedPointImp::GetFlatSizeForSaving(size, writer, index);
}

// The type codes must match, so a real and a complex fixed-point type are never the same. Among
// the flags, only kFXPFlagsCompared counts, and ranges compare by value.
int32_t TDFixedPointImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (other.GetTypeCode() != GetTypeCode() || !TDImp::IsSameAs(other)) return 0;
  const TDFixedPointImp& o = static_cast<const TDFixedPointImp&>(other);
  return (m_flags & kFXPFlagsCompared) == (o.m_flags & kFXPFlagsCompared) && m_wl == o.m_wl && m_iwl == o.m_iwl && m_min == o.m_min &&
                 m_max == o.m_max && m_delta == o.m_delta
             ? 1
             : 0;
}

// The empty type gets the process default format from the constructor, which MemberCloneOrCheckOut
// or MemberCheckIn then overwrites.
TDImpPtr TDFixedPointImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDFixedPointImp(GNullNameImpPtr(), GNullTypedefImpPtr()));
}

// Each kind makes an empty type of its own class, so copies of a complex type stay complex.
TDImpPtr TDComplexFixedPointImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDComplexFixedPointImp(GNullNameImpPtr(), GNullTypedefImpPtr()));
}

// The copy must hold a TDFixedPointImp, as MakeEmptyImp of either kind provides. After the base
// members, every format and range field is copied. The copy's cached hash is then cleared so it is
// computed from the new fields.
void TDFixedPointImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCloneOrCheckOut(copy);
  TDFixedPointImp* c = static_cast<TDFixedPointImp*>(copy.get());
  c->m_flags = m_flags;
  c->m_wl = m_wl;
  c->m_iwl = m_iwl;
  c->m_min = m_min;
  c->m_max = m_max;
  c->m_delta = m_delta;
  c->ClearHashValue();
}

// Works as MemberCloneOrCheckOut does, except that the base check-in may drop the copy, so it is
// tested again before the fields are copied.
void TDFixedPointImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCheckIn(copy);
  if (!copy) return;
  TDFixedPointImp* c = static_cast<TDFixedPointImp*>(copy.get());
  c->m_flags = m_flags;
  c->m_wl = m_wl;
  c->m_iwl = m_iwl;
  c->m_min = m_min;
  c->m_max = m_max;
  c->m_delta = m_delta;
  c->ClearHashValue();
}

// Each kind defines its own MakeEmptyImp, so the clone has the same kind as this type.
TDImpPtr TDFixedPointImp::CloneFixedPointImp() const {
  TDImpPtr copy = MakeEmptyImp();
  MemberCloneOrCheckOut(copy);
  return copy;
}

// Any bits are stored unchecked, including the version, range-format and data-unit fields that the
// handle setters pack.
void TDFixedPointImp::SetFlags(uint16_t flags) {
  ClearHashValue();
  m_flags = flags;
}

// The format is built from the clamped lengths, so this answers even for lengths FXP does not
// know.
FXP TDFixedPointImp::FormatValue() const { return FormatOf(m_wl, m_iwl, IsSigned() != 0); }

FXP TDFixedPointImp::ValueOfBits(uint64_t bits) const { return BitsInFormat(bits, m_wl, m_iwl, IsSigned() != 0); }

// There are three ways to give the lengths. wl = 0xFFFF derives wl from iwl + fwl (iwl 4 and fwl
// 12 give 16). iwl = -32768 derives iwl from wl - fwl (wl 16 and fwl 12 give 4). Otherwise fwl is
// ignored. The stored lengths are not clamped, but the range is reset to the clamped format's full
// range, dropping any earlier range.
void TDFixedPointImp::SetSignAndLengths(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl) {
  ClearHashValue();
  if (wl == FXPInvalidWordLength()) {
    m_iwl = iwl;
    m_wl = static_cast<uint16_t>(iwl + fwl);
  } else if (iwl == FXPInvalidPartLength()) {
    m_wl = wl;
    m_iwl = wl - fwl;
  } else {
    m_wl = wl;
    m_iwl = iwl;
  }
  const FXP format = FormatOf(m_wl, m_iwl, isSigned != 0);
  m_min = format.minValue();
  m_max = format.maxValue();
  m_delta = format.deltaValue();
  m_flags = static_cast<uint16_t>(isSigned ? (m_flags | kFXPFlagSigned) : (m_flags & ~kFXPFlagSigned));
}

// A delta not above zero is refused with false and nothing changes. Otherwise the lengths come
// from the desired range and delta. The stored ends are the ones FXP reports, optionally tightened
// and snapped, then clamped into the format.
bool TDFixedPointImp::SetRangeAndDelta(const FXP& min, const FXP& max, const FXP& delta,
                                       const ICompilerTargetInfo* target, int32_t options) {
  if (!(delta > typhold::FXPZero_())) return false;
  ClearHashValue();
  FXP work = delta;
  // With refinement, each nonzero end finer than the delta shrinks the delta to that end's
  // resolution before the lengths are chosen.
  if (options & kFXPRangeRefineDelta) {
    for (const FXP* end : {&min, &max}) {
      if (*end == typhold::FXPZero_()) continue;
      const FXP n = end->normalize();
      const FXP resolution = n.fwl() <= 0 ? n.deltaValue() : n.abs().fracValue();
      if (resolution < work) work = resolution;
    }
  }
  bool isSigned = false;
  int wl = 0, iwl = 0;
  FXP actualMin, actualMax, actualDelta;
  FXP::signAndLengthsForRangeAndDelta(min, max, work, &isSigned, &wl, &iwl, &actualMin, &actualMax, &actualDelta);
  // When tightening had to change the lengths, the actual range is reset to the tightened format's
  // full range; when nothing changed, the range is kept.
  if (options & kFXPRangeTighten) {
    uint16_t w = static_cast<uint16_t>(wl);
    int16_t i = static_cast<int16_t>(iwl);
    TDWFixedPoint::ValidateAndTightenLengths(target, isSigned ? 1 : 0, &w, &i, &actualMin, &actualMax,
                                             &actualDelta);
    wl = w;
    iwl = i;
  }
  m_wl = static_cast<uint16_t>(wl);
  m_iwl = iwl;
  m_flags = static_cast<uint16_t>(isSigned ? (m_flags | kFXPFlagSigned) : (m_flags & ~kFXPFlagSigned));
  const FXP format = FormatOf(m_wl, m_iwl, isSigned);
  // The minimum is rounded toward negative infinity and the maximum toward positive infinity onto
  // the format's grid, so the snapped range still contains the desired one. The delta becomes the
  // format's resolution.
  if (options & kFXPRangeSnapToGrid) {
    const int w = FormatWL(m_wl), i = FormatIWL(m_iwl);
    actualMin = FXP(actualMin, w, i, isSigned, FXP::kShouldntOverflow, FXP::kRoundTowardNegInf);
    actualMax = FXP(actualMax, w, i, isSigned, FXP::kShouldntOverflow, FXP::kRoundTowardPosInf);
    actualDelta = format.deltaValue();
  }
  // Ends and a delta outside the format are pulled back to its limits. Tightening makes this
  // quiet; otherwise each correction is reported.
  if (m_wl <= 64) {
    const bool quiet = (options & kFXPRangeTighten) != 0;
    if (actualMin < format.minValue()) {
      actualMin = format.minValue();
      if (!quiet) DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdDesiredMin, "Desired min is less than actual min!");
    }
    if (actualMax > format.maxValue()) {
      actualMax = format.maxValue();
      if (!quiet)
        DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdDesiredMax, "Desired max is greater than actual max!");
    }
    if (actualDelta < format.deltaValue()) {
      actualDelta = format.deltaValue();
      if (!quiet)
        DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdDesiredDelta, "Desired delta is less than actual delta!");
    }
  }
  m_min = actualMin;
  m_max = actualMax;
  m_delta = actualDelta;
  return true;
}

// This is an unchecked setter. The lengths are stored as given and the doubles become FXP values
// as they are. The flags, including the sign, are left alone.
void TDFixedPointImp::ConfigureLengths(uint16_t wl, int32_t iwl, double min, double max, double delta) {
  ClearHashValue();
  m_wl = wl;
  m_iwl = iwl;
  m_min = FXP(min);
  m_max = FXP(max);
  m_delta = FXP(delta);
}

// The flags restart from the defaults plus the value's sign, keeping only the overflow-status bit.
// The lengths come from the value; if validation had to change them, the value is requantized into
// the new lengths with saturation and convergent rounding. The range then holds the value alone:
// min and max equal it, and the delta is its resolution. The answer is always 1.
int32_t TDFixedPointImp::SetNumericAttributesFromFXP(const ICompilerTargetInfo* target, const FXP& value) {
  ClearHashValue();
  m_flags = static_cast<uint16_t>(kFXPDefaultFlags | (value.isSigned() ? kFXPFlagSigned : 0) |
                                  (m_flags & kFXPFlagOverflowStatus));
  FXP v = value;
  uint16_t wl = static_cast<uint16_t>(v.wl());
  int16_t iwl = static_cast<int16_t>(v.iwl());
  if (TDWFixedPoint::ValidateAndTightenLengths(target, &wl, &iwl))
    v = FXP(v, FormatWL(wl), iwl, v.isSigned(), FXP::kSaturate, FXP::kConvergent);
  m_wl = static_cast<uint16_t>(v.wl());
  m_iwl = v.iwl();
  m_min = v;
  m_max = v;
  m_delta = v.deltaValue();
  return 1;
}

// Accepts a fixed-point, integer or real floating-point datum of the given type. Any other type,
// or a null argument, answers 0.
int32_t TDFixedPointImp::SetNumericAttributesFromData(const ICompilerTargetInfo* target, const TDImp* type,
                                                      const void* datum) {
  if (!type || !datum) return 0;
  FXP value;
  if (const TDFixedPointImp* f = AsFixed(type)) {
    value = f->ValueOfBits(LoadBits(datum)).normalize();
  } else if (type->IsNumeric() && type->IsInteger()) {
    const TDNumericImp* n = static_cast<const TDNumericImp*>(type);
    const bool isSigned = n->IsSigned() != 0;
    uint64_t bits = 0;
    // The integer is first converted to the 64-bit integer of its own signedness. BitsInFormat
    // then cuts the pattern back to the integer's word length.
    MakeTDRFromTDImp(type).CopyDataConvert(isSigned ? GetiQ() : GetuQ(), datum, &bits, 0);
    value = BitsInFormat(bits, n->WordLength(), n->IntegerWordLength(), isSigned).normalize();
  } else if (type->IsNumeric() && type->IsFloat() && !type->IsComplex()) {
    double d = 0;
    MakeTDRFromTDImp(type).CopyDataConvert(GetfD(), datum, &d, 0);
    value = FXP(d);
  } else {
    return 0;
  }
  return SetNumericAttributesFromFXP(target, value) == 1 ? 1 : 0;
}

// Only numeric sources are accepted. From a fixed-point type, every format and range field is
// copied. From another numeric type the lengths are derived: wl is the real part's word length
// capped at 64, and iwl is half of that for floats and complex types (a 64-bit double gives 64 and
// 32) or the integer's own. Deriving resets the range through SetSignAndLengths. The answer is 1
// when the base copied anything or the format came from a fixed-point type.
int32_t TDFixedPointImp::CopyAttributes(const TDImp* from, uint32_t what) {
  if (!from || !from->IsNumeric()) return 0;
  bool copiedFormat = false;
  if (what & kCopyAttrNumericFormat) {
    if (const TDFixedPointImp* f = AsFixed(from)) {
      ClearHashValue();
      m_flags = f->m_flags;
      m_wl = f->m_wl;
      m_iwl = f->m_iwl;
      m_min = f->m_min;
      m_max = f->m_max;
      m_delta = f->m_delta;
      copiedFormat = true;
    } else {
      const TDNumericImp* n = static_cast<const TDNumericImp*>(from);
      const uint32_t rp = n->RealPartWordLength();
      const uint16_t wl = static_cast<uint16_t>(rp < 64 ? rp : 64);
      const int16_t iwl = (from->IsFloat() || from->IsComplex()) ? static_cast<int16_t>(wl / 2)
                                                                 : n->IntegerWordLength();
      SetSignAndLengths(n->IsSigned(), wl, iwl, FXPInvalidPartLength());
    }
  }
  const int32_t base = TDNumericImp::CopyAttributes(from, what);
  return (base || copiedFormat) ? 1 : 0;
}

// --- Type records -------------------------------------------------------------------

namespace {

// Each record is 16 bytes: the sign as u16, the word length as u16, the integer word length as
// i32, and the 64-bit pattern.
void WriteRangeRecord(BinDataWriter* writer, const FXP& v) {
  writer->WriteU16(v.isSigned() ? 1 : 0);
  writer->WriteU16(static_cast<uint16_t>(v.wl()));
  writer->WriteI32(v.iwl());
  writer->WriteU64(v.bits());
}

// The integer word lengths a range record may hold: records keep values in
// their smallest form, which for a format near the lowest integer word
// length lies below it, down to one bit at that format's lowest position.
int RecordIWL(int64_t iwl, int wl) {
  // With wl = 64 the lowest allowed iwl is FXPMetaMinIWL itself; with wl = 1 it is 63 below that.
  const int64_t lowest = int64_t(typhold::FXPMetaMinIWL()) - FXP::kMaxWordLength + wl;
  if (iwl < lowest) return static_cast<int>(lowest);
  return iwl > typhold::FXPMetaMaxIWL() ? typhold::FXPMetaMaxIWL() : static_cast<int>(iwl);
}

// A record from a stream may name no valid format; it is brought into one
// (and reported) rather than handed to FXP as it stands.
FXP ReadRangeRecord(BinDataReader* reader, const TDFixedPointImp* type, bool minimum) {
  // Reads one 16-byte record and answers a normalised value. Wrong lengths, or a pattern with bits
  // outside the word, are reported; the format is then clamped and the pattern cut to it rather
  // than refused.
  const bool isSigned = reader->ReadU16() != 0;
  const uint16_t wl = reader->ReadU16();
  const int32_t iwl = reader->ReadI32();
  const uint64_t bits = reader->ReadU64();
  // When the application's mode flag is set, a zero minimum takes the type's own lengths, ignoring
  // the record's lengths and skipping the checks below.
  if (minimum && bits == 0 && ZVApp() && ZVApp()->GetModeFlag())
    return BitsInFormat(0, type->WordLength(), type->IntegerWordLength(), isSigned).normalize();
  const int w = FormatWL(wl);
  const int i = RecordIWL(iwl, w);
  if (wl != w || iwl != i || ReduceBits(bits, w, isSigned) != bits) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdBadRangeRecord);
    ds << "Fixed-point range record out of its format: wl=" << static_cast<uint32_t>(wl) << " iwl=" << iwl;
    ds.Process();
  }
  return FXP(ReduceBits(bits, w, isSigned), w, i, isSigned).normalize();
}

// Makes a range one that data can be fitted into: a positive delta, and a
// minimum not above the maximum, both within the format (a minimum above the
// maximum would move a datum between the two on every read). True when
// anything changed.
bool FitRangeToFormat(const FXP& format, FXP* min, FXP* max, FXP* delta) {
  // The steps run in order. A non-positive delta becomes the format's resolution. A minimum above
  // the maximum replaces both with the format's limits. Each end outside the limits moves to the
  // nearer one. For example, min 30 and max 20 in a format spanning 0 to 255 become 0 and 255.
  const FXP lo = format.minValue().normalize();
  const FXP hi = format.maxValue().normalize();
  bool changed = false;
  if (!(*delta > typhold::FXPZero_())) {
    *delta = format.deltaValue();
    changed = true;
  }
  if (*min > *max) {
    *min = lo;
    *max = hi;
    changed = true;
  }
  for (FXP* end : {min, max}) {
    if (*end < lo || *end > hi) {
      *end = *end < lo ? lo : hi;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

// The payload always holds range records, so the range format is written as
// such: a word claiming doubles (or nothing) would make the reader misread
// the record.
ZvErr TDFixedPointImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!writer) return kBadArgument;
  const uint32_t version = writer->GetVersion();
  // Writers at or below kVersionNoPayload get no payload, and their current error is the answer.
  if (version <= kVersionNoPayload) return writer->GetError();
  uint16_t flags = static_cast<uint16_t>((m_flags & ~kFXPFlagRangeFormatMask) | kFXPFlagRangeFormatFXP);
  // Writers before kVersionFixedPointOverflowStatus do not get the status bit, since WriteData
  // sends them no status byte either.
  if (version < kVersionFixedPointOverflowStatus) flags = static_cast<uint16_t>(flags & ~kFXPFlagOverflowStatus);
  writer->WriteU16(flags);
  writer->WriteU16(m_wl);
  writer->WriteI32(m_iwl);
  WriteRangeRecord(writer, m_min);
  WriteRangeRecord(writer, m_max);
  WriteRangeRecord(writer, m_delta);
  return writer->GetError();
}

ZvErr TDComplexFixedPointImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (ComplexRefusedFor(writer)) return RefuseComplex(writer, "Complex fixed-point type");
  return TDFixedPointImp::FlattenTDPartsForSaving(writer);
}

// A record may come from a damaged or hostile stream: lengths FXP does not
// know and a range that no datum fits are brought into a valid format (and
// reported) before any datum is fitted, so that the type writes back as a
// record that reads as the same type. The range is held as FXP values
// whatever the record stored, so the range format becomes 1, as the writer
// writes it.
ZvErr TDFixedPointImp::ConstructTD(TDDataReader* reader) {
  // The stored flags are masked, fixed bits are forced on, and the range format is set to FXP
  // values. The lengths are clamped to FXP's span and reported if that changed them. The range is
  // then read in the form the stored flags name and finally fitted to the format. The answer is
  // the reader's error, so a short stream shows up there.
  ClearHashValue();
  if (!reader) return kBadArgument;
  const uint16_t stored = reader->ReadU16();
  m_flags = static_cast<uint16_t>((stored & 0xF8C1) | 0x0301 | kFXPFlagRangeFormatFXP);
  const uint16_t storedWl = reader->ReadU16();
  const int32_t storedIwl = reader->ReadI32();
  m_wl = static_cast<uint16_t>(FormatWL(storedWl));
  m_iwl = FormatIWL(storedIwl);
  if (m_wl != storedWl || m_iwl != storedIwl) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdBadTypeRecord);
    ds << "Fixed-point type record names no format: wl=" << static_cast<uint32_t>(storedWl) << " iwl=" << storedIwl;
    ds.Process();
  }
  const FXP format = FormatValue();
  // The stored word decides how the range was written, not m_flags, whose range format is already
  // forced to FXP.
  switch ((stored & kFXPFlagRangeFormatMask) >> 4) {
    case 0:
      m_min = FXP(reader->ReadF64());
      m_max = FXP(reader->ReadF64());
      m_delta = FXP(reader->ReadF64());
      // Records of this form may hold a maximum beyond their format: capped quietly.
      if (m_max > format.maxValue()) m_max = format.maxValue();
      break;
    case 1:
      // When the version field is 0 and the word length is known, the three values are raw
      // patterns in the type's own format, with the delta taken as unsigned. Other records use the
      // 16-byte range records.
      if ((stored & kFXPFlagVersionMask) == 0 && storedWl <= 64) {
        m_min = ValueOfBits(reader->ReadU64()).normalize();
        m_max = ValueOfBits(reader->ReadU64()).normalize();
        m_delta = BitsInFormat(reader->ReadU64(), m_wl, m_iwl, false).normalize();
      } else {
        m_min = ReadRangeRecord(reader, this, true);
        m_max = ReadRangeRecord(reader, this, false);
        m_delta = ReadRangeRecord(reader, this, false);
      }
      break;
    default:
      // No range is stored: the type holds its format's full range.
      m_min = format.minValue();
      m_max = format.maxValue();
      m_delta = format.deltaValue();
      break;
  }
  if (FitRangeToFormat(format, &m_min, &m_max, &m_delta))
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdBadTypeRecord, "Fixed-point type record range does not fit its format");
  return reader->GetError();
}

// --- Data ---------------------------------------------------------------------------

int32_t TDFixedPointImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  // The datum is one part, padded as the target aligns it; it has no other members.
  return AlignDatumCore(PartSize(), target);
}

// The imaginary part starts at ImaginaryOffset, so the size covers both parts and any padding
// between them.
int32_t TDComplexFixedPointImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  return AlignDatumCore(ImaginaryOffset(target) + PartSize(), target);
}

// A word length of 0 is reported and makes the type undefined. Any other word length, even one FXP
// does not know, counts as defined.
int32_t TDFixedPointImp::DefinedType(int32_t) const {
  if (m_wl != 0) return 1;
  DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdZeroBits, "Can't have 0 significant bits!");
  return 0;
}

// For example, an unsigned 8-bit whole-number format with range 10 to 20 turns a stored 25 into 20
// and a stored 3 into 10. Only the 8-byte pattern is touched; any status byte is left alone.
void TDFixedPointImp::FitDatum(void* part) const {
  const int wl = FormatWL(m_wl);
  const int iwl = FormatIWL(m_iwl);
  const bool isSigned = IsSigned() != 0;
  FXP value = ValueOfBits(LoadBits(part));
  if (value < m_min)
    value = m_min;
  else if (value > m_max)
    value = m_max;
  // A range need not lie on the format's grid (SetRangeAndDelta keeps the
  // ends it was given), so a bound is rounded to the nearest datum: the same
  // datum on every read, without a quantization report.
  const FXP fitted(value, wl, iwl, isSigned, FXP::kShouldntOverflow, FXP::kConvergent);
  StoreBits(part, fitted.bits());
}

ZvErr TDFixedPointImp::InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const {
  const ZvErr err = TDImp::InflateDefData(data, f1, f2, f3);
  // A default datum outside the range is moved into it, so a type with a narrowed range starts
  // from a default that fits.
  if (err == kNoError && data) FitDatum(data);
  return err;
}

ZvErr TDComplexFixedPointImp::InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const {
  const ZvErr err = TDImp::InflateDefData(data, f1, f2, f3);
  if (err == kNoError && data) {
    FitDatum(data);
    // Both parts are fitted. The imaginary one is located with ImaginaryOffset for no particular
    // target.
    FitDatum(static_cast<uint8_t*>(data) + ImaginaryOffset(nullptr));
  }
  return err;
}

// A datum is the 8-byte pattern, followed by a status byte at offset 8 only when the type
// allocates one.
void TDFixedPointImp::InitializeData(void* datum) const {
  StoreBits(datum, 0);
  if (OverflowStatusAllocated()) static_cast<uint8_t*>(datum)[8] = 0;
}

// The whole aligned datum is cleared: both parts, their status bytes and the padding.
void TDComplexFixedPointImp::InitializeData(void* datum) const {
  std::memset(datum, 0, static_cast<size_t>(DataSizeCore(nullptr)));
}

ZvErr TDFixedPointImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  // The whole in-memory datum is moved, status byte and padding included.
  MoveBlock(src, dst, static_cast<size_t>(DataSizeCore(nullptr)));
  return kNoError;
}

// What WriteData writes for one datum: the status byte only travels with
// writers that know it, and the oldest ones get an eight-byte double.
uint32_t TDFixedPointImp::FlatDataSize(QXDataWriter* writer, const void*) const {
  // Without a writer, the in-memory size is answered. With one, the size is 9 bytes when a status
  // byte travels and 8 otherwise. The oldest writers also take 8, receiving a double instead of
  // the pattern.
  if (!writer) return static_cast<uint32_t>(DataSizeCore(nullptr));
  return (OverflowStatusAllocated() && writer->GetVersion() >= kVersionFixedPointOverflowStatus) ? 9 : 8;
}

// Nothing is written for the writers that refuse complex data.
uint32_t TDComplexFixedPointImp::FlatDataSize(QXDataWriter* writer, const void*) const {
  // The complex datum is written as raw bytes, padding included, so its size is the in-memory
  // size. Refusing writers get 0.
  if (ComplexRefusedFor(writer)) return 0;
  return static_cast<uint32_t>(DataSizeCore(nullptr));
}

// A prior error, a missing writer or data, or a count of zero writes nothing. The loop steps
// through the data by the in-memory size and stops at the first writer error. The answer is how
// far the buffer advanced.
int32_t TDFixedPointImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  if ((error && *error != kNoError) || !writer || !data || count <= 0) return 0;
  OutputBuf* buffer = writer->GetBuffer();
  if (!buffer) return 0;
  const uint32_t before = buffer->GetPosition();
  const uint32_t version = writer->GetVersion();
  const int32_t step = DataSizeCore(nullptr);
  const bool status = OverflowStatusAllocated() && version >= kVersionFixedPointOverflowStatus;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count && writer->GetError() == kNoError; ++i, in += step) {
    const uint64_t bits = LoadBits(in);
    if (version <= kVersionNoPayload) {
      writer->WriteF64(ValueOfBits(bits).to_float64());
    } else {
      writer->WriteU64(bits);
      // Only bit 0 of the status byte travels.
      if (status) writer->WriteU8(static_cast<uint8_t>(in[8] & 1));
    }
  }
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

// A prior error zeroes the output and reads nothing. Each pattern is fitted to the type's range as
// it arrives, so a datum out of range in the stream never reaches the caller. With null data, the
// bytes are consumed into scratch.
int32_t TDFixedPointImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  if (count <= 0 || !reader) return 0;
  const int32_t step = DataSizeCore(nullptr);
  if (error && *error != kNoError) {
    if (data) std::memset(data, 0, static_cast<size_t>(step) * static_cast<size_t>(count));
    return 0;
  }
  InputBuf* buffer = reader->GetBuffer();
  if (!buffer) return 0;
  const uint32_t before = buffer->GetPosition();
  uint8_t scratch[16];
  uint8_t* out = static_cast<uint8_t*>(data);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* part = out ? out + static_cast<size_t>(i) * static_cast<size_t>(step) : scratch;
    StoreBits(part, reader->ReadU64());
    FitDatum(part);
    // A status byte is read whenever the type allocates one, and only its bit 0 is kept.
    if (OverflowStatusAllocated()) part[8] = static_cast<uint8_t>(reader->ReadU8() & 1);
  }
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

// The datum's bytes are copied raw, padding included, with no byte-order conversion and no
// fitting.
int32_t TDComplexFixedPointImp::WriteData(QXDataWriter* writer, const void* data, int32_t count,
                                          int32_t* error) const {
  if ((error && *error != kNoError) || !writer || !data || count <= 0) return 0;
  if (ComplexRefusedFor(writer)) {
    // The writer fails, whichever status its caller watches.
    const ZvErr refused = RefuseComplex(writer, "Complex fixed-point data");
    writer->SetError(refused);
    if (error) *error = refused;
    return 0;
  }
  OutputBuf* buffer = writer->GetBuffer();
  if (!buffer) return 0;
  const uint32_t before = buffer->GetPosition();
  writer->WriteBytes(data, static_cast<uint32_t>(DataSizeCore(nullptr)) * static_cast<uint32_t>(count));
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

// Reads the raw bytes back as WriteData wrote them, without fitting either part to the range. A
// prior error zeroes the output.
int32_t TDComplexFixedPointImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  if (count <= 0 || !reader) return 0;
  const uint32_t bytes = static_cast<uint32_t>(DataSizeCore(nullptr)) * static_cast<uint32_t>(count);
  if (error && *error != kNoError) {
    if (data) std::memset(data, 0, bytes);
    return 0;
  }
  InputBuf* buffer = reader->GetBuffer();
  if (!buffer) return 0;
  const uint32_t before = buffer->GetPosition();
  reader->ReadBytes(data, bytes);
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

// --- Conversion ---------------------------------------------------------------------

int32_t TDFixedPointImp::ConvertToNumeric(const void* src, const TDImp* dstType, void* dst, int32_t options) const {
  // Answers 1 when it wrote the destination and 0 when it cannot, so CopyDataConvertCore can then
  // try the destination's own conversion. Float destinations go through a double. Integers are
  // requantized into a format whose word and integer lengths both equal the width, with saturation
  // and convergent rounding: 300 into a signed 8-bit integer gives 127, and 2.5 gives 2.
  if (!src || !dstType || !dst) return 0;
  const FXP value = ValueOfBits(LoadBits(src));
  if (dstType->IsBasicNumeric()) {
    int32_t code = PlainCode(dstType->GetTypeCode());
    if (dstType->IsFloat() || dstType->IsComplex()) {
      // A complex code less 3 names the float code of its part, and that part is the one written.
      if (dstType->IsComplex()) code -= 3;
      const double d = value.to_float64();
      switch (code) {
        case 0x09: {
          const float f = static_cast<float>(d);
          std::memcpy(dst, &f, sizeof f);
          return 1;
        }
        case 0x0A:
          std::memcpy(dst, &d, sizeof d);
          return 1;
        case 0x0B:
          ConvertNum(0x0A, &d, 0x0B, dst);
          return 1;
        default:
          return 0;
      }
    }
    const int32_t bytes = IntegerBytes(code);
    if (!bytes) return 0;
    const int wl = bytes * 8;
    const FXP c(value, wl, wl, code <= 4, FXP::kSaturate, FXP::kConvergent);
    const uint64_t bits = c.bits();
    std::memcpy(dst, &bits, static_cast<size_t>(bytes));  // the low bytes on this little-endian host
    return 1;
  }
  // Another real fixed-point type receives the value requantized into its clamped format and
  // bounded by its range, with saturation. Its status byte, if it has one, is set when that step
  // overflowed or the source's own status was set. kFXPConvertNoOverflowStatus turns off overflow
  // detection.
  if (const TDFixedPointImp* d = AsFixed(dstType)) {
    if (d->IsComplex()) return 0;
    bool overflow = false;
    const FXP c(value, FormatWL(d->m_wl), FormatIWL(d->m_iwl), d->IsSigned() != 0, FXP::kSaturate, FXP::kConvergent,
                &d->m_min, &d->m_max, (options & kFXPConvertNoOverflowStatus) ? nullptr : &overflow);
    StoreBits(dst, c.bits());
    if (d->OverflowStatusAllocated()) {
      bool status = overflow;
      if (OverflowStatusAllocated()) status = status || (static_cast<const uint8_t*>(src)[8] & 1);
      static_cast<uint8_t*>(dst)[8] = status ? 1 : 0;
    }
    return 1;
  }
  return 0;
}

// This mirrors ConvertToNumeric. The source value becomes an FXP: from a real fixed-point datum
// together with its status, from a float through a double, or from an integer as a whole-number
// format of its width. It is then requantized into this type's format and range. Sources it does
// not know answer 0.
int32_t TDFixedPointImp::ConvertFromNumeric(const TDImp* srcType, const void* src, void* dst,
                                            int32_t options) const {
  if (!srcType || !src || !dst) return 0;
  FXP value;
  bool sourceOverflow = false;
  if (const TDFixedPointImp* s = AsFixed(srcType)) {
    if (s->IsComplex()) return 0;
    value = s->ValueOfBits(LoadBits(src));
    if (s->OverflowStatusAllocated()) sourceOverflow = (static_cast<const uint8_t*>(src)[8] & 1) != 0;
  } else {
    if (!srcType->IsBasicNumeric()) return 0;
    int32_t code = PlainCode(srcType->GetTypeCode());
    if (srcType->IsFloat() || srcType->IsComplex()) {
      if (srcType->IsComplex()) code -= 3;
      double d = 0;
      switch (code) {
        case 0x09: {
          float f;
          std::memcpy(&f, src, sizeof f);
          d = f;
          break;
        }
        case 0x0A:
          std::memcpy(&d, src, sizeof d);
          break;
        case 0x0B:
          ConvertNum(0x0B, src, 0x0A, &d);
          break;
        default:
          return 0;
      }
      value = FXP(d);
    } else {
      const int32_t bytes = IntegerBytes(code);
      if (!bytes) return 0;
      const bool isSigned = code <= 4;
      uint64_t bits = 0;
      // Only the integer's own bytes are read into a zeroed word. BitsInFormat then sign-extends,
      // so a signed 8-bit 0xFF becomes -1.
      std::memcpy(&bits, src, static_cast<size_t>(bytes));
      const int wl = bytes * 8;
      value = BitsInFormat(bits, wl, wl, isSigned);
    }
  }
  bool overflow = false;
  const FXP c(value, FormatWL(m_wl), FormatIWL(m_iwl), IsSigned() != 0, FXP::kSaturate, FXP::kConvergent, &m_min,
              &m_max, (options & kFXPConvertNoOverflowStatus) ? nullptr : &overflow);
  StoreBits(dst, c.bits());
  if (OverflowStatusAllocated()) static_cast<uint8_t*>(dst)[8] = (overflow || sourceOverflow) ? 1 : 0;
  return 1;
}

ZvErr TDFixedPointImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                           int32_t flags) const {
  // This type's own conversion is tried first and the destination's ConvertFromNumeric second.
  // Only when both answer 0, or the destination is not numeric, is the pair reported, with both
  // codes as four hex digits, and kBadArgument returned.
  if (destination->IsNumeric() &&
      (ConvertToNumeric(src, destination, dst, flags) ||
       static_cast<const TDNumericImp*>(destination)->ConvertFromNumeric(this, src, dst, flags)))
    return kNoError;
  DebugStream ds(__FILE__, __LINE__, kDbgError, kIdConvertNotHandled);
  ds << "CopyDataConvert (from FXPDT) tcDst="
     << DbgFmtNum("0x%04x", static_cast<uint32_t>(static_cast<uint16_t>(destination->GetTypeCode())))
     << ", tcSrc=" << DbgFmtNum("0x%04x", static_cast<uint32_t>(static_cast<uint16_t>(GetTypeCode())));
  ds.Process();
  return kBadArgument;
}

ZvErr TDComplexFixedPointImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                                  int32_t flags) const {
  // Only a destination that is this type, or that compares equal to it through CmpTDCommon, gets a
  // raw copy. Every other destination is reported and refused.
  if (destination == this || CmpTDCommon(destination, 0) == 0) return CopyData(src, dst, flags, nullptr);
  DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdComplexConvert,
            "complex fixed point does not support CopyDataConvertCore");
  return kBadArgument;
}

// --- Comparison -----------------------------------------------------------------------

namespace {

// The first question of the type comparison, for two fixed-point types of one
// kind: do their formats match (or, asked directionally, does one hold the other)?
int32_t CompareFormats(const TDFixedPointImp* a, const TDFixedPointImp* b, int32_t options) {
  // Option 0x80 makes every pair match. Asked directionally, a holds b when both have the same
  // lowest bit position, a reaches at least b's highest, a's range covers b's, and both agree on
  // the status byte. Otherwise every length, the sign, the range, the delta and the status byte
  // must be equal.
  if (options & 0x80) return 0;
  if (options & kCmpTDDirectional) {
    const bool holds = b->MinBitPos() == a->MinBitPos() && a->MaxBitPos() >= b->MaxBitPos() &&
                       !(a->RangeMin() > b->RangeMin()) && !(a->RangeMax() < b->RangeMax()) &&
                       a->OverflowStatusAllocated() == b->OverflowStatusAllocated();
    return holds ? 0 : (kCmpTDMayLoseData | kCmpTDRepresentationDiffers);
  }
  const bool same = a->WordLength() == b->WordLength() && a->IntegerWordLength() == b->IntegerWordLength() &&
                    a->IsSigned() == b->IsSigned() && a->RangeMin() == b->RangeMin() &&
                    a->RangeMax() == b->RangeMax() && a->Delta() == b->Delta() &&
                    a->OverflowStatusAllocated() == b->OverflowStatusAllocated();
  return same ? 0 : kCmpTDRepresentationDiffers;
}

}  // namespace

// A complex fixed-point type differs in type. Another real numeric type without units differs only
// in representation; asked directionally, data may also be lost.
int32_t TDFixedPointImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  if (const TDFixedPointImp* o = AsFixed(other)) {
    if (o->IsComplex()) return kCmpTDTypesDiffer;
    return CompareFormats(this, o, options);
  }
  if (other->IsNumeric() && !other->IsComplex() && !other->HasUnits())
    return (options & kCmpTDDirectional) ? (kCmpTDMayLoseData | kCmpTDRepresentationDiffers)
                                         : kCmpTDRepresentationDiffers;
  return kCmpTDTypesDiffer;
}

// Only another complex fixed-point type can match. A complex numeric type without units differs in
// representation, and anything else differs in type.
int32_t TDComplexFixedPointImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  if (other->GetTypeCode() == kTDComplexFixedPointCode)
    return CompareFormats(this, static_cast<const TDFixedPointImp*>(other), options);
  if (other->IsNumeric() && other->IsComplex() && !other->HasUnits()) return kCmpTDRepresentationDiffers;
  return kCmpTDTypesDiffer;
}

// A non-fixed-point type ties with 0. Types order by word length, integer word length, range
// minimum, maximum and delta, and last by all flag bits, not only the compared ones.
int32_t TDFixedPointImp::CompareForSorting(const TDImp* other) const {
  const TDFixedPointImp* o = AsFixed(other);
  if (!o) return 0;
  if (m_wl != o->m_wl) return static_cast<int32_t>(m_wl) - static_cast<int32_t>(o->m_wl);
  if (m_iwl != o->m_iwl) return m_iwl - o->m_iwl;
  for (const auto& pair : {std::make_pair(&m_min, &o->m_min), std::make_pair(&m_max, &o->m_max),
                           std::make_pair(&m_delta, &o->m_delta)}) {
    if (*pair.first < *pair.second) return -1;
    if (*pair.first > *pair.second) return 1;
  }
  return static_cast<int32_t>(m_flags) - static_cast<int32_t>(o->m_flags);
}

// A datum with its overflow status set sorts after one without. The patterns are then compared as
// signed 64-bit integers when the type is signed, and as unsigned ones otherwise.
int32_t TDFixedPointImp::CompareData(const void* a, const void* b) const {
  if (OverflowStatusAllocated()) {
    const int32_t oa = static_cast<const uint8_t*>(a)[8] & 1, ob = static_cast<const uint8_t*>(b)[8] & 1;
    if (oa != ob) return oa < ob ? -1 : 1;
  }
  const uint64_t x = LoadBits(a), y = LoadBits(b);
  if (IsSigned()) {
    const int64_t sx = static_cast<int64_t>(x), sy = static_cast<int64_t>(y);
    return sx < sy ? -1 : sx > sy ? 1 : 0;
  }
  return x < y ? -1 : x > y ? 1 : 0;
}

int32_t TDComplexFixedPointImp::CompareData(const void*, const void*) const {
  // Every pair of complex fixed-point data therefore compares as equal, after a report.
  DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdComplexCompare, "complex fixed point does not support comparison");
  return 0;
}

// Gives the position of the value's leading decimal digit, computed through its double: 250 gives
// 2 and 0.05 gives -2. Zero answers 0.
int32_t TDFixedPointImp::MSDecimalDigitPos(const void* datum) const {
  if (!datum) return 0;
  const double v = ValueOfBits(LoadBits(datum)).to_float64();
  if (v == 0) return 0;
  return static_cast<int32_t>(std::floor(std::log10(std::fabs(v))));
}

// This asks the clamped format, so the answer comes from the lengths and sign alone, not from the
// range.
int32_t TDFixedPointImp::DecimalDigitsForAutoPrecision() const { return FormatValue().maxSignificantDecimalDigits(); }

// --- Visiting and debug text -------------------------------------------------------------

QX_TD_VISIT_FALLBACK(FixedPoint)

// The complex kind passes the same views.
void TDFixedPointImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRFixedPoint, TDWFixedPoint>(this, visitor); }

namespace {

// The range is shown through doubles; these lines are only for reading.
void PrintFixedPointLines(const TDFixedPointImp& t, const char* p, const char* kind) {
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
    ds << p << "type = " << kind;
    ds.Process();
  }
  DebugLine(p, "flags = ", DbgFmtNum("%d", static_cast<int32_t>(t.GetFlags())));
  DebugLine(p, "word length = ", DbgFmtNum("%d", static_cast<int32_t>(t.WordLength())));
  DebugLine(p, "integer word length = ", DbgFmtNum("%d", static_cast<int32_t>(t.IntegerWordLength())));
  DebugLine(p, "range min = ", DbgFmtNum("%f", t.RangeMinF64()));
  DebugLine(p, "range max = ", DbgFmtNum("%f", t.RangeMaxF64()));
  DebugLine(p, "range delta = ", DbgFmtNum("%f", t.Delta().to_float64()));
}

}  // namespace

// These lines, and then the base type's lines, go out under the prefix extended by a tab.
void TDFixedPointImp::PrintDebugStr(const unsigned char* prefix) const {
  char p[256];
  ExtendPrefix(prefix, p);
  PrintFixedPointLines(*this, p, "fixed point");
  TDImp::PrintDebugStr(reinterpret_cast<const unsigned char*>(p));
}

// Prints the complex kind's lines, then hands the extended prefix to the real kind's
// PrintDebugStr. That call extends the prefix once more and prints its own lines under it.
void TDComplexFixedPointImp::PrintDebugStr(const unsigned char* prefix) const {
  char p[256];
  ExtendPrefix(prefix, p);
  PrintFixedPointLines(*this, p, "complex fixed point");
  TDFixedPointImp::PrintDebugStr(reinterpret_cast<const unsigned char*>(p));
}

// --- Factories ---------------------------------------------------------------------------

QX_DEFINE_KIND_FACTORY(FixedPoint, new (std::nothrow) TDFixedPointImp(GNullNameImpPtr(), GNullTypedefImpPtr()),
                       TDImpPtr())
QX_DEFINE_KIND_FACTORY(ComplexFixedPoint,
                       new (std::nothrow) TDComplexFixedPointImp(GNullNameImpPtr(), GNullTypedefImpPtr()), TDImpPtr())

// --- Handles -------------------------------------------------------------------------------

namespace {

using typhold_scalar::Interned;
using typhold_scalar::NameFromText;

// The format is the process default from SetFixedPointConfig. A failed allocation returns null.
TDFixedPointImp* NewReal(const unsigned char* name = nullptr) {
  return new (std::nothrow) TDFixedPointImp(NameFromText(name), GNullTypedefImpPtr());
}

// Null stays null through interning, so the handle is null when allocation failed.
TDImpPtr NewRealWithLengths(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl) {
  TDFixedPointImp* imp = NewReal();
  if (imp) imp->SetSignAndLengths(isSigned, wl, iwl, fwl);
  return Interned(imp);
}

TDImpPtr NewRealWithRange(const FXP& min, const FXP& max, const FXP& delta) {
  TDFixedPointImp* imp = NewReal();
  // Tightening is asked for without a target, so word lengths are capped at 64 and the range
  // corrections are quiet.
  if (imp) imp->SetRangeAndDelta(min, max, delta, nullptr, kFXPRangeTighten);
  return Interned(imp);
}

// Both the const and non-const PtrToStatus share this function, hence the const_cast. A type
// without a status byte is reported and answers null.
uint8_t* StatusOf(const TDFixedPointImp* imp, const void* datum) {
  if (!imp || !datum) return nullptr;
  if (!imp->OverflowStatusAllocated()) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdNoStatus, "Getting pointer to non-existent status");
    return nullptr;
  }
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(datum)) + 8;
}

}  // namespace

TDRFixedPoint::TDRFixedPoint() : TDRFixedPoint(Interned(NewReal()), 1) {}
TDRFixedPoint::TDRFixedPoint(const unsigned char* name) : TDRFixedPoint(Interned(NewReal(name)), 1) {}
TDRFixedPoint::TDRFixedPoint(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl)
    : TDRFixedPoint(NewRealWithLengths(isSigned, wl, iwl, fwl), 1) {}
TDRFixedPoint::TDRFixedPoint(const FXP& min, const FXP& max, const FXP& delta)
    : TDRFixedPoint(NewRealWithRange(min, max, delta), 1) {}
TDRFixedPoint::TDRFixedPoint(const TDImpPtr& imp, int32_t check)
    : TDRNumeric(imp, TDKindResult(imp, check, &TDImp::IsFixedPoint), 1) {}

int32_t TDRFixedPoint::GetDataUnit() const {
  if (!m_imp) return 0;
  // The data-unit field counts powers of two starting from 8 bits: field 0 gives 1 << 3 = 8, and
  // field 3 gives 64. SetDataUnit stores the inverse.
  return 1 << (((GetFlags() & kFXPFlagDataUnitMask) >> 8) + 3);
}

int16_t TDRFixedPoint::FractionalWordLength() const {
  // The fractional length is wl - iwl, so 16 and 4 give 12. A null handle answers 0.
  return m_imp ? static_cast<int16_t>(static_cast<int32_t>(FxpImp()->WordLength()) - FxpImp()->IntegerWordLength())
               : 0;
}

// These values come from the format alone and ignore the stored range. A null handle answers zero.
FXP TDRFixedPoint::ActualRangeMin() const { return m_imp ? FxpImp()->FormatValue().minValue() : typhold::FXPZero_(); }
FXP TDRFixedPoint::ActualRangeMax() const { return m_imp ? FxpImp()->FormatValue().maxValue() : typhold::FXPZero_(); }
FXP TDRFixedPoint::ActualDelta() const { return m_imp ? FxpImp()->FormatValue().deltaValue() : typhold::FXPZero_(); }
FXP TDRFixedPoint::ActualScale() const { return m_imp ? FxpImp()->FormatValue().scaleValue() : typhold::FXPZero_(); }

int32_t TDRFixedPoint::RangeAndDeltaAreDefault() const {
  if (!m_imp) return 0;
  // The answer is 1 only when the stored range and delta equal the format's full range and
  // resolution, as SetSignAndLengths leaves them.
  return RangeMin() == ActualRangeMin() && RangeMax() == ActualRangeMax() && Delta() == ActualDelta() ? 1 : 0;
}

bool TDRFixedPoint::GetOverflowStatus(const void* datum) const {
  // A type without a status byte always reads as not overflowed. Reserved bits are reported, but
  // the answer is bit 0 alone.
  if (!m_imp || !datum || !OverflowStatusAllocated()) return false;
  const uint8_t status = static_cast<const uint8_t*>(datum)[8];
  ReportStatusBits(status);
  return (status & 1) != 0;
}

uint8_t* TDRFixedPoint::PtrToStatus(void* datum) const { return StatusOf(FxpImp(), datum); }
const uint8_t* TDRFixedPoint::PtrToStatus(const void* datum) const { return StatusOf(FxpImp(), datum); }

void TDRFixedPoint::SetOverflowStatus(void* datum, bool on) const {
  // Writes 1 or 0, which clears any reserved bits. Without a status byte, nothing is written.
  if (uint8_t* status = StatusOf(FxpImp(), datum)) *status = on ? 1 : 0;
}

bool TDRFixedPoint::ToggleOverflowStatus(void* datum) const {
  uint8_t* status = StatusOf(FxpImp(), datum);
  if (!status) return false;
  // Only bit 0 flips; reserved bits are kept and reported. The answer is the new bit.
  ReportStatusBits(*status);
  *status = static_cast<uint8_t>(*status ^ 1);
  return (*status & 1) != 0;
}

TDWFixedPoint TDRFixedPoint::CheckOut() const {
  return m_imp ? TDWFixedPoint(m_imp->CloneOrCheckOut(), 1) : TDWFixedPoint(TDImpPtr(), 0);
}

TDRFixedPoint TDRFixedPoint::MakeEquivalent(const TDRBasicNumeric& source) {
  if (source.IsInteger()) {
    const uint16_t wl = static_cast<uint16_t>(source.WordLength());
    // An integer maps to a whole-number format of its width: a 16-bit integer gives wl 16, iwl 16
    // and no fraction. Any other source is reported and answers the shared default type.
    return TDRFixedPoint(source.IsSigned(), wl, static_cast<int16_t>(wl), FXPInvalidPartLength());
  }
  DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdNotEquivalent, "Unsupported type in MakeFixedPointEquivalent");
  return TDRFixedPoint(GetFixedPointTD().GetImpPtr(), 1);
}

TDRNumeric TDRFixedPoint::MakeNextLargestInteger(const TDRFixedPoint& source) {
  // Picks the smallest integer code whose width holds the word length, keeping the sign: wl 12
  // signed gives 0x02 (16 bits), and wl 40 unsigned gives 0x08. A null source gives 0x05.
  int32_t code = 0x05;
  if (!source.IsNull()) {
    const uint32_t wl = source.WordLength();
    const bool s = source.IsSigned() != 0;
    code = wl <= 8 ? (s ? 0x01 : 0x05) : wl <= 16 ? (s ? 0x02 : 0x06) : wl <= 32 ? (s ? 0x03 : 0x07) : (s ? 0x04 : 0x08);
  }
  return TDRNumeric(MakeDefaultTDRForTypeCode(code));
}

// A writable handle holds a fresh, un-interned type until CheckIn.
TDWFixedPoint::TDWFixedPoint() : TDWFixedPoint(TDImpPtr(NewReal()), 1) {}
TDWFixedPoint::TDWFixedPoint(const unsigned char* name) : TDWFixedPoint(TDImpPtr(NewReal(name)), 1) {}
TDWFixedPoint::TDWFixedPoint(const TDImpPtr& imp, int32_t check)
    : TDWNumeric(imp, TDKindResult(imp, check, &TDImp::IsFixedPoint), 1) {}

int16_t TDWFixedPoint::FractionalWordLength() const {
  return m_imp ? static_cast<int16_t>(static_cast<int32_t>(FxpImp()->WordLength()) - FxpImp()->IntegerWordLength())
               : 0;
}

FXP TDWFixedPoint::ActualDelta() const { return m_imp ? FxpImp()->FormatValue().deltaValue() : typhold::FXPZero_(); }

// These setters do nothing on a null handle.
void TDWFixedPoint::SetSignAndLengths(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl) {
  if (m_imp) FxpImp()->SetSignAndLengths(isSigned, wl, iwl, fwl);
}

bool TDWFixedPoint::SetRangeAndDelta(const FXP& min, const FXP& max, const FXP& delta,
                                     const ICompilerTargetInfo* target, bool tighten, bool refineDelta,
                                     bool snapToGrid) {
  if (!m_imp) return false;
  const int32_t options = (tighten ? kFXPRangeTighten : 0) | (refineDelta ? kFXPRangeRefineDelta : 0) |
                          (snapToGrid ? kFXPRangeSnapToGrid : 0);
  return FxpImp()->SetRangeAndDelta(min, max, delta, target, options);
}

void TDWFixedPoint::ConfigureLengths(uint16_t wl, int32_t iwl, double min, double max, double delta) {
  if (m_imp) FxpImp()->ConfigureLengths(wl, iwl, min, max, delta);
}

void TDWFixedPoint::SetVersion(int32_t version) {
  // Only the low four bits of the argument are stored in the version field; the rest of the flags
  // are kept.
  if (m_imp) FxpImp()->SetFlags(static_cast<uint16_t>((GetFlags() & ~kFXPFlagVersionMask) | (version & 0xF)));
}

void TDWFixedPoint::SetRangeFormat(int32_t format) {
  // Stores two bits at bit 4, the field ConstructTD reads back as (stored &
  // kFXPFlagRangeFormatMask) >> 4.
  if (m_imp)
    FxpImp()->SetFlags(static_cast<uint16_t>((GetFlags() & ~kFXPFlagRangeFormatMask) | ((format & 0x3) << 4)));
}

void TDWFixedPoint::SetDataUnit(int32_t bits) {
  if (!m_imp) return;
  const uint32_t low = static_cast<uint32_t>(bits) & 0xFFFF;
  // The field holds the index of the lowest set bit less 3, in three bits. 32 gives index 5 and
  // field 2, which GetDataUnit turns back into 32. 48 counts as 16. 0 takes index 16 and field 5,
  // which reads back as 256.
  const int32_t index = low ? __builtin_ctz(low) : 16;
  const uint16_t unit = static_cast<uint16_t>(((index - 3) & 0x7) << 8);
  FxpImp()->SetFlags(static_cast<uint16_t>((GetFlags() & ~kFXPFlagDataUnitMask) | unit));
}

void TDWFixedPoint::SetAllocateOverflowStatus(int32_t on) {
  // This only sets or clears the allocation flag.
  if (m_imp)
    FxpImp()->SetFlags(
        static_cast<uint16_t>((on & 1) ? (GetFlags() | kFXPFlagOverflowStatus) : (GetFlags() & ~kFXPFlagOverflowStatus)));
}

void TDWFixedPoint::SetFlags(uint16_t flags) {
  if (m_imp) FxpImp()->SetFlags(flags);
}

int32_t TDWFixedPoint::SetNumericAttributesFromFXP(const ICompilerTargetInfo* target, const FXP& value) {
  return m_imp ? FxpImp()->SetNumericAttributesFromFXP(target, value) : 0;
}

// CheckIn interns, so equal types share one implementation.
TDRFixedPoint TDWFixedPoint::CheckIn() const {
  return m_imp ? TDRFixedPoint(m_imp->CheckIn(), 1) : TDRFixedPoint(TDImpPtr(), 0);
}

TDWFixedPoint TDWFixedPoint::Clone() const {
  return m_imp ? TDWFixedPoint(m_imp->CloneOrCheckOut(), 1) : TDWFixedPoint(TDImpPtr(), 0);
}

bool TDWFixedPoint::ValidateAndTightenLengths(const ICompilerTargetInfo* target, uint16_t* wl, int16_t* iwl) {
  // Without a target, the largest word length is 64. A word length of 0 becomes 1, and one above
  // the largest is cut to it. The integer word length is clamped to -2048..2047. The answer says
  // whether anything changed.
  const int32_t largest = target ? target->GetMaxFixedPointWordLength() : 64;
  bool changed = false;
  if (wl) {
    if (*wl == 0) {
      *wl = 1;
      changed = true;
    } else if (static_cast<int32_t>(*wl) > largest) {
      *wl = static_cast<uint16_t>(largest);
      changed = true;
    }
  }
  if (iwl) {
    if (*iwl < FXPMinIntegerWordLength()) {
      *iwl = FXPMinIntegerWordLength();
      changed = true;
    } else if (*iwl > FXPMaxIntegerWordLength()) {
      *iwl = FXPMaxIntegerWordLength();
      changed = true;
    }
  }
  return changed;
}

bool TDWFixedPoint::ValidateAndTightenLengths(const ICompilerTargetInfo* target, int32_t isSigned, uint16_t* wl,
                                              int16_t* iwl, FXP* min, FXP* max, FXP* delta) {
  // Each null pointer is named in one report, marked with '!', but the call goes on with the
  // others.
  if (!wl || !iwl || !min || !max || !delta) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdValidateArgs);
    ds << "All ValidateAndTightenLengths pointer args must be valid! ";
    const struct {
      const void* p;
      const char* name;
    } args[] = {{wl, "wl "}, {iwl, "iwl "}, {min, "rangeMin "}, {max, "rangeMax "}, {delta, "delta "}};
    for (const auto& a : args) ds << (a.p ? " " : "!") << a.name;
    ds.Process();
  }
  // When the lengths were already valid, the range is left as the caller gave it. Otherwise it is
  // reset to the tightened format's full range.
  if (!ValidateAndTightenLengths(target, wl, iwl)) return false;
  // A null length falls back to 64 bits, or to an integer length of 0, when building the format.
  const FXP format = FormatOf(wl ? *wl : 64, iwl ? *iwl : 0, isSigned != 0);
  if (min) *min = format.minValue();
  if (max) *max = format.maxValue();
  if (delta) *delta = format.deltaValue();
  return true;
}

// This is interned like the real kind's constructors; a failed allocation leaves a null handle.
TDRComplexFixedPoint::TDRComplexFixedPoint(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl) {
  TDComplexFixedPointImp* imp = new (std::nothrow) TDComplexFixedPointImp(GNullNameImpPtr(), GNullTypedefImpPtr());
  if (imp) imp->SetSignAndLengths(isSigned, wl, iwl, fwl);
  m_imp = Interned(imp);
}

int32_t TDRComplexFixedPoint::GetOffsetOfImaginaryData() const {
  // The handle must not be null. The imaginary part starts after the real part, padded as
  // AlignDatumCore aligns it.
  return m_imp->AlignDatumCore(FxpImp()->PartSize(), nullptr);
}

void* TDRComplexFixedPoint::GetOffsetOfImaginaryData(const void* datum) const {
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(datum)) + GetOffsetOfImaginaryData();
}

uint8_t* TDRComplexFixedPoint::GetPtrToOverflow(int32_t realPart, void* datum) const {
  uint8_t* d = static_cast<uint8_t*>(datum);
  if (!OverflowStatusAllocated()) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdOverflowNotAllocated, "overflow status not allocated");
    return d;
  }
  // The real part's status lies at byte 8. The imaginary part is taken to start at the aligned
  // size of 9 bytes, with its status 8 bytes further on. Without a status byte, the datum's start
  // is answered after a report.
  return realPart ? d + 8 : d + m_imp->AlignDatumCore(9, nullptr) + 8;
}

TDWComplexFixedPoint TDRComplexFixedPoint::CheckOut() const {
  return m_imp ? TDWComplexFixedPoint(m_imp->CloneOrCheckOut(), 1) : TDWComplexFixedPoint(TDImpPtr(), 0);
}

TDRComplexFixedPoint TDWComplexFixedPoint::CheckIn() const {
  return m_imp ? TDRComplexFixedPoint(m_imp->CheckIn(), 1) : TDRComplexFixedPoint(TDImpPtr(), 0);
}

const TDR& GetFixedPointTD() {
  static GlobalTypeEntry entry;
  // The type is made and registered on first use; later calls answer the same entry.
  if (entry.m_type.IsNull()) TDRegisterType(&entry, TDRFixedPoint());
  return entry.m_type;
}

// --- Text form ----------------------------------------------------------------------

ZvErr TDTextFormMakeFixedPoint(bool isComplex, bool isSigned, uint32_t wordLength, int32_t integerWordLength,
                               bool overflowStatus, TDR* out) {
  // Lengths outside 1..64 or -2048..2047, or a null out, answer kBadArgument.
  if (!out || wordLength < FXPMinWordLength() || wordLength > FXPMaxWordLength() ||
      integerWordLength < FXPMinIntegerWordLength() || integerWordLength > FXPMaxIntegerWordLength()) {
    return kBadArgument;
  }
  const uint16_t wl = static_cast<uint16_t>(wordLength);
  const int16_t iwl = static_cast<int16_t>(integerWordLength);
  // This is passed only as fwl. With a valid wl and iwl, SetSignAndLengths ignores it.
  const int16_t derived = static_cast<int16_t>(typhold::FXPMetaMinIWL());
  TDR made = isComplex ? TDR(TDRComplexFixedPoint(isSigned, wl, iwl, derived))
                       : TDR(TDRFixedPoint(isSigned, wl, iwl, derived));
  // The status byte is added by checking the interned type out, setting the flag, and checking the
  // copy back in as a new type.
  if (!made.IsNull() && overflowStatus) {
    TDWFixedPoint copy(made.CheckOut().GetImpPtr(), 1);
    copy.SetAllocateOverflowStatus(1);
    made = copy.CheckIn();
  }
  // A null result at either step means an allocation failed.
  if (made.IsNull()) return kOutOfMemory;
  *out = made;
  return kNoError;
}
