// A board driver double that records every request, in order, and answers
// with the values a test gives it. `present = false` stands for a panel
// without the driver: every request then fails as the Linux driver's do
// without its node (and is still recorded).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/board_driver.h"

namespace platform::device {

class RecordingBoardDriver final : public IBoardDriver {
 public:
  struct Call {
    unsigned long code;
    std::uint32_t first = 0;   // the value, relay index or flag sent
    std::uint32_t second = 0;  // the relay's flag
    bool operator==(const Call& other) const {
      return code == other.code && first == other.first && second == other.second;
    }
  };

  explicit RecordingBoardDriver(bool present = true) : present_(present) {}

  // Set before use.
  std::uint32_t serialNumber = 0;
  std::uint32_t boxNumber = 0;
  std::uint32_t bootloaderVersion = 0;

  std::optional<std::uint32_t> ReadBootloaderVersion() override {
    Record({kBootloaderVersionCode});
    return Answer(bootloaderVersion);
  }
  std::optional<std::uint32_t> ReadSerialNumber() override {
    Record({kReadSerialNumberCode});
    return Answer(serialNumber);
  }
  std::optional<std::uint32_t> ReadBoxNumber() override {
    Record({kReadBoxNumberCode});
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_) return std::nullopt;
    return boxNumber;
  }
  bool WriteBoxNumber(std::uint32_t box) override {
    Record({kWriteBoxNumberCode, box});
    std::lock_guard<std::mutex> lock(mutex_);
    if (present_) boxNumber = box;
    return present_;
  }
  bool SetRelay(std::uint32_t index, RelayState state) override {
    Record({kSetRelayCode, index, state == RelayState::kOn ? 1u : 0u});
    return present_;
  }
  bool SetAudioSource(AudioSource source) override {
    Record({kSetAudioSourceCode, source == AudioSource::kLine ? 1u : 0u});
    return present_;
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  void Record(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::optional<std::uint32_t> Answer(std::uint32_t value) const {
    if (!present_) return std::nullopt;
    return value;
  }

  const bool present_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace platform::device
