// The page editor under the mouse and the keyboard, through the program's
// own entry on a copy of the example project, offscreen: an element an undo
// puts back is an element like any other, selecting the page changes
// nothing of it, the edit labels show whole ids, and Shift+arrow moves by
// ten pixels whatever the keyboard says by the time the key is handled.
#include <gmock/gmock.h>

#include <QImage>
#include <QKeyEvent>
#include <string>

#include "editor/editor_behavior.h"
#include "editor/editor_elements.h"
#include "frame/desktop/editor_hosting.h"
#include "frame/editor_program_fixture.h"
#include "frame/frame_test_support.h"
#include "frame/resources.h"
#include "platform/base/strings.h"
#include "platform/html/paint/font.h"
#include "platform/html/qt/qt_font_metrics.h"
#include "properties/attribute_names.h"

namespace frame_test {
namespace {

using EditorInputTest = EditorProgramTest;

// Waits in the scenario until the example page is ready for editing.
bool EditorReady(CFrameEditor* editor) {
  return platform::ui::PumpUntil(
      [&] {
        ComPtr<IHTMLElement> gang = ElementIn(editor->GetDocument().Get(), u"channels");
        return gang && CEditElementSet::Instance().Contains(gang.Get());
      },
      test_support::kLongWaitMs);
}

std::u16string Shown(CFrameEditor* editor) { return ElementId(editor->GetCurrentElement().Get()); }

// Pixels of the view that are nearly white inside `box`: the edit label's
// white box on the dark example page.
int WhitePixels(QWidget* view, QRect box) {
  const QImage picture = view->grab().toImage();
  int white = 0;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      if (!picture.valid(x, y)) continue;
      const QColor c = picture.pixelColor(x, y);
      if (c.red() > 230 && c.green() > 230 && c.blue() > 230) ++white;
    }
  }
  return white;
}

// An element put back by an undo is selected by a click on it, and has its
// id label and frame. After Delete and Undo a click on the element did
// nothing until another element had been selected; after a text change and
// its undo the element had no label and no frame either.
TEST_F(EditorInputTest, AnElementPutBackByUndoIsSelectedAndFramedLikeAnyOther) {
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(EditorReady(editor));
    QWidget* view = editor->View()->widget();

    // Delete and Undo.
    ComPtr<IHTMLElement> button = ElementIn(editor->GetDocument().Get(), u"allOn");
    Click(view, PageBox(button.Get()).center());
    ASSERT_EQ(Shown(editor), u"allOn");
    Command(frame, ID_EDIT_DELETE);
    ASSERT_FALSE(ElementIn(editor->GetDocument().Get(), u"allOn"));
    Command(frame, ID_EDIT_UNDO);
    button = ElementIn(editor->GetDocument().Get(), u"allOn");
    ASSERT_TRUE(button);
    Click(view, PageBox(button.Get()).center());
    EXPECT_EQ(Shown(editor), u"allOn");

    // A text change (the element is rebuilt) and its Undo.
    ComPtr<IHTMLElement> other = ElementIn(editor->GetDocument().Get(), u"allOff");
    const QRect box = PageBox(other.Get());
    Click(view, box.center());
    ASSERT_EQ(Shown(editor), u"allOff");
    properties::view::CPropertyPane& pane = editor->PropertyPane();
    CPropertyHandlerBase* handler = pane.Handler();
    ASSERT_TRUE(handler);
    const std::u16string text = u"Changed";
    pane.CommitEdit(handler->IndexOfAttribute(GetAttributeId(u"text")), false, &text);
    ASSERT_TRUE(Pump([&] {
      ComPtr<IHTMLElement> rebuilt = ElementIn(editor->GetDocument().Get(), u"allOff");
      return rebuilt && rebuilt.Get() != other.Get() && Shown(editor) == u"allOff";
    }));
    Command(frame, ID_EDIT_UNDO);
    ComPtr<IHTMLElement> restored = ElementIn(editor->GetDocument().Get(), u"allOff");
    ASSERT_EQ(restored.Get(), other.Get());
    // Its label and frame, once.
    EXPECT_NE(EditBehaviorOf(restored.Get()), nullptr);
    EXPECT_EQ(CEditElementSet::Instance().GetCookie(restored.Get()), EditBehaviorCookie(restored.Get()));
    ASSERT_TRUE(Pump([&] { return WhitePixels(view, QRect(box.left() + 2, box.top() - 10, 20, 8)) > 20; }));
    // And a click selects it.
    Click(view, box.center());
    EXPECT_EQ(Shown(editor), u"allOff");
    EXPECT_EQ(editor->GetCurrentElement().Get(), restored.Get());
  });
  EXPECT_EQ(exitCode, 1);
}

