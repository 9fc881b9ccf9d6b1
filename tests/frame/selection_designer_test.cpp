// The edit-mode selection designer on a real page of the engine in design
// mode: which element a press selects, which events it swallows, the ids it
// gives, and the keys it turns into the editor's messages.
#include "frame/selection_designer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/registered_messages.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page_test_util.h"
#include "platform/html/edit/edit_services.h"

namespace {

using platform::html::MouseButton;
using platform::html::Point;

struct Sent {
  UINT message;
  platform::WPARAM wParam;
};

// The page editor's side: selects through the engine's services and hands
// out ids "<TAG>_0001", "<TAG>_0002", ...
class TestEditor final : public SelectionDesignerEditor {
 public:
  explicit TestEditor(platform::html::EditServices& edit) : edit_(edit) {}
  bool SelectElement(IHTMLElement* element, platform::HWND, bool notify) override {
    platform::html::Element* e = platform::html::ElementFrom(element);
    if (!e || !edit_.Select(*e)) return false;
    if (notify) notified.push_back(e->id());
    return true;
  }
  std::u16string MakeUniqueId(std::u16string_view tag, IDispatch*) override {
    return std::u16string(tag) + u"_000" + static_cast<char16_t>(u'0' + ++made);
  }
  std::vector<std::u16string> notified;
  int made = 0;

 private:
  platform::html::EditServices& edit_;
};

class RecordingDesigner final : public ParentSelectionDesigner {
 public:
  using ParentSelectionDesigner::ParentSelectionDesigner;
  std::vector<Sent> sent;

 protected:
  platform::LRESULT Send(UINT message, platform::WPARAM wParam, platform::LPARAM) override {
    sent.push_back(Sent{message, wParam});
    return 0;
  }
};

class SelectionDesignerTest : public page_test::PageFixture {
 protected:
  void SetUp() override {
    page_ = platform::html::Page::FromText(
        host_,
        u"<body><div id=group ATOMICSELECTION=true style=\"position:absolute;left:10px;top:10px;"
        u"width:100px;height:40px\"><span id=part>part</span></div>"
        u"<div style=\"position:absolute;left:200px;top:10px;width:50px;height:40px\">free</div>"
        u"<lumivane:button id=btn style=\"position:absolute;left:10px;top:100px;width:80px;height:30px\">"
        u"</lumivane:button>"
        u"<p id=para style=\"position:absolute;left:200px;top:100px;width:50px;height:30px\">p</p></body>",
        u"/srv/project/page.html");
    edit_.SetDesignMode(true);
    edit_.Attach(page_.get());
    page_->SetViewportSize(800, 480);
    page_->Start();
    edit_.AddDesigner(&designer_);
  }
  void TearDown() override {
    edit_.RemoveDesigner(&designer_);
    edit_.Attach(nullptr);
  }
  Point Middle(std::u16string_view id) {
    auto box = page_->Layout()->BorderBox(*ById(id));
    return box ? Point{box->x + box->width / 2, box->y + box->height / 2} : Point{};
  }
  std::u16string SelectedId() {
    auto s = edit_.SelectedElements();
    return s.empty() ? u"" : s.front()->id();
  }

  platform::html::EditServices edit_;
  TestEditor editor_{edit_};
  RecordingDesigner designer_{editor_};
};

TEST_F(SelectionDesignerTest, APressSelectsTheElementThatOwnsThePart) {
  struct Case {
    Point at;
    bool swallowed;
    const char16_t* selected;
  };
  const Case cases[] = {
      {Point{20, 15}, true, u"group"},       // the span inside: the engine gets nothing
      {Point{100, 45}, false, u"group"},     // the div itself: the engine gets the press
      {Point{225, 30}, false, u"DIV_0001"},  // no owner: the div itself, given an id
      {Point{50, 115}, false, u"btn"},       // a behaviour element: selected, never swallowed
  };
  for (const Case& c : cases) {
    edit_.ClearSelection();
    EXPECT_EQ(edit_.MouseDown(c.at, MouseButton::kLeft), c.swallowed) << page_test::U8(c.selected);
    EXPECT_EQ(SelectedId(), c.selected);
    edit_.MouseUp(c.at, MouseButton::kLeft);
  }
}

TEST_F(SelectionDesignerTest, TheReleaseOfAClickSendsNoSecondNotification) {
  edit_.MouseDown(Point{20, 15}, MouseButton::kLeft);
  edit_.MouseUp(Point{20, 15}, MouseButton::kLeft);
  EXPECT_EQ(editor_.notified, std::vector<std::u16string>{u"group"});
  // An element that has an id keeps it.
  EXPECT_EQ(ById(u"group")->id(), u"group");
  EXPECT_EQ(editor_.made, 0);
}

TEST_F(SelectionDesignerTest, AParagraphIsLeftToTheEngine) {
  EXPECT_FALSE(edit_.MouseDown(Middle(u"para"), MouseButton::kLeft));
  EXPECT_TRUE(editor_.notified.empty());
  EXPECT_EQ(designer_.currentSelection(), nullptr);
  EXPECT_EQ(SelectedId(), u"para");  // selected by the engine's own handling
}

TEST_F(SelectionDesignerTest, TabAndArrowsBecomeTheEditorsMessages) {
  edit_.Select(*ById(u"btn"));
  struct Case {
    int key;
    bool shift;
    bool taken;
    UINT message;
    platform::WPARAM wParam;
  };
  const Case cases[] = {
      {9, false, true, LUMIVANE_MOVETONEXTELEMENT, 1},
      {9, true, true, LUMIVANE_MOVETONEXTELEMENT, static_cast<platform::WPARAM>(-1)},
      {37, false, true, LUMIVANE_MOVELEMENT, 37},
      {40, true, true, LUMIVANE_MOVELEMENT, 40},
      {46, false, false, 0, 0},  // Delete goes to the engine
  };
  for (const Case& c : cases) {
    designer_.sent.clear();
    edit_.KeyDown(c.key, c.shift);
    if (!c.taken) {
      EXPECT_TRUE(designer_.sent.empty());
      continue;
    }
    ASSERT_EQ(designer_.sent.size(), 1u) << c.key;
    EXPECT_EQ(designer_.sent[0].message, c.message);
    EXPECT_EQ(designer_.sent[0].wParam, c.wParam);
  }
  EXPECT_EQ(ById(u"btn"), nullptr);  // the Delete reached the engine
}

}  // namespace
