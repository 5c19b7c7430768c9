// The VI flex-data reader: one flex stream back into a type and a datum laid
// out by it (variants, their attributes and measurement data included), with
// a fast path for scalars, strings and one-dimensional numeric arrays.
//
// The bytes come from outside, so every read is checked against the end of
// the input (and of the enclosing variant or attribute block) before it is
// made, counts are checked against what is left before anything is
// allocated for them, fields at odd offsets and unknown tags end the read with
// a status, and nesting is bounded. A measuring pass over the type part sizes
// the datum, then the same walk reads the data into it, laid out by the type
// the measuring pass found.
#include <cstring>
#include <string>

#include "QxVariantSupport.h"
#include "VIFlexSupport.h"
#include "typhold/QxVariant.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TDVariant.h"
#include "typhold/VYLStr.h"
#include "zorvik/DebugStream.h"
#include "zorvik/Endianizer.h"
#include "zorvik/PathRef.h"
#include "zorvik/SharedStrings.h"

using namespace vyflex;

namespace {

constexpr uint32_t kIdSpecialType = 0x3d95e1a7;
constexpr uint32_t kIdDimsTooMany = 0x161282B6;
constexpr uint32_t kIdVariantSize = 0x5b0e7c43;
constexpr uint32_t kIdFixedPointIwl = 0x8c21f4d0;
constexpr uint32_t kIdFixedPointLengths = 0x8c21f4d1;

// A tag whose class the format does not know.
constexpr int32_t kUnknownClass = 52;
constexpr int32_t kFailed = -1;
constexpr int32_t kDisposeOwned = 1;

// A position in bytes that end at `end`; offsets (and their parity) count from
// base. Every read is checked against the end, and fields of two or more
// bytes against an odd offset.
struct Cursor {
  const uint8_t* base = nullptr;
  uint32_t pos = 0;
  uint32_t end = 0;

  uint32_t Left() const { return end - pos; }
  const uint8_t* Here() const { return base + pos; }
  bool Skip(uint32_t n) {
    if (n > Left()) return false;
    pos += n;
    return true;
  }
  bool Bytes(void* out, uint32_t n) {
    if (n > Left()) return false;
    if (n) std::memcpy(out, base + pos, n);
    pos += n;
    return true;
  }
  template <class T>
  bool Field(T* v) {
    return (pos & 1) == 0 && Bytes(v, sizeof *v);
  }
  bool PeekTag(uint16_t* tag) const {
    if ((pos & 1) || Left() < 2) return false;
    std::memcpy(tag, base + pos, 2);
    return true;
  }
  // To the next even offset (not past the end).
  void AlignEven() {
    if ((pos & 1) && pos < end) ++pos;
  }
};

template <class T>
void Store(uint8_t* datum, const T& v) {
  std::memcpy(datum, &v, sizeof v);
}

int16_t Fold(int16_t code) {
  return (code >= kTDEnumUInt8Code && code <= kTDComplexExtUnitsCode) ? static_cast<int16_t>(code & ~0x10) : code;
}

// The type code a scalar tag reads as, and its bytes in the stream; 0 and
// -1 for a tag that is not a scalar of the format.
int16_t ScalarCode(FLEXTYPE tag, int32_t* streamSize) {
  struct Row {
    FLEXTYPE tag;
    int16_t code;
    int32_t size;
  };
  static const Row kRows[] = {
      {kFlexInt8, kTDInt8Code, 1},          {kFlexUInt8, kTDUInt8Code, 1},
      {kFlexBoolean, kTDBooleanCode, 1},    {kFlexInt16, kTDInt16Code, 2},
      {kFlexUInt16, kTDUInt16Code, 2},      {kFlexBoolean16, kTDBooleanU16Code, 2},
      {kFlexInt32, kTDInt32Code, 4},        {kFlexUInt32, kTDUInt32Code, 4},
      {kFlexFloat32, kTDFloat32Code, 4},    {kFlexInt32Alias1, kTDInt32Code, 4},
      {kFlexInt32Alias2, kTDInt32Code, 4},  {kFlexInt32Alias3, kTDInt32Code, 4},
      {kFlexInt32Alias4, kTDInt32Code, 4},  {kFlexEmpty, kTDVoidCode, 4},
      {kFlexInt64, kTDInt64Code, 8},        {kFlexUInt64, kTDUInt64Code, 8},
      {kFlexFloat64, kTDFloat64Code, 8},    {kFlexComplex64, kTDComplex64Code, 8},
      {kFlexFloatExt, kTDFloatExtCode, 16}, {kFlexComplex128, kTDComplex128Code, 16},
      {kFlexComplexExt, kTDComplexExtCode, 32},
  };
  for (const Row& row : kRows) {
    if (row.tag == tag) {
      *streamSize = row.size;
      return row.code;
    }
  }
  *streamSize = -1;
  return -1;
}

TDR ScalarType(int16_t code) {
  switch (code) {
    case kTDBooleanCode: return GetBoolTD();
    case kTDBooleanU16Code: return TDRBooleanU16();
    default: return MakeDefaultTDRForTypeCode(code);
  }
}

// The shared 1-D array of a numeric element code.
TDR Shared1DArray(int16_t code) {
  switch (code) {
    case kTDInt8Code: return GetIbyt1DTD();
    case kTDUInt8Code: return GetUbyt1DTD();
    case kTDInt16Code: return GetInt1DTD();
    case kTDUInt16Code: return GetUWord1DTD();
    case kTDInt32Code: return GetLong1DTD();
    case kTDUInt32Code: return GetULong1DTD();
    case kTDFloat32Code: return GetSingle1DTD();
    case kTDInt64Code: return GetQuad1DTD();
    case kTDUInt64Code: return GetUQuad1DTD();
    case kTDFloat64Code: return GetDbl1DTD();
    default: return TDR();
  }
}


// The low wl bits of raw, sign- or zero-extended to 64 bits.
uint64_t Extend(uint64_t raw, int32_t wl, bool isSigned) {
  if (wl >= 64) return raw;
  const uint64_t mask = (1ull << wl) - 1;
  uint64_t v = raw & mask;
  if (isSigned && ((v >> (wl - 1)) & 1)) v |= ~mask;
  return v;
}

// n bytes (1, 2, 4 or 8) of an integer in memory order.
bool ReadLow(Cursor& c, int32_t n, uint64_t* out) {
  switch (n) {
    case 1: { uint8_t v; if (!c.Bytes(&v, 1)) return false; *out = v; return true; }
    case 2: { uint16_t v; if (!c.Bytes(&v, 2)) return false; *out = v; return true; }
    case 4: { uint32_t v; if (!c.Bytes(&v, 4)) return false; *out = v; return true; }
    default: return c.Bytes(out, 8);
  }
}

// The fewest stream bytes a datum of the type can take: what lets an array
// count be checked against the input before its elements are allocated.
int64_t MinStreamBytes(const TDR& type) {
  switch (type.GetTypeCode()) {
    case kTDVoidCode: return 0;
    case kTDMeasureDataCode:
      return type.IsTimestamp() ? 16 : MinStreamBytes(TDRMeasureData(type).GetEltTD());
    case kTDFixedPointCode: return StorageBytes(static_cast<int32_t>(TDRFixedPoint(type).WordLength()));
    case kTDArrayCode: return 4 * static_cast<int64_t>(TDRArrayBase(type).GetNumDims());
    case kTDClusterCode: {
      const TDRCluster cluster(type);
      int64_t sum = 0;
      for (uint32_t i = 0; i < cluster.GetNumElts(); ++i) sum += MinStreamBytes(cluster.GetEltTD(i));
      return sum;
    }
    default: break;
  }
  const int32_t bulk = BulkElementSize(type);
  if (bulk > 0) return bulk;
  const int32_t size = type.DataSizeCore(nullptr);
  // Strings, paths, variants and image refnums start with a 32-bit count;
  // the remaining numerics take at least their memory size less padding.
  return size >= 4 ? 4 : size;
}

// Whether the bytes at c are what the writer writes for a variant without a
// value where variants do not describe themselves: the variant tag, a size,
// the variant's attribute blocks and the empty tag. Such a variant holds no
// variant: reading it as one would gain a level on every round trip.
bool EmptyVariantAhead(Cursor c) {
  uint16_t tag;
  uint32_t size;
  if (!c.Field(&tag) || tag != kFlexVariant || !c.Field(&size)) return false;
  for (;;) {
    if (!c.Field(&tag)) return false;
    if (!(tag & 0x4000)) return tag == kFlexEmpty;
    const uint32_t sizeAt = c.pos;
    if (!c.Field(&size) || size < 4 || size - 4 > c.Left()) return false;
    c.pos = sizeAt + size;
  }
}

class Reader {
 public:
  // Reads one value: its tag (after any attribute blocks) and type part from
  // `types`, its data from `data` (the same cursor in a combined stream) into
  // datum when given. The type goes to *type (expected, when one is given).
  // 0, a status, or -1 for a value that cannot be read.
  int32_t Value(Cursor& types, Cursor& data, const TDR* expected, TDR* type, uint8_t* datum, uint32_t options,
                QxVariant* target, bool keep);
  // Reads a self-describing value (its type and data in content, which is
  // left past it) into a block laid out by its type and a new variant that
  // holds its attributes. The caller gives the block to the variant (Adopt)
  // or takes the value out of it.
  int32_t NewVariant(Cursor& content, uint32_t options, QxVariant** out, TDR* contentType, void** block);

