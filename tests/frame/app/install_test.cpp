// Installing the build: everything lands below the prefix asked for (and
// below DESTDIR): the desktop program stripped (without --strip), its
// desktop entry and icon, the README and the guide, and the panel programs'
// installer package with its programs stripped, each program still
// carrying its version note.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kestro/panel_process.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Every file and link below `folder`, relative to it.
std::set<std::string> FilesBelow(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), folder).generic_string());
  }
  return files;
}

// Runs a program to its end; its standard output, or a test failure.
std::string RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& outputBase) {
  kestro_test::PanelProcess process(program, arguments, outputBase);
  EXPECT_TRUE(process.Started()) << program;
  EXPECT_EQ(process.WaitForExit(), 0) << program << ": " << process.Errors();
  return process.Output();
}

TEST(InstallTest, EverythingLandsBelowThePrefixAndThePanelPackageIsStripped) {
  test_support::TempFolder root("lv-install");
  // DESTDIR keeps even a rule with a fixed path from leaving the test's
  // folder: what lands outside the prefix lands beside it there.
  const std::string destination = root.path() + "/destination";
  const std::string prefix = "/opt/lumivane-test";
  test_support::ScopedVariable destdir("DESTDIR", destination);
  RunToEnd(LV_CMAKE_COMMAND, {"--install", LV_BUILD_DIR, "--prefix", prefix}, root.path() + "/install");

  const std::set<std::string> files = FilesBelow(destination);
  for (const std::string& file : files) {
    EXPECT_EQ(file.rfind(prefix.substr(1) + "/", 0), 0u) << file << " lies outside the prefix";
  }
  const std::string installed = destination + prefix;
  EXPECT_TRUE(fs::exists(installed + "/bin/atrivo"));
  for (const char* file : {"share/applications/atrivo.desktop",
                           "share/icons/hicolor/scalable/apps/atrivo.svg", "share/doc/lumivane/README.md",
                           "share/doc/lumivane/docs/guide.md", "share/doc/lumivane/docs/start-page.png"}) {
    EXPECT_TRUE(fs::exists(installed + "/" + file)) << file;
  }
  // The entry starts the program by its name (with the project folder given
  // to it, if any), with the icon installed.
  const std::string entry = kestro_test::ReadWholeFile(installed + "/share/applications/atrivo.desktop");
  EXPECT_NE(entry.find("\nExec=atrivo -path %f\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=atrivo\n"), std::string::npos) << entry;
  for (const char* cabinet : {"DefaultProjectRZM2.cab", "DefaultProjectRZM4.cab", "DefaultProject.cab"}) {
    EXPECT_TRUE(fs::exists(installed + "/share/lumivane/default-projects/" + cabinet)) << cabinet;
  }
  const std::string package = installed + "/share/lumivane/lumivane-panel.tar";
  ASSERT_TRUE(fs::exists(package)) << ::testing::PrintToString(files);

  // The package's programs and libraries, one by one.
  const std::string unpacked = root.path() + "/unpacked";
  fs::create_directories(unpacked);
  RunToEnd(kestro_test::FindOnPath("tar"), {"-xf", package, "-C", unpacked}, root.path() + "/tar");
  const std::set<std::string> entries = FilesBelow(unpacked);
  for (const char* expected : {"kestro", "watchdog", "libtelmor.so"}) {
    EXPECT_EQ(entries.count(expected), 1u) << expected << " is not in " << ::testing::PrintToString(entries);
  }
  const std::string readelf = kestro_test::FindOnPath("readelf");
  ASSERT_FALSE(readelf.empty()) << "readelf (Debian package binutils) is missing";
  std::vector<std::string> programs = {installed + "/bin/atrivo"};
  for (const std::string& entry : entries) programs.push_back(unpacked + "/" + entry);
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    const std::string base = root.path() + "/readelf-" + fs::path(program).filename().string();
    const std::string sections = RunToEnd(readelf, {"-S", "--wide", program}, base + "-sections");
    EXPECT_NE(sections.find(".note.lumivane.version"), std::string::npos);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's build keeps its symbols, for readable reports from the
    // tests that run the package's programs.
    EXPECT_EQ(sections.find(".symtab"), std::string::npos);
    EXPECT_EQ(sections.find(".debug_"), std::string::npos);
#endif
  }
}

}  // namespace
