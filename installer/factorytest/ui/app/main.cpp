// fabrio: the factory test utility.
#include <cstdio>
#include <cstring>

#include "factorytest/ui/fabrio_app.h"
#include "platform/kernel/program_version.h"

int main(int argc, char** argv) {
  // Every argument is checked before any UI exists. The first help or version option found prints
  // its text and ends the program with 0.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(fabrio::UsageText(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", platform::VersionLine("fabrio").c_str());
      return 0;
    }
  }
  // All arguments go on to the application.
  return fabrio::CFabrioApp().InitInstance(argc, argv);
}
