// The page as the layout engine (litehtml 0.6) sees it: one engine element
// per element of the body, made straight from our nodes, styled with the
// declarations our cascade computed for it, and kept in step with the
// document by remaking only what changed. A picture that its parent places
// at a fixed place and size (a button's pictures) has none: its box is
// made from its style until a change of it must be laid out.
//
// The engine would parse a style attribute for each of its elements and
// keep its own table of every declaration per element; instead each
// distinct set of declarations is parsed once, and the engine's elements
// that are told the same read it from one shared table.
//
// A tree that follows the changes (FollowChanges) is told of each change of
// the document (NoteChange) and looks only where they were: an element
// whose style changed, a child list, a text. An element remade there is
// laid out again inside the nearest absolutely placed box of fixed pixel
// size around it (what is inside such a box moves nothing outside it),
// and only the whole page when there is none; an element whose style
// changed only how it is painted is not laid out at all. Anything the tree
// cannot follow (the style of every element forgotten, the viewport, the
// root or the body) makes the next sync look at the whole page again.
//
// This is the only place that knows the engine's internals (its element
// classes, child lists and text pieces); everything else works on the box
// tree it gives.
//
// Threads: the document's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/html/dom/dom.h"
#include "platform/html/layout/box_tree.h"
#include "platform/html/layout/image_source.h"
#include "platform/html/layout/layout_style.h"
#include "platform/html/layout/pointer_map.h"
#include "platform/html/paint/font.h"
#include "platform/html/style/style_resolver.h"

namespace litehtml {
class context;
class document;
class element;
}  // namespace litehtml

namespace platform::html {

class LiteContainer;
namespace lite_tree_internal {
class ElementPool;
template <typename T>
struct PoolAllocator;
}  // namespace lite_tree_internal

class LiteTree {
 public:
  // The engine places each float against every float before it in its
  // formatting context, again for each line it tries: a page of n floats
  // costs it about n^3 (2,000 of varied sizes take seconds, 8,000 minutes;
  // 500 a twentieth of a second).
  // It is told of this many floating boxes at most; those past them (in the
  // order they come to it) are told not to float, and are laid out where
  // they stand in the flow.
  static constexpr size_t kMaxFloats = 500;
  // A box that the engine sizes to its content (a float or an inline-block
  // without a set width) is laid out twice, with everything inside it: a
  // chain of them with text at each step costs it about 2^n (twenty take
  // seconds, thirty hours). Four nested at most are told so; one inside as
  // many is told to be a block that does not float.
  static constexpr int kMaxShrinkNesting = 4;
  // The engine measures a word (text between blanks) whole, and the
  // painter draws it whole: the fonts' shaping takes a few tenths of a
  // second per million characters for each, on the UI thread, and a word
  // of a few million characters is wider than the shaping can count. Of a
  // word longer than this, only its first this many characters are laid
  // out and shown (at a pixel a character still many times wider than any
  // screen; the document keeps the whole word).
  static constexpr size_t kMaxWordCharacters = 16384;

  explicit LiteTree(FontMetrics& metrics);
  ~LiteTree();
  LiteTree(const LiteTree&) = delete;
  LiteTree& operator=(const LiteTree&) = delete;

  // How much work the syncs did, for tests that show a change costs only
  // the part of the page it touches.
  struct Counters {
    int fullBuilds = 0;      // the whole page made anew
    int subtreeBuilds = 0;   // one element (with its content) or one child list made anew
    int renders = 0;         // layouts of the whole page by the engine
    int boxRenders = 0;      // layouts of one fixed box with what is inside it
    int styleParses = 0;     // elements' styles parsed by the engine (the others copy an alike one's)
    int styleTexts = 0;      // declarations written out for the engine, but for the offsets
    int offsetReads = 0;     // offsets read by the engine (elements at one place share them)
    int elementsMade = 0;    // the engine's elements made: tags, images, words and blanks
    int floatsRefused = 0;   // boxes told not to float, past kMaxFloats
    int nestingRefused = 0;  // boxes told to be blocks, past kMaxShrinkNesting
    int wordsCut = 0;        // words laid out only up to kMaxWordCharacters
    // Times the tables of the elements (by element, by engine element)
    // moved their entries to a larger table.
    size_t tableRehashes = 0;
  };

  // Brings the engine's elements in line with the document as it is now
  // (its tree, the resolver's styles, the image source's images) and lays
  // the page out at the viewport's size. The resolver must be current.
  void Sync(Document& document, StyleResolver& styles, ImageSource& images, int width, int height);

  // From now on the owner reports every change of the document before the
  // next Sync (NoteChange), as the document's observer hears it.
  void FollowChanges() { following_ = true; }
  void NoteChange(Node& node, Change what);

