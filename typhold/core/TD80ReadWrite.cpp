// The type-code factory table that the reader of type records consults.
//
// The table is written only by the type manager's start and stop (and by a
// host that registers a factory of its own after the start, before it uses
// the library) and read without a lock.
#include "typhold/TDTypeFactory.h"

#include "zorvik/DebugStream.h"

namespace {

const TDTypeFactory* g_factories[kTypeFactoryTableSize] = {};

}  // namespace

TDImpPtr TDTypeFactory::CreateUnflattenHandler(int16_t) const { return TDImpPtr(); }

void RegisterTypeFactory(uint16_t code, const TDTypeFactory* factory) {
  if (code >= kTypeFactoryTableSize) {
    DbgReport(__FILE__, __LINE__, kDbgError, 0x3e81a104, "Registering an invalid type factory");
    return;
  }
  if (g_factories[code]) DbgReport(__FILE__, __LINE__, kDbgError, 0x3e81a105, "Reregistering a type factory");
  g_factories[code] = factory;
}

const TDTypeFactory* GetTypeFactory(int16_t code) { return g_factories[static_cast<uint16_t>(code) & 0xFF]; }

void ClearTypeFactoryTable() {
  for (const TDTypeFactory*& slot : g_factories) slot = nullptr;
}
