#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/html/paint/image.h"
#include "support/temp_folder.h"

namespace platform::html {
namespace {

namespace fs = std::filesystem;

// "W H" in a text file stands for an image of that size; anything else is
// not an image. Counts its decodes and the images it made, and asks before
// it makes one, as a real decoder does once it has read the header.
class TextSizeLoader final : public FileImageLoader {
 public:
  using FileImageLoader::FileImageLoader;
  int decodes = 0;
  int made = 0;

 protected:
  std::shared_ptr<const Image> Decode(const std::string&, int fd, const Admission& admit) override {
    ++decodes;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    int w = 0, h = 0;
    if (n <= 0 || std::sscanf(text, "%d %d", &w, &h) != 2 || !admit(w, h)) return nullptr;
    ++made;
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

// A picture named in many spellings is one file: decoded once, held once.
// (Keyed by the path as written, a page that named one 4000 x 4000
// picture a hundred ways decoded it a hundred times and held 6 GB.)
TEST_F(FileImageLoaderTest, EverySpellingOfOneFileIsOneImage) {
  TextSizeLoader loader;
  fs::create_directories(dir_ / "images" / "sub");
  const std::string path = Write("images/big.png", "4000 4000");
  ASSERT_EQ(::symlink(path.c_str(), (dir_ / "link.png").c_str()), 0);
  ASSERT_EQ(::link(path.c_str(), (dir_ / "hard.png").c_str()), 0);
  const std::string d = dir_.string();
  const std::string spellings[] = {
      d + "/images/big.png",    d + "/images/./big.png",           d + "/images/sub/../big.png",
      d + "//images///big.png", d + "/./images/../images/big.png", d + "/link.png",
      d + "/hard.png",
  };
  std::shared_ptr<const Image> first;
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    auto image = loader.Load(spelling);
    ASSERT_TRUE(image);
    if (!first) first = image;
    EXPECT_EQ(image, first);
  }
  EXPECT_EQ(loader.decodes, 1);
  EXPECT_EQ(loader.decodedBytes(), size_t{4000} * 4000 * 4);
}

// The images a loader's pages hold stay within its bound: the cache's own
// make room, what the pages hold is never taken from them, and a picture
// that does not fit is not decoded and is said.
TEST_F(FileImageLoaderTest, TheDecodedBytesStayWithinTheBound) {
  constexpr size_t kBound = 1000 * 4;  // a thousand pixels
  TextSizeLoader loader(FileImageLoader::kDefaultCacheSize, kBound);
  std::vector<std::string> said;
  loader.SetRefusalLog([&](const std::string& line) { said.push_back(line); });
  const std::string a = Write("a.png", "20 20"), b = Write("b.png", "20 20"), c = Write("c.png", "30 20"),
                    huge = Write("huge.png", "40 40");

  auto heldA = loader.Load(a);
  ASSERT_TRUE(heldA);
  ASSERT_TRUE(loader.Load(b)) << "400 + 400 pixels fit";
  EXPECT_EQ(loader.decodedBytes(), 800u * 4);
  // c needs 600: b, which only the cache holds, makes room; a is held.
  auto heldC = loader.Load(c);
  ASSERT_TRUE(heldC);
  EXPECT_EQ(loader.decodedBytes(), 1000u * 4);
  EXPECT_EQ(loader.Load(a), heldA);
  // Nothing more fits while the page holds a and c, and nothing is decoded.
  const int made = loader.made;
  EXPECT_EQ(loader.Load(b), nullptr);
  EXPECT_EQ(loader.Load(huge), nullptr) << "larger than the bound by itself";
  EXPECT_EQ(loader.made, made);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[1].find(huge), std::string::npos) << said[1];
  EXPECT_NE(said[1].find("40 x 40 pixels"), std::string::npos) << said[1];

  // Once the page lets go, its images count no more.
  heldA.reset();
  heldC.reset();
  loader.ClearCache();
  EXPECT_EQ(loader.decodedBytes(), 0u);
  EXPECT_TRUE(loader.Load(b));
}

// A FIFO or a device named as an image is never opened for reading, and
// the log says so, as it says it of a page or a style sheet; a file that
// is not there is left out without a word.
TEST_F(FileImageLoaderTest, OnlyRegularFilesAreRead) {
  TextSizeLoader loader;
  std::vector<std::string> said;
  loader.SetRefusalLog([&](const std::string& line) { said.push_back(line); });
  ASSERT_EQ(::mkfifo((dir_ / "fifo.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir_ / "folder.png").c_str(), 0700), 0);
  EXPECT_EQ(loader.Load((dir_ / "fifo.png").string()), nullptr);
  EXPECT_EQ(loader.Load("/dev/zero"), nullptr);
  EXPECT_EQ(loader.Load((dir_ / "folder.png").string()), nullptr);
  EXPECT_EQ(loader.Load((dir_ / "missing.png").string()), nullptr);
  EXPECT_EQ(loader.decodes, 0);
  EXPECT_EQ(said, (std::vector<std::string>{
                      "The image " + (dir_ / "fifo.png").string() + " is not shown: not a regular file",
                      "The image /dev/zero is not shown: not a regular file",
                      "The image " + (dir_ / "folder.png").string() + " is not shown: Is a directory",
                  }));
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
