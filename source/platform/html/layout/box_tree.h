// The outcome of a layout: one box per rendered element with its geometry
// in page coordinates, the element's text as runs on its lines, and what
// painting and hit testing need of its style. Geometry lives here only;
// the document tree knows nothing of it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/html/dom/dom.h"
#include "platform/html/layout/pointer_map.h"
#include "platform/html/paint/font.h"
#include "platform/html/paint/geometry.h"
#include "platform/html/paint/image.h"
#include "platform/html/style/computed_style.h"

namespace platform::html {

// What layout keeps of one element from one layout to the next: its style
// as it was laid out (so painting, hit testing and geometry agree with the
// boxes even after the style stage has moved on) and its images.
struct ElementInfo {
  ComPtr<Element> element;
  std::shared_ptr<const ComputedStyle> style;  // shared with the elements styled alike
  std::shared_ptr<const Image> image;          // what an <img> shows
  std::shared_ptr<const Image> background;     // its background image
  std::shared_ptr<const Image> filterImage;    // what its AlphaImageLoader filter draws
};

// Words and the blanks between them on one line, in the font of their box.
struct TextRun {
  Rect rect;
  int baseline = 0;  // y of the baseline
  std::u16string text;
};

enum class BoxKind : uint8_t {
  kBlock,        // block-level, floats and absolutely positioned boxes included
  kInline,       // no box of its own: only its pieces on the lines
  kInlineBlock,  // atomic on its line
  kImage,        // a replaced <img>
  kLineBreak,    // <br>
};

struct Box;

// A child in tree order: a box, or one of the parent's own text runs.
struct BoxChild {
  Box* box = nullptr;
  size_t run = 0;  // index into the parent's runs when box is null
};

struct Box {
  // Shared with the layout that made it, so that a box tree stays whole
  // while the next layout is compared with it.
  std::shared_ptr<const ElementInfo> info;
  BoxKind kind = BoxKind::kBlock;
  Rect borderBox;
  Rect paddingBox;
  Rect contentBox;
  // An inline element's pieces on the lines (its border box is their
  // union); see Fragments.
  std::vector<Rect> pieces;
  // Of its text runs; shared with the boxes in the same font (null: the
  // default font).
  std::shared_ptr<const FontSpec> font;
  Box* parent = nullptr;
  std::vector<BoxChild> children;
  std::vector<TextRun> runs;
  // The overflow clip of the ancestors that contain it (along its chain of
  // containing blocks); none where nothing clips.
  std::optional<Rect> clip;
  // What clips its own content (text, image, children in the flow): the
  // clip above and, unless its overflow is visible, its padding box.
  std::optional<Rect> contentClip;

  // Where the element is: an inline element's pieces, any other's border
  // box.
  struct Rects {
    const Rect* first;
    const Rect* last;
    const Rect* begin() const { return first; }
    const Rect* end() const { return last; }
    size_t size() const { return static_cast<size_t>(last - first); }
  };
  Rects Fragments() const {
    if (kind == BoxKind::kInline) return {pieces.data(), pieces.data() + pieces.size()};
    return {&borderBox, &borderBox + 1};
  }
  const FontSpec& Font() const;

  const Element& element() const { return *info->element; }
  const ComputedStyle& style() const { return *info->style; }
  bool IsPositioned() const { return style().position != Position::kStatic; }
  bool IsVisible() const { return style().visibility == Visibility::kVisible; }
  // A positioned box with a z-index makes a stacking context of its own.
  bool MakesStackingContext() const { return IsPositioned() && style().zIndex.has_value(); }
  int ZIndex() const { return MakesStackingContext() ? *style().zIndex : 0; }
};

class BoxTree {
 public:
  BoxTree() = default;
  BoxTree(const BoxTree&) = delete;
  BoxTree& operator=(const BoxTree&) = delete;

  // A new box; the first one made is the root.
  Box& Add(std::shared_ptr<const ElementInfo> info);
  // Makes room for about `boxes` boxes to be found by their element.
  void Reserve(size_t boxes) { byElement_.Reserve(boxes); }
  Box* root() const { return boxes_.empty() ? nullptr : const_cast<Box*>(&boxes_.front()); }
  // Null for an element without a box (display:none, outside the body, not
  // laid out yet).
  const Box* Find(const Element& element) const;
  Box* Find(const Element& element);
  // Boxes made, those let go by Replace among them.
  size_t size() const { return boxes_.size(); }

  // A box made anew (with what is inside it) in the place of `old` in its
  // parent's children; the elements in `old` that `fresh` does not hold no
  // longer have a box. The old boxes are emptied (they hold no element)
  // and stay until the tree goes (see garbage): a paint order made from
  // them must be made again.
  void Replace(const Box& old, Box& fresh);
  // How many boxes Replace let go.
  size_t garbage() const { return garbage_; }
  // Calls `f(box)` for every box, parents before their children.
  template <typename F>
  void ForEach(F&& f) const {
    for (const Box& box : boxes_) f(box);
  }

  // Works out every box's clip from the overflow of its containing blocks.
  // `viewport` clips what the root's overflow clips. Boxes from `first` on
  // (in the order made) only, when their containing blocks have theirs.
  void ComputeClips(const Rect& viewport, size_t first = 0);

  // One line per box and text run, indented by depth:
  //   block absolute div#panel 10,20 300x100
  //     text "Hello world" 10,20 88x16
  std::string Dump() const;

 private:
  std::deque<Box> boxes_;
  PointerMap<Box*> byElement_;
  size_t garbage_ = 0;
};

}  // namespace platform::html
