// Drawing on a new, transparent image with smoothed edges: the pictures a
// program carries as code instead of image files (tool bar glyphs, icons).
//
//   AddImageResource(203, PaintedImage(32, 32, [](ImageCanvas& canvas) {
//     canvas.SetPen({120, 80, 0}, 1);
//     canvas.SetBrush({255, 220, 60});
//     canvas.DrawEllipse(16, 13, 8, 8);
//   }));
//
// Coordinates are pixels with fractions: pixel (x, y) covers x .. x + 1,
// so a one-pixel line drawn at y + 0.5 fills row y alone. An outline is
// centred on the shape's edge. The pen starts black and one pixel wide,
// the brush empty.
//
// Threads: any thread, one canvas on one thread at a time.
#pragma once

#include <QImage>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/image_resources.h"

class QPainter;

namespace platform::ui {

struct Colour {
  int red = 0;
  int green = 0;
  int blue = 0;
  int alpha = 255;
};

struct CanvasPoint {
  double x = 0;
  double y = 0;
};

class ImageCanvas {
 public:
  ImageCanvas(int width, int height);
  ~ImageCanvas();
  ImageCanvas(const ImageCanvas&) = delete;
  ImageCanvas& operator=(const ImageCanvas&) = delete;

  // The outline of what is drawn next (lines are all outline), or none.
  void SetPen(Colour colour, double width);
  void SetNoPen();
  // The inside of the shapes drawn next, or nothing.
  void SetBrush(Colour colour);
  void SetNoBrush();

  void DrawLine(double x1, double y1, double x2, double y2);
  void DrawRect(double x, double y, double width, double height);
  void DrawRoundedRect(double x, double y, double width, double height, double radius);
  // The ellipse around (cx, cy) with radii rx and ry.
  void DrawEllipse(double cx, double cy, double rx, double ry);
  // The closed polygon through the points in order.
  void DrawPolygon(const std::vector<CanvasPoint>& points);

  // Moves the origin of what is drawn next to (dx, dy), or turns it by
  // `degrees` clockwise about the origin; Restore goes back to the pen,
  // brush and origin of the Save it matches.
  void Translate(double dx, double dy);
  void Rotate(double degrees);
  void Save();
  void Restore();

  // The picture as it stands; the canvas takes no more drawing.
  QImage Finish();

 private:
  QImage image_;
  std::unique_ptr<QPainter> painter_;
};

// An image factory for AddImageResource: `paint` draws on a transparent
// canvas of that size.
ImageFactory PaintedImage(int width, int height, std::function<void(ImageCanvas& canvas)> paint);

}  // namespace platform::ui
