// The VI flex-data writer: one typed datum (a type and data laid out by it,
// variants included) as a flex stream, with a fast path for scalars, strings
// and one-dimensional numeric arrays. A measuring pass sizes the blob once,
// then the same walk writes into it, so the blob never grows while it is
// written and a failed value leaves it as it was.
//
// The walk keeps one checked counter of the bytes of the stream, which gives
// every field its offset (uint16, uint32 and uint64 fields must sit at even
// offsets) and every size its overflow check. Array elements are written with
// the first index varying fastest, although memory holds them row-major;
// runs along the first dimension are copied in one piece when memory and
// stream agree, and flat clusters record by record without recursion.
//
// The format writes every type in full, a sub-type as often as it occurs:
// one write writes at most as many types as one type read from records may
// expand to, and the measuring pass refuses a value past that (74) before
// anything is allocated for it.
//
// The bulk element table and the flat-cluster layout are shared with the
// reader.
#include <cstdint>
#include <cstring>

#include "VIFlexSupport.h"
#include "QxVariantSupport.h"
#include "typhold/QXDataReader.h"
#include "typhold/QxVariant.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDVariant.h"
#include "typhold/TypeManager.h"
#include "typhold/VYLStr.h"
#include "zorvik/DebugStream.h"
#include "zorvik/Endianizer.h"
#include "zorvik/PathRef.h"
#include "zorvik/StringUtils.h"

using namespace vyflex;

namespace {

constexpr uint32_t kIdNoData = 0x0A5EF205;
constexpr uint32_t kIdPathTypeTooBig = 0xA4DFE377;
constexpr uint32_t kIdPathCountTooBig = 0x87E6923B;
constexpr uint32_t kIdArrayDimsTooMany = 0x161282B5;
constexpr uint32_t kIdSubArrayDimsTooMany = 0x7C5029FB;
constexpr uint32_t kIdFunction = 0x04CD89F6;
constexpr uint32_t kIdPolyVI = 0xAD0274CE;
constexpr uint32_t kIdTooManyTypes = 0xA4DFE379;

// The datum of a type without data: nothing is read from it.
const uint8_t kNoBytes[16] = {};

// What the walk answers when memory runs out, and when the types it writes
// expand to more element types than a type read from records may (other
// failures are -1, or a helper's status negated).
constexpr int32_t kNoMemory = -kOutOfMemory;
constexpr int32_t kTooManyTypes = INT32_MIN;

// The status of a failed walk's answer r (negative).
ZvErr WriteFailure(int32_t r) {
  return r == kNoMemory ? kOutOfMemory : r == kTooManyTypes ? kCorruptData : kGenericFailure;
}

// The status of a blob's failed resizing: a shortage as such, any other
// result through the host's translation.
ZvErr ResizeFailure(typhold::HRESULT hr) {
  return hr == typhold::E_OUTOFMEMORY ? kOutOfMemory : TDCallHResultToZvErr(hr);
}

// The tag of a scalar type code, 0 for any other code.
FLEXTYPE ScalarTag(int16_t code) {
  switch (code) {
    case kTDInt8Code: return kFlexInt8;
    case kTDUInt8Code: case kTDEnumUInt8Code: return kFlexUInt8;
    case kTDBooleanCode: return kFlexBoolean;
    case kTDInt16Code: case kTDBooleanU16Code: return kFlexInt16;
    case kTDUInt16Code: case kTDEnumUInt16Code: return kFlexUInt16;
    case kTDInt32Code: return kFlexInt32;
    case kTDUInt32Code: case kTDEnumUInt32Code: return kFlexUInt32;
    case kTDFloat32Code: case kTDFloat32UnitsCode: return kFlexFloat32;
    case kTDInt64Code: return kFlexInt64;
    case kTDUInt64Code: return kFlexUInt64;
    case kTDFloat64Code: case kTDFloat64UnitsCode: return kFlexFloat64;
    case kTDComplex64Code: case kTDComplex64UnitsCode: return kFlexComplex64;
    case kTDFloatExtCode: case kTDFloatExtUnitsCode: return kFlexFloatExt;
    case kTDComplex128Code: case kTDComplex128UnitsCode: return kFlexComplex128;
    case kTDComplexExtCode: case kTDComplexExtUnitsCode: return kFlexComplexExt;
    default: return 0;
  }
}


template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One pass over a value: measuring (no output) or writing into an output of
// the measured size. The counter holds the bytes of the value part (the
// stream offset less 4, of the same parity).
class Writer {
 public:
  Writer(uint8_t* out, int32_t capacity) : m_out(out), m_capacity(capacity) {}

  int32_t Position() const { return m_pos.Value(); }

  // The bytes the value takes, or a negative number when it cannot be
  // written (kNoMemory when memory ran out). An overflowing size throws
  // CVYOverflowException.
  int32_t Value(const TDR& type, const uint8_t* datum, uint32_t options, int32_t depth, int32_t mdtDepth);

