#include "factorytest/ui/tftp_server.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// Closes the descriptors from `first` to `last`.
void CloseRange(int first, int last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0) return;
  const long most = ::sysconf(_SC_OPEN_MAX);
  const int end = std::min<long>(last, most > 0 && most < 65536 ? most - 1 : 65535);
  for (int fd = first; fd <= end; ++fd) ::close(fd);
}

// What the supervisor tells the utility, each in one write of a pipe.
struct Report {
  enum Kind : int {
    kStarted = 1,     // the server runs: value is its process id
    kExecFailed = 2,  // value is errno
    kEnded = 3,       // the server ended by itself: value is its wait status
    kStopped = 4,     // everything ended: value is the server's wait status
  };
  int kind = 0;
  int value = 0;
  // kEnded: processes it started are still there (it went into the
  // background). kStopped: the server was reaped.
  int flag = 0;
};

// Writes one report (only calls a signal handler may make).
void Tell(int fd, Report::Kind kind, int value, int flag) {
  Report report;
  report.kind = kind;
  report.value = value;
  report.flag = flag;
  while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

long NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void SleepMs(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  ::nanosleep(&pause, nullptr);
}

// Calls `act` with every child of this process (from /proc; only calls a
// signal handler may make, no allocation). Answers how many there were.
template <typename Act>
int ForEachChild(Act act) {
  const pid_t self = ::getpid();
  const int folder = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  int children = 0;
  alignas(8) char entries[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const char* entry = entries + at;
      unsigned short length = 0;
      std::memcpy(&length, entry + 16, sizeof length);  // d_reclen, after d_ino and d_off
      const char* name = entry + 19;                    // d_name, after d_type
      at += length;
      long pid = 0;
      bool digits = *name != '\0';
      for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') {
          digits = false;
          break;
        }
        pid = pid * 10 + (*c - '0');
      }
      if (!digits) continue;
      char path[64] = "/proc/";
      size_t used = 6;
      for (const char* c = name; *c && used < 50; ++c) path[used++] = *c;
      std::memcpy(path + used, "/stat", 6);
      const int stat = ::open(path, O_RDONLY | O_CLOEXEC);
      if (stat < 0) continue;
      char text[512];
      const ssize_t n = ::read(stat, text, sizeof text - 1);
      ::close(stat);
      if (n <= 0) continue;
      text[n] = '\0';
      // "pid (name) state ppid ...": the name may hold anything, so from
      // its last parenthesis.
      const char* close = nullptr;
      for (const char* c = text; *c; ++c)
        if (*c == ')') close = c;
      if (!close || close[1] != ' ' || close[2] == '\0' || close[3] != ' ') continue;
      long parent = 0;
      for (const char* c = close + 4; *c >= '0' && *c <= '9'; ++c) parent = parent * 10 + (*c - '0');
      if (parent != self) continue;
      ++children;
      act(static_cast<pid_t>(pid));
    }
  }
  ::close(folder);
  return children;
}

