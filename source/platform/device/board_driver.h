// The board driver: the panel's CPU module answers questions about itself
// through a device node. The one question asked here is the bootloader's
// version, a 32-bit number, shown as "major.minor.0.build".
//
//   platform::device::LinuxBoardDriver board;          // "/dev/lumivane-board"
//   std::string text = platform::device::BootloaderVersionText(board.ReadBootloaderVersion());
//
// Threads: any thread; a driver object may be shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::device {

// The control code that asks for the bootloader version (no input, a
// 4-byte answer).
inline constexpr unsigned long kBootloaderVersionCode = 0x222168;
inline constexpr char kDefaultBoardNode[] = "/dev/lumivane-board";

class BoardDriver {
 public:
  virtual ~BoardDriver() = default;
  // The version number; nothing when there is no driver or it does not answer.
  virtual std::optional<std::uint32_t> ReadBootloaderVersion() = 0;
};

// The version as text: "%d.%d.0.%d" of the top byte, bits 16-23 and the
// low 16 bits (0x01020003 is "1.2.0.3"); "Unknown" for nothing or 0.
std::string BootloaderVersionText(std::optional<std::uint32_t> version);

// The driver behind a device node, opened (read and write, never created)
// for each question and closed again.
class LinuxBoardDriver : public BoardDriver {
 public:
  explicit LinuxBoardDriver(std::string node = kDefaultBoardNode);
  std::optional<std::uint32_t> ReadBootloaderVersion() override;

 private:
  const std::string node_;
};

}  // namespace platform::device
