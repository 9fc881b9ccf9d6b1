/*
 * Checks the byte layout that EncodeBusMessage writes and DecodeBusMessage reads: a fixed header
 * of magic, name length, reserved bytes and the two parameters, followed by the name in UTF-8.
 * Valid builds the packets the other tests start from, and its EXPECT_TRUE turns a failed encode
 * into a test failure. The refusal tests also check that a rejected call leaves its output
 * argument as it was.
 */
#include "platform/kernel/local_bus_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

std::string Valid(std::u16string_view name = u"Lumivane_Restart_App", WPARAM w = 1, LPARAM l = 2) {
  std::string packet;
  EXPECT_TRUE(EncodeBusMessage(name, w, l, &packet));
  return packet;
}

TEST(LocalBusWireTest, LayoutIsFixed) {
  // Multi-byte fields are little-endian, so the name length 2 is stored as 02 00 and the LPARAM -2
  // becomes FE followed by seven FF bytes; the header here spans 4+2+2+8+8 = 24 bytes.
  std::string packet = Valid(u"Ab", 0x0102030405060708u, -2);
  const std::string expected = std::string("LVB1")                                   // magic
                               + std::string("\x02\x00", 2)                          // name length
                               + std::string("\x00\x00", 2)                          // reserved
                               + std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)  // wParam
                               + std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)  // lParam
                               + "Ab";                                               // name
  EXPECT_EQ(packet, expected);
}

TEST(LocalBusWireTest, RoundTripsNamesAndParameters) {
  struct Case {
    std::u16string name;
    WPARAM w;
    LPARAM l;
  };
  // The last case uses one-byte ASCII characters, so its UTF-8 length equals kMaxBusNameBytes
  // exactly.
  const Case cases[] = {
      {u"Lumivane_Restart_App", 0, 0},
      {u"AreYouAlive", 12345, -1},
      {u"Gr\u00fc\u00dfe \u20ac", ~WPARAM{0}, INTPTR_MIN},      // non-ASCII name, extreme values
      {std::u16string(kMaxBusNameBytes, u'x'), 1, INTPTR_MAX},  // longest name
  };
  for (const Case& c : cases) {
    BusMessage message;
    ASSERT_TRUE(DecodeBusMessage(Valid(c.name, c.w, c.l), &message));
    EXPECT_EQ(message.name, c.name);
    EXPECT_EQ(message.wParam, c.w);
    EXPECT_EQ(message.lParam, c.l);
  }
}

TEST(LocalBusWireTest, RefusesNamesItCannotCarry) {
  // Seeded with text so the last check can tell whether any refused call wrote to it.
  std::string packet = "untouched";
  EXPECT_FALSE(EncodeBusMessage(u"", 0, 0, &packet));
  EXPECT_FALSE(EncodeBusMessage(std::u16string(kMaxBusNameBytes + 1, u'x'), 0, 0, &packet));
  EXPECT_FALSE(EncodeBusMessage(std::u16string(128, u'\u00e9'), 0, 0, &packet));  // 256 bytes in UTF-8
  EXPECT_FALSE(EncodeBusMessage(u"lone \xD800 surrogate", 0, 0, &packet));
  // The explicit length 10 keeps the embedded NUL; without it the literal would stop after "nul".
  EXPECT_FALSE(EncodeBusMessage(std::u16string(u"nul\0inside", 10), 0, 0, &packet));
  EXPECT_EQ(packet, "untouched");
}

TEST(LocalBusWireTest, RefusesEveryMalformedPacket) {
  const std::string good = Valid(u"Name");
  // Copies the good packet with one byte replaced, so each case breaks one rule while the rest
  // stays valid.
  auto with = [&](size_t offset, char byte) {
    std::string p = good;
    p[offset] = byte;
    return p;
  };
  struct Case {
    const char* what;
    std::string packet;
  };
  // Offsets follow the layout above: byte 3 is the magic's last character, bytes 4 and 5 the name
  // length (setting byte 5 to 1 turns 4 into 260), byte 6 reserved. The zero-length and overlong
  // cases cut the packet to the header so only the tested field is inconsistent; the overlong case
  // sets the length to 2 and appends a two-byte form of a one-byte character, and 0xC3 starts a
  // two-byte sequence not followed by a continuation byte.
  const Case cases[] = {
      {"empty", ""},
      {"header cut short", good.substr(0, kBusHeaderBytes - 1)},
      {"name cut short", good.substr(0, good.size() - 1)},
      {"a byte too many", good + "x"},
      {"wrong magic", with(0, 'X')},
      {"other version", with(3, '2')},
      {"reserved not zero", with(6, 1)},
      {"name length zero",
       std::string(good).replace(4, 2, std::string("\0\0", 2)).substr(0, kBusHeaderBytes)},
      {"name length too big", with(5, 1)},
      {"NUL in the name", with(kBusHeaderBytes + 1, '\0')},
      {"broken UTF-8", with(kBusHeaderBytes + 1, '\xC3')},
      {"overlong UTF-8", std::string(good).replace(4, 1, "\x02").substr(0, kBusHeaderBytes) + "\xC0\xAF"},
      {"oversized", std::string(kMaxBusPacketBytes + 1, 'x')},
      {"garbage", "hello, bus"},
  };
  for (const Case& c : cases) {
    BusMessage message;
    message.name = u"untouched";
    EXPECT_FALSE(DecodeBusMessage(c.packet, &message)) << c.what;
    EXPECT_EQ(message.name, u"untouched") << c.what;
  }
}

}  // namespace
}  // namespace platform
