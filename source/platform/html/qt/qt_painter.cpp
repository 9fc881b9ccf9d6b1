#include "platform/html/qt/qt_painter.h"

#include <QBrush>
#include <QString>

#include "platform/html/qt/qt_fonts.h"
#include "platform/html/qt/qt_image.h"

namespace platform::html {

namespace {

QRect ToQRect(const Rect& r) { return QRect(r.x, r.y, r.width, r.height); }
QColor ToQColor(Color c) { return QColor(c.r, c.g, c.b, c.a); }

}  // namespace

QtPainter::QtPainter(QPainter& painter) : painter_(painter) {
  painter_.save();
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter_.setRenderHint(QPainter::TextAntialiasing, true);
}

QtPainter::~QtPainter() {
  while (depth_ > 0) Restore();
  painter_.restore();
}

void QtPainter::Save() {
  painter_.save();
  ++depth_;
}

void QtPainter::Restore() {
  if (depth_ == 0) return;
  painter_.restore();
  --depth_;
}

void QtPainter::ClipRect(const Rect& rect) {
  // An empty rectangle clips everything away, as an empty intersection should.
  const QRect clip = rect.IsEmpty() ? QRect(rect.x, rect.y, 0, 0) : ToQRect(rect);
  painter_.setClipRect(clip, painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void QtPainter::FillRect(const Rect& rect, Color color) {
  if (rect.IsEmpty() || color.IsTransparent()) return;
  painter_.fillRect(ToQRect(rect), ToQColor(color));
}

void QtPainter::DrawImage(const Image& image, const Rect& dest) {
  if (const auto* surface = dynamic_cast<const Rgb565Image*>(&image)) {
    // The surface's own pixels, seen as a picture for this one draw.
    if (surface->width() == 0 || surface->height() == 0 || dest.IsEmpty()) return;
    const QImage view(reinterpret_cast<const uchar*>(surface->pixels()), surface->width(), surface->height(),
                      surface->pitch(), QImage::Format_RGB16);
    painter_.drawImage(ToQRect(dest), view);
    return;
  }
  const auto* qt = dynamic_cast<const QtImage*>(&image);
  if (!qt || qt->qimage().isNull() || dest.IsEmpty()) return;
  painter_.drawImage(ToQRect(dest), qt->qimage());
}

void QtPainter::DrawImageTiled(const Image& image, const Rect& area, Point origin, bool repeatX,
                               bool repeatY) {
  const auto* qt = dynamic_cast<const QtImage*>(&image);
  if (!qt || qt->qimage().isNull() || area.IsEmpty()) return;
  const int w = qt->width();
  const int h = qt->height();
  // The band of tiles: the whole area along a repeated direction, one tile
  // through the origin along the other.
  const Rect band{repeatX ? area.x : origin.x, repeatY ? area.y : origin.y, repeatX ? area.width : w,
                  repeatY ? area.height : h};
  const Rect target = band.Intersect(area);
  if (target.IsEmpty()) return;
  // A texture brush anchored at the origin draws every tile in one call,
  // however small the image.
  painter_.save();
  painter_.setBrushOrigin(origin.x, origin.y);
  painter_.fillRect(ToQRect(target), QBrush(qt->qimage()));
  painter_.restore();
}

void QtPainter::DrawText(Point baselineStart, std::u16string_view text, const FontSpec& font, Color color) {
  if (text.empty() || color.IsTransparent()) return;
  painter_.save();
  painter_.setFont(MakeQFont(font));
  painter_.setPen(ToQColor(color));
  painter_.drawText(QPointF(baselineStart.x, baselineStart.y),
                    QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
  painter_.restore();
}

}  // namespace platform::html
