// The page editor's state, its messages and commands, the load sequence of
// the edited page, selection, and the moving handlers.
#include "editor/html_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "editor/css_rule_handler.h"
#include "editor/editor_elements.h"
#include "editor/page_file.h"
#include "editor/page_upgrade.h"
#include "editor/paste_filter.h"
#include "editor/runtime_parts.h"
#include "editor/text/css_text.h"
#include "editor/theme_sheet.h"
#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/style/style_resolver.h"
#include "platform/kernel/registered_messages.h"
#include "platform/registry/reg_key.h"
#include "properties/attribute_names.h"
#include "properties/resource_text.h"

namespace {

using platform::html::EditServices;

// The leading decimal number of a text ("12px" 12, "-3" -3); 0 when it
// does not start with one.
int EditorLeadingNumber(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  long value = 0;
  bool any = false;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && value < 100000000) {
    value = value * 10 + (text[i] - u'0');
    any = true;
    ++i;
  }
  if (!any) return 0;
  return static_cast<int>(negative ? -value : value);
}

std::u16string EditorDecimal(int value) { return platform::FromUtf8(std::to_string(value)); }

// ATOMICSELECTION that says "selected as a whole": true as a Boolean, a
// non-zero number or the text "true".
bool EditorAtomicSelectionOn(IHTMLElement* element) {
  ComVariant value;
  if (!element || FAILED(element->getAttribute(ComBSTR(kAtomicSelection), 0, &value))) return false;
  switch (value.vt) {
    case VT_BOOL:
      return value.boolVal != VARIANT_FALSE;
    case VT_I4:
      return value.lVal != 0;
    case VT_BSTR: {
      const std::u16string_view text = value.bstrVal ? platform::BstrText(value.bstrVal) : u"";
      return platform::EqualsNoCase(text, u"true") || EditorLeadingNumber(std::u16string(text)) != 0;
    }
    default:
      return false;
  }
}

// Where Insert Image remembers the folder of the last picture chosen.
constexpr char16_t kDirectoriesKey[] = u"Software\\Lumivane\\RazurOduzi\\Directories";
constexpr char16_t kInsertImagePathValue[] = u"InsertImagePath";

std::optional<std::u16string> ReadLastDirectory(const char16_t* name) {
  platform::RegKey key;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kDirectoriesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_READ | KEY_WRITE, nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  char16_t buffer[261] = {};
  DWORD type = 0;
  DWORD size = sizeof buffer - sizeof(char16_t);
  if (RegQueryValueEx(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  std::u16string folder(buffer, size / sizeof(char16_t));
  while (!folder.empty() && folder.back() == u'\0') folder.pop_back();
  return folder;
}

// The folder part of a path ("" for a bare name).
std::u16string EditorFolderOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash == 0 ? 1 : slash);
}

// Whether `path` is `folder` or lies inside it (names compared exactly: the
// file system tells letter cases apart).
bool EditorInsideFolder(std::u16string folder, const std::u16string& path) {
  while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == u'/' || path[folder.size()] == u'\\' ||
         folder == u"/";
}

// Copies the picture at `path` into `folder` under its own name, or the
// first free "name-N.ext" when another file has that name; a file of the
// name with the same bytes is taken as it is. The copy's path, nothing
// (with why) when it could not be made.
std::optional<std::u16string> CopyPictureInto(const std::u16string& folder, const std::u16string& path,
                                              std::u16string* why) {
  std::string bytes;
  if (std::error_code error = platform::ReadWholeFile(path, &bytes)) {
    *why = platform::FromUtf8(error.message());
    return std::nullopt;
  }
  const size_t slash = path.find_last_of(u"/\\");
  const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  const std::u16string stem = dot == std::u16string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::u16string extension = stem.size() == name.size() ? std::u16string() : name.substr(stem.size());
  for (int n = 1; n < 1000; ++n) {
    const std::u16string target =
        folder + u"/" + (n == 1 ? name : stem + u"-" + platform::FromUtf8(std::to_string(n)) + extension);
    if (platform::FolderExists(target)) continue;
    if (platform::FileExists(target)) {
      std::string there;
      if (!platform::ReadWholeFile(target, &there) && there == bytes) return target;
      continue;
    }
    if (std::error_code error = platform::AtomicWriteFile(target, bytes)) {
      *why = platform::FromUtf8(error.message());
      return std::nullopt;
    }
    return target;
  }
  *why = u"every name for it is taken";
  return std::nullopt;
}

// Whether the element is laid out absolutely (or fixed) now, by whatever
// rule.
bool IsPositionedAbsolutely(IHTMLElement* element) {
  auto element2 = ComPtr<IHTMLElement2>::QueryFrom(element);
  ComPtr<IHTMLCurrentStyle> current;
  if (!element2 || FAILED(element2->get_currentStyle(current.AddressOf())) || !current) return false;
  ComVariant position;
  if (FAILED(current->getAttribute(ComBSTR(u"position"), 0, &position)) || position.vt != VT_BSTR ||
      !position.bstrVal) {
    return false;
  }
  const std::u16string_view text = platform::BstrText(position.bstrVal);
  return platform::EqualsNoCase(text, u"absolute") || platform::EqualsNoCase(text, u"fixed");
}

bool EditorSameElement(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  return ComPtr<IUnknown>::QueryFrom(a).Get() == ComPtr<IUnknown>::QueryFrom(b).Get();
}

}  // namespace

// ---------------------------------------------------------------- messages

const EditorMessages& EditorMessages::Get() {
  static const EditorMessages messages{
      platform::RegisterWindowMessage(u"LUMIVANE_ELEMENTSELECTED"),
      platform::RegisterWindowMessage(u"LUMIVANE_ELEMENTADDED"),
      platform::RegisterWindowMessage(u"LUMIVANE_ELEMENTMOVED"),
      platform::RegisterWindowMessage(u"LUMIVANE_MOVETONEXTELEMENT"),
      platform::RegisterWindowMessage(u"LUMIVANE_MOVELEMENT"),
      platform::RegisterWindowMessage(u"LUMIVANE_RELOADPAGE"),
  };
  return messages;
}

