/*
 * Tests the platform file helpers: mapping backslash paths and file: URLs to Linux paths,
 * case-insensitive path resolution, bounded whole-file reads that refuse anything but regular
 * files, folder listing, atomic replacement of files through a temporary file, and confinement of
 * reads and writes to a project folder. A local TempFolder wraps the test kit's folder so that
 * `dir / "x"` joins names and every Read goes through ReadWholeFile, which also exercises case
 * folding. AtomicWriteTest switches between unnamed (O_TMPFILE) and named temporary files per loop
 * pass, and its TearDown puts the write hook and the unnamed-file setting back, since these are
 * shared settings that would otherwise carry into later tests. ConfinementTest builds a project
 * with symbolic links leading both inside it and out of it.
 */
#include "platform/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/strings.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace platform {
namespace {

// The kit's temporary folder, read back through ReadWholeFile.
class TempFolder : public test_support::TempFolder {
 public:
  TempFolder() : test_support::TempFolder("lv_files") {}
  // Joins a relative name onto the folder, so cases can be written as `dir / "Proj/Config.xml"`.
  std::string operator/(const std::string& rel) const { return File(rel); }

  // A failed write is reported with the full path but does not stop the test, so later checks
  // still run.
  void Write(const std::string& rel, const std::string& content) const {
    EXPECT_TRUE(test_support::TempFolder::Write(rel, content)) << File(rel);
  }
  // Reads through ReadWholeFile rather than the kit, so a name in another case (e.g. "BIN.DAT") is
  // found by the resolver; an error is reported and the returned bytes are whatever the failed
  // read left.
  std::string Read(const std::string& rel) const {
    std::string bytes;
    // ReadWholeFile returns a std::error_code, which is false on success.
    EXPECT_FALSE(ReadWholeFile(*this / rel, &bytes));
    return bytes;
  }
};

TEST(ToLinuxPath, MapsTheSystemsPathForms) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  } cases[] = {
      {"backslashes", "\\srv\\proj\\Config.xml", "/srv/proj/Config.xml"},
      {"mixed separators", "/srv/proj\\pages/main.htm", "/srv/proj/pages/main.htm"},
      {"trailing backslash", "Software\\Lumivane\\", "Software/Lumivane"},
      {"repeated separators", "/srv//proj\\\\x", "/srv/proj/x"},
      {"root stays", "\\", "/"},
      {"file:\\ with a Linux folder", "file:\\\\/srv/proj\\Config.xml", "/srv/proj/Config.xml"},
      {"file:/// URL", "file:///srv/proj/Config.xml", "/srv/proj/Config.xml"},
      {"file://localhost/", "file://localhost/srv/a.xml", "/srv/a.xml"},
      {"scheme in capitals", "FILE:///srv/a.xml", "/srv/a.xml"},
      {"percent escapes in URLs", "file:///srv/My%20Project/%41.xml", "/srv/My Project/A.xml"},
      {"broken escape stays", "file:///srv/100%/x%2", "/srv/100%/x%2"},
      {"no decoding outside URLs", "/srv/My%20Project", "/srv/My%20Project"},
      {"relative folder after file:\\", "file:\\\\proj\\Config.xml", "proj/Config.xml"},
      {"drive letters are not mapped", "C:\\Proj\\a.xml", "C:/Proj/a.xml"},
      {"an escaped NUL names nothing", "file:///srv/a%00b", ""},
      {"empty", "", ""},
  };
  // Backslashes become slashes, runs of separators collapse, a trailing separator is dropped
  // except for the root, and a file: prefix in either slash form is stripped; percent escapes are
  // decoded only after a file: scheme, a malformed one such as "%/" or a trailing "%2" is kept as
  // written, and an escaped NUL empties the whole result.
  for (const Case& c : cases) {
    EXPECT_EQ(ToLinuxPath(std::string_view(c.input)), c.expected) << c.name;
  }
  // The UTF-16 overload gives UTF-8: U+00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(ToLinuxPath(std::u16string_view(u"file:\\\\/srv/Caf\u00e9\\x.xml")), "/srv/Caf\xc3\xa9/x.xml");
}

