#include "platform/device/run_command.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Waits up to `limit` for the process behind `pidfd` to end; true when it
// has.
bool WaitForEnd(int pidfd, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd fd{pidfd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

CommandOutcome RunAndWait(const std::vector<std::string>& words,
                          std::optional<std::chrono::milliseconds> limit) {
  CommandOutcome outcome;
  if (words.empty()) {
    outcome.startError = ENOENT;
    return outcome;
  }
  std::vector<std::string> args = words;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The program gets none of the application's files or sockets.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // With a limit, a group of its own: what it starts ends with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (limit) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    outcome.startError = error;
    return outcome;
  }
  outcome.started = true;

  if (limit) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const bool ended = pidfd >= 0 && WaitForEnd(pidfd, *limit);
    if (pidfd >= 0) ::close(pidfd);
    if (!ended && pidfd >= 0) {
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
