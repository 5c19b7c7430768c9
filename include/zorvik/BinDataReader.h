// The binary data reader: numbers through a byte-order converter, raw bytes,
// Pascal and long strings, from an input buffer, with a sticky status.
//
// The first failure is kept until the reader is destroyed; every read after it
// reads nothing and yields zero, so that a caller checks GetError once after a
// sequence of reads.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/DataBuffers.h"
#include "zorvik/Endianizer.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

class BinDataReader : public ZVHeapObject {
 public:
  BinDataReader(InputBuf* buffer, const Endianizer* endianizer)
      : m_endianizer(endianizer ? endianizer : BigEndianizer()),
        m_order(m_endianizer == BigEndianizer() ? static_cast<int8_t>(NumberByteOrder::kReversed) : -1),
        m_error(kNoError),
        m_buffer(buffer) {}
  virtual ~BinDataReader() = default;

  // Skips to the next multiple of n of the input position.
  virtual void Align(uint32_t n);
  virtual InputBuf* GetBuffer() const { return m_buffer; }
  virtual ZvErr GetError() const { return m_error; }
  virtual int8_t ReadI8();
  virtual uint8_t ReadU8();
  virtual int16_t ReadI16();
  virtual uint16_t ReadU16();
  virtual int32_t ReadI32();
  virtual uint32_t ReadU32();
  virtual int64_t ReadI64();
  virtual uint64_t ReadU64();
  // A four-character code, read as a 32-bit value.
  virtual uint32_t Read4Char();
  virtual float ReadF32();
  virtual double ReadF64();
  // An extended value in the converter's stream form.
  virtual Extended80 ReadFX();
  virtual uint8_t ReadBool();
  // A length byte and its text into a 256-byte buffer (null: skipped); with
  // pad above 1 the zero bytes that round the field up to a multiple of pad
  // are consumed too. Returns the length (0 on failure).
  virtual uint32_t ReadPStr(PStr buffer, uint32_t pad);
  virtual uint32_t ReadPStrAsNarrow(std::string* out, uint32_t pad);
  // A long string (32-bit count, then bytes) into a narrow string.
  virtual uint32_t ReadLStrAsNarrow(std::string* out);
  // A long string as a new handle the caller owns; null for a count of 0
  // and on failure (116 for a negative count or one the input does not hold,
  // 2 without memory).
  virtual LStrHandle ReadLStr();
  // n bytes into dest, or skipped when dest is null. Returns n, 0 on failure.
  virtual uint32_t ReadBytes(void* dest, uint32_t n);
  virtual uint32_t Skip(uint32_t n) { return ReadBytes(nullptr, n); }

  // Keeps the first failure; 0 is ignored.
  void SetError(ZvErr err);
  const Endianizer* GetEndianizer() const { return m_endianizer; }
  // How the converter moves plain numbers, decided on first use.
  NumberByteOrder GetNumberByteOrder() const {
    if (m_order < 0) m_order = static_cast<int8_t>(NumberByteOrderOf(m_endianizer));
    return static_cast<NumberByteOrder>(m_order);
  }

 protected:
  // The next n bytes, or null with the sticky status set.
  const uint8_t* Take(uint32_t n);

  const Endianizer* m_endianizer;
  mutable int8_t m_order;  // -1 until decided (known at once for the big-endian converter)
  ZvErr m_error;
  InputBuf* m_buffer;
};
