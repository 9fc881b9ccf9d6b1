// The board driver: the panel's CPU module answers questions about itself
// and drives its own devices through a device node. It holds the
// bootloader's version (a 32-bit number, shown as "major.minor.0.build"),
// the panel's serial number and its box number on the network, and it
// switches the panel's three relays and its audio source (line or
// intercom).
//
//   platform::device::CBoardDriver board;          // "/dev/lumivane-board"
//   std::string text = platform::device::BootloaderVersionText(board.ReadBootloaderVersion());
//   std::optional<std::uint32_t> serial = board.ReadSerialNumber();
//   board.SetRelay(2, platform::device::RelayState::kOn);
//
// IBoardDriver is what the panel application and build B's members ask;
// CBoardDriver is the handle on the driver's node that answers it. Every
// request is answered "nothing" (or false) where there is no driver; the
// interface answers so for every member but the bootloader's version, so a
// double overrides only what it needs.
//
// Threads: any thread; a driver object may be shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::device {

// The control codes of the driver (device type 0x22, buffered, any access).
// The bootloader version: no input, a 4-byte answer.
inline constexpr unsigned long kBootloaderVersionCode = 0x222168;
// The serial number: no input, a 4-byte answer.
inline constexpr unsigned long kReadSerialNumberCode = 0x222144;
// Stores the box number: a 4-byte buffer, in and out.
inline constexpr unsigned long kWriteBoxNumberCode = 0x222148;
// The box number: no input, a 4-byte answer.
inline constexpr unsigned long kReadBoxNumberCode = 0x22214C;
// One relay: 8 bytes in, the relay's index (0 to 2) and its flag (1 on, 0 off).
inline constexpr unsigned long kSetRelayCode = 0x222150;
// The audio source: the flag itself (1 line, 0 intercom) is the argument.
inline constexpr unsigned long kSetAudioSourceCode = 0x222158;

inline constexpr char kDefaultBoardNode[] = "/dev/lumivane-board";
// The relays the board has, numbered from 0.
inline constexpr std::uint32_t kBoardRelayCount = 3;

enum class RelayState { kOff, kOn };
enum class AudioSource { kIntercom, kLine };

// The request the board driver receives for SetRelay.
struct RelayRequest {
  std::uint32_t index;
  std::uint32_t on;
};

class IBoardDriver {
 public:
  virtual ~IBoardDriver() = default;
  // The version number; nothing when there is no driver or it does not answer.
  virtual std::optional<std::uint32_t> ReadBootloaderVersion() = 0;
  // The panel's serial number; nothing when the driver does not answer.
  virtual std::optional<std::uint32_t> ReadSerialNumber() { return std::nullopt; }
  // The panel's box number; nothing when the driver does not answer.
  virtual std::optional<std::uint32_t> ReadBoxNumber() { return std::nullopt; }
  // Each answers whether the driver took the request.
  virtual bool WriteBoxNumber(std::uint32_t /*box*/) { return false; }
  virtual bool SetRelay(std::uint32_t /*index*/, RelayState /*state*/) { return false; }
  virtual bool SetAudioSource(AudioSource /*source*/) { return false; }
};

// The version as text: "%d.%d.0.%d" of the top byte, bits 16-23 and the
// low 16 bits (0x01020003 is "1.2.0.3"); "Unknown" for nothing or 0.
std::string BootloaderVersionText(std::optional<std::uint32_t> version);

// The driver behind a device node, opened (read and write, never created)
// for each request and closed again, so no handle outlives a call.
class CBoardDriver : public IBoardDriver {
 public:
  explicit CBoardDriver(std::string node = kDefaultBoardNode);
  std::optional<std::uint32_t> ReadBootloaderVersion() override;
  std::optional<std::uint32_t> ReadSerialNumber() override;
  std::optional<std::uint32_t> ReadBoxNumber() override;
  bool WriteBoxNumber(std::uint32_t box) override;
  bool SetRelay(std::uint32_t index, RelayState state) override;
  bool SetAudioSource(AudioSource source) override;

  const std::string& Node() const { return node_; }

 private:
  // One request on a fresh descriptor; false when the node does not open
  // or the driver refuses the code.
  bool Request(unsigned long code, void* argument) const;
  std::optional<std::uint32_t> ReadValue(unsigned long code) const;

  const std::string node_;
};

}  // namespace platform::device
