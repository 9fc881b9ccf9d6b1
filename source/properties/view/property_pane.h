// The property pane: the "Properties" pane of the editor layout. Its
// client is split into the property list (top) and a description of the
// selected property (bottom, 80 pixels high, formatted text in the normal
// colours, takes no input; it always describes the row selected now). The pane is the property host of the
// element selected on the edited page: the page editor gives it a handler for each new selection (SetHandler)
// and reloads it when the shown element changed on the page.
//
// Threads: the UI thread.
#pragma once

#include <QPointer>
#include <QSplitter>
#include <QTextBrowser>

#include "platform/com/ptr.h"
#include "platform/ui/window.h"
#include "properties/view/property_list_host.h"

struct IHTMLElement;

namespace properties::view {

class CPropertyPane : public platform::ui::Window, public CPropertyListHost {
 public:
  static constexpr int kDescriptionHeight = 80;

  CPropertyPane();
  ~CPropertyPane() override;

  // Builds the pane's windows inside `parent` (the frame's pane container
  // puts it under its title bar).
  bool Create(QWidget* parent);
  // The description view takes its 80 pixels (after the frame has restored
  // its own splitters).
  void LayoutChildren();

  // The element shown in the pane was resized on the page: the handler
  // rebuilds it. Without a handler nothing happens.
  void ForwardElementMoved();
  // The element of the current handler when it is bound to a page element.
  ComPtr<IHTMLElement> GetCurrentElement() const;

  QTextBrowser* descriptionView() const { return description_; }
  QSplitter* splitter() const { return splitter_; }

  HWND GetHostWindow() override { return hwnd(); }
  void RowSelected(int row) override;
  // After a fill the description is the selected row's (no row: none), and
  // the name column is as wide as its longest name (up to half the list).
  void EndFill(int selectRow, bool keepRows) override;
  bool ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, platform::LRESULT& result) override;

 protected:
  QWidget* HostWidget() const override { return widget(); }
  void ShowDescription(int row) override;
  bool ReplaysKeys() const override { return true; }
  bool AppliesSpinSteps() const override { return true; }

 private:
  QPointer<QSplitter> splitter_;
  QPointer<QTextBrowser> description_;
};

}  // namespace properties::view
