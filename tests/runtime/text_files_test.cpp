// Project text files: encodings recognised on reading, written with their
// marks through a temporary file, and UTF-16 pages moved to UTF-8.
#include "runtime/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/files.h"
#include "platform/html/parser/page_text.h"
#include "runtime_test_util.h"
#include "support/wait_until.h"

namespace {

using runtime_test::TempFolder;
using runtime_test::U16;
using runtime_test::U8;
using runtime_test::Utf16File;

// Stands for "not set by the reader".
const TextEncoding kUntouched = static_cast<TextEncoding>(0);

struct ReadCase {
  const char* name;
  std::string bytes;
  std::u16string text;
  TextEncoding encoding;
};

class ReadTextFileCases : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTextFileCases, RecognisesTheEncoding) {
  const ReadCase& c = GetParam();
  TempFolder folder;
  folder.Write("file.txt", c.bytes);
  TextEncoding encoding = kUntouched;
  std::u16string text;
  EXPECT_TRUE(TryReadTextFile(folder.WideFile("file.txt"), &text, &encoding));
  EXPECT_EQ(U8(text), U8(c.text));
  EXPECT_EQ(text.size(), c.text.size());
  EXPECT_EQ(static_cast<int>(encoding), static_cast<int>(c.encoding));
}

const ReadCase kReadCases[] = {
    {"Utf16",
     std::string("\xFF\xFE"
                 "a\0\xE9\0",
                 6),
     u"a\u00E9", TextEncoding::kUtf16},
    {"Utf16MarkOnly", "\xFF\xFE", u"", TextEncoding::kUtf16},
    // The text ends at its first NUL unit.
    {"Utf16StopsAtNul",
     std::string("\xFF\xFE"
                 "a\0\0\0b\0",
                 8),
     u"a", TextEncoding::kUtf16},
    // Half a unit at the end is no character.
    {"Utf16OddByte",
     std::string("\xFF\xFE"
                 "a\0b",
                 5),
     u"a", TextEncoding::kUtf16},
    {"Utf8",
     "\xEF\xBB\xBF"
     "a\xC3\xA9",
     u"a\u00E9", TextEncoding::kUtf8},
    {"Utf8Invalid", "\xEF\xBB\xBF\xFF", u"\uFFFD", TextEncoding::kUtf8},
    // Nothing after the mark: empty, and the encoding is not claimed.
    {"Utf8MarkOnly", "\xEF\xBB\xBF", u"", kUntouched},
    // Without a mark: windows-1252, as pages are decoded.
    {"AnsiHighByte", "caf\xE9", u"caf\u00E9", TextEncoding::kAnsi},
    {"AnsiWindows1252", "\x80 \x84\x93\x94 \x99 \x8A\x9F \x85",
     u"\u20AC \u201E\u201C\u201D \u2122 \u0160\u0178 \u2026", TextEncoding::kAnsi},
    // The five bytes the code page leaves undefined keep their value.
    {"AnsiUndefinedBytes", "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D", TextEncoding::kAnsi},
    {"AnsiTooShortForUtf8Mark", "\xEF\xBB", u"\u00EF\u00BB", TextEncoding::kAnsi},
    {"AnsiSingleFF", "\xFF", u"\u00FF", TextEncoding::kAnsi},
    {"AnsiKeepsNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3), TextEncoding::kAnsi},
    {"Empty", "", u"", TextEncoding::kAnsi},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadTextFileCases, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ReadTextFile, WhatCannotBeReadIsEmptyAndLeavesTheEncoding) {
  TempFolder folder;
  std::filesystem::create_directory(folder.File("folder.txt"));
  for (const char* name : {"missing.txt", "folder.txt"}) {
    TextEncoding encoding = TextEncoding::kUtf16;
    std::u16string text = u"stale";
    EXPECT_FALSE(TryReadTextFile(folder.WideFile(name), &text, &encoding)) << name;
    EXPECT_TRUE(text.empty()) << name;
    EXPECT_EQ(encoding, TextEncoding::kUtf16) << name;
    EXPECT_TRUE(ReadTextFile(folder.WideFile(name), &encoding).empty()) << name;
  }
}

// `call` on a thread of its own; a call still blocked in the open of the
// FIFO at `fifo` after a bounded wait is let go by a writer, and fails the
// test instead of hanging it.
template <typename Call>
void WithoutBlockingOn(const std::string& fifo, Call call) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    call();
    done = true;
  });
  if (!test_support::WaitUntil([&] { return done.load(); })) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "blocked on " << fifo;
  }
  thread.join();
}

