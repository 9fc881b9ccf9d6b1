/*
 * Turns a laid-out box tree into one flat list of paint steps in stacking order, and uses that
 * list to paint, to hit test and to find the area that looks different after a relayout. Build
 * walks each stacking context (PaintContext sorts its positioned descendants with Collect, Flow
 * adds the in-flow content, Emit adds a box's own steps), then AddHooks places each box's hook
 * after the last step of the box or anything inside it. Paint walks the steps forward and HitTest
 * walks them backward, so what is painted last at a point is what is hit. Steps hold raw Box
 * pointers, so an order is only usable while the tree it was built from lives, and Build must run
 * before Paint or HitTest. ChangedArea and ChangedAreaWithin compare per-element looks between two
 * orders or two subtrees.
 */
#include "platform/html/layout/painting.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace platform::html {

namespace {

Color ToColor(const css::Color& c) { return Color{c.r, c.g, c.b, c.a}; }

bool HasBackground(const Box& box) {
  return !box.style().backgroundColor.transparent() || !box.style().backgroundImage.empty();
}

// `room` is the positioning size minus the image size, so a percentage lines up that point of the
// image with the same point of the box: width 100, image 40, 50% gives 60 * 0.5 = 30, centring it;
// an image larger than the box gives a negative offset. Kinds other than percent and px place at
// 0.
int Place(const Length& offset, int room) {
  if (offset.kind == Length::Kind::kPercent) return static_cast<int>(room * offset.value / 100.0f);
  if (offset.kind == Length::Kind::kPx) return static_cast<int>(offset.value);
  return 0;
}

// What a step draws (or, for hit testing, covers), before clipping.
Rect StepBounds(const PaintStep& step) {
  switch (step.kind) {
    case PaintStep::Kind::kBox:
      return step.box->borderBox;
    case PaintStep::Kind::kText:
      return step.box->runs[step.run].rect;
    case PaintStep::Kind::kImage:
      return step.box->contentBox;
  }
  return {};
}

// A text run is cut by the box's content clip; its box step and image step by the box's own clip.
const std::optional<Rect>& StepClip(const PaintStep& step) {
  return step.kind == PaintStep::Kind::kText ? step.box->contentClip : step.box->clip;
}

// No clip means nothing is cut away, so every point passes.
bool ClipHolds(const std::optional<Rect>& clip, Point p) { return !clip || clip->Contains(p); }

Rect Clipped(const Rect& r, const std::optional<Rect>& clip) { return clip ? r.Intersect(*clip) : r; }

}  // namespace

// Everything is cleared first, so the same order can be rebuilt from a new tree.
void PaintOrder::Build(const BoxTree& tree, const Rect& viewport) {
  steps_.clear();
  hooks_.clear();
  viewport_ = viewport;
  canvasBox_ = nullptr;
  const Box* root = tree.root();
  if (!root) return;
  canvasBox_ = root;
  // The canvas takes the root's background unless the root has none; then a body child with a
  // background supplies it, and with no such child the root stays the canvas box.
  if (!HasBackground(*root)) {
    for (const BoxChild& c : root->children) {
      if (c.box && c.box->element().Is(u"body") && HasBackground(*c.box)) canvasBox_ = c.box;
    }
  }
  // A step for each box, each image and each text run.
  size_t steps = 0;
  // One box step per box, one more for an image box and one per text run: an image box with two
  // runs needs four. Reserving the exact count keeps the vector from moving while it fills.
  tree.ForEach([&](const Box& box) { steps += 1 + (box.kind == BoxKind::kImage) + box.runs.size(); });
  steps_.reserve(steps);
  PaintContext(*root);

  // Each box's hook follows the last step of the box or of anything inside
  // it: the last step of its own, then the latest of its children's, found
  // in one walk of the tree.
  PointerMap<size_t> lastOwn;
  lastOwn.Reserve(tree.size());
  // Later steps overwrite earlier ones, so each box ends up mapped to the index of its own last
  // step.
  for (size_t i = 0; i < steps_.size(); ++i) lastOwn[steps_[i].box] = i;
  hooks_.reserve(tree.size());
  AddHooks(*root, 0, lastOwn);
  // Hooks run in step order; where several follow the same step (a child's last step is often its
  // parent's too) the deeper box comes first, so a div at depth 2 hooks before its body at depth
  // 1, and an element's hook always sees its descendants' hooks done.
  std::sort(hooks_.begin(), hooks_.end(), [](const Hook& a, const Hook& b) {
    if (a.after != b.after) return a.after < b.after;
    return a.depth > b.depth;
  });
}

