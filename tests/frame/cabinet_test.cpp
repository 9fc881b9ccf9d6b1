/*
 * Covers the cabinet reader from cabinets built in memory by BuildCabinet and written under the
 * TempFolderTest root (root_). Each test unpacks with CCabinetExtractor into a destination and
 * compares the files found there, by sorted relative path and by content, with what was packed.
 * Around that core it checks how stored names are placed or refused (PlaceCabinetEntry), and how
 * ExtractDefaultProject picks a cabinet by model from the DefaultProjectPath setting. It also
 * checks how RunEndingWords turns parsed arguments into an exit code and into standard output and
 * error, caught in tmpfiles. The DefaultProjectTest cabinets each hold a model.txt whose text is
 * the cabinet's own name, so one read tells which cabinet was unpacked.
 */
#include "frame/cabinet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/atrivo.h"
#include "frame/app_settings.h"
#include "frame/cabinet_builder.h"
#include "frame/command_line.h"
#include "frame/startup_test_folder.h"
#include "platform/base/strings.h"
#include "platform/files/files.h"

namespace {

namespace fs = std::filesystem;

using namespace cabinet_test;

// The result of ReadWholeFile is not checked, so a file that cannot be read only shows up when its
// content is compared.
std::string ReadFile(const std::string& path) {
  std::string bytes;
  platform::ReadWholeFile(std::string_view(path), &bytes);
  return bytes;
}

// Every file below a folder, relative, with '/' between folders.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  // The error_code overload keeps exists from throwing, and a missing folder gives an empty list,
  // which is what the "nothing written" checks compare against.
  if (!fs::exists(folder, error)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Only regular files are listed, so folders left empty do not show. On POSIX fs::relative
    // already joins with '/', matching the expected names.
    if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), folder).string());
  }
  // Sorted so comparisons do not depend on the order the directory iterator walks in.
  std::sort(found.begin(), found.end());
  return found;
}

// Keeps each logged line as UTF-8, so a test can count the lines and search them for a stored
// name.
class RecordingLog : public CLogBase {
 public:
  void Log(const std::u16string& line) override { lines.push_back(platform::ToUtf8(line)); }
  std::vector<std::string> lines;
};

class CabinetTest : public startup_test::TempFolderTest {
 protected:
  std::string WriteCabinet(const std::string& name, const std::vector<CabFile>& files) {
    const std::string path = root_ + "/" + name;
    // AtomicWriteFile answers false when it succeeds, hence EXPECT_FALSE here and ASSERT_FALSE
    // elsewhere.
    EXPECT_FALSE(platform::AtomicWriteFile(std::string_view(path), BuildCabinet(files)));
    return path;
  }
  std::u16string Wide(const std::string& text) { return platform::FromUtf8(text); }
};

TEST_F(CabinetTest, UnpacksEveryFileIntoNewFolders) {
  // The three files are joined into one stream of 17 + 70000 + 10 = 70027 bytes. Cut at 32768,
  // that gives blocks of 32768, 32768 and 4491, so logo.png crosses two block boundaries.
  std::string image(70000, '\0');  // spans three data blocks
  // Taking i * 7 modulo 256 gives a repeating but non-constant pattern, so a block written twice
  // or out of order changes the content.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  const std::string cabinet = WriteCabinet("project.cab", {{"index.html", "<html>home</html>"},
                                                           {"Images\\logo.png", image},
                                                           {"Scripts\\lib\\Global.js", "var x = 1;"}});
  // Neither "new" nor "Lobby" exists yet, so the extractor must make every missing folder on the
  // way.
  const std::string destination = root_ + "/new/Lobby";
  CCabinetExtractor extractor(Wide(destination));
  ASSERT_TRUE(extractor.ExtractCabinet(Wide(cabinet))) << platform::ToUtf8(extractor.GetErrorText());
  EXPECT_EQ(extractor.GetErrorText(), u"");
  // Backslashes in stored names become nested folders under the destination.
  EXPECT_EQ(FilesBelow(destination),
            (std::vector<std::string>{"Images/logo.png", "Scripts/lib/Global.js", "index.html"}));
  EXPECT_EQ(ReadFile(destination + "/index.html"), "<html>home</html>");
  EXPECT_EQ(ReadFile(destination + "/Images/logo.png"), image);
  EXPECT_EQ(ReadFile(destination + "/Scripts/lib/Global.js"), "var x = 1;");
}

