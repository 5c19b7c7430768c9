// Slices of arrays and strings: the mapping between sliceable types and their
// slice types, and filling, copying into and walking a view. Walks use an
// odometer over the dimensions: one pass of pointer arithmetic per element,
// with the counter vector the only allocation of a call.
#include "typhold/SliceSupport.h"

#include <cstring>
#include <exception>
#include <vector>

#include "typhold/TDArray.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "zorvik/DebugStream.h"

namespace {

constexpr uint32_t kIdNotSliceable = 0x2f6a81c4;
constexpr uint32_t kIdNotArrayOrString = 0xb8d4025e;
constexpr uint32_t kIdSizeMismatch = 0x61c3f7a9;

// What a walk over a type's data needs to know.
struct EltParams {
  int32_t nDims;
  int32_t headerOffset;
  int32_t eltSize;
  TDR eltType;
};

// Arrays give their own numbers; strings and tags one dimension of bytes
// after the 4-byte count, as does any other type, after a report.
EltParams ParamsOf(const TDR& type) {
  const TDR plain = GetNonSliceType(type);
  if (plain.IsArray()) {
    const TDRArrayBase array(plain);
    EltParams p;
    p.nDims = static_cast<int32_t>(array.GetNumDims());
    p.eltType = array.GetEltTD();
    p.eltSize = p.eltType.DataSizeCore(nullptr);
    p.headerOffset = p.eltType.AlignDatumCore(4 * p.nDims, nullptr);
    return p;
  }
  if (!plain.IsString() && !plain.IsTag()) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdNotArrayOrString, "nonSliceTDR should be an Array or String");
  }
  return EltParams{1, 4, 1, GetiB()};
}

DimensionSpecifier* Dims(NDimensionalSubArray<1>* slice) { return slice->dimensionSpecifier; }

// Moves the counters and the address on by one element in row-major order;
// false once every dimension has wrapped (the walk is complete).
bool Advance(std::vector<uint32_t>& counters, const DimensionSpecifier* dims, char** address) {
  for (int32_t i = static_cast<int32_t>(counters.size()) - 1; i >= 0; --i) {
    ++counters[static_cast<size_t>(i)];
    *address += dims[i].stride;
    if (counters[static_cast<size_t>(i)] != static_cast<uint32_t>(dims[i].dimensionSize)) return true;
    *address -= dims[i].stride * dims[i].dimensionSize;
    counters[static_cast<size_t>(i)] = 0;
  }
  return false;
}

bool AnyEmpty(const DimensionSpecifier* dims, int32_t nDims) {
  for (int32_t i = 0; i < nDims; ++i) {
    if (dims[i].dimensionSize == 0) return true;
  }
  return false;
}

}  // namespace

const TDR GetSliceType(const TDR& type) {
  if (IsSliceType(type)) return type;
  if (type.IsArray()) return TDRArray(type).ConvertToSubArray();
  if (type.IsStringOnly()) return TDRString(type).ConvertToSubString();
  if (type.IsTag()) return GetSubStringTD();
  DebugStream ds(__FILE__, __LINE__, kDbgFatal, kIdNotSliceable);
  ds << "The type should be sliceable! type code " << static_cast<int32_t>(type.GetTypeCode());
  ds.Process();
  return TDR();
}

const TDR GetNonSliceType(const TDR& type) {
  if (type.IsSubArrayOnly()) return TDRSubArray(type).ConvertToArray();
  if (type.IsSubStringOnly()) return TDRSubString(type).ConvertToString();
  return type;
}

bool IsSliceType(const TDR& type) { return type.IsSubArrayOnly() || type.IsSubStringOnly(); }

bool IsSliceableType(const TDR& type) {
  if (type.IsArray()) return !type.IsArrayInterface();
  return type.IsString() || type.IsTag();
}

void FillInSlice(char nDims, char headerOffset, int32_t eltSize, NDimensionalSubArray<1>* slice,
                 unsigned char** handle) {
  const int32_t n = static_cast<signed char>(nDims);
  DimensionSpecifier* dims = Dims(slice);
  if (!handle || !*handle) {
    slice->dataPtr = nullptr;
    for (int32_t i = 0; i < n; ++i) dims[i] = DimensionSpecifier{0, 0};
    return;
  }
  slice->dataPtr = *handle + static_cast<signed char>(headerOffset);
  intptr_t stride = eltSize;
  for (int32_t i = n - 1; i >= 0; --i) {
    int32_t size;
    std::memcpy(&size, *handle + 4 * i, sizeof size);
    dims[i].stride = stride;
    dims[i].dimensionSize = size;
    stride *= size;
  }
}

void FillInSliceByTDR(TDR type, NDimensionalSubArray<1>* slice, unsigned char** handle) {
  const EltParams p = ParamsOf(type);
  FillInSlice(static_cast<char>(p.nDims), static_cast<char>(p.headerOffset), p.eltSize, slice, handle);
}

ZvErr CopyHandleIntoSliceByTDR(const TDR& type, NDimensionalSubArray<1>* slice, unsigned char** handle) {
  const EltParams p = ParamsOf(type);
  if (!handle || !*handle) return kNoError;
  const DimensionSpecifier* dims = Dims(slice);
  bool empty = false;
  for (int32_t i = 0; i < p.nDims; ++i) {
    int32_t size;
    std::memcpy(&size, *handle + 4 * i, sizeof size);
    if (size != dims[i].dimensionSize) {
      DebugStream ds(__FILE__, __LINE__, kDbgError, kIdSizeMismatch);
      ds << "Copying from an Array with dimension " << i << " of size " << size << " to a slice of size "
         << dims[i].dimensionSize;
      ds.Process();
      return kBadArgument;
    }
    if (size == 0) empty = true;
  }
  if (empty) return kNoError;
  try {
    std::vector<uint32_t> counters(static_cast<size_t>(p.nDims), 0);
    char* dst = static_cast<char*>(slice->dataPtr);
    const char* src = reinterpret_cast<const char*>(*handle) + p.headerOffset;
    do {
      const ZvErr err = p.eltType.CopyData(src, dst);
      if (err != kNoError) return err;
      // The source is contiguous; the destination follows the strides.
      src += p.eltSize;
    } while (Advance(counters, dims, &dst));
  } catch (const std::exception&) {
    return kOutOfMemory;
  }
  return kNoError;
}

ZvErr IterateOverSlice(const TDR& type, NDimensionalSubArray<1>& slice, SliceIterationFunctor& functor) {
  const EltParams p = ParamsOf(type);
  const DimensionSpecifier* dims = Dims(&slice);
  if (AnyEmpty(dims, p.nDims)) return kNoError;
  try {
    std::vector<uint32_t> counters(static_cast<size_t>(p.nDims), 0);
    char* address = static_cast<char*>(slice.dataPtr);
    do {
      functor(address);
    } while (Advance(counters, dims, &address));
  } catch (const std::exception&) {
    return kOutOfMemory;
  }
  return kNoError;
}
