// Typed data pointers and values: the accessors, element walks, array views
// and owned values over data of any type, and the conversions of the 128-bit
// time format. Old waveform data converts its double "t0" through the time
// conversions while it is read; the flex-data conversions walk data with the
// typed pointers.
#include "typhold/dataptr.h"

#include <cmath>
#include <cstring>
#include <new>

#include "typhold/QxVariant.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/StringUtils.h"

namespace {

// Report ids passed to DbgReport or Fatal, one for each failure site in this file.
constexpr uint32_t kIdNoStandaloneMemory = 0x3b0c5d21;
constexpr uint32_t kIdInflateNullData = 0x9a41e6f3;
constexpr uint32_t kIdGetStringNotString = 0x52d7a90e;
constexpr uint32_t kIdSetStringNotString = 0x0c6e44b8;
constexpr uint32_t kIdSubStringBadArg = 0x7f1a3c52;
constexpr uint32_t kIdSubStringBadCall = 0xe4b2901d;
constexpr uint32_t kIdTimeStampBadArg = 0x65d8f0a7;
constexpr uint32_t kIdNotArrayBase = 0xd02c7b46;
constexpr uint32_t kIdWrongDimensions = 0x48e9a615;
constexpr uint32_t kIdSingleAdvance = 0xa7734c09;
constexpr uint32_t kIdNotArrayType = 0x1e85d3fa;

// The dispose flag passed to every DeflateData call in this file, both where a standalone or owned
// value is freed and where Remove releases one element.
constexpr int32_t kDisposeOwned = 1;

// The report carries an empty message; every caller in this file goes on after it with a fallback,
// such as a null-data pointer, kBadArgument, a default iterator or the unchanged iterator.
void Fatal(uint32_t id) { DbgReport(__FILE__, __LINE__, kDbgFatal, id, ""); }

// The four words of a time as a signed 128-bit pair.
void Load(const ATime128& t, uint64_t* lo, uint64_t* hi) {
  *lo = t.words[0] | (static_cast<uint64_t>(t.words[1]) << 32);
  *hi = t.words[2] | (static_cast<uint64_t>(t.words[3]) << 32);
}

// Two's-complement negation of the 128-bit pair: both halves are inverted and one is added, and
// the carry reaches hi only when lo wraps to 0. Example: lo 0, hi 1 (2^64) gives lo 0, hi
// 0xFFFFFFFFFFFFFFFF, which is -2^64.
void Negate(uint64_t* lo, uint64_t* hi) {
  *lo = ~*lo + 1;
  *hi = ~*hi + (*lo == 0 ? 1 : 0);
}

// The weights of the four words, computed once.
struct TimeScales {
  // weight[i] is the value of one unit of word i. The time is a signed count of seconds with 64
  // fraction bits, so word 2 holds whole seconds and word 0 holds units of 2^-64 s.
  double weight[4];
  TimeScales() {
    weight[0] = std::ldexp(1.0, -64);
    weight[1] = std::ldexp(1.0, -32);
    weight[2] = 1.0;
    weight[3] = std::ldexp(1.0, 32);
  }
};
// Built during static initialisation; only ATime128ToDouble reads it.
const TimeScales g_timeScales;

// The offset of the first element in an array block of nDims dimensions.
int32_t HeaderOffset(const TDR& eltType, uint32_t nDims) {
  // Each dimension size is a 4-byte count at the start of the block, so two dimensions take 8
  // bytes. A non-null element type then rounds that up to its own alignment through
  // AlignDatumCore.
  const int32_t sizes = 4 * static_cast<int32_t>(nDims);
  return eltType.IsNull() ? sizes : eltType.AlignDatumCore(sizes, nullptr);
}

// A string handle datum (strings, pictures, tags), unlike the sub-string's
// view record.
bool HoldsStringHandle(const TDR& type) { return type.IsString() && !type.IsSubStringOnly(); }

// Sizes the handle in the slot to a 4-byte count plus length bytes, or makes a new one when the
// slot holds null, then writes the count and the bytes.
ZvErr AssignBytes(LStrHandle* slot, const void* bytes, int32_t length) {
  // A negative length is refused, and so are null bytes with a nonzero length. Null bytes with
  // length 0 give an empty string of count 0.
  if (length < 0 || (!bytes && length > 0)) return kBadArgument;
  UHandle h = reinterpret_cast<UHandle>(*slot);
  // h is stored back into the slot before the error is checked, so the slot holds whatever handle
  // the resize left in h.
  const ZvErr err = DSSetHandleSizeOrNewHandle(&h, static_cast<uint32_t>(length) + 4);
  *slot = reinterpret_cast<LStrHandle>(h);
  if (err != kNoError) return err;
  (**slot)->cnt = length;
  // The copy is skipped for an empty string, so null bytes never reach memcpy.
  if (length > 0) std::memcpy((**slot)->str, bytes, static_cast<size_t>(length));
  return kNoError;
}

}  // namespace

