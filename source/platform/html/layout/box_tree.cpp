/*
 * Holds a layout's boxes in a deque, which keeps every box's address fixed as more are added, so
 * parent and child pointers and the element-to-box map stay valid. Add appends boxes parents
 * first. Replace splices a newly built subtree into a parent and empties the old one's boxes.
 * ComputeClips relies on that creation order to take each box's clip from containing blocks
 * already done. Dump walks the tree from the root and prints each box and text run.
 */
#include "platform/html/layout/box_tree.h"

#include <functional>

#include "platform/base/strings.h"

namespace platform::html {

namespace {

// Gives the first word of each Dump line; "?" only comes back for a value outside the enum.
const char* KindText(BoxKind kind) {
  switch (kind) {
    case BoxKind::kBlock:
      return "block";
    case BoxKind::kInline:
      return "inline";
    case BoxKind::kInlineBlock:
      return "inline-block";
    case BoxKind::kImage:
      return "image";
    case BoxKind::kLineBreak:
      return "br";
  }
  return "?";
}

// Static gives an empty suffix, so a static box's Dump line names no position.
const char* PositionSuffix(Position p) {
  switch (p) {
    case Position::kStatic:
      return "";
    case Position::kRelative:
      return " relative";
    case Position::kAbsolute:
      return " absolute";
    case Position::kFixed:
      return " fixed";
  }
  return "";
}

// Hidden, auto and scroll all clip; only visible does not.
bool ClipsContent(const Box& box) { return box.style().overflow != Overflow::kVisible; }

}  // namespace

const FontSpec& Box::Font() const {
  // Stands in for boxes whose font is null; a function-local static lets a reference be returned.
  static const FontSpec kDefault;
  return font ? *font : kDefault;
}

Box& BoxTree::Add(std::shared_ptr<const ElementInfo> info) {
  Box& box = boxes_.emplace_back();
  // The map key is read before `info` is moved into the box, since after the move `info` is null;
  // a second box for the same element takes over the entry.
  byElement_[info->element.Get()] = &box;
  box.info = std::move(info);
  return box;
}

const Box* BoxTree::Find(const Element& element) const {
  Box* const* found = byElement_.Find(&element);
  return found ? *found : nullptr;
}

Box* BoxTree::Find(const Element& element) {
  Box* const* found = byElement_.Find(&element);
  return found ? *found : nullptr;
}

// Any fresh boxes were added before this call, so their elements already map to them; the walk
// below erases only entries that still name an old box.
void BoxTree::Replace(const Box& old, Box& fresh) {
  fresh.parent = old.parent;
  if (Box* parent = old.parent) {
    for (BoxChild& child : parent->children) {
      if (child.box == &old) child.box = &fresh;
    }
  }
  // The elements that had a box in the old ones and have none in the new;
  // the old boxes let go of what they hold (the elements among it).
  std::vector<Box*> pending{const_cast<Box*>(&old)};
  while (!pending.empty()) {
    Box* box = pending.back();
    pending.pop_back();
    // Counts each emptied box; an emptied box has a null `info`, which ComputeClips skips.
    ++garbage_;
    const Element* element = &box->element();
    // For example, element E had old box A and fresh box B was added, so the map holds E to B;
    // walking A finds B there and keeps the entry.
    if (Box** mapped = byElement_.Find(element); mapped && *mapped == box) byElement_.Erase(element);
    for (const BoxChild& child : box->children) {
      if (child.box) pending.push_back(child.box);
    }
    *box = Box();
  }
}

// The body is looked for only among the root's direct children.
void BoxTree::ComputeClips(const Rect& viewport, size_t first) {
  const Box* rootBox = root();
  const Box* bodyBox = nullptr;
  if (rootBox) {
    for (const BoxChild& c : rootBox->children) {
      if (c.box && c.box->element().Is(u"body")) bodyBox = c.box;
    }
  }
  // Parents come before their children in the deque, so each box's
  // containing blocks have their clips already.
  for (size_t i = first; i < boxes_.size(); ++i) {
    Box& box = boxes_[i];
    if (!box.info) continue;  // let go (Replace)
    // A box without a parent keeps the clip it already has.
    if (box.parent) {
      switch (box.style().position) {
        case Position::kFixed:
          box.clip.reset();  // its containing block is the viewport
          break;
        case Position::kAbsolute: {
          const Box* block = box.parent;
          while (block->parent && !block->IsPositioned()) block = block->parent;
          box.clip = block->contentClip;
          break;
        }
        default:
          box.clip = box.parent->contentClip;
          break;
      }
    }
    box.contentClip = box.clip;
    if (ClipsContent(box)) {
      // The root's overflow (or the body's, when the root leaves it
      // visible) belongs to the viewport, as CSS propagates it.
      const bool viewportOwn = &box == rootBox || (&box == bodyBox && !ClipsContent(*rootBox));
      const Rect own = viewportOwn ? viewport : box.paddingBox;
      // A clipping box narrows whatever its containing blocks already clip.
      box.contentClip = box.clip ? box.clip->Intersect(own) : own;
    }
  }
}

std::string BoxTree::Dump() const {
  std::string out;
  // A std::function lets the lambda call itself for child boxes.
  std::function<void(const Box&, int)> dump = [&](const Box& box, int depth) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    const ComputedStyle& s = box.style();
    out += indent + KindText(box.kind) + PositionSuffix(s.position);
    if (s.floating == Float::kLeft) out += " float-left";
    if (s.floating == Float::kRight) out += " float-right";
    out += " " + ToUtf8(AsciiLower(box.element().qualifiedName()));
    const std::u16string id = box.element().id();
    if (!id.empty()) out += "#" + ToUtf8(id);
    out += " " + ToString(box.borderBox);
    // Only an inline box with two or more pieces lists them.
    if (box.Fragments().size() > 1) {
      out += " pieces";
      for (const Rect& r : box.Fragments()) out += " " + ToString(r);
    }
    if (!box.IsVisible()) out += " hidden";
    // The z-index is read only when MakesStackingContext has found it set.
    if (box.MakesStackingContext()) out += " z " + std::to_string(*s.zIndex);
    out += "\n";
    for (const BoxChild& child : box.children) {
      if (child.box) {
        dump(*child.box, depth + 1);
      } else {
        // A null child box means `run` indexes this box's own runs; the text line sits one level
        // deeper than the box.
        const TextRun& run = box.runs[child.run];
        out += indent + "  text \"" + ToUtf8(run.text) + "\" " + ToString(run.rect) + "\n";
      }
    }
  };
  if (const Box* r = root()) dump(*r, 0);
  return out;
}

}  // namespace platform::html
