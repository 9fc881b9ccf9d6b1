#include "objects/link/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/common_test_util.h"
#include "objects/global_stand_in.h"
#include "objects/link/packet_object.h"
#include "objects/network_test_support.h"
#include "platform/base/strings.h"
#include "platform/com/apartment_test_support.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/registry/registry.h"

namespace {

using apartment_test::StaThread;
using apartment_test::TestObject;
using apartment_test::Worker;
using common_test::WaitUntil;
using network_test::Bytes;
using network_test::Cat;
using objects_test::GlobalStandIn;

// ---- Frames, built with their check bytes ----

// A short frame: the sync byte and six more, with its check byte.
Bytes Short(BYTE sync, std::initializer_list<BYTE> six) {
  Bytes frame;
  frame.reserve(1 + six.size() + 1);
  frame.push_back(sync);
  frame.insert(frame.end(), six.begin(), six.end());
  frame.push_back(ShortFrameChecksum(frame.data(), frame.size()));
  return frame;
}

// A long frame of b1 x 4 + 4 bytes with both sums.
Bytes Long(BYTE b1) {
  Bytes frame{kLongFrameSync, b1};
  for (size_t i = 2; i < size_t{b1} * 4 + 4; ++i) frame.push_back(static_cast<BYTE>(i * 7 + 3));
  EXPECT_TRUE(CompleteLongFrame(frame));
  return frame;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + from, bytes.begin() + to);
}

const Bytes kA = Short(0x1C, {0x01, 0x00, 0x64, 0x00, 0x00, 0xFF});  // logical, area 1: ... 0x80
const Bytes kB = Short(0x1C, {0x05, 0x00, 0x60, 0x00, 0x00, 0x01});
const Bytes kPhysical = Short(0x5C, {0x10, 0x02, 0x60, 0x00, 0x00, 0x00});
const Bytes kBlock = Short(0x6C, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
// kA with a wrong check byte (still not a byte that starts a frame).
const Bytes kABadChecksum = {0x1C, 0x01, 0x00, 0x64, 0x00, 0x00, 0xFF, 0x81};

// ---- The far end of the line ----

// A pseudo-terminal pair: the port gets the slave side, the test plays the
// bus on the master side and can close either side.
class ClosablePtyPair : public network_test::PtyPair {
 public:
  void CloseMaster() { Hangup(); }
  void Write(const Bytes& bytes) {
    if (!PtyPair::Write(bytes)) ADD_FAILURE() << "write to the pty master: " << std::strerror(errno);
  }
};

using network_test::RegistryFolder;

// ---- Cutting: a table of streams ----

struct Piece {
  DWORD gapMs;  // since the piece before (the first: since the start)
  Bytes bytes;
};
struct Cut {
  Bytes bytes;
  bool timedOut = false;
};
struct StreamCase {
  const char* name;
  std::vector<Piece> stream;
  std::vector<Cut> frames;
};

// Every stream ends with its last frame complete, so that one port can be
// fed the streams one after the other.
std::vector<StreamCase> StreamCases() {
  const Bytes hidden = {0x1C, 0x01, 0x5C, 0x64, 0x00, 0x00, 0xFF, 0x25};  // bad check; 0x5C inside
  return {
      {"a logical frame", {{0, kA}}, {{kA}}},
      {"frames back to back", {{0, Cat({kA, kPhysical, kBlock, kB})}}, {{kA}, {kPhysical}, {kBlock}, {kB}}},
      {"a long frame of b1 x 4 + 4 = 16 bytes", {{0, Long(0x03)}}, {{Long(0x03)}}},
      {"the shortest long frame", {{0, Long(0x00)}}, {{Long(0x00)}}},
      {"the longest long frame", {{0, Long(0xFF)}}, {{Long(0xFF)}}},
      // Bytes that start no frame are frames of one byte; the next byte
      // starts afresh.
      {"noise before a frame", {{0, Cat({{0x00, 0x3C, 0xFF}, kA})}}, {{{0x00}}, {{0x3C}}, {{0xFF}}, {kA}}},
      {"a wrong check byte", {{0, Cat({kABadChecksum, kB})}}, {{kABadChecksum}, {kB}}},
      // A stray sync byte swallows the start of the frame behind it; the
      // failed check gives it back.
      {"a stray sync byte before a frame", {{0, Cat({{0x1C}, kA, kB})}}, {{{0x1C}}, {kA}, {kB}}},
      {"a failed frame hiding the start of another",
       {{0, Cat({hidden, kA})}},
       {{{0x1C, 0x01}}, {{0x5C, 0x64, 0x00, 0x00, 0xFF, 0x25}}, {kA}}},
      // A stray 0xAC asks for 116 bytes: the frame behind it waits inside
      // until the time-out ends the fragment, then comes out whole.
      {"a stray long sync before a frame", {{0, Cat({{0xAC}, kA})}, {61, kB}}, {{{0xAC}, true}, {kA}, {kB}}},
      {"a frame cut short by the inter-byte time-out",
       {{0, Slice(kA, 0, 3)}, {61, kB}},
       {{Slice(kA, 0, 3), true}, {kB}}},
      {"a gap of exactly the time-out stays within the frame",
       {{0, Slice(kA, 0, 3)}, {60, Slice(kA, 3, 8)}},
       {{kA}}},
  };
}

TEST(FrameReceiverTest, CutsTheStreamsOfTheTable) {
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.name);
    FrameReceiver receiver(60);
    std::vector<ReceivedFrame> out;
    DWORD now = 5000;
    for (const Piece& piece : c.stream) {
      now += piece.gapMs;
      for (BYTE byte : piece.bytes) receiver.Feed(byte, now, out);
    }
    ASSERT_EQ(out.size(), c.frames.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].bytes, c.frames[i].bytes) << "frame " << i;
      EXPECT_EQ(out[i].timedOut, c.frames[i].timedOut) << "frame " << i;
    }
    EXPECT_EQ(receiver.Pending(), 0u);
  }
}

