// The style of a document's elements: its style sheets in order, the
// cascade, the specified value of any property as page script reads it
// (currentStyle), and the computed style that layout uses.
//
// The resolver keeps what it works out per element until Invalidate: the
// page engine calls it after every change of the tree, of an attribute, or
// of a rule's declarations made through StyleSheets(). Sheets whose text
// (or href) is unchanged are kept across Invalidate, so changes made to
// their rules by script survive it, and a linked file is read only once.
//
// Threads: the document's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/html/css/stylesheet.h"
#include "platform/html/dom/dom.h"
#include "platform/html/style/cascaded_values.h"
#include "platform/html/style/computed_style.h"
#include "platform/html/style/matching.h"

namespace platform::html {

// One entry of document.styleSheets.
struct DocumentStyleSheet {
  ComPtr<Element> owner;                   // the <style> or <link> element
  std::u16string href;                     // a link's href as written; empty for <style>
  std::u16string text;                     // the text the sheet was read from
  std::shared_ptr<css::StyleSheet> sheet;  // its rules; none when a link could not be read
};

class StyleResolver {
 public:
  // Reads the file a <link rel="stylesheet"> names; nothing when it cannot.
  using SheetLoader =
      std::function<std::optional<std::u16string>(const Element& link, const std::u16string& href)>;

  explicit StyleResolver(ComPtr<Document> document, SheetLoader loader = {});
  StyleResolver(const StyleResolver&) = delete;
  StyleResolver& operator=(const StyleResolver&) = delete;

  // Answers :hover, :active and :focus; without it they never match.
  void SetStateQuery(StateQuery states);

  // Forgets every element's style: the document changed.
  void Invalidate();

  // The <style> and <link rel="stylesheet"> sheets in tree order. This and
  // the references below stay valid until the next Invalidate.
  const std::vector<DocumentStyleSheet>& StyleSheets();

  // The specified value as text, as currentStyle.getAttribute gives it: the
  // winning declaration's value as written; for a standard property that
  // nothing sets, the parent's value if it inherits, else its initial value
  // (an unset border colour is the element's colour); nothing for a
  // property the engine does not know and nothing sets (those do not
  // inherit). Names in either form, any case. Of the shorthands, margin,
  // padding and border-width, -style and -color give their four sides;
  // the others nothing.
  std::optional<std::u16string> CascadedValue(const Element& element, std::u16string_view name);

  // What the cascade gives the element itself (no inheritance).
  const CascadedValues& Cascaded(const Element& element);

  const ComputedStyle& Style(const Element& element);

  // Computes the style of every element of the document in one pass.
  void ResolveAll();

 private:
  struct IndexedRule {
    const css::StyleRule* rule;
    uint32_t order;
    bool userAgent;
    const std::u16string* base;
  };
  struct Entry {
    ComPtr<Element> keep;  // so that the key stays the same element until Invalidate
    std::optional<CascadedValues> cascaded;
    std::unique_ptr<ComputedStyle> computed;
  };

  void EnsureSheets();
  void EnsureIndex();
  void AddToIndex(const css::StyleRule& rule, bool userAgent, const std::u16string* base);
  Entry& EntryFor(const Element& element);
  CascadedValues Cascade(const Element& element);
  std::u16string SpecifiedText(const Element& element, css::PropertyId id);

  ComPtr<Document> document_;
  SheetLoader loader_;
  SelectorMatcher matcher_;

  bool sheetsValid_ = false;
  std::vector<DocumentStyleSheet> sheets_;

  bool indexValid_ = false;
  uint32_t ruleCount_ = 0;
  std::unordered_map<std::u16string, std::vector<IndexedRule>> byId_, byClass_, byTag_;
  std::vector<IndexedRule> universal_;

  std::unordered_map<const Element*, Entry> entries_;
};

}  // namespace platform::html
