#include "editor/page_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor_test_util.h"
#include "editor_fixture.h"
#include "platform/files/files.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page_test_util.h"
#include "platform/html/paint/recording_painter.h"
#include "platform/html/parser/page_text.h"
#include "platform/html/parser/parser.h"
#include "platform/html/parser/serializer.h"
#include "platform/ui/commands.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_loop.h"
#include "runtime/gang_common.h"
#include "support/temp_folder.h"

namespace {

using editor_test::EditorFixture;
using editor_test::Utf8;
using platform::html::Element;

std::string ReadPageBytes(const std::string& path) {
  std::string bytes;
  platform::ReadWholeFile(path, &bytes);
  return bytes;
}

// A page parsed from a file, let go of (Document::Clear) when the test ends.
class ParsedPage {
 public:
  explicit ParsedPage(const std::string& bytes, const std::string& path = "")
      : doc_(platform::html::ParseDocument(platform::html::DecodePageBytes(bytes),
                                           platform::FromUtf8(path))) {}
  ~ParsedPage() { doc_->Clear(); }
  platform::html::Document* operator->() const { return doc_.Get(); }

 private:
  ComPtr<platform::html::Document> doc_;
};

void WritePageBytes(const std::string& path, const std::string& bytes) {
  ASSERT_FALSE(platform::AtomicWriteFile(path, bytes)) << path;
}

class PageFileTest : public page_test::PageFixture {
 protected:
  // Loads the file as the editor does: read, parsed, shown, then the
  // editor's own view of the background picture and the security element.
  void LoadForEditing(const std::string& path) {
    Load(platform::html::DecodePageBytes(ReadPageBytes(path)), platform::FromUtf8(path));
    ShowBackgroundImage(page_->document());
  }

