// Values changed in the property pane: each is one undo step of its own,
// kept across a save; an element rebuilt from its properties keeps its
// place among its siblings; and showing an element in the pane writes
// nothing into it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "platform/html/edit/edit_test_util.h"
#include "support/temp_folder.h"

namespace editor_test {
namespace {

using page_test::U8;

class PaneEditTest : public EditorFixture {
 protected:
  PaneEditTest() { edit_.SetClipboard(&clipboard_); }
  ~PaneEditTest() override { edit_.SetClipboard(nullptr); }

  // The ids of the body's child elements, in document order.
  std::vector<std::string> BodyOrder() {
    std::vector<std::string> ids;
    for (platform::html::Node* n = edit_.document()->body()->firstChild(); n; n = n->nextSibling()) {
      if (auto* e = dynamic_cast<platform::html::Element*>(n)) ids.push_back(U8(e->id()));
    }
    return ids;
  }

  edit_test::MemoryClipboard clipboard_;
};

constexpr char16_t kPage[] =
    u"<img id=back src=back.png style='position:absolute;left:0px;top:0px' ATOMICSELECTION=true>"
    u"<lumivane:button id=b class=button style='position:absolute;left:24px;top:96px' "
    u"ATOMICSELECTION=true>On</lumivane:button>"
    u"<img id=front src=front.png style='position:absolute;left:300px;top:10px' ATOMICSELECTION=true>";

// A value typed in the pane right after an insert, a paste or a move is
// an undo step of its own: one Undo takes back the value alone. It was
// merged into the step before it, and one Undo took back both (the
// inserted button gone, the pasted copy gone, the move undone with the X).
TEST_F(PaneEditTest, EveryPaneEditIsOneUndoStep) {
  for (const char* before : {"insert", "paste", "move"}) {
    SCOPED_TRACE(before);
    Open(kPage);
    std::u16string id = u"b";
    if (std::string(before) == "insert") {
      ASSERT_TRUE(editor_.OnCommand(editor_command::kInsertButton));
      id = u"Button_0001";
    } else if (std::string(before) == "paste") {
      ASSERT_TRUE(editor_.SelectElement(Element(u"b").Get(), true));
      editor_.OnCommand(editor_command::kCopy);
      editor_.OnCommand(editor_command::kPaste);
      id = PaneElement();
      ASSERT_NE(id, u"b");
    } else {
      ASSERT_TRUE(editor_.SelectElement(Element(u"b").Get(), true));
      platform::LRESULT result = 0;
      editor_.ProcessWindowMessage(EditorMessages::Get().moveElement, 39, 0, result);
    }
    ASSERT_EQ(PaneElement(), id);
    const std::u16string afterStep = editor_.GetPageText();
    Commit(u"X", u"200");
    ASSERT_EQ(StyleOf(id, u"left"), u"200px");
    ASSERT_TRUE(editor_.OnCommand(editor_command::kUndo));
    EXPECT_EQ(U8(editor_.GetPageText()), U8(afterStep));
    EXPECT_TRUE(Element(id));
  }
}

// A save keeps the undo steps before it: Undo after Save takes back the
// last edit, and the page is modified again. The save read the page anew
// from its file, and every step was gone. Save As into the same folder
// keeps them too, the page then being the new file's (it was read anew from
// the new file, every step gone).
TEST_F(PaneEditTest, UndoReachesEditsMadeBeforeASave) {
  for (const bool saveAs : {false, true}) {
    SCOPED_TRACE(saveAs ? "Save As" : "Save");
    test_support::TempFolder folder("lv-pane-edit");
    const std::string path = folder.File("page.html");
    const std::string other = folder.File("Other Page.html");
    const std::string savedName = saveAs ? "Other Page.html" : "page.html";
    Load(u"<html><body id=thebody>" + std::u16string(kPage) + u"</body></html>", platform::FromUtf8(path));
    EditLoadedPage();
    editor_.navigations.clear();
    editor_.saveAsPath = platform::FromUtf8(other);
    ASSERT_TRUE(editor_.SelectElement(Element(u"b").Get(), true));
    const std::u16string opened = editor_.GetPageText();
    Commit(u"X", u"200");
    ASSERT_TRUE(editor_.IsModified());
    ASSERT_TRUE(editor_.Save(saveAs));
    EXPECT_FALSE(editor_.IsModified());
    EXPECT_EQ(U8(editor_.PagePath()), folder.File(savedName));
    EXPECT_NE(folder.Read(savedName).find("200px"), std::string::npos);
    EXPECT_TRUE(editor_.navigations.empty()) << U8(editor_.navigations.back());
    EXPECT_TRUE(edit_.CanUndo());
    ASSERT_TRUE(editor_.OnCommand(editor_command::kUndo));
    EXPECT_EQ(U8(editor_.GetPageText()), U8(opened));
    EXPECT_TRUE(editor_.IsModified());
    editor_.SetModified(false);
  }
}

// Save As into another folder keeps the undo steps too. The file's
// addresses (pictures, the style sheet, url() in styles) are written for
// the new folder, and so are the page's and every step's: an undo or redo
// after the save gives back elements (a deleted picture included) whose
// addresses name the same files from there, the pictures and the sheet are
// still found, and a save after undo and redo writes the same bytes. The
// page was read anew from the new file, and every step was gone.
TEST_F(PaneEditTest, SaveAsIntoAnotherFolderKeepsUndoAndTheFilesEachStepNames) {
  test_support::TempFolder folder("lv-pane-edit");
  const std::string path = folder.File("page.html");
  const std::string moved = folder.File("Rooms/Other.html");
  ASSERT_TRUE(folder.Write("style.css", ".wide { width: 123px }\n"));
  ASSERT_TRUE(folder.Write("Rooms/keep.txt", ""));
  // The test's pictures are known by their paths as the page names them:
  // from the new folder, through "Rooms/..".
  for (const char* picture :
       {"images/a.png", "images/b.png", "Rooms/../images/a.png", "Rooms/../images/b.png"})
    host_.images.Add(folder.File(picture), 40, 40);
  Load(
      u"<html><head><link rel=stylesheet href=style.css>"
      u"<style>.tile { background-image: url(images/a.png) }</style></head><body id=thebody>"
      u"<img id=back src=images/a.png style='position:absolute;left:0px;top:0px' ATOMICSELECTION=true>"
      u"<lumivane:button id=b class=button style='position:absolute;left:24px;top:96px' "
      u"ATOMICSELECTION=true>On</lumivane:button>"
      u"<img id=front src=images/b.png style='position:absolute;left:300px;top:10px' ATOMICSELECTION=true>"
      u"<div id=w class=wide style='position:absolute;top:200px;background:url(images/b.png)' "
      u"ATOMICSELECTION=true>W</div>"
      u"</body></html>",
      platform::FromUtf8(path));
  EditLoadedPage();
  editor_.navigations.clear();
  editor_.saveAsPath = platform::FromUtf8(moved);
  auto found = [&](std::u16string_view id) {
    ComPtr<IHTMLImgElement> img = ComPtr<IHTMLImgElement>::QueryFrom(Element(id).Get());
    VARIANT_BOOL complete = VARIANT_FALSE;
    if (img) img->get_complete(&complete);
    return complete == VARIANT_TRUE;
  };
  auto width = [&](std::u16string_view id) {
    LONG w = -1;
    if (ComPtr<IHTMLElement> element = Element(id)) element->get_offsetWidth(&w);
    return w;
  };
  ASSERT_TRUE(found(u"back") && found(u"front"));
  ASSERT_EQ(width(u"w"), 123);

  // Two steps: a picture deleted, a button moved in the pane.
  ASSERT_TRUE(editor_.SelectElement(Element(u"front").Get(), true));
  ASSERT_TRUE(editor_.OnCommand(editor_command::kDelete));
  ASSERT_FALSE(Element(u"front"));
  ASSERT_TRUE(editor_.SelectElement(Element(u"b").Get(), true));
  Commit(u"X", u"200");
  ASSERT_TRUE(editor_.Save(true));
  const std::string saved = folder.Read("Rooms/Other.html");
  EXPECT_TRUE(editor_.navigations.empty()) << U8(editor_.navigations.back());
  EXPECT_EQ(U8(editor_.PagePath()), moved);
  EXPECT_FALSE(editor_.IsModified());
  for (const char* address :
       {"href=\"../style.css\"", "url(../images/a.png)", "src=\"../images/a.png\"", "url(../images/b.png)"})
    EXPECT_NE(saved.find(address), std::string::npos) << address << "\n" << saved;
  EXPECT_NE(saved.find("200px"), std::string::npos);
  // Every address of the page, as the file writes it, names its file from
  // the new folder; the pictures and the sheet are found there.
  auto everyAddressMoved = [&] {
    const std::string text = U8(editor_.GetPageText());
    for (const char* name : {"images/", "style.css"}) {
      for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
        if (at < 3 || text.compare(at - 3, 3, "../") != 0) return "\"" + std::string(name) + "\" in " + text;
    }
    return std::string();
  };
  EXPECT_EQ(everyAddressMoved(), "");
  EXPECT_TRUE(found(u"back"));
  EXPECT_EQ(width(u"w"), 123);

  ASSERT_TRUE(edit_.CanUndo());
  ASSERT_TRUE(editor_.OnCommand(editor_command::kUndo));
  EXPECT_EQ(StyleOf(u"b", u"left"), u"24px");
  ASSERT_TRUE(editor_.OnCommand(editor_command::kUndo));
  ASSERT_TRUE(Element(u"front"));
  EXPECT_EQ(U8(Attribute(u"front", u"src")), "../images/b.png");
  EXPECT_TRUE(found(u"front"));
  EXPECT_EQ(everyAddressMoved(), "");
  EXPECT_TRUE(editor_.IsModified());

  ASSERT_TRUE(editor_.OnCommand(editor_command::kRedo));
  ASSERT_TRUE(editor_.OnCommand(editor_command::kRedo));
  EXPECT_FALSE(Element(u"front"));
  EXPECT_EQ(StyleOf(u"b", u"left"), u"200px");
  EXPECT_EQ(everyAddressMoved(), "");
  ASSERT_TRUE(editor_.Save(false));
  EXPECT_EQ(folder.Read("Rooms/Other.html"), saved);
  EXPECT_TRUE(found(u"back"));
  EXPECT_EQ(width(u"w"), 123);
}

// An element rebuilt from its properties (its text, id, theme or picture
// changed) keeps its place among its siblings: the file's order, the
// stacking and the Tab order stay. It went to the end of its parent, and a
// renamed backdrop picture then covered the buttons.
TEST_F(PaneEditTest, ARebuiltElementKeepsItsPlace) {
  const struct {
    const char16_t* id;
    const char16_t* row;
    const char16_t* value;
    const char* renamed;  // the id once rebuilt
  } cases[] = {
      {u"b", u"Text", u"Off", "b"},
      {u"b", u"ID", u"lamp", "lamp"},
      {u"back", u"ID", u"backdrop", "backdrop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.id) + " " + U8(c.row));
    Open(kPage);
    const std::vector<std::string> before = BodyOrder();
    ASSERT_TRUE(editor_.SelectElement(Element(c.id).Get(), true));
    Commit(c.row, c.value);
    std::vector<std::string> expected = before;
    for (std::string& id : expected) {
      if (id == U8(c.id)) id = c.renamed;
    }
    EXPECT_EQ(BodyOrder(), expected);
  }
}

// Showing a preset gang in the pane writes nothing into it: a gang that
// takes its rows, columns and address from its theme keeps following the
// theme. Selecting it wrote presetmin="1" rows="1" area="1" join="255",
// and a later change of the theme no longer reached it.
TEST_F(PaneEditTest, SelectingAPresetGangWritesNothing) {
  Open(
      u"<style>.presetgang { pr-presetmin: 1; pr-rows: 1; pr-cols: 2; pr-area: 1; pr-join: 255 }</style>"
      u"<lumivane:presetgang id=g class=presetgang style='position:absolute;left:10px;top:10px;"
      u"width:200px;height:60px' ATOMICSELECTION=true></lumivane:presetgang>");
  const std::u16string opened = editor_.GetPageText();
  ASSERT_TRUE(editor_.SelectElement(Element(u"g").Get(), true));
  ASSERT_EQ(PaneElement(), u"g");
  editor_.DeliverPosted();
  for (const char16_t* name : {u"presetmin", u"rows", u"cols", u"area", u"join"})
    EXPECT_EQ(U8(Attribute(u"g", name)), "<null>") << U8(name);
  EXPECT_EQ(U8(editor_.GetPageText()), U8(opened));
  EXPECT_FALSE(editor_.IsModified());

  // A value the user changes is written, and only that one.
  Commit(u"Number of Rows", u"2");
  EXPECT_EQ(U8(Attribute(u"g", u"rows")), "2");
  for (const char16_t* name : {u"presetmin", u"cols", u"area", u"join"})
    EXPECT_EQ(U8(Attribute(u"g", name)), "<null>") << U8(name);
}

// A new project's style sheet offers the behaviours whose rows the panes
// know, so a button on its start page links to another page by its pane
// alone: Behaviour swap_page shows the Page row, and the page typed there
// is the button's click. The sheet declared no behaviour: the Behaviour
// row offered nothing, and the Page row never showed.
TEST_F(PaneEditTest, ANewProjectsButtonLinksToAPageByItsPane) {
  const std::string start = LV_DEFAULT_PROJECT_SOURCE "/Start.html";
  std::stringstream page;
  page << std::ifstream(start, std::ios::binary).rdbuf();
  ASSERT_FALSE(page.str().empty()) << start;
  Load(platform::FromUtf8(page.str()), platform::FromUtf8(start));
  EditLoadedPage();
  const struct {
    const char16_t* kind;
    std::vector<std::string> offered;
  } kBehaviours[] = {
      {u"button",
       {".adjust_setpoint", ".orbelpacket", ".programpreset", ".rampbutton", ".swap_page", ".task_control",
        ".togglechannel", ".togglepreset"}},
      {u"text",
       {".lchannellevel", ".orbelpacket", ".pchannellevel", ".programpreset", ".swap_page", ".task_control",
        ".temperature_logical", ".temperature_setpoint"}},
      {u"body", {".autologout", ".loadsound", ".security", ".swap_page"}},
      {u"slider", {".logicalslider"}},
  };
  for (const auto& b : kBehaviours) {
    std::vector<std::u16string> names;
    editor_.StyleRegistry().GetNames(b.kind, 2, &names);
    std::vector<std::string> offered;
    for (const std::u16string& name : names) offered.push_back(U8(name));
    EXPECT_EQ(offered, b.offered) << U8(b.kind);
  }

  ASSERT_TRUE(editor_.OnCommand(editor_command::kInsertButton));
  const std::u16string id = PaneElement();
  ASSERT_FALSE(id.empty());
  Commit(u"Behaviour", u"swap_page");
  EXPECT_EQ(PaneElement(), id);
  Commit(u"Page", u"Kitchen.html");
  EXPECT_NE(U8(Attribute(id, u"onclick")).find("GoToPage( 'Kitchen.html')"), std::string::npos)
      << U8(Attribute(id, u"onclick"));
  EXPECT_NE(U8(Attribute(id, u"class")).find("swap_page"), std::string::npos);
}

}  // namespace
}  // namespace editor_test
