// The installer export: an archive unpacked into the program folder, and
// every archive that would put anything outside it refused as a whole.
#include "reapex/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "reapex_test_env.h"

namespace reapex_test {
namespace {

namespace fs = std::filesystem;

// One entry of a test archive.
struct ArchiveEntry {
  enum Kind { kFile, kDirectory, kSymlink, kHardlink, kFifo } kind;
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  int mode = 0644;
};

bool MakeArchive(const std::string& path, const std::vector<ArchiveEntry>& entries, bool gzip = false) {
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  if (gzip) archive_write_add_filter_gzip(writer);
  bool ok = archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
  for (const ArchiveEntry& e : entries) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1450000000, 0);
    switch (e.kind) {
      case ArchiveEntry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::kDirectory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::kFifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    ok = archive_write_header(writer, entry) == ARCHIVE_OK;
    if (ok && e.kind == ArchiveEntry::kFile && !e.content.empty()) {
      ok = archive_write_data(writer, e.content.data(), e.content.size()) ==
           static_cast<la_ssize_t>(e.content.size());
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  return ok;
}

// Every path beneath `folder` with what it is ("f <content>", "d", "l
// <target>"), to compare a folder before and after.
std::map<std::string, std::string> Listing(const std::string& folder) {
  std::map<std::string, std::string> listing;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string relative = item.path().lexically_relative(folder).string();
    if (item.is_symlink()) {
      listing[relative] = "l " + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      listing[relative] = "d";
    } else {
      listing[relative] = "f " + ReadWholeFile(item.path().string());
    }
  }
  return listing;
}

class InstallerTest : public ReapexTest {
 protected:
  InstallerTest() {
    reapex::Services services;
    services.programFolder = Program();
    library_.Override(services);
    fs::create_directories(temp_.File("outside"));
    std::ofstream(temp_.File("outside/secret")) << "secret";
    std::ofstream(Program() + "/kestro") << "old kestro";
  }

