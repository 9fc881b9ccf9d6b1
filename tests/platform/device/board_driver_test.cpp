// The board driver: the bootloader version as text, and the Linux driver
// when its device node is missing or is not a driver at all: every request
// then answers nothing or false, so the callers fall back to their
// defaults.
#include "platform/device/board_driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_folder.h"

namespace {

using platform::device::BootloaderVersionText;

TEST(BoardDriverTest, VersionText) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> version;
    const char* text;
  } cases[] = {
      {"top byte, bits 16-23, low 16 bits", 0x01020003u, "1.2.0.3"},
      {"every field at its largest", 0xFFFFFFFFu, "255.255.0.65535"},
      {"bits 8-15 belong to the build number", 0x0A0B1234u, "10.11.0.4660"},
      {"a driver that answers 0", 0u, "Unknown"},
      {"no answer", std::nullopt, "Unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(BootloaderVersionText(c.version), c.text) << c.name;
}

TEST(BoardDriverTest, NoAnswerWithoutADriver) {
  test_support::TempFolder folder("lv-board");
  // No node at all.
  platform::device::CBoardDriver missing(folder.File("no-such-node"));
  EXPECT_FALSE(missing.ReadBootloaderVersion());
  // A node that is an ordinary file refuses the control code.
  std::ofstream(folder.File("plain-file")) << "not a driver";
  platform::device::CBoardDriver plain(folder.File("plain-file"));
  EXPECT_FALSE(plain.ReadBootloaderVersion());
  EXPECT_EQ(BootloaderVersionText(plain.ReadBootloaderVersion()), "Unknown");
}

TEST(BoardDriverTest, EveryRequestFailsWithoutADriver) {
  test_support::TempFolder folder("lv-board");
  std::ofstream(folder.File("plain-file")) << "not a driver";
  using platform::device::AudioSource;
  using platform::device::RelayState;
  for (const std::string& node : {folder.File("no-such-node"), folder.File("plain-file")}) {
    platform::device::CBoardDriver board(node);
    EXPECT_FALSE(board.ReadSerialNumber()) << node;
    EXPECT_FALSE(board.ReadBoxNumber()) << node;
    EXPECT_FALSE(board.WriteBoxNumber(7)) << node;
    EXPECT_FALSE(board.SetRelay(2, RelayState::kOn)) << node;
    EXPECT_FALSE(board.SetAudioSource(AudioSource::kLine)) << node;
  }
  // The plain file is left as it was: a request never writes to the node.
  std::ifstream in(folder.File("plain-file"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "not a driver");
}

}  // namespace
