// The auxiliary port's reset filter of build A. The panel's second serial
// port (the auxiliary port) carries a line of its own; the network's
// commands that arm the reset window and ask the panel to close must act
// only when they arrive on the network port, so this filter, in the
// auxiliary port's incoming list, consumes them there: neither the decoders
// nor later filters see them.
//
// It matches a frame of at least five bytes whose first byte is 0x5C and
// whose bytes 3 and 4 are 1 and 0x3E (arming or disarming the reset window)
// or 2 and 0x21 (the close request). A shorter frame never matches: bytes
// that were not copied from this frame are never looked at.
//
// Threads: the auxiliary port's dispatch thread; the copy is guarded, so
// any thread may run it.
#pragma once

#include <mutex>

#include "objects/link/filters.h"

class BlockAuxReset final : public FilterBase {
 public:
  static constexpr size_t kCopySize = 32;

  BlockAuxReset() = default;

  bool Match(const ref<PacketBase>& packet) override;
  // Consumed (1).
  LONG OnMatch(const ref<PacketBase>& packet) override;
  // Passed on (0).
  LONG OnMatchFailed(const ref<PacketBase>& packet) override;

 private:
  std::mutex copyLock_;
  BYTE copy_[kCopySize] = {};  // the first bytes of the packet under test
  size_t copied_ = 0;
};
