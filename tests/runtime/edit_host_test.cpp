// The edit host's grid snapping on a real page of the engine: the snapping
// rule, the notification of a moved or resized element, and a drag through
// the engine's editing services landing on the grid.
#include "runtime/edit_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page_test_util.h"
#include "platform/html/edit/edit_services.h"
#include "platform/html/style/inline_style.h"

namespace {

using platform::html::MouseButton;
using platform::html::Point;

// The host with its notifications kept instead of posted.
class RecordingEditHost final : public IHTMLEditHostImpl {
 public:
  struct Note {
    std::u16string id;
    bool resized;
  };
  std::vector<Note> notes;

 protected:
  bool PostElementMoved(BSTR id, bool resized) override {
    notes.push_back(Note{std::u16string(id, SysStringLen(id)), resized});
    SysFreeString(id);
    return true;
  }
};

class EditHostTest : public page_test::PageFixture {
 protected:
  void SetUp() override {
    Load(
        u"<body><div id=box style=\"position:absolute;left:20px;top:40px;width:100px;height:50px\">x</div>"
        u"<div style=\"position:absolute;left:300px;top:300px;width:10px;height:10px\"></div></body>");
    platform::html::WrapElement(ById(u"box"), box_.AddressOf());
    host_under_test_.notifyWindow_ = reinterpret_cast<platform::HWND>(1);
  }
  RECT Snap(RECT r, ELEMENT_CORNER corner) {
    host_under_test_.SnapRect(box_.Get(), &r, corner);
    return r;
  }

