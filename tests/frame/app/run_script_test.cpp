// ./run.sh as a user runs it: a folder given is taken from where the user
// stands, and the example runs from a copy of its own, never from the
// checkout. The program it starts is a stand-in (ATRIVO) that writes down
// how it was started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kestro/panel_process.h"
#include "support/offscreen_qt.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class RunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = temp_.path() + "/atrivo";
    std::ofstream(fake_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$LV_STARTED_WITH\"\n";
    ::chmod(fake_.c_str(), 0755);
    fs::create_directories(temp_.path() + "/here/Projects/Lobby");
  }

  // Runs ./run.sh from `folder` with `arguments`; its exit code.
  std::optional<int> RunFrom(const std::string& folder, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder,
                                      LV_SOURCE_DIR "/run.sh"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ::unlink(started_.c_str());
    kestro_test::PanelProcess run("/bin/sh", words, temp_.path() + "/run");
    EXPECT_TRUE(run.Started());
    const std::optional<int> code = run.WaitForExit();
    errors_ = run.Errors();
    return code;
  }
  // The arguments the program was started with.
  std::vector<std::string> StartedWith() const {
    std::vector<std::string> lines;
    std::ifstream in(started_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  test_support::TempFolder temp_{"lv-run-script"};
  std::string fake_;
  std::string started_ = temp_.path() + "/started-with";
  std::string errors_;
  test_support::ScopedVariable atrivo_{"ATRIVO", temp_.path() + "/atrivo"};
  test_support::ScopedVariable record_{"LV_STARTED_WITH", temp_.path() + "/started-with"};
  test_support::ScopedVariable data_{"XDG_DATA_HOME", temp_.path() + "/data"};
  test_support::OffscreenQtForPrograms platform_;
};

TEST_F(RunScriptTest, AFolderGivenIsTakenFromWhereTheUserStands) {
  EXPECT_EQ(RunFrom(temp_.path() + "/here", {"Projects/Lobby"}), 0) << errors_;
  EXPECT_EQ(StartedWith(), (std::vector<std::string>{"-path", temp_.path() + "/here/Projects/Lobby"}));
  EXPECT_EQ(RunFrom(temp_.path() + "/here/Projects", {temp_.path() + "/here/Projects/Lobby/"}), 0) << errors_;
  EXPECT_EQ(StartedWith(), (std::vector<std::string>{"-path", temp_.path() + "/here/Projects/Lobby"}));
  // A folder that is not there is said so; nothing starts.
  EXPECT_EQ(RunFrom(temp_.path() + "/here", {"Projects/Lobbby"}), 2);
  EXPECT_NE(errors_.find(temp_.path() + "/here/Projects/Lobbby is no folder"), std::string::npos) << errors_;
  EXPECT_FALSE(fs::exists(started_));
  // An option it does not know is said so, not taken for a folder.
  EXPECT_EQ(RunFrom(temp_.path() + "/here", {"--version"}), 2);
  EXPECT_NE(errors_.find("run.sh: unknown option '--version'"), std::string::npos) << errors_;
  EXPECT_FALSE(fs::exists(started_));
}

TEST_F(RunScriptTest, TheExampleRunsFromACopyThatIsKept) {
  EXPECT_EQ(RunFrom(temp_.path() + "/here", {}), 0) << errors_;
  const std::string copy = temp_.path() + "/data/lumivane/examples/demo";
  EXPECT_EQ(StartedWith(), (std::vector<std::string>{"-path", copy}));
  for (const auto& entry : fs::recursive_directory_iterator(LV_SOURCE_DIR "/examples/demo")) {
    const std::string relative = fs::relative(entry.path(), LV_SOURCE_DIR "/examples/demo").string();
    EXPECT_TRUE(fs::exists(copy + "/" + relative)) << relative;
  }
  // What is changed in the copy stays there for the next run.
  std::ofstream(copy + "/Start.html", std::ios::trunc) << "edited";
  EXPECT_EQ(RunFrom(temp_.path() + "/here", {}), 0) << errors_;
  EXPECT_EQ(StartedWith(), (std::vector<std::string>{"-path", copy}));
  EXPECT_EQ(kestro_test::ReadWholeFile(copy + "/Start.html"), "edited");
}

}  // namespace