 private:
  struct Walk;

  // Moves the counter on by n bytes and answers where they go (null while
  // measuring). Writing never passes the room the measuring pass found.
  uint8_t* Take(int64_t n) {
    const int32_t at = m_pos.Value();
    m_pos += n;
    if (!m_out) return nullptr;
    if (m_pos.Value() > m_capacity) throw CVYOverflowException();
    return m_out + at;
  }
  void Put(const void* bytes, int64_t n) {
    uint8_t* out = Take(n);
    if (out && n > 0) std::memcpy(out, bytes, static_cast<size_t>(n));
  }
  void Zero(int32_t n) {
    uint8_t* out = Take(n);
    if (out) std::memset(out, 0, static_cast<size_t>(n));
  }
  void CheckEven() const {
    if (m_pos.Value() & 1) DbgReport(__FILE__, __LINE__, kDbgFatal, kIdOddField, "");
  }
  template <class T>
  void Field(T v) {
    CheckEven();
    Put(&v, sizeof v);
  }
  void U8(uint8_t v) { Put(&v, 1); }
  void U16(uint16_t v) { Field(v); }
  void U32(uint32_t v) { Field(v); }
  void U64(uint64_t v) { Field(v); }
  int32_t Reserve32() {
    const int32_t at = m_pos.Value();
    U32(0);
    return at;
  }
  void Patch32(int32_t at, int32_t v) {
    if (m_out) std::memcpy(m_out + at, &v, sizeof v);
  }
  // A zero byte when the value begun at start holds an odd count.
  void PadIfOdd(int32_t start) {
    if ((m_pos.Value() - start) & 1) Zero(1);
  }
  // The low n bytes of bits, in the order of an n-byte integer in memory.
  void PutLow(uint64_t bits, int32_t n) {
    switch (n) {
      case 1: { const uint8_t v = static_cast<uint8_t>(bits); Put(&v, 1); break; }
      case 2: { const uint16_t v = static_cast<uint16_t>(bits); Put(&v, 2); break; }
      case 4: { const uint32_t v = static_cast<uint32_t>(bits); Put(&v, 4); break; }
      default: Put(&bits, 8); break;
    }
  }

  int32_t Scalar(FLEXTYPE tag, const uint8_t* datum, uint32_t options, int32_t start);
  int32_t Text(FLEXTYPE tag, const TDR& type, const uint8_t* datum, uint32_t options, int32_t start);
  int32_t PathValue(const uint8_t* datum, uint32_t options, int32_t start);
  int32_t Array(const TDR& type, const uint8_t* datum, uint32_t options, uint32_t incoming, int32_t depth,
                int32_t mdtDepth, int32_t start);
  int32_t Cluster(const TDR& type, const uint8_t* datum, uint32_t options, int32_t depth, int32_t mdtDepth);
  int32_t Measure(const TDR& type, const uint8_t* datum, uint32_t options, uint32_t incoming, int32_t depth,
                  int32_t mdtDepth);
  int32_t FixedPoint(const TDR& type, const uint8_t* datum, uint32_t options, int32_t start);
  int32_t ImageRefnum(const TDR& type, const uint8_t* datum, uint32_t options, int32_t start);
  int32_t Variant(const uint8_t* datum, uint32_t options, uint32_t incoming, bool selfDescribing, int32_t depth);
  int32_t Attributes(const QxVariant* variant, int32_t depth);
  void MeasureHeader(int16_t flavor);
  int32_t ArrayElements(Walk& walk, int32_t d, const uint8_t* address);
  int32_t Run(Walk& walk, const uint8_t* address);

