/*
 * Tests the frame layout: the main window's bars, menus, tool bar, property pane and splitters for
 * the runtime and editor kinds, plus the order in which keyboard and mouse input passes the
 * layout's message filters. FrameLayoutTest builds a CFrameLayout over a FakeFrame that records
 * every WM_COMMAND it receives, and a FakeHost that hands the layout fake page views and fake
 * filters whose consume flags decide whether a message stops there. Build must run before input is
 * sent, because it creates the page windows inside PageArea and registers the layout as a filter
 * on the message loop. Tests without the fixture call the resource, splitter, forwarding and
 * command-routing functions directly.
 */
#include "frame/frame_layout.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <map>

#include "frame/resources.h"
#include "frame_ui_support.h"
#include "platform/ui/commands.h"
#include "platform/ui/view.h"
#include "runtime/build_kind.h"
#include "runtime/runtime_test_util.h"
#include "runtime/text_resources.h"

namespace {

using frame_ui_test::FrameUiTest;
using frame_ui_test::kBoundMs;
using platform::MSG;
using platform::ui::MessageFilter;
using platform::ui::View;

// The frame: records the commands the layout sends it.
class FakeFrame : public platform::ui::TopLevelWindow {
 public:
  // Destroys the window while the derived object still exists, so messages sent during teardown
  // still reach this override rather than the base.
  ~FakeFrame() override { Destroy(); }
  // Returning false leaves every message to default handling, so the frame only observes commands
  // and never stops one.
  bool ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM,
                            platform::LRESULT&) override {
    if (message == platform::WM_COMMAND)
      commands.push_back(platform::LOWORD(static_cast<platform::LPARAM>(wParam)));
    return false;
  }
  // Only the low word of wParam is kept, so each entry is a bare command id that can be compared
  // with the ID_ constants.
  std::vector<UINT> commands;
};

// A page view whose browser records what it is handed.
class FakePageView : public IFramePageView {
 public:
  platform::ui::Window* PageWindow() override { return &window; }
  // The return value reports whether the browser consumed the message, and the layout uses it to
  // decide whether the page's own input handler still gets the key.
  bool ForwardToBrowser(const MSG& msg) override {
    forwarded.push_back(msg.message);
    return consume;
  }
  View window;
  std::vector<UINT> forwarded;
  // When false, forwarded keys continue to the page; setting it true mimics a browser that takes
  // the key itself.
  bool consume = false;
};

// A page window's or the property pane's filter.
class FakeFilter : public MessageFilter {
 public:
  // Each message is logged before the consume flag is returned, so a test can see that a filter
  // was asked even when it let the message pass.
  bool PreTranslateMessage(MSG& msg) override {
    seen.push_back(msg.message);
    return consume;
  }
  std::vector<UINT> seen;
  bool consume = false;
};

// Each accessor returns whatever pointer the test last stored, so a test can show or hide a
// keypad, message box or pane between key presses without rebuilding the layout; null stands for a
// window that is not shown.
class FakeHost : public IFrameLayoutHost {
 public:
  IFramePageView* RuntimeView() override { return runtime; }
  IFramePageView* EditorView() override { return editor; }
  MessageFilter* VisibleKeypad() override { return keypad; }
  MessageFilter* VisibleMessageBox() override { return messageBox; }
  MessageFilter* PropertyPaneFilter() override { return pane; }
  IFramePageView* runtime = nullptr;
  IFramePageView* editor = nullptr;
  MessageFilter* keypad = nullptr;
  MessageFilter* messageBox = nullptr;
  MessageFilter* pane = nullptr;
};

// Input as a person gives it: Qt events on the view's widget, which pass
// the thread's message filters first.
void PressKey(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              const QString& text = {}) {
  // Only a press is sent, never a release, so each call yields one WM_KEYDOWN at the filters and
  // one key at the page.
  QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(w, &down);
}

// The global position is derived from the widget, so the click lands at the given local point
// whatever the frame's place on screen.
void Click(QWidget* w, QPoint at) {
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &down);
}

// Each test gets a fresh frame, but the layout, page windows and filter registration only exist
// after Build is called with a layout kind.
class FrameLayoutTest : public FrameUiTest {
 protected:
  // The editor's frame on its first start: the page of the default panel
  // (800 x 480) with room for the panes.
  static constexpr int kWidth = 800 + 280;
  // These match the first-start client size, 1080 by 740, that the splitter tests below rely on.
  static constexpr int kHeight = 480 + 260;

  void SetUp() override {
    FrameUiTest::SetUp();
    // Creation is asserted, so a frame that fails to open stops the test before Build runs against
    // it.
    ASSERT_TRUE(frame_.Create(u"Zovivovezov", 10, 10, kWidth, kHeight));
  }
  void TearDown() override {
    // The loop's pointer to the layout is dropped before the layout is reset, and the page
    // windows, which are children of PageArea, are destroyed before the layout that owns that
    // area.
    loop_->RemoveMessageFilter(layout_.get());
    runtime_.window.Destroy();
    editor_.window.Destroy();
    layout_.reset();
    frame_.Destroy();
    FrameUiTest::TearDown();
  }

