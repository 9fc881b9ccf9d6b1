#include "platform/html/style/style_resolver.h"

#include <algorithm>

#include "platform/html/css/text.h"
#include "platform/html/style/inline_style.h"
#include "platform/html/style/presentational.h"
#include "platform/html/style/user_agent_sheet.h"

namespace platform::html {

namespace {

using css::PropertyId;

bool IsInherit(std::u16string_view text) { return css::EqualsIgnoringAsciiCase(text, u"inherit"); }

bool HasToken(std::u16string_view list, std::u16string_view token) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && css::IsCssSpace(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !css::IsCssSpace(list[i])) ++i;
    if (i > start && css::EqualsIgnoringAsciiCase(list.substr(start, i - start), token)) return true;
  }
  return false;
}

bool IsStyleSheetLink(const Element& e) {
  const Attribute* rel = e.FindAttribute(u"rel");
  return rel && HasToken(rel->value, u"stylesheet") && !HasToken(rel->value, u"alternate");
}

// A <style>'s sheet is its own text children, one after another. Text
// inside an element inside it (which only script can put there) is not:
// changing such text must not leave a stale sheet, and a sheet read from
// it would not be the one a change of the <style>'s own text announces.
std::u16string SheetText(const Element& style) {
  std::u16string text;
  for (const ComPtr<Node>& child : style.children()) {
    if (child->IsText()) text += static_cast<const Text&>(*child).data();
  }
  return text;
}

bool IsBorderColor(PropertyId id) {
  return id == PropertyId::kBorderTopColor || id == PropertyId::kBorderRightColor ||
         id == PropertyId::kBorderBottomColor || id == PropertyId::kBorderLeftColor;
}

const std::u16string kNoBase;

// The text into `out` in a form that tells every text apart: a character
// below 0x80 as its byte, any other as 0xFF and its two bytes (the first
// byte of no one-byte character is 0x80 or above).
void KeyText(std::u16string_view text, std::string* out) {
  // The common case, plain ASCII, in one copy.
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
    out->assign(text.begin(), text.end());
    return;
  }
  out->clear();
  for (char16_t c : text) {
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back(static_cast<char>(0xFF));
      out->push_back(static_cast<char>(c >> 8));
      out->push_back(static_cast<char>(c & 0xFF));
    }
  }
}

// Whether "inherit" for the property takes only a value the parent passes
// down to every child anyway (InheritedValues), so that the style made
// from it is the same for every parent that passes down the same values.
// The values that ComputeStyle never reads (names it does not know) take
// nothing.
bool InheritsOnlyPassedDownValues(PropertyId id) {
  switch (id) {
    case PropertyId::kUnknown:
    case PropertyId::kColor:
    case PropertyId::kFontFamily:
    case PropertyId::kFontSize:
    case PropertyId::kFontWeight:
    case PropertyId::kFontStyle:
    case PropertyId::kTextAlign:
    case PropertyId::kLineHeight:
    case PropertyId::kWhiteSpace:
    case PropertyId::kVisibility:
    case PropertyId::kCursor:
      return true;
    default:
      return false;
  }
}

// Whether the selector matches an element by what the element alone holds
// (its name, id, classes and attributes), whatever its ancestors, siblings,
// children or state. One that never matches does too.
bool MatchesByElement(const css::Selector& selector) {
  if (!selector.matchable || selector.compounds.empty()) return true;
  if (selector.compounds.size() != 1) return false;
  return std::all_of(selector.subject().pseudoClasses.begin(), selector.subject().pseudoClasses.end(),
                     [](css::PseudoClass p) {
                       return p == css::PseudoClass::kLink || p == css::PseudoClass::kVisited ||
                              p == css::PseudoClass::kUnsupported;
                     });
}

}  // namespace

StyleResolver::StyleResolver(ComPtr<Document> document, SheetLoader loader)
    : document_(std::move(document)), loader_(std::move(loader)) {}

void StyleResolver::SetStateQuery(StateQuery states) {
  matcher_.SetStateQuery(std::move(states));
  Invalidate();
}

void StyleResolver::Invalidate() {
  ++wholeRestyles_;
  ClearEntries();
  ForgetShared();
  matcher_.Clear();
  sheetsValid_ = false;
}

void StyleResolver::ReadSheetsAgain() {
  Invalidate();
  sheets_.clear();
}

