// Touch screen calibration: a configured program (a calibration screen
// such as "ts_calibrate") is run and waited for; it succeeded when it ended
// with status 0. With the service doubles on (service_doubles.h) the
// program is recorded, not run, and the calibration succeeds.
//
//   platform::device::ProgramTouchCalibration calibration("ts_calibrate");
//   std::string error;
//   bool calibrated = calibration.Calibrate(&error);
//
// Threads: any thread; Calibrate blocks its caller while the program runs.
#pragma once

#include <chrono>
#include <string>

#include "platform/device/run_command.h"

namespace platform::device {

class TouchCalibration {
 public:
  virtual ~TouchCalibration() = default;
  // True when the screen was calibrated; false, with the reason, otherwise.
  // `whileWaiting` ticks on the calling thread while the screen is up.
  virtual bool Calibrate(std::string* error, const WaitTick& whileWaiting) = 0;
};

class ProgramTouchCalibration : public TouchCalibration {
 public:
  // How long a calibration screen may wait for the user: generous, but a
  // screen that never ends (a program that hangs, a touch device that
  // never answers) does not hold the panel on it for ever. It is ended
  // then, and the calibration fails, saying so.
  static constexpr std::chrono::milliseconds kLongestCalibration{std::chrono::minutes(15)};

  // The command line (split into words, run without a shell); empty: no
  // calibration program, and every calibration fails.
  explicit ProgramTouchCalibration(std::string commandLine,
                                   std::chrono::milliseconds limit = kLongestCalibration);
  bool Calibrate(std::string* error, const WaitTick& whileWaiting = {}) override;

 private:
  const std::string commandLine_;
  const std::chrono::milliseconds limit_;
};

}  // namespace platform::device
