// Byte-order converters: the swapping, non-swapping and native Endianizer,
// and the binary128 stream form of the extended value (XToStd / StdToX).
//
// Readers and writers of flattened data hold a converter chosen by their
// caller and never look at the processor's byte order themselves.
#include "zorvik/Endianizer.h"

#include <cstring>
#include <typeinfo>

namespace {

constexpr uint16_t kExponentMask = 0x7fff;
constexpr uint64_t kIntegerBit = 0x8000000000000000ull;
constexpr uint64_t kQuietNaN = 0xc000000000000000ull;

void Reverse(const void* src, void* dst, size_t n) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t tmp[16];
  for (size_t i = 0; i < n; ++i) tmp[i] = s[n - 1 - i];
  std::memcpy(dst, tmp, n);  // src and dst may be the same place
}

}  // namespace

void XToStd(const Extended80* x, uint8_t* std16) {
  uint16_t se = x->SignExponent();
  uint64_t sig = x->Significand();
  // binary128 has a hidden integer bit; a denormal's significand has none to
  // drop, so it is stored as it stands.
  uint64_t fraction = (se & kExponentMask) != 0 ? sig << 1 : sig;
  std16[0] = static_cast<uint8_t>(se >> 8);
  std16[1] = static_cast<uint8_t>(se);
  for (int i = 0; i < 8; ++i) std16[2 + i] = static_cast<uint8_t>(fraction >> (56 - 8 * i));
  std::memset(std16 + 10, 0, 6);
}

void StdToX(const uint8_t* std16, Extended80* x) {
  uint16_t se = static_cast<uint16_t>((std16[0] << 8) | std16[1]);
  uint64_t f = 0;
  for (int i = 0; i < 8; ++i) f = (f << 8) | std16[2 + i];
  uint64_t sig = f;
  if ((se & kExponentMask) != 0) {
    sig = (f >> 1) | kIntegerBit;
    // A NaN whose payload lies only in the bits that do not fit would turn
    // into an infinity by truncation; it stays a (quiet) NaN instead.
    if ((se & kExponentMask) == kExponentMask && sig == kIntegerBit) {
      bool lowBits = (f & 1) != 0;
      for (int i = 10; i < 16 && !lowBits; ++i) lowBits = std16[i] != 0;
      if (lowBits) sig = kQuietNaN;
    }
  }
  // Exponent 0 with the top fraction bit set would be a pseudo-denormal.
  x->Set(se, sig);
  *x = x->Canonical();
}

// --- Non-swapping ------------------------------------------------------------

uint16_t _NonSwappingEndianizer::Get16(const void* src) const {
  uint16_t v;
  std::memcpy(&v, src, 2);
  return v;
}
uint32_t _NonSwappingEndianizer::Get32(const void* src) const {
  uint32_t v;
  std::memcpy(&v, src, 4);
  return v;
}
void _NonSwappingEndianizer::Copy16(const void* src, void* dst) const { std::memmove(dst, src, 2); }
void _NonSwappingEndianizer::Copy32(const void* src, void* dst) const { std::memmove(dst, src, 4); }
void _NonSwappingEndianizer::Copy64(const void* src, void* dst) const { std::memmove(dst, src, 8); }
void _NonSwappingEndianizer::Copy128(const void* src, void* dst) const { std::memmove(dst, src, 16); }
void _NonSwappingEndianizer::Copy16b(const void* src, void* dst) const { std::memmove(dst, src, 2); }
void _NonSwappingEndianizer::Copy32b(const void* src, void* dst) const { std::memmove(dst, src, 4); }
void _NonSwappingEndianizer::Copy64b(const void* src, void* dst) const { std::memmove(dst, src, 8); }
void _NonSwappingEndianizer::ExtendedFromStream(const void* stream, Extended80* x) const {
  uint8_t std16[kExtendedStdSize];
  Reverse(stream, std16, kExtendedStdSize);
  StdToX(std16, x);
}
void _NonSwappingEndianizer::ExtendedToStream(const Extended80* x, void* stream) const {
  uint8_t std16[kExtendedStdSize];
  XToStd(x, std16);
  Reverse(std16, stream, kExtendedStdSize);
}
void _NonSwappingEndianizer::CopyExtendedRaw(const void* src, void* dst) const { std::memmove(dst, src, 16); }
size_t _NonSwappingEndianizer::ExtendedStreamSize() const { return kExtendedStdSize; }
bool _NonSwappingEndianizer::IsSwapping() const { return false; }

