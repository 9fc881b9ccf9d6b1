#include "objects/link/response.h"

#include <gtest/gtest.h>

#include "objects/global_stand_in.h"
#include "objects/link/network_handler.h"
#include "objects/network_test_support.h"
#include "objects/timers/schedule_thread.h"
#include "platform/kernel/clock.h"
#include "support/wait_until.h"

namespace {

using network_test::Bytes;
using network_test::Frame;
using network_test::RegistryFolder;
using objects_test::ExchangeGlobal;
using test_support::WaitUntil;

// The port stays closed: questions stay in its queue, and the test plays
// the port thread's part by reporting each write (MarkSent).
class ResponseTest : public testing::Test {
 protected:
  void SetUp() override {
    handler_ = platform::MakeComObject<CNetworkHandler>();
    ASSERT_EQ(handler_->OpenPort(), E_FAIL);  // no such device: started, queueing
    global_.scheduler = &scheduler_;
    global_.handler = handler_.Get();
    ASSERT_TRUE(CMyComModule::Instance().SetGlobal(&global_));
    ASSERT_TRUE(scheduler_.Start());
  }
  void TearDown() override {
    scheduler_.Stop();
    CMyComModule::Instance().ReleaseGlobal(&global_);
    handler_->Destroy();
  }

  size_t Queued() const { return handler_->Port()->Line().QueuedCount(); }
  // The port wrote the question now.
  void ReportWritten(const ref<COMFilterWithResponse>& exchange) {
    PacketSentCall call = exchange->MarkSent(1, clock_.TickCount());
    EXPECT_FALSE(call);  // no packet-sent function
  }
  // Moves the scheduler's clock and lets its thread look at it.
  void Advance(DWORD ms) {
    clock_.Advance(ms);
    // Two woken passes: the second began after the clock moved.
    for (int round = 0; round < 2; ++round) {
      const size_t passes = scheduler_.ThreadObject().PassCount();
      scheduler_.Wake();
      ASSERT_TRUE(WaitUntil([&] { return scheduler_.ThreadObject().PassCount() > passes; }));
    }
  }

  RegistryFolder registry_;  // "Port0" missing: COM3, which does not open here
  platform::ManualClock clock_{5000};
  CTimerScheduler scheduler_{&clock_};
  ExchangeGlobal global_;
  ComPtr<CNetworkHandler> handler_;
};

TEST_F(ResponseTest, NoAnswerRepeatsAtDoublingWaitsThenGivesUpOnce) {
  ref<COMFilterWithResponse> request(new RetryPresetPacket(1, 0xFF, 3, 100));
  EXPECT_EQ(request->Bytes(), Frame({0x1C, 1, 0, 0x63, 0, 0, 0xFF}));
  EXPECT_EQ(handler_->Send(request), 0);
  EXPECT_EQ(Queued(), 1u);
  EXPECT_EQ(request->Enable(), 0);  // its own loop-back copy passed it
  EXPECT_FALSE(request->Answered());

  ReportWritten(request);
  EXPECT_EQ(request->Enable(), 1);
  size_t writes = 1;
  for (LONG wait : {100, 200}) {
    SCOPED_TRACE(wait);
    Advance(static_cast<DWORD>(wait));
    EXPECT_EQ(Queued(), writes);  // due, but a timer fires once its tick has passed
    Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return Queued() == writes + 1; }));
    ++writes;
    ASSERT_TRUE(request->TimerOfPort(1));
    EXPECT_EQ(request->TimerOfPort(1)->CurrentTimeout(), wait * 2);
    ReportWritten(request);
  }
  // The third write waits 400 ms, then the exchange gives up: no fourth.
  Advance(400);
  EXPECT_FALSE(request->DestroyNow());
  Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return !request->TimerOfPort(1); }));
  EXPECT_EQ(request->DestroyNow(), 1);
  Advance(800);
  EXPECT_EQ(Queued(), 3u);
  EXPECT_EQ(scheduler_.ThreadObject().EntryCount(), 0u);
  // The list lets the finished exchange go at its next clean-up.
  handler_->InFilterList()->Cleanup();
  EXPECT_EQ(handler_->InFilterList()->Size(), 1);
}

