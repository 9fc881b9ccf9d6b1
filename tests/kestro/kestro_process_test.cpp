// The panel application as a real program: started offscreen on a copy of
// the example project in private folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kestro/hibernation.h"
#include "kestro_test_env.h"
#include "panel_process.h"
#include "platform/device/doubles/service_doubles.h"
#include "platform/html/parser/parser.h"
#include "platform/registry/reg_key.h"
#include "support/offscreen_qt.h"
#include "support/overgrown_pages.h"
#include "support/reaching_page.h"
#include "support/wait_until.h"
#include "watchdog/protocol.h"

namespace {

using kestro_test::BusCatcher;
using kestro_test::kProcessLimit;
using kestro_test::PanelProcess;
using kestro_test::PrivateFolders;
using kestro_test::ScopedVariable;
using watchdog_protocol::NamedLock;

const std::string kKestro = std::string(LV_PANEL_FOLDER) + "/kestro";

class KestroProcessTest : public ::testing::Test {
 protected:
  KestroProcessTest() {
    std::filesystem::copy(std::string(LV_EXAMPLES_DIR) + "/demo", folders_.Data() + "/Razuroduzi Files",
                          std::filesystem::copy_options::recursive);
  }

  // Stands in for a running watchdog program, so that kestro starts none.
  void HoldWatchdogLock() {
    std::string folder;
    std::string error;
    ASSERT_TRUE(watchdog_protocol::PrepareProtocolFolder(&folder, &error)) << error;
    ASSERT_EQ(watchdog_.Acquire(folder, watchdog_protocol::kWatchdogStarted, &error),
              NamedLock::Result::kOwned)
        << error;
  }

  std::unique_ptr<PanelProcess> Start(const std::vector<std::string>& arguments, const std::string& name) {
    auto process = std::make_unique<PanelProcess>(kKestro, arguments, folders_.Root() + "/" + name);
    EXPECT_TRUE(process->Started());
    return process;
  }

  // Asks "AreYouAlive" on the bus until "ImAlive" comes back, which only
  // a frame whose loop runs answers; false when `process` ended first or
  // the bound passed. The answers of the programs before `process` (which
  // have ended) and to the questions of an earlier call are dropped first:
  // an answer says nothing of who sent it.
  bool AnswersAreYouAlive(PanelProcess& process) {
    if (!bus_.Restart()) {
      ADD_FAILURE() << bus_.Error();
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + kProcessLimit;
    while (std::chrono::steady_clock::now() < end && !process.Ended()) {
      platform::BroadcastMessage(watchdog_protocol::kAreYouAlive, 0, 0);
      if (bus_.Next(watchdog_protocol::kImAlive, std::nullopt, std::chrono::milliseconds(200))) return true;
    }
    return false;
  }

  // The crash log, without the line a program started with the test's
  // service doubles begins with.
  std::string ExceptionLog() const {
    const std::string log = kestro_test::ReadWholeFile(folders_.Data() + "/Exception.log");
    const size_t notice = log.find("\t-\tThe service doubles are on");
    if (notice == std::string::npos || log.find('\n') < notice) return log;
    return log.substr(log.find('\n') + 1);
  }
  std::string WholeExceptionLog() const {
    return kestro_test::ReadWholeFile(folders_.Data() + "/Exception.log");
  }

  PrivateFolders folders_;
  test_support::OffscreenQtForPrograms platform_;
  NamedLock watchdog_;
  // One listener per thread: the answers and the timer's commands.
  BusCatcher bus_{{watchdog_protocol::kImAlive, watchdog_protocol::kWatchdogTimer}};
};

TEST_F(KestroProcessTest, ComesUpAnswersTheWatchdogAndClosesNicelyWithTheFlagSet) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  HoldWatchdogLock();
  auto kestro = Start({}, "kestro");
  // Its timer is announced and started, for this process (before the
  // frame comes up).
  auto start =
      bus_.Next(watchdog_protocol::kWatchdogTimer,
                static_cast<platform::WPARAM>(watchdog_protocol::TimerCommand::kStart), kProcessLimit);
  ASSERT_TRUE(start) << kestro->Errors();
  EXPECT_EQ(start->lParam, static_cast<platform::LPARAM>(kestro->Pid()));
  const auto announced = watchdog_protocol::ReadTimerAnnouncement(folders_.Protocol());
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->application, kestro->Pid());
  ASSERT_TRUE(AnswersAreYouAlive(*kestro)) << kestro->Errors();
  EXPECT_TRUE(NamedLock::IsHeld(folders_.Protocol(), watchdog_protocol::kApplicationStarted));
  // The close routine tells the watchdog that this end is wanted.
  EXPECT_FALSE(watchdog_protocol::IsClosingNicely(folders_.Protocol()));
  platform::BroadcastMessage(u"Lumivane_Shutdown_Nicely", 0, 0);
  EXPECT_EQ(kestro->WaitForExit(), 1) << kestro->Errors();
  EXPECT_TRUE(watchdog_protocol::IsClosingNicely(folders_.Protocol()));
  EXPECT_FALSE(NamedLock::IsHeld(folders_.Protocol(), watchdog_protocol::kApplicationStarted));
}

