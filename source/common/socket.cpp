#include "common/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

thread_local int t_lastError = 0;

std::atomic<HostNameLookup> g_hostNameLookup{nullptr};

bool Fail() {
  t_lastError = errno;
  return false;
}

int IntOption(int fd, int option) {
  int value = 0;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &size) != 0) return 0;
  return value;
}

bool HasPeer(int fd) {
  sockaddr_storage peer;
  socklen_t size = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

// The event of a selection. Which events are reported is decided here from
// what poll() says about the socket:
// - POLLIN: FD_ACCEPT on a listening socket; FD_READ when there is
//   something to read (for a stream socket, bytes, not only the end).
// - POLLOUT: FD_CONNECT while a connect is pending (or an error or
//   hang-up then, with the connect's error); FD_WRITE.
// - end of a stream connection (POLLRDHUP, POLLHUP, POLLERR): FD_CLOSE
//   once all data has been read.
// Each reported kind is disarmed until the socket re-enables it.
class SocketEvent final : public platform::KernelObject {
 public:
  SocketEvent(int fd, long selected)
      : fd_(fd), selected_(selected), armed_(selected & ~FD_CONNECT), established_(HasPeer(fd)) {}

  bool IsSignalled() override {
    Update();
    return signal_;
  }
  void Acquire() override { signal_ = false; }
  pollfd PollEntry() override {
    short mask = WatchMask();
    if (dormant_ || mask == 0) return pollfd{-1, 0, 0};
    return pollfd{fd_, mask, 0};
  }

  bool BelongsTo(int fd) const { return fd_ >= 0 && fd_ == fd; }

  void Rearm(long events) {
    std::lock_guard<std::mutex> lock(Mutex());
    armed_ |= events & selected_;
    dormant_ = false;
  }

  NetworkEvents Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    Update();
    NetworkEvents taken{recorded_, recorded_ & FD_CONNECT ? connectError_ : 0};
    recorded_ = 0;
    connectError_ = 0;
    signal_ = false;
    return taken;
  }

  // The socket is closed or selected onto another event: nothing more is
  // reported, and the descriptor (which may soon name another file) is
  // never looked at again.
  void End() {
    std::lock_guard<std::mutex> lock(Mutex());
    fd_ = -1;
    armed_ = 0;
  }

 private:
  short WatchMask() const {
    short mask = 0;
    if (armed_ & (FD_READ | FD_ACCEPT)) mask |= POLLIN;
    if (armed_ & (FD_WRITE | FD_CONNECT)) mask |= POLLOUT;
    if (armed_ & FD_CLOSE) mask |= POLLRDHUP;
    return mask;
  }

  // Records what has happened since the last look; with Mutex() held.
  void Update() {
    const short mask = WatchMask();
    if (fd_ < 0 || dormant_ || mask == 0) return;
    pollfd entry{fd_, mask, 0};
    if (::poll(&entry, 1, 0) <= 0) return;
    const short revents = entry.revents;
    const bool stream = IntOption(fd_, SO_TYPE) == SOCK_STREAM;
    const bool listening = stream && IntOption(fd_, SO_ACCEPTCONN) != 0;
    int pending = 0;
    if (stream && ::ioctl(fd_, FIONREAD, &pending) != 0) pending = 0;
    const bool ended = (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    // Only a connection that was made can close; a socket that was never
    // connected reports a hang-up too.
    if (stream && !listening && !established_) established_ = HasPeer(fd_);

    long fired = 0;
    if (revents & POLLIN) {
      if (listening) {
        if (armed_ & FD_ACCEPT) fired |= FD_ACCEPT;
      } else if ((armed_ & FD_READ) && (!stream || pending > 0)) {
        fired |= FD_READ;
      }
    }
    if ((armed_ & FD_CONNECT) && (revents & (POLLOUT | POLLERR | POLLHUP))) {
      fired |= FD_CONNECT;
      connectError_ = IntOption(fd_, SO_ERROR);
      if (connectError_ == 0 && (revents & POLLOUT) && (armed_ & FD_WRITE)) fired |= FD_WRITE;
    } else if ((revents & POLLOUT) && (armed_ & FD_WRITE)) {
      fired |= FD_WRITE;
    }
    if (established_ && ended && (armed_ & FD_CLOSE) && !(fired & FD_CONNECT) && pending == 0) {
      fired |= FD_CLOSE;
    }

    if (fired == 0) {
      // A datagram socket's pending error (an ICMP answer to an earlier
      // send) is cleared by reading it; the socket stays watched.
      if (!stream && (revents & POLLERR)) {
        IntOption(fd_, SO_ERROR);
        return;
      }
      // poll() reports a state that none of the armed events stands for
      // (an unread end, an unconnected socket's hang-up). Watching on would
      // only report it again; wait until the socket re-enables something.
      dormant_ = true;
      return;
    }
    armed_ &= ~fired;
    recorded_ |= fired;
    signal_ = true;
  }

  int fd_;
  const long selected_;
  long armed_;
  long recorded_ = 0;
  int connectError_ = 0;
  bool signal_ = false;
  bool dormant_ = false;
  bool established_ = false;  // a stream connection has been seen
};

SocketEvent* AsSocketEvent(platform::HANDLE handle) { return dynamic_cast<SocketEvent*>(handle); }

}  // namespace

