/*
 * Each public request becomes one ioctl on a freshly opened node through Request. Reads go through
 * ReadValue into a 4-byte buffer, while writes pass a buffer, a struct or a bare flag. No
 * descriptor or state is kept between calls.
 */
#include "platform/device/board_driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace platform::device {

// Example: 0x0A0B1234 gives top byte 10, bits 16-23 11 and low 16 bits 4660, so "10.11.0.4660";
// bits 8-15 stay within the build part.
std::string BootloaderVersionText(std::optional<std::uint32_t> version) {
  if (!version || *version == 0) return "Unknown";
  const std::uint32_t v = *version;
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.0.%d", static_cast<int>(v >> 24),
                static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v & 0xFFFF));
  return text;
}

CBoardDriver::CBoardDriver(std::string node) : node_(std::move(node)) {}

bool CBoardDriver::Request(unsigned long code, void* argument) const {
  const int fd = ::open(node_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  // The descriptor is closed whatever ioctl returns, so no path keeps it open; errno from the
  // ioctl is not passed on.
  const int result = ::ioctl(fd, code, argument);
  ::close(fd);
  return result >= 0;
}

std::optional<std::uint32_t> CBoardDriver::ReadValue(unsigned long code) const {
  std::uint32_t value = 0;
  // On failure the zero in `value` is never returned, so an answer of 0 stays distinct from no
  // answer.
  if (!Request(code, &value)) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> CBoardDriver::ReadBootloaderVersion() {
  return ReadValue(kBootloaderVersionCode);
}

std::optional<std::uint32_t> CBoardDriver::ReadSerialNumber() { return ReadValue(kReadSerialNumberCode); }

std::optional<std::uint32_t> CBoardDriver::ReadBoxNumber() { return ReadValue(kReadBoxNumberCode); }

bool CBoardDriver::WriteBoxNumber(std::uint32_t box) {
  // The driver may write its answer back into the same buffer.
  std::uint32_t buffer = box;
  return Request(kWriteBoxNumberCode, &buffer);
}

bool CBoardDriver::SetRelay(std::uint32_t index, RelayState state) {
  RelayRequest request{index, state == RelayState::kOn ? 1u : 0u};
  return Request(kSetRelayCode, &request);
}

bool CBoardDriver::SetAudioSource(AudioSource source) {
  // The flag travels as the argument itself, not through a buffer.
  const std::uintptr_t flag = source == AudioSource::kLine ? 1 : 0;
  return Request(kSetAudioSourceCode, reinterpret_cast<void*>(flag));
}

}  // namespace platform::device
