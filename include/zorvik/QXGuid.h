// GUIDs of the core's shared build: the 16-byte class id record in the
// Windows layout (a 32-bit part, two 16-bit parts and eight bytes), the
// all-zero GUID, and its text in debug reports. The type library names
// automation classes, coclasses and type libraries with them.
#pragma once

#include <cstdint>

class DebugStream;

struct ZVClassID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(ZVClassID) == 16, "a GUID is 16 bytes on every target");

// The name the debug streams know the record by.
using QXGuidType = ZVClassID;

// The all-zero GUID.
QXGuidType NullQXGuid();

// Appends the GUID as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (lower-case
// hexadecimal, the eight bytes in their stored order).
void ToDebugStream(DebugStream& ds, const QXGuidType& guid);