 private:
  struct Walk;

  int32_t AttributeBlock(Cursor& types, FLEXTYPE tag, bool look, uint8_t* datum, QxVariant* target, bool keep,
                         uint32_t options, int32_t* flavor);
  int32_t Scalar(FLEXTYPE tag, Cursor& data, const TDR* expected, TDR* type, uint8_t* datum, uint32_t options);
  int32_t Text(FLEXTYPE tag, Cursor& data, const TDR* expected, TDR* type, uint8_t* datum);
  int32_t PathValue(Cursor& data, const TDR* expected, TDR* type, uint8_t* datum);
  int32_t FixedPoint(FLEXTYPE tag, Cursor& types, Cursor& data, const TDR* expected, TDR* type, uint8_t* datum,
                     uint32_t options);
  int32_t Array(Cursor& types, Cursor& data, const TDR* expected, TDR* type, uint8_t* datum, uint32_t options);
  int32_t Cluster(Cursor& types, Cursor& data, const TDR* expected, TDR* type, uint8_t* datum, uint32_t options,
                  int32_t flavor);
  int32_t Variant(Cursor& data, const TDR* expected, TDR* type, uint8_t* datum, uint32_t options);
  int32_t ImageRefnum(Cursor& data, const TDR* expected, TDR* type, uint8_t* datum);
  int32_t Elements(Walk& walk, int32_t d, uint8_t* address);
  int32_t Run(Walk& walk, uint8_t* address);

