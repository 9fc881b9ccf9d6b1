// Menus, tool bars and accelerators: what each sends, and that marks and
// keys follow the program's state and the system's rules.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/accelerators.h"
#include "platform/ui/menu.h"
#include "platform/ui/toolbar.h"
#include "ui_test_support.h"

namespace ui_test {
namespace {

// One WM_COMMAND unpacked the way the tests read it: the command id from the low word of wParam,
// the notification code from the high word, and the sending control's handle from lParam.
struct Command {
  UINT id;
  UINT code;
  LPARAM control;
};

// A frame that records the commands it gets.
class CommandFrame : public RecordingWindow {
 public:
  // Keeps only the recorded WM_COMMAND messages and keeps them in arrival order, so tests can
  // check both how many commands arrived and in what sequence.
  std::vector<Command> Commands() const {
    std::vector<Command> out;
    for (const Received& r : received) {
      if (r.message == WM_COMMAND)
        out.push_back(
            {LOWORD(static_cast<LPARAM>(r.wParam)), HIWORD(static_cast<LPARAM>(r.wParam)), r.lParam});
    }
    return out;
  }
};

class CommandsTest : public UiTest {
 protected:
  // Each test gets a fresh 400x300 frame that receives every command; TearDown destroys it before
  // the base fixture's teardown runs.
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_TRUE(frame_.Create(u"frame", 0, 0, 400, 300));
  }
  void TearDown() override {
    frame_.Destroy();
    UiTest::TearDown();
  }
  CommandFrame frame_;
};

// A function-local static, so every test shares one template; the Edit popup nests Insert, which
// puts command 20 two levels below the bar.
const MenuTemplate& SampleMenu() {
  static const MenuTemplate menu = {
      MenuItem::Popup(u"&File", {MenuItem::Command(10, u"&Open..."), MenuItem::Separator(),
                                 MenuItem::Command(11, u"E&xit")}),
      MenuItem::Popup(u"&Edit", {MenuItem::Popup(u"&Insert", {MenuItem::Command(20, u"&Button")}),
                                 MenuItem::Command(21, u"&Undo\tCtrl+Z"), MenuItem::Command(22, u"&Grid")}),
  };
  return menu;
}

TEST_F(CommandsTest, MenuBarHoldsTheTemplateAndSendsItsCommands) {
  MenuBar bar;
  ASSERT_TRUE(bar.Create(frame_, frame_.hwnd(), SampleMenu()));
  // Top-level popups are not indented and each deeper level adds two spaces; commands print as id
  // then text, including the tab and shortcut, and separators print as a dash.
  EXPECT_EQ(bar.Dump(),
            u"&File\n"
            u"  10 &Open...\n"
            u"  -\n"
            u"  11 E&xit\n"
            u"&Edit\n"
            u"  &Insert\n"
            u"    20 &Button\n"
            u"  21 &Undo\tCtrl+Z\n"
            u"  22 &Grid\n");
  EXPECT_TRUE(bar.Invoke(20));
  EXPECT_TRUE(bar.Invoke(11));
  // Id 99 is not in the template, so Invoke fails and sends nothing; the frame gets exactly the
  // two commands 20 and 11.
  EXPECT_FALSE(bar.Invoke(99));
  const auto commands = frame_.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].id, 20u);
  EXPECT_EQ(commands[0].code, kCommandFromMenu);
  EXPECT_EQ(commands[1].id, 11u);
}

TEST_F(CommandsTest, ChecksFollowTheProgramNotTheClick) {
  MenuBar bar;
  ASSERT_TRUE(bar.Create(frame_, frame_.hwnd(), SampleMenu()));
  bool grid = true;
  int popups = 0;
  // The handler runs whenever a popup is about to open and resets mark 22 from `grid`, so the
  // program's state, not the user's choice, decides the mark.
  bar.SetPopupHandler([&] {
    ++popups;
    bar.SetCheck(22, grid);
  });
  bar.SetCheck(22, true);
  EXPECT_TRUE(bar.IsChecked(22));
  ASSERT_TRUE(bar.Invoke(22));
  EXPECT_TRUE(bar.IsChecked(22)) << "choosing the item does not toggle its mark";
  EXPECT_EQ(frame_.Commands().size(), 1u);

  // Opening a popup runs the handler, which brings the marks up to date.
  grid = false;
  const int before = popups;
  // Index 1 is the Edit popup, which holds item 22; emitting aboutToShow stands in for the user
  // opening it without showing a menu.
  QMenuBar* qtBar = qobject_cast<QMenuBar*>(bar.widget());
  emit qtBar->actions().at(1)->menu()->aboutToShow();
  EXPECT_EQ(popups, before + 1);
  EXPECT_FALSE(bar.IsChecked(22));
  // Dump prints item text only, so the item is still listed after its mark is cleared.
  EXPECT_NE(bar.Dump().find(u"22 &Grid\n"), std::u16string::npos);
}

TEST_F(CommandsTest, DisabledTopLevelItemsBlockTheirCommands) {
  MenuBar bar;
  ASSERT_TRUE(bar.Create(frame_, frame_.hwnd(), SampleMenu()));
  ASSERT_EQ(bar.TopLevelCount(), 2);
  // Disabling top-level index 1, Edit, blocks every command below it; File's command 10 is
  // unaffected.
  bar.EnableTopLevel(1, false);
  EXPECT_FALSE(bar.IsTopLevelEnabled(1));
  EXPECT_FALSE(bar.Invoke(20)) << "below a disabled popup, two levels down";
  EXPECT_FALSE(bar.Invoke(21));
  EXPECT_TRUE(bar.Invoke(10));
  bar.EnableTopLevel(1, true);
  EXPECT_TRUE(bar.Invoke(21));
  const auto commands = frame_.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].id, 10u);
  EXPECT_EQ(commands[1].id, 21u);
}

