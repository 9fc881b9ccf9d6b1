#include "platform/html/style/matching.h"

#include <algorithm>

#include "platform/html/css/text.h"
#include "platform/html/dom/work_counts.h"

namespace platform::html {

namespace {

using css::AttributeCondition;
using css::Combinator;
using css::PseudoClass;

const Element* PreviousElementSibling(const Element& e) {
  for (Node* n = e.previousSibling(); n; n = n->previousSibling()) {
    if (const Element* el = n->AsElement()) return el;
  }
  return nullptr;
}

const Element* NextElementSibling(const Element& e) {
  for (Node* n = e.nextSibling(); n; n = n->nextSibling()) {
    if (const Element* el = n->AsElement()) return el;
  }
  return nullptr;
}

bool HasWord(std::u16string_view list, std::u16string_view word) {
  if (word.empty()) return false;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && css::IsCssSpace(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !css::IsCssSpace(list[i])) ++i;
    if (list.substr(start, i - start) == word) return true;
  }
  return false;
}

bool MatchAttribute(const AttributeCondition& cond, const Element& element) {
  const Attribute* attr = element.FindAttribute(cond.name);
  if (!attr) return false;
  switch (cond.op) {
    case AttributeCondition::Op::kExists:
      return true;
    case AttributeCondition::Op::kEquals:
      return attr->value == cond.value;
    case AttributeCondition::Op::kIncludes:
      return HasWord(attr->value, cond.value);
    case AttributeCondition::Op::kDashMatch:
      return attr->value == cond.value || (attr->value.size() > cond.value.size() &&
                                           attr->value.compare(0, cond.value.size(), cond.value) == 0 &&
                                           attr->value[cond.value.size()] == u'-');
  }
  return false;
}

bool HasAsciiUpper(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= u'A' && c <= u'Z'; });
}

// Up to this many classes an element's are looked through in turn; past it
// they are looked up in a hash set.
constexpr size_t kClassesListedOnly = 8;

size_t SlotOf(const Element* element, size_t mask) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(element) * 0x9e3779b97f4a7c15ull) >> 32) & mask;
}

}  // namespace

bool SelectorMatcher::Facts::HasClass(std::u16string_view name) const {
  // (Counted only past the list, where the work would show.)
  if (!classSet.empty()) {
    ++ThreadWorkCounts().classNamesCompared;
    return classSet.count(name) != 0;
  }
  return std::find(classes.begin(), classes.end(), name) != classes.end();
}

void SelectorMatcher::Clear() {
  lastElement_ = nullptr;
  used_ = 0;
  if (++generation_ == 0) {
    // Every slot counts as free again only once those of old are wiped.
    std::fill(slots_.begin(), slots_.end(), Slot{});
    generation_ = 1;
  }
}

void SelectorMatcher::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.generation != generation_) continue;
    size_t i = SlotOf(slot.element, mask);
    while (slots_[i].generation == generation_) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

