#include "objects/link/packet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "common/common_test_util.h"
#include "common/dispatch_helpers.h"
#include "platform/com/apartment_test_support.h"

namespace {

using apartment_test::Await;
using apartment_test::StaThread;
using apartment_test::TestObject;
using apartment_test::Worker;
using common_test::WaitUntil;
using platform::GetCurrentThreadId;
using platform::MakeComObject;

using Bytes = std::vector<BYTE>;

// A logical frame with its check byte.
const Bytes kFrame = {0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01, 0x7E};

ref<COMPacket> NewComPacket(const Bytes& bytes = {}) {
  ref<COMPacket> packet(new COMPacket());
  packet->SetBytes(bytes);
  return packet;
}

// Stands in for the packet script object: reading "Count" (DISPID 1) reads
// the record's byte count, which takes the record's lock.
ComPtr<IDispatch> MakePacketView(const ref<PacketBase>& packet) {
  ComPtr<TestObject> view = MakeComObject<TestObject>();
  ref<PacketBase> held = packet;
  view->On(u"Count", 1, [held](DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    if (result) {
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(held->Count());
    }
    return S_OK;
  });
  return ComPtr<IDispatch>(view.Get());
}

// ---- Header and bytes ----

TEST(PacketRecordTest, NewRecordDefaults) {
  ref<PacketBase> packet(new PacketBase());
  EXPECT_EQ(packet->PortNumber(), -1);
  EXPECT_EQ(packet->DestinationPorts(), 3u);
  EXPECT_EQ(packet->Decoded().flags, 0);
  EXPECT_EQ(packet->Count(), 0u);
  EXPECT_EQ(packet->Delay(), 30u);  // no Global object
  EXPECT_FALSE(packet->HasResponse());
  EXPECT_EQ(packet->ScriptObject(), nullptr);
  EXPECT_EQ(packet->Decoded().namedValues.NextNewDispID(), 10000);

  // While a Global object gives its packet delay, new records take it.
  SetNewPacketDelay(0);
  EXPECT_EQ(ref<PacketBase>(new PacketBase())->Delay(), 0u);
  SetNewPacketDelay(80);
  EXPECT_EQ(ref<PacketBase>(new PacketBase())->Delay(), 80u);
  ClearNewPacketDelay();
  EXPECT_EQ(ref<PacketBase>(new PacketBase())->Delay(), 30u);
}

TEST(PacketRecordTest, ByteOperations) {
  ref<COMPacket> packet = NewComPacket(kFrame);
  EXPECT_EQ(packet->ExpectedLength(), 8);

  packet->Resize(10);
  EXPECT_EQ(packet->Bytes(), (Bytes{0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01, 0x7E, 0xFF, 0xFF}));
  packet->RemoveAt(10);  // at the count: nothing
  EXPECT_EQ(packet->Count(), 10u);
  packet->RemoveAt(9);
  packet->RemoveAt(8);
  EXPECT_EQ(packet->Bytes(), kFrame);

  BYTE out[16] = {};
  EXPECT_EQ(packet->GetBytes(out, sizeof out), 8u);  // more asked than held: the whole frame
  EXPECT_EQ(Bytes(out, out + 8), kFrame);
  EXPECT_EQ(packet->GetBytes(out, 3), 3u);

  EXPECT_EQ(packet->GetAt(3), 0x60);
  EXPECT_EQ(packet->GetAt(8), 0);  // beyond the bytes: no read
  EXPECT_FALSE(packet->SetAt(8, 0x11));
  EXPECT_TRUE(packet->SetAt(2, 0x11));
  EXPECT_EQ(packet->GetAt(2), 0x11);
  EXPECT_EQ(packet->Checksum(), 0x6D);  // 0x1C + 5 + 0x11 + 0x60 + 1 = 0x93

  packet->RawPacket::Reset();
  EXPECT_EQ(packet->Count(), 0u);
}

TEST(PacketRecordTest, ReceiverFillsByteByByte) {
  RawPacket slot;
  slot.SetFirstByteTime(1000);
  slot.SetExpectedLength(8);
  for (size_t i = 0; i < 7; ++i) EXPECT_FALSE(slot.Append(kFrame[i])) << i;
  EXPECT_TRUE(slot.Append(kFrame[7]));
  slot.SetLastByteTime(1012);
  slot.SetPortNumber(2);

  // A finished frame is copied into a record of its own.
  ref<COMPacket> packet = NewComPacket();
  packet->CopyFrom(slot);
  EXPECT_EQ(packet->Bytes(), kFrame);
  EXPECT_EQ(packet->FirstByteTime(), 1000u);
  EXPECT_EQ(packet->LastByteTime(), 1012u);
  EXPECT_EQ(packet->PortNumber(), 2);
  EXPECT_EQ(packet->ExpectedLength(), 8);
  EXPECT_TRUE(packet->SameBytes(slot));
  packet->SetAt(7, 0x00);
  EXPECT_FALSE(packet->SameBytes(slot));
  packet->Resize(7);
  EXPECT_FALSE(packet->SameBytes(slot));
}

TEST(PacketRecordTest, QuickDecodeAndCompletion) {
  ref<COMPacket> packet = NewComPacket({0x1C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01});
  packet->QuickDecode();
  EXPECT_EQ(packet->Decoded().flags, 0x0873);  // 7 bytes: no checksum
  EXPECT_TRUE(packet->CompleteShortFrame(ShortFrameKinds::kReceivable));
  EXPECT_EQ(packet->GetAt(7), 0x82);
  packet->QuickDecode();
  EXPECT_EQ(packet->Decoded().flags, 0x0C73);
  EXPECT_EQ(packet->Decoded().areaOrBox, 1);
}

TEST(PacketRecordTest, NamedValuesMatchWithCase) {
  ref<COMPacket> packet = NewComPacket();
  CDispatchExParams& values = packet->Decoded().namedValues;
  EXPECT_EQ(packet->SetField(u"Level", ComVariant(LONG{10})), S_OK);
  EXPECT_EQ(packet->SetField(u"Level", ComVariant(LONG{20})), S_OK);
  EXPECT_EQ(values.LiveCount(), 1);
  EXPECT_EQ(packet->SetField(u"level", ComVariant(LONG{30})), S_OK);
  EXPECT_EQ(values.LiveCount(), 2);
  DISPID id = DISPID_UNKNOWN;
  ASSERT_EQ(values.LookupName(u"Level", fdexNameCaseSensitive, &id), S_OK);
  EXPECT_EQ(id, 10000);
  ComVariant level;
  ASSERT_EQ(values.GetValue(id, &level), S_OK);
  EXPECT_EQ(level.lVal, 20);
}

// ---- Counting ----

TEST(PacketRecordTest, RecordsLiveInSmallBlocks) {
  const LONG alive = SmallBlockAllocCount() - SmallBlockFreeCount();
  {
    std::vector<ref<PacketBase>> packets;
    for (int i = 0; i < 5; ++i) packets.emplace_back(NewComPacket(kFrame));
    for (int i = 0; i < 3; ++i) packets.emplace_back(new PacketBase());
    EXPECT_EQ(SmallBlockAllocCount() - SmallBlockFreeCount() - alive, 8);
    // Handing a record on is a count, not a copy.
    std::vector<ref<PacketBase>> handed = packets;
    EXPECT_EQ(packets[0]->RefCount(), 2);
    EXPECT_EQ(SmallBlockAllocCount() - SmallBlockFreeCount() - alive, 8);
  }
  EXPECT_EQ(SmallBlockAllocCount() - SmallBlockFreeCount(), alive);
}

TEST(PacketRecordTest, ScriptLinkHoldsOneReference) {
  ref<COMPacket> packet = NewComPacket();
  auto* first = reinterpret_cast<IPacket*>(0x1000);  // never called by the record
  auto* second = reinterpret_cast<IPacket*>(0x2000);
  EXPECT_EQ(packet->RefCount(), 1);
  packet->SetScriptObject(first);
  EXPECT_EQ(packet->RefCount(), 2);
  packet->SetScriptObject(second);  // replaces the first: no change of count
  EXPECT_EQ(packet->RefCount(), 2);
  EXPECT_EQ(packet->ScriptObject(), second);
  packet->SetScriptObject(nullptr);
  EXPECT_EQ(packet->RefCount(), 1);

  // Reset unlinks, giving the link's reference up.
  packet->SetScriptObject(first);
  packet->Reset();
  EXPECT_EQ(packet->ScriptObject(), nullptr);
  EXPECT_EQ(packet->RefCount(), 1);
}

TEST(PacketRecordTest, DowncastBetweenRecordKinds) {
  ref<PacketBase> scriptPacket = NewComPacket(kFrame);
  ref<PacketBase> plain(new PacketBase());

  dcast_ref<COMPacket> asCom(scriptPacket);
  ASSERT_TRUE(asCom);
  EXPECT_EQ(asCom.Get(), scriptPacket.Get());
  EXPECT_EQ(scriptPacket->RefCount(), 2);

  dcast_ref<COMPacket> notCom(plain);
  EXPECT_FALSE(notCom);
  EXPECT_EQ(plain->RefCount(), 1);

  ref<PacketBase> back = asCom;  // and up again
  EXPECT_EQ(back.Get(), scriptPacket.Get());
  EXPECT_EQ(scriptPacket->RefCount(), 3);
}

// ---- Locking ----

TEST(PacketRecordTest, CountedLockCountsItsHolds) {
  ref<COMPacket> packet = NewComPacket(kFrame);
  {
    RawPacket::CountedLock outer(*packet);
    EXPECT_EQ(packet->LockDepth(), 1);
    {
      RawPacket::CountedLock inner(*packet);  // the lock is recursive
      EXPECT_EQ(packet->LockDepth(), 2);
      EXPECT_EQ(packet->Count(), 8u);  // byte access inside a hold
    }
    EXPECT_EQ(packet->LockDepth(), 1);
  }
  EXPECT_EQ(packet->LockDepth(), 0);
}

TEST(PacketRecordTest, CopiesBothWaysAtOnceDoNotDeadlock) {
  ref<COMPacket> a = NewComPacket(kFrame);
  ref<COMPacket> b = NewComPacket({0x5C, 0x40, 0x03, 0x92, 0x10, 0x20, 0x30, 0x00});
  constexpr int kRounds = 20000;
  std::thread one([&] {
    for (int i = 0; i < kRounds; ++i) a->CopyFrom(*b);
  });
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) b->CopyFrom(*a);
  });
  one.join();
  other.join();
  EXPECT_TRUE(a->SameBytes(*b));
}

