#include "platform/device/run_command.h"

#include <spawn.h>
#include <sys/wait.h>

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
  if (exited) return name + " ended with status " + std::to_string(exitStatus);
  if (signal == 0) return name + " ended, its status unknown";
  return name + " was ended by signal " + std::to_string(signal);
}

CommandOutcome RunAndWait(const std::vector<std::string>& words) {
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
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    outcome.startError = error;
    return outcome;
  }
  outcome.started = true;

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