// Only a regular file within the bound is read (a script or page named by a
// project that is a FIFO held the program in the open for good; /dev/zero
// was read until the heap was gone); why not is told.
TEST(ReadTextFile, OnlyRegularFilesWithinTheBoundAreRead) {
  TempFolder folder;
  ASSERT_EQ(::mkfifo(folder.File("global.js").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder.File("zero.js"));
  folder.Write("huge.js", "");
  ASSERT_EQ(::truncate(folder.File("huge.js").c_str(), static_cast<off_t>(kMaxTextFileBytes) + 1), 0);
  const std::error_code notRegular = platform::FileRefusal::kNotRegularFile;
  const std::pair<const char*, std::error_code> cases[] = {
      {"global.js", notRegular},
      {"zero.js", notRegular},
      {"huge.js", std::make_error_code(std::errc::file_too_large)},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    std::u16string text = u"stale";
    std::error_code why;
    WithoutBlockingOn(folder.File("global.js"),
                      [&] { EXPECT_FALSE(TryReadTextFile(folder.WideFile(name), &text, nullptr, &why)); });
    EXPECT_EQ(why, expected) << why.message();
    EXPECT_TRUE(text.empty());
  }
}

TEST(ReadTextFile, TakesTheSystemsPathForms) {
  TempFolder folder;
  folder.Write("Scripts/Global.js", "var a;");
  std::u16string windowsStyle = U16(folder.path()) + u"\\scripts\\GLOBAL.JS";
  EXPECT_EQ(U8(ReadTextFile(windowsStyle, nullptr)), "var a;");
}

struct WriteCase {
  const char* name;
  std::u16string text;
  TextEncoding encoding;
  std::string bytes;
};

class WriteTextFileCases : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteTextFileCases, WritesTheMarkAndTheText) {
  const WriteCase& c = GetParam();
  TempFolder folder;
  ASSERT_TRUE(WriteTextFile(folder.WideFile("out.txt"), c.text, c.encoding));
  EXPECT_EQ(folder.Read("out.txt"), c.bytes);
}

const WriteCase kWriteCases[] = {
    {"Utf8", u"abc", TextEncoding::kUtf8,
     "\xEF\xBB\xBF"
     "abc"},
    {"Utf8NonAscii", u"\u00E9\u20AC", TextEncoding::kUtf8, "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC"},
    {"Utf8StopsAtNul", std::u16string(u"a\0b", 3), TextEncoding::kUtf8,
     "\xEF\xBB\xBF"
     "a"},
    {"Utf8Empty", u"", TextEncoding::kUtf8, "\xEF\xBB\xBF"},
    {"Utf16", u"a\u00E9", TextEncoding::kUtf16,
     std::string("\xFF\xFE"
                 "a\0\xE9\0",
                 6)},
    {"Utf16Empty", u"", TextEncoding::kUtf16, "\xFF\xFE"},
    // One windows-1252 byte a character; what the code page lacks becomes
    // "?" (U+0085 is no character of it: its byte 85 is "\u2026").
    {"Ansi", u"caf\u00E9\u20AC\u201E\u2122", TextEncoding::kAnsi, "caf\xE9\x80\x84\x99"},
    {"AnsiUnknown", u"\u0100\u0085\u4E2D", TextEncoding::kAnsi, "???"},
    {"AnsiStopsAtNul", std::u16string(u"a\0b", 3), TextEncoding::kAnsi, "a"},
};

