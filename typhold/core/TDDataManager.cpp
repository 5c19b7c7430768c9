// Sizing, copying and converting data laid out by type, for the array and
// string kinds, the data values and the host.
//
// Counts are checked before they are multiplied: the binary digits of the
// running product and of the next size must stay below 31, so every accepted
// count is below 2^30, and the byte size of an array block is refused from
// 1 GiB on. Nothing here allocates from a count that did not pass.
#include "typhold/TDDataManager.h"

#include <cstring>

#include "typhold/QXDataWriter.h"
#include "typhold/TDDataType.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDUtility.h"
#include "zorvik/DebugStream.h"
#include "zorvik/NumericSupport.h"
#include "zorvik/PathRef.h"

namespace {

// Array and string data are resized, copied and converted here according to their type
// descriptors. Counts from size words pass through CountElts and its CeilLog2 digit test before
// any byte size is derived. SetArraySizeReporting turns a count into a header, an element size and
// an alignment, then shrinks or grows the handle, deflating dropped elements and inflating new
// ones under one default-data budget. The string copies fill LStr handles from handles or
// substrings, and the bounded and fixed kinds share CopyIntoBndFix. Three globals set from outside
// change how NeedsInflateForArrayElts and TDGetHandleAllocInterface answer; the identifier below
// tags the default-data report.
constexpr uint32_t kIdDefaultDataTooLarge = 0x7d4c0110;

// Null until SetNeedsInflateForArrayEltsProc installs one; when set it can only add a yes to the
// type walk, never take one away.
NeedsInflateForArrayEltsProc gNeedsInflateProc = nullptr;
// Stored as given, even null; only its interface, when non-null, reaches gHandleAlloc.
IQXHandleAllocInterfaceManagerForTyphold* gHandleAllocManager = nullptr;
// Keeps the last non-null interface: clearing the manager does not clear it, so
// TDGetHandleAllocInterface goes on using it.
const HandleAllocationInterface* gHandleAlloc = nullptr;

const HandleAllocationInterface& NormalInterface() {
  // Function-local static, built once on first use and shared by every caller when no interface is
  // installed.
  static const NormalHandleAllocationInterface normal;
  return normal;
}

// The product of count sizes read at `stride` int32 steps, with the digit test.
int32_t CountElts(int32_t n, const int32_t* sizes, int32_t step, int32_t* overflow) {
  // Cleared first so the caller sees 0 on every path that does not overflow.
  if (overflow) *overflow = 0;
  if (n <= 0) return 1;
  // Dimensions with no size words cannot be counted, so they are reported as overflow with a count
  // of 0.
  if (!sizes) {
    if (overflow) *overflow = 1;
    return 0;
  }
  uint32_t product = 1;
  bool zero = false;
  bool over = false;
  // Every size is visited even after a zero or an overflow, and a zero anywhere wins: sizes {0,
  // -1} give 0 with overflow left at 0.
  for (int32_t i = 0; i < n; ++i) {
    // A step of 1 reads consecutive dimensions; a step of 2 reads the first word of each (count,
    // stride) pair.
    const int32_t s = sizes[i * step];
    if (s == 0) {
      zero = true;
      continue;
    }
    // A negative size is no count at all: it is refused like one too large.
    if (s < 0 || CeilLog2(static_cast<int32_t>(product)) + CeilLog2(s) >= 31) {
      over = true;
      continue;
    }
    if (!over) product *= static_cast<uint32_t>(s);
  }
  if (zero) return 0;
  if (over) {
    if (overflow) *overflow = 1;
    return 0;
  }
  return static_cast<int32_t>(product);
}

// Array handles begin with one int32 size word per dimension, ahead of the element data.
int32_t* SizeWords(uint8_t** h) { return reinterpret_cast<int32_t*>(*h); }

// The alignment of an array block grows with its size, so that large blocks
// start on page-like boundaries.
uint32_t BlockAlignment(uint64_t total) {
  // Example: a block of 300,000 bytes is at least 0x40000 (262,144) but below 0x100000, so it is
  // aligned to 1024.
  if (total >= 0x100000) return 4096;
  if (total >= 0x40000) return 1024;
  if (total >= 0x10000) return 256;
  if (total >= 0x4000) return 64;
  // Blocks of 1 KiB up to 16 KiB have traditionally been asked for 22 bytes;
  // the aligned-handle routines take powers of two only, and 16 continues the
  // factor-of-four steps of the others.
  if (total >= 0x400) return 16;
  return 8;
}

// Answers 1 for a string type that is not a path and whose TDStringLen is not -1, or for an array
// type whose BoundedOrFixedArrayType is not -1; every other type gives 0.
TDTraverseValue BoundedOrFixedVisitor(const TDR& type, void*) {
  if (type.IsStringBase() && !type.IsPath() && TDStringLen(type) != -1) return 1;
  if (type.IsArrayBase() && BoundedOrFixedArrayType(type) != -1) return 1;
  return 0;
}

// Recursion predicates for TraverseTDR: clusters and repeated blocks are walked into, any other
// type is visited alone.
bool RecurseAlways(const TDR&) { return true; }
bool RecurseNever(const TDR&) { return false; }

// A null handle or a null block counts as an empty string.
int32_t LStrCount(LStrHandle h) { return (h && *h) ? (*h)->cnt : 0; }

// Byte size of the whole block, count word included; 0 for a null handle.
uint32_t HandleBytes(LStrHandle h) { return h ? DSGetHandleSize(reinterpret_cast<UHandle>(h)) : 0; }

}  // namespace

