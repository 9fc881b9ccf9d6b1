// When the host starts the panel application again by itself: once the
// desktop that stopped it for a deploy has gone without starting it, and a
// bounded wait has passed in which it has not come back.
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
         k.Stopped(1);
         k.SessionEnded(1, 1000);
       },
       true},
      {"stopped and started again",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.Stopped(1);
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
      {"the desktop still connected",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.Stopped(1);
       },
       false},
      {"its link made again after a cut, still on",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.Stopped(1);
         k.SessionEnded(1, 500);
         k.SessionStarted(2, kDesktop);
       },
       false},
      {"its link made again, then gone",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.Stopped(1);
         k.SessionEnded(1, 500);
         k.SessionStarted(2, kDesktop);
         k.SessionEnded(2, 1000);
       },
       true},
      {"a second link of the desktop takes over",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.SessionStarted(2, kDesktop);
         k.Stopped(1);
         k.SessionEnded(1, 1000);
       },
       false},
      {"another desktop's link neither takes over nor holds it",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.SessionStarted(2, kOther);
         k.Stopped(1);
         k.SessionEnded(1, 1000);
       },
       true},
      {"another desktop stopped it since, and is still on",
       [](ApplicationKeeper& k) {
         k.SessionStarted(1, kDesktop);
         k.SessionStarted(2, kOther);
         k.Stopped(1);
         k.Stopped(2);
         k.SessionEnded(1, 1000);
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
  keeper.Stopped(1);
  EXPECT_FALSE(keeper.UntilDue(0).has_value());
  const DWORD gone = 0xFFFFFF00u;  // the tick wraps during the wait
  keeper.SessionEnded(1, gone);
  EXPECT_EQ(keeper.UntilDue(gone + 1000), kWait - 1000);
  EXPECT_FALSE(keeper.Due(gone + kWait - 1));
  EXPECT_TRUE(keeper.Due(gone + kWait));
  EXPECT_FALSE(keeper.UntilDue(gone + kWait).has_value());
}

}  // namespace
}  // namespace devicelink::host
