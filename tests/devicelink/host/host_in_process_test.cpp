// The host run in this process, where a test can see inside: the clock
// request reaching the clock service, connections released once their
// threads end, a stop with connections open, and an upload whose write
// fails being reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "devicelink/host/eth_host.h"
#include "devicelink/host/host_fixture.h"
#include "devicelink/host/sync_operation.h"
#include "platform/device/clock_service.h"
#include "platform/kernel/clock.h"

namespace devicelink::host_test {
namespace {

class RecordingClock : public platform::device::ClockService {
 public:
  bool SetLocalTime(const platform::device::LocalTime& time, std::string*) override {
    std::lock_guard<std::mutex> guard(lock);
    times.push_back(time);
    return true;
  }
  std::mutex lock;
  std::vector<platform::device::LocalTime> times;
};

class InProcessHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::HostOptions options;
    options.rootFolder = folders_.root;
    options.dataFolder = folders_.data;
    options.programFolder = folders_.programs;
    options.helperLibrary = LV_TEST_HELPER;
    options.syncPort = 0;
    options.discoveryPort = 0;
    options.clock = &clock_;
    options.log = [](const std::string&) {};
    host_ = std::make_unique<host::CEthHost>(options);
    std::string error;
    ASSERT_TRUE(host_->Start(&error)) << error;
    PairingSecret secret;
    ASSERT_TRUE(PairingSecret::LoadOrCreate(folders_.data, &secret, &error)) << error;
    code_ = secret.Code();
  }

  PanelFolders folders_;
  RecordingClock clock_;
  std::unique_ptr<host::CEthHost> host_;
  std::string code_;
};

