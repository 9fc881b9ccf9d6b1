// What the desktop's Edit menu uses to deploy: the links of a deploy (the
// Ethernet target, with the panels' pairing codes kept in the registry and
// asked of the user the first time a panel is deployed to, and the
// remote-session link, of which none is installed) and the deploy window
// over the open project.
//
//   devicelink::RunDeployDialog(frameWindow, "/home/me/Lobby", "Custom");
//
// A test aims every deploy of the desktop at its own panel with
// OverrideDesktopTransports (a host on 127.0.0.1, say) and restores the
// default with a null factory.
//
// Threads: RunDeployDialog and the override on the UI thread; the links are
// made on the deploy thread, where the pairing question waits for the UI
// thread's answer.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "devicelink/deploy/deploy_sequence.h"
#include "devicelink/deploy/deploy_thread.h"
#include "devicelink/deploy/silent_deploy.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"

namespace devicelink {

// "Pairing Code": the question for a panel's pairing code. OK with a code
// typed ends with IDOK; Cancel ends with IDCANCEL.
constexpr int IDC_PAIRING_TEXT = 1040;
constexpr int IDC_PAIRING_CODE = 1041;
class CPairingCodeDlg : public platform::ui::Dialog {
 public:
  explicit CPairingCodeDlg(std::u16string deviceText);
  const std::string& code() const { return code_; }
  // The code field (a test types into it).
  QWidget* CodeField() const;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;

 private:
  std::u16string deviceText_;
  std::string code_;
  QPointer<QWidget> field_;
};

// Asks the pairing code on the UI thread that made the prompt, for a deploy
// thread that waits for the answer. Cancel (on the UI thread, before the
// deploy thread is stopped) ends a wait with no code and refuses every
// later question, so that stopping never waits for a question that cannot
// be answered any more.
class PairingPrompt : public std::enable_shared_from_this<PairingPrompt> {
 public:
  PairingPrompt();
  // The deploy thread: false when the user gave no code or the prompt was
  // cancelled.
  bool Ask(const std::string& deviceText, std::string* code);
  void Cancel();

 private:
  struct Question;
  void Answer(const std::shared_ptr<Question>& question);

  DWORD uiThread_;
  std::mutex mutex_;
  std::condition_variable answered_;
  bool cancelled_ = false;
};

// The desktop's links: CEthDeploy (discovery on the machine's networks,
// codes in RegistryPairingCodeStore, asked through `prompt`) and
// CRapiDeploy on NoRemoteSessionLink.
DeployTransports DesktopTransports(const std::shared_ptr<PairingPrompt>& prompt);

// Replaces DesktopTransports for every deploy the desktop starts (null:
// back to the desktop's own links).
void OverrideDesktopTransports(std::function<DeployTransports()> make);

// The deploy window over `projectFolder`, the panel type that of the
// application settings, what failed going to `log` (the application's log;
// null: none); answers how the window ended.
int RunDeployDialog(platform::HWND owner, const std::string& projectFolder, const std::string& panelType,
                    std::function<void(const std::string&)> log = nullptr);

// Save and deploy from the page editor: copies a page just saved to the
// panel used last through the desktop's links (or the override), without a
// window, each step a line of `log`. It runs on its own deploy thread until
// the copy is over or refused; the owner keeps the object until then (or
// destroys it sooner, which stops the copy) and may destroy it any time
// after `finished()`, though never from inside `log`.
//
//   saveDeploy = std::make_unique<devicelink::CDesktopSaveAndDeploy>(folder, "Custom", logLine);
//   saveDeploy->Begin(pagePath, saveTimeUtc);
//
// Threads: the UI thread's (answers come through its queue).
class CDesktopSaveAndDeploy {
 public:
  CDesktopSaveAndDeploy(const std::string& projectFolder, const std::string& panelType,
                        std::function<void(const std::string&)> log);
  // Stops the copy (a pairing question still open gets no answer) and joins.
  ~CDesktopSaveAndDeploy();
  CDesktopSaveAndDeploy(const CDesktopSaveAndDeploy&) = delete;
  CDesktopSaveAndDeploy& operator=(const CDesktopSaveAndDeploy&) = delete;

  // Starts the copy of `pagePath` (absolute), its time on the panel
  // `saveTime`. False when it ended at once.
  bool Begin(const std::string& pagePath, const SYSTEMTIME& saveTime);
  bool finished() const { return finished_; }

 private:
  std::shared_ptr<PairingPrompt> prompt_;
  bool finished_ = false;
  std::unique_ptr<CSilentDeploy> silent_;
  // Declared last, so the thread is joined before the sink and the deploy
  // it answers go.
  UiAnswerSink sink_;
  CDeployThread thread_;
};

}  // namespace devicelink