// The panel program shares the page engine and the frame: its start page,
// too, reaches no file outside the project, whatever way and spelling it
// tries, and goes on to save what it saw.
TEST_F(KestroProcessTest, TheStartPageReachesNothingOutsideTheProject) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  HoldWatchdogLock();
  const std::string project = folders_.Data() + "/Razuroduzi Files";
  const std::string outside = folders_.Root() + "/Outside";
  std::filesystem::create_directories(outside);
  ASSERT_TRUE(test_support::WriteReachingProject(project, outside));
  auto kestro = Start({}, "kestro");
  const std::string reach = project + "/Reach.xml";
  ASSERT_TRUE(test_support::WaitUntil([&] { return std::filesystem::exists(reach) || kestro->Ended(); },
                                      kProcessLimit))
      << "the page never saved what it saw: it was left for one outside\n"
      << kestro->Errors();
  ASSERT_TRUE(test_support::WaitUntil([&] {
    return test_support::ReachWasRefusedEverywhere(kestro_test::ReadWholeFile(reach));
  })) << kestro_test::ReadWholeFile(reach);
  platform::BroadcastMessage(u"Lumivane_Shutdown_Nicely", 0, 0);
  EXPECT_EQ(kestro->WaitForExit(), 1) << kestro->Errors();
}

// The panel program shares the page engine: pages whose markup would make
// 600,000 elements (as the start page, and through innerHTML) and whose
// selectors would retry every ancestor and sibling (support/
// overgrown_pages.h) are made within the page's element bound and matched
// at once, and the frame still answers the watchdog. Before, the start page
// alone held the UI thread for minutes past a gigabyte, and the selectors
// for longer than any watchdog waits.
TEST_F(KestroProcessTest, OvergrownPagesAreBoundedAndItAnswersTheWatchdog) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  HoldWatchdogLock();
  const std::string project = folders_.Data() + "/Razuroduzi Files";
  ASSERT_TRUE(test_support::WriteOvergrownPages(project));
  auto kestro = Start({}, "kestro");
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return std::filesystem::exists(project + "/Selectors.xml") || kestro->Ended(); }, kProcessLimit))
      << "the pages never got to their end\n"
      << kestro->Errors();
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return !test_support::PersistedValue(project + "/Selectors.xml", "width").empty(); }));
  const long pile = std::atol(test_support::PersistedValue(project + "/Pile.xml", "elements").c_str());
  const long inner = std::atol(test_support::PersistedValue(project + "/Inner.xml", "elements").c_str());
  // The page is cut where it passes the bound; what markup leaves implied
  // (html, head, body) and the script come on top.
  EXPECT_GT(pile, 600);
  EXPECT_LE(pile, static_cast<long>(platform::html::kMaxPageElements) + 8);
  EXPECT_LE(inner, static_cast<long>(platform::html::kMaxPageElements));
  ASSERT_TRUE(AnswersAreYouAlive(*kestro)) << kestro->Errors();
  platform::BroadcastMessage(u"Lumivane_Shutdown_Nicely", 0, 0);
  EXPECT_EQ(kestro->WaitForExit(), 1) << kestro->Errors();
}

