// File names from script and page addresses, checked against the project folder.
#include "frame/project_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "frame/startup_test_folder.h"
#include "platform/base/strings.h"
#include "platform/files/paths.h"

namespace {

TEST(ProjectPathsTest, NamesThatStayInsideTheFolder) {
  const struct {
    const char16_t* name;
    bool inside;
  } kCases[] = {
      {u"Levels", true},
      {u"Data\\Levels", true},       // a subfolder
      {u"Data/Levels.xml", true},    // slashes too
      {u".\\Levels", true},          // "." stays
      {u"Data\\..\\Levels", false},  // ".." never, even when it would come back
      {u"..\\Levels", false},
      {u"..", false},
      {u"\\Levels", false},  // absolute
      {u"/etc/passwd", false},
      {u"C:\\Levels", false},  // a drive
      {u"file:\\\\/etc/x", false},
      {u"", false},
      {u".", false},  // names no file
      {u"Data\\", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    EXPECT_EQ(IsProjectRelativeName(c.name), c.inside);
  }
  const std::u16string withNul(u"Lev\0els", 7);
  EXPECT_FALSE(IsProjectRelativeName(withNul));
}

// A project in a folder whose name holds what looks like an escape: its
// pages' URL names that folder ("Demo%41House" was read as "DemoAHouse").
TEST(ProjectPathsTest, APageUrlNamesTheFolderAsItIsSpelt) {
  EXPECT_EQ(platform::ToLinuxPath(ProjectPageUrl(u"/srv/Demo%41House", u"Start.html")),
            "/srv/Demo%41House/Start.html");
  EXPECT_EQ(platform::ToLinuxPath(ProjectPageUrl(u"/srv/Demo House", u"My%20Page.html")),
            "/srv/Demo House/My Page.html")
      << "the page is URL text, as a page's own address";
}

class PageInsideTest : public startup_test::TempFolderTest {};

TEST_F(PageInsideTest, PagesOfTheFolderAndItsSubfolders) {
  const std::string project = root_ + "/Project";
  std::filesystem::create_directories(project + "/Rooms");
  std::filesystem::create_directories(root_ + "/ProjectOld");
  // A link inside the project that leads out of it.
  std::filesystem::create_directory_symlink(root_, project + "/Out");
  const std::u16string folder = platform::FromUtf8(project);
  const struct {
    std::string url;
    bool inside;
  } kCases[] = {
      {"file:\\\\" + project + "\\Start.html", true},
      {"file:///" + project.substr(1) + "/Rooms/Kitchen.html", true},
      {project + "/Rooms/Kitchen.html", true},
      {"file:\\\\" + project + "\\..\\Start.html", false},
      {"file:\\\\" + root_ + "\\ProjectOld\\Start.html", false},  // a name that begins the same
      {"file:\\\\" + project + "\\Out\\Start.html", false},       // through the link
      {"file:\\\\" + project, false},                             // the folder itself
      {"about:blank", false},
      {"http://example.invalid/Start.html", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsPageInsideFolder(platform::FromUtf8(c.url), folder), c.inside);
  }
  EXPECT_FALSE(IsPageInsideFolder(platform::FromUtf8(project + "/Start.html"), u""));
  EXPECT_EQ(platform::ToUtf8(ProjectPageUrl(u"/srv/p", u"Start.html")), "file:\\\\/srv/p\\Start.html");
}

// The project's files, looked up as the system looks up names (letter case
// aside); the first that cannot be opened is named with why.
TEST_F(PageInsideTest, TheProjectFilesCheckNamesTheFirstMissingFile) {
  const std::string project = root_ + "/Project";
  std::filesystem::create_directories(project + "/Lumivane/JS");
  for (const char* name : {"CONFIG.XML", "PublicHolidays.xml", "Schedules.xml", "Lumivane/JS/Global.js"}) {
    std::ofstream(project + "/" + name) << "x";
  }
  const std::u16string folder = platform::FromUtf8(project + "/");
  EXPECT_EQ(platform::ToUtf8(CheckProjectFiles(folder)),
            "The project cannot be loaded: its file " + project +
                "/Users.xml cannot be read (No such file or directory).");
  std::ofstream(project + "/users.xml") << "x";
  EXPECT_EQ(CheckProjectFiles(folder), u"");
  EXPECT_EQ(platform::ToUtf8(CheckProjectFiles(u"")), "No project is open.");
  std::filesystem::create_directories(root_ + "/Empty");
  EXPECT_EQ(platform::ToUtf8(CheckProjectFiles(platform::FromUtf8(root_ + "/Empty"))),
            "The project cannot be loaded: the folder " + root_ + "/Empty is empty.");
  EXPECT_EQ(platform::ToUtf8(CheckProjectFiles(platform::FromUtf8(root_ + "/Missing"))),
            "The project cannot be loaded: the folder " + root_ + "/Missing does not exist.");
  // A FIFO in a file's place is no project file, and its open never waits
  // for a writer (it held the program for good).
  std::filesystem::remove(project + "/CONFIG.XML");
  ASSERT_EQ(::mkfifo((project + "/Config.xml").c_str(), 0600), 0);
  EXPECT_EQ(platform::ToUtf8(CheckProjectFiles(folder)),
            "The project cannot be loaded: its file " + project +
                "/Config.xml cannot be read (not a regular file).");
}

}  // namespace