void StyleResolver::InvalidateElements() {
  // Shared styles that no element uses any more pile up as elements change
  // (a handle moved to ever new places): past a few per element they all
  // go, and the page's own are made again.
  if (!entries_.empty()) elementsStyled_ = entries_.size();
  const size_t limit = 4 * elementsStyled_ + 256;
  ++wholeRestyles_;
  ClearEntries();
  connectedAtSweep_ = 0;
  if (cascades_.size() > limit || hintsBySource_.size() > limit) ForgetShared();
  matcher_.Clear();
  // The sheets stay unless their owners changed, which the document counts
  // (EnsureSheets): looking for them walks the whole tree.
}

void StyleResolver::NodeChanged(Node& node, Change what) {
  // The node may be held by nothing but an entry about to go.
  const ComPtr<Node> hold(&node);
  // What the matcher learnt of the changed elements is out of date.
  matcher_.Clear();
  if (entries_.empty()) return;
  const bool keep = sheetsValid_ && indexValid_ && rulesMatchByElement_ &&
                    document_->styleSheetOwnersVersion() == sheetsVersion_;
  if (!keep) {
    InvalidateElements();
    return;
  }
  switch (what) {
    case Change::kText:
      // No rule in force reads a text (a sheet's own text counts as a
      // change of its owner, above).
      break;
    case Change::kAttribute:
      if (!node.IsElement()) {
        InvalidateElements();
        return;
      }
      ForgetBelow(node, true);
      break;
    case Change::kChildren:
      // The node's own style does not depend on its children.
      ForgetBelow(node, false);
      break;
    default:
      InvalidateElements();
      return;
  }
  // The shared styles are bounded as in InvalidateElements; the entries
  // point into them.
  const size_t limit = 4 * std::max(elementsStyled_, entries_.size()) + 256;
  if (cascades_.size() > limit || hintsBySource_.size() > limit) {
    ++wholeRestyles_;
    ClearEntries();
    ForgetShared();
    return;
  }
  SweepDetached();
}

void StyleResolver::ForgetBelow(Node& node, bool self) {
  if (!self && !node.firstChild()) return;
  node.Walk([&](Node& n) {
    if (Element* e = n.AsElement(); e && (self || &n != &node)) {
      auto it = entries_.find(e);
      if (it != entries_.end()) LetGo(it);
    }
    return true;
  });
}

void StyleResolver::ClearEntries() {
  entries_.clear();
  for (auto& [key, cascade] : cascades_) cascade.users = 0;
}

void StyleResolver::LetGo(std::unordered_map<const Element*, Entry>::iterator it) {
  const Cascades::iterator cascade = it->second.cascade;
  entries_.erase(it);
  if (cascade != Cascades::iterator() && --cascade->second.users == 0) cascades_.erase(cascade);
}

void StyleResolver::SweepDetached() {
  if (entries_.size() <= 2 * connectedAtSweep_ + 256) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.keep->IsConnected()) {
      ++it;
    } else {
      LetGo(it++);
    }
  }
  connectedAtSweep_ = entries_.size();
}

void StyleResolver::ForgetElementsIfSheetsMoved() {
  if (sheetsValid_ && !entries_.empty() && document_->styleSheetOwnersVersion() != sheetsVersion_) {
    InvalidateElements();
  }
}

void StyleResolver::ForgetShared() {
  cascades_.clear();
  hintsBySource_.clear();
  hintsByText_.clear();
  representatives_.clear();
  explicitParents_.clear();
  computedCount_ = 0;
  indexValid_ = false;
}

const std::vector<DocumentStyleSheet>& StyleResolver::StyleSheets() {
  ForgetElementsIfSheetsMoved();
  EnsureSheets();
  return sheets_;
}