  std::int32_t Install(const std::string& archive) {
    return library_.Invoke("CeLaunchInstaller", PathInput(archive)).result;
  }
};

TEST_F(InstallerTest, UnpacksFilesFoldersAndLinksIntoTheProgramFolder) {
  const std::string archive = temp_.File("panel.tar.gz");
  ASSERT_TRUE(MakeArchive(archive,
                          {
                              {ArchiveEntry::kFile, "./kestro", "new kestro", 04755},
                              {ArchiveEntry::kDirectory, "lib/", "", 0755},
                              {ArchiveEntry::kFile, "lib/libtelmor.so", "objects", 0644},
                              {ArchiveEntry::kFile, "lib/deeper/data.txt", "data", 0600},
                              {ArchiveEntry::kSymlink, "lib/current", "libtelmor.so"},
                              {ArchiveEntry::kSymlink, "lib/deeper/up", "../libtelmor.so"},
                              {ArchiveEntry::kHardlink, "kestro-copy", "kestro"},
                              {ArchiveEntry::kFile, "empty", "", 0644},
                          },
                          /*gzip=*/true));
  // A running program's file is replaced, not written into: a process
  // holding the old one keeps reading the old bytes.
  std::ifstream held(Program() + "/kestro");

  EXPECT_EQ(Install(archive), 1) << ReadWholeFile(Data() + "/Installer.out");
  const std::map<std::string, std::string> expected = {
      {"kestro", "f new kestro"},
      {"kestro-copy", "f new kestro"},
      {"empty", "f "},
      {"lib", "d"},
      {"lib/libtelmor.so", "f objects"},
      {"lib/current", "l libtelmor.so"},
      {"lib/deeper", "d"},
      {"lib/deeper/data.txt", "f data"},
      {"lib/deeper/up", "l ../libtelmor.so"},
  };
  EXPECT_EQ(Listing(Program()), expected);
  std::string old;
  std::getline(held, old);
  EXPECT_EQ(old, "old kestro");

  struct stat status;
  ASSERT_EQ(::stat((Program() + "/kestro").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u) << "permissions kept, without the set-id bit";
  EXPECT_EQ(status.st_mtime, 1450000000);
  struct stat copy;
  ASSERT_EQ(::stat((Program() + "/kestro-copy").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_ino, status.st_ino);
  const std::string trace = ReadWholeFile(Data() + "/Installer.out");
  EXPECT_EQ(trace.rfind("Testing CeLaunchInstaller\r\n", 0), 0u) << trace;
  EXPECT_NE(trace.find("Install Succeeded\r\n"), std::string::npos) << trace;
}

TEST_F(InstallerTest, AnArchiveWithAnEntryOutsideTheFolderIsRefusedWhole) {
  // A planted link in the program folder, pointing out of it.
  fs::create_directory_symlink(temp_.File("outside"), Program() + "/planted");
  const ArchiveEntry first = {ArchiveEntry::kFile, "first", "first", 0644};
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
  };
  const Case cases[] = {
      {"absolute name", {{ArchiveEntry::kFile, temp_.File("outside/x"), "x"}}},
      {"climbing name", {{ArchiveEntry::kFile, "../outside/x", "x"}}},
      {"climbing inside a name", {{ArchiveEntry::kFile, "lib/../../outside/x", "x"}}},
      {"link out", {{ArchiveEntry::kSymlink, "out", "../outside"}}},
      {"link out from deeper", {{ArchiveEntry::kSymlink, "lib/out", "../../outside"}}},
      {"absolute link", {{ArchiveEntry::kSymlink, "out", temp_.File("outside")}}},
      {"link climbing after descending", {{ArchiveEntry::kSymlink, "out", "lib/../.."}}},
      {"entry through a link of the archive",
       {{ArchiveEntry::kSymlink, "here", "."}, {ArchiveEntry::kFile, "here/x", "x"}}},
      {"entry through a link in the folder", {{ArchiveEntry::kFile, "planted/x", "x"}}},
      {"entry beneath a file", {{ArchiveEntry::kFile, "kestro/x", "x"}}},
      {"hard link out", {{ArchiveEntry::kHardlink, "h", "../outside/secret"}}},
      {"hard link to a file not in the archive", {{ArchiveEntry::kHardlink, "h", "kestro"}}},
      {"fifo", {{ArchiveEntry::kFifo, "pipe", ""}}},
  };
  const std::map<std::string, std::string> before = Listing(Program());
  const std::map<std::string, std::string> outside = Listing(temp_.File("outside"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = temp_.File("bad.tar");
    std::vector<ArchiveEntry> entries = {first};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    ASSERT_TRUE(MakeArchive(archive, entries));
    EXPECT_EQ(Install(archive), 0);
    EXPECT_EQ(Listing(Program()), before);
    EXPECT_EQ(Listing(temp_.File("outside")), outside);
    EXPECT_NE(ReadWholeFile(Data() + "/Installer.out").find("Install Failed: "), std::string::npos);
  }

  // Not an archive, or one cut short: nothing written either.
  const std::string good = temp_.File("good.tar");
  ASSERT_TRUE(MakeArchive(good, {first, {ArchiveEntry::kFile, "second", std::string(5000, 's')}}));
  const std::string whole = ReadWholeFile(good);
  std::ofstream(temp_.File("cut.tar"), std::ios::binary) << whole.substr(0, 1200);
  std::ofstream(temp_.File("text.tar")) << "just some text, not an archive\n";
  for (const char* name : {"cut.tar", "text.tar", "missing.tar"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Install(temp_.File(name)), 0);
    EXPECT_EQ(Listing(Program()), before);
  }
}

// Every name a folder can hold (up to 255 bytes) is installed, though each
// file is made under a longer temporary name beside it first.
TEST_F(InstallerTest, NamesOfEveryLengthAreInstalled) {
  const std::string archive = temp_.File("panel.tar");
  const std::string longest(255, 'l');
  const std::string longer(238, 'm');
  ASSERT_TRUE(MakeArchive(
      archive, {{ArchiveEntry::kFile, longest, "longest"}, {ArchiveEntry::kFile, longer, "longer"}}));
  EXPECT_EQ(Install(archive), 1) << ReadWholeFile(Data() + "/Installer.out");
  EXPECT_EQ(ReadWholeFile(Program() + "/" + longest), "longest");
  EXPECT_EQ(ReadWholeFile(Program() + "/" + longer), "longer");
}

// A FIFO at the archive's name (the panel programs' user may rename one over
// the package the desktop has just uploaded) is refused at once, never
// waited on: the request that runs the install would wait with it.
TEST_F(InstallerTest, AFifoInPlaceOfTheArchiveIsRefusedAtOnce) {
  const std::map<std::string, std::string> before = Listing(Program());
  const std::string fifo = temp_.File("installer.cab");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto install = std::async(std::launch::async, [&] { return Install(fifo); });
  if (install.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the install waits on the FIFO";
    // A writer that comes and goes lets it go on, so that the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_EQ(install.get(), 0);
  EXPECT_EQ(Listing(Program()), before);
  const std::string trace = ReadWholeFile(Data() + "/Installer.out");
  EXPECT_NE(trace.find("not a regular file"), std::string::npos) << trace;
}

// The installer's command on the system the desktop was written for held
// a path of at most 236 characters; a longer one is refused, not cut.
TEST_F(InstallerTest, APathLongerThanTheCommandHoldsIsRefused) {
  const std::string base = temp_.File("");
  for (std::size_t length : {236u, 237u}) {
    SCOPED_TRACE(length);
    const std::string path = base + std::string(length - base.size() - 6, 'a') + "/p.tar";
    ASSERT_EQ(path.size(), length);
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(MakeArchive(path, {{ArchiveEntry::kFile, "len" + std::to_string(length), "x"}}));
    EXPECT_EQ(Install(path), length == 236 ? 1 : 0);
    EXPECT_EQ(fs::exists(Program() + "/len" + std::to_string(length)), length == 236);
  }
}

// A path given without its terminator inside the input is not read past
// the input's end, even when a terminator follows it in memory.
TEST_F(InstallerTest, AnUnterminatedPathInstallsNothing) {
  const std::string archive = temp_.File("panel.tar");
  ASSERT_TRUE(MakeArchive(archive, {{ArchiveEntry::kFile, "installed", "x"}}));
  const std::vector<std::uint8_t> input = PathInput(archive);
  EXPECT_EQ(
      library_.Invoke("CeLaunchInstaller", static_cast<std::uint32_t>(input.size() - 2), input.data()).result,
      0);
  EXPECT_FALSE(fs::exists(Program() + "/installed"));
  EXPECT_EQ(library_.Invoke("CeLaunchInstaller", input).result, 1);
  EXPECT_TRUE(fs::exists(Program() + "/installed"));
}

// An archive is bounded in what it unpacks, checked before anything is
// written: a small compressed archive that would unpack to a flood (a
// package of 305 kB once unpacked to 300 MB) is refused whole with a line
// that says why, and the program folder stays as it was.
TEST_F(InstallerTest, AnArchiveThatUnpacksToAFloodIsRefusedWhole) {
  const std::map<std::string, std::string> before = Listing(Program());
  const std::string archive = temp_.File("flood.tar.gz");
  ASSERT_TRUE(MakeArchive(archive,
                          {{ArchiveEntry::kFile, "small", "x"},
                           {ArchiveEntry::kFile, "flood", std::string(std::size_t{24} << 20, '\0')}},
                          /*gzip=*/true));
  ASSERT_LT(fs::file_size(archive), std::uintmax_t{1} << 20);
  EXPECT_EQ(Install(archive), 0);
  EXPECT_EQ(Listing(Program()), before);
  const std::string trace = ReadWholeFile(Data() + "/Installer.out");
  EXPECT_NE(trace.find("unpacks to 25165825 bytes, more than 32 times its own size"), std::string::npos)
      << trace;
}

// The other bounds, each named in the refusal: the total, the number of
// entries and the free space of the folder's file system (less a reserve).
TEST_F(InstallerTest, TheBoundsOfAnArchive) {
  const std::string archive = temp_.File("panel.tar");
  ASSERT_TRUE(MakeArchive(archive, {{ArchiveEntry::kFile, "a", std::string(3000, 'a')},
                                    {ArchiveEntry::kFile, "b", std::string(3000, 'b')},
                                    {ArchiveEntry::kDirectory, "c/", ""}}));
  const std::map<std::string, std::string> before = Listing(Program());
  struct Case {
    const char* name;
    reapex::InstallLimits limits;
    const char* reason;  // empty: installed
  };
  std::vector<Case> cases(5);
  cases[0] = {"more than the limit", {}, "unpacks to 6000 bytes, more than the limit of 5999 bytes"};
  cases[0].limits.maxBytes = 5999;
  cases[1] = {"more entries than the limit", {}, "has more than 2 entries"};
  cases[1].limits.maxEntries = 2;
  cases[2] = {"too little room",
              {},
              "and the program folder's file system has 16006 bytes free, of which "
              "10007 bytes are to stay free"};
  cases[2].limits.reserveBytes = 10007;
  cases[2].limits.freeBytes = [](int) { return std::optional<std::uint64_t>(16006); };
  cases[3] = {"a file system that says nothing", {}, "cannot tell the free space of the program folder"};
  cases[3].limits.freeBytes = [](int) { return std::optional<std::uint64_t>(); };
  cases[4] = {"just room enough", {}, ""};
  cases[4].limits.reserveBytes = 10007;
  cases[4].limits.freeBytes = [](int) { return std::optional<std::uint64_t>(16007); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const bool installed = reapex::InstallArchive(archive, Program(), &error, c.limits);
    EXPECT_EQ(installed, !*c.reason) << error;
    if (*c.reason) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      EXPECT_EQ(Listing(Program()), before);
    } else {
      EXPECT_EQ(Listing(Program()).at("b"), "f " + std::string(3000, 'b'));
    }
  }
}

}  // namespace
}  // namespace reapex_test
