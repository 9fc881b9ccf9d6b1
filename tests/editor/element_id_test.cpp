// The ID row of the property pane: an id that another element of the page
// has is refused, so the pane's next edits still reach the element it
// shows and no page holds one id twice; a free id is taken.
#include <gtest/gtest.h>

#include <string>

#include "editor_fixture.h"

namespace editor_test {
namespace {

using page_test::U8;

class ElementIdTest : public EditorFixture {};

TEST_F(ElementIdTest, AnIdAnotherElementHasIsRefused) {
  const struct {
    const char16_t* renamed;
    const char16_t* taken;
    bool hasX;
  } cases[] = {
      {u"pic", u"allOn", true},       // an image: the new id rebuilds it
      {u"allOn", u"pic", true},       // a button, the other way round
      {u"group", u"allOn", true},     // a group: the id is written straight in
      {u"thebody", u"allOn", false},  // the page itself
      {u"pic", u"inner", true},       // the id of an element inside another
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.renamed) + " to " + U8(c.taken));
    Open(
        u"<lumivane:button id=allOn style='position:absolute;left:24px;top:96px'>All On</lumivane:button>"
        u"<img id=pic src=up.png style='position:absolute;left:300px;top:10px' ATOMICSELECTION=true>"
        u"<div id=group style='position:absolute;left:50px;top:200px;width:100px;height:50px'>"
        u"<img id=inner src=a.png></div>");
    ComPtr<IHTMLElement> renamed = Element(c.renamed);
    ComPtr<IHTMLElement> other = Element(c.taken);
    const std::u16string otherLeft = StyleOf(c.taken, u"left");
    ASSERT_TRUE(editor_.SelectElement(renamed.Get(), true));
    const std::u16string before = editor_.GetPageText();
    editor_.messages.clear();

    Commit(u"ID", c.taken);
    // The user is told, and the page and the pane stay as they were.
    EXPECT_EQ(editor_.messages.size(), 1u);
    for (const std::u16string& message : editor_.messages)
      EXPECT_NE(U8(message).find(U8(c.taken)), std::string::npos) << U8(message);
    EXPECT_EQ(U8(editor_.GetPageText()), U8(before));
    EXPECT_EQ(U8(ElementId(renamed.Get())), U8(c.renamed));
    EXPECT_EQ(Element(c.taken).Get(), other.Get());
    EXPECT_EQ(U8(PaneElement()), U8(c.renamed));
    if (!c.hasX) continue;

    // The next edit moves the element the pane shows, not the other one.
    Commit(u"X", u"600");
    EXPECT_EQ(U8(StyleOf(c.renamed, u"left")), "600px");
    EXPECT_EQ(U8(StyleOf(c.taken, u"left")), U8(otherLeft));
  }

  // A free id is taken, and the pane goes on with the renamed element.
  editor_.messages.clear();
  ASSERT_TRUE(editor_.SelectElement(Element(u"pic").Get(), true));
  Commit(u"ID", u"porch");
  EXPECT_TRUE(editor_.messages.empty());
  EXPECT_FALSE(Element(u"pic"));
  EXPECT_EQ(U8(PaneElement()), "porch");
  Commit(u"X", u"600");
  EXPECT_EQ(U8(StyleOf(u"porch", u"left")), "600px");
}

}  // namespace
}  // namespace editor_test
