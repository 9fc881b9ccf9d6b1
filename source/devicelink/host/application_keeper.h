// Keeps the panel application from being left stopped by a deploy: a
// desktop's upgrade stops the application (the helper library's CeReapex)
// and starts it again at its end; when the desktop that stopped it goes
// away without starting it (its deploy cancelled, its link cut, the
// desktop closed), the host starts it again by itself, once a bounded wait
// has passed in which that desktop has not come back.
//
// A desktop is known by its address: a connection of the same address
// that pairs while the wait runs (a desktop that lost its link makes it
// again and goes on with its deploy) takes the stop over, and ends the
// wait. A start by any desktop, or a stop by another, ends what was kept.
//
// Threads: any (the connections' threads tell it what happens, the host's
// thread asks whether the start is due); the ticks are the process's.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/base/types.h"

namespace devicelink::host {

class ApplicationKeeper {
 public:
  explicit ApplicationKeeper(DWORD waitMs) : waitMs_(waitMs) {}

  // Connection `session` from `address` paired / ended (at the tick `now`).
  void SessionStarted(std::uint64_t session, std::uint32_t address);
  void SessionEnded(std::uint64_t session, DWORD now);
  // A deploy of connection `session` stopped the application.
  void Stopped(std::uint64_t session);
  // The application was started (by any desktop, or by the host).
  void Started();

  // Whether the host is to start the application now; true once for each
  // desktop that went away (what was kept ends then).
  bool Due(DWORD now);
  // The ticks until the start is due; none while nothing waits.
  std::optional<DWORD> UntilDue(DWORD now) const;

 private:
  const DWORD waitMs_;
  mutable std::mutex lock_;
  std::map<std::uint64_t, std::uint32_t> sessions_;  // paired connections and their addresses
  // The application stopped by a deploy and not started since: by the
  // connection `owner_` while it lives, else by a desktop of `address_`
  // gone since the tick `goneAt_`.
  bool stopped_ = false;
  std::uint64_t owner_ = 0;  // 0: gone
  std::uint32_t address_ = 0;
  DWORD goneAt_ = 0;
};

}  // namespace devicelink::host