  void Build(FrameLayoutKind kind) {
    // The host is passed before its views are set; the layout reads them through the host
    // accessors when it needs them, so the assignments below still take effect.
    layout_ = std::make_unique<CFrameLayout>(frame_, settings_, host_);
    ASSERT_TRUE(layout_->Build(kind));
    // The page windows start at 10 by 10; any later size comes from the layout fitting them into
    // the page area.
    ASSERT_TRUE(runtime_.window.Create(layout_->PageArea(), 0, 0, 10, 10));
    host_.runtime = &runtime_;
    // Only the editor kind gets a second page view; it starts hidden because the editor opens in
    // run mode, where the runtime view is the one shown.
    if (kind == FrameLayoutKind::kEditor) {
      ASSERT_TRUE(editor_.window.Create(layout_->PageArea(), 0, 0, 10, 10));
      editor_.window.Hide();
      host_.editor = &editor_;
    }
    // Registering the layout as a message filter is what lets it see key and mouse messages sent
    // to the page widgets in the input tests.
    loop_->AddMessageFilter(layout_.get());
    frame_.Show();
  }

  FakeFrame frame_;
  CAppSettings settings_;
  FakeHost host_;
  FakePageView runtime_;
  FakePageView editor_;
  std::unique_ptr<CFrameLayout> layout_;
};

TEST_F(FrameLayoutTest, RuntimeLayoutIsThePageAlone) {
  Build(FrameLayoutKind::kRuntime);
  // The runtime kind creates no menu bar, rebar or log pane, so each handle reports no window.
  EXPECT_FALSE(layout_->RunCommandBar().IsWindow());
  EXPECT_FALSE(layout_->ReBar().IsWindow());
  EXPECT_FALSE(layout_->LogPane().IsWindow());
  // The caption and maximize button are removed through CustomizeWindowHint and by leaving out
  // their hints, while the window keeps its border.
  const Qt::WindowFlags flags = frame_.widget()->windowFlags();
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_FALSE(flags & Qt::WindowTitleHint) << "no caption";
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(frame_.IsFullScreen());
  // The page fills the frame, whatever its size.
  ASSERT_TRUE(platform::ui::PumpUntil(
      [&] { return runtime_.window.geometry() == QRect(0, 0, kWidth, kHeight); }, kBoundMs));
  // Resizing the frame to 500 by 300 must resize the page to exactly that, which shows the page
  // follows the client area and has no fixed panel size.
  frame_.Move(10, 10, 500, 300);
  ASSERT_TRUE(
      platform::ui::PumpUntil([&] { return runtime_.window.geometry() == QRect(0, 0, 500, 300); }, kBoundMs));
  // With no bars or panes there is nothing to update on idle, so OnIdle reports no further work.
  EXPECT_FALSE(layout_->OnIdle());
}

