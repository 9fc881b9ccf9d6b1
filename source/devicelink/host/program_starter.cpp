#include "devicelink/host/program_starter.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "devicelink/host/sync_operation.h"
#include "platform/base/strings.h"
#include "platform/device/service_manager.h"

extern char** environ;

namespace devicelink::host {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The startable program a requested name means ("Kestro.exe" is kestro),
// or nothing.
std::string StartableName(const std::u16string& program) {
  std::string name = platform::ToUtf8(program);
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  name = Lower(name);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  for (const char* startable : kStartablePrograms) {
    if (name == startable) return name;
  }
  return std::string();
}

}  // namespace

std::uint32_t ProgramStarter::Start(const std::u16string& program, const std::u16string& commandLine) {
  Reap();
  const std::string name = StartableName(program);
  if (name.empty()) return error::kAccessDenied;
  if (commandLine.find_first_not_of(u" \t\r\n") != std::u16string::npos) return error::kAccessDenied;

  // The application's unit: the manager starts it (the watchdog and with
  // it the application), and nothing is run here.
  if (!panelUnit_.empty()) {
    if (!manager_) return error::kAccessDenied;
    std::string failure;
    const int result = manager_->StartUnit(panelUnit_, &failure);
    if (result != 0 && log_) log_(failure);
    return result == 0 ? 0 : ErrorFromErrno(result);
  }

  // The file of that name in the program folder, or the one whose name
  // differs from it only in letter case.
  std::string file = name;
  struct stat status {};
  if (::stat((folder_ + "/" + file).c_str(), &status) != 0) {
    if (DIR* folder = ::opendir(folder_.c_str())) {
      while (const dirent* entry = ::readdir(folder)) {
        if (Lower(entry->d_name) == name) {
          file = entry->d_name;
          break;
        }
      }
      ::closedir(folder);
    }
  }
  const std::string path = folder_ + "/" + file;
  if (::stat(path.c_str(), &status) != 0) return ErrorFromErrno(errno);
  if (!S_ISREG(status.st_mode) || ::access(path.c_str(), X_OK) != 0) return error::kAccessDenied;

  std::vector<char*> argv = {file.data(), nullptr};
  // The program starts with no signal blocked and every signal at its
  // default, whatever the daemon set for itself (it blocks SIGTERM to take
  // it on one thread, and ignores SIGPIPE).
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  if (result != 0) return ErrorFromErrno(result);
  std::lock_guard<std::mutex> guard(lock_);
  running_.push_back(pid);
  return 0;
}

void ProgramStarter::Reap() {
  std::lock_guard<std::mutex> guard(lock_);
  running_.erase(std::remove_if(running_.begin(), running_.end(),
                                [](pid_t pid) {
                                  int status = 0;
                                  return ::waitpid(pid, &status, WNOHANG) != 0;
                                }),
                 running_.end());
}

}  // namespace devicelink::host