void StyleResolver::EnsureSheets() {
  const uint64_t version = document_->styleSheetOwnersVersion();
  if (sheetsValid_ && version == sheetsVersion_) return;
  sheetsValid_ = true;
  sheetsVersion_ = version;
  // The owners first: the loader runs outside the walk, which must not see
  // the tree change.
  std::vector<ComPtr<Element>> owners;
  document_->Walk([&](Node& node) {
    Element* e = node.AsElement();
    if (e && (e->Is(u"style") || (e->Is(u"link") && IsStyleSheetLink(*e)))) owners.emplace_back(e);
    return true;
  });
  std::vector<DocumentStyleSheet> old = std::move(sheets_);
  sheets_.clear();
  // The sheets are as they were when each one is kept, in the same order.
  bool unchanged = owners.size() == old.size();
  for (const ComPtr<Element>& owner : owners) {
    DocumentStyleSheet entry;
    entry.owner = owner;
    const bool isLink = owner->Is(u"link");
    if (isLink) {
      entry.href = owner->GetAttribute(u"href");
    } else {
      entry.text = SheetText(*owner);
    }
    auto same = std::find_if(old.begin(), old.end(), [&](const DocumentStyleSheet& o) {
      return o.owner == owner && o.href == entry.href && (isLink || o.text == entry.text);
    });
    if (same != old.end()) {
      // Only the first of the old ones can be next when nothing moved.
      if (same != old.begin()) unchanged = false;
      sheets_.push_back(std::move(*same));
      old.erase(same);
      continue;
    }
    unchanged = false;
    if (isLink) {
      std::optional<std::u16string> text;
      if (loader_ && !entry.href.empty()) text = loader_(*owner, entry.href);
      if (text) entry.text = std::move(*text);
    }
    entry.sheet = std::make_shared<css::StyleSheet>(css::StyleSheet::Parse(entry.text));
    sheets_.push_back(std::move(entry));
  }
  sheetsElsewhere_ = std::any_of(sheets_.begin(), sheets_.end(), [](const DocumentStyleSheet& sheet) {
    return sheet.href.find_first_of(u"/\\") != std::u16string::npos;
  });
  // The index points into the list, which is made anew. What was shared
  // came from the old rules; no element holds any of it yet, since the
  // sheets are checked before the first cascade after a change.
  indexValid_ = false;
  if (!unchanged) ForgetShared();
}

void StyleResolver::AddToIndex(const css::StyleRule& rule, bool userAgent, const std::u16string* base) {
  const uint32_t order = ruleCount_++;
  if (!rule.selector.matchable) return;
  IndexedRule indexed{&rule, order, userAgent, base};
  // Filed under the most selective part of its subject, so that an element
  // is tested only against rules that can match it.
  const css::Compound& subject = rule.selector.subject();
  if (!subject.ids.empty()) {
    byId_[subject.ids.front()].push_back(indexed);
  } else if (!subject.classes.empty()) {
    byClass_[subject.classes.front()].push_back(indexed);
  } else if (!subject.tag.empty()) {
    byTag_[subject.tag].push_back(indexed);
  } else {
    universal_.push_back(indexed);
  }
}

void StyleResolver::EnsureIndex() {
  EnsureSheets();
  if (indexValid_) return;
  indexValid_ = true;
  byId_.clear();
  byClass_.clear();
  byTag_.clear();
  universal_.clear();
  ruleCount_ = 0;
  for (const auto& rule : UserAgentSheet().rules()) AddToIndex(rule, true, &kNoBase);
  for (const auto& sheet : sheets_) {
    for (const auto& rule : sheet.sheet->rules()) AddToIndex(rule, false, &sheet.href);
  }
  rulesMatchByElement_ =
      std::all_of(UserAgentSheet().rules().begin(), UserAgentSheet().rules().end(),
                  [](const css::StyleRule& r) { return MatchesByElement(r.selector); }) &&
      std::all_of(sheets_.begin(), sheets_.end(), [](const DocumentStyleSheet& sheet) {
        return std::all_of(sheet.sheet->rules().begin(), sheet.sheet->rules().end(),
                           [](const css::StyleRule& r) { return MatchesByElement(r.selector); });
      });
}

StyleResolver::Entry& StyleResolver::EntryFor(const Element& element) {
  auto [it, added] = entries_.try_emplace(&element);
  if (added) it->second.keep = const_cast<Element*>(&element);
  return it->second;
}

void StyleResolver::MatchRules(const Element& element) {
  EnsureIndex();
  // Matching an element looks at it and at its ancestors and siblings; what
  // it learnt of elements matched long ago is of no more use.
  matcher_.Trim(4096);
  const SelectorMatcher::Facts& facts = matcher_.FactsOf(element);
  matched_.clear();
  auto consider = [&](const std::vector<IndexedRule>& rules) {
    for (const IndexedRule& r : rules) {
      if (matcher_.Matches(r.rule->selector, element)) matched_.push_back(&r);
    }
  };
  auto bucket = [&](const auto& map, std::u16string_view key) {
    if (map.empty()) return;
    auto it = map.find(key);
    if (it != map.end()) consider(it->second);
  };
  if (!facts.id.empty()) bucket(byId_, facts.id);
  for (const auto& cls : facts.classes) bucket(byClass_, cls);
  bucket(byTag_, facts.name);
  consider(universal_);
  std::sort(matched_.begin(), matched_.end(), [](const IndexedRule* a, const IndexedRule* b) {
    if (a->userAgent != b->userAgent) return a->userAgent;
    const uint32_t sa = a->rule->selector.specificity.value(), sb = b->rule->selector.specificity.value();
    if (sa != sb) return sa < sb;
    return a->order < b->order;
  });
}

