// A host's source file: it includes every public header of the libraries as a
// host does, without the system's own definitions, and then declares the
// Windows-style names a host may have of its own (from its platform's SDK or
// its own compatibility layer). The build fails when a public header is not
// self-sufficient outside the system or puts one of the platform layer's
// names (types or functions) into the global namespace.
#undef QX_USE_PLATFORM_NAMESPACE  // the system's own sources define it
#include "AllPublicHeaders.h"

typedef unsigned long DWORD;
typedef int BOOL;
typedef void* HANDLE;
typedef void* HMODULE;
typedef long HRESULT;
typedef struct HKEY__* HKEY;
struct GUID {
  unsigned long Data1;
};
struct SRWLOCK {
  void* Ptr;
};
struct FILETIME {
  DWORD dwLowDateTime, dwHighDateTime;
};
struct SYSTEMTIME {
  unsigned short wYear;
};
union LARGE_INTEGER {
  long long QuadPart;
};
// Constants a host's headers define; external, so that no compiler calls them unused.
extern const HRESULT S_OK = 0;
extern const DWORD INFINITE = 0xFFFFFFFF;

extern "C" {
BOOL CloseHandle(HANDLE object);
void* HeapAlloc(HANDLE heap, DWORD flags, unsigned long bytes);
DWORD GetLastError(void);
void SetLastError(DWORD error);
DWORD GetTickCount(void);
void OutputDebugStringA(const char* text);
HMODULE LoadLibraryA(const char* fileName);
long InterlockedIncrement(volatile long* value);
}
