// Helpers that the array and string kinds, the data values and the host call
// when they size, copy and convert data laid out by type: element counts of
// arrays with overflow detection, resizing an array handle with default data
// for new elements, copies of string, path and flat-array data into existing
// handles, numeric conversion between two numeric types and flattened sizes;
// with the two host hooks they read (the handle-allocation manager and the
// predicate that asks for default data of new array elements).
//
// Array data is a handle holding one signed 32-bit size per dimension and then
// the elements at the element type's alignment. Element counts are accepted
// only below 2^30: a count that does not fit is reported through `overflow`
// with the answer 0, so it never wraps into a small allocation.
#pragma once

#include <cstdint>

#include "typhold/QXDataReader.h"
#include "typhold/TD.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/ZVStrings.h"

class Endianizer;
class PathRef;

// --- Counting ---

// The number of binary digits of |v|: 0 for 0, 1 for 1, 2 for 2 and 3 ...
int32_t CeilLog2(int32_t v);
// The product of n sizes; 1 for n <= 0; 0 when a size is 0 (no overflow);
// 0 with *overflow = 1 when the product could reach 2^30.
int32_t NArrayElts(int32_t n, const int32_t* dims, int32_t* overflow);
// The same over the sizes of n (size, stride) pairs.
int32_t NSubArrayElts(int32_t n, const int32_t* pairs, int32_t* overflow);
// 16-bit words of a packed old-style Boolean array: the first n - 1 sizes
// times the words of the last (rows start in a new word).
int32_t NArrayBinwds(int32_t n, const int32_t* dims, int32_t* overflow);
// 1 when the (size, stride) pairs describe contiguous storage of elements of
// eltSize bytes, else 0.
int32_t CompactSubArray(const int32_t* pairs, int32_t n, int32_t eltSize);
// The element count of an array type whose dimensions are all fixed; 0 when
// one is variable or bounded, or (with *overflow = 1) when it is too large.
int32_t FixedArrayTDR(const TDR& arrayType, int32_t* overflow);
// Dimension count and size word of an array type; 0 for any other type.
int32_t ArrayTypeNDims(const TD& type);
int32_t ArrayTypeDimSize(const TD& type, int32_t index);
// 1 for a numeric code whose class is not complex, else 0.
int32_t IsScalarCompatibleWithDynData(int16_t code);
// The size class of a numeric within its family, indexed by type code (32
// entries).
const uint8_t* QXNumPrec();

// --- Array sizing ---

// Resizes an array handle of n dimensions to count elements of eltType: new
// elements are cleared and get their default data when the element type needs
// it, dropped ones are released. The size words are the caller's to write.
// 1 for an array element type or a corrupt current count, 2 when the bytes
// would reach 1 GiB or memory runs out, else the memory manager's status.
ZvErr SetArraySizeFromTDR2(const TDR& eltType, int32_t n, uint8_t*** handle, uint32_t count, int32_t keepEmpty,
                           int32_t inflateArg);
ZvErr SetArraySizeFromTDR(const TDR& eltType, int32_t n, uint8_t*** handle, uint32_t count, int32_t keepEmpty);
// The same for a caller that reports a corrupt current count under its own
// text (followed by the count) and id.
ZvErr SetArraySizeReporting(const TDR& eltType, int32_t n, uint8_t*** handle, uint32_t count, int32_t keepEmpty,
                            int32_t inflateArg, const char* overflowText, uint32_t overflowId);
// 1-D resize that also stores the count when a handle exists.
ZvErr VectorSetSize(const TDR& eltType, uint8_t*** handle, int32_t count);
// VectorSetSize to the count of the 1-D array other (0 when null).
ZvErr VectorResizeTDR(const TDR& eltType, uint8_t*** handle, uint8_t** other);
// 1 when new elements of this type need default data: bounded or fixed
// strings and arrays (inside clusters and repeated blocks too), or the host
// predicate says so.
int32_t NeedsInflateForArrayElts(const TDR& eltType);
// The same walk without the host predicate.
int32_t TDContainsBoundedOrFixed(const TDR& type);
using NeedsInflateForArrayEltsProc = bool (*)(const TDR&);
// Installs the host predicate; null removes it.
void SetNeedsInflateForArrayEltsProc(NeedsInflateForArrayEltsProc proc);

// --- Default data of one datum ---

