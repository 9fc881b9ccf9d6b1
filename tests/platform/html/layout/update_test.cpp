// Relayout after changes: the layout that follows the document's changes
// must equal a fresh layout of the document as it is, remake no more than
// the changed part, and report the area that looks different.
#include <gtest/gtest.h>

#include <functional>

#include "layout_test_util.h"
#include "platform/html/paint/recording_painter.h"
#include "platform/html/style/inline_style.h"

namespace platform::html::test {
namespace {

// A layout of the document made from nothing: the oracle for updates.
struct Fresh {
  explicit Fresh(LayoutPage& page)
      : styles(&page.doc()), layout(&page.doc(), styles, metrics, page.images()) {
    layout.SetViewport(800, 600);
    layout.Update();
  }
  std::string Paint() const {
    RecordingPainter painter(800, 600);
    layout.Paint(painter, Rect{0, 0, 800, 600});
    return painter.Dump();
  }
  StyleResolver styles;
  FixedFontMetrics metrics;
  PageLayout layout;
};

std::string Paint(LayoutPage& page) {
  RecordingPainter painter(800, 600);
  page.layout().Paint(painter, Rect{0, 0, 800, 600});
  return painter.Dump();
}

constexpr char kPage[] = R"(<html><head><style>
    .panel div { color: #0000ff }
    .big { font-size: 32px }
    .gone { display: none }
    .out { position: absolute }
  </style></head><body style="margin:0">
    <div id=mover style="position:absolute;left:10px;top:10px;width:50px;height:20px;background:#ff0000">m</div>
    <div id=panel class=panel style="position:absolute;left:100px;top:100px;width:200px">
      <div id=first>first words here</div>
      <div id=second>second <b id=bold>bold</b> text</div>
      <img id=pic src=a.png>
    </div>
    <p id=para style="margin:0">para<br>graph</p>
    <div id=list><span id=s1>one</span> <span id=s2>two</span></div>
    <div id=placed style="position:absolute;left:400px;top:0;width:200px">
      <span id=a1 class=out>a</span> <span id=a2 class=out>b</span>
    </div>
  </body></html>)";

struct Change {
  const char* name;
  std::function<void(LayoutPage&)> apply;
};

TEST(LayoutUpdate, FollowsEveryKindOfChangeAsAFreshLayoutWould) {
  const std::vector<Change> changes = {
      {"inline style moves a box",
       [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"mover"), u"left", u"70px"); }},
      {"inherited font size on a parent",
       [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"panel"), u"font-size", u"24px"); }},
      {"a class that a descendant selector and the element match",
       [](LayoutPage& p) { p.Get(u"second")->SetAttribute(u"class", u"big"); }},
      {"the text of a text node",
       [](LayoutPage& p) {
         static_cast<Text*>(p.Get(u"first")->firstChild())->SetData(u"other words that wrap in the panel");
       }},
      {"a text made blanks alone",
       [](LayoutPage& p) { static_cast<Text*>(p.Get(u"first")->firstChild())->SetData(u" \r\n "); }},
      {"and words again",
       [](LayoutPage& p) { static_cast<Text*>(p.Get(u"first")->firstChild())->SetData(u"words once more"); }},
      {"a text put back as undo puts it",
       [](LayoutPage& p) {
         std::u16string before = u"the words before";
         static_cast<Text*>(p.Get(u"first")->firstChild())->SwapDataForUndo(before);
       }},
      {"content replaced (innerHTML)",
       [](LayoutPage& p) {
         auto nodes = ParseFragment(p.doc(), u"<i id=new>new</i> content", p.Get(u"list"));
         p.Get(u"list")->ReplaceChildren(nodes);
       }},
      {"an image's source", [](LayoutPage& p) { p.Get(u"pic")->SetAttribute(u"src", u"b.png"); }},
      {"an element removed", [](LayoutPage& p) { p.Get(u"panel")->RemoveChild(p.Get(u"pic")); }},
      {"an element moved elsewhere", [](LayoutPage& p) { p.Get(u"list")->AppendChild(p.Get(u"bold")); }},
      {"display none and back", [](LayoutPage& p) { p.Get(u"para")->SetAttribute(u"class", u"gone"); }},
      {"shown again", [](LayoutPage& p) { p.Get(u"para")->RemoveAttribute(u"class"); }},
      {"a new image that arrives later",
       [](LayoutPage& p) {
         ComPtr<Element> img = p.doc().CreateElement(u"img");
         img->SetAttribute(u"src", u"late.png");
         img->SetAttribute(u"id", u"late");
         p.Get(u"list")->AppendChild(img.Get());
       }},
      {"...and is there now", [](LayoutPage& p) { p.images().Add(u"late.png", 33, 44); }},
      {"visibility of a parent",
       [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"panel"), u"visibility", u"hidden"); }},
      {"a placed element comes into the flow beside blank text",
       [](LayoutPage& p) { p.Get(u"a2")->RemoveAttribute(u"class"); }},
      {"...and another, so that the blank between them shows",
       [](LayoutPage& p) { p.Get(u"a1")->RemoveAttribute(u"class"); }},
      {"the body's style", [](LayoutPage& p) { SetInlineStyleProperty(*p.doc().body(), u"margin", u"5px"); }},
  };
  LayoutPage page(kPage, [](TestImages& images) {
    images.Add(u"a.png", 40, 20);
    images.Add(u"b.png", 10, 30);
  });
  page.Relayout();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply(page);
    page.Relayout();
    Fresh fresh(page);
    EXPECT_EQ(page.layout().DumpBoxTree(), fresh.layout.DumpBoxTree());
    EXPECT_EQ(Paint(page), fresh.Paint());
  }
}