  test_support::TempFolder folder_{"lv-page-file"};
};

// A page saved before: its background picture as the BKGND_IMG element, a
// hidden security element, images by absolute path and file URL, and the
// page's own markup that must come back as written.
std::string SavedPage(const std::string& folder) {
  return "<html xmlns:lumivane>\r\n<head>\r\n<style>.security { visibility: hidden }</style>\r\n</head>\r\n"
         "<body>\r\n"
         "<img id=BKGND_IMG src=\"img/Back.png\" style=\"position:absolute; left:0; top:0; width:640; "
         "height:480;\" />\r\n"
         "<!-- the panel's buttons -->\r\n"
         "<lumivane:button id=\"Button_0001\" zeta=\"1\" class=\"korvena_button\" "
         "onclick=\"go()\">Up</lumivane:button>\r\n"
         "<div id=\"Guard\" class=\"box security\">Secret</div>\r\n"
         "<img id=\"Logo\" src=\"file:///" +
         folder.substr(1) +
         "/img/Logo.PNG\" />\r\n"
         "<img id=\"Far\" src=\"" +
         platform::ParentFolder(folder) +
         "/Shared/Pic.GIF\" />\r\n"
         "<img id=\"Near\" src=\"img/Keep.png\" />\r\n"
         "<script>function go() { return 1 < 2; }</script>\r\n"
         "</body>\r\n</html>";
}

// A save writes the page and its backup within the folder it is given
// (the project's) and nowhere else: a page, or a backup name, that is a
// link out of it is refused and the file the link leads to stays as it
// was; a page that is a link to another within it is saved as any page.
TEST_F(PageFileTest, ASaveWritesNothingThroughALinkOutOfItsFolder) {
  test_support::TempFolder outside{"lv-page-outside"};
  const std::string page = "<html><body><div id=t>edited</div></body></html>";
  const std::string theirs = "theirs: a file of the user's, not of the project";
  struct Case {
    const char* name;
    const char* saved;       // the page saved, in the project
    const char* linkName;    // a link made in the project...
    const char* linkTarget;  // ... to this (an outside name: "outside/...")
    bool written;            // whether the save writes
  };
  const Case cases[] = {
      {"a backup name that leads out", "page.html", "page.html.bak", "outside/victim.txt", false},
      {"a page that leads out", "link.html", "link.html", "outside/victim.txt", false},
      {"a page that leads to another of the project", "inner.html", "inner.html", "real.html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = folder_.File(std::string("p-") + c.saved);
    ASSERT_EQ(::mkdir(project.c_str(), 0700), 0);
    const std::string victim = outside.File("victim.txt");
    WritePageBytes(victim, theirs);
    WritePageBytes(project + "/real.html", "<html><body>real</body></html>");
    const std::string target = std::string(c.linkTarget).rfind("outside/", 0) == 0
                                   ? outside.File(std::string(c.linkTarget).substr(8))
                                   : project + "/" + c.linkTarget;
    ASSERT_EQ(::symlink(target.c_str(), (project + "/" + c.linkName).c_str()), 0);
    if (std::string(c.saved) != c.linkName) WritePageBytes(project + "/" + c.saved, page);
    Load(platform::FromUtf8(page), platform::FromUtf8(project + "/" + c.saved));
    PageSaveSettings settings;
    settings.folder = project;
    const std::error_code error = SavePageFile(page_->document(), project + "/" + c.saved, settings);
    EXPECT_EQ(!error, c.written) << error.message();
    EXPECT_EQ(ReadPageBytes(victim), theirs);
    if (c.written) {
      EXPECT_NE(ReadPageBytes(target).find("edited"), std::string::npos);
    }
  }
}

TEST_F(PageFileTest, WhileEditingTheBackgroundIsTheBodysAndTheSecurityElementShows) {
  const std::string page = folder_.File("page.html");
  WritePageBytes(page, SavedPage(folder_.path()));
  LoadForEditing(page);

  EXPECT_EQ(ById(u"BKGND_IMG"), nullptr);
  EXPECT_EQ(Utf8(page_->document().body()->GetAttribute(u"style")), "background-image: URL(img/Back.png)");
  EXPECT_EQ(Utf8(ById(u"Guard")->GetAttribute(u"style")), "visibility: visible");
}

TEST_F(PageFileTest, SavingWritesTheFilesConventions) {
  const std::string page = folder_.File("page.html");
  const std::string original = SavedPage(folder_.path());
  WritePageBytes(page, original);
  LoadForEditing(page);

  ASSERT_FALSE(SavePageFile(page_->document(), page, PageSaveSettings{800, 480, {}, {}}));

  const std::string saved = ReadPageBytes(page);
  ASSERT_EQ(saved.substr(0, 3), "\xEF\xBB\xBF");      // UTF-8 with its mark
  EXPECT_EQ(ReadPageBytes(page + ".bak"), original);  // the page as it was
  ParsedPage doc(saved, page);
  Element* body = doc->body();
  ASSERT_NE(body, nullptr);

  // The background picture is the body's first element again, sized to the panel.
  Element* first = nullptr;
  for (auto& child : body->children())
    if (!first && child->IsElement()) first = child->AsElement();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Utf8(platform::html::SerializeNode(*first)),
            "<img id=\"BKGND_IMG\" src=\"img/Back.png\" "
            "style=\"position:absolute; left:0; top:0; width:800; height:480;\">");
  EXPECT_NE(body->GetAttribute(u"style").find(u"none"), std::u16string::npos)
      << Utf8(body->GetAttribute(u"style"));
  EXPECT_EQ(body->GetAttribute(u"style").find(u"URL("), std::u16string::npos);

  // The security element has its own visibility back; the editor's is gone.
  EXPECT_FALSE(doc->GetElementById(u"Guard")->HasAttribute(u"style"));

  // Image sources are relative to the page, in their own letter case.
  EXPECT_EQ(Utf8(doc->GetElementById(u"Logo")->GetAttribute(u"src")), "img/Logo.PNG");
  EXPECT_EQ(Utf8(doc->GetElementById(u"Far")->GetAttribute(u"src")), "../Shared/Pic.GIF");
  EXPECT_EQ(Utf8(doc->GetElementById(u"Near")->GetAttribute(u"src")), "img/Keep.png");

  // The page's own markup survives: namespace tag, attribute order, unknown
  // attributes, handlers, comments and script.
  EXPECT_EQ(Utf8(platform::html::SerializeNode(*doc->GetElementById(u"Button_0001"))),
            "<lumivane:button id=\"Button_0001\" zeta=\"1\" class=\"korvena_button\" onclick=\"go()\">Up"
            "</lumivane:button>");
  EXPECT_NE(saved.find("<!-- the panel's buttons -->"), std::string::npos);
  EXPECT_NE(saved.find("function go() { return 1 < 2; }"), std::string::npos);
  EXPECT_NE(saved.find("<html xmlns:lumivane>"), std::string::npos);

  // The live page is untouched by saving.
  EXPECT_EQ(ById(u"BKGND_IMG"), nullptr);
  EXPECT_EQ(Utf8(ById(u"Guard")->GetAttribute(u"style")), "visibility: visible");

  // Saving again: the backup is the first save.
  ASSERT_FALSE(SavePageFile(page_->document(), page, PageSaveSettings{800, 480, {}, {}}));
  EXPECT_EQ(ReadPageBytes(page + ".bak"), saved);
}

// The editor shows a page it saved, read again, as it showed it before the
// save: a page whose style sheet gives the body its colour and a picture
// that repeats (a strip), with light text, looks the same in every pixel
// the page paints.
TEST_F(PageFileTest, TheEditorShowsASavedPageAsItShowedItBeforeSaving) {
  const std::string page = folder_.File("page.html");
  WritePageBytes(folder_.File("style.css"),
                 "body { margin: 0; background-color: #101828; background-image: url('img/strip.png'); "
                 "color: white }\n");
  host_.images.Add(folder_.path() + "/img/strip.png", 8, 480);
  WritePageBytes(page,
                 "<html><head><link rel=stylesheet type=text/css href=style.css></head><body>"
                 "<div style=\"position:absolute; left:24px; top:16px\">Living Room</div></body></html>");
  auto painted = [&] {
    Advance();
    platform::html::RecordingPainter painter(800, 480);
    page_->Layout()->Paint(painter, platform::html::Rect{0, 0, 800, 480});
    return painter.Dump();
  };
  LoadForEditing(page);
  const std::string before = painted();
  ASSERT_FALSE(SavePageFile(page_->document(), page, PageSaveSettings{800, 480, {}, {}}));
  LoadForEditing(page);
  EXPECT_EQ(painted(), before);
}

// A page without a background picture gets no picture element, and the
// security element loses the editor's override all the same.
// A page saved into another folder (Save As into a subfolder) names the
// same files from there: its style sheet, pictures, script, sound, the
// pages it links to, the pictures its styles name. Addresses that are not
// relative to the page, and scripts, stay as written. The saved page finds
// its style sheet; it found none, and showed unstyled and without pictures.
TEST_F(PageFileTest, APageSavedIntoAnotherFolderKeepsItsLinks) {
  ASSERT_FALSE(platform::AtomicWriteFile(folder_.File("style.css"), ".t { color: #010203 }"));
  const std::string page = folder_.File("page.html");
  WritePageBytes(
      page,
      "<html><head><link id=PageStyle rel=stylesheet href=\"style.css\">"
      "<script src=\"lumivane/js/page.js\"></script>"
      "<style>.b { background: url('images/b.png') }</style></head>"
      "<body background=\"images/bg.png\" sound=\"sounds\\bell.wav\">"
      "<div id=t class=t style=\"background-image: url(images/c.png); upImage: images/up.png\">x</div>"
      "<img id=a src=\"./images/a.png?v=2\"><img id=web src=\"http://host/w.png\">"
      "<a id=next href=\"Camera.html#top\" onclick=\"RazurOduzi.GoToPage('Camera.html')\">n</a>"
      "<a id=here href=\"#top\">h</a></body></html>");
  ASSERT_EQ(::mkdir(folder_.File("sub").c_str(), 0700), 0);
  const std::string moved = folder_.File("sub/page.html");
  Load(platform::html::DecodePageBytes(ReadPageBytes(page)), platform::FromUtf8(page));
  ASSERT_FALSE(SavePageFile(page_->document(), moved, PageSaveSettings{}));
  const std::string saved = ReadPageBytes(moved);
  for (const char* expected :
       {"href=\"../style.css\"", "src=\"../lumivane/js/page.js\"", "url('../images/b.png')",
        "background=\"../images/bg.png\"", "sound=\"../sounds/bell.wav\"", "url(../images/c.png)",
        "../images/up.png", "src=\"../images/a.png?v=2\"", "src=\"http://host/w.png\"",
        "href=\"../Camera.html#top\"", "GoToPage('Camera.html')", "href=\"#top\""}) {
    EXPECT_NE(saved.find(expected), std::string::npos) << expected << "\n" << saved;
  }
  // Saved where it was read, nothing changes.
  ASSERT_FALSE(SavePageFile(page_->document(), page, PageSaveSettings{}));
  EXPECT_NE(ReadPageBytes(page).find("href=\"style.css\""), std::string::npos);

  // The moved page, shown, has its style.
  Load(platform::html::DecodePageBytes(saved), platform::FromUtf8(moved));
  Advance();
  ComPtr<IHTMLElement> t;
  ASSERT_TRUE(ById(u"t"));
  platform::html::WrapElement(ById(u"t"), t.AddressOf());
  ASSERT_TRUE(t);
  EXPECT_EQ(Utf8(gang::CurrentStyle(t.Get()).Text(u"color", u"")), "#010203");

  // Saved back up, by a path as the file dialog gives it ("sub/../"), it
  // names them as the page did.
  const std::string back = folder_.File("sub/../back.html");
  ASSERT_FALSE(SavePageFile(page_->document(), back, PageSaveSettings{}));
  const std::string again = ReadPageBytes(back);
  for (const char* expected : {"href=\"style.css\"", "url('images/b.png')", "sound=\"sounds/bell.wav\"",
                               "src=\"images/a.png?v=2\"", "href=\"Camera.html#top\""}) {
    EXPECT_NE(again.find(expected), std::string::npos) << expected << "\n" << again;
  }
}

// The body's background picture that a style sheet in another folder
// gives is named from that sheet's folder, as the page shows it: the saved
// picture element names it from the page's folder. It named it as the
// sheet wrote it, so a page in a subfolder lost its background once saved.
TEST_F(PageFileTest, TheBackgroundASheetElsewhereGivesIsNamedFromThePage) {
  ASSERT_FALSE(
      platform::AtomicWriteFile(folder_.File("style.css"), "body { background-image: url(images/bg.png) }"));
  ASSERT_EQ(::mkdir(folder_.File("Rooms").c_str(), 0700), 0);
  const std::string page = folder_.File("Rooms/page.html");
  WritePageBytes(page, "<html><head><link rel=stylesheet href=\"../style.css\"></head><body>x</body></html>");
  LoadForEditing(page);
  ASSERT_FALSE(SavePageFile(page_->document(), page, PageSaveSettings{}));
  EXPECT_NE(ReadPageBytes(page).find("<img id=\"BKGND_IMG\" src=\"../images/bg.png\""), std::string::npos)
      << ReadPageBytes(page);
  // Saved beside the sheet, it is the sheet's own name for it.
  ASSERT_FALSE(SavePageFile(page_->document(), folder_.File("page.html"), PageSaveSettings{}));
  EXPECT_NE(ReadPageBytes(folder_.File("page.html")).find("<img id=\"BKGND_IMG\" src=\"images/bg.png\""),
            std::string::npos)
      << ReadPageBytes(folder_.File("page.html"));
}

TEST_F(PageFileTest, APageWithoutBackgroundStillLosesTheVisibilityOverride) {
  const std::string page = folder_.File("plain.html");
  WritePageBytes(
      page, "<html><body><div id=\"Guard\" class=\"security\" style=\"color: red\">x</div></body></html>");
  LoadForEditing(page);
  ASSERT_FALSE(SavePageFile(page_->document(), page, PageSaveSettings{}));

  ParsedPage doc(ReadPageBytes(page));
  EXPECT_EQ(doc->GetElementById(u"BKGND_IMG"), nullptr);
  EXPECT_EQ(Utf8(doc->GetElementById(u"Guard")->GetAttribute(u"style")), "color: red");
  EXPECT_EQ(doc->body()->GetAttribute(u"style"), u"");
}

// A save that cannot write keeps the page as it was and says why, in the
// system's words: a read-only page (refused whoever runs the editor, root
// too, before even its backup is written) gets the advice to check that
// too.
TEST_F(PageFileTest, AFailedWriteKeepsTheOriginalAndSaysWhy) {
  const std::string page = folder_.File("page.html");
  const std::string original = SavedPage(folder_.path());
  const std::string readOnlyAdvice =
      "Permission denied. Check file is not read-only or already opened by another program.";
  const struct {
    const char* what;
    bool readOnly;
    int failure;  // what the write fails with (0: it does not)
    std::errc error;
    std::string reason;
  } cases[] = {
      {"a read-only page", true, 0, std::errc::permission_denied, readOnlyAdvice},
      {"a full disk", false, ENOSPC, std::errc::no_space_on_device, "No space left on device."},
      {"a failing disk", false, EIO, std::errc::io_error, "Input/output error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((page + ".bak").c_str());
    ::chmod(page.c_str(), 0644);
    WritePageBytes(page, original);
    LoadForEditing(page);
    if (c.readOnly) ::chmod(page.c_str(), 0444);
    static int failure = 0;
    failure = c.failure;
    if (failure)
      platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string&) { return failure; });
    const std::error_code error = SavePageFile(page_->document(), page, PageSaveSettings{});
    platform::SetAtomicWriteHookForTesting(nullptr);
    ::chmod(page.c_str(), 0644);

    EXPECT_EQ(error, std::make_error_code(c.error));
    EXPECT_EQ(ReadPageBytes(page), original);
    if (c.readOnly) {
      EXPECT_FALSE(platform::FileExists(page + ".bak"));
    }
    EXPECT_EQ(Utf8(SaveFailedMessage(u"/p/page.html", error)),
              "Failed to save file '/p/page.html'.\r\n\r\n" + c.reason);
  }
}