TEST_F(InProcessHostTest, SetRemoteDateGoesToTheClockService) {
  CEthClientConnection client;
  ASSERT_EQ(ConnectAndPair(client, host_->SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
  const DWORD operation = client.OpenOperation(kAnswerMs);
  ASSERT_NE(operation, 0u);
  SYSTEMTIME time{2025, 3, 0, 30, 2, 30, 0, 0};
  CSyncPacket answer;
  std::vector<std::uint8_t> payload;
  WriteSyncTime(payload, time);
  ASSERT_TRUE(client.Transact(CSyncPacket(ptSetRemoteDate, operation, payload), &answer, kAnswerMs));
  EXPECT_EQ(Words(answer), std::make_pair(38u, 0u));
  // No panel's time: refused, the clock left alone.
  for (const WORD year : {1999, 2201}) {
    payload.clear();
    WriteSyncTime(payload, SYSTEMTIME{year, 1, 0, 1, 0, 0, 0, 0});
    ASSERT_TRUE(client.Transact(CSyncPacket(ptSetRemoteDate, operation, payload), &answer, kAnswerMs));
    EXPECT_EQ(answer.type, ptNack) << year;
    EXPECT_EQ(Words(answer), std::make_pair(38u, 87u)) << year;
  }
  std::lock_guard<std::mutex> guard(clock_.lock);
  ASSERT_EQ(clock_.times.size(), 1u);
  EXPECT_EQ(clock_.times[0], (platform::device::LocalTime{2025, 3, 30, 2, 30, 0, 0}));
}

TEST_F(InProcessHostTest, ConnectionsAreReleasedWhenTheirPeersLeave) {
  {
    CEthClientConnection clients[3];
    for (CEthClientConnection& client : clients) {
      ASSERT_EQ(ConnectAndPair(client, host_->SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
      EXPECT_EQ(client.OpenOperation(kAnswerMs), 1u);  // each connection numbers its own
    }
    EXPECT_EQ(host_->ConnectionCount(), 3u);
  }
  EXPECT_TRUE(test_support::WaitUntil([&] { return host_->ConnectionCount() == 0; }));
}

TEST_F(InProcessHostTest, StopJoinsOpenConnections) {
  CEthClientConnection client;
  ASSERT_EQ(ConnectAndPair(client, host_->SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
  ASSERT_NE(client.OpenOperation(kAnswerMs), 0u);
  host_->Stop();
  EXPECT_EQ(host_->ConnectionCount(), 0u);
  EXPECT_TRUE(test_support::WaitUntil([&] { return !client.IsOpen(); }));
}

// The host in this process with the tick in the test's hands, for the
// host's own time limits.
class HostTimeLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::HostOptions options;
    options.rootFolder = folders_.root;
    options.dataFolder = folders_.data;
    options.programFolder = folders_.programs;
    options.syncPort = 0;
    options.discoveryPort = 0;
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(logLock_);
      log_.push_back(line);
    };
    host_ = std::make_unique<host::CEthHost>(options);
    std::string error;
    ASSERT_TRUE(host_->Start(&error)) << error;
    ASSERT_TRUE(PairingSecret::LoadOrCreate(folders_.data, &secret_, &error)) << error;
    code_ = secret_.Code();
  }

  // The host's log lines that contain `text`.
  std::vector<std::string> Logged(const std::string& text) {
    std::lock_guard<std::mutex> guard(logLock_);
    std::vector<std::string> lines;
    for (const std::string& line : log_) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // The clock outlives the host, which reads it until it has stopped.
  platform::ManualClock clock_{5000};
  platform::ScopedClock useClock_{clock_};
  PanelFolders folders_;
  std::mutex logLock_;
  std::vector<std::string> log_;  // under logLock_
  std::unique_ptr<host::CEthHost> host_;
  PairingSecret secret_;
  std::string code_;
};

// A connection that says only what the test makes it say, from 127.0.0.1
// or from another loopback address of this machine (127.x.y.z).
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port, const SyncAddress& from = SyncAddress::Make(127, 0, 0, 1, 0)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in source = from.ToSockaddr();
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source);
    const sockaddr_in address = SyncAddress::Loopback(port).ToSockaddr();
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }

  void Send(const CSyncPacket& packet) {
    const std::vector<std::uint8_t> frame = packet.Serialised();
    ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  // The next packet if one is there now.
  bool TryNext(CSyncPacket* packet) { return Take(packet); }
  // The next packet from the host; false when none came within the bound
  // or the host closed the connection.
  bool Next(CSyncPacket* packet) {
    bool got = false;
    test_support::WaitUntil([&] {
      if (Take(packet)) return got = true;
      return closed_;
    });
    return got;
  }
  // Whether the host has closed the connection (what it sent before is
  // taken in on the way).
  bool Closed() {
    CSyncPacket ignored;
    while (Take(&ignored)) {
    }
    return closed_;
  }

 private:
  bool Take(CSyncPacket* packet) {
    if (buffer_.Next(packet) == ParseResult::kPacket) return true;
    const ReadOutcome read = buffer_.ReadFrom(fd_);
    closed_ = closed_ || read.closed;
    return buffer_.Next(packet) == ParseResult::kPacket;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  CPacketSocket buffer_;

 public:
  bool challenged = false;  // for the test's own counting
};

TEST_F(HostTimeLimitTest, AConnectionThatDoesNotPairInTimeIsClosed) {
  const DWORD deadline =
      host::HostLimits().pairingDeadlineMs;  // from the moment the host took the connection
  RawConnection idle(host_->SyncPort());
  ASSERT_TRUE(idle.connected());
  CSyncPacket packet;
  ASSERT_TRUE(idle.Next(&packet));
  ASSERT_EQ(packet.type, ptChallenge);
  // Until the deadline it stays open (a ping shows the host has looked at
  // its time since the clock moved).
  clock_.Advance(deadline - 1);
  idle.Send(CSyncPacket(ptPing, 0));
  ASSERT_TRUE(idle.Next(&packet));
  EXPECT_EQ(packet.type, ptPong);
  EXPECT_FALSE(idle.Closed());
  clock_.Advance(2);
  EXPECT_TRUE(test_support::WaitUntil([&] { return idle.Closed(); }));

  // A desktop that pairs at once is not affected.
  CEthClientConnection client;
  ASSERT_EQ(ConnectAndPair(client, host_->SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
  clock_.Advance(deadline + 1);
  EXPECT_NE(client.OpenOperation(kAnswerMs), 0u);
}

TEST_F(HostTimeLimitTest, APairedConnectionIdleForHalfAnHourIsClosed) {
  const DWORD idle = host::HostLimits().sessionIdleMs;
  CEthClientConnection client;
  ASSERT_EQ(ConnectAndPair(client, host_->SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
  const DWORD operation = client.OpenOperation(kAnswerMs);
  ASSERT_NE(operation, 0u);
  // Every request starts the idle time again.
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(idle - 1000);
    CSyncPacket answer;
    ASSERT_TRUE(client.Transact(CSyncPacket(ptGetVersion, operation), &answer, kAnswerMs)) << i;
    EXPECT_EQ(answer.type, ptAck) << i;
  }
  clock_.Advance(idle + 1000);
  EXPECT_TRUE(test_support::WaitUntil([&] { return !client.IsOpen(); }));
  EXPECT_TRUE(test_support::WaitUntil([&] { return host_->ConnectionCount() == 0; }));
}

// The desktop's pairing answer to `challenge`, for the secret.
CSyncPacket PairingAnswer(const PairingSecret& secret, const CSyncPacket& challenge) {
  NonceBytes panelNonce{};
  NonceBytes desktopNonce{};
  std::copy(challenge.payload.begin(), challenge.payload.end(), panelNonce.begin());
  RandomBytes(desktopNonce.data(), desktopNonce.size());
  const HmacBytes proof = DesktopProof(secret, panelNonce, desktopNonce);
  CSyncPacket answer(ptChallengeAnswer, 0);
  answer.payload.assign(desktopNonce.begin(), desktopNonce.end());
  answer.payload.insert(answer.payload.end(), proof.begin(), proof.end());
  return answer;
}

TEST_F(HostTimeLimitTest, AFloodFromManyAddressesNeverPushesOutADesktopAnsweringItsChallenge) {
  // A desktop has its challenge; its answer is on the way.
  RawConnection desktop(host_->SyncPort());
  CSyncPacket challenge;
  ASSERT_TRUE(desktop.Next(&challenge));
  ASSERT_EQ(challenge.type, ptChallenge);

  // Meanwhile 200 addresses connect at once, more than the host takes in.
  const std::size_t room = host::HostLimits().maxPending;
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 1; i <= 200; ++i) {
    flood.push_back(std::make_unique<RawConnection>(
        host_->SyncPort(), SyncAddress::Make(127, 0, 1, static_cast<std::uint8_t>(i), 0)));
  }
  // The host fills its room with the first of them and takes no more while
  // all it holds are young: the rest wait, neither taken nor closed.
  const auto challenged = [&] {
    std::size_t count = 0;
    for (auto& connection : flood) {
      CSyncPacket packet;
      if (connection->TryNext(&packet) || connection->challenged) connection->challenged = true;
      count += connection->challenged;
    }
    return count;
  };
  ASSERT_TRUE(test_support::WaitUntil([&] { return challenged() == room - 1; })) << challenged();
  for (auto& connection : flood) EXPECT_FALSE(connection->Closed());
  EXPECT_TRUE(test_support::WaitUntil([&] { return Logged("new connections wait").size() == 1; }));

  // The desktop's answer pairs it, and its room goes to the next in line.
  desktop.Send(PairingAnswer(secret_, challenge));
  CSyncPacket accepted;
  ASSERT_TRUE(desktop.Next(&accepted)) << "the desktop was pushed out by the flood";
  EXPECT_TRUE(CEthClientConnection::IsAckFor(accepted, ptChallengeAnswer));
  EXPECT_TRUE(test_support::WaitUntil([&] { return challenged() == room; })) << challenged();

  // Once they have had the time to answer and have not, they make room
  // for as many of those waiting, which are young again.
  clock_.Advance(host::HostLimits().pendingGraceLimitMs);
  EXPECT_TRUE(test_support::WaitUntil([&] { return challenged() == 2 * room; })) << challenged();
  EXPECT_TRUE(test_support::WaitUntil([&] {
    return std::all_of(flood.begin(), flood.begin() + room,
                       [](auto& connection) { return connection->Closed(); });
  }));

  // Each kind is logged once, and the rest counted once the minute is over.
  EXPECT_EQ(Logged("to make room").size(), 1u);
  EXPECT_EQ(Logged("new connections wait").size(), 1u);
  clock_.Advance(host::LogLimiter::kIntervalMs);
  const std::string more = std::to_string(room - 1) + " more connections not paired yet closed to make room";
  EXPECT_TRUE(test_support::WaitUntil([&] { return !Logged(more).empty(); }))
      << ::testing::PrintToString(Logged(""));
}

TEST_F(HostTimeLimitTest, AStrangerSharingTheDesktopsAddressNeverPushesOutADesktopAnsweringItsChallenge) {
  // A desktop has its challenge; its answer is on the way.
  RawConnection desktop(host_->SyncPort());
  CSyncPacket challenge;
  ASSERT_TRUE(desktop.Next(&challenge));
  ASSERT_EQ(challenge.type, ptChallenge);

  // A stranger on the same PC (or behind the same NAT) connects again and
  // again, far beyond the address's fill, while the desktop answers.
  const std::size_t fill = host::HostLimits().maxPendingPerAddress;
  std::vector<std::unique_ptr<RawConnection>> stranger;
  for (std::size_t i = 0; i < 3 * fill; ++i) {
    stranger.push_back(std::make_unique<RawConnection>(host_->SyncPort()));
    CSyncPacket packet;
    ASSERT_TRUE(stranger.back()->Next(&packet)) << i;  // taken and challenged
  }
  desktop.Send(PairingAnswer(secret_, challenge));
  CSyncPacket accepted;
  ASSERT_TRUE(desktop.Next(&accepted)) << "the desktop was pushed out by a stranger of its address";
  EXPECT_TRUE(CEthClientConnection::IsAckFor(accepted, ptChallengeAnswer));

  // Once the stranger's have had their time, each of its newcomers pushes
  // out one of its oldest.
  clock_.Advance(host::HostLimits().pendingGraceLimitMs);
  for (std::size_t i = 0; i < fill; ++i) {
    stranger.push_back(std::make_unique<RawConnection>(host_->SyncPort()));
    CSyncPacket packet;
    ASSERT_TRUE(stranger.back()->Next(&packet)) << i;
  }
  for (std::size_t i = 0; i < fill; ++i)
    EXPECT_TRUE(test_support::WaitUntil([&] { return stranger[i]->Closed(); })) << i;
  for (std::size_t i = fill; i < stranger.size(); ++i) EXPECT_FALSE(stranger[i]->Closed()) << i;
}

TEST_F(HostTimeLimitTest, WrongPairingAnswersAreLoggedOnceAMinuteWithTheirCount) {
  PairingSecret wrong;
  std::string error;
  ASSERT_TRUE(PairingSecret::Generate(&wrong, &error));
  // Twelve addresses guess, one after the other; each is refused once its
  // delay is over.
  for (int i = 1; i <= 12; ++i) {
    RawConnection guesser(host_->SyncPort(), SyncAddress::Make(127, 0, 3, static_cast<std::uint8_t>(i), 0));
    CSyncPacket challenge;
    ASSERT_TRUE(guesser.Next(&challenge));
    guesser.Send(PairingAnswer(wrong, challenge));
    CSyncPacket refusal;
    ASSERT_TRUE(test_support::WaitUntil([&] {
      if (guesser.TryNext(&refusal)) return true;
      clock_.Advance(10);
      return false;
    })) << i;
    EXPECT_EQ(Words(refusal), std::make_pair(std::uint32_t{ptChallengeAnswer}, kErrorAccessDenied));
  }
  const std::vector<std::string> first = Logged("a wrong pairing answer from ");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("127.0.3.1"), std::string::npos) << first[0];
  clock_.Advance(host::LogLimiter::kIntervalMs);
  EXPECT_TRUE(test_support::WaitUntil([&] { return !Logged("11 more wrong pairing answers").empty(); }));
}

// Records what an operation sends.
class RecordingSink : public host::PacketSink {
 public:
  void SendPacket(const CSyncPacket& packet) override { sent.push_back(packet); }
  std::vector<CSyncPacket> sent;
};

TEST(PutFileOperationTest, AWriteThatFailsIsReported) {
  PanelFolders folders;
  host::PanelRoot root(folders.root);
  host::HostServices services;
  services.root = &root;
  RecordingSink sink;
  auto put = host::MakeOperation(ptPutFile, &sink, 7, services);
  std::vector<std::uint8_t> path;
  WriteSyncString(path, u"\\NANDFLASH\\big.bin");
  ASSERT_TRUE(put->Open(CSyncPacket(ptPutFile, 0, path)));
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(Words(sink.sent[0]), std::make_pair(8u, 0u));

  // Files may grow to 100 bytes for this test only: the write beyond fails.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool goesOn = put->OnPacket(CSyncPacket(ptData, 7, std::vector<std::uint8_t>(1000, 'x')));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSignal);
  put->Close();

  EXPECT_FALSE(goesOn);  // the upload ends
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[1].type, ptNack);
  EXPECT_EQ(sink.sent[1].operationId, 7u);
  EXPECT_EQ(Words(sink.sent[1]).first, 8u);
}

}  // namespace
}  // namespace devicelink::host_test
