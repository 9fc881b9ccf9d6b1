// The layout of one shown page: boxes for the document's elements as the
// style stage styles them, their geometry as page script reads it
// (offsetLeft, offsetParent, an image's laid-out size), hit testing for
// mouse events, and painting through the painting interface.
//
// The page keeps one layout per shown page and calls Update after any
// change of the tree or of style (with the style resolver invalidated),
// before it paints and before script reads geometry. Update remakes only
// what changed, so a change on a page of a hundred elements costs a small
// fraction of a millisecond. A layout that is told of each change
// (FollowChanges, NodeChanged) also lays out only where the changes were:
// a button pressed on a page of thousands costs what the button costs.
//
// Coordinates are page pixels: the viewport's top-left corner is 0,0.
//
// Threads: the document's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/html/dom/dom.h"
#include "platform/html/layout/box_tree.h"
#include "platform/html/layout/image_source.h"
#include "platform/html/layout/lite_tree.h"
#include "platform/html/layout/painting.h"
#include "platform/html/paint/font.h"
#include "platform/html/paint/painter.h"
#include "platform/html/style/style_resolver.h"

namespace platform::html {

// The offset values of an element, as page script reads them.
struct OffsetValues {
  Element* parent = nullptr;  // offsetParent
  int left = 0;               // offsetLeft
  int top = 0;                // offsetTop
  int width = 0;              // offsetWidth: the border box
  int height = 0;             // offsetHeight
};

class PageLayout {
 public:
  // Everything given must outlive the layout.
  PageLayout(ComPtr<Document> document, StyleResolver& styles, FontMetrics& metrics, ImageSource& images);
  ~PageLayout();
  PageLayout(const PageLayout&) = delete;
  PageLayout& operator=(const PageLayout&) = delete;

  // From now on every change of the document comes to NodeChanged before
  // the next Update (as the document's observer hears it, after the style
  // resolver has heard it).
  void FollowChanges() { tree_.FollowChanges(); }
  void NodeChanged(Node& node, Change what) { tree_.NoteChange(node, what); }

  // The size of the view the page is shown in (the initial containing
  // block); it takes effect at the next Update.
  void SetViewport(int width, int height);
  Rect viewport() const { return Rect{0, 0, width_, height_}; }

  // Lays the page out as the document and its styles are now. Answers the
  // area that looks different from the layout before (the whole viewport
  // the first time and after a viewport change; empty when nothing changed),
  // which is all the view needs to repaint.
  Rect Update();

  // --- Geometry of the last Update. Elements without a box (display:none,
  // outside the body, added since) have none.

  // The border box in page coordinates; for an inline element, the union
  // of its pieces on the lines.
  std::optional<Rect> BorderBox(const Element& element) const;
  // Inside padding and borders: for an image, its laid-out size.
  std::optional<Rect> ContentBox(const Element& element) const;
  // The nearest positioned ancestor, else the body; null for the body, the
  // root and elements without a box.
  Element* OffsetParent(const Element& element) const;
  // Offsets from the offset parent's padding edge (inside its border), as
  // browsers give them; from the page's origin when the offset parent is
  // the body, whose margins the page's coordinates include.
  std::optional<OffsetValues> Offsets(const Element& element) const;

  // The element that gets a mouse event at `point`: the topmost one in
  // painting order whose box holds it, skipping hidden boxes (their visible
  // children still count) and what an overflow clip cuts away. Usually the
  // body or the root answers where nothing else is; null outside them all.
  Element* HitTest(Point point) const;

  // Paints the part of the page inside `dirty` in CSS painting order.
  // `hook` (may be empty) runs after each visible element and everything
  // inside it are painted, for element behaviours that paint.
  void Paint(Painter& painter, const Rect& dirty, const PaintHook& hook = {}) const;

  // The box tree as text, for tests and diagnostics (see BoxTree::Dump).
  std::string DumpBoxTree() const;

  const LiteTree::Counters& counters() const { return tree_.counters(); }
  // How many times the page was laid out (Update), for tests and
  // benchmarks that show a burst of changes costs one layout.
  size_t updates() const { return updates_; }
  // How many times the painting order was made, for tests that show a
  // burst of layouts in place makes it once.
  size_t orderBuilds() const { return orderBuilds_; }

 private:
  ComPtr<Document> document_;
  StyleResolver& styles_;
  ImageSource& images_;
  int width_ = 800;
  int height_ = 600;
  bool viewportChanged_ = true;
  size_t updates_ = 0;
  LiteTree tree_;
  // Lays out again what the tree's last sync changed, in the boxes as they
  // are; false when the boxes must be made anew.
  bool UpdateBoxes(Rect* changed);
  std::unique_ptr<BoxTree> boxes_;
  // The painting order of the boxes, made again when it is next needed
  // (painting, hit testing) once boxes were laid out again in place: a
  // burst of such layouts (each gang of a page asking where it is) makes
  // it once.
  const PaintOrder& Order() const;
  mutable PaintOrder order_;
  mutable bool orderStale_ = false;
  mutable size_t orderBuilds_ = 0;
};

}  // namespace platform::html
