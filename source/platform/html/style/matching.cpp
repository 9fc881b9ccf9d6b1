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
  ForgetFacts();
  ForgetAnswers();
  lastAnswers_.clear();
  ResetLevels();
}

namespace {

// The two places of a name in a filter of 2^bits places.
template <size_t bits>
size_t FirstPlace(uint32_t name) {
  return name & ((size_t{1} << bits) - 1);
}
template <size_t bits>
size_t SecondPlace(uint32_t name) {
  return (name >> 16) & ((size_t{1} << bits) - 1);
}

void SetBit(std::array<uint64_t, 16>& bits, size_t at) { bits[at / 64] |= uint64_t{1} << (at % 64); }
bool HasBit(const std::array<uint64_t, 16>& bits, size_t at) { return (bits[at / 64] >> (at % 64)) & 1; }

// Walking back through the siblings to add their names costs at most this
// many steps for each element followed to, over all of them: in tree order
// each sibling is added once (the walk back finds the last one added right
// away, or after the children of those between), while elements asked
// about out of order, whose walks would find nothing held, get no sibling
// filter once the steps saved up are spent.
constexpr uint64_t kSiblingSteps = 16;
constexpr uint64_t kMaxSiblingBudget = uint64_t{1} << 40;

// Empties a hash table; a large one is let go of, since emptying it costs
// its every bucket, even when it holds nothing, and the matcher is cleared
// at each change of the tree (script may make thousands).
template <typename Table>
void Empty(Table& table) {
  if (table.bucket_count() > 64) {
    Table().swap(table);
  } else if (!table.empty()) {
    table.clear();
  }
}

}  // namespace

void SelectorMatcher::ResetLevels() {
  levels_.assign(1, Level{});
  levelNames_.clear();
  childNames_.clear();
  ancestorCounts_.fill(0);
  Empty(ancestorNames_);
  Empty(childNameSet_);
  followed_ = nullptr;
  siblingsKnown_ = false;
  siblingBudget_ = 0;
}

template <typename Add>
void SelectorMatcher::ForEachName(const Element& element, const Add& add) {
  const Facts& facts = FactsOf(element);
  add(css::NameHash(css::NameKind::kTag, facts.name));
  if (!facts.id.empty()) add(css::NameHash(css::NameKind::kId, facts.id));
  for (std::u16string_view cls : facts.classes) add(css::NameHash(css::NameKind::kClass, cls));
}

void SelectorMatcher::PushLevel(const Element& element) {
  Level level;
  level.element = &element;
  level.names = levelNames_.size();
  level.childNames = childNames_.size();
  ForEachName(element, [this](uint32_t name) {
    levelNames_.push_back(name);
    ++ancestorNames_[name];
    for (size_t at : {FirstPlace<kCountBits>(name), SecondPlace<kCountBits>(name)}) {
      if (ancestorCounts_[at] != UINT8_MAX) ++ancestorCounts_[at];
    }
  });
  levels_.push_back(level);
}

void SelectorMatcher::ForgetChildren() {
  Level& level = levels_.back();
  const uint64_t depth = uint64_t{levels_.size()} << 32;
  for (size_t i = level.childNames; i < childNames_.size(); ++i) childNameSet_.erase(depth | childNames_[i]);
  childNames_.resize(level.childNames);
  level.children.fill(0);
  level.lastChild = nullptr;
}

void SelectorMatcher::PopLevel() {
  ForgetChildren();
  const size_t from = levels_.back().names;
  for (size_t i = from; i < levelNames_.size(); ++i) {
    const uint32_t name = levelNames_[i];
    auto it = ancestorNames_.find(name);
    if (--it->second == 0) ancestorNames_.erase(it);
    for (size_t at : {FirstPlace<kCountBits>(name), SecondPlace<kCountBits>(name)}) {
      // A full counter may stand for more names than it counts: it stays.
      if (ancestorCounts_[at] != UINT8_MAX) --ancestorCounts_[at];
    }
  }
  levelNames_.resize(from);
  levels_.pop_back();
}

