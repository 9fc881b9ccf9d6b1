#include "factorytest/ui/fabrio_dlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "devicelink/deploy/serial_ports.h"
#include "factorytest/profile.h"
#include "factorytest/ui/about_dlg.h"
#include "factorytest/ui/setup_dialogs.h"
#include "platform/base/strings.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"

namespace fabrio {
namespace {

// How long closing waits for the engine's logout while the database
// answers (the window is already hidden).
constexpr auto kCloseWait = std::chrono::seconds(5);

using platform::ui::FromQString;
using platform::ui::ToQString;

// Received or sent bytes as a log line: one character per byte, without
// tabs and line ends.
std::u16string LogLine(const char16_t* direction, const std::string& bytes) {
  std::u16string line = direction;
  for (const char c : bytes) {
    const auto code = static_cast<unsigned char>(c);
    if (code == '\t' || code == '\n' || code == '\r') continue;
    line.push_back(static_cast<char16_t>(code));
  }
  return line;
}

// The window's stored place, brought onto the screen it is on (or the
// first one): no larger than the screen's free area, with a size where
// none was stored, and moved inside that area. A place on the screen stays
// as it was; a hand-edited one, or one from a larger or a removed display,
// would otherwise leave the window off the screen or larger than any
// screen (which the window system must still allocate and paint).
QRect PlaceOnScreen(long x, long y, long cx, long cy) {
  const auto toInt = [](long long v) {
    return static_cast<int>(
        std::clamp<long long>(v, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
  };
  QScreen* screen = QGuiApplication::screenAt(QPoint(toInt(x), toInt(y)));
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return QRect(toInt(x), toInt(y), toInt(cx), toInt(cy));
  const QRect area = screen->availableGeometry();
  const FabrioSettings defaults;
  const int width =
      cx > 0 ? toInt(std::min<long long>(cx, area.width())) : std::min<int>(defaults.cx, area.width());
  const int height =
      cy > 0 ? toInt(std::min<long long>(cy, area.height())) : std::min<int>(defaults.cy, area.height());
  const int left = toInt(std::clamp<long long>(x, area.left(), area.left() + area.width() - width));
  const int top = toInt(std::clamp<long long>(y, area.top(), area.top() + area.height() - height));
  return QRect(left, top, width, height);
}

// The log file keeps the line's bytes as they came (one character each).
std::string LogBytes(const std::u16string& line) {
  std::string bytes;
  bytes.reserve(line.size());
  for (const char16_t c : line) bytes.push_back(static_cast<char>(c & 0xFF));
  return bytes;
}

}  // namespace

CFabrioDlg::CFabrioDlg(QWidget* parent)
    : QDialog(parent),
      uiThread_(platform::GetCurrentThreadId()),
      deliveryTarget_(std::make_shared<DeliveryTarget>(DeliveryTarget{this})) {
  setWindowTitle(QString::fromUtf16(kAppName));
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  setSizeGripEnabled(true);

  newSample_ = new QPushButton(QStringLiteral("New Sample"), this);
  newSample_->setObjectName(QString::number(IDC_NEWSAMPLE));
  newSample_->setAutoDefault(false);
  fullLog_ = new QPushButton(QStringLiteral("Full Log..."), this);
  fullLog_->setObjectName(QString::number(IDC_FULLLOG));
  fullLog_->setCheckable(true);
  fullLog_->setAutoDefault(false);
  settingsButton_ = new QPushButton(QStringLiteral("Settings..."), this);
  settingsButton_->setObjectName(QString::number(IDC_SETTINGS));
  settingsButton_->setAutoDefault(false);
  log_ = new QListWidget(this);
  log_->setObjectName(QString::number(IDC_LOG));
  // One line of text in one font each: the list need not measure every
  // item to lay itself out.
  log_->setUniformItemSizes(true);
  status_ = new QLineEdit(this);
  status_->setObjectName(QString::number(IDC_STATUS));
  status_->setReadOnly(true);

  // The log list takes the width and the height down to the status line,
  // which keeps its height at the bottom.
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(newSample_);
  buttons->addWidget(fullLog_);
  buttons->addStretch(1);
  buttons->addWidget(settingsButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(log_, 1);
  layout->addWidget(status_);
  // The window is never narrower than the status line's usual text (the
  // monitor's state, the port and the image file), whatever width was
  // stored and whether or not a window manager maximises it.
  const int frame = status_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, status_);
  status_->setMinimumWidth(
      status_->fontMetrics().horizontalAdvance(
          QStringLiteral("[ARMmon monitor state: Not Ready]    [Port: COM1]    [Image File: Unknown]    ")) +
      2 * frame + 8);

  connect(newSample_, &QPushButton::clicked, this, [this] { OnNewSample(); });
  connect(fullLog_, &QPushButton::toggled, this, [this](bool checked) { OnFullLog(checked); });
  connect(settingsButton_, &QPushButton::clicked, this, [this] { OnSettings(); });

  // The window's own menu: settings and the About box.
  auto* setup = new QAction(QStringLiteral("&Setup..."), this);
  connect(setup, &QAction::triggered, this, [this] { OnSettings(); });
  auto* about = new QAction(QStringLiteral("&About Fabrio..."), this);
  connect(about, &QAction::triggered, this, [this] { OnAbout(); });
  addAction(setup);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  connection_.SetListener(this);
}

CFabrioDlg::~CFabrioDlg() {
  Shutdown();
  deliveryTarget_->dialog = nullptr;
}

QPushButton* CFabrioDlg::Button(int id) const {
  switch (id) {
    case IDC_NEWSAMPLE:
      return newSample_;
    case IDC_FULLLOG:
      return fullLog_;
    case IDC_SETTINGS:
      return settingsButton_;
    default:
      return nullptr;
  }
}

// --- Start-up and closing -------------------------------------------------

void CFabrioDlg::OnInitDialog() {
  settings_ = FabrioSettings::Load();
  settingsButton_->setVisible(!settings_.hideSettingsButton);
  if (settings_.launchMaximized) {
    setWindowState(windowState() | Qt::WindowMaximized);
  } else {
    setGeometry(PlaceOnScreen(settings_.x, settings_.y, settings_.cx, settings_.cy));
  }

  // The TFTP server serves the image's folder, from which the module
  // fetches its image; a server that cannot be started leaves the rest
  // running.
  tftpCommand_ = settings_.tftpServer.empty() ? kDefaultTftpServer : settings_.tftpServer;
  StartTftpServer();

  Guarded([&] {
    OpenDatabase();
    CreateEngineOrShowNotReady();
    if (!engine_) OpenDatabaseWithoutEngine();
  });
}

void CFabrioDlg::StartTftpServer() {
  tftpFolder_ = FolderOfPath(settings_.imageFile);
  std::string why;
  if (!tftp_.Start(tftpCommand_, tftpFolder_, &why)) {
    // The box names the command, why it did not start and where the
    // station's set-up is told (the port and the change of root need
    // privileges an operator's program does not have).
    std::fprintf(stderr, "fabrio: the TFTP server was not started: %s\n", why.c_str());
    platform::ui::MessageBox(nullptr,
                             u"Failed to launch TFTP Server (" + tftpCommand_ + u")\n\n" +
                                 platform::FromUtf8(why) +
                                 u".\n\nfabrio runs on without it. How a station lets the server use port 69 "
                                 u"without root is the README's \"Factory test station: the TFTP server\".",
                             kAppName, platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
  }
}

void CFabrioDlg::FollowImageFolder() {
  // The server is given its folder when it starts: a module could not
  // fetch an image from its new folder until the next start-up. The
  // command line stays the one started with.
  if (tftp_.Running() && FolderOfPath(settings_.imageFile) != tftpFolder_) StartTftpServer();
}

void CFabrioDlg::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  tftp_.Stop();
  if (prompt_) {
    prompt_->hide();
    delete prompt_.data();
  }
  if (input_) {
    input_->hide();
    delete input_.data();
  }
  Guarded([&] { DestroyEngine(); });
  // The logout the engine queued ends before the window goes, as long as
  // the database answers (a call it has not answered within the slow time
  // is not waited for); what it reported (a failed logout) is written now
  // (TellAtClose): no loop may run after closing.
  hide();
  connection_.Thread().WaitIdle(DatabaseThread::Clock::now() + kCloseWait, connection_.SlowTime());
  connection_.SetListener(nullptr);
  DeliverPosted();
  if (logFile_.is_open()) logFile_.close();
  // The place is kept also when maximised.
  const QRect place = geometry();
  const std::u16string s = kOptionsSection;
  WriteProfileInt(s, u"x", place.x());
  WriteProfileInt(s, u"y", place.y());
  WriteProfileInt(s, u"cx", place.width());
  WriteProfileInt(s, u"cy", place.height());
}

void CFabrioDlg::done(int result) {
  Shutdown();
  QDialog::done(result);
}

void CFabrioDlg::closeEvent(QCloseEvent* event) {
  Shutdown();
  QDialog::closeEvent(event);
}

// --- Database and engine --------------------------------------------------

void CFabrioDlg::OpenDatabase() {
  const DatabaseChoice choice =
      ChooseDatabase(settings_.sqlServer, settings_.database, settings_.offlineDatabase);
  if (choice == DatabaseChoice::kOffline) offlineDatabasePath_ = OfflineDatabasePath();
  const std::u16string description =
      choice == DatabaseChoice::kServer && serverConnectionString_
          ? serverConnectionString_(settings_.sqlServer, settings_.database)
          : BuildConnectionString(settings_.sqlServer, settings_.database, settings_.offlineDatabase);
  connection_.OpenLater(description);
}

void CFabrioDlg::OpenDatabaseWithoutEngine() {
  if (!connection_.InUse()) return;
  connection_.Thread().Queue([link = connection_.Link()] {
    try {
      link->EnsureOpen();
    } catch (const ComError& error) {
      link->ReportFailure(u"The database cannot be reached: " + FormatComError(error) +
                          u"\n\nCheck that the database server runs and that this station reaches it (the "
                          u"settings' Database group names it). New Sample tries again.");
    }
  });
}

void CFabrioDlg::CreateEngine() {
  const std::u16string script = settings_.scriptFile.empty() ? kDefaultScriptFile : settings_.scriptFile;
  EngineOptions options;
  options.stationInterface = settings_.networkInterface;
  options.openLine = lineOpener_;
  engine_ = std::make_unique<CARMmonHandler>(settings_.comPort, script, this, &connection_,
                                             settings_.imageFile, options);
}

void CFabrioDlg::DestroyEngine() { engine_.reset(); }

void CFabrioDlg::CreateEngineOrShowNotReady() {
  if (!settings_.imageFile.empty()) {
    CreateEngine();
  } else {
    ShowNotReady();
  }
}

void CFabrioDlg::TellAtClose(const std::u16string& text) {
  std::u16string line = text;
  for (char16_t& c : line) {
    if (c == u'\n' || c == u'\r' || c == u'\t') c = u' ';
  }
  std::fprintf(stderr, "fabrio: %s\n", platform::ToUtf8(line).c_str());
  if (logFile_.is_open()) WriteLogFile(LogBytes(u"!! " + line) + "\n");
}

void CFabrioDlg::ErrorBox(const std::u16string& text) {
  platform::ui::MessageBox(nullptr, text, kAppName, platform::ui::MB_OK | platform::ui::MB_ICONERROR);
}

template <typename Step>
bool CFabrioDlg::Guarded(Step step) {
  std::u16string text;
  bool box = true;
  try {
    step();
    return true;
  } catch (const ComError& error) {
    text = FormatComError(error);
  } catch (const wruntime_error& error) {
    text = error.text();
  } catch (const std::exception& error) {
    text = platform::FromUtf8(error.what());
  } catch (...) {
    box = false;
  }
  // "Not Ready", and everything the failed step reported, before the box:
  // a prompt it raised (the startup state's, say) would otherwise come up
  // over the box while the box waits for the operator.
  ShowNotReady();
  DeliverPosted();
  if (box) ErrorBox(text);
  return false;
}

void CFabrioDlg::DeliverPosted() {
  // Everything waiting, in posting order. Log lines are gathered and shown
  // in one go before anything else is handled and at the end: a line at a
  // time, the list's layout and scrolling cost more than a serial line
  // brings.
  QStringList lines;
  for (;;) {
    Posted posted;
    {
      std::lock_guard<std::mutex> hold(postedLock_);
      if (posted_.empty()) {
        deliveryPosted_ = false;
        break;
      }
      posted = std::move(posted_.front());
      posted_.pop_front();
    }
    if (posted.kind == Posted::Kind::kLogLine) {
      TakeLogLine(posted.first, &lines);
      continue;
    }
    ShowLogLines(&lines);
    switch (posted.kind) {
      case Posted::Kind::kPrompt:
        OnPromptMessage(posted.first);
        break;
      case Posted::Kind::kState:
        OnStateMessage(posted.first, posted.idle);
        break;
      case Posted::Kind::kInputRequest:
        OnInputRequestMessage(posted.first, posted.second);
        break;
      case Posted::Kind::kError:
        // Closing: nothing holds the program open for the operator's OK
        // (a station that is shut down would wait for it); what went wrong
        // goes to the log file and to standard error.
        if (shutDown_) {
          TellAtClose(posted.first);
          break;
        }
        // The box waits for the operator in a loop of its own, in which a
        // delivery of its own shows what comes meanwhile.
        PostDelivery(/*always=*/false);
        ErrorBox(posted.first);
        break;
      case Posted::Kind::kDatabaseState:
        ShowStatus();
        break;
      case Posted::Kind::kLogLine:
        break;
    }
  }
  ShowLogLines(&lines);
}

void CFabrioDlg::ShowNotReady() { OnStateChanged(kNotReadyState, u"", u"", 0); }

// --- The watcher ----------------------------------------------------------

void CFabrioDlg::Post(Posted posted) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(postedLock_);
    posted_.push_back(std::move(posted));
    wake = !deliveryPosted_;
    deliveryPosted_ = true;
  }
  if (wake) PostDelivery(/*always=*/true);
}

bool CFabrioDlg::Busy() {
  std::lock_guard<std::mutex> hold(postedLock_);
  return posted_.size() > kMostWaitingReports;
}

void CFabrioDlg::PostDelivery(bool always) {
  if (!always) {
    // One more delivery only when something waits that no delivery will
    // take otherwise.
    std::lock_guard<std::mutex> hold(postedLock_);
    deliveryPosted_ = !posted_.empty();
    if (!deliveryPosted_) return;
  }
  // One delivery for whatever is posted until it runs, queued behind the
  // UI thread's earlier work: the UI thread sees the reports in posting
  // order. A delivery that comes after the window has gone does nothing.
  class Delivery : public platform::QueueTask {
   public:
    explicit Delivery(std::shared_ptr<DeliveryTarget> target) : target_(std::move(target)) {}
    void Run() override {
      if (target_->dialog) target_->dialog->DeliverPosted();
    }
    void Abandon() override {}

   private:
    std::shared_ptr<DeliveryTarget> target_;
  };
  platform::PostThreadTask(uiThread_, std::make_unique<Delivery>(deliveryTarget_));
}

void CFabrioDlg::OnDataSent(const std::string& bytes) {
  Post({Posted::Kind::kLogLine, LogLine(u"<< ", bytes), u"", 0});
}

void CFabrioDlg::OnDataReceived(const std::string& bytes) {
  Post({Posted::Kind::kLogLine, LogLine(u">> ", bytes), u"", 0});
}

void CFabrioDlg::OnStateChanged(const std::u16string& state, const std::u16string& prompt,
                                const std::u16string& inputVariable, int idle) {
  Post({Posted::Kind::kState, state, u"", idle});
  if (!inputVariable.empty()) {
    Post({Posted::Kind::kInputRequest, prompt, inputVariable, 0});
  } else {
    Post({Posted::Kind::kPrompt, prompt, u"", 0});
  }
}

void CFabrioDlg::OnError(const std::u16string& text) { Post({Posted::Kind::kError, text, u"", 0}); }

void CFabrioDlg::OnDatabaseStateChanged() { Post({Posted::Kind::kDatabaseState, u"", u"", 0}); }

void CFabrioDlg::OnDatabaseFailure(const std::u16string& text) { OnError(text); }

void CFabrioDlg::OnNotice(const std::u16string& text) {
  // One line in the log, set apart from what went over the line.
  std::u16string line = u"!! " + text;
  for (char16_t& c : line) {
    if (c == u'\n' || c == u'\r' || c == u'\t') c = u' ';
  }
  Post({Posted::Kind::kLogLine, line, u"", 0});
}

// --- What the messages do on the UI thread ---------------------------------

void CFabrioDlg::OnStateMessage(const std::u16string& state, int idle) {
  if (!state.empty()) {
    lastState_ = state;
    ShowStatus();
  }
  idle_ = idle != 0;
}

void CFabrioDlg::ShowStatus() {
  if (lastState_.empty()) return;
  const std::u16string& state = lastState_;
  std::u16string text = u"[ARMmon monitor state: " + state + u"]    ";
  // The database in use, by its server and name or by its file; one that
  // keeps a call waiting is said not to answer.
  const std::u16string connected = connection_.NotAnswering() ? u"Not answering"
                                   : connection_.IsOpen()     ? u"Connected"
                                                              : u"Not connected";
  switch (ChooseDatabase(settings_.sqlServer, settings_.database, settings_.offlineDatabase)) {
    case DatabaseChoice::kServer:
      text +=
          u"[Database(" + settings_.sqlServer + u"\\" + settings_.database + u"):    " + connected + u"]    ";
      break;
    case DatabaseChoice::kOffline:
      text += u"[Database(SQLite " + offlineDatabasePath_ + u"):    " + connected + u"]    ";
      break;
    case DatabaseChoice::kNone:
      break;
  }
  text += u"[Port: " + (settings_.comPort.empty() ? u"Unknown" : settings_.comPort) + u"]    ";
  if (!settings_.scriptFile.empty()) text += u"[Script File: " + settings_.scriptFile + u"]    ";
  text += u"[Image File: " + (settings_.imageFile.empty() ? u"Unknown" : settings_.imageFile) + u"]    ";
  if (text == statusText_) return;
  statusText_ = text;
  status_->setText(ToQString(text));
  // The beginning shows, where the monitor's state stands: a long line
  // is otherwise scrolled to its end.
  status_->setCursorPosition(0);
}

void CFabrioDlg::TakeLogLine(const std::u16string& line, QStringList* lines) {
  if (logFile_.is_open()) AppendLogFile(LogBytes(line) + "\n");
  lines->append(ToQString(line));
}

void CFabrioDlg::ShowLogLines(QStringList* lines) {
  if (lines->isEmpty()) return;
  if (logFile_.is_open()) logFile_.flush();
  // The list keeps the last MaxLines lines; the last is selected.
  const int keep = static_cast<int>(settings_.maxLines);
  if (lines->size() >= keep) {
    log_->clear();
    log_->addItems(lines->mid(lines->size() - keep));
  } else {
    log_->addItems(*lines);
    if (log_->count() > keep) log_->model()->removeRows(0, log_->count() - keep);
  }
  log_->setCurrentRow(log_->count() - 1);
  lines->clear();
}

void CFabrioDlg::OnPromptMessage(const std::u16string& prompt) {
  if (prompt.empty()) {
    if (prompt_) prompt_->hide();
    return;
  }
  if (!prompt_) {
    prompt_ = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(prompt_);
    promptText_ = new QLabel(QStringLiteral("RZM3 Prompt"), prompt_);
    promptText_->setObjectName(QString::number(1013));
    promptText_->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Microsoft Sans Serif"), 8);
    promptText_->setFont(font);
    layout->addWidget(promptText_);
    prompt_->resize(320, 120);
  }
  promptText_->setText(ToQString(prompt));
  // Centred over the main window.
  prompt_->move(geometry().center() - QPoint(prompt_->width() / 2, prompt_->height() / 2));
  prompt_->show();
}

void CFabrioDlg::OnInputRequestMessage(const std::u16string& prompt, const std::u16string& variable) {
  const std::u16string start = engine_ ? engine_->GetVariableText(variable) : std::u16string();
  if (prompt.empty()) return;
  if (!input_) {
    input_ = new QDialog(this);
    input_->setWindowTitle(QStringLiteral("Enter Value"));
    auto* layout = new QVBoxLayout(input_);
    inputPrompt_ = new QLabel(input_);
    inputPrompt_->setObjectName(QString::number(1013));
    inputPrompt_->setAlignment(Qt::AlignCenter);
    inputEdit_ = new QLineEdit(input_);
    inputEdit_->setObjectName(QString::number(1023));
    auto* ok = new QPushButton(QStringLiteral("&OK"), input_);
    ok->setObjectName(QString::number(1));
    ok->setDefault(true);
    layout->addWidget(inputPrompt_);
    layout->addWidget(inputEdit_);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    // OK takes the value without its surrounding blanks and hands it on.
    connect(ok, &QPushButton::clicked, this, [this] {
      enteredValue_ = FromQString(inputEdit_->text().trimmed());
      OnInputEnteredMessage();
    });
  }
  inputPrompt_->setText(ToQString(prompt));
  inputEdit_->setText(ToQString(start));
  input_->show();
}

void CFabrioDlg::OnInputEnteredMessage() {
  const std::u16string value = enteredValue_;
  if (input_) input_->hide();
  if (engine_) Guarded([&] { engine_->InjectInput(value); });
}

// --- Buttons --------------------------------------------------------------

void CFabrioDlg::OnNewSample() {
  if (!idle_ && platform::ui::MessageBox(
                    nullptr, u"The test will be terminated although it has not been completed.\nConfirm?",
                    kAppName, platform::ui::MB_YESNO | platform::ui::MB_ICONWARNING) != platform::ui::IDYES) {
    return;
  }
  if (log_->count() > 0 && platform::ui::MessageBox(nullptr, u"Clear the log screen as well?", kAppName,
                                                    platform::ui::MB_YESNO | platform::ui::MB_ICONQUESTION) ==
                               platform::ui::IDYES) {
    log_->clear();
  }
  if (logFile_.is_open()) WriteTimeLine("Restarted");
  if (engine_) Guarded([&] { engine_->Restart(); });
}

void CFabrioDlg::AppendLogFile(const std::string& text) {
  // A text file as the stations have always written it: CR LF line ends.
  std::string lines;
  lines.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '\n') lines.push_back('\r');
    lines.push_back(c);
  }
  logFile_ << lines;
}

