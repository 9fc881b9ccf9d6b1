// The page editor end to end, on the program's own entry: the example
// project (a copy) started offscreen, its network port's device a
// pseudo-terminal. Inside the program's loop the test enters edit mode,
// inserts a button, drags it with the mouse through the editor view (the
// grid snaps it), sets its text and its click script through the property
// host, saves the page, leaves edit mode and presses the new button in the
// running page: the frame its script sends comes out of the line. A
// second run selects a slider gang with the mouse and changes its area in
// the property pane's own in-place editor, as a user types it.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "editor/editor_elements.h"
#include "frame/desktop/editor_hosting.h"
#include "frame/editor_program_fixture.h"
#include "frame/frame_test_support.h"
#include "frame/module.h"
#include "frame/resources.h"
#include "objects/network_test_support.h"
#include "platform/base/strings.h"
#include "platform/html/parser/parser.h"
#include "platform/kernel/clock.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_loop.h"
#include "properties/attribute_names.h"
#include "properties/view/inplace_editors.h"
#include "startup_test_folder.h"
#include "support/wait_until.h"

namespace frame_test {
namespace {

using network_test::Bytes;
using network_test::Frame;
using ::testing::HasSubstr;

using EditorEndToEndTest = EditorProgramTest;

TEST_F(EditorEndToEndTest, AButtonMadeInTheEditorRunsOnTheLine) {
  platform::ScopedClock useClock(clock_);
  // The preset frame the new button's script sends: area 1, preset 3.
  const Bytes preset = Frame({0x1C, 0x01, 0x64, 0x02, 0x00, 0x00, 0xFF});
  const std::u16string script = u"RazurOduzi.NetworkHandler.SendPacket([0x1c,0x01,0x64,0x02,0x00,0x00,0xff])";
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    ASSERT_TRUE(Pump([&] { return frame.PageChangeCount() >= 1; }));
    CFrameEditor* editor = frame.Editor();
    ASSERT_NE(editor, nullptr);
    // The options as a user sets them: a grid of 20, and the advanced
    // properties shown (the click script among them).
    editor->SetGrid(20, true);
    editor->Environment().showAdvanced = true;

    // Edit mode opens the running start page.
    Command(frame, ID_EDIT_EDITMODE);
    ASSERT_TRUE(Pump([&] { return editor->PagePath().find(u"Start.html") != std::u16string::npos; }));
    ASSERT_TRUE(editor->IsEditModeOn());

    // Insert a button: it lands at the first cascade place, selected.
    Command(frame, ID_INSERT_BUTTON);
    ComPtr<IHTMLDocument2> edited = editor->GetDocument();
    ComPtr<IHTMLElement> button = ElementIn(edited.Get(), u"Button_0001");
    ASSERT_TRUE(button);
    EXPECT_EQ(ElementId(editor->GetCurrentElement().Get()), u"Button_0001");
    // Its edit behaviour comes at the next idle turn.
    ASSERT_TRUE(Pump([&] { return CEditElementSet::Instance().Contains(button.Get()); }));

    // Drag it with the mouse through the editor view: from 20,20 by
    // 133,217 proposes 153,237, which the grid makes 160,240.
    QWidget* view = editor->View()->widget();
    ASSERT_NE(view, nullptr);
    const QRect box = PageBox(button.Get());
    ASSERT_EQ(box.topLeft(), QPoint(20, 20));
    const QPoint from = box.topLeft() + QPoint(10, 10);
    const QPoint to = from + QPoint(133, 217);
    Mouse(view, QEvent::MouseButtonPress, from, true);
    Mouse(view, QEvent::MouseMove, from + QPoint(60, 100), true);
    Mouse(view, QEvent::MouseMove, to, true);
    Mouse(view, QEvent::MouseButtonRelease, to, false);
    EXPECT_EQ(InlineStyle(button.Get(), u"left"), "160px");
    EXPECT_EQ(InlineStyle(button.Get(), u"top"), "240px");
    // The pane follows the drag once the host's notice is handled.
    properties::view::CPropertyPane* host = &editor->PropertyPane();
    ASSERT_TRUE(Pump([&] {
      CPropertyHandlerBase* handler = host->Handler();
      return handler && handler->GetDisplayValue(handler->IndexOfAttribute(GetAttributeId(u"X")),
                                                 ValueForm::kDisplay) == u"160";
    }));

    // The text and the click script through the property host, as the
    // pane's in-place editors hand them over; each rebuilds the button.
    for (const auto& [name, value] : {std::pair<const char16_t*, std::u16string>{u"text", u"Party"},
                                      std::pair<const char16_t*, std::u16string>{u"onclick", script}}) {
      CPropertyHandlerBase* handler = host->Handler();
      ASSERT_TRUE(handler);
      const int row = handler->IndexOfAttribute(GetAttributeId(name));
      ASSERT_GE(row, 0) << U8(name);
      host->CommitEdit(row, false, &value);
      // The rebuilt element is selected again once the edit has returned.
      ASSERT_TRUE(Pump([&] {
        ComPtr<IHTMLElement> rebuilt = ElementIn(editor->GetDocument().Get(), u"Button_0001");
        return rebuilt && ElementId(editor->GetCurrentElement().Get()) == u"Button_0001";
      }));
    }
    button = ElementIn(editor->GetDocument().Get(), u"Button_0001");
    ASSERT_TRUE(button);
    EXPECT_EQ(InlineStyle(button.Get(), u"left"), "160px");

    // Save, then leave edit mode: the saved page runs.
    Command(frame, ID_FILE_SAVE);
    const std::string saved = ReadFile(project_ + "/Start.html");
    EXPECT_THAT(saved, HasSubstr("Button_0001"));
    EXPECT_THAT(saved, HasSubstr("Party"));
    EXPECT_THAT(saved, HasSubstr("SendPacket"));
    ASSERT_TRUE(Pump(
        [&] { return !editor->IsModified() && ElementIn(editor->GetDocument().Get(), u"Button_0001"); }));
    Command(frame, ID_EDIT_EDITMODE);
    ASSERT_FALSE(editor->IsEditModeOn()) << ::testing::PrintToString(boxes_);
    ASSERT_TRUE(Pump([&] {
      ComPtr<IHTMLDocument2> running;
      frame.GetCurrentDocument(running.AddressOf());
      return running && ElementIn(running.Get(), u"Button_0001");
    }));

    // Press it in the running page: its frame goes out on the line.
    ComPtr<IHTMLDocument2> running;
    frame.GetCurrentDocument(running.AddressOf());
    ComPtr<IHTMLElement> live = ElementIn(running.Get(), u"Button_0001");
    ASSERT_TRUE(live);
    const QRect liveBox = PageBox(live.Get());
    EXPECT_EQ(liveBox.topLeft(), QPoint(160, 240));
    QWidget* runtime = frame.RuntimeView()->widget();
    Mouse(runtime, QEvent::MouseButtonPress, liveBox.center(), true);
    Mouse(runtime, QEvent::MouseButtonRelease, liveBox.center(), false);
    EXPECT_TRUE(LineSent(preset));
  });
  EXPECT_EQ(exitCode, 1);
}