  uint8_t* m_out;
  int32_t m_capacity;
  CVYCheckedInt32 m_pos;
  int32_t m_nesting = 0;
  // The types written so far, each as often as it is written: the format
  // names no type it wrote before, so a value whose types share their
  // sub-types writes them out in full, every time.
  uint32_t m_types = 0;
};

// The state of one array datum's walk.
struct Writer::Walk {
  int32_t nDims;
  int32_t sizes[kMaxDims];
  intptr_t strides[kMaxDims];
  TDR eltType;
  int32_t bulkSize;
  FlatLayout flat;
  bool isFlat;
  uint32_t variantFlag;
  int32_t depth;
};

int32_t Writer::Value(const TDR& type, const uint8_t* datum, uint32_t options, int32_t depth, int32_t mdtDepth) {
  NestingGuard guard(&m_nesting);
  if (guard.TooDeep()) return -1;
  if ((options & kOptTypes) && ++m_types > TDDataReader::kMaxExpandedTypeSize) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdTooManyTypes);
    ds << "A flex write expands its types to more than " << TDDataReader::kMaxExpandedTypeSize << " element types";
    ds.Process();
    return kTooManyTypes;
  }
  const uint32_t incoming = options;
  const bool selfDescribing = (options & (kOptElement | kOptSelfDescribing)) && !(options & kOptArrayElement);
  options &= ~kOptArrayElement;
  const int16_t code = type.GetTypeCode();
  if (type.IsNull() || type.IsVoid()) return -1;
  if ((options & kOptData) && !datum) {
    // A datum of no bytes may come without an address.
    if (type.DataSizeCore(nullptr) == 0) {
      datum = kNoBytes;
    } else {
      DbgReport(__FILE__, __LINE__, kDbgError, kIdNoData, "Bad params. How can we add data if no data is given?");
      return -1;
    }
  }
  const int32_t start = Position();
  int32_t r;
  if (const FLEXTYPE tag = ScalarTag(code)) {
    r = Scalar(tag, datum, options, start);
  } else {
    switch (code) {
      case kTDStringCode: case kTDTagCode: case kTDSubStringCode:
        r = Text(kFlexString, type, datum, options, start);
        break;
      case kTDPictCode:
        r = Text(kFlexPicture, type, datum, options, start);
        break;
      case kTDPathCode:
        r = PathValue(datum, options, start);
        break;
      case kTDArrayCode: case kTDSubArrayCode:
        r = Array(type, datum, options, incoming, depth, mdtDepth, start);
        break;
      case kTDClusterCode:
        r = Cluster(type, datum, options, depth, mdtDepth);
        break;
      case kTDQXVariantCode:
        r = Variant(datum, options, incoming, selfDescribing, depth);
        break;
      case kTDMeasureDataCode:
        r = Measure(type, datum, options, incoming, depth, mdtDepth);
        break;
      case kTDFixedPointCode:
        r = FixedPoint(type, datum, options, start);
        break;
      case kTDRefnumCode:
        r = ImageRefnum(type, datum, options, start);
        break;
      case kTDFunctionCode:
        // Data never holds a function type; one that came from outside is
        // refused rather than trusted.
        DbgReport(__FILE__, __LINE__, kDbgError, kIdFunction, "Really? There's a functionCode in here?");
        r = -1;
        break;
      case kTDPolyVICode:
        DbgReport(__FILE__, __LINE__, kDbgError, kIdPolyVI, "Really? There's a polyVICode in here?");
        r = -1;
        break;
      default:
        r = -1;
        break;
    }
  }
  return r < 0 ? r : Position() - start;
}

int32_t Writer::Scalar(FLEXTYPE tag, const uint8_t* datum, uint32_t options, int32_t start) {
  if (options & kOptTypes) U16(tag);
  if (!(options & kOptData)) return 0;
  switch (tag) {
    case kFlexInt8: case kFlexUInt8:
      U8(datum[0]);
      break;
    case kFlexBoolean:
      U8(datum[0] ? 0xFF : 0x00);
      break;
    case kFlexInt16: case kFlexUInt16:
      U16(Load<uint16_t>(datum));
      break;
    case kFlexInt32: case kFlexUInt32: case kFlexFloat32:
      U32(Load<uint32_t>(datum));
      break;
    case kFlexInt64: case kFlexUInt64: case kFlexFloat64:
      U64(Load<uint64_t>(datum));
      break;
    case kFlexComplex64:
      U32(Load<uint32_t>(datum));
      U32(Load<uint32_t>(datum + 4));
      break;
    case kFlexComplex128:
      U64(Load<uint64_t>(datum));
      U64(Load<uint64_t>(datum + 8));
      break;
    case kFlexFloatExt: case kFlexComplexExt: {
      const int32_t parts = tag == kFlexFloatExt ? 1 : 2;
      for (int32_t i = 0; i < parts; ++i) {
        Extended80 x;
        std::memcpy(&x, datum + i * static_cast<int32_t>(sizeof x), sizeof x);
        uint8_t std16[16];
        XToStd(&x, std16);
        Put(std16, 16);
      }
      break;
    }
    default:
      break;
  }
  if ((tag >> 8) == 0x01 && (options & kOptPad)) PadIfOdd(start);
  return 0;
}

int32_t Writer::Text(FLEXTYPE tag, const TDR& type, const uint8_t* datum, uint32_t options, int32_t start) {
  if (options & kOptTypes) U16(tag);
  if (!(options & kOptData)) return 0;
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  if (type.IsSubStringOnly()) {
    const TDSubStringFields view = TDGetSubStringFields(datum);
    bytes = view.dataPtr;
    length = view.dataPtr ? view.length : 0;
  } else {
    const LStrHandle h = Load<LStrHandle>(datum);
    if (h && *h) {
      bytes = (*h)->str;
      length = (*h)->cnt;
    }
  }
  if (length < 0) length = 0;
  U32(static_cast<uint32_t>(length));
  Put(bytes, length);
  PadIfOdd(start);
  return 0;
}

