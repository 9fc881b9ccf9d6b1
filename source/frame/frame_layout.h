// The main frame's two layouts, chosen once when the frame is created:
//
// - the runtime layout: the page area alone fills the frame, as on a
//   panel; no menu, no tool bar, no pane;
// - the editor layout: a rebar with the run menu (128), the edit menu (129)
//   and tool bar 128 on top; below it a horizontal splitter with the
//   vertical splitter above the log pane, and in the vertical splitter the
//   page area on the left (in a scroller: scroll bars show where the panel
//   is larger than the room left for it) and the "Properties" pane on the
//   right.
//
// The frame owns the layout and the views: the page views, the keypad and
// the message box windows are made by the frame as children of PageArea(),
// where each fills the area and the frame shows one at a time. The page
// windows post their registered messages (shown, closed, a touch) to the
// window they were made in; the page area hands them on to the frame. Menus, the
// tool bar, the pane's close button and accelerator table 128 send their
// commands to the frame window as WM_COMMAND; the frame routes them
// (CommandTargetOf tells where each goes).
//
//   CFrameLayout layout(frame, settings, host);
//   layout.Build(settings.IsEditorLayout() ? FrameLayoutKind::kEditor : FrameLayoutKind::kRuntime);
//   loop.AddMessageFilter(&layout);
//   loop.AddIdleHandler(&layout);
//
// Threads: the UI thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "frame/app_settings.h"
#include "frame/log_view.h"
#include "platform/html/host/browser_view.h"
#include "platform/ui/accelerators.h"
#include "platform/ui/fill_container.h"
#include "platform/ui/geometry.h"
#include "platform/ui/geometry_watch.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/pane_container.h"
#include "platform/ui/rebar.h"
#include "platform/ui/splitter.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/top_level_window.h"

// A page view of the frame as the layout sees it: its window and the
// browser it hands input to.
class IFramePageView {
 public:
  virtual ~IFramePageView() = default;
  virtual platform::ui::Window* PageWindow() = 0;
  // The browser's answer to a keyboard or mouse message: true when it
  // took the message (one of its own keys, such as Tab between elements).
  virtual bool ForwardToBrowser(const platform::MSG& msg) = 0;
};

// A browser view as a page view. The view outlives this adapter.
class BrowserPageView : public IFramePageView {
 public:
  explicit BrowserPageView(platform::html::BrowserView* view) : view_(view) {}
  platform::ui::Window* PageWindow() override { return view_; }
  bool ForwardToBrowser(const platform::MSG& msg) override { return view_ && view_->ForwardMessage(msg); }

 private:
  platform::html::BrowserView* view_;
};

// The frame view's message filter: keyboard and mouse messages
// (IsPageViewInput: on the panel the keyboard range ends at 0x0108) go to
// the view's browser, whose answer is returned; anything else answers false.
bool ForwardToPageView(IFramePageView& view, const platform::MSG& msg);

// What the layout asks the frame for. Every answer may be null.
class IFrameLayoutHost {
 public:
  virtual ~IFrameLayoutHost() = default;
  virtual IFramePageView* RuntimeView() = 0;
  // The page editor's view (editor layout).
  virtual IFramePageView* EditorView() = 0;
  // The message filters of the keypad and the message box windows while
  // they exist and are shown.
  virtual platform::ui::MessageFilter* VisibleKeypad() = 0;
  virtual platform::ui::MessageFilter* VisibleMessageBox() = 0;
  // The filter of the property pane's contents (the property list and its
  // in-place editors).
  virtual platform::ui::MessageFilter* PropertyPaneFilter() = 0;
};

enum class FrameLayoutKind { kRuntime, kEditor };

// The page area: a fill container that hands every registered message it
// gets to the frame window, so that the page windows made in it reach the
// frame as their main window.
class CPageArea : public platform::ui::FillContainer {
 public:
  // The frame outlives the area.
  explicit CPageArea(platform::ui::Window& frame) : frame_(frame) {}
  ~CPageArea() override;

  bool ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                            platform::LRESULT& result) override;

 private:
  platform::ui::Window& frame_;
};

// Who handles a command of the menus, the tool bar, the accelerators or
// the pane's close button: the frame's own handlers, or the page editor's
// command map (reached only in the editor layout).
enum class CommandTarget { kFrame, kPageEditor };
CommandTarget CommandTargetOf(UINT id);

// The room a splitter bar leaves beside the page when it is first placed.
inline constexpr int kPageMargin = 20;
// The property pane's width when it is first placed: room for the names and
// values of the properties.
inline constexpr int kPropertyPaneWidth = 340;

// Where the splitter bars start: the stored positions (SplitVert, SplitHorz)
// when they are usable; otherwise the page area takes the frame's width but
// kPropertyPaneWidth for the property pane and `bar` for the bar between
// them (the page area keeping at least half the width), and the page's
// height (panel height + kPageMargin) above the log pane. Then lowered so
// that the property pane and the log pane keep 150 pixels of the frame's
// client size, and never below 0.
struct SplitterPositions {
  int vertical = 0;
  int horizontal = 0;
};
SplitterPositions InitialSplitterPositions(std::optional<int> storedVertical,
                                           std::optional<int> storedHorizontal, QSize client, QSize panel,
                                           int bar = 0);