  RecordingEditHost host_under_test_;
  ComPtr<IHTMLElement> box_;
};

bool Equal(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(EditHostTest, SnapsTheMovingEdgesByCorner) {
  struct Case {
    ELEMENT_CORNER corner;
    RECT proposed;
    RECT expected;
  };
  const Case cases[] = {
      {ELEMENT_CORNER_NONE, {29, 31, 129, 81}, {20, 40, 120, 90}},           // size kept
      {ELEMENT_CORNER_BOTTOMRIGHT, {20, 40, 149, 150}, {20, 40, 140, 160}},  // left and top stay
      {ELEMENT_CORNER_NONE, {-5, 9, 95, 59}, {-20, 0, 80, 50}},              // negative goes down
      {ELEMENT_CORNER_TOPLEFT, {31, 29, 131, 91}, {40, 20, 131, 91}},
      {ELEMENT_CORNER_RIGHT, {21, 41, 111, 91}, {21, 41, 120, 91}},
      {static_cast<ELEMENT_CORNER>(99), {21, 41, 111, 91}, {21, 41, 111, 91}},  // unknown corner
  };
  for (const Case& c : cases) {
    RECT r = Snap(c.proposed, c.corner);
    EXPECT_TRUE(Equal(r, c.expected))
        << "corner " << c.corner << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST_F(EditHostTest, TellsTheWindowOnlyWhenTheRectangleChanges) {
  // The element's own rectangle: nobody is told.
  Snap(RECT{20, 40, 120, 90}, ELEMENT_CORNER_NONE);
  EXPECT_TRUE(host_under_test_.notes.empty());
  // Nor when the snapped rectangle is the element's own again.
  Snap(RECT{29, 31, 129, 81}, ELEMENT_CORNER_NONE);
  EXPECT_TRUE(host_under_test_.notes.empty());
  Snap(RECT{41, 59, 141, 109}, ELEMENT_CORNER_NONE);
  Snap(RECT{20, 40, 149, 150}, ELEMENT_CORNER_BOTTOMRIGHT);
  ASSERT_EQ(host_under_test_.notes.size(), 2u);
  EXPECT_EQ(host_under_test_.notes[0].id, u"box");
  EXPECT_FALSE(host_under_test_.notes[0].resized);
  EXPECT_TRUE(host_under_test_.notes[1].resized);
  // Snapping off: the rectangle stays as proposed, and is still told.
  host_under_test_.SetSnap(VARIANT_FALSE);
  RECT r = Snap(RECT{21, 41, 121, 91}, ELEMENT_CORNER_NONE);
  EXPECT_TRUE(Equal(r, RECT{21, 41, 121, 91}));
  EXPECT_EQ(host_under_test_.notes.size(), 3u);
  // No window: nothing is told, the rectangle is still snapped.
  host_under_test_.SetSnap(VARIANT_TRUE);
  host_under_test_.notifyWindow_ = nullptr;
  r = Snap(RECT{29, 31, 129, 81}, ELEMENT_CORNER_NONE);
  EXPECT_TRUE(Equal(r, RECT{20, 40, 120, 90}));
  EXPECT_EQ(host_under_test_.notes.size(), 3u);
}

TEST_F(EditHostTest, AWindowThatIsGoneGetsNothingAndTheIdIsFreed) {
  // The real post to a handle that names no window fails; the host keeps
  // the id and frees it (the leak check of the sanitizer build sees it).
  IHTMLEditHostImpl host;
  host.notifyWindow_ = reinterpret_cast<platform::HWND>(0x7fff0001);
  RECT r{29, 31, 129, 81};
  EXPECT_EQ(host.SnapRect(box_.Get(), &r, ELEMENT_CORNER_NONE), S_OK);
  r = RECT{41, 59, 141, 109};
  EXPECT_EQ(host.SnapRect(box_.Get(), &r, ELEMENT_CORNER_NONE), S_OK);
  EXPECT_TRUE(Equal(r, RECT{40, 60, 140, 110}));
}

TEST_F(EditHostTest, SpacingZeroIsAOnePixelGridThatKeepsEveryCoordinate) {
  host_under_test_.SetGridSpacing(0);
  EXPECT_EQ(host_under_test_.spacing_, 1);
  EXPECT_EQ(host_under_test_.halfSpacing_, 0);
  // Snapping twice moves nothing further.
  RECT r = Snap(Snap(RECT{23, 47, 123, 97}, ELEMENT_CORNER_NONE), ELEMENT_CORNER_NONE);
  EXPECT_TRUE(Equal(r, RECT{23, 47, 123, 97}));
  host_under_test_.SetGridSpacing(25);
  EXPECT_EQ(host_under_test_.halfSpacing_, 12);
  EXPECT_EQ(host_under_test_.Snap(37), 50);
  EXPECT_EQ(host_under_test_.Snap(36), 25);
}

TEST_F(EditHostTest, ADragThroughTheEditingServicesLandsOnGridMultiples) {
  struct Case {
    LONG spacing;
    int dx, dy;
    const char* left;
    const char* top;
  };
  const Case cases[] = {
      {20, 37, 13, "60px", "60px"},  // 57 -> 60, 53 -> 60
      {20, 7, -3, "20px", "40px"},   // 27 -> 20, 37 -> 40
      {0, 7, 3, "27px", "43px"},     // a one-pixel grid
  };
  for (const Case& c : cases) {
    Load(
        u"<body><div id=box style=\"position:absolute;left:20px;top:40px;width:100px;height:50px\">x</div>"
        u"</body>");
    platform::html::EditServices edit;
    edit.SetDesignMode(true);
    edit.Attach(page_.get());
    edit.SetEditHost(&host_under_test_);
    host_under_test_.SetGridSpacing(c.spacing);
    ASSERT_TRUE(edit.Select(*ById(u"box")));
    const Point at{70, 65};
    edit.MouseDown(at, MouseButton::kLeft);
    edit.MouseMove(Point{at.x + c.dx, at.y + c.dy});
    edit.MouseUp(Point{at.x + c.dx, at.y + c.dy}, MouseButton::kLeft);
    EXPECT_EQ(page_test::U8(platform::html::GetInlineStyleProperty(*ById(u"box"), u"left").value_or(u"")),
              c.left);
    EXPECT_EQ(page_test::U8(platform::html::GetInlineStyleProperty(*ById(u"box"), u"top").value_or(u"")),
              c.top);
    edit.SetEditHost(nullptr);
    edit.Attach(nullptr);
  }
}

}  // namespace
