// What the flex-data writer, reader and variant face share: the option word,
// the checked 32-bit counter that all size arithmetic of the writer goes
// through, the bulk element table and the flat-cluster layout of array
// elements, and the bound on nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "typhold/TD.h"
#include "typhold/VIFlexData.h"

namespace vyflex {

// The option word carried down the recursion.
inline constexpr uint32_t kOptTypes = 0x8000;        // write the type part
inline constexpr uint32_t kOptData = 0x4000;         // write the data part
inline constexpr uint32_t kOptPad = 0x2000;          // pad single bytes to even
inline constexpr uint32_t kOptElement = 0x0100;      // an element of an array or cluster
inline constexpr uint32_t kOptNoMDTHeader = 0x0080;  // reader: the measurement header is an attribute
inline constexpr uint32_t kOptSelfDescribing = 0x0040;
inline constexpr uint32_t kOptArrayElement = 0x0020;
// reader: the variants here were written without describing themselves
// (attribute values, array elements and what they hold)
inline constexpr uint32_t kOptPlainVariants = 0x0010;

// Arrays of this many dimensions or more are refused.
inline constexpr int32_t kMaxDims = 32;
// Values nested deeper than this (elements, nested variants, attribute
// values) are refused, so that no input or datum runs the stack out.
inline constexpr int32_t kMaxNesting = 200;

// The report of a field at an odd offset (no text).
inline constexpr uint32_t kIdOddField = 1;

// Thrown by a non-sticky counter that overflows.
class CVYOverflowException : public std::exception {};

// A signed 32-bit counter that detects overflow: a sticky one remembers it,
// a non-sticky one throws CVYOverflowException.
class CVYCheckedInt32 {
 public:
  explicit CVYCheckedInt32(int32_t value = 0, bool sticky = false) : m_value(value), m_overflowed(0), m_sticky(sticky) {}

  int32_t Value() const { return m_value; }
  bool Overflowed() const { return m_overflowed != 0; }

  CVYCheckedInt32& operator+=(int64_t n) { return Set(static_cast<int64_t>(m_value) + n); }
  CVYCheckedInt32& operator-=(int64_t n) { return Set(static_cast<int64_t>(m_value) - n); }
  CVYCheckedInt32& operator*=(int64_t n) { return Set(static_cast<int64_t>(m_value) * n); }
  int32_t operator++(int) {
    const int32_t old = m_value;
    Set(static_cast<int64_t>(m_value) + 1);
    return old;
  }

 private:
  CVYCheckedInt32& Set(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) {
      m_overflowed = 1;
      if (!m_sticky) throw CVYOverflowException();
      return *this;
    }
    m_value = static_cast<int32_t>(v);
    return *this;
  }

  int32_t m_value;
  uint8_t m_overflowed;
  uint8_t m_sticky;
};

// The bytes of a fixed-point value of this word length in the stream: the
// smallest of 1, 2, 4 and 8 that holds it.
inline int32_t StorageBytes(int32_t wl) { return wl <= 8 ? 1 : wl <= 16 ? 2 : wl <= 32 ? 4 : 8; }

// Counts the values a walk has nested in one another while it lives.
class NestingGuard {
 public:
  explicit NestingGuard(int32_t* depth) : m_depth(depth) { ++*m_depth; }
  ~NestingGuard() { --*m_depth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool TooDeep() const { return *m_depth > kMaxNesting; }

 private:
  int32_t* m_depth;
};

// One leaf of a flat cluster: its type code, its offset in a stream record
// and in memory, and its bytes in the stream.
struct FlatLeaf {
  int16_t code;
  int32_t streamOffset;
  int32_t memoryOffset;
  int32_t streamSize;
};

struct FlatLayout {
  std::vector<FlatLeaf> leaves;
  int32_t recordSize = 0;
};

// The stream bytes of one array element that the bulk paths copy without
// recursion: 8-bit integers and booleans 1, 16-bit 2, 32-bit 4, 64-bit 8,
// timestamps 16; 0 for any other element (flat clusters included).
int32_t BulkElementSize(const TDR& type);
// The layout of an array element that is a flat cluster (every leaf, through
// nested clusters, a numeric or boolean of the bulk table or a timestamp; at
// most 64 leaves); false for any other type.
bool FlatClusterLayout(const TDR& type, FlatLayout* layout);

// Copies an n0 x n1 block of elements of S bytes between two layouts, the
// element (i, j) from src + i * srcI + j * srcJ to dst + i * dstI + j * dstJ:
// between a row-major array in memory and the stream's first-index-fastest
// order. Columns go in tiles, so that each pass over the rows reads and
// writes whole cache lines on both sides.
template <size_t S>
void CopyTransposed(uint8_t* dst, intptr_t dstI, intptr_t dstJ, const uint8_t* src, intptr_t srcI, intptr_t srcJ,
                    int32_t n0, int32_t n1) {
  constexpr int32_t kTile = S >= 8 ? 8 : 16;
  for (int32_t j0 = 0; j0 < n1; j0 += kTile) {
    const int32_t j1 = n1 - j0 < kTile ? n1 : j0 + kTile;
    for (int32_t i = 0; i < n0; ++i) {
      uint8_t* d = dst + i * dstI;
      const uint8_t* s = src + i * srcI;
      for (int32_t j = j0; j < j1; ++j) std::memcpy(d + j * dstJ, s + j * srcJ, S);
    }
  }
}

// The same for an element size of 1, 2, 4, 8 or 16 bytes; false for another.
inline bool CopyTransposed(int32_t size, uint8_t* dst, intptr_t dstI, intptr_t dstJ, const uint8_t* src,
                           intptr_t srcI, intptr_t srcJ, int32_t n0, int32_t n1) {
  switch (size) {
    case 1: CopyTransposed<1>(dst, dstI, dstJ, src, srcI, srcJ, n0, n1); return true;
    case 2: CopyTransposed<2>(dst, dstI, dstJ, src, srcI, srcJ, n0, n1); return true;
    case 4: CopyTransposed<4>(dst, dstI, dstJ, src, srcI, srcJ, n0, n1); return true;
    case 8: CopyTransposed<8>(dst, dstI, dstJ, src, srcI, srcJ, n0, n1); return true;
    case 16: CopyTransposed<16>(dst, dstI, dstJ, src, srcI, srcJ, n0, n1); return true;
    default: return false;
  }
}

}  // namespace vyflex
