// A fresh folder under the system's temporary folder for a test, removed
// with what it holds when the object goes (write permission is given back
// first, for tests that took it away). Neither step fails in silence: a
// folder that cannot be made throws (the test stops there, as an exception
// in a test does), one that cannot be removed is reported as a failure
// (support/report.h).
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/report.h"

namespace test_support {

class TempFolder {
 public:
  // The folder's name is `prefix` and a unique ending.
  explicit TempFolder(const std::string& prefix = "lv-test") {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
      throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::error_code ignored;  // what cannot be given back shows in the removal
    const auto giveBack = [&](const std::filesystem::path& path) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    };
    giveBack(path_);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink(ignored)) giveBack(it->path());
    }
    ec.clear();
    std::filesystem::remove_all(path_, ec);
    if (ec || std::filesystem::exists(std::filesystem::symlink_status(path_))) {
      ReportFailure("cannot remove the temporary folder " + path_ + ": " + ec.message());
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes `bytes` into the file, making its folders; false when they could
  // not all be written.
  bool Write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path target(File(relative));
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.good();
  }
  // The file's bytes; empty when it cannot be read.
  std::string Read(const std::string& relative) const {
    std::ifstream in(File(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

}  // namespace test_support