void SelectorMatcher::FollowTo(const Element& element) {
  if (&element == followed_) return;
  followed_ = &element;
  // 1. The levels: the element's ancestors. From the last element to the
  // next in tree order, the parent is the top level (a sibling), a child
  // of it (the first child of the last element), or a level below it (the
  // next sibling of an ancestor); otherwise the levels are made anew from
  // the top of the tree.
  const Element* parent = element.parentElement();
  if (levels_.back().element != parent) {
    if (parent && parent->parentElement() == levels_.back().element) {
      PushLevel(*parent);
    } else {
      while (levels_.size() > 1 && levels_.back().element != parent) PopLevel();
      if (levels_.back().element != parent) {
        walked_.clear();
        for (const Element* e = parent; e; e = e->parentElement()) walked_.push_back(e);
        for (auto it = walked_.rbegin(); it != walked_.rend(); ++it) PushLevel(**it);
      }
    }
  }
  // 2. The siblings before the element, in the top level's children
  // filter: it holds those up to its last child; the ones between that
  // and the element are added (one, in tree order).
  const Element* previous = PreviousElementSibling(element);
  walked_.clear();
  const Element* at = previous;
  siblingBudget_ = std::min(siblingBudget_ + kSiblingSteps, kMaxSiblingBudget);
  for (; at && at != levels_.back().lastChild && siblingBudget_ > 0; --siblingBudget_) {
    walked_.push_back(at);
    at = PreviousElementSibling(*at);
  }
  siblingsKnown_ = at == levels_.back().lastChild || !at;
  // Out of order (the names held are of another line, or of siblings
  // after the element), or too far back for the steps left: start again.
  if (!siblingsKnown_ || (!at && levels_.back().lastChild)) ForgetChildren();
  if (!siblingsKnown_) return;
  const uint64_t depth = uint64_t{levels_.size()} << 32;
  for (const Element* sibling : walked_) {
    ForEachName(*sibling, [this, depth](uint32_t name) {
      Level& level = levels_.back();
      SetBit(level.children, FirstPlace<10>(name));
      SetBit(level.children, SecondPlace<10>(name));
      if (childNameSet_.insert(depth | name).second) childNames_.push_back(name);
    });
  }
  if (previous) levels_.back().lastChild = previous;
}

bool SelectorMatcher::RejectedByNames(const css::Selector& selector, const Element& element) {
  FollowTo(element);
  // The Bloom filters answer most at a glance; what they let through is
  // looked up among the names themselves, so that a page whose names fill
  // the filters (thousands of distinct classes) still has its rules
  // rejected.
  for (uint32_t name : selector.ancestorNames) {
    if (name == 0) break;
    if (!ancestorCounts_[FirstPlace<kCountBits>(name)] || !ancestorCounts_[SecondPlace<kCountBits>(name)] ||
        ancestorNames_.find(name) == ancestorNames_.end()) {
      return true;
    }
  }
  if (!siblingsKnown_) return false;
  const Level& level = levels_.back();
  const uint64_t depth = uint64_t{levels_.size()} << 32;
  for (uint32_t name : selector.siblingNames) {
    if (name == 0) break;
    if (!HasBit(level.children, FirstPlace<10>(name)) || !HasBit(level.children, SecondPlace<10>(name)) ||
        childNameSet_.find(depth | name) == childNameSet_.end()) {
      return true;
    }
  }
  return false;
}

void SelectorMatcher::ForgetFacts() {
  lastElement_ = nullptr;
  used_ = 0;
  if (++generation_ == 0) {
    // Every slot counts as free again only once those of old are wiped.
    std::fill(slots_.begin(), slots_.end(), Slot{});
    generation_ = 1;
  }
}

