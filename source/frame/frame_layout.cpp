#include "frame/frame_layout.h"

#include <QScrollArea>
#include <algorithm>
#include <climits>

#include "frame/resources.h"
#include "platform/kernel/registered_messages.h"
#include "platform/registry/reg_key.h"
#include "platform/ui/commands.h"
#include "runtime/build_kind.h"

using platform::ui::Splitter;

namespace {

constexpr const char16_t* kWindowKey = u"Software\\Lumivane\\RazurOduzi\\Window";
constexpr const char16_t* kSplitVert = u"SplitVert";
constexpr const char16_t* kSplitHorz = u"SplitHorz";
// The property pane and the log pane keep this much at start-up.
constexpr int kMinPaneExtent = 150;

void WriteDword(const char16_t* key, const char16_t* name, DWORD value) {
  platform::WriteRegistryDword(HKEY_CURRENT_USER, key, name, value);
}

}  // namespace

bool ForwardToPageView(IFramePageView& view, const platform::MSG& msg) {
  if (!IsPageViewInput(msg.message)) return false;
  return view.ForwardToBrowser(msg);
}

CPageArea::~CPageArea() { Destroy(); }

bool CPageArea::ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                     platform::LRESULT& result) {
  if (message >= platform::kFirstRegisteredMessage && message <= platform::kLastRegisteredMessage &&
      frame_.IsWindow()) {
    result = platform::ui::SendMessage(frame_.hwnd(), message, wParam, lParam);
    return true;
  }
  return FillContainer::ProcessWindowMessage(message, wParam, lParam, result);
}

CPageScroller::~CPageScroller() { Destroy(); }

bool CPageScroller::Create(platform::ui::Window& parent) {
  if (!parent.widget()) return false;
  auto* area = new QScrollArea(parent.widget());
  area->setFrameShape(QFrame::NoFrame);
  // The content fills the room, and is never smaller than its minimum.
  area->setWidgetResizable(true);
  return Attach(area);
}

void CPageScroller::SetContent(platform::ui::Window& content) {
  auto* area = qobject_cast<QScrollArea*>(widget());
  if (area && content.widget()) area->setWidget(content.widget());
}

void CPageScroller::SetContentMinimum(QSize size) {
  auto* area = qobject_cast<QScrollArea*>(widget());
  QWidget* content = area ? area->widget() : nullptr;
  if (content && content->minimumSize() != size) content->setMinimumSize(size);
}

CommandTarget CommandTargetOf(UINT id) {
  switch (id) {
    case ID_FILE_RESTART:
    case ID_FILE_SETCOMMPORT:
    case ID_EDIT_DEPLOY:
    case ID_FILE_OPENPROJECT:
    case ID_FILE_NEWPROJECT:
    case ID_APP_ABOUT:
    case ID_EDIT_EDITORPROPERTIES:
    case ID_APP_EXIT:
      return CommandTarget::kFrame;
    default:
      return CommandTarget::kPageEditor;
  }
}

SplitterPositions InitialSplitterPositions(std::optional<int> storedVertical,
                                           std::optional<int> storedHorizontal, QSize client, QSize panel,
                                           int bar) {
  // Without a stored position (the first start) the property pane gets room
  // for its names and values and the page area the rest (scroll bars show a
  // page larger than that), and the page gets its panel's height and a
  // margin above the log pane, rather than a bar at the edge that leaves it
  // no room.
  SplitterPositions p;
  p.vertical =
      storedVertical.value_or(std::max(client.width() - kPropertyPaneWidth - bar, client.width() / 2));
  p.horizontal = storedHorizontal.value_or(panel.height() + kPageMargin);
  if (p.vertical + kMinPaneExtent > client.width()) p.vertical = client.width() - kMinPaneExtent;
  if (p.horizontal + kMinPaneExtent > client.height()) p.horizontal = client.height() - kMinPaneExtent;
  p.vertical = std::max(p.vertical, 0);
  p.horizontal = std::max(p.horizontal, 0);
  return p;
}

