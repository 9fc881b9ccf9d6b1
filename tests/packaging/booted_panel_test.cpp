// The panel as a panel is set up: a Debian root of this machine's release
// booted under its own systemd (booted_panel.h), set up by
// packaging/install-panel.sh as the README says, and checked through the
// real systemd, polkitd, systemd-timedated and systemd-networkd: each unit
// runs as its user; polkit grants each user exactly its actions, the ones
// Debian's policies imply included; a deploy made by the desktop's own
// deploy code over the panel's network lands the project with the owners
// and modes the README gives and upgrades the programs; the project's
// commit of network settings gives the panel's link its address, and a
// file networkd cannot read is an error; the watchdog restarts a killed
// kestro under its unit. The container may set no clock (nspawn keeps the
// right from it, and the tests' machine bar refuses the calls): what the
// users may do with the clock is asked of polkit (pkcheck), never done.
#include "packaging/booted_panel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "devicelink/deploy/deploy_thread.h"
#include "devicelink/deploy/dialog_upgrade.h"
#include "devicelink/eth_deploy.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace packaging_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The panel's network: the desktop's end 10.232.1.1, the panel first at .2,
// then at the addresses its project commits.
constexpr char kDesktopAddress[] = "10.232.1.1";
constexpr char kFirstAddress[] = "10.232.1.2";
constexpr char kCommittedAddress[] = "10.232.1.3";
constexpr char kInterface[] = "host0";  // the container's end of the pair
constexpr unsigned short kUdpLogPort = 49152;

// The bounds of waits for the panel's services: far above what a busy
// two-core machine needs, they only tell a hang.
constexpr auto kServiceLimit = 120s;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The calling thread inside another network namespace for a scope; threads
// it starts meanwhile stay there.
class InNetwork {
 public:
  explicit InNetwork(const std::string& path) {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = home_ >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0;
    if (there >= 0) ::close(there);
  }
  ~InNetwork() {
    if (entered_ && ::setns(home_, CLONE_NEWNET) != 0) ADD_FAILURE() << "cannot return to the test's network";
    if (home_ >= 0) ::close(home_);
  }
  bool entered() const { return entered_; }

 private:
  int home_ = -1;
  bool entered_ = false;
};

class BootedPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    failure_ = new std::string;
    std::string why;
    if (!Prepare(&why)) *failure_ = why.empty() ? "the panel could not be set up" : why;
  }

  static void TearDownTestSuite() {
    if (panel_) {
      std::string why;
      EXPECT_TRUE(panel_->Halt(&why)) << why;
      delete panel_;
      panel_ = nullptr;
    }
    delete failure_;
    failure_ = nullptr;
  }

  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP()
          << "the booted panel needs root (debootstrap, network and mount namespaces, systemd-nspawn): "
             "it runs as root, as in CI";
    ASSERT_TRUE(failure_->empty()) << *failure_;
  }

  // The root, the boot, and the set-up as the README gives it.
  static bool Prepare(std::string* why) {
    const CommandResult listed = RunCommand({"sh", LV_PACKAGING_DIR "/install-panel.sh", "--packages"}, 60s);
    if (listed.status != 0) {
      *why = "install-panel.sh --packages failed: " + listed.output;
      return false;
    }
    std::vector<std::string> packages = Lines(listed.output);
    // What the test itself runs inside: ip.
    packages.push_back("iproute2");
    const std::string root = PanelRootIn(LV_PANEL_ROOT_CACHE, packages);
    if (!MakePanelRoot(root, packages, why)) return false;
    panel_ = new BootedPanel(
        root, {{LV_PACKAGING_DIR, "/root/lumivane/packaging"}, {LV_PANEL_FOLDER, "/root/lumivane/panel"}});
    if (!panel_->Boot(why)) return false;
    // The integrator's own settings before the set-up: the display (no
    // screen here) and the panel's first address, in a file of networkd's
    // own that the panel's (10-host0.network, once its project commits
    // settings) comes before.
    const CommandResult before = panel_->Shell(
        "set -e\n"
        "printf 'QT_QPA_PLATFORM=offscreen\\n' > /etc/default/lumivane-panel\n"
        "mkdir -p /etc/systemd/network\n"
        "printf '[Match]\\nName=host0\\n\\n[Network]\\nAddress=" +
        std::string(kFirstAddress) + "/24\\nGateway=" + kDesktopAddress +
        "\\n' > /etc/systemd/network/20-host0-first.network\n");
    if (before.status != 0) {
      *why = "the settings before the set-up could not be written: " + before.output;
      return false;
    }
    const CommandResult installed = panel_->Shell(
        "sh /root/lumivane/packaging/install-panel.sh --interface host0 /root/lumivane/panel", 300s);
    if (installed.status != 0) {
      *why = "install-panel.sh failed in the container:\n" + installed.output;
      return false;
    }
    // The desktop's end of the panel's network.
    const std::string net = "--net=" + panel_->NetworkNamespace();
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"nsenter", net, "ip", "link", "set", "lo", "up"},
          {"nsenter", net, "ip", "addr", "add", std::string(kDesktopAddress) + "/24", "dev",
           BootedPanel::kHostInterface},
          {"nsenter", net, "ip", "link", "set", BootedPanel::kHostInterface, "up"}}) {
      const CommandResult done = RunCommand(step, 30s);
      if (done.status != 0) {
        *why = "the desktop's end of the network could not be set up: " + done.output;
        return false;
      }
    }
    return true;
  }

  static CommandResult Shell(const std::string& script, std::chrono::seconds limit = 60s) {
    return panel_->Shell(script, limit);
  }

  // Waits until the script's output (trimmed) is `wanted`; the last output.
  static bool ShellUntil(const std::string& script, const std::string& wanted, std::string* last) {
    return test_support::WaitUntil(
        [&] {
          *last = Trimmed(Shell(script).output);
          return *last == wanted;
        },
        kServiceLimit);
  }

  static std::string* failure_;
  static BootedPanel* panel_;
};

std::string* BootedPanelTest::failure_ = nullptr;
BootedPanel* BootedPanelTest::panel_ = nullptr;

TEST_F(BootedPanelTest, EachUnitRunsItsProgramAsItsOwnUser) {
  const struct {
    const char* unit;
    const char* program;
    const char* user;
  } units[] = {
      {"watchdog.service", "watchdog", "lumivane-panel"},
      {"watchdog.service", "kestro", "lumivane-panel"},  // started by the watchdog, in its unit
      {"zirovod-host.service", "zirovod-host", "zirovod-host"},
  };
  for (const auto& unit : units) {
    SCOPED_TRACE(unit.program);
    std::string last;
    // The program's user and its unit, from the process itself.
    EXPECT_TRUE(
        ShellUntil(std::string("for p in $(pidof ") + unit.program +
                       "); do echo \"$(stat -c %U /proc/$p) $(grep -o '[^/]*\\.service' /proc/$p/cgroup "
                       "| tail -n 1)\"; done",
                   std::string(unit.user) + " " + unit.unit, &last))
        << last << "\n"
        << Shell(std::string("systemctl status --no-pager ") + unit.unit).output;
  }
  std::string last;
  EXPECT_TRUE(ShellUntil("systemctl is-active systemd-networkd.service", "active", &last)) << last;
}

