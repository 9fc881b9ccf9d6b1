#include "platform/kernel/local_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/base/strings.h"
#include "platform/kernel/event_fd.h"
#include "platform/kernel/local_bus_wire.h"
#include "platform/kernel/registered_messages.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"

namespace platform {

namespace {

constexpr const char kSocketPrefix[] = "bus-";
constexpr const char kHalfMadeSuffix[] = ".new";
// A sender holds its connection only for one packet, so a few dozen at
// once is plenty; past that the oldest goes (after its pending packets are
// read), so that peers that connect and never write cannot lock everybody
// else out.
constexpr size_t kMaxConnections = 32;
constexpr int kListenBacklog = 16;

std::string ErrnoText(const char* what, const std::string& path, int error) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(error);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

bool ParseNumber(std::string_view text, unsigned long* value) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<unsigned long>(c - '0');
  }
  *value = result;
  return true;
}

enum class SocketFile { kNone, kServed, kHalfMade };

// "bus-<pid>-<thread id>" or the same with ".new" while it is being made.
SocketFile ParseSocketName(std::string_view name, pid_t* pid) {
  const std::string_view prefix(kSocketPrefix);
  if (name.substr(0, prefix.size()) != prefix) return SocketFile::kNone;
  name.remove_prefix(prefix.size());
  SocketFile kind = SocketFile::kServed;
  const std::string_view suffix(kHalfMadeSuffix);
  if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
    kind = SocketFile::kHalfMade;
    name.remove_suffix(suffix.size());
  }
  const size_t dash = name.find('-');
  unsigned long pidValue = 0, threadValue = 0;
  if (dash == std::string_view::npos || !ParseNumber(name.substr(0, dash), &pidValue) ||
      !ParseNumber(name.substr(dash + 1), &threadValue) || pidValue == 0 || pidValue > 0x7FFFFFFF) {
    return SocketFile::kNone;
  }
  *pid = static_cast<pid_t>(pidValue);
  return kind;
}

std::string SocketFileName(pid_t pid, DWORD threadId) {
  return kSocketPrefix + std::to_string(pid) + "-" + std::to_string(threadId);
}

bool ProcessHasEnded(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

enum class Connect { kConnected, kRefused, kFailed };

// A non-blocking connection to the socket at `path`; kRefused means that
// nobody serves it (the socket is stale), kFailed anything else (gone, busy).
Connect ConnectTo(const std::string& path, int* fd) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) return Connect::kFailed;
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return Connect::kFailed;
  int result;
  do {
    result = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    *fd = s;
    return Connect::kConnected;
  }
  const int error = errno;
  ::close(s);
  return error == ECONNREFUSED ? Connect::kRefused : Connect::kFailed;
}

// Removes `path` only if it is still the file that was looked at, so that
// a socket made again under the same name in between survives.
void RemoveIfSame(const std::string& path, const struct stat& seen) {
  struct stat now;
  if (::lstat(path.c_str(), &now) == 0 && now.st_ino == seen.st_ino && now.st_dev == seen.st_dev) {
    ::unlink(path.c_str());
  }
}

// Calls `visit` for each socket file of the folder owned by the effective
// user, with its path, kind, process and file status.
void ForEachSocketFile(
    const std::string& folder,
    const std::function<void(const std::string&, SocketFile, pid_t, const struct stat&)>& visit) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  const uid_t me = ::geteuid();
  for (const std::string& name : names) {
    pid_t pid = 0;
    const SocketFile kind = ParseSocketName(name, &pid);
    if (kind == SocketFile::kNone) continue;
    const std::string path = folder + "/" + name;
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != me) continue;
    visit(path, kind, pid, status);
  }
}

// One packet to the listener at `path`, never waiting; a socket that
// nobody serves any more is removed on the way. With `peer`, only when the
// listener is that process's own: a socket's name alone proves nothing.
bool SendPacketTo(const std::string& path, const struct stat& status, const std::string& packet,
                  pid_t peer = 0) {
  int fd = -1;
  switch (ConnectTo(path, &fd)) {
    case Connect::kRefused:
      RemoveIfSame(path, status);
      return false;
    case Connect::kFailed:
      return false;
    case Connect::kConnected:
      break;
  }
  if (peer != 0) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid != peer) {
      ::close(fd);
      return false;
    }
  }
  ssize_t sent;
  do {
    sent = ::send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  ::close(fd);
  return sent == static_cast<ssize_t>(packet.size());
}

}  // namespace

