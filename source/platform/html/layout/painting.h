// The painting order of a laid-out page, and what follows from it: painting
// through the painting interface, hit testing (the topmost thing painted at
// a point wins, so what is seen is what is hit), and the area that looks
// different after a relayout.
//
// The order is CSS 2.1's, simplified where the pages never show the
// difference: within a stacking context, its own background and borders;
// descendants with a negative z-index; the flow (non-positioned boxes,
// floats and text, in tree order); positioned descendants with z-index auto
// or 0 in tree order; positive z-index last. Only a positioned box with a
// z-index makes a stacking context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/html/layout/box_tree.h"
#include "platform/html/layout/pointer_map.h"
#include "platform/html/paint/painter.h"

namespace platform::html {

// Whether two styles paint alike (the style's part that layout leaves to
// painting and hit testing).
bool SamePaintStyle(const ComputedStyle& a, const ComputedStyle& b);

// Where the box may paint, shown or hidden, as its clips leave it: its
// border box (an inline box's pieces), its text and its image; with
// everything inside it for the second.
Rect PaintArea(const Box& box);
Rect PaintAreaWithin(const Box& box);
// What looks different between a box laid out before and after (each with
// everything inside it), element by element as ChangedArea sees them: an
// element that came or went, or that looks different or follows another
// element (in tree order) than before.
Rect ChangedAreaWithin(const Box& before, const Box& after);

// Called after an element and everything inside it are painted, with the
// painter clipped as the element is; for element behaviours that paint.
using PaintHook = std::function<void(const Element& element, const Rect& borderBox, Painter& painter)>;

struct PaintStep {
  enum class Kind : uint8_t {
    kBox,    // background and borders; every box has one, hidden or not
    kText,   // one of the box's text runs
    kImage,  // the picture of an <img>
  };
  const Box* box = nullptr;
  uint32_t run = 0;  // which of the box's runs, for kText
  Kind kind = Kind::kBox;
};

class PaintOrder {
 public:
  // `viewport` is the canvas: the root's background (or the body's, when
  // the root has none) covers all of it.
  void Build(const BoxTree& tree, const Rect& viewport);

  const std::vector<PaintStep>& steps() const { return steps_; }

  // Paints what lies in `dirty` (page coordinates), clipped to it.
  void Paint(Painter& painter, const Rect& dirty, const PaintHook& hook) const;

  // The element painted topmost at `point`, skipping hidden boxes and
  // what their clips cut away; a text run answers for its element. Null
  // where nothing is.
  const Element* HitTest(Point point) const;

  // The union of what looks different between two orders (each made from
  // its own box tree, both still alive).
  static Rect ChangedArea(const PaintOrder& before, const PaintOrder& after);

 private:
  struct Hook {
    uint32_t after;  // index of the step it follows
    uint32_t depth;  // deeper boxes' hooks first
    const Box* box;
  };

  void PaintContext(const Box& context);
  void Collect(const Box& box, std::vector<const Box*>& negative, std::vector<const Box*>& level,
               std::vector<const Box*>& positive);
  void Flow(const Box& box);
  size_t AddHooks(const Box& box, size_t depth, const PointerMap<size_t>& lastOwn);
  void Emit(const Box& box);
  void PaintStepAt(Painter& painter, const PaintStep& step) const;
  void PaintBackground(Painter& painter, const Box& box, const Rect& area, const Rect& positioning) const;
  void PaintFilterImage(Painter& painter, const Box& box) const;

  std::vector<PaintStep> steps_;
  std::vector<Hook> hooks_;
  Rect viewport_;
  const Box* canvasBox_ = nullptr;  // whose background is the canvas's
};

}  // namespace platform::html
