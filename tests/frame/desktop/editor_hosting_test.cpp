// The frame's page editor on the example project, with the page engine's
// own views: entering edit mode opens the running page in the editor view
// in design mode, the menus' editor commands reach the editor, a save
// writes the page file, and leaving edit mode shows the edited page
// running; a modified page whose prompt is not answered keeps edit mode.
#include "frame/desktop/editor_hosting.h"

#include <gmock/gmock.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "editor/css_rule_handler.h"
#include "editor/editor_elements.h"
#include "editor/theme_editor.h"
#include "frame/frame_layout.h"
#include "frame/frame_test_support.h"
#include "frame/module.h"
#include "frame/resources.h"
#include "platform/base/strings.h"
#include "platform/files/paths.h"
#include "platform/registry/reg_key.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/window.h"
#include "properties/view/inplace_editors.h"
#include "properties/view/property_dialogs.h"
#include "properties/view/selection_dialogs.h"

namespace frame_test {
namespace {

using ::testing::HasSubstr;

// A click on a cell of the property pane's list (column 0 the name, 1 the
// value), through the list's own handling of the mouse.
void ClickCell(properties::view::CPropertyPane& pane, int row, int column) {
  QTreeWidget* tree = pane.list().tree();
  const QRect cell = tree->visualItemRect(tree->topLevelItem(row));
  const QPoint at(column == 0 ? 20 : tree->header()->sectionViewportPosition(1) + 20, cell.center().y());
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, QPointF(at), tree->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree->viewport(), &event);
  }
}

class EditorHostingTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    std::filesystem::remove_all(project_);
    std::filesystem::copy(LV_EXAMPLES_DIR "/demo", project_, std::filesystem::copy_options::recursive);
    RegisterApplicationClasses();
  }

  void TearDown() override {
    platform::ui::SetMessageBoxHandler(previousBoxes_);
    FrameTest::TearDown();
  }

  // The frame showing the start page, in the editor layout; its message
  // boxes are answered OK and kept.
  ComPtr<CMainFrame> Start() {
    previousBoxes_ = platform::ui::SetMessageBoxHandler(
        [this](platform::HWND, std::u16string_view text, std::u16string_view, UINT) {
          boxes_.push_back(U8(std::u16string(text)));
          return platform::ui::IDOK;
        });
    ComPtr<CMainFrame> frame = MakeFrame(false, /*realViews=*/true);
    frame->SetEditorLayout(true);
    EXPECT_TRUE(frame->Create());
    EXPECT_TRUE(PumpUntil([&] { return frame->PageChangeCount() == 1; }));
    return frame;
  }
  // Shown in the page area (the frame itself is never put on the screen
  // here).
  static bool Shown(platform::ui::Window* view) {
    return view && view->widget() && !view->widget()->isHidden();
  }
  static void Command(CMainFrame& frame, UINT id) {
    platform::ui::SendMessage(frame.hwnd(), platform::WM_COMMAND, id, 0);
  }
  static std::u16string Url(IHTMLDocument2* document) {
    ComBSTR url;
    if (document) document->get_URL(&url);
    return url.Str();
  }
  static ComPtr<IHTMLElement> Find(IHTMLDocument2* document, const char16_t* id) {
    auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document);
    ComPtr<IHTMLElement> element;
    if (document3) document3->getElementById(ComBSTR(id), element.AddressOf());
    return element;
  }
  std::string ReadPage(const std::string& name) {
    std::stringstream text;
    text << std::ifstream(project_ + "/" + name, std::ios::binary).rdbuf();
    return text.str();
  }

  // Commits `text` as the value of the row named `name` in a property
  // dialog, as the row's in-place editor would.
  static void CommitIn(platform::ui::Dialog& dialog, std::u16string_view name, const std::u16string& text) {
    auto* props = dynamic_cast<properties::view::CEditorProps*>(&dialog);
    ASSERT_NE(props, nullptr);
    CPropertyHandlerBase* handler = props->Handler();
    int row = -1;
    for (int i = 0; handler && i < handler->GetCount(); ++i) {
      if (handler->GetName(i) == name) row = i;
    }
    std::string all;
    for (int i = 0; handler && i < handler->GetCount(); ++i) all += U8(handler->GetName(i)) + ",";
    ASSERT_GE(row, 0) << U8(std::u16string(name)) << all;
    props->CommitEdit(row, false, &text);
  }

  platform::ui::MessageBoxHandler previousBoxes_;
  std::vector<std::string> boxes_;
};

