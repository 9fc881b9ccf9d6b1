// The packet socket's receiving side: frames cut from a byte stream however it is
// split, malformed lengths ending the stream, data that comes with the
// close, and whole frames sent over a socket that takes them a little at a time.
#include "devicelink/packet_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace {

using devicelink::CPacketSocket;
using devicelink::CSyncPacket;
using devicelink::ParseResult;
using Bytes = std::vector<std::uint8_t>;

// Three frames back to back: an empty one, an ack and a string request.
Bytes ThreeFrames(std::vector<CSyncPacket>* packets) {
  // The ping has no payload, so its frame is only header and trailer; the three frames differ in
  // size, so splits fall at different offsets inside each.
  packets->push_back(CSyncPacket(devicelink::ptPing, 0));
  packets->push_back(devicelink::MakeAck(5, devicelink::ptCreateDirectory, 0));
  CSyncPacket request(devicelink::ptGetFileAttributes, 5);
  devicelink::WriteSyncString(request.payload, u"\\NANDFLASH\\file.htm");
  packets->push_back(request);
  Bytes stream;
  // Serialise appends to the stream, so the frames lie end to end in the order of packets, the
  // order every test below compares against.
  for (const CSyncPacket& packet : *packets) packet.Serialise(stream);
  return stream;
}

// Pulls frames until Next reports anything but kPacket, whether kNeedMore on a partial tail or
// kMalformed; the bytes of an incomplete frame stay in the buffer for the next Append.
std::vector<CSyncPacket> Drain(CPacketSocket& buffer) {
  std::vector<CSyncPacket> out;
  CSyncPacket packet;
  while (buffer.Next(&packet) == ParseResult::kPacket) out.push_back(packet);
  return out;
}

// ASSERT_EQ on the sizes returns from this helper when the counts differ, so the loop never
// indexes past the shorter vector; the index streamed into each check names the frame that
// differs.
void ExpectSame(const std::vector<CSyncPacket>& got, const std::vector<CSyncPacket>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, expected[i].type) << i;
    EXPECT_EQ(got[i].operationId, expected[i].operationId) << i;
    EXPECT_EQ(got[i].payload, expected[i].payload) << i;
  }
}

TEST(CPacketSocket, PartialAndJoinedFrames) {
  std::vector<CSyncPacket> packets;
  const Bytes stream = ThreeFrames(&packets);
  // Frame sizes place the split points: with the 13-byte ping first and the 21-byte ack second,
  // appending first + second / 2 = 23 bytes gives one whole frame and 10 bytes of the ack.
  const std::size_t first = packets[0].Serialised().size();
  const std::size_t second = packets[1].Serialised().size();

  {
    SCOPED_TRACE("three bytes yield nothing and are kept");
    CPacketSocket buffer;
    // Three bytes are short even of the four-byte length field, so Next cannot know the frame's
    // size and has to keep them.
    buffer.Append(stream.data(), 3);
    EXPECT_TRUE(Drain(buffer).empty());
    EXPECT_EQ(buffer.Size(), 3u);
  }
  {
    SCOPED_TRACE("one and a half frames yield one and keep the half");
    CPacketSocket buffer;
    buffer.Append(stream.data(), first + second / 2);
    ExpectSame(Drain(buffer), {packets[0]});
    EXPECT_EQ(buffer.Size(), second / 2);
    // The rest of the ack, 21 - 10 = 11 bytes, completes the kept half, so the buffer ends empty.
    buffer.Append(stream.data() + first + second / 2, second - second / 2);
    ExpectSame(Drain(buffer), {packets[1]});
    EXPECT_EQ(buffer.Size(), 0u);
  }
  {
    SCOPED_TRACE("frames in one read all come, in order");
    CPacketSocket buffer;
    buffer.Append(stream.data(), stream.size());
    ExpectSame(Drain(buffer), packets);
  }
}

TEST(CPacketSocket, EverySplitAndByteByByte) {
  std::vector<CSyncPacket> packets;
  const Bytes stream = ThreeFrames(&packets);
  // The split runs from 0 to the full size inclusive, so each half is empty once, which covers an
  // Append of zero bytes.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    CPacketSocket buffer;
    std::vector<CSyncPacket> got;
    buffer.Append(stream.data(), split);
    for (const CSyncPacket& p : Drain(buffer)) got.push_back(p);
    buffer.Append(stream.data() + split, stream.size() - split);
    for (const CSyncPacket& p : Drain(buffer)) got.push_back(p);
    ExpectSame(got, packets);
  }
  CPacketSocket buffer;
  std::vector<CSyncPacket> got;
  // One byte per Append makes each frame pass through many kNeedMore results, with a Drain after
  // every byte.
  for (std::uint8_t byte : stream) {
    buffer.Append(&byte, 1);
    for (const CSyncPacket& p : Drain(buffer)) got.push_back(p);
  }
  ExpectSame(got, packets);
}