// --- Swapping ------------------------------------------------------------------

uint16_t _SwappingEndianizer::Get16(const void* src) const {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  return static_cast<uint16_t>((s[0] << 8) | s[1]);
}
uint32_t _SwappingEndianizer::Get32(const void* src) const {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  return (uint32_t{s[0]} << 24) | (uint32_t{s[1]} << 16) | (uint32_t{s[2]} << 8) | s[3];
}
void _SwappingEndianizer::Copy16(const void* src, void* dst) const { Reverse(src, dst, 2); }
void _SwappingEndianizer::Copy32(const void* src, void* dst) const { Reverse(src, dst, 4); }
void _SwappingEndianizer::Copy64(const void* src, void* dst) const { Reverse(src, dst, 8); }
void _SwappingEndianizer::Copy128(const void* src, void* dst) const { Reverse(src, dst, 16); }
void _SwappingEndianizer::Copy16b(const void* src, void* dst) const { Reverse(src, dst, 2); }
void _SwappingEndianizer::Copy32b(const void* src, void* dst) const { Reverse(src, dst, 4); }
void _SwappingEndianizer::Copy64b(const void* src, void* dst) const { Reverse(src, dst, 8); }
void _SwappingEndianizer::ExtendedFromStream(const void* stream, Extended80* x) const {
  StdToX(static_cast<const uint8_t*>(stream), x);
}
void _SwappingEndianizer::ExtendedToStream(const Extended80* x, void* stream) const {
  XToStd(x, static_cast<uint8_t*>(stream));
}
void _SwappingEndianizer::CopyExtendedRaw(const void* src, void* dst) const { Reverse(src, dst, 16); }
size_t _SwappingEndianizer::ExtendedStreamSize() const { return kExtendedStdSize; }
bool _SwappingEndianizer::IsSwapping() const { return true; }

// --- Native --------------------------------------------------------------------

// The raw ten bytes may hold any encoding; what enters is canonical.
void _NativeEndianizer::ExtendedFromStream(const void* stream, Extended80* x) const {
  std::memmove(x, stream, sizeof(Extended80));
  *x = x->Canonical();
}
void _NativeEndianizer::ExtendedToStream(const Extended80* x, void* stream) const {
  std::memmove(stream, x, sizeof(Extended80));
}
size_t _NativeEndianizer::ExtendedStreamSize() const { return sizeof(Extended80); }

// --- Bulk copies -------------------------------------------------------------------

// By the exact class: a host's converter derived from one of these may move
// numbers its own way.
NumberByteOrder NumberByteOrderOf(const Endianizer* endianizer) {
  if (!endianizer) return NumberByteOrder::kOwn;
  // Nearly every stream converts through a shared instance, known by its
  // address without comparing type names.
  if (endianizer == SwappingEndianizerInstance()) return NumberByteOrder::kReversed;
  if (endianizer == NonSwappingEndianizerInstance() || endianizer == NativeEndianizerInstance()) {
    return NumberByteOrder::kAsStored;
  }
  const std::type_info& kind = typeid(*endianizer);
  if (kind == typeid(_SwappingEndianizer)) return NumberByteOrder::kReversed;
  if (kind == typeid(_NonSwappingEndianizer) || kind == typeid(_NativeEndianizer)) return NumberByteOrder::kAsStored;
  return NumberByteOrder::kOwn;
}