std::string LocalBusFolderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/lumivane";
  return "/tmp/lumivane-" + std::to_string(::geteuid());
}

bool PrepareLocalBusFolder(const std::string& folder, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);  // a strict umask may have taken the owner's own rights
  } else if (errno != EEXIST) {
    *error = ErrnoText("cannot make the bus folder", folder, errno);
    return false;
  }
  // lstat: a symbolic link planted where the folder should be is refused,
  // not followed.
  struct stat status;
  if (::lstat(folder.c_str(), &status) != 0) {
    *error = ErrnoText("cannot read the bus folder", folder, errno);
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    *error = "the bus folder \"" + folder + "\" is not a directory";
    return false;
  }
  if (status.st_uid != ::geteuid()) {
    *error = "the bus folder \"" + folder + "\" belongs to another user";
    return false;
  }
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
    *error = "the bus folder \"" + folder + "\" is open to other users (mode " + mode + ", needs 700)";
    return false;
  }
  return true;
}

int RemoveStaleLocalBusSockets(const std::string& folder) {
  int removed = 0;
  ForEachSocketFile(folder,
                    [&](const std::string& path, SocketFile kind, pid_t pid, const struct stat& status) {
                      if (kind == SocketFile::kHalfMade) {
                        if (!ProcessHasEnded(pid)) return;  // still being made
                      } else {
                        int fd = -1;
                        const Connect result = ConnectTo(path, &fd);
                        if (fd >= 0) ::close(fd);
                        // Sockets are served under their final name only once they listen,
                        // so a refusal there always means that the listener is gone.
                        if (result != Connect::kRefused) return;
                      }
                      RemoveIfSame(path, status);
                      ++removed;
                    });
  return removed;
}

namespace {

// Posts a message on the bus: its packet goes to each socket file of the
// bus folder that `post` takes, and `post` answers whether the packet
// reached that file's listener. How many it reached, or -1, with the
// reason in *error (when given), when the packet or the folder cannot be
// had.
int PostToSocketFiles(
    std::u16string_view name, WPARAM wParam, LPARAM lParam, std::string* error,
    const std::function<bool(const std::string& packet, const std::string& path, SocketFile kind, pid_t pid,
                             const struct stat& status)>& post) {
  std::string ignored;
  if (!error) error = &ignored;
  std::string packet;
  if (!EncodeBusMessage(name, wParam, lParam, &packet)) {
    *error = "the message name \"" + ToUtf8(name) +
             "\" cannot be sent (empty, not valid text, or longer than " + std::to_string(kMaxBusNameBytes) +
             " bytes)";
    return -1;
  }
  const std::string folder = LocalBusFolderPath();
  if (!PrepareLocalBusFolder(folder, error)) return -1;
  int reached = 0;
  ForEachSocketFile(folder,
                    [&](const std::string& path, SocketFile kind, pid_t pid, const struct stat& status) {
                      if (post(packet, path, kind, pid, status)) ++reached;
                    });
  return reached;
}

}  // namespace

int BroadcastMessage(std::u16string_view name, WPARAM wParam, LPARAM lParam, std::string* error) {
  return PostToSocketFiles(name, wParam, lParam, error,
                           [](const std::string& packet, const std::string& path, SocketFile kind, pid_t pid,
                              const struct stat& status) {
                             if (kind != SocketFile::kHalfMade) return SendPacketTo(path, status, packet);
                             if (ProcessHasEnded(pid)) RemoveIfSame(path, status);
                             return false;
                           });
}

int PostMessageToProcess(pid_t pid, std::u16string_view name, WPARAM wParam, LPARAM lParam,
                         std::string* error) {
  return PostToSocketFiles(name, wParam, lParam, error,
                           [pid](const std::string& packet, const std::string& path, SocketFile kind,
                                 pid_t owner, const struct stat& status) {
                             return kind == SocketFile::kServed && owner == pid &&
                                    SendPacketTo(path, status, packet, pid);
                           });
}

// ---- The listener ----

struct LocalBusListener::State {
  // Set by Start and Stop on the owning thread; read by the listening
  // thread only between the two (thread creation and the join order it).
  DWORD threadId = 0;
  std::vector<std::pair<std::u16string, UINT>> accepted;
  uid_t acceptedUser = ::geteuid();
  int listenFd = -1;
  EventFd stop;
  HANDLE thread = nullptr;

  mutable std::mutex pathMutex;
  std::string path;  // guarded by pathMutex: SocketPath may be called from any thread

