// Flattened-data streams for the tests of the kinds: a reader over bytes and
// a writer into a growing handle, each with a version word and a string
// conversion option.
#pragma once

#include <cstdint>
#include <vector>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "zorvik/DataBuffers.h"

namespace qxtest {

inline constexpr uint32_t kCurrentVersion = 0x21008000;

struct TestReader {
  TestReader(const std::vector<uint8_t>& bytes, uint32_t version = kCurrentVersion, int32_t strings = 0)
      : data(bytes),
        buffer(data.data(), static_cast<uint32_t>(data.size())),
        reader(&buffer, version, nullptr, static_cast<StringDataConversionOptions>(strings), BigEndianizer(), 0) {}
  QXDataReader* Get() { return &reader; }
  uint32_t Position() const { return buffer.GetPosition(); }

  std::vector<uint8_t> data;
  MemInputBuf buffer;
  QXDataReader reader;
};

struct TestWriter {
  explicit TestWriter(uint32_t version = kCurrentVersion, int32_t strings = 0)
      : buffer(16), writer(&buffer, version, static_cast<StringDataConversionOptions>(strings), BigEndianizer(), 0) {}
  QXDataWriter* Get() { return &writer; }
  std::vector<uint8_t> Bytes() {
    UHandle h = buffer.GetHandle(0);
    return h ? std::vector<uint8_t>(*h, *h + buffer.GetPosition()) : std::vector<uint8_t>();
  }

  HandleOutputBuf buffer;
  QXDataWriter writer;
};

}  // namespace qxtest
