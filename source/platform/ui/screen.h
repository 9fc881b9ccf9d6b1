// The screen the windows appear on.
//
// Threads: the UI thread.
#pragma once

namespace platform::ui {

// The primary screen's size in pixels; false (and nothing written) when
// there is no screen, or no Application yet.
bool PrimaryScreenSize(int* width, int* height);

}  // namespace platform::ui
