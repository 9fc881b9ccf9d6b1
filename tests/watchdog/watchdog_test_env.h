// The watchdog tests' private surroundings: the bus folder (and with it the
// protocol folder) and the data folder point into a temporary folder for
// the time of a test, and the test thread's queue is left empty.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/kernel/message_queue.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace watchdog_test {

using test_support::ScopedVariable;

inline void DrainTestQueue() { test_support::DrainThreadQueue(); }

class PrivateFolders {
 public:
  PrivateFolders()
      : temp_("lv-watchdog"),
        runtime_("XDG_RUNTIME_DIR", temp_.path() + "/run"),
        data_("LUMIVANE_DATA", temp_.path() + "/data") {
    std::filesystem::create_directories(temp_.path() + "/run");
    std::filesystem::create_directories(temp_.path() + "/data");
    DrainTestQueue();
  }
  ~PrivateFolders() { DrainTestQueue(); }

  std::string Root() const { return temp_.path(); }
  std::string Runtime() const { return temp_.path() + "/run"; }
  std::string Data() const { return temp_.path() + "/data"; }
  // The protocol folder as the programs make it.
  std::string Protocol() const { return Runtime() + "/lumivane"; }

 private:
  test_support::TempFolder temp_;
  ScopedVariable runtime_;
  ScopedVariable data_;
};

}  // namespace watchdog_test
