// The display controller set-up of each panel model, written after a
// deploy to panels of system version 5: the screen size and rotation go to
// the display driver's registry, the five controller words (0: not
// written) to the driver through the helper library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace devicelink {

struct DisplayMode {
  const char* model;
  DWORD cxScreen, cyScreen, rotation;
  DWORD lccr[5];
};

// The row of a panel type, ignoring letter case; null for any other type
// ("Custom", "Fullscreen", ...).
const DisplayMode* FindDisplayMode(const std::string& panelType);
// The 20 bytes of CeSetScreenMode: the five words, little-endian.
std::vector<std::uint8_t> ScreenModeBytes(const DisplayMode& mode);

constexpr const char16_t* kDisplayConfigKey = u"Drivers\\Display\\PXA27x\\Config";

}  // namespace devicelink
