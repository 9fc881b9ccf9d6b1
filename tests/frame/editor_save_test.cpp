// What the page editor saves, through the program's own entry on a copy of
// the example project, offscreen: a saved page is what its author wrote with
// the edits made (the parts the runtime builds into buttons and gangs are
// built again whenever the page is shown), so that it stays the size of the
// page however often it is saved; and a save asks before it goes over
// changes made to the page's file on disk meanwhile.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "editor/editor_elements.h"
#include "frame/desktop/editor_hosting.h"
#include "frame/editor_program_fixture.h"
#include "frame/frame_test_support.h"
#include "frame/resources.h"
#include "platform/base/strings.h"
#include "platform/html/bindings/page.h"
#include "platform/html/edit/edit_services.h"
#include "platform/html/layout/page_layout.h"

namespace frame_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using EditorSaveTest = EditorProgramTest;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every runtime element shows its parts in the editor, yet the saved file
// holds the page as written, however often it is saved: the parts are the
// runtime's, built again when the page runs. A save wrote them all, each
// picture taken for an element never closed (every line after it one tab
// deeper), so the file grew with the square of the page.
TEST_F(EditorSaveTest, ASavedPageIsThePageItsAuthorWroteWithTheEdits) {
  const std::string page = project_ + "/Start.html";
  const std::string before = ReadFile(page);
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(Pump([&] {
      ComPtr<IHTMLElement> gang = ElementIn(editor->GetDocument().Get(), u"channels");
      return gang && CEditElementSet::Instance().Contains(gang.Get());
    }));
    // The runtime's parts are there to be seen while the page is edited.
    ASSERT_TRUE(ElementIn(editor->GetDocument().Get(), u"allOn_img"));
    ASSERT_TRUE(ElementIn(editor->GetDocument().Get(), u"preset_button_scenes_1"));
    ASSERT_TRUE(ElementIn(editor->GetDocument().Get(), u"slider_handle_channels_1"));
    Command(frame, ID_INSERT_BUTTON);

    std::string saved;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      Command(frame, ID_FILE_SAVE);
      saved = ReadFile(page);
      ASSERT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
      // Back in the editor, as the file holds it, parts and all.
      ASSERT_TRUE(Pump([&] {
        ComPtr<IHTMLElement> button = ElementIn(editor->GetDocument().Get(), u"Button_0001");
        return button && CEditElementSet::Instance().Contains(button.Get()) &&
               ElementIn(editor->GetDocument().Get(), u"allOn_img");
      }));
    }
    // No part and no mark of the runtime's; the buttons' texts are their
    // content again.
    for (const char* part : {"_img", "_txt", "preset_button_", "slider_", "dont_layout", "textid", "minpos"})
      EXPECT_THAT(saved, Not(HasSubstr(part)));
    EXPECT_THAT(saved, HasSubstr(">All On</lumivane:button>"));
    EXPECT_THAT(saved, HasSubstr(">Night Off</lumivane:button>"));
    EXPECT_THAT(saved, HasSubstr("id=\"Button_0001\""));
    // One indent per level: the deepest line is a child of the body.
    EXPECT_EQ(Count(saved, "\t\t\t"), 0u) << saved;
    EXPECT_LT(saved.size(), before.size() + 1000);

    // Shown, the saved page runs with its parts built anew.
    Command(frame, ID_EDIT_EDITMODE);
    ASSERT_FALSE(editor->IsEditModeOn()) << ::testing::PrintToString(boxes_);
    ASSERT_TRUE(Pump([&] {
      ComPtr<IHTMLDocument2> running;
      frame.GetCurrentDocument(running.AddressOf());
      return running && ElementIn(running.Get(), u"Button_0001_txt") &&
             ElementIn(running.Get(), u"allOn_img") && ElementIn(running.Get(), u"slider_handle_channels_1");
    }));
  });
  EXPECT_EQ(exitCode, 1);
}

