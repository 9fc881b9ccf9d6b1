// The main frame's page editor: the editor view and its events, edit mode's
// way in and out, and the frame's answers to the editor.
#include "frame/desktop/editor_hosting.h"

#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <mutex>

#include "common/dispatch_helpers.h"
#include "devicelink/deploy/deploy_files.h"
#include "editor/editor_behavior.h"
#include "editor/editor_elements.h"
#include "editor/page_file.h"
#include "editor/theme_editor.h"
#include "frame/behaviour_classes.h"
#include "frame/desktop/desktop_shell.h"
#include "frame/main_frame.h"
#include "frame/resources.h"
#include "objects/global/global.h"
#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/modal.h"
#include "platform/ui/qt_text.h"
#include "properties/view/dialog_ids.h"
#include "properties/view/property_dialogs.h"
#include "properties/view/selection_dialogs.h"

namespace {

std::optional<std::u16string> SystemFileDialog(EditorFileChoice kind, const std::u16string& folder,
                                               const std::u16string& name) {
  if (platform::ui::IsHeadless()) return std::nullopt;
  const bool pictures = kind == EditorFileChoice::kImage;
  const QString filter = pictures ? QStringLiteral(
                                        "Image Files (*.bmp,*.gif,*.jpg,*.png) (*.bmp *.gif *.jpg *.png);;"
                                        "All files (*.*) (*)")
                                  : QStringLiteral("HTML Files( *.html, *.htm) (*.html *.htm)");
  const QString start = platform::ui::ToQString(name.empty() ? folder : folder + u"/" + name);
  const bool save = kind == EditorFileChoice::kNewPage || kind == EditorFileChoice::kSaveAs;
  const std::optional<QString> picked = platform::ui::ChooseFileName(
      nullptr, save ? platform::ui::FileDialogKind::kSave : platform::ui::FileDialogKind::kOpen, start,
      filter);
  if (!picked) return std::nullopt;
  // Only a save dialog gets an extension added, and the test is for a dot anywhere in the chosen
  // path, not only in its last name. The string goes back to UTF-16 for the editor.
  QString chosen = *picked;
  // A page saved without an extension gets ".html".
  if (save && !chosen.contains(QLatin1Char('.'), Qt::CaseSensitive)) chosen += QStringLiteral(".html");
  return platform::ui::FromQString(chosen);
}

// A function-local static is built on first use, so the mutex exists whatever order the static
// initializers of other files run in. It guards the chooser slot.
std::mutex& ChooserMutex() {
  static std::mutex mutex;
  return mutex;
}
// Holds the test's chooser; it is empty until one is set, which makes ChooseFile fall back to
// SystemFileDialog.
EditorFileChooser& ChooserSlot() {
  static EditorFileChooser chooser;
  return chooser;
}

}  // namespace

// The new chooser goes in and the old one comes out under the same lock, so a reader never sees a
// half-replaced function. Passing an empty function restores the system dialogs.
EditorFileChooser SetEditorFileChooser(EditorFileChooser chooser) {
  std::lock_guard<std::mutex> guard(ChooserMutex());
  EditorFileChooser previous = std::move(ChooserSlot());
  ChooserSlot() = std::move(chooser);
  return previous;
}

// The editor view's browser events, handed to the editor.
class CEditorBrowserEvents : public platform::ComObject<IDispatch> {
 public:
  // Holds a plain pointer to the editor. The browser keeps its own references to the sink, so the
  // sink can live on after the editor; Forget lets the editor cut that link.
  explicit CEditorBrowserEvents(CFrameEditor* editor) : editor_(editor) {}
  void Forget() { editor_ = nullptr; }

