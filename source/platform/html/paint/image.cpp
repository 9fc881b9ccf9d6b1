#include "platform/html/paint/image.h"

#include <sys/stat.h>

namespace platform::html {

std::shared_ptr<const Image> FileImageLoader::Load(const std::string& linuxPath) {
  struct stat info {};
  auto cached = cache_.find(linuxPath);
  if (linuxPath.empty() || ::stat(linuxPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    if (cached != cache_.end()) {
      uses_.erase(cached->second.use);
      cache_.erase(cached);
    }
    return nullptr;
  }
  const Stamp stamp{static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
                    static_cast<long long>(info.st_size)};
  if (cached != cache_.end()) {
    if (cached->second.stamp == stamp) {
      uses_.splice(uses_.begin(), uses_, cached->second.use);
      return cached->second.image;
    }
    uses_.erase(cached->second.use);
    cache_.erase(cached);
  }

  std::shared_ptr<const Image> image = Decode(linuxPath);
  // Failures are not kept: the file may be complete on the next try (a
  // copy still being written).
  if (!image || cacheSize_ == 0) return image;
  while (cache_.size() >= cacheSize_) {
    cache_.erase(uses_.back());
    uses_.pop_back();
  }
  uses_.push_front(linuxPath);
  cache_.emplace(linuxPath, Entry{stamp, image, uses_.begin()});
  return image;
}

void FileImageLoader::ClearCache() {
  cache_.clear();
  uses_.clear();
}

void StubImageLoader::Add(const std::string& linuxPath, int width, int height) {
  images_[linuxPath] = std::make_shared<SizedImage>(width, height);
}

void StubImageLoader::Add(const std::string& linuxPath, std::shared_ptr<const Image> image) {
  images_[linuxPath] = std::move(image);
}

std::shared_ptr<const Image> StubImageLoader::Load(const std::string& linuxPath) {
  auto it = images_.find(linuxPath);
  return it == images_.end() ? nullptr : it->second;
}

}  // namespace platform::html
