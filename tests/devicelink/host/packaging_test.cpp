// The panel's systemd units (the link host, the watchdog, the application
// alone) pass systemd-analyze verify, pointed at the programs of this build
// (verify checks that ExecStart's program is there and executable), run
// their programs as users of their own with no capability, and are
// sandboxed to an exposure of 5 or less (systemd-analyze security); the
// users they name are the ones the sysusers files make, and none is root.
// The polkit rules let the host's user start and stop the one unit its
// command line names and set the clock, and the panel programs' user
// reboot, set the clock and the zone and reload the network, and nothing
// else. The host loads only a helper library no user but root can replace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "devicelink/host/eth_host.h"
#include "devicelink/host/helper_library.h"
#include "kestro/panel_process.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

const char* const kUnits[] = {"zirovod-host.service", "watchdog.service", "kestro.service"};

std::string PackagedText(const std::string& name) {
  return kestro_test::ReadWholeFile(std::string(LV_PACKAGING_DIR) + "/" + name);
}

// The unit's text with its program replaced by this build's (the program
// folder a panel installs it in, then the build's folder of panel programs).
std::string UnitOfThisBuild(const std::string& name) {
  std::string text = PackagedText(name);
  for (const char* installed : {"/opt/lumivane/", "/usr/lib/lumivane/"}) {
    const std::string start = std::string("ExecStart=") + installed;
    const size_t at = text.find(start);
    if (at != std::string::npos) text.replace(at + 10, std::strlen(installed), LV_PANEL_FOLDER "/");
  }
  return text;
}

TEST(PanelUnitsTest, PassSystemdVerify) {
  const std::string analyze = kestro_test::FindOnPath("systemd-analyze");
  if (analyze.empty())
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): the units are not checked";
  test_support::TempFolder temp("lv-host-unit");
  for (const char* name : kUnits) {
    SCOPED_TRACE(name);
    const std::string unit = temp.path() + "/" + name;
    std::ofstream(unit) << UnitOfThisBuild(name);
    kestro_test::PanelProcess verify(analyze, {"verify", "--man=no", unit}, temp.path() + "/verify");
    ASSERT_TRUE(verify.Started());
    EXPECT_EQ(verify.WaitForExit(), 0) << verify.Errors();
    EXPECT_EQ(verify.Errors(), "");
    EXPECT_EQ(verify.Output(), "");
  }
}

TEST(PanelUnitsTest, EachIsSandboxedToAnExposureOfFiveOrLess) {
  const std::string analyze = kestro_test::FindOnPath("systemd-analyze");
  if (analyze.empty())
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): the units are not checked";
  test_support::TempFolder temp("lv-unit-security");
  const std::regex overall("Overall exposure level for [^:]+: ([0-9]+\\.[0-9])");
  for (const char* name : kUnits) {
    SCOPED_TRACE(name);
    const std::string unit = temp.path() + "/" + name;
    std::ofstream(unit) << PackagedText(name);
    kestro_test::PanelProcess security(analyze, {"security", "--offline=true", "--no-pager", unit},
                                       temp.path() + "/security");
    ASSERT_TRUE(security.Started());
    security.WaitForExit();
    const std::string report = security.Output() + security.Errors();
    std::smatch level;
    ASSERT_TRUE(std::regex_search(report, level, overall)) << report;
    std::printf("%s: exposure %s\n", name, level[1].str().c_str());
    EXPECT_LE(std::stod(level[1]), 5.0) << report;
  }
}

// The unit's settings, "Key=value" lines (a key given more than once keeps
// its values, blank-separated, as systemd adds them up).
std::map<std::string, std::string> UnitSettings(const std::string& text) {
  std::map<std::string, std::string> settings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) continue;
    std::string& value = settings[line.substr(0, equals)];
    value += (value.empty() ? "" : " ") + line.substr(equals + 1);
  }
  return settings;
}

std::map<std::string, std::string> PackagedUnit(const std::string& name) {
  return UnitSettings(PackagedText(name));
}

// The unit the host's command line names with --panel-unit; empty when
// none.
std::string PanelUnitOf(const std::string& execStart) {
  const std::string option = "--panel-unit ";
  const size_t at = execStart.find(option);
  if (at == std::string::npos) return std::string();
  return execStart.substr(at + option.size(), execStart.find(' ', at + option.size()) - at - option.size());
}

// Applies the sysusers files to the scratch root `root` (never to this
// machine); false when it failed, with the reason added to the test.
bool MakeTheUsers(const std::string& sysusers, const std::string& root) {
  ::mkdir((root + "/etc").c_str(), 0755);
  kestro_test::PanelProcess make(sysusers,
                                 {"--root=" + root, std::string(LV_PACKAGING_DIR) + "/zirovod-host.sysusers",
                                  std::string(LV_PACKAGING_DIR) + "/lumivane-panel.sysusers"},
                                 root + "/sysusers");
  if (!make.Started()) return false;
  const std::optional<int> status = make.WaitForExit();
  EXPECT_EQ(status, 0) << make.Errors();
  return status == 0;
}

