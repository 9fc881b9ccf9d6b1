// The main frame's start-up, restart and end, on a real objects library and
// real script engines, with a stand-in browser control.
#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/dispatch_helpers.h"
#include "frame/child_process.h"
#include "frame/frame_test_support.h"
#include "frame/registered_messages.h"
#include "platform/base/strings.h"
#include "platform/kernel/local_bus.h"
#include "platform/kernel/message_queue.h"
#include "platform/ui/message_box.h"
#include "platform/ui/timers.h"
#include "support/wait_until.h"

namespace frame_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST_F(FrameTest, StartsTheProjectInOrder) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  ASSERT_TRUE(frame->IsWindow());
  EXPECT_TRUE(frame->GetGlobal());

  // The status entries of a start, the project's name, the first page.
  const std::string firstPage = "file:\\\\" + project_ + "\\First.html";
  EXPECT_THAT(StatusEntries(),
              ElementsAre("<AppStarting>Starting Application</AppStarting>",
                          "<ProjectLoaded name = \"Demo\"/>", "<CurrentPage src='" + firstPage + "'/>"));
  // The library's calibration, the serial check, then both scripts' Main.
  const std::vector<std::string> lines = TextLines();
  auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const std::string noPort = "Could not open COM Port " + root_ + "/no-such-tty: No such file or directory";
  ASSERT_LT(at("Screen Calibration Skipped"), static_cast<long>(lines.size()));
  ASSERT_LT(at(noPort), static_cast<long>(lines.size())) << ::testing::PrintToString(lines);
  ASSERT_LT(at("global Main 1"), static_cast<long>(lines.size()));
  ASSERT_LT(at("user Main"), static_cast<long>(lines.size()));
  EXPECT_LT(at("Screen Calibration Skipped"), at(noPort));
  EXPECT_LT(at(noPort), at("global Main 1"));
  EXPECT_LT(at("global Main 1"), at("user Main"));

  // The view shows the page that GetFirstPage names, and the page reaches
  // the engines and the read-only view.
  ASSERT_NE(Browser(), nullptr);
  EXPECT_EQ(U8(Browser()->navigations.back()), firstPage);
  EXPECT_EQ(Browser()->AdvisedSinks(), 1u);
  EXPECT_TRUE(Browser()->document->Named(u"Global"));
  EXPECT_TRUE(Browser()->document->Named(u"RazurOduzi"));
  EXPECT_EQ(frame->PageChangeCount(), 1);
  EXPECT_TRUE(frame->PageHooks()->AreDocumentSinksAttached());
  EXPECT_TRUE(frame->PageHooks()->IsAutoLogoutRegistered());
}

TEST_F(FrameTest, AMissingProjectFileShowsABlankPage) {
  WriteProject();
  std::filesystem::remove(std::filesystem::path(project_) / "lumivane/js/global.js");
  ComPtr<CMainFrame> frame = StartFrame();
  ASSERT_TRUE(frame->IsWindow());

  EXPECT_FALSE(frame->GetGlobal());
  EXPECT_TRUE(HasTextLine("The project cannot be loaded: its file " + project_ +
                          "/lumivane/js/global.js cannot be read (No such file or directory). Start atrivo "
                          "with -path FOLDER, the folder of a project."))
      << ::testing::PrintToString(TextLines());
  EXPECT_THAT(StatusEntries(), ElementsAre("<AppStarting>Starting Application</AppStarting>",
                                           "<ProjectNotFound name = \"Default Project Name\"/>",
                                           "<CurrentPage src='about:blank'/>"));
  EXPECT_EQ(U8(Browser()->navigations.back()), "about:blank");
  // A page from nowhere gets no objects library.
  EXPECT_FALSE(Browser()->document->Named(u"RazurOduzi"));
}