TEST_F(EditorEndToEndTest, ASliderGangsAreaChangedInThePaneReachesThePageAndItsFile) {
  platform::ScopedClock useClock(clock_);
  // The example's gang in logical addressing, so that its area is a row.
  ReplaceInFile(project_ + "/Start.html", "<lumivane:slidergang id=\"channels\"",
                "<lumivane:slidergang id=\"channels\" area=\"1\" join=\"255\"");
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(Pump([&] {
      ComPtr<IHTMLElement> gang = ElementIn(editor->GetDocument().Get(), u"channels");
      return gang && CEditElementSet::Instance().Contains(gang.Get());
    }));
    properties::view::CPropertyPane& pane = editor->PropertyPane();
    ASSERT_TRUE(frame.Layout()->IsPropertyPaneShown());
    ASSERT_EQ(frame.Layout()->PropertyPane().Client(), &pane);

    // A click on a button, then on the gang: the pane follows each.
    QWidget* view = editor->View()->widget();
    ComPtr<IHTMLElement> button = ElementIn(editor->GetDocument().Get(), u"allOn");
    ASSERT_TRUE(button);
    Click(view, PageBox(button.Get()).center());
    ASSERT_EQ(ElementId(editor->GetCurrentElement().Get()), u"allOn");
    EXPECT_THAT(RowNames(pane), ::testing::Contains(std::u16string(u"Text")));
    EXPECT_THAT(RowNames(pane), ::testing::Not(::testing::Contains(std::u16string(u"Area"))));
    ComPtr<IHTMLElement> gang = ElementIn(editor->GetDocument().Get(), u"channels");
    Click(view, PageBox(gang.Get()).topLeft() + QPoint(3, 3));
    ASSERT_EQ(ElementId(editor->GetCurrentElement().Get()), u"channels");
    // Clicks that only select change nothing of the page.
    EXPECT_FALSE(editor->IsModified());
    const std::vector<std::u16string> names = RowNames(pane);
    const auto at = std::find(names.begin(), names.end(), u"Area");
    ASSERT_NE(at, names.end()) << ::testing::PrintToString(names.size());
    const int area = static_cast<int>(at - names.begin());
    EXPECT_EQ(U8(pane.list().RowValue(area)), "1");

    // The area's value cell opens its field; the typed value goes in with
    // Enter.
    ClickRow(pane, area, 0);
    ClickRow(pane, area, 1);
    auto* field = qobject_cast<QLineEdit*>(properties::view::EditorWidget(pane.CurrentEditor()));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "1");
    field->setText(QStringLiteral("12"));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(field, &release);

    // The page's markup carries it; the rebuilt gang is selected again and
    // the pane shows the new value.
    ASSERT_TRUE(Pump([&] {
      ComPtr<IHTMLElement> now = ElementIn(editor->GetDocument().Get(), u"channels");
      return now && ElementId(editor->GetCurrentElement().Get()) == u"channels" && !pane.EditorOpen();
    }));
    gang = ElementIn(editor->GetDocument().Get(), u"channels");
    ComBSTR markup;
    gang->get_outerHTML(&markup);
    EXPECT_THAT(U8(markup.Str()), HasSubstr("area=\"12\""));
    const std::vector<std::u16string> after = RowNames(pane);
    const auto areaAfter = std::find(after.begin(), after.end(), u"Area");
    ASSERT_NE(areaAfter, after.end());
    EXPECT_EQ(U8(pane.list().RowValue(static_cast<int>(areaAfter - after.begin()))), "12");
    EXPECT_TRUE(editor->IsModified());

    // Saved: the file's gang has the new area.
    Command(frame, ID_FILE_SAVE);
    const std::string saved = ReadFile(project_ + "/Start.html");
    const size_t tag = saved.find("id=\"channels\"");
    ASSERT_NE(tag, std::string::npos) << saved;
    const size_t open = saved.rfind('<', tag);
    const std::string element = saved.substr(open, saved.find('>', tag) - open);
    EXPECT_THAT(element, HasSubstr("area=\"12\""));
    EXPECT_THAT(element, ::testing::Not(HasSubstr("area=\"1\"")));
    ASSERT_TRUE(Pump([&] { return !editor->IsModified(); }));
  });
  EXPECT_EQ(exitCode, 1);
}

}  // namespace
}  // namespace frame_test

