#include "platform/html/layout/page_layout.h"

namespace platform::html {

PageLayout::PageLayout(ComPtr<Document> document, StyleResolver& styles, FontMetrics& metrics,
                       ImageSource& images)
    : document_(std::move(document)),
      styles_(styles),
      images_(images),
      tree_(metrics),
      boxes_(std::make_unique<BoxTree>()) {}

PageLayout::~PageLayout() = default;

void PageLayout::SetViewport(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  viewportChanged_ = true;
}

Rect PageLayout::Update() {
  ++updates_;
  tree_.Sync(*document_, styles_, images_, width_, height_);
  Rect changedHere;
  if (!viewportChanged_ && UpdateBoxes(&changedHere)) return changedHere.Intersect(viewport());
  auto boxes = std::make_unique<BoxTree>();
  tree_.BuildBoxes(*boxes);
  boxes->ComputeClips(viewport());
  PaintOrder order;
  order.Build(*boxes, viewport());
  ++orderBuilds_;
  // The old boxes are compared with the new before they go.
  Rect changed = viewportChanged_ ? viewport() : PaintOrder::ChangedArea(Order(), order);
  viewportChanged_ = false;
  order_ = std::move(order);
  orderStale_ = false;
  boxes_ = std::move(boxes);
  return changed.Intersect(viewport());
}

bool PageLayout::UpdateBoxes(Rect* changed) {
  const LiteTree::Outcome& outcome = tree_.outcome();
  // Boxes let go pile up: past as many as there are, all are made anew.
  if (outcome.whole || !boxes_->root() || boxes_->garbage() > std::max<size_t>(4096, boxes_->size() / 2))
    return false;
  // Each box laid out again had a box and has one (nothing is changed
  // before that is known: the full path compares with the boxes as they
  // were).
  for (const Element* element : outcome.relaidOut) {
    const std::shared_ptr<const ElementInfo> info = tree_.InfoOf(*element);
    if (!boxes_->Find(*element) || !info || info->style->display == Display::kNone) return false;
  }
  Rect area;
  bool reorder = false;
  // Laid out anew inside their boxes: what looks different there.
  for (const Element* element : outcome.relaidOut) {
    const Box* old = boxes_->Find(*element);
    const size_t first = boxes_->size();
    Box* fresh = tree_.RebuildBoxes(*boxes_, *element, *old);
    if (!fresh) continue;
    boxes_->ComputeClips(viewport(), first);
    area = area.Union(ChangedAreaWithin(*old, *fresh));
    boxes_->Replace(*old, *fresh);
    reorder = true;
  }
  // Painted anew where they are.
  for (const Element* element : outcome.repainted) {
    Box* box = boxes_->Find(*element);
    std::shared_ptr<const ElementInfo> info = tree_.InfoOf(*element);
    if (!box || !info || info == box->info) continue;
    // The painting order goes by stacking contexts.
    if (box->style().zIndex != info->style->zIndex) {
      reorder = true;
      area = area.Union(PaintAreaWithin(*box));
    }
    area = area.Union(PaintArea(*box));
    box->info = std::move(info);
  }
  if (reorder) orderStale_ = true;
  *changed = area;
  return true;
}

std::optional<Rect> PageLayout::BorderBox(const Element& element) const {
  const Box* box = boxes_->Find(element);
  if (!box) return std::nullopt;
  return box->borderBox;
}

std::optional<Rect> PageLayout::ContentBox(const Element& element) const {
  const Box* box = boxes_->Find(element);
  if (!box) return std::nullopt;
  return box->contentBox;
}

Element* PageLayout::OffsetParent(const Element& element) const {
  const Box* box = boxes_->Find(element);
  if (!box || !box->parent || element.Is(u"body")) return nullptr;
  const Box* parent = box->parent;
  while (parent->parent && !parent->IsPositioned() && !parent->element().Is(u"body")) parent = parent->parent;
  // Above the body there is only the root, which is no offset parent.
  if (!parent->parent && !parent->IsPositioned()) return nullptr;
  return const_cast<Element*>(&parent->element());
}

std::optional<OffsetValues> PageLayout::Offsets(const Element& element) const {
  const Box* box = boxes_->Find(element);
  if (!box) return std::nullopt;
  OffsetValues v;
  v.width = box->borderBox.width;
  v.height = box->borderBox.height;
  v.left = box->borderBox.x;
  v.top = box->borderBox.y;
  v.parent = OffsetParent(element);
  if (v.parent && !v.parent->Is(u"body")) {
    const Box* parent = boxes_->Find(*v.parent);
    v.left -= parent->paddingBox.x;
    v.top -= parent->paddingBox.y;
  }
  return v;
}

const PaintOrder& PageLayout::Order() const {
  if (orderStale_) {
    order_.Build(*boxes_, viewport());
    ++orderBuilds_;
    orderStale_ = false;
  }
  return order_;
}

Element* PageLayout::HitTest(Point point) const { return const_cast<Element*>(Order().HitTest(point)); }

void PageLayout::Paint(Painter& painter, const Rect& dirty, const PaintHook& hook) const {
  Order().Paint(painter, dirty.Intersect(viewport()), hook);
}

std::string PageLayout::DumpBoxTree() const { return boxes_->Dump(); }

}  // namespace platform::html
