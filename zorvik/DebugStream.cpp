// Debug reports: the DebugStream, its formatters, the built-in output and the
// service that lends out preallocated text buffers.
//
// Reports are made from any thread at any time, also before the service has
// started and after it stopped; they then take a heap buffer. When all four
// slots are busy the call chain of the unlucky caller is recorded so that the
// clash can be studied in the file written when the service stops.
#include "zorvik/DebugStream.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zorvik/Platform.h"
#include "zorvik/StackChain.h"
#include "zorvik/StringConverters.h"
#include "zorvik/ThMutex.h"
#include "zorvik/ZVApp.h"

namespace {

constexpr int32_t kSlotCount = 4;
constexpr int32_t kMaxClashChains = 100;
constexpr int32_t kClashFrames = 16;

struct Slot {
  int32_t inUse;
  char text[DebugStream::kBufferSize];
};

Slot gSlots[kSlotCount];
volatile int32_t gReady = 0;
volatile int32_t gFailedCheckouts = 0;
DebugOutputProcPtr gOutputProc = nullptr;

using ClashChain = StackChainFS<kClashFrames>;

// Records the call chains of failed checkouts while enabled.
struct ClashRecorder {
  std::vector<ClashChain>* chains = nullptr;
  std::string* fileName = nullptr;
  volatile int32_t enabled = 0;
  ThMutex* mutex = nullptr;  // "DbgStreamVec"

  void Init() {
    ZVAppInterface* app = ZVApp();
    if (!app || ((app->GetReleaseVersion() >> 12) & 0xF) == 8) return;
    try {
      if (ThMutexCreate(&mutex, "DbgStreamVec") != kNoError) throw std::bad_alloc();
      chains = new std::vector<ClashChain>;
      const char* name = app->GetAppName();
      fileName = new std::string(std::string("DebugStreamClash.") + (name ? name : "") + ".txt");
      enabled = 1;
    } catch (const std::exception&) {
      TearDown();
    }
  }

  void TearDown() {
    enabled = 0;
    delete chains;
    chains = nullptr;
    delete fileName;
    fileName = nullptr;
    ThMutexDestroy(mutex);
    mutex = nullptr;
  }

  void Record() {
    if (!enabled || !mutex) return;
    ClashChain chain;
    chain.Record(2);
    try {
      ThMutexLocker lock(&mutex);
      if (static_cast<int32_t>(chains->size()) < kMaxClashChains) chains->push_back(chain);
    } catch (...) {
      // A chain that cannot be kept is simply not recorded.
    }
  }

  void Write(int32_t failed) {
    if (!enabled || !chains || chains->empty()) return;
    FILE* f = std::fopen(fileName->c_str(), "w+");
    if (!f) return;
    std::fprintf(f, "=== DebugStream CLASH nFailed=%d\n", static_cast<int>(failed));
    for (const ClashChain& chain : *chains) {
      StackDecoder* decoder = chain.FrameDecoder();
      StackFrameList* frames = nullptr;
      if (decoder) {
        decoder->SetSymbolMode(2);
        frames = decoder->DecodeFrames();
      }
      for (int32_t i = 0; frames && i < frames->GetCount(); ++i) {
        const StackFrameRecord& frame = frames->GetFrame(i);
        std::fprintf(f, "0x%08lx - %s + 0x%lx\n", static_cast<unsigned long>(frame.address), frame.text,
                     static_cast<unsigned long>(frame.offset));
      }
      delete frames;
      delete decoder;
      std::fprintf(f, "\n");
    }
    int32_t held = static_cast<int32_t>(chains->size());
    if (held < failed) std::fprintf(f, "... and %d more call chains\n", static_cast<int>(failed - held));
    std::fclose(f);
  }
};

ClashRecorder gClash;

// Built-in output of levels 3 and 4: one line to the debugger output, a break
// into an attached debugger, and for level 4 the end of the process.
void EmitReport(const char* file, int32_t line, int32_t level, uint32_t id, const char* text, int32_t extra) {
  if (DebugOutputProcPtr proc = gOutputProc) {
    proc(file, line, level, id, text, extra);
    if (level >= kDbgFatal) TerminateCurrentProcess(1);
    return;
  }
  if (level < kDbgError) return;
  char out[1024];
  std::snprintf(out, sizeof out, "ERR %lx: %s(%d): %s", static_cast<unsigned long>(id), file ? file : "",
                static_cast<int>(line), text ? text : "");
  std::u16string wide = NarrowToWide(out);
  OutputDebugStringW(wide.c_str());
  if (IsDebuggerPresent()) DebugBreak();
  if (level >= kDbgFatal) TerminateCurrentProcess(1);
}

// The conversion of a single-conversion format, or 0 when the format is not
// one that can safely take a value of the given class ('i' integer, 'f'
// floating point). Only flags, a width and a precision may precede it: a
// length modifier, '*', %s or %n would read a value that was never passed.
char SingleConversion(const char* format, char valueClass) {
  if (!VerifySingleFormatSpecifier(format)) return 0;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      ++p;
      continue;
    }
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    ++p;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    const char* ints = "diouxXc";
    const char* floats = "fFeEgGaA";
    if (*p && std::strchr(valueClass == 'i' ? ints : floats, *p)) return *p;
    return 0;
  }
  return 0;
}