// Hints are made once per distinct set of the attributes they come from
// (a page of images of one size makes them once) and shared by their text.
const css::DeclarationBlock* StyleResolver::HintsOf(const Element& element) {
  if (!PresentationalSource(element, &source_)) return nullptr;
  auto known = hintsBySource_.find(source_);
  if (known != hintsBySource_.end()) return known->second;
  ++hintsMade_;
  css::DeclarationBlock hints = PresentationalHints(element);
  const css::DeclarationBlock* shared = nullptr;
  if (!hints.empty()) {
    auto [it, added] = hintsByText_.try_emplace(hints.ToText());
    if (added) it->second = std::make_unique<css::DeclarationBlock>(std::move(hints));
    shared = it->second.get();
  }
  hintsBySource_.emplace(source_, shared);
  return shared;
}

size_t StyleResolver::CascadeKeyHash::operator()(const CascadeKey& key) const {
  size_t h = std::hash<std::string>()(key.inlineStyle);
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  for (uint32_t rule : key.rules) mix(rule);
  if (key.hints) mix(std::hash<const void*>()(key.hints));
  return h;
}

// The cascade, from lowest to highest rank: the engine's own sheet; the
// element's presentational attributes; the page's rules by specificity,
// then order; the style attribute; then the important declarations of the
// page's rules and of the style attribute. Elements that match the same
// rules and have the same hints and style attribute share the outcome.
StyleResolver::Cascade& StyleResolver::CascadeOf(const Element& element, Entry& entry) {
  if (entry.cascade != Cascades::iterator()) return entry.cascade->second;
  // The key is made in probe_, which keeps its room from call to call: an
  // element whose cascade is shared already costs no allocation.
  MatchRules(element);
  probe_.rules.clear();
  for (const IndexedRule* r : matched_) probe_.rules.push_back(r->order);
  probe_.hints = HintsOf(element);
  if (const Attribute* style = element.FindAttribute(u"style")) {
    KeyText(style->value, &probe_.inlineStyle);
  } else {
    probe_.inlineStyle.clear();
  }
  // The key is copied only when it is new.
  auto [it, added] = cascades_.try_emplace(probe_);
  entry.cascade = it;
  ++it->second.users;
  if (!added) return it->second;
  ++cascadesMade_;

  CascadedValues& out = it->second.values;
  const std::vector<const IndexedRule*>& matched = matched_;
  const css::DeclarationBlock* hints = probe_.hints;
  // The style attribute is expanded here and not kept with its block: its
  // text is the key of this cascade, so no other cascade reads it, and on a
  // page whose elements each have a style of their own the kept copies
  // would be a good part of the page's styles.
  SharedInlineStyle(element)->ExpandInto(&inlineExpanded_);
  const std::vector<css::ExpandedDeclaration>& inlineStyle = inlineExpanded_;
  // At most as many values as declarations: the room is made once.
  size_t declarations = (hints ? hints->Expanded().size() : 0) + inlineStyle.size();
  for (const IndexedRule* r : matched) declarations += r->rule->style->Expanded().size();
  out.Reserve(declarations);
  auto applyExpanded = [&out](const std::vector<css::ExpandedDeclaration>& expanded,
                              const std::u16string& base, bool important) {
    for (const css::ExpandedDeclaration& d : expanded) {
      if (d.important == important) out.Set(d.id, d.key, d.value, base);
    }
  };
  auto apply = [&applyExpanded](const css::DeclarationBlock& block, const std::u16string& base,
                                bool important) { applyExpanded(block.Expanded(), base, important); };
  auto at = matched.begin();
  for (; at != matched.end() && (*at)->userAgent; ++at) {
    apply(*(*at)->rule->style, kNoBase, false);
    apply(*(*at)->rule->style, kNoBase, true);
  }
  const auto authorBegin = at;
  if (hints) apply(*hints, kNoBase, false);
  for (at = authorBegin; at != matched.end(); ++at) apply(*(*at)->rule->style, *(*at)->base, false);
  applyExpanded(inlineStyle, kNoBase, false);
  for (at = authorBegin; at != matched.end(); ++at) apply(*(*at)->rule->style, *(*at)->base, true);
  applyExpanded(inlineStyle, kNoBase, true);
  inlineExpanded_.clear();
  out.ShrinkToFit();
  it->second.inheritsExplicitly = std::any_of(
      out.entries().begin(), out.entries().end(),
      [](const CascadedEntry& e) { return !InheritsOnlyPassedDownValues(e.id) && IsInherit(e.value); });
  return it->second;
}

