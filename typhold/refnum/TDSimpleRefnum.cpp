// The simple refnum kinds: one leaf class per kind on the refnum base, with
// its handles, factory and debug text, all generated from one list.
#include "typhold/TDSimpleRefnum.h"

#include <new>

// The OMId of the given kind is allocated here with nothrow. If that allocation fails, the refnum
// has no OMId and ConstructTD then answers kOutOfMemory.
TDSimpleRefnumImp::TDSimpleRefnumImp(OMIdKind kind, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDRefnumImp(TDOMIdImpPtr(new (std::nothrow) TDBasicOMIdImp(kind)), name, typedefAttr) {}

// This is the first pass over the kind list. It declares one visitor fallback per kind, named from
// the entry's Name with the Refnum suffix.
#define QX_SIMPLE_REFNUM(Name, kind, Predicate, debugText) QX_TD_VISIT_FALLBACK(Name##Refnum)
#include "typhold/SimpleRefnumKinds.def"
#undef QX_SIMPLE_REFNUM

// The shared simple class presents itself to visitors through the generic refnum handles. Each
// kind's own class defines an Accept with its kind handles below.
void TDSimpleRefnumImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRRefnum, TDWRefnum>(this, visitor); }

// This is the second pass, run once per list entry. It defines the kind's MakeEmptyImp and Accept,
// and a PrintDebugStr that prints the entry's text and then the base lines under the prefix
// TDPrintRefnumKindLine extended. It also defines read-only and writable handles whose checking
// constructors test the entry's Is predicate: the read-only default is interned, the writable one
// is not, CheckOut and Clone make writable copies, and CheckIn interns. Last comes one factory
// constant per kind. A failed allocation leaves a null handle.
#define QX_SIMPLE_REFNUM(Name, kind, Predicate, debugText)                                                   \
  TDImpPtr TD##Name##RefnumImp::MakeEmptyImp() const { return TDImpPtr(new (std::nothrow) TD##Name##RefnumImp()); } \
  void TD##Name##RefnumImp::Accept(ITDVisitor* visitor) {                                                    \
    TDAcceptAs<TDR##Name##Refnum, TDW##Name##Refnum>(this, visitor);                                         \
  }                                                                                                          \
  void TD##Name##RefnumImp::PrintDebugStr(const unsigned char* prefix) const {                               \
    unsigned char inner[256];                                                                                \
    TDPrintRefnumKindLine(prefix, debugText, inner);                                                         \
    TDRefnumImp::PrintDebugStr(inner);                                                                       \
  }                                                                                                          \
  TDR##Name##Refnum::TDR##Name##Refnum() {                                                                   \
    TDImpPtr made(new (std::nothrow) TD##Name##RefnumImp());                                                 \
    if (made) m_imp = made->CheckIn();                                                                       \
  }                                                                                                          \
  TDR##Name##Refnum::TDR##Name##Refnum(const TDImpPtr& imp, int32_t check)                                   \
      : TDRRefnum(imp, TDKindResult(imp, check, &TDImp::Is##Predicate), 0) {}                                \
  TDW##Name##Refnum TDR##Name##Refnum::CheckOut() const {                                                    \
    return TDW##Name##Refnum(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);                              \
  }                                                                                                          \
  TDW##Name##Refnum::TDW##Name##Refnum() { m_imp = TDImpPtr(new (std::nothrow) TD##Name##RefnumImp()); }     \
  TDW##Name##Refnum::TDW##Name##Refnum(const TDImpPtr& imp, int32_t check)                                   \
      : TDWRefnum(imp, TDKindResult(imp, check, &TDImp::Is##Predicate), 0) {}                                \
  TDR##Name##Refnum TDW##Name##Refnum::CheckIn() const {                                                     \
    return TDR##Name##Refnum(m_imp ? m_imp->CheckIn() : TDImpPtr(), 1);                                      \
  }                                                                                                          \
  TDW##Name##Refnum TDW##Name##Refnum::Clone() const {                                                       \
    return TDW##Name##Refnum(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);                              \
  }                                                                                                          \
  const TD##Name##RefnumFactory kTD##Name##RefnumFactory;
#include "typhold/SimpleRefnumKinds.def"
#undef QX_SIMPLE_REFNUM
