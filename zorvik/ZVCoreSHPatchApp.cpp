// The application object of the heap-configuration patch utility. Its
// destructor stops the core, so the program keeps it alive for the whole run.
#include "zorvik/ZVCoreSHPatchApp.h"

#include "zorvik/ServiceRegistry.h"
#include "zorvik/StringUtils.h"

ZVCoreSHPatchAppInterface::~ZVCoreSHPatchAppInterface() {
  ZVCoreUninitSecondStage();
  ZVCoreUninitServices();
}

int32_t ZVCoreSHPatchAppInterface::CopyPStr(int32_t, unsigned char* dest, const unsigned char* src) {
  if (dest && src) PStrCpy(dest, src);
  return 0;
}

const std::string& ZVCoreSHPatchAppInterface::GetAppEmptyString() { return StringUtils::EmptyNarrowString(); }