TEST_F(CommandsTest, ToolBarButtonsCarryTipsAndSendClicks) {
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ToolBar bar;
  // The tip callback turns the last digit of the id into the tip, so 100 gives "Tip 0"; 102
  // returns an empty string and so has no tip. The entry with id 0 and no image still appears in
  // ButtonIds, but Click(0) fails.
  ASSERT_TRUE(bar.Create(frame_, frame_.hwnd(), {{100, red}, {0, {}}, {101, {}}, {102, red}}, [](UINT id) {
    return id == 102 ? std::u16string() : u"Tip " + std::u16string(1, u'0' + static_cast<char16_t>(id % 10));
  }));
  EXPECT_EQ(bar.ButtonIds(), (std::vector<UINT>{100, 0, 101, 102}));
  EXPECT_EQ(bar.ToolTip(100), u"Tip 0");
  EXPECT_EQ(bar.ToolTip(102), u"");
  EXPECT_TRUE(bar.HasImage(100));
  EXPECT_FALSE(bar.HasImage(101));
  ASSERT_TRUE(bar.Click(101));
  EXPECT_FALSE(bar.Click(0));
  const auto commands = frame_.Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].id, 101u);
  EXPECT_EQ(commands[0].code, BN_CLICKED);
  // A button click names the tool bar's handle as the control, not the frame's handle.
  EXPECT_EQ(commands[0].control, reinterpret_cast<LPARAM>(bar.hwnd()));
}

TEST(AcceleratorTableTest, ModifiersMustMatchExactly) {
  // Entries 3 and 4 use the same key and differ only by FSHIFT, so Find must compare the whole set
  // of modifiers, not just test for the required ones.
  const AcceleratorTable table({{FVIRTKEY | FCONTROL, 'C', 1},
                                {FVIRTKEY, VK_DELETE, 2},
                                {FVIRTKEY | FALT, VK_BACK, 3},
                                {FVIRTKEY | FALT | FSHIFT, VK_BACK, 4}});
  struct Case {
    int key;
    Modifiers modifiers;
    WORD command;
  };
  // The case table implies the Modifiers fields are shift, ctrl, alt in that order; Find returns 0
  // when no entry matches exactly.
  const std::vector<Case> cases = {
      {'C', {false, true, false}, 1},   // Ctrl+C
      {'C', {false, false, false}, 0},  // plain C is typing
      {'C', {true, true, false}, 0},    // Ctrl+Shift+C is another key
      {VK_DELETE, {}, 2},               // Delete
      {VK_DELETE, {true, false, false}, 0},
      {VK_BACK, {false, false, true}, 3},  // Alt+Backspace
      {VK_BACK, {true, false, true}, 4},   // Alt+Shift+Backspace
      {VK_BACK, {}, 0},                    // Backspace alone
  };
  for (const Case& c : cases) {
    // Traces the key code so a failing case can be identified.
    SCOPED_TRACE(c.key);
    EXPECT_EQ(table.Find(c.key, c.modifiers), c.command);
  }
}

// Keys typed into a view reach the filters as messages; the table turns
// those it holds into commands, with the modifiers of the key's event.
TEST_F(CommandsTest, AcceleratorsTranslateKeysOfAView) {
  const AcceleratorTable table({{FVIRTKEY | FCONTROL, 'V', 57637}, {FVIRTKEY, VK_DELETE, 32840}});
  // Each message is handed to the table with the frame as the target; keys the table translates
  // never reach the view's handler, as the final expectation shows.
  struct Filter : MessageFilter {
    const AcceleratorTable* table;
    HWND target;
    bool PreTranslateMessage(MSG& msg) override { return table->Translate(target, msg); }
  } filter;
  filter.table = &table;
  filter.target = frame_.hwnd();
  // The filter must be installed before the keys are sent and removed before the fixture's loop
  // goes away.
  loop_->AddMessageFilter(&filter);
  View view;
  ASSERT_TRUE(view.Create(frame_, 0, 0, 100, 100));
  struct Keys : InputHandler {
    void OnMouse(const MouseEvent&) override {}
    void OnKey(const KeyEvent& e) override { keys.push_back(e.keyCode); }
    std::vector<int> keys;
  } input;
  view.SetInputHandler(&input);

  // Sends only a key press with no release, which is enough for both the table and the view.
  auto press = [&](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(view.widget(), &down);
  };
  press(Qt::Key_V, Qt::ControlModifier, "\x16");
  press(Qt::Key_V, Qt::NoModifier, "v");
  press(Qt::Key_Delete, Qt::NoModifier, "");
  loop_->RemoveMessageFilter(&filter);

  const auto commands = frame_.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].id, 57637u);
  EXPECT_EQ(commands[0].code, kCommandFromAccelerator);
  EXPECT_EQ(commands[1].id, 32840u);
  // Plain V has no matching entry, so it reaches the view and is recorded as 'V'; Ctrl+V and
  // Delete do not.
  EXPECT_EQ(input.keys, std::vector<int>{'V'}) << "only the plain key reaches the view";
}

}  // namespace
}  // namespace ui_test