std::optional<int> ReadStoredSplitterPosition(const char16_t* name) {
  // A value that is no REG_DWORD reads as the fallback; the fallback is
  // beyond the int range, so it is never taken for a position.
  constexpr DWORD kNone = 0xFFFFFFFFu;
  const DWORD value = ReadRegistryDword(HKEY_CURRENT_USER, kWindowKey, name, kNone);
  if (value > static_cast<DWORD>(INT_MAX)) return std::nullopt;
  return static_cast<int>(value);
}

CFrameLayout::CFrameLayout(platform::ui::TopLevelWindow& frame, const CAppSettings& settings,
                           IFrameLayoutHost& host)
    : frame_(frame), settings_(settings), host_(host), pageArea_(frame) {}

CFrameLayout::~CFrameLayout() = default;

bool CFrameLayout::Build(FrameLayoutKind kind) {
  if (kind_ || !frame_.IsWindow()) return false;
  kind_ = kind;
  RegisterFrameResources();
  // Loaded with the frame in both layouts.
  accelerators_ = platform::ui::AcceleratorTable(AcceleratorResource());
  resizes_ = std::make_unique<platform::ui::GeometryWatch>(
      frame_, platform::ui::GeometryWatch::Change::kResize, [this](const QRect&, bool) { UpdateLayout(); });
  return kind == FrameLayoutKind::kEditor ? BuildEditor() : BuildRuntime();
}

bool CFrameLayout::BuildRuntime() {
  // The frame's border: no caption, no sizing border, no maximise box; in
  // full screen no border at all. The window shows that way when the frame
  // shows it.
  const bool fullScreen = settings_.IsFullScreen();
  using Border = platform::ui::TopLevelWindow::Border;
  frame_.SetBorder(fullScreen ? Border::kNone : Border::kNoCaption);
  if (fullScreen) frame_.SetFullScreen(true);
  // The page area is the client: it always fills the frame.
  if (!pageArea_.Create(frame_)) return false;
  pageArea_.Show();
  // There is no menu (the accelerators stay).
  UpdateLayout();
  return true;
}

bool CFrameLayout::BuildEditor() {
  const platform::HWND target = frame_.hwnd();
  // The two command bars.
  if (!runBar_.Create(frame_, target, RunMenuResource())) return false;
  if (!editBar_.Create(frame_, target, EditMenuResource())) return false;
  runBar_.SetPopupHandler([this] { ApplyUIState(); });
  editBar_.SetPopupHandler([this] { ApplyUIState(); });
  // The rebar with its three bands, the tool bar on a row of its own.
  if (!rebar_.Create(frame_)) return false;
  if (!toolBar_.Create(frame_, target, ToolBarButtons(), ToolTipText)) return false;
  rebar_.AddBand(runBar_, kRunBandId, false);
  rebar_.AddBand(editBar_, kEditBandId, false);
  rebar_.AddBand(toolBar_, kToolBarBandId, true);
  rebar_.Show();

  // The UI map's initial states.
  uiState_ = {
      {ID_EDIT_EDITMODE, UIEntry{false}},
      {ID_VIEW_PROPERTIESPANE, UIEntry{false}},
      {ID_VIEW_TOOLBAR, UIEntry{true}},
      {ID_EDIT_GRIDSNAP, UIEntry{true}},
  };
  ApplyUIState();

  // The splitters with the page area, the property pane and the log pane.
  if (!horizontal_.Create(frame_, Splitter::Bar::kHorizontal)) return false;
  if (!vertical_.Create(horizontal_, Splitter::Bar::kVertical)) return false;
  if (!logPane_.Create(horizontal_)) return false;
  if (!pageScroller_.Create(vertical_)) return false;
  if (!pageArea_.Create(pageScroller_)) return false;
  pageScroller_.SetContent(pageArea_);
  if (!propertyPane_.Create(vertical_, u"Properties", target)) return false;
  horizontal_.SetPane(0, &vertical_);
  horizontal_.SetPane(1, &logPane_);
  vertical_.SetPane(0, &pageScroller_);
  vertical_.SetPane(1, &propertyPane_);
  horizontal_.Show();

  // Run mode's bars.
  ShowToolBarBand(false);
  ShowEditCommandBar(false);
  ShowRunCommandBar(true);
  // The page area's least size too.
  UpdateLayout();

  // The bars where the user left them.
  const std::optional<int> storedVertical = ReadStoredSplitterPosition(kSplitVert);
  placeVertical_ = true;
  startVertical_ = storedVertical;
  const SplitterPositions start =
      InitialSplitterPositions(storedVertical, ReadStoredSplitterPosition(kSplitHorz),
                               frame_.geometry().size(), PanelSize(), vertical_.BarSize());
  horizontal_.SetSplitterPos(start.horizontal);
  vertical_.SetSplitterPos(start.vertical);

  // The property pane starts hidden.
  HidePropertyPane();
  return true;
}

