#include "reapex/panel_application.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/kernel/local_bus.h"
#include "platform/kernel/local_bus_wire.h"
#include "platform/kernel/process_lookup.h"

namespace reapex {

namespace {

std::string ApplicationRealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The effective user of process `pid`, from its status; false when it
// cannot be read.
bool EffectiveUser(const std::string& procRoot, pid_t pid, uid_t* user) {
  std::ifstream status(procRoot + "/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 4, "Uid:") != 0) continue;
    unsigned long real = 0, effective = 0;
    if (std::sscanf(line.c_str() + 4, "%lu %lu", &real, &effective) != 2) return false;
    *user = static_cast<uid_t>(effective);
    return true;
  }
  return false;
}

// Whether process `pid` lies in the control group of `unit`.
bool InUnit(const std::string& procRoot, pid_t pid, const std::string& unit) {
  std::ifstream in(procRoot + "/" + std::to_string(pid) + "/cgroup");
  const std::string part = "/" + unit;
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.rfind(':');
    const std::string group = colon == std::string::npos ? line : line.substr(colon + 1);
    const std::size_t at = group.find(part);
    if (at != std::string::npos && (at + part.size() == group.size() || group[at + part.size()] == '/'))
      return true;
  }
  return false;
}

// "bus-<pid>-<thread id>": a listener of process `pid`.
bool IsListenerOf(const std::string& name, pid_t pid) {
  const std::string prefix = "bus-" + std::to_string(pid) + "-";
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) return false;
  return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

}  // namespace

bool IsPanelApplication(const Services& services, const std::string& realFolder, pid_t pid,
                        const std::string& procRoot) {
  if (!platform::IsProcessOfProgram(procRoot, pid, services.applicationProgram)) return false;
  if (!services.panelUnit.empty()) return InUnit(procRoot, pid, services.panelUnit);
  uid_t user = 0;
  if (!EffectiveUser(procRoot, pid, &user) || user != ::geteuid()) return false;
  const std::string executable = platform::ReadProcessLink(procRoot + "/" + std::to_string(pid) + "/exe");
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

int PostToProcess(pid_t pid, std::u16string_view name) {
  std::string packet;
  if (!platform::EncodeBusMessage(name, 0, 0, &packet)) return 0;
  const std::string folder = platform::LocalBusFolderPath();
  if (!platform::PrepareLocalBusFolder(folder, nullptr)) return 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsListenerOf(entry->d_name, pid)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  int reached = 0;
  for (const std::string& entry : names) {
    const std::string path = folder + "/" + entry;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid())
      continue;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) continue;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    int result;
    do {
      result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    // The socket is that process's own: its name alone proves nothing.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (result == 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == pid) {
      ssize_t sent;
      do {
        sent = ::send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      } while (sent < 0 && errno == EINTR);
      reached += sent == static_cast<ssize_t>(packet.size());
    }
    ::close(fd);
  }
  return reached;
}

}  // namespace reapex