  int32_t m_nesting = 0;
};

// Gives the variant the value read into block (swapped in, not copied) and
// disposes the block.
ZvErr Adopt(QxVariant* variant, const TDR& type, void* block) {
  const ZvErr err = variant->SetContents(block, type, 1, 0, 1, 0, 0, nullptr);
  type.DeflateData(block, kDisposeOwned);
  DSDisposePtr(static_cast<UPtr>(block));
  return err;
}

int32_t Reader::NewVariant(Cursor& content, uint32_t options, QxVariant** out, TDR* contentType, void** block) {
  Cursor measure = content;
  TDR type;
  int32_t r = Value(measure, measure, nullptr, &type, nullptr, options, nullptr, false);
  if (r != 0) return r;
  const int32_t size = type.DataSizeCore(nullptr);
  void* b = DSNewPClr(static_cast<uint32_t>(size > 0 ? size : 1));
  if (!b) return kOutOfMemory;
  QxVariant* variant = QxVariant::Create();
  if (!variant) {
    DSDisposePtr(static_cast<UPtr>(b));
    return kOutOfMemory;
  }
  TDR read;
  // Read as the type measured: the block is laid out for it.
  r = Value(content, content, &type, &read, static_cast<uint8_t*>(b), options, variant, true);
  if (r != 0) {
    type.DeflateData(b, kDisposeOwned);
    DSDisposePtr(static_cast<UPtr>(b));
    delete variant;
    return r;
  }
  *out = variant;
  *contentType = type;
  *block = b;
  return 0;
}

int32_t Reader::Value(Cursor& types, Cursor& data, const TDR* expected, TDR* type, uint8_t* datum, uint32_t options,
                      QxVariant* target, bool keep) {
  NestingGuard guard(&m_nesting);
  if (guard.TooDeep()) return kFailed;
  int32_t flavor = -1;
  FLEXTYPE tag;
  for (;;) {
    if (!types.Field(&tag)) return kFailed;
    if (!(tag & 0x4000)) break;
    const bool look = keep || !expected;
    const int32_t r = AttributeBlock(types, tag, look, datum, target, keep, options, &flavor);
    if (r != 0) return r;
  }
  int32_t streamSize;
  if (ScalarCode(tag, &streamSize) >= 0 || tag == kFlexVoid) {
    return Scalar(tag, data, expected, type, datum, options);
  }
  switch (tag) {
    case kFlexString: case kFlexStringAlias: case kFlexPicture: case kFlexString16: case kFlexWideString:
      return Text(tag, data, expected, type, datum);
    case kFlexPath:
      return PathValue(data, expected, type, datum);
    case kFlexTimestamp: {
      if (expected && !expected->IsTimestamp()) return kFailed;
      *type = expected ? *expected : GetAbsTimeTD();
      if (!datum) return 0;
      uint64_t halves[2];
      if (!data.Field(&halves[0]) || !data.Field(&halves[1])) return kFailed;
      std::memcpy(datum, halves, sizeof halves);
      return 0;
    }
    case kFlexFixedPoint: case kFlexFixedPointRange:
      return FixedPoint(tag, types, data, expected, type, datum, options);
    case kFlexArray:
      return Array(types, data, expected, type, datum, options);
    case kFlexCluster:
      return Cluster(types, data, expected, type, datum, options, flavor);
    case kFlexVariant:
      return Variant(data, expected, type, datum, options);
    case kFlexImageRefnum:
      return ImageRefnum(data, expected, type, datum);
    default:
      break;
  }
  switch (tag >> 8) {
    case 0x08:
      DbgReport(__FILE__, __LINE__, kDbgError, kIdSpecialType, "Can't handle other special types.");
      return kFailed;
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x09: case 0x0A:
      return kFailed;
    default:
      return kUnknownClass;
  }
}

// An attribute block before a value: the measurement header gives the
// value's flavor; any other attribute goes to the target when data are read
// and attributes kept. The block is then stepped over by its size.
int32_t Reader::AttributeBlock(Cursor& types, FLEXTYPE tag, bool look, uint8_t* datum, QxVariant* target, bool keep,
                               uint32_t options, int32_t* flavor) {
  const uint32_t sizeAt = types.pos;
  uint32_t size;
  if (!types.Field(&size) || size < 4 || size - 4 > types.Left()) return kFailed;
  const uint32_t blockEnd = sizeAt + size;
  if (tag == kFlexAttributeBlock && look) {
    Cursor b = types;
    b.end = blockEnd;
    // The name entry: the first attribute entry of its tag.
    bool found = false;
    uint32_t nameEnd = 0;
    for (;;) {
      uint16_t entry;
      if (!b.Field(&entry) || entry < 0x2000) break;
      if (!(entry & 0x4000)) continue;
      const uint32_t entrySizeAt = b.pos;
      uint32_t entrySize;
      if (!b.Field(&entrySize) || entrySize < 4 || entrySize - 4 > b.Left()) break;
      if (entry == kFlexAttributeName) {
        found = true;
        nameEnd = entrySizeAt + entrySize;
        break;
      }
      b.pos = entrySizeAt + entrySize;
    }
    uint16_t nameTag = 0;
    uint32_t length = 0;
    Cursor n = b;
    n.end = nameEnd;
    if (found && n.Field(&nameTag) && nameTag == kFlexString && n.Field(&length) && length <= n.Left()) {
      const std::string name(reinterpret_cast<const char*>(n.Here()), length);
      // The value follows the entries of the block.
      b.pos = nameEnd;
      uint16_t entry;
      while (b.PeekTag(&entry) && entry >= 0x2000) {
        uint32_t entrySize = 0;
        b.pos += 2;
        if ((entry & 0x4000) && (!b.Field(&entrySize) || entrySize < 4 || entrySize - 4 > b.Left())) return kFailed;
        if (entry & 0x4000) b.pos += entrySize - 4;
      }
      // Values are variants written without describing themselves.
      const uint32_t valueOptions = kOptPad | kOptPlainVariants | (options & (kOptSelfDescribing | kOptNoMDTHeader));
      const bool header = name == "_VY_MDT" && !(options & kOptNoMDTHeader);
      if (header || (datum && target && keep)) {
        const bool empty = EmptyVariantAhead(b);
        QxVariant* value = nullptr;
        TDR valueType;
        void* block = nullptr;
        int32_t r = NewVariant(b, valueOptions, &value, &valueType, &block);
        if (r != 0) return r;
        r = Adopt(value, valueType, block);
        if (r == 0 && header) {
          const TDRCluster record(value->GetType());
          if (record.GetNumElts() == 2 && record.GetEltTD(0).IsString() &&
              record.GetEltTD(1).GetTypeCode() == kTDInt16Code) {
            int16_t f;
            std::memcpy(&f, record.GetEltPtr(1, static_cast<const void*>(value->GetDataPtr())), sizeof f);
            *flavor = f;
          }
        } else if (r == 0) {
          // An empty value is the variant that the value read holds.
          void* held = empty ? value->GetDataPtr() : static_cast<void*>(&value);
          r = target->SetAttribute(name, held, GetQxVariantTD(), nullptr, 0);
        }
        delete value;
        if (r != 0) return r;
      }
    }
  }
  types.pos = blockEnd;
  return 0;
}

int32_t Reader::Scalar(FLEXTYPE tag, Cursor& data, const TDR* expected, TDR* type, uint8_t* datum,
                       uint32_t options) {
  int32_t streamSize = 0;
  const int16_t code = tag == kFlexVoid ? kTDVoidCode : ScalarCode(tag, &streamSize);
  if (tag == kFlexVoid) streamSize = 0;
  if (expected && Fold(expected->GetTypeCode()) != code) return kFailed;
  *type = expected ? *expected : ScalarType(code);
  if (!datum) return 0;
  switch (tag) {
    case kFlexVoid:
      return 0;
    case kFlexEmpty:
      return data.Skip(4) ? 0 : kFailed;
    case kFlexInt8: case kFlexUInt8: case kFlexBoolean: {
      uint8_t v;
      if (!data.Bytes(&v, 1)) return kFailed;
      datum[0] = tag == kFlexBoolean ? (v ? 1 : 0) : v;
      if (options & kOptPad) data.Skip(data.Left() > 0 ? 1 : 0);
      return 0;
    }
    case kFlexFloatExt: case kFlexComplexExt: {
      for (int32_t i = 0; i < streamSize / 16; ++i) {
        uint8_t std16[16];
        if ((data.pos & 1) || !data.Bytes(std16, 16)) return kFailed;
        Extended80 x;
        StdToX(std16, &x);
        std::memcpy(datum + i * static_cast<int32_t>(sizeof x), &x, sizeof x);
      }
      return 0;
    }
    default:
      break;
  }
  // Fields of 2, 4 or 8 bytes (complex numbers are two of them).
  const int32_t part = (tag == kFlexComplex64) ? 4 : (tag == kFlexComplex128) ? 8 : streamSize;
  for (int32_t at = 0; at < streamSize; at += part) {
    if ((data.pos & 1) || !data.Bytes(datum + at, static_cast<uint32_t>(part))) return kFailed;
  }
  return 0;
}

// Sizes the string handle in the datum to length bytes and copies them.
ZvErr SetStringBytes(uint8_t* datum, const void* bytes, uint32_t length) {
  LStrHandle h;
  std::memcpy(&h, datum, sizeof h);
  UHandle u = reinterpret_cast<UHandle>(h);
  const ZvErr err = DSSetHandleSizeOrNewHandle(&u, length + 4);
  std::memcpy(datum, &u, sizeof u);
  if (err != kNoError) return err;
  h = reinterpret_cast<LStrHandle>(u);
  (*h)->cnt = static_cast<int32_t>(length);
  if (length) std::memcpy((*h)->str, bytes, length);
  return kNoError;
}

int32_t Reader::Text(FLEXTYPE tag, Cursor& data, const TDR* expected, TDR* type, uint8_t* datum) {
  if (expected) {
    const int16_t code = expected->GetTypeCode();
    if (code != kTDStringCode && code != kTDPictCode && code != kTDTagCode) return kFailed;
  }
  *type = expected ? *expected : tag == kFlexPicture ? GetPictTD() : GetStringTD();
  if (!datum) return 0;
  if (tag == kFlexString16) {
    if (data.Left() < 16) return kFailed;
    const ZvErr err = SetStringBytes(datum, data.Here(), 16);
    data.pos += 16;
    return err;
  }
  uint32_t count;
  if (!data.Field(&count)) return kFailed;
  if (tag == kFlexWideString) {
    if (count > data.Left() / 2) return kFailed;
    std::u16string units(count, u'\0');
    data.Bytes(&units[0], 2 * count);
    data.AlignEven();
    const CVYStr narrow(units.data(), static_cast<int32_t>(count));
    LStrHandle h;
    std::memcpy(&h, datum, sizeof h);
    if (!h) {
      h = reinterpret_cast<LStrHandle>(DSNewHClr(4));
      if (!h) return kOutOfMemory;
      std::memcpy(datum, &h, sizeof h);
    }
    return CToLHStr(narrow.GetReadPtr(), h);
  }
  if (count > data.Left()) return kFailed;
  const ZvErr err = SetStringBytes(datum, data.Here(), count);
  data.pos += count;
  data.AlignEven();
  return err;
}

int32_t Reader::PathValue(Cursor& data, const TDR* expected, TDR* type, uint8_t* datum) {
  if (expected && !expected->IsPath()) return kFailed;
  *type = expected ? *expected : GetPathTD();
  if (!datum) return 0;
  uint16_t pathType;
  uint16_t count;
  if (!data.Field(&pathType) || !data.Field(&count)) return kFailed;
  Path path;
  std::memcpy(&path, datum, sizeof path);
  path = pathType == kPathTypeNotAPath ? FNotAPath(path) : FEmptyPath(path);
  if (!path) return kOutOfMemory;
  std::memcpy(datum, &path, sizeof path);
  if (pathType != kPathTypeNotAPath && FSetPathType(path, pathType) != kNoError) return kFailed;
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char name[256];
    if (!data.Bytes(name, 1) || !data.Bytes(name + 1, name[0])) return kFailed;
    FAppendName(path, name);
  }
  data.AlignEven();
  return 0;
}

