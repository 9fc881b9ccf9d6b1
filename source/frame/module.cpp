#include "frame/module.h"

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame/behaviour_classes.h"
#include "frame/close_signals.h"
#include "frame/command_line.h"
#include "objects/global/module.h"
#include "platform/com/apartment.h"
#include "platform/ui/application.h"
#include "platform/ui/folder_dialog.h"
#include "platform/ui/message_loop.h"
#include "runtime/button.h"
#include "runtime/keypad_window.h"
#include "runtime/preset_gang.h"
#include "runtime/slider_gang.h"

CMyModule& TheModule() {
  static CMyModule module;
  return module;
}

void RegisterApplicationClasses() {
  // The page runtime's element behaviours, by the names the frame
  // registers with its factory.
  SetApplicationBehaviour(kSliderGangBehaviour, &CreateSliderGangBehaviour);
  SetApplicationBehaviour(kPresetGangBehaviour, &CreatePresetGangBehaviour);
  SetApplicationBehaviour(kButtonBehaviour, &CreateBehaviourOf<CLvButtonBehaviour>);
  // The page editor's "editbehavior" is made known by the frame's desktop
  // shell, in the editor layout only (CMainFrame::CreateBehaviourFactory).
  // The gang classes in the class registry; the button has an entry there
  // only in the panel program (pages get it through the factory in both).
  // Failures are ignored.
  AddBehaviourClass(BehaviourClass::kSliderGang, &CreateSliderGangObject);
  AddBehaviourClass(BehaviourClass::kPresetGang, &CreatePresetGangObject);
  AddButtonClassForBuild();
  // The built-in behaviour class: its names resolve, it has no class object.
  AddInbuiltBehaviourClass();
  // The objects library is loaded in process; its classes join the class
  // registry as its module attaches.
  CMyComModule::Instance().Attach();
}

CMainFrame::Options ApplicationFrameOptions(bool panic) {
  CMainFrame::Options options;
  options.panic = panic;
  // The page engine's browser view.
  options.pageViews = DefaultPageViewFactory();
  // "Open Existing Project...": the folder chooser, starting at the current
  // project folder, owned by the active window. Nobody can answer it
  // without a screen.
  options.chooseFolder = [](const std::u16string& start) { return platform::ui::ChooseFolder(start); };
  // The keypad and message box page windows.
  options.keypadWindows = [](platform::ui::Window& parent, const RECT& bounds, const std::u16string& url,
                             const platform::FolderConfinement& within) {
    return ComPtr<KeypadImpl>(CHTMLKeypad::Create(parent, bounds, url, within));
  };
  options.messengerWindows = [](platform::ui::Window& parent, const RECT& bounds, const std::u16string& url,
                                const platform::FolderConfinement& within) {
    return ComPtr<MessengerImpl>(CHTMLMessenger::Create(parent, bounds, url, within));
  };
  return options;
}

int RunMainFrame(const std::u16string& projectFolder, CMainFrame::Options options) {
  return RunMainFrame(projectFolder, std::move(options), FrameRunHooks());
}

int RunMainFrame(const std::u16string& projectFolder, CMainFrame::Options options,
                 const FrameRunHooks& hooks) {
  // The loop of this thread.
  platform::ui::MessageLoop loop;
  // SIGINT, SIGTERM and SIGHUP (Ctrl-C, a service manager's stop, the
  // terminal closing) close the frame as its Exit command does: placement
  // and settings saved, console stopped, threads joined; but without
  // waiting for anyone: a box or dialog that is open ends, and unsaved
  // changes in the editor are kept as a recovery copy. The watch lasts until the project is torn down, so
  // a signal meanwhile does not cut the tear-down short. It starts before
  // the frame is made (the project's pages moved to UTF-8, its files
  // checked), and a signal that came before it (held back since the
  // program began: HoldCloseSignals) is served once the loop runs.
  ComPtr<CMainFrame> frame;
  auto closeFrame = [&frame, &hooks] {
    if (hooks.closeAsked) hooks.closeAsked();
    if (frame && frame->IsWindow()) frame->CloseWithoutQuestions();
  };
  CCloseSignals closeSignals([&closeFrame](int) { closeFrame(); });
  ReleaseCloseSignals();
  // The frame, its project folder and its layout.
  CAppSettings& settings = TheModule().Settings();
  frame = CMainFrame::Make(&settings, std::move(options));
  frame->SetProjectPath(projectFolder);
  frame->SetEditorLayout(settings.IsEditorLayout());
  // The frame's window; WM_CREATE starts the project.
  if (!frame->Create()) {
    frame->Shutdown();
    return 0;
  }
  // A signal that came while the frame was being made.
  if (closeSignals.Received()) closeFrame();
  // Shown, the frame runs until WM_QUIT.
  frame->Show();
  if (hooks.running) hooks.running(*frame);
  const int exitCode = loop.Run();
  if (hooks.ending) hooks.ending();
  // The project goes while the loop still serves the apartment.
  frame->Shutdown();
  frame = nullptr;
  // A program that was asked to stop and did so ended well.
  return closeSignals.Received() ? 0 : exitCode;
}

