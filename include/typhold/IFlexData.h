// IFlexData: the COM-style value interface through which the host and its
// supervisory-control module read and write a value without knowing the
// library's types: typed getters and setters for scalars, strings and paths,
// shape questions for arrays, the flex-type of the value and the exchange of
// the whole value as VI flex data. The variant implements it.
//
// The operations keep their order: hosts call them through the table of
// virtual operations, whose last slot is the deleting destructor. Results are
// 32-bit codes: Windows result codes in the COM-style operations, the
// library's statuses in the typed accessors (8383, kNotAString, for a value
// not of the accessor's kind).
#pragma once

#include <cstdint>

#include "typhold/VIFlexData.h"
#include "typhold/VYLStr.h"

class IFlexDataItr;
class PathRef;

namespace typhold {
class ISequentialStream;
}

// An attribute chosen by number.
using FLEXATTR = int32_t;

class IFlexData : public typhold::IUnknown {
 public:
  virtual int32_t BeginTransaction(int32_t unused) = 0;
  virtual int32_t EndTransaction() = 0;
  virtual int32_t SetBool(int32_t value) = 0;
  virtual int32_t GetBool(int32_t* value) = 0;
  virtual int32_t SetI32(int32_t value) = 0;
  virtual int32_t GetI32(int32_t* value) = 0;
  virtual int32_t SetUI32(uint32_t value) = 0;
  virtual int32_t GetUI32(uint32_t* value) = 0;
  virtual int32_t SetI64(int64_t value) = 0;
  virtual int32_t GetI64(int64_t* value) = 0;
  virtual int32_t SetUI64(uint64_t value) = 0;
  virtual int32_t GetUI64(uint64_t* value) = 0;
  virtual int32_t SetF64(double value) = 0;
  virtual int32_t GetF64(double* value) = 0;
  virtual int32_t SetC32(float real, float imaginary) = 0;
  virtual int32_t GetC32(float* real, float* imaginary) = 0;
  virtual int32_t SetC64(double real, double imaginary) = 0;
  virtual int32_t GetC64(double* real, double* imaginary) = 0;
  virtual int32_t SetVYStr(const IVYStr* text) = 0;
  virtual int32_t GetVYStr(IVYStr* text) = 0;
  virtual int32_t SetVYWStr(const IVYWStr* text) = 0;
  virtual int32_t GetVYWStr(IVYWStr* text) = 0;
  virtual int32_t SetVYBlob(const IVYBlob* blob) = 0;
  virtual int32_t GetVYBlob(IVYBlob* blob) = 0;
  virtual int32_t SetFlexData(const IFlexData* source) = 0;
  virtual int32_t GetFlexData(IFlexData* destination) = 0;
  virtual int32_t SetFlexDataStr(const IVYBlob* stream) = 0;
  virtual int32_t GetFlexDataStr(IVYBlob* stream) = 0;
  virtual int32_t Write(typhold::ISequentialStream* stream) const = 0;
  virtual int32_t Read(typhold::ISequentialStream* stream) = 0;
  virtual int32_t SetTopType(FLEXTYPE type) = 0;
  virtual FLEXTYPE GetTopType() = 0;
  virtual int32_t SetType(IFlexData* type) = 0;
  virtual int32_t SetScalarArray(FLEXTYPE type, int32_t nDims, const int32_t* sizes, int32_t eltSize,
                                 const void* data, int32_t a, int32_t b) = 0;
  virtual int32_t GetScalarArray(FLEXTYPE type, int32_t count, void* data, int32_t a, int32_t b) = 0;
  virtual int32_t SetArrayShape(IFlexData* type, int32_t nDims, int32_t* sizes) = 0;
  virtual int32_t GetNumDims() = 0;
  virtual int32_t GetTotalEltCount() = 0;
  virtual int32_t GetDimSize(int32_t index) = 0;
  virtual int32_t SetCluster(int32_t index, IFlexData* element) = 0;
  virtual int32_t GetFlexDataItr(IFlexDataItr** out) = 0;
  virtual int32_t SetAttribute(const IVYStr* name, IFlexData* value) = 0;
  virtual int32_t HasAttribute(const IVYStr* name) const = 0;
  virtual int32_t DeleteAttribute(const IVYStr* name) = 0;
  virtual int32_t DeleteAttributes() = 0;
  virtual int32_t GetAttribute(const IVYStr* name, IFlexData** out) = 0;
  virtual int32_t GetAttribute(FLEXATTR which, IFlexData** out) = 0;
  virtual int32_t GetAttributeItr(IFlexDataItr** out) = 0;
  virtual int32_t GetPath(PathRef** out) const = 0;
  virtual int32_t GetBool(unsigned char* value) const = 0;
  virtual int32_t Reserved1(void* a, void* b) = 0;
  virtual int32_t Reserved2(void* a, void* b) = 0;
  virtual int32_t Reserved3(void* a, void* b) = 0;
  virtual int32_t Reserved4(void* a, void* b) = 0;
  virtual ~IFlexData() = default;
};