TEST(FrameReceiverTest, UnfinishedFramesWaitAndTimesAreKept) {
  FrameReceiver receiver(60);
  std::vector<ReceivedFrame> out;

  // The ninth byte starts the next frame.
  for (BYTE byte : Cat({kA, {0x1C}})) receiver.Feed(byte, 100, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(receiver.Pending(), 1u);

  // An unfinished frame waits for the next byte, however long that takes.
  out.clear();
  for (size_t i = 1; i < 4; ++i) receiver.Feed(kB[i], 130, out);
  EXPECT_TRUE(out.empty());
  for (size_t i = 4; i < 8; ++i) receiver.Feed(kB[i], 190, out);  // 60 ms after the last
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, kB);
  EXPECT_EQ(out[0].firstByteTime, 100u);
  EXPECT_EQ(out[0].lastByteTime, 190u);

  // Gaps are measured across the wrap of the tick.
  out.clear();
  for (size_t i = 0; i < 4; ++i) receiver.Feed(kA[i], 0xFFFFFFF0u, out);
  for (size_t i = 4; i < 8; ++i) receiver.Feed(kA[i], 0x00000020u, out);  // 48 ms later
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, kA);

  receiver.Feed(0x1C, 1000, out);
  receiver.Reset();
  EXPECT_EQ(receiver.Pending(), 0u);
}

// ---- The port thread on a pseudo-terminal ----

struct Seen {
  Bytes bytes;
  LONG port;
  DWORD destinations;
  DWORD thread;
};

// A port thread that records what it hands on (every frame it cut, checks
// come later).
class RecordingPort final : public CComPort {
 public:
  explicit RecordingPort(LineClock& clock) : CComPort(clock) {}
  ~RecordingPort() override { Shutdown(); }

  std::vector<Seen> Frames() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_;
  }
  size_t FrameCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    frames_.clear();
  }

 protected:
  void OnPacketReceived(ref<PacketBase> packet) override {
    std::lock_guard<std::mutex> guard(mutex_);
    frames_.push_back(Seen{packet->Bytes(), packet->PortNumber(), packet->DestinationPorts(),
                           platform::GetCurrentThreadId()});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> frames_;
};

// A packet for the port to send, with the delay after it.
ref<PacketBase> PacketToSend(const Bytes& bytes, DWORD delay = 0) {
  ref<PacketBase> packet(new COMPacket());
  packet->SetBytes(bytes);
  packet->SetDelay(delay);
  return packet;
}

class PortLineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    port_.SetSentCallSink([this](PacketSentCall call) {
      std::lock_guard<std::mutex> guard(sentMutex_);
      sentCalls_.push_back(
          SentCall{call.Packet(), call.Packet()->LockDepth(), platform::GetCurrentThreadId()});
    });
    ASSERT_TRUE(port_.OpenLine(pty_.TakeSlave(), 1, "pty"));
  }

  // Writes the stream in chunks: a new chunk at each cut position and at
  // each gap, each one read by the port before the next is written.
  void Feed(const std::vector<Piece>& stream, const std::vector<size_t>& cuts) {
    size_t index = 0;
    size_t nextCut = 0;
    for (const Piece& piece : stream) {
      if (piece.gapMs) clock_.Advance(piece.gapMs);
      size_t from = 0;
      while (from < piece.bytes.size()) {
        size_t to = piece.bytes.size();
        while (nextCut < cuts.size() && cuts[nextCut] <= index + from) ++nextCut;
        if (nextCut < cuts.size() && cuts[nextCut] < index + to) to = cuts[nextCut] - index;
        const ULONG before = port_.Counters().bytesReceived;
        pty_.Write(Slice(piece.bytes, from, to));
        ASSERT_TRUE(WaitUntil([&] { return port_.Counters().bytesReceived == before + (to - from); }));
        from = to;
      }
      index += piece.bytes.size();
    }
  }

  bool Delivered(size_t count) {
    return WaitUntil([&] { return port_.FrameCount() >= count && port_.DispatchPending() == 0; });
  }

  struct SentCall {
    ref<PacketBase> packet;
    LONG lockDepth;
    DWORD thread;
  };
  std::vector<SentCall> SentCalls() {
    std::lock_guard<std::mutex> guard(sentMutex_);
    return sentCalls_;
  }

  ManualLineClock clock_{1000};
  ClosablePtyPair pty_;
  std::mutex sentMutex_;
  std::vector<SentCall> sentCalls_;
  RecordingPort port_{clock_};
};

TEST_F(PortLineTest, EveryStreamCutsAlikeWholeByteByByteAndSplitAnywhere) {
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.name);
    size_t length = 0;
    size_t timedOut = 0;
    for (const Piece& piece : c.stream) length += piece.bytes.size();
    for (const Cut& cut : c.frames) timedOut += cut.timedOut;

    std::vector<std::vector<size_t>> ways = {{}};  // whole
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < length; ++i) everyByte.push_back(i);
    ways.push_back(everyByte);
    for (size_t i = 1; i < length; ++i) ways.push_back({i});

    for (const std::vector<size_t>& cuts : ways) {
      SCOPED_TRACE(cuts.empty()      ? std::string("whole")
                   : cuts.size() > 1 ? std::string("byte by byte")
                                     : "split at " + std::to_string(cuts[0]));
      port_.Clear();
      const ULONG timedOutBefore = port_.Counters().packetsTimedOut;
      Feed(c.stream, cuts);
      ASSERT_TRUE(Delivered(c.frames.size()));
      const std::vector<Seen> seen = port_.Frames();
      ASSERT_EQ(seen.size(), c.frames.size());
      for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].bytes, c.frames[i].bytes) << "frame " << i;
        EXPECT_EQ(seen[i].port, 1);
        EXPECT_EQ(seen[i].destinations, 2u);  // the port's own bit taken out
        EXPECT_NE(seen[i].thread, port_.ThreadId());
      }
      EXPECT_EQ(port_.Counters().packetsTimedOut - timedOutBefore, timedOut);
    }
  }
}

