#include "objects/link/builtin_filters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "objects/global/module.h"
#include "objects/global_stand_in.h"
#include "objects/network_test_support.h"
#include "objects/objects_test_support.h"

namespace {

using network_test::Bytes;
using network_test::Frame;
using objects_test::NewPacket;

// A Global that owns the box number `box` while it is current.
class OwnGlobal : public objects_test::GlobalStandIn, public IGlobalDecoderLink {
 public:
  explicit OwnGlobal(LONG box) : box_(box) { CMyComModule::Instance().SetGlobal(this); }
  ~OwnGlobal() { CMyComModule::Instance().ReleaseGlobal(this); }

  bool IsOwnAddress(BYTE high, BYTE low) override { return high * 256 + low == box_; }
  void EnableSchedulesByEvent(LONG, bool) override {}
  size_t RunSchedulesByEvent(LONG) override { return 0; }

 private:
  const LONG box_;
};

// A reset-window timer that never fires by itself.
std::unique_ptr<OneShotTimer> IdleTimer(std::function<void()>) {
  struct Idle : OneShotTimer {
    void Start(DWORD) override {}
    void Stop() override {}
  };
  return std::make_unique<Idle>();
}

// ---- DefaultOutgoingFilters ----

constexpr BYTE kLinkedArea = 0x35;    // joins 0x03 linked
constexpr BYTE kUnlinkedArea = 0x36;  // no joins linked

struct OutgoingCase {
  const char* name;
  Bytes sent;
  Bytes onTheLine;
};

// The area join table with known entries for two areas, restored after.
class AreaLinks : public testing::Test {
 protected:
  void SetUp() override {
    InitAreaJoinTableOnce();
    saved_[0] = AreaJoins(kLinkedArea);
    saved_[1] = AreaJoins(kUnlinkedArea);
    SetAreaJoins(kLinkedArea, 0x03);
    SetAreaJoins(kUnlinkedArea, 0x00);
  }
  void TearDown() override {
    SetAreaJoins(kLinkedArea, saved_[0]);
    SetAreaJoins(kUnlinkedArea, saved_[1]);
  }