// --- The 128-bit time format ---------------------------------------------------------

void DoubleToATime128(double x, ATime128* out) {
  // A null output is ignored.
  if (!out) return;
  uint64_t bits;
  // Reads the double's bit pattern without a pointer cast: sign in bit 63, an 11-bit biased
  // exponent in bits 52 to 62, and the 52-bit fraction below.
  std::memcpy(&bits, &x, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int32_t exponent = static_cast<int32_t>((bits >> 52) & 0x7FF);
  uint64_t hi = 0;
  uint64_t lo = 0;
  // Infinities, NaN and every finite magnitude of 2^63 seconds or more
  // (biased exponent 1023 + 63) lie beyond the format: they saturate to the
  // largest or smallest time stamp. -2^63 itself is the smallest.
  if (exponent >= 1023 + 63) {
    // Example: 1e19 s lies above 2^63 (about 9.22e18), so it becomes hi 0x7FFFFFFFFFFFFFFF, lo all
    // ones. This is the largest signed 128-bit value.
    hi = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    lo = negative ? 0 : ~0ull;
  } else {
    // The 53-bit significand (the leading 1 included, even for subnormals)
    // scaled by 2^64: a shift by the exponent less 1011.
    const uint64_t significand = (bits & 0xFFFFFFFFFFFFFull) | (1ull << 52);
    // The value is significand * 2^(exponent - 1023 - 52); scaled by 2^64, that is significand *
    // 2^(exponent - 1011). Example: 1.5 has exponent 1023 and significand 0x18000000000000, so
    // shift is 12 and the result is hi 1, lo 2^63 (0.5 s).
    const int32_t shift = exponent - 1011;
    // The exponent here is below 1086, so shift is at most 74. The 53-bit significand moved left
    // by at most 10 bits fits in 63 bits and never reaches hi's sign bit.
    if (shift >= 64) {
      hi = significand << (shift - 64);
    } else if (shift > 0) {
      // With shift between 1 and 63, both shift counts stay below 64, so neither shift is
      // undefined.
      hi = significand >> (64 - shift);
      lo = significand << shift;
    } else if (shift > -64) {
      // Bits below 2^-64 s are dropped, so the magnitude is truncated. Zero and subnormals have
      // exponent 0 and land past this branch with shift -1011, so they come out 0 despite the
      // forced leading 1.
      lo = significand >> -shift;
    }
    // The magnitude is truncated first and negated afterwards. Example: -1.5 becomes lo 2^63, hi
    // 1, then lo 2^63, hi -2, which reads as -2 + 0.5.
    if (negative) Negate(&lo, &hi);
  }
  // Word 0 takes the least significant 32 bits and word 3 the most significant, which is the order
  // Load reads them back in.
  out->words[0] = static_cast<uint32_t>(lo);
  out->words[1] = static_cast<uint32_t>(lo >> 32);
  out->words[2] = static_cast<uint32_t>(hi);
  out->words[3] = static_cast<uint32_t>(hi >> 32);
}

// Negative times are negated to their magnitude so that every word adds as a nonnegative amount,
// and the sign is put back at the end. The smallest time (hi 0x8000000000000000, lo 0) negates to
// itself; its word 3 of 0x80000000 still adds 2^63, so it yields -2^63.
double ATime128ToDouble(const ATime128& t) {
  uint64_t lo;
  uint64_t hi;
  Load(t, &lo, &hi);
  const bool negative = (hi >> 63) != 0;
  if (negative) Negate(&lo, &hi);
  const uint32_t words[4] = {static_cast<uint32_t>(lo), static_cast<uint32_t>(lo >> 32), static_cast<uint32_t>(hi),
                             static_cast<uint32_t>(hi >> 32)};
  double sum = 0;
  // Example: hi 1, lo 2^63 gives words {0, 0x80000000, 1, 0}. That sums to 0.5 + 1 = 1.5.
  for (int i = 0; i < 4; ++i) sum += static_cast<double>(words[i]) * g_timeScales.weight[i];
  return negative ? -sum : sum;
}

// --- Standalone data and the type operations -----------------------------------------------

QXDataPtr QXDataPtr::NewStandalone(const TDR& type) {
  // Allocates a zeroed block of the type's data size, treating a negative size as 0, and fills it
  // with the type's default data. If allocation fails, the data is reported and the returned
  // pointer has null data, which callers must check. DeleteStandalone frees what this makes.
  const int32_t size = type.DataSizeCore(nullptr);
  void* block = DSNewPClr(static_cast<uint32_t>(size > 0 ? size : 0));
  if (!block) {
    Fatal(kIdNoStandaloneMemory);
    return QXDataPtr(type, nullptr);
  }
  type.InflateDefData(block, 0, 1, 0);
  return QXDataPtr(type, block);
}

// Owned data is released before the block is freed, because deflating reads through the block.
// m_data is nulled afterwards. The result is always kNoError.
ZvErr QXDataPtr::DeleteStandalone() {
  DeflateData();
  DSDisposePtr(static_cast<UPtr>(m_data));
  m_data = nullptr;
  return kNoError;
}

ZvErr QXDataPtr::InflateDefData() {
  if (!m_data) {
    Fatal(kIdInflateNullData);
    return kBadArgument;
  }
  return m_type.InflateDefData(m_data, 0, 1, 0);
}

// With null data there is nothing to release, and the result is kNoError.
ZvErr QXDataPtr::DeflateData() const { return m_data ? m_type.DeflateData(m_data, kDisposeOwned) : kNoError; }

// Converts from the source's type into this pointer's type. Missing data on either side gives
// kBadArgument; a null source type gives kGenericFailure.
ZvErr QXDataPtr::CopyConvertFrom(QXDataPtr source, int32_t options) const {
  if (!m_data || !source.m_data) return kBadArgument;
  if (source.m_type.IsNull()) return kGenericFailure;
  return source.m_type.CopyDataConvert(m_type, source.m_data, m_data, options);
}

// --- Numbers and timestamps -------------------------------------------------------------------

int32_t QXDataPtr::GetInt32() const {
  // Null data yields 0. An exact int32 is read with memcpy, which makes no assumption about the
  // address's alignment. Any other type is converted through ConvertNumTDR with GetiL() as the
  // target type; GetFloat32 and GetFloat64 follow the same pattern.
  int32_t value = 0;
  if (!m_data) return value;
  if (m_type.GetTypeCode() == kTDInt32Code) {
    std::memcpy(&value, m_data, sizeof value);
  } else {
    ConvertNumTDR(m_type, m_data, GetiL(), &value, 0);
  }
  return value;
}

float QXDataPtr::GetFloat32() const {
  float value = 0;
  if (!m_data) return value;
  if (m_type.GetTypeCode() == kTDFloat32Code) {
    std::memcpy(&value, m_data, sizeof value);
  } else {
    ConvertNumTDR(m_type, m_data, GetfS(), &value, 0);
  }
  return value;
}

double QXDataPtr::GetFloat64() const {
  double value = 0;
  if (!m_data) return value;
  if (m_type.GetTypeCode() == kTDFloat64Code) {
    std::memcpy(&value, m_data, sizeof value);
  } else if (m_type.IsTimestamp()) {
    ATime128 t;
    std::memcpy(&t, m_data, sizeof t);
    value = ATime128ToDouble(t);
  } else {
    ConvertNumTDR(m_type, m_data, GetfD(), &value, 0);
  }
  return value;
}

// The setters do nothing on null data. Only SetFloat64 has a timestamp branch, so SetInt32 and
// SetFloat32 into a timestamp go through ConvertNumTDR.
void QXDataPtr::SetInt32(int32_t value) const {
  if (!m_data) return;
  if (m_type.GetTypeCode() == kTDInt32Code) {
    std::memcpy(m_data, &value, sizeof value);
  } else {
    ConvertNumTDR(GetiL(), &value, m_type, m_data, 0);
  }
}

void QXDataPtr::SetFloat32(float value) const {
  if (!m_data) return;
  if (m_type.GetTypeCode() == kTDFloat32Code) {
    std::memcpy(m_data, &value, sizeof value);
  } else {
    ConvertNumTDR(GetfS(), &value, m_type, m_data, 0);
  }
}

void QXDataPtr::SetFloat64(double value) const {
  if (!m_data) return;
  if (m_type.GetTypeCode() == kTDFloat64Code) {
    std::memcpy(m_data, &value, sizeof value);
  } else if (m_type.IsTimestamp()) {
    ATime128 t;
    DoubleToATime128(value, &t);
    std::memcpy(m_data, &t, sizeof t);
  } else {
    ConvertNumTDR(GetfD(), &value, m_type, m_data, 0);
  }
}

// GetNumeric and SetNumeric convert between the datum and a caller buffer described by the given
// type, in the two directions.
void QXDataPtr::GetNumeric(const TDR& type, void* out) const { ConvertNumTDR(m_type, m_data, type, out, 0); }

void QXDataPtr::SetNumeric(const TDR& type, void* value) const { ConvertNumTDR(type, value, m_type, m_data, 0); }

// A non-timestamp datum goes through GetFloat64. An int32 of 5 becomes 5 s, and null data becomes
// the zero time, since GetFloat64 returns 0.
void QXDataPtr::GetTimeStamp(ATime128* out) const {
  if (!out) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdTimeStampBadArg, "Bad Arg");
    return;
  }
  if (m_type.IsTimestamp() && m_data) {
    std::memcpy(out, m_data, sizeof *out);
  } else {
    DoubleToATime128(GetFloat64(), out);
  }
}

