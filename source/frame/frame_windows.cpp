// The main frame's windows: its layout (the runtime view alone, or the
// editor's menus, tool bar, splitters and panes) with the runtime view in
// the page area, the frame's size around the panel's page and its place on
// the screen, the close routine, the commands of the menus and the message
// filter.
#include "frame/about_dialog.h"
#include "frame/main_frame.h"
#include "frame/main_frame_host.h"
#include "frame/registered_messages.h"
#include "platform/ui/message_box.h"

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
  if (!msg.hwnd && (msg.message == Lumivane_Restart_App || msg.message == Lumivane_Shutdown_Nicely ||
                    msg.message == Lumivane_KillApp)) {
    platform::LRESULT ignored = 0;
    ProcessWindowMessage(msg.message, msg.wParam, msg.lParam, ignored);
    return true;
  }
  // The page windows, the accelerators and the page shown.
  return layout_ && layout_->PreTranslateMessage(msg);
}

bool CMainFrame::OnIdle() { return layout_ && layout_->OnIdle(); }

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
  // The panel keeps no position: the window just goes, and its end
  // leaves the display lit (OnDestroy).
  if (IsPanelBuild()) {
    window_->Destroy();
    return;
  }
  // The position, then (editor layout) the way out of edit mode, which the
  // user may refuse, and the splitters, then the display left lit.
  if (layoutHost_ && !placement_.OnClose(*layoutHost_)) return;
  if (!layoutHost_) UserActivity();
  window_->Destroy();
}

// ---------------------------------------------------------------- commands

bool CMainFrame::OnCommand(UINT id) {
  if (id == ID_FILE_IGNORED) return true;
  if (CommandTargetOf(id) == CommandTarget::kPageEditor) {
    // Insert, save, themes, clipboard, edit mode, the property pane:
    // FIXME: they belong to the page editor's command map; there is no page
    // editor yet.
    NotAvailable(u"This command");
    return true;
  }
  switch (id) {
    case ID_APP_EXIT:
      platform::ui::PostMessage(hwnd(), platform::WM_CLOSE, 0, 0);
      return true;
    case ID_FILE_RESTART:
      Restart();
      return true;
    case ID_FILE_SETCOMMPORT:
      // FIXME: the serial-port dialog (dialog 102) is missing: it belongs to
      // the device link, and a confirmed one restarts the project.
      NotAvailable(u"Set Comm Port");
      return true;
    case ID_FILE_OPENPROJECT: {
      if (!options_.chooseFolder) {
        NotAvailable(u"Open Existing Project");
        return true;
      }
      const std::optional<std::u16string> folder = options_.chooseFolder(projectFolder_);
      if (folder && !folder->empty()) OpenProject(*folder);
      return true;
    }
    case ID_FILE_NEWPROJECT:
      // FIXME: the "Select Project Type" dialog (dialog 222) is missing: it
      // belongs to the property system; with its path and model the frame
      // would extract the default project (ExtractDefaultProject) and open it.
      NotAvailable(u"Create New Project");
      return true;
    case ID_APP_ABOUT:
      OnAbout();
      return true;
    case ID_EDIT_EDITORPROPERTIES:
      // FIXME: the editor options dialog (dialog 208) is missing: it belongs
      // to the property system. The options are applied again afterwards.
      NotAvailable(u"Editor Properties");
      ApplyOptions(true);
      return true;
    default:
      return true;
  }
}

void CMainFrame::OnAbout() {
  // The frame is the window the user works in; the box is centred over it.
  CAboutDlg about;
  about.DoModal(hwnd());
}

void CMainFrame::NotAvailable(const std::u16string& what) {
  const std::u16string text = what + u" is not available in this version.";
  Log(text);
  platform::ui::MessageBox(hwnd(), text, LoadResourceString(IDR_MAINFRAME),
                           platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
}