platform::ui::Window* CFrameLayout::Client() {
  if (!kind_) return nullptr;
  return IsEditorLayout() ? static_cast<platform::ui::Window*>(&horizontal_) : &pageArea_;
}

void CFrameLayout::UpdateLayout() {
  platform::ui::Window* client = Client();
  if (!frame_.IsWindow() || !client || !client->IsWindow()) return;
  const QSize frame = frame_.geometry().size();
  int top = 0;
  if (rebar_.IsWindow() && !rebar_.IsHidden()) {
    top = rebar_.PreferredHeight();
    rebar_.Move(0, 0, frame.width(), top);
  }
  client->Move(0, top, frame.width(), std::max(frame.height() - top, 0));
  if (!IsEditorLayout()) return;
  // The page may have another size now (the options were applied).
  pageScroller_.SetContentMinimum(PanelSize());
  if (placeVertical_) {
    // The frame takes its size once the layout is built: the bar is placed
    // again for it, where it was stored or where nothing stored places it,
    // until the frame has been shown (and once more as it is shown).
    horizontal_.UpdateLayout();
    vertical_.SetSplitterPos(
        InitialSplitterPositions(startVertical_, 0, frame, PanelSize(), vertical_.BarSize()).vertical);
    if (frame_.IsVisible()) placeVertical_ = false;
  }
}

QSize CFrameLayout::PanelSize() const {
  int width = 0;
  int height = 0;
  settings_.GetPanelSize(&width, &height);
  return QSize(width, height);
}

void CFrameLayout::ShowRunCommandBar(bool show) {
  if (!runBar_.IsWindow()) return;
  for (int i = 0; i < runBar_.TopLevelCount(); ++i) runBar_.EnableTopLevel(i, show);
  rebar_.ShowBand(kRunBandId, show);
  UpdateLayoutForBands();
}

void CFrameLayout::ShowEditCommandBar(bool show) {
  if (!editBar_.IsWindow()) return;
  for (int i = 0; i < editBar_.TopLevelCount(); ++i) editBar_.EnableTopLevel(i, show);
  rebar_.ShowBand(kEditBandId, show);
  UpdateLayoutForBands();
}

void CFrameLayout::ShowToolBarBand(bool show) {
  if (!rebar_.IsWindow()) return;
  rebar_.ShowBand(kToolBarBandId, show);
  UpdateLayoutForBands();
}

void CFrameLayout::UpdateLayoutForBands() {
  // A band that comes or goes takes its room from the log pane, not from
  // the page: the bar over the log pane keeps its place.
  const bool keep = horizontal_.IsWindow() && horizontal_.geometry().height() > 0;
  const int page = horizontal_.GetSplitterPos();
  UpdateLayout();
  if (keep) horizontal_.SetSplitterPos(page);
}

void CFrameLayout::ShowPropertyPane() {
  if (!vertical_.IsWindow()) return;
  paneShown_ = true;
  UISetCheck(ID_VIEW_PROPERTIESPANE, true);
  if (vertical_.GetSinglePaneMode() != Splitter::kNoSinglePane)
    vertical_.SetSinglePaneMode(Splitter::kNoSinglePane);
  vertical_.UpdateLayout();
}

