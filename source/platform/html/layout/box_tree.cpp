#include "platform/html/layout/box_tree.h"

#include <functional>

#include "platform/base/strings.h"

namespace platform::html {

namespace {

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

bool ClipsContent(const Box& box) { return box.style().overflow != Overflow::kVisible; }

}  // namespace

const FontSpec& Box::Font() const {
  static const FontSpec kDefault;
  return font ? *font : kDefault;
}

Box& BoxTree::Add(std::shared_ptr<const ElementInfo> info) {
  Box& box = boxes_.emplace_back();
  byElement_[info->element.Get()] = &box;
  box.info = std::move(info);
  return box;
}

const Box* BoxTree::Find(const Element& element) const {
  Box* const* found = byElement_.Find(&element);
  return found ? *found : nullptr;
}

void BoxTree::ComputeClips(const Rect& viewport) {
  const Box* rootBox = root();
  const Box* bodyBox = nullptr;
  if (rootBox) {
    for (const BoxChild& c : rootBox->children) {
      if (c.box && c.box->element().Is(u"body")) bodyBox = c.box;
    }
  }
  // Parents come before their children in the deque, so each box's
  // containing blocks have their clips already.
  for (Box& box : boxes_) {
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
      box.contentClip = box.clip ? box.clip->Intersect(own) : own;
    }
  }
}

std::string BoxTree::Dump() const {
  std::string out;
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
    if (box.Fragments().size() > 1) {
      out += " pieces";
      for (const Rect& r : box.Fragments()) out += " " + ToString(r);
    }
    if (!box.IsVisible()) out += " hidden";
    if (box.MakesStackingContext()) out += " z " + std::to_string(*s.zIndex);
    out += "\n";
    for (const BoxChild& child : box.children) {
      if (child.box) {
        dump(*child.box, depth + 1);
      } else {
        const TextRun& run = box.runs[child.run];
        out += indent + "  text \"" + ToUtf8(run.text) + "\" " + ToString(run.rect) + "\n";
      }
    }
  };
  if (const Box* r = root()) dump(*r, 0);
  return out;
}

}  // namespace platform::html
