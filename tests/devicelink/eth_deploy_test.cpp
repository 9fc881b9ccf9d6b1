// The Ethernet deploy target against a scripted host on 127.0.0.1: what
// each request carries, how answers are matched, nacks, time-outs, a host
// that goes away or sends garbage, the pairing challenge, and copying files.
#include "devicelink/eth_deploy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "devicelink/pairing.h"
#include "memory_code_store.h"
#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "scripted_peer.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

using devicelink::CEthDeploy;
using devicelink::CSyncPacket;
using devicelink::EthDeployOptions;
using devicelink::MakeAck;
using devicelink::MakeNack;
using devicelink::PayloadReader;
using devicelink_test::RapiPeer;
using devicelink_test::ScriptedPeer;

constexpr const char16_t* kDevice = u"Panel - Serial:42";
constexpr std::uint32_t kSerial = 42;

using MemoryPairingStore = devicelink_test::MemoryCodeStore;

// The panel's secret of these tests; the desktop knows its code.
devicelink::PairingSecret TestSecret() {
  devicelink::PairingSecret::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x40 + i);
  return devicelink::PairingSecret(bytes);
}

EthDeployOptions TestOptions() {
  EthDeployOptions options;
  options.requestTimeoutMs = test_support::kLongWaitMs;
  options.connectTimeoutMs = test_support::kLongWaitMs;
  options.pairingTimeoutMs = test_support::kLongWaitMs;
  auto store = std::make_shared<MemoryPairingStore>();
  store->codes[kSerial] = TestSecret().Code();
  options.store = store;
  return options;
}

std::unique_ptr<CEthDeploy> Connected(ScriptedPeer& peer, EthDeployOptions options = TestOptions()) {
  auto target = std::make_unique<CEthDeploy>(std::move(options));
  target->AddDevice({"Panel - Serial:42", peer.address(), kSerial, u"Panel"});
  EXPECT_TRUE(target->Connect(kDevice));
  EXPECT_EQ(target->OperationId(), 7u);
  return target;
}

std::u16string ReadString(PayloadReader& reader) {
  std::u16string text;
  EXPECT_TRUE(reader.ReadSyncString(&text));
  return text;
}

std::uint32_t ReadWord(PayloadReader& reader) {
  std::uint32_t word = 0;
  EXPECT_TRUE(reader.ReadBE32(&word));
  return word;
}

TEST(EthDeploy, RequestsCarryTheOperationAndTheirFields) {
  ScriptedPeer peer(RapiPeer([](const CSyncPacket& request, ScriptedPeer& p) {
                      switch (request.type) {
                        case devicelink::ptCreateFile:
                          p.Send(MakeAck(request.operationId, request.type, 0x1234));
                          return true;
                        case devicelink::ptGetFileAttributes:
                          p.Send(MakeAck(request.operationId, request.type, 0x21));
                          return true;
                        case devicelink::ptGetVersion: {
                          CSyncPacket ack(devicelink::ptAck, request.operationId);
                          devicelink::WriteBE32(ack.payload, devicelink::ptGetVersion);
                          devicelink::CEOSVERSIONINFO version;
                          version.dwMajorVersion = 6;
                          version.szCSDVersion[0] = u'X';
                          devicelink::WriteVersionBlock(ack.payload, version);
                          p.Send(ack);
                          return true;
                        }
                        case devicelink::ptReadFileTime: {
                          CSyncPacket ack(devicelink::ptAck, request.operationId);
                          devicelink::WriteBE32(ack.payload, devicelink::ptReadFileTime);
                          devicelink::WriteSyncTime(ack.payload, SYSTEMTIME{2020, 2, 0, 29, 23, 59, 58, 7});
                          p.Send(ack);
                          return true;
                        }
                        case devicelink::ptInvoke: {
                          CSyncPacket ack(devicelink::ptAck, request.operationId);
                          devicelink::WriteBE32(ack.payload, devicelink::ptInvoke);
                          devicelink::WriteBE32(ack.payload, 0x8000FFFFu);  // the export's own result
                          devicelink::WriteBE32(ack.payload, 3);
                          ack.payload.insert(ack.payload.end(), {'o', 'u', 't'});
                          p.Send(ack);
                          return true;
                        }
                        default:
                          return false;
                      }
                    }),
                    TestSecret());
  auto target = Connected(peer);

  EXPECT_EQ(target->CreateFile(u"\\NANDFLASH\\a.htm", 0xC0000000u, 0, 2, 0x80), 0x1234u);
  EXPECT_EQ(target->GetFileAttributes(u"\\temp"), 0x21u);
  EXPECT_TRUE(target->SetFileAttributes(u"\\temp\\x", 0x80)) << "the host's ack(24, 0) is a success";
  devicelink::CEOSVERSIONINFO version;
  ASSERT_TRUE(target->GetVersion(&version));
  EXPECT_EQ(version.dwMajorVersion, 6u);
  EXPECT_EQ(version.szCSDVersion[0], u'X');
  SYSTEMTIME time{};
  ASSERT_TRUE(target->GetRemoteFileTime(u"\\temp\\x", &time));
  EXPECT_EQ(time.wDay, 29);
  EXPECT_EQ(target->StartProgram(u"\\Windows\\kestro.exe", nullptr), 1);
  DWORD size = 0;
  BYTE* output = nullptr;
  const BYTE input[] = {1, 2};
  EXPECT_EQ(static_cast<std::uint32_t>(
                target->Invoke(u"\\temp\\Reapex.dll", u"CeReapex", 2, input, &size, &output, nullptr)),
            0x8000FFFFu);
  ASSERT_EQ(size, 3u);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(output), 3), "out");
  EXPECT_EQ(target->FreeBuffer(output), S_OK);
  EXPECT_EQ(target->FreeBuffer(output), E_INVALIDARG) << "it was freed by the first call";

  // Not offered over this link: nothing sent, last error 1.
  const std::size_t sentBefore = peer.ReceivedCount();
  HKEY key = nullptr;
  EXPECT_EQ(target->RegCreateKey(HKEY_LOCAL_MACHINE, u"Software", nullptr, &key, nullptr), 21);
  EXPECT_EQ(target->LastError(), 1);
  EXPECT_EQ(target->RegCloseKey(key), 21);
  target->DeleteFile(u"\\temp\\x");
  EXPECT_FALSE(target->ReservedOperation(0));
  EXPECT_EQ(peer.ReceivedCount(), sentBefore);

  const std::vector<CSyncPacket> received = peer.Received();
  ASSERT_EQ(received.size(), 8u);
  EXPECT_EQ(received[0].type, devicelink::ptRapi);
  EXPECT_EQ(received[0].operationId, 0u);
  for (std::size_t i = 1; i < received.size(); ++i) EXPECT_EQ(received[i].operationId, 7u) << i;

  PayloadReader create(received[1].payload);
  EXPECT_EQ(ReadString(create), u"\\NANDFLASH\\a.htm");
  EXPECT_EQ(ReadWord(create), 0xC0000000u);
  EXPECT_EQ(ReadWord(create), 0u);
  EXPECT_EQ(ReadWord(create), 2u);
  EXPECT_EQ(ReadWord(create), 0x80u);
  EXPECT_TRUE(create.AtEnd());

  PayloadReader start(received[6].payload);
  EXPECT_EQ(ReadString(start), u"\\Windows\\kestro.exe");
  EXPECT_EQ(ReadString(start), u"") << "an absent command line goes as the empty string";

  PayloadReader invoke(received[7].payload);
  EXPECT_EQ(ReadString(invoke), u"\\temp\\Reapex.dll");
  EXPECT_EQ(ReadString(invoke), u"CeReapex");
  EXPECT_EQ(ReadWord(invoke), 2u);
  EXPECT_EQ(invoke.Remaining(), 2u);
}

