// The panel application tests' surroundings: private runtime (bus and
// protocol), data and registry folders for the time of a test, and a
// catcher of bus messages on the test thread.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/kernel/local_bus.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/registered_messages.h"
#include "platform/kernel/thread.h"
#include "platform/registry/reg_key.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace kestro_test {

using test_support::ScopedVariable;

inline void DrainTestQueue() { test_support::DrainThreadQueue(); }

class PrivateFolders {
 public:
  PrivateFolders()
      : temp_("lv-kestro"),
        made_(Make(temp_.path())),
        runtime_("XDG_RUNTIME_DIR", temp_.path() + "/run"),
        data_("LUMIVANE_DATA", temp_.path() + "/data"),
        registry_("LUMIVANE_REGISTRY_DIR", temp_.path() + "/registry") {
    // Every serial port a panel program may open (the network's line, the
    // log port) is a device that is not there: a test never writes to a
    // serial port of the machine it runs on.
    for (int port = 1; port <= 9; ++port) {
      const std::u16string name = u"COM" + platform::FromUtf8(std::to_string(port));
      platform::WriteRegistryString(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\SerialDevices",
                                    name.c_str(), platform::FromUtf8(temp_.path() + "/no-such-tty"));
    }
    DrainTestQueue();
  }
  ~PrivateFolders() { DrainTestQueue(); }

  std::string Root() const { return temp_.path(); }
  std::string Data() const { return temp_.path() + "/data"; }
  // The protocol folder as the programs make it.
  std::string Protocol() const { return temp_.path() + "/run/lumivane"; }

 private:
  static bool Make(const std::string& root) {
    for (const char* name : {"/run", "/data", "/registry"}) {
      std::filesystem::create_directories(root + name);
      std::filesystem::permissions(root + name, std::filesystem::perms::owner_all);
    }
    return true;
  }

  test_support::TempFolder temp_;
  bool made_;
  ScopedVariable runtime_;
  ScopedVariable data_;
  ScopedVariable registry_;
};

// Listens on the bus for `names` on the test thread and hands out what came.
class BusCatcher {
 public:
  explicit BusCatcher(const std::vector<std::u16string>& names) : names_(names) {
    std::string error;
    started_ = listener_.Start(platform::GetCurrentThreadId(), names_, &error);
    error_ = error;
  }
  bool Started() const { return started_; }
  const std::string& Error() const { return error_; }

  // Forgets what came so far, and what is still on its way: the listener
  // starts again, so that nothing a program sent before (one that has
  // ended or stopped since) can pass for what comes next. An answer to a
  // question asked before (a program that answers two questions at once,
  // on a busy machine) is not taken for one to the next question.
  bool Restart() {
    listener_.Stop();  // nothing is posted after it
    DrainTestQueue();
    std::string error;
    started_ = listener_.Start(platform::GetCurrentThreadId(), names_, &error);
    error_ = error;
    return started_;
  }

  // The next message called `name` (with `wParam` when given) within the
  // limit; other messages are dropped on the way.
  std::optional<platform::MSG> Next(std::u16string_view name,
                                    std::optional<platform::WPARAM> wParam = std::nullopt,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const UINT id = platform::RegisterWindowMessage(name);
    std::optional<platform::MSG> found;
    test_support::WaitUntil(
        [&] {
          platform::MSG msg;
          while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
            if (msg.message == id && (!wParam || msg.wParam == *wParam)) {
              found = msg;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }

 private:
  std::vector<std::u16string> names_;
  platform::LocalBusListener listener_;
  bool started_ = false;
  std::string error_;
};

}  // namespace kestro_test