void CFrameLayout::HidePropertyPane() {
  if (!vertical_.IsWindow()) return;
  UISetCheck(ID_VIEW_PROPERTIESPANE, false);
  // The page area alone (shown again if it was the hidden one).
  vertical_.SetSinglePaneMode(0);
  vertical_.UpdateLayout();
}

bool CFrameLayout::IsPropertyPaneShown() const {
  return vertical_.IsWindow() && vertical_.GetSinglePaneMode() == Splitter::kNoSinglePane;
}

void CFrameLayout::UISetCheck(UINT id, bool checked) {
  auto it = uiState_.find(id);
  if (it == uiState_.end()) return;
  it->second.checked = checked;
  ApplyUIState();
}

bool CFrameLayout::UIGetCheck(UINT id) const {
  auto it = uiState_.find(id);
  return it != uiState_.end() && it->second.checked;
}

void CFrameLayout::ApplyUIState() {
  for (const auto& [id, entry] : uiState_) {
    if (runBar_.IsWindow()) runBar_.SetCheck(id, entry.checked);
    if (editBar_.IsWindow()) editBar_.SetCheck(id, entry.checked);
  }
}

SplitterPositions CFrameLayout::GetSplitterPositions() const {
  SplitterPositions p;
  p.vertical = vertical_.GetSplitterPos();
  p.horizontal = horizontal_.GetSplitterPos();
  return p;
}

void CFrameLayout::WriteSplitterPositions() const {
  if (!IsEditorLayout()) return;
  const SplitterPositions p = GetSplitterPositions();
  if (paneShown_) WriteDword(kWindowKey, kSplitVert, static_cast<DWORD>(p.vertical));
  WriteDword(kWindowKey, kSplitHorz, static_cast<DWORD>(p.horizontal));
}

bool CFrameLayout::ForwardToView(IFramePageView* view, const platform::MSG& msg) {
  return view && ForwardToPageView(*view, msg);
}

bool CFrameLayout::FocusInPropertyPane() const { return propertyPane_.ContainsFocus(); }

bool CFrameLayout::PreTranslateMessage(platform::MSG& msg) {
  if (!kind_) return false;
  if (!IsEditorLayout()) {
    // A page window that is up (the keypad, else the message box) decides
    // first; what it leaves goes to the page, never to the accelerators.
    platform::ui::MessageFilter* pageWindow = host_.VisibleKeypad();
    if (!pageWindow) pageWindow = host_.VisibleMessageBox();
    if (pageWindow) {
      if (pageWindow->PreTranslateMessage(msg)) return true;
    } else if (accelerators_.Translate(frame_.hwnd(), msg)) {
      return true;
    }
    // The rest goes to the running page.
    return ForwardToView(host_.RuntimeView(), msg);
  }

  // The property pane's own keys stay there.
  if (propertyPane_.IsVisible()) {
    if (platform::ui::MessageFilter* pane = host_.PropertyPaneFilter();
        pane && pane->PreTranslateMessage(msg)) {
      return true;
    }
    if (FocusInPropertyPane()) return false;
  }
  // Then the accelerators, then a page window that is up.
  if (accelerators_.Translate(frame_.hwnd(), msg)) return true;
  if (platform::ui::MessageFilter* keypad = host_.VisibleKeypad()) return keypad->PreTranslateMessage(msg);
  if (platform::ui::MessageFilter* box = host_.VisibleMessageBox()) return box->PreTranslateMessage(msg);
  // Then the page shown: the running page, or the edited one.
  IFramePageView* runtime = host_.RuntimeView();
  if (runtime && runtime->PageWindow() && runtime->PageWindow()->IsVisible())
    return ForwardToView(runtime, msg);
  return ForwardToView(host_.EditorView(), msg);
}

bool CFrameLayout::OnIdle() {
  // No tool bar is registered with the UI-state table, so there is nothing
  // to bring up to date on the screen.
  return false;
}
