// The fonts of this machine, as a program that chooses one by name needs
// them.
//
// Threads: the UI thread (the Application must exist).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

// A font family as the machine has it installed.
struct InstalledFontFamily {
  std::u16string name;
  bool fixedPitch = false;
};

// Every installed family, with its pitch.
std::vector<InstalledFontFamily> InstalledFontFamilies();

// Whether the listed name `listed` (an InstalledFontFamily's) is the
// family `family`, compared without case: a family that several foundries
// make is listed once per foundry, as "Family [Foundry]".
bool IsFontFamily(std::u16string_view listed, std::u16string_view family);

}  // namespace platform::ui
