// The file names of the application's and the core library's own modules.
#pragma once

#include <string>

#include "zorvik/Platform.h"

// The module handles; null (the executable) while unset, as in varnock.
qxplatform::HMODULE ZVAppModuleHandle();
qxplatform::HMODULE ZVCoreModuleHandle();

// The module's full path in Windows form as narrow text in the system code
// page; empty when the module's file is unknown.
void ZVModuleFileName(std::string& out, qxplatform::HMODULE module);
// The module's file name without directory and extension. Paths shorter than
// 7 characters give the empty name; a 4-character extension (".exe") is
// dropped when the name has one, while a Linux name without one stays whole.
void ZVModuleBaseName(std::string& out, qxplatform::HMODULE module);
// The base-name rule of ZVModuleBaseName applied to a full path.
void ZVModuleBaseNameOfPath(std::string& out, const std::string& path);
