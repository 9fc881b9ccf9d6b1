// The panel's paths mapped into the root folder, and every way out of the
// root refused: "..", the host's own absolute paths, and symbolic links
// that lead out (as the last component or on the way).
#include "devicelink/host/panel_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/strings.h"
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
      {u"\\a\xD83D\xDE00", "a\xF0\x9F\x98\x80"},       // a pair: one character
      {u"\\a\xD800", nullptr},                         // a surrogate without its pair ...
      {u"\\a\xDC00"
       u"b",
       nullptr},                      // ... of either half
      {u"\\a\xDE00\xD83D", nullptr},  // a pair the wrong way round
  };
  for (const Case& c : cases) {
    const auto mapped = MapPanelPath(c.panel);
    if (c.relative) {
      ASSERT_TRUE(mapped.has_value()) << c.relative;
      EXPECT_EQ(*mapped, c.relative);
    } else {
      EXPECT_FALSE(mapped.has_value()) << platform::ToUtf8(c.panel);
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

// Where openat2 is refused (a unit's seccomp filter answers ENOSYS), the
// walk of one component at a time refuses every way out as openat2 does,
// and follows what stays inside: each case is run both ways, with the
// same answer.
TEST_F(PanelRootTest, TheWalkRefusesWhatOpenat2RefusesAndFollowsWhatStaysInside) {
  const std::string& root = root_;
  const std::string outside = outside_.path();
  ASSERT_EQ(::symlink("../../secret", (root + "/sub/up-out").c_str()), 0);       // relative, above the root
  ASSERT_EQ(::symlink("loop", (root + "/sub/loop").c_str()), 0);                 // a link to itself
  ASSERT_EQ(::symlink("sub", (root + "/to-sub").c_str()), 0);                    // a folder inside
  ASSERT_EQ(::symlink("../sub/../out-folder", (root + "/sub/via").c_str()), 0);  // inside, then out
  ASSERT_EQ(::symlink((outside + "/made").c_str(), (root + "/dangling-out").c_str()), 0);
  ASSERT_EQ(::symlink("../made-in", (root + "/sub/dangling-in").c_str()), 0);
  // PATH_MAX bytes, of "./" that cost nothing to resolve.
  std::string longPath;
  while (longPath.size() < PATH_MAX) longPath += "./";
  longPath += "inside.txt";
  struct Case {
    const char* path;
    int flags;
    int error;             // 0: opened
    const char* contents;  // what it opened, when a file to read
  } cases[] = {
      {"inside.txt", O_RDONLY, 0, "inside"},
      {"sub/in-link", O_RDONLY, 0, "inside"},           // a link that stays inside
      {"to-sub/in-link", O_RDONLY, 0, "inside"},        // a link on the way that stays inside
      {"sub/../inside.txt", O_RDONLY, 0, "inside"},     // ".." that stays inside
      {"to-sub/../inside.txt", O_RDONLY, 0, "inside"},  // ".." after a link goes back where the link was
      {"sub", O_PATH | O_DIRECTORY, 0, nullptr},
      {"", O_PATH | O_DIRECTORY, 0, nullptr},   // the root itself
      {"../secret", O_RDONLY, EXDEV, nullptr},  // ".." above the root
      {"sub/../../secret", O_RDONLY, EXDEV, nullptr},
      {"out-file", O_RDONLY, EXDEV, nullptr},           // an absolute link, last
      {"out-file", O_PATH, EXDEV, nullptr},             // ... also for a descriptor only
      {"out-folder/secret", O_RDONLY, EXDEV, nullptr},  // an absolute link on the way
      {"sub/up-out", O_RDONLY, EXDEV, nullptr},         // a relative link above the root
      {"sub/via/secret", O_RDONLY, EXDEV, nullptr},     // a link inside that leads to one out
      {"sub/loop", O_RDONLY, ELOOP, nullptr},
      {"inside.txt/x", O_RDONLY, ENOTDIR, nullptr},
      {"missing/x", O_RDONLY, ENOENT, nullptr},
      {"dangling-out", O_WRONLY | O_CREAT, EXDEV, nullptr},  // creating through a link out
      {"sub/dangling-in", O_WRONLY | O_CREAT, 0, nullptr},   // ... through one that stays inside
      {longPath.c_str(), O_RDONLY, ENAMETOOLONG, nullptr},   // longer than a path may be
  };
  const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  // The kernel's own answer, where it has openat2, and the walk's.
  const auto kernel = [&](const char* path, int flags, int* fd) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? 0644 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long result = ::syscall(SYS_openat2, rootFd, *path ? path : ".", &how, sizeof how);
    *fd = result < 0 ? -1 : static_cast<int>(result);
    return result < 0 ? errno : 0;
  };
  const auto walk = [&](const char* path, int flags, int* fd) {
    return WalkBeneath(rootFd, path, flags, 0644, fd);
  };
  int probe = -1;
  const bool kernelHasOpenat2 = kernel("", O_PATH, &probe) != ENOSYS;
  if (probe >= 0) ::close(probe);
  for (const bool walking : {false, true}) {
    if (!walking && !kernelHasOpenat2) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(walking ? "walk: " : "openat2: ") + c.path);
      int fd = -1;
      const int answer = walking ? walk(c.path, c.flags, &fd) : kernel(c.path, c.flags, &fd);
      EXPECT_EQ(answer, c.error) << std::strerror(answer);
      EXPECT_EQ(fd >= 0, c.error == 0);
      if (fd >= 0 && c.contents) {
        char text[32] = {};
        EXPECT_GT(::read(fd, text, sizeof text - 1), 0);
        EXPECT_STREQ(text, c.contents);
      }
      if (fd >= 0) ::close(fd);
    }
    EXPECT_NE(::access((outside + "/made").c_str(), F_OK), 0);
    EXPECT_EQ(::access((root + "/made-in").c_str(), F_OK), 0);
    ::unlink((root + "/made-in").c_str());
  }
  ::close(rootFd);
}