int32_t Reader::FixedPoint(FLEXTYPE tag, Cursor& types, Cursor& data, const TDR* expected, TDR* type,
                           uint8_t* datum, uint32_t options) {
  uint8_t isSigned;
  uint8_t overflow;
  uint16_t wl;
  int32_t iwl;
  if (!types.Bytes(&isSigned, 1) || !types.Bytes(&overflow, 1) || !types.Field(&wl) || !types.Field(&iwl)) {
    return kFailed;
  }
  typhold::FXP range[3];
  if (tag == kFlexFixedPointRange) {
    for (typhold::FXP& value : range) {
      uint8_t valueSigned;
      uint8_t ignored;
      uint16_t valueWl;
      int32_t valueIwl;
      if (!types.Bytes(&valueSigned, 1) || !types.Bytes(&ignored, 1) || !types.Field(&valueWl) ||
          !types.Field(&valueIwl)) {
        return kFailed;
      }
      if (valueWl < 1 || valueWl > 64 || valueIwl < typhold::FXPMetaMinIWL() || valueIwl > typhold::FXPMetaMaxIWL()) {
        return kFailed;
      }
      const int32_t n = StorageBytes(valueWl);
      uint64_t bits;
      if (!ReadLow(types, n, &bits) || ((n & 1) && !types.Skip(1))) return kFailed;
      value = typhold::FXP(Extend(bits, valueWl, valueSigned != 0), valueWl, valueIwl, valueSigned != 0);
    }
  }
  if (expected) {
    const TDRFixedPoint fxp(*expected);
    if (fxp.IsNull() || fxp.WordLength() != wl || (fxp.OverflowStatusAllocated() != 0) != (overflow != 0)) {
      return kFailed;
    }
    *type = *expected;
  } else {
    if (iwl >= 0x8000 || iwl < -0x8000) {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdFixedPointIwl);
      ds << "Received fixed point flex data packet with integer word length which doesn't fit in 16 bits.  Value: "
         << iwl;
      ds.Process();
      return kBadArgument;
    }
    uint16_t checkedWl = wl;
    int16_t checkedIwl = static_cast<int16_t>(iwl);
    if (TDWFixedPoint::ValidateAndTightenLengths(nullptr, &checkedWl, &checkedIwl)) {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdFixedPointLengths);
      ds << "Received fixed point flex data packet with invalid word length (" << static_cast<int32_t>(wl)
         << ") or integer word length (" << iwl << ").";
      ds.Process();
      return kBadArgument;
    }
    TDWFixedPoint w;
    w.SetSignAndLengths(isSigned ? 1 : 0, checkedWl, checkedIwl, 0);
    w.SetAllocateOverflowStatus(overflow ? 1 : 0);
    if (tag == kFlexFixedPointRange) w.SetRangeAndDelta(range[0], range[1], range[2], nullptr, true, false, false);
    *type = w.CheckIn();
    if (type->IsNull()) return kOutOfMemory;
  }
  if (!datum) return 0;
  const TDRFixedPoint fxp(*type);
  const int32_t n = StorageBytes(wl);
  uint64_t bits;
  if (!ReadLow(data, n, &bits)) return kFailed;
  Store(datum, Extend(bits, wl, fxp.IsSigned() != 0));
  int32_t used = n;
  if (overflow) {
    uint8_t status;
    if (!data.Bytes(&status, 1)) return kFailed;
    fxp.SetOverflowStatus(datum, status != 0);
    ++used;
  }
  if ((used & 1) && (options & kOptPad)) data.Skip(data.Left() > 0 ? 1 : 0);
  return 0;
}

