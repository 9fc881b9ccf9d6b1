// Linking with every address that answered in a panel's name at once: the
// real panel, last in the order, pairs whatever the others do, and the
// connection that paired is the client's, ready for requests.
#include "devicelink/eth_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "devicelink/packet_socket.h"
#include "devicelink/pairing.h"
#include "scripted_peer.h"
#include "support/wait_until.h"

namespace {

using devicelink::CEthClientConnection;
using devicelink::CSyncPacket;
using devicelink::SyncAddress;

// A TCP socket on 127.0.0.1 with a port of its own: listening, it takes
// connections into its queue and never says a word; not listening, every
// connection to it is refused.
class Endpoint {
 public:
  explicit Endpoint(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = SyncAddress::Loopback(0).ToSockaddr();
    socklen_t size = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listening) ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    address_ = SyncAddress::FromSockaddr(address);
  }
  ~Endpoint() { ::close(fd_); }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;
  SyncAddress address() const { return address_; }

 private:
  int fd_ = -1;
  SyncAddress address_;
};

TEST(EthClient, PairFirstKeepsThePanelWhateverTheOtherAddressesDo) {
  devicelink::PairingSecret secret;
  std::string error;
  ASSERT_TRUE(devicelink::PairingSecret::Generate(&secret, &error)) << error;
  devicelink_test::ScriptedPeer panel(devicelink_test::RapiPeer(), secret);
  std::vector<std::unique_ptr<Endpoint>> others;
  std::vector<SyncAddress> addresses;
  for (int i = 0; i < 8; ++i) {
    others.push_back(std::make_unique<Endpoint>(i % 4 != 3));
    addresses.push_back(others.back()->address());
  }
  addresses.push_back(panel.address());

  // Waits far longer than the test waits: an address that holds up the
  // others would stop the test.
  CEthClientConnection::LinkWaits waits;
  waits.connectMs = 10 * test_support::kLongWaitMs;
  waits.challengeMs = 10 * test_support::kLongWaitMs;
  waits.answerMs = 10 * test_support::kLongWaitMs;
  CEthClientConnection client;
  std::atomic<bool> stop{false};
  client.SetStopFlag(&stop);
  std::vector<CEthClientConnection::LinkAttempt> attempts;
  std::atomic<bool> ended{false};
  int paired = -2;
  std::thread linking([&] {
    paired = client.PairFirst(addresses, secret, waits, &attempts);
    ended = true;
  });
  EXPECT_TRUE(test_support::WaitUntil([&] { return ended.load(); },
                                      std::chrono::milliseconds(test_support::kLongWaitMs)))
      << "an address that says nothing held up the others";
  stop = true;
  linking.join();
  client.SetStopFlag(nullptr);

  ASSERT_EQ(paired, static_cast<int>(addresses.size()) - 1);
  EXPECT_TRUE(client.Paired());
  EXPECT_TRUE(client.IsOpen());
  ASSERT_EQ(attempts.size(), addresses.size());
  // The others gave up, or were never reached (refused).
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (i % 4 == 3) {
      EXPECT_FALSE(attempts[i].reached) << i;
    }
    EXPECT_NE(attempts[i].result, CEthClientConnection::PairResult::kPaired) << i;
  }
  // The connection that paired is the client's own now, sealed.
  EXPECT_EQ(client.OpenOperation(test_support::kLongWaitMs), 7u);
  EXPECT_EQ(panel.ReceivedCount(), 1u);
}