// The supervisor: a child of the utility that starts the server and ends
// it, and everything it started, when the utility asks (a grace period on
// `control`) or is gone however it went (`control` reaches its end). Made
// a subreaper, it inherits whatever the server leaves behind (a server
// that goes into the background, a wrapper script's children), so nothing
// of the server outlives the utility. Between fork and exit: only calls a
// signal handler may make.
[[noreturn]] void Supervise(const char* program, char* const* argv, const char* workFolder, int control,
                            int report, int graceMs) {
  // Keyboard and hang-up signals meant for the utility are not for this
  // process; the server gets the usual ones.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) ::sigaction(signal, &ignore, nullptr);
  ::sigaction(SIGCHLD, &standard, nullptr);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The server reports a failed exec through a pipe that the exec closes.
  int exec[2];
  if (::pipe2(exec, O_CLOEXEC) != 0) {
    Tell(report, Report::kExecFailed, errno, 0);
    ::_exit(127);
  }
  const pid_t server = ::fork();
  if (server == 0) {
    // A process group of its own: a stop ends whatever the server started
    // along with it.
    ::setpgid(0, 0);
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int failure = 0;
    if (*workFolder && ::chdir(workFolder) != 0) failure = errno;
    if (failure == 0) {
      CloseOthersAtExec();
      ::execve(program, argv, environ);
      failure = errno;
    }
    while (::write(exec[1], &failure, sizeof failure) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  ::close(exec[1]);
  if (server < 0) {
    Tell(report, Report::kExecFailed, errno, 0);
    ::_exit(127);
  }
  ::setpgid(server, server);
  int failure = 0;
  ssize_t got = 0;
  do {
    got = ::read(exec[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(exec[0]);
  const bool started = got != static_cast<ssize_t>(sizeof failure);
  if (started) {
    Tell(report, Report::kStarted, server, 0);
  } else {
    Tell(report, Report::kExecFailed, failure, 0);
  }

  int status = 0;
  bool reaped = false;
  const auto reap = [&] {
    pid_t done = 0;
    int ended = 0;
    while ((done = ::waitpid(-1, &ended, WNOHANG)) > 0 || (done < 0 && errno == EINTR)) {
      if (done == server) {
        status = ended;
        reaped = true;
      }
    }
    return done;  // 0: children are left; -1 (ECHILD): none
  };
  // Until the utility asks for a stop or is gone.
  bool told = !started;
  for (;;) {
    pollfd wait{control, POLLIN, 0};
    const int ready = ::poll(&wait, 1, 20);
    if (ready > 0) {
      int grace = 0;
      const ssize_t n = ::read(control, &grace, sizeof grace);
      if (n < 0 && errno == EINTR) continue;
      if (n == static_cast<ssize_t>(sizeof grace)) graceMs = grace;
      break;  // a stop, or the utility's end
    }
    reap();
    if (reaped && !told) {
      // Ended by itself: whatever it left behind is this process's now.
      Tell(report, Report::kEnded, status, ForEachChild([](pid_t) {}) > 0 ? 1 : 0);
      told = true;
    }
  }
  // SIGTERM to the server's group and to whatever it left behind (and
  // their groups), once each; after the grace period SIGKILL to all, until
  // nothing is left.
  const long killAt = NowMs() + graceMs;
  pid_t asked[128];
  int askedCount = 0;
  bool groupAsked = false;
  for (;;) {
    const bool killing = NowMs() >= killAt;
    const int signal = killing ? SIGKILL : SIGTERM;
    // The group's id stays the server's while it is not reaped.
    if (!reaped && (killing || !groupAsked)) {
      ::kill(-server, signal);
      groupAsked = true;
    }
    ForEachChild([&](pid_t child) {
      if (!killing) {
        for (int i = 0; i < askedCount; ++i)
          if (asked[i] == child) return;
        if (askedCount < 128) asked[askedCount++] = child;
      }
      ::kill(child, signal);
      // Only a group this child leads has its id.
      if (::getpgid(child) == child) ::kill(-child, signal);
    });
    if (reap() < 0) break;
    SleepMs(5);
  }
  Tell(report, Report::kStopped, status, reaped ? 1 : 0);
  ::_exit(0);
}

// Reads one report, waiting at most `waitMs` (-1: for ever). False when
// none came in that time or the supervisor is gone.
bool Hear(int fd, Report* report, int waitMs) {
  const long until = waitMs < 0 ? 0 : NowMs() + waitMs;
  for (;;) {
    const long left = waitMs < 0 ? -1 : until - NowMs();
    if (waitMs >= 0 && left < 0) return false;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, report, sizeof *report);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof *report);
  }
}

// The UDP port the server's command line has it listen on: the port of
// its "--address" (or "-a") value, "host:port" or "[address]:port", else
// TFTP's own port, 69. 0 when the value gives an address without a port
// the server would take as it is.
int CommandPort(const std::vector<std::string>& words) {
  std::string address;
  bool found = false;
  for (size_t i = 0; i < words.size(); ++i) {
    if ((words[i] == "--address" || words[i] == "-a") && i + 1 < words.size()) {
      address = words[i + 1];
      found = true;
    } else if (words[i].rfind("--address=", 0) == 0) {
      address = words[i].substr(10);
      found = true;
    }
  }
  if (!found) return 69;
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return 69;
  // An IPv6 address without brackets, or in brackets without a port.
  if (address.back() == ']' || (address.find(':') != colon && address.front() != '[')) return 69;
  const std::string port = address.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int value = std::atoi(port.c_str());
  return value > 0 && value <= 65535 ? value : 0;
}

// The lowest port an unprivileged program may listen on.
int FirstUnprivilegedPort() {
  int first = 1024;
  if (FILE* file = std::fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "re")) {
    if (std::fscanf(file, "%d", &first) != 1) first = 1024;
    std::fclose(file);
  }
  return first;
}

// Why a server that ended at once with `status` did not serve, as far as
// its status and command line tell: a server that cannot open its port
// (port 69 needs privileges an operator's program does not have) or change
// into its folder ends with 71, EX_OSERR of <sysexits.h>, as tftpd-hpa
// does, saying why only to the system log.
std::string WhyEndedAtOnce(int status, const std::vector<std::string>& words) {
  const std::string ended = "it ended at once with status " + std::to_string(status);
  if (status != 71) return "the TFTP server did not start: " + ended;
  const int port = CommandPort(words);
  if (port == 0) {
    return "the TFTP server could not open its port or its folder (" + ended +
           ", an operating-system error; the system log says which)";
  }
  const std::string which = "port " + std::to_string(port);
  if (port < FirstUnprivilegedPort()) {
    return "the TFTP server could not use " + which + " (" + ended +
           ", an operating-system error): a port below " + std::to_string(FirstUnprivilegedPort()) +
           " takes root or the capability cap_net_bind_service, and another program may hold it (the "
           "system's own TFTP service, say)";
  }
  return "the TFTP server could not use " + which + " (" + ended +
         ", an operating-system error): another program may hold it";
}

}  // namespace

bool CTftpServer::Start(const std::u16string& commandLine, const std::u16string& folder, std::string* error,
                        std::chrono::milliseconds settle) {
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

  // The supervisor reads stops on a socket (its end reached: the utility
  // is gone; a socket, so that a stop sent to a supervisor that is gone
  // raises no SIGPIPE) and reports on a pipe.
  int control[2];
  int report[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    if (error) *error = std::string("the server could not be started: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(control[0]);
    ::close(control[1]);
    if (error) *error = std::string("the server could not be started: ") + std::strerror(errno);
    return false;
  }
  const int defaultGrace = 3000;
  const pid_t supervisor = ::fork();
  if (supervisor == 0) {
    // Its own process group (the keyboard's signals to the utility's group
    // do not end it before it has ended the server), and none of the
    // utility's files but its socket and pipe and standard input, output and
    // error: another server's socket kept open here would hide the
    // utility's end from that server's supervisor.
    ::setpgid(0, 0);
    const int low = std::min(control[0], report[1]);
    const int high = std::max(control[0], report[1]);
    CloseRange(3, low - 1);
    CloseRange(low + 1, high - 1);
    CloseRange(high + 1, ~0u >> 1);
    Supervise(program.c_str(), argv.data(), workFolder.c_str(), control[0], report[1], defaultGrace);
  }
  ::close(control[0]);
  ::close(report[1]);
  if (supervisor < 0) {
    ::close(control[1]);
    ::close(report[0]);
    if (error) *error = std::string("the server could not be started: ") + std::strerror(errno);
    return false;
  }
  supervisor_ = supervisor;
  control_ = control[1];
  report_ = report[0];
  Report heard;
  if (!Hear(report_, &heard, -1) || heard.kind != Report::kStarted) {
    const int failure = heard.kind == Report::kExecFailed ? heard.value : ECHILD;
    Stop();
    if (error) *error = "\"" + words[0] + "\" could not be started: " + std::strerror(failure);
    return false;
  }
  pid_ = heard.value;
  // A server that ends at once did not start; one that ends at once and
  // leaves its processes behind went into the background, where the
  // utility could neither tell whether it serves nor stop it on its own.
  if (Hear(report_, &heard, static_cast<int>(settle.count())) && heard.kind == Report::kEnded) {
    Stop();
    if (!error) return false;
    if (heard.flag) {
      *error = "the TFTP server went into the background (\"" + words[0] +
               "\" ended at once and left its processes running); it is stopped: run it in the foreground "
               "(in.tftpd: --foreground)";
    } else if (WIFEXITED(heard.value)) {
      // The command's own words, without the folder.
      *error =
          WhyEndedAtOnce(WEXITSTATUS(heard.value), std::vector<std::string>(words.begin(), words.end() - 1));
    } else {
      *error = "the TFTP server ended at once by signal " + std::to_string(WTERMSIG(heard.value));
    }
    return false;
  }
  return true;
}

CTftpServer::Ending CTftpServer::Stop(std::chrono::milliseconds grace) {
  Ending ending;
  if (supervisor_ <= 0) return ending;
  pid_ = 0;
  // The supervisor ends the server and everything it started, reaps the
  // server and reports; a supervisor that is gone has ended them already.
  const int graceMs = static_cast<int>(std::min<long long>(grace.count(), 24LL * 3600 * 1000));
  (void)!::send(control_, &graceMs, sizeof graceMs, MSG_NOSIGNAL);
  Report heard;
  bool stopped = false;
  while (Hear(report_, &heard, -1)) {
    if (heard.kind == Report::kStopped) {
      stopped = true;
      break;
    }
  }
  ::close(control_);
  ::close(report_);
  control_ = report_ = -1;
  while (::waitpid(supervisor_, nullptr, 0) < 0 && errno == EINTR) {
  }
  supervisor_ = 0;
  if (!stopped || !heard.flag) return ending;
  ending.reaped = true;
  if (WIFEXITED(heard.value)) {
    ending.exited = true;
    ending.status = WEXITSTATUS(heard.value);
  } else if (WIFSIGNALED(heard.value)) {
    ending.signal = WTERMSIG(heard.value);
  }
  return ending;
}

}  // namespace fabrio