void CFabrioDlg::WriteLogFile(const std::string& text) {
  AppendLogFile(text);
  logFile_.flush();
}

void CFabrioDlg::WriteTimeLine(const char* what) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[128];
  std::strftime(when, sizeof when, " %A %B %d %Y at %H:%M:%S\n", &local);
  WriteLogFile(std::string(what) + when);
}

void CFabrioDlg::OnFullLog(bool checked) {
  if (!checked) {
    if (logFile_.is_open()) {
      WriteTimeLine("Finished");
      logFile_.close();
    }
    return;
  }
  const long index = ReadLogFileIndex();
  FileChoiceRequest request;
  request.kind = FileChoiceRequest::Kind::kSave;
  request.start = ProposedLogFileName(index);
  request.defaultExtension = u".log";
  request.filter = u"Log Files (*.log)|*.log||";
  const std::optional<std::u16string> chosen = chooser_ ? chooser_(request) : ChooseFileWithDialog(request);
  if (!chosen) {
    const QSignalBlocker quiet(fullLog_);
    fullLog_->setChecked(false);
    return;
  }
  logFile_.open(platform::ToUtf8(*chosen), std::ios::out | std::ios::trunc | std::ios::binary);
  if (!logFile_.is_open()) {
    // The box stays as the operator set it; the reason is shown.
    ErrorBox(u"Cannot open the log file " + *chosen + u": " + platform::FromUtf8(std::strerror(errno)));
    return;
  }
  WriteProfileInt(kOptionsSection, u"LogFileInd", NextLogFileIndex(index));
  WriteTimeLine("Started");
}

