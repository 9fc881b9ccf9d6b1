// Decoded images and where they come from.
//
// Threads: a loader and its cache belong to the UI thread that uses them.
// Images are immutable once made and may be shared freely (and let go on
// any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class FolderConfinement;
}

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
//
// A file is known by what it is, not by how it is named: every path that
// leads to one file ("images/big.png", "images/./big.png", "IMAGES/Big.png"
// as the file layer resolves it, a link to it) gives the one image,
// decoded once. Only a regular file is read, opened so that nothing there
// can block (platform/files/files.h).
//
// The decoded images of a loader, those in its cache and those its pages
// hold, together take at most `maxDecodedBytes` (4 bytes a pixel): before
// an image is decoded its size is read from its header, images only the
// cache still holds make room, least recently used first, and an image
// that would not fit even so is not decoded (the loader answers null, and
// says why through the refusal log).
class FileImageLoader : public ImageLoader {
 public:
  static constexpr size_t kDefaultCacheSize = 64;
  // Some thirty times a panel page's pictures, two pictures of 4000 x 4000.
  static constexpr size_t kDefaultMaxDecodedBytes = size_t{128} << 20;
  // The most a compressed image file may hold.
  static constexpr size_t kMaxImageFileBytes = size_t{64} << 20;
  using RefusalLog = std::function<void(const std::string& line)>;

  explicit FileImageLoader(size_t cacheSize = kDefaultCacheSize,
                           size_t maxDecodedBytes = kDefaultMaxDecodedBytes);
  ~FileImageLoader() override;

  std::shared_ptr<const Image> Load(const std::string& linuxPath) final;
  void ClearCache();
  size_t cachedCount() const { return cache_.size(); }
  // What the images decoded by this loader that are still held take now.
  size_t decodedBytes() const;
  // Where refusals are said (a file too large, no regular file, one outside
  // the confinement); none by default. A file that is not there is not
  // said.
  void SetRefusalLog(RefusalLog log) { refusalLog_ = std::move(log); }
  // The folders image files must lie in, judged by the opened file (not
  // owned; it outlives the loader's use of it); null: anywhere.
  void SetConfinement(const FolderConfinement* within) { within_ = within; }

 protected:
  // Asked with an image's size in pixels before its pixels are decoded:
  // whether they may be.
  using Admission = std::function<bool(int width, int height)>;
  // Decodes the file open at `fd` (`linuxPath` names it, for messages);
  // null when it is not an image or `admit` refused it. The descriptor
  // stays the caller's.
  virtual std::shared_ptr<const Image> Decode(const std::string& linuxPath, int fd,
                                              const Admission& admit) = 0;

 private:
  struct Stamp {
    long long modifiedNs = 0;
    long long size = 0;
    bool operator==(const Stamp& o) const { return modifiedNs == o.modifiedNs && size == o.size; }
  };
  // The file itself: its device and inode.
  struct FileId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator<(const FileId& o) const { return device != o.device ? device < o.device : inode < o.inode; }
  };
  struct Entry {
    Stamp stamp;
    std::shared_ptr<const Image> image;
    std::list<FileId>::iterator use;
  };
  struct Budget;

  bool Admit(const std::string& linuxPath, int width, int height);
  void Drop(std::map<FileId, Entry>::iterator entry);

  size_t cacheSize_;
  size_t maxDecodedBytes_;
  std::shared_ptr<Budget> budget_;
  std::map<FileId, Entry> cache_;
  std::list<FileId> uses_;  // most recent first
  RefusalLog refusalLog_;
  const FolderConfinement* within_ = nullptr;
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