TEST_F(EditorHostingTest, EditModeOpensTheRunningPageAndLeavingRunsTheEditedOne) {
  ComPtr<CMainFrame> frame = Start();
  CFrameEditor* editor = frame->Editor();
  ASSERT_NE(editor, nullptr);
  ComPtr<IHTMLDocument2> running;
  frame->GetCurrentDocument(running.AddressOf());
  const std::u16string startPage = Url(running.Get());
  ASSERT_THAT(U8(startPage), HasSubstr("Start.html"));

  Command(*frame, ID_EDIT_EDITMODE);
  ASSERT_TRUE(PumpUntil([&] { return editor->PagePath().find(u"Start.html") != std::u16string::npos; }));
  EXPECT_TRUE(editor->IsEditModeOn());
  EXPECT_TRUE(frame->Layout()->UIGetCheck(ID_EDIT_EDITMODE));
  EXPECT_TRUE(frame->Layout()->UIGetCheck(ID_VIEW_PROPERTIESPANE));
  EXPECT_TRUE(Shown(editor->View()));
  EXPECT_FALSE(Shown(frame->RuntimeView()));
  ComPtr<IHTMLDocument2> edited = editor->GetDocument();
  ASSERT_TRUE(edited);
  ComBSTR mode;
  edited->get_designMode(&mode);
  EXPECT_EQ(U8(mode.Str()), "on");
  // The page's runtime elements are editable: they carry the behaviour.
  ComPtr<IHTMLElement> allOn = Find(edited.Get(), u"allOn");
  ASSERT_TRUE(allOn);
  EXPECT_TRUE(CEditElementSet::Instance().Contains(allOn.Get()));
  EXPECT_FALSE(editor->IsModified());

  // Insert a button through the menu: it is selected and shown in the pane.
  Command(*frame, ID_INSERT_BUTTON);
  ASSERT_TRUE(Find(edited.Get(), u"Button_0001"));
  ASSERT_TRUE(editor->GetPropertyHost()->Handler());
  EXPECT_EQ(ElementId(editor->GetCurrentElement().Get()), u"Button_0001");
  EXPECT_TRUE(editor->IsModified());
  // Undo and redo through the menu.
  Command(*frame, ID_EDIT_UNDO);
  EXPECT_FALSE(Find(edited.Get(), u"Button_0001"));
  Command(*frame, ID_EDIT_REDO);
  EXPECT_TRUE(Find(edited.Get(), u"Button_0001"));

  // Save: the file holds the new button, the old one is kept beside it.
  const std::string before = ReadPage("Start.html");
  Command(*frame, ID_FILE_SAVE);
  EXPECT_THAT(ReadPage("Start.html"), HasSubstr("Button_0001"));
  EXPECT_EQ(ReadPage("Start.html.bak"), before);
  ASSERT_TRUE(PumpUntil([&] {
    ComPtr<IHTMLDocument2> reloaded = editor->GetDocument();
    return reloaded && Find(reloaded.Get(), u"Button_0001") && !editor->IsModified();
  }));

  // Leave: the edited page runs, with the new button.
  Command(*frame, ID_EDIT_EDITMODE);
  EXPECT_FALSE(editor->IsEditModeOn());
  EXPECT_FALSE(frame->Layout()->UIGetCheck(ID_EDIT_EDITMODE));
  EXPECT_TRUE(Shown(frame->RuntimeView()));
  EXPECT_FALSE(Shown(editor->View()));
  ASSERT_TRUE(PumpUntil([&] {
    ComPtr<IHTMLDocument2> now;
    frame->GetCurrentDocument(now.AddressOf());
    return now && Find(now.Get(), u"Button_0001");
  }));
}

