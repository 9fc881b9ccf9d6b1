// Matching selectors against elements of the document tree.
//
// Type selectors compare with the element's name as written, ignoring
// ASCII case ("lumivane\:button" matches <LumiVane:Button>, "button" only
// the plain HTML element). Class and id selectors ignore ASCII case too, as
// quirks-mode pages expect. Attribute names ignore case; attribute values
// compare exactly.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/html/css/selectors.h"
#include "platform/html/dom/dom.h"

namespace platform::html {

// The states behind the dynamic pseudo-classes, as the event layer knows them.
enum ElementState : uint8_t {
  kStateNone = 0,
  kStateHover = 1,
  kStateActive = 2,
  kStateFocus = 4,
};
using StateQuery = std::function<uint8_t(const Element&)>;  // a mask of ElementState

// Matches selectors, keeping what it learns of each element (its lower-case
// name, id and classes) until Clear or Trim: the tree must not change in
// between.
//
// Matching a selector against an element costs at most the selector's
// compounds times the element's ancestors and the siblings before them and
// it, whatever the page: for a selector whose combinators look through
// several elements (descendant, "~") the matcher remembers which part of
// the selector it found or failed to find from which element, so that no
// element is tried twice for the same part. What it remembers holds until
// Clear or Trim, so that the elements of one parent, or of one line of
// siblings, share the work of looking at those before them (it goes by the
// selector's id: a selector not parsed has its answers kept for the one
// match). The answers go once they are many (Trim); the last answer to each
// ancestor and sibling question of each selector's compound stays (with
// the elements it was for), so that the next element of the same parent,
// or the next sibling in the line, still finds it: a page styled in tree
// order costs a few steps per element for each rule, however many rules
// fill the table between two trims (2,000 rules "div.cN ~ p" on 3,000
// siblings held the UI thread for minutes, each element after a trim
// looking back through all the siblings before it for each rule).
//
// Before any of that, a selector that asks for an id, class or type that
// none of the element's ancestors carries (for the compounds left of a
// descendant or child combinator), or none of the siblings before it (for
// those joined to the subject by "+" and "~" alone), is rejected by the
// names alone: the matcher keeps the names of the ancestors of the element
// it was last asked about in a small counting Bloom filter, and those of
// the siblings before it in a plain one for each ancestor's children, and
// follows from one element to the next (in tree order, each element's
// names are added and taken away once). What the Bloom filters let through
// is looked up among the names themselves, so that a page whose names fill
// the filters (thousands of distinct classes) has its rules rejected all
// the same. A page of 20,000 rules ".cN div p" costs a look at a few bits
// per rule for each paragraph, not a walk of its ancestors. Elements asked
// about out of tree order cost the filters a walk up to the top of the
// tree (no more than the match itself may walk) and, once a budget of
// steps per element is spent, go without the siblings' filter.
//
// Threads: the document's thread.
class SelectorMatcher {
 public:
  explicit SelectorMatcher(StateQuery states = {}) : states_(std::move(states)) {}

  bool Matches(const css::Selector& selector, const Element& element);
  void SetStateQuery(StateQuery states) { states_ = std::move(states); }
  // Whether selectors are first screened by the names around the element
  // (see above); on unless turned off, which only tests do, to show the
  // answers are the same either way.
  enum class NameFilter : uint8_t { kOn, kOff };
  void SetNameFilter(NameFilter filter) { nameFilter_ = filter; }
  void Clear();
  // Forgets what it learnt of elements once that is about more than
  // `elements` elements, so that matching a large page keeps little per
  // element. Facts given out before are no longer valid then. The answers
  // go once they are more than a few per element and more than twice what
  // the largest match since needed, which keeps a match from starting
  // afresh when the one before it needed as much.
  void Trim(size_t elements) {
    if (used_ > elements) ForgetFacts();
    if (answersUsed_ > std::max(kAnswersPerElement * elements, 2 * largestMatch_)) ForgetAnswers();
  }

  // What matching uses of an element, in ASCII lower case. The views are
  // of the element's own name and attributes where those are lower case
  // already (so a page written in lower case costs no copies), else of
  // `lowered`; they stay valid as long as the facts do.
  struct Facts {
    std::u16string_view name;  // the qualified name ("div", "lumivane:button")
    std::u16string_view id;
    std::vector<std::u16string_view> classes;  // without repeats
    std::u16string lowered;
    // The classes again, for looking one up, once there are more than a
    // few (a class attribute may hold hundreds of thousands of names, which
    // a look through the list for each would make quadratic).
    std::unordered_set<std::u16string_view> classSet;

    bool HasClass(std::u16string_view name) const;
  };
  const Facts& FactsOf(const Element& element);

 private:
  bool MatchFrom(const css::Selector& selector, size_t index, const Element& element);
  bool MatchCompound(const css::Compound& compound, const Element& element);

