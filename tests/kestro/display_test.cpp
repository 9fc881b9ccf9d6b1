// The programs that show windows (kestro, and the desktop's atrivo and
// fabrio) without a display they can open: no DISPLAY at all, one that
// names no X server, and a Qt platform whose plugin is not installed. Each says which display it could not
// open and ends with exit code 1, never with Qt's abort; kestro says it in its log too, and starts nothing
// (no watchdog, no lock).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kestro_test_env.h"
#include "panel_process.h"
#include "watchdog/protocol.h"

namespace {

using kestro_test::PanelProcess;
using kestro_test::PrivateFolders;
using kestro_test::ScopedVariable;

// A display number no X server of this machine serves (its socket is not
// there); the programs look for no other.
std::string UnservedDisplay() {
  for (int number = 4711;; ++number) {
    if (::access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) != 0)
      return ":" + std::to_string(number);
  }
}

TEST(DisplayTest, EachProgramNamesTheDisplayItCouldNotOpenAndEndsWithOne) {
  PrivateFolders folders;
  const std::string stale = UnservedDisplay();
  const struct {
    const char* name;
    std::optional<std::string> display;  // none: DISPLAY is not set
    std::string says;
    const char* platform = "xcb";
  } displays[] = {
      {"no display", std::nullopt, "cannot open a display: DISPLAY is not set (Qt platform xcb)"},
      {"a stale display", stale, "cannot open the display \"" + stale + "\" (Qt platform xcb)"},
      // A platform whose plugin is not installed is said as such, not as
      // a display that is not set.
      {"a platform not installed", std::nullopt,
       "cannot open a display: the Qt platform plugin \"lv-no-such-platform\" is not installed",
       "lv-no-such-platform"},
  };
  const struct {
    const char* name;
    std::string path;
  } programs[] = {
      {"kestro", std::string(LV_PANEL_FOLDER) + "/kestro"},
      {"atrivo", LV_ATRIVO},
      {"fabrio", LV_FABRIO},
  };
  for (const auto& display : displays) {
    ScopedVariable platform("QT_QPA_PLATFORM", display.platform);
    std::optional<ScopedVariable> variable;
    if (display.display) {
      variable.emplace("DISPLAY", *display.display);
    } else {
      variable.emplace("DISPLAY", std::nullopt);
    }
    for (const auto& program : programs) {
      SCOPED_TRACE(std::string(program.name) + ", " + display.name);
      std::filesystem::remove(folders.Data() + "/Exception.log");
      PanelProcess process(program.path, {}, folders.Root() + "/" + program.name);
      ASSERT_TRUE(process.Started());
      EXPECT_EQ(process.WaitForExit(), 1) << "wait status " << process.Status().value_or(-1);
      EXPECT_NE(process.Errors().find(std::string(program.name) + ": " + display.says), std::string::npos)
          << process.Errors();
      EXPECT_EQ(process.Errors().find("Reinstalling"), std::string::npos) << process.Errors();
      if (std::string(program.name) == "kestro") {
        // In its log too; and it started nothing.
        const std::string log = kestro_test::ReadWholeFile(folders.Data() + "/Exception.log");
        EXPECT_NE(log.find("\t-\t" + display.says), std::string::npos) << log;
        EXPECT_FALSE(watchdog_protocol::ReadTimerAnnouncement(folders.Protocol()));
        EXPECT_FALSE(
            watchdog_protocol::NamedLock::IsHeld(folders.Protocol(), watchdog_protocol::kApplicationStarted));
      }
    }
  }
}

}  // namespace
