// The desktop shell: the page editor's life in the frame, the commands of
// the menus that are the desktop's, and the factory that frames make their
// shell with.
#include "frame/desktop/desktop_shell.h"

#include "common/dispatch_helpers.h"
#include "devicelink/deploy/com_port_dialog.h"
#include "devicelink/deploy/desktop_deploy.h"
#include "frame/cabinet.h"
#include "frame/desktop/about_dialog.h"
#include "frame/desktop/editor_hosting.h"
#include "frame/main_frame.h"
#include "frame/resources.h"
#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_box.h"
#include "properties/view/dialog_ids.h"
#include "properties/view/property_dialogs.h"
#include "properties/view/selection_dialogs.h"

CDesktopShell::CDesktopShell(CMainFrame& frame) : frame_(frame) {}

CDesktopShell::~CDesktopShell() = default;

void CDesktopShell::RegisterBehaviours() { RegisterEditBehaviourCreator(); }

void CDesktopShell::BuildWindows(CFrameLayout& layout, const RECT& pageBounds) {
  editor_ = std::make_unique<CFrameEditor>(&frame_);
  editor_->CreateEditorWindow(layout.PageArea(), pageBounds);
  editor_->CreatePropertyPane(layout.PropertyPane());
  editor_->ApplyOptions(frame_.Settings());
}

void CDesktopShell::ApplyOptions(const CAppSettings& settings) {
  if (editor_) editor_->ApplyOptions(settings);
}

void CDesktopShell::OnIdle() {
  if (editor_) editor_->OnIdle();
}

bool CDesktopShell::ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                         platform::LRESULT& result) {
  return editor_ && editor_->ProcessWindowMessage(message, wParam, lParam, result);
}

IFramePageView* CDesktopShell::EditorView() { return editor_ ? editor_->PageView() : nullptr; }

bool CDesktopShell::ShowEditModeView() {
  if (!editor_ || !editor_->IsEditModeOn() || !editor_->View()) return false;
  editor_->View()->Show();
  return true;
}

bool CDesktopShell::LeaveEditMode(bool withoutQuestions) {
  if (!editor_) return true;
  return withoutQuestions ? editor_->LeaveKeepingRecoveryCopy() : editor_->LeaveForClose();
}

bool CDesktopShell::CloseEditedPage() {
  if (!editor_ || !editor_->IsEditModeOn()) return true;
  editor_->OnToggleEditMode();
  return !editor_->IsEditModeOn();
}

// ---------------------------------------------------------------- commands

