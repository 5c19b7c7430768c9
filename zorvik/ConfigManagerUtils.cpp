// The naming of the preferences file and of its section, from the running
// application's description.
#include "zorvik/AppPath.h"
#include "zorvik/ConfigManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/ZVApp.h"

namespace {
std::string Text(const char* s) { return s ? s : ""; }
}  // namespace

std::string ConfigFileName() {
  ZVAppInterface* app = ZVApp();
  const std::string prefs = app ? Text(app->GetPrefsName()) : std::string();
  // A missing application or preferences name is reported and yields the bare name ".ini".
  if (prefs.empty())
    DbgReport(__FILE__, __LINE__, kDbgInfo2, 0, "The config filename was never assigned a value!");
  return prefs + ".ini";
}

// The file sits in the application's folder under ConfigFileName.
PathRef DefaultConfigFilePath() {
  PathRef dir;
  GetAppDir(&dir);
  dir.Append(ConfigFileName());
  return dir;
}

// The first matching case wins. With no application the section is empty, and the file store
// rejects an empty section for every key.
std::string ConfigSectionName() {
  ZVAppInterface* app = ZVApp();
  if (!app) return std::string();
  if (app->IsQxrtEngine()) return "qxrt";
  if (app->UsesOwnPrefsSection()) return Text(app->GetPrefsName());
  if (app->IsRTVariant()) return Text(app->GetAppFamilyName()) + "RT";
  if (app->IsKesuVariant()) return Text(app->GetAppFamilyName()) + "KESU";
  return Text(app->GetAppName());
}
