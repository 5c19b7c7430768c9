// String hashes of names, typedef elements and enum items, and the small
// questions, conversions and text forms that the core, the kinds and the host
// use around type descriptors. The hash is part of how equal attributes find
// each other, so it must stay the same on every target: 32-bit unsigned
// arithmetic that wraps.
#include "typhold/TDUtility.h"

#include <cstring>
#include <sstream>

#include "typhold/FXP.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDDataType.h"
#include "typhold/TDNumeric.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"

namespace {

uint32_t HashBytes(const unsigned char* s, int32_t limit) {
  uint32_t h = 0;
  for (int32_t i = 0; (limit < 0 || i < limit) && s[i] != 0; ++i) {
    h = RotateLeft32(h + s[i], static_cast<uint32_t>(i + 1));
  }
  return h;
}

}  // namespace

int32_t GetCStrHashValue(const unsigned char* s) {
  return s ? static_cast<int32_t>(HashBytes(s, -1)) : 0;
}

int32_t GetPStrHashValue(const unsigned char* p) {
  return p ? static_cast<int32_t>(HashBytes(p + 1, p[0])) : 0;
}

int32_t GetNarrowStrHashValue(const std::string& s) {
  return GetCStrHashValue(reinterpret_cast<const unsigned char*>(s.c_str()));
}

// --- Type questions -------------------------------------------------------------

int32_t IsScalarType(const TDR& type) {
  const TDR t = IgnoreMDTWrapper(type);
  return (t.IsArrayBase() || t.IsClust() || t.IsRepeatedBlock()) ? 0 : 1;
}

int32_t IsReferenceToType(const TDR& type) {
  if (!TDRecursiveTypesEnabled()) return 0;
  if (type.IsRecursiveType()) return 1;
  if (type.IsQXObjStrictVIRef()) {
    const TDR sub = TDEltTD(type, 0);
    if (sub.HasTypedef() && sub.IsFunction()) return 1;
  }
  return 0;
}

int32_t IsMDTAnalogWaveformFlavor(int16_t flavor) {
  return (flavor == 1 || flavor == 2 || flavor == 3 || flavor == 5 || (flavor >= 10 && flavor <= 20)) ? 1 : 0;
}

int32_t BoundedOrFixedArrayType(const TDR& arrayType) {
  if (!arrayType.IsArrayBase()) {
    DbgReport(__FILE__, __LINE__, kDbgFatal, 0x7d4c0301, "Bad array");
    return -1;
  }
  const uint32_t n = TDArrayNumDims(arrayType);
  uint32_t product = 1;
  uint32_t fixed = 0x80000000u;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t word = TDArrayDimSize(arrayType, i);
    if (word == -1) return -1;
    fixed &= static_cast<uint32_t>(word);
    const int32_t size = word & 0x7FFFFFFF;
    if (CeilLog2(size) + CeilLog2(static_cast<int32_t>(product)) >= 31) return static_cast<int32_t>(0x80000000u);
    product *= static_cast<uint32_t>(size);
  }
  return product ? static_cast<int32_t>(product | fixed) : 0;
}

int32_t IsBlockCopyableType(const TDR& type) {
  switch (type.GetTypeCode()) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08:
    case 0x09: case 0x0A: case 0x0C: case 0x0D:
    case 0x15: case 0x16: case 0x17: case 0x19: case 0x1A: case 0x1C: case 0x1D:
      return 1;
    case kTDClusterCode:
      return BlockCopyableClusterSize(type) > 0 ? 1 : 0;
    default:
      return 0;
  }
}

int32_t BlockCopyableClusterSize(const TDR& cluster) {
  if (cluster.IsNull() || cluster.DataShape() != kDataShapePlain) return 0;
  const uint32_t n = TDNumElts(cluster);
  int64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const TDR elt = TDEltTD(cluster, i);
    if (!IsBlockCopyableType(elt)) return 0;
    sum += elt.DataSizeCore(nullptr);
  }
  return sum == cluster.DataSizeCore(nullptr) ? static_cast<int32_t>(sum) : 0;
}