// --- CSocketAddress ---

void CSocketAddress::Clear() { std::memset(&address_, 0, sizeof address_); }

void CSocketAddress::Set(BYTE a, BYTE b, BYTE c, BYTE d, USHORT port) {
  Clear();
  address_.sin_family = AF_INET;
  address_.sin_port = htons(port);
  const BYTE bytes[4] = {a, b, c, d};
  std::memcpy(&address_.sin_addr, bytes, sizeof bytes);
}

void CSocketAddress::SetLoopback(USHORT port) { Set(127, 0, 0, 1, port); }

bool CSocketAddress::SetFromHostName(const char* name) {
  Clear();
  if (!name || !*name) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;  // only an IPv4 address fits the record
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  HostNameLookup lookup = g_hostNameLookup.load();
  if ((lookup ? lookup : &::getaddrinfo)(name, nullptr, &hints, &result) != 0 || !result) return false;
  bool found = false;
  for (const addrinfo* it = result; it; it = it->ai_next) {
    if (it->ai_family == AF_INET && it->ai_addrlen >= sizeof(sockaddr_in)) {
      address_.sin_family = AF_INET;
      address_.sin_addr = reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr;
      found = true;
      break;
    }
  }
  ::freeaddrinfo(result);
  return found;
}

void SetHostNameLookupForTesting(HostNameLookup lookup) { g_hostNameLookup.store(lookup); }

bool CSocketAddress::SetFromLocalHostName() {
  char name[256];
  if (::gethostname(name, sizeof name) != 0) return false;
  name[sizeof name - 1] = '\0';
  return SetFromHostName(name);
}

void CSocketAddress::SetPort(USHORT port) { address_.sin_port = htons(port); }

USHORT CSocketAddress::Port() const { return ntohs(address_.sin_port); }

std::string CSocketAddress::ToString() const {
  const auto* bytes = reinterpret_cast<const BYTE*>(&address_.sin_addr);
  char text[40];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d port %d", bytes[0], bytes[1], bytes[2], bytes[3], Port());
  return text;
}

// --- Socket ---

Socket::~Socket() { Close(); }

void Socket::Close() {
  EndSelection();
  if (socket_ != INVALID_SOCKET) {
    ::close(socket_);
    socket_ = INVALID_SOCKET;
  }
}

bool Socket::Create(int type) {
  Close();
  socket_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (socket_ == INVALID_SOCKET) return Fail();
  return true;
}

bool Socket::CreateStream() { return Create(SOCK_STREAM); }
bool Socket::CreateDatagram() { return Create(SOCK_DGRAM); }

bool Socket::Bind(const CSocketAddress& address) {
  if (::bind(socket_, address.Get(), CSocketAddress::Size()) != 0) return Fail();
  return true;
}

bool Socket::Connect(const CSocketAddress& address) {
  ClearLastError();
  int result;
  do {
    result = ::connect(socket_, address.Get(), CSocketAddress::Size());
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno == EINPROGRESS) Rearm(FD_CONNECT | FD_WRITE);
  if (result != 0) return Fail();
  return true;
}

bool Socket::Listen(int backlog) {
  if (::listen(socket_, backlog) != 0) return Fail();
  return true;
}

