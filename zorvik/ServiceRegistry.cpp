// The service registry: orders services by their declared dependencies (Kahn's
// algorithm, ties broken by the ascending address of the service objects),
// starts them in that order and stops them in reverse.
#include "zorvik/ServiceRegistry.h"

#include <set>
#include <string>

#include "zorvik/DebugStream.h"

namespace {

// Services that some registry started and has not stopped; a dependency on one
// of them counts as satisfied in another registry.
std::set<IServiceObject*>& RunningSet() {
  // A function-local static is built on first use by whichever registry asks first, and every
  // registry in the process shares it.
  static std::set<IServiceObject*> running;
  return running;
}

// Per-service bookkeeping: pending counts the registered services it still waits on while the
// order is computed, dependents lists those that wait on it, and the result and tick fields record
// each start and stop call.
struct ServiceRegistryItem : ZVHeapObject {
  explicit ServiceRegistryItem(IServiceObject* s) : service(s) {}
  IServiceObject* service;
  int32_t pending = 0;
  ServiceDependencyList dependents;
  ZvErr startResult = 0;
  uint32_t startTickBefore = 0, startTickAfter = 0;
  ZvErr stopResult = 0;
  uint32_t stopTickBefore = 0, stopTickAfter = 0;
};

class ServiceRegistry : public IServiceRegistry {
 public:
  ~ServiceRegistry() override { DeleteItems(); }

  ZvErr StartServices() override;
  ZvErr StopServices() override;
  void Destroy() override { delete this; }

  // Registration is refused once any service has started, so the computed order cannot go stale; a
  // null or already registered service is a bad argument.
  ZvErr RegisterService(IServiceObject* service) override {
    if (m_started > 0) return kGenericFailure;
    if (!service || m_items.count(service)) return kBadArgument;
    m_items[service] = new ServiceRegistryItem(service);
    return kNoError;
  }

  ZvErr UnregisterService(IServiceObject* service) override {
    if (m_started > 0) return kGenericFailure;
    auto it = service ? m_items.find(service) : m_items.end();
    if (it == m_items.end()) return kBadArgument;
    delete it->second;
    m_items.erase(it);
    return kNoError;
  }

  bool IsRegistered(IServiceObject* service) const override { return m_items.count(service) != 0; }

 private:
  void ComputeStartOrder();
  void DeleteItems() {
    for (auto& entry : m_items) delete entry.second;
    m_items.clear();
    m_order.clear();
  }

