// The on-screen keyboard that pages ask for (the application interface's
// ShowKeyboard).
//
// The keyboard is a program of the desktop, named by a setting: the
// REG_SZ "KeyboardProgram" under HKCU "Software\Lumivane\RazurOduzi\Options"
// (a path, or a name looked up in PATH, such as "onboard"), with its
// arguments in the REG_MULTI_SZ "KeyboardArguments", one argument per
// string. It is started directly, never through a shell, so nothing in the
// setting is interpreted. Without the setting pages get no keyboard and
// nothing is logged.
//
// Showing starts the program unless the one started before still runs;
// hiding ends the program that was started (another process's window
// cannot be hidden from here). A program that cannot be started gives one
// log line "Couldn't open keyboard .  <error number>\r\n". The keyboard is
// never waited for: it comes up in its own time.
//
// Threads: the UI thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/automation.h"

struct KeyboardCommand {
  std::u16string program;
  std::vector<std::u16string> arguments;
};

// The setting; nothing when no program is named.
std::optional<KeyboardCommand> ReadKeyboardCommand();

class COnScreenKeyboard {
 public:
  using LogFunction = std::function<void(const std::u16string& text)>;

  // `log` receives the failure line (the application's text log).
  explicit COnScreenKeyboard(LogFunction log);
  // A keyboard that runs stays up, as a keyboard the user opened would.
  ~COnScreenKeyboard();
  COnScreenKeyboard(const COnScreenKeyboard&) = delete;
  COnScreenKeyboard& operator=(const COnScreenKeyboard&) = delete;

  // Only VARIANT_TRUE (-1) shows; any other value hides. Always S_OK.
  HRESULT ShowKeyboard(VARIANT_BOOL show);

  // Whether the keyboard this object started still runs.
  bool IsRunning();
  // Its process id; 0 when none runs.
  pid_t ProcessId();

 private:
  bool Start(const KeyboardCommand& command);
  void Reap();

  LogFunction log_;
  pid_t pid_ = 0;
  // Keyboards told to end that may not have ended yet.
  std::vector<pid_t> ending_;
};
