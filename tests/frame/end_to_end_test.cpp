// The desktop application end to end, on the program's own entry: the
// example project (a copy) started from a command line, offscreen, with the
// registry and the runtime folder in a temporary folder and the network
// port's device a pseudo-terminal. The test drives the running program from
// inside its message loop:
//
//   - the start page loads and the project's scripts' Main run;
//   - the telnet console listens on the port the project configures;
//   - presses on the "All On" and "All Off" buttons, through the runtime
//     view, run the global script's scenes, which send their preset frames
//     with their check bytes out of the line;
//   - a "LogicalLevel" frame written into the line moves the slider gang's
//     first slider (its handle and its level text in the page);
//   - the gang's ProgramPreset hands every slider's level to the global
//     script's ProgramPresetLevel;
//   - "Lumivane_Restart_App" posted by a second program restarts the
//     project exactly once, and the console listens on the project's port
//     again;
//   - the line goes and comes back under another device name: both are
//     logged, and a press meanwhile goes out once it is back;
//   - Exit closes the frame and ends the program.
//
// And the program started as a process of its own: SIGTERM and SIGINT close
// it as its Exit does, with its placement saved.
//
// Time that matters (the button's long click, the line's quiet gaps and
// packet delays) runs on a manual clock that the test moves.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/dispatch_helpers.h"
#include "frame/child_process.h"
#include "frame/frame_test_support.h"
#include "frame/module.h"
#include "frame/registered_messages.h"
#include "objects/network_test_support.h"
#include "platform/base/strings.h"
#include "platform/html/dom/work_counts.h"
#include "platform/kernel/clock.h"
#include "platform/ui/message_loop.h"
#include "startup_test_folder.h"
#include "support/loopback_port.h"
#include "support/wait_until.h"

namespace frame_test {
namespace {

using network_test::Bytes;
using network_test::Frame;
using ::testing::HasSubstr;

// What the program logs, as its UDP log would carry it; any thread.
class Entries {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  size_t Count(const std::string& entry) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(entries_.begin(), entries_.end(), entry));
  }
  size_t CountContaining(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const std::string& e) {
      return e.find(part) != std::string::npos;
    }));
  }
  size_t CountStartingWith(const std::string& start) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [&](const std::string& e) { return e.rfind(start, 0) == 0; }));
  }
  // The CurrentPage entries of the project's page `name`, in whatever form
  // the page engine gives its location.
  size_t PagesShown(const std::string& folder, const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const std::string& e) {
      const std::string end = name + "'/>";
      return e.rfind("<CurrentPage src='", 0) == 0 && e.find(folder) != std::string::npos &&
             e.size() >= end.size() && e.compare(e.size() - end.size(), end.size(), end) == 0;
    }));
  }
  std::vector<std::string> All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

ComPtr<IHTMLElement> ElementById(CMainFrame& frame, const char16_t* id) {
  ComPtr<IHTMLDocument2> document;
  frame.GetCurrentDocument(document.AddressOf());
  return ElementIn(document.Get(), id);
}

std::string InnerText(IHTMLElement* element) {
  ComBSTR text;
  if (!element || FAILED(element->get_innerText(&text))) return {};
  return U8(text.Str());
}

float StyleTop(IHTMLElement* element) {
  ComPtr<IHTMLStyle> style;
  float top = -1;
  if (element && SUCCEEDED(element->get_style(style.AddressOf())) && style) style->get_posTop(&top);
  return top;
}

LONG OffsetTop(IHTMLElement* element) {
  LONG top = -1;
  if (element) element->get_offsetTop(&top);
  return top;
}

// The running page's own script evaluates `code`; its result as text.
std::string EvalOnPage(CMainFrame& frame, const std::u16string& code) {
  ComPtr<IHTMLDocument2> document;
  frame.GetCurrentDocument(document.AddressOf());
  ComPtr<IDispatch> script;
  if (!document || FAILED(document->get_Script(script.AddressOf())) || !script) return "<no page>";
  ComVariant result;
  if (!CallMethodByName1(script.Get(), u"eval", ComVariant(std::u16string_view(code)), &result))
    return "<failed>";
  return U8(VariantText(result));
}

