// Finding panels on the local network: the desktop sends a ptDiscover
// from each of its IPv4 addresses (at most ten), asks again a few times
// within its discovery window (a request or an answer lost on a busy
// segment costs a panel nothing), and collects the ptDiscoverResponse
// answers until a whole quiet period after the last request passes without
// a packet, for a bounded time at most; a panel that answers several of its
// requests is listed once.
// The panel's host answers each request with its sync endpoint on the
// interface that received it, its serial number and its name; a request it
// cannot answer on its own (a flood of strangers has taken the room) it
// answers by a broadcast on that link to the port desktops ask from, which
// the desktop's discovery listens for too.
//
// Client:
//   std::vector<DiscoveredDevice> devices = DiscoverDevices(DiscoveryOptions{});
//   // devices[i].text is "<name> - Serial:<n>" (or "a.b.c.d port p - Serial:<n>"
//   // for an empty name), in the order the answers arrived.
//
// Host (a daemon's own loop):
//   DiscoveryResponder responder(identity);
//   responder.Open(kDiscoveryPort, &error);   // wildcard address, IP_PKTINFO
//   poll(responder.fd(), POLLIN) ... responder.ServeReadable();
// or on a thread of its own: responder.Start() ... responder.Stop().
//
// The destination of the requests (by default the limited broadcast
// address, port 3421), the port the client's sockets bind, the local
// addresses and the quiet period are all options, so that tests aim at
// 127.0.0.1 or at addresses of network namespaces they made themselves.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "devicelink/packet.h"
#include "platform/base/types.h"
#include "platform/kernel/event_fd.h"

namespace devicelink {

constexpr std::size_t kMaxDiscoverySockets = 10;

// This machine's IPv4 addresses from getifaddrs, in the order it lists
// them (0.0.0.0 left out); the port is 0.
std::vector<SyncAddress> ListLocalAddresses();

struct DiscoveryOptions {
  // Every request goes to each of these.
  std::vector<SyncAddress> destinations{SyncAddress::Make(255, 255, 255, 255, kDiscoveryPort)};
  // The port each client socket binds on its address; 0: any free port.
  std::uint16_t sourcePort = kDiscoveryPort;
  // The collection ends at the first wait of this long without a packet,
  // after the last request.
  DWORD quietMs = 1000;
  // ... and at the latest this long after the last request, whatever keeps
  // coming: anyone may send datagrams to the desktop while it listens.
  DWORD longestMs = 4000;
  // How many times the request goes out in one run, `repeatMs` apart.
  unsigned requests = 3;
  DWORD repeatMs = 300;
  // The addresses to send from; null: ListLocalAddresses.
  std::function<std::vector<SyncAddress>()> localAddresses;
  // When set, the collection ends with what has come so far (null: never).
  const std::atomic<bool>* stop = nullptr;
};

// One answer, as the device list shows it.
struct DiscoveredDevice {
  std::string text;     // the device list's line, the key of the device table
  SyncAddress address;  // the host's sync endpoint
  std::uint32_t serial = 0;
  std::u16string name;
};

// Of the answers in one line's name, those kept that came from another
// address than they name; those that came from the address they name are
// kept up to as many again.
constexpr std::size_t kMaxAddressesPerLine = 16;
// Of all answers in a run, those kept that one address sent (a panel
// answers once for each request from each of its interfaces' addresses,
// under one line): a host answering under many names is held to these.
constexpr std::size_t kMaxAnswersPerSender = 16;
// Answers kept in one run, whoever sent them.
constexpr std::size_t kMaxDevices = 1024;

// "<name> - Serial:<serial>" with the name narrowed to the low byte of each
// UTF-16 unit, or, for an empty name, the address as "a.b.c.d port p"; the
// serial is shown signed (0xFFFFFFFF is -1).
std::string DeviceText(const SyncAddress& address, std::uint32_t serial, const std::u16string& name);

// One discovery: its sockets, the thread that receives the answers, and the
// queue they wait in. Lives for one run.
//
// Threads: OpenSockets, SendDiscover, Start, Stop, WaitPacket and the
// destructor on the owner's thread; the receiving thread only fills the
// queue.
class CEthDiscover {
 public:
  explicit CEthDiscover(DiscoveryOptions options);
  ~CEthDiscover();
  CEthDiscover(const CEthDiscover&) = delete;
  CEthDiscover& operator=(const CEthDiscover&) = delete;

