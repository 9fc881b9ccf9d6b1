// The host run in this process, where a test can see inside: the clock
// request reaching the clock service, connections released once their
// threads end, a stop with connections open, and an upload whose write
// fails being reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>

#include "devicelink/host/eth_host.h"
#include "devicelink/host/host_fixture.h"
#include "devicelink/host/sync_operation.h"
#include "platform/device/clock_service.h"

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