TEST(EthDeploy, InvokeWithoutOutputGivesNoBuffer) {
  ScriptedPeer peer(RapiPeer([](const CSyncPacket& request, ScriptedPeer& p) {
                      if (request.type != devicelink::ptInvoke) return false;
                      CSyncPacket ack(devicelink::ptAck, request.operationId);
                      for (std::uint32_t word : {41u, 5u, 0u}) devicelink::WriteBE32(ack.payload, word);
                      p.Send(ack);
                      return true;
                    }),
                    TestSecret());
  auto target = Connected(peer);
  DWORD size = 99;
  BYTE* output = reinterpret_cast<BYTE*>(&size);
  EXPECT_EQ(target->Invoke(nullptr, u"CeSetScreenMode", 0, nullptr, &size, &output, nullptr), 5);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(target->FreeBuffer(output), S_OK);
}

// The test's clock, moved 10 ms each real millisecond once `moving`, on a
// thread of its own for as long as it lives.
class MovingClock {
 public:
  MovingClock() : use_(clock_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (moving) clock_.Advance(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~MovingClock() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<bool> moving{false};

 private:
  platform::ManualClock clock_{1000};
  platform::ScopedClock use_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(EthDeploy, TheInstallersAnswerIsWaitedForLongerThanAnyOtherRequests) {
  // The panel answers an invoke 12 s after it came (the installer unpacking
  // a large package, or its link down for a while meanwhile), on the
  // test's clock, which moves from the first invoke on. Other requests are
  // not waited for that long.
  MovingClock clock;
  ScriptedPeer panel(RapiPeer([&clock](const CSyncPacket& request, ScriptedPeer& p) {
                       if (request.type != devicelink::ptInvoke) return false;
                       const DWORD came = platform::GetTickCount();
                       clock.moving = true;
                       while (platform::GetTickCount() - came < 12000)
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       std::vector<std::uint8_t> payload;
                       devicelink::WriteBE32(payload, devicelink::ptInvoke);
                       devicelink::WriteBE32(payload, 1);  // the export's result
                       devicelink::WriteBE32(payload, 0);  // no output
                       p.Send(CSyncPacket(devicelink::ptAck, request.operationId, payload));
                       return true;
                     }),
                     TestSecret());
  for (const auto& [exportName, answered] :
       {std::make_pair(u"CeLaunchInstaller", true), std::make_pair(u"CeSetScreenMode", false)}) {
    SCOPED_TRACE(platform::ToUtf8(exportName));
    EthDeployOptions options = TestOptions();
    options.requestTimeoutMs = 5000;
    auto target = Connected(panel, options);
    const std::vector<std::uint8_t> input = {'x', 0, 0, 0};
    DWORD size = 0;
    BYTE* output = nullptr;
    const HRESULT result = target->Invoke(u"\\temp\\Reapex.dll", exportName, static_cast<DWORD>(input.size()),
                                          input.data(), &size, &output, nullptr);
    EXPECT_EQ(result, answered ? 1 : E_FAIL);
  }
}

TEST(EthDeploy, AnswersAreMatchedByTheirRequestType) {
  ScriptedPeer peer(RapiPeer([](const CSyncPacket& request, ScriptedPeer& p) {
                      if (request.type != devicelink::ptCloseFile) return false;
                      // A late ack of an earlier write comes first: it must be dropped.
                      p.Send(MakeAck(request.operationId, devicelink::ptWriteFile, 5));
                      p.Send(MakeAck(request.operationId, devicelink::ptCloseFile, 0));
                      return true;
                    }),
                    TestSecret());
  auto target = Connected(peer);
  EXPECT_TRUE(target->CloseFile(0x1234));
  EXPECT_EQ(target->LastError(), 0);
  // Nothing of the late ack is left to confuse the next request.
  EXPECT_TRUE(target->CreateDirectory(u"\\temp"));
}

TEST(EthDeploy, NacksBecomeTheLastError) {
  struct Case {
    const char* name;
    std::uint32_t code;
    LONG lastError;
    bool hasError;
  };
  const std::vector<Case> cases = {
      {"a nack without a code", 0, static_cast<LONG>(0x80000001u), true},
      {"the host's error", 3, 3, true},
      {"already exists is no error", 183, 183, false},
      {"file exists is no error", 80, 80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(RapiPeer([&c](const CSyncPacket& request, ScriptedPeer& p) {
                        p.Send(MakeNack(request.operationId, request.type, c.code));
                        return true;
                      }),
                      TestSecret());
    auto target = Connected(peer);
    EXPECT_EQ(target->GetFileAttributes(u"\\missing"), devicelink::kInvalidFileAttributes);
    EXPECT_EQ(target->LastError(), c.lastError);
    EXPECT_FALSE(target->CreateDirectory(u"\\temp"));
    EXPECT_EQ(target->HasError(), c.hasError);
    EXPECT_EQ(target->CreateFile(u"\\x", 0, 0, 2, 0), devicelink::kInvalidRemoteHandle);
    EXPECT_EQ(target->LastError(), c.lastError);
  }
}

TEST(EthDeploy, ATimeOutLeavesLastErrorOne) {
  ScriptedPeer peer(RapiPeer([](const CSyncPacket& request, ScriptedPeer&) {
                      return request.type == devicelink::ptGetFileAttributes;  // never answered
                    }),
                    TestSecret());
  EthDeployOptions options = TestOptions();
  options.requestTimeoutMs = 5000;
  auto target = Connected(peer, options);

  platform::ManualClock clock(1000);
  platform::ScopedClock useClock(clock);
  std::thread later([&] {
    // Once the request is out, five seconds pass.
    if (test_support::WaitUntil([&] { return peer.ReceivedCount() == 2; })) clock.Advance(5000);
  });
  EXPECT_EQ(target->GetFileAttributes(u"\\slow"), devicelink::kInvalidFileAttributes);
  later.join();
  EXPECT_EQ(target->LastError(), 1);
  EXPECT_TRUE(target->HasError());

  // The link the time-out left in a state nobody knows is ended; the next
  // request connects and pairs again first, and is served.
  EXPECT_TRUE(test_support::WaitUntil([&] { return !target->connection().IsOpen(); }));
  EXPECT_TRUE(target->CloseFile(3));
  EXPECT_EQ(peer.Accepted(), 2u);
  const std::vector<CSyncPacket> received = peer.Received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[2].type, devicelink::ptRapi);
  EXPECT_EQ(received[3].type, devicelink::ptCloseFile);
}

TEST(EthDeploy, AClosedOrGarbledConnectionFailsLaterRequests) {
  struct Case {
    const char* name;
    std::function<void(ScriptedPeer&)> end;
  };
  const std::vector<Case> cases = {
      {"the host closes", [](ScriptedPeer& p) { p.CloseConnection(); }},
      {"a frame length below 13",
       [](ScriptedPeer& p) {
         p.SendRaw({0x00, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5});
       }},
      {"a frame length above 1 MiB",
       [](ScriptedPeer& p) {
         p.SendRaw({0x00, 0x20, 0x00, 0x00, 1, 2, 3});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(RapiPeer(), TestSecret());
    auto target = Connected(peer);
    EXPECT_TRUE(target->CreateDirectory(u"\\temp"));
    c.end(peer);
    EXPECT_TRUE(test_support::WaitUntil([&] { return !target->connection().IsOpen(); }));
    EXPECT_FALSE(target->CreateDirectory(u"\\temp"));
    EXPECT_EQ(target->LastError(), 1);
    EXPECT_FALSE(target->CloseFile(1));
  }
}

TEST(EthDeploy, ConnectNeedsAKnownDeviceAndAListeningHost) {
  CEthDeploy target(TestOptions());
  EXPECT_FALSE(target.Connect(u"Nobody - Serial:1"));

  // A port nothing listens on: the connect fails without a request's wait.
  std::uint16_t deadPort;
  {
    ScriptedPeer gone(nullptr);
    deadPort = gone.port();
  }
  target.AddDevice({"Gone - Serial:1", devicelink::SyncAddress::Loopback(deadPort), 1, u"Gone"});
  EXPECT_FALSE(target.Connect(u"Gone - Serial:1"));
  EXPECT_EQ(target.OperationId(), 0u);
}

// A rogue host: it challenges each connection and takes any answer with
// an ack that carries a proof made up, not knowing the panel's secret.
ScriptedPeer::Script RogueHost() {
  return [](const CSyncPacket& request, ScriptedPeer& p) {
    if (request.type == devicelink::ptChallengeAnswer) {
      CSyncPacket ack = MakeAck(0, devicelink::ptChallengeAnswer, 0);
      ack.payload.resize(ack.payload.size() + devicelink::kProofSize);
      devicelink::RandomBytes(ack.payload.data() + 8, devicelink::kProofSize);
      p.Send(ack);
      return;
    }
    RapiPeer()(request, p);
  };
}

CSyncPacket AChallenge() {
  CSyncPacket challenge(devicelink::ptChallenge, 0);
  challenge.payload.resize(devicelink::kNonceSize);
  devicelink::RandomBytes(challenge.payload.data(), challenge.payload.size());
  return challenge;
}

TEST(EthDeploy, AsksForTheCodeOnceAndKeepsItWhenThePanelTakesIt) {
  test_support::TempFolder registry("pairing-registry");
  test_support::ScopedVariable registryDir("LUMIVANE_REGISTRY_DIR", registry.path());
  EthDeployOptions options = TestOptions();
  options.store = nullptr;  // the registry
  int asked = 0;
  options.pairingCode = [&](const std::string& text, std::uint32_t serial, std::string* code) {
    ++asked;
    EXPECT_EQ(text, "Panel - Serial:42");
    EXPECT_EQ(serial, kSerial);
    *code = TestSecret().Code();
    return true;
  };
  {
    ScriptedPeer host(RapiPeer(), TestSecret());
    auto target = Connected(host, options);
    EXPECT_TRUE(target->CreateDirectory(u"\\temp"));
    EXPECT_EQ(asked, 1);
  }
  std::string kept;
  ASSERT_TRUE(devicelink::RegistryPairingCodeStore().Load(kSerial, &kept)) << "the accepted code is kept";
  EXPECT_EQ(kept, TestSecret().Code());
  {
    // The next deploy to the same panel asks no more.
    ScriptedPeer host(RapiPeer(), TestSecret());
    auto target = Connected(host, options);
    EXPECT_EQ(asked, 1);
  }
}

TEST(EthDeploy, AWrongPairingCodeIsRefusedAndNotKept) {
  devicelink::PairingSecret wrong;
  std::string error;
  ASSERT_TRUE(devicelink::PairingSecret::Generate(&wrong, &error));

  struct Case {
    const char* name;
    bool storedBefore;  // the wrong code comes from the store, not from the user
  };
  for (const Case& c : {Case{"typed in", false}, Case{"kept from before", true}}) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<MemoryPairingStore>();
    if (c.storedBefore) store->codes[kSerial] = wrong.Code();
    EthDeployOptions options = TestOptions();
    options.store = store;
    options.pairingCode = [&](const std::string&, std::uint32_t, std::string* code) {
      *code = wrong.Code();
      return true;
    };
    ScriptedPeer host(RapiPeer(), TestSecret());
    CEthDeploy target(options);
    target.AddDevice({"Panel - Serial:42", host.address(), kSerial, u"Panel"});
    EXPECT_FALSE(target.Connect(kDevice));
    EXPECT_EQ(target.LastError(), static_cast<LONG>(devicelink::kErrorAccessDenied));
    // A wrong code typed in is not kept; one kept from before stays until a
    // code the panel takes replaces it.
    if (c.storedBefore) {
      EXPECT_EQ(store->codes[kSerial], wrong.Code());
    } else {
      EXPECT_TRUE(store->codes.empty());
    }
    EXPECT_EQ(host.ReceivedCount(), 0u) << "no operation is asked for after a refusal";
  }

  // No code to be had: no connection is even made.
  EthDeployOptions options = TestOptions();
  options.store = std::make_shared<MemoryPairingStore>();
  ScriptedPeer host(RapiPeer(), TestSecret());
  CEthDeploy target(options);
  target.AddDevice({"Panel - Serial:42", host.address(), kSerial, u"Panel"});
  EXPECT_FALSE(target.Connect(kDevice));
  EXPECT_EQ(target.LastError(), static_cast<LONG>(devicelink::kErrorNoPairingCode));
  EXPECT_EQ(host.Accepted(), 0u);
}

TEST(EthDeploy, AHostThatDoesNotProveThePanelsCodeGetsNothing) {
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
    std::vector<CSyncPacket> onAccept;
    std::size_t received;  // what the host may have been sent: the pairing answer at most
  };
  const std::vector<Case> cases = {
      {"a host that says something else first", RapiPeer(), {MakeAck(0, devicelink::ptRapi, 7)}, 0},
      {"a host that takes any answer", RogueHost(), {AChallenge()}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer host(c.script, c.onAccept);
    // The desktop knows the panel's code.
    EthDeployOptions options = TestOptions();
    options.requestTimeoutMs = 300;  // the host without a challenge is waited for this long
    CEthDeploy target(options);
    target.AddDevice({"Panel - Serial:42", host.address(), kSerial, u"Panel"});
    EXPECT_FALSE(target.Connect(kDevice));
    EXPECT_EQ(target.LastError(), static_cast<LONG>(devicelink::kErrorPanelUnproven));
    EXPECT_FALSE(target.CreateDirectory(u"\\temp"));
    EXPECT_EQ(host.ReceivedCount(), c.received);
    for (const CSyncPacket& sent : host.Received()) EXPECT_EQ(sent.type, devicelink::ptChallengeAnswer);
    std::string kept;
    EXPECT_TRUE(options.store->Load(kSerial, &kept)) << "the code stays: this was not the panel";
  }
}

// A host that answers in the panel's name (it heard the discovery) and
// refuses every pairing answer, with no proof of anything.
ScriptedPeer::Script RefusingHost() {
  return [](const CSyncPacket& request, ScriptedPeer& p) {
    if (request.type == devicelink::ptChallengeAnswer) {
      p.Send(MakeNack(0, devicelink::ptChallengeAnswer, devicelink::kErrorAccessDenied));
      p.CloseConnection();
    }
  };
}

TEST(EthDeploy, ARefusalNeverLosesTheCodeKeptForThePanel) {
  auto store = std::make_shared<MemoryPairingStore>(kSerial, TestSecret().Code());
  EthDeployOptions options = TestOptions();
  options.store = store;
  int asked = 0;
  std::string answer;  // what the user types when asked; empty: Cancel
  options.pairingCode = [&](const std::string&, std::uint32_t, std::string* code) {
    ++asked;
    *code = answer;
    return !answer.empty();
  };

  // A stranger refuses the kept code: the user is asked (and cancels, or
  // types the code the stranger refuses as well), and the code stays.
  for (const std::string& typed : {std::string(), TestSecret().Code()}) {
    SCOPED_TRACE(typed.empty() ? "cancelled" : "typed again");
    answer = typed;
    ScriptedPeer stranger(RefusingHost(), {AChallenge()});
    CEthDeploy target(options);
    target.AddDevice({"Panel - Serial:42", stranger.address(), kSerial, u"Panel"});
    EXPECT_FALSE(target.Connect(kDevice));
    EXPECT_EQ(store->codes[kSerial], TestSecret().Code());
  }
  EXPECT_EQ(asked, 2);

  // The panel itself still takes it, without a question.
  {
    ScriptedPeer panel(RapiPeer(), TestSecret());
    auto target = Connected(panel, options);
    EXPECT_EQ(asked, 2);
  }

  // A panel given a new secret refuses the kept code: the user types the
  // new one, which the panel takes and which is kept from then on.
  devicelink::PairingSecret renewed;
  std::string error;
  ASSERT_TRUE(devicelink::PairingSecret::Generate(&renewed, &error));
  answer = renewed.Code();
  ScriptedPeer panel(RapiPeer(), renewed);
  auto target = Connected(panel, options);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(store->codes[kSerial], renewed.Code());
}

// A code the user typed for a panel that turned out busy (it closed the
// connections before the pairing was over) is not asked for again: the
// next connect tries it, and keeps it once the panel takes it.
TEST(EthDeploy, ACodeTypedForAConnectThatFailedOtherwiseIsNotAskedForAgain) {
  auto store = std::make_shared<MemoryPairingStore>();
  EthDeployOptions options = TestOptions();
  options.store = store;
  int asked = 0;
  options.pairingCode = [&](const std::string&, std::uint32_t, std::string* code) {
    ++asked;
    *code = TestSecret().Code();
    return true;
  };
  ScriptedPeer panel(RapiPeer(), TestSecret());
  panel.CloseFirstConnections(2);
  CEthDeploy target(options);
  target.AddDevice({"Panel - Serial:42", panel.address(), kSerial, u"Panel"});
  EXPECT_FALSE(target.Connect(kDevice));
  EXPECT_EQ(target.LastError(), static_cast<LONG>(devicelink::kErrorBusy));
  EXPECT_EQ(store->codes.count(kSerial), 0u);
  EXPECT_TRUE(target.Connect(kDevice));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(store->codes[kSerial], TestSecret().Code());
}

// Anyone on the segment can answer a discovery in the panel's name, after
// the panel does, with an address of its own: the desktop still reaches the
// panel that answered first, and says what the answers in that name came to
// when none of them pairs.
TEST(EthDeploy, AnAnswerInThePanelsNameFromElsewhereDoesNotHideThePanel) {
  std::uint16_t deadPort;
  {
    ScriptedPeer gone(nullptr);
    deadPort = gone.port();
  }
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ScriptedPeer>()> makeRogue;  // null: an address nothing listens on
  };
  const std::vector<Case> cases = {
      {"nothing there", nullptr},
      {"a host that cannot prove the code",
       [] { return std::make_unique<ScriptedPeer>(RogueHost(), std::vector<CSyncPacket>{AChallenge()}); }},
      {"a host that refuses every code",
       [] { return std::make_unique<ScriptedPeer>(RefusingHost(), std::vector<CSyncPacket>{AChallenge()}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<ScriptedPeer> rogue = c.makeRogue ? c.makeRogue() : nullptr;
    ScriptedPeer panel(RapiPeer(), TestSecret());
    int asked = 0;
    EthDeployOptions options = TestOptions();
    options.pairingCode = [&](const std::string&, std::uint32_t, std::string* code) {
      ++asked;
      *code = TestSecret().Code();
      return true;
    };
    CEthDeploy target(options);
    target.AddDevice({"Panel - Serial:42", panel.address(), kSerial, u"Panel"});
    target.AddDevice({"Panel - Serial:42",
                      rogue ? rogue->address() : devicelink::SyncAddress::Loopback(deadPort), kSerial,
                      u"Panel"});
    EXPECT_TRUE(target.Connect(kDevice));
    EXPECT_TRUE(target.CreateDirectory(u"\\temp"));
    std::string kept;
    EXPECT_TRUE(options.store->Load(kSerial, &kept));
    EXPECT_EQ(kept, TestSecret().Code()) << "the code kept for the panel stays";
  }

  // Answers in that name from nowhere but hosts that cannot pair: the
  // desktop says that what answered could not prove the code.
  ScriptedPeer first(RogueHost(), {AChallenge()});
  EthDeployOptions options = TestOptions();
  CEthDeploy target(options);
  target.AddDevice({"Panel - Serial:42", first.address(), kSerial, u"Panel"});
  target.AddDevice({"Panel - Serial:42", devicelink::SyncAddress::Loopback(deadPort), kSerial, u"Panel"});
  EXPECT_FALSE(target.Connect(kDevice));
  EXPECT_EQ(target.LastError(), static_cast<LONG>(devicelink::kErrorPanelUnproven));
}

TEST(EthDeploy, AHostThatClosesOrSaysNothingBeforeThePairingIsTriedOnceMoreThenBusy) {
  // A crowded panel closes connections it has not paired yet, to make room,
  // or takes them only after the desktop has stopped waiting for its
  // challenge. Neither is a proof that it is no panel of ours.
  struct Case {
    const char* name;
    std::size_t closed;    // connections it closes at once before it lets one pair
    std::size_t silenced;  // connections it says nothing on
    bool paired;
  };
  for (const Case& c : {Case{"closed once", 1, 0, true}, Case{"closed every time", 1000, 0, false},
                        Case{"silent once", 0, 1, true}, Case{"silent every time", 0, 1000, false}}) {
    SCOPED_TRACE(c.name);
    ScriptedPeer panel(RapiPeer(), TestSecret());
    panel.CloseFirstConnections(c.closed);
    panel.SilenceFirstConnections(c.silenced);
    EthDeployOptions options = TestOptions();
    options.requestTimeoutMs = 300;  // the wait for the challenge
    CEthDeploy target(options);
    target.AddDevice({"Panel - Serial:42", panel.address(), kSerial, u"Panel"});
    EXPECT_EQ(target.Connect(kDevice), c.paired);
    EXPECT_EQ(panel.Accepted(), 2u) << "one more try, never a loop";
    if (c.paired) {
      EXPECT_TRUE(target.CreateDirectory(u"\\temp"));
    } else {
      EXPECT_EQ(target.LastError(), static_cast<LONG>(devicelink::kErrorBusy));
    }
  }
}

TEST(EthDeploy, AFrameWhoseSealDoesNotHoldEndsTheSession) {
  // The panel's answer is replaced on the way by one without a seal.
  ScriptedPeer host(RapiPeer([](const CSyncPacket& request, ScriptedPeer& p) {
                      if (request.type != devicelink::ptGetFileAttributes) return false;
                      p.SendRaw(MakeAck(request.operationId, request.type, 0x10).Serialised());
                      return true;
                    }),
                    TestSecret());
  auto target = Connected(host);
  EXPECT_TRUE(target->CreateDirectory(u"\\temp"));
  EXPECT_EQ(target->GetFileAttributes(u"\\temp"), devicelink::kInvalidFileAttributes);
  EXPECT_EQ(target->LastError(), static_cast<LONG>(devicelink::kErrorPanelUnproven));
  EXPECT_FALSE(target->connection().IsOpen());
  EXPECT_FALSE(target->CreateDirectory(u"\\temp"));
}

// Copies through the target against a host that records what it was sent.
class CopyTest : public ::testing::Test {
 protected:
  // Acknowledges every write with `shortBy` bytes fewer than it carried.
  std::unique_ptr<ScriptedPeer> Host(std::uint32_t shortBy) {
    return std::make_unique<ScriptedPeer>(
        RapiPeer([shortBy](const CSyncPacket& request, ScriptedPeer& p) {
          if (request.type == devicelink::ptGetFileAttributes) {
            p.Send(MakeNack(request.operationId, request.type, 2));
            return true;
          }
          if (request.type == devicelink::ptCreateFile) {
            p.Send(MakeAck(request.operationId, request.type, 0x55));
            return true;
          }
          if (request.type != devicelink::ptWriteFile) return false;
          PayloadReader reader(request.payload);
          std::uint32_t handle = 0;
          std::uint32_t count = 0;
          reader.ReadBE32(&handle);
          reader.ReadBE32(&count);
          p.Send(MakeAck(request.operationId, request.type, count >= shortBy ? count - shortBy : 0));
          return true;
        }),
        TestSecret());
  }

  static std::vector<std::uint8_t> Types(const std::vector<CSyncPacket>& packets) {
    std::vector<std::uint8_t> types;
    for (const CSyncPacket& packet : packets) types.push_back(packet.type);
    return types;
  }

  test_support::TempFolder local_{"copy"};
};

TEST_F(CopyTest, AnEmptyFileIsWrittenAndGetsItsTimes) {
  ASSERT_TRUE(local_.Write("empty.htm", ""));
  auto host = Host(0);
  auto target = Connected(*host);
  const SYSTEMTIME stamp{2021, 6, 0, 13, 10, 20, 30, 0};
  EXPECT_EQ(target->CopyFileToDevice(local_.File("empty.htm"), u"\\NANDFLASH\\empty.htm", &stamp), 0);

  const std::vector<CSyncPacket> sent = host->Received();
  EXPECT_EQ(Types(sent), (std::vector<std::uint8_t>{devicelink::ptRapi, devicelink::ptGetFileAttributes,
                                                    devicelink::ptCreateFile, devicelink::ptWriteFile,
                                                    devicelink::ptSetFileTime, devicelink::ptCloseFile}));
  PayloadReader times(sent[4].payload);
  std::uint32_t handle = 0;
  SYSTEMTIME creation{};
  ASSERT_TRUE(times.ReadBE32(&handle));
  ASSERT_TRUE(times.ReadSyncTime(&creation));
  EXPECT_EQ(handle, 0x55u);
  EXPECT_EQ(creation.wDay, 13);
}

TEST_F(CopyTest, AFileOfWholeChunksEndsWithAnEmptyWrite) {
  ASSERT_TRUE(local_.Write("chunk.bin", std::string(devicelink::kCopyChunkBytes, 'x')));
  auto host = Host(0);
  auto target = Connected(*host);
  EXPECT_EQ(target->CopyFileToDevice(local_.File("chunk.bin"), u"\\temp\\chunk.bin", nullptr), 0);
  const std::vector<CSyncPacket> sent = host->Received();
  ASSERT_EQ(Types(sent), (std::vector<std::uint8_t>{devicelink::ptRapi, devicelink::ptGetFileAttributes,
                                                    devicelink::ptCreateFile, devicelink::ptWriteFile,
                                                    devicelink::ptWriteFile, devicelink::ptSetFileTime,
                                                    devicelink::ptCloseFile}));
  EXPECT_EQ(sent[3].payload.size(), 8u + devicelink::kCopyChunkBytes);
  EXPECT_EQ(sent[4].payload.size(), 8u);
}

TEST_F(CopyTest, AShortWriteFailsTheCopy) {
  ASSERT_TRUE(local_.Write("page.htm", "<html></html>"));
  auto host = Host(1);
  auto target = Connected(*host);
  EXPECT_EQ(target->CopyFileToDevice(local_.File("page.htm"), u"\\temp\\page.htm", nullptr),
            devicelink::kErrorWriteFault);
  // The panel keeps its file: what arrived of the copy is never closed,
  // which would put it in place.
  const std::vector<CSyncPacket> sent = host->Received();
  EXPECT_EQ(Types(sent).back(), devicelink::ptWriteFile);
  for (const CSyncPacket& packet : sent) {
    EXPECT_NE(packet.type, devicelink::ptSetFileTime);
    EXPECT_NE(packet.type, devicelink::ptCloseFile);
  }

  DWORD written = 99;
  const char data[] = "abc";
  EXPECT_FALSE(target->WriteFile(0x55, data, 3, &written));
  EXPECT_EQ(written, 2u);
}

TEST_F(CopyTest, ACloseThePanelRefusesFailsTheCopy) {
  // Closing is when the panel puts the new file in place: a refusal there
  // means the copy did not arrive.
  ASSERT_TRUE(local_.Write("page.htm", "<html></html>"));
  ScriptedPeer host(RapiPeer([](const CSyncPacket& request, ScriptedPeer& p) {
                      if (request.type == devicelink::ptCreateFile) {
                        p.Send(MakeAck(request.operationId, request.type, 0x55));
                        return true;
                      }
                      if (request.type == devicelink::ptWriteFile) {
                        PayloadReader reader(request.payload);
                        std::uint32_t handle = 0, count = 0;
                        reader.ReadBE32(&handle);
                        reader.ReadBE32(&count);
                        p.Send(MakeAck(request.operationId, request.type, count));
                        return true;
                      }
                      if (request.type != devicelink::ptCloseFile) return false;
                      p.Send(MakeNack(request.operationId, request.type, 112));  // the disk is full
                      return true;
                    }),
                    TestSecret());
  auto target = Connected(host);
  EXPECT_EQ(target->CopyFileToDevice(local_.File("page.htm"), u"\\temp\\page.htm", nullptr), 112);
}

// Answers a write with its own count.
void AckWrite(const CSyncPacket& request, ScriptedPeer& p) {
  PayloadReader reader(request.payload);
  std::uint32_t handle = 0, count = 0;
  reader.ReadBE32(&handle);
  reader.ReadBE32(&count);
  p.Send(MakeAck(request.operationId, request.type, count));
}

// The chunks of a copy are kept in flight: a panel that answers its writes
// only four at a time (or at the last) still gets the whole file, which a
// desktop waiting for each answer before the next write never sends.
TEST_F(CopyTest, ChunksAreKeptInFlight) {
  ASSERT_TRUE(local_.Write("big.bin", std::string(10 * devicelink::kCopyChunkBytes + 10, 'b')));
  std::vector<CSyncPacket> held;
  ScriptedPeer host(RapiPeer([&held](const CSyncPacket& request, ScriptedPeer& p) {
                      if (request.type == devicelink::ptCreateFile) {
                        p.Send(MakeAck(request.operationId, request.type, 0x55));
                        return true;
                      }
                      if (request.type != devicelink::ptWriteFile) return false;
                      held.push_back(request);
                      if (held.size() == 4 || request.payload.size() < 8 + devicelink::kCopyChunkBytes) {
                        for (const CSyncPacket& write : held) AckWrite(write, p);
                        held.clear();
                      }
                      return true;
                    }),
                    TestSecret());
  EthDeployOptions options = TestOptions();
  options.requestTimeoutMs = 3000;
  auto target = Connected(host, options);
  EXPECT_EQ(target->CopyFileToDevice(local_.File("big.bin"), u"\\temp\\big.bin", nullptr), 0);
  const std::vector<CSyncPacket> sent = host.Received();
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const CSyncPacket& p) { return p.type == devicelink::ptWriteFile; }),
            11);
  EXPECT_EQ(Types(sent).back(), devicelink::ptCloseFile);
}

// A write the panel refuses among those in flight (its disk full) fails the
// copy with the panel's error; the file is closed, so that the panel lets
// go of it at once, and never gets its times.
TEST_F(CopyTest, AWriteRefusedAmongThoseInFlightFailsTheCopy) {
  ASSERT_TRUE(local_.Write("big.bin", std::string(6 * devicelink::kCopyChunkBytes, 'b')));
  int writes = 0;
  ScriptedPeer host(RapiPeer([&writes](const CSyncPacket& request, ScriptedPeer& p) {
                      if (request.type == devicelink::ptCreateFile) {
                        p.Send(MakeAck(request.operationId, request.type, 0x55));
                        return true;
                      }
                      if (request.type == devicelink::ptCloseFile) {
                        p.Send(MakeNack(request.operationId, request.type, 112));
                        return true;
                      }
                      if (request.type != devicelink::ptWriteFile) return false;
                      if (++writes == 3)
                        p.Send(MakeNack(request.operationId, request.type, 112));  // the disk is full
                      else
                        AckWrite(request, p);
                      return true;
                    }),
                    TestSecret());
  auto target = Connected(host);
  EXPECT_EQ(target->CopyFileToDevice(local_.File("big.bin"), u"\\temp\\big.bin", nullptr), 112);
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return !host.Received().empty() && host.Received().back().type == devicelink::ptCloseFile; }));
  for (const CSyncPacket& packet : host.Received()) EXPECT_NE(packet.type, devicelink::ptSetFileTime);
}