  // Closes the sockets held, then opens one datagram socket per local
  // address (at most ten), and one that listens for answers broadcast to
  // their port (when they have a fixed one). Answers how many of the
  // first are open.
  std::size_t OpenSockets();
  // What kept the last OpenSockets from the discovery port, in words
  // ("192.0.2.7 (Address already in use)", one per address, "; " between
  // them); empty when every socket has its port. Such a socket still asks,
  // from a port of the system's choosing.
  const std::string& BindFailures() const { return bindFailures_; }
  // One ptDiscover from every open socket to every destination.
  void SendDiscover();
  // The receiving thread ("CEthDiscover").
  bool Start();
  // Stops and joins the thread, then closes the sockets.
  void Stop();
  // The oldest answer, waiting at most `ms`; false when none came. At most
  // kMaxQueuedPackets wait to be taken; what comes while they do is read
  // and dropped, so a flood costs the desktop no more memory than that.
  bool WaitPacket(CSyncPacket* out, DWORD ms);
  static constexpr std::size_t kMaxQueuedPackets = 4096;

 private:
  void Run();
  void CloseSockets();

  DiscoveryOptions options_;
  std::vector<int> sockets_;
  std::vector<SyncAddress> socketAddresses_;
  std::string bindFailures_;
  int broadcastListener_ = -1;  // answers broadcast to the requests' port
  platform::EventFd stop_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<CSyncPacket> queue_;  // under lock_
};

// A whole discovery run: the answers of type ptDiscoverResponse whose
// payload reads, in arrival order, each line and address once (within the
// bounds above). The cost of an answer does not grow with those kept.
// `problem` (optional) gets, in plain words, what kept the run from asking
// as it should (no address of this machine to ask from, the discovery
// port taken by another program); it is left empty otherwise.
std::vector<DiscoveredDevice> DiscoverDevices(const DiscoveryOptions& options,
                                              std::string* problem = nullptr);

// What a host tells about itself.
struct HostIdentity {
  std::uint32_t serial = 0;
  std::u16string name;
  std::uint16_t syncPort = kSyncPort;
};

// The answer to a request received on the interface whose address is
// `local`: the sync endpoint (local's address, the identity's port), the
// serial number and the name. False when the request is not a ptDiscover.
bool BuildDiscoverResponse(const CSyncPacket& request, const SyncAddress& local, const HostIdentity& identity,
                           CSyncPacket* answer);

// Sends `frame` in one datagram to `to` from the local address `from`
// (IP_PKTINFO): a socket bound to the wildcard address answers from the
// address the request came to, and, when `interfaceIndex` is not 0, out of
// that interface (the way a broadcast leaves by the link it is meant for).
// The bytes sent, or -1 with errno; an interrupted send is made again.
ssize_t SendFromAddress(int socket, const sockaddr_in& to, in_addr from,
                        const std::vector<std::uint8_t>& frame, int flags, int interfaceIndex = 0);

// A bucket of answers: `burst` at once, then one more every `refillMs`
// (on the process's tick, which a test may move by hand).
class AnswerAllowance {
 public:
  AnswerAllowance(unsigned burst, DWORD refillMs, DWORD now)
      : burst_(burst), refillMs_(refillMs), tokens_(burst), last_(now) {}
  // Takes one answer; false when none is left.
  bool Take(DWORD now);