const CascadedValues& StyleResolver::Cascaded(const Element& element) {
  ForgetElementsIfSheetsMoved();
  Entry& entry = EntryFor(element);
  return CascadeOf(element, entry).values;
}

size_t StyleResolver::InheritedHash::operator()(const ComputedStyle* style) const {
  size_t h = std::hash<float>()(style->fontSize);
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(static_cast<size_t>(style->fontWeight));
  mix(static_cast<size_t>(style->color.r) << 24 | static_cast<size_t>(style->color.g) << 16 |
      static_cast<size_t>(style->color.b) << 8 | static_cast<size_t>(style->color.a));
  if (!style->fontFamilies.empty()) mix(std::hash<std::u16string>()(style->fontFamilies.front()));
  return h;
}

bool StyleResolver::InheritedEqual::operator()(const ComputedStyle* a, const ComputedStyle* b) const {
  return InheritedValues(*a) == InheritedValues(*b);
}

// The one style that stands for all those that pass down the same values.
const ComputedStyle* StyleResolver::InheritedRepresentative(
    const std::shared_ptr<const ComputedStyle>& style) {
  return representatives_.try_emplace(style.get(), style).first->second.get();
}

std::shared_ptr<const ComputedStyle>& StyleResolver::ComputedByParent::operator[](const ComputedStyle* from) {
  if (index_) {
    auto [it, added] = index_->try_emplace(from, list_.size());
    if (added) list_.emplace_back(from, nullptr);
    return list_[it->second].second;
  }
  for (auto& [key, style] : list_) {
    if (key == from) return style;
  }
  list_.emplace_back(from, nullptr);
  if (list_.size() > kScan) {
    index_ = std::make_unique<std::unordered_map<const ComputedStyle*, size_t>>();
    for (size_t i = 0; i < list_.size(); ++i) index_->emplace(list_[i].first, i);
  }
  return list_.back().second;
}

void StyleResolver::ComputeEntry(Entry& entry, const Element& element,
                                 const std::shared_ptr<const ComputedStyle>& parent) {
  Cascade& cascade = CascadeOf(element, entry);
  // A representative lives as long as the shared cascades; a parent's
  // own style is held as long (explicitParents_).
  const ComputedStyle* from = nullptr;
  if (parent) from = cascade.inheritsExplicitly ? parent.get() : InheritedRepresentative(parent);
  auto& slot = cascade.computed[from];
  if (!slot) {
    slot = std::make_shared<const ComputedStyle>(ComputeStyle(cascade.values, parent.get()));
    ++computedCount_;
    if (parent && cascade.inheritsExplicitly) explicitParents_.push_back(parent);
  }
  entry.computed = slot;
  entry.parent = element.parentElement();
  entry.parentStyle = parent.get();
  ++stylesComputed_;
}

bool StyleResolver::Holds(const Element& element, const Entry& entry) const {
  // Only an element in the document is told of every change above it.
  if (!entry.computed || !element.IsConnected()) return false;
  const Element* parent = element.parentElement();
  if (entry.parent != parent) return false;
  if (!parent) return !entry.parentStyle;
  auto it = entries_.find(parent);
  return it != entries_.end() && it->second.computed.get() == entry.parentStyle;
}

