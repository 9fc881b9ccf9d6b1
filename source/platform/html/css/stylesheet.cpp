#include "platform/html/css/stylesheet.h"

#include <algorithm>

#include "platform/html/css/text.h"

namespace platform::html::css {

namespace {

// Steps over style text the way the sheet reader needs it: comments and
// strings are passed whole, so braces and semicolons inside them count for
// nothing.
class Scanner {
 public:
  explicit Scanner(std::u16string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  size_t pos() const { return pos_; }
  char16_t Peek() const { return text_[pos_]; }
  void Advance() { ++pos_; }
  std::u16string_view Slice(size_t from, size_t to) const { return text_.substr(from, to - from); }

  // Skips white space, comments and the "<!--" and "-->" that pages put
  // around their style text for old browsers.
  void SkipTrivia() {
    while (!AtEnd()) {
      if (IsCssSpace(text_[pos_])) {
        ++pos_;
      } else if (Starts(u"/*")) {
        SkipComment();
      } else if (Starts(u"<!--")) {
        pos_ += 4;
      } else if (Starts(u"-->")) {
        pos_ += 3;
      } else {
        break;
      }
    }
  }

  // Moves to the first of `stops` outside strings, comments and nested
  // blocks; false at the end of the text.
  bool SeekTopLevel(std::u16string_view stops) {
    int parens = 0;
    while (!AtEnd()) {
      const char16_t c = text_[pos_];
      if (parens == 0 && stops.find(c) != std::u16string_view::npos) return true;
      if (!StepOver()) {
        if (c == u'(' || c == u'[') ++parens;
        if ((c == u')' || c == u']') && parens > 0) --parens;
        ++pos_;
      }
    }
    return false;
  }

  // Standing on "{": moves past its matching "}" (or to the end of an
  // unclosed block) and gives the text between them.
  std::u16string_view ConsumeBlock() {
    const size_t start = ++pos_;
    int depth = 1;
    while (!AtEnd()) {
      const char16_t c = text_[pos_];
      if (StepOver()) continue;
      ++pos_;
      if (c == u'{') ++depth;
      if (c == u'}' && --depth == 0) return Slice(start, pos_ - 1);
    }
    return Slice(start, pos_);
  }

 private:
  bool Starts(std::u16string_view s) const { return text_.substr(pos_, s.size()) == s; }
  void SkipComment() {
    size_t end = text_.find(u"*/", pos_ + 2);
    pos_ = end == std::u16string_view::npos ? text_.size() : end + 2;
  }
  // Passes a comment, a string or an escape whole; false for anything else.
  bool StepOver() {
    const char16_t c = text_[pos_];
    if (Starts(u"/*")) {
      SkipComment();
      return true;
    }
    if (c == u'\\') {
      pos_ = std::min(pos_ + 2, text_.size());
      return true;
    }
    if (c == u'"' || c == u'\'') {
      ++pos_;
      while (!AtEnd() && text_[pos_] != c && text_[pos_] != u'\n') pos_ += text_[pos_] == u'\\' ? 2 : 1;
      pos_ = std::min(pos_ + 1, text_.size());
      return true;
    }
    return false;
  }

  std::u16string_view text_;
  size_t pos_ = 0;
};

}  // namespace

StyleSheet StyleSheet::Parse(std::u16string_view text) {
  StyleSheet sheet;
  Scanner s(text);
  while (true) {
    s.SkipTrivia();
    if (s.AtEnd()) break;
    if (s.Peek() == u'@') {
      // An at-rule ends at its ";" or with its block.
      if (!s.SeekTopLevel(u";{")) break;
      if (s.Peek() == u';') {
        s.Advance();
      } else {
        s.ConsumeBlock();
      }
      continue;
    }
    const size_t preludeStart = s.pos();
    if (!s.SeekTopLevel(u"{")) break;  // a selector without a block ends the sheet
    const std::u16string_view prelude = s.Slice(preludeStart, s.pos());
    const std::u16string_view body = s.ConsumeBlock();

    std::vector<StyleRule> group;
    bool valid = true;
    for (std::u16string_view part : SplitTopLevel(prelude, u',')) {
      auto selector = ParseSelector(part);
      if (!selector) {
        valid = false;
        break;
      }
      group.push_back({NormalizeSpace(part), std::move(*selector), nullptr});
    }
    if (!valid) continue;
    auto style = std::make_shared<DeclarationBlock>(DeclarationBlock::Parse(body));
    for (StyleRule& rule : group) {
      rule.style = style;
      sheet.rules_.push_back(std::move(rule));
    }
  }
  return sheet;
}

}  // namespace platform::html::css