 private:
  unsigned burst_;
  DWORD refillMs_;
  unsigned tokens_;
  DWORD last_;  // the tick the tokens were counted at
};

// The host's side: one UDP socket bound to the wildcard address, with
// IP_PKTINFO telling on which interface each request came in (a socket
// bound to a unicast address never sees broadcasts on Linux). Each answer
// goes back to the request's source from that interface's address.
//
// An answer is larger than a request, and the request's source is not
// checked (UDP): so that no one can turn the panel's answers on an address
// of their choosing, each source address gets kAnswersPerSourceBurst
// answers, then one every kAnswerPerSourceMs; requests beyond that go
// unanswered. A source is an address asking from the port desktops ask
// from, or the same address asking from any other port: a stranger forging
// a desktop's address from another port spends its own allowance, not the
// desktop's, and one forging the desktop's port as well has its answers
// sent to the desktop, which lists the panel from them.
//
// The allowances of the kMaxSources sources heard from last are
// remembered. A newcomer takes the place of the one heard from longest ago
// only once that one's allowance would be whole again anyway; while every
// remembered source was heard from more lately, newcomers share one
// allowance of kCrowdBurst answers, then one every kCrowdAnswerMs, so a
// crowd of sources cycling past the table gets no more than its
// allowances say. The cost of a request is the same however many sources
// there are.
//
// An answer to an address on the link that no machine holds waits in the
// kernel for the address to resolve (about three seconds), holding the
// socket's send memory and a neighbour entry all the while; forged sources
// that do not exist would fill both. So answers to strangers go out only
// while what is waiting in the socket is below kStrangerQueueBytes, which
// bounds the neighbour entries they make too (a machine that exists
// answers at once and frees its room); the rest of the socket's send
// memory is kept for desktops.
//
// Desktops: the addresses that paired with the host (RememberDesktop, the
// kMaxDesktops latest) are answered whatever strangers ask or hold, each
// from an allowance of its own, when they ask from the desktops' port. A
// desktop that has not paired yet is a stranger.
//
// A request from the desktops' port that gets no answer of its own (its
// source's allowance is spent, or the strangers' room is full) is answered
// on its link instead: one answer to the broadcast address, on the
// interface the request came in on, serves every desktop there that
// asked, at most once every kBroadcastAnswerMs for each interface (a
// request within that time is answered when it is over). A broadcast waits
// for no address to resolve and makes no neighbour entry, and the number
// of them does not grow with the sources asking: a desktop that has not
// paired, among any number of forged sources, hears the panel all the
// same, since its discovery listens for answers broadcast to its port.
//
// A send that fails is counted and told to the log (at most one line a
// minute, with the count of the rest), and so are strangers' answers held
// back because their room was full.
//
// Threads: Open, Start, Stop, SetLog and the destructor on the owner's
// thread; ServeReadable, ServeDue and UntilDue on the one thread that
// polls the socket (the owner's loop, or the responder's own thread after
// Start); SetIdentity and RememberDesktop from any thread.
class DiscoveryResponder {
 public:
  static constexpr unsigned kAnswersPerSourceBurst = 8;
  static constexpr DWORD kAnswerPerSourceMs = 500;
  // Source addresses remembered (the ones not heard from longest go first).
  static constexpr std::size_t kMaxSources = 4096;
  // What newcomers share while no remembered source may give way.
  static constexpr unsigned kCrowdBurst = 8;
  static constexpr DWORD kCrowdAnswerMs = 125;
  // The send memory that answers to strangers may hold at once.
  static constexpr int kStrangerQueueBytes = 16 * 1024;
  // Desktops remembered (the one that paired longest ago goes first).
  static constexpr std::size_t kMaxDesktops = 16;
  // One answer broadcast on an interface at most this often.
  static constexpr DWORD kBroadcastAnswerMs = 200;
  // Interfaces broadcast answers are kept track of on (beyond them: none).
  static constexpr std::size_t kMaxBroadcastLinks = 64;

