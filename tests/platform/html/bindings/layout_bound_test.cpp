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

TEST_F(LayoutBoundTest, FloatsPastTheBoundAreSaidOnce) {
  Load(
      u"<html><body><div id=b></div><script>var b = document.getElementById('b');"
      u"function add(n) { b.innerHTML += new Array(n + 1).join("
      u"'<div style=\"float:left;width:4px;height:4px\"></div>'); }</script></body></html>",
      u"/srv/project/floats.html");
  Eval(platform::FromUtf8("add(" + std::to_string(LiteTree::kMaxFloats) + ")"));
  page_->Layout();
  EXPECT_TRUE(log_.empty());
  Eval(u"add(50)");
  page_->Layout();
  Eval(u"add(50)");
  page_->Layout();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "The page /srv/project/floats.html has more floating boxes than the layout takes (" +
                         std::to_string(LiteTree::kMaxFloats) +
                         "): those past them are laid out where they stand");
  EXPECT_EQ(Errors(), "");
}

TEST_F(LayoutBoundTest, BoxesNestedPastTheBoundAreSaidOnce) {
  Load(
      u"<html><body><div id=b></div><script>var b = document.getElementById('b');"
      u"function nest(n) { b.innerHTML = new Array(n + 1).join('<div style=\"float:left\">a ') + 'x'; }"
      u"</script></body></html>",
      u"/srv/project/nested.html");
  Eval(platform::FromUtf8("nest(" + std::to_string(LiteTree::kMaxShrinkNesting) + ")"));
  page_->Layout();
  EXPECT_TRUE(log_.empty());
  Eval(u"nest(30)");
  page_->Layout();
  Eval(u"nest(40)");
  page_->Layout();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0],
            "The page /srv/project/nested.html nests floats and inline-blocks of no set width deeper than "
            "the layout takes (" +
                std::to_string(LiteTree::kMaxShrinkNesting) + "): those deeper are laid out as blocks");
  EXPECT_EQ(Errors(), "");
}

TEST_F(LayoutBoundTest, AWordCutShortIsSaidOnce) {
  Load(
      u"<html><body><p id=b></p><script>"
      u"function word(n) { document.getElementById('b').innerText = new Array(n + 1).join('x'); }"
      u"</script></body></html>",
      u"/srv/project/word.html");
  Eval(platform::FromUtf8("word(" + std::to_string(LiteTree::kMaxWordCharacters) + ")"));
  page_->Layout();
  EXPECT_TRUE(log_.empty());
  Eval(platform::FromUtf8("word(" + std::to_string(LiteTree::kMaxWordCharacters + 1) + ")"));
  page_->Layout();
  Eval(platform::FromUtf8("word(" + std::to_string(2 * LiteTree::kMaxWordCharacters) + ")"));
  page_->Layout();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "The page /srv/project/word.html has a word longer than the layout takes (" +
                         std::to_string(LiteTree::kMaxWordCharacters) +
                         " characters): only its start is laid out and shown");
  EXPECT_EQ(Errors(), "");
}

}  // namespace
}  // namespace page_test
