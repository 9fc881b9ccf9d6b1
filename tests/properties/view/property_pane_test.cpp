// The property pane with its list and in-place editors, offscreen: what a
// click on a name or a value does, how an open edit ends, typed characters,
// Tab, the option list's and the spin field's own rules, and the browse
// field.
#include "properties/view/property_pane.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBrowser>

#include "platform/ui/timers.h"
#include "properties/view/inplace_editors.h"
#include "view_test_support.h"

namespace {

using namespace property_test;
using namespace property_view_test;
using properties::view::CPropertyListHost;
using properties::view::CPropertyPane;
using properties::view::EditorWidget;

class PropertyPaneTest : public ViewFixture {
 protected:
  PropertyPaneTest() {
    env_.resources[kResourceButton] = ButtonResource();
    env_.resources[kResourceSliderGang] = SliderGangResource();
    env_.environment.makeEditor = properties::view::MakeInplaceEditor;
    window_.resize(400, 500);
    EXPECT_TRUE(pane_.Create(&window_));
    pane_.widget()->setGeometry(0, 0, 400, 500);
    window_.show();
    // Focus changes reach widgets only in the active window.
    window_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    pane_.LayoutChildren();
  }
  ~PropertyPaneTest() override { pane_.SetHandler(nullptr); }

  void Show(const std::u16string& body, std::u16string_view id) {
    Load(u"<html><body>" + body + u"</body></html>");
    pane_.SetHandler(MakeElementHandler(env_.environment, Element(id)));
  }
  int Row(std::u16string_view name) { return RowNamed(*pane_.Handler(), name); }
  QTreeWidget* Tree() { return pane_.list().tree(); }
  // A click on a cell as a person makes it, through the list's own
  // handling of the mouse.
  void Click(int row, int column) {
    const QRect cell = Tree()->visualItemRect(Tree()->topLevelItem(row));
    const int x = column == 0 ? 20 : Tree()->header()->sectionViewportPosition(1) + 20;
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, cell.center().y()));
  }
  QWidget* EditorField() { return EditorWidget(pane_.CurrentEditor()); }

  QWidget window_;
  CPropertyPane pane_;
};

TEST_F(PropertyPaneTest, AClickOnANameSelectsAClickOnTheCurrentValueEdits) {
  Show(u"<lumivane:button id='b1' text='Go'></lumivane:button>", u"b1");
  const int text = Row(u"Text");
  Click(text, 0);
  EXPECT_EQ(pane_.GetSelectedRow(), text);
  EXPECT_FALSE(pane_.EditorOpen());
  EXPECT_FALSE(pane_.descriptionView()->toPlainText().isNull());
  Click(text, 0);  // the name of the current row: still no editor
  EXPECT_FALSE(pane_.EditorOpen());
  Click(text, 1);  // its value: the editor opens with the whole value selected
  ASSERT_TRUE(pane_.EditorOpen());
  auto* field = qobject_cast<QLineEdit*>(EditorField());
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), "Go");
  EXPECT_EQ(field->selectedText(), "Go");
}

TEST_F(PropertyPaneTest, AnotherRowCommitsTheOpenEditAndEscapeCancels) {
  Show(u"<lumivane:button id='b1' text='Go'></lumivane:button>", u"b1");
  Click(Row(u"Text"), 0);
  Click(Row(u"Text"), 1);
  auto* field = qobject_cast<QLineEdit*>(EditorField());
  ASSERT_TRUE(field);
  field->setText("Hello");
  Click(Row(u"Font"), 0);
  EXPECT_FALSE(pane_.EditorOpen());
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "Hello");
  pane_.SetHandler(MakeElementHandler(env_.environment, Element(u"b1")));

  Click(Row(u"Text"), 0);
  Click(Row(u"Text"), 1);
  field = qobject_cast<QLineEdit*>(EditorField());
  ASSERT_TRUE(field);
  field->setText("Dropped");
  Key(field, Qt::Key_Escape);
  EXPECT_FALSE(pane_.EditorOpen());
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "Hello");
}

