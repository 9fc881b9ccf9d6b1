/*
 * Builds the desktop's deploy links and the two ways the desktop drives them: the deploy window
 * (RunDeployDialog) and the windowless save-and-deploy (CDesktopSaveAndDeploy). DeployLinks picks
 * the links, either the factory a test set with OverrideDesktopTransports or DesktopTransports.
 * The Ethernet link's pairing-code callback runs on the deploy thread and calls
 * PairingPrompt::Ask, which posts a PairingTask to the UI thread's queue and blocks. On the UI
 * thread, CPairingCodeDlg asks for the code, and the task marks the shared Question done under the
 * prompt's mutex. PairingPrompt::Cancel has to run before the deploy thread is stopped, so that a
 * blocked Ask returns and the join can finish.
 */
#include "devicelink/deploy/desktop_deploy.h"

#include <QLabel>
#include <QLineEdit>

#include "devicelink/deploy/deploy_dialog.h"
#include "devicelink/deploy/rapi_deploy.h"
#include "devicelink/eth_deploy.h"
#include "platform/base/strings.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"
#include "platform/ui/qt_text.h"

namespace devicelink {

namespace {

using platform::ui::DialogControl;

// The code row is a static placeholder; OnInitDialog lays a QLineEdit over its geometry and hides
// it.
platform::ui::DialogTemplate PairingTemplate() {
  platform::ui::DialogTemplate t;
  t.caption = u"Pairing Code";
  t.fontName = u"MS Shell Dlg";
  t.fontPointSize = 8;
  t.cx = 260;
  t.cy = 82;
  t.controls = {
      {DialogControl::Kind::kStatic, IDC_PAIRING_TEXT, 7, 7, 246, 28, u"", 0},
      {DialogControl::Kind::kStatic, IDC_PAIRING_CODE, 7, 39, 246, 14, u"", 0},
      {DialogControl::Kind::kDefPushButton, platform::ui::IDOK, 149, 61, 50, 14, u"OK", 0},
      {DialogControl::Kind::kPushButton, platform::ui::IDCANCEL, 203, 61, 50, 14, u"Cancel", 0},
  };
  return t;
}

// Function-local statics, so the override slot and its lock exist on first use;
// OverrideDesktopTransports writes the slot and DeployLinks copies it, both under this mutex.
std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<DeployTransports()>& OverrideSlot() {
  static std::function<DeployTransports()> make;
  return make;
}

}  // namespace

// ---- The pairing question ----

CPairingCodeDlg::CPairingCodeDlg(std::u16string deviceText)
    : Dialog(PairingTemplate()), deviceText_(std::move(deviceText)) {}

// Null before OnInitDialog has run, or when the placeholder was not found; the QPointer also turns
// null once the edit is destroyed.
QWidget* CPairingCodeDlg::CodeField() const { return field_; }

bool CPairingCodeDlg::OnInitDialog() {
  SetItemText(IDC_PAIRING_TEXT, u"Type the pairing code of " + deviceText_ +
                                    u" (the panel shows it with zirovod-host --pairing-code):");
  // The question wraps onto as many lines as it needs (a panel's name may
  // be long); what its lines need beyond their room moves the field and
  // the buttons down, and the window grows with them.
  if (auto* label = qobject_cast<QLabel*>(Item(IDC_PAIRING_TEXT))) {
    label->setWordWrap(true);
    // The height the wrapped text needs minus the height it has; for example, a label 28 high
    // whose text needs 42 gives 14, which moves the code field and both buttons down by 14 and
    // makes the window 14 taller.
    const int extra = label->heightForWidth(label->width()) - label->height();
    if (extra > 0) {
      label->resize(label->width(), label->height() + extra);
      for (int id : {IDC_PAIRING_CODE, static_cast<int>(platform::ui::IDOK),
                     static_cast<int>(platform::ui::IDCANCEL)}) {
        if (QWidget* item = Item(id)) item->move(item->x(), item->y() + extra);
      }
      QWidget* window = label->window();
      window->setFixedSize(window->width(), window->height() + extra);
    }
  }
  QWidget* placeholder = Item(IDC_PAIRING_CODE);
  if (placeholder) {
    // Parented to the placeholder's parent, so the dialog's widget tree owns and deletes it.
    auto* edit = new QLineEdit(placeholder->parentWidget());
    edit->setGeometry(placeholder->geometry());
    placeholder->hide();
    edit->show();
    edit->setFocus();
    field_ = edit;
  }
  return true;
}

bool CPairingCodeDlg::OnCommand(UINT id, UINT code) {
  // Only notification code 0 from OK is handled here; the text is trimmed first, so a field
  // holding only spaces also leaves the dialog open.
  if (code == 0 && id == platform::ui::IDOK) {
    auto* edit = qobject_cast<QLineEdit*>(field_.data());
    code_ = edit ? platform::ToUtf8(platform::ui::FromQString(edit->text().trimmed())) : std::string();
    // An empty field is no answer: the question stays.
    if (!code_.empty()) EndDialog(platform::ui::IDOK);
    return true;
  }
  // Cancel and everything else go to the base dialog.
  return Dialog::OnCommand(id, code);
}

// Shared by the deploy thread waiting in Ask and the UI task; deviceText is set before posting,
// and the other fields are written and read under the prompt's mutex_.
struct PairingPrompt::Question {
  std::string deviceText;
  std::string code;
  bool given = false;
  bool done = false;
};

namespace {

// Whichever of Run and Abandon the queue calls, the question ends up done, so Ask's wait always
// has something to end it.
class PairingTask : public platform::QueueTask {
 public:
  PairingTask(std::function<void()> run, std::function<void()> abandon)
      : run_(std::move(run)), abandon_(std::move(abandon)) {}
  void Run() override { run_(); }
  void Abandon() override { abandon_(); }