// A page at the engine's limit is saved; one that editing took past it
// (an element more) is not: its copy for the save parsed empty, and the
// empty page was written over the file. The file stays, without a backup,
// and the message says why.
TEST_F(PageFileTest, APageGrownPastTheEnginesLimitIsNotWrittenEmpty) {
  const std::string page = folder_.File("page.html");
  std::string original = "<html><head></head><body>";
  for (size_t i = 3; i < platform::html::kMaxPageElements; ++i) original += "<p>w</p>";
  original += "</body></html>";
  WritePageBytes(page, original);
  ParsedPage doc(original, page);
  ASSERT_TRUE(doc->refusal().empty());

  ASSERT_FALSE(SavePageFile(*doc.operator->(), page, PageSaveSettings{}));
  const std::string atLimit = ReadPageBytes(page);
  EXPECT_TRUE(ParsedPage(atLimit, page)->refusal().empty());
  EXPECT_EQ(ParsedPage(atLimit, page)->AllElements().size(), platform::html::kMaxPageElements);
  std::remove((page + ".bak").c_str());

  ComPtr<Element> more = doc->CreateElement(u"p");
  doc->body()->AppendChild(more.Get());
  const std::error_code error = SavePageFile(*doc.operator->(), page, PageSaveSettings{});
  EXPECT_EQ(error, std::errc::value_too_large);
  EXPECT_TRUE(ReadPageBytes(page) == atLimit) << "the page file changed";
  EXPECT_FALSE(platform::FileExists(page + ".bak"));
  std::u16string refusal;
  EXPECT_EQ(PageTextForSave(*doc.operator->(), page, PageSaveSettings{}, &refusal), u"");
  EXPECT_EQ(Utf8(refusal), "it has 50001 elements, more than the 50000 allowed");
  EXPECT_EQ(
      Utf8(SaveFailedMessage(u"/p/page.html", error)),
      "Failed to save file '/p/page.html'.\r\n\r\nThe page holds more elements or words of text than the "
      "panel can show: saved, it would be shown empty. Nothing was written; remove some of the page, then "
      "save again.");
}