  std::atomic<unsigned> connections{0};
  std::atomic<unsigned> refusedPeers{0};
  std::atomic<unsigned> delivered{0};
  std::atomic<unsigned> refusedNames{0};
  std::atomic<unsigned> malformed{0};
  std::atomic<unsigned> undelivered{0};

  static DWORD Routine(void* self) {
    static_cast<State*>(self)->Serve();
    return 0;
  }

  void Serve();
  void AcceptAll(std::deque<int>& peers);
  // False when the connection is finished (closed by the peer or broken).
  bool ReadFrom(int fd);
  void Handle(std::string_view packet);
};

void LocalBusListener::State::Serve() {
  std::deque<int> peers;
  std::vector<pollfd> watched;
  for (;;) {
    watched.clear();
    watched.push_back(pollfd{stop.fd(), POLLIN, 0});
    watched.push_back(pollfd{listenFd, POLLIN, 0});
    for (int fd : peers) watched.push_back(pollfd{fd, POLLIN, 0});
    int ready = ::poll(watched.data(), watched.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "local bus: poll failed (%s); the listener stops\n", std::strerror(errno));
      break;
    }
    if (watched[0].revents) break;
    // Peers first, by the descriptors polled: accepting may close the oldest.
    std::vector<int> finished;
    for (size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents && !ReadFrom(watched[i].fd)) finished.push_back(watched[i].fd);
    }
    for (int fd : finished) {
      for (auto it = peers.begin(); it != peers.end(); ++it) {
        if (*it == fd) {
          peers.erase(it);
          break;
        }
      }
      ::close(fd);
    }
    if (watched[1].revents) AcceptAll(peers);
  }
  for (int fd : peers) ::close(fd);
}

void LocalBusListener::State::AcceptAll(std::deque<int>& peers) {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: all taken; anything else: try again on the next wake
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer;
    if (!known || peer.uid != acceptedUser) {
      refusedPeers.fetch_add(1, std::memory_order_relaxed);
      if (known) {
        std::fprintf(stderr, "local bus: refused a connection of user %ld (process %ld)\n",
                     static_cast<long>(peer.uid), static_cast<long>(peer.pid));
      } else {
        std::fprintf(stderr, "local bus: refused a connection whose user is unknown\n");
      }
      ::close(fd);
      continue;
    }
    connections.fetch_add(1, std::memory_order_relaxed);
    if (peers.size() >= kMaxConnections) {
      // What the oldest peer has already sent is still served; only its
      // silence is cut short.
      ReadFrom(peers.front());
      ::close(peers.front());
      peers.pop_front();
    }
    peers.push_back(fd);
  }
}

