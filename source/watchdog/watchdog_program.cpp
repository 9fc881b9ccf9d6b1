#include "watchdog/watchdog_program.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/hardware_watchdog.h"
#include "platform/device/reboot.h"
#include "platform/device/service_notify.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/local_bus.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/registered_messages.h"
#include "platform/kernel/thread.h"
#include "watchdog/application.h"
#include "watchdog/failure_reboots.h"
#include "watchdog/protocol.h"
#include "watchdog/watchdog_timer.h"

namespace watchdog {

namespace {

namespace protocol = watchdog_protocol;

// A list of `count` millisecond values "a,b,c"; each at least 1.
bool ParseMsList(std::string_view text, size_t count, DWORD* values) {
  for (size_t i = 0; i < count; ++i) {
    const size_t comma = i + 1 < count ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return false;
    const std::string_view field = text.substr(0, comma);
    if (field.empty() || field.size() > 9) return false;
    unsigned long value = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0) return false;
    values[i] = static_cast<DWORD>(value);
    text.remove_prefix(i + 1 < count ? comma + 1 : comma);
  }
  return true;
}

bool ApplyOption(std::string_view name, std::string_view value, ProgramOptions* options, std::string* error) {
  if (name == "pauses") {
    DWORD pauses[4];
    if (!ParseMsList(value, 4, pauses)) {
      *error = "--pauses needs four times in milliseconds: START,REOPEN,RESTART,REBOOT";
      return false;
    }
    options->startPauseMs = pauses[0];
    options->reopenPauseMs = pauses[1];
    options->restartPauseMs = pauses[2];
    options->rebootPauseMs = pauses[3];
  } else if (name == "limits") {
    DWORD limits[4];
    const size_t count = static_cast<size_t>(std::count(value.begin(), value.end(), ',')) + 1;
    if (count < 2 || count > 4 || !ParseMsList(value, count, limits)) {
      *error = "--limits needs two to four times in milliseconds: APPLICATION,WATCHDOG[,START[,PAUSE]]";
      return false;
    }
    options->limits.applicationMs = limits[0];
    options->limits.watchdogMs = limits[1];
    if (count > 2) options->startLimitMs = limits[2];
    if (count > 3) options->pauseLimitMs = limits[3];
  } else if (name == "reboot-command") {
    options->rebootCommand = std::string(value);
  } else if (name == "hardware-watchdog") {
    options->hardwareWatchdog = value == "none" ? std::string() : std::string(value);
  } else if (name == "udp-log") {
    const auto destination = ParseUdpDestination(value);
    if (!destination) {
      *error = "--udp-log needs an IPv4 address and a port: ADDRESS:PORT";
      return false;
    }
    options->udp = *destination;
  } else {
    *error = "unknown option --" + std::string(name) + " (see --help)";
    return false;
  }
  return true;
}

}  // namespace

bool ParseProgramOptions(const std::vector<std::string>& arguments, ProgramOptions* options,
                         std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  const struct {
    const char* variable;
    const char* option;
  } fromEnvironment[] = {
      {"LUMIVANE_WATCHDOG_PAUSES", "pauses"},        {"LUMIVANE_WATCHDOG_LIMITS", "limits"},
      {"LUMIVANE_REBOOT_COMMAND", "reboot-command"}, {"LUMIVANE_HARDWARE_WATCHDOG", "hardware-watchdog"},
      {"LUMIVANE_WATCHDOG_UDP", "udp-log"},
  };
  for (const auto& entry : fromEnvironment) {
    const char* value = std::getenv(entry.variable);
    if (!value) continue;
    if (!ApplyOption(entry.option, value, options, error)) {
      *error = std::string(entry.variable) + ": " + *error;
      return false;
    }
  }
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      options->help = true;
      continue;
    }
    if (argument == "--version") {
      options->version = true;
      continue;
    }
    if (argument == "--panel-supervisor") {
      options->panelSupervisor = true;
      continue;
    }
    const size_t equals = argument.find('=');
    if (argument.rfind("--", 0) != 0 || equals == std::string::npos) {
      *error = "unknown argument \"" + argument + "\" (see --help)";
      return false;
    }
    if (!ApplyOption(std::string_view(argument).substr(2, equals - 2),
                     std::string_view(argument).substr(equals + 1), options, error)) {
      return false;
    }
  }
  return true;
}