int32_t OptimizeArrayWrite(const TDR& arrayType, const void* data) {
  const TDR elt = TDEltTD(arrayType, 0);
  if (arrayType.IsSubArrayOnly()) {
    // The record: one 32-bit word, then a (size, stride) pair per dimension.
    const int32_t n = static_cast<int32_t>(TDArrayNumDims(arrayType));
    if (!data || n <= 0) return 0;
    const int32_t* pairs = static_cast<const int32_t*>(data) + 1;
    if (!CompactSubArray(pairs, n, elt.DataSizeCore(nullptr))) return 0;
  } else if (!arrayType.IsArrayOnly()) {
    return 0;
  }
  return IsBlockCopyableType(elt);
}

namespace {

TDTraverseValue FindContext(const TDR& type, void* user) {
  const QXContext* c = type.GetContext();
  if (c && reinterpret_cast<uintptr_t>(c) != ~static_cast<uintptr_t>(0)) {
    *static_cast<const QXContext**>(user) = c;
    return 1;
  }
  return 0;
}

}  // namespace

const QXContext* TDRGetContextIfAvailable(const TDR& type) {
  const QXContext* found = nullptr;
  type.TraverseTDR(&FindContext, &found, &TDRShouldRecurse_Always);
  return found;
}

bool TDRShouldRecurse_Never(const TDR&) { return false; }

// --- Handle conversions -----------------------------------------------------------

TDR IgnoreMDTWrapper(const TDR& type) { return type.IsMDT() ? TDMeasureDataEltTD(type) : type; }

TDR TDRFromSubType(const TDR& type) {
  const int16_t code = type.GetTypeCode();
  return (code == kTDSubArrayCode || code == kTDSubStringCode) ? TDSubTypeToFullType(type) : type;
}

TDR MakeTDRFromTDImp(const TDImp* imp) { return TDR(TDImpPtr(const_cast<TDImp*>(imp)), 1); }

TDR MakeDefaultTDRForTypeCode(int32_t code) {
  const int32_t low = code & 0xFF;
  if (low >= 1 && low <= 30) code &= ~0x10;
  switch (code) {
#define QX_NUMERIC_KIND(Name, kindCode, Comp, cplx, Attr, getter, debugName) \
  case kindCode:                                                              \
    return getter();
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND
    default:
      break;
  }
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x7d4c0302);
  ds << "MakeDefault for type " << DbgFmtHex(static_cast<uint32_t>(code)) << " not supported yet";
  ds.Process();
  return GNullTD();
}

TDW MakeDefaultTDWForTypeCode(int32_t code) {
  const TDR type = MakeDefaultTDRForTypeCode(code);
  return type.IsNull() ? TDW() : type.CheckOut();
}

// --- Boolean mutation ---------------------------------------------------------------

int32_t MutateBooleanTD(TDImpPtr* imp, int32_t arg) {
  if (!imp || !*imp) return 0;
  if ((*imp)->IsReadOnlyTD()) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4c0303, "What are you doing?  This TDImpPtr is readonly!");
    return 0;
  }
  // The operation may replace *imp; the implementation stays alive meanwhile.
  const TDImpPtr keep = *imp;
  return keep->MutateBooleanTD(imp, arg);
}

bool MutateBooleanTD(TDW* type, int32_t arg) {
  if (!type) return false;
  TDImpPtr imp = type->GetImpPtr();
  if (!MutateBooleanTD(&imp, arg)) return false;
  *type = TDW(imp, 1);
  return true;
}

// --- Old-style Boolean arrays ----------------------------------------------------------

int32_t ConvertBoolArrayElts(uint16_t* words, uint8_t* bytes, int32_t count, int32_t rowLength, int32_t typeCode) {
  if (typeCode != kTDBooleanU16Code && typeCode != kTDBooleanCode) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x7d4c0304);
    ds << "ConvertBoolArrayElts bad type=" << DbgFmtHex(static_cast<uint32_t>(typeCode));
    ds.Process();
    return 1;
  }
  if (count <= 0) return 0;
  if (!words || !bytes) return 1;
  const bool pack = typeCode == kTDBooleanU16Code;
  uint16_t* word = words;
  int32_t bit = 15;
  if (pack) *word = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    if (pack) {
      if (bytes[i]) *word = static_cast<uint16_t>(*word | mask);
    } else {
      bytes[i] = (*word & mask) ? 1 : 0;
    }
    const bool rowEnds = rowLength > 0 && (i + 1) % rowLength == 0;
    if (bit == 0 || rowEnds) {
      if (i + 1 == count) break;
      ++word;
      bit = 15;
      if (pack) *word = 0;
    } else {
      --bit;
    }
  }
  return 0;
}

