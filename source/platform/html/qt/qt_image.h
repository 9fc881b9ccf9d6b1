// Images decoded by Qt.
//
// Threads: the thread of the QGuiApplication (decoding needs Qt's image
// plugins, which the application loads).
#pragma once

#include <QImage>
#include <memory>
#include <string>

#include "platform/html/paint/image.h"

namespace platform::html {

class QtImage final : public Image {
 public:
  explicit QtImage(QImage image) : image_(std::move(image)) {}
  int width() const override { return image_.width(); }
  int height() const override { return image_.height(); }
  const QImage& qimage() const { return image_; }

 private:
  QImage image_;
};

// GIF (its first frame when animated), PNG, JPEG and BMP, told apart by
// their content rather than by the file's extension, since projects name
// their files as they please.
class QtImageLoader final : public FileImageLoader {
 public:
  using FileImageLoader::FileImageLoader;

 protected:
  std::shared_ptr<const Image> Decode(const std::string& linuxPath, int fd, const Admission& admit) override;
};

}  // namespace platform::html
