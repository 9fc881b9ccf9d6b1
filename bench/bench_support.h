// Pieces several benchmarks share.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/html/layout/image_source.h"
#include "platform/html/paint/image.h"

namespace bench_support {

// Every image of a page has one fixed size, so that layout, not decoding,
// is what is measured.
class FixedSizeImages final : public platform::html::ImageSource {
 public:
  FixedSizeImages(int width, int height)
      : image_(std::make_shared<platform::html::SizedImage>(width, height)) {}
  std::shared_ptr<const platform::html::Image> ImageFor(const platform::html::Element&) override {
    return image_;
  }
  std::shared_ptr<const platform::html::Image> BackgroundImage(const platform::html::Element&,
                                                               std::u16string_view,
                                                               std::u16string_view) override {
    return image_;
  }
  std::shared_ptr<const platform::html::Image> FilterImage(const platform::html::Element&,
                                                           std::u16string_view) override {
    return image_;
  }

 private:
  std::shared_ptr<const platform::html::Image> image_;
};

// A benchmark's world (an application, a loop, a temporary `folder`), made
// on first use and kept to the end of the process: Qt's own statics must
// outlive the application. Only the folder is removed at exit.
template <typename World>
World& KeptToTheEnd() {
  static World* world = [] {
    auto* made = new World;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(KeptToTheEnd<World>().folder, ignored);
    });
    return made;
  }();
  return *world;
}

}  // namespace bench_support
