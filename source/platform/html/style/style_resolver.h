// The style of a document's elements: its style sheets in order, the
// cascade, the specified value of any property as page script reads it
// (currentStyle), and the computed style that layout uses.
//
// The resolver keeps what it works out per element until Invalidate: the
// page engine calls it after every change of the tree, of an attribute, or
// of a rule's declarations made through StyleSheets(). Sheets whose text
// (or href) is unchanged are kept across Invalidate, so changes made to
// their rules by script survive it, and a linked file is read only once.
// InvalidateElements keeps the sheets unless the document counted a change
// of their owners.
//
// Styles are shared. The cascade of an element depends only on the rules
// that match it, its presentational attributes and its style attribute, so
// elements alike in these three get one set of cascaded values; and the
// computed style depends only on those values and the parent's inherited
// values (its whole style only where a property that does not inherit
// says "inherit"), so elements alike in both get one computed style. A
// page of thousands of elements styled by a few classes and inline
// positions thus holds a few hundred styles, and per element only
// references to them. What is shared is
// kept across InvalidateElements while the sheets stay the same, and
// forgotten at Invalidate (or when the sheets change) with everything else.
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

  // Forgets every element's style and every shared one: a rule's
  // declarations changed (script edits them in place).
  void Invalidate();
  // Forgets every element's style after a change of the tree, an attribute
  // or a text: elements are matched again, but sheets whose text is the
  // same and the shared cascades and styles stay, since everything they are
  // made from is part of what they are shared by. A change of the sheets
  // themselves (a <style> text, a link added) still forgets all.
  void InvalidateElements();
  // Reads every linked sheet again before the next style is worked out
  // (the page now names its files from another folder), and forgets every
  // style as Invalidate does.
  void ReadSheetsAgain();
  // Learns of one change of the tree (as the document tells its observer)
  // and forgets only the styles it can change. While every rule in force
  // (the engine's own sheet included) matches by the element alone (one
  // compound of type, class, id, attributes, :link or :visited) and the
  // presentational hints read only the element's own attributes, an
  // element's cascade depends on nothing but itself and its computed style
  // on that and its parent's: so a change of an element's attributes
  // forgets its style and its descendants' (they inherit from it), a
  // change of a node's children the styles below it (what moved in came
  // from elsewhere), and a change of a text none. Otherwise, and whenever
  // the sheets or their owners changed, it forgets every element's style
  // as InvalidateElements does.
  void NodeChanged(Node& node, Change what);

  // The <style> and <link rel="stylesheet"> sheets in tree order. This and
  // the references below stay valid until the next Invalidate or
  // InvalidateElements.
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
  // For a property the engine does not know, the href of the linked sheet
  // whose declaration CascadedValue gives (as the page's link names it);
  // empty when the page itself gave it, nothing did, or the engine knows
  // the property.
  std::u16string CascadedValueSheet(const Element& element, std::u16string_view name);
  // Whether a linked sheet's href names a folder: only then may a sheet
  // name its files otherwise than the page does.
  bool SheetsInOtherFolders();

  // What the cascade gives the element itself (no inheritance).
  const CascadedValues& Cascaded(const Element& element);

  const ComputedStyle& Style(const Element& element);
  // The same style, for holders that keep it past the next Invalidate. An
  // element alike in what its style depends on gets the very same object.
  std::shared_ptr<const ComputedStyle> SharedStyle(const Element& element);

  // Computes the style of every element of the document in one pass.
  void ResolveAll();

  // Counts the times every element's style was forgotten at once (anything
  // but the scoped forgetting of NodeChanged): a layout that follows the
  // changes of a few elements looks at the whole page when it moved.
  uint64_t wholeRestyles() const { return wholeRestyles_; }

  // How many distinct styles are held now: for tests that show that alike
  // elements share them.
  struct Counts {
    size_t elements = 0;        // elements whose style was asked for
    size_t cascades = 0;        // distinct sets of cascaded values
    size_t styles = 0;          // distinct computed styles
    size_t cascadesMade = 0;    // sets of cascaded values worked out since the resolver was made
    size_t hintsMade = 0;       // presentational hints worked out since the resolver was made
    size_t stylesComputed = 0;  // elements' styles worked out since the resolver was made
  };
  Counts counts() const {
    return {entries_.size(), cascades_.size(), computedCount_, cascadesMade_, hintsMade_, stylesComputed_};
  }

 private:
  struct IndexedRule {
    const css::StyleRule* rule;
    uint32_t order;
    bool userAgent;
    const std::u16string* base;
  };
  // What the cascade of an element depends on: the rules that match it
  // (by their place in the cascade's order), its presentational hints (one
  // block per distinct text of them, so the same hints are the same
  // pointer; null for none) and its style attribute as written.
  struct CascadeKey {
    std::vector<uint32_t> rules;
    const css::DeclarationBlock* hints = nullptr;
    // In one byte per character below 0x80, three bytes for any other (see
    // KeyText): a key is kept per distinct style attribute, and those are
    // almost always plain ASCII.
    std::string inlineStyle;
    bool operator==(const CascadeKey& o) const {
      return rules == o.rules && hints == o.hints && inlineStyle == o.inlineStyle;
    }
  };
  struct CascadeKeyHash {
    size_t operator()(const CascadeKey& key) const;
  };
  // The computed styles made from one set of cascaded values, by what they
  // were made from. Most sets are made into one style, some into a few: a
  // look through a short list finds them, and an index is made only for a
  // set that many parents pass different values to.
  class ComputedByParent {
   public:
    std::shared_ptr<const ComputedStyle>& operator[](const ComputedStyle* from);

   private:
    static constexpr size_t kScan = 8;
    std::vector<std::pair<const ComputedStyle*, std::shared_ptr<const ComputedStyle>>> list_;
    std::unique_ptr<std::unordered_map<const ComputedStyle*, size_t>> index_;
  };
  struct Cascade {
    CascadedValues values;
    // Some value of a property that does not inherit says "inherit", so the
    // computed style depends on the whole of the parent's style, not only
    // on what it passes down.
    bool inheritsExplicitly = false;
    // The elements whose entries point here: a set no element uses any
    // more goes as its last user's entry is forgotten (see LetGo), since a
    // style attribute that changed (a button that wrote its marks once
    // built) seldom comes back.
    uint32_t users = 0;
    // The computed styles made from these values, by what they were made
    // from: the parent's style, or the one that stands for every style that
    // passes down the same values (see InheritedRepresentative). Null for
    // an element without a parent.
    ComputedByParent computed;
  };
  using Cascades = std::unordered_map<CascadeKey, Cascade, CascadeKeyHash>;
  struct Entry {
    ComPtr<Element> keep;          // so that the key stays the same element until it is forgotten
    Cascades::iterator cascade{};  // a value-made iterator for none
    std::shared_ptr<const ComputedStyle> computed;
    // What `computed` was made under: the parent element then and its
    // style. The style holds only while both are still the same.
    const Element* parent = nullptr;
    const ComputedStyle* parentStyle = nullptr;
  };
  struct InheritedHash {
    size_t operator()(const ComputedStyle* style) const;
  };
  struct InheritedEqual {
    bool operator()(const ComputedStyle* a, const ComputedStyle* b) const;
  };

  void EnsureSheets();
  // Forgets every element's style when the document counted a change of
  // the sheets' owners since they were read: called before any reference
  // to an entry is taken, since reading the sheets again may drop what
  // the entries point to.
  void ForgetElementsIfSheetsMoved();
  // Forgets the styles of the elements below `node`, and its own with
  // `self`.
  void ForgetBelow(Node& node, bool self);
  // Forgets the entries of elements no longer in the document once they
  // pile up (a removed element is never told of).
  void SweepDetached();
  // Whether the entry's style was made under the element's present parent
  // and the style that parent has now.
  // Whether the entry's style holds for the element in the document: made
  // under its present parent and that parent's present style.
  bool Holds(const Element& element, const Entry& entry) const;
  static bool MadeUnder(const Entry& entry, const Element* parent, const ComputedStyle* parentStyle) {
    return entry.computed && entry.parent == parent && entry.parentStyle == parentStyle;
  }
  // Drops the shared cascades and styles and the rule index.
  void ForgetShared();
  // Forgets every element's entry; the shared cascades stay, with no users.
  void ClearEntries();
  // Forgets the entry of one element, and its cascade when no other
  // element's entry uses it.
  void LetGo(std::unordered_map<const Element*, Entry>::iterator it);
  void EnsureIndex();
  void AddToIndex(const css::StyleRule& rule, bool userAgent, const std::u16string* base);
  Entry& EntryFor(const Element& element);
  Cascade& CascadeOf(const Element& element, Entry& entry);
  // The rules that match the element, in the cascade's order, into matched_.
  void MatchRules(const Element& element);
  const css::DeclarationBlock* HintsOf(const Element& element);
  const ComputedStyle* InheritedRepresentative(const std::shared_ptr<const ComputedStyle>& style);
  void ComputeEntry(Entry& entry, const Element& element, const std::shared_ptr<const ComputedStyle>& parent);
  std::u16string SpecifiedText(const Element& element, css::PropertyId id);

  ComPtr<Document> document_;
  SheetLoader loader_;
  SelectorMatcher matcher_;

  bool sheetsValid_ = false;
  // SheetsInOtherFolders, for the sheets last read.
  bool sheetsElsewhere_ = false;
  uint64_t sheetsVersion_ = 0;  // the document's count of sheet owner changes when they were read
  std::vector<DocumentStyleSheet> sheets_;

  bool indexValid_ = false;
  // Every rule of the index matches by the element alone (see NodeChanged).
  bool rulesMatchByElement_ = false;
  uint32_t ruleCount_ = 0;
  // Keyed by the selectors' own names, which live as long as the index.
  std::unordered_map<std::u16string_view, std::vector<IndexedRule>> byId_, byClass_, byTag_;
  std::vector<IndexedRule> universal_;

  // The shared styles (see above), kept until Invalidate.
  Cascades cascades_;
  std::unordered_map<const ComputedStyle*, std::shared_ptr<const ComputedStyle>, InheritedHash,
                     InheritedEqual>
      representatives_;
  // The parents' styles that styles were made from by their address (see
  // ComputeEntry), held as long as those are: a parent's style can go with
  // its cascade, and another style made at its address must not find
  // them.
  std::vector<std::shared_ptr<const ComputedStyle>> explicitParents_;
  size_t computedCount_ = 0;
  size_t cascadesMade_ = 0;
  // The presentational hints by what they are made from (see
  // PresentationalSource), and the blocks by their text, so that hints
  // alike share one; forgotten with the cascades that point to them.
  std::unordered_map<std::u16string, const css::DeclarationBlock*> hintsBySource_;
  std::unordered_map<std::u16string, std::unique_ptr<css::DeclarationBlock>> hintsByText_;
  size_t hintsMade_ = 0;
  // Kept between calls so that looking up an element's cascade allocates
  // nothing once they have grown.
  std::vector<const IndexedRule*> matched_;
  CascadeKey probe_;
  std::vector<css::ExpandedDeclaration> inlineExpanded_;  // the style attribute, for CascadeOf
  std::u16string source_;
  size_t elementsStyled_ = 0;  // in the last pass that styled any
  size_t stylesComputed_ = 0;
  size_t connectedAtSweep_ = 0;  // entries of connected elements after the last sweep

  std::unordered_map<const Element*, Entry> entries_;
  uint64_t wholeRestyles_ = 0;
};

}  // namespace platform::html