TEST_F(CabinetTest, NamesArePlacedInsideTheDestination) {
  const struct {
    const char* name;
    const char* written;
  } cases[] = {
      {"a\\..\\b.txt", "b.txt"},  // ".." that stays inside
      {".\\c.txt", "c.txt"},
      {"sub/d.txt", "sub/d.txt"},                        // either separator
      {"e\\\\f.txt", "e/f.txt"},                         // doubled separator
      {"what?<now>|\"x\"*.txt", "what..now...x...txt"},  // characters no file name had
  };
  std::vector<CabFile> files;
  std::vector<std::string> expected;
  // Each file's content is its own stored name, so reading the expected path also shows which
  // entry landed there.
  for (const auto& c : cases) {
    files.push_back({c.name, c.name});
    expected.push_back(c.written);
  }
  std::sort(expected.begin(), expected.end());
  const std::string cabinet = WriteCabinet("names.cab", files);
  const std::string destination = root_ + "/dest";
  CCabinetExtractor extractor(Wide(destination));
  ASSERT_TRUE(extractor.ExtractCabinet(Wide(cabinet))) << platform::ToUtf8(extractor.GetErrorText());
  EXPECT_EQ(FilesBelow(destination), expected);
  for (const auto& c : cases) EXPECT_EQ(ReadFile(destination + "/" + c.written), c.name);
}

// One bad name is enough to refuse the cabinet; unlike a folder that cannot be made, nothing else
// is unpacked.
TEST_F(CabinetTest, EscapingNamesRefuseTheWholeCabinet) {
  const char* escaping[] = {
      "..\\evil.txt",         // up out of the destination
      "a\\..\\..\\evil.txt",  // further up than down
      "\\evil.txt",           // absolute
      "/evil.txt",
      "C:\\evil.txt",  // a drive
      "c:evil.txt",
      "..",  // names the parent itself
  };
  for (const char* name : escaping) {
    SCOPED_TRACE(name);
    // TearDown then SetUp gives each case a fresh temp folder, so a file left by an earlier case
    // can neither hide nor fake a write.
    TearDown();
    SetUp();
    // The good entry comes first, so the checks below show that even entries before the bad one
    // are not written.
    const std::string cabinet = WriteCabinet("bad.cab", {{"index.html", "good"}, {name, "evil"}});
    const std::string destination = root_ + "/inner/dest";
    RecordingLog log;
    CCabinetExtractor extractor(Wide(destination), &log);
    EXPECT_FALSE(extractor.ExtractCabinet(Wide(cabinet)));
    // Both the error text and the single log line quote the offending name.
    EXPECT_NE(platform::ToUtf8(extractor.GetErrorText()).find(name), std::string::npos);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find(name), std::string::npos);
    // Nothing at all was written, inside or out.
    EXPECT_EQ(FilesBelow(root_ + "/inner"), std::vector<std::string>{});
    // The cabinet itself is the only file anywhere under the root, so ".." names that climb to
    // root_/inner or to root_ wrote nothing.
    EXPECT_EQ(FilesBelow(root_), std::vector<std::string>{"bad.cab"});
    // Absolute names such as "/evil.txt" would land at the filesystem root, so that is checked
    // too.
    EXPECT_FALSE(fs::exists("/evil.txt"));
  }
}

TEST_F(CabinetTest, PlacingNames) {
  const struct {
    const char* name;
    CabinetEntryPlace place;
    const char* relative;
  } cases[] = {
      {"", CabinetEntryPlace::kNowhere, ""},      {".", CabinetEntryPlace::kNowhere, ""},
      {"a\\..", CabinetEntryPlace::kNowhere, ""}, {"a\\b\\..\\c", CabinetEntryPlace::kInside, "a/c"},
      {"..\\x", CabinetEntryPlace::kOutside, ""}, {"\\\\server\\share\\x", CabinetEntryPlace::kOutside, ""},
      {"Z:x", CabinetEntryPlace::kOutside, ""},   {"1:x", CabinetEntryPlace::kInside, "1:x"},  // no drive
      {"...", CabinetEntryPlace::kInside, "..."},
  };
  for (const auto& c : cases) {
    std::string relative = "junk";
    // relative starts as "junk" to show the call always overwrites it: with the placed path for
    // kInside, and with "" otherwise. By these cases only a letter before ':' counts as a drive
    // ("1:x" stays inside). "..." is an ordinary name, and "a\.." resolves to the destination
    // itself, so it is kNowhere.
    EXPECT_EQ(PlaceCabinetEntry(c.name, &relative), c.place) << c.name;
    EXPECT_EQ(relative, c.relative) << c.name;
  }
}

