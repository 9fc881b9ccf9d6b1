// The one painting interface of the page engine. Layout and painting code
// draw through it and never see the toolkit: the Qt side implements it for
// windows and offscreen images, the recording painter for tests.
#pragma once

#include <string_view>

#include "platform/html/paint/font.h"
#include "platform/html/paint/geometry.h"
#include "platform/html/paint/image.h"

namespace platform::html {

class Painter {
 public:
  virtual ~Painter() = default;

  // Save and Restore nest; Restore without a Save does nothing.
  virtual void Save() = 0;
  virtual void Restore() = 0;
  // Narrows the clip to its intersection with `rect`.
  virtual void ClipRect(const Rect& rect) = 0;

  virtual void FillRect(const Rect& rect, Color color) = 0;
  // The whole image scaled to `dest`.
  virtual void DrawImage(const Image& image, const Rect& dest) = 0;
  // A background image: tiles of the image's natural size placed so that
  // one tile starts at `origin`, repeated across `area` in the directions
  // asked for and drawn only inside `area`. Without repetition in a
  // direction only the tile row or column through `origin` is drawn.
  virtual void DrawImageTiled(const Image& image, const Rect& area, Point origin, bool repeatX,
                              bool repeatY) = 0;
  // One line of text whose baseline starts at `baselineStart`.
  virtual void DrawText(Point baselineStart, std::u16string_view text, const FontSpec& font, Color color) = 0;
};

}  // namespace platform::html