TEST_F(EditorHostingTest, AnUnansweredPromptKeepsEditMode) {
  ComPtr<CMainFrame> frame = Start();
  CFrameEditor* editor = frame->Editor();
  ASSERT_NE(editor, nullptr);
  Command(*frame, ID_EDIT_EDITMODE);
  ASSERT_TRUE(PumpUntil([&] { return editor->PagePath().find(u"Start.html") != std::u16string::npos; }));
  Command(*frame, ID_INSERT_TEXT);
  ASSERT_TRUE(editor->IsModified());
  // Offscreen nobody answers the prompt: the page is not lost.
  Command(*frame, ID_EDIT_EDITMODE);
  EXPECT_TRUE(editor->IsEditModeOn());
  EXPECT_TRUE(frame->Layout()->UIGetCheck(ID_EDIT_EDITMODE));
  EXPECT_TRUE(Shown(editor->View()));
  EXPECT_TRUE(editor->IsModified());
  EXPECT_THAT(ReadPage("Start.html"), ::testing::Not(HasSubstr("Text_0001")));
}

TEST_F(EditorHostingTest, EditorCommandsReachTheEditor) {
  ComPtr<CMainFrame> frame = Start();
  Command(*frame, ID_EDIT_EDITMODE);
  ASSERT_TRUE(
      PumpUntil([&] { return frame->Editor()->PagePath().find(u"Start.html") != std::u16string::npos; }));
  // None says it is missing; offscreen their dialogs answer Cancel.
  for (UINT id : {editor_command::kCopy, static_cast<UINT>(ID_MODIFYTHEME_BUTTON),
                  static_cast<UINT>(ID_EDIT_UPGRADEPAGE), static_cast<UINT>(ID_FILE_OPEN),
                  static_cast<UINT>(ID_FILE_NEW), static_cast<UINT>(ID_INSERT_IMAGE)}) {
    boxes_.clear();
    Command(*frame, id);
    EXPECT_TRUE(boxes_.empty()) << id;
  }
  // Save and Deploy saves and sends the page to the panel used last; with
  // none used yet, the log says how to choose one.
  boxes_.clear();
  Command(*frame, ID_FILE_SAVEANDDEPLOY);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(PumpUntil([&] {
    return U8(frame->Layout()->LogPane().Text()).find("Save and deploy: no device has been used yet") !=
           std::string::npos;
  }));

  // Config Properties cancelled leaves the configuration file as it was.
  const std::string config = ReadPage("Config.xml");
  std::vector<std::string> captions;
  auto previousHook = platform::ui::SetDialogHook([&](platform::ui::Dialog& dialog) {
    captions.push_back(U8(dialog.Caption()));
    platform::ui::SendMessage(dialog.hwnd(), platform::WM_COMMAND, platform::ui::IDCANCEL, 0);
  });
  boxes_.clear();
  Command(*frame, ID_EDIT_CONFIGPROPERTIES);
  platform::ui::SetDialogHook(previousHook);
  EXPECT_THAT(captions, ::testing::ElementsAre("Configuration Properties"));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(ReadPage("Config.xml"), config);
}

// Config Properties confirmed: the project's Config.xml is written once,
// with the new panel type, and the frame takes the new type's size.
TEST_F(EditorHostingTest, ConfigPropertiesOkSavesTheFileOnceAndResizesThePanel) {
  ComPtr<CMainFrame> frame = Start();
  Command(*frame, ID_EDIT_EDITMODE);
  ASSERT_TRUE(
      PumpUntil([&] { return frame->Editor()->PagePath().find(u"Start.html") != std::u16string::npos; }));
  int width = 0;
  int height = 0;
  settings_.GetPanelSize(&width, &height);
  ASSERT_EQ(std::make_pair(width, height), std::make_pair(800, 480));

  // Every write of Config.xml, in place or by a rename over it.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, project_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
  std::vector<std::string> captions;
  auto previousHook = platform::ui::SetDialogHook([&](platform::ui::Dialog& dialog) {
    captions.push_back(U8(dialog.Caption()));
    CommitIn(dialog, u"Panel Type", u"RZM2 Landscape");
    platform::ui::SendMessage(dialog.hwnd(), platform::WM_COMMAND, platform::ui::IDOK, 0);
  });
  Command(*frame, ID_EDIT_CONFIGPROPERTIES);
  platform::ui::SetDialogHook(previousHook);
  int writes = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0 && std::string(event->name) == "Config.xml") ++writes;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);

  EXPECT_THAT(captions, ::testing::ElementsAre("Configuration Properties"));
  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
  EXPECT_EQ(writes, 1);
  EXPECT_THAT(ReadPage("Config.xml"), HasSubstr(">RZM2-L</PanelType>"));
  settings_.GetPanelSize(&width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(480, 272));
}

