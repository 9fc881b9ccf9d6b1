// The real zirovod-host under a crowd of connections from 127.0.0.1 that
// never pair: thousands of idle ones, and a few hundred that each send most
// of a frame as large as a frame may be. The host, with the 1024
// descriptors a panel's service gets, keeps serving the client that paired
// before the crowd and pairs and serves a new one; its descriptors, threads
// and memory stay within bounds set by its caps, not by the crowd.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <memory>
#include <thread>

#include "devicelink/eth_deploy.h"
#include "devicelink/host/host_fixture.h"
#include "devicelink/memory_code_store.h"

namespace devicelink::host_test {
namespace {

// Descriptors and threads the host may hold, whatever the crowd: its own
// (sockets, events, folders, standard streams) and its caps' worth of
// connections (pending, plus the paired sessions with a thread each).
constexpr std::size_t kHostDescriptorBound = 128;
constexpr std::size_t kHostThreadBound = 32;
// How far the host's resident memory may grow under the crowd.
constexpr long kHostGrowthBoundKb = 24 * 1024;
// The wait for an answer that the host must give while the crowd is there:
// a bound that tells a host the crowd holds up for good, far above the
// milliseconds an answer takes, however busy the machine.
constexpr DWORD kServedMs = kAnswerMs;

std::size_t CountEntries(const std::string& folder) {
  std::size_t count = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// A number from /proc/<pid>/status ("VmRSS:", "Threads:").
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size(), field) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// This process's descriptor limit for a scope.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit wanted = old_;
    wanted.rlim_cur = soft;
    if (wanted.rlim_max < soft) wanted.rlim_max = soft;  // root may raise its own hard limit
    ok_ = ::setrlimit(RLIMIT_NOFILE, &wanted) == 0;
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

// Connections that never pair, opened without waiting for each.
class Crowd {
 public:
  ~Crowd() {
    for (int fd : fds_) ::close(fd);
  }
  // Opens `count` connections to `port`, a hundred at a time: each
  // hundred's connects come to an end (made or refused) before the next
  // hundred starts, so the listener's queue is never what holds them up. A
  // host that stops taking connections leaves a hundred waiting: then the
  // bound passes and no more are opened. Answers how many were made.
  std::size_t Open(std::uint16_t port, std::size_t count) {
    const sockaddr_in address = SyncAddress::Loopback(port).ToSockaddr();
    while (fds_.size() < count) {
      const std::size_t first = fds_.size();
      for (std::size_t i = 0; i < 100 && fds_.size() < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return fds_.size();
        const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (result != 0 && errno != EINPROGRESS) {
          ::close(fd);
          return fds_.size();
        }
        fds_.push_back(fd);
      }
      const bool settled = test_support::WaitUntil(
          [&] {
            std::vector<pollfd> waits;
            for (std::size_t i = first; i < fds_.size(); ++i) waits.push_back({fds_[i], POLLOUT, 0});
            ::poll(waits.data(), waits.size(), 0);
            return std::all_of(waits.begin(), waits.end(),
                               [](const pollfd& wait) { return wait.revents != 0; });
          },
          std::chrono::seconds(10));
      if (!settled) return first;
    }
    return fds_.size();
  }

  // How many the host has closed: what it sent (its challenge) is read
  // away, and an end of stream or a reset is what counts.
  std::size_t ClosedByHost() {
    std::size_t closed = 0;
    closed_.resize(fds_.size(), false);
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      while (!closed_[i]) {
        std::uint8_t bytes[256];
        const ssize_t n = ::recv(fds_[i], bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOTCONN))
          closed_[i] = true;
        break;
      }
      closed += closed_[i];
    }
    return closed;
  }
  // Sends on each connection a frame of kMaxFrameLength bytes but for its
  // last 13, as much of it as each connection takes.
  void SendLargeFrames() {
    std::vector<std::uint8_t> frame;
    WriteBE32(frame, kMaxFrameLength);
    frame.resize(kMaxFrameLength - 13, 0x5A);
    std::vector<std::size_t> sent(fds_.size(), 0);
    std::vector<bool> ended(fds_.size(), false);
    // Round after round, as long as any connection takes more.
    for (;;) {
      bool progress = false;
      std::vector<pollfd> waits;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (ended[i] || sent[i] == frame.size()) continue;
        const ssize_t n =
            ::send(fds_[i], frame.data() + sent[i], frame.size() - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent[i] += static_cast<std::size_t>(n);
          progress = true;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          ended[i] = true;  // the host closed it
        } else {
          waits.push_back({fds_[i], POLLOUT, 0});
        }
      }
      if (progress) continue;
      // Nothing taken this round: wait a little for any connection to take
      // more; none does when the host reads no more of them.
      if (waits.empty() || ::poll(waits.data(), waits.size(), 500) <= 0) return;
    }
  }

 private:
  std::vector<int> fds_;
  std::vector<bool> closed_;
};

class HostLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testLimit.ok()) {
      GTEST_SKIP() << "this process may not have 4096 descriptors (its hard limit is lower and it may not "
                      "raise it): the crowd of connections is not made";
    }
    ASSERT_TRUE(host_->Serving()) << host_->process().Errors();
    code_ = PairingCodeOf(folders_);
    ASSERT_FALSE(code_.empty());
    // A desktop that paired before the crowd came.
    ASSERT_EQ(ConnectAndPair(before_, host_->SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
    ASSERT_NE(before_.OpenOperation(kAnswerMs), 0u);
  }

  // A request of the paired client, answered within the bound.
  static bool Served(CEthClientConnection& client) {
    CSyncPacket answer;
    return client.Transact(CSyncPacket(ptGetVersion, client.OperationId()), &answer, kServedMs) &&
           answer.type == ptAck;
  }

  PanelFolders folders_;
  std::unique_ptr<HostProcess> host_ = [this] {
    // The host gets the descriptors its service gets on a panel.
    ScopedDescriptorLimit panelLimit(1024);
    return std::make_unique<HostProcess>(folders_);
  }();
  ScopedDescriptorLimit testLimit{4096};
  std::string code_;
  CEthClientConnection before_;
};

TEST_F(HostLoadTest, TwoThousandIdleConnectionsLeavePairedClientsServed) {
  const pid_t pid = host_->process().Pid();
  Crowd crowd;
  ASSERT_EQ(crowd.Open(host_->SyncPort(), 2000), 2000u);
  // The host takes the crowd in as fast as it comes and closes what is
  // beyond its caps; a host that stops taking connections (or keeps every
  // one) lets the bound pass.
  EXPECT_TRUE(test_support::WaitUntil([&] { return crowd.ClosedByHost() >= 2000 - kHostDescriptorBound; },
                                      kestro_test::kProcessLimit))
      << crowd.ClosedByHost() << " of the crowd closed by the host";
  const std::size_t descriptors = CountEntries("/proc/" + std::to_string(pid) + "/fd");
  const long threads = StatusField(pid, "Threads:");
  std::printf("with 2000 idle connections: %zu descriptors, %ld threads\n", descriptors, threads);

  // The client paired before is served; a new one pairs and is served.
  EXPECT_TRUE(Served(before_));
  CEthClientConnection after;
  PairingSecret secret;
  ASSERT_TRUE(PairingSecret::FromCode(code_, &secret));
  ASSERT_TRUE(after.ConnectTo(SyncAddress::Loopback(host_->SyncPort()), kServedMs));
  ASSERT_EQ(after.Pair(secret, kServedMs, kServedMs), CEthClientConnection::PairResult::kPaired);
  ASSERT_NE(after.OpenOperation(kServedMs), 0u);
  EXPECT_TRUE(Served(after));

  EXPECT_LE(descriptors, kHostDescriptorBound);
  EXPECT_LE(threads, static_cast<long>(kHostThreadBound));
}

TEST_F(HostLoadTest, LargeFramesBeforePairingCostTheHostNoMemory) {
  const pid_t pid = host_->process().Pid();
  const long before = StatusField(pid, "VmRSS:");
  Crowd crowd;
  ASSERT_EQ(crowd.Open(host_->SyncPort(), 300), 300u);
  crowd.SendLargeFrames();
  const long after = StatusField(pid, "VmRSS:");
  std::printf("resident memory before 300 connections with 1 MiB frames: %ld kB, after: %ld kB\n", before,
              after);
  EXPECT_LE(after - before, kHostGrowthBoundKb);
  EXPECT_TRUE(Served(before_));
}

