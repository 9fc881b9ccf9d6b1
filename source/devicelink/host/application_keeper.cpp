#include "devicelink/host/application_keeper.h"

#include <algorithm>

namespace devicelink::host {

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

void ApplicationKeeper::Serving(std::uint64_t session) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = sessions_.find(session);
  if (found != sessions_.end()) found->second.serving = true;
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
}

void ApplicationKeeper::Started() {
  std::lock_guard<std::mutex> hold(lock_);
  stopped_ = false;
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

bool ApplicationKeeper::DesktopServed() const {
  return std::any_of(sessions_.begin(), sessions_.end(), [this](const auto& entry) {
    return entry.second.serving && holders_.count(entry.second.address) != 0;
  });
}

bool ApplicationKeeper::Due(DWORD now) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!stopped_ || DesktopServed() || now - heardAt_ < waitMs_) return false;
  stopped_ = false;
  return true;
}

std::optional<DWORD> ApplicationKeeper::UntilDue(DWORD now) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!stopped_) return std::nullopt;
  if (DesktopServed()) return waitMs_;
  const DWORD waited = now - heardAt_;
  return waited >= waitMs_ ? 0 : waitMs_ - waited;
}

}  // namespace devicelink::host
