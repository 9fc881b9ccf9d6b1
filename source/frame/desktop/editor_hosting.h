// The main frame's page editor: the editor view (a second browser view of
// the page engine, in the page area beside the runtime view), its browser
// events, the selection designer, the property pane, and the frame's
// answers to the editor (which view is shown, the menus, the tool bar, the
// check marks, the save prompt).
//
// Entering edit mode opens the page the runtime view shows in the editor
// view; leaving it offers to save a modified page and shows the edited page
// running.
//
// The frame's desktop shell (desktop_shell.h) makes one in the editor
// layout, once the frame's layout exists, and passes it every registered
// message and edit command the frame does not handle itself. It talks to
// the frame through the frame's public methods.
//
// Threads: the UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicelink/deploy/desktop_deploy.h"
#include "editor/html_editor.h"
#include "frame/desktop/selection_designer.h"
#include "frame/frame_layout.h"
#include "platform/html/host/browser_view.h"
#include "properties/property_handler.h"
#include "properties/view/property_pane.h"

class CMainFrame;
class CEditorBrowserEvents;

// What the editor's file dialogs answer (New Page, Open File, Save As,
// Insert Image): the kind, the folder the dialog starts in and the name it
// proposes. By default the system's file dialogs, which answer nothing where
// no person can answer (offscreen); a test puts its own chooser in place
// (null: the dialogs again) and gets the previous one back.
using EditorFileChooser = std::function<std::optional<std::u16string>(
    EditorFileChoice kind, const std::u16string& folder, const std::u16string& name)>;
EditorFileChooser SetEditorFileChooser(EditorFileChooser chooser);

// The creator of "editbehavior" for the behaviour factory (edit mode).
HRESULT CreateEditBehavior(IElementBehavior** behavior);
// Puts the creator into the application's behaviour table, so that the
// editor layout's factory gives it out.
void RegisterEditBehaviourCreator();

class CFrameEditor : public CHTMLEditor, public SelectionDesignerEditor {
 public:
  // The frame outlives the editor.
  explicit CFrameEditor(CMainFrame* frame);
  ~CFrameEditor() override;

  // Makes the editor view (hidden) in the frame's page area, showing
  // "about:blank"; false when it cannot be made.
  bool CreateEditorWindow(platform::ui::Window& parent, const RECT& bounds);
  // Makes the property pane the client of the layout's "Properties" pane
  // container; false when its windows cannot be made.
  bool CreatePropertyPane(platform::ui::PaneContainer& container);
  // The property pane: the host of the selected element's handler.
  properties::view::CPropertyPane& PropertyPane() { return propertyPane_; }
  platform::html::BrowserView* View() const { return view_.get(); }
  IFramePageView* PageView() { return pageView_.get(); }
  // Takes the editor options (classes of new elements, grid, snapping).
  void ApplyOptions(const CAppSettings& settings);
  // The way out of edit mode when the frame closes: false when the user
  // kept the page open.
  bool LeaveForClose();
  // The way out when the program is asked to close from outside: nobody is
  // asked; a page with unsaved changes is kept as a recovery copy beside
  // its file (never over it), and the log says where.
  bool LeaveKeepingRecoveryCopy();

  // ---- CHTMLEditor ----
  platform::html::EditServices* Edit() override;
  bool PostToFrame(UINT message, WPARAM wParam, LPARAM lParam) override;
  PropertyHostImpl* GetPropertyHost() override { return &propertyPane_; }
  void NavigateEditor(const std::u16string& url, LONG flags) override;
  IHTMLEditDesigner* Designer() override { return &designer_; }
  ComPtr<IUnknown> BehaviourFactory() override;
  void UpdateTitle(const std::u16string& page) override;
  int ChooseSaveOption(std::u16string_view caption, const std::vector<SavePromptOption>& options) override;
  OutsidePicture AskAboutOutsidePicture(const std::u16string& question) override;
  void ShowSaveError(const std::u16string& message) override;
  bool ConfirmLossySave(const std::u16string& question) override;
  bool ConfirmOverwriteChangedPage(const std::u16string& question) override;
  bool ConfirmCoveredFlowContent(const std::u16string& question) override;
  // Save and deploy: the page just saved goes to the panel used last, each
  // step a line of the log pane; one copy at a time.
  void DeployPage(const std::u16string& path) override;
  std::optional<std::u16string> ChooseSavePath(const std::u16string& path) override;
  std::optional<std::u16string> ChooseFile(EditorFileChoice kind, const std::u16string& folder,
                                           const std::u16string& name) override;
  void ShowMessage(const std::u16string& text, const std::u16string& caption) override;
  std::optional<ThemeClassChoice> ChooseThemeClass(bool create,
                                                   const std::vector<std::u16string>& names) override;
  bool RunThemeEditor(const ThemeEditorSetup& setup) override;
  ReloadAnswer AskSaveBeforeReload() override;
  bool OnConfigProperties() override;
  PageSaveSettings SaveSettings() override;
  void BeforeReload() override;
  void ShowPropertyPane() override;
  void HidePropertyPane() override;
  bool IsPropertyPaneShown() override;
  void ToggleGridSnap() override;
  void EnterEditMode() override;
  bool LeaveEditMode() override;
  bool ToggleEditModeCheck() override;

  // ---- SelectionDesignerEditor ----
  bool SelectElement(IHTMLElement* element, HWND window, bool notify) override;
  std::u16string MakeUniqueId(std::u16string_view tag, IDispatch* document) override;
  bool IsElementSelected(IHTMLElement* element) override;
  bool AddToSelection(IHTMLElement* element, HWND window, bool notify) override;
  bool IsAmongSelected(IHTMLElement* element) override;
  using CHTMLEditor::SelectElement;

  // The browser events of the editor view.
  void OnBrowserEvent(DISPID id);

 private:
  void ShowEditorView(bool show);

  CMainFrame* const frame_;
  std::unique_ptr<platform::html::BrowserView> view_;
  std::unique_ptr<BrowserPageView> pageView_;
  // The last save and deploy (kept until the next one once finished).
  std::unique_ptr<devicelink::CDesktopSaveAndDeploy> saveDeploy_;
  ComPtr<CEditorBrowserEvents> events_;
  DWORD eventsCookie_ = 0;
  ParentSelOb designer_{*this};
  properties::view::CPropertyPane propertyPane_;
  // The pane's description gets its height when the pane is first shown.
  bool paneLaidOut_ = false;
};
