// The engine's editing services on real pages: design mode, the control
// selection, drags with an edit host, the designer chain, undo units, the
// clipboard and the page text.
#include <vector>

#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/edit/edit_test_util.h"

namespace edit_test {
namespace {

constexpr char16_t kPage[] =
    u"<html xmlns:lumivane>\r\n<head><?import namespace=\"lumivane\" implementation=\"lumivane.htc\"?>"
    u"<script>document.body.setAttribute('ran', '1');</script></head>\r\n"
    u"<body id=\"body\">\r\n<!-- a comment -->\r\n"
    u"<lumivane:button id=\"Button_0001\" zorder=\"7\" class=\"korvena_button\" ATOMICSELECTION=\"true\" "
    u"style=\"position:absolute;left:20px;top:20px;width:100px;height:40px\">"
    u"<span id=\"inner\">Button_0001</span></lumivane:button>\r\n"
    u"<div id=\"Text_0001\" ATOMICSELECTION=\"true\" onclick=\"document.body.setAttribute('clicked', '1')\" "
    u"style=\"position:absolute;left:200px;top:100px;width:80px;height:30px\">Text</div>\r\n"
    u"<p id=\"para\" style=\"position:absolute;left:400px;top:300px;width:60px;height:20px\">para</p>\r\n"
    u"</body>\r\n</html>";

// An edit host that snaps to a grid of 20 and records what it was asked.
class GridHost final : public IHTMLEditHost {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IHTMLEditHost) return E_NOINTERFACE;
    *out = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SnapRect(IHTMLElement*, RECT* r, ELEMENT_CORNER corner) override {
    corners.push_back(corner);
    auto snap = [](LONG v) { return (v + 10) / 20 * 20; };
    if (corner == ELEMENT_CORNER_NONE) {
      LONG w = r->right - r->left, h = r->bottom - r->top;
      r->left = snap(r->left);
      r->top = snap(r->top);
      r->right = r->left + w;
      r->bottom = r->top + h;
    } else if (corner == ELEMENT_CORNER_BOTTOMRIGHT) {
      r->right = snap(r->right);
      r->bottom = snap(r->bottom);
    }
    return S_OK;
  }
  STDMETHODIMP PreDrag() override {
    ++preDrags;
    return S_OK;
  }
  std::vector<ELEMENT_CORNER> corners;
  int preDrags = 0;
};

// A designer that records what it saw and swallows what the test says.
class RecordingDesigner final : public IHTMLEditDesigner {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IHTMLEditDesigner) return E_NOINTERFACE;
    *out = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP PreHandleEvent(DISPID id, IHTMLEventObj* event) override {
    pre.push_back(id);
    if (event) {
      ComPtr<IHTMLElement> source;
      event->get_srcElement(source.AddressOf());
      BSTR sid = nullptr;
      if (source) source->get_id(&sid);
      sources.push_back(sid ? U8(sid) : "");
      SysFreeString(sid);
    }
    return id == swallow ? S_OK : S_FALSE;
  }
  STDMETHODIMP PostHandleEvent(DISPID id, IHTMLEventObj*) override {
    post.push_back(id);
    return S_FALSE;
  }
  STDMETHODIMP TranslateAccelerator(DISPID id, IHTMLEventObj* event) override {
    LONG key = 0;
    event->get_keyCode(&key);
    keys.push_back(key);
    return key == swallowKey ? S_OK : S_FALSE;
  }
  STDMETHODIMP PostEditorEventNotify(DISPID, IHTMLEventObj*) override { return S_FALSE; }
  std::vector<DISPID> pre, post;
  std::vector<std::string> sources;
  std::vector<LONG> keys;
  DISPID swallow = 0;
  LONG swallowKey = -1;
};

// Runs `undo` when the test leaves its scope, so that the services never
// keep a host or designer of the test's stack.
template <typename F>
struct AtExit {
  F undo;
  ~AtExit() { undo(); }
};
template <typename F>
AtExit(F) -> AtExit<F>;

using EditServicesTest = EditFixture;

