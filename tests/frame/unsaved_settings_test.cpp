// Settings the user chose that cannot be saved (a read-only home, a
// settings folder that cannot be made) are not dropped in silence: the user
// is told, with the file and the system's reason, and the program goes on.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "frame/frame_test_support.h"
#include "frame/resources.h"
#include "platform/base/strings.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "properties/view/property_dialogs.h"
#include "support/scoped_env.h"

namespace frame_test {
namespace {

using ::testing::HasSubstr;

class UnsavedSettingsTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    previousBoxes_ = platform::ui::SetMessageBoxHandler(
        [this](platform::HWND, std::u16string_view text, std::u16string_view, UINT) {
          // Not the one that says the project's serial line is not there.
          if (text.find(u"Could not open COM Port") != 0) boxes_.push_back(platform::ToUtf8(text));
          return platform::ui::IDOK;
        });
  }
  void TearDown() override {
    platform::ui::SetMessageBoxHandler(previousBoxes_);
    FrameTest::TearDown();
  }

  // From now on the settings cannot be saved: their folder would be below
  // a plain file.
  std::string BreakTheSettingsFolder() {
    std::ofstream(root_ + "/plain-file") << "x";
    unusable_.emplace("LUMIVANE_REGISTRY_DIR", root_ + "/plain-file/hives");
    return root_ + "/plain-file/hives/current-user.registry could not be saved (cannot make the folder " +
           root_ + "/plain-file/hives: Not a directory)";
  }

  platform::ui::MessageBoxHandler previousBoxes_;
  std::vector<std::string> boxes_;
  std::optional<test_support::ScopedVariable> unusable_;
};

// A settings file the program cannot read is named in the log with the
// system's reason when the frame starts (the settings were read before it
// had a log), and the port chosen in Set Comm Port is not saved over it.
TEST_F(UnsavedSettingsTest, AnUnreadableSettingsFileIsNamedInTheLog) {
  WriteProject();
  const std::string hive = root_ + "/hives/current-user.registry";
  // A folder in its place: no one reads that as a file, root included.
  std::filesystem::remove(hive);
  std::filesystem::create_directories(hive);
  ComPtr<CMainFrame> frame = StartFrame();
  EXPECT_TRUE(
      HasTextLine("registry: " + hive +
                  " cannot be read (Is a directory): its settings read as missing, and changes to them "
                  "are not saved"))
      << ::testing::PrintToString(TextLines());
}

TEST_F(UnsavedSettingsTest, AnOpenedProjectThatCannotBeKeptForTheNextStartIsSaidSo) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  const std::string why = BreakTheSettingsFolder();
  frame->OpenProject(projectFolder_);
  // The project opens all the same.
  EXPECT_EQ(frame->RestartCount(), 1);
  const std::string text = "The project " + project_ +
                           " is open, but it was not saved as the project to open at the next start: " + why +
                           ".";
  EXPECT_THAT(boxes_, ::testing::ElementsAre(text));
  EXPECT_TRUE(HasTextLine(text));
}

TEST_F(UnsavedSettingsTest, EditorOptionsThatCannotBeSavedAreSaidSo) {
  WriteProject();
  ComPtr<CMainFrame> frame = MakeFrame();
  frame->SetEditorLayout(true);
  ASSERT_TRUE(frame->Create());
  const std::string why = BreakTheSettingsFolder();
  auto previousHook = platform::ui::SetDialogHook([&](platform::ui::Dialog& dialog) {
    auto* props = dynamic_cast<properties::view::CEditorProps*>(&dialog);
    ASSERT_NE(props, nullptr);
    CPropertyHandlerBase* handler = props->Handler();
    for (int i = 0; handler && i < handler->GetCount(); ++i) {
      if (handler->GetName(i) == u"Grid Spacing") {
        const std::u16string twenty = u"20";
        props->CommitEdit(i, false, &twenty);
      }
    }
    platform::ui::SendMessage(dialog.hwnd(), platform::WM_COMMAND, platform::ui::IDOK, 0);
  });
  platform::ui::SendMessage(frame->hwnd(), platform::WM_COMMAND, ID_EDIT_EDITORPROPERTIES, 0);
  platform::ui::SetDialogHook(previousHook);
  const std::string text = "The editor options were not saved: " + why + ".";
  EXPECT_THAT(boxes_, ::testing::ElementsAre(text));
  EXPECT_TRUE(HasTextLine(text));
}

}  // namespace
}  // namespace frame_test
