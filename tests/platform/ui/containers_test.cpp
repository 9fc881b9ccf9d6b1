// The frame's containers: splitters, the fill container, the pane
// container, the rebar and the text view.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include "platform/ui/commands.h"
#include "platform/ui/fill_container.h"
#include "platform/ui/menu.h"
#include "platform/ui/pane_container.h"
#include "platform/ui/rebar.h"
#include "platform/ui/splitter.h"
#include "platform/ui/text_view.h"
#include "ui_test_support.h"

namespace ui_test {
namespace {

// A plain child window to put into containers.
class Plain : public Window {
 public:
  // Destroying in the destructor ties the child widget's lifetime to this wrapper.
  ~Plain() override { Destroy(); }
  // The new widget is parented to the container's widget, so the container can place it.
  bool Create(Window& parent) { return Attach(new QWidget(parent.widget())); }
};

class ContainersTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_TRUE(frame_.Create(u"frame", 0, 0, 600, 400));
  }
  void TearDown() override {
    frame_.Destroy();
    UiTest::TearDown();
  }
  // `split`, a vertical splitter of the frame, with `left` and `right` as
  // its panes.
  void SplitBetween(Splitter& split, Plain& left, Plain& right) {
    // These are assertions inside a void helper and only leave the helper, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(split.Create(frame_, Splitter::Bar::kVertical));
    ASSERT_TRUE(left.Create(split));
    ASSERT_TRUE(right.Create(split));
    split.SetPane(0, &left);
    split.SetPane(1, &right);
  }
  RecordingWindow frame_;
};

TEST_F(ContainersTest, SplitterPlacesItsPanesAroundTheBar) {
  Splitter split;
  Plain left;
  Plain right;
  ASSERT_NO_FATAL_FAILURE(SplitBetween(split, left, right));
  split.Move(0, 0, 500, 300);
  split.SetSplitterPos(200);
  const int bar = split.BarSize();
  EXPECT_EQ(left.geometry(), QRect(0, 0, 200, 300));
  // The right pane starts just past the bar and takes the remaining width: with a 500 wide
  // splitter and the bar at 200, its width is 300 - bar.
  EXPECT_EQ(right.geometry(), QRect(200 + bar, 0, 500 - 200 - bar, 300));

  struct Case {
    int asked;
    int kept;
  };
  // Positions are clamped to the range 0 to width - bar: -5 becomes 0, and 600 becomes 500 - bar
  // so the bar stays inside the splitter.
  for (const Case& c : std::vector<Case>{{-5, 0}, {0, 0}, {600, 500 - bar}, {321, 321}}) {
    SCOPED_TRACE(c.asked);
    split.SetSplitterPos(c.asked);
    EXPECT_EQ(split.GetSplitterPos(), c.kept);
    EXPECT_EQ(left.geometry().width(), c.kept);
  }

  Splitter rows;
  // In a horizontal splitter the position is the top pane's height; a single pane is enough for it
  // to be placed.
  ASSERT_TRUE(rows.Create(frame_, Splitter::Bar::kHorizontal));
  Plain top;
  ASSERT_TRUE(top.Create(rows));
  rows.SetPane(0, &top);
  rows.Move(0, 0, 300, 400);
  rows.SetSplitterPos(120);
  EXPECT_EQ(top.geometry(), QRect(0, 0, 300, 120));
}

TEST_F(ContainersTest, SplitterKeepsItsProportionAndItsPositionInSinglePaneMode) {
  Splitter split;
  Plain left;
  Plain right;
  ASSERT_NO_FATAL_FAILURE(SplitBetween(split, left, right));
  frame_.Show();

  // A position given before the splitter has a size is taken as it is.
  split.SetSplitterPos(150);
  split.Move(0, 0, 400, 300);
  ASSERT_TRUE(PumpUntil([&] { return left.geometry().width() == 150; }, kBoundMs));

  // Resizing keeps the bar's share of the width.
  split.Move(0, 0, 800, 300);
  // 150 of 400 is a 0.375 share; widening to 800 keeps that share, so the bar moves to 300.
  ASSERT_TRUE(PumpUntil([&] { return split.GetSplitterPos() == 300; }, kBoundMs));
  EXPECT_EQ(left.geometry().width(), 300);

  // One pane alone fills the splitter; the position comes back with both.
  split.SetSinglePaneMode(0);
  EXPECT_EQ(left.geometry(), QRect(0, 0, 800, 300));
  EXPECT_FALSE(right.IsVisible());
  EXPECT_EQ(split.GetSplitterPos(), 300);
  split.SetSinglePaneMode(Splitter::kNoSinglePane);
  EXPECT_TRUE(right.IsVisible());
  EXPECT_EQ(left.geometry().width(), 300);
}

TEST_F(ContainersTest, DraggingTheBarMovesIt) {
  Splitter split;
  ASSERT_TRUE(split.Create(frame_, Splitter::Bar::kVertical));
  Plain left;
  ASSERT_TRUE(left.Create(split));
  split.SetPane(0, &left);
  split.Move(0, 0, 400, 200);
  split.SetSplitterPos(100);
  frame_.Show();
  // With the bar at 100, the point x = 101 falls on the bar's handle rather than on the left pane.
  QWidget* handle = split.widget()->childAt(101, 50);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(handle, left.widget());
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    // The position is given in handle coordinates, and the global position is mapped from it.
    QMouseEvent e(type, QPointF(at), handle->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(handle, &e);
  };
  // Pressing at x = 1 and moving to 41 is a 40 pixel drag, so the bar goes from 100 to 140.
  send(QEvent::MouseButtonPress, {1, 10}, Qt::LeftButton);
  send(QEvent::MouseMove, {41, 10}, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {41, 10}, Qt::NoButton);
  EXPECT_EQ(split.GetSplitterPos(), 140);
  EXPECT_EQ(left.geometry().width(), 140);
}

