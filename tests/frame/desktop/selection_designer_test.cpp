// The edit-mode selection designer on a real page of the engine in design
// mode: which element a press selects, which events it swallows, the ids it
// gives, and the keys it turns into the editor's messages.
#include "frame/desktop/selection_designer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/registered_messages.h"
#include "platform/com/object.h"
#include "platform/html/bindings/event_object.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page_test_util.h"
#include "platform/html/edit/edit_services.h"
#include "support/dispatch_stub.h"

namespace {

using platform::html::MouseButton;
using platform::html::Point;

struct Sent {
  UINT message;
  platform::WPARAM wParam;
  platform::LPARAM lParam;
};

struct Request {
  std::u16string id;
  bool notify;
  bool operator==(const Request& other) const { return id == other.id && notify == other.notify; }
};
void PrintTo(const Request& r, std::ostream* out) {
  *out << page_test::U8(r.id) << (r.notify ? " notified" : " quiet");
}

// The page editor's side: selects through the engine's services and hands
// out ids "<TAG>_0001", "<TAG>_0002", ...
class TestEditor final : public SelectionDesignerEditor {
 public:
  explicit TestEditor(platform::html::EditServices& edit) : edit_(edit) {}
  bool SelectElement(IHTMLElement* element, platform::HWND, bool notify) override {
    platform::html::Element* e = platform::html::ElementFrom(element);
    if (e) asked.push_back(Request{e->id(), notify});
    if (!e || !edit_.Select(*e)) return false;
    if (notify) notified.push_back(e->id());
    return true;
  }
  std::u16string MakeUniqueId(std::u16string_view tag, IDispatch*) override {
    return std::u16string(tag) + u"_000" + static_cast<char16_t>(u'0' + ++made);
  }
  // The engine's selection (the body's when nothing is selected).
  bool IsElementSelected(IHTMLElement* element) override {
    platform::html::Element* e = platform::html::ElementFrom(element);
    if (!e) return false;
    return e == e->document().body() ? edit_.SelectedElements().empty() : edit_.IsSelected(*e);
  }
  std::vector<Request> asked;  // every selection the designer asked for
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
  platform::LRESULT Send(UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override {
    sent.push_back(Sent{message, wParam, lParam});
    return 0;
  }
};

// An element whose tag name cannot be had: null, or a failure.
class NamelessElement final : public test_support::DispatchStub<platform::ComObject<IHTMLElement>> {
 public:
  explicit NamelessElement(HRESULT answer) : answer_(answer) {}
  STDMETHODIMP get_tagName(BSTR* tag) override {
    *tag = nullptr;
    return answer_;
  }
  STDMETHODIMP get_id(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_id(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_className(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_className(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_innerHTML(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_innerHTML(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_innerText(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_innerText(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_outerHTML(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_style(IHTMLStyle**) override { return E_NOTIMPL; }
  STDMETHODIMP insertAdjacentHTML(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_offsetLeft(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_offsetTop(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_offsetWidth(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_offsetHeight(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_offsetParent(IHTMLElement**) override { return E_NOTIMPL; }
  STDMETHODIMP get_parentElement(IHTMLElement**) override { return E_NOTIMPL; }
  STDMETHODIMP get_document(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP getAttribute(BSTR, LONG, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP setAttribute(BSTR, VARIANT, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP removeAttribute(BSTR, LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }

 private:
  HRESULT answer_;
};

// An event object whose source is any element, or none.
class LooseEvent final : public test_support::DispatchStub<platform::ComObject<IHTMLEventObj>> {
 public:
  explicit LooseEvent(ComPtr<IHTMLElement> source) : source_(std::move(source)) {}
  STDMETHODIMP get_srcElement(IHTMLElement** element) override { return source_.CopyTo(element); }
  STDMETHODIMP get_type(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_button(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_clientX(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_clientY(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_keyCode(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_shiftKey(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP get_ctrlKey(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP get_cancelBubble(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_cancelBubble(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_returnValue(VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP put_returnValue(VARIANT) override { return E_NOTIMPL; }

 private:
  ComPtr<IHTMLElement> source_;
};

class SelectionDesignerTest : public page_test::PageFixture {
 protected:
  void SetUp() override {
    page_ = platform::html::Page::FromText(
        host_,
        u"<body><div id=group ATOMICSELECTION=true style=\"position:absolute;left:10px;top:10px;"
        u"width:100px;height:40px\"><span id=part>part</span></div>"
        u"<div style=\"position:absolute;left:200px;top:10px;width:50px;height:40px\">free</div>"
        u"<div id=frame ATOMICSELECTION style=\"position:absolute;left:300px;top:10px;width:100px;"
        u"height:60px\"><img id=icon style=\"position:absolute;left:5px;top:5px;width:20px;height:20px\">"
        u"</div>"
        u"<img style=\"position:absolute;left:450px;top:10px;width:40px;height:40px\">"
        u"<lumivane:button id=btn style=\"position:absolute;left:10px;top:100px;width:80px;height:30px\">"
        u"</lumivane:button>"
        u"<p id=para style=\"position:absolute;left:200px;top:100px;width:50px;height:30px\">p</p>"
        u"<lumivane:slidergang id=sliders ATOMICSELECTION=true style=\"position:absolute;left:10px;"
        u"top:200px;width:100px;height:60px\"><span id=cell style=\"position:absolute;left:0px;top:0px;"
        u"width:30px;height:30px\">1</span></lumivane:slidergang>"
        u"<lumivane:presetgang style=\"position:absolute;left:200px;top:200px;width:80px;height:40px\">"
        u"</lumivane:presetgang></body>",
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
  // An event of the engine whose source is the element the page shows at `at`.
  ComPtr<IHTMLEventObj> EventAt(Point at) {
    auto event = platform::MakeComObject<platform::html::EventObject>();
    event->source = page_->Layout()->HitTest(at);
    return ComPtr<IHTMLEventObj>(event.Get());
  }

  platform::html::EditServices edit_;
  TestEditor editor_{edit_};
  RecordingDesigner designer_{editor_};
};

// The designer's whole decision: by the source's tag and the event, the
// element it asks the editor to select (with or without notification) and
// whether the engine still gets the event.
TEST_F(SelectionDesignerTest, DecidesBySourceTagAndEvent) {
  constexpr DISPID kDown = DISPID_HTMLELEMENTEVENTS2_ONMOUSEDOWN;
  constexpr DISPID kUp = DISPID_HTMLELEMENTEVENTS2_ONMOUSEUP;
  constexpr DISPID kClick = DISPID_HTMLELEMENTEVENTS2_ONCLICK;
  constexpr DISPID kDouble = DISPID_HTMLELEMENTEVENTS2_ONDBLCLICK;
  constexpr DISPID kMove = DISPID_HTMLELEMENTEVENTS2_ONMOUSEMOVE;
  constexpr DISPID kKey = DISPID_HTMLELEMENTEVENTS2_ONKEYDOWN;
  enum Source { kThere, kNone, kNullTag, kTagFails };
  struct Case {
    const char* row;
    DISPID event;
    Point at;    // the source: the element shown there
    bool again;  // the designer selected what is there before
    bool swallowed;
    const char16_t* asked;  // what it asks the editor to select; null for nothing
    bool notified;
    Source source = kThere;
  };
  const Point part{20, 15}, group{100, 45}, freeDiv{225, 30}, button{50, 115};
  const Point para = Middle(u"para");  // below its top margin
  const Point icon{315, 25}, freeImg{470, 30}, cell{20, 210}, sliders{90, 240}, presets{240, 220};
  const Point body{700, 400};
  const Case cases[] = {
      // div, img, span: the owner carrying ATOMICSELECTION, or the element itself
      {"span in owner, press", kDown, part, false, true, u"group", true},
      {"span in owner, release", kUp, part, false, true, u"group", false},
      {"span in owner, double click", kDouble, part, false, true, u"group", true},
      {"span in owner, click once selected", kClick, part, true, true, nullptr, false},
      {"span in owner, move", kMove, part, false, false, nullptr, false},
      {"owner div itself, press", kDown, group, false, false, u"group", true},
      {"div without owner, press", kDown, freeDiv, false, false, u"DIV_0001", true},
      {"img in owner, press", kDown, icon, false, true, u"frame", true},
      {"img without owner, double click", kDouble, freeImg, false, false, u"IMG_0001", true},
      {"span in slider gang, click", kClick, cell, false, true, u"sliders", true},
      // button, presetgang, slidergang: the element itself, never swallowed
      {"button, press", kDown, button, false, false, u"btn", true},
      {"button, release", kUp, button, false, false, u"btn", false},
      {"button, double click", kDouble, button, false, false, u"btn", true},
      {"button, click once selected", kClick, button, true, false, nullptr, false},
      {"button, move", kMove, button, false, false, nullptr, false},
      {"button, key", kKey, button, false, false, nullptr, false},
      {"slider gang, press", kDown, sliders, false, false, u"sliders", true},
      {"preset gang, release", kUp, presets, false, false, u"PRESETGANG_0001", false},
      // body: a press or click selects it (notifying each time; it gets no
      // id: selecting never changes the page), the engine goes on
      {"body, press", kDown, body, false, false, u"", true},
      {"body, click", kClick, body, false, false, u"", true},
      {"body, release", kUp, body, false, false, nullptr, false},
      {"body, double click", kDouble, body, false, false, nullptr, false},
      // anything else is the engine's
      {"paragraph, press", kDown, para, false, false, nullptr, false},
      {"no source", kDown, {}, false, false, nullptr, false, kNone},
      {"null tag name", kDown, {}, false, true, nullptr, false, kNullTag},
      {"tag name unreadable", kDown, {}, false, false, nullptr, false, kTagFails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    edit_.ClearSelection();
    editor_.made = 0;
    RecordingDesigner designer(editor_);
    ComPtr<IHTMLEventObj> event;
    if (c.source == kThere) {
      event = EventAt(c.at);
      if (c.again) designer.PreHandleEvent(kDown, event.Get());
    } else if (c.source == kNone) {
      event = ComPtr<IHTMLEventObj>(platform::MakeComObject<LooseEvent>(nullptr).Get());
    } else {
      auto nameless = platform::MakeComObject<NamelessElement>(c.source == kNullTag ? S_OK : E_FAIL);
      event = ComPtr<IHTMLEventObj>(
          platform::MakeComObject<LooseEvent>(ComPtr<IHTMLElement>(nameless.Get())).Get());
    }
    editor_.asked.clear();
    EXPECT_EQ(designer.PreHandleEvent(c.event, event.Get()), c.swallowed ? S_OK : S_FALSE);
    std::vector<Request> expected;
    if (c.asked) expected.push_back(Request{c.asked, c.notified});
    EXPECT_EQ(editor_.asked, expected);
  }
}

TEST_F(SelectionDesignerTest, TheReleaseOfAClickSendsNoSecondNotification) {
  EXPECT_TRUE(edit_.MouseDown(Point{20, 15}, MouseButton::kLeft));  // the engine gets nothing
  edit_.MouseUp(Point{20, 15}, MouseButton::kLeft);
  EXPECT_EQ(editor_.notified, std::vector<std::u16string>{u"group"});
  // An element that has an id keeps it.
  EXPECT_EQ(ById(u"group")->id(), u"group");
  EXPECT_EQ(editor_.made, 0);
}

// An element the designer selected that is no longer the selection (an
// undo took it out and put it back, or another part of the editor selected
// another) is selected again by the next press on it. A press on it did
// nothing, until another element had been selected.
TEST_F(SelectionDesignerTest, AnElementNoLongerSelectedIsSelectedAgain) {
  for (const char16_t* id : {u"btn", u"group"}) {
    SCOPED_TRACE(page_test::U8(id));
    edit_.ClearSelection();
    edit_.MouseDown(Middle(id), MouseButton::kLeft);
    edit_.MouseUp(Middle(id), MouseButton::kLeft);
    ASSERT_EQ(SelectedId(), id);
    editor_.notified.clear();
    edit_.ClearSelection();
    edit_.MouseDown(Middle(id), MouseButton::kLeft);
    EXPECT_EQ(editor_.notified, std::vector<std::u16string>{id});
    EXPECT_EQ(SelectedId(), id);
  }
  // Selecting the body gives it no id.
  edit_.MouseDown(Point{700, 400}, MouseButton::kLeft);
  EXPECT_FALSE(page_->document().body()->HasAttribute(u"id"));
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
    platform::LPARAM lParam;
  };
  const Case cases[] = {
      {9, false, true, LUMIVANE_MOVETONEXTELEMENT, 1, 0},
      {9, true, true, LUMIVANE_MOVETONEXTELEMENT, static_cast<platform::WPARAM>(-1), 0},
      {37, false, true, LUMIVANE_MOVELEMENT, 37, 0},
      {40, true, true, LUMIVANE_MOVELEMENT, 40, 1},  // Shift goes with the key
      {46, false, false, 0, 0, 0},                   // Delete goes to the engine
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
    EXPECT_EQ(designer_.sent[0].lParam, c.lParam);
  }
  EXPECT_EQ(ById(u"btn"), nullptr);  // the Delete reached the engine
}

}  // namespace
