// The memory pressure watch: which source a process watches by default,
// the trigger its thresholds make, a FIFO's reports (a source the test
// controls), and the sources it refuses.
#include "platform/device/memory_pressure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

using platform::device::MemoryPressureOptions;
using platform::device::MemoryPressureWatch;

TEST(MemoryPressureTest, TheDefaultSourceIsTheCgroupsFileElseTheSystems) {
  test_support::TempFolder temp("lv-pressure");
  const std::string root = temp.File("cgroup");
  std::filesystem::create_directories(root + "/system.slice/watchdog.service");
  std::ofstream(root + "/system.slice/watchdog.service/memory.pressure").close();
  struct Case {
    const char* name;
    const char* cgroups;  // the process's /proc/self/cgroup
    std::string source;
  } cases[] = {
      {"a service's cgroup", "1:cpu:/\n0::/system.slice/watchdog.service\n",
       root + "/system.slice/watchdog.service/memory.pressure"},
      {"the root cgroup has no file of its own", "0::/\n", "/proc/pressure/memory"},
      {"a cgroup without the file", "0::/user.slice\n", "/proc/pressure/memory"},
      {"no unified hierarchy", "4:memory:/x\n", "/proc/pressure/memory"},
  };
  for (const Case& c : cases) {
    std::ofstream(temp.File("cgroups"), std::ios::trunc) << c.cgroups;
    EXPECT_EQ(platform::device::DefaultMemoryPressureSource(temp.File("cgroups"), root), c.source) << c.name;
  }
  EXPECT_EQ(platform::device::DefaultMemoryPressureSource(temp.File("missing"), root),
            "/proc/pressure/memory");
}

TEST(MemoryPressureTest, TheTriggerAndTheThresholdsRanges) {
  struct Case {
    unsigned stallMs, windowMs;
    const char* trigger;  // null: refused
  } cases[] = {
      {200, 2000, "some 200000 2000000"},
      {1, 500, "some 1000 500000"},  // the shortest
      {10000, 10000, "some 10000000 10000000"},
      {0, 2000, nullptr},
      {2001, 2000, nullptr},
      {100, 499, nullptr},
      {100, 10001, nullptr},
  };
  for (const Case& c : cases) {
    MemoryPressureOptions options;
    options.stallMs = c.stallMs;
    options.windowMs = c.windowMs;
    std::string trigger, error;
    EXPECT_EQ(platform::device::MemoryPressureTrigger(options, &trigger, &error), c.trigger != nullptr)
        << c.stallMs << "/" << c.windowMs;
    if (c.trigger) {
      EXPECT_EQ(trigger, c.trigger);
    } else {
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
}

// Every write into a FIFO is one report; the thread ends with Stop.
TEST(MemoryPressureTest, AFifoReportsEveryWrite) {
  test_support::TempFolder temp("lv-pressure-fifo");
  const std::string fifo = temp.File("pressure");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<int> reports{0};
  MemoryPressureWatch watch;
  MemoryPressureOptions options;
  options.source = fifo;
  std::string error;
  ASSERT_TRUE(watch.Start(
      options, [&] { ++reports; }, &error))
      << error;
  EXPECT_TRUE(watch.IsWatching());
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  for (int expected = 1; expected <= 3; ++expected) {
    ASSERT_EQ(::write(writer, "p", 1), 1);
    EXPECT_TRUE(test_support::WaitUntil([&] { return reports.load() >= expected; }));
  }
  watch.Stop();
  EXPECT_FALSE(watch.IsWatching());
  ::close(writer);
  EXPECT_EQ(reports.load(), 3);
}

TEST(MemoryPressureTest, SourcesThatAreRefused) {
  test_support::TempFolder temp("lv-pressure-refused");
  const std::string ordinary = temp.File("ordinary");
  std::ofstream(ordinary).close();
  struct Case {
    std::string source;
    std::string reason;
  } cases[] = {
      {ordinary,
       "the memory pressure source \"" + ordinary + "\" is neither a pressure file of the kernel nor a FIFO"},
      {temp.File("missing"),
       "cannot open the memory pressure source \"" + temp.File("missing") + "\": No such file or directory"},
      {"pressure", "the memory pressure source \"pressure\" is not an absolute path"},
      {"/proc/pressure/memory\n",
       "the memory pressure source \"/proc/pressure/memory\\n\" is not an absolute path"},
  };
  for (const Case& c : cases) {
    MemoryPressureWatch watch;
    MemoryPressureOptions options;
    options.source = c.source;
    std::string error;
    EXPECT_FALSE(watch.Start(
        options, [] {}, &error))
        << c.source;
    EXPECT_EQ(error, c.reason);
    EXPECT_FALSE(watch.IsWatching());
  }
  // Nothing was written into the ordinary file.
  EXPECT_EQ(std::filesystem::file_size(ordinary), 0u);
}

// A setting that names a device node is refused without the node being
// opened: opening a watchdog device arms it, opening a serial port raises
// its modem lines. A pseudo-terminal stands for such a node; its opens are
// watched.
TEST(MemoryPressureTest, ADeviceNodeIsRefusedUnopened) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
  const std::string node = ::ttyname(slave);
  const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(opens, node.c_str(), IN_OPEN), 0) << std::strerror(errno);

  MemoryPressureWatch watch;
  MemoryPressureOptions options;
  options.source = node;
  std::string error;
  EXPECT_FALSE(watch.Start(
      options, [] {}, &error));
  EXPECT_EQ(error, "the memory pressure source \"" + node +
                       "\" is neither a pressure file of the kernel nor a FIFO");
  char events[256];
  EXPECT_LT(::read(opens, events, sizeof events), 0) << node << " was opened";
  ::close(opens);
  ::close(slave);
  ::close(master);
}

// The kernel's own source takes the trigger (it lasts as long as the
// descriptor: the machine keeps nothing of it).
TEST(MemoryPressureTest, TheSystemsPressureFileTakesTheTrigger) {
  if (::access("/proc/pressure/memory", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no pressure information in this kernel (or no right to a trigger)";
  MemoryPressureWatch watch;
  MemoryPressureOptions options;
  options.source = "/proc/pressure/memory";
  std::string error;
  ASSERT_TRUE(watch.Start(
      options, [] {}, &error))
      << error;
  watch.Stop();
}

}  // namespace
