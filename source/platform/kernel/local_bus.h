// The local message bus: registered window messages posted between the
// programs of one user, as a broadcast to every top-level window does on
// the platform the system was written for.
//
// A thread that wants such messages runs a LocalBusListener: a listening
// SOCK_SEQPACKET Unix-domain socket "bus-<pid>-<thread id>" in the user's
// bus folder, served by a thread of its own, which posts every accepted
// message into the receiving thread's queue (PostThreadMessage). A sender
// connects to each socket of the folder and writes one packet
// (local_bus_wire.h). Messages travel by name and each receiver numbers
// them itself, so nothing depends on two programs' numbers agreeing.
//
// What a receiver accepts: only connections whose peer (SO_PEERCRED) is
// its own user, and only the names it listed when it started. Anything
// else (other users, other names, malformed or oversized packets, peers
// that connect and go) is dropped and counted, and never disturbs it.
//
// The socket names carry the process and thread, so a later sender can
// address one program's thread rather than all of them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/message_queue.h"

namespace platform {

// Where this user's bus sockets live: "$XDG_RUNTIME_DIR/lumivane" when
// XDG_RUNTIME_DIR is an absolute path, else "/tmp/lumivane-<uid>". Only
// names the folder: nothing is created or checked. Any thread.
std::string LocalBusFolderPath();

// Makes `folder` (mode 0700; its parent must exist) when it is missing,
// then checks it: a directory itself (not a symbolic link), owned by the
// effective user, with no access for group or others. False, with the
// reason in `error`, when it cannot be made or fails the check; the bus
// then neither sends nor listens there. Any thread.
bool PrepareLocalBusFolder(const std::string& folder, std::string* error);

// Removes the socket files in `folder` that no listener serves any more: a
// socket that refuses connections, and a half-made one whose process has
// ended. Answers how many went. Any thread.
int RemoveStaleLocalBusSockets(const std::string& folder);

// Posts the registered message `name` with its parameters to every
// listener of this user, this process's own included. Never waits for a
// receiver: one whose socket is busy is skipped, and a socket nobody serves
// any more is removed. Answers the number of listeners that took the
// packet (0 when nobody listens), or -1 with the reason in `error` when the
// bus folder cannot be used or the name cannot be sent (empty, or longer
// than kMaxBusNameBytes in UTF-8). Any thread; another program can post
// with this alone, no listener needed.
int BroadcastMessage(std::u16string_view name, WPARAM wParam, LPARAM lParam, std::string* error = nullptr);

// Posts it to the listeners of process `pid` alone, each proved to be that
// process's own by the peer's credentials of its connection (a socket's
// name alone proves nothing); otherwise as BroadcastMessage.
int PostMessageToProcess(pid_t pid, std::u16string_view name, WPARAM wParam, LPARAM lParam,
                         std::string* error = nullptr);

// What a listener has seen since it started (each packet is counted once).
struct LocalBusStats {
  unsigned connections = 0;   // accepted from the own user
  unsigned refusedPeers = 0;  // connections of another user, closed unread
  unsigned delivered = 0;     // posted to the receiving thread
  unsigned refusedNames = 0;  // well-formed, but not a name on the list
  unsigned malformed = 0;     // not a packet of the bus format, or too long
  unsigned undelivered = 0;   // the receiving thread's queue refused it (gone or full)
};

// Threads: Start, Stop and the destructor on one thread at a time (usually
// the receiving thread); the other members from any thread.
class LocalBusListener {
 public:
  LocalBusListener();
  ~LocalBusListener();  // stops
  LocalBusListener(const LocalBusListener&) = delete;
  LocalBusListener& operator=(const LocalBusListener&) = delete;

  // Listens for thread `threadId` (which must have its queue, as for any
  // PostThreadMessage) in the bus folder, accepting the messages called
  // `acceptedNames` (in any letter case); each arrives as the number this
  // process registers for it, with wParam and lParam as sent. Removes stale
  // sockets of the folder first. False, with the reason in `error`, when it
  // is already listening, the folder cannot be used, the thread already has
  // a listener, or the socket or thread cannot be made.
  bool Start(DWORD threadId, const std::vector<std::u16string>& acceptedNames, std::string* error);
  // Closes the socket, removes its file and joins the listening thread; no
  // message is posted after it returns. Nothing when not listening.
  void Stop();

  bool IsListening() const;
  // The socket file while listening, else empty.
  std::string SocketPath() const;
  LocalBusStats Stats() const;

  // The user whose connections are accepted: the effective user unless
  // changed before Start. Tests use it to show a refusal without a second
  // user account.
  void SetAcceptedUser(uid_t uid);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