int32_t Writer::PathValue(const uint8_t* datum, uint32_t options, int32_t start) {
  if (options & kOptTypes) U16(kFlexPath);
  if (!(options & kOptData)) return 0;
  const Path path = Load<Path>(datum);
  int32_t pathType = kPathTypeNotAPath;
  FGetPathType(path, &pathType);
  int32_t count = FDepth(path);
  if (pathType > 0x7FFF) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdPathTypeTooBig,
              "FlattenToVIFlexDataWorker:  Path Type is too big for an int16");
  }
  if (count > 0x7FFF) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdPathCountTooBig,
              "FlattenToVIFlexDataWorker: Path cnt too big for an int16");
  }
  if (count < 0) count = 0;
  // The count is written truncated, and exactly that many components follow.
  const uint16_t written = static_cast<uint16_t>(count);
  U16(static_cast<uint16_t>(pathType));
  U16(written);
  for (int32_t i = 0; i < written; ++i) {
    unsigned char name[256];
    if (FPathComponent(path, i, name) != kNoError) name[0] = 0;
    Put(name, 1 + name[0]);
  }
  PadIfOdd(start);
  return 0;
}

int32_t Writer::Array(const TDR& type, const uint8_t* datum, uint32_t options, uint32_t incoming, int32_t depth,
                      int32_t mdtDepth, int32_t start) {
  const bool sub = type.IsSubArrayOnly();
  const TDRArrayBase array(type);
  const int32_t nDims = static_cast<int32_t>(array.GetNumDims());
  const TDR elt = array.GetEltTD();
  if (nDims >= kMaxDims) {
    DbgReport(__FILE__, __LINE__, kDbgError, sub ? kIdSubArrayDimsTooMany : kIdArrayDimsTooMany,
              "QxVariantFlattenHelper: nDims too large.");
    return -1;
  }
  if (options & kOptTypes) {
    U16(kFlexArray);
    U16(static_cast<uint16_t>(nDims));
    const int32_t at = Reserve32();
    const int32_t r = Value(elt, nullptr, kOptTypes | kOptElement, depth + 1, mdtDepth);
    if (r < 0) return r;
    Patch32(at, 4 + r);
  }
  if (!(options & kOptData)) return 0;

  Walk walk;
  walk.nDims = nDims;
  walk.eltType = elt;
  walk.depth = depth + 1;
  walk.variantFlag = incoming & kOptSelfDescribing;
  const uint8_t* first = nullptr;
  int64_t count = nDims > 0 ? 1 : 0;
  if (sub) {
    const TDRSubArray view(type);
    first = Load<const uint8_t*>(datum + view.GetArrayPtrOffset(nullptr));
    for (int32_t i = 0; i < nDims; ++i) {
      walk.sizes[i] = Load<int32_t>(datum + view.GetDimSizeOffset(static_cast<uint32_t>(i), nullptr));
      walk.strides[i] = Load<intptr_t>(datum + view.GetStrideOffset(static_cast<uint32_t>(i), nullptr));
    }
  } else {
    const UHandle h = Load<UHandle>(datum);
    for (int32_t i = 0; i < nDims; ++i) walk.sizes[i] = (h && *h) ? Load<int32_t>(*h + 4 * i) : 0;
    if (h && *h) first = *h + elt.AlignDatumCore(4 * nDims, nullptr);
    intptr_t stride = elt.DataSizeCore(nullptr);
    for (int32_t i = nDims - 1; i >= 0; --i) {
      walk.strides[i] = stride;
      stride *= walk.sizes[i] > 0 ? walk.sizes[i] : 0;
    }
  }
  for (int32_t i = 0; i < nDims; ++i) {
    U32(static_cast<uint32_t>(walk.sizes[i]));
    count *= walk.sizes[i] > 0 ? walk.sizes[i] : 0;
  }
  // Elements without bytes (empty clusters) write nothing: however many
  // there are, they are not walked.
  if (count > 0 && first && elt.DataSizeCore(nullptr) > 0) {
    walk.bulkSize = BulkElementSize(elt);
    walk.isFlat = walk.bulkSize == 0 && FlatClusterLayout(elt, &walk.flat);
    const int32_t r = ArrayElements(walk, nDims - 1, first);
    if (r < 0) return r;
  }
  PadIfOdd(start);
  return 0;
}

// The last dimension outermost: the stream holds the first index fastest.
int32_t Writer::ArrayElements(Walk& walk, int32_t d, const uint8_t* address) {
  if (d == 0) return Run(walk, address);
  if (d == 1 && walk.bulkSize > 0 && walk.eltType.GetTypeCode() != kTDBooleanCode) {
    // A whole plane of plain elements: its runs lie one after another in
    // the stream.
    const int32_t n0 = walk.sizes[0];
    const int32_t n1 = walk.sizes[1];
    const int32_t size = walk.bulkSize;
    if (size > 1) CheckEven();
    uint8_t* out = Take(static_cast<int64_t>(n0) * n1 * size);
    if (out) CopyTransposed(size, out, size, static_cast<intptr_t>(n0) * size, address, walk.strides[0], walk.strides[1], n0, n1);
    return 0;
  }
  for (int32_t i = 0; i < walk.sizes[d]; ++i) {
    const int32_t r = ArrayElements(walk, d - 1, address + i * walk.strides[d]);
    if (r < 0) return r;
  }
  return 0;
}

