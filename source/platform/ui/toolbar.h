// A tool bar: a row of push buttons with small images and tool tips, each
// sending its command.
//
//   ToolBar bar;
//   bar.Create(frame, frame.hwnd(), {{57600, newImage}, {0, {}}, {57635, cutImage}},
//              [](UINT id) { return ToolTipText(id); });
//
// A click sends WM_COMMAND (the button's id, BN_CLICKED, the bar's handle)
// to the command target. Buttons never stay pressed or show a check.
//
// Threads: the UI thread.
#pragma once

#include <QImage>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace platform::ui {

struct ToolButton {
  UINT id = 0;   // 0: a separator
  QImage image;  // drawn at 16 x 16; a button without one shows its tool tip as text
};

class ToolBar : public Window {
 public:
  using ToolTipSource = std::function<std::u16string(UINT id)>;

  ~ToolBar() override;

  // A bar inside `parent`, not placed: a rebar or the parent's layout
  // places it. An empty tool tip leaves the button without one.
  bool Create(Window& parent, HWND commandTarget, const std::vector<ToolButton>& buttons,
              const ToolTipSource& toolTipOf);

  // The buttons in order, 0 for each separator.
  std::vector<UINT> ButtonIds() const;
  std::u16string ToolTip(UINT id) const;
  bool HasImage(UINT id) const;
  // Clicks the button as a person would; false when there is none.
  bool Click(UINT id);

 private:
  HWND target_ = nullptr;
};

}  // namespace platform::ui