// Returns the last step of the box or of anything inside it (none: SIZE_MAX).
size_t PaintOrder::AddHooks(const Box& box, size_t depth, const PointerMap<size_t>& lastOwn) {
  // A box absent from the map starts from SIZE_MAX, meaning no step yet; the children's results
  // then raise `last` to the latest step in the subtree.
  const size_t* own = lastOwn.Find(&box);
  size_t last = own ? *own : SIZE_MAX;
  for (const BoxChild& child : box.children) {
    if (!child.box) continue;
    const size_t inside = AddHooks(*child.box, depth + 1, lastOwn);
    if (inside != SIZE_MAX && (last == SIZE_MAX || inside > last)) last = inside;
  }
  // Hidden boxes too: whether a box shows is looked at as it is painted,
  // so that a box shown or hidden again needs no new order.
  if (last != SIZE_MAX) hooks_.push_back({static_cast<uint32_t>(last), static_cast<uint32_t>(depth), &box});
  return last;
}

// The image step follows the box step, so the picture lands over the background and borders.
void PaintOrder::Emit(const Box& box) {
  steps_.push_back({&box, 0, PaintStep::Kind::kBox});
  if (box.kind == BoxKind::kImage) steps_.push_back({&box, 0, PaintStep::Kind::kImage});
}

// Steps are emitted in the order the header gives: own background and borders, negative z, flow,
// level, positive z.
void PaintOrder::PaintContext(const Box& context) {
  std::vector<const Box*> negative, level, positive;
  Collect(context, negative, level, positive);
  // stable_sort keeps boxes of equal z-index in tree order.
  auto byZ = [](const Box* a, const Box* b) { return a->ZIndex() < b->ZIndex(); };
  std::stable_sort(negative.begin(), negative.end(), byZ);
  std::stable_sort(positive.begin(), positive.end(), byZ);

  Emit(context);
  for (const Box* b : negative) PaintContext(*b);
  Flow(context);
  for (const Box* b : level) {
    // `level` holds both positioned boxes that make no context and contexts with z-index 0
    // (Collect puts them there), so the latter recurse as full contexts.
    if (b->MakesStackingContext()) {
      PaintContext(*b);
    } else {
      // Painted as if it made a context, but its positioned descendants
      // belong to the enclosing one and are in `level` already.
      Emit(*b);
      Flow(*b);
    }
  }
  for (const Box* b : positive) PaintContext(*b);
}

// The positioned descendants that belong to the stacking context of `box`,
// in tree order.
void PaintOrder::Collect(const Box& box, std::vector<const Box*>& negative, std::vector<const Box*>& level,
                         std::vector<const Box*>& positive) {
  for (const BoxChild& child : box.children) {
    const Box* c = child.box;
    if (!c) continue;
    // A context child goes to a bucket by its z-index and its insides are not collected here,
    // since its own PaintContext handles them.
    if (c->MakesStackingContext()) {
      const int z = c->ZIndex();
      (z < 0 ? negative : z > 0 ? positive : level).push_back(c);
      continue;  // what is inside is its own context's
    }
    // A positioned box that makes no context joins `level`, and the walk still descends, so its
    // positioned descendants are collected into this same context.
    if (c->IsPositioned()) level.push_back(c);
    Collect(*c, negative, level, positive);
  }
}

// The box's content in the flow: its text and its non-positioned children
// (floats and inline blocks among them), in tree order.
void PaintOrder::Flow(const Box& box) {
  // A child without a box stands for one of this box's text runs, indexed by child.run.
  for (const BoxChild& child : box.children) {
    if (!child.box) {
      steps_.push_back({&box, static_cast<uint32_t>(child.run), PaintStep::Kind::kText});
      continue;
    }
    // Positioned children are left out here because PaintContext paints them from its own lists.
    if (child.box->IsPositioned()) continue;
    Emit(*child.box);
    Flow(*child.box);
  }
}