// Save As into a subfolder: the file names the project's files from there,
// the editor keeps the page and its undo steps, and undo and redo show the
// page with its pictures found, in the editor and running. The page was
// read anew from the new file, its steps gone.
TEST_F(EditorSaveTest, SaveAsIntoASubfolderKeepsTheUndoStepsAndThePictures) {
  const std::string moved = project_ + "/Rooms/Start.html";
  std::filesystem::create_directories(project_ + "/Rooms");
  EditorFileChooser previous =
      SetEditorFileChooser([&](EditorFileChoice, const std::u16string&, const std::u16string&) {
        return platform::FromUtf8(moved);
      });
  auto pictureFound = [](IHTMLDocument2* document, const char16_t* id) {
    ComPtr<IHTMLImgElement> img = ComPtr<IHTMLImgElement>::QueryFrom(ElementIn(document, id).Get());
    VARIANT_BOOL complete = VARIANT_FALSE;
    if (img) img->get_complete(&complete);
    return complete == VARIANT_TRUE;
  };
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(Pump([&] { return pictureFound(editor->GetDocument().Get(), u"allOn_img"); }));
    Command(frame, ID_INSERT_BUTTON);
    ASSERT_TRUE(ElementIn(editor->GetDocument().Get(), u"Button_0001"));
    Command(frame, ID_FILE_SAVE_AS);
    ASSERT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
    const std::string saved = ReadFile(moved);
    EXPECT_THAT(saved, HasSubstr("href=\"../style.css\""));
    EXPECT_THAT(saved, HasSubstr("id=\"Button_0001\""));
    EXPECT_EQ(editor->PagePath(), platform::FromUtf8(moved));
    EXPECT_FALSE(editor->IsModified());

    ASSERT_TRUE(editor->Edit() && editor->Edit()->CanUndo());
    Command(frame, ID_EDIT_UNDO);
    EXPECT_FALSE(ElementIn(editor->GetDocument().Get(), u"Button_0001"));
    Command(frame, ID_EDIT_REDO);
    ASSERT_TRUE(ElementIn(editor->GetDocument().Get(), u"Button_0001"));
    EXPECT_TRUE(Pump([&] { return pictureFound(editor->GetDocument().Get(), u"allOn_img"); }));
    Command(frame, ID_FILE_SAVE);
    EXPECT_EQ(ReadFile(moved), saved);

    // Running, the moved page shows its pictures too.
    Command(frame, ID_EDIT_EDITMODE);
    ASSERT_FALSE(editor->IsEditModeOn()) << ::testing::PrintToString(boxes_);
    EXPECT_TRUE(Pump([&] {
      ComPtr<IHTMLDocument2> running;
      frame.GetCurrentDocument(running.AddressOf());
      ComBSTR url;
      if (running) running->get_URL(&url);
      return url.Str() == platform::FromUtf8(moved) && pictureFound(running.Get(), u"allOn_img") &&
             ElementIn(running.Get(), u"Button_0001_txt");
    }));
  });
  SetEditorFileChooser(previous);
  EXPECT_EQ(exitCode, 1);
}

// A page of `count` absolutely placed elements with the ids e0, e1, ...:
// buttons, text lines and pictures in turn, a slider gang in place of every
// 20th and a preset gang 10 after it.
std::string GeneratedPage(int count) {
  std::string html =
      "<html xmlns:lumivane>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=utf-8\">\n<title>Generated</title>\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\">\n</head>\n<body>\n";
  for (int i = 0; i < count; ++i) {
    const std::string id = "e" + std::to_string(i);
    const std::string place = "left:" + std::to_string((i % 6) * 130 + 10) +
                              "px; top:" + std::to_string((i / 6) % 9 * 52 + 10) + "px;";
    if (i % 20 == 9) {
      html += "<lumivane:slidergang id=\"" + id + "\" class=\"verticalgang\" style=\"" + place +
              "\"></lumivane:slidergang>\n";
    } else if (i % 20 == 19) {
      html += "<lumivane:presetgang id=\"" + id + "\" class=\"presetgang\" style=\"" + place +
              "\"></lumivane:presetgang>\n";
    } else if (i % 5 == 0) {
      html += "<lumivane:button id=\"" + id + "\" class=\"glowbuttonlong\" style=\"" + place + "\">Button " +
              std::to_string(i) + "</lumivane:button>\n";
    } else if (i % 5 < 3) {
      html += "<div id=\"" + id + "\" class=\"text_line\" style=\"" + place + "\">Text " + std::to_string(i) +
              "</div>\n";
    } else {
      html += "<img id=\"" + id + "\" src=\"images/button_up.png\" style=\"position:absolute; " + place +
              " width:40px; height:40px;\">\n";
    }
  }
  return html + "</body>\n</html>\n";
}

// A save shows the page again as the file holds it, each gang and button
// building its parts and asking where it is. Each of those asks once laid
// out the whole page again (a gang's size change made every element's
// style be worked out anew, and a button remade with its parts made the
// page be laid out whole), so that the save cost the square of the page.
// Counted as the elements the whole-page layouts of the save went through:
// four times the page costs about four times the work.
TEST_F(EditorSaveTest, ASaveCostsInProportionToThePage) {
  auto wholeLayoutWork = [&](int count) -> double {
    std::ofstream(project_ + "/Start.html", std::ios::binary | std::ios::trunc) << GeneratedPage(count);
    const std::u16string last = u"e" + platform::FromUtf8(std::to_string(count - 1));
    double work = -1;
    RunProgram([&](CMainFrame& frame) {
      CFrameEditor* editor = EditStartPage(frame);
      ASSERT_NE(editor, nullptr);
      auto ready = [&] {
        ComPtr<IHTMLElement> element = ElementIn(editor->GetDocument().Get(), last.c_str());
        return element && CEditElementSet::Instance().Contains(element.Get());
      };
      ASSERT_TRUE(Pump(ready));
      // A change to save.
      Command(frame, ID_INSERT_BUTTON);
      // The editor shows the saved file again before the command returns.
      Command(frame, ID_FILE_SAVE);
      ASSERT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
      ASSERT_THAT(ReadFile(project_ + "/Start.html"), HasSubstr("Button_0001"));
      ASSERT_TRUE(Pump(ready));
      ASSERT_NE(editor->Edit()->page(), nullptr);
      platform::html::PageLayout* layout = editor->Edit()->page()->Layout();
      ASSERT_NE(layout, nullptr);
      work = static_cast<double>(layout->counters().renders) * count;
    });
    return work;
  };
  const double small = wholeLayoutWork(100);
  const double large = wholeLayoutWork(400);
  ASSERT_GT(small, 0);
  EXPECT_LE(large / small, 4.5) << small << " then " << large;
}

}  // namespace
}  // namespace frame_test