void CFabrioDlg::OnAbout() { CAboutDlg().DoModal(nullptr); }

// --- Settings -------------------------------------------------------------

void CFabrioDlg::PrepareSetup(CSetupDlgBase& setup) {
  setup.comPort = settings_.comPort;
  setup.imageFile = settings_.imageFile;
  if (portRoots_) setup.SetPortRoots(*portRoots_);
  if (chooser_) setup.SetFileChooser(chooser_);
}

void CFabrioDlg::OnSettings() {
  if (settings_.comprehensiveSetup) {
    CSetupDlg setup;
    PrepareSetup(setup);
    setup.maxLines = static_cast<int>(settings_.maxLines);
    setup.launchMaximized = settings_.launchMaximized;
    setup.tftpServer = settings_.tftpServer;
    setup.scriptFile = settings_.scriptFile;
    setup.sqlServer = settings_.sqlServer;
    setup.database = settings_.database;
    setup.offlineDatabase = settings_.offlineDatabase;
    setup.networkInterface = settings_.networkInterface;
    if (setup.DoModal(nullptr) == platform::ui::IDOK) ApplyFullSetup(setup);
  } else {
    CSetupDlgLE setup;
    PrepareSetup(setup);
    if (setup.DoModal(nullptr) == platform::ui::IDOK) ApplyShortSetup(setup);
  }
}