// The theme commands: the class chosen in the class dialog is edited in the
// theme editor, only its rule changes in the project's sheet (comments and
// at-rules stay), and the unmodified page is shown again with the new theme
// without a question. A new class needs a name a rule can be written for.
TEST_F(EditorHostingTest, ThemeCommandsEditOneRuleAndShowThePageAgain) {
  const std::string sheet = project_ + "/style.css";
  std::string original;
  {
    std::stringstream text;
    text << std::ifstream(sheet, std::ios::binary).rdbuf();
    original = text.str() +
               "\n/* blue buttons */\n@media print { .ButtonBlue { color: black } }\n"
               ".ButtonBlue { lumivane-type: button-theme; color: red }\n.After { color: green }\n";
    std::ofstream(sheet, std::ios::binary | std::ios::trunc) << original;
  }
  ComPtr<CMainFrame> frame = Start();
  CFrameEditor* editor = frame->Editor();
  ASSERT_NE(editor, nullptr);
  Command(*frame, ID_EDIT_EDITMODE);
  ASSERT_TRUE(PumpUntil([&] { return editor->PagePath().find(u"Start.html") != std::u16string::npos; }));

  std::vector<std::string> captions;
  std::u16string typed;
  auto previousHook = platform::ui::SetDialogHook([&](platform::ui::Dialog& dialog) {
    captions.push_back(U8(dialog.Caption()));
    if (auto* theme = dynamic_cast<CButtonEditor*>(&dialog)) {
      properties::view::CPropertyList& list = theme->list();
      int row = -1;
      for (int i = 0; i < list.RowCount(); ++i)
        if (list.RowName(i) == u"Font Size") row = i;
      ASSERT_GE(row, 0);
      const std::u16string typed14 = u"14";
      theme->CommitEdit(row, false, &typed14);
    } else if (!typed.empty()) {
      // Create mode: a name that is no identifier keeps the dialog open.
      auto* field = dialog.widget()->findChild<QLineEdit*>();
      ASSERT_NE(field, nullptr);
      field->setText(QStringLiteral("9 bad"));
      platform::ui::SendMessage(dialog.hwnd(), platform::WM_COMMAND, platform::ui::IDOK, 0);
      EXPECT_TRUE(dialog.IsWindow());
      field->setText(platform::ui::ToQString(typed));
    }
    platform::ui::SendMessage(dialog.hwnd(), platform::WM_COMMAND, platform::ui::IDOK, 0);
  });

  Command(*frame, ID_MODIFYTHEME_BUTTON);
  EXPECT_THAT(captions, ::testing::ElementsAre("Class Selection", "Theme Editor : ButtonBlue"));
  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
  const std::string modified = ReadPage("style.css");
  const std::string head = original.substr(0, original.find(".ButtonBlue { lumivane-type"));
  EXPECT_EQ(modified.substr(0, head.size()), head);
  EXPECT_THAT(modified, HasSubstr("font-size : 14"));
  EXPECT_THAT(modified, HasSubstr("lumivane-type"));
  const std::string tail = "}\n.After { color: green }\n";
  ASSERT_GT(modified.size(), tail.size());
  EXPECT_EQ(modified.substr(modified.size() - tail.size()), tail);
  // The page is loaded again and wears the changed rule.
  ASSERT_TRUE(PumpUntil([&] {
    ComPtr<IHTMLStyleSheetRule> rule = FindStyleRule(editor->GetDocument().Get(), u".ButtonBlue", false);
    return rule && RuleCssText(rule.Get()).find(u"14") != std::u16string::npos;
  }));
  EXPECT_FALSE(editor->IsModified());

  captions.clear();
  typed = u"ButtonGreen";
  Command(*frame, ID_CREATETHEME_BUTTON);
  EXPECT_THAT(captions, ::testing::ElementsAre("Class Selection", "Theme Editor : ButtonGreen"));
  const std::string created = ReadPage("style.css");
  EXPECT_EQ(created.substr(0, modified.size()), modified);
  EXPECT_THAT(created.substr(modified.size()), HasSubstr(".ButtonGreen"));
  platform::ui::SetDialogHook(previousHook);
}