// A project folder that is missing or empty says so, with the path as the
// system writes it, and says what to do where the reader can: in the
// editor, make or open a project through the File menu; with no project at
// all the title says so too.
TEST_F(FrameTest, AMissingOrEmptyProjectFolderIsNamedWithWhatToDo) {
  const std::string inEditor =
      " Make a new project with File > Create New Project..., or open one with File > Open Existing "
      "Project...";
  const std::string inRuntime = " Start atrivo with -path FOLDER, the folder of a project.";
  const struct {
    const char* what;
    std::function<void()> make;
    bool editor;
    std::string line;
    std::string title;  // in the editor layout
  } cases[] = {
      {"missing", [] {}, true,
       "The project cannot be loaded: the folder " + project_ + " does not exist." + inEditor,
       "Project - Zovivovezov (" + project_ + ")"},
      {"empty", [&] { std::filesystem::create_directories(project_); }, false,
       "The project cannot be loaded: the folder " + project_ + " is empty." + inRuntime, ""},
      {"a file", [&] { std::ofstream(project_) << "x"; }, false,
       "The project cannot be loaded: " + project_ + " is no folder." + inRuntime, ""},
      {"none at all", [&] { projectFolder_.clear(); }, true, "No project is open." + inEditor,
       "No project - Zovivovezov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(project_);
    c.make();
    entries_->clear();
    ComPtr<CMainFrame> frame = MakeFrame();
    frame->SetEditorLayout(c.editor);
    ASSERT_TRUE(frame->Create());
    EXPECT_FALSE(frame->GetGlobal());
    EXPECT_TRUE(HasTextLine(c.line)) << ::testing::PrintToString(TextLines());
    if (c.editor) {
      EXPECT_EQ(frame->Window()->widget()->windowTitle().toStdString(), c.title);
    }
    frame->Shutdown();
  }
}

TEST_F(FrameTest, PanicModeRunsNoScripts) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame(/*panic=*/true);
  ASSERT_TRUE(frame->IsWindow());

  // The library still runs; the project's scripts do not, and the log
  // says why.
  EXPECT_TRUE(frame->GetGlobal());
  EXPECT_FALSE(HasTextLine("global Main 1"));
  EXPECT_TRUE(
      HasTextLine("Panic mode (-panic on the command line): the project's scripts do not run, and the error "
                  "page is shown"));
  EXPECT_THAT(StatusEntries(),
              ElementsAre("<AppStarting>Starting Application</AppStarting>",
                          "<ProjectLoaded name = \"Demo\"/>", "<CurrentPage src='about:blank'/>"));
  EXPECT_EQ(U8(Browser()->navigations.back()), "about:blank");
}

TEST_F(FrameTest, RestartStartsTheProjectAgainInTheSameWindow) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  const platform::HWND window = frame->hwnd();
  ComPtr<IGlobal> first = frame->GetGlobal();
  entries_->clear();

  // Restart from script is posted: the engine that asks is still running.
  ASSERT_EQ(frame->Restart(), S_OK);
  EXPECT_EQ(frame->RestartCount(), 0);
  ASSERT_TRUE(PumpUntil([&] { return frame->RestartCount() == 1; }));

  EXPECT_EQ(frame->hwnd(), window);
  EXPECT_TRUE(frame->GetGlobal());
  EXPECT_NE(frame->GetGlobal().Get(), first.Get());
  const std::string firstPage = "file:\\\\" + project_ + "\\First.html";
  EXPECT_THAT(StatusEntries(),
              ElementsAre("<AppRestarting>Restarting Application - Restart Called</AppRestarting>",
                          "<AppCleanup/>", "<AppStarting>Starting Application</AppStarting>",
                          "<ProjectLoaded name = \"Demo\"/>", "<CurrentPage src='" + firstPage + "'/>"));
  // The scripts are new engines: their state starts again.
  EXPECT_TRUE(HasTextLine("global Main 1"));
  EXPECT_EQ(frame->PageChangeCount(), 2);
  EXPECT_EQ(Browser()->AdvisedSinks(), 1u);
}

// Restarts asked for before one has run are that one, as navigations
// are, whoever asks: a page that called Restart a thousand times queued a
// thousand, and the close waited behind them all.
TEST_F(FrameTest, RestartsAskedForBeforeOneRunsAreOne) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(frame->Restart(), S_OK);
    RequestRestartApp();  // the objects library's (the network's restart command)
  }
  ASSERT_TRUE(PumpUntil([&] { return frame->RestartCount() == 1; }));
  platform::ui::PumpUntil([] { return false; }, 50);
  EXPECT_EQ(frame->RestartCount(), 1);
  // One asked for once it has run is the next.
  ASSERT_EQ(frame->Restart(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return frame->RestartCount() == 2; }));
}

TEST_F(FrameTest, KillAppEndsTheLoopWithExitCodeOne) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  ASSERT_TRUE(platform::ui::PostMessage(frame->hwnd(), Lumivane_KillApp, 0, 0));
  EXPECT_EQ(platform::ui::MessageLoop::Current()->Run(), 1);
  // At once: the close routine did not run, so no placement was stored.
  EXPECT_TRUE(frame->IsWindow());
  EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosX", 12345), 12345u);
}

