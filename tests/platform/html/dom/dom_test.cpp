#include "platform/html/dom/dom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/html/dom/work_counts.h"

namespace platform::html {
namespace {

// Nodes in a tree and their document hold each other until the page is
// torn down; a test tears its documents down the same way.
struct Teardown {
  std::vector<ComPtr<Document>> docs;
  ComPtr<Document> Make() {
    docs.push_back(Document::Create());
    return docs.back();
  }
  ~Teardown() {
    for (auto& d : docs) d->Clear();
  }
};

struct Recorder : MutationObserver {
  struct Entry {
    Node* node;
    Change what;
    std::u16string name;
  };
  std::vector<Entry> log;
  void NodeChanged(Node& node, Change what, std::u16string_view name) override {
    log.push_back({&node, what, std::u16string(name)});
  }
};

TEST(DomTest, NamesKeepTheirSpellingAndMatchWithoutCase) {
  Teardown pages;
  ComPtr<Document> doc = pages.Make();
  ComPtr<Element> e = doc->CreateElement(u"LumiVane:Button");
  EXPECT_EQ(e->qualifiedName(), u"LumiVane:Button");
  EXPECT_EQ(e->prefix(), u"lumivane");
  EXPECT_EQ(e->localName(), u"button");
  EXPECT_EQ(e->tagName(), u"BUTTON");
  EXPECT_FALSE(e->Is(u"button"));  // a namespaced tag is not the HTML element

  e->SetAttribute(u"upImage", u"a.gif");
  e->SetAttribute(u"ID", u"b1");
  e->SetAttribute(u"upimage", u"b.gif");  // same attribute, other case
  ASSERT_EQ(e->attributes().size(), 2u);
  EXPECT_EQ(e->attributes()[0].name, u"upImage");
  EXPECT_EQ(e->attributes()[0].value, u"b.gif");
  EXPECT_EQ(e->id(), u"b1");
  EXPECT_TRUE(e->RemoveAttribute(u"UPIMAGE"));
  EXPECT_FALSE(e->HasAttribute(u"upImage"));

  // Elements of one name share its texts; a name in other letter case is
  // a name of its own.
  ComPtr<Element> twin = doc->CreateElement(u"LumiVane:Button");
  ComPtr<Element> other = doc->CreateElement(u"lumivane:button");
  EXPECT_EQ(&twin->qualifiedName(), &e->qualifiedName());
  EXPECT_EQ(&twin->localName(), &e->localName());
  EXPECT_EQ(other->qualifiedName(), u"lumivane:button");
  EXPECT_NE(&other->qualifiedName(), &e->qualifiedName());
  EXPECT_EQ(other->localName(), u"button");
}

TEST(DomTest, MovingNodesKeepsOneParentAndRefusesCycles) {
  Teardown pages;
  ComPtr<Document> doc = pages.Make();
  ComPtr<Element> a = doc->CreateElement(u"div");
  ComPtr<Element> b = doc->CreateElement(u"div");
  ComPtr<Element> c = doc->CreateElement(u"span");
  ASSERT_TRUE(doc->AppendChild(a));
  ASSERT_TRUE(a->AppendChild(b));
  ASSERT_TRUE(a->AppendChild(c));
  ASSERT_TRUE(b->AppendChild(c));  // moves c from a into b
  EXPECT_EQ(a->children().size(), 1u);
  EXPECT_EQ(c->parent(), b.Get());
  EXPECT_FALSE(c->AppendChild(a));  // an ancestor
  EXPECT_FALSE(a->AppendChild(a));
  ComPtr<Document> other = pages.Make();
  EXPECT_FALSE(a->AppendChild(other->CreateElement(u"p")));
  ASSERT_TRUE(a->InsertBefore(c, b));
  EXPECT_EQ(a->firstChild(), c.Get());
  EXPECT_EQ(c->nextSibling(), b.Get());
}

// A walk along a node's children from sibling to sibling (as script and
// the editor walk a page) looks at each child once, also after the list
// changed; each step looked through the siblings before it, a page of
// 20,000 elements walked in 400 million steps.
TEST(DomTest, AWalkAlongSiblingsGrowsWithTheirNumber) {
  Teardown pages;
  ComPtr<Document> doc = pages.Make();
  auto walk = [&](size_t count) {
    ComPtr<Element> parent = doc->CreateElement(u"body");
    for (size_t i = 0; i < count; ++i) parent->AppendChild(doc->CreateElement(u"div"));
    // A change in the middle: what was found before may have moved.
    parent->InsertBefore(doc->CreateElement(u"p"), parent->children()[count / 2].Get());
    const uint64_t before = ThreadWorkCounts().nodesVisited;
    size_t seen = 0;
    for (Node* n = parent->firstChild(); n; n = n->nextSibling()) ++seen;
    for (Node* n = parent->lastChild(); n; n = n->previousSibling()) ++seen;
    EXPECT_EQ(seen, 2 * (count + 1));
    return ThreadWorkCounts().nodesVisited - before;
  };
  const uint64_t small = walk(500);
  const uint64_t large = walk(2000);
  EXPECT_LE(large, 4.5 * std::max<uint64_t>(small, 500)) << small << " then " << large;
}

TEST(DomTest, RemovedNodesStayValidForTheirHolders) {
  Teardown pages;
  ComPtr<Document> doc = pages.Make();
  ComPtr<Element> held;
  {
    ComPtr<Element> a = doc->CreateElement(u"div");
    doc->AppendChild(a);
    held = doc->CreateElement(u"img");
    a->AppendChild(held);
    a->SetTextContent(u"x");  // replaces the image
  }
  EXPECT_EQ(held->parent(), nullptr);
  EXPECT_EQ(&held->document(), doc.Get());
  doc->Clear();
  EXPECT_TRUE(doc->children().empty());
  EXPECT_EQ(&held->document(), doc.Get());  // still holds its document
}

TEST(DomTest, ObserverHearsChangesButNotUnchangedValues) {
  Teardown pages;
  ComPtr<Document> doc = pages.Make();
  Recorder rec;
  doc->SetObserver(&rec);
  ComPtr<Element> a = doc->CreateElement(u"div");
  doc->AppendChild(a);
  a->SetAttribute(u"class", u"x");
  a->SetAttribute(u"CLASS", u"x");  // unchanged: no news
  a->SetTextContent(u"hi");
  static_cast<Text*>(a->firstChild())->SetData(u"ho");
  ASSERT_EQ(rec.log.size(), 4u);
  EXPECT_EQ(rec.log[0].what, Change::kChildren);
  EXPECT_EQ(rec.log[1].what, Change::kAttribute);
  EXPECT_EQ(rec.log[1].name, u"class");
  EXPECT_EQ(rec.log[2].node, a.Get());
  EXPECT_EQ(rec.log[3].what, Change::kText);
  doc->SetObserver(nullptr);
}

// Each data a text or comment holds has a count of its own in its
// document: set, or put back by undo, it gets a new one; set to what it
// holds, it keeps its own.
TEST(DomTest, EveryDataOfATextHasACountOfItsOwn) {
  Teardown pages;
  ComPtr<Document> doc = pages.Make();
  ComPtr<Text> a = doc->CreateTextNode(u"same");
  ComPtr<Text> b = doc->CreateTextNode(u"same");
  ComPtr<Comment> c = doc->CreateComment(u"same");
  EXPECT_NE(a->dataVersion(), b->dataVersion());
  EXPECT_NE(b->dataVersion(), c->dataVersion());
  const uint64_t first = a->dataVersion();
  a->SetData(u"same");  // unchanged
  EXPECT_EQ(a->dataVersion(), first);
  a->SetData(u"other");
  const uint64_t second = a->dataVersion();
  EXPECT_NE(second, first);
  EXPECT_NE(second, b->dataVersion());
  EXPECT_NE(second, c->dataVersion());
  std::u16string back = u"same";
  a->SwapDataForUndo(back);
  EXPECT_EQ(a->data(), u"same");
  EXPECT_NE(a->dataVersion(), first);
  EXPECT_NE(a->dataVersion(), second);
  ComPtr<Text> later = doc->CreateTextNode(u"same");
  EXPECT_NE(later->dataVersion(), a->dataVersion());
}

TEST(DomTest, DeepTreesAreWalkedAndFreedWithoutRecursion) {
  Teardown pages;
  ComPtr<Document> doc = pages.Make();
  // Built from the bottom up, so that each insertion is cheap.
  ComPtr<Element> top = doc->CreateElement(u"div");
  top->SetTextContent(u"deep");
  for (int i = 0; i < 200000; ++i) {
    ComPtr<Element> e = doc->CreateElement(u"div");
    e->AppendChild(top);
    top = e;
  }
  EXPECT_EQ(top->TextContent(), u"deep");
  top.Reset();  // the whole chain goes here
}

TEST(DomTest, LookupsFollowTreeOrder) {
  Teardown pages;
  ComPtr<Document> doc = pages.Make();
  ComPtr<Element> html = doc->CreateElement(u"html");
  ComPtr<Element> body = doc->CreateElement(u"BODY");
  doc->AppendChild(html);
  html->AppendChild(doc->CreateElement(u"head"));
  html->AppendChild(body);
  ComPtr<Element> first = doc->CreateElement(u"div");
  ComPtr<Element> second = doc->CreateElement(u"div");
  first->SetAttribute(u"id", u"x");
  second->SetAttribute(u"id", u"x");
  body->AppendChild(first);
  body->AppendChild(second);
  EXPECT_EQ(doc->body(), body.Get());
  EXPECT_EQ(doc->GetElementById(u"x"), first.Get());
  EXPECT_EQ(doc->GetElementById(u"X"), nullptr);
  EXPECT_EQ(doc->AllElements().size(), 5u);
  first->SetAttribute(u"class", u" a  Big\tb ");
  EXPECT_EQ(first->classList().size(), 3u);
  EXPECT_TRUE(first->HasClass(u"big"));
}

// What a walk of the tree finds: the elements whose id (or name) is `name`,
// in tree order.
std::vector<Element*> WalkNamed(Document& doc, std::u16string_view name, bool idOnly) {
  std::vector<Element*> out;
  doc.Walk([&](Node& n) {
    if (Element* e = n.AsElement()) {
      const Attribute* id = e->FindAttribute(u"id");
      const Attribute* nm = e->FindAttribute(u"name");
      if ((id && id->value == name) || (!idOnly && nm && nm->value == name)) out.push_back(e);
    }
    return true;
  });
  return out;
}

// The document's index of ids and names answers as a walk of the tree
// would after every kind of change: nodes in and out (moved, replaced,
// swapped back by undo), ids and names set, changed, removed and swapped
// back, elements built apart and then put in, duplicates in tree order.
TEST(DomTest, TheIndexOfIdsAndNamesFollowsEveryChange) {
  Teardown pages;
  ComPtr<Document> doc = pages.Make();
  ComPtr<Element> html = doc->CreateElement(u"html");
  ComPtr<Element> body = doc->CreateElement(u"body");
  doc->AppendChild(html);
  html->AppendChild(body);
  ComPtr<Element> a = doc->CreateElement(u"div");
  ComPtr<Element> b = doc->CreateElement(u"div");
  ComPtr<Element> c = doc->CreateElement(u"span");
  ComPtr<Element> d = doc->CreateElement(u"img");
  const std::u16string names[] = {u"x", u"y", u"z", u"w"};
  auto check = [&](const char* step) {
    for (const auto& name : names) {
      const std::vector<Element*> byId = WalkNamed(*doc, name, true);
      EXPECT_EQ(doc->GetElementById(name), byId.empty() ? nullptr : byId.front()) << step;
      EXPECT_EQ(doc->ElementsNamed(name), WalkNamed(*doc, name, false)) << step;
    }
  };
  const struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"ids set on elements outside the tree",
       [&] { a->SetAttribute(u"id", u"x"), c->SetAttribute(u"ID", u"y"); }},
      {"a subtree put in", [&] { a->AppendChild(c), body->AppendChild(a); }},
      {"a parsed attribute on a connected element",
       [&] {
         body->AppendParsedAttribute(Attribute{u"name", u"z"});
       }},
      {"a duplicate before the first", [&] { b->SetAttribute(u"id", u"x"), body->InsertBefore(b, a); }},
      {"a name that is another's id", [&] { d->SetAttribute(u"name", u"x"), c->AppendChild(d); }},
      {"an id changed", [&] { a->SetAttribute(u"id", u"w"); }},
      {"an id removed", [&] { b->RemoveAttribute(u"id"); }},
      {"moved within the tree", [&] { body->AppendChild(c); }},
      {"a subtree taken out", [&] { body->RemoveChild(a); }},
      {"changed while out", [&] { a->SetAttribute(u"id", u"y"); }},
      {"the children replaced",
       [&] {
         body->ReplaceChildren({ComPtr<Node>(a.Get()), ComPtr<Node>(b.Get())});
       }},
      {"attributes swapped back",
       [&] {
         std::vector<Attribute> old{Attribute{u"name", u"w"}};
         a->SwapAttributesForUndo(old);
       }},
      {"children swapped back",
       [&] {
         std::vector<ComPtr<Node>> old{ComPtr<Node>(c.Get())};
         body->SwapChildrenForUndo(old);
       }},
      {"the page torn down", [&] { doc->Clear(); }},
  };
  for (const auto& s : steps) {
    s.change();
    check(s.step);
  }
}

