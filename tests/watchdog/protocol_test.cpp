#include "watchdog/protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "platform/base/strings.h"
#include "platform/kernel/local_bus.h"
#include "platform/kernel/registered_messages.h"
#include "platform/kernel/thread.h"
#include "support/wait_until.h"
#include "watchdog/watchdog_test_env.h"

namespace watchdog_protocol {
namespace {

using test_support::WaitUntil;
using watchdog_test::PrivateFolders;
using watchdog_test::ScopedVariable;

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(PrepareProtocolFolder(&folder_, &error)) << error;
    ASSERT_EQ(folder_, folders_.Protocol());
  }

  // Waits for the bus message `name` in this thread's queue.
  static bool ReceiveMessage(std::u16string_view name, platform::MSG* msg) {
    const UINT number = platform::RegisterWindowMessage(name);
    return WaitUntil(
        [&] { return platform::PeekMessage(msg, nullptr, number, number, platform::PM_REMOVE) != 0; });
  }

  PrivateFolders folders_;
  std::string folder_;
};

TEST(ProtocolSettingsTest, DataFolderAndPeriodsComeFromTheEnvironment) {
  ScopedVariable data("LUMIVANE_DATA", "/somewhere/else");
  EXPECT_EQ(DataFolder(), "/somewhere/else");
  ::unsetenv("LUMIVANE_DATA");
  EXPECT_EQ(DataFolder(), "/var/lib/lumivane");

  ScopedVariable periodsVariable("LUMIVANE_WATCHDOG_PERIODS", "");

  struct Case {
    const char* text;  // null: unset
    DWORD period, wait, refresh;
  };
  const Case cases[] = {
      {nullptr, 6000, 4000, 5000},     // the defaults
      {"600,400,500", 600, 400, 500},  // shortened for a test
      {"600,400", 6000, 4000, 5000},   // a value missing: ignored whole
      {"600,400,500,7", 6000, 4000, 5000},
      {"600,0,500", 6000, 4000, 5000},  // zero is no period
      {"600,-4,500", 6000, 4000, 5000},
      {"600, 400,500", 6000, 4000, 5000},
      {"9999999999,1,1", 6000, 4000, 5000},  // would not fit
      {"", 6000, 4000, 5000},
  };
  for (const Case& c : cases) {
    if (c.text) {
      ::setenv("LUMIVANE_WATCHDOG_PERIODS", c.text, 1);
    } else {
      ::unsetenv("LUMIVANE_WATCHDOG_PERIODS");
    }
    const TimerPeriods periods = PeriodsFromEnvironment();
    EXPECT_EQ(periods.periodMs, c.period) << (c.text ? c.text : "(unset)");
    EXPECT_EQ(periods.waitMs, c.wait) << (c.text ? c.text : "(unset)");
    EXPECT_EQ(periods.refreshMs, c.refresh) << (c.text ? c.text : "(unset)");
  }
}

TEST_F(ProtocolTest, LockHeldByAnotherProcessIsSeenUntilThatProcessEnds) {
  NamedLock mine;
  std::string error;
  ASSERT_EQ(mine.Acquire(folder_, kApplicationStarted, &error), NamedLock::Result::kOwned) << error;
  EXPECT_EQ(mine.Acquire(folder_, kApplicationStarted, &error),
            NamedLock::Result::kOwned);  // again: still mine

  // A child inherits the locked descriptor and keeps the lock once this
  // process lets its own go: the lock is then held by another process.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    const char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  mine.Release();
  EXPECT_FALSE(mine.Owned());

  EXPECT_TRUE(NamedLock::IsHeld(folder_, kApplicationStarted));
  NamedLock second;
  EXPECT_EQ(second.Acquire(folder_, kApplicationStarted, &error), NamedLock::Result::kHeldElsewhere);
  EXPECT_FALSE(second.Owned());
  EXPECT_FALSE(NamedLock::IsHeld(folder_, kWatchdogStarted));  // another name is free

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(NamedLock::IsHeld(folder_, kApplicationStarted));
  EXPECT_EQ(second.Acquire(folder_, kApplicationStarted, &error), NamedLock::Result::kOwned) << error;
}

TEST_F(ProtocolTest, LockInAFolderThatCannotBeUsedFails) {
  NamedLock lock;
  std::string error;
  EXPECT_EQ(lock.Acquire(folders_.Root() + "/missing", kWatchdogStarted, &error), NamedLock::Result::kFailed);
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  EXPECT_FALSE(lock.Owned());
}