  // The sink offers no type information; callers reach it only through Invoke with a DISPID.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    // A reference to the sink is held for the length of the call, so the sink stays alive even if
    // the editor's handler releases it meanwhile. After Forget, every event is answered with S_OK
    // and otherwise dropped.
    ComPtr<CEditorBrowserEvents> self(this);
    if (editor_) editor_->OnBrowserEvent(id);
    return S_OK;
  }

 protected:
  // A protected destructor means the sink is destroyed only by releasing its last reference.
  ~CEditorBrowserEvents() override = default;

 private:
  CFrameEditor* editor_;
};

// Hands out CEditBehavior objects for the "editbehavior" entry of the behaviour factory.
HRESULT CreateEditBehavior(IElementBehavior** behavior) { return CEditBehavior::Create(behavior); }

void RegisterEditBehaviourCreator() { SetApplicationBehaviour(kEditBehaviour, &CreateEditBehavior); }

// The editor wires the shared PropertyEnvironment to the view's dialogs, so property handlers can
// open in-place editors, colour pickers and the class chooser without knowing about windows.
CFrameEditor::CFrameEditor(CMainFrame* frame) : frame_(frame) {
  // The handlers open their in-place editors in the pane's list and ask
  // the views' dialogs for colours and style classes.
  PropertyEnvironment& environment = Environment();
  environment.makeEditor = properties::view::MakeInplaceEditor;
  environment.chooseColour = properties::view::ChooseColour;
  // The chosen classes are joined with single spaces for the dialog; for example {"big","red"}
  // becomes "big red". Cancel returns false and leaves *chosen unchanged; OK replaces it with the
  // dialog's selection.
  environment.chooseClasses = [this](const std::vector<std::u16string>& classes,
                                     std::vector<std::u16string>* chosen) {
    properties::view::CDlgSelectClasses dialog;
    dialog.SetAvailable(classes);
    std::u16string words;
    for (const std::u16string& word : *chosen) words += (words.empty() ? u"" : u" ") + word;
    dialog.SetSelected(words);
    if (dialog.DoModal(frame_->hwnd()) != platform::ui::IDOK) return false;
    *chosen = dialog.Selected();
    return true;
  };
}

// Teardown cuts every link from the browser back to this object before the view goes away: the
// event sink is unadvised and forgotten, the designer and the edit hooks are removed, and the
// pane's handler is detached.
CFrameEditor::~CFrameEditor() {
  if (events_) {
    if (view_) {
      if (ComPtr<IWebBrowser2> browser = view_->GetBrowser()) browser->Unadvise(eventsCookie_);
    }
    events_->Forget();
  }
  if (platform::html::EditServices* edit = Edit()) {
    edit->RemoveDesigner(&designer_);
    edit->SetEditHost(nullptr);
    edit->SetPasteFilter(nullptr);
    edit->SetAttachHandler(nullptr);
  }
  propertyPane_.SetHandler(nullptr);
  // Clearing the client site stops the browser from calling into the frame once the view is gone.
  if (view_) {
    if (ComPtr<IWebBrowser2> browser = view_->GetBrowser()) {
      if (auto ole = ComPtr<IOleObject>::QueryFrom(browser.Get())) ole->SetClientSite(nullptr);
    }
  }
  // pageView_ wraps view_ through a raw pointer, so it is destroyed first.
  pageView_.reset();
  view_.reset();
}

// Calling it again after success does nothing and returns true.
bool CFrameEditor::CreateEditorWindow(platform::ui::Window& parent, const RECT& bounds) {
  if (view_) return true;
  // Always the page engine's own view: only its pages can be edited.
  view_ = platform::html::BrowserView::Create(parent, bounds);
  if (!view_) return false;
  view_->Hide();
  pageView_ = std::make_unique<BrowserPageView>(view_.get());
  ComPtr<IWebBrowser2> browser = view_->GetBrowser();
  // A view without a browser still counts as made; it just has no events, edit services or client
  // site.
  if (!browser) return true;
  // The frame's client site: the behaviour factory and the lumivane
  // namespace reach the edited pages as they reach the running ones.
  if (auto ole = ComPtr<IOleObject>::QueryFrom(browser.Get())) ole->SetClientSite(frame_);
  // The frame window receives the editor's posted notifications and the designer's notifications.
  notifyWindow_ = frame_->hwnd();
  designer_.SetNotifyWindow(frame_->hwnd());
  auto sink = platform::MakeComObject<CEditorBrowserEvents>(this);
  // events_ is set only when Advise succeeds, so the destructor unadvises only a cookie that was
  // really issued. A refused sink is forgotten at once.
  if (SUCCEEDED(browser->Advise(sink.Get(), &eventsCookie_))) {
    events_ = sink;
  } else {
    sink->Forget();
  }
  // Every page the editor view shows is in design mode: none runs. The
  // editor sees each page as it is loaded.
  if (platform::html::EditServices* edit = Edit()) edit->SetDesignMode(true);
  ConnectEditServices();
  NavigateEditor(u"about:blank", 0);
  return true;
}

