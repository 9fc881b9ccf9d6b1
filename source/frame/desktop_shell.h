// The one seam between the main frame's runtime core and the desktop shell
// around it.
//
// The core (this folder: the frame's window and layouts, the project's
// start-up and restart, the pages, the application interface, the log and
// the console) is what both programs run. The desktop shell
// (frame/desktop/: the page editor and its property pane, the frame's menu
// commands, the deploy, the dialogs) is the desktop application's alone:
// the panel program does not link it, so it carries none of that code.
//
// The frame makes its shell in the editor layout, from the factory the
// program put in place, and calls it at the points below; without a
// factory (the panel program), or in the runtime layout, the frame has no
// shell and runs as it always did there. The shell talks to the frame
// through the frame's public methods.
//
// A program that links the desktop shell's library has its factory in place
// before main runs (frame/desktop/CMakeLists.txt).
//
// Threads: the UI thread; the factory may be set from any thread before
// the first frame is made.
#pragma once

#include <functional>
#include <memory>

#include "frame/frame_layout.h"
#include "platform/ui/window.h"

class CAppSettings;
class CFrameEditor;
class CMainFrame;

class IDesktopShell {
 public:
  virtual ~IDesktopShell() = default;

  // Before the frame's behaviour factory is made (at each start of a
  // project): puts the shell's element behaviours into the application's
  // table ("editbehavior").
  virtual void RegisterBehaviours() = 0;
  // The editor layout has been built: the shell makes its windows, the
  // editor view in the page area (at `pageBounds`) and the property pane
  // in the layout's pane container.
  virtual void BuildWindows(CFrameLayout& layout, const RECT& pageBounds) = 0;
  // The stored options have been read again.
  virtual void ApplyOptions(const CAppSettings& settings) = 0;
  // The frame's idle time.
  virtual void OnIdle() = 0;
  // A window message the frame does not handle itself (the page editor's
  // registered messages); true when the shell handled it.
  virtual bool ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                    platform::LRESULT& result) = 0;
  // A menu command other than Exit, Restart and Open Existing Project;
  // true when the shell has it.
  virtual bool OnCommand(UINT id) = 0;
  // The page editor's view (null when there is none), for the layout.
  virtual IFramePageView* EditorView() = 0;
  // In edit mode, shows the page editor's view, which the page area then
  // shows instead of the running page, and answers true.
  virtual bool ShowEditModeView() = 0;
  // The way out of edit mode when the frame closes: false when the user
  // kept the page open. `withoutQuestions`: nobody is asked, unsaved
  // changes are kept as a recovery copy.
  virtual bool LeaveEditMode(bool withoutQuestions) = 0;
  // Before another project opens: in edit mode, leaves it as its menu
  // command does (a modified page's unsaved-changes question first), so
  // that no page of the old project stays open to be saved into it; false
  // when the user kept the page open.
  virtual bool CloseEditedPage() = 0;
  // The page editor (null while it has none).
  virtual CFrameEditor* Editor() const = 0;
};

// Makes the shell of `frame`, which outlives it.
using DesktopShellFactory = std::function<std::unique_ptr<IDesktopShell>(CMainFrame& frame)>;

// Puts the factory the frames of this process use in place (null: no shell)
// and answers the one before.
DesktopShellFactory SetDesktopShellFactory(DesktopShellFactory factory);
// The factory in place (null when there is none).
DesktopShellFactory CurrentDesktopShellFactory();
