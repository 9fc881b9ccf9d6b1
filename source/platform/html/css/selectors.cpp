/*
 * Turns the text of one selector into a Selector. ParseSelector first passes the text through
 * NormalizeSpace and rejects it if the result is blank. It then hands the text to SelectorParser,
 * which reads compounds left to right with the combinators between them, counts specificity as it
 * goes, and clears matchable when it meets a part the matcher cannot check. A successful parse
 * then gets a fresh id. CollectNames then adds the hashed ids, classes and types that a matching
 * element's ancestors and earlier siblings must carry, using NameHash.
 */
#include "platform/html/css/selectors.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/html/css/text.h"

namespace platform::html::css {

namespace {

// Every code unit from 0x80 up starts a name, so non-ASCII identifiers pass without any check on
// which characters they are.
bool IsNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
}
bool IsSelectorNameChar(char16_t c) { return IsNameStart(c) || IsAsciiDigit(c) || c == u'-'; }

class SelectorParser {
 public:
  explicit SelectorParser(std::u16string_view text) : text_(text) {}

  // Stops with nothing at the first character that fits neither a compound nor a combinator, so
  // "a, b" fails at the comma.
  std::optional<Selector> Parse() {
    Selector sel;
    SkipSpace();
    if (!ParseCompound(&sel)) return std::nullopt;
    while (true) {
      // A descendant combinator is nothing but whitespace, so whether any was skipped decides
      // between it and failure: "a b" joins two compounds, while "a$b" fails here because
      // ParseCompound stopped at '$'.
      const bool space = SkipSpace();
      if (AtEnd()) break;
      Combinator comb = Combinator::kDescendant;
      const char16_t c = text_[pos_];
      if (c == u'>' || c == u'+' || c == u'~') {
        comb = c == u'>' ? Combinator::kChild : c == u'+' ? Combinator::kAdjacent : Combinator::kSibling;
        ++pos_;
        SkipSpace();
      } else if (!space) {
        return std::nullopt;
      }
      sel.combinators.push_back(comb);
      if (!ParseCompound(&sel)) return std::nullopt;
    }
    return sel;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  bool SkipSpace() {
    const size_t start = pos_;
    while (!AtEnd() && IsCssSpace(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  // An identifier with its escapes undone; nothing when none starts here.
  std::optional<std::u16string> Ident() {
    // An optional '-' must be followed by a name start or an escape; a lone '-' or a backslash at
    // the very end is no identifier, and pos_ is left where it was because it is only moved once
    // the extent is known.
    const size_t start = pos_;
    size_t i = pos_;
    if (i < text_.size() && text_[i] == u'-') ++i;
    if (i >= text_.size()) return std::nullopt;
    if (text_[i] == u'\\') {
      if (i + 1 >= text_.size()) return std::nullopt;
    } else if (!IsNameStart(text_[i])) {
      return std::nullopt;
    }
    while (i < text_.size()) {
      // A backslash takes the next code unit with it whatever that unit is, which is how
      // "lumivane\:button" reads as one tag rather than a tag followed by a pseudo-class.
      if (text_[i] == u'\\' && i + 1 < text_.size()) {
        i += 2;
      } else if (IsSelectorNameChar(text_[i])) {
        ++i;
      } else {
        break;
      }
    }
    pos_ = i;
    return UnescapeIdentifier(text_.substr(start, i - start));
  }

  bool ParseCompound(Selector* sel) {
    Compound comp;
    bool any = false;
    // A compound starts with '*', with a type name (which alone adds to c), or with neither, as in
    // "#a" or ".b".
    if (!AtEnd() && text_[pos_] == u'*') {
      ++pos_;
      any = true;
    } else if (auto tag = Ident()) {
      comp.tag = ToAsciiLower(*tag);
      sel->specificity.c++;
      any = true;
    }
    while (!AtEnd()) {
      const char16_t c = text_[pos_];
      if (c == u'#' || c == u'.') {
        ++pos_;
        auto name = Ident();
        // A '#' or '.' with no identifier after it fails the whole selector. Counts go on the
        // Selector, not the Compound, so they add up across compounds: "div#a .b" gives a=1, b=1,
        // c=1.
        if (!name) return false;
        (c == u'#' ? comp.ids : comp.classes).push_back(ToAsciiLower(*name));
        (c == u'#' ? sel->specificity.a : sel->specificity.b)++;
      } else if (c == u'[') {
        ++pos_;
        if (!ParseAttribute(&comp)) return false;
        sel->specificity.b++;
      } else if (c == u':') {
        if (!ParsePseudo(sel, &comp)) return false;
      } else {
        break;
      }
      any = true;
    }
    // An empty compound fails, such as text that starts with '>' or ends after a combinator ("a
    // >").
    if (!any) return false;
    sel->compounds.push_back(std::move(comp));
    return true;
  }

  bool ParseAttribute(Compound* comp) {
    SkipSpace();
    auto name = Ident();
    if (!name) return false;
    AttributeCondition cond;
    cond.name = ToAsciiLower(*name);
    SkipSpace();
    if (AtEnd()) return false;
    // "[attr]" with no operator keeps kExists and an empty value.
    if (text_[pos_] != u']') {
      if (text_[pos_] == u'=') {
        cond.op = AttributeCondition::Op::kEquals;
        ++pos_;
      } else if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'=' &&
                 (text_[pos_] == u'~' || text_[pos_] == u'|')) {
        cond.op =
            text_[pos_] == u'~' ? AttributeCondition::Op::kIncludes : AttributeCondition::Op::kDashMatch;
        pos_ += 2;
      } else {
        return false;
      }
      SkipSpace();
      if (AtEnd()) return false;
      if (text_[pos_] == u'"' || text_[pos_] == u'\'') {
        const char16_t quote = text_[pos_];
        size_t end = pos_ + 1;
        while (end < text_.size() && text_[end] != quote) end += text_[end] == u'\\' ? 2 : 1;
        if (end >= text_.size()) return false;
        cond.value = Unquote(text_.substr(pos_, end + 1 - pos_));
        pos_ = end + 1;
      } else if (auto v = Ident()) {
        cond.value = *v;
      } else {
        return false;
      }
      SkipSpace();
      if (AtEnd() || text_[pos_] != u']') return false;
    }
    ++pos_;
    comp->attributes.push_back(std::move(cond));
    return true;
  }

  bool ParsePseudo(Selector* sel, Compound* comp) {
    ++pos_;
    bool element = false;
    // A second colon marks a pseudo-element, whatever its name.
    if (!AtEnd() && text_[pos_] == u':') {
      element = true;
      ++pos_;
    }
    auto name = Ident();
    if (!name) return false;
    const std::u16string lower = ToAsciiLower(*name);
    if (!AtEnd() && text_[pos_] == u'(') {
      // A functional pseudo-class (":not(...)", ":nth-child(...)"): kept, never matched.
      int depth = 0;
      while (!AtEnd()) {
        const char16_t c = text_[pos_++];
        if (c == u'(') ++depth;
        if (c == u')' && --depth == 0) break;
      }
      if (depth != 0) return false;
      comp->pseudoClasses.push_back(PseudoClass::kUnsupported);
      sel->specificity.b++;
      sel->matchable = false;
      return true;
    }
    // The four names allowed with one colon count toward c, like a double-colon pseudo-element,
    // whereas every pseudo-class counts toward b.
    if (element || lower == u"first-line" || lower == u"first-letter" || lower == u"before" ||
        lower == u"after") {
      comp->pseudoClasses.push_back(PseudoClass::kUnsupported);
      sel->specificity.c++;
      sel->matchable = false;
      return true;
    }
    static constexpr struct {
      const char16_t* name;
      PseudoClass pseudo;
    } kKnown[] = {{u"first-child", PseudoClass::kFirstChild},
                  {u"last-child", PseudoClass::kLastChild},
                  {u"link", PseudoClass::kLink},
                  {u"visited", PseudoClass::kVisited},
                  {u"hover", PseudoClass::kHover},
                  {u"active", PseudoClass::kActive},
                  {u"focus", PseudoClass::kFocus}};
    PseudoClass pseudo = PseudoClass::kUnsupported;
    for (const auto& k : kKnown) {
      if (lower == k.name) pseudo = k.pseudo;
    }
    // An unknown name such as ":checked" still parses and still counts toward b, but the selector
    // can never match.
    if (pseudo == PseudoClass::kUnsupported) sel->matchable = false;
    comp->pseudoClasses.push_back(pseudo);
    sel->specificity.b++;
    return true;
  }

  std::u16string_view text_;
  size_t pos_ = 0;
};

// The names of the selector's compounds that its matching elements'
// ancestors and earlier siblings carry (see Selector).
void CollectNames(Selector* sel) {
  std::vector<uint32_t> ancestors[2], siblings[2];  // [0]: ids and classes, [1]: types
  bool onlySiblings = true;                         // every combinator from here to the subject is "+" or "~"
  // Walks right to left from the compound next to the subject, so when combinators[i] is read,
  // onlySiblings covers every combinator from i to the subject. Take "a > b + c": b is joined by
  // '+' alone and goes to siblings; then '>' makes a the parent of b and so of c, and a goes to
  // ancestors.
  for (size_t i = sel->compounds.size() - 1; i-- > 0;) {
    const Combinator c = sel->combinators[i];
    const bool ancestor = c == Combinator::kDescendant || c == Combinator::kChild;
    if (ancestor) onlySiblings = false;
    // A compound left of a sibling combinator further left than an
    // ancestor one is a sibling of an ancestor: no name of it is known.
    if (!ancestor && !onlySiblings) continue;
    std::vector<uint32_t>* into = ancestor ? ancestors : siblings;
    const Compound& compound = sel->compounds[i];
    for (const auto& id : compound.ids) into[0].push_back(NameHash(NameKind::kId, id));
    for (const auto& cls : compound.classes) into[0].push_back(NameHash(NameKind::kClass, cls));
    if (!compound.tag.empty()) into[1].push_back(NameHash(NameKind::kTag, compound.tag));
  }
  // Ids and classes from every kept compound come before any type, duplicates are dropped, and at
  // most four hashes fit. The zero slots left after the last one mark the end, which works only
  // because NameHash never returns 0.
  auto keep = [](std::vector<uint32_t>* names, std::array<uint32_t, 4>* out) {
    size_t n = 0;
    for (int kind = 0; kind < 2; ++kind) {
      for (uint32_t h : names[kind]) {
        if (n == out->size()) return;
        if (std::find(out->begin(), out->begin() + n, h) == out->begin() + n) (*out)[n++] = h;
      }
    }
  };
  keep(ancestors, &sel->ancestorNames);
  keep(siblings, &sel->siblingNames);
}

}  // namespace

uint32_t NameHash(NameKind kind, std::u16string_view name) {
  // FNV-1a over the UTF-16 code units, with the kind xored into the offset basis so that ".a" and
  // "#a" differ. Two xor-shift and multiply rounds then spread the bits, and a result of 0 becomes
  // 1.
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(kind);
  for (char16_t c : name) h = (h ^ c) * 16777619u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return h == 0 ? 1 : h;
}

std::optional<Selector> ParseSelector(std::u16string_view text) {
  // The parser keeps a view into normalized, which lives until Parse returns.
  const std::u16string normalized = NormalizeSpace(text);
  if (normalized.empty()) return std::nullopt;
  std::optional<Selector> selector = SelectorParser(normalized).Parse();
  // Ids count up from 1 and are shared by all threads; relaxed ordering is enough because only
  // uniqueness matters, and a failed parse takes no id.
  static std::atomic<uint64_t> lastId{0};
  if (selector) {
    selector->id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
    CollectNames(&*selector);
  }
  return selector;
}

}  // namespace platform::html::css
