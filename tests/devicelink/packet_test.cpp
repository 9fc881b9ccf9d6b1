// The link's frame and field encodings: the known byte vectors encoded and
// decoded, and payload readers that never read past what is there.
#include "devicelink/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using devicelink::CSyncPacket;
using devicelink::ParseFrame;
using devicelink::ParseResult;
using devicelink::PayloadReader;
using devicelink::SyncAddress;
using Bytes = std::vector<std::uint8_t>;

// Each case pairs a packet with the exact bytes it must serialise to, so one table drives both the
// encoding check and the decoding check.
struct FrameCase {
  const char* name;
  CSyncPacket packet;
  Bytes frame;
};

// Operation 5 and the path \Temp give a 27-byte frame: 13 bytes of header and trailer, 4 for the
// count of code units, and 2 for each of the five units.
CSyncPacket CreateDirectoryRequest() {
  CSyncPacket packet(devicelink::ptCreateDirectory, 5);
  devicelink::WriteSyncString(packet.payload, u"\\Temp");
  return packet;
}

CSyncPacket DiscoverFrom(const SyncAddress& self) {
  CSyncPacket packet(devicelink::ptDiscover, 0);
  devicelink::WriteSyncAddress(packet.payload, self);
  return packet;
}

// Multi-byte fields are big-endian except the port, written low byte first (3421 is 0x0D5D, sent
// as 5D 0D); the ack's 21 bytes are 13 of framing plus two words, the answered request's type 22
// and a value.
std::vector<FrameCase> FrameCases() {
  return {
      {"EmptyPayloadIsThirteenBytes",
       CSyncPacket(devicelink::ptPing, 0),
       {0x00, 0x00, 0x00, 0x0D,    // length
        0x00, 0x00, 0x00, 0x00,    // operation id
        0x04,                      // ptPing
        0x00, 0x00, 0x00, 0x00}},  // trailer
      {"AckOfCreateDirectory",
       devicelink::MakeAck(5, devicelink::ptCreateDirectory, 0),
       {0x00, 0x00, 0x00, 0x15,  // length 21
        0x00, 0x00, 0x00, 0x05,  // operation 5
        0x00,                    // ptAck
        0x00, 0x00, 0x00, 0x16,  // request type 22
        0x00, 0x00, 0x00, 0x00,  // value 0
        0x00, 0x00, 0x00, 0x00}},
      {"CreateDirectoryOfTemp", CreateDirectoryRequest(), {0x00, 0x00, 0x00, 0x1B,  // length 27
                                                           0x00, 0x00, 0x00, 0x05,  // operation 5
                                                           0x16,                    // ptCreateDirectory
                                                           0x00, 0x00, 0x00, 0x05,  // five code units
                                                           0x00, 0x5C, 0x00, 0x54, 0x00,
                                                           0x65, 0x00, 0x6D, 0x00, 0x70,  // \Temp
                                                           0x00, 0x00, 0x00, 0x00}},
      {"DiscoverFrom192.168.1.5",
       DiscoverFrom(SyncAddress::Make(192, 168, 1, 5, 3421)),
       {0x00, 0x00, 0x00, 0x15,  // length 21
        0x00, 0x00, 0x00, 0x00,  // operation 0
        0x02,                    // ptDiscover
        0xC0, 0xA8, 0x01, 0x05,  // 192.168.1.5
        0x5D, 0x0D,              // port 3421, low byte first
        0x00, 0x02,              // AF_INET
        0x00, 0x00, 0x00, 0x00}},
  };
}

// Each case is checked both ways; ParseFrame also reports how many bytes it used, and this must be
// the whole frame so that nothing is left over for a following read.
TEST(PacketFrame, EncodesAndDecodesTheKnownVectors) {
  for (const FrameCase& c : FrameCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.packet.Serialised(), c.frame);

    CSyncPacket decoded;
    std::size_t used = 0;
    // ASSERT_EQ stops the whole test at the first case that fails to parse, because the field
    // checks after it would compare against an undecoded packet.
    ASSERT_EQ(ParseFrame(c.frame.data(), c.frame.size(), &decoded, &used), ParseResult::kPacket);
    EXPECT_EQ(used, c.frame.size());
    EXPECT_EQ(decoded.type, c.packet.type);
    EXPECT_EQ(decoded.operationId, c.packet.operationId);
    EXPECT_EQ(decoded.payload, c.packet.payload);
  }
}

