// The editor's state around the edited page: the modified test, undo and
// redo through its commands, the ids that travel with its messages, the
// reload of a freshly opened page, and the selection shown in the pane.
#include <gtest/gtest.h>

#include <filesystem>

#include "editor_fixture.h"
#include "platform/files/files.h"
#include "platform/html/parser/parser.h"
#include "support/temp_folder.h"

namespace editor_test {
namespace {

using page_test::U8;

TEST_F(EditorFixture, ModifiedMeansThePageTextDiffersFromTheSnapshot) {
  Open(u"<div id=t>text</div>");
  EXPECT_FALSE(editor_.IsModified());
  // The engine's dirty flag alone does not make the page modified.
  editor_.SetModified(true);
  EXPECT_TRUE(edit_.dirty());
  EXPECT_FALSE(editor_.IsModified());
  editor_.SetModified(false);
  EXPECT_FALSE(edit_.dirty());

  Element(u"t")->setAttribute(ComBSTR(u"title"), ComVariant(u"changed"), 0);
  EXPECT_TRUE(editor_.IsModified());
  editor_.TakeSnapshot();
  EXPECT_FALSE(editor_.IsModified());
}

TEST_F(EditorFixture, OneUndoRemovesAnInsertAndOneRedoRestoresIt) {
  Open(u"<div id=t>text</div>");
  const std::u16string before = editor_.GetPageText();
  ASSERT_TRUE(editor_.OnCommand(editor_command::kInsertButton));
  EXPECT_EQ(edit_.UndoTitle(), u"Insert Button");
  EXPECT_EQ(PaneElement(), u"Button_0001");
  const std::u16string inserted = editor_.GetPageText();
  ASSERT_NE(inserted, before);
  EXPECT_TRUE(editor_.IsModified());

  EXPECT_TRUE(editor_.OnCommand(editor_command::kUndo));
  EXPECT_EQ(U8(editor_.GetPageText()), U8(before));
  EXPECT_FALSE(Element(u"Button_0001"));
  EXPECT_FALSE(editor_.IsModified());

  EXPECT_TRUE(editor_.OnCommand(editor_command::kRedo));
  EXPECT_EQ(U8(editor_.GetPageText()), U8(inserted));
  EXPECT_TRUE(Element(u"Button_0001"));
}

// Every kind of insert, a rebuild of the selected element from its
// properties and an arrow move are one undo step each, in order: undoing
// them all gives the page back as it was opened, and nothing made between
// them is lost on the way.
TEST_F(EditorFixture, InsertsRebuildsAndMovesAreOneUndoStepEach) {
  Open(u"<div id=t>text</div>");
  std::vector<std::u16string> texts{editor_.GetPageText()};
  const struct {
    UINT command;
    const char* title;
  } inserts[] = {
      {editor_command::kInsertButton, "Insert Button"},
      {editor_command::kInsertPresetGang, "Insert Preset Gang"},
      {editor_command::kInsertSliderGang, "Insert Slider Gang"},
      {editor_command::kInsertSlider, "Insert Slider"},
      {editor_command::kInsertText, "Insert Text"},
  };
  for (const auto& insert : inserts) {
    ASSERT_TRUE(editor_.OnCommand(insert.command)) << insert.title;
    EXPECT_EQ(U8(edit_.UndoTitle()), insert.title);
    texts.push_back(editor_.GetPageText());
  }
  ASSERT_TRUE(editor_.SelectElement(Element(u"Button_0001").Get(), true));
  CPropertyHandlerBase* handler = editor_.host.Handler();
  ASSERT_TRUE(handler);
  handler->RewriteElement();
  EXPECT_EQ(U8(edit_.UndoTitle()), "Replacing Element");
  texts.push_back(editor_.GetPageText());
  platform::LRESULT result = 1;
  EXPECT_TRUE(editor_.ProcessWindowMessage(EditorMessages::Get().moveElement, 39, 0, result));
  EXPECT_EQ(U8(edit_.UndoTitle()), "Move");
  texts.push_back(editor_.GetPageText());

  for (size_t i = texts.size() - 1; i > 0; --i) {
    ASSERT_TRUE(editor_.OnCommand(editor_command::kUndo)) << i;
    EXPECT_EQ(U8(editor_.GetPageText()), U8(texts[i - 1])) << i;
  }
  EXPECT_FALSE(edit_.CanUndo());
}

// A click on the page's background selects the body: the selection empties
// and the pane shows the page's own properties, as after the page opened.
TEST_F(EditorFixture, SelectingTheBodyShowsThePagesPropertiesAgain) {
  Open(u"<div id=t style='position:absolute;left:0;top:0'>text</div>");
  ASSERT_TRUE(editor_.SelectElement(Element(u"t").Get(), true));
  ASSERT_EQ(PaneElement(), u"t");
  ASSERT_TRUE(editor_.SelectElement(Element(u"thebody").Get(), true));
  EXPECT_EQ(PaneElement(), u"thebody");
  EXPECT_TRUE(edit_.SelectedElements().empty());
}

TEST_F(EditorFixture, EditCommandsActOnTheSelection) {
  Open(
      u"<div id=a style='position:absolute;left:0;top:0'>A</div>"
      u"<div id=b style='position:absolute;left:0;top:40px'>B</div>");
  ASSERT_TRUE(editor_.SelectElement(Element(u"a").Get(), true));
  editor_.TakeSnapshot();
  EXPECT_TRUE(editor_.OnCommand(editor_command::kDelete));
  EXPECT_FALSE(Element(u"a"));
  EXPECT_TRUE(editor_.OnCommand(editor_command::kUndo));
  EXPECT_TRUE(Element(u"a"));
  EXPECT_FALSE(editor_.IsModified());

  EXPECT_TRUE(editor_.OnCommand(editor_command::kSelectAll));
  EXPECT_EQ(edit_.SelectedElements().size(), 2u);
  EXPECT_TRUE(editor_.OnCommand(editor_command::kClearSelection));
  EXPECT_TRUE(edit_.SelectedElements().empty());
  // Commands that are not the editor's go back to the frame.
  EXPECT_FALSE(editor_.OnCommand(32845));
}

TEST_F(EditorFixture, CommandsWithoutAPageChangeNothing) {
  // No page attached: nothing to act on, nothing breaks.
  for (UINT id : {editor_command::kCopy, editor_command::kCut, editor_command::kPaste, editor_command::kUndo,
                  editor_command::kRedo, editor_command::kDelete, editor_command::kSelectAll,
                  editor_command::kClearSelection}) {
    EXPECT_TRUE(editor_.OnCommand(id)) << id;
  }
  EXPECT_EQ(editor_.GetPageText(), u"");
  EXPECT_FALSE(editor_.IsModified());
  editor_.OnMoveToNextElement(1);
  editor_.OnMoveElement(37, false);
  EXPECT_EQ(editor_.host.Handler(), nullptr);
}

TEST_F(EditorFixture, EveryIdPostedHasOneOwnerUntilItsMessageIsHandled) {
  Open(u"<div id=a style='position:absolute;left:0;top:0'>A</div><div id=b>B</div>");
  const EditorMessages& m = EditorMessages::Get();
  // A handler that rebuilt its element asks for it to be selected later.
  editor_.Environment().postSelected(u"b");
  ASSERT_EQ(editor_.posted.size(), 1u);
  EXPECT_EQ(editor_.posted[0].message, m.elementAdded);
  EXPECT_EQ(editor_.Payloads().Pending(), 1u);
  const PostedMessage message = editor_.posted[0];
  editor_.DeliverPosted();
  EXPECT_EQ(editor_.Payloads().Pending(), 0u);
  EXPECT_EQ(PaneElement(), u"b");
  EXPECT_TRUE(editor_.ElementAdded());

  // The same token a second time finds nothing: no second owner.
  ASSERT_TRUE(editor_.SelectElement(Element(u"a").Get(), true));
  platform::LRESULT result = 0;
  EXPECT_TRUE(editor_.ProcessWindowMessage(message.message, message.wParam, message.lParam, result));
  EXPECT_EQ(PaneElement(), u"a");

  // A message that could not be posted takes its id with it.
  editor_.postable = false;
  editor_.PostId(m.elementMoved, u"a", 0);
  EXPECT_EQ(editor_.Payloads().Pending(), 0u);

  // Ids whose messages never arrive go with the editor (the leak check of
  // the sanitizer build sees them freed).
  editor_.postable = true;
  editor_.PostId(m.elementMoved, u"a", 0);
  editor_.PostId(m.elementSelected, u"b", 0);
  EXPECT_EQ(editor_.Payloads().Pending(), 2u);
}

TEST_F(EditorFixture, AnOpenedPageIsLoadedASecondTime) {
  Open(u"<div id=t>text</div>");
  editor_.SetReloadPending();
  editor_.OnNavigateComplete();
  editor_.OnDocumentComplete();
  editor_.OnDownloadComplete();
  ASSERT_EQ(editor_.posted.size(), 1u);
  EXPECT_EQ(editor_.posted[0].message, EditorMessages::Get().reloadPage);
  editor_.DeliverPosted();
  // The reload clears the view, then loads the same page past the cache.
  ASSERT_EQ(editor_.navigations.size(), 2u);
  EXPECT_EQ(editor_.navigations[0], u"about:blank");
  EXPECT_EQ(U8(editor_.navigations[1]), "/srv/project/page.html");

  // The second completed load posts nothing.
  editor_.OnNavigateComplete();
  editor_.OnDocumentComplete();
  editor_.OnDownloadComplete();
  EXPECT_TRUE(editor_.posted.empty());
}

// A page the engine refuses as too large shows nothing of it: the editor
// says so and shows no page, and nothing can be saved over the file.
TEST_F(EditorFixture, APageOverTheEnginesLimitsIsNotEdited) {
  std::u16string huge = u"<html><body>";
  for (size_t i = 0; i < platform::html::kMaxPageElements; ++i) huge += u"<div>x</div>";
  testing::internal::CaptureStderr();
  Load(huge + u"</body></html>");
  testing::internal::GetCapturedStderr();
  EditLoadedPage();
  ASSERT_EQ(editor_.messages.size(), 1u);
  EXPECT_NE(U8(editor_.messages[0])
                .find("Page Too Large: The page /srv/project/page.html is too large to edit: "
                      "it has 50002 elements, more than the 50000 allowed."),
            std::string::npos)
      << U8(editor_.messages[0]);
  ASSERT_FALSE(editor_.navigations.empty());
  EXPECT_EQ(editor_.navigations.back(), u"about:blank");
  EXPECT_FALSE(editor_.Save(false));
}

TEST_F(EditorFixture, SelectingTheShownElementAgainOnlyRefreshesThePane) {
  Open(u"<lumivane:button id=btn style='position:absolute;left:10px;top:10px'>Go</lumivane:button>");
  ASSERT_TRUE(editor_.SelectElement(Element(u"btn").Get(), true));
  CPropertyHandlerBase* first = editor_.host.Handler();
  ASSERT_TRUE(first);
  ASSERT_TRUE(editor_.SelectElement(Element(u"btn").Get(), true));
  EXPECT_EQ(editor_.host.Handler(), first);
}

TEST_F(EditorFixture, EditModeFollowsTheFrameAnswers) {
  struct ModeEditor : TestEditor {
    bool ToggleEditModeCheck() override { return check = !check; }
    void EnterEditMode() override { ++entered; }
    bool LeaveEditMode() override {
      ++left;
      if (refuse) check = true;  // the prompt was cancelled: the check is set again
      return !refuse;
    }
    bool check = false;
    bool refuse = false;
    int entered = 0;
    int left = 0;
  } editor;
  editor.OnCommand(editor_command::kEditMode);
  EXPECT_TRUE(editor.IsEditModeOn());
  EXPECT_EQ(editor.entered, 1);
  editor.refuse = true;
  editor.OnCommand(editor_command::kEditMode);
  EXPECT_TRUE(editor.IsEditModeOn());
  EXPECT_EQ(editor.left, 1);
  editor.refuse = false;
  editor.OnCommand(editor_command::kEditMode);
  EXPECT_FALSE(editor.IsEditModeOn());
  EXPECT_EQ(editor.left, 2);
}

// New Page copies the template with its style link aimed at the theme, Open
// File loads an existing page; both load the page twice (a reload follows
// the first load) and give up when the dialog or the save prompt is
// cancelled. A missing template is reported and makes no page.
TEST_F(EditorFixture, NewPageAndOpenFileLoadTheChosenPage) {
  test_support::TempFolder project("lvedit-files");
  ASSERT_FALSE(platform::AtomicWriteFile(project.File("Template.html"),
                                         "<html><head><link id=\"PageStyle\" href=\"x.css\"></head></html>"));
  editor_.Environment().projectFolder = platform::FromUtf8(project.path());
  editor_.fileOptions.templateFile = u"Template.html";
  editor_.fileOptions.themeFile = u"theme/Style.css";
  Open(u"<div id=t>text</div>");

  const std::u16string created = platform::FromUtf8(project.File("New.html"));
  editor_.chosenFile = created;
  ASSERT_TRUE(editor_.OnCommand(editor_command::kFileNew));
  EXPECT_EQ(U8(editor_.fileQuestions.back()), project.path() + "|New_File.html");
  std::string bytes;
  ASSERT_FALSE(platform::ReadWholeFile(project.File("New.html"), &bytes));
  EXPECT_EQ(bytes, "<html><head><link id=\"PageStyle\" href=\"theme/Style.css\"></head></html>");
  EXPECT_EQ(editor_.navigations.back(), created);
  // The load that follows ends with the reload of the new page.
  editor_.OnNavigateComplete();
  editor_.OnDownloadComplete();
  ASSERT_FALSE(editor_.posted.empty());
  EXPECT_EQ(editor_.posted.back().message, EditorMessages::Get().reloadPage);
  editor_.posted.clear();

  // Without the template nothing is made, and the open page stays open:
  // it is not even asked about (nor closed) before the template is known.
  editor_.fileOptions.templateFile = u"Missing.html";
  editor_.chosenFile = platform::FromUtf8(project.File("Other.html"));
  Element(u"t")->setAttribute(ComBSTR(u"title"), ComVariant(u"edited"), 0);
  editor_.saveOption = kSavePromptDiscard;
  const size_t navigated = editor_.navigations.size();
  editor_.OnCommand(editor_command::kFileNew);
  EXPECT_FALSE(platform::FileExists(project.File("Other.html")));
  ASSERT_EQ(editor_.messages.size(), 1u);
  EXPECT_EQ(U8(editor_.messages[0]),
            "File Not Found: Template file does not exist.\r\nPlease check your editor options.");
  EXPECT_EQ(editor_.navigations.size(), navigated);
  EXPECT_TRUE(editor_.IsModified());
  editor_.saveOption = 0;

  // Open File: a modified page whose prompt is cancelled stays; so does
  // everything when the dialog is cancelled.
  Element(u"t")->setAttribute(ComBSTR(u"title"), ComVariant(u"changed"), 0);
  editor_.chosenFile = created;
  editor_.OnCommand(editor_command::kFileOpen);
  editor_.chosenFile.reset();
  editor_.saveOption = kSavePromptDiscard;
  editor_.OnCommand(editor_command::kFileOpen);
  EXPECT_EQ(editor_.navigations.size(), navigated);
  editor_.chosenFile = created;
  editor_.OnCommand(editor_command::kFileOpen);
  EXPECT_EQ(editor_.navigations.back(), created);
}

// Save and Deploy deploys the page it saved; a page that is no file is
// neither saved nor deployed.
TEST_F(EditorFixture, SaveAndDeploySendsTheSavedPage) {
  test_support::TempFolder project("lvedit-deploy");
  const std::string page = project.File("Page.html");
  Load(u"<html><body><div id=t>text</div></body></html>", platform::FromUtf8(page));
  edit_.Attach(page_.get());
  editor_.edit = &edit_;
  editor_.OnDocumentComplete();
  ASSERT_TRUE(editor_.OnCommand(editor_command::kSaveAndDeploy));
  EXPECT_TRUE(platform::FileExists(page));
  EXPECT_EQ(editor_.deployed, std::vector<std::u16string>{platform::FromUtf8(page)});
}

// Insert Image: the dialog opens in the folder used last when it lies in
// the project, else in the page's folder; the picture's source is relative
// to the page and its folder is remembered.
TEST_F(EditorFixture, InsertImageTakesThePicturesPathRelativeToThePage) {
  editor_.Environment().projectFolder = u"/srv/project";
  Open(u"");  // the page is /srv/project/page.html
  editor_.chosenFile = u"/srv/project/img/Logo.PNG";
  ASSERT_TRUE(editor_.OnCommand(editor_command::kInsertImage));
  EXPECT_EQ(U8(editor_.fileQuestions.back()), "/srv/project|");
  EXPECT_EQ(U8(Attribute(u"Image_0001", u"src")), "img/Logo.PNG");
  EXPECT_EQ(PaneElement(), u"Image_0001");

  editor_.chosenFile = u"/elsewhere/Pic.gif";
  editor_.OnCommand(editor_command::kInsertImage);
  EXPECT_EQ(U8(editor_.fileQuestions.back()), "/srv/project/img|");  // remembered, inside the project
  EXPECT_EQ(U8(Attribute(u"Image_0002", u"src")), "../../elsewhere/Pic.gif");

  editor_.chosenFile.reset();
  editor_.OnCommand(editor_command::kInsertImage);
  EXPECT_EQ(U8(editor_.fileQuestions.back()), "/srv/project|");  // the last folder lies outside
  EXPECT_FALSE(Element(u"Image_0003"));
}

// A picture from outside the project is linked by a path that a deploy does
// not carry: the user is asked, and Yes copies it into the page's folder
// (under a free name; a copy with the same bytes is taken again), No links
// it where it is, Cancel inserts nothing. It was linked by "../.." without
// a word.
TEST_F(EditorFixture, InsertImageFromOutsideTheProjectAsksToCopyIt) {
  test_support::TempFolder root("lv-insert-image");
  const std::string project = root.File("project");
  const std::string outside = root.File("outside");
  std::filesystem::create_directories(project);
  std::filesystem::create_directories(outside);
  ASSERT_FALSE(platform::AtomicWriteFile(outside + "/Pic.gif", "GIF89a-one"));
  ASSERT_FALSE(platform::AtomicWriteFile(project + "/Pic.gif", "GIF89a-other"));
  editor_.Environment().projectFolder = platform::FromUtf8(project);
  Load(u"<html><body id=thebody></body></html>", platform::FromUtf8(project + "/page.html"));
  EditLoadedPage();
  editor_.chosenFile = platform::FromUtf8(outside + "/Pic.gif");
  const struct {
    CHTMLEditor::OutsidePicture answer;
    const char* inserted;  // its src; empty: nothing inserted
  } cases[] = {
      {CHTMLEditor::OutsidePicture::kCopy, "Pic-2.gif"},  // Pic.gif is another picture
      {CHTMLEditor::OutsidePicture::kCopy, "Pic-2.gif"},  // the same bytes: the copy made before
      {CHTMLEditor::OutsidePicture::kLink, "../outside/Pic.gif"},
      {CHTMLEditor::OutsidePicture::kCancel, ""},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inserted);
    editor_.questions.clear();
    editor_.outsidePicture = c.answer;
    editor_.OnCommand(editor_command::kInsertImage);
    ASSERT_EQ(editor_.questions.size(), 1u);
    EXPECT_NE(U8(editor_.questions[0]).find("lies outside the project"), std::string::npos);
    const std::u16string id = u"Image_000" + platform::FromUtf8(std::to_string(made + 1));
    if (*c.inserted) {
      ++made;
      EXPECT_EQ(U8(Attribute(id, u"src")), c.inserted);
    } else {
      EXPECT_FALSE(Element(id));
    }
  }
  std::string bytes;
  ASSERT_FALSE(platform::ReadWholeFile(project + "/Pic-2.gif", &bytes));
  EXPECT_EQ(bytes, "GIF89a-one");
  ASSERT_FALSE(platform::ReadWholeFile(project + "/Pic.gif", &bytes));
  EXPECT_EQ(bytes, "GIF89a-other");
  EXPECT_FALSE(platform::FileExists(project + "/Pic-3.gif"));

  // A picture inside the project is not asked about.
  editor_.questions.clear();
  editor_.chosenFile = platform::FromUtf8(project + "/Pic.gif");
  editor_.OnCommand(editor_command::kInsertImage);
  EXPECT_TRUE(editor_.questions.empty());
}

}  // namespace
}  // namespace editor_test