std::string ProgramUsage() {
  return "Usage: watchdog [--panel-supervisor] [OPTION=VALUE]...\n"
         "Keeps the panel application (\"kestro\" beside this program) running: restarts it when it\n"
         "hangs or ends (as planned when it ended to give its memory back), starts it once in panic\n"
         "mode and watches that instance, or reboots the panel. An application that cannot be started\n"
         "is tried again after a growing pause; the board's watchdog stays fed meanwhile.\n"
         "\n"
         "  --panel-supervisor                    this is the panel's supervisor (its systemd unit says\n"
         "                                        so): it may reboot the machine and feeds the board's\n"
         "                                        watchdog. Without it (the watchdog the application\n"
         "                                        starts, on a PC say) nothing reboots: where it would,\n"
         "                                        it says so in its log and ends. A panel rebooted for a\n"
         "                                        failure is not rebooted again for the next one before\n"
         "                                        the application has run well: it stays up, the\n"
         "                                        application in panic mode (\"Watchdog.reboots\" in the\n"
         "                                        data folder keeps the count)\n"
         "  --pauses=START,REOPEN,RESTART,REBOOT  its pauses in ms (default 2000,1000,6000,2000)\n"
         "                                        [LUMIVANE_WATCHDOG_PAUSES]\n"
         "  --limits=APPLICATION,WATCHDOG[,START[,PAUSE]]\n"
         "                                        a second failure this soon (ms) after the application's\n"
         "                                        start is final; this soon after the watchdog's start it\n"
         "                                        panic-starts, later it reboots; an application that has\n"
         "                                        not announced its timer this long after its start is\n"
         "                                        ended and counts as failed; a pause of its timer not\n"
         "                                        renewed this long ends, and the application is asked\n"
         "                                        and ended as a hung one is. The start limit doubles\n"
         "                                        after each start that took longer (up to 8 times);\n"
         "                                        three such failures or hangs inside a pause in a row,\n"
         "                                        in any mix, start the application in panic mode\n"
         "                                        (default 30000,60000,60000,60000)\n"
         "                                        [LUMIVANE_WATCHDOG_LIMITS]\n"
         "  --reboot-command=COMMAND              reboot with this command (no shell), for example\n"
         "                                        \"systemctl reboot\"; default: the kernel's restart\n"
         "                                        [LUMIVANE_REBOOT_COMMAND]\n"
         "  --hardware-watchdog=NODE|none         the board's watchdog device, fed while the panel's\n"
         "                                        supervisor runs, when it is there (default /dev/watchdog)\n"
         "                                        [LUMIVANE_HARDWARE_WATCHDOG]\n"
         "  --udp-log=ADDRESS:PORT                where log datagrams go when UDP logging is on\n"
         "                                        (default 255.255.255.255:49152) [LUMIVANE_WATCHDOG_UDP]\n"
         "  --help                                this text\n"
         "  --version                             the program's version\n"
         "\n"
         "The application's timer periods come from LUMIVANE_WATCHDOG_PERIODS as the application\n"
         "announces them; the log is \"Watchdog.log\" in LUMIVANE_DATA (default /var/lib/lumivane).\n"
         "SIGTERM or SIGINT (a service manager's stop) asks the application to close, ends it when it\n"
         "does not within 20 s, disarms the board's watchdog and ends the program; it also cancels a\n"
         "reboot that has not been carried out yet. SIGHUP, SIGUSR1, SIGUSR2, SIGALRM and the like are\n"
         "ignored.\n"
         "Exit status: 0, or 1 when the program asked for a reboot or could not set itself up (its\n"
         "folder in XDG_RUNTIME_DIR, say); 2 for a bad option.\n";
}

namespace {

// A log line's text without its tags: "<WatchdogError>x</WatchdogError>"
// is "x".
std::string WithoutTags(std::string line) {
  if (line.rfind('<', 0) == 0 && line.find('>') != std::string::npos) line.erase(0, line.find('>') + 1);
  const size_t close = line.rfind("</");
  if (close != std::string::npos && line.back() == '>') line.erase(close);
  return line;
}

class Watchdog {
 public:
  Watchdog(const ProgramOptions& options, const ProgramServices& services, WatchdogLog* log,
           const std::string& applicationPath)
      : options_(options), services_(services), log_(log), applicationPath_(applicationPath) {}
  ~Watchdog();

  int Run();

 private:
  DWORD Now() const { return platform::GetTickCount(); }
  void Log(const std::string& line) {
    if (line.rfind(kErrorTag, 0) == 0) lastFailure_ = line;
    log_->Write(line);
  }
  void Complain(const std::string& text) { std::fprintf(stderr, "watchdog: %s\n", text.c_str()); }

  enum class Started { kRunning, kAnotherRuns, kFailed };
  Started Start();
  // A failure of the program's own set-up: said on standard error and in
  // the log.
  void StartFailed(const std::string& text);
  bool StartOrFind(bool panic);
  // Starts or finds the application as StartOrFind does; when it cannot be
  // started at all, tries again after a growing pause for as long as the
  // run goes on, feeding the board and the service manager meanwhile, so
  // that the board's watchdog is never left disarmed with nothing running.
  bool StartOrFindAgain(bool panic);
  bool OpenTimer();
  // Opens the timer the application announced.
  void OpenTimerFor(const protocol::TimerAnnouncement& announcement);
  WaitResult Wait();
  WaitResult Leave(WaitResult result, std::optional<DWORD> restartPauseMs = std::nullopt);
  // Watches the panic-started application until it ends, stops answering,
  // closes nicely or the program is asked to stop; sets the final action
  // that follows: a reboot when it ended by itself or hung, else none.
  void WatchPanicInstance();
  int CarryOutFinalAction();
  // Whether the panel may be rebooted for the failure now: not before the
  // application has run well since the last reboot for one. When it may,
  // the reboot is recorded (across boots); otherwise the reason is logged.
  bool MayRebootForFailure();
  // The panel stays up: the application runs in panic mode, started again
  // whenever it fails, until it closes nicely or the program is asked to
  // stop; the board's watchdog is fed meanwhile.
  void StayUpInPanic();
  // The application has run well: a record of reboots for failures goes.
  void ForgetFailureReboots();
  // The reboot MayRebootForFailure recorded was called off.
  void UndoRebootRecord();
  // The record of reboots for failures, in the data folder.
  static std::string RebootsPath() { return FailureRebootsPath(protocol::DataFolder()); }
  // The last failure logged, without its tags.
  std::string LastFailure() const {
    return lastFailure_.empty() ? std::string("no reason logged") : WithoutTags(lastFailure_);
  }
  // Asks the watched application to close as its Exit command does and
  // waits for its end, feeding the board and the service manager
  // meanwhile; one that has not ended within the bound is killed.
  void CloseApplication();

  // Carries out what the steps say; true when the period ends.
  bool Carry(const Steps& steps);
  void AskAlive();
  // A pause of the timer past its limit ends: logged, the timer runs
  // again. True when it did.
  bool EndOverduePause(DWORD now);
  // The chores that go on whatever the program waits for: feeding the
  // hardware and the service manager, and the timer's default action.
  void Chores(DWORD now);
  // Milliseconds until the next chore, the timer's next change and
  // `deadline` (when given), whichever comes first; none for no limit.
  std::optional<DWORD> NextWakeIn(DWORD now, std::optional<DWORD> untilDeadline, bool watchTimer) const;
  // Blocks until a descriptor is readable or `wakeIn` has passed.
  void Block(std::optional<DWORD> wakeIn, bool watchProcess);
  // Takes the pending messages: timer commands always; the others only
  // while `period` is given (inside a pause they are dropped, so that they
  // can never keep the queue readable). True when the period ends.
  bool TakeMessages(WatchPeriod* period, WaitResult* result);
  void TakeSignals();
  // Serves timer commands and chores for `ms`; when `untilDefaultAction`,
  // longer while the watched application's default action is pending, and
  // then until the application it killed has ended.
  void Pause(DWORD ms, bool untilDefaultAction = false);