 private:
  std::function<void()> run_;
  std::function<void()> abandon_;
};

}  // namespace

// Records the calling thread as the one that will show the dialog, so the prompt must be made on
// the UI thread.
PairingPrompt::PairingPrompt() : uiThread_(platform::GetCurrentThreadId()) {
  // The UI thread's queue exists from now on, so the first question finds it.
  platform::GetQueueTaskFd();
}

// Checks the cancel flag before posting anything, so every Ask after Cancel returns false at once.
// shared_from_this needs the prompt to be held by a shared_ptr, as make_shared does at its
// creation sites; the captured `self` keeps the prompt alive while the task waits in the queue.
bool PairingPrompt::Ask(const std::string& deviceText, std::string* code) {
  auto question = std::make_shared<Question>();
  question->deviceText = deviceText;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (cancelled_) return false;
  }
  auto self = shared_from_this();
  const auto finish = [self, question] {
    std::lock_guard<std::mutex> guard(self->mutex_);
    question->done = true;
    self->answered_.notify_all();
  };
  const bool posted = platform::PostThreadTask(
      uiThread_, std::make_unique<PairingTask>([self, question] { self->Answer(question); }, finish));
  // Nothing was queued, so there is nothing to wait for.
  if (!posted) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  // Either the task finishing or Cancel ends the wait; after Cancel the dialog may still be open,
  // and its answer is then ignored.
  answered_.wait(lock, [&] { return question->done || cancelled_; });
  // False when the wait ended by Cancel before the question was done, or when the user closed the
  // dialog without OK.
  if (!question->done || !question->given) return false;
  *code = question->code;
  return true;
}

void PairingPrompt::Answer(const std::shared_ptr<Question>& question) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Cancelled before the task ran: no dialog is shown, and the waiter is released.
    if (cancelled_) {
      question->done = true;
      answered_.notify_all();
      return;
    }
  }
  CPairingCodeDlg dialog(platform::FromUtf8(question->deviceText));
  // Blocks only the UI side; `given` is true only for IDOK, which OnCommand allows only with a
  // non-empty code.
  const bool given = dialog.DoModal(nullptr) == platform::ui::IDOK;
  // The lock is taken after the modal loop, not during it, so Cancel can still take it while the
  // dialog is open.
  std::lock_guard<std::mutex> guard(mutex_);
  question->given = given;
  question->code = dialog.code();
  question->done = true;
  answered_.notify_all();
}