// An edit the host ends leaves its field until the loop deletes it; the
// field losing the focus meanwhile reports nothing (and touches nothing
// of the editor that is gone).
TEST_F(PropertyPaneTest, AFieldLosingTheFocusAfterItsEditEndedReportsNothing) {
  Show(u"<lumivane:button id='b1' text='Go'></lumivane:button>", u"b1");
  Click(Row(u"Text"), 0);
  Click(Row(u"Text"), 1);
  QPointer<QWidget> field = EditorField();
  ASSERT_TRUE(field);
  qobject_cast<QLineEdit*>(field.data())->setText("Kept");
  pane_.EndEdit(false);
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "Kept");
  ASSERT_TRUE(field);  // not yet deleted
  qobject_cast<QLineEdit*>(field.data())->setText("Late");
  // As when its window is deactivated before the loop runs again.
  QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(field, &out);
  EXPECT_FALSE(pane_.EditorOpen());
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "Kept");
  QApplication::processEvents();
}

TEST_F(PropertyPaneTest, ATypedCharacterStartsTheEditorWithThatCharacter) {
  Show(u"<lumivane:button id='b1' text='Go'></lumivane:button>", u"b1");
  Click(Row(u"Text"), 0);
  Key(Tree(), Qt::Key_Z, "Z", Qt::ShiftModifier);
  ASSERT_TRUE(pane_.EditorOpen());
  auto* field = qobject_cast<QLineEdit*>(EditorField());
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), "Z");
  Key(field, Qt::Key_Return);  // Enter commits
  EXPECT_FALSE(pane_.EditorOpen());
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "Z");
}

// A text of several lines (a button's text, as the shipped descriptions
// have it): Enter commits it as in a one-line field, and Shift+Enter starts
// a new line, which the page keeps as a line break. Enter only added a line
// that the page did not keep, and nothing was committed.
TEST_F(PropertyPaneTest, EnterCommitsATextOfSeveralLinesAndShiftEnterBreaksTheLine) {
  env_.resources[kResourceButton] =
      Doc(u"<propcategory name='default'><attributeproperty id='ID' name='ID' attname='id'/>"
          u"<attributeproperty id='Text' name='Text' attname='text' propertytype='string' multiline='true'/>"
          u"</propcategory>");
  Show(u"<lumivane:button id='b1' text='Go'></lumivane:button>", u"b1");
  Click(Row(u"Text"), 0);
  Click(Row(u"Text"), 1);
  auto* block = qobject_cast<QPlainTextEdit*>(EditorField());
  ASSERT_TRUE(block);
  block->setPlainText(QStringLiteral("Lights"));
  Key(block, Qt::Key_Return);
  EXPECT_FALSE(pane_.EditorOpen());
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "Lights");

  Click(Row(u"Text"), 1);
  block = qobject_cast<QPlainTextEdit*>(EditorField());
  ASSERT_TRUE(block);
  EXPECT_EQ(block->toPlainText(), "Lights");
  block->moveCursor(QTextCursor::End);
  Key(block, Qt::Key_Return, "\r", Qt::ShiftModifier);
  EXPECT_TRUE(pane_.EditorOpen());
  block->insertPlainText(QStringLiteral("on"));
  Key(block, Qt::Key_Enter, "\r");
  EXPECT_FALSE(pane_.EditorOpen());
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "Lights<br>on");
}

TEST_F(PropertyPaneTest, TabMovesBetweenRowsAndStaysAtTheEnds) {
  Show(u"<lumivane:button id='b1' text='Go'></lumivane:button>", u"b1");
  Click(0, 0);
  Key(Tree(), Qt::Key_Tab, "\t");
  EXPECT_EQ(pane_.GetSelectedRow(), 1);
  Key(Tree(), Qt::Key_Backtab, "", Qt::ShiftModifier);
  Key(Tree(), Qt::Key_Backtab, "", Qt::ShiftModifier);
  EXPECT_EQ(pane_.GetSelectedRow(), 0);
  const int last = Tree()->topLevelItemCount() - 1;
  Click(last, 0);
  Key(Tree(), Qt::Key_Tab, "\t");
  EXPECT_EQ(pane_.GetSelectedRow(), last);
}

