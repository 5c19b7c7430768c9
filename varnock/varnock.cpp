// The process entry of varnock: hands the arguments to WinMain as the one
// command-line text of the platform the program was written for.
#include <string>

#include "SHPatchApp.h"

namespace {

// Arguments with a blank or tab, and empty ones, are put in double quotes,
// which is how the command line is split again.
std::string WindowsCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i] ? argv[i] : "";
    if (!line.empty()) line += ' ';
    if (argument.empty() || argument.find_first_of(" \t") != std::string::npos)
      line += '"' + argument + '"';
    else
      line += argument;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string commandLine = WindowsCommandLine(argc, argv);
  return WinMain(nullptr, nullptr, commandLine.c_str(), 1);
}