// One run of elements along the first dimension.
int32_t Writer::Run(Walk& walk, const uint8_t* address) {
  const int32_t n = walk.sizes[0];
  const intptr_t step = walk.strides[0];
  const int16_t code = walk.eltType.GetTypeCode();
  if (walk.bulkSize > 0) {
    const int32_t size = walk.bulkSize;
    if (size > 1) CheckEven();
    if (code == kTDBooleanCode) {
      for (int32_t i = 0; i < n; ++i) U8(address[i * step] ? 0xFF : 0x00);
    } else if (step == size) {
      Put(address, static_cast<int64_t>(n) * size);
    } else if (uint8_t* out = Take(static_cast<int64_t>(n) * size)) {
      for (int32_t i = 0; i < n; ++i, out += size) std::memcpy(out, address + i * step, static_cast<size_t>(size));
    }
    return 0;
  }
  if (walk.isFlat) {
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* record = address + i * step;
      for (const FlatLeaf& leaf : walk.flat.leaves) {
        const uint8_t* src = record + leaf.memoryOffset;
        if (leaf.code == kTDBooleanCode) {
          U8(src[0] ? 0xFF : 0x00);
          U8(0);
        } else if (leaf.streamSize == 2 && (leaf.code == kTDInt8Code || leaf.code == kTDUInt8Code ||
                                            leaf.code == kTDEnumUInt8Code)) {
          U8(src[0]);
          U8(0);
        } else {
          Put(src, leaf.streamSize);
        }
      }
    }
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* element = address + i * step;
    if (walk.eltType.IsQxVariant()) {
      const int32_t at = Reserve32();
      const int32_t r = Value(walk.eltType, element, kOptTypes | kOptData | kOptPad | kOptArrayElement | walk.variantFlag,
                              0, -1);
      if (r < 0) return r;
      Patch32(at, 4 + r);
    } else {
      const int32_t r =
          Value(walk.eltType, element, kOptData | kOptElement | kOptArrayElement | walk.variantFlag, walk.depth, -1);
      if (r < 0) return r;
    }
  }
  return 0;
}

int32_t Writer::Cluster(const TDR& type, const uint8_t* datum, uint32_t options, int32_t depth, int32_t mdtDepth) {
  const TDRCluster cluster(type);
  const uint32_t n = cluster.GetNumElts();
  if (n > 0xFFFF) return -1;
  if (options & kOptTypes) {
    U16(kFlexCluster);
    U16(static_cast<uint16_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t at = Reserve32();
      const int32_t r = Value(cluster.GetEltTD(i), nullptr, kOptTypes | kOptPad | kOptElement, depth + 1, mdtDepth);
      if (r < 0) return r;
      Patch32(at, 4 + r);
    }
  }
  if (options & kOptData) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* element = static_cast<const uint8_t*>(cluster.GetEltPtr(i, static_cast<const void*>(datum)));
      const int32_t r = Value(cluster.GetEltTD(i), element, kOptData | kOptPad | kOptElement, depth + 1, mdtDepth);
      if (r < 0) return r;
    }
  }
  return 0;
}

// The attribute block that names a measurement flavor: "_VY_MDT" holding the
// cluster {"MDT", flavor}.
void Writer::MeasureHeader(int16_t flavor) {
  static const char kName[] = "_VY_MDT";
  static const char kText[] = "MDT";
  U16(kFlexAttributeBlock);
  U32(50);
  U16(kFlexAttributeName);
  U32(18);
  U16(kFlexString);
  U32(7);
  Put(kName, 7);
  Zero(1);
  U16(kFlexCluster);
  U16(2);
  U32(6);
  U16(kFlexString);
  U32(6);
  U16(kFlexInt16);
  U32(3);
  Put(kText, 3);
  Zero(1);
  U16(static_cast<uint16_t>(flavor));
}

int32_t Writer::Measure(const TDR& type, const uint8_t* datum, uint32_t options, uint32_t incoming, int32_t depth,
                        int32_t mdtDepth) {
  const TDRMeasureData md(type);
  if (type.IsTimestamp()) {
    if (options & kOptTypes) U16(kFlexTimestamp);
    if (options & kOptData) {
      U64(Load<uint64_t>(datum));
      U64(Load<uint64_t>(datum + 8));
    }
    return 0;
  }
  int32_t eltMdtDepth = mdtDepth;
  if (mdtDepth == -1) {
    if (options & kOptTypes) MeasureHeader(md.GetFlavor());
    eltMdtDepth = depth;
  } else if (mdtDepth < depth) {
    eltMdtDepth = -1;
  }
  const int32_t r = Value(md.GetEltTD(), datum, incoming, depth, eltMdtDepth);
  return r < 0 ? r : 0;
}