TEST(PacketFrame, FieldEncodings) {
  struct Case {
    const char* name;
    Bytes written;
    Bytes expected;
  };
  // Runs a writer on a fresh buffer and returns what it appended, so each case puts its input and
  // its expected bytes side by side.
  auto write = [](auto writer) {
    Bytes out;
    writer(out);
    return out;
  };
  // A string is a big-endian count of UTF-16 code units followed by each unit big-endian, with no
  // terminator; an empty string and a null pointer both write only the zero count.
  const std::vector<Case> cases = {
      {"abc",
       write([](Bytes& b) { devicelink::WriteSyncString(b, u"abc"); }),
       {0x00, 0x00, 0x00, 0x03, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63}},
      {"empty string", write([](Bytes& b) { devicelink::WriteSyncString(b, u""); }), {0, 0, 0, 0}},
      {"null string",
       write([](Bytes& b) { devicelink::WriteSyncString(b, static_cast<const char16_t*>(nullptr)); }),
       {0, 0, 0, 0}},
      {"address 192.168.1.10 port 1456",
       write([](Bytes& b) { devicelink::WriteSyncAddress(b, SyncAddress::Make(192, 168, 1, 10, 1456)); }),
       {0xC0, 0xA8, 0x01, 0x0A, 0xB0, 0x05, 0x00, 0x02}},
      {"time",
       write([](Bytes& b) {
         // The time goes out as eight big-endian 16-bit words in the order given, so 2024 becomes
         // 07 E8 and 999 becomes 03 E7.
         devicelink::WriteSyncTime(b, SYSTEMTIME{2024, 3, 5, 15, 13, 45, 59, 999});
       }),
       {0x07, 0xE8, 0x00, 0x03, 0x00, 0x05, 0x00, 0x0F, 0x00, 0x0D, 0x00, 0x2D, 0x00, 0x3B, 0x03, 0xE7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
  }

  // And back.
  PayloadReader reader(cases[3].expected);
  // The readers take cases[3], the address bytes, and cases[4], the time bytes; these indices
  // follow the table's order, so reordering the cases breaks the checks.
  SyncAddress address;
  ASSERT_TRUE(reader.ReadSyncAddress(&address));
  EXPECT_EQ(address, SyncAddress::Make(192, 168, 1, 10, 1456));
  PayloadReader timeReader(cases[4].expected);
  SYSTEMTIME time{};
  ASSERT_TRUE(timeReader.ReadSyncTime(&time));
  EXPECT_EQ(time.wYear, 2024);
  EXPECT_EQ(time.wMilliseconds, 999);
}

TEST(PacketFrame, VersionBlockKeepsItsTextLittleEndian) {
  devicelink::CEOSVERSIONINFO version;
  version.dwMajorVersion = 6;
  version.dwBuildNumber = 1234;
  version.szCSDVersion[0] = u'S';
  version.szCSDVersion[1] = u'P';
  Bytes block;
  devicelink::WriteVersionBlock(block, version);
  ASSERT_EQ(block.size(), devicelink::kVersionBlockSize);
  // The first two words are big-endian, the second holding the major version 6, while the text
  // further on is not byte-swapped.
  EXPECT_EQ((Bytes{block.begin(), block.begin() + 8}), (Bytes{0, 0, 0x01, 0x14, 0, 0, 0, 6}));
  // szCSDVersion's UTF-16 units are stored low byte first, so 'S' sits at byte 20 and its zero
  // high byte at byte 21.
  EXPECT_EQ(block[20], 'S');
  EXPECT_EQ(block[21], 0);

  devicelink::CEOSVERSIONINFO back;
  PayloadReader reader(block);
  // Reading the block back checks the decoder: the build number and the second text unit must come
  // through the round trip.
  ASSERT_TRUE(reader.ReadVersionBlock(&back));
  EXPECT_EQ(back.dwMajorVersion, 6u);
  EXPECT_EQ(back.dwBuildNumber, 1234u);
  EXPECT_EQ(back.szCSDVersion[1], u'P');
}

// Lengths below 13 cannot hold the header and trailer, and lengths above 1 MiB are refused as soon
// as the four length bytes are there; exactly 1 MiB (0x00100000) is legal and only waits for more.
TEST(PacketFrame, MalformedLengthsAndShortData) {
  struct Case {
    const char* name;
    Bytes data;
    ParseResult expected;
  };
  const std::vector<Case> cases = {
      {"three bytes", {0x00, 0x00, 0x00}, ParseResult::kNeedMore},
      {"length only", {0x00, 0x00, 0x00, 0x0D}, ParseResult::kNeedMore},
      {"length 12", {0x00, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0}, ParseResult::kMalformed},
      {"length 0", {0x00, 0x00, 0x00, 0x00}, ParseResult::kMalformed},
      {"length 1 MiB + 1", {0x00, 0x10, 0x00, 0x01}, ParseResult::kMalformed},
      {"length 1 MiB, not all there", {0x00, 0x10, 0x00, 0x00, 0}, ParseResult::kNeedMore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSyncPacket packet;
    EXPECT_EQ(ParseFrame(c.data.data(), c.data.size(), &packet), c.expected);
  }
}

// With two frames in one buffer, ParseFrame decodes only the first, the ack with operation 1, and
// leaves the ping after it alone.
TEST(PacketFrame, ADatagramWithTwoFramesGivesTheFirst) {
  Bytes data = devicelink::MakeAck(1, 2, 3).Serialised();
  const Bytes second = CSyncPacket(devicelink::ptPing, 9).Serialised();
  data.insert(data.end(), second.begin(), second.end());
  CSyncPacket packet;
  ASSERT_EQ(ParseFrame(data.data(), data.size(), &packet), ParseResult::kPacket);
  EXPECT_EQ(packet.type, devicelink::ptAck);
  EXPECT_EQ(packet.operationId, 1u);
}

TEST(PayloadReader, CountsAreCheckedAgainstTheBytesLeft) {
  // A string that claims more code units than there are bytes.
  const Bytes lying = {0x00, 0x00, 0x00, 0x03, 0x00, 0x61, 0x00, 0x62};
  // The count 3 needs 6 bytes of units but only 4 follow, so the read fails and the reader's
  // position stays at the start.
  PayloadReader reader(lying);
  std::u16string text = u"untouched";
  EXPECT_FALSE(reader.ReadSyncString(&text));
  EXPECT_EQ(reader.Remaining(), lying.size()) << "a failed read moves nothing";

  // A count near 2^32 must not wrap into a small read.
  const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x61};
  PayloadReader hugeReader(huge);
  EXPECT_FALSE(hugeReader.ReadSyncString(&text));

  PayloadReader bytesReader(lying);
  std::vector<std::uint8_t> bytes;
  // A raw read takes an explicit count: 9 of the 8 bytes fails, then exactly 8 consumes them all,
  // which shows the failed read moved nothing.
  EXPECT_FALSE(bytesReader.ReadSyncBytes(9, &bytes));
  EXPECT_TRUE(bytesReader.ReadSyncBytes(8, &bytes));
  EXPECT_TRUE(bytesReader.AtEnd());

  std::uint32_t word = 0;
  SYSTEMTIME time{};
  SyncAddress address;
  devicelink::CEOSVERSIONINFO version;
  // A three-byte view is shorter than every fixed-size field, so each typed reader fails on it.
  PayloadReader shortReader(lying.data(), 3);
  EXPECT_FALSE(shortReader.ReadBE32(&word));
  EXPECT_FALSE(shortReader.ReadSyncTime(&time));
  EXPECT_FALSE(shortReader.ReadSyncAddress(&address));
  EXPECT_FALSE(shortReader.ReadVersionBlock(&version));

  // An ack whose payload stops short.
  CSyncPacket shortAck(devicelink::ptAck, 1, {0, 0, 0, 22});
  // The short ack holds only one word, the request type 22, and no value word after it, so
  // ReadAckWords fails even with both output pointers null.
  EXPECT_FALSE(devicelink::ReadAckWords(shortAck, nullptr, nullptr));
}

}  // namespace
