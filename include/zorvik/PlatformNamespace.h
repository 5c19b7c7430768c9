// The namespace of the platform layer.
//
// The platform layer keeps the names of the Windows services the system is
// written against (CloseHandle, HeapAlloc, GetLastError, DWORD, HANDLE ...).
// They live in namespace qxplatform, so that the shared libraries export none
// of them in the global namespace and a host that has such names of its own
// meets no clash, neither when it links nor when it includes our headers.
//
// The system's own code is compiled with QX_USE_PLATFORM_NAMESPACE and calls
// the layer by the plain names. A public header that a host includes names
// them qualified (qxplatform::HANDLE) and never relies on the directive.
#pragma once

namespace qxplatform {}

#ifdef QX_USE_PLATFORM_NAMESPACE
using namespace qxplatform;
#endif
