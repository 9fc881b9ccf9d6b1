#include "platform/device/board_driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace platform::device {

std::string BootloaderVersionText(std::optional<std::uint32_t> version) {
  if (!version || *version == 0) return "Unknown";
  const std::uint32_t v = *version;
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.0.%d", static_cast<int>(v >> 24),
                static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v & 0xFFFF));
  return text;
}

LinuxBoardDriver::LinuxBoardDriver(std::string node) : node_(std::move(node)) {}

std::optional<std::uint32_t> LinuxBoardDriver::ReadBootloaderVersion() {
  const int fd = ::open(node_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::uint32_t version = 0;
  const int result = ::ioctl(fd, kBootloaderVersionCode, &version);
  ::close(fd);
  if (result < 0) return std::nullopt;
  return version;
}

}  // namespace platform::device