TEST(LayoutUpdate, RemakesOnlyWhatChanged) {
  LayoutPage page(kPage, [](TestImages& images) { images.Add(u"a.png", 40, 20); });
  page.Relayout();
  const auto before = page.layout().counters();
  EXPECT_EQ(before.fullBuilds, 1);

  // Nothing changed: nothing is made.
  EXPECT_TRUE(page.Relayout().IsEmpty());
  EXPECT_EQ(page.layout().counters().subtreeBuilds, before.subtreeBuilds);

  // A colour changes no box: nothing is made, only the box is painted again.
  SetInlineStyleProperty(*page.Get(u"mover"), u"background-color", u"#00ff00");
  EXPECT_EQ(page.Relayout(), (Rect{10, 10, 50, 20}));
  EXPECT_EQ(page.layout().counters().subtreeBuilds, before.subtreeBuilds);

  // A move remakes the one element.
  SetInlineStyleProperty(*page.Get(u"mover"), u"top", u"40px");
  EXPECT_EQ(page.Relayout(), (Rect{10, 10, 50, 50}));
  EXPECT_EQ(page.layout().counters().subtreeBuilds, before.subtreeBuilds + 1);
  EXPECT_EQ(page.layout().counters().fullBuilds, 1);

  // Only the body's or the root's own style makes the whole page anew.
  SetInlineStyleProperty(*page.doc().body(), u"font-size", u"20px");
  page.Relayout();
  EXPECT_EQ(page.layout().counters().fullBuilds, 2);
}

