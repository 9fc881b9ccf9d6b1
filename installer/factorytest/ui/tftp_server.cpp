#include "factorytest/ui/tftp_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!workFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    if (error) *error = "\"" + words[0] + "\" could not be started: " + std::strerror(failed);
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
  kill(pid, SIGTERM);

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
    kill(pid, SIGKILL);
    do {
      done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
  }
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