// Each user's leave, as polkitd answers it (pkcheck on a process of that
// user): what it needs, and what the actions Debian's policies imply would
// add (timedate1's set-time brings set-timezone and set-ntp with it;
// login1's reboot brings set-wall-message) and what they let any user do
// (login1's set-self-linger) refused.
TEST_F(BootedPanelTest, PolkitGrantsEachUserExactlyItsActions) {
  const struct {
    const char* user;
    const char* action;
    const char* unit;  // manage-units: the unit and the verb
    const char* verb;
    bool allowed;
  } cases[] = {
      // The host: start and stop of the panel application's unit, the clock
      // through its own unit; nothing of timedated, nothing else.
      {"zirovod-host", "org.freedesktop.systemd1.manage-units", "watchdog.service", "start", true},
      {"zirovod-host", "org.freedesktop.systemd1.manage-units", "watchdog.service", "stop", true},
      {"zirovod-host", "org.freedesktop.systemd1.manage-units", "watchdog.service", "restart", false},
      {"zirovod-host", "org.freedesktop.systemd1.manage-units", "zirovod-host.service", "stop", false},
      {"zirovod-host", "org.freedesktop.systemd1.manage-units", "lumivane-clock@1765900000.500.service",
       "start", true},
      {"zirovod-host", "org.freedesktop.systemd1.manage-units", "lumivane-clock@1765900000.500.service",
       "stop", false},
      {"zirovod-host", "org.freedesktop.systemd1.manage-units", "lumivane-clock@now.service", "start", false},
      {"zirovod-host", "org.freedesktop.systemd1.manage-units", "reboot.target", "start", false},
      {"zirovod-host", "org.freedesktop.systemd1.manage-unit-files", nullptr, nullptr, false},
      {"zirovod-host", "org.freedesktop.timedate1.set-time", nullptr, nullptr, false},
      {"zirovod-host", "org.freedesktop.timedate1.set-timezone", nullptr, nullptr, false},
      {"zirovod-host", "org.freedesktop.timedate1.set-ntp", nullptr, nullptr, false},
      {"zirovod-host", "org.freedesktop.login1.reboot", nullptr, nullptr, false},
      {"zirovod-host", "org.freedesktop.network1.reload", nullptr, nullptr, false},
      // What Debian lets any user do: a user manager of its own (linger),
      // outside the unit's sandbox, above all.
      {"zirovod-host", "org.freedesktop.login1.set-self-linger", nullptr, nullptr, false},
      {"zirovod-host", "org.freedesktop.login1.inhibit-delay-shutdown", nullptr, nullptr, false},
      // The panel programs: the reboot (reboot.target), the clock through its
      // unit, the zone, the network's reload; not NTP, not the wall message.
      {"lumivane-panel", "org.freedesktop.systemd1.manage-units", "reboot.target", "start", true},
      {"lumivane-panel", "org.freedesktop.systemd1.manage-units", "reboot.target", "stop", false},
      {"lumivane-panel", "org.freedesktop.systemd1.manage-units", "poweroff.target", "start", false},
      {"lumivane-panel", "org.freedesktop.systemd1.manage-units", "lumivane-clock@1765900000.service",
       "start", true},
      {"lumivane-panel", "org.freedesktop.systemd1.manage-units", "watchdog.service", "stop", false},
      {"lumivane-panel", "org.freedesktop.timedate1.set-time", nullptr, nullptr, false},
      {"lumivane-panel", "org.freedesktop.timedate1.set-timezone", nullptr, nullptr, true},
      {"lumivane-panel", "org.freedesktop.timedate1.set-ntp", nullptr, nullptr, false},
      {"lumivane-panel", "org.freedesktop.timedate1.set-local-rtc", nullptr, nullptr, false},
      {"lumivane-panel", "org.freedesktop.login1.reboot", nullptr, nullptr, false},
      {"lumivane-panel", "org.freedesktop.login1.set-wall-message", nullptr, nullptr, false},
      {"lumivane-panel", "org.freedesktop.network1.reload", nullptr, nullptr, true},
      {"lumivane-panel", "org.freedesktop.network1.reconfigure", nullptr, nullptr, false},
      {"lumivane-panel", "org.freedesktop.login1.set-self-linger", nullptr, nullptr, false},
      // Anyone else: nothing.
      {"nobody", "org.freedesktop.systemd1.manage-units", "lumivane-clock@1765900000.service", "start",
       false},
      {"nobody", "org.freedesktop.network1.reload", nullptr, nullptr, false},
  };
  // polkitd takes details only from a trusted caller: root asks about a
  // process of the user (a sleep), one line of answers per case.
  std::map<std::string, std::string> scripts;
  for (const auto& row : cases) {
    std::string& script = scripts[row.user];
    if (script.empty()) {
      script = std::string("setpriv --reuid=") + row.user + " --regid=$(id -g " + row.user +
               ") --init-groups sleep 600 & p=$!\n"
               "until [ \"$(stat -c %U /proc/$p)\" = " +
               row.user + " ]; do sleep 0.05; done\n";
    }
    script += std::string("pkcheck --action-id ") + row.action;
    if (row.unit) script += std::string(" --detail unit ") + row.unit + " --detail verb " + row.verb;
    script += " --process $p >/dev/null 2>&1; echo $?\n";
  }
  std::map<std::string, std::vector<std::string>> answers;
  for (auto& [user, script] : scripts) {
    const CommandResult answer = Shell(script + "kill $p\n");
    answers[user] = Lines(answer.output);
  }
  std::map<std::string, size_t> next;
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.user) + ": " + row.action +
                 (row.unit ? std::string(" ") + row.unit + " " + row.verb : ""));
    const std::vector<std::string>& lines = answers[row.user];
    const size_t at = next[row.user]++;
    ASSERT_LT(at, lines.size());
    // 0: authorized; 1: not; 2: only with authentication, which no panel
    // program can give.
    EXPECT_EQ(lines[at] == "0", row.allowed) << "pkcheck answered " << lines[at];
  }
  // The clock's unit as the host starts it, for a moment timedated refuses
  // before it would set anything (0 is no absolute time): systemd starts it
  // for the host's user, and in its sandbox timedatectl reaches timedated.
  // Another user may not start it.
  // (The journal takes the unit's output a moment after it ended.)
  Shell("runuser -u zirovod-host -- systemctl start lumivane-clock@0.service");
  std::string said;
  EXPECT_TRUE(test_support::WaitUntil(
      [&] {
        said = Shell("journalctl --no-pager -o cat -u lumivane-clock@0.service").output;
        return said.find("Failed to set time: Invalid absolute time") != std::string::npos;
      },
      kServiceLimit))
      << said;
  const CommandResult stranger = Shell("runuser -u nobody -- systemctl start lumivane-clock@0.service");
  EXPECT_NE(stranger.status, 0);
  EXPECT_EQ(stranger.output.find("Invalid absolute time"), std::string::npos) << stranger.output;
  // And through timedated itself: the host's user cannot change the zone.
  const CommandResult zone = Shell(
      "runuser -u zirovod-host -- timedatectl set-timezone Europe/Berlin; "
      "readlink /etc/localtime");
  EXPECT_EQ(zone.output.find("Europe/Berlin"), std::string::npos) << zone.output;
}

