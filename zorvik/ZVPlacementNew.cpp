// Placement deletors: objects built by placement new in static storage are
// destroyed when the memory manager stops, newest first, rather than by the
// static destructors, so that they go while the core is still whole.
#include "zorvik/ZVMemory.h"

namespace {
ZVPlacementDeletor* gDeletors = nullptr;  // newest first
}

void ZVPlacementNewRegisterDeletor(ZVPlacementDeletor* deletor) {
  if (!deletor) return;
  deletor->m_next = gDeletors;
  gDeletors = deletor;
}

void ZVPlacementNewRunDeletors() {
  ZVPlacementDeletor* list = gDeletors;
  gDeletors = nullptr;
  while (list) {
    ZVPlacementDeletor* next = list->m_next;
    delete list;
    list = next;
  }
}
