// Stand-ins for the flattened-data streams in the tests of the kinds: a
// reader over bytes and a writer into a growing handle, each with a version
// word and a string conversion option, reached by the kinds through the
// installed stream procedures.
#pragma once

#include <cstdint>
#include <vector>

#include "typhold/TDCoreSeams.h"
#include "typhold/TDStreamAccess.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DataBuffers.h"

namespace qxtest {

inline constexpr uint32_t kCurrentVersion = 0x21008000;

struct TestReader {
  TestReader(const std::vector<uint8_t>& bytes, uint32_t v = kCurrentVersion, int32_t opt = 0)
      : data(bytes), buffer(data.data(), static_cast<uint32_t>(data.size())), bin(&buffer, BigEndianizer()),
        version(v), options(opt) {}
  QXDataReader* Get() { return reinterpret_cast<QXDataReader*>(this); }
  uint32_t Position() const { return buffer.GetPosition(); }

  std::vector<uint8_t> data;
  MemInputBuf buffer;
  BinDataReader bin;
  uint32_t version;
  int32_t options;
};

struct TestWriter {
  explicit TestWriter(uint32_t v = kCurrentVersion, int32_t opt = 0, const Endianizer* e = BigEndianizer())
      : buffer(16), bin(&buffer, e), version(v), options(opt) {}
  QXDataWriter* Get() { return reinterpret_cast<QXDataWriter*>(this); }
  std::vector<uint8_t> Bytes() {
    UHandle h = buffer.GetHandle(0);
    return h ? std::vector<uint8_t>(*h, *h + buffer.GetPosition()) : std::vector<uint8_t>();
  }

  HandleOutputBuf buffer;
  BinDataWriter bin;
  uint32_t version;
  int32_t options;
};

inline TestReader* AsReader(QXDataReader* r) { return reinterpret_cast<TestReader*>(r); }
inline TestWriter* AsWriter(QXDataWriter* w) { return reinterpret_cast<TestWriter*>(w); }

// Installs the stand-ins as the streams the kinds reach.
inline void InstallTestStreams() {
  TDStreamAccessProcs procs = {};
  procs.readerBase = [](QXDataReader* r) -> BinDataReader* { return &AsReader(r)->bin; };
  procs.writerBase = [](QXDataWriter* w) -> BinDataWriter* { return &AsWriter(w)->bin; };
  procs.readerVersion = [](QXDataReader* r) { return AsReader(r)->version; };
  procs.writerVersion = [](QXDataWriter* w) { return AsWriter(w)->version; };
  procs.readerStringOptions = [](QXDataReader* r) { return AsReader(r)->options; };
  procs.writerStringOptions = [](QXDataWriter* w) { return AsWriter(w)->options; };
  TDInstallStreamAccessProcs(procs);

  TDRawDataProcs raw = {};
  raw.readBytes = [](QXDataReader* r, void* data, int32_t bytes) -> int32_t {
    BinDataReader& bin = AsReader(r)->bin;
    return static_cast<int32_t>(bin.ReadBytes(data, static_cast<uint32_t>(bytes)));
  };
  raw.writeBytes = [](QXDataWriter* w, const void* data, int32_t bytes, int32_t* error) -> int32_t {
    BinDataWriter& bin = AsWriter(w)->bin;
    int32_t n = static_cast<int32_t>(bin.WriteBytes(data, static_cast<uint32_t>(bytes)));
    *error = bin.GetError();
    return n;
  };
  TDInstallRawDataProcs(raw);
}

}  // namespace qxtest