TEST_F(PropertyPaneTest, AnOptionListCancelsWhenItLosesTheFocusWhereATextFieldCommits) {
  env_.resources[kResourceSliderGang] = Doc(
      u"<propcategory name='default'><attributeproperty id='ID' name='ID' attname='id'/>"
      u"<attributeproperty id='Orientation' name='Orientation' attname='orientation' propertytype='option' "
      u"paramtype='option'><options><option name='Horizontal'/><option name='Vertical'/></options>"
      u"</attributeproperty><attributeproperty id='Label' name='Label' attname='label'/></propcategory>");
  Show(u"<lumivane:slidergang id='sg' orientation='Horizontal' label='a'></lumivane:slidergang>", u"sg");
  const int orientation = Row(u"Orientation");
  Click(orientation, 0);
  Click(orientation, 1);
  auto* options = qobject_cast<QListWidget*>(EditorField());
  ASSERT_TRUE(options);
  EXPECT_EQ(options->currentRow(), 0);  // the entry of the current value
  options->setCurrentRow(1);
  Tree()->setFocus();  // the focus goes elsewhere: the choice is dropped
  QApplication::processEvents();
  EXPECT_FALSE(pane_.EditorOpen());
  EXPECT_EQ(U8(Attribute(u"sg", u"orientation")), "Horizontal");

  Click(orientation, 1);
  options = qobject_cast<QListWidget*>(EditorField());
  ASSERT_TRUE(options);
  options->setCurrentRow(1);
  Key(options, Qt::Key_Tab, "\t");  // Tab commits (and asks for Down to be replayed)
  EXPECT_EQ(U8(Attribute(u"sg", u"orientation")), "Vertical");

  const int label = Row(u"Label");
  Click(label, 0);
  Click(label, 1);
  auto* field = qobject_cast<QLineEdit*>(EditorField());
  ASSERT_TRUE(field);
  field->setText("b");
  Tree()->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(pane_.EditorOpen());
  EXPECT_EQ(U8(Attribute(u"sg", u"label")), "b");
}

TEST_F(PropertyPaneTest, ASpinFieldAppliesEachStepAtOnceAndRepeatsWhileHeld) {
  Show(u"<lumivane:slidergang id='sg' area='17'></lumivane:slidergang>", u"sg");
  const int area = Row(u"Area");
  ASSERT_GE(area, 0);
  Click(area, 0);
  Click(area, 1);
  auto* field = qobject_cast<QLineEdit*>(EditorField());
  ASSERT_TRUE(field);
  Key(field, Qt::Key_PageUp);
  EXPECT_EQ(field->text(), "27");
  EXPECT_EQ(U8(Attribute(u"sg", u"area")), "27");  // applied without a commit

  // Holding the upper arrow: one step after 500 ms, then one each 200 ms.
  const QRect buttons(field->width() - field->height() * 8 / 10, 0, field->height() * 8 / 10,
                      field->height());
  QTest::mousePress(field, Qt::LeftButton, Qt::NoModifier, QPoint(buttons.center().x(), 2));
  clock_.Advance(499);
  platform::ui::RunDueTimers();
  EXPECT_EQ(field->text(), "27");
  clock_.Advance(1);
  platform::ui::RunDueTimers();
  EXPECT_EQ(field->text(), "28");
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(200);
    platform::ui::RunDueTimers();
  }
  EXPECT_EQ(field->text(), "31");
  QTest::mouseRelease(field, Qt::LeftButton, Qt::NoModifier, QPoint(buttons.center().x(), 2));
  EXPECT_EQ(field->text(), "32");  // the release inside steps once more
  EXPECT_EQ(U8(Attribute(u"sg", u"area")), "32");
  clock_.Advance(1000);
  platform::ui::RunDueTimers();
  EXPECT_EQ(field->text(), "32");  // the repeat ended with the release
}

TEST_F(PropertyPaneTest, ABrowseReleaseOutsideTheButtonDoesNothingInsideItBrowses) {
  Show(u"<lumivane:button id='b1' class='swap_page'></lumivane:button>", u"b1");
  int asked = 0;
  CPropertyListHost::SetFileChooser([&](HWND, const std::u16string&, const std::u16string&,
                                        const std::u16string&) -> std::optional<std::u16string> {
    ++asked;
    return std::u16string(u"/srv/project/next.html");
  });
  const int page = Row(u"Page");
  ASSERT_GE(page, 0);
  Click(page, 0);
  Click(page, 1);
  auto* field = qobject_cast<QLineEdit*>(EditorField());
  ASSERT_TRUE(field);
  const QPoint button(field->width() - 3, field->height() / 2);
  QTest::mousePress(field, Qt::LeftButton, Qt::NoModifier, button);
  QTest::mouseRelease(field, Qt::LeftButton, Qt::NoModifier, QPoint(2, field->height() / 2));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(pane_.EditorOpen());
  QTest::mousePress(field, Qt::LeftButton, Qt::NoModifier, button);
  QTest::mouseRelease(field, Qt::LeftButton, Qt::NoModifier, button);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(pane_.EditorOpen());
  EXPECT_NE(U8(Attribute(u"b1", u"onclick")).find("next.html"), std::string::npos);
  CPropertyListHost::SetFileChooser(nullptr);
}

}  // namespace