constexpr char kBadFormat[] = "__DbgFmtType: Bad Format__";

}  // namespace

DebugOutputProcPtr SetDebugOutputProc(DebugOutputProcPtr proc) {
  DebugOutputProcPtr old = gOutputProc;
  gOutputProc = proc;
  return old;
}

DebugOutputProcPtr GetDebugOutputProc() { return gOutputProc; }

// --- DebugStream ----------------------------------------------------------

DebugStream::DebugStream(const char* file, int32_t line, _DebugOutputLevel level)
    : m_file(file), m_line(line), m_level(level), m_id(0), m_start(nullptr), m_cursor(nullptr), m_end(nullptr),
      m_slot(nullptr), m_extra(0), m_processed(false) {
  TakeBuffer();
}

DebugStream::DebugStream(const char* file, int32_t line, _DebugOutputLevel level, uint32_t id)
    : DebugStream(file, line, level) {
  m_id = id;
}

DebugStream::~DebugStream() {
  if (!m_processed) GiveBufferBack();
}

void DebugStream::TakeBuffer() {
  if (int32_t* slot = CheckOutDebugStreamBuffer()) {
    m_slot = slot;
    m_start = reinterpret_cast<char*>(slot + 1);
  } else {
    m_start = static_cast<char*>(ZVMalloc(kBufferSize));
  }
  if (m_start) {
    m_start[0] = 0;
    m_cursor = m_start;
    m_end = m_start + kBufferSize - 1;
  }
}

void DebugStream::GiveBufferBack() {
  if (m_slot) {
    __atomic_store_n(m_slot, 0, __ATOMIC_RELEASE);
  } else {
    ZVFree(m_start);
  }
  m_slot = nullptr;
  m_start = m_cursor = m_end = nullptr;
}

void DebugStream::Append(const char* text) {
  if (!text || !m_start) return;
  while (*text && m_cursor < m_end) *m_cursor++ = *text++;
  *m_cursor = 0;
}

void DebugStream::Append(char c) {
  if (!m_start || m_cursor >= m_end) return;
  *m_cursor++ = c;
  *m_cursor = 0;
}

void DebugStream::Process() {
  if (m_processed) return;
  m_processed = true;
  EmitReport(m_file, m_line, m_level, m_id, Text(), m_extra);
  GiveBufferBack();
}

void DbgReport(const char* file, int32_t line, _DebugOutputLevel level, uint32_t id, const char* text) {
  DebugStream ds(file, line, level, id);
  ds.Append(text);
  ds.Process();
}

// --- Formatters -------------------------------------------------------------

bool VerifySingleFormatSpecifier(const char* format) {
  if (!format || !*format) return false;
  int32_t conversions = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    if (++conversions > 1) return false;
  }
  return conversions == 1;
}

