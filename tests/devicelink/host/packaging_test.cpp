// The host's systemd unit passes systemd-analyze verify, pointed at the
// program of this build (verify checks that ExecStart's program is there
// and executable), and runs the host as its own user with no more than it
// needs; the user it names is the one its sysusers file makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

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

// The unit's settings, "Key=value" lines (the last of a key counts).
std::map<std::string, std::string> UnitSettings(const std::string& text) {
  std::map<std::string, std::string> settings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) continue;
    settings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return settings;
}

TEST(HostUnitTest, RunsTheHostUnprivileged) {
  std::map<std::string, std::string> unit =
      UnitSettings(kestro_test::ReadWholeFile(std::string(LV_PACKAGING_DIR) + "/zirovod-host.service"));
  EXPECT_EQ(unit["User"], "zirovod-host");
  EXPECT_EQ(unit["Group"], "zirovod-host");
  EXPECT_EQ(unit["NoNewPrivileges"], "yes");
  EXPECT_EQ(unit["ProtectSystem"], "strict");
  EXPECT_EQ(unit["LimitNOFILE"], "1024");
  // The clock and stopping the panel application: nothing else.
  EXPECT_EQ(unit["CapabilityBoundingSet"], "CAP_SYS_TIME CAP_KILL");
  EXPECT_EQ(unit["AmbientCapabilities"], "CAP_SYS_TIME CAP_KILL");
  // Its folders are its own; the program folder is the one more it writes.
  EXPECT_EQ(unit["StateDirectory"], "lumivane zirovod-host");
  EXPECT_EQ(unit["ReadWritePaths"], "-/opt/lumivane");

  // The user exists once the sysusers file has been applied (here to a
  // scratch root, never to this machine).
  const std::string sysusers = kestro_test::FindOnPath("systemd-sysusers");
  if (sysusers.empty())
    GTEST_SKIP() << "systemd-sysusers is not installed (Debian package systemd): the user is not checked";
  test_support::TempFolder root("lv-host-users");
  ::mkdir((root.path() + "/etc").c_str(), 0755);
  kestro_test::PanelProcess make(
      sysusers, {"--root=" + root.path(), std::string(LV_PACKAGING_DIR) + "/zirovod-host.sysusers"},
      root.path() + "/sysusers");
  ASSERT_TRUE(make.Started());
  EXPECT_EQ(make.WaitForExit(), 0) << make.Errors();
  const std::string passwd = kestro_test::ReadWholeFile(root.path() + "/etc/passwd");
  EXPECT_NE(passwd.find("zirovod-host:x:"), std::string::npos) << passwd;
  EXPECT_EQ(passwd.find("zirovod-host:x:0:"), std::string::npos) << "not root";
}

}  // namespace