// A non-timestamp target receives the time as a double, so bits beyond the double's 53-bit
// precision are lost.
void QXDataPtr::SetTimeStamp(const ATime128& time) const {
  if (!m_data) return;
  if (m_type.IsTimestamp()) {
    std::memcpy(m_data, &time, sizeof time);
  } else {
    SetFloat64(ATime128ToDouble(time));
  }
}

// --- Strings -----------------------------------------------------------------------------------

ZvErr QXDataPtr::GetString(std::string* out) const {
  // Accepts both handle strings and sub-string views. Null data, a null handle or an empty handle
  // all give an empty string with kNoError.
  if (!m_type.IsString() || !out) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdGetStringNotString, "QXDataPtr::GetString called on non-string datatype");
    return kBadArgument;
  }
  if (!m_data) {
    out->clear();
    return kNoError;
  }
  // A sub-string datum is a view record holding a pointer and a length, not a handle. bad_alloc
  // from the copy is turned into kOutOfMemory, so the function does not throw.
  if (m_type.IsSubStringOnly()) {
    const TDSubStringFields view = TDGetSubStringFields(m_data);
    if (!view.dataPtr || view.length <= 0) {
      out->clear();
      return kNoError;
    }
    try {
      out->assign(reinterpret_cast<const char*>(view.dataPtr), static_cast<size_t>(view.length));
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    return kNoError;
  }
  LStrHandle h;
  // The datum holds the handle itself, so it is copied out of the slot with memcpy.
  std::memcpy(&h, m_data, sizeof h);
  if (!h || !*h) {
    out->clear();
    return kNoError;
  }
  return StringUtils::ToNarrowStringNoThrow(h, out);
}

