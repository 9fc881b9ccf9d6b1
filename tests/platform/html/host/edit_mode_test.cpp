// A browser view whose control edits its pages: the control's editing
// services put each page it opens into design mode before it starts, and
// the mouse through the view's window selects and drags instead of
// clicking.
#include "host_test_support.h"
#include "platform/html/bindings/page.h"
#include "platform/html/edit/edit_services.h"
#include "platform/html/style/inline_style.h"

namespace host_test {
namespace {

using EditModeTest = HostTest;

TEST_F(EditModeTest, PagesOpenInDesignModeAndTheMouseSelectsAndDrags) {
  platform::html::EditServices* edit = platform::html::EditServices::ForBrowser(browser_.Get());
  ASSERT_NE(edit, nullptr);
  edit->SetDesignMode(true);
  const std::string page = WritePage("edit.html", R"html(<html><body style="margin:0">
<div id=box ATOMICSELECTION=true onclick="external.Log('clicked')"
  style="position:absolute; left:100px; top:100px; width:80px; height:40px"><span id=part>x</span></div>
<script>external.Log('script ran');</script>
</body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  ASSERT_NE(edit->page(), nullptr);
  EXPECT_EQ(EvalText(u"document.designMode"), "on");
  Press(105, 105);
  Move(125, 115, Qt::LeftButton);
  Release(125, 115);
  // No script of the page ran, the part's owner was selected and dragged.
  EXPECT_TRUE(external_->log.empty());
  ASSERT_EQ(edit->SelectedElements().size(), 1u);
  EXPECT_EQ(U8(edit->SelectedElements()[0]->id()), "box");
  EXPECT_EQ(U8(platform::html::GetInlineStyleProperty(*edit->SelectedElements()[0], u"left").value_or(u"")),
            "120px");
  EXPECT_TRUE(edit->CanUndo());
  // A navigation brings the next page in design mode too, with nothing to undo.
  ASSERT_EQ(Navigate(page), S_OK);
  EXPECT_FALSE(edit->CanUndo());
  EXPECT_TRUE(external_->log.empty());
  // Out of design mode the next page runs.
  edit->SetDesignMode(false);
  ASSERT_EQ(Navigate(page), S_OK);
  EXPECT_EQ(external_->log, std::vector<std::string>{"script ran"});
  // Anything but this engine's control has no editing services.
  EXPECT_EQ(platform::html::EditServices::ForBrowser(nullptr), nullptr);
}

}  // namespace
}  // namespace host_test
