#include "objects/device/build_a/aux_reset_filter.h"

#include "objects/link/frames.h"

bool BlockAuxReset::Match(const ref<PacketBase>& packet) {
  if (!packet) return false;
  std::lock_guard<std::mutex> guard(copyLock_);
  copied_ = packet->GetBytes(copy_, kCopySize);
  // Bytes 3 and 4 decide: a frame too short to have them never matches,
  // whatever an earlier frame left in the copy.
  if (copied_ < 5 || copy_[0] != kPhysicalFrameSync) return false;
  return (copy_[3] == 1 && copy_[4] == 0x3E) || (copy_[3] == 2 && copy_[4] == 0x21);
}

LONG BlockAuxReset::OnMatch(const ref<PacketBase>&) { return 1; }

LONG BlockAuxReset::OnMatchFailed(const ref<PacketBase>&) { return 0; }
