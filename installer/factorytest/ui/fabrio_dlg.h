// The utility's main window ("Fabrio"): the log of every
// line exchanged with the boot monitor, the status line with the monitor's
// state, "New Sample", "Full Log..." (a log file) and "Settings...". It
// owns the database connection, the engine that runs the test script and
// the TFTP server, and it is the engine's watcher.
//
//   CFabrioDlg dialog;
//   dialog.OnInitDialog();   // settings, TFTP server, database, engine
//   dialog.exec();           // closing stops everything (Shutdown)
//
// Settings: HKEY_CURRENT_USER "Software\Lumivane\Fabrio", section
// "Options" (settings.h).
//
// Threads: everything but the watcher operations runs on the UI thread,
// which never waits for the database: the engine makes every database call
// on the connection's database thread. The watcher operations (and the
// connection's listener) are called on the engine's threads; they only
// queue what they were given, and the UI thread (through its message
// loop, platform/ui/message_loop.h) takes the queue in order,
// so the list, the status line, the log file and every box are touched on
// the UI thread alone.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "factorytest/ado_command.h"
#include "factorytest/arm_handler.h"
#include "factorytest/ui/file_choice.h"
#include "factorytest/ui/settings.h"
#include "factorytest/ui/tftp_server.h"
#include "platform/base/types.h"

class QListWidget;
class QPushButton;

namespace devicelink {
struct SerialPortRoots;
}

namespace fabrio {

class CSetupDlgBase;

// Control ids of the main window.
constexpr int IDC_LOG = 1001;
constexpr int IDC_NEWSAMPLE = 1004;
constexpr int IDC_STATUS = 1005;
constexpr int IDC_FULLLOG = 1006;
constexpr int IDC_SETTINGS = 1022;

// The caption of every message box.
inline constexpr char16_t kAppName[] = u"Fabrio";

class CFabrioDlg : public QDialog, public CARMmonWatcher, public CAdoConnectionListener {
 public:
  explicit CFabrioDlg(QWidget* parent = nullptr);
  ~CFabrioDlg() override;

  // Start-up: reads the settings, places the window, starts the TFTP
  // server, opens the database and creates the engine (or shows
  // "Not Ready").
  void OnInitDialog();
  // "New Sample", "Full Log..." (the box's new state), "Settings...".
  void OnNewSample();
  void OnFullLog(bool checked);
  void OnSettings();
  void OnAbout();
  // Closing: stops the TFTP server, destroys the engine, closes the log
  // file, stores the window's place. Runs once; the destructor and every
  // way of closing the window call it.
  void Shutdown();

  // Reports "Not Ready" (no prompt, idle flag 0) through the watcher.
  void ShowNotReady();

  // The watcher (any thread).
  void OnDataSent(const std::string& bytes) override;
  void OnDataReceived(const std::string& bytes) override;
  void OnStateChanged(const std::u16string& state, const std::u16string& prompt,
                      const std::u16string& inputVariable, int idle) override;
  void OnError(const std::u16string& text) override;
  // A line "!! " and the text in the log (and the log file).
  void OnNotice(const std::u16string& text) override;
  // More than kMostWaitingReports wait for the UI thread: the engine holds
  // the line back until they are shown.
  bool Busy() override;
  static constexpr size_t kMostWaitingReports = 2048;

  // The connection's listener (any thread): the status line follows the
  // connection; a failure nobody waited for (a logout) gets its box.
  void OnDatabaseStateChanged() override;
  void OnDatabaseFailure(const std::u16string& text) override;

  // What tests and the setup dialogs' owner replace: the file dialogs, and
  // the roots of the serial port list.
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
  // How the engine opens its port (by its device path unless set).
  void SetLineOpener(LineOpener opener) { lineOpener_ = std::move(opener); }
  void SetPortRoots(std::shared_ptr<devicelink::SerialPortRoots> roots) { portRoots_ = std::move(roots); }
  // The connection string for the settings "SQLServer" and "Database"
  // (BuildConnectionString unless set): tests reach a server of their own.
  using ServerConnectionString =
      std::function<std::u16string(const std::u16string& server, const std::u16string& database)>;
  void SetServerConnectionString(ServerConnectionString build) { serverConnectionString_ = std::move(build); }

  // What the window shows.
  QListWidget* LogList() const { return log_; }
  QLineEdit* StatusLine() const { return status_; }
  QPushButton* Button(int id) const;
  QWidget* PromptWindow() const { return prompt_.data(); }
  QDialog* InputWindow() const { return input_.data(); }
  QLineEdit* InputEdit() const { return inputEdit_.data(); }
  const std::u16string& StatusText() const { return statusText_; }
  bool Idle() const { return idle_; }
  bool HasEngine() const { return engine_ != nullptr; }
  CARMmonHandler* Engine() const { return engine_.get(); }
  CAdoConnection& Connection() { return connection_; }
  const CTftpServer& TftpServer() const { return tftp_; }
  bool LogFileOpen() const { return logFile_.is_open(); }
  const FabrioSettings& Settings() const { return settings_; }

