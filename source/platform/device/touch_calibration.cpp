#include "platform/device/touch_calibration.h"

#include <vector>

#include "platform/device/run_command.h"

namespace platform::device {

ProgramTouchCalibration::ProgramTouchCalibration(std::string commandLine)
    : commandLine_(std::move(commandLine)) {}

bool ProgramTouchCalibration::Calibrate(std::string* error) {
  std::vector<std::string> words;
  if (!SplitCommandLine(commandLine_, &words, error)) return false;
  if (words.empty()) {
    if (error) *error = "No touch calibration program is configured";
    return false;
  }
  const CommandOutcome outcome = RunAndWait(words);
  if (outcome.Succeeded()) return true;
  if (error) *error = "The touch calibration program " + outcome.Describe(words);
  return false;
}

}  // namespace platform::device
