// The desktop application end to end, on the program's own entry: the
// example project (a copy) started from a command line, offscreen, with the
// registry and the runtime folder in a temporary folder and the network
// port's device a pseudo-terminal. The test drives the running program from
// inside its message loop:
//
//   - the start page loads and the global script's Main runs;
//   - a press on the "All On" button, through the runtime view, sends its
//     preset frame with its check byte out of the line;
//   - a "LogicalLevel" frame written into the line moves the slider gang's
//     first slider (its handle and its level text in the page);
//   - "Lumivane_Restart_App" posted by a second program restarts the
//     project exactly once;
//   - Exit closes the frame and ends the program.
//
// Time that matters (the button's long click, the line's quiet gaps and
// packet delays) runs on a manual clock that the test moves.
#if defined(LV_HAVE_HTML_HOST)

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "frame/frame_test_support.h"
#include "frame/module.h"
#include "frame/registered_messages.h"
#include "objects/network_test_support.h"
#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "platform/ui/message_loop.h"
#include "startup_test_folder.h"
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
  auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document.Get());
  ComPtr<IHTMLElement> element;
  if (document3) document3->getElementById(ComBSTR(id), element.AddressOf());
  return element;
}

std::string InnerText(IHTMLElement* element) {
  ComBSTR text;
  if (!element || FAILED(element->get_innerText(&text))) return {};
  return U8(text.Str());
}