  // Keyed by pointer, so iterating here and breaking ties in the start order follow ascending
  // object address.
  std::map<IServiceObject*, ServiceRegistryItem*> m_items;  // ascending object address
  std::vector<ServiceRegistryItem*> m_order;
  // Counts the leading entries of m_order that started; StopServices releases exactly these, last
  // one first.
  int32_t m_started = 0;
};

void ServiceRegistry::ComputeStartOrder() {
  m_order.clear();
  ServiceDependencyList scratch;
  std::vector<ServiceRegistryItem*> candidates;
  for (auto& entry : m_items) {
    ServiceRegistryItem* item = entry.second;
    scratch.Clear();
    item->service->AddDependencies(&scratch);
    // A dependency registered here adds one to pending and makes this service its dependent; one
    // already running in another registry is skipped; anything else ends the ordering.
    for (int32_t i = 0; i < scratch.GetCount(); ++i) {
      IServiceObject* dep = scratch.GetAt(i);
      auto found = m_items.find(dep);
      if (found != m_items.end()) {
        ++item->pending;
        found->second->dependents.AddDependency(item->service);
      } else if (!RunningSet().count(dep)) {
        DebugStream ds(__FILE__, __LINE__, kDbgFatal, 0x1d5b174a);
        ds << "ServiceRegistry: Service \"" << item->service->Name() << "\" has a dependency \""
           << (dep ? dep->Name() : "") << "\" that does not exist!";
        ds.Process();
        // An empty order makes StartServices start nothing and return kNoError.
        m_order.clear();
        return;
      }
    }
    candidates.push_back(item);
  }

  // Each pass takes the first candidate, in address order, with nothing pending. Example: if A
  // depends on B, A has pending 1, so B goes first and its pass drops A to 0.
  size_t remaining = m_items.size();
  while (remaining > 0) {
    auto ready = candidates.begin();
    while (ready != candidates.end() && (*ready)->pending != 0) ++ready;
    // No candidate is ready while some remain, so the remaining services wait on each other.
    if (ready == candidates.end()) {
      DbgReport(__FILE__, __LINE__, kDbgFatal, 0xe379e0e3, "ServiceRegistry: Service dependencies form a cycle.");
      // With an output procedure the process goes on: nothing may start.
      DeleteItems();
      return;
    }
    ServiceRegistryItem* item = *ready;
    m_order.push_back(item);
    // Dependents were added once per declared dependency, so a duplicated dependency is counted
    // down as often as it was counted up.
    for (int32_t i = 0; i < item->dependents.GetCount(); ++i) --m_items[item->dependents.GetAt(i)]->pending;
    candidates.erase(ready);
    --remaining;
  }
}

ZvErr ServiceRegistry::StartServices() {
  ComputeStartOrder();
  // On a failure the loop returns with m_started counting only the services that did start, so
  // StopServices releases just those.
  m_started = 0;
  for (ServiceRegistryItem* item : m_order) {
    item->startTickBefore = GetTickCount();
    ZvErr r = item->service->Acquire();
    item->startTickAfter = GetTickCount();
    item->startResult = r;
    if (r != kNoError) {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
      ds << "ServiceRegistry: Service " << item->service->Name() << " init failed with error " << r;
      ds.Process();
      return r;
    }
    RunningSet().insert(item->service);
    ++m_started;
  }
  return kNoError;
}

ZvErr ServiceRegistry::StopServices() {
  if (m_order.empty() || m_started <= 0) return kNoError;
  while (m_started > 0) {
    // Walks m_order backwards from the last started service, so dependents are released before
    // what they depend on.
    ServiceRegistryItem* item = m_order[static_cast<size_t>(m_started - 1)];
    IServiceObject* service = item->service;
    // The service may delete itself in Release: keep what the report needs.
    char name[128];
    // Names longer than 127 bytes are cut in the failure report.
    std::snprintf(name, sizeof name, "%s", service->Name());
    item->stopTickBefore = GetTickCount();
    ZvErr r = service->Release();
    item->stopTickAfter = GetTickCount();
    item->stopResult = r;
    if (r != kNoError) {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo, 0);
      ds << "ServiceRegistry: Service " << name << " uninit failed with error " << r;
      ds.Process();
      // The failed service stays in the running set and is still counted by m_started, so a later
      // StopServices tries it first.
      return r;
    }
    RunningSet().erase(service);
    --m_started;
  }
  return kNoError;
}

}  // namespace

void ServiceDependencyList::AddDependency(IServiceObject* service) {
  if (!service) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, 0xb0a62654, "Cannot add null service dependency to dependency list.");
    return;
  }
  // Past kMaxEntries the entry is dropped once the fatal report returns.
  if (GetCount() >= kMaxEntries) {
    DebugStream ds(__FILE__, __LINE__, kDbgFatal, 0x6782499c);
    ds << "Too many service dependencies (" << kMaxEntries << ").";
    ds.Process();
    return;
  }
  m_items.push_back(service);
}

IServiceObject* ServiceDependencyList::GetAt(int32_t index) const {
  if (index < 0 || index >= GetCount()) {
    DebugStream ds(__FILE__, __LINE__, kDbgFatal, 0x9aabd0ff);
    ds << "Service dependency index " << index << " not in range 0.." << GetCount();
    ds.Process();
    return nullptr;
  }
  return m_items[static_cast<size_t>(index)];
}

IServiceRegistry* ServiceRegistryCreate(IServiceObject* const* services) {
  if (!services) return nullptr;
  ServiceRegistry* registry = new (std::nothrow) ServiceRegistry;
  if (!registry) return nullptr;
  try {
    // The array ends at its first null pointer; a duplicate is reported and skipped, so the first
    // registration stands.
    for (IServiceObject* const* p = services; *p; ++p) {
      if (registry->IsRegistered(*p)) {
        DebugStream ds(__FILE__, __LINE__, kDbgFatal, 0xfdc3337b);
        ds << "ServiceRegistry: A service has already been registered that has the name \"" << (*p)->Name()
           << "\".";
        ds.Process();
        continue;
      }
      registry->RegisterService(*p);
    }
  } catch (const std::bad_alloc&) {
    // RegisterService allocates each item with new, so running out of memory destroys the partial
    // registry and returns null.
    registry->Destroy();
    return nullptr;
  }
  return registry;
}

// True from a successful start in any registry until a successful stop.
bool IsServiceRunning(IServiceObject* service) { return RunningSet().count(service) != 0; }