// A desktop that keeps no panel's pairing code.
class NoPairingCodesKept : public devicelink::PairingCodeStore {
 public:
  bool Load(std::uint32_t, std::string*) override { return false; }
  void Save(std::uint32_t, const std::string&) override {}
  void Forget(std::uint32_t) override {}
};

// The project the desktop deploys: the demo, logging over UDP (to the
// desktop's end of the network), whose start commits the panel's network
// settings: the committed address, or, when the panel has it already, the
// next one, with a name server.
std::string MakeProject(const std::string& folder) {
  fs::copy(LV_DEMO_PROJECT, folder, fs::copy_options::recursive);
  std::ifstream in(folder + "/Config.xml");
  std::stringstream config;
  config << in.rdbuf();
  in.close();
  std::string text = std::regex_replace(config.str(), std::regex("<UDPLogging Type=\"Bool\">false"),
                                        "<UDPLogging Type=\"Bool\">true");
  std::ofstream(folder + "/Config.xml") << text;
  std::ofstream(folder + "/lumivane/js/global.js", std::ios::app)
      << "\nMain = function () {\n"
         "\tvar next = RazurOduzi.IPAddress == \"10.232.1.3\" ? \"10.232.1.4\" : \"10.232.1.3\";\n"
         "\tRazurOduzi.DHCP = false;\n"
         "\tRazurOduzi.IPAddress = next;\n"
         "\tRazurOduzi.Subnet = \"255.255.255.0\";\n"
         "\tRazurOduzi.Gateway = \"10.232.1.1\";\n"
         "\tRazurOduzi.DNS1 = \"10.232.1.53\";\n"
         "\tRazurOduzi.Log(\"Commit of \" + next + \" answered \" + RazurOduzi.CommitIPSettings());\n"
         "};\n";
  return text;
}

