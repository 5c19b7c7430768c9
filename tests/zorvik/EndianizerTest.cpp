// Byte-order converters and the binary128 stream form of the extended value.
#include "zorvik/Endianizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "TestSupport.h"

using qxtest::Bytes;
using qxtest::Hex;

namespace {

Extended80 Ext(uint16_t signExponent, uint64_t significand) {
  Extended80 x;
  x.Set(signExponent, significand);
  return x;
}

std::string StdHex(const Extended80& x) {
  uint8_t out[16];
  std::memset(out, 0xcc, sizeof out);
  XToStd(&x, out);
  return Hex(out, sizeof out);
}

const uint8_t kSource[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                             0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};

}  // namespace

TEST(ExtendedStdForm, KnownValuesGiveTheirBytes) {
  struct Case {
    const char* name;
    uint16_t se;
    uint64_t sig;
    const char* stream;
  } cases[] = {
      {"1.0", 0x3fff, 0x8000000000000000ull, "3F FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"-0.0", 0x8000, 0, "80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"+0.0", 0x0000, 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"-1.5", 0xbfff, 0xc000000000000000ull, "BF FF 80 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      // the lowest significand bit lands in the last fraction byte of the top 64
      {"1+2^-63", 0x3fff, 0x8000000000000001ull, "3F FF 00 00 00 00 00 00 00 02 00 00 00 00 00 00"},
      {"+inf", 0x7fff, 0x8000000000000000ull, "7F FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"-inf", 0xffff, 0x8000000000000000ull, "FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"quiet NaN", 0x7fff, 0xc000000000000000ull, "7F FF 80 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      // a denormal keeps its significand as it stands (no integer bit to drop)
      {"denormal", 0x0000, 0x0000000000000001ull, "00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00"},
      {"largest denormal", 0x0000, 0x7fffffffffffffffull, "00 00 7F FF FF FF FF FF FF FF 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StdHex(Ext(c.se, c.sig)), c.stream);
  }
}

TEST(ExtendedStdForm, RoundTripIsExactForNormalSubnormalInfiniteAndNaN) {
  struct Case {
    const char* name;
    uint16_t se;
    uint64_t sig;
  } cases[] = {
      {"1.0", 0x3fff, 0x8000000000000000ull},
      {"pi", 0x4000, 0xc90fdaa22168c235ull},
      {"smallest normal", 0x0001, 0x8000000000000000ull},
      {"largest normal", 0x7ffe, 0xffffffffffffffffull},
      {"-tiny normal", 0x8001, 0xffffffffffffffffull},
      {"smallest denormal", 0x0000, 0x0000000000000001ull},
      {"largest denormal", 0x0000, 0x7fffffffffffffffull},
      {"-denormal", 0x8000, 0x0123456789abcdefull},
      {"+0", 0x0000, 0},
      {"-0", 0x8000, 0},
      {"+inf", 0x7fff, 0x8000000000000000ull},
      {"-inf", 0xffff, 0x8000000000000000ull},
      {"quiet NaN", 0x7fff, 0xc000000000000000ull},
      {"signalling NaN", 0x7fff, 0x8000000000000001ull},
      {"NaN payload", 0xffff, 0xdeadbeefcafef00dull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extended80 in = Ext(c.se, c.sig);
    uint8_t stream[16];
    XToStd(&in, stream);
    Extended80 out;
    std::memset(&out, 0xcc, sizeof out);
    StdToX(stream, &out);
    EXPECT_EQ(Hex(&out, 10), Hex(&in, 10));
  }
}

TEST(ExtendedStdForm, ReadingTruncatesAndIgnoresTheLowBytes) {
  // 1 + 2^-64 + the low 48 bits: the bits that do not fit are dropped, not rounded.
  std::vector<uint8_t> s = Bytes("3F FF 00 00 00 00 00 00 00 01 FF FF FF FF FF FF");
  Extended80 x;
  StdToX(s.data(), &x);
  EXPECT_EQ(x.SignExponent(), 0x3fff);
  EXPECT_EQ(x.Significand(), 0x8000000000000000ull);
}

TEST(ExtendedStdForm, NaNWhosePayloadDoesNotFitStaysNaN) {
  // Read from a producer with more fraction bits than the extended value has:
  // truncating the payload must not turn the NaN into an infinity.
  for (const char* text : {"7F FF 00 00 00 00 00 00 00 00 00 00 00 00 00 01",
                           "FF FF 00 00 00 00 00 00 00 01 00 00 00 00 00 00"}) {
    SCOPED_TRACE(text);
    std::vector<uint8_t> s = Bytes(text);
    Extended80 x;
    StdToX(s.data(), &x);
    EXPECT_EQ(x.SignExponent() & 0x7fff, 0x7fff);
    EXPECT_EQ(x.SignExponent() & 0x8000, s[0] & 0x80 ? 0x8000 : 0);
    EXPECT_NE(x.Significand(), 0x8000000000000000ull) << "read as an infinity";
  }
  // A genuine infinity is still one.
  std::vector<uint8_t> inf = Bytes("7F FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  Extended80 x;
  StdToX(inf.data(), &x);
  EXPECT_EQ(x.Significand(), 0x8000000000000000ull);
}

TEST(ExtendedStdForm, MatchesTheProcessorsOwnExtendedForFinitesAndInfinities) {
  // The in-memory layout is the x87 one; the host's long double (x87 on both
  // targets) serves only as an independent witness here.
  for (double d : {1.0, -2.5, 3.0e-300, 6.02e23, HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(d);
    long double ld = d;
    Extended80 x;
    std::memcpy(&x, &ld, sizeof x);
    uint8_t stream[16];
    XToStd(&x, stream);
    Extended80 back;
    StdToX(stream, &back);
    long double r = 0;
    std::memcpy(&r, &back, sizeof back);
    EXPECT_EQ(static_cast<double>(r), d);
  }
}

// --- Converters -------------------------------------------------------------------

struct ConverterCase {
  const char* name;
  const Endianizer* (*get)();
  bool swapping;
  size_t extendedStreamSize;
};

const ConverterCase kConverters[] = {
    {"non-swapping", NonSwappingEndianizerInstance, false, 16},
    {"swapping", SwappingEndianizerInstance, true, 16},
    {"native", NativeEndianizerInstance, false, 10},
};

TEST(Endianizer, Get16AndGet32ReadInTheConvertersOrder) {
  const uint8_t bytes[4] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(SwappingEndianizerInstance()->Get32(bytes), 0x01020304u);
  EXPECT_EQ(NonSwappingEndianizerInstance()->Get32(bytes), 0x04030201u);
  EXPECT_EQ(NativeEndianizerInstance()->Get32(bytes), 0x04030201u);
  EXPECT_EQ(SwappingEndianizerInstance()->Get16(bytes), 0x0102u);
  EXPECT_EQ(NonSwappingEndianizerInstance()->Get16(bytes), 0x0201u);
  EXPECT_EQ(NativeEndianizerInstance()->Get16(bytes), 0x0201u);
}

TEST(Endianizer, CopiesOfEveryWidth) {
  using CopyFn = void (Endianizer::*)(const void*, void*) const;
  struct Width {
    const char* name;
    CopyFn copy;
    size_t size;
  } widths[] = {
      {"Copy16", &Endianizer::Copy16, 2},   {"Copy32", &Endianizer::Copy32, 4},
      {"Copy64", &Endianizer::Copy64, 8},   {"Copy128", &Endianizer::Copy128, 16},
      {"Copy16b", &Endianizer::Copy16b, 2}, {"Copy32b", &Endianizer::Copy32b, 4},
      {"Copy64b", &Endianizer::Copy64b, 8}, {"CopyExtendedRaw", &Endianizer::CopyExtendedRaw, 16},
  };
  for (const ConverterCase& c : kConverters) {
    for (const Width& w : widths) {
      SCOPED_TRACE(std::string(c.name) + " " + w.name);
      uint8_t dst[17];
      std::memset(dst, 0xee, sizeof dst);
      (c.get()->*w.copy)(kSource, dst);
      std::vector<uint8_t> expected(kSource, kSource + w.size);
      if (c.swapping) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(Hex(dst, w.size), Hex(expected));
      EXPECT_EQ(dst[w.size], 0xee) << "wrote past the value";
    }
  }
}

TEST(Endianizer, CopyInPlaceConvertsTheValue) {
  uint8_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SwappingEndianizerInstance()->Copy64(v, v);
  EXPECT_EQ(Hex(v, 8), "08 07 06 05 04 03 02 01");
}

TEST(Endianizer, KindsAndStreamSizes) {
  for (const ConverterCase& c : kConverters) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.get()->IsSwapping(), c.swapping);
    EXPECT_EQ(c.get()->ExtendedStreamSize(), c.extendedStreamSize);
    EXPECT_EQ(c.get(), c.get()) << "one instance per process";
  }
}

TEST(Endianizer, ExtendedStreamFormOfOne) {
  Extended80 one = Ext(0x3fff, 0x8000000000000000ull);
  struct Case {
    const ConverterCase* conv;
    const char* stream;
  } cases[] = {
      {&kConverters[0], "00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF 3F"},
      {&kConverters[1], "3F FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {&kConverters[2], "00 00 00 00 00 00 00 80 FF 3F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conv->name);
    const Endianizer* e = c.conv->get();
    uint8_t stream[16];
    e->ExtendedToStream(&one, stream);
    EXPECT_EQ(Hex(stream, e->ExtendedStreamSize()), c.stream);
    Extended80 back;
    std::memset(&back, 0, sizeof back);
    e->ExtendedFromStream(stream, &back);
    EXPECT_EQ(Hex(&back, 10), Hex(&one, 10));
  }
}

TEST(Endianizer, NativeStreamFormIsTheRawTenBytes) {
  Extended80 x = Ext(0xc123, 0x0123456789abcdefull);  // not even a canonical value
  uint8_t stream[16];
  std::memset(stream, 0xee, sizeof stream);
  NativeEndianizerInstance()->ExtendedToStream(&x, stream);
  EXPECT_EQ(Hex(stream, 11), "EF CD AB 89 67 45 23 01 23 C1 EE");
}

namespace {

// A host's converter derived from the swapping one, which stores every
// number as 0xAB bytes.
class MarkingEndianizer : public _SwappingEndianizer {
 public:
  void Copy16(const void*, void* dst) const override { std::memset(dst, 0xAB, 2); }
  void Copy32(const void*, void* dst) const override { std::memset(dst, 0xAB, 4); }
  void Copy64(const void*, void* dst) const override { std::memset(dst, 0xAB, 8); }
};

}  // namespace

// Bulk copies move numbers themselves only for the library's own converters;
// any other converter, even one derived from those, moves every number.
TEST(Endianizer, NumbersMoveInBulkOnlyThroughTheLibrarysConverters) {
  const MarkingEndianizer marking;
  EXPECT_EQ(NumberByteOrderOf(SwappingEndianizerInstance()), NumberByteOrder::kReversed);
  EXPECT_EQ(NumberByteOrderOf(NonSwappingEndianizerInstance()), NumberByteOrder::kAsStored);
  EXPECT_EQ(NumberByteOrderOf(NativeEndianizerInstance()), NumberByteOrder::kAsStored);
  EXPECT_EQ(NumberByteOrderOf(&marking), NumberByteOrder::kOwn);
  EXPECT_EQ(NumberByteOrderOf(nullptr), NumberByteOrder::kOwn);

  const uint8_t values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const Endianizer* converter;
    size_t width;
    const char* bytes;
  } cases[] = {{SwappingEndianizerInstance(), 2, "02 01"},
               {SwappingEndianizerInstance(), 4, "04 03 02 01"},
               {SwappingEndianizerInstance(), 8, "08 07 06 05 04 03 02 01"},
               {NonSwappingEndianizerInstance(), 4, "01 02 03 04"},
               {&marking, 2, "AB AB"},
               {&marking, 8, "AB AB AB AB AB AB AB AB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    uint8_t out[8] = {};
    CopyNumber(c.converter, NumberByteOrderOf(c.converter), values, out, c.width);
    EXPECT_EQ(Hex(out, c.width), c.bytes);
  }
  uint8_t swapped[8];
  CopyEachReversed(values, swapped, 2, 4);
  EXPECT_EQ(Hex(swapped, 8), "04 03 02 01 08 07 06 05");
}

// --- Encodings no arithmetic makes ---------------------------------------------------

namespace {

// The value an encoding stands for, from its fields alone (exponent 0 counts
// as 1, the integer bit as it is stored); the host's long double (x87 on
// both targets) holds every result exactly.
long double ValueOfFields(uint16_t se, uint64_t sig) {
  const int32_t exponent = se & 0x7fff;
  const long double magnitude =
      std::ldexp(static_cast<long double>(sig), (exponent ? exponent : 1) - 16383 - 63);
  return (se & 0x8000) ? -magnitude : magnitude;
}

long double AsLongDouble(const Extended80& x) {
  long double v = 0;
  std::memcpy(&v, &x, sizeof x);
  return v;
}

struct EncodingCase {
  const char* name;
  uint16_t se;
  uint64_t sig;
  uint16_t canonicalSe;  // what every converter reads
  uint64_t canonicalSig;
};

const EncodingCase kEncodings[] = {
    // Unnormals: the integer bit clear under an exponent that is neither 0 nor 0x7fff.
    {"unnormal read from a stored variant", 0x137a, 0x69aa218200000000ull, 0x1379, 0xd354430400000000ull},
    {"unnormal, shift of 63", 0xc000, 0x0000000000000001ull, 0xbfc1, 0x8000000000000000ull},
    {"unnormal that just reaches exponent 1", 0x0002, 0x4000000000000000ull, 0x0001, 0x8000000000000000ull},
    {"unnormal that becomes a denormal", 0x0001, 0x4000000000000000ull, 0x0000, 0x4000000000000000ull},
    {"unnormal with too small an exponent", 0x8003, 0x0000f00000000001ull, 0x8000, 0x0003c00000000004ull},
    {"pseudo-zero", 0x8123, 0, 0x8000, 0},
    // The top exponent without the integer bit.
    {"pseudo-infinity", 0xffff, 0, 0xffff, 0xc000000000000000ull},
    {"pseudo-NaN", 0x7fff, 0x0000000000000123ull, 0x7fff, 0xc000000000000123ull},
    {"quiet pseudo-NaN", 0x7fff, 0x4000000000000001ull, 0x7fff, 0xc000000000000001ull},
    // Exponent 0 with the integer bit: the normal number of exponent 1.
    {"pseudo-denormal", 0x0000, 0x8000000000000001ull, 0x0001, 0x8000000000000001ull},
    {"negative pseudo-denormal", 0x8000, 0xffffffffffffffffull, 0x8001, 0xffffffffffffffffull},
    // Ordinary values stay as they are.
    {"1.0", 0x3fff, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull},
    {"-0", 0x8000, 0, 0x8000, 0},
    {"smallest denormal", 0x0000, 0x0000000000000001ull, 0x0000, 0x0000000000000001ull},
    {"largest denormal", 0x0000, 0x7fffffffffffffffull, 0x0000, 0x7fffffffffffffffull},
    {"largest normal", 0x7ffe, 0xffffffffffffffffull, 0x7ffe, 0xffffffffffffffffull},
    {"-inf", 0xffff, 0x8000000000000000ull, 0xffff, 0x8000000000000000ull},
    {"quiet NaN", 0x7fff, 0xc000000000000000ull, 0x7fff, 0xc000000000000000ull},
    {"signalling NaN", 0x7fff, 0x8000000000000001ull, 0x7fff, 0x8000000000000001ull},
};

}  // namespace

// The native stream form is the raw ten bytes, which may hold any encoding;
// what is read is the canonical encoding of the same value, or a quiet NaN
// for the encodings that stand for no number.
TEST(ExtendedEncodings, TheNativeConverterReadsTheCanonicalEncoding) {
  for (const EncodingCase& c : kEncodings) {
    SCOPED_TRACE(c.name);
    const Extended80 raw = Ext(c.se, c.sig);
    Extended80 read;
    std::memset(&read, 0xcc, sizeof read);
    NativeEndianizerInstance()->ExtendedFromStream(&raw, &read);
    const Extended80 canonical = Ext(c.canonicalSe, c.canonicalSig);
    EXPECT_EQ(Hex(&read, 10), Hex(&canonical, 10));
    if ((c.se & 0x7fff) != 0x7fff) {
      EXPECT_EQ(AsLongDouble(read), ValueOfFields(c.se, c.sig));
    }
  }
}

// The 16-byte form assumes the integer bit under a non-zero exponent, so the
// only other encoding it can bring in is exponent 0 with the top fraction bit.
TEST(ExtendedEncodings, TheStandardFormReadsAPseudoDenormalAsTheNormalItIs) {
  struct Case {
    const char* stream;
    uint16_t se;
    uint64_t sig;
  } cases[] = {
      {"00 00 80 00 00 00 00 00 00 01 00 00 00 00 00 00", 0x0001, 0x8000000000000001ull},
      {"80 00 FF FF FF FF FF FF FF FF 00 00 00 00 00 00", 0x8001, 0xffffffffffffffffull},
      {"00 00 40 00 00 00 00 00 00 00 00 00 00 00 00 00", 0x0000, 0x4000000000000000ull},  // a denormal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    std::vector<uint8_t> big = Bytes(c.stream);
    std::vector<uint8_t> little(big.rbegin(), big.rend());
    const Extended80 expected = Ext(c.se, c.sig);
    Extended80 x;
    SwappingEndianizerInstance()->ExtendedFromStream(big.data(), &x);
    EXPECT_EQ(Hex(&x, 10), Hex(&expected, 10));
    NonSwappingEndianizerInstance()->ExtendedFromStream(little.data(), &x);
    EXPECT_EQ(Hex(&x, 10), Hex(&expected, 10));
  }
}

// Whatever the bytes read natively held, writing what was read through any
// converter and reading it back gives the same encoding; an ordinary value is
// written byte for byte as before.
TEST(ExtendedEncodings, ReadWriteAndReadAgainGiveTheSameValue) {
  for (const EncodingCase& c : kEncodings) {
    const Extended80 raw = Ext(c.se, c.sig);
    Extended80 read;
    NativeEndianizerInstance()->ExtendedFromStream(&raw, &read);
    const bool ordinary = c.se == c.canonicalSe && c.sig == c.canonicalSig;
    for (const ConverterCase& conv : kConverters) {
      SCOPED_TRACE(std::string(c.name) + " through " + conv.name);
      uint8_t stream[16];
      conv.get()->ExtendedToStream(&read, stream);
      if (ordinary) {
        uint8_t before[16];
        if (conv.extendedStreamSize == 10) {
          std::memcpy(before, &raw, 10);
        } else {
          XToStd(&raw, before);
          if (!conv.swapping) std::reverse(before, before + 16);
        }
        EXPECT_EQ(Hex(stream, conv.extendedStreamSize), Hex(before, conv.extendedStreamSize));
      }
      Extended80 again;
      std::memset(&again, 0xcc, sizeof again);
      conv.get()->ExtendedFromStream(stream, &again);
      EXPECT_EQ(Hex(&again, 10), Hex(&read, 10));
    }
  }
}
