// A panel booted for a test: a minimal Debian root of this machine's
// release (debootstrap, made once and kept in the build folder), booted
// under systemd-nspawn with its own systemd, system bus, polkitd,
// timedated and networkd, on a network of its own joined to the test by a
// veth pair. Nothing of it reaches the machine: the root is read-only
// beneath a memory overlay (--volatile=overlay), nspawn runs in network and
// mount namespaces of its own (with a fresh /run, so nothing it keeps there
// lands in the machine's), in a cgroup of its own, and registers nowhere;
// Halt ends the container and removes that cgroup. The container's systemd
// ends with "systemctl exit", which asks for no restart of any kernel (the
// tests' machine bar refuses it, and nspawn's container may not set the
// clock either).
//
//   std::string why;
//   if (!packaging_test::MakePanelRoot(root, packages, &why)) FAIL() << why;
//   packaging_test::BootedPanel panel(root, {{"/src/packaging", "/root/packaging"}});
//   if (!panel.Boot(&why)) FAIL() << why;
//   packaging_test::CommandResult r = panel.Shell("systemctl is-active watchdog.service");
//
// Threads: one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace packaging_test {

struct CommandResult {
  // The exit status; -1 when the command could not start or was ended at
  // its time limit.
  int status = -1;
  // Standard output and error together.
  std::string output;
};

// Runs `words` with an environment of PATH alone, bounded by `limit` (the
// command is killed then).
CommandResult RunCommand(const std::vector<std::string>& words, std::chrono::seconds limit);

// The folder of `cache` for the root of this machine's release with
// `packages`: one per release, package list and the versions this machine
// has of those packages, so that a root once made serves every later run
// (and every clone) that asks for the same, until the machine is upgraded.
// A root no run has used for a week is removed when another is made.
std::string PanelRootIn(const std::string& cache, const std::vector<std::string>& packages);

// Clears what a run cut short while it made a root in `folder` left there
// (the test's time limit kills the test, not the debootstrap it started):
// the processes working in it (debootstrap, named with the folder, and the
// dpkg and maintainer scripts it runs chrooted inside it), the file
// systems mounted inside it (proc, sys: a removal stops at them), then the
// folder. False, with the reason, when the folder stays.
bool ClearHalfMadeRoot(const std::string& folder, std::string* why);

// Makes the root in `folder` with debootstrap (variant minbase, this
// machine's release, `packages` included) unless it is there already with
// those packages; false, with the reason, when it cannot be made. The
// packages' files are dropped once installed. What a run cut short while
// making it left (a half-made root, with its mounts and processes) is
// cleared first.
bool MakePanelRoot(const std::string& folder, const std::vector<std::string>& packages, std::string* why);

class BootedPanel {
 public:
  // `binds`: folders of the machine shown read-only in the container, each
  // {machine path, container path}.
  BootedPanel(std::string root, std::vector<std::pair<std::string, std::string>> binds);
  ~BootedPanel();
  BootedPanel(const BootedPanel&) = delete;
  BootedPanel& operator=(const BootedPanel&) = delete;

  // Boots the container and waits until its systemd has started every
  // unit; false, with the reason (nspawn's own output among it), when it
  // does not come up.
  bool Boot(std::string* why);
  bool Booted() const { return leader_ > 0; }

  // Runs a shell script inside the container as root, in all its
  // namespaces, with an environment of PATH alone.
  CommandResult Shell(const std::string& script, std::chrono::seconds limit = std::chrono::seconds(60));

  // The container's network namespace as a path that setns can open, and
  // the machine's end of the veth pair in it.
  std::string NetworkNamespace() const;
  static constexpr char kHostInterface[] = "ve-lvpanel";

  // Ends the container (its systemd stops every unit and exits; one that
  // does not within its bound is killed) and removes its cgroups. False,
  // with the reason, when something of it is left.
  bool Halt(std::string* why);

  // What nspawn and the container's console said.
  std::string Log() const;

 private:
  bool FindLeader();
  std::string CgroupName() const;

  std::string root_;
  std::vector<std::pair<std::string, std::string>> binds_;
  std::string logFile_;
  std::string cgroup_;  // the unified hierarchy's folder made for nspawn
  pid_t nspawn_ = -1;
  pid_t leader_ = -1;  // the container's PID 1, as the machine sees it
};

}  // namespace packaging_test
