// The systemd units of packaging/ pass systemd-analyze verify, pointed at
// the programs of this build (verify checks that ExecStart's program is
// there and executable).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "panel_process.h"
#include "support/temp_folder.h"

namespace {

TEST(PackagingTest, TheUnitsPassSystemdVerify) {
  const std::string analyze = kestro_test::FindOnPath("systemd-analyze");
  if (analyze.empty())
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): units not checked";
  test_support::TempFolder temp("lv-kestro-units");
  std::vector<std::string> arguments = {"verify", "--man=no"};
  for (const char* unit : {"watchdog.service", "kestro.service"}) {
    std::string text = kestro_test::ReadWholeFile(std::string(LV_PACKAGING_DIR) + "/" + unit);
    ASSERT_FALSE(text.empty()) << unit;
    // The installed folder becomes this build's panel folder.
    const std::string installed = "/opt/lumivane/";
    size_t at = 0;
    int replaced = 0;
    while ((at = text.find(installed, at)) != std::string::npos) {
      text.replace(at, installed.size(), std::string(LV_PANEL_FOLDER) + "/");
      ++replaced;
    }
    EXPECT_GT(replaced, 0) << unit;
    std::ofstream(temp.path() + "/" + unit) << text;
    arguments.push_back(temp.path() + "/" + unit);
  }
  kestro_test::PanelProcess verify(analyze, arguments, temp.path() + "/verify");
  ASSERT_TRUE(verify.Started());
  EXPECT_EQ(verify.WaitForExit(), 0) << verify.Errors();
  // A key it does not know or a value it cannot read is only a warning.
  EXPECT_EQ(verify.Errors(), "");
  EXPECT_EQ(verify.Output(), "");
}

}  // namespace