// What every unit holds to: no capability and no way to gain one, a file
// system it may not write but for its folders, no call that sets the clock,
// reboots or changes users.
void ExpectSandboxed(std::map<std::string, std::string>& unit) {
  EXPECT_EQ(unit["CapabilityBoundingSet"], "");
  EXPECT_EQ(unit["AmbientCapabilities"], "");
  EXPECT_EQ(unit["NoNewPrivileges"], "yes");
  EXPECT_EQ(unit["ProtectSystem"], "strict");
  EXPECT_EQ(unit["ProtectHome"], "yes");
  EXPECT_EQ(unit["RestrictSUIDSGID"], "yes");
  EXPECT_EQ(unit["SystemCallFilter"], "@system-service ~@privileged");
}

TEST(PanelUnitsTest, TheHostRunsAsItsOwnUserFromWhereOnlyRootWrites) {
  std::map<std::string, std::string> unit = PackagedUnit("zirovod-host.service");
  EXPECT_EQ(unit["User"], "zirovod-host");
  EXPECT_EQ(unit["Group"], "zirovod-host");
  EXPECT_EQ(unit["SupplementaryGroups"], "lumivane");  // the data folder's group
  ExpectSandboxed(unit);
  EXPECT_EQ(unit["LimitNOFILE"], "1024");
  // The host and its helper library where only root writes; the program
  // folder, which an upgrade unpacks into, given by name.
  EXPECT_EQ(unit["ExecStart"].rfind("/usr/lib/lumivane/zirovod-host ", 0), 0u) << unit["ExecStart"];
  EXPECT_NE(unit["ExecStart"].find("--programs /opt/lumivane"), std::string::npos) << unit["ExecStart"];
  EXPECT_EQ(unit["ExecStart"].find("--helper"), std::string::npos) << "the helper beside the host";
  EXPECT_EQ(PanelUnitOf(unit["ExecStart"]), "watchdog.service") << unit["ExecStart"];
  // Its own folder is its alone; the data folder and the program folder
  // are the two more it writes.
  EXPECT_EQ(unit["StateDirectory"], "zirovod-host");
  EXPECT_EQ(unit["StateDirectoryMode"], "0700");
  EXPECT_EQ(unit["ReadWritePaths"], "-/var/lib/lumivane -/opt/lumivane");
  // A deploy's stop of the application outlives the host in its runtime
  // folder (which the manager names to it), kept across the unit's stops
  // and starts, gone at a reboot.
  EXPECT_EQ(unit["RuntimeDirectory"], "zirovod-host");
  EXPECT_EQ(unit["RuntimeDirectoryMode"], "0700");
  EXPECT_EQ(unit["RuntimeDirectoryPreserve"], "yes");
}