// Elements told the same style but for their place share one parse of it
// by the layout engine, so a page of buttons costs the engine a handful of
// parses however many buttons it has (the parses were most of the layout
// of a page of a thousand). What they inherit keeps parses apart: text
// under an underlined parent is not parsed as text under a plain one.
// Nor is what the engine is told written out anew for each button: only
// its offsets, read by the engine once for all the elements at one place.
TEST(LayoutUpdate, ElementsToldTheSameButTheirPlaceShareOneParse) {
  auto page = [](int buttons) {
    std::string html = R"(<body style="margin:0">)";
    for (int i = 0; i < buttons; ++i) {
      const std::string n = std::to_string(i);
      html +=
          "<div id=b" + n + " style=\"position:absolute;left:" + std::to_string(i * 7 % 700) +
          "px;top:" + std::to_string(i * 13 % 500) +
          "px;width:70px;height:40px;overflow:hidden\"><img src=a.png " +
          "width=70 height=40 style=\"position:absolute;left:0px;top:0px\"><div style=\"position:absolute;" +
          "left:0px;top:50%\"><div id=t" + n + " style=\"position:relative;top:-50%\">B " + n +
          "</div></div></div>";
    }
    return html +
           R"(<div style="text-decoration:underline"><div id=u>under</div></div><div id=p>plain</div>)" +
           "</body>";
  };
  int parses[2] = {}, texts[2] = {}, offsetReads[2] = {};
  for (int buttons : {10, 200}) {
    SCOPED_TRACE(buttons);
    LayoutPage layout(page(buttons), [](TestImages& images) { images.Add(u"a.png", 70, 40); });
    layout.Relayout();
    parses[buttons == 200] = layout.layout().counters().styleParses;
    texts[buttons == 200] = layout.layout().counters().styleTexts;
    offsetReads[buttons == 200] = layout.layout().counters().offsetReads;
    const int last = buttons - 1;
    EXPECT_EQ(layout.Box(u"b0"), "0,0 70x40");
    EXPECT_EQ(layout.Box(U16("b" + std::to_string(last))),
              std::to_string(last * 7 % 700) + "," + std::to_string(last * 13 % 500) + " 70x40");
    const std::string label = "B " + std::to_string(last);
    EXPECT_EQ(layout.Box(U16("t" + std::to_string(last))), std::to_string(last * 7 % 700) + "," +
                                                               std::to_string(last * 13 % 500 + 12) + " " +
                                                               std::to_string(8 * label.size()) + "x16");
    RecordingPainter painter(800, 600);
    layout.layout().Paint(painter, Rect{0, 0, 800, 600});
    std::string underlined, plain;
    for (size_t at = 0, end; at < painter.Dump().size(); at = end + 1) {
      end = painter.Dump().find('\n', at);
      const std::string line = painter.Dump().substr(at, end - at);
      if (line.find("\"under\"") != std::string::npos) underlined = line;
      if (line.find("\"plain\"") != std::string::npos) plain = line;
    }
    EXPECT_NE(underlined.find("underline"), std::string::npos) << underlined;
    EXPECT_EQ(plain.find("underline"), std::string::npos) << plain;
  }
  EXPECT_EQ(parses[0], parses[1]);
  EXPECT_LE(parses[1], 12);
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_LE(texts[1], 12);
  // One place of its own per button; its cells share theirs.
  EXPECT_EQ(offsetReads[1] - offsetReads[0], 190);
}

TEST(LayoutUpdate, ChangedArea) {
  LayoutPage page(R"(<body style="margin:0">
      <div id=a style="position:absolute;left:0;top:0;width:10px;height:10px;background:#ff0000"></div>
      <div id=b style="position:absolute;left:5px;top:5px;width:10px;height:10px;background:#00ff00"></div>
      <div id=c style="position:absolute;left:100px;top:100px;width:10px;height:10px;overflow:hidden">
        <div id=inner style="width:50px;height:50px;background:#0000ff"></div></div>
      <div id=t style="position:absolute;left:200px;top:0;width:100px;height:20px">text</div>
    </body>)");
  EXPECT_EQ(page.Relayout(), (Rect{0, 0, 800, 600}));  // the first layout
  // Stacking order: a comes above b; what changes is where a is.
  SetInlineStyleProperty(*page.Get(u"a"), u"z-index", u"1");
  EXPECT_EQ(page.Relayout(), (Rect{0, 0, 10, 10}));
  // Hidden: where it was.
  SetInlineStyleProperty(*page.Get(u"b"), u"visibility", u"hidden");
  EXPECT_EQ(page.Relayout(), (Rect{5, 5, 10, 10}));
  // A change inside a clip reaches only as far as the clip.
  SetInlineStyleProperty(*page.Get(u"inner"), u"background-color", u"#000000");
  EXPECT_EQ(page.Relayout(), (Rect{100, 100, 10, 10}));
  // New text: its box.
  page.Get(u"t")->SetTextContent(u"longer text");
  EXPECT_EQ(page.Relayout(), (Rect{200, 0, 100, 20}));
  // Removed: where it was, and the box now painted after what came before it.
  page.doc().body()->RemoveChild(page.Get(u"c"));
  EXPECT_EQ(page.Relayout(), (Rect{100, 100, 10, 10}).Union(Rect{200, 0, 100, 20}));
  // A new viewport: everything.
  page.layout().SetViewport(640, 480);
  EXPECT_EQ(page.Relayout(), (Rect{0, 0, 640, 480}));
}

