// Byte buffers under the binary data readers and writers: memory and
// long-string inputs, handle and long-string outputs and the counting output.
//
// Every request is checked against what the buffer holds before an address is
// handed out, with arithmetic that cannot wrap, so that a corrupt count in a
// stream ends in a status and never in a read or write outside the buffer.
#include "zorvik/DataBuffers.h"

#include <cstring>

namespace {

// Room for n more bytes after `used` of `capacity`, without wrapping.
bool Fits(uint32_t used, uint32_t capacity, uint32_t n) { return used <= capacity && n <= capacity - used; }

void SetStatus(ZvErr* status, ZvErr err) {
  if (status) *status = err;
}

}  // namespace

// --- MemInputBuf -------------------------------------------------------------

const uint8_t* MemInputBuf::GetBytes(uint32_t n, ZvErr* status, bool lookOnly) {
  if (!Fits(m_position, m_size, n)) {
    SetStatus(status, kOutOfRange);
    return nullptr;
  }
  // A null memory block holds no bytes; zero of them are handed out as an
  // address that must not be read.
  const uint8_t* p = m_data ? m_data + m_position : reinterpret_cast<const uint8_t*>(this);
  if (!lookOnly) m_position += n;
  return p;
}

// --- LStrInputBuf ------------------------------------------------------------

LStrInputBuf::LStrInputBuf(LStrHandle& handle) : m_handle(handle), m_position(0) {}

uint32_t LStrInputBuf::GetSize() const {
  if (!m_handle || !*m_handle) return 0;
  int32_t count = (*m_handle)->cnt;
  uint32_t room = DSGetHandleSize(reinterpret_cast<UHandle>(m_handle));
  if (count <= 0 || room < sizeof(int32_t)) return 0;
  room -= sizeof(int32_t);
  return static_cast<uint32_t>(count) < room ? static_cast<uint32_t>(count) : room;
}

const uint8_t* LStrInputBuf::GetBytes(uint32_t n, ZvErr* status, bool lookOnly) {
  uint32_t size = GetSize();
  if (!Fits(m_position, size, n)) {
    SetStatus(status, kOutOfRange);
    return nullptr;
  }
  const uint8_t* p = size ? (*m_handle)->str + m_position : reinterpret_cast<const uint8_t*>(this);
  if (!lookOnly) m_position += n;
  return p;
}

// --- HandleOutputBuf ---------------------------------------------------------

inline uint8_t* HandleOutputBuf::HandOut(uint32_t used, uint32_t n) {
  uint8_t* p = *m_handle + used;
  m_position += n;
  if (m_header) {
    const int32_t count = static_cast<int32_t>(m_position);
    std::memcpy(*m_handle, &count, sizeof count);
  }
  return p;
}

uint8_t* HandleOutputBuf::Reserve(uint32_t n, ZvErr* status) {
  // Room in the handle: within its size, so within the limit too (a handle
  // exists whenever there is room). Anything else, including a reservation
  // of nothing at the very end, takes the first or the growing road, which
  // ask again.
  const uint32_t used = m_header + m_position;
  if (used < m_capacity && n <= m_capacity - used) return HandOut(used, n);
  return m_handle ? ReserveGrowing(n, status) : ReserveFirst(n, status);
}

// The size the handle takes for `need` bytes: doubling keeps a long run of
// small writes linear. A first reservation of more than half the initial room
// is taken for most of the output (a datum reserved in one piece): the handle
// is made to its size, which GetHandle then need not cut.
inline uint32_t HandleOutputBuf::GrownSize(uint32_t capacity, uint32_t need) const {
  uint64_t grown = uint64_t(m_initial) + m_header;
  if (grown < capacity) grown = capacity;
  if (grown < 16) grown = 16;
  if (capacity == 0 && need > grown / 2) grown = need < 16 ? 16 : need;
  while (grown < need) grown *= 2;
  return grown > m_limit ? m_limit : static_cast<uint32_t>(grown);
}

// The reservation that makes the handle: nothing is written yet (the
// position stays 0 until there is a handle) and there is no room. Every
// stream that is written makes one, most of them only this one, so it is
// kept apart from the growing road and carries little across the call.
__attribute__((noinline)) uint8_t* HandleOutputBuf::ReserveFirst(uint32_t n, ZvErr* status) {
  const uint32_t used = m_header;
  if (!Fits(used, m_limit, n)) {
    SetStatus(status, kOutOfRange);
    return nullptr;
  }
  const uint32_t need = used + n;
  // Nothing asked for: no handle is made (it stays null before the first
  // byte), and zero bytes are handed out as an address that must not be
  // written, as the inputs do.
  if (need == 0) return reinterpret_cast<uint8_t*>(this);
  const uint32_t size = GrownSize(0, need);
  // Set before the call and taken back on a failure, so that little has to
  // outlive it.
  m_capacity = size;
  m_position = n;
  const UHandle h = DSNewHandle(size);
  if (!h) {
    m_capacity = 0;
    m_position = 0;
    SetStatus(status, kOutOfMemory);
    return nullptr;
  }
  m_handle = h;
  if (m_header) {
    const int32_t count = static_cast<int32_t>(m_position);
    std::memcpy(*h, &count, sizeof count);
  }
  return *h + m_header;
}

// With a handle, which may be of any size down to 0 once handed out.
__attribute__((noinline)) uint8_t* HandleOutputBuf::ReserveGrowing(uint32_t n, ZvErr* status) {
  const uint32_t kMax = m_limit;
  uint32_t used = m_header + m_position;
  if (!Fits(used, kMax, n)) {
    SetStatus(status, kOutOfRange);
    return nullptr;
  }
  uint32_t need = used + n;
  if (need == 0) return reinterpret_cast<uint8_t*>(this);
  if (need > m_capacity) {
    const uint32_t grown = GrownSize(m_capacity, need);
    if (DSSetHandleSize(m_handle, grown) != kNoError) {
      SetStatus(status, kOutOfMemory);
      return nullptr;
    }
    m_capacity = grown;
  }
  return HandOut(used, n);
}

void HandleOutputBuf::CutToWritten() {
  if (DSSetHandleSize(m_handle, m_header + m_position) == kNoError) m_capacity = m_header + m_position;
}

// --- LStrOutputBuf -----------------------------------------------------------

LStrOutputBuf::LStrOutputBuf(uint32_t initialSize) : HandleOutputBuf(initialSize, true) {
  // The count is a signed 32-bit word.
  m_limit = 0x7FFFFFFFu + sizeof(int32_t);
}

// --- PreflightOutputBuf ------------------------------------------------------

uint8_t* PreflightOutputBuf::Reserve(uint32_t n, ZvErr* status) {
  if (!Fits(m_count, 0xFFFFFFFFu, n)) {
    SetStatus(status, kOutOfRange);
    return nullptr;
  }
  m_count += n;
  return nullptr;
}