// A page of 10,000 buttons as the editor holds it once the runtime has laid
// them out (four parts to a button: 50,000 elements and more) is saved as
// the page of 10,000 buttons it is. The parts took the copy a save works on
// past the engine's limit, and the save was refused.
TEST_F(PageFileTest, APageOfTenThousandLaidOutButtonsIsSaved) {
  const std::string page = folder_.File("page.html");
  ParsedPage doc("<html xmlns:lumivane><head></head><body></body></html>", page);
  Element* body = doc->body();
  ASSERT_NE(body, nullptr);
  for (int i = 0; i < 10000; ++i) {
    // As the runtime leaves a button it laid out: its marks and its cells.
    const std::u16string id = u"b" + platform::FromUtf8(std::to_string(i));
    ComPtr<Element> button = doc->CreateElement(u"lumivane:button");
    button->SetAttribute(u"id", id);
    button->SetAttribute(u"style",
                         u"left: 4px; top: 8px; text: Go; background-image: none; dont_layout: true; "
                         u"textid: " +
                             id + u"_txt; overflow: hidden");
    for (const char16_t* suffix : {u"_img", u"_img_1"}) {
      ComPtr<Element> image = doc->CreateElement(u"img");
      image->SetAttribute(u"id", id + suffix);
      button->AppendChild(image.Get());
    }
    ComPtr<Element> holder = doc->CreateElement(u"div");
    ComPtr<Element> text = doc->CreateElement(u"div");
    text->SetAttribute(u"id", id + u"_txt");
    text->SetTextContent(u"Go");
    holder->AppendChild(text.Get());
    button->AppendChild(holder.Get());
    body->AppendChild(button.Get());
  }
  ASSERT_GT(doc->AllElements().size(), platform::html::kMaxPageElements);

  ASSERT_FALSE(SavePageFile(*doc.operator->(), page, PageSaveSettings{}));
  ParsedPage saved(ReadPageBytes(page), page);
  ASSERT_TRUE(saved->refusal().empty()) << Utf8(saved->refusal());
  EXPECT_EQ(saved->AllElements().size(), 10000u + 3);  // html, head, body and the buttons
  const Element* last = saved->GetElementById(u"b9999");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(Utf8(last->TextContent()), "Go");
  EXPECT_EQ(Utf8(last->GetAttribute(u"style")), "left: 4px; top: 8px");
}

