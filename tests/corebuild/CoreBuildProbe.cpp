// Prints the core build this process bound and the allocation layout the
// core's memory manager took, so that a test can start the process with the
// settings of a build and read what the core runs with. The choice is made
// once, while the libraries load, so each build needs a process of its own.
#include <cstdio>

#include "typhold/CoreBuildChoice.h"
#include "zorvik/PlatformDelayLoad.h"
#include "zorvik/ZVMemory.h"

int main() {
  const ZVMallocLayout layout = ZVGetMallocLayout();
  std::printf("chosen=%s bound=%s plain=%d mode=%u\n", GetCoreBuildChoice().files[0].chosen, GetBoundCoreBuild(),
              layout.plainLayout ? 1 : 0, layout.mode);
  return 0;
}
