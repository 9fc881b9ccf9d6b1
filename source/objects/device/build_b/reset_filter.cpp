#include "objects/device/build_b/reset_filter.h"

#include <cstdio>
#include <string>

#include "objects/events/global_link.h"
#include "objects/link/frames.h"
#include "platform/base/strings.h"

namespace build_b {

namespace {

constexpr BYTE kArmOpcode = 0x01;
constexpr BYTE kArmCode = 0x3E;
constexpr BYTE kResetOpcode = 0x02;
constexpr BYTE kCloseCode = 0x21;

}  // namespace

ResetFilter::ResetFilter(std::shared_ptr<const Services> services) : services_(std::move(services)) {}

ResetFilter::~ResetFilter() {
  std::unique_ptr<OneShotTimer> timer;
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    timer = std::move(timer_);
  }
  // Destroying the timer stops it and waits for an expiry under way.
  timer.reset();
}

LONG ResetFilter::FilterPacket(const ref<PacketBase>& packet) {
  if (Enable() == 0 || !packet) return 0;
  BYTE b[kShortFrameLength] = {};
  const size_t count = packet->GetBytes(b, sizeof b);
  // The arm and disarm frames are read to byte 5, the others to byte 6: a
  // shorter frame is none of these, whatever the buffer held before.
  if (count < 6 || b[0] != kPhysicalFrameSync) return 0;
  const bool forMe = IsOwnAddressOfGlobal(0, b[2]);

  if (b[3] == kArmOpcode && b[4] == kArmCode && forMe) {
    if (b[5] == 1) {
      Arm();
      return 1;
    }
    if (b[5] == 0) {
      armed_.store(false, std::memory_order_release);
      StopWindow();
      return 1;
    }
    return 0;
  }
  if (count < 7 || b[3] != kResetOpcode || b[5] != 0 || b[6] != 0) return 0;
  if (b[4] == kCloseCode && forMe && Armed()) {
    StopWindow();
    if (services_->broadcast) services_->broadcast(kKillAppMessage);
    return 1;
  }
  if (b[4] == 0) {
    StopWindow();
    if (Armed()) RebootPanel();
  }
  return 0;
}

void ResetFilter::Arm() {
  std::lock_guard<std::mutex> lock(timerMutex_);
  if (!timer_) {
    OneShotTimerFactory make = services_->resetTimers ? services_->resetTimers : &MakeScheduledOneShotTimer;
    timer_ = make([this] { OnWindowExpired(); });
  } else {
    // An expiry under way finishes before the flag is set again.
    timer_->Stop();
  }
  armed_.store(true, std::memory_order_release);
  if (timer_) timer_->Start(kResetWindowMs);
}

void ResetFilter::StopWindow() {
  std::lock_guard<std::mutex> lock(timerMutex_);
  if (timer_) timer_->Stop();
}

void ResetFilter::OnWindowExpired() { armed_.store(false, std::memory_order_release); }

void ResetFilter::RebootPanel() {
  // The hives first, so nothing set before the reset is lost.
  platform::device::PrepareForReboot();
  if (!services_->reboot) return;
  std::string error;
  if (!services_->reboot->Reboot(&error))
    LogToGlobal(u"The panel could not reboot: " + platform::FromUtf8(error));
}

}  // namespace build_b
