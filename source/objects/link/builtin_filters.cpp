#include "objects/link/builtin_filters.h"

#include "objects/link/frames.h"

// ---- DefaultPacketFilters ----

DefaultPacketFilters::DefaultPacketFilters() = default;

DefaultPacketFilters::DefaultPacketFilters(OneShotTimerFactory makeTimer) : decoders_(std::move(makeTimer)) {}

LONG DefaultPacketFilters::FilterPacket(const ref<PacketBase>& packet) {
  if (Enable() == 0) return 0;
  // The decoder chosen and the frame copy belong to this call: another
  // thread may be decoding another frame with the same filter right now.
  FrameDecode decode;
  if (decoders_.Match(packet, &decode) == 0) return OnMatchFailed(packet);
  return decoders_.OnMatch(packet, decode);
}

// ---- DefaultOutgoingFilters ----

bool DefaultOutgoingFilters::Match(const ref<PacketBase>& packet) {
  if (!packet) return false;
  // Read, widen and write back as one step, so that a sender changing the
  // packet at the same time cannot slip between the read and the writes.
  RawPacket::CountedLock hold(*packet);
  BYTE frame[kShortFrameLength];
  const size_t count = packet->GetBytes(frame, sizeof frame);
  // A 7-byte logical packet has no byte 7 to carry the checksum; it goes out
  // as script made it.
  if (count < kShortFrameLength || frame[0] != kLogicalFrameSync) return false;
  frame[6] = WidenJoin(frame[1], frame[6]);
  packet->SetAt(6, frame[6]);
  packet->SetAt(7, ShortFrameChecksum(frame, 7));
  packet->QuickDecode();
  return false;
}

// ---- BlockLongExceptMe ----

namespace {

constexpr BYTE kAddressedCode = 0xCF;

// Up to 9 bytes: all that the tests below read.
struct FrameStart {
  explicit FrameStart(const ref<PacketBase>& packet) : count(packet ? packet->GetBytes(b, sizeof b) : 0) {}
  BYTE b[9] = {};
  size_t count;
};

// The network reset codes for this panel: arm (01 3E with b5 0 or 1) and
// confirm (02 21 00 00) carry its box number in b2; a general reset
// (02 00 00 00) concerns every panel.
bool IsResetFrameForMe(const FrameStart& f) {
  if (f.b[0] != kPhysicalFrameSync) return false;
  if (f.count >= 6 && f.b[3] == 0x01) {
    return f.b[4] == 0x3E && (f.b[5] == 0 || f.b[5] == 1) && IsOwnAddressOfGlobal(0, f.b[2]);
  }
  if (f.count >= 7 && f.b[3] == 0x02 && f.b[5] == 0 && f.b[6] == 0) {
    return f.b[4] == 0 || (f.b[4] == 0x21 && IsOwnAddressOfGlobal(0, f.b[2]));
  }
  return false;
}

}  // namespace

bool BlockLongExceptMe::Match(const ref<PacketBase>& packet) {
  const FrameStart f(packet);
  if (f.count == 0) return false;
  return f.b[0] == kLongFrameSync || IsResetFrameForMe(f);
}

LONG BlockLongExceptMe::OnMatch(const ref<PacketBase>& packet) {
  const FrameStart f(packet);
  if (f.count < kShortFrameLength) return 1;
  if (f.b[0] != kLongFrameSync) return 0;
  if (f.b[2] < 0x80) return 1;
  // Addressed to this panel at b3 (address in b4, b5) or at b6 (address in
  // b7, b8; only a frame that has b8).
  const bool forMe = f.b[3] == kAddressedCode && IsOwnAddressOfGlobal(f.b[4], f.b[5]);
  const bool forMeAlt = f.count >= 9 && f.b[6] == kAddressedCode && IsOwnAddressOfGlobal(f.b[7], f.b[8]);
  return forMe || forMeAlt ? 0 : 1;
}