TEST_F(FrameLayoutTest, RuntimeLayoutOfAFullScreenPanelHasNoBorder) {
  // This PanelType value switches the runtime layout to a frameless window shown full screen.
  settings_.PanelType = u"fullscreen";
  Build(FrameLayoutKind::kRuntime);
  EXPECT_TRUE(frame_.widget()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(frame_.IsFullScreen());
}

TEST_F(FrameLayoutTest, EditorLayoutHasMenus128And129WithTheirChecks) {
  // Dump writes a top-level popup per line and each item indented two spaces with its command id;
  // "-" is a separator, a popup without an id holds a submenu, and [disabled] or [checked] mark
  // state.
  Build(FrameLayoutKind::kEditor);
  // Run mode: the run menu enabled and shown, the edit menu disabled and
  // hidden, the tool bar hidden.
  EXPECT_EQ(layout_->RunCommandBar().Dump(),
            u"&File\n"
            u"  32775 &Open Existing Project...\n"
            u"  32776 Create &New Project...\n"
            u"  -\n"
            u"  32774 Set Comm Port...\n"
            u"  -\n"
            u"  32772 &Restart\n"
            u"  -\n"
            u"  57665 &Exit\n"
            u"&Edit\n"
            u"  32786 Enter Edit &Mode\n"
            u"  -\n"
            u"  32816 Edit&or Properties...\n"
            u"  32845 Config Properties...\n"
            u"  -\n"
            u"  1026 &Deploy to Razuroduzi...\n"
            u"&Help\n"
            u"  32780 &About...\n");
  // Every top-level popup of the edit menu starts disabled, and Grid Snapping is already checked,
  // matching the UI map's initial states checked below.
  EXPECT_EQ(layout_->EditCommandBar().Dump(),
            u"&File [disabled]\n"
            u"  32775 &Open Existing Project...\n"
            u"  32776 Create &New Project...\n"
            u"  -\n"
            u"  57600 &New Page...\n"
            u"  57601 &Open File...\n"
            u"  57603 &Save File\n"
            u"  32846 Save and &Deploy\n"
            u"  57604 Save &As...\n"
            u"  -\n"
            u"  57665 &Exit\n"
            u"&Edit [disabled]\n"
            u"  32786 &Leave Edit Mode\n"
            u"  -\n"
            u"  &Insert\n"
            u"    32782 &Button\n"
            u"    32835 &Slider\n"
            u"    32787 &Slider Gang\n"
            u"    32783 &Text\n"
            u"    32788 &Preset Gang\n"
            u"    32789 &Image\n"
            u"  &Modify Theme\n"
            u"    32822 &Button Theme...\n"
            u"    32830 S&lider Theme...\n"
            u"    32821 &Slider Gang Theme...\n"
            u"    32823 &Text Theme...\n"
            u"    32824 &Body Theme...\n"
            u"    32832 &Preset Gang Theme...\n"
            u"  Create T&heme\n"
            u"    32810 &Button Theme...\n"
            u"    32831 S&lider Theme...\n"
            u"    32811 &Slider Gang Theme...\n"
            u"    32812 &Text Theme...\n"
            u"    32813 &Body Theme...\n"
            u"    32833 &Preset Gang Theme...\n"
            u"  -\n"
            u"  57643 &Undo\tCtrl+Z\n"
            u"  57644 &Redo\tCtrl+Y\n"
            u"  -\n"
            u"  57635 Cu&t\tCtrl+X\n"
            u"  57634 &Copy\tCtrl+C\n"
            u"  57637 &Paste\tCtrl+V\n"
            u"  -\n"
            u"  32840 &Delete\tDel\n"
            u"  -\n"
            u"  32848 Upg&rade Page\n"
            u"  -\n"
            u"  57632 C&lear Selection\n"
            u"  32791 Toggle &Grid Snapping [checked]\n"
            u"  -\n"
            u"  32816 Edit&or Properties...\n"
            u"  32845 Config Properties...\n"
            u"&View [disabled]\n"
            u"  32785 &Properties Pane\n"
            u"&Help [disabled]\n"
            u"  32780 &About...\n");
  // Each part of the rebar sits in its own band, so switching modes shows or hides whole bands by
  // id.
  EXPECT_TRUE(layout_->ReBar().IsBandShown(CFrameLayout::kRunBandId));
  EXPECT_FALSE(layout_->ReBar().IsBandShown(CFrameLayout::kEditBandId));
  EXPECT_FALSE(layout_->ReBar().IsBandShown(CFrameLayout::kToolBarBandId));

  // The UI map's initial states.
  EXPECT_FALSE(layout_->UIGetCheck(ID_EDIT_EDITMODE));
  EXPECT_FALSE(layout_->UIGetCheck(ID_VIEW_PROPERTIESPANE));
  EXPECT_TRUE(layout_->UIGetCheck(ID_VIEW_TOOLBAR));
  EXPECT_TRUE(layout_->UIGetCheck(ID_EDIT_GRIDSNAP));

  // Edit mode's bars, as entering it shows them; the marks follow the table.
  layout_->ShowRunCommandBar(false);
  // Showing a command bar also enables its top-level popups, while hiding one disables them; index
  // 3 is Help, the last popup of the edit menu.
  layout_->ShowEditCommandBar(true);
  layout_->ShowToolBarBand(true);
  layout_->UISetCheck(ID_EDIT_EDITMODE, true);
  layout_->UISetCheck(ID_EDIT_GRIDSNAP, false);
  EXPECT_FALSE(layout_->ReBar().IsBandShown(CFrameLayout::kRunBandId));
  EXPECT_TRUE(layout_->ReBar().IsBandShown(CFrameLayout::kToolBarBandId));
  EXPECT_FALSE(layout_->RunCommandBar().IsTopLevelEnabled(0));
  EXPECT_TRUE(layout_->EditCommandBar().IsTopLevelEnabled(3));
  EXPECT_TRUE(layout_->EditCommandBar().IsChecked(ID_EDIT_EDITMODE));
  EXPECT_FALSE(layout_->EditCommandBar().IsChecked(ID_EDIT_GRIDSNAP));
  // Invoking an item only sends its id to the frame; the check mark is left as the UI map holds it
  // until the frame changes that state.
  ASSERT_TRUE(layout_->EditCommandBar().Invoke(ID_EDIT_GRIDSNAP));
  EXPECT_FALSE(layout_->EditCommandBar().IsChecked(ID_EDIT_GRIDSNAP)) << "the frame decides the mark";
  EXPECT_EQ(frame_.commands, std::vector<UINT>{ID_EDIT_GRIDSNAP});
}

TEST_F(FrameLayoutTest, ToolBar128HasItsButtonsAndTips) {
  Build(FrameLayoutKind::kEditor);
  platform::ui::ToolBar& bar = layout_->ToolBar();
  // A 0 in the list is a separator between button groups; each other id matches a menu command,
  // and a click sends it to the frame.
  EXPECT_EQ(bar.ButtonIds(), (std::vector<UINT>{57600, 57601, 57603, 0, 57635, 57634, 57637, 0, 32791, 32785,
                                                0, 32782, 32835, 32787, 32783, 32788, 32789}));
  const std::vector<std::pair<UINT, std::u16string>> tips = {
      {57600, u"New"},
      {57601, u"Open"},
      {57603, u"Save"},
      {57635, u"Cut"},
      {57634, u"Copy"},
      {57637, u"Paste"},
      {32791, u"Toggle Snap to Grid"},
      {32785, u"Toggle Properties"},
      {32782, u"Insert Button"},
      {32835, u"Insert Slider"},
      {32787, u"Insert Slider Gang"},
      {32783, u"Insert Text"},
      {32788, u"Insert Preset Gang"},
      {32789, u"Insert Image"},
  };
  for (const auto& [id, tip] : tips) {
    SCOPED_TRACE(id);
    EXPECT_EQ(bar.ToolTip(id), tip);
    // Every button with an id must have an image as well as a tip, so a command added without an
    // image fails here.
    EXPECT_TRUE(bar.HasImage(id));
  }
  // Clicking a button goes through the same WM_COMMAND path as a menu item.
  ASSERT_TRUE(bar.Click(32782));
  EXPECT_EQ(frame_.commands, std::vector<UINT>{32782});
}

// The letter after '&' chooses an item of an open popup from the keyboard
// (Alt+E, then D): two items of one popup with the same letter take turns
// instead, and neither runs. The run menu's items each have their own;
// the edit menu's Editor Properties too.
TEST(FrameResources, MnemonicsOfAPopupChooseOneItem) {
  // The letter after the first '&' is lowercased, so "&Deploy" and "&delete" would clash; text
  // with no '&', or with '&' as its last character, yields '\0', which the caller skips. For
  // "Edit&or Properties..." the result is 'o'.
  auto mnemonic = [](const std::u16string& text) {
    const size_t amp = text.find(u'&');
    return amp == std::u16string::npos || amp + 1 >= text.size() ? u'\0'
                                                                 : platform::ToLowerChar(text[amp + 1]);
  };
  // Groups each popup's non-separator items by their mnemonic; a letter with more than one entry
  // is a clash that would make the keyboard cycle between items.
  auto owners = [&](const platform::ui::MenuItem& popup) {
    std::map<char16_t, std::vector<std::u16string>> byLetter;
    for (const platform::ui::MenuItem& item : popup.items) {
      if (item.kind != platform::ui::MenuItem::Kind::kSeparator && mnemonic(item.text))
        byLetter[mnemonic(item.text)].push_back(item.text);
    }
    return byLetter;
  };
  // Every popup of the run menu is checked for clashes; of the edit menu only the Editor
  // Properties item is checked, by the line below.
  for (const platform::ui::MenuItem& popup : RunMenuResource()) {
    for (const auto& [letter, items] : owners(popup)) {
      EXPECT_EQ(items.size(), 1u) << platform::ToUtf8(popup.text) << ": " << ::testing::PrintToString(items);
    }
  }
  // Index 1 is the Edit popup in both menus.
  EXPECT_EQ(owners(RunMenuResource()[1])[u'd'], std::vector<std::u16string>{u"&Deploy to Razuroduzi..."});
  EXPECT_EQ(owners(EditMenuResource()[1])[u'o'], std::vector<std::u16string>{u"Edit&or Properties..."});
}

TEST(FrameResources, StringsAndToolTips) {
  EXPECT_EQ(LoadResourceString(IDR_MAINFRAME), u"Zovivovezov");
  EXPECT_EQ(LoadResourceString(ID_VIEW_PROPERTIESPANE), u"Show or hide the Property Pane\nToggle Properties");
  // A tip is the text after the line break of a resource string, so a string without one, such as
  // the window title, gives an empty tip.
  EXPECT_EQ(ToolTipText(IDR_MAINFRAME), u"") << "a string without a line break gives no tip";
  EXPECT_EQ(LoadResourceString(4711), u"");
  const std::u16string longTip(100, u'y');
  // A string added at run time is read by both lookups like a built-in one; it is removed again so
  // the id stays free for other tests.
  ASSERT_TRUE(AddTextResource(RT_STRING, 4712, "long\n" + std::string(100, 'y')));
  // The 100 characters after the break are cut to the first 80, so a long tip never exceeds 80
  // characters.
  EXPECT_EQ(ToolTipText(4712), longTip.substr(0, 80));
  RemoveTextResource(RT_STRING, 4712);
}

TEST_F(FrameLayoutTest, PropertyPaneStartsHiddenAndItsCloseButtonSendsItsCommand) {
  Build(FrameLayoutKind::kEditor);
  EXPECT_EQ(layout_->PropertyPane().Title(), u"Properties");
  EXPECT_FALSE(layout_->IsPropertyPaneShown());
  EXPECT_FALSE(layout_->PropertyPane().IsVisible());
  layout_->ShowPropertyPane();
  EXPECT_TRUE(layout_->IsPropertyPaneShown());
  EXPECT_TRUE(layout_->PropertyPane().IsVisible());
  EXPECT_TRUE(layout_->UIGetCheck(ID_VIEW_PROPERTIESPANE));
  // The close button does not hide the pane itself; it sends ID_PANE_CLOSE, and the frame decides
  // whether to call HidePropertyPane.
  layout_->PropertyPane().ClickClose();
  EXPECT_EQ(frame_.commands, std::vector<UINT>{platform::ID_PANE_CLOSE});
  layout_->HidePropertyPane();
  EXPECT_FALSE(layout_->UIGetCheck(ID_VIEW_PROPERTIESPANE));
  // Hiding the pane must leave the page area shown, since the splitter gives its space back to the
  // page.
  EXPECT_TRUE(layout_->PageArea().IsVisible());
}

TEST(FrameSplitters, StartPositions) {
  const QSize client(1080, 740);
  const QSize panel(800, 480);
  struct Case {
    const char* name;
    std::optional<int> vertical;
    std::optional<int> horizontal;
    QSize client;
    int expectedVertical;
    int expectedHorizontal;
  };
  // Each case passes the stored positions (empty when none were stored), the client size, the 800
  // by 480 panel and a bar of 4. Traced: 1170 - 340 - 4 = 826; 1080 - 344 = 736; a stored 1000 and
  // 700 are capped at 1080 - 150 = 930 and 740 - 150 = 590; in a 600 by 400 frame the vertical
  // default falls to half of 600, and 400 - 150 = 250; in a 100 by 120 frame both end at 0.
  const std::vector<Case> cases = {
      // The pane 340 wide beside the bar of 4; the page area the rest.
      {"first start: room for the page and the pane", std::nullopt, std::nullopt, QSize(1170, 740), 826, 500},
      {"first start, narrow: the pane keeps its width", std::nullopt, std::nullopt, client, 736, 500},
      {"stored positions", 300, 200, client, 300, 200},
      {"stored 0 is the edge", 0, 0, client, 0, 0},
      {"too far right and down: the panes keep 150", 1000, 700, client, 930, 590},
      {"default lowered in a small frame: the page keeps half", std::nullopt, std::nullopt, QSize(600, 400),
       300, 250},
      {"a frame smaller than the panes", std::nullopt, 50, QSize(100, 120), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function takes plain values and no window, so the start rules are checked here without
    // building a frame.
    const SplitterPositions p = InitialSplitterPositions(c.vertical, c.horizontal, c.client, panel, 4);
    EXPECT_EQ(p.vertical, c.expectedVertical);
    EXPECT_EQ(p.horizontal, c.expectedHorizontal);
  }
}

TEST_F(FrameLayoutTest, SplittersStartWhereTheyWereLeftAndAreWrittenAtClose) {
  const std::u16string key = u"Software\\Lumivane\\RazurOduzi\\Window";
  // Values stored as DWORDs under the window key before Build are what the layout reads as the
  // stored positions.
  SetDword(HKEY_CURRENT_USER, key, u"SplitVert", 300);
  SetDword(HKEY_CURRENT_USER, key, u"SplitHorz", 200);
  Build(FrameLayoutKind::kEditor);
  EXPECT_EQ(layout_->GetSplitterPositions().vertical, 300);
  EXPECT_EQ(layout_->GetSplitterPositions().horizontal, 200);
  // The horizontal position is the page scroller's height, so 200 shows the stored value reached
  // the window geometry, not only the layout's numbers.
  ASSERT_TRUE(
      platform::ui::PumpUntil([&] { return layout_->PageScroller().geometry().height() == 200; }, kBoundMs));

  layout_->ShowPropertyPane();
  layout_->VerticalSplitter().SetSplitterPos(420);
  layout_->HorizontalSplitter().SetSplitterPos(333);
  // Positions set while the pane was shown are the user's, so they are still written after the
  // pane is hidden again.
  layout_->HidePropertyPane();  // the position outlives the hidden pane
  layout_->WriteSplitterPositions();
  EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, key, u"SplitVert", 0), 420u);
  EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, key, u"SplitHorz", 0), 333u);
}