namespace {

// How the program reports the end of its window: as the frame's loop ends
// (1), or as the program's own end.
enum class WindowEnd { kLoopCode, kSuccess };

int RunAtrivo(int argc, char** argv, const FrameOptionsHook& adjust, WindowEnd windowEnd);

}  // namespace

int AtrivoMain(int argc, char** argv) { return RunAtrivo(argc, argv, nullptr, WindowEnd::kSuccess); }

int AtrivoMain(int argc, char** argv, const FrameOptionsHook& adjust) {
  return RunAtrivo(argc, argv, adjust, WindowEnd::kLoopCode);
}

namespace {

int RunAtrivo(int argc, char** argv, const FrameOptionsHook& adjust, WindowEnd windowEnd) {
  // A stop asked for while the program starts is held until the frame's
  // watch can serve it (RunMainFrame), not left to end the process on the
  // spot with the signal's default action.
  HoldCloseSignals();
  // A write past the file-size limit (ulimit -f) fails with EFBIG and is
  // reported like any failed save, its file left whole; by default the
  // signal ended the program on the spot, with the editor's unsaved changes.
  ::signal(SIGXFSZ, SIG_IGN);
  // The UI thread is a single-threaded apartment.
  CoInitialize(nullptr);
  // The module and its stored settings.
  CMyModule& module = TheModule();
  module.Settings().Load();
  // The command line; a word may end the program here.
  const CommandLine line = ParseCommandLine(argc, argv);
  ApplyCommandLine(line, &module.Settings());
  module.SetPanic(line.panic);
  if (line.EndsWithoutWindow()) {
    // No window, nothing to close in order: a signal does what it does.
    ReleaseCloseSignals();
    const std::optional<int> ended = RunEndingWords(line, stdout, stderr);
    CoUninitialize();
    return ended.value_or(0);
  }
  // The classes the pages and scripts make.
  RegisterApplicationClasses();
  // The frame on the window layer's application, which gets only the
  // program's name and Qt's own "-platform": the command line's other
  // words are the system's, not Qt's.
  int exitCode = 0;
  {
    std::vector<std::string> qtWords = {argc > 0 && argv[0] ? argv[0] : "atrivo"};
    if (line.hasQtPlatform) qtWords.insert(qtWords.end(), {"-platform", line.qtPlatform});
    std::vector<char*> qtArguments;
    for (std::string& word : qtWords) qtArguments.push_back(word.data());
    qtArguments.push_back(nullptr);
    std::unique_ptr<platform::ui::Application> application;
    if (!platform::ui::Application::Instance())
      application =
          std::make_unique<platform::ui::Application>(static_cast<int>(qtWords.size()), qtArguments.data());
    CMainFrame::Options options = ApplicationFrameOptions(module.Panic());
    if (adjust) adjust(options);
    exitCode = RunMainFrame(line.hasProjectPath ? line.projectPath : std::u16string(), std::move(options));
    // The loop ends with 1 when the main window goes: File > Exit,
    // RazurOduzi.Close() from a page's handler, a close asked for by
    // another program. For the program that is its own end, and a shell, a
    // desktop session or a service manager reads any other status than 0
    // as a failure.
    if (windowEnd == WindowEnd::kSuccess && exitCode == kMainWindowClosedExitCode) exitCode = 0;
  }
  // The objects library unloads: a Global still registered and the cached
  // class factories go.
  CMyComModule::Instance().Detach();
  CoUninitialize();
  return exitCode;
}

}  // namespace
