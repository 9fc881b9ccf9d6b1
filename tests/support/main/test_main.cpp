// The entry of every test program: GoogleTest with the kit's guards.
//
// - The machine bar (machine_bar.h): the kernel refuses this program, and
//   every program it starts, the calls that set the clock or restart the
//   machine, whatever their user or environment. A program run as root
//   that cannot put the bar on does not run its tests.
// - The service doubles (platform/device/doubles/service_doubles.h) are on
//   for the whole program unless the caller chose a folder of its own:
//   LUMIVANE_SERVICE_DOUBLES names a fresh temporary folder, removed at the
//   end, so neither the program nor any program it starts can set the
//   clock or the time zone, reboot, reload the network, arm the hardware
//   watchdog or notify a service manager. Set before any thread starts.
// - The clock guard (support/clock_guard.h) fails any test during which
//   the machine's clock moved.
// - The skip report (support/skip_report.h) names every test that skipped
//   itself and why, in the output and in ctest's list for ./test.sh, and a
//   run in which every test skipped ends with ctest's skip code.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "machine_bar.h"
#include "platform/device/doubles/service_doubles.h"
#include "support/clock_guard.h"
#include "support/skip_report.h"

namespace {

// The doubles' folder this program made, removed when it ends.
class DoublesFolder {
 public:
  DoublesFolder() {
    // Whatever a test does with the doubles, the clock and reboot never
    // become the machine's own.
    ::setenv(platform::device::kMachineChangesBarredVariable, "1", 1);
    if (!platform::device::ServiceDoublesFolder().empty()) return;  // the caller's own
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "lv-service-doubles-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::fprintf(stderr, "cannot make the service doubles' folder %s: %s\n", pattern.c_str(),
                   std::strerror(errno));
      std::exit(2);
    }
    path_ = pattern;
    ::setenv(platform::device::kServiceDoublesVariable, path_.c_str(), 1);
  }
  ~DoublesFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  DoublesFolder(const DoublesFolder&) = delete;
  DoublesFolder& operator=(const DoublesFolder&) = delete;

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  // Asked by the bar's own test, as a program it started: how the kernel
  // answers the barred calls here, with the bar this process was given.
  if (argc == 2 && std::strcmp(argv[1], test_support::kMachineBarProbe) == 0) {
    std::string report;
    const bool barred = test_support::ProbeMachineBar(&report);
    std::fputs(report.c_str(), stdout);
    return barred ? 0 : 1;
  }
  std::string why;
  if (!test_support::BarMachineChanges(&why)) {
    std::fprintf(stderr, "cannot bar the calls that change the machine: %s\n", why.c_str());
    if (::geteuid() == 0) return 2;
  }
  DoublesFolder doubles;
  ::testing::InitGoogleTest(&argc, argv);
  // Listeners hear a test's end in the reverse order of their appending:
  // appended after the result printer, the guard hears it first, so the
  // printer already sees its failure when it writes the test's result.
  ::testing::UnitTest::GetInstance()->listeners().Append(new test_support::ClockGuard);
  auto* skips = new test_support::SkipReport(test_support::SkipReport::FileFromEnvironment(argv[0]));
  ::testing::UnitTest::GetInstance()->listeners().Append(skips);  // the listeners own it
  const int code = RUN_ALL_TESTS();
  // An entry of its own for a test named in the build (lv_test's ALONE)
  // that finds no such test (renamed, say) fails rather than pass empty.
  if (const char* alone = std::getenv("LV_ALONE_TEST");
      alone && *alone && ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "no test is named %s: the test program's CMakeLists.txt names it to run alone\n",
                 alone);
    return 1;
  }
  return skips->AllSkipped() ? test_support::ExitCodeForAllSkipped(code) : code;
}