  // `askingPort`: the port desktops ask from (DiscoveryOptions::sourcePort).
  explicit DiscoveryResponder(HostIdentity identity, std::uint16_t askingPort = kDiscoveryPort);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Opens the socket on 0.0.0.0:`port` (SO_REUSEADDR, SO_BROADCAST,
  // IP_PKTINFO, non-blocking). False, with the reason, on failure.
  bool Open(std::uint16_t port, std::string* error);
  // The socket to poll for POLLIN; -1 before Open.
  int fd() const { return socket_; }
  // The port the socket is bound to (useful after Open(0)).
  std::uint16_t BoundPort() const;

  // Reads every datagram waiting and answers each ptDiscover among them
  // that its source's allowance (and, for a stranger, the room left for
  // strangers) leaves room for; other datagrams and malformed frames are
  // dropped. Answers how many requests were answered.
  int ServeReadable();
  // Sends the broadcast answers whose time has come (requests heard while
  // the one before was too recent). Answers how many went.
  int ServeDue(DWORD now);
  // How long until a broadcast answer is due; none when none waits.
  std::optional<DWORD> UntilDue(DWORD now) const;
  // Answers broadcast on a link so far.
  std::size_t Broadcast() const { return broadcast_; }
  // Requests left without an answer of their own so far: for their
  // source's allowance, or for the strangers' room.
  std::size_t Withheld() const { return withheld_; }
  // Answers whose send failed, so far.
  std::size_t Unsent() const { return unsent_; }

  void SetIdentity(HostIdentity identity);
  // A desktop paired from `address`: its requests are answered from now on
  // whatever strangers do.
  void RememberDesktop(in_addr address);
  // Where the lines about failed sends and held-back answers go; null:
  // nowhere (they are still counted).
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // Serving on a thread of its own ("Discovery"), until Stop.
  bool Start();
  void Stop();

 private:
  // What may be sent to a source now.
  enum class Verdict { kWithhold, kStranger, kDesktop };

  void Run();
  // Whether `source` may have one more answer now (takes it).
  Verdict AllowAnswer(const sockaddr_in& source, DWORD now);
  bool StrangersHaveRoom() const;
  // A request from the desktops' port on interface `interfaceIndex`,
  // whose address is `local`, that got no answer of its own.
  void AnswerOnLink(int interfaceIndex, in_addr local, DWORD now);
  struct Link {
    int interfaceIndex;
    in_addr local;    // the interface's address the latest request came to
    DWORD sentAt;     // the tick of the last answer broadcast
    bool sent;        // one was broadcast
    bool pending;     // a request waits for the next
    bool broadcasts;  // the interface has a broadcast address
  };
  void Broadcast(Link& link, DWORD now);
  // A line of one kind at most once a minute; the ones held back are
  // counted in the next.
  struct LimitedLine {
    bool told = false;
    DWORD since = 0;
    std::size_t held = 0;
  };
  void Tell(LimitedLine& kind, DWORD now, const std::string& line);

  struct Source {
    AnswerAllowance allowance;
    std::list<std::uint64_t>::iterator heard;  // its place in heard_
    DWORD heardAt;                             // the tick it was last heard from
  };
  struct Desktop {
    std::uint32_t address;  // network order
    AnswerAllowance allowance;
  };

  const std::uint16_t askingPort_;
  int socket_ = -1;
  // The serving thread's, by source: its address, and whether it asked
  // from askingPort_.
  std::unordered_map<std::uint64_t, Source> sources_;
  std::list<std::uint64_t> heard_;  // as they were last heard from, the oldest first
  AnswerAllowance crowd_;           // the newcomers' while the table cannot make room
  std::atomic<std::size_t> withheld_{0};
  std::atomic<std::size_t> unsent_{0};
  std::atomic<std::size_t> broadcast_{0};
  std::vector<Link> links_;  // the serving thread's
  std::function<void(const std::string&)> log_;
  LimitedLine unsentLine_, crowdedLine_;
  std::mutex lock_;
  HostIdentity identity_;         // under lock_
  std::deque<Desktop> desktops_;  // under lock_, the latest last
  platform::EventFd stop_;
  std::thread thread_;
};

}  // namespace devicelink
