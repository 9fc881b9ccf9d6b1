// The panel's link host: what the desktop finds by discovery and deploys to
// over the Ethernet link. One thread watches the TCP listener, the
// discovery socket (the wildcard address, answering each request with the
// address of the interface it came in on), the kernel's address changes and
// every connection that has not paired yet; it pairs them itself (a
// connection costs a descriptor and a few hundred bytes until then), and
// hands each paired one to a thread of its own (eth_host_sync_connection.h),
// released once that thread has been joined.
//
// What a stranger can take is bounded (HostLimits): connections not paired
// yet, in all and per address, each closed at its deadline, and frames no
// longer than the pairing answer until paired; paired sessions, each closed
// after its idle time, with a bounded number of operations and open files
// and keys; and when the process runs out of descriptors, the host stops
// taking connections for a while instead of trying again at once.
//
// Room for a new connection: a connection goes only once it has had the
// time to answer its challenge (a few of its round trips), whatever its
// address: one that answered wrongly first, else the oldest that has not
// answered; what it sent meanwhile is read first, so one whose answer has
// come pairs instead. When the newcomer's address has its fill, one of
// that address goes (a crowd from one address pushes out only what it
// brought); while all of them are young (a desktop sharing the address
// with a stranger, the same PC or the same NAT, may be answering right
// now), the newcomer comes in beyond the fill. When all the room is taken,
// an address beyond its fill gives way first, then any; while every one is
// still within its time, the host takes no new connection: newcomers wait
// in the kernel's queue, in their order, and are taken as room comes. A
// desktop whose connection the host closed before it paired hears that the
// panel is busy. Wrong pairing answers, connections closed to make room
// and the waits for room are logged, at most one line of each kind a
// minute with the count of the rest.
//
//   HostOptions options;
//   options.rootFolder = ...; options.dataFolder = ...;
//   CEthHost host(options);
//   if (!host.Start(&error)) ...;
//   ... host.Stop();  // joins every thread
//
// Threads: Start, Stop, the destructor and ConnectionCount on the owner's
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "devicelink/discovery.h"
#include "devicelink/host/application_keeper.h"
#include "devicelink/host/eth_host_sync_connection.h"
#include "devicelink/host/helper_library.h"
#include "devicelink/host/sync_operation.h"
#include "devicelink/pairing.h"
#include "platform/kernel/event_fd.h"

namespace platform::device {
class ClockService;
class ServiceManager;
}  // namespace platform::device

namespace devicelink::host {

// The host's caps and time limits.
struct HostLimits {
  // Connections not paired yet, in all and from one address. A new
  // connection beyond them makes the oldest one (of its address, or of
  // all) close.
  std::size_t maxPending = 64;
  std::size_t maxPendingPerAddress = 8;
  // A connection this young is not closed to make room for another
  // address's: the time its desktop needs to answer the challenge, four
  // round trips (as TCP measured the connection's) and 20 ms for the proof,
  // at least the first figure and at most the second.
  DWORD pendingGraceMs = 50;
  DWORD pendingGraceLimitMs = 1000;
  // Paired sessions, each with a thread; a pairing beyond them is answered
  // nack(ptChallengeAnswer, kErrorBusy).
  std::size_t maxSessions = 16;
  // From the moment a connection is taken to its right pairing answer.
  DWORD pairingDeadlineMs = 10 * 1000;
  // A paired session that hears nothing this long is closed.
  DWORD sessionIdleMs = 30 * 60 * 1000;
  // What one paired session may hold at once (SessionLimits): all the
  // sessions' open handles together stay well below the service's 1024
  // descriptors.
  std::size_t maxOperationsPerSession = 16;
  std::size_t maxHandlesPerSession = 32;
  // How long taking connections pauses when descriptors run out.
  DWORD acceptPauseMs = 1000;
  // How long the host waits, once the desktop that stopped the panel
  // application for a deploy has gone without starting it again, or has
  // said nothing this long, before it starts the application itself
  // (ApplicationKeeper): time for a desktop whose link was cut to make it
  // again and go on.
  DWORD restartAfterMs = 30 * 1000;
  // The longest a request is taken to be under way: the longest the
  // desktop waits for an answer (the installer's). One still running after
  // it is stuck, and no longer keeps the host from starting the panel
  // application again.
  DWORD requestLimitMs = 10 * 60 * 1000;
  // How long a stop of the host (SIGTERM) waits for the requests under way
  // to end; the host ends without one that is stuck.
  DWORD stopGraceMs = 3000;
};

// The file in the runtime folder that keeps a deploy's stop of the panel
// application (ApplicationKeeper::KeepStopsIn).
inline constexpr char kApplicationStoppedFile[] = "application-stopped";

struct HostOptions {
  // The panel's files ("\NANDFLASH\..." and the rest) live beneath it.
  std::string rootFolder;
  // The pairing secret's folder; it must not lie beneath the root, where a
  // client could read it.
  std::string dataFolder;
  // The host's runtime folder, emptied at a reboot: a deploy's stop of the
  // panel application is kept there ("application-stopped"), so that a
  // host started after this one ends (a crash, a kill, a restart of its
  // unit) still starts the application again. Empty: a stop is forgotten
  // with the host.
  std::string runtimeFolder;
  // The panel's own programs, the only ones a program start runs, and the
  // folder an upgrade unpacks into.
  std::string programFolder = "/opt/lumivane";
  // The installed helper library, the only library an invoke loads: beside
  // the host, where only root may write (helper_library.h).
  std::string helperLibrary = "/usr/lib/lumivane/libreapex.so";
  // The service manager's unit of the panel application
  // ("watchdog.service"): a program start starts it and the helper
  // library's stop stops it, through the manager. Empty: the host starts
  // the programs itself and the helper stops the application itself.
  std::string panelUnit;
  std::uint16_t syncPort = kSyncPort;            // 0: any free port
  std::uint16_t discoveryPort = kDiscoveryPort;  // 0: any free port
  std::uint32_t serial = 0;
  std::u16string name;
  // The delay before a wrong pairing answer is refused: this long the
  // first time for an address, doubling up to the limit.
  std::uint32_t pairingDelayMs = 250;
  std::uint32_t pairingDelayLimitMs = 30000;
  HostLimits limits;
  // Null: the system's clock.
  platform::device::ClockService* clock = nullptr;
  // One line per event worth telling; null: standard error.
  std::function<void(const std::string&)> log;
};

// Log lines of one kind, at most one a minute: the first at once, those
// that follow within the minute only counted, and the count told in one
// line once the minute is over. The host's thread.
class LogLimiter {
 public:
  static constexpr DWORD kIntervalMs = 60 * 1000;
  // `line` now, when none of the kind went out within the interval.
  void Note(DWORD now, const std::string& line, const std::function<void(const std::string&)>& log);
  // "<count> more <what> in the last minute", once the interval is over.
  void Flush(DWORD now, const std::string& what, const std::function<void(const std::string&)>& log);
  bool Holding() const { return held_ > 0; }

