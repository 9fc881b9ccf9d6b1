/*
 * Answers questions about other processes from the files of a process list such as /proc: which
 * numbered entries run a given program, and whether a control group file places a process under a
 * named unit. FindProcessesOfProgram keeps the numeric entries through ParseProcessId and tests
 * each one with IsProcessOfProgram.
 */
#include "platform/kernel/process_lookup.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string_view>

namespace platform {

std::string ReadProcessLink(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  // readlink writes no terminator, so the string is built from the count it returns; a failure or
  // an empty target gives an empty string.
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

bool ParseProcessId(const char* text, pid_t* pid) {
  if (!*text) return false;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    // Refusing once the value passes the bound, before taking another digit, keeps the long from
    // overflowing; any non-digit, as in "self", refuses the whole name.
    if (*p < '0' || *p > '9' || value > 0x7FFFFFF) return false;
    value = value * 10 + (*p - '0');
  }
  if (value <= 0) return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

std::string OwnProgramFolder() {
  const std::string self = ReadProcessLink("/proc/self/exe");
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  return self.substr(0, slash);
}

bool IsProcessOfProgram(const std::string& procRoot, pid_t pid, const std::string& program) {
  const std::string base = procRoot + "/" + std::to_string(pid);
  const std::string executable = ReadProcessLink(base + "/exe");
  if (!executable.empty()) {
    // Without a slash, rfind gives npos and npos + 1 is 0, so the whole link is the name;
    // "/usr/bin/app (deleted)" becomes "app".
    std::string name = executable.substr(executable.rfind('/') + 1);
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.size() > kDeleted.size() &&
        name.compare(name.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      name.resize(name.size() - kDeleted.size());
    }
    return name == program;
  }
  // The executable of a process of another user, or of a kernel thread,
  // cannot be read: its command name is all there is.
  std::ifstream comm(base + "/comm");
  std::string name;
  if (!std::getline(comm, name)) return false;
  return name == program;
}

bool FindProcessesOfProgram(const std::string& procRoot, const std::string& program,
                            std::vector<pid_t>* found) {
  found->clear();
  DIR* dir = ::opendir(procRoot.c_str());
  if (!dir) return false;
  const pid_t self = ::getpid();
  std::vector<pid_t> pids;
  while (dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    if (ParseProcessId(entry->d_name, &pid) && pid != self) pids.push_back(pid);
  }
  ::closedir(dir);
  for (pid_t pid : pids) {
    if (IsProcessOfProgram(procRoot, pid, program)) found->push_back(pid);
  }
  return true;
}

bool InUnitGroup(const std::string& cgroupFile, const std::string& unit) {
  std::ifstream in(cgroupFile);
  const std::string part = "/" + unit;
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.rfind(':');
    const std::string group = colon == std::string::npos ? line : line.substr(colon + 1);
    const std::size_t at = group.find(part);
    // The match must end the group or be followed by "/", so "/a.service" matches
    // ".../a.service/sub" but not ".../a.service-old".
    if (at != std::string::npos && (at + part.size() == group.size() || group[at + part.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace platform
