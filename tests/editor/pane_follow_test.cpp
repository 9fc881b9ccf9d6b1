// The property pane follows the page: an element that an undo, a cut or a
// delete took away is no longer shown (what is selected now is, the page's
// body when nothing is), and an undone move shows the element's place as
// it is again.
#include <gtest/gtest.h>

#include <string>

#include "editor_fixture.h"
#include "platform/html/edit/edit_test_util.h"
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

}  // namespace
}  // namespace editor_test
