// When the host starts the panel application again by itself: once the
// desktop that stopped it for a deploy has gone without starting it, or
// left it stopped without a word, for a bounded wait.
#include "devicelink/host/application_keeper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "support/temp_folder.h"

namespace devicelink::host {
namespace {

constexpr DWORD kWait = 30000;
constexpr std::uint32_t kDesktop = 0x0A00000A;  // 10.0.0.10
constexpr std::uint32_t kOther = 0x0B00000B;

// One word the keeper hears, for a table of them.
using Step = std::function<void(ApplicationKeeper&)>;
Step Begin(std::uint64_t session, std::uint32_t address) {
  return [=](ApplicationKeeper& k) { k.SessionStarted(session, address); };
}
Step End(std::uint64_t session, DWORD now) {
  return [=](ApplicationKeeper& k) { k.SessionEnded(session, now); };
}
Step Serving(std::uint64_t session, DWORD now) {
  return [=](ApplicationKeeper& k) { k.Serving(session, now); };
}
Step Served(std::uint64_t session, DWORD now) {
  return [=](ApplicationKeeper& k) { k.Served(session, now); };
}
Step Stop(std::uint64_t session, DWORD now) {
  return [=](ApplicationKeeper& k) { k.Stopped(session, now); };
}
Step Start() {
  return [](ApplicationKeeper& k) { k.Started(); };
}

TEST(ApplicationKeeperTest, StartsTheApplicationOnlyWhenTheDesktopThatStoppedItIsGoneForTheWait) {
  struct Case {
    const char* name;
    std::vector<Step> events;  // up to the tick 1000
    bool due;                  // at the tick 1000 + kWait
  };
  const std::vector<Case> cases = {
      {"stopped, and the desktop went away", {Begin(1, kDesktop), Stop(1, 0), End(1, 1000)}, true},
      {"stopped and started again", {Begin(1, kDesktop), Stop(1, 0), Start(), End(1, 1000)}, false},
      {"never stopped", {Begin(1, kDesktop), End(1, 1000)}, false},
      {"the desktop still connected, silent since its last request",
       {Begin(1, kDesktop), Stop(1, 0), Serving(1, 500), Served(1, 1000)},
       true},
      {"a request of the desktop still under way (the installer)",
       {Begin(1, kDesktop), Stop(1, 0), Served(1, 1000), Serving(1, 1000)},
       false},
      {"its link made again after a cut, a request under way",
       {Begin(1, kDesktop), Stop(1, 0), End(1, 500), Begin(2, kDesktop), Served(2, 1000), Serving(2, 1000)},
       false},
      {"its link made again, then silent",
       {Begin(1, kDesktop), Stop(1, 0), End(1, 500), Begin(2, kDesktop), Served(2, 1000)},
       true},
      {"its link made again, then gone",
       {Begin(1, kDesktop), Stop(1, 0), End(1, 500), Begin(2, kDesktop), End(2, 1000)},
       true},
      {"the desktop's words in any order: the latest counts",
       {Begin(1, kDesktop), Begin(2, kDesktop), Stop(1, 0), Served(2, 1000), End(1, 500)},
       true},
      {"another desktop's link neither speaks for it nor holds it",
       {Begin(1, kDesktop), Begin(2, kOther), Stop(1, 0), End(1, 1000), Served(2, 1000 + kWait - 1),
        Serving(2, 1000)},
       true},
      {"two desktops stopped it: one silent, the other's request under way (its installer)",
       {Begin(1, kDesktop), Begin(2, kOther), Stop(1, 0), Stop(2, 500), Served(1, 1000), Serving(1, 1000)},
       false},
      {"two desktops stopped it, both silent since",
       {Begin(1, kDesktop), Begin(2, kOther), Stop(1, 0), Stop(2, 500), Served(1, 1000)},
       true},
      {"another desktop stopped it since, a request of it under way",
       {Begin(1, kDesktop), Begin(2, kOther), Stop(1, 0), Stop(2, 1000), End(1, 1000), Serving(2, 1000)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplicationKeeper keeper(kWait);
    for (const Step& step : c.events) step(keeper);
    EXPECT_FALSE(keeper.Due(1000 + kWait - 1));
    EXPECT_EQ(keeper.Due(1000 + kWait), c.due);
    EXPECT_FALSE(keeper.Due(1000 + 2 * kWait)) << "due once only";
  }
}

TEST(ApplicationKeeperTest, TellsHowLongUntilTheStartIsDueAcrossTheTicksWrap) {
  ApplicationKeeper keeper(kWait);
  keeper.SessionStarted(1, kDesktop);
  EXPECT_FALSE(keeper.UntilDue(0).has_value());
  keeper.Stopped(1, 0xFFFFF000u);
  const DWORD gone = 0xFFFFFF00u;  // the tick wraps during the wait
  keeper.SessionEnded(1, gone);
  EXPECT_EQ(keeper.UntilDue(gone + 1000), kWait - 1000);
  EXPECT_FALSE(keeper.Due(gone + kWait - 1));
  EXPECT_TRUE(keeper.Due(gone + kWait));
  EXPECT_FALSE(keeper.UntilDue(gone + kWait).has_value());
}

// A request that never ends (the helper waiting on what never comes) holds
// the wait only for the request limit: the longest the desktop waits for
// an answer. Then it is stuck, and the application is started again.
TEST(ApplicationKeeperTest, AStuckRequestHoldsTheWaitOnlyForTheRequestLimit) {
  constexpr DWORD kLimit = 600000;
  ApplicationKeeper keeper(kWait, kLimit);
  keeper.SessionStarted(1, kDesktop);
  keeper.Stopped(1, 0);
  keeper.Serving(1, 1000);  // never served
  EXPECT_FALSE(keeper.Due(1000 + kWait));
  EXPECT_FALSE(keeper.Due(1000 + kLimit - 1));
  EXPECT_TRUE(keeper.Due(1000 + kLimit));
}

// A stop outlives the host: the next host, started on the same runtime
// folder, starts the application again once the wait has passed from its
// own start, unless the desktop that stopped it comes back and goes on
// (its request under way holds the wait, as before) or starts it.
TEST(ApplicationKeeperTest, AStopIsKeptForTheNextHost) {
  test_support::TempFolder temp("lv-keeper");
  const std::string file = temp.path() + "/application-stopped";
  std::string kept;
  {
    ApplicationKeeper first(kWait);
    first.KeepStopsIn(file, 0, &kept);
    EXPECT_EQ(kept, "");
    first.SessionStarted(1, kDesktop);
    first.Stopped(1, 100);
  }  // the host is killed: nothing more is heard of it

  ApplicationKeeper second(kWait);
  second.KeepStopsIn(file, 5000, &kept);
  EXPECT_NE(kept, "") << "the moment of the stop, for the log";
  EXPECT_EQ(second.UntilDue(5000), kWait);
  EXPECT_FALSE(second.Due(5000 + kWait - 1));
  EXPECT_TRUE(second.Due(5000 + kWait));
  second.StartFailed(5000 + kWait);  // the start failed: kept still

  // The desktop that stopped it comes back to a third host: its request
  // under way holds the wait; its start ends the stop, for every host.
  ApplicationKeeper third(kWait);
  third.KeepStopsIn(file, 90000, &kept);
  EXPECT_NE(kept, "");
  third.SessionStarted(7, kDesktop);
  third.Serving(7, 91000);
  EXPECT_FALSE(third.Due(90000 + kWait));
  third.Started();
  ApplicationKeeper fourth(kWait);
  fourth.KeepStopsIn(file, 0, &kept);
  EXPECT_EQ(kept, "");
  EXPECT_FALSE(fourth.UntilDue(0).has_value());
}

// What lies at the file's name is read only as a regular file, and never
// waited on: a FIFO planted there is no stop, and holds nothing up.
TEST(ApplicationKeeperTest, AFifoAtTheKeptStopIsNoStop) {
  test_support::TempFolder temp("lv-keeper");
  const std::string file = temp.path() + "/application-stopped";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ApplicationKeeper keeper(kWait);
  std::string kept;
  keeper.KeepStopsIn(file, 0, &kept);
  EXPECT_EQ(kept, "");
  EXPECT_FALSE(keeper.UntilDue(0).has_value());
}

}  // namespace
}  // namespace devicelink::host
