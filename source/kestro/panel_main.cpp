#include "kestro/panel_main.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/xml_write_helper_file.h"
#include "frame/close_signals.h"
#include "frame/command_line.h"
#include "frame/module.h"
#include "kestro/crash_guard.h"
#include "kestro/hibernation.h"
#include "kestro/panel_command_line.h"
#include "kestro/panel_device.h"
#include "kestro/watchdog_link.h"
#include "objects/base/class_registration.h"
#include "objects/global/module.h"
#include "platform/base/strings.h"
#include "platform/com/apartment.h"
#include "platform/device/doubles/service_doubles.h"
#include "platform/device/system_bus.h"
#include "platform/kernel/local_bus.h"
#include "platform/kernel/process_lookup.h"
#include "platform/kernel/program_version.h"
#include "platform/kernel/registered_messages.h"
#include "platform/kernel/thread.h"
#include "platform/registry/reg_key.h"
#include "platform/ui/application.h"
#include "platform/ui/timers.h"
#include "runtime/build_kind.h"
#include "watchdog/protocol.h"

namespace {

// The local time's offset for the crash log is taken again this often.
constexpr UINT kTimeOffsetTimerMs = 60 * 1000;

constexpr char kProjectFolderName[] = "Razuroduzi Files";

// A line for the operator: standard error and the panel's log file, since
// the frame's own log is not up yet (or no longer).
void ReportLine(const std::string& line) {
  std::fprintf(stderr, "kestro: %s\n", line.c_str());
  // A line the log file did not take (a full disk) is not lost without a
  // word: standard error (the journal) says so.
  const std::string path = crash_guard::ExceptionLogPath();
  if (!crash_guard::WriteLogLine(path, line)) {
    const int error = errno;
    std::fprintf(stderr, "kestro: the line above could not be written to %s (%s)\n", path.c_str(),
                 std::strerror(error));
  }
}

int RunRegistration(const PanelCommandLine& line) {
  if (line.mode == PanelCommandLine::Mode::kUnregServer) {
    UnregisterLibraryClasses();
    std::printf(
        "The classes are unregistered. The panel's start at boot is the systemd unit watchdog.service "
        "(or kestro.service): 'systemctl disable watchdog.service kestro.service' removes it.\n");
    return 0;
  }
  // The application's own classes, then the objects library's, from the
  // library file beside the program.
  RegisterApplicationClasses();
  std::string path;
  std::string problem;
  if (!ChosenObjectsLibraryPath(&path, &problem)) {
    std::fprintf(stderr, "kestro: %s\n", problem.c_str());
    return 1;
  }
  HRESULT result = E_FAIL;
  if (!RegisterObjectsLibrary(path, &result, &problem)) {
    std::fprintf(stderr, "kestro: the objects library is not registered: %s\n", problem.c_str());
    return 1;
  }
  if (FAILED(result)) {
    std::fprintf(stderr, "kestro: the objects library %s refused to register its classes (0x%08X)\n",
                 path.c_str(), static_cast<unsigned>(result));
    return 1;
  }
  std::printf("The objects library %s registered its classes.\n", path.c_str());
  return 0;
}

}  // namespace

std::string OwnProgramFolder() { return platform::OwnProgramFolder(); }

namespace {

// A library loaded by its full path, kept for the life of the process; null
// with the reason otherwise.
void* OpenLibrary(const std::string& path, std::string* problem) {
  if (path.empty() || path.front() != '/') {
    if (problem) *problem = "no full path: " + path;
    return nullptr;
  }
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library && problem) *problem = ::dlerror();
  return library;
}

}  // namespace

std::string ObjectsLibraryFileFor(const std::u16string& value) {
  if (value.empty() || platform::EqualsNoCase(value, u"desktop")) return kObjectsLibraryFile;
  if (platform::EqualsNoCase(value, u"A")) return kObjectsLibraryFileA;
  if (platform::EqualsNoCase(value, u"B")) return kObjectsLibraryFileB;
  return {};
}

bool ChosenObjectsLibraryFile(std::string* file, std::string* problem) {
  std::u16string value;
  platform::RegKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi", 0, KEY_QUERY_VALUE, key.Out()) ==
      ERROR_SUCCESS) {
    char16_t buffer[256] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof buffer - sizeof(char16_t);
    const LONG read = RegQueryValueEx(key.Get(), kObjectsLibraryValue, nullptr, &type,
                                      reinterpret_cast<BYTE*>(buffer), &size);
    if (read == ERROR_SUCCESS && type == REG_SZ) {
      value.assign(buffer, size / sizeof(char16_t));
      while (!value.empty() && value.back() == u'\0') value.pop_back();
    } else if (read != ERROR_FILE_NOT_FOUND) {
      if (problem) *problem = "the setting ObjectsLibrary is not a text naming a build (A, B or desktop)";
      return false;
    }
  }
  *file = ObjectsLibraryFileFor(value);
  if (file->empty()) {
    if (problem)
      *problem = "the setting ObjectsLibrary names no build of the objects library: \"" +
                 platform::ToUtf8(value) + "\" (A, B or desktop)";
    return false;
  }
  return true;
}

