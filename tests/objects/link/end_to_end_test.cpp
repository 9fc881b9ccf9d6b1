// The whole road of a frame, as a page and the far end of the line see it:
// a page's script sends through the network handler (a named item of a real
// engine on its own apartment thread) and the bytes come out of a
// pseudo-terminal with the line timing; bytes written into the far end are
// cut, checked, filtered and decoded into events of the recording Global.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objects/global_stand_in.h"
#include "objects/link/network_handler.h"
#include "objects/network_test_support.h"
#include "platform/com/apartment_test_support.h"
#include "platform/script/script_test_util.h"
#include "support/wait_until.h"

namespace {

using apartment_test::StaThread;
using network_test::Bytes;
using network_test::Cat;
using network_test::Frame;
using network_test::PtyPair;
using network_test::RegistryFolder;
using objects_test::GlobalStandIn;
using test_support::WaitUntil;

// A field of an event's parameter object as a number; -1 when it is missing
// or no number.
LONG FieldNumber(IDispatchEx* parameters, const char16_t* name) {
  if (!parameters) return -1;
  ComBSTR bstr(name);
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(parameters->GetDispID(bstr, fdexNameCaseSensitive, &id))) return -1;
  DISPPARAMS none{};
  ComVariant value;
  if (FAILED(parameters->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                                  nullptr)))
    return -1;
  switch (value.vt) {
    case VT_UI1:
      return value.bVal;
    case VT_I4:
      return value.lVal;
    default:
      return -1;
  }
}

struct ExpectedEvent {
  std::u16string name;
  const char16_t* field;
  LONG value;
};

void ExpectEvents(const GlobalStandIn& global, const std::vector<ExpectedEvent>& expected) {
  // Events are raised on the port's dispatch thread: the bytes can be in
  // before the last of them is decoded.
  WaitUntil([&] { return global.Events().size() >= expected.size(); });
  const std::vector<GlobalStandIn::Event> events = global.Events();
  ASSERT_EQ(events.size(), expected.size());
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(script_test::U8(events[i].name), script_test::U8(expected[i].name));
    EXPECT_EQ(FieldNumber(events[i].parameters.Get(), expected[i].field), expected[i].value);
  }
}

// Another station recalls preset 14 in area 3; the panel's level frame for
// area 1, channel 3 (level 0 on the wire as 0xFF); another preset recall.
const Bytes kOtherPreset = Frame({0x1C, 0x03, 0x00, 0x0B, 0x00, 0x01, 0x04});
const Bytes kOwnLevel = Frame({0x1C, 0x01, 0x02, 0x60, 0xFF, 0x00, 0x01});
const Bytes kOwnPreset = Frame({0x1C, 0x01, 0x00, 0x02, 0x00, 0x00, 0xFF});
const Bytes kOtherPresetFive = Frame({0x1C, 0x01, 0x64, 0x0A, 0x00, 0x00, 0x02});

class EndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_TRUE(CMyComModule::Instance().SetGlobal(&global_));
    handler_ = platform::MakeComObject<CNetworkHandler>(clock_);
    handler_->Port()->Line().SetSentCallSink([](PacketSentCall) {});
    ASSERT_EQ(handler_->OpenPortOnLine(pty_.TakeSlave(), "pty"), S_OK);
    ComPtr<IDispatch> net = ComPtr<IDispatch>::QueryFrom(handler_->Identity());
    sta_.Run([&] {
      engine_ = std::make_unique<script_test::TestEngine>();
      engine_->AddItem(u"net", net.Get());
    });
  }
  void TearDown() override {
    sta_.Run([this] { engine_.reset(); });
    handler_->Destroy();
    handler_.Reset();
    CMyComModule::Instance().ReleaseGlobal(&global_);
  }

  HRESULT RunScript(const std::u16string& code) {
    return sta_.Run([&] { return engine_->Run(code); });
  }
  // All `count` bytes read by the port and every frame cut from them
  // through the dispatch thread.
  bool Received(ULONG count) {
    const PortCounters& counters = handler_->Port()->Line().Counters();
    return WaitUntil([&] {
      return counters.bytesReceived.load() == count && handler_->Port()->Line().DispatchPending() == 0;
    });
  }
  const PortCounters& Counters() { return handler_->Port()->Line().Counters(); }

  RegistryFolder registry_;
  ManualLineClock clock_{1000};
  PtyPair pty_;
  GlobalStandIn global_;
  ComPtr<CNetworkHandler> handler_;
  StaThread sta_;
  std::unique_ptr<script_test::TestEngine> engine_;
};