const SelectorMatcher::Facts& SelectorMatcher::FactsOf(const Element& element) {
  // Matching asks about the same element many times in a row.
  if (&element == lastElement_) return *lastFacts_;
  // At most half the slots in use, so that probing stays short.
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  size_t i = SlotOf(&element, mask);
  for (; slots_[i].generation == generation_; i = (i + 1) & mask) {
    if (slots_[i].element == &element) {
      lastElement_ = &element;
      lastFacts_ = &pool_[slots_[i].index];
      return *lastFacts_;
    }
  }
  if (used_ == pool_.size()) pool_.emplace_back();
  slots_[i] = Slot{&element, generation_, static_cast<uint32_t>(used_)};
  Facts& facts = pool_[used_++];
  facts.name = {};
  facts.id = {};
  facts.classes.clear();
  facts.lowered.clear();
  // A large set is let go of rather than emptied, which would cost its
  // every bucket again for each element that reuses these facts.
  if (facts.classSet.bucket_count() > 64) {
    std::unordered_set<std::u16string_view>().swap(facts.classSet);
  } else {
    facts.classSet.clear();
  }
  lastElement_ = &element;
  lastFacts_ = &facts;
  const Attribute* id = element.FindAttribute(u"id");
  const Attribute* cls = element.FindAttribute(u"class");
  // Lower-case copies go to `lowered`, which is made large enough for all
  // of them first, so that the views into it stay put.
  const std::u16string& name = element.qualifiedName();
  const size_t room = name.size() + (id ? id->value.size() : 0) + (cls ? cls->value.size() : 0);
  auto lower = [&facts, room](std::u16string_view text) -> std::u16string_view {
    if (!HasAsciiUpper(text)) return text;
    if (facts.lowered.capacity() < room) facts.lowered.reserve(room);
    const size_t at = facts.lowered.size();
    facts.lowered.append(text);
    char16_t* out = &facts.lowered[at];
    for (size_t i = 0; i < text.size(); ++i) {
      if (out[i] >= u'A' && out[i] <= u'Z') out[i] += u'a' - u'A';
    }
    return std::u16string_view(out, text.size());
  };
  facts.name = lower(name);
  if (id) facts.id = lower(id->value);
  if (cls) {
    const std::u16string_view list = cls->value;
    size_t i = 0;
    while (i < list.size()) {
      while (i < list.size() && css::IsCssSpace(list[i])) ++i;
      size_t start = i;
      while (i < list.size() && !css::IsCssSpace(list[i])) ++i;
      if (i == start) break;
      const std::u16string_view name = lower(list.substr(start, i - start));
      if (facts.HasClass(name)) continue;
      facts.classes.push_back(name);
      if (facts.classes.size() > kClassesListedOnly) {
        if (facts.classSet.empty()) facts.classSet.insert(facts.classes.begin(), facts.classes.end());
        facts.classSet.insert(name);
      }
    }
  }
  return facts;
}

bool SelectorMatcher::Matches(const css::Selector& selector, const Element& element) {
  if (!selector.matchable || selector.compounds.empty()) return false;
  return MatchFrom(selector, selector.compounds.size() - 1, element);
}

bool SelectorMatcher::MatchFrom(const css::Selector& selector, size_t index, const Element& element) {
  if (!MatchCompound(selector.compounds[index], element)) return false;
  if (index == 0) return true;
  switch (selector.combinators[index - 1]) {
    case Combinator::kChild: {
      const Element* parent = element.parentElement();
      return parent && MatchFrom(selector, index - 1, *parent);
    }
    case Combinator::kDescendant:
      for (const Element* p = element.parentElement(); p; p = p->parentElement()) {
        if (MatchFrom(selector, index - 1, *p)) return true;
      }
      return false;
    case Combinator::kAdjacent: {
      const Element* prev = PreviousElementSibling(element);
      return prev && MatchFrom(selector, index - 1, *prev);
    }
    case Combinator::kSibling:
      for (const Element* p = PreviousElementSibling(element); p; p = PreviousElementSibling(*p)) {
        if (MatchFrom(selector, index - 1, *p)) return true;
      }
      return false;
  }
  return false;
}

bool SelectorMatcher::MatchCompound(const css::Compound& compound, const Element& element) {
  const Facts& facts = FactsOf(element);
  if (!compound.tag.empty() && compound.tag != facts.name) return false;
  for (const auto& id : compound.ids) {
    if (id != facts.id) return false;
  }
  for (const auto& cls : compound.classes) {
    if (!facts.HasClass(cls)) return false;
  }
  for (const auto& cond : compound.attributes) {
    if (!MatchAttribute(cond, element)) return false;
  }
  for (PseudoClass pseudo : compound.pseudoClasses) {
    switch (pseudo) {
      case PseudoClass::kFirstChild:
        if (PreviousElementSibling(element)) return false;
        break;
      case PseudoClass::kLastChild:
        if (NextElementSibling(element)) return false;
        break;
      case PseudoClass::kLink:
        // Every link counts as not yet visited: there is no history.
        if (!(element.Is(u"a") || element.Is(u"area")) || !element.HasAttribute(u"href")) return false;
        break;
      case PseudoClass::kVisited:
        return false;
      case PseudoClass::kHover:
      case PseudoClass::kActive:
      case PseudoClass::kFocus: {
        const uint8_t want = pseudo == PseudoClass::kHover    ? kStateHover
                             : pseudo == PseudoClass::kActive ? kStateActive
                                                              : kStateFocus;
        if (!states_ || !(states_(element) & want)) return false;
        break;
      }
      case PseudoClass::kUnsupported:
        return false;
    }
  }
  return true;
}

}  // namespace platform::html