bool ChosenObjectsLibraryPath(std::string* path, std::string* problem) {
  std::string file;
  if (!ChosenObjectsLibraryFile(&file, problem)) return false;
  const std::string folder = OwnProgramFolder();
  *path = (folder.empty() ? std::string(".") : folder) + "/" + file;
  return true;
}

bool ObjectsLibraryPresent(const std::string& path, std::string* problem) {
  if (::access(path.c_str(), R_OK) == 0) return true;
  if (problem) *problem = path + ": " + std::strerror(errno);
  return false;
}

bool RegisterObjectsLibrary(const std::string& path, HRESULT* result, std::string* problem) {
  void* library = OpenLibrary(path, problem);
  if (!library) return false;
  using Entry = HRESULT (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(library, "DllRegisterServer"));
  if (!entry) {
    if (problem) *problem = path + " has no DllRegisterServer";
    return false;
  }
  *result = entry();
  // The library stays loaded to the end of the process: its module is
  // built once and never torn down, so unloading it would only lose what
  // the module holds.
  return true;
}

bool JoinObjectsLibraryBuild(const std::string& path, std::string* problem) {
  // The desktop build is the library as this program links it.
  const size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  if (file == kObjectsLibraryFile) return true;
  // Every build makes its own Global: loaded, it has put its creation
  // function in place of the library's. A file that does not (one that
  // carries a copy of the library of its own, whose classes would go to a
  // registry of their own) would leave the panel running the library
  // alone while it claims to run the build.
  const LibraryClassCreator libraryGlobal = CMyComModule::Instance().Creator(LibraryClass::kGlobal);
  void* library = OpenLibrary(path, problem);
  if (!library) return false;
  if (!::dlsym(library, "DllGetClassObject")) {
    if (problem) *problem = path + " has no DllGetClassObject";
    return false;
  }
  if (CMyComModule::Instance().Creator(LibraryClass::kGlobal) == libraryGlobal) {
    if (problem) *problem = path + " did not put its classes in place";
    return false;
  }
  // It stays loaded to the end of the process, as RegisterObjectsLibrary
  // keeps it.
  return true;
}

std::string PanelProjectFolder() { return watchdog_protocol::DataFolder() + "/" + kProjectFolderName; }

CAliveAnswer::CAliveAnswer()
    : areYouAlive_(platform::RegisterWindowMessage(watchdog_protocol::kAreYouAlive)) {}

bool CAliveAnswer::PreTranslateMessage(platform::MSG& msg) {
  if (msg.hwnd || msg.message != areYouAlive_) return false;
  platform::BroadcastMessage(watchdog_protocol::kImAlive, 0, 0);
  ++answers_;
  return true;
}