ZvErr QXDataPtr::GetString(QXSubString* out) const {
  // Only handle strings qualify here; sub-string view types are refused. Null data or a null
  // handle assigns "".
  if (!HoldsStringHandle(m_type) || !out) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdSubStringBadCall, "Bad Call");
    return kBadArgument;
  }
  LStrHandle h = nullptr;
  if (m_data) std::memcpy(&h, m_data, sizeof h);
  if (!h || !*h) return out->AssignCStr("");
  const ZvErr err = out->Assign(h);
  if (err != kNoError) DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdSubStringBadArg, "Bad Arg");
  return err;
}

// The handle in the slot is resized, or created if null, in place by AssignBytes. Both SetString
// overloads need a handle-string type and non-null data.
ZvErr QXDataPtr::SetString(const std::string& text) {
  if (!HoldsStringHandle(m_type) || !m_data) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdSetStringNotString, "QXDataPtr::SetString called on non-string datatype");
    return kBadArgument;
  }
  return AssignBytes(static_cast<LStrHandle*>(m_data), text.data(), static_cast<int32_t>(text.size()));
}

ZvErr QXDataPtr::SetString(const QXSubString& text) {
  if (!HoldsStringHandle(m_type) || !m_data) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdSubStringBadCall, "Bad Call");
    return kBadArgument;
  }
  return AssignBytes(static_cast<LStrHandle*>(m_data), text.Text(), text.Length());
}