// --- Counting --------------------------------------------------------------

int32_t CeilLog2(int32_t v) {
  // Negative values are measured by magnitude, so -8 and 8 both give 4; 0 gives 0 and 1 gives 1.
  uint32_t a = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  int32_t digits = 0;
  while (a) {
    ++digits;
    a >>= 1;
  }
  return digits;
}

int32_t NArrayElts(int32_t n, const int32_t* dims, int32_t* overflow) { return CountElts(n, dims, 1, overflow); }

int32_t NSubArrayElts(int32_t n, const int32_t* pairs, int32_t* overflow) {
  return CountElts(n, pairs, 2, overflow);
}

// The last dimension is counted in groups of 16, rounded up, and multiplied by the product of the
// leading ones: dims {3, 20} give 3 times (20 + 15) / 16 = 2, so 6.
int32_t NArrayBinwds(int32_t n, const int32_t* dims, int32_t* overflow) {
  if (overflow) *overflow = 0;
  if (n <= 0 || !dims) return 0;
  const int32_t lead = NArrayElts(n - 1, dims, overflow);
  if (lead == 0) return 0;
  const int32_t last = dims[n - 1];
  if (last == 0) return 0;
  // The upper bound keeps last + 15 from overflowing int32.
  if (last < 0 || last > INT32_MAX - 15) {
    if (overflow) *overflow = 1;
    return 0;
  }
  const int32_t words = (last + 15) / 16;
  if (CeilLog2(lead) + CeilLog2(words) >= 31) {
    if (overflow) *overflow = 1;
    return 0;
  }
  return lead * words;
}

// Answers 1 only when each stride equals the next dimension's count times its stride and the
// innermost stride is the element size; with eltSize 4 the pairs {2,12, 3,4} pass, since 12 = 3 *
// 4.
int32_t CompactSubArray(const int32_t* pairs, int32_t n, int32_t eltSize) {
  if (n <= 0 || !pairs) return 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    // Widened to 64 bits so the product of two int32 words cannot overflow.
    const int64_t stride = pairs[2 * i + 1];
    const int64_t inner = static_cast<int64_t>(pairs[2 * i + 2]) * pairs[2 * i + 3];
    if (stride <= 0 || stride != inner) return 0;
  }
  return pairs[2 * n - 1] == eltSize ? 1 : 0;
}

