// The application's path.
#pragma once

#include <cstdint>

#include "zorvik/PathRef.h"
#include "zorvik/ZvErr.h"

// The full path of the application module into buf, cut to size - 1 bytes and
// always terminated. A file name with an extension other than a 4-character
// one is reported (level 3) and used unchanged. 1 for a null buffer or a size
// below 1, else 0.
ZvErr GetAppPathName(char* buf, int32_t size);
// The application's path into the existing path object path. The module's
// name is taken once (the engine application first gets its chance to
// prepare it) and kept; every call converts that text anew. 1 for a null
// path, else the status of the conversion.
ZvErr GetAppPath(Path path);
// The folder of the application: GetAppPath, then its parent in place. On a
// failure the path is left as the failing step left it.
void GetAppDir(Path path);
