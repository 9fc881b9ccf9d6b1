// The application the watchdog keeps running: where its program is, how a
// running one is recognised, and the process itself, started here or found
// running, watched through a process descriptor (pidfd) so that its end
// wakes a poll and its id can never be taken for a later process's.
//
// Threads: one thread at a time.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace watchdog {

// The folder of the running program's own executable (from /proc/self/exe),
// without a trailing slash; empty when it cannot be read.
std::string OwnProgramFolder();

// Whether a process is the application: the file name of its executable is
// exactly `program` (when the executable's link can be read), else its
// command name is exactly `program`. Never a part of a longer name. (An
// executable replaced while it runs still counts by its name.) The lookup
// itself is the platform's (platform/kernel/process_lookup.h), shared with
// the helper library that stops the application.
bool IsApplicationProcess(const std::string& procFolder, pid_t pid, const std::string& program);

// The processes of `program` in `procRoot` (normally "/proc"), this process
// left out. False when the process list cannot be read at all.
bool FindApplicationProcesses(const std::string& procRoot, const std::string& program,
                              std::vector<pid_t>* found);

// The process that holds the flock lock on `path`, as `locksFile` (normally
// "/proc/locks") lists it; none when nobody holds it or it cannot be told.
std::optional<pid_t> FindLockHolder(const std::string& locksFile, const std::string& path);

class ApplicationProcess {
 public:
  ApplicationProcess() = default;
  ~ApplicationProcess();  // forgets it (a child is reaped when it has ended)
  ApplicationProcess(const ApplicationProcess&) = delete;
  ApplicationProcess& operator=(const ApplicationProcess&) = delete;

  // Starts `path` with `arguments` as a child of this process, in this
  // process's environment with `environment` ("NAME=value") in place of
  // its own values of those names. False, with the reason, when it cannot
  // be started.
  bool Start(const std::string& path, const std::vector<std::string>& arguments, std::string* error,
             const std::vector<std::string>& environment = {});
  // Watches the running process `pid`. False when it is gone or cannot be
  // watched.
  bool Attach(pid_t pid, std::string* error);
  // Lets go of the process (it runs on); a child that has ended is reaped,
  // one still running (killed but not dead yet, say) is reaped by a later
  // Start, Attach or Forget once it has ended.
  void Forget();

  bool IsWatched() const { return pidfd_ >= 0; }
  pid_t Pid() const { return pid_; }
  // Readable once the process has ended; -1 when nothing is watched.
  int Fd() const { return pidfd_; }
  bool HasEnded() const;
  // Ends it at once (SIGKILL); false when nothing is watched or it is gone.
  bool Kill();

 private:
  pid_t pid_ = 0;
  int pidfd_ = -1;
  bool child_ = false;
  // Children let go of before they ended: reaped as they end.
  std::vector<pid_t> unreaped_;
};

}  // namespace watchdog
