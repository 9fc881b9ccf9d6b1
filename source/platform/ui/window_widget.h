// The widget behind the window layer's own windows: it hands Qt's events
// to its window as messages (WM_SIZE, WM_CLOSE) and hooks (painting,
// input). Other widgets (menus, splitters, dialogs) can be attached to a
// Window as they are.
#pragma once

#include <QWidget>

#include "platform/ui/window.h"

namespace platform::ui {

class WindowWidget : public QWidget {
 public:
  WindowWidget(Window* owner, QWidget* parent);
  ~WindowWidget() override;

  // The window stops hearing from the widget (it is being destroyed).
  void Detach() { owner_ = nullptr; }
  // True while an event handler of any such widget runs on this thread:
  // deleting a widget then (it, or its parent) must wait for the loop.
  static bool AnyBusy();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void Mouse(QMouseEvent* event, MouseEvent::Type type);
  void Key(QKeyEvent* event, KeyEvent::Type type);

  Window* owner_;
};

}  // namespace platform::ui