// SIGTERM while the program starts (here while its first line to standard
// error waits on a full pipe, before its frame exists) is held until the
// frame can serve it, and the program ends as a stop does: exit code 0,
// the closing flag set for the watchdog. Before, it ended the program on
// the spot by the signal's default action.
TEST_F(KestroProcessTest, ASigtermWhileItStartsEndsItInOrder) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  HoldWatchdogLock();
  // Standard error is a pipe filled to the brim: the program's first line
  // there waits until the test reads.
  int errors[2];
  ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(errors[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, '.');
  size_t filled = 0;
  for (;;) {
    const ssize_t n = ::write(errors[1], filler.data(), filler.size());
    if (n > 0) filled += static_cast<size_t>(n);
    if (n < 0) break;
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(::fcntl(errors[1], F_SETFL, 0), 0);
  const std::string out = folders_.Root() + "/kestro.out";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, errors[1], 2);
  char* argv[] = {const_cast<char*>(kKestro.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, kKestro.c_str(), &files, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&files);
  ::close(errors[1]);
  std::optional<int> status;
  std::string said;
  const auto drain = [&] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(errors[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<size_t>(n));
    }
  };
  const auto ended = [&] {
    int wait = 0;
    if (!status && ::waitpid(pid, &wait, WNOHANG) == pid) status = wait;
    return status.has_value();
  };
  struct Reaper {
    pid_t pid;
    const std::optional<int>& status;
    ~Reaper() {
      if (status) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid, status};
  // Its UI thread waits in the write to standard error.
  const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
  bool readable = false;
  const bool waiting = test_support::WaitUntil(
      [&] {
        if (ended()) return true;
        const std::string now = kestro_test::ReadWholeFile(syscall);
        readable = readable || !now.empty();
        return now.rfind("1 0x2 ", 0) == 0;
      },
      kProcessLimit);
  if (!readable) GTEST_SKIP() << "the system call a process waits in (" << syscall << ") cannot be read here";
  ASSERT_TRUE(waiting && !ended()) << "it never wrote to standard error before its frame";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(::fcntl(errors[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_TRUE(test_support::WaitUntil(
      [&] {
        drain();
        return ended();
      },
      kProcessLimit));
  drain();
  ::close(errors[0]);
  said.erase(0, std::min(filled, said.size()));
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << said;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << said;
  EXPECT_TRUE(watchdog_protocol::IsClosingNicely(folders_.Protocol())) << said;
}

TEST_F(KestroProcessTest, ASecondInstanceEndsAtOnceWithALogLine) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  HoldWatchdogLock();
  auto first = Start({}, "first");
  ASSERT_TRUE(AnswersAreYouAlive(*first)) << first->Errors();
  for (const char* arguments : {"", "-panic"}) {
    SCOPED_TRACE(arguments);
    auto second =
        Start(*arguments ? std::vector<std::string>{arguments} : std::vector<std::string>{}, "second");
    EXPECT_EQ(second->WaitForExit(), 1);
    EXPECT_NE(second->Errors().find("Kestro is already running"), std::string::npos) << second->Errors();
  }
  EXPECT_NE(ExceptionLog().find("\t-\tKestro is already running: this second instance ends\n"),
            std::string::npos)
      << ExceptionLog();
  // The first runs on.
  EXPECT_FALSE(first->Ended());
  EXPECT_TRUE(AnswersAreYouAlive(*first));
}

// A crash (here a fatal signal from outside: the shipped program has no way
// to be made to crash) writes its exception line and ends with 255, so
// that the watchdog starts the application again. (A stack overflow and an
// abort, from inside, are tried in crash_guard_test.cpp, in every build.)
TEST_F(KestroProcessTest, ACrashWritesTheExceptionLineAndEndsWith255) {
#if defined(__SANITIZE_THREAD__)
  // The thread checker stands between a signal from outside and the
  // program's own handler, and now and then lets the signal's default
  // action end the program first.
  GTEST_SKIP() << "a fatal signal from outside does not reliably reach the handler under ThreadSanitizer";
#endif
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  HoldWatchdogLock();
  struct Case {
    int signal;
    const char* line;
  };
  const Case cases[] = {
      {SIGSEGV, "\t-\tException caught C0000005\r\n\n"},
      {SIGABRT, "\t-\tException caught 40000015\r\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    std::filesystem::remove(folders_.Data() + "/Exception.log");
    auto kestro = Start({}, "crash-" + std::to_string(c.signal));
    // The guard is in force once this very program answers (an answer of
    // the one before would send the signal into its start-up).
    ASSERT_TRUE(AnswersAreYouAlive(*kestro)) << kestro->Errors();
    ASSERT_EQ(::kill(kestro->Pid(), c.signal), 0);
    EXPECT_EQ(kestro->WaitForExit(), 255) << "wait status " << kestro->Status().value_or(-1) << "\n"
                                          << kestro->Errors();
    const std::string log = ExceptionLog();
    // One line: the date, the time and the message.
    EXPECT_EQ(log.size(), 17 + std::string(c.line).size()) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

// Switches meant for tests do nothing in the shipped program: it cannot be
// made to crash on request, and a program started with the service doubles
// says so at its start in its log, and where they record, or why they
// refuse to act (a folder that is no private scratch folder, such as the
// root folder, where the scratch root's /etc would be the machine's own).
TEST_F(KestroProcessTest, TestSwitchesAreNoPartOfTheShippedProgram) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  HoldWatchdogLock();
  {
    ScopedVariable crash("LUMIVANE_TEST_CRASH", "segv");
    auto kestro = Start({}, "no-crash");
    ASSERT_TRUE(AnswersAreYouAlive(*kestro)) << kestro->Errors();
    ASSERT_TRUE(AnswersAreYouAlive(*kestro)) << kestro->Errors();
    EXPECT_FALSE(kestro->Ended());
    platform::BroadcastMessage(u"Lumivane_Shutdown_Nicely", 0, 0);
    EXPECT_EQ(kestro->WaitForExit(), 1) << kestro->Errors();
    EXPECT_EQ(ExceptionLog(), "");
    const std::string doubles = platform::device::ServiceDoublesFolder();
    ASSERT_FALSE(doubles.empty());
    EXPECT_NE(
        WholeExceptionLog().find("\t-\tThe service doubles are on (LUMIVANE_SERVICE_DOUBLES): the "
                                 "clock, the time zone, reboots, the network, the hardware watchdog, the "
                                 "service manager and the touch calibration are recorded in " +
                                 doubles + ", not carried out\n"),
        std::string::npos)
        << WholeExceptionLog();
  }
  std::filesystem::remove(folders_.Data() + "/Exception.log");
  ScopedVariable rootFolder("LUMIVANE_SERVICE_DOUBLES", "/");
  auto kestro = Start({}, "root-doubles");
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return WholeExceptionLog().find("refuse to act") != std::string::npos; }, kProcessLimit));
  EXPECT_NE(WholeExceptionLog().find("\t-\tThe service doubles are on (LUMIVANE_SERVICE_DOUBLES is set), but "
                                     "the service doubles' folder (LUMIVANE_SERVICE_DOUBLES) \"/\" is no "
                                     "private scratch folder: it is the root folder: "),
            std::string::npos)
      << WholeExceptionLog();
}

// The system's request to give up memory is the kernel's memory pressure;
// here its source is a FIFO the test writes into. The application writes
// "Hibernating" to the crash log and ends with 0, leaving the closing flag
// unset, so that the watchdog starts it again.
TEST_F(KestroProcessTest, MemoryPressureEndsItWithHibernating) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  HoldWatchdogLock();
  const std::string fifo = folders_.Root() + "/pressure";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kMemoryPressureKey, u"Watch",
                                            platform::FromUtf8(fifo)));
  auto kestro = Start({}, "kestro");
  ASSERT_TRUE(AnswersAreYouAlive(*kestro)) << kestro->Errors() << ExceptionLog();
  EXPECT_TRUE(ExceptionLog().empty()) << ExceptionLog();

  const int pressure = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pressure, 0);
  ASSERT_EQ(::write(pressure, "p", 1), 1);
  EXPECT_EQ(kestro->WaitForExit(), 0) << kestro->Errors();
  ::close(pressure);
  const std::string log = ExceptionLog();
  EXPECT_EQ(log.size(), 17 + std::string("\t-\tHibernating\n").size()) << log;
  EXPECT_NE(log.find("\t-\tHibernating\n"), std::string::npos) << log;
  EXPECT_FALSE(watchdog_protocol::IsClosingNicely(folders_.Protocol()));
  // The watchdog is told that this end is a planned restart.
  EXPECT_EQ(watchdog_protocol::HibernatingApplication(folders_.Protocol()), kestro->Pid());
}