TEST_F(ProtocolTest, ClosingFlagIsSetWithItsMessageAndReset) {
  platform::LocalBusListener listener;
  std::string error;
  ASSERT_TRUE(listener.Start(platform::GetCurrentThreadId(), {kClosingNicely}, &error)) << error;

  EXPECT_FALSE(IsClosingNicely(folder_));
  EXPECT_TRUE(ResetClosingNicely(folder_));  // nothing to reset is no failure
  ASSERT_TRUE(SetClosingNicely(folder_));
  EXPECT_TRUE(IsClosingNicely(folder_));
  platform::MSG msg;
  ASSERT_TRUE(ReceiveMessage(kClosingNicely, &msg));
  EXPECT_EQ(msg.lParam, static_cast<platform::LPARAM>(::getpid()));

  ASSERT_TRUE(ResetClosingNicely(folder_));
  EXPECT_FALSE(IsClosingNicely(folder_));
  listener.Stop();
}

// A FIFO planted at the flag's name (the folder is the panel programs' to
// write) is no flag, and setting it never waits for a reader.
TEST_F(ProtocolTest, AFifoAtTheClosingFlagIsNeverWaitedOn) {
  const std::string flag = folder_ + "/" + platform::ToUtf8(kClosingNicely) + ".flag";
  ASSERT_EQ(::mkfifo(flag.c_str(), 0600), 0);
  auto set = std::async(std::launch::async, [&] { return SetClosingNicely(folder_); });
  if (set.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "setting the flag waits on the FIFO";
    // A reader that comes and goes lets it go on, so that the test ends.
    const int reader = ::open(flag.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader >= 0) ::close(reader);
  }
  EXPECT_FALSE(set.get());
  EXPECT_FALSE(IsClosingNicely(folder_));
}

TEST_F(ProtocolTest, TimerCommandsTravelOnTheBus) {
  platform::LocalBusListener listener;
  std::string error;
  ASSERT_TRUE(listener.Start(platform::GetCurrentThreadId(), {kWatchdogTimer}, &error)) << error;
  for (TimerCommand command : {TimerCommand::kStart, TimerCommand::kRefresh, TimerCommand::kStop}) {
    ASSERT_TRUE(SendTimerCommand(command));
    platform::MSG msg;
    ASSERT_TRUE(ReceiveMessage(kWatchdogTimer, &msg));
    EXPECT_EQ(msg.wParam, static_cast<platform::WPARAM>(command));
    EXPECT_EQ(msg.lParam, static_cast<platform::LPARAM>(::getpid()));
  }
  listener.Stop();
}

TEST_F(ProtocolTest, AnnouncementRoundTripsAndReplacesTheOldOne) {
  EXPECT_FALSE(ReadTimerAnnouncement(folder_).has_value());
  TimerAnnouncement timer;
  timer.application = 4242;
  timer.periods = {600, 400, 500};
  ASSERT_TRUE(AnnounceTimer(folder_, timer));
  timer.application = 4343;
  ASSERT_TRUE(AnnounceTimer(folder_, timer));
  const auto read = ReadTimerAnnouncement(folder_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->application, 4343);
  EXPECT_EQ(read->periods.periodMs, 600u);
  EXPECT_EQ(read->periods.waitMs, 400u);
  EXPECT_EQ(read->periods.refreshMs, 500u);
  // Only the announcement itself is left: no temporary file stays behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);

  ASSERT_TRUE(RemoveTimerAnnouncement(folder_));
  EXPECT_FALSE(ReadTimerAnnouncement(folder_).has_value());
  EXPECT_TRUE(RemoveTimerAnnouncement(folder_));
  timer.application = 0;
  EXPECT_FALSE(AnnounceTimer(folder_, timer));  // no process: nothing to announce
}

TEST_F(ProtocolTest, CorruptAnnouncementIsRefused) {
  const char* corrupt[] = {
      "",                             // empty
      "garvok 4242 600 400 500",      // cut before its end of line
      "garvok 4242 600 400\n",        // a field missing
      "garvok 4242 600 400 500 1\n",  // a field too many
      "garvok 0 600 400 500\n",       // no process
      "garvok 4242 0 400 500\n",      // no period
      "garvok -1 600 400 500\n",
      "garvok 4242 600x 400 500\n",
      "timer 4242 600 400 500\n",  // not the format's tag
      "garvok 4242  600 400 500\n",
      "garvok 99999999999 600 400 500\n",
  };
  for (const char* text : corrupt) {
    {
      std::ofstream file(TimerAnnouncementPath(folder_), std::ios::binary | std::ios::trunc);
      file << text;
    }
    EXPECT_FALSE(ReadTimerAnnouncement(folder_).has_value()) << '"' << text << '"';
  }
  {
    std::ofstream file(TimerAnnouncementPath(folder_), std::ios::binary | std::ios::trunc);
    file << "garvok 4242 600 400 500\n" << std::string(300, ' ');  // longer than any announcement
  }
  EXPECT_FALSE(ReadTimerAnnouncement(folder_).has_value());
}

}  // namespace
}  // namespace watchdog_protocol
