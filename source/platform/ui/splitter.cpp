/*
 * Puts two pane widgets and a draggable bar inside the splitter's own widget. Two paths change the
 * layout. SplitterWidget forwards every resize to Resized, which rescales the position by its
 * stored proportion. SplitterHandle turns left-button drags into positions through Dragged and
 * SetSplitterPos. Both paths end in UpdateLayout, which sets the geometry of the panes and the bar
 * from position_, singlePane_ and the widget's current size.
 */
#include "platform/ui/splitter.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>

namespace platform::ui {

namespace {
// The bar's thickness; a position can be at most the extent minus this.
constexpr int kBarSize = 4;
}

// The splitter's own widget: it tells its window about resizes.
class SplitterWidget : public QWidget {
 public:
  SplitterWidget(Splitter* owner, QWidget* parent) : QWidget(parent), owner_(owner) {}
  // Called by the Splitter's destructor so that resizes during teardown no longer reach it.
  void Detach() { owner_ = nullptr; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (owner_) owner_->Resized();
  }

 private:
  Splitter* owner_;
};

namespace {

// The bar: dragging it moves the position.
class SplitterHandle : public QWidget {
 public:
  SplitterHandle(QWidget* parent, Splitter::Bar bar, std::function<void(int)> dragged)
      : QWidget(parent), bar_(bar), dragged_(std::move(dragged)) {
    setCursor(bar == Splitter::Bar::kVertical ? Qt::SplitHCursor : Qt::SplitVCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // The press's offset inside the handle along the axis; subtracting it keeps the same point of
    // the bar under the cursor. Example: a press at x 2, then the cursor at x 102 in the splitter,
    // gives position 100.
    grab_ = Along(event->position().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // A grab below zero means no left-button press started the drag, or it has been released.
    if (!(event->buttons() & Qt::LeftButton) || grab_ < 0) return;
    const QPoint inParent = mapToParent(event->position().toPoint());
    // The handle is a child of the splitter's widget, so this point is in the splitter's
    // coordinates.
    dragged_(Along(inParent) - grab_);
  }
  void mouseReleaseEvent(QMouseEvent*) override { grab_ = -1; }

 private:
  int Along(QPoint p) const { return bar_ == Splitter::Bar::kVertical ? p.x() : p.y(); }

  Splitter::Bar bar_;
  std::function<void(int)> dragged_;
  int grab_ = -1;
};

}  // namespace

Splitter::~Splitter() {
  // dynamic_cast because widget() answers a plain QWidget.
  if (auto* own = dynamic_cast<SplitterWidget*>(widget())) own->Detach();
  Destroy();
}

bool Splitter::Create(Window& parent, Bar bar) {
  if (!parent.widget()) return false;
  bar_ = bar;
  auto* widget = new SplitterWidget(this, parent.widget());
  // No size until it is placed (Qt would give a child a size of its own),
  // so that a position set before then is kept as it is.
  widget->setGeometry(0, 0, 0, 0);
  handle_ = new SplitterHandle(widget, bar, [this](int position) { Dragged(position); });
  return Attach(widget);
}

void Splitter::SetPane(int index, Window* pane) {
  if (index < 0 || index > 1 || !widget()) return;
  // The old widget is hidden only when it is replaced by another one; putting the same window back
  // leaves it visible.
  if (paneWidgets_[index] && (!pane || paneWidgets_[index] != pane->widget())) paneWidgets_[index]->hide();
  panes_[index] = pane;
  paneWidgets_[index] = pane ? pane->widget() : nullptr;
  if (QWidget* w = paneWidgets_[index]) {
    // Qt hides a widget whose parent changes, so the visibility is set again below in any case.
    if (w->parentWidget() != widget()) w->setParent(widget());
    // Shown unless single-pane mode names the other place.
    w->setVisible(singlePane_ == kNoSinglePane || singlePane_ == index);
  }
  UpdateLayout();
}

Window* Splitter::Pane(int index) const {
  // A pane whose widget has been destroyed reads as empty, since the QPointer has gone null while
  // panes_ still holds the window.
  if (index < 0 || index > 1 || !paneWidgets_[index]) return nullptr;
  return panes_[index];
}

int Splitter::Extent() const {
  if (!widget()) return 0;
  return bar_ == Bar::kVertical ? widget()->width() : widget()->height();
}

int Splitter::BarSize() const { return kBarSize; }

void Splitter::SetSplitterPos(int position) {
  const int extent = Extent();
  position = std::max(position, 0);
  // The upper bound applies only once there is a size. Example: an extent of 200 allows at most
  // 196. Without a size, a large position is kept until Resized.
  if (extent > 0) position = std::min(position, std::max(extent - kBarSize, 0));
  position_ = position;
  if (extent > 0) {
    // Example: position 50 of 200 gives 0.25. Noting 200 as laid out keeps Resized from rescaling
    // at the same size.
    proportion_ = static_cast<double>(position_) / extent;
    laidOutExtent_ = extent;
  }
  UpdateLayout();
}

int Splitter::GetSplitterPos() const { return position_; }

void Splitter::SetSinglePaneMode(int pane) {
  if (pane != kNoSinglePane && pane != 0 && pane != 1) return;
  singlePane_ = pane;
  for (int i = 0; i < 2; ++i) {
    if (paneWidgets_[i]) paneWidgets_[i]->setVisible(pane == kNoSinglePane || pane == i);
  }
  UpdateLayout();
}

void Splitter::Dragged(int position) {
  // Single-pane mode hides the bar, and any drag still arriving is ignored.
  if (singlePane_ != kNoSinglePane) return;
  SetSplitterPos(position);
}

void Splitter::Resized() {
  const int extent = Extent();
  // Nothing moves unless the size really changed.
  if (extent > 0 && extent != laidOutExtent_) {
    if (proportion_ >= 0 && laidOutExtent_ > 0) {
      // Example: a share of 0.25 and a new extent of 400 give position 100.
      position_ = static_cast<int>(std::lround(proportion_ * extent));
    }
    // The first size a position meets: it is taken as it is, and from now
    // on keeps its share.
    position_ = std::clamp(position_, 0, std::max(extent - kBarSize, 0));
    // The first size met fixes the share. Example: position 150 set with no size, then an extent
    // of 600, gives 0.25.
    if (proportion_ < 0 || laidOutExtent_ == 0) proportion_ = static_cast<double>(position_) / extent;
    laidOutExtent_ = extent;
  }
  UpdateLayout();
}

void Splitter::UpdateLayout() {
  QWidget* self = widget();
  if (!self) return;
  const QRect all = self->rect();
  const bool vertical = bar_ == Bar::kVertical;
  if (singlePane_ != kNoSinglePane) {
    if (handle_) handle_->hide();
    // Only the chosen pane is placed; position_ is left as it is for when both panes return.
    if (QWidget* w = paneWidgets_[singlePane_]) w->setGeometry(all);
    return;
  }
  const int extent = Extent();
  // position_ can predate the size (see SetSplitterPos), so it is clamped here again.
  const int position = std::clamp(position_, 0, std::max(extent - kBarSize, 0));
  QRect first;
  QRect barRect;
  QRect second;
  if (vertical) {
    first = QRect(0, 0, position, all.height());
    barRect = QRect(position, 0, kBarSize, all.height());
    // Example: width 300 and position 100 give a bar at 100..104 and a second pane at 104 with
    // width 196. The max keeps the width at zero when the splitter is narrower than the bar.
    second = QRect(position + kBarSize, 0, std::max(all.width() - position - kBarSize, 0), all.height());
  } else {
    first = QRect(0, 0, all.width(), position);
    barRect = QRect(0, position, all.width(), kBarSize);
    second = QRect(0, position + kBarSize, all.width(), std::max(all.height() - position - kBarSize, 0));
  }
  if (QWidget* w = paneWidgets_[0]) w->setGeometry(first);
  if (QWidget* w = paneWidgets_[1]) w->setGeometry(second);
  if (handle_) {
    handle_->setGeometry(barRect);
    handle_->show();
    // Pane widgets reparented later stack above the handle, so it is raised on every layout.
    handle_->raise();
  }
}

}  // namespace platform::ui
