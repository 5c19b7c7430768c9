// Shortcut resolution: placeholder until the shell-link stand-in is built.
#include "zorvik/Shortcut.h"

bool ResolveShortcutsInPath(std::u16string& /*path*/) { return false; }
bool Win32ResolveShortCut(std::u16string& /*name*/) { return false; }