// Returns true without doing anything if the pane already exists. It returns false when the
// container has no widget or the pane's window cannot be created.
bool CFrameEditor::CreatePropertyPane(platform::ui::PaneContainer& container) {
  if (propertyPane_.IsWindow()) return true;
  if (!container.widget() || !propertyPane_.Create(container.widget())) return false;
  container.SetClient(&propertyPane_);
  return true;
}

// The element class names and file options stay in this editor. The project folder and the
// advanced flag go into the shared environment the property handlers read.
void CFrameEditor::ApplyOptions(const CAppSettings& settings) {
  insertOptions.buttonClass = settings.Buttonclass;
  insertOptions.presetGangClass = settings.PresetGangClass;
  insertOptions.sliderGangClass = settings.SliderGangClass;
  insertOptions.sliderClass = settings.SliderClass;
  insertOptions.textClass = settings.TextClass;
  SetGrid(settings.GridSpacing, settings.SnapOn);
  Environment().projectFolder = settings.GetProjectFolder();
  Environment().showAdvanced = settings.ShowAdvanced;
  fileOptions.templateFile = settings.TemplateFile;
  fileOptions.themeFile = settings.ThemeFile;
}

// ---------------------------------------------------------------- CHTMLEditor

platform::html::EditServices* CFrameEditor::Edit() {
  // Returns null when there is no view or no browser; every caller below checks for that.
  if (!view_) return nullptr;
  ComPtr<IWebBrowser2> browser = view_->GetBrowser();
  return browser ? platform::html::EditServices::ForBrowser(browser.Get()) : nullptr;
}

// Returns false when the frame has no window yet or the post fails.
bool CFrameEditor::PostToFrame(UINT message, WPARAM wParam, LPARAM lParam) {
  const platform::HWND window = frame_->hwnd();
  return window && platform::ui::PostMessage(window, message, wParam, lParam) != FALSE;
}

// Does nothing without a view or browser. The flags are passed to Navigate2 unchanged.
void CFrameEditor::NavigateEditor(const std::u16string& url, LONG flags) {
  if (!view_) return;
  ComPtr<IWebBrowser2> browser = view_->GetBrowser();
  if (!browser) return;
  ComVariant address{std::u16string_view(url)};
  ComVariant navigationFlags{flags};
  browser->Navigate2(&address, &navigationFlags, nullptr, nullptr, nullptr);
}

// Returns null when the frame has no behaviour factory.
ComPtr<IUnknown> CFrameEditor::BehaviourFactory() {
  CBehaviourFactory* factory = frame_->BehaviourFactory();
  return factory ? ComPtr<IUnknown>::QueryFrom(static_cast<IElementBehaviorFactory*>(factory)) : nullptr;
}

