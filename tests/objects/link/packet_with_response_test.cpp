#include "objects/link/packet_with_response.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "objects/global_stand_in.h"
#include "objects/link/network_handler.h"
#include "objects/network_test_support.h"
#include "objects/timers/schedule_thread.h"
#include "platform/com/apartment_test_support.h"
#include "platform/kernel/clock.h"
#include "platform/script/script_test_util.h"
#include "support/wait_until.h"

namespace {

using apartment_test::StaThread;
using network_test::Bytes;
using network_test::Frame;
using network_test::RegistryFolder;
using objects_test::ExchangeGlobal;
using test_support::WaitUntil;

// A page (real engine on its own apartment thread) with the handler as
// "net" and a probe that notes the thread script calls it on. The port
// stays closed, so questions stay queued and the test reports each write
// as the port thread would; the schedule thread runs on a clock the test
// moves.
class PacketWithResponseTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterPacketWithResponseClass(), S_OK);
    handler_ = platform::MakeComObject<CNetworkHandler>();
    ASSERT_EQ(handler_->OpenPort(), E_FAIL);  // COM3 does not open here: queueing
    global_.scheduler = &scheduler_;
    global_.handler = handler_.Get();
    ASSERT_TRUE(CMyComModule::Instance().SetGlobal(&global_));
    ASSERT_TRUE(scheduler_.Start());
    probe_ = platform::MakeComObject<apartment_test::TestObject>();
    probe_->On(u"Here", 1, [this](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
      probeThread_ = platform::GetCurrentThreadId();
      return S_OK;
    });
    ComPtr<IDispatch> net = ComPtr<IDispatch>::QueryFrom(handler_->Identity());
    sta_.Run([&] {
      engine_ = std::make_unique<script_test::TestEngine>();
      engine_->AddItem(u"net", net.Get());
      engine_->AddItem(u"probe", probe_.Get());
    });
  }
  void TearDown() override {
    if (object_) {
      ComPtr<IDestroy> destroy = ComPtr<IDestroy>::QueryFrom(object_.Get());
      if (destroy) destroy->Destroy();
      object_.Reset();
    }
    exchange_ = nullptr;
    sta_.Run([this] { engine_.reset(); });
    scheduler_.Stop();
    CMyComModule::Instance().ReleaseGlobal(&global_);
    handler_->Destroy();
  }

  // Builds `p` in script with the question, runs `setup`, sends it.
  void SendFromScript(const std::u16string& setup) {
    std::u16string bytes = u"[";
    for (BYTE b : kQuestion) bytes += script_test::U16(std::to_string(b)) + u",";
    bytes.back() = u']';
    ASSERT_EQ(sta_.Run([&] {
      return engine_->Run(
          u"var timeouts = [];\n"
          u"var p = new ActiveXObject('Lumivane.PacketWithResponse');\n"
          u"p.Assign(" +
          bytes + u");\n" + setup + u"\nvar sent = net.SendPacket(p);");
    }),
              S_OK);
    ComVariant p = sta_.Run([&] { return engine_->Eval(u"p"); });
    ASSERT_EQ(p.vt, VT_DISPATCH);
    object_ = ComPtr<IDispatch>(p.pdispVal);
    exchange_ = dcast_ref<COMFilterWithResponse>(FilterOfScriptObject(object_.Get()));
    ASSERT_TRUE(exchange_);
  }
  std::string Script(const std::u16string& expression) {
    return sta_.Run([&] { return engine_->EvalText(expression); });
  }

  size_t Queued() const { return handler_->Port()->Line().QueuedCount(); }
  void ReportWritten() { EXPECT_FALSE(exchange_->MarkSent(1, clock_.TickCount())); }
  void Advance(DWORD ms) {
    clock_.Advance(ms);
    for (int round = 0; round < 2; ++round) {
      const size_t passes = scheduler_.ThreadObject().PassCount();
      scheduler_.Wake();
      ASSERT_TRUE(WaitUntil([&] { return scheduler_.ThreadObject().PassCount() > passes; }));
    }
  }
  // The question is due again `wait` ms after its last write.
  void ExpectRepeatAfter(DWORD wait, size_t writes) {
    Advance(wait);
    EXPECT_EQ(Queued(), writes - 1);
    Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return Queued() == writes; }));
    ReportWritten();
  }

  const Bytes kQuestion = Frame({0x1C, 0x01, 0x00, 0x63, 0x00, 0x00, 0xFF});
  RegistryFolder registry_;
  platform::ManualClock clock_{5000};
  CTimerScheduler scheduler_{&clock_};
  ExchangeGlobal global_;
  ComPtr<CNetworkHandler> handler_;
  ComPtr<apartment_test::TestObject> probe_;
  std::atomic<DWORD> probeThread_{0};
  StaThread sta_;
  std::unique_ptr<script_test::TestEngine> engine_;
  ComPtr<IDispatch> object_;
  ref<COMFilterWithResponse> exchange_;
};

