// The program itself, started as a user starts it: its command line takes
// a folder as a folder, it never unpacks a default project over a project,
// and on a virtual display it ends well (exit code 0) when SIGTERM asks it
// to, also in the sanitizers' builds, whose leak check sees only the
// program's own leaks (the system libraries' are suppressed through
// LSAN_OPTIONS, tests/lsan.supp).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/virtual_display.h"
#include "kestro/panel_process.h"
#include "support/loopback_port.h"
#include "support/pty_far_end.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedVariable;

void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = kestro_test::ReadWholeFile(path);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Whether the program's console answers on the loopback: the program has
// come up (the console starts once the project is loaded).
bool ConsoleGreets(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  const bool greeted =
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && test_support::WaitUntil([&] {
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) received.append(buffer, static_cast<size_t>(n));
        return received.find("Enter Password > ") != std::string::npos;
      });
  ::close(fd);
  return greeted;
}

// The arguments the desktop's menu entry gives the program, as a desktop
// expands its Exec line: "%f" becomes the folder given to the entry, and
// goes when none is.
std::vector<std::string> EntryArguments(const std::string& folder) {
  const std::string entry = kestro_test::ReadWholeFile(LV_SOURCE_DIR "/source/frame/app/atrivo.desktop");
  const size_t at = entry.find("\nExec=");
  EXPECT_NE(at, std::string::npos) << entry;
  if (at == std::string::npos) return {};
  const size_t start = at + 6;
  std::istringstream line(entry.substr(start, entry.find('\n', start) - start));
  std::vector<std::string> arguments;
  bool takesFolder = false;
  for (std::string word; line >> word;) {
    if (word == "%f") {
      takesFolder = true;
      if (!folder.empty()) arguments.push_back(folder);
    } else {
      arguments.push_back(word);
    }
  }
  EXPECT_TRUE(takesFolder) << "the entry's Exec line takes no folder (%f)";
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's name
  return arguments;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(runtime_.c_str(), 0700);
    fs::create_directories(root_.path() + "/work");
  }

  // A copy of the example project in `folder`, its console on a free port
  // of the loopback.
  unsigned short CopyExample(const std::string& folder) {
    fs::copy(LV_EXAMPLES_DIR "/demo", folder, fs::copy_options::recursive);
    const unsigned short port = test_support::FreeLoopbackPort();
    ReplaceInFile(folder + "/Config.xml", "<TelnetPort Type=\"Integer\">2323</TelnetPort>",
                  "<TelnetPort Type=\"Integer\">" + std::to_string(port) + "</TelnetPort>");
    return port;
  }

  // The program with `arguments`, started in the folder "work".
  std::unique_ptr<kestro_test::PanelProcess> Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", root_.path() + "/work",
                                      LV_ATRIVO};
    words.insert(words.end(), arguments.begin(), arguments.end());
    auto program = std::make_unique<kestro_test::PanelProcess>("/bin/sh", words, root_.path() + "/atrivo");
    EXPECT_TRUE(program->Started());
    return program;
  }

  test_support::TempFolder root_{"lv-atrivo"};
  const std::string runtime_ = root_.path() + "/run";
  ScopedVariable registry_{"LUMIVANE_REGISTRY_DIR", root_.path() + "/hives"};
  ScopedVariable runtimeFolder_{"XDG_RUNTIME_DIR", runtime_};
  // The system libraries' own leaks are none of the program's (the
  // environment every run of the program under test gets).
  ScopedVariable leaks_{"LSAN_OPTIONS", "suppressions=" LV_LSAN_SUPPRESSIONS};
};

TEST_F(ProgramTest, ExtractNeverUnpacksOverAProject) {
  const std::string project = root_.path() + "/Demo";
  CopyExample(project);
  const std::string config = kestro_test::ReadWholeFile(project + "/Config.xml");
  std::ofstream(project + "/Start.html", std::ios::trunc) << "my own page";

  auto program = Start({"-extract", project});
  EXPECT_EQ(program->WaitForExit(), 1);
  EXPECT_NE(program->Errors().find(project + " is not empty"), std::string::npos) << program->Errors();
  EXPECT_EQ(kestro_test::ReadWholeFile(project + "/Start.html"), "my own page");
  EXPECT_EQ(kestro_test::ReadWholeFile(project + "/Config.xml"), config);

  // A new folder gets the default project.
  program = Start({"-extract", root_.path() + "/Fresh"});
  EXPECT_EQ(program->WaitForExit(), 0) << program->Errors();
  EXPECT_TRUE(fs::exists(root_.path() + "/Fresh/Config.xml"));
}

