// What the page editor saves, through the program's own entry on a copy of
// the example project, offscreen: a saved page is what its author wrote with
// the edits made (the parts the runtime builds into buttons and gangs are
// built again whenever the page is shown), so that it stays the size of the
// page however often it is saved; and a save asks before it goes over
// changes made to the page's file on disk meanwhile.
#include <gmock/gmock.h>

#include <string>

#include "editor/editor_elements.h"
#include "frame/desktop/editor_hosting.h"
#include "frame/editor_program_fixture.h"
#include "frame/frame_test_support.h"
#include "frame/resources.h"
#include "platform/base/strings.h"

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

}  // namespace
}  // namespace frame_test
