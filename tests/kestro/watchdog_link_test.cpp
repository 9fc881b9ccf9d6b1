/*
 * Checks how CWatchdogLink links an application to its watchdog, against the private protocol
 * folder that PrivateFolders provides. With no watchdog running, Initialise starts the program
 * found in the setup's program folder, announces a timer and sends start, refresh and stop
 * commands, which a BusCatcher picks up from the bus. If the watchdog's lock is already held, no
 * program is started and no refreshes are wanted. A panic start only takes the application lock,
 * and a second application gets kAlreadyRunning. Each test calls Initialise before any other call
 * on its link.
 */
#include "kestro/watchdog_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kestro_test_env.h"
#include "support/wait_until.h"

namespace {

using kestro_test::BusCatcher;
using kestro_test::PrivateFolders;
using watchdog_protocol::NamedLock;
using watchdog_protocol::TimerCommand;

class WatchdogLinkTest : public ::testing::Test {
 protected:
  // folders_ is declared before programs_, so it already exists when its Root() is read here.
  WatchdogLinkTest() : programs_(folders_.Root() + "/programs") {
    std::filesystem::create_directories(programs_);
    setup_.programFolder = programs_;
    // The first test expects periodMs 600 and refreshMs 500 in the announcement, the first and
    // third of these values.
    setup_.periods = {600, 400, 500};
  }

  // A stand-in for the watchdog program: it leaves a mark when it runs.
  std::string InstallStandIn() {
    const std::string mark = folders_.Root() + "/started";
    const std::string path = programs_ + "/watchdog";
    // The script writes "$0", the path it was run by, into the mark. The chmod makes it executable
    // so the link can start it.
    std::ofstream(path) << "#!/bin/sh\necho \"$0\" > '" << mark << "'\n";
    ::chmod(path.c_str(), 0755);
    return mark;
  }

  PrivateFolders folders_;
  std::string programs_;
  CWatchdogLink::Setup setup_;
  // Collects kWatchdogTimer messages, whose wParam carries the TimerCommand.
  BusCatcher timerMessages_{{watchdog_protocol::kWatchdogTimer}};
};

TEST_F(WatchdogLinkTest, WithoutAWatchdogTheLinkStartsItAndRefreshesTheTimer) {
  ASSERT_TRUE(timerMessages_.Started()) << timerMessages_.Error();
  const std::string mark = InstallStandIn();
  CWatchdogLink link;
  std::string error;
  ASSERT_EQ(link.Initialise(setup_, &error), CWatchdogLink::Result::kLinked) << error;
  EXPECT_TRUE(link.HoldsLock());
  EXPECT_TRUE(link.HasTimer());
  EXPECT_TRUE(link.StartedWatchdog());
  EXPECT_TRUE(link.WantsRefreshTimer());
  // The program beside the application ran, by its full path.
  ASSERT_TRUE(test_support::WaitUntil([&] { return std::filesystem::exists(mark); }));
  std::string started;
  // The mark can exist before echo has written into it, so this waits until a word can be read.
  ASSERT_TRUE(test_support::WaitUntil([&] {
    std::ifstream(mark) >> started;
    return !started.empty();
  }));
  EXPECT_EQ(started, programs_ + "/watchdog");
  // The timer is announced with this process and its periods, and started.
  const auto timer = watchdog_protocol::ReadTimerAnnouncement(folders_.Protocol());
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->application, ::getpid());
  EXPECT_EQ(timer->periods.periodMs, 600u);
  EXPECT_EQ(timer->periods.refreshMs, 500u);
  // Next matches the command in wParam; the start's lParam must carry this process's id.
  auto start = timerMessages_.Next(watchdog_protocol::kWatchdogTimer,
                                   static_cast<platform::WPARAM>(TimerCommand::kStart));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->lParam, static_cast<platform::LPARAM>(::getpid()));
  // What the refresh timer does, and the calibration's pause.
  link.Refresh();
  EXPECT_TRUE(timerMessages_.Next(watchdog_protocol::kWatchdogTimer,
                                  static_cast<platform::WPARAM>(TimerCommand::kRefresh)));
  link.StopTimer();
  EXPECT_TRUE(timerMessages_.Next(watchdog_protocol::kWatchdogTimer,
                                  static_cast<platform::WPARAM>(TimerCommand::kStop)));
  // Pauses nest (a clock set during a network commit, say): the inner one
  // and a renewal stop again, which renews the watchdog's bound on the
  // pause, and the timer runs again only when the outer one ends.
  link.StopTimer();
  link.RenewPause();
  link.StartTimer();
  link.Refresh();
  // The inner StartTimer sends nothing, so the message after the two stops is the refresh.
  for (TimerCommand expected : {TimerCommand::kStop, TimerCommand::kStop, TimerCommand::kRefresh}) {
    auto next = timerMessages_.Next(watchdog_protocol::kWatchdogTimer);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->wParam, static_cast<platform::WPARAM>(expected));
  }
  // Only ending the outer pause sends kStart again.
  link.StartTimer();
  EXPECT_TRUE(timerMessages_.Next(watchdog_protocol::kWatchdogTimer,
                                  static_cast<platform::WPARAM>(TimerCommand::kStart)));
  // Outside a pause there is nothing to renew.
  link.RenewPause();
  link.Refresh();
  // RenewPause outside a pause sent nothing, so the next message is already the refresh.
  auto next = timerMessages_.Next(watchdog_protocol::kWatchdogTimer);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->wParam, static_cast<platform::WPARAM>(TimerCommand::kRefresh));
  // The end lets the lock go.
  link.Terminate();
  // After Terminate, the kApplicationStarted lock is free.
  EXPECT_FALSE(NamedLock::IsHeld(folders_.Protocol(), watchdog_protocol::kApplicationStarted));
}

