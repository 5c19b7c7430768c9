// varnock, the heap-configuration patch utility: it adds the file names of
// the core library's two SmartHeap builds to an application's "SkipDLLs" list
// in the outside SmartHeap heap manager's per-application registry area, so
// that the heap manager leaves those builds alone.
//
// Failures of the registry work go to the debugger output. The program exits
// with 0 only when the skip list holds both names afterwards; otherwise with 1,
// and one line on stderr says why, with the registry status.
#pragma once

#include <cstdint>

#include "zorvik/Platform.h"
#include "zorvik/PlatformLastError.h"
#include "zorvik/PlatformRegistry.h"
#include "zorvik/PlatformTextServices.h"
#include "zorvik/ZVCoreSHPatchApp.h"

// One DLL name of the skip list and whether it still has to be added.
#pragma pack(push, 1)
struct SkipEntry {
  char* dllName;
  uint8_t missing;
};
#pragma pack(pop)

// The first failure of the registry work: its text for the debugger output and
// its status (the failing registry call's, or ERROR_NOT_ENOUGH_MEMORY or
// ERROR_GEN_FAILURE for what failed beside the registry).
struct SkipListError {
  const char* text = nullptr;
  LSTATUS status = ERROR_SUCCESS;
};

// The application object with the program's options and its work.
class ZVCoreSHPatchApp : public ZVCoreSHPatchAppInterface {
 public:
  static constexpr int32_t kDefaultMajorVersion = 21;
  static constexpr int32_t kDefaultMinorVersion = 0;

  // Reads "-majorVer", "-minorVer" and "-appPath" (any case) into the object;
  // true only when "-appPath" got a non-empty value. The application path
  // points into argv, which must outlive the object's use of it.
  bool PatchParseCommandLine(int32_t argc, char** argv);
  // Parses the arguments and, with an application path, writes its skip
  // list; returns the status of PatchWriteSkipDLLs, 0 when nothing was to do.
  virtual int32_t Run(int32_t argc, char** argv);

  int32_t Status() const { return m_status; }
  int32_t MajorVersion() const { return m_majorVersion; }
  int32_t MinorVersion() const { return m_minorVersion; }
  const char* AppPath() const { return m_appPath; }
  const char* Name() const { return m_name; }

 private:
  const char* m_name = kAppName;
  int32_t m_status = 0;
  int32_t m_majorVersion = kDefaultMajorVersion;
  int32_t m_minorVersion = kDefaultMinorVersion;
  char* m_appPath = nullptr;
};

// The program: installs the application object, starts the core, does the
// work of Run on the command line (the arguments after the program's name, in
// Windows form) and stops the core. Returns the exit code: 0 when the skip list
// of the application named holds both names, else 1 (also without an
// application path) after one line on stderr.
int32_t WinMain(HMODULE instance, HMODULE previousInstance, const char* commandLine, int32_t showCommand);

// Writes the two DLL names (formed with `versionSuffix`, "_21_0" when null)
// into the skip list of `appPath` (null: this program's own file). Returns
// ERROR_SUCCESS when the skip list holds both names afterwards, else the
// status of the first failure (that of the "Apps" key when it could not be
// opened or made).
LSTATUS PatchWriteSkipDLLs(const char* appPath, const char* versionSuffix);
// Counts the REG_SZ values of the skip key whose names begin with "File" and
// clears the missing mark of every entry already listed among them. The name
// buffer (of *nameLength + 1 bytes) is made or enlarged for the longest value
// name, and *nameLength updated. The first failure goes to *error.
uint32_t PatchCountSkipEntries(HKEY skipKey, SkipEntry* entries, uint32_t* nameLength, HANDLE heap, char** nameBuffer,
                               SkipListError* error);
// The next "File%d" name from *searchIndex on that is free (missing, or not a
// REG_SZ) in the name buffer; *searchIndex moves past it.
bool PatchFindFreeEntryName(HKEY skipKey, char* nameBuffer, uint32_t nameLength, uint32_t* searchIndex,
                            SkipListError* error);
// Writes every missing entry under a free name, then "FileCount".
void PatchAddSkipEntries(HKEY skipKey, uint32_t count, SkipEntry* entries, uint32_t nameLength, HANDLE heap,
                         char** nameBuffer, SkipListError* error);