// The page's file changed on disk while the page was edited (another
// program wrote it): a save asks first. No, and the file keeps the other
// program's text; yes, and the page as edited is saved. A file only the
// editor wrote meanwhile (its own saves) is saved without a question. The
// other program's text was written over without a word.
TEST_F(EditorFixture, SavingOverAPageChangedOnDiskAsksFirst) {
  test_support::TempFolder folder("lv-page-file");
  const std::string page = folder.File("page.html");
  const std::string opened = "<html><head></head><body id=thebody><div id=t>Ours</div></body></html>";
  WritePageBytes(page, opened);
  Load(platform::html::DecodePageBytes(opened), platform::FromUtf8(page));
  EditLoadedPage();

  // Unchanged on disk: no question, and the next save neither.
  EXPECT_TRUE(editor_.Save(false));
  EXPECT_TRUE(editor_.Save(false));
  EXPECT_TRUE(editor_.questions.empty()) << Utf8(editor_.questions.front());

  const std::string theirs = "<html><body><div>Theirs</div></body></html>";
  WritePageBytes(page, theirs);
  editor_.overwriteAnswer = false;
  EXPECT_FALSE(editor_.Save(false));
  ASSERT_EQ(editor_.questions.size(), 1u);
  EXPECT_EQ(editor_.questions[0], ChangedOnDiskQuestion(platform::FromUtf8(page)));
  EXPECT_EQ(ReadPageBytes(page), theirs);

  editor_.overwriteAnswer = true;
  EXPECT_TRUE(editor_.Save(false));
  EXPECT_EQ(editor_.questions.size(), 2u);
  EXPECT_NE(ReadPageBytes(page).find("Ours"), std::string::npos);
  EXPECT_EQ(ReadPageBytes(page + ".bak"), theirs);

  // A file that was only touched, its text the same, asks nothing.
  WritePageBytes(page, ReadPageBytes(page));
  EXPECT_TRUE(editor_.Save(false));
  EXPECT_EQ(editor_.questions.size(), 2u);
}