TEST_F(CabinetTest, NamesInLatin1OrUtf8) {
  // Without kAttribUtfName the stored bytes are read as Latin-1, so byte E9 comes out as the two
  // UTF-8 bytes C3 A9. With the flag, the bytes are kept as they are.
  const std::string cabinet = WriteCabinet("names.cab", {{"caf\xE9.txt", "latin"},
                                                         {"\xC3\xBC"
                                                          "ber.txt",
                                                          "utf", kAttribUtfName}});
  const std::string destination = root_ + "/dest";
  CCabinetExtractor extractor(Wide(destination));
  ASSERT_TRUE(extractor.ExtractCabinet(Wide(cabinet)));
  EXPECT_EQ(ReadFile(destination + "/caf\xC3\xA9.txt"), "latin");
  EXPECT_EQ(ReadFile(destination + "/\xC3\xBC"
                                   "ber.txt"),
            "utf");
}

TEST_F(CabinetTest, ReplacesExistingFilesAndLeavesNoTemporaries) {
  const std::string destination = root_ + "/dest";
  fs::create_directories(destination);
  ASSERT_FALSE(platform::AtomicWriteFile(std::string_view(destination + "/index.html"), "old"));
  const std::string cabinet = WriteCabinet("p.cab", {{"index.html", "new"}});
  CCabinetExtractor extractor(Wide(destination));
  ASSERT_TRUE(extractor.ExtractCabinet(Wide(cabinet)));
  EXPECT_EQ(ReadFile(destination + "/index.html"), "new");
  std::vector<std::string> names;
  platform::ListFolder(std::string_view(destination), &names);
  // A listing that holds only index.html shows the old file was replaced without a temporary
  // sibling left behind.
  EXPECT_EQ(names, std::vector<std::string>{"index.html"});
}

TEST_F(CabinetTest, DamagedCabinetsLoseNothing) {
  const std::string destination = root_ + "/dest";
  fs::create_directories(destination);
  ASSERT_FALSE(platform::AtomicWriteFile(std::string_view(destination + "/index.html"), "old"));
  // This cabinet is 36 + 8 + 27 bytes of headers and entries, then an 8-byte block header and 5000
  // data bytes, 5079 in all. Cutting 4000 leaves 1079 bytes: the block header still says 5000, but
  // only 1000 bytes follow.
  const std::string good = BuildCabinet({{"index.html", std::string(5000, 'n')}});
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not a cabinet", "PK\x03\x04 this is a zip file"},
      {"empty file", ""},
      {"headers only", good.substr(0, good.size() - 4000)},  // data cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cabinet = root_ + "/damaged.cab";
    ASSERT_FALSE(platform::AtomicWriteFile(std::string_view(cabinet), c.bytes));
    CCabinetExtractor extractor(Wide(destination));
    EXPECT_FALSE(extractor.ExtractCabinet(Wide(cabinet)));
    EXPECT_NE(extractor.GetErrorText(), u"");
    // After each failure the existing file still holds "old", and no other name appears beside it.
    EXPECT_EQ(ReadFile(destination + "/index.html"), "old");
    std::vector<std::string> names;
    platform::ListFolder(std::string_view(destination), &names);
    EXPECT_EQ(names, std::vector<std::string>{"index.html"});
  }
  CCabinetExtractor extractor(Wide(destination));
  // A cabinet path that does not exist also fails and leaves an error text.
  EXPECT_FALSE(extractor.ExtractCabinet(Wide(root_ + "/missing.cab")));
  EXPECT_NE(extractor.GetErrorText(), u"");
}