void PaintOrder::Paint(Painter& painter, const Rect& dirty, const PaintHook& hook) const {
  // An empty dirty area paints nothing, not even hooks.
  if (dirty.IsEmpty()) return;
  painter.Save();
  painter.ClipRect(dirty);
  // The canvas background fills the whole viewport, both as the area and as the positioning
  // rectangle for its image, before any step.
  if (canvasBox_ && canvasBox_->IsVisible() && HasBackground(*canvasBox_)) {
    PaintBackground(painter, *canvasBox_, viewport_, viewport_);
  }
  size_t nextHook = 0;
  for (size_t i = 0; i < steps_.size(); ++i) {
    const PaintStep& step = steps_[i];
    const std::optional<Rect>& clip = StepClip(step);
    // Steps whose clipped bounds miss `dirty` are not drawn, but the hook loop below still runs
    // for every index, so hooks do not depend on whether their box was drawn.
    if (Clipped(StepBounds(step), clip).Intersects(dirty)) {
      if (clip) {
        painter.Save();
        painter.ClipRect(*clip);
        PaintStepAt(painter, step);
        painter.Restore();
      } else {
        PaintStepAt(painter, step);
      }
    }
    // Because hooks_ is sorted by `after`, one cursor advances through it as the steps go by; the
    // cursor moves on even when there is no hook or the box is hidden.
    for (; nextHook < hooks_.size() && hooks_[nextHook].after == i; ++nextHook) {
      if (!hook) continue;
      const Box& box = *hooks_[nextHook].box;
      if (!box.IsVisible()) continue;
      painter.Save();
      if (box.clip) painter.ClipRect(*box.clip);
      hook(box.element(), box.borderBox, painter);
      painter.Restore();
    }
  }
  painter.Restore();
}

void PaintOrder::PaintStepAt(Painter& painter, const PaintStep& step) const {
  const Box& box = *step.box;
  // Hidden boxes keep their steps in the order but draw nothing, so showing them again needs no
  // rebuild.
  if (!box.IsVisible()) return;
  const ComputedStyle& style = box.style();
  switch (step.kind) {
    case PaintStep::Kind::kBox:
      // The canvas box is skipped because its background already covers the viewport; an inline
      // piece positions its image in itself, a block box in its padding box.
      if (&box != canvasBox_) {
        for (const Rect& r : box.Fragments())
          PaintBackground(painter, box, r, box.kind == BoxKind::kInline ? r : box.paddingBox);
      }
      PaintFilterImage(painter, box);
      for (const Rect& r : box.Fragments()) {
        // Every border style is drawn solid.
        const Sides<float>& w = style.borderWidth;
        // Widths are truncated to whole pixels. Top and bottom edges span the full width; left and
        // right fill only the middle: r 100x50 with top 2 and bottom 3 gives a middle at y+2, 45
        // high.
        const int top = static_cast<int>(w.top), right = static_cast<int>(w.right);
        const int bottom = static_cast<int>(w.bottom), left = static_cast<int>(w.left);
        if (top > 0) painter.FillRect({r.x, r.y, r.width, top}, ToColor(style.borderColor.top));
        if (bottom > 0) {
          painter.FillRect({r.x, r.bottom() - bottom, r.width, bottom}, ToColor(style.borderColor.bottom));
        }
        const Rect middle{r.x, r.y + top, r.width, r.height - top - bottom};
        if (left > 0)
          painter.FillRect({middle.x, middle.y, left, middle.height}, ToColor(style.borderColor.left));
        if (right > 0) {
          painter.FillRect({middle.right() - right, middle.y, right, middle.height},
                           ToColor(style.borderColor.right));
        }
      }
      break;
    case PaintStep::Kind::kText: {
      const TextRun& run = box.runs[step.run];
      // Text is placed at its run's left edge and its baseline, not the top of its rectangle.
      painter.DrawText(Point{run.rect.x, run.baseline}, run.text, box.Font(), ToColor(style.color));
      break;
    }
    case PaintStep::Kind::kImage:
      if (box.info->image) painter.DrawImage(*box.info->image, box.contentBox);
      break;
  }
}

// A background over `area`, its image placed in `positioning` (the padding
// box, as CSS 2.1 places it) and tiled as the style repeats it.
void PaintOrder::PaintBackground(Painter& painter, const Box& box, const Rect& area,
                                 const Rect& positioning) const {
  const ComputedStyle& style = box.style();
  if (!style.backgroundColor.transparent()) painter.FillRect(area, ToColor(style.backgroundColor));
  const Image* image = box.info->background.get();
  // An image with no width or height is skipped, though the colour was already filled.
  if (!image || image->width() <= 0 || image->height() <= 0) return;
  const Point origin{positioning.x + Place(style.backgroundPositionX, positioning.width - image->width()),
                     positioning.y + Place(style.backgroundPositionY, positioning.height - image->height())};
  const BackgroundRepeat repeat = style.backgroundRepeat;
  painter.DrawImageTiled(*image, area, origin,
                         repeat == BackgroundRepeat::kRepeat || repeat == BackgroundRepeat::kRepeatX,
                         repeat == BackgroundRepeat::kRepeat || repeat == BackgroundRepeat::kRepeatY);
}

