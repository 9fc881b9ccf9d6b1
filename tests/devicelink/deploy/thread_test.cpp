// The deploy thread with the session-link target over its in-memory double:
// requests carried out in order with their cookies, failures without a
// transport, registry keys, stopping (a long copy, and the Ethernet
// target waiting for a host that never answers), and answers carried into
// the owner's queue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "devicelink/deploy/deploy_thread.h"
#include "devicelink/deploy/rapi_deploy.h"
#include "devicelink/eth_deploy.h"
#include "devicelink/memory_code_store.h"
#include "devicelink/scripted_peer.h"
#include "memory_session.h"
#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/message_queue.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

using devicelink::CDeployThread;
using devicelink::DeployAnswer;
using devicelink::DeployAnswerKind;
using devicelink::DeployTransports;

class Answers {
 public:
  devicelink::DeployAnswerSink Sink() {
    return [this](DeployAnswer answer) {
      std::lock_guard<std::mutex> lock(mutex_);
      list_.push_back(std::move(answer));
    };
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_.size();
  }
  std::vector<DeployAnswer> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(list_);
  }

 private:
  std::mutex mutex_;
  std::vector<DeployAnswer> list_;
};

class ThreadTest : public ::testing::Test {
 protected:
  ThreadTest() { state->root = panel.path(); }
  std::function<DeployTransports()> Transports() {
    return [state = state] {
      DeployTransports t;
      t.activeSync = new devicelink::CRapiDeploy(std::make_shared<deploy_test::MemoryLink>(state));
      return t;
    };
  }
  std::vector<DeployAnswer> WaitFor(std::size_t count) {
    EXPECT_TRUE(test_support::WaitUntil([&] { return answers.Count() >= count; }));
    return answers.Take();
  }
  test_support::TempFolder panel{"deploy-thread-panel"};
  test_support::TempFolder pc{"deploy-thread-pc"};
  std::shared_ptr<deploy_test::PanelState> state = std::make_shared<deploy_test::PanelState>();
  Answers answers;
};

TEST_F(ThreadTest, CarriesOutRequestsInOrderWithTheirCookies) {
  CDeployThread thread(Transports(), answers.Sink());
  thread.Start();
  state->majorVersion = 5;
  const std::string local = pc.path() + "/page.htm";
  std::ofstream(local) << "page";
  const SYSTEMTIME when{2023, 2, 0, 3, 4, 5, 6, 0};

  const DWORD query = thread.PostQuery();
  const DWORD connect = thread.PostConnect(u"PANEL ONE");
  const DWORD copy = thread.PostCopy(local, u"\\page.htm", &when);
  const DWORD date = thread.PostReadRemoteDate(u"\\page.htm");
  const DWORD missingDate = thread.PostReadRemoteDate(u"\\none.htm");
  const DWORD invoke = thread.PostInvoke(u"\\temp\\Reapex.dll", u"CeEcho", {1, 2, 3});
  const DWORD create = thread.PostRegCreateKey(HKEY_LOCAL_MACHINE, u"Drivers\\X", u"");
  const DWORD set = thread.PostRegSetValue(HKEY_LOCAL_MACHINE, u"Drivers\\X", u"V", REG_DWORD, {7, 0, 0, 0});
  const DWORD close = thread.PostRegClose(HKEY_LOCAL_MACHINE, u"Drivers\\X");
  const DWORD afterClose =
      thread.PostRegSetValue(HKEY_LOCAL_MACHINE, u"Drivers\\X", u"W", REG_DWORD, {1, 0, 0, 0});
  const DWORD start = thread.PostStartProgram(u"\\Kestro.exe", u"");

  const auto got = WaitFor(12);
  ASSERT_EQ(got.size(), 12u);
  struct Expect {
    DeployAnswerKind kind;
    DWORD cookie;
    LONG result;
  };
  const Expect expected[] = {
      {DeployAnswerKind::kDeviceQueryCompleted, query, 1},
      {DeployAnswerKind::kConnected, connect, 1},
      {DeployAnswerKind::kFileCopyProgress, copy, 0},
      {DeployAnswerKind::kFileCopyCompleted, copy, 1},
      {DeployAnswerKind::kFileDate, date, 0},
      {DeployAnswerKind::kFileDate, missingDate, 0},
      {DeployAnswerKind::kInvokeComplete, invoke, 1},
      {DeployAnswerKind::kRegCreate, create, 1},
      {DeployAnswerKind::kRegSetValue, set, 1},
      {DeployAnswerKind::kRegClose, close, 1},
      {DeployAnswerKind::kRegSetValue, afterClose, 0},  // the key is closed
      {DeployAnswerKind::kExeStarted, start, 1},        // the panel started it
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].kind, expected[i].kind);
    EXPECT_EQ(got[i].cookie, expected[i].cookie);
    EXPECT_EQ(got[i].result, expected[i].result);
  }
  EXPECT_EQ(thread.Devices(), (std::vector<std::u16string>{u"Panel One"}));
  EXPECT_EQ(thread.ConnectedDevice(), u"PANEL ONE");
  EXPECT_EQ(thread.PanelMajorVersion(), 5u);
  EXPECT_EQ(state->times.at(0).wYear, 2023);
  EXPECT_TRUE(got[4].time.has_value());
  EXPECT_FALSE(got[5].time.has_value());
  EXPECT_EQ(*got[6].output, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(state->registry[u"Drivers\\X"][u"V"], (std::vector<std::uint8_t>{7, 0, 0, 0}));
}

