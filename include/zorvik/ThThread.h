// The thread service: the configured thread priorities, a thread-local
// storage slot and the lock that serialises thread creation.
#pragma once

#include <cstdint>

#include "zorvik/PlatformSync.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/ThMutex.h"

// The entries of the priority table, in table order.
enum ThThreadPriority : int32_t {
  kThPriBackground = 0,
  kThPriNormal = 1,
  kThPriHigh = 2,
  kThPriVeryHigh = 3,
  kThPriTimeCritical = 4,
  kThPriCount = 5,
};

class ThThread_Service : public RefcountedServiceObject_T<ThThread_Service> {
 public:
  ThThread_Service();
  const char* Name() const override { return "ThThread"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;
  ZvErr Stop() override;

  // The platform priority of a table entry (the default until started).
  int32_t Priority(ThThreadPriority which) const { return m_priorities[which]; }
  qxplatform::DWORD TlsIndex() const { return m_tlsIndex; }
  // "gCreateThread": null while the service is stopped.
  ThMutex* CreateThreadMutex() const { return m_createThread; }

 private:
  int32_t m_priorities[kThPriCount];
  qxplatform::DWORD m_tlsIndex;
  ThMutex* m_createThread;
};

ThThread_Service* ThThreadService();

// The reports of the start about a priority table: each entry at level 0, and
// at level 3 each of high, very high and time critical that is configured
// below the entry before it.
void ThThreadReportPriorities(const int32_t priorities[kThPriCount]);