// The panel's log lines, as it broadcasts them (UDP logging on), received
// at the desktop's end of the network.
class UdpLog {
 public:
  UdpLog() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kUdpLogPort);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~UdpLog() { ::close(fd_); }
  bool bound() const { return bound_; }
  // Waits until a line holding `text` came; what came meanwhile is kept.
  bool WaitFor(const std::string& text) {
    return test_support::WaitUntil(
        [&] {
          char buffer[4096];
          ssize_t n;
          while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
            received_.append(buffer, static_cast<size_t>(n)) += "\n";
          return received_.find(text) != std::string::npos;
        },
        kServiceLimit);
  }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::string received_;
};

// The whole of a panel's life from its first deploy: the deploy, the
// project's start with its commit, a commit that networkd cannot take, and
// the watchdog's restart of a killed kestro.
TEST_F(BootedPanelTest, ADeployLandsTheProjectAndItsCommitGivesTheLinkItsAddress) {
  test_support::TempFolder desktop("lv-booted-desktop");
  test_support::ScopedVariable desktopRegistry("LUMIVANE_REGISTRY_DIR", desktop.path());
  const std::string project = desktop.path() + "/demo";
  const std::string config = MakeProject(project);
  const std::string programSum = "sha256sum < /opt/lumivane/kestro";
  const CommandResult packaged =
      RunCommand({"sh", "-c", std::string("tar -xOf '") + LV_PANEL_PACKAGE + "' kestro | sha256sum"}, 60s);
  ASSERT_EQ(packaged.status, 0) << packaged.output;
  // The installed kestro is the build's own (with its symbols), not the
  // package's.
  ASSERT_NE(Shell(programSum).output, packaged.output);
  CommandResult code = Shell("runuser -u zirovod-host -- /usr/lib/lumivane/zirovod-host --pairing-code");
  ASSERT_EQ(code.status, 0) << code.output;
  const std::string pairingCode = Trimmed(code.output);

  InNetwork network(panel_->NetworkNamespace());
  ASSERT_TRUE(network.entered());
  UdpLog log;
  ASSERT_TRUE(log.bound());

  // 1. The deploy, with the upgrade on, as the deploy window makes it.
  deploy_test::DialogUpgrade deploy(
      [pairingCode] {
        devicelink::EthDeployOptions options;
        options.discovery.quietMs = 2000;
        options.store = std::make_shared<NoPairingCodesKept>();
        options.pairingCode = [pairingCode](const std::string&, std::uint32_t, std::string* out) {
          *out = pairingCode;
          return true;
        };
        devicelink::DeployTransports transports;
        transports.ethernet = new devicelink::CEthDeploy(options);
        return transports;
      },
      project, LV_PANEL_PACKAGE);
  ASSERT_NO_FATAL_FAILURE(
      deploy.Run(10min, [] { return Shell("journalctl -u zirovod-host --no-pager | tail -n 30").output; }));
  // The start of the application is the sequence's last request, sent as
  // it completes: the thread stays until the application runs.
  std::string running;
  EXPECT_TRUE(ShellUntil("systemctl is-active watchdog.service", "active", &running)) << running;
  EXPECT_TRUE(ShellUntil("pidof -q kestro && echo running", "running", &running));
  deploy.Stop();

  // The project's files and folders belong to the host and the data
  // folder's group, which both may read and write, and no one else.
  const CommandResult landed = Shell(
      "cd '/var/lib/lumivane/Razuroduzi Files' && find . -mindepth 1 -name '.*' -prune -o -printf '%M %u:%g "
      "%p\\n' | sort -k3");
  ASSERT_EQ(landed.status, 0) << landed.output;
  size_t files = 0;
  for (const std::string& line : Lines(landed.output)) {
    SCOPED_TRACE(line);
    if (line.rfind("d", 0) == 0) {
      EXPECT_EQ(line.substr(0, 10), "drwxrws---");
    } else {
      ++files;
      EXPECT_EQ(line.substr(0, 10), "-rw-rw----");
    }
    EXPECT_NE(line.find(" zirovod-host:lumivane "), std::string::npos);
  }
  EXPECT_GE(files, 10u) << landed.output;
  EXPECT_EQ(Shell("cat '/var/lib/lumivane/Razuroduzi Files/Config.xml'").output, config);
  // The programs are the package's now, still the host's.
  EXPECT_EQ(Shell(programSum).output, packaged.output);
  EXPECT_EQ(Trimmed(Shell("stat -c %U:%G /opt/lumivane/kestro").output), "zirovod-host:zirovod-host");

  // 2. The application the deploy started again runs the project, whose
  // start commits the settings: networkd gives the link its address.
  EXPECT_TRUE(log.WaitFor(std::string("Commit of ") + kCommittedAddress + " answered"))
      << log.received() << Shell("journalctl -u watchdog --no-pager | tail -n 30").output;
  EXPECT_NE(log.received().find(std::string("Commit of ") + kCommittedAddress + " answered 1"),
            std::string::npos)
      << log.received();
  std::string address;
  EXPECT_TRUE(ShellUntil(std::string("ip -4 -o addr show dev ") + kInterface + " | awk '{ print $4 }'",
                         std::string(kCommittedAddress) + "/24", &address))
      << address << "\n"
      << Shell("networkctl status --no-pager host0; ls -l /etc/lumivane/network").output;
  // Its name server reaches the resolver.
  std::string servers;
  EXPECT_TRUE(ShellUntil(std::string("resolvectl dns ") + kInterface + " 2>&1 | sed 's/^Link .*: //'",
                         "10.232.1.53", &servers))
      << servers;

  // 3. A file networkd cannot read (its folder closed to others): the next
  // start's commit answers 0, and the file is put back.
  ASSERT_EQ(Shell("chmod 0750 /etc/lumivane/network && systemctl restart watchdog.service").status, 0);
  EXPECT_TRUE(log.WaitFor("Commit of 10.232.1.4 answered")) << log.received();
  EXPECT_NE(log.received().find("Commit of 10.232.1.4 answered 0"), std::string::npos) << log.received();
  EXPECT_NE(Shell("cat /etc/lumivane/network/10-host0.network").output.find(kCommittedAddress),
            std::string::npos);
}