INSTANTIATE_TEST_SUITE_P(Cases, WriteTextFileCases, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(WriteTextFile, WhatIsWrittenReadsBackInEachEncoding) {
  TempFolder folder;
  const std::u16string text = u"<p>caf\u00E9</p>\r\n";
  for (TextEncoding encoding : {TextEncoding::kUtf8, TextEncoding::kAnsi, TextEncoding::kUtf16}) {
    ASSERT_TRUE(WriteTextFile(folder.WideFile("page.htm"), text, encoding));
    TextEncoding read = kUntouched;
    EXPECT_EQ(U8(ReadTextFile(folder.WideFile("page.htm"), &read)), U8(text));
    EXPECT_EQ(read, encoding);
  }
}

// A text file and a page with the same bytes read as the same text, and
// 8-bit text goes back to the bytes it came from.
TEST(ReadTextFile, EightBitTextReadsAsPagesDoAndWritesBackTheSameBytes) {
  TempFolder folder;
  std::string every;
  for (int byte = 1; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
  folder.Write("all.txt", every);
  TextEncoding encoding = kUntouched;
  const std::u16string text = ReadTextFile(folder.WideFile("all.txt"), &encoding);
  EXPECT_EQ(encoding, TextEncoding::kAnsi);
  EXPECT_EQ(U8(text), U8(platform::html::DecodePageBytes(every)));
  ASSERT_TRUE(WriteTextFile(folder.WideFile("copy.txt"), text, TextEncoding::kAnsi));
  EXPECT_EQ(folder.Read("copy.txt"), every);
}

TEST(WriteTextFile, ReplacesTheOldFileWholeAndLeavesNothingBehind) {
  TempFolder folder;
  folder.Write("page.htm", "a much longer old content than the new one");
  ASSERT_EQ(::chmod(folder.File("page.htm").c_str(), 0640), 0);
  ASSERT_TRUE(WriteTextFile(folder.WideFile("page.htm"), u"new", TextEncoding::kAnsi));
  EXPECT_EQ(folder.Read("page.htm"), "new");
  struct stat st;
  ASSERT_EQ(::stat(folder.File("page.htm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::vector<std::string> names;
  ASSERT_FALSE(platform::ListFolder(folder.path(), &names));
  EXPECT_EQ(names, std::vector<std::string>{"page.htm"});
}

TEST(WriteTextFile, AFailureBeforeTheRenameKeepsTheOldContent) {
  TempFolder folder;
  folder.Write("page.htm", "old");
  platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string&) { return EIO; });
  bool written = WriteTextFile(folder.WideFile("page.htm"), u"new", TextEncoding::kUtf8);
  platform::SetAtomicWriteHookForTesting(nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ(folder.Read("page.htm"), "old");
  std::vector<std::string> names;
  ASSERT_FALSE(platform::ListFolder(folder.path(), &names));
  EXPECT_EQ(names, std::vector<std::string>{"page.htm"});
}

TEST(WriteTextFile, ReadOnlyFileOrMissingFolderIsNotWritten) {
  TempFolder folder;
  folder.Write("locked.htm", "old");
  ASSERT_EQ(::chmod(folder.File("locked.htm").c_str(), 0444), 0);
  EXPECT_FALSE(WriteTextFile(folder.WideFile("locked.htm"), u"new", TextEncoding::kUtf8));
  EXPECT_EQ(folder.Read("locked.htm"), "old");
  EXPECT_FALSE(WriteTextFile(folder.WideFile("no/such/folder/page.htm"), u"new", TextEncoding::kUtf8));
  EXPECT_FALSE(std::filesystem::exists(folder.File("no")));
}

TEST(UpgradeFolderToUtf8, RewritesOnlyUtf16PagesNamedInLowerCase) {
  TempFolder folder;
  const std::u16string page = u"<html>caf\u00E9 \u20AC</html>";
  const std::string utf8Page = "\xEF\xBB\xBF<html>caf\xC3\xA9 \xE2\x82\xAC</html>";
  struct Entry {
    const char* file;
    std::string bytes;
    bool converted;
  };
  const Entry entries[] = {
      {"index.htm", Utf16File(page), true},
      {"sub/deeper/page.html", Utf16File(page), true},
      // A folder whose name looks like a page is not read, but searched.
      {"album.htm/inner.htm", Utf16File(page), true},
      // The suffix is compared as written.
      {"Index.HTM", Utf16File(page), false},
      {"page.Html", Utf16File(page), false},
      {"notes.txt", Utf16File(page), false},
      {"ansi.htm", "caf\xE9", false},
      {"utf8.htm", utf8Page, false},
      {"empty.htm", "", false},
  };
  for (const Entry& e : entries) folder.Write(e.file, e.bytes);
  folder.Write("locked.htm", Utf16File(page));
  ASSERT_EQ(::chmod(folder.File("locked.htm").c_str(), 0444), 0);
  // Neither a link that leads nowhere nor a link back up stops the walk.
  std::filesystem::create_symlink(folder.File("nowhere.htm"), folder.File("broken.htm"));
  std::filesystem::create_directory_symlink(folder.path(), folder.File("sub/up"));
  // Nor does a FIFO named like a page (the walk waited in its open).
  ASSERT_EQ(::mkfifo(folder.File("sub/fifo.html").c_str(), 0600), 0);

  int converted = -1;
  WithoutBlockingOn(folder.File("sub/fifo.html"),
                    [&] { converted = UpgradeFolderToUtf8(U16(folder.path())); });
  EXPECT_EQ(converted, 3);

  for (const Entry& e : entries) {
    EXPECT_EQ(folder.Read(e.file), e.converted ? utf8Page : e.bytes) << e.file;
  }
  EXPECT_EQ(folder.Read("locked.htm"), Utf16File(page));
  // Nothing is left to convert.
  EXPECT_EQ(UpgradeFolderToUtf8(U16(folder.path())), 0);
}

// Opening a project rewrites none of the user's own pages elsewhere: a
// project page that is a link to a UTF-16 page outside is neither read nor
// rewritten (its target was converted), while a link to a page of the
// project is followed as before.
TEST(UpgradeFolderToUtf8, WritesNothingThroughALinkOutOfTheFolder) {
  TempFolder folder;
  const std::u16string page = u"<html>caf\u00E9</html>";
  folder.Write("outside/own.html", Utf16File(page));
  folder.Write("outside/deep/other.htm", Utf16File(page));
  folder.Write("project/real.html", Utf16File(page));
  std::filesystem::create_symlink(folder.File("outside/own.html"), folder.File("project/mine.html"));
  std::filesystem::create_symlink("../outside/deep/other.htm", folder.File("project/relative.htm"));
  std::filesystem::create_symlink("real.html", folder.File("project/inner.html"));
  EXPECT_EQ(UpgradeFolderToUtf8(folder.WideFile("project")), 1);
  EXPECT_EQ(folder.Read("outside/own.html"), Utf16File(page));
  EXPECT_EQ(folder.Read("outside/deep/other.htm"), Utf16File(page));
  EXPECT_EQ(folder.Read("project/real.html"), "\xEF\xBB\xBF<html>caf\xC3\xA9</html>");
  EXPECT_TRUE(std::filesystem::is_symlink(folder.File("project/mine.html")));
}

TEST(UpgradeFolderToUtf8, MissingFolderConvertsNothing) {
  TempFolder folder;
  EXPECT_EQ(UpgradeFolderToUtf8(folder.WideFile("missing")), 0);
}

}  // namespace
