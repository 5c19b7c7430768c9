// Type-code factories: the table through which the reader of type records
// makes an empty implementation for the code of each record it reads.
//
// Each kind owns one constant factory object and contributes it to the table
// with a static `TDTypeFactoryRegistration` in its own source file, naming
// the codes the factory serves. The type manager's start walks every
// registration and enters it with RegisterTypeFactory; its stop clears the
// table. The table only borrows the factories. It stays a table because a
// host enters factories of its own type codes with RegisterTypeFactory too.
#pragma once

#include <cstdint>
#include <initializer_list>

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

// One kind's contribution to the table: the factory and up to four codes it
// serves (a basic numeric serves its plain code and the code with an enum or
// units attribute). Define one as a static object in the kind's own source:
//
//   static TDTypeFactoryRegistration kRegisterUInt8(kTDUInt8Factory, {0x05, 0x15});
//
// Registrations are linked into one list at load, whatever the order of the
// static initialisers, and entered in the table by every start.
class TDTypeFactoryRegistration {
 public:
  static constexpr int32_t kMaxCodes = 4;
  TDTypeFactoryRegistration(const TDTypeFactory& factory, std::initializer_list<uint16_t> codes);
  TDTypeFactoryRegistration(const TDTypeFactoryRegistration&) = delete;
  TDTypeFactoryRegistration& operator=(const TDTypeFactoryRegistration&) = delete;

  // Enters every registration made so far in the table, in the order they
  // were made.
  static void RegisterAll();

 private:
  const TDTypeFactory* m_factory;
  uint16_t m_codes[kMaxCodes];
  int32_t m_count;
  mutable const TDTypeFactoryRegistration* m_next;
};