bool CDesktopShell::OnCommand(UINT id) {
  // Insert, save, clipboard, edit mode, the property pane: the page
  // editor's command map.
  if (CommandTargetOf(id) == CommandTarget::kPageEditor) {
    // The page's file commands, which the keys send in either mode, work
    // on a page being edited only (their menu and buttons show in edit
    // mode alone).
    const bool pageFileCommand = id == ID_FILE_NEW || id == ID_FILE_OPEN || id == ID_FILE_SAVE;
    if (pageFileCommand && editor_ && !editor_->IsEditModeOn()) return true;
    return editor_ && editor_->OnCommand(id);
  }
  switch (id) {
    case ID_FILE_SETCOMMPORT:
      // A confirmed choice of ports restarts the application on them.
      if (devicelink::CComPortDlg().DoModal(frame_.hwnd()) == platform::ui::IDOK) frame_.Restart();
      return true;
    case ID_EDIT_DEPLOY: {
      // The deploy window over the open project, for the panel type in
      // force; what fails goes to the log as well.
      devicelink::RunDeployDialog(frame_.hwnd(), DeployFolder(frame_),
                                  platform::ToUtf8(frame_.Settings().GetPanelTypeName()),
                                  [this](const std::string& line) { frame_.Log(platform::FromUtf8(line)); });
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
      return false;
  }
}

std::string DeployFolder(const CMainFrame& frame) {
  std::string folder = platform::ToUtf8(frame.ProjectFolder());
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

void CDesktopShell::OnAbout() {
  // The frame is the window the user works in; the box is centred over it.
  CAboutDlg about;
  about.DoModal(frame_.hwnd());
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

void CDesktopShell::OnEditorOptions() {
  if (!editor_) {
    frame_.ApplyOptions(true);
    return;
  }
  const std::u16string typeBefore = StoredEditorOption(u"PanelType");
  const std::u16string xBefore = StoredEditorOption(u"CustomX");
  const std::u16string yBefore = StoredEditorOption(u"CustomY");
  // The dialog stores each option as it is committed; a store that fails
  // shows here, in the registry's count of failed saves.
  const unsigned long long failuresBefore = platform::LastRegistryFileFailure().count;
  // Cancel has the dialog store the options again as they were.
  if (properties::view::RunEditorOptions(frame_.hwnd(), editor_->Environment()) == properties::view::kIdOk) {
    if (platform::LastRegistryFileFailure().count != failuresBefore)
      frame_.TellSettingNotSaved(u"The editor options were not saved", failuresBefore);
    const std::u16string type = StoredEditorOption(u"PanelType");
    const std::u16string x = StoredEditorOption(u"CustomX");
    const std::u16string y = StoredEditorOption(u"CustomY");
    const bool typeChanged = type != typeBefore && type != frame_.Settings().GetPanelTypeName();
    const bool sizeChanged = platform::EqualsNoCase(type, kPanelTypeCustom) && (x != xBefore || y != yBefore);
    if (typeChanged || sizeChanged) {
      // The project keeps its panel type: the override, and the
      // configuration saved with it (the size of the panel now when the
      // size was not changed).
      int width = 0;
      int height = 0;
      frame_.Settings().GetPanelSize(&width, &height);
      const std::u16string widthText = sizeChanged ? x : platform::FromUtf8(std::to_string(width));
      const std::u16string heightText = sizeChanged ? y : platform::FromUtf8(std::to_string(height));
      // The type the dialog shows (a new size is a custom panel's).
      const std::u16string& newType = type;
      frame_.Settings().SetPanelType(newType, widthText, heightText);
      frame_.Placement().SetFitOnce(true);
      ComPtr<IDispatch> config;
      const ComPtr<IGlobal> global = frame_.GetGlobal();
      if (global && SUCCEEDED(global->get_Config(config.AddressOf())) && config) {
        PutPropertyByName(config.Get(), u"PanelType", ComVariant(std::u16string_view(newType)));
        PutPropertyByName(config.Get(), u"CustomX", ComVariant(std::u16string_view(widthText)));
        PutPropertyByName(config.Get(), u"CustomY", ComVariant(std::u16string_view(heightText)));
        ComVariant ignored;
        if (!CallMethodByName0(config.Get(), u"Save", &ignored))
          frame_.Log(std::u16string(u"The project's configuration could not be saved."));
      }
    }
  }
  frame_.ApplyOptions(true);
}

void CDesktopShell::OnNewProject() {
  // The page edited now is saved or given up, and closed, first.
  if (!CloseEditedPage()) return;
  // The dialog proposes a folder that is free, never the open project.
  properties::view::CDlgSelectProjectType dialog(ProposedNewProjectFolder(frame_.ProjectFolder()));
  if (dialog.DoModal(frame_.hwnd()) != platform::ui::IDOK) return;
  const std::u16string folder = dialog.Path();
  if (!IsFreeForNewProject(folder)) {
    // Unpacking over what is there would mix the new project with it.
    const std::u16string text =
        u"The new project was not made: " + folder +
        u" is not empty. A new project needs a folder of its own (a new or empty one).";
    frame_.Log(text);
    platform::ui::MessageBox(frame_.hwnd(), text, LoadResourceString(IDR_MAINFRAME),
                             platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    return;
  }
  std::u16string error;
  if (!ExtractDefaultProject(folder, static_cast<DWORD>(dialog.Type()), &error)) {
    // Nothing to open: the project running stays.
    const std::u16string text = u"The new project could not be made in " + folder + u": " + error;
    frame_.Log(text);
    platform::ui::MessageBox(frame_.hwnd(), text, LoadResourceString(IDR_MAINFRAME),
                             platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    return;
  }
  frame_.OpenProject(folder);
}

// ---------------------------------------------------------------- the factory

void UseDesktopShell() {
  SetDesktopShellFactory([](CMainFrame& frame) { return std::make_unique<CDesktopShell>(frame); });
}
