#include "devicelink/host/application_keeper.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/files/files.h"

namespace devicelink::host {

namespace {

// The kept stop: one line, "stopped <seconds since 1970, UTC> <address>...",
// the addresses (IPv4, network order, as decimal numbers) those of the
// desktops that stopped it.
constexpr char kStopWord[] = "stopped";
constexpr std::size_t kMaxStopFileBytes = 4096;

std::string MomentText(long long seconds) {
  const time_t moment = static_cast<time_t>(seconds);
  tm parts{};
  char text[64] = {};
  if (!::gmtime_r(&moment, &parts) || ::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
    return "an unknown moment";
  return text;
}

}  // namespace

void ApplicationKeeper::KeepStopsIn(const std::string& path, DWORD now, std::string* kept) {
  std::lock_guard<std::mutex> hold(lock_);
  stopFile_ = path;
  kept->clear();
  // Read as a regular file only, without waiting on whatever lies there.
  std::string text;
  if (platform::ReadWholeFile(path, &text, kMaxStopFileBytes)) return;
  std::istringstream line(text);
  std::string word;
  long long moment = 0;
  if (!(line >> word) || word != kStopWord) return;
  *kept = line >> moment ? MomentText(moment) : std::string("an unknown moment");
  // The old host's end ended the links of the desktops that stopped it:
  // their last word, as any end of a link.
  stopped_ = true;
  holders_.clear();
  for (unsigned long long address = 0; line >> address;) {
    if (address <= 0xFFFFFFFFull) holders_.insert(static_cast<std::uint32_t>(address));
  }
  heardAt_ = now;
}

void ApplicationKeeper::KeepStop() {
  if (stopFile_.empty()) return;
  if (!stopped_) {
    ::unlink(stopFile_.c_str());
    return;
  }
  WriteStop(holders_);
}

void ApplicationKeeper::WriteStop(const std::set<std::uint32_t>& holders) {
  std::string line = std::string(kStopWord) + " " + std::to_string(static_cast<long long>(::time(nullptr)));
  for (std::uint32_t address : holders) line += " " + std::to_string(address);
  // A stop that cannot be kept is still kept by this host.
  platform::AtomicWriteFile(stopFile_, line + "\n", 0600);
}

void ApplicationKeeper::Stopping(std::uint64_t session) {
  std::lock_guard<std::mutex> hold(lock_);
  if (stopFile_.empty()) return;
  const auto found = sessions_.find(session);
  std::set<std::uint32_t> holders = holders_;
  holders.insert(found == sessions_.end() ? 0 : found->second.address);
  WriteStop(holders);
}

void ApplicationKeeper::StopFailed() {
  std::lock_guard<std::mutex> hold(lock_);
  KeepStop();
}

void ApplicationKeeper::SessionStarted(std::uint64_t session, std::uint32_t address) {
  std::lock_guard<std::mutex> hold(lock_);
  sessions_[session].address = address;
}

void ApplicationKeeper::SessionEnded(std::uint64_t session, DWORD now) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  // The stopping desktop's link ending is its last word: the wait for it
  // to come back runs from here.
  if (stopped_ && holders_.count(found->second.address)) Heard(now);
  sessions_.erase(found);
}

void ApplicationKeeper::Serving(std::uint64_t session, DWORD now) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  found->second.serving = true;
  found->second.servingSince = now;
}

void ApplicationKeeper::Served(std::uint64_t session, DWORD now) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  found->second.serving = false;
  if (stopped_ && holders_.count(found->second.address)) Heard(now);
}

void ApplicationKeeper::Stopped(std::uint64_t session, DWORD now) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = sessions_.find(session);
  if (!stopped_) {
    holders_.clear();
    heardAt_ = now;
  }
  stopped_ = true;
  holders_.insert(found == sessions_.end() ? 0 : found->second.address);
  Heard(now);
  KeepStop();
}

void ApplicationKeeper::Started() {
  std::lock_guard<std::mutex> hold(lock_);
  stopped_ = false;
  KeepStop();
}

void ApplicationKeeper::Heard(DWORD now) {
  // The latest word counts (the connections' threads tell in any order).
  if (static_cast<std::int32_t>(now - heardAt_) > 0) heardAt_ = now;
}

void ApplicationKeeper::StartFailed(DWORD now) {
  std::lock_guard<std::mutex> hold(lock_);
  if (stopped_) return;  // a desktop stopped it again meanwhile
  stopped_ = true;
  holders_.clear();
  heardAt_ = now;
}

bool ApplicationKeeper::DesktopServed(DWORD now) const {
  return std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
    return entry.second.serving && holders_.count(entry.second.address) != 0 &&
           now - entry.second.servingSince < requestLimitMs_;
  });
}

bool ApplicationKeeper::Due(DWORD now) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!stopped_ || DesktopServed(now) || now - heardAt_ < waitMs_) return false;
  stopped_ = false;
  return true;
}

std::optional<DWORD> ApplicationKeeper::UntilDue(DWORD now) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!stopped_) return std::nullopt;
  if (DesktopServed(now)) return waitMs_;
  const DWORD waited = now - heardAt_;
  return waited >= waitMs_ ? 0 : waitMs_ - waited;
}

}  // namespace devicelink::host
