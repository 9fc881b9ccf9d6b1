// An image to paint into through the painting interface and read back:
// for render tests and for anything that wants a page as a picture.
//
// Threads: the thread of the QGuiApplication (text needs its fonts).
#pragma once

#include <QImage>
#include <functional>
#include <string>

#include "platform/html/paint/painter.h"

namespace platform::html {

class OffscreenSurface {
 public:
  OffscreenSurface(int width, int height, Color background = Color::Rgb(255, 255, 255));

  // Paints over what is there already; the painter lives for the call.
  void Paint(const std::function<void(Painter&)>& paint);

  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  const QImage& image() const { return image_; }
  // Transparent outside the surface.
  Color PixelAt(int x, int y) const;
  // The smallest rectangle holding every pixel that differs from `color`
  // inside `area`; empty when there is none.
  Rect BoundsNotOf(Color color, const Rect& area) const;
  Rect BoundsNotOf(Color color) const { return BoundsNotOf(color, Rect{0, 0, width(), height()}); }
  bool SavePng(const std::string& linuxPath) const;

 private:
  QImage image_;
};

}  // namespace platform::html