// The URL of a path names that path, whatever "%" its names hold.
TEST(FileUrlOfPath, GivesBackThePathItself) {
  // Each path holds a "%" that would decode if left bare (the ToLinuxPath cases show "%41" reading
  // back as "A"), so FileUrlOfPath must escape it for the round trip to give the literal name
  // back.
  for (const char16_t* path : {u"/srv/Demo%41House/Start.html", u"/srv/%2e%2e/x.xml", u"/srv/100%/x%2",
                               u"\\srv\\proj\\a.xml", u"proj\\a%20b.html"}) {
    SCOPED_TRACE(ToUtf8(path));
    // Both sides go through ToLinuxPath so backslash and relative inputs are compared in the same
    // normalized form.
    EXPECT_EQ(ToLinuxPath(FileUrlOfPath(path)), ToLinuxPath(std::u16string_view(path)));
  }
}

TEST(ResolvePath, FallsBackToCaseInsensitiveMatchPerComponent) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  dir.Write("Proj/Config.xml", "c");
  dir.Write("Proj/lumivane/JS/global.js", "g");
  dir.Write("Proj/Caf\xc3\xa9/x.txt", "u");
  // Three spellings of one name in "amb" and two in "two" exercise the tie rules below.
  dir.Write("amb/Data.xml", "1");
  dir.Write("amb/data.xml", "2");
  dir.Write("amb/DATA.XML", "3");
  dir.Write("two/DATA.XML", "4");
  dir.Write("two/Data.xml", "5");

  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"exact name", dir / "Proj/Config.xml", dir / "Proj/Config.xml"},
      {"other case in the last component", dir / "proj/CONFIG.XML", dir / "Proj/Config.xml"},
      {"other case in every component, backslashes", dir.path() + "\\PROJ\\LUMIVANE\\js\\Global.JS",
       dir / "Proj/lumivane/JS/global.js"},
      {"non-ASCII letters fold too", dir / "proj/CAF\xc3\x89/X.TXT", dir / "Proj/Caf\xc3\xa9/x.txt"},
      {"file URL", "file://" + dir / "proj/config.xml", dir / "Proj/Config.xml"},
      {"ambiguous: the exact spelling wins", dir / "amb/data.xml", dir / "amb/data.xml"},
      {"ambiguous, no exact: first in byte order", dir / "amb/dAtA.xml", dir / "amb/DATA.XML"},
      {"ambiguous, no exact, other folder", dir / "two/data.XML", dir / "two/DATA.XML"},
      {"missing file keeps its name in the found folder", dir / "PROJ/New.xml", dir / "Proj/New.xml"},
      {"missing folder keeps the rest as given", dir / "proj/Nothing/Here.xml",
       dir / "Proj/Nothing/Here.xml"},
      {"dot-dot components", dir / "proj/LUMIVANE/../config.xml", dir / "Proj/lumivane/../Config.xml"},
  };
  // When several entries match a component, the exact spelling wins, otherwise the first in byte
  // order: 'D' (0x44) sorts before 'd' (0x64), so "DATA.XML" beats "Data.xml" and "data.xml". Once
  // a component is not found, it and everything after it are kept as given; ".." stays in the
  // result while matching goes on in the parent, so "config.xml" after it resolves against Proj.
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvePath(std::string_view(c.input)), c.expected) << c.name;
  }
  // FileExists takes a UTF-16 file: URL with backslashes and wrong case and still finds the file.
  EXPECT_TRUE(FileExists(std::u16string_view(FromUtf8("file:\\\\" + dir.path() + "\\proj\\config.xml"))));
  EXPECT_TRUE(FolderExists(dir / "PROJ/Lumivane"));
  // A folder matched case-insensitively counts as a folder, never as a file.
  EXPECT_FALSE(FileExists(dir / "PROJ/Lumivane"));
  EXPECT_FALSE(FileExists(dir / "Proj/missing.xml"));
}