// --- Text forms ---------------------------------------------------------------------------

namespace {

const char* ShortName(int16_t code) {
  switch (code) {
    case 0x00: return "void";
    case 0x01: return "i8";
    case 0x02: return "i16";
    case 0x03: return "i32";
    case 0x04: return "i64";
    case 0x05: return "u8";
    case 0x06: return "u16";
    case 0x07: return "u32";
    case 0x08: return "u64";
    case 0x09: return "f32";
    case 0x0A: return "f64";
    case 0x0B: return "f80";
    case 0x0C: return "complex32";
    case 0x0D: return "complex64";
    case 0x15: return "enum8";
    case 0x16: return "enum16";
    case 0x17: return "enum32";
    case 0x19: return "f32Units";
    case 0x1A: return "f64Units";
    case 0x1C: case 0x1D: return "complex32Units";
    case 0x21: return "bool";
    case 0x30: return "string";
    case 0x32: return "path";
    case 0x40: return "array";
    case 0x50: return "cluster";
    case 0x53: return "variant";
    case 0x54: return "WFMDT";
    case 0x5F: return "fixed point";
    case 0x70: return "refnum";
    default: return "?";
  }
}

template <class T>
std::string StreamValueToString(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

std::string ToString(const TDR& type) {
  if (type.IsNull()) return "null";
  if (type.GetTypeCode() != kTDFixedPointCode) return ShortName(type.GetTypeCode());
  const TDRNumeric fxp(type);
  std::ostringstream out;
  out << "fxp(";
  if (TDAllocatesOverflowStatus(type)) out << "ov?";
  out << "<" << (fxp.IsSigned() ? "+/-" : "+") << "," << fxp.WordLength() << "," << fxp.IntegerWordLength()
      << "> [" << fxp.RangeMin().to_float64() << "," << fxp.RangeMax().to_float64()
      << "]:" << fxp.Delta().to_float64() << ")";
  return out.str();
}

std::string ValueToString(const TDR& type, const void* value) {
  if (type.IsNull()) return "NULL";
  if (!value) return "?";
  switch (type.GetTypeCode()) {
    case 0x01: return StreamValueToString(static_cast<int32_t>(*static_cast<const int8_t*>(value)));
    case 0x02: return StreamValueToString(*static_cast<const int16_t*>(value));
    case 0x03: return StreamValueToString(*static_cast<const int32_t*>(value));
    case 0x04: return StreamValueToString(*static_cast<const int64_t*>(value));
    case 0x05: return StreamValueToString(static_cast<uint32_t>(*static_cast<const uint8_t*>(value)));
    case 0x06: return StreamValueToString(*static_cast<const uint16_t*>(value));
    case 0x07: return StreamValueToString(*static_cast<const uint32_t*>(value));
    case 0x08: return StreamValueToString(*static_cast<const uint64_t*>(value));
    case 0x09: return StreamValueToString(*static_cast<const float*>(value));
    case 0x0A: return StreamValueToString(*static_cast<const double*>(value));
    case 0x21: return StreamValueToString(*static_cast<const uint8_t*>(value) ? 1 : 0);
    case kTDFixedPointCode: return FixedPointValueToString(type, value);
    default: return "?";
  }
}

std::string FixedPointValueToString(const TDR& type, const void* datum) {
  const TDRNumeric fxp(type);
  if (fxp.IsNull() || !datum) return "?";
  uint64_t bits = 0;
  std::memcpy(&bits, datum, sizeof bits);
  const typhold::FXP value(bits, fxp.RangeMin(), fxp.RangeMax(), fxp.Delta(), typhold::FXP::kShouldntOverflow,
                           typhold::FXP::kShouldntQuantize, nullptr);
  std::string text;
  // The status byte follows the eight value bytes; bit 0 is the overflow.
  if (TDAllocatesOverflowStatus(type) && (static_cast<const uint8_t*>(datum)[8] & 1)) text = "OV:";
  return text + value.toDecimalString(-1, typhold::FXP::kDecimalPlain, '.');
}