// A deep folder (the host's unit allows 1024 descriptors) is walked with
// the descriptors of a short path, ".." inside it included, as openat2
// walks it, and ".." still stops at the root.
TEST_F(PanelRootTest, TheWalkOfADeepFolderHoldsFewDescriptors) {
  constexpr int kDepth = 300;
  std::string path;
  int folder = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(::mkdirat(folder, "d", 0755), 0);
    const int next = ::openat(folder, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    ASSERT_GE(next, 0);
    folder = next;
    path += "d/";
  }
  const int file = ::openat(folder, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(file, "deep", 4), 4);
  ::close(file);
  // A link at the bottom that climbs back to the root and down again.
  std::string climb;
  for (int level = 0; level < kDepth; ++level) climb += "../";
  ASSERT_EQ(::symlinkat((climb + "inside.txt").c_str(), folder, "up"), 0);
  ASSERT_EQ(::symlinkat((climb + "../inside.txt").c_str(), folder, "out"), 0);
  ::close(folder);

  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit lowered = limit;
  lowered.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{limit};

  const int rootFd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  struct Case {
    std::string path;
    int error;
    const char* contents;
  } cases[] = {
      {path + "f", 0, "deep"},      {path + "../f", ENOENT, nullptr},  // ".." one folder up
      {path + "../d/f", 0, "deep"}, {path + "up", 0, "inside"},       {path + "out", EXDEV, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(path.size() > 20 ? path.size() - 20 : 0));
    int fd = -1;
    EXPECT_EQ(WalkBeneath(rootFd, c.path, O_RDONLY, 0, &fd), c.error) << std::strerror(c.error);
    if (fd >= 0) {
      char text[16] = {};
      EXPECT_GT(::read(fd, text, sizeof text - 1), 0);
      EXPECT_STREQ(text, c.contents);
      ::close(fd);
    }
  }
  ::close(rootFd);
}

// The host's every operation on the root refuses the ways out where
// openat2 is refused, as where it is not.
TEST_F(PanelRootTest, EveryOperationRefusesTheWaysOutWithoutOpenat2) {
  UseOpenat2ForTesting(false);
  struct Restore {
    ~Restore() { UseOpenat2ForTesting(true); }
  } restore;
  PanelRoot root(root_);
  ASSERT_TRUE(root.valid());
  int fd = -1;
  EXPECT_EQ(root.Open(u"\\NANDFLASH\\sub\\in-link", O_RDONLY, 0, &fd), 0);
  ::close(fd);
  EXPECT_EQ(root.MakeFolder(u"\\sub\\made"), 0);
  EXPECT_EQ(root.Open(u"\\sub\\made\\new.txt", O_WRONLY | O_CREAT | O_EXCL, 0644, &fd), 0);
  ::close(fd);
  struct stat status {};
  EXPECT_EQ(root.Stat(u"\\sub\\made\\new.txt", &status), 0);
  EXPECT_EQ(root.ChangeMode(u"\\sub\\made\\new.txt", true), 0);
  EXPECT_EQ(root.Remove(u"\\sub\\made\\new.txt"), 0);
  EXPECT_EQ(root.Open(u"\\out-folder\\new.txt", O_WRONLY | O_CREAT, 0644, &fd), EXDEV);
  EXPECT_EQ(root.MakeFolder(u"\\out-folder\\made"), EXDEV);
  EXPECT_EQ(root.Remove(u"\\out-folder\\secret"), EXDEV);
  EXPECT_EQ(root.Stat(u"\\out-folder\\secret", &status), EXDEV);
  EXPECT_EQ(root.ChangeMode(u"\\out-file", true), EXDEV);
  EXPECT_NE(::access((outside_.path() + "/new.txt").c_str(), F_OK), 0);
  EXPECT_NE(::access((outside_.path() + "/made").c_str(), F_OK), 0);
  ASSERT_EQ(::stat((outside_.path() + "/secret").c_str(), &status), 0);
  EXPECT_TRUE(status.st_mode & S_IWUSR);
  UseOpenat2ForTesting(true);
}

}  // namespace
}  // namespace devicelink::host