// The image of an AlphaImageLoader filter, over the background and under
// the borders and the content, with its alpha channel, in the border box.
void PaintOrder::PaintFilterImage(Painter& painter, const Box& box) const {
  const Image* image = box.info->filterImage.get();
  const Rect& area = box.borderBox;
  if (!image || image->width() <= 0 || image->height() <= 0 || area.IsEmpty()) return;
  // Scaling stretches the image to the border box; any other sizing draws it at natural size,
  // clipped to the box.
  if (box.style().filterSizing == css::AlphaSizing::kScale) {
    painter.DrawImage(*image, area);
    return;
  }
  // "image" and "crop" alike: natural size from the top-left corner, and
  // nothing outside the box.
  painter.Save();
  painter.ClipRect(area);
  painter.DrawImage(*image, Rect{area.x, area.y, image->width(), image->height()});
  painter.Restore();
}

const Element* PaintOrder::HitTest(Point point) const {
  // Walking backward finds the last-painted step first, which is the topmost.
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    const PaintStep& step = *it;
    const Box& box = *step.box;
    if (!box.IsVisible() || !ClipHolds(StepClip(step), point)) continue;
    switch (step.kind) {
      case PaintStep::Kind::kText:
        if (box.runs[step.run].rect.Contains(point)) return &box.element();
        break;
      case PaintStep::Kind::kBox:
        for (const Rect& r : box.Fragments()) {
          if (r.Contains(point)) return &box.element();
        }
        break;
      case PaintStep::Kind::kImage:
        break;  // the image's box step answers for it
    }
  }
  return nullptr;
}

// Visibility is not checked here, so a hidden box still reports where it would paint.
Rect PaintArea(const Box& box) {
  Rect area;
  for (const Rect& r : box.Fragments()) area = area.Union(Clipped(r, box.clip));
  if (box.kind == BoxKind::kImage) area = area.Union(Clipped(box.contentBox, box.clip));
  for (const TextRun& run : box.runs) area = area.Union(Clipped(run.rect, box.contentClip));
  return area;
}

Rect PaintAreaWithin(const Box& box) {
  Rect area;
  // An explicit stack avoids recursion on deep trees; the visiting order is irrelevant because
  // only the union is kept.
  std::vector<const Box*> pending{&box};
  while (!pending.empty()) {
    const Box* b = pending.back();
    pending.pop_back();
    area = area.Union(PaintArea(*b));
    for (const BoxChild& child : b->children) {
      if (child.box) pending.push_back(child.box);
    }
  }
  return area;
}

// Only the properties that painting reads are compared; a style differing elsewhere still paints
// alike.
bool SamePaintStyle(const ComputedStyle& a, const ComputedStyle& b) {
  return a.visibility == b.visibility && a.position == b.position && a.zIndex == b.zIndex &&
         a.overflow == b.overflow && a.color == b.color && a.backgroundColor == b.backgroundColor &&
         a.backgroundImage == b.backgroundImage && a.backgroundImageBase == b.backgroundImageBase &&
         a.backgroundRepeat == b.backgroundRepeat && a.backgroundPositionX == b.backgroundPositionX &&
         a.backgroundPositionY == b.backgroundPositionY && a.borderWidth == b.borderWidth &&
         a.borderStyle == b.borderStyle && a.borderColor == b.borderColor &&
         a.textDecoration == b.textDecoration && a.filterImage == b.filterImage &&
         a.filterSizing == b.filterSizing;
}

namespace {

bool SameRuns(const std::vector<TextRun>& a, const std::vector<TextRun>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].rect != b[i].rect || a[i].baseline != b[i].baseline || a[i].text != b[i].text) return false;
  }
  return true;
}

