#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(TempFolder, GoesWithWhatItHoldsEvenWhereWritingWasTakenAway) {
  std::string path;
  {
    test_support::TempFolder folder("kit");
    path = folder.path();
    ASSERT_TRUE(fs::is_directory(path));
    EXPECT_NE(fs::path(path).filename().string().rfind("kit-", 0), std::string::npos) << path;
    ASSERT_TRUE(folder.Write("a/b/c.txt", "bytes"));
    EXPECT_EQ(folder.Read("a/b/c.txt"), "bytes");
    // A folder with no permissions at all, inside one that may not be written.
    ASSERT_EQ(::chmod(folder.File("a/b").c_str(), 0), 0);
    ASSERT_EQ(::chmod(folder.File("a").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0500), 0);
  }
  EXPECT_FALSE(fs::exists(path)) << path;
}

TEST(TempFolder, OneThatCannotBeMadeStopsTheTest) {
  test_support::TempFolder outside("kit");
  ASSERT_TRUE(outside.Write("file", "not a folder"));
  // The prefix names a folder under a plain file.
  EXPECT_THROW(test_support::TempFolder(outside.File("file") + "/inner"), std::runtime_error);
}

}  // namespace
