#include "objects/link/network_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "objects/global_stand_in.h"
#include "objects/link/packet_object.h"
#include "objects/network_test_support.h"
#include "platform/com/apartment_test_support.h"
#include "platform/script/script_test_util.h"
#include "support/wait_until.h"

namespace {

using apartment_test::StaThread;
using network_test::Bytes;
using network_test::Frame;
using network_test::PtyPair;
using network_test::RegistryFolder;
using objects_test::GlobalStandIn;
using test_support::WaitUntil;

// Records the frames that run through a list; consumes when told to.
class RecordingFilter : public FilterBase {
 public:
  explicit RecordingFilter(LONG answer = 0) : answer_(answer) {}
  // Both this and Seen lock the mutex, because received frames can reach the filter on another
  // thread while the test polls. The fixed answer goes back to the list; the tests pass 1 to make
  // the filter consume.
  LONG FilterPacket(const ref<PacketBase>& packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(packet->Bytes());
    return answer_;
  }
  // Returns a copy so the caller can inspect it without holding the lock.
  std::vector<Bytes> Seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  const LONG answer_;
  mutable std::mutex mutex_;
  std::vector<Bytes> seen_;
};

// Keeps only the names, in recorded order; the tests compare whole vectors, so both count and
// order matter.
std::vector<std::u16string> EventNames(const GlobalStandIn& global) {
  std::vector<std::u16string> names;
  for (const auto& event : global.Events()) names.push_back(event.name);
  return names;
}

// A handler on a pseudo-terminal, a page (script engine) on its own
// thread, and the stand-in Global that records events.
class NetworkHandlerTest : public testing::Test {
 protected:
  // Global must be registered before the handler is made. Sent calls go to an empty sink, and the
  // engine is built on the apartment thread that later runs every script call.
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_TRUE(CMyComModule::Instance().SetGlobal(&global_));
    handler_ = platform::MakeComObject<CNetworkHandler>();
    handler_->Port()->Line().SetSentCallSink([](PacketSentCall) {});
    sta_.Run([this] { engine_ = std::make_unique<script_test::TestEngine>(); });
  }
  // The engine is released on its own thread, and the handler is destroyed before its last
  // reference is dropped. Global is released last, after everything that could raise events.
  void TearDown() override {
    sta_.Run([this] { engine_.reset(); });
    handler_->Destroy();
    handler_.Reset();
    CMyComModule::Instance().ReleaseGlobal(&global_);
  }

  // Hands the terminal's slave side to the handler; the test keeps the other side to read what is
  // written and to inject frames.
  void Open() { ASSERT_EQ(handler_->OpenPortOnLine(pty_.TakeSlave(), "pty"), S_OK); }

  // SendPacket of a script value, called on the page's thread.
  HRESULT SendScriptValue(const std::u16string& expression, LONG* result = nullptr) {
    // A value that is not an object goes in as null. A local slot stands in when no result pointer
    // is given, so SendPacket never gets null there.
    return sta_.Run([&] {
      ComVariant value = engine_->Eval(expression);
      LONG ignored = -1;
      return handler_->SendPacket(value.vt == VT_DISPATCH ? value.pdispVal : nullptr,
                                  result ? result : &ignored);
    });
  }

  // Tests compare this counter before and after a call to tell whether anything reached the line.
  ULONG Queued() const { return handler_->Port()->Line().Counters().packetsQueued.load(); }

  RegistryFolder registry_;
  PtyPair pty_;
  GlobalStandIn global_;
  ComPtr<CNetworkHandler> handler_;
  StaThread sta_;
  std::unique_ptr<script_test::TestEngine> engine_;
};

struct ScriptSendCase {
  const char* name;
  const char16_t* value;
  HRESULT hr;
  Bytes wire;  // empty: nothing may be sent
};

