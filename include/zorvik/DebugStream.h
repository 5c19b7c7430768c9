// Debug reports.
//
// Every diagnostic of the system is a DebugStream: built on the stack from a
// source file, a line and a level, given a 32-bit message id, filled with text
// and numbers and emitted once with Process(). Levels 0 to 2 are
// informational and reach only an installed output procedure; level 3 reaches
// the debugger output; level 4 additionally ends the process with exit code 1.
#pragma once

#include <cstdint>

#include "zorvik/ServiceRegistry.h"

enum _DebugOutputLevel : int32_t {
  kDbgInfo = 0,
  kDbgInfo1 = 1,
  kDbgInfo2 = 2,
  kDbgError = 3,
  kDbgFatal = 4,
};

// Receives every report instead of the built-in output:
// (file, line, level, id, text, extra value).
using DebugOutputProcPtr = void (*)(const char* file, int32_t line, int32_t level, uint32_t id, const char* text,
                                    int32_t extra);
// Installs (or, with null, removes) the output procedure; returns the previous
// one. A level-4 report still ends the process after the procedure saw it.
DebugOutputProcPtr SetDebugOutputProc(DebugOutputProcPtr proc);
DebugOutputProcPtr GetDebugOutputProc();

class DbgFmtToDebugStream;

class DebugStream {
 public:
  static constexpr int32_t kBufferSize = 2048;  // text of at most 2047 characters

  DebugStream(const char* file, int32_t line, _DebugOutputLevel level);
  DebugStream(const char* file, int32_t line, _DebugOutputLevel level, uint32_t id);
  // Gives the buffer back when the stream was never processed.
  ~DebugStream();
  DebugStream(const DebugStream&) = delete;
  DebugStream& operator=(const DebugStream&) = delete;

  DebugStream& SetMessageId(uint32_t id) {
    m_id = id;
    return *this;
  }
  // Appends up to the end of the buffer; null appends nothing.
  void Append(const char* text);
  void Append(char c);
  // Emits the report and gives the buffer back; a stream is processed once.
  void Process();

  const char* Text() const { return m_start ? m_start : ""; }
  const char* File() const { return m_file; }
  int32_t Line() const { return m_line; }
  _DebugOutputLevel Level() const { return m_level; }
  uint32_t MessageId() const { return m_id; }

 private:
  void TakeBuffer();
  void GiveBufferBack();

  const char* m_file;
  int32_t m_line;
  _DebugOutputLevel m_level;
  uint32_t m_id;
  char* m_start;
  char* m_cursor;
  char* m_end;
  int32_t* m_slot;  // the service slot's in-use word, or null for a heap buffer
  int32_t m_extra;
  bool m_processed;
};

// Formatters append a value in a chosen form.
class DbgFmtToDebugStream {
 public:
  virtual void Emit(DebugStream& ds) const = 0;
  virtual ~DbgFmtToDebugStream() = default;
};

// A number formatted by a format holding exactly one conversion.
class DbgFmtNum : public DbgFmtToDebugStream {
 public:
  DbgFmtNum(const char* format, int32_t value);
  DbgFmtNum(const char* format, uint32_t value);
  DbgFmtNum(const char* format, double value);
  void Emit(DebugStream& ds) const override;

 protected:
  DbgFmtNum() { m_text[0] = 0; }
  char m_text[32];
};

class DbgFmtHex : public DbgFmtNum {
 public:
  explicit DbgFmtHex(uint32_t value);
};

class DbgFmtPtr : public DbgFmtToDebugStream {
 public:
  explicit DbgFmtPtr(const void* pointer) : m_pointer(pointer) {}
  void Emit(DebugStream& ds) const override;

 private:
  const void* m_pointer;
};

// A four-character code, its bytes in memory order, control bytes as blanks.
class DbgFmtQuadChar : public DbgFmtToDebugStream {
 public:
  explicit DbgFmtQuadChar(uint32_t code) : m_code(code) {}
  void Emit(DebugStream& ds) const override;

 private:
  uint32_t m_code;
};

// True when the format holds exactly one conversion ("%%" is a literal).
bool VerifySingleFormatSpecifier(const char* format);

void ToDebugStream(DebugStream& ds, const char* text);
void ToDebugStream(DebugStream& ds, int value);
void ToDebugStream(DebugStream& ds, unsigned value);
void ToDebugStream(DebugStream& ds, long value);
void ToDebugStream(DebugStream& ds, unsigned long value);
void ToDebugStream(DebugStream& ds, long long value);
void ToDebugStream(DebugStream& ds, unsigned long long value);
void ToDebugStream(DebugStream& ds, const DbgFmtToDebugStream& fmt);

template <class V>
DebugStream& operator<<(DebugStream& ds, const V& value) {
  ToDebugStream(ds, value);
  return ds;
}
inline DebugStream& operator<<(DebugStream& ds, const char* text) {
  ds.Append(text);
  return ds;
}
inline DebugStream& operator<<(DebugStream& ds, char* text) {
  ds.Append(text);
  return ds;
}
inline DebugStream& operator<<(DebugStream& ds, char c) {
  ds.Append(c);
  return ds;
}

// Makes and emits one report of a fixed text.
void DbgReport(const char* file, int32_t line, _DebugOutputLevel level, uint32_t id, const char* text);

// --- The service ----------------------------------------------------------

class DebugStream_Service : public RefcountedServiceObject_T<DebugStream_Service> {
 public:
  const char* Name() const override { return "DebugStream_Service"; }
  ZvErr Start() override;
  ZvErr Stop() override;
};

DebugStream_Service* DebugStreamService();

// A free slot of the service (its in-use word; the text follows 4 bytes in),
// or null when the service is not ready or all slots are busy.
int32_t* CheckOutDebugStreamBuffer();
// The number of checkouts that found every slot busy since the service started.
int32_t DebugStreamFailedCheckouts();
