// The watchdog program as it runs on a panel: a copy of it beside a
// stand-in application (standin/kestro_standin.cpp), both real processes,
// with the periods and pauses shortened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/panel_service_doubles.h"
#include "platform/kernel/local_bus.h"
#include "platform/kernel/thread.h"
#include "support/service_doubles.h"
#include "support/wait_until.h"
#include "watchdog/application.h"
#include "watchdog/decisions.h"
#include "watchdog/failure_reboots.h"
#include "watchdog/protocol.h"
#include "watchdog/watchdog_log.h"
#include "watchdog/watchdog_program.h"
#include "watchdog/watchdog_test_env.h"

extern char** environ;

namespace watchdog {
namespace {

using test_support::WaitUntil;
using watchdog_test::PrivateFolders;
using watchdog_test::ScopedVariable;

constexpr char kPanelFolder[] = LV_WATCHDOG_PANEL_DIR;

struct StandinStart {
  pid_t pid;
  bool panic;
};

class WatchdogProgramTest : public ::testing::Test {
 protected:
  WatchdogProgramTest()
      : registry_("LUMIVANE_REGISTRY_DIR", folders_.Root()),
        // Period, wait and refresh of the stand-in's timer.
        periods_("LUMIVANE_WATCHDOG_PERIODS", "600,400,150"),
        // No board watchdog device; a reboot goes to the service doubles'
        // record, as every service that changes the machine does in tests.
        hardware_("LUMIVANE_HARDWARE_WATCHDOG", "none"),
        doubles_(folders_.Data() + "/doubles") {}

  ~WatchdogProgramTest() override {
    // Whatever is left of the run ends with the test.
    for (pid_t pid : watchdogs_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (const StandinStart& start : Starts()) {
      if (IsApplicationProcess("/proc", start.pid, "kestro")) ::kill(start.pid, SIGKILL);
    }
  }

  // Starts the watchdog with the shortened pauses and `extra` options (a
  // later --pauses wins); `program` is the watchdog's copy to start, and
  // `errors` (when given) its standard error.
  pid_t StartWatchdog(std::vector<std::string> extra = {},
                      const std::string& program = std::string(kPanelFolder) + "/watchdog", int errors = -1) {
    std::vector<std::string> words = {program, "--pauses=150,100,400,100"};
    if (supervisor_) words.emplace_back("--panel-supervisor");
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errors >= 0) posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) watchdogs_.push_back(pid);
    return pid;
  }

  // A plain file where the board's watchdog device would be; the service
  // doubles record what is done with it.
  std::string BoardNode() const {
    const std::string node = folders_.Root() + "/watchdog-node";
    std::ofstream(node).close();
    return node;
  }
  std::vector<std::string> BoardRecord() const {
    return doubles_.Record(platform::device::kHardwareWatchdogRecord);
  }