namespace {
// Formats one value when the format takes it safely, else the bad-format text.
template <class V>
void FormatSingle(char (&text)[32], const char* format, char valueClass, V value) {
  if (SingleConversion(format, valueClass))
    std::snprintf(text, sizeof text, format, value);
  else
    std::snprintf(text, sizeof text, "%s", kBadFormat);
  text[31] = 0;
}
}  // namespace

DbgFmtNum::DbgFmtNum(const char* format, int32_t value) { FormatSingle(m_text, format, 'i', static_cast<int>(value)); }

DbgFmtNum::DbgFmtNum(const char* format, uint32_t value) {
  FormatSingle(m_text, format, 'i', static_cast<unsigned>(value));
}

DbgFmtNum::DbgFmtNum(const char* format, double value) { FormatSingle(m_text, format, 'f', value); }

void DbgFmtNum::Emit(DebugStream& ds) const { ds.Append(m_text); }

DbgFmtHex::DbgFmtHex(uint32_t value) : DbgFmtNum("0x%08x", value) {}

void DbgFmtPtr::Emit(DebugStream& ds) const {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_pointer)));
  ds.Append(text);
}

void DbgFmtQuadChar::Emit(DebugStream& ds) const {
  for (int i = 0; i < 4; ++i) {
    unsigned char b = static_cast<unsigned char>(m_code >> (8 * i));  // memory order on a little-endian machine
    ds.Append((b < 0x20 || b == 0x7f) ? ' ' : static_cast<char>(b));
  }
}

void ToDebugStream(DebugStream& ds, const char* text) { ds.Append(text); }

namespace {
template <class V>
void AppendNumber(DebugStream& ds, const char* format, V value) {
  char scratch[DebugStream::kBufferSize];
  std::snprintf(scratch, sizeof scratch, format, value);
  ds.Append(scratch);
}
}  // namespace

void ToDebugStream(DebugStream& ds, int value) { AppendNumber(ds, "%d", value); }
void ToDebugStream(DebugStream& ds, unsigned value) { AppendNumber(ds, "%u", value); }
void ToDebugStream(DebugStream& ds, long value) { AppendNumber(ds, "%ld", value); }
void ToDebugStream(DebugStream& ds, unsigned long value) { AppendNumber(ds, "%lu", value); }
void ToDebugStream(DebugStream& ds, long long value) { AppendNumber(ds, "%lld", value); }
void ToDebugStream(DebugStream& ds, unsigned long long value) { AppendNumber(ds, "%llu", value); }
void ToDebugStream(DebugStream& ds, const DbgFmtToDebugStream& fmt) { fmt.Emit(ds); }

// --- The service ------------------------------------------------------------

int32_t* CheckOutDebugStreamBuffer() {
  if (!gReady) return nullptr;
  for (Slot& slot : gSlots) {
    // A slot seen taken is passed without the locked exchange; the look is
    // atomic, as other threads take and give back slots meanwhile.
    if (__atomic_load_n(&slot.inUse, __ATOMIC_RELAXED) == 0 && InterlockedCompareExchange(&slot.inUse, 1, 0) == 0)
      return &slot.inUse;
  }
  InterlockedIncrement(&gFailedCheckouts);
  gClash.Record();
  return nullptr;
}

int32_t DebugStreamFailedCheckouts() { return gFailedCheckouts; }

ZvErr DebugStream_Service::Start() {
  for (Slot& slot : gSlots) slot.inUse = 0;
  gFailedCheckouts = 0;
  gClash.Init();
  gReady = 1;
  return kNoError;
}

ZvErr DebugStream_Service::Stop() {
  // The slots outlive the service object; reports made from now on use heap
  // buffers, as before the start.
  gReady = 0;
  int32_t failed = gFailedCheckouts;
  if (failed == 0) return kNoError;
  gClash.Write(failed);
  gClash.TearDown();
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, 0xc2be03b3);
  ds << failed
     << " failed checkouts in CheckOutDebugStreamBuffer, which forced us to malloc the debugstream buffer. Talk to "
        "Pellwick.";
  ds.Process();
  return kNoError;
}

DebugStream_Service* DebugStreamService() { return DebugStream_Service::Instance(); }