// ---- Sent notifications ----

class RecordingListener : public PacketListener {
 public:
  void OnPacketSent(ref<PacketBase> packet) override {
    sent.push_back(packet.Get());
    depthWhenSent = packet->LockDepth();
  }
  void OnPacketCancelled(ref<PacketBase> packet) override { cancelled.push_back(packet.Get()); }
  std::vector<PacketBase*> sent;
  std::vector<PacketBase*> cancelled;
  LONG depthWhenSent = -1;
};

TEST(PacketSentTest, MarkSentStampsTheRecordAndTellsTheListener) {
  RecordingListener listener;
  ref<COMPacket> packet = NewComPacket(kFrame);
  packet->SetSentListener(&listener);
  {
    RawPacket::CountedLock hold(*packet);  // as the port writes
    PacketSentCall call = packet->MarkSent(1, 5000);
    EXPECT_FALSE(call);  // no script function
  }
  EXPECT_EQ(packet->PortNumber(), 1);
  EXPECT_EQ(packet->FirstByteTime(), 5000u);
  ASSERT_EQ(listener.sent.size(), 1u);
  EXPECT_EQ(listener.sent[0], packet.Get());
  EXPECT_EQ(listener.depthWhenSent, 1);  // the listener runs under the port's hold

  packet->NotifyCancelled();
  ASSERT_EQ(listener.cancelled.size(), 1u);
  EXPECT_EQ(packet->RefCount(), 1);  // the listener's refs are gone

  packet->Reset();
  EXPECT_EQ(packet->SentListener(), nullptr);
}