// The saved background picture is positioned first in the body: on the
// running page it lies over every text and picture that is not positioned,
// which the editor shows. A save says so and asks: no, and nothing is
// written; yes, and the page is saved. Such text vanished from the running
// page without a word. A page whose content is all positioned, or that has
// no background picture, is saved without a question.
TEST_F(EditorFixture, SavingAPageWhoseBackgroundWillHideTextAsksFirst) {
  test_support::TempFolder folder("lv-page-file");
  const std::string page = folder.File("page.html");
  const std::string opened =
      "<html><head><style>.place { position: absolute; left: 10px; top: 10px }</style></head>"
      "<body id=thebody style=\"background-image: url(back.png)\">"
      "<div id=\"Note\">Hall lights</div>"
      "<div id=\"Placed\" style=\"position:absolute;left:200px;top:10px\">Over the "
      "picture<span>too</span></div>"
      "<div class=\"place\">By its class</div>"
      "<div id=\"Hidden\" style=\"display:none\">Never shown</div>"
      "<div><p>A paragraph of its own</p><img id=\"Logo\" src=\"logo.png\"></div>"
      "</body></html>";
  WritePageBytes(page, opened);
  Load(platform::html::DecodePageBytes(opened), platform::FromUtf8(page));
  EditLoadedPage();

  EXPECT_EQ(FlowContentUnderBackground(page_->document()),
            (std::vector<std::u16string>{u"Note", u"\"A paragraph of its own\"", u"Logo"}));
  editor_.coveredAnswer = false;
  EXPECT_FALSE(editor_.Save(false));
  ASSERT_EQ(editor_.questions.size(), 1u);
  EXPECT_NE(Utf8(editor_.questions[0])
                .find("hides what is not positioned on the page: Note, \"A paragraph of "
                      "its own\", Logo."),
            std::string::npos)
      << Utf8(editor_.questions[0]);
  EXPECT_EQ(ReadPageBytes(page), opened);
  editor_.coveredAnswer = true;
  EXPECT_TRUE(editor_.Save(false));
  EXPECT_NE(ReadPageBytes(page).find("BKGND_IMG"), std::string::npos);

  // Positioned, or without a background picture: no question.
  editor_.questions.clear();
  for (const char* body : {"<body style=\"background-image: url(back.png)\"><div style=\"position:absolute\">"
                           "Placed</div></body>",
                           "<body><div>Free text</div></body>"}) {
    SCOPED_TRACE(body);
    const std::string text = std::string("<html><head></head>") + body + "</html>";
    WritePageBytes(page, text);
    Load(platform::html::DecodePageBytes(text), platform::FromUtf8(page));
    EditLoadedPage();
    EXPECT_TRUE(FlowContentUnderBackground(page_->document()).empty());
    EXPECT_TRUE(editor_.Save(false));
  }
  EXPECT_TRUE(editor_.questions.empty());
}

// A page in Latin-1 that declares UTF-8: its accented letters cannot be
// read. Saving it would write U+FFFD over them for good, so the editor asks
// first: no, and the file stays as it was; yes, and it is saved. A page
// read whole is saved without a question.
TEST_F(EditorFixture, SavingAPageThatLosesCharactersAsksFirst) {
  test_support::TempFolder folder("lv-page-file");
  const std::string page = folder.File("page.html");
  const std::string latin1 =
      "<html><head><meta charset=\"utf-8\"></head><body id=thebody><div id=t>Caf\xE9 cr\xE8me</div></body>"
      "</html>";
  WritePageBytes(page, latin1);
  Load(platform::html::DecodePageBytes(latin1), platform::FromUtf8(page));
  EditLoadedPage();

  editor_.lossySaveAnswer = false;
  EXPECT_FALSE(editor_.Save(false));
  ASSERT_EQ(editor_.questions.size(), 1u);
  EXPECT_NE(Utf8(editor_.questions[0]).find("says it is UTF-8 text, but 2 of its characters are not UTF-8"),
            std::string::npos)
      << Utf8(editor_.questions[0]);
  EXPECT_EQ(ReadPageBytes(page), latin1);

  editor_.lossySaveAnswer = true;
  EXPECT_TRUE(editor_.Save(false));
  EXPECT_EQ(editor_.questions.size(), 2u);
  EXPECT_NE(ReadPageBytes(page).find("Caf\xEF\xBF\xBD cr\xEF\xBF\xBDme"), std::string::npos);

  // Saved as UTF-8, the page reads whole: no question any more.
  Load(platform::html::DecodePageBytes(ReadPageBytes(page)), platform::FromUtf8(page));
  EditLoadedPage();
  EXPECT_TRUE(editor_.Save(false));
  EXPECT_EQ(editor_.questions.size(), 2u);
}