void SelectorMatcher::ForgetAnswers() {
  answersUsed_ = 0;
  largestMatch_ = 0;
  if (++answerGeneration_ == 0) {
    std::fill(answers_.begin(), answers_.end(), Answer{});
    answerGeneration_ = 1;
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
  if (nameFilter_ == NameFilter::kOn && (selector.ancestorNames[0] || selector.siblingNames[0]) &&
      RejectedByNames(selector, element)) {
    return false;
  }
  // Child and adjacent combinators alone look at one element each: nothing
  // to remember. With a combinator that looks through several, each of
  // them is tried for the compounds to its left, and trying again for each
  // way the right-hand ones matched (or for each element of a parent, or of
  // a line of siblings) multiplies, unless the answers are kept.
  const bool looking =
      std::any_of(selector.combinators.begin(), selector.combinators.end(),
                  [](Combinator c) { return c == Combinator::kDescendant || c == Combinator::kSibling; });
  if (!looking) return MatchFrom(selector, selector.compounds.size() - 1, element);
  selector_ = selector.id;
  if (selector_ == 0) ForgetAnswers();
  const size_t before = answersUsed_;
  const bool matches = RememberedMatch(selector, selector.compounds.size() - 1, element);
  largestMatch_ = std::max(largestMatch_, answersUsed_ - before);
  return matches;
}

namespace {

uint32_t AnswerKey(size_t index, uint8_t question) { return static_cast<uint32_t>(index * 3 + question); }

size_t AnswerSlot(const Element* element, uint64_t selector, uint32_t key, size_t mask) {
  const uint64_t mixed = reinterpret_cast<uintptr_t>(element) ^ (selector << 17) ^ (uint64_t{key} << 48);
  return static_cast<size_t>((mixed * 0x9e3779b97f4a7c15ull) >> 32) & mask;
}

}  // namespace

const bool* SelectorMatcher::Remembered(const Element& element, size_t index, Question question) const {
  if (answers_.empty()) return nullptr;
  const uint32_t key = AnswerKey(index, static_cast<uint8_t>(question));
  const size_t mask = answers_.size() - 1;
  for (size_t i = AnswerSlot(&element, selector_, key, mask); answers_[i].generation == answerGeneration_;
       i = (i + 1) & mask) {
    const Answer& a = answers_[i];
    if (a.element == &element && a.key == key && a.selector == selector_) return &a.answer;
  }
  return nullptr;
}

void SelectorMatcher::Remember(const Element& element, size_t index, Question question, bool answer) {
  if (2 * (answersUsed_ + 1) > answers_.size()) {
    // At most half the slots in use, so that probing stays short.
    std::vector<Answer> old = std::move(answers_);
    answers_.assign(std::max<size_t>(64, old.size() * 2), Answer{});
    const size_t mask = answers_.size() - 1;
    for (const Answer& a : old) {
      if (a.generation != answerGeneration_) continue;
      size_t i = AnswerSlot(a.element, a.selector, a.key, mask);
      while (answers_[i].generation == answerGeneration_) i = (i + 1) & mask;
      answers_[i] = a;
    }
  }
  const uint32_t key = AnswerKey(index, static_cast<uint8_t>(question));
  const size_t mask = answers_.size() - 1;
  size_t i = AnswerSlot(&element, selector_, key, mask);
  while (answers_[i].generation == answerGeneration_) {
    Answer& a = answers_[i];
    if (a.element == &element && a.key == key && a.selector == selector_) {
      a.answer = answer;
      return;
    }
    i = (i + 1) & mask;
  }
  answers_[i] = Answer{&element, selector_, answerGeneration_, key, answer};
  ++answersUsed_;
}

bool SelectorMatcher::RememberedMatch(const css::Selector& selector, size_t index, const Element& element) {
  if (const bool* known = Remembered(element, index, Question::kMatches)) return *known;
  bool answer = MatchCompound(selector.compounds[index], element);
  if (answer && index > 0) {
    switch (selector.combinators[index - 1]) {
      case Combinator::kChild: {
        const Element* parent = element.parentElement();
        answer = parent && RememberedMatch(selector, index - 1, *parent);
        break;
      }
      case Combinator::kDescendant:
        answer = RememberedFind(selector, index - 1, element, Question::kAncestorMatches);
        break;
      case Combinator::kAdjacent: {
        const Element* previous = PreviousElementSibling(element);
        answer = previous && RememberedMatch(selector, index - 1, *previous);
        break;
      }
      case Combinator::kSibling:
        answer = RememberedFind(selector, index - 1, element, Question::kEarlierSiblingMatches);
        break;
    }
  }
  Remember(element, index, Question::kMatches, answer);
  return answer;
}

bool SelectorMatcher::RememberedFind(const css::Selector& selector, size_t index, const Element& element,
                                     Question question) {
  // Up the ancestors (or back through the siblings) until one matches or
  // one is met whose answer is known: the answer holds for every element
  // passed on the way, each of which is asked the same about the next.
  // Iterative: the way may be long.
  auto next = [question](const Element& e) {
    return question == Question::kAncestorMatches ? e.parentElement() : PreviousElementSibling(e);
  };
  std::vector<const Element*> passed;
  bool answer = false;
  for (const Element* at = &element;;) {
    if (const bool* known = Remembered(*at, index, question)) {
      answer = *known;
      break;
    }
    if (const bool* known = LastAnswer(*at, index, question)) {
      answer = *known;
      break;
    }
    passed.push_back(at);
    const Element* candidate = next(*at);
    if (!candidate) break;
    if (RememberedMatch(selector, index, *candidate)) {
      answer = true;
      break;
    }
    at = candidate;
  }
  for (const Element* e : passed) Remember(*e, index, question, answer);
  KeepLastAnswer(index, question, passed, answer);
  return answer;
}

const bool* SelectorMatcher::LastAnswer(const Element& element, size_t index, Question question) const {
  if (selector_ == 0 || lastAnswers_.empty()) return nullptr;
  auto it = lastAnswers_.find(LastKey{selector_, AnswerKey(index, static_cast<uint8_t>(question))});
  if (it == lastAnswers_.end()) return nullptr;
  const LastAnswers& last = it->second;
  return last.elements[0] == &element || last.elements[1] == &element ? &last.answer : nullptr;
}

void SelectorMatcher::KeepLastAnswer(size_t index, Question question,
                                     const std::vector<const Element*>& passed, bool answer) {
  if (selector_ == 0 || passed.empty()) return;
  LastAnswers& last = lastAnswers_[LastKey{selector_, AnswerKey(index, static_cast<uint8_t>(question))}];
  last.elements[0] = passed[0];
  last.elements[1] = passed.size() > 1 ? passed[1] : nullptr;
  last.answer = answer;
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
  ++ThreadWorkCounts().compoundsMatched;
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
