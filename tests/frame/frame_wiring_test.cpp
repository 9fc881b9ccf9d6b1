// The main frame with its layouts and window pieces: what each layout
// shows, the log pane, the frame's size around the panel, the message
// filter and the commands, the About box, the on-screen keyboard and the
// close routine.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <atomic>
#include <fstream>
#include <thread>

#include "frame/desktop/editor_hosting.h"
#include "frame/frame_test_support.h"
#include "frame/resources.h"
#include "platform/base/strings.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screen.h"
#include "support/wait_until.h"

namespace frame_test {
namespace {

using ::testing::HasSubstr;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A key as a person types it on the frame's window: it passes the thread's
// message filters first.
void PressAndReleaseKey(QWidget* w, int key, Qt::KeyboardModifiers modifiers) {
  QKeyEvent down(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(w, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(w, &up);
}

class FrameWiringTest : public FrameTest {
 protected:
  void TearDown() override {
    platform::ui::SetMessageBoxHandler(previousBoxes_);
    platform::ui::SetDialogHook(nullptr);
    FrameTest::TearDown();
  }

  ComPtr<CMainFrame> StartInLayout(bool editor) {
    ComPtr<CMainFrame> frame = MakeFrame();
    frame->SetEditorLayout(editor);
    EXPECT_TRUE(frame->Create());
    return frame;
  }

  // Message boxes are answered OK and their texts kept.
  void RecordMessageBoxes() {
    previousBoxes_ = platform::ui::SetMessageBoxHandler(
        [this](platform::HWND, std::u16string_view text, std::u16string_view, UINT) {
          boxes_.push_back(U8(std::u16string(text)));
          return platform::ui::IDOK;
        });
  }

  platform::ui::MessageBoxHandler previousBoxes_;
  std::vector<std::string> boxes_;
};

TEST_F(FrameWiringTest, TheRuntimeLayoutIsThePageViewAloneAtThePanelsSize) {
  // The project's own panel type sizes the frame.
  WriteProject("<ProjectName>Demo</ProjectName><PanelType>RZM2-L</PanelType>");
  ComPtr<CMainFrame> frame = StartInLayout(false);
  ASSERT_TRUE(frame->IsWindow());
  CFrameLayout* layout = frame->Layout();
  ASSERT_NE(layout, nullptr);
  EXPECT_FALSE(layout->IsEditorLayout());
  // No menu, no tool bar, no pane.
  EXPECT_FALSE(layout->RunCommandBar().IsWindow());
  EXPECT_FALSE(layout->ReBar().IsWindow());
  EXPECT_FALSE(layout->LogPane().IsWindow());

  // The frame is the page's size; the view fills it.
  EXPECT_EQ(frame->Window()->geometry().size(), QSize(480, 272));
  ASSERT_TRUE(PumpUntil([&] { return frame->RuntimeView()->geometry() == QRect(0, 0, 480, 272); }))
      << "view at " << frame->RuntimeView()->geometry().width() << "x"
      << frame->RuntimeView()->geometry().height();
  EXPECT_EQ(frame->RuntimeView()->widget()->parentWidget(), layout->PageArea().widget());
  EXPECT_TRUE(frame->RuntimeView()->IsVisible());
}

TEST_F(FrameWiringTest, TheEditorLayoutShowsMenusAndPanesAndItsPaneGetsTheLog) {
  WriteProject();
  ComPtr<CMainFrame> frame = StartInLayout(true);
  ASSERT_TRUE(frame->IsWindow());
  CFrameLayout* layout = frame->Layout();
  ASSERT_NE(layout, nullptr);
  ASSERT_TRUE(layout->IsEditorLayout());
  // Run mode: the run menu, the page area with the runtime view, the log
  // pane; the edit menu, the tool bar and the property pane wait.
  EXPECT_TRUE(layout->RunCommandBar().IsWindow());
  EXPECT_FALSE(layout->IsPropertyPaneShown());
  EXPECT_FALSE(layout->UIGetCheck(ID_VIEW_PROPERTIESPANE));
  EXPECT_EQ(frame->RuntimeView()->widget()->parentWidget(), layout->PageArea().widget());

  // The first fit: the page with room for the panes, the log pane below it.
  int screenWidth = 0;
  int screenHeight = 0;
  ASSERT_TRUE(platform::ui::PrimaryScreenSize(&screenWidth, &screenHeight));
  EXPECT_EQ(frame->Window()->geometry().size(),
            QSize(std::min(800 + 280, screenWidth), std::min(480 + 260, screenHeight)));
  EXPECT_EQ(layout->HorizontalSplitter().GetSplitterPos(),
            480 + 20 > screenHeight ? screenHeight - 100 : 500);

  // Every text line of the start, after the pane's first line.
  const std::string pane = U8(layout->LogPane().Text());
  EXPECT_EQ(pane.rfind("LOG START\r\n", 0), 0u) << pane;
  EXPECT_THAT(pane, HasSubstr("Could not open COM Port " + root_ + "/no-such-tty"));
  EXPECT_THAT(pane, HasSubstr("global Main 1\r\n"));

  // A restart begins the pane again.
  ASSERT_EQ(frame->RestartProject(), S_OK);
  const std::string again = U8(layout->LogPane().Text());
  EXPECT_EQ(again.rfind("LOG START\r\n", 0), 0u);
  EXPECT_EQ(Occurrences(again, "LOG START"), 1u);
  EXPECT_EQ(Occurrences(again, "global Main 1\r\n"), 1u) << again;
  // The layout stays.
  EXPECT_EQ(frame->Layout(), layout);
}

TEST_F(FrameWiringTest, AcceleratorsReachTheCommandsOnlyInTheEditorLayout) {
  WriteProject();
  RecordMessageBoxes();
  struct Case {
    const char* name;
    bool editor;
    size_t boxes;
  };
  // In the editor layout Ctrl+C is the page editor's Copy, which needs no
  // box; the runtime layout has no page editor to take it.
  for (const Case& c :
       {Case{"runtime: taken, no effect", false, 0}, Case{"editor: to the command", true, 0}}) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    ComPtr<CMainFrame> frame = StartInLayout(c.editor);
    // The box that says the project's serial line is not there may come
    // first; only the command's count here.
    PumpUntil([&] { return !boxes_.empty(); });
    boxes_.clear();
    EXPECT_EQ(frame->Editor() != nullptr, c.editor);
    PressAndReleaseKey(frame->Window()->widget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(boxes_.size(), c.boxes);
    frame->Shutdown();
  }
}

// "Could not open COM Port" says which device and why, in the log (and so
// the editor's pane) and in a message box over the frame, in both layouts;
// the box says too what to do: choose another port (through the menu where
// the layout has one) or name the device, or join the device's group.
TEST_F(FrameWiringTest, TheSerialPortsFailureNamesTheDeviceAndWhyAndWhatToDo) {
  WriteProject();
  RecordMessageBoxes();
  const std::string missing = root_ + "/no-such-tty";
  const std::u16string devices = u"Software\\Lumivane\\RazurOduzi\\SerialDevices";
  const std::string withMenu =
      "The project runs without the lighting network. To use another serial line, choose its port with "
      "File > Set Comm Port..., or name its device (/dev/ttyUSB0, say) as the text value \"COM3\" under "
      "HKEY_CURRENT_USER\\" +
      U8(devices) + " (the README's \"Serial line\" says how).";
  const std::string withoutMenu =
      "The project runs without the lighting network. To use another serial line, name its device "
      "(/dev/ttyUSB0, say) as the text value \"COM3\" under HKEY_CURRENT_USER\\" +
      U8(devices) + " (the README's \"Serial line\" says how).";
  // A file of a group this user is not in stands for a serial line of the
  // group dialout; root may open anything, so that case is an ordinary
  // user's alone.
  const bool ordinaryUser = ::geteuid() != 0 && ::access("/etc/shadow", R_OK | W_OK) != 0;
  const struct {
    const char* name;
    std::string device;  // the setting of the project's port
    bool editor;
    std::string line;
    std::string advice;
    bool run;
  } kCases[] = {
      {"a device that is not there, editor layout", missing, true,
       "Could not open COM Port " + missing + ": No such file or directory", withMenu, true},
      {"a device that is not there, runtime layout", missing, false,
       "Could not open COM Port " + missing + ": No such file or directory", withoutMenu, true},
      {"a file that is no serial device", root_ + "/Project/Config.xml", false,
       "Could not open COM Port " + root_ + "/Project/Config.xml is not a serial device", withoutMenu, true},
      {"a setting that names no device: the port and the setting's fault", "ttyUSB0", true,
       "Could not open COM Port COM3: the setting COM3 under HKEY_CURRENT_USER\\" + U8(devices) +
           " is not an absolute device path: \"ttyUSB0\"",
       withMenu, true},
      {"a device of a group the user is not in", "/etc/shadow", true,
       "Could not open COM Port /etc/shadow: Permission denied",
       "This user may not use /etc/shadow: only the members of the group \"shadow\" may. Add the user to it "
       "(sudo adduser $USER shadow) and log in again.",
       ordinaryUser},
  };
  for (const auto& c : kCases) {
    if (!c.run) continue;
    SCOPED_TRACE(c.name);
    SetText(HKEY_CURRENT_USER, devices, u"COM3", platform::FromUtf8(c.device));
    entries_->clear();
    boxes_.clear();
    ComPtr<CMainFrame> frame = StartInLayout(c.editor);
    EXPECT_TRUE(HasTextLine(c.line)) << ::testing::PrintToString(TextLines());
    if (c.editor) {
      EXPECT_THAT(U8(frame->Layout()->LogPane().Text()), HasSubstr(c.line + "\r\n"));
    }
    // The box comes once the frame's loop runs.
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.empty(); }));
    EXPECT_EQ(boxes_, std::vector<std::string>{c.line + "\n\n" + c.advice});
    frame->Shutdown();
  }
}

TEST_F(FrameWiringTest, AboutOpensTheAboutBoxInTheEditorLayout) {
  WriteProject();
  std::vector<std::u16string> shown;
  platform::ui::SetDialogHook([&](platform::ui::Dialog& dialog) {
    shown.push_back(dialog.Caption());
    shown.push_back(dialog.ItemText(1008));
    dialog.EndDialog(platform::ui::IDOK);
  });
  // The runtime layout has no commands.
  ComPtr<CMainFrame> runtime = StartInLayout(false);
  platform::ui::SendMessage(runtime->hwnd(), platform::WM_COMMAND, ID_APP_ABOUT, 0);
  EXPECT_TRUE(shown.empty());
  runtime->Shutdown();

  ComPtr<CMainFrame> editor = StartInLayout(true);
  platform::ui::SendMessage(editor->hwnd(), platform::WM_COMMAND, ID_APP_ABOUT, 0);
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"About", u"Version:  2.6 Build 96"}));
}

