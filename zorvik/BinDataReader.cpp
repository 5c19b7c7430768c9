// The binary data reader. QXDataReader of the type library builds on it; every
// flattened type and datum is read through one.
#include "zorvik/BinDataReader.h"

#include <cstring>
#include <new>

#include "zorvik/BinDataWriter.h"
#include "zorvik/DebugStream.h"

void BinDataReader::SetError(ZvErr err) {
  if (m_error == kNoError) m_error = err;
}

const uint8_t* BinDataReader::Take(uint32_t n) {
  if (m_error != kNoError) return nullptr;
  if (!m_buffer) {
    SetError(kBadArgument);
    return nullptr;
  }
  ZvErr err = kNoError;
  const uint8_t* p = m_buffer->GetBytes(n, &err);
  if (!p) {
    SetError(err != kNoError ? err : kOutOfRange);
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, 0x5b1d0a01);
    ds << "BinDataReader: read of " << n << " bytes at " << m_buffer->GetPosition() << " of "
       << m_buffer->GetSize() << " failed";
    ds.Process();
  }
  return p;
}

void BinDataReader::Align(uint32_t n) {
  if (n <= 1 || !m_buffer || m_error != kNoError) return;
  uint32_t rest = m_buffer->GetPosition() % n;
  if (rest) Take(n - rest);
}

int8_t BinDataReader::ReadI8() { return static_cast<int8_t>(ReadU8()); }

uint8_t BinDataReader::ReadU8() {
  const uint8_t* p = Take(1);
  return p ? *p : 0;
}

int16_t BinDataReader::ReadI16() { return static_cast<int16_t>(ReadU16()); }

uint16_t BinDataReader::ReadU16() {
  uint16_t v = 0;
  if (const uint8_t* p = Take(2)) CopyNumber(m_endianizer, GetNumberByteOrder(), p, &v, 2);
  return v;
}

int32_t BinDataReader::ReadI32() { return static_cast<int32_t>(ReadU32()); }

uint32_t BinDataReader::ReadU32() {
  uint32_t v = 0;
  if (const uint8_t* p = Take(4)) CopyNumber(m_endianizer, GetNumberByteOrder(), p, &v, 4);
  return v;
}

int64_t BinDataReader::ReadI64() { return static_cast<int64_t>(ReadU64()); }

uint64_t BinDataReader::ReadU64() {
  uint64_t v = 0;
  if (const uint8_t* p = Take(8)) CopyNumber(m_endianizer, GetNumberByteOrder(), p, &v, 8);
  return v;
}

uint32_t BinDataReader::Read4Char() { return ReadU32(); }

float BinDataReader::ReadF32() {
  float v = 0;
  if (const uint8_t* p = Take(4)) CopyNumber(m_endianizer, GetNumberByteOrder(), p, &v, 4);
  return v;
}

double BinDataReader::ReadF64() {
  double v = 0;
  if (const uint8_t* p = Take(8)) CopyNumber(m_endianizer, GetNumberByteOrder(), p, &v, 8);
  return v;
}

Extended80 BinDataReader::ReadFX() {
  Extended80 v{};
  if (const uint8_t* p = Take(static_cast<uint32_t>(m_endianizer->ExtendedStreamSize())))
    m_endianizer->ExtendedFromStream(p, &v);
  return v;
}

uint8_t BinDataReader::ReadBool() { return ReadU8(); }

uint32_t BinDataReader::ReadPStr(PStr buffer, uint32_t pad) {
  const uint8_t* len = Take(1);
  if (!len) {
    if (buffer) buffer[0] = 0;
    return 0;
  }
  uint32_t n = *len;
  const uint8_t* text = Take(n);
  if (!text) {
    if (buffer) buffer[0] = 0;
    return 0;
  }
  if (buffer) {
    buffer[0] = static_cast<uint8_t>(n);
    std::memcpy(buffer + 1, text, n);
  }
  if (pad > 1 && (n + 1) % pad) Take(pad - (n + 1) % pad);
  return m_error == kNoError ? n : 0;
}

uint32_t BinDataReader::ReadPStrAsNarrow(std::string* out, uint32_t pad) {
  uint8_t buffer[256];
  uint32_t n = ReadPStr(buffer, pad);
  if (m_error == kNoError && out) {
    try {
      out->assign(reinterpret_cast<const char*>(buffer + 1), n);
    } catch (const std::bad_alloc&) {
      SetError(kOutOfMemory);
      return 0;
    }
  }
  return n;
}

uint32_t BinDataReader::ReadLStrAsNarrow(std::string* out) {
  int32_t count = ReadI32();
  if (m_error != kNoError) return 0;
  if (count < 0 || static_cast<uint32_t>(count) > m_buffer->GetRemaining()) {
    SetError(kOutOfRange);
    return 0;
  }
  const uint8_t* text = Take(static_cast<uint32_t>(count));
  if (!text) return 0;
  if (out) {
    try {
      out->assign(reinterpret_cast<const char*>(text), static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      SetError(kOutOfMemory);
      return 0;
    }
  }
  return static_cast<uint32_t>(count);
}

LStrHandle BinDataReader::ReadLStr() {
  int32_t count = ReadI32();
  if (m_error != kNoError || count == 0) return nullptr;
  // The count is checked against the input before anything is allocated, so
  // that a corrupt count cannot ask for gigabytes.
  if (count < 0 || static_cast<uint32_t>(count) > m_buffer->GetRemaining()) {
    SetError(kOutOfRange);
    return nullptr;
  }
  uint32_t n = static_cast<uint32_t>(count);
  const uint8_t* text = Take(n);
  if (!text) return nullptr;
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(n + static_cast<uint32_t>(sizeof(int32_t))));
  if (!h) {
    SetError(kOutOfMemory);
    return nullptr;
  }
  (*h)->cnt = count;
  std::memcpy((*h)->str, text, n);
  return h;
}

uint32_t BinDataReader::ReadBytes(void* dest, uint32_t n) {
  const uint8_t* p = Take(n);
  if (!p) return 0;
  if (dest && n) std::memcpy(dest, p, n);
  return n;
}