int32_t FixedArrayTDR(const TDR& arrayType, int32_t* overflow) {
  if (overflow) *overflow = 0;
  if (!arrayType.IsArrayBase()) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4c0101, "This is not an array type!");
    return 0;
  }
  const uint32_t n = TDArrayNumDims(arrayType);
  uint32_t product = 1;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t word = TDArrayDimSize(arrayType, i);
    // A fixed dimension has its top bit set and its size in the low 31 bits; -1 or a word without
    // that bit makes the answer 0 with no overflow. No dimensions give 1.
    if (word == -1 || (static_cast<uint32_t>(word) & 0x80000000u) == 0) return 0;
    const int32_t size = word & 0x7FFFFFFF;
    if (CeilLog2(static_cast<int32_t>(product)) + CeilLog2(size) >= 31) {
      if (overflow) *overflow = 1;
      return 0;
    }
    product *= static_cast<uint32_t>(size);
  }
  return static_cast<int32_t>(product);
}

int32_t ArrayTypeNDims(const TD& type) {
  return type.IsArrayBase() ? static_cast<int32_t>(TDArrayNumDims(type)) : 0;
}

int32_t ArrayTypeDimSize(const TD& type, int32_t index) {
  return (type.IsArrayBase() && index >= 0) ? TDArrayDimSize(type, static_cast<uint32_t>(index)) : 0;
}

int32_t IsScalarCompatibleWithDynData(int16_t code) {
  const int32_t low = code & 0xFF;
  // The range test looks only at the low byte, while NumClass receives the whole code.
  if (low < 1 || low > 30) return 0;
  const int32_t cls = NumClass(code);
  return (cls >= 0 && cls != 3) ? 1 : 0;
}

// The same static table comes back on every call and stays valid for the program's lifetime; its
// 32 entries cover codes 0 to 31.
const uint8_t* QXNumPrec() {
  // 8-bit integers, 32-bit floats and 64-bit complex are class 0; each
  // doubling of the width one more. Enum and units codes follow their base.
  static const uint8_t kTable[32] = {
      0, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 0, 1, 2, 0,  // 0x00 .. 0x0F
      0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 1, 2, 0, 1, 2, 0,  // 0x10 .. 0x1F
  };
  return kTable;
}

// --- Array sizing ------------------------------------------------------------

ZvErr SetArraySizeFromTDR2(const TDR& eltType, int32_t n, uint8_t*** handle, uint32_t count, int32_t keepEmpty,
                           int32_t inflateArg) {
  return SetArraySizeReporting(eltType, n, handle, count, keepEmpty, inflateArg,
                               "SetArraySizeFromTDR: array too large? nstrt=", 0x7d4c0103);
}

