// The host's systemd unit passes systemd-analyze verify, pointed at the
// program of this build (verify checks that ExecStart's program is there
// and executable).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "kestro/panel_process.h"
#include "support/temp_folder.h"

namespace {

TEST(HostUnitTest, PassesSystemdVerify) {
  const std::string analyze = kestro_test::FindOnPath("systemd-analyze");
  if (analyze.empty())
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): the unit is not checked";
  test_support::TempFolder temp("lv-host-unit");
  std::string text = kestro_test::ReadWholeFile(std::string(LV_PACKAGING_DIR) + "/zirovod-host.service");
  ASSERT_FALSE(text.empty());
  const std::string installed = "/opt/lumivane/zirovod-host";
  const size_t at = text.find("ExecStart=" + installed);
  ASSERT_NE(at, std::string::npos);
  text.replace(at + 10, installed.size(), LV_HOST_PROGRAM);
  const std::string unit = temp.path() + "/zirovod-host.service";
  std::ofstream(unit) << text;
  kestro_test::PanelProcess verify(analyze, {"verify", "--man=no", unit}, temp.path() + "/verify");
  ASSERT_TRUE(verify.Started());
  EXPECT_EQ(verify.WaitForExit(), 0) << verify.Errors();
  EXPECT_EQ(verify.Errors(), "");
  EXPECT_EQ(verify.Output(), "");
}

}  // namespace
