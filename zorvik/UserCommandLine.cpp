// The user command line: counting, splitting into an argument vector that one
// heap block holds, and finding the preferences file after "-pref".
#include "zorvik/UserCommandLine.h"

#include <cstdlib>
#include <cstring>

namespace {
int32_t gSavedArgc = 0;
char** gSavedArgv = nullptr;
const char* gPrefOverride = nullptr;

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Walks the arguments of a text; with `split` ends each argument with a NUL
// and stores its start in argv (when given). Returns the count.
int32_t Walk(char* text, char** argv, bool split) {
  int32_t count = 0;
  char* p = text;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    char close = ' ';
    if (*p == '"') {
      close = '"';
      ++p;
    }
    if (argv) argv[count] = p;
    ++count;
    while (*p && *p != close && !(close == ' ' && IsBlank(*p))) ++p;
    if (!*p) break;
    if (split) *p = 0;
    ++p;  // the closing character is consumed
  }
  return count;
}
}  // namespace

int32_t UserCommandLineCountArgs(const char* text) {
  if (!text) return 0;
  return Walk(const_cast<char*>(text), nullptr, false);
}

int32_t UserCommandLineTokenize(char* text, char** argv) {
  if (!text) return 0;
  for (char* p = text; *p; ++p)
    if (*p == '\t') *p = ' ';
  return Walk(text, argv, true);
}

ZvErr UserCommandLineSplit(const char* text, const char* programName, int32_t* argc, char*** argv) {
  if (argc) *argc = 0;
  if (argv) *argv = nullptr;
  if (!text || !argc || !argv) return kBadArgument;
  const int32_t n = UserCommandLineCountArgs(text);
  const size_t length = std::strlen(text);
  const size_t entries = sizeof(char*) * (static_cast<size_t>(n) + 1);
  auto** block = static_cast<char**>(std::malloc(entries + length + 1));
  if (!block) return kOutOfMemory;
  char* copy = reinterpret_cast<char*>(block) + entries;
  std::memcpy(copy, text, length + 1);
  block[0] = const_cast<char*>(programName);
  UserCommandLineTokenize(copy, block + 1);
  *argc = n + 1;
  *argv = block;
  return kNoError;
}

void UserCommandLineFree(char** argv) { std::free(argv); }

const char* UserCommandLineFindPref() {
  if (gPrefOverride) return gPrefOverride;
  const char* found = nullptr;
  for (int32_t i = 0; i < gSavedArgc && gSavedArgv; ++i) {
    const char* arg = gSavedArgv[i];
    if (!arg) continue;
    if (std::strcmp(arg, "--") == 0) break;
    if (std::strcmp(arg, "-pref") == 0 && i + 1 < gSavedArgc) found = gSavedArgv[++i];
  }
  return found;
}

void UserCommandLineSetArgs(int32_t argc, char** argv) {
  gSavedArgc = argv && argc > 0 ? argc : 0;
  gSavedArgv = gSavedArgc ? argv : nullptr;
}

void UserCommandLineSetPrefOverride(const char* prefFile) { gPrefOverride = prefFile; }