TEST_F(FrameWiringTest, ShowKeyboardStartsAndEndsTheConfiguredProgram) {
  WriteProject();
  const std::string record = root_ + "/keyboard.txt";
  const std::string program = root_ + "/keyboard program";
  {
    std::ofstream out(program);
    out << "#!/bin/sh\necho started >> '" << record << "'\nexec sleep 60\n";
  }
  ::chmod(program.c_str(), 0755);
  const std::u16string options = u"Software\\Lumivane\\RazurOduzi\\Options";
  SetText(HKEY_CURRENT_USER, options, u"KeyboardProgram", platform::FromUtf8(program));
  ComPtr<CMainFrame> frame = StartInLayout(false);

  // The objects library calls from its own threads; the frame starts the
  // program on the UI thread meanwhile.
  auto showFromWorker = [&](VARIANT value) {
    std::atomic<HRESULT> result{E_FAIL};
    std::thread worker([&] { result = frame->ShowKeyboard(value); });
    EXPECT_TRUE(PumpUntil([&] { return result.load() != E_FAIL; }));
    worker.join();
    return result.load();
  };
  VARIANT show{};
  show.vt = VT_BOOL;
  show.boolVal = VARIANT_TRUE;
  ASSERT_EQ(showFromWorker(show), S_OK);
  const pid_t started = frame->Keyboard().ProcessId();
  ASSERT_NE(started, 0);
  EXPECT_TRUE(test_support::WaitUntil([&] { return std::ifstream(record).good(); }));
  // Shown again: the same program.
  EXPECT_EQ(frame->ShowKeyboard(show), S_OK);
  EXPECT_EQ(frame->Keyboard().ProcessId(), started);

  // 1 is not script's true: it hides.
  VARIANT one{};
  one.vt = VT_I4;
  one.lVal = 1;
  EXPECT_EQ(showFromWorker(one), S_OK);
  EXPECT_FALSE(frame->Keyboard().IsRunning());
  ::kill(-started, SIGKILL);

  // A program that is not there: one log line, and still success.
  SetText(HKEY_CURRENT_USER, options, u"KeyboardProgram", platform::FromUtf8(root_ + "/no keyboard"));
  entries_->clear();
  EXPECT_EQ(frame->ShowKeyboard(show), S_OK);
  const std::vector<std::string> lines = TextLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Couldn't open keyboard .  ", 0), 0u) << lines[0];
}

