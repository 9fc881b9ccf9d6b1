#include "platform/html/dom/dom.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace platform::html