// A copy the panel refused carries the error its transport recorded to
// the sequence (the Ethernet link records the panel's own code, 112 for a
// full disk; ActiveSync records a failure only), which tells the user; a
// copy that went through carries none.
TEST_F(ThreadTest, ACopyThePanelRefusedCarriesTheRecordedError) {
  CDeployThread thread(Transports(), answers.Sink());
  thread.Start();
  const std::string local = pc.path() + "/page.htm";
  std::ofstream(local) << "page";
  state->failWriteAt = 0;
  thread.PostQuery();
  thread.PostConnect(u"PANEL ONE");
  const DWORD refused = thread.PostCopy(local, u"\\page.htm", nullptr);
  const DWORD copied = thread.PostCopy(local, u"\\page.htm", nullptr);
  const auto got = WaitFor(6);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[3].kind, DeployAnswerKind::kFileCopyCompleted);
  EXPECT_EQ(got[3].cookie, refused);
  EXPECT_EQ(got[3].result, 0);
  EXPECT_EQ(got[3].error, static_cast<LONG>(E_FAIL));
  EXPECT_EQ(got[5].cookie, copied);
  EXPECT_EQ(got[5].result, 1);
  EXPECT_EQ(got[5].error, 0);
}

TEST_F(ThreadTest, WithoutATransportEveryRequestFails) {
  CDeployThread thread(Transports(), answers.Sink());
  thread.Start();
  thread.PostConnect(u"Someone Else");
  thread.PostCopy(pc.path(), u"\\x", nullptr);
  thread.PostInvoke(u"l", u"e", {});
  thread.PostDeleteFile(u"\\x");
  thread.PostStartProgram(u"\\x", u"");
  thread.PostRegCreateKey(HKEY_LOCAL_MACHINE, u"k", u"");
  const auto got = WaitFor(7);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].result, 0);              // not connected
  EXPECT_EQ(got[2].result, 0);              // copy
  EXPECT_FALSE(got[3].output.has_value());  // invoke
  EXPECT_EQ(got[4].result, 1);              // delete always answers 1
  EXPECT_EQ(got[5].result, 0);              // start always 0
  EXPECT_EQ(got[6].result, 0);              // registry
}

TEST_F(ThreadTest, StopEndsALongCopyAndJoins) {
  const std::string big = pc.path() + "/big.bin";
  std::ofstream(big, std::ios::binary) << std::string(64 * 1024 * 1024, 'b');
  CDeployThread thread(Transports(), answers.Sink());
  thread.Start();
  thread.PostConnect(u"Panel One");
  thread.PostCopy(big, u"\\big.bin", nullptr);
  for (int i = 0; i < 20; ++i) thread.PostQuery();
  ASSERT_TRUE(test_support::WaitUntil([&] { return answers.Count() >= 2; }));  // the copy has begun
  thread.Stop();
  EXPECT_FALSE(thread.Running());
  const auto got = answers.Take();
  // The copy gave up between chunks; what was still queued was dropped.
  EXPECT_LT(state->writes.size(), 1024u);
  EXPECT_LT(got.size(), 23u);
}