ZvErr SetArraySizeReporting(const TDR& eltType, int32_t n, uint8_t*** handle, uint32_t count, int32_t keepEmpty,
                            int32_t inflateArg, const char* overflowText, uint32_t overflowId) {
  // n is the number of size words and must be at least 1 before any word is read.
  if (!handle || n <= 0) return kBadArgument;
  if (eltType.IsArrayBase()) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4c0102, "SetArraySizeFromTDR: array element cannot be an array");
    return kBadArgument;
  }
  UHandle h = *handle;
  int32_t current = 0;
  if (h) {
    int32_t over = 0;
    // A single dimension reads its word directly; more go through NArrayElts, and an overflow or a
    // negative count stops the resize before any size is derived.
    current = n == 1 ? SizeWords(h)[0] : NArrayElts(n, SizeWords(h), &over);
    if (over || current < 0) {
      DebugStream ds(__FILE__, __LINE__, kDbgError, overflowId);
      ds << overflowText << current;
      ds.Process();
      return kBadArgument;
    }
  }
  const uint32_t eltSize = static_cast<uint32_t>(eltType.DataSizeCore(nullptr));
  // The header is the 4n bytes of size words padded to the element's alignment; elements follow
  // straight after it.
  const uint32_t header = static_cast<uint32_t>(eltType.AlignDatumCore(4 * n, nullptr));
  // Refusing counts from 2^30 / eltSize keeps count * eltSize below 1 GiB, so total cannot wrap:
  // eltSize 16 allows counts below 67,108,864.
  if (eltSize != 0 && count >= 0x40000000u / eltSize) return kOutOfMemory;
  const uint32_t total = header + count * eltSize;
  const uint32_t alignment = BlockAlignment(total);
  const uint32_t have = static_cast<uint32_t>(current);

  // A null handle asked for no elements stays null, unless keepEmpty asks for a block holding only
  // the header.
  if (!h && count == 0) {
    if (!keepEmpty) return kNoError;
    h = DSNewAlignedHClr(header, alignment, header);
    if (!h) return kOutOfMemory;
    *handle = h;
    return kNoError;
  }
  // Size words are left to the caller: only the block and its elements are prepared here, which is
  // why VectorSetSize writes the count afterwards.
  if (have == count) return kNoError;
  if (have > count) {
    // Elements of non-plain shape are deflated one by one before the block shrinks, so they
    // release what they hold.
    if (eltType.DataShape() != kDataShapePlain) {
      for (uint32_t i = count; i < have; ++i) eltType.DeflateData(*h + header + i * eltSize, 1);
    }
    // With no elements left and keepEmpty clear, the size words are zeroed while the header-only
    // block stays.
    if (count == 0 && !keepEmpty) std::memset(*h, 0, header);
    return DSSetHandleSize(h, total);
  }
  if (h) {
    const ZvErr err = DSSetAlignedHandleSize(h, total, alignment, header);
    if (err) return err;
    // Grown bytes are cleared so that new elements start zeroed, as DSNewAlignedHClr already does
    // for a new block.
    std::memset(*h + header + have * eltSize, 0, (count - have) * eltSize);
  } else {
    h = DSNewAlignedHClr(total, alignment, header);
    if (!h) return kOutOfMemory;
    *handle = h;
  }
  if (NeedsInflateForArrayElts(eltType)) {
    // The new elements' default data shares one budget.
    const TDDefaultDataScope scope;
    // Only the new elements, from have to count - 1, are inflated.
    for (uint32_t i = have; i < count; ++i) {
      // A new element whose default data cannot be made is not reported as
      // made: its status is the answer.
      const ZvErr err = eltType.InflateDefData(*h + header + i * eltSize, 0, 1, inflateArg);
      // By this point the block has already grown and *handle is set, and any elements inflated
      // earlier stay as they are.
      if (err) return err;
    }
  }
  return kNoError;
}

// --- Default data of one datum --------------------------------------------

__thread tddata_detail::DefaultDataBudget tddata_detail::tDefaultData __attribute__((tls_model("initial-exec")));

// Charges bytes to the thread's running total while a scope is open, that is while depth is above
// zero; outside a scope each call is checked alone and nothing adds up. The test is written as
// before <= max - bytes so it cannot wrap: with used at max - 10, a charge of 10 passes and a
// charge of 11 is reported.
bool TDChargeDefaultData(uint64_t bytes, const char* what) {
  using tddata_detail::tDefaultData;
  const uint64_t before = tDefaultData.depth > 0 ? tDefaultData.used : 0;
  if (bytes <= kMaxDefaultDataBytes && before <= kMaxDefaultDataBytes - bytes) {
    if (tDefaultData.depth > 0) tDefaultData.used = before + bytes;
    return true;
  }
  DebugStream ds(__FILE__, __LINE__, kDbgError, kIdDefaultDataTooLarge);
  ds << what << ": default data of " << static_cast<long long>(bytes) << " bytes after "
     << static_cast<long long>(before) << " passes the " << kMaxDefaultDataBytes << " bytes one datum may hold";
  ds.Process();
  return false;
}

ZvErr SetArraySizeFromTDR(const TDR& eltType, int32_t n, uint8_t*** handle, uint32_t count, int32_t keepEmpty) {
  return SetArraySizeFromTDR2(eltType, n, handle, count, keepEmpty, 0);
}

