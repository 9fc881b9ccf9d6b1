#include "platform/html/qt/qt_image.h"

#include <QFile>
#include <QImageReader>

namespace platform::html {

std::shared_ptr<const Image> QtImageLoader::Decode(const std::string& linuxPath, int fd,
                                                   const Admission& admit) {
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return nullptr;
  QImageReader reader(&file);
  reader.setDecideFormatFromContent(true);
  // The size from the header, before a pixel is decoded.
  const QSize size = reader.size();
  if (size.isValid() && !admit(size.width(), size.height())) return nullptr;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return nullptr;
  // The format the raster painter blends fastest.
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  return std::make_shared<QtImage>(std::move(image));
}

}  // namespace platform::html