  // What the last Sync did, for the owner's boxes: the whole page laid out
  // (`whole`), or only the boxes of `relaidOut` (each with everything
  // inside it) laid out again, and the elements of `repainted` given a new
  // info (ElementInfo) where they were.
  struct Outcome {
    bool whole = true;
    std::vector<const Element*> relaidOut;
    std::vector<const Element*> repainted;
  };
  const Outcome& outcome() const { return outcome_; }
  // What layout knows of the element now; null when it has no box.
  std::shared_ptr<const ElementInfo> InfoOf(const Element& element) const;

  // Our boxes from the engine's, parents before children.
  void BuildBoxes(BoxTree& tree) const;
  // The boxes of `element` and everything inside it, as they are now, made
  // in `tree` to take the place of `old` (its box before, whose parent they
  // get; BoxTree::Replace puts them there). Null when it has no box.
  Box* RebuildBoxes(BoxTree& tree, const Element& element, const Box& old) const;

  const Counters& counters() const { return counters_; }

 private:
  struct EngineStyle;
  using EngineStylePtr = std::shared_ptr<const EngineStyle>;
  // A child as the engine's children were made from it: the node, and for
  // a text node the count of the data it held (CharacterData::dataVersion)
  // and whether that was all blank, rather than a copy of the text (a
  // page's texts, once more). The text is read from the node while the
  // marks are new.
  struct ChildMark {
    const Node* node = nullptr;
    uint64_t textVersion = 0;
    bool blank = false;  // a text of blanks alone (white space that collapses)
    bool operator==(const ChildMark& o) const { return node == o.node && textVersion == o.textVersion; }
    const std::u16string& text() const { return static_cast<const CharacterData&>(*node).data(); }
  };
  using LitePtr = std::shared_ptr<litehtml::element>;
  // What is known of one element of the page (null `element`: a record
  // let go, kept for the next).
  struct Record {
    ComPtr<Element> element;
    std::shared_ptr<ElementInfo> info;
    LitePtr lite;
    EngineStylePtr style;  // what the engine was given (percentages as the style has them)
    LayoutRole role = LayoutRole::kElement;
    // The padding box of an absolute box's containing block, when its
    // percentages are turned into pixels of it (see ResolvePercentages).
    std::optional<std::pair<int, int>> resolvedIn;
    int imageWidth = -1;
    int imageHeight = -1;
    std::vector<ChildMark> marks;  // the children the engine's children were made from
    bool madeChildren = false;
    bool blanksDropped = false;  // its blank text was left out (see DropsBlanks)
    // A picture placed in its parent (see Unmade): it has no engine
    // element, and its box goes before the parent's engine child `unmadeAt`
    // (its count of them: after the last).
    bool unmade = false;
    bool holdsUnmade = false;  // some child is unmade
    bool toldFloat = false;    // the engine was told that it floats (one of floatsTold_)
    bool toldBlock = false;    // it sizes to its content, but lies too deep for that
    // Boxes sized to their content among it and the elements around it, as
    // the engine was told.
    int shrinkNesting = 0;
    unsigned generation = 0;  // the sync that last refreshed it
    uint32_t unmadeAt = 0;
    // In the layout: an engine element of its own, or a box made from its style.
    bool Placed() const { return lite || unmade; }
  };

  Record& RecordFor(const Element& element);
  Record* FindRecord(const Element* element) const;
  void ForgetRecord(Record& record);
  bool Refresh(Record& record);
  void FullBuild(Record& root, Record& body);
  void Check(Record& record);
  // The changes noted since the last sync, each where it was; false when
  // one of them needs a look at the whole page.
  bool CheckChanges(Element* root, Element* body);
  // Lays out again what the changes remade: true when it could do so box
  // by box, false when the whole page must be.
  bool RenderChanged();
  const Record* LayoutBoundaryFor(const Record& remade) const;
  bool IsLayoutBoundary(const Record& record) const;
  void RenderBox(Record& record);
  void RenderWhole(Record& body, int width, int height);
  LitePtr Create(const Element& element);
  void CreateChildren(Record& record);
  bool DropsBlanks(const Record& record) const;
  bool Unmade(const Record& record, const Record& parent) const;
  // An unmade child's engine element, made where its box stood.
  void MakeUnmade(Record& record);
  Box* MakeUnmadeBox(const Record& record, Box& parent, BoxTree& tree) const;
  // Its unmade children are let go with it (made again if still there).
  void UnmapUnmade(Record& record);
  // `before`: the element's style when it was last laid out, if known.
  void Replace(Record& record, const ComputedStyle* before = nullptr);
  void RebuildChildren(Record& record);
  void FixUp(Record& record, int width, int height);
  bool ResolveAbsolutePercentages();
  std::optional<std::pair<int, int>> PredictedContainingBlock(const Element& element) const;
  void Unmap(const LitePtr& lite);
  void Prepare(const LitePtr& lite);
  Box* MakeBox(const Record& record, Box* parent, BoxTree& tree, Point origin, Point lineOrigin) const;
  EngineStylePtr EngineStyleOf(std::string text);
  EngineStylePtr EngineStyleOfComputed(const ComputedStyle& style, LayoutRole role);
  EngineStylePtr EngineStyleFor(const std::shared_ptr<const ComputedStyle>& style, LayoutRole role,
                                int width = -1, int height = -1);
  static std::vector<ChildMark> MarksOf(const Element& element);

