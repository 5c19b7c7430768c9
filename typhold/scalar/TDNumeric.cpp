// The numeric type kinds: the fourteen basic kinds (integers, floats and
// complex numbers, with enum and units attributes), their type-record
// payload, data layout, default data, flattened data, comparison and
// conversion, the shared default types, the "Numeric Representation" and
// "Event Type" enums, and the handle classes through which hosts build and
// inspect numeric types.
//
// The kinds differ only in the C++ type of a value, whether they are complex
// and which attribute they take, so one template (`TDBasicNumericKind`) is
// instantiated once per line of NumericKinds.def; everything that has to
// name every kind (leaf classes, factories, getters, handles) is expanded
// from that list.
#include "KindHandleHelpers.h"
#include "typhold/TDNumeric.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QXCMutate.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/NumericSupport.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZVStrings.h"

using typhold::FXP;

namespace {

// Message identifiers passed with the debug reports below; each report site uses its own.
constexpr uint32_t kIdUnitsNotSupported = 0x4e750001;
constexpr uint32_t kIdDigitsNotSupported = 0x4e750002;
constexpr uint32_t kIdDigitsBadCode = 0x4e750003;
constexpr uint32_t kIdConvertNotNumeric = 0x4e750004;
constexpr uint32_t kIdRepOutputNotNumeric = 0x4e750005;
constexpr uint32_t kIdRepInvalid = 0x4e750006;

// Codes 1..30 lose bit 0x10 (the enum and units variants); others stay.
inline int32_t PlainCode(int32_t code) {
  // Only the low byte decides whether the code is a basic numeric one: 0x17 becomes 0x07 and 0x19
  // becomes 0x09, while 0x5F keeps its value because its low byte is above 30.
  const int32_t low = code & 0xFF;
  return (low >= 1 && low <= 30) ? (code & ~0x10) : code;
}
// Enum codes are the unsigned 8-, 16- and 32-bit codes 0x05..0x07 with bit 0x10 set; callers pass
// either a full code or its low byte.
inline bool IsEnumCode(int32_t code) { return code >= 0x15 && code <= 0x17; }
// Units codes are the float and complex codes 0x09..0x0E with bit 0x10 set.
inline bool IsUnitsCode(int32_t code) { return code >= 0x19 && code <= 0x1E; }

// Precision class of a plain numeric code: 0, 1, 2, 3 for 8- to 64-bit
// integers, 0, 1, 2 for single, double and extended (real or complex).
int32_t NumPrecisionClass(int32_t plain) {
  // Indexed by plain code, with slot 0 and any code outside 1..14 giving -1. CmpTD uses equal
  // classes to tell a signedness change from a size change: Int16 (2) and UInt16 (6) both give 1.
  static const int8_t kClass[15] = {-1, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 0, 1, 2};
  return (plain >= 1 && plain <= 14) ? kClass[plain] : -1;
}

// For each source code 1..14, the destination codes (bit = code) into which a
// value of the source may not fit.
constexpr uint32_t Bits() { return 0; }
// Each listed code becomes the bit 1 << code in one mask, so Bits(1, 5) is 0x22; the empty
// overload ends the recursion.
template <class... R>
constexpr uint32_t Bits(int c, R... rest) {
  return (1u << c) | Bits(rest...);
}
// kAllBasic covers codes 1..14 and kIntegers codes 1..8, the building blocks of the table below.
constexpr uint32_t kAllBasic = Bits(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
constexpr uint32_t kIntegers = Bits(1, 2, 3, 4, 5, 6, 7, 8);
// Indexed by source code, with bit d set when a value may not fit destination d. Int8 (1) loses
// into the unsigned kinds 5..8 through negatives, and Int32 (3) loses into Single (9) and Complex
// Single (12), whose 24-bit significand cannot hold every 32-bit integer. Slot 0 is empty. CmpTD
// treats the other type as the source and this one as the destination.
constexpr uint32_t kLossy[15] = {
    0,
    Bits(5, 6, 7, 8),                             // Int8
    Bits(1, 5, 6, 7, 8),                          // Int16
    Bits(1, 2, 5, 6, 7, 8, 9, 12),                // Int32
    kAllBasic & ~Bits(4),                         // Int64
    Bits(1),                                      // UInt8
    Bits(1, 2, 5),                                // UInt16
    Bits(1, 2, 3, 5, 6, 9, 12),                   // UInt32
    kAllBasic & ~Bits(8),                         // UInt64
    kIntegers,                                    // Float32
    kIntegers | Bits(9, 12),                      // Float64
    kIntegers | Bits(9, 10, 12, 13),              // FloatExt
    kIntegers | Bits(9, 10, 11),                  // Complex64
    kIntegers | Bits(9, 10, 11, 12),              // Complex128
    kIntegers | Bits(9, 10, 11, 12, 13),          // ComplexExt
};

// A report line starting with the prefix; emitted when it goes out of scope.
struct DebugLine {
  // The stream reports this file, and the prefix opens the line; text streamed into ds afterwards
  // follows it.
  explicit DebugLine(const unsigned char* prefix) : ds(__FILE__, __LINE__, kDbgInfo, 0) {
    if (prefix) ds << reinterpret_cast<const char*>(prefix);
  }
  // Processing in the destructor is what emits the line, so the scope of a DebugLine decides when
  // its text appears relative to other output.
  ~DebugLine() { ds.Process(); }
  DebugStream ds;
};

// The prefix extended by a tab, cut to fit its 256-byte buffer.
void ExtendPrefix(const unsigned char* prefix, char (&out)[256]) {
  // A null prefix counts as empty and yields just a tab.
  size_t n = prefix ? std::strlen(reinterpret_cast<const char*>(prefix)) : 0;
  // The cap of 254 leaves room for the tab and the terminator: a 300-byte prefix keeps 254 bytes,
  // the tab lands at index 254 and the zero at 255.
  if (n > 254) n = 254;
  if (n) std::memcpy(out, prefix, n);
  out[n] = '\t';
  out[n + 1] = 0;
}

// Returns the implementation as a basic numeric only when it says it is one, otherwise null, so
// callers test and cast in one step; null input gives null.
const TDBasicNumericImp* AsBasic(const TDImp* imp) {
  return imp && imp->IsBasicNumeric() ? static_cast<const TDBasicNumericImp*>(imp) : nullptr;
}

// --- Component traits ---------------------------------------------------------

template <class T>
struct Component {
  // Floats count as signed; the word length is in bits, 8 per stored byte for the plain C++ types.
  static constexpr bool kFloat = std::is_floating_point<T>::value;
  static constexpr bool kSigned = kFloat || std::is_signed<T>::value;
  static constexpr uint32_t kWordLength = sizeof(T) * 8;
  static constexpr uint32_t kSize = sizeof(T);
};
// The extended value is stored in 10 bytes but reports a 128-bit word length. WordLength and
// ConversionIsLossless use that word length, while memory offsets use kSize.
template <>
struct Component<Extended80> {
  static constexpr bool kFloat = true;
  static constexpr bool kSigned = true;
  static constexpr uint32_t kWordLength = 128;
  static constexpr uint32_t kSize = 10;
};
// The memory code below steps by 10 bytes per extended component, and this assertion pins that
// size down.
static_assert(sizeof(Extended80) == 10, "the extended value is ten bytes");

// One value between stream and memory through the converter.
template <class T>
inline void FromStream(const Endianizer* e, const uint8_t* s, void* d) {
  // The width is chosen at compile time: one-byte values need no byte order, and wider ones go
  // through the converter's fixed-width copies.
  if constexpr (sizeof(T) == 1)
    *static_cast<uint8_t*>(d) = *s;
  else if constexpr (sizeof(T) == 2)
    e->Copy16(s, d);
  else if constexpr (sizeof(T) == 4)
    e->Copy32(s, d);
  else
    e->Copy64(s, d);
}
// The library's converters read canonical extended values; a host's own
// converter may hand over any encoding, and data hold only canonical ones
// (an unnormal would be written through the 16-byte form as another number).
template <>
inline void FromStream<Extended80>(const Endianizer* e, const uint8_t* s, void* d) {
  Extended80 x;
  e->ExtendedFromStream(s, &x);
  x = x.Canonical();
  std::memcpy(d, &x, sizeof x);
}
template <class T>
inline void ToStream(const Endianizer* e, const void* s, uint8_t* d) {
  if constexpr (sizeof(T) == 1)
    *d = *static_cast<const uint8_t*>(s);
  else if constexpr (sizeof(T) == 2)
    e->Copy16(s, d);
  else if constexpr (sizeof(T) == 4)
    e->Copy32(s, d);
  else
    e->Copy64(s, d);
}
template <>
inline void ToStream<Extended80>(const Endianizer* e, const void* s, uint8_t* d) {
  Extended80 x;
  std::memcpy(&x, s, sizeof x);
  e->ExtendedToStream(&x, d);
}
// count values between stream and memory in one pass, when the converter is
// one whose byte order is known; false leaves the copy to the converter.
template <class T>
inline bool MovePlainValues(const Endianizer* e, const void* s, void* d, uint32_t count) {
  // Extended values always fall back to per-value conversion, because their stream size can differ
  // from the 10 bytes they take in memory.
  if constexpr (std::is_same<T, Extended80>::value) {
    return false;
  } else {
    // kAsStored is a straight block copy and kReversed swaps the bytes of each value; any other
    // byte order is left to FromStream or ToStream, one value at a time.
    switch (NumberByteOrderOf(e)) {
      case NumberByteOrder::kAsStored:
        // A count of 0 skips the copy; the count is widened to size_t before multiplying.
        if (count) std::memmove(d, s, static_cast<size_t>(count) * sizeof(T));
        return true;
      case NumberByteOrder::kReversed:
        CopyEachReversed(s, d, count, sizeof(T));
        return true;
      default:
        return false;
    }
  }
}
template <class T>
inline uint32_t StreamSizeOf(const Endianizer* e) {
  // The extended stream size comes from the converter and may differ from the 10 bytes in memory.
  if constexpr (std::is_same<T, Extended80>::value)
    return static_cast<uint32_t>(e->ExtendedStreamSize());
  else
    return sizeof(T);
}

// Stores min(v, n - 1) for an enum of n items (all ones for n = 0).
template <class T>
void ClampToItems(void* datum, int32_t items) {
  // Floating kinds are left untouched; only integer data can hold an enum index.
  if constexpr (std::is_integral<T>::value) {
    T v;
    std::memcpy(&v, datum, sizeof v);
    // With 0 items, (uint32_t)0 - 1 is all ones, and the cast keeps all ones in T.
    const T last = static_cast<T>(static_cast<uint32_t>(items) - 1u);
    // Widening to uint64_t makes a negative signed value compare as huge, so it is clamped to the
    // last item too: with 3 items, the values 5 and -1 both become 2, while 0..2 stay as they are.
    if (items <= 0 || static_cast<uint64_t>(v) >= static_cast<uint64_t>(items)) v = last;
    std::memcpy(datum, &v, sizeof v);
  }
}

}  // namespace

// --- TDNumericImp -------------------------------------------------------------

ZvErr TDNumericImp::SetUnits(const TDUnitsImpPtr&) {
  // The base numeric takes no units: it logs at kDbgInfo2, still reports success and leaves the
  // type unchanged.
  DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdUnitsNotSupported, "Units not supported");
  return kNoError;
}