// The state of one array datum's walk.
struct Reader::Walk {
  int32_t nDims;
  int32_t sizes[kMaxDims];
  intptr_t strides[kMaxDims];
  TDR eltType;
  Cursor eltTypes;
  Cursor* data;
  int32_t bulkSize;
  FlatLayout flat;
  bool isFlat;
  uint32_t options;
};

int32_t Reader::Array(Cursor& types, Cursor& data, const TDR* expected, TDR* type, uint8_t* datum,
                      uint32_t options) {
  uint16_t nDims;
  uint32_t eltTypeSize;
  if (!types.Field(&nDims)) return kFailed;
  const uint32_t sizeAt = types.pos;
  if (!types.Field(&eltTypeSize) || eltTypeSize < 4 || eltTypeSize - 4 > types.Left()) return kFailed;
  Cursor eltTypes = types;
  eltTypes.end = sizeAt + eltTypeSize;
  if (nDims == 0) return kFailed;
  if (nDims >= kMaxDims) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdDimsTooMany, "QxVariantUnFlattenHelper: nDims too large.");
    return kFailed;
  }
  TDR elt;
  if (expected) {
    if (!expected->IsArray() || expected->IsSubArrayOnly() || TDRArrayBase(*expected).GetNumDims() != nDims) {
      return kFailed;
    }
    elt = TDRArrayBase(*expected).GetEltTD();
    *type = *expected;
  } else {
    Cursor t = eltTypes;
    const int32_t r = Value(t, t, nullptr, &elt, nullptr, options & ~kOptPad, nullptr, false);
    if (r != 0) return r;
    // An array never holds arrays.
    if (elt.IsArray()) return kFailed;
    *type = TDRArray(nDims, elt, nullptr);
    if (type->IsNull()) return kOutOfMemory;
  }
  types.pos = eltTypes.end;
  if (!datum) return 0;

  Walk walk;
  walk.nDims = nDims;
  int64_t count = 1;
  for (int32_t i = 0; i < nDims; ++i) {
    uint32_t size;
    if (!data.Field(&size) || size > 0x7FFFFFFFu) return kFailed;
    walk.sizes[i] = static_cast<int32_t>(size);
    count *= size;
    if (count > 0x7FFFFFFF) return kFailed;
  }
  // Every element takes bytes of the input: a count the input cannot hold is
  // refused before anything is allocated for it.
  const int32_t eltSize = elt.DataSizeCore(nullptr);
  const int64_t least = MinStreamBytes(elt);
  if (least == 0 && eltSize != 0) return kFailed;
  if (count * least > static_cast<int64_t>(data.Left())) return kFailed;
  UHandle* slot = reinterpret_cast<UHandle*>(datum);
  const ZvErr err = SetArraySizeFromTDR(elt, nDims, slot, static_cast<uint32_t>(count), 0);
  if (err != kNoError) return err;
  if (*slot && **slot) std::memcpy(**slot, walk.sizes, 4 * static_cast<size_t>(nDims));
  if (count > 0 && eltSize > 0 && *slot && **slot) {
    walk.eltType = elt;
    walk.eltTypes = eltTypes;
    walk.eltTypes.pos = sizeAt + 4;
    walk.data = &data;
    walk.options = (options & kOptSelfDescribing) | kOptPlainVariants;
    walk.bulkSize = BulkElementSize(elt);
    walk.isFlat = walk.bulkSize == 0 && FlatClusterLayout(elt, &walk.flat);
    intptr_t stride = eltSize;
    for (int32_t i = nDims - 1; i >= 0; --i) {
      walk.strides[i] = stride;
      stride *= walk.sizes[i];
    }
    uint8_t* first = **slot + elt.AlignDatumCore(4 * nDims, nullptr);
    const int32_t r = Elements(walk, nDims - 1, first);
    if (r != 0) return r;
  }
  data.AlignEven();
  return 0;
}