ZvErr VectorSetSize(const TDR& eltType, uint8_t*** handle, int32_t count) {
  // A negative count is refused before it is cast to unsigned.
  if (!handle || count < 0) return kBadArgument;
  const ZvErr err = SetArraySizeFromTDR2(eltType, 1, handle, static_cast<uint32_t>(count), 0, 0);
  if (err) return err;
  // A count of 0 on a null handle leaves it null, so there is no word to write.
  if (*handle) SizeWords(*handle)[0] = count;
  return kNoError;
}

ZvErr VectorResizeTDR(const TDR& eltType, uint8_t*** handle, uint8_t** other) {
  // The count comes from the other array's first size word, and a null other means empty.
  return VectorSetSize(eltType, handle, other ? SizeWords(other)[0] : 0);
}

int32_t TDContainsBoundedOrFixed(const TDR& type) {
  const bool nested = type.IsClust() || type.IsRepeatedBlock();
  return type.TraverseTDR(&BoundedOrFixedVisitor, nullptr, nested ? &RecurseAlways : &RecurseNever) ? 1 : 0;
}

int32_t NeedsInflateForArrayElts(const TDR& eltType) {
  const int32_t walk = TDContainsBoundedOrFixed(eltType);
  // The type walk answers first; the installed predicate is asked only when there is one.
  if (!gNeedsInflateProc) return walk;
  return (walk || gNeedsInflateProc(eltType)) ? 1 : 0;
}

void SetNeedsInflateForArrayEltsProc(NeedsInflateForArrayEltsProc proc) { gNeedsInflateProc = proc; }

// --- Copies into existing data --------------------------------------------------

ZvErr CopyLStr(LStrHandle src, LStrHandle* dst) {
  if (!dst) return kBadArgument;
  const int32_t len = LStrCount(src);
  // A negative count word in the source is refused before any size is computed.
  if (len < 0) return kBadArgument;
  if (!*dst) {
    if (len == 0) return kNoError;
    *dst = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(len) + 4));
    if (!*dst) return kOutOfMemory;
  } else if (HandleBytes(*dst) != static_cast<uint32_t>(len) + 4) {
    const ZvErr err = DSSetHandleSize(reinterpret_cast<UHandle>(*dst), static_cast<uint32_t>(len) + 4);
    if (err) return err;
  }
  // memmove also allows src and dst to be the same handle.
  if (len) std::memmove((**dst)->str, (*src)->str, static_cast<size_t>(len));
  (**dst)->cnt = len;
  return kNoError;
}

ZvErr CopySString(const substring* src, LStrHandle* dst) {
  if (!dst || !src || src->length < 0) return kBadArgument;
  const int32_t len = src->length;
  // Only contiguous substrings (stride 1) are copied, and an empty one needs no data pointer.
  if (len > 0 && (!src->dataPtr || src->stride != 1)) return kBadArgument;
  if (!*dst) {
    if (len == 0) return kNoError;
    *dst = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(len) + 4));
    if (!*dst) return kOutOfMemory;
    std::memcpy((**dst)->str, src->dataPtr, static_cast<size_t>(len));
    (**dst)->cnt = len;
    return kNoError;
  }
  uint8_t* text = (**dst)->str;
  const int32_t own = (**dst)->cnt;
  if (len > 0 && src->dataPtr >= text && src->dataPtr < text + own) {
    // The source views the destination's own text: move it down in place.
    // Bytes beyond the destination's text are not the destination's.
    if (src->dataPtr + len > text + own) return kBadArgument;
    if (src->dataPtr != text) std::memmove(text, src->dataPtr, static_cast<size_t>(len));
    (**dst)->cnt = len;
    // The handle shrinks only after the text has moved to the front and the count is updated, so
    // the kept bytes survive.
    return DSSetHandleSize(reinterpret_cast<UHandle>(*dst), static_cast<uint32_t>(len) + 4);
  }
  if (HandleBytes(*dst) != static_cast<uint32_t>(len) + 4) {
    const ZvErr err = DSSetHandleSize(reinterpret_cast<UHandle>(*dst), static_cast<uint32_t>(len) + 4);
    if (err) return err;
  }
  if (len) std::memcpy((**dst)->str, src->dataPtr, static_cast<size_t>(len));
  (**dst)->cnt = len;
  return kNoError;
}