TEST_F(FrameTest, ShutdownNicelyClosesTheWindowAndEndsTheLoop) {
  // Without a project too.
  ComPtr<CMainFrame> frame = StartFrame();
  ASSERT_TRUE(platform::ui::PostMessage(frame->hwnd(), Lumivane_Shutdown_Nicely, 0, 0));
  EXPECT_EQ(platform::ui::MessageLoop::Current()->Run(), 1);
  EXPECT_FALSE(frame->IsWindow());
  EXPECT_NE(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosX", 12345), 12345u);
}

TEST_F(FrameTest, TheMemoryTimerRunsTheWatch) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  entries_->clear();
  platform::LRESULT result = 0;
  EXPECT_TRUE(frame->ProcessWindowMessage(platform::WM_TIMER, kMemoryTimerId, 0, result));
  EXPECT_EQ(result, 1);
  const std::vector<std::string> entries = StatusEntries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_THAT(entries[0], HasSubstr("<MemoryEntry inUse="));
  EXPECT_EQ(entries[1], "<PageChangeCount val=\"1\"/>");
}

TEST_F(FrameTest, TheExampleProjectStarts) {
  // A copy, so that nothing of the start touches the example itself.
  std::filesystem::remove_all(project_);
  std::filesystem::copy(LV_EXAMPLES_DIR "/demo", project_, std::filesystem::copy_options::recursive);
  ComPtr<CMainFrame> frame = StartFrame();
  ASSERT_TRUE(frame->GetGlobal());
  const std::string start = "file:\\\\" + project_ + "\\Start.html";
  EXPECT_THAT(StatusEntries(),
              ElementsAre("<AppStarting>Starting Application</AppStarting>",
                          "<ProjectLoaded name = \"Demo House\"/>", "<CurrentPage src='" + start + "'/>"));
  // Configuration, locale, schedules, holidays and users read; both scripts ran.
  EXPECT_FALSE(HasTextLine("Schedules not loaded. Missing or invalid locale file."));
  EXPECT_TRUE(HasTextLine("Demo House started"));
  EXPECT_TRUE(HasTextLine("User script ready"));
  ComVariant port = frame->GetConfigValue(u"TelnetPort", VT_I4);
  EXPECT_EQ(port.vt, VT_I4);
  for (const char16_t* name : {u"KeypadFile", u"MessengerFile", u"SafePage", u"PanelType", u"GlobalScript"}) {
    EXPECT_EQ(frame->GetConfigValue(name, VT_BSTR).vt, VT_BSTR) << platform::ToUtf8(name);
  }
  for (const char* page : {"Start.html", "Keypad.html", "Message.html", "Safe.html", "style.css"}) {
    EXPECT_TRUE(FileExists(page)) << page;
  }
}

TEST_F(FrameTest, TakingAProjectFolderUpgradesItsPagesToUtf8) {
  WriteProject();
  // Two pages in UTF-16, one already in UTF-8.
  const std::string utf16("\xFF\xFE<\0p\0>\0", 8);
  WriteFile("Old.html", utf16);
  WriteFile("Rooms/Older.htm", utf16);
  WriteFile("New.html", "\xEF\xBB\xBF<p>");
  ComPtr<CMainFrame> frame = MakeFrame();
  EXPECT_TRUE(HasTextLine("Upgraded to UTF8 a total of 2 files"));
  entries_->clear();
  // Nothing left to upgrade: nothing is logged.
  frame->SetProjectPath(projectFolder_);
  EXPECT_TRUE(TextLines().empty());
}

TEST_F(FrameTest, OpeningAProjectStoresItAndRestarts) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  frame->OpenProject(projectFolder_);
  EXPECT_EQ(frame->RestartCount(), 1);
  EXPECT_EQ(U8(ReadRegistryText(HKEY_CURRENT_USER, kAppSettingsKey, u"ProjectPath", u"")), project_);
  EXPECT_EQ(StatusEntries().back(), "<CurrentPage src='file:\\\\" + project_ + "\\First.html'/>");
}

TEST_F(FrameTest, EditorCommandsWithoutTheirPartSaySo) {
  WriteProject();
  ComPtr<CMainFrame> frame = MakeFrame();
  frame->SetEditorLayout(true);
  ASSERT_TRUE(frame->Create());
  std::vector<std::u16string> boxes;
  auto previous = platform::ui::SetMessageBoxHandler(
      [&](platform::HWND, std::u16string_view text, std::u16string_view, UINT) {
        // Not the one that says the project's serial line is not there.
        if (text.find(u"Could not open COM Port") != 0) boxes.emplace_back(text);
        return platform::ui::IDOK;
      });
  platform::LRESULT result = 0;
  // A command that neither the frame nor the page editor takes says it is
  // not there (the menus' own commands all have their parts now: Set Comm
  // Port and Deploy run their dialogs, device_link_commands_test.cpp).
  constexpr UINT kCommandOfNoPart = 0xE7F0;
  EXPECT_TRUE(frame->ProcessWindowMessage(platform::WM_COMMAND, kCommandOfNoPart, 0, result));
  // Accepted and ignored.
  EXPECT_TRUE(frame->ProcessWindowMessage(platform::WM_COMMAND, ID_FILE_IGNORED, 0, result));
  platform::ui::SetMessageBoxHandler(previous);
  ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(TextLines());
  EXPECT_THAT(U8(boxes[0]), HasSubstr("is not available in this version"));
  // Restart is there.
  EXPECT_TRUE(frame->ProcessWindowMessage(platform::WM_COMMAND, ID_FILE_RESTART, 0, result));
  ASSERT_TRUE(PumpUntil([&] { return frame->RestartCount() == 1; }));
}