bool SameLook(const Box& a, const Box& b) {
  // Boxes sharing the same info object skip comparing images and styles; the font is compared by
  // pointer first and by value only when the pointers differ.
  const bool sameInfo = a.info == b.info;
  return a.kind == b.kind && a.borderBox == b.borderBox && a.paddingBox == b.paddingBox &&
         a.contentBox == b.contentBox && a.pieces == b.pieces && a.clip == b.clip &&
         a.contentClip == b.contentClip && (a.font == b.font || a.Font() == b.Font()) &&
         SameRuns(a.runs, b.runs) &&
         (sameInfo || (a.info->image == b.info->image && a.info->background == b.info->background &&
                       a.info->filterImage == b.info->filterImage && SamePaintStyle(a.style(), b.style())));
}

struct Look {
  const Box* box = nullptr;
  const Element* before = nullptr;  // whose box is painted just before it
  Rect ink;                         // what its own steps cover
};

// `before` is the element whose box step came just before in paint order, so a box moved in the
// order (say by a z-index change) counts as changed. Only visible steps add ink.
std::unordered_map<const Element*, Look> Looks(const std::vector<PaintStep>& steps) {
  std::unordered_map<const Element*, Look> looks;
  const Element* previous = nullptr;
  for (const PaintStep& step : steps) {
    Look& look = looks[&step.box->element()];
    if (step.kind == PaintStep::Kind::kBox) {
      look.box = step.box;
      look.before = previous;
      previous = &step.box->element();
    }
    if (step.box->IsVisible()) look.ink = look.ink.Union(Clipped(StepBounds(step), StepClip(step)));
  }
  return looks;
}

// Each element of a box and of everything inside it, in tree order, with
// the element before it and what its own steps would cover when shown.
std::unordered_map<const Element*, Look> LooksWithin(const Box& root) {
  std::unordered_map<const Element*, Look> looks;
  const Element* previous = nullptr;
  std::vector<const Box*> pending{&root};
  while (!pending.empty()) {
    const Box* box = pending.back();
    pending.pop_back();
    Look& look = looks[&box->element()];
    look.box = box;
    look.before = previous;
    previous = &box->element();
    if (box->IsVisible()) look.ink = PaintArea(*box);
    for (auto it = box->children.rbegin(); it != box->children.rend(); ++it) {
      if (it->box) pending.push_back(it->box);
    }
  }
  return looks;
}

}  // namespace

// An element that came adds its new ink, one that changed or follows a different element adds both
// old and new, and one that went adds its old ink.
Rect ChangedAreaWithin(const Box& before, const Box& after) {
  const auto old = LooksWithin(before);
  const auto now = LooksWithin(after);
  Rect changed;
  for (const auto& [element, look] : now) {
    auto it = old.find(element);
    if (it == old.end()) {
      changed = changed.Union(look.ink);
    } else if (it->second.before != look.before || !SameLook(*it->second.box, *look.box)) {
      changed = changed.Union(look.ink).Union(it->second.ink);
    }
  }
  for (const auto& [element, look] : old) {
    if (!now.count(element)) changed = changed.Union(look.ink);
  }
  return changed;
}

Rect PaintOrder::ChangedArea(const PaintOrder& before, const PaintOrder& after) {
  // A new viewport, or a canvas box that came or went, changes the canvas background everywhere,
  // so the whole viewport is answered.
  if (before.viewport_ != after.viewport_) return after.viewport_;
  const Box* a = before.canvasBox_;
  const Box* b = after.canvasBox_;
  if ((a == nullptr) != (b == nullptr)) return after.viewport_;
  // Likewise for a change of the canvas element, its visibility or anything of its background.
  if (a && (&a->element() != &b->element() || a->IsVisible() != b->IsVisible() ||
            a->style().backgroundColor != b->style().backgroundColor ||
            a->style().backgroundImage != b->style().backgroundImage ||
            a->style().backgroundRepeat != b->style().backgroundRepeat ||
            a->style().backgroundPositionX != b->style().backgroundPositionX ||
            a->style().backgroundPositionY != b->style().backgroundPositionY ||
            a->info->background != b->info->background)) {
    return after.viewport_;
  }
  const auto old = Looks(before.steps_);
  const auto now = Looks(after.steps_);
  Rect changed;
  for (const auto& [element, look] : now) {
    auto it = old.find(element);
    if (it == old.end()) {
      changed = changed.Union(look.ink);
    } else if (it->second.before != look.before || !SameLook(*it->second.box, *look.box)) {
      changed = changed.Union(look.ink).Union(it->second.ink);
    }
  }
  for (const auto& [element, look] : old) {
    if (!now.count(element)) changed = changed.Union(look.ink);
  }
  return changed;
}

}  // namespace platform::html
