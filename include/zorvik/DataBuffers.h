// Byte buffers under the binary data readers and writers.
//
// An input buffer hands out the next n bytes of its data, an output buffer
// hands out room for the next n bytes; both answer their position. An output
// that keeps its bytes (the handle outputs) also hands back bytes already
// written, so that a size written in front of what it measures can be filled
// in once that is written. A request that cannot be met never touches memory
// outside the buffer: it returns null and stores a status in the caller's
// status word (116 for bytes the input does not hold or a count that would
// overflow, 2 when an output cannot grow).
#pragma once

#include <cstdint>

#include "zorvik/MemoryManager.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

class InputBuf : public ZVHeapObject {
 public:
  virtual ~InputBuf() = default;
  // The address of the next n bytes, consumed unless lookOnly. When fewer
  // than n bytes remain: null, *status = 116, nothing consumed.
  virtual const uint8_t* GetBytes(uint32_t n, ZvErr* status, bool lookOnly = false) = 0;
  // Bytes consumed so far.
  virtual uint32_t GetPosition() const = 0;
  // Bytes the input holds in all.
  virtual uint32_t GetSize() const = 0;
  uint32_t GetRemaining() const { return GetSize() - GetPosition(); }
};

// Reads caller memory that it does not own; the memory must outlive it.
class MemInputBuf : public InputBuf {
 public:
  MemInputBuf(const void* data, uint32_t length)
      : m_data(static_cast<const uint8_t*>(data)), m_size(data ? length : 0), m_position(0) {}
  const uint8_t* GetBytes(uint32_t n, ZvErr* status, bool lookOnly = false) override;
  uint32_t GetPosition() const override { return m_position; }
  uint32_t GetSize() const override { return m_size; }
  // The bytes that remain, in one piece, and a step over n of them (n at most
  // Available()): a reader that has checked a whole record against what
  // remains reads it without asking for each of its fields.
  const uint8_t* Next() const { return m_data + m_position; }
  uint32_t Available() const { return m_size - m_position; }
  void Advance(uint32_t n) { m_position += n; }

 private:
  const uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_position;
};

// Reads a long string's bytes from the start. The handle is looked up on every
// request, so the string may move; its count is trusted only as far as the
// handle's size holds it.
class LStrInputBuf : public InputBuf {
 public:
  explicit LStrInputBuf(LStrHandle& handle);
  const uint8_t* GetBytes(uint32_t n, ZvErr* status, bool lookOnly = false) override;
  uint32_t GetPosition() const override { return m_position; }
  uint32_t GetSize() const override;

 private:
  LStrHandle& m_handle;
  uint32_t m_position;
};

class OutputBuf : public ZVHeapObject {
 public:
  virtual ~OutputBuf() = default;
  // Room for the next n bytes, counted as written. On failure: null and
  // *status set. A buffer that only counts returns null without a status.
  virtual uint8_t* Reserve(uint32_t n, ZvErr* status) = 0;
  // Bytes written so far.
  virtual uint32_t GetPosition() const = 0;
  // True for a buffer that stores nothing and only counts.
  virtual bool OnlyCounts() const { return false; }
  // True for a buffer whose Rewrite hands back any bytes it has written.
  virtual bool CanRewrite() const { return false; }
  // The n bytes written from `position` on, to be written again: a field
  // whose value is known only once what follows it is written (a size) is
  // filled in there. The address stands until the next Reserve. Null when
  // the buffer cannot hand back what it wrote, or has not written all n.
  virtual uint8_t* Rewrite(uint32_t, uint32_t) { return nullptr; }
};

// Grows a relocatable handle geometrically; the handle's size is the bytes
// written once it is handed out. The buffer keeps the handle's size itself, so
// a write asks the memory manager for nothing unless the handle must grow: a
// handle handed out with take 0 stays the buffer's, and its size is not the
// caller's to change. A buffer made, written once and dropped is the usual
// case, so its making, its handle's handing out and its end are inline.
class HandleOutputBuf : public OutputBuf {
 public:
  explicit HandleOutputBuf(uint32_t initialSize) : HandleOutputBuf(initialSize, false) {}
  ~HandleOutputBuf() override {
    if (m_handle) DSDisposeHandle(m_handle);
  }
  uint8_t* Reserve(uint32_t n, ZvErr* status) override;
  uint32_t GetPosition() const override { return m_position; }
  bool CanRewrite() const override { return true; }
  uint8_t* Rewrite(uint32_t position, uint32_t n) override {
    if (!m_handle || position > m_position || n > m_position - position) return nullptr;
    return *m_handle + m_header + position;
  }
  // The handle cut to the bytes written (null before any byte). With take 1
  // the caller owns it and the buffer starts empty again.
  UHandle GetHandle(int32_t take) {
    UHandle h = m_handle;
    if (h && m_capacity != m_header + m_position) CutToWritten();
    if (take == 1) {
      m_handle = nullptr;
      m_position = 0;
      m_capacity = 0;
    }
    return h;
  }

 protected:
  // A header of a 32-bit count kept in front of the data (the long string's),
  // which every write sets to the bytes written.
  HandleOutputBuf(uint32_t initialSize, bool countHeader)
      : m_handle(nullptr),
        m_header(countHeader ? sizeof(int32_t) : 0),
        m_position(0),
        m_initial(initialSize),
        m_limit(0xFFFFFFFFu),
        m_capacity(0) {}
  UHandle m_handle;
  uint32_t m_header;
  uint32_t m_position;
  uint32_t m_initial;
  uint32_t m_limit;     // the largest handle size this buffer may reach
  uint32_t m_capacity;  // the handle's size (0 without a handle)

 private:
  // Reserve when there is no handle yet, and when the handle has no room for
  // the n bytes.
  uint8_t* ReserveFirst(uint32_t n, ZvErr* status);
  uint8_t* ReserveGrowing(uint32_t n, ZvErr* status);
  uint32_t GrownSize(uint32_t capacity, uint32_t need) const;
  // The n bytes after `used` of a handle with room for them, counted written.
  uint8_t* HandOut(uint32_t used, uint32_t n);
  // Sizes the handle to the bytes written; the size kept follows on success.
  void CutToWritten();
};

// The same in a long-string handle whose count is the bytes written.
class LStrOutputBuf : public HandleOutputBuf {
 public:
  explicit LStrOutputBuf(uint32_t initialSize);
  LStrHandle GetHandle(int32_t take) { return reinterpret_cast<LStrHandle>(HandleOutputBuf::GetHandle(take)); }
};

// Stores nothing and counts every byte written.
class PreflightOutputBuf : public OutputBuf {
 public:
  PreflightOutputBuf() : m_count(0) {}
  uint8_t* Reserve(uint32_t n, ZvErr* status) override;
  uint32_t GetPosition() const override { return m_count; }
  bool OnlyCounts() const override { return true; }
  uint32_t GetBytesWritten() const { return m_count; }

 private:
  uint32_t m_count;
};