int32_t Writer::FixedPoint(const TDR& type, const uint8_t* datum, uint32_t options, int32_t start) {
  const TDRFixedPoint fxp(type);
  const bool overflow = fxp.OverflowStatusAllocated() != 0;
  const int32_t wl = static_cast<int32_t>(fxp.WordLength());
  if (options & kOptTypes) {
    const bool range = !fxp.RangeAndDeltaAreDefault();
    U16(range ? kFlexFixedPointRange : kFlexFixedPoint);
    U8(fxp.IsSigned() ? 0xFF : 0x00);
    U8(overflow ? 0xFF : 0x00);
    U16(static_cast<uint16_t>(wl));
    U32(static_cast<uint32_t>(static_cast<int32_t>(fxp.FxpImp()->IntegerWordLength())));
    if (range) {
      const typhold::FXP values[3] = {fxp.RangeMin(), fxp.RangeMax(), fxp.Delta()};
      for (const typhold::FXP& v : values) {
        U8(v.isSigned() ? 1 : 0);
        U8(0);
        U16(static_cast<uint16_t>(v.wl()));
        U32(static_cast<uint32_t>(v.iwl()));
        const int32_t n = StorageBytes(v.wl());
        PutLow(v.bits(), n);
        if (n & 1) Zero(1);
      }
    }
  }
  if (options & kOptData) {
    PutLow(Load<uint64_t>(datum), StorageBytes(wl));
    if (overflow) U8(fxp.GetOverflowStatus(datum) ? 0xFF : 0x00);
    if (options & kOptPad) PadIfOdd(start);
  }
  return 0;
}

int32_t Writer::ImageRefnum(const TDR& type, const uint8_t* datum, uint32_t options, int32_t start) {
  IVisionHelper* helper = GetVisionHelper();
  if (!helper || type.CmpTD(helper->GetImageRefnumType(), kCmpTDTypedefPresenceOnly) != 0) return -1;
  if (options & kOptTypes) U16(kFlexImageRefnum);
  if (!(options & kOptData)) return 0;
  const int32_t at = Reserve32();
  uint32_t length = 0;
  ZvErr s = helper->WriteImageRefnum(datum, nullptr, &length);
  if (s == kNoError && m_out) {
    // The helper writes straight into the output: never past the room the
    // measuring pass found.
    if (length > static_cast<uint32_t>(m_capacity - Position())) return -1;
    s = helper->WriteImageRefnum(datum, m_out + Position(), &length);
  }
  if (s != kNoError) return s < 0 ? s : -s;
  Take(static_cast<int64_t>(length));
  Patch32(at, static_cast<int32_t>(length));
  PadIfOdd(start);
  return 0;
}

int32_t Writer::Attributes(const QxVariant* variant, int32_t depth) {
  const QxVariantAttrMap::const_iterator begin = variant->GetAttrMapBegin();
  // From the greatest name to the smallest.
  for (auto it = variant->GetAttrMapEnd(); it != begin;) {
    --it;
    U16(kFlexAttributeBlock);
    const int32_t blockAt = Reserve32();
    U16(kFlexAttributeName);
    const int32_t nameAt = Reserve32();
    LStrHandle name = nullptr;
    if (StringUtils::ToLStrHandleNoThrow(it->first, &name) != kNoError) return kNoMemory;
    const int32_t r = Value(GetStringTD(), reinterpret_cast<const uint8_t*>(&name), kOptTypes | kOptData | kOptPad,
                            depth + 1, -1);
    DSDisposeHandle(reinterpret_cast<UHandle>(name));
    if (r < 0) return r;
    Patch32(nameAt, r + 4);
    const QxVariant* value = it->second;
    const int32_t v = Value(GetQxVariantTD(), reinterpret_cast<const uint8_t*>(&value), kOptTypes | kOptData | kOptPad,
                            depth + 1, -1);
    if (v < 0) return v;
    Patch32(blockAt, Position() - blockAt);
  }
  return 0;
}

