#include "objects/link/frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

enum class Check { kGood, kBad, kNone };

// Frames are written one field per line; the check byte (or the two sums of
// a long frame) is computed here, so a case states only what it means.
Bytes ShortWithCheck(std::initializer_list<BYTE> b0to6, Check check = Check::kGood) {
  Bytes frame(b0to6);
  if (check == Check::kNone) return frame;
  unsigned sum = 0;
  for (BYTE b : frame) sum += b;
  BYTE checkByte = static_cast<BYTE>(0x100 - (sum & 0xFF));
  if (check == Check::kBad) checkByte = static_cast<BYTE>(checkByte + 1);
  frame.push_back(checkByte);
  return frame;
}

// `body` is everything before the two sums (b0 to b[L-3]).
Bytes LongWithSums(std::initializer_list<BYTE> body, Check check = Check::kGood) {
  Bytes frame(body);
  BYTE s = 0;
  BYTE t = 0;
  for (BYTE b : frame) {
    s = static_cast<BYTE>(s + b);
    t = static_cast<BYTE>(t + s);
  }
  if (check == Check::kBad) s = static_cast<BYTE>(s ^ 0x01);
  frame.push_back(t);
  frame.push_back(s);
  return frame;
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char buffer[4];
  for (BYTE b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    text += buffer;
  }
  return text;
}

// ---- Quick decode ----

struct QuickDecodeCase {
  const char* name;
  Bytes frame;
  WORD flags;
  // Compared only where the flags mark them valid (logical where the mode
  // is known or the frame is long).
  LONG logical;
  LONG areaOrBox;
  BYTE joinOrDevice;
  BYTE opcode;
};

const std::vector<QuickDecodeCase>& QuickDecodeCases() {
  static const std::vector<QuickDecodeCase> cases = {
      {"logical level",
       ShortWithCheck({0x1C,    // sync
                       0x05,    // area
                       0x00,    // data 1
                       0x60,    // opcode
                       0x00,    // data 2
                       0x00,    // data 3
                       0x01}),  // join
       0x0C73, 1, 5, 0x01, 0x60},
      {"logical with bad check byte", ShortWithCheck({0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01}, Check::kBad),
       0x0873, 1, 5, 0x01, 0x60},
      {"logical of 7 bytes: fields but never the checksum",
       ShortWithCheck({0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01}, Check::kNone), 0x0873, 1, 5, 0x01, 0x60},
      {"logical of 9 bytes: no checksum",
       [] {
         Bytes frame = ShortWithCheck({0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01});
         frame.push_back(0x00);  // sums to 0 still, but the length is wrong
         return frame;
       }(),
       0x0873, 1, 5, 0x01, 0x60},
      {"physical level",
       ShortWithCheck({0x5C,    // sync
                       0x40,    // device code
                       0x03,    // box number
                       0x92,    // opcode
                       0x10,    // data 1
                       0x20,    // data 2
                       0x30}),  // data 3
       0x0D93, 0, 3, 0x40, 0x92},
      {"block",
       ShortWithCheck({0x6C,  // sync
                       0x11,  // not decoded
                       0x22,  // not decoded
                       0x33,  // not decoded: no opcode
                       0x44, 0x55, 0x66}),
       0x0E11, 0, 0, 0, 0},
      {"script-only kind: sync alone", ShortWithCheck({0x3C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01}), 0x0001, 0,
       0, 0, 0},
      {"unknown first byte: sync alone", ShortWithCheck({0x00, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01}), 0x0001,
       0, 0, 0, 0},
      {"6 bytes decode nothing", Bytes{0x1C, 0x05, 0x00, 0x60, 0x00, 0x00}, 0x0000, 0, 0, 0, 0},
      {"long physical",
       LongWithSums({0xAC,              // sync
                     0x02,              // length code: 12 bytes
                     0x81,              // opcode, bit 7: physical
                     0x00, 0x00, 0x00,  // further header
                     0x40,              // device code
                     0x01,              // box number, high byte
                     0x02,              // box number, low byte
                     0x00}),
       0x1583, 0, 258, 0x40, 0x81},
      {"long logical",
       LongWithSums({0xAC,              // sync
                     0x02,              // length code: 12 bytes
                     0x01,              // opcode, bit 7 clear: logical
                     0x00, 0x00, 0x00,  // further header
                     0x40,              // area, high byte
                     0x01,              // area, low byte
                     0x02,              // join
                     0x00}),
       0x1473, 1, 0x4001, 0x02, 0x01},
      {"long physical with bad sums",
       LongWithSums({0xAC, 0x02, 0x81, 0x00, 0x00, 0x00, 0x40, 0x01, 0x02, 0x00}, Check::kBad), 0x1183, 0,
       258, 0x40, 0x81},
      {"long whose length code does not match",
       LongWithSums({0xAC,
                     0x01,  // says 8 bytes; the frame has 12
                     0x81, 0x00, 0x00, 0x00, 0x40, 0x01, 0x02, 0x00}),
       0x1001, 0, 0, 0, 0},
      // In the shortest long frames the sums are b6 and b7, where the
      // address fields begin: they are read as such, and b8 is not read.
      {"long of 8 bytes, logical: no join",
       LongWithSums({0xAC,                // sync
                     0x01,                // length code: 8 bytes
                     0x01,                // opcode, logical
                     0x00, 0x00, 0x00}),  // then the sums 11 AE
       0x1453, 1, 0x11AE, 0, 0x01},
      {"long of 8 bytes, physical: no box number",
       LongWithSums({0xAC,                // sync
                     0x01,                // length code: 8 bytes
                     0x85,                // opcode, physical
                     0x00, 0x00, 0x00}),  // then the sums 21 32
       0x1503, 0, 0, 0x21, 0x85},
  };
  return cases;
}