TEST_F(EditServicesTest, DesignModeRunsNoScriptAndSelectsInsteadOfClicking) {
  Open(kPage);
  Element* body = page_->document().body();
  EXPECT_FALSE(body->HasAttribute(u"ran"));
  EXPECT_EQ(page_->core().designMode(), true);
  Click(Middle(u"Text_0001"));
  EXPECT_FALSE(body->HasAttribute(u"clicked"));
  EXPECT_EQ(Selected(), "Text_0001");
  // The same page opened to run does run its script and its handlers.
  Open(kPage, false);
  EXPECT_TRUE(page_->document().body()->HasAttribute(u"ran"));
}

// The attach handler sees each page as its text made it, before it starts:
// here the page's own script has not run yet (it would mark the body).
TEST_F(EditServicesTest, TheAttachHandlerSeesThePageBeforeItStarts) {
  std::vector<std::string> seen;
  edit_.SetAttachHandler([&](platform::html::Document& document) {
    seen.push_back(document.body() && !document.body()->HasAttribute(u"ran") ? "as written" : "started");
  });
  AtExit cleanup{[&] { edit_.SetAttachHandler(nullptr); }};
  Open(kPage, false);
  EXPECT_TRUE(page_->document().body()->HasAttribute(u"ran"));
  Open(kPage);
  EXPECT_EQ(seen, (std::vector<std::string>{"as written", "as written"}));
}

TEST_F(EditServicesTest, AtomicSelectionPicksTheOwnerAndSelectAllTakesTheOutermost) {
  Open(kPage);
  // A press on the span inside the button selects the button.
  Click(Middle(u"inner"));
  EXPECT_EQ(Selected(), "Button_0001");
  // Without atomic selection the part itself is taken.
  edit_.SetAtomicSelection(false);
  Click(Middle(u"inner"));
  EXPECT_EQ(Selected(), "inner");
  edit_.SetAtomicSelection(true);
  // A press on the body clears the selection.
  Click(Point{700, 20});
  EXPECT_EQ(Selected(), "");
  EXPECT_EQ(edit_.Exec(platform::html::IDM_SELECTALL), S_OK);
  EXPECT_EQ(Selected(), "Button_0001,Text_0001");
  EXPECT_FALSE(edit_.Select(*page_->document().body()));
  EXPECT_EQ(edit_.Exec(platform::html::IDM_CLEARSELECTION), S_OK);
  EXPECT_EQ(Selected(), "");
}

TEST_F(EditServicesTest, SnappedDragMovesByTheHostsRectangleAsOneUndoUnit) {
  Open(kPage);
  GridHost host;
  edit_.SetEditHost(&host);
  AtExit release{[&] { edit_.SetEditHost(nullptr); }};
  const std::u16string before = edit_.PageText();
  Point at = Middle(u"Text_0001");  // 240, 115
  edit_.MouseDown(at, MouseButton::kLeft);
  edit_.MouseMove(Point{at.x + 13, at.y + 7});
  edit_.MouseMove(Point{at.x + 29, at.y + 31});
  EXPECT_TRUE(edit_.dragging());
  edit_.MouseUp(Point{at.x + 29, at.y + 31}, MouseButton::kLeft);
  EXPECT_EQ(host.preDrags, 1);
  ASSERT_EQ(host.corners.size(), 2u);
  EXPECT_EQ(host.corners[0], ELEMENT_CORNER_NONE);
  // 200 + 29 and 100 + 31, snapped.
  EXPECT_EQ(Style(u"Text_0001", u"left"), "220px");
  EXPECT_EQ(Style(u"Text_0001", u"top"), "140px");
  EXPECT_EQ(Style(u"Text_0001", u"width"), "80px");
  EXPECT_TRUE(edit_.dirty());
  EXPECT_EQ(U8(edit_.UndoTitle()), "Move");
  EXPECT_TRUE(edit_.Undo());
  EXPECT_EQ(edit_.PageText(), before);  // the style attribute exactly as written
  EXPECT_FALSE(edit_.CanUndo());
  EXPECT_TRUE(edit_.Redo());
  EXPECT_EQ(Style(u"Text_0001", u"left"), "220px");
}