// The editor options: a confirmed change of the panel type and its size is
// written to the project's configuration; a cancelled dialog leaves it.
TEST_F(EditorHostingTest, EditorOptionsWriteAChangedPanelTypeToTheProject) {
  ComPtr<CMainFrame> frame = Start();
  const std::string config = ReadPage("Config.xml");
  std::vector<std::string> captions;
  auto previousHook = platform::ui::SetDialogHook([&](platform::ui::Dialog& dialog) {
    captions.push_back(U8(dialog.Caption()));
    UINT answer = platform::ui::IDOK;
    if (captions.size() == 1) {
      // The panel type is an advanced option.
      CommitIn(dialog, u"Show Advanced Properties", u"True");
    } else {
      CommitIn(dialog, u"Panel Type", u"Custom Size");
      CommitIn(dialog, u"Custom Width", u"500");
      CommitIn(dialog, u"Custom Height", u"400");
      if (captions.size() == 2) answer = platform::ui::IDCANCEL;
    }
    platform::ui::SendMessage(dialog.hwnd(), platform::WM_COMMAND, answer, 0);
  });
  for (int i = 0; i < 2; ++i) Command(*frame, ID_EDIT_EDITORPROPERTIES);
  EXPECT_EQ(ReadPage("Config.xml"), config);
  Command(*frame, ID_EDIT_EDITORPROPERTIES);
  platform::ui::SetDialogHook(previousHook);
  EXPECT_THAT(captions, ::testing::Each(::testing::Eq("Editor Properties")));
  ASSERT_EQ(captions.size(), 3u);
  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
  const std::string saved = ReadPage("Config.xml");
  EXPECT_THAT(saved, HasSubstr(">Custom</PanelType>"));
  EXPECT_THAT(saved, HasSubstr(">500</CustomX>"));
  EXPECT_THAT(saved, HasSubstr(">400</CustomY>"));
}