// A folder whose name holds words ("-extract", "-panic") opens as that
// folder; the program runs its project on a display and ends well on
// SIGTERM.
TEST_F(ProgramTest, AFolderWithWordsInItsNameRunsAndSigtermEndsItWell) {
  frame_test::VirtualDisplay display;
  std::string why;
  ASSERT_TRUE(display.Start(&why)) << why;
  ScopedVariable screen("DISPLAY", display.Name());
  ScopedVariable platform("QT_QPA_PLATFORM", std::nullopt);
  // The serial line: a pseudo-terminal, as the default port's device.
  test_support::PtyFarEnd line;
  fs::create_directories(root_.path() + "/hives");
  std::ofstream(root_.path() + "/hives/current-user.registry")
      << "[Software\\Lumivane\\RazurOduzi\\SerialDevices]\n\"COM3\"=sz:\"" << line.path() << "\"\n";

  const std::string project = root_.path() + "/my-extract test-panic";
  const unsigned short port = CopyExample(project);
  auto program = Start({"-path", project});
  const bool up = test_support::WaitUntil([&] { return program->Ended() || ConsoleGreets(port); },
                                          kestro_test::kProcessLimit);
  ASSERT_TRUE(up && !program->Ended()) << "the program never came up: " << program->Errors();
  // It runs the project: no default project was unpacked anywhere.
  EXPECT_FALSE(fs::exists(root_.path() + "/work/test-panic"));
  EXPECT_FALSE(fs::exists(root_.path() + "/work/test-panic\""));

  ASSERT_EQ(::kill(program->Pid(), SIGTERM), 0);
  EXPECT_EQ(program->WaitForExit(), 0) << program->Errors();
}

// The project opened from the command line, or through the desktop's menu
// entry given a folder, is the one that a start without a folder opens
// (the entry started from the menu alone, say); a folder given that holds
// no project leaves it so.
TEST_F(ProgramTest, AProjectOpenedFromTheCommandLineOrTheMenuEntryOpensNextTime) {
  ScopedVariable platform("QT_QPA_PLATFORM", "offscreen");
  ScopedVariable screen("DISPLAY", std::nullopt);
  test_support::PtyFarEnd line;
  fs::create_directories(root_.path() + "/hives");
  std::ofstream(root_.path() + "/hives/current-user.registry")
      << "[Software\\Lumivane\\RazurOduzi\\SerialDevices]\n\"COM3\"=sz:\"" << line.path() << "\"\n";
  const unsigned short first = CopyExample(root_.path() + "/work/First");
  const std::string second = root_.path() + "/Second";
  const unsigned short secondPort = CopyExample(second);

  // Runs the program until `up` holds, then ends it as a user does.
  auto run = [&](const std::vector<std::string>& arguments,
                 const std::function<bool(const std::string&)>& up) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    auto program = Start(arguments);
    const bool cameUp = test_support::WaitUntil([&] { return program->Ended() || up(program->Errors()); },
                                                kestro_test::kProcessLimit);
    EXPECT_TRUE(cameUp && !program->Ended())
        << "the program did not come up as expected: " << program->Errors();
    ::kill(program->Pid(), SIGTERM);
    EXPECT_EQ(program->WaitForExit(), 0) << program->Errors();
  };
  auto consoleOn = [](unsigned short port) {
    return [port](const std::string&) { return ConsoleGreets(port); };
  };
  const std::string stored = root_.path() + "/hives/current-user.registry";

  // A folder relative to where the program starts is stored whole.
  run({"-path", "First"}, consoleOn(first));
  EXPECT_NE(kestro_test::ReadWholeFile(stored).find("\"ProjectPath\"=sz:\"" + root_.path() + "/work/First\""),
            std::string::npos)
      << kestro_test::ReadWholeFile(stored);
  run(EntryArguments(""), consoleOn(first));
  run(EntryArguments(second), consoleOn(secondPort));
  // No project there: said on the terminal, and the stored one stays.
  run({"-path", root_.path() + "/Nothing"},
      [](const std::string& errors) { return errors.find("/Nothing does not exist") != std::string::npos; });
  run(EntryArguments(""), consoleOn(secondPort));
}

}  // namespace
