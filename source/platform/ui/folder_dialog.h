// The standard dialog in which a person chooses a folder.
//
// Threads: the UI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::ui {

// Lets a person choose a folder, starting in `start` (a path; empty: where
// the dialog likes), over the active window. Nothing when the dialog is
// cancelled, and nothing at once where no person can answer (headless), so
// that nothing is ever chosen on anyone's behalf.
std::optional<std::u16string> ChooseFolder(std::u16string_view start);

}  // namespace platform::ui