// The writer's order: the last dimension outermost, runs along the first.
int32_t Reader::Elements(Walk& walk, int32_t d, uint8_t* address) {
  if (d == 0) return Run(walk, address);
  if (d == 1 && walk.bulkSize > 0 && walk.eltType.GetTypeCode() != kTDBooleanCode) {
    // A whole plane of plain elements: its runs lie one after another in
    // the stream.
    Cursor& data = *walk.data;
    const int32_t n0 = walk.sizes[0];
    const int32_t n1 = walk.sizes[1];
    const int32_t size = walk.bulkSize;
    const uint64_t bytes = static_cast<uint64_t>(n0) * static_cast<uint64_t>(n1) * static_cast<uint32_t>(size);
    if ((size > 1 && (data.pos & 1)) || bytes > data.Left()) return kFailed;
    CopyTransposed(size, address, walk.strides[0], walk.strides[1], data.Here(), size, static_cast<intptr_t>(n0) * size,
                   n0, n1);
    data.pos += static_cast<uint32_t>(bytes);
    return 0;
  }
  for (int32_t i = 0; i < walk.sizes[d]; ++i) {
    const int32_t r = Elements(walk, d - 1, address + i * walk.strides[d]);
    if (r != 0) return r;
  }
  return 0;
}

int32_t Reader::Run(Walk& walk, uint8_t* address) {
  Cursor& data = *walk.data;
  const int32_t n = walk.sizes[0];
  const intptr_t step = walk.strides[0];
  const int16_t code = walk.eltType.GetTypeCode();
  if (walk.bulkSize > 0 || walk.isFlat) {
    const int32_t size = walk.bulkSize > 0 ? walk.bulkSize : walk.flat.recordSize;
    const uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint32_t>(size);
    if ((size > 1 && (data.pos & 1)) || bytes > data.Left()) return kFailed;
    const uint8_t* in = data.Here();
    data.pos += static_cast<uint32_t>(bytes);
    if (walk.isFlat) {
      for (int32_t i = 0; i < n; ++i, in += size) {
        uint8_t* record = address + i * step;
        for (const FlatLeaf& leaf : walk.flat.leaves) {
          const uint8_t* src = in + leaf.streamOffset;
          uint8_t* dst = record + leaf.memoryOffset;
          if (leaf.code == kTDBooleanCode) {
            dst[0] = src[0] ? 1 : 0;
          } else if (BulkElementSize(MakeDefaultTDRForTypeCode(leaf.code)) == 1) {
            dst[0] = src[0];
          } else {
            std::memcpy(dst, src, static_cast<size_t>(leaf.streamSize));
          }
        }
      }
    } else if (code == kTDBooleanCode) {
      for (int32_t i = 0; i < n; ++i) address[i * step] = in[i] ? 1 : 0;
    } else if (step == size) {
      std::memcpy(address, in, static_cast<size_t>(bytes));
    } else {
      for (int32_t i = 0; i < n; ++i, in += size) std::memcpy(address + i * step, in, static_cast<size_t>(size));
    }
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    Cursor t = walk.eltTypes;
    TDR read;
    const int32_t r = Value(t, data, &walk.eltType, &read, address + i * step, walk.options, nullptr, false);
    if (r != 0) return r;
  }
  return 0;
}