// A host on 127.0.0.1 that is no panel of ours but plays one: on each
// connection it sends a challenge and either answers the desktop's proof
// with an acceptance carrying a made-up proof of its own, or speaks its
// challenge a byte at a time, slowly, and says nothing more.
class Impostor {
 public:
  enum class Kind { kMadeUpProof, kSlowChallenge };
  explicit Impostor(Kind kind) : kind_(kind) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = SyncAddress::Loopback(0).ToSockaddr();
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    address_ = SyncAddress::FromSockaddr(address);
    thread_ = std::thread([this] { Run(); });
  }
  ~Impostor() {
    stop_ = true;
    thread_.join();
    for (int fd : connections_) {
      if (fd >= 0) ::close(fd);
    }
    ::close(listener_);
  }
  Impostor(const Impostor&) = delete;
  Impostor& operator=(const Impostor&) = delete;
  SyncAddress address() const { return address_; }

 private:
  void Run() {
    CSyncPacket challenge(devicelink::ptChallenge, 0);
    challenge.payload.assign(devicelink::kNonceSize, 0x5A);
    const std::vector<std::uint8_t> frame = challenge.Serialised();
    // Each connection: where it is in speaking its challenge, and what it has read.
    std::vector<std::size_t> spoken;
    std::vector<devicelink::CPacketSocket> read;
    // Bounded: the test ends long before.
    for (int tick = 0; tick < 10 * static_cast<int>(test_support::kLongWaitMs) / 10 && !stop_; ++tick) {
      std::vector<pollfd> waits{{listener_, POLLIN, 0}};
      for (int fd : connections_) waits.push_back({fd, POLLIN, 0});
      ::poll(waits.data(), waits.size(), 10);
      if (waits[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          connections_.push_back(fd);
          spoken.push_back(kind_ == Kind::kSlowChallenge ? 0 : frame.size());
          read.emplace_back();
          if (kind_ == Kind::kMadeUpProof) ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        }
      }
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (connections_[i] < 0) continue;
        if (spoken[i] < frame.size()) {
          ::send(connections_[i], frame.data() + spoken[i], 1, MSG_NOSIGNAL);
          ++spoken[i];
        }
        if (i + 1 >= waits.size() || !(waits[i + 1].revents & POLLIN)) continue;
        const devicelink::ReadOutcome outcome = read[i].ReadFrom(connections_[i]);
        CSyncPacket answer;
        while (read[i].Next(&answer) == devicelink::ParseResult::kPacket) {
          if (answer.type != devicelink::ptChallengeAnswer) continue;
          CSyncPacket accept = devicelink::MakeAck(0, devicelink::ptChallengeAnswer, 0);
          accept.payload.insert(accept.payload.end(), devicelink::kProofSize, 0xA5);
          const std::vector<std::uint8_t> bytes = accept.Serialised();
          ::send(connections_[i], bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        if (outcome.closed) {
          ::close(connections_[i]);
          connections_[i] = -1;  // poll passes it by from now on
        }
      }
    }
  }

  const Kind kind_;
  int listener_ = -1;
  SyncAddress address_;
  std::vector<int> connections_;  // the thread's until it is joined
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Races side by side, each with impostors ahead of the panel in the order:
// an impostor that cannot prove the code never wins, however soon it
// answers, and one speaking slowly holds up no race.
TEST(EthClient, PairFirstNeverKeepsAHostThatCannotProveTheCode) {
  devicelink::PairingSecret secret;
  std::string error;
  ASSERT_TRUE(devicelink::PairingSecret::Generate(&secret, &error)) << error;
  constexpr int kRaces = 6;
  std::vector<std::unique_ptr<devicelink_test::ScriptedPeer>> panels;
  std::vector<std::unique_ptr<Impostor>> impostors;
  std::vector<std::vector<SyncAddress>> addresses(kRaces);
  for (int race = 0; race < kRaces; ++race) {
    impostors.push_back(std::make_unique<Impostor>(Impostor::Kind::kMadeUpProof));
    addresses[race].push_back(impostors.back()->address());
    impostors.push_back(std::make_unique<Impostor>(Impostor::Kind::kSlowChallenge));
    addresses[race].push_back(impostors.back()->address());
    panels.push_back(std::make_unique<devicelink_test::ScriptedPeer>(devicelink_test::RapiPeer(), secret));
    addresses[race].push_back(panels.back()->address());
  }
  CEthClientConnection::LinkWaits waits;
  waits.connectMs = 10 * test_support::kLongWaitMs;
  waits.challengeMs = 10 * test_support::kLongWaitMs;
  waits.answerMs = 10 * test_support::kLongWaitMs;
  std::vector<std::unique_ptr<CEthClientConnection>> clients;
  std::vector<int> paired(kRaces, -2);
  std::vector<std::vector<CEthClientConnection::LinkAttempt>> attempts(kRaces);
  std::atomic<bool> stop{false};
  std::atomic<int> ended{0};
  std::vector<std::thread> races;
  for (int race = 0; race < kRaces; ++race) {
    clients.push_back(std::make_unique<CEthClientConnection>());
    clients.back()->SetStopFlag(&stop);
  }
  for (int race = 0; race < kRaces; ++race) {
    races.emplace_back([&, race] {
      paired[race] = clients[race]->PairFirst(addresses[race], secret, waits, &attempts[race]);
      ++ended;
    });
  }
  EXPECT_TRUE(test_support::WaitUntil([&] { return ended.load() == kRaces; },
                                      std::chrono::milliseconds(test_support::kLongWaitMs)))
      << "a slow impostor held up a race";
  stop = true;
  for (std::thread& race : races) race.join();
  for (int race = 0; race < kRaces; ++race) {
    SCOPED_TRACE(race);
    clients[race]->SetStopFlag(nullptr);
    EXPECT_EQ(paired[race], 2);
    EXPECT_TRUE(clients[race]->Paired());
    ASSERT_EQ(attempts[race].size(), 3u);
    EXPECT_NE(attempts[race][0].result, CEthClientConnection::PairResult::kPaired);
    EXPECT_NE(attempts[race][1].result, CEthClientConnection::PairResult::kPaired);
    EXPECT_EQ(clients[race]->OpenOperation(test_support::kLongWaitMs), 7u);
  }
  // Without the panel, the impostor that answers at once is heard out and
  // still not kept.
  CEthClientConnection alone;
  std::vector<CEthClientConnection::LinkAttempt> lone;
  waits.connectMs = waits.challengeMs = waits.answerMs = test_support::kLongWaitMs;
  EXPECT_EQ(alone.PairFirst({addresses[0][0]}, secret, waits, &lone), -1);
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_TRUE(lone[0].reached);
  EXPECT_EQ(lone[0].result, CEthClientConnection::PairResult::kUnproven);
  EXPECT_FALSE(alone.Paired());
  EXPECT_FALSE(alone.IsOpen());
}

// A connect that has no answer at all within its wait (the panel's queue
// of connections not taken yet is full, so the kernel drops the request)
// says so in the last error; one refused at once does not.
TEST(EthClient, AConnectWithoutAnAnswerSaysSo) {
  Endpoint refusing(false);
  // A queue of one connection, taken by the first that comes.
  const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = SyncAddress::Loopback(0).ToSockaddr();
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* name;
    SyncAddress address;
    DWORD error;
  };
  for (const Case& c :
       {Case{"refused", refusing.address(), 1},
        Case{"queue full", SyncAddress::FromSockaddr(address), devicelink::kErrorConnectTimedOut}}) {
    SCOPED_TRACE(c.name);
    CEthClientConnection client;
    client.SetLastError(1);
    EXPECT_FALSE(client.ConnectTo(c.address, 300));
    EXPECT_EQ(client.LastError(), c.error);
  }
  ::close(first);
  ::close(full);
}

}  // namespace
