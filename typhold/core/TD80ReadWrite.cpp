// The type-code factory table that the reader of type records consults, and
// the list of the kinds' factory registrations that fills it.
//
// The table is written only by the type manager's start and stop (and by a
// host that registers a factory of its own before it uses the library) and
// read without a lock.
#include "typhold/TDTypeFactory.h"

#include "zorvik/DebugStream.h"

namespace {

const TDTypeFactory* g_factories[kTypeFactoryTableSize] = {};

// Constant-initialised, so registrations made by any static initialiser find
// the list in place.
const TDTypeFactoryRegistration* g_firstRegistration = nullptr;
const TDTypeFactoryRegistration** g_lastLink = &g_firstRegistration;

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

TDTypeFactoryRegistration::TDTypeFactoryRegistration(const TDTypeFactory& factory,
                                                     std::initializer_list<uint16_t> codes)
    : m_factory(&factory), m_codes{}, m_count(0), m_next(nullptr) {
  for (uint16_t code : codes) {
    if (m_count == kMaxCodes) {
      DbgReport(__FILE__, __LINE__, kDbgError, 0x3e81a106, "A type factory registration names too many codes");
      break;
    }
    m_codes[m_count++] = code;
  }
  *g_lastLink = this;
  g_lastLink = &m_next;
}

void TDTypeFactoryRegistration::RegisterAll() {
  for (const TDTypeFactoryRegistration* r = g_firstRegistration; r; r = r->m_next) {
    for (int32_t i = 0; i < r->m_count; ++i) RegisterTypeFactory(r->m_codes[i], r->m_factory);
  }
}
