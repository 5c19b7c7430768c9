// The binary data writer. QXDataWriter of the type library builds on it; every
// flattened type and datum is written through one.
#include "zorvik/BinDataWriter.h"

#include <cstring>

void BinDataWriter::SetError(ZvErr err) {
  if (m_error == kNoError) m_error = err;
}

OutputBuf* BinDataWriter::SetBuffer(OutputBuf* buffer) {
  OutputBuf* previous = m_buffer;
  m_buffer = buffer;
  return previous;
}

uint8_t* BinDataWriter::NoRoom(ZvErr err, bool* ok) {
  *ok = false;
  if (m_error != kNoError) return nullptr;
  if (!m_buffer) {
    SetError(kBadArgument);
    return nullptr;
  }
  if (err != kNoError || !m_buffer->OnlyCounts()) {
    SetError(err != kNoError ? err : kOutOfMemory);
    return nullptr;
  }
  *ok = true;
  return nullptr;
}

uint32_t BinDataWriter::Align(uint32_t n) {
  if (n <= 1 || !m_buffer || m_error != kNoError) return 0;
  uint32_t rest = m_buffer->GetPosition() % n;
  if (!rest) return 0;
  bool ok;
  uint8_t* p = Room(n - rest, &ok);
  if (p) std::memset(p, 0, n - rest);
  return ok ? n - rest : 0;
}

uint32_t BinDataWriter::WriteI8(int8_t v) { return WriteU8(static_cast<uint8_t>(v)); }

uint32_t BinDataWriter::WriteU8(uint8_t v) {
  bool ok;
  if (uint8_t* p = Room(1, &ok)) *p = v;
  return ok ? 1 : 0;
}

uint32_t BinDataWriter::WriteI16(int16_t v) { return WriteU16(static_cast<uint16_t>(v)); }

uint32_t BinDataWriter::WriteU16(uint16_t v) {
  bool ok;
  if (uint8_t* p = Room(2, &ok)) CopyNumber(m_endianizer, GetNumberByteOrder(), &v, p, 2);
  return ok ? 2 : 0;
}

uint32_t BinDataWriter::WriteI32(int32_t v) { return WriteU32(static_cast<uint32_t>(v)); }

uint32_t BinDataWriter::WriteU32(uint32_t v) {
  bool ok;
  if (uint8_t* p = Room(4, &ok)) CopyNumber(m_endianizer, GetNumberByteOrder(), &v, p, 4);
  return ok ? 4 : 0;
}

uint32_t BinDataWriter::WriteI64(int64_t v) { return WriteU64(static_cast<uint64_t>(v)); }

uint32_t BinDataWriter::WriteU64(uint64_t v) {
  bool ok;
  if (uint8_t* p = Room(8, &ok)) CopyNumber(m_endianizer, GetNumberByteOrder(), &v, p, 8);
  return ok ? 8 : 0;
}

uint32_t BinDataWriter::Write4Char(uint32_t code) { return WriteU32(code); }

uint32_t BinDataWriter::WriteF32(float v) {
  bool ok;
  if (uint8_t* p = Room(4, &ok)) CopyNumber(m_endianizer, GetNumberByteOrder(), &v, p, 4);
  return ok ? 4 : 0;
}

uint32_t BinDataWriter::WriteF64(double v) {
  bool ok;
  if (uint8_t* p = Room(8, &ok)) CopyNumber(m_endianizer, GetNumberByteOrder(), &v, p, 8);
  return ok ? 8 : 0;
}

uint32_t BinDataWriter::WriteFX(const Extended80& v) {
  uint32_t n = static_cast<uint32_t>(m_endianizer->ExtendedStreamSize());
  bool ok;
  if (uint8_t* p = Room(n, &ok)) m_endianizer->ExtendedToStream(&v, p);
  return ok ? n : 0;
}

uint32_t BinDataWriter::WriteBool(uint8_t v) { return WriteU8(v); }

uint32_t BinDataWriter::WritePStr(ConstPStr text, uint32_t pad) {
  uint32_t n = text ? text[0] : 0;
  uint32_t field = n + 1;
  uint32_t fill = pad > 1 && field % pad ? pad - field % pad : 0;
  bool ok;
  uint8_t* p = Room(field + fill, &ok);
  if (p) {
    p[0] = static_cast<uint8_t>(n);
    if (n) std::memcpy(p + 1, text + 1, n);
    if (fill) std::memset(p + field, 0, fill);
  }
  return ok ? field + fill : 0;
}

uint32_t BinDataWriter::WritePStrFromNarrow(const std::string& text, uint32_t pad) {
  uint8_t buffer[256];
  size_t n = text.size() < 255 ? text.size() : 255;
  buffer[0] = static_cast<uint8_t>(n);
  std::memcpy(buffer + 1, text.data(), n);
  return WritePStr(buffer, pad);
}

namespace {
// The count as a 32-bit word; longer texts cannot be written.
bool LStrCount(size_t n, int32_t* count) {
  if (n > 0x7FFFFFFFu - sizeof(int32_t)) return false;
  *count = static_cast<int32_t>(n);
  return true;
}
}  // namespace

uint32_t BinDataWriter::WriteLStrFromNarrow(const std::string& text) {
  int32_t count;
  if (!LStrCount(text.size(), &count)) {
    SetError(kOutOfRange);
    return 0;
  }
  uint32_t written = WriteI32(count);
  if (!written) return 0;
  uint32_t bytes = WriteBytes(text.data(), static_cast<uint32_t>(count));
  return m_error == kNoError ? written + bytes : 0;
}

uint32_t BinDataWriter::WriteLStr(LStrHandle text) {
  int32_t count = text && *text ? (*text)->cnt : 0;
  uint32_t room = count > 0 ? DSGetHandleSize(reinterpret_cast<UHandle>(text)) : 0;
  if (count < 0 || (count > 0 && (room < sizeof(int32_t) || room - sizeof(int32_t) < uint32_t(count)))) {
    // A negative count, or one the handle cannot hold, is a damaged string.
    SetError(kBadArgument);
    return 0;
  }
  uint32_t written = WriteI32(count);
  if (!written || !count) return written;
  uint32_t bytes = WriteBytes((*text)->str, static_cast<uint32_t>(count));
  return m_error == kNoError ? written + bytes : 0;
}

uint32_t BinDataWriter::WriteBytes(const void* src, uint32_t n) {
  bool ok;
  uint8_t* p = Room(n, &ok);
  if (p && n) {
    if (src)
      std::memcpy(p, src, n);
    else
      std::memset(p, 0, n);
  }
  return ok ? n : 0;
}