bool LocalBusListener::State::ReadFrom(int fd) {
  for (;;) {
    // One byte more than the largest packet: a longer one is cut and marked.
    char buffer[kMaxBusPacketBytes + 1];
    iovec part{buffer, sizeof buffer};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    ssize_t n = ::recvmsg(fd, &header, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (n == 0) return false;  // the peer has gone
    if (header.msg_flags & MSG_TRUNC) {
      malformed.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    Handle(std::string_view(buffer, static_cast<size_t>(n)));
  }
}

void LocalBusListener::State::Handle(std::string_view packet) {
  BusMessage message;
  if (!DecodeBusMessage(packet, &message)) {
    malformed.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  for (const auto& [name, number] : accepted) {
    if (!EqualsNoCase(name, message.name)) continue;
    if (PostThreadMessage(threadId, number, message.wParam, message.lParam)) {
      delivered.fetch_add(1, std::memory_order_relaxed);
    } else {
      undelivered.fetch_add(1, std::memory_order_relaxed);
    }
    return;
  }
  refusedNames.fetch_add(1, std::memory_order_relaxed);
}

LocalBusListener::LocalBusListener() : state_(std::make_unique<State>()) {}

LocalBusListener::~LocalBusListener() { Stop(); }

void LocalBusListener::SetAcceptedUser(uid_t uid) { state_->acceptedUser = uid; }

bool LocalBusListener::IsListening() const { return state_->thread != nullptr; }

std::string LocalBusListener::SocketPath() const {
  std::lock_guard<std::mutex> lock(state_->pathMutex);
  return state_->path;
}

LocalBusStats LocalBusListener::Stats() const {
  const State& s = *state_;
  LocalBusStats stats;
  stats.connections = s.connections.load(std::memory_order_relaxed);
  stats.refusedPeers = s.refusedPeers.load(std::memory_order_relaxed);
  stats.delivered = s.delivered.load(std::memory_order_relaxed);
  stats.refusedNames = s.refusedNames.load(std::memory_order_relaxed);
  stats.malformed = s.malformed.load(std::memory_order_relaxed);
  stats.undelivered = s.undelivered.load(std::memory_order_relaxed);
  return stats;
}

bool LocalBusListener::Start(DWORD threadId, const std::vector<std::u16string>& acceptedNames,
                             std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  State& s = *state_;
  if (s.thread) {
    *error = "the bus listener is already listening";
    return false;
  }
  if (threadId == 0) {
    *error = "no receiving thread";
    return false;
  }
  // A thread's queue comes with its first use; make sure the receiving
  // thread has one when it starts its own listener.
  if (threadId == GetCurrentThreadId()) GetMessageQueueFd();
  std::vector<std::pair<std::u16string, UINT>> accepted;
  for (const std::u16string& name : acceptedNames) {
    const UINT number = RegisterWindowMessage(name);
    if (number == 0) {
      *error = "cannot register the message \"" + ToUtf8(name) + "\"";
      return false;
    }
    accepted.emplace_back(name, number);
  }

  const std::string folder = LocalBusFolderPath();
  if (!PrepareLocalBusFolder(folder, error)) return false;
  RemoveStaleLocalBusSockets(folder);

  const std::string path = folder + "/" + SocketFileName(::getpid(), threadId);
  const std::string halfMade = path + kHalfMadeSuffix;
  sockaddr_un address;
  if (!FillAddress(halfMade, &address)) {
    *error = "the bus folder's path \"" + folder + "\" is too long for a socket";
    return false;
  }

  // Bind and listen under a temporary name, so that a sender never finds
  // a socket under its final name that does not listen yet (it would
  // take it for stale and remove it).
  int listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd < 0) {
    *error = ErrnoText("cannot make the bus socket", path, errno);
    return false;
  }
  ::unlink(halfMade.c_str());  // a leftover of this very process and thread
  if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = ErrnoText("cannot bind the bus socket", halfMade, errno);
    CloseFd(listenFd);
    return false;
  }
  ::chmod(halfMade.c_str(), 0600);
  if (::listen(listenFd, kListenBacklog) != 0) {
    *error = ErrnoText("cannot listen on the bus socket", halfMade, errno);
    ::unlink(halfMade.c_str());
    CloseFd(listenFd);
    return false;
  }

  // Publish it under the final name. link() never replaces a file, so a
  // live listener of the same thread is not displaced; a stale one is.
  int linked = ::link(halfMade.c_str(), path.c_str());
  if (linked != 0 && errno == EEXIST) {
    int probe = -1;
    const Connect result = ConnectTo(path, &probe);
    if (probe >= 0) ::close(probe);
    if (result == Connect::kRefused) {
      ::unlink(path.c_str());
      linked = ::link(halfMade.c_str(), path.c_str());
    } else {
      errno = EEXIST;
    }
  }
  const int linkError = errno;
  ::unlink(halfMade.c_str());
  if (linked != 0) {
    *error = linkError == EEXIST ? "thread " + std::to_string(threadId) + " already has a bus listener"
                                 : ErrnoText("cannot publish the bus socket", path, linkError);
    CloseFd(listenFd);
    return false;
  }

  EventFd stop;
  if (!stop.valid()) {
    *error = ErrnoText("cannot make the stop event for", path, errno);
    ::unlink(path.c_str());
    CloseFd(listenFd);
    return false;
  }

  s.threadId = threadId;
  s.accepted = std::move(accepted);
  s.listenFd = listenFd;
  s.stop = std::move(stop);
  s.connections = s.refusedPeers = s.delivered = s.refusedNames = s.malformed = s.undelivered = 0;
  {
    std::lock_guard<std::mutex> lock(s.pathMutex);
    s.path = path;
  }
  s.thread = CreateThread(&State::Routine, &s, "Local Bus", nullptr);
  if (!s.thread) {
    *error = "cannot start the bus listener's thread";
    Stop();
    return false;
  }
  return true;
}

void LocalBusListener::Stop() {
  State& s = *state_;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(s.pathMutex);
    path.swap(s.path);
  }
  // The file first, so that no sender finds the socket any more while it
  // is being closed.
  if (!path.empty()) ::unlink(path.c_str());
  if (s.thread) {
    s.stop.Signal();
    JoinThread(s.thread, INFINITE);
    CloseHandle(s.thread);
    s.thread = nullptr;
  }
  CloseFd(s.listenFd);
  s.stop.Close();
  s.accepted.clear();
}

}  // namespace platform