TEST_F(PortLineTest, WritesInOrderWithTheLineTiming) {
  // Another station's frame: the line was busy at 1000.
  pty_.Write(kB);
  ASSERT_TRUE(Delivered(1));

  ref<PacketBase> first = PacketToSend(kA, /*delay=*/20);
  ref<PacketBase> second = PacketToSend(kPhysical, /*delay=*/0);
  port_.EnqueueSend(first);
  port_.EnqueueSend(second);

  // Nothing goes until the line has been quiet for 30 ms.
  ASSERT_TRUE(clock_.WaitForWaiter(1030));
  EXPECT_TRUE(pty_.Quiet());
  clock_.Advance(30);
  EXPECT_EQ(pty_.Read(8), kA);

  // Then 8 bytes x 10000 / 9600 = 8 ms of line time and its own 20 ms.
  ASSERT_TRUE(clock_.WaitForWaiter(1058));
  EXPECT_TRUE(pty_.Quiet());
  EXPECT_EQ(first->FirstByteTime(), 1030u);  // its PacketTime: when it was written
  EXPECT_EQ(first->PortNumber(), 1);

  // At 1058 the line has been quiet for only 28 ms since the write.
  clock_.Advance(28);
  ASSERT_TRUE(clock_.WaitForWaiter(1060));
  EXPECT_TRUE(pty_.Quiet());
  clock_.Advance(2);
  EXPECT_EQ(pty_.Read(8), kPhysical);
  ASSERT_TRUE(clock_.WaitForWaiter(1068));
  EXPECT_EQ(second->FirstByteTime(), 1060u);

  EXPECT_EQ(port_.Counters().packetsQueued, 2u);
  EXPECT_EQ(port_.Counters().packetsSent, 2u);
  EXPECT_EQ(port_.Counters().bytesSent, 16u);
  EXPECT_EQ(port_.QueuedCount(), 0u);
}

TEST_F(PortLineTest, TheFirstCopyOfItsOwnFrameIsTheEcho) {
  port_.EnqueueSend(PacketToSend(kA));
  ASSERT_EQ(pty_.Read(8), kA);
  ASSERT_TRUE(clock_.WaitForWaiter(1008));
  clock_.Advance(8);

  // Another station's frame comes between: the echo still follows it.
  const ULONG before = port_.Counters().packetsReceived;
  pty_.Write(Cat({kB, kA, kA}));
  ASSERT_TRUE(Delivered(2));
  ASSERT_TRUE(WaitUntil([&] { return port_.Counters().packetsReceived == before + 3; }));
  const std::vector<Seen> seen = port_.Frames();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].bytes, kB);
  EXPECT_EQ(seen[1].bytes, kA);  // a second identical frame is someone else's
}

TEST_F(PortLineTest, PacketWithoutBytesIsDroppedWithoutACount) {
  port_.EnqueueSend(PacketToSend({}));
  port_.EnqueueSend(PacketToSend(kB));
  EXPECT_EQ(pty_.Read(8), kB);
  ASSERT_TRUE(clock_.WaitForWaiter(1008));
  EXPECT_EQ(port_.Counters().packetsQueued, 2u);
  EXPECT_EQ(port_.Counters().packetsSent, 1u);
  EXPECT_EQ(port_.Counters().bytesSent, 8u);
}

// The port hands the packet-sent call on after letting the packet's lock
// go; it never calls script itself.
TEST_F(PortLineTest, SentCallIsHandedOnWithThePacketUnlocked) {
  ref<COMPacket> packet(new COMPacket());
  packet->SetBytes(kA);
  packet->SetDelay(0);
  ComPtr<TestObject> function = platform::MakeComObject<TestObject>();
  std::atomic<int> calls{0};
  function->On(u"", DISPID_VALUE, [&](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    ++calls;
    return S_OK;
  });
  ASSERT_EQ(packet->SetPacketSent(function.Get()), S_OK);
  port_.EnqueueSend(packet);
  port_.EnqueueSend(PacketToSend(kB));  // no function: no call
  ASSERT_EQ(pty_.Read(8), kA);
  ASSERT_TRUE(clock_.WaitForWaiter(1008));

  const std::vector<SentCall> calls1 = SentCalls();
  ASSERT_EQ(calls1.size(), 1u);
  EXPECT_EQ(calls1[0].packet.Get(), packet.Get());
  EXPECT_EQ(calls1[0].lockDepth, 0);
  EXPECT_EQ(calls1[0].thread, port_.ThreadId());
  EXPECT_EQ(calls, 0);
  packet->ClearPacketSent();
}

