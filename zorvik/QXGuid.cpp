// GUIDs of the core's shared build: the all-zero GUID and the report text.
#include "zorvik/QXGuid.h"

#include <cstdio>

#include "zorvik/DebugStream.h"

QXGuidType NullQXGuid() { return QXGuidType{}; }

void ToDebugStream(DebugStream& ds, const QXGuidType& guid) {
  char text[40];
  const uint8_t* b = guid.data4;
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", static_cast<unsigned>(guid.data1),
                static_cast<unsigned>(guid.data2), static_cast<unsigned>(guid.data3), b[0], b[1], b[2], b[3], b[4], b[5],
                b[6], b[7]);
  ds.Append(text);
}