// The script run again (an upgrade by hand) installs the build's programs
// over those of the deploy's upgrade, and the units run the new ones (the
// link host's restarted, the application's started again). What it writes
// in the data folder, which the panel programs' user writes too, it writes
// as that user: a link the user put there for the settings' new file
// leads root nowhere.
TEST_F(BootedPanelTest, RunningTheScriptAgainRunsTheProgramsItInstalled) {
  // The application is stopped meanwhile, so that it writes its settings
  // over nobody's.
  const CommandResult planted = Shell(
      "set -e\n"
      "systemctl stop watchdog.service\n"
      "printf 'root alone\\n' > /etc/lv-victim && chmod 0600 /etc/lv-victim\n"
      "cd /var/lib/lumivane\n"
      "setpriv --reuid=lumivane-panel --regid=lumivane-panel --groups=lumivane sh -c '"
      "ln -s /etc/lv-victim local-machine.registry.new && "
      "sed -i \"/^.Software.Lumivane.RazurOduzi.Network.$/,/^\\\"Interface/d\" local-machine.registry'\n"
      "! grep -q 'RazurOduzi.Network' local-machine.registry\n");
  ASSERT_EQ(planted.status, 0) << planted.output;
  const CommandResult again =
      Shell("sh /root/lumivane/packaging/install-panel.sh --interface host0 /root/lumivane/panel", 300s);
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(Shell("stat -c '%U %a' /etc/lv-victim; cat /etc/lv-victim").output, "root 600\nroot alone\n");
  EXPECT_EQ(
      Shell("grep -c -x -F -e '[Software\\Lumivane\\RazurOduzi\\Network]' -e '\"Interface\"=sz:\"host0\"' "
            "/var/lib/lumivane/local-machine.registry")
          .output,
      "2\n");
  EXPECT_EQ(Shell("cmp /opt/lumivane/kestro /root/lumivane/panel/kestro && echo same").output, "same\n");
  for (const char* program :
       {"/opt/lumivane/kestro", "/opt/lumivane/watchdog", "/usr/lib/lumivane/zirovod-host"}) {
    SCOPED_TRACE(program);
    // A program replaced under a running process is "(deleted)" there.
    const std::string name = fs::path(program).filename().string();
    std::string running;
    EXPECT_TRUE(ShellUntil("readlink /proc/$(pidof -s " + name + ")/exe", program, &running)) << running;
  }
}

