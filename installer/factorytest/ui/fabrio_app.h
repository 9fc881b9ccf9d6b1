// The utility's application: the UI thread's Qt application and message
// loop, and the main window run until it is closed.
//
//   return fabrio::CFabrioApp().InitInstance(argc, argv);
//
// Threads: the process's main thread.
#pragma once

namespace fabrio {

class CFabrioApp {
 public:
  // Runs the main window; answers the program's exit code.
  int InitInstance(int argc, char** argv);
};

// The text of "fabrio --help".
const char* UsageText();

}  // namespace fabrio