TEST(QuickDecodeTest, TableOfFrames) {
  for (const QuickDecodeCase& c : QuickDecodeCases()) {
    SCOPED_TRACE(std::string(c.name) + ": " + Hex(c.frame));
    FrameFields fields;
    fields.flags = 0xFFFF;  // whatever an earlier decode left
    QuickDecodeFrame(c.frame.data(), c.frame.size(), fields);
    EXPECT_EQ(fields.flags, c.flags);
    if (fields.Has(kFlagSync)) {
      EXPECT_EQ(fields.sync, c.frame[0]);
    }
    if (fields.Has(kFlagLogicalKnown) || fields.Has(kFlagLongFrame | kFlagOpcode)) {
      EXPECT_EQ(fields.logical, c.logical);
    }
    if (fields.Has(kFlagArea) || fields.Has(kFlagBoxNumber)) {
      EXPECT_EQ(fields.areaOrBox, c.areaOrBox);
    }
    if (fields.Has(kFlagJoin) || fields.Has(kFlagDeviceCode)) {
      EXPECT_EQ(fields.joinOrDevice, c.joinOrDevice);
    }
    if (fields.Has(kFlagOpcode)) {
      EXPECT_EQ(fields.opcode, c.opcode);
    }
    if (fields.Has(kFlagBlock)) {
      EXPECT_EQ(fields.block, 1);
    }
  }
}