// Answers whether every value of this type fits the other one; a null or non-numeric other gives
// false.
bool TDNumericImp::ConversionIsLossless(const TDImp* other) const {
  if (!other || !other->IsNumeric()) return false;
  const TDNumericImp* dst = static_cast<const TDNumericImp*>(other);
  // Complex converts losslessly only to complex of at least the same total width: Complex64 (64
  // bits) fits into Complex128 (128), but not the other way.
  if (IsComplex() || dst->IsComplex())
    return IsComplex() && dst->IsComplex() && dst->WordLength() >= WordLength();
  // A float on either side requires both to be floats and the destination to be no narrower, so
  // Int8 into Single counts as lossy here.
  if (IsFloat() || dst->IsFloat()) return IsFloat() && dst->IsFloat() && dst->WordLength() >= WordLength();
  // Integers and fixed-point compare ranges and steps. Int8 into Int16 holds, since -128..127 lies
  // inside -32768..32767 and both steps are 1; UInt8 into Int8 fails because 255 > 127.
  return RangeMin() >= dst->RangeMin() && RangeMax() <= dst->RangeMax() && Delta() >= dst->Delta();
}

// Copies the name and the no-select mask, or the typedef, as what asks. The result is 1 when
// either group was requested, even if from had nothing to give.
int32_t TDNumericImp::CopyAttributes(const TDImp* from, uint32_t what) {
  if (!from || !from->IsNumeric()) return 0;
  int32_t result = 0;
  if (what & kCopyAttrNameAndAttributes) {
    if (from->GetNameNoCopy()) SetNamePStr(from->GetNamePStr());
    // Only a set mask is copied; a clear mask in from leaves this one as it is.
    if (from->GetNoSelectMask()) SetNoSelectMask(1);
    result = 1;
  }
  if (what & kCopyAttrTypedef) {
    if (from->GetTypedefNoCopy()) SetTypedef(from->GetTypedefNoCopy());
    result = 1;
  }
  return result;
}

// --- TDBasicNumericImp --------------------------------------------------------

TDBasicNumericImp::TDBasicNumericImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr,
                                     const TDEnumImpPtr& enumAttr, const TDUnitsImpPtr& units)
    : TDNumericImp(name, typedefAttr), m_enum(enumAttr), m_units(units), m_numFlags(0) {}

TDBasicNumericImp::~TDBasicNumericImp() {
  m_units.reset();
  m_enum.reset();
}

// The hash sums the base hash, each attribute's hash and the flag byte with uint32_t wrap-around.
// Every setter below calls ClearHashValue, so a changed attribute is not missed.
int32_t TDBasicNumericImp::ComputeHashValue() const {
  uint32_t h = static_cast<uint32_t>(TDImp::ComputeHashValue());
  if (m_enum) h += static_cast<uint32_t>(m_enum->GetHashValue());
  if (m_units) h += static_cast<uint32_t>(m_units->GetHashValue());
  return static_cast<int32_t>(h + m_numFlags);
}

void TDBasicNumericImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDNumericImp::AddTableHashContent(hasher);
  // The flags are in the hash already, and nothing else is summed with them
  // there once the enum and units are taken here.
  if (m_enum || m_units) hasher.AddPair(m_enum ? m_enum->GetTableHash() : 0, m_units ? m_units->GetTableHash() : 0);
}

// Equality needs equal base fields, both sides basic numeric, the same attributes present and
// equal, and the same flags.
int32_t TDBasicNumericImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (!TDImp::IsSameAs(other)) return 0;
  const TDBasicNumericImp* o = AsBasic(&other);
  if (!o) return 0;
  // Comparing the negations tests that both sides have an enum or neither does.
  if (!m_enum != !o->m_enum) return 0;
  if (m_enum && !m_enum->IsSameAs(*o->m_enum)) return 0;
  if (!m_units != !o->m_units) return 0;
  if (m_units && !m_units->IsSameAs(*o->m_units)) return 0;
  return m_numFlags == o->m_numFlags ? 1 : 0;
}

// Fills copy, already made from this, with checked-in attributes. Copy is reset to null when the
// base check-in or either attribute check-in fails, so callers see a single failure signal.
void TDBasicNumericImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  // The base may itself clear copy, hence the second test.
  TDImp::MemberCheckIn(copy);
  if (!copy) return;
  TDBasicNumericImp* c = static_cast<TDBasicNumericImp*>(copy.get());
  if (m_enum) {
    // The enum is assigned directly rather than through SetEnum, so the hash is cleared by hand.
    c->m_enum = m_enum->CheckIn();
    c->ClearHashValue();
  }
  if (m_units) c->SetUnits(m_units->CheckIn());
  c->m_numFlags = m_numFlags;
  // A checked-in attribute that came back null means the interned copy would lack an attribute
  // this one has.
  if ((m_enum && !c->m_enum) || (m_units && !c->m_units)) copy.reset();
}

// Takes the same steps as MemberCheckIn, but the attributes are cloned and copy is not cleared
// here.
void TDBasicNumericImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCloneOrCheckOut(copy);
  TDBasicNumericImp* c = static_cast<TDBasicNumericImp*>(copy.get());
  if (m_enum) {
    c->m_enum = m_enum->Clone();
    c->ClearHashValue();
  }
  if (m_units) c->SetUnits(m_units->Clone());
  c->m_numFlags = m_numFlags;
}

// The cached hash is cleared before the enum is replaced, so the next hash includes the new one; a
// null enum removes it.
void TDBasicNumericImp::SetEnum(const TDEnumImpPtr& enumAttr) {
  ClearHashValue();
  m_enum = enumAttr;
}

ZvErr TDBasicNumericImp::SetUnits(const TDUnitsImpPtr& units) {
  ClearHashValue();
  m_units = units;
  return kNoError;
}

ZvErr TDBasicNumericImp::RemoveUnits() {
  ClearHashValue();
  m_units.reset();
  return kNoError;
}

// Only the attribute that the record's code announces is written, so an
// attribute set on a kind that cannot carry it (an enum on a float) is left
// out of the record instead of producing a record its reader misparses.
uint32_t TDBasicNumericImp::PayloadSize(uint32_t version) const {
  // The enum and units pointers are dereferenced only when the code announces them. A kind returns
  // its 0x10 code only while that attribute is set, so they are non-null here.
  const int16_t code = GetTypeCode();
  uint32_t size = 0;
  if (IsEnumCode(code)) size += m_enum->FlatSize();
  if (IsUnitsCode(code)) size += m_units->FlatSize();
  // The flags byte exists only when VersionShouldMutate is false for kVersionNumericFlags. The
  // same test guards the write and the read, which keeps size, write and read in step.
  if (!VersionShouldMutate(version, kVersionNumericFlags)) size += 1;
  return size;
}

