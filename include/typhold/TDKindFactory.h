// The factory of one plain kind, declared in the kind's header and defined
// in the kind's source. The type manager's start enters it in the factory
// table under the codes that TypeCodes.def names for it.
//
// CreateTD makes a new empty implementation whatever the reader and code:
// the kind's ConstructTD then reads the record's payload into it. The
// unflatten handler is the kind's shared default type where it has one, and
// the null pointer (which keeps the kind out of the flattened-type cache)
// where it has none.
#pragma once

#include "typhold/TDTypeFactory.h"

#define QX_DECLARE_KIND_FACTORY(Kind)                                                       \
  class TD##Kind##Factory final : public TDTypeFactory {                                    \
   public:                                                                                  \
    TDImpPtr CreateTD(TDDataReader* reader, int16_t code, ZvErr* error) const override;     \
    TDImpPtr CreateUnflattenHandler(int16_t code) const override;                           \
  };                                                                                        \
  extern const TD##Kind##Factory kTD##Kind##Factory;

// newImp: an expression making the empty implementation with nothrow new;
// handler: an expression giving the unflatten handler.
#define QX_DEFINE_KIND_FACTORY(Kind, newImp, handler)                                                     \
  TDImpPtr TD##Kind##Factory::CreateTD(TDDataReader*, int16_t, ZvErr*) const { return TDImpPtr(newImp); } \
  TDImpPtr TD##Kind##Factory::CreateUnflattenHandler(int16_t) const { return handler; }                   \
  const TD##Kind##Factory kTD##Kind##Factory;
