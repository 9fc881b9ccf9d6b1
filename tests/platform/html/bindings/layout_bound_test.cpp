// A page whose script gives it more floats than the layout takes is laid
// out with those past the bound in the flow, and the page log says so once
// for the page; so with boxes nested too deep and a word too long.
#include <string>
#include <vector>

#include "page_test_util.h"
#include "platform/html/layout/lite_tree.h"
#include "platform/html/parser/parser.h"

namespace page_test {
namespace {

using platform::html::LiteTree;

class LayoutBoundTest : public PageFixture {
 protected:
  LayoutBoundTest() {
    platform::html::SetPageLog([this](const std::string& line) { log_.push_back(line); });
  }
  ~LayoutBoundTest() override { platform::html::SetPageLog(nullptr); }

  std::vector<std::string> log_;
};

// Each bound: a page whose script grows what the layout takes up to the
// bound (no line), then past it twice (one line, naming the bound).
TEST_F(LayoutBoundTest, WhatPassesABoundIsSaidOncePerPage) {
  const std::string floats = std::to_string(LiteTree::kMaxFloats);
  const std::string nesting = std::to_string(LiteTree::kMaxShrinkNesting);
  const std::string word = std::to_string(LiteTree::kMaxWordCharacters);
  const struct {
    const char16_t* page;
    const char16_t* holder;  // the element "b" that grows
    const char16_t* script;  // defines grow(n)
    std::string atTheBound;  // grow's argument that reaches the bound
    std::string past[2];     // two arguments past it
    std::string said;
  } cases[] = {
      {u"/srv/project/floats.html",
       u"<div id=b></div>",
       u"var b = document.getElementById('b');"
       u"function grow(n) { b.innerHTML += new Array(n + 1).join("
       u"'<div style=\"float:left;width:4px;height:4px\"></div>'); }",
       floats,
       {"50", "50"},
       "The page /srv/project/floats.html has more floating boxes than the layout takes (" + floats +
           "): those past them are laid out where they stand"},
      {u"/srv/project/nested.html",
       u"<div id=b></div>",
       u"var b = document.getElementById('b');"
       u"function grow(n) { b.innerHTML = new Array(n + 1).join('<div style=\"float:left\">a ') + 'x'; }",
       nesting,
       {"30", "40"},
       "The page /srv/project/nested.html nests floats and inline-blocks of no set width deeper than "
       "the layout takes (" +
           nesting + "): those deeper are laid out as blocks"},
      {u"/srv/project/word.html",
       u"<p id=b></p>",
       u"function grow(n) { document.getElementById('b').innerText = new Array(n + 1).join('x'); }",
       word,
       {std::to_string(LiteTree::kMaxWordCharacters + 1), std::to_string(2 * LiteTree::kMaxWordCharacters)},
       "The page /srv/project/word.html has a word longer than the layout takes (" + word +
           " characters): only its start is laid out and shown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    log_.clear();
    Load(u"<html><body>" + std::u16string(c.holder) + u"<script>" + c.script + u"</script></body></html>",
         c.page);
    Eval(platform::FromUtf8("grow(" + c.atTheBound + ")"));
    page_->Layout();
    EXPECT_TRUE(log_.empty());
    for (const std::string& past : c.past) {
      Eval(platform::FromUtf8("grow(" + past + ")"));
      page_->Layout();
    }
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], c.said);
    EXPECT_EQ(Errors(), "");
  }
}

}  // namespace
}  // namespace page_test
