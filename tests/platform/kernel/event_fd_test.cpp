#include "platform/kernel/event_fd.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <utility>
#include <vector>

namespace platform {
namespace {

// Whether poll() sees the descriptor readable now.
bool PollsReadable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
}
bool PollsReadable(const EventFd& event) { return PollsReadable(event.fd()); }

TEST(EventFdTest, SignalsAddUpToOneWakeUpThatADrainTakes) {
  EventFd event;
  ASSERT_TRUE(event.valid());
  EXPECT_FALSE(PollsReadable(event));
  event.Drain();  // empty: answers at once
  EXPECT_FALSE(PollsReadable(event));

  EXPECT_TRUE(event.Signal());
  EXPECT_TRUE(event.Signal());
  EXPECT_TRUE(PollsReadable(event));
  event.Drain();
  EXPECT_FALSE(PollsReadable(event));
}

TEST(EventFdTest, MovedFromAndClosedOnesAreInvalidAndHarmless) {
  EventFd first;
  ASSERT_TRUE(first.Signal());
  const int fd = first.fd();
  EventFd second(std::move(first));
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.fd(), fd);
  EXPECT_TRUE(PollsReadable(second));  // the state moves with the descriptor

  EventFd third;
  third = std::move(second);
  EXPECT_EQ(third.fd(), fd);
  third.Close();
  for (EventFd* gone : {&first, &second, &third}) {
    EXPECT_FALSE(gone->valid());
    EXPECT_EQ(gone->fd(), -1);
    EXPECT_FALSE(gone->Signal());
    gone->Drain();
    gone->Close();
  }
}

TEST(EventFdTest, IsInvalidWhenTheProcessHasNoDescriptorToSpare) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Use up what is left under a low limit, then ask for one more.
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<EventFd> taken;
  for (int i = 0; i < 64; ++i) {
    EventFd more;
    if (!more.valid()) break;
    taken.push_back(std::move(more));
  }
  EventFd none;
  EXPECT_FALSE(none.valid());
  EXPECT_FALSE(none.Signal());
  taken.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// The owner's lock is the test's own sequence of calls.
TEST(EventFdLevelTest, ShowsTheConditionAndEmptiesARaiseThatCameLate) {
  EventFdLevel level;
  ASSERT_TRUE(level.valid());
  EXPECT_FALSE(PollsReadable(level.fd()));

  // Set promises one raise; setting again promises none.
  EXPECT_TRUE(level.Set());
  EXPECT_FALSE(level.Set());
  EXPECT_FALSE(PollsReadable(level.fd())) << "readable only once raised, outside the lock";
  level.Raise();
  EXPECT_TRUE(PollsReadable(level.fd()));
  level.Clear();
  EXPECT_FALSE(PollsReadable(level.fd()));

  // The condition comes and goes before its raise lands: the late write
  // leaves the descriptor readable until the owner next finds the
  // condition false.
  EXPECT_TRUE(level.Set());
  level.Clear();
  level.Raise();
  EXPECT_TRUE(PollsReadable(level.fd()));
  level.Clear();
  EXPECT_FALSE(PollsReadable(level.fd()));

  // Set again while a late raise is on its way: both land, and the level
  // stays readable while the condition holds.
  EXPECT_TRUE(level.Set());
  level.Clear();
  EXPECT_TRUE(level.Set());
  level.Raise();
  level.Raise();
  EXPECT_TRUE(PollsReadable(level.fd()));
  level.Clear();
  EXPECT_FALSE(PollsReadable(level.fd()));
}

}  // namespace
}  // namespace platform
