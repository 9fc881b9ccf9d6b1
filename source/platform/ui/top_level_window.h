// A top-level window (the application's frame and its pop-ups). It is
// created hidden; WM_CLOSE that its handler leaves alone destroys it.
#pragma once

#include <string_view>

#include "platform/ui/window.h"

namespace platform::ui {

class TopLevelWindow : public Window {
 public:
  // What the window system draws around the window.
  enum class Border {
    kStandard,   // a caption with its buttons, a sizing border
    kNoCaption,  // no caption, no sizing border, no maximise box
    kNone,       // nothing at all
  };

  bool Create(std::u16string_view title, int x, int y, int width, int height);
  void SetTitle(std::u16string_view title);
  // Set before the window is shown (a shown window is hidden by the
  // change until it is shown again).
  void SetBorder(Border border);
  // The window's icon: image resource `id` (see image_resources.h).
  void SetIcon(UINT id);

  // Covers the whole screen without a frame, or goes back to the size it
  // had before. A hidden window stays hidden and does so when it is shown.
  void SetFullScreen(bool fullScreen);
  bool IsFullScreen() const;
  // Shows the window covering the whole screen and makes it the active
  // window.
  void ShowFullScreen();

  // Gives the window this size for good: the user cannot resize it.
  void SetFixedSize(int width, int height);
  // Moves the window's outer corner (its frame's, where the window system
  // draws one) to x, y and keeps its size. Move places the window's client
  // area instead.
  void MoveTo(int x, int y);
};

}  // namespace platform::ui
