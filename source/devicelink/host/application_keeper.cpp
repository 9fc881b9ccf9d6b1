#include "devicelink/host/application_keeper.h"

namespace devicelink::host {

void ApplicationKeeper::SessionStarted(std::uint64_t session, std::uint32_t address) {
  std::lock_guard<std::mutex> hold(lock_);
  sessions_[session] = address;
  // The desktop that stopped the application is back (its link made again):
  // its deploy goes on, and it starts the application itself.
  if (stopped_ && owner_ == 0 && address == address_) owner_ = session;
}

void ApplicationKeeper::SessionEnded(std::uint64_t session, DWORD now) {
  std::lock_guard<std::mutex> hold(lock_);
  sessions_.erase(session);
  if (!stopped_ || owner_ != session) return;
  // Another link of the same desktop takes the stop over; else the wait
  // for it to come back begins.
  owner_ = 0;
  for (const auto& [other, address] : sessions_) {
    if (address == address_) {
      owner_ = other;
      return;
    }
  }
  goneAt_ = now;
}

void ApplicationKeeper::Stopped(std::uint64_t session) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = sessions_.find(session);
  stopped_ = true;
  owner_ = session;
  address_ = found == sessions_.end() ? 0 : found->second;
}

void ApplicationKeeper::Started() {
  std::lock_guard<std::mutex> hold(lock_);
  stopped_ = false;
}

bool ApplicationKeeper::Due(DWORD now) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!stopped_ || owner_ != 0 || now - goneAt_ < waitMs_) return false;
  stopped_ = false;
  return true;
}

std::optional<DWORD> ApplicationKeeper::UntilDue(DWORD now) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!stopped_ || owner_ != 0) return std::nullopt;
  const DWORD waited = now - goneAt_;
  return waited >= waitMs_ ? 0 : waitMs_ - waited;
}

}  // namespace devicelink::host