// Whether a client on 127.0.0.1 `port` is greeted by the console's password
// prompt (bounded).
bool ConsoleGreets(USHORT port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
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

void SendMouse(QWidget* widget, QEvent::Type type, QPoint at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton, held,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

// A click on the page's element `id` through the runtime view, as a finger
// gives it.
void Press(CMainFrame& frame, const char16_t* id) {
  QWidget* view = frame.RuntimeView()->widget();
  ASSERT_NE(view, nullptr);
  ComPtr<IHTMLElement> button = ElementById(frame, id);
  ASSERT_TRUE(button);
  const QPoint centre = PageBox(button.Get()).center();
  ASSERT_TRUE(view->rect().contains(centre)) << centre.x() << "," << centre.y();
  SendMouse(view, QEvent::MouseButtonPress, centre);
  SendMouse(view, QEvent::MouseButtonRelease, centre);
}

// The preset frame the example's scene buttons send for area 1, with the
// project's default fade; `presetByte` is the preset less one.
Bytes ScenePreset(BYTE presetByte) {
  return Frame({
      0x1C,        // logical frame
      0x01,        // area 1
      0x64,        // fade 2000 ms in 20 ms units, low byte
      presetByte,  // preset
      0x00,        // fade, high byte
      0x00,        // bank 0
      0xFF,        // join
  });
}

class EndToEndTest : public startup_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    project_ = PrepareProgramRun(root_);
    ASSERT_TRUE(line_.Register());
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    TempFolderTest::TearDown();
  }

  // The program as main runs it; `scenario` runs inside its message loop
  // once the frame is up, and the frame is then closed through its Exit
  // command's message. Answers the program's exit code.
  int RunProgram(const std::function<void(CMainFrame&)>& scenario) {
    return RunAtrivo(project_, scenario, [this](CMainFrame::Options& options) {
      options.logObserver = [entries = entries_](const std::string& entry) { entries->Add(entry); };
    });
  }

  // Pumps the program's loop, moving the clock on (the line's quiet gaps and
  // packet delays run on it), until `condition` holds; bounded in real time.
  bool PumpWithTime(const std::function<bool()>& condition,
                    std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    return test_support::WaitUntil(
        [&] {
          if (condition()) return true;
          clock_.Advance(10);
          platform::ui::PumpUntil(condition, 5);
          return false;
        },
        bound);
  }

  // Whether `frame` came out of the line among whatever else was sent
  // (bounded in real time), with the program's loop and the clock going on
  // meanwhile.
  bool LineSent(const Bytes& frame) {
    return line_.Sees(frame, [&] {
      clock_.Advance(10);
      platform::ui::PumpUntil([] { return false; }, 1);
    });
  }

  std::string project_;
  platform::ManualClock clock_{1000};
  network_test::DeviceFarEnd line_;
  std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

TEST_F(EndToEndTest, TheExampleProjectRunsOnTheLine) {
  platform::ScopedClock useClock(clock_);
  int restartsSeen = -1;
  // The console on a fixed port of the project's configuration.
  const USHORT consolePort = test_support::FreeLoopbackPort();
  ASSERT_NE(consolePort, 0);
  ReplaceInFile(project_ + "/Config.xml", "<TelnetPort Type=\"Integer\">0</TelnetPort>",
                "<TelnetPort Type=\"Integer\">" + std::to_string(consolePort) + "</TelnetPort>");

  const int exitCode = RunProgram([&](CMainFrame& frame) {
    // The start page, with the project's scripts run before it.
    ASSERT_TRUE(
        platform::ui::PumpUntil([&] { return frame.PageChangeCount() >= 1; }, test_support::kLongWaitMs));
    EXPECT_EQ(entries_->Count("<ProjectLoaded name = \"Demo House\"/>"), 1u);
    EXPECT_EQ(entries_->PagesShown(project_, "Start.html"), 1u) << ::testing::PrintToString(entries_->All());
    EXPECT_EQ(entries_->Count("<TextLogEntry>Demo House started</TextLogEntry>"), 1u);
    EXPECT_EQ(entries_->Count("<TextLogEntry>User script ready</TextLogEntry>"), 1u);
    // The console answers on the project's port.
    EXPECT_TRUE(platform::ui::PumpUntil([&] { return frame.Telnet().ListeningPort() == consolePort; },
                                        test_support::kLongWaitMs))
        << "the console listens on " << frame.Telnet().ListeningPort();
    EXPECT_TRUE(ConsoleGreets(consolePort));
    // The program's default is the editor layout: the log pane has it too.
    ASSERT_NE(frame.Layout(), nullptr);
    ASSERT_TRUE(frame.Layout()->IsEditorLayout());
    EXPECT_THAT(U8(frame.Layout()->LogPane().Text()), HasSubstr("LOG START\r\n"));
    EXPECT_THAT(U8(frame.Layout()->LogPane().Text()), HasSubstr("Demo House started\r\n"));

    // Presses on the scene buttons through the runtime view: the global
    // script's AllOn and AllOff send their presets of area 1 with the
    // project's default fade.
    const struct {
      const char16_t* button;
      BYTE presetByte;  // the preset less one
      const char* status;
    } kScenes[] = {
        {u"allOn", 0x00, "All lights on"},    // preset 1
        {u"allOff", 0x03, "All lights off"},  // preset 4
    };
    for (const auto& scene : kScenes) {
      SCOPED_TRACE(U8(scene.button));
      Press(frame, scene.button);
      EXPECT_TRUE(LineSent(ScenePreset(scene.presetByte)));
      EXPECT_EQ(InnerText(ElementById(frame, u"status").Get()), scene.status);
    }

    // Channel 1 of area 1 at level 200 from the line: the first slider's
    // handle moves and its text shows 80 (percent).
    ComPtr<IHTMLElement> handle = ElementById(frame, u"slider_handle_channels_1");
    ComPtr<IHTMLElement> level = ElementById(frame, u"slider_text_channels_1");
    ASSERT_TRUE(handle);
    ASSERT_TRUE(level);
    const float topBefore = StyleTop(handle.Get());
    const LONG offsetBefore = OffsetTop(handle.Get());
    ASSERT_NE(InnerText(level.Get()), "80");
    const Bytes report = Frame({
        0x1C,       // logical frame
        0x01,       // area 1
        0x00,       // channel 1
        0x60,       // level report
        255 - 200,  // level, inverted
        255 - 200,  // current level, inverted
        0xFF,       // join
    });
    // The gang registers on the library's event thread after the page has
    // loaded; a report before that finds no one, so it is repeated.
    bool moved = false;
    for (int attempt = 0; attempt < 20 && !moved; ++attempt) {
      ASSERT_TRUE(line_.Write(report));
      moved = PumpWithTime([&] { return InnerText(level.Get()) == "80"; }, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(moved) << "level text " << InnerText(level.Get());
    EXPECT_NE(StyleTop(handle.Get()), topBefore);
    EXPECT_NE(OffsetTop(handle.Get()), offsetBefore);

    // The gang stores its levels as preset 5: the global script's
    // ProgramPresetLevel hears of each slider with its channel and level.
    EvalOnPage(frame, u"document.getElementById('channels').ProgramPreset('5')");
    EXPECT_EQ(entries_->Count("<TextLogEntry>Preset 5 of area 1: channel 1 at 200</TextLogEntry>"), 1u)
        << ::testing::PrintToString(entries_->All());
    for (const char* channel : {"2", "3", "4"}) {
      EXPECT_EQ(entries_->CountStartingWith(std::string("<TextLogEntry>Preset 5 of area 1: channel ") +
                                            channel + " at "),
                1u)
          << channel;
    }

    // The restart message from another program: once.
    const int pagesBefore = frame.PageChangeCount();
    ASSERT_TRUE(PostRestartFromAnotherProgram());
    ASSERT_TRUE(platform::ui::PumpUntil(
        [&] { return frame.RestartCount() == 1 && frame.PageChangeCount() > pagesBefore; },
        test_support::kLongWaitMs));
    // Nothing more arrives after the one message.
    platform::ui::PumpUntil([] { return false; }, 100);
    restartsSeen = frame.RestartCount();
    EXPECT_EQ(entries_->Count("<AppRestarting>Restarting Application - Restart Called</AppRestarting>"), 1u);
    EXPECT_EQ(entries_->PagesShown(project_, "Start.html"), 2u);
    EXPECT_EQ(entries_->Count("<TextLogEntry>Demo House started</TextLogEntry>"), 2u);
    // The pane began again with the new start.
    EXPECT_EQ(U8(frame.Layout()->LogPane().Text()).rfind("LOG START\r\n", 0), 0u);
    // The restarted console answers on the project's port again.
    EXPECT_TRUE(platform::ui::PumpUntil([&] { return frame.Telnet().ListeningPort() == consolePort; },
                                        test_support::kLongWaitMs))
        << "the console listens on " << frame.Telnet().ListeningPort();
    EXPECT_TRUE(ConsoleGreets(consolePort));

    // The line goes (the adapter pulled out) and comes back under another
    // device name: the log says both, and a press while it is away waits
    // and goes out on the line that came back.
    line_.Hangup();
    ASSERT_TRUE(PumpWithTime([&] { return entries_->CountContaining("the line is lost") == 1; }))
        << ::testing::PrintToString(entries_->All());
    Press(frame, u"allOff");
    EXPECT_EQ(InnerText(ElementById(frame, u"status").Get()), "All lights off");
    ASSERT_TRUE(line_.Replace());
    ASSERT_TRUE(PumpWithTime([&] { return entries_->CountContaining("the line is back") == 1; }))
        << ::testing::PrintToString(entries_->All());
    EXPECT_EQ(entries_->CountContaining("Serial port " + line_.Name() + ": the line is back; 1 frame"), 1u)
        << ::testing::PrintToString(entries_->All());
    EXPECT_TRUE(LineSent(ScenePreset(0x03)));
  });

  // The close routine ran: the frame ended the loop with 1 and left its
  // placement for the next start.
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(restartsSeen, 1);
  EXPECT_NE(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosX", 0xDEAD), 0xDEADu);
  EXPECT_EQ(entries_->Count("<AppCleanup/>"), 2u);
}

// Run only as the program that the test below starts: the program's own
// entry on the project it is given, until something ends it; the process
// ends with the program's exit code, as main would.
TEST(FrameProgramHelper, RunsTheProgram) {
  const char* project = std::getenv("LV_FRAME_TEST_PROGRAM_PROJECT");
  const char* ready = std::getenv("LV_FRAME_TEST_PROGRAM_READY");
  if (!project || !ready) GTEST_SKIP() << "the started program's part";
  // Up once the start page has been shown.
  QObject context;
  QTimer::singleShot(0, &context, [ready] {
    const bool up = platform::ui::PumpUntil(
        [] {
          CMainFrame* frame = CMainFrame::FromWindow(GetMainFrameWindow());
          return frame && frame->PageChangeCount() >= 1;
        },
        test_support::kLongWaitMs);
    // With the page engine's step counts of the UI thread so far.
    const platform::html::WorkCounts& counts = platform::html::ThreadWorkCounts();
    // Written whole before the test can see it: the test reads it as soon
    // as it exists.
    if (up) {
      const std::string written = std::string(ready) + ".part";
      std::ofstream(written) << "up " << counts.nodesVisited << " " << counts.listenersExamined << " "
                             << counts.valuesExamined;
      std::filesystem::rename(written, ready);
    }
  });
  const int exitCode = RunAtrivo(project, nullptr);
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

// A settings file that cannot be read, met while the program reads its
// settings before it has a log, is reported in the program's log once the
// log is there: which file, which line and why.
TEST_F(EndToEndTest, ASettingsFileThatCannotBeReadIsReportedInTheLog) {
  const std::string hive = root_ + "/hives/current-user.registry";
  std::ofstream(hive, std::ios::binary | std::ios::trunc) << "garbage\n";
  EXPECT_EQ(RunProgram([](CMainFrame&) {}), 1);
  EXPECT_EQ(entries_->CountContaining("registry: " + hive + " line 1: malformed value line; moved it to " +
                                      hive + ".corrupt"),
            1u);
}

// The program on a start page of many of the system's buttons sets them
// all up and answers SIGTERM; the steps the page engine takes to get there
// grow with the number of buttons, not with its square (a page of 4000
// buttons took 45 s, deaf to the screen and to SIGTERM meanwhile). The
// program counts its steps (nodes visited by walks of the tree, event
// listeners and cascaded values looked at) until the page is shown; those
// of a page without buttons are taken off.
TEST_F(EndToEndTest, APageOfManyButtonsIsSetUpInStepsInProportionToTheirNumber) {
  struct Steps {
    double nodes = 0, listeners = 0, values = 0;
  };
  auto programSteps = [&](int buttons) {
    std::string page =
        "<html xmlns:lumivane><head><link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"></head>"
        "<body>\n";
    for (int i = 0; i < buttons; ++i) {
      const std::string n = std::to_string(i);
      page += "<lumivane:button id=\"b" + n +
              "\" class=\"glowbuttonlong\" style=\"left:" + std::to_string(i % 700) +
              "px; top:" + std::to_string(i * 7 % 400) + "px;\">Button " + n + "</lumivane:button>\n";
    }
    std::ofstream(project_ + "/Start.html", std::ios::binary | std::ios::trunc) << page << "</body></html>\n";
    const std::string ready = root_ + "/ready-buttons-" + std::to_string(buttons);
    ChildProcess child(StartTestHelper(
        "FrameProgramHelper.RunsTheProgram",
        {"LV_FRAME_TEST_PROGRAM_PROJECT=" + project_, "LV_FRAME_TEST_PROGRAM_READY=" + ready}));
    EXPECT_GT(child.Pid(), 0);
    EXPECT_TRUE(child.WaitForFile(ready, std::chrono::seconds(300)))
        << buttons << " buttons: the program did not come up";
    child.Signal(SIGTERM);
    EXPECT_TRUE(child.WaitForEnd(std::chrono::seconds(120)))
        << buttons << " buttons: SIGTERM did not end the program";
    const int status = child.Status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << buttons << " buttons";
    Steps steps;
    std::string word;
    std::ifstream(ready) >> word >> steps.nodes >> steps.listeners >> steps.values;
    EXPECT_EQ(word, "up") << buttons << " buttons";
    return steps;
  };
  const Steps none = programSteps(0);
  const Steps some = programSteps(500);
  const Steps many = programSteps(2000);
  auto check = [&](const char* what, double Steps::*count) {
    const double fewer = some.*count - none.*count, more = many.*count - none.*count;
    EXPECT_GT(fewer, 0) << what;
    EXPECT_LE(more, 5 * fewer) << what << ": " << fewer << " for 500 buttons, " << more << " for 2000";
  };
  check("nodes visited", &Steps::nodes);
  check("listeners examined", &Steps::listeners);
  check("values examined", &Steps::values);
}

// SIGTERM (a service manager's stop) and SIGINT (Ctrl-C) run the program's
// close routine: it ends well, with its window placement and splitters saved.
TEST_F(EndToEndTest, StopSignalsCloseTheProgramLikeItsExit) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal));
    // A registry of its own for each run, with the line in it.
    const std::string hives = root_ + "/hives-" + std::to_string(signal);
    ::setenv("LUMIVANE_REGISTRY_DIR", hives.c_str(), 1);
    ASSERT_TRUE(line_.Register());
    const std::string ready = root_ + "/ready-" + std::to_string(signal);

    ChildProcess child(StartTestHelper(
        "FrameProgramHelper.RunsTheProgram",
        {"LV_FRAME_TEST_PROGRAM_PROJECT=" + project_, "LV_FRAME_TEST_PROGRAM_READY=" + ready}));
    ASSERT_GT(child.Pid(), 0);
    // The program is up: its start page is shown.
    ASSERT_TRUE(child.WaitForFile(ready)) << "the program did not come up";

    ASSERT_TRUE(child.Signal(signal));
    ASSERT_TRUE(child.WaitForEnd()) << "the program did not end";
    const int status = child.Status();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The close routine saved where the frame was and its splitters (the
    // bar over the log pane: the property pane never showed).
    EXPECT_NE(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosX", 0xDEAD), 0xDEADu);
    EXPECT_NE(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosY", 0xDEAD), 0xDEADu);
    EXPECT_NE(
        ReadRegistryDword(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\Window", u"SplitHorz", 0xDEAD),
        0xDEADu);
  }
}

}  // namespace
}  // namespace frame_test
