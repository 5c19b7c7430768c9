// Services: process-wide singletons started by their first user and stopped by
// their last, and the registry that starts a set of them in the order of their
// declared dependencies and stops them in reverse.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "zorvik/Platform.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

class IServiceDependencyList;

class IServiceObject : public ZVHeapObject {
 public:
  virtual ZvErr Acquire() = 0;
  virtual ZvErr Release() = 0;
  virtual const char* Name() const = 0;
  virtual void AddDependencies(IServiceDependencyList* /*list*/) {}
  virtual ~IServiceObject() = default;
};

class IServiceDependencyList : public ZVHeapObject {
 public:
  virtual void AddDependency(IServiceObject* service) = 0;
  virtual ~IServiceDependencyList() = default;
};

// A growable list of at most kMaxEntries services.
class ServiceDependencyList : public IServiceDependencyList {
 public:
  static constexpr int32_t kMaxEntries = 1024;
  ServiceDependencyList() { m_items.reserve(4); }
  void AddDependency(IServiceObject* service) override;
  int32_t GetCount() const { return static_cast<int32_t>(m_items.size()); }
  IServiceObject* GetAt(int32_t index) const;
  void Clear() { m_items.clear(); }

 private:
  std::vector<IServiceObject*> m_items;
};

// The base of every core service. T is the concrete service; its singleton is
// created by the first Instance() call and deleted by the last Release().
template <class T>
class RefcountedServiceObject_T : public IServiceObject {
 public:
  ZvErr Acquire() override {
    if (qxplatform::InterlockedIncrement(&m_users) == 1) m_status = Start();
    return m_status;
  }
  ZvErr Release() override {
    if (qxplatform::InterlockedDecrement(&m_users) != 0) return kNoError;
    ZvErr r = Stop();
    if (s_instance == this) s_instance = nullptr;
    delete this;
    return r;
  }
  virtual ZvErr Start() { return kNoError; }
  virtual ZvErr Stop() { return kNoError; }

  static T* Instance() {
    if (!s_instance) s_instance = new T();
    return s_instance;
  }
  // The singleton without creating it; null while none exists.
  static T* Existing() { return s_instance; }
  int32_t UserCount() const { return m_users; }
  ZvErr Status() const { return m_status; }

 protected:
  RefcountedServiceObject_T() = default;
  volatile int32_t m_users = 0;
  ZvErr m_status = kGenericFailure;

 private:
  static inline T* s_instance = nullptr;
};

class IServiceRegistry : public ZVHeapObject {
 public:
  virtual ZvErr StartServices() = 0;
  virtual ZvErr StopServices() = 0;
  virtual void Destroy() = 0;
  virtual ZvErr RegisterService(IServiceObject* service) = 0;
  virtual ZvErr UnregisterService(IServiceObject* service) = 0;
  virtual bool IsRegistered(IServiceObject* service) const = 0;
  virtual ~IServiceRegistry() = default;
};

// Creates a registry of the services of a null-terminated array; null for a
// null array or when memory runs out.
IServiceRegistry* ServiceRegistryCreate(IServiceObject* const* services);

// Whether a service was started by some registry and not yet stopped.
bool IsServiceRunning(IServiceObject* service);

// --- Core start-up --------------------------------------------------------

// The ten stage-1 services in start order, null-terminated (static storage,
// refilled on every call).
IServiceObject** ZVCoreServiceList();
ZvErr ZVCoreInitServices();
ZvErr ZVCoreInitSecondStage();
ZvErr ZVCoreUninitSecondStage();
ZvErr ZVCoreUninitServices();