 private:
  bool written_ = false;
  DWORD since_ = 0;  // the tick of the last line written
  std::size_t held_ = 0;
};

class CEthHost {
 public:
  explicit CEthHost(HostOptions options);
  ~CEthHost();
  CEthHost(const CEthHost&) = delete;
  CEthHost& operator=(const CEthHost&) = delete;

  // Reads (or makes) the pairing secret, opens the root, the listener and
  // the discovery socket and starts the host's thread. False, with the
  // reason, when any of them fails.
  bool Start(std::string* error);
  // Stops the host's thread, then every connection, joining each.
  void Stop();
  // The same, but waits at most `withinMs` for the connections' requests
  // under way: false when one is still running then (it is stuck), which
  // is left running, not joined, and logged. The process is then to end
  // without releasing the host (_exit), which would wait for it.
  bool Stop(DWORD withinMs);

  std::uint16_t SyncPort() const { return syncPort_; }
  std::uint16_t DiscoveryPort() const;
  // Paired connections whose threads still run or wait to be joined.
  size_t ConnectionCount();

 private:
  struct Pending;

  void Run();
  // Stop's steps; `withinMs` absent: waits for every connection.
  bool StopWithin(std::optional<DWORD> withinMs);
  // The time until the host has to look at its connections or its
  // addresses again.
  int NextWakeMs(DWORD now) const;
  // Whether a newcomer would find room (see above).
  bool HasRoom(DWORD now) const;
  void Accept();
  void Admit(int socket, const sockaddr_in& peer);
  // Serves what one connection not paired yet sent; false when it is to
  // be closed (or was handed to a session).
  bool ServePending(Pending& pending);
  bool StartSession(Pending& pending, const CSyncPacket& accept, std::unique_ptr<SessionSeal> seal);
  // Closes the connections whose deadline has passed; answers the wrong
  // answers whose delay is over.
  void ExpirePending(DWORD now);
  void ReapConnections();
  // Starts the panel application again when a desktop that stopped it has
  // gone without doing so.
  void KeepApplication(DWORD now);
  void FollowAddresses();
  void Log(const std::string& line);
  void FlushLimitedLines(DWORD now);

  HostOptions options_;
  std::unique_ptr<PanelRoot> root_;
  // Before the starter, which uses it.
  std::unique_ptr<platform::device::ServiceManager> serviceManager_;
  std::unique_ptr<ProgramStarter> programs_;
  std::unique_ptr<platform::device::ClockService> ownClock_;
  std::unique_ptr<HelperLibrary> helper_;
  std::unique_ptr<ApplicationKeeper> keeper_;
  HostServices services_;
  PairingSecret secret_;
  std::unique_ptr<PairingGate> gate_;
  std::unique_ptr<DiscoveryResponder> responder_;
  int listener_ = -1;
  int netlink_ = -1;
  std::uint16_t syncPort_ = 0;
  // The host thread's.
  std::string addresses_;  // the addresses last served
  std::list<Pending> pending_;
  bool acceptPaused_ = false;
  DWORD pausedAt_ = 0;
  DWORD lastPauseLog_ = 0;
  bool pauseLogged_ = false;
  DWORD lastLook_ = 0;          // at the addresses and the ended programs
  bool restartFailed_ = false;  // the host's own start of the application failed last time
  std::uint64_t sessions_ = 0;  // paired connections so far
  LogLimiter wrongAnswers_;
  LogLimiter madeRoom_;
  LogLimiter heldBack_;
  platform::EventFd stop_;
  platform::EventFd ended_;  // a connection's thread has ended
  std::thread thread_;
  std::mutex lock_;
  std::list<std::unique_ptr<CEthHostSyncConnection>> connections_;  // under lock_
};

}  // namespace devicelink::host
