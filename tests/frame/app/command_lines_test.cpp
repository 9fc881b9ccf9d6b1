// Every program's command line keeps the habits its users bring: "--version"
// answers the version its version note carries (the note the desktop reads
// to decide on an upgrade), "--help" and "-h" print the usage, and so do
// the scripts' "--help", each with exit code 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/panel_process.h"
#include "reapex/version_note.h"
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

}  // namespace
