// The shared default type of a scalar kind, for the kind files' Get...TD()
// getters: made from the kind's default handle on first use, registered in
// the getter's static entry and handed out as the same TDR afterwards.

#pragma once

#include "typhold/TD.h"
#include "typhold/TypeManager.h"

template <class Handle>
const TDR& SharedType(GlobalTypeEntry& entry) {
  if (entry.m_type.IsNull()) {
    Handle handle;
    TDRegisterType(&entry, TDR(handle.GetImpPtr(), 1));
  }
  return entry.m_type;
}