TEST(PortQueueTest, AFullQueueCancelsItsOldestPacket) {
  struct CancelRecorder : PacketListener {
    std::vector<PacketBase*> cancelled;
    LONG lockDepth = -1;
    void OnPacketCancelled(ref<PacketBase> packet) override {
      cancelled.push_back(packet.Get());
      lockDepth = packet->LockDepth();
    }
  } recorder;

  ManualLineClock clock;
  ClosablePtyPair pty;
  ASSERT_TRUE(pty.ok());
  RecordingPort port(clock);
  // Queued while the port is closed: they wait for it to open.
  std::vector<ref<PacketBase>> packets;
  for (BYTE i = 0; i < 65; ++i) {
    packets.push_back(PacketToSend(Short(0x1C, {i, 0, 0x64, 0, 0, 0xFF})));
    packets.back()->SetSentListener(&recorder);
    port.EnqueueSend(packets.back());
  }
  ASSERT_EQ(recorder.cancelled.size(), 1u);
  EXPECT_EQ(recorder.cancelled[0], packets[0].Get());
  EXPECT_GT(recorder.lockDepth, 0);  // told under the packet's own lock
  EXPECT_EQ(port.Counters().packetsCancelled, 1u);
  EXPECT_EQ(port.Counters().packetsQueued, 65u);
  EXPECT_EQ(port.QueuedCount(), 64u);

  port.SetSendQueueLimit(3);
  port.EnqueueSend(PacketToSend(kA));
  EXPECT_EQ(port.QueuedCount(), 3u);
  EXPECT_EQ(port.Counters().packetsCancelled, 63u);

  ASSERT_TRUE(port.OpenLine(pty.TakeSlave(), 1, "pty"));
  EXPECT_EQ(pty.Read(8), Short(0x1C, {63, 0, 0x64, 0, 0, 0xFF}));
  for (auto& packet : packets) packet->SetSentListener(nullptr);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

// The port thread needs only a byte stream: a socket pair serves as well.
TEST(PortStreamTest, RunsOnASocketPairToo) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
  SerialLine far(ends[1]);
  ManualLineClock clock;
  RecordingPort port(clock);
  port.SetSentCallSink([](PacketSentCall) {});
  ASSERT_TRUE(port.OpenLine(SerialLine(ends[0]), 1, "socket"));

  ASSERT_EQ(::write(far.Fd(), kA.data(), kA.size()), 8);
  ASSERT_TRUE(WaitUntil([&] { return port.FrameCount() == 1; }));
  EXPECT_EQ(port.Frames()[0].bytes, kA);

  port.EnqueueSend(PacketToSend(kB));
  ASSERT_TRUE(clock.WaitForWaiter(1030));
  clock.Advance(30);
  ASSERT_TRUE(clock.WaitForWaiter(1038));
  Bytes written(8);
  ASSERT_EQ(::read(far.Fd(), written.data(), written.size()), 8);
  EXPECT_EQ(written, kB);

  // The far end goes: a stream the port did not open itself cannot be
  // opened again, so the port stops watching it and waits for its Close,
  // instead of spinning on its end.
  clock.Advance(8);
  ASSERT_TRUE(clock.WaitForWaiter(LineClock::kForever));
  far.Close();
  ASSERT_TRUE(WaitUntil([&] { return !port.IsOpen(); }));
  ASSERT_TRUE(clock.WaitForWaiter(LineClock::kForever));
  port.Close();
}

// ---- The scriptable port ----

struct ReceivedFrame {
  Bytes bytes;
  DWORD port;
  LONG area;
  bool checksum;
};

class RecordingReceiver final : public PortReceiver {
 public:
  LONG OnPacketReceived(const ref<PacketBase>& packet, DWORD port) override {
    std::lock_guard<std::mutex> guard(mutex_);
    received_.push_back(ReceivedFrame{packet->Bytes(), port, packet->Decoded().areaOrBox,
                                      packet->Decoded().Has(kFlagChecksum)});
    return 0;
  }
  std::vector<ReceivedFrame> Frames() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ReceivedFrame> received_;
};

// Consumes the packets that start with `first`, and can be made to wait
// inside.
class TestFilter final : public FilterBase {
 public:
  explicit TestFilter(BYTE first) { SetPattern({first}); }
  LONG OnMatch(const ref<PacketBase>& packet) override {
    ++runs;
    if (hold.load()) {
      inside = true;
      platform::WaitForSingle(release, platform::INFINITE);
      if (afterRelease) afterRelease();
    }
    return 1;
  }
  ~TestFilter() override { platform::CloseHandle(release); }

  std::atomic<int> runs{0};
  std::atomic<bool> hold{false};
  std::atomic<bool> inside{false};
  platform::HANDLE release =
      platform::CreateEvent(platform::EventReset::kManual, platform::EventState::kNotSignalled);
  std::function<void()> afterRelease;
};

// Lets a held filter go on every way out of a test, so that a failed
// expectation ends the test instead of leaving the dispatch thread waiting.
struct ReleaseOnExit {
  const ref<TestFilter>& filter;
  ~ReleaseOnExit() { platform::SetEvent(filter->release); }
};

class PortObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    port_ = platform::MakeComObject<CPort>(clock_);
    port_->SetReceiver(&receiver_);
    port_->Line().SetSentCallSink([](PacketSentCall) {});
  }
  void TearDown() override {
    if (port_) port_->Destroy();
    port_.Reset();
  }
  void OpenOnPty() { ASSERT_TRUE(port_->Line().OpenLine(pty_.TakeSlave(), 1, "pty")); }

  ManualLineClock clock_{1000};
  ClosablePtyPair pty_;
  RecordingReceiver receiver_;
  ComPtr<CPort> port_;
};

