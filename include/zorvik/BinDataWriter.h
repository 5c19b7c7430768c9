// The binary data writer: numbers through a byte-order converter, raw bytes,
// Pascal and long strings, into an output buffer, with a sticky status.
//
// The first failure is kept until the writer is destroyed; every write after
// it writes nothing. Each write returns the number of bytes it wrote (0 after
// a failure). Over a buffer that only counts, writes are counted and stored
// nowhere.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/DataBuffers.h"
#include "zorvik/Endianizer.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

class BinDataWriter : public ZVHeapObject {
 public:
  BinDataWriter(OutputBuf* buffer, const Endianizer* endianizer)
      : m_endianizer(endianizer ? endianizer : BigEndianizer()),
        m_order(m_endianizer == BigEndianizer() ? static_cast<int8_t>(NumberByteOrder::kReversed) : -1),
        m_error(kNoError),
        m_buffer(buffer) {}
  virtual ~BinDataWriter() = default;

  virtual ZvErr GetError() const { return m_error; }
  virtual OutputBuf* GetBuffer() const { return m_buffer; }
  // Replaces the buffer; returns the previous one.
  virtual OutputBuf* SetBuffer(OutputBuf* buffer);
  // Zero bytes up to the next multiple of n of the output position.
  virtual uint32_t Align(uint32_t n);
  virtual uint32_t WriteI8(int8_t v);
  virtual uint32_t WriteU8(uint8_t v);
  virtual uint32_t WriteI16(int16_t v);
  virtual uint32_t WriteU16(uint16_t v);
  virtual uint32_t WriteI32(int32_t v);
  virtual uint32_t WriteU32(uint32_t v);
  virtual uint32_t WriteI64(int64_t v);
  virtual uint32_t WriteU64(uint64_t v);
  virtual uint32_t Write4Char(uint32_t code);
  virtual uint32_t WriteF32(float v);
  virtual uint32_t WriteF64(double v);
  virtual uint32_t WriteFX(const Extended80& v);
  virtual uint32_t WriteBool(uint8_t v);
  // The length byte and the text (null: the empty string); with pad above 1,
  // zero bytes round the field up to a multiple of pad (pad 2: even).
  virtual uint32_t WritePStr(ConstPStr text, uint32_t pad);
  // At most 255 bytes of the string, as WritePStr.
  virtual uint32_t WritePStrFromNarrow(const std::string& text, uint32_t pad);
  virtual uint32_t WriteLStrFromNarrow(const std::string& text);
  // A 32-bit count, then the bytes; a null handle is written as count 0.
  virtual uint32_t WriteLStr(LStrHandle text);
  virtual uint32_t WriteBytes(const void* src, uint32_t n);

  // Keeps the first failure; 0 is ignored.
  void SetError(ZvErr err);
  const Endianizer* GetEndianizer() const { return m_endianizer; }
  // How the converter moves plain numbers, decided on first use.
  NumberByteOrder GetNumberByteOrder() const {
    if (m_order < 0) m_order = static_cast<int8_t>(NumberByteOrderOf(m_endianizer));
    return static_cast<NumberByteOrder>(m_order);
  }

 protected:
  // Room for n bytes (null over a counting buffer), or failure with the
  // sticky status set; *ok tells the two apart.
  uint8_t* Room(uint32_t n, bool* ok) {
    // The common write, a good writer over a buffer with room, asks no more.
    if (m_error == kNoError && m_buffer) {
      ZvErr err = kNoError;
      if (uint8_t* p = m_buffer->Reserve(n, &err)) {
        *ok = true;
        return p;
      }
      return NoRoom(err, ok);
    }
    return NoRoom(kNoError, ok);
  }
  // The rest of Room: a failed writer, no buffer, a buffer that gave no
  // room (status `err`) or one that only counts.
  uint8_t* NoRoom(ZvErr err, bool* ok);

  const Endianizer* m_endianizer;
  mutable int8_t m_order;  // -1 until decided (known at once for the big-endian converter)
  ZvErr m_error;
  OutputBuf* m_buffer;
};