// The panel answers a file's close once the whole file is on its storage:
// with slow flash, 8 s after the close came for this file of 1 MiB. That
// wait grows with the file (here at 128 KiB a second, 8 s more than any
// request), while a small file's close is waited for as any request.
TEST_F(CopyTest, TheWaitForACloseGrowsWithTheFile) {
  for (const auto& [size, copied] :
       {std::make_pair(std::size_t{1} << 20, true), std::make_pair(std::size_t{1000}, false)}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(local_.Write("file.bin", std::string(size, 'f')));
    MovingClock clock;
    ScriptedPeer host(RapiPeer([&clock](const CSyncPacket& request, ScriptedPeer& p) {
                        if (request.type == devicelink::ptCreateFile) {
                          p.Send(MakeAck(request.operationId, request.type, 0x55));
                          return true;
                        }
                        if (request.type == devicelink::ptWriteFile) {
                          AckWrite(request, p);
                          return true;
                        }
                        if (request.type != devicelink::ptCloseFile) return false;
                        const DWORD came = platform::GetTickCount();
                        clock.moving = true;
                        while (platform::GetTickCount() - came < 8000)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        p.Send(MakeAck(request.operationId, request.type, 0));
                        return true;
                      }),
                      TestSecret());
    EthDeployOptions options = TestOptions();
    options.requestTimeoutMs = 5000;
    options.flushBytesPerSecond = 128 * 1024;
    auto target = Connected(host, options);
    const HRESULT result = target->CopyFileToDevice(local_.File("file.bin"), u"\\temp\\file.bin", nullptr);
    if (copied)
      EXPECT_EQ(result, 0);
    else
      EXPECT_NE(result, 0);
  }
}

TEST_F(CopyTest, AMissingLocalFileIsNotFound) {
  auto host = Host(0);
  auto target = Connected(*host);
  EXPECT_EQ(target->CopyFileToDevice(local_.File("nothing"), u"\\temp\\nothing", nullptr),
            devicelink::kFileNotFound);
  EXPECT_EQ(host->ReceivedCount(), 1u);
}

}  // namespace
