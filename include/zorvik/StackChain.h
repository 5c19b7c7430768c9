// Call chains: the return addresses of the calling frames, recorded cheaply
// when an exception is made or a clash is seen, and decoded into module and
// symbol names only when someone reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvik/ZVMemory.h"

// One decoded frame: its address, "module symbol" and the offset of the
// address into the symbol (or into the module).
struct StackFrameRecord {
  uintptr_t address;
  char text[256];
  uint32_t offset;
};

// The frames a decoder produced, in the order of the chain. Owned by the
// caller of DecodeFrames.
class StackFrameList : public ZVHeapObject {
 public:
  explicit StackFrameList(int32_t capacity);
  ~StackFrameList();
  StackFrameList(const StackFrameList&) = delete;
  StackFrameList& operator=(const StackFrameList&) = delete;

  int32_t GetCount() const { return m_count; }
  int32_t GetCapacity() const { return m_capacity; }
  const StackFrameRecord& GetFrame(int32_t index) const { return m_frames[index]; }
  // Returns false when the list is full.
  bool Append(const StackFrameRecord& frame);

 private:
  StackFrameRecord* m_frames;
  int32_t m_count;
  int32_t m_capacity;
};

class StackDecoder : public ZVHeapObject {
 public:
  virtual ~StackDecoder() = default;
  // 0: module names from the module table only; 1: module names;
  // 2: module and symbol names.
  virtual void SetSymbolMode(int32_t mode) = 0;
  virtual StackFrameList* DecodeFrames() = 0;
};

class StackDecoderImp : public StackDecoder {
 public:
  StackDecoderImp(void* const* frames, int32_t count);
  ~StackDecoderImp() override;
  StackDecoderImp(const StackDecoderImp&) = delete;
  StackDecoderImp& operator=(const StackDecoderImp&) = delete;

  StackFrameList* DecodeFrames() override;
  // Fills `text` (of `length` characters with its NUL) and the offset for one
  // address; false leaves the frame out of the list.
  virtual bool DecodeFrame(uintptr_t address, char* text, size_t length, uint32_t* offset) = 0;

 protected:
  uintptr_t* m_addresses;
  int32_t m_count;
  int32_t m_capacity;
};

// Decodes through the debug-help library (the platform's symbol engine).
class Win32StackDecoder : public StackDecoderImp {
 public:
  Win32StackDecoder(void* const* frames, int32_t count) : StackDecoderImp(frames, count) {}
  void SetSymbolMode(int32_t mode) override { m_mode = mode; }
  bool DecodeFrame(uintptr_t address, char* text, size_t length, uint32_t* offset) override;

 private:
  int32_t m_mode = 0;
};

class StackChain {
 public:
  virtual ~StackChain() = default;
  // Records the return addresses of the callers up to the capacity: the
  // first is the return address into the function that called Record, after
  // `skip` more frames are passed over. Returns the number recorded.
  virtual int32_t Record(int32_t skip);
  // Walks from `framePointer` (this function's own frame when null). A
  // non-null `address` (the interrupted instruction) is dropped and counts as
  // one skipped frame, so skip + 1 further frames are passed over; with a null
  // one skip + 2 are. Returns the number recorded.
  virtual int32_t RecordFrom(const void* framePointer, const void* address, int32_t skip);
  // A new decoder holding a copy of the recorded addresses (owned by the caller).
  virtual StackDecoder* FrameDecoder() const;
  virtual void* const* GetFrames() const = 0;
  virtual int32_t GetCapacity() const = 0;

  int32_t GetCount() const { return m_count; }

 protected:
  virtual void** GetFrameArray() = 0;
  int32_t m_count = 0;

 private:
  int32_t Walk(uintptr_t framePointer, int32_t skip);
};

template <int N>
class StackChainFS : public StackChain {
 public:
  StackChainFS() {
    for (void*& f : m_frames) f = nullptr;
  }
  void* const* GetFrames() const override { return m_frames; }
  int32_t GetCapacity() const override { return N; }

 protected:
  void** GetFrameArray() override { return m_frames; }

 private:
  void* m_frames[N];
};
