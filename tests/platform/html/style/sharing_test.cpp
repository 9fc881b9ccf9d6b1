// Elements alike in what their style depends on share one style object;
// elements that differ in any of it get their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/style/inline_style.h"
#include "platform/html/style/style_resolver.h"
#include "style_test_util.h"

namespace platform::html {
namespace {

using test::Add;
using test::AddStyle;
using test::Attrs;

constexpr char16_t kSheet[] =
    u".cell { position: absolute; width: 70px; color: #e0e0e0 }"
    u".red { color: red }"
    u"[data-x=\"1\"] { width: 10px }"
    u"span:first-child { font-weight: bold }"
    u".panel > .cell { height: 5px }";

// A panel page as generated pages make them: many absolutely placed cells
// that differ only in their place, each with an image and a label.
TEST(StyleSharingTest, AlikeElementsShareTheirStyle) {
  test::Page page;
  AddStyle(*page.head, kSheet);
  for (int i = 0; i < 200; ++i) {
    const std::u16string place = FromUtf8("left:" + std::to_string(i % 4 * 80) + "px; top: 0px");
    Element* cell = Add(*page.body, u"div", {{u"class", u"cell"}, {u"style", place}});
    Add(*cell, u"img", {{u"src", u"up.png"}, {u"style", u"position: absolute; left: 0px"}});
    Add(*Add(*cell, u"span"), u"b");
  }
  StyleResolver resolver(page.doc);
  resolver.ResolveAll();
  const StyleResolver::Counts counts = resolver.counts();
  EXPECT_EQ(counts.elements, 4u + 200 * 4);
  // html, head, style and body; four places of cells; and one each for the
  // images, labels and bold texts, whatever cell holds them.
  EXPECT_EQ(counts.cascades, 4u + 4 + 3);
  EXPECT_EQ(counts.styles, 4u + 4 + 3);

  const std::vector<Element*> all = page.doc->AllElements();
  Element* cell0 = page.body->children()[0]->AsElement();
  Element* cell4 = page.body->children()[4]->AsElement();
  Element* cell5 = page.body->children()[5]->AsElement();
  EXPECT_EQ(&resolver.Style(*cell0), &resolver.Style(*cell4));
  EXPECT_NE(&resolver.Style(*cell0), &resolver.Style(*cell5));
  EXPECT_EQ(resolver.Style(*cell5).left, Length::Px(80));
  EXPECT_EQ(&resolver.Style(*cell0->firstChild()->AsElement()),
            &resolver.Style(*cell5->firstChild()->AsElement()));
  EXPECT_EQ(resolver.SharedStyle(*cell0), resolver.SharedStyle(*cell4));
}

// What a test can tell apart of a computed style.
std::string Describe(const ComputedStyle& s) {
  auto length = [](const Length& l) {
    return std::to_string(static_cast<int>(l.kind)) + ":" + std::to_string(l.value);
  };
  return "display " + std::to_string(static_cast<int>(s.display)) + " position " +
         std::to_string(static_cast<int>(s.position)) + " left " + length(s.left) + " top " + length(s.top) +
         " width " + length(s.width) + " height " + length(s.height) + " color " + std::to_string(s.color.r) +
         "," + std::to_string(s.color.g) + "," + std::to_string(s.color.b) + " font " +
         std::to_string(s.fontSize) + "/" + std::to_string(s.fontWeight);
}

// Two elements made by `make` on one page: whether they may share their
// style.
struct PairCase {
  const char* what;
  std::function<std::pair<ComPtr<Element>, ComPtr<Element>>(test::Page&)> make;
  bool shared;
};

TEST(StyleSharingTest, OnlyWhatTheStyleDependsOnDecides) {
  using Pair = std::pair<ComPtr<Element>, ComPtr<Element>>;
  const PairCase cases[] = {
      {"same class and inline style",
       [](test::Page& p) {
         return Pair(Add(*p.body, u"div", {{u"class", u"cell"}, {u"style", u"top: 1px"}}),
                     Add(*p.body, u"div", {{u"class", u"cell"}, {u"style", u"top: 1px"}}));
       },
       true},
      {"another inline style",
       [](test::Page& p) {
         return Pair(Add(*p.body, u"div", {{u"class", u"cell"}, {u"style", u"top: 1px"}}),
                     Add(*p.body, u"div", {{u"class", u"cell"}, {u"style", u"top: 2px"}}));
       },
       false},
      {"another class",
       [](test::Page& p) {
         return Pair(Add(*p.body, u"div", {{u"class", u"cell"}}),
                     Add(*p.body, u"div", {{u"class", u"cell red"}}));
       },
       false},
      {"an attribute a selector reads",
       [](test::Page& p) {
         return Pair(Add(*p.body, u"div", {{u"data-x", u"2"}}), Add(*p.body, u"div", {{u"data-x", u"1"}}));
       },
       false},
      {"an attribute no selector reads",
       [](test::Page& p) {
         return Pair(Add(*p.body, u"div", {{u"title", u"a"}}), Add(*p.body, u"div", {{u"title", u"b"}}));
       },
       true},
      {"the place among siblings",
       [](test::Page& p) {
         Element* parent = Add(*p.body, u"div");
         Element* first = Add(*parent, u"span");
         return Pair(first, Add(*parent, u"span"));
       },
       false},
      {"the parent a selector names",
       [](test::Page& p) {
         Element* panel = Add(*p.body, u"div", {{u"class", u"panel"}});
         return Pair(Add(*p.body, u"div", {{u"class", u"cell"}}), Add(*panel, u"div", {{u"class", u"cell"}}));
       },
       false},
      {"presentational attributes",
       [](test::Page& p) {
         return Pair(Add(*p.body, u"img", {{u"width", u"10"}}), Add(*p.body, u"img", {{u"width", u"20"}}));
       },
       false},
      {"presentational attributes that mean the same",
       [](test::Page& p) {
         return Pair(Add(*p.body, u"img", {{u"width", u"10"}}), Add(*p.body, u"img", {{u"width", u" 10px"}}));
       },
       true},
      {"parents that pass down different values",
       [](test::Page& p) {
         Element* a = Add(*p.body, u"div", {{u"style", u"font-size: 10px"}});
         Element* b = Add(*p.body, u"div", {{u"style", u"font-size: 12px"}});
         return Pair(Add(*a, u"span", {{u"style", u"width: 2em"}}),
                     Add(*b, u"span", {{u"style", u"width: 2em"}}));
       },
       false},
      {"parents that differ only in what they keep",
       [](test::Page& p) {
         Element* a = Add(*p.body, u"div", {{u"style", u"position: absolute; left: 1px"}});
         Element* b = Add(*p.body, u"div", {{u"style", u"position: absolute; left: 2px"}});
         return Pair(Add(*a, u"span", {{u"class", u"red"}}), Add(*b, u"span", {{u"class", u"red"}}));
       },
       true},
      {"a value that inherits explicitly",
       [](test::Page& p) {
         Element* a = Add(*p.body, u"div", {{u"style", u"left: 1px"}});
         Element* b = Add(*p.body, u"div", {{u"style", u"left: 2px"}});
         return Pair(Add(*a, u"span", {{u"style", u"left: inherit"}}),
                     Add(*b, u"span", {{u"style", u"left: inherit"}}));
       },
       false},
      {"an inherited value that inherits explicitly",
       [](test::Page& p) {
         Element* a = Add(*p.body, u"div", {{u"style", u"left: 1px"}});
         Element* b = Add(*p.body, u"div", {{u"style", u"left: 2px"}});
         return Pair(Add(*a, u"img", {{u"style", u"visibility: inherit; position: absolute"}}),
                     Add(*b, u"img", {{u"style", u"visibility: inherit; position: absolute"}}));
       },
       true},
      {"an inherited value that inherits explicitly from parents that differ in it",
       [](test::Page& p) {
         Element* a = Add(*p.body, u"div", {{u"style", u"visibility: hidden"}});
         Element* b = Add(*p.body, u"div", {{u"style", u"font-weight: bold"}});
         return Pair(Add(*a, u"span", {{u"style", u"visibility: inherit; font-weight: inherit"}}),
                     Add(*b, u"span", {{u"style", u"visibility: inherit; font-weight: inherit"}}));
       },
       false},
      {"an element outside the tree",
       [](test::Page& p) { return Pair(Add(*p.body, u"span"), p.doc->CreateElement(u"span")); }, false},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::Page page;
    AddStyle(*page.head, kSheet);
    auto [a, b] = c.make(page);
    StyleResolver resolver(page.doc);
    const ComputedStyle& styleA = resolver.Style(*a);
    const ComputedStyle& styleB = resolver.Style(*b);
    EXPECT_EQ(&styleA == &styleB, c.shared);
    // Each has what it would have had without the other.
    StyleResolver onlyB(page.doc);
    EXPECT_EQ(Describe(styleB), Describe(onlyB.Style(*b)));
    if (!c.shared) {
      EXPECT_NE(Describe(styleA), Describe(styleB));
    }
  }
}

// After a change the styles follow it, shared or not.
TEST(StyleSharingTest, ChangesReachElementsThatSharedAStyle) {
  test::Page page;
  AddStyle(*page.head, kSheet);
  Element* parentA = Add(*page.body, u"div", {{u"class", u"cell"}});
  Element* parentB = Add(*page.body, u"div", {{u"class", u"cell"}});
  Element* a = Add(*parentA, u"span", {{u"class", u"x"}});
  Element* b = Add(*parentB, u"span", {{u"class", u"x"}});
  StyleResolver resolver(page.doc);
  ASSERT_EQ(&resolver.Style(*a), &resolver.Style(*b));

  b->SetAttribute(u"class", u"x red");  // a selector reads it
  resolver.Invalidate();
  EXPECT_EQ(resolver.Style(*a).color, css::Color::Rgb(0xe0e0e0));
  EXPECT_EQ(resolver.Style(*b).color, css::Color::Rgb(0xff0000));

  parentA->SetAttribute(u"style", u"color: #000001");  // the parent passes down another colour
  resolver.Invalidate();
  EXPECT_EQ(resolver.Style(*a).color, css::Color::Rgb(0x000001));
  EXPECT_EQ(resolver.Style(*b).color, css::Color::Rgb(0xff0000));

  resolver.StyleSheets()[0].sheet->rules()[0].style->SetProperty(u"color", u"#000002");  // the sheet
  parentA->RemoveAttribute(u"style");
  b->SetAttribute(u"class", u"x");
  resolver.Invalidate();
  EXPECT_EQ(resolver.Style(*a).color, css::Color::Rgb(0x000002));
  EXPECT_EQ(&resolver.Style(*a), &resolver.Style(*b));
}

// A change of the tree keeps what is shared: only the cascades of what
// changed are worked out again, and every element still gets the style a
// resolver made afresh gives it, even when the sheets themselves change.
TEST(StyleSharingTest, TreeChangesReuseWhatIsSharedAndStayRight) {
  test::Page page;
  Element* sheet = AddStyle(*page.head, kSheet);
  Element* panel = Add(*page.body, u"div", {{u"class", u"panel"}});
  std::vector<Element*> cells;
  for (int i = 0; i < 20; ++i) {
    Element* cell = Add(*panel, u"div", {{u"class", u"cell"}, {u"style", u"top: 0px"}});
    Add(*Add(*cell, u"span"), u"b");
    cells.push_back(cell);
  }
  StyleResolver resolver(page.doc);
  resolver.ResolveAll();

  struct Change {
    const char* what;
    std::function<void()> apply;
    size_t cascadesMade;  // anew for the change; -1: any number
  };
  const size_t kAny = static_cast<size_t>(-1);
  const Change changes[] = {
      {"a text changes", [&] { cells[3]->firstChild()->firstChild()->AsElement()->SetTextContent(u"x"); }, 0},
      {"one cell moves to a new place", [&] { cells[3]->SetAttribute(u"style", u"top: 9px"); }, 1},
      {"...and back", [&] { cells[3]->SetAttribute(u"style", u"top: 0px"); }, 0},
      {"a class a selector reads", [&] { cells[4]->SetAttribute(u"class", u"cell red"); }, 1},
      {"an attribute a selector reads", [&] { cells[5]->SetAttribute(u"data-x", u"1"); }, 1},
      {"a first child removed", [&] { cells[6]->RemoveChild(cells[6]->firstChild()); }, 0},
      {"a cell taken out of the panel", [&] { page.body->AppendChild(cells[7]); }, 1},
      {"the sheet's text", [&] { sheet->SetTextContent(u".cell { color: #000003 }"); }, kAny},
      {"a second sheet", [&] { AddStyle(*page.head, u".red { width: 3px }"); }, kAny},
      {"the first sheet removed", [&] { page.head->RemoveChild(sheet); }, kAny},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const size_t before = resolver.counts().cascadesMade;
    change.apply();
    resolver.InvalidateElements();
    resolver.ResolveAll();
    if (change.cascadesMade != kAny) {
      EXPECT_EQ(resolver.counts().cascadesMade - before, change.cascadesMade);
    }
    StyleResolver fresh(page.doc);
    for (Element* element : page.doc->AllElements()) {
      EXPECT_EQ(Describe(resolver.Style(*element)), Describe(fresh.Style(*element)));
    }
  }
}

// The hints of presentational attributes are worked out once per set of
// the attribute values they come from, however many elements carry them
// and however often the elements are styled again; elements of other
// kinds or with other values still get their own.
TEST(StyleSharingTest, PresentationalHintsAreMadeOncePerAttributeValues) {
  test::Page page;
  std::vector<Element*> images;
  for (int i = 0; i < 50; ++i) {
    const std::u16string place = FromUtf8("position: absolute; left: " + std::to_string(i) + "px");
    images.push_back(Add(*page.body, u"img", {{u"width", u"16"}, {u"height", u"8"}, {u"style", place}}));
  }
  const Attrs same = {{u"align", u"center"}, {u"bgcolor", u"#102030"}, {u"width", u"7"}, {u"height", u"3"}};
  std::vector<Element*> others = {Add(*page.body, u"div", same), Add(*page.body, u"td", same),
                                  Add(*page.body, u"p", same), Add(*page.body, u"tr", same),
                                  Add(*page.body, u"table", same)};
  StyleResolver resolver(page.doc);
  resolver.ResolveAll();
  EXPECT_EQ(resolver.counts().hintsMade, 1u + others.size());
  resolver.InvalidateElements();
  resolver.ResolveAll();
  EXPECT_EQ(resolver.counts().hintsMade, 1u + others.size());

  images[3]->SetAttribute(u"width", u"20");
  resolver.InvalidateElements();
  resolver.ResolveAll();
  EXPECT_EQ(resolver.counts().hintsMade, 2u + others.size());
  EXPECT_EQ(resolver.Style(*images[3]).width, Length::Px(20));
  EXPECT_EQ(resolver.Style(*images[4]).width, Length::Px(16));
  EXPECT_EQ(resolver.Style(*images[4]).height, Length::Px(8));

  // What each element is given is what a resolver that saw no other gives.
  for (Element* element : others) {
    SCOPED_TRACE(ToUtf8(element->localName()));
    StyleResolver fresh(page.doc);
    for (std::u16string_view name : {u"text-align", u"background-color", u"width", u"height"}) {
      EXPECT_EQ(resolver.CascadedValue(*element, name), fresh.CascadedValue(*element, name)) << ToUtf8(name);
    }
    EXPECT_EQ(Describe(resolver.Style(*element)), Describe(fresh.Style(*element)));
  }
}

// Style attributes that differ only in characters past ASCII (where a
// key kept in fewer bytes could mix them up) give each element its own.
TEST(StyleSharingTest, StyleTextsPastAsciiAreToldApart) {
  test::Page page;
  const std::u16string texts[] = {u"font-family: a\u00e9", u"font-family: a\u0100",
                                  u"font-family: a\u00ff\u00e9", u"font-family: a\xd800",
                                  u"font-family: a\xdc00"};
  std::vector<Element*> elements;
  for (const std::u16string& text : texts) elements.push_back(Add(*page.body, u"div", {{u"style", text}}));
  StyleResolver resolver(page.doc);
  resolver.Style(*page.head);
  resolver.Style(*page.body);
  const size_t pageCascades = resolver.counts().cascades;
  for (size_t i = 0; i < elements.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(resolver.CascadedValue(*elements[i], u"font-family"), texts[i].substr(13));
    EXPECT_EQ(resolver.Style(*elements[i]).fontFamilies, std::vector<std::u16string>{texts[i].substr(13)});
  }
  EXPECT_EQ(resolver.counts().cascades, pageCascades + elements.size());
}

// One set of cascaded values made into a style under many parents that
// differ in what it takes from them: each element gets its own parent's.
TEST(StyleSharingTest, OneCascadeUnderManyParents) {
  test::Page page;
  std::vector<Element*> children;
  for (int i = 0; i < 40; ++i) {
    Element* parent = Add(*page.body, u"div", {{u"style", FromUtf8("left: " + std::to_string(i) + "px")}});
    children.push_back(Add(*parent, u"span", {{u"style", u"left: inherit"}}));
  }
  StyleResolver resolver(page.doc);
  resolver.Style(*page.head);
  resolver.Style(*page.body);
  const size_t pageStyles = resolver.counts().styles;
  for (int round = 0; round < 2; ++round) {
    resolver.InvalidateElements();
    for (size_t i = children.size(); i-- > 0;) {
      EXPECT_EQ(resolver.Style(*children[i]).left, Length::Px(static_cast<float>(i)));
    }
  }
  EXPECT_EQ(resolver.counts().styles, pageStyles + 2 * children.size());
}

// A box moved to ever new places leaves styles no element uses: they do
// not pile up for as long as the page lives.
TEST(StyleSharingTest, StylesLeftBehindByChangesDoNotPileUp) {
  test::Page page;
  AddStyle(*page.head, kSheet);
  Element* mover = Add(*page.body, u"div", {{u"class", u"cell"}});
  for (int i = 0; i < 10; ++i) Add(*page.body, u"div", {{u"class", u"cell"}});
  StyleResolver resolver(page.doc);
  size_t most = 0;
  for (int top = 0; top < 3000; ++top) {
    mover->SetAttribute(u"style", FromUtf8("top: " + std::to_string(top) + "px"));
    resolver.InvalidateElements();
    resolver.ResolveAll();
    most = std::max(most, resolver.counts().cascades);
  }
  EXPECT_LT(most, 1000u);
  EXPECT_EQ(resolver.Style(*mover).top, Length::Px(2999));
}

// An element whose style attribute changed (each button of a page writes
// its marks into its own once it is built) lets go of the cascade of its
// old text when no other element has it; a cascade other elements still
// have stays theirs, and what explicitly inherits from a parent whose
// cascade went follows the parent's new style.
TEST(StyleSharingTest, CascadesOfChangedStyleAttributesGo) {
  test::Page page;
  // Rules that match by the element alone: a change is followed element
  // by element.
  AddStyle(*page.head, u".cell { position: absolute; width: 70px; color: #e0e0e0 }");
  constexpr int kCells = 60;
  std::vector<Element*> cells;
  for (int i = 0; i < kCells; ++i) {
    const std::u16string place = FromUtf8("left:" + std::to_string(i) + "px; top: 0px");
    Element* cell = Add(*page.body, u"div", {{u"class", u"cell"}, {u"style", place}});
    Add(*cell, u"span", {{u"style", u"color: inherit; width: inherit"}});
    cells.push_back(cell);
  }
  Element* twin = Add(*page.body, u"div", {{u"class", u"cell"}, {u"style", u"left:0px; top: 0px"}});
  StyleResolver resolver(page.doc);
  test::ForwardChanges forward(resolver);
  page.doc->SetObserver(&forward);
  resolver.ResolveAll();
  const size_t before = resolver.counts().cascades;
  for (int i = 0; i < kCells; ++i) {
    cells[static_cast<size_t>(i)]->SetAttribute(
        u"style", FromUtf8("left:" + std::to_string(i) + "px; top: 0px; width: " + std::to_string(i + 1) +
                           "px; overflow: hidden"));
    resolver.ResolveAll();
  }
  // Each cell's new text in place of its old one, but the first cell's
  // old one, which the twin keeps.
  EXPECT_EQ(resolver.counts().cascades, before + 1);
  EXPECT_EQ(resolver.Style(*twin).left, Length::Px(0));
  EXPECT_EQ(resolver.Style(*twin).width, Length::Px(70));
  for (int i = 0; i < kCells; ++i) {
    const Element& cell = *cells[static_cast<size_t>(i)];
    EXPECT_EQ(resolver.Style(cell).width, Length::Px(static_cast<float>(i + 1))) << i;
    EXPECT_EQ(resolver.Style(*cell.firstChild()->AsElement()).width, Length::Px(static_cast<float>(i + 1)))
        << i;
  }
  page.doc->SetObserver(nullptr);
}

// Each element's own style attribute (a button's place, text and marks) is
// read into its cascade once; its block keeps no expanded copy beside it,
// while the sheet's rules, read for every element, keep theirs. Shorthands
// and important declarations still reach the style.
TEST(StyleSharingTest, StyleAttributesKeepNoExpandedCopy) {
  test::Page page;
  AddStyle(*page.head, kSheet);
  std::vector<Element*> cells;
  for (int i = 0; i < 50; ++i) {
    const std::u16string own =
        FromUtf8("left:" + std::to_string(i) + "px; margin: 3px 4px; color: blue !important");
    cells.push_back(Add(*page.body, u"div", {{u"class", u"cell red"}, {u"style", own}}));
  }
  StyleResolver resolver(page.doc);
  resolver.ResolveAll();
  for (int i = 0; i < 50; ++i) {
    const Element& cell = *cells[static_cast<size_t>(i)];
    EXPECT_FALSE(SharedInlineStyle(cell)->KeepsExpanded()) << i;
    EXPECT_EQ(resolver.Style(cell).left, Length::Px(static_cast<float>(i)));
    EXPECT_EQ(resolver.Style(cell).margin.left, Length::Px(4));
    EXPECT_EQ(resolver.Style(cell).color, css::Color::Rgb(0x0000ff));
  }
  // A change of one element's style is read as well as the first.
  cells[7]->SetAttribute(u"style", u"left: 70px; margin: 1px");
  resolver.InvalidateElements();
  resolver.ResolveAll();
  EXPECT_EQ(resolver.Style(*cells[7]).left, Length::Px(70));
  EXPECT_EQ(resolver.Style(*cells[7]).margin.top, Length::Px(1));
  EXPECT_FALSE(SharedInlineStyle(*cells[7])->KeepsExpanded());
}

}  // namespace
}  // namespace platform::html