TEST_F(CabinetTest, FolderThatCannotBeMadeIsReportedAndTheRestUnpacked) {
  const std::string destination = root_ + "/dest";
  fs::create_directories(destination);
  // A plain file named Images stands where the folder for "Images\logo.png" must go.
  ASSERT_FALSE(platform::AtomicWriteFile(std::string_view(destination + "/Images"), "a file, not a folder"));
  const std::string cabinet = WriteCabinet("p.cab", {{"Images\\logo.png", "png"}, {"index.html", "home"}});
  CCabinetExtractor extractor(Wide(destination));
  // The call reports failure and names Images, yet index.html is still written and the blocking
  // file is left as it was.
  EXPECT_FALSE(extractor.ExtractCabinet(Wide(cabinet)));
  EXPECT_NE(platform::ToUtf8(extractor.GetErrorText()).find("Images"), std::string::npos);
  EXPECT_EQ(ReadFile(destination + "/index.html"), "home");
  EXPECT_EQ(ReadFile(destination + "/Images"), "a file, not a folder");
}

class DefaultProjectTest : public CabinetTest {
 protected:
  void SetUp() override {
    CabinetTest::SetUp();
    fs::create_directories(root_ + "/cabs");
    // Each model.txt holds its cabinet's name, so a read tells which one was chosen.
    for (const char* name : {"DefaultProjectRZM2.cab", "DefaultProject.cab", "DefaultProjectRZM4.cab"}) {
      WriteCabinet(std::string("cabs/") + name, {{"model.txt", name}});
    }
    // The extractor looks for its cabinets in the folder named by DefaultProjectPath in the
    // application settings.
    SetText(HKEY_LOCAL_MACHINE, kAppSettingsKey, u"DefaultProjectPath", Wide(root_ + "/cabs"));
  }
};

TEST_F(DefaultProjectTest, ModelChoosesTheCabinet) {
  // With ExtractPath set, the relative folders "p<model>" land under root_/base. The unknown model
  // 42 falls back to DefaultProject.cab, the same as kModelRZM3.
  SetText(HKEY_LOCAL_MACHINE, kAppSettingsKey, u"ExtractPath", Wide(root_ + "/base"));
  const struct {
    DWORD model;
    const char* cabinet;
  } cases[] = {
      {kModelRZM2, "DefaultProjectRZM2.cab"},
      {kModelRZM3, "DefaultProject.cab"},
      {kModelRZM4, "DefaultProjectRZM4.cab"},
      {42, "DefaultProject.cab"},
  };
  for (const auto& c : cases) {
    std::u16string error;
    const std::string folder = "p" + std::to_string(c.model);
    ASSERT_TRUE(ExtractDefaultProject(Wide(folder), c.model, &error)) << platform::ToUtf8(error);
    EXPECT_EQ(ReadFile(root_ + "/base/" + folder + "/model.txt"), c.cabinet);
  }
}

TEST_F(DefaultProjectTest, ParsedCommandLineUnpacksIntoTheQuotedFolder) {
  // "My Projects" does not exist, so ending in root_/New shows the ".." is resolved in the path,
  // not by the filesystem.
  const CommandLine line = ParseCommandLine({u"-extractRZM2", Wide(root_) + u"/My Projects/../New"});
  ASSERT_TRUE(line.hasExtractTarget);
  ASSERT_TRUE(ExtractDefaultProject(line.extractTarget, line.extractModel));
  EXPECT_EQ(ReadFile(root_ + "/New/model.txt"), "DefaultProjectRZM2.cab");
}

TEST_F(DefaultProjectTest, RelativeTargetWithoutExtractPathIsTakenFromTheCurrentFolder) {
  // No ExtractPath is set in this fixture, so "Fresh" is taken against the current folder. The old
  // folder is restored before any assertion, so a failure cannot leave later tests in root_/work.
  const fs::path before = fs::current_path();
  fs::create_directories(root_ + "/work");
  fs::current_path(root_ + "/work");
  const bool extracted = ExtractDefaultProject(u"Fresh", kModelRZM4);
  fs::current_path(before);
  ASSERT_TRUE(extracted);
  EXPECT_EQ(ReadFile(root_ + "/work/Fresh/model.txt"), "DefaultProjectRZM4.cab");
}

TEST_F(DefaultProjectTest, MissingCabinetFails) {
  fs::remove(root_ + "/cabs/DefaultProject.cab");
  std::u16string error;
  // Without DefaultProject.cab, kModelRZM3 fails with an error text, and the target folder is not
  // even made.
  EXPECT_FALSE(ExtractDefaultProject(Wide(root_ + "/x"), kModelRZM3, &error));
  EXPECT_NE(error, u"");
  EXPECT_FALSE(fs::exists(root_ + "/x"));
}