  const ProgramOptions options_;
  const ProgramServices services_;
  WatchdogLog* log_;
  const std::string applicationPath_;

  RunState state_;
  std::string folder_;
  protocol::NamedLock ownLock_;
  platform::LocalBusListener listener_;
  ApplicationProcess application_;
  WatchdogTimer timer_;
  UINT imAlive_ = 0;
  UINT timerMessage_ = 0;
  int timerFd_ = -1;
  int signalFd_ = -1;
  sigset_t oldMask_;
  bool maskChanged_ = false;
  bool quit_ = false;
  bool stopRequested_ = false;  // by a signal
  bool startFailed_ = false;    // the last start of the application failed
  unsigned failedStarts_ = 0;   // in a row
  std::optional<DWORD> hardwareEveryMs_;
  DWORD hardwareFedAt_ = 0;
  std::optional<DWORD> notifyEveryMs_;
  DWORD notifiedAt_ = 0;
  // When the timer's default action killed the watched application; none
  // when it did not.
  std::optional<DWORD> killedAt_;
  // The last timer command of the watched application that came before
  // its timer was open.
  std::optional<protocol::TimerCommand> earlyCommand_;
  // The last error line logged: the failure a reboot is for.
  std::string lastFailure_;
  // Why the application runs in panic mode, for its panic page.
  std::string panicReason_;
  // The record as it was before the reboot about to be carried out was
  // recorded: put back when the reboot is called off.
  std::optional<FailureReboots> recordBeforeReboot_;
  // The failures of these kinds in a row (an application slower than its
  // start limit, one that hangs inside a pause of its timer), each of which
  // restarts it as a first failure does, since it comes long after the
  // start: after kMostFailuresOfAKind of them the application is started in
  // panic mode, whose page says why, instead of being started for ever.
  // kOther: a failure long after the start, which ends those in a row;
  // kUncounted: another failure soon after the start, which leaves them;
  // kMixed: both counted kinds among those in a row.
  enum class FailureKind { kOther, kUncounted, kSlowStart, kHangInPause, kMixed };
  FailureKind lastFailureKind_ = FailureKind::kOther;
  unsigned failuresOfAKind_ = 0;
  // The start limit, doubled after each start that did not announce its
  // timer within it (a slow board gets longer each time), up to a bound.
  DWORD startLimitMs_ = 0;
  // A pause of the timer ran past its limit in the period being watched.
  bool pauseOverdue_ = false;
  // Counts a failure of `kind` that ends the period with `result`; the
  // result, which is a stop with a panic start as the final action once
  // there have been too many of one kind in a row.
  WaitResult AfterFailure(FailureKind kind, WaitResult result);
  // A period that ended without a failure (a nice close, a planned
  // restart): no failure of any kind in a row.
  void NoFailure() {
    lastFailureKind_ = FailureKind::kOther;
    failuresOfAKind_ = 0;
  }
  static constexpr char kErrorTag[] = "<WatchdogError>";
  static constexpr unsigned kMostFailuresOfAKind = 3;
  // A hang inside a pause this soon after the start counts as one of a kind.
  static constexpr DWORD kSoonAfterTheStartMs = 10 * 60 * 1000;
  // The start limit grows to at most this many times the one given.
  static constexpr DWORD kMostStartLimitGrowth = 8;
};

Watchdog::~Watchdog() {
  listener_.Stop();
  if (timerFd_ >= 0) ::close(timerFd_);
  if (signalFd_ >= 0) ::close(signalFd_);
  if (maskChanged_) ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

int Watchdog::Run() {
  // Note the start; a failure that ends the run early reboots.
  state_.watchdogStart = Now();
  startLimitMs_ = options_.startLimitMs;
  state_.finalAction = FinalAction::kReboot;
  // A second watchdog leaves the first one at work; one that cannot set
  // itself up fails, so that its service manager starts it again.
  switch (Start()) {
    case Started::kRunning:
      break;
    case Started::kAnotherRuns:
      return kExitNormally;
    case Started::kFailed:
      return kExitCannotStart;
  }
  // Start or find the application, open its timer, watch it, as long as
  // each step succeeds and the watching ends in a restart.
  while (!quit_ && StartOrFindAgain(false)) {
    if (!application_.IsWatched()) {
      // Found by its lock, but no process of its name: a failure like its
      // end, with the same pause before the next look, never a spin.
      WatchPeriod period(&state_, options_.limits);
      const Steps steps = period.ProcessEnded(Now(), messages::kNotFound);
      Carry(steps);
      if (Leave(steps.result) != WaitResult::kRestart) break;
      continue;
    }
    // An application that has already ended never announced its timer, or
    // announced it in vain: its end is the failure, not the missing timer.
    // One that still runs without it after the start limit has hung on its
    // way up: it is ended, and that counts as one failure, which restarts
    // it (the first failure always does), never a reboot at once.
    if (!OpenTimer() && !application_.HasEnded()) {
      if (quit_) break;
      WatchPeriod period(&state_, options_.limits);
      const Steps steps = period.ProcessEnded(Now(), messages::kDidNotStart);
      Carry(steps);
      if (application_.Kill()) killedAt_ = Now();
      const WaitResult result = AfterFailure(FailureKind::kSlowStart, steps.result);
      // A board that is slow to start it gets longer the next time.
      if (result == WaitResult::kRestart && startLimitMs_ < options_.startLimitMs * kMostStartLimitGrowth) {
        startLimitMs_ = std::min<DWORD>(startLimitMs_ * 2, options_.startLimitMs * kMostStartLimitGrowth);
        Log("<WatchdogWarning>The next start of the Touch Panel application may take up to " +
            std::to_string(startLimitMs_ / 1000) + " s before it is taken for hung</WatchdogWarning>");
      }
      if (Leave(result) != WaitResult::kRestart) break;
      continue;
    }
    if (Wait() != WaitResult::kRestart) break;
  }
  if (quit_) state_.finalAction = FinalAction::kNone;
  // Asked to end by a signal: the application it keeps ends with it.
  if (stopRequested_) CloseApplication();
  // What the run ended in.
  return CarryOutFinalAction();
}

void Watchdog::StartFailed(const std::string& text) {
  Complain(text);
  Log("<WatchdogError>The watchdog cannot start: " + text + "</WatchdogError>");
}

Watchdog::Started Watchdog::Start() {
  Log(messages::kStarting);
  // A program started with the test's service doubles says so first: it
  // changes nothing on the machine.
  const std::string doubles = platform::device::ServiceDoublesNotice();
  if (!doubles.empty()) Log("<WatchdogWarning>" + doubles + "</WatchdogWarning>");
  std::string error;
  if (!protocol::PrepareProtocolFolder(&folder_, &error)) {
    StartFailed(error);
    return Started::kFailed;
  }
  switch (ownLock_.Acquire(folder_, protocol::kWatchdogStarted, &error)) {
    case protocol::NamedLock::Result::kOwned:
      break;
    case protocol::NamedLock::Result::kHeldElsewhere:
      return Started::kAnotherRuns;
    case protocol::NamedLock::Result::kFailed:
      Complain(error);  // goes on without it
      break;
  }
  protocol::ResetClosingNicely(folder_);
  protocol::ResetHibernating(folder_);
  state_.failureSeen = false;
  state_.applicationStart = 0;
  // A request to end (the service manager's stop, an interrupt) ends the
  // run as the quit message does: no final action, the application closed.
  // The signals are blocked before the bus's thread starts, which takes
  // this thread's mask: a thread that let them through would take them
  // with their default action and end the process on the spot.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &stopSignals, &oldMask_) == 0) maskChanged_ = true;
  signalFd_ = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timerFd_ < 0 || signalFd_ < 0) {
    StartFailed("cannot make the descriptors of its wait");
    return Started::kFailed;
  }
  imAlive_ = platform::RegisterWindowMessage(protocol::kImAlive);
  timerMessage_ = platform::RegisterWindowMessage(protocol::kWatchdogTimer);
  if (!listener_.Start(platform::GetCurrentThreadId(),
                       {protocol::kImAlive, protocol::kWatchdogTimer, protocol::kClosingNicely}, &error)) {
    StartFailed(error);
    return Started::kFailed;
  }

  if (services_.hardware) {
    if (services_.hardware->Open(options_.hardwareTimeoutSeconds, &error)) {
      hardwareEveryMs_ =
          std::max<DWORD>(1, static_cast<DWORD>(services_.hardware->TimeoutSeconds()) * 1000 / 3);
      hardwareFedAt_ = Now();
    } else {
      Complain(error);
    }
  }
  if (services_.notify) {
    services_.notify->Ready();
    notifyEveryMs_ = services_.notify->AliveIntervalMs();
    notifiedAt_ = Now();
  }
  return Started::kRunning;
}

bool Watchdog::StartOrFind(bool panic) {
  startFailed_ = false;
  application_.Forget();
  killedAt_.reset();
  earlyCommand_.reset();
  timer_.Close();  // the timer was the previous instance's
  state_.finalAction = FinalAction::kReboot;
  if (protocol::NamedLock::IsHeld(folder_, protocol::kApplicationStarted) && !panic) {
    // The line saying so goes out once the process is known (and watched),
    // so that whatever reads the log sees a process that is watched.
    // The application is the process that holds its lock, when the kernel
    // tells which one does, and when it is a process of the application's
    // program; else the process of that program that announced its timer
    // here, else the first of them.
    std::vector<pid_t> found;
    const std::string lockFile = protocol::NamedLock::Path(folder_, protocol::kApplicationStarted);
    if (const auto holder = FindLockHolder("/proc/locks", lockFile)) {
      if (IsApplicationProcess("/proc", *holder, protocol::kApplicationProgram)) found.push_back(*holder);
    } else if (!FindApplicationProcesses("/proc", protocol::kApplicationProgram, &found)) {
      Log(messages::kAlreadyRunning);
      return false;
    }
    if (found.empty()) {
      Log(messages::kAlreadyRunning);
      state_.applicationStart = Now();
      return true;  // nothing to watch: the caller treats it as a failure
    }
    pid_t chosen = found.front();
    if (const auto announced = protocol::ReadTimerAnnouncement(folder_)) {
      if (std::find(found.begin(), found.end(), announced->application) != found.end()) {
        chosen = announced->application;
      }
    }
    std::string error;
    if (!application_.Attach(chosen, &error)) Complain(error);
    Log(messages::kAlreadyRunning);
    state_.applicationStart = Now();
    return true;
  }
  Log(panic ? messages::kStartingPanic : messages::kStartingApplication);
  // A flag an earlier instance left (one that ended as a failure) is not
  // the new one's word.
  protocol::ResetHibernating(folder_);
  std::string error;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  if (panic) {
    arguments.emplace_back("-panic");
    // The panic page says why; a cut reason keeps whole characters.
    std::string reason = panicReason_;
    if (reason.size() > protocol::kLongestPanicReason) {
      size_t cut = protocol::kLongestPanicReason;
      while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
      reason.resize(cut);
    }
    environment.push_back(std::string(protocol::kPanicReasonVariable) + "=" + reason);
  }
  if (!application_.Start(applicationPath_, arguments, &error, environment)) {
    Complain(error);
    Log(messages::kStartFailed);
    state_.finalAction = FinalAction::kNone;
    startFailed_ = true;
    return false;
  }
  failedStarts_ = 0;
  Pause(options_.startPauseMs);
  state_.applicationStart = Now();
  return true;
}

bool Watchdog::StartOrFindAgain(bool panic) {
  for (;;) {
    if (StartOrFind(panic)) return true;
    if (!startFailed_ || quit_) return false;
    Pause(StartRetryPause(++failedStarts_, options_.restartPauseMs));
    if (quit_) return false;
  }
}

// How often the watchdog looks for the timer of an application that is
// still starting.
constexpr DWORD kStartLookMs = 100;

bool Watchdog::OpenTimer() {
  timer_.Close();
  const auto announcedHere = [&]() -> std::optional<protocol::TimerAnnouncement> {
    auto announcement = protocol::ReadTimerAnnouncement(folder_);
    // An announcement of an earlier instance is not this application's timer.
    if (announcement && announcement->application != application_.Pid()) return std::nullopt;
    return announcement;
  };
  auto announcement = announcedHere();
  if (!announcement) {
    Pause(options_.reopenPauseMs);
    announcement = announcedHere();
  }
  // An application that is still starting (a cold cache after an upgrade,
  // a busy board) may not have announced its timer after the two looks:
  // while it lives, the watchdog goes on looking, up to the start limit
  // from the application's start (and at least as long as its timer would
  // take to expire and act), before it counts the timer as missing. One
  // that ends meanwhile is a failure of its own (the caller sees its end).
  if (!announcement && application_.IsWatched()) {
    const protocol::TimerPeriods periods = protocol::PeriodsFromEnvironment();
    const DWORD waited = static_cast<DWORD>(Now() - state_.applicationStart);
    const DWORD limit = std::max<DWORD>(startLimitMs_, periods.periodMs + periods.waitMs);
    const DWORD bound = waited < limit ? limit - waited : 0;
    const DWORD start = Now();
    while (!announcement && !quit_ && !application_.HasEnded() && static_cast<DWORD>(Now() - start) < bound) {
      Pause(std::min<DWORD>(options_.reopenPauseMs, kStartLookMs));
      announcement = announcedHere();
    }
  }
  state_.finalAction = FinalAction::kReboot;
  if (!announcement) return false;
  OpenTimerFor(*announcement);
  return true;
}

void Watchdog::OpenTimerFor(const protocol::TimerAnnouncement& announcement) {
  timer_.Open(announcement, Now());
  timer_.SetPauseLimit(options_.pauseLimitMs);
  // The last command the application sent before (a pause on its way up:
  // its calibration screen, a call on the system bus) holds.
  if (earlyCommand_) timer_.Command(*earlyCommand_, Now());
  earlyCommand_.reset();
}

WaitResult Watchdog::Wait() {
  WatchPeriod period(&state_, options_.limits);
  bool ranWell = false;
  pauseOverdue_ = false;
  // A failure of this period: a hang inside a pause when a pause ran past
  // its limit first, soon after the start (an application that ran long
  // before it hung does not hang at every start). Any other failure soon
  // after the start (a crash, a hang outside a pause) is not counted, nor
  // does it end the failures in a row: only a start that ran long did.
  const auto failed = [&](WaitResult result) {
    const bool soon = static_cast<DWORD>(Now() - state_.applicationStart) < kSoonAfterTheStartMs;
    return Leave(AfterFailure(!soon           ? FailureKind::kOther
                              : pauseOverdue_ ? FailureKind::kHangInPause
                                              : FailureKind::kUncounted,
                              result));
  };
  for (;;) {
    const DWORD now = Now();
    Chores(now);
    TakeSignals();
    if (quit_) return Leave(period.Quit().result);
    // An application that has run past the application limit, answering,
    // has shown that the panel can run it: a reboot for its next failure
    // is no loop.
    if (!ranWell && static_cast<DWORD>(now - state_.applicationStart) >= options_.limits.applicationMs &&
        !timer_.Expired(now) && !application_.HasEnded()) {
      ranWell = true;
      ForgetFailureReboots();
    }
    // When several things happened, the timer counts first, then the
    // closing flag, then the process's end.
    // An application that said it hibernates is on its way out and no
    // longer refreshes its timer; under short memory its teardown may be
    // slow. Its timer says nothing about a hang then: the timer's default
    // action ends it if it takes too long, and its end is the planned
    // restart below.
    if (EndOverduePause(now)) {
      pauseOverdue_ = true;
      continue;
    }
    if (timer_.Expired(now) && protocol::HibernatingApplication(folder_) != application_.Pid()) {
      const Steps steps = period.TimerExpired(now);
      if (Carry(steps)) return failed(steps.result);
      continue;
    }
    if (protocol::IsClosingNicely(folder_)) {
      const Steps steps = period.ClosingNicely();
      Carry(steps);
      NoFailure();
      return Leave(steps.result);
    }
    if (application_.HasEnded()) {
      // An application that said it hibernates ended to give its memory
      // back: restarted as planned, at a bounded rate, and no failure.
      const std::optional<pid_t> hibernated = protocol::HibernatingApplication(folder_);
      protocol::ResetHibernating(folder_);
      if (hibernated && *hibernated == application_.Pid()) {
        const Steps steps = period.Hibernated();
        Carry(steps);
        NoFailure();
        return Leave(steps.result,
                     PlannedRestartPause(&state_, now, options_.restartPauseMs, options_.limits));
      }
      const Steps steps = period.ProcessEnded(now);
      Carry(steps);
      return failed(steps.result);
    }
    WaitResult result;
    if (TakeMessages(&period, &result)) return quit_ ? Leave(result) : failed(result);
    Block(NextWakeIn(Now(), std::nullopt, true), true);
  }
}

WaitResult Watchdog::AfterFailure(FailureKind kind, WaitResult result) {
  // Slow starts and hangs inside a pause that take turns count together:
  // an application that fails one way, then the other, at every start
  // loops no more than one that fails the same way each time.
  if (kind == FailureKind::kOther) {
    NoFailure();
    return result;
  }
  if (kind == FailureKind::kUncounted) return result;
  if (failuresOfAKind_ == 0) lastFailureKind_ = kind;
  const bool mixed = kind != lastFailureKind_;
  if (mixed) lastFailureKind_ = FailureKind::kMixed;
  ++failuresOfAKind_;
  // A final result (a second quick failure) is carried out as it is.
  if (result != WaitResult::kRestart || failuresOfAKind_ < kMostFailuresOfAKind) return result;
  const std::string what =
      lastFailureKind_ == FailureKind::kSlowStart
          ? "it did not start in time (no watchdog timer), with a longer limit each time"
      : lastFailureKind_ == FailureKind::kHangInPause
          ? "it hung inside a pause of its watchdog timer"
          : "it did not start in time (no watchdog timer) or hung inside a pause of its watchdog timer";
  // The reason for the panic page names the last failure logged, before
  // the line below takes its place.
  panicReason_ = "The application failed " + std::to_string(failuresOfAKind_) + " times in a row: " + what +
                 " (" + LastFailure() + ")";
  Log(std::string(kErrorTag) + "The Touch Panel application failed " + std::to_string(failuresOfAKind_) +
      " times in a row: " + what + ". It is started in panic mode</WatchdogError>");
  NoFailure();
  state_.finalAction = FinalAction::kPanicStart;
  return WaitResult::kStop;
}

WaitResult Watchdog::Leave(WaitResult result, std::optional<DWORD> restartPauseMs) {
  // The default action of a timer left to run out is carried out, and the
  // application it kills has ended, before anything else happens, so that
  // a hung application never lives on beside its successor, nor is taken
  // for a running one by the next look.
  Pause(0, true);
  if (result == WaitResult::kRestart) Pause(restartPauseMs.value_or(options_.restartPauseMs));
  return result;
}

bool Watchdog::Carry(const Steps& steps) {
  for (const std::string& line : steps.log) Log(line);
  if (steps.refreshTimer) timer_.Refresh(Now());
  if (steps.askAlive) AskAlive();
  return steps.leave;
}

bool Watchdog::EndOverduePause(DWORD now) {
  if (!timer_.PauseOverdue(now)) return false;
  Log(messages::kPausedTooLong);
  timer_.EndPause(now);
  return true;
}

void Watchdog::AskAlive() {
  std::string error;
  if (platform::BroadcastMessage(protocol::kAreYouAlive, static_cast<platform::WPARAM>(::getpid()), 0,
                                 &error) < 0) {
    Complain(error);
  }
}

bool Watchdog::TakeMessages(WatchPeriod* period, WaitResult* result) {
  platform::MSG msg;
  while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
    const DWORD now = Now();
    if (msg.message == platform::WM_QUIT) {
      quit_ = true;
      if (!period) continue;
      *result = period->Quit().result;
      return true;
    }
    if (msg.message == timerMessage_) {
      const auto command = static_cast<protocol::TimerCommand>(msg.wParam);
      // Only the application that announced the timer commands it. One
      // that comes before the timer is open (a pause at the application's
      // start, while this program still waits for its timer) is kept for
      // the timer it opens.
      if (timer_.IsOpen()) {
        if (msg.lParam == static_cast<platform::LPARAM>(timer_.Application())) timer_.Command(command, now);
      } else if (application_.IsWatched() &&
                 msg.lParam == static_cast<platform::LPARAM>(application_.Pid())) {
        earlyCommand_ = command;
      }
      continue;
    }
    if (msg.message == imAlive_ && period) {
      // The answer of the watched application (or one that does not say
      // who it is); another instance's answer says nothing about it.
      if (msg.lParam != 0 && msg.lParam != static_cast<platform::LPARAM>(application_.Pid())) continue;
      const Steps steps = period->ImAlive(now, timer_.Refresh(now));
      if (Carry(steps)) {
        *result = steps.result;
        return true;
      }
      continue;
    }
    // The closing message only wakes the wait: the flag is what counts.
  }
  return false;
}

