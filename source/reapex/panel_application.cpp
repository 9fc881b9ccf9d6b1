/*
 * Finds the panel application among the running processes and gives back a process descriptor for
 * it. Candidates of the application's program name come from /proc. IsPanelApplication accepts one
 * by its unit's control group when a unit is named, otherwise by effective user and by the folder
 * of its executable. OpenPanelApplication checks a candidate, opens a descriptor, then checks
 * again, so that a reused id cannot pass.
 */
#include "reapex/panel_application.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/kernel/process_lookup.h"

namespace reapex {

namespace {

// Empty when the path cannot be resolved, and an empty folder makes IsPanelApplication refuse
// every process.
std::string ApplicationRealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The effective user of process `pid`, from its status; false when it
// cannot be read.
bool EffectiveUser(const std::string& procRoot, pid_t pid, uid_t* user) {
  std::ifstream status(procRoot + "/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The status line "Uid:" lists the real user first and the effective user second; only the
    // second is kept.
    if (line.compare(0, 4, "Uid:") != 0) continue;
    unsigned long real = 0, effective = 0;
    if (std::sscanf(line.c_str() + 4, "%lu %lu", &real, &effective) != 2) return false;
    *user = static_cast<uid_t>(effective);
    return true;
  }
  return false;
}

}  // namespace

bool IsPanelApplication(const Services& services, const std::string& realFolder, pid_t pid,
                        const std::string& procRoot) {
  if (!platform::IsProcessOfProgram(procRoot, pid, services.applicationProgram)) return false;
  if (!services.panelUnit.empty())
    return platform::InUnitGroup(procRoot + "/" + std::to_string(pid) + "/cgroup", services.panelUnit);
  uid_t user = 0;
  if (!EffectiveUser(procRoot, pid, &user) || user != ::geteuid()) return false;
  const std::string executable = platform::ReadProcessLink(procRoot + "/" + std::to_string(pid) + "/exe");
  // Cuts the executable's name off its path, so "/opt/p/kestro" leaves "/opt/p"; a slash at 0
  // keeps "/".
  const std::size_t slash = executable.rfind('/');
  return !realFolder.empty() && slash != std::string::npos &&
         executable.substr(0, slash == 0 ? 1 : slash) == realFolder;
}

int OpenPanelApplication(const Services& services, pid_t* pid) {
  std::vector<pid_t> found;
  if (!platform::FindProcessesOfProgram("/proc", services.applicationProgram, &found)) return -1;
  const std::string folder = ApplicationRealPath(services.programFolder);
  for (pid_t candidate : found) {
    if (!IsPanelApplication(services, folder, candidate)) continue;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, candidate, 0));
    // Only the first accepted candidate is tried: a failed open or a failed second check gives -1
    // without looking at the rest.
    if (pidfd < 0) return -1;
    if (IsPanelApplication(services, folder, candidate)) {
      *pid = candidate;
      return pidfd;
    }
    ::close(pidfd);
    return -1;
  }
  return -1;
}

}  // namespace reapex
