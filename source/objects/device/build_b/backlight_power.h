// The power devices of build B's screen and audio codec: both are kept at
// full power for the life of the process, as the backlight controller is
// made. On Linux each is a sysfs attribute written in place:
//
//   the screen   <backlight folder>/bl_power = "0" (unblanked), the folder
//                the backlight controller drives (backlight.h)
//   the codec    <device folder>/power/control = "on" (never suspended at
//                run time), the folder named by "Codec_Device"
//
// Threads: any thread.
#pragma once

#include <string>

namespace build_b {

// Writes `text` into the existing attribute at `path` (never created);
// false when it does not open or the write fails. With the service doubles
// on (platform/device/doubles/service_doubles.h) a path below /sys is
// looked for in their scratch root.
bool WriteDeviceAttribute(const std::string& path, const std::string& text);

// The screen's and the codec's power devices at full power, each where the
// panel has it; answers how many were written.
int PowerUpDevices(const std::string& backlightFolder, const std::string& codecFolder);

// The same for the folders the settings name.
int PowerUpDevicesFromSettings();

}  // namespace build_b