ZvErr TDBasicNumericImp::WritePayload(BinDataWriter* writer, uint32_t version) const {
  // The field order enum, units, flags must match ReadPayload. A failed enum flatten skips the
  // units, but the flags byte is still written.
  const int16_t code = GetTypeCode();
  ZvErr err = kNoError;
  if (IsEnumCode(code)) err = m_enum->Flatten(writer);
  if (err == kNoError && IsUnitsCode(code)) err = m_units->Flatten(writer);
  if (!VersionShouldMutate(version, kVersionNumericFlags)) writer->WriteU8(m_numFlags);
  return err;
}

void TDBasicNumericImp::ReadPayload(BinDataReader* reader, int16_t code, uint32_t version) {
  // The record's own code byte decides which attributes follow, since nothing is set on this
  // object yet.
  const int32_t low = code & 0xFF;
  // An attribute that cannot be read fails the record: the bytes after it
  // would be read out of place.
  if (IsEnumCode(low)) {
    // The pointer is stored before UnFlatten, so the holder owns it however the read ends; a
    // failed allocation stores null and reports kOutOfMemory.
    TDEnumImp* e = new (std::nothrow) TDEnumImp();
    m_enum = TDEnumImpPtr(e);
    const ZvErr err = e ? e->UnFlatten(reader) : kOutOfMemory;
    if (err != kNoError) {
      m_enum.reset();
      reader->SetError(err);
    }
  }
  if (IsUnitsCode(low)) {
    TDUnitsImp* u = new (std::nothrow) TDUnitsImp();
    m_units = TDUnitsImpPtr(u);
    const ZvErr err = u ? u->UnFlatten(reader) : kOutOfMemory;
    if (err != kNoError) {
      m_units.reset();
      reader->SetError(err);
    }
  }
  // In versions without the byte, the flags start at 0.
  m_numFlags = VersionShouldMutate(version, kVersionNumericFlags) ? 0 : reader->ReadU8();
  // The fields were assigned directly, so any cached hash is dropped.
  ClearHashValue();
}

ZvErr TDBasicNumericImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  // Adds the payload size for the writer's version to the running size before the base adds its
  // own part; a null size or writer adds nothing here.
  if (size && writer) *size += static_cast<int32_t>(PayloadSize(writer->GetVersion()));
  return TDImp::GetFlatSizeForSaving(size, writer, index);
}

ZvErr TDBasicNumericImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  return WritePayload(writer, writer->GetVersion());
}

int32_t TDBasicNumericImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  const int16_t code = GetTypeCode();
  // With a target, the size comes from the target's table for the full code; without one, it comes
  // from NumSize.
  return target ? target->GetNumericSize(code) : NumSize(code);
}

int32_t TDBasicNumericImp::GetAlignment(ITargetPlatformAlignment* target) const {
  int32_t code = PlainCode(GetTypeCode());
  // Complex codes 0x0C..0x0E align like their real part, 0x09..0x0B, so the size looked up is that
  // of one component.
  if (code >= 0x0C && code <= 0x0E) code -= 3;
  const int32_t size = target ? target->GetNumericSize(static_cast<int16_t>(code)) : NumSize(code);
  // size & -size keeps the lowest set bit: 8 gives 8, 10 gives 2 and 16 gives 16; a zero size
  // falls back to 1.
  return size ? (size & -size) : 1;
}

void TDBasicNumericImp::PrintDebugStr(const unsigned char* prefix) const {
  static const char* const kNames[15] = {"",       "int8",   "int16",          "int32",          "int64",
                                         "uInt8",  "uInt16", "uInt32",         "uInt64",         "single",
                                         "double", "float extended", "complex single", "complex double",
                                         "complex extended"};
  // Nested records are printed with the prefix plus a tab, so each level is indented one step
  // deeper.
  char extended[256];
  ExtendPrefix(prefix, extended);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(extended);
  const int32_t code = PlainCode(GetTypeCode());
  {
    // The inner scope flushes the type line before the base and attribute lines print; the flags
    // line is flushed on return.
    DebugLine l(p);
    l.ds << "type = " << (code >= 1 && code <= 14 ? kNames[code] : "");
  }
  TDImp::PrintDebugStr(p);
  if (m_enum) m_enum->PrintDebugStr(p);
  if (m_units) m_units->PrintDebugStr(p);
  DebugLine l(p);
  l.ds << " numFlags= " << DbgFmtNum("0x%02x", static_cast<uint32_t>(m_numFlags));
}

int32_t TDBasicNumericImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  // This is the destination and other is the source, as both the lossy table and the enum rules
  // below read them.
  const int32_t tA = GetTypeCode();
  const int32_t tB = other->GetTypeCode();
  const int32_t lowB = tB & 0xFF;
  const TDBasicNumericImp* o = AsBasic(other);
  // A source that is not a basic numeric, or whose low byte lies outside 1..30, takes the early
  // paths.
  if (lowB == 0 || lowB > 30 || !o) {
    // With kCmpTDRefnumMatchesUInt, a UInt32 or UInt64 destination counts as identical to a source
    // of code 0x70.
    if ((options & kCmpTDRefnumMatchesUInt) && (tA == 0x07 || tA == 0x08) && tB == 0x70) return 0;
    // A fixed-point source decides the comparison with the roles exchanged.
    if (other->IsNumeric()) return other->CmpTDCommon(this, options);
    return kCmpTDTypesDiffer;
  }

  // r gathers the difference flags; the units test sets it, and the later tests OR into it.
  int32_t r = 0;
  // Units.
  if (IsUnitsCode(tA) && m_units && (!(options & kCmpTDPolyUnitsMatch) || !m_units->HasPolyUnits())) {
    // When both sides carry units, the units are compared whole.
    if (IsUnitsCode(tB) && o->m_units) {
      if (!m_units->IsSameAs(*o->m_units)) r = kCmpTDUnitsDiffer;
    } else if (m_units->GetNumUnits() > 0 && !(options & kCmpTDIgnoreUnitsOfPlain)) {
      r = kCmpTDUnitsDiffer;
    }
  } else if (!IsUnitsCode(tA) && IsUnitsCode(tB) && o->m_units) {
    // A plain destination differs from a units source only if the source has at least one unit and
    // the option does not say to ignore it.
    if (o->m_units->GetNumUnits() > 0 && !(options & kCmpTDIgnoreUnitsOfPlain)) r = kCmpTDUnitsDiffer;
  }

  // Enums.
  const bool enumA = IsEnumCode(tA), enumB = IsEnumCode(tB);
  // Items are compared position by position over the shorter list. {A,B} against {A,B,C} agree, so
  // only the count differs, which is a representation change; with kCmpTDDirectional, a
  // destination with fewer items may also lose data.
  if (enumA && enumB) {
    const int32_t nA = m_enum->GetNumStrings(), nB = o->m_enum->GetNumStrings();
    bool differ = false;
    // The loop runs from the last shared index downward and stops at the first mismatch.
    for (int32_t i = (nA < nB ? nA : nB) - 1; i >= 0; --i)
      if (PStrCmp(m_enum->GetEltPStr(i), o->m_enum->GetEltPStr(i)) != 0) {
        differ = true;
        break;
      }
    if (differ) {
      r |= kCmpTDEnumItemsDiffer;
    } else if (nA != nB) {
      r |= kCmpTDRepresentationDiffers;
      if ((options & kCmpTDDirectional) && nA < nB) r |= kCmpTDMayLoseData;
    }
  } else if (enumA) {
    // An enum destination fed from a plain source changes representation and, when directional,
    // may lose values outside its items.
    r |= kCmpTDRepresentationDiffers;
    if (options & kCmpTDDirectional) r |= kCmpTDMayLoseData;
  } else if (enumB) {
    // An enum source into a plain destination is a representation change unless either option says
    // to disregard it.
    if (!(options & (kCmpTDRefnumMatchesUInt | kCmpTDIgnoreEnumOfSource))) r |= kCmpTDRepresentationDiffers;
  }

  // A size change, such as Int16 into Int32, always counts as a representation change.
  if (NumSize(tB) != NumSize(tA)) r |= kCmpTDRepresentationDiffers;
  // The pointer-sized integer flag must match as well.
  if (IsIntPtrT() != o->IsIntPtrT()) r |= kCmpTDRepresentationDiffers;

  // The attribute bit is dropped, so UInt32 and its enum form compare as the same plain kind.
  const int32_t a = PlainCode(tA), b = PlainCode(tB);
  // For the same plain kind, only the attribute and size flags found above remain.
  if (a == b) return r;
  // A float or complex on either side is a representation change. Among integers, Int32 (3)
  // against UInt32 (7) share class 2, so only signedness differs, while Int8 against Int32 is a
  // representation change.
  if (a >= 0x09 || b >= 0x09)
    r |= kCmpTDRepresentationDiffers;
  else
    r |= NumPrecisionClass(a) == NumPrecisionClass(b) ? kCmpTDSignednessDiffers : kCmpTDRepresentationDiffers;
  // kLossy is indexed by the source and tested on the destination's bit: an Int32 source into an
  // Int8 destination sets kCmpTDMayLoseData, and the reverse does not.
  if ((options & kCmpTDDirectional) && a < 15 && b < 15 && (kLossy[b] & (1u << a))) r |= kCmpTDMayLoseData;
  return r;
}

