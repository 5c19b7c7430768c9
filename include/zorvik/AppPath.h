// The application's path.
#pragma once

#include <cstdint>

#include "zorvik/ZvErr.h"

// The full path of the application module into buf, cut to size - 1 bytes and
// always terminated. A file name with an extension other than a 4-character
// one is reported (level 3) and used unchanged. 1 for a null buffer or a size
// below 1, else 0.
ZvErr GetAppPathName(char* buf, int32_t size);
