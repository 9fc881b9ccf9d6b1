#include "platform/device/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/device/quoted_text.h"

extern char** environ;

namespace platform::device {

bool SplitCommandLine(const std::string& line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      if (i + 1 == line.size()) {
        if (error) *error = "the command line " + QuotedText(line) + " ends with a backslash";
        return false;
      }
      word.push_back(line[++i]);
      inWord = true;
    } else if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (quoted) {
    if (error) *error = "the command line " + QuotedText(line) + " has a quote that is not closed";
    return false;
  }
  if (inWord) words->push_back(word);
  return true;
}

std::string CommandOutcome::Describe(const std::vector<std::string>& words) const {
  const std::string name = QuotedText(words.empty() ? std::string() : words[0]);
  if (!started) return name + " could not be started: " + std::strerror(startError);
  if (timedOut) {
    const auto ms = limit.count();
    const std::string within = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return name + " did not finish within " + within + " and was ended";
  }
  if (exited) return name + " ended with status " + std::to_string(exitStatus);
  if (signal == 0) return name + " ended, its status unknown";
  return name + " was ended by signal " + std::to_string(signal);
}

namespace {

// Waits up to `limit` (none: for ever) for the process behind `pidfd` to
// end, ticking meanwhile; true when it has.
bool WaitForEnd(int pidfd, std::optional<std::chrono::milliseconds> limit, const WaitTick& whileWaiting) {
  using Clock = std::chrono::steady_clock;
  const auto end = limit ? Clock::now() + *limit : Clock::time_point::max();
  const bool ticks = whileWaiting.tick && whileWaiting.every.count() > 0;
  auto nextTick = ticks ? Clock::now() + whileWaiting.every : Clock::time_point::max();
  for (;;) {
    const auto now = Clock::now();
    if (ticks && now >= nextTick) {
      whileWaiting.tick();
      nextTick = now + whileWaiting.every;
    }
    const auto until = std::min(end, nextTick);
    int timeout = -1;
    if (until != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }
    pollfd fd{pidfd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0 && Clock::now() >= end) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Starts the program with none of the application's files or sockets.
int StartPlain(std::vector<char*>& argv, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const int error = posix_spawnp(pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// The program's file: a name with a slash as it is, any other looked up in
// PATH as execvp does. Empty, with errno, when there is none.
std::string ProgramFile(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  int error = ENOENT;
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (errno == EACCES) error = EACCES;
    start = end + 1;
  }
  errno = error;
  return std::string();
}

// Starts a program in a process group of its own that ends with this
// process: the kernel kills it (SIGKILL) when the thread that started it
// goes, so that nothing it was doing (a network reload, a calibration
// screen) runs on unwatched after the application was killed. Its start
// failure comes back through a pipe that its exec closes.
int StartTied(std::vector<char*>& argv, pid_t* pid) {
  const std::string file = ProgramFile(argv[0]);
  if (file.empty()) return errno;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (child == 0) {
    // Only system calls from here: the parent may have other threads.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the line above.
    if (::getppid() != parent) ::_exit(127);
    ::syscall(SYS_close_range, 3, report[1] - 1, 0);
    ::syscall(SYS_close_range, report[1] + 1, ~0U, 0);
    ::execve(file.c_str(), argv.data(), environ);
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  *pid = child;
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  return 0;
}

}  // namespace

CommandOutcome RunAndWait(const std::vector<std::string>& words,
                          std::optional<std::chrono::milliseconds> limit, const WaitTick& whileWaiting) {
  CommandOutcome outcome;
  if (words.empty()) {
    outcome.startError = ENOENT;
    return outcome;
  }
  std::vector<std::string> args = words;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // A bounded program, and one the caller waits on while showing it lives
  // (a calibration screen waiting for the user), goes with this process.
  const bool tied = limit || whileWaiting.tick;
  const int error = tied ? StartTied(argv, &pid) : StartPlain(argv, &pid);
  if (error != 0) {
    outcome.startError = error;
    return outcome;
  }
  outcome.started = true;

  if (tied) {
    // The end is waited for here, with its ticks and within its limit; the
    // status is collected below.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const bool ended = pidfd >= 0 && WaitForEnd(pidfd, limit, whileWaiting);
    if (pidfd >= 0) ::close(pidfd);
    if (!ended && pidfd >= 0 && limit) {
      // Its time is up: the group goes, and is collected below at once.
      ::kill(-pid, SIGKILL);
      outcome.timedOut = true;
      outcome.limit = *limit;
    }
  }

  int status = 0;
  pid_t done = 0;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid) {
    // Someone else reaped it: its end is known, its status is not.
    outcome.exited = false;
    outcome.signal = 0;
    return outcome;
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace platform::device
