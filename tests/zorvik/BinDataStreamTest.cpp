// The binary data reader and writer over every buffer kind: byte order of every
// width, strings, the sticky status and reads past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"

using qxtest::Bytes;
using qxtest::Hex;

namespace {

// Copies out everything the buffer holds, or gives an empty vector while it has no handle yet.
// Passing 0 to GetHandle leaves the handle with the buffer, which still frees it; a nonzero
// argument hands it over, as the handle hand-over test shows.
std::vector<uint8_t> Written(HandleOutputBuf& buf) {
  UHandle h = buf.GetHandle(0);
  if (!h) return {};
  return std::vector<uint8_t>(*h, *h + DSGetHandleSize(h));
}

LStrHandle MakeLStr(const std::vector<uint8_t>& bytes) {
  // The handle is exactly a 4-byte count plus the text, so raising cnt afterwards makes a count
  // larger than the handle holds. The damaged-string tests rely on that. The caller disposes the
  // handle.
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(4 + bytes.size())));
  (*h)->cnt = static_cast<int32_t>(bytes.size());
  if (!bytes.empty()) std::memcpy((*h)->str, bytes.data(), bytes.size());
  return h;
}

// Pairs a converter with the byte order its output is expected in. The swapping converter is
// listed as big-endian and the native one as not, which matches a little-endian host.
struct Converter {
  const char* name;
  const Endianizer* (*get)();
  bool bigEndian;
};
const Converter kConverters[] = {
    {"big-endian", &BigEndianizer, true},
    {"swapping", &SwappingEndianizerInstance, true},
    {"non-swapping", &NonSwappingEndianizerInstance, false},
    {"native", &NativeEndianizerInstance, false},
};

}  // namespace

// Each write returns its byte count: 1+2+4+8+8+4+4 = 31 in all. The floats 1.0 appear as
// 3FF0000000000000 and 3F800000 in big-endian order. The four-character code goes out as a 32-bit
// value in the converter's order.
TEST(BinDataStream, EveryWidthInTheConvertersByteOrder) {
  for (const Converter& c : kConverters) {
    SCOPED_TRACE(c.name);
    // An initial room of 4 forces the handle to grow several times over the 31 bytes.
    HandleOutputBuf out(4);
    BinDataWriter w(&out, c.get());
    EXPECT_EQ(w.WriteU8(0x12), 1u);
    EXPECT_EQ(w.WriteI16(0x1234), 2u);
    EXPECT_EQ(w.WriteU32(0x12345678u), 4u);
    EXPECT_EQ(w.WriteU64(0x0102030405060708ull), 8u);
    EXPECT_EQ(w.WriteF64(1.0), 8u);
    EXPECT_EQ(w.WriteF32(1.0f), 4u);
    EXPECT_EQ(w.Write4Char(0x51584443u), 4u);
    ASSERT_EQ(w.GetError(), kNoError);
    std::vector<uint8_t> expect =
        c.bigEndian ? Bytes("12 1234 12345678 0102030405060708 3FF0000000000000 3F800000 51584443")
                    : Bytes("12 3412 78563412 0807060504030201 000000000000F03F 0000803F 43445851");
    std::vector<uint8_t> got = Written(out);
    EXPECT_EQ(Hex(got), Hex(expect));

    MemInputBuf in(got.data(), static_cast<uint32_t>(got.size()));
    BinDataReader r(&in, c.get());
    EXPECT_EQ(r.ReadU8(), 0x12);
    EXPECT_EQ(r.ReadI16(), 0x1234);
    EXPECT_EQ(r.ReadU32(), 0x12345678u);
    EXPECT_EQ(r.ReadU64(), 0x0102030405060708ull);
    EXPECT_EQ(r.ReadF64(), 1.0);
    EXPECT_EQ(r.ReadF32(), 1.0f);
    EXPECT_EQ(r.Read4Char(), 0x51584443u);
    EXPECT_EQ(r.GetError(), kNoError);
    // Position equal to size shows the reader consumed exactly what was written, with nothing left
    // over.
    EXPECT_EQ(in.GetPosition(), in.GetSize());
  }
}