// The panic start's line that says why (and any line kestro reports) that
// its log file does not take, as on a full disk (here a folder stands in
// the file's place), is not lost without a word: standard error, the
// journal's, says so.
TEST_F(KestroProcessTest, ALineTheLogFileDoesNotTakeIsSaidOnStandardError) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  std::filesystem::create_directory(folders_.Data() + "/Exception.log");
  auto kestro = Start({"-panic"}, "panic");
  ASSERT_TRUE(AnswersAreYouAlive(*kestro)) << kestro->Errors();
  const std::string errors = kestro->Errors();
  EXPECT_NE(errors.find("kestro: Panic mode: the panic page is shown"), std::string::npos) << errors;
  EXPECT_NE(
      errors.find("kestro: the line above could not be written to " + folders_.Data() + "/Exception.log ("),
      std::string::npos)
      << errors;
}

// The objects each frame of the network hands a page's handler are freed
// once the handler is done, however much the page holds: under steady
// traffic kestro's memory stays flat after its warm-up. (They were freed
// only when the script engine collected, which a quiet page seldom makes
// it do: some 2 KB a frame were kept.) The frames are Preset frames on the
// panel's line, a pseudo-terminal, handled by the project's global script,
// which says how many it has seen in a file of the project.
TEST_F(KestroProcessTest, FramesOfTheNetworkLeaveNoMemoryBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator holds freed memory back (its quarantine, its books), so the "
                  "program's resident memory says nothing of what it keeps";
#endif
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  HoldWatchdogLock();
  const std::string project = folders_.Data() + "/Razuroduzi Files";
  std::ofstream(project + "/lumivane/js/global.js", std::ios::app)
      << "\nvar presetsSeen = 0;\n"
         "RazurOduzi.RegisterForEvent('Preset', null, function (p) {\n"
         "  var area = p.Area;\n"
         "  if (++presetsSeen % 10 == 0) RazurOduzi.Persist('seen.xml', { Seen: presetsSeen });\n"
         "});\n";
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string line = ::ttyname(slave);
  ::close(slave);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_CURRENT_USER,
                                            u"Software\\Lumivane\\RazurOduzi\\SerialDevices", u"COM3",
                                            platform::FromUtf8(line)));
  auto kestro = Start({}, "kestro");
  ASSERT_TRUE(AnswersAreYouAlive(*kestro)) << kestro->Errors();
  const auto seen = [&] {
    // The panel's object files are UTF-16: its ASCII is read without the
    // zero bytes.
    std::string text = kestro_test::ReadWholeFile(project + "/seen.xml");
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    const size_t at = text.find("<Seen");
    const size_t start = at == std::string::npos ? at : text.find('>', at);
    return start == std::string::npos ? 0L : std::atol(text.c_str() + start + 1);
  };
  // Sends frames until the script has seen `count` in all: a few at a
  // time, so that the event queue (which drops the oldest of a flood)
  // keeps them all.
  long sent = 0;
  const auto sendUntilSeen = [&](long count) {
    return test_support::WaitUntil(
        [&] {
          if (sent < count + 100 && sent - seen() < 30) {
            for (int i = 0; i < 10; ++i, ++sent) {
              std::vector<BYTE> bytes = {
                  0x1C, static_cast<BYTE>(1 + sent % 4), 0, static_cast<BYTE>(sent % 4), 0x64, 0, 0xFF};
              unsigned sum = 0;
              for (BYTE b : bytes) sum += b;
              bytes.push_back(static_cast<BYTE>(0x100 - (sum & 0xFF)));
              if (::write(master, bytes.data(), bytes.size()) < 0) return false;
            }
          }
          char drain[256];
          while (::read(master, drain, sizeof drain) > 0) {
          }
          return seen() >= count;
        },
        std::chrono::seconds(120));
  };
  const auto anonymousKb = [&] {
    std::ifstream status("/proc/" + std::to_string(kestro->Pid()) + "/status");
    std::string word;
    long kb = -1;
    while (status >> word) {
      if (word == "RssAnon:") status >> kb;
    }
    return kb;
  };
  // Warm-up, then the measure over 6000 more frames.
  ASSERT_TRUE(sendUntilSeen(1000)) << "seen " << seen() << " of " << sent << "\n" << kestro->Errors();
  const long warm = anonymousKb();
  ASSERT_TRUE(sendUntilSeen(7000)) << "seen " << seen() << " of " << sent << "\n" << kestro->Errors();
  const long after = anonymousKb();
  ::close(master);
  ASSERT_GT(warm, 0);
  EXPECT_LT(after - warm, 4 * 1024) << "anonymous memory " << warm << " kB after the warm-up, " << after
                                    << " kB after 6000 more frames";
}