TEST(PanelUnitsTest, ThePanelProgramsRunAsTheirOwnUserWithWhatTheyNeed) {
  for (const char* name : {"watchdog.service", "kestro.service"}) {
    SCOPED_TRACE(name);
    std::map<std::string, std::string> unit = PackagedUnit(name);
    EXPECT_EQ(unit["User"], "lumivane-panel");
    EXPECT_EQ(unit["Group"], "lumivane-panel");
    ExpectSandboxed(unit);
    // Serial lines, display, touch and sound through their groups; the
    // data folder through the group it shares with the host.
    EXPECT_EQ(unit["SupplementaryGroups"], "lumivane dialout video render input audio");
    EXPECT_EQ(unit["ReadWritePaths"], "-/var/lib/lumivane -/etc/lumivane/network");
    // The reboot asked of the service manager (polkit's leave for its
    // reboot.target), not the kernel's own (a capability), nor logind's
    // (whose leave brings the wall message with it).
    EXPECT_NE(unit["Environment"].find("\"LUMIVANE_REBOOT_COMMAND=systemctl --no-block start "
                                       "--job-mode=replace-irreversibly reboot.target\""),
              std::string::npos);
    // No unit makes the data folder its own: systemd would hand the tree to
    // that unit's user at each start.
    EXPECT_EQ(unit["StateDirectory"], "");
  }

  // The users exist once the sysusers files have been applied, and neither
  // is root.
  const std::string sysusers = kestro_test::FindOnPath("systemd-sysusers");
  if (sysusers.empty())
    GTEST_SKIP() << "systemd-sysusers is not installed (Debian package systemd): the users are not checked";
  test_support::TempFolder root("lv-host-users");
  ASSERT_TRUE(MakeTheUsers(sysusers, root.path()));
  const std::string passwd = kestro_test::ReadWholeFile(root.path() + "/etc/passwd");
  for (const char* user : {"zirovod-host", "lumivane-panel"}) {
    EXPECT_NE(passwd.find(std::string(user) + ":x:"), std::string::npos) << passwd;
    EXPECT_EQ(passwd.find(std::string(user) + ":x:0:"), std::string::npos) << user << " is not root";
  }
  EXPECT_NE(kestro_test::ReadWholeFile(root.path() + "/etc/group").find("lumivane:x:"), std::string::npos);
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

struct RuleCase {
  std::string action, user, unit, verb, answer;
};

// Runs the rule file `rules` (of packaging/) on the cases, installed as
// the panel's set-up has it; false when node is missing (the test skips).
void ExpectRuleAnswers(const std::string& rules, const std::vector<RuleCase>& cases) {
  const std::string node = kestro_test::FindOnPath("node");
  if (node.empty())
    GTEST_SKIP() << "node is not installed (Debian package nodejs): the polkit rule is not run";
  test_support::TempFolder root("lv-host-polkit");
  const std::string folder = root.path() + "/etc/polkit-1/rules.d";
  std::filesystem::create_directories(folder);
  const std::string rule = folder + "/60-" + rules;
  std::filesystem::copy_file(std::string(LV_PACKAGING_DIR) + "/" + rules, rule);
  std::filesystem::permissions(rule, std::filesystem::perms(0644));
  std::string json = "[";
  std::string expected;
  for (const RuleCase& c : cases) {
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

// The host's user may start and stop exactly the unit the host's unit
// names, and start the clock's unit for a moment; it is refused everything
// else the service manager does, holds nothing of timedated's (whose
// set-time would bring set-timezone and set-ntp with it) and gets no user
// manager of its own (logind's linger), outside its unit's sandbox.
TEST(PanelUnitsTest, TheHostsPolkitRuleLetsItStartAndStopOnlyItsPanelUnitAndSetTheClock) {
  std::map<std::string, std::string> unit = PackagedUnit("zirovod-host.service");
  const std::string user = unit["User"];
  const std::string panelUnit = PanelUnitOf(unit["ExecStart"]);
  const std::string manage = "org.freedesktop.systemd1.manage-units";
  ExpectRuleAnswers("zirovod-host.rules",
                    {
                        {manage, user, panelUnit, "start", "yes"},        // the deploy's start
                        {manage, user, panelUnit, "stop", "yes"},         // and its stop
                        {manage, user, "kestro.service", "start", "no"},  // not the unit it uses
                        {manage, user, "kestro.service", "stop", "no"},
                        {manage, user, panelUnit, "restart", "no"},  // no other verb
                        {manage, user, panelUnit, "kill", "no"},
                        {manage, user, panelUnit, "reload-or-restart", "no"},
                        {manage, user, "ssh.service", "stop", "no"},  // no other unit
                        {manage, user, "zirovod-host.service", "restart", "no"},
                        {manage, user, "", "start", "no"},  // no unit named
                        // Each deploy's clock: the clock's unit of a moment, started.
                        {manage, user, "lumivane-clock@1765900000.250000.service", "start", "yes"},
                        {manage, user, "lumivane-clock@1765900000.service", "start", "yes"},
                        {manage, user, "lumivane-clock@1765900000.250000.service", "stop", "no"},
                        {manage, user, "lumivane-clock@now.service", "start", "no"},
                        {manage, user, "lumivane-clock@-1.service", "start", "no"},
                        {manage, user, "lumivane-clock@1.2.3.service", "start", "no"},
                        {manage, user, "lumivane-clock@1.service.service", "start", "no"},
                        {manage, user, "xlumivane-clock@1.service", "start", "no"},
                        {manage, user, "reboot.target", "start", "no"},
                        // Every other action, also what Debian lets any user do.
                        {"org.freedesktop.timedate1.set-time", user, "", "", "no"},
                        {"org.freedesktop.timedate1.set-timezone", user, "", "", "no"},
                        {"org.freedesktop.timedate1.set-ntp", user, "", "", "no"},
                        {"org.freedesktop.login1.reboot", user, "", "", "no"},
                        {"org.freedesktop.login1.set-self-linger", user, "", "", "no"},
                        {"org.freedesktop.login1.inhibit-delay-shutdown", user, "", "", "no"},
                        {"org.freedesktop.systemd1.manage-unit-files", user, "", "", "no"},
                        {manage, "nobody", panelUnit, "stop", "none"},  // others: polkit's own rules
                        {manage, "lumivane-panel", panelUnit, "stop", "none"},
                        {manage, "nobody", "lumivane-clock@1765900000.service", "start", "none"},
                    });
}

// The panel programs' user may start the reboot target and the clock's
// unit, set the zone and reload the network, and nothing that would bring
// more with it: no set-time (it implies set-ntp), no logind reboot (it
// implies set-wall-message), no user manager of its own (logind's linger).
TEST(PanelUnitsTest, ThePanelsPolkitRuleLetsItRebootSetTheClockAndReloadTheNetwork) {
  const std::string user = PackagedUnit("watchdog.service")["User"];
  const std::string manage = "org.freedesktop.systemd1.manage-units";
  ExpectRuleAnswers("lumivane-panel.rules",
                    {
                        {manage, user, "reboot.target", "start", "yes"},
                        {manage, user, "lumivane-clock@1765900000.250000.service", "start", "yes"},
                        {"org.freedesktop.timedate1.set-timezone", user, "", "", "yes"},
                        {"org.freedesktop.network1.reload", user, "", "", "yes"},
                        {manage, user, "reboot.target", "stop", "no"},
                        {manage, user, "poweroff.target", "start", "no"},
                        {manage, user, "lumivane-clock@now.service", "start", "no"},
                        {manage, user, "watchdog.service", "stop", "no"},
                        // Every other action, also what Debian lets any user do.
                        {"org.freedesktop.login1.reboot", user, "", "", "no"},
                        {"org.freedesktop.login1.set-wall-message", user, "", "", "no"},
                        {"org.freedesktop.timedate1.set-time", user, "", "", "no"},
                        {"org.freedesktop.timedate1.set-ntp", user, "", "", "no"},
                        {"org.freedesktop.login1.power-off", user, "", "", "no"},
                        {"org.freedesktop.login1.set-self-linger", user, "", "", "no"},
                        {"org.freedesktop.login1.inhibit-block-idle", user, "", "", "no"},
                        {"org.freedesktop.network1.set-dns-servers", user, "", "", "no"},
                        {manage, "zirovod-host", "reboot.target", "start", "none"},
                        {"org.freedesktop.network1.reload", "nobody", "", "", "none"},
                    });
}

// The places a helper library may be loaded from by the host its packaged
// unit runs: only where no user but root can put or replace it.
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
  // A link of root's into a folder of another user, where the library is
  // not yet: that user could put it there.
  const std::string intoTheirs = base + "/lib/theirs-link";
  EXPECT_EQ(::symlink(theirs.c_str(), intoTheirs.c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    bool taken;
  } cases[] = {
      {"root's, in root's folder", library(lib, 0644, 0), true},
      {"in root's folder below a sticky one", library(inSticky, 0644, 0), true},
      {"not there yet, in root's folder", lib + "/missing.so", true},
      {"not there yet, below a folder of root's that is not there yet", lib + "/new/libreapex.so", true},
      {"not there yet, in a sticky folder others may write", sticky + "/libreapex.so", false},
      {"not there yet, through a link of root's into another user's folder", intoTheirs + "/libreapex.so",
       false},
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
    EXPECT_EQ(devicelink::host::HelperPlaceIsSafe(c.path, devicelink::host::HelperTrust{}, &reason), c.taken)
        << c.name << ": " << reason;
    EXPECT_EQ(reason.empty(), c.taken) << c.name;
  }

  // The host itself, run as a user of its own (not its packaged unit's),
  // starts with a library only root or that user can replace (a
  // development layout), never with another user's.
  const std::string setpriv = kestro_test::FindOnPath("setpriv");
  if (setpriv.empty())
    GTEST_SKIP() << "setpriv is not installed (Debian package util-linux): the host is not run";
  const uid_t hostUser = 65533;
  const std::string root = folder("root", 0755, hostUser);
  const std::string data = folder("data", 0700, hostUser);
  const std::string own = folder("own", 0755, hostUser);
  for (const auto& [helper, starts] : {std::make_pair(library(theirs, 0644, nobody), false),
                                       std::make_pair(library(own, 0644, hostUser), true),
                                       std::make_pair(std::string(LV_TEST_HELPER), true)}) {
    kestro_test::PanelProcess host(
        setpriv,
        {"--reuid=" + std::to_string(hostUser), "--regid=" + std::to_string(hostUser), "--clear-groups",
         LV_HOST_PROGRAM, "--root", root, "--data", data, "--programs", base, "--helper", helper,
         "--sync-port", "0", "--discovery-port", "0"},
        base + "/host");
    ASSERT_TRUE(host.Started());
    if (starts) {
      EXPECT_TRUE(test_support::WaitUntil([&] { return host.Output().find("serving") != std::string::npos; },
                                          kestro_test::kProcessLimit))
          << helper << ": " << host.Errors();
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