// Orders first by whether an enum is present, then by the enums, then by whether units are
// present, then by the units; a non-basic other compares equal.
int32_t TDBasicNumericImp::CompareForSorting(const TDImp* other) const {
  const TDBasicNumericImp* o = AsBasic(other);
  if (!o) return 0;
  // The difference of the presence tests decides first, so a type with an enum and one without
  // never compare equal.
  if (int32_t d = HasEnum() - o->HasEnum()) return d;
  if (m_enum && o->m_enum)
    if (int32_t d = m_enum->CompareForSorting(*o->m_enum)) return d;
  if (int32_t d = HasUnits() - o->HasUnits()) return d;
  if (m_units && o->m_units) return m_units->CompareForSorting(*o->m_units);
  return 0;
}

ZvErr TDBasicNumericImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                              int32_t flags) const {
  // The codes keep the 0x10 bit so that the enum paths below can see it.
  const int32_t s = GetTypeCode();
  const int32_t d = destination->GetTypeCode();
  if (!destination->IsNumeric()) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, kIdConvertNotNumeric);
    ds << "CopyDataConvert tcDst=" << DbgFmtNum("0x%08x", static_cast<uint32_t>(d)) << ", tcSrc="
       << DbgFmtNum("0x%08x", static_cast<uint32_t>(s));
    ds.Process();
    return kBadArgument;
  }
  const int32_t sPlain = PlainCode(s), dPlain = PlainCode(d);
  const TDBasicNumericImp* D = AsBasic(destination);

  // Enum to enum, mapped by item name when the items differ.
  if (IsEnumCode(s) && IsEnumCode(d) && D && m_enum && D->m_enum && m_enum->StringsDiffer(D->m_enum.get())) {
    const int32_t nS = m_enum->GetNumStrings();
    uint32_t v = 0;
    // The source value is read as UInt32 (0x07) so it can serve as an item index.
    ConvertNum(sPlain, src, 0x07, &v);
    // An index beyond the source's items maps to item 0 of the destination.
    if (v >= static_cast<uint32_t>(nS)) {
      const uint32_t zero = 0;
      ConvertNum(0x07, &zero, dPlain, dst);
      return kNoError;
    }
    // With 12 to 22 source items and a destination equal to the shared Event Type enum, the index
    // is translated by TDCallEventToEventTypeEnum instead of by name.
    TDR eventType = GetEventTypeEnumTD();
    if (nS >= 12 && nS <= 22 && eventType.GetImp() &&
        destination->CmpTDCommon(eventType.GetImp(), kCmpTDTypedefHandled) == 0) {
      uint32_t mapped = v;
      TDCallEventToEventTypeEnum(v, &mapped);
      v = mapped;
    } else {
      // Otherwise the same item text is looked up in the destination: value 2 of {Red,Green,Blue}
      // into {Blue,Red} gives 0.
      const int16_t i = static_cast<int16_t>(D->m_enum->FindString(m_enum->GetEltPStr(static_cast<int32_t>(v))));
      // If the name is missing, the index is kept when the destination has that many items, and
      // falls to 0 when it does not.
      if (i >= 0)
        v = static_cast<uint32_t>(i);
      else if (v >= static_cast<uint32_t>(D->m_enum->GetNumStrings()))
        v = 0;
    }
    // The index is written back through UInt32 into whatever integer the destination stores.
    ConvertNum(0x07, &v, dPlain, dst);
    return kNoError;
  }

  // Into an enum: clamp to its items.
  if (IsEnumCode(d) && D) {
    // A destination without an enum counts as having zero items.
    const uint16_t nD = static_cast<uint16_t>(D->m_enum ? D->m_enum->GetNumStrings() : 0);
    uint16_t v = 0;
    // The value passes through Int16 (0x02) for a signed source or UInt16 (0x06) otherwise.
    // Negatives then become 0, and anything past the last item becomes the last item: 7 into a
    // three-item enum gives 2.
    ConvertNum(sPlain, src, IsSigned() ? 0x02 : 0x06, &v);
    if (IsSigned() && static_cast<int16_t>(v) < 0) v = 0;
    // With nD at 0, nD - 1 wraps to 0xFFFF.
    if (v >= nD) v = static_cast<uint16_t>(nD - 1);
    ConvertNum(0x06, &v, dPlain, dst);
    return kNoError;
  }

  // Identical codes, attribute bit included, copy the bytes as they are.
  if (s == d) {
    CopyDatum(src, dst);
    return kNoError;
  }
  // ConvertToNumeric handles basic destinations; for any other numeric destination, such as
  // fixed-point, the destination converts from this type. Either way the result is kNoError.
  if (!ConvertToNumeric(src, destination, dst, flags))
    static_cast<const TDNumericImp*>(destination)->ConvertFromNumeric(this, src, dst, flags);
  return kNoError;
}

// Converts through ConvertNum and returns 1 when the destination is a basic numeric; otherwise it
// returns 0 so the caller can try the other direction.
int32_t TDBasicNumericImp::ConvertToNumeric(const void* src, const TDImp* dstType, void* dst, int32_t) const {
  if (!dstType || !dstType->IsBasicNumeric()) return 0;
  ConvertNum(GetTypeCode(), src, dstType->GetTypeCode(), dst);
  return 1;
}

// The mirror of ConvertToNumeric, with this type as the destination.
int32_t TDBasicNumericImp::ConvertFromNumeric(const TDImp* srcType, const void* src, void* dst, int32_t) const {
  if (!srcType || !srcType->IsBasicNumeric()) return 0;
  ConvertNum(srcType->GetTypeCode(), src, GetTypeCode(), dst);
  return 1;
}

// When kCopyAttrNameAndAttributes is set, this makes the enum and units refer to the source's
// attribute objects, then copies the base attributes. The result is 1 when either part copied
// something.
int32_t TDBasicNumericImp::CopyAttributes(const TDImp* from, uint32_t what) {
  int32_t copied = 0;
  const TDBasicNumericImp* f = AsBasic(from);
  if (f && (what & kCopyAttrNameAndAttributes)) {
    if (f->m_enum) {
      SetEnum(f->m_enum);
      copied = 1;
    }
    if (f->m_units) {
      SetUnits(f->m_units);
      copied = 1;
    }
  }
  return TDNumericImp::CopyAttributes(from, what) | copied;
}

// Returns the power of ten of the leading digit, found through the value as a double: 1234.5 gives
// 3, 0.05 gives -2, and 0 gives 0.
int32_t TDBasicNumericImp::MSDecimalDigitPos(const void* datum) const {
  if (!datum) return 0;
  double v = 0;
  ConvertNum(GetTypeCode(), datum, 0x0A, &v);
  if (v == 0) return 0;
  // Infinity and NaN give a fixed position: 7 for extended and 3 for every other kind.
  if (std::isinf(v) || std::isnan(v)) return PlainCode(GetTypeCode()) == 0x0B ? 7 : 3;
  return static_cast<int32_t>(std::floor(std::log10(std::fabs(v))));
}

// Digit counts by plain code. Signed and unsigned kinds of one width share a count, and the 64-bit
// integers still answer 20 after logging.
int32_t TDBasicNumericImp::DecimalDigitsForAutoPrecision() const {
  switch (PlainCode(GetTypeCode())) {
    case 0x01:
    case 0x05:
      return 3;
    case 0x02:
    case 0x06:
      return 5;
    case 0x03:
    case 0x07:
      return 10;
    case 0x04:
    case 0x08:
      DbgReport(__FILE__, __LINE__, kDbgError, kIdDigitsNotSupported, "Not yet supported");
      return 20;
    case 0x09:
    case 0x0C:
      return 6;
    case 0x0A:
    case 0x0B:
    case 0x0D:
    case 0x0E:
      return 13;
    default:
      DbgReport(__FILE__, __LINE__, kDbgError, kIdDigitsBadCode, "Bad tc");
      return 0;
  }
}

// --- TDBasicNumericKind ---------------------------------------------------------

#define QX_KIND_TEMPLATE template <class Comp, int kComplex, int16_t kCode, TDNumAttr kAttr>
#define QX_KIND TDBasicNumericKind<Comp, kComplex, kCode, kAttr>

// Enum and units kinds report the 0x10 variant only while their attribute is set, so removing the
// attribute restores the plain code; plain kinds ignore attributes.
QX_KIND_TEMPLATE int16_t QX_KIND::GetTypeCode() const {
  if constexpr (kAttr == TDNumAttr::Enum) return m_enum ? static_cast<int16_t>(kCode | 0x10) : kCode;
  if constexpr (kAttr == TDNumAttr::Units) return m_units ? static_cast<int16_t>(kCode | 0x10) : kCode;
  return kCode;
}

// Extended defers to the base, so the target or NumSize decides its size. Other kinds use the
// component size, doubled for complex: 16 for Complex128.
QX_KIND_TEMPLATE int32_t QX_KIND::DataSizeCore(ITargetPlatformAlignment* target) const {
  if constexpr (std::is_same<Comp, Extended80>::value) return TDBasicNumericImp::DataSizeCore(target);
  (void)target;
  return static_cast<int32_t>(sizeof(Comp) * (kComplex + 1));
}

