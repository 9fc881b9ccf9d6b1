// Touch calibration by a configured program, and the command lines that
// name it: split into words, run without a shell (the service doubles off
// for the stand-in programs).
#include "platform/device/touch_calibration.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/device/run_command.h"
#include "support/service_doubles.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

using platform::device::ProgramTouchCalibration;

TEST(TouchCalibrationTest, SucceedsWhenTheProgramEndsWell) {
  test_support::ServiceDoublesOff real;
  struct Case {
    const char* command;
    bool calibrated;
    const char* error;
  } cases[] = {
      {"/bin/true", true, ""},
      {"true", true, ""},  // looked up in PATH
      {"/bin/false", false, "The touch calibration program \"/bin/false\" ended with status 1"},
      {"/bin/sh -c \"exit 3\"", false, "The touch calibration program \"/bin/sh\" ended with status 3"},
      {"/no/such/calibrator", false,
       "The touch calibration program \"/no/such/calibrator\" could not be started: No such file or "
       "directory"},
      {"", false, "No touch calibration program is configured"},
      {"   ", false, "No touch calibration program is configured"},
  };
  for (const Case& c : cases) {
    ProgramTouchCalibration calibration(c.command);
    std::string error;
    EXPECT_EQ(calibration.Calibrate(&error), c.calibrated) << c.command;
    EXPECT_EQ(error, c.error) << c.command;
  }
}

TEST(TouchCalibrationTest, ProgramGetsItsWordsWithoutAShell) {
  test_support::ServiceDoublesOff real;
  test_support::TempFolder folder("lv-calibrate");
  const std::string script = folder.File("calibrate.sh");
  const std::string record = folder.File("arguments");
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"" << record
                        << "\"\n";
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  ProgramTouchCalibration calibration(script + " -c \"two words\" ';' '$(reboot)'");
  std::string error;
  ASSERT_TRUE(calibration.Calibrate(&error)) << error;
  std::ifstream in(record);
  std::stringstream arguments;
  arguments << in.rdbuf();
  EXPECT_EQ(arguments.str(), "-c|two words|';'|'$(reboot)'|");
}

// A calibration screen that never ends is ended after its (generous) bound,
// and the calibration fails saying so: the panel is not held on it for ever
// while the application renews its watchdog's pause.
TEST(TouchCalibrationTest, AScreenThatNeverEndsIsEndedAfterItsBound) {
  test_support::ServiceDoublesOff real;
  EXPECT_GE(ProgramTouchCalibration::kLongestCalibration, std::chrono::minutes(5));
  int ticks = 0;
  std::string error;
  EXPECT_FALSE(ProgramTouchCalibration("sleep 600", std::chrono::milliseconds(300))
                   .Calibrate(&error, {std::chrono::milliseconds(50), [&] { ++ticks; }}));
  EXPECT_EQ(error, "The touch calibration program \"sleep\" did not finish within 300 ms and was ended");
  EXPECT_GT(ticks, 0);
}

// The application killed while its calibration screen waits for the user
// (the watchdog ends one that hung there): the screen goes with it, and
// leaves the display and the touch device to the application started next.
TEST(TouchCalibrationTest, TheScreenEndsWithTheApplicationThatWaitsForIt) {
  test_support::ServiceDoublesOff real;
  test_support::TempFolder folder("lv-calibrate");
  const std::string screenPid = folder.File("screen.pid");
  const std::string command = "/bin/sh -c \"echo $$ > '" + screenPid + ".new' && mv '" + screenPid +
                              ".new' '" + screenPid + "' && exec sleep 600\"";
  const pid_t application = ::fork();
  ASSERT_GE(application, 0);
  if (application == 0) {
    std::string error;
    ProgramTouchCalibration(command).Calibrate(&error, {std::chrono::milliseconds(50), [] {}});
    ::_exit(0);
  }
  std::string pid;
  ASSERT_TRUE(test_support::WaitUntil([&] {
    std::ifstream in(screenPid);
    return static_cast<bool>(in >> pid);
  }));
  ::kill(application, SIGKILL);
  int status = 0;
  ::waitpid(application, &status, 0);
  EXPECT_TRUE(test_support::WaitUntil([&] { return ::kill(std::stoi(pid), 0) != 0; }));
  ::kill(std::stoi(pid), SIGKILL);  // should it still run, it runs no longer than the test
}

TEST(RunCommandTest, SplitCommandLine) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"networkctl reload", {"networkctl", "reload"}},
      {"  a \t b  ", {"a", "b"}},
      {"\"/opt/touch tools/cal\" -x", {"/opt/touch tools/cal", "-x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a\\ b \\\"c", {"a b", "\"c"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_TRUE(platform::device::SplitCommandLine(c.line, &words, &error)) << c.line;
    EXPECT_EQ(words, c.words) << c.line;
  }
  for (const char* bad : {"a \"b", "a\\"}) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(platform::device::SplitCommandLine(bad, &words, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
