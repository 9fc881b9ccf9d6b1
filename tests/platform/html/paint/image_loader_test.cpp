#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/html/paint/image.h"
#include "support/temp_folder.h"

namespace platform::html {
namespace {

namespace fs = std::filesystem;

// "W H" in a text file stands for an image of that size; anything else is
// not an image. Counts its decodes.
class TextSizeLoader final : public FileImageLoader {
 public:
  using FileImageLoader::FileImageLoader;
  int decodes = 0;

 protected:
  std::shared_ptr<const Image> Decode(const std::string& path) override {
    ++decodes;
    std::ifstream in(path);
    int w = 0, h = 0;
    if (!(in >> w >> h)) return nullptr;
    return std::make_shared<SizedImage>(w, h);
  }
};

class FileImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("lv-image-loader");
    dir_ = temp_->path();
  }
  void TearDown() override { temp_.reset(); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::trunc) << content;
    return path;
  }
  // Gives the file a modification time of its own, whatever the clock's
  // resolution.
  static void Touch(const std::string& path, long seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  std::optional<test_support::TempFolder> temp_;
  fs::path dir_;
};

TEST_F(FileImageLoaderTest, CachesByPathUntilTheFileChanges) {
  TextSizeLoader loader;
  const std::string path = Write("a.gif", "10 20");
  Touch(path, 1000);
  auto first = loader.Load(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width(), 10);
  EXPECT_EQ(loader.Load(path), first) << "the same image from the cache";
  EXPECT_EQ(loader.decodes, 1);

  Write("a.gif", "30 40");
  Touch(path, 2000);
  auto second = loader.Load(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->width(), 30);
  EXPECT_EQ(loader.decodes, 2);
  EXPECT_EQ(first->width(), 10) << "holders of the old image keep it";

  fs::remove(path);
  EXPECT_EQ(loader.Load(path), nullptr);
  EXPECT_EQ(loader.cachedCount(), 0u);
}

TEST_F(FileImageLoaderTest, MissingFoldersAndNonImagesGiveNull) {
  TextSizeLoader loader;
  EXPECT_EQ(loader.Load((dir_ / "missing.png").string()), nullptr);
  EXPECT_EQ(loader.Load(dir_.string()), nullptr) << "a folder";
  EXPECT_EQ(loader.Load(""), nullptr);
  EXPECT_EQ(loader.decodes, 0);
  const std::string junk = Write("junk.png", "not an image");
  EXPECT_EQ(loader.Load(junk), nullptr);
  EXPECT_EQ(loader.Load(junk), nullptr);
  EXPECT_EQ(loader.decodes, 2) << "a failure is tried again";
}

TEST_F(FileImageLoaderTest, KeepsOnlyTheMostRecentlyUsed) {
  TextSizeLoader loader(2);
  const std::string a = Write("a", "1 1"), b = Write("b", "2 2"), c = Write("c", "3 3");
  loader.Load(a);
  loader.Load(b);
  loader.Load(a);  // a is now the most recent
  loader.Load(c);  // b goes
  EXPECT_EQ(loader.cachedCount(), 2u);
  EXPECT_EQ(loader.decodes, 3);
  loader.Load(a);
  EXPECT_EQ(loader.decodes, 3);
  loader.Load(b);
  EXPECT_EQ(loader.decodes, 4);
}

TEST(StubImageLoaderTest, AnswersTheSizesItWasGiven) {
  StubImageLoader loader;
  loader.Add("/p/a.gif", 7, 9);
  auto image = loader.Load("/p/a.gif");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 7);
  EXPECT_EQ(image->height(), 9);
  EXPECT_EQ(loader.Load("/p/b.gif"), nullptr);
}

}  // namespace
}  // namespace platform::html