TEST(ReadWholeFile, ReadsBytesAndReportsErrors) {
  TempFolder dir;
  // The length is passed explicitly because the literal holds a NUL; the 6 bytes also include 0xff
  // and CR LF, which must come back unchanged.
  std::string binary("a\0b\xff\r\n", 6);
  dir.Write("bin.dat", binary);
  EXPECT_EQ(dir.Read("BIN.DAT"), binary);

  // Pre-filled so the test shows that a failed read empties the output rather than leaving old
  // bytes.
  std::string bytes = "stale";
  EXPECT_EQ(ReadWholeFile(dir / "missing.dat", &bytes), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(ReadWholeFile(dir.path(), &bytes), std::errc::is_a_directory);
}

// Whatever a project or a page names, a read takes only a regular file
// within the bound, and never waits for one: a FIFO blocked the open until
// a writer came, /dev/zero was read until the heap was gone.
TEST(ReadWholeFile, TakesOnlyRegularFilesWithinTheBoundAndNeverBlocks) {
  TempFolder dir;
  // A FIFO with no writer: an ordinary open for reading would block until a writer appears.
  ASSERT_EQ(::mkfifo((dir / "fifo.css").c_str(), 0600), 0);
  const int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir / "socket.html";
  // sun_path is a fixed array; the path and its terminating NUL must fit in it.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A link to an endless character device, so the type check must look at what the link leads to.
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.js").c_str()), 0);
  dir.Write("page.html", "0123456789");
  {
    // A file of 8 GiB that takes no room on the disk.
    std::ofstream(dir / "huge.html");
    // 8 << 30 bytes, i.e. 8 GiB, made by truncate as a sparse file, so it is larger than
    // kMaxWholeFileBytes without filling the disk.
    ASSERT_EQ(::truncate((dir / "huge.html").c_str(), off_t{8} << 30), 0);
  }

  struct Case {
    const char* what;
    std::string path;
    size_t bound;
    std::error_code expected;
    size_t bytes;
  };
  const std::error_code notRegular = FileRefusal::kNotRegularFile;
  const std::error_code tooLarge = std::make_error_code(std::errc::file_too_large);
  // page.html holds 10 bytes: a bound of 9 refuses it and a bound of 10 reads it whole, so the
  // bound is inclusive. /proc files report a size of 0, so only the count of bytes actually read
  // can trip the bound of 16.
  const Case cases[] = {
      {"a FIFO without a writer", dir / "fifo.css", kMaxWholeFileBytes, notRegular, 0},
      {"a socket", socketPath, kMaxWholeFileBytes, notRegular, 0},
      {"a device, through a link", dir / "zero.js", kMaxWholeFileBytes, notRegular, 0},
      {"a device", "/dev/null", kMaxWholeFileBytes, notRegular, 0},
      {"a folder", dir / "", kMaxWholeFileBytes, std::make_error_code(std::errc::is_a_directory), 0},
      {"a file past the bound", dir / "huge.html", kMaxWholeFileBytes, tooLarge, 0},
      {"a file one byte past the bound", dir / "page.html", 9, tooLarge, 0},
      {"a file at the bound", dir / "page.html", 10, {}, 10},
      // /proc files say they are empty: the bound counts what is read.
      {"a /proc file that grows past the bound", "/proc/self/maps", 16, tooLarge, 0},
      {"a /proc file within the bound", "/proc/self/status", kMaxWholeFileBytes, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = "stale";
    std::error_code ec;
    std::atomic<bool> done{false};
    // The read runs on its own thread so that a read blocked in open can be detected and released
    // instead of hanging the test.
    std::thread reader([&] {
      ec = ReadWholeFile(c.path, &bytes, c.bound);
      done = true;
    });
    // WaitUntil gives false when done never turns true within its wait.
    if (!test_support::WaitUntil([&] { return done.load(); })) {
      // Blocked in the open: a writer lets it go on, so that the test fails
      // instead of hanging.
      const int writer = ::open((dir / "fifo.css").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      reader.join();
      ADD_FAILURE() << "the read blocked";
      continue;
    }
    reader.join();
    EXPECT_EQ(ec, c.expected) << ec.message();
    // On any refusal the output must be emptied, not left as "stale".
    if (c.expected) {
      EXPECT_TRUE(bytes.empty());
    } else {
      // At least, not equal: the size of /proc/self/status varies between runs.
      EXPECT_GE(bytes.size(), c.bytes);
    }
  }
  ::close(socketFd);
  EXPECT_EQ(make_error_code(FileRefusal::kNotRegularFile).message(), "not a regular file");
  EXPECT_EQ(notRegular, std::errc::invalid_argument);
}

TEST(ListFolder, ListsNamesInByteOrder) {
  TempFolder dir;
  dir.Write("b.txt", "");
  dir.Write("A.txt", "");
  dir.Write("sub/c.txt", "");
  std::vector<std::string> names;
  ASSERT_FALSE(ListFolder(dir.path(), &names));
  // Byte order puts "A.txt" (0x41) before "b.txt" (0x62); the subfolder appears by its name only,
  // without its contents.
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt", "sub"}));
  // A missing folder gives an error and also clears the names left from the earlier call.
  EXPECT_EQ(ListFolder(dir / "nope", &names), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(names.empty());
}

// Whether the file system of the folder makes unnamed files (O_TMPFILE).
bool MakesUnnamedFiles(const std::string& folder) {
  // O_TMPFILE opens the folder itself and makes a file there with no name; on a file system
  // without support the open fails and this gives false.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The temporary files of both kinds: unnamed where the file system makes
// them, named where it does not.
enum class Temporaries { kUnnamed, kNamed };
const Temporaries kBothKinds[] = {Temporaries::kUnnamed, Temporaries::kNamed};
const char* KindName(Temporaries kind) { return kind == Temporaries::kUnnamed ? "unnamed" : "named"; }

class AtomicWriteTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetAtomicWriteHookForTesting(nullptr);
    SetUnnamedTemporaryFilesForTesting(true);
  }
  // Only a request: a file system without O_TMPFILE still gets named temporaries, which is why the
  // tests also ask MakesUnnamedFiles.
  void Use(Temporaries kind) { SetUnnamedTemporaryFilesForTesting(kind == Temporaries::kUnnamed); }

  // Listing the folder after a write shows whether any temporary file was left beside the target.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    EXPECT_FALSE(ListFolder(dir_.path(), &names));
    return names;
  }
  TempFolder dir_;
};

TEST_F(AtomicWriteTest, CreatesAndReplacesKeepingTheMode) {
  // The mode 0600 given here applies because the file is new.
  ASSERT_FALSE(AtomicWriteFile(dir_ / "a.xml", "first", 0600));
  EXPECT_EQ(dir_.Read("a.xml"), "first");
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "a.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(::chmod((dir_ / "a.xml").c_str(), 0640), 0);
  // No mode given, so the existing 0640 is kept; "A.XML" resolves to "a.xml", which is replaced
  // rather than joined by a second file.
  ASSERT_FALSE(AtomicWriteFile(dir_ / "A.XML", "second"));  // replaces the file of another case
  EXPECT_EQ(dir_.Read("a.xml"), "second");
  ASSERT_EQ(::stat((dir_ / "a.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.xml"});  // no temporary file left
}

TEST_F(AtomicWriteTest, FailureBeforeTheRenameLeavesTheOldFile) {
  for (Temporaries kind : kBothKinds) {
    SCOPED_TRACE(KindName(kind));
    Use(kind);
    dir_.Write("config.xml", "old content");
    // Static so the lambda passed as the hook can reach it without capturing anything.
    static std::string seenTemp;
    // The hook is called with the temporary file's path once the new content is written and before
    // the rename; its nonzero return, EIO here, is what AtomicWriteFile reports, and the old file
    // is kept.
    SetAtomicWriteHookForTesting([](const std::string& temp, const std::string&) {
      seenTemp = temp;
      std::ifstream in(temp, std::ios::binary);
      std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // EINVAL if the temporary file is incomplete, which would turn the expected io_error into
      // invalid_argument.
      return written == "new content" ? EIO : EINVAL;  // the temporary file holds the whole new content
    });
    EXPECT_EQ(AtomicWriteFile(dir_ / "config.xml", "new content"), std::errc::io_error);
    EXPECT_EQ(dir_.Read("config.xml"), "old content");
    // A named temporary starts with "." + target name + "." + pid + "." in the target's folder; an
    // unnamed one is reached through /proc/self/fd/<descriptor>.
    if (kind == Temporaries::kNamed || !MakesUnnamedFiles(dir_.path())) {
      EXPECT_EQ(seenTemp.rfind(dir_.path() + "/.config.xml." + std::to_string(::getpid()) + ".", 0), 0u)
          << seenTemp;
    } else {
      EXPECT_EQ(seenTemp.rfind("/proc/self/fd/", 0), 0u) << seenTemp;
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.xml"});
  }
}

// Content written a piece at a time replaces the file only at the commit;
// a writer dropped before it, or whose write failed, leaves the old file
// whole and no temporary file.
TEST_F(AtomicWriteTest, PiecesReplaceTheFileOnlyWhenCommitted) {
  for (Temporaries kind : kBothKinds) {
    SCOPED_TRACE(KindName(kind));
    Use(kind);
    dir_.Write("config.xml", "old content");
    {
      AtomicFileWriter file;
      ASSERT_FALSE(file.Open(dir_ / "config.xml"));
      ASSERT_FALSE(file.Write("new "));
      EXPECT_EQ(dir_.Read("config.xml"), "old content");
    }  // dropped
    EXPECT_EQ(dir_.Read("config.xml"), "old content");
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.xml"});

    AtomicFileWriter file;
    ASSERT_FALSE(file.Open(dir_ / "config.xml"));
    // An empty piece is accepted and changes nothing.
    for (const char* piece : {"new ", "", "content"}) ASSERT_FALSE(file.Write(piece));
    ASSERT_FALSE(file.Commit());
    EXPECT_EQ(dir_.Read("config.xml"), "new content");
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.xml"});
    // A nonzero error_code: after Commit, writes are refused.
    EXPECT_TRUE(file.Write("more"));  // committed: nothing more goes anywhere
    EXPECT_EQ(dir_.Read("config.xml"), "new content");

    // A failure is answered again by every later call.
    AtomicFileWriter missing;
    EXPECT_EQ(missing.Open(dir_ / "no-such-folder/config.xml"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(missing.Write("x"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(missing.Commit(), std::errc::no_such_file_or_directory);
  }
}

// A writer killed while it saves leaves the old file whole, and no
// temporary file for good: an unnamed one goes with the writer, a named one
// with the next write.
TEST_F(AtomicWriteTest, KilledWhileSavingLeavesNoTemporaryFile) {
  for (Temporaries kind : kBothKinds) {
    SCOPED_TRACE(KindName(kind));
    Use(kind);
    dir_.Write("config.xml", "old content");
    // The child kills itself from inside the hook with SIGKILL, so no cleanup code of the writer
    // can run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Killed with the new content written and synced, before it replaces
      // the old.
      SetAtomicWriteHookForTesting([](const std::string&, const std::string&) {
        ::kill(::getpid(), SIGKILL);
        return 0;
      });
      AtomicWriteFile(dir_ / "config.xml", "new content");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(dir_.Read("config.xml"), "old content");
    if (kind == Temporaries::kUnnamed && MakesUnnamedFiles(dir_.path())) {
      EXPECT_EQ(Entries(), std::vector<std::string>{"config.xml"});
    }

    ASSERT_FALSE(AtomicWriteFile(dir_ / "config.xml", "next content"));
    EXPECT_EQ(dir_.Read("config.xml"), "next content");
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.xml"});
  }
}

// Only temporary files of the same target, in our own naming, whose writer
// no longer runs are removed; a write may be under way in any other.
TEST_F(AtomicWriteTest, RemovesOnlyTheTemporaryFilesOfWritersThatAreGone) {
  // A child that exits at once and is reaped leaves a pid with no running process behind it.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  // getppid names the process that started the test, which is still running.
  const std::string dead = std::to_string(gone), self = std::to_string(::getpid()),
                    running = std::to_string(::getppid());
  // Each name differs from the removable pattern ".<target>.<pid>.<n>.<hex>.tmp" in one way: a
  // live pid, the wrong shape, an extra suffix, or another target.
  const std::vector<std::string> kept = {
      ".config.xml." + self + ".7.0000abcd.tmp",       // this process's
      ".config.xml." + running + ".1.00000001.tmp",    // a running process's
      ".config.xml.notours.tmp",                       // not our naming
      ".config.xml." + dead + ".0.deadbeef.tmp.keep",  // nor this
      ".other.xml." + dead + ".0.deadbeef.tmp",        // another file's
  };
  for (Temporaries kind : kBothKinds) {
    SCOPED_TRACE(KindName(kind));
    Use(kind);
    // Written again each pass, since every pass must see the same leftovers.
    for (const std::string& name : kept) dir_.Write(name, "x");
    dir_.Write(".config.xml." + dead + ".0.deadbeef.tmp", "left by a killed writer");
    // This write removes only the file of the dead writer; the kept names must remain.
    ASSERT_FALSE(AtomicWriteFile(dir_ / "config.xml", "content"));
    std::vector<std::string> expected = kept;
    expected.push_back("config.xml");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
  }
}

TEST_F(AtomicWriteTest, ReportsFoldersThatCannotBeWritten) {
  EXPECT_EQ(AtomicWriteFile(dir_ / "missing/a.xml", "x"), std::errc::no_such_file_or_directory);
  ::mkdir((dir_ / "sub").c_str(), 0755);
  // A target that is itself a folder is refused rather than replaced.
  EXPECT_EQ(AtomicWriteFile(dir_ / "sub", "x"), std::errc::is_a_directory);
  // Root ignores permission bits, so the locked folder refuses only other users.
  if (::geteuid() != 0) {  // root writes anywhere
    ::mkdir((dir_ / "locked").c_str(), 0555);
    EXPECT_EQ(AtomicWriteFile(dir_ / "locked/a.xml", "x"), std::errc::permission_denied);
  }
}

TEST_F(AtomicWriteTest, FollowsSymbolicLinks) {
  dir_.Write("real.xml", "old");
  ASSERT_EQ(::symlink((dir_ / "real.xml").c_str(), (dir_ / "link.xml").c_str()), 0);
  // The file the link leads to is replaced and the link itself stays a link, checked by lstat
  // below.
  ASSERT_FALSE(AtomicWriteFile(dir_ / "link.xml", "new"));
  EXPECT_EQ(dir_.Read("real.xml"), "new");
  struct stat st;
  ASSERT_EQ(::lstat((dir_ / "link.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A project folder and a place outside it, reached every way a name can
// lead out: what is read or written within the project stays there.
class ConfinementTest : public AtomicWriteTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((dir_ / "project").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "project/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "outside").c_str(), 0755), 0);
    dir_.Write("project/page.html", "inside");
    dir_.Write("outside/secret", "secret");
    // A relative link to a file outside, an absolute link to the outside folder, and two links
    // that stay inside.
    Link("../outside/secret", "project/out-link");
    Link(dir_ / "outside", "project/out-folder");
    Link("page.html", "project/in-link");
    Link("sub", "project/in-folder");
    dir_.Write("project/sub/x.html", "x");
    // Confinement is rooted at the project folder; every read and write below is checked against
    // it.
    within_ = FolderConfinement::Within(dir_ / "project");
  }
  void Link(const std::string& to, const std::string& at) {
    ASSERT_EQ(::symlink(to.c_str(), (dir_ / at).c_str()), 0) << at;
  }
  FolderConfinement within_;
};

TEST_F(ConfinementTest, ReadsStayInsideTheFolderThroughTheOpenedFile) {
  const std::error_code outside = make_error_code(FileRefusal::kOutsideFolder);
  struct Case {
    const char* what;
    std::string path;
    std::error_code expected;
  } cases[] = {
      {"a file of the folder", dir_ / "project/page.html", {}},
      {"a link to a file of the folder", dir_ / "project/in-link", {}},
      {"a file below a link to a subfolder", dir_ / "project/in-folder/x.html", {}},
      {"an absolute path outside", dir_ / "outside/secret", outside},
      {"a path that climbs out", dir_ / "project/../outside/secret", outside},
      {"a file URL outside", "file:///" + (dir_ / "outside/secret"), outside},
      {"a link out of the folder", dir_ / "project/out-link", outside},
      {"a file below a link to a folder outside", dir_ / "project/out-folder/secret", outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    // Links are followed before the check, so a link out is refused while a link in reads;
    // HoldsPath must agree with the read on every case.
    EXPECT_EQ(ReadWholeFile(c.path, &bytes, kMaxWholeFileBytes, &within_), c.expected);
    EXPECT_EQ(within_.HoldsPath(c.path), !c.expected);
    if (c.expected) EXPECT_EQ(bytes, "");
    // Unconfined, every one of them reads.
    EXPECT_FALSE(ReadWholeFile(c.path, &bytes));
  }
  // kOutsideFolder compares equal to errc::permission_denied.
  EXPECT_EQ(outside, std::errc::permission_denied);
  // A confinement to nothing (no project) allows nothing; an empty one
  // confines nothing.
  std::string bytes;
  // Nothing() refuses every path, even one inside the project.
  const FolderConfinement nothing = FolderConfinement::Nothing();
  EXPECT_EQ(ReadWholeFile(dir_ / "project/page.html", &bytes, kMaxWholeFileBytes, &nothing), outside);
  // A default-constructed confinement lets every path through.
  const FolderConfinement none;
  EXPECT_FALSE(ReadWholeFile(dir_ / "outside/secret", &bytes, kMaxWholeFileBytes, &none));
}

TEST_F(ConfinementTest, WritesNeverGoThroughALinkOut) {
  for (Temporaries kind : kBothKinds) {
    SCOPED_TRACE(KindName(kind));
    Use(kind);
    // Refused through a link to a file, through a linked folder, and even for a new name inside a
    // linked folder.
    EXPECT_EQ(AtomicWriteFileWithin(dir_ / "project/out-link", "stolen", within_),
              make_error_code(FileRefusal::kOutsideFolder));
    EXPECT_EQ(AtomicWriteFileWithin(dir_ / "project/out-folder/secret", "stolen", within_),
              make_error_code(FileRefusal::kOutsideFolder));
    EXPECT_EQ(AtomicWriteFileWithin(dir_ / "project/out-folder/new", "stolen", within_),
              make_error_code(FileRefusal::kOutsideFolder));
    // Outside holds only its own file: no content written and no temporary left there.
    EXPECT_EQ(dir_.Read("outside/secret"), "secret");
    std::vector<std::string> names;
    EXPECT_FALSE(ListFolder(dir_ / "outside", &names));
    EXPECT_EQ(names, std::vector<std::string>{"secret"});
    // Inside, a link is followed as AtomicWriteFile follows it.
    EXPECT_FALSE(AtomicWriteFileWithin(dir_ / "project/in-link", "new", within_));
    EXPECT_EQ(dir_.Read("project/page.html"), "new");
    EXPECT_FALSE(AtomicWriteFileWithin(dir_ / "project/in-folder/y.html", "y", within_));
    EXPECT_EQ(dir_.Read("project/sub/y.html"), "y");
  }
}

}  // namespace
}  // namespace platform
