// The program asked to close or restart while a box or dialog is open, on
// a virtual display (Xvfb), where boxes and dialogs really run their loops:
// the program started as a process of its own (this test program's helper
// running the program's entry) opens one of each kind (the serial port's
// message box at start-up, the About dialog, the folder chooser, the
// editor's file dialog, the colour dialog), and then gets SIGTERM, SIGINT,
// the Exit command or a restart. Each box ends, and the program ends well
// (a box on the stack was deleted with its window: munmap_chunk, exit 134)
// or restarts and goes on.
//
// And the editor with unsaved changes: SIGTERM asks nobody (a prompt would
// wait for ever), keeps the page as a recovery copy beside it, logs where,
// and ends; the page itself is untouched.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "frame/desktop/editor_hosting.h"
#include "frame/frame_test_support.h"
#include "frame/module.h"
#include "frame/program_on_display.h"
#include "frame/registered_messages.h"
#include "frame/resources.h"
#include "objects/network_test_support.h"
#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_loop.h"
#include "properties/view/property_dialogs.h"
#include "startup_test_folder.h"
#include "support/wait_until.h"

namespace frame_test {
namespace {

std::string ReadText(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// The program's start (up to its box or its edited page) and its end, on a
// loaded machine: a bound for a hang alone.
constexpr DWORD kStartMs = 120000;

enum class Ask { kSigterm, kSigint, kSighup, kExit, kRestart };

const char* AskName(Ask ask) {
  switch (ask) {
    case Ask::kSigterm:
      return "sigterm";
    case Ask::kSigint:
      return "sigint";
    case Ask::kSighup:
      return "sighup";
    case Ask::kExit:
      return "exit";
    case Ask::kRestart:
      return "restart";
  }
  return "";
}

class ModalCloseTest : public ProgramOnDisplayTest {
 protected:
  struct Run {
    bool ended = false;
    int status = 0;
    std::string log;
  };

  // Starts the program with a box of `kind` open (or the editor's unsaved
  // page), asks it with `ask` once the box is up, and waits for its end.
  Run RunWithBoxOpen(const std::string& kind, Ask ask, const std::string& tag) {
    Run run;
    // A registry of its own for each run; the serial line is a pty, but
    // for the message box the port's device cannot be opened.
    const std::string hives = root_ + "/hives-" + tag;
    ::setenv("LUMIVANE_REGISTRY_DIR", hives.c_str(), 1);
    network_test::DeviceFarEnd line;
    if (kind == "messagebox") {
      EXPECT_TRUE(platform::WriteRegistryString(HKEY_CURRENT_USER, kSerialDevicesKey, u"COM3",
                                                u"/nonexistent/lumivane-tty"));
    } else {
      EXPECT_TRUE(line.Register());
    }
    const std::string ready = root_ + "/ready-" + tag;
    const std::string restarted = root_ + "/restarted-" + tag;
    const std::string log = root_ + "/log-" + tag;
    ChildProcess child(StartTestHelper(
        "FrameModalHelper.RunsTheProgramWithABoxOpen",
        {"LV_MODAL_PROJECT=" + project_, "LV_MODAL_KIND=" + kind, std::string("LV_MODAL_ASK=") + AskName(ask),
         "LV_MODAL_READY=" + ready, "LV_MODAL_RESTARTED=" + restarted, "LV_MODAL_LOG=" + log,
         "DISPLAY=" + display_->Name(), "LV_FRAME_TEST_PLATFORM=xcb",
         // Qt keeps its file dialog's history in the user's settings: the
         // test's own folder takes them, not the user's.
         "XDG_CONFIG_HOME=" + root_ + "/config-" + tag}));
    EXPECT_GT(child.Pid(), 0);
    if (child.Pid() <= 0) return run;
    const bool up = child.WaitForFile(ready, std::chrono::milliseconds(kStartMs));
    EXPECT_TRUE(up) << kind << ": the box never came up";
    if (up) {
      if (ask == Ask::kSigterm) child.Signal(SIGTERM);
      if (ask == Ask::kSigint) child.Signal(SIGINT);
      if (ask == Ask::kSighup) child.Signal(SIGHUP);
    }
    run.ended = child.WaitForEnd(std::chrono::milliseconds(kStartMs));
    run.status = child.Status();
    if (!run.ended) ADD_FAILURE() << kind << ": the program did not end";
    if (ask == Ask::kRestart) {
      EXPECT_TRUE(std::filesystem::exists(restarted)) << kind << ": no restart";
    }
    run.log = ReadText(log);
    ::unsetenv("LUMIVANE_REGISTRY_DIR");
    return run;
  }
};

// Each kind of box and dialog, asked each way to close: the program ends
// well (a signal: exit code 0; the Exit command and the close after a
// restart: the frame's 1).
TEST_F(ModalCloseTest, EveryBoxAndDialogEndsWhenTheProgramIsAskedToClose) {
  const struct {
    const char* kind;
    Ask ask;
  } cases[] = {
      {"messagebox", Ask::kSigterm}, {"messagebox", Ask::kSigint}, {"messagebox", Ask::kExit},
      {"messagebox", Ask::kRestart}, {"dialog", Ask::kSigterm},    {"dialog", Ask::kExit},
      {"dialog", Ask::kRestart},     {"folder", Ask::kSigterm},    {"file", Ask::kSigint},
      {"colour", Ask::kSigterm},     {"messagebox", Ask::kSighup},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + AskName(c.ask));
    const Run run = RunWithBoxOpen(c.kind, c.ask, std::to_string(n++));
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(WIFEXITED(run.status))
        << "ended by signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0);
    const bool signal = c.ask == Ask::kSigterm || c.ask == Ask::kSigint || c.ask == Ask::kSighup;
    EXPECT_EQ(WEXITSTATUS(run.status), signal ? 0 : 1);
  }
}

// SIGTERM with unsaved changes in the editor: no Save / Lose Changes
// prompt; the page as edited is kept beside its file under a name that
// says so, the log says where, the page's file stays as it was, and the
// program ends well. SIGHUP (the terminal the program was started from
// closes) is the same request: it ended the program on the spot, and the
// changes were lost.
TEST_F(ModalCloseTest, ASignalKeepsUnsavedChangesAsARecoveryCopyAndEnds) {
  const Ask asks[] = {Ask::kSigterm, Ask::kSighup};
  const std::string page = project_ + "/Start.html";
  const std::string before = ReadText(page);
  for (const Ask ask : asks) {
    SCOPED_TRACE(AskName(ask));
    const Run run = RunWithBoxOpen("edit", ask, std::string("edit-") + AskName(ask));
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(WIFEXITED(run.status))
        << "ended by signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0);
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    const std::string copy = project_ + "/Start.recovered.html";
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_NE(ReadText(copy).find("Button_0001"), std::string::npos);  // the button inserted in the editor
    EXPECT_EQ(ReadText(page), before);
    EXPECT_NE(run.log.find("The page's unsaved changes were kept in " + copy), std::string::npos) << run.log;
    std::filesystem::remove(copy);
  }
}

// ---------------------------------------------------------------- the program's side

void AppendLine(const std::string& path, const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::ofstream(path, std::ios::binary | std::ios::app) << line << "\n";
}

// Opens the box of `kind` in the running program, as its user would (the
// message box opens by itself at start-up).
void OpenBox(CMainFrame& frame, const std::string& kind) {
  const platform::HWND window = frame.hwnd();
  auto command = [window](UINT id) { platform::ui::PostMessage(window, platform::WM_COMMAND, id, 0); };
  if (kind == "dialog") command(ID_APP_ABOUT);
  if (kind == "folder") command(ID_FILE_OPENPROJECT);
  if (kind == "colour") {
    QTimer::singleShot(0, qApp, [] {
      unsigned long rgb = 0x808080;
      properties::view::ChooseColour(&rgb);
    });
  }
  if (kind == "file" || kind == "edit") {
    CFrameEditor* editor = frame.Editor();
    if (!editor) return;
    platform::ui::SendMessage(window, platform::WM_COMMAND, ID_EDIT_EDITMODE, 0);
    platform::ui::PumpUntil([&] { return editor->PagePath().find(u"Start.html") != std::u16string::npos; },
                            kStartMs);
    if (kind == "file") command(ID_FILE_OPEN);
    if (kind == "edit") platform::ui::SendMessage(window, platform::WM_COMMAND, ID_INSERT_BUTTON, 0);
  }
}

TEST(FrameModalHelper, RunsTheProgramWithABoxOpen) {
  const char* project = std::getenv("LV_MODAL_PROJECT");
  if (!project) GTEST_SKIP() << "the started program's part";
  const std::string kind = std::getenv("LV_MODAL_KIND");
  const std::string ask = std::getenv("LV_MODAL_ASK");
  const std::string ready = std::getenv("LV_MODAL_READY");
  const std::string restarted = std::getenv("LV_MODAL_RESTARTED");
  const std::string log = std::getenv("LV_MODAL_LOG");

  QObject context;
  QTimer::singleShot(0, &context, [&] {
    // Once the box is up (or, for the editor, its page changed): ready, and
    // the program asked from inside when the question is no signal. The
    // watch starts before the wait for the first page: the message box
    // opens by itself at start-up, and when it opens inside that wait its
    // own loop holds the wait until the box is closed.
    auto* watch = new QTimer(&context);
    watch->start(20);
    QObject::connect(watch, &QTimer::timeout, [=] {
      static platform::HWND window = nullptr;
      if (!window) {
        CMainFrame* first = CMainFrame::FromWindow(GetMainFrameWindow());
        if (!first) return;
        window = first->hwnd();
      }
      CMainFrame* running = CMainFrame::FromWindow(window);
      if (!running) return;
      static bool told = false;
      const bool up = kind == "edit" ? running->Editor() && running->Editor()->IsModified()
                                     : QApplication::activeModalWidget() != nullptr;
      if (!told && up) {
        told = true;
        std::ofstream(ready) << "up";
        if (ask == "exit") platform::ui::PostMessage(window, platform::WM_COMMAND, ID_APP_EXIT, 0);
        if (ask == "restart") platform::ui::PostMessage(window, Lumivane_Restart_App, 0, 0);
      }
      static bool closing = false;
      if (told && ask == "restart" && running->RestartCount() >= 1 && !closing) {
        closing = true;
        std::ofstream(restarted) << "restarted";
        platform::ui::PostMessage(window, platform::WM_CLOSE, 0, 0);
      }
    });
    CMainFrame* frame = nullptr;
    platform::ui::PumpUntil(
        [&] {
          frame = CMainFrame::FromWindow(GetMainFrameWindow());
          return frame && frame->PageChangeCount() >= 1;
        },
        kStartMs);
    if (!frame) return;
    OpenBox(*frame, kind);
  });
  std::string path = project;
  std::vector<char*> argv = {const_cast<char*>("atrivo"), const_cast<char*>("-path"), path.data(), nullptr};
  const int exitCode = AtrivoMain(3, argv.data(), [&log](CMainFrame::Options& options) {
    CSocketAddress loopback;
    loopback.Set(127, 0, 0, 1, 0);
    options.telnet.listenAddress = loopback;
    options.telnet.startDelayMs = 0;
    options.logObserver = [log](const std::string& entry) { AppendLine(log, entry); };
  });
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace
}  // namespace frame_test
