#include "factorytest/ui/tftp_server.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/strings.h"
#include "platform/device/run_command.h"

extern char** environ;

namespace fabrio {

std::u16string FolderOfPath(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  if (slash == std::u16string::npos) return std::u16string();
  if (slash == 0) return path.substr(0, 1);  // a file in the root folder
  return path.substr(0, slash);
}

namespace {

// The program a command's first word names: itself when it holds a slash,
// else the first executable of that name on PATH (as a shell finds it).
// Empty, with errno's reason in *reason, when there is none.
std::string FindProgram(const std::string& word, int* reason) {
  if (word.find('/') != std::string::npos) return word;
  const char* path = std::getenv("PATH");
  std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  *reason = ENOENT;
  size_t start = 0;
  for (;;) {
    const size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + word;
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      *reason = EACCES;
    }
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

// In the child between fork and exec (only calls a signal handler may
// make): every descriptor from 3 on is closed at the exec.
void CloseOthersAtExec() {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long most = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (most > 0 && most < 65536 ? most : 65536); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

bool CTftpServer::Start(const std::u16string& commandLine, const std::u16string& folder, std::string* error) {
  Stop();
  std::vector<std::string> words;
  std::string splitError;
  if (!platform::device::SplitCommandLine(platform::ToUtf8(commandLine), &words, &splitError)) {
    if (error) *error = splitError;
    return false;
  }
  if (words.empty()) {
    if (error) *error = "the command line is empty";
    return false;
  }
  std::string workFolder = platform::ToUtf8(folder);
  if (workFolder.empty()) {
    char here[4096];
    if (getcwd(here, sizeof here)) workFolder = here;
  }
  words.push_back(workFolder);

  int reason = 0;
  const std::string program = FindProgram(words[0], &reason);
  if (program.empty()) {
    if (error) *error = "\"" + words[0] + "\" could not be started: " + std::strerror(reason);
    return false;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The child reports a failed start through a pipe that the exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::string("the server could not be started: ") + std::strerror(errno);
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server ends with the utility, however the utility ends (closed,
    // killed, crashed): the system sends it SIGKILL when the thread that
    // started it (the UI thread, which lives as long as the program) is
    // gone. A utility that ended before this line was reached is noticed
    // by the parent's changed id.
    int failure = 0;
    // A process group of its own: a stop ends whatever the server started
    // (a wrapper script's real server) along with it.
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) failure = ECHILD;
    if (failure == 0 && !workFolder.empty() && ::chdir(workFolder.c_str()) != 0) failure = errno;
    if (failure == 0) {
      CloseOthersAtExec();
      ::execve(program.c_str(), argv.data(), environ);
      failure = errno;
    }
    (void)!::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report[1]);
  // Also here, so that a stop right after the start finds the group.
  if (pid > 0) ::setpgid(pid, pid);
  if (pid < 0) {
    ::close(report[0]);
    if (error) *error = std::string("the server could not be started: ") + std::strerror(errno);
    return false;
  }
  int failure = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (error) *error = "\"" + words[0] + "\" could not be started: " + std::strerror(failure);
    return false;
  }
  pid_ = pid;
  return true;
}

CTftpServer::Ending CTftpServer::Stop(std::chrono::milliseconds grace) {
  Ending ending;
  if (pid_ <= 0) return ending;
  const pid_t pid = pid_;
  pid_ = 0;
  // The server's whole process group: what it started goes with it.
  kill(-pid, SIGTERM);

  int status = 0;
  pid_t done = 0;
  const auto limit = std::chrono::steady_clock::now() + grace;
  for (;;) {
    done = waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done != 0 || std::chrono::steady_clock::now() >= limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done == 0) {
    // It ignored the request: closing must not wait for it.
    kill(-pid, SIGKILL);
    do {
      done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
  }
  // Whatever of the group outlived the server (a child that ignores
  // SIGTERM) ends too; the group's id is not reused while it has members.
  kill(-pid, SIGKILL);
  if (done != pid) return ending;
  ending.reaped = true;
  if (WIFEXITED(status)) {
    ending.exited = true;
    ending.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    ending.signal = WTERMSIG(status);
  }
  return ending;
}

}  // namespace fabrio