TEST_F(ResponseTest, AnAnswerStopsTheRepeatsAndIsStillDecoded) {
  ref<COMFilterWithResponse> request(new RetryRequestLevelPacket(1, 0xFF, 2, 3, 100));
  EXPECT_EQ(request->Bytes(), Frame({0x1C, 1, 2, 0x61, 0, 0, 0xFF}));
  handler_->Send(request);
  const size_t eventsOfTheQuestion = global_.Events().size();
  // Before the port reports the write, even a matching answer passes by.
  ref<PacketBase> early(new COMPacket());
  early->SetBytes(Frame({0x1C, 1, 2, 0x60, 0x00, 0, 0xFF}));
  early->SetDestinationPorts(0);  // as the port hands received frames on
  early->QuickDecode();
  handler_->OnPacketReceived(early, 1);
  EXPECT_FALSE(request->Answered());

  ReportWritten(request);
  ref<PacketBase> other(new COMPacket());  // another channel: not the answer
  other->SetBytes(Frame({0x1C, 1, 3, 0x60, 0x00, 0, 0xFF}));
  other->SetDestinationPorts(0);  // as the port hands received frames on
  other->QuickDecode();
  handler_->OnPacketReceived(other, 1);
  EXPECT_FALSE(request->Answered());

  ref<PacketBase> answer(new COMPacket());
  answer->SetBytes(Frame({0x1C, 1, 2, 0x60, 0x80, 0, 0xFF}));
  answer->SetDestinationPorts(0);  // as the port hands received frames on
  answer->QuickDecode();
  handler_->OnPacketReceived(answer, 1);
  EXPECT_TRUE(request->Answered());
  EXPECT_EQ(request->Enable(), 0);
  EXPECT_EQ(request->DestroyNow(), 1);
  // The answer went on to the decoders: early, other and answer raised.
  EXPECT_EQ(global_.Events().size(), eventsOfTheQuestion + 3);

  // The timer's next firing only cleans up.
  Advance(101);
  ASSERT_TRUE(WaitUntil([&] { return !request->TimerOfPort(1); }));
  Advance(1000);
  EXPECT_EQ(Queued(), 1u);
}

TEST_F(ResponseTest, AQuestionDroppedFromAFullQueueEndsSilently) {
  handler_->Port()->SetSendQueueLimit(1);
  ref<COMFilterWithResponse> request(new RetryPresetPacket(2, 0x01, 3, 100));
  handler_->Send(request);
  ref<PacketBase> next(new COMPacket());
  next->SetBytes(Frame({0x3C, 0, 0, 0, 0, 0, 0}));
  handler_->Send(next);
  EXPECT_EQ(request->DestroyNow(), 1);
  EXPECT_FALSE(request->TimerOfPort(1));
  Advance(1000);
  EXPECT_EQ(Queued(), 1u);
}

TEST(RetryRequestMakerTest, MakesTheTwoRequests) {
  ref<PacketBase> preset = DefaultRetryRequestMaker().MakeRetryPresetRequest(4, 0x02, 3, 500);
  ASSERT_TRUE(preset);
  EXPECT_TRUE(preset->HasResponse());
  auto* exchange = dynamic_cast<COMFilterWithResponse*>(preset.Get());
  ASSERT_NE(exchange, nullptr);
  EXPECT_EQ(exchange->TimeoutMs(), 500);
  EXPECT_EQ(exchange->Tries(), 3);
  EXPECT_EQ(exchange->Pattern(), (std::vector<WORD>{0x1C, 4, kPatternAnyByte, 0x62, kPatternAnyByte,
                                                    kPatternAnyByte, 0x02, kPatternAnyByte}));
  ref<PacketBase> level = DefaultRetryRequestMaker().MakeRetryLevelRequest(4, 0x02, 7, 3, 500);
  ASSERT_TRUE(level);
  EXPECT_EQ(level->Bytes(), Frame({0x1C, 4, 7, 0x61, 0, 0, 0x02}));
}

}  // namespace