// A bar beside a pane that never showed in this run is not the user's: it
// stays as it was stored. Stored at the close of a run without a display
// (offscreen, 800 pixels wide), it gave the pane of the next run on a real
// screen twice its width.
TEST_F(FrameLayoutTest, ABarBesideAPaneThatNeverShowedIsNotWritten) {
  const std::u16string key = u"Software\\Lumivane\\RazurOduzi\\Window";
  Build(FrameLayoutKind::kEditor);
  layout_->HorizontalSplitter().SetSplitterPos(333);
  layout_->WriteSplitterPositions();
  // The default of 12345 is returned only when no value exists, so this shows
  // WriteSplitterPositions left SplitVert unwritten while the pane had never shown.
  EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, key, u"SplitVert", 12345), 12345u);
  EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, key, u"SplitHorz", 0), 333u);

  // A value stored by a run before this one survives a write from a run whose pane never showed,
  // rather than being overwritten with this run's unused position.
  SetDword(HKEY_CURRENT_USER, key, u"SplitVert", 600);
  layout_->WriteSplitterPositions();
  EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, key, u"SplitVert", 0), 600u);
}

// The first start stores nothing: the page still gets its height, rather
// than a bar at the top edge with the log pane filling the frame, and the
// property pane its width beside it (the 1080 pixels leave the page area
// 736 beside the bar and the pane).
TEST_F(FrameLayoutTest, FirstStartGivesThePageRoom) {
  const std::u16string key = u"Software\\Lumivane\\RazurOduzi\\Window";
  // A value of the wrong registry type counts as not stored, so the first-start defaults apply
  // instead of 300.
  SetText(HKEY_CURRENT_USER, key, u"SplitVert", u"300");  // not a DWORD: unusable
  Build(FrameLayoutKind::kEditor);
  // With a client 1080 wide, the vertical bar sits at 1080 less the pane's width and the bar's
  // size, leaving the pane its full width on the right.
  EXPECT_EQ(layout_->GetSplitterPositions().vertical,
            1080 - kPropertyPaneWidth - layout_->VerticalSplitter().BarSize());
  EXPECT_EQ(layout_->GetSplitterPositions().horizontal, 500);
  ASSERT_TRUE(
      platform::ui::PumpUntil([&] { return layout_->PageScroller().geometry().height() == 500; }, kBoundMs));
  // The log pane below the horizontal bar still gets a positive height, since the page's 500
  // leaves part of the 740-high client.
  EXPECT_GT(layout_->LogPane().geometry().height(), 0);
}

