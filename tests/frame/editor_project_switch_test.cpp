// Opening another project while a page is edited: the program asks about
// the page's unsaved changes before anything else, and the old project's
// page is closed before the new project runs, so that nothing is saved into
// the old project afterwards. The command went straight to the folder
// dialog, and the old page stayed open in the editor over the new project.
#include <gmock/gmock.h>

#include <QPushButton>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/page_file.h"
#include "frame/editor_program_fixture.h"
#include "frame/resources.h"
#include "platform/ui/dialog.h"

namespace frame_test {
namespace {

class EditorProjectSwitchTest : public EditorProgramTest {
 protected:
  void TearDown() override {
    platform::ui::SetDialogHook(nullptr);
    EditorProgramTest::TearDown();
  }
};

TEST_F(EditorProjectSwitchTest, TheUnsavedPageIsAskedAboutAndClosedFirst) {
  const std::string other = root_ + "/Other House";
  std::filesystem::copy(project_, other, std::filesystem::copy_options::recursive);
  const struct {
    const char* answer;
    int button;     // of the save prompt: 1000 Save, 1003 Cancel
    bool switched;  // the other project runs
  } cases[] = {{"Save", 1000, true}, {"Cancel", 1003, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::filesystem::copy_file(other + "/Start.html", project_ + "/Start.html",
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> steps;  // what the user was shown, in order
    platform::ui::SetDialogHook([&](platform::ui::Dialog& dialog) {
      steps.push_back("question");
      // It says what it asks, of which page.
      EXPECT_EQ(U8(dialog.ItemText(kSavePromptQuestionId)),
                "The page Start.html has unsaved changes. Save them?");
      auto* button = qobject_cast<QPushButton*>(dialog.Item(c.button));
      ASSERT_NE(button, nullptr);
      QMetaObject::invokeMethod(
          button, [button] { button->click(); }, Qt::QueuedConnection);
    });
    const int exitCode = RunAtrivo(
        project_,
        [&](CMainFrame& frame) {
          CFrameEditor* editor = EditStartPage(frame);
          ASSERT_NE(editor, nullptr);
          Command(frame, ID_INSERT_BUTTON);
          ASSERT_TRUE(editor->IsModified());
          Command(frame, ID_FILE_OPENPROJECT);
          if (c.switched) {
            EXPECT_TRUE(Pump([&] { return frame.ProjectFolder() == platform::FromUtf8(other); }));
            EXPECT_FALSE(editor->IsEditModeOn());
            EXPECT_EQ(editor->PagePath(), u"");
            // A save now writes into no project: nothing of the old one is open.
            Command(frame, ID_FILE_SAVE);
          } else {
            EXPECT_TRUE(editor->IsEditModeOn());
            EXPECT_TRUE(editor->IsModified());
            EXPECT_EQ(frame.ProjectFolder(), platform::FromUtf8(project_));
          }
          if (editor->IsModified()) {
            editor->TakeSnapshot();
            editor->SetModified(false);
          }
        },
        [&](CMainFrame::Options& options) {
          options.chooseFolder = [&](const std::u16string&) {
            steps.push_back("folder");
            return std::optional<std::u16string>(platform::FromUtf8(other));
          };
        });
    EXPECT_EQ(exitCode, 1);
    platform::ui::SetDialogHook(nullptr);
    EXPECT_EQ(steps, c.switched ? std::vector<std::string>({"question", "folder"})
                                : std::vector<std::string>({"question"}));
    // Saved into the page's own project, before the other one opened.
    const bool saved = ReadFile(project_ + "/Start.html").find("Button_0001") != std::string::npos;
    EXPECT_EQ(saved, c.switched);
    EXPECT_EQ(ReadFile(other + "/Start.html").find("Button_0001"), std::string::npos);
  }
}

}  // namespace
}  // namespace frame_test
