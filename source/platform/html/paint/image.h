// Decoded images and where they come from.
//
// Threads: a loader and its cache belong to the UI thread that uses them.
// Images are immutable once made and may be shared freely.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::html {

// A decoded image; what it holds beyond its size belongs to the painter
// that draws it (the Qt side keeps a QImage).
class Image {
 public:
  virtual ~Image() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

// An image with a size and no pixels, for layout and recording tests.
class SizedImage final : public Image {
 public:
  SizedImage(int width, int height) : width_(width), height_(height) {}
  int width() const override { return width_; }
  int height() const override { return height_; }

 private:
  int width_;
  int height_;
};

// An image whose pixels its owner writes, 16 bits each in RGB565 (native
// byte order), row after row: a surface that a plug-in decodes video
// frames into. Unlike the other images it changes: its owner writes it on
// the painting thread between paints, and painters draw what it holds at
// the time.
class Rgb565Image final : public Image {
 public:
  Rgb565Image(int width, int height)
      : width_(width > 0 ? width : 0),
        height_(height > 0 ? height : 0),
        pixels_(static_cast<size_t>(width_) * height_, 0) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  // Bytes from one row to the next.
  int pitch() const { return width_ * 2; }
  std::uint16_t* pixels() { return pixels_.data(); }
  const std::uint16_t* pixels() const { return pixels_.data(); }

 private:
  int width_;
  int height_;
  std::vector<std::uint16_t> pixels_;
};

class ImageLoader {
 public:
  virtual ~ImageLoader() = default;
  // Null when the file is missing or holds no image this loader can read.
  virtual std::shared_ptr<const Image> Load(const std::string& linuxPath) = 0;
};

// Loads files and keeps the most recently used images, each checked
// against the file's modification time and size on every load, so that a
// page shows an image that was replaced on disk.
class FileImageLoader : public ImageLoader {
 public:
  static constexpr size_t kDefaultCacheSize = 64;
  explicit FileImageLoader(size_t cacheSize = kDefaultCacheSize) : cacheSize_(cacheSize) {}

  std::shared_ptr<const Image> Load(const std::string& linuxPath) final;
  void ClearCache();
  size_t cachedCount() const { return cache_.size(); }

 protected:
  // Decodes the file; null when it is not an image.
  virtual std::shared_ptr<const Image> Decode(const std::string& linuxPath) = 0;

 private:
  struct Stamp {
    long long modifiedNs = 0;
    long long size = 0;
    bool operator==(const Stamp& o) const { return modifiedNs == o.modifiedNs && size == o.size; }
  };
  struct Entry {
    Stamp stamp;
    std::shared_ptr<const Image> image;
    std::list<std::string>::iterator use;
  };

  size_t cacheSize_;
  std::map<std::string, Entry> cache_;
  std::list<std::string> uses_;  // most recent first
};

// Answers images of the sizes it was given, by path; for layout tests.
class StubImageLoader final : public ImageLoader {
 public:
  void Add(const std::string& linuxPath, int width, int height);
  // An image of the caller's making (one with pixels, for renders).
  void Add(const std::string& linuxPath, std::shared_ptr<const Image> image);
  std::shared_ptr<const Image> Load(const std::string& linuxPath) override;

 private:
  std::map<std::string, std::shared_ptr<const Image>> images_;
};

}  // namespace platform::html
