// Style sheets: the text of a <style> element or of a linked file, read
// into its style rules in order.
//
// Each selector of a group ("a, b { ... }") becomes a rule of its own that
// shares the group's declaration block, so the rules are listed as page
// script sees them (one selectorText each) and a change made through one of
// them shows in the others. Comments, "<!--" and "-->", and at-rules
// (@media, @import, @font-face, @charset, ...) are skipped with their
// blocks; a rule whose selector group does not parse is dropped whole, as
// CSS has it; the rules after it are read as usual.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/css/declarations.h"
#include "platform/html/css/selectors.h"

namespace platform::html::css {

struct StyleRule {
  std::u16string selectorText;  // as written, trimmed and single-spaced
  Selector selector;
  std::shared_ptr<DeclarationBlock> style;
};

class StyleSheet {
 public:
  static StyleSheet Parse(std::u16string_view text);

  const std::vector<StyleRule>& rules() const { return rules_; }

 private:
  std::vector<StyleRule> rules_;
};

}  // namespace platform::html::css
