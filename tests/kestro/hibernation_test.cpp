// The memory pressure watch's settings: the source and the thresholds, each
// with its default, junk noted on one line and replaced by the default.
#include "kestro/hibernation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestro_test_env.h"
#include "support/service_doubles.h"

namespace {

using kestro_test::PrivateFolders;

TEST(HibernationTest, SettingsOfTheMemoryPressureWatch) {
  // The machine's own source is the default only without the doubles; no
  // watch is started here.
  test_support::ServiceDoublesOff real;
  const std::string systemDefault = platform::device::DefaultMemoryPressureSource();
  struct Case {
    const char* name;
    std::optional<std::u16string> watch;  // nothing: missing
    std::optional<DWORD> stallMs;
    std::optional<DWORD> windowMs;
    bool watching;
    std::string source;
    unsigned stall, window;
    const char* note;  // a part of the note; empty: none
  } cases[] = {
      // The defaults: every task stalled at once for 1200 ms of 2000, which
      // only a real shortage reaches.
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, true, systemDefault, 1200, 2000, ""},
      {"a source and thresholds", u"/run/pressure", 500, 4000, true, "/run/pressure", 500, 4000, ""},
      {"empty: no watch", u"", std::nullopt, std::nullopt, false, "", 1200, 2000, ""},
      {"a stall beyond the window", u"/run/pressure", 3000, 2000, true, "/run/pressure", 1200, 2000,
       "the defaults are used"},
      {"a window beyond the kernel's", std::nullopt, 100, 60000, true, systemDefault, 1200, 2000,
       "is not 2000, 4000, 6000, 8000 or 10000 ms"},
      {"a window the kernel takes from no unprivileged program", std::nullopt, 100, 1000, true, systemDefault,
       1200, 2000, "is not 2000, 4000, 6000, 8000 or 10000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateFolders folders;
    if (c.watch) {
      ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kMemoryPressureKey, u"Watch", *c.watch));
    }
    for (const auto& [name, value] : {std::pair(u"StallMs", c.stallMs), std::pair(u"WindowMs", c.windowMs)}) {
      if (!value) continue;
      ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kMemoryPressureKey, name, *value));
    }
    platform::device::MemoryPressureOptions options;
    std::string note;
    EXPECT_EQ(ReadMemoryPressureOptions(&options, &note), c.watching);
    if (!c.watching) continue;
    EXPECT_EQ(options.source, c.source);
    EXPECT_EQ(options.stallMs, c.stall);
    EXPECT_EQ(options.windowMs, c.window);
    if (*c.note) {
      EXPECT_NE(note.find(c.note), std::string::npos) << note;
    } else {
      EXPECT_EQ(note, "");
    }
    EXPECT_EQ(note.find('\n'), std::string::npos);
  }
}

// A program a test starts never watches the machine's pressure, which the
// test cannot control: with the doubles on, only a named source is watched.
TEST(HibernationTest, UnderTheDoublesOnlyANamedSourceIsWatched) {
  PrivateFolders folders;
  platform::device::MemoryPressureOptions options;
  EXPECT_FALSE(ReadMemoryPressureOptions(&options, nullptr));
  ASSERT_TRUE(
      platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kMemoryPressureKey, u"Watch", u"/run/pressure"));
  EXPECT_TRUE(ReadMemoryPressureOptions(&options, nullptr));
  EXPECT_EQ(options.source, "/run/pressure");
}

// The application ends on the first report: the ones that follow while it
// ends ask nothing more, so "Hibernating" is written once.
TEST(HibernationTest, OnlyTheFirstReportAsksToHibernate) {
  PrivateFolders folders;
  const std::string fifo = folders.Root() + "/pressure";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kMemoryPressureKey, u"Watch",
                                            platform::FromUtf8(fifo)));
  CHibernationWatch watch;
  std::string problem;
  ASSERT_TRUE(watch.Start(platform::GetCurrentThreadId(), &problem)) << problem;
  const int pressure = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pressure, 0);
  // Each report is seen: the watch has read what was written.
  const auto report = [&] {
    ASSERT_EQ(::write(pressure, "p", 1), 1);
    EXPECT_TRUE(test_support::WaitUntil([&] {
      int unread = -1;
      return ::ioctl(pressure, FIONREAD, &unread) == 0 && unread == 0;
    }));
  };
  for (int i = 0; i < 3; ++i) report();
  watch.Stop();  // whatever the watch was to post is posted now
  ::close(pressure);
  int requests = 0;
  platform::MSG msg;
  while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
    if (msg.message == WM_HIBERNATE) ++requests;
  }
  EXPECT_EQ(requests, 1);
}

}  // namespace
