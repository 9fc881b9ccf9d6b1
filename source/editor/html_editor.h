// The page editor: the desktop application's edit mode.
//
// CHTMLEditor works on the page shown in the editor view, a second browser
// view of the page engine whose page is in design mode (no script runs,
// behaviours stay attached, a press selects whole elements). It tracks
// whether the edited page has changed, attaches the edit behaviour to every
// editable element, keeps the edit designer attached, turns a selection
// into the property handler of the property pane's host, and handles the
// editor's registered messages (selection, insertion, moves, Tab cycling,
// reload) and the commands of the edit menu that exist.
//
// The frame derives from it (frame/editor_hosting.h) and supplies
// everything that belongs to its windows: the editor view, the property
// pane's host, posting to the main window, the check marks, which view is
// shown. Tests derive from it with a page of their own.
//
//   class Frame : public CHTMLEditor { ... overrides ... };
//   editor.ProcessWindowMessage(message, wParam, lParam, result);  // after the frame's own map
//   editor.OnCommand(id);                                          // false: not the editor's
//
// Messages that carry an element id carry a token in wParam: the editor
// keeps each id until the message that names it is handled, and frees
// whatever is left when it goes, so a payload has exactly one owner even
// when its message is never delivered.
//
// Threads: the UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "editor/element_insert.h"
#include "editor/page_file.h"
#include "editor/paste_filter.h"
#include "editor/text/style_registry.h"
#include "editor/theme_command.h"
#include "platform/html/edit/edit_services.h"
#include "platform/html/interfaces.h"
#include "platform/ui/window_messages.h"
#include "properties/element_handler.h"
#include "properties/property_host.h"
#include "runtime/edit_host.h"

// The editor's commands (menus, tool bar, accelerators) by number.
namespace editor_command {
inline constexpr UINT kInsertButton = 32782;
inline constexpr UINT kInsertText = 32783;
inline constexpr UINT kPropertiesPane = 32785;
inline constexpr UINT kEditMode = 32786;
inline constexpr UINT kInsertSliderGang = 32787;
inline constexpr UINT kInsertPresetGang = 32788;
inline constexpr UINT kInsertImage = 32789;
inline constexpr UINT kGridSnap = 32791;
inline constexpr UINT kInsertSlider = 32835;
inline constexpr UINT kDelete = 32840;
inline constexpr UINT kConfigProperties = 32845;
inline constexpr UINT kUpgradePage = 32848;
inline constexpr UINT kMshtml2300 = 32784;
inline constexpr UINT kSaveAndDeploy = 32846;
inline constexpr UINT kFileNew = 57600;
inline constexpr UINT kFileOpen = 57601;
inline constexpr UINT kFileSave = 57603;
inline constexpr UINT kFileSaveAs = 57604;
inline constexpr UINT kClearSelection = 57632;
inline constexpr UINT kCopy = 57634;
inline constexpr UINT kCut = 57635;
inline constexpr UINT kPaste = 57637;
inline constexpr UINT kSelectAll = 57642;
inline constexpr UINT kUndo = 57643;
inline constexpr UINT kRedo = 57644;
inline constexpr UINT kClosePane = 57682;
}  // namespace editor_command

// The editor's registered messages (registered by name on first use; the
// same numbers as the frame's table).
struct EditorMessages {
  UINT elementSelected;
  UINT elementAdded;
  UINT elementMoved;
  UINT moveToNextElement;
  UINT moveElement;
  UINT reloadPage;
  static const EditorMessages& Get();
};

// The ids that travel with the editor's messages, by token.
class EditorPayloads {
 public:
  // Keeps `id` and answers the token for wParam (never 0).
  WPARAM Keep(std::u16string id);
  // Hands the id out and forgets it; nothing for a token not kept (or
  // taken already).
  std::optional<std::u16string> Take(WPARAM token);
  size_t Pending() const { return ids_.size(); }

 private:
  std::map<WPARAM, std::u16string> ids_;
  WPARAM next_ = 1;
};

// The style registry as the property handlers ask for class names by
// parameter type ("button-theme": the button kind's theme bucket).
class StyleRegistryClassNames : public ClassNameSource {
 public:
  explicit StyleRegistryClassNames(const CStyleRegistry& registry) : registry_(registry) {}
  bool ClassNames(std::u16string_view type, std::vector<std::u16string>* names) override;

 private:
  const CStyleRegistry& registry_;
};

// The editor options that name the page files a command starts from, as
// stored (relative ones are taken from the project folder).
struct EditorFileOptions {
  std::u16string templateFile;  // New Page copies it
  std::u16string themeFile;     // the project's theme style sheet
};