WPARAM EditorPayloads::Keep(std::u16string id) {
  const WPARAM token = next_++;
  if (next_ == 0) next_ = 1;
  ids_[token] = std::move(id);
  return token;
}

std::optional<std::u16string> EditorPayloads::Take(WPARAM token) {
  auto found = ids_.find(token);
  if (found == ids_.end()) return std::nullopt;
  std::u16string id = std::move(found->second);
  ids_.erase(found);
  return id;
}

bool StyleRegistryClassNames::ClassNames(std::u16string_view type, std::vector<std::u16string>* names) {
  if (!names) return false;
  const size_t hyphen = type.find(u'-');
  if (hyphen == std::u16string_view::npos) return false;
  int bucket = 0;
  int kind = 0;
  CStyleRegistry::ParseStyleKey(type, &bucket, &kind);
  names->clear();
  registry_.GetNames(type.substr(0, hyphen), bucket, names);
  return true;
}

// ---------------------------------------------------------------- life

CHTMLEditor::CHTMLEditor() {
  environment_.resourceText = [](int id) { return LoadPropertyResourceText(id); };
  environment_.pagePath = [this] { return PagePath(); };
  environment_.postSelected = [this](const std::u16string& id) {
    PostId(EditorMessages::Get().elementAdded, id);
  };
  environment_.tellUser = [this](const std::u16string& text, const std::u16string& caption) {
    ShowMessage(text, caption);
  };
  environment_.beginChange = [this] {
    if (EditServices* edit = Edit(); edit && edit->page()) edit->BeginUndoUnit(u"Property Change");
  };
  environment_.endChange = [this] {
    if (EditServices* edit = Edit(); edit && edit->page()) edit->EndUndoUnit();
  };
  environment_.clearSelection = [this] {
    if (EditServices* edit = Edit()) edit->ClearSelection();
  };
  environment_.forgetElement = [](IHTMLElement* element) {
    CEditElementSet& set = CEditElementSet::Instance();
    const LONG cookie = set.GetCookie(element);
    if (cookie) {
      if (auto element2 = ComPtr<IHTMLElement2>::QueryFrom(element)) {
        VARIANT_BOOL removed = VARIANT_FALSE;
        element2->removeBehavior(cookie, &removed);
      }
    }
    set.Remove(element);
  };
  environment_.classNames = &classNames_;
  environment_.usedValue = [this](IHTMLElement* element, std::u16string_view name) {
    return UsedPixelValue(element, name);
  };
}

std::optional<std::u16string> CHTMLEditor::UsedPixelValue(IHTMLElement* object, std::u16string_view name) {
  EditServices* edit = Edit();
  platform::html::Element* element = platform::html::ElementFrom(object);
  if (!edit || !edit->page() || !edit->document() || !element || !edit->document()->Contains(element))
    return std::nullopt;
  platform::html::PageCore& core = edit->page()->core();
  auto pixels = [](double value) {
    return platform::FromUtf8(std::to_string(static_cast<long>(std::lround(value)))) + u"px";
  };
  if (platform::EqualsNoCase(name, u"font-size")) return pixels(core.styles().Style(*element).fontSize);
  const bool width = platform::EqualsNoCase(name, u"width");
  if (width || platform::EqualsNoCase(name, u"height")) {
    const std::optional<platform::html::Rect> box = core.Layout().ContentBox(*element);
    if (!box) return std::nullopt;
    return pixels(width ? box->width : box->height);
  }
  const bool left = platform::EqualsNoCase(name, u"left");
  if (left || platform::EqualsNoCase(name, u"top")) {
    LONG offset = 0;
    if (FAILED(left ? object->get_offsetLeft(&offset) : object->get_offsetTop(&offset))) return std::nullopt;
    return pixels(offset);
  }
  return std::nullopt;
}

CHTMLEditor::~CHTMLEditor() = default;

void CHTMLEditor::SetGrid(int spacing, bool snapOn) {
  SetGridSpacing(spacing > 0 ? spacing : 1);
  snappingOn_ = snapOn;
}

STDMETHODIMP CHTMLEditor::PreDrag() {
  ExecEdit(platform::html::IDM_ABSOLUTE_POSITION, true);
  ExecEdit(platform::html::IDM_2D_POSITION, true);
  ExecEdit(platform::html::IDM_LIVERESIZE, false);
  return S_OK;
}

bool CHTMLEditor::PostElementMoved(BSTR id, bool resized) {
  const WPARAM token = payloads_.Keep(std::u16string(platform::BstrText(id)));
  if (PostToFrame(EditorMessages::Get().elementMoved, token, resized ? 1 : 0)) {
    // The editor holds its own copy: the caller's string has no taker.
    SysFreeString(id);
    return true;
  }
  payloads_.Take(token);
  return false;
}

// ---------------------------------------------------------------- messages and commands

void CHTMLEditor::PostId(UINT message, const std::u16string& id, LPARAM lParam) {
  const WPARAM token = payloads_.Keep(id);
  // A message that cannot be posted takes its id with it.
  if (!PostToFrame(message, token, lParam)) payloads_.Take(token);
}

bool CHTMLEditor::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                       platform::LRESULT& result) {
  const EditorMessages& m = EditorMessages::Get();
  if (message == m.elementSelected) {
    if (auto id = payloads_.Take(wParam)) OnElementSelected(*id);
    result = 0;
    return true;
  }
  if (message == m.elementAdded) {
    if (auto id = payloads_.Take(wParam)) OnElementAdded(*id);
    result = 0;
    return true;
  }
  if (message == m.elementMoved) {
    if (auto id = payloads_.Take(wParam)) OnElementMoved(*id, lParam == 1);
    result = 1;
    return true;
  }
  if (message == m.moveToNextElement) {
    OnMoveToNextElement(static_cast<int>(static_cast<intptr_t>(wParam)) < 0 ? -1 : 1);
    result = 1;
    return true;
  }
  if (message == m.moveElement) {
    // Shift as it was with the key: the keyboard's state when the message
    // is handled may already be another (a quick Shift+Right).
    OnMoveElement(static_cast<int>(wParam), (lParam & 1) != 0);
    result = 0;
    return true;
  }
  if (message == m.reloadPage) {
    BeforeReload();
    ReloadPage();
    result = 0;
    return true;
  }
  return false;
}