// The stream size follows the converter for extended and the C++ size otherwise, doubled for
// complex.
QX_KIND_TEMPLATE uint32_t QX_KIND::StreamSize(const Endianizer* endianizer) const {
  return StreamSizeOf<Comp>(endianizer) * (kComplex + 1);
}

// Flattened extended data uses the writer's stream size; the other kinds match their memory size.
QX_KIND_TEMPLATE uint32_t QX_KIND::FlatDataSize(QXDataWriter* writer, const void*) const {
  if constexpr (std::is_same<Comp, Extended80>::value) return StreamSize(writer->GetEndianizer());
  (void)writer;
  return static_cast<uint32_t>(sizeof(Comp) * (kComplex + 1));
}

QX_KIND_TEMPLATE int32_t QX_KIND::IsInteger() const { return Component<Comp>::kFloat ? 0 : 1; }
QX_KIND_TEMPLATE int32_t QX_KIND::IsFloat() const { return Component<Comp>::kFloat ? 1 : 0; }
QX_KIND_TEMPLATE int32_t QX_KIND::IsComplex() const { return kComplex; }
// Complex values are not fractional, even with float parts.
QX_KIND_TEMPLATE int32_t QX_KIND::IsFractional() const { return Component<Comp>::kFloat && !kComplex ? 1 : 0; }
QX_KIND_TEMPLATE int32_t QX_KIND::IsSigned() const { return Component<Comp>::kSigned ? 1 : 0; }
// Complex counts both parts: Complex128 reports 128, and ComplexExt reports 256 from the 128-bit
// extended word.
QX_KIND_TEMPLATE uint32_t QX_KIND::WordLength() const { return Component<Comp>::kWordLength * (kComplex + 1); }
QX_KIND_TEMPLATE uint32_t QX_KIND::RealPartWordLength() const { return Component<Comp>::kWordLength; }

QX_KIND_TEMPLATE double QX_KIND::RangeMinF64() const {
  if constexpr (Component<Comp>::kFloat)
    return -std::numeric_limits<double>::infinity();
  else
    return static_cast<double>(std::numeric_limits<Comp>::min());
}

QX_KIND_TEMPLATE double QX_KIND::RangeMaxF64() const {
  if constexpr (Component<Comp>::kFloat)
    return std::numeric_limits<double>::infinity();
  else
    return static_cast<double>(std::numeric_limits<Comp>::max());
}

// Signed ranges are built from the C++ limits, with integer and word lengths both set to the bit
// width; unsigned ranges start at zero and float ranges at minus infinity.
QX_KIND_TEMPLATE FXP QX_KIND::RangeMin() const {
  constexpr int wl = static_cast<int>(Component<Comp>::kWordLength);
  if constexpr (Component<Comp>::kFloat)
    return FXP(-std::numeric_limits<double>::infinity());
  else if constexpr (std::is_signed<Comp>::value)
    return FXP(static_cast<int64_t>(std::numeric_limits<Comp>::min()), wl, wl);
  else
    return typhold::FXPZero_();
}

QX_KIND_TEMPLATE FXP QX_KIND::RangeMax() const {
  constexpr int wl = static_cast<int>(Component<Comp>::kWordLength);
  if constexpr (Component<Comp>::kFloat)
    return FXP(std::numeric_limits<double>::infinity());
  else if constexpr (std::is_signed<Comp>::value)
    return FXP(static_cast<int64_t>(std::numeric_limits<Comp>::max()), wl, wl);
  else
    return FXP(static_cast<uint64_t>(std::numeric_limits<Comp>::max()), wl, wl, false);
}

// Integers step by 1 and floats by 0; ConversionIsLossless compares these steps.
QX_KIND_TEMPLATE FXP QX_KIND::Delta() const {
  return Component<Comp>::kFloat ? typhold::FXPZero_() : typhold::FXPOne_();
}

// Extended parts are set from the library's zero value EZero rather than from zero bytes.
QX_KIND_TEMPLATE void QX_KIND::InitializeData(void* datum) const {
  if constexpr (std::is_same<Comp, Extended80>::value) {
    std::memcpy(datum, &EZero, 10);
    if (kComplex) std::memcpy(static_cast<uint8_t*>(datum) + 10, &EZero, 10);
  } else {
    std::memset(datum, 0, sizeof(Comp) * (kComplex + 1));
  }
}

QX_KIND_TEMPLATE int32_t QX_KIND::CompareData(const void* a, const void* b) const {
  if constexpr (kComplex) {
    // Complex values compare byte by byte over both parts, so their order follows the bytes rather
    // than the numbers.
    return BlockCmp(a, b, Component<Comp>::kSize * 2);
  } else if constexpr (std::is_same<Comp, Extended80>::value) {
    // When either side classifies as 3, the class difference decides; otherwise the extended
    // comparisons give -1, 1 or 0.
    const int32_t ca = ClassifyFloatNumber(a, 0x0B), cb = ClassifyFloatNumber(b, 0x0B);
    if (ca == 3 || cb == 3) return ca - cb;
    const Extended80* x = static_cast<const Extended80*>(a);
    const Extended80* y = static_cast<const Extended80*>(b);
    return RTfLTX(x, y) ? -1 : RTfGTX(x, y) ? 1 : 0;
  } else {
    return TDCompareStoredNumbers<Comp>(a, b);
  }
}

// Fills in width, part count and byte-order kind for movers that handle numbers generically;
// complex values use kBytes order.
QX_KIND_TEMPLATE TDDataStep QX_KIND::DataStep() const {
  TDDataStep step;
  // The extended value's stream form is the converter's own.
  if constexpr (!std::is_same<Comp, Extended80>::value) {
    step.kind = TDStepKind::kNumber;
    step.width = static_cast<uint8_t>(sizeof(Comp));
    step.components = static_cast<uint8_t>(kComplex + 1);
    step.order = kComplex                    ? TDStepOrder::kBytes
                 : Component<Comp>::kFloat   ? TDStepOrder::kFloat
                 : Component<Comp>::kSigned  ? TDStepOrder::kSigned
                                             : TDStepOrder::kUnsigned;
    // A value that carries an enum cannot be read as stored, because ReadStream clamps it to the
    // items.
    step.readAsStored = !(kAttr == TDNumAttr::Enum && m_enum);
  }
  return step;
}

// Complex and extended values move as a block of kSize per part; simple values go through a local
// of the component type.
QX_KIND_TEMPLATE void QX_KIND::CopyDatum(const void* src, void* dst) const {
  if constexpr (kComplex || std::is_same<Comp, Extended80>::value) {
    MoveBlock(src, dst, static_cast<size_t>(Component<Comp>::kSize * (kComplex + 1)));
  } else {
    Comp v;
    std::memcpy(&v, src, sizeof v);
    std::memcpy(dst, &v, sizeof v);
  }
}

// Only Int64 and UInt64 (codes 4 and 8) carry the pointer-size flag; other kinds answer 0, and
// their Set and Clear do nothing.
QX_KIND_TEMPLATE int32_t QX_KIND::IsIntPtrT() const {
  if constexpr (kCode == 0x04 || kCode == 0x08) return (m_numFlags & kNumFlagIntPtrT) ? 1 : 0;
  return 0;
}
QX_KIND_TEMPLATE void QX_KIND::SetIntPtrT() {
  if constexpr (kCode == 0x04 || kCode == 0x08) {
    ClearHashValue();
    m_numFlags = static_cast<uint8_t>(m_numFlags | kNumFlagIntPtrT);
  }
}
QX_KIND_TEMPLATE void QX_KIND::ClearIntPtrT() {
  if constexpr (kCode == 0x04 || kCode == 0x08) {
    ClearHashValue();
    m_numFlags = static_cast<uint8_t>(m_numFlags & ~kNumFlagIntPtrT);
  }
}

