// Program starts for the desktop's deploy: the panel's own programs that a
// deploy needs, the panel application and the watchdog, from the program
// folder, and nothing else. The desktop names them as its old system did
// ("\NANDFLASH\Razuroduzi Files\Kestro.exe": a folder, which does not
// count, the ending ".exe" and any letter case), and gives no words: a
// start with any command-line word is refused, so that no peer can hand a
// program a root, a folder or a port of its choosing.
//
// Threads: any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace devicelink::host {

// The programs a start may run, by their names in the program folder.
inline constexpr const char* kStartablePrograms[] = {"kestro", "watchdog"};

class ProgramStarter {
 public:
  explicit ProgramStarter(std::string programFolder) : folder_(std::move(programFolder)) {}
  // 0, or the platform error: kAccessDenied for a program that is not one
  // of the startable ones or a command line with words in it, the error of
  // a program that is missing or fails to start.
  std::uint32_t Start(const std::u16string& program, const std::u16string& commandLine);
  // Collects the programs that have ended (without waiting).
  void Reap();

 private:
  const std::string folder_;
  std::mutex lock_;
  std::vector<pid_t> running_;
};

}  // namespace devicelink::host