// The files the editor asks the user for.
enum class EditorFileChoice {
  kNewPage,   // a page to create (the file need not exist)
  kOpenPage,  // an existing page
  kImage,     // an existing picture to insert
  kSaveAs,    // where to save the page (the file need not exist)
};

// The class a theme command works on: `chosen` the one picked in the list
// (with its leading dot), `typed` the name of a new class.
struct ThemeClassChoice {
  std::u16string chosen;
  std::u16string typed;
};

// The editor is also the edit host of its page: it snaps dragged
// rectangles to its grid (IHTMLEditHostImpl) and hears of every drag.
class CHTMLEditor : public IHTMLEditHostImpl {
 public:
  CHTMLEditor();
  ~CHTMLEditor() override;
  CHTMLEditor(const CHTMLEditor&) = delete;
  CHTMLEditor& operator=(const CHTMLEditor&) = delete;

  // ---- what the frame supplies ----

  // The editing services of the editor view's page; null without a view.
  virtual platform::html::EditServices* Edit() = 0;
  // Posts a message to the main window (handled later by this editor
  // through the frame's map). False when it could not be posted.
  virtual bool PostToFrame(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // The property pane's host; null without a pane.
  virtual PropertyHostImpl* GetPropertyHost() = 0;
  // Navigates the editor view (flags 12: past the cache).
  virtual void NavigateEditor(const std::u16string& url, LONG flags) {}
  // The edit designer that sees the edited page's input first; null for
  // none.
  virtual IHTMLEditDesigner* Designer() { return nullptr; }
  // The behaviour factory whose "editbehavior" is the edit behaviour.
  virtual ComPtr<IUnknown> BehaviourFactory() { return nullptr; }
  // The window title with the edited page (relative to the project).
  virtual void UpdateTitle(const std::u16string& page) {}
  // The save prompt's choice among `options` under `caption`; 0 when the
  // box was closed (or nobody can answer).
  virtual int ChooseSaveOption(std::u16string_view caption, const std::vector<SavePromptOption>& options) {
    return 0;
  }
  // Save As: the path chosen starting from `path`; nothing when cancelled.
  virtual std::optional<std::u16string> ChooseSavePath(const std::u16string& path) { return std::nullopt; }
  // Tells the user that the page could not be saved.
  virtual void ShowSaveError(const std::u16string& message) {}
  // Asks whether a save that loses characters (LossySaveQuestion) goes on;
  // false (nothing is saved) where nobody can answer.
  virtual bool ConfirmLossySave(const std::u16string& question) { return false; }
  // Asks whether a save goes over a page file that was changed on disk
  // since the editor read it (ChangedOnDiskQuestion); false (nothing is
  // saved) where nobody can answer.
  virtual bool ConfirmOverwriteChangedPage(const std::u16string& question) { return false; }
  // Asks whether a page whose content the saved background picture will
  // hide on the panel (CoveredFlowContentQuestion) is saved; true (it is:
  // nothing is lost) where nobody can answer.
  virtual bool ConfirmCoveredFlowContent(const std::u16string& question) { return true; }
  // A file for New Page, Open File or Insert Image, the dialog starting in
  // `folder` with `name`; nothing when cancelled (or nobody can answer).
  virtual std::optional<std::u16string> ChooseFile(EditorFileChoice kind, const std::u16string& folder,
                                                   const std::u16string& name) {
    return std::nullopt;
  }
  // What Insert Image does with a picture that lies outside the project
  // (a deploy does not take it to the panel): asked with `question`; where
  // nobody can answer, the picture is linked where it is.
  enum class OutsidePicture { kCopy, kLink, kCancel };
  virtual OutsidePicture AskAboutOutsidePicture(const std::u16string& question) {
    return OutsidePicture::kLink;
  }
  // Tells the user something (an OK box).
  virtual void ShowMessage(const std::u16string& text, const std::u16string& caption) {}
  // The class-selection dialog of a theme command over the kind's theme
  // classes; nothing when it was not confirmed.
  virtual std::optional<ThemeClassChoice> ChooseThemeClass(bool create,
                                                           const std::vector<std::u16string>& names) {
    return std::nullopt;
  }
  // Runs the theme editor; true when it ended with OK (the class is saved).
  virtual bool RunThemeEditor(const ThemeEditorSetup& setup) { return false; }
  // Whether to save a modified page before a theme edit reloads it.
  virtual ReloadAnswer AskSaveBeforeReload() { return kReloadAskCancel; }
  // Config Properties: the project configuration in a property dialog;
  // false where the editor has no project to configure.
  virtual bool OnConfigProperties() { return false; }
  // Deploys the saved page to the panel.
  virtual void DeployPage(const std::u16string& path) {}
  // What saving needs of the application (the panel's page size).
  virtual PageSaveSettings SaveSettings() { return PageSaveSettings{}; }
  // SaveSettings with what the editor knows of the page: the runtime
  // elements whose parts came with the page when it was loaded.
  PageSaveSettings SettingsForSave();

  // The frame's operations, in the order the frame overrides them.
  virtual void BeforeReload() {}
  virtual void ShowPropertyPane() {}
  virtual void HidePropertyPane() {}
  virtual bool IsPropertyPaneShown() { return false; }
  virtual void ToggleGridSnap() {}
  virtual void EnterEditMode() {}
  virtual bool LeaveEditMode() { return true; }
  virtual bool ToggleEditModeCheck() { return true; }

  // ---- messages and commands ----

  // The editor's registered messages; false for anything else.
  bool ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, platform::LRESULT& result);
  // The edit menu's commands that the editor carries out; false for a
  // command it does not have (the frame says it is not available).
  virtual bool OnCommand(UINT id);
  // Posts (or, with `send`, handles at once) a message that carries an id.
  void PostId(UINT message, const std::u16string& id, LPARAM lParam = 0);
  EditorPayloads& Payloads() { return payloads_; }

