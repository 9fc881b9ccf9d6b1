// A splitter: two panes side by side (a vertical bar between a left and a
// right pane) or one above the other (a horizontal bar between a top and a
// bottom pane), with a bar the user drags.
//
// The position is the bar's offset: the first pane's width (or height). It
// stays within 0 .. size - bar; while the splitter has no size yet a
// position is kept as given and applied when the size comes. When the
// splitter is resized the bar keeps its proportion of the size. In single
// pane mode one pane fills the splitter and the other is hidden; the
// position is kept and comes back with both panes.
//
// Threads: the UI thread.
#pragma once

#include <QPointer>

#include "platform/ui/window.h"

namespace platform::ui {

class SplitterWidget;

class Splitter : public Window {
 public:
  enum class Bar { kVertical, kHorizontal };
  static constexpr int kNoSinglePane = -1;

  ~Splitter() override;

  bool Create(Window& parent, Bar bar);
  Bar bar() const { return bar_; }

  // Puts `pane` (may be null) in place `index` (0: left or top, 1: right or
  // bottom); its window becomes a child of the splitter. A window that held
  // the place before is hidden and left where it is.
  void SetPane(int index, Window* pane);
  Window* Pane(int index) const;

  void SetSplitterPos(int position);
  int GetSplitterPos() const;
  // The bar's thickness in pixels.
  int BarSize() const;

  // kNoSinglePane, 0 or 1.
  void SetSinglePaneMode(int pane);
  int GetSinglePaneMode() const { return singlePane_; }

  // Places the panes and the bar for the splitter's current size.
  void UpdateLayout();

 private:
  friend class SplitterWidget;
  int Extent() const;
  void Resized();
  void Dragged(int position);

  Bar bar_ = Bar::kVertical;
  Window* panes_[2] = {nullptr, nullptr};
  QPointer<QWidget> paneWidgets_[2];
  QPointer<QWidget> handle_;
  int position_ = 0;
  // The bar's share of the size, once the splitter has had a size with
  // the position set.
  double proportion_ = -1;
  int laidOutExtent_ = 0;
  int singlePane_ = kNoSinglePane;
};

}  // namespace platform::ui