// Values are written in two's complement, big-endian: -2 is FE, -3 is FFFD, and the smallest int32
// is 80000000.
TEST(BinDataStream, SignedValuesRoundTrip) {
  HandleOutputBuf out(0);
  BinDataWriter w(&out, BigEndianizer());
  w.WriteI8(-2);
  w.WriteI16(-3);
  w.WriteI32(std::numeric_limits<int32_t>::min());
  w.WriteI64(-5);
  std::vector<uint8_t> got = Written(out);
  EXPECT_EQ(Hex(got), Hex(Bytes("FE FFFD 80000000 FFFFFFFFFFFFFFFB")));
  MemInputBuf in(got.data(), static_cast<uint32_t>(got.size()));
  BinDataReader r(&in, BigEndianizer());
  EXPECT_EQ(r.ReadI8(), -2);
  EXPECT_EQ(r.ReadI16(), -3);
  EXPECT_EQ(r.ReadI32(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(r.ReadI64(), -5);
}

// Exponent 0x3fff with only the top mantissa bit set is the 80-bit form of 1.0. The big-endian and
// non-swapping converters write a 16-byte field, and the native one writes the 10 raw bytes.
// Reading back must restore all 10 bytes of the value.
TEST(BinDataStream, ExtendedValueTakesTheConvertersStreamForm) {
  Extended80 one;
  one.Set(0x3fff, 0x8000000000000000ull);
  struct Case {
    const Endianizer* (*get)();
    const char* bytes;
  } cases[] = {
      {&BigEndianizer, "3FFF 0000000000000000 000000000000"},
      {&NonSwappingEndianizerInstance, "000000000000 0000000000000000 FF3F"},
      {&NativeEndianizerInstance, "0000000000000080 FF3F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    HandleOutputBuf out(0);
    BinDataWriter w(&out, c.get());
    w.WriteFX(one);
    std::vector<uint8_t> got = Written(out);
    EXPECT_EQ(Hex(got), Hex(Bytes(c.bytes)));
    MemInputBuf in(got.data(), static_cast<uint32_t>(got.size()));
    BinDataReader r(&in, c.get());
    Extended80 back = r.ReadFX();
    EXPECT_EQ(0, std::memcmp(back.bytes, one.bytes, 10));
  }
}

// The field is the count byte plus the text, rounded up to a multiple of pad. For example, length
// 2 with pad 2 is 3 rounded to 4, and length 3 with pad 4 is already 4. The writer returns the
// field size and the reader returns the text length.
TEST(BinDataStream, PascalStringsAtZeroOneAnd255Bytes) {
  struct Case {
    uint32_t length;
    uint32_t pad;
    uint32_t field;
  } cases[] = {{0, 1, 1}, {0, 2, 2}, {1, 1, 2}, {1, 2, 2}, {2, 2, 4}, {255, 1, 256}, {255, 2, 256}, {3, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, pad " << c.pad);
    uint8_t text[256];
    // Byte 0 is the count; the text follows from index 1.
    text[0] = static_cast<uint8_t>(c.length);
    for (uint32_t i = 1; i <= c.length; ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
    HandleOutputBuf out(0);
    BinDataWriter w(&out, BigEndianizer());
    EXPECT_EQ(w.WritePStr(text, c.pad), c.field);
    // Reading this marker right after ReadPStr proves the reader skipped the pad bytes too.
    w.WriteU8(0xEE);  // the marker must follow the padded field
    std::vector<uint8_t> got = Written(out);
    ASSERT_EQ(got.size(), c.field + 1);
    EXPECT_EQ(0, std::memcmp(got.data(), text, c.length + 1));
    // Pad bytes between the text and the end of the field must be zero.
    for (uint32_t i = c.length + 1; i < c.field; ++i) EXPECT_EQ(got[i], 0);

    MemInputBuf in(got.data(), static_cast<uint32_t>(got.size()));
    BinDataReader r(&in, BigEndianizer());
    uint8_t back[256];
    EXPECT_EQ(r.ReadPStr(back, c.pad), c.length);
    EXPECT_EQ(0, std::memcmp(back, text, c.length + 1));
    EXPECT_EQ(r.ReadU8(), 0xEE);
    EXPECT_EQ(r.GetError(), kNoError);
  }
}

// Text longer than 255 characters is cut to the 255 a count byte can hold, so the field is 256
// bytes with pad 1.
TEST(BinDataStream, NarrowPascalStringIsCutAt255) {
  HandleOutputBuf out(0);
  BinDataWriter w(&out, BigEndianizer());
  w.WritePStrFromNarrow(std::string(300, 'x'), 1);
  std::vector<uint8_t> got = Written(out);
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got[0], 255);
  MemInputBuf in(got.data(), 256);
  BinDataReader r(&in, BigEndianizer());
  std::string back;
  EXPECT_EQ(r.ReadPStrAsNarrow(&back, 1), 255u);
  EXPECT_EQ(back, std::string(255, 'x'));
}

// A long string is a 4-byte big-endian count and then the bytes, with no padding. A null handle
// writes count 0, and reading count 0 gives a null handle rather than an empty one.
TEST(BinDataStream, LongStringsCountThenBytesAndNullAsEmpty) {
  LStrHandle abc = MakeLStr({'a', 'b', 'c'});
  HandleOutputBuf out(0);
  BinDataWriter w(&out, BigEndianizer());
  EXPECT_EQ(w.WriteLStr(abc), 7u);
  EXPECT_EQ(w.WriteLStr(nullptr), 4u);
  EXPECT_EQ(w.WriteLStrFromNarrow("de"), 6u);
  std::vector<uint8_t> got = Written(out);
  EXPECT_EQ(Hex(got), Hex(Bytes("00000003 616263 00000000 00000002 6465")));

  MemInputBuf in(got.data(), static_cast<uint32_t>(got.size()));
  BinDataReader r(&in, BigEndianizer());
  // The reader allocates this handle; the test disposes it below.
  LStrHandle back = r.ReadLStr();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ((*back)->cnt, 3);
  EXPECT_EQ(0, std::memcmp((*back)->str, "abc", 3));
  EXPECT_EQ(r.ReadLStr(), nullptr);  // count 0: no handle
  std::string de;
  EXPECT_EQ(r.ReadLStrAsNarrow(&de), 2u);
  EXPECT_EQ(de, "de");
  EXPECT_EQ(r.GetError(), kNoError);
  DSDisposeHandle(reinterpret_cast<UHandle>(back));
  DSDisposeHandle(reinterpret_cast<UHandle>(abc));
}

// A count larger than the handle holds is refused before any byte is reserved. The status becomes
// kBadArgument and the position stays 0.
TEST(BinDataStream, DamagedLongStringIsRefused) {
  LStrHandle bad = MakeLStr({'a'});
  (*bad)->cnt = 1000;  // more than the handle holds
  HandleOutputBuf out(0);
  BinDataWriter w(&out, BigEndianizer());
  EXPECT_EQ(w.WriteLStr(bad), 0u);
  EXPECT_EQ(w.GetError(), kBadArgument);
  EXPECT_EQ(out.GetPosition(), 0u);
  DSDisposeHandle(reinterpret_cast<UHandle>(bad));
}

TEST(BinDataStream, LongStringCountsTheInputCannotHoldGive116WithoutAllocating) {
  // Each count exceeds what follows it: FFFFFFFF and 80000000 with no bytes after them, 7FFFFFFF
  // with one byte, and 4 with only three.
  const char* cases[] = {"FFFFFFFF", "80000000", "7FFFFFFF 00", "00000004 616263"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    std::vector<uint8_t> bytes = Bytes(c);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    BinDataReader r(&in, BigEndianizer());
    EXPECT_EQ(r.ReadLStr(), nullptr);
    EXPECT_EQ(r.GetError(), kOutOfRange);
  }
}

// A null destination makes ReadBytes skip bytes and WriteBytes emit zeros.
TEST(BinDataStream, NullDestinationSkipsAndAlignPads) {
  std::vector<uint8_t> bytes = Bytes("01 02 03 04 05 06 07 08 09");
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  BinDataReader r(&in, BigEndianizer());
  EXPECT_EQ(r.ReadBytes(nullptr, 3), 3u);
  EXPECT_EQ(r.ReadU8(), 4);
  // Four bytes have been read, so position 4 is already aligned and nothing is skipped.
  r.Align(4);
  EXPECT_EQ(in.GetPosition(), 4u);
  r.ReadU8();
  // After the fifth byte, aligning to 4 skips from 5 to 8, so the next read gets the ninth byte,
  // 9.
  r.Align(4);
  EXPECT_EQ(r.ReadU8(), 9);
  EXPECT_EQ(r.GetError(), kNoError);

  HandleOutputBuf out(0);
  BinDataWriter w(&out, BigEndianizer());
  w.WriteU8(1);
  // Align returns the pad it wrote: 3 after one byte, then 0 once aligned.
  EXPECT_EQ(w.Align(4), 3u);
  EXPECT_EQ(w.Align(4), 0u);
  w.WriteBytes(nullptr, 2);
  EXPECT_EQ(Hex(Written(out)), "01 00 00 00 00 00");
}

// Every input buffer kind, cut short: the read fails with 116, later reads
// read nothing, and nothing beyond the buffer is touched (the asan build
// watches the last case's exact-size heap block).
TEST(BinDataStream, ReadsPastTheEndOfEveryInputKindAreStickyAndInBounds) {
  // need is the input size the read requires. The loop gives every shorter size, including zero.
  struct Read {
    const char* name;
    uint32_t need;
    void (*run)(BinDataReader&);
  } reads[] = {
      {"U16", 2, [](BinDataReader& r) { EXPECT_EQ(r.ReadU16(), 0); }},
      {"U32", 4, [](BinDataReader& r) { EXPECT_EQ(r.ReadU32(), 0u); }},
      {"U64", 8, [](BinDataReader& r) { EXPECT_EQ(r.ReadU64(), 0u); }},
      {"F64", 8, [](BinDataReader& r) { EXPECT_EQ(r.ReadF64(), 0.0); }},
      {"FX", 16, [](BinDataReader& r) { r.ReadFX(); }},
      {"Bytes", 5, [](BinDataReader& r) {
         // The destination is prefilled so a failed read can be shown to leave it untouched.
         uint8_t dst[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
         EXPECT_EQ(r.ReadBytes(dst, 5), 0u);
         EXPECT_EQ(dst[0], 0xAA);
       }},
      {"PStr", 4, [](BinDataReader& r) {
         uint8_t dst[256];
         // A failed Pascal-string read leaves an empty string, with count byte 0.
         EXPECT_EQ(r.ReadPStr(dst, 1), 0u);
         EXPECT_EQ(dst[0], 0);
       }},
  };
  for (const Read& rd : reads) {
    for (uint32_t have = 0; have < rd.need; ++have) {
      SCOPED_TRACE(testing::Message() << rd.name << " with " << have << " bytes");
      // The data: the PStr case claims 3 text bytes it does not have.
      std::vector<uint8_t> data(have, 0x03);
      // MemInputBuf over an exact-size heap block.
      {
        // A zero-byte input still gets a 1-byte block, so a zero-size allocation is never
        // requested. Every other block is exactly the data's size, so an overread leaves the
        // block.
        auto* block = static_cast<uint8_t*>(ZVMalloc(have ? have : 1));
        if (have) std::memcpy(block, data.data(), have);
        MemInputBuf in(block, have);
        BinDataReader r(&in, BigEndianizer());
        rd.run(r);
        EXPECT_EQ(r.GetError(), kOutOfRange);
        // Once the status is set, even a one-byte read that the input could satisfy returns 0.
        EXPECT_EQ(r.ReadU8(), 0);  // sticky: even a read that fits reads nothing
        EXPECT_EQ(r.GetError(), kOutOfRange);
        ZVFree(block);
      }
      // LStrInputBuf.
      {
        // The same bytes, now served as the text of a long-string handle.
        LStrHandle h = MakeLStr(data);
        LStrInputBuf in(h);
        BinDataReader r(&in, BigEndianizer());
        rd.run(r);
        EXPECT_EQ(r.GetError(), kOutOfRange);
        DSDisposeHandle(reinterpret_cast<UHandle>(h));
      }
    }
  }
}

// GetSize is bounded by the bytes the handle holds: 2 here, despite a count of 0x7FFFFFFF. A null
// handle is an empty input.
TEST(BinDataStream, LStrInputTrustsTheCountOnlyAsFarAsTheHandleHoldsIt) {
  LStrHandle h = MakeLStr({1, 2});
  (*h)->cnt = 0x7FFFFFFF;
  LStrInputBuf in(h);
  EXPECT_EQ(in.GetSize(), 2u);
  LStrHandle none = nullptr;
  LStrInputBuf empty(none);
  EXPECT_EQ(empty.GetSize(), 0u);
  ZvErr err = kNoError;
  EXPECT_EQ(empty.GetBytes(1, &err), nullptr);
  EXPECT_EQ(err, kOutOfRange);
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

TEST(BinDataStream, RequestsThatWouldOverflowAreRefused) {
  uint8_t data[8] = {};
  MemInputBuf in(data, sizeof data);
  ZvErr err = kNoError;
  // This first read takes bytes 0 to 3, so the position becomes 4.
  ASSERT_NE(in.GetBytes(4, &err), nullptr);
  // From position 4, 4 + 0xFFFFFFFF wraps past 32 bits. It is refused and the position stays
  // unchanged.
  EXPECT_EQ(in.GetBytes(0xFFFFFFFFu, &err), nullptr);  // position + n wraps
  EXPECT_EQ(err, kOutOfRange);
  EXPECT_EQ(in.GetPosition(), 4u);
  // With the third argument true, the bytes are returned without advancing the position.
  EXPECT_NE(in.GetBytes(4, &err, true), nullptr);
  EXPECT_EQ(in.GetPosition(), 4u);  // only looked

  PreflightOutputBuf count;
  err = kNoError;
  count.Reserve(0xFFFFFFF0u, &err);
  // 0xFFFFFFF0 + 0x20 would overflow the 32-bit count, so the request is refused and the count
  // stays at its old value.
  EXPECT_EQ(count.Reserve(0x20, &err), nullptr);
  EXPECT_EQ(err, kOutOfRange);
  EXPECT_EQ(count.GetBytesWritten(), 0xFFFFFFF0u);
}

// The expected 36 is 4 for the word, 4 for "\3abc" padded to 2, 4 + 3 for the long string, 5 raw
// bytes and 16 for the extended value.
TEST(BinDataStream, PreflightCountsEveryByteAndStoresNone) {
  PreflightOutputBuf count;
  BinDataWriter w(&count, BigEndianizer());
  EXPECT_TRUE(count.OnlyCounts());
  EXPECT_EQ(w.WriteU32(1), 4u);
  EXPECT_EQ(w.WritePStr(reinterpret_cast<ConstPStr>("\3abc"), 2), 4u);
  EXPECT_EQ(w.WriteLStrFromNarrow("xyz"), 7u);
  EXPECT_EQ(w.WriteBytes("12345", 5), 5u);
  EXPECT_EQ(w.WriteFX(Extended80{}), 16u);
  EXPECT_EQ(w.GetError(), kNoError);
  EXPECT_EQ(count.GetBytesWritten(), 36u);
}

// A buffer that gives no room: with a status, that status becomes the
// writer's; without one, a buffer that stores is out of memory and one that
// only counts has counted. The writer writes nothing more once it has failed.
TEST(BinDataStream, ABufferWithoutRoomDecidesTheWritersStatus) {
  // This buffer never gives room. It reports a status only when one is configured, and counts how
  // often Reserve is called.
  struct NoRoomBuf : OutputBuf {
    ZvErr status = kNoError;
    bool counts = false;
    int32_t asked = 0;
    uint8_t* Reserve(uint32_t, ZvErr* s) override {
      ++asked;
      if (status != kNoError) *s = status;
      return nullptr;
    }
    uint32_t GetPosition() const override { return 0; }
    bool OnlyCounts() const override { return counts; }
  };
  // With a status, that status becomes the writer's. Without one, a storing buffer leaves
  // kOutOfMemory, while a counting buffer reports the full byte count with no error.
  const struct Case {
    ZvErr status;
    bool counts;
    uint32_t written;
    ZvErr error;
  } cases[] = {
      {kOutOfRange, false, 0, kOutOfRange},
      {kOutOfMemory, true, 0, kOutOfMemory},
      {kNoError, false, 0, kOutOfMemory},
      {kNoError, true, 4, kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(&c - cases));
    NoRoomBuf buf;
    buf.status = c.status;
    buf.counts = c.counts;
    BinDataWriter w(&buf, BigEndianizer());
    EXPECT_EQ(w.WriteU32(7), c.written);
    EXPECT_EQ(w.GetError(), c.error);
    // The second write returns 2 only when the buffer counts; otherwise it returns 0.
    EXPECT_EQ(w.WriteU16(7), c.written / 2);
    // After a failure the writer stops calling Reserve, so a failed case asks only once.
    EXPECT_EQ(buf.asked, c.error == kNoError ? 2 : 1);
  }
}

TEST(BinDataStream, SetBufferSwapsAndNoBufferIsAnError) {
  PreflightOutputBuf a, b;
  // A null converter falls back to big-endian.
  BinDataWriter w(&a, nullptr);
  EXPECT_EQ(w.GetEndianizer(), BigEndianizer());
  // SetBuffer returns the buffer it replaces, and later writes go only to the new one.
  EXPECT_EQ(w.SetBuffer(&b), &a);
  w.WriteU16(1);
  EXPECT_EQ(b.GetBytesWritten(), 2u);
  EXPECT_EQ(a.GetBytesWritten(), 0u);
  EXPECT_EQ(w.SetBuffer(nullptr), &b);
  // Writing with no buffer fails with kBadArgument and writes nothing.
  EXPECT_EQ(w.WriteU8(1), 0u);
  EXPECT_EQ(w.GetError(), kBadArgument);
  w.SetError(kOutOfMemory);
  EXPECT_EQ(w.GetError(), kBadArgument);  // the first failure stays

  // A reader with no buffer returns 0 and sets kBadArgument in the same way.
  BinDataReader r(nullptr, nullptr);
  EXPECT_EQ(r.ReadU32(), 0u);
  EXPECT_EQ(r.GetError(), kBadArgument);
}

TEST(BinDataStream, OutputBuffersHandOverTheirHandles) {
  {
    // An initial room of 2 makes the handle grow while the 100 bytes are written.
    LStrOutputBuf out(2);
    BinDataWriter w(&out, BigEndianizer());
    for (int i = 0; i < 100; ++i) w.WriteU8(static_cast<uint8_t>(i));
    // A nonzero argument hands the handle over. It is cut to the 4-byte count plus the 100 bytes
    // written, so its size is 104 and cnt is 100.
    LStrHandle h = out.GetHandle(1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ((*h)->cnt, 100);
    EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(h)), 104u);
    EXPECT_EQ((*h)->str[99], 99);
    EXPECT_EQ(out.GetHandle(0), nullptr);  // handed over
    DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
  {
    // Not taken: the buffer keeps and frees it (the asan build checks).
    HandleOutputBuf out(16);
    // The handle the buffer hands back is cut to the 8 bytes written, although the initial room is
    // 16.
    BinDataWriter w(&out, BigEndianizer());
    w.WriteU64(7);
    UHandle h = out.GetHandle(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DSGetHandleSize(h), 8u);
  }
}

TEST(BinDataStream, ZeroBytesIntoAFreshHandleBufferNeedNoHandle) {
  // A type whose first element has no bytes writes zero bytes first.
  HandleOutputBuf out(16);
  BinDataWriter w(&out, BigEndianizer());
  // Writing zero bytes to a fresh buffer succeeds without creating a handle.
  EXPECT_EQ(w.WriteBytes("", 0), 0u);
  EXPECT_EQ(w.GetError(), kNoError);
  EXPECT_EQ(out.GetHandle(0), nullptr);  // still no byte
  w.WriteU32(7);
  // Zero bytes from a null source is also no error and adds nothing.
  w.WriteBytes(nullptr, 0);
  EXPECT_EQ(w.GetError(), kNoError);
  EXPECT_EQ(Hex(Written(out)), "00 00 00 07");
}

TEST(BinDataStream, WritesAfterALargeFirstReservationKeepEveryByte) {
  // A first write of more than half the initial room is sized exactly; the
  // writes after it grow the handle from there.
  struct Case {
    uint32_t initial;
    uint32_t first;
  };
  // Cases 64/40 and 16/9 take more than half the initial room; 4/100 exceeds it; 0/1 starts with
  // no room at all.
  for (const Case c : {Case{64, 40}, Case{16, 9}, Case{4, 100}, Case{0, 1}}) {
    SCOPED_TRACE(c.first);
    HandleOutputBuf out(c.initial);
    BinDataWriter w(&out, BigEndianizer());
    std::vector<uint8_t> expected(c.first);
    for (uint32_t i = 0; i < c.first; ++i) expected[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(w.WriteBytes(expected.data(), c.first), c.first);
    // Each case's first write fills the handle exactly; the 20 words after it must land behind
    // those bytes.
    EXPECT_EQ(Written(out), expected);  // cut to the bytes written, then written on
    for (uint32_t i = 0; i < 20; ++i) {
      w.WriteU32(0x01020304u + i);
      // Each word differs only in its last byte, which makes a misplaced or lost word visible.
      const uint8_t word[4] = {1, 2, 3, static_cast<uint8_t>(4 + i)};
      expected.insert(expected.end(), word, word + 4);
    }
    EXPECT_EQ(w.GetError(), kNoError);
    EXPECT_EQ(Written(out), expected);
  }
}

// The room a handle buffer's handle has, which its growth policy sets.
template <class Buffer>
struct RoomOf : Buffer {
  using Buffer::Buffer;
  // The handle's full size, including a long string's count, or 0 before any handle exists. This
  // is the buffer's room, not what has been written.
  uint32_t Room() const { return this->m_handle ? DSGetHandleSize(this->m_handle) : 0; }
};

TEST(BinDataStream, TheFirstReservationSizesTheHandleByTheGrowthPolicy) {
  // The initial room (at least 16, the long string's count included), unless
  // the first reservation takes more than half of it: then its own size (at
  // least 16). Writes that fit leave the room alone; the next that does not
  // grows it from the larger of the initial room and the room it has.
  struct Case {
    bool lstr;
    uint32_t initial;
    uint32_t first;
    uint32_t room;
    uint32_t grownRoom;  // after one more byte than the room holds
  };
  // Worked cases: {false,128,78}: 78 is more than half of 128, so the room is 78, and the 79th
  // byte grows it to 128. {false,128,64}: 64 is not more than half, so the room is 128, and the
  // 129th byte makes it 256. {true,28,12}: 28 plus the count is 32, and 12 + 4 = 16 is not more
  // than half, so 32. {true,28,13}: 17 is, so 17, then 32.
  const Case cases[] = {{false, 128, 78, 78, 128}, {false, 128, 64, 128, 256}, {false, 128, 65, 65, 128},
                        {false, 0, 1, 16, 32},     {false, 0, 9, 16, 32},       {false, 4, 100, 100, 200},
                        {false, 40, 20, 40, 80},   {false, 40, 21, 21, 40},     {true, 2, 1, 16, 32},
                        {true, 28, 12, 32, 64},    {true, 28, 13, 17, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lstr) + " " + std::to_string(c.initial) + " " + std::to_string(c.first));
    RoomOf<HandleOutputBuf> plain(c.initial);
    RoomOf<LStrOutputBuf> lstr(c.initial);
    OutputBuf& out = c.lstr ? static_cast<OutputBuf&>(lstr) : plain;
    auto room = [&] { return c.lstr ? lstr.Room() : plain.Room(); };
    const uint32_t header = c.lstr ? 4 : 0;
    ZvErr status = kNoError;
    uint8_t* first = out.Reserve(c.first, &status);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xA5, c.first);
    EXPECT_EQ(room(), c.room);
    // Reserving exactly the remaining room must not grow the handle; only the one byte after it
    // does.
    const uint32_t rest = c.room - header - c.first;
    if (rest) {
      ASSERT_NE(out.Reserve(rest, &status), nullptr);
    }
    EXPECT_EQ(room(), c.room);
    ASSERT_NE(out.Reserve(1, &status), nullptr);
    EXPECT_EQ(room(), c.grownRoom);
    EXPECT_EQ(status, kNoError);
    // The position counts data bytes only, without a long string's count.
    EXPECT_EQ(out.GetPosition(), c.room - header + 1);
    UHandle h = c.lstr ? reinterpret_cast<UHandle>(lstr.GetHandle(0)) : plain.GetHandle(0);
    ASSERT_NE(h, nullptr);
    // Handing the handle back cuts it to the bytes written plus any count.
    EXPECT_EQ(DSGetHandleSize(h), c.room + 1);
    // The first data byte still carries the first reservation's fill after the handle grew.
    EXPECT_EQ((*h)[header], 0xA5);
    if (c.lstr) {
      EXPECT_EQ(reinterpret_cast<LStrHandle>(h)[0]->cnt, static_cast<int32_t>(c.room - header + 1));
    }
  }
}

TEST(BinDataStream, AFailedFirstReservationLeavesTheBufferEmpty) {
  for (bool lstr : {false, true}) {
    SCOPED_TRACE(lstr);
    RoomOf<HandleOutputBuf> plain(0);
    RoomOf<LStrOutputBuf> counted(0);
    OutputBuf& out = lstr ? static_cast<OutputBuf&>(counted) : plain;
    ZvErr status = kNoError;
    // More than a long string's count holds (a handle buffer takes it all).
    if (lstr) {
      // A long string's count is an int32, so 0x80000000 bytes is out of range, and no handle is
      // made.
      EXPECT_EQ(out.Reserve(0x80000000u, &status), nullptr);
      EXPECT_EQ(status, kOutOfRange);
      EXPECT_EQ(counted.Room(), 0u);
    }
    status = kNoError;
    // MMFailNthAllocation(1) fails the next allocation; 0 turns the failures off again.
    MMFailNthAllocation(1);
    EXPECT_EQ(out.Reserve(10, &status), nullptr);
    MMFailNthAllocation(0);
    EXPECT_EQ(status, kOutOfMemory);
    EXPECT_EQ(out.GetPosition(), 0u);
    // A failed first reservation leaves no handle and position 0, so the retry starts fresh with
    // the minimum room of 16.
    EXPECT_EQ(lstr ? counted.Room() : plain.Room(), 0u);
    status = kNoError;
    uint8_t* p = out.Reserve(10, &status);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(status, kNoError);
    EXPECT_EQ(out.GetPosition(), 10u);
    EXPECT_EQ(lstr ? counted.Room() : plain.Room(), 16u);
    if (lstr) {
      EXPECT_EQ(counted.GetHandle(0)[0]->cnt, 10);
    }
  }
}

// A size field written before what it measures is filled in afterwards: the
// bytes handed back are the ones written at that position, also after the
// handle has grown (and moved) under later writes, and a long string's count
// in front of them is neither handed out nor changed.
TEST(BinDataStream, HandleBuffersHandBackTheBytesTheyWrote) {
  // Rewrite(position, length) points into bytes already written. It gives null when that span
  // reaches past the bytes written or when nothing has been written yet.
  for (bool lstr : {false, true}) {
    SCOPED_TRACE(lstr);
    HandleOutputBuf plain(4);
    LStrOutputBuf counted(4);
    OutputBuf& out = lstr ? static_cast<OutputBuf&>(counted) : plain;
    EXPECT_TRUE(out.CanRewrite());
    EXPECT_EQ(out.Rewrite(0, 0), nullptr);  // no byte yet
    BinDataWriter w(&out, BigEndianizer());
    w.WriteU16(0xAAAA);
    w.WriteU32(0);
    // The initial room of 4 forces several growths over the 206 bytes written.
    for (uint8_t i = 0; i < 200; ++i) w.WriteU8(i);
    ASSERT_EQ(w.GetError(), kNoError);
    // The pointer is taken after the last write, since growth may move the handle.
    uint8_t* field = out.Rewrite(2, 4);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(Hex(field, 4), "00 00 00 00");
    std::memcpy(field, "\x01\x02\x03\x04", 4);
    // The writes total 2 + 4 + 200 = 206 bytes. A zero-length span at 206 is the end, which is
    // field + 204 because the field starts at 2.
    EXPECT_EQ(out.Rewrite(206, 0), field + 204);  // the end, nothing beyond
    EXPECT_EQ(out.Rewrite(205, 2), nullptr);
    EXPECT_EQ(out.Rewrite(207, 0), nullptr);
    // 2 + 0xFFFFFFFF wraps past 32 bits and is refused.
    EXPECT_EQ(out.Rewrite(2, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(out.GetPosition(), 206u);
    UHandle h = lstr ? reinterpret_cast<UHandle>(counted.GetHandle(0)) : plain.GetHandle(0);
    ASSERT_NE(h, nullptr);
    const uint32_t header = lstr ? 4 : 0;
    // The patched word sits right after AAAA in the handle, and the long string's count is still
    // 206.
    EXPECT_EQ(Hex(*h + header, 8), "AA AA 01 02 03 04 00 01");
    if (lstr) {
      EXPECT_EQ(reinterpret_cast<LStrHandle>(h)[0]->cnt, 206);
    }
  }
  // A buffer that keeps nothing hands nothing back.
  PreflightOutputBuf count;
  // A counting buffer keeps no bytes, so it cannot rewrite and Rewrite gives null.
  BinDataWriter w(&count, BigEndianizer());
  w.WriteU32(0);
  EXPECT_FALSE(count.CanRewrite());
  EXPECT_EQ(count.Rewrite(0, 4), nullptr);
}