TEST(PacketSentTest, OnlyScriptRecordsWithAFunctionGiveACall) {
  std::atomic<int> calls{0};
  ComPtr<TestObject> function = MakeComObject<TestObject>();
  function->On(u"", DISPID_VALUE, [&](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    ++calls;
    return S_OK;
  });

  ref<PacketBase> plain(new PacketBase());
  EXPECT_FALSE(plain->MarkSent(1, 0));

  ref<COMPacket> packet = NewComPacket(kFrame);
  ASSERT_EQ(packet->SetPacketSent(function.Get()), S_OK);
  EXPECT_TRUE(packet->HasPacketSent());
  ComPtr<IDispatch> readBack;
  ASSERT_EQ(packet->GetPacketSent(&readBack), S_OK);
  EXPECT_EQ(readBack.Get(), static_cast<IDispatch*>(function.Get()));

  PacketSentCall call = packet->MarkSent(1, 0);
  ASSERT_TRUE(call);
  EXPECT_EQ(call.Packet().Get(), packet.Get());
  EXPECT_EQ(calls, 0);  // taken out, not called

  // No script object can be made: the function is not called.
  EXPECT_EQ(call.Deliver([](const ref<PacketBase>&) { return ComPtr<IDispatch>(); }), E_FAIL);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(call.Deliver(&MakePacketView), S_OK);
  EXPECT_EQ(calls, 1);

  // A script object that lets go of its packet before it is written takes
  // the function with it.
  packet->ClearPacketSent();
  EXPECT_FALSE(packet->HasPacketSent());
  EXPECT_FALSE(packet->MarkSent(1, 0));
  ASSERT_EQ(packet->GetPacketSent(&readBack), S_OK);
  EXPECT_FALSE(readBack);
}

