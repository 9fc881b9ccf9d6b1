// Modal dialogs from templates, and the image push button.
#include "platform/ui/dialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "platform/ui/commands.h"
#include "platform/ui/folder_dialog.h"
#include "platform/ui/image_button.h"
#include "platform/ui/image_resources.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/modal.h"
#include "ui_test_support.h"

namespace ui_test {
namespace {

// Builds a template in dialog units whose ids the tests look up. 1001 is a static whose text
// OnInitDialog replaces. The icon control -1 shows resource 7001, which SetUp registers. IDOK and
// 1002 are buttons, and 1003 is a static whose text cannot fit its 20-unit box. The "<b>" in
// 1001's text only matters for the check that labels take their text as plain text.
DialogTemplate SampleTemplate() {
  DialogTemplate t;
  t.caption = u"Sample";
  t.fontName = u"MS Sans Serif";
  t.fontPointSize = 8;
  t.cx = 160;
  t.cy = 80;
  t.controls = {
      {DialogControl::Kind::kStatic, 1001, 10, 10, 100, 8, u"Hello <b>", 0},
      {DialogControl::Kind::kIcon, -1, 10, 30, 21, 20, u"", 7001},
      {DialogControl::Kind::kPushButton, IDOK, 100, 60, 50, 14, u"OK", 0},
      {DialogControl::Kind::kPushButton, 1002, 40, 60, 50, 14, u"Other", 0},
      {DialogControl::Kind::kStatic, 1003, 40, 45, 20, 8, u"A line far wider than its box in any font at all",
       0},
  };
  return t;
}

// Records every command id in the order OnCommand receives it, then passes it on. Tests compare
// that sequence with what each action should produce.
class SampleDialog : public Dialog {
 public:
  SampleDialog() : Dialog(SampleTemplate()) {}
  std::vector<UINT> commands;