void Watchdog::TakeSignals() {
  signalfd_siginfo info;
  while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    quit_ = true;
    stopRequested_ = true;
  }
}

void Watchdog::Chores(DWORD now) {
  if (hardwareEveryMs_ && static_cast<DWORD>(now - hardwareFedAt_) >= *hardwareEveryMs_) {
    services_.hardware->KeepAlive();
    hardwareFedAt_ = now;
  }
  if (notifyEveryMs_ && static_cast<DWORD>(now - notifiedAt_) >= *notifyEveryMs_) {
    services_.notify->Alive();
    notifiedAt_ = now;
  }
  if (timer_.DefaultActionDue(now)) {
    // The default action: the application ends, as a kernel's watchdog
    // timer would end it.
    if (application_.IsWatched() && application_.Pid() == timer_.Application() && application_.Kill()) {
      killedAt_ = now;
    }
    timer_.DefaultActionTaken();
  }
}

std::optional<DWORD> Watchdog::NextWakeIn(DWORD now, std::optional<DWORD> untilDeadline,
                                          bool watchTimer) const {
  std::optional<DWORD> wake = untilDeadline;
  const auto consider = [&](std::optional<DWORD> in) {
    if (in && (!wake || *in < *wake)) wake = in;
  };
  const auto choreIn = [&](std::optional<DWORD> every, DWORD last) -> std::optional<DWORD> {
    if (!every) return std::nullopt;
    const DWORD since = static_cast<DWORD>(now - last);
    return since >= *every ? 0 : *every - since;
  };
  consider(choreIn(hardwareEveryMs_, hardwareFedAt_));
  consider(choreIn(notifyEveryMs_, notifiedAt_));
  if (watchTimer) {
    consider(timer_.NextChangeIn(now));
  } else if (timer_.DefaultActionPending(now)) {
    // Inside a pause only the default action matters, not the expiry.
    const auto in = timer_.NextChangeIn(now);
    consider(in);
  }
  return wake;
}

