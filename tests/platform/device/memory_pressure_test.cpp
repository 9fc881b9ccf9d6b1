// The memory pressure watch: which source a process watches by default,
// the trigger its thresholds make, a FIFO's reports (a source the test
// controls), and the sources it refuses.
#include "platform/device/memory_pressure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
      // The defaults: all tasks stalled at once for 60 % of the window.
      {MemoryPressureOptions().stallMs, MemoryPressureOptions().windowMs, "full 1200000 2000000"},
      {1, 2000, "full 1000 2000000"},  // the shortest
      {10000, 10000, "full 10000000 10000000"},
      {3000, 4000, "full 3000000 4000000"},
      {0, 2000, nullptr},
      {2001, 2000, nullptr},
      // Only whole multiples of 2 s: the kernel takes no other from a
      // process without the right to tune triggers.
      {100, 500, nullptr},
      {100, 1000, nullptr},
      {100, 3000, nullptr},
      {100, 12000, nullptr},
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

// What the refusal of a source that is no memory pressure file says.
std::string NoPressureFile(const std::string& source) {
  return "the memory pressure source \"" + source +
         "\" is neither a memory pressure file of the kernel (/proc/pressure/memory, a cgroup's "
         "memory.pressure) nor a FIFO";
}

TEST(MemoryPressureTest, SourcesThatAreRefused) {
  test_support::TempFolder temp("lv-pressure-refused");
  const std::string ordinary = temp.File("ordinary");
  std::ofstream(ordinary).close();
  struct Case {
    std::string source;
    std::string reason;
  } cases[] = {
      {ordinary, NoPressureFile(ordinary)},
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
  EXPECT_EQ(error, NoPressureFile(node));
  char events[256];
  EXPECT_LT(::read(opens, events, sizeof events), 0) << node << " was opened";
  ::close(opens);
  ::close(slave);
  ::close(master);
}

// Any other file of /proc or of a cgroup would take the trigger's text as a
// command of its own: a process's name (a process of the test's own here),
// a tunable of the kernel (none is tried: a watch that took it would change
// the machine), a cgroup's members, another resource's pressure. Each is refused untouched,
// however the path is spelt; the memory pressure file itself is taken.
TEST(MemoryPressureTest, OtherKernelFilesAreRefusedUntouched) {
  // A process of the test's own whose name the trigger would overwrite.
  const pid_t sleeper = ::fork();
  ASSERT_GE(sleeper, 0);
  if (sleeper == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string comm = "/proc/" + std::to_string(sleeper) + "/comm";
  ASSERT_TRUE(test_support::WaitUntil([&] {
    std::ifstream in(comm);
    std::string name;
    return std::getline(in, name) && name == "sleep";
  }));
  const std::string pid = std::to_string(sleeper);
  std::vector<std::string> sources = {comm, "/proc/" + pid + "/../" + pid + "/comm", "/proc/pressure/cpu",
                                      "/proc/pressure/io"};
  // This process's own cgroup's other files, where the unified hierarchy
  // has them.
  const std::string cgroupPressure = platform::device::DefaultMemoryPressureSource();
  if (cgroupPressure != "/proc/pressure/memory") {
    const std::string folder = cgroupPressure.substr(0, cgroupPressure.rfind('/'));
    sources.push_back(folder + "/cgroup.procs");
    sources.push_back(folder + "/cpu.pressure");
  }
  for (const std::string& source : sources) {
    if (::access(source.c_str(), F_OK) != 0) continue;
    MemoryPressureWatch watch;
    MemoryPressureOptions options;
    options.source = source;
    std::string error;
    EXPECT_FALSE(watch.Start(
        options, [] {}, &error))
        << source;
    EXPECT_EQ(error, NoPressureFile(source));
  }
  std::ifstream in(comm);
  std::string name;
  std::getline(in, name);
  EXPECT_EQ(name, "sleep");
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);

  // The memory pressure file itself, spelt another way.
  if (::access("/proc/pressure/memory", R_OK | W_OK) == 0) {
    MemoryPressureWatch watch;
    MemoryPressureOptions options;
    options.source = "/proc/self/../pressure//memory";
    std::string error;
    EXPECT_TRUE(watch.Start(
        options, [] {}, &error))
        << error;
  }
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
