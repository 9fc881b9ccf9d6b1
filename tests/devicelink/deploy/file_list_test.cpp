// The project file list: what the scan keeps and leaves out, paths, and
// the files reported to the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "devicelink/deploy/deploy_files.h"
#include "platform/base/strings.h"
#include "support/temp_folder.h"

namespace {

// The expected paths show that a name ending in .bak or .BAK in either letter case, or starting
// with a dot, is left out together with everything inside it, while two names that differ only in
// case are both kept.
TEST(FileListTest, ScanKeepsFoldersBeforeContentsAndLeavesOutHiddenAndBackups) {
  test_support::TempFolder project{"deploy-scan"};
  const std::filesystem::path root = project.path();
  std::filesystem::create_directories(root / "img" / "deep");
  std::filesystem::create_directories(root / "old.BAK");
  std::filesystem::create_directories(root / ".hidden");
  for (const char* name : {"Start.html", "start.html", "img/a.png", "img/deep/b.png", "notes.bak", ".secret",
                           "old.BAK/c.htm", ".hidden/d.htm"}) {
    std::ofstream(root / name) << "x";
  }
  devicelink::DeployFileList list;
  std::vector<std::u16string> reported;
  list.onFileAdded = [&](const std::u16string& path) { reported.push_back(path); };
  list.Scan(project.path());

  std::vector<std::u16string> paths;
  // Every kept entry starts selected, and only the two folders carry the folder flag.
  for (const auto& file : list.files()) {
    paths.push_back(file.path);
    EXPECT_TRUE(file.selected);
    EXPECT_EQ(file.folder, file.path == u"img" || file.path == u"img\\deep");
  }
  // The scan's own order is compared after sorting, since only the folder-before-contents order is
  // asserted below.
  std::vector<std::u16string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::u16string>{u"Start.html", u"img", u"img\\a.png", u"img\\deep",
                                                 u"img\\deep\\b.png", u"start.html"}));
  auto at = [&](const std::u16string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
  EXPECT_LT(at(u"img"), at(u"img\\a.png"));
  EXPECT_LT(at(u"img\\deep"), at(u"img\\deep\\b.png"));
  // onFileAdded fired for the four files and for neither of the two folders.
  EXPECT_EQ(reported.size(), 4u);  // files only
  // Exact, case-sensitive lookup.
  ASSERT_NE(list.Find(u"start.html"), nullptr);
  EXPECT_EQ(list.Find(u"start.html")->path, u"start.html");
  EXPECT_EQ(list.Find(u"START.HTML"), nullptr);
}

// An empty folder scans to an empty list, and Add strips each leading ".\" so ".\.\page.htm" is
// stored as "page.htm".
TEST(FileListTest, EmptyFolderAndLeadingDotBackslash) {
  test_support::TempFolder project{"deploy-empty"};
  devicelink::DeployFileList list;
  list.Scan(project.path());
  EXPECT_TRUE(list.files().empty());
  devicelink::CDeployFile entry;
  entry.path = u".\\.\\page.htm";
  list.Add(entry);
  EXPECT_EQ(list.files().at(0).path, u"page.htm");
}

TEST(FileListTest, LocalTimeIsTheFilesLastWriteTimeInUtc) {
  test_support::TempFolder project{"deploy-time"};
  const std::filesystem::path file = std::filesystem::path(project.path()) / "p.htm";
  std::ofstream(file) << "x";
  // SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, milliseconds:
  // 2021-06-15 13:14:15.000.
  const SYSTEMTIME want{2021, 6, 0, 15, 13, 14, 15, 0};
  const long long ms = devicelink::SystemTimeToMs(want);
  // Access and modification times are both set to whole seconds, which matches want's zero
  // milliseconds.
  const timespec times[2] = {{ms / 1000, 0}, {ms / 1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  devicelink::DeployFileList list;
  list.Scan(project.path());
  ASSERT_EQ(list.files().size(), 1u);
  const SYSTEMTIME got = list.files()[0].localTime;
  EXPECT_EQ(devicelink::SystemTimeToMs(got), ms);
  // An hour of 13 shows localTime is kept in UTC rather than converted to the machine's time zone.
  EXPECT_EQ(got.wHour, 13);
}

}  // namespace