// Where a page lays out each of the elements: the border box of each, in
// the page's coordinates ("<no element>" or "<no box>" when it has none).
std::vector<std::string> Boxes(platform::html::Page& page, const std::vector<std::u16string>& ids) {
  std::vector<std::string> boxes;
  for (const std::u16string& id : ids) {
    Element* element = page.document().GetElementById(id);
    std::optional<platform::html::Rect> box;
    if (element) box = page.Layout()->BorderBox(*element);
    boxes.push_back(Utf8(id) + (!element ? " <no element>"
                                : !box   ? " <no box>"
                                         : " " + std::to_string(box->x) + "," + std::to_string(box->y) + " " +
                                             std::to_string(box->width) + "x" + std::to_string(box->height)));
  }
  return boxes;
}

// A page opened in the editor, two of its elements moved (a snapped drag and
// an arrow move of an element that sat in the flow), saved through the
// editor: the runtime's plain load of the file lays every element out where
// the editor showed it.
TEST_F(EditorFixture, TheSavedPageRunsWithTheGeometryTheEditorShowed) {
  test_support::TempFolder project("lvedit-geometry");
  const std::string page = project.File("Page.html");
  host_.images.Add(project.File("img/Back.png"), 640, 480);
  host_.images.Add(project.File("img/Logo.png"), 48, 32);
  WritePageBytes(
      page,
      "<html xmlns:lumivane><head><style>\r\n"
      ".korvena_button { border: 2px solid black; padding: 3px }\r\n"
      ".note { margin: 8px; padding: 4px; border: 1px solid gray }\r\n"
      ".security { visibility: hidden }\r\n"
      "</style></head>\r\n<body>\r\n"
      "<img id=BKGND_IMG src=\"img/Back.png\" style=\"position:absolute; left:0; top:0; width:640; "
      "height:480;\">\r\n"
      "<div id=\"Note\" class=\"note\">Lights of the hall</div>\r\n"
      "<p id=\"Para\">A paragraph that stays in the flow</p>\r\n"
      "<lumivane:button id=\"Button_0001\" class=\"korvena_button\" style=\"position:absolute;left:20px;"
      "top:100px;width:80px;height:30px\">Up</lumivane:button>\r\n"
      "<lumivane:button id=\"Button_0002\" class=\"korvena_button\" style=\"position:absolute;left:120px;"
      "top:100px;width:80px;height:30px\">Down</lumivane:button>\r\n"
      "<div id=\"Label\" style=\"position:absolute;left:20px;top:160px;width:200px\">Text of a "
      "label</div>\r\n"
      "<img id=\"Logo\" src=\"file:///" +
          project.path().substr(1) +
          "/img/Logo.png\" style=\"position:absolute;left:300px;top:20px\">\r\n"
          "<lumivane:slidergang id=\"Gang_0001\" style=\"position:absolute;left:300px;top:200px;width:160px;"
          "height:120px\"></lumivane:slidergang>\r\n"
          "<div id=\"Guard\" class=\"security\" style=\"position:absolute;left:500px;top:20px;width:60px;"
          "height:20px\">Secret</div>\r\n"
          "</body></html>");
  const std::vector<std::u16string> ids = {u"Note",  u"Para", u"Button_0001", u"Button_0002",
                                           u"Label", u"Logo", u"Gang_0001",   u"Guard"};

  // The editor opens the file as a completed load leaves it.
  std::string bytes;
  ASSERT_FALSE(platform::ReadWholeFile(page, &bytes));
  Load(platform::html::DecodePageBytes(bytes), platform::FromUtf8(page));
  EditLoadedPage();
  ASSERT_EQ(ById(u"BKGND_IMG"), nullptr);  // the editor's view of the background
  const std::vector<std::string> opened = Boxes(*page_, ids);

  // A snapped drag of a button, and ten pixels right for the note.
  editor_.SetGrid(20, true);
  ASSERT_TRUE(editor_.SelectElement(Element(u"Button_0001").Get(), true));
  const platform::html::Point from = Centre(u"Button_0001");
  edit_.MouseDown(from, platform::html::MouseButton::kLeft);
  edit_.MouseMove(platform::html::Point{from.x + 27, from.y + 33});
  edit_.MouseUp(platform::html::Point{from.x + 27, from.y + 33}, platform::html::MouseButton::kLeft);
  editor_.DeliverPosted();
  ASSERT_TRUE(editor_.SelectElement(Element(u"Note").Get(), true));
  platform::LRESULT result = 0;
  ASSERT_TRUE(editor_.ProcessWindowMessage(EditorMessages::Get().moveElement, 39, 1, result));  // Shift+Right
  editor_.DeliverPosted();
  const std::vector<std::string> shown = Boxes(*page_, ids);
  EXPECT_NE(shown[0], opened[0]);
  EXPECT_NE(shown[2], opened[2]);

  ASSERT_TRUE(editor_.Save(false));
  std::unique_ptr<platform::html::Page> runtime = platform::html::Page::Open(host_, platform::FromUtf8(page));
  ASSERT_TRUE(runtime);
  runtime->SetViewportSize(800, 480);
  runtime->Start();
  ASSERT_NE(runtime->document().GetElementById(u"BKGND_IMG"), nullptr);  // the file's convention is back
  EXPECT_EQ(Boxes(*runtime, ids), shown);
}

