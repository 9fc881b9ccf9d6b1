// The painting interface over a QPainter, for windows and offscreen images.
//
// Images that did not come from the Qt side (QtImage) have no pixels and
// are not drawn, except the RGB565 surfaces that plug-ins write
// (Rgb565Image).
#pragma once

#include <QPainter>

#include "platform/html/paint/painter.h"

namespace platform::html {

class QtPainter final : public Painter {
 public:
  // The QPainter must be active and outlive this object.
  explicit QtPainter(QPainter& painter);
  ~QtPainter() override;

  void Save() override;
  void Restore() override;
  void ClipRect(const Rect& rect) override;
  void FillRect(const Rect& rect, Color color) override;
  void DrawImage(const Image& image, const Rect& dest) override;
  void DrawImageTiled(const Image& image, const Rect& area, Point origin, bool repeatX,
                      bool repeatY) override;
  void DrawText(Point baselineStart, std::u16string_view text, const FontSpec& font, Color color) override;

 private:
  QPainter& painter_;
  int depth_ = 0;  // our own saves, so that Restore never pops the owner's
};

}  // namespace platform::html