bool CHTMLEditor::ExecEdit(LONG command, bool argument) {
  EditServices* edit = Edit();
  if (!edit || !edit->page()) return false;
  return SUCCEEDED(edit->Exec(command, argument));
}

bool CHTMLEditor::OnCommand(UINT id) {
  using namespace editor_command;
  switch (id) {
    case kEditMode:
      OnToggleEditMode();
      return true;
    case kPropertiesPane:
      if (IsPropertyPaneShown()) {
        HidePropertyPane();
      } else {
        ShowPropertyPane();
      }
      return true;
    case kClosePane:
      HidePropertyPane();
      return true;
    case kGridSnap:
      OnToggleGridSnap();
      return true;
    case kCopy:
      ExecEdit(platform::html::IDM_COPY);
      return true;
    case kCut:
      ExecEdit(platform::html::IDM_CUT);
      FollowPage(true);
      return true;
    case kPaste:
      ExecEdit(platform::html::IDM_PASTE);
      // The pasted elements are labelled and framed at once.
      AttachBehavioursIfAdded();
      pasted_ = false;
      FollowPage(true);
      return true;
    case kUndo:
    case kRedo:
      ExecEdit(id == kUndo ? platform::html::IDM_UNDO : platform::html::IDM_REDO);
      // An element put back lost its edit behaviour when it was taken out
      // (a property change replaces the element): it gets it again.
      elementAdded_ = true;
      AttachBehavioursIfAdded();
      FollowPage(true);
      return true;
    case kSelectAll:
      ExecEdit(platform::html::IDM_SELECTALL);
      return true;
    case kDelete:
      ExecEdit(platform::html::IDM_DELETE);
      FollowPage(true);
      return true;
    case kClearSelection:
      ExecEdit(platform::html::IDM_CLEARSELECTION);
      return true;
    case kFileSave:
      Save(false);
      return true;
    case kFileSaveAs:
      Save(true);
      return true;
    case kMshtml2300:
      // No menu, tool bar button or key sends it; accepted and ignored.
      return true;
    case kFileNew:
      OnFileNew();
      return true;
    case kFileOpen:
      OnFileOpen();
      return true;
    case kSaveAndDeploy:
      OnSaveAndDeploy();
      return true;
    case kUpgradePage:
      OnUpgradePage();
      return true;
    case kConfigProperties:
      return OnConfigProperties();
    default:
      break;
  }
  InsertKind kind;
  if (InsertKindOfCommand(static_cast<int>(id), &kind)) {
    // A picture needs its file chosen first.
    if (kind == InsertKind::kImage) {
      OnInsertImage();
    } else {
      Insert(kind);
    }
    return true;
  }
  ThemeCommand theme;
  if (ThemeCommandOf(static_cast<int>(id), &theme)) {
    EditTheme(theme);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- the page

ComPtr<IHTMLDocument2> CHTMLEditor::GetDocument() {
  EditServices* edit = Edit();
  if (!edit || !edit->page()) return nullptr;
  return edit->page()->DocumentObject();
}

std::u16string CHTMLEditor::GetPageText() {
  EditServices* edit = Edit();
  if (!edit || !edit->document()) return {};
  return ::GetPageText(*edit->document());
}

bool CHTMLEditor::IsModified() { return GetPageText() != snapshot_; }

void CHTMLEditor::SetModified(bool modified) { ExecEdit(platform::html::IDM_SETDIRTY, modified); }

void CHTMLEditor::SetDesignMode(bool on) {
  EditServices* edit = Edit();
  if (!edit) return;
  edit->SetDesignMode(on);
  ConnectEditServices();
  edit->SetEditHost(this);
  if (IHTMLEditDesigner* designer = Designer()) edit->AddDesigner(designer);
  if (!edit->page()) return;
  edit->Exec(platform::html::IDM_SELECTALL);
  edit->Exec(platform::html::IDM_ABSOLUTE_POSITION, true);
  edit->Exec(platform::html::IDM_RESPECTVISIBILITY_INDESIGN, true);
  edit->Exec(platform::html::IDM_2D_POSITION, true);
  edit->Exec(platform::html::IDM_LIVERESIZE, false);
  edit->Exec(platform::html::IDM_CLEARSELECTION);
}

void CHTMLEditor::ConnectEditServices() {
  EditServices* edit = Edit();
  if (!edit) return;
  // Pasted elements get ids of their own where the page holds theirs; the
  // behaviours come at the next update.
  edit->SetPasteFilter([this](const std::u16string& fragment, const platform::html::Document& document) {
    // Whatever it pastes (a cut element put back keeps its id), a paste
    // adds elements: they get their edit behaviours, and the pane shows
    // what was pasted.
    elementAdded_ = true;
    pasted_ = true;
    return RenewPastedIds(fragment, document);
  });
  edit->SetAttachHandler([this](platform::html::Document& document) { OnPageAttached(document); });
}

namespace {

bool ReadPageFileStamp(const std::u16string& path, size_t* size, size_t* digest) {
  std::string bytes;
  if (path.empty() || platform::ReadWholeFile(platform::ToUtf8(path), &bytes)) return false;
  *size = bytes.size();
  *digest = std::hash<std::string>()(bytes);
  return true;
}

}  // namespace

void CHTMLEditor::OnPageAttached(platform::html::Document& document) {
  // The runtime has not laid out anything of the page yet: an element laid
  // out now had its parts written in the page.
  laidOutWhenLoaded_ = LaidOutRuntimeElements(document);
  laidOutWhenLoadedIndex_.clear();
  for (const auto& element : laidOutWhenLoaded_) laidOutWhenLoadedIndex_.insert(element.Get());
  // The file as the page was read from it, to tell a change made on disk
  // meanwhile.
  pageFile_ = PageFileStamp{};
  std::string path;
  if (!UrlToPath(document.url(), &path)) return;
  pageFile_.path = platform::FromUtf8(path);
  pageFile_.exists = ReadPageFileStamp(pageFile_.path, &pageFile_.size, &pageFile_.digest);
}

bool CHTMLEditor::PageFileChangedOnDisk(const std::u16string& path) {
  if (path.empty() || path != pageFile_.path || !pageFile_.exists) return false;
  size_t size = 0, digest = 0;
  // A file that is gone now holds no one's changes.
  if (!ReadPageFileStamp(path, &size, &digest)) return false;
  return size != pageFile_.size || digest != pageFile_.digest;
}

PageSaveSettings CHTMLEditor::SettingsForSave() {
  PageSaveSettings settings = SaveSettings();
  settings.partsCameWithPage = [this](const platform::html::Element& element) {
    return laidOutWhenLoadedIndex_.count(&element) > 0;
  };
  return settings;
}

std::u16string CHTMLEditor::PagePath() {
  ComPtr<IHTMLDocument2> document = GetDocument();
  if (!document) return {};
  ComBSTR url;
  document->get_URL(&url);
  std::string path;
  if (!UrlToPath(url.View(), &path)) return {};
  return platform::FromUtf8(path);
}

void CHTMLEditor::OnNavigateComplete() {
  SetDesignMode(true);
  // The pane shows nothing until the new page's body is selected.
  if (PropertyHostImpl* host = GetPropertyHost()) host->SetHandler(nullptr);
  navigationCompleted_ = true;
}

bool CHTMLEditor::PageRefused() {
  EditServices* edit = Edit();
  return edit && edit->document() && !edit->document()->refusal().empty();
}

void CHTMLEditor::OnDocumentComplete() {
  SetDesignMode(true);
  if (PageRefused()) {
    // The engine took none of the page: what the view shows is not the
    // file, and nothing of it may be saved over the file.
    ShowMessage(u"The page " + PagePath() + u" is too large to edit: " + Edit()->document()->refusal() + u".",
                u"Page Too Large");
    ClearPage();
    return;
  }
  snapshot_ = GetPageText();
  ComPtr<IHTMLDocument2> document = GetDocument();
  if (!document) return;
  ComPtr<IHTMLElement> body;
  document->get_body(body.AddressOf());
  // The page's own properties, also for a body without an id.
  if (body) ShowSelected(body.Get());
}

void CHTMLEditor::OnDownloadComplete() {
  EditServices* edit = Edit();
  ComPtr<IHTMLDocument2> document = GetDocument();
  if (!edit || !document || PageRefused()) return;
  if (edit->document()) {
    ShowBackgroundImage(*edit->document());
    // The pane showed the body as the file keeps it (no background
    // picture, no colour): it shows it as it is now.
    ComPtr<IHTMLElement> body;
    document->get_body(body.AddressOf());
    PropertyHostImpl* host = GetPropertyHost();
    if (body && host && host->Handler() && EditorSameElement(GetCurrentElement().Get(), body.Get()))
      host->ReloadHandler(-1);
  }
  if (ComPtr<IUnknown> factory = BehaviourFactory()) {
    AttachEditBehaviors(document.Get(), factory.Get());
    edit->Exec(platform::html::IDM_ATOMICSELECTION, true);
  }
  styleRegistry_.LoadFromDocument(document.Get());
  SetDesignMode(true);
  SetModified(false);
  const std::u16string path = PagePath();
  if (!path.empty()) {
    UpdateTitle(path);
    if (navigationCompleted_) {
      snapshot_ = GetPageText();
      navigationCompleted_ = false;
      if (reloadPending_) {
        reloadPending_ = false;
        PostToFrame(EditorMessages::Get().reloadPage, 0, 0);
      }
    }
  }
}

void CHTMLEditor::ClearPage() {
  SetModified(false);
  snapshot_.clear();
  NavigateEditor(u"about:blank", 0);
  CEditElementSet::Instance().Clear();
  SetModified(false);
}

void CHTMLEditor::ReloadPage() {
  ComPtr<IHTMLDocument2> document = GetDocument();
  if (document) {
    ComBSTR url;
    document->get_URL(&url);
    if (!url.IsEmpty()) {
      const std::u16string address = url.Str();
      ClearPage();
      NavigateEditor(address, 12);
    }
  }
  SetModified(false);
}

// ---------------------------------------------------------------- page files

bool CHTMLEditor::Save(bool saveAs) {
  EditServices* edit = Edit();
  if (!edit || !edit->document() || PageRefused()) {
    SetModified(false);
    return false;
  }
  std::u16string path = PagePath();
  bool ok = false;
  std::optional<std::u16string> chosen = saveAs ? ChooseSavePath(path) : std::optional<std::u16string>(path);
  // A page read with characters it could not read loses them for good when
  // saved: only when the user says so.
  const size_t unreadable = UnreadablePageFileCharacters(platform::ToUtf8(PagePath()));
  if (chosen && unreadable > 0 && !ConfirmLossySave(LossySaveQuestion(PagePath(), unreadable)))
    chosen.reset();
  // Changes another program made to the file since it was read are not
  // written over unless the user says so.
  if (chosen && PageFileChangedOnDisk(*chosen) &&
      !ConfirmOverwriteChangedPage(ChangedOnDiskQuestion(*chosen)))
    chosen.reset();
  // The saved background picture lies over whatever of the page is not
  // positioned: the editor shows it, the panel will not.
  if (chosen) {
    const std::vector<std::u16string> covered = FlowContentUnderBackground(*edit->document());
    if (!covered.empty() && !ConfirmCoveredFlowContent(CoveredFlowContentQuestion(covered))) chosen.reset();
  }
  if (chosen) {
    path = *chosen;
    // A page of the project is saved within the project folder; one saved
    // elsewhere (Save As) within the folder chosen for it.
    PageSaveSettings settings = SettingsForSave();
    if (EditorInsideFolder(environment_.projectFolder, path))
      settings.folder = platform::ResolvePath(std::u16string_view(environment_.projectFolder));
    const std::error_code error = path.empty()
                                      ? std::make_error_code(std::errc::no_such_file_or_directory)
                                      : SavePageFile(*edit->document(), platform::ToUtf8(path), settings);
    ok = !error;
    if (ok) {
      snapshot_ = GetPageText();
      // The file now holds what the editor wrote.
      pageFile_ = PageFileStamp{path};
      pageFile_.exists = ReadPageFileStamp(path, &pageFile_.size, &pageFile_.digest);
      // The page saved into its own file stays as it is, with its undo
      // steps: what the editor shows is what the file now holds. Saved
      // under another name, the page stays too, with its steps, and is that
      // file's from now on; saved into another folder, its addresses are
      // rewritten as the file's were, in the page and in every undo and
      // redo step, so that each step still names the files it named.
      const std::u16string openedFrom = PagePath();
      if (path != openedFrom && !openedFrom.empty() && edit->page()) {
        const std::string from = platform::ParentFolder(platform::ToUtf8(openedFrom));
        const std::string to = platform::ParentFolder(platform::ToUtf8(path));
        if (from != to) {
          platform::html::EditServices::StateRewrite rewrite;
          rewrite.attributes = [&](const platform::html::Element&,
                                   std::vector<platform::html::Attribute>& list) {
            RebaseAttributes(list, from, to);
          };
          rewrite.text = [&](const platform::html::Element* parent, std::u16string& data) {
            if (parent && parent->Is(u"style")) data = RebasedStyleSheetText(data, from, to);
          };
          edit->RewriteStates(rewrite);
        }
        edit->page()->MoveTo(path);
        snapshot_ = GetPageText();
        UpdateTitle(path);
      } else if (path != openedFrom) {
        BeforeReload();
        ClearPage();
        NavigateEditor(path, 12);
      }
    } else {
      ShowSaveError(SaveFailedMessage(path, error));
    }
  }
  SetModified(false);
  return ok;
}

int CHTMLEditor::AskSaveChanges(std::u16string_view caption) {
  SavePromptActions actions;
  actions.choose = [this](std::u16string_view text, const std::vector<SavePromptOption>& options) {
    return ChooseSaveOption(text, options);
  };
  actions.save = [this] { return Save(false); };
  actions.deploy = [this] { DeployPage(PagePath()); };
  actions.markUnmodified = [this] { SetModified(false); };
  return ::AskSaveChanges(caption, actions);
}

void CHTMLEditor::OnFileNew() {
  const std::u16string& project = environment_.projectFolder;
  const std::optional<std::u16string> path =
      ChooseFile(EditorFileChoice::kNewPage, project, u"New_File.html");
  if (!path || path->empty()) return;
  // What a new page needs is checked, and the page made, before the open
  // page is closed: a page that cannot be made leaves the open one as it
  // is.
  if (!PageTemplateExists(project, fileOptions.templateFile)) {
    ShowMessage(u"Template file does not exist.\r\nPlease check your editor options.", u"File Not Found");
    return;
  }
  if (IsModified() && AskSaveChanges(u"File Modified") == 0) return;
  switch (CreatePageFromTemplate(project, fileOptions.templateFile, fileOptions.themeFile,
                                 platform::ToUtf8(*path))) {
    case NewPageResult::kNoTemplate:
      ShowMessage(u"Template file does not exist.\r\nPlease check your editor options.", u"File Not Found");
      return;
    case NewPageResult::kWriteFailed:
      ShowMessage(SaveFailedMessage(*path), u"Save Error");
      return;
    case NewPageResult::kNoStyleLink:
      // The page is made all the same; its style link is the template's.
      ShowMessage(u"No Style Link To be replaced", u"Error");
      break;
    case NewPageResult::kCreated:
      break;
  }
  ClearPage();
  reloadPending_ = true;
  NavigateEditor(*path, 12);
  SetModified(false);
}

void CHTMLEditor::OnFileOpen() {
  const std::optional<std::u16string> path =
      ChooseFile(EditorFileChoice::kOpenPage, environment_.projectFolder, std::u16string());
  if (!path || path->empty()) return;
  if (IsModified() && AskSaveChanges(u"File Modified") == 0) return;
  ClearPage();
  reloadPending_ = true;
  NavigateEditor(*path, 12);
  SetModified(false);
}

void CHTMLEditor::OnSaveAndDeploy() {
  // The page goes out as the file holds it; a failed save has been
  // reported, and the file as it was is deployed all the same.
  const std::u16string path = PagePath();
  Save(false);
  if (!path.empty()) DeployPage(path);
}

// ---------------------------------------------------------------- insertion

void CHTMLEditor::OnInsertImage() {
  EditServices* edit = Edit();
  if (!edit || !edit->document() || !edit->designMode()) return;
  const std::u16string page = PagePath();
  const std::u16string pageFolder = EditorFolderOf(page);
  const std::optional<std::u16string> remembered = ReadLastDirectory(kInsertImagePathValue);
  const std::u16string start =
      remembered && EditorInsideFolder(environment_.projectFolder, *remembered) ? *remembered : pageFolder;
  const std::optional<std::u16string> chosen = ChooseFile(EditorFileChoice::kImage, start, std::u16string());
  if (!chosen || chosen->empty()) return;
  const std::u16string chosenFolder = EditorFolderOf(*chosen);
  platform::WriteRegistryString(HKEY_CURRENT_USER, kDirectoriesKey, kInsertImagePathValue, chosenFolder);
  std::u16string picture = *chosen;
  // A picture from outside the project would be linked by a path that the
  // deployed project does not have.
  const std::u16string& project = environment_.projectFolder;
  if (!project.empty() && !pageFolder.empty() && !EditorInsideFolder(project, picture)) {
    const OutsidePicture answer = AskAboutOutsidePicture(
        u"The picture " + picture + u" lies outside the project " + project +
        u": a deploy does not take it to the panel.\r\n\r\nCopy it into the page's folder " + pageFolder +
        u"? (No links it where it is.)");
    if (answer == OutsidePicture::kCancel) return;
    if (answer == OutsidePicture::kCopy) {
      std::u16string why;
      const std::optional<std::u16string> copy = CopyPictureInto(pageFolder, picture, &why);
      if (!copy) {
        ShowMessage(u"The picture " + picture + u" could not be copied into " + pageFolder + u": " + why +
                        u".\r\nNothing was inserted.",
                    u"Insert Image");
        return;
      }
      picture = *copy;
    }
  }
  // The source is relative to the page; a page that is no file keeps the
  // picture's own path.
  const std::u16string source =
      pageFolder.empty()
          ? picture
          : platform::FromUtf8(RelativePath(platform::ToUtf8(pageFolder), platform::ToUtf8(picture)));
  Insert(InsertKind::kImage, source);
}

bool CHTMLEditor::Insert(InsertKind kind, std::u16string_view imageSource) {
  EditServices* edit = Edit();
  if (!edit || !edit->document() || !edit->designMode()) return false;
  CStyleRegistry registry;
  registry.LoadFromDocument(GetDocument().Get());
  const std::u16string className = ChooseInsertClass(registry, kind, insertOptions);
  platform::html::Element* added = nullptr;
  {
    platform::html::ScopedUndoUnit unit(*edit, InsertUndoTitle(kind));
    added = InsertElement(*edit->document(), kind, className, cascade_, imageSource);
  }
  if (!added) return false;
  // The message is sent: the new element is selected before this returns.
  OnElementAdded(added->id());
  return true;
}

// ---------------------------------------------------------------- themes and upgrades

void CHTMLEditor::EditTheme(const ThemeCommand& command) {
  ComPtr<IHTMLDocument2> document = GetDocument();
  if (!document) return;
  ComBSTR url;
  document->get_URL(&url);
  const std::u16string address = url.IsEmpty() ? std::u16string() : url.Str();
  styleRegistry_.LoadFromDocument(document.Get());
  std::vector<std::u16string> names;
  styleRegistry_.GetNames(command.kind, kStyleBucketTheme, &names);
  const std::optional<ThemeClassChoice> choice = ChooseThemeClass(command.create, names);
  if (!choice) return;
  // A new class needs a name a rule can be written for.
  if (command.create && !IsCssIdentifier(choice->typed)) return;

  ThemeFolders folders;
  folders.projectFolder = environment_.projectFolder;
  folders.themeFile = fileOptions.themeFile;
  folders.pageFolder = platform::ToUtf8(EditorFolderOf(PagePath()));
  const ThemeEditorSetup setup =
      PrepareThemeEdit(command, choice->chosen, choice->typed, document.Get(), folders);
  // A new class may not take the name of one the page or its sheet has:
  // its rule would replace that class's, and every element wearing it
  // would change.
  if (command.create) {
    std::string bytes;
    std::u16string inSheet;
    SheetEncoding encoding;
    const bool taken = FindStyleRule(document.Get(), setup.className, false) ||
                       (platform::FileExists(setup.styleSheetPath) &&
                        !platform::ReadWholeFile(setup.styleSheetPath, &bytes) &&
                        FindThemeRule(DecodeSheet(bytes, &encoding), setup.className, &inSheet));
    if (taken) {
      const std::u16string name = setup.className.substr(1);
      ShowMessage(u"A class named " + name +
                      u" exists already. Give the new class a name of its own, or change " + name +
                      u" with Modify Theme.",
                  u"Theme Editor");
      return;
    }
  }
  // A class the sheet cannot take is refused before any of it is edited.
  const std::u16string refusal = ThemeSheetRefusal(setup.styleSheetPath, setup.className);
  if (!refusal.empty()) {
    ShowMessage(refusal, u"Theme Editor");
    return;
  }
  if (!RunThemeEditor(setup)) return;

  // The page shows the changed theme once it is loaded again (saved
  // first, when the user says so).
  const bool reload = ReloadAfterThemeEdit(
      IsModified(), [this] { return AskSaveBeforeReload(); }, [this] { return Save(false); });
  if (!reload) return;
  SetModified(false);
  if (address.empty()) return;
  ClearPage();
  NavigateEditor(address, 12);
}

int CHTMLEditor::OnUpgradePage() {
  ComPtr<IHTMLDocument2> document = GetDocument();
  if (!document) return 0;
  PageUpgradeParts parts;
  parts.isEditable = [](IHTMLElement* element) { return IsEditableElement(element); };
  parts.createHandler = [this](IHTMLElement* element) {
    return CreatePropertyHandler(environment_, element);
  };
  return UpgradePage(document.Get(), environment_, parts);
}

// ---------------------------------------------------------------- edit mode

void CHTMLEditor::OnToggleEditMode() {
  if (ToggleEditModeCheck()) {
    editModeOn_ = true;
    EnterEditMode();
  } else if (LeaveEditMode()) {
    editModeOn_ = false;
  }
}

// ---------------------------------------------------------------- selection

ComPtr<IHTMLElement> CHTMLEditor::FindElement(const std::u16string& id) {
  if (id.empty()) return nullptr;
  auto document = ComPtr<IHTMLDocument3>::QueryFrom(GetDocument().Get());
  if (!document) return nullptr;
  ComPtr<IHTMLElement> element;
  document->getElementById(ComBSTR(id), element.AddressOf());
  return element;
}

bool CHTMLEditor::SelectElement(IHTMLElement* element, bool notify) {
  EditServices* edit = Edit();
  if (!element || !edit) return false;
  platform::html::Element* target = platform::html::ElementFrom(element);
  if (!target) return false;
  // The body is never part of a control selection: selecting it empties the
  // selection, and the pane shows the page's own properties.
  if (edit->document() && target == edit->document()->body()) {
    edit->ClearSelection();
  } else if (!edit->Select(*target)) {
    return false;
  }
  // The message is sent: the pane shows the element before this returns.
  // An element without an id is shown as well (the page's body, mostly).
  if (notify) ShowSelected(element);
  return true;
}

bool CHTMLEditor::AddElementToSelection(IHTMLElement* element, bool notify) {
  EditServices* edit = Edit();
  platform::html::Element* target = element ? platform::html::ElementFrom(element) : nullptr;
  if (!edit || !target || (edit->document() && target == edit->document()->body())) return false;
  if (!edit->AddToSelection(*target)) return false;
  if (notify) ShowSelected(element);
  return true;
}

ComPtr<IHTMLElement> CHTMLEditor::GetCurrentElement() {
  PropertyHostImpl* host = GetPropertyHost();
  if (!host) return nullptr;
  auto* handler = dynamic_cast<CPropertyHandler*>(host->Handler());
  return handler ? ComPtr<IHTMLElement>(handler->element()) : nullptr;
}

void CHTMLEditor::OnElementSelected(const std::u16string& id) {
  if (!GetDocument()) return;
  ShowSelected(FindElement(id).Get());
}

void CHTMLEditor::ShowSelected(IHTMLElement* selected) {
  if (!selected || !GetDocument()) return;
  ComPtr<IHTMLElement> element(selected);
  ExecEdit(platform::html::IDM_ABSOLUTE_POSITION, true);
  ExecEdit(platform::html::IDM_2D_POSITION, true);
  ExecEdit(platform::html::IDM_LIVERESIZE, false);
  const std::u16string tag = ElementTag(element.Get());
  ComPtr<IHTMLStyle> style;
  element->get_style(style.AddressOf());
  if (style && !platform::StartsWithNoCase(tag, u"body") && !IsPositionedAbsolutely(element.Get())) {
    // A selected element is positioned absolutely; one that sits in the
    // flow (no left of its own) is frozen where the layout put it: its
    // border box keeps its place and size once it has left the flow. One
    // that is positioned absolutely already (by its own style or its
    // class) is left as it is: selecting it changes nothing of the page.
    ComVariant left;
    style->getAttribute(ComBSTR(u"left"), 0, &left);
    const std::u16string_view leftText =
        left.vt == VT_BSTR && left.bstrVal ? platform::BstrText(left.bstrVal) : std::u16string_view();
    const bool freeze = left.vt == VT_BSTR && (leftText.empty() || platform::EqualsNoCase(leftText, u"auto"));
    auto readBox = [&](LONG box[4]) {
      element->get_offsetLeft(&box[0]);
      element->get_offsetTop(&box[1]);
      element->get_offsetWidth(&box[2]);
      element->get_offsetHeight(&box[3]);
    };
    auto writeBox = [&](const LONG box[4]) {
      style->setAttribute(ComBSTR(u"left"), ComVariant(EditorDecimal(box[0]) + u"px"), 1);
      style->setAttribute(ComBSTR(u"top"), ComVariant(EditorDecimal(box[1]) + u"px"), 1);
      style->setAttribute(ComBSTR(u"width"), ComVariant(EditorDecimal(box[2]) + u"px"), 1);
      style->setAttribute(ComBSTR(u"height"), ComVariant(EditorDecimal(box[3]) + u"px"), 1);
    };
    LONG before[4] = {0, 0, 0, 0};
    if (freeze) readBox(before);
    style->setAttribute(ComBSTR(u"position"), ComVariant(u"absolute"), 1);
    if (freeze) {
      writeBox(before);
      // Left and top place the margin edge, and width and height size the
      // content: an element with margins, padding or borders lands off its
      // place by exactly those, which one correction takes back.
      LONG after[4] = {0, 0, 0, 0};
      readBox(after);
      if (!std::equal(before, before + 4, after)) {
        const LONG corrected[4] = {2 * before[0] - after[0], 2 * before[1] - after[1],
                                   std::max<LONG>(0, 2 * before[2] - after[2]),
                                   std::max<LONG>(0, 2 * before[3] - after[3])};
        writeBox(corrected);
      }
    }
  }
  PropertyHostImpl* host = GetPropertyHost();
  if (!host) return;
  if (EditorSameElement(GetCurrentElement().Get(), element.Get())) {
    host->ReloadHandler(-1);
    return;
  }
  if (std::unique_ptr<CPropertyHandler> handler = CreatePropertyHandler(environment_, element.Get())) {
    handler->SetPropertyHost(host);
    host->SetHandler(std::move(handler));
  }
}

void CHTMLEditor::FollowPage(bool reload) {
  EditServices* edit = Edit();
  PropertyHostImpl* host = GetPropertyHost();
  if (!edit || !edit->document() || !host) return;
  platform::html::Document& document = *edit->document();
  const ComPtr<IHTMLElement> shown = GetCurrentElement();
  platform::html::Element* shownElement = shown ? platform::html::ElementFrom(shown.Get()) : nullptr;
  const bool gone = shown && (!shownElement || !document.Contains(shownElement));
  const std::vector<platform::html::Element*> selected = edit->SelectedElements();
  platform::html::Element* now = selected.size() == 1 ? selected.front() : nullptr;
  if (gone || (reload && now && now != shownElement)) {
    // The element shown left the page (undone, cut, deleted), or another
    // one is selected now: its handler goes, and what is selected now (the
    // page's body when nothing is) takes its place.
    host->SetHandler(nullptr);
    platform::html::Element* target = now ? now : document.body();
    if (!target) return;
    ComPtr<IHTMLElement> element;
    if (SUCCEEDED(platform::html::WrapElement(target, element.AddressOf()))) ShowSelected(element.Get());
    return;
  }
  // The element is still there: the pane shows its values as they are now.
  if (reload && shown) host->ReloadHandler(-1);
}

void CHTMLEditor::OnElementAdded(const std::u16string& id) {
  elementAdded_ = true;
  if (ComPtr<IHTMLElement> element = FindElement(id)) SelectElement(element.Get(), true);
}

void CHTMLEditor::OnIdle() {
  RebuildResizedElement();
  AttachBehavioursIfAdded();
  // Keys the page's editing handled (Delete, Ctrl+X, Ctrl+Z) may have
  // taken the element shown away; after Ctrl+V the pane shows what was
  // pasted.
  const bool pasted = pasted_;
  pasted_ = false;
  FollowPage(pasted);
}

void CHTMLEditor::AttachBehavioursIfAdded() {
  if (!elementAdded_) return;
  EditServices* edit = Edit();
  if (!edit || !edit->designMode()) return;
  elementAdded_ = false;
  ComPtr<IUnknown> factory = BehaviourFactory();
  ComPtr<IHTMLDocument2> document = GetDocument();
  if (!factory || !document) return;
  AttachEditBehaviors(document.Get(), factory.Get());
  edit->Exec(platform::html::IDM_ATOMICSELECTION, true);
}

// ---------------------------------------------------------------- moving

void CHTMLEditor::OnMoveElement(int keyCode, bool shift) {
  if (!GetDocument()) return;
  int dx = 0;
  int dy = 0;
  switch (keyCode) {
    case 37:
      dx = -1;
      break;
    case 38:
      dy = -1;
      break;
    case 39:
      dx = 1;
      break;
    case 40:
      dy = 1;
      break;
    default:
      return;
  }
  if (shift) {
    dx *= 10;
    dy *= 10;
  }
  MoveSelection(dx, dy);
}

void CHTMLEditor::MoveSelection(int dx, int dy) {
  // Several elements selected: every one of them moves, as one step.
  if (EditServices* edit = Edit(); edit && edit->SelectedElements().size() > 1) {
    edit->MoveSelectionBy(dx, dy);
    if (PropertyHostImpl* host = GetPropertyHost(); host && host->Handler()) host->ReloadHandler(-1);
    return;
  }
  PropertyHostImpl* host = GetPropertyHost();
  CPropertyHandlerBase* handler = host ? host->Handler() : nullptr;
  if (!handler) return;
  const int x = handler->IndexOfAttribute(GetAttributeId(u"X"));
  if (x < 0) return;
  const int y = handler->IndexOfAttribute(GetAttributeId(u"Y"));
  // One undo puts the element back where it was, rebuilt or not.
  std::optional<platform::html::ScopedUndoUnit> unit;
  if (platform::html::EditServices* edit = Edit()) unit.emplace(*edit, u"Move");
  handler->SetValue(
      x, EditorDecimal(EditorLeadingNumber(handler->GetDisplayValue(x, ValueForm::kDisplay)) + dx));
  if (y >= 0) {
    handler->SetValue(
        y, EditorDecimal(EditorLeadingNumber(handler->GetDisplayValue(y, ValueForm::kDisplay)) + dy));
  }
  // The move writes the place alone: every other value the pane shows may
  // come from the element's theme, and written into the element it would
  // hide the theme (or, empty, the theme's class).
  handler->ApplyAt(x);
  if (y >= 0) handler->ApplyAt(y);
  host->ReloadHandler(-1);
}

void CHTMLEditor::OnMoveToNextElement(int step) {
  ComPtr<IHTMLDocument2> document = GetDocument();
  if (!document) return;
  // The elements in the order of the document's all collection.
  const std::vector<ComPtr<IHTMLElement>> elements = ElementsInOrder(document.Get());
  const LONG count = static_cast<LONG>(elements.size());
  if (count <= 0) return;
  const ComPtr<IHTMLElement> current = GetCurrentElement();
  auto itemAt = [&](LONG index) { return elements[static_cast<size_t>(index)]; };
  LONG index = -1;
  if (current) {
    for (LONG i = 0; i < count; ++i) {
      if (EditorSameElement(itemAt(i).Get(), current.Get())) {
        index = i;
        break;
      }
    }
  }
  for (LONG steps = 0; steps <= count; ++steps) {
    index += step;
    if (index >= count) index = 0;
    if (index < 0) index = count - 1;
    ComPtr<IHTMLElement> item = itemAt(index);
    if (!item || EditorSameElement(item.Get(), current.Get())) return;
    if (EditorAtomicSelectionOn(item.Get())) {
      SelectElement(item.Get(), true);
      return;
    }
  }
}

void CHTMLEditor::OnElementMoved(const std::u16string& id, bool resized) {
  ComPtr<IHTMLElement> element = FindElement(id);
  if (!element) return;
  // The pane shows the element's new place (and, after a resize, its new
  // size) before it is selected again.
  if (EditorSameElement(element.Get(), GetCurrentElement().Get())) {
    if (PropertyHostImpl* host = GetPropertyHost()) host->ReloadHandler(-1);
  }
  OnElementSelected(id);
  if (resized) {
    resized_ = id;
    RebuildResizedElement();
  }
}

void CHTMLEditor::RebuildResizedElement() {
  EditServices* edit = Edit();
  // The drag goes on: its element stays until the release.
  if (resized_.empty() || !edit || edit->dragging()) return;
  const std::u16string id = std::move(resized_);
  resized_.clear();
  ComPtr<IHTMLElement> element = FindElement(id);
  platform::html::Element* target = element ? platform::html::ElementFrom(element.Get()) : nullptr;
  // Only what the runtime laid out at its former size needs building again
  // (a picture or a text is drawn at its new size as it is).
  if (!target || RuntimeKindOf(*target) == RuntimeElementKind::kNone || !IsLaidOutByRuntime(*target)) return;
  PropertyHostImpl* host = GetPropertyHost();
  CPropertyHandlerBase* handler = host ? host->Handler() : nullptr;
  if (!handler || !EditorSameElement(GetCurrentElement().Get(), element.Get())) return;
  // Built again, the element would go last in its parent, over its
  // neighbours: it goes back to its place, in the same step.
  ComPtr<platform::html::Node> parent(target->parent());
  ComPtr<platform::html::Node> next(target->nextSibling());
  edit->ContinueUndoUnit(u"Resize");
  handler->RecreateElement();
  ComPtr<IHTMLElement> rebuilt = FindElement(id);
  platform::html::Element* made = rebuilt ? platform::html::ElementFrom(rebuilt.Get()) : nullptr;
  if (made && made != target && parent && made->parent() == parent.Get() && next &&
      next->parent() == parent.Get() && made->nextSibling() != next.Get())
    parent->InsertBefore(made, next.Get());
  edit->EndUndoUnit();
}
