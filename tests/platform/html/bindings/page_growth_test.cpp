// What page script puts into its page is held to the document's bound, as
// a page that is too large is refused when it is read: a loop that makes
// the page grow (innerHTML doubled, text nodes of millions of characters,
// attributes, elements) fails with "Out of memory" at the bound, reported
// as the page's script error, and the page goes on. The doubling grew the
// program to gigabytes and ended it with std::bad_alloc.
#include <string>

#include "page_test_util.h"
#include "platform/html/dom/dom.h"
#include "platform/html/dom/work_counts.h"

namespace page_test {
namespace {

using platform::html::Document;
using platform::html::DocumentLoad;

// A tenth of the program's bound, so that a run reaches it quickly.
constexpr DocumentLoad kTestLimit{Document::kMaxLoad.elements / 10, Document::kMaxLoad.words / 10,
                                  Document::kMaxLoad.characters / 10};

class LimitedPageTest : public PageFixture {
 protected:
  LimitedPageTest() : previous_(Document::LoadLimit()) { Document::SetLoadLimit(kTestLimit); }
  ~LimitedPageTest() override {
    page_.reset();
    Document::SetLoadLimit(previous_);
  }

 private:
  DocumentLoad previous_;
};

constexpr char16_t kGrowingPage[] =
    uR"(<html><body style="margin:0">
<div id="b" style="position:absolute; left:0; top:0; width:100px; height:100px"><span>grow</span> me</div>
<script>
var b = document.getElementById('b');
// A text of 114,688 characters in 16,384 words.
var s = 'words! ';
while (s.length < 100000) s += s;
var n = 0;
</script>
</body></html>)";

struct GrowthCase {
  const char* name;
  const char16_t* loop;
};

class PageGrowthTest : public LimitedPageTest, public testing::WithParamInterface<GrowthCase> {};

TEST_P(PageGrowthTest, StopsAtTheBoundWithOneErrorAndThePageGoesOn) {
  Load(kGrowingPage);
  ASSERT_EQ(Errors(), "");
  const Document& document = page_->document();
  EXPECT_TRUE(FAILED(Call(u"eval", {ComVariant(std::u16string_view(GetParam().loop))})));
  ASSERT_EQ(host_.errors.size(), 1u) << Errors();
  EXPECT_EQ(host_.errors[0].scode, E_OUTOFMEMORY);
  const DocumentLoad& load = document.load();
  EXPECT_LE(load.elements, kTestLimit.elements);
  EXPECT_LE(load.words, kTestLimit.words);
  EXPECT_LE(load.characters, kTestLimit.characters);
  EXPECT_GT(std::stoi(EvalText(u"n")), 0) << "the loop went round";
  // The page goes on: it is laid out and changed again, and what it let go
  // of goes once no layout holds it.
  ASSERT_NE(page_->Layout(), nullptr);
  EXPECT_EQ(EvalText(u"(function () { b.innerHTML = 'small'; return b.innerHTML; })()"), "small");
  Eval(u"Duktape.gc(); Duktape.gc();");  // the script objects of what was made
  ASSERT_NE(page_->Layout(), nullptr);
  EXPECT_LT(document.load().elements, 100u);
}

const GrowthCase kGrowth[] = {
    {"InnerHtmlDoubled", u"for (;;) { b.innerHTML += b.innerHTML; ++n; }"},
    {"MarkupAdded",
     u"var m = new Array(1001).join('<i>x</i>'); for (;;) { b.insertAdjacentHTML('beforeEnd', m); ++n; }"},
    {"TextNodes", u"for (;;) { b.appendChild(document.createTextNode(s)); ++n; }"},
    {"InnerText", u"for (var t = s; ; t += s) { b.innerText = t; ++n; }"},
    {"TextData", u"var t = document.createTextNode(''); b.appendChild(t); for (;;) { t.data += s; ++n; }"},
    {"Attributes", u"for (;;) { b.setAttribute('a' + n, s); ++n; }"},
    {"StyleValues", u"var v = s.split('!').join(''); for (;;) { b.style.setAttribute('x-' + n, v); ++n; }"},
    {"Elements", u"for (;;) { b.appendChild(document.createElement('i')); ++n; }"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PageGrowthTest, testing::ValuesIn(kGrowth),
                         [](const testing::TestParamInfo<GrowthCase>& info) {
                           return std::string(info.param.name);
                         });

// Below the bound nothing is refused, and what a change takes away makes
// room again.
using PageRoomTest = LimitedPageTest;

TEST_F(PageRoomTest, ContentThatFitsIsTakenAndReplacingFreesRoom) {
  Load(kGrowingPage);
  const Document& document = page_->document();
  const size_t half = kTestLimit.elements / 2;
  Eval(platform::FromUtf8("var big = new Array(" + std::to_string(half + 1) + ").join('<i></i>');"));
  // Half the bound, three times over: each replaces the last.
  for (int i = 0; i < 3; ++i) {
    Eval(u"b.innerHTML = big;");
    EXPECT_GE(document.load().elements, half);
    EXPECT_LT(document.load().elements, half + 100);
  }
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(EvalText(u"(function () { try { b.insertAdjacentHTML('beforeEnd', big + big); return 'taken'; }"
                     u" catch (e) { return e.message; } })()"),
            "Out of memory");
  EXPECT_LT(document.load().elements, half + 100);
}

// Markup that leaves formatting elements open makes the parser make them
// again for each later text: a few kilobytes would make more elements than
// the bound, so it is refused before it is parsed, and the page stays as it
// was.
TEST_F(PageRoomTest, MarkupThatMakesElementsAgainIsRefused) {
  Load(kGrowingPage);
  const Document& document = page_->document();
  const size_t before = document.load().elements;
  // 100 elements made again at each of 200 texts: 20,000 elements from
  // 4 KB.
  Eval(
      uR"(var m = '<div>';
           for (var i = 0; i < 100; ++i) m += '<b class=k' + i + '>';
           m += '</div>';
           for (var i = 0; i < 200; ++i) m += '<div>x</div>';)");
  for (const char16_t* call :
       {u"b.innerHTML = m", u"b.insertAdjacentHTML('beforeEnd', m)", u"document.createElement(m)"}) {
    SCOPED_TRACE(platform::ToUtf8(call));
    EXPECT_EQ(EvalText(u"(function () { try { " + std::u16string(call) +
                       u"; return 'taken'; } catch (e) { return e.message; } })()"),
              "Out of memory");
    EXPECT_EQ(document.load().elements, before);
  }
  EXPECT_EQ(EvalText(u"b.getElementsByTagName('span').length"), "1");
}

// A page that rebuilds a list with createElement lets go of the old items,
// but each item and its script object hold each other until the script's
// collector looks, which it did too seldom: a list of a thousand rebuilt a
// hundred times (a panel's list updated every few seconds for hours) failed
// with "Out of memory" while the page held one list. A call refused at the
// bound has the collector look first.
TEST_F(PageRoomTest, ElementsScriptLetGoOfMakeRoomForNewOnes) {
  Load(kGrowingPage);
  const size_t items = kTestLimit.elements / 10;
  Eval(platform::FromUtf8("var items = " + std::to_string(items) + ";"));
  Eval(
      uR"(function rebuild() {
             while (b.firstChild) b.removeChild(b.firstChild);
             for (var i = 0; i < items; ++i) {
               var d = document.createElement('div'); d.innerText = 'item ' + i; b.appendChild(d);
             }
             ++n;
           })");
  for (int round = 0; round < 30; ++round) {
    Call(u"rebuild", {});
    ASSERT_NE(page_->Layout(), nullptr);
  }
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(EvalText(u"n"), "30");
  EXPECT_EQ(EvalText(u"b.childNodes.length"), std::to_string(items));
  EXPECT_LT(page_->document().load().elements, kTestLimit.elements);
}

// Script may not nest elements past the tree's depth bound, which the
// parser keeps for a page it reads: every walk over the tree (layout,
// style, painting) recurses per level, and 50,000 levels made by
// appendChild ended the program with a stack overflow. Each way of
// inserting is refused at the bound with "Out of memory", nothing is
// inserted, and the page is laid out and goes on.
struct NestingCase {
  const char* name;
  const char16_t* insert;  // puts `e` into `cur`
};

class PageNestingTest : public PageFixture, public testing::WithParamInterface<NestingCase> {};

TEST_P(PageNestingTest, StopsAtTheDepthBound) {
  Load(kGrowingPage);
  ASSERT_EQ(Errors(), "");
  const std::u16string loop = std::u16string(
                                  u"var cur = b, depth = 0, message = '';"
                                  u"try { for (var i = 0; i < 50000; ++i) {"
                                  u"  var e = document.createElement('div'); ") +
                              GetParam().insert +
                              u"; cur = e; ++depth; } } catch (x) { message = x.message; }";
  Eval(loop);
  EXPECT_EQ(EvalText(u"message"), "Out of memory");
  // <html> <body> <div id=b> come first.
  EXPECT_EQ(EvalText(u"depth"), std::to_string(platform::html::kMaxTreeDepth - 3));
  EXPECT_EQ(EvalText(u"e.parentNode"), "null") << "the refused element stays out";
  ASSERT_NE(page_->Layout(), nullptr);
  EXPECT_EQ(EvalText(u"b.getElementsByTagName('div').length"),
            std::to_string(platform::html::kMaxTreeDepth - 3));
}

const NestingCase kNesting[] = {
    {"AppendChild", u"cur.appendChild(e)"},
    {"InsertBefore", u"cur.insertBefore(e, cur.firstChild)"},
    {"InsertAdjacentElement", u"cur.insertAdjacentElement('beforeEnd', e)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PageNestingTest, testing::ValuesIn(kNesting),
                         [](const testing::TestParamInfo<NestingCase>& info) {
                           return std::string(info.param.name);
                         });

// A tree nested deep out of the page (510 levels fit there), then put into
// it, is refused whole;
// what fits is taken and moves about as before.
TEST_F(PageRoomTest, DeepTreesFromOutsideThePageAreRefused) {
  Load(kGrowingPage);
  EXPECT_EQ(EvalText(u"(function () { var top = document.createElement('div'), cur = top;"
                     u" for (var i = 1; i < 510; ++i) { var e = document.createElement('div');"
                     u"   cur.appendChild(e); cur = e; }"
                     u" try { b.appendChild(top); return 'taken'; } catch (x) { return x.message; } })()"),
            "Out of memory");
  EXPECT_EQ(EvalText(u"b.firstChild.tagName"), "SPAN");
  // 200 levels fit out of the page and in it.
  EXPECT_EQ(EvalText(u"(function () { var top = document.createElement('div'), cur = top;"
                     u" for (var i = 1; i < 200; ++i) { var e = document.createElement('div');"
                     u"   cur.appendChild(e); cur = e; }"
                     u" b.appendChild(top); return 'taken'; })()"),
            "taken");
  EXPECT_EQ(
      EvalText(u"(function () { try { b.insertAdjacentElement('afterBegin', b.lastChild); return 'moved'; }"
               u" catch (x) { return x.message; } })()"),
      "moved");
  ASSERT_NE(page_->Layout(), nullptr);
}

// Markup put into the page costs about what it makes: the nodes were put
// in one at a time, and each told the style of the change to the parent's
// children, which then looked over all the parent held (a loop doubling a
// body by insertAdjacentHTML ran 20 s past its time limit). Four times the
// markup is about four times the work, not sixteen.
struct InsertCase {
  const char* name;
  const char16_t* insert;  // puts `m` into the page
};

class PageInsertCostTest : public PageFixture, public testing::WithParamInterface<InsertCase> {
 protected:
  uint64_t VisitsToInsert(size_t elements) {
    Load(kGrowingPage);
    Eval(platform::FromUtf8("var m = new Array(" + std::to_string(elements + 1) + ").join('<i>x</i>');"));
    EXPECT_NE(page_->Layout(), nullptr);  // the page's styles are known, and kept where nothing changed
    const uint64_t before = platform::html::ThreadWorkCounts().nodesVisited;
    Eval(GetParam().insert);
    EXPECT_EQ(Errors(), "");
    return platform::html::ThreadWorkCounts().nodesVisited - before;
  }
};

TEST_P(PageInsertCostTest, GrowsWithWhatIsInserted) {
  const uint64_t small = VisitsToInsert(1000);
  const uint64_t large = VisitsToInsert(4000);
  EXPECT_EQ(EvalText(u"document.getElementsByTagName('i').length >= 4000"), "true");
  EXPECT_LT(large, small * 6) << small << " visits for 1,000 elements, " << large << " for 4,000";
}

const InsertCase kInserts[] = {
    {"BeforeEnd", u"b.insertAdjacentHTML('beforeEnd', m)"},
    {"AfterBegin", u"b.insertAdjacentHTML('afterBegin', m)"},
    {"BeforeBegin", u"b.insertAdjacentHTML('beforeBegin', m)"},
    {"AfterEnd", u"b.insertAdjacentHTML('afterEnd', m)"},
    {"Written", u"document.write('<div>' + m + '</div>')"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PageInsertCostTest, testing::ValuesIn(kInserts),
                         [](const testing::TestParamInfo<InsertCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace page_test
