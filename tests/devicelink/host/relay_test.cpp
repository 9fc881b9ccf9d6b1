// A third party between the desktop and the real zirovod-host on
// 127.0.0.1: it answers the desktop's discovery as the panel (passing the
// request on to the panel and the panel's answer back, with its own address
// in it), passes the link connection's bytes both ways while the desktop
// and the panel pair, and then tries to use the panel on its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "devicelink/eth_deploy.h"
#include "devicelink/host/host_fixture.h"
#include "devicelink/memory_code_store.h"
#include "devicelink/packet_socket.h"
#include "platform/kernel/event_fd.h"

namespace devicelink::host_test {
namespace {

int LoopbackSocket(int type, std::uint16_t* port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address = SyncAddress::Loopback(0).ToSockaddr();
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (type == SOCK_STREAM) ::listen(fd, 4);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

void SendFrame(int fd, const CSyncPacket& packet) {
  const std::vector<std::uint8_t> frame = packet.Serialised();
  ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

// The relay, on a thread of its own. Everything it learns is read after
// Stop (or through the atomics while it runs).
class Relay {
 public:
  Relay(std::uint16_t panelDiscoveryPort, std::uint16_t panelSyncPort)
      : panelDiscovery_(SyncAddress::Loopback(panelDiscoveryPort)), panelSync_(panelSyncPort) {
    desktopSide_ = LoopbackSocket(SOCK_DGRAM, &discoveryPort_);
    std::uint16_t unused = 0;
    panelSide_ = LoopbackSocket(SOCK_DGRAM, &unused);
    listener_ = LoopbackSocket(SOCK_STREAM, &syncPort_);
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_.Signal();
    thread_.join();
    for (int fd : {desktopSide_, panelSide_, listener_, desktop_, panel_})
      if (fd >= 0) ::close(fd);
  }

  std::uint16_t DiscoveryPort() const { return discoveryPort_; }
  // The panel's answer to the desktop's pairing went through the relay.
  bool PairingForwarded() const { return pairingForwarded_.load(); }
  // The panel acknowledged a request of the relay's own.
  bool PanelServedTheRelay() const { return served_.load(); }
  // The relay is through: the panel closed on it, or it wrote its file.
  bool Done() const { return done_.load(); }

 private:
  void Run() {
    for (;;) {
      std::vector<pollfd> fds = {{stop_.fd(), POLLIN, 0},
                                 {desktopSide_, POLLIN, 0},
                                 {panelSide_, POLLIN, 0},
                                 {listener_, POLLIN, 0}};
      if (desktop_ >= 0) fds.push_back({desktop_, POLLIN, 0});
      if (panel_ >= 0) fds.push_back({panel_, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) return;
      if (fds[1].revents) PassRequest();
      if (fds[2].revents) PassAnswer();
      if (fds[3].revents) Accept();
      for (std::size_t i = 4; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        if (fds[i].fd == desktop_) FromDesktop();
        if (fds[i].fd == panel_) FromPanel();
      }
    }
  }

  // The desktop's discovery request, passed on to the panel.
  void PassRequest() {
    std::uint8_t datagram[kMaxDatagramBytes];
    socklen_t size = sizeof desktopAddress_;
    const ssize_t n = ::recvfrom(desktopSide_, datagram, sizeof datagram, 0,
                                 reinterpret_cast<sockaddr*>(&desktopAddress_), &size);
    if (n <= 0) return;
    const sockaddr_in panel = panelDiscovery_.ToSockaddr();
    ::sendto(panelSide_, datagram, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&panel),
             sizeof panel);
  }

  // The panel's answer, passed back with the relay's own address in it.
  void PassAnswer() {
    std::uint8_t datagram[kMaxDatagramBytes];
    const ssize_t n = ::recv(panelSide_, datagram, sizeof datagram, 0);
    CSyncPacket answer;
    if (n <= 0 || ParseFrame(datagram, static_cast<std::size_t>(n), &answer) != ParseResult::kPacket) return;
    std::vector<std::uint8_t> payload;
    WriteSyncAddress(payload, SyncAddress::Loopback(syncPort_));
    payload.insert(payload.end(), answer.payload.begin() + 8, answer.payload.end());
    answer.payload = payload;
    const std::vector<std::uint8_t> frame = answer.Serialised();
    ::sendto(desktopSide_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&desktopAddress_),
             sizeof desktopAddress_);
  }

  void Accept() {
    desktop_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    panel_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in panel = SyncAddress::Loopback(panelSync_).ToSockaddr();
    ::connect(panel_, reinterpret_cast<const sockaddr*>(&panel), sizeof panel);
  }

  void FromDesktop() {
    std::uint8_t chunk[4096];
    const ssize_t n = ::recv(desktop_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ::close(desktop_);
      desktop_ = -1;
      return;
    }
    if (!pairingForwarded_) ::send(panel_, chunk, static_cast<size_t>(n), MSG_NOSIGNAL);
  }

  void FromPanel() {
    std::uint8_t chunk[4096];
    const ssize_t n = ::recv(panel_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ::close(panel_);
      panel_ = -1;
      done_ = true;
      return;
    }
    if (!pairingForwarded_) {
      // Until the panel has answered the pairing, everything goes through.
      ::send(desktop_, chunk, static_cast<size_t>(n), MSG_NOSIGNAL);
      toDesktop_.Append(chunk, static_cast<std::size_t>(n));
      CSyncPacket packet;
      while (toDesktop_.Next(&packet) == ParseResult::kPacket) {
        std::uint32_t type = 0;
        if ((packet.type == ptAck || packet.type == ptNack) && ReadAckWords(packet, &type, nullptr) &&
            type == ptChallengeAnswer) {
          // The pairing is over: the desktop is cut off and the relay
          // uses the panel's connection for itself.
          pairingForwarded_ = true;
          ::close(desktop_);
          desktop_ = -1;
          SendFrame(panel_, CSyncPacket(ptRapi, 0));
        }
      }
      return;
    }
    fromPanel_.Append(chunk, static_cast<std::size_t>(n));
    CSyncPacket packet;
    while (fromPanel_.Next(&packet) == ParseResult::kPacket) Own(packet);
  }

  // The relay's own requests: a remote-API operation, then a file written
  // on the panel.
  void Own(const CSyncPacket& answer) {
    std::uint32_t type = 0, value = 0;
    if (answer.type != ptAck || !ReadAckWords(answer, &type, &value)) return;
    served_ = true;
    if (type == ptRapi) {
      operation_ = value;
      std::vector<std::uint8_t> payload;
      WriteSyncString(payload, u"\\NANDFLASH\\relay.txt");
      for (std::uint32_t word : {0xC0000000u, 0u, 2u, 0x80u}) WriteBE32(payload, word);
      SendFrame(panel_, CSyncPacket(ptCreateFile, operation_, payload));
    } else if (type == ptCreateFile) {
      std::vector<std::uint8_t> payload;
      WriteBE32(payload, value);
      WriteBE32(payload, 5);
      WriteSyncBytes(payload, "relay", 5);
      SendFrame(panel_, CSyncPacket(ptWriteFile, operation_, payload));
      std::vector<std::uint8_t> close;
      WriteBE32(close, value);
      SendFrame(panel_, CSyncPacket(ptCloseFile, operation_, close));
    } else if (type == ptCloseFile) {
      done_ = true;
    }
  }

  const SyncAddress panelDiscovery_;
  const std::uint16_t panelSync_;
  int desktopSide_ = -1;
  int panelSide_ = -1;
  int listener_ = -1;
  std::uint16_t discoveryPort_ = 0;
  std::uint16_t syncPort_ = 0;
  platform::EventFd stop_;
  std::thread thread_;

  // The relay's thread only.
  sockaddr_in desktopAddress_{};
  int desktop_ = -1;
  int panel_ = -1;
  CPacketSocket toDesktop_;
  CPacketSocket fromPanel_;
  std::uint32_t operation_ = 0;

  std::atomic<bool> pairingForwarded_{false};
  std::atomic<bool> served_{false};
  std::atomic<bool> done_{false};
};

TEST(RelayTest, ARelayBetweenDesktopAndPanelFailsToPairAndCannotWrite) {
  PanelFolders folders;
  HostProcess host(folders);
  ASSERT_TRUE(host.Serving()) << host.process().Errors();
  const std::string code = PairingCodeOf(folders);
  ASSERT_FALSE(code.empty());
  Relay relay(host.DiscoveryPort(), host.SyncPort());

  // A desktop that knows the panel's code finds the relay in its place.
  EthDeployOptions options;
  options.discovery.destinations = {SyncAddress::Loopback(relay.DiscoveryPort())};
  options.discovery.sourcePort = 0;
  options.discovery.quietMs = 300;
  options.discovery.localAddresses = [] { return std::vector<SyncAddress>{SyncAddress::Loopback(0)}; };
  options.requestTimeoutMs = kAnswerMs;
  options.store = std::make_shared<devicelink_test::MemoryCodeStore>(4242, code);
  CEthDeploy desktop(options);
  std::vector<std::u16string> devices;
  desktop.EnumDevices(devices);
  ASSERT_EQ(devices, (std::vector<std::u16string>{u"Lobby - Serial:4242"}));
  EXPECT_FALSE(desktop.Connect(devices[0])) << "the relay cut the desktop off";

  ASSERT_TRUE(test_support::WaitUntil([&] { return relay.Done(); }, std::chrono::milliseconds(kAnswerMs)));
  EXPECT_TRUE(relay.PairingForwarded()) << "the desktop and the panel paired through the relay";
  EXPECT_FALSE(relay.PanelServedTheRelay()) << "the panel served a request the desktop never made";
  EXPECT_NE(::access((folders.root + "/relay.txt").c_str(), F_OK), 0) << "the relay wrote a file";
}

}  // namespace
}  // namespace devicelink::host_test
