// The runtime view the program makes by default.
#include "frame/main_frame.h"

std::function<std::unique_ptr<platform::html::BrowserView>(platform::ui::Window& parent, const RECT& bounds)>
DefaultPageViewFactory() {
  return [](platform::ui::Window& parent, const RECT& bounds) {
    return platform::html::BrowserView::Create(parent, bounds);
  };
}
