// What page script puts into its page is held to the document's bound, as
// a page that is too large is refused when it is read: a loop that makes
// the page grow (innerHTML doubled, text nodes of millions of characters,
// attributes, elements) fails with "Out of memory" at the bound, reported
// as the page's script error, and the page goes on. The doubling grew the
// program to gigabytes and ended it with std::bad_alloc.
#include <string>

#include "page_test_util.h"
#include "platform/html/dom/dom.h"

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

}  // namespace
}  // namespace page_test