  // The same with what is learnt kept for the one match (see above).
  enum class Question : uint8_t {
    kMatches,                // compounds[0..index] match with the last at the element
    kAncestorMatches,        // ... at one of the element's ancestors
    kEarlierSiblingMatches,  // ... at one of the element siblings before it
  };
  bool RememberedMatch(const css::Selector& selector, size_t index, const Element& element);
  bool RememberedFind(const css::Selector& selector, size_t index, const Element& element, Question question);
  // The answer remembered for the question about the element; null when
  // there is none yet.
  const bool* Remembered(const Element& element, size_t index, Question question) const;
  void Remember(const Element& element, size_t index, Question question, bool answer);
  // The last answer to an ancestor or sibling question of the selector's
  // compound, kept through Trim: for the first element passed on the way
  // (the element asked about) and the second (its parent, or the sibling
  // before it). Null when the answer is about other elements.
  const bool* LastAnswer(const Element& element, size_t index, Question question) const;
  void KeepLastAnswer(size_t index, Question question, const std::vector<const Element*>& passed,
                      bool answer);
  void ForgetAnswers();
  void ForgetFacts();

  // The name filters (see above). levels_[0] stands for no parent (the
  // top of a tree); each further level is an ancestor of the element last
  // followed to, its parent last, whose names are counted in
  // ancestorCounts_ at two places each (saturating counters that stay
  // once full) and in ancestorNames_. Each level also keeps a plain Bloom
  // filter of the names of its children from the first to `lastChild`,
  // which are also in childNameSet_ (with the level's depth).
  bool RejectedByNames(const css::Selector& selector, const Element& element);
  void FollowTo(const Element& element);
  void PushLevel(const Element& element);
  void PopLevel();
  void ForgetChildren();  // of the top level
  void ResetLevels();
  template <typename Add>
  void ForEachName(const Element& element, const Add& add);
  struct Level {
    const Element* element = nullptr;
    size_t names = 0;       // where its names begin in levelNames_
    size_t childNames = 0;  // where its children's begin in childNames_
    const Element* lastChild = nullptr;
    std::array<uint64_t, 16> children{};  // 1,024 bits
  };
  static constexpr size_t kCountBits = 12;
  NameFilter nameFilter_ = NameFilter::kOn;
  std::vector<Level> levels_{Level{}};
  std::vector<uint32_t> levelNames_;
  std::vector<uint32_t> childNames_;  // each once per level
  std::array<uint8_t, size_t{1} << kCountBits> ancestorCounts_{};
  std::unordered_map<uint32_t, uint32_t> ancestorNames_;  // how many levels carry each
  std::unordered_set<uint64_t> childNameSet_;             // the depth above the name
  const Element* followed_ = nullptr;                     // the element the filters are for
  bool siblingsKnown_ = false;          // the top level's children filter holds every sibling before it
  uint64_t siblingBudget_ = 0;          // steps left for walking back through siblings
  std::vector<const Element*> walked_;  // kept for its room

  StateQuery states_;
  // The facts by element, in a table that probes on from the slot the
  // element's address picks. A slot of an older generation is free, so
  // Clear costs nothing however large the table grew; the facts are kept
  // in a pool whose strings and lists keep their room, so that learning of
  // an element allocates nothing once the pool has grown.
  struct Slot {
    const Element* element = nullptr;
    uint32_t generation = 0;
    uint32_t index = 0;  // into pool_
  };
  void Grow();
  std::vector<Slot> slots_;
  std::deque<Facts> pool_;
  size_t used_ = 0;  // facts of the current generation, the first of pool_
  uint32_t generation_ = 1;
  const Element* lastElement_ = nullptr;
  const Facts* lastFacts_ = nullptr;

  // The answers, in a table like that of the facts.
  struct Answer {
    const Element* element = nullptr;
    uint64_t selector = 0;  // its id
    uint32_t generation = 0;
    uint32_t key = 0;  // the compound's index and the question
    bool answer = false;
  };
  static constexpr size_t kAnswersPerElement = 64;
  size_t largestMatch_ = 0;  // the most answers one match added since they were forgotten
  uint64_t selector_ = 0;    // the id of the selector of the match under way
  std::vector<Answer> answers_;
  size_t answersUsed_ = 0;
  uint32_t answerGeneration_ = 1;

  // The last answers, by selector id and compound's index and question: at
  // most one entry for each compound of the sheets' selectors.
  struct LastKey {
    uint64_t selector = 0;
    uint32_t key = 0;
    bool operator==(const LastKey& o) const { return selector == o.selector && key == o.key; }
  };
  struct LastKeyHash {
    size_t operator()(const LastKey& k) const {
      return static_cast<size_t>((k.selector ^ (uint64_t{k.key} << 40) ^ (uint64_t{k.key} >> 24)) *
                                 0x9e3779b97f4a7c15ull);
    }
  };
  struct LastAnswers {
    const Element* elements[2] = {};
    bool answer = false;
  };
  std::unordered_map<LastKey, LastAnswers, LastKeyHash> lastAnswers_;
};

}  // namespace platform::html