int KestroMain(int argc, char** argv) {
  // A stop asked for while the program starts (the watchdog link, the
  // display, the objects library) is held until the frame's watch can serve
  // it as the close routine (RunMainFrame), so that the watchdog hears the
  // end was wanted and nothing is left half made; left to the signal's
  // default action it ended the process on the spot.
  HoldCloseSignals();
  // The page runtime and the frame behave as the panel's: the preset gang's
  // interface, image forms only, the button's class registration, the keys
  // the page view takes, the serial log port, the panic page's address, the
  // project name for the panel's tools, no window placement.
  SetCurrentBuild(BuildKind::kPanel);
  // A crash from here on is logged.
  crash_guard::Install(crash_guard::ExceptionLogPath());
  // The panel keeps its settings with the machine, in the data folder,
  // whoever runs it (unless the registry's folder is given).
  if (!std::getenv("LUMIVANE_REGISTRY_DIR"))
    ::setenv("LUMIVANE_REGISTRY_DIR", watchdog_protocol::DataFolder().c_str(), 1);

  // The command line; a word may end the program here, and an argument
  // that is no word ends it before anything starts.
  if (const std::optional<std::string> unknown = UnknownPanelArgument(argc, argv)) {
    ReportLine("the argument \"" + *unknown +
               "\" is none of kestro's (see kestro --help): it does not start");
    return 2;
  }
  const PanelCommandLine line = ParsePanelCommandLine(CommandLineFromArguments(argc, argv));
  // Without a window there is nothing to close in order: a signal does what
  // it does.
  if (line.mode != PanelCommandLine::Mode::kRun) ReleaseCloseSignals();
  switch (line.mode) {
    case PanelCommandLine::Mode::kHelp:
      std::fputs(PanelUsageText().c_str(), stdout);
      return 0;
    case PanelCommandLine::Mode::kVersion:
      std::printf("%s\n", platform::VersionLine("kestro").c_str());
      return 0;
    case PanelCommandLine::Mode::kAutomation:
      ReportLine(
          "-Automation and -Embedding (a COM automation server without a window) do not exist on this "
          "system; start kestro without them");
      return 2;
    default:
      break;
  }
  // A program started with the test's service doubles says so first: it
  // changes nothing on the machine.
  if (const std::string doubles = platform::device::ServiceDoublesNotice(); !doubles.empty())
    ReportLine(doubles);
  // The UI thread is a single-threaded apartment.
  CoInitialize(nullptr);
  if (line.mode != PanelCommandLine::Mode::kRun) {
    const int code = RunRegistration(line);
    CMyComModule::Instance().Detach();
    CoUninitialize();
    return code;
  }

  // The display, before anything else starts (the watchdog among them): a
  // panel program that cannot show anything says which display it could
  // not open, in its log too, and ends with 1.
  platform::ui::SetDisplayFailureReport([](const std::string& problem) { ReportLine(problem); });
  std::unique_ptr<platform::ui::Application> application;
  {
    // The window layer's application gets only the program's name.
    char* qtArguments[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    application = std::make_unique<platform::ui::Application>(argc > 0 ? 1 : 0, qtArguments);
  }

  // The module: the panic flag, the settings, the watchdog link.
  CMyModule& module = TheModule();
  module.SetPanic(line.panic);
  CWatchdogLink link;
  CWatchdogLink::Setup setup;
  setup.programFolder = OwnProgramFolder();
  setup.panic = line.panic;
  setup.periods = watchdog_protocol::PeriodsFromEnvironment();
  std::string error;
  switch (link.Initialise(setup, &error)) {
    case CWatchdogLink::Result::kLinked:
      // Without its watchdog the panel still runs; the reason goes to the
      // journal.
      if (!error.empty())
        std::fprintf(stderr, "kestro: the watchdog program is not running: %s\n", error.c_str());
      break;
    case CWatchdogLink::Result::kAlreadyRunning:
      // Two applications would fight over the serial ports.
      ReportLine("Kestro is already running: this second instance ends");
      application.reset();
      CoUninitialize();
      return 1;
    case CWatchdogLink::Result::kFailed:
      ReportLine("running without the watchdog link: " + error);
      break;
  }
  // Why it runs in panic mode, for its panic page: what the watchdog that
  // started it says, then what this program finds itself. The variable
  // was for this start alone.
  std::string panicReason;
  if (line.panic) {
    if (const char* reason = std::getenv(watchdog_protocol::kPanicReasonVariable))
      panicReason.assign(reason, ::strnlen(reason, watchdog_protocol::kLongestPanicReason));
  }
  ::unsetenv(watchdog_protocol::kPanicReasonVariable);
  // Whether the program ends for a library it cannot use: it does, but in
  // panic mode, which says why on its page.
  const auto endsForLibrary = [&](const std::string& problem) {
    const std::string said = "The objects library cannot be used: " + problem;
    if (!line.panic) {
      ReportLine(said);
      link.Terminate();
      application.reset();
      CoUninitialize();
      return true;
    }
    ReportLine(said + " (panic mode: the panic page is shown with the library linked into kestro)");
    panicReason += (panicReason.empty() ? "" : "\n") + said;
    return false;
  };
  // The build of the objects library the settings name must be there,
  // beside the program. A panel set up for a build it does not have does
  // not start; in panic mode, the watchdog's last resort, it shows the
  // panic page all the same, on the library this program links.
  std::string libraryPath;
  bool joinBuild = true;
  if (std::string problem;
      !ChosenObjectsLibraryPath(&libraryPath, &problem) || !ObjectsLibraryPresent(libraryPath, &problem)) {
    if (endsForLibrary(problem)) return 1;
    joinBuild = false;
  }
  // The runtime layout, full screen.
  module.Settings().Load();
  module.Settings().SetLayoutOverride(true);
  module.Settings().SetFullScreen(true);
  // The classes the pages and scripts make; the objects library linked
  // into the program attaches here.
  RegisterApplicationClasses();
  // The named device build joins it, before the frame makes the Global.
  if (std::string problem; joinBuild && !JoinObjectsLibraryBuild(libraryPath, &problem)) {
    if (endsForLibrary(problem)) return 1;
  }
  if (line.panic) {
    std::string shown = panicReason.empty() ? std::string("no reason given") : panicReason;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    ReportLine("Panic mode: the panic page is shown; why: " + shown);
  }
  // Every object XML file the panel saves (the configuration, the
  // schedules, public holidays, users and security, and what script
  // stores with Persist) is in the panel's form, whichever build runs.
  SetDefaultXmlSaveForm(XmlSaveForm::kPanel);

  int exitCode = 0;
  {
    // The panel program links no desktop shell (frame/desktop/): its frame
    // has the runtime layout alone, with no editor, menus or dialogs.
    CMainFrame::Options options = ApplicationFrameOptions(module.Panic());
    options.panicReason = platform::FromUtf8(panicReason);
    options.extraBusMessages.push_back(watchdog_protocol::kAreYouAlive);
    options.onCloseNicely = [&link] { link.SetClosing(); };
    // The device bodies of the application interface; a calibration
    // pauses the watchdog timer.
    PanelDevice::Options deviceOptions = PanelDevice::LinuxOptions();
    deviceOptions.heartbeatRenewMs = watchdog_protocol::PeriodsFromEnvironment().refreshMs;
    auto device = std::make_shared<PanelDevice>(std::move(deviceOptions));
    // A network commit that the last run did not live to finish: its file
    // goes back to what it was before.
    if (std::string recovered; PanelNetworkSettings::RecoverUnfinishedCommit(&recovered))
      ReportLine(recovered);
    const auto pauseTimer = [&link](bool paused) {
      if (paused) {
        link.StopTimer();
      } else {
        link.StartTimer();
      }
    };
    device->SetHeartbeatHook([pauseTimer, &link](PanelDevice::Heartbeat beat) {
      if (beat == PanelDevice::Heartbeat::kRenew) {
        link.RenewPause();
      } else {
        pauseTimer(beat == PanelDevice::Heartbeat::kStop);
      }
    });
    options.panelDevice = device;
    // A call on the system bus (the clock, build A's time zone at start)
    // waits up to its limit on the UI thread: the heartbeat is paused
    // meanwhile, as for a calibration.
    platform::device::SetSystemBusWaitHook(pauseTimer);

    CAliveAnswer aliveAnswer;
    // The kernel's memory pressure is the system's request to hibernate:
    // the application ends with 0, and the watchdog starts it again as
    // planned. A panic instance, the watchdog's last resort, runs on.
    CHibernateMessageFilter hibernateFilter(link.ProtocolFolder());
    CRestartRequestFilter restartRequest(link.ProtocolFolder());
    CHibernationWatch hibernation;
    platform::UINT_PTR offsetTimer = 0;
    FrameRunHooks hooks;
    hooks.running = [&](CMainFrame&) {
      if (auto* loop = platform::ui::MessageLoop::Current()) {
        loop->AddMessageFilter(&aliveAnswer);
        loop->AddMessageFilter(&hibernateFilter);
        loop->AddMessageFilter(&restartRequest);
      }
      if (!module.Panic()) {
        std::string problem;
        const bool watching = hibernation.Start(platform::GetCurrentThreadId(), &problem);
        if (!problem.empty())
          std::fprintf(stderr, "kestro: %s%s\n",
                       watching ? "" : "no memory pressure watch: ", problem.c_str());
      }
      link.StartRefreshTimer();
      offsetTimer = platform::ui::SetTimer(
          nullptr, 0, kTimeOffsetTimerMs,
          [](platform::HWND, platform::UINT_PTR) { crash_guard::UpdateLocalTimeOffset(); });
    };
    hooks.ending = [&] {
      if (offsetTimer) platform::ui::KillTimer(nullptr, offsetTimer);
      link.StopRefreshTimer();
      hibernation.Stop();
      if (auto* loop = platform::ui::MessageLoop::Current()) {
        loop->RemoveMessageFilter(&restartRequest);
        loop->RemoveMessageFilter(&hibernateFilter);
        loop->RemoveMessageFilter(&aliveAnswer);
      }
    };
    // Asked to stop by a signal (Ctrl-C in a terminal, a service manager's
    // stop): the end is wanted, as the close routine's is, and the watchdog
    // ends with it instead of counting a failure.
    hooks.closeAsked = [&link] { link.SetClosing(); };
    exitCode = RunMainFrame(platform::FromUtf8(PanelProjectFolder()), std::move(options), hooks);
    device->SetHeartbeatHook(nullptr);
    platform::device::SetSystemBusWaitHook(nullptr);
  }
  application.reset();
  // The objects library unloads; the link lets go of the lock.
  CMyComModule::Instance().Detach();
  link.Terminate();
  CoUninitialize();
  return exitCode;
}