// The most memory the default data of one datum may preallocate: the handles
// of bounded and fixed strings and of fixed and bounded arrays, however they
// are nested and repeated, and the bytes of variable arrays read from a
// stream that the stream's own bytes do not stand for. A type read from
// outside states these sizes in a few bytes (a 17-byte record can ask for a
// 2 GiB string), so the memory is charged against this bound and refused
// beyond it. 256 MiB is a large share
// of what a 32-bit process can hold at all; no real type preallocates nearly
// as much for one datum.
inline constexpr uint32_t kMaxDefaultDataBytes = 0x10000000;

namespace tddata_detail {
// The default-data budget of the datum being made on this thread.
struct DefaultDataBudget {
  int32_t depth;  // open scopes
  uint64_t used;  // bytes charged since the outermost opened
};
// Every read of data opens a scope on it: initial-exec, as the library is
// linked and never loaded later, finds it without a call; a plain
// thread-local of a trivial type needs no initialization check either.
extern __thread DefaultDataBudget tDefaultData __attribute__((tls_model("initial-exec")));
}  // namespace tddata_detail

// While the outermost scope on a thread lives, every charge of default data on
// that thread counts against one budget of kMaxDefaultDataBytes; inner scopes
// join it. The kinds open one wherever default data is made for a whole datum
// (or for many elements of an array), so that nesting and repeats add up.
class TDDefaultDataScope {
 public:
  TDDefaultDataScope() {
    tddata_detail::DefaultDataBudget& budget = tddata_detail::tDefaultData;
    if (budget.depth++ == 0) budget.used = 0;
  }
  ~TDDefaultDataScope() { --tddata_detail::tDefaultData.depth; }
  TDDefaultDataScope(const TDDefaultDataScope&) = delete;
  TDDefaultDataScope& operator=(const TDDefaultDataScope&) = delete;
};

// Charges `bytes` of default data (against the bound alone when no scope is
// open). False beyond the bound, after a level-3 report naming `what`; the
// caller allocates nothing and answers 2.
bool TDChargeDefaultData(uint64_t bytes, const char* what);

// --- Copies into existing data ---

// A sub-string datum: a view of another string's bytes.
struct substring {
  const uint8_t* dataPtr;
  int32_t length;
  int32_t stride;
};

// All return 0 on success and 1 for a null destination address.
ZvErr CopyLStr(LStrHandle src, LStrHandle* dst);
ZvErr CopySString(const substring* src, LStrHandle* dst);
// Into a preallocated bounded or fixed string (lengthWord: bit 31 fixed).
ZvErr CopyBndFixString(LStrHandle src, LStrHandle* dst, int32_t lengthWord);
ZvErr CopySBndFixString(const substring* src, LStrHandle* dst, int32_t lengthWord);
// src->ConvertToPath(dst); a null source gives an empty path.
ZvErr CopyPath(PathRef* src, PathRef** dst);
// Copies a flat array block (headerBytes, then the first n size words'
// product of eltSize elements) through the handle-allocation interface; a null
// source disposes *dst.
ZvErr CopyFlatArray(int32_t headerBytes, UHandle src, UHandle* dst, int32_t n, int32_t eltSize);

// --- Handle allocation ---

// The host's manager of data handles: its first operation hands out the
// interface the library resizes and disposes flat arrays with.
class IQXHandleAllocInterfaceManagerForTyphold {
 public:
  virtual const HandleAllocationInterface* GetHandleAllocationInterface() = 0;

 protected:
  ~IQXHandleAllocInterfaceManagerForTyphold() = default;
};
// Stores the manager and takes its interface; null leaves the interface.
void SetQXHandleAllocInterfaceMgr(IQXHandleAllocInterfaceManagerForTyphold* manager);
// The interface in use: the ordinary handles' while the host has set no
// manager.
const HandleAllocationInterface& TDGetHandleAllocInterface();

// --- Numeric conversion and sizes ---

// Converts a datum between two numeric types (nothing for other types).
void ConvertNumTDR(const TDR& srcType, const void* src, const TDR& dstType, void* dst, int32_t mode);
// The flattened size of data of the type for a version, byte order and string
// options; with sizeOnly the data need not be present.
uint32_t FlatSizeTDR(const TDR& type, const void* data, uint32_t version, const Endianizer* endianizer,
                     bool sizeOnly, StringDataConversionOptions strings);
// The least flattened size of one datum of the type in the reader's form.
uint32_t MinFlatSizeTDR(const TDR& type, QXDataReader* reader);
// True when count data of at least minBytes each can be in the input the
// reader has left; otherwise the reader fails with 116. A count below 1, and
// a least size of 0 or unknown (0xFFFFFFFF), are not checked.
bool FlatCountFits(QXDataReader* reader, int32_t count, uint32_t minBytes);