TEST_F(PortObjectTest, FramesAreCheckedFilteredAndHandedToTheReceiver) {
  ref<TestFilter> filter(new TestFilter(0x5C));
  port_->AddFilter(filter);
  OpenOnPty();

  // Noise, a wrong check byte, a frame the in-filter consumes, a fragment
  // cut by the time-out, and two good frames.
  pty_.Write(Cat({{0x00}, kABadChecksum, kPhysical, kA, Slice(kB, 0, 5)}));
  ASSERT_TRUE(WaitUntil([&] { return port_->Line().Counters().bytesReceived == 1 + 8 + 8 + 8 + 5; }));
  clock_.Advance(61);
  pty_.Write(kB);
  ASSERT_TRUE(WaitUntil([&] { return receiver_.Count() == 2 && port_->Line().DispatchPending() == 0; }));

  const std::vector<ReceivedFrame> frames = receiver_.Frames();
  EXPECT_EQ(frames[0].bytes, kA);
  EXPECT_EQ(frames[0].port, 1u);
  EXPECT_EQ(frames[0].area, 1);  // decoded before it was handed on
  EXPECT_TRUE(frames[0].checksum);
  EXPECT_EQ(frames[1].bytes, kB);
  EXPECT_EQ(filter->runs, 1);

  ULONG count = 0;
  EXPECT_EQ(port_->get_PacketsRecieved(&count), S_OK);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(port_->get_PacketsChecksumError(&count), S_OK);
  EXPECT_EQ(count, 3u);  // the noise, the wrong check byte, the fragment
  EXPECT_EQ(port_->get_PacketsTimedout(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(port_->get_BytesRecieved(&count), S_OK);
  EXPECT_EQ(count, 38u);
  EXPECT_EQ(port_->get_PacketsSent(nullptr), E_POINTER);
}

// A filter that takes its time (a script call waits for the page's thread)
// holds up neither the line nor the frames behind it in the queue.
TEST_F(PortObjectTest, ASlowFilterDoesNotHoldUpTheLine) {
  ref<TestFilter> filter(new TestFilter(0x5C));
  filter->hold = true;
  ReleaseOnExit releaseOnExit{filter};
  port_->AddFilter(filter);
  OpenOnPty();

  pty_.Write(kPhysical);
  ASSERT_TRUE(WaitUntil([&] { return filter->inside.load(); }));
  pty_.Write(Cat({kA, kB}));
  // Both further frames are cut and queued while the filter still runs.
  ASSERT_TRUE(WaitUntil([&] { return port_->Line().Counters().packetsReceived == 3; }));
  ASSERT_TRUE(WaitUntil([&] { return port_->Line().DispatchPending() == 3; }));
  EXPECT_EQ(receiver_.Count(), 0u);

  platform::SetEvent(filter->release);
  ASSERT_TRUE(WaitUntil([&] { return receiver_.Count() == 2; }));
  EXPECT_EQ(receiver_.Frames()[0].bytes, kA);
}

// Releasing the port while a filter runs waits for the dispatch thread:
// nothing of the port is freed under it.
TEST_F(PortObjectTest, ReleaseJoinsTheThreadsFirst) {
  ref<TestFilter> filter(new TestFilter(0x5C));
  filter->hold = true;
  ReleaseOnExit releaseOnExit{filter};
  port_->AddFilter(filter);
  OpenOnPty();
  CPort* raw = port_.Get();
  std::atomic<bool> released{false};
  std::atomic<bool> releasedBeforeFilterEnded{true};
  filter->afterRelease = [&] {
    releasedBeforeFilterEnded = released.load();
    ULONG count = 0;
    raw->get_PacketsRecieved(&count);  // still there
  };

  pty_.Write(kPhysical);
  ASSERT_TRUE(WaitUntil([&] { return filter->inside.load(); }));
  Worker releaser([&] {
    port_.Reset();  // the last reference: destroys the port
    released = true;
  });
  platform::SetEvent(filter->release);
  releaser.Join();
  EXPECT_FALSE(releasedBeforeFilterEnded.load());
}

TEST_F(PortObjectTest, SendsThroughItsOutFiltersToTheLine) {
  ref<TestFilter> consumer(new TestFilter(0x6C));
  port_->OutFilterList()->AddFilter(consumer);
  OpenOnPty();

  port_->Send(PacketToSend(kBlock));  // consumed: never queued
  EXPECT_EQ(consumer->runs, 1);

  ComPtr<CPacketOb> object = platform::MakeComObject<CPacketOb>();
  auto packet = object->Packet();
  ASSERT_TRUE(packet);
  packet->SetBytes(kA);
  packet->SetDelay(0);
  LONG result = -1;
  EXPECT_EQ(port_->SendPacket(object.Get(), &result), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(pty_.Read(8), kA);
  EXPECT_EQ(port_->SendPacket(nullptr, &result), E_INVALIDARG);

  ULONG queued = 0;
  EXPECT_EQ(port_->get_PacketsQueued(&queued), S_OK);
  EXPECT_EQ(queued, 1u);
}

// Script reaches the port through its dispatch table.
TEST_F(PortObjectTest, ScriptSeesTheMembersByName) {
  ComPtr<IDispatch> dispatch(static_cast<IDispatch*>(static_cast<_ICPort*>(port_.Get())));
  auto id = [&](const char16_t* name) {
    DISPID dispid = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid), S_OK)
        << platform::ToUtf8(name);
    return dispid;
  };
  EXPECT_EQ(id(u"PortNumber"), 0x65);
  EXPECT_EQ(id(u"isopen"), 0x72);
  EXPECT_EQ(id(u"PacketsTimedout"), 0x6F);
  EXPECT_EQ(id(u"SendPacket"), 0x322);

  ComVariant number(LONG{7});
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS put{&number, &putId, 1, 1};
  EXPECT_EQ(dispatch->Invoke(0x65, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
  ComVariant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(dispatch->Invoke(0x65, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_UI4);
  EXPECT_EQ(result.ulVal, 7u);
  EXPECT_EQ(dispatch->Invoke(0x72, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  EXPECT_EQ(dispatch->Invoke(0x320, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, static_cast<IDispatch*>(port_->InFilterList()));
}

// A line given by the caller that hangs up is logged once, and never spun
// on: the port has no device path to open it by again.
TEST_F(PortObjectTest, AHungUpLineOfTheCallersIsReportedOnce) {
  GlobalStandIn global;
  ASSERT_TRUE(CMyComModule::Instance().SetGlobal(&global));
  OpenOnPty();
  pty_.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return !global.Lines().empty(); }));
  ASSERT_TRUE(clock_.WaitForWaiter(LineClock::kForever));
  clock_.Advance(60000);
  ASSERT_TRUE(clock_.WaitForWaiter(LineClock::kForever));
  const std::string line = platform::ToUtf8(global.Lines()[0]);
  EXPECT_NE(line.find("Serial port pty: the line is lost"), std::string::npos) << line;
  EXPECT_NE(line.find("not opened again"), std::string::npos) << line;
  port_->Destroy();
  CMyComModule::Instance().ReleaseGlobal(&global);
  EXPECT_EQ(global.Lines().size(), 1u);
}

// ---- Opening a device by its port number ----

TEST(SerialLineTest, PortNumbersMapToDevicePaths) {
  RegistryFolder registry;
  std::string error;
  EXPECT_EQ(ReadNetworkPortNumber(), kDefaultNetworkPortNumber);  // missing
  ASSERT_TRUE(registry.SetDword(kRazurOduziKey, kNetworkPortValue, 5));
  EXPECT_EQ(ReadNetworkPortNumber(), 5u);
  ASSERT_TRUE(registry.SetString(kRazurOduziKey, kNetworkPortValue, u"5"));
  EXPECT_EQ(ReadNetworkPortNumber(), kDefaultNetworkPortNumber);  // not a DWORD

  EXPECT_EQ(SerialDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(SerialDevicePath(3), "/dev/ttyS2");
  EXPECT_EQ(SerialDevicePath(0, &error), "");
  EXPECT_FALSE(error.empty());

  ASSERT_TRUE(registry.SetString(kSerialDevicesKey, u"COM3", u"/dev/ttyUSB0"));
  EXPECT_EQ(SerialDevicePath(3), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDevicePath(4), "/dev/ttyS3");  // per port
  ASSERT_TRUE(registry.SetString(kSerialDevicesKey, u"COM4", u"ttyUSB1"));
  EXPECT_EQ(SerialDevicePath(4, &error), "");
  EXPECT_NE(error.find("not an absolute device path"), std::string::npos) << error;
  ASSERT_TRUE(registry.SetDword(kSerialDevicesKey, u"COM5", 1));
  EXPECT_EQ(SerialDevicePath(5, &error), "");
  EXPECT_NE(error.find("not a string"), std::string::npos) << error;
}

TEST(SerialLineTest, OpensADeviceRawAndExclusively) {
  ClosablePtyPair pty;
  ASSERT_TRUE(pty.ok());
  std::string error;
  SerialLine line = OpenSerialLine(pty.path(), kDefaultBaudRate, &error);
  ASSERT_TRUE(line.IsOpen()) << error;

  termios settings{};
  ASSERT_EQ(tcgetattr(line.Fd(), &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B9600));
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_NE(fcntl(line.Fd(), F_GETFL) & O_NONBLOCK, 0);

  SerialLine second = OpenSerialLine(pty.path(), kDefaultBaudRate, &error);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  // The refused opener leaves the holder's hold as it was: the next one is
  // refused too.
  second = OpenSerialLine(pty.path(), kDefaultBaudRate, &error);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  line.Close();
  second = OpenSerialLine(pty.path(), kDefaultBaudRate, &error);
  EXPECT_TRUE(second.IsOpen()) << error;
}

// A holder that ends without closing its line (killed, or crashed: the
// kernel closes its descriptor, nothing clears what it set on the
// terminal) leaves nothing behind on a pseudo-terminal whose other end
// stays open (the bus peer's): the next program opens the line. (The
// terminal's exclusive mode outlived the holder there, and refused every
// later open but root's for as long as the peer kept its end.)
TEST(SerialLineTest, AHolderThatEndsWithoutClosingLeavesThePseudoTerminalFree) {
  ClosablePtyPair pty;
  ASSERT_TRUE(pty.ok());
  pty.CloseSlave();
  std::string error;
  SerialLine holder = OpenSerialLine(pty.path(), kDefaultBaudRate, &error);
  ASSERT_TRUE(holder.IsOpen()) << error;
  ::close(holder.Release());  // as the kernel closes a killed program's descriptor

  // Root's open passes the exclusive mode: the mode itself is looked at.
  const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << pty.path() << ": " << std::strerror(errno);
  int exclusive = 0;
  EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << pty.path() << " was left in exclusive use";
  ::close(fd);
  SerialLine next = OpenSerialLine(pty.path(), kDefaultBaudRate, &error);
  EXPECT_TRUE(next.IsOpen()) << error;
}

TEST(SerialLineTest, RefusesWhatIsNoSerialDevice) {
  RegistryFolder registry;
  std::string error;
  EXPECT_FALSE(OpenSerialLine("/dev/ttyS_missing_device", kDefaultBaudRate, &error).IsOpen());
  EXPECT_NE(error.find("/dev/ttyS_missing_device: No such file or directory"), std::string::npos) << error;

  const std::string file = registry.folder() + "/not-a-device";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  EXPECT_FALSE(OpenSerialLine(file, kDefaultBaudRate, &error).IsOpen());
  EXPECT_NE(error.find("is not a serial device"), std::string::npos) << error;
  EXPECT_FALSE(OpenSerialLine("relative/path", kDefaultBaudRate, &error).IsOpen());
}

// Open with a port whose device is missing fails and says why; set the
// port's device and the next Open works.
TEST(PortOpenTest, MissingDeviceFailsThenTheConfiguredDeviceOpens) {
  RegistryFolder registry;
  GlobalStandIn global;
  ASSERT_TRUE(CMyComModule::Instance().SetGlobal(&global));
  ManualLineClock clock;
  ClosablePtyPair pty;
  ASSERT_TRUE(pty.ok());
  RecordingReceiver receiver;
  ComPtr<CPort> port = platform::MakeComObject<CPort>(clock);
  port->SetReceiver(&receiver);

  EXPECT_EQ(port->put_PortNumber(200), S_OK);
  EXPECT_EQ(port->Open(), E_FAIL);
  VARIANT_BOOL open = VARIANT_TRUE;
  EXPECT_EQ(port->get_isOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
  EXPECT_EQ(port->get_isOpen(nullptr), E_INVALIDARG);
  ASSERT_EQ(global.Lines().size(), 1u);
  EXPECT_NE(platform::ToUtf8(global.Lines()[0]).find("COM200 cannot be opened: /dev/ttyS199"),
            std::string::npos)
      << platform::ToUtf8(global.Lines()[0]);

  ASSERT_TRUE(registry.SetString(kSerialDevicesKey, u"COM200", platform::FromUtf8(pty.path())));
  pty.CloseSlave();
  EXPECT_EQ(port->Open(), S_OK);
  EXPECT_EQ(port->get_isOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_TRUE);
  EXPECT_EQ(port->Line().PortName(), pty.path());
  pty.Write(kA);
  ASSERT_TRUE(WaitUntil([&] { return receiver.Count() == 1; }));

  EXPECT_EQ(port->Close(), S_OK);
  EXPECT_EQ(port->get_isOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
  port->Destroy();
  EXPECT_EQ(port->Open(), E_FAIL);  // torn down for good
  port.Reset();
  CMyComModule::Instance().ReleaseGlobal(&global);
}

// A device that another program holds (opened and locked), or that is not
// there yet (a USB adapter enumerated late), when the port is opened is
// tried again as a lost line is, with the same growing pause, until it
// opens; the log says that it is tried and when it opened, and the line
// then works.
TEST(PortOpenTest, ADeviceBusyOrMissingAtTheStartIsOpenedOnceItIsThere) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held by another program" : "missing");
    RegistryFolder registry;
    GlobalStandIn global;
    ASSERT_TRUE(CMyComModule::Instance().SetGlobal(&global));
    ManualLineClock clock{1000};
    ClosablePtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string error;
    SerialLine holder;
    if (held) {
      holder = OpenSerialLine(pty.path(), kDefaultBaudRate, &error);
      ASSERT_TRUE(holder.IsOpen()) << error;
      ASSERT_TRUE(registry.SetString(kSerialDevicesKey, u"COM200", platform::FromUtf8(pty.path())));
    } else {
      ASSERT_TRUE(
          registry.SetString(kSerialDevicesKey, u"COM200", platform::FromUtf8(registry.folder() + "/late")));
    }
    pty.CloseSlave();
    RecordingReceiver receiver;
    ComPtr<CPort> port = platform::MakeComObject<CPort>(clock);
    port->SetReceiver(&receiver);
    ASSERT_EQ(port->put_PortNumber(200), S_OK);
    EXPECT_EQ(port->Open(), E_FAIL);
    ASSERT_EQ(global.Lines().size(), 1u);
    const std::string failed = platform::ToUtf8(global.Lines()[0]);
    EXPECT_NE(failed.find("COM200 cannot be opened: "), std::string::npos) << failed;
    EXPECT_NE(failed.find(held ? "in use by another program" : "No such file or directory"),
              std::string::npos)
        << failed;
    EXPECT_NE(failed.find("it is tried again until it opens"), std::string::npos) << failed;

    // Tried with a growing pause while it stays busy or missing.
    DWORD due = 1000;
    for (DWORD pause = CComPort::kReopenFirstPauseMs; pause <= 4 * CComPort::kReopenFirstPauseMs;
         pause *= 2) {
      due += pause;
      ASSERT_TRUE(clock.WaitForWaiter(due)) << pause;
      clock.Advance(pause);
    }
    ASSERT_TRUE(clock.WaitForWaiter(due + 8 * CComPort::kReopenFirstPauseMs));
    VARIANT_BOOL open = VARIANT_TRUE;
    EXPECT_EQ(port->get_isOpen(&open), S_OK);
    EXPECT_EQ(open, VARIANT_FALSE);

    // It is free (or there) now.
    if (held) {
      holder.Close();
    } else {
      ASSERT_TRUE(registry.SetString(kSerialDevicesKey, u"COM200", platform::FromUtf8(pty.path())));
    }
    clock.Advance(8 * CComPort::kReopenFirstPauseMs);
    ASSERT_TRUE(WaitUntil([&] { return global.Lines().size() == 2; }));
    const std::string opened = platform::ToUtf8(global.Lines()[1]);
    EXPECT_NE(opened.find("Serial port " + pty.path() + ": the line is open"), std::string::npos) << opened;
    EXPECT_EQ(port->get_isOpen(&open), S_OK);
    EXPECT_EQ(open, VARIANT_TRUE);
    pty.Write(kA);
    ASSERT_TRUE(WaitUntil([&] { return receiver.Count() == 1; }));

    port->Destroy();
    port.Reset();
    CMyComModule::Instance().ReleaseGlobal(&global);
  }
}

// Whether a thread of this process carries the name (as the system keeps
// it: 15 bytes).
bool ThreadNamed(const std::string& name) {
  const std::string kept = name.substr(0, 15);
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == kept) return true;
  }
  return false;
}

// The device goes (a USB adapter pulled out, the far end of a pty closed):
// the port says so once, with the device and the reason, keeps the frames
// sent meanwhile (up to its queue's limit), opens the device again with a
// growing pause between tries until it is back, says so, and sends the
// frames that waited once the line has been quiet. Its thread carries the
// device's name.
TEST(PortReopenTest, ALostDeviceIsOpenedAgainAndTheFramesThatWaitedFollow) {
  RegistryFolder registry;
  GlobalStandIn global;
  ASSERT_TRUE(CMyComModule::Instance().SetGlobal(&global));
  ManualLineClock clock{1000};
  ClosablePtyPair first;
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(registry.SetString(kSerialDevicesKey, u"COM200", platform::FromUtf8(first.path())));
  first.CloseSlave();
  RecordingReceiver receiver;
  ComPtr<CPort> port = platform::MakeComObject<CPort>(clock);
  port->SetReceiver(&receiver);
  port->Line().SetSentCallSink([](PacketSentCall) {});
  port->SetSendQueueLimit(2);
  ASSERT_EQ(port->put_PortNumber(200), S_OK);
  ASSERT_EQ(port->Open(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return ThreadNamed(first.path()); }));
  first.Write(kA);
  ASSERT_TRUE(WaitUntil([&] { return receiver.Count() == 1; }));

  // The device goes: told once, with its path and the reason.
  first.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return global.Lines().size() == 1; }));
  // While it is gone its setting names a path that cannot be opened: the
  // pty's name is free again, and the pty that another test process makes
  // under it meanwhile must not pass for this device coming back.
  ASSERT_TRUE(
      registry.SetString(kSerialDevicesKey, u"COM200", platform::FromUtf8(registry.folder() + "/gone")));
  const std::string lost = platform::ToUtf8(global.Lines()[0]);
  EXPECT_NE(lost.find("Serial port " + first.path() + ": the line is lost ("), std::string::npos) << lost;
  EXPECT_NE(lost.find("opened again"), std::string::npos) << lost;
  VARIANT_BOOL open = VARIANT_TRUE;
  EXPECT_EQ(port->get_isOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);

  // Frames sent meanwhile wait, up to the queue's limit.
  port->Send(PacketToSend(kB));
  port->Send(PacketToSend(kPhysical));
  port->Send(PacketToSend(kBlock));
  EXPECT_EQ(port->Line().QueuedCount(), 2u);

  // While the device is missing, each try waits twice as long as the last.
  DWORD due = 1000;
  for (DWORD pause = CComPort::kReopenFirstPauseMs; pause <= 4 * CComPort::kReopenFirstPauseMs; pause *= 2) {
    due += pause;
    ASSERT_TRUE(clock.WaitForWaiter(due)) << pause;
    clock.Advance(pause);
  }
  ASSERT_TRUE(clock.WaitForWaiter(due + 8 * CComPort::kReopenFirstPauseMs));

  // The device is back (at the path its setting names now).
  ClosablePtyPair second;
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(registry.SetString(kSerialDevicesKey, u"COM200", platform::FromUtf8(second.path())));
  second.CloseSlave();
  clock.Advance(8 * CComPort::kReopenFirstPauseMs);
  due += 8 * CComPort::kReopenFirstPauseMs;
  ASSERT_TRUE(WaitUntil([&] { return global.Lines().size() == 2; }));
  const std::string back = platform::ToUtf8(global.Lines()[1]);
  EXPECT_NE(back.find("Serial port " + second.path() + ": the line is back; 2 frames"), std::string::npos)
      << back;
  EXPECT_NE(back.find("1 older"), std::string::npos) << back;
  EXPECT_EQ(port->get_isOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_TRUE);
  EXPECT_EQ(port->Line().PortName(), second.path());
  EXPECT_TRUE(WaitUntil([&] { return ThreadNamed(second.path()); }));

  // The frames that waited go once the line has been quiet, oldest first,
  // each after the line time of the one before it (8 bytes: 8 ms) and the
  // idle gap.
  const DWORD lineTime = 8 * 10000 / kDefaultBaudRate;
  ASSERT_TRUE(clock.WaitForWaiter(due + CComPort::kIdleGapMs));
  EXPECT_TRUE(second.Quiet());
  clock.Advance(CComPort::kIdleGapMs);
  EXPECT_EQ(second.Read(8), kPhysical);
  due += CComPort::kIdleGapMs;
  ASSERT_TRUE(clock.WaitForWaiter(due + lineTime));
  clock.Advance(lineTime);
  ASSERT_TRUE(clock.WaitForWaiter(due + CComPort::kIdleGapMs));
  clock.Advance(CComPort::kIdleGapMs - lineTime);
  EXPECT_EQ(second.Read(8), kBlock);
  // And frames come in again (once the last frame's line time is over).
  due += CComPort::kIdleGapMs;
  ASSERT_TRUE(clock.WaitForWaiter(due + lineTime));
  clock.Advance(lineTime);
  second.Write(kA);
  ASSERT_TRUE(WaitUntil([&] { return receiver.Count() == 2; }));

  port->Destroy();
  port.Reset();
  CMyComModule::Instance().ReleaseGlobal(&global);
  EXPECT_EQ(global.Lines().size(), 2u);
}

