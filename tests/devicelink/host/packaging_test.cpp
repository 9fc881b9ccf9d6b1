// The host's systemd unit passes systemd-analyze verify, pointed at the
// program of this build (verify checks that ExecStart's program is there
// and executable), and runs the host as its own user with no more than it
// needs; the user it names is the one its sysusers file makes. The polkit
// rule lets that user start and stop the panel application's unit, which
// the host's command line names, and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "devicelink/host/eth_host.h"
#include "kestro/panel_process.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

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

std::map<std::string, std::string> PackagedUnit(const std::string& name) {
  return UnitSettings(kestro_test::ReadWholeFile(std::string(LV_PACKAGING_DIR) + "/" + name));
}

// The unit the host's command line names with --panel-unit; empty when
// none.
std::string PanelUnitOf(const std::string& execStart) {
  const std::string option = "--panel-unit ";
  const size_t at = execStart.find(option);
  if (at == std::string::npos) return std::string();
  return execStart.substr(at + option.size(), execStart.find(' ', at + option.size()) - at - option.size());
}

// Applies the host's sysusers file to the scratch root `root` (never to
// this machine); false when it failed, with the reason added to the test.
bool MakeTheHostsUser(const std::string& sysusers, const std::string& root) {
  ::mkdir((root + "/etc").c_str(), 0755);
  kestro_test::PanelProcess make(sysusers,
                                 {"--root=" + root, std::string(LV_PACKAGING_DIR) + "/zirovod-host.sysusers"},
                                 root + "/sysusers");
  if (!make.Started()) return false;
  const std::optional<int> status = make.WaitForExit();
  EXPECT_EQ(status, 0) << make.Errors();
  return status == 0;
}

TEST(HostUnitTest, RunsTheHostUnprivileged) {
  std::map<std::string, std::string> unit = PackagedUnit("zirovod-host.service");
  EXPECT_EQ(unit["User"], "zirovod-host");
  EXPECT_EQ(unit["Group"], "zirovod-host");
  EXPECT_EQ(unit["NoNewPrivileges"], "yes");
  EXPECT_EQ(unit["ProtectSystem"], "strict");
  EXPECT_EQ(unit["LimitNOFILE"], "1024");
  // The clock: nothing else. The panel application is stopped and started
  // by the service manager, through its unit.
  EXPECT_EQ(unit["CapabilityBoundingSet"], "CAP_SYS_TIME");
  EXPECT_EQ(unit["AmbientCapabilities"], "CAP_SYS_TIME");
  EXPECT_EQ(PanelUnitOf(unit["ExecStart"]), "watchdog.service") << unit["ExecStart"];
  // Its folders are its own; the program folder is the one more it writes.
  EXPECT_EQ(unit["StateDirectory"], "lumivane zirovod-host");
  EXPECT_EQ(unit["ReadWritePaths"], "-/opt/lumivane");
  // The panel's data folder stays the host's when the panel application's
  // units start (as each deploy has them do): a unit that declared it a
  // state folder of its own would have systemd hand the whole tree to
  // root, and the next deploy could write nothing.
  for (const char* panelUnit : {"watchdog.service", "kestro.service"}) {
    EXPECT_EQ(PackagedUnit(panelUnit)["StateDirectory"].find("lumivane"), std::string::npos) << panelUnit;
  }

  // The user exists once the sysusers file has been applied.
  const std::string sysusers = kestro_test::FindOnPath("systemd-sysusers");
  if (sysusers.empty())
    GTEST_SKIP() << "systemd-sysusers is not installed (Debian package systemd): the user is not checked";
  test_support::TempFolder root("lv-host-users");
  ASSERT_TRUE(MakeTheHostsUser(sysusers, root.path()));
  const std::string passwd = kestro_test::ReadWholeFile(root.path() + "/etc/passwd");
  EXPECT_NE(passwd.find("zirovod-host:x:"), std::string::npos) << passwd;
  EXPECT_EQ(passwd.find("zirovod-host:x:0:"), std::string::npos) << "not root";
}

