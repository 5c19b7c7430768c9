// The string utilities' locale cache.
#include "zorvik/StringUtils.h"

ZvErr StringUtilsLocaleCache_Service::Start() { return kNoError; }

StringUtilsLocaleCache_Service* StringUtilsLocaleCacheService() { return StringUtilsLocaleCache_Service::Instance(); }
