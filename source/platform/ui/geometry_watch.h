// Hears a window's moves or resizes as they happen, whatever widget the
// window has (a window's own handler hears WM_SIZE only where the layer
// made the widget itself), so that a frame can lay itself out again or
// remember where it stands.
//
//   GeometryWatch resizes(frame, GeometryWatch::Change::kResize,
//                         [&](const QRect&, bool) { layout.UpdateLayout(); });
//
// The callback gets the window's geometry and whether it is visible, as
// Window::geometry and Window::IsVisible answer them. A window that goes
// first is simply heard no more.
//
// Threads: the UI thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/window.h"

namespace platform::ui {

class GeometryWatch {
 public:
  enum class Change { kMove, kResize };
  using Callback = std::function<void(const QRect& geometry, bool visible)>;

  // Watches `window` from now on; a window without a widget is not
  // watched (IsWatching answers false).
  GeometryWatch(Window& window, Change change, Callback callback);
  ~GeometryWatch();
  GeometryWatch(const GeometryWatch&) = delete;
  GeometryWatch& operator=(const GeometryWatch&) = delete;

  bool IsWatching() const { return filter_ != nullptr; }

 private:
  class Filter;
  std::unique_ptr<Filter> filter_;
};

}  // namespace platform::ui