// --- Nested variants ----------------------------------------------------------------------------

QXDataPtr QXDataPtr::GetVariantDataPtr() const {
  // Unwraps nested variants. While the type is a variant, the QxVariant pointer is read from the
  // data and the walk steps to the variant's type and data. A variant holding a variant holding an
  // int32 yields the int32 two levels down. A null variant at any level yields the void type with
  // null data.
  TDR type = m_type;
  void* data = m_data;
  while (type.IsQxVariant()) {
    QxVariant* variant = nullptr;
    if (data) std::memcpy(&variant, data, sizeof variant);
    if (!variant) return QXDataPtr(GetVoidTD(), nullptr);
    type = QxVariant::GetTDROrVoid(variant);
    data = variant->GetDataPtr();
  }
  return QXDataPtr(type, data);
}

// --- Elements --------------------------------------------------------------------------------------

uint32_t QXDataPtr::size() const {
  // Each dimension size is read at the offset the sub-array type gives, and negative sizes count
  // as 0. A zero product, or one above 2^31 - 1, yields 0. Checking after each step keeps the
  // int64 product from overflowing. Example: sizes 3 and 4 give 12.
  if (m_type.IsSubArrayOnly()) {
    const TDRSubArray sub(m_type);
    if (!m_data) return 0;
    int64_t product = 1;
    for (uint32_t i = 0; i < sub.GetNumDims(); ++i) {
      int32_t n;
      std::memcpy(&n, static_cast<const char*>(m_data) + sub.GetDimSizeOffset(i, nullptr), sizeof n);
      product *= n > 0 ? n : 0;
      if (product == 0 || product > 0x7FFFFFFF) return 0;
    }
    return static_cast<uint32_t>(product);
  }
  // The slot holds a handle whose block begins with the dimension sizes, and NArrayElts combines
  // them. A null slot or a null handle yields 0.
  if (m_type.IsArray()) {
    UHandle h = nullptr;
    if (m_data) std::memcpy(&h, m_data, sizeof h);
    if (!h || !*h) return 0;
    const int32_t n = NArrayElts(static_cast<int32_t>(TDRArrayBase(m_type).GetNumDims()),
                                 reinterpret_cast<const int32_t*>(*h), nullptr);
    return static_cast<uint32_t>(n > 0 ? n : 0);
  }
  // A cluster counts its elements. Any other type is a single scalar.
  if (m_type.IsClust()) return TDRCluster(m_type).GetNumElts();
  return 1;
}

// Index 0 skips operator+, so a scalar's single-mode iterator can be read at 0 without the advance
// report.
QXDataPtr QXDataPtr::at(uint32_t index) const {
  const DataIter first = begin();
  return *(index == 0 ? first : first + index);
}

DataIter QXDataPtr::begin() const {
  TDR type = m_type;
  // Measure data is walked as its element type.
  if (type.IsMDT()) type = TDRMeasureData(type).GetEltTD();
  if (type.IsArray()) {
    // The array walk is turned into an array-mode DataIter that takes the first element's type and
    // address; that address is null for an empty array.
    const ArrayDataIter first = QXDataPtr(type, m_data).beginArray();
    return DataIter((*first).GetType(), first.GetAddress(), DataIter::kArrayMode, TDR(), nullptr, 0);
  }
  if (type.IsClust()) {
    // Cluster mode keeps the cluster type and base address, so operator+ can look up each
    // element's type and address by index.
    return DataIter(TDRCluster(type).GetEltTD(0), m_data, DataIter::kClusterMode, type, m_data, 0);
  }
  return DataIter(type, m_data, DataIter::kSingleMode, TDR(), nullptr, 0);
}

// A non-cluster yields the iterator of a pointer with a null type and null data.
DataIter QXDataPtr::beginClust() const {
  if (m_type.IsClust()) return begin();
  return QXDataPtr(TDR(), nullptr).begin();
}