// The page area's scroll bars (editor layout): the page area keeps at least
// the panel's size, so a page is laid out and shown at its own size, and
// scroll bars show the rest when the splitters leave it less room.
class CPageScroller : public platform::ui::Window {
 public:
  ~CPageScroller() override;
  bool Create(platform::ui::Window& parent);
  // Makes `content` (a window made as a child of this one) the scrolled
  // window.
  void SetContent(platform::ui::Window& content);
  // The least size of the content: the panel's page.
  void SetContentMinimum(QSize size);
};
// The stored value of "SplitVert" or "SplitHorz": present, a REG_DWORD and
// within the int range; nothing otherwise.
std::optional<int> ReadStoredSplitterPosition(const char16_t* name);

class CFrameLayout : public platform::ui::MessageFilter, public platform::ui::IdleHandler {
 public:
  static constexpr UINT kRunBandId = 0xEB00;
  static constexpr UINT kEditBandId = 0xEB01;
  static constexpr UINT kToolBarBandId = 0xEB02;

  // The frame, the settings and the host outlive the layout.
  CFrameLayout(platform::ui::TopLevelWindow& frame, const CAppSettings& settings, IFrameLayoutHost& host);
  ~CFrameLayout() override;
  CFrameLayout(const CFrameLayout&) = delete;
  CFrameLayout& operator=(const CFrameLayout&) = delete;

  // Builds the layout inside the frame's window (from its WM_CREATE);
  // false when a window could not be made. Once only.
  bool Build(FrameLayoutKind kind);
  bool IsEditorLayout() const { return kind_ == FrameLayoutKind::kEditor; }

  // Where the frame makes its page views and page windows.
  platform::ui::Window& PageArea() { return pageArea_; }
  const platform::ui::AcceleratorTable& Accelerators() const { return accelerators_; }
  // Another accelerator table in place of table 128 (the panel program's).
  void SetAccelerators(std::vector<platform::ui::ACCEL> entries) {
    accelerators_ = platform::ui::AcceleratorTable(std::move(entries));
  }

  // Editor layout only (they have no windows in the runtime layout).
  platform::ui::MenuBar& RunCommandBar() { return runBar_; }
  platform::ui::MenuBar& EditCommandBar() { return editBar_; }
  platform::ui::ToolBar& ToolBar() { return toolBar_; }
  platform::ui::ReBar& ReBar() { return rebar_; }
  platform::ui::Splitter& VerticalSplitter() { return vertical_; }
  CPageScroller& PageScroller() { return pageScroller_; }
  platform::ui::Splitter& HorizontalSplitter() { return horizontal_; }
  platform::ui::PaneContainer& PropertyPane() { return propertyPane_; }
  CTPLogView& LogPane() { return logPane_; }

  // Enables or disables every top-level item of that command bar, then
  // shows or hides its band.
  void ShowRunCommandBar(bool show);
  void ShowEditCommandBar(bool show);
  void ShowToolBarBand(bool show);

  // The property pane: shown beside the page area (the "Properties Pane"
  // check set), or hidden with the page area alone (check cleared).
  void ShowPropertyPane();
  void HidePropertyPane();
  bool IsPropertyPaneShown() const;

  // The UI-state table's check marks (commands 32786, 32785, 59392 and
  // 32791); the menus show them.
  void UISetCheck(UINT id, bool checked);
  bool UIGetCheck(UINT id) const;

  // Places the rebar on top and the client below it for the frame's size
  // (done on every resize of the frame too).
  void UpdateLayout();

  SplitterPositions GetSplitterPositions() const;
  // Writes both positions under HKCU "Software\Lumivane\RazurOduzi\Window"
  // (editor layout; the close routine calls it): the vertical bar's only
  // when the property pane has shown in this run, since one nobody saw is
  // no place the user chose (offscreen, it is the place for a frame of the
  // offscreen screen's size).
  void WriteSplitterPositions() const;

  // The frame's message filter and idle handler.
  bool PreTranslateMessage(platform::MSG& msg) override;
  bool OnIdle() override;

 private:
  bool BuildRuntime();
  bool BuildEditor();
  void ApplyUIState();
  bool ForwardToView(IFramePageView* view, const platform::MSG& msg);
  bool FocusInPropertyPane() const;
  // The panel's page size, as the settings give it now.
  QSize PanelSize() const;
  // UpdateLayout after a band of the rebar was shown or hidden.
  void UpdateLayoutForBands();
  platform::ui::Window* Client();

  platform::ui::TopLevelWindow& frame_;
  const CAppSettings& settings_;
  IFrameLayoutHost& host_;
  std::optional<FrameLayoutKind> kind_;
  platform::ui::AcceleratorTable accelerators_;

  platform::ui::MenuBar runBar_;
  platform::ui::MenuBar editBar_;
  platform::ui::ToolBar toolBar_;
  platform::ui::ReBar rebar_;
  platform::ui::Splitter horizontal_;
  platform::ui::Splitter vertical_;
  CPageScroller pageScroller_;
  CPageArea pageArea_;
  platform::ui::PaneContainer propertyPane_;
  CTPLogView logPane_;

  struct UIEntry {
    bool checked = false;
  };
  std::map<UINT, UIEntry> uiState_;
  // The vertical bar is placed again, where it was stored (`startVertical_`)
  // or where nothing stored places it, for the frame's size until the frame
  // has been shown: the frame takes its size after the layout is built, and
  // a bar placed in the smaller frame would not come back where it was.
  bool placeVertical_ = false;
  std::optional<int> startVertical_;
  // The property pane has shown in this run: its bar is written at close.
  bool paneShown_ = false;
  // Lays the frame out again whenever its window is resized.
  std::unique_ptr<platform::ui::GeometryWatch> resizes_;
};