TEST_F(ContainersTest, FillContainerGivesEveryChildItsWholeArea) {
  FillContainer area;
  ASSERT_TRUE(area.Create(frame_));
  area.Move(10, 20, 300, 200);
  View first;
  View second;
  // The sizes given at creation are ignored; layout is deferred, so the test pumps the loop until
  // both children cover the container.
  ASSERT_TRUE(first.Create(area, 5, 5, 10, 10));
  ASSERT_TRUE(second.Create(area, 0, 0, 1, 1));
  frame_.Show();
  ASSERT_TRUE(PumpUntil([&] { return second.geometry() == QRect(0, 0, 300, 200); }, kBoundMs));
  EXPECT_EQ(first.geometry(), QRect(0, 0, 300, 200));
  area.Move(10, 20, 320, 240);
  ASSERT_TRUE(PumpUntil([&] { return first.geometry() == QRect(0, 0, 320, 240); }, kBoundMs));
  EXPECT_EQ(second.geometry(), QRect(0, 0, 320, 240));
}

TEST_F(ContainersTest, PaneContainerHasATitleAClientAndACloseCommand) {
  PaneContainer pane;
  const std::u16string longTitle(100, u'x');
  ASSERT_TRUE(pane.Create(frame_, longTitle, frame_.hwnd()));
  // Titles are cut to 80 characters, so 100 x's come back as 80.
  EXPECT_EQ(pane.Title(), std::u16string(80, u'x'));
  pane.SetTitle(u"Properties");
  EXPECT_EQ(pane.Title(), u"Properties");

  Plain client;
  ASSERT_TRUE(client.Create(frame_));
  pane.SetClient(&client);
  frame_.Show();
  pane.Move(0, 0, 200, 300);
  const QRect area = pane.ClientRect();
  EXPECT_GT(area.top(), 0) << "below the title bar";
  // QRect's bottom is inclusive, so a 300 high pane ends at 299: the client runs to the pane's
  // bottom edge.
  EXPECT_EQ(area.bottom(), 299);
  EXPECT_EQ(client.geometry(), area);
  // SetClient reparents the client from the frame to the pane.
  EXPECT_EQ(client.widget()->parentWidget(), pane.widget());

  pane.ClickClose();
  ASSERT_EQ(frame_.Messages(WM_COMMAND).size(), 1u);
  // This relies on the close command being the last message the frame recorded.
  const Received& command = frame_.received.back();
  EXPECT_EQ(LOWORD(static_cast<LPARAM>(command.wParam)), ID_PANE_CLOSE);
  EXPECT_EQ(command.lParam, reinterpret_cast<LPARAM>(pane.hwnd()));
  EXPECT_TRUE(pane.IsWindow()) << "the target decides what closing means";
}

TEST_F(ContainersTest, ReBarBandsTakeRoomOnlyWhileShown) {
  ReBar rebar;
  ASSERT_TRUE(rebar.Create(frame_));
  MenuBar first;
  MenuBar second;
  ASSERT_TRUE(first.Create(frame_, frame_.hwnd(), {MenuItem::Popup(u"&File", {MenuItem::Command(1, u"A")})}));
  ASSERT_TRUE(
      second.Create(frame_, frame_.hwnd(), {MenuItem::Popup(u"&Edit", {MenuItem::Command(2, u"B")})}));
  ASSERT_TRUE(rebar.AddBand(first, 1, false));
  ASSERT_TRUE(rebar.AddBand(second, 2, true));
  // Both bands shown give twice the height of one, which implies the second band sits in its own
  // row.
  const int both = rebar.PreferredHeight();
  rebar.ShowBand(2, false);
  EXPECT_FALSE(rebar.IsBandShown(2));
  EXPECT_TRUE(rebar.IsBandShown(1));
  const int one = rebar.PreferredHeight();
  EXPECT_GT(one, 0);
  EXPECT_EQ(both, 2 * one) << "a row of hidden bands takes no room";
  rebar.ShowBand(1, false);
  // When every band is hidden, the rebar asks for no height at all.
  EXPECT_EQ(rebar.PreferredHeight(), 0);
}

TEST_F(ContainersTest, TextViewAppendsAndReadsBackWithTheSystemsLineEnds) {
  TextView view;
  ASSERT_TRUE(view.Create(frame_));
  view.SetText(u"LOG START\r\n");
  EXPECT_EQ(view.Text(), u"LOG START\r\n");
  view.AppendText(u"one");
  view.AppendText(u"\r\n");
  view.AppendText(u"two\nthree\rfour <&> caf\u00E9\u00A0\u20AC");
  // Lone \n and lone \r are both stored as \r\n, while markup characters and non-ASCII text come
  // back unchanged.
  EXPECT_EQ(view.Text(), u"LOG START\r\none\r\ntwo\r\nthree\r\nfour <&> caf\u00E9\u00A0\u20AC");
  EXPECT_TRUE(qobject_cast<QWidget*>(view.widget())->property("readOnly").toBool());
}

}  // namespace
}  // namespace ui_test