ArrayDataIter QXDataPtr::beginArray() const {
  // Sub-arrays and non-array types are refused with a fatal report and a default iterator.
  if (!m_type.IsArrayBase() || m_type.IsSubArrayOnly()) {
    Fatal(kIdNotArrayBase);
    return ArrayDataIter();
  }
  const TDRArrayBase array(m_type);
  const TDR elt = array.GetEltTD();
  UHandle h = nullptr;
  if (m_data) std::memcpy(&h, m_data, sizeof h);
  // The first element lies past the dimension sizes and their alignment padding. An empty or null
  // handle gives a null address. The stride is the element's data size.
  char* first = (h && *h) ? reinterpret_cast<char*>(*h) + HeaderOffset(elt, array.GetNumDims()) : nullptr;
  return ArrayDataIter(elt, first, elt.DataSizeCore(nullptr));
}

ArrayDataPtr QXDataPtr::vector() const {
  // A wrong dimension count is reported, but the view is still returned; matrix() does the same
  // for two dimensions.
  if (!m_type.IsArrayBase() || TDRArrayBase(m_type).GetNumDims() != 1) Fatal(kIdWrongDimensions);
  return ArrayDataPtr(*this);
}

ArrayDataPtr QXDataPtr::matrix() const {
  if (!m_type.IsArrayBase() || TDRArrayBase(m_type).GetNumDims() != 2) Fatal(kIdWrongDimensions);
  return ArrayDataPtr(*this);
}

// Array mode steps the address by n element sizes, computed in int64. Cluster mode recomputes the
// type and address from the new index. Single mode accepts only n of 0.
DataIter DataIter::operator+(uint32_t n) const {
  switch (m_mode) {
    case kArrayMode: {
      const int64_t step = static_cast<int64_t>(n) * m_eltType.DataSizeCore(nullptr);
      return DataIter(m_eltType, m_address ? m_address + step : nullptr, kArrayMode, m_container, m_containerData,
                      m_index);
    }
    case kClusterMode: {
      const TDRCluster cluster(m_container);
      const uint32_t index = static_cast<uint32_t>(m_index) + n;
      return DataIter(cluster.GetEltTD(index), cluster.GetEltPtr(index, m_containerData), kClusterMode, m_container,
                      m_containerData, static_cast<int32_t>(index));
    }
    case kSingleMode:
      break;
  }
  if (n != 0) Fatal(kIdSingleAdvance);
  return *this;
}

// --- Array views --------------------------------------------------------------------------------------

ArrayDataPtr::ArrayDataPtr(const QXDataPtr& datum) : QXDataPtr(datum) {
  // The cached element size is the stride that Insert and Remove use.
  if (m_type.IsArrayBase()) m_eltSize = TDRArrayBase(m_type).GetEltTD().DataSizeCore(nullptr);
}

// slot is the address of a handle, such as ArrayDataValue's own m_handle. For a non-array type the
// error is reported and the element size keeps its initial value.
ArrayDataPtr::ArrayDataPtr(void* slot, const TDR& arrayType) : QXDataPtr(arrayType, slot) {
  if (!arrayType.IsArray()) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdNotArrayType, "Type descriptor needs to be of Array type.");
    return;
  }
  m_eltSize = TDRArrayBase(arrayType).GetEltTD().DataSizeCore(nullptr);
}

// Reads the handle out of the slot, so m_data must not be null.
unsigned char** ArrayDataPtr::array_handle() const {
  UHandle h;
  std::memcpy(&h, m_data, sizeof h);
  return h;
}