  // The exit code of a watchdog once it has ended; -1 when it does not end.
  int ExitCode(pid_t pid) {
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                 std::chrono::milliseconds(test_support::kLongWaitMs * 3));
    if (!ended) return -1;
    watchdogs_.erase(std::remove(watchdogs_.begin(), watchdogs_.end(), pid), watchdogs_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<StandinStart> Starts() const {
    std::vector<StandinStart> starts;
    std::ifstream log(folders_.Data() + "/standin.log");
    std::string line;
    while (std::getline(log, line)) {
      std::istringstream fields(line);
      std::string word, flag;
      StandinStart start{0, false};
      fields >> word >> start.pid >> flag;
      start.panic = flag == "-panic";
      starts.push_back(start);
    }
    return starts;
  }
  bool WaitForStarts(size_t count) {
    return WaitUntil([&] { return Starts().size() >= count; },
                     std::chrono::milliseconds(test_support::kLongWaitMs * 3));
  }

  // The reason a panic start of the stand-in was given for its page.
  std::string PanicReason(pid_t standin) const {
    std::ifstream file(folders_.Data() + "/standin-" + std::to_string(standin) + ".reason");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  void Command(pid_t standin, const std::string& command) {
    const std::string path = folders_.Data() + "/standin-" + std::to_string(standin) + ".command";
    std::ofstream(path + ".new") << command << "\n";
    std::filesystem::rename(path + ".new", path);
  }

  // The messages of Watchdog.log, without their stamps, and without the
  // line with which a program started with the test's service doubles
  // begins (AnnouncesTheServiceDoublesAtItsStart).
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (std::string& message : AllMessages()) {
      if (message.rfind("<WatchdogWarning>The service doubles are on", 0) != 0)
        messages.push_back(std::move(message));
    }
    return messages;
  }
  std::vector<std::string> AllMessages() const {
    std::vector<std::string> messages;
    std::ifstream log(folders_.Data() + "/Watchdog.log");
    std::string line;
    while (std::getline(log, line)) {
      const size_t tab = line.find("\t-\t");
      messages.push_back(tab == std::string::npos ? "(no stamp) " + line : line.substr(tab + 3));
    }
    return messages;
  }
  size_t Count(const char* message) const {
    const auto all = Messages();
    return static_cast<size_t>(std::count(all.begin(), all.end(), message));
  }
  // Waits until the timer announced is that of application `pid`.
  bool WaitForTimerOf(pid_t pid) const {
    return WaitUntil([&] {
      const auto timer = watchdog_protocol::ReadTimerAnnouncement(folders_.Protocol());
      return timer && timer->application == pid;
    });
  }
  // A case of a table starts as a run of its own: the logs of the last
  // one go.
  void ForgetTheLastRun() {
    std::filesystem::remove(folders_.Data() + "/standin.log");
    std::filesystem::remove(folders_.Data() + "/Watchdog.log");
    std::filesystem::remove(FailureRebootsPath(folders_.Data()));
  }
  // A run of its own with the pause limit at 3000 ms, the stand-in told to
  // pause its timer as `pause` says (standin.pause: its length and how
  // often it is renewed); returns once the application has started.
  void StartWithAPause(const char* pause, pid_t* watchdog) {
    ForgetTheLastRun();
    std::ofstream(folders_.Data() + "/standin.pause") << pause << "\n";
    *watchdog = StartWatchdog({"--limits=30000,60000,60000,3000"});
    ASSERT_TRUE(WaitForStarts(1));
  }
  // Whether the program asked for a reboot.
  bool Rebooted() const { return !doubles_.Record(platform::device::kRebootRecord).empty(); }

  bool Logged(const char* message) const {
    const auto all = Messages();
    return std::find(all.begin(), all.end(), message) != all.end();
  }

  PrivateFolders folders_;
  ScopedVariable registry_;
  ScopedVariable periods_;
  ScopedVariable hardware_;
  test_support::ServiceDoublesIn doubles_;
  std::vector<pid_t> watchdogs_;
  // The watchdogs run as the panel's supervisor, as its unit starts it.
  bool supervisor_ = true;
};

TEST_F(WatchdogProgramTest, StartsTheApplicationAndEndsWhenItClosesNicely) {
  const pid_t watchdog = StartWatchdog();
  ASSERT_TRUE(WaitForStarts(1));
  const StandinStart first = Starts()[0];
  EXPECT_FALSE(first.panic);
  // It is watching: the application's timer is open once the start pause
  // has passed, and the application refreshes it.
  ASSERT_TRUE(
      WaitUntil([&] { return watchdog_protocol::ReadTimerAnnouncement(folders_.Protocol()).has_value(); }));

  // A second watchdog logs its start and leaves the first one at work.
  const pid_t second = StartWatchdog();
  EXPECT_EQ(ExitCode(second), 0);

  Command(first.pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  const std::vector<std::string> expected = {messages::kStarting, messages::kStartingApplication,
                                             messages::kStarting, messages::kClosedNicely};
  EXPECT_EQ(Messages(), expected);
  EXPECT_EQ(Starts().size(), 1u);
}

// A watchdog started with the test's service doubles says so right after
// its start line: it changes nothing on the machine.
TEST_F(WatchdogProgramTest, AnnouncesTheServiceDoublesAtItsStart) {
  const pid_t watchdog = StartWatchdog();
  ASSERT_TRUE(WaitForStarts(1));
  Command(Starts()[0].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  const auto all = AllMessages();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], messages::kStarting);
  EXPECT_EQ(all[1],
            "<WatchdogWarning>The service doubles are on (LUMIVANE_SERVICE_DOUBLES): the clock, the "
            "time zone, reboots, the network, the hardware watchdog, the service manager and the "
            "touch calibration are recorded in " +
                doubles_.folder() + ", not carried out</WatchdogWarning>");
}

// An application that ends to give its memory back (the system's
// hibernation request) is restarted as planned, however soon after its
// start and however often: never counted as a failure, so never a panic
// start or a reboot.
TEST_F(WatchdogProgramTest, AnApplicationThatHibernatesIsRestartedAsPlanned) {
  const std::string node = BoardNode();
  const pid_t watchdog = StartWatchdog({"--hardware-watchdog=" + node});
  for (size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(WaitForStarts(i));
    ASSERT_TRUE(WaitForTimerOf(Starts()[i - 1].pid));
    Command(Starts()[i - 1].pid, "hibernate");
  }
  ASSERT_TRUE(WaitForStarts(4));
  Command(Starts()[3].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  for (const StandinStart& start : Starts()) EXPECT_FALSE(start.panic);
  EXPECT_EQ(Count(messages::kHibernated), 3u);
  EXPECT_EQ(Count(messages::kClosedUnexpectedly), 0u);
  EXPECT_FALSE(Logged(messages::kStartingPanic));
  EXPECT_FALSE(Rebooted());
  EXPECT_EQ(BoardRecord(), (std::vector<std::string>{"open " + node + " timeout 30", "magic close " + node}));
}

// An application on its way out after it said it hibernates no longer
// refreshes its timer; its teardown may be slow (the memory is short).
// That is no hang: the timer's default action ends it if it takes too
// long, and it is restarted as planned, never counted as a failure.
TEST_F(WatchdogProgramTest, AnApplicationThatHibernatesSlowlyIsRestartedAsPlanned) {
  const pid_t watchdog = StartWatchdog();
  for (size_t i = 1; i <= 2; ++i) {
    ASSERT_TRUE(WaitForStarts(i));
    ASSERT_TRUE(WaitForTimerOf(Starts()[i - 1].pid));
    Command(Starts()[i - 1].pid, "hibernate-slowly");
  }
  ASSERT_TRUE(WaitForStarts(3));
  Command(Starts()[2].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  for (const StandinStart& start : Starts()) EXPECT_FALSE(start.panic);
  EXPECT_EQ(Count(messages::kHibernated), 2u);
  EXPECT_FALSE(Logged(messages::kNotAFalseAlarm));
  EXPECT_FALSE(Logged(messages::kStartingPanic));
  EXPECT_FALSE(Rebooted());
}

// An application that announces its timer only after the watchdog has
// looked for it twice is still starting, not missing its timer: it is
// watched, and no reboot follows.
TEST_F(WatchdogProgramTest, ASlowlyStartingApplicationIsWatchedOnceItAnnouncesItsTimer) {
  std::ofstream(folders_.Data() + "/standin.slow").close();
  const pid_t watchdog = StartWatchdog();
  ASSERT_TRUE(WaitForStarts(1));
  ASSERT_TRUE(
      WaitUntil([&] { return watchdog_protocol::ReadTimerAnnouncement(folders_.Protocol()).has_value(); }));
  Command(Starts()[0].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  const std::vector<std::string> expected = {messages::kStarting, messages::kStartingApplication,
                                             messages::kClosedNicely};
  EXPECT_EQ(Messages(), expected);
  EXPECT_FALSE(Rebooted());
}

// A pause of the timer that the application sends at its start, before
// the watchdog has opened the timer (a network commit in the project's
// start-up script, say), holds once the timer is open: the UI thread held
// for longer than the timer's four expiries is neither asked about nor
// killed, and the timer runs again when the application starts it.
TEST_F(WatchdogProgramTest, APauseSentBeforeTheTimerIsOpenHolds) {
  std::ofstream(folders_.Data() + "/standin.pause") << 4000 << "\n";
  // The start pause lasts until the application has paused its timer.
  const pid_t watchdog = StartWatchdog({"--pauses=1000,100,400,100"});
  ASSERT_TRUE(WaitForStarts(1));
  const pid_t standin = Starts()[0].pid;
  // Running again once the pause is over, and watched: a hang now is seen.
  Command(standin, "hang");
  ASSERT_TRUE(WaitUntil([&] { return Logged(messages::kNotResponding); },
                        std::chrono::milliseconds(test_support::kLongWaitMs * 3)));
  Command(standin, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  const std::vector<std::string> beginning = {messages::kStarting, messages::kStartingApplication,
                                              messages::kNotResponding};
  const auto all = Messages();
  ASSERT_GE(all.size(), beginning.size());
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + beginning.size()), beginning);
  EXPECT_FALSE(Logged(messages::kNotAFalseAlarm));
  EXPECT_EQ(Starts().size(), 1u);
}

// A pause of the timer is bounded (here 3000 ms): an application that
// hangs inside its pause (it never ends the pause, or it is stopped while
// it renews it) is asked, ended and restarted as a hung one is, with a
// line saying the pause lasted too long.
TEST_F(WatchdogProgramTest, AnApplicationThatHangsInsideAPauseIsCaught) {
  const struct {
    const char* name;
    const char* pause;  // standin.pause: its length and how often it is renewed
    bool stop;          // the stand-in is stopped (SIGSTOP) once it has paused its timer
  } cases[] = {
      {"never resumes", "600000", false},
      {"stopped while it renews its pause", "600000 200", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t watchdog = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithAPause(c.pause, &watchdog));
    const pid_t first = Starts()[0].pid;
    if (c.stop) {
      ASSERT_TRUE(WaitUntil([&] {
        return std::filesystem::exists(folders_.Data() + "/standin-" + std::to_string(first) + ".paused");
      }));
      ASSERT_EQ(::kill(first, SIGSTOP), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return Logged(messages::kPausedTooLong); },
                          std::chrono::milliseconds(test_support::kLongWaitMs * 3)));
    std::filesystem::remove(folders_.Data() + "/standin.pause");
    ASSERT_TRUE(WaitForStarts(2));
    EXPECT_FALSE(IsApplicationProcess("/proc", first, "kestro")) << "the hung application still runs";
    ASSERT_TRUE(WaitForTimerOf(Starts()[1].pid));
    Command(Starts()[1].pid, "close");
    EXPECT_EQ(ExitCode(watchdog), 0);
    const std::vector<std::string> expected = {messages::kStarting,
                                               messages::kStartingApplication,
                                               messages::kPausedTooLong,
                                               messages::kNotResponding,
                                               messages::kNotResponding,
                                               messages::kNotAFalseAlarm,
                                               messages::kStartingApplication,
                                               messages::kClosedNicely};
    EXPECT_EQ(Messages(), expected);
    EXPECT_FALSE(Rebooted());
  }
}

// A pause as long as the application's longest, short of the limit, and a
// pause the application renews while it waits (a calibration screen) for
// longer than the limit, are no hang: nothing is asked or restarted.
TEST_F(WatchdogProgramTest, APauseWithinTheLimitOrRenewedIsNoHang) {
  const struct {
    const char* name;
    const char* pause;  // standin.pause: its length and how often it is renewed
  } cases[] = {
      {"short of the limit", "1500"},
      {"renewed past the limit", "7000 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t watchdog = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithAPause(c.pause, &watchdog));
    // Read once the pause is over.
    Command(Starts()[0].pid, "close");
    EXPECT_EQ(ExitCode(watchdog), 0);
    const std::vector<std::string> expected = {messages::kStarting, messages::kStartingApplication,
                                               messages::kClosedNicely};
    EXPECT_EQ(Messages(), expected);
    EXPECT_EQ(Starts().size(), 1u);
  }
}

// An application that has not announced its timer within the start limit
// has hung on its way up: it is ended and restarted, as the first failure
// always is, never the panel rebooted at once. The second, quicker start
// is watched as any.
TEST_F(WatchdogProgramTest, AnApplicationTooSlowToStartIsEndedAndStartedAgain) {
  std::ofstream(folders_.Data() + "/standin.slow") << 600000 << "\n";
  const pid_t watchdog = StartWatchdog({"--limits=30000,60000,3000"});
  ASSERT_TRUE(WaitForStarts(1));
  const pid_t first = Starts()[0].pid;
  std::filesystem::remove(folders_.Data() + "/standin.slow");
  ASSERT_TRUE(WaitForStarts(2));
  EXPECT_FALSE(IsApplicationProcess("/proc", first, "kestro")) << "the slow application still runs";
  ASSERT_TRUE(WaitForTimerOf(Starts()[1].pid));
  Command(Starts()[1].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  const std::vector<std::string> expected = {
      messages::kStarting,
      messages::kStartingApplication,
      messages::kDidNotStart,
      "<WatchdogWarning>The next start of the Touch Panel application may take up to 6 s before it is "
      "taken for hung</WatchdogWarning>",
      messages::kStartingApplication,
      messages::kClosedNicely};
  EXPECT_EQ(Messages(), expected);
  EXPECT_FALSE(Starts()[1].panic);
  EXPECT_FALSE(Rebooted());
}

// Failures that each come long after the start (here the application
// limit is 300 ms) restart the application as a first failure does. Those of
// one kind at every start, an application slower than its start limit or
// one that hangs inside a pause of its timer, no longer loop for ever: the
// start limit doubles after each slow start (a slow board then comes up),
// and after three of a kind in a row the application is started in panic
// mode with the reason for its page, never the panel rebooted.
TEST_F(WatchdogProgramTest, FailuresOfOneKindAtEveryStartEndInPanicModeWithTheirReason) {
  const struct {
    const char* name;
    const char* file;   // the stand-in's file that makes every normal start fail
    const char* value;  // its content
    const char* limits;
    const char* failure;  // the line each failure logs
    const char* reason;   // in the panic page's reason
  } cases[] = {
      {"slower than its start limit", "standin.slow", "600000", "--limits=1000,60000,1500",
       messages::kDidNotStart, "did not start in time"},
      {"hangs inside a pause", "standin.pause", "600000", "--limits=300,60000,60000,500",
       messages::kNotAFalseAlarm, "hung inside a pause"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetTheLastRun();
    std::ofstream(folders_.Data() + "/" + c.file) << c.value << "\n";
    const pid_t watchdog = StartWatchdog({c.limits});
    ASSERT_TRUE(WaitForStarts(3));
    // The third start fails too (a slow one reads its file before it says
    // it started, one that pauses only after); the panic start that follows
    // runs well.
    if (std::string(c.file) == "standin.pause") {
      const std::string paused = folders_.Data() + "/standin-" + std::to_string(Starts()[2].pid) + ".paused";
      ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(paused); }));
    }
    std::filesystem::remove(folders_.Data() + "/" + c.file);
    ASSERT_TRUE(WaitForStarts(4)) << ::testing::PrintToString(Messages());
    const std::vector<StandinStart> starts = Starts();
    EXPECT_FALSE(starts[0].panic || starts[1].panic || starts[2].panic);
    ASSERT_TRUE(starts[3].panic) << ::testing::PrintToString(Messages());
    EXPECT_EQ(Count(c.failure), 3u) << ::testing::PrintToString(Messages());
    ASSERT_TRUE(WaitUntil([&] { return !PanicReason(starts[3].pid).empty(); }));
    const std::string reason = PanicReason(starts[3].pid);
    EXPECT_NE(reason.find("failed 3 times in a row"), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    Command(starts[3].pid, "close");
    EXPECT_EQ(ExitCode(watchdog), 0);
    EXPECT_FALSE(Rebooted());
  }
}

// Slow starts and hangs inside a pause that take turns, with a crash soon
// after a start among them, loop no more than either kind alone: three
// such failures in a row, of any mix, start the application in panic mode;
// the crash neither counts nor ends the row (only a start that ran long
// does).
TEST_F(WatchdogProgramTest, SlowStartsHangsAndCrashesTakingTurnsEndInPanicMode) {
  const std::string slow = folders_.Data() + "/standin.slow";
  const std::string pause = folders_.Data() + "/standin.pause";
  std::ofstream(slow) << 600000 << "\n";
  const pid_t watchdog = StartWatchdog({"--limits=300,60000,1000,500"});
  // A slow start reads its file before it logs its start; one that pauses
  // reads its own only once its timer is announced.
  ASSERT_TRUE(WaitForStarts(1));
  std::filesystem::remove(slow);
  std::ofstream(pause) << 600000 << "\n";
  ASSERT_TRUE(WaitForStarts(2));
  const std::string paused = folders_.Data() + "/standin-" + std::to_string(Starts()[1].pid) + ".paused";
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(paused); }));
  std::filesystem::remove(pause);
  ASSERT_TRUE(WaitForStarts(3));
  std::ofstream(slow) << 600000 << "\n";
  ASSERT_TRUE(WaitForTimerOf(Starts()[2].pid));
  // Past the application limit: a first failure, not a quick one.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  Command(Starts()[2].pid, "exit");
  ASSERT_TRUE(WaitForStarts(4));
  std::filesystem::remove(slow);
  ASSERT_TRUE(WaitForStarts(5)) << ::testing::PrintToString(Messages());
  const std::vector<StandinStart> starts = Starts();
  EXPECT_FALSE(starts[0].panic || starts[1].panic || starts[2].panic || starts[3].panic);
  EXPECT_TRUE(starts[4].panic) << ::testing::PrintToString(Messages());
  if (starts[4].panic) {
    ASSERT_TRUE(WaitUntil([&] { return !PanicReason(starts[4].pid).empty(); }));
    const std::string reason = PanicReason(starts[4].pid);
    EXPECT_NE(reason.find("failed 3 times in a row"), std::string::npos) << reason;
    EXPECT_NE(reason.find("did not start in time (no watchdog timer) or hung inside a pause"),
              std::string::npos)
        << reason;
  }
  ASSERT_EQ(::kill(watchdog, SIGTERM), 0);
  EXPECT_EQ(ExitCode(watchdog), 0);
  EXPECT_FALSE(Rebooted());
}

// A board that is slow to start the application gets a longer start limit
// each time: the start that needs more than the limit but less than twice
// it is watched as any, and nothing ends in panic mode. The start needs
// only a little more than the first limit, so that a loaded machine's slow
// program start (a sanitizer's build under load: seconds) still fits in
// the doubled one.
TEST_F(WatchdogProgramTest, ASlowBoardGetsALongerStartLimitEachTime) {
  std::ofstream(folders_.Data() + "/standin.slow") << 4200 << "\n";
  const pid_t watchdog = StartWatchdog({"--limits=1000,60000,4000"});
  ASSERT_TRUE(WaitForStarts(2));
  ASSERT_TRUE(WaitForTimerOf(Starts()[1].pid)) << ::testing::PrintToString(Messages());
  Command(Starts()[1].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  EXPECT_EQ(Count(messages::kDidNotStart), 1u) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Starts().size(), 2u);
  EXPECT_FALSE(Starts()[1].panic);
}

// The hung application has ended before the watchdog looks again, however
// short the pause before the restart and however long its end takes: the
// look never finds it still holding its lock, which would count its end as
// a second quick failure.
TEST_F(WatchdogProgramTest, ApplicationThatStopsRefreshingIsKilledAndRestarted) {
  const pid_t watchdog = StartWatchdog({"--pauses=150,100,1,100"});
  ASSERT_TRUE(WaitForStarts(1));
  const pid_t first = Starts()[0].pid;
  Command(first, "hang");
  ASSERT_TRUE(WaitForStarts(2));
  EXPECT_FALSE(IsApplicationProcess("/proc", first, "kestro")) << "the hung application still runs";
  EXPECT_TRUE(Logged(messages::kNotAFalseAlarm));
  const std::vector<std::string> beginning = {messages::kStarting,       messages::kStartingApplication,
                                              messages::kNotResponding,  messages::kNotResponding,
                                              messages::kNotAFalseAlarm, messages::kStartingApplication};
  const auto all = Messages();
  ASSERT_GE(all.size(), beginning.size());
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + beginning.size()), beginning);

  // The new one is watched as the first was.
  Command(Starts()[1].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  EXPECT_FALSE(Rebooted());
}