TEST_F(EditServicesTest, ResizeByTheCornerAndAPressThatDoesNotMoveLeavesNoUnit) {
  Open(kPage);
  GridHost host;
  edit_.SetEditHost(&host);
  AtExit release{[&] { edit_.SetEditHost(nullptr); }};
  Click(Middle(u"Text_0001"));
  EXPECT_FALSE(edit_.CanUndo());
  // The bottom-right corner of 200,100 80x30 is at 280,130.
  edit_.MouseDown(Point{278, 128}, MouseButton::kLeft);
  edit_.MouseMove(Point{300, 150});
  edit_.MouseUp(Point{300, 150}, MouseButton::kLeft);
  ASSERT_FALSE(host.corners.empty());
  EXPECT_EQ(host.corners.back(), ELEMENT_CORNER_BOTTOMRIGHT);
  EXPECT_EQ(Style(u"Text_0001", u"left"), "200px");
  EXPECT_EQ(Style(u"Text_0001", u"width"), "100px");  // right 302 snapped to 300
  EXPECT_EQ(Style(u"Text_0001", u"height"), "60px");  // bottom 152 snapped to 160
  EXPECT_EQ(U8(edit_.UndoTitle()), "Resize");
}

// A press anywhere on a selected element's drawn handle resizes that
// element. The handles reach three pixels out of its border box, over the
// body or a neighbour there: a press on that outer half went to what lay
// under it, so the element lost the selection, or the neighbour was
// selected and resized by its own edge.
TEST_F(EditServicesTest, APressOnTheOuterHalfOfAHandleResizesTheSelectedElement) {
  // A: 100,100 100x60, its handles centred on x 100, 150, 199 and y 100,
  // 130, 159, seven pixels square. B touches A's right edge. N is 10 wide,
  // and M touches N's right edge. Above, left of and below A is the body.
  constexpr char16_t kHandlePage[] =
      u"<html><body>"
      u"<div id=\"A\" ATOMICSELECTION=\"true\" "
      u"style=\"position:absolute;left:100px;top:100px;width:100px;height:60px\">A</div>"
      u"<div id=\"B\" ATOMICSELECTION=\"true\" "
      u"style=\"position:absolute;left:200px;top:100px;width:40px;height:60px\">B</div>"
      u"<div id=\"N\" ATOMICSELECTION=\"true\" "
      u"style=\"position:absolute;left:300px;top:100px;width:10px;height:60px\">N</div>"
      u"<div id=\"M\" ATOMICSELECTION=\"true\" "
      u"style=\"position:absolute;left:310px;top:100px;width:40px;height:60px\">M</div>"
      u"</body></html>";
  struct Case {
    const char* name;
    const char16_t* id;  // the selected element
    Point press;         // on a drawn handle, outside the element; dragged 10 right and 10 down
    ELEMENT_CORNER corner;
    const char* left;
    const char* top;
    const char* width;
    const char* height;
  };
  const Case cases[] = {
      {"top left", u"A", {97, 97}, ELEMENT_CORNER_TOPLEFT, "110px", "110px", "90px", "50px"},
      {"top", u"A", {150, 97}, ELEMENT_CORNER_TOP, "100px", "110px", "100px", "50px"},
      {"top right", u"A", {202, 97}, ELEMENT_CORNER_TOPRIGHT, "100px", "110px", "110px", "50px"},
      {"left", u"A", {97, 130}, ELEMENT_CORNER_LEFT, "110px", "100px", "90px", "60px"},
      {"right over B", u"A", {202, 130}, ELEMENT_CORNER_RIGHT, "100px", "100px", "110px", "60px"},
      {"right, B's first column", u"A", {200, 130}, ELEMENT_CORNER_RIGHT, "100px", "100px", "110px", "60px"},
      {"bottom left", u"A", {97, 162}, ELEMENT_CORNER_BOTTOMLEFT, "110px", "100px", "90px", "70px"},
      {"bottom", u"A", {150, 162}, ELEMENT_CORNER_BOTTOM, "100px", "100px", "100px", "70px"},
      // The host snaps this corner: 210, 170 go to 220, 180.
      {"bottom right", u"A", {202, 162}, ELEMENT_CORNER_BOTTOMRIGHT, "100px", "100px", "120px", "80px"},
      // Too narrow to be resized from inside, but its handles still stick out.
      {"narrow: right over M", u"N", {311, 130}, ELEMENT_CORNER_RIGHT, "300px", "100px", "20px", "60px"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(kHandlePage);
    GridHost host;  // records the corner; snaps only moves and the bottom-right corner
    RecordingDesigner designer;
    edit_.SetEditHost(&host);
    edit_.AddDesigner(&designer);
    AtExit release{[&] {
      edit_.SetEditHost(nullptr);
      edit_.RemoveDesigner(&designer);
    }};
    ASSERT_TRUE(edit_.Select(*ById(c.id)));
    std::vector<std::u16string> others;
    for (const char16_t* id : {u"A", u"B", u"N", u"M"}) others.push_back(ById(id)->GetAttribute(u"style"));
    edit_.MouseDown(c.press, MouseButton::kLeft);
    // The designers see the press land on the selected element, and it
    // stays the selection.
    EXPECT_EQ(designer.sources.empty() ? "" : designer.sources.front(), U8(c.id));
    EXPECT_EQ(Selected(), U8(c.id));
    const Point to{c.press.x + 10, c.press.y + 10};
    edit_.MouseMove(to);
    edit_.MouseUp(to, MouseButton::kLeft);
    EXPECT_EQ(host.corners.empty() ? ELEMENT_CORNER_NONE : host.corners.back(), c.corner);
    EXPECT_EQ(Style(c.id, u"left"), c.left);
    EXPECT_EQ(Style(c.id, u"top"), c.top);
    EXPECT_EQ(Style(c.id, u"width"), c.width);
    EXPECT_EQ(Style(c.id, u"height"), c.height);
    // No other element changed.
    int i = 0;
    for (const char16_t* id : {u"A", u"B", u"N", u"M"}) {
      if (std::u16string_view(id) != c.id) {
        EXPECT_EQ(U8(ById(id)->GetAttribute(u"style")), U8(others[i])) << U8(id);
      }
      ++i;
    }
    EXPECT_EQ(U8(edit_.UndoTitle()), "Resize");
  }
}

TEST_F(EditServicesTest, ArrowKeysMoveTheSelectionAndCtrlZUndoes) {
  struct Case {
    int key;
    bool shift;
    const char* left;
    const char* top;
  };
  const Case cases[] = {
      {37, false, "19px", "20px"},  // left
      {38, false, "20px", "19px"},  // up
      {39, true, "30px", "20px"},   // Shift+right: ten pixels
      {40, true, "20px", "30px"},   // Shift+down
  };
  for (const Case& c : cases) {
    Open(kPage);
    ASSERT_TRUE(edit_.Select(*ById(u"Button_0001")));
    EXPECT_TRUE(edit_.KeyDown(c.key, c.shift));
    EXPECT_EQ(Style(u"Button_0001", u"left"), c.left) << c.key << (c.shift ? " with Shift" : "");
    EXPECT_EQ(Style(u"Button_0001", u"top"), c.top) << c.key << (c.shift ? " with Shift" : "");
  }
  // Each key is one unit: one Ctrl+Z takes back the last step only.
  Open(kPage);
  ASSERT_TRUE(edit_.Select(*ById(u"Button_0001")));
  EXPECT_TRUE(edit_.KeyDown(39));
  EXPECT_TRUE(edit_.KeyDown(40));
  EXPECT_TRUE(edit_.KeyDown('Z', false, true));
  EXPECT_EQ(Style(u"Button_0001", u"top"), "20px");
  EXPECT_EQ(Style(u"Button_0001", u"left"), "21px");
}

TEST_F(EditServicesTest, DesignersSeeEventsFirstAndMaySwallowThem) {
  Open(kPage);
  RecordingDesigner first, second;
  AtExit release{[&] {
    edit_.RemoveDesigner(&first);
    edit_.RemoveDesigner(&second);
  }};
  EXPECT_EQ(edit_.AddDesigner(&first), S_OK);
  EXPECT_EQ(edit_.AddDesigner(&first), S_FALSE);
  edit_.AddDesigner(&second);
  first.swallow = DISPID_HTMLELEMENTEVENTS2_ONMOUSEDOWN;
  EXPECT_TRUE(edit_.MouseDown(Middle(u"inner"), MouseButton::kLeft));
  // The first designer swallowed it: the second never saw it, nothing was
  // selected, and every designer still had its PostHandleEvent.
  EXPECT_TRUE(second.pre.empty());
  EXPECT_EQ(first.sources.back(), "inner");
  EXPECT_EQ(Selected(), "");
  EXPECT_EQ(second.post.size(), 1u);
  edit_.MouseUp(Middle(u"inner"), MouseButton::kLeft);
  EXPECT_EQ(second.pre,
            (std::vector<DISPID>{DISPID_HTMLELEMENTEVENTS2_ONMOUSEUP, DISPID_HTMLELEMENTEVENTS2_ONCLICK}));
  // A swallowed key does not reach the default handling.
  edit_.Select(*ById(u"Text_0001"));
  first.swallowKey = 46;
  EXPECT_TRUE(edit_.KeyDown(46));
  EXPECT_NE(ById(u"Text_0001"), nullptr);
  EXPECT_EQ(edit_.RemoveDesigner(&first), S_OK);
  EXPECT_TRUE(edit_.KeyDown(46));
  EXPECT_EQ(ById(u"Text_0001"), nullptr);
  edit_.RemoveDesigner(&second);
}

TEST_F(EditServicesTest, AnUndoUnitFromTheDocumentRevertsAnInsertInOneStep) {
  Open(kPage);
  const std::u16string before = edit_.PageText();
  ComPtr<IMarkupServices> markup = ComPtr<IMarkupServices>::QueryFrom(page_->DocumentObject().Get());
  ASSERT_TRUE(markup);
  BSTR title = SysAllocString(u"Insert Button");
  markup->BeginUndoUnit(title);
  SysFreeString(title);
  ComPtr<IHTMLElement> body;
  platform::html::WrapElement(page_->document().body(), body.AddressOf());
  BSTR where = SysAllocString(u"beforeEnd");
  BSTR html =
      SysAllocString(u"<lumivane:button ATOMICSELECTION=true id=Button_0002>Button_0002</lumivane:button>");
  body->insertAdjacentHTML(where, html);
  SysFreeString(where);
  SysFreeString(html);
  ById(u"Text_0001")->SetAttribute(u"class", u"text_line");
  markup->EndUndoUnit();
  Element* inserted = ById(u"Button_0002");
  ASSERT_NE(inserted, nullptr);
  const std::u16string after = edit_.PageText();
  EXPECT_EQ(U8(edit_.UndoTitle()), "Insert Button");
  EXPECT_TRUE(edit_.Exec(platform::html::IDM_UNDO) == S_OK);
  EXPECT_EQ(edit_.PageText(), before);
  EXPECT_EQ(ById(u"Button_0002"), nullptr);
  EXPECT_EQ(edit_.Exec(platform::html::IDM_REDO), S_OK);
  EXPECT_EQ(edit_.PageText(), after);
  EXPECT_EQ(ById(u"Button_0002"), inserted);  // the same node comes back
  // A new unit ends the redo list.
  EXPECT_TRUE(edit_.Undo());
  edit_.Select(*ById(u"Text_0001"));
  edit_.MoveSelectionBy(1, 0);
  EXPECT_FALSE(edit_.CanRedo());
}

// Changes made outside any unit (the reactions to an insert, or an insert
// that opens none) are undone with the step they follow, or as a step of
// their own once another action has begun: an undo of the unit before them
// never puts back a body without them.
TEST_F(EditServicesTest, ChangesOutsideUnitsAreUndoneInOrderAndLoseNothing) {
  Open(kPage);
  ComPtr<IHTMLElement> body;
  platform::html::WrapElement(page_->document().body(), body.AddressOf());
  auto append = [&](const char16_t* markup) {
    BSTR where = SysAllocString(u"beforeEnd");
    BSTR html = SysAllocString(markup);
    body->insertAdjacentHTML(where, html);
    SysFreeString(where);
    SysFreeString(html);
  };
  auto press = [&] {
    edit_.MouseDown(Point{1000, 1000}, MouseButton::kLeft);
    edit_.MouseUp(Point{1000, 1000}, MouseButton::kLeft);
  };
  const std::u16string start = edit_.PageText();
  {
    platform::html::ScopedUndoUnit unit(edit_, u"Insert Button");
    append(u"<lumivane:button id=Button_0002>Button_0002</lumivane:button>");
  }
  ById(u"Button_0002")->SetAttribute(u"title", u"set off by the insert");
  EXPECT_EQ(U8(edit_.UndoTitle()), "Insert Button");
  const std::u16string withButton = edit_.PageText();
  press();
  append(u"<div id=Slider_0001>slider</div>");
  ById(u"para")->SetAttribute(u"title", u"x");
  EXPECT_EQ(U8(edit_.UndoTitle()), "Change");
  const std::u16string withSlider = edit_.PageText();
  press();
  append(u"<div id=Text_0002>text</div>");

  ASSERT_TRUE(edit_.Undo());
  EXPECT_EQ(edit_.PageText(), withSlider);
  ASSERT_TRUE(edit_.Undo());
  EXPECT_EQ(edit_.PageText(), withButton);
  ASSERT_TRUE(edit_.Undo());
  EXPECT_EQ(edit_.PageText(), start);
  EXPECT_FALSE(edit_.CanUndo());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(edit_.Redo());
  EXPECT_NE(ById(u"Slider_0001"), nullptr);
  EXPECT_NE(ById(u"Text_0002"), nullptr);
  EXPECT_EQ(U8(ById(u"Button_0002")->GetAttribute(u"title")), "set off by the insert");
}

// A rewrite of the page's states reaches the tree and every state the
// steps keep: an element a step removed, a style text a step replaced (its
// element known though it is out of the tree), attributes a step changed.
// Undo and redo then give the rewritten tree of their time; nothing is
// recorded and the dirty flag stays.
TEST_F(EditServicesTest, RewrittenStatesReachEveryUndoAndRedoStep) {
  Open(
      u"<html><head><style id=s>.a { color: red } /* old */</style></head><body>"
      u"<div id=d1 title=old>old text</div><div id=d2 title=old>two</div></body></html>");
  auto replaced = [](std::u16string text) {
    for (size_t at = text.find(u"old"); at != std::u16string::npos; at = text.find(u"old", at + 3))
      text.replace(at, 3, u"new");
    return text;
  };
  {
    platform::html::ScopedUndoUnit unit(edit_, u"Delete");
    ById(u"d2")->parent()->RemoveChild(ById(u"d2"));
  }
  {
    platform::html::ScopedUndoUnit unit(edit_, u"Style");
    ById(u"s")->SetTextContent(u".a { color: blue } /* old */");
  }
  {
    platform::html::ScopedUndoUnit unit(edit_, u"Title");
    ById(u"d1")->SetAttribute(u"title", u"old too");
  }
  ASSERT_TRUE(edit_.Undo());
  edit_.SetDirty(false);

  platform::html::EditServices::StateRewrite rewrite;
  rewrite.attributes = [&](const Element&, std::vector<platform::html::Attribute>& attributes) {
    for (auto& attribute : attributes) attribute.value = replaced(attribute.value);
  };
  rewrite.text = [&](const Element* parent, std::u16string& data) {
    if (parent && parent->Is(u"style")) data = replaced(data);
  };
  edit_.RewriteStates(rewrite);
  EXPECT_EQ(U8(edit_.PageText()),
            "<html><head><style id=\"s\">.a { color: blue } /* new */</style></head><body>"
            "<div id=\"d1\" title=\"new\">old text</div></body></html>");
  EXPECT_FALSE(edit_.dirty());
  EXPECT_EQ(U8(edit_.UndoTitle()), "Style");
  EXPECT_EQ(U8(edit_.RedoTitle()), "Title");

  ASSERT_TRUE(edit_.Redo());
  EXPECT_EQ(U8(ById(u"d1")->GetAttribute(u"title")), "new too");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(edit_.Undo());
  EXPECT_FALSE(edit_.CanUndo());
  EXPECT_EQ(
      U8(edit_.PageText()),
      "<html><head><style id=\"s\">.a { color: red } /* new */</style></head><body>"
      "<div id=\"d1\" title=\"new\">old text</div><div id=\"d2\" title=\"new\">two</div></body></html>");
}

TEST_F(EditServicesTest, CopyPasteGoesThroughTheFilterAndCutAndDeleteUndo) {
  Open(kPage);
  edit_.SetPasteFilter([](const std::u16string& fragment, const platform::html::Document& doc) {
    EXPECT_NE(doc.GetElementById(u"Button_0001"), nullptr);
    std::u16string out = fragment;
    for (size_t at; (at = out.find(u"Button_0001")) != std::u16string::npos;)
      out.replace(at, 11, u"Button_0002");
    return std::optional<std::u16string>(out);
  });
  const std::u16string before = edit_.PageText();
  edit_.Select(*ById(u"Button_0001"));
  EXPECT_EQ(edit_.Exec(platform::html::IDM_COPY), S_OK);
  ASSERT_TRUE(clipboard_.html.has_value());
  EXPECT_EQ(clipboard_.text, u"Button_0001");
  EXPECT_NE(clipboard_.html->find(u"<lumivane:button id=\"Button_0001\" zorder=\"7\""), std::u16string::npos);
  EXPECT_EQ(edit_.Exec(platform::html::IDM_PASTE), S_OK);
  ASSERT_NE(ById(u"Button_0002"), nullptr);
  EXPECT_EQ(Selected(), "Button_0002");
  EXPECT_EQ(ById(u"Button_0002")->TextContent(), u"Button_0002");
  EXPECT_EQ(ById(u"Button_0002")->parentElement(), page_->document().body());
  EXPECT_TRUE(edit_.Undo());
  EXPECT_EQ(edit_.PageText(), before);
  // Cut takes the element away as one unit and keeps it on the clipboard.
  edit_.Select(*ById(u"Text_0001"));
  EXPECT_EQ(edit_.Exec(platform::html::IDM_CUT), S_OK);
  EXPECT_EQ(ById(u"Text_0001"), nullptr);
  EXPECT_NE(clipboard_.html->find(u"id=\"Text_0001\""), std::u16string::npos);
  EXPECT_EQ(U8(edit_.UndoTitle()), "Delete");
  EXPECT_TRUE(edit_.Undo());
  EXPECT_EQ(edit_.PageText(), before);
  // Nothing selected: nothing to copy or delete.
  edit_.ClearSelection();
  EXPECT_EQ(edit_.Exec(platform::html::IDM_DELETE), S_FALSE);
  EXPECT_EQ(edit_.Exec(12345), E_INVALIDARG);
}

TEST_F(EditServicesTest, PageTextGivesThePageBackAndTheDirtyFlagFollowsEdits) {
  Open(kPage);
  EXPECT_EQ(U8(edit_.PageText()), U8(kPage));
  EXPECT_FALSE(edit_.dirty());
  ById(u"para")->SetAttribute(u"title", u"x");
  EXPECT_TRUE(edit_.dirty());
  EXPECT_EQ(edit_.Exec(platform::html::IDM_SETDIRTY, false), S_OK);
  EXPECT_FALSE(edit_.dirty());
  // A page that unloads lets go of the services; without a page the
  // commands have nothing to work on.
  page_->Unload();
  EXPECT_EQ(edit_.page(), nullptr);
  EXPECT_EQ(edit_.Exec(platform::html::IDM_UNDO), E_UNEXPECTED);
  EXPECT_EQ(edit_.PageText(), u"");
}

}  // namespace
}  // namespace edit_test
