/*
 * Holds the display controller set-up of each known panel model and turns a row's five controller
 * words into the byte block that is written to the panel.
 */
#include "devicelink/deploy/display_modes.h"

#include <strings.h>

namespace devicelink {

namespace {

const DisplayMode kDisplayModes[] = {
    {"RZM2-L", 480, 272, 0, {0x003008F8, 0x0002A1DF, 0x0303250F, 0x0470FF03, 0}},
    {"RZM2-P", 480, 272, 1, {0x003008F8, 0x0002A1DF, 0x0303250F, 0x0470FF03, 0}},
    {"RZM3", 640, 480, 0, {0x003008F8, 0x221EFE7F, 0x230A51DF, 0x0440FF01, 0}},
    {"RZM4", 800, 480, 0, {0x003008F8, 0x572FC31F, 0x1D1D0DDF, 0x0440FF02, 0x80000000}},
};

}  // namespace

const DisplayMode* FindDisplayMode(const std::string& panelType) {
  for (const DisplayMode& mode : kDisplayModes) {
    // Case-insensitive comparison through POSIX strcasecmp; the first matching row wins.
    if (::strcasecmp(mode.model, panelType.c_str()) == 0) return &mode;
  }
  return nullptr;
}

std::vector<std::uint8_t> ScreenModeBytes(const DisplayMode& mode) {
  std::vector<std::uint8_t> bytes;
  for (DWORD word : mode.lccr) {
    // Four bytes per word, low byte first; for example, 0x11223344 gives 44 33 22 11, and five
    // words give 20 bytes.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

}  // namespace devicelink