 private:
  BYTE saved_[2] = {};
};

class OutgoingFilterTest : public AreaLinks, public testing::WithParamInterface<OutgoingCase> {};

TEST_P(OutgoingFilterTest, RewritesLogicalFramesInPlaceAndNeverConsumes) {
  const OutgoingCase& c = GetParam();
  ref<DefaultOutgoingFilters> filter(new DefaultOutgoingFilters);
  ref<PacketBase> packet = NewPacket(c.sent);
  EXPECT_EQ(filter->FilterPacket(packet), 0);
  EXPECT_EQ(packet->Bytes(), c.onTheLine);
  // The decoded join follows the bytes the line carries.
  if (c.onTheLine.size() >= 8 && c.onTheLine[0] == 0x1C) {
    EXPECT_EQ(packet->Decoded().joinOrDevice, c.onTheLine[6]);
    EXPECT_TRUE(packet->Decoded().Has(kFlagChecksum) || c.onTheLine.size() != 8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BuiltinFilters, OutgoingFilterTest,
    testing::Values(
        // Join 0x01 shares a bit with the area's links 0x03: widened, new check byte.
        OutgoingCase{"JoinWidenedByTheAreasLinks", Frame({0x1C, kLinkedArea, 0, 0, 0, 0, 0x01}),
                     Frame({0x1C, kLinkedArea, 0, 0, 0, 0, 0x03})},
        // Join 0x04 shares none: kept.
        OutgoingCase{"JoinWithoutSharedBitKept", Frame({0x1C, kLinkedArea, 0, 0, 0, 0, 0x04}),
                     Frame({0x1C, kLinkedArea, 0, 0, 0, 0, 0x04})},
        // No links: the join stays, the check byte is recomputed all the same.
        OutgoingCase{"CheckByteRecomputed", Bytes{0x1C, kUnlinkedArea, 0, 0x60, 0, 0, 0x01, 0x00},
                     Frame({0x1C, kUnlinkedArea, 0, 0x60, 0, 0, 0x01})},
        // Seven bytes have no byte 7 for a check byte: left as script made them.
        OutgoingCase{"SevenByteLogicalUntouched", Bytes{0x1C, kLinkedArea, 0, 0, 0, 0, 0x01},
                     Bytes{0x1C, kLinkedArea, 0, 0, 0, 0, 0x01}},
        // Longer logical packets: bytes 6 and 7 rewritten, the rest kept.
        OutgoingCase{"NineByteLogical", Bytes{0x1C, kLinkedArea, 0, 0, 0, 0, 0x01, 0x00, 0x77},
                     [] {
                       Bytes b = Frame({0x1C, kLinkedArea, 0, 0, 0, 0, 0x03});
                       b.push_back(0x77);
                       return b;
                     }()},
        OutgoingCase{"PhysicalUntouched", Bytes{0x5C, kLinkedArea, 0, 0, 0, 0, 0x01, 0x00},
                     Bytes{0x5C, kLinkedArea, 0, 0, 0, 0, 0x01, 0x00}},
        OutgoingCase{"LongUntouched", Bytes{0xAC, 1, 0x81, 0, 0, 0, 0x01, 0x00},
                     Bytes{0xAC, 1, 0x81, 0, 0, 0, 0x01, 0x00}},
        OutgoingCase{"EmptyUntouched", Bytes{}, Bytes{}}),
    [](const testing::TestParamInfo<OutgoingCase>& info) { return info.param.name; });

// Every sending thread runs the one outgoing filter: each packet must get
// its own area's join and check byte, never another sender's.
TEST_F(AreaLinks, ConcurrentSendersKeepTheirOwnFrames) {
  ref<DefaultOutgoingFilters> filter(new DefaultOutgoingFilters);
  constexpr int kRuns = 20000;
  std::atomic<int> waiting{2};
  auto send = [&](const Bytes& sent, const Bytes& expected) {
    ref<PacketBase> packet(new COMPacket());
    --waiting;
    while (waiting.load() != 0) std::this_thread::yield();
    int wrong = 0;
    for (int i = 0; i < kRuns; ++i) {
      packet->SetBytes(sent);
      filter->FilterPacket(packet);
      wrong += packet->Bytes() != expected;
    }
    EXPECT_EQ(wrong, 0);
  };
  std::thread widened(send, Frame({0x1C, kLinkedArea, 0, 0, 0, 0, 0x01}),
                      Frame({0x1C, kLinkedArea, 0, 0, 0, 0, 0x03}));
  std::thread kept(send, Frame({0x1C, kUnlinkedArea, 0, 0x60, 0, 0, 0x04}),
                   Frame({0x1C, kUnlinkedArea, 0, 0x60, 0, 0, 0x04}));
  widened.join();
  kept.join();
}

// ---- BlockLongExceptMe ----

constexpr LONG kOwnBox = 5;

struct BlockCase {
  const char* name;
  Bytes frame;
  LONG consumed;
};

class BlockLongTest : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockLongTest, LetsThroughOnlyLongFramesForThisPanel) {
  const BlockCase& c = GetParam();
  OwnGlobal global(kOwnBox);
  ref<BlockLongExceptMe> filter(new BlockLongExceptMe);
  EXPECT_EQ(filter->FilterPacket(NewPacket(c.frame)), c.consumed);
}

INSTANTIATE_TEST_SUITE_P(
    BuiltinFilters, BlockLongTest,
    testing::Values(
        // Long frames: b2's top bit and 0xCF with the panel's address at b3
        // (address b4 b5) or at b6 (address b7 b8).
        BlockCase{"LongForMeAtB6", Bytes{0xAC, 2, 0x81, 0, 0, 0, 0xCF, 0, kOwnBox, 0, 0, 0}, 0},
        BlockCase{"LongForMeAtB3", Bytes{0xAC, 2, 0x81, 0xCF, 0, kOwnBox, 0, 0, 0, 0, 0, 0}, 0},
        BlockCase{"LongTopBitClear", Bytes{0xAC, 2, 0x01, 0, 0, 0, 0xCF, 0, kOwnBox, 0, 0, 0}, 1},
        BlockCase{"LongForAnotherPanel", Bytes{0xAC, 2, 0x81, 0xCF, 0, kOwnBox + 1, 0, 0, 0, 0, 0, 0}, 1},
        BlockCase{"LongWithoutTheCode", Bytes{0xAC, 2, 0x81, 0xCE, 0, kOwnBox, 0, 0, 0, 0, 0, 0}, 1},
        BlockCase{"FourByteLong", Bytes{0xAC, 0, 0x81, 0xCF}, 1},
        // Short frames pass, except the reset codes cut short.
        BlockCase{"Logical", Frame({0x1C, 1, 0, 0x60, 0, 0, 1}), 0},
        BlockCase{"Physical", Frame({0x5C, 1, 7, 0x43, 1, 0, 1}), 0},
        BlockCase{"ResetArmForMe", Frame({0x5C, 0, kOwnBox, 0x01, 0x3E, 1, 0}), 0},
        BlockCase{"GeneralReset", Frame({0x5C, 0, 0, 0x02, 0, 0, 0}), 0},
        BlockCase{"ResetArmCutShort", Bytes{0x5C, 0, kOwnBox, 0x01, 0x3E, 1}, 1},
        BlockCase{"OtherPhysicalCutShort", Bytes{0x5C, 0, kOwnBox, 0x43}, 0}, BlockCase{"Empty", Bytes{}, 0}),
    [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

TEST(BlockLongExceptMe, WithoutGlobalEveryLongFrameStops) {
  ref<BlockLongExceptMe> filter(new BlockLongExceptMe);
  EXPECT_EQ(filter->FilterPacket(NewPacket({0xAC, 2, 0x81, 0, 0, 0, 0xCF, 0, kOwnBox, 0, 0, 0})), 1);
  EXPECT_EQ(filter->FilterPacket(NewPacket(Frame({0x5C, 1, 7, 0x43, 1, 0, 1}))), 0);
}

// ---- DefaultPacketFilters ----

const Bytes kOwnBoxDisarm = Frame({0x5C, 0, kOwnBox, 0x01, 0x3E, 0, 0});  // consumed by the decoders
const Bytes kBlockFrame = Frame({0x6C, 1, 2, 3, 4, 5, 6});                // matched, not consumed

TEST(DefaultPacketFilters, DecodesThroughTheHandlersList) {
  OwnGlobal global(kOwnBox);
  ComPtr<CPacketFilters> list = CreatePacketFilters();
  ref<DefaultPacketFilters> filter(new DefaultPacketFilters(IdleTimer));
  list->AddFilter(filter);

  EXPECT_EQ(list->Process(NewPacket(kOwnBoxDisarm)), 1);
  EXPECT_EQ(list->Process(NewPacket(kBlockFrame)), 0);
  EXPECT_EQ(list->Process(NewPacket(Frame({0x1C, 1, 2, 0x60, 0xFF, 0, 1}))), 0);
  EXPECT_EQ(list->Process(NewPacket({0x1C, 1})), 0);
  const auto events = global.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, u"LogicalLevel");

  // Disabled, it decodes nothing.
  filter->SetEnable(0);
  EXPECT_EQ(list->Process(NewPacket(kOwnBoxDisarm)), 0);
  EXPECT_EQ(list->Process(NewPacket(Frame({0x1C, 1, 2, 0x60, 0xFF, 0, 1}))), 0);
  EXPECT_EQ(global.Events().size(), 1u);
  list->Destroy();
}

// One filter object decodes on the dispatch thread and on sending threads at
// once: what Match finds for a frame must reach OnMatch for that frame.
TEST(DefaultPacketFilters, ConcurrentFramesKeepTheirOwnDecode) {
  OwnGlobal global(kOwnBox);
  ref<DefaultPacketFilters> filter(new DefaultPacketFilters(IdleTimer));
  constexpr int kRuns = 20000;
  std::atomic<int> waiting{2};
  auto run = [&](const Bytes& frame, LONG expected) {
    ref<PacketBase> packet = NewPacket(frame);
    // Both threads start together, so that their frames interleave.
    --waiting;
    while (waiting.load() != 0) std::this_thread::yield();
    int wrong = 0;
    for (int i = 0; i < kRuns; ++i) wrong += filter->FilterPacket(packet) != expected;
    EXPECT_EQ(wrong, 0);
  };
  std::thread consuming(run, kOwnBoxDisarm, 1);
  std::thread passing(run, kBlockFrame, 0);
  consuming.join();
  passing.join();
}

}  // namespace