 protected:
  void done(int result) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // What the watcher queues for the UI thread.
  struct Posted {
    enum class Kind { kPrompt, kState, kLogLine, kInputRequest, kError, kDatabaseState };
    Kind kind;
    std::u16string first;
    std::u16string second;
    int idle = 0;
  };
  void Post(Posted posted);
  // Queues a delivery on the UI thread: always, or (always false) only
  // when reports wait that no queued delivery will take.
  void PostDelivery(bool always);
  // Delivers everything posted so far, now (on the UI thread).
  void DeliverPosted();

  void OnPromptMessage(const std::u16string& prompt);
  void OnStateMessage(const std::u16string& state, int idle);
  // A log line goes to the log file at once and joins `lines`, which
  // ShowLogLines adds to the list in one go.
  void TakeLogLine(const std::u16string& line, QStringList* lines);
  void ShowLogLines(QStringList* lines);
  void OnInputRequestMessage(const std::u16string& prompt, const std::u16string& variable);
  void OnInputEnteredMessage();

  // Chooses the database the settings name (none when they name none); the
  // engine's first call opens it, or, without an engine, a call of its own
  // (its failure gets a box).
  void OpenDatabase();
  void OpenDatabaseWithoutEngine();
  // The status line for the state last reported.
  void ShowStatus();
  // Creates the engine from the current settings. Raises what the engine
  // raises.
  void CreateEngine();
  // Destroys the engine (its failures reach OnError).
  void DestroyEngine();
  // The engine when an image file is set; without one, "Not Ready".
  void CreateEngineOrShowNotReady();
  // Runs `step`, reporting any failure in an error box followed by
  // "Not Ready". False when it failed.
  template <typename Step>
  bool Guarded(Step step);
  // A failure reported while the window closes: to standard error and the
  // log file, never a box.
  void TellAtClose(const std::u16string& text);
  void ErrorBox(const std::u16string& text);
  // Starts the TFTP server over the image's folder (a warning box when it
  // cannot be started); FollowImageFolder starts it again when a confirmed
  // settings change moved the image to another folder.
  void StartTftpServer();
  void FollowImageFolder();
  // Writes to the log file (CR LF line ends); WriteLogFile also flushes.
  void AppendLogFile(const std::string& text);
  void WriteLogFile(const std::string& text);
  void WriteTimeLine(const char* what);
  void ApplyFullSetup(class CSetupDlg& setup);
  void ApplyShortSetup(class CSetupDlgLE& setup);
  void PrepareSetup(CSetupDlgBase& setup);

  FabrioSettings settings_;
  // The engine uses the connection: it goes first.
  CAdoConnection connection_;
  std::unique_ptr<CARMmonHandler> engine_;
  CTftpServer tftp_;
  std::u16string tftpCommand_;          // the command line started at start-up
  std::u16string tftpFolder_;           // the folder the server was given
  std::u16string offlineDatabasePath_;  // the offline database's file, once chosen
  std::ofstream logFile_;
  std::u16string statusText_;
  std::u16string lastState_;  // the state the status line shows
  bool idle_ = false;
  bool shutDown_ = false;
  FileChooser chooser_;
  LineOpener lineOpener_;
  ServerConnectionString serverConnectionString_;
  std::shared_ptr<devicelink::SerialPortRoots> portRoots_;

  QListWidget* log_ = nullptr;
  QLineEdit* status_ = nullptr;
  QPushButton* newSample_ = nullptr;
  QPushButton* fullLog_ = nullptr;
  QPushButton* settingsButton_ = nullptr;
  QPointer<QWidget> prompt_;
  QPointer<QLabel> promptText_;
  QPointer<QDialog> input_;
  QPointer<QLabel> inputPrompt_;
  QPointer<QLineEdit> inputEdit_;
  std::u16string enteredValue_;

  // Where the UI thread's deliveries go; cleared (on the UI thread) when
  // the window goes, so a delivery still queued then does nothing.
  struct DeliveryTarget {
    CFabrioDlg* dialog;
  };
  const DWORD uiThread_;
  const std::shared_ptr<DeliveryTarget> deliveryTarget_;
  std::mutex postedLock_;
  std::deque<Posted> posted_;
  // A delivery is queued (or running) that will take what is posted.
  bool deliveryPosted_ = false;
};

}  // namespace fabrio
