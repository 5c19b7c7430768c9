// Byte-order converters and the stream form of the extended value.
//
// Every reader and writer of binary data converts numbers through an
// Endianizer passed in by its caller. Flattened data is big-endian unless the
// caller says otherwise; on this little-endian processor that is the swapping
// converter. The converter also fixes the stream form of the 80-bit extended
// value: IEEE binary128 (16 bytes) in the converter's byte order, or the raw
// ten bytes for the native converter. Every extended value a converter reads
// is canonical (Extended80::Canonical), whatever encoding the bytes held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zorvik/Extended80.h"

// The binary128 stream form of an extended value, big-endian: bytes 0-1 sign
// and exponent, bytes 2-9 the top 64 fraction bits, bytes 10-15 zero.
inline constexpr size_t kExtendedStdSize = 16;

void XToStd(const Extended80* x, uint8_t* std16);
// The value read is canonical.
void StdToX(const uint8_t* std16, Extended80* x);

class Endianizer {
 public:
  virtual ~Endianizer() = default;
  virtual uint16_t Get16(const void* src) const = 0;
  virtual uint32_t Get32(const void* src) const = 0;
  virtual void Copy16(const void* src, void* dst) const = 0;
  virtual void Copy32(const void* src, void* dst) const = 0;
  virtual void Copy64(const void* src, void* dst) const = 0;
  virtual void ExtendedFromStream(const void* stream, Extended80* x) const = 0;
  virtual void Copy128(const void* src, void* dst) const = 0;
  virtual void Copy16b(const void* src, void* dst) const = 0;
  virtual void Copy32b(const void* src, void* dst) const = 0;
  virtual void Copy64b(const void* src, void* dst) const = 0;
  virtual void ExtendedToStream(const Extended80* x, void* stream) const = 0;
  // One stored extended value (its 16-byte stream slot) copied.
  virtual void CopyExtendedRaw(const void* src, void* dst) const = 0;
  virtual size_t ExtendedStreamSize() const = 0;
  virtual bool IsSwapping() const = 0;
};

// Memory order: little-endian streams on this processor.
class _NonSwappingEndianizer : public Endianizer {
 public:
  uint16_t Get16(const void* src) const override;
  uint32_t Get32(const void* src) const override;
  void Copy16(const void* src, void* dst) const override;
  void Copy32(const void* src, void* dst) const override;
  void Copy64(const void* src, void* dst) const override;
  void ExtendedFromStream(const void* stream, Extended80* x) const override;
  void Copy128(const void* src, void* dst) const override;
  void Copy16b(const void* src, void* dst) const override;
  void Copy32b(const void* src, void* dst) const override;
  void Copy64b(const void* src, void* dst) const override;
  void ExtendedToStream(const Extended80* x, void* stream) const override;
  void CopyExtendedRaw(const void* src, void* dst) const override;
  size_t ExtendedStreamSize() const override;
  bool IsSwapping() const override;
};

// Reversed byte order: big-endian streams on this processor.
class _SwappingEndianizer : public Endianizer {
 public:
  uint16_t Get16(const void* src) const override;
  uint32_t Get32(const void* src) const override;
  void Copy16(const void* src, void* dst) const override;
  void Copy32(const void* src, void* dst) const override;
  void Copy64(const void* src, void* dst) const override;
  void ExtendedFromStream(const void* stream, Extended80* x) const override;
  void Copy128(const void* src, void* dst) const override;
  void Copy16b(const void* src, void* dst) const override;
  void Copy32b(const void* src, void* dst) const override;
  void Copy64b(const void* src, void* dst) const override;
  void ExtendedToStream(const Extended80* x, void* stream) const override;
  void CopyExtendedRaw(const void* src, void* dst) const override;
  size_t ExtendedStreamSize() const override;
  bool IsSwapping() const override;
};

// Memory order with the extended value kept in its raw ten bytes.
class _NativeEndianizer : public _NonSwappingEndianizer {
 public:
  void ExtendedFromStream(const void* stream, Extended80* x) const override;
  void ExtendedToStream(const Extended80* x, void* stream) const override;
  size_t ExtendedStreamSize() const override;
};

namespace endianizer_detail {
// Storage that builds its object at compile time and never destroys it.
template <class T>
union Immortal {
  constexpr Immortal() : object() {}
  ~Immortal() {}
  T object;
};
extern const Immortal<_NativeEndianizer> gNative;
extern const Immortal<_NonSwappingEndianizer> gNonSwapping;
extern const Immortal<_SwappingEndianizer> gSwapping;
}  // namespace endianizer_detail

// The process-wide instances. A converter holds no state, so each is made
// before any code of the process runs and is never destroyed: every stream,
// and every static object that converts data while the process ends, finds it
// at the same address without a check, whatever the core's stops and starts.
inline const Endianizer* NativeEndianizerInstance() { return &endianizer_detail::gNative.object; }
inline const Endianizer* NonSwappingEndianizerInstance() { return &endianizer_detail::gNonSwapping.object; }
inline const Endianizer* SwappingEndianizerInstance() { return &endianizer_detail::gSwapping.object; }
// The converter of big-endian streams, the default everywhere.
inline const Endianizer* BigEndianizer() { return SwappingEndianizerInstance(); }

// How a converter moves the bytes of plain numbers (integers and the 32- and
// 64-bit floats): as they are stored, reversed, or only through its own
// operations (any converter that is not one of the three above, whatever it
// derives from). Bulk copies of numbers use the first two answers and call
// the converter for each value otherwise.
enum class NumberByteOrder { kAsStored, kReversed, kOwn };
NumberByteOrder NumberByteOrderOf(const Endianizer* endianizer);

namespace endianizer_detail {
inline uint16_t Reversed(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Reversed(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Reversed(uint64_t v) { return __builtin_bswap64(v); }
template <class T>
inline void CopyEachReversedAs(const uint8_t* s, uint8_t* d, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, s + sizeof(T) * i, sizeof v);
    v = Reversed(v);
    std::memcpy(d + sizeof(T) * i, &v, sizeof v);
  }
}
}  // namespace endianizer_detail

// Copies count values of width bytes (1, 2, 4 or 8) from src to dst, the
// bytes of each value reversed. The blocks must not overlap.
inline void CopyEachReversed(const void* src, void* dst, size_t count, size_t width) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  switch (width) {
    case 2:
      endianizer_detail::CopyEachReversedAs<uint16_t>(s, d, count);
      break;
    case 4:
      endianizer_detail::CopyEachReversedAs<uint32_t>(s, d, count);
      break;
    case 8:
      endianizer_detail::CopyEachReversedAs<uint64_t>(s, d, count);
      break;
    default:
      if (count) std::memcpy(d, s, count * width);
      break;
  }
}

// One number of width bytes (2, 4 or 8) through a converter whose byte order
// for plain numbers is `order` (NumberByteOrderOf): moved directly when it is
// known, else by the converter.
inline void CopyNumber(const Endianizer* e, NumberByteOrder order, const void* src, void* dst, size_t width) {
  if (order == NumberByteOrder::kReversed) {
    CopyEachReversed(src, dst, 1, width);
  } else if (order == NumberByteOrder::kAsStored) {
    std::memmove(dst, src, width);
  } else if (width == 2) {
    e->Copy16(src, dst);
  } else if (width == 4) {
    e->Copy32(src, dst);
  } else {
    e->Copy64(src, dst);
  }
}
