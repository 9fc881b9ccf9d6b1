// The main frame's windows: its layout (the runtime view alone, or the
// editor's menus, tool bar, splitters and panes) with the runtime view in
// the page area, the frame's size around the panel's page and its place on
// the screen, the close routine, the commands of the menus and the message
// filter.
#include "common/dispatch_helpers.h"
#include "devicelink/deploy/com_port_dialog.h"
#include "devicelink/deploy/desktop_deploy.h"
#include "frame/about_dialog.h"
#include "frame/cabinet.h"
#include "frame/editor_hosting.h"
#include "frame/main_frame.h"
#include "frame/main_frame_host.h"
#include "frame/registered_messages.h"
#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_box.h"
#include "platform/ui/modal.h"
#include "properties/view/dialog_ids.h"
#include "properties/view/property_dialogs.h"
#include "properties/view/selection_dialogs.h"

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
  // The page editor's view beside it, hidden until edit mode.
  if (layout_->IsEditorLayout()) {
    editor_ = std::make_unique<CFrameEditor>(this);
    editor_->CreateEditorWindow(layout_->PageArea(), PageBounds());
    editor_->CreatePropertyPane(layout_->PropertyPane());
    editor_->ApplyOptions(*settings_);
  }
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

bool CMainFrame::OnIdle() {
  // Elements inserted or pasted since get their edit behaviours, and the
  // property pane follows the edited page.
  if (editor_) editor_->OnIdle();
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

std::string CMainFrame::DeployFolder() const {
  std::string folder = platform::ToUtf8(projectFolder_);
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

bool CMainFrame::OnCommand(UINT id) {
  if (id == ID_FILE_IGNORED) return true;
  if (CommandTargetOf(id) == CommandTarget::kPageEditor) {
    // Insert, save, clipboard, edit mode, the property pane: the page
    // editor's command map; what it does not have is not built yet.
    if (editor_ && editor_->OnCommand(id)) return true;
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
      // A confirmed choice of ports restarts the application on them.
      if (devicelink::CComPortDlg().DoModal(hwnd()) == platform::ui::IDOK) Restart();
      return true;
    case ID_EDIT_DEPLOY: {
      // The deploy window over the open project, for the panel type in
      // force; what fails goes to the log as well.
      devicelink::RunDeployDialog(hwnd(), DeployFolder(), platform::ToUtf8(settings_->GetPanelTypeName()),
                                  [this](const std::string& line) { Log(platform::FromUtf8(line)); });
      return true;
    }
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
      OnNewProject();
      return true;
    case ID_APP_ABOUT:
      OnAbout();
      return true;
    case ID_EDIT_EDITORPROPERTIES:
      OnEditorOptions();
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

namespace {

// An editor option as stored now (what the options dialog writes at each
// commit), "" when there is no such option.
std::u16string StoredEditorOption(std::u16string_view id) {
  for (const EditorOptionDescription& description : EditorOptionDescriptions()) {
    if (platform::EqualsNoCase(description.id, id)) return ReadEditorOption(description);
  }
  return {};
}

}  // namespace

void CMainFrame::OnEditorOptions() {
  if (!editor_) {
    ApplyOptions(true);
    return;
  }
  const std::u16string typeBefore = StoredEditorOption(u"PanelType");
  const std::u16string xBefore = StoredEditorOption(u"CustomX");
  const std::u16string yBefore = StoredEditorOption(u"CustomY");
  // The dialog stores each option as it is committed; a store that fails
  // shows here, in the registry's count of failed saves.
  const unsigned long long failuresBefore = platform::LastRegistryFileFailure().count;
  // Cancel has the dialog store the options again as they were.
  if (properties::view::RunEditorOptions(hwnd(), editor_->Environment()) == properties::view::kIdOk) {
    if (platform::LastRegistryFileFailure().count != failuresBefore)
      TellSettingNotSaved(u"The editor options were not saved", failuresBefore);
    const std::u16string type = StoredEditorOption(u"PanelType");
    const std::u16string x = StoredEditorOption(u"CustomX");
    const std::u16string y = StoredEditorOption(u"CustomY");
    const bool typeChanged = type != typeBefore && type != settings_->GetPanelTypeName();
    const bool sizeChanged = platform::EqualsNoCase(type, kPanelTypeCustom) && (x != xBefore || y != yBefore);
    if (typeChanged || sizeChanged) {
      // The project keeps its panel type: the override, and the
      // configuration saved with it (the size of the panel now when the
      // size was not changed).
      int width = 0;
      int height = 0;
      settings_->GetPanelSize(&width, &height);
      const std::u16string widthText = sizeChanged ? x : platform::FromUtf8(std::to_string(width));
      const std::u16string heightText = sizeChanged ? y : platform::FromUtf8(std::to_string(height));
      // The type the dialog shows (a new size is a custom panel's).
      const std::u16string& newType = type;
      settings_->SetPanelType(newType, widthText, heightText);
      placement_.SetFitOnce(true);
      ComPtr<IDispatch> config;
      if (global_ && SUCCEEDED(global_->get_Config(config.AddressOf())) && config) {
        PutPropertyByName(config.Get(), u"PanelType", ComVariant(std::u16string_view(newType)));
        PutPropertyByName(config.Get(), u"CustomX", ComVariant(std::u16string_view(widthText)));
        PutPropertyByName(config.Get(), u"CustomY", ComVariant(std::u16string_view(heightText)));
        ComVariant ignored;
        if (!CallMethodByName0(config.Get(), u"Save", &ignored))
          Log(std::u16string(u"The project's configuration could not be saved."));
      }
    }
  }
  ApplyOptions(true);
}

void CMainFrame::OnNewProject() {
  // The dialog proposes a folder that is free, never the open project.
  properties::view::CDlgSelectProjectType dialog(ProposedNewProjectFolder(projectFolder_));
  if (dialog.DoModal(hwnd()) != platform::ui::IDOK) return;
  const std::u16string folder = dialog.Path();
  if (!IsFreeForNewProject(folder)) {
    // Unpacking over what is there would mix the new project with it.
    const std::u16string text =
        u"The new project was not made: " + folder +
        u" is not empty. A new project needs a folder of its own (a new or empty one).";
    Log(text);
    platform::ui::MessageBox(hwnd(), text, LoadResourceString(IDR_MAINFRAME),
                             platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    return;
  }
  std::u16string error;
  if (!ExtractDefaultProject(folder, static_cast<DWORD>(dialog.Type()), &error)) {
    // Nothing to open: the project running stays.
    const std::u16string text = u"The new project could not be made in " + folder + u": " + error;
    Log(text);
    platform::ui::MessageBox(hwnd(), text, LoadResourceString(IDR_MAINFRAME),
                             platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    return;
  }
  OpenProject(folder);
}

void CMainFrame::NotAvailable(const std::u16string& what) {
  const std::u16string text = what + u" is not available in this version.";
  Log(text);
  platform::ui::MessageBox(hwnd(), text, LoadResourceString(IDR_MAINFRAME),
                           platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
}