// A click on the page's background shows the page in the pane and changes
// nothing: the body got the id "BODY_0001" and the page counted as changed.
TEST_F(EditorInputTest, SelectingThePageChangesNothingOfIt) {
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(EditorReady(editor));
    QWidget* view = editor->View()->widget();
    ComPtr<IHTMLElement> button = ElementIn(editor->GetDocument().Get(), u"allOn");
    Click(view, PageBox(button.Get()).center());
    ASSERT_EQ(Shown(editor), u"allOn");
    Click(view, QPoint(8, 460));  // clear of every element
    ComPtr<IHTMLElement> body;
    editor->GetDocument()->get_body(body.AddressOf());
    ASSERT_TRUE(body);
    EXPECT_EQ(editor->GetCurrentElement().Get(), body.Get());
    EXPECT_EQ(ElementId(body.Get()), u"");
    EXPECT_FALSE(editor->IsModified());
    EXPECT_EQ(U8(editor->GetPageText()).find("BODY_"), std::string::npos);
  });
  EXPECT_EQ(exitCode, 1);
}

// The id labels are measured in the font the page draws them in, so that
// the whole id shows: "camera" showed as "camer" and "lv__1" as "lv 1".
// Their whole line, descent included, stands above the frame along the
// element's top, which was drawn over the underscores.
TEST_F(EditorInputTest, EditLabelsShowTheWholeId) {
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(EditorReady(editor));
    platform::html::QtFontMetrics fonts;
    const platform::html::FontSpec font = CEditBehavior::LabelFont(fonts);
    EXPECT_GE(font.pixelSize, 9);
    for (const char16_t* id : {u"camera", u"allOn", u"channels"}) {
      SCOPED_TRACE(U8(id));
      ComPtr<IHTMLElement> element = ElementIn(editor->GetDocument().Get(), id);
      CEditBehavior* behavior = EditBehaviorOf(element.Get());
      ASSERT_NE(behavior, nullptr);
      ASSERT_EQ(behavior->Label(), id);
      // The painting area: the element's box grown by the label's room.
      const QRect box = PageBox(element.Get());
      ASSERT_GT(box.width(), 60);
      const RECT bounds{box.left(), box.top() - CEditBehavior::kExpandTop,
                        box.left() + box.width() + CEditBehavior::kExpandRight, box.top() + box.height()};
      const CEditBehavior::Layout layout = behavior->LayoutFor(bounds);
      EXPECT_GE(layout.text.right - layout.text.left, fonts.TextWidth(font, id));
      EXPECT_GE(layout.text.bottom - layout.text.top, fonts.Ascent(font) + fonts.Descent(font));
      EXPECT_LE(layout.text.bottom, layout.frame.top);
    }
  });
  EXPECT_EQ(exitCode, 1);
}

// Shift+Right moves the selected element ten pixels, by the key's own
// Shift: the keyboard as the system had it when the key was handled (no
// Shift any more after a quick Shift+Right, and never offscreen) made it
// one.
TEST_F(EditorInputTest, ShiftArrowMovesTenPixelsByTheKeysOwnShift) {
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(EditorReady(editor));
    QWidget* view = editor->View()->widget();
    ComPtr<IHTMLElement> button = ElementIn(editor->GetDocument().Get(), u"allOn");
    Click(view, PageBox(button.Get()).center());
    ASSERT_EQ(Shown(editor), u"allOn");
    ASSERT_EQ(InlineStyle(button.Get(), u"left"), "24px");
    auto key = [&](Qt::KeyboardModifiers modifiers) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, modifiers);
      QCoreApplication::sendEvent(view, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, modifiers);
      QCoreApplication::sendEvent(view, &release);
    };
    key(Qt::ShiftModifier);
    button = ElementIn(editor->GetDocument().Get(), u"allOn");
    EXPECT_EQ(InlineStyle(button.Get(), u"left"), "34px");
    key(Qt::NoModifier);
    button = ElementIn(editor->GetDocument().Get(), u"allOn");
    EXPECT_EQ(InlineStyle(button.Get(), u"left"), "35px");
    // Saved, so that the program closes without a question.
    Command(frame, ID_FILE_SAVE);
    ASSERT_TRUE(Pump([&] { return !editor->IsModified(); }));
  });
  EXPECT_EQ(exitCode, 1);
}

}  // namespace
}  // namespace frame_test