// polkit's side of a rule file, as its JavaScript engine runs it: the file
// is run with a global `polkit` whose addRule collects the rules; each case
// (action, user, unit, verb) is put to the rules in order, the first
// answer counting, and printed ("none" when no rule answers).
constexpr char kRuleEngine[] = R"(
"use strict";
const fs = require("fs");
const vm = require("vm");
const rules = [];
const polkit = {
  Result: {NO: "no", YES: "yes", AUTH_SELF: "auth_self", AUTH_SELF_KEEP: "auth_self_keep",
           AUTH_ADMIN: "auth_admin", AUTH_ADMIN_KEEP: "auth_admin_keep", NOT_HANDLED: null},
  addRule: function (rule) { rules.push(rule); },
  addAdminRule: function () {},
  log: function () {},
  spawn: function () { throw new Error("a rule may run no program here"); },
};
vm.runInNewContext(fs.readFileSync(process.argv[2], "utf8"), {polkit: polkit}, {filename: process.argv[2]});
for (const c of JSON.parse(process.argv[3])) {
  const details = {};
  if (c.unit) details.unit = c.unit;
  if (c.verb) details.verb = c.verb;
  const action = {id: c.action, lookup: function (key) { return details[key]; }};
  const subject = {user: c.user, groups: [c.user], local: true, active: true,
                   isInGroup: function (group) { return group === c.user; }};
  let answer = null;
  for (const rule of rules) {
    answer = rule(action, subject);
    if (answer !== undefined && answer !== null) break;
  }
  console.log(answer === undefined || answer === null ? "none" : answer);
}
)";

// Installed as the panel's set-up has it, in a scratch root with the
// host's user, the polkit rule lets exactly that user start and stop
// exactly the panel application's units (among them the one the host's
// unit names), and refuses it everything else the service manager does.
TEST(HostUnitTest, ThePolkitRuleLetsTheHostStartAndStopOnlyThePanelUnit) {
  const std::string node = kestro_test::FindOnPath("node");
  if (node.empty())
    GTEST_SKIP() << "node is not installed (Debian package nodejs): the polkit rule is not run";
  const std::string sysusers = kestro_test::FindOnPath("systemd-sysusers");
  if (sysusers.empty())
    GTEST_SKIP() << "systemd-sysusers is not installed (Debian package systemd): the rule's user is not made";
  test_support::TempFolder root("lv-host-polkit");
  ASSERT_TRUE(MakeTheHostsUser(sysusers, root.path()));
  const std::string rules = root.path() + "/etc/polkit-1/rules.d";
  std::filesystem::create_directories(rules);
  const std::string rule = rules + "/60-zirovod-host.rules";
  std::filesystem::copy_file(std::string(LV_PACKAGING_DIR) + "/zirovod-host.rules", rule);
  std::filesystem::permissions(rule, std::filesystem::perms(0644));

  std::map<std::string, std::string> unit = PackagedUnit("zirovod-host.service");
  const std::string user = unit["User"];
  ASSERT_NE(kestro_test::ReadWholeFile(root.path() + "/etc/passwd").find(user + ":x:"), std::string::npos);
  const std::string panelUnit = PanelUnitOf(unit["ExecStart"]);
  const std::string manage = "org.freedesktop.systemd1.manage-units";
  struct Case {
    std::string action, user, unit, verb, answer;
  } cases[] = {
      {manage, user, panelUnit, "start", "yes"},  // the deploy's start
      {manage, user, panelUnit, "stop", "yes"},   // and its stop
      {manage, user, "kestro.service", "start", "yes"},
      {manage, user, "kestro.service", "stop", "yes"},
      {manage, user, panelUnit, "restart", "no"},  // no other verb
      {manage, user, panelUnit, "kill", "no"},
      {manage, user, panelUnit, "reload-or-restart", "no"},
      {manage, user, "ssh.service", "stop", "no"},  // no other unit
      {manage, user, "zirovod-host.service", "restart", "no"},
      {manage, user, "", "start", "no"},                                     // no unit named
      {manage, "nobody", panelUnit, "stop", "none"},                         // others: polkit's own rules
      {manage, "root", panelUnit, "start", "none"},                          //
      {"org.freedesktop.systemd1.manage-unit-files", user, "", "", "none"},  // other actions too
      {"org.freedesktop.login1.reboot", user, "", "", "none"},
  };
  std::string json = "[";
  std::string expected;
  for (const Case& c : cases) {
    if (json.size() > 1) json += ",";
    json += "{\"action\":\"" + c.action + "\",\"user\":\"" + c.user + "\",\"unit\":\"" + c.unit +
            "\",\"verb\":\"" + c.verb + "\"}";
    expected += c.answer + "\n";
  }
  json += "]";
  const std::string engine = root.path() + "/engine.js";
  std::ofstream(engine) << kRuleEngine;
  kestro_test::PanelProcess run(node, {engine, rule, json}, root.path() + "/rule");
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.WaitForExit(), 0) << run.Errors();
  EXPECT_EQ(run.Output(), expected) << run.Errors();
}

