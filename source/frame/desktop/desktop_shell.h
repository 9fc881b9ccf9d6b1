// The desktop application's shell around the main frame: the page editor
// with its view and property pane, the menu commands beyond Exit, Restart
// and Open Existing Project (the serial ports, the deploy, New Project,
// About, the editor options), and the dialogs they open.
//
// The frame makes it in the editor layout (frame/desktop_shell.h) and owns
// it; it talks to the frame through the frame's public methods.
//
//   UseDesktopShell();   // before the first frame; a program that links
//                        // this folder's library has it done already
//
// Threads: the UI thread.
#pragma once

#include <memory>
#include <string>

#include "frame/desktop_shell.h"

class CDesktopShell : public IDesktopShell {
 public:
  // The frame outlives the shell.
  explicit CDesktopShell(CMainFrame& frame);
  ~CDesktopShell() override;

  // ---- IDesktopShell ----
  void RegisterBehaviours() override;
  void BuildWindows(CFrameLayout& layout, const RECT& pageBounds) override;
  void ApplyOptions(const CAppSettings& settings) override;
  void OnIdle() override;
  bool ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                            platform::LRESULT& result) override;
  bool OnCommand(UINT id) override;
  IFramePageView* EditorView() override;
  bool ShowEditModeView() override;
  bool LeaveEditMode(bool withoutQuestions) override;
  bool CloseEditedPage() override;
  CFrameEditor* Editor() const override { return editor_.get(); }

 private:
  void OnAbout();
  // "Editor Properties...": the options dialog, the panel type it changed
  // written to the project's configuration, then the options applied.
  void OnEditorOptions();
  // "Create New Project...": the model and folder asked for, the default
  // project of that model unpacked there and opened.
  void OnNewProject();

  CMainFrame& frame_;
  // The page editor and its view, beside the runtime view in the page area.
  std::unique_ptr<CFrameEditor> editor_;
};

// The open project's folder as a deploy names it: UTF-8, without a trailing
// separator.
std::string DeployFolder(const CMainFrame& frame);

// Puts the desktop shell's factory in place for the frames of this process.
void UseDesktopShell();
