// Keeps the panel application from being left stopped by a deploy: a
// desktop's upgrade stops the application (the helper library's CeReapex)
// and starts it again at its end; when the desktop that stopped it goes
// away without starting it (its deploy cancelled, its link cut, the
// desktop closed), or says nothing for the wait (a dialog left open on its
// end or on a question), the host starts it again by itself, once the wait
// has passed without a word from that desktop.
//
// A desktop is known by its address: every request of a connection of that
// address (a desktop that lost its link makes it again and goes on with
// its deploy) is a word from it, and while one of its requests is being
// carried out (the installer unpacking) the wait does not run. Desktops
// that stop it one after the other (two deploys at once) all hold it: the
// wait runs once none of them has said a word. A start by any desktop ends
// what was kept.
//
// A request is taken to be under way for at most the request limit: one
// still running after it is stuck (the desktop gave up waiting for it long
// ago), and no longer holds the wait.
//
// A stop outlives the host that saw it: kept in a file (KeepStopsIn), a
// host started after a crash, a kill or a restart of its unit finds it,
// and starts the application again once the wait has passed from its own
// start (the end of the old host ended every desktop's link), unless a
// desktop starts it, or stops it again, first.
//
// Threads: any (the connections' threads tell it what happens, the host's
// thread asks whether the start is due); the ticks are the process's.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/base/types.h"

namespace devicelink::host {

class ApplicationKeeper {
 public:
  static constexpr DWORD kNoRequestLimit = 0xFFFFFFFFu;
  explicit ApplicationKeeper(DWORD waitMs, DWORD requestLimitMs = kNoRequestLimit)
      : waitMs_(waitMs), requestLimitMs_(requestLimitMs) {}

  // Keeps every stop in the file `path` from now on (written through a
  // temporary file renamed over it, removed at the start), and takes the
  // stop a host before this one kept there as a desktop's whose link ended
  // at the tick `now`. The text of the moment it kept, for the log, in
  // `*kept` (empty when there was none).
  void KeepStopsIn(const std::string& path, DWORD now, std::string* kept);

  // Connection `session` from `address` paired / ended (at the tick `now`).
  void SessionStarted(std::uint64_t session, std::uint32_t address);
  void SessionEnded(std::uint64_t session, DWORD now);
  // A request of connection `session` is being carried out from / was
  // carried out at the tick `now`.
  void Serving(std::uint64_t session, DWORD now);
  void Served(std::uint64_t session, DWORD now);
  // A deploy of connection `session` is about to stop the application: the
  // stop is kept before it is made (it lasts as long as the application
  // takes to close, and the host may end meanwhile), so that the next host
  // starts the application again. Then either it stopped the application
  // (at `now`), or it could not, and what is kept is as before.
  void Stopping(std::uint64_t session);
  void Stopped(std::uint64_t session, DWORD now);
  void StopFailed();
  // The application was started (by any desktop, or by the host).
  void Started();
  // The host's own start (Due) failed at the tick `now`: it is due again
  // once the wait has passed.
  void StartFailed(DWORD now);

  // Whether the host is to start the application now; true once for each
  // stop that the desktop left (what was kept ends then).
  bool Due(DWORD now);
  // The ticks until the start is due, were nothing more heard; none while
  // nothing waits.
  std::optional<DWORD> UntilDue(DWORD now) const;

 private:
  struct Session {
    std::uint32_t address = 0;
    bool serving = false;
    DWORD servingSince = 0;  // the tick the request under way came
  };
  // Whether a request of a stopping desktop is being carried out, and not
  // for longer than the request limit.
  bool DesktopServed(DWORD now) const;
  // The kept stop written (the application stopped) or removed.
  void KeepStop();
  // The stop written, made by the desktops at `holders`.
  void WriteStop(const std::set<std::uint32_t>& holders);
  // A word from a stopping desktop at the tick `now`.
  void Heard(DWORD now);

  const DWORD waitMs_;
  const DWORD requestLimitMs_;
  mutable std::mutex lock_;
  std::string stopFile_;                       // empty: stops are not kept
  std::map<std::uint64_t, Session> sessions_;  // paired connections
  // The application stopped by deploys of the desktops at `holders_` and
  // not started since; the last word from any of them at the tick
  // `heardAt_`.
  bool stopped_ = false;
  std::set<std::uint32_t> holders_;
  DWORD heardAt_ = 0;
};

}  // namespace devicelink::host
