// The simple refnum kinds: byte streams, devices, occurrences, menus, network
// connections, data-sharing connections, streaming files, sessions, TLS
// configurations and the generic refnum. Their OMId is a basic OMId holding
// only the kind, so all refnum types of one simple kind differ only in name
// and typedef; everything else is the refnum base's.
#pragma once

#include <cstdint>

#include "typhold/TDRefnum.h"

class TDSimpleRefnumImp : public TDRefnumImp {
 public:
  // The refnum on the given OMId.
  TDSimpleRefnumImp(const TDOMIdImpPtr& omId, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : TDRefnumImp(omId, name, typedefAttr) {}
  // The refnum on a new basic OMId of the kind (none when it cannot be
  // allocated).
  TDSimpleRefnumImp(OMIdKind kind, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  void Accept(ITDVisitor* visitor) override;
};

#define QX_SIMPLE_REFNUM(Name, kind, Predicate, debugText)                                                   \
  class TD##Name##RefnumImp final : public TDSimpleRefnumImp {                                               \
   public:                                                                                                   \
    explicit TD##Name##RefnumImp(const TDNameImpPtr& name = TDNameImpPtr(),                                  \
                                 const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr())                     \
        : TDSimpleRefnumImp(static_cast<OMIdKind>(kind), name, typedefAttr) {}                               \
    TD##Name##RefnumImp(const TDOMIdImpPtr& omId, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr) \
        : TDSimpleRefnumImp(omId, name, typedefAttr) {}                                                      \
    TDImpPtr MakeEmptyImp() const override;                                                                  \
    void Accept(ITDVisitor* visitor) override;                                                               \
    void PrintDebugStr(const unsigned char* prefix) const override;                                          \
    int32_t Is##Predicate() const override { return 1; }                                                     \
  };                                                                                                         \
  class TDW##Name##Refnum;                                                                                   \
  class TDR##Name##Refnum : public TDRRefnum {                                                               \
   public:                                                                                                   \
    /* The default refnum of the kind, checked in: one interned type. */                                     \
    TDR##Name##Refnum();                                                                                     \
    TDR##Name##Refnum(const TDImpPtr& imp, int32_t check);                                                   \
    TDW##Name##Refnum CheckOut() const;                                                                      \
  };                                                                                                         \
  class TDW##Name##Refnum : public TDWRefnum {                                                               \
   public:                                                                                                   \
    /* A new writable default refnum of the kind. */                                                         \
    TDW##Name##Refnum();                                                                                     \
    TDW##Name##Refnum(const TDImpPtr& imp, int32_t check);                                                   \
    TDR##Name##Refnum CheckIn() const;                                                                       \
    TDW##Name##Refnum Clone() const;                                                                         \
  };                                                                                                         \
  class TD##Name##RefnumFactory final : public TDRefnumFactoryOf<TD##Name##RefnumImp> {};                    \
  extern const TD##Name##RefnumFactory kTD##Name##RefnumFactory;
#include "typhold/SimpleRefnumKinds.def"
#undef QX_SIMPLE_REFNUM
