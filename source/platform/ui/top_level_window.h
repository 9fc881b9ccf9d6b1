// A top-level window (the application's frame and its pop-ups). It is
// created hidden; WM_CLOSE that its handler leaves alone destroys it.
#pragma once

#include <string_view>

#include "platform/ui/window.h"

namespace platform::ui {

class TopLevelWindow : public Window {
 public:
  bool Create(std::u16string_view title, int x, int y, int width, int height);
  void SetTitle(std::u16string_view title);
  // Covers the whole screen without a frame, or goes back to the size it
  // had before.
  void SetFullScreen(bool fullScreen);
  bool IsFullScreen() const;
};

}  // namespace platform::ui