TEST(CPacketSocket, MalformedLengthEndsTheStream) {
  struct Case {
    const char* name;
    Bytes length;
  };
  const std::vector<Case> cases = {
      {"below 13", {0x00, 0x00, 0x00, 0x0C}},
      {"zero", {0x00, 0x00, 0x00, 0x00}},
      {"above 1 MiB", {0x00, 0x10, 0x00, 0x01}},
      {"far above", {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPacketSocket buffer;
    // A good ping comes before the bad length, so the test shows that an earlier frame is still
    // handed out before the stream turns malformed.
    const Bytes good = CSyncPacket(devicelink::ptPing, 0).Serialised();
    buffer.Append(good.data(), good.size());
    buffer.Append(c.length.data(), c.length.size());
    CSyncPacket packet;
    EXPECT_EQ(buffer.Next(&packet), ParseResult::kPacket) << "frames before the bad one still count";
    // No case supplies a body, so the four length bytes alone are enough for the frame to be
    // refused.
    EXPECT_EQ(buffer.Next(&packet), ParseResult::kMalformed);
    // Sticky: what follows is never read as frames.
    buffer.Append(good.data(), good.size());
    // A valid ping appended after the fault still gives kMalformed, so parsing does not pick up
    // again on later bytes.
    EXPECT_EQ(buffer.Next(&packet), ParseResult::kMalformed);
  }
}

TEST(CPacketSocket, DataArrivingWithTheCloseIsDelivered) {
  int pair[2];
  // A non-blocking pair makes a read of the drained socket return at once instead of blocking the
  // test.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  std::vector<CSyncPacket> packets;
  const Bytes stream = ThreeFrames(&packets);
  // The write end is closed right after the write, so both the data and the end of stream are
  // pending before the first read.
  ASSERT_EQ(::write(pair[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  ::close(pair[1]);

  CPacketSocket buffer;
  // One ReadFrom call has to collect every byte and also report the close; the frames must not be
  // dropped because the peer has gone.
  const devicelink::ReadOutcome read = buffer.ReadFrom(pair[0]);
  EXPECT_EQ(read.bytes, stream.size());
  EXPECT_TRUE(read.closed);
  ExpectSame(Drain(buffer), packets);
  ::close(pair[0]);
}

TEST(SendSyncPacket, SendsTheWholeFrameThroughASmallSocketBuffer) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // With both buffers cut to 4096 bytes, the 300000-byte payload is far more than one send can
  // queue, so SendSyncPacket has to make many partial writes.
  const int small = 4096;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  // Non-blocking, as a selected socket is: a single send takes only part.
  ASSERT_EQ(::fcntl(pair[0], F_SETFL, O_NONBLOCK), 0);

  CSyncPacket big(devicelink::ptWriteFile, 3);
  // i * 7 truncated to a byte varies the pattern, so a reordered or repeated chunk shows up in the
  // byte-for-byte comparison.
  for (int i = 0; i < 300000; ++i) big.payload.push_back(static_cast<std::uint8_t>(i * 7));
  const Bytes frame = big.Serialised();

  Bytes received;
  // The reader drains the receiving side at the same time, or the sender's socket would fill and
  // stay full; it stops when read returns 0 after the shutdown, or on an error.
  std::thread reader([&] {
    std::uint8_t chunk[1000];
    ssize_t n;
    while ((n = ::read(pair[1], chunk, sizeof(chunk))) > 0) received.insert(received.end(), chunk, chunk + n);
  });
  const bool sent = devicelink::SendSyncPacket(pair[0], big, static_cast<int>(test_support::kLongWaitMs));
  ::shutdown(pair[0], SHUT_WR);
  reader.join();
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_TRUE(sent);
  // Comparing against Serialised shows the bytes sent make one complete frame, with nothing
  // dropped or repeated.
  EXPECT_EQ(received, frame);
}

}  // namespace