// Reads count values from the reader's buffer into data and returns the bytes consumed. Any
// failure is recorded on the reader, and the output is zero-filled when the bytes cannot be had.
QX_KIND_TEMPLATE int32_t QX_KIND::ReadStream(BinDataReader* reader, void* data, int32_t count, int32_t*) const {
  InputBuf* buffer = reader->GetBuffer();
  if (!buffer || count <= 0) return 0;
  const uint32_t before = buffer->GetPosition();
  const bool hasEnum = kAttr == TDNumAttr::Enum && m_enum;
  // Single-byte values need no conversion unless an enum requires clamping.
  if (sizeof(Comp) == 1 && !hasEnum) {
    // One byte a value: the bytes as they stand.
    reader->ReadBytes(data, static_cast<uint32_t>(count));
    return static_cast<int32_t>(buffer->GetPosition() - before);
  }
  // valueSize is the stream size of one part and memSize its size in memory; they differ only for
  // extended, so each side steps separately. Three Complex128 values are 6 parts of 8 bytes on
  // each side.
  const uint32_t valueSize = StreamSizeOf<Comp>(reader->GetEndianizer());
  const uint32_t memSize = Component<Comp>::kSize;
  const uint32_t values = static_cast<uint32_t>(count) * (kComplex + 1);
  const uint64_t total = static_cast<uint64_t>(values) * valueSize;
  const uint8_t* in = nullptr;
  if (reader->GetError() == kNoError) {
    // The request is checked against the buffer size before any bytes are taken, and nothing is
    // taken when the reader already holds an error.
    if (total > buffer->GetSize()) {
      reader->SetError(kOutOfRange);
    } else {
      ZvErr status = kNoError;
      in = buffer->GetBytes(static_cast<uint32_t>(total), &status);
      if (!in) reader->SetError(status != kNoError ? status : kOutOfRange);
    }
  }
  // With no destination, any bytes taken are still consumed, and the count reports them.
  if (!data) return static_cast<int32_t>(buffer->GetPosition() - before);
  uint8_t* out = static_cast<uint8_t*>(data);
  // On error the destination is zeroed, so callers get zeros instead of stale memory.
  if (reader->GetError() != kNoError || !in) {
    std::memset(out, 0, static_cast<size_t>(values) * memSize);
    return static_cast<int32_t>(buffer->GetPosition() - before);
  }
  const Endianizer* e = reader->GetEndianizer();
  // A block copy is used when the byte order is known; otherwise values are converted part by
  // part.
  if (!MovePlainValues<Comp>(e, in, out, values)) {
    for (uint32_t i = 0; i < values; ++i) FromStream<Comp>(e, in + i * valueSize, out + i * memSize);
  }
  // Each integer value is clamped to the enum's item count after conversion.
  if (hasEnum) {
    const int32_t items = m_enum->GetNumStrings();
    for (uint32_t i = 0; i < values; ++i) ClampToItems<Comp>(out + i * memSize, items);
  }
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

// Writes count values and returns the bytes added. A failure goes to the writer, and to *error
// when that still holds kNoError.
QX_KIND_TEMPLATE int32_t QX_KIND::WriteStream(BinDataWriter* writer, const void* data, int32_t count,
                                              int32_t* error) const {
  OutputBuf* buffer = writer->GetBuffer();
  if (!buffer || count <= 0) return 0;
  const uint32_t before = buffer->GetPosition();
  // Single-byte kinds write their bytes directly, with or without an enum.
  if constexpr (sizeof(Comp) == 1) {
    writer->WriteBytes(data, static_cast<uint32_t>(count));
    if (error) *error = writer->GetError();
    return static_cast<int32_t>(buffer->GetPosition() - before);
  }
  const uint32_t valueSize = StreamSizeOf<Comp>(writer->GetEndianizer());
  const uint32_t memSize = Component<Comp>::kSize;
  const uint32_t values = static_cast<uint32_t>(count) * (kComplex + 1);
  const uint64_t total = static_cast<uint64_t>(values) * valueSize;
  // Totals above 0x7FFFFFFF are refused before anything is reserved: 300 million Float64 values
  // need 2.4e9 bytes and fail here.
  if (total > 0x7FFFFFFF) {
    writer->SetError(kOutOfRange);
    if (error && *error == kNoError) *error = kOutOfRange;
    return 0;
  }
  ZvErr status = kNoError;
  // The whole block is reserved at once and then filled in place.
  uint8_t* out = buffer->Reserve(static_cast<uint32_t>(total), &status);
  if (status != kNoError) {
    // The writer keeps the failure too, so that a caller that only checks
    // the stream sees it.
    writer->SetError(status);
    if (error && *error == kNoError) *error = status;
  }
  // Values are converted only when space was reserved, *error holds no error and data is present;
  // otherwise the reserved bytes are left as they are.
  if (out && (!error || *error == kNoError) && data) {
    const Endianizer* e = writer->GetEndianizer();
    const uint8_t* in = static_cast<const uint8_t*>(data);
    if (!MovePlainValues<Comp>(e, in, out, values)) {
      for (uint32_t i = 0; i < values; ++i) ToStream<Comp>(e, in + i * memSize, out + i * valueSize);
    }
  }
  return static_cast<int32_t>(buffer->GetPosition() - before);
}

// Data readers and writers use the same stream form as binary streams.
QX_KIND_TEMPLATE int32_t QX_KIND::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  return ReadStream(reader, data, count, error);
}

QX_KIND_TEMPLATE int32_t QX_KIND::WriteData(QXDataWriter* writer, const void* data, int32_t count,
                                            int32_t* error) const {
  return WriteStream(writer, data, count, error);
}

#undef QX_KIND_TEMPLATE
#undef QX_KIND

// --- The leaf classes ------------------------------------------------------------

#define QX_NUMERIC_KIND(Name, code, Comp, cplx, Attr, getter, debugName) QX_TD_VISIT_FALLBACK(Name)
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND

// Empty instances for each attribute kind: null name and typedef, plus a null attribute for the
// enum and units kinds.
#define QX_NUMERIC_NEW_None(Name) new (std::nothrow) TD##Name##Imp(GNullNameImpPtr(), GNullTypedefImpPtr())
#define QX_NUMERIC_NEW_Enum(Name) \
  new (std::nothrow) TD##Name##Imp(GNullNameImpPtr(), GNullTypedefImpPtr(), GNullEnumImpPtr())
#define QX_NUMERIC_NEW_Units(Name) \
  new (std::nothrow) TD##Name##Imp(GNullNameImpPtr(), GNullTypedefImpPtr(), GNullUnitsImpPtr())

// For each line of NumericKinds.def, the template is explicitly instantiated, MakeEmptyImp gives a
// fresh empty instance of the same kind, and Accept dispatches to the visitor through the kind's
// read and write handle types.
#define QX_NUMERIC_KIND(Name, code, Comp, cplx, Attr, getter, debugName)                               \
  template class TDBasicNumericKind<Comp, cplx, code, TDNumAttr::Attr>;                                \
  TDImpPtr TD##Name##Imp::MakeEmptyImp() const { return TDImpPtr(QX_NUMERIC_NEW_##Attr(Name)); }      \
  void TD##Name##Imp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDR##Name, TDW##Name>(this, visitor); }
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND

// --- Factories ------------------------------------------------------------------

#define QX_NUMERIC_KIND(Name, code, Comp, cplx, Attr, getter, debugName)                              \
  TDImpPtr TD##Name##Factory::CreateTD(TDDataReader* reader, int16_t typeCode, ZvErr*) const {        \
    TDImpPtr imp(QX_NUMERIC_NEW_##Attr(Name));                                                        \
    if (imp && reader)                                                                                \
      static_cast<TDBasicNumericImp*>(imp.get())->ReadPayload(reader, typeCode, reader->GetVersion()); \
    return imp;                                                                                       \
  }                                                                                                   \
  TDImpPtr TD##Name##Factory::CreateUnflattenHandler(int16_t) const { return getter().GetImpPtr(); } \
  const TD##Name##Factory kTD##Name##Factory;
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND

// Builds a fresh implementation for code that keeps the source's name and typedef. Units carry
// over only when code is a units code and the source had units, and the enum likewise, so moving
// from 0x17 to 0x07 drops the enum. An unknown plain code or a failed allocation gives null.
TDImpPtr MakeBasicNumericImpForCode(const TDImpPtr& source, int16_t code) {
  TDNameImpPtr name;
  TDTypedefImpPtr typedefAttr;
  TDEnumImpPtr enumAttr;
  TDUnitsImpPtr units;
  // A null source starts from an empty name, typedef and attributes.
  if (source) {
    name = source->GetNameImpPtr();
    typedefAttr = source->GetTypedefImpPtr();
    if (const TDBasicNumericImp* b = AsBasic(source.get())) {
      if (IsUnitsCode(code) && b->HasUnits()) units = b->GetUnits();
      if (IsEnumCode(code) && b->HasEnum()) enumAttr = b->GetEnumNoCopy();
    }
  }
  TDImp* imp = nullptr;
  // Dispatch is on the plain code; the attribute variant only decided, above, which attribute is
  // passed along.
  switch (PlainCode(code)) {
#define QX_NUMERIC_ARGS_None
#define QX_NUMERIC_ARGS_Enum , enumAttr
#define QX_NUMERIC_ARGS_Units , units
#define QX_NUMERIC_KIND(Name, kcode, Comp, cplx, Attr, getter, debugName)             \
  case kcode:                                                                          \
    imp = new (std::nothrow) TD##Name##Imp(name, typedefAttr QX_NUMERIC_ARGS_##Attr); \
    break;
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND
    default:
      break;
  }
  return TDImpPtr(imp);
}

// --- Shared default types ------------------------------------------------------

