// The entry of every test program: GoogleTest with the kit's guards.
//
// - The service doubles (platform/device/doubles/service_doubles.h) are on
//   for the whole program unless the caller chose a folder of its own:
//   LUMIVANE_SERVICE_DOUBLES names a fresh temporary folder, removed at the
//   end, so neither the program nor any program it starts can set the
//   clock or the time zone, reboot, reload the network, arm the hardware
//   watchdog or notify a service manager. Set before any thread starts.
// - The clock guard (support/clock_guard.h) fails any test during which
//   the machine's clock moved.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/device/doubles/service_doubles.h"
#include "support/clock_guard.h"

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
  DoublesFolder doubles;
  ::testing::InitGoogleTest(&argc, argv);
  // Listeners hear a test's end in the reverse order of their appending:
  // appended after the result printer, the guard hears it first, so the
  // printer already sees its failure when it writes the test's result.
  ::testing::UnitTest::GetInstance()->listeners().Append(new test_support::ClockGuard);
  return RUN_ALL_TESTS();
}