void PairingPrompt::Cancel() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Also wakes any Ask already waiting.
  cancelled_ = true;
  answered_.notify_all();
}

// ---- The links ----

DeployTransports DesktopTransports(const std::shared_ptr<PairingPrompt>& prompt) {
  EthDeployOptions options;
  // A weak reference, so the links do not keep the prompt alive; once the prompt is gone, lock()
  // yields null and the callback answers false (no code). The numeric argument is not used.
  std::weak_ptr<PairingPrompt> weak = prompt;
  options.pairingCode = [weak](const std::string& deviceText, std::uint32_t, std::string* code) {
    const std::shared_ptr<PairingPrompt> asked = weak.lock();
    return asked && asked->Ask(deviceText, code);
  };
  DeployTransports transports;
  transports.ethernet = new CEthDeploy(options);
  transports.activeSync = new CRapiDeploy();
  return transports;
}

// A null factory restores the desktop's own links, because DeployLinks falls back when the copied
// slot is empty.
void OverrideDesktopTransports(std::function<DeployTransports()> make) {
  std::lock_guard<std::mutex> guard(OverrideMutex());
  OverrideSlot() = std::move(make);
}

namespace {

// The links a desktop deploy uses: the override when a test set one.
std::function<DeployTransports()> DeployLinks(const std::shared_ptr<PairingPrompt>& prompt) {
  std::function<DeployTransports()> make;
  {
    std::lock_guard<std::mutex> guard(OverrideMutex());
    // Copied under the lock, so a later override does not change the links of a deploy that
    // already took its factory.
    make = OverrideSlot();
  }
  if (!make) make = [prompt] { return DesktopTransports(prompt); };
  return make;
}

}  // namespace

int RunDeployDialog(platform::HWND owner, const std::string& projectFolder, const std::string& panelType,
                    std::function<void(const std::string&)> log) {
  // Made on the calling (UI) thread, which is where pairing questions will be shown.
  auto prompt = std::make_shared<PairingPrompt>();
  const std::function<DeployTransports()> make = DeployLinks(prompt);
  DeployEnvironment environment;
  environment.panelType = panelType;
  environment.log = std::move(log);
  CDeployDialog dialog(projectFolder, environment, make);
  // A question still open when the window closes gets no answer: the
  // deploy thread is stopped right after.
  dialog.beforeStop = [prompt] { prompt->Cancel(); };
  return dialog.DoModal(owner);
}

// ---- Save and deploy ----

CDesktopSaveAndDeploy::CDesktopSaveAndDeploy(const std::string& projectFolder, const std::string& panelType,
                                             std::function<void(const std::string&)> log)
    : prompt_(std::make_shared<PairingPrompt>()),
      sink_([this](DeployAnswer answer) {
        // Answers are dropped once the silent deploy reports it has finished, and while silent_ is
        // still null.
        if (silent_ && !finished_) silent_->OnAnswer(std::move(answer));
      }),
      thread_(DeployLinks(prompt_), sink_.Sink()) {
  DeployEnvironment environment;
  environment.panelType = panelType;
  silent_ = std::make_unique<CSilentDeploy>(thread_, projectFolder, environment, std::move(log),
                                            [this] { finished_ = true; });
}

CDesktopSaveAndDeploy::~CDesktopSaveAndDeploy() {
  // A pairing question the deploy thread waits on would hold up the join.
  prompt_->Cancel();
  thread_.Stop();
}

bool CDesktopSaveAndDeploy::Begin(const std::string& pagePath, const SYSTEMTIME& saveTime) {
  // The thread starts here, not in the constructor; Start stops a running thread first, so a
  // second Begin restarts it.
  thread_.Start();
  return silent_->Begin(pagePath, saveTime);
}

}  // namespace devicelink