#define QX_NUMERIC_KIND(Name, code, Comp, cplx, Attr, getter, debugName) \
  const TDR& getter() {                                                   \
    static GlobalTypeEntry entry;                                         \
    if (entry.m_type.IsNull()) TDRegisterType(&entry, TDR##Name());       \
    return entry.m_type;                                                  \
  }
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND

namespace {

// Item order is the enum's value order, and the assertion below fixes the count at 59.
const char* const kEventTypeItems[] = {
    "Null", "Timeout", "App Instance Close", "App Instance Close?", "Cell Edit", "Cell Edit?", "Cursor Grab",
    "Cursor Grab?", "Cursor Move", "Cursor Release", "Data Change", "Direction Change", "Display State Change",
    "Drag Ended", "Drag Enter", "Drag Leave", "Drag Over", "Drag Source Update", "Drag Starting",
    "Drag Starting?", "Drop", "Exec State Change", "Key Down", "Key Down?", "Key Repeat", "Key Repeat?", "Key Up",
    "Listbox Double Click", "Menu Activation?", "Menu Selection (App)", "Menu Selection? (App)",
    "Menu Selection (User)", "Mouse Down", "Mouse Down?", "Mouse Enter", "Mouse Leave", "Mouse Move", "Mouse Up",
    "VY Security User Change (App)", "Pane Size", "Panel Close", "Panel Close?", "Panel Resize",
    "Plot Attribute Change", "Scale Range Change", "Shortcut Menu Activation?", "Shortcut Menu Selection (App)",
    "Shortcut Menu Selection? (App)", "Shortcut Menu Selection (User)", "Tree Double Click", "Tree Drag",
    "Tree Drag?", "Tree Drop", "Tree Drop?", "Tree Item Close", "Tree Item Close?", "Tree Item Open",
    "Tree Item Open?", "Value Change"};
static_assert(sizeof(kEventTypeItems) / sizeof(kEventTypeItems[0]) == 59, "59 event types");

struct RepresentationItem {
  const char* item;
  int16_t code;
};
// An item's position is its Numeric Representation enum value, and code is its type code, so index
// 1 (Double Precision) maps to 0x0A. Fixed-Point is the one entry that is not a basic code.
const RepresentationItem kRepresentations[15] = {
    {"Extended Precision", 0x0B}, {"Double Precision", 0x0A}, {"Single Precision", 0x09}, {"Long", 0x03},
    {"Word", 0x02},           {"Byte", 0x01},           {"Unsigned Long", 0x07},   {"Unsigned Word", 0x06},
    {"Unsigned Byte", 0x05},  {"Complex Extended", 0x0E}, {"Complex Double", 0x0D}, {"Complex Single", 0x0C},
    {"Quad", 0x04},           {"Unsigned Quad", 0x08},  {"Fixed-Point", 0x5F}};

}  // namespace

// Built on the first call and registered in a static entry: an unsigned 32-bit type named Event
// Type whose items are the list above.
const TDR& GetEventTypeEnumTD() {
  static GlobalTypeEntry entry;
  if (entry.m_type.IsNull()) {
    TDWEnum items;
    for (const char* item : kEventTypeItems) items << item;
    TDRUInt32 type(items.CheckIn(), reinterpret_cast<const unsigned char*>("Event Type"));
    TDRegisterType(&entry, type);
  }
  return entry.m_type;
}

// --- Numeric handles ---------------------------------------------------------------

void TDRNumeric::RangeF64(double* min, double* max) const {
  // A null handle reports 0 for both bounds, and either output pointer may be null.
  if (min) *min = m_imp ? NumImp()->RangeMinF64() : 0;
  if (max) *max = m_imp ? NumImp()->RangeMaxF64() : 0;
}

int32_t TDRNumeric::ConvertToNumeric(const void* src, const TDRNumeric& dstType, void* dst, int32_t options) const {
  if (!m_imp || dstType.IsNull()) return 0;
  return NumImp()->ConvertToNumeric(src, dstType.GetImp(), dst, options);
}

int32_t TDRNumeric::ConvertFromNumeric(const TDRNumeric& srcType, const void* src, void* dst,
                                       int32_t options) const {
  if (!m_imp || srcType.IsNull()) return 0;
  return NumImp()->ConvertFromNumeric(srcType.GetImp(), src, dst, options);
}

// A null handle gives an empty units handle.
TDRUnits TDRNumeric::GetUnits() const { return m_imp ? TDRUnits(NumImp()->GetUnits()) : TDRUnits(); }

// Builds the Numeric Representation enum, an unsigned 32-bit type with the fifteen items in table
// order, and returns the interned copy.
TDRNumeric TDRNumeric::BuildRepresentationEnum() {
  TDWEnum items;
  for (const RepresentationItem& r : kRepresentations) items << r.item;
  TDWUInt32 type(items, reinterpret_cast<const unsigned char*>("Numeric Representation"));
  TDR interned = type.CheckIn();
  return TDRNumeric(interned.GetImpPtr(), 1);
}

// Maps this type's code to its position in the table; a null handle, or a code that is not listed,
// gives -1.
int32_t TDRNumeric::GetNumericRepEnumIndex() const {
  if (!m_imp) return -1;
  int32_t code = GetTypeCode();
  // Only basic numerics drop the attribute bit, so UInt32 with an enum (0x17) finds Unsigned Long
  // at index 6, while a fixed-point code is searched as it is.
  if (m_imp->IsBasicNumeric()) code = PlainCode(code);
  for (int32_t i = 0; i < 15; ++i)
    if (kRepresentations[i].code == code) return i;
  return -1;
}

// The reverse lookup; an index outside 0..14 gives 0.
int32_t TDRNumeric::GetTCForNumericRepEnumIndex(int32_t index) {
  return index >= 0 && index < 15 ? kRepresentations[index].code : 0;
}

// Writes the representation index into out, converted from Int32 (0x03) to outType's code: a
// Double Precision handle writes 1.
void TDRNumeric::GetRepresentationEnumValue(const TDR& outType, void* out) const {
  if (!m_imp) return;
  if (!outType.IsNumeric()) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdRepOutputNotNumeric,
              "Output of numeric representation must be a numeric");
    return;
  }
  const int32_t index = GetNumericRepEnumIndex();
  if (index < 0) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdRepInvalid, "Invalid numeric representation");
    return;
  }
  ConvertNum(0x03, &index, outType.GetTypeCode(), out);
}

// Only basic numerics can carry the flag; other handles are left unchanged.
void TDWNumeric::SetIntPtrT() {
  if (m_imp && m_imp->IsBasicNumeric()) static_cast<TDBasicNumericImp*>(m_imp.get())->SetIntPtrT();
}

void TDWNumeric::ClearIntPtrT() {
  if (m_imp && m_imp->IsBasicNumeric()) static_cast<TDBasicNumericImp*>(m_imp.get())->ClearIntPtrT();
}

int32_t TDWNumeric::SetNumericAttributesFromData(const ICompilerTargetInfo* target, const TD& type,
                                                 const void* datum) {
  // A null datum returns 1 before the handle is checked; a null handle or type returns 0.
  if (!datum) return 1;
  if (!m_imp || type.IsNull()) return 0;
  return NumImp()->SetNumericAttributesFromData(target, type.GetImp(), datum);
}

// Without a descriptor to read there is nothing to copy: 0.
int32_t TDWNumeric::CopyAttributes(const TDR& from, uint32_t what) {
  if (!m_imp || from.IsNull()) return 0;
  return NumImp()->CopyAttributes(from.GetImp(), what);
}

TDWUnits TDWNumeric::GetUnits() const { return m_imp ? TDWUnits(NumImp()->GetUnits()) : TDWUnits(TDUnitsImpPtr()); }

// A null handle fails with kGenericFailure and leaves nothing changed.
ZvErr TDWNumeric::SetUnits(const TDWUnits& units) {
  return m_imp ? NumImp()->SetUnits(units.GetUnitsImpPtr()) : kGenericFailure;
}

ZvErr TDWNumeric::RemoveUnits() { return m_imp ? NumImp()->RemoveUnits() : kGenericFailure; }

// Builds a checked-in handle of the kind for code, taken from source; a low byte outside 1..30 or
// a failed build leaves the handle null.
TDRBasicNumeric::TDRBasicNumeric(const TDRBasicNumeric& source, int16_t code) {
  const int32_t low = code & 0xFF;
  if (low < 1 || low > 30) return;
  TDImpPtr imp = MakeBasicNumericImpForCode(source.GetImpPtr(), code);
  if (imp) m_imp = imp->CheckIn();
}

TDREnum TDRBasicNumeric::GetEnum() const {
  const TDBasicNumericImp* b = AsBasic(m_imp.get());
  return b && b->GetEnumNoCopy() ? TDREnum(b->GetEnumNoCopy()) : TDREnum();
}

// Like the read-only form, except that the new implementation is kept without check-in so it can
// be edited.
TDWBasicNumeric::TDWBasicNumeric(const TDWBasicNumeric& source, int16_t code) {
  const int32_t low = code & 0xFF;
  if (low < 1 || low > 30) return;
  m_imp = MakeBasicNumericImpForCode(source.GetImpPtr(), code);
}

TDWEnum TDWBasicNumeric::GetEnum() const {
  const TDBasicNumericImp* b = AsBasic(m_imp.get());
  return b && b->GetEnumNoCopy() ? TDWEnum(b->GetEnumNoCopy()) : TDWEnum(TDEnumImpPtr());
}

// Sets or replaces the enum; the code then gains bit 0x10 only if the kind is an enum kind.
ZvErr TDWBasicNumeric::SetEnum(const TDWEnum& enumAttr) {
  if (!m_imp) return kGenericFailure;
  static_cast<TDBasicNumericImp*>(m_imp.get())->SetEnum(enumAttr.GetEnumImpPtr());
  return kNoError;
}

// Removing means setting a null enum, which returns an enum kind to its plain code.
ZvErr TDWBasicNumeric::RemoveEnum() {
  if (!m_imp) return kGenericFailure;
  static_cast<TDBasicNumericImp*>(m_imp.get())->SetEnum(TDEnumImpPtr());
  return kNoError;
}

