// The three filters built into the library, installed by the network
// handler before any page runs:
//
//   DefaultPacketFilters    handler's incoming list: decodes correct 8-byte
//                           frames and raises the network events
//                           (objects/link/decoders.h)
//   DefaultOutgoingFilters  handler's outgoing list: widens the join of every
//                           logical frame the panel sends by its area's
//                           linked joins and fixes its checksum
//   BlockLongExceptMe       the port's own incoming list: stops long frames
//                           not addressed to this panel, and short ones
//
// They have no script object and are never named or given a priority.
//
// Threads: the same filter object runs on several threads at once (the
// dispatch thread, every sending thread), so whatever one packet's run needs
// lives in that run, never in the filter.
#pragma once

#include "objects/link/decoders.h"
#include "objects/link/filters.h"

class DefaultPacketFilters final : public FilterBase {
 public:
  // With the default reset-window timer.
  DefaultPacketFilters();
  // With reset-window timers from `makeTimer` (tests fire their own).
  explicit DefaultPacketFilters(OneShotTimerFactory makeTimer);

  // Enabled: the decoders' Match, then (when it applies) their OnMatch,
  // the two steps sharing the decode of this one call. A frame no decoder
  // applies to goes on (OnMatchFailed: 0).
  LONG FilterPacket(const ref<PacketBase>& packet) override;

  NetworkDecoders& Decoders() { return decoders_; }

 private:
  NetworkDecoders decoders_;
};

class DefaultOutgoingFilters final : public FilterBase {
 public:
  DefaultOutgoingFilters() = default;

  // Never matches, so never consumes. A logical (0x1C) frame of at least 8
  // bytes is rewritten in place, in one step under the packet's lock: byte
  // 6 widened by the area's linked joins, byte 7 the checksum of bytes 0 to
  // 6 (recomputed whether or not the join changed), then decoded again.
  // Shorter frames and other kinds pass untouched.
  bool Match(const ref<PacketBase>& packet) override;
};

class BlockLongExceptMe final : public FilterBase {
 public:
  BlockLongExceptMe() = default;

  // Long (0xAC) frames, and physical (0x5C) frames carrying the network
  // reset codes for this panel.
  bool Match(const ref<PacketBase>& packet) override;
  // Blocks (1) a matched frame shorter than 8 bytes, and a long frame unless
  // its third byte has the top bit set and one of its two address positions
  // carries 0xCF with this panel's address. Lets everything else pass.
  LONG OnMatch(const ref<PacketBase>& packet) override;
};