  // ---- the page ----

  // The editor view's document (IHTMLDocument2); null without a page.
  ComPtr<IHTMLDocument2> GetDocument();
  // The page as text, serialised from the tree; empty without a page.
  std::u16string GetPageText();
  // The page text differs from the text last loaded or saved.
  bool IsModified();
  void SetModified(bool modified);
  void TakeSnapshot() { snapshot_ = GetPageText(); }
  // Design mode on, the selection cleared, the designer attached.
  void SetDesignMode(bool on);
  // The editor's part in the editing services (the paste filter, the look
  // at each page as it is loaded); before the first page and again with
  // design mode.
  void ConnectEditServices();
  // A page is attached to the editing services, before it starts: what was
  // laid out in its text, and its file as read.
  void OnPageAttached(platform::html::Document& document);
  // Whether the page's file is no longer what the editor read (changed by
  // another program); false for a page that is no file or was not read.
  bool PageFileChangedOnDisk(const std::u16string& path);
  // The page's parts after a load: the document is complete (snapshot, the
  // body shown in the pane) and its download has ended (behaviours,
  // registry, designer, clean state, title, a pending reload).
  void OnNavigateComplete();
  void OnDocumentComplete();
  void OnDownloadComplete();
  // The page's file path ("" for a page that is no file).
  std::u16string PagePath();
  // The engine refused the page as more than it takes (it shows nothing of
  // it): the editor neither edits nor saves it.
  bool PageRefused();
  void ClearPage();
  void ReloadPage();
  void SetReloadPending() { reloadPending_ = true; }

  // ---- page files ----
  // Saves the page to its file (with `saveAs`, to the file chosen); after
  // a save the page is read back from the file. False when nothing was
  // saved.
  bool Save(bool saveAs);
  // The prompt for a modified page: the flags chosen, 0 when the caller
  // must give up (cancelled, or the save failed).
  int AskSaveChanges(std::u16string_view caption);
  // New Page: a copy of the template file, its style link pointing at the
  // theme; Open File: an existing page. Both offer to save a modified page
  // first, and load the new page twice (the reload after the first load).
  void OnFileNew();
  void OnFileOpen();
  // Save and Deploy: saves the page, then deploys it.
  void OnSaveAndDeploy();
  EditorFileOptions fileOptions;

  // ---- insertion ----
  // Appends a new element of the kind to the page (one undo unit where the
  // kind has a title) and selects it; false without a page in design mode.
  bool Insert(InsertKind kind, std::u16string_view imageSource = {});
  // The editor options that name the classes of new elements.
  InsertClassOptions insertOptions;
  const InsertCascade& Cascade() const { return cascade_; }
  // Insert Image: asks for a picture (starting in the folder used last when
  // it lies in the project, else in the page's folder) and inserts it with
  // its path relative to the page. A picture from outside the project is
  // copied into the page's folder first when the user says so (under a
  // free name; a file there with the same bytes is taken as it is).
  void OnInsertImage();

  // ---- themes and upgrades ----
  // A theme command's class chosen, edited in the theme editor, and the
  // page shown again with the changed theme (a modified page may be saved
  // first; when that save fails the page is not reloaded).
  void EditTheme(const ThemeCommand& command);
  // Rebuilds the page's elements of an older generation; answers how many.
  int OnUpgradePage();

