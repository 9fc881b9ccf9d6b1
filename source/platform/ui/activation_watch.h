// Hears a top-level window become the active window of the application and
// stop being it, and for the latter whether the window that takes over is
// one of the watched window's own (a window it owns, at any depth: the
// keypad, a message box) or another program's or nobody's.
//
//   ActivationWatch watch(frame, [&](bool active, bool toOwnWindow) {
//     if (active) backlight.Start();
//     else if (!toOwnWindow) backlight.Stop();
//   });
//
// Threads: the UI thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/window.h"

namespace platform::ui {

class ActivationWatch {
 public:
  using Callback = std::function<void(bool active, bool toOwnWindow)>;

  // Watches `window` from now on; a window without a widget is not
  // watched (IsWatching answers false).
  ActivationWatch(Window& window, Callback callback);
  ~ActivationWatch();
  ActivationWatch(const ActivationWatch&) = delete;
  ActivationWatch& operator=(const ActivationWatch&) = delete;

  bool IsWatching() const { return filter_ != nullptr; }

 private:
  class Filter;
  std::unique_ptr<Filter> filter_;
};

}  // namespace platform::ui
