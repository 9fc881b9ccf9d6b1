// A pane container: a title bar with a close button above one client
// window (the frame's "Properties" pane).
//
// The close button sends WM_COMMAND (ID_PANE_CLOSE, BN_CLICKED, the
// container's handle) to the command target, which decides what closing
// means; the container itself stays as it is.
//
// Threads: the UI thread.
#pragma once

#include <QPointer>
#include <string>
#include <string_view>

#include "platform/ui/window.h"

class QLabel;
class QToolButton;

namespace platform::ui {

class PaneContainer : public Window {
 public:
  // Longer titles are cut to this many characters.
  static constexpr size_t kMaxTitle = 80;

  ~PaneContainer() override;

  bool Create(Window& parent, std::u16string_view title, HWND commandTarget);
  void SetTitle(std::u16string_view title);
  std::u16string Title() const;

  // Puts `client` (may be null) under the title bar, filling the rest; its
  // window becomes a child of the container.
  void SetClient(Window* client);
  Window* Client() const { return clientWidget_ ? client_ : nullptr; }
  // The area below the title bar, in the container's coordinates.
  QRect ClientRect() const;

  // Presses the close button as a person would.
  void ClickClose();

  void UpdateLayout();

 private:
  HWND target_ = nullptr;
  QPointer<QWidget> titleBar_;
  QPointer<QLabel> titleLabel_;
  QPointer<QToolButton> closeButton_;
  Window* client_ = nullptr;
  QPointer<QWidget> clientWidget_;
};

}  // namespace platform::ui
