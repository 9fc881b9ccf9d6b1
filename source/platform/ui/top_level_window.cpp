#include "platform/ui/top_level_window.h"

#include <QString>

#include "platform/ui/qt_text.h"
#include "platform/ui/window_widget.h"

namespace platform::ui {

bool TopLevelWindow::Create(std::u16string_view title, int x, int y, int width, int height) {
  auto* widget = new WindowWidget(this, nullptr);
  widget->setWindowTitle(ToQString(title));
  widget->setGeometry(x, y, width, height);
  return Attach(widget);
}

void TopLevelWindow::SetTitle(std::u16string_view title) {
  if (widget()) widget()->setWindowTitle(ToQString(title));
}

void TopLevelWindow::SetFullScreen(bool fullScreen) {
  QWidget* w = widget();
  if (!w || fullScreen == w->isFullScreen()) return;
  if (fullScreen) {
    w->showFullScreen();
  } else {
    w->showNormal();
  }
}

bool TopLevelWindow::IsFullScreen() const { return widget() && widget()->isFullScreen(); }

}  // namespace platform::ui