TEST(LayoutUpdate, PagesWithoutABodyOrWithHostileContent) {
  LayoutPage page(R"(<body><div id=a>x</div></body>)");
  page.Relayout();
  // Script may take the body away; the page then has no boxes.
  page.doc().documentElement()->RemoveChild(page.doc().body());
  page.Relayout();
  EXPECT_EQ(page.layout().DumpBoxTree(), "");
  EXPECT_EQ(page.layout().HitTest(Point{5, 5}), nullptr);
  RecordingPainter painter(800, 600);
  page.layout().Paint(painter, Rect{0, 0, 800, 600});
  EXPECT_TRUE(painter.calls().empty());

  // NULs, quotes and markup in text, attributes and style values reach the
  // layout engine as text, never as markup or a cut.
  LayoutPage hostile(std::string("<body style=\"margin:0;font-family:'a\\\";b', x\"><div id=d title=\"a") +
                     std::string(1, '\0') + "b\">" + "x" + std::string(1, '\0') +
                     "y &lt;/div&gt;<span id=after>z</span></div></body>");
  hostile.Relayout();
  EXPECT_EQ(hostile.Box(u"after"), "72,0 8x16");
}

// ---------------------------------------------------------------- following the changes

// A page whose layout is told of each change, as the page core tells it:
// the document's observer passes each change to the resolver and to the
// layout, and nothing is forgotten wholesale.
class FollowingPage final : public MutationObserver {
 public:
  explicit FollowingPage(std::string_view html, const std::function<void(TestImages&)>& images = {})
      : page_(
            html, images ? images : [](TestImages&) {}) {
    page_.layout().FollowChanges();
    page_.doc().SetObserver(this);
  }
  ~FollowingPage() override { page_.doc().SetObserver(nullptr); }

  void NodeChanged(Node& node, html::Change what, std::u16string_view) override {
    page_.styles().NodeChanged(node, what);
    page_.layout().NodeChanged(node, what);
  }
  Rect Relayout() { return page_.layout().Update(); }
  LayoutPage& page() { return page_; }

 private:
  LayoutPage page_;
};

// Buttons as the system's pages have them: placed boxes of a fixed size
// with images and a text cell inside; a box in the flow; classes alone in
// the sheet, so that a change reaches only its element and what is inside.
constexpr char kButtons[] = R"(<html><head><style>
    .btn { position: absolute; width: 70px; height: 40px }
    .down { color: #ff0000; font-weight: bold }
    .gone { display: none }
    .panel { position: absolute; left: 300px; top: 200px; width: 200px; height: 100px; overflow: hidden }
  </style></head><body style="margin:0">
    <div id=b1 class=btn style="left:10px;top:10px">
      <img id=b1_img src=up.png width=70 height=40 style="position:absolute;left:0px;top:0px;visibility:inherit">
      <img id=b1_img_1 src=down.png width=70 height=40 style="position:absolute;left:0px;top:0px;visibility:hidden">
      <div style="z-index:998;left:0px;overflow:visible;position:absolute;top:50%"><div id=b1_txt
        style="left:0px;width:70px;z-index:999;position:relative;top:-50%">One</div></div>
    </div>
    <div id=b2 class=btn style="left:40px;top:20px"><span id=b2_txt>Two</span></div>
    <div id=panel class=panel><div id=inner class=btn style="left:5px;top:5px"><b id=deep>deep</b></div>
      <p id=para>text in the panel's flow</p></div>
    <p id=flow>flow text</p>
  </body></html>)";