TEST(NewPageTest, CopiesTheTemplateAndPointsItsStyleLinkAtTheTheme) {
  test_support::TempFolder project("lv-new-page");
  const std::string tmpl =
      "<html><head><link id=\"PageStyle\" href=\"old.css\" rel=\"stylesheet\"></head></html>";
  ASSERT_FALSE(platform::AtomicWriteFile(project.File("Template.html"), tmpl));
  ASSERT_EQ(::mkdir(project.File("pages").c_str(), 0755), 0);
  const std::u16string folder = platform::FromUtf8(project.path());

  ASSERT_EQ(
      CreatePageFromTemplate(folder, u"Template.html", u"theme\\Style.css", project.File("pages/New.html")),
      NewPageResult::kCreated);
  EXPECT_EQ(
      ReadPageBytes(project.File("pages/New.html")),
      "<html><head><link id=\"PageStyle\" href=\"../theme/Style.css\" rel=\"stylesheet\"></head></html>");

  EXPECT_EQ(CreatePageFromTemplate(folder, u"Missing.html", u"Style.css", project.File("Other.html")),
            NewPageResult::kNoTemplate);
  EXPECT_FALSE(platform::FileExists(project.File("Other.html")));
  EXPECT_EQ(ThemeFilePath(folder, u"theme\\Style.css"), project.path() + "/theme/Style.css");
}

TEST(SavePromptTest, AnswersTheChoiceAndAbandonsWhenTheSaveFails) {
  struct Case {
    const char* name;
    int chosen;
    bool saves;
    int result;
    const char* calls;  // s save, d deploy, u marked unmodified
  } cases[] = {
      {"save", 5, true, 5, "su"}, {"save and deploy", 7, true, 7, "sdu"}, {"lose changes", 4, true, 4, "u"},
      {"cancel", 0, true, 0, ""}, {"failed save", 7, false, 0, "s"},  // nothing deployed, still modified
  };
  for (const Case& c : cases) {
    std::string calls;
    SavePromptActions actions;
    actions.choose = [&](std::u16string_view caption, const std::vector<SavePromptOption>& options) {
      EXPECT_EQ(Utf8(caption), "File Modified");
      EXPECT_EQ(options.size(), 4u);
      return c.chosen;
    };
    actions.save = [&] {
      calls += "s";
      return c.saves;
    };
    actions.deploy = [&] { calls += "d"; };
    actions.markUnmodified = [&] { calls += "u"; };
    EXPECT_EQ(AskSaveChanges(u"File Modified", actions), c.result) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// The chooser the window uses: one button per option (the program's Qt
// application comes from the theme editor's tests).
TEST(SavePromptDialogTest, AButtonAnswersItsValueAndNoOneMeansCancel) {
  platform::ui::MessageLoop loop;
  std::u16string caption;
  platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
    caption = d.Caption();
    EXPECT_EQ(Utf8(d.ItemText(1001)), "Save and &Deploy");
    platform::ui::SendMessage(d.hwnd(), platform::WM_COMMAND, 1001, 0);
  });
  EXPECT_EQ(ChooseSaveOption(nullptr, u"File Modified", DefaultSavePromptOptions()), 7);
  EXPECT_EQ(Utf8(caption), "File Modified");
  platform::ui::SetDialogHook(nullptr);
  EXPECT_EQ(ChooseSaveOption(nullptr, u"", DefaultSavePromptOptions()), 0);  // offscreen, no hook
}

}  // namespace
