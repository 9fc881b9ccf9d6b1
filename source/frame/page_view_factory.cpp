// The runtime view the program makes by default.
#include "frame/main_frame.h"

std::function<std::unique_ptr<platform::html::BrowserView>(platform::ui::Window& parent, const RECT& bounds)>
DefaultPageViewFactory() {
#if defined(LV_HAVE_HTML_HOST)
  return [](platform::ui::Window& parent, const RECT& bounds) {
    return platform::html::BrowserView::Create(parent, bounds);
  };
#else
  // Built without the page engine's view: the frame runs its projects
  // without pages.
  return nullptr;
#endif
}
