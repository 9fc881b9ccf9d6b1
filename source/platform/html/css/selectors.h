// Selectors as style rules write them, parsed into the parts that the
// cascade matches against elements, with their specificity.
//
// Supported: type selectors (with or without a namespace prefix:
// "lumivane\:button"), "*", ".class", "#id", "[attr]", "[attr=value]",
// "[attr~=value]", "[attr|=value]", the descendant, child (">"), adjacent
// ("+") and sibling ("~") combinators, and the pseudo-classes :first-child,
// :last-child, :link, :visited, :hover, :active and :focus. A selector with
// any other pseudo-class or with a pseudo-element parses, keeps its place
// among the rules, and never matches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::html::css {

enum class PseudoClass : uint8_t {
  kFirstChild,
  kLastChild,
  kLink,
  kVisited,
  kHover,
  kActive,
  kFocus,
  kUnsupported,  // anything else, pseudo-elements included: never matches
};

struct AttributeCondition {
  enum class Op : uint8_t { kExists, kEquals, kIncludes, kDashMatch };
  std::u16string name;  // ASCII lower case
  Op op = Op::kExists;
  std::u16string value;  // as written, quotes removed
};

// One compound selector: "div.a#b[c]:hover".
struct Compound {
  std::u16string tag;                   // ASCII lower case; empty for "*" or none
  std::vector<std::u16string> ids;      // ASCII lower case: quirks-mode pages match ids without case
  std::vector<std::u16string> classes;  // ASCII lower case, likewise
  std::vector<AttributeCondition> attributes;
  std::vector<PseudoClass> pseudoClasses;
};

enum class Combinator : uint8_t { kDescendant, kChild, kAdjacent, kSibling };

// CSS 2.1 specificity: ids, then classes, attributes and pseudo-classes,
// then types and pseudo-elements.
struct Specificity {
  uint16_t a = 0, b = 0, c = 0;
  uint32_t value() const { return (uint32_t{a} << 20) | (uint32_t{b} << 10) | c; }
  bool operator<(const Specificity& o) const { return value() < o.value(); }
  bool operator==(const Specificity& o) const { return value() == o.value(); }
};

// What an element carries that a selector can ask for before it is matched:
// its name, its id and its classes (in ASCII lower case), each hashed with
// its kind so that ".a" and "#a" differ. Never 0.
enum class NameKind : uint8_t { kTag, kId, kClass };
uint32_t NameHash(NameKind kind, std::u16string_view name);

struct Selector {
  // compounds[0] is the leftmost; combinators[i] joins compounds[i] and
  // compounds[i + 1].
  std::vector<Compound> compounds;
  std::vector<Combinator> combinators;
  Specificity specificity;
  bool matchable = true;  // false when a part is unsupported
  // Unique to each selector parsed (copies share it), 0 for one made
  // otherwise: what a matcher remembers of a selector goes by it.
  uint64_t id = 0;
  // Names that some ancestor of a matching element carries (from the
  // compounds left of a descendant or child combinator), and names that
  // some sibling before it carries (from the compounds joined to the
  // subject by "+" and "~" alone), as NameHash gives them: ids and classes
  // first, then types, 0 past the last. A matcher that knows the names
  // around an element rejects the selector when one is missing, without
  // looking at the elements themselves.
  std::array<uint32_t, 4> ancestorNames{};
  std::array<uint32_t, 4> siblingNames{};

  const Compound& subject() const { return compounds.back(); }
};

// One selector (no commas); nothing when the text is not a selector.
std::optional<Selector> ParseSelector(std::u16string_view text);

}  // namespace platform::html::css
