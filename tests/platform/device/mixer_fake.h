// A mixer double: keeps the volume it was given, records every setting,
// and can be told to refuse.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/mixer.h"

namespace platform::device {

class FakeMixer final : public Mixer {
 public:
  bool refuse = false;  // set before use

  bool SetVolume(std::uint32_t leftRight, std::string* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.push_back(leftRight);
    if (refuse) {
      if (error) *error = "the mixer refused";
      return false;
    }
    volume_ = leftRight;
    return true;
  }
  std::optional<std::uint32_t> GetVolume() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse) return std::nullopt;
    return volume_;
  }

  std::vector<std::uint32_t> Settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t volume_ = 0;
  std::vector<std::uint32_t> settings_;
};

}  // namespace platform::device