// A variant's type part is its attributes and its content's type part, or
// the variant tag when it is written self-describing, holds no value, or
// holds a variant. Its data part is the content's data, or the content with
// its type after a size field when it is self-describing or a variant; an
// empty variant is a size field, its attributes and the empty tag.
int32_t Writer::Variant(const uint8_t* datum, uint32_t options, uint32_t incoming, bool selfDescribing,
                        int32_t depth) {
  const QxVariant* variant = datum ? qxvariant::LoadPtr(datum) : nullptr;
  const TDR content = variant ? variant->GetType() : TDR();
  const bool holdsValue = !content.IsNull() && !content.IsVoid();
  const bool contentIsVariant = holdsValue && content.IsQxVariant();
  const uint8_t* block = nullptr;
  if (holdsValue) {
    block = static_cast<const uint8_t*>(variant->GetDataPtr());
    if (!block) block = kNoBytes;
  }
  if (options & kOptTypes) {
    if (selfDescribing || !holdsValue) {
      U16(kFlexVariant);
    } else {
      const int32_t a = Attributes(variant, depth);
      if (a < 0) return a;
      if (contentIsVariant) {
        U16(kFlexVariant);
      } else {
        const int32_t r = Value(content, block, options & ~kOptData, depth + 1, -1);
        if (r < 0) return r;
      }
    }
  }
  if (!(options & kOptData)) return 0;
  if (!holdsValue) {
    const int32_t at = Reserve32();
    if (variant) {
      const int32_t a = Attributes(variant, depth);
      if (a < 0) return a;
    }
    U16(kFlexEmpty);
    U32(0);
    Patch32(at, Position() - at);
    return 0;
  }
  if (!contentIsVariant && !selfDescribing) {
    const int32_t r = Value(content, block, options & ~kOptTypes, depth + 1, -1);
    return r < 0 ? r : 0;
  }
  const int32_t at = Reserve32();
  if (selfDescribing) {
    // The content describes itself in full, its attributes included.
    const int32_t a = Attributes(variant, depth);
    if (a < 0) return a;
  }
  uint32_t contentOptions = options | kOptTypes;
  if (contentIsVariant && (incoming & kOptArrayElement)) contentOptions |= kOptArrayElement;
  const int32_t r = Value(content, block, contentOptions, depth + 1, -1);
  if (r < 0) return r;
  Patch32(at, Position() - at);
  return 0;
}

// --- The fast path ---------------------------------------------------------------------------------

// The tag and stream bytes of a scalar the fast path writes; 0 when it does
// not take the code.
FLEXTYPE FastScalar(int16_t code, int32_t* size) {
  switch (code) {
    case kTDInt8Code: case kTDUInt8Code: case kTDEnumUInt8Code: case kTDBooleanCode:
      *size = 1;
      break;
    case kTDInt16Code: case kTDUInt16Code: case kTDEnumUInt16Code:
      *size = 2;
      break;
    case kTDInt32Code: case kTDUInt32Code: case kTDEnumUInt32Code: case kTDFloat32Code: case kTDFloat32UnitsCode:
      *size = 4;
      break;
    case kTDInt64Code: case kTDUInt64Code: case kTDFloat64Code: case kTDFloat64UnitsCode:
      *size = 8;
      break;
    default:
      return 0;
  }
  return ScalarTag(code);
}

// Writes scalars, strings and 1-D numeric arrays directly; false when the
// type is not one of them (*result untouched).
bool FastPath(IVYBlob* blob, const TD& type, const void* data, bool withTypes, ZvErr* result) {
  const int16_t code = type.GetTypeCode();
  const uint8_t* datum = static_cast<const uint8_t*>(data);
  if (!datum) return false;
  int32_t size = 0;
  FLEXTYPE tag = FastScalar(code, &size);
  const uint8_t* payload = datum;
  int64_t count = 1;
  FLEXTYPE eltTag = 0;
  if (!tag && code == kTDStringCode) {
    tag = kFlexString;
    size = 1;
    const LStrHandle h = Load<LStrHandle>(datum);
    count = (h && *h && (*h)->cnt > 0) ? (*h)->cnt : 0;
    payload = (h && *h) ? (*h)->str : nullptr;
  } else if (!tag && code == kTDArrayCode) {
    const TDRArray array(TDR(type.GetImpPtr(), 1));
    const int16_t eltCode = array.GetEltTD().GetTypeCode();
    if (array.GetNumDims() != 1 || eltCode == kTDBooleanCode) return false;
    eltTag = FastScalar(eltCode, &size);
    if (!eltTag) return false;
    tag = kFlexArray;
    const UHandle h = Load<UHandle>(datum);
    count = (h && *h) ? Load<int32_t>(*h) : 0;
    if (count < 0) count = 0;
    payload = (h && *h) ? static_cast<const uint8_t*>(array.GetFirstElementPtr(h, nullptr)) : nullptr;
  } else if (!tag) {
    return false;
  }
  const bool counted = tag == kFlexString || tag == kFlexArray;
  const int64_t typeBytes = !withTypes ? 0 : tag == kFlexArray ? 10 : 2;
  int64_t total = 4 + typeBytes + (counted ? 4 : 0) + count * size;
  total += total & 1;
  if (total > INT32_MAX) {
    *result = kOutOfMemory;
    return true;
  }
  const typhold::HRESULT hr = blob->SetSize(static_cast<int32_t>(total), true);
  if (hr != typhold::S_OK) {
    *result = ResizeFailure(hr);
    return true;
  }
  uint8_t* out = blob->GetWritePtr();
  if (!out) {
    *result = kGenericFailure;
    return true;
  }
  const uint32_t total32 = static_cast<uint32_t>(total);
  uint8_t* p = out;
  auto put = [&p](const void* bytes, size_t n) {
    if (n) std::memcpy(p, bytes, n);
    p += n;
  };
  put(&total32, 4);
  if (withTypes) {
    put(&tag, 2);
    if (tag == kFlexArray) {
      const uint16_t one = 1;
      const uint32_t eltTypeSize = 6;
      put(&one, 2);
      put(&eltTypeSize, 4);
      put(&eltTag, 2);
    }
  }
  if (counted) {
    const uint32_t n = static_cast<uint32_t>(count);
    put(&n, 4);
  }
  if (code == kTDBooleanCode) {
    const uint8_t b = datum[0] ? 0xFF : 0x00;
    put(&b, 1);
  } else {
    put(payload, static_cast<size_t>(count * size));
  }
  if (p < out + total) *p = 0;
  *result = kNoError;
  return true;
}

}  // namespace