TEST(FrameInput, OnlyKeyboardAndMouseMessagesGoToTheBrowser) {
  FakePageView view;
  view.consume = true;
  // The panel's keyboard range ends at 0x0108; the desktop's at 0x0109.
  struct Case {
    UINT message;
    bool desktop;
    bool panel;
  };
  // Traced from the cases: keyboard messages run from 0x0100 to 0x0108 for the panel and to 0x0109
  // for the desktop, mouse messages from 0x0200 to 0x020D for both; a message just outside either
  // range, and 0x0113, is never handed over.
  const std::vector<Case> cases = {
      {0x00FF, false, false}, {0x0100, true, true},   {0x0102, true, true},
      {0x0108, true, true},   {0x0109, true, false},  {0x010A, false, false},
      {0x01FF, false, false}, {0x0200, true, true},   {0x0201, true, true},
      {0x020D, true, true},   {0x020E, false, false}, {0x0113, false, false},  // WM_TIMER
  };
  // ScopedBuild changes the build kind that ForwardToPageView reads for the length of each loop
  // pass, so both kinds are tested in one process.
  for (const BuildKind build : {BuildKind::kDesktop, BuildKind::kPanel}) {
    runtime_test::ScopedBuild scoped(build);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (build == BuildKind::kPanel ? "panel " : "desktop ") << c.message);
      // The return value is true only when the message was forwarded and the view consumed it,
      // because consume is set to true above.
      const bool expected = build == BuildKind::kPanel ? c.panel : c.desktop;
      view.forwarded.clear();
      const MSG msg{nullptr, c.message, 0, 0, 0};
      EXPECT_EQ(ForwardToPageView(view, msg), expected);
      EXPECT_EQ(view.forwarded.size(), expected ? 1u : 0u);
    }
  }
}

