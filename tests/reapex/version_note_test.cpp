// The version note: written by the build into every program and library,
// read back from the file; damaged files give no version and no crash.
#include "reapex/version_note.h"

#include <gtest/gtest.h>

#include <fstream>

#include "reapex_test_env.h"

namespace reapex_test {
namespace {

// The project's version as four numbers, as the note carries it.
std::string ProjectVersionText() {
  std::string text = LV_VERSION_TEXT;
  int dots = 0;
  for (char c : text) dots += c == '.';
  for (; dots < 3; ++dots) text += ".0";
  return text;
}

TEST(VersionNoteTest, BuiltProgramsAndLibrariesCarryTheProjectVersion) {
  for (const char* path : {LV_REAPEX_STANDIN, LV_REAPEX_LIBRARY}) {
    SCOPED_TRACE(path);
    std::string error;
    const auto version = reapex::ReadVersionNote(path, &error);
    ASSERT_TRUE(version) << error;
    EXPECT_EQ(reapex::VersionText(version->fileHigh, version->fileLow), ProjectVersionText());
    EXPECT_EQ(reapex::VersionText(version->productHigh, version->productLow), ProjectVersionText());
  }
  const auto fixture = reapex::ReadVersionNote(LV_REAPEX_FIXTURE);
  ASSERT_TRUE(fixture);
  EXPECT_EQ(*fixture, (reapex::FileVersion{0x00010002, 0x00030004, 0x00010002, 0}));
}

TEST(VersionNoteTest, FilesWithoutAReadableNoteGiveNone) {
  TempFolder temp("lv-reapex-note");
  const std::string whole = ReadWholeFile(LV_REAPEX_FIXTURE);
  ASSERT_GT(whole.size(), 4096u);
  // The program headers' offset (64-bit ELF, little-endian) pointed far
  // beyond the file's end.
  std::string farHeaders = whole;
  for (int i = 0; i < 8; ++i) farHeaders[0x20 + i] = static_cast<char>(0x7F);
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""},
      {"text", "not a program at all, but longer than an ELF header would be........."},
      {"header only", whole.substr(0, 64)},
      {"cut in the headers", whole.substr(0, 200)},
      {"far headers", farHeaders},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = temp.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    std::string error;
    EXPECT_FALSE(reapex::ReadVersionNote(path, &error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(reapex::ReadVersionNote(temp.File("missing")));
}

// The desktop copies a program only when its own is newer: the high words
// compared as signed numbers, then the low words unsigned.
TEST(VersionNoteTest, NewerComparesHighSignedThenLowUnsigned) {
  struct Case {
    std::uint32_t high, low, otherHigh, otherLow;
    bool newer;
  };
  const Case cases[] = {
      {0x00010003, 0, 0x00010002, 0xFFFFFFFF, true},
      {0x00010002, 0x00030005, 0x00010002, 0x00030004, true},
      {0x00010002, 0x00030004, 0x00010002, 0x00030004, false},
      {0x00010002, 0x80000000, 0x00010002, 0x00000001, true},  // low unsigned
      {0x80000000, 0, 0x00010000, 0, false},                   // high signed
      {0x00010000, 0, 0x80000000, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reapex::IsNewerVersion(c.high, c.low, c.otherHigh, c.otherLow), c.newer)
        << std::hex << c.high << "." << c.low << " vs " << c.otherHigh << "." << c.otherLow;
  }
}

}  // namespace
}  // namespace reapex_test
