// Matching selectors against elements of the document tree.
//
// Type selectors compare with the element's name as written, ignoring
// ASCII case ("lumivane\:button" matches <LumiVane:Button>, "button" only
// the plain HTML element). Class and id selectors ignore ASCII case too, as
// quirks-mode pages expect. Attribute names ignore case; attribute values
// compare exactly.
#pragma once

#include <algorithm>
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
// Threads: the document's thread.
class SelectorMatcher {
 public:
  explicit SelectorMatcher(StateQuery states = {}) : states_(std::move(states)) {}

  bool Matches(const css::Selector& selector, const Element& element);
  void SetStateQuery(StateQuery states) { states_ = std::move(states); }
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