TEST_F(FrameLayoutTest, RuntimeLayoutKeepsAcceleratorKeysFromThePage) {
  Build(FrameLayoutKind::kRuntime);
  struct Keys : platform::ui::InputHandler {
    void OnMouse(const platform::ui::MouseEvent&) override { ++mice; }
    void OnKey(const platform::ui::KeyEvent& e) override { keys.push_back(e.keyCode); }
    std::vector<int> keys;
    int mice = 0;
  } page;
  runtime_.window.SetInputHandler(&page);
  QWidget* w = runtime_.window.widget();
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    UINT command;
  };
  // Each accelerator reaches the frame as its command, in press order; Alt+Backspace and
  // Alt+Shift+Backspace are second keys for undo and redo.
  const std::vector<Case> accelerators = {
      {Qt::Key_C, Qt::ControlModifier, ID_EDIT_COPY},
      {Qt::Key_V, Qt::ControlModifier, ID_EDIT_PASTE},
      {Qt::Key_X, Qt::ControlModifier, ID_EDIT_CUT},
      {Qt::Key_Z, Qt::ControlModifier, ID_EDIT_UNDO},
      {Qt::Key_Y, Qt::ControlModifier, ID_EDIT_REDO},
      {Qt::Key_Delete, Qt::NoModifier, ID_EDIT_DELETE},
      {Qt::Key_Backspace, Qt::AltModifier, ID_EDIT_UNDO},
      {Qt::Key_Backspace, Qt::AltModifier | Qt::ShiftModifier, ID_EDIT_REDO},
  };
  std::vector<UINT> expected;
  for (const Case& c : accelerators) {
    PressKey(w, c.key, c.modifiers);
    expected.push_back(c.command);
  }
  EXPECT_EQ(frame_.commands, expected);
  EXPECT_TRUE(runtime_.forwarded.empty()) << "the browser never sees them";
  EXPECT_TRUE(page.keys.empty()) << "nor does the page";

  // Other keys and the mouse go to the browser, and on when it leaves them.
  PressKey(w, Qt::Key_A, Qt::NoModifier, "a");
  Click(w, {5, 5});
  EXPECT_EQ(runtime_.forwarded, (std::vector<UINT>{platform::WM_KEYDOWN, platform::WM_LBUTTONDOWN}));
  EXPECT_EQ(page.keys, std::vector<int>{'A'});
  runtime_.consume = true;  // Tab between page elements, say
  // With the browser consuming, the page's handler sees no new key, so the list still holds only
  // the earlier 'A'.
  PressKey(w, Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_EQ(page.keys, std::vector<int>{'A'});
}

