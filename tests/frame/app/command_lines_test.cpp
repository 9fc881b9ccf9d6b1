// Every program's command line keeps the habits its users bring: "--version"
// answers the version its version note carries (the note the desktop reads
// to decide on an upgrade), "--help" and "-h" print the usage, and so do
// the scripts' "--help", each with exit code 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kestro/panel_process.h"
#include "reapex/version_note.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

struct Program {
  const char* name;
  const char* path;
};
const Program kPrograms[] = {
    {"atrivo", LV_ATRIVO},     {"kestro", LV_KESTRO},
    {"watchdog", LV_WATCHDOG}, {"zirovod-host", LV_ZIROVOD_HOST},
    {"fabrio", LV_FABRIO},
};

struct Ended {
  std::optional<int> code;
  std::string output;
  std::string errors;
};

Ended RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
               const test_support::TempFolder& folder, const std::string& name) {
  kestro_test::PanelProcess process(program, arguments, folder.path() + "/" + name);
  EXPECT_TRUE(process.Started()) << program;
  Ended run;
  run.code = process.WaitForExit();
  run.output = process.Output();
  run.errors = process.Errors();
  return run;
}

TEST(CommandLines, EveryProgramAnswersTheVersionOfItsNote) {
  test_support::TempFolder folder("lv-versions");
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    std::string why;
    const std::optional<reapex::FileVersion> note = reapex::ReadVersionNote(program.path, &why);
    ASSERT_TRUE(note) << why;
    const Ended run = RunToEnd(program.path, {"--version"}, folder, std::string(program.name) + "-version");
    EXPECT_EQ(run.code, 0) << run.errors;
    EXPECT_EQ(run.output,
              std::string(program.name) + " " + reapex::VersionText(note->fileHigh, note->fileLow) + "\n");
  }
}

TEST(CommandLines, EveryProgramAndScriptPrintsItsUsageForHelpAndH) {
  test_support::TempFolder folder("lv-usage");
  std::vector<Program> commands(std::begin(kPrograms), std::end(kPrograms));
  commands.push_back({"setup.sh", LV_SOURCE_DIR "/setup.sh"});
  commands.push_back({"run.sh", LV_SOURCE_DIR "/run.sh"});
  commands.push_back({"test.sh", LV_SOURCE_DIR "/test.sh"});
  commands.push_back({"make-screenshot.sh", LV_SOURCE_DIR "/docs/make-screenshot.sh"});
  commands.push_back({"install-panel.sh", LV_SOURCE_DIR "/packaging/install-panel.sh"});
  for (const Program& command : commands) {
    // kestro takes only whole words of its own: "-h" is none of them.
    std::vector<std::string> asks = {"--help"};
    if (std::string(command.name) != "kestro") asks.push_back("-h");
    for (const std::string& ask : asks) {
      SCOPED_TRACE(std::string(command.name) + " " + ask);
      const Ended run = RunToEnd(command.path, {ask}, folder, std::string(command.name) + ask);
      EXPECT_EQ(run.code, 0) << run.errors;
      EXPECT_NE(run.output.find(command.name), std::string::npos) << run.output;
    }
  }
}

// On a Debian machine without sudo (its installer leaves it out when root
// has a password), an ordinary user's setup.sh with packages missing says
// which, and what root must run, rather than "sudo: command not found".
// The machine is left alone: the packages' query is a stand-in that finds
// none installed, `id` one that answers an ordinary user, and PATH holds
// nothing else the script could run (neither sudo nor apt-get).
TEST(CommandLines, SetupWithoutSudoSaysWhatRootMustRun) {
  test_support::TempFolder folder("lv-setup");
  const std::string bin = folder.path() + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  for (const char* tool : {"bash", "dirname", "awk"}) {
    const std::string found = "/usr/bin/" + std::string(tool);
    ASSERT_EQ(::symlink((::access(found.c_str(), X_OK) == 0 ? found : "/bin/" + std::string(tool)).c_str(),
                        (bin + "/" + tool).c_str()),
              0)
        << tool;
  }
  for (const auto& [name, body] :
       {std::pair<const char*, const char*>{"id", "echo 1000"}, {"dpkg-query", "true"}}) {
    const std::string path = bin + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  test_support::ScopedVariable path("PATH", bin);
  const Ended run = RunToEnd(LV_SOURCE_DIR "/setup.sh", {"--packages"}, folder, "setup");
  EXPECT_EQ(run.code, 1) << run.errors;
  EXPECT_NE(run.errors.find("these Debian packages are missing: build-essential cmake"), std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("no sudo"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find(LV_SOURCE_DIR "/setup.sh --packages"), std::string::npos) << run.errors;
}

}  // namespace
