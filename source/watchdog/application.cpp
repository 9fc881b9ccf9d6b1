#include "watchdog/application.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/kernel/process_lookup.h"

extern char** environ;

namespace watchdog {

namespace {

int OpenPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::string OwnProgramFolder() { return platform::OwnProgramFolder(); }

bool IsApplicationProcess(const std::string& procFolder, pid_t pid, const std::string& program) {
  return platform::IsProcessOfProgram(procFolder, pid, program);
}

bool FindApplicationProcesses(const std::string& procRoot, const std::string& program,
                              std::vector<pid_t>* found) {
  return platform::FindProcessesOfProgram(procRoot, program, found);
}

std::optional<pid_t> FindLockHolder(const std::string& locksFile, const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 2345 fd:01:1234567 0 EOF"; a waiter's line
  // has "->" after its number and holds nothing.
  std::ifstream locks(locksFile);
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") continue;
    if (kind != "FLOCK" || !(fields >> mode >> access >> pid >> file)) continue;
    pid_t holder = 0;
    if (file == device && platform::ParseProcessId(pid.c_str(), &holder)) return holder;
  }
  return std::nullopt;
}

ApplicationProcess::~ApplicationProcess() { Forget(); }

bool ApplicationProcess::Start(const std::string& path, const std::vector<std::string>& arguments,
                               std::string* error, const std::vector<std::string>& environment) {
  Forget();
  std::vector<std::string> words;
  words.push_back(path);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The environment: this process's, each name given replaced.
  std::vector<std::string> variables = environment;
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view name(*entry, std::strcspn(*entry, "="));
    const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& given) {
      return given.size() > name.size() && given.compare(0, name.size(), name) == 0 &&
             given[name.size()] == '=';
    });
    if (!replaced) envp.push_back(*entry);
  }
  envp.push_back(nullptr);

  // The child starts with the default signal dispositions and an empty
  // mask, whatever this program blocked for its own wait.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    if (error) *error = "cannot start \"" + path + "\": " + std::strerror(result);
    return false;
  }
  // A child stays a zombie until it is reaped, so its id cannot be reused
  // before the descriptor is made.
  const int fd = OpenPidFd(pid);
  if (fd < 0) {
    if (error) *error = "cannot watch the started process: " + std::string(std::strerror(errno));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
  }
  pid_ = pid;
  pidfd_ = fd;
  child_ = true;
  return true;
}

bool ApplicationProcess::Attach(pid_t pid, std::string* error) {
  Forget();
  const int fd = OpenPidFd(pid);
  if (fd < 0) {
    if (error) *error = "cannot watch process " + std::to_string(pid) + ": " + std::strerror(errno);
    return false;
  }
  pid_ = pid;
  pidfd_ = fd;
  child_ = false;
  return true;
}

void ApplicationProcess::Forget() {
  if (pidfd_ >= 0) {
    // A child is reaped below when it has ended; one still running (killed
    // but not dead yet, say) by a later Forget once it has, or becomes
    // init's when this program ends.
    if (child_) unreaped_.push_back(pid_);
    ::close(pidfd_);
    pidfd_ = -1;
    pid_ = 0;
    child_ = false;
  }
  // The children let go of that have ended by now (a child's id is not
  // reused before it is reaped, so the ids still name them).
  unreaped_.erase(std::remove_if(unreaped_.begin(), unreaped_.end(),
                                 [](pid_t pid) {
                                   siginfo_t info{};
                                   return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) !=
                                              0 ||
                                          info.si_pid == pid;
                                 }),
                  unreaped_.end());
}

bool ApplicationProcess::HasEnded() const {
  if (pidfd_ < 0) return true;
  pollfd fd{pidfd_, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

bool ApplicationProcess::Kill() {
  if (pidfd_ < 0) return false;
  return ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0;
}

}  // namespace watchdog
