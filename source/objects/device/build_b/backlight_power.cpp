#include "objects/device/build_b/backlight_power.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "objects/device/build_b/registry_values.h"
#include "objects/panel/backlight.h"
#include "platform/base/strings.h"
#include "platform/device/doubles/service_doubles.h"

namespace build_b {

namespace {

constexpr char16_t kCodecDeviceName[] = u"Codec_Device";

}  // namespace

bool WriteDeviceAttribute(const std::string& path, const std::string& text) {
  // With the service doubles on (a test), an attribute below /sys is the
  // one in their scratch root, whatever folder the settings name.
  const std::string attribute = platform::device::ScratchRootPath(path);
  if (attribute.empty()) return false;
  // A device attribute, not a saved file: written in place (a sysfs file
  // cannot be replaced by a rename), and never created.
  const int fd = ::open(attribute.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t written;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  return written == static_cast<ssize_t>(text.size());
}

int PowerUpDevices(const std::string& backlightFolder, const std::string& codecFolder) {
  int written = 0;
  if (!codecFolder.empty() && WriteDeviceAttribute(codecFolder + "/power/control", "on\n")) ++written;
  if (!backlightFolder.empty() && WriteDeviceAttribute(backlightFolder + "/bl_power", "0\n")) ++written;
  return written;
}

int PowerUpDevicesFromSettings() {
  return PowerUpDevices(backlight_device::FindFolder(), platform::ToUtf8(ReadMachineText(kCodecDeviceName)));
}

}  // namespace build_b