// Each change, followed, gives the layout that a fresh layout of the page
// gives; only what moves something outside a button lays the page out
// whole.
TEST(LayoutFollowingChanges, LaysOutWhereTheChangeIsAsAFreshLayoutWould) {
  struct Followed {
    const char* name;
    std::function<void(LayoutPage&)> apply;
    bool whole;  // the page laid out whole
  };
  // A button taken out of the page, changed afterwards.
  auto removed = std::make_shared<ComPtr<Element>>();
  const std::vector<Followed> changes = {
      {"a picture shown and the other hidden (painted only)",
       [](LayoutPage& p) {
         SetInlineStyleProperty(*p.Get(u"b1_img_1"), u"visibility", u"inherit");
         SetInlineStyleProperty(*p.Get(u"b1_img"), u"visibility", u"hidden");
       },
       false},
      {"the pressed picture, shown, moved inside its button",
       [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"b1_img_1"), u"left", u"3px"); }, false},
      {"and hidden again",
       [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"b1_img_1"), u"visibility", u"hidden"); }, false},
      {"a text's colour (painted only)",
       [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"b1_txt"), u"color", u"#00ff00"); }, false},
      {"a text cell's text", [](LayoutPage& p) { p.Get(u"b1_txt")->SetTextContent(u"Pressed and long"); },
       false},
      {"a text node's data",
       [](LayoutPage& p) { static_cast<Text*>(p.Get(u"b2_txt")->firstChild())->SetData(u"Two words"); },
       false},
      {"bold, by a class", [](LayoutPage& p) { p.Get(u"b1_txt")->SetAttribute(u"class", u"down"); }, false},
      {"a button's content replaced",
       [](LayoutPage& p) {
         auto nodes = ParseFragment(p.doc(), u"<i id=new>new</i> <u>content</u>", p.Get(u"b2"));
         p.Get(u"b2")->ReplaceChildren(nodes);
       },
       false},
      {"an element inside a button hidden",
       [](LayoutPage& p) { p.Get(u"new")->SetAttribute(u"class", u"gone"); }, false},
      {"and shown", [](LayoutPage& p) { p.Get(u"new")->RemoveAttribute(u"class"); }, false},
      {"a picture's source", [](LayoutPage& p) { p.Get(u"b1_img")->SetAttribute(u"src", u"wide.png"); },
       false},
      {"deep inside a button inside a clipping panel",
       [](LayoutPage& p) { p.Get(u"deep")->SetTextContent(u"deeper text"); }, false},
      {"text in the panel's flow", [](LayoutPage& p) { p.Get(u"para")->SetTextContent(u"other words"); },
       false},
      {"stacking order", [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"b1"), u"z-index", u"5"); },
       false},
      // Made anew where they stood (as the runtime marks a button it
      // built): laid out alone, as the page around them does not move.
      {"a button's own overflow",
       [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"b1"), u"overflow", u"hidden"); }, false},
      {"a button's own font",
       [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"b2"), u"font-size", u"20px"); }, false},
      {"the clipping panel's own font, a button inside it",
       [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"panel"), u"font-size", u"12px"); }, false},
      {"a button made anew and moved at once",
       [](LayoutPage& p) {
         SetInlineStyleProperty(*p.Get(u"b1"), u"overflow", u"visible");
         SetInlineStyleProperty(*p.Get(u"b1"), u"top", u"30px");
       },
       true},
      {"a button left where the flow puts it",
       [](LayoutPage& p) {
         RemoveInlineStyleProperty(*p.Get(u"b2"), u"left");
         RemoveInlineStyleProperty(*p.Get(u"b2"), u"top");
       },
       true},
      {"and made anew there",
       [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"b2"), u"overflow", u"hidden"); }, true},
      {"a button moved", [](LayoutPage& p) { SetInlineStyleProperty(*p.Get(u"b2"), u"top", u"120px"); },
       true},
      {"text in the page's flow",
       [](LayoutPage& p) { p.Get(u"flow")->SetTextContent(u"a longer flow text"); }, true},
      {"a button added to the body",
       [](LayoutPage& p) {
         auto nodes = ParseFragment(p.doc(), u"<div id=b3 class=btn style=\"left:200px;top:5px\">Three</div>",
                                    p.doc().body());
         p.doc().body()->AppendChild(nodes.front().Get());
       },
       true},
      {"a button removed",
       [removed](LayoutPage& p) {
         *removed = p.Get(u"b2");
         p.doc().body()->RemoveChild(removed->Get());
       },
       true},
      {"the removed button's content changed, out of the page",
       [removed](LayoutPage& p) { (*removed)->SetTextContent(u"nobody sees this"); }, false},
  };
  FollowingPage following(kButtons, [](TestImages& images) {
    images.Add(u"up.png", 70, 40);
    images.Add(u"down.png", 70, 40);
    images.Add(u"wide.png", 90, 40);
  });
  LayoutPage& page = following.page();
  following.Relayout();
  for (const Followed& change : changes) {
    SCOPED_TRACE(change.name);
    const int renders = page.layout().counters().renders;
    change.apply(page);
    following.Relayout();
    EXPECT_EQ(page.layout().counters().renders > renders, change.whole);
    Fresh fresh(page);
    EXPECT_EQ(page.layout().DumpBoxTree(), fresh.layout.DumpBoxTree());
    EXPECT_EQ(Paint(page), fresh.Paint());
    for (const Point point : {Point{15, 15}, Point{45, 25}, Point{310, 210}}) {
      EXPECT_EQ(page.layout().HitTest(point), fresh.layout.HitTest(point));
    }
  }
}

