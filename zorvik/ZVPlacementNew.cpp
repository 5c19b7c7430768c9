// Placement deletors: objects built by placement new in static storage are
// destroyed when the memory manager stops, newest first, rather than by the
// static destructors, so that they go while the core is still whole.
#include "zorvik/ZVMemory.h"

namespace {
// Newest first. Objects are built on first use, which may happen on any
// thread, so the head is only ever swapped atomically.
std::atomic<ZVPlacementDeletor*> gDeletors{nullptr};
}  // namespace

void ZVPlacementNewRegisterDeletor(ZVPlacementDeletor* deletor) {
  if (!deletor) return;
  deletor->m_next = gDeletors.load(std::memory_order_relaxed);
  while (!gDeletors.compare_exchange_weak(deletor->m_next, deletor, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
}

void ZVPlacementNewRunDeletors() {
  ZVPlacementDeletor* list = gDeletors.exchange(nullptr, std::memory_order_acquire);
  while (list) {
    ZVPlacementDeletor* next = list->m_next;
    delete list;
    list = next;
  }
}