// The panic instance is the watchdog's last resort: it watches no memory
// pressure (it never opens the source) and runs on when the pressure is
// reported.
TEST_F(KestroProcessTest, APanicInstanceRunsOnUnderMemoryPressure) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  const std::string fifo = folders_.Root() + "/pressure";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kMemoryPressureKey, u"Watch",
                                            platform::FromUtf8(fifo)));
  auto kestro = Start({"-panic"}, "panic");
  ASSERT_TRUE(AnswersAreYouAlive(*kestro)) << kestro->Errors();
  // The watch starts before the loop answers: by now a watch would hold
  // the source open.
  std::error_code ec;
  const std::string fds = "/proc/" + std::to_string(kestro->Pid()) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code unreadable;
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), unreadable).string(), fifo);
  }
  const int pressure = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pressure, 0);
  ASSERT_EQ(::write(pressure, "p", 1), 1);
  ASSERT_TRUE(AnswersAreYouAlive(*kestro)) << kestro->Errors();
  EXPECT_FALSE(kestro->Ended());
  // Nobody took the report.
  char byte = 0;
  EXPECT_EQ(::read(pressure, &byte, 1), 1);
  ::close(pressure);
  EXPECT_EQ(ExceptionLog().find("Hibernating"), std::string::npos) << ExceptionLog();
}