std::u16string StyleResolver::SpecifiedText(const Element& element, PropertyId id) {
  const css::PropertyInfo& info = css::Info(id);
  const Element* at = &element;
  while (true) {
    const std::u16string* value = Cascaded(*at).Value(id);
    if (value && !IsInherit(*value)) {
      if (IsBorderColor(id) && css::EqualsIgnoringAsciiCase(*value, u"currentColor")) {
        return SpecifiedText(*at, PropertyId::kColor);
      }
      return *value;
    }
    const Element* parent = at->parentElement();
    if ((value || info.inherited) && parent) {
      at = parent;
      continue;
    }
    break;
  }
  if (IsBorderColor(id)) return SpecifiedText(*at, PropertyId::kColor);
  return info.initial;
}

std::optional<std::u16string> StyleResolver::CascadedValue(const Element& element, std::u16string_view name) {
  const PropertyId id = css::LookupProperty(name);
  if (id == PropertyId::kUnknown) {
    const std::optional<std::u16string_view> value = Cascaded(element).FindUnknown(css::ToAsciiLower(name));
    if (!value) return std::nullopt;
    return std::u16string(*value);
  }
  if (!css::IsShorthand(id)) return SpecifiedText(element, id);
  // Of the shorthands, the four-sided ones read back as their sides.
  switch (id) {
    case PropertyId::kMargin:
    case PropertyId::kPadding:
    case PropertyId::kBorderWidth:
    case PropertyId::kBorderStyle:
    case PropertyId::kBorderColor: {
      std::u16string sides[4];
      for (size_t i = 0; i < 4; ++i) sides[i] = SpecifiedText(element, css::Longhands(id)[i]);
      if (sides[0] == sides[1] && sides[1] == sides[2] && sides[2] == sides[3]) return sides[0];
      return sides[0] + u" " + sides[1] + u" " + sides[2] + u" " + sides[3];
    }
    default:
      return std::nullopt;
  }
}

bool StyleResolver::SheetsInOtherFolders() {
  ForgetElementsIfSheetsMoved();
  EnsureSheets();
  return sheetsElsewhere_;
}

std::u16string StyleResolver::CascadedValueSheet(const Element& element, std::u16string_view name) {
  if (css::LookupProperty(name) != PropertyId::kUnknown) return {};
  ForgetElementsIfSheetsMoved();
  const std::u16string key = css::ToAsciiLower(name);
  // The declaration that wins is found again by the cascade's own order
  // (CascadeOf) for this one property, rather than each cascade keeping
  // the sheet of every such value: few are ever asked for.
  MatchRules(element);
  SharedInlineStyle(element)->ExpandInto(&inlineExpanded_);
  auto declares = [&key](const std::vector<css::ExpandedDeclaration>& expanded, bool important) {
    return std::any_of(expanded.begin(), expanded.end(), [&](const css::ExpandedDeclaration& d) {
      return d.id == PropertyId::kUnknown && d.important == important && d.key == key;
    });
  };
  const std::u16string* base = &kNoBase;
  for (const bool important : {false, true}) {
    for (const IndexedRule* r : matched_) {
      if (declares(r->rule->style->Expanded(), important)) base = r->userAgent ? &kNoBase : r->base;
    }
    if (declares(inlineExpanded_, important)) base = &kNoBase;
  }
  inlineExpanded_.clear();
  return *base;
}

const ComputedStyle& StyleResolver::Style(const Element& element) { return *SharedStyle(element); }

std::shared_ptr<const ComputedStyle> StyleResolver::SharedStyle(const Element& element) {
  ForgetElementsIfSheetsMoved();
  Entry& own = EntryFor(element);
  if (Holds(element, own)) return own.computed;
  // From the nearest ancestor whose style holds down to the element, so
  // that a deep tree costs no deep recursion. An element out of the
  // document goes up to the top of its tree, whose style holds only when
  // made without a parent; below it each holds when made under its
  // present parent and that parent's present style.
  std::vector<std::pair<const Element*, Entry*>> chain{{&element, &own}};
  std::shared_ptr<const ComputedStyle> parentStyle;
  for (const Element* e = element.parentElement(); e; e = e->parentElement()) {
    Entry& entry = EntryFor(*e);
    if (Holds(*e, entry)) {
      parentStyle = entry.computed;
      break;
    }
    chain.emplace_back(e, &entry);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Entry& entry = *it->second;
    if (!MadeUnder(entry, it->first->parentElement(), parentStyle.get())) {
      ComputeEntry(entry, *it->first, parentStyle);
    }
    parentStyle = entry.computed;
  }
  return own.computed;
}

void StyleResolver::ResolveAll() {
  for (Element* e : document_->AllElements()) Style(*e);
}

}  // namespace platform::html
