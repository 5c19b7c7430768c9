// Resolution of Windows shell shortcuts (".lnk" files) inside file names, so
// that a folder shortcut can stand in the middle of a path.
#pragma once

#include <string>

// Replaces every shortcut component of a UTF-16 file name, and the prefix
// before it, by the shortcut's target; true when anything was replaced.
bool ResolveShortcutsInPath(std::u16string& path);
// Resolves one name (trying it with ".lnk" appended when it does not exist);
// true when it was replaced by a shortcut's target.
bool Win32ResolveShortCut(std::u16string& name);
