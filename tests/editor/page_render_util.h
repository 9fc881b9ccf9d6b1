// A page text as the page engine shows it: parsed, styled, laid out and
// painted offscreen with Qt's own font measurements, every picture a block
// of one colour of its size (or 16 by 16 without one).
#pragma once

#include <QColor>
#include <QImage>
#include <memory>
#include <string>

#include "platform/html/layout/page_layout.h"
#include "platform/html/paint/image.h"
#include "platform/html/parser/parser.h"
#include "platform/html/qt/offscreen_surface.h"
#include "platform/html/qt/qt_font_metrics.h"
#include "platform/html/qt/qt_image.h"
#include "platform/html/style/style_resolver.h"

namespace editor_test {

class SolidImages final : public platform::html::ImageSource {
 public:
  std::shared_ptr<const platform::html::Image> ImageFor(const platform::html::Element& img) override {
    return Solid(img.GetAttribute(u"src"));
  }
  std::shared_ptr<const platform::html::Image> BackgroundImage(const platform::html::Element&,
                                                               std::u16string_view url,
                                                               std::u16string_view) override {
    return Solid(url);
  }
  std::shared_ptr<const platform::html::Image> FilterImage(const platform::html::Element&,
                                                           std::u16string_view src) override {
    return Solid(src);
  }

 private:
  // Each address its own colour.
  static std::shared_ptr<const platform::html::Image> Solid(std::u16string_view address) {
    if (address.empty()) return nullptr;
    size_t hash = std::hash<std::u16string_view>()(address);
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(QColor(static_cast<int>(hash & 0xFF), static_cast<int>((hash >> 8) & 0xFF),
                      static_cast<int>((hash >> 16) & 0xFF)));
    return std::make_shared<platform::html::QtImage>(image);
  }
};

// The page's picture at 800 by 480 pixels (a QGuiApplication must exist).
inline QImage RenderPage(std::u16string_view text, std::u16string url = u"file:///page.html") {
  ComPtr<platform::html::Document> document = platform::html::ParseDocument(text, std::move(url));
  platform::html::StyleResolver styles(document);
  platform::html::QtFontMetrics metrics;
  SolidImages images;
  QImage picture;
  {
    platform::html::PageLayout layout(document, styles, metrics, images);
    layout.SetViewport(800, 480);
    layout.Update();
    platform::html::OffscreenSurface surface(800, 480);
    surface.Paint([&](platform::html::Painter& painter) {
      layout.Paint(painter, platform::html::Rect{0, 0, 800, 480});
    });
    picture = surface.image().copy();
  }
  document->Clear();
  return picture;
}

// How many pixels differ between two pictures of the same size.
inline int DifferingPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
  }
  return differing;
}

}  // namespace editor_test
