// The record of the panel's reboots for failures, as the watchdog keeps it
// across boots: what a file says, and what counts when it says nothing
// sensible.
#include "watchdog/failure_reboots.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace watchdog {
namespace {

TEST(FailureRebootsTest, RecordsRoundTripAndAnUnreadableOneCountsAsAReboot) {
  test_support::TempFolder temp("lv-reboots");
  const std::string path = FailureRebootsPath(temp.path());
  EXPECT_EQ(path, temp.path() + "/Watchdog.reboots");
  EXPECT_FALSE(ReadFailureReboots(path).has_value());  // none yet

  FailureReboots record;
  record.count = 2;
  record.reason = "<WatchdogError>two\nlines</WatchdogError>";
  std::string error;
  ASSERT_TRUE(WriteFailureReboots(path, record, &error)) << error;
  auto read = ReadFailureReboots(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->count, 2u);
  EXPECT_EQ(read->reason, "<WatchdogError>two lines</WatchdogError>");  // one line
  ASSERT_TRUE(ClearFailureReboots(path, &error)) << error;
  EXPECT_FALSE(ReadFailureReboots(path).has_value());
  EXPECT_TRUE(ClearFailureReboots(path, &error));  // nothing to clear

  const struct {
    const char* name;
    std::string text;
    unsigned count;
  } files[] = {
      {"a count of its own", "reboots 3\nwhy\n", 3},
      {"no reason", "reboots 0\n\n", 0},
      {"a huge count is kept bounded", "reboots 999999999\nwhy\n", 1000000},
      {"empty", "", 1},
      {"no count", "reboots \nwhy\n", 1},
      {"not a number", "reboots x1\nwhy\n", 1},
      {"another file", "hello\n", 1},
      {"a third line", "reboots 4\nwhy\nmore\n", 1},
      {"too long", "reboots 4\n" + std::string(5000, 'a') + "\n", 1},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    std::ofstream(path, std::ios::trunc) << file.text;
    read = ReadFailureReboots(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->count, file.count);
  }
}

}  // namespace
}  // namespace watchdog