namespace frame_test {
namespace {

// A save that goes past the file-size limit (ulimit -f) is a failed save:
// the box gives the system's reason, the page's file stays whole and the
// changes stay in the editor, unsaved. The limit's signal ended the
// program on the spot before, the changes with it.
TEST_F(EditorEndToEndTest, ASavePastTheFileSizeLimitFailsAndKeepsTheChanges) {
  const std::string page = project_ + "/Start.html";
  const std::string before = ReadFile(page);
  ::signal(SIGXFSZ, SIG_DFL);  // as a program starts
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    Command(frame, ID_INSERT_BUTTON);
    ASSERT_TRUE(editor->IsModified());

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_LT(before.size(), 1024u * 8);  // the page is more than the limit, not much more
    ASSERT_GT(before.size(), 1024u);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Command(frame, ID_FILE_SAVE);
    ::setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_THAT(boxes_, ::testing::Contains(HasSubstr("File too large.")));
    EXPECT_EQ(ReadFile(page), before);
    EXPECT_TRUE(editor->IsModified());
    EXPECT_TRUE(ElementIn(editor->GetDocument().Get(), u"Button_0001"));
    // Without the limit the same save goes through.
    boxes_.clear();
    Command(frame, ID_FILE_SAVE);
    EXPECT_THAT(ReadFile(page), HasSubstr("Button_0001"));
    EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
    ASSERT_TRUE(Pump([&] { return !editor->IsModified(); }));
  });
  EXPECT_EQ(exitCode, 1);
}