TEST_F(FrameWiringTest, TheCloseRoutineStoresThePlacementAndTheSplitters) {
  WriteProject();
  struct Case {
    const char* name;
    bool editor;
    bool splitters;  // stored too
  };
  for (const Case& c : {Case{"runtime", false, false}, Case{"editor", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::u16string window = u"Software\\Lumivane\\RazurOduzi\\Window";
    RegDeleteKey(HKEY_CURRENT_USER, window.c_str());
    ComPtr<CMainFrame> frame = StartInLayout(c.editor);
    frame->Show();
    // The user moves the frame, and in the editor layout the bars (the
    // one beside the property pane while it shows).
    const QRect now = frame->Window()->geometry();
    frame->Window()->Move(70, 40, now.width(), now.height());
    EXPECT_TRUE(PumpUntil([&] { return frame->Placement().RememberedPosition() == QPoint(70, 40); }));
    if (c.editor) {
      frame->Layout()->ShowPropertyPane();
      frame->Layout()->VerticalSplitter().SetSplitterPos(300);
      frame->Layout()->HorizontalSplitter().SetSplitterPos(200);
    }

    ASSERT_TRUE(platform::ui::PostMessage(frame->hwnd(), platform::WM_CLOSE, 0, 0));
    EXPECT_EQ(platform::ui::MessageLoop::Current()->Run(), 1);
    EXPECT_FALSE(frame->IsWindow());
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosX", 0), 70u);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"PosY", 0), 40u);
    const DWORD none = 0xFFFFFFFF;
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, window.c_str(), u"SplitVert", none),
              c.splitters ? 300u : none);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, window.c_str(), u"SplitHorz", none),
              c.splitters ? 200u : none);
    frame->Shutdown();
  }
}

}  // namespace
}  // namespace frame_test
