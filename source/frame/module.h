// The desktop application's process: its module object (the panic flag and
// the settings record), the application's classes, the frame's run and the
// program's entry.
//
//   int main(int argc, char** argv) { return AtrivoMain(argc, argv); }
//
// The entry's order: the UI thread's apartment, the settings, the command
// line (a word may end the program before any window: "extract", "--help"),
// the application's classes, the main frame and its message loop; then the
// frame, the objects library's module and the apartment are torn down in
// that order.
//
// Threads: the UI thread (the process's main thread) runs all of it.
#pragma once

#include <functional>
#include <string>

#include "frame/app_settings.h"
#include "frame/main_frame.h"

class CMyModule {
 public:
  CMyModule() = default;
  CMyModule(const CMyModule&) = delete;
  CMyModule& operator=(const CMyModule&) = delete;

  // "panic": no project check, no scripts, no memory watch, the error page.
  bool Panic() const { return panic_; }
  void SetPanic(bool panic) { panic_ = panic; }
  CAppSettings& Settings() { return settings_; }

 private:
  bool panic_ = false;
  CAppSettings settings_;
};

// The process's one module, made before the entry runs.
CMyModule& TheModule();

// Makes the application's own classes and element behaviours known: the
// behaviour classes in the class registry and the behaviour creators that
// the frame registers with its factory. Repeated calls do no harm.
void RegisterApplicationClasses();

// The frame's options for this program: its views, its pop-up page windows
// and its folder chooser.
CMainFrame::Options ApplicationFrameOptions(bool panic);

// Builds the message loop and the main frame, runs the loop and answers
// its exit code (the frame ends it with 1, "Lumivane_KillApp" too), or 0
// when the frame's window cannot be made. SIGINT, SIGTERM and SIGHUP close
// the frame as its Exit command does, and the answer is then 0. Needs the
// UI thread's application (platform::ui::Application).
int RunMainFrame(const std::u16string& projectFolder, CMainFrame::Options options);

// What a program adds to the run (the panel's watchdog timers and message
// filter): `running` once the frame is shown, just before the loop runs;
// `ending` once the loop has ended, while it still exists. UI thread.
struct FrameRunHooks {
  std::function<void(CMainFrame& frame)> running;
  std::function<void()> ending;
  // A signal (Ctrl-C, a service manager's stop) asked the program to
  // close: runs on the UI thread before the frame closes.
  std::function<void()> closeAsked;
};
int RunMainFrame(const std::u16string& projectFolder, CMainFrame::Options options,
                 const FrameRunHooks& hooks);

// The program: `argv` as main has it. Its window's end (whoever asked for
// it) is the program's own end, exit code 0.
int AtrivoMain(int argc, char** argv);

// The same program, with `adjust` given the frame's options before the frame
// is made (a test's log observer, or its console on the loopback address).
// Where the calling thread has made the UI's application already (a test
// program), the program runs in it instead of making its own. It answers
// what the frame's loop ended with (1 when the window closed).
using FrameOptionsHook = std::function<void(CMainFrame::Options& options)>;
int AtrivoMain(int argc, char** argv, const FrameOptionsHook& adjust);