// A page at the engine's limit that editing took past it cannot be saved
// (it would be shown empty); the save says so and leaves the file, and the
// recovery copy a close without questions makes keeps the page as edited.
// Both wrote an empty page before.
TEST_F(EditorEndToEndTest, APageEditedPastTheEnginesLimitIsNeitherSavedNorKeptEmpty) {
  const std::string page = project_ + "/Start.html";
  std::string text = "<html><head><link rel=stylesheet type=text/css href=style.css></head><body>";
  for (size_t i = 4; i < platform::html::kMaxPageElements; ++i) text += "<span>x</span>";
  text += "</body></html>";
  std::ofstream(page, std::ios::binary | std::ios::trunc) << text;
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    Command(frame, ID_INSERT_BUTTON);
    ASSERT_TRUE(ElementIn(editor->GetDocument().Get(), u"Button_0001"));

    Command(frame, ID_FILE_SAVE);
    EXPECT_THAT(boxes_,
                ::testing::Contains(HasSubstr("more elements or words of text than the panel can show")));
    EXPECT_TRUE(ReadFile(page) == text) << "the page file changed";
    EXPECT_TRUE(editor->IsModified());

    ASSERT_TRUE(editor->LeaveKeepingRecoveryCopy());
    const std::string copy = ReadFile(project_ + "/Start.recovered.html");
    EXPECT_THAT(copy, HasSubstr("Button_0001"));
    size_t spans = 0;
    for (size_t at = copy.find("<span>"); at != std::string::npos; at = copy.find("<span>", at + 1)) ++spans;
    EXPECT_EQ(spans, platform::html::kMaxPageElements - 4);
  });
  EXPECT_EQ(exitCode, 1);
}

// A recovery copy never goes to a name that is taken, by a link that leads
// nowhere too: the copy's write failed on it, and the changes were lost.
TEST_F(EditorEndToEndTest, ARecoveryCopyPassesByALinkThatLeadsNowhere) {
  std::filesystem::create_symlink(root_ + "/gone/page.html", project_ + "/Start.recovered.html");
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    Command(frame, ID_INSERT_BUTTON);
    ASSERT_TRUE(editor->LeaveKeepingRecoveryCopy());
    EXPECT_THAT(ReadFile(project_ + "/Start.recovered-2.html"), HasSubstr("Button_0001"));
    EXPECT_TRUE(std::filesystem::is_symlink(project_ + "/Start.recovered.html"));
  });
  EXPECT_EQ(exitCode, 1);
}

}  // namespace
}  // namespace frame_test
