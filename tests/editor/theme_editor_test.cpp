#include "editor/theme_editor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>

#include "editor/editor_test_util.h"
#include "editor/element_insert.h"
#include "editor/theme_sheet.h"
#include "platform/com/apartment.h"
#include "platform/files/files.h"
#include "platform/ui/application.h"
#include "platform/ui/commands.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/qt_text.h"
#include "properties/resource_text.h"
#include "properties/view/inplace_editors.h"
#include "properties/view/property_list.h"
#include "support/offscreen_qt.h"
#include "support/temp_folder.h"

namespace {

using editor_test::Utf8;

// An offscreen application for the program, unless another part of it made
// one already.
const auto* const g_themeEditorQt =
    ::testing::AddGlobalTestEnvironment(new test_support::OffscreenQt<platform::ui::Application>);

std::string ReadThemeBytes(const std::string& path) {
  std::string bytes;
  platform::ReadWholeFile(path, &bytes);
  return bytes;
}

class ThemeEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    loop_ = std::make_unique<platform::ui::MessageLoop>();
    environment_.projectFolder = platform::FromUtf8(project_.path());
    environment_.resourceText = [](int id) { return LoadPropertyResourceText(id); };
    environment_.makeEditor = properties::view::MakeInplaceEditor;
    ASSERT_FALSE(platform::AtomicWriteFile(sheet_, kSheet));
  }
  void TearDown() override {
    platform::ui::SetDialogHook(nullptr);
    loop_.reset();
    CoUninitialize();
  }

  ThemeEditorSetup MakeSetup() {
    ThemeEditorSetup setup;
    setup.className = u".ButtonBlue";
    setup.cssText = u"color: red";
    setup.styleSheetPath = sheet_;
    setup.pageFolder = project_.path();
    setup.sampleHtml = ElementTemplate(106);
    setup.descriptionId = 32828;  // the text theme
    return setup;
  }

  static int RowNamed(properties::view::CPropertyList& list, std::u16string_view name) {
    for (int row = 0; row < list.RowCount(); ++row)
      if (list.RowName(row) == name) return row;
    return -1;
  }

  static constexpr char kSheet[] =
      "/* theme */\n@media print { .ButtonBlue { color: black } }\n.ButtonBlue { color: red }\n.Other { x: y "
      "}\n";

  test_support::TempFolder project_{"lv-theme-editor"};
  const std::string sheet_ = project_.File("style.css");
  PropertyEnvironment environment_;
  std::unique_ptr<platform::ui::MessageLoop> loop_;
};

TEST_F(ThemeEditorTest, AnEditShowsInThePreviewAndOkSavesOnlyTheClass) {
  CButtonEditor editor(MakeSetup(), environment_);
  std::string firstPreview, previewFolder;
  platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
    EXPECT_EQ(Utf8(d.Caption()), "Theme Editor : ButtonBlue");
    properties::view::CPropertyList& list = editor.list();
    ASSERT_NE(editor.previewView(), nullptr);
    firstPreview = editor.preview().file();
    previewFolder = editor.preview().folder();
    EXPECT_NE(previewFolder.rfind(project_.path(), 0), 0u);  // never in the project
    // The property list of the pane: its heading is a category row.
    ASSERT_GT(list.RowCount(), 0);
    EXPECT_EQ(list.RowFlags(0) & properties::view::kRowCategory, properties::view::kRowCategory);
    const int row = RowNamed(list, u"Font Size");
    ASSERT_GE(row, 0) << "the list shows the text theme's rows";

    // One click makes the row current, a click on its value opens its spin
    // field; each step reaches the preview at once.
    editor.ListClick(row, 1);
    editor.ListClick(row, 1);
    auto* field = qobject_cast<QLineEdit*>(properties::view::EditorWidget(editor.CurrentEditor()));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(Utf8(platform::ui::FromQString(field->text())), "10");
    for (int step = 0; step < 4; ++step) {
      QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
      QCoreApplication::sendEvent(field, &up);
    }
    // The rule's new text is the class's, and the preview was written anew.
    EXPECT_NE(editor.cssText().find(u"14px"), std::u16string::npos) << Utf8(editor.cssText());
    EXPECT_NE(editor.preview().file(), firstPreview);
    EXPECT_FALSE(platform::FileExists(firstPreview));
    platform::ui::SendMessage(d.hwnd(), platform::WM_COMMAND, platform::ui::IDOK, 0);
  });
  ASSERT_EQ(editor.DoModal(nullptr), platform::ui::IDOK);

  const std::string saved = ReadThemeBytes(sheet_);
  EXPECT_EQ(saved.rfind("/* theme */\n@media print { .ButtonBlue { color: black } }\n.ButtonBlue { \r\n", 0),
            0u)
      << saved;
  // The class holds what was there and what was edited, nothing else.
  std::u16string declarations;
  ASSERT_TRUE(FindThemeRule(platform::FromUtf8(saved.substr(saved.find(".ButtonBlue { \r\n"))),
                            u".ButtonBlue", &declarations));
  EXPECT_EQ(Utf8(declarations).rfind("color : ", 0), 0u) << saved;
  EXPECT_NE(declarations.find(u"font-size : 14px"), std::u16string::npos) << saved;
  EXPECT_EQ(declarations.find(u"text-align"), std::u16string::npos) << saved;
  const std::string tail = "}\n.Other { x: y }\n";
  EXPECT_EQ(saved.substr(saved.size() - tail.size()), tail) << saved;
  std::vector<std::string> names;
  ASSERT_FALSE(platform::ListFolder(project_.path(), &names));
  EXPECT_EQ(names, std::vector<std::string>{"style.css"});  // no preview file in the project
}

// A sheet that cannot be written: the failure is shown and the dialog stays
// up, so that Cancel still leaves the sheet as it was.
TEST_F(ThemeEditorTest, AFailedSaveIsReportedAndTheDialogStays) {
  ThemeEditorSetup setup = MakeSetup();
  setup.styleSheetPath = project_.path();  // a folder: no sheet can be written there
  CButtonEditor editor(setup, environment_);
  std::vector<std::u16string> shown;
  auto previous = platform::ui::SetMessageBoxHandler(
      [&](platform::HWND, std::u16string_view text, std::u16string_view caption, UINT) {
        shown.emplace_back(std::u16string(caption) + u": " + std::u16string(text));
        return platform::ui::IDOK;
      });
  platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
    platform::ui::SendMessage(d.hwnd(), platform::WM_COMMAND, platform::ui::IDOK, 0);
    EXPECT_TRUE(d.IsWindow());  // still up
    platform::ui::SendMessage(d.hwnd(), platform::WM_COMMAND, platform::ui::IDCANCEL, 0);
  });
  EXPECT_EQ(editor.DoModal(nullptr), platform::ui::IDCANCEL);
  platform::ui::SetMessageBoxHandler(previous);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(Utf8(shown[0]).rfind("Save Error: Failed to save the theme into '" + project_.path() + "'", 0),
            0u);
  EXPECT_EQ(ReadThemeBytes(sheet_), kSheet);
}

}  // namespace