// The dimension count must match the type. SetArraySizeFromTDR receives only the total; the
// per-dimension sizes are written into the header afterwards. A total of 0 frees the handle and
// leaves a null slot, which size() reads as 0.
ZvErr ArrayDataPtr::ResizeTo(uint32_t nDims, const int32_t* sizes) {
  const TDRArrayBase array(m_type);
  if (array.GetNumDims() != nDims) {
    Fatal(kIdWrongDimensions);
    return kBadArgument;
  }
  // Sizes are taken as unsigned: a negative one exceeds the size limit and
  // the resize refuses it; so does a product beyond 32 bits.
  uint64_t product = 1;
  for (uint32_t i = 0; i < nDims; ++i) {
    product *= static_cast<uint32_t>(sizes[i]);
    // Clamping keeps the product at or below 2^32 - 1, so the next multiply stays below 2^64.
    if (product > 0xFFFFFFFFu) product = 0xFFFFFFFFu;
  }
  const uint32_t count = static_cast<uint32_t>(product);
  UHandle* slot = static_cast<UHandle*>(m_data);
  const ZvErr err = SetArraySizeFromTDR(array.GetEltTD(), static_cast<int32_t>(nDims), slot, count, 0);
  if (err != kNoError) return err;
  if (count == 0) {
    DSDisposeHandle(*slot);
    *slot = nullptr;
  } else if (*slot && **slot) {
    // The sizes go into the header at 4 bytes each; for sizes {3, 4} the header holds 3, then 4.
    std::memcpy(**slot, sizes, 4 * nDims);
  }
  return kNoError;
}

ZvErr ArrayDataPtr::resize(int32_t count) { return ResizeTo(1, &count); }

ZvErr ArrayDataPtr::resize(int32_t rows, int32_t columns) {
  const int32_t sizes[2] = {rows, columns};
  return ResizeTo(2, sizes);
}

// An index of -1 appends; the valid range is -1 to n. The value's type must compare equal to the
// element type. Any resize failure is reported as kBadArgument. The element address is read after
// the resize.
ZvErr ArrayDataPtr::Insert(QXDataPtr value, int32_t index) {
  const int32_t n = static_cast<int32_t>(size());
  if (index == -1) index = n;
  if (index < -1 || index > n) return kBadArgument;
  const TDR elt = TDRArrayBase(m_type).GetEltTD();
  if (value.GetType().CmpTD(elt, 0) != 0) return kBadArgument;
  if (resize(n + 1) != kNoError) return kBadArgument;
  char* first = static_cast<char*>(beginArray().GetAddress());
  char* slot = first + static_cast<int64_t>(index) * m_eltSize;
  // Example: n 3 and index 1 move elements 1 and 2 to slots 2 and 3, clear slot 1, then copy the
  // value into it.
  if (index < n) {
    // The elements move up as bytes; the slot's bytes now also stand one
    // place higher, so it is cleared before the value is copied in.
    MoveBlock(slot, slot + m_eltSize, static_cast<size_t>(n - index) * static_cast<size_t>(m_eltSize));
    ClearMem(slot, static_cast<size_t>(m_eltSize));
  }
  // The value is copied into the cleared slot, converted to the element type.
  return QXDataPtr(elt, slot).CopyConvertFrom(value, 0);
}

// Valid indexes run from 0 to n - 1. Example: n 3, index 0 releases element 0, moves elements 1
// and 2 down, clears slot 2 and shrinks to 2. With n 1 nothing moves, and the resize to 0 frees
// the handle.
ZvErr ArrayDataPtr::Remove(int32_t index) {
  const int32_t n = static_cast<int32_t>(size());
  if (index < 0 || index > n - 1) return kBadArgument;
  const TDR elt = TDRArrayBase(m_type).GetEltTD();
  char* first = static_cast<char*>(beginArray().GetAddress());
  char* slot = first + static_cast<int64_t>(index) * m_eltSize;
  elt.DeflateData(slot, kDisposeOwned);
  if (n != 1) {
    MoveBlock(slot + m_eltSize, slot, static_cast<size_t>(n - 1 - index) * static_cast<size_t>(m_eltSize));
  }
  // The last slot is cleared so that shrinking does not release data that
  // moved down.
  ClearMem(first + static_cast<int64_t>(n - 1) * m_eltSize, static_cast<size_t>(m_eltSize));
  return resize(n - 1);
}

// Resizes to count as a one-dimensional array. Each source item, typed by the default descriptor
// for typeCode and stepped by its size, is then converted into the matching element. count items
// must be readable at source.
ZvErr ArrayDataPtr::assign(unsigned char typeCode, void* source, int32_t count) {
  const ZvErr err = resize(count);
  if (err != kNoError) return err;
  const TDR itemType = MakeDefaultTDRForTypeCode(typeCode);
  const int32_t step = itemType.DataSizeCore(nullptr);
  const char* item = static_cast<const char*>(source);
  for (ArrayDataIter it = begin(), last = end(); it != last; it++) {
    ConvertNumTDR(itemType, item, (*it).GetType(), it.GetAddress(), 0);
    item += step;
  }
  return kNoError;
}