TEST_F(ThreadTest, UiSinkDeliversIntoTheOwnersQueueAndDropsAfterItIsGone) {
  std::vector<DWORD> delivered;
  auto sink =
      std::make_unique<devicelink::UiAnswerSink>([&](DeployAnswer a) { delivered.push_back(a.cookie); });
  CDeployThread thread(Transports(), sink->Sink());
  thread.Start();
  const DWORD first = thread.PostQuery();
  ASSERT_TRUE(test_support::WaitUntil([&] {
    platform::RunQueueTasks();
    return !delivered.empty();
  }));
  EXPECT_EQ(delivered, (std::vector<DWORD>{first}));
  // Answers still on their way when the receiver goes are dropped.
  thread.PostQuery();
  thread.Stop();
  sink.reset();
  platform::RunQueueTasks();
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(ThreadTest, StopEndsTheEthernetTargetsWaitForASilentHost) {
  using devicelink_test::ScriptedPeer;
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
    bool panel;            // the host pairs as the panel does
    std::size_t received;  // requests the host has when the target waits
  };
  const auto silentAfterTheOperation =
      devicelink_test::RapiPeer([](const devicelink::CSyncPacket&, ScriptedPeer&) { return true; });
  const std::vector<Case> cases = {
      {"waiting for a challenge", nullptr, false, 0},
      {"waiting for the operation", nullptr, true, 1},
      {"waiting for the panel's version", silentAfterTheOperation, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tick stands still: no wait of the target ever runs out by itself.
    platform::ManualClock clock(1000);
    platform::ScopedClock useClock(clock);
    devicelink::PairingSecret secret;
    std::string error;
    ASSERT_TRUE(devicelink::PairingSecret::Generate(&secret, &error));
    ScriptedPeer host(c.script, c.panel ? std::optional<devicelink::PairingSecret>(secret) : std::nullopt);
    const devicelink::SyncAddress address = host.address();
    CDeployThread thread(
        [address, code = secret.Code()] {
          devicelink::EthDeployOptions options;
          options.store = std::make_shared<devicelink_test::MemoryCodeStore>(9, code);
          auto* target = new devicelink::CEthDeploy(options);
          target->AddDevice({"Silent - Serial:9", address, 9, u"Silent"});
          DeployTransports t;
          t.ethernet = target;
          return t;
        },
        answers.Sink());
    thread.Start();
    thread.PostConnect(u"Silent - Serial:9");
    ASSERT_TRUE(
        test_support::WaitUntil([&] { return host.Accepted() == 1 && host.ReceivedCount() >= c.received; }));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      thread.Stop();
      stopped = true;
    });
    EXPECT_TRUE(test_support::WaitUntil([&] { return stopped.load(); }));
    // Were the stop not seen, the waits end only when their time runs out:
    // the tick moves on until the thread has ended.
    while (!stopped) {
      clock.Advance(60000);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stopper.join();
    EXPECT_FALSE(thread.Running());
    answers.Take();
  }
}

// A query whose discovery could not ask as it should says why (the port
// held by another program of this computer, a link host run beside the
// desktop; no address to ask from), and one that could says nothing.
TEST_F(ThreadTest, AQueryThatCouldNotAskAsItShouldSaysWhy) {
  // Another program holds the discovery port on the desktop's address and
  // does not share it.
  const devicelink::SyncAddress desktop = devicelink::SyncAddress::Make(127, 0, 0, 4, 0);
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound = desktop.ToSockaddr();
  socklen_t size = sizeof bound;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&bound), &size), 0);
  const std::uint16_t port = ntohs(bound.sin_port);
  const std::string held = "Panel discovery could not bind 127.0.0.4 port " + std::to_string(port) +
                           " (Address already in use): another program on this computer may hold the port";
  struct Case {
    const char* name;
    std::vector<devicelink::SyncAddress> addresses;
    bool releasePort;
    std::string said;  // the start of what is said; empty: nothing
  };
  const Case cases[] = {
      {"the port held", {desktop}, false, held},
      {"no address", {}, false, "Panel discovery found no IPv4 address of this computer to ask from"},
      {"the port free", {desktop}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.releasePort) ::close(holder);
    CDeployThread thread(
        [&c, port] {
          devicelink::EthDeployOptions options;
          options.discovery.destinations = {devicelink::SyncAddress::Loopback(port)};
          options.discovery.sourcePort = port;
          options.discovery.localAddresses = [addresses = c.addresses] { return addresses; };
          options.discovery.requests = 1;
          options.discovery.quietMs = 50;
          options.discovery.longestMs = 50;
          DeployTransports t;
          t.ethernet = new devicelink::CEthDeploy(options);
          return t;
        },
        answers.Sink());
    thread.Start();
    thread.PostQuery();
    const std::vector<DeployAnswer> got = WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, DeployAnswerKind::kDeviceQueryCompleted);
    const std::string said = platform::ToUtf8(thread.DevicesProblem());
    if (c.said.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said.substr(0, c.said.size()), c.said) << said;
    }
    thread.Stop();
  }
}

}  // namespace