namespace {

// The shared part of the two bounded/fixed copies once the source bytes are
// known; `tooSmall` is the answer when the preallocated block is too small.
ZvErr CopyIntoBndFix(const uint8_t* bytes, int32_t length, LStrHandle* dst, int32_t lengthWord, ZvErr tooSmall,
                     bool fromLStr, int32_t stride) {
  if (!dst) return kBadArgument;
  // The low 31 bits of lengthWord are the length L the type expects; the top bit, unless the word
  // is -1, marks a fixed string.
  const uint32_t L = static_cast<uint32_t>(lengthWord) & 0x7FFFFFFFu;
  const uint32_t size = HandleBytes(*dst);
  // Capacity leaves out the 4-byte count word; a null destination has 0 capacity, so only L of 0
  // passes with it.
  const uint32_t capacity = size >= 4 ? size - 4 : 0;
  if (L > capacity) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4c0104,
              "Preallocated string exists whose type thinks it needs more memory than what is preallocated.");
    return tooSmall;
  }
  if (!*dst) return kNoError;
  if (fromLStr && L == 0) DbgReport(__FILE__, __LINE__, kDbgInfo2, 0x7d4c0105, "empty bound/fixed string alloc'd?");
  if (!fromLStr && stride != 1) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x7d4c0106);
    ds << "substring stride=" << stride << "?";
    ds.Process();
    return kBadArgument;
  }
  const uint32_t available = length > 0 ? static_cast<uint32_t>(length) : 0;
  // At most L bytes are copied: a 10-byte source into L of 6 keeps the first 6.
  const uint32_t m = available < L ? available : L;
  if (m) std::memmove((**dst)->str, bytes, m);
  const bool fixed = lengthWord != -1 && (static_cast<uint32_t>(lengthWord) & 0x80000000u) != 0;
  if (!fixed) {
    (**dst)->cnt = static_cast<int32_t>(m);
    return kNoError;
  }
  // Fixed strings keep a count of L and pad with zeros, so L of 8 and a 3-byte source clear bytes
  // 3 to 7; the count word must already equal L unless L is 0.
  if (L == 0 || static_cast<uint32_t>((**dst)->cnt) == L) {
    std::memset((**dst)->str + m, 0, L - m);
    return kNoError;
  }
  DbgReport(__FILE__, __LINE__, kDbgError, 0x7d4c0107, "fixed string len prealloc'd wrong?");
  return kBadArgument;
}

}  // namespace

ZvErr CopyBndFixString(LStrHandle src, LStrHandle* dst, int32_t lengthWord) {
  const int32_t len = LStrCount(src);
  // A null or empty source copies nothing but still sets a bounded count to 0 or pads a fixed
  // string.
  return CopyIntoBndFix(len > 0 ? (*src)->str : nullptr, len, dst, lengthWord, kBadArgument, true, 1);
}

ZvErr CopySBndFixString(const substring* src, LStrHandle* dst, int32_t lengthWord) {
  if (!src || src->length < 0 || (src->length > 0 && !src->dataPtr)) return kBadArgument;
  // Here a preallocated block that is too small answers out of memory, where CopyBndFixString
  // answers bad argument.
  return CopyIntoBndFix(src->dataPtr, src->length, dst, lengthWord, kOutOfMemory, false, src->stride);
}

ZvErr CopyPath(PathRef* src, PathRef** dst) {
  // A null source is copied as a default-constructed path, so the destination is still converted.
  if (src) return src->ConvertToPath(dst);
  const PathRef empty;
  return empty.ConvertToPath(dst);
}