// --- Per-kind handles ----------------------------------------------------------------

namespace {

using typhold_scalar::Interned;
using typhold_scalar::NameFromText;

// Takes the implementation behind a typedef handle as a typedef pointer for the constructors
// below.
template <class A>
TDTypedefImpPtr TypedefOf(const A& a) {
  return TDTypedefImpPtr(static_cast<TDTypedefImp*>(a.GetImpPtr().get()));
}

}  // namespace

// The kind test of a per-kind handle: the plain code, or the attribute code.
#define QX_NUMERIC_TEST_None(code) (c == (code))
// Enum and units kinds accept the plain code and its 0x10 variant: UInt32 accepts both 0x07 and
// 0x17.
#define QX_NUMERIC_TEST_Enum(code) (c == (code) || c == ((code) | 0x10))
#define QX_NUMERIC_TEST_Units(code) (c == (code) || c == ((code) | 0x10))

// Construction of a new implementation with (name, typedef[, attribute]).
#define QX_NUMERIC_MAKE_None(Name, nameText, typedefPtr, attrPtr) \
  new (std::nothrow) TD##Name##Imp(NameFromText(nameText), typedefPtr)
// Units kinds take their third argument the same way, hence the alias below.
#define QX_NUMERIC_MAKE_Enum(Name, nameText, typedefPtr, attrPtr) \
  new (std::nothrow) TD##Name##Imp(NameFromText(nameText), typedefPtr, attrPtr)
#define QX_NUMERIC_MAKE_Units QX_NUMERIC_MAKE_Enum

#define QX_NUMERIC_ATTR_DEFS_None(Name, Self, A, wrap)
// Enum kinds get constructors from an enum and a name, with or without a typedef. A selects the
// read or write handle types, and wrap either interns the implementation (read handles) or simply
// holds it (write handles).
#define QX_NUMERIC_ATTR_DEFS_Enum(Name, Self, A, wrap)                                                       \
  Self::Self(QX_NUMERIC_CAT(A, Enum) enumAttr, const unsigned char* name)                                   \
      : Self(wrap(new (std::nothrow) TD##Name##Imp(NameFromText(name), GNullTypedefImpPtr(),                 \
                                                   enumAttr.GetEnumImpPtr())),                               \
             1) {}                                                                                           \
  Self::Self(QX_NUMERIC_CAT(A, Enum) enumAttr, const unsigned char* name,                                   \
             QX_NUMERIC_CAT(A, Typedef) typedefAttr)                                                         \
      : Self(wrap(new (std::nothrow) TD##Name##Imp(NameFromText(name), TypedefOf(typedefAttr),               \
                                                   enumAttr.GetEnumImpPtr())),                               \
             1) {}
#define QX_NUMERIC_ATTR_DEFS_Units(Name, Self, A, wrap)                                                      \
  Self::Self(QX_NUMERIC_CAT(A, Units) units, const unsigned char* name)                                     \
      : Self(wrap(new (std::nothrow) TD##Name##Imp(NameFromText(name), GNullTypedefImpPtr(),                 \
                                                   units.GetUnitsImpPtr())),                                 \
             1) {}                                                                                           \
  Self::Self(QX_NUMERIC_CAT(A, Units) units, const unsigned char* name, QX_NUMERIC_CAT(A, Typedef) typedefAttr) \
      : Self(wrap(new (std::nothrow) TD##Name##Imp(NameFromText(name), TypedefOf(typedefAttr),               \
                                                   units.GetUnitsImpPtr())),                                 \
             1) {}

// The (typedef, name) form of Int16, UInt16 and UInt32.
#define QX_NUMERIC_TYPEDEF_DEF_None(Name, Self, A, wrap)                                                       \
  Self::Self(QX_NUMERIC_CAT(A, Typedef) typedefAttr, const unsigned char* name)                               \
      : Self(wrap(new (std::nothrow) TD##Name##Imp(NameFromText(name), TypedefOf(typedefAttr))), 1) {}
#define QX_NUMERIC_TYPEDEF_DEF_Enum(Name, Self, A, wrap)                                                       \
  Self::Self(QX_NUMERIC_CAT(A, Typedef) typedefAttr, const unsigned char* name)                               \
      : Self(wrap(new (std::nothrow) TD##Name##Imp(NameFromText(name), TypedefOf(typedefAttr), GNullEnumImpPtr())), \
             1) {}
#define QX_NUMERIC_EXTRA_DEFS_Int8(Name, Attr, Self, A, wrap)
// Only Int16, UInt16 and UInt32 get a (typedef, name) constructor; the other lines expand to
// nothing.
#define QX_NUMERIC_EXTRA_DEFS_Int16(Name, Attr, Self, A, wrap) QX_NUMERIC_TYPEDEF_DEF_##Attr(Name, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_Int32(Name, Attr, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_Int64(Name, Attr, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_UInt8(Name, Attr, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_UInt16(Name, Attr, Self, A, wrap) QX_NUMERIC_TYPEDEF_DEF_##Attr(Name, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_UInt32(Name, Attr, Self, A, wrap) QX_NUMERIC_TYPEDEF_DEF_##Attr(Name, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_UInt64(Name, Attr, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_Float32(Name, Attr, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_Float64(Name, Attr, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_FloatExt(Name, Attr, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_Complex64(Name, Attr, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_Complex128(Name, Attr, Self, A, wrap)
#define QX_NUMERIC_EXTRA_DEFS_ComplexExt(Name, Attr, Self, A, wrap)

// Write handles hold their new implementation directly, without interning.
#define QX_NUMERIC_PRIVATE(imp) TDImpPtr(imp)

// For each kind this defines KindTest, read handles built on interned implementations and write
// handles built on private ones, each turned into the other through CheckOut, CheckIn and Clone.
// The constructors that take check run KindTest only when check is nonzero and pass its result on.
#define QX_NUMERIC_KIND(Name, code, Comp, cplx, Attr, getter, debugName)                                       \
  int32_t TDR##Name::KindTest(const TDImp* imp) {                                                            \
    if (!imp) return 0;                                                                                      \
    const int32_t c = imp->GetTypeCode();                                                                    \
    return QX_NUMERIC_TEST_##Attr(code) ? 1 : 0;                                                             \
  }                                                                                                          \
  TDR##Name::TDR##Name(const TDImpPtr& imp, int32_t check)                                                   \
      : TDRBasicNumeric(imp, check && TDR##Name::KindTest(imp.get()), 1) {}                                  \
  TDR##Name::TDR##Name() : TDR##Name(Interned(QX_NUMERIC_NEW_##Attr(Name)), 1) {}                            \
  TDR##Name::TDR##Name(const unsigned char* name)                                                            \
      : TDR##Name(Interned(QX_NUMERIC_MAKE_##Attr(Name, name, GNullTypedefImpPtr(), QX_NUMERIC_NULL_##Attr)), 1) {} \
  QX_NUMERIC_ATTR_DEFS_##Attr(Name, TDR##Name, TDR, Interned)                                                \
  QX_NUMERIC_EXTRA_DEFS_##Name(Name, Attr, TDR##Name, TDR, Interned)                                         \
  TDW##Name TDR##Name::CheckOut() const {                                                                    \
    return m_imp ? TDW##Name(m_imp->CloneOrCheckOut(), 1) : TDW##Name(TDImpPtr(), 0);                        \
  }                                                                                                          \
  TDW##Name::TDW##Name(const TDImpPtr& imp, int32_t check)                                                   \
      : TDWBasicNumeric(imp, check && TDR##Name::KindTest(imp.get()), 1) {}                                  \
  TDW##Name::TDW##Name() : TDW##Name(TDImpPtr(QX_NUMERIC_NEW_##Attr(Name)), 1) {}                            \
  TDW##Name::TDW##Name(const unsigned char* name)                                                            \
      : TDW##Name(TDImpPtr(QX_NUMERIC_MAKE_##Attr(Name, name, GNullTypedefImpPtr(), QX_NUMERIC_NULL_##Attr)), 1) {} \
  QX_NUMERIC_ATTR_DEFS_##Attr(Name, TDW##Name, QX_NUMERIC_W_ATTR_##Name, QX_NUMERIC_PRIVATE)                 \
  QX_NUMERIC_EXTRA_DEFS_##Name(Name, Attr, TDW##Name, QX_NUMERIC_W_ATTR_##Name, QX_NUMERIC_PRIVATE)          \
  TDR##Name TDW##Name::CheckIn() const {                                                                     \
    return m_imp ? TDR##Name(m_imp->CheckIn(), 1) : TDR##Name(TDImpPtr(), 0);                                \
  }                                                                                                          \
  TDW##Name TDW##Name::Clone() const {                                                                       \
    return m_imp ? TDW##Name(m_imp->CloneOrCheckOut(), 1) : TDW##Name(TDImpPtr(), 0);                        \
  }
// The attribute argument handed to QX_NUMERIC_MAKE by the name-only constructors, one per
// attribute kind.
#define QX_NUMERIC_NULL_None GNullEnumImpPtr()
#define QX_NUMERIC_NULL_Enum GNullEnumImpPtr()
#define QX_NUMERIC_NULL_Units GNullUnitsImpPtr()
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND
