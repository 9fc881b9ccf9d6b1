/*
 * Keeps one QPainter open on one image from construction until Finish; every drawing and state
 * call forwards to it and does nothing once Finish has ended it. PaintedImage turns a drawing
 * function into an image factory that builds a fresh canvas on each call.
 */
#include "platform/ui/image_canvas.h"

#include <QPainter>
#include <QPolygonF>

namespace platform::ui {

namespace {

QColor ToQColor(Colour colour) { return QColor(colour.red, colour.green, colour.blue, colour.alpha); }

}  // namespace

ImageCanvas::ImageCanvas(int width, int height) : image_(width, height, QImage::Format_ARGB32_Premultiplied) {
  // Filled before the painter opens on it, so every pixel that is never drawn stays fully
  // transparent.
  image_.fill(Qt::transparent);
  painter_ = std::make_unique<QPainter>(&image_);
  painter_->setRenderHint(QPainter::Antialiasing, true);
}

ImageCanvas::~ImageCanvas() = default;

void ImageCanvas::SetPen(Colour colour, double width) {
  // Each call checks for the painter because Finish destroys it; after Finish nothing more is
  // drawn.
  if (painter_) painter_->setPen(QPen(ToQColor(colour), width));
}

void ImageCanvas::SetNoPen() {
  if (painter_) painter_->setPen(Qt::NoPen);
}

void ImageCanvas::SetBrush(Colour colour) {
  if (painter_) painter_->setBrush(ToQColor(colour));
}

void ImageCanvas::SetNoBrush() {
  if (painter_) painter_->setBrush(Qt::NoBrush);
}

void ImageCanvas::DrawLine(double x1, double y1, double x2, double y2) {
  if (painter_) painter_->drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

void ImageCanvas::DrawRect(double x, double y, double width, double height) {
  if (painter_) painter_->drawRect(QRectF(x, y, width, height));
}

void ImageCanvas::DrawRoundedRect(double x, double y, double width, double height, double radius) {
  if (painter_) painter_->drawRoundedRect(QRectF(x, y, width, height), radius, radius);
}

void ImageCanvas::DrawEllipse(double cx, double cy, double rx, double ry) {
  if (painter_) painter_->drawEllipse(QPointF(cx, cy), rx, ry);
}

void ImageCanvas::DrawPolygon(const std::vector<CanvasPoint>& points) {
  if (!painter_) return;
  QPolygonF polygon;
  for (const CanvasPoint& p : points) polygon << QPointF(p.x, p.y);
  painter_->drawPolygon(polygon);
}

void ImageCanvas::Translate(double dx, double dy) {
  if (painter_) painter_->translate(dx, dy);
}

void ImageCanvas::Rotate(double degrees) {
  if (painter_) painter_->rotate(degrees);
}

void ImageCanvas::Save() {
  if (painter_) painter_->save();
}

void ImageCanvas::Restore() {
  if (painter_) painter_->restore();
}

QImage ImageCanvas::Finish() {
  // Destroying the painter ends painting on image_, so the pixels are complete before the image is
  // returned.
  painter_.reset();
  return image_;
}

ImageFactory PaintedImage(int width, int height, std::function<void(ImageCanvas& canvas)> paint) {
  // Width, height and the drawing function are captured by the factory, so each call paints a new
  // canvas; an empty function yields a blank transparent image of that size.
  return [width, height, paint = std::move(paint)] {
    ImageCanvas canvas(width, height);
    if (paint) paint(canvas);
    return canvas.Finish();
  };
}

}  // namespace platform::ui
