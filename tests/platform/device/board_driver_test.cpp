// The board driver: the bootloader version as text, and the Linux driver
// when its device node is missing or is not a driver at all.
#include "platform/device/board_driver.h"

#include <gtest/gtest.h>

#include <fstream>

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
  platform::device::LinuxBoardDriver missing(folder.File("no-such-node"));
  EXPECT_FALSE(missing.ReadBootloaderVersion());
  // A node that is an ordinary file refuses the control code.
  std::ofstream(folder.File("plain-file")) << "not a driver";
  platform::device::LinuxBoardDriver plain(folder.File("plain-file"));
  EXPECT_FALSE(plain.ReadBootloaderVersion());
  EXPECT_EQ(BootloaderVersionText(plain.ReadBootloaderVersion()), "Unknown");
}

}  // namespace