// A new project: the default project that the build ships for the chosen
// model is unpacked into the chosen folder and opened. The dialog proposes
// a free folder beside the open project, never the open project itself; a
// folder that holds anything is refused with a message, and one whose
// cabinet cannot be found is reported; the open project stays in both.
TEST_F(EditorHostingTest, NewProjectUnpacksTheShippedDefaultProjectAndOpensIt) {
  platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kAppSettingsKey, u"DefaultProjectPath",
                                platform::FromUtf8(LV_DEFAULT_PROJECTS_DIR));
  ComPtr<CMainFrame> frame = Start();
  const std::u16string before = frame->ProjectFolder();
  const std::string proposed = platform::ParentFolder(U8(before)) + "/New Project";

  std::string chosen;
  std::vector<std::string> captions;
  auto previousHook = platform::ui::SetDialogHook([&](platform::ui::Dialog& dialog) {
    captions.push_back(U8(dialog.Caption()));
    auto* select = dynamic_cast<properties::view::CDlgSelectProjectType*>(&dialog);
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(U8(select->Path()), proposed);  // a free folder, not the open project
    if (chosen.empty()) {
      platform::ui::SendMessage(dialog.hwnd(), platform::WM_COMMAND, platform::ui::IDCANCEL, 0);
      return;
    }
    if (chosen != proposed) select->pathField()->setText(QString::fromStdString(chosen));
    platform::ui::SendMessage(dialog.hwnd(), platform::WM_COMMAND, platform::ui::IDOK, 0);
  });
  Command(*frame, ID_FILE_NEWPROJECT);  // cancelled: nothing happens
  EXPECT_EQ(frame->ProjectFolder(), before);
  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);

  // The open project's folder is not empty: refused, and nothing written.
  const std::string startPage = ReadPage("Start.html");
  chosen = U8(before);
  Command(*frame, ID_FILE_NEWPROJECT);
  EXPECT_EQ(frame->ProjectFolder(), before);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_THAT(boxes_[0], HasSubstr("The new project was not made: " + chosen + " is not empty"));
  EXPECT_EQ(ReadPage("Start.html"), startPage);

  // No cabinet for that model's folder: said, and nothing opened.
  platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kAppSettingsKey, u"DefaultProjectPath",
                                platform::FromUtf8(root_ + "/none"));
  chosen = root_ + "/Broken";
  boxes_.clear();
  Command(*frame, ID_FILE_NEWPROJECT);
  EXPECT_EQ(frame->ProjectFolder(), before);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_THAT(boxes_[0], HasSubstr("The new project could not be made in " + chosen));

  // The proposed folder, the model the dialog offers first (RZM4).
  platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kAppSettingsKey, u"DefaultProjectPath",
                                platform::FromUtf8(LV_DEFAULT_PROJECTS_DIR));
  chosen = proposed;
  boxes_.clear();
  const int restarts = frame->RestartCount();
  Command(*frame, ID_FILE_NEWPROJECT);
  platform::ui::SetDialogHook(previousHook);
  EXPECT_EQ(captions.size(), 4u);
  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
  EXPECT_EQ(U8(frame->ProjectFolder()), chosen);
  // The project has what New Page and the theme commands need.
  for (const char* file :
       {"Config.xml", "Start.html", "Template.html", "style.css", "lumivane/js/global.js"}) {
    EXPECT_TRUE(std::filesystem::exists(chosen + "/" + file)) << file;
  }
  std::stringstream config;
  config << std::ifstream(chosen + "/Config.xml").rdbuf();
  EXPECT_THAT(config.str(), HasSubstr("<PanelType>RZM4</PanelType>"));
  // Opened: stored as the project and started, its start page shown.
  EXPECT_EQ(frame->RestartCount(), restarts + 1);
  EXPECT_EQ(U8(ReadRegistryText(HKEY_CURRENT_USER, kAppSettingsKey, u"ProjectPath", u"")), chosen);
  ASSERT_TRUE(PumpUntil([&] {
    ComPtr<IHTMLDocument2> running;
    frame->GetCurrentDocument(running.AddressOf());
    return running &&
           Url(running.Get()).find(platform::FromUtf8(chosen + "/Start.html")) != std::u16string::npos;
  }));
  // It starts whole: its locale, schedules, holidays and users load.
  for (const std::string& line : TextLines()) EXPECT_EQ(line.find("not loaded"), std::string::npos) << line;
}

// The editor layout with a selected button in the property pane: the list
// has the button's rows and the description the selected row's text. With
// LV_EDITOR_SCREENSHOT naming a file, the frame's picture is saved there
// (the one the README shows).
TEST_F(EditorHostingTest, ThePaneShowsTheSelectedButton) {
  ComPtr<CMainFrame> frame = Start();
  CFrameEditor* editor = frame->Editor();
  QWidget* window = frame->Layout()->PropertyPane().widget()->window();
  window->resize(1180, 760);
  window->show();
  frame->Layout()->UpdateLayout();
  Command(*frame, ID_EDIT_EDITMODE);
  // The pane at its first width beside the whole page, as a first start in
  // a frame of this size places it.
  frame->Layout()->VerticalSplitter().SetSplitterPos(1180 - kPropertyPaneWidth);
  ASSERT_TRUE(PumpUntil([&] { return editor->PagePath().find(u"Start.html") != std::u16string::npos; }));
  ComPtr<IHTMLElement> button = Find(editor->GetDocument().Get(), u"allOn");
  ASSERT_TRUE(button);
  ASSERT_TRUE(editor->SelectElement(button.Get(), nullptr, true));
  properties::view::CPropertyPane& pane = editor->PropertyPane();
  ASSERT_EQ(frame->Layout()->PropertyPane().Client(), &pane);
  int text = -1;
  for (int row = 0; row < pane.list().RowCount(); ++row) {
    if (pane.list().RowName(row) == u"Text") text = row;
  }
  ASSERT_GE(text, 0);
  EXPECT_EQ(pane.list().RowValue(text), pane.Handler()->GetDisplayValue(text, ValueForm::kDisplay));
  pane.SelectRow(text);
  EXPECT_FALSE(pane.descriptionView()->toPlainText().isEmpty());
  EXPECT_TRUE(pane.widget()->isVisibleTo(window));
  platform::ui::PumpUntil([] { return false; }, 200);
  if (const char* path = std::getenv("LV_EDITOR_SCREENSHOT")) {
    EXPECT_TRUE(window->grab().save(QString::fromUtf8(path)));
  }

  // A value being typed when edit mode is left goes into the page before
  // the question about unsaved changes (offscreen nobody answers it).
  ClickCell(pane, text, 0);
  ClickCell(pane, text, 1);
  ASSERT_TRUE(pane.EditorOpen());
  // The button's text may have several lines.
  auto* field = qobject_cast<QPlainTextEdit*>(properties::view::EditorWidget(pane.CurrentEditor()));
  ASSERT_NE(field, nullptr);
  field->setPlainText(QStringLiteral("Everything"));
  Command(*frame, ID_EDIT_EDITMODE);
  EXPECT_TRUE(editor->IsEditModeOn());
  EXPECT_FALSE(pane.EditorOpen());
  EXPECT_TRUE(editor->IsModified());
  ASSERT_TRUE(PumpUntil([&] {
    ComPtr<IHTMLElement> now = Find(editor->GetDocument().Get(), u"allOn");
    ComVariant value;
    if (now) now->getAttribute(ComBSTR(u"text"), 0, &value);
    return value.vt == VT_BSTR && U8(std::u16string(platform::BstrText(value.bstrVal))) == "Everything";
  }));
}