// The packet-sent function runs on the page's thread through the pool,
// while the port goes on writing.
TEST(PortSentTest, ThePortDoesNotWaitForThePacketSentFunction) {
  GlobalStandIn global;
  ASSERT_TRUE(CMyComModule::Instance().SetGlobal(&global));
  ManualLineClock clock;
  ClosablePtyPair pty;
  ASSERT_TRUE(pty.ok());
  StaThread page;
  std::atomic<bool> entered{false};
  std::atomic<DWORD> ranOn{0};
  const platform::HANDLE release =
      platform::CreateEvent(platform::EventReset::kManual, platform::EventState::kNotSignalled);

  ref<COMPacket> packet(new COMPacket());
  packet->SetBytes(kA);
  packet->SetDelay(0);
  page.Run([&] {
    ComPtr<TestObject> function = platform::MakeComObject<TestObject>();
    function->On(u"", DISPID_VALUE, [&](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
      ranOn = platform::GetCurrentThreadId();
      entered = true;  // after ranOn, which the test reads once it sees this
      platform::WaitForSingle(release, test_support::kLongWaitMs);
      return S_OK;
    });
    EXPECT_EQ(packet->SetPacketSent(function.Get()), S_OK);
  });

  {
    RecordingPort port(clock);
    ASSERT_TRUE(port.OpenLine(pty.TakeSlave(), 1, "pty"));
    port.EnqueueSend(packet);
    port.EnqueueSend(PacketToSend(kB));
    EXPECT_EQ(pty.Read(8), kA);
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    // The function is still running on the page's thread; the line goes on.
    ASSERT_TRUE(clock.WaitForWaiter(1008));
    clock.Advance(30);
    EXPECT_EQ(pty.Read(8), kB);
    EXPECT_EQ(ranOn, page.id());
    platform::SetEvent(release);
    port.Close();
  }
  CMyComModule::Instance().ReleaseGlobal(&global);
  packet->ClearPacketSent();
  platform::CloseHandle(release);
}

}  // namespace
