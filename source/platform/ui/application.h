// The UI thread's Qt application. The thread that makes it is the UI
// thread: its windows, message loop and timers live there.
//
// QT_QPA_PLATFORM=offscreen runs everything without a screen (tests, CI);
// message boxes and sounds then never wait for a person.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

class QApplication;

namespace platform::ui {

class Application {
 public:
  // One at a time per process, made on the process's main thread (Qt asks
  // that). The arguments are Qt's own (-platform and the like).
  //
  // The display is opened here. When it cannot be (no DISPLAY, a stale
  // one, a platform whose device is not there), the program does not abort
  // as Qt would: the display failure report (SetDisplayFailureReport) gets
  // one line that names the display and Qt's reason, and the program ends
  // with exit code 1.
  Application();
  Application(int argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application* Instance();
  QApplication& qt() { return *app_; }
  DWORD threadId() const { return threadId_; }

 private:
  void Init(int argc, char** argv);

  // Qt keeps references to the argument count and vector.
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::unique_ptr<QApplication> app_;
  DWORD threadId_ = 0;
};

// What a program does with the line saying which display could not be
// opened and why, before it ends with exit code 1. By default the line
// goes to standard error after the program's name; a program with a log of
// its own writes it there too. Null restores the default.
using DisplayFailureReport = std::function<void(const std::string& line)>;
void SetDisplayFailureReport(DisplayFailureReport report);

// The line for a display that could not be opened: the display the
// platform named by `platform` (Qt's, "xcb", "eglfs", ...; empty when not
// known) uses as the environment names it, and `reason`, Qt's own words.
std::string DisplayFailureLine(const std::string& platform, const std::string& reason);

// The line said when the Qt platform asked for (-platform, or
// QT_QPA_PLATFORM) has no plugin installed: "cannot open a display: the Qt
// platform plugin "wayland" is not installed (Debian package qt6-wayland,
// which setup.sh installs)".
std::string MissingPlatformLine(const std::string& platform);

// True where no person can see or answer a window: the offscreen and
// minimal platforms, or no application at all.
bool IsHeadless();

}  // namespace platform::ui