// A stranger on the desktop's own PC (or behind its NAT) connecting to the
// panel over and over, as fast as it can, never pairing, holding what the
// host does not close (up to a few hundred), on a thread of its own.
class ConnectFlood {
 public:
  explicit ConnectFlood(std::uint16_t port) : port_(port) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ConnectFlood() {
    stop_ = true;
    thread_.join();
    for (int fd : open_) ::close(fd);
  }
  std::size_t Made() const { return made_; }

 private:
  void Run() {
    const sockaddr_in address = SyncAddress::Loopback(port_).ToSockaddr();
    while (!stop_) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
          errno == EINPROGRESS) {
        open_.push_back(fd);
        ++made_;
      } else {
        ::close(fd);
      }
      if (open_.size() > 300) {
        ::close(open_.front());
        open_.pop_front();
      }
      // The listener's queue full, a connect waits in the kernel: a moment
      // for the host, so the flood is as fast as the host takes it.
      pollfd wait{open_.empty() ? -1 : open_.back(), POLLOUT, 0};
      ::poll(&wait, 1, 1);
    }
  }

  std::uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> made_{0};
  std::deque<int> open_;
  std::thread thread_;
};

// What the host decides is whom it takes from its queue and whom it closes
// to make room: a desktop it took is never closed before it could answer,
// whatever a stranger on its address sends. Whether the desktop's connect
// gets into the queue at all is the kernel's: while the flood keeps the
// listener's queue full, the kernel drops the desktop's SYN and sends it
// again after 1 s, 3 s, 7 s, and on a busy machine a connect may find the
// queue full every time. Such a connect is not reached (last error 1), as a
// panel behind a flood is to a real desktop, which says so and is tried
// again; a desktop pushed out of its pairing hears busy (kErrorBusy), and
// one the flood made doubt the panel, unproven.
TEST_F(HostLoadTest, AStrangerFloodingFromTheDesktopsAddressNeverPushesOutTheDesktopsPairing) {
  ConnectFlood flood(host_->SyncPort());
  ASSERT_TRUE(test_support::WaitUntil([&] { return flood.Made() > 1000; })) << flood.Made();
  // The desktop's link as a deploy makes it: connect, pair (one more try
  // when the panel closed it unpaired), open its operation. The connect
  // waits as long as the answers, for four of its SYNs.
  EthDeployOptions options;
  options.requestTimeoutMs = kServedMs;
  options.connectTimeoutMs = kServedMs;
  options.store = std::make_shared<devicelink_test::MemoryCodeStore>(4242, code_);
  DiscoveredDevice device;
  device.address = SyncAddress::Loopback(host_->SyncPort());
  device.serial = 4242;
  device.name = u"Lobby";
  device.text = DeviceText(device.address, device.serial, device.name);
  constexpr int kAttempts = 20;
  int paired = 0;
  int notReached = 0;
  std::string failures;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    CEthDeploy target(options);
    target.AddDevice(device);
    if (target.Connect(std::u16string(device.text.begin(), device.text.end()))) {
      ++paired;
    } else if (target.LastError() == 1 || target.LastError() == 10060) {
      // Not let into the full queue: the connect ran out its wait (10060),
      // or nothing answered at all (1).
      ++notReached;
    } else {
      failures += " " + std::to_string(target.LastError());
    }
  }
  std::printf(
      "a desktop sharing its address with a flood of %zu connections paired %d times of %d, "
      "%d connects not let into the full queue\n",
      flood.Made(), paired, kAttempts, notReached);
  EXPECT_EQ(failures, "") << "errors of the connects the host took and did not pair";
  // Most connects get into the queue: a host that takes none from it (or
  // fails each one it took with no answer) pairs no desktop at all.
  EXPECT_GE(paired, kAttempts / 2) << notReached << " not reached";
}

}  // namespace
}  // namespace devicelink::host_test