// The element's box in the page's (and the view's) pixels.
QRect PageBox(IHTMLElement* element) {
  LONG width = 0;
  LONG height = 0;
  element->get_offsetWidth(&width);
  element->get_offsetHeight(&height);
  QPoint at;
  for (ComPtr<IHTMLElement> e(element); e;) {
    LONG left = 0;
    LONG top = 0;
    e->get_offsetLeft(&left);
    e->get_offsetTop(&top);
    at += QPoint(left, top);
    ComPtr<IHTMLElement> parent;
    e->get_offsetParent(parent.AddressOf());
    e = parent;
  }
  return QRect(at, QSize(width, height));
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

void SendMouse(QWidget* widget, QEvent::Type type, QPoint at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton, held,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

class EndToEndTest : public startup_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    project_ = root_ + "/Demo House";
    std::filesystem::copy(LV_EXAMPLES_DIR "/demo", project_, std::filesystem::copy_options::recursive);
    // The console on a port of its own, so that runs side by side never meet.
    ReplaceInFile(project_ + "/Config.xml", "<TelnetPort Type=\"Integer\">2323</TelnetPort>",
                  "<TelnetPort Type=\"Integer\">0</TelnetPort>");
    const std::string runtime = root_ + "/run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ASSERT_TRUE(line_.Register());
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    TempFolderTest::TearDown();
  }

  static void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    std::string s = text.str();
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << s;
  }

  // The program as main runs it; `scenario` runs inside its message loop
  // once the frame is up, and the frame is then closed through its Exit
  // command's message. Answers the program's exit code.
  int RunProgram(const std::function<void(CMainFrame&)>& scenario) {
    QObject context;
    QTimer::singleShot(0, &context, [&] { Drive(scenario); });
    std::string path = project_;
    std::vector<char*> argv = {const_cast<char*>("atrivo"), const_cast<char*>("-path"), path.data(), nullptr};
    return AtrivoMain(3, argv.data(), [this](CMainFrame::Options& options) {
      CSocketAddress loopback;
      loopback.Set(127, 0, 0, 1, 0);
      options.telnet.listenAddress = loopback;
      options.logObserver = [entries = entries_](const std::string& entry) { entries->Add(entry); };
    });
  }

  void Drive(const std::function<void(CMainFrame&)>& scenario) {
    CMainFrame* frame = nullptr;
    const bool up = platform::ui::PumpUntil(
        [&] {
          frame = CMainFrame::FromWindow(GetMainFrameWindow());
          return frame != nullptr;
        },
        test_support::kLongWaitMs);
    if (!up) {
      ADD_FAILURE() << "the frame did not come up";
      platform::PostQuitMessage(2);
      return;
    }
    const platform::HWND window = frame->hwnd();
    scenario(*frame);
    // The Exit command: WM_CLOSE, the close routine, the end of the loop.
    platform::ui::PostMessage(window, platform::WM_CLOSE, 0, 0);
  }

  // Pumps the program's loop, moving the clock on (the line's quiet gaps and
  // packet delays run on it), until `condition` holds; bounded in real time.
  bool PumpWithTime(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      clock_.Advance(10);
      platform::ui::PumpUntil(condition, 5);
    }
    return true;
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

  const int exitCode = RunProgram([&](CMainFrame& frame) {
    // 1. The start page, with the project's scripts run before it.
    ASSERT_TRUE(
        platform::ui::PumpUntil([&] { return frame.PageChangeCount() >= 1; }, test_support::kLongWaitMs));
    EXPECT_EQ(entries_->Count("<ProjectLoaded name = \"Demo House\"/>"), 1u);
    EXPECT_EQ(entries_->PagesShown(project_, "Start.html"), 1u) << ::testing::PrintToString(entries_->All());
    EXPECT_EQ(entries_->Count("<TextLogEntry>Demo House started</TextLogEntry>"), 1u);
    // The program's default is the editor layout: the log pane has it too.
    ASSERT_NE(frame.Layout(), nullptr);
    ASSERT_TRUE(frame.Layout()->IsEditorLayout());
    EXPECT_THAT(U8(frame.Layout()->LogPane().Text()), HasSubstr("LOG START\r\n"));
    EXPECT_THAT(U8(frame.Layout()->LogPane().Text()), HasSubstr("Demo House started\r\n"));

    // 2. A press on "All On" through the runtime view: the global script's
    // AllOn sends preset 1 of area 1 with the project's default fade.
    ComPtr<IHTMLElement> button = ElementById(frame, u"allOn");
    ASSERT_TRUE(button);
    QWidget* view = frame.RuntimeView()->widget();
    ASSERT_NE(view, nullptr);
    const QPoint centre = PageBox(button.Get()).center();
    ASSERT_TRUE(view->rect().contains(centre)) << centre.x() << "," << centre.y();
    SendMouse(view, QEvent::MouseButtonPress, centre);
    SendMouse(view, QEvent::MouseButtonRelease, centre);
    const Bytes preset = Frame({
        0x1C,  // logical frame
        0x01,  // area 1
        0x64,  // fade 2000 ms in 20 ms units, low byte
        0x00,  // preset 1
        0x00,  // fade, high byte
        0x00,  // bank 0
        0xFF,  // join
    });
    EXPECT_TRUE(LineSent(preset));
    EXPECT_EQ(InnerText(ElementById(frame, u"status").Get()), "All lights on");

    // 3. Channel 1 of area 1 at level 200 from the line: the first slider's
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
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      moved = PumpWithTime([&] {
                return InnerText(level.Get()) == "80" || std::chrono::steady_clock::now() > until;
              }) &&
              InnerText(level.Get()) == "80";
    }
    ASSERT_TRUE(moved) << "level text " << InnerText(level.Get());
    EXPECT_NE(StyleTop(handle.Get()), topBefore);
    EXPECT_NE(OffsetTop(handle.Get()), offsetBefore);

    // 4. The restart message from another program: once.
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
  });

  // The close routine ran: the frame ended the loop with 1 and left its
  // placement for the next start.
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(restartsSeen, 1);
  EXPECT_NE(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosX", 0xDEAD), 0xDEADu);
  EXPECT_EQ(entries_->Count("<AppCleanup/>"), 2u);
}

}  // namespace
}  // namespace frame_test

#endif  // LV_HAVE_HTML_HOST
