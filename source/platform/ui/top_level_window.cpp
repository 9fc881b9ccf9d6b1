/*
 * Creates a parentless WindowWidget, which makes it a top-level window. Title, border flags, icon,
 * full-screen state, size and place are set on that widget, and each call does nothing until
 * Create has attached it.
 */
#include "platform/ui/top_level_window.h"

#include <QIcon>
#include <QPixmap>
#include <QString>

#include "platform/ui/image_resources.h"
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

void TopLevelWindow::SetBorder(Border border) {
  QWidget* w = widget();
  if (!w) return;
  Qt::WindowFlags flags = Qt::Window;
  // setWindowFlags replaces every flag. kNoCaption asks only for the bare window, and kNone drops
  // the frame too.
  if (border != Border::kStandard) flags |= Qt::CustomizeWindowHint;
  if (border == Border::kNone) flags |= Qt::FramelessWindowHint;
  w->setWindowFlags(flags);
}

void TopLevelWindow::SetIcon(UINT id) {
  if (QWidget* w = widget()) w->setWindowIcon(QIcon(QPixmap::fromImage(LoadImageResource(id))));
}

void TopLevelWindow::SetFullScreen(bool fullScreen) {
  QWidget* w = widget();
  // Asking for the state the window is already in changes nothing.
  if (!w || fullScreen == w->isFullScreen()) return;
  if (w->isHidden()) {
    // A hidden window only has its state marked, so it stays hidden and takes that state when
    // shown.
    w->setWindowState(fullScreen ? w->windowState() | Qt::WindowFullScreen
                                 : w->windowState() & ~Qt::WindowFullScreen);
  } else if (fullScreen) {
    w->showFullScreen();
  } else {
    w->showNormal();
  }
}

bool TopLevelWindow::IsFullScreen() const { return widget() && widget()->isFullScreen(); }

void TopLevelWindow::ShowFullScreen() {
  if (QWidget* w = widget()) w->showFullScreen();
}

void TopLevelWindow::SetFixedSize(int width, int height) {
  if (QWidget* w = widget()) w->setFixedSize(width, height);
}

void TopLevelWindow::MoveTo(int x, int y) {
  if (QWidget* w = widget()) w->move(x, y);
}

}  // namespace platform::ui
