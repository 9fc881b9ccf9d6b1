/*
 * Decides, for each incoming 8-byte 0x5C frame with a correct short-frame checksum, whether it
 * arms or disarms the window, reboots the panel or asks the application to close, and then acts.
 * The constructor puts defaults in place of the missing services, so FilterPacket calls them
 * unchecked; only reboot may stay null. The armed flag is an atomic that FilterPacket sets and the
 * timer's expiry clears. The timer is made on the first arm, under timerMutex_.
 */
#include "objects/device/build_a/reset_window.h"

#include <unistd.h>

#include <string>

#include "objects/events/global_link.h"
#include "objects/global/module.h"
#include "objects/link/frames.h"
#include "platform/base/strings.h"
#include "platform/kernel/local_bus.h"

BuildAResetWindow::BuildAResetWindow(BuildAResetServices services) : services_(std::move(services)) {
  if (!services_.flushRegistry) services_.flushRegistry = [] { platform::device::PrepareForReboot(); };
  if (!services_.broadcast) {
    services_.broadcast = [](std::u16string_view name) {
      std::string error;
      if (platform::PostMessageToProcess(::getpid(), name, 0, 0, &error) < 0) {
        LogToGlobal(u"Reset window: the message " + std::u16string(name) + u" could not be sent: " +
                    platform::FromUtf8(error));
      }
    };
  }
  if (!services_.makeTimer) services_.makeTimer = MakeScheduledOneShotTimer;
  if (!services_.isOwnAddress) services_.isOwnAddress = IsOwnAddressOfGlobal;
}

BuildAResetWindow::~BuildAResetWindow() {
  std::unique_ptr<OneShotTimer> timer;
  {
    std::lock_guard<std::mutex> guard(timerMutex_);
    // The timer is moved out under the lock, so the wait for an expiry under way happens with
    // timerMutex_ released.
    timer = std::move(timer_);
  }
  timer.reset();  // stops it, waiting for an expiry under way
}

LONG BuildAResetWindow::FilterPacket(const ref<PacketBase>& packet) {
  if (!packet || !Enable()) return 0;
  BYTE b[8] = {};
  // A frame shorter than eight bytes, with a wrong checksum or with another first byte is passed
  // on (0).
  if (packet->GetBytes(b, sizeof b) != sizeof b || !ShortFrameChecksumOk(b, sizeof b) ||
      b[0] != kPhysicalFrameSync) {
    return 0;
  }
  if (b[3] == 1 && b[4] == 0x3E && (b[5] == 0 || b[5] == 1) && services_.isOwnAddress(0, b[2])) {
    if (b[5] == 1) {
      Arm();
    } else {
      armed_.store(false, std::memory_order_release);
      StopTimer();
    }
    return 1;
  }
  // StopTimer leaves armed_ as it is, so Armed() still tells whether the window was open when the
  // reset arrived.
  if (b[3] == 2 && b[4] == 0 && b[5] == 0 && b[6] == 0) {
    // The network reset: the decoders raise "Reset" after this.
    StopTimer();
    if (Armed()) ResetDevice();
    return 0;
  }
  if (b[3] == 2 && b[4] == 0x21 && b[5] == 0 && b[6] == 0 && Armed() && services_.isOwnAddress(0, b[2])) {
    StopTimer();
    // The application ends to be started again, as build B's does: a frame
    // on the line never leaves the panel without its application.
    services_.broadcast(kKillAppMessageName);
    return 1;
  }
  return 0;
}

void BuildAResetWindow::OnExpired() { armed_.store(false, std::memory_order_release); }

void BuildAResetWindow::Arm() {
  std::lock_guard<std::mutex> guard(timerMutex_);
  // A second arm frame restarts the same timer, so the window runs a full kResetWindowMs again
  // from that frame.
  if (!timer_) timer_ = services_.makeTimer([this] { OnExpired(); });
  armed_.store(true, std::memory_order_release);
  if (timer_) timer_->Start(kResetWindowMs);
}

void BuildAResetWindow::StopTimer() {
  std::lock_guard<std::mutex> guard(timerMutex_);
  if (timer_) timer_->Stop();
}

void BuildAResetWindow::ResetDevice() {
  // The hives are flushed even when no reboot service is set.
  services_.flushRegistry();
  if (!services_.reboot) {
    LogToGlobal(u"Reset window: the network reset asks for a reboot, and no reboot service is set");
    return;
  }
  std::string error;
  if (!services_.reboot->Reboot(&error)) {
    LogToGlobal(u"Reset window: the panel could not be rebooted: " + platform::FromUtf8(error));
  }
}