int32_t Reader::Cluster(Cursor& types, Cursor& data, const TDR* expected, TDR* type, uint8_t* datum,
                        uint32_t options, int32_t flavor) {
  uint16_t count;
  if (!types.Field(&count)) return kFailed;
  const uint32_t first = types.pos;
  const uint32_t elementOptions = kOptPad | (options & (kOptSelfDescribing | kOptNoMDTHeader));
  TDWCluster built;
  if (!expected) built = TDWCluster(reinterpret_cast<const unsigned char*>(""));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t sizeAt = types.pos;
    uint32_t size;
    if (!types.Field(&size) || size < 4 || size - 4 > types.Left()) return kFailed;
    if (!expected) {
      Cursor t = types;
      t.end = sizeAt + size;
      TDR elt;
      const int32_t r = Value(t, t, nullptr, &elt, nullptr, elementOptions, nullptr, false);
      if (r != 0) return r;
      if (built.AppendEltTD(elt) != kNoError) return kOutOfMemory;
    }
    types.pos = sizeAt + size;
  }
  const uint32_t typeEnd = types.pos;
  TDR layout;
  if (expected) {
    if (expected->IsMDT() && !expected->IsTimestamp()) {
      layout = TDRMeasureData(*expected).GetEltTD();
    } else if (expected->IsClust()) {
      layout = *expected;
    } else {
      return kFailed;
    }
    if (TDRCluster(layout).GetNumElts() != count) return kFailed;
    *type = *expected;
  } else {
    layout = built.CheckIn();
    if (layout.IsNull()) return kOutOfMemory;
    *type = layout;
    IMDTManagerForTyphold* manager = GetMDTManagerInterface();
    if (flavor >= 0 && manager) {
      TDImpPtr imp;
      manager->GetFlavorTD(&imp, static_cast<MDTFlavor>(flavor));
      const TDRMeasureData measure(TDR(imp, 1));
      // The flavor's record must have the stream's elements; otherwise the
      // value stays a plain cluster.
      if (!measure.IsNull() && !measure.IsTimestamp() && measure.GetEltTD().GetNumElts() == count) {
        *type = measure;
        layout = measure.GetEltTD();
      }
    }
  }
  if (!datum) return 0;
  const TDRCluster cluster(layout);
  Cursor d = data;
  Cursor t = types;
  t.pos = first;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t sizeAt = t.pos;
    uint32_t size = 0;
    // Checked while the type part was read.
    t.Field(&size);
    Cursor element = t;
    element.end = sizeAt + size;
    const TDR elt = cluster.GetEltTD(i);
    TDR read;
    const int32_t r =
        Value(element, d, &elt, &read, static_cast<uint8_t*>(cluster.GetEltPtr(i, static_cast<void*>(datum))),
              elementOptions, nullptr, false);
    if (r != 0) return r;
    t.pos = sizeAt + size;
  }
  data.pos = d.pos;
  if (&data != &types) types.pos = typeEnd;
  return 0;
}

int32_t Reader::Variant(Cursor& data, const TDR* expected, TDR* type, uint8_t* datum, uint32_t options) {
  if (expected && !expected->IsQxVariant()) return kFailed;
  *type = expected ? *expected : GetQxVariantTD();
  if (!datum) return 0;
  const uint32_t sizeAt = data.pos;
  uint32_t size;
  if (!data.Field(&size) || size < 4 || size - 4 > data.Left()) return kFailed;
  const uint32_t contentEnd = sizeAt + size;
  QxVariant* old = qxvariant::LoadPtr(datum);
  uint16_t next;
  if (data.PeekTag(&next) && next == kFlexEmpty) {
    if (!data.Skip(6)) return kFailed;
    qxvariant::StorePtr(datum, nullptr);
    delete old;
  } else {
    Cursor content = data;
    content.end = contentEnd;
    QxVariant* variant = nullptr;
    TDR contentType;
    void* block = nullptr;
    const uint32_t contentOptions =
        kOptPad | (options & (kOptSelfDescribing | kOptNoMDTHeader | kOptPlainVariants));
    // Where variants do not describe themselves, an empty one is written
    // with a variant tag of its own in front: the datum takes that empty
    // variant, not one that holds it.
    const bool empty = (options & kOptPlainVariants) && EmptyVariantAhead(content);
    int32_t r = NewVariant(content, contentOptions, &variant, &contentType, &block);
    if (r != 0) return r;
    QxVariant* held = variant;
    if (contentType.IsQxVariant() && variant->GetAttributeCount() == 0 &&
        (!(options & kOptSelfDescribing) || empty)) {
      // The content is a variant: the datum takes that one.
      held = qxvariant::LoadPtr(block);
      qxvariant::StorePtr(block, nullptr);
      DSDisposePtr(static_cast<UPtr>(block));
      delete variant;
    } else {
      r = Adopt(variant, contentType, block);
      if (r != 0) {
        delete variant;
        return r;
      }
    }
    qxvariant::StorePtr(datum, held);
    if (old != held) delete old;
    data.pos = content.pos;
  }
  if (data.pos != contentEnd) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdVariantSize, "UnFlattenFromVIFlexDataWorker: screwed up on a variant!!!");
  }
  data.pos = contentEnd;
  return 0;
}

int32_t Reader::ImageRefnum(Cursor& data, const TDR* expected, TDR* type, uint8_t* datum) {
  IVisionHelper* helper = GetVisionHelper();
  if (!helper) return kFailed;
  const TDR image = helper->GetImageRefnumType();
  if (image.IsNull() || (expected && expected->CmpTD(image, kCmpTDTypedefPresenceOnly) != 0)) return kFailed;
  *type = expected ? *expected : image;
  if (!datum) return 0;
  uint32_t length;
  if (!data.Field(&length) || length > data.Left()) return kFailed;
  const ZvErr err = helper->ReadImageRefnum(datum, data.Here(), length);
  data.pos += length;
  data.AlignEven();
  return err;
}

// --- The fast path ------------------------------------------------------------------------------------