// Rewinds to read back what the callee wrote, then closes the file, so each tmpfile must be
// drained exactly once.
std::string Drain(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

TEST_F(DefaultProjectTest, WordsThatEndTheProgram) {
  const struct {
    const char* what;
    std::vector<std::u16string> arguments;
    std::optional<int> exitCode;
    bool unpacked;
    bool printsUsage;
    const char* error;  // what standard error says; null: nothing
  } cases[] = {
      {"no such word: the window starts", {u"-editor"}, std::nullopt, false, false, nullptr},
      {"help", {u"--help"}, 0, false, true, nullptr},
      {"extract into a folder", {u"-extractRZM3", Wide(root_) + u"/out"}, 0, true, false, nullptr},
      // Nothing unpacked is said, not hidden behind exit code 0.
      {"extract into nowhere", {u"-extract"}, 2, false, false, "-extract names no folder"},
      {"extract into an empty name", {u"-extractRZM2", u""}, 2, false, false, "-extract names no folder"},
      {"extract into blanks", {u"-extract", u" "}, 2, false, false, "-extract names no folder"},
      {"extract before another word",
       {u"-extract", u"-path", Wide(root_) + u"/out"},
       2,
       false,
       false,
       "-extract names no folder"},
      {"extract twice",
       {u"-extract", Wide(root_) + u"/first", u"-extract", Wide(root_) + u"/out"},
       2,
       false,
       false,
       "-extract is given twice"},
      {"extract that fails",
       {u"-extractRZM2", Wide(root_) + u"/cabs/DefaultProject.cab/x"},
       1,
       false,
       false,
       "not unpacked"},
      {"a word inside a folder",
       {u"-path", Wide(root_) + u"/my-extract out"},
       std::nullopt,
       false,
       false,
       nullptr},
      {"an argument that is no word",
       {u"-path", Wide(root_) + u"/my", u"out"},
       2,
       false,
       false,
       "atrivo: unexpected argument 'out'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    // RunEndingWords answers nullopt when the program is to go on to its window. Otherwise it
    // answers the exit code: 0 for done, 1 when unpacking failed or was refused, and 2 for
    // arguments it rejects.
    EXPECT_EQ(RunEndingWords(ParseCommandLine(c.arguments), out, err), c.exitCode);
    // Only the "extract into a folder" case makes root_/out/model.txt; it is removed at the end of
    // each pass so the next case starts without it.
    EXPECT_EQ(fs::exists(root_ + "/out/model.txt"), c.unpacked);
    // An argument is taken whole: neither a quote-ended name nor a folder built from "-extract"
    // inside a path value may appear.
    EXPECT_FALSE(fs::exists(root_ + "/out\"") || fs::exists(root_ + "/my-extract out"));
    // Standard output equals the usage text only for --help.
    EXPECT_EQ(Drain(out) == UsageText(), c.printsUsage);
    const std::string said = Drain(err);
    if (c.error) {
      EXPECT_NE(said.find(c.error), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
    fs::remove_all(root_ + "/out");
  }
}

// A default project is never unpacked over a project, or anything else:
// only into a new or empty folder.
TEST_F(DefaultProjectTest, ExtractRefusesAFolderThatHoldsAnything) {
  const std::string project = root_ + "/Existing";
  fs::create_directories(project);
  std::ofstream(project + "/Config.xml") << "mine";
  std::ofstream(project + "/Start.html") << "my page";
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out && err);
  // A folder holding anything gives exit code 1 with "<folder> is not empty", and its files stay
  // as they were.
  EXPECT_EQ(RunEndingWords(ParseCommandLine({u"-extract", Wide(project)}), out, err), 1);
  const std::string said = Drain(err);
  EXPECT_NE(said.find(project + " is not empty"), std::string::npos) << said;
  Drain(out);
  EXPECT_EQ(ReadFile(project + "/Config.xml"), "mine");
  EXPECT_EQ(ReadFile(project + "/Start.html"), "my page");
  EXPECT_FALSE(fs::exists(project + "/model.txt"));

  // An empty folder takes one.
  fs::create_directories(root_ + "/Empty");
  // An existing but empty folder is accepted as a target.
  EXPECT_TRUE(ExtractDefaultProject(Wide(root_ + "/Empty"), kModelRZM4));
  EXPECT_EQ(ReadFile(root_ + "/Empty/model.txt"), "DefaultProjectRZM4.cab");
}

// Where the program finds its own default projects, and the folder New
// Project proposes: free (missing or empty), beside the open project.
TEST_F(CabinetTest, ShippedDefaultProjectsAndTheFolderANewProjectGets) {
  // Installed: <prefix>/bin/atrivo, <prefix>/share/lumivane/default-projects.
  fs::create_directories(root_ + "/usr/bin");
  // The installed case expects the share path under the parent of bin even though that folder was
  // never created. The build case below expects default-projects beside the program, which the
  // test creates first.
  EXPECT_EQ(ShippedDefaultProjectsFolder(root_ + "/usr/bin"), root_ + "/usr/share/lumivane/default-projects");
  // In the build folder: beside the program.
  fs::create_directories(root_ + "/build/default-projects");
  EXPECT_EQ(ShippedDefaultProjectsFolder(root_ + "/build"), root_ + "/build/default-projects");

  const std::u16string project = Wide(root_ + "/Houses/Demo");
  fs::create_directories(root_ + "/Houses/Demo");
  // The proposal is a sibling of the open project, in root_/Houses.
  EXPECT_EQ(platform::ToUtf8(ProposedNewProjectFolder(project)), root_ + "/Houses/New Project");
  fs::create_directories(root_ + "/Houses/New Project");  // empty: still free
  // An empty "New Project" still counts as free, so it is proposed again.
  EXPECT_EQ(platform::ToUtf8(ProposedNewProjectFolder(project)), root_ + "/Houses/New Project");
  ASSERT_FALSE(platform::AtomicWriteFile(std::string_view(root_ + "/Houses/New Project/a.txt"), "x"));
  // Once "New Project" holds a file, numbering starts at 2.
  EXPECT_EQ(platform::ToUtf8(ProposedNewProjectFolder(project)), root_ + "/Houses/New Project 2");
  ASSERT_FALSE(platform::AtomicWriteFile(std::string_view(root_ + "/Houses/New Project 2"), "a file"));
  // A plain file named "New Project 2" also makes that name taken, so 3 comes next.
  EXPECT_EQ(platform::ToUtf8(ProposedNewProjectFolder(project)), root_ + "/Houses/New Project 3");

  EXPECT_TRUE(IsFreeForNewProject(Wide(root_ + "/Houses/Missing")));
  EXPECT_FALSE(IsFreeForNewProject(Wide(root_ + "/Houses/New Project")));
  EXPECT_FALSE(IsFreeForNewProject(Wide(root_ + "/Houses/New Project 2")));
  // project + "/.." is Houses, which holds folders and so is not free.
  EXPECT_FALSE(IsFreeForNewProject(project + u"/.."));
}

// A new project keeps its console on this computer: every default project
// the build ships names the loopback as the console's address and a port
// an ordinary user may listen on (without an address the console would
// listen on the computer's own, which the network reaches).
TEST_F(CabinetTest, ShippedDefaultProjectsKeepTheirConsoleOnThisComputer) {
  for (const char* cabinet : {"DefaultProjectRZM2.cab", "DefaultProject.cab", "DefaultProjectRZM4.cab"}) {
    SCOPED_TRACE(cabinet);
    const std::string folder = root_ + "/" + cabinet + ".project";
    CCabinetExtractor extractor(Wide(folder));
    // These are the real cabinets the build ships, read from the LV_DEFAULT_PROJECTS_DIR folder
    // given when the tests are built, not ones made by BuildCabinet.
    ASSERT_TRUE(extractor.ExtractCabinet(Wide(std::string(LV_DEFAULT_PROJECTS_DIR "/") + cabinet)))
        << platform::ToUtf8(extractor.GetErrorText());
    const std::string config = ReadFile(folder + "/Config.xml");
    // Each Config.xml must name the loopback address and port 2323 for the console.
    EXPECT_NE(config.find("<TelnetAddress>127.0.0.1</TelnetAddress>"), std::string::npos) << config;
    EXPECT_NE(config.find("<TelnetPort Type=\"Integer\">2323</TelnetPort>"), std::string::npos) << config;
  }
}

}  // namespace
