#include "platform/device/touch_calibration.h"

#include <vector>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/run_command.h"

namespace platform::device {

ProgramTouchCalibration::ProgramTouchCalibration(std::string commandLine, std::chrono::milliseconds limit)
    : commandLine_(std::move(commandLine)), limit_(limit) {}

bool ProgramTouchCalibration::Calibrate(std::string* error, const WaitTick& whileWaiting) {
  std::vector<std::string> words;
  if (!SplitCommandLine(commandLine_, &words, error)) return false;
  if (words.empty()) {
    if (error) *error = "No touch calibration program is configured";
    return false;
  }
  // A test: the calibration screen is recorded, not shown (it would take
  // the machine's screen and touch device and write its calibration file).
  if (ServiceDoublesOn()) return RecordServiceCall(kTouchCalibrationRecord, commandLine_, error);
  const CommandOutcome outcome = RunAndWait(words, limit_, whileWaiting);
  if (outcome.Succeeded()) return true;
  if (error) *error = "The touch calibration program " + outcome.Describe(words);
  return false;
}

}  // namespace platform::device