// ---- From another program ----

// Run only as the second program of the test below: posts the restart on
// the bus of the folder it is given.
TEST(FrameBusHelper, PostRestart) {
  const char* times = std::getenv("LV_FRAME_TEST_POST_RESTART");
  if (!times) GTEST_SKIP() << "the second program's part";
  for (int i = std::atoi(times); i > 0; --i) {
    // A listener still busy with the one before skips a packet.
    std::string error;
    ASSERT_TRUE(test_support::WaitUntil([&] {
      return platform::BroadcastMessage(u"Lumivane_Restart_App", 0, 0, &error) == 1;
    })) << error;
  }
}

TEST_F(FrameTest, RestartFromAnotherProgramRestartsOnce) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  entries_->clear();

  // The test program itself is the second program; what it asks for
  // before the restart runs is one restart.
  const unsigned before = frame->BusStats().delivered;
  ASSERT_TRUE(PostRestartFromAnotherProgram(50));
  ASSERT_TRUE(test_support::WaitUntil([&] { return frame->BusStats().delivered == before + 50; }));

  ASSERT_TRUE(PumpUntil([&] { return frame->RestartCount() == 1; }));
  // Once: nothing more arrives.
  platform::ui::PumpUntil([] { return false; }, 50);
  EXPECT_EQ(frame->RestartCount(), 1);
  EXPECT_EQ(StatusEntries().front(),
            "<AppRestarting>Restarting Application - Restart Called</AppRestarting>");
}

// A settings file that cannot be read while the frame is up is named, with
// its line and what is wrong, in the program's log, not only on standard
// error.
TEST_F(FrameTest, AnUnreadableSettingsFileIsLogged) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartFrame();
  const std::string hive = root_ + "/hives/current-user.registry";
  std::ofstream(hive, std::ios::binary | std::ios::trunc) << "[Software]\n\"a\"=dword:\n";
  ReadRegistryDword(HKEY_CURRENT_USER, u"Software", u"a", 0);
  const std::vector<std::string> lines = TextLines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& line) {
                           return line.find(hive + " line 2: malformed value line") != std::string::npos;
                         }),
            lines.end())
      << ::testing::PrintToString(lines);
}

// Run only as the second program of the test below. A settings line from
// another thread is on its way to the log pane, which waits for this (the
// UI) thread, when the frame shuts down: the line is logged and the
// shutdown ends.
class FrameLogHelper : public FrameTest {};

TEST_F(FrameLogHelper, ShutsDownWhileALineWaitsForThePane) {
  if (!std::getenv("LV_FRAME_TEST_LOG_AT_SHUTDOWN")) GTEST_SKIP() << "the second program's part";
  WriteProject();
  ComPtr<CMainFrame> frame = MakeFrame();
  frame->SetEditorLayout(true);  // the layout with the log pane
  ASSERT_TRUE(frame->Create());
  platform::RunQueueTasks();
  const std::string hive = root_ + "/hives/current-user.registry";
  std::ofstream(hive, std::ios::binary | std::ios::trunc) << "[Software]\n\"a\"=dword:\n";
  std::thread reader([] { ReadRegistryDword(HKEY_CURRENT_USER, u"Software", u"a", 0); });
  // The line has reached the pane, which has asked this thread for its turn.
  const int tasks = platform::GetQueueTaskFd();
  const bool waiting = test_support::WaitUntil([&] {
    pollfd entry{tasks, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
  });
  frame->Shutdown();
  reader.join();
  ASSERT_TRUE(waiting);
  const std::vector<std::string> lines = TextLines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& line) {
                           return line.find(hive + " line 2: malformed value line") != std::string::npos;
                         }),
            lines.end())
      << ::testing::PrintToString(lines);
}

TEST_F(FrameTest, ShutdownLogsALineOnItsWayFromAnotherThread) {
  ChildProcess child(StartTestHelper("FrameLogHelper.ShutsDownWhileALineWaitsForThePane",
                                     {"LV_FRAME_TEST_LOG_AT_SHUTDOWN=1"}));
  ASSERT_GT(child.Pid(), 0);
  ASSERT_TRUE(child.WaitForEnd()) << "the frame's shutdown hung";
  const int status = child.Status();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace frame_test