SOCKET Socket::Accept(CSocketAddress* peer) {
  Rearm(FD_ACCEPT);
  CSocketAddress from;
  socklen_t size = CSocketAddress::Size();
  SOCKET client = ::accept4(socket_, from.Get(), &size, SOCK_CLOEXEC);
  if (client == INVALID_SOCKET) {
    Fail();
    return INVALID_SOCKET;
  }
  if (peer) *peer = from;
  return client;
}

int Socket::SetBroadcast(bool on) {
  int value = on ? 1 : 0;
  if (::setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) {
    Fail();
    return SOCKET_ERROR;
  }
  return 0;
}

bool Socket::GetLocalAddress(CSocketAddress* address) const {
  if (!address) return false;
  socklen_t size = CSocketAddress::Size();
  if (::getsockname(socket_, address->Get(), &size) != 0) return Fail();
  return true;
}

int Socket::Send(const void* data, int length) {
  if (length < 0) length = 0;
  ssize_t n;
  do {
    n = ::send(socket_, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Fail();
    if (t_lastError == EAGAIN || t_lastError == EWOULDBLOCK) Rearm(FD_WRITE);
    return SOCKET_ERROR;
  }
  return static_cast<int>(n);
}

int Socket::Recv(void* data, int length) {
  Rearm(FD_READ);
  if (length < 0) length = 0;
  ssize_t n;
  do {
    n = ::recv(socket_, data, static_cast<size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Fail();
    return SOCKET_ERROR;
  }
  return static_cast<int>(n);
}

int Socket::SendTo(const void* data, int length, const CSocketAddress& to) {
  if (length < 0) length = 0;
  ssize_t n;
  do {
    n = ::sendto(socket_, data, static_cast<size_t>(length), MSG_NOSIGNAL, to.Get(), CSocketAddress::Size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Fail();
    if (t_lastError == EAGAIN || t_lastError == EWOULDBLOCK) Rearm(FD_WRITE);
    return SOCKET_ERROR;
  }
  return static_cast<int>(n);
}

int Socket::RecvFrom(void* data, int length, CSocketAddress* from) {
  Rearm(FD_READ);
  if (length < 0) length = 0;
  CSocketAddress source;
  socklen_t size = CSocketAddress::Size();
  ssize_t n;
  do {
    n = ::recvfrom(socket_, data, static_cast<size_t>(length), 0, source.Get(), &size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Fail();
    return SOCKET_ERROR;
  }
  if (from) *from = source;
  return static_cast<int>(n);
}

platform::HANDLE Socket::SelectEvents(long events) {
  if (socket_ == INVALID_SOCKET) {
    t_lastError = EBADF;
    return nullptr;
  }
  const int flags = ::fcntl(socket_, F_GETFL);
  if (flags < 0 || ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK) != 0) {
    Fail();
    return nullptr;
  }
  auto* event = new SocketEvent(socket_, events);
  event->AddRef();  // ours, for re-enabling and for ending the selection
  std::lock_guard<std::mutex> lock(selectionMutex_);
  if (selection_) {
    static_cast<SocketEvent*>(selection_)->End();
    selection_->Release();
  }
  selection_ = event;
  return event;
}

bool Socket::EnumEvents(platform::HANDLE handle, NetworkEvents* out) {
  if (!out) return false;
  SocketEvent* event = nullptr;
  {
    std::lock_guard<std::mutex> lock(selectionMutex_);
    event = AsSocketEvent(handle ? handle : selection_);
    if (!event || !event->BelongsTo(socket_)) return false;
    event->AddRef();
  }
  *out = event->Take();
  event->Release();
  return true;
}

void Socket::Attach(SOCKET socket) {
  if (socket != socket_) Close();
  socket_ = socket;
}

SOCKET Socket::Detach() {
  EndSelection();
  SOCKET socket = socket_;
  socket_ = INVALID_SOCKET;
  return socket;
}

void Socket::ClearLastError() { t_lastError = 0; }
int Socket::LastError() { return t_lastError; }

void Socket::EndSelection() {
  std::lock_guard<std::mutex> lock(selectionMutex_);
  if (!selection_) return;
  static_cast<SocketEvent*>(selection_)->End();
  selection_->Release();
  selection_ = nullptr;
}

void Socket::Rearm(long events) {
  std::lock_guard<std::mutex> lock(selectionMutex_);
  if (selection_) static_cast<SocketEvent*>(selection_)->Rearm(events);
}