TEST_F(WatchdogLinkTest, ARunningWatchdogIsNotStartedAgainAndGetsNoRefreshes) {
  ASSERT_TRUE(timerMessages_.Started()) << timerMessages_.Error();
  const std::string mark = InstallStandIn();
  std::string folder;
  std::string error;
  ASSERT_TRUE(watchdog_protocol::PrepareProtocolFolder(&folder, &error)) << error;
  NamedLock watchdog;
  // The test holds the kWatchdogStarted lock itself, standing for a running watchdog.
  ASSERT_EQ(watchdog.Acquire(folder, watchdog_protocol::kWatchdogStarted, &error), NamedLock::Result::kOwned);
  CWatchdogLink link;
  ASSERT_EQ(link.Initialise(setup_, &error), CWatchdogLink::Result::kLinked) << error;
  EXPECT_TRUE(link.HasTimer());
  EXPECT_FALSE(link.StartedWatchdog());
  EXPECT_FALSE(link.WantsRefreshTimer());
  EXPECT_TRUE(watchdog_protocol::ReadTimerAnnouncement(folder));
  EXPECT_TRUE(timerMessages_.Next(watchdog_protocol::kWatchdogTimer,
                                  static_cast<platform::WPARAM>(TimerCommand::kStart)));
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(WatchdogLinkTest, AWatchdogThatCannotStartTakesTheTimerAlong) {
  CWatchdogLink link;
  std::string error;
  ASSERT_EQ(link.Initialise(setup_, &error), CWatchdogLink::Result::kLinked);
  EXPECT_NE(error.find("watchdog"), std::string::npos) << error;
  EXPECT_FALSE(link.StartedWatchdog());
  EXPECT_FALSE(link.HasTimer());
  // The refresh timer is still wanted; it finds no timer to refresh.
  EXPECT_TRUE(link.WantsRefreshTimer());
  EXPECT_FALSE(watchdog_protocol::ReadTimerAnnouncement(folders_.Protocol()));
  EXPECT_TRUE(link.HoldsLock());
}

TEST_F(WatchdogLinkTest, APanicStartHoldsTheLockAndNothingElse) {
  const std::string mark = InstallStandIn();
  setup_.panic = true;
  CWatchdogLink link;
  std::string error;
  ASSERT_EQ(link.Initialise(setup_, &error), CWatchdogLink::Result::kLinked) << error;
  EXPECT_TRUE(link.HoldsLock());
  EXPECT_FALSE(link.HasTimer());
  EXPECT_FALSE(link.WantsRefreshTimer());
  EXPECT_FALSE(watchdog_protocol::ReadTimerAnnouncement(folders_.Protocol()));
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(WatchdogLinkTest, ASecondApplicationIsToldAndDoesNothing) {
  const std::string mark = InstallStandIn();
  std::string folder;
  std::string error;
  ASSERT_TRUE(watchdog_protocol::PrepareProtocolFolder(&folder, &error)) << error;
  NamedLock first;
  ASSERT_EQ(first.Acquire(folder, watchdog_protocol::kApplicationStarted, &error), NamedLock::Result::kOwned);
  // Both kinds of start get kAlreadyRunning while the first application holds kApplicationStarted,
  // and neither takes the lock or a timer.
  for (bool panic : {false, true}) {
    setup_.panic = panic;
    CWatchdogLink second;
    EXPECT_EQ(second.Initialise(setup_, &error), CWatchdogLink::Result::kAlreadyRunning);
    EXPECT_FALSE(second.HoldsLock());
    EXPECT_FALSE(second.HasTimer());
  }
  EXPECT_FALSE(watchdog_protocol::ReadTimerAnnouncement(folder));
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(WatchdogLinkTest, TheCloseRoutineSetsTheClosingFlag) {
  setup_.panic = true;
  CWatchdogLink link;
  std::string error;
  ASSERT_EQ(link.Initialise(setup_, &error), CWatchdogLink::Result::kLinked) << error;
  EXPECT_FALSE(watchdog_protocol::IsClosingNicely(folders_.Protocol()));
  link.SetClosing();
  EXPECT_TRUE(watchdog_protocol::IsClosingNicely(folders_.Protocol()));
}

}  // namespace