TEST_F(WatchdogProgramTest, ApplicationThatAnswersAfterAStallIsAFalseAlarm) {
  const pid_t watchdog = StartWatchdog();
  ASSERT_TRUE(WaitForStarts(1));
  const pid_t standin = Starts()[0].pid;
  Command(standin, "hang");
  ASSERT_TRUE(WaitUntil([&] { return Logged(messages::kNotResponding); }));
  Command(standin, "run");  // the questions waiting in its queue are answered
  ASSERT_TRUE(WaitUntil([&] { return Logged(messages::kFalseAlarm); }));
  Command(standin, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  EXPECT_FALSE(Logged(messages::kNotAFalseAlarm));
  EXPECT_EQ(Starts().size(), 1u);
}

// Two quick failures in the first minute start the application once in
// panic mode. The panic instance runs watched: the board's watchdog stays
// fed while it runs, and when it ends by itself or stops answering the
// panel reboots, rather than being left with nothing running and its
// board's watchdog disarmed, or with a hung instance and its board's
// watchdog fed for ever. Closed nicely, it ends the run in order.
TEST_F(WatchdogProgramTest, ApplicationDyingTwiceAtOnceIsPanicStartedInTheFirstMinute) {
  const struct {
    const char* command;             // to the panic instance
    std::vector<std::string> lines;  // after the panic start
  } cases[] = {
      {"close", {messages::kClosedNicely}},
      {"exit", {messages::kClosedUnexpectedly, messages::kReboot}},
      // Asked, warned about twice, then given up as a hung application is.
      {"hang",
       {messages::kNotResponding, messages::kNotResponding, messages::kNotAFalseAlarm, messages::kReboot}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("the panic instance is told ") + c.command);
    const bool nicely = std::string(c.command) == "close";
    std::filesystem::remove(folders_.Data() + "/standin.log");
    std::filesystem::remove(folders_.Data() + "/Watchdog.log");
    std::filesystem::remove(doubles_.folder() + "/" + platform::device::kHardwareWatchdogRecord);
    std::filesystem::remove(doubles_.folder() + "/" + platform::device::kRebootRecord);
    std::filesystem::remove(FailureRebootsPath(folders_.Data()));  // each case a panel of its own
    watchdog_protocol::ResetClosingNicely(folders_.Protocol());
    std::ofstream(folders_.Data() + "/standin.die").close();
    const std::string node = BoardNode();
    const pid_t watchdog = StartWatchdog({"--hardware-watchdog=" + node});
    ASSERT_TRUE(WaitForStarts(3));
    const auto starts = Starts();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_FALSE(starts[0].panic);
    EXPECT_FALSE(starts[1].panic);
    ASSERT_TRUE(starts[2].panic);
    // Its panic page says why.
    EXPECT_TRUE(WaitUntil([&] {
      return PanicReason(starts[2].pid) ==
             "The application failed twice soon after its start: Touch Panel application closed unexpectedly";
    })) << PanicReason(starts[2].pid);
    std::filesystem::remove(folders_.Data() + "/standin.die");
    // It watches the panic instance and goes on feeding the board.
    ASSERT_TRUE(WaitUntil([&] { return Logged(messages::kStartingPanic); }));
    EXPECT_EQ(::waitpid(watchdog, nullptr, WNOHANG), 0) << "the watchdog ended after the panic start";
    EXPECT_EQ(BoardRecord(), std::vector<std::string>{"open " + node + " timeout 30"});
    Command(starts[2].pid, c.command);
    EXPECT_EQ(ExitCode(watchdog), nicely ? 0 : 1);
    std::vector<std::string> expected = {messages::kStarting,           messages::kStartingApplication,
                                         messages::kClosedUnexpectedly, messages::kStartingApplication,
                                         messages::kClosedUnexpectedly, messages::kStartingPanic};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(Messages(), expected);
    EXPECT_EQ(Rebooted(), !nicely);
    EXPECT_EQ(BoardRecord(), (std::vector<std::string>{"open " + node + " timeout 30",
                                                       (nicely ? "magic close " : "left armed ") + node}));
    // The hung instance was ended (by its timer's default action) before
    // the reboot.
    EXPECT_TRUE(WaitUntil([&] { return !IsApplicationProcess("/proc", starts[2].pid, "kestro"); }));
  }
}

TEST_F(WatchdogProgramTest, ApplicationDyingTwiceAtOnceLaterRebootsThePanel) {
  std::ofstream(folders_.Data() + "/standin.die").close();
  // The watchdog counts as older than its limit from its first moment on.
  const pid_t watchdog = StartWatchdog({"--limits=30000,1"});
  EXPECT_EQ(ExitCode(watchdog), 1);
  EXPECT_EQ(Starts().size(), 2u);
  const std::vector<std::string> expected = {messages::kStarting,           messages::kStartingApplication,
                                             messages::kClosedUnexpectedly, messages::kStartingApplication,
                                             messages::kClosedUnexpectedly, messages::kReboot};
  EXPECT_EQ(Messages(), expected);
  EXPECT_TRUE(Rebooted());  // the program asked for the reboot
}

// A panel rebooted for a failure is not rebooted again for the next one
// before its application has run well: at the next boot the same failure
// leaves it up, the application in panic mode (started again when that
// fails too), the board's watchdog fed, and the reason in the log. The
// count is kept across boots in the data folder.
TEST_F(WatchdogProgramTest, APanelRebootedForAFailureStaysUpAtTheNext) {
  std::ofstream(folders_.Data() + "/standin.die").close();
  const std::string node = BoardNode();
  // The first boot: two quick failures reboot the panel.
  EXPECT_EQ(ExitCode(StartWatchdog({"--limits=30000,1", "--hardware-watchdog=" + node})), 1);
  ASSERT_TRUE(Rebooted());
  const auto record = ReadFailureReboots(FailureRebootsPath(folders_.Data()));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->count, 1u);
  EXPECT_EQ(record->reason, "Touch Panel application closed unexpectedly");

  // The next boot: the same failures leave it up.
  std::filesystem::remove(folders_.Data() + "/Watchdog.log");
  std::filesystem::remove(doubles_.folder() + "/" + platform::device::kHardwareWatchdogRecord);
  std::filesystem::remove(doubles_.folder() + "/" + platform::device::kRebootRecord);
  const pid_t watchdog = StartWatchdog({"--limits=30000,1", "--hardware-watchdog=" + node});
  ASSERT_TRUE(WaitForStarts(5));
  ASSERT_TRUE(Starts()[4].panic);
  const std::string reason =
      "The panel was rebooted for a failure (Touch Panel application closed unexpectedly) and the "
      "application has not run well since (Touch Panel application closed unexpectedly)";
  EXPECT_TRUE(WaitUntil([&] { return PanicReason(Starts()[4].pid) == reason; }))
      << PanicReason(Starts()[4].pid);
  // The panic instance fails too: it is started again, never a reboot.
  Command(Starts()[4].pid, "exit");
  ASSERT_TRUE(WaitForStarts(6));
  ASSERT_TRUE(Starts()[5].panic);
  EXPECT_TRUE(WaitUntil([&] { return PanicReason(Starts()[5].pid) == reason; }))
      << PanicReason(Starts()[5].pid);
  ASSERT_TRUE(WaitUntil([&] { return Count(messages::kStartingPanic) == 2; }));
  EXPECT_EQ(::waitpid(watchdog, nullptr, WNOHANG), 0) << "the watchdog ended";
  EXPECT_EQ(BoardRecord(), std::vector<std::string>{"open " + node + " timeout 30"});
  Command(Starts()[5].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  EXPECT_FALSE(Rebooted());
  const auto all = Messages();
  ASSERT_GE(all.size(), 6u);
  const std::vector<std::string> beginning = {messages::kStarting, messages::kStartingApplication,
                                              messages::kClosedUnexpectedly, messages::kStartingApplication,
                                              messages::kClosedUnexpectedly};
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + beginning.size()), beginning);
  EXPECT_EQ(all[5],
            "<WatchdogError>The panel is not rebooted again: it was rebooted for a failure (Touch Panel "
            "application closed unexpectedly) and the application has not run well since (Touch Panel "
            "application closed unexpectedly). It stays up, the application in panic mode</WatchdogError>");
  EXPECT_EQ(all.back(), messages::kClosedNicely);
  EXPECT_EQ(BoardRecord(), (std::vector<std::string>{"open " + node + " timeout 30", "magic close " + node}));
}