TEST_F(FrameLayoutTest, RuntimeLayoutLetsAShownPageWindowDecideFirst) {
  Build(FrameLayoutKind::kRuntime);
  FakeFilter keypad;
  FakeFilter box;
  QWidget* w = runtime_.window.widget();
  struct Case {
    const char* name;
    MessageFilter* keypadShown;
    MessageFilter* boxShown;
    bool windowConsumes;
    std::vector<UINT> keypadSees, boxSees, browserSees, commands;
  };
  // The cases trace the runtime order: a shown keypad decides first, then a shown message box,
  // then the browser, and the accelerators only when no such window is shown. When the keypad is
  // shown but leaves the key, the message box is skipped and Ctrl+C goes to the browser instead of
  // becoming a copy command.
  const std::vector<Case> cases = {
      {"keypad takes its key", &keypad, nullptr, true, {platform::WM_KEYDOWN}, {}, {}, {}},
      {"keypad leaves it: the page, not the accelerators",
       &keypad,
       nullptr,
       false,
       {platform::WM_KEYDOWN},
       {},
       {platform::WM_KEYDOWN},
       {}},
      {"keypad before the message box",
       &keypad,
       &box,
       false,
       {platform::WM_KEYDOWN},
       {},
       {platform::WM_KEYDOWN},
       {}},
      {"message box alone", nullptr, &box, true, {}, {platform::WM_KEYDOWN}, {}, {}},
      {"neither: the accelerators", nullptr, nullptr, false, {}, {}, {}, {ID_EDIT_COPY}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keypad.seen.clear();
    box.seen.clear();
    runtime_.forwarded.clear();
    frame_.commands.clear();
    // Both filters share one consume flag per case, since at most one of them decides in any case.
    keypad.consume = box.consume = c.windowConsumes;
    host_.keypad = c.keypadShown;
    host_.messageBox = c.boxShown;
    PressKey(w, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(keypad.seen, c.keypadSees);
    EXPECT_EQ(box.seen, c.boxSees);
    EXPECT_EQ(runtime_.forwarded, c.browserSees);
    EXPECT_EQ(frame_.commands, c.commands);
  }
}

TEST_F(FrameLayoutTest, EditorLayoutFilterOrder) {
  Build(FrameLayoutKind::kEditor);
  FakeFilter pane;
  FakeFilter keypad;
  host_.pane = &pane;
  QWidget* runtime = runtime_.window.widget();

  // Property pane hidden: accelerators first, then the visible view.
  PressKey(runtime, Qt::Key_Delete);
  PressKey(runtime, Qt::Key_B, Qt::NoModifier, "b");
  EXPECT_TRUE(pane.seen.empty());
  EXPECT_EQ(frame_.commands, std::vector<UINT>{ID_EDIT_DELETE});
  EXPECT_EQ(runtime_.forwarded, std::vector<UINT>{platform::WM_KEYDOWN});

  // In edit mode the editor's view is the one shown.
  runtime_.window.Hide();
  editor_.window.Show();
  // Input goes to whichever page view is shown; the hidden runtime view receives nothing from keys
  // sent to the editor widget.
  PressKey(editor_.window.widget(), Qt::Key_B, Qt::NoModifier, "b");
  EXPECT_EQ(editor_.forwarded, std::vector<UINT>{platform::WM_KEYDOWN});

  // A shown keypad decides after the accelerators, and nothing goes on.
  host_.keypad = &keypad;
  keypad.consume = false;
  frame_.commands.clear();
  editor_.forwarded.clear();
  // In the editor the accelerators come before a shown keypad, so Ctrl+C still sends the copy
  // command while the plain B goes to the keypad, which leaves it, and yet the editor's browser
  // does not get it.
  PressKey(editor_.window.widget(), Qt::Key_C, Qt::ControlModifier);
  PressKey(editor_.window.widget(), Qt::Key_B, Qt::NoModifier, "b");
  EXPECT_EQ(frame_.commands, std::vector<UINT>{ID_EDIT_COPY});
  EXPECT_EQ(keypad.seen, std::vector<UINT>{platform::WM_KEYDOWN});
  EXPECT_TRUE(editor_.forwarded.empty());
  host_.keypad = nullptr;

  // The shown property pane's own filter comes first of all.
  layout_->ShowPropertyPane();
  pane.consume = true;
  frame_.commands.clear();
  // With the pane shown and its filter consuming, Delete stops at the pane and never becomes the
  // delete command.
  PressKey(editor_.window.widget(), Qt::Key_Delete);
  EXPECT_EQ(pane.seen, std::vector<UINT>{platform::WM_KEYDOWN});
  EXPECT_TRUE(frame_.commands.empty());
}

// Delete typed into the property list edits the field: with the focus in
// the pane, no accelerator and no browser gets the key.
TEST_F(FrameLayoutTest, KeysForThePropertyPaneStayThere) {
  Build(FrameLayoutKind::kEditor);
  FakeFilter pane;
  host_.pane = &pane;
  layout_->ShowPropertyPane();
  View field;
  ASSERT_TRUE(field.Create(layout_->PropertyPane(), 0, 30, 100, 20));
  // The frame must be the active window for the field to take focus; PumpUntil waits until the
  // focus change has arrived.
  frame_.widget()->activateWindow();
  QApplication::setActiveWindow(frame_.widget());
  field.SetFocus();
  ASSERT_TRUE(
      platform::ui::PumpUntil([&] { return QApplication::focusWidget() == field.widget(); }, kBoundMs));
  struct Keys : platform::ui::InputHandler {
    void OnMouse(const platform::ui::MouseEvent&) override {}
    void OnKey(const platform::ui::KeyEvent& e) override { keys.push_back(e.keyCode); }
    std::vector<int> keys;
  } input;
  field.SetInputHandler(&input);
  // The pane's filter does not consume here, yet the key still skips the accelerators and the
  // browser and reaches the focused field as VK_DELETE, because the focus is inside the pane.
  PressKey(field.widget(), Qt::Key_Delete);
  EXPECT_EQ(pane.seen, std::vector<UINT>{platform::WM_KEYDOWN});
  EXPECT_TRUE(frame_.commands.empty());
  EXPECT_TRUE(runtime_.forwarded.empty());
  EXPECT_EQ(input.keys, std::vector<int>{platform::ui::VK_DELETE});
  field.Destroy();
}

TEST(FrameCommands, WhoHandlesWhat) {
  // These ids are run-mode and application commands, which CommandTargetOf routes to the frame.
  for (UINT id : std::vector<UINT>{ID_FILE_RESTART, ID_FILE_SETCOMMPORT, ID_EDIT_DEPLOY, ID_FILE_OPENPROJECT,
                                   ID_FILE_NEWPROJECT, ID_APP_ABOUT, ID_EDIT_EDITORPROPERTIES, ID_APP_EXIT}) {
    EXPECT_EQ(CommandTargetOf(id), CommandTarget::kFrame) << id;
  }
  // Edit-mode, view, pane, theme, insert and clipboard ids go to the page editor, including
  // ID_PANE_CLOSE, which the property pane's close button sends.
  for (UINT id :
       std::vector<UINT>{ID_EDIT_EDITMODE, ID_VIEW_PROPERTIESPANE, static_cast<UINT>(platform::ID_PANE_CLOSE),
                         ID_EDIT_GRIDSNAP, ID_EDIT_CONFIGPROPERTIES, ID_FILE_NEW, ID_FILE_SAVEANDDEPLOY,
                         ID_EDIT_UPGRADEPAGE, ID_INSERT_IMAGE, ID_CREATETHEME_BODY, ID_MODIFYTHEME_SLIDER,
                         ID_EDIT_COPY, ID_EDIT_UNDO, ID_EDIT_DELETE, ID_EDIT_CLEAR_SELECTION}) {
    EXPECT_EQ(CommandTargetOf(id), CommandTarget::kPageEditor) << id;
  }
}

}  // namespace
