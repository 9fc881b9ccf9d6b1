// The UI thread's Qt application. The thread that makes it is the UI
// thread: its windows, message loop and timers live there.
//
// QT_QPA_PLATFORM=offscreen runs everything without a screen (tests, CI);
// message boxes and sounds then never wait for a person.
#pragma once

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

// True where no person can see or answer a window: the offscreen and
// minimal platforms, or no application at all.
bool IsHeadless();

}  // namespace platform::ui