// Every refused value leaves the queue as it was; every accepted one puts
// exactly its bytes on the line.
TEST_F(NetworkHandlerTest, ScriptValuesBecomeFramesOrAreRefused) {
  Open();
  // A text element that reads as a number ('1') is accepted, but 'x' is refused. A length of 1025
  // is over the 1024-byte limit, and absent elements are refused rather than sent as whatever they
  // hold.
  const ScriptSendCase cases[] = {
      {"SevenLogicalBytesGetTheirCheckByte", u"[0x1c, 1, 2, 0x60, 0xff, 0, 1]", S_OK,
       Frame({0x1C, 1, 2, 0x60, 0xFF, 0, 1})},
      {"SevenBytesOfAnotherKindGoAsGiven", u"[0x3c, 1, 2, 3, 4, 5, 6]", S_OK, Bytes{0x3C, 1, 2, 3, 4, 5, 6}},
      {"EightPhysicalBytesGoAsGiven", u"[0x5c, 0x10, 2, 0x60, 0, 0, 0, 0x12]", S_OK,
       Bytes{0x5C, 0x10, 2, 0x60, 0, 0, 0, 0x12}},
      {"AnyObjectWithALength", u"({length: 3, 0: 0xac, 1: '1', 2: 2})", S_OK, Bytes{0xAC, 1, 2}},
      {"EmptyArray", u"[]", E_INVALIDARG, {}},
      {"LongerThanTheLongestFrame", u"({length: 1025})", E_INVALIDARG, {}},
      {"NegativeLength", u"({length: -1})", E_INVALIDARG, {}},
      {"NoLength", u"({})", E_INVALIDARG, {}},
      {"TextElement", u"[0x1c, 'x', 0, 0x60, 0, 0, 1]", DISP_E_TYPEMISMATCH, {}},
      {"ElementAboveAByte", u"[0x1c, 300, 0, 0x60, 0, 0, 1]", DISP_E_TYPEMISMATCH, {}},
      {"MissingElementsAreNotGarbage", u"({length: 7, 0: 0x1c})", DISP_E_TYPEMISMATCH, {}},
  };
  for (const ScriptSendCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ULONG before = Queued();
    EXPECT_EQ(SendScriptValue(c.value), c.hr);
    // An empty expectation means refusal, so the queue must not move. Otherwise exactly one packet
    // is queued and its exact bytes are on the terminal.
    if (c.wire.empty()) {
      EXPECT_EQ(Queued(), before);
    } else {
      EXPECT_EQ(Queued(), before + 1);
      EXPECT_EQ(pty_.Read(c.wire.size()), c.wire);
    }
  }
  // Only the logical frame decodes; its copy was decoded at once on the
  // sending thread.
  EXPECT_EQ(EventNames(global_), std::vector<std::u16string>{u"LogicalLevel"});
}

TEST_F(NetworkHandlerTest, ScriptSendsNothingAndSeesNoPortUntilStarted) {
  // A non-null sentinel proves that a failed get_Port writes null.
  IPort* port = reinterpret_cast<IPort*>(1);
  EXPECT_EQ(handler_->get_Port(1, &port), E_INVALIDARG);
  EXPECT_EQ(port, nullptr);
  // Before Open, a send returns S_FALSE, queues nothing and raises no event.
  EXPECT_EQ(SendScriptValue(u"[0x1c, 1, 2, 0x60, 0xff, 0, 1]"), S_FALSE);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_TRUE(global_.Events().empty());

  Open();
  // Port numbers 1 and 3 both yield the single port, and 0 and 2 are refused; FindPort finds only
  // 1.
  for (ULONG number : {1u, 3u}) {
    ComPtr<IPort> found;
    EXPECT_EQ(handler_->get_Port(number, &found), S_OK) << number;
    EXPECT_EQ(found.Get(), static_cast<IPort*>(handler_->Port()));
  }
  for (ULONG number : {0u, 2u}) {
    ComPtr<IPort> found;
    EXPECT_EQ(handler_->get_Port(number, &found), E_INVALIDARG) << number;
  }
  EXPECT_EQ(handler_->FindPort(1).Get(), handler_->Port());
  EXPECT_FALSE(handler_->FindPort(3));

  EXPECT_EQ(handler_->ClosePort(), S_OK);
  // After ClosePort, sends are refused as before Open.
  EXPECT_EQ(SendScriptValue(u"[0x1c, 1, 2, 0x60, 0xff, 0, 1]"), S_FALSE);
}

TEST_F(NetworkHandlerTest, ScriptReachesTheHandlerAsANamedItem) {
  Open();
  // The object is reached through its identity, and the dispatch interface is what the script sees
  // as "net".
  ComPtr<IDispatch> disp = ComPtr<IDispatch>::QueryFrom(handler_->Identity());
  ComPtr<INetworkHandler> asInterface = ComPtr<INetworkHandler>::QueryFrom(handler_->Identity());
  EXPECT_TRUE(asInterface);
  sta_.Run([&] {
    engine_->AddItem(u"net", disp.Get());
    EXPECT_EQ(engine_->Run(u"var r = net.SendPacket([0x1c, 1, 2, 0x60, 0xff, 0, 1]);\n"
                           u"var inCount = net.InFilters.Count, outCount = net.OutFilters.Count;"),
              S_OK);
    // Each list already holds one built-in filter, so both counts are 1.
    EXPECT_EQ(engine_->EvalText(u"inCount + ',' + outCount"), "1,1");  // the built-in filters
  });
  EXPECT_EQ(pty_.Read(8), Frame({0x1C, 1, 2, 0x60, 0xFF, 0, 1}));
}

