// The panel's paths mapped into the root folder, and every way out of the
// root refused: "..", the host's own absolute paths, and symbolic links
// that lead out (as the last component or on the way).
#include "devicelink/host/panel_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "support/temp_folder.h"

namespace devicelink::host {
namespace {

TEST(PanelPathTest, MapsThePanelsFoldersIntoTheRoot) {
  struct Case {
    std::u16string panel;
    const char* relative;  // null: refused
  } cases[] = {
      {u"\\NANDFLASH\\Razuroduzi Files\\Start.htm", "Razuroduzi Files/Start.htm"},
      {u"\\nand_flash\\a.htm", "a.htm"},           // both spellings, any case
      {u"\\NandFlash\\", ""},                      // the root itself
      {u"\\Temp\\Reapex.dll", "temp/Reapex.dll"},  // one temp folder whatever the case
      {u"\\temp\\x", "temp/x"},
      {u"\\Windows\\a.txt", "Windows/a.txt"},          // the rest keeps its case
      {u"/NANDFLASH//a/./b", "a/b"},                   // slashes, empty and "." parts
      {u"\\NANDFLASH\\..\\..\\etc\\passwd", nullptr},  // climbing out
      {u"\\NANDFLASH\\a\\..\\b", nullptr},             // any ".." at all
      {std::u16string(u"\\a\0b", 4), nullptr},         // an embedded NUL
  };
  for (const Case& c : cases) {
    const auto mapped = MapPanelPath(c.panel);
    if (c.relative) {
      ASSERT_TRUE(mapped.has_value()) << c.relative;
      EXPECT_EQ(*mapped, c.relative);
    } else {
      EXPECT_FALSE(mapped.has_value());
    }
  }
}

class PanelRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = outside_.path() + "/root";
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    std::ofstream(outside_.path() + "/secret") << "secret";
    std::ofstream(root_ + "/inside.txt") << "inside";
    ASSERT_EQ(::mkdir((root_ + "/sub").c_str(), 0755), 0);
    // Links out of the root, as a file and as a folder, and one that stays in.
    ASSERT_EQ(::symlink((outside_.path() + "/secret").c_str(), (root_ + "/out-file").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.path().c_str(), (root_ + "/out-folder").c_str()), 0);
    ASSERT_EQ(::symlink("../inside.txt", (root_ + "/sub/in-link").c_str()), 0);
  }

  test_support::TempFolder outside_{"lv-host-paths"};
  std::string root_;
};

TEST_F(PanelRootTest, OpensInsideAndRefusesEveryWayOut) {
  PanelRoot root(root_);
  ASSERT_TRUE(root.valid());
  int fd = -1;
  EXPECT_EQ(root.Open(u"\\NANDFLASH\\inside.txt", O_RDONLY, 0, &fd), 0);
  ::close(fd);
  EXPECT_EQ(root.Open(u"\\sub\\in-link", O_RDONLY, 0, &fd), 0);  // a link that stays inside
  ::close(fd);
  EXPECT_EQ(root.Open(u"\\inside.txt", O_PATH, 0, &fd), 0);  // a descriptor only, as invokes pass
  ::close(fd);

  const char16_t* refused[] = {
      u"\\NANDFLASH\\out-file",            // a link to a file outside
      u"\\NANDFLASH\\out-folder\\secret",  // a link to a folder outside, on the way
      u"\\NANDFLASH\\..\\secret",          // ".."
  };
  for (const char16_t* path : refused) {
    EXPECT_NE(root.Open(path, O_RDONLY, 0, &fd), 0);
    EXPECT_EQ(fd, -1);
  }
  // Creating through a link out is refused as well, and nothing appears.
  EXPECT_NE(root.Open(u"\\out-folder\\new.txt", O_WRONLY | O_CREAT, 0644, &fd), 0);
  EXPECT_NE(::access((outside_.path() + "/new.txt").c_str(), F_OK), 0);
  EXPECT_NE(root.MakeFolder(u"\\out-folder\\made"), 0);
  EXPECT_NE(::access((outside_.path() + "/made").c_str(), F_OK), 0);
  EXPECT_NE(root.Remove(u"\\out-folder\\secret"), 0);
  EXPECT_EQ(::access((outside_.path() + "/secret").c_str(), F_OK), 0);
  EXPECT_NE(root.ChangeMode(u"\\out-file", true), 0);
  struct stat status {};
  ASSERT_EQ(::stat((outside_.path() + "/secret").c_str(), &status), 0);
  EXPECT_TRUE(status.st_mode & S_IWUSR);
}

}  // namespace
}  // namespace devicelink::host
