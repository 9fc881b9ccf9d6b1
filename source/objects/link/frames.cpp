/*
 * Decodes and completes frames of two kinds: short frames, whose sync byte selects logical,
 * physical or block addressing, and long frames, whose second byte is a length code in steps of 4
 * and whose last two bytes are running sums. QuickDecodeFrame records the sync byte and hands off
 * to the short or long decoder. That decoder sets the fields it could read and a flag bit for
 * each, including one for a good checksum. ExpectedFrameLength predicts a frame's full size from
 * its first bytes, and the Complete functions pad a frame and write its checksum.
 */
#include "objects/link/frames.h"

namespace {

// Code 1 gives 8 bytes, code 2 gives 12, and code 255 gives 1024.
size_t LongFrameLength(BYTE lengthCode) { return size_t{lengthCode} * 4 + 4; }

void DecodeShortFrame(const BYTE* b, size_t count, FrameFields& f) {
  switch (b[0]) {
    case kLogicalFrameSync:
      f.logical = 1;
      f.areaOrBox = b[1];
      f.joinOrDevice = b[6];
      f.opcode = b[3];
      f.flags |= kFlagLogicalKnown | kFlagOpcode | kFlagJoin | kFlagArea;
      break;
    case kPhysicalFrameSync:
      f.logical = 0;
      f.joinOrDevice = b[1];
      f.areaOrBox = b[2];
      f.opcode = b[3];
      f.flags |= kFlagLogicalKnown | kFlagOpcode | kFlagBoxNumber | kFlagDeviceCode;
      break;
    case kBlockFrameSync:
      f.logical = 0;
      f.block = 1;
      f.flags |= kFlagLogicalKnown | kFlagBlock;
      break;
    default:
      return;
  }
  f.flags |= kFlagShortKind;
  if (ShortFrameChecksumOk(b, count)) f.flags |= kFlagChecksum;
}

void DecodeLongFrame(const BYTE* b, size_t count, FrameFields& f) {
  f.flags |= kFlagLongFrame;
  // A frame whose size disagrees with its length code keeps only the long-frame flag, with no
  // opcode, fields or checksum flag.
  if (count != LongFrameLength(b[1])) return;
  f.opcode = b[2];
  f.flags |= kFlagOpcode;
  // The shortest frames that reach here (8 bytes, b1 = 1) end before b8:
  // a field that would need it is left undecoded.
  const bool hasB8 = count > 8;
  if (b[2] & 0x80) {
    // Physical addressing; the mode is deliberately not marked known.
    f.logical = 0;
    f.joinOrDevice = b[6];
    f.flags |= kFlagDeviceCode;
    if (hasB8) {
      // The box number is big-endian: bytes 0x01, 0x02 give 258.
      f.areaOrBox = b[7] * 256 + b[8];
      f.flags |= kFlagBoxNumber;
    }
  } else {
    f.logical = 1;
    f.areaOrBox = b[6] * 256 + b[7];
    f.flags |= kFlagLogicalKnown | kFlagArea;
    if (hasB8) {
      f.joinOrDevice = b[8];
      f.flags |= kFlagJoin;
    }
  }
  if (LongFrameChecksumOk(b, count)) f.flags |= kFlagChecksum;
}

}  // namespace

size_t ExpectedFrameLength(const BYTE* bytes, size_t count) {
  if (count == 0) return 0;
  switch (bytes[0]) {
    case kLogicalFrameSync:
    case kPhysicalFrameSync:
    case kBlockFrameSync:
      return kShortFrameLength;
    case kLongFrameSync:
      // With only the sync byte present, the minimum long length stands in until the length code
      // arrives.
      return count >= 2 ? LongFrameLength(bytes[1]) : kMinLongFrameLength;
    default:
      // Zero means no bytes yet, and 1 covers an unknown sync byte.
      return 1;
  }
}

BYTE ShortFrameChecksum(const BYTE* bytes, size_t count) {
  unsigned sum = 0;
  for (size_t i = 0; i < 7 && i < count; ++i) sum += bytes[i];
  // This is the negated byte sum. Seven bytes summing to 0x1F3 give 0x0D, so all eight bytes sum
  // to 0 modulo 256, which is what ShortFrameChecksumOk tests.
  return static_cast<BYTE>(0x100 - (sum & 0xFF));
}

bool ShortFrameChecksumOk(const BYTE* bytes, size_t count) {
  if (count != kShortFrameLength) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return (sum & 0xFF) == 0;
}

LongFrameSums ComputeLongFrameSums(const BYTE* bytes, size_t count) {
  LongFrameSums sums;
  // The last two bytes are excluded. For bytes 1, 2: sum becomes 1 then 3, and sumOfSums becomes 1
  // then 4.
  for (size_t i = 0; i + 2 < count; ++i) {
    sums.sum = static_cast<BYTE>(sums.sum + bytes[i]);
    sums.sumOfSums = static_cast<BYTE>(sums.sumOfSums + sums.sum);
  }
  return sums;
}

bool LongFrameChecksumOk(const BYTE* bytes, size_t count) {
  if (count <= 3) return false;
  const LongFrameSums sums = ComputeLongFrameSums(bytes, count);
  return bytes[count - 1] == sums.sum && bytes[count - 2] == sums.sumOfSums;
}

void QuickDecodeFrame(const BYTE* bytes, size_t count, FrameFields& fields) {
  fields.flags = 0;
  // Shorter input leaves the flags at 0, so no field is marked readable.
  if (count < 7) return;
  fields.sync = bytes[0];
  fields.flags |= kFlagSync;
  if (bytes[0] == kLongFrameSync) {
    DecodeLongFrame(bytes, count, fields);
  } else {
    DecodeShortFrame(bytes, count, fields);
  }
}

bool CompleteShortFrame(std::vector<BYTE>& frame, ShortFrameKinds kinds) {
  // A 7-byte frame gains a checksum byte, and an 8-byte frame has its last byte overwritten.
  if (frame.size() != 7 && frame.size() != 8) return false;
  switch (frame[0]) {
    case kLogicalFrameSync:
    case kPhysicalFrameSync:
    case kBlockFrameSync:
      break;
    case kScriptFrameSync:
      if (kinds == ShortFrameKinds::kWithScriptKind) break;
      return false;
    default:
      return false;
  }
  frame.resize(kShortFrameLength);
  frame[7] = ShortFrameChecksum(frame.data(), 7);
  return true;
}

bool CompleteLongFrame(std::vector<BYTE>& frame) {
  if (frame.size() < kMinLongFrameLength || frame[0] != kLongFrameSync) return false;
  if (frame.size() != LongFrameLength(frame[1])) {
    // Room for the given bytes and the two sums, in whole steps of 4.
    size_t body = frame.size();
    while ((body - 2) % 4 != 0) ++body;
    const size_t length = body + 2;
    if (length > kMaxFrameLength) return false;
    frame.resize(length, 0);
    // Then the length code that describes it.
    frame[1] = static_cast<BYTE>(length / 4 - 1);
  }
  // The sums last.
  const LongFrameSums sums = ComputeLongFrameSums(frame.data(), frame.size());
  frame[frame.size() - 2] = sums.sumOfSums;
  frame[frame.size() - 1] = sums.sum;
  return true;
}