 protected:
  // Returning true lets creation go on. The new text of 1001 is how the hook can tell that
  // initialisation ran before the hook was called.
  bool OnInitDialog() override {
    SetItemText(1001, u"Initialised");
    return true;
  }
  bool OnCommand(UINT id, UINT code) override {
    commands.push_back(id);
    // The base handler is still called, because in the tests IDOK and IDCANCEL end the dialog with
    // that id only through it.
    return Dialog::OnCommand(id, code);
  }
};

class DialogTest : public UiTest {
 protected:
  // Registers resource 7001 as a plain 32 by 32 image, which the icon control then shows at that
  // size. Also creates and shows the owner that dialogs are centred over and that buttons report
  // to.
  void SetUp() override {
    UiTest::SetUp();
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    AddImageResource(7001, [icon] { return icon; });
    ASSERT_TRUE(owner_.Create(u"owner", 100, 100, 400, 300));
    owner_.Show();
  }
  // Clears the hook first, so no lambda that captured a finished test's locals stays installed for
  // the next test.
  void TearDown() override {
    SetDialogHook(nullptr);
    RemoveImageResource(7001);
    owner_.Destroy();
    UiTest::TearDown();
  }
  RecordingWindow owner_;
};

// With no hook nothing acts inside the loop, and DoModal still returns: IDCANCEL, with no command
// reaching OnCommand and no window left over.
TEST_F(DialogTest, WithoutAHookNoOneIsAskedAndTheAnswerIsCancel) {
  SampleDialog dialog;
  EXPECT_EQ(dialog.DoModal(owner_.hwnd()), IDCANCEL);
  EXPECT_TRUE(dialog.commands.empty());
  EXPECT_FALSE(dialog.IsWindow());
}

// Choosing a folder with no one to answer gives no folder at all, not the starting path.
TEST_F(DialogTest, NoFolderIsChosenWhereNoOneCanAnswer) { EXPECT_EQ(ChooseFolder(u"/tmp"), std::nullopt); }

// Runs the hook once inside DoModal, after OnInitDialog, and checks the layout. Dialog units come
// from the dialog's font: one horizontal unit is baseX/4 pixels and one vertical unit is a quarter
// of an eighth... more exactly, height/8 pixels.
TEST_F(DialogTest, ControlsAreBuiltFromTheTemplateInDialogUnits) {
  SampleDialog dialog;
  int seen = 0;
  SetDialogHook([&](Dialog& d) {
    ++seen;
    EXPECT_EQ(d.Caption(), u"Sample");
    EXPECT_EQ(d.ItemText(1001), u"Initialised") << "after WM_INITDIALOG";
    EXPECT_EQ(d.ItemText(IDOK), u"OK");
    EXPECT_EQ(qobject_cast<QLabel*>(d.Item(1001))->textFormat(), Qt::PlainText);
    // Dialog units follow the dialog's font.
    const QFontMetrics metrics(d.widget()->font());
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Average width of one letter rounded to the nearest pixel, halved. Example: if the 52 letters
    // measure 312 pixels, 312 / 26 = 12 and (12 + 1) / 2 = 6. OK's x of 100 units is then 100 * 6
    // / 4 = 150 pixels, and with a 16 pixel font height its y of 60 is 60 * 16 / 8 = 120.
    const int baseX = (letters / 26 + 1) / 2;
    EXPECT_EQ(d.Item(IDOK)->geometry(),
              QRect(100 * baseX / 4, 60 * metrics.height() / 8, 50 * baseX / 4, 14 * metrics.height() / 8));
    EXPECT_EQ(d.widget()->size(), QSize(160 * baseX / 4, 80 * metrics.height() / 8));
    // A text wider than its box gets room up to the dialog's edge.
    EXPECT_GT(d.Item(1003)->width(), 20 * baseX / 4);
    // right() is width - 1 for a box reaching the edge, so 1003 stretches from its x of 40 units
    // to the dialog's right border rather than just past its text.
    EXPECT_EQ(d.Item(1003)->geometry().right(), d.widget()->width() - 1);
    // The icon keeps its own size.
    EXPECT_EQ(d.Item(-1)->size(), QSize(32, 32));
    // Centred over the owner.
    EXPECT_EQ(d.widget()->geometry().center().x() / 2, owner_.geometry().center().x() / 2);
    // Ending from inside the hook is what makes DoModal return IDOK here.
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(dialog.DoModal(owner_.hwnd()), IDOK);
  EXPECT_EQ(seen, 1);
  // The window is created and destroyed within DoModal, so once it returns no window remains.
  EXPECT_FALSE(dialog.IsWindow()) << "the window lives inside DoModal only";
}

// The modal loop serves the thread's queue: a button press posted to it
// ends the dialog through the dialog's own handler.
TEST_F(DialogTest, ButtonsEscapeAndTheCloseBoxGoThroughTheCommandHandler) {
  // Each case runs an action from inside the modal loop and gives the result DoModal should return
  // and the commands OnCommand should see, in order.
  struct Case {
    const char* name;
    std::function<void(Dialog&)> act;
    int result;
    std::vector<UINT> commands;
  };
  const std::vector<Case> cases = {
      {"OK button", [](Dialog& d) { qobject_cast<QPushButton*>(d.Item(IDOK))->click(); }, IDOK, {IDOK}},
      {"other button, then escape",
       [](Dialog& d) {
         // Button 1002 reaches OnCommand but does not end the dialog, so the Escape that follows
         // still arrives.
         qobject_cast<QPushButton*>(d.Item(1002))->click();
         // Escape reaches the handler as IDCANCEL, like the close box, and ends the dialog with
         // that id.
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(d.widget(), &escape);
       },
       IDCANCEL,
       {1002, IDCANCEL}},
      {"close box", [](Dialog& d) { d.widget()->close(); }, IDCANCEL, {IDCANCEL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case, so its command list starts empty.
    SampleDialog dialog;
    SetDialogHook([&](Dialog& d) {
      // From inside the modal loop, as a person's click would come.
      const HWND hwnd = d.hwnd();
      auto act = c.act;
      // Queued, so the action runs after the hook has returned, when the modal loop serves the
      // event queue.
      QMetaObject::invokeMethod(
          d.widget(),
          [hwnd, act] {
            if (Window* w = Window::FromHandle(hwnd)) act(*static_cast<Dialog*>(w));
          },
          Qt::QueuedConnection);
    });
    EXPECT_EQ(dialog.DoModal(owner_.hwnd()), c.result);
    EXPECT_EQ(dialog.commands, c.commands);
  }
}

TEST_F(DialogTest, PostedCommandsReachTheDialogWhileItIsUp) {
  SampleDialog dialog;
  // Posted rather than called, so the command arrives through the modal loop's queue and is
  // handled there as an IDOK click.
  SetDialogHook([](Dialog& d) { ui::PostMessage(d.hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); });
  EXPECT_EQ(dialog.DoModal(owner_.hwnd()), IDOK);
  EXPECT_EQ(dialog.commands, std::vector<UINT>{IDOK});
}

// The program's close ends a running dialog through its own Cancel, and
// what waits for the end of the modal loops runs once the dialog has
// returned, not inside it.
TEST_F(DialogTest, EndingTheModalLoopsEndsADialogThroughItsCancel) {
  SampleDialog dialog;
  std::vector<std::string> order;
  SetDialogHook([&](Dialog&) {
    // Inside DoModal exactly one modal loop is running.
    EXPECT_EQ(ModalLoopDepth(), 1u);
    WhenNoModalLoop([&] { order.push_back("after"); });
    // Ending the loops sends IDCANCEL to the dialog's handler. The hook goes on to its last line
    // before the loop actually stops.
    EndModalLoops();
    order.push_back("ended");
  });
  EXPECT_EQ(dialog.DoModal(owner_.hwnd()), IDCANCEL);
  EXPECT_EQ(dialog.commands, std::vector<UINT>{IDCANCEL});
  // Right after DoModal returns, the waiting callback has still not run. It is not run inside the
  // dialog's loop.
  EXPECT_TRUE(order == std::vector<std::string>{"ended"});
  EXPECT_EQ(ModalLoopDepth(), 0u);
  // The callback runs only on a later pump, once no modal loop is left.
  EXPECT_TRUE(PumpUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order.back(), "after");
}

// While the program closes no box or dialog opens: each answers as closed,
// unshown and unasked (not even a test's handler or hook sees it).
TEST_F(DialogTest, WhileModalLoopsAreRefusedBoxesAndDialogsAnswerAsClosed) {
  bool asked = false;
  MessageBoxHandler previous =
      SetMessageBoxHandler([&](HWND, std::u16string_view, std::u16string_view, UINT) {
        asked = true;
        return IDYES;
      });
  SetDialogHook([&](Dialog& d) {
    asked = true;
    d.EndDialog(IDOK);
  });
  // From here until it is turned off again, every box, dialog and folder chooser below answers
  // without being shown.
  RefuseModalLoops(true);
  const struct {
    UINT flags;
    int answer;
  } boxes[] = {
      {MB_OK, IDOK},    {MB_OKCANCEL, IDCANCEL},    {MB_YESNOCANCEL, IDCANCEL},
      {MB_YESNO, IDNO}, {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT},
  };
  for (const auto& box : boxes)
    EXPECT_EQ(MessageBox(owner_.hwnd(), u"text", u"caption", box.flags), box.answer);
  SampleDialog dialog;
  EXPECT_EQ(dialog.DoModal(owner_.hwnd()), IDCANCEL);
  EXPECT_EQ(ChooseFolder(u"/tmp"), std::nullopt);
  RefuseModalLoops(false);
  EXPECT_FALSE(asked);
  // Once refusal is off, the same handler is asked again and its IDYES comes back.
  EXPECT_EQ(MessageBox(owner_.hwnd(), u"text", u"caption", MB_YESNO), IDYES);
  // Puts back the handler that was in place before, so later tests see it.
  SetMessageBoxHandler(std::move(previous));
}

// The checks imply the arguments are enabled, pressed, hot and style. The order of precedence is
// disabled, then pressed, then hot, then default button, then normal.
TEST(ImageButtonLayout, LookFollowsTheSystemsOrder) {
  EXPECT_EQ(LookOf(false, true, true, BS_DEFPUSHBUTTON), ButtonLook::kDisabled)
      << "disabled wins even over the default button";
  EXPECT_EQ(LookOf(true, true, true, BS_DEFPUSHBUTTON), ButtonLook::kPressed);
  EXPECT_EQ(LookOf(true, false, true, BS_DEFPUSHBUTTON), ButtonLook::kHot);
  EXPECT_EQ(LookOf(true, false, false, BS_DEFPUSHBUTTON), ButtonLook::kDefault);
  EXPECT_EQ(LookOf(true, false, false, BS_PUSHBUTTON), ButtonLook::kNormal);
}

// The content loses 5 pixels on each side and the image is 16 by 16. With BS_LEFT the image is at
// x 5 and the text starts 10 further on, at 31, running to 95 (64 wide). BS_RIGHT mirrors this:
// the image at 79, the text from 5. When centred, the image sits at (100 - 16) / 2 = 42 and the
// text takes the full 90. Vertically the image is at (30 - 16) / 2 = 7, or at 0 for top and 14 for
// bottom.
TEST(ImageButtonLayout, ImageAndTextByAlignment) {
  // Content 100 x 30 at (0, 0) becomes 90 wide from x 5.
  const QRect content(0, 0, 100, 30);
  struct Case {
    const char* name;
    DWORD style;
    QRect image;
    bool hasText;
    QRect text;
    Qt::Alignment alignment;
  };
  const std::vector<Case> cases = {
      {"left", BS_ICON | BS_LEFT, {5, 7, 16, 16}, true, {31, 0, 64, 30}, Qt::AlignLeft | Qt::AlignVCenter},
      {"right", BS_ICON | BS_RIGHT, {79, 7, 16, 16}, true, {5, 0, 64, 30}, Qt::AlignRight | Qt::AlignVCenter},
      {"centre", BS_ICON | BS_CENTER, {42, 7, 16, 16}, true, {5, 0, 90, 30}, Qt::AlignCenter},
      {"no alignment", BS_BITMAP, {42, 7, 16, 16}, true, {5, 0, 90, 30}, Qt::AlignCenter},
      {"top",
       BS_ICON | BS_LEFT | BS_TOP,
       {5, 0, 16, 16},
       true,
       {31, 0, 64, 30},
       Qt::AlignLeft | Qt::AlignVCenter},
      {"bottom",
       BS_ICON | BS_LEFT | BS_BOTTOM,
       {5, 14, 16, 16},
       true,
       {31, 0, 64, 30},
       Qt::AlignLeft | Qt::AlignVCenter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageButtonGeometry g = LayOutImageButton(content, c.style);
    EXPECT_EQ(g.image, c.image);
    EXPECT_EQ(g.hasText, c.hasText);
    if (c.hasText) {
      EXPECT_EQ(g.text, c.text);
    }
    EXPECT_EQ(g.textAlignment, c.alignment);
  }
  // Narrower than 5 + 16 + 10 of content: the image, no text.
  const ImageButtonGeometry narrow = LayOutImageButton(QRect(0, 0, 5 + 5 + 26, 10), BS_ICON | BS_LEFT);
  EXPECT_FALSE(narrow.hasText);
  // A content only 10 high cannot centre a 16 pixel image, which would put it at -3, so the image
  // is placed at y 0.
  EXPECT_EQ(narrow.image, QRect(5, 0, 16, 16)) << "a low rectangle puts the image at its top";
  // One more pixel leaves the text a width of 1, which is enough to keep it.
  EXPECT_TRUE(LayOutImageButton(QRect(0, 0, 5 + 5 + 27, 10), BS_ICON | BS_LEFT).hasText);
}

// Reuses the dialog fixture for its shown owner window, which receives the button's commands.
class ImageButtonTest : public DialogTest {};

// The strip is 32 by 16: a red 16 by 16 square on the left, green on the right. PrepareImage runs
// when the button is first drawn, and not on later draws.
TEST_F(ImageButtonTest, DrawsItsImageAndSendsClicks) {
  class Button : public ImageButton {
   public:
    int prepared = 0;

   protected:
    void PrepareImage() override {
      ++prepared;
      QImage strip(32, 16, QImage::Format_ARGB32);
      strip.fill(Qt::green);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) strip.setPixel(x, y, qRgb(255, 0, 0));
      SetImage(strip);
    }
  };
  Button button;
  ASSERT_TRUE(
      button.Create(owner_, 1003, BS_ICON | BS_LEFT, u"Choice", QRect(10, 10, 120, 30), owner_.hwnd()));
  EXPECT_TRUE(button.DrawsItself());
  // Grabbing paints the button. The first paint is what calls PrepareImage, so the count is
  // checked after this.
  const QImage shot = button.widget()->grab().toImage();
  EXPECT_EQ(button.prepared, 1);
  const QRect image = button.LastGeometry().image;
  EXPECT_EQ(image.size(), QSize(16, 16));
  EXPECT_EQ(QColor(shot.pixel(image.center())), QColor(Qt::red)) << "image 0 of the strip";
  button.widget()->grab();
  EXPECT_EQ(button.prepared, 1) << "loaded once";

  qobject_cast<QPushButton*>(button.widget())->click();
  ASSERT_EQ(owner_.Messages(WM_COMMAND).size(), 1u);
  // The owner gets WM_COMMAND with the button's id in the low word and BN_CLICKED in the high
  // word, and lParam carries the button's own handle.
  EXPECT_EQ(owner_.received.back().wParam, MAKEWPARAM(1003, BN_CLICKED));
  EXPECT_EQ(owner_.received.back().lParam, reinterpret_cast<LPARAM>(button.hwnd()));

  button.SetEnabled(false);
  EXPECT_EQ(button.CurrentLook(), ButtonLook::kDisabled);
}

// A style with no image flag draws as an ordinary push button, and its PrepareImage is never
// called, even when painted.
TEST_F(ImageButtonTest, AButtonWithoutAnImageStyleIsAStandardOne) {
  class Button : public ImageButton {
   public:
    int prepared = 0;

   protected:
    void PrepareImage() override { ++prepared; }
  };
  Button button;
  ASSERT_TRUE(button.Create(owner_, 1004, BS_PUSHBUTTON, u"Plain", QRect(10, 10, 120, 30), owner_.hwnd()));
  EXPECT_FALSE(button.DrawsItself());
  button.widget()->grab();
  EXPECT_EQ(button.prepared, 0);
}

}  // namespace
}  // namespace ui_test
