/*
 * Boots a whole systemd in a systemd-nspawn container for packaging tests, and runs shell scripts
 * inside it. PanelRootIn names a cached root from the package list and the versions installed
 * here; MakePanelRoot builds that root with debootstrap under a file lock, renames it into place
 * only once it is complete, and prunes roots unused for a week. BootedPanel::Boot makes a cgroup
 * under the unified hierarchy, then forks a child that joins it, takes new network and mount
 * namespaces and execs nspawn. It then waits first for the container's PID 1 (FindLeader, which
 * sets the leader that Shell enters with nsenter) and then for its systemd to finish starting.
 * Halt, also run by the destructor, asks that systemd to exit, kills it after time limits and
 * removes the cgroups; RunCommand collects any command's output in memory within a time limit.
 */
#include "packaging/booted_panel.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/wait_until.h"

namespace packaging_test {

namespace fs = std::filesystem;

namespace {

// A fixed environment for every spawned command, so results do not depend on the caller's PATH or
// locale.
constexpr char kPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr char kMachineName[] = "lvpanel";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// pread from offset 0 upward: the child's writes moved the shared file position to the end, so a
// plain read would return nothing.
std::string ReadDescriptor(int fd) {
  std::string text;
  char buffer[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// The last lines of a text, for a reason that must stay readable.
std::string Tail(const std::string& text, size_t lines = 30) {
  // Each step finds the newline before the last one found, and the text's own final newline uses
  // one step; for "a\nb\nc\n" with 2 lines, at goes 5, 3, 1 and "b\nc\n" is returned. With too few
  // newlines the whole text is returned.
  size_t at = text.size();
  for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

// Waits for `pid` to end within `limit`; its wait status, or none (it is
// then still running).
bool WaitForChild(pid_t pid, std::chrono::milliseconds limit, int* status) {
  bool ended = false;
  test_support::WaitUntil(
      [&] {
        const pid_t got = ::waitpid(pid, status, WNOHANG);
        // ECHILD also counts as ended: there is no such child left to wait for, so waiting longer
        // cannot succeed.
        ended = got == pid || (got < 0 && errno == ECHILD);
        return ended;
      },
      limit);
  return ended;
}

std::string OsReleaseValue(const std::string& key) {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    // Strips one pair of surrounding quotes, which os-release allows; only the first character is
    // checked, and the last is taken as its closing partner.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::string();
}

// This process's own folder in every cgroup hierarchy (the unified one's
// also in *unified, when there is one).
std::vector<std::string> OwnCgroupFolders(std::string* unified = nullptr) {
  std::vector<std::pair<std::string, std::string>> mounts;  // {mount point, type and options}
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, field;
    // After the six fixed fields come optional ones up to a lone "-"; the filesystem type, source
    // and super options follow it.
    fields >> id >> parent >> device >> root >> point >> options;
    while (fields >> field && field != "-") {
    }
    std::string type, source, superOptions;
    fields >> type >> source >> superOptions;
    if (type == "cgroup2" || type == "cgroup") mounts.push_back({point, type + " " + superOptions});
  }
  std::vector<std::string> folders;
  std::ifstream own("/proc/self/cgroup");
  while (std::getline(own, line)) {
    // "0::/path" (unified) or "9:name=systemd:/path".
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    for (const auto& [point, kind] : mounts) {
      const bool version2 = kind.rfind("cgroup2", 0) == 0;
      // A version 1 hierarchy matches when its super options contain the controller list from
      // /proc/self/cgroup, such as a named hierarchy's "name=systemd".
      const bool named = !controllers.empty() && kind.find(controllers) != std::string::npos;
      if ((controllers.empty() && version2) || (!version2 && named)) {
        const std::string folder = point + (path == "/" ? "" : path);
        folders.push_back(folder);
        if (version2 && unified) *unified = folder;
      }
    }
  }
  return folders;
}

// Removes a cgroup folder and the ones below it, deepest first (a cgroup's
// folder goes with rmdir alone, once it holds no process).
bool RemoveCgroup(const std::string& folder, std::string* why) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return true;
  std::vector<std::string> folders;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The recursive walk lists parents before their children, so walking the list backwards
    // removes the deepest folders first; symlinks are not followed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path().string());
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
  // ENOENT counts as success: the folder is already gone.
  if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return true;
  *why += "the cgroup " + folder + " could not be removed: " + std::strerror(errno) + "\n";
  return false;
}

// True when `path` is `folder` or lies below it.
bool IsWithin(const std::string& path, const std::string& folder) {
  // The separator check keeps "/a/bc" from counting as within "/a/b".
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

bool ClearHalfMadeRoot(const std::string& folder, std::string* why) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return true;
  // Rescans after every round that killed something, at most three rounds, pausing 200 ms so the
  // killed processes can exit and release the folder.
  for (int round = 0; round < 3; ++round) {
    bool killed = false;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (pid == ::getpid()) continue;
      std::error_code ignored;
      const std::string root = fs::read_symlink(entry.path() / "root", ignored).string();
      const std::string cwd = fs::read_symlink(entry.path() / "cwd", ignored).string();
      std::string command = ReadFile((entry.path() / "cmdline").string());
      for (char& c : command) {
        if (c == '\0') c = ' ';
      }
      if (IsWithin(root, folder) || IsWithin(cwd, folder) ||
          command.find(" " + folder) != std::string::npos) {
        // Records only whether any kill in this round succeeded, which decides whether another
        // round runs.
        killed = ::kill(pid, SIGKILL) == 0 || killed;
      }
    }
    if (!killed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Deepest first: a mount inside another goes before it.
  std::vector<std::string> mounts;
  std::istringstream table(ReadFile("/proc/self/mountinfo"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, source, target;
    // The fifth mountinfo field is the mount point.
    fields >> id >> parent >> device >> source >> target;
    if (IsWithin(target, folder)) mounts.push_back(target);
  }
  // A mount inside another has a longer path, so sorting by length, longest first, detaches nested
  // mounts before their parents.
  std::sort(mounts.begin(), mounts.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // MNT_DETACH unmounts lazily, so a mount still in use does not block the removal below.
  for (const std::string& target : mounts) ::umount2(target.c_str(), MNT_DETACH);
  fs::remove_all(folder, ec);
  if (ec) {
    *why = "the half-made root " + folder + " left by a run cut short cannot be removed: " + ec.message();
    return false;
  }
  return true;
}

CommandResult RunCommand(const std::vector<std::string>& words, std::chrono::seconds limit) {
  CommandResult result;
  // Output stays in memory; MFD_CLOEXEC keeps other spawned processes from inheriting it, while
  // the dup2 actions below give the child its own copies as stdout and stderr.
  const int output = ::memfd_create("command-output", MFD_CLOEXEC);
  if (output < 0) {
    result.output = std::string("memfd_create: ") + std::strerror(errno);
    return result;
  }
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {const_cast<char*>(kPath), const_cast<char*>("LANG=C.UTF-8"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin comes from /dev/null, so a command cannot block waiting for input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_adddup2(&actions, output, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: what it started goes with it at the time limit.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // posix_spawnp returns its error number rather than setting errno, hence strerror(failed).
  const int failed = posix_spawnp(&pid, words[0].c_str(), &actions, &attributes, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    result.output = "cannot run " + words[0] + ": " + std::strerror(failed);
    ::close(output);
    return result;
  }
  int status = 0;
  if (WaitForChild(pid, limit, &status)) {
    // A death by signal is reported as 128 plus the signal, as shells do; on time-out the whole
    // process group is killed and reaped, and the status is not set here.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  result.output = ReadDescriptor(output);
  if (result.status < 0) result.output += "\n(ended after " + std::to_string(limit.count()) + " s)";
  ::close(output);
  return result;
}

std::string PanelRootIn(const std::string& cache, const std::vector<std::string>& packages) {
  std::string list;
  for (const std::string& package : packages) list += (list.empty() ? "" : ",") + package;
  // With the versions this machine has of them (the build's libraries): a
  // machine upgraded gets a root made again from the archive, whose
  // packages then match what the build linked against.
  std::vector<std::string> query = {"dpkg-query", "-W", "-f=${Package}=${Version}\n"};
  query.insert(query.end(), packages.begin(), packages.end());
  const std::string versions = RunCommand(query, std::chrono::seconds(60)).output;
  // FNV-1a of both: a name that changes with them.
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : list + "\n" + versions) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  // 16 hex digits plus the terminator fill the 17-byte buffer.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  const std::string release = OsReleaseValue("VERSION_CODENAME");
  // For example cache/panel-root-<codename>-<16 hex digits>; another release, package list or
  // installed version gives another folder.
  return cache + "/panel-root-" + (release.empty() ? "unknown" : release) + "-" + hex;
}

bool MakePanelRoot(const std::string& folder, const std::vector<std::string>& packages, std::string* why) {
  std::string list;
  for (const std::string& package : packages) list += (list.empty() ? "" : ",") + package;
  const std::string stamp = folder + "/.lumivane-packages";
  std::error_code parentMade;
  // The parent must exist before the lock file can be made beside the root; an error here shows up
  // as the open failing below.
  fs::create_directories(fs::path(folder).parent_path(), parentMade);
  // One maker at a time: a second waits and then finds the root made.
  const int lock = ::open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    *why = "cannot lock " + folder + ".lock: " + std::strerror(errno);
    if (lock >= 0) ::close(lock);
    return false;
  }
  // Closes the lock on every return below, which releases the flock.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  // The stamp is written only after a complete build, so matching content means the root is whole
  // and made for the same packages.
  if (ReadFile(stamp) == list + "\n") {
    ::utimes(stamp.c_str(), nullptr);  // used now: kept from the pruning below
    return true;
  }

  const std::string release = OsReleaseValue("VERSION_CODENAME");
  if (release.empty()) {
    *why = "this machine's release has no VERSION_CODENAME in /etc/os-release";
    return false;
  }
  // Built under ".new" and renamed at the end: a run cut short leaves only ".new", which the next
  // maker clears first.
  const std::string fresh = folder + ".new";
  std::error_code ec;
  if (!ClearHalfMadeRoot(fresh, why)) return false;
  // Debian's archive, as this machine's own packages come from it.
  const std::string mirror = "http://deb.debian.org/debian";
  const CommandResult made =
      RunCommand({"debootstrap", "--variant=minbase", "--include=" + list, release, fresh, mirror},
                 std::chrono::minutes(30));
  if (made.status != 0) {
    *why = "debootstrap could not make a " + release + " root in " + fresh +
           " (Debian package debootstrap; " + mirror + " must be reachable):\n" + Tail(made.output);
    return false;
  }
  // Deletes the downloaded package files from apt's cache to save space in the kept root.
  for (const auto& entry : fs::directory_iterator(fresh + "/var/cache/apt/archives", ec)) {
    if (entry.path().extension() == ".deb") fs::remove(entry.path(), ec);
  }
  std::ofstream(fresh + "/.lumivane-packages") << list << "\n";
  // Any older root in the way goes first, since rename cannot replace a non-empty folder.
  fs::remove_all(folder, ec);
  if (::rename(fresh.c_str(), folder.c_str()) != 0) {
    *why = "cannot rename " + fresh + " to " + folder + ": " + std::strerror(errno);
    return false;
  }
  // The roots of the same cache no run has used for a week (older package
  // lists, an upgraded machine's) go: each holds the better part of a
  // gigabyte.
  const auto unused = fs::file_time_type::clock::now() - std::chrono::hours(24 * 7);
  // The stamp's time gives the last use, because a run that reuses a root touches it; roots whose
  // stamp cannot be read are kept.
  for (const auto& entry : fs::directory_iterator(fs::path(folder).parent_path(), ec)) {
    const std::string name = entry.path().filename();
    if (entry.path() == fs::path(folder) || name.rfind("panel-root-", 0) != 0 || !entry.is_directory(ec))
      continue;
    std::error_code old;
    const auto used = fs::last_write_time(entry.path() / ".lumivane-packages", old);
    if (old || used > unused) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
    fs::remove(entry.path().string() + ".lock", ignored);
  }
  return true;
}

BootedPanel::BootedPanel(std::string root, std::vector<std::pair<std::string, std::string>> binds)
    : root_(std::move(root)), binds_(std::move(binds)) {
  // Named after this process id, so test processes running at once do not share one log.
  logFile_ = fs::temp_directory_path().string() + "/lv-booted-panel-" + std::to_string(::getpid()) + ".log";
}

BootedPanel::~BootedPanel() {
  std::string ignored;
  // Whatever goes wrong while halting is ignored here, since a destructor cannot report it.
  Halt(&ignored);
  std::error_code ec;
  fs::remove(logFile_, ec);
}

// Derived from the process id on every call, so Halt finds the same folder in each hierarchy
// without storing it.
std::string BootedPanel::CgroupName() const { return "lv-panel-" + std::to_string(::getpid()); }

std::string BootedPanel::Log() const { return ReadFile(logFile_); }

bool BootedPanel::Boot(std::string* why) {
  std::string unified;
  const std::vector<std::string> cgroups = OwnCgroupFolders(&unified);
  if (unified.empty()) {
    *why = "this machine mounts no cgroup2 hierarchy, which systemd-nspawn needs for a container's systemd";
    return false;
  }
  cgroup_ = unified + "/" + CgroupName();
  // EEXIST is accepted: a cgroup of the same name left behind is reused.
  if (::mkdir(cgroup_.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = "cannot make the container's cgroup " + cgroup_ + ": " + std::strerror(errno);
    return false;
  }

  // Everything the child needs is made before the fork: after it only
  // system calls.
  std::vector<std::string> words = {"/usr/bin/systemd-nspawn",
                                    "--quiet",
                                    "--directory=" + root_,
                                    "--volatile=overlay",
                                    "--boot",
                                    "--register=no",
                                    "--keep-unit",
                                    "--link-journal=no",
                                    "--resolv-conf=off",
                                    "--timezone=off",
                                    "--network-veth",
                                    std::string("--machine=") + kMachineName,
                                    "--console=read-only"};
  for (const auto& [outside, inside] : binds_) words.push_back("--bind-ro=" + outside + ":" + inside);
  std::vector<char*> argv;
  // argv points into words, which must stay alive until the child has called execve.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char* envp[] = {const_cast<char*>(kPath), const_cast<char*>("SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1"), nullptr};
  const std::string procs = cgroup_ + "/cgroup.procs";
  const int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Checked before the fork, so a missing program gets a clear message rather than the child's
  // exit status 127.
  if (::access("/usr/bin/systemd-nspawn", X_OK) != 0) {
    *why = "/usr/bin/systemd-nspawn is missing (Debian package systemd-container)";
    return false;
  }

  nspawn_ = ::fork();
  if (nspawn_ == 0) {
    // The child: its own cgroup, network and mount namespaces (the mounts
    // private, /run fresh), then nspawn.
    const int cg = ::open(procs.c_str(), O_WRONLY);
    const char self[] = "0\n";
    // Writing "0" to cgroup.procs moves the writing process itself, and nspawn with everything it
    // starts inherits that cgroup; the exit statuses 120 to 127 are the ones describeEnd explains.
    if (cg < 0 || ::write(cg, self, 2) != 2) ::_exit(120);
    ::close(cg);
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) ::_exit(121);
    // Making every mount private keeps the fresh /run and nspawn's own mounts from spreading back
    // to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(122);
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) ::_exit(123);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  ::close(log);
  ::close(null);
  if (nspawn_ < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  // The container's PID 1, then its systemd's start-up.
  int status = 0;
  bool ended = false;
  const bool found = test_support::WaitUntil(
      [&] {
        // Reaps nspawn if it ended early; otherwise it looks for the container's PID 1.
        if (::waitpid(nspawn_, &status, WNOHANG) == nspawn_) {
          ended = true;
          return true;
        }
        return FindLeader();
      },
      std::chrono::seconds(60));
  const auto describeEnd = [&] {
    if (!WIFEXITED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    switch (WEXITSTATUS(status)) {
      case 120:
        return "could not join its cgroup " + cgroup_;
      case 121:
        return std::string("could not make its network and mount namespaces (needs root)");
      case 122:
      case 123:
        return std::string("could not make its mounts private or mount a fresh /run");
      case 127:
        return std::string("could not run /usr/bin/systemd-nspawn");
      default:
        return "ended with status " + std::to_string(WEXITSTATUS(status));
    }
  };
  if (ended) {
    // The process is already reaped, so it is cleared and Halt will not wait for it.
    nspawn_ = -1;
    *why = "systemd-nspawn " + describeEnd() + ":\n" + Tail(Log());
    return false;
  }
  // nspawn_ stays set here, so the destructor's Halt waits for it and kills it.
  if (!found) {
    *why = "the container's init did not start within 60 s:\n" + Tail(Log());
    return false;
  }
  std::string state;
  const bool up = test_support::WaitUntil(
      [&] {
        if (::waitpid(nspawn_, &status, WNOHANG) == nspawn_) {
          // Both are cleared so that neither Halt nor Shell goes near a process that is gone.
          nspawn_ = -1;
          leader_ = -1;
          return true;
        }
        state = Shell("systemctl is-system-running", std::chrono::seconds(20)).output;
        // "degraded" also counts: the start-up has finished even though some units failed.
        return state.rfind("running", 0) == 0 || state.rfind("degraded", 0) == 0;
      },
      std::chrono::seconds(120));
  if (nspawn_ < 0) {
    *why = "the container ended while it started: systemd-nspawn " + describeEnd() + ":\n" + Tail(Log());
    return false;
  }
  if (!up) {
    *why = "the container's systemd did not finish its start-up within 120 s (state: " + state + "):\n" +
           Shell("systemctl --failed --no-pager; systemctl list-jobs --no-pager").output + Tail(Log());
    return false;
  }
  return true;
}

bool BootedPanel::FindLeader() {
  // nspawn's child whose own PID namespace sees it as 1.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string status = ReadFile("/proc/" + name + "/status");
    const size_t ppid = status.find("\nPPid:\t");
    // Only direct children of nspawn are considered, by the PPid line of their status.
    if (ppid == std::string::npos || std::stol(status.substr(ppid + 7)) != nspawn_) continue;
    const size_t nspid = status.find("\nNSpid:\t");
    if (nspid == std::string::npos) continue;
    const std::string ids = status.substr(nspid + 8, status.find('\n', nspid + 8) - nspid - 8);
    // NSpid lists the process id in each nested PID namespace, outermost first; ending in a tab
    // and 1, as in "4321\t1", means PID 1 of its own namespace.
    if (ids.size() > 2 && ids.compare(ids.size() - 2, 2, "\t1") == 0) {
      leader_ = static_cast<pid_t>(std::stol(name));
      return true;
    }
  }
  return false;
}

CommandResult BootedPanel::Shell(const std::string& script, std::chrono::seconds limit) {
  // Status -1 with a message when no leader was found or the container has ended.
  if (leader_ <= 0) return CommandResult{-1, "the container does not run"};
  // nsenter --all enters every namespace of the container's PID 1, so the script runs as if it
  // were started inside the container.
  return RunCommand({"nsenter", "--target", std::to_string(leader_), "--all", "--", "/bin/sh", "-c", script},
                    limit);
}

std::string BootedPanel::NetworkNamespace() const {
  // nspawn's network namespace is the one its forked child made; the result is empty when nothing
  // runs.
  return nspawn_ > 0 ? "/proc/" + std::to_string(nspawn_) + "/ns/net" : std::string();
}

bool BootedPanel::Halt(std::string* why) {
  bool clean = true;
  if (nspawn_ > 0) {
    // Its systemd stops its units and exits: no kernel restart is asked for.
    if (leader_ > 0) Shell("systemctl exit --no-block", std::chrono::seconds(20));
    int status = 0;
    if (!WaitForChild(nspawn_, std::chrono::seconds(90), &status)) {
      *why += "the container did not end within 90 s of its exit: killed\n" + Tail(Log());
      clean = false;
      // PID 1 is killed first, giving nspawn 30 s to exit by itself before it is killed too.
      if (leader_ > 0) ::kill(leader_, SIGKILL);
      if (!WaitForChild(nspawn_, std::chrono::seconds(30), &status)) {
        ::kill(nspawn_, SIGKILL);
        ::waitpid(nspawn_, &status, 0);
      }
    }
    nspawn_ = -1;
    leader_ = -1;
  }
  if (!cgroup_.empty()) {
    // nspawn's cgroup in each hierarchy it made one in (the unified one
    // and, on a machine of both kinds, systemd's named one).
    for (const std::string& folder : OwnCgroupFolders())
      clean = RemoveCgroup(folder + "/" + CgroupName(), why) && clean;
    // Cleared so that a second Halt, such as the destructor's after an explicit one, removes
    // nothing again.
    cgroup_.clear();
  }
  return clean;
}

}  // namespace packaging_test