// A style class chosen in the class selection that the pane's theme row
// opens becomes the element's class.
TEST_F(EditorHostingTest, TheThemeRowChoosesClassesInTheClassSelection) {
  std::ofstream(project_ + "/style.css", std::ios::binary | std::ios::app)
      << "\n.ButtonBlue { lumivane-type: button-theme; color: blue }\n";
  ComPtr<CMainFrame> frame = Start();
  CFrameEditor* editor = frame->Editor();
  QWidget* window = frame->Layout()->PropertyPane().widget()->window();
  window->resize(1180, 760);
  window->show();
  frame->Layout()->UpdateLayout();
  Command(*frame, ID_EDIT_EDITMODE);
  // The pane at its first width beside the whole page, as a first start in
  // a frame of this size places it.
  frame->Layout()->VerticalSplitter().SetSplitterPos(1180 - kPropertyPaneWidth);
  ASSERT_TRUE(PumpUntil([&] { return editor->PagePath().find(u"Start.html") != std::u16string::npos; }));
  ComPtr<IHTMLElement> button = Find(editor->GetDocument().Get(), u"allOn");
  ASSERT_TRUE(button);
  ASSERT_TRUE(editor->SelectElement(button.Get(), nullptr, true));
  properties::view::CPropertyPane& pane = editor->PropertyPane();
  int theme = -1;
  for (int row = 0; row < pane.list().RowCount(); ++row) {
    if (pane.list().RowName(row) == u"Theme") theme = row;
  }
  ASSERT_GE(theme, 0);

  std::vector<std::string> offered;
  auto previousHook = platform::ui::SetDialogHook([&](platform::ui::Dialog& dialog) {
    auto* select = dynamic_cast<properties::view::CDlgSelectClasses*>(&dialog);
    ASSERT_NE(select, nullptr) << U8(dialog.Caption());
    QListWidget* available = select->availableList();
    for (int i = 0; i < available->count(); ++i) offered.push_back(available->item(i)->text().toStdString());
    const QList<QListWidgetItem*> blue = available->findItems(QStringLiteral("ButtonBlue"), Qt::MatchExactly);
    ASSERT_EQ(blue.size(), 1);
    available->setCurrentItem(blue.front());
    select->Add();
    platform::ui::SendMessage(dialog.hwnd(), platform::WM_COMMAND, platform::ui::IDOK, 0);
  });
  // The value cell of the current row, as a user clicks it.
  ClickCell(pane, theme, 0);
  ClickCell(pane, theme, 1);
  platform::ui::SetDialogHook(previousHook);
  EXPECT_THAT(offered, ::testing::Contains("ButtonBlue"));
  ASSERT_TRUE(PumpUntil([&] {
    ComPtr<IHTMLElement> now = Find(editor->GetDocument().Get(), u"allOn");
    ComBSTR className;
    if (now) now->get_className(&className);
    return U8(className.Str()).find("ButtonBlue") != std::string::npos;
  }));
}

}  // namespace
}  // namespace frame_test