// A picture that its parent places (each of a button's pictures, shown or
// hidden) has no engine element, yet the box, the paint and the hits that
// the engine gives it (a limit it does not reach has it made by the
// engine); one that the layout can move (by its margin, or placed by
// another than its parent) is made as any other.
TEST(LayoutFollowingChanges, PlacedPicturesHaveTheirBoxesWithoutEngineElements) {
  struct Case {
    const char* parent;
    const char* picture;
    bool made;
  };
  const Case cases[] = {
      {"position:absolute;left:10px;top:20px;width:100px;height:50px", "left:0px;top:0px", false},
      {"position:absolute;left:10px;top:20px;width:100px;height:50px;padding:3px 4px;border:2px solid red",
       "left:5px;top:-6px", false},
      {"position:relative;margin:7px;padding:1px 9px;border:3px solid", "left:12px;top:2px", false},
      {"position:absolute;left:10px;top:20px", "left:40px;top:3px", false},  // sized by its text alone
      {"position:absolute;left:10px;top:20px;width:100px;height:50px", "left:0px;top:0px;margin:2px", true},
      {"margin:5px", "left:1px;top:1px", true},  // placed by the body, not its parent
  };
  for (const Case& c : cases) {
    for (const char* visibility : {"hidden", "inherit"}) {
      SCOPED_TRACE(std::string(c.parent) + " / " + c.picture + " / " + visibility);
      auto html = [&](const char* more) {
        return std::string("<html><body style=\"margin:0\"><div id=parent style=\"") + c.parent +
               "\">before <img id=pic src=up.png width=30 height=20 style=\"position:absolute;" + c.picture +
               ";visibility:" + visibility + more + "\"> after</div><p>flow</p></body></html>";
      };
      auto images = [](TestImages& i) { i.Add(u"up.png", 30, 20); };
      FollowingPage placed(html(""), images);
      placed.Relayout();
      LayoutPage engine(html(";max-width:1000px"), images);
      engine.layout().Update();
      EXPECT_EQ(placed.page().layout().counters().elementsMade + (c.made ? 0 : 1),
                engine.layout().counters().elementsMade);
      EXPECT_NE(placed.page().Box(u"pic"), "none");
      EXPECT_EQ(placed.page().Box(u"pic"), engine.Box(u"pic"));
      EXPECT_EQ(placed.page().Box(u"parent"), engine.Box(u"parent"));

      // Shown, it paints and is hit where the engine's is.
      SetInlineStyleProperty(*placed.page().Get(u"pic"), u"visibility", u"inherit");
      SetInlineStyleProperty(*engine.Get(u"pic"), u"visibility", u"inherit");
      placed.Relayout();
      engine.Relayout();
      EXPECT_EQ(Paint(placed.page()), Paint(engine));
      const Rect at = *engine.layout().BorderBox(*engine.Get(u"pic"));
      EXPECT_EQ(placed.page().Hit(at.x + 1, at.y + 1), "pic");
      EXPECT_EQ(engine.Hit(at.x + 1, at.y + 1), "pic");
      // Moved, it is made by the engine where the engine puts it.
      SetInlineStyleProperty(*placed.page().Get(u"pic"), u"top", u"4px");
      SetInlineStyleProperty(*engine.Get(u"pic"), u"top", u"4px");
      placed.Relayout();
      engine.Relayout();
      EXPECT_EQ(placed.page().Box(u"pic"), engine.Box(u"pic"));
      EXPECT_EQ(Paint(placed.page()), Paint(engine));
    }
  }
}