TEST_F(PacketWithResponseTest, ScriptSeesDefaultsAndBothSides) {
  SendFromScript(u"p.Name = 'ask';");
  EXPECT_EQ(
      Script(u"p.Retries + ',' + p.Timeout + ',' + p.Count + ',' + p[3] + ',' + p.DestinationPorts + ',' + "
             u"p.Name + ',' + sent"),
      "3,100,8,99,1,ask,0");
  ASSERT_EQ(sta_.Run([&] { return engine_->Run(u"p.Retries = 5; p.Timeout = 250; p.color = 'red';"); }),
            S_OK);
  EXPECT_EQ(Script(u"p.Retries + ',' + p.Timeout"), "5,250");
  EXPECT_EQ(exchange_->Tries(), 5);
  EXPECT_EQ(exchange_->TimeoutMs(), 250);
  EXPECT_EQ(exchange_->Bytes(), kQuestion);
  EXPECT_EQ(Queued(), 1u);
  // Sent, its filter waits in the incoming list, disabled until written.
  EXPECT_EQ(Script(u"p.Enable"), "0");
  EXPECT_EQ(Script(u"p.color"), "red");  // a named value of the packet
  ComPtr<IPacket> asPacket = ComPtr<IPacket>::QueryFrom(object_.Get());
  ComPtr<IPacketFilter> asFilter = ComPtr<IPacketFilter>::QueryFrom(object_.Get());
  ASSERT_TRUE(asPacket && asFilter);
  LONG count = 0;
  EXPECT_EQ(asPacket->get_Count(&count), S_OK);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(asFilter->get_Enable(nullptr), E_POINTER);
}

// Defaults: written at 0, 100 and 300 ms (each wait from the write before),
// then given up 400 ms after the third write: OnTimeout once, on the page's
// thread, with the object as its argument and `this`.
TEST_F(PacketWithResponseTest, NoAnswerRepeatsThenCallsOnTimeoutOnThePageThread) {
  SendFromScript(u"p.OnTimeout = function(q) { probe.Here(); timeouts.push(q === p && this === p); };");
  ReportWritten();
  ExpectRepeatAfter(100, 2);
  ExpectRepeatAfter(200, 3);
  Advance(400);
  EXPECT_EQ(Script(u"timeouts.length"), "0");
  Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return probeThread_.load() != 0; }));
  EXPECT_EQ(probeThread_.load(), sta_.id());
  EXPECT_EQ(Script(u"timeouts.join() + ',' + p.DestroyNow"), "true,1");
  Advance(1000);
  EXPECT_EQ(Queued(), 3u);
  EXPECT_EQ(Script(u"timeouts.length"), "1");
}

TEST_F(PacketWithResponseTest, OneTryGivesUpOneTimeoutAfterItsWrite) {
  SendFromScript(u"p.Retries = 1; p.Timeout = 50; p.OnTimeout = function(q) { timeouts.push(1); };");
  ReportWritten();
  Advance(50);
  EXPECT_EQ(Script(u"timeouts.length"), "0");
  Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return Script(u"timeouts.length") == "1"; }));
  EXPECT_EQ(Queued(), 1u);
}

// The answer (opcode 0x62, same area and join) reaches OnFilterMatches once,
// stops the repeats, and OnTimeout is never called.
TEST_F(PacketWithResponseTest, AnAnswerStopsRepeatsAndOnlyTheFirstMatches) {
  SendFromScript(
      u"var matches = 0;\n"
      u"p.PacketToMatch = [0x1c, 1, null, 0x62, null, null, 0xff];\n"
      u"p.OnFilterMatches = function(q) { matches++; return false; };\n"
      u"p.OnTimeout = function(q) { timeouts.push(1); };");
  ReportWritten();
  apartment_test::Worker filterThread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    for (int i = 0; i < 2; ++i) {
      ref<PacketBase> answer(new COMPacket());
      answer->SetBytes(Frame({0x1C, 0x01, 0x02, 0x62, 0x00, 0x01, 0xFF}));
      answer->SetDestinationPorts(0);
      answer->QuickDecode();
      handler_->OnPacketReceived(answer, 1);
    }
    CoUninitialize();
  });
  filterThread.Join();
  EXPECT_TRUE(exchange_->Answered());
  EXPECT_EQ(Script(u"matches + ',' + p.DestroyNow + ',' + p.Enable"), "1,1,0");
  Advance(100);
  Advance(1000);
  EXPECT_EQ(Queued(), 1u);
  EXPECT_EQ(Script(u"timeouts.length"), "0");
}

TEST_F(PacketWithResponseTest, DestroyedObjectAnswersFail) {
  SendFromScript(u"");
  ComPtr<IDestroy> destroy = ComPtr<IDestroy>::QueryFrom(object_.Get());
  ASSERT_TRUE(destroy);
  EXPECT_EQ(destroy->Destroy(), S_OK);
  EXPECT_EQ(destroy->Destroy(), S_OK);
  ComPtr<IPacketWithResponse> object = ComPtr<IPacketWithResponse>::QueryFrom(object_.Get());
  LONG value = 0;
  EXPECT_EQ(object->get_Retries(&value), E_FAIL);
  ComPtr<IPacket> asPacket = ComPtr<IPacket>::QueryFrom(object_.Get());
  EXPECT_EQ(asPacket->get_Count(&value), E_FAIL);
}

}  // namespace