TEST_F(NetworkHandlerTest, PacketObjectsGoAsTheyAreAndLoopBack) {
  Open();
  ref<RecordingFilter> seen(new RecordingFilter());
  handler_->InFilterList()->AddFilter(seen);
  const Bytes frame = Frame({0x1C, 1, 2, 0x60, 0xFF, 0, 1});

  // Destination ports without the port's bit: not written, still looped back.
  ComPtr<CPacketOb> object = platform::MakeComObject<CPacketOb>();
  object->Packet()->SetBytes(frame);
  ASSERT_EQ(object->put_DestinationPorts(0), S_OK);
  LONG result = -1;
  EXPECT_EQ(handler_->SendPacket(object.Get(), &result), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(seen->Seen(), std::vector<Bytes>{frame});
  EXPECT_EQ(EventNames(global_), std::vector<std::u16string>{u"LogicalLevel"});

  // A consuming outgoing filter stops everything: no write, no loop-back.
  handler_->OutFilterList()->AddFilter(ref<FilterBase>(new RecordingFilter(1)));
  ASSERT_EQ(object->put_DestinationPorts(1), S_OK);
  EXPECT_EQ(handler_->SendPacket(object.Get(), &result), S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(seen->Seen().size(), 1u);
}

TEST_F(NetworkHandlerTest, ReceivedFramesRunThroughTheIncomingList) {
  Open();
  ref<RecordingFilter> seen(new RecordingFilter());
  handler_->InFilterList()->AddFilter(seen);
  // Written from the terminal's far end and read asynchronously, hence the wait. The decoded frame
  // raises a Preset event.
  const Bytes preset = Frame({0x1C, 0x03, 0x00, 0x0B, 0x00, 0x01, 0x04});
  ASSERT_TRUE(pty_.Write(preset));
  ASSERT_TRUE(WaitUntil([&] { return seen->Seen().size() == 1; }));
  EXPECT_EQ(seen->Seen()[0], preset);
  EXPECT_EQ(EventNames(global_), std::vector<std::u16string>{u"Preset"});

  // A record that still carries the port's bit is sent on as it is.
  ref<PacketBase> forward(new COMPacket());
  forward->SetBytes(Frame({0x1C, 5, 0, 0x64, 0, 0, 0xFF}));
  forward->SetDestinationPorts(1);
  EXPECT_EQ(handler_->OnPacketReceived(forward, 1), 0);
  EXPECT_EQ(pty_.Read(8), forward->Bytes());
}

TEST_F(NetworkHandlerTest, DestroyTwiceAndFramesAfterItAreHarmless) {
  Open();
  // A second Destroy also succeeds. Afterwards there is no port, bytes arriving on the terminal
  // raise no event, and Send returns 0.
  EXPECT_EQ(handler_->Destroy(), S_OK);
  EXPECT_EQ(handler_->Destroy(), S_OK);
  EXPECT_FALSE(handler_->Started());
  EXPECT_FALSE(handler_->FindPort(1));
  EXPECT_TRUE(pty_.Write(Frame({0x1C, 1, 2, 0x60, 0xFF, 0, 1})));
  EXPECT_EQ(handler_->Send(ref<PacketBase>(new COMPacket())), 0);
  EXPECT_TRUE(global_.Events().empty());
}

TEST(NetworkHandlerPortNumber, ComesFromTheRegistry) {
  // With no value stored the port number is 3. The first handler is destroyed before the value is
  // set to 7, and a newly made handler then reports 7.
  RegistryFolder registry;
  {
    ComPtr<CNetworkHandler> handler = platform::MakeComObject<CNetworkHandler>();
    ULONG number = 0;
    EXPECT_EQ(handler->Port()->get_PortNumber(&number), S_OK);
    EXPECT_EQ(number, 3u);  // missing
    handler->Destroy();
  }
  ASSERT_TRUE(registry.SetDword(kRazurOduziKey, kNetworkPortValue, 7));
  ComPtr<CNetworkHandler> handler = platform::MakeComObject<CNetworkHandler>();
  ULONG number = 0;
  EXPECT_EQ(handler->Port()->get_PortNumber(&number), S_OK);
  EXPECT_EQ(number, 7u);
}

}  // namespace