// Trailing separators are trimmed from the folder before the prefix test. For example, with folder
// "C:/proj/" and page "C:/proj/pages/a.html", the folder becomes "C:/proj" and the name
// "pages/a.html". A page outside the folder keeps its full path. The frame's title changes only
// while the editor view is visible.
void CFrameEditor::UpdateTitle(const std::u16string& page) {
  // The page relative to the project folder.
  std::u16string folder = frame_->ProjectFolder();
  std::u16string name = page;
  while (!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
  if (!folder.empty() && name.size() > folder.size() + 1 && name.compare(0, folder.size(), folder) == 0)
    name = name.substr(folder.size() + 1);
  if (view_ && view_->IsVisible()) frame_->UpdateTitle(true, name);
}

// The prompt's question names the current page's path.
int CFrameEditor::ChooseSaveOption(std::u16string_view caption,
                                   const std::vector<SavePromptOption>& options) {
  return ::ChooseSaveOption(frame_->hwnd(), caption, options, SavePromptQuestion(PagePath()));
}

// Yes means copy the picture into the project, No means link to it where it is, and any other
// answer cancels the insert.
CHTMLEditor::OutsidePicture CFrameEditor::AskAboutOutsidePicture(const std::u16string& question) {
  switch (platform::ui::MessageBox(frame_->hwnd(), question, u"Insert Image",
                                   platform::ui::MB_YESNOCANCEL | platform::ui::MB_ICONQUESTION)) {
    case platform::ui::IDYES:
      return OutsidePicture::kCopy;
    case platform::ui::IDNO:
      return OutsidePicture::kLink;
    default:
      return OutsidePicture::kCancel;
  }
}

// The error is written to the log before the box is shown, so it stays on record after the box is
// closed.
void CFrameEditor::ShowSaveError(const std::u16string& message) {
  frame_->Log(message);
  platform::ui::MessageBox(frame_->hwnd(), message, u"Save Error",
                           platform::ui::MB_OK | platform::ui::MB_ICONERROR);
}

// Only an explicit Yes allows the save.
bool CFrameEditor::ConfirmLossySave(const std::u16string& question) {
  frame_->Log(question);
  return platform::ui::MessageBox(frame_->hwnd(), question, u"Save",
                                  platform::ui::MB_YESNO | platform::ui::MB_ICONWARNING) ==
         platform::ui::IDYES;
}

// Only an explicit Yes overwrites the copy that changed on disk.
bool CFrameEditor::ConfirmOverwriteChangedPage(const std::u16string& question) {
  frame_->Log(question);
  return platform::ui::MessageBox(frame_->hwnd(), question, u"Page Changed on Disk",
                                  platform::ui::MB_YESNO | platform::ui::MB_ICONWARNING) ==
         platform::ui::IDYES;
}

bool CFrameEditor::ConfirmCoveredFlowContent(const std::u16string& question) {
  frame_->Log(question);
  // Only a No keeps the page from being saved: nothing of it is lost.
  return platform::ui::MessageBox(frame_->hwnd(), question, u"Save",
                                  platform::ui::MB_YESNO | platform::ui::MB_ICONWARNING) !=
         platform::ui::IDNO;
}

void CFrameEditor::DeployPage(const std::u16string& path) {
  // Only one copy runs at a time. A second request while one is running is logged and dropped, not
  // queued.
  if (saveDeploy_ && !saveDeploy_->finished()) {
    frame_->Log(std::u16string(u"Save and deploy: the previous page is still being copied to the device"));
    return;
  }
  // A finished deploy is released here, just before the next one is created.
  saveDeploy_.reset();
  // The page's time on the panel is the time it was saved (a page that
  // cannot be read fails the copy itself).
  const std::string page = platform::ToUtf8(path);
  SYSTEMTIME saveTime{};
  devicelink::FileLastWriteTime(page, &saveTime);
  // The log callback captures the frame, not the editor; the header states that the frame outlives
  // the editor.
  CMainFrame* frame = frame_;
  saveDeploy_ = std::make_unique<devicelink::CDesktopSaveAndDeploy>(
      DeployFolder(*frame_), platform::ToUtf8(frame_->Settings().GetPanelTypeName()),
      [frame](const std::string& line) { frame->Log(platform::FromUtf8(line)); });
  saveDeploy_->Begin(page, saveTime);
}

// The current path is split at its last slash or backslash. For example, "C:/p/a.html" gives
// folder "C:/p" and name "a.html". A bare "a.html" starts the dialog in the project folder.
std::optional<std::u16string> CFrameEditor::ChooseSavePath(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  const std::u16string folder =
      slash == std::u16string::npos ? frame_->ProjectFolder() : path.substr(0, slash);
  const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  return ChooseFile(EditorFileChoice::kSaveAs, folder, name);
}

// The chooser is copied under the lock and called outside it. That way a chooser that itself calls
// SetEditorFileChooser does not deadlock, and a slow dialog does not hold the lock.
std::optional<std::u16string> CFrameEditor::ChooseFile(EditorFileChoice kind, const std::u16string& folder,
                                                       const std::u16string& name) {
  EditorFileChooser chooser;
  {
    std::lock_guard<std::mutex> guard(ChooserMutex());
    chooser = ChooserSlot();
  }
  return chooser ? chooser(kind, folder, name) : SystemFileDialog(kind, folder, name);
}

void CFrameEditor::ShowMessage(const std::u16string& text, const std::u16string& caption) {
  platform::ui::MessageBox(frame_->hwnd(), text, caption, platform::ui::MB_OK);
}

// Create mode opens the dialog as kDuplicate. Both the picked class and the new name are returned;
// Cancel gives nullopt.
std::optional<ThemeClassChoice> CFrameEditor::ChooseThemeClass(bool create,
                                                               const std::vector<std::u16string>& names) {
  // Create mode asks for the new class's name, which must be a CSS
  // identifier before the dialog closes.
  using properties::view::CSelectClassForEdit;
  CSelectClassForEdit dialog(create ? CSelectClassForEdit::Mode::kDuplicate
                                    : CSelectClassForEdit::Mode::kSelect);
  dialog.SetClassNames(names);
  if (dialog.DoModal(frame_->hwnd()) != platform::ui::IDOK) return std::nullopt;
  return ThemeClassChoice{dialog.ChosenClass(), dialog.NewClassName()};
}

// The theme editor works on the shared environment. Only OK counts as applied.
bool CFrameEditor::RunThemeEditor(const ThemeEditorSetup& setup) {
  CButtonEditor editor(setup, Environment());
  // The preview shows the sample element with the runtime's behaviours.
  editor.SetPreviewSite(frame_);
  return editor.DoModal(frame_->hwnd()) == platform::ui::IDOK;
}

// Yes, No and Cancel map to the three reload answers; any other result, such as closing the box,
// counts as Cancel.
ReloadAnswer CFrameEditor::AskSaveBeforeReload() {
  switch (platform::ui::MessageBox(frame_->hwnd(), kReloadQuestion, kReloadCaption,
                                   platform::ui::MB_YESNOCANCEL)) {
    case platform::ui::IDYES:
      return kReloadAskYes;
    case platform::ui::IDNO:
      return kReloadAskNo;
    default:
      return kReloadAskCancel;
  }
}

// Every path returns true. Without a global object or a configuration, nothing is shown.
bool CFrameEditor::OnConfigProperties() {
  ComPtr<IGlobal> global = frame_->GetGlobal();
  ComPtr<IDispatch> config;
  if (!global || FAILED(global->get_Config(config.AddressOf())) || !config) return true;
  // Cancel has the configuration load its file again, discarding the edits.
  if (properties::view::RunConfigurationProperties(frame_->hwnd(), Environment(), config.Get()) !=
      properties::view::kIdOk) {
    return true;
  }
  // The panel type and its size as the configuration now says.
  auto text = [&](const char16_t* name) {
    ComVariant value;
    if (!GetPropertyByName(config.Get(), name, &value)) return std::u16string();
    if (value.vt != VT_BSTR && FAILED(VariantChangeType(&value, &value, 0, VT_BSTR))) return std::u16string();
    return value.bstrVal ? std::u16string(platform::BstrText(value.bstrVal)) : std::u16string();
  };
  // The new panel type goes into the settings first, so that the frame's ApplyOptions works from
  // it.
  frame_->Settings().SetPanelType(text(u"PanelType"), text(u"CustomX"), text(u"CustomY"));
  frame_->ApplyOptions(true);
  return true;
}

// Only the panel size comes from the settings; every other field keeps its default.
PageSaveSettings CFrameEditor::SaveSettings() {
  PageSaveSettings settings;
  frame_->Settings().GetPanelSize(&settings.panelWidth, &settings.panelHeight);
  return settings;
}

// The focus moves only in the editor layout, which is the only layout that has this log pane.
void CFrameEditor::BeforeReload() {
  // The keys go to the log pane while the page loads again.
  if (frame_->Layout() && frame_->Layout()->IsEditorLayout()) frame_->Layout()->LogPane().SetFocus();
}

// The frame layout must exist. The pane is shown and the layout recomputed before the pane's
// children are laid out.
void CFrameEditor::ShowPropertyPane() {
  if (!frame_->Layout()) return;
  frame_->Layout()->ShowPropertyPane();
  frame_->Layout()->UpdateLayout();
  // The description's 80 pixels once the pane has its size; afterwards the
  // user's own split stays.
  if (!paneLaidOut_ && propertyPane_.IsWindow()) {
    frame_->Layout()->PropertyPane().UpdateLayout();
    propertyPane_.LayoutChildren();
    paneLaidOut_ = true;
  }
}

void CFrameEditor::HidePropertyPane() {
  if (!frame_->Layout()) return;
  frame_->Layout()->HidePropertyPane();
  frame_->Layout()->UpdateLayout();
}

bool CFrameEditor::IsPropertyPaneShown() {
  return frame_->Layout() && frame_->Layout()->IsPropertyPaneShown();
}

// The menu check mark holds the snap state: it is flipped, then the same value goes to the editor.
// Nothing happens outside the editor layout.
void CFrameEditor::ToggleGridSnap() {
  CFrameLayout* layout = frame_->Layout();
  if (!layout || !layout->IsEditorLayout()) return;
  const bool on = !layout->UIGetCheck(ID_EDIT_GRIDSNAP);
  layout->UISetCheck(ID_EDIT_GRIDSNAP, on);
  SetSnap(on ? VARIANT_TRUE : VARIANT_FALSE);
}

// Returns the new state of the check mark, or false when there is no editor layout.
bool CFrameEditor::ToggleEditModeCheck() {
  CFrameLayout* layout = frame_->Layout();
  if (!layout || !layout->IsEditorLayout()) return false;
  const bool on = !layout->UIGetCheck(ID_EDIT_EDITMODE);
  layout->UISetCheck(ID_EDIT_EDITMODE, on);
  return on;
}

// Exactly one of the two views is visible in the page area. The view being shown appears before
// the other is hidden.
void CFrameEditor::ShowEditorView(bool show) {
  platform::html::BrowserView* runtime = frame_->RuntimeView();
  if (show) {
    if (view_) view_->Show();
    if (runtime) runtime->Hide();
  } else {
    if (runtime) runtime->Show();
    if (view_) view_->Hide();
  }
}

// The editor's element set and modified flag are cleared before the page loads. If the runtime
// view has no page or an empty URL, the editor view keeps what it showed.
void CFrameEditor::EnterEditMode() {
  CFrameLayout* layout = frame_->Layout();
  if (!layout) return;
  // The page the runtime view shows opens in the editor view.
  ComPtr<IHTMLDocument2> running;
  frame_->GetCurrentDocument(running.AddressOf());
  CEditElementSet::Instance().Clear();
  SetModified(false);
  if (running) {
    ComBSTR url;
    running->get_URL(&url);
    if (!url.IsEmpty()) {
      SetModified(false);
      NavigateEditor(url.Str(), 12);
    }
  }
  layout->ShowEditCommandBar(true);
  layout->ShowRunCommandBar(false);
  layout->UISetCheck(ID_EDIT_EDITMODE, true);
  layout->ShowToolBarBand(true);
  ShowPropertyPane();
  ShowEditorView(true);
  // This comes after ShowEditorView, because UpdateTitle changes the frame's title only while the
  // editor view is visible.
  UpdateTitle(PagePath());
  SetModified(false);
}

bool CFrameEditor::LeaveEditMode() {
  CFrameLayout* layout = frame_->Layout();
  // A value still being typed in the pane goes into the page first, so
  // that the question about unsaved changes covers it.
  propertyPane_.EndEdit(false);
  // AskSaveChanges returning 0 keeps edit mode on, and the check mark, which the caller may
  // already have cleared, is set again.
  if (IsModified() && AskSaveChanges(u"") == 0) {
    // Cancelled, or the save failed: edit mode stays.
    if (layout) layout->UISetCheck(ID_EDIT_EDITMODE, true);
    return false;
  }
  // The URL is read while the document is still loaded, before ClearPage.
  std::u16string url;
  if (ComPtr<IHTMLDocument2> document = GetDocument()) {
    ComBSTR location;
    document->get_URL(&location);
    url = location.Str();
  }
  // The handler's pending values are applied before it is detached from the pane.
  if (CPropertyHandlerBase* handler = propertyPane_.Handler()) handler->ApplyAll();
  propertyPane_.SetHandler(nullptr);
  frame_->UpdateTitle(false, u"");
  ClearPage();
  if (layout) {
    layout->ShowEditCommandBar(false);
    layout->ShowRunCommandBar(true);
    layout->UISetCheck(ID_EDIT_EDITMODE, false);
    layout->ShowToolBarBand(false);
  }
  HidePropertyPane();
  // The edited page, running.
  if (!url.empty() && url != kAboutBlank) frame_->Navigate(url);
  ShowEditorView(false);
  return true;
}

// Returns true when edit mode is off; otherwise returns whatever LeaveEditMode answers.
bool CFrameEditor::LeaveForClose() {
  if (!IsEditModeOn()) return true;
  if (!LeaveEditMode()) return false;
  return true;
}

namespace {

// Beside the page, under a name that says what it is: "Start.html" gives
// "Start.recovered.html", or "Start.recovered-2.html" when that is taken.
std::string RecoveryCopyPath(const std::string& page) {
  // Only '/' counts as a separator. For example, "/p/Start.html" gives stem "/p/Start" and
  // extension ".html". "/p/.hidden" has its dot right after the slash, so it counts as having no
  // extension and gives "/p/.hidden.recovered.html". An extensionless "/p/Start" gives
  // "/p/Start.recovered.html".
  const size_t slash = page.rfind('/');
  const size_t dot = page.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExtension ? page.substr(0, dot) : page;
  const std::string extension = hasExtension ? page.substr(dot) : std::string(".html");
  std::string path = stem + ".recovered" + extension;
  // Any entry of the name is taken, a link that leads nowhere included
  // (the write would fail on it, and the changes be lost).
  auto taken = [](const std::string& name) {
    // lstat looks at the entry itself, not at what a link points to.
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
  };
  // The numbered names run from -2 to -999. If all of them are taken, the last name tried is
  // returned.
  for (int n = 2; taken(path) && n < 1000; ++n) path = stem + ".recovered-" + std::to_string(n) + extension;
  return path;
}

}  // namespace

// Unlike LeaveForClose, this path never asks the user; it returns true when edit mode is off.
bool CFrameEditor::LeaveKeepingRecoveryCopy() {
  if (!IsEditModeOn()) return true;
  // A value still being typed in the pane goes into the page first.
  propertyPane_.EndEdit(false);
  if (IsModified()) {
    platform::html::EditServices* edit = Edit();
    const std::string page = platform::ToUtf8(PagePath());
    // With no document or no file path there is nowhere to put the copy, so the loss is only
    // logged.
    if (!edit || !edit->document() || page.empty()) {
      frame_->Log(
          std::u16string(u"The page's unsaved changes are lost: the page has no file to keep them beside."));
    } else {
      // The page as a save would write it, through a temporary file that
      // is renamed into place; a page too large for a save is kept as the
      // editor holds it.
      const std::string copy = RecoveryCopyPath(page);
      std::u16string refusal;
      // The text is built as a save would build it. If the save text is refused, the editor's raw
      // page text is written instead, so nothing is dropped.
      std::u16string text = PageTextForSave(*edit->document(), page, SettingsForSave(), &refusal);
      if (!refusal.empty()) text = ::GetPageText(*edit->document());
      const std::string bytes = "\xEF\xBB\xBF" + platform::ToUtf8(text);
      // A nonzero error code means the copy was not written; its message goes to the log.
      if (const std::error_code error = platform::AtomicWriteFile(copy, bytes)) {
        frame_->Log(u"The page's unsaved changes could not be kept in " + platform::FromUtf8(copy) + u": " +
                    platform::FromUtf8(error.message()));
      } else {
        frame_->Log(u"The page's unsaved changes were kept in " + platform::FromUtf8(copy));
      }
    }
    // Nothing left to ask about: the page counts as it is now.
    TakeSnapshot();
    SetModified(false);
  }
  return LeaveEditMode();
}

// ---------------------------------------------------------------- the designer's editor

bool CFrameEditor::SelectElement(IHTMLElement* element, HWND, bool notify) {
  // The window argument is not used.
  return CHTMLEditor::SelectElement(element, notify);
}

// An element counts as selected only when the edit services select it and it is also the editor's
// current element. The two are compared as IUnknown pointers, because two interface pointers to
// the same object may differ. Elements outside the edited document are never selected.
bool CFrameEditor::IsElementSelected(IHTMLElement* element) {
  platform::html::EditServices* edit = Edit();
  platform::html::Element* target = platform::html::ElementFrom(element);
  if (!edit || !edit->document() || !target || !edit->document()->Contains(target)) return false;
  // The body is selected when nothing else is.
  const bool selected =
      target == edit->document()->body() ? edit->SelectedElements().empty() : edit->IsSelected(*target);
  if (!selected) return false;
  ComPtr<IHTMLElement> shown = GetCurrentElement();
  return shown &&
         ComPtr<IUnknown>::QueryFrom(shown.Get()).Get() == ComPtr<IUnknown>::QueryFrom(element).Get();
}

// The window argument is not used.
bool CFrameEditor::AddToSelection(IHTMLElement* element, HWND, bool notify) {
  return CHTMLEditor::AddElementToSelection(element, notify);
}

// Asks only the edit services, so any element in a multiple selection answers true.
bool CFrameEditor::IsAmongSelected(IHTMLElement* element) {
  platform::html::EditServices* edit = Edit();
  platform::html::Element* target = platform::html::ElementFrom(element);
  return edit && target && edit->IsSelected(*target);
}

// The document argument is not used; the id is made unique within the edited document. Without a
// document the result is empty.
std::u16string CFrameEditor::MakeUniqueId(std::u16string_view tag, IDispatch*) {
  platform::html::EditServices* edit = Edit();
  if (!edit || !edit->document()) return {};
  return ::MakeUniqueId(*edit->document(), tag);
}

// ---------------------------------------------------------------- browser events

void CFrameEditor::OnBrowserEvent(DISPID id) {
  // Only navigation, document and download completion reach the editor; every other DISPID is
  // ignored.
  switch (id) {
    case DISPID_NAVIGATECOMPLETE2:
      OnNavigateComplete();
      break;
    case DISPID_DOCUMENTCOMPLETE:
      OnDocumentComplete();
      break;
    case DISPID_DOWNLOADCOMPLETE:
      OnDownloadComplete();
      break;
    default:
      break;
  }
}