// The places a helper library may be loaded from by a host that runs as a
// user of its own: only where no user but root can replace it.
TEST(HelperPlaceTest, OnlyALibraryNoUserButRootCanReplaceIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root: the places are not made";
  test_support::TempFolder temp("lv-helper-place");
  const std::string base = temp.path();
  ::chmod(base.c_str(), 0755);
  const uid_t nobody = 65534;
  const auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
    const std::string path = base + "/" + name;
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    return path;
  };
  const auto library = [&](const std::string& in, mode_t mode, uid_t owner) {
    const std::string path = in + "/libreapex.so";
    std::ofstream(path) << "library";
    ::chmod(path.c_str(), mode);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    return path;
  };
  const std::string lib = folder("lib", 0755, 0);
  const std::string sticky = folder("sticky", 01777, 0);
  const std::string inSticky = base + "/sticky/lib";
  ::mkdir(inSticky.c_str(), 0755);
  const std::string theirs = folder("theirs", 0755, nobody);
  const std::string shared = folder("shared", 0775, 0);
  const std::string link = base + "/lib/link.so";
  struct Case {
    const char* name;
    std::string path;
    bool taken;
  } cases[] = {
      {"root's, in root's folder", library(lib, 0644, 0), true},
      {"in root's folder below a sticky one", library(inSticky, 0644, 0), true},
      {"not there yet, in root's folder", lib + "/missing.so", true},
      {"in the folder of another user", library(theirs, 0644, 0), false},
      {"a file of another user",
       [&] {
         const std::string path = lib + "/theirs.so";
         std::ofstream(path) << "x";
         EXPECT_EQ(::chown(path.c_str(), nobody, nobody), 0);
         return path;
       }(),
       false},
      {"a file its group may write",
       [&] {
         const std::string path = lib + "/group.so";
         std::ofstream(path) << "x";
         ::chmod(path.c_str(), 0664);
         return path;
       }(),
       false},
      {"in a folder its group may write", library(shared, 0644, 0), false},
      {"a file of root's that is a link into another user's folder",
       [&] {
         EXPECT_EQ(::symlink((theirs + "/libreapex.so").c_str(), link.c_str()), 0);
         return link;
       }(),
       false},
      {"a name that is not absolute", "libreapex.so", false},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(devicelink::host::HelperLibraryIsRootsAlone(c.path, &reason), c.taken)
        << c.name << ": " << reason;
    EXPECT_EQ(reason.empty(), c.taken) << c.name;
  }

  // The host itself, run as a user of its own, starts only with such a
  // library.
  const std::string setpriv = kestro_test::FindOnPath("setpriv");
  if (setpriv.empty())
    GTEST_SKIP() << "setpriv is not installed (Debian package util-linux): the host is not run";
  const std::string root = folder("root", 0755, nobody);
  const std::string data = folder("data", 0700, nobody);
  for (const auto& [helper, starts] : {std::make_pair(library(theirs, 0644, nobody), false),
                                       std::make_pair(std::string(LV_TEST_HELPER), true)}) {
    kestro_test::PanelProcess host(
        setpriv,
        {"--reuid=65534", "--regid=65534", "--clear-groups", LV_HOST_PROGRAM, "--root", root, "--data", data,
         "--programs", base, "--helper", helper, "--sync-port", "0", "--discovery-port", "0"},
        base + "/host");
    ASSERT_TRUE(host.Started());
    if (starts) {
      EXPECT_TRUE(test_support::WaitUntil([&] { return host.Output().find("serving") != std::string::npos; },
                                          kestro_test::kProcessLimit))
          << host.Errors();
      ::kill(host.Pid(), SIGTERM);
      EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
    } else {
      EXPECT_EQ(host.WaitForExit(), 1);
      EXPECT_NE(host.Errors().find("the helper library is refused: " + theirs), std::string::npos)
          << host.Errors();
    }
  }
}

}  // namespace
