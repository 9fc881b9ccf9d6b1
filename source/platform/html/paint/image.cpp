#include "platform/html/paint/image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <system_error>

#include "platform/files/files.h"

namespace platform::html {

// What the loader's images hold now; shared with every image it handed
// out, which may outlive it.
struct FileImageLoader::Budget {
  std::atomic<size_t> held{0};
};

namespace {

// The bytes of an image's pixels as the painters keep them (32 bits each).
unsigned long long PixelBytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * 4;
}

std::string Megabytes(unsigned long long bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

}  // namespace

FileImageLoader::FileImageLoader(size_t cacheSize, size_t maxDecodedBytes)
    : cacheSize_(cacheSize), maxDecodedBytes_(maxDecodedBytes), budget_(std::make_shared<Budget>()) {}

FileImageLoader::~FileImageLoader() = default;

size_t FileImageLoader::decodedBytes() const { return budget_->held.load(); }

void FileImageLoader::Drop(std::map<FileId, Entry>::iterator entry) {
  uses_.erase(entry->second.use);
  cache_.erase(entry);
}

bool FileImageLoader::Admit(const std::string& linuxPath, int width, int height) {
  const unsigned long long bytes = PixelBytes(width, height);
  if (bytes == 0) return true;
  // Room from the images that only the cache still holds, least recently
  // used first.
  for (auto use = uses_.end(); use != uses_.begin() && budget_->held.load() + bytes > maxDecodedBytes_;) {
    --use;
    auto entry = cache_.find(*use);
    if (entry == cache_.end() || entry->second.image.use_count() > 1) continue;
    const auto next = std::next(use);
    Drop(entry);
    use = next;
  }
  if (budget_->held.load() + bytes <= maxDecodedBytes_) return true;
  if (refusalLog_) {
    refusalLog_("The image " + linuxPath + " (" + std::to_string(width) + " x " + std::to_string(height) +
                " pixels) is not shown: it would take " + Megabytes(bytes) +
                " MB, and the images of a page take at most " + Megabytes(maxDecodedBytes_) + " MB together");
  }
  return false;
}

std::shared_ptr<const Image> FileImageLoader::Load(const std::string& linuxPath) {
  if (linuxPath.empty()) return nullptr;
  const auto refuse = [&](const std::error_code& why) {
    if (!refusalLog_) return;
    std::string reason = why.message();
    if (why == make_error_code(FileRefusal::kOutsideFolder) && within_)
      reason = "it lies outside the folders pages may be read from (" + within_->Describe() + ")";
    refusalLog_("The image " + linuxPath + " is not shown: " + reason);
  };
  // A look before the cache, which knows files by what they are: a file
  // outside the folders is never answered from it either.
  if (within_ && !within_->HoldsPath(linuxPath)) {
    refuse(make_error_code(FileRefusal::kOutsideFolder));
    return nullptr;
  }
  struct stat info {};
  if (::stat(linuxPath.c_str(), &info) != 0) return nullptr;  // not there: as a page leaves it out
  if (!S_ISREG(info.st_mode)) {
    // A FIFO, a device, a folder: said, as a page or a style sheet is.
    refuse(S_ISDIR(info.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                 : make_error_code(FileRefusal::kNotRegularFile));
    return nullptr;
  }
  const auto identify = [](const struct stat& st, FileId* id, Stamp* stamp) {
    *id = FileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    *stamp = Stamp{static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                   static_cast<long long>(st.st_size)};
  };
  FileId id;
  Stamp stamp;
  identify(info, &id, &stamp);
  auto cached = cache_.find(id);
  if (cached != cache_.end()) {
    if (cached->second.stamp == stamp) {
      uses_.splice(uses_.begin(), uses_, cached->second.use);
      return cached->second.image;
    }
    Drop(cached);
  }

  int fd = -1;
  size_t size = 0;
  if (std::error_code refused = OpenRegularFile(linuxPath, kMaxImageFileBytes, &fd, &size, within_)) {
    if (refused == std::errc::file_too_large && refusalLog_) {
      refusalLog_("The image " + linuxPath + " is not shown: its file is larger than " +
                  Megabytes(kMaxImageFileBytes) + " MB");
    } else if (refused != std::errc::no_such_file_or_directory) {
      refuse(refused);
    }
    return nullptr;
  }
  // What was opened is what is kept: the name may lead elsewhere by now.
  if (::fstat(fd, &info) == 0) identify(info, &id, &stamp);
  std::shared_ptr<const Image> decoded = Decode(
      linuxPath, fd, [this, &linuxPath](int width, int height) { return Admit(linuxPath, width, height); });
  ::close(fd);
  // Failures are not kept: the file may be complete on the next try (a
  // copy still being written). A decoder that could not tell the size
  // beforehand is held to the bound now.
  if (!decoded || !Admit(linuxPath, decoded->width(), decoded->height())) return nullptr;

  // The image counts while anybody holds it.
  const size_t bytes = static_cast<size_t>(PixelBytes(decoded->width(), decoded->height()));
  budget_->held.fetch_add(bytes);
  const Image* raw = decoded.get();
  std::shared_ptr<const Image> image(raw, [decoded = std::move(decoded), budget = budget_,
                                           bytes](const Image*) { budget->held.fetch_sub(bytes); });
  if (cacheSize_ == 0) return image;
  cached = cache_.find(id);
  if (cached != cache_.end()) Drop(cached);
  while (cache_.size() >= cacheSize_) Drop(cache_.find(uses_.back()));
  uses_.push_front(id);
  cache_.emplace(id, Entry{stamp, image, uses_.begin()});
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