// The port holds the record's lock from copying the bytes to the end of its
// wait after writing them. The script function runs on the page's thread
// and reads the packet, which takes that lock: were it called from inside
// the port's hold, the port would wait for the page and the page for the
// port. Taken out under the hold and delivered from another thread, the
// function simply waits until the port lets the record go.
TEST(PacketSentTest, ScriptFunctionThatLocksThePacketDoesNotDeadlockThePort) {
  std::atomic<bool> entered{false};
  std::atomic<DWORD> ranOn{0};
  std::atomic<LONG> countSeen{-1};
  std::atomic<bool> destroyed{false};
  StaThread page;
  ref<COMPacket> packet = NewComPacket(kFrame);

  page.Run([&] {
    ComPtr<TestObject> function = MakeComObject<TestObject>();
    function->On(u"", DISPID_VALUE, [&](DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
      entered = true;
      ranOn = GetCurrentThreadId();
      if (!params || params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH) return E_INVALIDARG;
      ComVariant count;
      if (!GetPropertyByName(params->rgvarg[0].pdispVal, u"Count", &count)) return E_FAIL;
      countSeen = count.lVal;
      return S_OK;
    });
    function->onDestroy = [&] { destroyed = true; };
    EXPECT_EQ(packet->SetPacketSent(function.Get()), S_OK);
  });

  std::promise<PacketSentCall> handedOff;
  std::future<PacketSentCall> toDeliver = handedOff.get_future();
  std::promise<HRESULT> delivered;
  std::future<HRESULT> deliveryResult = delivered.get_future();

  // The thread that calls script for the port.
  Worker deliverer([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    PacketSentCall call = Await(toDeliver, "hand-off");
    delivered.set_value(call.Deliver(&MakePacketView));
    CoUninitialize();
  });

  // The port: write, mark sent, hand the call off, and keep the record
  // locked (the post-write wait) until the script function is running.
  Worker port([&] {
    RawPacket::CountedLock hold(*packet);
    PacketSentCall call = packet->MarkSent(1, 42);
    handedOff.set_value(std::move(call));
    EXPECT_TRUE(WaitUntil([&] { return entered.load(); }));
  });
  port.Join();

  EXPECT_EQ(Await(deliveryResult, "delivery"), S_OK);
  deliverer.Join();
  EXPECT_EQ(ranOn, page.id());
  EXPECT_EQ(countSeen, 8);
  EXPECT_EQ(packet->PortNumber(), 1);

  // The record's registration is what keeps the function alive.
  packet->ClearPacketSent();
  EXPECT_TRUE(WaitUntil([&] { return page.Run([&] { return destroyed.load(); }); }));
}

}  // namespace