// What a press costs on a page of buttons: the pictures and the text's
// colour are only painted again, and the text's new weight lays out its
// button alone; the page is laid out whole only for what moves outside a
// button. The area reported is the button's.
TEST(LayoutFollowingChanges, APressLaysOutItsButtonAlone) {
  FollowingPage following(kButtons, [](TestImages& images) {
    images.Add(u"up.png", 70, 40);
    images.Add(u"down.png", 70, 40);
  });
  LayoutPage& page = following.page();
  following.Relayout();
  const LiteTree::Counters before = page.layout().counters();

  SetInlineStyleProperty(*page.Get(u"b1_img_1"), u"visibility", u"inherit");
  SetInlineStyleProperty(*page.Get(u"b1_img"), u"visibility", u"hidden");
  SetInlineStyleProperty(*page.Get(u"b1_txt"), u"color", u"#ff0000");
  EXPECT_EQ(following.Relayout(), (Rect{10, 10, 70, 40}));
  EXPECT_EQ(page.layout().counters().renders, before.renders);
  EXPECT_EQ(page.layout().counters().boxRenders, before.boxRenders);

  page.Get(u"b1_txt")->SetAttribute(u"class", u"down");
  const Rect area = following.Relayout();
  EXPECT_FALSE(area.IsEmpty());
  EXPECT_EQ(area.Union(Rect{10, 10, 70, 40}), (Rect{10, 10, 70, 40})) << ToString(area);
  EXPECT_EQ(page.layout().counters().renders, before.renders);
  EXPECT_EQ(page.layout().counters().boxRenders, before.boxRenders + 1);

  SetInlineStyleProperty(*page.Get(u"b1"), u"left", u"20px");
  following.Relayout();
  EXPECT_EQ(page.layout().counters().renders, before.renders + 1);
  EXPECT_EQ(page.layout().counters().fullBuilds, before.fullBuilds);
}

// A page of thousands of elements (a page of buttons, each with its cells)
// gets its tables of elements at their size at once: no table is grown
// step by step at its first layout, nor at a later one that makes the
// whole page anew.
TEST(LayoutUpdate, ALargePageGrowsNoTableStepByStep) {
  std::string html = "<html><body>";
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    html += "<div id=b" + n + " style=\"position:absolute;left:" + std::to_string(i % 700) +
            "px;top:0px;width:70px;height:40px\"><img style=\"position:absolute\"><div>Button " + n +
            "</div></div>";
  }
  LayoutPage page(html + "</body></html>");
  page.Relayout();
  EXPECT_EQ(page.layout().counters().fullBuilds, 1);
  EXPECT_EQ(page.layout().counters().tableRehashes, 0u);
  EXPECT_EQ(page.Box(u"b2999"), "199,0 70x40");
  SetInlineStyleProperty(*page.doc().body(), u"font-size", u"20px");
  page.Relayout();
  EXPECT_EQ(page.layout().counters().fullBuilds, 2);
  EXPECT_EQ(page.layout().counters().tableRehashes, 0u);
  EXPECT_EQ(page.Box(u"b2999"), "199,0 70x40");
}

// Buttons laid out again in place one after another, as each gang of a
// page asks where it is after the one before built its parts, make the
// painting order once, when it is next needed, and paint as a fresh
// layout does. Each made it again, the whole page's.
TEST(LayoutFollowingChanges, LayoutsInPlaceMakeThePaintingOrderOnceWhenItIsNeeded) {
  FollowingPage following(kButtons, [](TestImages& images) {
    images.Add(u"up.png", 70, 40);
    images.Add(u"down.png", 70, 40);
  });
  LayoutPage& page = following.page();
  following.Relayout();
  page.layout().HitTest(Point{15, 15});
  const size_t builds = page.layout().orderBuilds();
  const int renders = page.layout().counters().renders;
  for (const char16_t* id : {u"b1", u"b2", u"inner"}) {
    SetInlineStyleProperty(*page.Get(id), u"font-size", u"20px");
    following.Relayout();
  }
  EXPECT_EQ(page.layout().counters().renders, renders);
  EXPECT_EQ(page.layout().orderBuilds(), builds);
  Fresh fresh(page);
  EXPECT_EQ(Paint(page), fresh.Paint());
  EXPECT_EQ(page.layout().HitTest(Point{45, 25}), fresh.layout.HitTest(Point{45, 25}));
  EXPECT_EQ(page.layout().orderBuilds(), builds + 1);
}

}  // namespace
}  // namespace platform::html::test