  // ---- edit mode ----
  void OnToggleEditMode();
  bool IsEditModeOn() const { return editModeOn_; }

  // ---- selection ----
  // Makes the element the control selection; with `notify`, its property
  // handler becomes the pane's (LUMIVANE_ELEMENTSELECTED). False when it
  // could not be selected.
  bool SelectElement(IHTMLElement* element, bool notify);
  // Adds the element to the control selection, the elements selected
  // staying so; with `notify` the pane shows it. The body is never added.
  bool AddElementToSelection(IHTMLElement* element, bool notify);
  void OnElementSelected(const std::u16string& id);
  // The element selected becomes the pane's (positioned absolutely when it
  // sits in the flow).
  void ShowSelected(IHTMLElement* element);
  // The pane follows the page: when the element it shows has left the page
  // (an undo, a cut, a delete), its handler is dropped and what is selected
  // now (the body when nothing is) is shown. With `reload` (after an edit
  // command), an element selected now instead of the one shown is shown,
  // and one still shown is shown with its values as they are now.
  void FollowPage(bool reload);
  void OnElementAdded(const std::u16string& id);
  // The element of the pane's current handler; null when the handler is
  // none or no element handler.
  ComPtr<IHTMLElement> GetCurrentElement();
  bool ElementAdded() const { return elementAdded_; }
  // The frame's UI update: behaviours for elements added since.
  void AttachBehavioursIfAdded();
  // The frame's idle turn: behaviours for elements added since, and the
  // pane following the page after the keys the page's editing handled.
  void OnIdle();

  // ---- moving ----
  // An arrow key (virtual-key code) moves the selected elements (the
  // pane's element) by a pixel, by ten when Shift was held with the key.
  void OnMoveElement(int keyCode, bool shift);
  void MoveSelection(int dx, int dy);
  void OnMoveToNextElement(int step);
  // After a drag the pane shows the element's new place; a runtime element
  // resized (a button, a gang, drawn at the size it had when it was laid
  // out) is rebuilt at its new size once the drag has ended, in the
  // resize's undo step.
  void OnElementMoved(const std::u16string& id, bool resized);
  void RebuildResizedElement();
  void OnToggleGridSnap() { ToggleGridSnap(); }

  // ---- the edit host ----
  // Before a drag: dragged elements are positioned absolutely and moved in
  // two dimensions.
  STDMETHODIMP PreDrag() override;

  // ---- grid and options ----
  int GridSpacing() const { return spacing_; }
  bool SnapOn() const { return snappingOn_; }
  // Spacing of 0 or less counts as 1.
  void SetGrid(int spacing, bool snapOn);

  // ---- the property model ----
  PropertyEnvironment& Environment() { return environment_; }
  // What an element of the edited page has for a style name in pixels (its
  // content box's width and height, its offset left and top, its font
  // size); nothing for another name or an element that is not shown.
  std::optional<std::u16string> UsedPixelValue(IHTMLElement* element, std::u16string_view name);
  CStyleRegistry& StyleRegistry() { return styleRegistry_; }

 protected:
  // The edit host's notice of a drag goes out as the editor's own message
  // (the editor keeps the id until it is handled); `id` stays the caller's.
  bool PostElementMoved(BSTR id, bool resized) override;
  // The id's element in the edited page; null when none.
  ComPtr<IHTMLElement> FindElement(const std::u16string& id);
  // Runs an edit command; false without a page.
  bool ExecEdit(LONG command, bool argument = false);

 private:
  EditorPayloads payloads_;
  InsertCascade cascade_;
  CStyleRegistry styleRegistry_;
  StyleRegistryClassNames classNames_{styleRegistry_};
  PropertyEnvironment environment_;
  std::u16string snapshot_;
  // The runtime elements laid out in the page's text when it was loaded
  // (held, so that no other element takes their place in memory).
  std::vector<ComPtr<platform::html::Element>> laidOutWhenLoaded_;
  std::unordered_set<const platform::html::Element*> laidOutWhenLoadedIndex_;
  // The page's file as the editor read it: its path, whether it existed,
  // and its bytes' digest.
  struct PageFileStamp {
    std::u16string path;
    bool exists = false;
    size_t size = 0;
    size_t digest = 0;
  };
  PageFileStamp pageFile_;
  std::u16string resized_;  // the runtime element to rebuild once the drag has ended
  bool elementAdded_ = false;
  bool pasted_ = false;  // a paste since the last idle turn
  bool editModeOn_ = false;
  bool navigationCompleted_ = false;
  bool reloadPending_ = false;
};