  // Where the engine's elements of this tree live: it goes after them.
  lite_tree_internal::PoolAllocator<char> Pooled() const;

  std::unique_ptr<lite_tree_internal::ElementPool> pool_;
  std::unique_ptr<LiteContainer> container_;
  std::unique_ptr<litehtml::context> context_;
  std::shared_ptr<litehtml::document> doc_;
  StyleResolver* styles_ = nullptr;  // for the length of a Sync
  ImageSource* images_ = nullptr;    // for the length of a Sync
  unsigned generation_ = 0;
  unsigned documentSerial_ = 0;  // counts the engine documents made
  size_t elementsHint_ = 0;      // the document's elements, for the tables' room
  int width_ = 0;                // the viewport of the current sync
  int height_ = 0;
  std::vector<Record*> percentBoxes_;  // absolute boxes with percentages, found by FixUp
  size_t floatsTold_ = 0;              // records that float for the engine (see kMaxFloats)
  // Following changes: those noted since the last sync (text changes as
  // their parent's child list), whether the next must look at everything,
  // and the resolver's count of whole restyles it was made with.
  bool following_ = false;
  bool wholeCheck_ = true;
  std::vector<std::pair<ComPtr<Node>, Change>> changes_;
  uint64_t restylesSeen_ = 0;
  // During a sync: the records the engine made anew (Replace: the element
  // itself; RebuildChildren: its children), those whose info changed in
  // place, and those whose engine element went.
  struct Remade {
    Record* record;
    bool self;  // the element itself made anew, not only its children
    // Made anew where its old engine element stood, which it can take (see
    // Replace): it is laid out alone when it is a boundary.
    bool keepsPlace = false;
  };
  std::vector<Remade> remade_;
  std::vector<Record*> newInfo_;
  std::vector<Record*> unmapped_;
  Outcome outcome_;
  // The records of the elements, one store of stable addresses (a record
  // let go is reused), found by element and by the engine's element.
  std::deque<Record> recordStore_;
  std::vector<Record*> freeRecords_;
  PointerMap<Record*> records_;
  PointerMap<Record*> byLite_;
  // Every style the engine's elements are told, by its text (the key is a
  // view of the style's own); one no element uses any more goes at the end
  // of the sync.
  std::unordered_map<std::string_view, EngineStylePtr> engineStyles_;
  // The styles that are one of those at a place of their own, by that style
  // and their offsets (the key views the style's own).
  struct PlacedKey {
    const EngineStyle* shape;
    std::string_view offsets;
    bool operator==(const PlacedKey& o) const { return shape == o.shape && offsets == o.offsets; }
  };
  struct PlacedKeyHash {
    size_t operator()(const PlacedKey& key) const;
  };
  std::unordered_map<PlacedKey, EngineStylePtr, PlacedKeyHash> placedStyles_;
  // For the length of a sync: the style each computed style (in the role
  // of its element) is told, so the text is made once for all alike.
  // Percentages resolved in a containing block of `width` x `height`
  // (-1: as the style has them).
  struct StyleForRole {
    std::shared_ptr<const ComputedStyle> style;
    LayoutRole role;
    int width = -1;
    int height = -1;
    bool operator==(const StyleForRole& o) const {
      return style == o.style && role == o.role && width == o.width && height == o.height;
    }
  };
  struct StyleForRoleHash {
    size_t operator()(const StyleForRole& key) const {
      size_t h = std::hash<const void*>()(key.style.get()) * 31 + static_cast<size_t>(key.role);
      return (h * 31 + std::hash<int>()(key.width)) * 31 + std::hash<int>()(key.height);
    }
  };
  std::unordered_map<StyleForRole, EngineStylePtr, StyleForRoleHash> toldThisSync_;
  // For the length of a sync: the shapes written (see EngineStyleOfComputed),
  // by LayoutShapeHash and role, with a style each was written from.
  struct ShapeSeen {
    ComputedStyle style;
    LayoutRole role;
    EngineStylePtr shape;
  };
  std::unordered_multimap<size_t, ShapeSeen> shapesThisSync_;
  const Element* rootElement_ = nullptr;
  Counters counters_;
};

}  // namespace platform::html