TEST_F(KestroProcessTest, RegistrationLoadsTheObjectsLibraryBesideTheProgram) {
  auto kestro = Start({"/REGSERVER"}, "register");
  EXPECT_EQ(kestro->WaitForExit(), 0) << kestro->Errors();
  EXPECT_NE(kestro->Output().find(std::string(LV_PANEL_FOLDER) + "/libtelmor.so registered its classes"),
            std::string::npos)
      << kestro->Output();
  // No registration run starts a watchdog or takes the application's lock.
  EXPECT_FALSE(watchdog_protocol::ReadTimerAnnouncement(folders_.Protocol()));
}

// An argument that is none of kestro's words ("-h" among them) is refused
// before anything starts: no watchdog, no lock, no timer, and the reason
// on standard error and in the log.
TEST_F(KestroProcessTest, AnArgumentThatIsNoWordIsRefusedBeforeAnythingStarts) {
  auto kestro = Start({"-h"}, "unknown");
  EXPECT_EQ(kestro->WaitForExit(), 2);
  const std::string line = "the argument \"-h\" is none of kestro's (see kestro --help): it does not start";
  EXPECT_NE(kestro->Errors().find("kestro: " + line), std::string::npos) << kestro->Errors();
  EXPECT_NE(ExceptionLog().find("\t-\t" + line + "\n"), std::string::npos) << ExceptionLog();
  EXPECT_FALSE(watchdog_protocol::ReadTimerAnnouncement(folders_.Protocol()));
  EXPECT_FALSE(NamedLock::IsHeld(folders_.Protocol(), watchdog_protocol::kWatchdogStarted));
  // "--help" is there, and says what the words are.
  auto help = Start({"--help"}, "help");
  EXPECT_EQ(help->WaitForExit(), 0);
  EXPECT_NE(help->Output().find("-panic"), std::string::npos) << help->Output();
}

// Panic mode, the watchdog's last resort, shows the panic page whatever
// the settings name for the objects library, with the reason in the log:
// a setting that names no build stops only a normal start. The page says
// why: what the watchdog gave the panic start, then what kestro found.
TEST_F(KestroProcessTest, PanicModeRunsWhateverTheObjectsLibrarySettingSays) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  HoldWatchdogLock();
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi",
                                            u"ObjectsLibrary", u"C"));
  auto normal = Start({}, "normal");
  EXPECT_EQ(normal->WaitForExit(), 1);
  ScopedVariable reason(watchdog_protocol::kPanicReasonVariable, "The application failed twice");
  auto panic = Start({"-panic"}, "panic");
  ASSERT_TRUE(AnswersAreYouAlive(*panic)) << panic->Errors() << ExceptionLog();
  EXPECT_NE(ExceptionLog().find("names no build of the objects library: \"C\" (A, B or desktop) (panic mode: "
                                "the panic page is shown"),
            std::string::npos)
      << ExceptionLog();
  EXPECT_NE(ExceptionLog().find("Panic mode: the panic page is shown; why: The application failed twice The "
                                "objects library cannot be used: the setting ObjectsLibrary names no build"),
            std::string::npos)
      << ExceptionLog();
}

TEST_F(KestroProcessTest, TheAutomationModeIsRefusedWithAMessage) {
  auto kestro = Start({"-Embedding"}, "automation");
  EXPECT_EQ(kestro->WaitForExit(), 2);
  EXPECT_NE(kestro->Errors().find("do not exist on this system"), std::string::npos) << kestro->Errors();
}

}  // namespace