void Watchdog::Block(std::optional<DWORD> wakeIn, bool watchProcess) {
  itimerspec spec{};
  if (wakeIn) {
    // Zero would disarm the timer: a due moment wakes after 1 ns.
    const DWORD ms = *wakeIn;
    spec.it_value.tv_sec = ms / 1000;
    spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    if (ms == 0) spec.it_value.tv_nsec = 1;
  }
  ::timerfd_settime(timerFd_, 0, &spec, nullptr);
  pollfd fds[4];
  nfds_t count = 0;
  fds[count++] = {platform::GetMessageQueueFd(), POLLIN, 0};
  fds[count++] = {timerFd_, POLLIN, 0};
  fds[count++] = {signalFd_, POLLIN, 0};
  if (watchProcess && application_.IsWatched()) fds[count++] = {application_.Fd(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(fds, count, -1);
  } while (ready < 0 && errno == EINTR);
  std::uint64_t expirations;
  while (::read(timerFd_, &expirations, sizeof expirations) > 0) {
  }
}

// How long an application killed by its timer's default action has to
// end. A kill takes effect at once, but the end takes its time (a large
// process gives back its memory, on a busy board later still); only one
// stuck in the kernel takes longer, and the watchdog goes on without it.
constexpr DWORD kLongestKilledEndMs = 20000;

void Watchdog::Pause(DWORD ms, bool untilDefaultAction) {
  const DWORD start = Now();
  for (;;) {
    const DWORD now = Now();
    Chores(now);
    TakeSignals();
    WaitResult ignored;
    TakeMessages(nullptr, &ignored);
    if (quit_) return;
    const DWORD elapsed = static_cast<DWORD>(now - start);
    const bool running = application_.IsWatched() && !application_.HasEnded();
    const bool actionAhead = untilDefaultAction && running && timer_.DefaultActionPending(now);
    // Until the killed application has ended it still holds its lock and
    // its process is still there: the next look would take it for a
    // running application, and its end for a second failure.
    std::optional<DWORD> endDueIn;
    if (untilDefaultAction && running && killedAt_) {
      const DWORD sinceKill = static_cast<DWORD>(now - *killedAt_);
      if (sinceKill < kLongestKilledEndMs) {
        endDueIn = kLongestKilledEndMs - sinceKill;
      } else {
        Complain("the application killed by its timer's default action has not ended within " +
                 std::to_string(kLongestKilledEndMs / 1000) + " s");
        killedAt_.reset();
      }
    }
    if (elapsed >= ms && !actionAhead && !endDueIn) return;
    std::optional<DWORD> wakeIn;
    if (elapsed < ms) wakeIn = ms - elapsed;
    if (endDueIn && (!wakeIn || *endDueIn < *wakeIn)) wakeIn = endDueIn;
    // The killed application's end wakes the wait.
    Block(NextWakeIn(now, wakeIn, false), endDueIn.has_value());
  }
}

// How long an application asked to close has to end before it is killed,
// and how often the request is sent again meanwhile (an application still
// starting listens on the bus only once its window is made).
constexpr DWORD kLongestCloseMs = 20000;
constexpr DWORD kCloseRequestEveryMs = 500;

void Watchdog::CloseApplication() {
  if (!application_.IsWatched()) return;
  const DWORD start = Now();
  std::optional<DWORD> askedAt;
  bool killed = false;
  for (;;) {
    const DWORD now = Now();
    Chores(now);
    // What comes meanwhile (its last refreshes and answers, more stop
    // requests) is dropped, so that nothing keeps the wait awake.
    WaitResult ignored;
    TakeMessages(nullptr, &ignored);
    TakeSignals();
    if (application_.HasEnded()) break;
    const DWORD elapsed = static_cast<DWORD>(now - start);
    if (elapsed >= 2 * kLongestCloseMs) break;  // not even the kill ended it: let go
    if (elapsed >= kLongestCloseMs && !killed) {
      // A hung application ends as its timer's default action ends it.
      application_.Kill();
      killed = true;
    }
    if (!killed && (!askedAt || static_cast<DWORD>(now - *askedAt) >= kCloseRequestEveryMs)) {
      std::string error;
      // To the watched application alone: another program of this user
      // (the desktop application beside a panel program on a PC) hears
      // nothing of it.
      if (platform::PostMessageToProcess(application_.Pid(), protocol::kShutdownNicely, 0, 0, &error) < 0)
        Complain(error);
      askedAt = now;
    }
    Block(NextWakeIn(now, kCloseRequestEveryMs, false), true);
  }
  application_.Forget();
}

void Watchdog::WatchPanicInstance() {
  // The panic instance has no timer of its own, but answers the question
  // whether it lives: the watchdog keeps a timer for it, with the periods
  // the application's has, refreshed by its answers. So a hung instance is
  // asked, warned about and given up as the application is, and the board
  // is never fed for one that no longer answers.
  if (application_.IsWatched()) {
    protocol::TimerAnnouncement timer;
    timer.application = application_.Pid();
    timer.periods = protocol::PeriodsFromEnvironment();
    OpenTimerFor(timer);
  }
  earlyCommand_.reset();
  WatchPeriod period(&state_, options_.limits, WatchPeriod::Kind::kLastResort);
  for (;;) {
    const DWORD now = Now();
    Chores(now);
    TakeSignals();
    WaitResult ignored;
    const bool left = TakeMessages(&period, &ignored);
    if (quit_) break;
    if (left) break;  // its answer could not be taken: a failure
    if (EndOverduePause(now)) continue;
    if (timer_.Expired(now)) {
      if (Carry(period.TimerExpired(now))) break;
      continue;
    }
    if (protocol::IsClosingNicely(folder_)) {
      Carry(period.ClosingNicely());
      return;
    }
    if (!application_.IsWatched() || application_.HasEnded()) {
      // The last resort has failed too: the panel reboots rather than be
      // left with nothing running and its board's watchdog disarmed.
      Carry(period.ProcessEnded(now));
      break;
    }
    Block(NextWakeIn(Now(), std::nullopt, true), true);
  }
  // The hung instance ends as the application does, by its timer's default
  // action, before the reboot.
  if (!quit_) Pause(0, true);
  if (quit_) {
    // Asked to stop: the instance ends with the watchdog, as the
    // application it watches would, instead of running on with nobody to
    // look after it.
    if (stopRequested_) CloseApplication();
    Carry(period.Quit());
  }
}

int Watchdog::CarryOutFinalAction() {
  for (;;) {
    switch (state_.finalAction) {
      case FinalAction::kReboot: {
        if (!options_.panelSupervisor) {
          // The application's own watchdog (on a PC, say): the machine is
          // never rebooted by it.
          Log("<WatchdogError>The machine is not rebooted: this watchdog is not the panel's supervisor "
              "(--panel-supervisor). It ends</WatchdogError>");
          Complain("not the panel's supervisor (--panel-supervisor): the machine is not rebooted");
          timer_.Close();
          ownLock_.Release();
          return kExitWouldReboot;
        }
        if (!MayRebootForFailure()) {
          state_.finalAction = FinalAction::kStayUp;
          continue;
        }
        Log(messages::kReboot);
        Pause(options_.rebootPauseMs);
        // A stop request (the service manager's stop) that came before the
        // reboot was carried out ends the run as any stop does: the panel is
        // not rebooted under the one who stops it, and the board's watchdog
        // is disarmed.
        if (stopRequested_) {
          Complain("asked to stop before the reboot: the panel is not rebooted");
          UndoRebootRecord();
          state_.finalAction = FinalAction::kNone;
          continue;
        }
        std::string error;
        if (!services_.reboot || !services_.reboot->Reboot(&error)) Complain(error);
        // The hardware watchdog stays armed (it is let go of without the
        // magic close): should the reboot not come, the board reboots when
        // it is no longer fed.
        return kExitRebooting;
      }
      case FinalAction::kStayUp:
        StayUpInPanic();
        continue;
      case FinalAction::kPanicStart:
        // The panic instance runs watched: the board's watchdog stays fed
        // while it runs, and its end is not the end of the panel.
        if (panicReason_.empty())
          panicReason_ = "The application failed twice soon after its start: " + LastFailure();
        if (!StartOrFindAgain(true)) {
          state_.finalAction = FinalAction::kNone;
          continue;
        }
        WatchPanicInstance();
        continue;
      case FinalAction::kNone:
        break;
    }
    break;
  }
  timer_.Close();
  ownLock_.Release();
  if (services_.hardware) services_.hardware->Close();
  return kExitNormally;
}

bool Watchdog::MayRebootForFailure() {
  const std::string path = RebootsPath();
  const std::string failure = LastFailure();
  const std::optional<FailureReboots> record = ReadFailureReboots(path);
  if (record && record->count >= kMostFailureReboots) {
    panicReason_ = "The panel was rebooted for a failure (" + record->reason +
                   ") and the application has not run well since (" + failure + ")";
    Log(std::string(kErrorTag) + "The panel is not rebooted again: it was rebooted for a failure (" +
        record->reason + ") and the application has not run well since (" + failure +
        "). It stays up, the application in panic mode</WatchdogError>");
    return false;
  }
  // The reboot is recorded before it is carried out; a panel whose record
  // cannot be kept is not rebooted, since it could not tell the next
  // failure from the first.
  FailureReboots next;
  next.count = record ? record->count + 1 : 1;
  next.reason = failure;
  std::string error;
  if (!WriteFailureReboots(path, next, &error)) {
    panicReason_ = failure + ". The panel is not rebooted: its reboot could not be recorded (" + error + ")";
    Log(std::string(kErrorTag) + "The panel is not rebooted: its reboot could not be recorded (" + error +
        "), so a failure at every start would reboot it in a loop. It stays up, the application in panic "
        "mode</WatchdogError>");
    return false;
  }
  recordBeforeReboot_ = record;
  return true;
}

void Watchdog::UndoRebootRecord() {
  const std::string path = RebootsPath();
  std::string error;
  const bool undone = recordBeforeReboot_ ? WriteFailureReboots(path, *recordBeforeReboot_, &error)
                                          : ClearFailureReboots(path, &error);
  if (!undone) Complain(error);
}

void Watchdog::StayUpInPanic() {
  unsigned failures = 0;
  for (;;) {
    if (!StartOrFindAgain(true)) break;
    WatchPanicInstance();
    if (quit_ || state_.finalAction != FinalAction::kReboot) break;
    Log(std::string(kErrorTag) +
        "The application in panic mode failed too. It is started again; the panel is not "
        "rebooted</WatchdogError>");
    Pause(StartRetryPause(++failures, options_.restartPauseMs));
    if (quit_) break;
  }
  if (quit_ || state_.finalAction == FinalAction::kReboot || state_.finalAction == FinalAction::kStayUp)
    state_.finalAction = FinalAction::kNone;
}

void Watchdog::ForgetFailureReboots() {
  std::string error;
  if (!ClearFailureReboots(RebootsPath(), &error)) Complain(error);
}

}  // namespace

int RunWatchdog(const ProgramOptions& options, const ProgramServices& services, WatchdogLog* log,
                const std::string& applicationPath) {
  Watchdog watchdog(options, services, log, applicationPath);
  return watchdog.Run();
}

}  // namespace watchdog