void CFabrioDlg::ApplyFullSetup(CSetupDlg& setup) {
  const std::u16string s = kOptionsSection;
  // These three are written at once; a changed TFTP command line is used
  // at the next start.
  settings_.maxLines = setup.maxLines;
  settings_.launchMaximized = setup.launchMaximized;
  settings_.tftpServer = setup.tftpServer;
  WriteProfileInt(s, u"MaxLines", settings_.maxLines);
  WriteProfileInt(s, u"LaunchMaximized", settings_.launchMaximized ? 1 : 0);
  WriteProfileString(s, u"TFTPServer", settings_.tftpServer);

  settings_.comPort = setup.comPort;
  settings_.scriptFile = setup.scriptFile;
  settings_.imageFile = setup.imageFile;
  settings_.networkInterface = setup.networkInterface;
  const bool stored = Guarded([&] {
    DestroyEngine();
    if (setup.sqlServer != settings_.sqlServer || setup.database != settings_.database ||
        setup.offlineDatabase != settings_.offlineDatabase) {
      settings_.sqlServer = setup.sqlServer;
      settings_.database = setup.database;
      settings_.offlineDatabase = setup.offlineDatabase;
      OpenDatabase();
    }
    CreateEngineOrShowNotReady();
    if (!engine_) OpenDatabaseWithoutEngine();
  });
  FollowImageFolder();
  if (!stored) return;
  WriteProfileString(s, u"SQLServer", settings_.sqlServer);
  WriteProfileString(s, u"Database", settings_.database);
  WriteProfileInt(s, u"OfflineDatabase", settings_.offlineDatabase ? 1 : 0);
  WriteProfileString(s, u"ComPort", settings_.comPort);
  WriteProfileString(s, u"XMLScriptFile", settings_.scriptFile);
  WriteProfileString(s, u"ImageFile", settings_.imageFile);
  WriteProfileString(s, u"NetworkInterface", settings_.networkInterface);
}

void CFabrioDlg::ApplyShortSetup(CSetupDlgLE& setup) {
  if (setup.comPort == settings_.comPort && setup.imageFile == settings_.imageFile) return;
  settings_.comPort = setup.comPort;
  settings_.imageFile = setup.imageFile;
  const bool stored = Guarded([&] {
    DestroyEngine();
    CreateEngineOrShowNotReady();
  });
  FollowImageFolder();
  if (!stored) return;
  WriteProfileString(kOptionsSection, u"ComPort", settings_.comPort);
  WriteProfileString(kOptionsSection, u"ImageFile", settings_.imageFile);
}

}  // namespace fabrio
