// The main frame's windows: its layout (the runtime view alone, or the
// editor's menus, tool bar, splitters and panes) with the runtime view in
// the page area, the frame's size around the panel's page and its place on
// the screen, the close routine, the frame's own commands of the menus and
// the message filter.
#include "frame/main_frame.h"
#include "frame/main_frame_host.h"
#include "frame/registered_messages.h"
#include "platform/ui/message_box.h"
#include "platform/ui/modal.h"

// ---------------------------------------------------------------- the layout

bool CMainFrame::BuildLayout() {
  layoutHost_ = std::make_unique<LayoutHost>(this);
  layout_ = std::make_unique<CFrameLayout>(*window_, *settings_, *layoutHost_);
  if (!layout_->Build(editorLayout_ ? FrameLayoutKind::kEditor : FrameLayoutKind::kRuntime)) return false;
  if (IsPanelBuild()) layout_->SetAccelerators(PanelAcceleratorResource());
  // Every text line reaches the pane from here on; the log lets it have
  // them only in the editor layout.
  if (layout_->IsEditorLayout()) log_.SetLogPane(layout_->LogPane().Writer());
  // The page engine's own view is the default.
  if (!options_.pageViews) options_.pageViews = DefaultPageViewFactory();
  view_ = options_.pageViews(layout_->PageArea(), PageBounds());
  if (view_) runtimePage_ = std::make_unique<BrowserPageView>(view_.get());
  // The page editor's view beside it, hidden until edit mode, and its
  // property pane.
  if (shell_ && layout_->IsEditorLayout()) shell_->BuildWindows(*layout_, PageBounds());
  return true;
}

RECT CMainFrame::PageBounds() const {
  RECT bounds{};
  if (layout_ && layout_->PageArea().IsWindow()) {
    const QSize area = layout_->PageArea().geometry().size();
    bounds.right = area.width();
    bounds.bottom = area.height();
  }
  return bounds;
}

bool CMainFrame::PreTranslateMessage(platform::MSG& msg) {
  // The shared messages of other programs arrive from the bus as thread
  // messages; the frame answers them as if they had been sent to it.
  if (!msg.hwnd && msg.message == Lumivane_Restart_App) {
    // Coalesced with those asked for here (a program that asks a thousand
    // times restarts the project once).
    if (hwnd()) PostRestartOnce(hwnd(), *restartPosted_);
    return true;
  }
  if (!msg.hwnd && (msg.message == Lumivane_Shutdown_Nicely || msg.message == Lumivane_KillApp)) {
    platform::LRESULT ignored = 0;
    ProcessWindowMessage(msg.message, msg.wParam, msg.lParam, ignored);
    return true;
  }
  // The page windows, the accelerators and the page shown.
  return layout_ && layout_->PreTranslateMessage(msg);
}

bool CMainFrame::OnIdle() {
  // Elements inserted or pasted since get their edit behaviours, and the
  // property pane follows the edited page.
  if (shell_) shell_->OnIdle();
  return layout_ && layout_->OnIdle();
}

// ---------------------------------------------------------------- size and place

RECT CMainFrame::ComputeFrameRect(const RECT& start) const {
  const FrameSizing sizing = SizingFromSettings(*settings_, editorLayout_, placement_.FitOnce());
  const QRect rect = ::ComputeFrameRect(QRect(start.left, start.top, 0, 0), sizing);
  RECT out{};
  out.left = rect.x();
  out.top = rect.y();
  out.right = rect.x() + rect.width();
  out.bottom = rect.y() + rect.height();
  return out;
}

void CMainFrame::FitFrameToPanel() {
  if (!window_ || !window_->IsWindow()) return;
  placement_.FitFrameToPanel(*window_, *settings_, layout_.get());
}

void CMainFrame::OnClose() {
  if (!window_) return;
  // A close asked for while a box or dialog runs (the memory watch's, a
  // close from outside): the window must outlive the box, which runs on
  // the stack below. The boxes end as cancelled, and the close comes once
  // they have returned.
  if (platform::ui::ModalLoopDepth() > 0) {
    platform::ui::EndModalLoops();
    // By its handle, which comes to nothing once the window is gone.
    const platform::HWND window = hwnd();
    platform::ui::WhenNoModalLoop([window] { platform::ui::PostMessage(window, platform::WM_CLOSE, 0, 0); });
    return;
  }
  // The panel keeps no position: the window just goes, and its end
  // leaves the display lit (OnDestroy).
  if (IsPanelBuild()) {
    window_->Destroy();
    return;
  }
  // The position, then (editor layout) the way out of edit mode, which the
  // user may refuse (a close without questions keeps unsaved changes as a
  // recovery copy instead), and the splitters, then the display left lit.
  if (layoutHost_ && !placement_.OnClose(*layoutHost_)) return;
  if (!layoutHost_) UserActivity();
  window_->Destroy();
}

// ---------------------------------------------------------------- commands

bool CMainFrame::OnCommand(UINT id) {
  if (id == ID_FILE_IGNORED) return true;
  switch (id) {
    case ID_APP_EXIT:
      platform::ui::PostMessage(hwnd(), platform::WM_CLOSE, 0, 0);
      return true;
    case ID_FILE_RESTART:
      Restart();
      return true;
    case ID_FILE_OPENPROJECT: {
      if (!options_.chooseFolder) {
        NotAvailable(u"Open Existing Project");
        return true;
      }
      // The page edited now is saved or given up, and closed, first.
      if (shell_ && !shell_->CloseEditedPage()) return true;
      const std::optional<std::u16string> folder = options_.chooseFolder(projectFolder_);
      if (folder && !folder->empty()) OpenProject(*folder);
      return true;
    }
    default:
      break;
  }
  // The page editor's commands (insert, save, clipboard, edit mode, the
  // property pane), the dialogs and the deploy: the desktop shell's; a page
  // editor's command that nobody has is not built yet.
  if (shell_ && shell_->OnCommand(id)) return true;
  if (CommandTargetOf(id) == CommandTarget::kPageEditor) NotAvailable(u"This command");
  return true;
}

void CMainFrame::NotAvailable(const std::u16string& what) {
  const std::u16string text = what + u" is not available in this version.";
  Log(text);
  platform::ui::MessageBox(hwnd(), text, LoadResourceString(IDR_MAINFRAME),
                           platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
}
