#include "platform/html/qt/qt_image.h"

#include <QImageReader>

namespace platform::html {

std::shared_ptr<const Image> QtImageLoader::Decode(const std::string& linuxPath) {
  QImageReader reader(QString::fromStdString(linuxPath));
  reader.setDecideFormatFromContent(true);
  QImage image;
  if (!reader.read(&image) || image.isNull()) return nullptr;
  // The format the raster painter blends fastest.
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  return std::make_shared<QtImage>(std::move(image));
}

}  // namespace platform::html