// --- Shared with the reader -------------------------------------------------------------------------

namespace vyflex {

int32_t BulkElementSize(const TDR& type) {
  switch (type.GetTypeCode()) {
    case kTDInt8Code: case kTDUInt8Code: case kTDEnumUInt8Code: case kTDBooleanCode:
      return 1;
    case kTDInt16Code: case kTDUInt16Code: case kTDEnumUInt16Code:
      return 2;
    case kTDInt32Code: case kTDUInt32Code: case kTDFloat32Code: case kTDEnumUInt32Code: case kTDFloat32UnitsCode:
      return 4;
    case kTDInt64Code: case kTDUInt64Code: case kTDFloat64Code: case kTDFloat64UnitsCode:
      return 8;
    case kTDMeasureDataCode:
      return type.IsTimestamp() ? 16 : 0;
    default:
      return 0;
  }
}

namespace {

constexpr size_t kMaxFlatLeaves = 64;

// Appends the leaves of a cluster at memory offset base; false when one is
// not a flat leaf or there are too many.
bool AddLeaves(const TDR& type, int32_t base, FlatLayout* layout) {
  const TDRCluster cluster(type);
  for (uint32_t i = 0; i < cluster.GetNumElts(); ++i) {
    const TDR elt = cluster.GetEltTD(i);
    const int32_t offset = base + cluster.GetEltOffset(i, nullptr);
    if (elt.IsClust()) {
      if (!AddLeaves(elt, offset, layout)) return false;
      continue;
    }
    const int32_t bulk = BulkElementSize(elt);
    if (bulk == 0 || layout->leaves.size() >= kMaxFlatLeaves) return false;
    // 8-bit leaves take two bytes: the byte and a zero byte.
    const int32_t streamSize = bulk == 1 ? 2 : bulk;
    layout->leaves.push_back(FlatLeaf{elt.GetTypeCode(), layout->recordSize, offset, streamSize});
    layout->recordSize += streamSize;
  }
  return true;
}

}  // namespace

bool FlatClusterLayout(const TDR& type, FlatLayout* layout) {
  layout->leaves.clear();
  layout->recordSize = 0;
  if (!type.IsClust()) return false;
  if (!AddLeaves(type, 0, layout) || layout->leaves.empty()) {
    layout->leaves.clear();
    layout->recordSize = 0;
    return false;
  }
  return true;
}

}  // namespace vyflex

// --- The exported writer ---------------------------------------------------------------------------------

ZvErr FlattenToVIFlexData(IVYBlob* blob, const TD& type, const void* data, uint8_t withTypes, uint8_t withData,
                          uint8_t selfDescribing) {
  if (!withTypes && !withData) return kBadArgument;
  if (!blob) return kBadArgument;
  const TDR value(type.GetImpPtr(), 1);
  ZvErr result = kNoError;
  if (withData && FastPath(blob, type, data, withTypes != 0, &result)) return result;
  uint32_t options = kOptPad;
  if (withTypes) options |= kOptTypes;
  if (withData) options |= kOptData;
  if (selfDescribing) options |= kOptSelfDescribing;
  const uint8_t* datum = static_cast<const uint8_t*>(data);
  int32_t measured;
  try {
    Writer sizer(nullptr, 0);
    measured = sizer.Value(value, datum, options, 0, -1);
  } catch (const CVYOverflowException&) {
    measured = -1;
  }
  if (measured < 0) return WriteFailure(measured);
  if (measured > INT32_MAX - 4) return TDCallHResultToZvErr(typhold::DISP_E_OVERFLOW);
  const int32_t total = measured + 4;
  const typhold::HRESULT hr = blob->SetSize(total, true);
  if (hr != typhold::S_OK) return ResizeFailure(hr);
  uint8_t* out = blob->GetWritePtr();
  if (!out) return kGenericFailure;
  int32_t written;
  try {
    Writer writer(out + 4, measured);
    written = writer.Value(value, datum, options, 0, -1);
  } catch (const CVYOverflowException&) {
    written = -1;
  }
  if (written < 0) return WriteFailure(written);
  if (written > measured) return kGenericFailure;
  const uint32_t size = static_cast<uint32_t>(written) + 4;
  std::memcpy(out, &size, sizeof size);
  return kNoError;
}