// An application that has run well (past the application limit) ends the
// record: its next failure may reboot the panel again.
TEST_F(WatchdogProgramTest, AnApplicationThatRunsWellEndsTheRecordOfRebootsForFailures) {
  FailureReboots earlier;
  earlier.count = 1;
  earlier.reason = messages::kClosedUnexpectedly;
  std::string error;
  ASSERT_TRUE(WriteFailureReboots(FailureRebootsPath(folders_.Data()), earlier, &error)) << error;
  const pid_t watchdog = StartWatchdog({"--limits=300,60000"});
  ASSERT_TRUE(WaitForStarts(1));
  EXPECT_TRUE(WaitUntil([&] { return !ReadFailureReboots(FailureRebootsPath(folders_.Data())); }));
  Command(Starts()[0].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
}

// A watchdog that is not the panel's supervisor (the one the application
// starts beside it, on a PC say) never reboots the machine nor arms its
// watchdog device: where it would reboot, it says so in its log and ends.
TEST_F(WatchdogProgramTest, OnlyThePanelsSupervisorReboots) {
  supervisor_ = false;
  std::ofstream(folders_.Data() + "/standin.die").close();
  const std::string node = BoardNode();
  const pid_t watchdog = StartWatchdog({"--limits=30000,1", "--hardware-watchdog=" + node});
  EXPECT_EQ(ExitCode(watchdog), 1);
  EXPECT_FALSE(Rebooted());
  EXPECT_TRUE(BoardRecord().empty());
  EXPECT_FALSE(ReadFailureReboots(FailureRebootsPath(folders_.Data())).has_value());
  const auto all = Messages();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(),
            "<WatchdogError>The machine is not rebooted: this watchdog is not the panel's supervisor "
            "(--panel-supervisor). It ends</WatchdogError>");
  EXPECT_FALSE(Logged(messages::kReboot));
}