// count always receives the element count, so a null destination serves as a size query.
// min(capacity, n) items are converted, and any remaining capacity is zeroed. Example: n 2 and
// capacity 5 convert 2 items and zero 3 slots.
void ArrayDataPtr::copy_to(unsigned char typeCode, void* destination, int32_t capacity, int32_t* count) const {
  const int32_t n = static_cast<int32_t>(size());
  *count = n;
  if (!destination) return;
  const TDR itemType = MakeDefaultTDRForTypeCode(typeCode);
  const int32_t step = itemType.DataSizeCore(nullptr);
  const int32_t m = capacity < n ? capacity : n;
  char* item = static_cast<char*>(destination);
  ArrayDataIter it = begin();
  for (int32_t i = 0; i < m; ++i, item += step) {
    ConvertNumTDR((*it).GetType(), it.GetAddress(), itemType, item, 0);
    it++;
  }
  if (capacity > m) ClearMem(item, static_cast<size_t>(capacity - m) * static_cast<size_t>(step));
}

// The end is the first element advanced by the element count.
ArrayDataIter ArrayDataPtr::end() const { return begin() + static_cast<int32_t>(size()); }

// --- Owned values ------------------------------------------------------------------------------------------

DataValue::DataValue(const TDR& type, ZvErr* status) : QXDataPtr(type, nullptr) {
  // Types smaller than kInlineSize live zeroed in the object's own buffer, and larger ones get a
  // zeroed heap block. No default data is inflated, so the value starts as all-zero bytes. status
  // reports kOutOfMemory when the allocation fails.
  const int32_t size = type.DataSizeCore(nullptr);
  if (size < kInlineSize) {
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_data = m_buffer;
  } else {
    m_data = DSNewPClr(static_cast<uint32_t>(size));
  }
  if (status) *status = m_data ? kNoError : kOutOfMemory;
}

DataValue::~DataValue() {
  DeflateData();
  // Owned data is released first. Only a heap block is freed, never the inline buffer.
  if (m_data && m_data != m_buffer) DSDisposePtr(static_cast<UPtr>(m_data));
  m_data = nullptr;
}

// The array handle is owned in m_handle, and the view's slot is that member's address.
ArrayDataValue::ArrayDataValue(const TDR& arrayType) : ArrayDataPtr(&m_handle, arrayType) {}

// A type code gives a one-dimensional array of that code's default type.
ArrayDataValue::ArrayDataValue(unsigned char typeCode)
    : ArrayDataValue(TDRArray(1, MakeDefaultTDRForTypeCode(typeCode), nullptr)) {}

// Releases the array's data through the owned handle.
ArrayDataValue::~ArrayDataValue() { m_type.DeflateData(&m_handle, kDisposeOwned); }

// Data made by Init is freed at destruction through DeleteStandalone; GenericAutoQXArrayDataPtr
// does the same.
GenericAutoQXDataPtr::~GenericAutoQXDataPtr() {
  if (m_data) DeleteStandalone();
}

// Null and void types leave no data. Otherwise any earlier data is deleted, then a zeroed block is
// allocated and filled with default data. It matches NewStandalone, but returns errors instead of
// reporting them.
ZvErr GenericAutoQXDataPtr::Init() {
  if (m_type.IsNull() || m_type.IsVoid()) return kNoError;
  if (m_data) DeleteStandalone();
  const int32_t size = m_type.DataSizeCore(nullptr);
  m_data = DSNewPClr(static_cast<uint32_t>(size > 0 ? size : 0));
  if (!m_data) return kOutOfMemory;
  return m_type.InflateDefData(m_data, 0, 1, 0);
}

GenericAutoQXArrayDataPtr::~GenericAutoQXArrayDataPtr() {
  if (m_data) DeleteStandalone();
}

// Unlike GenericAutoQXDataPtr::Init, there is no skip for null or void types.
ZvErr GenericAutoQXArrayDataPtr::Init() {
  if (m_data) DeleteStandalone();
  const int32_t size = m_type.DataSizeCore(nullptr);
  m_data = DSNewPClr(static_cast<uint32_t>(size > 0 ? size : 0));
  if (!m_data) return kOutOfMemory;
  return m_type.InflateDefData(m_data, 0, 1, 0);
}