TEST(QuickDecodeTest, FieldsWithoutTheirFlagKeepWhatTheyHeld) {
  FrameFields fields;
  fields.areaOrBox = 77;
  fields.joinOrDevice = 7;
  fields.fade = 500;
  const Bytes block = ShortWithCheck({0x6C, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  QuickDecodeFrame(block.data(), block.size(), fields);
  EXPECT_EQ(fields.areaOrBox, 77);
  EXPECT_EQ(fields.joinOrDevice, 7);
  EXPECT_EQ(fields.fade, 500);
}

// Every truncation of a valid frame decodes without reading past its end
// (the sanitizer build checks the reads) and never claims a good checksum.
TEST(QuickDecodeTest, TruncatedFramesNeverPassTheirChecksum) {
  const Bytes frames[] = {
      ShortWithCheck({0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01}),
      ShortWithCheck({0x5C, 0x40, 0x03, 0x92, 0x10, 0x20, 0x30}),
      LongWithSums({0xAC, 0x02, 0x81, 0x00, 0x00, 0x00, 0x40, 0x01, 0x02, 0x00}),
  };
  for (const Bytes& frame : frames) {
    for (size_t length = 0; length < frame.size(); ++length) {
      SCOPED_TRACE(Hex(frame) + "cut to " + std::to_string(length));
      const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
      FrameFields fields;
      QuickDecodeFrame(cut.data(), cut.size(), fields);
      EXPECT_FALSE(fields.Has(kFlagChecksum));
      if (length < 7) {
        EXPECT_EQ(fields.flags, 0);
      }
    }
  }
}

// ---- Checksum rules ----

TEST(ChecksumTest, ShortFrameCheckByte) {
  const Bytes frame = {0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01};
  EXPECT_EQ(ShortFrameChecksum(frame.data(), frame.size()), 0x7E);  // sum 0x82
  const Bytes zero = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(ShortFrameChecksum(zero.data(), zero.size()), 0x00);
}

TEST(ChecksumTest, ShortFrameRuleNeedsExactlyEightBytes) {
  struct Case {
    const char* name;
    Bytes frame;
    bool ok;
  } cases[] = {
      {"8 bytes summing to 0", ShortWithCheck({0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01}), true},
      {"8 bytes off by one", ShortWithCheck({0x1C, 0x05, 0x00, 0x60, 0x00, 0x00, 0x01}, Check::kBad), false},
      {"7 bytes summing to 0", Bytes{0x80, 0x80, 0, 0, 0, 0, 0}, false},
      {"9 bytes summing to 0", Bytes{0x80, 0x80, 0, 0, 0, 0, 0, 0, 0}, false},
      {"empty", Bytes{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShortFrameChecksumOk(c.frame.data(), c.frame.size()), c.ok);
  }
}

TEST(ChecksumTest, LongFrameRule) {
  struct Case {
    const char* name;
    Bytes frame;
    bool ok;
  } cases[] = {
      {"12 bytes", LongWithSums({0xAC, 0x02, 0x81, 0x00, 0x00, 0x00, 0x40, 0x01, 0x02, 0x00}), true},
      {"4 bytes: AC 00 then the sums", Bytes{0xAC, 0x00, 0x58, 0xAC}, true},
      {"plain sum wrong",
       LongWithSums({0xAC, 0x02, 0x81, 0x00, 0x00, 0x00, 0x40, 0x01, 0x02, 0x00}, Check::kBad), false},
      {"sum of sums wrong",
       [] {
         Bytes frame = LongWithSums({0xAC, 0x02, 0x81, 0x00, 0x00, 0x00, 0x40, 0x01, 0x02, 0x00});
         frame[frame.size() - 2] ^= 0x80;
         return frame;
       }(),
       false},
      // The sums over b0 alone would match these; 3 bytes never pass.
      {"3 bytes", Bytes{0xAC, 0xAC, 0xAC}, false},
      {"empty", Bytes{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LongFrameChecksumOk(c.frame.data(), c.frame.size()), c.ok);
  }
}

// ---- Lengths ----

TEST(ExpectedFrameLengthTest, ByFirstAndSecondByte) {
  struct Case {
    Bytes start;
    size_t length;
  } cases[] = {
      {{}, 0},           {{0x1C}, 8},        {{0x5C}, 8},
      {{0x6C}, 8},       {{0xAC}, 4},  // until b1 is in
      {{0xAC, 0x00}, 4}, {{0xAC, 0x03}, 16}, {{0xAC, 0xFF}, 1024},
      {{0x3C}, 1},  // script-only kind: the receiver does not know it
      {{0x00}, 1},       {{0xFF}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.start));
    EXPECT_EQ(ExpectedFrameLength(c.start.data(), c.start.size()), c.length);
  }
}

// ---- Completion ----

TEST(CompleteShortFrameTest, Rules) {
  struct Case {
    const char* name;
    Bytes given;
    ShortFrameKinds kinds;
    bool completed;
  } cases[] = {
      {"7 logical bytes", {0x1C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01}, ShortFrameKinds::kReceivable, true},
      {"8 bytes: the eighth is overwritten",
       {0x1C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01, 0x55},
       ShortFrameKinds::kReceivable,
       true},
      {"physical", {0x5C, 0x40, 0x03, 0x92, 0x10, 0x20, 0x30}, ShortFrameKinds::kReceivable, true},
      {"block", {0x6C, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, ShortFrameKinds::kReceivable, true},
      {"script kind where not accepted",
       {0x3C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01},
       ShortFrameKinds::kReceivable,
       false},
      {"script kind where accepted",
       {0x3C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01},
       ShortFrameKinds::kWithScriptKind,
       true},
      {"9 bytes are kept as given",
       {0x1C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01, 0x55, 0x66},
       ShortFrameKinds::kReceivable,
       false},
      {"6 bytes are kept as given",
       {0x1C, 0x01, 0x00, 0x60, 0x00, 0x00},
       ShortFrameKinds::kReceivable,
       false},
      {"unknown kind", {0x00, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01}, ShortFrameKinds::kWithScriptKind, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame = c.given;
    EXPECT_EQ(CompleteShortFrame(frame, c.kinds), c.completed);
    if (!c.completed) {
      EXPECT_EQ(frame, c.given);
      continue;
    }
    ASSERT_EQ(frame.size(), 8u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 7, c.given.begin()));
    EXPECT_TRUE(ShortFrameChecksumOk(frame.data(), frame.size()));
  }
  Bytes example = {0x1C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01};
  CompleteShortFrame(example, ShortFrameKinds::kReceivable);
  EXPECT_EQ(example[7], 0x82);  // 0x1C + 1 + 0x60 + 1 = 0x7E
}

TEST(CompleteLongFrameTest, Rules) {
  auto given = [](size_t count, BYTE lengthCode) {
    Bytes frame(count, 0x00);
    frame[0] = 0xAC;
    frame[1] = lengthCode;
    for (size_t i = 2; i < count; ++i) frame[i] = static_cast<BYTE>(0x10 + i);
    return frame;
  };
  struct Case {
    const char* name;
    Bytes given;
    size_t length;  // 0: left as given
  } cases[] = {
      {"9 bytes grow to 12", given(9, 0x00), 12},
      {"10 bytes grow to 12", given(10, 0x00), 12},
      {"12 bytes whose code fits: only the sums", given(12, 0x02), 12},
      {"12 bytes whose code does not fit grow to 16", given(12, 0x01), 16},
      {"4 bytes whose code fits", given(4, 0x00), 4},
      {"1022 bytes grow to the longest frame", given(1022, 0x00), 1024},
      {"1023 bytes would pass 1024: left", given(1023, 0x00), 0},
      {"3 bytes: left", given(3, 0x00), 0},
      {"not a long frame: left", Bytes{0x1C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01, 0x00, 0x00}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame = c.given;
    const bool completed = CompleteLongFrame(frame);
    if (c.length == 0) {
      EXPECT_FALSE(completed);
      EXPECT_EQ(frame, c.given);
      continue;
    }
    EXPECT_TRUE(completed);
    ASSERT_EQ(frame.size(), c.length);
    EXPECT_EQ(frame[1], (c.length - 4) / 4);
    EXPECT_TRUE(LongFrameChecksumOk(frame.data(), frame.size()));
    // The given bytes are kept (but for b1, and the sums' places when the
    // frame did not grow); the padding is zero.
    const size_t kept = c.length == c.given.size() ? c.length - 2 : c.given.size();
    for (size_t i = 2; i < kept; ++i) EXPECT_EQ(frame[i], c.given[i]) << "byte " << i;
    for (size_t i = kept; i < c.length - 2; ++i) EXPECT_EQ(frame[i], 0) << "byte " << i;
    FrameFields fields;
    QuickDecodeFrame(frame.data(), frame.size(), fields);
    if (frame.size() >= 7) {
      EXPECT_TRUE(fields.Has(kFlagLongFrame | kFlagChecksum));
    }
  }
}

}  // namespace