TEST_F(WatchdogProgramTest, RunningApplicationIsFoundAndItsEndRestartsIt) {
  // The application started first (as at a panel's start, when it starts
  // the watchdog itself).
  pid_t standin = 0;
  std::string program = std::string(kPanelFolder) + "/kestro";
  char* argv[] = {program.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&standin, argv[0], nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(
      WaitUntil([&] { return watchdog_protocol::ReadTimerAnnouncement(folders_.Protocol()).has_value(); }));

  const pid_t watchdog = StartWatchdog();
  ASSERT_TRUE(WaitUntil([&] { return Logged(messages::kAlreadyRunning); }));
  Command(standin, "exit");
  ASSERT_EQ(::waitpid(standin, nullptr, 0), standin);
  ASSERT_TRUE(WaitForStarts(2)) << ::testing::PrintToString(Messages());
  Command(Starts()[1].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  const std::vector<std::string> expected = {messages::kStarting, messages::kAlreadyRunning,
                                             messages::kClosedUnexpectedly, messages::kStartingApplication,
                                             messages::kClosedNicely};
  EXPECT_EQ(Messages(), expected);
}

TEST_F(WatchdogProgramTest, LockWithoutAnApplicationProcessIsAFailureWithAPause) {
  // Something that is not the application holds its lock: the watchdog
  // finds nothing to watch, pauses, looks again, and the second quick
  // failure panic-starts the application.
  std::string folder, error;
  ASSERT_TRUE(watchdog_protocol::PrepareProtocolFolder(&folder, &error)) << error;
  watchdog_protocol::NamedLock lock;
  ASSERT_EQ(lock.Acquire(folder, watchdog_protocol::kApplicationStarted, &error),
            watchdog_protocol::NamedLock::Result::kOwned);
  const pid_t watchdog = StartWatchdog();
  ASSERT_TRUE(WaitUntil([&] { return Logged(messages::kStartingPanic); }));
  // The panic instance waits for the lock, then runs (watched).
  lock.Release();
  ASSERT_TRUE(WaitForStarts(1));
  ASSERT_EQ(Starts().size(), 1u);
  EXPECT_TRUE(Starts()[0].panic);
  Command(Starts()[0].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  const std::vector<std::string> expected = {
      messages::kStarting, messages::kAlreadyRunning, messages::kNotFound,    messages::kAlreadyRunning,
      messages::kNotFound, messages::kStartingPanic,  messages::kClosedNicely};
  EXPECT_EQ(Messages(), expected);
}

TEST_F(WatchdogProgramTest, HelpAndBadOptions) {
  const pid_t help = StartWatchdog({"--help"});
  EXPECT_EQ(ExitCode(help), 0);
  const pid_t bad = StartWatchdog({"--colour=red"});
  EXPECT_EQ(ExitCode(bad), 2);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(Starts().empty());
}

// After asking for the reboot the program ends, and the board's watchdog
// stays armed: should the reboot not come (a reboot command that only
// queued it, or failed), the board, no longer fed, reboots all the same.
TEST_F(WatchdogProgramTest, TheBoardsWatchdogStaysArmedAfterTheRebootIsAskedFor) {
  std::ofstream(folders_.Data() + "/standin.die").close();
  const std::string node = BoardNode();
  const pid_t watchdog = StartWatchdog({"--limits=30000,1", "--hardware-watchdog=" + node});
  EXPECT_EQ(ExitCode(watchdog), 1);
  EXPECT_TRUE(Rebooted());
  EXPECT_EQ(BoardRecord(), (std::vector<std::string>{"open " + node + " timeout 30", "left armed " + node}));
}

// A stop request (SIGTERM, the service manager's stop) in the phases of
// the run's end: it ends the run in order whenever it comes.
TEST_F(WatchdogProgramTest, AStopRequestBeforeTheRebootCancelsIt) {
  std::ofstream(folders_.Data() + "/standin.die").close();
  const std::string node = BoardNode();
  // The pause before the reboot lasts until the request has come.
  const pid_t watchdog =
      StartWatchdog({"--limits=30000,1", "--pauses=150,100,400,600000", "--hardware-watchdog=" + node});
  ASSERT_TRUE(WaitUntil([&] { return Logged(messages::kReboot); },
                        std::chrono::milliseconds(test_support::kLongWaitMs * 3)));
  ASSERT_EQ(::kill(watchdog, SIGTERM), 0);
  EXPECT_EQ(ExitCode(watchdog), 0);
  EXPECT_FALSE(Rebooted());
  EXPECT_EQ(BoardRecord(), (std::vector<std::string>{"open " + node + " timeout 30", "magic close " + node}));
}

TEST_F(WatchdogProgramTest, AStopRequestDuringThePanicStartEndsThePanicInstance) {
  // Something that is not the application holds its lock, so that the
  // second look for it panic-starts the application (which waits for the
  // lock), with a start pause that lasts until the request has come.
  std::string folder, error;
  ASSERT_TRUE(watchdog_protocol::PrepareProtocolFolder(&folder, &error)) << error;
  watchdog_protocol::NamedLock lock;
  ASSERT_EQ(lock.Acquire(folder, watchdog_protocol::kApplicationStarted, &error),
            watchdog_protocol::NamedLock::Result::kOwned);
  const std::string node = BoardNode();
  const pid_t watchdog = StartWatchdog({"--pauses=600000,100,400,100", "--hardware-watchdog=" + node});
  ASSERT_TRUE(WaitUntil([&] { return Logged(messages::kStartingPanic); },
                        std::chrono::milliseconds(test_support::kLongWaitMs * 3)));
  lock.Release();
  ASSERT_TRUE(WaitForStarts(1));
  const pid_t panic = Starts()[0].pid;
  ASSERT_TRUE(Starts()[0].panic);
  ASSERT_EQ(::kill(watchdog, SIGTERM), 0);
  EXPECT_EQ(ExitCode(watchdog), 0);
  // Closed by the watchdog's request, not left to run on unwatched.
  EXPECT_TRUE(WaitUntil([&] { return !IsApplicationProcess("/proc", panic, "kestro"); }));
  EXPECT_TRUE(watchdog_protocol::IsClosingNicely(folders_.Protocol()));
  EXPECT_EQ(BoardRecord(), (std::vector<std::string>{"open " + node + " timeout 30", "magic close " + node}));
}

// A hang-up, and the signals that mean something only to a program that
// asks for them, are no stop request and no reason to end: the watchdog
// goes on (here until the stop request that follows them), instead of
// dying and leaving the application unwatched and the board's watchdog
// armed.
TEST_F(WatchdogProgramTest, AHangUpAndOtherStraySignalsAreIgnored) {
  const std::string node = BoardNode();
  const pid_t watchdog = StartWatchdog({"--hardware-watchdog=" + node});
  ASSERT_TRUE(WaitForStarts(1));
  const pid_t standin = Starts()[0].pid;
  for (int stray : {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    ASSERT_EQ(::kill(watchdog, stray), 0);
  }
  // Still watching: the application it started runs on, and nothing was
  // restarted.
  Command(standin, "exit");
  ASSERT_TRUE(WaitForStarts(2)) << ::testing::PrintToString(Messages());
  ASSERT_EQ(::kill(watchdog, SIGTERM), 0);
  EXPECT_EQ(ExitCode(watchdog), 0);
  EXPECT_TRUE(WaitUntil([&] { return !IsApplicationProcess("/proc", Starts()[1].pid, "kestro"); }));
  EXPECT_EQ(BoardRecord(), (std::vector<std::string>{"open " + node + " timeout 30", "magic close " + node}));
}

// The request to close that a stop sends goes to the application the
// watchdog watches alone: another program of the same user on the same bus
// (the desktop application beside a panel program tried on a PC) neither
// hears it nor closes.
TEST_F(WatchdogProgramTest, AStopAsksOnlyItsOwnApplicationToClose) {
  platform::LocalBusListener other;
  std::string error;
  ASSERT_TRUE(other.Start(platform::GetCurrentThreadId(), {watchdog_protocol::kShutdownNicely}, &error))
      << error;
  const pid_t watchdog = StartWatchdog();
  ASSERT_TRUE(WaitForStarts(1));
  const pid_t standin = Starts()[0].pid;
  ASSERT_TRUE(WaitForTimerOf(standin));
  ASSERT_EQ(::kill(watchdog, SIGTERM), 0);
  EXPECT_EQ(ExitCode(watchdog), 0);
  // Its own application closed on the request (it sets the closing flag
  // only then).
  EXPECT_TRUE(WaitUntil([&] { return !IsApplicationProcess("/proc", standin, "kestro"); }));
  EXPECT_TRUE(watchdog_protocol::IsClosingNicely(folders_.Protocol()));
  other.Stop();  // nothing is posted after it
  EXPECT_EQ(other.Stats().delivered, 0u);
}

// A watchdog that cannot make its bus folder starts nothing, says why (on
// standard error and in its log) and fails, so that its service manager
// starts it again, instead of ending well and staying ended.
TEST_F(WatchdogProgramTest, ABusFolderThatCannotBeMadeIsAFailure) {
  const std::string file = folders_.Root() + "/a-file";
  std::ofstream(file).close();
  const struct {
    const char* name;
    std::string runtime;  // XDG_RUNTIME_DIR
  } cases[] = {
      {"a file", file},
      {"a folder that is not there", folders_.Root() + "/missing/run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folders_.Data() + "/Watchdog.log");
    ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(ExitCode(StartWatchdog()), 1);
    EXPECT_TRUE(Starts().empty());
    const auto all = Messages();
    ASSERT_EQ(all.size(), 2u) << ::testing::PrintToString(all);
    EXPECT_EQ(all[1].rfind("<WatchdogError>The watchdog cannot start: cannot make the bus folder", 0), 0u)
        << all[1];
  }
}

// Standard error into a pipe whose reader has gone: the complaint is lost,
// the watchdog is not. Alone in its folder, it cannot start the
// application, says so (into the pipe), and tries again after a pause,
// feeding the board meanwhile: an application that cannot be started
// never leaves the panel with nothing running and its board's watchdog
// disarmed. Once the program is there, it is started.
TEST_F(WatchdogProgramTest, AnApplicationThatCannotBeStartedIsTriedAgain) {
  const std::string alone = folders_.Root() + "/alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(std::string(kPanelFolder) + "/watchdog", alone + "/watchdog");
  int errors[2];
  ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
  ::close(errors[0]);
  const std::string node = BoardNode();
  const pid_t watchdog = StartWatchdog({"--hardware-watchdog=" + node}, alone + "/watchdog", errors[1]);
  ::close(errors[1]);
  ASSERT_TRUE(WaitUntil([&] { return Count(messages::kStartFailed) >= 2; },
                        std::chrono::milliseconds(test_support::kLongWaitMs * 3)));
  EXPECT_EQ(::waitpid(watchdog, nullptr, WNOHANG), 0) << "the watchdog ended";
  EXPECT_EQ(BoardRecord(), std::vector<std::string>{"open " + node + " timeout 30"});
  std::filesystem::copy_file(std::string(kPanelFolder) + "/kestro", alone + "/kestro.new");
  std::filesystem::rename(alone + "/kestro.new", alone + "/kestro");
  ASSERT_TRUE(WaitForStarts(1));
  Command(Starts()[0].pid, "close");
  EXPECT_EQ(ExitCode(watchdog), 0);
  EXPECT_FALSE(Rebooted());
  EXPECT_EQ(BoardRecord(), (std::vector<std::string>{"open " + node + " timeout 30", "magic close " + node}));
}

// The program's run inside this process, on a thread of its own, with the
// doubles of the board's services in place of the real ones.
class WatchdogServicesTest : public WatchdogProgramTest {
 protected:
  WatchdogServicesTest() {
    options_.startPauseMs = 150;
    options_.reopenPauseMs = 100;
    options_.restartPauseMs = 400;
    options_.rebootPauseMs = 100;
    options_.hardwareTimeoutSeconds = 1;  // fed every third of a second
    options_.panelSupervisor = true;
    notify_.interval = 100;
    services_.reboot = &reboot_;
    services_.hardware = &hardware_;
    services_.notify = &notify_;
  }
  ~WatchdogServicesTest() override {
    if (thread_.joinable()) thread_.join();
  }

  void Run() {
    thread_ = std::thread([this] {
      WatchdogLog log(folders_.Data() + "/Watchdog.log", std::nullopt);
      exitCode_ = RunWatchdog(options_, services_, &log, std::string(kPanelFolder) + "/kestro");
      ended_ = true;
    });
  }
  int Join() {
    const bool ended =
        WaitUntil([&] { return ended_.load(); }, std::chrono::milliseconds(test_support::kLongWaitMs * 3));
    if (!ended) return -1;
    thread_.join();
    return exitCode_;
  }

  ProgramOptions options_;
  platform::device::FakeRebootService reboot_;
  platform::device::FakeHardwareWatchdog hardware_;
  platform::device::FakeServiceNotify notify_;
  ProgramServices services_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  int exitCode_ = -1;
};

TEST_F(WatchdogServicesTest, BoardAndManagerAreFedWhileItWatchesAndReleasedAtTheEnd) {
  Run();
  ASSERT_TRUE(WaitForStarts(1));
  // Fed again and again while it watches.
  ASSERT_TRUE(WaitUntil([&] { return hardware_.keepAlives >= 2 && notify_.alives >= 2; }));
  Command(Starts()[0].pid, "close");
  EXPECT_EQ(Join(), 0);
  EXPECT_EQ(hardware_.opens, 1);
  EXPECT_EQ(hardware_.magicCloses, 1);  // disarmed: the panel is not to reboot
  EXPECT_EQ(notify_.readies, 1);
  EXPECT_EQ(reboot_.reboots, 0);
}

TEST_F(WatchdogServicesTest, RebootLeavesTheBoardsWatchdogArmed) {
  std::ofstream(folders_.Data() + "/standin.die").close();
  options_.limits.watchdogMs = 1;
  Run();
  EXPECT_EQ(Join(), 1);
  EXPECT_EQ(reboot_.reboots, 1);
  // Should the reboot not come, the board's watchdog, no longer fed,
  // reboots the board.
  EXPECT_EQ(hardware_.opens, 1);
  EXPECT_EQ(hardware_.magicCloses, 0);
  EXPECT_TRUE(Logged(messages::kReboot));
  EXPECT_FALSE(Rebooted());  // the fake stood in for the service
}

}  // namespace
}  // namespace watchdog
