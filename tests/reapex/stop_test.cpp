// CeReapex against real processes: stand-ins for the panel application,
// each a copy of a small program that joins the local bus, run under a name
// of this test's own so that nothing else on the machine is ever stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>

#include "reapex_test_env.h"
#include "support/service_doubles.h"
#include "support/wait_until.h"
#include "watchdog/protocol.h"

extern char** environ;

namespace reapex_test {
namespace {

namespace fs = std::filesystem;

class StopTest : public ReapexTest {
 protected:
  ~StopTest() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // A name no other process has: this test's process id and a count.
  static std::string UniqueName() {
    static std::atomic<int> count{0};
    return "reapex-app-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
  }

  // Starts a stand-in called `name` ("exit" or "ignore" on the message),
  // from the test's program folder or from `folder`, and waits until it
  // listens; -1 when it does not come up.
  pid_t Start(const std::string& name, const char* mode, const std::string& folder = std::string()) {
    return StartAs(name, mode, folder, {}, temp_.File(name + ".ready"), environ);
  }

  // The same, run through `launcher` (a program and its words before the
  // stand-in's), with the environment `environment`, its ready file
  // `ready`.
  pid_t StartAs(const std::string& name, const char* mode, const std::string& folder,
                std::vector<std::string> launcher, const std::string& ready, char** environment) {
    fs::create_directories(folder.empty() ? Program() : folder);
    const std::string program = (folder.empty() ? Program() : folder) + "/" + name;
    fs::copy_file(LV_REAPEX_STANDIN, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    std::vector<std::string> words = std::move(launcher);
    words.insert(words.end(), {program, mode, ready});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environment) != 0) return -1;
    children_.push_back(pid);
    if (!test_support::WaitUntil([&] { return fs::exists(ready) || Ended(pid); })) return -1;
    return Ended(pid) ? -1 : pid;
  }

  // Whether the child has ended (reaped then, its status kept).
  bool Ended(pid_t pid) {
    if (statuses_.count(pid)) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    statuses_[pid] = status;
    children_.erase(std::find(children_.begin(), children_.end(), pid));
    return true;
  }

  // The child's wait status once it has ended; -1 when it runs on.
  int StatusAfterEnd(pid_t pid) {
    if (!test_support::WaitUntil([&] { return Ended(pid); })) return -1;
    return statuses_[pid];
  }

  void UseProgram(const std::string& name, int closeWaitMs) {
    reapex::Services services;
    services.programFolder = Program();
    services.applicationProgram = name;
    services.closeWaitMs = closeWaitMs;
    library_.Override(services);
  }

  Call Stop() { return library_.Invoke("CeReapex", {}); }

  std::vector<pid_t> children_;
  std::map<pid_t, int> statuses_;
};

TEST_F(StopTest, AnApplicationThatClosesOnTheMessageIsLeftToClose) {
  const std::string name = UniqueName();
  // A program whose name only begins with the application's is not it
  // (started first, so that it comes first in the process list), and, like
  // every other program on the bus (the desktop itself, on a PC that runs
  // both), it never hears the request to close, which would end it.
  const pid_t other = Start(name + "x", "exit");
  ASSERT_GT(other, 0);
  const pid_t application = Start(name, "exit");
  ASSERT_GT(application, 0);
  UseProgram(name, static_cast<int>(test_support::kLongWaitMs));

  const Call call = Stop();
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.outputSize, 0u);
  const int status = StatusAfterEnd(application);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(watchdog_protocol::IsClosingNicely(Protocol()));
  EXPECT_FALSE(Ended(other));
}

TEST_F(StopTest, AnApplicationThatIgnoresTheMessageIsEndedWithTheClosingFlagSet) {
  const std::string name = UniqueName();
  const pid_t application = Start(name, "ignore");
  ASSERT_GT(application, 0);
  UseProgram(name, 100);

  EXPECT_EQ(Stop().result, 0);
  const int status = StatusAfterEnd(application);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(watchdog_protocol::IsClosingNicely(Protocol()));
}

