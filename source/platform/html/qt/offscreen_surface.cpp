/*
 * OffscreenSurface holds one premultiplied ARGB QImage, filled with the background colour when it
 * is made. Paint wraps a QPainter on that image in a QtPainter for the callback; the pixel readers
 * inspect the image afterwards.
 */
#include "platform/html/qt/offscreen_surface.h"

#include <QPainter>
#include <algorithm>

#include "platform/html/qt/qt_painter.h"

namespace platform::html {

OffscreenSurface::OffscreenSurface(int width, int height, Color background)
    : image_(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied) {
  image_.fill(QColor(background.r, background.g, background.b, background.a));
}

void OffscreenSurface::Paint(const std::function<void(Painter&)>& paint) {
  QPainter qpainter(&image_);
  {
    QtPainter painter(qpainter);
    paint(painter);
  }
  qpainter.end();
}

Color OffscreenSurface::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return Color::Transparent();
  const QColor c = image_.pixelColor(x, y);
  return Color{static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()),
               static_cast<uint8_t>(c.alpha())};
}

Rect OffscreenSurface::BoundsNotOf(Color color, const Rect& area) const {
  // The area is clipped to the surface first, so for {-5, -5, 10, 10} only x and y from 0 to 4 are
  // scanned.
  const Rect inside = area.Intersect(Rect{0, 0, width(), height()});
  Rect bounds{0, 0, 0, 0};
  for (int y = inside.y; y < inside.bottom(); ++y) {
    for (int x = inside.x; x < inside.right(); ++x) {
      if (PixelAt(x, y) != color) bounds = bounds.Union(Rect{x, y, 1, 1});
    }
  }
  return bounds;
}

bool OffscreenSurface::SavePng(const std::string& linuxPath) const {
  return image_.save(QString::fromStdString(linuxPath), "PNG");
}

}  // namespace platform::html
