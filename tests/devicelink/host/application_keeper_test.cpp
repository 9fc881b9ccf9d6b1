// When the host starts the panel application again by itself: once the
// desktop that stopped it for a deploy has gone without starting it, or
// left it stopped without a word, for a bounded wait.
#include "devicelink/host/application_keeper.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace devicelink::host {
namespace {

constexpr DWORD kWait = 30000;
constexpr std::uint32_t kDesktop = 0x0A00000A;  // 10.0.0.10
constexpr std::uint32_t kOther = 0x0B00000B;

TEST(ApplicationKeeperTest, StartsTheApplicationOnlyWhenTheDesktopThatStoppedItIsGoneForTheWait) {
  struct Case {
    const char* name;
    std::function<void(ApplicationKeeper&)> events;  // up to the tick 1000
    bool due;                                        // at the tick 1000 + kWait
  };
  const std::vector<Case> cases = {
      {"stopped, and the desktop went away",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.Stopped(1, 0);
         k.SessionEnded(1, 1000);
       },
       true},
      {"stopped and started again",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.Stopped(1, 0);
         k.Started();
         k.SessionEnded(1, 1000);
       },
       false},
      {"never stopped",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.SessionEnded(1, 1000);
       },
       false},
      {"the desktop still connected, silent since its last request",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.Stopped(1, 0);
         k.Serving(1);
         k.Served(1, 1000);
       },
       true},
      {"a request of the desktop still under way (the installer)",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.Stopped(1, 0);
         k.Served(1, 1000);
         k.Serving(1);
       },
       false},
      {"its link made again after a cut, a request under way",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.Stopped(1, 0);
         k.SessionEnded(1, 500);
         k.SessionStarted(2, kDesktop);
         k.Served(2, 1000);
         k.Serving(2);
       },
       false},
      {"its link made again, then silent",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.Stopped(1, 0);
         k.SessionEnded(1, 500);
         k.SessionStarted(2, kDesktop);
         k.Served(2, 1000);
       },
       true},
      {"its link made again, then gone",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.Stopped(1, 0);
         k.SessionEnded(1, 500);
         k.SessionStarted(2, kDesktop);
         k.SessionEnded(2, 1000);
       },
       true},
      {"the desktop's words in any order: the latest counts",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.SessionStarted(2, kDesktop);
         k.Stopped(1, 0);
         k.Served(2, 1000);
         k.SessionEnded(1, 500);
       },
       true},
      {"another desktop's link neither speaks for it nor holds it",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.SessionStarted(2, kOther);
         k.Stopped(1, 0);
         k.SessionEnded(1, 1000);
         k.Served(2, 1000 + kWait - 1);
         k.Serving(2);
       },
       true},
      {"two desktops stopped it: one silent, the other's request under way (its installer)",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.SessionStarted(2, kOther);
         k.Stopped(1, 0);
         k.Stopped(2, 500);
         k.Served(1, 1000);
         k.Serving(1);
       },
       false},
      {"two desktops stopped it, both silent since",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.SessionStarted(2, kOther);
         k.Stopped(1, 0);
         k.Stopped(2, 500);
         k.Served(1, 1000);
       },
       true},
      {"another desktop stopped it since, a request of it under way",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.SessionStarted(2, kOther);
         k.Stopped(1, 0);
         k.Stopped(2, 1000);
         k.SessionEnded(1, 1000);
         k.Serving(2);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplicationKeeper keeper(kWait);
    c.events(keeper);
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

}  // namespace
}  // namespace devicelink::host
