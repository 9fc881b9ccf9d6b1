/*
 * Tests the window layer over the offscreen application. Views turn paint requests into callbacks,
 * and they turn Qt input into page button numbers and virtual key codes. Message filters see that
 * input first, as the system's mouse and key messages. Top-level windows report creation, sizing,
 * closing, destruction, full screen, borders, fixed size, visibility and focus. Input is delivered
 * synchronously with QApplication::sendEvent, so the recorders can be checked at once; moves,
 * paints and focus changes come through the loop and are waited for with PumpUntil, bounded by
 * kBoundMs.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "platform/ui/message_box.h"
#include "platform/ui/screen.h"
#include "ui_test_support.h"

namespace ui_test {
namespace {

using WindowTest = UiTest;

// Keeps every mouse and key event the view hands over, in arrival order, so a test can compare
// them right after its synchronous sends.
class RecordingInput : public InputHandler {
 public:
  void OnMouse(const MouseEvent& e) override { mice.push_back(e); }
  void OnKey(const KeyEvent& e) override { keys.push_back(e); }
  std::vector<MouseEvent> mice;
  std::vector<KeyEvent> keys;
};

// Builds the event from the local point and the global point that mapToGlobal gives. It delivers
// the event at once through sendEvent, so the handler has already run when this returns. button is
// the button that changed; held is the set of buttons down after the event.
void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, modifiers);
  QApplication::sendEvent(w, &event);
}

// Delivers a key event synchronously; text is what the key types, and it is empty for keys that
// type nothing.
void SendKey(QWidget* w, QEvent::Type type, int key, const QString& text,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent event(type, key, modifiers, text);
  QApplication::sendEvent(w, &event);
}

// Each test gets a shown 300 by 200 frame at 10,10, filled by one view of the same size, with
// input_ as its handler.
class ViewTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_TRUE(frame_.Create(u"frame", 10, 10, 300, 200));
    ASSERT_TRUE(view_.Create(frame_, 0, 0, 300, 200));
    view_.SetInputHandler(&input_);
    frame_.Show();
  }
  // The view goes before its frame, and both go before the base resets the loop and drains the
  // queue, so whatever their destruction posts is taken before the next test.
  void TearDown() override {
    view_.Destroy();
    frame_.Destroy();
    UiTest::TearDown();
  }

  TopLevelWindow frame_;
  View view_;
  RecordingInput input_;
};

// Paints come from the loop and not from Invalidate itself, hence the pumping. The dirty rectangle
// only has to cover the 5,6 7x8 area, so a larger one passes.
TEST_F(ViewTest, PaintsThroughItsCallbackWhenInvalidated) {
  int paints = 0;
  QRect lastDirty;
  view_.SetPaintCallback([&](QPainter& painter, const QRect& dirty) {
    ++paints;
    lastDirty = dirty;
    painter.fillRect(dirty, Qt::red);
  });
  view_.Invalidate();
  ASSERT_TRUE(PumpUntil([&] { return paints > 0; }, kBoundMs));
  // Counted from here, so the second wait needs a paint after the rectangle invalidation and not
  // the first paint.
  const int before = paints;
  view_.Invalidate(QRect(5, 6, 7, 8));
  ASSERT_TRUE(PumpUntil([&] { return paints > before; }, kBoundMs));
  EXPECT_TRUE(lastDirty.contains(QRect(5, 6, 7, 8)));
}

TEST_F(ViewTest, PassesMouseInputWithThePagesButtonNumbers) {
  QWidget* w = view_.widget();
  SendMouse(w, QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
  SendMouse(w, QEvent::MouseMove, {15, 25}, Qt::NoButton, Qt::LeftButton);
  SendMouse(w, QEvent::MouseButtonRelease, {16, 26}, Qt::LeftButton, Qt::NoButton);
  SendMouse(w, QEvent::MouseMove, {17, 27}, Qt::NoButton, Qt::NoButton);
  SendMouse(w, QEvent::MouseButtonPress, {1, 2}, Qt::RightButton, Qt::RightButton);
  SendMouse(w, QEvent::MouseButtonRelease, {1, 2}, Qt::RightButton, Qt::NoButton);

  struct Expected {
    MouseEvent::Type type;
    int x, y, button, buttons;
  };
  // During the drag, Qt's event says NoButton, yet the view must report the left button in button
  // as well as in buttons; a hover reports 0 for both. Releases report the released button, with
  // buttons 0.
  const std::vector<Expected> expected = {
      {MouseEvent::Type::kPress, 10, 20, kLeftButton, kLeftButton},
      {MouseEvent::Type::kMove, 15, 25, kLeftButton, kLeftButton},  // a drag: button 1
      {MouseEvent::Type::kRelease, 16, 26, kLeftButton, 0},
      {MouseEvent::Type::kMove, 17, 27, 0, 0},  // hovering
      {MouseEvent::Type::kPress, 1, 2, kRightButton, kRightButton},
      {MouseEvent::Type::kRelease, 1, 2, kRightButton, 0},
  };
  ASSERT_EQ(input_.mice.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(input_.mice[i].type, expected[i].type);
    EXPECT_EQ(input_.mice[i].x, expected[i].x);
    EXPECT_EQ(input_.mice[i].y, expected[i].y);
    EXPECT_EQ(input_.mice[i].button, expected[i].button);
    EXPECT_EQ(input_.mice[i].buttons, expected[i].buttons);
  }
  // Only the press carried Shift; the move that follows was sent with no modifiers.
  EXPECT_TRUE(input_.mice[0].modifiers.shift);
  EXPECT_FALSE(input_.mice[1].modifiers.shift);
}

TEST_F(ViewTest, PassesKeysWithVirtualKeyCodesIncludingTab) {
  struct Case {
    int qtKey;
    QString text;
    int keyCode;
  };
  // Letters map to the upper-case character code even when the text is lower case, digits map to
  // their character, F5 maps to VK_F1 + 4, and an unknown key maps to 0. Tab must reach the view
  // as VK_TAB with its text.
  const std::vector<Case> cases = {
      {Qt::Key_A, "a", 'A'},           {Qt::Key_7, "7", '7'},           {Qt::Key_Return, "\r", VK_RETURN},
      {Qt::Key_Escape, "", VK_ESCAPE}, {Qt::Key_Left, "", VK_LEFT},     {Qt::Key_F5, "", VK_F1 + 4},
      {Qt::Key_Tab, "\t", VK_TAB},     {Qt::Key_Delete, "", VK_DELETE}, {Qt::Key_unknown, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyCode);
    // Cleared each round, so indexes 0 and 1 are this key's down and up.
    input_.keys.clear();
    SendKey(view_.widget(), QEvent::KeyPress, c.qtKey, c.text);
    SendKey(view_.widget(), QEvent::KeyRelease, c.qtKey, c.text);
    ASSERT_EQ(input_.keys.size(), 2u);
    EXPECT_EQ(input_.keys[0].type, KeyEvent::Type::kDown);
    EXPECT_EQ(input_.keys[0].keyCode, c.keyCode);
    // The text arrives as UTF-16 code units and is compared as a QString, so an empty text matches
    // the empty cases.
    EXPECT_EQ(QString::fromUtf16(input_.keys[0].text.data(), input_.keys[0].text.size()), c.text);
    EXPECT_EQ(input_.keys[1].type, KeyEvent::Type::kUp);
    EXPECT_EQ(input_.keys[1].keyCode, c.keyCode);
  }
}

// The message filters see input as the system's mouse and key messages
// first, and may keep it from the view.
TEST_F(ViewTest, InputPassesTheMessageFiltersFirst) {
  // Records each message and swallows left-button downs and key downs, letting the matching ups go
  // on to the view.
  struct Swallow : MessageFilter {
    bool PreTranslateMessage(MSG& msg) override {
      seen.push_back(msg);
      return msg.message == WM_LBUTTONDOWN || msg.message == WM_KEYDOWN;
    }
    std::vector<MSG> seen;
  } filter;
  // Removed again before the checks, while the filter on this stack frame is still alive.
  loop_->AddMessageFilter(&filter);
  // A negative x checks that the packed lParam keeps its sign: GET_X_LPARAM must give back -3.
  SendMouse(view_.widget(), QEvent::MouseButtonPress, {-3, 40}, Qt::LeftButton, Qt::LeftButton,
            Qt::ControlModifier);
  SendMouse(view_.widget(), QEvent::MouseButtonRelease, {3, 40}, Qt::LeftButton, Qt::NoButton);
  SendKey(view_.widget(), QEvent::KeyPress, Qt::Key_B, "b");
  SendKey(view_.widget(), QEvent::KeyRelease, Qt::Key_B, "b");
  loop_->RemoveMessageFilter(&filter);

  // Four sends give four messages. The mouse message carries the view's own handle, and its wParam
  // holds MK_LBUTTON with MK_CONTROL for the Control modifier. The key message carries the virtual
  // code 'B' even though the text is "b".
  ASSERT_EQ(filter.seen.size(), 4u);
  EXPECT_EQ(filter.seen[0].hwnd, view_.hwnd());
  EXPECT_EQ(filter.seen[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(filter.seen[0].wParam, MK_LBUTTON | MK_CONTROL);
  EXPECT_EQ(GET_X_LPARAM(filter.seen[0].lParam), -3);
  EXPECT_EQ(GET_Y_LPARAM(filter.seen[0].lParam), 40);
  EXPECT_EQ(filter.seen[1].message, WM_LBUTTONUP);
  EXPECT_EQ(filter.seen[1].wParam, 0u);
  EXPECT_EQ(filter.seen[2].message, WM_KEYDOWN);
  EXPECT_EQ(filter.seen[2].wParam, static_cast<WPARAM>('B'));
  EXPECT_EQ(filter.seen[3].message, WM_KEYUP);

  // Only the release and the key up, which the filter let through, reached the input handler.
  ASSERT_EQ(input_.mice.size(), 1u);
  EXPECT_EQ(input_.mice[0].type, MouseEvent::Type::kRelease);
  ASSERT_EQ(input_.keys.size(), 1u);
  EXPECT_EQ(input_.keys[0].type, KeyEvent::Type::kUp);
}

TEST_F(WindowTest, CreateSizeCloseAndDestroyReachTheHandler) {
  RecordingWindow window;
  ASSERT_TRUE(window.Create(u"w", 20, 30, 200, 100));
  EXPECT_EQ(window.Messages(WM_CREATE).size(), 1u);
  EXPECT_FALSE(window.IsVisible()) << "created hidden";
  window.Show();
  EXPECT_TRUE(window.IsVisible());

  // Create sends WM_CREATE synchronously, but the WM_SIZE for a move comes through the loop. Its
  // lParam packs the width in the low word and the height in the high word, 240 and 120 here.
  window.Move(20, 30, 240, 120);
  ASSERT_TRUE(PumpUntil([&] { return !window.Messages(WM_SIZE).empty(); }, kBoundMs));
  EXPECT_EQ(LOWORD(window.received.back().lParam), 240u);
  EXPECT_EQ(HIWORD(window.received.back().lParam), 120u);
  EXPECT_EQ(window.geometry().size(), QSize(240, 120));

  // A handled WM_CLOSE leaves the window alone; an unhandled one destroys it.
  window.onMessage = [](UINT m, WPARAM, LPARAM, LRESULT&) { return m == WM_CLOSE; };
  // close() goes through WM_CLOSE synchronously; when the handler answers true, the window stays.
  window.widget()->close();
  EXPECT_TRUE(window.IsWindow());
  window.onMessage = nullptr;
  // With no handler the default runs: the window is destroyed and WM_DESTROY comes exactly once.
  window.widget()->close();
  EXPECT_FALSE(window.IsWindow());
  EXPECT_EQ(window.Messages(WM_CLOSE).size(), 2u);
  EXPECT_EQ(window.Messages(WM_DESTROY).size(), 1u);
}

TEST_F(WindowTest, AnswerMinusOneToCreateRefusesTheWindow) {
  RecordingWindow window;
  // Answers only WM_CREATE. Returning true makes result the answer, and -1 there makes Create fail
  // with no widget left behind.
  window.onMessage = [](UINT m, WPARAM, LPARAM, LRESULT& result) {
    if (m != WM_CREATE) return false;
    result = -1;
    return true;
  };
  EXPECT_FALSE(window.Create(u"w", 0, 0, 10, 10));
  EXPECT_FALSE(window.IsWindow());
  EXPECT_EQ(window.widget(), nullptr);
}

TEST_F(WindowTest, DestroyingTheParentDestroysItsChildViews) {
  struct RecordingView : View {
    // This Destroy runs at the end of the test, after the view has already gone with its frame, so
    // Destroy must accept a view that is no longer a window.
    ~RecordingView() override { Destroy(); }
    bool ProcessWindowMessage(UINT m, WPARAM, LPARAM, LRESULT&) override {
      messages.push_back(m);
      return false;
    }
    std::vector<UINT> messages;
  };
  RecordingWindow frame;
  ASSERT_TRUE(frame.Create(u"f", 0, 0, 100, 100));
  RecordingView view;
  ASSERT_TRUE(view.Create(frame, 0, 0, 50, 50));
  // Taken while the view is alive, to check afterwards that the handle no longer maps to any
  // Window.
  const HWND child = view.hwnd();
  frame.Destroy();
  EXPECT_FALSE(view.IsWindow());
  EXPECT_EQ(view.widget(), nullptr);
  EXPECT_EQ(Window::FromHandle(child), nullptr);
  EXPECT_EQ(std::count(view.messages.begin(), view.messages.end(), WM_DESTROY), 1);
}

TEST_F(WindowTest, AWindowDestroyedFromItsOwnEventHandlerGoesSafely) {
  RecordingWindow frame;
  ASSERT_TRUE(frame.Create(u"f", 0, 0, 100, 100));
  struct DestroyOnClick : InputHandler {
    // Destroys the frame while the view's own event is still being dispatched.
    void OnMouse(const MouseEvent&) override { owner->Destroy(); }
    void OnKey(const KeyEvent&) override {}
    Window* owner = nullptr;
  } handler;
  View view;
  ASSERT_TRUE(view.Create(frame, 0, 0, 50, 50));
  view.SetInputHandler(&handler);
  handler.owner = &frame;  // the parent, which takes the view's widget with it
  // A QPointer turns null once the widget object is deleted. The view's widget may be deleted only
  // later, from the loop, hence the wait.
  QPointer<QWidget> viewWidget = view.widget();
  SendMouse(view.widget(), QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton);
  // The frame stops being a window as soon as sendEvent returns.
  EXPECT_FALSE(frame.IsWindow());
  ASSERT_TRUE(PumpUntil([&] { return viewWidget.isNull(); }, kBoundMs));
  EXPECT_FALSE(view.IsWindow());
}

TEST_F(WindowTest, FullScreenAndBack) {
  TopLevelWindow window;
  ASSERT_TRUE(window.Create(u"w", 0, 0, 100, 80));
  window.Show();
  window.SetFullScreen(true);
  EXPECT_TRUE(window.IsFullScreen());
  window.SetFullScreen(false);
  EXPECT_FALSE(window.IsFullScreen());

  // A hidden window stays hidden, and covers the screen once it shows.
  TopLevelWindow hidden;
  ASSERT_TRUE(hidden.Create(u"h", 0, 0, 100, 80));
  // Full screen set on a hidden window is recorded without showing it.
  hidden.SetFullScreen(true);
  EXPECT_TRUE(hidden.IsFullScreen());
  EXPECT_FALSE(hidden.IsVisible());
  hidden.Show();
  EXPECT_TRUE(hidden.IsVisible());
  EXPECT_TRUE(hidden.IsFullScreen());

  TopLevelWindow shown;
  ASSERT_TRUE(shown.Create(u"s", 0, 0, 100, 80));
  // ShowFullScreen shows the window and enters full screen in one call.
  shown.ShowFullScreen();
  EXPECT_TRUE(shown.IsVisible());
  EXPECT_TRUE(shown.IsFullScreen());
}

// Each border maps to Qt window flags. kStandard keeps the title and maximize hints, kNoCaption
// drops both but keeps the frame, and kNone is frameless; all three stay Qt::Window.
TEST_F(WindowTest, BordersAsTheWindowSystemIsAskedForThem) {
  const struct {
    const char* name;
    TopLevelWindow::Border border;
    bool caption;
    bool frameless;
  } kCases[] = {
      {"standard", TopLevelWindow::Border::kStandard, true, false},
      {"no caption", TopLevelWindow::Border::kNoCaption, false, false},
      {"none", TopLevelWindow::Border::kNone, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TopLevelWindow window;
    ASSERT_TRUE(window.Create(u"w", 0, 0, 100, 80));
    window.SetBorder(c.border);
    const Qt::WindowFlags flags = window.widget()->windowFlags();
    EXPECT_TRUE(flags & Qt::Window);
    EXPECT_EQ(bool(flags & Qt::WindowTitleHint), c.caption);
    EXPECT_EQ(bool(flags & Qt::WindowMaximizeButtonHint), c.caption);
    EXPECT_EQ(bool(flags & Qt::FramelessWindowHint), c.frameless);
    // Changing the border must not show a window that was never shown.
    EXPECT_FALSE(window.IsVisible()) << "shown only when asked";
  }
}

TEST_F(WindowTest, AFixedSizeStaysWhereTheWindowIsMoved) {
  TopLevelWindow window;
  ASSERT_TRUE(window.Create(u"w", 10, 20, 100, 80));
  // Pins minimum and maximum to the same size. MoveTo then changes only the position, so the
  // window stays 300 by 200.
  window.SetFixedSize(300, 200);
  EXPECT_EQ(window.geometry().size(), QSize(300, 200));
  EXPECT_EQ(window.widget()->minimumSize(), QSize(300, 200));
  EXPECT_EQ(window.widget()->maximumSize(), QSize(300, 200));
  window.MoveTo(40, 50);
  EXPECT_EQ(window.widget()->pos(), QPoint(40, 50));
  EXPECT_EQ(window.geometry().size(), QSize(300, 200));
}

// IsHidden reports the window's own hidden state; IsVisible also needs the parent shown. A View
// that was never created is neither hidden nor holding focus.
TEST_F(WindowTest, HiddenIsTheWindowsOwnStateAndVisibleNeedsItsParentToo) {
  TopLevelWindow frame;
  ASSERT_TRUE(frame.Create(u"frame", 0, 0, 200, 100));
  View child;
  ASSERT_TRUE(child.Create(frame, 0, 0, 50, 50));
  EXPECT_FALSE(child.IsHidden());
  EXPECT_FALSE(child.IsVisible()) << "the frame is hidden";
  child.Hide();
  EXPECT_TRUE(child.IsHidden());
  frame.Show();
  // Showing the frame does not show a child that was hidden on its own.
  EXPECT_FALSE(child.IsVisible());
  child.Show();
  EXPECT_FALSE(child.IsHidden());
  EXPECT_TRUE(child.IsVisible());
  View none;
  EXPECT_FALSE(none.IsHidden());
  EXPECT_FALSE(none.ContainsFocus());
}

// Focus on the nested field counts as contained by the pane and by the frame too, but not by the
// sibling other.
TEST_F(WindowTest, TheFocusIsContainedByEveryWindowAroundIt) {
  TopLevelWindow frame;
  ASSERT_TRUE(frame.Create(u"frame", 0, 0, 300, 200));
  View pane;
  ASSERT_TRUE(pane.Create(frame, 0, 0, 150, 200));
  View field;
  ASSERT_TRUE(field.Create(pane, 10, 10, 100, 20));
  View other;
  ASSERT_TRUE(other.Create(frame, 150, 0, 150, 200));
  frame.Show();
  // The frame is made the active window first, and focus is then waited for, since it arrives
  // through the loop.
  frame.widget()->activateWindow();
  QApplication::setActiveWindow(frame.widget());
  field.SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return field.ContainsFocus(); }, kBoundMs));
  EXPECT_TRUE(pane.ContainsFocus());
  EXPECT_TRUE(frame.ContainsFocus());
  EXPECT_FALSE(other.ContainsFocus());
  // Moving focus to the sibling takes it away from the pane as well.
  other.SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return other.ContainsFocus(); }, kBoundMs));
  EXPECT_FALSE(pane.ContainsFocus());
}

TEST_F(WindowTest, TheScreenHasASize) {
  int width = 0;
  int height = 0;
  // Checks only that the primary screen reports positive dimensions, whatever size the offscreen
  // screen has.
  ASSERT_TRUE(PrimaryScreenSize(&width, &height));
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
}

TEST_F(WindowTest, MessageBoxesAskTheHandlerAndNeverWaitWhenHeadless) {
  HWND seenParent = nullptr;
  std::u16string seenText, seenCaption;
  UINT seenFlags = 0;
  RecordingWindow owner;
  ASSERT_TRUE(owner.Create(u"o", 0, 0, 10, 10));
  // With a handler set, MessageBox returns the handler's answer and passes it the parent, text,
  // caption and flags unchanged.
  SetMessageBoxHandler([&](HWND parent, std::u16string_view text, std::u16string_view caption, UINT flags) {
    seenParent = parent;
    seenText = text;
    seenCaption = caption;
    seenFlags = flags;
    return IDNO;
  });
  EXPECT_EQ(MessageBox(owner.hwnd(), u"Delete?", u"Editor", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(seenParent, owner.hwnd());
  EXPECT_EQ(seenText, u"Delete?");
  EXPECT_EQ(seenCaption, u"Editor");
  EXPECT_EQ(seenFlags, MB_YESNO | MB_ICONQUESTION);

  // With no handler, the box is not shown. Its text and caption go to the log as one line, and
  // MessageBox returns IDOK for MB_OK.
  SetMessageBoxHandler(nullptr);
  std::vector<std::u16string> log;
  SetMessageBoxLog([&](std::u16string_view line) { log.emplace_back(line); });
  EXPECT_EQ(MessageBox(nullptr, u"Project missing", u"Atrivo", MB_OK), IDOK);
  // Unhooked before the checks, because the hook captures log, a local, by reference.
  SetMessageBoxLog(nullptr);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(u"Project missing"), std::u16string::npos);
  EXPECT_NE(log[0].find(u"Atrivo"), std::u16string::npos);
}

}  // namespace
}  // namespace ui_test
