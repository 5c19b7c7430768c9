// The thread service: reads the thread priorities the configuration sets for
// each kind of thread, reports them, and holds the thread-local storage slot
// and the lock that thread creation takes.
#include "zorvik/ThThread.h"

#include "zorvik/ConfigManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/ThEvent.h"

namespace {

struct PriorityEntry {
  const char* key;   // the I32 configuration key
  const char* name;  // the name in reports
  int32_t defaultValue;
};

constexpr PriorityEntry kPriorityTable[kThPriCount] = {
    {"thpri_bgrnd", "background", THREAD_PRIORITY_IDLE},
    {"thpri_normal", "normal", THREAD_PRIORITY_NORMAL},
    {"thpri_high", "high (VI 'above normal')", THREAD_PRIORITY_ABOVE_NORMAL},
    {"thpri_vhigh", "very high (VI 'high')", THREAD_PRIORITY_HIGHEST},
    {"thpri_tcrit", "time critical", THREAD_PRIORITY_TIME_CRITICAL},
};

// Reads one I32 setting over the caller's default. The results are ignored:
// a key that no store holds, or a manager that is not running, leaves the
// default.
ZvErr ReadI32Setting(const char* key, int32_t* value) {
  ConfigManager* manager = GetConfigManager();
  return manager ? manager->GetValue(kCfgI32, std::string(key), value) : kGenericFailure;
}

}  // namespace

void ThThreadReportPriorities(const int32_t priorities[kThPriCount]) {
  DbgReport(__FILE__, __LINE__, kDbgInfo, 0, "using thread priorities:");
  for (int32_t i = 0; i < kThPriCount; ++i) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
    ds << "\t" << kPriorityTable[i].name << ": " << priorities[i];
    ds.Process();
  }
  // Background and normal are not compared: background may be set above
  // normal on purpose.
  for (int32_t i = kThPriHigh; i < kThPriCount; ++i) {
    if (priorities[i] < priorities[i - 1]) {
      DebugStream ds(__FILE__, __LINE__, kDbgError, 0x45f5de32);
      ds << "inconsistent thread priority token configuration: " << kPriorityTable[i - 1].name
         << " is higher priority than " << kPriorityTable[i].name;
      ds.Process();
    }
  }
}

ThThread_Service::ThThread_Service() : m_tlsIndex(TLS_OUT_OF_INDEXES), m_createThread(nullptr) {
  for (int32_t i = 0; i < kThPriCount; ++i) m_priorities[i] = kPriorityTable[i].defaultValue;
}

void ThThread_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(ThMutexService());
  list->AddDependency(ThEventService());
  list->AddDependency(ConfigManagerService());
  list->AddDependency(ConfigCoreTypesService());
}

ZvErr ThThread_Service::Start() {
  if (m_createThread) return kNoError;
  m_tlsIndex = TlsAlloc();
  for (int32_t i = 0; i < kThPriCount; ++i) {
    m_priorities[i] = kPriorityTable[i].defaultValue;
    ReadI32Setting(kPriorityTable[i].key, &m_priorities[i]);
  }
  ThThreadReportPriorities(m_priorities);
  // A service without its lock must not claim to be running.
  return ThMutexCreate(&m_createThread, "gCreateThread");
}

ZvErr ThThread_Service::Stop() {
  ThMutexDestroy(m_createThread);
  m_createThread = nullptr;
  TlsFree(m_tlsIndex);
  m_tlsIndex = TLS_OUT_OF_INDEXES;
  return kNoError;
}

ThThread_Service* ThThreadService() { return ThThread_Service::Instance(); }