ZvErr CopyFlatArray(int32_t headerBytes, UHandle src, UHandle* dst, int32_t n, int32_t eltSize) {
  if (!dst) return kBadArgument;
  const HandleAllocationInterface& alloc = TDGetHandleAllocInterface();
  // A null source disposes of the destination through the current allocation interface and leaves
  // it null.
  if (!src) {
    if (!*dst) return kNoError;
    const ZvErr err = alloc.Dispose(*dst);
    *dst = nullptr;
    return err;
  }
  if (headerBytes < 0 || eltSize < 0 || n < 0) return kBadArgument;
  int32_t over = 0;
  const int32_t count = NArrayElts(n, reinterpret_cast<const int32_t*>(*src), &over);
  if (over) return kOutOfMemory;
  // Example: 8 header bytes with size words {3, 4} and eltSize 2 give 8 + 24 = 32 bytes, copied
  // from the source in a single move, size words included.
  const uint64_t total = static_cast<uint64_t>(headerBytes) + static_cast<uint64_t>(count) * static_cast<uint64_t>(eltSize);
  if (total >= 0x40000000u) return kOutOfMemory;
  // The source block must hold what its size words claim.
  if (DSGetHandleSize(src) < total) return kBadArgument;
  const ZvErr err = alloc.Resize(dst, static_cast<uint32_t>(total));
  if (err) return err;
  if (total) std::memmove(**dst, *src, static_cast<size_t>(total));
  return kNoError;
}

// --- Handle allocation ------------------------------------------------------------

void SetQXHandleAllocInterfaceMgr(IQXHandleAllocInterfaceManagerForTyphold* manager) {
  gHandleAllocManager = manager;
  if (!manager) return;
  const HandleAllocationInterface* alloc = manager->GetHandleAllocationInterface();
  if (alloc) gHandleAlloc = alloc;
}

const HandleAllocationInterface& TDGetHandleAllocInterface() {
  return gHandleAlloc ? *gHandleAlloc : NormalInterface();
}

// --- Numeric conversion and sizes ---------------------------------------------------

void ConvertNumTDR(const TDR& srcType, const void* src, const TDR& dstType, void* dst, int32_t mode) {
  // When both types are basic numerics they convert by code first; if both are also numeric, the
  // TDRNumeric path below runs as well.
  if (srcType.IsBasicNumeric() && dstType.IsBasicNumeric()) {
    ConvertNum(srcType.GetTypeCode(), src, dstType.GetTypeCode(), dst);
  }
  if (!srcType.IsNumeric() || !dstType.IsNumeric()) return;
  const TDRNumeric from(srcType);
  const TDRNumeric to(dstType);
  // The source side tries first, and only if it declines does the destination side convert.
  if (!from.ConvertToNumeric(src, to, dst, mode)) to.ConvertFromNumeric(from, src, dst, mode);
}

uint32_t FlatSizeTDR(const TDR& type, const void* data, uint32_t version, const Endianizer* endianizer,
                     bool sizeOnly, StringDataConversionOptions strings) {
  // The writer has no output and only measures; sizeOnly adds the flag for sizing without data,
  // which is how MinFlatSizeTDR works from null data.
  QXDataWriter writer(nullptr, version, strings, endianizer, sizeOnly ? kWriterDeterminingSizeWithoutData : 0);
  return type.FlatDataSize(&writer, data);
}

uint32_t MinFlatSizeTDR(const TDR& type, QXDataReader* reader) {
  return FlatSizeTDR(type, nullptr, reader->GetVersion(), reader->GetEndianizer(), true,
                     reader->GetStringDataConversionOptions());
}

bool FlatCountFits(QXDataReader* reader, int32_t count, uint32_t minBytes) {
  // A count that is zero or negative, or minBytes of 0 or 0xFFFFFFFF, skips the reader's check and
  // passes.
  if (count <= 0 || minBytes == 0 || minBytes == 0xFFFFFFFFu) return true;
  return reader->CheckCountFits(count, minBytes);
}