// On a panel under systemd the host names the application's unit, and the
// service manager (its double here) is asked to stop it: the library sends
// no message, sets no flag and kills nothing itself. Once the host names
// no unit, the library stops the application itself again.
TEST_F(StopTest, WithTheHostsUnitTheServiceManagerStopsTheApplication) {
  test_support::ServiceDoublesIn doubles(temp_.File("records"));
  const std::string name = UniqueName();
  const pid_t application = Start(name, "exit");
  ASSERT_GT(application, 0);
  // Long enough for the message, had it been sent, to end the stand-in
  // before the call returns.
  UseProgram(name, 1000);
  const auto usePanelUnit =
      reinterpret_cast<void (*)(const char*)>(library_.Entry(reapex::kPanelUnitEntryName));
  ASSERT_NE(usePanelUnit, nullptr);

  usePanelUnit("watchdog.service");
  const Call call = Stop();
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.outputSize, 0u);
  EXPECT_EQ(doubles.Record(platform::device::kServiceManagerRecord),
            std::vector<std::string>{"stop watchdog.service"});
  EXPECT_FALSE(Ended(application));
  EXPECT_FALSE(watchdog_protocol::IsClosingNicely(Protocol()));

  usePanelUnit("");
  EXPECT_EQ(Stop().result, 0);
  const int status = StatusAfterEnd(application);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(doubles.Record(platform::device::kServiceManagerRecord).size(), 1u);
}

// A program of the application's name outside the program folder (a
// developer's build, another panel's programs under test) is not this
// panel's application: it is left running, and the watchdog is told
// nothing.
TEST_F(StopTest, AProgramOfTheSameNameElsewhereIsLeftAlone) {
  const std::string name = UniqueName();
  const pid_t elsewhere = Start(name, "ignore", temp_.File("elsewhere"));
  ASSERT_GT(elsewhere, 0);
  UseProgram(name, 100);

  EXPECT_EQ(Stop().result, 0);
  EXPECT_FALSE(watchdog_protocol::IsClosingNicely(Protocol()));
  EXPECT_FALSE(Ended(elsewhere));
}

// Another user's program of the application's name, even in the program
// folder, is not this panel's application: its executable may not be
// readable to the host, and its name alone proves nothing.
TEST_F(StopTest, AnotherUsersProgramOfTheSameNameIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
  const char* setpriv = "/usr/bin/setpriv";
  if (::access(setpriv, X_OK) != 0) GTEST_SKIP() << "setpriv is not installed (Debian package util-linux)";
  const uid_t other = 65534;
  // The other user reaches the program and has a bus and a place for its
  // ready file of its own.
  fs::permissions(temp_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directories(Program());
  fs::permissions(Program(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string run = temp_.File("other-run"), shared = temp_.File("shared");
  fs::create_directories(run);
  fs::create_directories(shared);
  ASSERT_EQ(::chown(run.c_str(), other, other), 0);
  fs::permissions(shared, fs::perms::all);
  std::vector<std::string> variables = {"XDG_RUNTIME_DIR=" + run};
  for (char** variable = environ; *variable; ++variable) {
    if (std::strncmp(*variable, "XDG_RUNTIME_DIR=", 16) != 0) variables.push_back(*variable);
  }
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  const std::string name = UniqueName();
  const pid_t theirs = StartAs(
      name, "ignore", std::string(),
      {setpriv, "--reuid=" + std::to_string(other), "--regid=" + std::to_string(other), "--clear-groups"},
      shared + "/" + name + ".ready", environment.data());
  ASSERT_GT(theirs, 0);
  UseProgram(name, 100);

  EXPECT_EQ(Stop().result, 0);
  EXPECT_FALSE(watchdog_protocol::IsClosingNicely(Protocol()));
  EXPECT_FALSE(Ended(theirs)) << "another user's program was ended";
}

TEST_F(StopTest, NoApplicationRunningDoesNothing) {
  UseProgram(UniqueName(), 100);
  const Call call = Stop();
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.outputSize, 0u);
  EXPECT_FALSE(watchdog_protocol::IsClosingNicely(Protocol()));
}

}  // namespace
}  // namespace reapex_test