// Reads scalars, strings and 1-D numeric arrays directly into *data; false
// when the stream holds anything else (nothing is changed then).
bool FastPath(TD* typeOut, void** data, const Cursor& stream, const void* separate, uint32_t separateLength,
              bool keep, ZvErr* result) {
  Cursor types = stream;
  uint16_t tag;
  for (;;) {
    if (!types.Field(&tag)) return false;
    if (!(tag & 0x4000)) break;
    if (keep) return false;
    const uint32_t sizeAt = types.pos;
    uint32_t size;
    if (!types.Field(&size) || size < 4 || size - 4 > types.Left()) return false;
    types.pos = sizeAt + size;
  }
  Cursor values = types;
  if (separate) values = Cursor{static_cast<const uint8_t*>(separate), 0, separateLength};
  int32_t size = 0;
  int16_t code = ScalarCode(tag, &size);
  TDR type;
  uint32_t count = 1;
  bool handle = false;
  switch (tag) {
    case kFlexInt8: case kFlexUInt8: case kFlexBoolean: case kFlexInt16: case kFlexUInt16: case kFlexInt32:
    case kFlexUInt32: case kFlexFloat32: case kFlexInt64: case kFlexUInt64: case kFlexFloat64:
      type = ScalarType(code);
      break;
    case kFlexString:
      type = GetStringTD();
      size = 1;
      handle = true;
      break;
    case kFlexArray: {
      uint16_t nDims;
      uint32_t eltTypeSize;
      uint16_t eltTag;
      if (!types.Field(&nDims) || nDims != 1 || !types.Field(&eltTypeSize) || eltTypeSize != 6 ||
          !types.Field(&eltTag) || eltTag == kFlexBoolean) {
        return false;
      }
      code = ScalarCode(eltTag, &size);
      type = Shared1DArray(code);
      if (type.IsNull()) return false;
      if (!separate) values = types;
      handle = true;
      break;
    }
    default:
      return false;
  }
  if (handle && !values.Field(&count)) return false;
  if (static_cast<uint64_t>(count) * static_cast<uint32_t>(size) > values.Left()) return false;
  if ((size > 1 || handle) && (values.pos & 1)) return false;
  if (!*data) {
    const uint32_t bytes = handle ? static_cast<uint32_t>(sizeof(UHandle)) : static_cast<uint32_t>(size);
    *data = DSNewPClr(bytes);
    if (!*data) {
      *result = kOutOfMemory;
      return true;
    }
  }
  uint8_t* datum = static_cast<uint8_t*>(*data);
  const uint8_t* in = values.Here();
  ZvErr err = kNoError;
  if (tag == kFlexString) {
    err = SetStringBytes(datum, in, count);
  } else if (tag == kFlexArray) {
    UHandle h;
    std::memcpy(&h, datum, sizeof h);
    err = TDRArray(type).SetArraySize(&h, count);
    std::memcpy(datum, &h, sizeof h);
    if (err == kNoError && h && *h) {
      const int32_t n = static_cast<int32_t>(count);
      std::memcpy(*h, &n, sizeof n);
      std::memcpy(TDRArray(type).GetFirstElementPtr(h, nullptr), in, static_cast<size_t>(count) * size);
    }
  } else if (tag == kFlexBoolean) {
    datum[0] = in[0] ? 1 : 0;
  } else {
    std::memcpy(datum, in, static_cast<size_t>(size));
  }
  if (typeOut) *typeOut = type;
  *result = err;
  return true;
}

// The answer for a read that failed with r: out-of-memory as such (the
// stream may well be sound), any other failure the generic one.
ZvErr ReadFailure(int32_t r) {
  return (r == kOutOfMemory || r == kStringDataNoMemory) ? kOutOfMemory : kGenericFailure;
}

}  // namespace

ZvErr UnflattenFromVIFlexData(TD* typeOut, void** data, const uint8_t* bytes, uint32_t length, const TD* expected,
                              uint8_t selfDescribing, const void* separateData, uint32_t separateLength,
                              uint8_t keepAttributes, QxVariant* attrTarget) {
  if (!bytes || (!typeOut && !data)) return kBadArgument;
  // The leading total is read past and otherwise not trusted: the length
  // given bounds every read.
  if (length < 4) return kGenericFailure;
  Cursor stream{bytes, 4, length};
  ZvErr fast = kNoError;
  if (data && !expected && FastPath(typeOut, data, stream, separateData, separateLength, keepAttributes != 0, &fast)) {
    return fast;
  }
  const uint32_t options = kOptPad | (selfDescribing ? kOptSelfDescribing : 0);
  const TDR expectedType = expected ? TDR(expected->GetImpPtr(), 1) : TDR();
  Reader reader;
  Cursor separate{static_cast<const uint8_t*>(separateData), 0, separateData ? separateLength : 0};
  TDR type;
  if (!data) {
    Cursor types = stream;
    Cursor& values = separateData ? separate : types;
    const int32_t r = reader.Value(types, values, expected ? &expectedType : nullptr, &type, nullptr, options,
                                   nullptr, false);
    if (r != 0) return ReadFailure(r);
    *typeOut = type;
    return kNoError;
  }
  void* block = *data;
  TDR layout = expectedType;
  const bool allocated = !block;
  if (allocated && layout.IsNull()) {
    Cursor measure = stream;
    const int32_t r = reader.Value(measure, measure, nullptr, &layout, nullptr, options, nullptr, false);
    if (r != 0) return ReadFailure(r);
  }
  if (allocated) {
    const int32_t size = layout.DataSizeCore(nullptr);
    block = DSNewPClr(static_cast<uint32_t>(size > 0 ? size : 1));
    if (!block) return kOutOfMemory;
  }
  Cursor types = stream;
  Cursor& values = separateData ? separate : types;
  const int32_t r = reader.Value(types, values, layout.IsNull() ? nullptr : &layout, &type,
                                 static_cast<uint8_t*>(block), options, attrTarget, keepAttributes != 0);
  if (r != 0) {
    if (allocated) {
      layout.DeflateData(block, kDisposeOwned);
      DSDisposePtr(static_cast<UPtr>(block));
    }
    return ReadFailure(r);
  }
  *data = block;
  if (typeOut) *typeOut = type;
  return kNoError;
}