// The style sheets' owners are counted: a <style> or <link> coming in or
// going, its attributes, its text; nothing else.
TEST(DomTest, StyleSheetOwnerChangesAreCounted) {
  Teardown pages;
  ComPtr<Document> doc = pages.Make();
  ComPtr<Element> html = doc->CreateElement(u"html");
  doc->AppendChild(html);
  ComPtr<Element> style = doc->CreateElement(u"STYLE");
  ComPtr<Element> div = doc->CreateElement(u"div");
  ComPtr<Text> text = doc->CreateTextNode(u"p { color: red }");
  style->AppendChild(text);
  const struct {
    const char* step;
    std::function<void()> change;
    bool counted;
  } steps[] = {
      {"a div in", [&] { html->AppendChild(div); }, false},
      {"a div's attribute", [&] { div->SetAttribute(u"id", u"d"); }, false},
      {"a style in, with its text", [&] { div->AppendChild(style); }, true},
      {"its text changed", [&] { text->SetData(u"p { color: blue }"); }, true},
      {"its children changed", [&] { style->AppendChild(doc->CreateTextNode(u"b {}")); }, true},
      {"its attribute", [&] { style->SetAttribute(u"media", u"screen"); }, true},
      {"a link's attribute while out", [&] { doc->CreateElement(u"link")->SetAttribute(u"href", u"a.css"); },
       false},
      {"the subtree holding it out", [&] { html->RemoveChild(div); }, true},
      {"its text changed while out", [&] { text->SetData(u"i {}"); }, false},
  };
  for (const auto& s : steps) {
    const uint64_t before = doc->styleSheetOwnersVersion();
    s.change();
    EXPECT_EQ(doc->styleSheetOwnersVersion() != before, s.counted) << s.step;
  }
}

}  // namespace
}  // namespace platform::html