// The watchdog starts a kestro that was killed again, in its unit, as the
// panel programs' user.
TEST_F(BootedPanelTest, TheWatchdogRestartsAKilledKestroUnderItsUnit) {
  const std::string running =
      "for p in $(pidof kestro); do echo \"$(stat -c %U /proc/$p) "
      "$(grep -o '[^/]*\\.service' /proc/$p/cgroup | tail -n 1)\"; done";
  std::string last;
  ASSERT_TRUE(ShellUntil(running, "lumivane-panel watchdog.service", &last)) << last;
  const std::string killed = Trimmed(Shell("pidof kestro").output);
  ASSERT_EQ(Shell("kill -9 " + killed).status, 0);
  EXPECT_TRUE(test_support::WaitUntil(
      [&] {
        const std::string now = Trimmed(Shell("pidof kestro").output);
        return !now.empty() && now != killed &&
               Trimmed(Shell(running).output) == "lumivane-panel watchdog.service";
      },
      kServiceLimit))
      << Shell("systemctl status --no-pager watchdog.service").output;
  EXPECT_EQ(Trimmed(Shell("systemctl is-active watchdog.service").output), "active");
}

// A deploy's stop of the application outlives the link host: the host
// killed after the stop (a crash, the kernel's OOM killer), its unit starts
// a new one, which starts the application again once its wait has passed.
TEST_F(BootedPanelTest, AHostKilledAfterADeployStoppedTheApplicationStartsItAgain) {
  std::string state;
  ASSERT_TRUE(ShellUntil("systemctl is-active watchdog.service", "active", &state)) << state;
  const CommandResult code =
      Shell("runuser -u zirovod-host -- /usr/lib/lumivane/zirovod-host --pairing-code");
  ASSERT_EQ(code.status, 0) << code.output;
  const std::string pairingCode = Trimmed(code.output);
  {
    InNetwork network(panel_->NetworkNamespace());
    ASSERT_TRUE(network.entered());
    devicelink::EthDeployOptions options;
    options.discovery.quietMs = 2000;
    options.store = std::make_shared<NoPairingCodesKept>();
    options.pairingCode = [pairingCode](const std::string&, std::uint32_t, std::string* out) {
      *out = pairingCode;
      return true;
    };
    devicelink::CEthDeploy target(options);
    std::vector<std::u16string> devices;
    target.EnumDevices(devices);
    ASSERT_FALSE(devices.empty());
    ASSERT_TRUE(target.Connect(devices.front()));
    // The deploy's stop, as its upgrade makes it.
    DWORD outputSize = 0;
    BYTE* output = nullptr;
    ASSERT_EQ(target.Invoke(u"\\temp\\Reapex.dll", u"CeReapex", 0, nullptr, &outputSize, &output, nullptr),
              0);
    ASSERT_TRUE(ShellUntil("systemctl is-active watchdog.service", "inactive", &state)) << state;
    ASSERT_EQ(Shell("systemctl kill --signal=KILL zirovod-host.service").status, 0);
  }
  EXPECT_TRUE(ShellUntil("systemctl is-active watchdog.service", "active", &state))
      << state << Shell("journalctl -u zirovod-host --no-pager | tail -n 30").output;
  EXPECT_NE(Shell("journalctl -u zirovod-host --no-pager").output.find("was stopped for a deploy at"),
            std::string::npos);
}

}  // namespace
}  // namespace packaging_test