// The line is busy with another station's frame at tick 1000; the script's
// two frames then wait for 30 quiet ms, and the second for the first's line
// time (8 bytes at 9600 baud: 8 ms) and its delay (30 ms).
TEST_F(EndToEndTest, ScriptFramesGoOutWithTheirCheckByteAndTheLineTiming) {
  ASSERT_TRUE(pty_.Write(kOtherPreset));
  ASSERT_TRUE(Received(8));
  // Its event is raised on the port's dispatch thread, which may still be
  // at it when the script's own frames are looped back.
  ASSERT_TRUE(WaitUntil([&] { return !global_.Events().empty(); }));

  ASSERT_EQ(RunScript(u"var r1 = net.SendPacket([0x1c, 1, 2, 0x60, 0xff, 0, 1]);\n"
                      u"var r2 = net.SendPacket([0x1c, 1, 0, 2, 0, 0, 0xff]);"),
            S_OK);
  EXPECT_EQ(sta_.Run([&] { return engine_->EvalText(u"r1 + ',' + r2"); }), "0,0");

  ASSERT_TRUE(clock_.WaitForWaiter(1030));
  EXPECT_TRUE(pty_.Read(1, std::chrono::milliseconds(0)).empty());
  clock_.Advance(30);
  EXPECT_EQ(pty_.Read(8), kOwnLevel);

  ASSERT_TRUE(clock_.WaitForWaiter(1068));
  EXPECT_TRUE(pty_.Read(1, std::chrono::milliseconds(0)).empty());
  clock_.Advance(38);
  EXPECT_EQ(pty_.Read(8), kOwnPreset);
  ASSERT_TRUE(clock_.WaitForWaiter(1106));

  EXPECT_EQ(Counters().packetsSent.load(), 2u);
  EXPECT_EQ(Counters().bytesSent.load(), 16u);
  // The other station's frame, then the loop-back copies of the panel's
  // own frames, decoded on the page's thread as it sent them.
  ExpectEvents(global_,
               {{u"Preset", u"Area", 3}, {u"LogicalLevel", u"Channel", 3}, {u"Preset", u"Preset", 3}});
}

// What the far end writes: noise, a stray start byte that swallows the start
// of a real frame, a wrong check byte, a frame cut short by the inter-byte
// time-out, and the echo of the panel's own frame. Only the real frames of
// other stations become events, and the line goes on working after each.
TEST_F(EndToEndTest, ReceivedBytesAreCutCheckedAndDecodedAndThePortRecovers) {
  ASSERT_EQ(RunScript(u"net.SendPacket([0x1c, 1, 2, 0x60, 0xff, 0, 1]);"), S_OK);
  ASSERT_EQ(pty_.Read(8), kOwnLevel);
  ASSERT_TRUE(clock_.WaitForWaiter(1038));
  clock_.Advance(38);

  Bytes badCheck = kOtherPresetFive;
  badCheck.back() ^= 0x5A;
  const Bytes stream = Cat({{0x00, 0x7F},  // noise: a frame of its own each
                            {0x1C, 0x02},  // a stray start ...
                            kOtherPreset,  // ... still found after it
                            badCheck,      // dropped
                            kOwnLevel,     // the panel's echo: dropped
                            Bytes(kOtherPresetFive.begin(), kOtherPresetFive.begin() + 5)});
  ASSERT_TRUE(pty_.Write(stream));
  ASSERT_TRUE(Received(static_cast<ULONG>(stream.size())));
  // The cut frame waits for its next byte; one after the inter-byte
  // time-out ends it, and the whole frame that follows is found.
  clock_.Advance(61);
  ASSERT_TRUE(pty_.Write(kOtherPresetFive));
  ASSERT_TRUE(Received(static_cast<ULONG>(stream.size() + 8)));

  ExpectEvents(global_, {{u"LogicalLevel", u"Channel", 3},  // the loop-back copy at the send
                         {u"Preset", u"Preset", 14},
                         {u"Preset", u"Preset", 5}});
  EXPECT_EQ(Counters().packetsTimedOut.load(), 1u);
  // The two noise bytes, the stray start, the wrong check byte, the fragment.
  EXPECT_EQ(Counters().packetsChecksumError.load(), 5u);

  // And the line still writes.
  ASSERT_EQ(RunScript(u"net.SendPacket([0x1c, 1, 0, 2, 0, 0, 0xff]);"), S_OK);
  ASSERT_TRUE(clock_.WaitForWaiter(clock_.Now() + 30));
  clock_.Advance(30);
  EXPECT_EQ(pty_.Read(8), kOwnPreset);
}

}  // namespace
