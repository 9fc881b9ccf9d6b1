// The property pane follows the page: an element that an undo, a cut or a
// delete took away is no longer shown (what is selected now is, the page's
// body when nothing is), and an undone move shows the element's place as
// it is again.
#include <gtest/gtest.h>

#include <string>

#include "editor_fixture.h"
#include "platform/html/edit/edit_test_util.h"
#include "platform/html/paint/recording_painter.h"
#include "properties/attribute_names.h"

namespace editor_test {
namespace {

using page_test::U8;

class PaneFollowTest : public EditorFixture {
 protected:
  PaneFollowTest() { edit_.SetClipboard(&clipboard_); }
  ~PaneFollowTest() override { edit_.SetClipboard(nullptr); }
  void OpenPage() { Open(u"<div id=t style='position:absolute;left:24px;top:10px'>text</div>"); }
  std::u16string PaneValue(const char16_t* name) {
    CPropertyHandlerBase* handler = editor_.host.Handler();
    if (!handler) return u"<no handler>";
    const int index = handler->IndexOfAttribute(GetAttributeId(name));
    return index < 0 ? u"<no row>" : handler->GetDisplayValue(index, ValueForm::kDisplay);
  }
  // The value the pane shows in the row named `name`.
  std::u16string RowValue(const char16_t* name) {
    CPropertyHandlerBase* handler = editor_.host.Handler();
    if (!handler) return u"<no handler>";
    for (int i = 0; i < handler->GetCount(); ++i) {
      if (handler->GetName(i) == name) return handler->GetDisplayValue(i, ValueForm::kDisplay);
    }
    return u"<no row>";
  }
  edit_test::MemoryClipboard clipboard_;
};

TEST_F(PaneFollowTest, AnElementThatLeftThePageIsNoLongerShown) {
  for (const char* how : {"undo of its insert", "cut", "delete", "the Delete key"}) {
    SCOPED_TRACE(how);
    OpenPage();
    std::u16string removed = u"t";
    if (std::string(how) == "undo of its insert") {
      ASSERT_TRUE(editor_.OnCommand(editor_command::kInsertButton));
      removed = u"Button_0001";
      ASSERT_EQ(PaneElement(), removed);
      editor_.OnCommand(editor_command::kUndo);
    } else {
      ASSERT_TRUE(editor_.SelectElement(Element(u"t").Get(), true));
      ASSERT_EQ(PaneElement(), u"t");
      if (std::string(how) == "cut") editor_.OnCommand(editor_command::kCut);
      if (std::string(how) == "delete") editor_.OnCommand(editor_command::kDelete);
      if (std::string(how) == "the Delete key") {
        edit_.KeyDown(46);
        editor_.OnIdle();
      }
    }
    ASSERT_FALSE(Element(removed));
    // Nothing is selected: the pane shows the page's own properties.
    EXPECT_EQ(PaneElement(), u"thebody");
  }
}

// An element put back by Cut then Paste (its id free again, so the paste
// renames nothing) has its edit label and frame at once, by the menu's
// commands or the keys: it had none until it was clicked.
TEST_F(PaneFollowTest, AnElementCutAndPastedBackHasItsFrameAtOnce) {
  for (const char* how : {"commands", "keys"}) {
    SCOPED_TRACE(how);
    OpenPage();
    ASSERT_TRUE(CEditElementSet::Instance().Contains(Element(u"t").Get()));
    ASSERT_TRUE(editor_.SelectElement(Element(u"t").Get(), true));
    if (std::string(how) == "commands") {
      editor_.OnCommand(editor_command::kCut);
      ASSERT_FALSE(Element(u"t"));
      editor_.OnCommand(editor_command::kPaste);
    } else {
      edit_.KeyDown('X', false, true);
      editor_.OnIdle();
      ASSERT_FALSE(Element(u"t"));
      edit_.KeyDown('V', false, true);
      editor_.OnIdle();
    }
    ComPtr<IHTMLElement> back = Element(u"t");
    ASSERT_TRUE(back);
    // The page draws the element's label.
    platform::html::RecordingPainter painter(800, 480);
    page_->Paint(painter, platform::html::Rect{0, 0, 800, 480});
    bool labelled = false;
    for (const platform::html::PaintCall& call : painter.calls()) {
      labelled = labelled || (call.kind == platform::html::PaintCall::Kind::kDrawText && call.text == u"t" &&
                              call.clip.y < 10);
    }
    EXPECT_TRUE(labelled) << painter.Dump();
    EXPECT_EQ(PaneElement(), u"t");
  }
}

TEST_F(PaneFollowTest, AnUndoneMoveShowsTheElementsPlaceAgain) {
  OpenPage();
  ASSERT_TRUE(editor_.SelectElement(Element(u"t").Get(), true));
  platform::LRESULT result = 0;
  editor_.ProcessWindowMessage(EditorMessages::Get().moveElement, 39, 0, result);
  ASSERT_EQ(U8(PaneValue(u"X")), "25");
  editor_.OnCommand(editor_command::kUndo);
  EXPECT_EQ(StyleOf(u"t", u"left"), u"24px");
  EXPECT_EQ(PaneElement(), u"t");
  EXPECT_EQ(U8(PaneValue(u"X")), "24");
}

// The pane shows an element's real values where its style leaves them to
// the layout: the page's font size, a picture's size, the place of an
// element that sits in the flow.
TEST_F(PaneFollowTest, ThePaneShowsTheValuesTheElementsHave) {
  host_.images.Add("/srv/project/pic.png", 64, 32);
  Open(
      u"<style>body { margin: 0 } .big { font-size: 1.5em }</style>"
      u"<div style='height:40px'>spacer</div>"
      u"<img id=pic src=pic.png style='position:absolute;left:20px;top:20px' ATOMICSELECTION=true>"
      u"<div id=words class=big style='position:absolute;left:10px;top:100px;font-size:12pt'>words</div>");
  const struct {
    const char16_t* id;
    const char16_t* row;
    const char* shown;
  } cases[] = {
      {u"thebody", u"Font Size", "16"},  // "medium"
      {u"pic", u"Width", "64"},          // "auto": the picture's own size
      {u"pic", u"Height", "32"},        {u"pic", u"X", "20"}, {u"words", u"Font Size", "16"},  // 12pt
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.id) + " " + U8(c.row));
    ASSERT_TRUE(editor_.SelectElement(Element(c.id).Get(), true));
    EXPECT_EQ(U8(RowValue(c.row)), c.shown);
  }
  // Showing them changes nothing of the page.
  EXPECT_FALSE(editor_.IsModified());
}

// A saved page opened again shows the body as the editor shows it: its
// background picture back on the body, with the page's own colour. The
// pane showed the saved form ("none" and "transparent") until the body was
// clicked.
TEST_F(PaneFollowTest, ASavedPageOpenedAgainShowsItsBackgroundInThePane) {
  host_.images.Add("/srv/project/images/back.png", 800, 480);
  Load(
      u"<html><head><style>body { background-color: #101828 }</style></head>"
      u"<body style='background: none no-repeat'><img id=BKGND_IMG src=images/back.png "
      u"style='position:absolute; left:0; top:0; width:800; height:480;'><div id=t>x</div></body></html>");
  EditLoadedPage();
  EXPECT_EQ(U8(RowValue(u"Background Image")), "images/back.png");
  EXPECT_EQ(U8(RowValue(u"Background Colour")), "#101828");
  EXPECT_FALSE(editor_.IsModified());
}

}  // namespace
}  // namespace editor_test
