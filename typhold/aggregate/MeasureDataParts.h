// What the measurement-data kinds' source files share: the definitions of
// their handle pairs and the waveform element layout.
#pragma once

#include <new>

#include "typhold/TDMeasureData.h"

// The element cluster of a waveform around its "Y" type: "t0" (a timestamp),
// "dt", "Y", "error" and "attributes"; the old layout has a double "t0" and a
// "hi res t0" pair before "attributes". Null when the build fails.
TDImpPtr TDBuildWaveformLayout(const TDImpPtr& y, bool oldLayout);

// The definitions of the handle pair that QX_MDT_HANDLE_CLASSES declares.
#define QX_MDT_HANDLE_BODIES(Kind, RBase, WBase)                                                      \
  TDR##Kind::TDR##Kind() {                                                                            \
    TDImpPtr imp(new (std::nothrow) TD##Kind##Imp(TDNameImpPtr(), TDTypedefImpPtr()));                 \
    if (imp) m_imp = imp->CheckIn();                                                                  \
  }                                                                                                   \
  TDR##Kind::TDR##Kind(const TDImpPtr& imp, int32_t check)                                            \
      : RBase(imp, (check && imp && imp->Is##Kind() && imp->IsMDT()) ? 1 : 0, 1) {}                   \
  TDW##Kind TDR##Kind::CheckOut() const {                                                             \
    return m_imp ? TDW##Kind(m_imp->CloneOrCheckOut(), 1) : TDW##Kind(TDImpPtr(), 0);                 \
  }                                                                                                   \
  TDW##Kind::TDW##Kind() {                                                                            \
    m_imp = TDImpPtr(new (std::nothrow) TD##Kind##Imp(TDNameImpPtr(), TDTypedefImpPtr()));             \
  }                                                                                                   \
  TDW##Kind::TDW##Kind(const TDImpPtr& imp, int32_t check)                                            \
      : WBase(imp, (check && imp && imp->Is##Kind() && imp->IsMDT()) ? 1 : 0, 1) {}                   \
  TDR##Kind TDW##Kind::CheckIn() const {                                                              \
    return m_imp ? TDR##Kind(m_imp->CheckIn(), 1) : TDR##Kind(TDImpPtr(), 0);                         \
  }                                                                                                   \
  TDW##Kind TDW##Kind::Clone() const {                                                                \
    return m_imp ? TDW##Kind(m_imp->CloneOrCheckOut(), 1) : TDW##Kind(TDImpPtr(), 0);                 \
  }
