/*
 * Tests how the frame window is sized, placed and remembered. ComputeFrameRect and
 * PlanFitFrameToPanel are checked as pure functions: a FrameSizing with a fixed 1024x768 screen
 * goes in, and a rectangle or a placement plan comes out. CWindowPlacement keeps the frame's
 * position as PosX and PosY under kAppSettingsKey. Load reads that position, OnClose writes it and
 * drives a fake IClosingFrame, and Track follows the moves of a real window. FitFrameToPanel
 * applies the plan to a real window whose CFrameLayout has a test fixture as its host, one with no
 * views.
 */
#include "frame/window_placement.h"

#include <gtest/gtest.h>

#include "frame/frame_layout.h"
#include "frame_ui_support.h"
#include "platform/ui/screen.h"

namespace {

using frame_ui_test::FrameUiTest;
using frame_ui_test::kBoundMs;

TEST(FrameSize, ComputeFrameRect) {
  const QRect created(40, 50, 10, 10);
  const QSize screen(1024, 768);
  struct Case {
    const char* name;
    bool editor, fitOnce, fullScreen, centre;
    QSize panel;
    int fixedFrame;
    QRect expected;
  };
  // In the editor's first fit the frame is the page plus 370 by 260 at the created corner, capped
  // at the screen: 640x480 gives 1010x740, but 800x600 gives 1170x860, which is cut to 1024x768.
  // Centring splits the spare screen: 806x486 (the 800x480 page plus a border of 3 on each side)
  // lands at (109, 141). At 1200x900 the offset would be -88, so the frame sits at 0,0. Full
  // screen drops the border.
  const std::vector<Case> cases = {
      {"editor, first fit: room for the panes", true, true, false, true, {640, 480}, 0, {40, 50, 1010, 740}},
      {"editor, first fit: at most the screen", true, true, false, true, {800, 600}, 0, {40, 50, 1024, 768}},
      {"editor afterwards: the page size", true, false, false, true, {640, 480}, 0, {40, 50, 640, 480}},
      {"runtime, centred, with a border", false, false, false, true, {800, 480}, 3, {109, 141, 806, 486}},
      {"runtime, not centred", false, false, false, false, {480, 272}, 0, {40, 50, 480, 272}},
      {"runtime, full screen: no border", false, false, true, true, {1024, 768}, 3, {0, 0, 1024, 768}},
      {"runtime, larger than the screen: at the corner",
       false,
       false,
       false,
       true,
       {1200, 900},
       0,
       {0, 0, 1200, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSizing sizing;
    sizing.editorLayout = c.editor;
    sizing.fitOnce = c.fitOnce;
    sizing.fullScreen = c.fullScreen;
    sizing.centre = c.centre;
    sizing.panel = c.panel;
    sizing.screen = screen;
    sizing.fixedFrame = c.fixedFrame;
    EXPECT_EQ(ComputeFrameRect(created, sizing), c.expected);
  }
}

TEST(FrameSize, FitFrameToPanelPlan) {
  const QRect current(300, 200, 500, 400);
  const QPoint remembered(30, 20);
  struct Case {
    const char* name;
    bool editor, fitOnce;
    QSize panel;
    bool resize;
    QRect frame;
    int split;
  };
  // Editor first fit: the split is the page height plus 20 (480 gives 500), but a page that does
  // not fit gives the screen height less 100 (668). Runtime centres 480x272 at (272, 248).
  const std::vector<Case> cases = {
      {"editor, first fit: at the remembered position, bar below the page",
       true,
       true,
       {640, 480},
       true,
       {30, 20, 1010, 740},
       500},
      {"editor, first fit, page taller than the screen",
       true,
       true,
       {1024, 768},
       true,
       {30, 20, 1024, 768},
       668},
      {"editor afterwards: the user's size", true, false, {640, 480}, false, {}, -1},
      {"runtime: the page, centred", false, false, {480, 272}, true, {272, 248, 480, 272}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSizing sizing;
    sizing.editorLayout = c.editor;
    sizing.fitOnce = c.fitOnce;
    sizing.panel = c.panel;
    sizing.screen = QSize(1024, 768);
    const FramePlacement plan = PlanFitFrameToPanel(current, remembered, sizing);
    EXPECT_EQ(plan.resize, c.resize);
    if (c.resize) {
      EXPECT_EQ(plan.frame, c.frame);
    }
    EXPECT_EQ(plan.horizontalSplit, c.split);
    // Only the editor's first fit asks for fitOnce to be cleared, so that fit is done once.
    EXPECT_EQ(plan.clearFitOnce, c.editor && c.fitOnce);
  }
}

// What the close routine did to the frame.
class FakeClosingFrame : public IClosingFrame {
 public:
  QRect FrameRect() override { return rect; }
  bool IsEditorLayout() override { return editor; }
  bool IsEditMode() override { return editMode; }
  bool LeaveEditMode() override {
    ++leaveAsked;
    return leaveAllowed;
  }
  void WriteSplitterPositions() override { ++splittersWritten; }
  void KeepDisplayLit() override { ++lit; }

  QRect rect;
  bool editor = true;
  bool editMode = false;
  // What LeaveEditMode answers; false stands for the user cancelling.
  bool leaveAllowed = true;
  // Counters of each call the close routine made.
  int leaveAsked = 0;
  int splittersWritten = 0;
  int lit = 0;
};

class WindowPlacementTest : public FrameUiTest {};

TEST_F(WindowPlacementTest, RememberedPositionIsReadWithItsSign) {
  CWindowPlacement placement;
  placement.Load();
  EXPECT_EQ(placement.RememberedPosition(), QPoint(0, 0)) << "nothing stored";
  // -40 is stored as its DWORD bit pattern and must read back as -40, not as a large positive x.
  SetDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosX", static_cast<DWORD>(-40));
  SetDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosY", 120);
  placement.Load();
  EXPECT_EQ(placement.RememberedPosition(), QPoint(-40, 120)) << "left of the primary screen";
}

TEST_F(WindowPlacementTest, CloseRoutine) {
  struct Case {
    const char* name;
    bool editor, editMode, leaveAllowed;
    bool closes;
    int leaveAsked, splitters, lit;
  };
  // A cancel still asks to leave edit mode, but writes no splitters and does not keep the display
  // lit; outside the editor layout no splitters are written.
  const std::vector<Case> cases = {
      {"editor layout, run mode", true, false, true, true, 0, 1, 1},
      {"editor layout, edit mode left", true, true, true, true, 1, 1, 1},
      {"editor layout, edit mode, the user cancels", true, true, false, false, 1, 0, 0},
      {"runtime layout", false, false, true, true, 0, 0, 1},
  };
  // A new x in each case keeps the position from the previous case in the registry from passing
  // for this case's.
  int x = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClosingFrame frame;
    frame.rect = QRect(x, -5, 300, 200);
    frame.editor = c.editor;
    frame.editMode = c.editMode;
    frame.leaveAllowed = c.leaveAllowed;
    CWindowPlacement placement;
    EXPECT_EQ(placement.OnClose(frame), c.closes);
    EXPECT_EQ(frame.leaveAsked, c.leaveAsked);
    EXPECT_EQ(frame.splittersWritten, c.splitters);
    EXPECT_EQ(frame.lit, c.lit);
    // Written even when the close is cancelled.
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosX", 0), static_cast<DWORD>(x));
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosY", 0), static_cast<DWORD>(-5));
    EXPECT_EQ(placement.RememberedPosition(), QPoint(x, -5));
    x += 10;
  }
}

TEST_F(WindowPlacementTest, MovesOfTheShownFrameAreRemembered) {
  platform::ui::TopLevelWindow frame;
  ASSERT_TRUE(frame.Create(u"frame", 10, 20, 300, 200));
  CWindowPlacement placement;
  placement.Track(frame);
  frame.Move(50, 60, 300, 200);
  // A move while the window is hidden leaves the remembered position at its empty default.
  EXPECT_EQ(placement.RememberedPosition(), QPoint(0, 0)) << "not while hidden";
  frame.Show();
  frame.Move(70, 80, 300, 200);
  // The move is not checked at once but waited for by pumping the window's events, within
  // kBoundMs.
  ASSERT_TRUE(
      platform::ui::PumpUntil([&] { return placement.RememberedPosition() == QPoint(70, 80); }, kBoundMs));
  frame.Destroy();
}

// Host for CFrameLayout that offers no views and no message filters, so only the layout's own
// sizing is exercised.
class FitTest : public FrameUiTest, public IFrameLayoutHost {
 protected:
  IFramePageView* RuntimeView() override { return nullptr; }
  IFramePageView* EditorView() override { return nullptr; }
  platform::ui::MessageFilter* VisibleKeypad() override { return nullptr; }
  platform::ui::MessageFilter* VisibleMessageBox() override { return nullptr; }
  platform::ui::MessageFilter* PropertyPaneFilter() override { return nullptr; }

  void TearDown() override {
    // The layout was built on frame_, so it goes before the window is destroyed.
    layout_.reset();
    frame_.Destroy();
    FrameUiTest::TearDown();
  }

  platform::ui::TopLevelWindow frame_;
  CAppSettings settings_;
  std::unique_ptr<CFrameLayout> layout_;
};

TEST_F(FitTest, RuntimeFrameTakesThePanelsSizeAndShows) {
  settings_.PanelType = u"rzm2-l";
  settings_.SetCentreWindow(false);
  ASSERT_TRUE(frame_.Create(u"frame", 5, 6, 100, 100));
  layout_ = std::make_unique<CFrameLayout>(frame_, settings_, *this);
  ASSERT_TRUE(layout_->Build(FrameLayoutKind::kRuntime));
  CWindowPlacement placement;
  placement.FitFrameToPanel(frame_, settings_, layout_.get());
  EXPECT_TRUE(frame_.IsVisible());
  EXPECT_EQ(frame_.geometry().size(), QSize(480, 272));
  // Equal minimum and maximum sizes fix the frame's size, so it has no sizing border.
  EXPECT_EQ(frame_.widget()->minimumSize(), frame_.widget()->maximumSize()) << "no sizing border";
  EXPECT_EQ(layout_->PageArea().geometry(), QRect(0, 0, 480, 272));
}

TEST_F(FitTest, EditorFrameFitsOnceAroundThePage) {
  settings_.PanelType = u"RZM3";
  ASSERT_TRUE(frame_.Create(u"frame", 0, 0, 100, 100));
  layout_ = std::make_unique<CFrameLayout>(frame_, settings_, *this);
  ASSERT_TRUE(layout_->Build(FrameLayoutKind::kEditor));
  CWindowPlacement placement;
  placement.SetRememberedPosition(QPoint(30, 40));
  placement.SetFitOnce(true);
  int sw = 0;
  int sh = 0;
  ASSERT_TRUE(platform::ui::PrimaryScreenSize(&sw, &sh));
  placement.FitFrameToPanel(frame_, settings_, layout_.get());
  // The size is the page plus the page margin, the property pane and 10 across, and 260 down, each
  // capped by the real screen.
  EXPECT_EQ(frame_.geometry(), QRect(30, 40, std::min(640 + kPageMargin + kPropertyPaneWidth + 10, sw),
                                     std::min(480 + 260, sh)));
  // The split is the page height plus 20 unless that exceeds the screen, when it is the screen
  // height less 100.
  EXPECT_EQ(layout_->GetSplitterPositions().horizontal, 480 + 20 > sh ? sh - 100 : 480 + 20);
  EXPECT_FALSE(placement.FitOnce());

  // The next fit leaves the user's frame alone.
  frame_.Move(30, 40, 700, 650);
  // fitOnce was cleared by the first fit, so this one keeps the size the user set.
  placement.FitFrameToPanel(frame_, settings_, layout_.get());
  EXPECT_EQ(frame_.geometry(), QRect(30, 40, 700, 650));
}

}  // namespace
