// Type-code factories: the table through which the reader of type records
// makes an empty implementation for the code of each record it reads.
//
// Each kind owns one constant factory object, declared in its header. The
// type manager's start enters the factory of every kind of the library under
// the codes TypeCodes.def names for it (the kind registry of the core); its
// stop empties the table. The table only borrows the factories. It stays a
// table because a host enters factories of its own type codes with
// RegisterTypeFactory too, after each start.
#pragma once

#include <cstdint>

#include "typhold/TDRefCounted.h"
#include "zorvik/ZvErr.h"

class TDDataReader;

class TDTypeFactory {
 public:
  virtual ~TDTypeFactory() = default;
  // An empty implementation of the factory's kind for a record of `code`,
  // or null (the factory may set *error).
  virtual TDImpPtr CreateTD(TDDataReader* reader, int16_t code, ZvErr* error) const = 0;
  // The object that stands for the kind in the flattened-type cache; the
  // null pointer keeps the kind out of the cache.
  virtual TDImpPtr CreateUnflattenHandler(int16_t code) const;
};

inline constexpr int32_t kTypeFactoryTableSize = 256;

// Enters `factory` at `code`. A code of 256 or more is reported and nothing
// is stored; an occupied slot is reported and replaced.
void RegisterTypeFactory(uint16_t code, const TDTypeFactory* factory);
// The factory of the low byte of `code`, or null.
const TDTypeFactory* GetTypeFactory(int16_t code);
// Empties all 256 slots (the type manager's stop).
void ClearTypeFactoryTable();
