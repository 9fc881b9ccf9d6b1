// The thin socket wrapper of the telnet console, the log socket and the
// deploy link: IPv4 stream and datagram sockets, addresses, and event
// selection, which turns a socket's network events into a waitable event.
//
// Event selection follows the usual rules of such selections: each kind of
// network event is reported once, and is reported again only after the call
// that deals with it (FD_READ after a receive, FD_ACCEPT after an accept,
// FD_WRITE after a send that would have blocked, FD_CONNECT after a connect).
// A selected socket is non-blocking, so a receive with nothing to read fails
// with EAGAIN instead of blocking. A new selection replaces the previous
// one; closing the socket ends it.
//
// Threads: a Socket belongs to one owner thread, which creates, selects,
// accepts and closes it; Send and Recv may also be called from one other
// thread (a log writer sending to a console client). An event that is
// re-enabled from a thread other than the one waiting on it is noticed at
// that thread's next wait.
#pragma once

#include <netinet/in.h>

#include <mutex>
#include <string>

#include "platform/base/types.h"
#include "platform/kernel/handle.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Network events of a selection.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;
// Accepted in a selection mask; never reported here.
constexpr long FD_ADDRESS_LIST_CHANGE = 0x200;

// An IPv4 socket address in the platform's 16-byte layout: family, port and
// address in network order, eight bytes of zero.
class CSocketAddress {
 public:
  CSocketAddress() { Clear(); }

  void Clear();
  // Port in host order.
  void Set(BYTE a, BYTE b, BYTE c, BYTE d, USHORT port);
  void SetLoopback(USHORT port);
  // All bytes 0, then the first IPv4 address of `name`; the port stays 0.
  // True when the name resolved; otherwise the address stays all zero.
  bool SetFromHostName(const char* name);
  // The same for this computer's host name; nothing changes when the name
  // cannot be read.
  bool SetFromLocalHostName();

  bool IsAny() const { return address_.sin_addr.s_addr == 0; }
  void SetPort(USHORT port);
  USHORT Port() const;  // host order
  USHORT Family() const { return address_.sin_family; }
  // "a.b.c.d port n".
  std::string ToString() const;

  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&address_); }
  static constexpr socklen_t Size() { return sizeof(sockaddr_in); }

 private:
  sockaddr_in address_;
};
static_assert(sizeof(CSocketAddress) == 16, "the platform's IPv4 address layout");

struct addrinfo;  // <netdb.h>

// The name lookup behind SetFromHostName, in getaddrinfo's shape: a result
// it hands back is freed with freeaddrinfo. Tests put their own in place so
// that no name they look up leaves the machine; null puts getaddrinfo back.
// Not for use while another thread looks names up.
using HostNameLookup = int (*)(const char* node, const char* service, const addrinfo* hints,
                               addrinfo** result);
void SetHostNameLookupForTesting(HostNameLookup lookup);

// What happened on a selected socket since the events were last read.
struct NetworkEvents {
  long events = 0;       // FD_* bits
  int connectError = 0;  // errno of a failed connect when FD_CONNECT is reported
};

class Socket {
 public:
  Socket() = default;
  explicit Socket(SOCKET socket) : socket_(socket) {}
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void Close();
  // Each closes a held socket first.
  bool CreateStream();
  bool CreateDatagram();

  bool Bind(const CSocketAddress& address);
  // Clears the last error first. On a selected (non-blocking) socket a
  // connect in progress answers false with EINPROGRESS and FD_CONNECT tells
  // when it is done.
  bool Connect(const CSocketAddress& address);
  bool Listen(int backlog);
  // The new connection (INVALID_SOCKET when there is none) and, when
  // `peer` is not null, its address.
  SOCKET Accept(CSocketAddress* peer);
  // 0 on success, SOCKET_ERROR otherwise.
  int SetBroadcast(bool on);
  bool GetLocalAddress(CSocketAddress* address) const;

  // Bytes sent or received, or SOCKET_ERROR; Recv answers 0 when the peer
  // has closed. A send to a closed connection fails; it never raises a
  // signal.
  int Send(const void* data, int length);
  int Recv(void* data, int length);
  int SendTo(const void* data, int length, const CSocketAddress& to);
  int RecvFrom(void* data, int length, CSocketAddress* from);

  // A new auto-reset event, not signalled, signalled when one of `events`
  // happens on the socket; the caller owns it (CloseHandle). Null when there
  // is no socket or the selection fails.
  platform::HANDLE SelectEvents(long events);
  // Reads and clears the events recorded on `event` (null: the current
  // selection's) and resets the event. False when it is not a selection
  // event of this socket.
  bool EnumEvents(platform::HANDLE event, NetworkEvents* out);

  // Closes a held socket that differs from `socket`.
  void Attach(SOCKET socket);
  SOCKET Detach();
  SOCKET Get() const { return socket_; }

  // The calling thread's last socket error: an errno value.
  static void ClearLastError();
  static int LastError();

 private:
  bool Create(int type);
  void EndSelection();
  void Rearm(long events);

  SOCKET socket_ = INVALID_SOCKET;
  mutable std::mutex selectionMutex_;
  platform::KernelObject* selection_ = nullptr;  // our own reference to the current selection's event
};
