// Orbel frames: their kinds and lengths, the two checksum rules, the quick
// decode of a frame's bytes into typed fields with validity flags, and the
// completion that adds checksums (and, to long frames, padding and length)
// to frames that script assembles.
//
// Everything here works on plain byte buffers and keeps no state: any
// thread may call it. The packet record (objects/link/packet.h) applies it to
// its bytes under its own lock.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/base/types.h"

// The first byte of a frame tells its kind.
enum FrameSync : BYTE {
  kLogicalFrameSync = 0x1C,   // addressed by area and join; 8 bytes
  kScriptFrameSync = 0x3C,    // 8 bytes that script may assemble; never received as such
  kPhysicalFrameSync = 0x5C,  // addressed by device code and box number; 8 bytes
  kBlockFrameSync = 0x6C,     // 8 bytes
  kLongFrameSync = 0xAC,      // b1 x 4 + 4 bytes
};

constexpr size_t kShortFrameLength = 8;
constexpr size_t kMinLongFrameLength = 4;
constexpr size_t kMaxFrameLength = 255 * 4 + 4;  // 1024

// Validity flags of the decoded fields.
enum FrameFlag : WORD {
  kFlagSync = 0x0001,
  kFlagOpcode = 0x0002,
  kFlagFade = 0x0004,
  kFlagChannel = 0x0008,
  // The addressing mode (Logical) is known: a script may set Area and Join
  // (logical) or DeviceCode and BoxNumber (physical) only after it.
  kFlagLogicalKnown = 0x0010,
  kFlagJoin = 0x0020,
  kFlagArea = 0x0040,
  kFlagBoxNumber = 0x0080,
  kFlagDeviceCode = 0x0100,
  kFlagBlock = 0x0200,
  kFlagChecksum = 0x0400,   // the frame's checksum rule holds
  kFlagShortKind = 0x0800,  // a 0x1C, 0x5C or 0x6C frame
  kFlagLongFrame = 0x1000,
};

// A frame's decoded form. Area and BoxNumber share one field, as do Join
// and DeviceCode; the flags tell which meaning a field has, and a field
// means nothing while its flag is clear.
struct FrameFields {
  LONG logical = 0;       // 1 logical, 0 physical
  LONG block = 0;         // 1 for a block frame
  LONG areaOrBox = 0;     // Area / BoxNumber
  BYTE joinOrDevice = 0;  // Join / DeviceCode
  BYTE sync = 0;
  BYTE opcode = 0;
  LONG fade = 0;
  LONG channel = 0;
  WORD flags = 0;

  bool Has(WORD flag) const { return (flags & flag) == flag; }
};

// The length of the frame that starts with `count` received bytes: by b0,
// and for a long frame by b1 once it is in (4 until then). 0 when no byte
// is in yet.
size_t ExpectedFrameLength(const BYTE* bytes, size_t count);

// The check byte of an 8-byte frame: the sum of b0 to b6, negated, modulo
// 256. Bytes beyond `count` (when fewer than 7 are given) count as 0.
BYTE ShortFrameChecksum(const BYTE* bytes, size_t count);

// True only for exactly 8 bytes whose sum is 0 modulo 256.
bool ShortFrameChecksumOk(const BYTE* bytes, size_t count);

// The two sums of a long frame over b0 to b[count-3]: s, the plain sum,
// and t, the sum of the running sums (both modulo 256).
struct LongFrameSums {
  BYTE sum = 0;
  BYTE sumOfSums = 0;
};
LongFrameSums ComputeLongFrameSums(const BYTE* bytes, size_t count);

// False for 3 bytes or fewer; otherwise true when b[count-1] is the plain
// sum and b[count-2] the sum of sums.
bool LongFrameChecksumOk(const BYTE* bytes, size_t count);

// Fills `fields` from the frame: its flags are rebuilt from nothing, and
// the fields they do not mark valid keep what they held. Fewer than 7
// bytes decode nothing. Reads nothing beyond `count`.
void QuickDecodeFrame(const BYTE* bytes, size_t count, FrameFields& fields);

// Which first bytes a path completes as 8-byte frames: the three kinds the
// receiver knows, or also the script-only kind.
enum class ShortFrameKinds { kReceivable, kWithScriptKind };

// Completes an 8-byte frame that script assembled: when b0 is one of the
// accepted kinds and there are 7 or 8 bytes, the frame becomes 8 bytes
// with its check byte written last (a given eighth byte is overwritten).
// True when it did so; other frames are left as they are.
bool CompleteShortFrame(std::vector<BYTE>& frame, ShortFrameKinds kinds);

// Completes a long frame that script assembled (b0 = 0xAC, at least 4
// bytes): when its length does not match b1, it is padded with zeros and b1
// is set to fit; then the two sums are written last. The given bytes are
// all kept. True when it did so; other frames, and frames that would grow
// beyond 1024 bytes, are left as they are.
bool CompleteLongFrame(std::vector<BYTE>& frame);
